/*
 * Runs a chat's message bar: a growing text field with send and attach buttons, above a panel
 * holding a photo strip and tiles for location and media search. Text, picks and tiles are copied
 * into the shared message object content_, and maybeEnable() then decides whether there is
 * anything to send. Stills from the library, previews and media search meet in
 * pickedAssetAndSourceImageOrURLFromViewController(), while library videos are first copied to a
 * file and opened in an editor. Instances must come from create(), because delegates need a shared
 * pointer to the composer. After a send, contentWasCleared() empties the views.
 */
#include "Classes/Controllers/Chat/HXMessageComposer.h"

#include "Classes/Controllers/Chat/HXLocationPickerViewController.h"
#include "Classes/Controllers/Giphy/HXGiphySearchViewController.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXVideoHelper.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXAssetManager.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXLocationManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIView+HXAdditions.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocale.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIBarButtonItem.h"
#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

UIColorPtr brandBlue() { return UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1); }

// Tested byte by byte on UTF-8 text. That works because the bytes of a multi-byte character are
// all 0x80 or above and so can't match one of these; a non-breaking space therefore counts as
// text.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether the bytes are well-formed UTF-8 (a text that is not can neither be sent nor be too long).
bool isValidUTF8(const std::string& s) {
    // Walks from lead byte to lead byte. For "é", the bytes C3 A9, the top three bits of C3 are
    // 110, so one more byte is expected; A9 starts with the bits 10 and passes, and i moves on to
    // 2. An empty string is valid.
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        // The value 4 marks a byte that can't begin a character, such as a stray continuation
        // byte. The second test catches a sequence cut off by the end of the string and keeps the
        // loop below from reading past it: for a lone C3, 0 + 1 >= 1 gives false.
        if (extra == 4 || i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

HXMessageComposer::HXMessageComposer(std::shared_ptr<HXComposedMessage> content)
    : UIToolbar(CGRectZero), content_(content ? std::move(content) : std::make_shared<HXComposedMessage>()) {
    // content_ is never null, since a missing message is replaced by a fresh one in the
    // initializer list. Delegates and the photo strip are not set here: they take a shared pointer
    // to the composer, which doesn't exist until the constructor has finished, so create() adds
    // them.
    setBarStyle(UIBarStyleDefault);
    if (NSObjectHXAdditions::isIOS7OrHigher() && !NSObjectHXAdditions::isIOS703OrHigher() && !NSObjectHXAdditions::isIPad())
        setBarTintColor(UIColor::whiteColor());

    sendButton_ = HXButton::create();
    sendButton_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("send.pdf", {28, 26}, brandBlue()));
    sendButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
    sendButton_->setStrokeWidth(3);
    sendButton_->setButtonBackgroundColor(UIColor::clearColor());
    sendButton_->setTextAndImageColor(brandBlue());
    sendButton_->setStrokeColor(UIColor::clearColor());
    sendButton_->setHighlightedButtonBackgroundColor(brandBlue());
    sendButton_->setHighlightedTextAndImageColor(UIColor::whiteColor());
    sendButton_->setDisabledStrokeColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    sendButton_->setDisabledTextAndImageColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    sendButton_->setDisabledButtonBackgroundColor(UIColor::clearColor());
    sendButton_->setAccessibilityLabel(NSLocalizedString("send-button-accessibility-hint"));
    sendButton_->setAccessibilityHint(NSLocalizedString("send-button-accessibility-hint"));
    sendButton_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { sendTapped(); },
                                                 UIControlEventTouchUpInside);

    characterCounter_ = UILabel::create(CGRectZero);
    characterCounter_->setFont(UIFont::boldSystemFontOfSize(11));
    characterCounter_->setTextColor(UIColor::colorWithWhiteAlpha(0.5, 1));
    characterCounter_->setTextAlignment(NSTextAlignmentCenter);
    characterCounter_->setBackgroundColor(UIColor::clearColor());
    // Stays hidden until updateCharacterCounter() finds the bar tall enough to hold it above the
    // send button.
    characterCounter_->setHidden(true);

    attachmentButton_ = HXAttachButton::create();
    attachmentButton_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { attachTapped(); },
                                                       UIControlEventTouchUpInside);
    attachmentButton_->setExclusiveTouch(true);
    attachmentButton_->setAccessibilityHint(NSLocalizedString("attachments-hint"));

    const UIFont font = UIFontHXAdditions::preferredFontForMessageText();
    // Height of the field for a single line, taken from the font so that it follows the user's
    // text size. The descender is negative in UIKit. With a 17 point font, ascender 16 and
    // descender -4 this is floor(22.1 + 12) + 7 = 41. The same value goes into currentTextHeight_,
    // which the layout uses until the text view reports a new height.
    const double h = std::floor(1.3 * font.pointSize() + font.ascender() + font.descender()) + 7;
    textView_ = HXGrowingTextView::initWithFrame({{0, 0}, {320, h}});
    textView_->setFont(font);
    textView_->setAccessibilityHint(NSLocalizedString("message-field-hint"));
    currentTextHeight_ = h;
    textView_->emojiButton()->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { toggleEmojiKeyboard(); },
                                                              UIControlEventTouchUpInside);

    messageBarLine_ = UIView::create(CGRectZero);
    messageBarSeperator_ = UIView::create(CGRectZero);
    messageBarLine_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.737, 1));
    messageBarSeperator_->setBackgroundColor(UIColor::colorWithWhiteAlpha(0.737, 1));
    iOS6Background_ = UIView::create(CGRectZero);
    iOS6Background_->setBackgroundColor(UIColor::whiteColor());
    iOS6Background_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    locationAttachmentView_ = HXAttachmentView::initWithAttachmentType(HXAttachmentView::kLocation);
    locationAttachmentView_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { attachLocation(); },
                                                             UIControlEventTouchUpInside);
    mediaSearchAttachmentView_ = HXAttachmentView::initWithAttachmentType(HXAttachmentView::kMediaSearch);
    mediaSearchAttachmentView_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { searchForMedia(); },
                                                                UIControlEventTouchUpInside);

    // Subviews added later lie on top, so the background has to come first or it would cover the
    // controls.
    addSubview(iOS6Background_);
    addSubview(textView_);
    if (!NSObjectHXAdditions::isIOS7OrHigher()) addSubview(messageBarLine_);
    addSubview(messageBarSeperator_);
    addSubview(characterCounter_);
    addSubview(sendButton_);
    addSubview(attachmentButton_);
    addSubview(locationAttachmentView_);
    addSubview(mediaSearchAttachmentView_);
}

std::shared_ptr<HXMessageComposer> HXMessageComposer::create(std::shared_ptr<HXComposedMessage> content) {
    // Everything that needs the finished, shared composer happens from here on: the three
    // delegates, the photo strip and the observer on the content. Calling the constructor alone
    // gives a bar that hears nothing from its text field or tiles.
    auto composer = std::make_shared<HXMessageComposer>(std::move(content));
    // The GIF page's animated header is read once, off the main thread, so it shows at once.
    DispatchQueue::global().async([] { HXGiphySearchViewController::primeHeaderImage(); });
    composer->textView_->setDelegate(std::static_pointer_cast<HXGrowingTextViewDelegate>(composer));
    composer->locationAttachmentView_->setDelegate(std::static_pointer_cast<HXAttachmentViewDelegate>(composer));
    composer->mediaSearchAttachmentView_->setDelegate(std::static_pointer_cast<HXAttachmentViewDelegate>(composer));
    composer->setPhotoCarousel(HXPhotoCarouselView::create());
    // The composer owns the content and the content holds this observer. Capturing a strong
    // pointer would close that circle and neither would ever be freed.
    std::weak_ptr<HXMessageComposer> weak = composer;
    composer->content_->setClearObserver([weak] {
        if (auto self = weak.lock()) self->contentWasCleared();
    });
    // Sets the first state of the send button and the attachment count, as the content handed in
    // may already hold something.
    composer->maybeEnable();
    return composer;
}

HXMessageComposer::~HXMessageComposer() {
    // The content is shared and may outlive the composer, so the observer is taken out of it here.
    // The text view is likewise told to forget its delegate.
    content_->setClearObserver(nullptr);
    textView_->setDelegate({});
}

