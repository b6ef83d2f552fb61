#pragma once
// The screen on which the user names a new group. Confirming the name creates the group on the
// service and, while that runs, shows the add-members popover so people can be picked before the
// group exists; once it does, the screen hands over to the group's chat screen. A failed create is
// tried again after a growing pause, a bounded number of times, and never once the user has left.

#include "Classes/Controllers/Groups/HXAddMembersPopoverView.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/UIKit/UITextField.h"

#include <memory>
#include <optional>
#include <string>

class HXAlertView;
class HXButtonCarousel;
class HXGroup;
class HXTextField;

class HXNameNewGroupViewController : public HXBaseTableViewController,
                                     public UITextFieldDelegate,
                                     public HXGenericPopoverViewDelegate,
                                     public HXAddMembersPopoverDelegate {
public:
    HXNameNewGroupViewController(std::optional<std::string> groupName, std::optional<std::string> brandId);
    ~HXNameNewGroupViewController() override;
    static std::shared_ptr<HXNameNewGroupViewController> createWithGroupNameAndBrandId(std::optional<std::string> groupName,
                                                                                        std::optional<std::string> brandId) {
        return std::make_shared<HXNameNewGroupViewController>(std::move(groupName), std::move(brandId));
    }
    const std::optional<std::string>& groupName() const { return initialGroupName_; }
    const std::optional<std::string>& brandId() const { return brandId_; }

    static constexpr std::size_t kMaximumNameLength = 60;   // UTF-16 units
    static constexpr double kFirstRetryDelay = 0.3;
    static constexpr int kMaximumAttempts = 5;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* field, NSRange range,
                                                                 const std::string& string) override;
    bool textFieldShouldReturn(UITextField* field) override;
    void textFieldDidEndEditing(UITextField* field) override;

    void tappedGroupSuggestion(const std::string& title);
    void showGroupSuggestionsWithFrame(CGRect keyboardFrame);
    void startGroupRequest();
    void handleSuccess();
    void handleError();
    void popoverViewTappedCloseButton(HXGenericPopoverView* popover) override;
    void addMembersPopoverAddedContacts(HXAddMembersPopoverView* popover) override;

    const std::shared_ptr<HXTextField>& newGroupNameField() const { return newGroupNameField_; }
    const std::shared_ptr<HXAddMembersPopoverView>& addMembersPopover() const { return addMembersPopover_; }
    const std::shared_ptr<HXButtonCarousel>& buttonCarousel() const { return buttonCarousel_; }
    const std::shared_ptr<HXGroup>& group() const { return group_; }
    const std::string& groupId() const { return groupId_; }
    bool startedNewGroupRequest() const { return startedNewGroupRequest_; }
    int attempts() const { return attempts_; }

private:
    bool isOnScreen() const;
    void leaveToWelcome();
    void failedForGood();
    std::optional<std::string> initialGroupName_, brandId_;
    std::shared_ptr<HXTextField> newGroupNameField_;
    std::shared_ptr<HXGenericPopoverView> newGroupNamePopover_;
    std::shared_ptr<HXButtonCarousel> buttonCarousel_;
    std::shared_ptr<HXAddMembersPopoverView> addMembersPopover_;
    std::shared_ptr<HXAlertView> alertView_;
    std::string groupId_;
    std::shared_ptr<HXGroup> group_;
    bool startedNewGroupRequest_ = false;
    bool tappedReturnKey_ = false;
    bool isObserving_ = false;
    bool created_ = false;
    int attempts_ = 0;
};
