/*
 * Keeps a text field, a send button and the composed content they stand for in step. Typing goes
 * from the field through textChanged() into the content; changes made elsewhere come back through
 * the content's observer into syncFromContent(), which also decides whether the button is on.
 * Focus changes arrive as the field's delegate calls, where the bar's flags can refuse them before
 * its own delegate is told. Bars are made with create(), because the constructor alone leaves the
 * field without that delegate.
 */
#include "Classes/Controllers/Chat/HXMessageComposerBar.h"

#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIKeyboard.h"

// A null content is replaced by a new one, so content_ is never null and the other methods use it
// untested.
HXMessageComposerBar::HXMessageComposerBar(std::shared_ptr<HXMessageComposer> content)
    : UIView(CGRectZero), content_(content ? std::move(content) : std::make_shared<HXMessageComposer>()) {
    setBackgroundColor(UIColor::colorWithWhiteAlpha(0.97, 1));
    textView_ = std::make_shared<UITextField>(CGRectZero);
    textView_->setBorderStyle(UITextBorderStyleRoundedRect);
    textView_->setFont(UIFontHXAdditions::preferredFontForMessageText());
    textView_->setPlaceholder(NSLocalizedString("composer-placeholder"));
    textView_->setBackgroundColor(UIColor::whiteColor());
    addSubview(textView_);
    sendButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    sendButton_->setTitleForState(NSLocalizedString("send-label"), UIControlStateNormal);
    sendButton_->setTitleColorForState(UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1), UIControlStateNormal);
    sendButton_->setTitleColorForState(UIColor::colorWithWhiteAlpha(0.7, 1), UIControlStateDisabled);
    sendButton_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
    sendButton_->setEnabled(false);
    sendButton_->addTargetActionForControlEvents(
        this,
        [this](UIControl&, UIEvent*) {
            if (auto d = delegate_.lock()) d->composerTappedSendButton(this);
        },
        UIControlEventTouchUpInside);
    addSubview(sendButton_);
    textView_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { textChanged(); },
                                               UIControlEventEditingChanged);
    // The send empties the content; the bar follows.
    content_->setSendButtonObserver([this](bool) { syncFromContent(); });
}

std::shared_ptr<HXMessageComposerBar> HXMessageComposerBar::create(std::shared_ptr<HXMessageComposer> content) {
    auto bar = std::make_shared<HXMessageComposerBar>(std::move(content));
    // This needs a shared pointer to the bar, which does not exist yet while the constructor runs.
    bar->textView_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(bar));
    return bar;
}

// The content is shared and may outlive the bar, while its observer holds a bare this.
HXMessageComposerBar::~HXMessageComposerBar() { content_->setSendButtonObserver(nullptr); }

void HXMessageComposerBar::sendFinished() {
    sendDisabled_ = false;
    syncFromContent();
}

void HXMessageComposerBar::textChanged() {
    // The content is updated before the notification goes out, so a listener that reads it finds
    // the new text.
    content_->setText(textView_->text());
    NSNotificationCenter::defaultCenter().postNotificationName(kHXTextViewDidChangeNotification, textView_.get());
}

void HXMessageComposerBar::syncFromContent() {
    // When typing caused the sync, both texts already match; the test then avoids rewriting the
    // field and posting a second notification.
    if (content_->text() != textView_->text()) {
        textView_->setText(content_->text());
        NSNotificationCenter::defaultCenter().postNotificationName(kHXTextViewDidChangeNotification, textView_.get());
    }
    // Must run before the button is set. After disable() with "hi" still in the content the button
    // stays off; once the content is empty the hold ends, and the next text can turn it on.
    if (sendDisabled_ && !content_->hasContent()) sendDisabled_ = false;   // the send took it
    sendButton_->setEnabled(enabled_ && !sendDisabled_ && content_->isSendButtonEnabled());
}

void HXMessageComposerBar::disable() {
    // The flag makes the off state last: without it, the next sync would turn the button on again
    // while the content still has text.
    sendDisabled_ = true;
    sendButton_->setEnabled(false);
}

void HXMessageComposerBar::setEnabled(bool enabled) {
    enabled_ = enabled;
    textView_->setEnabled(enabled);
    if (!enabled && textView_->isFirstResponder()) textView_->resignFirstResponder();
    syncFromContent();
}

double HXMessageComposerBar::visibleHeight() const {
    return kBarHeight + (textView_->isFirstResponder() ? UIKeyboard::keyboardHeight() : 0);
}

bool HXMessageComposerBar::isFirstResponder() const { return textView_->isFirstResponder(); }

bool HXMessageComposerBar::becomeFirstResponder() { return textView_->becomeFirstResponder(); }

bool HXMessageComposerBar::resignFirstResponder() {
    if (ignoreResign_) return false;
    return textView_->resignFirstResponder();
}

void HXMessageComposerBar::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    double sendWidth = 60;
    // At a width of 320 the input spans 8 to 252 and the button 256 to 316, both 34 high.
    textView_->setFrame({{8, 5}, {b.size.width - 16 - sendWidth, kBarHeight - 10}});
    sendButton_->setFrame({{b.size.width - sendWidth - 4, 5}, {sendWidth, kBarHeight - 10}});
}

bool HXMessageComposerBar::textFieldShouldBeginEditing(UITextField*) {
    // Refused before the delegate is told, so composerWillBeginEditing() is not sent for a focus
    // that is denied here.
    if (!enabled_ || !shouldAllowFocus_) return false;
    if (auto d = delegate_.lock()) d->composerWillBeginEditing(this);
    return true;
}

void HXMessageComposerBar::textFieldDidBeginEditing(UITextField*) {
    if (auto d = delegate_.lock()) d->composerDidBeginEditing(this);
}

bool HXMessageComposerBar::textFieldShouldEndEditing(UITextField*) {
    // Repeats the test of resignFirstResponder() for when the field is asked directly and not
    // through the bar.
    if (ignoreResign_) return false;
    if (auto d = delegate_.lock()) d->composerWillEndEditing(this);
    return true;
}

void HXMessageComposerBar::textFieldDidEndEditing(UITextField*) {
    if (auto d = delegate_.lock()) d->composerDidEndEditing(this);
}

bool HXMessageComposerBar::textFieldShouldReturn(UITextField*) {
    // Return sends under the same conditions as the button, including the hold after disable().
    if (sendButton_->isEnabled()) {
        if (auto d = delegate_.lock()) d->composerTappedSendButton(this);
    }
    return false;
}
