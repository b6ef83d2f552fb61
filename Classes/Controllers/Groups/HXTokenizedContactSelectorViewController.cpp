/*
 * Runs a contact picker: a table of address-book contacts, a token field above it that holds the
 * picks, and a horizontal strip of nearby users as the table's header. The token field is the one
 * record of what is picked; rows and strip items ask it whether to look selected. Typed text
 * passes through a delay into a new fetch and a new filter of the strip, and when the fetch finds
 * nothing a single row offers to add the typed text by hand. Picks from rows, comma, form or strip
 * end as tokens, and the field's callbacks then refresh the check marks and the Done button. Done
 * hands the token objects to the delegate. The strip and the tracking of picks, searches and
 * cancelling apply when pickerMode is 0.
 */
#include "Classes/Controllers/Groups/HXTokenizedContactSelectorViewController.h"

#include "Classes/Controllers/Groups/HXAddContactViewController.h"
#include "Classes/Controllers/Groups/HXNearbyUsersInfoFooterView.h"
#include "Classes/Controllers/Groups/HXNearbyUserCell.h"
#include "Classes/Controllers/Shell/HXHomeTrayCell.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXABContact.h"
#include "Classes/Model/HXABEmailAddress.h"
#include "Classes/Model/HXABPhoneNumber.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXAddressBookManager.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXBluetoothProximityManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/System/CBPeripheralManager.h"
#include "Platform/System/CLLocationManager.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/System/ABAddressBook.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableView.h"

#include <algorithm>

namespace {
// The two identifiers keep separate reuse queues, so a typed-entry row is not recycled as a
// contact row or the other way round, although both are HXHomeTrayCell objects.
constexpr const char* kContactCell = "ContactCell";
constexpr const char* kEntryCell = "EntryCell";

UIColorPtr nameColor() { return UIColor::colorWithRedGreenBlueAlpha(89 / 255.0, 88 / 255.0, 84 / 255.0, 1); }
UIColorPtr detailColor() { return UIColor::colorWithRedGreenBlueAlpha(163 / 255.0, 163 / 255.0, 155 / 255.0, 1); }

std::string text(const std::optional<std::string>& s) { return s.value_or(""); }

// What a token shows and belongs to, for each kind of picked object; none for other kinds.
struct TokenParts {
    // The object the pick belongs to. For a phone number or an email address it is the contact,
    // which lets a contact's row find out that one of its numbers is already a token.
    HXTokenObject master;
    std::string display;
};
// Tries the known kinds in turn. A number, address or relationship with a contact takes that
// contact as master and shows its full name; without one the object is its own master and shows
// its own number, address or name. For example, a phone number with no contact gives a pill with
// the number on it. A user is always its own master. An empty result makes selectedContact ignore
// the object.
std::optional<TokenParts> tokenPartsFor(const HXTokenObject& object) {
    if (auto phone = std::dynamic_pointer_cast<HXABPhoneNumber>(object)) {
        auto contact = phone->contact();
        return TokenParts{contact ? HXTokenObject(contact) : object,
                          contact ? text(contact->fullName()) : text(phone->phoneNumber())};
    }
    if (auto email = std::dynamic_pointer_cast<HXABEmailAddress>(object)) {
        auto contact = email->contact();
        return TokenParts{contact ? HXTokenObject(contact) : object,
                          contact ? text(contact->fullName()) : text(email->emailAddress())};
    }
    if (auto relationship = std::dynamic_pointer_cast<HXRelationship>(object)) {
        if (auto contact = relationship->contact()) return TokenParts{contact, text(contact->fullName())};
        return TokenParts{object, text(relationship->name())};
    }
    if (auto user = std::dynamic_pointer_cast<HXUser>(object)) return TokenParts{object, text(user->name())};
    return std::nullopt;
}
constexpr const char* kNearbyCell = "HXNearbyUserCell";
constexpr const char* kNearbyFooter = "HXNearbyUsersInfoFooterView";

// The strip's footer: the view that explains nearby users, or says that Bluetooth or a permission
// is missing, by its state (0 to 3). The nearby-users info footer view (HXNearbyUsersInfoFooterView)
// is made and given its state here; until it is, the footer is an empty space of its size.
std::shared_ptr<UICollectionReusableView> makeNearbyFooterView() {
    return HXNearbyUsersInfoFooterView::initWithFrame(CGRect{{0, 0}, {280, 280}});
}
// The state goes into the tag whatever the class of the view, and into the info view itself when
// the footer is one. A footer of another class therefore still carries its state.
void setNearbyFooterViewState(UICollectionReusableView& footer, int state) {
    footer.setTag(state);
    auto* info = dynamic_cast<HXNearbyUsersInfoFooterView*>(&footer);
    if (!info) return;
    info->setState(state);
    // The title and the text are read out on their own.
    if (info->titleLabel()) info->titleLabel()->setIsAccessibilityElement(true);
    if (info->descriptionLabel()) info->descriptionLabel()->setIsAccessibilityElement(true);
}
}  // namespace

// Hands the strip's questions to its selector (which cannot be a second scroll-view delegate itself).
class HXNearbyStripSource : public UICollectionViewDataSource, public UICollectionViewDelegate {
public:
    // The owner is kept as a plain pointer. The controller holds this source in
    // nearbyStripSource_, so a shared pointer back to it would form a cycle that keeps both alive.
    explicit HXNearbyStripSource(HXTokenizedContactSelectorViewController* owner) : owner_(owner) {}
    NSInteger numberOfSectionsInCollectionView(UICollectionView*) override { return 1; }
    NSInteger collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger) override {
        return owner_->numberOfItemsInNearbyStrip();
    }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* strip,
                                                                              const NSIndexPath& indexPath) override {
        return owner_->nearbyCellForItemAtIndexPath(strip, indexPath);
    }
    std::shared_ptr<UICollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
        UICollectionView* strip, const std::string& kind, const NSIndexPath& indexPath) override {
        // The strip registers a view for section footers alone, so a request for another kind,
        // such as a header, gets no view.
        if (kind != UICollectionElementKindSectionFooter) return nullptr;
        return owner_->nearbyFooterAtIndexPath(strip, indexPath);
    }
    // A tap is passed on as a toggle, and the controller decides from the token field whether it
    // picks or unpicks. The strip's own idea of the selection plays no part in that decision.
    void collectionViewDidSelectItemAtIndexPath(UICollectionView* strip, const NSIndexPath& indexPath) override {
        owner_->nearbyStripDidSelectItemAtIndexPath(strip, indexPath);
    }
    // A tap on a picked user reaches the strip as a deselection: it unpicks the same way.
    void collectionViewDidDeselectItemAtIndexPath(UICollectionView* strip, const NSIndexPath& indexPath) override {
        owner_->nearbyStripDidSelectItemAtIndexPath(strip, indexPath);
    }

