/*
 * Lists the hidden conversations and puts a button on each row that brings the conversation back.
 * setupFetchController makes the fetched results controller once and fetches; loaded_ separates a
 * finished fetch that found nothing from one not yet done, and isEmpty turns the former into a
 * single message row. tappedButton saves the change on a background queue. Removing the row is
 * then left to the fetch controller's delegate, except for the last row, where the controller is
 * dropped and set up again after the save.
 */
#include "Classes/Controllers/Shell/HXHiddenGroupsViewController.h"

#include "Classes/Model/HXChat.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

namespace {
UIColorPtr titleColor() { return UIColor::colorWithRedGreenBlueAlpha(0.380, 0.373, 0.353, 1.0); }
}  // namespace

void HXHiddenGroupsViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("Hidden Chats"));
    tableView()->setBackgroundColor(UIColor::whiteColor());
    if (NSObjectHXAdditions::isIOS7OrHigher()) tableView()->separatorInset = UIEdgeInsets{0, 0, 0, 0};
}

void HXHiddenGroupsViewController::setupFetchController() {
    // While this is false isEmpty is false too, so the table does not claim there are no hidden
    // chats before the fetch is done. If there is no context the method returns with it still
    // false.
    loaded_ = false;
    // An existing controller is kept and only fetches again; the request below is built just when
    // there is none.
    if (!frc) {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (!context) {
            _hasThrownExceptionGettingData = true;
            return;
        }
        auto request = NSFetchRequest::fetchRequestWithEntityName("HXChat");
        request->setPredicate(NSPredicate::predicateWithFormat("hidden == 1 && chatType != %@", {CDValue("direct_message_auto")}));
        request->setSortDescriptors({NSSortDescriptor("lastMessageDate", false)});
        request->setPropertiesToFetch({std::string("name"), std::string("detail"), std::string("lastMessageDate"),
                                       std::string("unreadCount"), std::string("hasErrors"), std::string("chatState"),
                                       std::string("chatType"), std::string("chatId"), std::string("avatarUrl"),
                                       std::string("hidden")});
        // Objects arrive with their values filled in, so drawing a row does not cause a separate
        // trip to the store.
        request->setReturnsObjectsAsFaults(false);
        frc = NSFetchedResultsController::create(request, context, "", "");
    }
    frc->performFetch();
    // Must be set before reloadData, because the row count and the cells both depend on isEmpty.
    loaded_ = true;
    tableView()->reloadData();
    // Set last, so changes are reported only once the table has been told to reload from the
    // fetched rows.
    frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXHiddenGroupsViewController>()));
}

bool HXHiddenGroupsViewController::isEmpty() const { return loaded_ && (!frc || frc->numberOfObjects() == 0); }

NSInteger HXHiddenGroupsViewController::tableViewNumberOfRowsInSection(UITableView* table, NSInteger section) {
    // The one row holds the message. tableViewCellForRowAtIndexPath has to make the same isEmpty
    // test, since no object stands behind that row.
    if (isEmpty()) return 1;
    return HXBaseTableViewController::tableViewNumberOfRowsInSection(table, section);
}

