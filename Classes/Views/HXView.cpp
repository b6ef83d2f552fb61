#include "Classes/Views/HXView.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIScreen.h"

void HXView::drawRect(CGRect rect) {
    // Without blocks the view draws nothing (the plain view's own step, so its layer keeps no
    // picture); with one it draws, so the layer keeps what the blocks drew.
    if (!predrawBlock_ && !drawBlock_) {
        UIView::drawRect(rect);
        return;
    }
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
