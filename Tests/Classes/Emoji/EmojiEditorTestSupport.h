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

#include <functional>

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

    // Edits around the largest character index an emoji can carry (32767), run on either editor:
    // one that would carry a placeholder past it is refused whole, so the placeholder and its
    // emoji are always kept or gone together; others go through. `units` reads the editor's text.
    template <class Editor>
    void expectTheIndexLimitKeepsPlaceholdersWithTheirEmoji(Editor& view, const std::function<std::u16string()>& units) {
        std::string text;
        for (int i = 0; i < 520; ++i) text += std::string(62, 'a') + "\n";   // 32,760 units
        view.setText(text);
        view.setSelectedRange({32760, 0});
        view.addEmoji(makeEmoji(1));
        ASSERT_EQ(indexes(view.emoji()), (std::vector<int>{32760}));
        struct Step {
            const char* what;
            std::function<void()> edit;
            NSUInteger length;
            std::vector<int> indexes;
            std::u16string start;   // the text's first units afterwards
        } steps[] = {
            {"seven letters before the emoji still fit", [&] { view.setSelectedRange({0, 0}); view.insertText("bbbbbbb"); },
             32768, {32767}, u"bbbbbbba"},
            {"one more would carry it past: refused", [&] { view.setSelectedRange({0, 0}); view.insertText("c"); },
             32768, {32767}, u"bbbbbbba"},
            {"a paste before it: refused", [&] {
                 UIPasteboard::generalPasteboard().setString("xyz");
                 view.setSelectedRange({0, 0});
                 view.paste();
             },
             32768, {32767}, u"bbbbbbba"},
            {"another emoji before it: refused, and not listed", [&] { view.setSelectedRange({0, 0}); view.addEmoji(makeEmoji(2)); },
             32768, {32767}, u"bbbbbbba"},
            {"marked text before it: refused", [&] { view.setSelectedRange({0, 0}); view.setMarkedTextSelectedRange("k", {1, 0}); },
             32768, {32767}, u"bbbbbbba"},
            {"a longer text over a selection before it: refused", [&] { view.setSelectedRange({0, 2}); view.insertText("xyz"); },
             32768, {32767}, u"bbbbbbba"},
            {"as many letters over a selection before it", [&] { view.setSelectedRange({0, 2}); view.insertText("cd"); },
             32768, {32767}, u"cdbbbbba"},
            {"typing after it", [&] { view.setSelectedRange({32768, 0}); view.insertText("zz"); }, 32770, {32767}, u"cdbbbbba"},
            {"an emoji whose own index would lie past it: refused", [&] { view.setSelectedRange({32770, 0}); view.addEmoji(makeEmoji(3)); },
             32770, {32767}, u"cdbbbbba"},
            {"a backspace before it makes room", [&] { view.setSelectedRange({1, 0}); view.deleteBackward(); }, 32769, {32766},
             u"dbbbbbaa"},
            {"for one letter, not two", [&] { view.setSelectedRange({0, 0}); view.insertText("ef"); }, 32769, {32766}, u"dbbbbbaa"},
            {"one letter", [&] { view.setSelectedRange({0, 0}); view.insertText("e"); }, 32770, {32767}, u"edbbbbba"},
        };
        for (auto& s : steps) {
            s.edit();
            const std::u16string now = units();
            EXPECT_EQ(now.size(), s.length) << s.what;
            EXPECT_EQ(indexes(view.emoji()), s.indexes) << s.what;
            EXPECT_EQ(now.substr(0, s.start.size()), s.start) << s.what;
            // Every placeholder of the text stands where one listed emoji says it does.
            std::vector<int> placeholders;
            for (std::size_t i = 0; i < now.size(); ++i)
                if (now[i] == kHXEmojiPlaceholderCharacter) placeholders.push_back(static_cast<int>(i));
            EXPECT_EQ(placeholders, indexes(view.emoji())) << s.what;
        }
        UIPasteboard::generalPasteboard().clear();
    }
};

}  // namespace EmojiEditorTest
