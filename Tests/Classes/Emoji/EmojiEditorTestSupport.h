#pragma once
// What the tests of the two emoji editors share: a store context for HXEmoji rows, a pack "5" of
// drawn pictures, a window, pictures written for people to look at, and pixel readers.

#include "Tests/Classes/Emoji/EmojiTestSupport.h"
#include "Tests/Support/ScreenShots.h"

#include "Classes/Emoji/HXEmojiTextAdditions.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <cairo.h>

namespace EmojiEditorTest {

inline const std::string P = kHXEmojiPlaceholder;

class EditorTest : public EmojiTest::EmojiManagerTest {
protected:
    void SetUp() override {
        EmojiManagerTest::SetUp();
        // A missing picture's on-demand fetch fails at once here.
        NSUserDefaults::standardUserDefaults().setObjectForKey(std::string("http://127.0.0.1:9"), kHXEmojiPackImageBaseURLKey);
        HXDataManager::resetForTesting();
        context = HXDataManager::sharedInstance().managedObjectContext();
        UIKeyboard::shared().resetForTesting();
        UIMenuController::sharedMenuController().reset();
        UIPasteboard::generalPasteboard().clear();
        window = UIWindow::create();
        window->setBackgroundColor(UIColor::whiteColor());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        if (auto r = UIResponder::currentFirstResponder()) r->resignFirstResponder();
        window->setHidden(true);
        window.reset();
        UIPasteboard::generalPasteboard().clear();
        UIMenuController::sharedMenuController().reset();
        HuxloTest::runFor(0.01);
        UIKeyboard::shared().resetForTesting();
        EmojiManagerTest::TearDown();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHXEmojiPackImageBaseURLKey);
        HXDataManager::resetForTesting();
    }
    std::shared_ptr<HXEmoji> makeEmoji(int index) {
        auto e = HXEmoji::insertInManagedObjectContext(context);
        e->setPackId(std::string("5"));
        e->setEmojiIndexValue(static_cast<std::int16_t>(index));
        return e;
    }
    // Pack "5" with `cells` pictures of its drawn colours.
    void loadPack(int cells = 4) { emoji().processEmojiSpriteWithPackId(EmojiTest::drawSheet(5, cells, 80, false), "5"); }
    static std::vector<int> indexes(const HXEmojiList& list) {
        std::vector<int> out;
        for (auto& e : list) out.push_back(e->characterIndexValue());
        return out;
    }
    static std::vector<int> pictures(const HXEmojiList& list) {
        std::vector<int> out;
        for (auto& e : list) out.push_back(e->emojiIndexValue());
        return out;
    }
    // The screen now, written to build/<preset>/screens/NAME.png.
    static cairo_surface_t* screen(const std::string& name) {
        auto& host = UIScreenHost::shared();
        cairo_surface_t* s = host.renderFrame();
        host.writePNG(HuxloTest::screenshotPath(name));
        return s;
    }
    // Straight RGBA at a point of the screen (points; the screen is at scale 2).
    static EmojiTest::RGBA pixel(cairo_surface_t* s, double x, double y) {
        cairo_surface_flush(s);
        int px = static_cast<int>(x * 2), py = static_cast<int>(y * 2);
        const unsigned char* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
        return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255),
                static_cast<int>(v >> 24)};
    }
    static bool near(const EmojiTest::RGBA& a, const EmojiTest::RGBA& b, int tolerance = 12) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > tolerance) return false;
        return true;
    }
    NSManagedObjectContextPtr context;
    std::shared_ptr<UIWindow> window;
};

}  // namespace EmojiEditorTest
