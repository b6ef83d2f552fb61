/*
 * Runs a one-to-one chat on top of the base chat screen. setUser supplies the partner and a copy
 * of the partner's id, and the appearance methods then build the title, action button, table
 * header and composer state from them. Background work carries the id string and looks the user up
 * again on its own queue, while delayed and asynchronous blocks hold the screen weakly and return
 * to the main queue for interface changes. New content leads to a read receipt, and the real-time
 * channel is opened and closed with startup, leaving and the application's active state.
 */
#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"

#include "Classes/Controllers/Media/HXPhotoViewerViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Foundation/UIDevice+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXChatClient.h"
#include "Classes/Network/HXUpdateUserDirectMessagesOperation.h"
#include "Classes/Network/HXUpdateUserOperation.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXNavTitle.h"
#include "Classes/Views/HXUserChatHeader.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"

#include <cmath>

namespace {
// Fills in the first "%@" only, on its own copy of the format: "Text %@ now" with "Ann" gives
// "Text Ann now". The 2 is the placeholder's length, and a translation without a placeholder comes
// back unchanged.
std::string withName(std::string format, const std::string& name) {
    auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, name);
    return format;
}
}  // namespace

// The id is kept as a plain string beside the object, so that background blocks can capture it
// without touching user_. A null user or one without an id leaves it empty, which the request
// methods test before they do anything. The parameter has been moved from after the first line, so
// the id has to be read from user_.
void HXDirectMessageChatViewController::setUser(std::shared_ptr<HXUser> user) {
    user_ = std::move(user);
    _userId = user_ ? user_->userId().value_or("") : "";
    messageComposer()->setDmId(_userId);
}

// Runs at each appearance, so the title view, the button and the table header are built anew from
// the partner's current data.
void HXDirectMessageChatViewController::viewWillAppear(bool animated) {
    HXBaseChatViewController::viewWillAppear(animated);
    if (chatHeader()) chatHeader()->setIsDirectMessageChat(true);
    if (user_) setTitle(user_->name().value_or(""));
    // The partner's name, scrolling when it is long, beside the partner's photo.
    auto title = HXNavTitle::initWithFrame(CGRectMake(0, 0, std::floor(view()->bounds().size.width * 0.5), 44));
    title->titleLabel()->setText(user_ ? user_->name().value_or("") : std::string());
    // Both an absent and an empty address leave the title without a photo and without a tap
    // action, matching the test in showUserPhoto.
    if (user_ && user_->avatarUrl() && !user_->avatarUrl()->empty()) {
        title->imageView()->setImageWithURLStringPlaceholderImageName(NSStringHXAdditions::previewPhotoUrl(*user_->avatarUrl()), "");
        // The screen owns the title through its navigation item, and the title owns the
        // recognizer. A strong pointer in the tap block would close that circle and keep the
        // screen alive.
        std::weak_ptr<HXBaseChatViewController> weakScreen = weakSelf();
        // Image views ignore touches by default in UIKit, so the recognizer below would get no
        // taps without this.
        title->imageView()->setUserInteractionEnabled(true);
        title->imageView()->addGestureRecognizer(UITapGestureRecognizer::create([weakScreen](UIGestureRecognizer&) {
            if (auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weakScreen.lock())) self->showUserPhoto();
        }));
    }
    navigationItem()->setTitleView(title);
    updateUserHeaders();
    // The bar's button: the sheet to call, hide or clear; a partner off the application whom the
    // device can call has it too.
    if (user_ && (user_->isAppUserValue() || callEnabled())) {
        std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
        auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("share.pdf", {24, 24}, UIColor::whiteColor());
        navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::itemWithImageStyleAction(icon, UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) {
                if (auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock()))
                    self->tappedActionButton();
            }));
    }
}

void HXDirectMessageChatViewController::showUserPhoto() {
    if (!user_ || !user_->avatarUrl() || user_->avatarUrl()->empty()) return;
    HXPhotoViewerViewController::sharedPhotoViewer().showPhotoForURLString(NSStringHXAdditions::previewPhotoUrl(*user_->avatarUrl()));
}

