#pragma once
// The bar at the bottom of every conversation in which the user writes a message: the attach
// button with its count, the growing text input with its emoji button, and the send button with
// its byte counter. Below the bar lies the attachment panel, in the keyboard's place: the photo
// strip with its camera and library buttons, and the location and media-search tiles. The
// composed content (HXComposedMessage) is what the send reads; the composer keeps it in step with
// what the user sees and follows it when the send empties it.

#include "Classes/Controllers/Chat/HXAttachButton.h"
#include "Classes/Controllers/Chat/HXAttachmentView.h"
#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Controllers/Chat/HXGrowingTextView.h"
#include "Classes/Controllers/Chat/HXLocationPickerDelegate.h"
#include "Classes/Controllers/Media/HXMediaSearchViewController.h"
#include "Classes/Controllers/Media/HXPhotoCarouselView.h"
#include "Classes/Controllers/Media/HXPhotoLibraryViewController.h"
#include "Classes/Controllers/Media/HXPhotoPreviewViewController.h"
#include "Classes/Emoji/HXEmojiKeyboard.h"
#include "Platform/UIKit/UIImagePickerController.h"
#include "Platform/UIKit/UIPopoverController.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIVideoEditorController.h"

#include <memory>
#include <string>

class HXButton;
class HXMessageComposer;
class UILabel;

class HXMessageComposerDelegate {
public:
    virtual ~HXMessageComposerDelegate() = default;
    virtual void composerTappedSendButton(HXMessageComposer* composer) { (void)composer; }
    virtual void composerChangedLayout(HXMessageComposer* composer) { (void)composer; }
    virtual void composerChangedAttachmentState(HXMessageComposer* composer) { (void)composer; }
    virtual void composerWillBeginEditing(HXMessageComposer* composer) { (void)composer; }
    virtual void composerDidBeginEditing(HXMessageComposer* composer) { (void)composer; }
    virtual void composerWillEndEditing(HXMessageComposer* composer) { (void)composer; }
    virtual void composerDidEndEditing(HXMessageComposer* composer) { (void)composer; }
    virtual void composerDidPickMediaSearchAttachment(HXMessageComposer* composer) { (void)composer; }
};

