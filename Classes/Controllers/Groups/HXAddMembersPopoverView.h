#pragma once
// The popover that invites the user to fill a group without members: a button that opens the
// contact selector and a share button. On the new-group screen it is shown while the group is
// still being created: people picked then wait in the popover and are added once the group exists.

#include "Classes/Controllers/Groups/HXTokenizedContactSelectorViewController.h"
#include "Classes/Views/HXGenericPopoverView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXAddMembersPopoverView;
class HXButton;
class HXGroup;
class UILabel;

class HXAddMembersPopoverDelegate {
public:
    virtual ~HXAddMembersPopoverDelegate() = default;
    virtual void addMembersPopoverAddedContacts(HXAddMembersPopoverView* popover) {}
};

class HXAddMembersPopoverView : public HXGenericPopoverView,
                                public HXGenericPopoverViewDelegate,
                                public HXTokenizedContactSelectorViewControllerDelegate {
public:
    explicit HXAddMembersPopoverView(CGRect frame = CGRectZero);
    ~HXAddMembersPopoverView() override;
    static std::shared_ptr<HXAddMembersPopoverView> initWithFrame(CGRect frame);
    static std::shared_ptr<HXAddMembersPopoverView> showInViewWithTopInsetForGroupWithGroupNamePlaceHolderAnimated(
        const std::shared_ptr<UIView>& view, double topInset, const std::shared_ptr<HXGroup>& group,
        const std::optional<std::string>& placeholder, bool animated);

    void hideAnimated(bool animated);
    void setGroup(const std::shared_ptr<HXGroup>& group);
    const std::shared_ptr<HXGroup>& group() const { return group_; }
    std::optional<std::string> groupNamePlaceHolder;
    std::weak_ptr<HXAddMembersPopoverDelegate> addMembersDelegate;
    const std::shared_ptr<HXButton>& shareButton() const { return shareButton_; }
    const std::shared_ptr<UILabel>& onlyMemberLabel() const { return onlyMemberLabel_; }
    const std::shared_ptr<UILabel>& shareLabel() const { return shareLabel_; }
    const std::shared_ptr<HXTokenizedContactSelectorViewController>& contactSelector() const { return contactSelector_; }
    // The waiting contacts, without repeats, in the order they were picked.
    const std::vector<HXTokenObject>& pickedContacts() const { return pickedContacts_; }

    void addMembers();
    void addMembersRetry();
    void addMembersForContactSelector(const std::shared_ptr<HXTokenizedContactSelectorViewController>& selector);
    void leaveUncreatedGroupWarning();
    void refreshInnerView();
    bool isWaitingOnGroupCreation() const { return !pickedContacts_.empty(); }
    bool isShowingTheContactSelector() const { return showingSelector_; }

    void popoverViewTappedCloseButton(HXGenericPopoverView* popover) override;
    bool contactSelectorPickedContacts(HXTokenizedContactSelectorViewController* selector,
                                       const std::vector<HXTokenObject>& picked) override;
    void contactSelectorCancelledAdd(HXTokenizedContactSelectorViewController* selector) override;

private:
    void showUnableToAddBox();
    std::shared_ptr<HXGroup> group_;
    std::vector<HXTokenObject> pickedContacts_;
    std::shared_ptr<HXButton> shareButton_;
    std::shared_ptr<UILabel> onlyMemberLabel_, shareLabel_;
    std::shared_ptr<HXTokenizedContactSelectorViewController> contactSelector_;
    bool showingSelector_ = false;
};