private:
    HXTokenizedContactSelectorViewController* owner_;
};

// The table and the strip are made here and not in loadView, so both exist before the view is
// loaded. Methods that touch proximityHeaderView_, such as refreshNearbyCollectionView, rely on
// that.
HXTokenizedContactSelectorViewController::HXTokenizedContactSelectorViewController(UITableViewStyle style)
    : HXBaseTableViewController(style) {
    contactTableView_ = UITableView::create(CGRectZero, style);
    contactTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    proximityManager_ = HXApplicationTaskManager::sharedManager().bluetoothProximityManager();
    buildNearbyStrip();
}

// Takes the group whose members must not be offered again and gathers their user ids. The group is
// looked up again by its id, and the passed object is used when the lookup finds none. A null
// group empties the id list, so nobody is treated as a member. Members without a global user id
// are left out, as there is nothing to compare them by.
void HXTokenizedContactSelectorViewController::setGroup(const std::shared_ptr<HXGroup>& group) {
    group_ = group ? HXGroup::groupWithId(group->groupId()) : nullptr;
    if (group && !group_) group_ = group;
    memberUserIds_.clear();
    if (group_)
        for (auto& member : group_->members())
            if (member && member->globalUserId()) memberUserIds_.push_back(*member->globalUserId());
    // Both the rows' dimming and the strip's filter depend on memberUserIds_, so a group set after
    // loading has to refresh the two of them. Before loading there is nothing on screen to renew.
    if (isViewLoaded()) {
        tableView()->reloadData();
        refreshNearbyCollectionView();
    }
}

// The table goes into a plain container view instead of being the view itself. The token area can
// then lie over the table as a sibling and stay put while the list scrolls.
void HXTokenizedContactSelectorViewController::loadView() {
    auto view = UIView::create(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setTableView(contactTableView_);
    setView(view);
    view->addSubview(contactTableView_);
}

void HXTokenizedContactSelectorViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    // The alert is posted with a delay of zero, so it is shown from a later pass and not from
    // within viewDidLoad. Loading goes on regardless of the denied access.
    if (ABAddressBook::authorizationStatus() == ABAuthorizationStatus::Denied) {
        NSObjectHXAdditions::performBlockAfterDelay(
            [] { UIAlertView::create("", NSLocalizedString("no-address-book-access"), {}, NSLocalizedString("generic-ok"))->show(); },
            0);
    }
    // The button belongs to the controller's own navigation item, so its action holds the
    // controller weakly. A shared pointer would keep the controller alive for as long as its
    // button exists.
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
        NSLocalizedString("cancel-label"), UIBarButtonItemStylePlain, [weak](UIBarButtonItem&) {
            if (auto self = weak.lock()) self->cancel();
        }));
    setTitle(NSLocalizedString("contacts-label"));
    auto table = tableView();
    table->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    table->setFrame(view()->bounds());
    table->setOpaque(true);

    // The starting height is that of one line of tokens: heightForLines(1) gives 1 * 22 + 0 * 7 +
    // 24 = 46, the same as minHeight(). The width of 320 is provisional, as updateLayout replaces
    // it with the view's width.
    tokenField_ = HXTokenTextField::initWithFrame({{0, 0}, {320, HXTokenTextField::minHeight()}});
    tokenField_->traits.autocorrectionType = UITextAutocorrectionTypeNo;
    tokenField_->setPlaceholder(NSLocalizedString(phoneOnly() ? "token-contact-selector-placeholder-phone-only"
                                                              : "token-contact-selector-placeholder"));
    tokenField_->tokenDelegate = std::static_pointer_cast<HXTokenTextFieldDelegate>(sharedAs<HXTokenizedContactSelectorViewController>());
    tokenScrollView_ = UIScrollView::create({{0, 0}, {view()->bounds().size.width, HXTokenTextField::minHeight()}});
    tokenScrollView_->setBackgroundColor(UIColor::whiteColor());
    tokenScrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    tokenScrollView_->addSubview(tokenField_);
    // Added after the table, so the token area is drawn over it. The top inset set in updateLayout
    // keeps the first rows from being hidden underneath.
    view()->addSubview(tokenScrollView_);
    proximityHeaderView_->setFrame({{0, 0}, {view()->bounds().size.width, kNearbyStripHeight}});
    if (showsNearbyStrip()) table->setTableHeaderView(proximityHeaderView_);
    maybeShowDoneButton();
}

// Fits the token area to the field's current height, capped at kTokenAreaMaxHeight, and moves the
// table's content down by the same amount. It runs when the view is about to appear and whenever
// the field reports a changed layout, and does nothing while the field or the view does not exist
// yet.
void HXTokenizedContactSelectorViewController::updateLayout() {
    if (!tokenField_ || !isViewLoaded()) return;
    double width = view()->bounds().size.width;
    CGRect f = tokenField_->frame();
    f.size.width = width;
    tokenField_->setFrame(f);
    // Read before setContentSize overwrites it, because the comparison below needs the old height
    // to tell growth from shrinking.
    double previousContent = tokenScrollView_->contentSize().height;
    double height = std::min(f.size.height, kTokenAreaMaxHeight);
    tokenScrollView_->setFrame({f.origin, {width, height}});
    tokenScrollView_->setContentSize(f.size);
    // Past the cap the area scrolls. It jumps to the bottom when the field has just grown, so that
    // the newest line shows; when the height is unchanged or smaller the scroll position is not
    // touched.
    if (f.size.height > previousContent && f.size.height > kTokenAreaMaxHeight)
        tokenScrollView_->setContentOffset({0, f.size.height - kTokenAreaMaxHeight});
    auto table = tableView();
    UIEdgeInsets inset = table->contentInset();
    // Must be worked out with the old inset. With an inset of 46 and an offset of -46 the test is
    // -46 <= -45.5, so the list is at its top; if a second line of tokens raises the height to 75,
    // the offset becomes -75 and the first row stays in view. A list scrolled further down keeps
    // its offset. The half point absorbs rounding.
    bool atTop = table->contentOffset().y <= -inset.top + 0.5;
    inset.top = height;
    table->setContentInset(inset);
    UIEdgeInsets indicators = table->scrollIndicatorInsets();
    indicators.top = height;
    table->setScrollIndicatorInsets(indicators);
    if (atTop) table->setContentOffset({0, -height});
}

void HXTokenizedContactSelectorViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    updateLayout();
    // The full list is fetched on the first appearance. Later ones keep the existing controller,
    // and with it the current search result.
    if (!frc) updateFetchWithSearchString(std::nullopt);
    // The keyboard comes up at once, except under VoiceOver, where taking the focus would pull the
    // user straight into the text field.
    if (!UIAccessibilityIsVoiceOverRunning()) tokenField_->becomeFirstResponder();
}

// Dragging puts the keyboard away, so that more of the list is visible while scrolling. The text
// and the tokens stay as they are.
void HXTokenizedContactSelectorViewController::scrollViewWillBeginDragging(UIScrollView* scrollView) {
    HXBaseTableViewController::scrollViewWillBeginDragging(scrollView);
    if (tokenField_ && tokenField_->isFirstResponder()) tokenField_->resignFirstResponder();
}

// ---- the list ---------------------------------------------------------------------------------------------

void HXTokenizedContactSelectorViewController::updateFetchWithSearchString(const std::optional<std::string>& searchText) {
    // Swapping the fetched results controller while the table is applying changes from the old one
    // would make the table's row counts disagree with its data. The call therefore puts itself off
    // by 0.05 seconds, as often as needed, with the same search text.
    if (controllerIsUpdatingTable) {
        std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
        NSObjectHXAdditions::performBlockAfterDelay(
            [weak, searchText] {
                if (auto self = weak.lock()) self->updateFetchWithSearchString(searchText);
            },
            0.05);
        return;
    }
    // An unchanged search is not fetched again. The test for frc matters on the first call, where
    // both strings are empty optionals and would compare equal although nothing has been fetched.
    if (frc && searchText == lastSearchString_) return;
    lastSearchString_ = searchText;
    auto context = HXDataManager::sharedInstance().mainContext();
    if (!context) return;
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXABContact");
    request->setReturnsObjectsAsFaults(false);
    bool byLast = HXAddressBookManager::defaultSortOrder() == 1;
    // The full list is divided into sections by this key, and a fetched results controller needs
    // its rows sorted by the section key first. The name descriptors only order the contacts
    // within a letter, so they have to come after it.
    std::vector<NSSortDescriptor> sorts{NSSortDescriptor(HXABContact::sortLetterKey(), true)};
    if (byLast) {
        sorts.push_back(NSSortDescriptor("lastName", true, true));
        sorts.push_back(NSSortDescriptor("firstName", true, true));
    } else {
        sorts.push_back(NSSortDescriptor("firstName", true, true));
        sorts.push_back(NSSortDescriptor("lastName", true, true));
    }
    bool searching = searchText && !searchText->empty();
    std::vector<std::shared_ptr<NSPredicate>> filters;
    if (searching) {
        // Goes in front of the letter key, so a search is ordered by the relationship's letter
        // first. That is possible because the section key is applied to the full list and not to
        // searches.
        sorts.insert(sorts.begin(), NSSortDescriptor("relationship.sortLetter", true));
        // The typed text is only ever a bound argument of the predicate.
        filters.push_back(NSPredicate::predicateWithFormatArgs(
            "firstName CONTAINS[cd] %@ OR lastName CONTAINS[cd] %@ OR fullName CONTAINS[cd] %@ OR "
            "ANY phoneNumbers.phoneNumber CONTAINS[cd] %@ OR ANY emailAddresses.emailAddress CONTAINS[cd] %@",
            *searchText, *searchText, *searchText, *searchText, *searchText));
    }
    // Keeps contacts that have at least one phone number. While searching, this is joined with the
    // text filter by AND, so an email match alone does not bring in a contact without a number.
    if (phoneOnly()) filters.push_back(NSPredicate::predicateWithFormat("ANY phoneNumbers.phoneNumber != nil"));
    // With no filter the request gets no predicate and returns all contacts; a single filter is
    // used as it is, without an AND around it.
    if (filters.size() == 1) request->setPredicate(filters[0]);
    else if (filters.size() > 1) request->setPredicate(NSPredicate::andPredicateWithSubpredicates(filters));
    request->setSortDescriptors(sorts);
    auto controller = NSFetchedResultsController::create(request, context, searching ? "" : HXABContact::sortLetterKey(), "");
    // The old controller is cut off before it is replaced, so it cannot report changes for rows
    // the table no longer shows.
    if (frc) frc->setDelegate({});
    frc = controller;
    NSError error;
    if (!frc->performFetch(&error)) HXLog("the contacts could not be fetched: %s", error.localizedDescription().c_str());
    // Only the full list follows later store changes; a search result is a snapshot.
    if (!searching) frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXTokenizedContactSelectorViewController>()));
    if (isViewLoaded()) tableView()->reloadData();
}

// Brings the list and the strip in line with the typed text together. Typing arrives here through
// tokenFieldUpdatedTextTo, after its delay or at once when the field was emptied.
void HXTokenizedContactSelectorViewController::delayedSearch() {
    updateFetchWithSearchString(cleanProposedSearchString());
    refreshNearbyCollectionView();
}

// Empty text becomes no value at all, the same as on the first fetch. Clearing an already clear
// field thus compares equal to lastSearchString_ and causes no second fetch.
std::optional<std::string> HXTokenizedContactSelectorViewController::cleanProposedSearchString() const {
    if (proposedSearchString_.empty()) return std::nullopt;
    return proposedSearchString_;
}

// The order decides. Text counts as a phone number when it is valid and can also be normalized,
// then as an email address, and anything else is taken as a name, so there is an answer for every
// text.
HXTokenizedContactSelectorViewController::EntryKind HXTokenizedContactSelectorViewController::entryKindForText(const std::string& t) {
    if (NSStringHXAdditions::isValidPhoneNumber(t) && NSStringHXAdditions::normalizedPhoneNumber(t)) return EntryKind::Phone;
    if (NSStringHXAdditions::isValidEmailAddress(t)) return EntryKind::Email;
    return EntryKind::Name;
}

