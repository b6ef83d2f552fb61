#pragma once
// The screen: 320 x 568 points at scale 2 for the phone, 768 x 1024 at scale 2 for the pad (the
// idiom comes from UIDevice). Bounds are portrait, as on the system versions the client targets.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/UIKit/UIKitTypes.h"

class UIScreen {
public:
    static UIScreen* mainScreen();

    CGRect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    // The bounds less the status bar when it shows.
    CGRect applicationFrame() const;
    double brightness() const { return 1; }

    // Settings for tests and the shells.
    void setBoundsSize(CGSize size);
    void setScale(double scale);
    void resetForIdiom(UIUserInterfaceIdiom idiom);

private:
    UIScreen();
    CGRect bounds_;
    double scale_ = 2;
};
