#pragma once
// A view that draws text (plain with the label's font, colour and alignment, or attributed), on
// as many lines as allowed, cut by the line break mode, centred vertically in its bounds, with an
// optional shadow. Single-line text may shrink its font to fit the width. The text layout is kept
// until the text, the font or the width changes.

#include "Platform/Text/NSAttributedString.h"
#include "Platform/Text/NSParagraphStyle.h"
#include "Platform/Text/TextLayout.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIView.h"

#include <optional>

enum UIBaselineAdjustment : int {
    UIBaselineAdjustmentAlignBaselines,
    UIBaselineAdjustmentAlignCenters,
    UIBaselineAdjustmentNone,
};

class UILabel : public UIView {
public:
    explicit UILabel(CGRect frame = CGRectZero);
    static std::shared_ptr<UILabel> create(CGRect frame = CGRectZero) { return std::make_shared<UILabel>(frame); }

    std::string text() const;
    // The text setters are virtual so that a label that draws or records its text its own way
    // (marquee, copy) is never bypassed through a plain label pointer.
    virtual void setText(const std::string& t);
    // Set: the attributed text (the label's font and colour fill in what it lacks); unset: none.
    std::optional<NSAttributedString> attributedText() const;
    virtual void setAttributedText(std::optional<NSAttributedString> t);
    UIFont font() const { return font_; }
    virtual void setFont(const UIFont& f);
    UIColorPtr textColor() const { return textColor_; }
    virtual void setTextColor(UIColorPtr c);
    UIColorPtr highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(UIColorPtr c);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode m);
    NSInteger numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(NSInteger n);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool a);
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f);
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double s);
    UIBaselineAdjustment baselineAdjustment = UIBaselineAdjustmentAlignBaselines;
    UIColorPtr shadowColor() const { return shadowColor_; }
    virtual void setShadowColor(UIColorPtr c);
    CGSize shadowOffset() const { return shadowOffset_; }
    virtual void setShadowOffset(CGSize s);
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double w);

    // Where the text goes within bounds, for at most that many lines (0: no limit).
    virtual CGRect textRectForBoundsLimitedToNumberOfLines(CGRect bounds, NSInteger lines) const;
    virtual void drawTextInRect(CGRect rect);
    // The font actually drawn with once shrinking to fit is applied.
    UIFont effectiveFont() const;
    // The layout drawn in the last frame (for tests and text hit testing).
    std::shared_ptr<const TextLayout> currentLayout() const;

    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    void drawRect(CGRect rect) override;
    std::string accessibilityLabel() const override;
    bool isAccessibilityElement() const override { return true; }
    UIAccessibilityTraits accessibilityTraits() const override { return UIAccessibilityTraitStaticText; }

private:
    NSAttributedString composed(const UIFont& font, UIColorPtr color) const;
    std::shared_ptr<const TextLayout> layoutFor(CGSize constraint, const UIFont& font, UIColorPtr color) const;
    void changed();

    std::string text_;
    std::optional<NSAttributedString> attributed_;
    UIFont font_;
    UIColorPtr textColor_;
    UIColorPtr highlightedTextColor_;
    bool highlighted_ = false;
    bool enabled_ = true;
    NSTextAlignment alignment_ = NSTextAlignmentLeft;
    NSLineBreakMode lineBreakMode_ = NSLineBreakByTruncatingTail;
    NSInteger numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    double minimumFontSize_ = 0;
    UIColorPtr shadowColor_;
    CGSize shadowOffset_{0, -1};
    double preferredMaxLayoutWidth_ = 0;
    mutable std::shared_ptr<const TextLayout> lastLayout_;
};

using UILabelPtr = std::shared_ptr<UILabel>;
