// The count badge's size and drawing, the caption band's layout following its badge image, and
// the copy label.
#include "Classes/Views/HXMarqueeLabel.h"
#include "Classes/Views/HXUnreadLabel.h"

#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UITextInputTraits.h"

#include <gtest/gtest.h>

TEST(UnreadLabelTest, BadgeIsNeverNarrowerThanItsHeight) {
    auto badge = HXUnreadLabel::create();
    badge->minEdgeSize = 17;
    badge->setText("1");
    double one = NSStringDrawing::sizeWithFont("1", badge->font()).width;
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(17.0, one + 8), 17}));
    badge->setText("1234");
    double four = NSStringDrawing::sizeWithFont("1234", badge->font()).width;
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(17.0, four + 8), 17}));
    badge->minEdgeSize = 20;
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{std::max(20.0, four + 10), 20}));
    badge->setText("");
    EXPECT_EQ(badge->sizeThatFits({0, 0}), (CGSize{20, 20}));

}

TEST(UnreadLabelTest, CaptionBandFollowsItsBadgeImage) {
    auto band = HXTwoImageLabelView::create(CGRectMake(0, 0, 150, 24));
    band->layoutIfNeeded();
    EXPECT_EQ(band->label()->frame(), CGRectMake(8, 0, 134, 24));
    EXPECT_EQ(band->label()->textAlignment(), NSTextAlignmentCenter);
    UIGraphicsBeginImageContextWithOptions({12, 10}, false, 1);
    auto icon = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    band->badgeImageView()->setImage(icon);
    EXPECT_DOUBLE_EQ(band->label()->frame().origin.x, 33) << "laid out again at once";
    EXPECT_EQ(band->badgeImageView()->frame(), CGRectMake(8, 7, 12, 10));
    EXPECT_EQ(band->label()->textAlignment(), NSTextAlignmentLeft);
    band->badgeImageView()->setImage(nullptr);
    EXPECT_TRUE(band->badgeImageView()->isHidden());
    EXPECT_DOUBLE_EQ(band->label()->frame().origin.x, 8);
    band->setBadgeColor(UIColor::redColor());
    band->setBadgeColor(nullptr);
    EXPECT_DOUBLE_EQ(band->badgeColor()->CGColor().alpha(), 0.5);
}

TEST(UnreadLabelTest, CopyLabelCopiesOnlyTextThatWasSet) {
    auto& board = UIPasteboard::generalPasteboard();
    board.setString("before");
    auto label = HXCopyLabel::create();
    EXPECT_TRUE(label->canPerformActionWithSender("copy:", nullptr));
    EXPECT_FALSE(label->canPerformActionWithSender("paste:", nullptr));
    label->copy();
    EXPECT_EQ(board.string(), "before");
    label->setText("");
    label->copy();
    EXPECT_EQ(board.string(), "");
    label->setText("PIN 1234");
    label->copy();
    EXPECT_EQ(board.string(), "PIN 1234");
    EXPECT_TRUE(label->becomeFirstResponder());
    EXPECT_TRUE(label->isHighlighted());
    label->resignFirstResponder();
}

TEST(UnreadLabelTest, TheLabelsOwnSettersAreReachedThroughAPlainLabel) {
    auto& board = UIPasteboard::generalPasteboard();
    board.setString("before");
    auto copyLabel = HXCopyLabel::create();
    std::shared_ptr<UILabel> plain = copyLabel;
    plain->setText("");
    copyLabel->copy();
    EXPECT_EQ(board.string(), "") << "the empty text set through the plain label is copied";

    auto marquee = HXMarqueeLabel::create(CGRectMake(0, 0, 100, 30));
    std::shared_ptr<UILabel> asLabel = marquee;
    asLabel->setText("Ticker");
    EXPECT_EQ(marquee->firstTextView()->text(), "Ticker");
    EXPECT_EQ(marquee->secondTextView()->text(), "Ticker");
    asLabel->setTextColor(UIColor::redColor());
    EXPECT_DOUBLE_EQ(marquee->firstTextView()->textColor()->CGColor().red(), 1.0);
    EXPECT_DOUBLE_EQ(marquee->secondTextView()->textColor()->CGColor().green(), 0.0);
}

TEST(UnreadLabelTest, ABadgeKeptAfterItsBandIsGoneReachesNothing) {
    std::shared_ptr<UIImageView> badge;
    {
        auto band = HXTwoImageLabelView::create(CGRectMake(0, 0, 150, 24));
        badge = band->badgeImageView();
        UIGraphicsBeginImageContextWithOptions({10, 10}, false, 1);
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        badge->setImage(image);
        band->layoutIfNeeded();
        EXPECT_GT(band->label()->frame().origin.x, 8) << "the label moves aside for the badge";
    }
    EXPECT_FALSE(badge->superview());
    badge->setImage(nullptr);  // the band has gone: nothing is laid out, nothing is reached
}
