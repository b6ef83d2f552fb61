/*
 * Shows the conversation list with its search, bottom bar, header and footer, and opens the row
 * the user picks. Rows come from a fetched results controller on the home table, while another
 * table is treated as the search table and reads the results gathered for the typed text. Store
 * changes, notifications and settings changes lead to small update methods, many of which hop to
 * the main queue before touching views. The selected row is never trusted after a tap: it is
 * worked out again from the conversation that the view manager reports as open.
 */
#include "Classes/Controllers/Shell/HXHomeTrayViewController.h"
#include "Classes/Controllers/Groups/HXTokenTextField.h"
#include "Classes/Model/HXABPhoneNumber.h"

#include "Classes/Controllers/Shell/HXChatListingCell.h"
#include "Classes/Controllers/Shell/HXHomeTrayCell.h"
#include "Classes/Foundation/NSDate+HXAdditions.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXAutostartManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXGroupMembersManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIToolbar+iOS6FlatToolbar.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSThread.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIRefreshControl.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UISearchBar.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIToolbar.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

UIColorPtr trayColor() { return UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0); }
UIColorPtr iconGrey() { return UIColor::colorWithWhiteAlpha(0.671, 1.0); }

// The two names are keys for delayed calls. Scheduling and cancelling must use the same name and
// the same target, or an earlier request would stay alive beside the new one.
constexpr const char* kFirstGroupSelector = "showFirstGroupCellDelayed";
constexpr const char* kUnreadSelector = "updateUnreadBackgroundThreadDelayed";
constexpr double kFirstGroupDelay = 0.4;
constexpr double kUnreadDelay = 1.0;
constexpr double kOpenRowDelay = 0.01;

// The block is queued even when the caller is already on the main thread, so it runs after the
// current method has returned. Callers must not expect its effect at once.
void onMain(std::function<void()> fn) { DispatchQueue::main()->async(std::move(fn)); }

}  // namespace

HXHomeTrayViewController::HXHomeTrayViewController() : HXBaseTableViewController(UITableViewStylePlain) {
    // The table is made here and not in loadView, because the data source methods tell the home
    // table from the search table by comparing pointers with it.
    homeTableView_ = UITableView::create(CGRectZero, UITableViewStylePlain);
    homeTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
}

std::shared_ptr<HXHomeTrayViewController> HXHomeTrayViewController::create() {
    auto list = std::make_shared<HXHomeTrayViewController>();
    // Registration waits until make_shared has returned: the callbacks hold a weak pointer to the
    // list, and that can exist only once a shared pointer owns the object. A list built by the
    // constructor alone hears no notifications.
    list->registerObservations();
    return list;
}

HXHomeTrayViewController::~HXHomeTrayViewController() {
    if (frc) frc->setDelegate({});
    // The address of alive_ is the key under which the observers were added, so the same address
    // takes them out again.
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(alive_.get()));
    HXSettingsManager::sharedSettings().removeObserver(static_cast<const void*>(alive_.get()));
}

void HXHomeTrayViewController::registerObservations() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    auto& center = NSNotificationCenter::defaultCenter();
    const void* owner = alive_.get();
    // Ties a notification name to a member function. The callback holds the list weakly, so a
    // registration does not keep the list alive, and a notice that arrives after its end is
    // dropped.
    auto on = [&](const char* name, void (HXHomeTrayViewController::*action)()) {
        center.addObserver(std::weak_ptr<void>(alive_), name, nullptr, [weak, action](const NSNotification&) {
            if (auto self = weak.lock()) (self.get()->*action)();
        });
    };
    (void)owner;
    on(kHXUnreadCountChanged, &HXHomeTrayViewController::updateUnread);
    on(kHXDeviceUserEvent, &HXHomeTrayViewController::updateSettingsAlertViewVisibility);
    on(kHXStartedAutostart, &HXHomeTrayViewController::handleAutostartBegin);
    on(kHXFinishedAutostart, &HXHomeTrayViewController::handleAutostartEnd);
    on(kHXStartedInbox, &HXHomeTrayViewController::handleInboxBegin);
    on(kHXFinishedInbox, &HXHomeTrayViewController::handleInboxEnd);
    HXSettingsManager::sharedSettings().addObserverForKeyPath(
        "newsUnread", std::weak_ptr<void>(alive_), [weak](const NSKeyValueChange& change) {
            if (change.keyPath != "newsUnread") return;
            // The bar button is a view, so the update is passed to the main queue whichever thread
            // changed the setting. The weak pointer is checked there again, since the list may
            // have gone in the meantime.
            onMain([weak] {
                if (auto self = weak.lock()) self->updateNewsBar();
            });
        },
        NSKeyValueObservingOptionNew);
}

// ---------------------------------------------------------------------------------------------
// The view's life

void HXHomeTrayViewController::loadView() {
    // The table is attached as the list's own, then the root becomes a plain view holding it, so
    // the table and the bottom bar sit side by side.
    setTableView(homeTableView_);
    auto root = UIView::create(CGRectZero);
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setView(root);
}

void HXHomeTrayViewController::viewDidLoad() {
    // The search flag is set, and the table put into the root, before the base class does its own
    // set-up. The search bar is looked at only after that call, and each use checks that there is
    // one.
    setHasSearch(true);
    auto root = view();
    homeTableView_->setFrame(root->bounds());
    root->addSubview(homeTableView_);
    HXBaseTableViewController::viewDidLoad();
    auto table = homeTableView_;
    table->separatorColor = UIColor::colorWithWhiteAlpha(0.3, 1.0);
    table->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    root->setBackgroundColor(trayColor());
    table->setBackgroundColor(trayColor());
    auto clear = UIView::create(root->bounds());
    clear->setBackgroundColor(UIColor::clearColor());
    table->setBackgroundView(clear);
    table->rowHeight = 44;
    bool seven = NSObjectHXAdditions::isIOS7OrHigher();
    if (searchBar) {
        searchBar->setBackgroundColor(trayColor());
        searchBar->setTintColor(seven ? UIColor::colorWithRedGreenBlueAlpha(0.945, 0.945, 0.933, 1.0)
                                      : UIColor::colorWithRedGreenBlueAlpha(0.04, 0.144, 0.197, 1.0));
        searchBar->setPlaceholder(NSLocalizedString("home-tray-search-placeholder"));
        if (auto field = searchBar->searchField()) field->setTextColor(UIColor::colorWithWhiteAlpha(1.0, seven ? 0.7 : 0.3));
    }
    setTitle(NSLocalizedString("home-label"));
    if (seven) edgesForExtendedLayout = UIRectEdgeBottom;
    // On an iPad the search bar leaves the table header and becomes a child of the root, so it
    // stays in place while the rows scroll. setupOtherViews makes up for it with a top inset as
    // high as the bar.
    if (NSObjectHXAdditions::isIPad() && searchBar) {
        searchBar->removeFromSuperview();
        table->setTableHeaderView(nullptr);
        root->addSubview(searchBar);
    }
}

void HXHomeTrayViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    if (auto navigation = navigationController()) navigation->setNavigationBarHiddenAnimated(true, animated);
    // This runs on each appearance. Views that exist are kept, while the state, the insets and the
    // search bar's width are brought up to date.
    setupOtherViews();
}

void HXHomeTrayViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    homeTableView_->scrollsToTop = true;
    // The flag is set when the news feed is opened from the bar, which also clears the selection.
    // On the way back the open conversation's row is selected again, this time with animation, and
    // the flag is used up.
    if (isShowingNews_) {
        makeSureRightCellIsSelectedAnimated(true);
        isShowingNews_ = false;
    } else {
        updateNewsBar();
        makeSureRightCellIsSelectedAnimated(false);
    }
    updateSettingsAlertViewVisibility();
    if (HXSettingsManager::sharedSettings().userIsLoggedIn()) maybeShowFirstGroupCell();
}

void HXHomeTrayViewController::viewDidDisappear(bool animated) {
    HXBaseTableViewController::viewDidDisappear(animated);
    updateNewsBar();
}

// ---------------------------------------------------------------------------------------------
// The fetch

void HXHomeTrayViewController::setupFetchController() {
    // The fetch is set up once. Later calls keep the controller and only bring the selection up to
    // date.
    if (!frc) {
        auto context = HXDataManager::sharedInstance().managedObjectContext();
        if (!context) {
            // The store is being rebuilt: the set-up is tried again shortly.
            _hasThrownExceptionGettingData = true;
            return;
        }
        auto request = NSFetchRequest::fetchRequestWithEntityName("HXChat");
        // Rows depend on both fields, so hiding a conversation or clearing its inbox flag is
        // enough to take it out of the list. No other code has to remove the row.
        request->setPredicate(NSPredicate::predicateWithFormat("showInInbox == 1 && hidden == 0"));
        request->setSortDescriptors({NSSortDescriptor("lastMessageDate", false)});
        request->setPropertiesToFetch({std::string("name"), std::string("detail"), std::string("lastMessageDate"),
                                       std::string("unreadCount"), std::string("hasErrors"), std::string("chatState"),
                                       std::string("chatType"), std::string("chatId"), std::string("avatarUrl"),
                                       std::string("hidden")});
        // The row's last message and its emoji are loaded together with the conversations, which
        // avoids a separate trip to the store for each row that needs them.
        request->setRelationshipKeyPathsForPrefetching({"lastMessage", "lastMessage.emoji"});
        request->setReturnsObjectsAsFaults(false);
        auto controller = NSFetchedResultsController::create(request, context, "", "");
        if (frc) frc->setDelegate({});
        frc = controller;
        NSError error;
        if (!frc->performFetch(&error)) HXLog("the conversation list could not be fetched: %s", error.localizedDescription().c_str());
        // The table is loaded from the finished fetch before the delegate is set. Change callbacks
        // then start from the rows the table already shows. A failed fetch is logged, and the
        // set-up goes on.
        homeTableView_->reloadData();
        frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXHomeTrayViewController>()));
        updateUnread();
        hasLoaded = true;
        // Dropping the footer makes setupOtherViews build a new one with the present width and
        // delegate.
        footerView_.reset();
        setupOtherViews();
    }
    makeSureRightCellIsSelectedAnimated(false);
}

bool HXHomeTrayViewController::isSearchTable(const UITableView* table) const {
    // A table other than the home table counts as a search table; null does not.
    return table && table != homeTableView_.get();
}

NSManagedObjectPtr HXHomeTrayViewController::dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    // Home rows are looked up by the base class. Search rows come from searchResults_, with
    // section and row checked first, because the results are replaced whenever the text changes
    // and an index path may be older than they are. Such a path gives null.
    if (!isSearchTable(table)) return HXBaseTableViewController::dataForTableAtIndexPath(table, indexPath);
    if (size_t(indexPath.section) >= searchResults_.size()) return nullptr;
    const auto& rows = searchResults_[size_t(indexPath.section)].results;
    if (size_t(indexPath.row) >= rows.size()) return nullptr;
    return rows[size_t(indexPath.row)];
}

NSInteger HXHomeTrayViewController::numberOfSectionsInTableView(UITableView* table) {
    return isSearchTable(table) ? NSInteger(searchResults_.size()) : 1;
}

NSInteger HXHomeTrayViewController::tableViewNumberOfRowsInSection(UITableView* table, NSInteger section) {
    if (isSearchTable(table)) {
        if (section < 0 || size_t(section) >= searchResults_.size()) return 0;
        return NSInteger(searchResults_[size_t(section)].results.size());
    }
    // Before the fetch is set up there are no rows, though the table still has its one section.
    return frc && frc->numberOfSections() > 0 ? NSInteger(frc->numberOfObjectsInSection(0)) : 0;
}

double HXHomeTrayViewController::tableViewHeightForRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    if (isSearchTable(table)) return 44;
    if (table != homeTableView_.get()) return 160;
    auto chat = std::dynamic_pointer_cast<HXChat>(dataForTableAtIndexPath(table, indexPath));
    // A conversation row is at least 60 high: a computed height of 48 gives 60, and one of 75
    // stays 75.
    return std::max<double>(60, HXChatListingCell::heightForChat(chat));
}

std::shared_ptr<UITableViewCell> HXHomeTrayViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                         const NSIndexPath& indexPath) {
    auto object = dataForTableAtIndexPath(table, indexPath);
    if (isSearchTable(table)) {
        // Search cells and conversation cells have separate reuse identifiers, since the casts
        // below expect one class for each.
        auto cell = std::dynamic_pointer_cast<HXHomeTrayCell>(table->dequeueReusableCellWithIdentifier("SearchCell"));
        if (!cell) {
            cell = HXHomeTrayCell::initWithStyleReuseIdentifier(UITableViewCellStyleValue1, "SearchCell");
            cell->setupDarkBackground();
        }
        // Search results mix conversations and contacts. A conversation shows the date of its last
        // message, or nothing without one. A contact clears the detail, so that no date is left
        // from the cell's earlier use.
        if (auto chat = std::dynamic_pointer_cast<HXChat>(object)) {
            cell->textLabel()->setText(chat->name().value_or(""));
            if (auto detail = cell->detailTextLabel())
                detail->setText(chat->lastMessageDate() ? NSDateHXAdditions::friendlyString(*chat->lastMessageDate()) : "");
            cell->setImageUrlStringAndPlaceholderImageName(chat->avatarUrl().value_or(""), UIImageHXAdditions::defaultAvatarName());
        } else if (auto contact = std::dynamic_pointer_cast<HXRelationship>(object)) {
            cell->textLabel()->setText(contact->name().value_or(""));
            if (auto detail = cell->detailTextLabel()) detail->setText("");
            cell->setImageUrlStringAndPlaceholderImageName(contact->avatarUrl().value_or(""),
                                                           UIImageHXAdditions::defaultAvatarName());
        }
        return cell;
    }
    if (auto chat = std::dynamic_pointer_cast<HXChat>(object)) {
        auto cell = std::dynamic_pointer_cast<HXChatListingCell>(table->dequeueReusableCellWithIdentifier("ChatCell"));
        if (!cell) {
            cell = HXChatListingCell::initWithStyleReuseIdentifier(UITableViewCellStyleValue1, "ChatCell");
            cell->setHideTimestamp(true);
        }
        cell->setChat(chat);
        // A reused cell may still be marked as selected. The mark is cleared here and set again
        // just before display if the row is the open conversation.
        cell->setSelected(false);
        return cell;
    }
    // A missing object or one that is no conversation still needs a cell, as the table does not
    // accept null. The object's description, or an empty text, fills it.
    auto cell = table->dequeueReusableCellWithIdentifier("NotAChatCell");
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleValue1, "NotAChatCell");
    cell->textLabel()->setText(object ? object->description() : "");
    return cell;
}

