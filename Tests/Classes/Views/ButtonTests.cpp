/*
 * Builds buttons, checkboxes, like buttons and icon buttons in code, then checks them by
 * measuring, by drawing them off-screen and reading single pixels, or by tapping them in a window.
 * A drawn image is a snapshot, so a test that changes state draws again before it reads the new
 * look. Expected positions come from the control's own measurement where text is involved, which
 * keeps the checks free of font metrics. Tap tests put the control in a window first, because the
 * tap is given in window points and must find its target.
 */
#include "ViewsTestSupport.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXIconButton.h"
#include "Classes/Views/HXLikeButton.h"

#include "Platform/Media/MediaTypes.h"

#include <cmath>

namespace {

// The picture is opaque black, so blue seen where it is drawn must come from tinting. At scale 1 a
// pixel is a point.
std::shared_ptr<UIImage> solid(int w, int h) {
    return UIImage::imageWithBitmap(Media::Bitmap::filled(w, h, 0, 0, 0, 255), 1);
}

// Each component is the fraction times 255, rounded: 0.639 * 255 = 162.9 gives 163.
const int kBlue[3] = {39, 163, 240};   // (0.153, 0.639, 0.941)

class ButtonTest : public ViewsTest {};

TEST_F(ButtonTest, ImageAndTitleAreLaidOutAndDrawnAtTheirPoints) {
    auto b = HXButton::create();
    b->setFrame(CGRectMake(0, 0, 100, 40));
    b->setTitle(std::string("Go"));
    b->setImage(solid(20, 20));
    // The title's size is taken from the button, so the expected positions hold for whatever font
    // is in use.
    auto m = b->measureContent();
    ASSERT_TRUE(m.hasImage);
    EXPECT_EQ(m.gap, 7);
    // Image, gap and title are centred as one block, rounded down to whole points. A title 20 wide
    // would give cw = 47 and cx = floor(26.5) = 26; with a title lower than the image, iy =
    // floor((40 - 20) / 2) = 10.
    double cw = m.title.width + 20 + 7;
    double cx = std::floor((100 - cw) * 0.5);
    double iy = std::floor((40 - std::max(m.title.height, 20.0)) * 0.5);

    auto image = renderView(*b);
    ASSERT_TRUE(image);
    // The template image is filled with the normal text colour, the blue.
    RGBA inImage = pixelAtPoint(image, cx + 10, iy + 10);
    EXPECT_TRUE(inImage.near(kBlue[0], kBlue[1], kBlue[2])) << inImage.str();
    EXPECT_EQ(pixelAtPoint(image, cx - 2, iy + 10).a, 0) << "nothing between the stroke and the image";
    // The 2-point stroke shows 1 point wide inside the clip; corners of radius 3 are cut.
    EXPECT_TRUE(pixelAtPoint(image, 0.5, 20).near(kBlue[0], kBlue[1], kBlue[2]));
    // One point further in, the stroke has ended, and with no fill set the inside stays
    // transparent.
    EXPECT_EQ(pixelAtPoint(image, 1.5, 20).a, 0);
    EXPECT_EQ(pixelAtPoint(image, 0.1, 0.1).a, 0);

    // The zero size passed in does not limit the answer, and neither does the 100 by 40 frame: the
    // fit is the content plus 16 across and 14 down.
    CGSize fit = b->sizeThatFits(CGSizeZero);
    EXPECT_DOUBLE_EQ(fit.width, m.title.width + 20 + 7 + 16);
    EXPECT_DOUBLE_EQ(fit.height, std::max(m.title.height, 20.0) + 14);
}

TEST_F(ButtonTest, FittedSizeCases) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        int imageW, imageH;
        CGSize override_;
        // The gap depends on the title having text, not on there being an image to separate it
        // from.
        bool usesGap;
    } cases[] = {
        {"title alone counts the gap", std::string("Hello"), 0, 0, {0, 0}, true},
        {"image alone has no gap", std::nullopt, 20, 20, {0, 0}, false},
        {"empty title with image has no gap", std::string(""), 20, 20, {0, 0}, false},
    };
    for (auto& k : cases) {
        auto b = HXButton::create();
        b->setTitle(k.title);
        // The picture is measured but not drawn in this test, so its pixels need no filling.
        if (k.imageW > 0) b->setImage(UIImage::imageWithBitmap(Media::Bitmap(k.imageW, std::max(k.imageH, 1)), 1));
        auto m = b->measureContent();
        CGSize fit = b->sizeThatFits(CGSizeZero);
        // For the image alone, with a title width of 0, this is 20 + 0 + 16 = 36.
        double expected = m.title.width + m.image.width + (k.usesGap ? 7 : 0) + 16;
        EXPECT_DOUBLE_EQ(fit.width, expected) << k.name;
    }
    auto b = HXButton::create();
    b->setTitle(std::string("x"));
    // Both sides must be above zero for the override to count. With {40, 0} the width still comes
    // from the content; {40, 30} then replaces both sides.
    b->setSizeToFitOverride({40, 0});
    EXPECT_NE(b->sizeThatFits(CGSizeZero).width, 40) << "an override with a zero side is not used";
    b->setSizeToFitOverride({40, 30});
    EXPECT_EQ(b->sizeThatFits(CGSizeZero).width, 40);
    EXPECT_EQ(b->sizeThatFits(CGSizeZero).height, 30);
}