class HXMessageComposer : public UIToolbar,
                          public HXGrowingTextViewDelegate,
                          public UIImagePickerControllerDelegate,
                          public HXLocationPickerDelegate,
                          public HXAttachmentViewDelegate,
                          public HXPhotoLibraryViewControllerDelegate,
                          public HXPhotoCarouselViewDelegate,
                          public HXPhotoPreviewViewControllerDelegate,
                          public HXEmojiKeyboardDelegate,
                          public UIVideoEditorControllerDelegate,
                          public HXMediaSearchViewControllerDelegate,
                          public UIPopoverControllerDelegate {
public:
    static constexpr std::size_t kMaximumMessageBytes = 450;
    static constexpr double kMaximumVideoDuration = 30;
    static constexpr std::int64_t kMaximumGIFBytes = 3145728;

    explicit HXMessageComposer(std::shared_ptr<HXComposedMessage> content);
    // Builds the composer and wires its parts (they hold it weakly).
    static std::shared_ptr<HXMessageComposer> create(std::shared_ptr<HXComposedMessage> content = nullptr);
    ~HXMessageComposer() override;

    const std::shared_ptr<HXComposedMessage>& content() const { return content_; }
    const std::shared_ptr<HXGrowingTextView>& textView() const { return textView_; }
    const std::shared_ptr<HXGrowingTextView>& growingTextView() const { return textView_; }
    const std::shared_ptr<HXButton>& sendButton() const { return sendButton_; }
    const std::shared_ptr<UILabel>& characterCounter() const { return characterCounter_; }
    const std::shared_ptr<HXAttachButton>& attachmentButton() const { return attachmentButton_; }
    const std::shared_ptr<HXAttachmentView>& locationAttachmentView() const { return locationAttachmentView_; }
    const std::shared_ptr<HXAttachmentView>& mediaSearchAttachmentView() const { return mediaSearchAttachmentView_; }
    const std::shared_ptr<HXPhotoCarouselView>& photoCarousel() const { return photoCarousel_; }
    // Lets the photo strip be the filled-in one once it lands (tests hand in their own).
    void setPhotoCarousel(std::shared_ptr<HXPhotoCarouselView> carousel);
    const std::shared_ptr<HXEmojiKeyboard>& emojiKeyboard() const { return emojiKeyboard_; }
    void setComposerDelegate(std::weak_ptr<HXMessageComposerDelegate> d) { delegate_ = std::move(d); }
    double currentTextHeight() const { return currentTextHeight_; }
    int currentEmojiTabIndex() const { return currentEmojiTabIndex_; }
    int currentEmojiPageIndex() const { return currentEmojiPageIndex_; }

    // ---- derived states ----
    bool hasImage() const { return content_->hasImage(); }
    bool hasVideo() const { return content_->hasVideo(); }
    bool hasLocation() const { return locationAttachmentView_->hasLocation(); }
    bool hasMedia() const { return mediaSearchAttachmentView_->hasMedia(); }
    bool hasAttachedSearchedMedia() const { return hasMedia(); }
    bool hasPastedGIF() const { return pastedImage_ && !pastedGifImageURL_.empty(); }
    bool hasEmoji() const { return !textView_->emoji().empty(); }
    int numberOfAttachments() const;
    std::string messageText() const { return content_->messageText(); }
    const std::string& imageUUID() const { return content_->imageUUID(); }
    const std::string& videoUUID() const { return content_->videoUUID(); }
    const std::string& videoPath() const { return content_->videoPath(); }
    const std::string& pastedGifImageURL() const { return pastedGifImageURL_; }
    const std::shared_ptr<UIImage>& pastedImage() const { return pastedImage_; }
    HXCoordinate messageCoordinate() const { return content_->messageCoordinate(); }
    std::string messageVenueName() const { return content_->messageVenueName(); }
    std::string mediaURL() const { return mediaSearchAttachmentView_->mediaUrl(); }
    std::optional<std::string> conversationId() const;
    // Over 450 bytes of UTF-8.
    bool isTextTooLong() const;

    // ---- for the chat screen ----
    double messageBarHeight() const { return currentTextHeight_ + 10; }
    double visibleHeight() const;
    double assumedKeyboardHeight() const;
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    void enable();
    void disable();
    // After the send call: the send button follows the content again.
    void sendFinished() { maybeEnable(); }
    void maybeEnable();
    void updateCharacterCounter();
    bool attachmentViewVisible() const { return attachmentViewVisible_; }
    void setAttachmentViewVisible(bool visible) { setAttachmentViewVisibleFocusOnTextAndCallDelegate(visible, true, true); }
    void setAttachmentViewVisibleFocusOnTextAndCallDelegate(bool visible, bool focus, bool callDelegate);
    void clearAttachmentViewVisibleFlag();
    bool attachmentButtonActive() const { return attachmentButton_->active(); }
    void attachTapped();
    void sendTapped();
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const;
    void setIgnoreResignFirstResponder(bool ignore) { ignoreResignFirstResponder_ = ignore; }
    bool ignoreResignFirstResponder() const { return ignoreResignFirstResponder_; }
    void setShouldAllowFocus(bool allow) { textView_->setShouldAllowFocus(allow); }
    bool shouldAllowFocus() const { return textView_->shouldAllowFocus(); }
    void toggleEmojiKeyboard();
    bool isShowingEmojiKeyboard() const;
    void clearContentAfterSend();
    void setGroupId(std::string id) { groupId_ = std::move(id); }
    void setDmId(std::string id) { dmId_ = std::move(id); }
    const std::string& groupId() const { return groupId_; }
    const std::string& dmId() const { return dmId_; }
    // A picture handed over when a conversation opens with one.
    void setImage(std::shared_ptr<UIImage> image);
    void setImageData(std::string data);
    void setImageAndSourceImageOrURL(std::shared_ptr<UIImage> image, HXMemeSourceObject source);

    void layoutSubviews() override;

    // ---- attachment flows ----
    void presentImagePicker();
    void tappedCamera();
    void searchForMedia();
    void attachLocation();
    void clearAndCancelImage();
    void clearAndCancelVideo();
    void clearAndCancelPastedGIF();
    void pickedAssetAndSourceImageOrURLFromViewController(const HXPreviewItem& item, const HXMemeSourceObject& source,
                                                          UIViewController* presenter);
    void pickedVideoAsset(const std::shared_ptr<ALAsset>& asset);
    // The screen a flow shows now (what a person sees after a tap), while it is up.
    std::shared_ptr<UIViewController> presentedFlowScreen() const { return presented_.lock(); }
    // On a tablet the flows' screens show in popovers at the control that opened them.
    const std::shared_ptr<UIPopoverController>& photoPopover() const { return photoPopover_; }
    const std::shared_ptr<UIPopoverController>& locationPopover() const { return locationPopover_; }
    const std::shared_ptr<UIPopoverController>& mediaSearchPopover() const { return mediaSearchPopover_; }
    const std::shared_ptr<UIPopoverController>& videoEditorPopover() const { return videoEditorPopover_; }
    void popoverControllerDidDismissPopover(UIPopoverController& popover) override;
    void mediaSearchViewControllerSearchBarDidFocus(HXMediaSearchViewController& search) override;
    void mediaSearchViewControllerDidRefresh(HXMediaSearchViewController& search) override;

    // ---- delegates ----
    bool respondsToShouldBeginEditing() const override { return true; }
    bool growingTextViewShouldBeginEditing(HXGrowingTextView* view) override;
    void growingTextViewWillBeginEditing(HXGrowingTextView* view) override;
    void growingTextViewDidBeginEditing(HXGrowingTextView* view) override;
    void growingTextViewWillEndEditing(HXGrowingTextView* view) override;
    void growingTextViewDidEndEditing(HXGrowingTextView* view) override;
    void growingTextViewDidChange(HXGrowingTextView* view) override;
    void growingTextViewWillChangeHeight(HXGrowingTextView* view, double height) override;
    void growingTextViewDidChangeHeight(HXGrowingTextView* view, double height) override;
    bool respondsToShouldChangeText() const override { return true; }
    bool growingTextViewShouldChangeTextInRangeReplacementText(HXGrowingTextView* view, NSRange range,
                                                               const std::string& text) override;
    void growingTextViewDidAttachImage(HXGrowingTextView* view, const std::shared_ptr<UIImage>& image) override;
    void growingTextViewDidPasteGifURLThumbnail(HXGrowingTextView* view, const std::string& url,
                                                const std::shared_ptr<UIImage>& thumbnail) override;

    void emojiKeyboardPickedEmoji(HXEmojiKeyboard& keyboard, const std::shared_ptr<HXEmoji>& emoji) override;
    void backspaceButtonHitOnEmojiKeyboard(HXEmojiKeyboard& keyboard) override;
    void dismissEmojiKeyboard(HXEmojiKeyboard& keyboard) override;

    void attachmentViewClearedContent(HXAttachmentView& view) override;

    void photoCarouselStatusChanged(HXPhotoCarouselView& carousel) override;
    void photoCarouselSelectedPhotoWithView(HXPhotoCarouselView& carousel, const HXPhotoCarouselItem& item,
                                            UIView* cell) override;
    void photoLibraryDidPickAsset(HXPhotoLibraryViewController& library, std::shared_ptr<ALAsset> asset) override;
    void photoLibraryDidPickMemeImageWithSourceImage(HXPhotoLibraryViewController& library, std::shared_ptr<UIImage> meme,
                                                     HXMemeSourceObject source) override;
    void photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) override;
    void photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview, std::shared_ptr<UIImage> meme,
                                                       HXMemeSourceObject source) override;
    void photoPreviewCancelled(HXPhotoPreviewViewController& preview) override;

    void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                            const UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(UIImagePickerController& picker) override;

    void videoEditorControllerDidSaveEditedVideoToPath(UIVideoEditorController& editor, const std::string& path) override;
    void videoEditorControllerDidFailWithError(UIVideoEditorController& editor, const std::string& error) override;
    void videoEditorControllerDidCancel(UIVideoEditorController& editor) override;

    void mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController& search,
                                                             std::shared_ptr<UIImage> image,
                                                             const std::string& sourceURL) override;
    void mediaSearchViewControllerDidSelectMediaAtURLFromTab(HXMediaSearchViewController& search, const std::string& url,
                                                             HXMediaSearchTab tab) override;
    void mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController& search,
                                                                         std::shared_ptr<UIImage> meme,
                                                                         HXMemeSourceObject source) override;

    void pickedCurrentLocation() override;
    void pickedVenue(const nlohmann::json& venue) override;