double HXHomeTrayViewController::tableViewHeightForHeaderInSection(UITableView* table, NSInteger) {
    return isSearchTable(table) ? 0 : 30;
}

std::shared_ptr<UIView> HXHomeTrayViewController::tableViewViewForHeaderInSection(UITableView* table, NSInteger) {
    if (isSearchTable(table)) return nullptr;
    // A new header is built whenever the table asks for one. The header fields are then pointed at
    // its labels and spinner, so the inbox indicator acts on the newest header.
    auto header = HXView::create();
    header->setContentMode(UIViewContentModeRedraw);
    double scale = UIScreen::mainScreen()->scale();
    header->layer()->setShouldRasterize(true);
    // The rasterized layer needs the screen's scale, or its text would look blurred on a
    // high-density screen. A scale of 0 falls back to 1.
    header->layer()->setRasterizationScale(scale > 0 ? scale : 1.0);
    header->setDrawBlock([](HXView& view, CGContext& context) {
        CGRect b = view.bounds();
        context.setFillColor(trayColor()->CGColor());
        context.fillRect(b);
        CGFloat line = UIViewHXAdditions::thinnestSafeLine();
        context.setGrayFillColor(0.1, 1);
        context.fillRect({{0, b.size.height - line}, {b.size.width, line}});
    });
    // Both labels get the same frame. The loading text starts at alpha 0, and the inbox handlers
    // fade one out while the other fades in.
    auto makeLabel = [](const std::string& key, double alpha) {
        auto label = UILabel::create({{10, 5}, {200, 20}});
        label->setText(NSLocalizedString(key));
        label->setAutoresizingMask(UIViewAutoresizingNone);
        label->setBackgroundColor(UIColor::clearColor());
        label->setFont(UIFont::boldSystemFontOfSize(14));
        label->setTextColor(UIColor::colorWithWhiteAlpha(0.85, 1));
        label->setTextAlignment(NSTextAlignmentLeft);
        label->setAccessibilityTraits(UIAccessibilityTraitHeader);
        label->setAlpha(alpha);
        return label;
    };
    auto title = makeLabel("conversations-label", 1);
    auto loading = makeLabel("status-generic-loading", 0);
    header->addSubview(title);
    header->addSubview(loading);
    if (markAllReadButton_) {
        // With a view 320 wide, no right indent and a button 25 wide, x is 320 - 25 - 8 = 287. The
        // width is read before the fixed frame is set, so the first pass uses the fitted width.
        CGFloat x = view()->bounds().size.width - rightIndent() - markAllReadButton_->frame().size.width - 8;
        markAllReadButton_->setFrame({{x, 4}, {25, 22}});
        markAllReadButton_->setExtraTapMargins({4, 19, 22, 8});
        markAllReadButton_->setAccessibilityLabel(NSLocalizedString("mark-all-read-accessibility-label"));
        // There is one button for the life of the list. Adding it here takes it out of the
        // previous header, as a view has a single superview.
        header->addSubview(markAllReadButton_);
    }
    auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleWhite);
    // The spinner takes the button's place, because the two are shown in turn. Without a button it
    // falls back to 0, 4 with a side of 22.
    CGPoint origin = markAllReadButton_ ? markAllReadButton_->frame().origin : CGPointMake(0, 4);
    CGFloat side = markAllReadButton_ ? markAllReadButton_->frame().size.height : 22;
    spinner->setFrame({origin, {side, side}});
    spinner->setAlpha(0);
    header->addSubview(spinner);
    headerLabel_ = title;
    headerLabelLoading_ = loading;
    headerSpinner_ = spinner;
    return header;
}

HXHomeTrayViewController::OpenConversation HXHomeTrayViewController::openConversation() {
    auto& views = HXViewManager::sharedManager();
    OpenConversation open;
    open.reference = views.referenceIdForLastChat();
    // The kind is read only when there is an id; without one both flags stay false and no row can
    // match.
    if (open.reference) {
        open.group = views.lastChatWasGroup();
        open.user = views.lastChatWasUser();
    }
    return open;
}

// The id alone does not decide: the kind must agree too, so a group does not match when the open
// conversation is with a user of the same id.
bool HXHomeTrayViewController::isOpenConversation(const NSManagedObjectPtr& object, const OpenConversation& open) {
    if (!open.reference || !(open.group || open.user)) return false;
    auto chat = std::dynamic_pointer_cast<HXChat>(object);
    if (!chat || chat->chatId() != open.reference) return false;
    return (chat->isGroup() && open.group) || (chat->isDirectMessage() && open.user);
}

bool HXHomeTrayViewController::isOpenConversation(const NSManagedObjectPtr& object) const {
    return isOpenConversation(object, openConversation());
}

void HXHomeTrayViewController::tableViewWillDisplayCellForRowAtIndexPath(UITableView* table,
                                                                        const std::shared_ptr<UITableViewCell>& cell,
                                                                        const NSIndexPath& indexPath) {
    HXBaseTableViewController::tableViewWillDisplayCellForRowAtIndexPath(table, cell, indexPath);
    // Search rows carry no mark for the open conversation. For home rows the mark is set at
    // display time, which covers cells that scroll into view after the selection was last worked
    // out.
    if (isSearchTable(table) || indexPath.section != 0) return;
    cell->setSelected(isOpenConversation(dataForTableAtIndexPath(table, indexPath)));
}

