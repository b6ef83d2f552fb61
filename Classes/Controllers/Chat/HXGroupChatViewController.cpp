/*
 * Runs the conversation screen of one group on top of the base chat screen. setGroup keeps the
 * group and a copy of its id; background blocks carry that id rather than the group, and with an
 * empty id the paging, typing and read methods return at once. Stored lines reach the table
 * through the fetch controller, and dataForTableAtIndexPath attaches the removed member to
 * autokick notices on the way. A save of the stored data refreshes the title and, while the screen
 * is in a window, decides again whether the add-members popover is up, which a set
 * addMembersPopover_ records.
 */
#include "Classes/Controllers/Chat/HXGroupChatViewController.h"

#include "Classes/Controllers/Groups/HXAddMembersPopoverView.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/URLEncoding.h"

HXGroupChatViewController::~HXGroupChatViewController() {
    // The notification centre outlives this controller, so the save observer has to be taken out
    // with the key it was added under, the address of saveObserver_. The table drops its delegate
    // here because something else may still hold the table.
    if (auto table = tableView()) table->setTableDelegate({});
    NSNotificationCenter::defaultCenter().removeObserver(&saveObserver_);
}

// A null group and a group without an id both come out as an empty _groupId. Before the view is
// loaded the title is left to viewDidLoad, which also hands the id to the composer; the group
// therefore belongs in place before the view loads.
void HXGroupChatViewController::setGroup(std::shared_ptr<HXGroup> group) {
    group_ = std::move(group);
    _groupId = group_ ? group_->groupId().value_or("") : "";
    if (isViewLoaded()) updateTitle();
}

// Called after saves, appearances and content changes alike, so the name is compared first and an
// unchanged one sets nothing. A group without a name gives an empty title.
void HXGroupChatViewController::updateTitle() {
    if (!group_) return;
    auto name = group_->name().value_or("");
    if (name != title()) setTitle(name);
}

void HXGroupChatViewController::viewDidLoad() {
    HXBaseChatViewController::viewDidLoad();
    updateTitle();
    messageComposer()->setGroupId(_groupId);
    // The title follows the group's name: a save anywhere may have renamed it. The second turn of
    // the main queue comes after the save's merge into the main context.
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    // The null object means saves of any context are heard, not just the main one. The block holds
    // the controller weakly, since the notification centre would otherwise keep it alive and the
    // destructor that removes the observer would never run.
    NSNotificationCenter::defaultCenter().addObserver(&saveObserver_, NSManagedObjectContextDidSaveNotification, nullptr,
                                                      [weak](const NSNotification&) {
                                                          DispatchQueue::main()->async([weak] {
                                                              DispatchQueue::main()->async([weak] {
                                                                  if (auto self = std::dynamic_pointer_cast<HXGroupChatViewController>(weak.lock())) {
                                                                      self->updateTitle();
                                                                      // The members may have changed.
                                                                      if (self->view()->window()) self->maybeShowAddMembersViews();
                                                                  }
                                                              });
                                                          });
                                                      });
}

void HXGroupChatViewController::viewWillAppear(bool animated) {
    HXBaseChatViewController::viewWillAppear(animated);
    updateTitle();
}

void HXGroupChatViewController::viewDidAppear(bool animated) {
    HXBaseChatViewController::viewDidAppear(animated);
    maybeShowAddMembersViews();
}

// Brings the popover in line with the group's members and may be called any number of times: an
// existing popover is neither built twice nor hidden twice. A missing group counts like one with
// members, so it takes the popover down.
void HXGroupChatViewController::maybeShowAddMembersViews() {
    if (group_ && group_->hasNoMembers()) {
        if (addMembersPopover_) return;
        addMembersPopover_ = HXAddMembersPopoverView::showInViewWithTopInsetForGroupWithGroupNamePlaceHolderAnimated(
            view(), UIViewControllerHXAdditions::generalTopInset(*this), group_, std::nullopt, false);
        // The controller owns the popover and the popover owns these handlers; a strong pointer in
        // them would close a cycle and neither would ever be freed.
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        addMembersPopover_->shareButton()->addTargetActionForControlEvents(
            this, [weak](UIControl&, UIEvent*) {
                if (auto self = std::dynamic_pointer_cast<HXGroupChatViewController>(weak.lock())) self->share();
            },
            UIControlEventTouchUpInside);
        auto tap = UITapGestureRecognizer::create([weak](UIGestureRecognizer&) {
            if (auto self = weak.lock()) self->hideKeyboard();
        });
        // The tap only puts the keyboard away. Without this setting, recognizing it would cancel
        // the touch in the popover's own controls.
        tap->setCancelsTouchesInView(false);
        addMembersPopover_->addGestureRecognizer(tap);
        return;
    }
    // Someone has joined, so the popover goes. Clearing the pointer at once, without waiting for
    // the animation, lets a later call build a new one.
    if (addMembersPopover_) {
        addMembersPopover_->hideAnimated(true);
        addMembersPopover_.reset();
    }
}

