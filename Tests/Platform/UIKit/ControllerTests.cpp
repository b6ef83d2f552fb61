/*
 * Drives view controllers through windows, navigation stacks, modal presentations and rotation,
 * and checks the callbacks they get, the frames they are given and the view tree left behind.
 * Recorder controllers append a line per callback to one log owned by the fixture, so calls to
 * several controllers appear in the order they were made. Tests clear that log between steps,
 * which makes an expected list cover a single step. With animation off the whole sequence is
 * expected as soon as the call returns; with it on, the closing callbacks are expected after
 * advance() has moved time past the transition.
 */
#include "UIKitTestSupport.h"

#include <algorithm>

#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UIToolbar.h"
#include "Platform/UIKit/UIViewController.h"

namespace {

using Log = std::vector<std::string>;

// A controller that logs its callbacks under a short name. The appearance, parent and memory
// overrides log and stop there, while loadView and the two rotation overrides go on to the base
// class.
class Recorder : public UIViewController {
public:
    // The log is borrowed, not owned, so it has to outlive any recorder that can still get a
    // callback.
    Recorder(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
    void loadView() override {
        // Logged before the base runs, so anything the base sets off is written after this line.
        // The base call has to stay, because this override makes no view itself.
        log_->push_back(name_ + " loadView");
        UIViewController::loadView();
    }
    void viewDidLoad() override { log_->push_back(name_ + " viewDidLoad"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + " willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + " didDisappear"); }
    void willMoveToParentViewController(UIViewController* p) override {
        // The parent is reduced to in or out: null means the controller is leaving. The log
        // therefore cannot tell which parent was involved.
        log_->push_back(name_ + " willMove " + (p ? "in" : "out"));
    }
    void didMoveToParentViewController(UIViewController* p) override {
        log_->push_back(name_ + " didMove " + (p ? "in" : "out"));
    }
    void didReceiveMemoryWarning() override { log_->push_back(name_ + " memoryWarning"); }
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double d) override {
        // The orientation is written as its enum number, so the rotation test's expected strings
        // hold 4 for landscape left and 1 for portrait.
        log_->push_back(name_ + " willRotate " + std::to_string(int(o)));
        UIViewController::willRotateToInterfaceOrientationDuration(o, d);
    }
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation o) override {
        log_->push_back(name_ + " didRotate " + std::to_string(int(o)));
        UIViewController::didRotateFromInterfaceOrientation(o);
    }

private:
    std::string name_;
    Log* log_;
};

// GoogleTest builds a new fixture for each test, so a test starts with an empty log. make() gives
// its recorders the address of that one log, which is what puts a parent's and a child's calls
// into a single sequence.
class ControllerTest : public UIKitTest {
protected:
    Log log;
    std::shared_ptr<Recorder> make(const std::string& name) { return std::make_shared<Recorder>(name, &log); }
};

// Creating a controller loads nothing; the first view() runs loadView and then viewDidLoad. The
// log is compared after two calls of view(), so a second load would show up as extra lines.
TEST_F(ControllerTest, TheViewLoadsOnceOnFirstUse) {
    auto vc = make("a");
    EXPECT_FALSE(vc->isViewLoaded());
    auto v = vc->view();
    EXPECT_EQ(vc->view(), v);
    EXPECT_EQ(log, (Log{"a loadView", "a viewDidLoad"}));
    EXPECT_EQ(v->nextResponder(), vc) << "a controller's view answers to it";
    // No window is involved here: the default view takes the bounds of the screen.
    EXPECT_EQ(v->frame(), UIScreen::mainScreen()->bounds());
}

// Loading and appearing are separate steps. Setting the root loads its view at once, but the
// appearance callbacks wait until the window is shown.
TEST_F(ControllerTest, RootControllerAppearsWithTheWindow) {
    // Created directly rather than with makeWindow(), because the window must still be hidden when
    // the root is set.
    auto w = UIWindow::create();
    auto root = make("root");
    w->setRootViewController(root);
    EXPECT_EQ(log, (Log{"root loadView", "root viewDidLoad"})) << "a hidden window shows nothing yet";
    w->makeKeyAndVisible();
    EXPECT_EQ(log, (Log{"root loadView", "root viewDidLoad", "root willAppear", "root didAppear"}));
    EXPECT_TRUE(w->isKeyWindow());
    EXPECT_EQ(root->view()->superview(), w);
    log.clear();
    auto other = make("other");
    w->setRootViewController(other);
    // The old root disappears completely before the new one even loads its view, unlike a
    // navigation push, where the two are interleaved.
    EXPECT_EQ(log, (Log{"root willDisappear", "root didDisappear", "other loadView", "other viewDidLoad",
                        "other willAppear", "other didAppear"}));
    EXPECT_EQ(root->view()->superview(), nullptr);
}

// On a 568-point screen the 20-point status bar leaves 568 - 20 = 548 points, starting at y = 20.
// A controller that wants full-screen layout gets all 568 from y = 0.
TEST_F(ControllerTest, BeforeSevenTheRootStartsBelowTheStatusBar) {
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    auto w = makeWindow();
    auto root = make("root");
    w->setRootViewController(root);
    EXPECT_EQ(root->view()->frame(), CGRectMake(0, 20, 320, 548));
    auto full = make("full");
    // Set before the controller becomes root, since the frame is checked right after that with no
    // further layout pass.
    full->wantsFullScreenLayout = true;
    w->setRootViewController(full);
    EXPECT_EQ(full->view()->frame(), CGRectMake(0, 0, 320, 568));
}

// Follows the containment protocol, in which the container and the library share the
// notifications. Adding a child sends willMove and the caller sends didMove; on removal the caller
// sends willMove with null and removeFromParentViewController sends didMove.
TEST_F(ControllerTest, ChildControllersMoveInAndOutAndFollowTheirParent) {
    auto w = makeWindow();
    auto parent = make("parent");
    w->setRootViewController(parent);
    log.clear();
    auto child = make("child");
    parent->addChildViewController(child);
    // Evaluating child->view() loads the view, so the load lines come first. The parent is already
    // on screen, so adding the subview makes the child appear straight away.
    parent->view()->addSubview(child->view());
    // Sent by hand once the view is in place. Without this call the log would lack its last line,
    // "child didMove in".
    child->didMoveToParentViewController(parent.get());
    EXPECT_EQ(log, (Log{"child willMove in", "child loadView", "child viewDidLoad", "child willAppear",
                        "child didAppear", "child didMove in"}));
    EXPECT_EQ(child->parentViewController(), parent);
    log.clear();
    UIApplication::sharedApplication()->simulateMemoryWarning();
    EXPECT_EQ(log, (Log{"parent memoryWarning", "child memoryWarning"}));
    log.clear();
    w->setHidden(true);
    // Both controllers get the "will" call before either gets the "did" call, parent first in both
    // rounds.
    EXPECT_EQ(log, (Log{"parent willDisappear", "child willDisappear", "parent didDisappear", "child didDisappear"}));
    log.clear();
    child->willMoveToParentViewController(nullptr);
    // The window is already hidden and the child has had its disappearance calls, so taking the
    // view out adds none. The log holds just the two parent changes.
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(log, (Log{"child willMove out", "child didMove out"}));
    EXPECT_TRUE(parent->childViewControllers().empty());
}

// Walks one stack through a plain push, an animated push, a pop and a pop to the root. In the
// logged order the move-in or move-out notice opens the change and its "did" counterpart closes
// it, with the appearance calls in between.
TEST_F(ControllerTest, NavigationPushAndPopInOrder) {
    auto w = makeWindow();
    auto a = make("a");
    auto nav = UINavigationController::create(a);
    w->setRootViewController(nav);
    // The root is adopted by the navigation controller at creation, before its view exists.
    // Loading and appearing follow when the navigation controller is put into a visible window.
    EXPECT_EQ(log, (Log{"a willMove in", "a didMove in", "a loadView", "a viewDidLoad", "a willAppear", "a didAppear"}));
    log.clear();
    auto b = make("b");
    b->setTitle("Second");
    nav->pushViewControllerAnimated(b, false);
    // The new view loads before the old controller hears anything, and both "will" calls come
    // before both "did" calls.
    EXPECT_EQ(log, (Log{"b willMove in", "b loadView", "b viewDidLoad", "a willDisappear", "b willAppear",
                        "a didDisappear", "b didAppear", "b didMove in"}));
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(b->navigationController(), nav);
    EXPECT_EQ(a->view()->superview(), nullptr) << "only the top view is on screen";
    EXPECT_EQ(b->view()->superview(), nav->view());
    EXPECT_EQ(nav->navigationBar()->topItem()->title(), "Second");
    ASSERT_TRUE(nav->navigationBar()->backButton());
    log.clear();

    // Animated: the appearance ends when the slide does.
    auto c = make("c");
    nav->pushViewControllerAnimated(c, true);
    EXPECT_EQ(log, (Log{"c willMove in", "c loadView", "c viewDidLoad", "b willDisappear", "c willAppear"}));
    // Moves time by exactly the length of the slide. Until then "b didDisappear", "c didAppear"
    // and "c didMove in" are held back; the last of them is checked next.
    advance(UINavigationController::kTransitionDuration);
    EXPECT_EQ(log.back(), "c didMove in");
    EXPECT_EQ(c->view()->frame().origin.x, 0);
    log.clear();

    auto popped = nav->popViewControllerAnimated(false);
    EXPECT_EQ(popped, c);
    EXPECT_EQ(log, (Log{"c willMove out", "c willDisappear", "b willAppear", "c didDisappear", "b didAppear",
                        "c didMove out"}));
    EXPECT_EQ(c->parentViewController(), nullptr);
    log.clear();

    // The popped controller is still held by the local c, so it can be pushed again. This rebuilds
    // the stack a, b, c for the pop to the root.
    nav->pushViewControllerAnimated(c, false);
    log.clear();
    auto removed = nav->popToRootViewControllerAnimated(false);
    // The removed controllers are returned from the bottom of the stack up, without the root.
    EXPECT_EQ(removed, (std::vector<std::shared_ptr<UIViewController>>{b, c}));
    EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<UIViewController>>{a}));
    // b was covered by c, so it gets its two move notices but no appearance calls. Those go to c,
    // which leaves the screen, and to a, which returns to it.
    EXPECT_EQ(log, (Log{"b willMove out", "c willMove out", "c willDisappear", "a willAppear", "c didDisappear",
                        "a didAppear", "b didMove out", "c didMove out"}));
    EXPECT_FALSE(nav->navigationBar()->backButton()) << "no back button on the root";
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
}