std::optional<NSIndexPath> HXHomeTrayViewController::tableViewWillSelectRowAtIndexPath(UITableView* table,
                                                                                       const NSIndexPath& indexPath) {
    // The old row is cleared without animation before the new one is selected, so two rows are
    // never seen highlighted together. Tapping the selected row again leaves it as it is.
    if (auto selected = table->indexPathForSelectedRow(); selected && *selected != indexPath)
        table->deselectRowAtIndexPathAnimated(*selected, false);
    return indexPath;
}

void HXHomeTrayViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    if (isSearchTable(table)) {
        // Tells the end of the search that a result was picked, so it does not bring the left
        // ledge back over the conversation about to open.
        justSelectedSomethingFromSearchResults_ = true;
        auto object = dataForTableAtIndexPath(table, indexPath);
        bool phone = NSObjectHXAdditions::isIPhoneOrIPodTouch();
        if (phone) {
            if (searchDisplayController && searchDisplayController->isActive()) searchDisplayController->setActiveAnimated(false, true);
        } else if (searchBar && searchBar->isFirstResponder()) {
            searchBar->resignFirstResponder();
        }
        // On a phone the search is closing with an animation, so opening waits 0.31 seconds;
        // elsewhere the delay is 0. The object itself is captured and not its index path, because
        // the results may be replaced before the block runs.
        NSObjectHXAdditions::performBlockAfterDelay([weak, object] {
            if (auto self = weak.lock()) self->openSearchResult(object);
        }, phone ? 0.31 : 0);
        return;
    }
    if (table != homeTableView_.get()) return;
    NSObjectHXAdditions::performBlockAfterDelay([weak, indexPath] {
        auto self = weak.lock();
        if (!self) return;
        auto chat = std::dynamic_pointer_cast<HXChat>(self->dataForTableAtIndexPath(self->homeTableView_.get(), indexPath));
        // The placeholder is tested first, because it is stored as a group with a chat id and
        // could otherwise be taken for a real one. Tapping it starts a new group.
        if (chat && chat->chatType() == std::optional<std::string>(kFirstGroupChatType)) {
            HXGroupMembersManager::sharedManager().startAGroup();
        } else if (chat && chat->isGroup() && chat->chatId()) {
            HXViewManager::sharedManager().showGroup(*chat->chatId());
        } else if (chat && chat->isDirectMessage() && chat->chatId()) {
            HXViewManager::sharedManager().showUser(*chat->chatId());
        }
        // The tapped row keeps its highlight only if its conversation is now the open one. After a
        // tap on the placeholder the selection goes back to what is really open.
        self->makeSureRightCellIsSelectedAnimated(false);
    }, kOpenRowDelay);
}

// Opens a conversation by its kind and a contact by the user id. An object without the id it needs
// opens nothing and leaves the selection alone.
void HXHomeTrayViewController::openSearchResult(const NSManagedObjectPtr& object) {
    auto& views = HXViewManager::sharedManager();
    if (auto chat = std::dynamic_pointer_cast<HXChat>(object); chat && chat->chatId()) {
        if (chat->isGroup()) views.showGroup(*chat->chatId());
        else if (chat->isDirectMessage()) views.showUser(*chat->chatId());
        else return;
    } else if (auto contact = std::dynamic_pointer_cast<HXRelationship>(object); contact && contact->userId()) {
        views.showUser(*contact->userId());
    } else {
        return;
    }
    makeSureRightCellIsSelectedAnimated(false);
}

void HXHomeTrayViewController::clearAllSelections(bool animated) {
    if (auto selected = homeTableView_->indexPathForSelectedRow()) homeTableView_->deselectRowAtIndexPathAnimated(*selected, animated);
}

// Makes the table's selection follow the conversation that is open. The work is queued on the main
// queue, so it sees the rows as they are after the caller has finished.
void HXHomeTrayViewController::makeSureRightCellIsSelectedAnimated(bool animated) {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak, animated] {
        auto self = weak.lock();
        if (!self) return;
        auto table = self->homeTableView_;
        auto noted = table->indexPathForSelectedRow();
        bool matched = false;
        NSInteger rows = self->tableViewNumberOfRowsInSection(table.get(), 0);
        if (table->numberOfSections() == 0) rows = 0;
        // The fetch and the table can differ for a moment while changes are being applied. Taking
        // the smaller count, for example 11 when the fetch has 12 rows and the table 11, keeps the
        // selection inside the rows the table knows.
        rows = std::min(rows, table->numberOfRowsInSection(0));
        const auto open = openConversation();
        // Without an open conversation the loop does not run at all, and the old selection is
        // cleared below.
        for (NSInteger row = 0; open.reference && row < rows; ++row) {
            NSIndexPath path{0, size_t(row)};
            if (!isOpenConversation(self->dataForTableAtIndexPath(table.get(), path), open)) continue;
            matched = true;
            // A row that is already selected is left alone, which avoids needless animation. The
            // list is not scrolled, so the user keeps their place.
            if (!noted || *noted != path) table->selectRowAtIndexPathAnimatedScrollPosition(path, animated, UITableViewScrollPositionNone);
        }
        if (!matched && noted) table->deselectRowAtIndexPathAnimated(*noted, animated);
    });
}

// ---------------------------------------------------------------------------------------------
// Store changes

void HXHomeTrayViewController::controllerWillChangeContent(NSFetchedResultsController* controller) {
    // Only changes from the current controller may reach the table. The same test stands in the
    // other change callbacks, so that a begin, its changes and its end are passed on or ignored
    // together.
    if (controller != frc.get()) return;
    HXBaseTableViewController::controllerWillChangeContent(controller);
}

void HXHomeTrayViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
    NSFetchedResultsController* controller, const NSManagedObjectPtr& object, std::optional<NSIndexPath> indexPath,
    NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) {
    if (controller != frc.get()) return;
    HXBaseTableViewController::controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(controller, object, indexPath,
                                                                                           type, newIndexPath);
}

void HXHomeTrayViewController::controllerDidChangeSectionAtIndexForChangeType(NSFetchedResultsController* controller,
                                                                              const NSFetchedResultsSectionInfo& info,
                                                                              std::size_t sectionIndex,
                                                                              NSFetchedResultsChangeType type) {
    if (controller != frc.get()) return;
    HXBaseTableViewController::controllerDidChangeSectionAtIndexForChangeType(controller, info, sectionIndex, type);
}

void HXHomeTrayViewController::controllerDidChangeContent(NSFetchedResultsController* controller) {
    if (controller != frc.get()) return;
    // The indicator blocks are queued, so they run after the base class has finished the table
    // update. The selection is worked out after that update too, since rows may have moved.
    handleInboxBegin();
    HXBaseTableViewController::controllerDidChangeContent(controller);
    handleInboxEnd();
    makeSureRightCellIsSelectedAnimated(false);
    setupOtherViews();
    // A change may have brought the first real group or removed the last one, so the placeholder
    // is checked again.
    maybeShowFirstGroupCell();
    maybeSwapWelcome();
}

