#include "Platform/UIKit/UIColor.h"

#include "Platform/UIKit/UIGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}

UIColor::UIColor(double r, double g, double b, double a) : r_(clamp01(r)), g_(clamp01(g)), b_(clamp01(b)), a_(clamp01(a)) {}

UIColor::UIColor(double white, double a) : r_(clamp01(white)), g_(r_), b_(r_), a_(clamp01(a)), grey_(true) {}

std::shared_ptr<UIColor> UIColor::colorWithRedGreenBlueAlpha(double r, double g, double b, double a) {
    return std::make_shared<UIColor>(r, g, b, a);
}

std::shared_ptr<UIColor> UIColor::colorWithWhiteAlpha(double white, double a) { return std::make_shared<UIColor>(white, a); }

std::shared_ptr<UIColor> UIColor::colorWithHueSaturationBrightnessAlpha(double h, double s, double v, double a) {
    h = h - std::floor(h);
    s = clamp01(s);
    v = clamp01(v);
    double r = v, g = v, b = v;
    if (s > 0) {
        double hh = h * 6.0;
        int i = int(std::floor(hh)) % 6;
        double f = hh - std::floor(hh);
        double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
        }
    }
    return colorWithRedGreenBlueAlpha(r, g, b, a);
}

std::shared_ptr<UIColor> UIColor::blackColor() { return colorWithWhiteAlpha(0, 1); }
std::shared_ptr<UIColor> UIColor::darkGrayColor() { return colorWithWhiteAlpha(1.0 / 3.0, 1); }
std::shared_ptr<UIColor> UIColor::lightGrayColor() { return colorWithWhiteAlpha(2.0 / 3.0, 1); }
std::shared_ptr<UIColor> UIColor::whiteColor() { return colorWithWhiteAlpha(1, 1); }
std::shared_ptr<UIColor> UIColor::grayColor() { return colorWithWhiteAlpha(0.5, 1); }
std::shared_ptr<UIColor> UIColor::redColor() { return colorWithRedGreenBlueAlpha(1, 0, 0, 1); }
std::shared_ptr<UIColor> UIColor::greenColor() { return colorWithRedGreenBlueAlpha(0, 1, 0, 1); }
std::shared_ptr<UIColor> UIColor::blueColor() { return colorWithRedGreenBlueAlpha(0, 0, 1, 1); }
std::shared_ptr<UIColor> UIColor::cyanColor() { return colorWithRedGreenBlueAlpha(0, 1, 1, 1); }
std::shared_ptr<UIColor> UIColor::yellowColor() { return colorWithRedGreenBlueAlpha(1, 1, 0, 1); }
std::shared_ptr<UIColor> UIColor::magentaColor() { return colorWithRedGreenBlueAlpha(1, 0, 1, 1); }
std::shared_ptr<UIColor> UIColor::orangeColor() { return colorWithRedGreenBlueAlpha(1, 0.5, 0, 1); }
std::shared_ptr<UIColor> UIColor::purpleColor() { return colorWithRedGreenBlueAlpha(0.5, 0, 0.5, 1); }
std::shared_ptr<UIColor> UIColor::brownColor() { return colorWithRedGreenBlueAlpha(0.6, 0.4, 0.2, 1); }
std::shared_ptr<UIColor> UIColor::clearColor() { return colorWithWhiteAlpha(0, 0); }
std::shared_ptr<UIColor> UIColor::groupTableViewBackgroundColor() {
    return colorWithRedGreenBlueAlpha(0.937, 0.937, 0.957, 1);
}

std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(double alpha) const {
    if (grey_) return colorWithWhiteAlpha(r_, alpha);
    return colorWithRedGreenBlueAlpha(r_, g_, b_, alpha);
}

bool UIColor::getRedGreenBlueAlpha(double* r, double* g, double* b, double* a) const {
    if (r) *r = r_;
    if (g) *g = g_;
    if (b) *b = b_;
    if (a) *a = a_;
    return true;
}

bool UIColor::getWhiteAlpha(double* white, double* a) const {
    if (!grey_) return false;
    if (white) *white = r_;
    if (a) *a = a_;
    return true;
}

double UIColor::greyLevel() const { return grey_ ? r_ : 0.299 * r_ + 0.587 * g_ + 0.114 * b_; }

bool UIColor::isEqual(const UIColor& o) const {
    auto same = [](double x, double y) { return std::fabs(x - y) < 1e-9; };
    return grey_ == o.grey_ && same(r_, o.r_) && same(g_, o.g_) && same(b_, o.b_) && same(a_, o.a_);
}

std::string UIColor::description() const {
    char buf[96];
    if (grey_)
        std::snprintf(buf, sizeof buf, "UIDeviceWhiteColorSpace %g %g", r_, a_);
    else
        std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", r_, g_, b_, a_);
    return buf;
}

::CGColor UIColor::CGColor() const { return grey_ ? ::CGColor::gray(r_, a_) : ::CGColor::rgb(r_, g_, b_, a_); }

std::shared_ptr<UIColor> UIColor::colorWithCGColor(const ::CGColor& c) {
    double w, a;
    if (c.getWhite(&w, &a)) return colorWithWhiteAlpha(w, a);
    return colorWithRedGreenBlueAlpha(c.red(), c.green(), c.blue(), c.alpha());
}

void UIColor::setFill() const {
    if (auto c = UIGraphicsGetCurrentContext()) c->setFillColor(CGColor());
}

void UIColor::setStroke() const {
    if (auto c = UIGraphicsGetCurrentContext()) c->setStrokeColor(CGColor());
}

void UIColor::set() const {
    setFill();
    setStroke();
}