void HXMessageComposer::setPhotoCarousel(std::shared_ptr<HXPhotoCarouselView> carousel) {
    // Replaces the strip, taking the old one off the bar first. Null is allowed and leaves the
    // composer without a strip, which is why the uses elsewhere test photoCarousel_ before calling
    // it. Must not be called before a shared pointer owns the composer, because sharedAs()
    // supplies the delegate.
    if (photoCarousel_) photoCarousel_->removeFromSuperview();
    photoCarousel_ = std::move(carousel);
    if (!photoCarousel_) return;
    photoCarousel_->setDelegate(sharedAs<HXPhotoCarouselViewDelegate>());
    photoCarousel_->photoLibraryButton()->addTargetActionForControlEvents(
        this, [this](UIControl&, UIEvent*) { presentImagePicker(); }, UIControlEventTouchUpInside);
    photoCarousel_->cameraButton()->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { tappedCamera(); },
                                                                    UIControlEventTouchUpInside);
    addSubview(photoCarousel_);
    setNeedsLayout();
}

// ---------------------------------------------------------------------------------------------
// States

int HXMessageComposer::numberOfAttachments() const {
    // Each kind counts once, so a location together with a picture gives 2. Emoji are left out of
    // this number although they are enough to enable the send button.
    return int(hasLocation()) + int(hasImage()) + int(hasVideo()) + int(hasMedia()) + int(hasPastedGIF());
}

std::optional<std::string> HXMessageComposer::conversationId() const {
    // A group id wins over a direct message id. With neither set there is no conversation yet, and
    // the video uploads then pass an empty id.
    if (!groupId_.empty()) return groupId_;
    if (!dmId_.empty()) return dmId_;
    return std::nullopt;
}

bool HXMessageComposer::isTextTooLong() const {
    // The limit is in bytes, not characters: "é" uses up two. A text of exactly
    // kMaximumMessageBytes still passes.
    const std::string text = textView_->text();
    return isValidUTF8(text) && text.size() > kMaximumMessageBytes;
}

void HXMessageComposer::updateEmojiButton() {
    textView_->emojiButton()->setSelected(isShowingEmojiKeyboard());
}

bool HXMessageComposer::isShowingEmojiKeyboard() const {
    // A custom input view on the text field means the emoji keyboard, because
    // toggleEmojiKeyboard() is the place that installs one; the system keyboard goes with null.
    // Without focus neither is on screen, so the answer is false.
    return textView_->isFirstResponder() && textView_->textInputView() != nullptr;
}

void HXMessageComposer::maybeEnable() {
    // Call this after every change to the text, an attachment or the enabled state, since nothing
    // else here works out the send button from them. The attachment count and emoji button come
    // first so that they are refreshed even when a too long text ends the method early.
    attachmentButton_->setNumberOfAttachments(numberOfAttachments());
    updateEmojiButton();
    if (isTextTooLong()) {
        sendButton_->setEnabled(false);
        return;
    }
    // A text of nothing but white space, line breaks included, is nothing to send.
    const std::string text = textView_->text();
    bool hasText = false;
    for (char c : text)
        if (!isWhite(c)) {
            hasText = true;
            break;
        }
    // One kind of content is enough, so a blank text with a picture can be sent. The result is
    // joined with enabled_, which keeps a disabled composer's button off whatever it holds.
    const bool any = hasText || hasImage() || hasLocation() || hasEmoji() || hasVideo() || hasMedia() || hasPastedGIF();
    sendButton_->setEnabled(enabled_ && any);
}

void HXMessageComposer::updateCharacterCounter() {
    const std::string text = textView_->text();
    const std::size_t bytes = text.size();
    // Two ints take at most 11 characters each, which with the slash and the closing zero makes
    // 24, so 32 always suffices.
    char label[32];
    std::snprintf(label, sizeof label, "%i/%i", static_cast<int>(bytes), static_cast<int>(kMaximumMessageBytes));
    characterCounter_->setText(label);
    characterCounter_->setTextColor(isTextTooLong() ? UIColor::colorWithRedGreenBlueAlpha(0.847, 0.051, 0.106, 1)
                                                    : UIColor::colorWithWhiteAlpha(0.5, 1));
    // Below this height there is no room over the send button. The layout puts the button at bar -
    // 39 and the counter 18 above it: at a bar height of 61 the button starts at 22 and the
    // counter spans 4 to 19.
    const bool visible = messageBarHeight() > 60;
    characterCounter_->setHidden(!visible);
    if (visible) {
        // As wide as the send button, unless the count needs more room in the font at hand: then
        // it widens about the button's centre, so that no digit is cut off.
        CGRect send = sendButton_->frame();
        // With a button 40 wide at x 273 and a count needing 51, the offset is floor((40 - 51) /
        // 2) = -6, so the label runs from 267 to 318 and sticks out about evenly on both sides. If
        // the count is narrower than the button, the offset is 0.
        const double width = std::max(send.size.width, std::ceil(characterCounter_->sizeThatFits({10000, 15}).width));
        characterCounter_->setFrame({{send.origin.x + std::floor((send.size.width - width) / 2), send.origin.y - 18}, {width, 15}});
    }
}

double HXMessageComposer::assumedKeyboardHeight() const {
    // Fixed heights per device and orientation, not the measured keyboard. The attachment panel is
    // given this same height, so that the bar keeps its place when panel and keyboard take turns.
    const bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    if (NSObjectHXAdditions::isIPad()) return landscape ? 352 : 264;
    return landscape ? 162 : 216;
}

double HXMessageComposer::visibleHeight() const {
    // The extra height is added once, whether the keyboard or the panel is what fills it. On a
    // phone held upright a bar of 44 gives 44 + 216 = 260 with either of them up, and 44 with
    // neither.
    double h = messageBarHeight();
    if (textView_->isFirstResponder() || attachmentViewVisible_) h += assumedKeyboardHeight();
    return h;
}

void HXMessageComposer::setEnabled(bool enabled) {
    // Stored before the text field gives up focus, because the calls that follow from that read
    // enabled_. Turning the composer on does not simply light the send button: maybeEnable() still
    // asks for something to send.
    enabled_ = enabled;
    attachmentButton_->setEnabled(enabled);
    textView_->setUserInteractionEnabled(enabled);
    if (!enabled && textView_->isFirstResponder()) textView_->resignFirstResponder();
    if (enabled)
        maybeEnable();
    else
        sendButton_->setEnabled(false);
}

// enable() and disable() touch the send button alone and leave enabled_ as it is, so the next
// maybeEnable() overrules them. Use setEnabled() for a lasting change.
void HXMessageComposer::enable() { sendButton_->setEnabled(true); }
void HXMessageComposer::disable() { sendButton_->setEnabled(false); }

// ---------------------------------------------------------------------------------------------
// Panel, focus and keyboards

void HXMessageComposer::setAttachmentViewVisibleFocusOnTextAndCallDelegate(bool visible, bool focus, bool callDelegate) {
    // The old state is kept because focus returns to the text only when an open panel is being
    // changed; closing a panel that was not open must not bring the keyboard up.
    const bool wasOpen = attachmentViewVisible_;
    attachmentButton_->setActive(visible);
    if (visible) HXAssetManager::sharedInstance().loadSavedPhotoAssetsWithPrompt();
    // Has to be set before the text field takes focus. Beginning to edit calls
    // growingTextViewDidBeginEditing(), which closes the panel if this flag is still true, and
    // that would run the closing a second time from inside this one.
    attachmentViewVisible_ = visible;
    if (wasOpen && focus) textView_->becomeFirstResponder();
    // The delegate comes last, so that it sees the new flag and focus, for example when it asks
    // for visibleHeight().
    if (callDelegate)
        if (auto d = delegate_.lock()) d->composerChangedAttachmentState(this);
}

void HXMessageComposer::clearAttachmentViewVisibleFlag() {
    // Only resets the state: no focus change and no call to the delegate. toggleEmojiKeyboard()
    // needs this because it moves the focus itself.
    attachmentViewVisible_ = false;
    attachmentButton_->setActive(false);
}