std::shared_ptr<UITableViewCell> HXHiddenGroupsViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                             const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXBaseCell>(table->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) {
        cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "Cell");
        cell->textLabel()->setTextColor(titleColor());
        cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(15.0));
        if (auto detail = cell->detailTextLabel()) detail->setFont(UIFont::systemFontOfSize(11.0));
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    }
    // Message rows and chat rows share one reuse identifier, so whatever either kind sets
    // differently is reset here before the cell is filled.
    cell->imageView()->setImage(nullptr);
    cell->setAccessoryView(nullptr);
    cell->textLabel()->setTextAlignment(NSTextAlignmentLeft);
    if (isEmpty()) {
        auto label = cell->textLabel();
        label->setText(NSLocalizedString("You have no hidden chats"));
        label->setTextAlignment(NSTextAlignmentCenter);
        // The label needs its final size before it can be centred: 200 x 20 in a content view of
        // 320 x 44 gives the origin (60, 12).
        label->sizeToFit();
        CGRect content = cell->contentView()->bounds();
        CGRect f = label->frame();
        f.origin = CGPointMake(CGRectGetMidX(content) - f.size.width / 2, CGRectGetMidY(content) - f.size.height / 2);
        label->setFrame(f);
        return cell;
    }
    auto chat = std::dynamic_pointer_cast<HXChat>(dataForTableAtIndexPath(table, indexPath));
    if (!chat) return cell;
    if (chat->isDirectMessage()) {
        cell->imageView()->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(
            "contacts.pdf", CGSizeMake(18, 18), titleColor(), UIColor::colorWithWhiteAlpha(0, 0.7), false));
    }
    cell->textLabel()->setText(chat->name().value_or(""));
    auto button = HXButton::create();
    button->setTitle(NSLocalizedString("Unhide"));
    // The button carries the chat's id rather than its row, because row numbers shift as
    // conversations leave the list.
    button->setStringId(chat->chatId());
    button->sizeToFit();
    // The table keeps the cell, and the cell keeps the button with its action. A strong capture
    // would let the button hold the controller alive; with a weak one, a tap after the controller
    // is gone does nothing.
    std::weak_ptr<HXHiddenGroupsViewController> weak = sharedAs<HXHiddenGroupsViewController>();
    button->addTargetActionForControlEvents(nullptr, [weak](UIControl& sender, UIEvent*) {
        auto self = weak.lock();
        auto* b = dynamic_cast<HXButton*>(&sender);
        if (self && b) self->tappedButton(*b);
    }, UIControlEventTouchUpInside);
    cell->setAccessoryView(button);
    return cell;
}

void HXHiddenGroupsViewController::tappedButton(HXButton& button) {
    // Counted before anything changes. The message row has no button, so a count of 1 here means
    // the tapped conversation is the last one.
    NSInteger shown = tableViewNumberOfRowsInSection(tableView().get(), 0);
    std::optional<std::string> chatId = button.stringId();
    auto chat = HXChat::chatWithId(chatId);
    if (!chat || !chatId) return;
    bool isDirect = chat->isDirectMessage();
    bool dropped = false;
    if (shown == 1) {
        // The last hidden conversation: the table is rebuilt after the save rather than animating
        // the removal of its only row.
        loaded_ = false;
        // The delegate is cleared before the controller is let go, so the coming save is not
        // reported to the table as a row removal.
        if (frc) frc->setDelegate({});
        frc.reset();
        dropped = true;
    }
    std::weak_ptr<HXHiddenGroupsViewController> weak = sharedAs<HXHiddenGroupsViewController>();
    // Only the id goes to the background, and the chat is looked up again there, because Core Data
    // objects must not be carried from one queue to another. If it no longer exists nothing is
    // saved, but the step on the main queue still runs.
    HXBackgroundManager::sharedManager()->runBackgroundBlock([weak, chatId, dropped] {
        if (auto stored = HXChat::chatWithId(chatId)) {
            stored->setHiddenValue(false);
            stored->setShowInInboxValue(true);
            HXDataManager::sharedInstance().save();
        }
        // Queued after the save, so the new fetch no longer finds the conversation, and on the
        // main queue because it reloads a table.
        DispatchQueue::main()->async([weak, dropped] {
            auto self = weak.lock();
            if (self && dropped) self->safeSetupFetchController();
        });
    });
    auto image = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "done.pdf", CGSizeMake(38, 45), UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1.0));
    // The confirm block captures plain copies, so it works even if this controller is gone by
    // then. The alert does not wait for the save, and the conversation is unhidden whichever
    // answer is given: Yes only opens it as well.
    std::string id = *chatId;
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("unhide-success-message"), image, NSLocalizedString("No"), nullptr, NSLocalizedString("Yes"),
        [id, isDirect](HXAlertView&) {
            auto& views = HXViewManager::sharedManager();
            views.dismissAllModals();
            if (isDirect) views.showUserAndForceCenterFocus(id, true);
            else views.showGroupAndForceCenterFocus(id, true);
            HXContactUploadManager::sharedManager().syncAddressBookIfNeeded();
        },
        false);
}
