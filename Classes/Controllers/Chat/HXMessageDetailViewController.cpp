#include "Classes/Controllers/Chat/HXMessageDetailViewController.h"

#include "Classes/Controllers/Chat/HXMapAnnotation.h"
#include "Classes/Controllers/Chat/HXMessageDetailHeader.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXMember.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Views/HXLikeButton.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"

#include <set>

namespace {
std::vector<std::string> likerIds(const HXMessage& message) {
    std::vector<std::string> ids;
    CDValue value = message.favoritedBy();
    if (value.kind() != CDValue::Kind::Json || !value.jsonValue().is_array()) return ids;
    for (const auto& e : value.jsonValue()) {
        if (e.is_string()) ids.push_back(e.get<std::string>());
        else if (e.is_number_integer()) ids.push_back(std::to_string(e.get<long long>()));
    }
    return ids;
}
}  // namespace

HXMessageDetailViewController::HXMessageDetailViewController(std::shared_ptr<HXMessage> message)
    : HXBaseTableViewController(NSObjectHXAdditions::isIOS7OrHigher() ? UITableViewStyleGrouped : UITableViewStylePlain),
      message_(std::move(message)) {}

std::shared_ptr<HXMessageDetailViewController> HXMessageDetailViewController::initWithMessage(std::shared_ptr<HXMessage> message) {
    auto screen = std::make_shared<HXMessageDetailViewController>(std::move(message));
    screen->updateLikers();
    return screen;
}

void HXMessageDetailViewController::updateLikers() {
    likers_.clear();
    if (!message_) return;
    auto ids = likerIds(*message_);
    std::set<std::string> wanted(ids.begin(), ids.end());
    const std::string me = HXSettingsManager::sharedSettings().user()->userId();
    if (auto line = std::dynamic_pointer_cast<HXLine>(message_)) {
        auto group = line->group();
        if (!group) return;
        for (const auto& member : group->members()) {
            auto id = member->globalUserId();
            if (!id || !wanted.count(*id)) continue;
            Liker liker{*id, member->name().value_or(""), member->avatarUrl(), member->isDeviceUser()};
            if (liker.isSignedInUser) likers_.insert(likers_.begin(), liker);
            else likers_.push_back(liker);
        }
    } else if (std::dynamic_pointer_cast<HXDirectMessage>(message_)) {
        for (const auto& id : ids) {
            if (id == me) {
                auto user = HXSettingsManager::sharedSettings().user();
                likers_.insert(likers_.begin(), Liker{id, user->name(), user->avatarUrl(), true});
            } else if (auto partner = HXUser::userWithId(id)) {
                likers_.push_back(Liker{id, partner->name().value_or(""), partner->avatarUrl(), false});
            }
        }
    }
}

void HXMessageDetailViewController::viewDidLoad() {
    HXBaseTableViewController::viewDidLoad();
    setTitle(NSLocalizedString("message-detail-title"));
    auto table = tableView();
    table->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.925, 1));
    table->separatorStyle = UITableViewCellSeparatorStyleSingleLine;
}

void HXMessageDetailViewController::viewWillAppear(bool animated) {
    HXBaseTableViewController::viewWillAppear(animated);
    setupTableHeaderView();
}

void HXMessageDetailViewController::setupTableHeaderView() {
    auto table = tableView();
    if (!messageHeader_) {
        messageHeader_ = HXMessageDetailHeader::initWithFrame({0, 0, view()->bounds().size.width, 500});
        std::weak_ptr<UIResponder> weak = weak_from_this();
        messageHeader_->likeButton()->addActionForControlEvents(
            [weak](UIControl&, UIEvent*) {
                if (auto self = std::static_pointer_cast<HXMessageDetailViewController>(weak.lock())) self->likeButton();
            },
            UIControlEventTouchUpInside);
    }
    // The small map carries exactly one pin, however often the screen appears.
    if (message_ && message_->hasLocationValue()) {
        if (auto location = message_->locationAttachment()) {
            CLLocationCoordinate2D spot{location->latValue(), location->lngValue()};
            auto map = messageHeader_->mapView();
            map->removeAnnotations();
            map->addAnnotation(HXMapAnnotation::initWithCoordinate(spot));
            map->setRegionAnimated(MKCoordinateRegionMake(spot, {0.009, 0.009}), false);
        }
    }
    if (!messageHeader_->message()) messageHeader_->setMessage(message_);
    messageHeader_->likeButton()->setOn(message_ && message_->favoriteValue());
    double width = view()->bounds().size.width;
    CGSize size = messageHeader_->sizeThatFits({width, 0});
    messageHeader_->setFrame({0, 0, width, size.height});
    table->setTableHeaderView(messageHeader_);
}

void HXMessageDetailViewController::likeButton() {
    if (!message_) return;
    message_->setFavoriteAndSave(messageHeader_->likeButton()->on(), true);
    updateLikers();
    tableView()->reloadData();
}

NSInteger HXMessageDetailViewController::tableViewNumberOfRowsInSection(UITableView*, NSInteger) {
    return NSInteger(likers_.size());
}

std::shared_ptr<UITableViewCell> HXMessageDetailViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                              const NSIndexPath& path) {
    auto cell = table->dequeueReusableCellWithIdentifier("LikerCell");
    if (!cell) cell = UITableViewCell::create(UITableViewCellStyleDefault, "LikerCell");
    const Liker& liker = likers_[path.row];
    cell->textLabel()->setText(liker.name);
    cell->textLabel()->setTextColor(UIColor::blackColor());
    cell->setSelectionStyle(liker.isSignedInUser ? UITableViewCellSelectionStyleNone : UITableViewCellSelectionStyleBlue);
    return cell;
}

std::string HXMessageDetailViewController::tableViewTitleForHeaderInSection(UITableView*, NSInteger) {
    if (likers_.empty()) return "";
    return std::to_string(likers_.size()) + " " + NSLocalizedString(likers_.size() < 2 ? "like-label" : "likes-label");
}

double HXMessageDetailViewController::tableViewHeightForHeaderInSection(UITableView*, NSInteger) {
    return likers_.empty() ? 0 : 30;
}