void HXMessageComposer::attachTapped() {
    // Switches between panel and keyboard. If the field has focus, the keyboard goes down first
    // and the input view is reset, so that the next time the field gets focus it starts with the
    // system keyboard and not the emoji one.
    if (textView_->isFirstResponder()) {
        textView_->setTextInputView(nullptr);
        textView_->resignFirstResponder();
    }
    // Closing hands the focus back to the text, opening does not. As this is a toggle, the picks
    // that call this method close an open panel and open a closed one.
    if (attachmentViewVisible_)
        setAttachmentViewVisibleFocusOnTextAndCallDelegate(false, true, true);
    else
        setAttachmentViewVisibleFocusOnTextAndCallDelegate(true, false, true);
    if (attachmentViewVisible_) {
        // toggleEmojiKeyboard() hides the strip and the tiles while emoji are showing, so they
        // have to be brought back whenever the panel opens.
        if (photoCarousel_) photoCarousel_->setHidden(false);
        locationAttachmentView_->setHidden(false);
        mediaSearchAttachmentView_->setHidden(false);
        HXTracker::logEvent("Show_Attachment_Options");
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void HXMessageComposer::sendTapped() {
    // Dropping the focus ends the running edit, which in UIKit also accepts a pending
    // autocorrection, so the delegate gets the final text. Taking the focus back at once keeps the
    // keyboard up. Nothing is emptied here; that is left to clearContentAfterSend().
    if (textView_->isFirstResponder()) {
        textView_->resignFirstResponder();
        textView_->becomeFirstResponder();
    }
    if (auto d = delegate_.lock()) d->composerTappedSendButton(this);
}

// Refuses while the composer is disabled, in line with growingTextViewShouldBeginEditing().
bool HXMessageComposer::becomeFirstResponder() { return enabled_ && textView_->becomeFirstResponder(); }

bool HXMessageComposer::resignFirstResponder() {
    // While the flag is set the composer keeps its focus and reports false. Otherwise this closes
    // the panel as well as the keyboard, because isFirstResponder() counts either one as having
    // focus.
    if (ignoreResignFirstResponder_) return false;
    setNeedsDisplay();
    setAttachmentViewVisibleFocusOnTextAndCallDelegate(false, false, true);
    // The input view is cleared together with the emoji keyboard. If the field kept the old one,
    // toggleEmojiKeyboard() would compare it with a newly made keyboard, find them different and
    // take the emoji for not showing. The next toggle builds a new keyboard and opens it at the
    // stored tab and page.
    textView_->setTextInputView(nullptr);
    emojiKeyboard_.reset();
    return textView_->resignFirstResponder();
}

bool HXMessageComposer::isFirstResponder() const { return textView_->isFirstResponder() || attachmentViewVisible_; }

void HXMessageComposer::toggleEmojiKeyboard() {
    // Built on first use and again after resignFirstResponder() has dropped it.
    if (!emojiKeyboard_) {
        emojiKeyboard_ = HXEmojiKeyboard::initWithFrame(CGRectZero);
        emojiKeyboard_->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
        emojiKeyboard_->setDelegate(sharedAs<HXEmojiKeyboardDelegate>());
    }
    emojiKeyboard_->sizeToFit();
    // The text and its selection stay as they are across the switch.
    const NSRange selection = textView_->selectedRange();
    // The input view is exchanged while the field has no focus, and the new one comes up when the
    // focus is taken again below.
    textView_->resignFirstResponder();
    const bool showing = textView_->textInputView() == emojiKeyboard_;
    // When emoji come up, the strip and tiles are hidden so that they don't show in the space the
    // keyboard uses. On the way back to the system keyboard they are made visible again.
    const bool hideAttachments = !showing;
    if (photoCarousel_) photoCarousel_->setHidden(hideAttachments);
    locationAttachmentView_->setHidden(hideAttachments);
    mediaSearchAttachmentView_->setHidden(hideAttachments);
    if (showing) {
        // The place in the emoji boards is noted before the keyboard is taken away, so that the
        // next toggle can open the same tab and page, even on a newly built keyboard.
        currentEmojiPageIndex_ = static_cast<int>(emojiKeyboard_->currentPageIndex());
        currentEmojiTabIndex_ = static_cast<int>(emojiKeyboard_->selectedIndex());
        textView_->setTextInputView(nullptr);
    } else {
        textView_->setTextInputView(emojiKeyboard_);
        emojiKeyboard_->loadEmojiBoardsWithTabPage(currentEmojiTabIndex_, currentEmojiPageIndex_);
    }
    textView_->becomeFirstResponder();
    textView_->setSelectedRange(selection);
    // The field now has the focus, so an open panel no longer counts. Leaving the flag set would
    // make isFirstResponder() and the next attach tap go by a panel that is not there.
    clearAttachmentViewVisibleFlag();
    updateEmojiButton();
    setNeedsLayout();
    layoutIfNeeded();
}

// ---------------------------------------------------------------------------------------------
// Emptying after a send

void HXMessageComposer::clearContentAfterSend() {
    // Clearing the content may call the observer, which leads to contentWasCleared() in the middle
    // of the work. The flag makes that call return at once; it is then lowered and the views are
    // emptied by one direct call, after the content is done.
    if (clearingContentAfterSend_) return;
    clearingContentAfterSend_ = true;
    content_->clearContentAfterSend();
    clearingContentAfterSend_ = false;
    contentWasCleared();
}

void HXMessageComposer::contentWasCleared() {
    // Also reached through the observer when the content is cleared by someone other than this
    // composer. The flag is raised again here so that emptying the tiles is not logged as the user
    // removing them, and so that a second clearing can't start inside the first.
    if (clearingContentAfterSend_) return;
    clearingContentAfterSend_ = true;
    // The height animation is switched off so that the field shrinks to one line at once, and the
    // former setting is put back afterwards instead of assuming it was on.
    const bool animate = textView_->animateHeightChange();
    textView_->setAnimateHeightChange(false);
    if (photoCarousel_) photoCarousel_->clearSelection();
    locationAttachmentView_->clear();
    mediaSearchAttachmentView_->clear();
    // The ids go without cancelling anything: the send uses them.
    pastedImage_.reset();
    pastedGifImageURL_.clear();
    textView_->setText("");
    textView_->removeAllEmoji();
    textView_->setAnimateHeightChange(animate);
    clearingContentAfterSend_ = false;
    // Run after the flag is lowered and all views are empty, so the send button and the attachment
    // count reflect the emptied state.
    maybeEnable();
}

// ---------------------------------------------------------------------------------------------
// Keeping the content in step

void HXMessageComposer::syncText() {
    // Text and emoji positions are handed over in one call, because each position refers to a
    // character of exactly this text. Null entries are skipped, and an emoji without a pack gets
    // an empty pack id.
    std::vector<HXEmojiPlacement> placements;
    for (const auto& e : textView_->emoji()) {
        if (!e) continue;
        placements.push_back({e->packId().value_or(""), e->emojiIndexValue(), e->characterIndexValue()});
    }
    content_->setText(textView_->text(), std::move(placements));
}

void HXMessageComposer::syncLocation() {
    // Copies from the tiles to the content, never the other way, so a tile has to be changed
    // before this is called. It also carries the media search result, despite the name: the media
    // URL is set each time and becomes nullopt when there is none.
    if (locationAttachmentView_->hasLocation()) {
        auto c = locationAttachmentView_->coordinate();
        content_->setLocation({c.latitude, c.longitude}, locationAttachmentView_->venueName());
    } else if (content_->hasLocation()) {
        content_->removeLocation();
    }
    content_->setMediaURL(hasMedia() ? std::optional<std::string>(mediaURL()) : std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Layout

void HXMessageComposer::layoutSubviews() {
    UIView::layoutSubviews();
    const CGRect b = bounds();
    // All positions grow from the bar height: the bar with its controls on top, the photo strip
    // under it and the two tiles in what is left.
    const double x0 = b.origin.x, y0 = b.origin.y, W = b.size.width, H = b.size.height;
    const double bar = messageBarHeight();
    if (emojiKeyboard_) emojiKeyboard_->sizeToFit();
    const bool backing = !NSObjectHXAdditions::isIOS7OrHigher() || NSObjectHXAdditions::isIPad();
    iOS6Background_->setHidden(!backing);
    if (backing) iOS6Background_->setFrame(b);
    sendButton_->setHidden(false);
    textView_->setHidden(false);
    attachmentButton_->setHidden(false);
    CGSize send = sendButton_->sizeThatFits({W, bar});
    // Both buttons hang from the bottom of the bar, so they stay on the last line as the text
    // grows. Here 39 - 34 leaves 5 points below the send button and 38 - 32 leaves 6 below the
    // attach button. In a bar of 44 they start at 5 and 6.
    sendButton_->setFrame({{W - send.width - 7, bar - 39}, {send.width, 34}});
    sendButton_->setExtraTapMargins({8, 0, 8, 8});
    attachmentButton_->setFrame({{x0 + 7, bar - 38}, {32, 32}});
    attachmentButton_->setExtraTapMargins({4, 8, 4, 8});
    const double textX = x0 + 7 + 32 + 5;
    // The text gets what the buttons leave. The 24 is made up of the margins 7 + 5 on the left and
    // 5 + 7 on the right. At W = 320 with a send button of 40 the field is 224 wide, from 44 to
    // 268, and the button starts at 273.
    textView_->setFrame({{textX, 5}, {W - 32 - send.width - 24, currentTextHeight_}});
    const double line = UIViewHXAdditions::thinnestSafeLine();
    messageBarLine_->setFrame({{x0, y0}, {W, line}});
    messageBarSeperator_->setFrame({{x0, y0 + bar}, {W, line}});
    const bool landscape = UIInterfaceOrientationIsLandscape(UIApplication::sharedApplication()->statusBarOrientation());
    // Height of the photo strip. It is lower on a phone held sideways, where the panel has only
    // 162 points in all.
    const double R = (!NSObjectHXAdditions::isIPad() && landscape) ? 105 : 135;
    if (photoCarousel_) photoCarousel_->setFrame({{0, std::max(bar, bar + y0)}, {W, R}});
    // Rounded up so that an odd width leaves no gap between the tiles: 375 gives 188 for each, and
    // together they reach one point past the edge.
    const double half = std::ceil(W / 2);
    // With H = 260, a bar of 44 and a strip of 135, the tiles are 81 high. When the composer is no
    // taller than its bar the difference is negative, and the lower limit keeps the height at 0.
    const double tileHeight = std::max(0.0, (H - bar) - R);
    locationAttachmentView_->setFrame({{0, bar + R}, {half, tileHeight}});
    mediaSearchAttachmentView_->setFrame({{half, bar + R}, {half, tileHeight}});
    // Has to follow the send button's frame, from which the counter takes its place and width.
    updateCharacterCounter();
}

// ---------------------------------------------------------------------------------------------
// The text input's events

bool HXMessageComposer::growingTextViewShouldBeginEditing(HXGrowingTextView*) { return enabled_; }

void HXMessageComposer::growingTextViewWillBeginEditing(HXGrowingTextView*) {
    updateEmojiButton();
    if (auto d = delegate_.lock()) d->composerWillBeginEditing(this);
}

void HXMessageComposer::growingTextViewDidBeginEditing(HXGrowingTextView*) {
    // Keyboard and panel share the same space, so the panel gives way as soon as typing begins.
    // When the panel itself handed over the focus, its flag is already false and nothing happens
    // here.
    if (attachmentViewVisible_) setAttachmentViewVisible(false);
    updateEmojiButton();
    if (auto d = delegate_.lock()) d->composerDidBeginEditing(this);
}

void HXMessageComposer::growingTextViewWillEndEditing(HXGrowingTextView*) {
    updateEmojiButton();
    if (auto d = delegate_.lock()) d->composerWillEndEditing(this);
}

void HXMessageComposer::growingTextViewDidEndEditing(HXGrowingTextView*) {
    updateEmojiButton();
    if (auto d = delegate_.lock()) d->composerDidEndEditing(this);
}

void HXMessageComposer::growingTextViewDidChange(HXGrowingTextView*) {
    // The content is brought up to date first, so that the button state worked out next belongs to
    // the text now in the field.
    syncText();
    maybeEnable();
    updateCharacterCounter();
}

void HXMessageComposer::growingTextViewWillChangeHeight(HXGrowingTextView*, double height) {
    // Stored before the delegate hears of it, because a layout started by the delegate uses this
    // height for the text field's frame.
    currentTextHeight_ = height;
    if (auto d = delegate_.lock()) d->composerChangedLayout(this);
}

void HXMessageComposer::growingTextViewDidChangeHeight(HXGrowingTextView*, double height) {
    currentTextHeight_ = height;
    locationAttachmentView_->setNeedsLayout();
    setNeedsLayout();
}

bool HXMessageComposer::growingTextViewShouldChangeTextInRangeReplacementText(HXGrowingTextView*, NSRange,
                                                                              const std::string& text) {
    // Refuses an insertion that is not well-formed UTF-8, such as half of a character. A deletion
    // arrives as an empty replacement and passes.
    return isValidUTF8(text);
}

// ---------------------------------------------------------------------------------------------
// The emoji keyboard

void HXMessageComposer::emojiKeyboardPickedEmoji(HXEmojiKeyboard&, const std::shared_ptr<HXEmoji>& emoji) {
    textView_->addEmoji(emoji);
    maybeEnable();
}

void HXMessageComposer::backspaceButtonHitOnEmojiKeyboard(HXEmojiKeyboard&) {
    textView_->deleteBackward();
    maybeEnable();
}

// The request comes from the emoji keyboard while it is in use, so the toggle leads back to the
// system keyboard.
void HXMessageComposer::dismissEmojiKeyboard(HXEmojiKeyboard&) { toggleEmojiKeyboard(); }

// ---------------------------------------------------------------------------------------------
// Tiles

void HXMessageComposer::attachmentViewClearedContent(HXAttachmentView& view) {
    // The content follows the tile before the button state is worked out. Both also run during the
    // clearing after a send; only the log entry is left out then, since the user removed nothing.
    syncLocation();
    maybeEnable();
    if (clearingContentAfterSend_) return;
    HXTracker::logEvent(view.attachmentType() == HXAttachmentView::kLocation ? "Remove_Location"
                                                                             : "Media_Searched_Media_Removed");
}

// ---------------------------------------------------------------------------------------------
// Presenting the flows' screens

void HXMessageComposer::present(const std::shared_ptr<UIViewController>& screen) {
    // Records the very screen it is given. Callers that wrap a flow's screen in a navigation
    // controller therefore set presented_ once more afterwards, to the inner screen.
    presented_ = screen;
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(screen, true, false);
}

bool HXMessageComposer::togglePopover(std::shared_ptr<UIPopoverController>& slot,
                                      const std::shared_ptr<UIViewController>& screen, UIView* anchor, CGSize size,
                                      UIColorPtr background, unsigned arrows) {
    // A tap on the same button while its popover is open closes it. The new screen is then not
    // shown and false is returned, so a caller that must show its screen has to call
    // forgetPopover() first.
    if (slot && slot->isPopoverVisible()) {
        forgetPopover(slot);
        return false;
    }
    // The popover tells the composer when the user closes it, and
    // popoverControllerDidDismissPopover() then empties the slot.
    slot = UIPopoverController::create(screen);
    slot->setDelegate(sharedAs<UIPopoverControllerDelegate>());
    // A size of zero leaves the popover at the size its content asks for.
    if (size.width > 0) slot->setPopoverContentSizeAnimated(size, false);
    if (background) slot->backgroundColor = background;
    auto superview = anchor ? anchor->superview() : nullptr;
    // A view's frame is measured in its superview, so the popover has to be presented in that
    // superview for the arrow to hit the anchor. Without an anchor, or when it is not on screen,
    // the attach button serves instead, with the composer as its superview.
    if (anchor && superview)
        slot->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(anchor->frame(), superview->sharedAs<UIView>(),
                                                                          arrows, true);
    else
        slot->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(attachmentButton_->frame(), sharedAs<UIView>(),
                                                                          arrows, true);
    return true;
}

void HXMessageComposer::forgetPopover(std::shared_ptr<UIPopoverController>& slot, bool animated) {
    if (!slot) return;
    // The slot is emptied before the popover closes, so anything called during the dismissal
    // already finds no open popover. The local pointer keeps the popover alive until the call is
    // done.
    auto popover = std::move(slot);
    slot.reset();
    popover->dismissPopoverAnimated(animated);
}

bool HXMessageComposer::dismissPopoverHolding(UIViewController* screen) {
    if (!screen) return false;
    // A popover may hold the screen itself or the navigation controller around it, so both are
    // compared. Returns false when none of the four slots matches, which tells dismissScreen() to
    // look for a modal screen.
    UIViewController* nav = screen->navigationController().get();
    for (auto* slot : {&photoPopover_, &locationPopover_, &videoEditorPopover_, &mediaSearchPopover_}) {
        if (!*slot) continue;
        auto content = (*slot)->contentViewController().get();
        if (content == screen || (nav && content == nav)) {
            forgetPopover(*slot);
            return true;
        }
    }
    return false;
}

void HXMessageComposer::popoverControllerDidDismissPopover(UIPopoverController& popover) {
    // The popover is already gone, so its slot is only emptied. Matching by address leaves the
    // other slots alone.
    for (auto* slot : {&photoPopover_, &locationPopover_, &videoEditorPopover_, &mediaSearchPopover_})
        if (slot->get() == &popover) slot->reset();
}

void HXMessageComposer::mediaSearchViewControllerSearchBarDidFocus(HXMediaSearchViewController&) {
    // Gives the popover's frame a grey tone while the search field has focus;
    // mediaSearchViewControllerDidRefresh() turns it white again.
    if (mediaSearchPopover_ && NSObjectHXAdditions::isIOS7OrHigher())
        mediaSearchPopover_->backgroundColor = UIColor::colorWithWhiteAlpha(0.6, 1);
}

void HXMessageComposer::mediaSearchViewControllerDidRefresh(HXMediaSearchViewController&) {
    if (mediaSearchPopover_ && NSObjectHXAdditions::isIOS7OrHigher())
        mediaSearchPopover_->backgroundColor = UIColor::colorWithWhiteAlpha(1.0, 1);
}

void HXMessageComposer::dismissScreen(UIViewController* screen, std::function<void()> completion) {
    // The completion runs on each path, also when there is no screen or it is not presented. In
    // those cases and for a popover it runs at once; for a modal screen it waits until the
    // dismissal is over, so that the completion can present the next screen.
    if (!screen) {
        if (completion) completion();
        return;
    }
    if (dismissPopoverHolding(screen)) {
        if (completion) completion();
        return;
    }
    // The modal screen is the navigation controller around a flow's screen.
    std::shared_ptr<UIViewController> target;
    if (auto nav = screen->navigationController())
        target = nav;
    else
        target = screen->sharedAs<UIViewController>();
    if (!target || !target->presentingViewController()) {
        if (completion) completion();
        return;
    }
    target->dismissViewControllerAnimatedCompletion(true, [completion] {
        if (completion) completion();
    });
}

void HXMessageComposer::clearAndCancelImage() { content_->removeImage(); }

void HXMessageComposer::clearAndCancelVideo() {
    // The path has to be read before the content forgets the video, or the copied file could no
    // longer be found and would stay on disk.
    const std::string path = content_->videoPath();
    content_->removeVideo();
    removeCopiedVideo(path);
}

void HXMessageComposer::clearAndCancelPastedGIF() {
    pastedImage_.reset();
    pastedGifImageURL_.clear();
    // An empty picture and no URL take the pasted GIF out of the content, to match the two fields
    // emptied above.
    content_->setPastedImage("", std::nullopt);
}

// A copy the video flow made (the caches or temporary folder) goes when its video is dropped.
void HXMessageComposer::removeCopiedVideo(const std::string& path) {
    if (path.empty()) return;
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    // Only names starting with one of these prefixes are deleted, so a movie from the camera or
    // the library is left alone: "editingVideo-5.0.mp4" goes, "IMG_0001.mov" stays. rfind() with
    // position 0 tests the start of the name only.
    if (name.rfind("editingVideo-", 0) != 0 && name.rfind("trimmed-", 0) != 0) return;
    // With an error code the removal doesn't throw, so a file that is already gone causes no harm.
    std::error_code error;
    std::filesystem::remove(file, error);
}

// ---------------------------------------------------------------------------------------------
// Library, camera and strip

void HXMessageComposer::presentImagePicker() {
    HXTracker::logEvent("Tap_Attach_Photo");
    auto library = HXPhotoLibraryViewController::create();
    library->setDelegate(sharedAs<HXPhotoLibraryViewControllerDelegate>());
    auto nav = UINavigationController::create(library);
    if (NSObjectHXAdditions::isIOS7OrHigher()) nav->navigationBar()->setBarTintColor(UIColor::whiteColor());
    presented_ = library;
    if (NSObjectHXAdditions::isIPad()) {
        // On iPad the popover points at the strip's own library button. If there is no strip, the
        // null anchor makes togglePopover() fall back to the attach button.
        togglePopover(photoPopover_, nav, photoCarousel_ ? photoCarousel_->photoLibraryButton().get() : nullptr, CGSizeZero,
                      NSObjectHXAdditions::isIOS7OrHigher() ? UIColor::blackColor() : nullptr, UIPopoverArrowDirectionDown);
        return;
    }
    present(nav);
    presented_ = library;
}

void HXMessageComposer::tappedCamera() {
    // Closed without animation so that the camera is not presented while a popover is still on its
    // way out.
    forgetPopover(photoPopover_, false);
    auto picker = UIImagePickerController::create();
    picker->setImagePickerDelegate(sharedAs<UIImagePickerControllerDelegate>());
    picker->setAllowsEditing(false);
    picker->setMediaTypes({"public.image", "public.movie"});
    picker->setVideoMaximumDuration(kMaximumVideoDuration);
    // The camera source is offered when there is one; without it the picker shows the library.
    picker->setSourceType(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)
                              ? UIImagePickerControllerSourceTypeCamera
                              : UIImagePickerControllerSourceTypePhotoLibrary);
    // Starts with the flash mode stored after the last camera photo. If none was stored the value
    // is 0, which is the automatic mode in UIKit.
    picker->setCameraFlashMode(static_cast<UIImagePickerControllerCameraFlashMode>(
        NSUserDefaults::standardUserDefaults().integerForKey("HXFlashMode")));
    present(picker);
}

void HXMessageComposer::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                         const UIImagePickerMediaInfo& info) {
    // The picker may be modal or sit in the photo popover, so both ways of closing are used.
    // forgetPopover() does nothing when its slot is empty.
    picker.dismissViewControllerAnimatedCompletion(true, nullptr);
    forgetPopover(photoPopover_);
    if (info.mediaType == "public.movie") {
        // The movie file is preferred, and the library reference is used when there is none. If no
        // thumbnail can be made from it, nothing is attached and the earlier attachment stays.
        const std::string movie = info.mediaURL.empty() ? info.referenceURL : info.mediaURL;
        auto thumbnail = HXVideoHelper::thumbnailForVideoAtURL(movie);
        if (thumbnail) {
            // The strip first: replacing a picture it showed clears what that picture stood for,
            // which must not take the video attached here with it.
            if (photoCarousel_) photoCarousel_->setSelectedAssetFromCamera(thumbnail, true);
            clearAndCancelImage();
            const std::string uuid =
                HXMediaUploader::sharedUploader()->uploadVideoAtPathWithConversationId(movie, conversationId().value_or(""));
            content_->selectVideoWithUUID(uuid, movie);
        }
    } else if (info.originalImage) {
        const bool fromCamera = picker.sourceType() == UIImagePickerControllerSourceTypeCamera;
        // Only a fresh photo is saved to the camera roll; one from the library is there already.
        // The saving runs in the background with its own hold on the image, and the flash mode is
        // kept for the next time the camera opens.
        if (fromCamera) {
            auto image = info.originalImage;
            HXBackgroundManager::sharedManager()->runBackgroundBlock(
                [image] { HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(image); });
            NSUserDefaults::standardUserDefaults().setIntegerForKey(static_cast<std::int64_t>(picker.cameraFlashMode()),
                                                                   "HXFlashMode");
        }
        if (photoCarousel_) photoCarousel_->setSelectedAssetFromCamera(info.originalImage, fromCamera);
        // A message carries a picture or a video, not both, so picking one drops the other. The
        // strip was updated before this, for the same reason as in the video case.
        clearAndCancelVideo();
        const std::string uuid = HXMediaUploader::sharedUploader()->uploadImageObject(info.originalImage);
        content_->selectImageObjectWithUUID(info.originalImage, uuid);
    }
    maybeEnable();
    if (auto d = delegate_.lock()) d->composerChangedLayout(this);
}

void HXMessageComposer::imagePickerControllerDidCancel(UIImagePickerController& picker) {
    HXTracker::logEvent("Cancel_Attach_Photo");
    if (photoPopover_)
        forgetPopover(photoPopover_);
    else
        picker.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (auto d = delegate_.lock()) d->composerChangedLayout(this);
}

void HXMessageComposer::photoCarouselSelectedPhotoWithView(HXPhotoCarouselView& carousel, const HXPhotoCarouselItem& item,
                                                          UIView* cell) {
    // Videos skip the preview and go straight to the editor.
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item); asset && *asset && (*asset)->type() == ALAssetType::Video) {
        pickedVideoAsset(*asset);
        return;
    }
    const auto items = carousel.assets();
    std::size_t index = 0;
    // Finds the tapped item's place in the strip so that the preview opens on it. Images and
    // assets are the same if they are the same object, raw data if the bytes are equal. The kinds
    // are compared first because std::get throws when the second item holds another kind. Without
    // a match the preview opens at 0.
    auto same = [](const HXPhotoCarouselItem& a, const HXPhotoCarouselItem& b) {
        if (a.index() != b.index()) return false;
        if (auto x = std::get_if<std::shared_ptr<UIImage>>(&a)) return *x == std::get<std::shared_ptr<UIImage>>(b);
        if (auto x = std::get_if<std::shared_ptr<ALAsset>>(&a)) return *x == std::get<std::shared_ptr<ALAsset>>(b);
        if (auto x = std::get_if<HXImageData>(&a)) return x->bytes == std::get<HXImageData>(b).bytes;
        return true;
    };
    for (std::size_t i = 0; i < items.size(); ++i)
        if (same(items[i], item)) {
            index = i;
            break;
        }
    // A GIF over the limit is turned away before the preview opens; one of exactly
    // kMaximumGIFBytes still passes.
    if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item);
        asset && *asset && (*asset)->isGIF() && (*asset)->defaultRepresentation().size() > kMaximumGIFBytes) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("gif-too-large-error-message"), nullptr, 3.0);
        return;
    }
    std::vector<HXPreviewItem> previewItems;
    for (const auto& i : items) {
        if (auto image = std::get_if<std::shared_ptr<UIImage>>(&i)) previewItems.emplace_back(*image);
        else if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&i)) previewItems.emplace_back(*asset);
        else if (auto data = std::get_if<HXImageData>(&i)) previewItems.emplace_back(*data);
    }
    auto preview = HXPhotoPreviewViewController::initWithImagesOrAssetsOrURLs(std::move(previewItems), index);
    preview->setDelegate(sharedAs<HXPhotoPreviewViewControllerDelegate>());
    auto nav = UINavigationController::create(preview);
    nav->navigationBar()->setBarTintColor(UIColor::whiteColor());
    if (NSObjectHXAdditions::isIOS7OrHigher()) nav->navigationBar()->setBarStyle(UIBarStyleBlack);
    presented_ = preview;
    if (NSObjectHXAdditions::isIPad()) {
        togglePopover(photoPopover_, nav, cell, {320, 500}, NSObjectHXAdditions::isIOS7OrHigher() ? UIColor::blackColor() : nullptr,
                      UIPopoverArrowDirectionDown);
        return;
    }
    present(nav);
    presented_ = preview;
}

