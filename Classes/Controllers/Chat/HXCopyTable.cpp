#include "Classes/Controllers/Chat/HXCopyTable.h"

#include "Classes/Controllers/Chat/HXCopyCapable.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXImageView.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UITouch.h"

#include <cmath>

namespace {
constexpr const char* kShowMenuSelector = "showCopyMenu";
}

HXCopyTable::HXCopyTable(CGRect frame, UITableViewStyle style) : UITableView(frame, style) {}

HXCopyTable::~HXCopyTable() {
    cancelPreviousPerformRequests(static_cast<const void*>(this));
    if (sheetTimer_) sheetTimer_->invalidate();
}

void HXCopyTable::setContentInset(UIEdgeInsets insets) {
    if (!ignoreContentInsetChanges) UIScrollView::setContentInset(insets);
}

void HXCopyTable::setScrollIndicatorInsets(UIEdgeInsets insets) {
    if (!ignoreContentInsetChanges) UIScrollView::setScrollIndicatorInsets(insets);
}

std::shared_ptr<UITableViewCell> HXCopyTable::cellAtFirstTouch() const {
    auto path = indexPathForRowAtPoint(firstTouch_);
    return path ? cellForRowAtIndexPath(*path) : nullptr;
}

HXCopyCapable* HXCopyTable::copyCapableAtFirstTouch() const {
    return dynamic_cast<HXCopyCapable*>(cellAtFirstTouch().get());
}

// ---- press timing -----------------------------------------------------------------------------------

void HXCopyTable::cancelCopyMenu() { cancelPreviousPerformRequests(static_cast<const void*>(this), kShowMenuSelector, nullptr); }

void HXCopyTable::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    UITableView::touchesBegan(touches, event);
    if (touches.empty()) return;
    firstTouch_ = touches.front()->locationInView(this);
    if (isDragging()) return;
    auto weak = std::weak_ptr<UIResponder>(weak_from_this());
    performAfterDelay(static_cast<const void*>(this), kShowMenuSelector, 0.5, [weak] {
        if (auto self = std::static_pointer_cast<HXCopyTable>(weak.lock())) self->showCopyMenu();
    });
}

void HXCopyTable::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    UITableView::touchesMoved(touches, event);
    if (touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    if (std::fabs(p.y - firstTouch_.y) > 10) cancelCopyMenu();
}

void HXCopyTable::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    UITableView::touchesEnded(touches, event);
    cancelCopyMenu();
}

void HXCopyTable::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    UITableView::touchesCancelled(touches, event);
    cancelCopyMenu();
}

// ---- the menus --------------------------------------------------------------------------------------

void HXCopyTable::showCopyMenu() {
    auto cell = cellAtFirstTouch();
    auto* capable = dynamic_cast<HXCopyCapable*>(cell.get());
    if (!capable) return;
    // The press is a hold now: lifting the finger must not also select the row (and open the
    // message's detail under the menu or the sheet).
    UITableView::touchesCancelled({}, nullptr);
    becomeFirstResponder();
    canRememe_ = capable->canRememe();
    auto* messageCell = dynamic_cast<HXMessageCell*>(cell.get());
    if (messageCell) isGif_ = messageCell->mainImage() && messageCell->mainImage()->isGif();
    if (capable->shouldShowCopyMenu() && !capable->shouldShowSaveImageMenu()) {
        CGPoint inCell = convertPointToView(firstTouch_, cell.get());
        auto& menu = UIMenuController::sharedMenuController();
        menu.setTargetRectInView({inCell.x, inCell.y - 15, 10, 10}, cell);
        std::weak_ptr<UIResponder> weak = weak_from_this();
        menu.canPerform = [](const std::string& action) { return action == "copy:"; };
        menu.perform = [weak](const std::string& action) {
            if (auto self = std::static_pointer_cast<HXCopyTable>(weak.lock()); self && action == "copy:") self->copy();
        };
        menu.setMenuVisibleAnimated(true, true);
    } else if (capable->shouldShowSaveImageMenu()) {
        std::shared_ptr<UIImage> image = messageCell ? messageCell->getImageForMenu() : nullptr;
        if (sheetTimer_) sheetTimer_->invalidate();
        auto weak = std::weak_ptr<UIResponder>(weak_from_this());
        sheetTimer_ = NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(0.5, false, [weak, image] {
            if (auto self = std::static_pointer_cast<HXCopyTable>(weak.lock())) self->handleLongPress(image);
        });
    }
}

void HXCopyTable::handleLongPress(std::shared_ptr<UIImage> image) {
    if (!window()) return;
    std::string meme = NSLocalizedString(canRememe_ ? "rememe-button-label" : "meme-label");
    std::string save = NSLocalizedString(isGif_ ? "save-gif-label" : "save-image-label");
    std::string hide = NSLocalizedString(isGif_ ? "hide-gif-label" : "hide-image-label");
    auto self = std::static_pointer_cast<HXCopyTable>(shared_from_this());
    sheet_ = UIActionSheet::create("", std::static_pointer_cast<UIActionSheetDelegate>(self), "", "", {});
    saveIndex_ = hideIndex_ = memeIndex_ = -1;
    if (image) {
        saveIndex_ = sheet_->addButtonWithTitle(save);
        hideIndex_ = sheet_->addButtonWithTitle(hide);
    }
    copyIndex_ = sheet_->addButtonWithTitle(NSLocalizedString("copy-label"));
    if (!isGif_) memeIndex_ = sheet_->addButtonWithTitle(meme);
    sheet_->setCancelButtonIndex(sheet_->addButtonWithTitle(NSLocalizedString("cancel-label")));
    sheetCell_ = cellAtFirstTouch();
    sheet_->showInView(self);
}

void HXCopyTable::actionSheetClickedButtonAtIndex(UIActionSheet&, NSInteger index) {
    if (index < 0) return;
    if (index == saveIndex_) {
        saveImageAndStuff();
    } else if (index == hideIndex_) {
        if (auto* capable = dynamic_cast<HXCopyCapable*>(sheetCell_.lock().get())) capable->hideImage();
    } else if (index == copyIndex_) {
        copy();
    } else if (index == memeIndex_) {
        meme();
    }
}

void HXCopyTable::copy() {
    HXLog("Copy and stuff");
    auto* capable = copyCapableAtFirstTouch();
    if (!capable) return;
    std::string text = capable->getCopyText();
    if (!text.empty()) UIPasteboard::generalPasteboard().setString(text);
}

void HXCopyTable::saveImageAndStuff() {
    auto* capable = copyCapableAtFirstTouch();
    if (!capable) return;
    auto imageView = capable->imageViewForMenu();
    if (imageView && !imageView->animationImages().empty())
        HXApplicationTaskManager::sharedManager().saveImageToCameraRollFromImageView(imageView);
    else if (auto image = capable->getImageForMenu())
        HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(image);
}

void HXCopyTable::meme() {
    auto* cell = dynamic_cast<HXMessageCell*>(cellAtFirstTouch().get());
    if (!cell) return;
    std::string url = cell->getImageURLForMenu();
    // No delegate of its own: the finished meme goes to the composer of the chat on screen.
    if (!url.empty()) HXViewManager::sharedManager().showMemeGenInModalForImageURLWithDelegate(url, {});
}
