#pragma once
// One message by itself: the detail header with the sender, the time, the text and what the
// message carries, a like button, and below it the people who liked the message. From here the
// user opens the sender's or a liker's profile, the full map, copies the text, saves, copies or
// remixes the picture, saves an uploaded video, and texts a removed member an invitation.

#include "Classes/Controllers/Chat/HXAttributedLabel.h"
#include "Classes/Controllers/Chat/HXGeneralLinkPreview.h"
#include "Classes/Controllers/Chat/HXTwitterInlineView.h"
#include "Classes/Controllers/Chat/HXVideoInlineView.h"
#include "Classes/Views/HXBaseTableViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/UIKit/MKMapView.h"
#include "Platform/UIKit/UIGestureRecognizer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXMessage;
class HXMessageDetailHeader;
class NSManagedObjectContext;
class SA_ActionSheet;
class UIGestureRecognizer;

class HXMessageDetailViewController : public HXBaseTableViewController,
                                      public MKMapViewDelegate,
                                      public UIGestureRecognizerDelegate,
                                      public HXAttributedLabelDelegate,
                                      public MFMessageComposeViewControllerDelegate,
                                      public HXTwitterInlineViewDelegate,
                                      public HXGeneralLinkPreviewDelegate,
                                      public HXVideoInlineViewDelagate {
public:
    // A row of the likers: a member of the group, a direct-message partner or the signed-in user.
    struct Liker {
        std::string userId;
        std::string name;
        std::optional<std::string> avatarUrl;
        bool isSignedInUser = false;
        bool isMember = false;   // a member of the message's group (a partner otherwise)
    };

    explicit HXMessageDetailViewController(std::shared_ptr<HXMessage> message);
    ~HXMessageDetailViewController() override;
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
    void showUser();
    void showMap();
    void tappedActionButton();
    void longPressOnText(UIGestureRecognizer& recognizer);
    void longPressOnImage(UIGestureRecognizer& recognizer);
    void copy();
    // The last sheet shown (the picture's or the video's), while it is up.
    const std::shared_ptr<SA_ActionSheet>& actionSheet() const { return sheet_; }

    bool canBecomeFirstResponder() const override { return true; }
    // The screen's presses and taps work beside those of the views they sit on (the map's own).
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&, UIGestureRecognizer&) override {
        return true;
    }
    bool canPerformActionWithSender(const std::string& action, void* sender) const override;
    bool performActionWithSender(const std::string& action, void* sender) override;

    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;
    void twitterInlineViewDidLoadTweet(HXTwitterInlineView& view) override;
    void generalLinkViewDidLoadLink(HXGeneralLinkPreview& view) override;
    void generalLinkViewDidNotLoadLink(HXGeneralLinkPreview& view) override;
    void videoInlineViewDidLongPress(HXVideoInlineView& view) override;
    void attributedLabelTappedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) override;
    void imageViewLoadedRemoteImage(HXImageView* imageView) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    NSInteger numberOfSectionsInTableView(UITableView* tableView) override { return 1; }
    NSInteger tableViewNumberOfRowsInSection(UITableView* tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& path) override;
    double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& path) override { return 44; }
    std::string tableViewTitleForHeaderInSection(UITableView* tableView, NSInteger section) override;
    double tableViewHeightForHeaderInSection(UITableView* tableView, NSInteger section) override;

private:
    void resizeHeader();
    void observeLikers();

    std::shared_ptr<HXMessage> message_;
    std::shared_ptr<HXMessageDetailHeader> messageHeader_;
    std::vector<Liker> likers_;
    std::shared_ptr<SA_ActionSheet> sheet_;
    std::weak_ptr<NSManagedObjectContext> observedContext_;
    int likersObserver_ = 0;
    bool actionButtonWired_ = false;
};