void HXMessageComposer::photoCarouselStatusChanged(HXPhotoCarouselView& carousel) {
    // The strip stands for whatever picture, video or GIF is attached, so when its selection goes,
    // all three are dropped. Because of this, set a new selection on the strip before putting the
    // new attachment into the content, not after.
    if (!carousel.hasSelectedAsset()) {
        clearAndCancelImage();
        clearAndCancelVideo();
        clearAndCancelPastedGIF();
    }
    maybeEnable();
}

void HXMessageComposer::photoLibraryDidPickAsset(HXPhotoLibraryViewController& library, std::shared_ptr<ALAsset> asset) {
    // The library and preview callbacks all lead to the one shared pick method. The screen is
    // passed along so that it can be closed there, and a meme also brings the source of its
    // picture.
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(asset), {}, &library);
}

void HXMessageComposer::photoLibraryDidPickMemeImageWithSourceImage(HXPhotoLibraryViewController& library,
                                                                   std::shared_ptr<UIImage> meme, HXMemeSourceObject source) {
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(meme), source, &library);
}

void HXMessageComposer::photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) {
    pickedAssetAndSourceImageOrURLFromViewController(item, {}, &preview);
}

void HXMessageComposer::photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview,
                                                                     std::shared_ptr<UIImage> meme, HXMemeSourceObject source) {
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(meme), source, &preview);
}

