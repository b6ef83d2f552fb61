// Linked-video look-ups: the link-info answer (Vine, YouTube, WorldStarHipHop) and the video
// service's answer (Vimeo) read as their completions read them, the video view filled from them in
// the message row (title, thumbnail, site badge, a broken link marked) and laid out.
// Input: the message text, a zero byte, the answer's body.
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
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
    auto& cache = HXVideoInlineView::cache();
    cache.removeAllObjects();
    auto answer = HXLinkInfoService::parseAnswer(body);
    // Keyed as each lookup keys what it got: the link-info answer under the encoded link, the
    // first element of the video service's list under its request address.
    if (!answer.is_null()) cache.setObjectForKey(answer, NSStringHXAdditions::encodedURLParameterString(link));
    static auto probe = HXVideoInlineView::initWithFrame({0, 0, 227, 170});
    probe->videoURL = link;
    const std::string id = probe->getVimeoID();
    if (answer.is_array() && !answer.empty())
        cache.setObjectForKey(answer[0], HXLinkInfoService::vimeoBaseURL() + "/api/v2/video/" + id + ".json");
    auto line = HuxloFuzz::lineWithText(link);
    HuxloFuzz::showInRow(line);

    static auto view = HXVideoInlineView::initWithFrame({0, 0, 227, 170});
    view->clear();
    view->videoURL = link;
    view->prepareWithMessage(*line);
    HuxloFuzz::drainMainQueue();
    view->layoutIfNeeded();
    HuxloFuzz::forgetRows();
    return 0;
}
