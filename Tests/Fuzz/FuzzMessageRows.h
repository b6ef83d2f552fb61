#pragma once
// What the preview harnesses share: a signed-in user with a store of their own, a group message
// whose text is the fuzzed link, and the message row the chat screen shows it in. The link-info
// answers are handed to the previews' own memory caches in the form the HTTP layer's completion
// gives them (the parsed body), so that each card reads them exactly as it reads a fresh answer.
#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <memory>
#include <string>

namespace HuxloFuzz {

inline void setUpMessageRows() {
    usePrivateHome();
    useManualClock();
    HXSettingsManager::sharedSettings().user()->setUserId("1001");
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObjectForKey("https://links.invalid", kHXLinkInfoBaseURLKey);
    defaults.setObjectForKey("https://vimeo.invalid", kHXVimeoBaseURLKey);
    HXDataManager::sharedInstance().mainContext();
}

inline std::shared_ptr<HXLine> lineWithText(const std::string& text) {
    static int next = 0;
    auto line = HXLine::insertInDefaultManagedObjectContext();
    line->setLineId(std::to_string(++next));
    line->setReferenceId(line->uniqueIdForMessage());
    line->setSourceGuid("guid" + std::to_string(next));
    line->setUserId("7");
    line->setName("Ann");
    line->setMessage(text);
    return line;
}

// The row as the chat table hands it out: measured, filled, laid out; then what the previews
// queued for the main thread runs, and the row is measured again from what they wrote back.
inline void showInRow(const std::shared_ptr<HXLine>& line) {
    static std::shared_ptr<HXMessageCell> cell =
        HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, HXMessageCell::kReuseIdentifier);
    const double height = HXMessageCell::heightForMessage(*line);
    cell->setFrame({0, 0, 320, height > 0 && height < 4000 ? height : 100});
    cell->setMessage(line);
    cell->layoutIfNeeded();
    drainMainQueue();
    cell->layoutIfNeeded();
    (void)HXMessageCell::heightForMessage(*line);
    cell->setMessage(nullptr);
}

// Each input starts from the store the last few left; nothing of it is kept.
inline void forgetRows() {
    drainMainQueue();
    if (auto context = HXDataManager::sharedInstance().mainContext()) context->reset();
}

}  // namespace HuxloFuzz