// The popover's button is the anchor for the share interface, so there is nothing to share from
// once the popover is gone.
void HXGroupChatViewController::share() {
    if (group_ && addMembersPopover_) HXViewManager::sharedManager().shareGroupFromView(group_, addMembersPopover_->shareButton());
}

void HXGroupChatViewController::setupFetchController() {
    // One fetch controller serves the screen for its lifetime; a second call keeps the rows
    // already fetched.
    if (frc) return;
    buildFetchController("HXLine", "group", group_);
}

// Returns the base's object unchanged unless it is an autokick notice that has no relationship
// yet. Once one is attached, later calls for the row stop at this check and skip the lookup.
NSManagedObjectPtr HXGroupChatViewController::dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    auto object = HXBaseChatViewController::dataForTableAtIndexPath(table, indexPath);
    auto line = std::dynamic_pointer_cast<HXLine>(object);
    if (!line || !line->systemValue() || !line->isAutokickSystemMessage() || line->relationship()) return object;
    // The removed member of an autokick notice, for the row's invitation; without the member's id
    // or a stored relationship the row offers none.
    for (const auto& attachment : line->attachments()) {
        // Only the first attachment of this type counts: whatever its data holds, the loop ends
        // with it. An attachment without a type never matches.
        if (!attachment || attachment->type() != std::optional<std::string>("autokicked_member")) continue;
        auto data = attachment->transformableData().jsonValue();
        if (!data.is_object() || !data.contains("user_id")) break;
        auto userId = data["user_id"];
        // The id may arrive as text or as a whole number, so 42 and "42" both become "42". Any
        // other kind, null included, becomes empty and ends the search.
        std::string id = userId.is_string() ? userId.get<std::string>()
                         : userId.is_number_integer() ? std::to_string(userId.get<long long>())
                                                      : std::string();
        if (id.empty()) break;
        auto relationship = std::dynamic_pointer_cast<HXRelationship>(
            HXDataManager::sharedInstance().entityPredicateKeyFieldValue("HXRelationship", "userId == $VALUETOKEN", CDValue(id)));
        if (relationship) line->setRelationship(relationship);
        break;
    }
    return object;
}

void HXGroupChatViewController::tableViewWillDisplayCellForRowAtIndexPath(UITableView* table,
                                                                          const std::shared_ptr<UITableViewCell>& cell,
                                                                          const NSIndexPath& indexPath) {
    HXBaseChatViewController::tableViewWillDisplayCellForRowAtIndexPath(table, cell, indexPath);
    // Reads the row through the base class, which leaves out the lookup above. A relationship is
    // therefore seen here only if it was stored or attached before the cell came up.
    auto message = std::dynamic_pointer_cast<HXMessage>(HXBaseChatViewController::dataForTableAtIndexPath(table, indexPath));
    if (message && message->relationship()) HXTracker::logEvent("Show_Inline_Automuted_CTA");
}

// Asks for the page before the first row of the table. With no rows, or a first row that isn't a
// line, before_id is left out of the request.
void HXGroupChatViewController::getOlderMessages() {
    if (!group_ || _groupId.empty()) return;
    std::optional<std::string> before;
    if (frc && tableViewNumberOfRowsInSection(tableView().get(), 0) > 0) {
        if (auto line = std::dynamic_pointer_cast<HXLine>(frc->objectAtIndexPath({0, 0}))) before = line->lineId();
    }
    std::weak_ptr<HXBaseOperationDelegate> delegate = std::static_pointer_cast<HXBaseOperationDelegate>(weakSelf().lock());
    std::string groupId = _groupId;
    // The table and the fetched row were read before this point, on the calling thread. The block
    // carries only plain copies and a weak delegate, so it neither touches the screen nor keeps it
    // alive.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([groupId, before, delegate] {
        auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
        operation->setUpdateMode(0);
        operation->triggeredByPullToRefresh = true;
        operation->setGroupId(groupId);
        operation->setDelegate(delegate);
        nlohmann::json parameters = nlohmann::json::object();
        if (before) parameters["before_id"] = *before;
        HXAPIClient::sharedV3Client().getPathParametersAndOperation(
            "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/messages", parameters, operation);
    });
}