// Goes from the partner's id to the relationship and from there to the contact, either of which
// may be missing. The result is worked out on each call and not stored, so it follows changes in
// the address book data.
bool HXDirectMessageChatViewController::callEnabled() const {
    if (!user_) return false;
    auto relationship = HXRelationship::relationshipWithUserId(user_->userId());
    auto contact = relationship ? relationship->contact() : nullptr;
    return contact && !contact->phoneNumbers().empty() && UIDeviceHXAdditions::supportsTelephony();
}

// Repeats the order and conditions of tappedActionButton, which builds its buttons separately, so
// a change in one needs the same change in the other. For a partner using the application who
// cannot be called, the result is hide, clear, cancel.
std::vector<std::string> HXDirectMessageChatViewController::actionSheetTitles() const {
    std::vector<std::string> titles;
    if (callEnabled()) titles.push_back(NSLocalizedString("call-label"));
    titles.push_back(NSLocalizedString("Hide this contact"));
    if (user_ && user_->isAppUserValue()) titles.push_back(NSLocalizedString("Clear Chat History"));
    titles.push_back(NSLocalizedString("cancel-label"));
    return titles;
}

// The sheet is put together from two conditions, and the choice is then acted on in its button
// block. Both conditions are read once before the buttons are added, so one sheet is consistent in
// itself.
void HXDirectMessageChatViewController::tappedActionButton() {
    // In the order the sheet lists them: call, hide, clear (destructive), cancel.
    const bool canCall = callEnabled();
    const bool canClear = user_ && user_->isAppUserValue();
    auto sheet = SA_ActionSheet::create("", "", "", {});
    if (canCall) sheet->addButtonWithTitle(NSLocalizedString("call-label"));
    sheet->addButtonWithTitle(NSLocalizedString("Hide this contact"));
    // Adding a button returns its index, which depends on the buttons before it: clear is at 2
    // when calling is possible and at 1 when it is not. Passing the returned index on avoids
    // working that out here.
    if (canClear) sheet->setDestructiveButtonIndex(sheet->addButtonWithTitle(NSLocalizedString("Clear Chat History")));
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle(NSLocalizedString("cancel-label")));
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    // The sheet's own block gets a raw pointer to the sheet, since a shared one would make the
    // sheet keep itself alive.
    sheet->showInViewButtonBlock(view(), [weak, sheet = sheet.get()](NSInteger index) {
        auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock());
        if (!self || index == sheet->cancelButtonIndex()) return;
        // The choice is matched by title because the indexes shift with the optional call button.
        // This relies on the translated titles being different from each other and on the same
        // keys being used above.
        std::string title = sheet->buttonTitleAtIndex(index);
        if (title == NSLocalizedString("call-label")) {
            HXViewManager::sharedManager().callUserWithID(self->_userId);
        } else if (title == NSLocalizedString("Hide this contact")) {
            self->hideContact();
        } else if (title == NSLocalizedString("Clear Chat History")) {
            HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
                NSLocalizedString("Clear chat history?"), nullptr, NSLocalizedString("cancel-label"), nullptr,
                NSLocalizedString("Clear"),
                [weak](HXAlertView&) {
                    HXTracker::logEvent("Clear_Chat");
                    // clearHistory puts up a working message of its own, and the pause keeps it
                    // apart from the confirmation that was just answered. The screen is held
                    // weakly during the wait and looked up again afterwards.
                    performBlockAfterDelay(0.3, [weak] {
                        if (auto s = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock())) s->clearHistory();
                    });
                },
                true);
        }
    });
    // Held weakly, so actionSheet() gives null once the sheet is gone.
    barSheet_ = sheet;
}

// The left view is opened first and the stored user is changed 0.6 seconds later, so the change to
// the contact comes after the move away from this chat. The screen and its user are checked again
// after the wait, because either may be gone by then.
void HXDirectMessageChatViewController::hideContact() {
    HXViewManager::sharedManager().openLeftView();
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    performBlockAfterDelay(0.6, [weak] {
        auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock());
        if (!self || !self->user_) return;
        self->user_->setDetail(std::nullopt);
        // Hiding takes both flags: one marks the user as hidden, the other takes the conversation
        // out of the inbox. The single save below stores them together with the emptied detail.
        self->user_->setHiddenValue(true);
        self->user_->setShowInInboxValue(false);
        HXTracker::logEventWithParameters("Hide_Contact", nlohmann::json{{"via", "dm_action"}});
        HXDataManager::sharedInstance().save();
    });
}

