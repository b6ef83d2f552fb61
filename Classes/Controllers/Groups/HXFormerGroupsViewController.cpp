#include "Classes/Controllers/Groups/HXFormerGroupsViewController.h"

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXContactUploadManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Net/URLEncoding.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

namespace {
UIColorPtr textColor() { return UIColor::colorWithRedGreenBlueAlpha(0.38, 0.373, 0.353, 1.0); }

// The success box waits until the working notice has gone (one box shows at a time).
void whenNoBoxShows(std::function<void()> block, int triesLeft = 50) {
    if (!HXAlertView::isBoxOnScreen() || triesLeft <= 0) {
        block();
        return;
    }
    DispatchQueue::main()->after(0.1, [block = std::move(block), triesLeft]() mutable { whenNoBoxShows(std::move(block), triesLeft - 1); });
}
}  // namespace

void HXFormerGroupsViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("rejoin-groups-header"));
    tableView()->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    tableView()->setBackgroundColor(UIColor::whiteColor());
    loading_ = false;
    failedLoading_ = false;
    rejoinableGroups_ = nlohmann::json::array();
    tableView()->rowHeight = 50.0;
    loadGroups();
}

std::optional<std::string> HXFormerGroupsViewController::groupIdOf(const nlohmann::json& group) {
    if (!group.is_object() || !group.contains("group_id")) return std::nullopt;
    const auto& id = group["group_id"];
    if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    return std::nullopt;
}

void HXFormerGroupsViewController::loadGroups() {
    loading_ = true;
    failedLoading_ = false;
    std::weak_ptr<HXFormerGroupsViewController> weak = sharedAs<HXFormerGroupsViewController>();
    HXAPIClient::sharedV3Client().getPathParametersSuccessFailure(
        "groups/former", nlohmann::json::object(),
        [weak](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            nlohmann::json groups = answer.is_object() && answer.contains("response") ? answer["response"] : nlohmann::json();
            DispatchQueue::main()->async([weak, groups] {
                auto self = weak.lock();
                if (!self) return;
                // The service's list replaces the one shown, an empty one too: a group rejoined
                // elsewhere does not linger here.
                if (groups.is_array()) {
                    self->rejoinableGroups_ = nlohmann::json::array();
                    for (const auto& g : groups)
                        if (g.is_object()) self->rejoinableGroups_.push_back(g);
                }
                self->loading_ = false;
                self->tableView()->reloadData();
            });
        },
        [weak](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            DispatchQueue::main()->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->loading_ = false;
                self->failedLoading_ = true;
                self->tableView()->reloadData();
            });
        });
    tableView()->reloadData();
}

NSInteger HXFormerGroupsViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger section) {
    if (section == 0) return NSInteger(rejoinableGroups_.size());
    return loading_ || failedLoading_ || rejoinableGroups_.empty() ? 1 : 0;
}

