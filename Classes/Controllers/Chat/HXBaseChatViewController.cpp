#include "Classes/Controllers/Chat/HXBaseChatViewController.h"

#include "Classes/Foundation/OpenInChromeController.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Controllers/Chat/HXCopyTable.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSTimer.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIMenuController.h"
#include "Platform/UIKit/UIPanGestureRecognizer.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIWindow.h"

#include <cmath>
#include <exception>

namespace {
double nowSinceReferenceDate() { return Date::now().timeIntervalSinceReferenceDate(); }

// Releases the last hold on a screen on the main thread, where screens live and die.
void releaseOnMain(std::shared_ptr<HXBaseChatViewController> screen) {
    if (!screen) return;
    DispatchQueue::main()->async([screen = std::move(screen)]() mutable { screen.reset(); });
}

bool applicationIsActive() {
    return UIApplicationLifecycle::shared().applicationState() == UIApplicationStateActive;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

HXBaseChatViewController::HXBaseChatViewController()
    : HXBaseTableViewController(UITableViewStylePlain), composedMessage_(std::make_shared<HXComposedMessage>()) {
    useReloadDataIfFirstTimeLoadingData = true;
    // The table whose held rows offer their menus; the screen alone sets its insets (over the
    // composer and the keyboard), so the insets others would set are ignored.
    chatTableView_ = HXCopyTable::initWithFrameStyle(CGRectZero, UITableViewStylePlain);
    chatTableView_->ignoreContentInsetChanges = true;
    chatTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    insertRowAnimation = UITableViewRowAnimationNone;
    composer_ = HXMessageComposer::create(composedMessage_);
    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(&constructionObservers_, kHXiPhoneStartedTrayAnimation, nullptr,
                       [this](const NSNotification&) { stopGIFAnimation(); });
    center.addObserver(&constructionObservers_, kHXiPhoneEndedTrayAnimation, nullptr,
                       [this](const NSNotification&) { startGIFAnimation(); });
    // Posted on the post queue's thread.
    center.addObserver(&constructionObservers_, kHXSendMessageNotificationFailure, nullptr,
                       [this](const NSNotification& n) { handleFailedMessageSendNotification(n); });
}

HXBaseChatViewController::~HXBaseChatViewController() {
    if (auto table = tableView()) {
        table->setTableDelegate({});
    }
    if (frc) frc->setDelegate({});
    composer_->setComposerDelegate({});
    stopTimer();
    stopObservingNotifications();
    cancelBottomScrolls();
    cancelThrottledScroll();
    cancelPreviousPerformRequests(static_cast<const void*>(this));
    NSNotificationCenter::defaultCenter().removeObserver(&constructionObservers_);
}

bool HXBaseChatViewController::isPad() const { return NSObjectHXAdditions::isIPad(); }

// ---------------------------------------------------------------------------------------------
// View life cycle

void HXBaseChatViewController::loadView() {
    setTableView(chatTableView_);   // wires the message table to this screen (its data source and delegate)
    auto container = UIView::create(CGRectZero);
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(container);
}

void HXBaseChatViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    if (NSObjectHXAdditions::isIOS7OrHigher()) edgesForExtendedLayout = UIRectEdgeTop | UIRectEdgeBottom;
    auto table = tableView();
    table->setFrame(view()->bounds());
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view()->addSubview(table);
    table->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    table->setOpaque(true);
    table->separatorStyle = UITableViewCellSeparatorStyleNone;
    composer_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    composer_->setComposerDelegate(std::static_pointer_cast<HXMessageComposerDelegate>(weakSelf().lock()));
    view()->addSubview(composer_);
    view()->bringSubviewToFront(composer_);
    if (auto pan = table->panGestureRecognizer()) {
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        pan->addTargetAction(this, [weak](UIGestureRecognizer& g) {
            if (auto self = weak.lock()) self->panGesture(static_cast<UIPanGestureRecognizer&>(g));
        });
    }
    if (!header_) {
        header_ = HXChatHeaderView::create({{0, 0}, {view()->bounds().size.width, 50}});
        header_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        header_->setDelegate(std::static_pointer_cast<HXChatHeaderViewDelegate>(weakSelf().lock()));
        setHeaderMode(HXChatHeaderView::kLoading);
        table->setTableHeaderView(header_);
    }
}

void HXBaseChatViewController::viewWillAppear(bool animated) {
    composer_->setIgnoreResignFirstResponder(false);
    HXBaseTableViewController::viewWillAppear(animated);
    if (!frc) {
        updateLayoutAndAdjustInsets(true);
        safeSetupFetchController();
    }
    if (!_scrolledToTheBottomAlreadyOnAppear) {
        auto table = tableView();
        table->layoutIfNeeded();
        if (!UIScrollViewHXAdditions::scrollToBottomAnimated(*table, false))
            UIScrollViewHXAdditions::scrollToTopAnimated(*table, false);
        _scrolledToTheBottomAlreadyOnAppear = true;
    }
}

void HXBaseChatViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    // A keyboard raised for another screen's input (a contact search presented over this one)
    // may have gone while this screen was away and no longer heard it: without the composer
    // holding the focus, nothing covers the bottom.
    if (!composer_->isFirstResponder()) {
        keyboardHeight = 0;
        keyboardDragOffset = 0;
    }
    updateLayoutAndAdjustInsets(true);
    startObservingNotifications();
    if (!hasDoneFirstTimeStartup) {
        hasDoneFirstTimeStartup = true;
        markRead();
        // Through the data queue first, so that the store work queued before (marking read) ran.
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        HXBackgroundManager::sharedManager()->runBackgroundBlock([weak] {
            DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->doBaseOneTimeStartup();
            });
        });
        return;
    }
    if (isReallyNearBottom()) scrollToBottomAnimated(true);
    if (startupWaitingForReturn_) {
        // The screen left before its start-up came due: it runs now that it is back.
        startupWaitingForReturn_ = false;
        doBaseOneTimeStartupDelayed();
    } else {
        // Back from a screen pushed over it (message detail) or a tray: refresh and listen again.
        startTimer();
        maybeGetNewerMessagesBackground();
        doOneTimeStartup();
    }
}

void HXBaseChatViewController::doBaseOneTimeStartup() {
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    performAfterDelay(static_cast<const void*>(this), "doBaseOneTimeStartupDelayed", 0.5, [weak] {
        if (auto self = weak.lock()) self->doBaseOneTimeStartupDelayed();
    });
    auto table = tableView();
    if (!UIScrollViewHXAdditions::scrollToBottomAnimated(*table, false))
        UIScrollViewHXAdditions::scrollToTopAnimated(*table, false);
}

void HXBaseChatViewController::doBaseOneTimeStartupDelayed() {
    if (!visible) {
        // Gone within the half second: no timer and no subscription for a screen not shown.
        startupWaitingForReturn_ = true;
        return;
    }
    startTimer();
    maybeGetNewerMessagesBackground();
    doOneTimeStartup();
}

void HXBaseChatViewController::viewWillDisappear(bool animated) {
    composer_->setIgnoreResignFirstResponder(true);
    HXBaseTableViewController::viewWillDisappear(animated);
    showCapturedKeyboard();
}