void HXHomeTrayViewController::maybeSwapWelcome() {
    // Before the first full inbox refresh an empty list says nothing about the account, so the
    // welcome is left as it is.
    if (HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox()) HXViewManager::sharedManager().swapWelcome();
}

// ---------------------------------------------------------------------------------------------
// Inbox refresh indicator and pull to refresh

void HXHomeTrayViewController::handleInboxBegin() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        // During a pull to refresh the pull control already shows that work is going on, so the
        // header keeps its normal title.
        if (auto refresh = self->refreshControl(); refresh && refresh->isRefreshing()) return;
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(0.4, 0, UIViewAnimationOptionNone, [self] {
            if (self->headerLabel_) self->headerLabel_->setAlpha(0);
            if (self->headerLabelLoading_) self->headerLabelLoading_->setAlpha(1);
            if (self->markAllReadButton_) self->markAllReadButton_->setAlpha(0);
            if (self->headerSpinner_) {
                self->headerSpinner_->setAlpha(1);
                self->headerSpinner_->startAnimating();
            }
        }, nullptr);
    });
}

void HXHomeTrayViewController::handleInboxEnd() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The pull control is made the first time a refresh ends, so pulling is not offered before
        // then. Later calls only stop it if it is turning.
        if (auto refresh = self->refreshControl()) {
            if (refresh->isRefreshing()) refresh->endRefreshing();
        } else {
            auto control = UIRefreshControl::create();
            control->addTargetActionForControlEvents(self->alive_.get(), [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) s->userPulledToRefresh();
            }, UIControlEventValueChanged);
            self->setRefreshControl(control);
        }
        // The change back waits one second, so that a very short refresh does not make the header
        // flicker. It reverses what handleInboxBegin faded.
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(0.4, 1.0, UIViewAnimationOptionNone, [self] {
            if (self->headerLabelLoading_) self->headerLabelLoading_->setAlpha(0);
            if (self->headerLabel_) self->headerLabel_->setAlpha(1);
            if (self->headerSpinner_) self->headerSpinner_->setAlpha(0);
            if (self->markAllReadButton_) self->markAllReadButton_->setAlpha(1);
        }, [weak](bool) {
            // The fade sets the button's alpha to 1 even if nothing is unread. The new count then
            // decides through the hidden flag whether it is really seen.
            if (auto s = weak.lock()) s->updateUnread();
        });
    });
}

void HXHomeTrayViewController::userPulledToRefresh() { HXApplicationTaskManager::sharedManager().updateInboxRightNow(); }

// ---------------------------------------------------------------------------------------------
// The placeholder first-group row

void HXHomeTrayViewController::maybeShowFirstGroupCell() {
    const void* target = alive_.get();
    // A new request replaces the waiting one, so a burst of store changes leads to one check.
    // Changes at 0, 0.2 and 0.3 seconds give a single check at about 0.7.
    cancelPreviousPerformRequests(target, kFirstGroupSelector, nullptr);
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    performAfterDelay(target, kFirstGroupSelector, kFirstGroupDelay, [weak] {
        if (auto self = weak.lock()) self->showFirstGroupCellDelayed();
    });
}

void HXHomeTrayViewController::showFirstGroupCellDelayed() {
    // Until the inbox has been fully refreshed, the groups may just not have arrived yet. Showing
    // the placeholder then would offer a first group to someone who already has some.
    if (!HXApplicationTaskManager::sharedManager().hasFullRefreshedInbox()) return;
    auto& data = HXDataManager::sharedInstance();
    showsNewGroupCell_ = data.numberOfGroups() < 1;
    if (!showsNewGroupCell_) {
        removeNewGroupCell();
        return;
    }
    // The fixed id makes this safe to repeat: an existing placeholder is kept as it is and nothing
    // is saved.
    if (!HXGroup::groupWithId(std::string(kFirstGroupId))) {
        auto group = HXGroup::fetchOrInsertWithId(std::string(kFirstGroupId));
        group->setGroupId(std::string(kFirstGroupId));
        group->setChatId(std::string(kFirstGroupId));
        group->setName(NSLocalizedString("Your first group"));
        group->setDetail(NSLocalizedString("Add via phone number or email"));
        group->setAvatarUrl(std::nullopt);
        // The inbox and hidden values must meet the list's fetch condition, or the placeholder
        // would be stored but never shown.
        group->setShowInInboxValue(true);
        group->setUnreadCountValue(0);
        group->setHiddenValue(false);
        group->setChatType(std::string(kFirstGroupChatType));
        // The list is sorted by this date, newest first, so a new placeholder starts at the top.
        if (!group->lastMessageDate()) group->setLastMessageDate(Date::now());
        if (!group->updatedAt()) group->setUpdatedAt(Date::now());
        data.save();
    }
    makeSureRightCellIsSelectedAnimated(true);
}

void HXHomeTrayViewController::removeNewGroupCell() {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return;
    // Does nothing when there is no placeholder, so it can be called on each check. The deletion
    // is made in the context and is not saved by this method.
    if (auto group = HXGroup::groupWithId(std::string(kFirstGroupId))) context->deleteObject(group);
}

// ---------------------------------------------------------------------------------------------
// The bottom bar, the mark-all-read button, the footer

