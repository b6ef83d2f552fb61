/*
 * Draws an on/off switch and changes it by touch. Tracking notes the start and whether the finger
 * went more than 5 points sideways; the end of tracking then flips the switch or reads the side
 * the finger is on, and sends value-changed if the state differs.
 */
#include "Platform/UIKit/UISwitch.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UITouch.h"

#include <cairo.h>

#include <cmath>

UISwitch::UISwitch(CGRect frame) : UIControl(CGRectMake(frame.origin.x, frame.origin.y, 51, 31)) {
    onTint_ = UIColor::colorWithRedGreenBlueAlpha(0.298, 0.851, 0.392, 1);
    thumbTint_ = UIColor::whiteColor();
    setOpaque(false);
    setContentMode(UIViewContentModeRedraw);
}

// Keeps the origin and drops the size, so that the switch stays 51 x 31 whatever a caller asks.
void UISwitch::setFrame(CGRect f) { UIControl::setFrame(CGRectMake(f.origin.x, f.origin.y, 51, 31)); }

void UISwitch::setOnAnimated(bool on, bool) {
    if (on == on_) return;
    on_ = on;
    setNeedsDisplay();
}

void UISwitch::setOnTintColor(UIColorPtr c) {
    onTint_ = c ? c : UIColor::colorWithRedGreenBlueAlpha(0.298, 0.851, 0.392, 1);
    setNeedsDisplay();
}

void UISwitch::setThumbTintColor(UIColorPtr c) {
    thumbTint_ = c ? c : UIColor::whiteColor();
    setNeedsDisplay();
}

bool UISwitch::beginTrackingWithTouch(UITouch& touch, UIEvent*) {
    moved_ = false;
    startX_ = touch.locationInView(this).x;
    return true;
}

bool UISwitch::continueTrackingWithTouch(UITouch& touch, UIEvent*) {
    // Stays set once true, so a drag that returns to its start still counts as a drag.
    if (std::fabs(touch.locationInView(this).x - startX_) > 5) moved_ = true;
    return true;
}

void UISwitch::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
    bool next = !on_;
    // The middle of 51 is 25.5: a drag let go at 30 means on, one at 20 off, even where that is
    // the present state and nothing is sent.
    if (moved_ && touch) next = touch->locationInView(this).x > bounds().size.width / 2;
    if (next != on_) {
        setOnAnimated(next, true);
        sendActionsForControlEvents(UIControlEventValueChanged, event);
    }
}

void UISwitch::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    double h = b.size.height, r = h / 2;
    UIColorPtr track = on_ ? onTint_ : UIColor::colorWithWhiteAlpha(0.9, 1);
    if (!isEnabled()) track = track->colorWithAlphaComponent(0.5);
    ctx->paintWithState([&](cairo_t* cr, double alpha) {
        cairo_new_path(cr);
        cairo_arc(cr, r, r, r - 0.5, M_PI / 2, 3 * M_PI / 2);
        cairo_arc(cr, b.size.width - r, r, r - 0.5, -M_PI / 2, M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, track->red(), track->green(), track->blue(), track->alpha() * alpha);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.1 * alpha);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // cairo_stroke has emptied the path, so the thumb starts a new one. With r = 15.5 its
        // centre is at 35.5 when on and 15.5 when off.
        double cx = on_ ? b.size.width - r : r;
        cairo_arc(cr, cx, r, r - 1.5, 0, 2 * M_PI);
        cairo_set_source_rgba(cr, thumbTint_->red(), thumbTint_->green(), thumbTint_->blue(), thumbTint_->alpha() * alpha);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.15 * alpha);
        cairo_stroke(cr);
    }, b);
}