TEST_F(ButtonTest, PillCornersAndFillScheme) {
    auto b = HXButton::create();
    b->setFrame(CGRectMake(0, 0, 80, 31));
    // This one call sets the shape, the padding, the fill and the text colour that are checked
    // below.
    b->configureGreenFilledInPillButton();
    EXPECT_TRUE(b->pillButton());
    EXPECT_EQ(b->xPadding(), 9);
    auto image = renderView(*b);
    // Radius floor(31 / 2) = 15: the corner is empty, the middle of the rounded end is filled.
    EXPECT_EQ(pixelAtPoint(image, 2, 2).a, 0);
    // Both corner points lie 13 across and 13 down from the centre of their rounding, about 18.4
    // away and so outside the radius of 15. The points (1, 15) and (15, 1) are 14 away and so
    // inside.
    EXPECT_EQ(pixelAtPoint(image, 78, 29).a, 0);
    EXPECT_TRUE(pixelAtPoint(image, 40, 15).near(136, 202, 0)) << pixelAtPoint(image, 40, 15).str();
    EXPECT_TRUE(pixelAtPoint(image, 1, 15).near(136, 202, 0));
    EXPECT_TRUE(pixelAtPoint(image, 15, 1).near(136, 202, 0));
    EXPECT_TRUE(b->textAndImageColor()->isEqual(*UIColor::whiteColor()));
    // Pressed: the colours swap.
    b->setHighlighted(true);
    // There is no title or image, so the middle shows the bare background: green before, white
    // when pressed.
    auto pressed = renderView(*b);
    EXPECT_TRUE(pixelAtPoint(pressed, 40, 15).near(255, 255, 255)) << pixelAtPoint(pressed, 40, 15).str();
}

TEST_F(ButtonTest, ColourSchemes) {
    auto b = HXButton::create();
    // A white tint is a special case that turns the pressed text black. It is recognised by
    // comparing colours with isEqual, so only the grey-scale white matches; the same white given
    // as RGB leaves the pressed text white.
    b->setButtonTintColor(UIColor::whiteColor());
    EXPECT_TRUE(b->highlightedTextAndImageColor()->isEqual(*UIColor::blackColor()));
    b->setButtonTintColor(UIColor::colorWithRedGreenBlueAlpha(1, 1, 1, 1));
    EXPECT_TRUE(b->highlightedTextAndImageColor()->isEqual(*UIColor::whiteColor())) << "an RGB white is not the white colour";
    b->setButtonTintColor(UIColor::redColor());
    EXPECT_DOUBLE_EQ(b->disabledStrokeColor()->alpha(), 0.6);
    // A fill this light takes black text in place of white. The test for lightness needs a grey
    // value, so the RGB colour below keeps white text although its 0.96 is lighter still.
    b->setButtonFillColor(UIColor::colorWithWhiteAlpha(0.95, 1));
    EXPECT_TRUE(b->textAndImageColor()->isEqual(*UIColor::blackColor()));
    EXPECT_TRUE(b->highlightedButtonBackgroundColor()->isEqual(*UIColor::blackColor()));
    b->setButtonFillColor(UIColor::colorWithRedGreenBlueAlpha(0.96, 0.96, 0.96, 1));
    EXPECT_TRUE(b->textAndImageColor()->isEqual(*UIColor::whiteColor())) << "an RGB colour has no grey form";
}

