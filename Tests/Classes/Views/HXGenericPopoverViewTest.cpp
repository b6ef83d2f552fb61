// The popover panel's layout, close button and drawing; the spike strip's triangle.
#include "Classes/Views/HXGenericPopoverView.h"

#include "Platform/UIKit/UIGraphics.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

// Reads the alpha of one point in the current image context, so it works only between beginning
// and ending one. Points are multiplied by the surface's scale to find the pixel: at scale 2,
// point (5, 9) is read at pixel (10, 18). The flush makes finished drawing visible in the raw
// bytes, and alpha is the top byte of the 32-bit pixel.
int alphaAt(int x, int y) {
    cairo_surface_t* s = cairo_get_target(UIGraphicsGetCurrentCairo());
    cairo_surface_flush(s);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(s, &sx, &sy);
    const unsigned char* row = cairo_image_surface_get_data(s) + int(y * sy) * cairo_image_surface_get_stride(s);
    return int(reinterpret_cast<const uint32_t*>(row)[int(x * sx)] >> 24);
}

class Closer : public HXGenericPopoverViewDelegate {
public:
    int taps = 0;
    void popoverViewTappedCloseButton(HXGenericPopoverView*) override { ++taps; }
};

}  // namespace

TEST(PopoverViewTest, LaysOutItsContentAndCloseButton) {
    auto popover = HXGenericPopoverView::create(CGRectMake(0, 0, 300, 200));
    popover->showCloseButton = true;
    popover->layoutIfNeeded();
    EXPECT_EQ(popover->closeButton(), nullptr) << "no content: nothing laid out";
    popover->mainSubview = UIView::create();
    // mainSubview is a plain field, so assigning it does not ask for a new layout.
    popover->setNeedsLayout();
    popover->layoutIfNeeded();
    // Margins of 10 at the sides and bottom and 22 at the top leave 300 - 20 = 280 by 200 - 22 -
    // 10 = 168.
    EXPECT_EQ(popover->mainSubview->frame(), CGRectMake(10, 22, 280, 168));
    ASSERT_NE(popover->closeButton(), nullptr);
    EXPECT_EQ(popover->closeButton()->frame(), CGRectMake(10, 22, 32, 32));
    // The last subview is the front one, so the button is not covered by the content whose corner
    // it shares.
    EXPECT_EQ(popover->subviews().back(), popover->closeButton());
    popover->closeButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);   // no delegate: nothing
    auto closer = std::make_shared<Closer>();
    popover->delegate = closer;
    popover->closeButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(closer->taps, 1);
    popover->setSpikeHeight(20);
    popover->layoutIfNeeded();
    // The top moves down by 8, from 22 to 30, and the height shrinks by the same 8, so the bottom
    // edge stays at 190.
    EXPECT_EQ(popover->mainSubview->frame(), CGRectMake(10, 30, 280, 160));
}

TEST(PopoverViewTest, DrawsThePanelInsideItsEdgesWithTheSpike) {
    auto popover = HXGenericPopoverView::create(CGRectMake(0, 0, 300, 200));
    // A shadow would spill past the panel's edges and upset the checks for full transparency.
    popover->hideShadow = true;
    UIGraphicsBeginImageContextWithOptions({300, 200}, false, 1);
    popover->drawRect(popover->bounds());
    EXPECT_EQ(alphaAt(150, 30), 255) << "inside the panel";
    EXPECT_EQ(alphaAt(2, 100), 0) << "outside stays transparent";
    EXPECT_GT(alphaAt(150, 8), 0) << "the spike rises towards y 5";
    EXPECT_EQ(alphaAt(100, 10), 0) << "beside the spike, above the panel's top at 17";
    UIGraphicsEndImageContext();
}

TEST(PopoverViewTest, SpikeStripDrawsItsTriangleOnTheBottomMiddle) {
    auto strip = HXShadowedCenterSpikeView::create(CGRectMake(0, 0, 320, 40));
    UIGraphicsBeginImageContextWithOptions({320, 40}, false, 1);
    strip->drawRect(strip->bounds());
    // The three points bound the triangle: filled at the centre near the bottom, empty 10 points
    // to the left and empty 6 points higher up.
    EXPECT_EQ(alphaAt(160, 38), 255);
    EXPECT_EQ(alphaAt(150, 38), 0);
    EXPECT_EQ(alphaAt(160, 32), 0);
    UIGraphicsEndImageContext();
    strip->setFrame(CGRectMake(0, 0, 200, 30));
    strip->layoutIfNeeded();
    EXPECT_EQ(strip->horizontalShadow->frame(), CGRectMake(0, 0, 200, 30));
}
