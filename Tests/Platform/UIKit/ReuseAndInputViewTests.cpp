// The shared view reuse queue, and a first responder switching between the system keys and its
// own input view while it stays first responder.
#include "UIKitTestSupport.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/ReusableViewQueue.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"

namespace {

// Both an image view and a poolable view, with two counters: a rise in `made` means a new tile was
// built, a rise in `prepared` means an old one was made ready again.
class Tile : public UIImageView, public ReusableView {
public:
    // Shared by the whole process, so a test that checks it sets it back to 0 first.
    static inline int made = 0;
    int prepared = 0;
    // Counting happens here and not in a constructor, so a tile made in some other way would not
    // show up in `made`.
    static std::shared_ptr<Tile> initWithReuseIdentifier(const std::string& id) {
        auto t = std::make_shared<Tile>();
        t->setReuseIdentifier(id);
        ++made;
        return t;
    }
    // Dropping the image keeps a reused tile from showing its last user's picture.
    void prepareForReuse() override {
        ++prepared;
        setImage(nullptr);
    }
};

class ReuseQueueTest : public UIKitTest {
protected:
    void TearDown() override {
        queue.resetForTesting();
        UIKitTest::TearDown();
    }
    // A queue of the fixture's own, apart from `defaultQueue()`, so identifiers registered here do
    // not reach other tests.
    ReusableViewQueue queue;
};

}  // namespace

TEST_F(ReuseQueueTest, DequeueReusesWhatWasGivenBackAfterPreparingIt) {
    Tile::made = 0;
    EXPECT_EQ(queue.dequeueReusableObjectWithIdentifier("tile"), nullptr) << "nothing registered";
    queue.registerClass<Tile>("tile");
    // The pool is still empty, so both calls have to build a tile and `made` goes from 0 to 2. The
    // cast is needed because the queue hands back a more general type.
    auto a = std::dynamic_pointer_cast<Tile>(queue.dequeueReusableObjectWithIdentifier("tile"));
    auto b = std::dynamic_pointer_cast<Tile>(queue.dequeueReusableObjectWithIdentifier("tile"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(Tile::made, 2);
    EXPECT_EQ(a->reuseIdentifier(), "tile");

    // The tile gets a superview and an image so that giving it back has something to undo.
    auto parent = UIView::create(CGRectMake(0, 0, 50, 50));
    parent->addSubview(a);
    a->setImage(UIImage::imageWithBitmap(Media::Bitmap(2, 2), 1));
    // If the second return were pooled as well, two later callers would be handed the same view.
    queue.enqueueReusableObject(a);
    queue.enqueueReusableObject(a);
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier("tile"), 1u) << "given back twice, pooled once";
    EXPECT_EQ(a->superview(), nullptr) << "a pooled view is off screen";
    // The same object has to come back rather than a third tile: `made` stays at 2, and `prepared`
    // is 1 although the tile was given back twice.
    auto again = std::dynamic_pointer_cast<Tile>(queue.dequeueReusableObjectWithIdentifier("tile"));
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->prepared, 1);
    EXPECT_EQ(a->image(), nullptr);
    EXPECT_EQ(Tile::made, 2);
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier("tile"), 0u);

    // A plain view given back under an identifier; the pool is bounded.
    for (std::size_t i = 0; i < ReusableViewQueue::kMaximumQueuedPerIdentifier + 5; ++i)
        queue.enqueueReusableObject(UIView::create(), "plain");
    // The loop returned five views more than the limit; the surplus is dropped and the count stops
    // at the limit.
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier("plain"), ReusableViewQueue::kMaximumQueuedPerIdentifier);
    // No class was registered for "plain", so a view here can come only from the pool.
    EXPECT_TRUE(queue.dequeueReusableObjectWithIdentifier("plain"));
    queue.enqueueReusableObject(UIView::create());   // no identifier: not pooled
    EXPECT_EQ(queue.countOfQueuedObjectsWithIdentifier(""), 0u);
    // Comparing addresses shows that both calls refer to one shared queue and not to copies.
    EXPECT_EQ(&ReusableViewQueue::defaultQueue(), &ReusableViewQueue::defaultQueue());
}

namespace {

// Records the keyboard's will-show and will-hide notices in two parallel lists: `names[i]` and
// `heights[i]` come from the same notice.
class InputViewSwitchTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        UIKeyboard::shared().resetForTesting();
        window = makeWindow();
        auto& center = NSNotificationCenter::defaultCenter();
        for (auto* n : {UIKeyboardWillShowNotification, UIKeyboardWillHideNotification}) {
            // `n` is captured by value because it changes with the loop. `this` serves as the
            // observer key, so one `removeObserver(this)` ends both registrations.
            center.addObserver(this, n, nullptr, [this, n](const NSNotification& note) {
                names.push_back(n);
                heights.push_back(UIKeyboard::frameFromUserInfo(note.userInfo, UIKeyboardFrameEndUserInfoKey).size.height);
            });
        }
    }
    // The observers go first, so the hide caused by resigning is not recorded. The run loop then
    // turns once to let work left by the resign finish before the keyboard is reset.
    void TearDown() override {
        NSNotificationCenter::defaultCenter().removeObserver(this);
        if (auto fr = UIResponder::currentFirstResponder()) fr->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
        UIKeyboard::shared().resetForTesting();
        UIKitTest::TearDown();
    }
    std::shared_ptr<UIWindow> window;
    std::vector<std::string> names;
    std::vector<double> heights;
};

}  // namespace