void HXBaseChatViewController::viewDidDisappear(bool animated) {
    HXBaseTableViewController::viewDidDisappear(animated);
    visible = false;
    stopTimer();
    stopObservingNotifications();
    leaveConversationChannel();
}

void HXBaseChatViewController::appBecameActive() {
    startTimer();
    maybeGetNewerMessagesBackground();
}

void HXBaseChatViewController::appBecameInactive() { stopTimer(); }

void HXBaseChatViewController::animatedToCenter() { markRead(); }

void HXBaseChatViewController::willRotateToInterfaceOrientationDuration(UIInterfaceOrientation to, double duration) {
    HXBaseTableViewController::willRotateToInterfaceOrientationDuration(to, duration);
    auto emoji = composer_ ? composer_->emojiKeyboard() : nullptr;
    _emojiPageBeforeRotate = emoji ? int(emoji->currentPageIndex()) : 0;
    // The keyboard turns with the screen: the bar is placed again once it has, not stretched on the way.
    if (!isPad() && composer_ && composer_->isFirstResponder()) view()->setAutoresizesSubviews(false);
}

void HXBaseChatViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    HXBaseTableViewController::didRotateFromInterfaceOrientation(from);
    view()->setAutoresizesSubviews(true);
    updateLayoutAndAdjustInsets(true);
    if (!composer_) return;
    if (auto emoji = composer_->emojiKeyboard(); emoji && emoji->pagedEmojiView()) {
        // Laid out at its new width first, so that the page is measured in new page widths.
        emoji->layoutIfNeeded();
        emoji->pagedEmojiView()->scrollToPageIndex(_emojiPageBeforeRotate);
    }
    if (auto text = composer_->textView()) {
        text->setNeedsLayout();
        text->layoutIfNeeded();
        if (auto kit = std::dynamic_pointer_cast<HXEmojiTextKitView>(text->textView())) kit->scrollRangeToVisible(kit->selectedRange());
    }
}

// ---------------------------------------------------------------------------------------------
// Rows

std::optional<Date> HXBaseChatViewController::rowDate(HXMessage& message) {
    if (message.pendingValue() || message.failedUploadingValue()) {
        if (auto attempted = message.attemptedAt()) return attempted;
    }
    return message.createdAt();
}

bool HXBaseChatViewController::showTimestampForLineAtIndexPath(const NSIndexPath& indexPath) {
    auto message = std::dynamic_pointer_cast<HXMessage>(dataForTableAtIndexPath(tableView().get(), indexPath));
    if (!message) return false;
    if (message->systemValue() || message->typingNotificationValue()) return false;
    if (indexPath.row == 0) return true;
    auto previous = std::dynamic_pointer_cast<HXMessage>(
        dataForTableAtIndexPath(tableView().get(), NSIndexPath{indexPath.section, indexPath.row - 1}));
    if (!previous) return true;
    auto now = rowDate(*message), before = rowDate(*previous);
    if (!now || !before) return false;
    return static_cast<float>(now->timeIntervalSinceDate(*before)) > 600.0f;
}

double HXBaseChatViewController::tableViewHeightForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    try {
        auto message = std::dynamic_pointer_cast<HXMessage>(dataForTableAtIndexPath(table, indexPath));
        if (!message) return 10;
        double h = std::floor(HXMessageCell::heightForMessage(message));
        measuredHeights_[message.get()] = {message, h};
        if (showTimestampForLineAtIndexPath(indexPath)) h += HXMessageCell::kTimestampHeight;
        return h;
    } catch (const std::exception& e) {
        HXLog("row height failed: %s", e.what());
        resetEverything();
        return 10;
    }
}

double HXBaseChatViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView* table,
                                                                          const NSIndexPath& indexPath) {
    try {
        auto message = std::dynamic_pointer_cast<HXMessage>(dataForTableAtIndexPath(table, indexPath));
        if (!message) return 10;
        double h = 0;
        auto known = measuredHeights_.find(message.get());
        if (known != measuredHeights_.end() && known->second.message.lock() == message) h = known->second.height;
        else h = std::floor(HXMessageCell::estimatedHeightForMessage(*message));
        if (showTimestampForLineAtIndexPath(indexPath)) h += HXMessageCell::kTimestampHeight;
        return h;
    } catch (const std::exception&) {
        return 10;   // measured, and handled, when the row shows
    }
}

std::shared_ptr<UITableViewCell> HXBaseChatViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                         const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        cell = HXMessageCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "Cell");
        cell->setDelegate(std::static_pointer_cast<HXMessageCellDelegate>(weakSelf().lock()));
    }
    try {
        auto message = std::dynamic_pointer_cast<HXMessage>(dataForTableAtIndexPath(table, indexPath));
        cell->setShowTimestamp(showTimestampForLineAtIndexPath(indexPath));
        cell->setMessage(message);
    } catch (const std::exception& e) {
        HXLog("row read failed: %s", e.what());
        resetEverything();
    }
    return cell;
}

void HXBaseChatViewController::resetEverything() {
    // Rebuilding the root screens releases this table: never from inside its own callback.
    NSRunLoop::mainRunLoop()->performBlock([] { HXViewManager::sharedManager().bootstrap(); });
}

void HXBaseChatViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPathAnimated(indexPath, false);
    if (UIMenuController::sharedMenuController().isMenuVisible()) {
        ignoreNextSelection = false;
        return;
    }
    if (ignoreNextSelection) {
        ignoreNextSelection = false;
        return;
    }
    if (composer_->isFirstResponder()) {
        hideKeyboard();
        return;
    }
    // Any other row opens its message's detail screen; typing rows and videos still being sent
    // have none.
    auto message = std::dynamic_pointer_cast<HXMessage>(dataForTableAtIndexPath(table, indexPath));
    if (!message || message->typingNotificationValue() || (message->uploadVideoPath() && !message->uploadVideoPath()->empty())) return;
    if (auto navigation = navigationController())
        navigation->pushViewControllerAnimated(HXMessageDetailViewController::createWithMessage(message), true);
}

bool HXBaseChatViewController::tableViewShouldShowMenuForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(indexPath));
    auto message = cell ? cell->message() : nullptr;
    if (!message || message->typingNotificationValue() || message->isPhotoPost()) return false;
    return !NSStringHXAdditions::isOnlyWhitespaceAndEmoji(message->message().value_or(""));
}

bool HXBaseChatViewController::tableViewCanPerformActionForRowAtIndexPathWithSender(UITableView*,
                                                                                   const std::string& action,
                                                                                   const NSIndexPath&, const void*) {
    return action == "copy:";
}

void HXBaseChatViewController::tableViewPerformActionForRowAtIndexPathWithSender(UITableView* table,
                                                                                const std::string& action,
                                                                                const NSIndexPath& indexPath, const void*) {
    if (action != "copy:") return;
    auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(indexPath));
    auto message = cell ? cell->message() : nullptr;
    if (!message) return;
    auto text = message->message().value_or("");
    if (!text.empty()) UIPasteboard::generalPasteboard().setString(text);
}