std::shared_ptr<UITableViewCell> HXFormerGroupsViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                             const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<HXBaseCell>(table->dequeueReusableCellWithIdentifier("JoinCell"));
    if (!cell) {
        cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "JoinCell");
        cell->textLabel()->setTextColor(textColor());
        cell->textLabel()->setFont(UIFont::boldSystemFontOfSize(15.0));
        if (auto detail = cell->detailTextLabel()) detail->setFont(UIFont::systemFontOfSize(11.0));
    }
    cell->textLabel()->setText("");
    cell->textLabel()->setNumberOfLines(1);
    cell->textLabel()->setLineBreakMode(NSLineBreakByTruncatingTail);
    if (auto detail = cell->detailTextLabel()) detail->setText("");
    cell->setAccessoryView(nullptr);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (indexPath.section == 1) {
        if (loading_) {
            cell->textLabel()->setText(NSLocalizedString("loading-blurb"));
            auto spinner = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleGray);
            spinner->setUserInteractionEnabled(false);
            spinner->startAnimating();
            cell->setAccessoryView(spinner);
        } else {
            cell->textLabel()->setText(NSLocalizedString(failedLoading_ ? "failed-loading-groups-blurb" : "no-former-groups-blurb"));
            // Two lines fit the row, so the hint to tap is not cut off.
            cell->textLabel()->setNumberOfLines(2);
            cell->textLabel()->setLineBreakMode(NSLineBreakByWordWrapping);
            cell->setSelectionStyle(UITableViewCellSelectionStyleBlue);
            auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(
                "refresh.pdf", CGSizeMake(20, 20), textColor(), UIColor::colorWithWhiteAlpha(1.0, 0.4), false);
            cell->setAccessoryView(std::make_shared<UIImageView>(icon));
        }
        return cell;
    }
    if (indexPath.row >= rejoinableGroups_.size()) return cell;
    const auto& group = rejoinableGroups_[indexPath.row];
    cell->textLabel()->setText(group.contains("name") && group["name"].is_string() ? group["name"].get<std::string>() : "");
    auto button = HXButton::create();
    button->setTitle(NSLocalizedString("rejoin-button-text"));
    button->sizeToFit();
    button->setTag(NSInteger(indexPath.row));
    std::weak_ptr<HXFormerGroupsViewController> weak = sharedAs<HXFormerGroupsViewController>();
    button->addTargetActionForControlEvents(nullptr, [weak](UIControl& sender, UIEvent*) {
        auto self = weak.lock();
        auto* b = dynamic_cast<HXButton*>(&sender);
        if (self && b) self->tappedButton(*b);
    }, UIControlEventTouchUpInside);
    cell->setAccessoryView(button);
    return cell;
}

void HXFormerGroupsViewController::tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath) {
    if (indexPath.section == 1 && !loading_) loadGroups();
}

void HXFormerGroupsViewController::tappedButton(HXButton& button) {
    HXLog("tapped button: %s (%ld)", button.title().value_or("").c_str(), long(button.tag()));
    if (button.tag() < 0 || std::size_t(button.tag()) >= rejoinableGroups_.size()) return;
    auto groupId = groupIdOf(rejoinableGroups_[std::size_t(button.tag())]);
    if (!groupId) return;
    alert_ = HXAlertView::showGenericWorkingMessage();
    std::weak_ptr<HXFormerGroupsViewController> weak = sharedAs<HXFormerGroupsViewController>();
    std::string id = *groupId;
    auto failed = [weak] {
        DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self || !self->alert_) return;
            self->alert_->replaceWithFailMessageAndHideAfter(NSLocalizedString("rejoin-group-error-message"), 1.0);
            self->alert_.reset();
        });
    };
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        "groups/" + Net::URLEncoding::percentEncodedPathSegment(id) + "/memberships/activate", nlohmann::json::object(),
        [weak, id, failed](const std::shared_ptr<Net::HTTPTask>& task, const nlohmann::json&) {
            // Only 200 is a rejoin: another success status (201, 204) says nothing of the membership.
            if (!task || task->statusCode() != 200) return failed();
            DispatchQueue::main()->async([weak, id] {
                if (auto self = weak.lock()) self->rejoined(id);
            });
        },
        [failed](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) { failed(); });
}

void HXFormerGroupsViewController::rejoined(const std::string& groupId) {
    // The row goes by its group's id: the list may have changed since the tap.
    for (auto it = rejoinableGroups_.begin(); it != rejoinableGroups_.end(); ++it) {
        if (groupIdOf(*it) == groupId) {
            rejoinableGroups_.erase(it);
            break;
        }
    }
    loading_ = false;
    if (alert_) alert_->hide();
    alert_.reset();
    tableView()->reloadData();
    whenNoBoxShows([groupId] {
        auto image = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
            "done.pdf", CGSizeMake(38, 45), UIColor::colorWithRedGreenBlueAlpha(0.369, 0.604, 0.114, 1.0));
        HXAlertView::showConfirmAlertWithMessageAndImageCancelTextCancelBlockConfirmTextConfirmBlockConfirmIsDestructive(
            NSLocalizedString("rejoin-success-message"), image, NSLocalizedString("cancel-label"), nullptr,
            NSLocalizedString("go-label"),
            [groupId](HXAlertView&) {
                HXViewManager::sharedManager().showGroupAndForceCenterFocus(groupId, true);
                HXContactUploadManager::sharedManager().syncAddressBookIfNeeded();
            },
            false);
    });
}
