// The block-reporting action sheet, the touch-up convenience and the conversation header panel.
#include "Classes/Views/HXUserChatHeader.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIControl+HXAdditions.h"

#include "Platform/UIKit/UIWindow.h"

#include <gtest/gtest.h>

// Checks small controls without real touches: control events are sent straight to buttons and
// controls, and the callbacks' effects are read back from captured locals. The header test instead
// sets a frame and texts, runs layout and compares the resulting frames. Each test builds its own
// objects.
TEST(SmallControlsTest, ActionSheetReportsThePickedIndexIncludingCancel) {
    auto window = UIWindow::create();
    window->makeKeyAndVisible();
    auto sheet = SA_ActionSheet::create("Link", "Cancel", "", {"Open", "Copy"});
    std::vector<NSInteger> picked;
    sheet->showInViewButtonBlock(window, [&](NSInteger i) { picked.push_back(i); });
    EXPECT_TRUE(sheet->isVisible());
    // Fatal on mismatch, because the lines below index into the buttons.
    ASSERT_EQ(sheet->buttons().size(), 3u);
    sheet->buttons()[1]->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], 1);
    // Both blocks append to the same vector, so a count of 2 after this pick also shows that the
    // first block did not fire again.
    sheet->showInViewButtonBlock(window, [&](NSInteger i) { picked.push_back(i); });
    sheet->buttons()[size_t(sheet->cancelButtonIndex())]->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1], sheet->cancelButtonIndex());

    auto silent = SA_ActionSheet::create("Link", "Cancel", "", {"Open"});
    silent->showInViewButtonBlock(window, nullptr);
    silent->buttons()[0]->sendActionsForControlEvents(UIControlEventTouchUpInside);   // nothing to call, nothing breaks
    EXPECT_EQ(picked.size(), 2u);
    window->setHidden(true);
}

TEST(SmallControlsTest, TouchUpConvenienceRegistersForTouchUpInside) {
    auto control = UIControl::create(CGRectMake(0, 0, 10, 10));
    int hits = 0;
    UIControlHXAdditions::addTargetAction(*control, nullptr, [&](UIControl&, UIEvent*) { ++hits; });
    control->sendActionsForControlEvents(UIControlEventTouchDown);
    EXPECT_EQ(hits, 0);
    control->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(hits, 1);
}

TEST(SmallControlsTest, ChatHeaderStacksTheTextAndTheButton) {
    auto header = HXUserChatHeader::create();
    header->setFrame(CGRectMake(0, 0, 320, 150));
    header->setDescriptionText("Gets your messages by SMS");
    header->actionButton()->setTitle("Invite");
    // Frames are read only after this pass, once the text and title are set.
    header->layoutIfNeeded();
    CGRect label = header->descriptionLabel()->frame();
    EXPECT_DOUBLE_EQ(label.origin.x, 20);
    EXPECT_DOUBLE_EQ(label.origin.y, 10);
    // 320 wide less a margin of 20 on both sides.
    EXPECT_DOUBLE_EQ(label.size.width, 280);
    // The height depends on font metrics, so it is bounded rather than exact.
    EXPECT_GT(label.size.height, 10);
    EXPECT_LT(label.size.height, 20);
    CGRect button = header->actionButton()->frame();
    EXPECT_DOUBLE_EQ(button.origin.y, 10 + label.size.height + 10);
    // Centred and rounded down: a width of 101 gives floor(109.5) = 109.
    EXPECT_DOUBLE_EQ(button.origin.x, std::floor((320 - button.size.width) * 0.5));
    EXPECT_GT(button.size.width, 0);
}