// ---------------------------------------------------------------------------------------------
// Store batches

void HXBaseChatViewController::controllerWillChangeContent(NSFetchedResultsController* controller) {
    HXBaseTableViewController::controllerWillChangeContent(controller);
    _isUpdatingRow = false;
    _lastMiddleIndexPath.reset();
    _preScrollContentHeight = tableView()->contentSize().height;
}

void HXBaseChatViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
    NSFetchedResultsController* controller, const NSManagedObjectPtr& object, std::optional<NSIndexPath> indexPath,
    NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) {
    _isUpdatingRow = type == NSFetchedResultsChangeType::Update;
    if (_isUpdatingRow && !wasNearBottomWhenDataChanged) {
        auto visibleRows = tableView()->indexPathsForVisibleRows();
        if (!visibleRows.empty()) _lastMiddleIndexPath = visibleRows[visibleRows.size() / 2];
    }
    HXBaseTableViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(controller, object, indexPath,
                                                                                            type, newIndexPath);
}

bool HXBaseChatViewController::tableIsMoving() {
    auto table = tableView();
    return table->isTracking() || table->isDecelerating();
}

void HXBaseChatViewController::controllerDidChangeContent(NSFetchedResultsController* controller) {
    auto table = tableView();
    if (justUpdatedBottomRow && headerMode() == HXChatHeaderView::kNoMessages) setHeaderMode(HXChatHeaderView::kLoaded);
    if (firstTimeShowingData) {
        HXBaseTableViewController::controllerDidChangeContent(controller);
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) UIScrollViewHXAdditions::scrollToBottomAnimated(*self->tableView(), false);
        });
        return;
    }
    bool touchedBottom = justUpdatedBottomRow, insertedBottom = justInsertedBottomRow;
    bool nearBottom = wasNearBottomWhenDataChanged;
    bool middleScroll = false;
    if (!tableIsMoving() && !(touchedBottom && nearBottom) && _lastMiddleIndexPath && _isUpdatingRow && !touchedBottom) {
        HXBaseTableViewController::controllerDidChangeContent(controller);
        table->scrollToRowAtIndexPathAtScrollPositionAnimated(*_lastMiddleIndexPath, UITableViewScrollPositionMiddle, true);
        middleScroll = true;
    } else {
        HXBaseTableViewController::controllerDidChangeContent(controller);
    }
    if (HXViewManager::sharedManager().isShowingCenter()) markRead();
    if (!middleScroll && nearBottom) {
        double height = _preScrollContentHeight;
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        bottomScrolls_.push_back(performBlockAfterDelay(insertedBottom ? 0.05 : 0.5, [weak, height] {
            if (auto self = weak.lock()) self->scrollToTheBottomDelayed(height);
        }));
    }
}

void HXBaseChatViewController::cancelBottomScrolls() {
    for (auto& timer : bottomScrolls_) {
        if (timer) timer->invalidate();
    }
    bottomScrolls_.clear();
}

void HXBaseChatViewController::scrollToTheBottomDelayed(double contentHeight) {
    auto table = tableView();
    if (tableIsMoving()) return;
    if (table->contentSize().height == contentHeight) return;
    cancelBottomScrolls();
    UIScrollViewHXAdditions::scrollToBottomAnimated(*table, true);
}

void HXBaseChatViewController::updateHeader() {
    int mode = headerMode();
    if (mode == HXChatHeaderView::kLoaded || mode == HXChatHeaderView::kError) return;
    if (firstTimeShowingData && tableViewNumberOfRowsInSection(tableView().get(), 0) == 0) {
        setHeaderMode(HXChatHeaderView::kError);
    } else if (_hasFinishedAnAttemptedLoadOnce) {
        setHeaderMode(HXChatHeaderView::kIdle);
    }
}

void HXBaseChatViewController::startGIFAnimation() {
    for (auto& cell : tableView()->visibleCells()) {
        if (auto row = std::dynamic_pointer_cast<HXMessageCell>(cell)) row->startAnimating();
    }
}

void HXBaseChatViewController::stopGIFAnimation() {
    for (auto& cell : tableView()->visibleCells()) {
        if (auto row = std::dynamic_pointer_cast<HXMessageCell>(cell)) row->stopAnimating();
    }
}

// ---------------------------------------------------------------------------------------------
// Scrolling and paging

void HXBaseChatViewController::scrollViewWillBeginDragging(UIScrollView* scrollView) {
    stopGIFAnimation();
    HXBaseTableViewController::scrollViewWillBeginDragging(scrollView);
    wasNearBottomWhenDataChanged = false;
    cancelBottomScrolls();
    cancelThrottledScroll();
    UIMenuController::sharedMenuController().setMenuVisibleAnimated(false, true);
}

void HXBaseChatViewController::scrollViewDidEndDraggingWillDecelerate(UIScrollView*, bool decelerate) {
    if (decelerate) return;
    startGIFAnimation();
    setIsScrolling(false);
}

void HXBaseChatViewController::scrollViewDidEndDecelerating(UIScrollView* scrollView) {
    HXBaseTableViewController::scrollViewDidEndDecelerating(scrollView);
    startGIFAnimation();
    setIsScrolling(false);
}

void HXBaseChatViewController::scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) {
    HXBaseTableViewController::scrollViewDidEndScrollingAnimation(scrollView);
    startGIFAnimation();
    setIsScrolling(false);
}

void HXBaseChatViewController::scrollViewDidScroll(UIScrollView* scrollView) {
    HXBaseTableViewController::scrollViewDidScroll(scrollView);
    setIsScrolling(true);
    auto table = tableView();
    if (scrollView != table.get()) return;
    if (table->contentOffset().y >= kPagingTriggerOffset) return;
    if (!frc || tableViewNumberOfRowsInSection(table.get(), 0) == 0) return;
    if (headerMode() != HXChatHeaderView::kIdle || !applicationIsActive()) return;
    setHeaderMode(HXChatHeaderView::kLoading);
    frc->setDelegate({});   // the page arrives as one reload, not row by row
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->getOlderMessages();
    });
}

void HXBaseChatViewController::getOlderMessages() {
    HXLog("Need to override getOlderMessages in the subclass : %s", title().c_str());
}

void HXBaseChatViewController::getNewerMessagesBackground() {
    HXLog("Need to override getNewerMessagesBackground in the subclass : %s", "chat");
}

void HXBaseChatViewController::finishedOperation(HXBaseOperation& operation) {
    _hasFinishedAnAttemptedLoadOnce = true;
    bool failed = operation.failed, pull = operation.triggeredByPullToRefresh;
    int added = operation.itemsAdded;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    DispatchQueue::main()->async([weak, failed, pull, added] {
        if (auto self = weak.lock()) self->handleEndOfOperationWithItemsAddedPullOperationOperationFailed(added, pull, failed);
    });
}