// Sends its request from the calling thread and with no parameters, unlike getOlderMessages, which
// names the line to start from.
void HXGroupChatViewController::getNewerMessagesBackground() {
    if (_groupId.empty()) return;
    auto operation = std::make_shared<HXUpdateVidavAvssagesOperation>();
    operation->setUpdateMode(1);
    operation->setGroupId(_groupId);
    operation->setDelegate(std::static_pointer_cast<HXBaseOperationDelegate>(weakSelf().lock()));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment(_groupId) + "/messages",
                                                                nlohmann::json::object(), operation);
}

void HXGroupChatViewController::handleTypingEvent(const std::string& text) {
    if (_groupId.empty()) return;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    std::string groupId = _groupId;
    // The time of the last typing event belongs to the chat queue, so both the check and the send
    // happen there. The controller is locked inside the block, and one that has gone by then sends
    // nothing.
    HXBackgroundManager::sharedManager()->runBackgroundBlockInChatQueue([weak, groupId, text] {
        auto self = std::dynamic_pointer_cast<HXGroupChatViewController>(weak.lock());
        if (!self) return;
        if (typingEventDue(self->lastTypingNotificationSent, text, Date::now().timeIntervalSinceReferenceDate()))
            HXChatClient::sharedClient()->sendTypeEventForGroupId(groupId);
        // This may be the last strong reference. Releasing it on the main queue makes sure the
        // controller and its views are not destroyed on the chat queue.
        DispatchQueue::main()->async([self = std::move(self)]() mutable { self.reset(); });
    });
}

void HXGroupChatViewController::animatedToCenter() {
    HXBaseChatViewController::animatedToCenter();
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    performBlockAfterDelay(1.0, [weak] {
        if (auto self = std::dynamic_pointer_cast<HXGroupChatViewController>(weak.lock())) self->maybeBounceRightTray();
    });
}

void HXGroupChatViewController::maybeBounceRightTray() {
    if (isPad()) return;
    auto& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey("HXHasBouncedRightTray")) return;
    // The flag is stored before the peek, so another call finds it set and returns. An iPad leaves
    // before reaching it and never uses up the one peek.
    defaults.setBoolForKey(true, "HXHasBouncedRightTray");
    defaults.synchronize();
    HXViewManager::sharedManager().peekAtRightTray();
}

void HXGroupChatViewController::markRead() {
    if (_groupId.empty()) return;
    std::string groupId = _groupId;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([groupId] {
        // The group is fetched anew by id because a managed object must not be used outside its
        // own context's queue. A group no longer stored, or one with nothing unread, is left
        // alone.
        auto group = HXGroup::groupWithId(groupId);
        if (group && group->unreadCountValue() > 0) group->markAllLinesRead();
    });
}

// Opens the real-time channel; leaveConversationChannel is its counterpart, and the two app-state
// methods below repeat the pair around time spent in the background.
void HXGroupChatViewController::doOneTimeStartup() {
    if (group_) HXChatClient::sharedClient()->subscribeToGroup(group_);
}

void HXGroupChatViewController::leaveConversationChannel() {
    if (group_) HXChatClient::sharedClient()->unsubscribeFromGroup(group_);
}

void HXGroupChatViewController::appBecameActive() {
    HXBaseChatViewController::appBecameActive();
    // Only the screen in view subscribes again. Going inactive makes no such distinction and
    // unsubscribes whenever there is a group.
    if (group_ && visible) HXChatClient::sharedClient()->subscribeToGroup(group_);
}

void HXGroupChatViewController::appBecameInactive() {
    HXBaseChatViewController::appBecameInactive();
    if (group_) HXChatClient::sharedClient()->unsubscribeFromGroup(group_);
}

void HXGroupChatViewController::controllerDidChangeContent(NSFetchedResultsController* controller) {
    HXBaseChatViewController::controllerDidChangeContent(controller);
    updateTitle();
}
