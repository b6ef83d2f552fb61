// The application's text field in rendered pixels: the rounded box, its fill and stroke, the text
// and placeholder centred vertically and inset, the box-less style, and a redraw for every setter.
#include "ViewsTestSupport.h"

#include "Classes/Views/HXTextField.h"

#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreenHost.h"

#include <functional>

namespace {

// The field's place and size in the window. The helpers below add the origin, so the tests speak
// in the field's own coordinates.
constexpr double kX = 10, kY = 100, kW = 200, kH = 40;

// The box of the points (whole points, inside the field) whose pixel passes the test.
struct Ink {
    // The limits start inside out, so the first matching point replaces them all. A maxX still at
    // -1 means that nothing matched.
    double minX = 1e9, minY = 1e9, maxX = -1, maxY = -1;
    bool any() const { return maxX >= 0; }
    double midY() const { return (minY + maxY) / 2; }
};

class HXTextFieldTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        // The keyboard is shared, so state left by an earlier test is cleared before the field
        // exists.
        UIKeyboard::shared().resetForTesting();
        window = makeWindow();
        field = HXTextField::initWithFrame(CGRectMake(kX, kY, kW, kH));
        window->addSubview(field);
    }
    void TearDown() override {
        // Editing ends while the field and window are still there, before the keyboard and the
        // base fixture are reset.
        field->resignFirstResponder();
        UIKeyboard::shared().resetForTesting();
        ViewsTest::TearDown();
    }
    // A new frame is rendered for each read, so a check right after a setter sees its effect.
    RGBA at(double x, double y) { return surfacePixel(UIScreenHost::shared().renderFrame(), kX + x, kY + y); }
    Ink ink(const std::function<bool(const RGBA&)>& test) {
        // One frame serves the whole scan. At half-point steps a 200 by 40 field takes 400 x 80 =
        // 32000 reads, too many to render for each.
        auto* s = UIScreenHost::shared().renderFrame();
        Ink box;
        for (double y = 0; y < kH; y += 0.5) {
            for (double x = 0; x < kW; x += 0.5) {
                if (!test(surfacePixel(s, kX + x, kY + y))) continue;
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
            }
        }
        return box;
    }
    // All three channels must be low, so a saturated colour such as pure red or blue does not
    // count as dark text.
    static bool dark(const RGBA& p) { return p.r < 90 && p.g < 90 && p.b < 90; }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<HXTextField> field;
};

}  // namespace

TEST_F(HXTextFieldTest, InitialLook) {
    EXPECT_EQ(field->font().pointSize(), 14);
    EXPECT_TRUE(field->textColor()->isEqual(*UIColor::blackColor()));
    EXPECT_TRUE(field->placeholderTextColor()->isEqual(*UIColor::colorWithWhiteAlpha(0.4, 1)));
    // White level 0.94 gives 0.94 x 255 = 239.7, the 240 read from the pixels below.
    EXPECT_TRUE(field->fieldBackgroundColor()->isEqual(*UIColor::colorWithWhiteAlpha(0.94, 1)));
    EXPECT_EQ(field->strokeColor(), nullptr);
    EXPECT_EQ(field->cornerRadius(), 3.0);
    EXPECT_EQ(field->layer()->cornerRadius(), 3.0);
    EXPECT_EQ(field->strokeWidth(), 1.0);
    EXPECT_EQ(field->textXInset(), 5.0);
    EXPECT_EQ(field->fieldStyle(), 0);
    EXPECT_EQ(field->contentVerticalAlignment(), UIControlContentVerticalAlignmentCenter);

    // A grey box on the white window, its corners cut round, no border.
    EXPECT_TRUE(at(100, 20).near(240, 240, 240)) << at(100, 20).str();
    EXPECT_TRUE(at(1, 20).near(240, 240, 240)) << "no stroke: " << at(1, 20).str();
    // The wider tolerance leaves room for the smoothed edge of the arc.
    EXPECT_TRUE(at(0, 0).near(255, 255, 255, 255, 12)) << "the corner is outside the box: " << at(0, 0).str();
    EXPECT_TRUE(at(199.5, 39.5).near(255, 255, 255, 255, 12)) << at(199.5, 39.5).str();
}

TEST_F(HXTextFieldTest, TextRectanglesAreInsetByTwiceTheInsetOnEachSide) {
    // Only the sides move, by twice the inset. For inset 8 and bounds starting at x 3 with width
    // 100, x becomes 3 + 16 = 19 and the width 100 - 32 = 68, while y and the height stay as
    // given.
    struct Case {
        CGFloat inset;
        CGRect bounds, expected;
    } cases[] = {{5, {{0, 0}, {200, 40}}, {{10, 0}, {180, 40}}},
                 {0, {{0, 0}, {200, 40}}, {{0, 0}, {200, 40}}},
                 {8, {{3, 4}, {100, 30}}, {{19, 4}, {68, 30}}}};
    for (auto& k : cases) {
        field->setTextXInset(k.inset);
        EXPECT_EQ(field->textRectForBounds(k.bounds), k.expected) << k.inset;
        EXPECT_EQ(field->editingRectForBounds(k.bounds), k.expected) << k.inset;
    }
}

