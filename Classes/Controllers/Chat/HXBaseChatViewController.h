#pragma once
// The common base of the two conversation screens: one conversation as a table of stored messages
// (newest at the bottom), the composer bar over the table's bottom edge and glued to the keyboard,
// the banner at the top that tells what paging back does. It keeps the reader's place through
// store changes, pages back from the top, asks for the newest page every 60 s (at most every
// 30 s), turns typing into typing events, sends what the composer holds and offers retry for a
// failed send. The subclasses fill the hooks for a group or a direct conversation. Never shown by
// itself.

#include "Classes/Controllers/Chat/HXChatHeaderView.h"
#include "Classes/Controllers/Chat/HXMessageCell.h"
#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Classes/Controllers/Shell/HXiPhoneRootViewController.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Views/HXBaseTableViewController.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class NSTimer;
class UIPanGestureRecognizer;
struct NSNotification;

class HXCopyTable;
class SA_ActionSheet;
class MFMessageComposeViewControllerDelegate;
class HXBaseChatViewController : public HXBaseTableViewController,
                                 public HXMessageComposerDelegate,
                                 public HXMessageCellDelegate,
                                 public HXChatHeaderViewDelegate {
public:
    HXBaseChatViewController();
    ~HXBaseChatViewController() override;

    // What the user is composing here; other screens hand it an initial picture.
    const std::shared_ptr<HXComposedMessage>& composedMessage() const { return composedMessage_; }
    // The bar the user types into.
    const std::shared_ptr<HXMessageComposer>& messageComposer() const { return composer_; }
    const std::shared_ptr<HXChatHeaderView>& chatHeader() const { return header_; }
    // The message table (the screen's tableView): a held row opens its menu, and its insets change
    // only through the screen's own forcing setters.
    const std::shared_ptr<HXCopyTable>& chatTableView() const { return chatTableView_; }

    // ---- hooks of the two conversation kinds ----
    virtual std::shared_ptr<HXChat> chatObject() { return nullptr; }
    virtual void getOlderMessages();
    // On the data queue.
    virtual void getNewerMessagesBackground();
    virtual void handleTypingEvent(const std::string& text) {}
    virtual void markRead() {}
    virtual void doOneTimeStartup() {}
    // Leaving the conversation: the real-time channel goes (the subclasses unsubscribe).
    virtual void leaveConversationChannel() {}
    void appBecameActive() override;
    void appBecameInactive() override;
    virtual void animatedToCenter();

    // ---- view life cycle ----
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation to, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    // ---- rows ----
    bool showTimestampForLineAtIndexPath(const NSIndexPath& indexPath);
    // A message's place in time: its attempt while pending or failed, else its creation.
    static std::optional<Date> rowDate(HXMessage& message);
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // Rows not shown yet take an estimate (the height measured before, else a guess without text
    // layout), so a long conversation opens without measuring every row.
    double tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    bool tableViewShouldShowMenuForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    bool tableViewCanPerformActionForRowAtIndexPathWithSender(UITableView* tableView, const std::string& action,
                                                             const NSIndexPath& indexPath, const void* sender) override;
    void tableViewPerformActionForRowAtIndexPathWithSender(UITableView* tableView, const std::string& action,
                                                          const NSIndexPath& indexPath, const void* sender) override;
    // Rebuilds the root screens, on the next turn of the run loop (never inside a table callback).
    void resetEverything();

    // ---- store batches ----
    void controllerWillChangeContent(NSFetchedResultsController* controller) override;
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(NSFetchedResultsController* controller,
                                                                       const NSManagedObjectPtr& object,
                                                                       std::optional<NSIndexPath> indexPath,
                                                                       NSFetchedResultsChangeType type,
                                                                       std::optional<NSIndexPath> newIndexPath) override;
    void controllerDidChangeContent(NSFetchedResultsController* controller) override;
    void scrollToTheBottomDelayed(double contentHeight);
    void updateHeader();
    void startGIFAnimation();
    void stopGIFAnimation();

    // ---- scrolling and paging ----
    void scrollViewWillBeginDragging(UIScrollView* scrollView) override;
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) override;
    void scrollViewDidScroll(UIScrollView* scrollView) override;
    void finishedOperation(HXBaseOperation& operation) override;
    void handleEndOfOperationWithItemsAddedPullOperationOperationFailed(int itemsAdded, bool pull, bool failed);
    void refreshTableFromPull();
    void startTimer();
    void stopTimer();
    bool hasRefreshTimer() const { return newMessagesTimer_ != nullptr; }
    // Any thread: asks for the newest page when more than 30 s passed since the last ask.
    void maybeGetNewerMessagesBackground();
    void tappedHeader(HXChatHeaderView* header) override;
    // The banner's mode; the copy is what other threads read.
    void setHeaderMode(int mode);
    int headerMode() const { return headerMode_.load(); }
    double lastRefresh();
    void setLastRefresh(double seconds);
    void textChanged(const NSNotification& notification);
    // The typing rule: whether a typing event goes out now for the text; `lastSent` is when the
    // last one went (0 after the text was emptied, so that the next keystroke sends at once).
    static bool typingEventDue(double& lastSent, const std::string& text, double now);

    // ---- sending and retry ----
    void composerTappedSendButton(HXMessageComposer* composer) override;
    void handleFailedMessageSendNotification(const NSNotification& notification);
    void messageCellTappedRetrySending(HXMessageCell* cell) override;

    // ---- actions on a message ----
    void messageCellTappedAvatar(HXMessageCell* cell) override;
    void messageCellTappedLink(HXMessageCell* cell, const NSTextCheckingResult& link) override;
    void messageCellLongPressedLink(HXMessageCell* cell, const NSTextCheckingResult& link) override;
    void messageCellChangedLikeStatus(HXMessageCell* cell, bool liked) override;
    void messageCellTappedActionButton(HXMessageCell* cell) override;
    void messageCellDidLongPressVideoButton(HXMessageCell* cell) override;
    // What "Copy" of a held link puts on the pasteboard: a link's address, a phone number, or the
    // text the result covers (none when its range is not within the text).
    static std::optional<std::string> copyTextForDetectorTypeFromMessage(const NSTextCheckingResult& result,
                                                                        const std::string& text);
    // The sheet of the last held link or video (tests).
    std::shared_ptr<SA_ActionSheet> lastActionSheet() const { return lastActionSheet_; }
    void showRetryAlertForMessageSourceGuidWithRemoveButton(const std::string& guid, bool withRemoveButton);
    void showRetryVideoAlertForSourceGuid(const std::string& guid);
    void throttledScroll();
    // The choice of the retry box, on the data queue: retry (pending again and resent), or keep
    // it failed, and with `remove` delete it.
    void editRetriedMessage(const std::string& guid, bool retry, bool remove);

    // ---- the composer over the keyboard ----
    void updateLayoutAndAdjustInsets(bool adjustInsets);
    void composerChangedLayout(HXMessageComposer* composer) override;
    void composerChangedAttachmentState(HXMessageComposer* composer) override;
    void composerWillBeginEditing(HXMessageComposer* composer) override;
    void composerDidBeginEditing(HXMessageComposer* composer) override;
    void composerWillEndEditing(HXMessageComposer* composer) override;
    void composerDidEndEditing(HXMessageComposer* composer) override;
    void composerDidPickMediaSearchAttachment(HXMessageComposer* composer) override;
    void startObservingNotifications();
    void stopObservingNotifications();
    void keyboardWillShow(const NSNotification& notification);
    void keyboardDidShow(const NSNotification& notification);
    void keyboardWillChangeFrame(const NSNotification& notification);
    void keyboardWillHide(const NSNotification& notification);
    void keyboardDidHide(const NSNotification& notification);
    void animateLayoutUpdateWithKeyboardNotification(const NSNotification& notification);
    virtual void hideKeyboard();
    void animateKeyboardOffscreen();
    void animateKeyboardReturnToOriginalPosition();
    void panGesture(UIPanGestureRecognizer& pan);
    // What releasing a drag does to the keyboard: a finger moving down past half the keyboard's
    // height sends it away; otherwise a keyboard dragged below its place springs back.
    enum class DragRelease { None, SendAway, SpringBack };
    static DragRelease dragReleaseAction(double velocityY, double dragOffset, double keyboardHeight, double keyboardTop,
                                         int originalKeyboardTop);
    bool isScrolling() const { return _isScrolling; }
    void setIsScrolling(bool scrolling);
    // Touches are ignored application-wide from the keyboard's will-show to its did-show; never
    // longer than this when the second notification does not come.
    static constexpr double kIgnoreTouchesTimeout = 1.0;
    bool isIgnoringTouches() const { return ignoringTouches_; }

    // ---- fields ----
    bool hasDoneFirstTimeStartup = false;
    bool _scrolledToTheBottomAlreadyOnAppear = false;
    std::atomic<bool> _hasFinishedAnAttemptedLoadOnce{false};
    bool _isUpdatingRow = false;
    std::optional<NSIndexPath> _lastMiddleIndexPath;
    double _preScrollContentHeight = 0;
    bool observingNotifications = false;
    double lastAutoscrollTime = 0;
    std::weak_ptr<UIView> keyboard;
    double keyboardHeight = 0;
    double keyboardDragOffset = 0;
    int originalKeyboardY = 0;
    bool onlyUseMessageBarHeight = false;
    bool ignoreLayoutChanges = false;
    bool _wasNearBottomBeforeResponderChange = false;
    bool _isScrolling = false;
    int _emojiPageBeforeRotate = 0;

    static constexpr double kRefreshInterval = 60.0;
    static constexpr double kMinimumRefreshSpacing = 30.0;
    static constexpr double kPagingTriggerOffset = 60.0;
    static constexpr int kLastPageSize = 15;

