#include "Classes/Controllers/Groups/HXContactsListViewController.h"

#include "Classes/Controllers/Chat/HXDirectMessageChatViewController.h"
#include "Classes/Controllers/Shell/HXHomeTrayCell.h"
#include "Classes/Controllers/Shell/HXLoadingViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXRelationship.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXUpdateRelationshipsOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/CoreData/NSSortDescriptor.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationItem.h"

void HXContactsListViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    tableView()->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    setTitle(NSLocalizedString("contacts-label"));
    tableView()->setBackgroundColor(UIColor::whiteColor());
    tableView()->setTableHeaderView(nullptr);
    safeSetupFetchController();
    HXUpdateRelationshipsOperation::updateRecentRelationships();
}

void HXContactsListViewController::setupFetchController() {
    if (frc) return;
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) {
        _hasThrownExceptionGettingData = true;
        return;
    }
    auto request = NSFetchRequest::fetchRequestWithEntityName("HXRelationship");
    request->setPredicate(NSPredicate::predicateWithFormat("hidden == 0", {}));
    request->setSortDescriptors({NSSortDescriptor("sortLetter", true), NSSortDescriptor("name", true)});
    request->setReturnsObjectsAsFaults(false);
    frc = NSFetchedResultsController::create(request, context, "sortLetter", "");
    frc->performFetch();
    tableView()->reloadData();
    frc->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<HXContactsListViewController>()));
}

std::string HXContactsListViewController::tableViewTitleForHeaderInSection(UITableView*, NSInteger section) {
    if (!frc) return {};
    auto titles = frc->sectionIndexTitles();
    return section >= 0 && std::size_t(section) < titles.size() ? titles[std::size_t(section)] : std::string();
}

double HXContactsListViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) {
    // Short lists show no letter headers.
    return frc && frc->sections().size() >= 5 ? 20.0 : 0.0;
}

std::shared_ptr<UIView> HXContactsListViewController::tableViewViewForHeaderInSection(UITableView* table, NSInteger section) {
    if (NSObjectHXAdditions::isIOS7OrHigher()) return nullptr;
    return defaultLightHeaderViewForLabelShowTopLine(tableViewTitleForHeaderInSection(table, section), section == 0);
}

std::shared_ptr<UITableViewCell> HXContactsListViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                             const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXHomeTrayCell>(table->dequeueReusableCellWithIdentifier("LikerCell"));
    if (!cell) {
        cell = HXHomeTrayCell::initWithStyleReuseIdentifier(UITableViewCellStyleDefault, "LikerCell");
        cell->setupLightContactStyle();
        cell->textLabel()->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.38, 0.373, 0.353, 1.0));
    }
    auto relationship = std::dynamic_pointer_cast<HXRelationship>(dataForTableAtIndexPath(table, indexPath));
    if (!relationship) return cell;
    cell->textLabel()->setText(relationship->name().value_or(""));
    cell->setImageUrlStringAndPlaceholderImageName(NSStringHXAdditions::avatarPhotoUrl(relationship->avatarUrl().value_or("")),
                                                   UIImageHXAdditions::defaultAvatarName());
    return cell;
}

void HXContactsListViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& indexPath) {
    auto relationship = std::dynamic_pointer_cast<HXRelationship>(dataForTableAtIndexPath(table, indexPath));
    if (!relationship || !relationship->userId()) return;
    std::shared_ptr<UIViewController> root;
    if (auto user = HXUser::userWithId(relationship->userId())) {
        auto chat = HXDirectMessageChatViewController::create();
        chat->setUser(user);
        root = chat;
    } else {
        auto loading = HXLoadingViewController::create();
        loading->setPulse(true);
        loading->setModal(true);
        loading->setMessage(NSLocalizedString("status-generic-loading"));
        loading->setLoadingBlockForUserWithIdInModal(*relationship->userId(), true);
        root = loading;
    }
    auto nav = HXNavigationController::navigationControllerWithRootViewController(root);
    nav->setModalPresentationStyle(UIModalPresentationFormSheet);
    nav->view()->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1.0));
    std::weak_ptr<UIViewController> weakNav = nav;
    root->navigationItem()->setLeftBarButtonItem(HXButton::doneBarButtonItemWithTitleTargetAction(
        NSLocalizedString("done-label"), this, [weakNav](UIControl&, UIEvent*) {
            if (auto n = weakNav.lock()) UIViewControllerHXAdditions::dismissAnimated(*n);
        }));
    auto presenter = navigationController() ? std::static_pointer_cast<UIViewController>(navigationController())
                                            : sharedAs<UIViewController>();
    presenter->presentModalViewControllerAnimated(nav, true);
}
