// The scrolling strip of items under an optional title, and the row of suggestion buttons on it.
#include "ViewsTestSupport.h"

#include "Classes/Views/HXButtonCarousel.h"
#include "Classes/Views/HXGenericCarousel.h"

#include "Platform/Foundation/NSLocalizedString.h"

namespace {

// A view whose fitting size is fixed.
class FixedView : public UIView {
public:
    explicit FixedView(CGSize size) : size_(size) {}
    // The size offered is ignored, so item positions can be worked out by hand without depending
    // on any text.
    CGSize sizeThatFits(CGSize) const override { return size_; }

private:
    CGSize size_;
};

std::shared_ptr<UIView> fixed(double w, double h) { return std::make_shared<FixedView>(CGSizeMake(w, h)); }

class CarouselTest : public ViewsTest {};

}  // namespace

TEST_F(CarouselTest, InitialLook) {
    auto carousel = HXGenericCarousel::initWithFrame(CGRectMake(0, 0, 320, 60));
    auto title = carousel->titleLabel();
    EXPECT_TRUE(title->font().isBold());
    EXPECT_EQ(title->font().pointSize(), 12);
    EXPECT_TRUE(title->textColor()->isEqual(*UIColor::colorWithRedGreenBlueAlpha(0.553, 0.553, 0.561, 1)));
    EXPECT_TRUE(title->backgroundColor()->isEqual(*UIColor::clearColor()));
    auto scroll = carousel->scrollView();
    EXPECT_FALSE(scroll->showsHorizontalScrollIndicator);
    EXPECT_FALSE(scroll->showsVerticalScrollIndicator);
    EXPECT_FALSE(scroll->scrollsToTop);
    EXPECT_TRUE(scroll->backgroundColor()->isEqual(*UIColor::clearColor()));
    EXPECT_TRUE(carousel->backgroundColor()->isEqual(*UIColor::clearColor()));
    ASSERT_EQ(carousel->subviews().size(), 2u);
    EXPECT_EQ(carousel->subviews()[0], scroll) << "the strip first, the title above it";
    EXPECT_EQ(carousel->subviews()[1], title);
    EXPECT_TRUE(carousel->items().empty());
    EXPECT_FALSE(carousel->resizeItemHeightToBounds());
    // The layout tests below rely on these two defaults: a 15-point title plus 5 of title padding
    // puts the strip 20 points down.
    EXPECT_EQ(carousel->itemPadding(), 10);
    EXPECT_EQ(carousel->titlePadding(), 5);
}

// Along the row, each item starts one padding after the end of the one before, and a last padding
// closes the content. With padding 10 the items start at 10 and 10 + 50 + 10 = 70, and the content
// ends at 70 + 70 + 10 = 150. With padding 4 this becomes 4, 58 and 132.
TEST_F(CarouselTest, LayoutByTitlePaddingAndHeightRule) {
    struct Case {
        const char* name;
        std::string title;
        bool resize;
        double padding;
        // Without resizing, an item keeps its own height and is centred on 60: (60 - 20) / 2 = 20
        // and (60 - 30) / 2 = 15. With resizing it starts at 0 and takes the strip's height, 40
        // under a title and 60 without one.
        CGRect titleFrame, scrollFrame, first, second;
        double contentWidth;
    } cases[] = {
        // Own heights, centred on the whole 60 points (title included), in the strip's space.
        {"title", "Hi", false, 10, {{10, 0}, {300, 15}}, {{0, 20}, {320, 40}}, {{10, 20}, {50, 20}}, {{70, 15}, {70, 30}}, 150},
        {"no title", "", false, 10, CGRectZero, {{0, 0}, {320, 60}}, {{10, 20}, {50, 20}}, {{70, 15}, {70, 30}}, 150},
        {"resized with title", "Hi", true, 10, {{10, 0}, {300, 15}}, {{0, 20}, {320, 40}}, {{10, 0}, {50, 40}}, {{70, 0}, {70, 40}}, 150},
        {"resized without title", "", true, 10, CGRectZero, {{0, 0}, {320, 60}}, {{10, 0}, {50, 60}}, {{70, 0}, {70, 60}}, 150},
        {"padding 4", "Hi", false, 4, {{4, 0}, {312, 15}}, {{0, 20}, {320, 40}}, {{4, 20}, {50, 20}}, {{58, 15}, {70, 30}}, 132},
    };
    for (auto& k : cases) {
        // The carousel itself sits at y = 100, which must not show up in any of the expected
        // frames, since they are in the space of the view that holds them.
        auto carousel = HXGenericCarousel::initWithFrame(CGRectMake(0, 100, 320, 60));
        carousel->titleLabel()->setText(k.title);
        carousel->setResizeItemHeightToBounds(k.resize);
        carousel->setItemPadding(k.padding);
        auto a = fixed(50, 20), b = fixed(70, 30);
        carousel->addItem(a);
        carousel->addItem(b);
        // Text, height rule and padding are all set before this, so a single layout pass has to
        // take them all into account.
        carousel->layoutIfNeeded();
        EXPECT_EQ(carousel->titleLabel()->frame(), k.titleFrame) << k.name;
        EXPECT_EQ(carousel->scrollView()->frame(), k.scrollFrame) << k.name;
        EXPECT_EQ(a->frame(), k.first) << k.name;
        EXPECT_EQ(b->frame(), k.second) << k.name;
        EXPECT_EQ(a->superview(), carousel->scrollView()) << k.name;
        // The content is exactly as high as the strip, so there is nothing to scroll vertically.
        EXPECT_EQ(carousel->scrollView()->contentSize(), CGSizeMake(k.contentWidth, k.scrollFrame.size.height)) << k.name;
        EXPECT_EQ(carousel->items(), (std::vector<std::shared_ptr<UIView>>{a, b})) << k.name;
    }
}