TEST_F(HXTextFieldTest, TextAndPlaceholderAreCentredVerticallyAndInset) {
    field->setText("Hello");
    Ink text = ink(dark);
    ASSERT_TRUE(text.any());
    // Twice the inset of 5 is 10. The upper limit of 13 leaves room for the blank space a font
    // puts before the first letter.
    EXPECT_GE(text.minX, 10) << "after twice the inset";
    EXPECT_LT(text.minX, 13);
    // The middle of a 40-point field is 20. The tolerance is needed because the ink of the letters
    // does not fill the line evenly above and below.
    EXPECT_NEAR(text.midY(), 20, 2.5) << "centred: " << text.minY << "-" << text.maxY;

    // The placeholder in its own colour, in the same place.
    field->setText("");
    field->setPlaceholder("Name");
    // White level 0.4 is 102, inside this band, while the box at 240 is outside it. The smoothed
    // edges of black text could also fall in the band, so the text is emptied first.
    auto placeholderGrey = [](const RGBA& p) { return p.r > 80 && p.r < 150 && std::abs(p.r - p.b) < 8; };
    Ink holder = ink(placeholderGrey);
    ASSERT_TRUE(holder.any()) << "placeholder in white level 0.4";
    EXPECT_FALSE(ink(dark).any()) << "not in the text colour";
    EXPECT_GE(holder.minX, 10);
    EXPECT_LT(holder.minX, 13);
    EXPECT_NEAR(holder.midY(), 20, 2.5);

    // Editing draws the text in the same rectangle, with the caret after it.
    field->setText("Hello");
    field->becomeFirstResponder();
    Ink editing = ink(dark);
    EXPECT_EQ(editing.minX, text.minX);
    CGRect caret = field->caretRect();
    // The caret may touch the last letter's edge, so one point of overlap is allowed.
    EXPECT_GT(caret.origin.x, text.maxX - 1);
    EXPECT_TRUE(at(caret.origin.x + 1, CGRectGetMidY(caret)).near(0, 122, 255, 255, 8));
}

TEST_F(HXTextFieldTest, BeforeSevenTheTextIsDrawnFromTheTopInTheTextColour) {
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    field->setTextColor(UIColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1));
    field->setText("Hello");
    // The test asks for red, so it finds ink only if the text colour is really used on this path.
    Ink text = ink([](const RGBA& p) { return p.r > 200 && p.g < 80 && p.b < 80; });
    ASSERT_TRUE(text.any());
    // Capitals of a 14-point font are about 10 high, so centred in 40 they would begin near 15.
    // Ink above 8 means the text starts from the top.
    EXPECT_LT(text.minY, 8) << "not centred by the field itself";
    EXPECT_GE(text.minX, 10);
}