private:
    void updateEmojiButton();
    void present(const std::shared_ptr<UIViewController>& screen);
    void dismissScreen(UIViewController* screen, std::function<void()> completion = nullptr);
    // Shows the screen in the popover of that slot at the view, or, when it is showing, only
    // closes it. Answers whether a new popover was shown.
    bool togglePopover(std::shared_ptr<UIPopoverController>& slot, const std::shared_ptr<UIViewController>& screen,
                       UIView* anchor, CGSize size, UIColorPtr background, unsigned arrows);
    void forgetPopover(std::shared_ptr<UIPopoverController>& slot, bool animated = true);
    bool dismissPopoverHolding(UIViewController* screen);
    void syncText();
    void syncLocation();
    void contentWasCleared();
    void removeCopiedVideo(const std::string& path);

    std::shared_ptr<HXComposedMessage> content_;
    std::shared_ptr<HXButton> sendButton_;
    std::shared_ptr<UILabel> characterCounter_;
    std::shared_ptr<HXAttachButton> attachmentButton_;
    std::shared_ptr<UIView> iOS6Background_, messageBarLine_, messageBarSeperator_;
    std::shared_ptr<HXGrowingTextView> textView_;
    std::shared_ptr<HXAttachmentView> locationAttachmentView_, mediaSearchAttachmentView_;
    std::shared_ptr<HXPhotoCarouselView> photoCarousel_;
    std::shared_ptr<HXEmojiKeyboard> emojiKeyboard_;
    std::weak_ptr<HXMessageComposerDelegate> delegate_;
    std::weak_ptr<UIViewController> presented_;
    std::shared_ptr<UIPopoverController> photoPopover_, locationPopover_, videoEditorPopover_, mediaSearchPopover_;
    std::weak_ptr<HXPhotoPreviewViewController> pastedGifPreview_;
    std::string pastedGifImageURL_;
    std::shared_ptr<UIImage> pastedImage_;
    std::string groupId_, dmId_;
    double currentTextHeight_ = 0;
    int currentEmojiTabIndex_ = 1, currentEmojiPageIndex_ = 0;
    bool attachmentViewVisible_ = false;
    bool ignoreResignFirstResponder_ = false;
    bool clearingContentAfterSend_ = false;
    bool enabled_ = true;
};
