#include "Classes/Views/HXView.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"

void HXView::drawRect(CGRect) {
    // Not the base's drawRect: that one marks the view as drawing nothing, and the blocks' drawing
    // would be dropped.
    auto context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (predrawBlock_) predrawBlock_(*this, *context);
    if (drawBlock_) drawBlock_(*this, *context);
}

void HXView::setupAsFakeTableWrapper() {
    setBackgroundColor(UIColor::whiteColor());
    setOpaque(false);
    setContentMode(UIViewContentModeRedraw);
    auto l = layer();
    l->setCornerRadius(10);
    l->setBorderWidth(1);
    l->setBorderColor(UIColor::colorWithRedGreenBlueAlpha(213 / 255.0, 212 / 255.0, 207 / 255.0, 1));
    setClipsToBounds(true);
    l->setShouldRasterize(true);
    double scale = UIScreen::mainScreen()->scale();
    l->setRasterizationScale(scale > 0 ? scale : 1.0);
}
