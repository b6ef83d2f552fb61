// Text editing in UTF-16 ranges over whole composed characters (emoji with modifiers and joiners),
// the delegate's veto, the pasteboard, and the keyboard model's notifications moving a view.
#include "UIKitTestSupport.h"

#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextField.h"

namespace {

// Refuses any replacement that contains an x and keeps a record of what it was asked. The record
// is made before the answer, so refused changes are in it too.
class Veto : public UITextFieldDelegate {
public:
    std::vector<std::string> seen;
    int returns = 0;
    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField*, NSRange r, const std::string& s) override {
        // An entry reads like "{2, 0} 'a'": the location and length in UTF-16 units, then the
        // replacement in quotes.
        seen.push_back(NSString::NSStringFromRange(r) + " '" + s + "'");
        return s.find('x') == std::string::npos;   // no x allowed
    }
    bool textFieldShouldReturn(UITextField*) override {
        ++returns;
        return true;
    }
};

// The field sits at (10, 100) in the window, so tests add 10 and 100 to turn the field's
// coordinates into window positions for taps and pixels. The keyboard is shared between tests and
// is reset before and after each one.
class TextFieldTest : public UIKitTest {
protected:
    void SetUp() override {
        UIKitTest::SetUp();
        UIKeyboard::shared().resetForTesting();
        window = makeWindow();
        field = UITextField::create(CGRectMake(10, 100, 300, 40));
        field->setBorderStyle(UITextBorderStyleRoundedRect);
        window->addSubview(field);
    }
    // The order matters: giving up focus leaves the hiding of the keyboard to the run loop, so the
    // loop turns once to carry it out while the window still exists. Then the keyboard is reset
    // and the base fixture is torn down.
    void TearDown() override {
        field->resignFirstResponder();
        NSRunLoop::mainRunLoop()->runOnce(0);
        UIKeyboard::shared().resetForTesting();
        UIKitTest::TearDown();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UITextField> field;
};

}  // namespace

TEST_F(TextFieldTest, TypingAndBackspaceWorkOnWholeCharacters) {
    ASSERT_TRUE(field->becomeFirstResponder());
    UIScreenHost::shared().keyText("hi ");
    UIScreenHost::shared().keyText("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");   // thumbs up, medium skin tone: 4 UTF-16 units
    UIScreenHost::shared().keyText("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");   // family
    // "hi " takes 3 units, the thumb with its skin tone 2 + 2, and the family 8: three people of 2
    // units and two joiners of 1. The caret is at 15.
    EXPECT_EQ(field->selectedRange(), (NSRange{3 + 4 + 8, 0}));
    UIScreenHost::shared().keyBackspace();
    EXPECT_EQ(field->text(), "hi \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") << "the whole family goes";
    UIScreenHost::shared().keyBackspace();
    EXPECT_EQ(field->text(), "hi ");
    // A caret put inside a surrogate pair moves to the character's end.
    field->setText("a\xF0\x9F\x98\x80" "b");
    field->setSelectedRange({2, 0});
    EXPECT_EQ(field->selectedRange(), (NSRange{3, 0}));
    // A selection over half an emoji takes all of it.
    field->setSelectedRange({1, 1});
    EXPECT_EQ(field->selectedRange(), (NSRange{1, 2}));
    // Inserting replaces the selected emoji and leaves the caret after the new letter, at 2.
    field->insertText("c");
    EXPECT_EQ(field->text(), "acb");
    EXPECT_EQ(field->selectedRange(), (NSRange{2, 0}));
    UIScreenHost::shared().keyBackspace();
    UIScreenHost::shared().keyBackspace();
    // The first two presses remove c and a. This third one finds the caret at the start and
    // changes nothing, so b, which lies behind the caret, stays.
    UIScreenHost::shared().keyBackspace();
    EXPECT_EQ(field->text(), "b");
    EXPECT_TRUE(field->hasText());
}

