// The count badge's size and drawing, the caption band's layout following its badge image, and
// the copy label.
#include "Classes/Views/HXMarqueeLabel.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Tests/Classes/Views/ViewsTestSupport.h"

#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <gtest/gtest.h>

TEST(UnreadLabelTest, BadgeIsNeverNarrowerThanItsHeight) {
    auto badge = HXUnreadLabel::create();
    badge->minEdgeSize = 17;
    badge->setText("1");
    // The text is measured with the badge's own font, so the expected size follows the font in use
    // instead of a fixed number.
    double one = NSStringDrawing::sizeWithFont("1", badge->font()).width;
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(17.0, one + 8), 17}));
    badge->setText("1234");
    double four = NSStringDrawing::sizeWithFont("1234", badge->font()).width;
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(17.0, four + 8), 17}));
    badge->minEdgeSize = 20;
    // The space around the text grows with the edge size: 8 in total at 17 and 10 at 20. The
    // height is the edge size itself.
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(20.0, four + 10), 20}));
    badge->setText("");
    // An empty text still gives a full square of the edge size rather than nothing.
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{20, 20}));

}

class UnreadBadgeDrawingTest : public ViewsTest {};

TEST_F(UnreadBadgeDrawingTest, EachBadgeShowsItsOwnSizeAndColoursAfterEveryChange) {
    // Badges of one size and colours share one drawing of their pill: a badge whose colours or
    // size change must show its new look, and one of another size its own shape.
    auto w = makeWindow();
    auto narrow = HXUnreadLabel::create(CGRectMake(10, 10, 17, 17));
    auto wide = HXUnreadLabel::create(CGRectMake(10, 40, 32, 17));
    for (auto& b : {narrow, wide}) {
        b->minEdgeSize = 17;
        w->addSubview(b);
    }
    // On the scale of 255 the colour is about 151, 235 and 33, so the limits keep a margin around
    // each channel.
    auto greenTop = [](RGBA p) { return p.g > 200 && p.r > 120 && p.r < 175 && p.b < 60; };   // (0.591, 0.921, 0.131)
    cairo_surface_t* s = w->compositedSurface();
    for (double y : {10.0, 40.0}) {
        EXPECT_TRUE(greenTop(surfacePixel(s, 18.5, y + 2.5))) << y << " " << surfacePixel(s, 18.5, y + 2.5).str();
        EXPECT_TRUE(surfacePixel(s, 10.2, y + 0.2).near(255, 255, 255)) << "a round corner shows the window " << y;
    }
    // The wide badge spans x from 10 to 42 and the narrow one from 10 to 27. At 38.5 only the wide
    // one may show, which fails if both used one drawing.
    EXPECT_TRUE(greenTop(surfacePixel(s, 38.5, 48.5))) << "the wide pill reaches on " << surfacePixel(s, 38.5, 48.5).str();
    EXPECT_TRUE(surfacePixel(s, 38.5, 18.5).near(255, 255, 255)) << "the narrow one does not " << surfacePixel(s, 38.5, 18.5).str();

    wide->firstColor = UIColor::redColor();
    wide->secondColor = UIColor::blueColor();
    // The colours are assigned as plain fields, so the redraw is asked for by hand.
    wide->setNeedsDisplay();
    s = w->compositedSurface();
    // The wide badge runs from y 40 to 57, so these points lie 1.5 inside its top and bottom,
    // where the two colours are nearly pure.
    RGBA top = surfacePixel(s, 26, 41.5), bottom = surfacePixel(s, 26, 55.5);
    EXPECT_TRUE(top.r > 200 && top.b < 60) << "new colours at the top " << top.str();
    EXPECT_TRUE(bottom.b > 200 && bottom.r < 60) << "and at the bottom " << bottom.str();
    EXPECT_TRUE(greenTop(surfacePixel(s, 18.5, 12.5))) << "the other badge keeps its own " << surfacePixel(s, 18.5, 12.5).str();

    narrow->setFrame(CGRectMake(10, 10, 40, 17));
    narrow->setNeedsDisplay();
    s = w->compositedSurface();
    // The badge now ends at x 50. The point at 44.5 was outside its old edge at 27, so the drawing
    // kept for the old size would leave it white.
    EXPECT_TRUE(greenTop(surfacePixel(s, 44.5, 18.5))) << "grown, it reaches its new width " << surfacePixel(s, 44.5, 18.5).str();
    EXPECT_TRUE(surfacePixel(s, 49.8, 10.2).near(255, 255, 255)) << "with its corner round";
    // Hiding the window keeps it from staying on screen for later tests.
    w->setHidden(true);
}