void HXMessageComposer::photoPreviewCancelled(HXPhotoPreviewViewController& preview) {
    // A pasted GIF whose preview is cancelled is not sent.
    if (pastedGifPreview_.lock().get() == &preview) {
        clearAndCancelPastedGIF();
        // With the GIF gone and no picture or video behind it, a selection left in the strip would
        // stand for nothing.
        if (photoCarousel_ && photoCarousel_->hasSelectedAsset() && !hasImage() && !hasVideo()) photoCarousel_->clearSelection();
    }
    auto nav = preview.navigationController();
    // If the preview is the first screen, or has no navigation controller, the whole flow closes.
    // If it was pushed on top of another screen, such as the library, only the preview is popped
    // and the user can pick again.
    if (!nav || nav->viewControllers().empty() || nav->viewControllers().front().get() == &preview) {
        dismissScreen(&preview);
        maybeEnable();
    } else {
        nav->popViewControllerAnimated(true);
    }
}

// ---------------------------------------------------------------------------------------------
// The pick

void HXMessageComposer::pickedAssetAndSourceImageOrURLFromViewController(const HXPreviewItem& item,
                                                                         const HXMemeSourceObject& source,
                                                                         UIViewController* presenter) {
    forgetPopover(photoPopover_);
    auto uploader = HXMediaUploader::sharedUploader();
    // The presenter may be null, as it is when setImage() calls. The cast then gives null, which
    // counts as not from media search, and dismissScreen() accepts null too.
    const bool fromMediaSearch = dynamic_cast<HXMediaSearchViewController*>(presenter) != nullptr;
    if (auto image = std::get_if<std::shared_ptr<UIImage>>(&item); image && *image) {
        // Each still-picture case keeps the same order: the strip first, then the upload, then the
        // old video out and the new picture in. The id returned by the upload ties the content to
        // it.
        if (photoCarousel_) photoCarousel_->setSelectedAssetFromCamera(*image, false);
        const std::string uuid = uploader->uploadImageObjectWithSourceImageObjectOrURL(*image, source);
        clearAndCancelVideo();
        content_->selectImageObjectWithUUID(*image, uuid);
        attachTapped();
        if (!fromMediaSearch) dismissScreen(presenter);
    } else if (auto asset = std::get_if<std::shared_ptr<ALAsset>>(&item); asset && *asset) {
        if ((*asset)->type() == ALAssetType::Video) {
            auto video = *asset;
            // Two screens can't change places at once, so when the presenter is shown modally the
            // editor has to wait for its dismissal. The composer is held weakly meanwhile, as it
            // may be gone by then.
            std::weak_ptr<HXMessageComposer> weak = sharedAs<HXMessageComposer>();
            if (presenter && (presenter->presentingViewController() ||
                              (presenter->navigationController() && presenter->navigationController()->presentingViewController())))
                dismissScreen(presenter, [weak, video] {
                    if (auto self = weak.lock()) self->pickedVideoAsset(video);
                });
            else
                pickedVideoAsset(video);
        } else {
            if (photoCarousel_) photoCarousel_->setSelectedAssetFromCamera(*asset, false);
            const std::string uuid = uploader->uploadImageObject(*asset);
            // A photo picked while a video is attached takes the video's place, as with every other pick.
            clearAndCancelVideo();
            content_->selectImageObjectWithUUID(*asset, uuid);
            dismissScreen(presenter);
        }
    } else if (auto data = std::get_if<HXImageData>(&item)) {
        std::vector<std::uint8_t> bytes(data->bytes.begin(), data->bytes.end());
        auto picture = UIImage::imageWithData(bytes);
        // The strip gets a still picture reduced to at most 400, while the untouched bytes are
        // uploaded and attached, so an animated GIF keeps its frames. Bytes that can't be decoded
        // leave the strip as it is.
        if (picture && photoCarousel_)
            photoCarousel_->setSelectedAssetFromCamera(UIImageHXAdditions::scaleAndRotateWithMaxResolution(picture, 400), false);
        const std::string uuid = uploader->uploadImageObject(*data);
        clearAndCancelVideo();
        content_->selectImageObjectWithUUID(*data, uuid);
        attachTapped();
        dismissScreen(presenter);
    } else if (auto url = std::get_if<std::string>(&item)) {
        // The only URL accepted is that of the GIF pasted last; any other is ignored. The empty
        // test matters because pastedGifImageURL_ is empty when nothing is pasted, and two empty
        // strings would match. The GIF itself is already in the content, so there is no upload
        // here.
        if (!url->empty() && *url == pastedGifImageURL_) {
            if (photoCarousel_ && pastedImage_) photoCarousel_->setSelectedAssetFromCamera(pastedImage_, false);
            clearAndCancelVideo();
            attachTapped();
            dismissScreen(presenter);
        }
    }
    maybeEnable();
}