// Leaves the partner's channel, asks the service to clear, hides the local messages only after it
// has agreed, and then joins the channel again. A partner off the application has no history on
// the service to clear, so the method stops at once for one.
void HXDirectMessageChatViewController::clearHistory() {
    if (!user_ || !user_->isAppUserValue() || _userId.empty()) return;
    auto box = HXAlertView::showGenericWorkingMessage();
    std::string userId = _userId;
    std::weak_ptr<HXAlertView> weakBox = box;
    // Only the id and a weak pointer to the alert box are captured, so the work goes on to its end
    // even if the screen is closed meanwhile.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([userId, weakBox] {
        HXLog("clearing dm history");
        auto partner = HXUser::userWithId(userId);
        if (partner) HXChatClient::sharedClient()->unsubscribeFromUser(partner);
        // Shared by the success and the failure path. Each must call it, otherwise the channel
        // left above would stay closed and live messages from this partner would stop. The user is
        // looked up anew because this runs later, in the answer's context.
        auto resubscribe = [userId] {
            if (auto p = HXUser::userWithId(userId)) HXChatClient::sharedClient()->subscribeToUser(p);
        };
        HXAPIClient::sharedClient().postPathWithBodySuccessFailure(
            "direct_messages/clear_history", {{"other_user_id", userId}},
            [userId, weakBox, resubscribe](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json&) {
                HXLog("cleared on api");
                auto p = HXUser::userWithId(userId);
                if (p) {
                    // A fetch limit of 0 means no limit in Core Data, so the whole conversation is
                    // covered and not just the rows on screen.
                    auto messages = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                        "HXDirectMessage", "user == $VALUETOKEN", CDValue(std::static_pointer_cast<NSManagedObject>(p)), {}, {}, 0);
                    // Messages are marked hidden and stay in the store; nothing is deleted here.
                    if (messages)
                        for (auto& m : *messages) m->setValueForKey(CDValue(1), "hidden");
                    p->setDetail(std::nullopt);
                    // One save covers the hidden marks and the emptied detail, and it comes before
                    // the success message is queued.
                    HXDataManager::sharedInstance().save();
                    HXLog("cleared locally");
                }
                // The alert box is a view, so it is changed on the main queue. If it has been
                // dismissed already, the weak pointer is empty and nothing happens.
                DispatchQueue::main()->async([weakBox] {
                    if (auto b = weakBox.lock()) b->replaceWithGenericSuccessMessage();
                });
                resubscribe();
            },
            [weakBox, resubscribe](const std::shared_ptr<Net::HTTPTask>& task, const Net::NetError& error) {
                // The task can be null when the request fails, in which case 0 is logged as the
                // status. Local messages are left as they were, so the user can try again.
                HXLog("failed clear history req %d", task ? task->statusCode() : 0);
                DispatchQueue::main()->async([weakBox] {
                    if (auto b = weakBox.lock()) b->replaceWithGenericFailMessage();
                });
                resubscribe();
            });
    });
}

// Gives null until viewWillAppear has installed its title view, or if another kind of view stands
// there, so callers have to test the result.
std::shared_ptr<HXNavTitle> HXDirectMessageChatViewController::navTitle() {
    return std::dynamic_pointer_cast<HXNavTitle>(navigationItem()->titleView());
}