void HXHomeTrayViewController::setupOtherViews() {
    auto root = view();
    bool pad = NSObjectHXAdditions::isIPad();
    // The bar, its buttons and their frames are made once. This method runs again after store
    // changes and appearances, and building them anew each time would stack bars on top of each
    // other.
    if (!toolBarView_) {
        auto bar = UIToolbar::create({{0, root->bounds().size.height - 44}, {root->bounds().size.width, 44}});
        bar->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
        bar->setBarStyle(UIBarStyleBlackTranslucent);
        bar->setBackgroundColor(UIColor::clearColor());
        if (pad || !NSObjectHXAdditions::isIOS7OrHigher())
            UIToolbariOS6FlatToolbar::flattenToolbarWithColor(*bar, UIColor::blackColor());
        bar->layer()->setMasksToBounds(false);
        toolBarView_ = bar;

        std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
        const void* target = alive_.get();
        startGroupButton_ = HXButton::create();
        startGroupButton_->setTitle(NSLocalizedString("start-group-label"));
        startGroupButton_->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("newGroup.pdf", CGSizeMake(20, 20)));
        startGroupButton_->setButtonBackgroundColor(trayColor());
        startGroupButton_->sizeToFit();
        startGroupButton_->addTargetActionForControlEvents(
            target, [](UIControl&, UIEvent*) { HXGroupMembersManager::sharedManager().startAGroup(); }, UIControlEventTouchUpInside);
        bar->addSubview(startGroupButton_);

        newsButton_ = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
            "activityNoCircle.pdf", "activityNoCircle.pdf", iconGrey(), CGSizeMake(32, 32));
        newsButton_->sizeToFit();
        newsButton_->addTargetActionForControlEvents(target, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->tappedNews();
        }, UIControlEventTouchUpInside);
        newsButton_->setAccessibilityHint(NSLocalizedString("news-label"));
        bar->addSubview(newsButton_);

        settingsButton_ = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize(
            "settingsSelected.pdf", "settingsSelected.pdf", iconGrey(), CGSizeMake(32, 28));
        settingsButton_->sizeToFit();
        settingsButton_->addTargetActionForControlEvents(target, [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->tappedSettings();
        }, UIControlEventTouchUpInside);
        settingsButton_->setAccessibilityHint(NSLocalizedString("settings-label"));
        bar->addSubview(settingsButton_);

        settingsAlertView_ = UIImageView::createWithImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(
            "error.pdf", CGSizeMake(18, 18), UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1.0),
            UIColor::colorWithWhiteAlpha(0.1, 0.6), false));
        settingsAlertView_->sizeToFit();
        settingsAlertView_->setFrame({{pad ? 26.0 : 31.0, 0}, settingsAlertView_->frame().size});
        settingsButton_->addSubview(settingsAlertView_);

        // On a phone with W at 320, S is 320 - 124 - 12 = 184. The news button runs from 6 to 56,
        // the start button from 68 to 252 and the settings button from 258 to 308. The iPad branch
        // uses buttons 41 wide, which leaves more for the middle one. A change to one of these
        // numbers has to be carried through the others.
        CGFloat W = pad ? root->bounds().size.width : (searchBar ? searchBar->frame().size.width : root->bounds().size.width);
        CGFloat S = std::floor(W - (pad ? 106 : 124) - 12);
        CGFloat h = bar->frame().size.height - 12;
        startGroupButton_->setFrame({{std::floor((W - S) / 2), 7}, {S, h}});
        newsButton_->setFrame({{6, 7}, {pad ? 41.0 : 50.0, h}});
        settingsButton_->setFrame({{S + (pad ? 53 : 62) + 12, 7}, {pad ? 41.0 : 50.0, h}});
        root->addSubview(bar);
    }
    // The button is only made here; its place is set when the table asks for a section header. It
    // is kept for reuse because headers come and go.
    if (!markAllReadButton_) {
        std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
        markAllReadButton_ = HXButton::create();
        markAllReadButton_->configureSubtleTrayPillButton();
        markAllReadButton_->setImage(UIImagePDFImageCreation::imageFromPDFNamedAtSize("done.pdf", CGSizeMake(13, 13)));
        markAllReadButton_->sizeToFit();
        markAllReadButton_->addTargetActionForControlEvents(alive_.get(), [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock()) self->markEverythingRead();
        }, UIControlEventTouchUpInside);
    }

    updateNewsBar();
    // The table and, on an iPad, the search bar share the same root, so the bottom bar is raised
    // above them again.
    root->bringSubviewToFront(toolBarView_);
    updateSearchBarFrame();
    if (!footerView_) {
        footerView_ = HXHomeTrayTableFooterView::create();
        footerView_->setConstrainToWidth(root->bounds().size.width - rightIndent());
        footerView_->delegate = std::static_pointer_cast<HXHomeTrayTableFooterViewDelegate>(sharedAs<HXHomeTrayViewController>());
    }
    // The present state is asked for here, because an autostart notice that came before the footer
    // existed was ignored by its handler.
    footerView_->setShowsAutostartLoading(HXApplicationTaskManager::sharedManager().isLoadingAutostartDMs());
    footerView_->setShowsInviteButton(!pad);
    footerView_->setShowsNoChatsLabel(false);
    footerView_->setBackgroundColor(trayColor());
    // The width can be 0 because the footer lays out its parts by the constrained width set above.
    // The height of 188 is fixed and does not follow the parts shown.
    footerView_->setFrame({{0, 0}, {0, 188}});
    UIEdgeInsets content = homeTableView_->contentInset();
    UIEdgeInsets indicators = homeTableView_->scrollIndicatorInsets();
    // The bar covers the bottom of the table. An inset of its height lets the last row and the
    // footer scroll clear of it, and the scroll indicator stops there too.
    content.bottom = indicators.bottom = toolBarView_->frame().size.height;
    if (pad && searchBar) content.top = indicators.top = searchBar->frame().size.height;
    homeTableView_->setContentInset(content);
    homeTableView_->setScrollIndicatorInsets(indicators);
    // The footer is handed over again after its frame was set, since the table takes the height
    // from the view at that time.
    homeTableView_->setTableFooterView(footerView_);
    footerView_->setNeedsLayout();
    footerView_->layoutIfNeeded();
}

void HXHomeTrayViewController::updateNewsBar() {
    // A settings change can arrive before the bar has been built. Nothing is lost, as
    // setupOtherViews calls this method once the button exists.
    if (!newsButton_) return;
    newsButton_->setIconTintColor(HXSettingsManager::sharedSettings().newsUnread()
                                      ? UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1.0)
                                      : iconGrey());
}

void HXHomeTrayViewController::updateSearchBarFrame() {
    if (!searchBar) return;
    bool active = searchDisplayController && searchDisplayController->isActive();
    CGRect f = searchBar->frame();
    f.origin = CGPointZero;
    // While searching, the bar spans the full width; otherwise it stops short of the right indent.
    // A view 320 wide with an indent of 40 gives 320 and 280.
    f.size.width = view()->bounds().size.width - (active ? 0 : rightIndent());
    searchBar->setFrame(f);
}

void HXHomeTrayViewController::updateSettingsAlertViewVisibility() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak] {
        auto self = weak.lock();
        if (!self || !self->settingsAlertView_) return;
        auto user = HXSettingsManager::sharedSettings().user();
        bool complete = user && user->hasAnAvatar() && user->verifiedPhone();
        bool noUser = !user || user->userId().empty();
        // The warning sign is shown only to a known user who lacks an avatar or a verified phone.
        // With no user, or one whose id is empty, there is nothing to complete and it stays
        // hidden.
        self->settingsAlertView_->setHidden(complete || noUser);
    });
}

void HXHomeTrayViewController::tappedNews() {
    HXViewManager::sharedManager().showNewsFeed();
    isShowingNews_ = true;
    // No conversation is the current one while the news is shown, so its row is cleared;
    // viewDidAppear puts the selection back.
    if (auto selected = homeTableView_->indexPathForSelectedRow()) homeTableView_->deselectRowAtIndexPathAnimated(*selected, true);
}

void HXHomeTrayViewController::tappedSettings() { HXViewManager::sharedManager().showSettings(); }

