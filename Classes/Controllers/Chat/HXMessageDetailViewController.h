#pragma once
// One message by itself: the detail header with the sender, the time, the text and what the
// message carries, a like button, and below it the people who liked the message.

#include "Classes/Views/HXBaseTableViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXMessage;
class HXMessageDetailHeader;

class HXMessageDetailViewController : public HXBaseTableViewController {
public:
    // A row of the likers: a member of the group, a direct-message partner or the signed-in user.
    struct Liker {
        std::string userId;
        std::string name;
        std::optional<std::string> avatarUrl;
        bool isSignedInUser = false;
    };

    explicit HXMessageDetailViewController(std::shared_ptr<HXMessage> message);
    static std::shared_ptr<HXMessageDetailViewController> initWithMessage(std::shared_ptr<HXMessage> message);
    static std::shared_ptr<HXMessageDetailViewController> createWithMessage(std::shared_ptr<HXMessage> message) {
        return initWithMessage(std::move(message));
    }

    const std::shared_ptr<HXMessage>& message() const { return message_; }
    const std::vector<Liker>& likers() const { return likers_; }
    const std::shared_ptr<HXMessageDetailHeader>& messageHeader() const { return messageHeader_; }

    void updateLikers();
    void setupTableHeaderView();
    void likeButton();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override { return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& path) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& path) override { return 44; }
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;

private:
    std::shared_ptr<HXMessage> message_;
    std::shared_ptr<HXMessageDetailHeader> messageHeader_;
    std::vector<Liker> likers_;
};