// ---------------------------------------------------------------------------------------------
// Pasted pictures and GIFs

void HXMessageComposer::growingTextViewDidAttachImage(HXGrowingTextView*, const std::shared_ptr<UIImage>& image) {
    // Nothing is attached yet. The picture goes into the content only when the preview is
    // confirmed, through photoPreviewConfirmedImageOrAsset().
    auto preview = HXPhotoPreviewViewController::initWithImage(image);
    preview->setDelegate(sharedAs<HXPhotoPreviewViewControllerDelegate>());
    auto nav = UINavigationController::create(preview);
    nav->navigationBar()->setBarTintColor(UIColor::whiteColor());
    if (NSObjectHXAdditions::isIOS7OrHigher()) nav->navigationBar()->setBarStyle(UIBarStyleBlack);
    present(nav);
    presented_ = preview;
}

void HXMessageComposer::growingTextViewDidPasteGifURLThumbnail(HXGrowingTextView*, const std::string& url,
                                                              const std::shared_ptr<UIImage>& thumbnail) {
    // Unlike a pasted picture, the GIF enters the content right away, as the thumbnail's PNG bytes
    // with the URL. Confirming the preview then only updates the strip and panel, and cancelling
    // removes the GIF again.
    pastedGifImageURL_ = url;
    pastedImage_ = thumbnail;
    if (hasPastedGIF()) {
        auto png = UIImagePNGRepresentation(thumbnail);
        content_->setPastedImage(std::string(png.begin(), png.end()), url);
    }
    auto preview = HXPhotoPreviewViewController::initWithURL(url);
    preview->setDelegate(sharedAs<HXPhotoPreviewViewControllerDelegate>());
    // Held weakly, and only to let photoPreviewCancelled() tell this preview from the others.
    pastedGifPreview_ = preview;
    auto nav = UINavigationController::create(preview);
    present(nav);
    presented_ = preview;
    maybeEnable();
}