NSInteger HXTokenizedContactSelectorViewController::listSections() {
    return frc ? NSInteger(frc->sections().size()) : 0;
}

// True when the fetch is empty or not yet made and there is typed text. The table then has exactly
// one section with one row, which has no contact behind it. The data source methods ask this
// first, and they must agree within one reload or the table would look up a contact that does not
// exist.
bool HXTokenizedContactSelectorViewController::showsTypedEntryRow() {
    bool empty = !frc || frc->fetchedObjects().empty();
    return empty && tokenField_ && !tokenField_->cleanText().empty();
}

NSInteger HXTokenizedContactSelectorViewController::numberOfSectionsInTableView(UITableView*) {
    if (showsTypedEntryRow()) return 1;
    return listSections();
}

NSInteger HXTokenizedContactSelectorViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger section) {
    if (showsTypedEntryRow()) return 1;
    if (!frc) return 0;
    auto sections = frc->sections();
    // A section beyond the current result counts as empty instead of reading past the end of the
    // list.
    return section < NSInteger(sections.size()) ? NSInteger(sections[size_t(section)].numberOfObjects) : 0;
}

std::vector<std::string> HXTokenizedContactSelectorViewController::sectionIndexTitlesForTableView(UITableView*) {
    // The index at the side needs six sections, one more than the headers. With exactly five
    // letters the list shows headers but no index; with four it shows neither.
    if (showsTypedEntryRow() || listSections() < 6) return {};
    return frc->sectionIndexTitles();
}

std::string HXTokenizedContactSelectorViewController::tableViewTitleForHeaderInSection(UITableView*, NSInteger section) {
    if (showsTypedEntryRow() || listSections() < 5) return {};
    auto titles = frc->sectionIndexTitles();
    return section < NSInteger(titles.size()) ? titles[size_t(section)] : std::string();
}

double HXTokenizedContactSelectorViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) {
    // Uses the same limit of five sections as the titles above. If the two differed, there would
    // be blank bars or titles without room.
    return (!showsTypedEntryRow() && listSections() >= 5) ? 20 : 0;
}

double HXTokenizedContactSelectorViewController::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return 50; }

// A contact is compared through its relationship's user id, so one without a relationship or
// without a user id never counts as a member. The ids come from setGroup.
bool HXTokenizedContactSelectorViewController::isMemberContact(const std::shared_ptr<HXABContact>& contact) const {
    auto relationship = contact ? contact->relationship() : nullptr;
    if (!relationship || !relationship->userId()) return false;
    return std::find(memberUserIds_.begin(), memberUserIds_.end(), *relationship->userId()) != memberUserIds_.end();
}

std::shared_ptr<UITableViewCell> HXTokenizedContactSelectorViewController::tableViewCellForRowAtIndexPath(
    UITableView* table, const NSIndexPath& indexPath) {
    bool entry = showsTypedEntryRow();
    auto cell = std::dynamic_pointer_cast<HXHomeTrayCell>(table->dequeueReusableCellWithIdentifier(entry ? kEntryCell : kContactCell));
    if (!cell) {
        cell = HXHomeTrayCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, entry ? kEntryCell : kContactCell);
        cell->setupLightContactStyle();
        cell->setRepositionTextLabels(false);
        cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(16));
        cell->textLabel()->setTextColor(nameColor());
        cell->detailTextLabel()->setFont(UIFont::systemFontOfSize(12));
        cell->detailTextLabel()->setTextColor(detailColor());
        cell->setSelectionStyle(UITableViewCellSelectionStyleBlue);
    }
    // A recycled cell may still have the check mark, the faded content or the blocked taps of its
    // previous row. These three are reset here, before the branches below set them again where
    // they apply.
    cell->setAccessoryView(nullptr);
    cell->contentView()->setAlpha(1.0);
    cell->setUserInteractionEnabled(true);
    if (entry) {
        std::string typed = tokenField_->cleanText();
        switch (entryKindForText(typed)) {
            case EntryKind::Phone:
                cell->textLabel()->setText(NSLocalizedString("add-by-number-label"));
                cell->detailTextLabel()->setText(NSStringHXAdditions::normalizedPhoneNumber(typed).value_or(typed));
                break;
            case EntryKind::Email:
                // In phone-only mode the row explains that an email address cannot be used and
                // shows no address. A tap on it ends in addNewContactWithContactInfo, which
                // returns without opening the form.
                cell->textLabel()->setText(NSLocalizedString(phoneOnly() ? "invite-by-email-not-allowed" : "add-by-email-label"));
                cell->detailTextLabel()->setText(phoneOnly() ? "" : typed);
                break;
            case EntryKind::Name:
                cell->textLabel()->setText(NSLocalizedString("add-by-name-label"));
                cell->detailTextLabel()->setText(typed);
                break;
        }
        cell->setImageUrlStringAndPlaceholderImageNameAndFadeIn("", "", false);
        return cell;
    }
    auto contact = std::dynamic_pointer_cast<HXABContact>(dataForTableAtIndexPath(table, indexPath));
    if (!contact) return cell;
    cell->configureWithContactObject(contact);
    // The question is put to the token field on each configuration, so a row needs no selected
    // state of its own. Reloading a row is enough to bring its mark up to date.
    if (tokenField_->hasTokenObject(contact)) {
        auto mark = UIImageView::createWithImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("done.pdf", {20, 20}, nameColor()));
        mark->setFrame({{0, 0}, {20, 20}});
        cell->setAccessoryView(mark);
    }
    if (auto relationship = contact->relationship()) {
        bool member = isMemberContact(contact);
        cell->setImageUrlStringAndPlaceholderImageNameAndFadeIn(text(relationship->avatarUrl()), UIImageHXAdditions::defaultAvatarName(), !member);
        // Existing members stay in the list, faded and closed to taps, so the user sees why they
        // cannot be added. The selection method checks for membership again on its own.
        if (member) {
            cell->detailTextLabel()->setText(NSLocalizedString("already-in-this-group"));
            cell->setUserInteractionEnabled(false);
            cell->contentView()->setAlpha(0.5);
        }
    } else {
        cell->setImageUrlStringAndPlaceholderImageNameAndFadeIn("", "", false);
    }
    return cell;
}

void HXTokenizedContactSelectorViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPathAnimated(indexPath, true);
    // Has to come before the contact lookup: the typed-entry row has an index path too, but no
    // contact belongs to it.
    if (showsTypedEntryRow()) {
        addNewContactWithContactInfo(tokenField_->cleanText());
        return;
    }
    auto contact = std::dynamic_pointer_cast<HXABContact>(dataForTableAtIndexPath(table, indexPath));
    if (!contact || isMemberContact(contact)) return;
    if (tokenField_->hasTokenObject(contact)) {
        // removeTokenObject takes the token away without notifying the delegate, so
        // tokenFieldRemovedTokenObjectWithMasterObject does not run. The row and the Done button
        // are therefore updated by hand here.
        tokenField_->removeTokenObject(contact);
        table->reloadRowsAtIndexPathsWithRowAnimation({indexPath}, UITableViewRowAnimationNone);
        maybeShowDoneButton();
        return;
    }
    pickFromList(contact, indexPath);
}

// Decides which of a contact's objects becomes the token. A contact with a relationship is picked
// directly. Otherwise two or more numbers bring up a choice, then two or more email addresses do,
// unless only phones are allowed. A contact with one number and two addresses gets the address
// sheet, while in phone-only mode its number is taken at once.
void HXTokenizedContactSelectorViewController::pickFromList(const std::shared_ptr<HXABContact>& contact, const NSIndexPath& indexPath) {
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    // Shows a sheet whose labels and objects run in parallel, so both lists must be filled in the
    // same order. The inner block copies the objects and the index path because it runs after this
    // method has returned, and holds the controller weakly in case the picker is gone by then.
    auto offer = [&](const std::string& title, std::vector<HXTokenObject> objects, std::vector<std::string> labels) {
        auto sheet = SA_ActionSheet::create(NSLocalizedString(title), NSLocalizedString("cancel-label"), "", labels);
        sheet->showInViewButtonBlock(view(), [weak, objects, indexPath, sheet = sheet.get()](NSInteger index) {
            auto self = weak.lock();
            if (!self) return;
            NSInteger first = sheet->firstOtherButtonIndex();
            // Button positions are counted from the first ordinary button. If that is 1, button 2
            // picks objects[1]. Cancel and positions outside the list pick nothing.
            if (index == sheet->cancelButtonIndex() || index < first || index - first >= NSInteger(objects.size())) return;
            self->selectedContact(objects[size_t(index - first)]);
            self->tableView()->reloadRowsAtIndexPathsWithRowAnimation({indexPath}, UITableViewRowAnimationNone);
            self->logQueueingEvent();
        });
    };
    if (!contact->relationship()) {
        auto numbers = contact->phoneNumbers();
        if (numbers.size() >= 2) {
            std::vector<HXTokenObject> objects;
            std::vector<std::string> labels;
            for (auto& n : numbers) {
                objects.push_back(n);
                labels.push_back(text(n->label()) + " " + NSStringHXAdditions::normalizedPhoneNumber(text(n->phoneNumber())).value_or(text(n->phoneNumber())));
            }
            offer("pick-number-actionsheet-title", objects, labels);
            return;
        }
        auto emails = contact->emailAddresses();
        if (emails.size() >= 2 && !phoneOnly()) {
            std::vector<HXTokenObject> objects;
            std::vector<std::string> labels;
            for (auto& e : emails) {
                objects.push_back(e);
                labels.push_back(text(e->emailAddress()));
            }
            offer("pick-email-actionsheet-title", objects, labels);
            return;
        }
    }
    auto object = appropriateObjectForContact(contact, phoneOnly());
    if (!object) return;
    // Read before the token is added, so that it describes the field as it was when the row was
    // tapped. With typed text the single-row reload is skipped, since a change of the text can
    // replace the list and the index path with it.
    bool typed = !tokenField_->cleanText().empty();
    selectedContact(object);
    logQueueingEvent();
    if (!typed) tableView()->reloadRowsAtIndexPathsWithRowAnimation({indexPath}, UITableViewRowAnimationNone);
}

// The order of preference is the relationship, the first phone number, then the first email
// address. In phone-only mode the search stops after the numbers, so a contact with nothing but
// addresses gives null and cannot be picked. A relationship is returned in either mode.
HXTokenObject HXTokenizedContactSelectorViewController::appropriateObjectForContact(const std::shared_ptr<HXABContact>& contact,
                                                                                    bool phoneOnly) {
    if (!contact) return nullptr;
    if (auto relationship = contact->relationship()) return relationship;
    auto numbers = contact->phoneNumbers();
    if (!numbers.empty()) return numbers.front();
    if (phoneOnly) return nullptr;
    auto emails = contact->emailAddresses();
    if (!emails.empty()) return emails.front();
    return nullptr;
}

// Works as a toggle: an object that already has a token loses it, otherwise it gets one. Null
// objects, kinds unknown to tokenPartsFor and, in phone-only mode, email addresses are ignored.
// The removal sends no notification, hence the direct call for the Done button; after an addition
// the field's callback takes care of it.
void HXTokenizedContactSelectorViewController::selectedContact(const HXTokenObject& object) {
    if (!object || !tokenField_) return;
    if (phoneOnly() && std::dynamic_pointer_cast<HXABEmailAddress>(object)) return;
    if (tokenField_->hasTokenObject(object)) {
        tokenField_->removeTokenObject(object);
        maybeShowDoneButton();
        return;
    }
    auto parts = tokenPartsFor(object);
    if (!parts) return;
    tokenField_->addTokenObjectWithMasterObjectWithDisplayString(object, parts->master, parts->display);
}

// Names the event after the last search that was actually fetched, not after the text now in the
// field. Text still waiting for its delay does not count as a search.
void HXTokenizedContactSelectorViewController::logQueueingEvent() {
    if (pickerMode != 0) return;
    HXTracker::logEventWithGroupAndParameters(
        lastSearchString_ && !lastSearchString_->empty() ? "Add_Contact_Queue_via_Search" : "Add_Contact_Queue_via_Default_List",
        group_, std::nullopt);
}

