#pragma once
// A clean view system for each test (manual clock, fresh application, device and notice-box state)
// and pixel readings of rendered views and images.

#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"

#include "Platform/UIKit/UIGraphics.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

struct RGBA {
    int r = 0, g = 0, b = 0, a = 0;
    bool near(int R, int G, int B, int A = 255, int tolerance = 6) const {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance &&
               std::abs(a - A) <= tolerance;
    }
    std::string str() const {
        return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a) + ")";
    }
};

inline RGBA pixelOf(const CGImage& image, int x, int y) {
    CGPixel p = image.pixelAt(x, y);
    return {p.r, p.g, p.b, p.a};
}

// The pixel under a point (in points) of an image.
inline RGBA pixelAtPoint(const std::shared_ptr<UIImage>& image, double x, double y) {
    if (!image || !image->CGImage()) return {};
    double s = image->scale();
    return pixelOf(*image->CGImage(), int(std::floor(x * s)), int(std::floor(y * s)));
}

// The pixel under a point (in points) of a window's composited surface.
inline RGBA surfacePixel(cairo_surface_t* s, double x, double y) {
    Pixel p = pixelAt(s, x, y);
    return {p.r, p.g, p.b, p.a};
}

// A view drawn alone into an image of its size at the screen's scale.
inline std::shared_ptr<UIImage> renderView(UIView& view) {
    CGSize size = view.bounds().size;
    UIGraphicsBeginImageContextWithOptions(size, false, UIScreen::mainScreen()->scale());
    auto ctx = UIGraphicsGetCurrentContext();
    view.drawRect(view.bounds());
    (void)ctx;
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The view-system fixture, plus the application's own process-wide view state.
class ViewsTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        NSObjectHXAdditions::resetDeviceAnswersForTesting();
        HXAlertView::resetForTesting();
        UIImagePDFImageCreation::clearStyleCache();
    }
    void TearDown() override {
        HXAlertView::resetForTesting();
        UIKitTest::TearDown();
    }
    // Advances in small steps so that chained animations and delayed performs follow each other.
    static void advanceInSteps(double seconds, double step = 0.01) {
        for (double t = 0; t < seconds - 1e-9; t += step) PlatformClock::advance(step);
    }
};