// Picks at most one header for the table. The invitation by text is prepared first, and a
// membership removed by the service then replaces it, so the second case wins when both apply.
// Nothing is done before the table exists.
void HXDirectMessageChatViewController::updateUserHeaders() {
    if (!user_ || !tableView()) return;
    auto& views = HXViewManager::sharedManager();
    const CGFloat width = view()->bounds().size.width;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    auto relationship = HXRelationship::relationshipWithUserId(user_->userId());
    auto contact = relationship ? relationship->contact() : nullptr;
    std::shared_ptr<HXUserChatHeader> header;
    // The invitation needs a number to text, a device that can text, and a partner who is not
    // using the application yet; if one of these is lacking, it is not offered.
    if (contact && !contact->phoneNumbers().empty() && views.canText() && !user_->isAppUserValue()) {
        HXTracker::logEvent("Show_DM_SMS_CTA");
        header = HXUserChatHeader::create();
        header->setDescriptionText(withName(NSLocalizedString("sms-user-dm-label"), user_->name().value_or("")));
        header->actionButton()->setTitle(NSLocalizedString("sms-user-share-app-button-label"));
        // The screen is passed as the target, but the block reaches it through the weak pointer,
        // because the screen keeps the header and through it the button.
        header->actionButton()->addTargetActionForControlEvents(this, [weak](UIControl&, UIEvent*) {
            if (auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock())) self->textSMSUser();
        }, UIControlEventTouchUpInside);
    }
    if (!_userId.empty()) {
        // The partner's memberships by id; the last one the service removed names the header.
        auto members = HXDataManager::sharedInstance().entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
            "HXMember", "globalUserId == $VALUETOKEN", CDValue(_userId), {}, {NSSortDescriptor("memberId", true)}, 0);
        // Memberships come sorted by ascending id and each match overwrites the one before. With
        // ids 3, 7 and 9, of which 3 and 7 were removed, the header names 7.
        std::shared_ptr<HXMember> removed;
        if (members)
            for (auto& object : *members)
                if (auto m = std::dynamic_pointer_cast<HXMember>(object); m && m->isAutokickedValue()) removed = m;
        if (removed) {
            header = HXUserChatHeader::create();
            header->setDescriptionText(withName(NSLocalizedString("autokicked-user-header-description"), removed->name().value_or("")));
            // On a device that cannot text, the explanation still shows but the button would have
            // nothing to do, so it is hidden.
            if (views.canText()) {
                header->actionButton()->setTitle(NSLocalizedString("help-back-in-title"));
                header->actionButton()->addTargetActionForControlEvents(this, [weak](UIControl&, UIEvent*) {
                    if (auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock())) self->textAutokickedUser();
                }, UIControlEventTouchUpInside);
            } else {
                header->actionButton()->setHidden(true);
            }
            // Applies even to a partner who uses the application. refreshUIIfNowAppUser leaves
            // this alone for someone who already was such a user.
            messageComposer()->setEnabled(false);
        }
    }
    if (!header) return;
    // The frame is set before the header goes to the table, because a table view takes the height
    // of its header from the frame the view has when assigned.
    header->setFrame(CGRectMake(0, 0, width, 150));
    userHeader_ = header;
    tableView()->setTableHeaderView(header);
}

// The screen passes itself as the delegate, so the outcome comes back in
// messageComposeViewControllerDidFinishWithResult. The cast is needed because weakSelf gives the
// base type, which is not a message delegate.
void HXDirectMessageChatViewController::textSMSUser() {
    HXTracker::logEvent("Tap_DM_SMS_CTA");
    std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate =
        std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weakSelf().lock());
    HXViewManager::sharedManager().textSMSUserMessageControllerDelegate(_userId, delegate);
}

// Uses the same delegate as textSMSUser, so both kinds of text end in the same callback.
void HXDirectMessageChatViewController::textAutokickedUser() {
    std::weak_ptr<MFMessageComposeViewControllerDelegate> delegate =
        std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weakSelf().lock());
    HXViewManager::sharedManager().textAutokickedUserMessageControllerDelegate(_userId, delegate);
}

// The message sheet does not close by itself; its delegate has to dismiss it, and that happens for
// each outcome. A result that is neither cancelled nor sent counts as a failure and shows an alert
// for 2 seconds.
void HXDirectMessageChatViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                                         MessageComposeResult result) {
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (result == MessageComposeResultCancelled) HXTracker::logEvent("Cancel_DM_SMS_Invite");
    else if (result == MessageComposeResultSent) HXTracker::logEvent("Send_DM_SMS_Invite");
    else HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("message-send-failure-message"), nullptr, 2.0);
}

void HXDirectMessageChatViewController::viewDidAppear(bool animated) {
    HXBaseChatViewController::viewDidAppear(animated);
    if (auto title = navTitle()) title->titleLabel()->animateMarquee();
    if (!user_) return;
    // Remembered before the request goes out, so that its completion can tell a partner who has
    // just joined from one who was already there.
    bool appUser = user_->isAppUserValue();
    if (!appUser) {
        setHeaderMode(HXChatHeaderView::kSMSPartner);
        messageComposer()->setEnabled(false);
    }
    // The partner again from the service: one who started using the application gets the composer.
    auto operation = std::make_shared<HXUpdateUserOperation>();
    operation->userId = _userId;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    // The completion moves to the main queue because it may change the header and the composer.
    // The weak pointer lets the screen go away while the request is running.
    operation->setCompletionBlock([weak, appUser] {
        DispatchQueue::main()->async([weak, appUser] {
            if (auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock()))
                self->refreshUIIfNowAppUser(appUser);
        });
    });
    HXAPIClient::sharedClient().getPathParametersAndOperation(HXUpdateUserOperation::pathForUserId(_userId),
                                                              nlohmann::json::object(), operation);
}