// Opens the form for entering a contact, filled with the typed text. Its result comes back through
// addContactControllerReturnedContact or addContactControllerCancelled, as this controller is the
// form's delegate.
void HXTokenizedContactSelectorViewController::addNewContactWithContactInfo(const std::string& info) {
    EntryKind kind = entryKindForText(info);
    if (phoneOnly() && kind == EntryKind::Email) return;
    if (pickerMode == 0)
        HXTracker::logEventWithGroupAndParameters(kind == EntryKind::Email   ? "Tap_Add_Contact_By_Email"
                                                  : kind == EntryKind::Phone ? "Tap_Add_Contact_By_Phone"
                                                                             : "Tap_Add_Contact_By_Name",
                                                  group_, std::nullopt);
    auto form = HXAddContactViewController::initWithContactInfoAndDelegate(
        info, std::static_pointer_cast<HXAddContactViewControllerDelegate>(sharedAs<HXTokenizedContactSelectorViewController>()));
    auto wrapper = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(form, true);
    // The navigation controller presents the form when there is one, so that the form covers the
    // whole picker including its bar.
    if (auto navigation = navigationController()) navigation->presentViewControllerAnimatedCompletion(wrapper, true, nullptr);
    else presentViewControllerAnimatedCompletion(wrapper, true, nullptr);
}

void HXTokenizedContactSelectorViewController::addContactControllerReturnedContact(HXAddContactViewController* form,
                                                                                  const std::shared_ptr<NSManagedObject>& entry) {
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    // The pick waits until the form has been dismissed, so the token is added with the picker back
    // on screen. If the form is not being presented there is no dismissal to wait for and the pick
    // is made at once.
    auto pick = [weak, entry] {
        auto self = weak.lock();
        if (!self) return;
        self->selectedContact(entry);
        if (self->pickerMode == 0) HXTracker::logEventWithGroupAndParameters("Add_Contact_GPQueue_Manual", self->group_, std::nullopt);
    };
    if (form && form->presentingViewController()) form->dismissViewControllerAnimatedCompletion(true, pick);
    else pick();
}

void HXTokenizedContactSelectorViewController::addContactControllerCancelled(HXAddContactViewController*) {
    if (pickerMode == 0) HXTracker::logEventWithGroupAndParameters("Cancel_Manual_Contact_Add_to_Group", group_, std::nullopt);
}

// ---- Done and Cancel ------------------------------------------------------------------------------------------

void HXTokenizedContactSelectorViewController::maybeShowDoneButton() {
    if (!tokenField_) return;
    // The button exists exactly when there is something to return, so an empty selection cannot be
    // confirmed.
    if (tokenField_->tokenViews().empty()) {
        navigationItem()->setRightBarButtonItemAnimated(nullptr, true);
        return;
    }
    // A button that is already there is kept. Otherwise the second and later tokens would each
    // animate in a new one.
    if (navigationItem()->rightBarButtonItem()) return;
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    navigationItem()->setRightBarButtonItemAnimated(
        UIBarButtonItem::itemWithTitleStyleAction(NSLocalizedString("done-label"), UIBarButtonItemStyleDone,
                                                  [weak](UIBarButtonItem&) {
                                                      if (auto self = weak.lock()) self->returnSelectedContacts();
                                                  }),
        true);
}

void HXTokenizedContactSelectorViewController::returnSelectedContacts() {
    // Holds a reference for the length of the method, because the delegate may let go of the
    // picker while handling the result, and members are still read afterwards.
    auto keep = sharedAs<HXTokenizedContactSelectorViewController>();
    bool delegateDismisses = false;
    // The delegate answers whether it closes the picker itself. On false, or when there is no
    // delegate any more, the picker dismisses itself so that it does not stay open.
    if (auto d = delegate.lock()) delegateDismisses = d->contactSelectorPickedContacts(this, tokenField_->tokenObjects());
    if (!delegateDismisses) dismissViewControllerAnimatedCompletion(true, nullptr);
    if (pickerMode == 0) {
        HXTracker::logEventWithGroupAndParameters("Tap_Done_Add_Members_to_Group", group_,
                                                  nlohmann::json{{"nearby_count", numberOfNearbyUsersAdded}});
        HXTracker::logEventWithParameters("Nearby Users Discovered", nlohmann::json{{"count", nearbyUsersFound()}});
    }
}

// Tells the delegate first and then dismisses in any case; unlike with Done, the delegate has no
// say in that. The count of nearby users is logged here only when some were found.
void HXTokenizedContactSelectorViewController::cancel() {
    auto keep = sharedAs<HXTokenizedContactSelectorViewController>();
    if (auto d = delegate.lock()) d->contactSelectorCancelledAdd(this);
    if (pickerMode == 0 && nearbyUsersFound() > 0)
        HXTracker::logEventWithParameters("Nearby Users Discovered", nlohmann::json{{"count", nearbyUsersFound()}});
    dismissViewControllerAnimatedCompletion(true, nullptr);
}

// ---- the token field -----------------------------------------------------------------------------------------

void HXTokenizedContactSelectorViewController::tokenFieldNeedsLayout(HXTokenTextField*) { updateLayout(); }

void HXTokenizedContactSelectorViewController::tokenFieldBecameFirstResponder(HXTokenTextField*) {
    // The search event is logged for the first focus alone. The flag lives as long as the
    // controller, so coming back to the field does not log again.
    if (hasTrackedSearchEvent_) return;
    hasTrackedSearchEvent_ = true;
    if (pickerMode == 0) HXTracker::logEventWithGroupAndParameters("Tap_Search_Contacts", group_, std::nullopt);
}

void HXTokenizedContactSelectorViewController::tokenFieldUpdatedTextTo(HXTokenTextField*, const std::string& typed) {
    // Each change takes a new number, and a delayed search runs only if its number is still the
    // latest. Typing "a" and then "b" quickly gives 1 and 2: the first timer finds 2 and stops,
    // the second one searches. Emptying the field raises the number as well, which cancels waiting
    // searches, and then shows the full list without delay.
    std::uint64_t generation = ++searchGeneration_;
    proposedSearchString_ = typed;
    if (typed.empty()) {
        delayedSearch();
        return;
    }
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    NSObjectHXAdditions::performBlockAfterDelay(
        [weak, generation] {
            auto self = weak.lock();
            if (self && self->searchGeneration_ == generation) self->delayedSearch();
        },
        kSearchDelay);
}

// Turns the typed text into a token when it is unambiguous. One match is picked after a short
// delay, no match opens the form with the text, and several matches change nothing, leaving the
// choice to the list.
void HXTokenizedContactSelectorViewController::tokenFieldWantsToTokenize(HXTokenTextField*, const std::string& typed) {
    auto matches = HXDataManager::sharedInstance().searchAllContactTypes(typed);
    if (matches.size() == 1) {
        std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
        HXTokenObject match = matches.front();
        NSObjectHXAdditions::performBlockAfterDelay(
            [weak, match] {
                if (auto self = weak.lock()) self->selectedContact(match);
            },
            0.1);
    } else if (matches.empty()) {
        addNewContactWithContactInfo(typed);
    }
}

