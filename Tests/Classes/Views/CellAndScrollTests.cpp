/*
 * Checks the geometry and colours of the base table row, and the scroll view helpers that tell how
 * near the end is and move to either end. The row tests set indents and then read the indentation
 * or the laid-out frames, with a plain layout as the baseline for the indented one. The scroll
 * tests use bare scroll views with chosen content sizes, insets and offsets, so each expected
 * answer can be worked out by hand.
 */
#include "ViewsTestSupport.h"

#include "Classes/Views/HXBaseCell.h"
#include "Classes/Views/UIScrollView+HXAdditions.h"

#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScrollView.h"

namespace {

class CellTest : public ViewsTest {};

TEST_F(CellTest, LeftIndentCountsTheLeadingIcon) {
    auto cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "row");
    cell->setFrame(CGRectMake(0, 0, 320, 44));
    auto icon = UIView::create(CGRectMake(10, 7, 30, 30));
    // The row finds its leading icon by this tag, so an icon without it would not count towards
    // the indent.
    icon->setTag(HXBaseCell::kLeadingIconTag);
    cell->contentView()->addSubview(icon);
    // The icon ends at 10 + 30 = 40, and the indent asked for is added to that: 0 gives 40 and 5
    // gives 45. The level stays at 1 and the width carries the whole distance.
    cell->setLeftIndent(0);
    EXPECT_EQ(cell->indentationLevel, 1);
    EXPECT_EQ(cell->indentationWidth, 40);
    cell->setLeftIndent(5);
    EXPECT_EQ(cell->indentationWidth, 45);
    icon->removeFromSuperview();
    // With the icon gone, an indent of 0 leaves nothing to indent, so the level drops to 0.
    cell->setLeftIndent(0);
    EXPECT_EQ(cell->indentationLevel, 0);
    cell->setLeftIndent(12);
    EXPECT_EQ(cell->indentationLevel, 1);
    EXPECT_EQ(cell->indentationWidth, 12);
}

TEST_F(CellTest, LabelsStopShortOfTheAccessory) {
    auto cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "row");
    cell->setFrame(CGRectMake(0, 0, 320, 44));
    // The title has to be long enough to fill its space, or moving the accessory would not reach
    // it.
    cell->textLabel()->setText("A very long title that runs all the way across the row and beyond");
    cell->detailTextLabel()->setText("Short");
    cell->setAccessoryView(UIView::create(CGRectMake(0, 0, 30, 30)));
    cell->layoutSubviews();
    CGRect plainTitle = cell->textLabel()->frame();
    CGRect plainAccessory = cell->accessoryView()->frame();
    ASSERT_LE(CGRectGetMaxX(plainTitle), plainAccessory.origin.x) << "the platform keeps it clear";
    // Moved left by the right indent, the accessory now starts before the title's end.
    double indent = plainAccessory.origin.x - CGRectGetMaxX(plainTitle) + 5;
    cell->setRightIndent(indent);
    cell->layoutSubviews();
    CGRect accessory = cell->accessoryView()->frame();
    EXPECT_DOUBLE_EQ(accessory.origin.x, plainAccessory.origin.x - indent);
    EXPECT_DOUBLE_EQ(CGRectGetMaxX(cell->textLabel()->frame()), accessory.origin.x - 10);
}

TEST_F(CellTest, LooksOfTheRow) {
    auto cell = HXBaseCell::initWithStyleReuseIdentifier(UITableViewCellStyleSubtitle, "row");
    EXPECT_TRUE(cell->layer()->shouldRasterize());
    auto selected = cell->selectedBackgroundView();
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->backgroundColor()->isEqual(*UIColor::colorWithRedGreenBlueAlpha(0.114, 0.69, 0.929, 1.0)));
    cell->setupDarkBackground();
    ASSERT_TRUE(cell->backgroundView());
    EXPECT_TRUE(cell->backgroundView()->backgroundColor()->isEqual(
        *UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0)));
    double white = 0, alpha = 0;
    // The text colour must have a grey form for its brightness to be read, so a failure here stops
    // the test before the value is used.
    ASSERT_TRUE(cell->textLabel()->textColor()->getWhiteAlpha(&white, &alpha));
    EXPECT_DOUBLE_EQ(white, 0.95);
}

class ScrollTest : public ViewsTest {};

// With 1000 points of content in a 400-point frame, the end is at offset 600. An offset of 450
// leaves 150, which is near but not really near; 550 leaves 50, which is both; 100 leaves 500,
// which is neither.
TEST_F(ScrollTest, BottomTestsTable) {
    struct Case {
        double content, frame, offset, top, bottom;
        bool near, reallyNear;
    } cases[] = {
        {300, 400, 0, 0, 0, true, true},       // shorter than the frame
        {1000, 400, 450, 0, 0, true, false},
        {1000, 400, 550, 0, 0, true, true},
        {1000, 400, 100, 0, 0, false, false},
        {400, 400, 0, 10, 10, true, true},     // fits exactly: the offset decides
        {350, 400, 0, 30, 30, true, true},     // shorter than the frame comes first
    };
    for (auto& k : cases) {
        auto s = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, k.frame));
        s->setContentSize({320, k.content});
        s->setContentInset({k.top, 0, k.bottom, 0});
        s->setContentOffset({0, k.offset});
        EXPECT_EQ(UIScrollViewHXAdditions::isNearBottom(*s), k.near) << k.content << " " << k.offset;
        EXPECT_EQ(UIScrollViewHXAdditions::isReallyNearBottom(*s), k.reallyNear) << k.content << " " << k.offset;
    }
}

TEST_F(ScrollTest, ScrollingToTheEnds) {
    auto s = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 400));
    s->setContentSize({320, 1000});
    s->setContentInset({20, 0, 10, 0});
    EXPECT_TRUE(UIScrollViewHXAdditions::scrollToBottomAnimated(*s, false));
    // The bottom inset is scrolled into view too: 1000 - 400 + 10 = 610.
    EXPECT_EQ(s->contentOffset().y, 1000 - 400 + 10);
    UIScrollViewHXAdditions::scrollToTopAnimated(*s, false);
    // The top is at minus the top inset, not at 0, so that the inset shows above the content.
    EXPECT_EQ(s->contentOffset().y, -20);
    auto shortOne = std::make_shared<UIScrollView>(CGRectMake(0, 0, 320, 400));
    shortOne->setContentSize({320, 100});
    // Content shorter than the frame has no bottom to go to: the call returns false and leaves the
    // offset as it was.
    EXPECT_FALSE(UIScrollViewHXAdditions::scrollToBottomAnimated(*shortOne, false));
    EXPECT_EQ(shortOne->contentOffset().y, 0);
}

}  // namespace