TEST(UnreadLabelTest, CaptionBandFollowsItsBadgeImage) {
    auto band = HXTwoImageLabelView::create(CGRectMake(0, 0, 150, 24));
    band->layoutIfNeeded();
    // Without an image the label keeps 8 points free on each side: 150 - 16 = 134.
    EXPECT_EQ(band->label()->frame(), CGRectMake(8, 0, 134, 24));
    EXPECT_EQ(band->label()->textAlignment(), NSTextAlignmentCenter);
    UIGraphicsBeginImageContextWithOptions({12, 10}, false, 1);
    auto icon = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    band->badgeImageView()->setImage(icon);
    // No layout is asked for here, so setting the image must do it. The image starts at 8 and is
    // 12 wide, which leaves 13 points before the label at 33.
    EXPECT_DOUBLE_EQ(band->label()->frame().origin.x, 33) << "laid out again at once";
    // The image keeps its own size and is centred in the height: (24 - 10) / 2 = 7.
    EXPECT_EQ(band->badgeImageView()->frame(), CGRectMake(8, 7, 12, 10));
    EXPECT_EQ(band->label()->textAlignment(), NSTextAlignmentLeft);
    band->badgeImageView()->setImage(nullptr);
    EXPECT_TRUE(band->badgeImageView()->isHidden());
    EXPECT_DOUBLE_EQ(band->label()->frame().origin.x, 8);
    band->setBadgeColor(UIColor::redColor());
    band->setBadgeColor(nullptr);
    // Red is opaque, so an alpha of 0.5 shows that null brought back a default colour instead of
    // keeping red or storing nothing.
    EXPECT_DOUBLE_EQ(band->badgeColor()->CGColor().alpha(), 0.5);
}

TEST(UnreadLabelTest, CopyLabelCopiesOnlyTextThatWasSet) {
    auto& board = UIPasteboard::generalPasteboard();
    board.setString("before");
    auto label = HXCopyLabel::create();
    EXPECT_TRUE(label->canPerformActionWithSender("copy:", nullptr));
    EXPECT_FALSE(label->canPerformActionWithSender("paste:", nullptr));
    label->copy();
    // No text was set, so copying leaves the pasteboard alone. An empty text that was set does
    // replace its content, so the label has to tell the two apart.
    EXPECT_EQ(board.string(), "before");
    label->setText("");
    label->copy();
    EXPECT_EQ(board.string(), "");
    label->setText("PIN 1234");
    label->copy();
    EXPECT_EQ(board.string(), "PIN 1234");
    EXPECT_TRUE(label->becomeFirstResponder());
    // Becoming first responder also highlights the label, which shows the user what would be
    // copied.
    EXPECT_TRUE(label->isHighlighted());
    label->resignFirstResponder();
}

TEST(UnreadLabelTest, TheLabelsOwnSettersAreReachedThroughAPlainLabel) {
    auto& board = UIPasteboard::generalPasteboard();
    board.setString("before");
    auto copyLabel = HXCopyLabel::create();
    // The setter is called through the base type, so the label's own version runs only if it is
    // virtual. Otherwise the label would not learn that a text was set, and the copy would leave
    // "before" in place.
    std::shared_ptr<UILabel> plain = copyLabel;
    plain->setText("");
    copyLabel->copy();
    EXPECT_EQ(board.string(), "") << "the empty text set through the plain label is copied";

    auto marquee = HXMarqueeLabel::create(CGRectMake(0, 0, 100, 30));
    std::shared_ptr<UILabel> asLabel = marquee;
    asLabel->setText("Ticker");
    // The marquee keeps two text views, and a change has to reach both or they would show
    // different texts.
    EXPECT_EQ(marquee->firstTextView()->text(), "Ticker");
    EXPECT_EQ(marquee->secondTextView()->text(), "Ticker");
    asLabel->setTextColor(UIColor::redColor());
    EXPECT_DOUBLE_EQ(marquee->firstTextView()->textColor()->CGColor().red(), 1.0);
    // Pure red has no green, so zero here shows that the second view took the new colour too.
    EXPECT_DOUBLE_EQ(marquee->secondTextView()->textColor()->CGColor().green(), 0.0);
}

TEST(UnreadLabelTest, ABadgeKeptAfterItsBandIsGoneReachesNothing) {
    // Declared outside the block, so the image view lives on when the band is destroyed at the
    // block's end.
    std::shared_ptr<UIImageView> badge;
    {
        auto band = HXTwoImageLabelView::create(CGRectMake(0, 0, 150, 24));
        badge = band->badgeImageView();
        UIGraphicsBeginImageContextWithOptions({10, 10}, false, 1);
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        badge->setImage(image);
        band->layoutIfNeeded();
        // This shows that the badge really drives the band's layout while the band lives, so the
        // setter after the block tests a link that was in use.
        EXPECT_GT(band->label()->frame().origin.x, 8) << "the label moves aside for the badge";
    }
    EXPECT_FALSE(badge->superview());
    badge->setImage(nullptr);  // the band has gone: nothing is laid out, nothing is reached
}
