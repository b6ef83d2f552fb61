#pragma once
// Colours: red, green, blue and alpha from 0 to 1, or a grey given as its white level.
// A colour made from a white level keeps that grey form, so getWhiteAlpha answers for it;
// a colour made from red, green and blue has no grey form.

#include "Platform/CoreGraphics/CGColor.h"

#include <memory>
#include <string>

class UIColor {
public:
    UIColor(double r, double g, double b, double a);
    UIColor(double white, double a);   // grey form

    static std::shared_ptr<UIColor> colorWithRedGreenBlueAlpha(double r, double g, double b, double a);
    static std::shared_ptr<UIColor> colorWithWhiteAlpha(double white, double a);
    static std::shared_ptr<UIColor> colorWithHueSaturationBrightnessAlpha(double h, double s, double v, double a);

    static std::shared_ptr<UIColor> blackColor();
    static std::shared_ptr<UIColor> darkGrayColor();
    static std::shared_ptr<UIColor> lightGrayColor();
    static std::shared_ptr<UIColor> whiteColor();
    static std::shared_ptr<UIColor> grayColor();
    static std::shared_ptr<UIColor> redColor();
    static std::shared_ptr<UIColor> greenColor();
    static std::shared_ptr<UIColor> blueColor();
    static std::shared_ptr<UIColor> cyanColor();
    static std::shared_ptr<UIColor> yellowColor();
    static std::shared_ptr<UIColor> magentaColor();
    static std::shared_ptr<UIColor> orangeColor();
    static std::shared_ptr<UIColor> purpleColor();
    static std::shared_ptr<UIColor> brownColor();
    static std::shared_ptr<UIColor> clearColor();
    static std::shared_ptr<UIColor> groupTableViewBackgroundColor();

    std::shared_ptr<UIColor> colorWithAlphaComponent(double alpha) const;

    // Components as red, green, blue, alpha (a grey answers its level three times). Always true.
    bool getRedGreenBlueAlpha(double* r, double* g, double* b, double* a) const;
    // True only for a colour in grey form.
    bool getWhiteAlpha(double* white, double* a) const;
    bool isGrey() const { return grey_; }

    double red() const { return r_; }
    double green() const { return g_; }
    double blue() const { return b_; }
    double alpha() const { return a_; }
    // Luminance-weighted grey level of any colour (0.299 r + 0.587 g + 0.114 b).
    double greyLevel() const;

    // The drawing layer's colour of the same value (grey stays grey).
    ::CGColor CGColor() const;
    static std::shared_ptr<UIColor> colorWithCGColor(const ::CGColor& c);
    // Makes this the fill, stroke, or both colours of the current drawing context.
    void setFill() const;
    void setStroke() const;
    void set() const;

    bool isEqual(const UIColor& other) const;
    bool operator==(const UIColor& other) const { return isEqual(other); }

    // "UIDeviceRGBColorSpace 1 0 0 1" or "UIDeviceWhiteColorSpace 0.5 1".
    std::string description() const;

private:
    double r_, g_, b_, a_;
    bool grey_ = false;
};

using UIColorPtr = std::shared_ptr<UIColor>;