TEST_F(ButtonTest, HitTestingTable) {
    // Both buttons have the same frame, and the one added later lies in front. A tap that the
    // front one declines can therefore be seen to land on the other.
    auto window = makeWindow();
    auto behind = HXButton::create();
    behind->setFrame(CGRectMake(50, 50, 100, 40));
    window->addSubview(behind);
    auto b = HXButton::create();
    b->setFrame(CGRectMake(50, 50, 100, 40));
    window->addSubview(b);
    struct Case {
        const char* name;
        std::function<void(HXButton&)> setup;
        // The frames span 50 to 90 down, so y = 100 is 10 below them. With a bottom margin of 10
        // the tappable area reaches to 100, and y = 99 falls just inside it.
        CGPoint point;   // window space
        bool hitsFront;
    } cases[] = {
        {"inside", [](HXButton&) {}, {60, 60}, true},
        {"10 outside without margins", [](HXButton&) {}, {100, 100}, false},
        {"10 below with a 10-point margin", [](HXButton& x) { x.setExtraTapMargins({0, 0, 10, 0}); }, {100, 99}, true},
        {"hidden", [](HXButton& x) { x.setHidden(true); }, {60, 60}, false},
        {"transparent", [](HXButton& x) { x.setAlpha(0); }, {60, 60}, false},
        {"no interaction", [](HXButton& x) { x.setUserInteractionEnabled(false); }, {60, 60}, false},
    };
    for (auto& k : cases) {
        // The same button serves every row, so whatever the previous row changed is put back
        // before this row's setup runs.
        b->setHidden(false);
        b->setAlpha(1);
        b->setUserInteractionEnabled(true);
        b->setExtraTapMargins({0, 0, 0, 0});
        k.setup(*b);
        auto hit = window->hitTestWithEvent(k.point, nullptr);
        EXPECT_EQ(hit.get() == b.get(), k.hitsFront) << k.name;
        // A point outside the frame of the button behind cannot be expected to reach it, as with
        // (100, 100), so the second check is left out there.
        if (!k.hitsFront && CGRectContainsPoint(behind->frame(), k.point)) {
            EXPECT_EQ(hit.get(), behind.get()) << k.name << ": the tap reaches the view behind";
        }
    }
}

TEST_F(ButtonTest, TouchesAndDelayedRelease) {
    auto window = makeWindow();
    auto b = HXButton::create();
    b->setFrame(CGRectMake(50, 50, 100, 40));
    window->addSubview(b);
    int fired = 0;
    // The counter is captured by reference, so it has to stay alive as long as the button can
    // still fire.
    b->addActionForControlEvents([&](UIControl&, UIEvent*) { ++fired; }, UIControlEventTouchUpInside);
    window->tapAt({60, 60});
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(b->isHighlighted());

    // Only the look is delayed, not the action. The highlight is still there 0.2 seconds after the
    // tap and gone by 0.35, so the release must fall between the two.
    b->setDelayEndTouch(true);
    window->tapAt({60, 60});
    EXPECT_EQ(fired, 2) << "the action fires at once";
    EXPECT_TRUE(b->isHighlighted()) << "the pressed look lingers";
    advance(0.2);
    EXPECT_TRUE(b->isHighlighted());
    advance(0.15);
    EXPECT_FALSE(b->isHighlighted());

    // Touches delivered to a hidden button change nothing.
    b->setDelayEndTouch(false);
    b->setHidden(true);
    // The touch is handed straight to the button, because hit testing passes over a hidden view
    // and a tap in the window would not arrive.
    b->touchesBegan({}, nullptr);
    EXPECT_FALSE(b->isHighlighted());
}

