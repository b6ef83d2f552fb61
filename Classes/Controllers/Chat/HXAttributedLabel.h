#pragma once
// The text view of message rows: attributed text with inline pack emoji that makes the links in it
// touchable. Links are found on demand by a data detector, never stored in the text; a press on a
// link colours it, a tap reports it and a press held 0.3 s reports a long press, both to the
// delegate. The label also answers Copy with its plain text.

#include "Classes/Emoji/HXEmojiRenderView.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSTextCheckingResult.h"
#include "Platform/Foundation/NSTimer.h"

#include <memory>
#include <optional>

class HXAttributedLabel;

class HXAttributedLabelDelegate {
public:
    virtual ~HXAttributedLabelDelegate() = default;
    virtual void attributedLabelTappedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) {}
    virtual void attributedLabelLongPressedLink(HXAttributedLabel& label, const NSTextCheckingResult& link) {}
};

class HXAttributedLabel : public HXEmojiRenderView {
public:
    explicit HXAttributedLabel(CGRect frame = CGRectZero);
    static std::shared_ptr<HXAttributedLabel> init() { return std::make_shared<HXAttributedLabel>(); }
    ~HXAttributedLabel() override;

    std::weak_ptr<HXAttributedLabelDelegate> delegate;
    NSTextCheckingType textCheckingTypes = NSTextCheckingTypeLink;
    std::int32_t textCheckingOffset = 0;

    // Clears the selection, takes the text, redraws.
    void setAttributedString(std::optional<NSAttributedString> text) override;
    // Whether presses may recolour the text (an immutable text is only tapped, never coloured or
    // long-pressed). Texts are mutable unless said otherwise.
    bool textIsMutable() const { return textIsMutable_; }
    void setTextIsMutable(bool m) { textIsMutable_ = m; }

    std::optional<NSTextCheckingResult> linkAtCharacterIndex(NSUInteger index) const;
    NSUInteger indexForPoint(CGPoint point) const;
    void clearSelectedRange();
    void handleLongPress();

    NSRange selectedLinkRange() const { return selectedLinkRange_; }
    CGPoint firstTouchLocation() const { return firstTouchLocation_; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformActionWithSender(const std::string& action) const { return action == "copy:"; }
    void copy();

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityHint() const override;

    static CGColor pressedLinkColor();
    static CGColor linkColor();

private:
    void colourRange(NSRange range, const CGColor& colour);
    void scheduleClear();

    NSRange selectedLinkRange_{0, 0};
    CGPoint firstTouchLocation_{0, 0};
    std::shared_ptr<NSTimer> longPressTimer_;
    bool textIsMutable_ = true;
};