void HXBaseChatViewController::handleEndOfOperationWithItemsAddedPullOperationOperationFailed(int itemsAdded, bool pull,
                                                                                             bool failed) {
    auto table = tableView();
    auto rows = [&] { return frc ? tableViewNumberOfRowsInSection(table.get(), 0) : 0; };
    if (pull) {
        refreshTableFromPull();
        if (failed) setHeaderMode(HXChatHeaderView::kError);
        else if (rows() == 0) setHeaderMode(HXChatHeaderView::kNoMessages);
        else if (itemsAdded <= kLastPageSize) setHeaderMode(HXChatHeaderView::kLoaded);
        else if (headerMode() == HXChatHeaderView::kLoading) setHeaderMode(HXChatHeaderView::kIdle);
        return;
    }
    if (rows() == 0 && !controllerIsUpdatingTable) {
        if (frc) frc->setDelegate({});
        frc.reset();
        safeSetupFetchController();
        if (HXViewManager::sharedManager().isShowingCenter()) markRead();
    }
    if (failed && rows() == 0) setHeaderMode(HXChatHeaderView::kError);
    else if (rows() == 0) setHeaderMode(HXChatHeaderView::kNoMessages);
    else if (itemsAdded >= 1 && itemsAdded <= kLastPageSize) setHeaderMode(HXChatHeaderView::kLoaded);
    else if (headerMode() == HXChatHeaderView::kLoading) setHeaderMode(HXChatHeaderView::kIdle);
}

void HXBaseChatViewController::refreshTableFromPull() {
    auto table = tableView();
    // The row in the middle of the view, and where its bottom edge shows: the rows of the page
    // are estimated until measured, and measuring those that come into view must not move it.
    // (The controller may hold the page already: the row's message comes from its cell.)
    NSManagedObjectPtr held;
    double heldBottom = 0;
    auto visibleRows = table->indexPathsForVisibleRows();
    if (!visibleRows.empty()) {
        NSIndexPath middle = visibleRows[visibleRows.size() / 2];
        if (auto cell = std::dynamic_pointer_cast<HXMessageCell>(table->cellForRowAtIndexPath(middle))) held = cell->message();
        heldBottom = CGRectGetMaxY(table->rectForRowAtIndexPath(middle)) - table->contentOffset().y;
    }
    if (frc) frc->performFetch();
    double oldHeight = table->contentSize().height;
    double oldOffset = table->contentOffset().y;
    table->reloadData();
    table->layoutIfNeeded();
    double y = oldOffset + (table->contentSize().height - oldHeight);
    if (!NSObjectHXAdditions::isIOS7OrHigher()) y -= table->contentInset().top;
    table->setContentOffset({table->contentOffset().x, y});
    if (auto now = held && frc ? frc->indexPathForObject(held) : std::nullopt) {
        double moved = CGRectGetMaxY(table->rectForRowAtIndexPath(*now)) - table->contentOffset().y - heldBottom;
        if (moved != 0) table->setContentOffset({table->contentOffset().x, table->contentOffset().y + moved});
    }
    attachFetchDelegate();
}

void HXBaseChatViewController::attachFetchDelegate() {
    if (frc) frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(weakSelf().lock()));
}

void HXBaseChatViewController::startTimer() {
    if (newMessagesTimer_ || !visible) return;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    newMessagesTimer_ = NSTimer::timerWithTimeIntervalRepeatsBlock(kRefreshInterval, true, [weak](const std::shared_ptr<NSTimer>&) {
        auto self = weak.lock();
        if (!self) return;
        self->maybeGetNewerMessagesBackground();
        releaseOnMain(std::move(self));
    });
    HXBackgroundManager::backgroundRunLoop()->addTimer(newMessagesTimer_);
}

void HXBaseChatViewController::stopTimer() {
    if (newMessagesTimer_) newMessagesTimer_->invalidate();
    newMessagesTimer_.reset();
}

double HXBaseChatViewController::lastRefresh() {
    std::lock_guard<std::mutex> guard(refreshMutex_);
    return lastRefresh_;
}

void HXBaseChatViewController::setLastRefresh(double seconds) {
    std::lock_guard<std::mutex> guard(refreshMutex_);
    lastRefresh_ = seconds;
}

void HXBaseChatViewController::maybeGetNewerMessagesBackground() {
    {
        // One step for both threads: the test and the update of the last refresh.
        std::lock_guard<std::mutex> guard(refreshMutex_);
        double now = nowSinceReferenceDate();
        if (now - lastRefresh_ <= kMinimumRefreshSpacing) return;
        if (headerMode() == HXChatHeaderView::kLoading && lastRefresh_ != 0) return;
        lastRefresh_ = now;
    }
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->getNewerMessagesBackground();
        HXChatClient::sharedClient()->sendWebSocketConnect();
        releaseOnMain(std::move(self));
    });
}

void HXBaseChatViewController::tappedHeader(HXChatHeaderView*) {
    setHeaderMode(HXChatHeaderView::kLoading);
    if (frc && tableViewNumberOfRowsInSection(tableView().get(), 0) > 0) {
        if (frc) frc->setDelegate({});
        getOlderMessages();
    } else {
        setLastRefresh(0);
        maybeGetNewerMessagesBackground();
    }
}

void HXBaseChatViewController::setHeaderMode(int mode) {
    headerMode_ = mode;
    if (header_) header_->setMode(mode);
}

bool HXBaseChatViewController::typingEventDue(double& lastSent, const std::string& text, double now) {
    if (text.empty()) {
        lastSent = 0;
        return false;
    }
    if (now - lastSent <= 1.0) return false;
    lastSent = now;
    return true;
}

void HXBaseChatViewController::textChanged(const NSNotification& notification) {
    auto input = composer_->textView();
    if (notification.object != input.get() || !input->isFirstResponder()) return;
    handleTypingEvent(input->text());
}

// ---------------------------------------------------------------------------------------------
// Sending and retry

void HXBaseChatViewController::composerTappedSendButton(HXMessageComposer* bar) {
    HXLog("tapped send");
    auto& content = *composedMessage_;
    if (content.messageText().empty() && !content.hasImage() && !content.hasLocation() && !content.hasVideo() &&
        !content.hasMedia() && !content.hasPastedGIF())
        return;
    auto chat = chatObject();
    if (!chat) return;
    composer_->disable();
    if (composer_->isFirstResponder()) {
        ignoreLayoutChanges = true;
        composer_->resignFirstResponder();
        composer_->becomeFirstResponder();
        ignoreLayoutChanges = false;
    }
    bool image = content.hasImage(), location = content.hasLocation();
    HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(content, chat->objectID());
    composer_->sendFinished();
    nlohmann::json parameters = {{"Image", image ? "yes" : "no"}, {"Location", location ? "yes" : "no"}};
    HXTracker::logEventWithParameters(std::dynamic_pointer_cast<HXUser>(chat) ? "Send_Direct_Message" : "Send_Line",
                                      parameters);
    (void)bar;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->throttledScroll();
    });
}

void HXBaseChatViewController::cancelThrottledScroll() {
    if (throttledScrollTimer_) throttledScrollTimer_->invalidate();
    throttledScrollTimer_.reset();
}

