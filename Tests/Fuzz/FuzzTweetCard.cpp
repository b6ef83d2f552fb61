// Tweet answers of the link-info service's tweet path: the body read as the service's completion
// reads it, the tweet card rendered from it in the message row (picture, name, handle, age, the
// text with its links coloured) and in the detail variant, measured and laid out, and the author's
// page cut from the request address. Input: the message text, a zero byte, the answer's body.
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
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
    auto& cache = HXTwitterInlineView::cache();
    cache.removeAllObjects();
    const std::string url = HXTwitterInlineView::requestURLForTweetLink(link);
    // The service's completion keeps only answers that are JSON objects.
    auto answer = HXLinkInfoService::parseAnswer(body);
    if (answer.is_object()) cache.setObjectForKey(answer, NSStringHXAdditions::md5(url));
    auto line = HuxloFuzz::lineWithText(link);
    HuxloFuzz::showInRow(line);

    static auto detail = [] {
        auto view = HXTwitterInlineView::initWithFrame({0, 0, 300, 200});
        view->setUpForMessageDetail();
        return view;
    }();
    detail->clear();
    detail->loadTweetAtURL(url);
    HuxloFuzz::drainMainQueue();
    CGSize fitted = detail->sizeThatFits({300, 1000});
    if (fitted.height > 0 && fitted.height < 4000) detail->setFrame({0, 0, 300, fitted.height});
    detail->layoutIfNeeded();
    detail->openHandle();
    HuxloFuzz::forgetRows();
    return 0;
}
