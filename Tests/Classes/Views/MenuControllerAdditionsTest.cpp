// The copy menu over message rows: moved down past the timestamp or the top margin and shortened;
// other views' rectangles pass unchanged.
#include "ViewsTestSupport.h"

#include "Classes/Views/HXMessageCellMenuTarget.h"
#include "Classes/Views/UIMenuController+HXAdditions.h"

#include "Platform/UIKit/UIMenuController.h"

namespace {

// A view that also answers the menu's question about a timestamp, with a reply fixed at
// construction, so each case can choose it freely.
class MessageRow : public UIView, public HXMessageCellMenuTarget {
public:
    MessageRow(CGRect frame, bool timestamp) : UIView(frame), timestamp_(timestamp) {}
    bool showTimestamp() const override { return timestamp_; }

private:
    bool timestamp_;
};

class MenuControllerAdditionsTest : public ViewsTest {
protected:
    // The menu is shared by the whole process, so it is reset before the base fixture is taken
    // down and no rectangle or view carries over to the next test.
    void TearDown() override {
        UIMenuController::sharedMenuController().reset();
        ViewsTest::TearDown();
    }
};

}  // namespace

TEST_F(MenuControllerAdditionsTest, MessageRowsMoveTheMenuOntoTheMessage) {
    auto window = makeWindow();
    auto stamped = std::make_shared<MessageRow>(CGRectMake(0, 100, 320, 120), true);
    auto plainRow = std::make_shared<MessageRow>(CGRectMake(0, 300, 320, 80), false);
    auto other = UIView::create(CGRectMake(0, 400, 320, 80));
    for (auto& v : std::vector<std::shared_ptr<UIView>>{stamped, plainRow, other}) window->addSubview(v);

    // Targets are in the view's own space, results in the window's. The stamped row at y 100 gives
    // 100 + 34 = 134 and height 120 - 44 = 76; the plain row gives 300 + 10 = 310 and 80 - 20 =
    // 60. Both end 10 points above the target's bottom. Without a view the rectangle is used as it
    // is.
    struct Case {
        const char* name;
        std::shared_ptr<UIView> view;
        CGRect target, menu;   // menu in the window's space
    } cases[] = {
        {"timestamp shown", stamped, {{20, 0}, {200, 120}}, {{20, 134}, {200, 76}}},
        {"no timestamp", plainRow, {{20, 0}, {200, 80}}, {{20, 310}, {200, 60}}},
        {"another view", other, {{20, 0}, {200, 80}}, {{20, 400}, {200, 80}}},
        {"no view", nullptr, {{20, 30}, {200, 80}}, {{20, 30}, {200, 80}}},
    };
    auto& menu = UIMenuController::sharedMenuController();
    for (auto& k : cases) {
        menu.setTargetRectInView(k.target, k.view);
        EXPECT_EQ(menu.menuFrame(), k.menu) << k.name;
    }
}

TEST_F(MenuControllerAdditionsTest, TheCorrectionAlone) {
    // The frames are zero because the correction works on the rectangle alone; where the view
    // stands plays no part.
    MessageRow stamped(CGRectZero, true), plain(CGRectZero, false);
    UIView other;
    using UIMenuControllerHXAdditions::xxx_setTargetRectInView;
    // The top moves down by 34 and the bottom up by 10, which leaves 50 - 44 = 6.
    EXPECT_EQ(xxx_setTargetRectInView(CGRectMake(0, 0, 50, 50), &stamped), CGRectMake(0, 34, 50, 6));
    EXPECT_EQ(xxx_setTargetRectInView(CGRectMake(0, 0, 50, 50), &plain), CGRectMake(0, 10, 50, 30));
    EXPECT_EQ(xxx_setTargetRectInView(CGRectMake(1, 2, 3, 4), &other), CGRectMake(1, 2, 3, 4));
    EXPECT_EQ(xxx_setTargetRectInView(CGRectMake(1, 2, 3, 4), nullptr), CGRectMake(1, 2, 3, 4));
    // Loading again changes nothing.
    UIMenuControllerHXAdditions::load();
    // A correction applied twice would give y 20 and height 10 here instead of 10 and 30.
    UIMenuController::sharedMenuController().setTargetRectInView(CGRectMake(0, 0, 50, 50),
                                                                 std::make_shared<MessageRow>(CGRectZero, false));
    EXPECT_EQ(UIMenuController::sharedMenuController().menuFrame(), CGRectMake(0, 10, 50, 30));
}