TEST_F(TextFieldTest, DelegateSeesUTF16RangesAndMayRefuse) {
    auto veto = std::make_shared<Veto>();
    field->setDelegate(veto);
    field->setText("\xF0\x9F\x98\x80");
    int changes = 0;
    // Added after the text is set, so it counts only edits made from here on.
    field->addActionForControlEvents([&](UIControl&, UIEvent*) { ++changes; }, UIControlEventEditingChanged);
    field->becomeFirstResponder();
    field->insertText("a");
    field->insertText("x");
    EXPECT_EQ(field->text(), "\xF0\x9F\x98\x80" "a");
    // The caret starts after the emoji, at 2, and the accepted a takes it to 3. Setting the text
    // directly did not ask the delegate, and the refused x sent no change event.
    EXPECT_EQ(veto->seen, (std::vector<std::string>{"{2, 0} 'a'", "{3, 0} 'x'"}));
    EXPECT_EQ(changes, 1);
    field->insertText("\n");
    EXPECT_EQ(veto->returns, 1);
    EXPECT_EQ(field->text(), "\xF0\x9F\x98\x80" "a") << "return is not text in a field";

    field->selectAll();
    field->copy();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "\xF0\x9F\x98\x80" "a");
    // The caret goes to the end, 2 + 1 = 3 units, to end the selection. Otherwise the paste would
    // replace the text and not add to it.
    field->setSelectedRange({3, 0});
    field->paste();
    EXPECT_EQ(field->text(), "\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80" "a");
    field->setSecureTextEntry(true);
    // A known string is put on the pasteboard first, so a copy that did go through would be
    // noticed.
    UIPasteboard::generalPasteboard().setString("other");
    field->selectAll();
    field->copy();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "other") << "secure text is never copied";
}

TEST_F(TextFieldTest, KeyboardNotificationsCarryTheFrameAndMoveAView) {
    auto panel = UIView::create(CGRectMake(0, 468, 320, 100));
    window->addSubview(panel);
    std::vector<std::string> names;
    auto& center = NSNotificationCenter::defaultCenter();
    // The address of this local is the observer's identity. It must be removed before the test
    // returns, because the callback holds references to names and panel.
    int owner = 0;
    for (auto* n : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, UIKeyboardWillHideNotification,
                    UIKeyboardDidHideNotification}) {
        // n is captured by value, since the loop variable has changed or is gone by the time a
        // notification arrives.
        center.addObserver(&owner, n, nullptr, [&, n](const NSNotification& note) {
            names.push_back(n);
            CGRect end = UIKeyboard::frameFromUserInfo(note.userInfo, UIKeyboardFrameEndUserInfoKey);
            if (std::string(n) == UIKeyboardWillShowNotification || std::string(n) == UIKeyboardWillHideNotification) {
                double duration = note.userInfo[UIKeyboardAnimationDurationUserInfoKey].get<double>();
                UIView::animateWithDurationAnimations(duration, [&] {
                    // The panel's bottom sits on the keyboard's top edge. Shown, that edge is at
                    // 568 - 216 = 352, so the panel is at 252; hidden, the edge is at 568 and the
                    // panel goes back to 468.
                    panel->setFrame({{0, end.origin.y - 100}, {320, 100}});
                });
            }
        });
    }
    field->becomeFirstResponder();
    EXPECT_EQ(names, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification}));
    EXPECT_EQ(UIKeyboard::shared().frame(), CGRectMake(0, 568 - 216, 320, 216));
    // The frame already has its final value inside the animation block; time has not advanced yet.
    EXPECT_DOUBLE_EQ(panel->frame().origin.y, 568 - 216 - 100);
    advance(0.3);
    auto* s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(pixelAt(s, 2, 560).near(209, 213, 219, 255, 3)) << "the drawn keyboard: " << pixelAt(s, 2, 560).str();

    // Focus moving to another field keeps the keyboard up.
    auto other = UITextField::create(CGRectMake(10, 150, 300, 40));
    window->addSubview(other);
    other->becomeFirstResponder();
    // Hiding waits for the run loop, and the second field takes focus before it turns. Running it
    // once here shows that no hide was left waiting.
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_EQ(names.size(), 2u);
    other->resignFirstResponder();
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_EQ(names, (std::vector<std::string>{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                                               UIKeyboardWillHideNotification, UIKeyboardDidHideNotification}));
    EXPECT_DOUBLE_EQ(panel->frame().origin.y, 468);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());

    // Landscape and an accessory view.
    UIApplication::sharedApplication()->setStatusBarOrientationAnimated(UIInterfaceOrientationLandscapeLeft, false);
    field->inputAccessoryView = UIView::create(CGRectMake(0, 0, 320, 44));
    field->becomeFirstResponder();
    // Landscape keys are 162 points high, and the accessory view's 44 come on top, 206 in all. The
    // accessory is set before the field takes focus, so the keyboard comes up with it.
    EXPECT_DOUBLE_EQ(UIKeyboard::shared().frame().size.height, 162 + 44);
    center.removeObserver(&owner);
}