TEST_F(ButtonTest, AccessibilityHint) {
    auto b = HXButton::create();
    b->setTitle(std::string("Send"));
    // With no override set, the title doubles as the hint.
    EXPECT_EQ(b->accessibilityHint(), "Send");
    b->setAccessibilityHintOverride(std::string("Sends it"));
    EXPECT_EQ(b->accessibilityHint(), "Sends it");
    EXPECT_TRUE(b->isAccessibilityElement());
    EXPECT_EQ(b->accessibilityTraits(), UIAccessibilityTraitButton);
}

TEST_F(ButtonTest, ToolbarButtonHeightFollowsOrientation) {
    auto b = HXButton::buttonForBarButtonItemWithTitleAndImageForTargetAction(std::string("Done"), nullptr, nullptr, nullptr);
    EXPECT_EQ(b->frame().size.height, 32);
    // The button made earlier must follow the change by itself: nothing is called on it between
    // the two height checks.
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(b->frame().size.height, 24);
    auto item = HXButton::doneBarButtonItemWithTitleTargetAction("Done", nullptr, nullptr);
    // The bar item carries the button as its custom view, so the cast has to succeed before its
    // fill can be read.
    auto done = std::dynamic_pointer_cast<HXButton>(item->customView());
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->buttonBackgroundColor()->isEqual(*UIColor::colorWithRedGreenBlueAlpha(136 / 255.0, 202 / 255.0, 0, 1)));
}

TEST_F(ButtonTest, RoundDeleteButtonShowsAWhiteCrossOnBlack) {
    auto b = HXButton::create();
    b->setFrame(CGRectMake(0, 0, 30, 30));
    b->configureRoundDeleteButtonWithImageSize({14, 14});
    ASSERT_TRUE(b->image());
    auto image = renderView(*b);
    EXPECT_TRUE(pixelAtPoint(image, 15, 15).near(255, 255, 255)) << "the cross crosses the middle";
    // The 14-point cross is centred in 30 points and so spans 8 to 22. A point at y = 4 lies above
    // it but, 11 from the centre, still within the disc of radius 15.
    EXPECT_TRUE(pixelAtPoint(image, 15, 4).near(0, 0, 0)) << pixelAtPoint(image, 15, 4).str();
    b->setHighlighted(true);
    auto pressed = renderView(*b);
    EXPECT_TRUE(pixelAtPoint(pressed, 15, 4).near(kBlue[0], kBlue[1], kBlue[2])) << pixelAtPoint(pressed, 15, 4).str();
}

TEST_F(ButtonTest, CheckboxRingAndCheckedPill) {
    auto box = HXCheckbox::create();
    EXPECT_EQ(box->frame().size.width, 30);
    EXPECT_FALSE(box->checked());
    auto ring = renderView(*box);
    // The grey ring is read 1.5 points down, while the checked fill further on is read at 0.5,
    // right by the edge.
    EXPECT_TRUE(pixelAtPoint(ring, 15, 1.5).near(213, 212, 207)) << pixelAtPoint(ring, 15, 1.5).str();
    EXPECT_EQ(pixelAtPoint(ring, 15, 15).a, 0) << "no check mark unchecked";
    box->setChecked(true);
    auto checked = renderView(*box);
    EXPECT_TRUE(pixelAtPoint(checked, 15, 0.5).near(136, 202, 0)) << pixelAtPoint(checked, 15, 0.5).str();
    auto window = makeWindow();
    window->addSubview(box);
    box->setFrame(CGRectMake(10, 10, 30, 30));
    // The box was checked in code above, so the first tap clears it and the second sets it again.
    // (25, 25) is the middle of its new frame.
    window->tapAt({25, 25});
    EXPECT_FALSE(box->checked());
    window->tapAt({25, 25});
    EXPECT_TRUE(box->checked());
}

