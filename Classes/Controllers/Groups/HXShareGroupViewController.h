#pragma once
// A full screen for spreading a group's join link: the creator's switch that makes the link
// available, the link (a tap copies it), a short explanation, and a grid of share buttons
// (Facebook, Twitter, Copy, Mail, Message, and the user's contacts on the service). Each channel
// gets the same invitation cut to its length limit, with the link tagged by the channel it went
// out on.

#include "Platform/MessageUI/MFMailComposeViewController.h"
#include "Platform/MessageUI/MFMessageComposeViewController.h"
#include "Platform/UIKit/UIViewController.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HXGroup;
class HXShareButton;
class HXView;
class UILabel;
class UISwitch;
class UIView;

class HXShareGroupViewController : public UIViewController,
                                   public MFMessageComposeViewControllerDelegate,
                                   public MFMailComposeViewControllerDelegate {
public:
    explicit HXShareGroupViewController(const std::shared_ptr<HXGroup>& group);
    ~HXShareGroupViewController() override;
    static std::shared_ptr<HXShareGroupViewController> initWithGroup(const std::shared_ptr<HXGroup>& group);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void layoutViews();
    void updateSharableState();
    void sharableSwitchChanged();

    // The invitation for one channel: none without a link; cut to `limit` UTF-16 units when
    // `limit` > 0 (only the group's name is shortened, between whole characters).
    std::optional<std::string> shareMessageTruncatedToLengthIncludeAtSymbolBeforeHuxloLabelSource(std::int64_t limit, bool includeAt,
                                                                                                   const std::string& source) const;
    // The share link tagged with the channel: "?source=" as a parameter of its own ("&" when the
    // link already has a query).
    static std::string linkWithSource(const std::string& shareURL, const std::string& source);

    void facebookShare();
    void twitterShare();
    void messageShare();
    void mailShare();
    void copyLink();
    void huxloShare();
    void close();

    void mailComposeControllerDidFinishWithResultError(MFMailComposeViewController& controller, MFMailComposeResult result,
                                                       const std::optional<std::string>& error) override;
    void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                         MessageComposeResult result) override;

    const std::shared_ptr<HXGroup>& group() const { return group_; }
    const std::string& shareURL() const { return shareURL_; }
    const std::shared_ptr<UISwitch>& sharableSwitch() const { return sharableSwitch_; }
    const std::shared_ptr<UIView>& sharableBackground() const { return sharableBackground_; }
    const std::shared_ptr<UILabel>& linkLabel() const { return linkLabel_; }
    const std::shared_ptr<UILabel>& linkDescription() const { return linkDescription_; }
    const std::shared_ptr<HXView>& shareLabel() const { return shareLabel_; }
    const std::shared_ptr<HXShareButton>& facebookButton() const { return facebookButton_; }
    const std::shared_ptr<HXShareButton>& twitterButton() const { return twitterButton_; }
    const std::shared_ptr<HXShareButton>& messageButton() const { return messageButton_; }
    const std::shared_ptr<HXShareButton>& mailButton() const { return mailButton_; }
    const std::shared_ptr<HXShareButton>& copyButton() const { return copyButton_; }
    const std::shared_ptr<HXShareButton>& huxloButton() const { return huxloButton_; }

private:
    void buildViews();
    void presentSocialComposer(const std::string& serviceType, const std::string& text, const std::string& channel);
    void linkFacebookThenShare();
    bool isCreator() const;
    std::shared_ptr<HXGroup> group_;
    std::string groupId_;
    std::string shareURL_;
    bool lastSharable_ = false;
    std::shared_ptr<UILabel> sharableLabel_;
    std::shared_ptr<UISwitch> sharableSwitch_;
    std::shared_ptr<UIView> sharableBackground_;
    std::shared_ptr<UILabel> linkLabel_, linkDescription_;
    std::shared_ptr<HXView> shareLabel_;
    std::shared_ptr<HXShareButton> facebookButton_, twitterButton_, messageButton_, mailButton_, copyButton_, huxloButton_;
    int saveObserver_ = 0;
};