void HXBaseChatViewController::throttledScroll() {
    cancelThrottledScroll();
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    double now = nowSinceReferenceDate();
    if (now - lastAutoscrollTime > 0.12 || controllerIsUpdatingTable) {
        lastAutoscrollTime = now;
        performBlockAfterDelay(0.1, [weak] {
            if (auto self = weak.lock()) UIScrollViewHXAdditions::scrollToBottomAnimated(*self->tableView(), true);
        });
    } else {
        throttledScrollTimer_ = performBlockAfterDelay(0.1, [weak] {
            if (auto self = weak.lock()) self->throttledScroll();
        });
    }
}

void HXBaseChatViewController::handleFailedMessageSendNotification(const NSNotification& notification) {
    auto info = notification.userInfo;
    auto self = std::dynamic_pointer_cast<HXBaseChatViewController>(weak_from_this().lock());
    if (!self) return;
    std::weak_ptr<HXBaseChatViewController> weak = self;
    releaseOnMain(std::move(self));
    DispatchQueue::main()->async([weak, info] {
        auto screen = weak.lock();
        if (!screen || !info.is_object()) return;
        auto guid = info.value("source_guid", nlohmann::json()), chatId = info.value("chat_id", nlohmann::json());
        if (!guid.is_string() || !chatId.is_string()) return;
        auto chat = screen->chatObject();
        if (!chat || chat->chatId() != chatId.get<std::string>()) return;
        auto videoMissing = info.value("video_data_is_nil", nlohmann::json(false));
        if (videoMissing.is_boolean() && videoMissing.get<bool>())
            screen->showRetryVideoAlertForSourceGuid(guid.get<std::string>());
        else
            screen->showRetryAlertForMessageSourceGuidWithRemoveButton(guid.get<std::string>(), false);
    });
}

void HXBaseChatViewController::messageCellTappedRetrySending(HXMessageCell* cell) {
    if (!cell || !cell->message()) return;
    showRetryAlertForMessageSourceGuidWithRemoveButton(cell->message()->sourceGuid().value_or(""), true);
}

// ---- actions on a message ----

void HXBaseChatViewController::messageCellTappedAvatar(HXMessageCell* cell) {
    // With the keyboard up the first tap only puts it away.
    if (keyboardHeight > 0 || !cell) return;
    auto line = std::dynamic_pointer_cast<HXLine>(cell->message());
    if (!line) return;
    const std::string sender = line->userId().value_or("");
    auto user = HXSettingsManager::sharedSettings().user();
    if (sender.empty() || (user && user->userId() == sender)) return;
    HXViewManager::sharedManager().showUserInModalAnimatedClearAllOtherModals(sender, true, true);
}

void HXBaseChatViewController::messageCellTappedLink(HXMessageCell* cell, const NSTextCheckingResult& link) {
    (void)cell;
    if (keyboardHeight > 0) return;
    // The row's own selection, which follows the tap, opens nothing.
    ignoreNextSelection = true;
    HXViewManager::sharedManager().handleLinkForViewController(link, sharedAs<UIViewController>());
}

std::optional<std::string> HXBaseChatViewController::copyTextForDetectorTypeFromMessage(const NSTextCheckingResult& result,
                                                                                      const std::string& text) {
    if (result.resultType == NSTextCheckingTypeLink) {
        if (!result.URL) return std::nullopt;
        return result.URL->absoluteString();
    }
    if (result.resultType == NSTextCheckingTypePhoneNumber) return result.phoneNumber;
    const NSRange range = result.range();
    if (range.location == NSNotFound || range.location + range.length > NSString::length(text)) return std::nullopt;
    return NSString::substringWithRange(text, range);
}

void HXBaseChatViewController::messageCellLongPressedLink(HXMessageCell* cell, const NSTextCheckingResult& link) {
    auto table = tableView();
    if (!cell || !table || table->isDecelerating() || table->isDragging()) return;
    const bool isLink = link.resultType == NSTextCheckingTypeLink && link.URL;
    const bool chrome = isLink && OpenInChromeController::isChromeInstalled();
    std::vector<std::string> buttons;
    if (isLink) buttons.push_back(NSLocalizedString("open-in-safari-label"));
    if (chrome) buttons.push_back(NSLocalizedString("open-in-chrome-label"));
    buttons.push_back(NSLocalizedString("copy-label"));
    auto sheet = SA_ActionSheet::create(isLink ? link.URL->absoluteString() : std::string(), NSLocalizedString("cancel-label"), "",
                                        buttons);
    std::weak_ptr<HXMessage> weakMessage = cell->message();
    sheet->showInViewButtonBlock(table, [sheet = sheet.get(), link, isLink, chrome, weakMessage](NSInteger index) {
        const NSInteger first = sheet->firstOtherButtonIndex();
        if (index == sheet->cancelButtonIndex() || index < first) return;
        if (isLink && index == first) {
            UIApplication::sharedApplication()->openURL(link.URL->absoluteString());
            return;
        }
        if (chrome && index == first + 1) {
            OpenInChromeController::openInChrome(link.URL->absoluteString(), "huxlo://", true);
            return;
        }
        auto message = weakMessage.lock();
        if (!message) return;
        const std::string text = message->message().value_or("");
        if (auto copied = copyTextForDetectorTypeFromMessage(link, text)) UIPasteboard::generalPasteboard().setString(*copied);
    });
    lastActionSheet_ = sheet;
}

void HXBaseChatViewController::messageCellChangedLikeStatus(HXMessageCell* cell, bool liked) {
    if (!cell || !cell->message()) return;
    // The cell shows the new state itself: the table does not reload the row for it.
    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate;
    if (frc) delegate = frc->delegate();
    if (frc) frc->setDelegate({});
    cell->message()->setFavoriteAndSave(liked, true);
    if (frc) frc->setDelegate(delegate);
}

void HXBaseChatViewController::messageCellTappedActionButton(HXMessageCell* cell) {
    if (!cell || !cell->message()) return;
    auto message = cell->message();
    if (message->firstImageTooLargeValue()) {
        HXViewManager::sharedManager().showModalWebViewForURLDismissableClearAllOtherModals(message->firstImageURL(), true, false);
        return;
    }
    if (NSObjectHXAdditions::canText() && message->isAutokickSystemMessage()) {
        // Without the removed member's relationship there is no one to invite (the row shows no
        // invitation): a composer without a recipient is never opened.
        auto relationship = message->relationship();
        if (!relationship || !relationship->userId() || relationship->userId()->empty()) return;
        HXTracker::logEvent("Tap_Inline_Automuted_CTA");
        HXViewManager::sharedManager().textAutokickedUserMessageControllerDelegate(relationship->userId(), inlineInviteDelegate());
        return;
    }
    if (std::dynamic_pointer_cast<HXGroup>(chatObject()) && message->hasUndeliverableRecipients())
        textUndeliverableMembersOfMessage(message);
}

class HXBaseChatViewController::InlineInviteDelegate : public MFMessageComposeViewControllerDelegate {
public:
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override {
        controller.dismissViewControllerAnimatedCompletion(true, nullptr);
        if (result == MessageComposeResultCancelled) HXTracker::logEvent("Cancel_Inline_Automuted_Invite");
        else if (result == MessageComposeResultSent) HXTracker::logEvent("Send_Inline_Automuted_Invite");
        else HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("message-send-failure-message"), nullptr, 2.0);
    }
};