protected:
    // Work handed to another queue holds the screen only weakly.
    std::weak_ptr<HXBaseChatViewController> weakSelf() {
        return std::dynamic_pointer_cast<HXBaseChatViewController>(weak_from_this().lock());
    }
    // The fetch both kinds share: the conversation's visible messages, oldest first.
    void buildFetchController(const std::string& entity, const std::string& ownerKey, const std::shared_ptr<HXChat>& owner);
    void attachFetchDelegate();
    // The keyboard's host view back on screen.
    void showCapturedKeyboard();
    bool isPad() const;

private:
    void doBaseOneTimeStartup();
    void doBaseOneTimeStartupDelayed();
    void beginIgnoringTouches();
    void endIgnoringTouches();
    void cancelBottomScrolls();
    void cancelThrottledScroll();
    bool tableIsMoving();

    std::shared_ptr<HXComposedMessage> composedMessage_;
    std::shared_ptr<HXMessageComposer> composer_;
    std::shared_ptr<HXCopyTable> chatTableView_;
    std::shared_ptr<HXChatHeaderView> header_;
    std::atomic<int> headerMode_{HXChatHeaderView::kIdle};
    std::shared_ptr<NSTimer> newMessagesTimer_;
    std::mutex refreshMutex_;
    double lastRefresh_ = 0;
    bool startupWaitingForReturn_ = false;
    bool ignoringTouches_ = false;
    std::shared_ptr<NSTimer> ignoreTimeout_;
    std::vector<std::shared_ptr<NSTimer>> bottomScrolls_;
    std::shared_ptr<NSTimer> throttledScrollTimer_;
    // Owners of the observer registrations: from construction, and while visible.
    char constructionObservers_ = 0;
    char visibleObservers_ = 0;
    std::shared_ptr<SA_ActionSheet> lastActionSheet_;
    // The height each message last measured at (without its time stamp): what the table keeps
    // as the estimate of a row it has shown, so a reload places the rows read already exactly.
    struct MeasuredHeight {
        std::weak_ptr<HXMessage> message;
        double height = 0;
    };
    std::unordered_map<const HXMessage*, MeasuredHeight> measuredHeights_;
    // Hears how the text composers the rows' action buttons open ended.
    class InlineInviteDelegate;
    std::shared_ptr<InlineInviteDelegate> inlineInviteDelegate_;
    std::shared_ptr<MFMessageComposeViewControllerDelegate> inlineInviteDelegate();
    // Texts the members the service could not reach, their numbers found by the guids the message holds.
    void textUndeliverableMembersOfMessage(const std::shared_ptr<HXMessage>& message);
};