TEST_F(ControllerTest, TheBackButtonPopsAndTitlesComeFromTheItemBelow) {
    auto w = makeWindow();
    auto a = make("a");
    a->setTitle("Chats");
    auto nav = UINavigationController::create(a);
    w->setRootViewController(nav);
    auto b = make("b");
    nav->pushViewControllerAnimated(b, false);
    auto back = nav->navigationBar()->backButton();
    ASSERT_TRUE(back);
    // The text is an angle mark and a space followed by the title of the controller below, here
    // "Chats", not of the one on top.
    EXPECT_EQ(back->currentTitle(), "\u2039 Chats");
    // The custom back item is set on a, the controller below, because it describes the way back to
    // a.
    a->navigationItem()->setBackBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction("Back", UIBarButtonItemStylePlain, nullptr));
    // Hands the bar its own items again so that it takes up the changed back item before the title
    // is read.
    nav->navigationBar()->setItemsAnimated(nav->navigationBar()->items(), false);
    EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "\u2039 Back");
    // A left item replaces the back button.
    int taps = 0;
    b->navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithTitleStyleAction(
        "Close", UIBarButtonItemStyleDone, [&](UIBarButtonItem&) { ++taps; }));
    EXPECT_FALSE(nav->navigationBar()->backButton());
    ASSERT_EQ(nav->navigationBar()->leftViews().size(), 1u);
    b->navigationItem()->setLeftBarButtonItem(nullptr);
    // Fetched again instead of using the earlier pointer, since the bar had no back button while
    // the left item was set.
    back = nav->navigationBar()->backButton();
    ASSERT_TRUE(back);
    // The button's frame has to be settled before its centre is worked out, or the tap could land
    // beside it.
    nav->view()->layoutIfNeeded();
    // A null target view stands for window coordinates, which is what tapAt needs.
    CGRect f = back->convertRectToView(back->bounds(), nullptr);
    w->tapAt({CGRectGetMidX(f), CGRectGetMidY(f)});
    // Leaves time for a transition to finish before the stack is read.
    advance(1);
    EXPECT_EQ(nav->topViewController(), a);
}