std::shared_ptr<MFMessageComposeViewControllerDelegate> HXBaseChatViewController::inlineInviteDelegate() {
    if (!inlineInviteDelegate_) inlineInviteDelegate_ = std::make_shared<InlineInviteDelegate>();
    return inlineInviteDelegate_;
}

void HXBaseChatViewController::textUndeliverableMembersOfMessage(const std::shared_ptr<HXMessage>& message) {
    bool any = false;
    std::vector<CDValue> guids;
    for (const auto& attachment : message->attachments()) {
        if (attachment->type().value_or("") != "undeliverable_members") continue;
        any = true;
        const CDValue data = attachment->transformableData();
        const nlohmann::json info = data.isNil() ? nlohmann::json() : data.jsonValue();
        if (!info.is_object() || !info.contains("guids") || !info["guids"].is_array()) continue;
        for (const auto& entry : info["guids"]) {
            if (!entry.is_string()) continue;
            const std::string text = entry.get<std::string>();
            const size_t colon = text.find(':');
            // Two parts exactly: the second is the phone number's guid in the address-book mirror.
            if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) continue;
            guids.emplace_back(text.substr(colon + 1));
        }
    }
    if (!any) return;
    std::vector<std::string> recipients;
    if (!guids.empty()) {
        // The guids come from message data: only ever a bound value of the query.
        auto found = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchPropertiesToFetchSortDescriptorsFetchLimit(
            "HXABPhoneNumber", "addUserGuid IN $VALUETOKEN", CDValue(std::move(guids)), {}, {}, {}, 0);
        if (found) {
            for (const auto& object : *found) {
                if (auto number = std::dynamic_pointer_cast<HXABPhoneNumber>(object); number && number->phoneNumber())
                    recipients.push_back(*number->phoneNumber());
            }
        }
    }
    auto composer = MFMessageComposeViewController::create();
    composer->setMessageComposeDelegate(inlineInviteDelegate());
    composer->setRecipients(recipients);
    std::string body = NSLocalizedString("sms-undeliverable-invite-with-placeholder");
    auto group = std::dynamic_pointer_cast<HXGroup>(chatObject());
    if (const size_t at = body.find("%@"); at != std::string::npos) body.replace(at, 2, group ? group->name().value_or("") : "");
    composer->setBody(body);
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(composer, true, true);
}

void HXBaseChatViewController::messageCellDidLongPressVideoButton(HXMessageCell* cell) {
    if (!cell) return;
    auto url = cell->getVideoURLForMenu();
    if (!url || url->empty()) return;
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "", {NSLocalizedString("Save Video")});
    std::weak_ptr<HXMessageCell> weakCell = std::static_pointer_cast<HXMessageCell>(cell->shared_from_this());
    const std::string address = *url;
    sheet->showInViewButtonBlock(tableView(), [sheet = sheet.get(), weakCell, address](NSInteger index) {
        if (index != sheet->firstOtherButtonIndex()) return;
        // Progress and the end reach only a cell that still shows this video.
        auto showsVideo = [address](const std::shared_ptr<HXMessageCell>& c) {
            auto message = c ? c->message() : nullptr;
            auto video = message ? message->videoAttachment() : nullptr;
            return video && video->url().value_or("") == address && c->videoPreview();
        };
        HXApplicationTaskManager::sharedManager().saveVideoToCameraRollWithProgressBlockCompletionBlock(
            address,
            [weakCell, showsVideo](double fraction) {
                DispatchQueue::main()->async([weakCell, showsVideo, fraction] {
                    auto c = weakCell.lock();
                    if (showsVideo(c)) c->videoPreview()->showSaveProgress(fraction);
                });
            },
            [weakCell, showsVideo](const std::optional<HXApplicationTaskManager::SaveError>& error) {
                DispatchQueue::main()->async([weakCell, showsVideo, error] {
                    // A failed save puts the row back as well: the ring would otherwise stay up
                    // and the play button gone for as long as the row shows.
                    if (error) HXLog("oops! %s", error->description.c_str());
                    auto c = weakCell.lock();
                    if (showsVideo(c)) c->videoPreview()->endSaveProgress();
                });
            });
    });
    lastActionSheet_ = sheet;
}

void HXBaseChatViewController::showRetryAlertForMessageSourceGuidWithRemoveButton(const std::string& guid,
                                                                                 bool withRemoveButton) {
    if (guid.empty()) return;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("retry-message-prompt"), nullptr,
        NSLocalizedString(withRemoveButton ? "remove-label" : "cancel-label"),
        [weak, guid, withRemoveButton](HXAlertView&) {
            if (auto self = weak.lock()) self->editRetriedMessage(guid, false, withRemoveButton);
        },
        NSLocalizedString("retry-label"),
        [weak, guid](HXAlertView&) {
            if (auto self = weak.lock()) self->editRetriedMessage(guid, true, false);
        },
        false);
}

void HXBaseChatViewController::editRetriedMessage(const std::string& guid, bool retry, bool remove) {
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([weak, guid, retry, remove] {
        auto message = HXMessage::messageWithSourceGuid(guid);
        if (!message) return;
        message->setFailedUploadingValue(!retry);
        message->setPendingValue(retry);
        message->setUploadRetryCountValue(0);
        message->setCreatedAt(Date::distantFuture());
        std::shared_ptr<HXChat> chat;
        if (auto line = std::dynamic_pointer_cast<HXLine>(message)) {
            auto group = line->group();
            if (group) group->updateFailedFlag();
            chat = group;
        } else if (auto direct = std::dynamic_pointer_cast<HXDirectMessage>(message)) {
            chat = direct->user();
        }
        if (chat) {
            chat->setHasErrorsValue(false);
            chat->refreshLocally();
        }
        if (remove) HXDataManager::sharedInstance().managedObjectContext()->deleteObject(message);
        HXDataManager::sharedInstance().save();
        if (!retry) return;
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) UIScrollViewHXAdditions::scrollToBottomAnimated(*self->tableView(), true);
        });
        // The resend follows 0.3 s later without holding the data queue meanwhile.
        DispatchQueue::main()->async([guid] {
            performBlockAfterDelay(0.3, [guid] {
                HXBackgroundManager::sharedManager()->runBackgroundBlock([guid] {
                    if (auto again = HXMessage::messageWithSourceGuid(guid))
                        HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(again, false);
                });
            });
        });
    });
}

void HXBaseChatViewController::showRetryVideoAlertForSourceGuid(const std::string& guid) {
    if (guid.empty()) return;
    auto message = HXMessage::messageWithSourceGuid(guid);
    if (!message) return;
    HXDataManager::sharedInstance().mainContext()->deleteObject(message);
    HXDataManager::sharedInstance().save();
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("Please retry sending video."), nullptr, "", nullptr, NSLocalizedString("Okay"), nullptr, false);
}

// ---------------------------------------------------------------------------------------------
// The composer over the keyboard