TEST_F(TextFieldTest, DrawsTheCaretAndThePlaceholder) {
    field->setPlaceholder("Name");
    auto* s = UIScreenHost::shared().renderFrame();
    bool grey = false;
    // The exact glyph shapes depend on the font, so the scan goes along the field's middle line
    // from the text's left edge, 10 + 7, and takes one neutral mid-grey sample as enough.
    for (double x = 17; x < 60; x += 0.5) {
        Pixel p = pixelAt(s, x, 120);
        if (p.r < 240 && p.r > 100 && std::abs(p.r - p.b) < 10) grey = true;
    }
    EXPECT_TRUE(grey) << "placeholder text in grey";
    field->becomeFirstResponder();
    field->insertText("W");
    CGRect caret = field->caretRect();
    EXPECT_GT(caret.origin.x, 17 + 5);
    s = UIScreenHost::shared().renderFrame();
    // The caret's rectangle is in the field's coordinates, hence the 10 and 100. One point to the
    // right lands in its body and not on its edge.
    Pixel p = pixelAt(s, 10 + caret.origin.x + 1, 100 + CGRectGetMidY(caret));
    EXPECT_TRUE(p.near(0, 122, 255, 255, 8)) << p.str();
}

#include "Platform/UIKit/UITextView.h"

TEST_F(TextFieldTest, TextViewKeepsLinesGrowsAndFollowsTheCaret) {
    auto view = UITextView::create(CGRectMake(0, 200, 320, 100));
    window->addSubview(view);
    view->layoutIfNeeded();
    ASSERT_TRUE(view->becomeFirstResponder());
    EXPECT_TRUE(UIKeyboard::shared().isVisible());
    double empty = view->contentSize().height;
    // The first line has no break before it, so the text is 4 units and then 11 times 5, which
    // puts the caret at 59.
    for (int i = 0; i < 12; ++i) UIScreenHost::shared().keyText(i == 0 ? "line" : "\nline");
    EXPECT_GT(view->contentSize().height, empty + 100) << "twelve lines";
    EXPECT_GT(view->contentOffset().y, 0) << "the caret is kept in view";
    EXPECT_EQ(view->selectedRange(), (NSRange{4 + 11 * 5, 0}));
    UIScreenHost::shared().keyText("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");   // a flag: two regional letters
    UIScreenHost::shared().keyBackspace();
    // One backspace removes both regional letters, 4 units in UTF-16. Half a flag left behind
    // would show in the last four bytes.
    EXPECT_EQ(view->text().substr(view->text().size() - 4), "line");
    view->setSelectedRange({0, 4});
    view->cut();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "line");
    EXPECT_EQ(view->text().substr(0, 1), "\n");
    view->setEditable(false);
    view->insertText("x");
    EXPECT_EQ(view->text().substr(0, 1), "\n") << "not editable: no change";
    // TearDown takes focus only from field, so the view gives it up here.
    view->resignFirstResponder();
}

#include "Platform/UIKit/UIMenuController.h"

TEST_F(TextFieldTest, EditMenuOffersWhatTheFieldCanDoAndRunsIt) {
    auto& menu = UIMenuController::sharedMenuController();
    menu.reset();
    field->becomeFirstResponder();
    field->setText("hello");
    field->setSelectedRange({0, 5});
    // Copy and cut depend on a selection, paste on what the pasteboard holds, and other actions
    // are refused. The menu asks this to decide what it shows.
    menu.canPerform = [&](const std::string& a) {
        return (a == "copy:" || a == "cut:") ? field->selectedRange().length > 0 : a == "paste:" ? UIPasteboard::generalPasteboard().hasStrings() : false;
    };
    menu.perform = [&](const std::string& a) {
        if (a == "copy:") field->copy();
        if (a == "cut:") field->cut();
        if (a == "paste:") field->paste();
    };
    // The pasteboard is shared and may hold a string from earlier; emptied, it keeps paste out of
    // the first menu.
    UIPasteboard::generalPasteboard().clear();
    menu.setTargetRectInView(field->caretRect(), field);
    menu.setMenuVisibleAnimated(true, true);
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"cut:", "copy:"}));
    EXPECT_FALSE(menu.performAction("paste:")) << "not offered";
    EXPECT_TRUE(menu.performAction("cut:"));
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "hello");
    // The cut has turned things round: the field is empty with nothing selected, and the
    // pasteboard holds "hello", so paste alone is offered.
    menu.setMenuVisibleAnimated(true, false);
    EXPECT_EQ(menu.visibleActions(), (std::vector<std::string>{"paste:"}));
    menu.performAction("paste:");
    EXPECT_EQ(field->text(), "hello");
    menu.reset();
}

namespace {

// Refuses clearing until a test sets allow, and counts the questions, so a tap that never reached
// the button can be told from one that was refused.
class ClearGate : public UITextFieldDelegate {
public:
    bool allow = false;
    int asked = 0;
    bool textFieldShouldClear(UITextField*) override {
        ++asked;
        return allow;
    }
};

}  // namespace