TEST_F(HXTextFieldTest, StrokeAndDarkTrayLook) {
    field->setStrokeColor(UIColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    field->setStrokeWidth(4);
    // Half the line falls outside the clip, so two points of it show inside the edge.
    EXPECT_TRUE(at(0.5, 20).near(0, 0, 255, 255, 10)) << at(0.5, 20).str();
    EXPECT_TRUE(at(1.5, 20).near(0, 0, 255, 255, 10)) << at(1.5, 20).str();
    EXPECT_TRUE(at(3, 20).near(240, 240, 240)) << at(3, 20).str();
    field->setStrokeColor(nullptr);
    // The width is still 4 here. Removing the colour alone is enough to remove the border.
    EXPECT_TRUE(at(0.5, 20).near(240, 240, 240)) << "none draws no border";

    field->configureForDarkTray();
    EXPECT_TRUE(field->textColor()->isEqual(*UIColor::whiteColor()));
    EXPECT_TRUE(field->placeholderTextColor()->isEqual(*UIColor::colorWithWhiteAlpha(0.78, 1)));
    // Black at 0.6 over white.
    EXPECT_TRUE(at(100, 20).near(102, 102, 102, 255, 4)) << at(100, 20).str();
    field->setText("Name");
    EXPECT_TRUE(ink([](const RGBA& p) { return p.r > 240 && p.g > 240; }).any()) << "white text";
}

TEST_F(HXTextFieldTest, EverySetterRedraws) {
    // Each case names a change, a probe point and the colour expected there afterwards. The cases
    // run in order on one field and build on each other: the width case needs the red stroke set
    // before it, since half of 8 reaches 4 points in and covers 3.5. With radius 15 the point
    // (1.5, 1.5) is about 19 from the arc's centre, so it turns from red to the white window.
    struct Case {
        const char* name;
        std::function<void()> change;
        double x, y;
        int r, g, b;
    } cases[] = {
        {"fieldBackgroundColor", [&] { field->setFieldBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0, 1, 0, 1)); }, 100, 20, 0, 255, 0},
        {"strokeColor", [&] { field->setStrokeColor(UIColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1)); }, 0.2, 20, 255, 0, 0},
        {"strokeWidth", [&] { field->setStrokeWidth(8); }, 3.5, 20, 255, 0, 0},
        {"cornerRadius", [&] { field->setCornerRadius(15); }, 1.5, 1.5, 255, 255, 255},
        {"fieldStyle", [&] { field->setFieldStyle(1); }, 100, 20, 255, 255, 255},
    };
    for (auto& k : cases) {
        RGBA before = at(k.x, k.y);
        k.change();
        RGBA after = at(k.x, k.y);
        EXPECT_TRUE(after.near(k.r, k.g, k.b, 255, 12)) << k.name << ": " << before.str() << " -> " << after.str();
        // The probe must also differ from its earlier colour. Otherwise a point that had the
        // expected colour all along would pass without a redraw.
        EXPECT_FALSE(after.near(before.r, before.g, before.b, before.a, 12)) << k.name << " did not redraw";
    }

    // The inset moves the text on the next layout; the placeholder colour repaints the placeholder.
    field->setFieldStyle(0);
    // A white box without a stroke leaves the text as the only dark ink, so the leftmost dark
    // point is the start of the text.
    field->setFieldBackgroundColor(UIColor::whiteColor());
    field->setStrokeColor(nullptr);
    field->setText("Hello");
    double start = ink(dark).minX;
    field->setTextXInset(10);
    // Going from inset 5 to 10 moves the start from 10 to 20, a shift of 10.
    EXPECT_NEAR(ink(dark).minX - start, 10, 1) << "twice the new inset";
    field->setText("");
    field->setPlaceholder("Name");
    field->setPlaceholderTextColor(UIColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    EXPECT_TRUE(ink([](const RGBA& p) { return p.b > 200 && p.r < 80; }).any());
}

TEST_F(HXTextFieldTest, StyleOneDrawsNoBoxAndClipsARoundedLayer) {
    field->setFieldStyle(1);
    EXPECT_EQ(field->layer()->cornerRadius(), 4);
    EXPECT_TRUE(field->clipsToBounds());
    EXPECT_TRUE(at(100, 20).near(255, 255, 255)) << "no drawn box: " << at(100, 20).str();
    // In this style the view's own background fills the field, and the layer's radius of 4 has to
    // clip it.
    field->setBackgroundColor(UIColor::blackColor());
    EXPECT_TRUE(at(100, 20).near(0, 0, 0));
    EXPECT_TRUE(at(0.2, 0.2).near(255, 255, 255, 255, 40)) << "the layer's rounding cuts the corner: " << at(0.2, 0.2).str();
    field->setFieldStyle(0);
    // Going back to style 0 clears the layer's radius. It does not return to the 3 that a new
    // field starts with.
    EXPECT_EQ(field->layer()->cornerRadius(), 0);
}

TEST_F(HXTextFieldTest, SecureTextIsDrawnThePlatformsWay) {
    // The second field starts 50 lower and both are 40 high, so their rows do not overlap and each
    // can be scanned alone.
    auto plain = UITextField::create(CGRectMake(kX, kY + 50, kW, kH));
    window->addSubview(plain);
    // Both fields get the same font and text through the platform's own type, so the inset is the
    // one difference left.
    for (auto& f : {std::static_pointer_cast<UITextField>(field), plain}) {
        f->setSecureTextEntry(true);
        f->setFont(UIFont::systemFontOfSize(14));
        f->setText("abc");
    }
    // The same dots as the platform's field draws, moved by the inset only.
    auto* s = UIScreenHost::shared().renderFrame();
    // The scan goes column by column from the left, so the first hit is the leftmost dark point,
    // or -1 if there is none.
    auto firstDark = [&](double top) {
        for (double x = 0; x < kW; x += 0.5) {
            for (double y = 0; y < kH; y += 0.5) {
                if (dark(surfacePixel(s, kX + x, top + y))) return x;
            }
        }
        return -1.0;
    };
    double ours = firstDark(kY), theirs = firstDark(kY + 50);
    ASSERT_GE(theirs, 0);
    // The shift is twice the default inset of 5. If our field drew nothing, its -1 would make the
    // difference negative and fail here.
    EXPECT_NEAR(ours - theirs, 10, 0.6);
}