// Checks bar and content frames on a 320 by 568 screen, first under the newer layout rules and
// then under those of 6.1.
TEST_F(ControllerTest, BarsAndContentFramesFollowTheSystemVersion) {
    auto w = makeWindow();
    auto a = make("a");
    auto nav = UINavigationController::create(a);
    w->setRootViewController(nav);
    nav->view()->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->frame(), CGRectMake(0, 20, 320, 44));
    EXPECT_EQ(a->view()->frame(), CGRectMake(0, 0, 320, 568)) << "content runs under the translucent bar";
    a->edgesForExtendedLayout = UIRectEdgeNone;
    // With no extended edges the content starts under both bars: 20 + 44 = 64, leaving 568 - 64 =
    // 504 points.
    EXPECT_EQ(nav->contentFrameFor(*a), CGRectMake(0, 64, 320, 504));
    nav->setToolbarHidden(false);
    // The toolbar takes another 44 points from the bottom: 504 - 44 = 460. Its own top edge is at
    // 568 - 44 = 524.
    EXPECT_EQ(nav->contentFrameFor(*a), CGRectMake(0, 64, 320, 460));
    EXPECT_EQ(nav->toolbar()->frame(), CGRectMake(0, 524, 320, 44));
    UIDevice::currentDevice()->setSimulatedSystemVersion("6.1");
    nav->setToolbarHidden(true);
    // Layout is requested explicitly so that the bar's frame is worked out afresh under the
    // version just set.
    nav->view()->setNeedsLayout();
    nav->view()->layoutIfNeeded();
    EXPECT_EQ(nav->navigationBar()->frame(), CGRectMake(0, 0, 320, 44));
    a->edgesForExtendedLayout = UIRectEdgeAll;
    // Extending all edges makes no difference here. The navigation view was installed before the
    // version changed and still spans 568 points, so the content gets 568 - 44 = 524.
    EXPECT_EQ(nav->contentFrameFor(*a), CGRectMake(0, 44, 320, 524)) << "before 7.0 content starts below the bar";
}