void HXBaseChatViewController::updateLayoutAndAdjustInsets(bool adjustInsets) {
    auto table = tableView();
    CGRect b = view()->bounds();
    table->setFrame(b);
    double barHeight = composer_->messageBarHeight();
    double h = onlyUseMessageBarHeight ? barHeight : composer_->visibleHeight();
    double bottom = std::max(h - keyboardDragOffset, barHeight + keyboardHeight - keyboardDragOffset);
    composer_->setFrame({{0, b.origin.y + b.size.height - bottom}, {b.size.width, composer_->visibleHeight()}});
    if (adjustInsets) {
        double top = UIViewControllerHXAdditions::generalTopInset(*this);
        chatTableView_->forceContentInset({top, 0, bottom, 0});
        chatTableView_->forceScrollIndicatorInsets({top, 0, bottom, 0});
    }
    view()->bringSubviewToFront(composer_);
}

void HXBaseChatViewController::composerChangedLayout(HXMessageComposer*) {
    if (ignoreLayoutChanges) return;
    bool near = isNearBottom();
    updateLayoutAndAdjustInsets(true);
    if (!near) return;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    performBlockAfterDelay(0.1, [weak] {
        if (auto self = weak.lock()) self->scrollToBottomAnimated(true);
    });
}

void HXBaseChatViewController::composerChangedAttachmentState(HXMessageComposer*) {
    if (ignoreLayoutChanges) return;
    bool near = isNearBottom();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.3, 0, UIViewAnimationOptionAllowUserInteraction,
        [this, near] {
            updateLayoutAndAdjustInsets(true);
            if (near) scrollToBottomAnimated(false);
        },
        nullptr);
    if (composer_->attachmentViewVisible()) {
        auto chat = chatObject();
        if (auto group = std::dynamic_pointer_cast<HXGroup>(chat))
            HXTracker::logEventWithGroupAndParameters("Tap_Share_Item", group, std::nullopt);
        else if (auto user = std::dynamic_pointer_cast<HXUser>(chat))
            HXTracker::logEventWithUserAndParameters("Tap_Share_Item", user, std::nullopt);
    }
}

void HXBaseChatViewController::beginIgnoringTouches() {
    if (ignoringTouches_) return;
    ignoringTouches_ = true;
    UIApplication::sharedApplication()->beginIgnoringInteractionEvents();
    // Never left ignoring when the keyboard's closing notification does not come.
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    ignoreTimeout_ = performBlockAfterDelay(kIgnoreTouchesTimeout, [weak] {
        if (auto self = weak.lock()) self->endIgnoringTouches();
    });
}

void HXBaseChatViewController::endIgnoringTouches() {
    if (ignoreTimeout_) ignoreTimeout_->invalidate();
    ignoreTimeout_.reset();
    if (!ignoringTouches_) return;
    ignoringTouches_ = false;
    UIApplication::sharedApplication()->endIgnoringInteractionEvents();
}

void HXBaseChatViewController::composerWillBeginEditing(HXMessageComposer*) {
    beginIgnoringTouches();
    _wasNearBottomBeforeResponderChange = isNearBottom();
}

void HXBaseChatViewController::composerDidBeginEditing(HXMessageComposer*) {
    endIgnoringTouches();
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    performBlockAfterDelay(0.2, [weak] {
        if (auto self = weak.lock(); self && self->_wasNearBottomBeforeResponderChange) self->scrollToBottomAnimated(true);
    });
}

void HXBaseChatViewController::composerWillEndEditing(HXMessageComposer*) {
    _wasNearBottomBeforeResponderChange = isNearBottom();
    if (isPad()) {
        keyboardDragOffset = 0;
        keyboardHeight = 0;
        UIView::animateWithDurationAnimations(0.3, [this] { updateLayoutAndAdjustInsets(true); });
    }
}

void HXBaseChatViewController::composerDidEndEditing(HXMessageComposer*) {
    if (isPad()) {
        keyboardDragOffset = 0;
        keyboardHeight = 0;
        UIView::animateWithDurationAnimations(0.3, [this] { updateLayoutAndAdjustInsets(true); });
    }
    if (_wasNearBottomBeforeResponderChange) scrollToBottomAnimated(true);
    setIsScrolling(false);
}

void HXBaseChatViewController::composerDidPickMediaSearchAttachment(HXMessageComposer*) {
    // On the pad a screen presented over another loses its typing to the search: it comes back.
    if (isPad() && presentingViewController()) composer_->textView()->becomeFirstResponder();
}

void HXBaseChatViewController::startObservingNotifications() {
    if (observingNotifications) return;
    observingNotifications = true;
    auto& center = NSNotificationCenter::defaultCenter();
    const void* owner = &visibleObservers_;
    center.addObserver(owner, UIKeyboardDidChangeFrameNotification, nullptr,
                       [this](const NSNotification& n) { keyboardWillChangeFrame(n); });
    center.addObserver(owner, UIKeyboardWillShowNotification, nullptr, [this](const NSNotification& n) { keyboardWillShow(n); });
    center.addObserver(owner, UIKeyboardWillHideNotification, nullptr, [this](const NSNotification& n) { keyboardWillHide(n); });
    center.addObserver(owner, UIKeyboardDidShowNotification, nullptr, [this](const NSNotification& n) { keyboardDidShow(n); });
    center.addObserver(owner, UIKeyboardDidHideNotification, nullptr, [this](const NSNotification& n) { keyboardDidHide(n); });
    center.addObserver(owner, kHXTextViewDidChangeNotification, nullptr, [this](const NSNotification& n) { textChanged(n); });
    if (!isPad())
        center.addObserver(owner, kHXiPhoneAnimatedToCenter, nullptr, [this](const NSNotification&) { animatedToCenter(); });
}

void HXBaseChatViewController::stopObservingNotifications() {
    endIgnoringTouches();
    if (!observingNotifications) return;
    observingNotifications = false;
    NSNotificationCenter::defaultCenter().removeObserver(&visibleObservers_);
}

void HXBaseChatViewController::showCapturedKeyboard() {
    if (auto k = keyboard.lock()) k->setHidden(false);
}

void HXBaseChatViewController::keyboardWillShow(const NSNotification& notification) {
    beginIgnoringTouches();
    if (ignoreLayoutChanges || isPad()) return;
    animateLayoutUpdateWithKeyboardNotification(notification);
    showCapturedKeyboard();
}

void HXBaseChatViewController::keyboardDidShow(const NSNotification&) {
    endIgnoringTouches();
    if (ignoreLayoutChanges) return;
    updateLayoutAndAdjustInsets(true);
    if (auto host = UIKeyboard::shared().hostView()) keyboard = host;
    else showCapturedKeyboard();
}

void HXBaseChatViewController::keyboardWillChangeFrame(const NSNotification& notification) {
    if (composer_->isFirstResponder()) animateLayoutUpdateWithKeyboardNotification(notification);
    showCapturedKeyboard();
}

