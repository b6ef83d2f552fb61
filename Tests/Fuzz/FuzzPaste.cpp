// Pasted data in both editors of the composer: the TextKit emoji text view (system 7 and later)
// and the older rich text editor, each inside the composer's growing text view, each with a
// pasteboard holding any mix of text, a link, GIF bytes and image bytes, as another program may
// leave it. The pasted text is inserted (spelling pass, emoji indexes), pictures and GIFs go to
// the composer as attachments; then the composer is emptied as after a send.
// Input: one byte choosing what the pasteboard holds, then the text, the link and the picture's
// bytes, cut at zero bytes.
#include "Classes/Controllers/Chat/HXGrowingTextView.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Emoji/HXEmojiTextKitView.h"
#include "Classes/Emoji/ZEBTextView.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstdint>

namespace {

std::shared_ptr<HXMessageComposer> composerOnSystem(const char* version) {
    UIDevice::currentDevice()->setSimulatedSystemVersion(version);
    NSObjectHXAdditions::resetDeviceAnswersForTesting();
    auto composer = HXMessageComposer::create();
    composer->setGroupId("2001");
    composer->setFrame({0, 0, 320, 44});
    composer->layoutIfNeeded();
    return composer;
}

std::shared_ptr<HXMessageComposer> older, textKit;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::usePrivateHome();
    HuxloFuzz::useManualClock();
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    HXDataManager::sharedInstance().mainContext();
    older = composerOnSystem("6.1");
    textKit = composerOnSystem("7.1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t holds = data[0];
    auto parts = HuxloFuzz::pieces(data + 1, size - 1, 3);
    parts.resize(3);
    const std::string& text = parts[0];
    const std::string& link = parts[1];
    const std::vector<std::uint8_t> picture(parts[2].begin(), parts[2].end());

    UIPasteboard::Item item;
    if (holds & 1) item[kUTTypeUTF8PlainText] = text;
    if (holds & 2) item[kUTTypeText] = text;
    if (holds & 4) item[kUTTypeURL] = link;
    if (holds & 8) item[kUTTypeGIF] = picture;
    if (holds & 16) item[kUTTypePNG] = picture;
    if (holds & 32) item[kUTTypeJPEG] = picture;
    auto& board = UIPasteboard::generalPasteboard();
    for (const auto& composer : {older, textKit}) {
        board.setItems({item});
        const auto& editor = composer->textView()->textView();
        if (auto kit = std::dynamic_pointer_cast<HXEmojiTextKitView>(editor)) {
            (void)kit->canPerformActionWithSender("paste:", nullptr);
            kit->paste();
        } else if (auto zeb = std::dynamic_pointer_cast<ZEBTextView>(editor)) {
            (void)zeb->canPerformActionWithSender("paste:", nullptr);
            zeb->paste();
        }
        composer->layoutIfNeeded();
        HuxloFuzz::drainMainQueue();
        composer->clearContentAfterSend();
        HuxloFuzz::drainMainQueue();
    }
    board.clear();
    return 0;
}