TEST_F(CarouselTest, ClearingAndFindingItems) {
    auto carousel = HXGenericCarousel::initWithFrame(CGRectMake(0, 0, 320, 60));
    auto a = fixed(50, 20), stranger = fixed(10, 10);
    carousel->addItem(a);
    carousel->layoutIfNeeded();
    EXPECT_TRUE(carousel->hasItem(a));
    EXPECT_FALSE(carousel->hasItem(stranger));
    // Clearing has to take the views out of the strip as well as empty the list, or they would
    // stay on screen.
    carousel->clearItems();
    EXPECT_TRUE(carousel->items().empty());
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_FALSE(carousel->hasItem(a));
    // The content size is read after a fresh layout, which brings it into line with the empty
    // list.
    carousel->layoutIfNeeded();
    EXPECT_EQ(carousel->scrollView()->contentSize().width, 10) << "only the leading padding";
}

TEST_F(CarouselTest, ScrollsJustEnoughToShowAnItem) {
    auto carousel = HXGenericCarousel::initWithFrame(CGRectMake(0, 0, 320, 60));
    for (int i = 0; i < 8; ++i) carousel->addItem(fixed(100, 40));
    carousel->layoutIfNeeded();
    // Each item takes 100 points plus 10 of padding, so item i starts at 10 + i * 110, and eight
    // of them need 890 points.
    ASSERT_EQ(carousel->scrollView()->contentSize().width, 10 + 8 * 110);
    auto offset = [&] { return carousel->scrollView()->contentOffset().x; };
    // Valid indexes run from 0 to 7, so 8 is the first one past the end. Such an index leaves the
    // offset alone.
    for (int ignored : {-1, 8, 100}) {
        carousel->scrollToItemAtIndexAnimated(ignored, false);
        EXPECT_EQ(offset(), 0) << ignored;
    }
    // Item 1 covers 120 to 220, inside the visible 0 to 320. Scrolling is not animated here, so
    // the offset can be read straight after the call.
    carousel->scrollToItemAtIndexAnimated(1, false);
    EXPECT_EQ(offset(), 0) << "already in view";
    // Item 5 ends at 660, so the strip moves to 660 - 320 = 340 and no further.
    carousel->scrollToItemAtIndexAnimated(5, false);
    EXPECT_EQ(offset(), 10 + 5 * 110 + 100 - 320) << "its right edge at the strip's right edge";
    // This depends on the scroll before it: from 340, item 2 at 230 lies off to the left and its
    // left edge decides. From 0 it would have been the right edge, at 330.
    carousel->scrollToItemAtIndexAnimated(2, false);
    EXPECT_EQ(offset(), 10 + 2 * 110) << "its left edge at the strip's left edge";
}

TEST_F(CarouselTest, ButtonCarouselTitleAndButtons) {
    auto window = makeWindow();
    auto carousel = HXButtonCarousel::initWithFrame(CGRectMake(0, 100, 320, 60));
    window->addSubview(carousel);
    EXPECT_TRUE(carousel->resizeItemHeightToBounds());
    EXPECT_EQ(carousel->titleLabel()->text(), NSLocalizedString("group-suggestion-title"));
    // A missing entry would give the key itself back, and the comparison above would pass without
    // any translation.
    EXPECT_NE(carousel->titleLabel()->text(), "group-suggestion-title") << "the table has the text";

    // No suggestions: only the title.
    carousel->layoutIfNeeded();
    EXPECT_TRUE(carousel->items().empty());
    EXPECT_EQ(carousel->titleLabel()->frame(), CGRectMake(10, 0, 300, 15));
    EXPECT_EQ(carousel->scrollView()->contentSize(), CGSizeMake(10, 40)) << "an empty strip";

    std::vector<std::string> tapped;
    // Only the address of this variable is used, as the target the action belongs to.
    int owner = 0;
    for (const char* name : {"Climbing", "Book club", "Friday lunch"}) {
        // The name is captured by value because the loop variable is gone by the time of the tap;
        // the list is captured by reference so that the taps can be seen outside.
        carousel->addButtonWithTitleTargetSelector(name, &owner, [&tapped, name](UIControl&, UIEvent*) { tapped.push_back(name); });
    }
    ASSERT_EQ(carousel->items().size(), 3u);
    // This walks along the row as the layout does: one padding, then each button's width and
    // another padding. After the last button it must equal the content width.
    double x = 10;
    for (auto& item : carousel->items()) {
        auto button = std::dynamic_pointer_cast<HXButton>(item);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->xPadding(), 10);
        EXPECT_EQ(button->cornerRadiuses(), (HXCornerRadiuses{6, 6, 6, 6}));
        EXPECT_TRUE(button->strokeColor()->isEqual(*UIColor::colorWithWhiteAlpha(0.6, 1)));
        EXPECT_TRUE(button->textAndImageColor()->isEqual(*UIColor::colorWithWhiteAlpha(0.6, 1)));
        CGSize fit = button->sizeThatFits(CGSizeZero);
        EXPECT_EQ(button->frame(), CGRectMake(x, 0, fit.width, 40)) << *button->title() << ": as wide as its title, as high as the row";
        x += fit.width + 10;
    }
    EXPECT_EQ(carousel->scrollView()->contentSize().width, x);

    // A tap on the second button sends its action only.
    CGRect second = carousel->items()[1]->frame();
    // The button's frame is in the strip's space. The carousel's 100 and the strip's 20 below the
    // title turn it into window points; across, nothing is added, as the strip starts at 0 and has
    // not been scrolled.
    window->tapAt({CGRectGetMidX(second), 100 + 20 + CGRectGetMidY(second)});
    EXPECT_EQ(tapped, (std::vector<std::string>{"Book club"}));
}