TEST_F(ControllerTest, ModalPresentationAndDismissal) {
    auto w = makeWindow();
    auto root = make("root");
    w->setRootViewController(root);
    log.clear();
    auto modal = make("modal");
    int presented = 0, dismissed = 0;
    root->presentViewControllerAnimatedCompletion(modal, false, [&] { ++presented; });
    // The modal's view loads first, then the presenter hears before the modal in both the "will"
    // and the "did" round.
    EXPECT_EQ(log, (Log{"modal loadView", "modal viewDidLoad", "root willDisappear", "modal willAppear",
                        "root didDisappear", "modal didAppear"}));
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_EQ(modal->view()->superview(), w);
    EXPECT_EQ(root->view()->superview(), nullptr) << "a covered presenter leaves the screen";
    // Presenting again while something is presented does nothing.
    root->presentViewControllerAnimatedCompletion(make("second"), false, [&] { ++presented; });
    EXPECT_EQ(presented, 1);
    log.clear();

    // Called on the modal itself rather than on its presenter. Being animated, it leaves the two
    // "did" calls and the completion outstanding until time moves on.
    modal->dismissViewControllerAnimatedCompletion(true, [&] { ++dismissed; });
    EXPECT_EQ(log, (Log{"root willAppear", "modal willDisappear"}));
    EXPECT_EQ(dismissed, 0);
    advance(0.4);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(log, (Log{"root willAppear", "modal willDisappear", "modal didDisappear", "root didAppear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    EXPECT_EQ(root->view()->superview(), w);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    log.clear();
    root->dismissViewControllerAnimatedCompletion(false, [&] { ++dismissed; });
    // With nothing presented the completion is not run either, so the count stays at 1 from the
    // earlier dismissal.
    EXPECT_EQ(dismissed, 1) << "nothing to dismiss";
    EXPECT_TRUE(log.empty());
}

// A quick tap on the close button of a screen still sliding in: whichever animation ends first,
// the presenter is back on screen, the modal gone, and each appearance change happens once.
TEST_F(ControllerTest, DismissingWhileThePresentationStillMovesInLeavesThePresenterOnScreen) {
    // At 0.0 the dismissal comes before the presentation has moved at all; the other two values
    // catch it partway. Each round uses a new window and new controllers.
    for (double dismissAfter : {0.0, 0.1, 0.25}) {
        SCOPED_TRACE("dismissed after " + std::to_string(dismissAfter) + " s");
        auto w = makeWindow();
        auto root = make("root");
        w->setRootViewController(root);
        auto modal = make("modal");
        int presented = 0, dismissed = 0;
        root->presentViewControllerAnimatedCompletion(modal, true, [&] { ++presented; });
        if (dismissAfter > 0) advance(dismissAfter);
        // Drops what the presentation logged so far, so the counts below cover the time from the
        // dismissal onwards.
        log.clear();
        modal->dismissViewControllerAnimatedCompletion(true, [&] { ++dismissed; });
        advance(1);
        EXPECT_EQ(presented, 1);
        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(root->view()->superview(), w) << "the presenter must not leave the screen";
        EXPECT_EQ(modal->view()->superview(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        // The full order is left open here. What must hold is that the two closing callbacks come
        // once each and the presenter's comes last.
        EXPECT_EQ(std::count(log.begin(), log.end(), "root didAppear"), 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "modal didDisappear"), 1);
        EXPECT_EQ(log.back(), "root didAppear");
        log.clear();
    }
}

TEST_F(ControllerTest, DismissingAModalThatPresentsAnotherTakesBothAway) {
    auto w = makeWindow();
    auto root = make("root");
    w->setRootViewController(root);
    auto first = make("first"), second = make("second");
    root->presentViewControllerAnimatedCompletion(first, false, nullptr);
    first->presentViewControllerAnimatedCompletion(second, false, nullptr);
    EXPECT_EQ(first->view()->superview(), nullptr);
    log.clear();
    // Dismissing from the root unwinds the chain from the top as two complete dismissals of four
    // calls each. That is why first appears for a moment before it disappears in turn.
    root->dismissViewControllerAnimatedCompletion(false, nullptr);
    EXPECT_EQ(log, (Log{"first willAppear", "second willDisappear", "second didDisappear", "first didAppear",
                        "root willAppear", "first willDisappear", "first didDisappear", "root didAppear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(w->subviews().size(), 1u);
    EXPECT_EQ(w->subviews().front(), root->view());
}

// A controller inside a container does not become the presenter itself: a asks, but its navigation
// controller is recorded. In the same way m, inside the presented stack, can dismiss the whole of
// it.
TEST_F(ControllerTest, ModalInsideANavigationStackBelongsToTheContainer) {
    auto w = makeWindow();
    auto a = make("a");
    auto nav = UINavigationController::create(a);
    w->setRootViewController(nav);
    auto m = make("m");
    auto mnav = UINavigationController::create(m);
    a->presentViewControllerAnimatedCompletion(mnav, true, nullptr);
    advance(0.4);
    EXPECT_EQ(nav->presentedViewController(), mnav);
    EXPECT_EQ(m->presentingViewController(), nav) << "found through the child's container";
    EXPECT_EQ(nav->visibleViewController(), mnav);
    m->dismissViewControllerAnimatedCompletion(false, nullptr);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(ControllerTest, FormSheetOnThePadKeepsThePresenterOnScreen) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    auto w = makeWindow();
    auto root = make("root");
    w->setRootViewController(root);
    log.clear();
    auto sheet = make("sheet");
    sheet->setModalPresentationStyle(UIModalPresentationFormSheet);
    root->presentViewControllerAnimatedCompletion(sheet, false, nullptr);
    // The presenter gets no disappearance calls, because a form sheet leaves it visible.
    EXPECT_EQ(log, (Log{"sheet loadView", "sheet viewDidLoad", "sheet willAppear", "sheet didAppear"}));
    // The sheet is centred on the 768 by 1024 pad screen: (768 - 540) / 2 = 114 and (1024 - 620) /
    // 2 = 202.
    EXPECT_EQ(sheet->view()->frame(), CGRectMake(114, 202, 540, 620));
    EXPECT_EQ(root->view()->superview(), w);
    // On the phone the same request covers the screen.
    sheet->dismissViewControllerAnimatedCompletion(false, nullptr);
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPhone);
}

TEST_F(ControllerTest, RotationTurnsTheRootViewAndTellsTheControllers) {
    UIDevice::currentDevice()->setSimulatedIdiom(UIUserInterfaceIdiomPad);
    auto w = makeWindow();
    auto root = make("root");
    auto child = make("child");
    // The child's view is not added to any view, yet the child is told of the rotation. The calls
    // follow the controller tree, not the view tree.
    root->addChildViewController(child);
    w->setRootViewController(root);
    log.clear();
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    // willRotate carries the new orientation, 4, and didRotate the one just left, 1.
    EXPECT_EQ(log, (Log{"root willRotate 4", "child willRotate 4", "root didRotate 1", "child didRotate 1"}));
    EXPECT_EQ(root->view()->bounds().size, CGSizeMake(1024, 768));
    EXPECT_EQ(root->interfaceOrientation(), UIInterfaceOrientationLandscapeLeft);
    // The status bar frame stays in the window's unturned coordinates, so in landscape it is a
    // strip 20 wide and 1024 high.
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarFrame(), CGRectMake(0, 0, 20, 1024));
    // Landscape left holds the device's top edge to the right: the window's origin is the top-right
    // corner of the turned content.
    CGPoint p = root->view()->convertPointFromView({0, 0}, nullptr);
    // Compared with a tolerance because the point passes through a rotation, which can leave tiny
    // rounding errors.
    EXPECT_NEAR(p.x, 1024, 1e-6);
    EXPECT_NEAR(p.y, 0, 1e-6);
}

}  // namespace
