// Typing one character at the end of a 2,000-character text holding 100 pack emoji: the time per
// keystroke (the edit, the emoji list kept, the layout and the redrawn screen).
#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Classes/Emoji/ZEBTextView.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Media/ImageCodec.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UIWindow.h"

#include <benchmark/benchmark.h>

namespace {

// Draws four 80 by 80 cells stacked in one column, one for each emoji index that fill() hands out.
// Integer division gives each cell its own red: rows 0 to 79 get 0, row 80 starts at 60, and row
// 319 still gets 180.
std::shared_ptr<UIImage> sheet() {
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

// 2,000 characters: words and spaces, one placeholder in every 20.
template <class Editor>
void fill(Editor& editor, NSManagedObjectContextPtr context) {
    const std::string words = "the quick brown fox ";
    for (int block = 0; block < 100; ++block) {
        // The first 19 characters leave out the trailing space, and the emoji's placeholder takes
        // its place, so a block adds 20 characters and 100 blocks add 2,000. Both benchmarks check
        // these totals before timing, so a change to the words or the block count must change
        // their checks too.
        editor.insertText(words.substr(0, 19));
        auto e = HXEmoji::insertInManagedObjectContext(context);
        e->setPackId(std::string("5"));
        // Cycles through indexes 0 to 3, the four cells of the sheet, so each image is used 25
        // times.
        e->setEmojiIndexValue(static_cast<std::int16_t>(block % 4));
        editor.addEmoji(e);
    }
}

// range(0): 0 the whole keystroke; 1 the edit and layout alone; 2 the redraw alone.
void BM_TypingAtTheEndOfALongTextWithEmoji_TextKit(benchmark::State& state) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(std::string("http://127.0.0.1:9"), kHXEmojiPackImageBaseURLKey);
    // The sheet is handed over directly under pack "5", the same pack id that fill() gives its
    // emoji; the two must stay equal.
    HXEmojiManager::sharedEmoji().processEmojiSpriteWithPackId(sheet(), "5");
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto view = HXEmojiTextKitView::create(CGRectMake(0, 20, 320, 300));
    view->setFont(UIFont::systemFontOfSize(17));
    window->addSubview(view);
    view->becomeFirstResponder();
    fill(*view, context);
    // There is no return here: after an error the benchmark loop runs no iterations, and control
    // still reaches the clean-up at the end.
    if (view->textStorage().length() != 2000 || view->emoji().size() != 100) state.SkipWithError("the text is not as meant");
    auto& host = UIScreenHost::shared();
    // Lays out and draws the filled text once beforehand, so the first timed keystroke does not
    // also pay for the initial screen.
    view->layoutIfNeeded();
    host.renderFrame();
    const auto part = state.range(0);
    for (auto _ : state) {
        // Part 2 leaves the edit and layout untimed. The clock must be running again before the
        // pause further down, since pauses and resumes have to alternate.
        if (part == 2) state.PauseTiming();
        view->insertText("a");
        view->layoutIfNeeded();
        if (part == 2) state.ResumeTiming();
        if (part != 1) host.renderFrame();
        state.PauseTiming();
        // Takes the letter back untimed, so each iteration types character 2,001 and the text does
        // not grow with the iteration count.
        view->deleteBackward();
        view->layoutIfNeeded();
        // Every keystroke lays out a text never seen before.
        TextLayout::clearCache();
        state.ResumeTiming();
    }
    view->resignFirstResponder();
    window->setHidden(true);
}
BENCHMARK(BM_TypingAtTheEndOfALongTextWithEmoji_TextKit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The older editor (before system version 7.0) with the same text.
void BM_TypingAtTheEndOfALongTextWithEmoji_ZEB(benchmark::State& state) {
    NSUserDefaults::standardUserDefaults().setObjectForKey(std::string("http://127.0.0.1:9"), kHXEmojiPackImageBaseURLKey);
    HXEmojiManager::sharedEmoji().processEmojiSpriteWithPackId(sheet(), "5");
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto view = ZEBTextView::create(CGRectMake(0, 20, 320, 300));
    window->addSubview(view);
    view->becomeFirstResponder();
    fill(*view, context);
    if (view->attributedString().length() != 2000 || view->emoji().size() != 100) state.SkipWithError("the text is not as meant");
    auto& host = UIScreenHost::shared();
    view->layoutIfNeeded();
    host.renderFrame();
    // Times the edit, layout and redraw together, which makes the figure comparable with argument
    // 0 of the other editor's benchmark.
    for (auto _ : state) {
        view->insertText("a");
        view->layoutIfNeeded();
        host.renderFrame();
        state.PauseTiming();
        view->deleteBackward();
        view->layoutIfNeeded();
        // The same 2,001 characters come back on each iteration, so a layout kept from the last
        // one could hide the cost being measured.
        TextLayout::clearCache();
        state.ResumeTiming();
    }
    view->resignFirstResponder();
    window->setHidden(true);
}
BENCHMARK(BM_TypingAtTheEndOfALongTextWithEmoji_ZEB)->Unit(benchmark::kMillisecond);

}  // namespace