void HXTokenizedContactSelectorViewController::tokenFieldRemovedTokenObjectWithMasterObject(HXTokenTextField*, const HXTokenObject&,
                                                                                          const HXTokenObject&) {
    auto visible = tableView()->indexPathsForVisibleRows();
    // Visible rows are reloaded because the removed token may belong to any of them; rows out of
    // sight ask the token field when they are next configured. The typed-entry row carries no mark
    // and is left alone.
    if (!visible.empty() && !showsTypedEntryRow()) tableView()->reloadRowsAtIndexPathsWithRowAnimation(visible, UITableViewRowAnimationNone);
    maybeShowDoneButton();
    if (pickerMode == 0) HXTracker::logEventWithGroupAndParameters("Remove_Contact_Queue", group_, std::nullopt);
}

void HXTokenizedContactSelectorViewController::tokenFieldAddedTokenObjectWithMasterObject(HXTokenTextField*, const HXTokenObject&,
                                                                                        const HXTokenObject&) {
    // The check marks follow the tokens, however the token came (row, comma, nearby strip).
    auto visible = tableView()->indexPathsForVisibleRows();
    if (!visible.empty() && !showsTypedEntryRow()) tableView()->reloadRowsAtIndexPathsWithRowAnimation(visible, UITableViewRowAnimationNone);
    maybeShowDoneButton();
}

// ---- the nearby-users strip ------------------------------------------------------------------------------------

void HXTokenizedContactSelectorViewController::buildNearbyStrip() {
    // Runs from the constructor, when no shared pointer to the controller can be obtained yet.
    // That is why the source gets a plain this. The frame stays zero until viewDidLoad knows the
    // width.
    proximityHeaderViewLayout_ = std::make_shared<UICollectionViewFlowLayout>();
    proximityHeaderViewLayout_->scrollDirection = UICollectionViewScrollDirectionHorizontal;
    proximityHeaderViewLayout_->itemSize = {80, 100};
    proximityHeaderViewLayout_->minimumInteritemSpacing = 10;
    proximityHeaderViewLayout_->minimumLineSpacing = 10;
    proximityHeaderViewLayout_->footerReferenceSize = {280, 280};
    proximityHeaderView_ = UICollectionView::create(CGRectZero, proximityHeaderViewLayout_);
    proximityHeaderView_->setContentInset({0, 10, 0, 44});
    proximityHeaderView_->showsHorizontalScrollIndicator = false;
    proximityHeaderView_->alwaysBounceHorizontal = false;
    proximityHeaderView_->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(247 / 255.0, 247 / 255.0, 247 / 255.0, 1));
    // Scrolling starts switched off, and refreshNearbyCollectionView turns it on once there is
    // somebody to scroll to.
    proximityHeaderView_->setScrollEnabled(false);
    // Every picked nearby user shows picked, whatever was tapped last.
    proximityHeaderView_->allowsMultipleSelection = true;
    nearbyStripSource_ = std::make_shared<HXNearbyStripSource>(this);
    proximityHeaderView_->setDataSource(nearbyStripSource_);
    proximityHeaderView_->setCollectionDelegate(nearbyStripSource_);
    proximityHeaderView_->registerCellFactory(kNearbyCell, [] { return HXNearbyUserCell::initWithFrame({{0, 0}, {80, 100}}); });
    proximityHeaderView_->registerSupplementaryFactory(UICollectionElementKindSectionFooter, kNearbyFooter,
                                                       [] { return makeNearbyFooterView(); });
}

void HXTokenizedContactSelectorViewController::presentAsFormSheet() {
    auto navigation = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(
        sharedAs<HXTokenizedContactSelectorViewController>(), true);
    navigation->setModalPresentationStyle(UIModalPresentationFormSheet);
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(navigation, true, false);
}

bool HXTokenizedContactSelectorViewController::showsNearbyStrip() const {
    return pickerMode == 0 && proximityManager_ && proximityManager_->trackingIsSupported();
}

// Counts everybody discovered, including group members and users hidden by the typed text. The
// number can therefore be larger than that of the items in the strip.
std::int64_t HXTokenizedContactSelectorViewController::nearbyUsersFound() const {
    if (!proximityManager_) return 0;
    auto users = proximityManager_->discoveredUsers();
    return users ? std::int64_t(users->size()) : 0;
}

void HXTokenizedContactSelectorViewController::viewDidAppear(bool animated) {
    HXBaseTableViewController::viewDidAppear(animated);
    std::weak_ptr<HXTokenizedContactSelectorViewController> weak = sharedAs<HXTokenizedContactSelectorViewController>();
    // An observer left from an earlier appearance is removed first. With two of them, a single
    // change would refresh the strip twice.
    if (nearbyObserver_) NSNotificationCenter::defaultCenter().removeObserver(nearbyObserver_);
    nearbyObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXBluetoothProximityDiscoveredUsersChanged, nullptr, DispatchQueue::main(), [weak](const NSNotification&) {
            if (auto self = weak.lock()) self->refreshNearbyCollectionView();
        });
    if (showsNearbyStrip()) proximityManager_->startListening();
    // Takes in the users discovered before the observer was added, for whom no further
    // notification may come.
    refreshNearbyCollectionView();
}

// Undoes what viewDidAppear began: the observer goes and the listening stops, so nothing is
// tracked for a picker that is off screen. The next appearance starts both again.
void HXTokenizedContactSelectorViewController::viewDidDisappear(bool animated) {
    HXBaseTableViewController::viewDidDisappear(animated);
    if (nearbyObserver_) {
        NSNotificationCenter::defaultCenter().removeObserver(nearbyObserver_);
        nearbyObserver_.reset();
    }
    if (pickerMode == 0 && proximityManager_) proximityManager_->stopListening();
}