TEST_F(InputViewSwitchTest, ReloadingInputViewsSwapsTheKeyboardWhileStayingFirstResponder) {
    // The height of 200 differs from the 216 of the system keys, so a height alone tells which of
    // the two is up.
    auto custom = UIView::create(CGRectMake(0, 0, 320, 200));
    auto textView = UITextView::create(CGRectMake(0, 100, 320, 80));
    auto field = UITextField::create(CGRectMake(0, 300, 320, 40));
    window->addSubview(textView);
    window->addSubview(field);
    // The casts give the list one element type; the same steps then run for the text view and for
    // the field.
    for (UIResponder* responder : {static_cast<UIResponder*>(textView.get()), static_cast<UIResponder*>(field.get())}) {
        names.clear();
        heights.clear();
        // The input view is set through the concrete object, picked by comparing addresses.
        auto setInput = [&](std::shared_ptr<UIView> v) {
            if (responder == textView.get()) textView->inputView = std::move(v);
            else field->inputView = std::move(v);
        };
        ASSERT_TRUE(responder->becomeFirstResponder());
        EXPECT_EQ(UIKeyboard::shared().frame().size.height, 216);
        setInput(custom);
        responder->reloadInputViews();
        EXPECT_TRUE(responder->isFirstResponder());
        // The top is 568 - 200 = 368, which puts the lower edge on the bottom of the screen.
        EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 200, 320, 200));
        EXPECT_EQ(custom->superview() != nullptr, true) << "the custom view is on screen";
        EXPECT_EQ(custom->frame().size, CGSizeMake(320, 200));
        responder->reloadInputViews();   // nothing changed: no new notification
        setInput(nullptr);
        responder->reloadInputViews();
        // A hide still waiting on the run loop would take effect here, before the keyboard is
        // checked to be visible.
        NSRunLoop::mainRunLoop()->runOnce(0);
        EXPECT_TRUE(UIKeyboard::shared().isVisible());
        EXPECT_EQ(UIKeyboard::shared().frame().size.height, 216);
        EXPECT_EQ(custom->superview(), nullptr);
        // Three shows and no hide: becoming first responder (216), the custom view (200), the
        // system keys again (216). The repeated reload would have added a fourth entry.
        EXPECT_EQ(names, (std::vector<std::string>(3, UIKeyboardWillShowNotification)));
        EXPECT_EQ(heights, (std::vector<double>{216, 200, 216}));
        responder->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
    }
    // A responder that is not first responder changes nothing.
    field->inputView = custom;
    // Clears what the last resign recorded, so the list shows just what the next call does.
    names.clear();
    field->reloadInputViews();
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
}

// A keyboard on screen turns with the interface: the new width along the new bottom edge, the
// custom input view stretched with it, and the frame-change notices around; off screen, nothing.
TEST_F(InputViewSwitchTest, AShownKeyboardFollowsTheInterfaceAcrossARotation) {
    // Declared before `restore` and so destroyed after it: a notice posted while the orientation
    // is put back still finds the vector alive.
    std::vector<CGRect> changes;
    NSNotificationCenter::defaultCenter().addObserver(this, UIKeyboardDidChangeFrameNotification, nullptr,
                                                      [&](const NSNotification& note) {
        changes.push_back(UIKeyboard::frameFromUserInfo(note.userInfo, UIKeyboardFrameEndUserInfoKey));
    });
    // The orientation belongs to the shared application, so it is put back even when an ASSERT
    // leaves the test early.
    struct Restore {
        ~Restore() { UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait); }
    } restore;
    auto custom = UIView::create(CGRectMake(0, 0, 320, 200));
    auto textView = UITextView::create(CGRectMake(0, 100, 320, 80));
    textView->inputView = custom;
    window->addSubview(textView);
    ASSERT_TRUE(textView->becomeFirstResponder());
    // Drops whatever showing the keyboard reported, leaving the rotation's notices alone to be
    // counted.
    changes.clear();
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    // Turning swaps 320 x 568 for 568 x 320: the width becomes 568, the height stays 200 and the
    // top is 320 - 200 = 120.
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 320 - 200, 568, 200));
    EXPECT_EQ(custom->frame().size, CGSizeMake(568, 200));
    // One rotation gives exactly one did-change notice, carrying the final frame.
    EXPECT_EQ(changes, (std::vector<CGRect>{CGRectMake(0, 120, 568, 200)}));
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationPortrait);
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 200, 320, 200));
    EXPECT_EQ(custom->frame().size, CGSizeMake(320, 200));
    textView->resignFirstResponder();
    NSRunLoop::mainRunLoop()->runOnce(0);
    changes.clear();
    UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    EXPECT_TRUE(changes.empty());
}