TEST_F(TextFieldTest, ClearButtonShowsByItsModeOnlyWhileThereIsText) {
    struct Case {
        UITextFieldViewMode mode;
        bool whileEditing, otherwise;
    } cases[] = {{UITextFieldViewModeNever, false, false},
                 {UITextFieldViewModeWhileEditing, true, false},
                 {UITextFieldViewModeUnlessEditing, false, true},
                 {UITextFieldViewModeAlways, true, true}};
    // The same field goes through all modes, and in each through empty, filled, editing and
    // emptied. An empty text hides the button whatever the mode says.
    for (auto& k : cases) {
        field->setClearButtonMode(k.mode);
        field->setText("");
        EXPECT_FALSE(field->isClearButtonShown()) << "empty, mode " << k.mode;
        field->setText("abc");
        EXPECT_EQ(field->isClearButtonShown(), k.otherwise) << "not editing, mode " << k.mode;
        field->becomeFirstResponder();
        EXPECT_EQ(field->isClearButtonShown(), k.whileEditing) << "editing, mode " << k.mode;
        field->setText("");
        EXPECT_FALSE(field->isClearButtonShown()) << "editing and empty, mode " << k.mode;
        // Leaves editing, so the next mode starts from a field without focus.
        field->resignFirstResponder();
    }
}

TEST_F(TextFieldTest, ClearButtonTakesItsPlaceFromTheTextAndIsDrawn) {
    field->setClearButtonMode(UITextFieldViewModeWhileEditing);
    field->setText("abc");
    CGRect b = field->bounds();
    CGRect before = field->textRectForBounds(b);
    // Not being edited, the field has no button in this mode, and the text keeps 7 points clear on
    // both sides: 300 - 14 = 286.
    EXPECT_EQ(before, CGRectMake(7, 0, 286, 40));
    field->becomeFirstResponder();
    CGRect button = field->clearButtonRectForBounds(b);
    // The button is 19 points wide with 6 points to its right, so it starts at 275. It is centred
    // in height: (40 - 19) / 2 = 10.5.
    EXPECT_EQ(button, CGRectMake(300 - 6 - 19, 10.5, 19, 19));
    CGRect during = field->editingRectForBounds(b);
    EXPECT_LE(CGRectGetMaxX(during), button.origin.x) << "text stops before the button";
    EXPECT_EQ(during.origin.x, 7);
    auto* s = UIScreenHost::shared().renderFrame();
    // The grey disc around a white cross, inside the field at (10, 100).
    Pixel rim = pixelAt(s, 10 + button.origin.x + 9.5, 100 + button.origin.y + 2);
    EXPECT_TRUE(rim.near(179, 179, 179, 255, 8)) << rim.str();
    Pixel cross = pixelAt(s, 10 + button.origin.x + 9.5, 100 + button.origin.y + 9.5);
    EXPECT_GT(cross.r, 225) << "the cross is light: " << cross.str();
    field->resignFirstResponder();
    s = UIScreenHost::shared().renderFrame();
    EXPECT_TRUE(pixelAt(s, 10 + button.origin.x + 9.5, 100 + button.origin.y + 2).near(255, 255, 255)) << "gone when editing ends";
}