TEST_F(ButtonTest, LikeButtonTogglesItsHeart) {
    auto like = HXLikeButton::create();
    ASSERT_TRUE(HXLikeButton::outlineHeart());
    // These comparisons are between pointers, so each heart has to be one shared picture handed
    // out on every call.
    EXPECT_EQ(like->imageForState(UIControlStateNormal), HXLikeButton::outlineHeart());
    like->setFilled(true);
    EXPECT_EQ(like->imageForState(UIControlStateNormal), HXLikeButton::filledHeart());
    // Being on takes precedence over being filled. The filled setting is kept underneath, which is
    // why the tap that turns the button off brings back the filled heart and not the outline.
    like->setOn(true);
    EXPECT_EQ(like->imageForState(UIControlStateNormal), HXLikeButton::likedHeart());
    auto window = makeWindow();
    like->setFrame(CGRectMake(0, 100, 40, 40));
    window->addSubview(like);
    window->tapAt({20, 120});
    EXPECT_FALSE(like->on());
    EXPECT_EQ(like->imageForState(UIControlStateNormal), HXLikeButton::filledHeart());
    // The liked heart is red where the filled one is grey.
    RGBA red = pixelAtPoint(HXLikeButton::likedHeart(), 9.5, 9);
    // High red alone would also fit a light grey; low green as well rules that out.
    EXPECT_GT(red.r, 200) << red.str();
    EXPECT_LT(red.g, 60);
}

TEST_F(ButtonTest, IconButtonSizesAndStates) {
    auto icon = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize("add.pdf", "add.pdf", nullptr, {32, 32});
    // The size offered is ignored in both directions, whether smaller or larger than the icon.
    EXPECT_EQ(icon->sizeThatFits({100, 5}).width, 32);
    EXPECT_EQ(icon->sizeThatFits({1, 500}).height, 32);
    auto normal = icon->imageForState(UIControlStateNormal);
    auto highlighted = icon->imageForState(UIControlStateHighlighted);
    ASSERT_TRUE(normal);
    // This compares pointers: one picture serves both states. Without a tint given, it comes out
    // in the standard blue.
    EXPECT_EQ(normal, highlighted) << "the same PDF twice gives the same picture pressed";
    RGBA centre = pixelAtPoint(normal, 16, 16);
    EXPECT_TRUE(centre.near(kBlue[0], kBlue[1], kBlue[2])) << centre.str();
    RGBA disabled = pixelAtPoint(icon->imageForState(UIControlStateDisabled), 16, 16);
    // 204 is 0.8 * 255: the disabled picture is the same icon at four fifths opacity.
    EXPECT_NEAR(disabled.a, 204, 4);
}

// A new tint shows in every state, a tint set back shows again (no picture of another colour is
// kept), and setting the colour it already has keeps its pictures.
TEST_F(ButtonTest, IconButtonFollowsItsTint) {
    auto grey = UIColor::colorWithWhiteAlpha(0.5, 1);
    auto icon = HXIconButton::initWithPDFNamedAndHighLightPDFNamedWithIconTintColorAtSize("add.pdf", "addActive.pdf", grey, {32, 32});
    struct Step {
        UIColorPtr tint;
        int r, g, b;
    };
    // The numbers are the components times 255, rounded: 0.776 * 255 = 197.9 gives 198. The second
    // step uses a new object equal to the starting grey and the last uses the starting object
    // itself, so returning to a colour is tried both ways.
    const Step steps[] = {{UIColor::colorWithRedGreenBlueAlpha(0.588, 0.776, 0.188, 1), 150, 198, 48},
                          {UIColor::colorWithWhiteAlpha(0.5, 1), 128, 128, 128},
                          {UIColor::redColor(), 255, 0, 0},
                          {grey, 128, 128, 128}};
    for (const auto& step : steps) {
        icon->setIconTintColor(step.tint);
        // The pressed picture is made from a different PDF here, so it has to be tinted anew as
        // well as the normal one.
        for (auto state : {UIControlStateNormal, UIControlStateHighlighted, UIControlStateDisabled}) {
            RGBA centre = pixelAtPoint(icon->imageForState(state), 16, 16);
            EXPECT_TRUE(centre.near(step.r, step.g, step.b, state == UIControlStateDisabled ? 204 : 255))
                << "state " << state << " after " << step.tint->description() << ": " << centre.str();
        }
    }
    auto normal = icon->imageForState(UIControlStateNormal);
    // The colour is a separate object of equal value. The picture must be the very same pointer
    // afterwards, which shows that colours are compared by value and nothing is drawn again.
    icon->setIconTintColor(UIColor::colorWithWhiteAlpha(0.5, 1));
    EXPECT_EQ(icon->imageForState(UIControlStateNormal), normal);
    EXPECT_TRUE(icon->iconTintColor()->isEqual(*grey));
}

}  // namespace