void HXBaseChatViewController::animateLayoutUpdateWithKeyboardNotification(const NSNotification& notification) {
    if (ignoreLayoutChanges) return;
    CGRect end = UIKeyboard::frameFromUserInfo(notification.userInfo, UIKeyboardFrameEndUserInfoKey);
    double duration = notification.userInfo.is_object()
                          ? notification.userInfo.value(UIKeyboardAnimationDurationUserInfoKey, 0.25)
                          : 0.25;
    bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    // A keyboard that ends below the screen covers nothing.
    CGRect screen = UIScreen::mainScreen()->bounds();
    double screenHeight = landscape ? std::min(screen.size.width, screen.size.height) : screen.size.height;
    keyboardHeight = end.origin.y >= screenHeight ? 0 : (landscape ? end.size.width : end.size.height);
    if (landscape && end.size.height < end.size.width) keyboardHeight = end.origin.y >= screenHeight ? 0 : end.size.height;
    bool near = isNearBottom();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        duration, 0, UIViewAnimationOptionAllowUserInteraction,
        [this, near] {
            updateLayoutAndAdjustInsets(true);
            if (near) scrollToBottomAnimated(false);
        },
        nullptr);
}

void HXBaseChatViewController::keyboardWillHide(const NSNotification& notification) {
    if (isPad() || ignoreLayoutChanges) return;
    keyboardDragOffset = 0;
    keyboardHeight = 0;
    double duration = notification.userInfo.is_object()
                          ? notification.userInfo.value(UIKeyboardAnimationDurationUserInfoKey, 0.25)
                          : 0.25;
    UIView::animateWithDurationAnimations(duration, [this] { updateLayoutAndAdjustInsets(true); });
}

void HXBaseChatViewController::keyboardDidHide(const NSNotification&) {
    if (isPad() || ignoreLayoutChanges) return;
    UIView::animateWithDurationAnimations(0.3, [this] { updateLayoutAndAdjustInsets(true); });
    keyboardHeight = 0;
    showCapturedKeyboard();
}

void HXBaseChatViewController::hideKeyboard() {
    showCapturedKeyboard();
    if (composer_->isFirstResponder()) composer_->resignFirstResponder();
    else animateKeyboardOffscreen();
    composer_->clearAttachmentViewVisibleFlag();
}

void HXBaseChatViewController::animateKeyboardOffscreen() {
    composer_->clearAttachmentViewVisibleFlag();
    auto host = keyboard.lock();
    bool near = isNearBottom();
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.3, 0, UIViewAnimationOptionCurveLinear,
        [this, host, near] {
            if (host) {
                CGRect f = host->frame();
                double windowHeight = UIScreen::mainScreen()->bounds().size.height;
                if (auto w = host->window(); w && w.get() != host.get()) windowHeight = w->bounds().size.height;
                host->setFrame({{f.origin.x, windowHeight}, f.size});
            }
            keyboardHeight = 0;
            keyboardDragOffset = 0;
            onlyUseMessageBarHeight = true;
            updateLayoutAndAdjustInsets(true);
            if (near) scrollToBottomAnimated(false);
        },
        [weak, host](bool) {
            auto self = weak.lock();
            if (host) host->setHidden(true);
            if (!self) return;
            self->composer_->resignFirstResponder();
            self->onlyUseMessageBarHeight = false;
        });
}

void HXBaseChatViewController::animateKeyboardReturnToOriginalPosition() {
    auto host = keyboard.lock();
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.3, 0, UIViewAnimationOptionCurveEaseOut,
        [this, host] {
            keyboardDragOffset = 0;
            if (host) {
                CGRect f = host->frame();
                host->setFrame({{f.origin.x, static_cast<double>(originalKeyboardY)}, f.size});
            }
            updateLayoutAndAdjustInsets(true);
            if (isNearBottom() && !tableIsMoving()) scrollToBottomAnimated(false);
        },
        nullptr);
}

void HXBaseChatViewController::panGesture(UIPanGestureRecognizer& pan) {
    if (isPad()) return;
    if (keyboardHeight == 0 && composer_->visibleHeight() == composer_->messageBarHeight()) return;
    if (!composer_->isFirstResponder() && !composer_->attachmentButtonActive()) return;
    CGPoint location = pan.locationInView(view().get());
    CGPoint velocity = pan.velocityInView(view().get());
    double barTop = tableView()->bounds().size.height - composer_->visibleHeight();
    keyboardDragOffset = location.y - barTop;
    auto host = keyboard.lock();
    auto state = pan.state();
    if (state == UIGestureRecognizerStateBegan) originalKeyboardY = host ? static_cast<int>(host->frame().origin.y) : 0;
    if (state == UIGestureRecognizerStateEnded) {
        switch (dragReleaseAction(velocity.y, keyboardDragOffset, keyboardHeight, host ? host->frame().origin.y : 0,
                                  host ? originalKeyboardY : 0)) {
            case DragRelease::SendAway: animateKeyboardOffscreen(); break;
            case DragRelease::SpringBack: animateKeyboardReturnToOriginalPosition(); break;
            case DragRelease::None: break;
        }
        keyboardDragOffset = 0;
        return;
    }
    if (location.y < barTop) {
        // Above the bar the finger only scrolls.
        keyboardDragOffset = 0;
        return;
    }
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        0.05, 0, UIViewAnimationOptionCurveEaseOut,
        [this, host] {
            if (host) {
                CGRect f = host->frame();
                double y = std::max<double>(originalKeyboardY, originalKeyboardY + keyboardDragOffset);
                host->setFrame({{f.origin.x, y}, f.size});
            }
            updateLayoutAndAdjustInsets(true);
            if (isReallyNearBottom()) scrollToBottomAnimated(false);
        },
        nullptr);
}

HXBaseChatViewController::DragRelease HXBaseChatViewController::dragReleaseAction(double velocityY, double dragOffset,
                                                                                  double keyboardHeight,
                                                                                  double keyboardTop,
                                                                                  int originalKeyboardTop) {
    if (velocityY > 0 && dragOffset > 0.5 * keyboardHeight) return DragRelease::SendAway;
    if (keyboardTop > originalKeyboardTop) return DragRelease::SpringBack;
    return DragRelease::None;
}

void HXBaseChatViewController::setIsScrolling(bool scrolling) {
    _isScrolling = scrolling;
    bool allow = !tableView()->isTracking() || !scrolling;
    composer_->setShouldAllowFocus(allow);
}

void HXBaseChatViewController::buildFetchController(const std::string& entity, const std::string& ownerKey,
                                                    const std::shared_ptr<HXChat>& owner) {
    if (frc || !owner) return;
    auto request = NSFetchRequest::fetchRequestWithEntityName(entity);
    request->setPredicate(NSPredicate::predicateWithFormat("loadedAsFavorite == NO AND " + ownerKey + " == %@ AND hidden == NO",
                                                           {CDValue(std::static_pointer_cast<NSManagedObject>(owner))}));
    request->setSortDescriptors({NSSortDescriptor("createdAt", true), NSSortDescriptor("sourceGuid", true)});
    request->setRelationshipKeyPathsForPrefetching({"emoji", "attachments"});
    request->setReturnsObjectsAsFaults(false);
    request->setFetchBatchSize(30);
    frc = NSFetchedResultsController::create(request, HXDataManager::sharedInstance().mainContext());
    attachFetchDelegate();
    frc->performFetch();
    tableView()->reloadData();
    updateHeader();
}