// ---------------------------------------------------------------------------------------------
// Videos

void HXMessageComposer::pickedVideoAsset(const std::shared_ptr<ALAsset>& asset) {
    if (!asset) return;
    auto notice = HXAlertView::showWorkingMessage(NSLocalizedString("Loading video"));
    char name[64];
    // The time in the name gives each pick a file of its own, for example
    // "editingVideo-712345678.250000.mp4". Keep the prefix: removeCopiedVideo() goes by it when
    // deciding what it may delete.
    std::snprintf(name, sizeof name, "editingVideo-%f.mp4", Date::now().timeIntervalSinceReferenceDate());
    const std::string filename = name;
    if (photoCarousel_) {
        // A video tapped in the strip is already selected there. Setting it again would replace
        // the selection, which can drop attachments on the way.
        auto selected = std::get_if<std::shared_ptr<ALAsset>>(&photoCarousel_->selectedAsset());
        if (!selected || *selected != asset) photoCarousel_->setSelectedAssetFromCamera(asset, false);
    }
    std::weak_ptr<HXMessageComposer> weak = sharedAs<HXMessageComposer>();
    // Carries the result from the background block to the completion. The block writes it and the
    // completion reads it afterwards, so the two don't use it at the same time. It stays empty
    // when the copy fails.
    auto path = std::make_shared<std::optional<std::string>>();
    HXBackgroundManager::sharedManager()->runBackgroundBlockCompletion(
        [asset, filename, path] { *path = asset->saveToTempDirectoryWithFilename(filename); },
        [weak, path, notice] {
            auto self = weak.lock();
            if (!self) return;
            // A failed copy turns the working notice into an error that shows for two seconds, and
            // the content is left unchanged.
            if (!*path) {
                if (notice) notice->replaceWithFailMessageAndHideAfter(NSLocalizedString("Video failed to load"), 2.0);
                return;
            }
            if (notice) notice->hide();
            // The system editor can't open each format. The copy has no further use then, so it is
            // deleted at once.
            if (!UIVideoEditorController::canEditVideoAtPath(**path)) {
                self->removeCopiedVideo(**path);
                return;
            }
            auto editor = UIVideoEditorController::create();
            editor->setEditorDelegate(self->sharedAs<UIVideoEditorControllerDelegate>());
            editor->setVideoMaximumDuration(kMaximumVideoDuration);
            editor->setVideoQuality(UIImagePickerControllerQualityTypeMedium);
            editor->setVideoPath(**path);
            if (NSObjectHXAdditions::isIPad()) {
                // An editor popover still open would make togglePopover() close it and show
                // nothing, so the slot is emptied first.
                self->forgetPopover(self->videoEditorPopover_, false);
                self->togglePopover(self->videoEditorPopover_, editor, self->attachmentButton_.get(), CGSizeZero, nullptr,
                                    UIPopoverArrowDirectionAny);
                self->presented_ = editor;
                return;
            }
            self->present(editor);
            // In English the trimming screen's button reads "Pick"; it does what it did.
            if (NSLocale::currentLocaleIdentifier().rfind("en", 0) == 0)
                if (auto top = editor->topViewController()) {
                    // The new button holds on to the old one and triggers it, so only the title
                    // changes. Any locale that starts with "en", such as "en_US", gets it.
                    if (auto old = top->navigationItem()->rightBarButtonItem())
                        top->navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
                            NSLocalizedString("Pick"), UIBarButtonItemStyleDone, [old](UIBarButtonItem&) { old->trigger(); }));
                }
        });
}

void HXMessageComposer::videoEditorControllerDidSaveEditedVideoToPath(UIVideoEditorController& editor,
                                                                      const std::string& path) {
    // Read before the editor is dismissed, since the copy's path is needed at the end to delete
    // it.
    const std::string copied = editor.videoPath();
    forgetPopover(videoEditorPopover_);
    // A library screen that showed the video closes too.
    if (auto nav = editor.presentingViewController() ? std::dynamic_pointer_cast<UINavigationController>(editor.presentingViewController()) : nullptr;
        nav && std::dynamic_pointer_cast<HXPhotoAlbumViewController>(nav->topViewController()) && nav->presentingViewController())
        nav->presentingViewController()->dismissViewControllerAnimatedCompletion(true, nullptr);
    editor.dismissViewControllerAnimatedCompletion(true, nullptr);
    clearAndCancelImage();
    // Must be read before the new video takes its place in the content, or the file of the
    // replaced video could not be deleted.
    const std::string previous = content_->videoPath();
    const std::string uuid =
        HXMediaUploader::sharedUploader()->uploadVideoAtPathWithConversationId(path, conversationId().value_or(""));
    content_->selectVideoWithUUID(uuid, path);
    // Both tests protect the file now attached. With an earlier "trimmed-1.mp4", a copy
    // "editingVideo-2.mp4" and a result "trimmed-2.mp4", the first two are deleted. If the same
    // path is saved twice, the earlier and the new one are equal and the file stays.
    if (previous != path) removeCopiedVideo(previous);
    // The trimmed file is what is sent; the untrimmed copy is no longer needed.
    if (copied != path) removeCopiedVideo(copied);
    maybeEnable();
}

