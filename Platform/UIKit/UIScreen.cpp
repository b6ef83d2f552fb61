/*
 * Keeps the one screen's size and scale, and passes each scale on to the layers' default so that
 * both agree.
 */
#include "Platform/UIKit/UIScreen.h"

#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIApplication.h"

UIScreen::UIScreen() : bounds_(CGRectMake(0, 0, 320, 568)) { CALayer::setDefaultContentsScale(scale_); }

UIScreen* UIScreen::mainScreen() {
    // Created on first use and never deleted, so the pointer stays valid until the process ends.
    static UIScreen* screen = new UIScreen();
    return screen;
}

CGRect UIScreen::applicationFrame() const {
    CGRect r = bounds_;
    auto app = UIApplication::sharedApplication();
    // A visible status bar takes 20 points: 320 x 568 becomes 320 x 548 starting at y = 20.
    if (!app->isStatusBarHidden()) {
        r.origin.y += 20;
        r.size.height -= 20;
    }
    return r;
}

void UIScreen::setBoundsSize(CGSize size) { bounds_ = CGRectMake(0, 0, size.width, size.height); }

void UIScreen::setScale(double scale) {
    scale_ = scale > 0 ? scale : 1;
    CALayer::setDefaultContentsScale(scale_);
}

void UIScreen::resetForIdiom(UIUserInterfaceIdiom idiom) {
    if (idiom == UIUserInterfaceIdiomPad) setBoundsSize({768, 1024});
    else setBoundsSize({320, 568});
    setScale(2);
}