// Acts only on the change from not using the application to using it. With wasAppUser true it
// returns early, which leaves the composer as updateUserHeaders set it. It undoes exactly the two
// settings that viewDidAppear made for a partner off the application.
void HXDirectMessageChatViewController::refreshUIIfNowAppUser(bool wasAppUser) {
    if (!user_ || !user_->isAppUserValue() || wasAppUser) return;
    setHeaderMode(HXChatHeaderView::kIdle);
    messageComposer()->setEnabled(true);
}

// The fetch controller is built once, and later calls return at the first line. A receipt is tried
// right away, because messages already stored when the chat opens need not cause a content change.
void HXDirectMessageChatViewController::setupFetchController() {
    if (frc) return;
    buildFetchController("HXDirectMessage", "user", user_);
    if (!_userId.empty()) maybeSendReadReceipt(_userId);
}

// Runs for each change in the stored messages, including ones that bring nothing new from the
// partner; readReceiptParametersForPartner filters those out.
void HXDirectMessageChatViewController::controllerDidChangeContent(NSFetchedResultsController* controller) {
    HXBaseChatViewController::controllerDidChangeContent(controller);
    if (user_ && !_userId.empty()) maybeSendReadReceipt(_userId);
}

// Asks for the page before the first row: with rows 40, 41 and 42 the request carries before_id
// 40. With an empty table the parameter is left out.
void HXDirectMessageChatViewController::getOlderMessages() {
    if (!user_ || !user_->isAppUserValue() || _userId.empty()) return;
    std::optional<std::string> before;
    if (frc && tableViewNumberOfRowsInSection(tableView().get(), 0) > 0) {
        // The id is read here and copied as a string, since the message belongs to the fetch
        // controller's context and must not be used in the background block.
        if (auto m = std::dynamic_pointer_cast<HXDirectMessage>(frc->objectAtIndexPath({0, 0}))) before = m->directMessageId();
    }
    std::weak_ptr<HXBaseOperationDelegate> delegate = std::static_pointer_cast<HXBaseOperationDelegate>(weakSelf().lock());
    std::string userId = _userId;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([userId, before, delegate] {
        auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
        operation->setUpdateMode(0);
        operation->triggeredByPullToRefresh = true;
        operation->setUserId(userId);
        operation->setDelegate(delegate);
        nlohmann::json parameters = {{"other_user_id", userId}};
        if (before) parameters["before_id"] = *before;
        HXAPIClient::sharedV3Client().getPathParametersAndOperation("direct_messages", parameters, operation);
    });
}

// Does not touch user_, which belongs to the main thread's context, and works from the id instead.
// The caller is expected to be on the data queue already, so unlike getOlderMessages it starts the
// request directly.
void HXDirectMessageChatViewController::getNewerMessagesBackground() {
    if (_userId.empty()) return;
    auto partner = HXUser::userWithId(_userId);   // in the data queue's own context
    if (!partner || !partner->isAppUserValue()) return;
    auto operation = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    operation->setUpdateMode(1);
    operation->setUserId(_userId);
    operation->setDelegate(std::static_pointer_cast<HXBaseOperationDelegate>(weakSelf().lock()));
    HXAPIClient::sharedV3Client().getPathParametersAndOperation("direct_messages", {{"other_user_id", _userId}}, operation);
}

// The chat id is taken from user_ before the switch of queue, and the block gets only strings and
// a weak pointer. The time of the last event is compared on the chat queue, where that field needs
// no lock.
void HXDirectMessageChatViewController::handleTypingEvent(const std::string& text) {
    auto chatId = user_ ? user_->serverChatIdForPushServer() : std::nullopt;
    if (!chatId) return;
    std::weak_ptr<HXBaseChatViewController> weak = weakSelf();
    HXBackgroundManager::sharedManager()->runBackgroundBlockInChatQueue([weak, chatId = *chatId, text] {
        auto self = std::dynamic_pointer_cast<HXDirectMessageChatViewController>(weak.lock());
        if (!self) return;
        if (typingEventDue(self->lastTypingNotificationSent, text, Date::now().timeIntervalSinceReferenceDate()))
            HXChatClient::sharedClient()->sendTypeEventForUserChatId(chatId);
        // The strong pointer taken above may turn out to be the last one. Handing it to the main
        // queue makes the screen be destroyed there, as UIKit requires, and not on the chat queue.
        DispatchQueue::main()->async([self = std::move(self)]() mutable { self.reset(); });
    });
}