void HXMessageComposer::videoEditorControllerDidFailWithError(UIVideoEditorController& editor, const std::string&) {
    removeCopiedVideo(editor.videoPath());
    editor.dismissViewControllerAnimatedCompletion(true, nullptr);
}

void HXMessageComposer::videoEditorControllerDidCancel(UIVideoEditorController& editor) {
    // Nothing was attached from this editor, so its copy goes, and the strip drops the selection
    // that pickedVideoAsset() made.
    removeCopiedVideo(editor.videoPath());
    forgetPopover(videoEditorPopover_);
    editor.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (photoCarousel_) photoCarousel_->clearSelection();
    if (!hasVideo() && !hasImage()) clearAndCancelPastedGIF();
    maybeEnable();
}

// ---------------------------------------------------------------------------------------------
// Media search

void HXMessageComposer::searchForMedia() {
    HXTracker::logEvent("Tap_Search_Media");
    auto search = HXMediaSearchViewController::create();
    search->setDelegate(sharedAs<HXMediaSearchViewControllerDelegate>());
    auto nav = HXNavigationController::navigationControllerWithRootViewControllerAndAlwaysClipNavigationBar(search, true);
    presented_ = search;
    if (NSObjectHXAdditions::isIPad()) {
        // On iPad the search sits in a popover of fixed size without a navigation bar; elsewhere
        // it is a modal screen that keeps its bar.
        search->setPreferredContentSize({320, 500});
        nav->setNavigationBarHidden(true);
        nav->view()->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.925, 0.922, 0.906, 1));
        togglePopover(mediaSearchPopover_, nav, mediaSearchAttachmentView_.get(), {320, 500}, UIColor::whiteColor(),
                      UIPopoverArrowDirectionDown);
        return;
    }
    present(nav);
    presented_ = search;
}

void HXMessageComposer::mediaSearchViewControllerDidSelectMediaAtURLFromTab(HXMediaSearchViewController& search,
                                                                           const std::string& url, HXMediaSearchTab tab) {
    // A result picked as a URL is stored in the tile and not uploaded. The tile has to be filled
    // before syncLocation(), which copies its URL into the content.
    mediaSearchAttachmentView_->setMediaUrl(url);
    mediaSearchAttachmentView_->setMediaType(tab == HXMediaSearchTab::GIF     ? std::string("GIF")
                                             : tab == HXMediaSearchTab::Video ? NSLocalizedString("add-media-search-video-label")
                                                                              : NSLocalizedString("add-media-search-label"));
    syncLocation();
    maybeEnable();
    // Only one of the two is open: the popover on iPad, the modal screen elsewhere.
    if (mediaSearchPopover_)
        forgetPopover(mediaSearchPopover_);
    else
        dismissScreen(&search);
    if (auto d = delegate_.lock()) d->composerDidPickMediaSearchAttachment(this);
}

void HXMessageComposer::mediaSearchViewControllerDidSelectImageAndSourceURL(HXMediaSearchViewController& search,
                                                                           std::shared_ptr<UIImage> image,
                                                                           const std::string& sourceURL) {
    // A picture chosen here is treated as any other picked one and uploaded along with the address
    // it came from. It therefore shows in the strip and not in the media tile.
    if (photoCarousel_) photoCarousel_->clearSelection();
    forgetPopover(mediaSearchPopover_);
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(image), HXMemeSourceObject(sourceURL), &search);
    // Told last, when the picture is already in the content.
    if (auto d = delegate_.lock()) d->composerDidPickMediaSearchAttachment(this);
}

void HXMessageComposer::mediaSearchViewControllerDidPickedMemedAssetAndSourceImageAsset(HXMediaSearchViewController& search,
                                                                                       std::shared_ptr<UIImage> meme,
                                                                                       HXMemeSourceObject source) {
    forgetPopover(mediaSearchPopover_);
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(meme), source, &search);
    if (auto d = delegate_.lock()) d->composerDidPickMediaSearchAttachment(this);
}

// ---------------------------------------------------------------------------------------------
// Location

void HXMessageComposer::attachLocation() {
    HXTracker::logEvent("Tap_Add_Location");
    auto picker = HXLocationPickerViewController::create();
    picker->setDelegate(sharedAs<HXLocationPickerDelegate>());
    presented_ = picker;
    if (NSObjectHXAdditions::isIPad()) {
        togglePopover(locationPopover_, picker, locationAttachmentView_.get(), CGSizeZero, nullptr, UIPopoverArrowDirectionDown);
        return;
    }
    present(HXNavigationController::navigationControllerWithRootViewController(picker));
    presented_ = picker;
}

void HXMessageComposer::pickedCurrentLocation() {
    // The position is the last one known; no new one is requested here. The tile is filled first
    // and syncLocation() then copies it into the content.
    auto manager = HXLocationManager::sharedManager();
    auto last = manager->lastKnownLocation();
    // Without a known position there is nothing to attach (the picker offers to look again).
    if (!last) return;
    locationAttachmentView_->setCoordinate({last->latitude, last->longitude});
    locationAttachmentView_->setVenueName(NSLocalizedString("current-location-label"));
    locationAttachmentView_->setAddress(manager->locationDescription());
    forgetPopover(locationPopover_);
    syncLocation();
    maybeEnable();
}

void HXMessageComposer::pickedVenue(const nlohmann::json& venue) {
    std::optional<HXLocationCoordinate> coordinate;
    std::string address, name;
    // The JSON comes from outside, so each field is looked up and its type tested before it is
    // read; get() would throw on a wrong type. {"name":"Cafe","location":{"lat":1.5,"lng":2.5}}
    // gives the point 1.5, 2.5, the name "Cafe" and an empty address. Without "lng" there is no
    // coordinate at all, as one number alone is no place.
    if (venue.is_object()) {
        auto location = venue.find("location");
        if (location != venue.end() && location->is_object()) {
            auto lat = location->find("lat"), lng = location->find("lng");
            if (lat != location->end() && lng != location->end() && lat->is_number() && lng->is_number())
                coordinate = HXLocationCoordinate{lat->get<double>(), lng->get<double>()};
            auto a = location->find("address");
            if (a != location->end() && a->is_string()) address = a->get<std::string>();
        }
        auto n = venue.find("name");
        if (n != venue.end() && n->is_string()) name = n->get<std::string>();
    }
    // The former place is cleared before the coordinate is tested, so a venue that can't be used
    // doesn't leave the tile showing the earlier one.
    locationAttachmentView_->clear();
    forgetPopover(locationPopover_);
    // A venue without coordinates is not sent at the user's own position under the venue's name.
    if (!coordinate) {
        maybeEnable();
        return;
    }
    locationAttachmentView_->setCoordinate(*coordinate);
    locationAttachmentView_->setVenueName(name);
    locationAttachmentView_->setAddress(address);
    syncLocation();
    maybeEnable();
}

// ---------------------------------------------------------------------------------------------
// A picture handed over when the conversation opens

void HXMessageComposer::setImage(std::shared_ptr<UIImage> image) {
    if (!image) return;
    // Reduced to at most 800 before the upload. The null presenter means that there is no screen
    // to close. A null image is ignored.
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(UIImageHXAdditions::scaleAndRotateWithMaxResolution(image, 800)),
                                                     {}, nullptr);
}

void HXMessageComposer::setImageData(std::string data) {
    // The bytes are passed on without scaling, because decoding and drawing them again would turn
    // an animated GIF into a still picture.
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(HXImageData{std::move(data)}), {}, nullptr);
}

void HXMessageComposer::setImageAndSourceImageOrURL(std::shared_ptr<UIImage> image, HXMemeSourceObject source) {
    pickedAssetAndSourceImageOrURLFromViewController(HXPreviewItem(std::move(image)), source, nullptr);
}
