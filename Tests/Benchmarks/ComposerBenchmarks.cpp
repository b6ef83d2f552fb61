// A keystroke in the chat screen's composer holding three lines of text with pack emoji: the
// letter typed into the field, the emoji list kept, the field re-measured, the run loop's turn
// and the next frame of the window, then its backspace the same way. Printed beside the aim.
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Emoji/HXEmojiKeyboard.h"
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kAimMilliseconds = 2.0;

std::shared_ptr<UIImage> emojiSheet() {
    Media::Bitmap bitmap(80, 80 * 4);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<uint8_t>(y / 80 * 60);
            p[1] = 120;
            p[2] = 200;
            p[3] = 255;
        }
    return UIImage::imageWithBitmap(bitmap, 1);
}

void BM_KeystrokeInTheComposerWithThreeLinesAndEmoji(benchmark::State& state) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(std::string("http://127.0.0.1:9"), kHXEmojiPackImageBaseURLKey);
    HXEmojiManager::sharedEmoji().processEmojiSpriteWithPackId(emojiSheet(), "5");
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto window = UIWindow::create(UIScreen::mainScreen()->bounds());
    window->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    window->makeKeyAndVisible();
    auto composer = HXMessageComposer::create();
    composer->setGroupId("5000");
    window->addSubview(composer);
    // As the chat screen places it: at the bottom, as high as it asks to be.
    auto place = [&] {
        const CGRect b = window->bounds();
        const double h = composer->visibleHeight();
        composer->setFrame({{0, b.size.height - h}, {b.size.width, h}});
        window->layoutIfNeeded();
    };
    place();
    composer->becomeFirstResponder();
    auto inner = std::dynamic_pointer_cast<HXEmojiTextKitView>(composer->textView()->textView());
    if (!inner) {
        state.SkipWithError("the composer has no emoji text view");
        return;
    }
    auto keyboard = HXEmojiKeyboard::initWithFrame(CGRectZero);
    auto pick = [&](int index) {
        auto e = HXEmoji::insertInManagedObjectContext(context);
        e->setPackId(std::string("5"));
        e->setEmojiIndexValue(static_cast<std::int16_t>(index));
        composer->emojiKeyboardPickedEmoji(*keyboard, e);
    };
    // Three lines that fit the field's width, each with pack emoji.
    inner->insertText("Home by six ");
    pick(0);
    inner->insertText("\nbring a map ");
    pick(1);
    inner->insertText("\nsee you ");
    pick(2);
    pick(3);
    auto& host = UIScreenHost::shared();
    auto settle = [&] {
        NSRunLoop::runUntil([] { return false; }, 0.3);   // the field's growth animation ends
        place();
        host.renderFrame();
    };
    settle();
    const double fieldHeight = composer->textView()->frame().size.height;
    double total = 0;
    std::size_t keystrokes = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if (k == 0) inner->insertText("a");
            else inner->deleteBackward();
            NSRunLoop::mainRunLoop()->runOnce(0);
            place();
            benchmark::DoNotOptimize(host.renderFrame());
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ++keystrokes;
        }
    }
    if (composer->textView()->frame().size.height != fieldHeight || inner->emoji().size() != 4)
        state.SkipWithError("the composer is not three lines with four emoji");
    state.counters["ms_per_keystroke"] = keystrokes ? total / double(keystrokes) : 0;
    state.counters["aim_ms"] = kAimMilliseconds;
    state.counters["field_height"] = fieldHeight;
    composer->resignFirstResponder();
    composer->removeFromSuperview();
    window->setHidden(true);
}
BENCHMARK(BM_KeystrokeInTheComposerWithThreeLinesAndEmoji)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