void HXHomeTrayViewController::handleAutostartBegin() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak] {
        auto self = weak.lock();
        // Without a footer there is nothing to update: when one is made it asks for the state
        // itself.
        if (!self || !self->footerView_) return;
        self->footerView_->setShowsAutostartLoading(true);
        self->footerView_->setNeedsLayout();
    });
}

void HXHomeTrayViewController::handleAutostartEnd() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    onMain([weak] {
        auto self = weak.lock();
        if (!self || !self->footerView_) return;
        self->footerView_->setShowsAutostartLoading(false);
        self->footerView_->setNeedsLayout();
    });
}

void HXHomeTrayViewController::footerViewDidTapInvite(HXHomeTrayTableFooterView*) {
    HXTracker::logEvent("Tap_Open_Invite_Friends_Dialog");
    // The selector is kept in a field while it is on screen. Both outcomes, contacts picked or
    // cancelled, release it.
    inviteSelector_ = HXTokenizedContactSelectorViewController::initWithStyle(UITableViewStylePlain);
    inviteSelector_->contactTypeToFetch = 1;
    inviteSelector_->pickerMode = 1;
    inviteSelector_->delegate =
        std::static_pointer_cast<HXTokenizedContactSelectorViewControllerDelegate>(sharedAs<HXHomeTrayViewController>());
    inviteSelector_->presentAsFormSheet();
}

bool HXHomeTrayViewController::contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                                             const std::vector<HXTokenObject>& picked) {
    std::vector<std::string> numbers;
    for (const auto& object : picked) {
        std::optional<std::string> number;
        // The number is taken from a phone entry or from a contact. Other objects and empty
        // numbers are dropped, so the logged count is of usable numbers and may be lower than the
        // count of picks: 5 picks with 2 lacking a number give 3.
        if (auto phone = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) number = phone->phoneNumber();
        else if (auto relationship = std::dynamic_pointer_cast<HXRelationship>(object)) number = relationship->phoneNumber();
        if (number && !number->empty()) numbers.push_back(*number);
    }
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    // The numbers are copied into the block, since it may run after this method has returned and
    // the picked list is only a reference. The list is held weakly for the same reason.
    auto done = [weak, numbers] {
        auto self = weak.lock();
        if (!self) return;
        HXViewManager::sharedManager().inviteSMSNumbersWithDelegate(
            numbers, std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(self));
        HXTracker::logEventWithParameters("Tap_Invite_Invite_Friends", nlohmann::json{{"count", std::to_string(numbers.size())}});
    };
    auto shown = selector ? selector->navigationController() : nullptr;
    std::shared_ptr<UIViewController> modal = shown ? std::static_pointer_cast<UIViewController>(shown) : nullptr;
    // The message sheet has to wait until the selector is gone, because UIKit does not present a
    // new sheet while another is being dismissed. With nothing presented the step runs at once.
    if (modal && modal->presentingViewController()) modal->dismissViewControllerAnimatedCompletion(true, done);
    else done();
    inviteSelector_.reset();
    return true;
}

void HXHomeTrayViewController::contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController* selector) {
    // A missing selector or token field counts as 0 tokens.
    const size_t tokens = selector && selector->tokenField() ? selector->tokenField()->tokenObjects().size() : 0;
    HXTracker::logEventWithParameters("Tap_Cancel_Invite_Friends", nlohmann::json{{"count", std::to_string(tokens)}});
    inviteSelector_.reset();
}

void HXHomeTrayViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                                MessageComposeResult result) {
    const std::string count = std::to_string(controller.recipients().size());
    // Sending and cancelling are logged with the number of recipients. A failed result is not
    // logged, but the sheet is closed in each case.
    if (result == MessageComposeResultSent) HXTracker::logEventWithParameters("Tap_Send_SMS_Invite", nlohmann::json{{"count", count}});
    else if (result == MessageComposeResultCancelled)
        HXTracker::logEventWithParameters("Tap_Cancel_SMS_Invite", nlohmann::json{{"count", count}});
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Mark all read and its button's visibility

void HXHomeTrayViewController::markEverythingRead() {
    auto image = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "done.pdf", CGSizeMake(38, 45), UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1.0));
    HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
        NSLocalizedString("mark-all-read-label"), image, NSLocalizedString("cancel-label"), nullptr,
        NSLocalizedString("generic-ok"),
        [](HXAlertView&) {
            // The changes are made off the main thread after the user confirms, as many messages
            // may have to be loaded and written.
            HXBackgroundManager::sharedManager()->runBackgroundBlock([] {
                auto& data = HXDataManager::sharedInstance();
                auto chats = data.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit("HXChat", "unreadCount > 0",
                                                                                                 CDValue(), {}, {}, 0);
                // With no unread conversation the block ends here, without a save and without a
                // notice.
                if (!chats || chats->empty()) return;
                for (auto& object : *chats)
                    if (auto chat = std::dynamic_pointer_cast<HXChat>(object)) chat->setUnreadCountValue(0);
                if (auto groups = data.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                        "HXGroup", "unreadCount > 0", CDValue(), {}, {}, 0)) {
                    for (auto& object : *groups)
                        if (auto group = std::dynamic_pointer_cast<HXGroup>(object)) group->setUnreadCountValue(0);
                }
                // The messages' own marks are cleared too, so an inbox refresh, which counts
                // them again, keeps the conversations read.
                for (const char* entity : {"HXLine", "HXDirectMessage"}) {
                    if (auto messages = data.entitiesPredicateKeyFieldValuePrefetchSortDescriptorsFetchLimit(
                            entity, "unread == YES", CDValue(), {}, {}, 0)) {
                        for (auto& object : *messages) object->setValueForKey(CDValue(false), "unread");
                    }
                }
                // The save comes before the notice, so that those who count again on hearing it
                // find the new values.
                data.save();
                NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged, nullptr);
            });
        },
        false);
}

// Starts a count of unread messages that decides whether the mark-all-read button is seen. The
// request goes to a background thread with a run loop, waits there for a second, counts in a
// background block and ends on the main queue. The last argument means the caller does not wait.
void HXHomeTrayViewController::updateUnread() {
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [weak] {
        if (auto self = weak.lock()) self->updateUnreadBackgroundThread();
    }, false);
}

void HXHomeTrayViewController::updateUnreadBackgroundThread() {
    const void* target = alive_.get();
    // Cancelling and scheduling both happen on the same thread, because delayed requests belong to
    // the run loop of the thread that made them. Each new request restarts the one-second wait, so
    // notices at 0, 0.5 and 0.9 seconds lead to one count at about 1.9.
    cancelPreviousPerformRequests(target, kUnreadSelector, nullptr);
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    performAfterDelay(target, kUnreadSelector, kUnreadDelay, [weak] {
        if (auto self = weak.lock()) self->updateUnreadBackgroundThreadDelayed();
    });
}