// If the partner's newest message is 81 and the last one acknowledged is 80, the body names 81.
// Once that is recorded the two ids are equal and the result is null, which is what stops repeated
// receipts.
nlohmann::json HXDirectMessageChatViewController::readReceiptParametersForPartner(const std::shared_ptr<HXUser>& partner) {
    if (!partner) return nullptr;
    auto last = partner->lastMessageByOtherUser();
    // A typing notice can be stored as the partner's last message, and there is nothing in it to
    // acknowledge.
    if (!last || last->typingNotificationValue()) return nullptr;
    auto id = last->directMessageId();
    if (!id || id->empty() || id == partner->lastReadIdByThisUser()) return nullptr;
    auto chatId = partner->serverChatId();
    // A missing chat id is sent as an explicit null, so the key is present in either case.
    return {{"read_receipt", {{"message_id", *id}, {"chat_id", chatId ? nlohmann::json(*chatId) : nlohmann::json()}}}};
}

// The user's setting is checked first, so with receipts turned off no background work is started.
void HXDirectMessageChatViewController::maybeSendReadReceipt(const std::string& userId) {
    if (HXSettingsManager::sharedSettings().user()->readReceiptsDisabled()) return;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([userId] {
        auto parameters = readReceiptParametersForPartner(HXUser::userWithId(userId));
        if (parameters.is_null()) return;
        // The id is kept for the answer, so the message recorded as read is the one that was
        // reported, even if a newer one arrives in between.
        std::string sentId = parameters["read_receipt"]["message_id"].get<std::string>();
        HXAPIClient::sharedClient().postPathParametersSuccessFailure(
            "read_receipts", parameters,
            [sentId](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
                HXLog("successfully sent read receipt");
                auto message = HXDirectMessage::messageWithId(sentId);
                // Each level is tested before the next is read. An answer without the full path
                // records nothing, so the next content change tries again; a failed request has
                // the same effect.
                bool accepted = answer.is_object() && answer.contains("response") && answer["response"].is_object() &&
                                answer["response"].contains("read_receipt") &&
                                answer["response"]["read_receipt"].is_object() &&
                                answer["response"]["read_receipt"].contains("message_id");
                if (!accepted || !message || !message->user()) return;
                message->user()->setLastReadIdByThisUser(message->directMessageId());
                HXDataManager::sharedInstance().save();
            },
            [](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
                HXLog("error: %s/%s", error.description().c_str(), "read_receipts");
            });
    });
}

// Looks the partner up on the background queue and skips the marking when nothing is unread.
void HXDirectMessageChatViewController::markRead() {
    if (_userId.empty()) return;
    std::string userId = _userId;
    HXBackgroundManager::sharedManager()->runBackgroundBlock([userId] {
        auto partner = HXUser::userWithId(userId);
        if (partner && partner->unreadCountValue() > 0) partner->markAllMessagesRead();
    });
}

void HXDirectMessageChatViewController::doOneTimeStartup() {
    if (user_) HXChatClient::sharedClient()->subscribeToUser(user_);
}

void HXDirectMessageChatViewController::leaveConversationChannel() {
    if (user_) HXChatClient::sharedClient()->unsubscribeFromUser(user_);
}

// Joins the channel again after appBecameInactive left it, but only for the chat on screen. A chat
// further down the navigation stack stays unsubscribed here.
void HXDirectMessageChatViewController::appBecameActive() {
    HXBaseChatViewController::appBecameActive();
    if (user_ && visible) HXChatClient::sharedClient()->subscribeToUser(user_);
}

// Leaves the channel whether or not the chat is visible, so this is not an exact mirror of
// appBecameActive.
void HXDirectMessageChatViewController::appBecameInactive() {
    HXBaseChatViewController::appBecameInactive();
    if (user_) HXChatClient::sharedClient()->unsubscribeFromUser(user_);
}
