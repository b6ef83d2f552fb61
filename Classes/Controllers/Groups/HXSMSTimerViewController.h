#pragma once
// SMS mode: the service sends the user's group messages as text messages instead of push alerts,
// for some hours or (for early users) for good. While on, the header says until when and to which
// number, and offers to resume push delivery. Pushed by the settings screen.

#include "Classes/Views/HXBaseTableViewController.h"
#include "Classes/Views/HXView.h"
#include "Platform/Foundation/Date.h"

#include <memory>
#include <optional>
#include <vector>

class HXButton;
class UILabel;

// The table header: explanation and the resume button.
class HXSMSTimerHeaderView : public HXView {
public:
    explicit HXSMSTimerHeaderView(CGRect frame);
    static std::shared_ptr<HXSMSTimerHeaderView> initWithFrame(CGRect frame);
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<UILabel>& subtitleLabel() const { return subtitleLabel_; }
    const std::shared_ptr<HXButton>& actionButton() const { return actionButton_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> titleLabel_, subtitleLabel_;
    std::shared_ptr<HXButton> actionButton_;
};

class HXSMSTimerViewController : public HXBaseTableViewController {
public:
    // Users who joined before this moment may switch SMS mode on for good.
    static constexpr double kAlwaysCutOverSince1970 = 1378479530.0;

    explicit HXSMSTimerViewController(UITableViewStyle style = UITableViewStylePlain);
    static std::shared_ptr<HXSMSTimerViewController> initWithStyle(UITableViewStyle style) {
        return std::make_shared<HXSMSTimerViewController>(style);
    }

    const std::vector<int>& intervalsInHours() const { return intervalsInHours_; }
    bool timerIsActive() const;
    const std::shared_ptr<HXSMSTimerHeaderView>& header() const { return header_; }

    void viewDidLoad() override;
    NSInteger numberOfSectionsInTableView(UITableView*) override { return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) override { return 44.0; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    // The resume button's action.
    void tappedButton();

    // The end of SMS mode as the header writes it: "MMM d, yyyy, h:mm a".
    static std::string expiryText(const Date& date);

private:
    void succeeded(std::function<void()> applyChange);
    void failed();
    std::vector<int> intervalsInHours_;
    std::optional<Date> smsExpiryDate_;
    std::shared_ptr<HXSMSTimerHeaderView> header_;
    std::shared_ptr<class HXAlertView> alert_;
};