void HXHomeTrayViewController::updateUnreadBackgroundThreadDelayed() {
    cancelPreviousPerformRequests(alive_.get(), kUnreadSelector, nullptr);
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([weak] {
        std::int32_t unread = HXDataManager::sharedInstance().numberOfUnreadMessages();
        // The number is worked out in the background and only the result crosses to the main
        // queue, where the button may be touched.
        onMain([weak, unread] {
            auto self = weak.lock();
            if (!self || !self->markAllReadButton_) return;
            // A count of 0 hides the button and 1 or more shows it. The flag is written only when
            // it changes.
            bool hide = unread < 1;
            if (self->markAllReadButton_->isHidden() != hide) self->markAllReadButton_->setHidden(hide);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Search

void HXHomeTrayViewController::searchDisplayControllerWillBeginSearch(UISearchDisplayController* controller) {
    HXBaseTableViewController::searchDisplayControllerWillBeginSearch(controller);
    HXViewManager::sharedManager().clearLeftLedge();
    HXViewManager::sharedManager().clearSelectedChats();
    // The flag belongs to one search. If it were left set, the end of this search would not
    // restore the ledge after a cancel.
    justSelectedSomethingFromSearchResults_ = false;
}

bool HXHomeTrayViewController::searchDisplayControllerShouldReloadTableForSearchString(UISearchDisplayController* controller,
                                                                                      const std::string& searchString) {
    // The results are built anew for each text. Conversations come first and people second, and a
    // section is added only if it has rows. When only people match, they are therefore section 0
    // and not 1.
    searchResults_.clear();
    if (!searchString.empty()) {
        auto& data = HXDataManager::sharedInstance();
        // The first-group placeholder is not a conversation: a search never lists it.
        std::vector<NSManagedObjectPtr> chats;
        for (auto& object : data.searchChats(searchString)) {
            auto chat = std::dynamic_pointer_cast<HXChat>(object);
            if (chat && chat->chatType() == std::optional<std::string>(kFirstGroupChatType)) continue;
            chats.push_back(object);
        }
        // People who already appear through their direct conversation are left out below. If that
        // conversation has the id u7, a contact with user id u7 is skipped and the person is
        // listed once. Group ids are not collected, as they do not name a person.
        std::set<std::string> directIds;
        if (!chats.empty()) {
            for (auto& object : chats) {
                auto chat = std::dynamic_pointer_cast<HXChat>(object);
                if (chat && chat->isDirectMessage() && chat->chatId()) directIds.insert(*chat->chatId());
            }
            searchResults_.push_back({chats});
        }
        std::vector<NSManagedObjectPtr> people;
        for (auto& object : data.searchRelationships(searchString)) {
            auto contact = std::dynamic_pointer_cast<HXRelationship>(object);
            // A contact without a user id cannot be compared and stays in the list.
            if (contact && contact->userId() && directIds.count(*contact->userId())) continue;
            people.push_back(object);
        }
        if (!people.empty()) searchResults_.push_back({people});
    }
    if (controller) {
        auto results = controller->searchResultsTableView();
        results->setBackgroundColor(trayColor());
        results->separatorStyle = UITableViewCellSeparatorStyleNone;
    }
    // True makes the results table reload, which it needs because the results were replaced above.
    return true;
}

void HXHomeTrayViewController::searchDisplayControllerDidEndSearch(UISearchDisplayController* controller) {
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch() && wantsFullScreenLayout)
        UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(false, UIStatusBarAnimationFade);
    HXBaseTableViewController::searchDisplayControllerDidEndSearch(controller);
    // The ledge was cleared when the search began. It comes back only if the user left without
    // picking a result, since a picked one is about to open a conversation.
    if (!justSelectedSomethingFromSearchResults_) HXViewManager::sharedManager().restoreLeftLedge();
    std::weak_ptr<HXHomeTrayViewController> weak = sharedAs<HXHomeTrayViewController>();
    // The search bar goes back to its narrower width after a short wait. The selection is set at
    // the end, because it was cleared when the search started.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(0.2, 0.3, UIViewAnimationOptionCurveLinear, [weak] {
        if (auto self = weak.lock()) self->updateSearchBarFrame();
    }, [weak](bool) {
        if (auto self = weak.lock()) self->makeSureRightCellIsSelectedAnimated(false);
    });
}

// ---------------------------------------------------------------------------------------------
// Hiding a row

bool HXHomeTrayViewController::tableViewCanEditRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    // Derived from the editing style, so the two answers cannot disagree.
    return tableViewEditingStyleForRowAtIndexPath(table, indexPath) != UITableViewCellEditingStyleNone;
}

UITableViewCellEditingStyle HXHomeTrayViewController::tableViewEditingStyleForRowAtIndexPath(UITableView* table,
                                                                                            const NSIndexPath& indexPath) {
    if (isSearchTable(table)) return UITableViewCellEditingStyleNone;
    auto object = dataForTableAtIndexPath(table, indexPath);
    if (auto group = std::dynamic_pointer_cast<HXGroup>(object)) {
        // The placeholder is no real conversation and cannot be hidden; it goes away by itself
        // once there is a group.
        return group->chatType() == std::optional<std::string>(kFirstGroupChatType) ? UITableViewCellEditingStyleNone
                                                                                      : UITableViewCellEditingStyleDelete;
    }
    if (std::dynamic_pointer_cast<HXUser>(object)) return UITableViewCellEditingStyleDelete;
    // Missing objects, and rows that are neither a group nor a user, offer no action.
    return UITableViewCellEditingStyleNone;
}

std::string HXHomeTrayViewController::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView* table,
                                                                                                const NSIndexPath& indexPath) {
    return NSLocalizedString(std::dynamic_pointer_cast<HXGroup>(dataForTableAtIndexPath(table, indexPath)) ? "Hide Group"
                                                                                                          : "Hide Contact");
}

void HXHomeTrayViewController::tableViewCommitEditingStyleForRowAtIndexPath(UITableView* table, UITableViewCellEditingStyle,
                                                                           const NSIndexPath& indexPath) {
    if (isSearchTable(table)) return;
    auto chat = std::dynamic_pointer_cast<HXChat>(dataForTableAtIndexPath(table, indexPath));
    if (!chat) return;
    HXTracker::logEventWithParameters("Hide_Contact", nlohmann::json{{"via", "home_swipe"}});
    // The conversation is only marked as hidden and stays in the store. The fetch leaves out
    // hidden ones, so the row is removed through the change callbacks; removing it from the table
    // here as well would make the row counts disagree.
    chat->setHiddenValue(true);
    HXDataManager::sharedInstance().save();
    // A hidden conversation may have had unread messages, so the count is asked for again after
    // the save.
    NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged, nullptr);
}
