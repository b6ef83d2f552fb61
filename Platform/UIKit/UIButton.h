#pragma once
// A button: a title, an image and a background image for each state (normal, highlighted,
// selected, disabled; a state without its own falls back to normal), laid out side by side within
// the content edge insets, each shifted by its own insets. The system type takes the tint colour
// for its title and dims it while pressed.

#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIEdgeInsets.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <map>
#include <optional>

enum UIButtonType : int {
    UIButtonTypeCustom = 0,
    UIButtonTypeSystem = 1,
    UIButtonTypeRoundedRect = 1,
    UIButtonTypeDetailDisclosure = 2,
    UIButtonTypeInfoLight = 3,
    UIButtonTypeInfoDark = 4,
    UIButtonTypeContactAdd = 5,
};

class UIButton : public UIControl {
public:
    explicit UIButton(CGRect frame = CGRectZero, UIButtonType type = UIButtonTypeCustom);
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
    static std::shared_ptr<UIButton> create(CGRect frame = CGRectZero) { return std::make_shared<UIButton>(frame); }

    UIButtonType buttonType() const { return type_; }

    void setTitleForState(const std::string& title, UIControlState state);
    std::optional<std::string> titleForState(UIControlState state) const;
    void setAttributedTitleForState(std::optional<NSAttributedString> title, UIControlState state);
    void setTitleColorForState(UIColorPtr color, UIControlState state);
    UIColorPtr titleColorForState(UIControlState state) const;
    void setTitleShadowColorForState(UIColorPtr color, UIControlState state);
    UIColorPtr titleShadowColorForState(UIControlState state) const;
    void setImageForState(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> imageForState(UIControlState state) const;
    void setBackgroundImageForState(std::shared_ptr<UIImage> image, UIControlState state);
    std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;

    std::string currentTitle() const;
    UIColorPtr currentTitleColor() const;
    std::shared_ptr<UIImage> currentImage() const;
    std::shared_ptr<UIImage> currentBackgroundImage() const;

    std::shared_ptr<UILabel> titleLabel();
    std::shared_ptr<UIImageView> imageView();

    UIEdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(UIEdgeInsets i);
    UIEdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(UIEdgeInsets i);
    UIEdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(UIEdgeInsets i);
    bool adjustsImageWhenHighlighted = true;
    bool adjustsImageWhenDisabled = true;
    bool showsTouchWhenHighlighted = false;
    bool reversesTitleShadowWhenHighlighted = false;

    virtual CGRect backgroundRectForBounds(CGRect bounds) const { return bounds; }
    virtual CGRect contentRectForBounds(CGRect bounds) const;
    virtual CGRect titleRectForContentRect(CGRect content) const;
    virtual CGRect imageRectForContentRect(CGRect content) const;

    void layoutSubviews() override;
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    void tintColorDidChange() override;
    std::string accessibilityLabel() const override;
    UIAccessibilityTraits accessibilityTraits() const override;

protected:
    void stateDidChange() override;

private:
    template <class T>
    static const T* lookup(const std::map<unsigned, T>& m, UIControlState s);
    void refresh();
    CGSize titleSize() const;
    CGSize titleSizeWithin(double width) const;
    CGSize imageSize() const;

    UIButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, NSAttributedString> attributedTitles_;
    std::map<unsigned, UIColorPtr> titleColors_, shadowColors_;
    std::map<unsigned, std::shared_ptr<UIImage>> images_, backgrounds_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIImageView> imageView_, backgroundView_;
    UIEdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

using UIButtonPtr = std::shared_ptr<UIButton>;
