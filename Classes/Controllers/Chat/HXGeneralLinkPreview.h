#pragma once
// The card under a message whose whole text is one web link: the page's title with its site icon
// above the full link, from the link-info service. A tap opens the link in the in-app browser; a
// long press offers the system browser, Chrome (when installed) or Copy.

#include "Classes/Controllers/Chat/HXLinkInfoService.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HXGeneralLinkPreview;
class HXImageView;
class HXMessage;
class UILabel;

class HXGeneralLinkPreviewDelegate {
public:
    virtual ~HXGeneralLinkPreviewDelegate() = default;
    virtual void generalLinkViewDidNotLoadLink(HXGeneralLinkPreview& view) {}
    virtual void generalLinkViewDidLoadLink(HXGeneralLinkPreview& view) {}
};

class HXGeneralLinkPreview : public UIView, public UIActionSheetDelegate {
public:
    explicit HXGeneralLinkPreview(CGRect frame = CGRectZero);
    static std::shared_ptr<HXGeneralLinkPreview> initWithFrame(CGRect frame);

    std::weak_ptr<HXGeneralLinkPreviewDelegate> delegate;
    const std::optional<std::string>& messageId() const { return messageId_; }
    void setMessageId(std::optional<std::string> id) { messageId_ = std::move(id); }
    const std::string& messageText() const { return messageText_; }
    const std::string& linkTitle() const { return linkTitle_; }

    void setUpForMessageDetail();
    void setMessageText(const std::string& text);
    void prepareViewWithMessage(HXMessage& message);
    // The lookup's end: the favicon and title found, the service's answer that the link has no
    // preview, or no answer (the card stays as it is and asks again when prepared again).
    using LinkInfoBlock = std::function<void(const std::optional<std::string>& favicon,
                                             const std::optional<std::string>& title, HXLinkInfoService::Outcome outcome)>;
    void getLinkInfoWithBlock(LinkInfoBlock block);
    static void handleResponseWithBlock(const nlohmann::json& answer, const LinkInfoBlock& block);
    void openLink();
    void handleLongPress();
    void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, NSInteger index) override;
    CGSize sizeThatFits(CGSize size) const override;
    void clear();
    void layoutSubviews() override;

    // The link as it is handed on: "http://" put in front when it names no web scheme (in any case).
    static std::string linkWithScheme(const std::string& text);

    const std::shared_ptr<UILabel>& linkTitleLabel() const { return linkTitleLabel_; }
    const std::shared_ptr<UILabel>& fullURL() const { return fullURL_; }
    const std::shared_ptr<HXImageView>& favicon() const { return favicon_; }
    const std::shared_ptr<UIActionSheet>& actionSheet() const { return sheet_; }

    static HXLinkInfoService::AnswerCache& cache();
    static std::shared_ptr<UIImage> defaultFavicon();

private:
    void build();
    double margin() const;
    std::optional<std::string> messageId_;
    std::string messageText_;
    std::string linkTitle_;
    std::shared_ptr<HXImageView> favicon_;
    std::shared_ptr<UILabel> linkTitleLabel_, fullURL_;
    std::shared_ptr<UIActionSheet> sheet_;
    bool sheetHasChrome_ = false;
};
