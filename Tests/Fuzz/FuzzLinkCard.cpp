// Link-info answers for a message that is one web link: the answer's body read as the service's
// completion reads it, the link card filled from it in the message row (title, icon, heights
// written back, a page without content marking the message), and the card's handed-on links.
// Input: the message text, a zero byte, the answer's body.
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Tests/Fuzz/FuzzMessageRows.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    HuxloFuzz::setUpMessageRows();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = HuxloFuzz::pieces(data, size, 2);
    const std::string link = parts[0];
    const std::string body = parts.size() > 1 ? parts[1] : std::string();
    auto& cache = HXGeneralLinkPreview::cache();
    cache.removeAllObjects();
    auto answer = HXLinkInfoService::parseAnswer(body);
    if (!answer.is_null()) cache.setObjectForKey(answer, link);
    auto line = HuxloFuzz::lineWithText(link);
    HuxloFuzz::showInRow(line);

    // The card on its own, as the message detail header uses it.
    static auto card = HXGeneralLinkPreview::initWithFrame({0, 0, 300, 60});
    card->clear();
    card->setUpForMessageDetail();
    card->setMessageText(link);
    card->prepareViewWithMessage(*line);
    HuxloFuzz::drainMainQueue();
    card->layoutIfNeeded();
    (void)card->sizeThatFits({300, 1000});
    (void)HXGeneralLinkPreview::linkWithScheme(link);
    HXGeneralLinkPreview::handleResponseWithBlock(answer, [](const auto&, const auto&, auto) {});
    HuxloFuzz::forgetRows();
    return 0;
}
