#pragma once
// The conversation screen of one group: the group's stored lines, its older and newer pages, its
// real-time channel and typing events, and marking it read.

#include "Classes/Controllers/Chat/HXBaseChatViewController.h"
#include "Classes/Model/HXGroup.h"

#include <memory>
#include <string>

class HXAddMembersPopoverView;

class HXGroupChatViewController : public HXBaseChatViewController {
public:
    static std::shared_ptr<HXGroupChatViewController> create() { return std::make_shared<HXGroupChatViewController>(); }
    ~HXGroupChatViewController() override;

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    virtual void setGroup(std::shared_ptr<HXGroup> group);
    std::shared_ptr<HXChat> chatObject() override { return group_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setupFetchController() override;
    NSManagedObjectPtr dataForTableAtIndexPath(UITableView* table, const NSIndexPath& indexPath) override;
    // Each time an autokick notice with its removed member comes on screen: "Show_Inline_Automuted_CTA".
    void tableViewWillDisplayCellForRowAtIndexPath(UITableView* tableView, const std::shared_ptr<UITableViewCell>& cell,
                                                   const NSIndexPath& indexPath) override;
    void getOlderMessages() override;
    void getNewerMessagesBackground() override;
    void handleTypingEvent(const std::string& text) override;
    void markRead() override;
    // The phone's deck settled on this screen: marked read, and the tray's one peek a second later.
    void animatedToCenter() override;
    // Once per installation, on the phone only: a brief peek at the group tray.
    void maybeBounceRightTray();
    void doOneTimeStartup() override;
    void leaveConversationChannel() override;
    void appBecameActive() override;
    void appBecameInactive() override;
    void controllerDidChangeContent(NSFetchedResultsController* controller) override;
    void viewDidAppear(bool animated) override;
    // While the user is alone in a group they created, the invitation to add members covers the
    // screen; it goes once someone else is in the group.
    void maybeShowAddMembersViews();
    void share();
    const std::shared_ptr<HXAddMembersPopoverView>& addMembersPopover() const { return addMembersPopover_; }

private:
    void updateTitle();
    std::shared_ptr<HXGroup> group_;
    std::string _groupId;
    double lastTypingNotificationSent = 0;   // touched on the chat queue only
    char saveObserver_ = 0;
    std::shared_ptr<HXAddMembersPopoverView> addMembersPopover_;
};