TEST_F(TextFieldTest, TappingTheClearButtonAsksTheDelegateThenEmptiesAndReports) {
    auto gate = std::make_shared<ClearGate>();
    field->setDelegate(gate);
    field->setClearButtonMode(UITextFieldViewModeWhileEditing);
    field->becomeFirstResponder();
    field->setText("hello");
    int changes = 0, posted = 0, owner = 0;
    field->addActionForControlEvents([&](UIControl&, UIEvent*) { ++changes; }, UIControlEventEditingChanged);
    // Clearing reports in two ways, as a control event and as a notification, and they are counted
    // apart. Passing the field as object leaves out notifications from other fields.
    NSNotificationCenter::defaultCenter().addObserver(&owner, UITextFieldTextDidChangeNotification, field.get(),
                                                      [&](const NSNotification&) { ++posted; });
    CGRect button = field->clearButtonRectForBounds(field->bounds());
    // In window coordinates this is (294.5, 120), the button's centre. It is worked out once and
    // used again after the button has gone.
    CGPoint tap{10 + CGRectGetMidX(button), 100 + CGRectGetMidY(button)};

    window->tapAt(tap);
    EXPECT_EQ(gate->asked, 1);
    EXPECT_EQ(field->text(), "hello") << "the delegate refused";
    // Both counters only go up, so a sum of zero means neither report was sent.
    EXPECT_EQ(changes + posted, 0);

    // A touch that starts on the button and is lifted away from it does nothing.
    gate->allow = true;
    window->touchDown(tap);
    // The finger is lifted at x 144.5, well left of the button, which starts at 285 in the window.
    // The delegate is not even asked.
    window->touchUp({tap.x - 150, tap.y});
    EXPECT_EQ(gate->asked, 1);
    EXPECT_EQ(field->text(), "hello");

    window->tapAt(tap);
    EXPECT_EQ(gate->asked, 2);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->selectedRange(), (NSRange{0, 0}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(field->isEditing()) << "clearing keeps the keyboard";
    EXPECT_FALSE(field->isClearButtonShown());

    // With no text the button is gone: a tap there is an ordinary tap in the text.
    window->tapAt(tap);
    EXPECT_EQ(gate->asked, 2);
    NSNotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(TextFieldTest, MenuTargetPassesThroughTheApplicationsAdjusterFirst) {
    auto& menu = UIMenuController::sharedMenuController();
    menu.reset();
    auto marked = UIView::create(CGRectMake(0, 0, 100, 50));
    marked->setTag(7);
    window->addSubview(marked);
    std::vector<const UIView*> seen;
    // The adjuster is set on the class, gets the rectangle in the view's own coordinates, and may
    // be given no view, so v is tested before its tag is read.
    UIMenuController::setTargetRectAdjuster([&](CGRect r, const UIView* v) {
        seen.push_back(v);
        return v && v->tag() == 7 ? CGRectMake(r.origin.x, r.origin.y + 10, r.size.width, r.size.height - 20) : r;
    });
    menu.setTargetRectInView(CGRectMake(5, 5, 40, 40), marked);
    // The marked view lies at the window's origin, so only the adjuster shows: y goes from 5 to 15
    // and the height from 40 to 20.
    EXPECT_EQ(menu.menuFrame(), CGRectMake(5, 15, 40, 20)) << "corrected in the view's space, then taken to the window's";
    menu.setTargetRectInView(CGRectMake(5, 5, 40, 40), field);
    // The adjuster returns this rectangle as it came; the 10 and 100 added are the field's place
    // in the window.
    EXPECT_EQ(menu.menuFrame(), CGRectMake(15, 105, 40, 40)) << "other views pass unchanged";
    menu.reset();
    menu.setTargetRectInView(CGRectMake(1, 2, 3, 4), nullptr);
    EXPECT_EQ(seen, (std::vector<const UIView*>{marked.get(), field.get(), nullptr})) << "reset keeps the adjuster";
    // Must be taken off before the test ends, as the adjuster outlives a reset and refers to the
    // local seen.
    UIMenuController::setTargetRectAdjuster(nullptr);
    menu.setTargetRectInView(CGRectMake(5, 5, 40, 40), marked);
    EXPECT_EQ(menu.menuFrame(), CGRectMake(5, 5, 40, 40));
    menu.reset();
}

TEST_F(TextFieldTest, TheKeyboardsHostViewMovesAndHidesInItsWindowAndComesBackInPlace) {
    ASSERT_TRUE(field->becomeFirstResponder());
    auto host = UIKeyboard::shared().hostView();
    ASSERT_TRUE(host);
    auto keyboardWindow = host->window();
    ASSERT_TRUE(keyboardWindow);
    EXPECT_NE(keyboardWindow, window);
    // The keyboard's window is just as large as the keyboard and sits at the screen's bottom, so
    // the host fills it from (0, 0) and positions inside it are counted from the keyboard's top
    // edge.
    EXPECT_EQ(keyboardWindow->frame(), CGRectMake(0, 568 - 216, 320, 216));
    EXPECT_EQ(host->frame(), CGRectMake(0, 0, 320, 216));
    EXPECT_FALSE(host->subviews().empty()) << "the keys are in the host";
    // A finger drags it down, then it is sent away below its window's bottom and hidden.
    host->setFrame(CGRectMake(0, 80, 320, 216));
    // 216 is the window's height, so at this y the host lies wholly below it.
    host->setFrame(CGRectMake(0, 216, 320, 216));
    host->setHidden(true);
    field->resignFirstResponder();
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
    // Shown again: in place and visible.
    ASSERT_TRUE(field->becomeFirstResponder());
    // The same view comes back, so a pointer kept to it stays good. Its frame and hidden state
    // were changed from outside, and showing the keyboard puts both right.
    EXPECT_EQ(UIKeyboard::shared().hostView(), host);
    EXPECT_FALSE(host->isHidden());
    EXPECT_EQ(host->frame(), CGRectMake(0, 0, 320, 216));
}