// Rebuilds the strip from the discovered users, less the group's members and those who do not
// match the typed text. It runs after a discovery, a search, a tap in the strip and a change of
// group, and does nothing outside mode 0.
void HXTokenizedContactSelectorViewController::refreshNearbyCollectionView() {
    if (pickerMode != 0 || !proximityManager_) return;
    if (auto peripheral = proximityManager_->peripheralManager()) {
        // Bluetooth may be switched on after the picker has appeared, so each refresh checks
        // whether listening can begin now. The test of isListening avoids a second start.
        if (peripheral->state() == CBPeripheralManagerStatePoweredOn && !proximityManager_->isListening())
            proximityManager_->startListening();
    }
    bool tracking = proximityManager_->trackingIsSupported();
    // Puts the header back if an earlier search without matches took it away. The filter below can
    // remove it again in the same pass.
    if (tracking && isViewLoaded()) tableView()->setTableHeaderView(proximityHeaderView_);
    std::vector<std::shared_ptr<HXUser>> users;
    if (auto found = proximityManager_->discoveredUsers()) {
        // Walks the list from its end, so the user who stands last in it comes first in the strip.
        // Null entries and members of the group are skipped; a user without an id cannot be
        // matched to a member and stays.
        for (auto it = found->rbegin(); it != found->rend(); ++it) {
            const auto& user = *it;
            if (!user) continue;
            auto id = user->userId();
            if (id && std::find(memberUserIds_.begin(), memberUserIds_.end(), *id) != memberUserIds_.end()) continue;
            users.push_back(user);
        }
    }
    const std::string& typed = proposedSearchString_;
    if (!typed.empty()) {
        const auto options = NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch;
        // Both sides are folded in the same way, so case and accents do not count: "jose" finds
        // "José". The match may lie anywhere in the name, not just at its start.
        const std::string needle = NSString::foldedString(typed, options);
        users.erase(std::remove_if(users.begin(), users.end(),
                                   [&](const std::shared_ptr<HXUser>& user) {
                                       return NSString::foldedString(text(user->name()), options).find(needle) == std::string::npos;
                                   }),
                    users.end());
        // Nobody nearby matches: the strip steps aside until the text changes.
        if (users.empty() && isViewLoaded()) tableView()->setTableHeaderView(nullptr);
    }
    // Must be set before reloadData, because the strip's source takes its item count and its cells
    // from this list.
    nearbyUsers_ = std::move(users);
    proximityHeaderView_->setScrollEnabled(!nearbyUsers_.empty());
    proximityHeaderView_->reloadData();
    // The strip's selection is the token field's: a user is picked exactly while it holds a token.
    for (size_t i = 0; i < nearbyUsers_.size(); ++i) {
        bool picked = tokenField_ && tokenField_->hasTokenObject(nearbyUsers_[i]);
        if (picked) proximityHeaderView_->selectItemAtIndexPath(NSIndexPath{0, i});
        else proximityHeaderView_->deselectItemAtIndexPath(NSIndexPath{0, i});
    }
}

// Bluetooth is checked before location: switched off gives 1 and a refused permission gives 3,
// whatever the location status is. Without a peripheral manager, or in another Bluetooth state,
// the location status chooses between 0 and 2. State 0 is the one that is logged as having enough
// permissions.
int HXTokenizedContactSelectorViewController::nearbyFooterState() const {
    auto peripheral = proximityManager_ ? proximityManager_->peripheralManager() : nullptr;
    auto state = peripheral ? peripheral->state() : CBPeripheralManagerStateUnknown;
    if (state == CBPeripheralManagerStatePoweredOff) return 1;
    if (state == CBPeripheralManagerStateUnauthorized) return 3;
    return CLLocationManager::authorizationStatus() == 3 ? 0 : 2;
}

std::shared_ptr<UICollectionViewCell> HXTokenizedContactSelectorViewController::nearbyCellForItemAtIndexPath(
    UICollectionView* strip, const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXNearbyUserCell>(strip->dequeueReusableCellWithReuseIdentifierForIndexPath(kNearbyCell, indexPath));
    // An index path from before the list became shorter could point past its end. Such an item
    // gets the bare cell instead of reading outside nearbyUsers_.
    if (!cell || indexPath.item() >= nearbyUsers_.size()) return cell;
    const auto& user = nearbyUsers_[indexPath.item()];
    cell->avatarImageView()->setImageWithURLStringPlaceholderImageNameAndFadeIn(
        NSStringHXAdditions::previewPhotoUrl(text(user->avatarUrl())), UIImageHXAdditions::defaultAvatarName(), true);
    cell->usernameLabel()->setText(text(user->name()));
    cell->setIsAccessibilityElement(true);
    cell->setAccessibilityLabel(text(user->name()));
    // A cell can be made or recycled at any time while scrolling, so it takes its selected look
    // from the token field here too.
    cell->setSelected(tokenField_ && tokenField_->hasTokenObject(user));
    return cell;
}

std::shared_ptr<UICollectionReusableView> HXTokenizedContactSelectorViewController::nearbyFooterAtIndexPath(
    UICollectionView* strip, const NSIndexPath& indexPath) {
    auto footer = strip->dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(UICollectionElementKindSectionFooter,
                                                                                              kNearbyFooter, indexPath);
    if (!footer) return footer;
    int state = nearbyFooterState();
    setNearbyFooterViewState(*footer, state);
    // The strip asks for its footer again on reloads, so the permission event is limited to the
    // first time in the life of the controller.
    if (!hasTrackedBeaconPermissionEvent_) {
        hasTrackedBeaconPermissionEvent_ = true;
        HXTracker::logEventWithParameters("Enough permissions for iBeacon", nlohmann::json{{"authed", state == 0 ? 1 : 0}});
    }
    return footer;
}

// Toggles the tapped user. The user serves as both token and master, so the same object finds the
// token again later. The removal does not notify, which is why the Done button is updated here.
// The counter goes up with a pick and down with an unpick made in the strip, and is sent along
// when Done is tapped.
void HXTokenizedContactSelectorViewController::nearbyStripDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& indexPath) {
    if (!tokenField_ || indexPath.item() >= nearbyUsers_.size()) return;
    auto user = nearbyUsers_[indexPath.item()];
    if (tokenField_->hasTokenObject(user)) {
        tokenField_->removeTokenObject(user);
        --numberOfNearbyUsersAdded;
        maybeShowDoneButton();
    } else {
        tokenField_->addTokenObjectWithMasterObjectWithDisplayString(user, user, text(user->name()));
        HXTracker::logEventWithParameters("Nearby User Tapped", nlohmann::json::object());
        ++numberOfNearbyUsersAdded;
    }
    // The tap has already changed the strip's own selection, so the refresh sets it again from the
    // token field and the two agree.
    refreshNearbyCollectionView();
}
