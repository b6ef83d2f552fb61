/*
 * Draws the map pin by hand in Core Graphics, both when the view is asked to draw itself and when
 * a caller wants the pin as a picture. The two paths share one drawing routine and the current
 * colour, so they look alike. The picture is made on first request and kept until the colour
 * changes.
 */
#include "Platform/UIKit/MKPinAnnotationView.h"

#include "Platform/CoreGraphics/CGContext.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIScreen.h"

namespace {
// Red is the default branch, so a value outside the enum gives a red pin too.
CGColor headColour(MKPinAnnotationColor color) {
    switch (color) {
        case MKPinAnnotationColorGreen: return CGColor::rgb(0.2, 0.7, 0.2);
        case MKPinAnnotationColorPurple: return CGColor::rgb(0.6, 0.3, 0.8);
        default: return CGColor::rgb(0.86, 0.1, 0.1);
    }
}

// With a width of 16 and a height of 24, r is 7: the needle runs from y 14 to y 24, and the head
// covers its upper end because it is painted later.
void drawPin(CGContext& ctx, MKPinAnnotationColor color) {
    const double w = MKPinAnnotationView::kWidth, h = MKPinAnnotationView::kHeight, r = w / 2 - 1;
    // The needle, from under the head down to the tip at the bottom centre.
    ctx.setStrokeColor(CGColor::gray(0.3));
    ctx.setLineWidth(2);
    ctx.moveToPoint(w / 2, r * 2);
    ctx.addLineToPoint(w / 2, h);
    ctx.strokePath();
    // The head with a darker rim and a highlight.
    ctx.setFillColor(CGColor::gray(0, 0.35));
    ctx.addEllipseInRect({0.5, 0.5, w - 1, w - 1});
    ctx.fillPath();
    ctx.setFillColor(headColour(color));
    // The fill spans 1.5 to 14.5 inside a rim of 0.5 to 15.5, which leaves one point of rim all
    // round.
    ctx.addEllipseInRect({1.5, 1.5, 2 * r - 1, 2 * r - 1});
    ctx.fillPath();
    ctx.setFillColor(CGColor::gray(1, 0.6));
    ctx.addEllipseInRect({w / 2 - 4, 4, 3.5, 3.5});
    ctx.fillPath();
}
}  // namespace

MKPinAnnotationView::MKPinAnnotationView(std::shared_ptr<MKAnnotation> annotation, std::string reuseIdentifier)
    : UIView({0, 0, kWidth, kHeight}), annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {
    setOpaque(false);
    setBackgroundColor(UIColor::clearColor());
}

std::shared_ptr<MKPinAnnotationView> MKPinAnnotationView::create(std::shared_ptr<MKAnnotation> annotation,
                                                                 const std::string& reuseIdentifier) {
    return std::make_shared<MKPinAnnotationView>(std::move(annotation), reuseIdentifier);
}

void MKPinAnnotationView::setPinColor(MKPinAnnotationColor color) {
    if (color == pinColor_) return;
    pinColor_ = color;
    // The kept picture shows the old colour, so it goes, and the next image() call draws a new
    // one.
    image_.reset();
    setNeedsDisplay();
}

// Const for callers, since only the mutable cache changes. Begin and end of the image context must
// stay paired, with the picture taken in between.
std::shared_ptr<UIImage> MKPinAnnotationView::image() const {
    if (image_) return image_;
    const double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    UIGraphicsBeginImageContextWithOptions({kWidth, kHeight}, false, scale);
    if (auto ctx = UIGraphicsGetCurrentContext()) drawPin(*ctx, pinColor_);
    image_ = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image_;
}

void MKPinAnnotationView::drawRect(CGRect) {
    if (auto ctx = UIGraphicsGetCurrentContext()) drawPin(*ctx, pinColor_);
}
