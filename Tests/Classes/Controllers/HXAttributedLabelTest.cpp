// The attributed label of message rows: the link hit rule, the character under a point, and the
// press timeline (tap, long press, slide, the selection's colour) on the manual clock.
#include "Classes/Controllers/Chat/HXAttributedLabel.h"

#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIScreenHost.h"
#include "Platform/UIKit/UITextInputTraits.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

namespace {

// Drives a real attributed label inside a 320 by 200 window and checks which link a character
// index or point belongs to, and what a press reports and colours over time. Each test gets a
// label from the fixture's show, and the touch tests turn a character range into a window point
// and send touches through the window. The delegate's callbacks become strings in one recorder, so
// a test compares both what was reported and in which order. Timed tests move a manual clock,
// which has to exist before the touch goes down.
class LayoutLabel : public HXAttributedLabel {
public:
    using HXAttributedLabel::HXAttributedLabel;
    const std::shared_ptr<const TextLayout>& layout() const { return _frame; }
};

class Recorder : public HXAttributedLabelDelegate {
public:
    // One list serves every label of a test, so a test that shows several labels clears it before
    // each new press sequence.
    std::vector<std::string> events;
    void attributedLabelTappedLink(HXAttributedLabel&, const NSTextCheckingResult& link) override {
        events.push_back("tap " + (link.URL ? link.URL->absoluteString() : std::string()));
    }
    void attributedLabelLongPressedLink(HXAttributedLabel&, const NSTextCheckingResult& link) override {
        events.push_back("long " + (link.URL ? link.URL->absoluteString() : std::string()));
    }
};

class HXAttributedLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        HuxloTest::runFor(0.01);
        window = UIWindow::create();
        window->setFrame({0, 0, 320, 200});
        window->makeKeyAndVisible();
        recorder = std::make_shared<Recorder>();
    }
    void TearDown() override {
        window->setHidden(true);
        window.reset();
    }
    // Puts a label with the given text into the window, wired to the recorder, and draws one frame
    // before returning. That frame matters because pointOf reads the label's layout, so a label
    // has to come through here before its points are asked for.
    std::shared_ptr<LayoutLabel> show(const std::string& text, bool mutableText = true) {
        auto label = std::make_shared<LayoutLabel>(CGRect{10, 10, 300, 120});
        label->setTextIsMutable(mutableText);
        label->delegate = recorder;
        window->addSubview(label);
        // The explicit black is the baseline that colourAt reads back when a press must leave the
        // text uncoloured.
        NSAttributes attributes{{NSFontAttributeName, UIFont::systemFontOfSize(15)},
                                {kCTForegroundColorAttributeName, CGColor::blackColor()}};
        label->setAttributedString(NSAttributedString(text, attributes));
        UIScreenHost::shared().renderFrame();
        return label;
    }
    // The middle of a character range, in window coordinates.
    CGPoint pointOf(const LayoutLabel& label, NSRange range) {
        CGRect r = label.layout()->rectForCharacterRange(range);
        // The rectangle is in the label's own coordinates. Adding the frame's origin is enough to
        // reach window coordinates only because the label is a direct subview of the window.
        return {label.frame().origin.x + r.origin.x + r.size.width / 2, label.frame().origin.y + r.origin.y + r.size.height / 2};
    }
    CGColor colourAt(const HXAttributedLabel& label, NSUInteger index) {
        auto value = label.attributedString()->attributeAtIndex(kCTForegroundColorAttributeName, index);
        // A character without the colour attribute gives a default CGColor, so the comparison
        // fails in the test instead of an empty value being read.
        return value ? std::get<CGColor>(*value) : CGColor();
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<Recorder> recorder;
};

const std::string kText = "see https://example.com/a/long/path/to/press now";
// "see " takes indices 0 to 3 and the address is 40 characters long, so the link covers 4 to 43.
const NSRange kLink{4, 40};

TEST_F(HXAttributedLabelTest, HitRuleIsAfterTheStartUpToTheEnd) {
    auto label = show(kText);
    // With the link at 4 to 43, index 4 misses, 5 hits, 44 (the space after the link) still hits
    // and 45 misses.
    EXPECT_FALSE(label->linkAtCharacterIndex(kLink.location));
    EXPECT_TRUE(label->linkAtCharacterIndex(kLink.location + 1));
    EXPECT_TRUE(label->linkAtCharacterIndex(kLink.location + kLink.length));
    EXPECT_FALSE(label->linkAtCharacterIndex(kLink.location + kLink.length + 1));
    // Leading characters past the offset are never searched: a name that looks like a link.
    auto named = show("ann.example.com hello https://example.com/x");
    // The offset is 15, the length of the name, so index 3 lies in the skipped part.
    named->textCheckingOffset = static_cast<std::int32_t>(NSString::length("ann.example.com"));
    EXPECT_FALSE(named->linkAtCharacterIndex(3));
    auto found = named->linkAtCharacterIndex(30);
    ASSERT_TRUE(found);
    // The range counts from the start of the whole text, not from the offset: 15 characters of
    // name and 7 of " hello " give 22.
    EXPECT_EQ(found->range().location, 22u);
    // The text is not set again here, so a changed offset has to take effect at the next lookup.
    named->textCheckingOffset = 0;
    EXPECT_TRUE(named->linkAtCharacterIndex(3));
    // An offset beyond the 43-character text must find nothing rather than fail.
    named->textCheckingOffset = 500;
    EXPECT_FALSE(named->linkAtCharacterIndex(30));
}

TEST_F(HXAttributedLabelTest, IndexForPoint) {
    auto label = show("first line\nsecond line");
    EXPECT_EQ(label->indexForPoint({0, 2}), 0u);
    // "first line" and its newline fill indices 0 to 10, so any character of the second line is 11
    // or more.
    EXPECT_GE(label->indexForPoint({0, 30}), 11u);
    // The point is still inside the 120-point-high label, so a result of 0 can mean either the
    // first character or no text at that height.
    EXPECT_EQ(label->indexForPoint({5, 110}), 0u);   // below the last line
    auto empty = std::make_shared<HXAttributedLabel>(CGRect{0, 0, 100, 20});
    EXPECT_EQ(empty->indexForPoint({5, 5}), 0u);   // never laid out
}

TEST_F(HXAttributedLabelTest, PressTimeline) {
    struct Case {
        const char* what;
        double holdFor;
        std::vector<std::string> events;
    };
    const std::string url = "https://example.com/a/long/path/to/press";
    const std::vector<Case> cases = {
        {"quick tap", 0.1, {"tap " + url}},
        {"lifted between 0.3 and 0.5 s: long press then tap", 0.4, {"long " + url, "tap " + url}},
        {"lifted after 0.5 s: long press only", 0.6, {"long " + url}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own clock, made before the touch, so no time carries over from the
        // case before.
        HuxloTest::ManualClock clock;
        recorder->events.clear();
        auto label = show(kText);
        CGPoint p = pointOf(*label, kLink);
        window->touchDown(p);
        // Selection and colour are checked before the clock moves, since both must follow the
        // touch down at once.
        EXPECT_EQ(label->selectedLinkRange(), kLink);
        EXPECT_EQ(colourAt(*label, kLink.location + 2), HXAttributedLabel::pressedLinkColor());
        // Small steps let the clock pass 0.3 and 0.5 s separately, so a 0.6 s hold meets both
        // thresholds in order.
        clock.advanceInSteps(c.holdFor, 0.05);
        window->touchUp(p);
        EXPECT_EQ(recorder->events, c.events);
        // The colour and the selection are read only after another second, which leaves time for a
        // reset that follows the lift with a delay.
        clock.advanceInSteps(1.0, 0.1);
        EXPECT_EQ(colourAt(*label, kLink.location + 2), HXAttributedLabel::linkColor());
        EXPECT_EQ(label->selectedLinkRange(), (NSRange{0, 0}));
        // The next case shows its label at the same frame, so the old one must not stay in the
        // window with it.
        label->removeFromSuperview();
    }
}

TEST_F(HXAttributedLabelTest, SlidesAndImmutableText) {
    HuxloTest::ManualClock clock;
    auto label = show(kText);
    CGPoint p = pointOf(*label, kLink);
    // Sliding 20 points along the link before 0.3 s: no long press, the lift still taps.
    window->touchDown(p);
    window->touchMove({p.x + 20, p.y});
    // By 0.35 s an unmoved press would already have reported a long press, so the single event
    // below shows that the slide cancelled it.
    clock.advanceInSteps(0.35, 0.05);
    window->touchUp({p.x + 20, p.y});
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].rfind("tap ", 0), 0u);
    label->removeFromSuperview();

    // From one link onto another: the first is restored and the lift reports nothing.
    recorder->events.clear();
    auto two = show("https://one.example.com/aaaa and https://two.example.com/bbbb");
    // Each address is 28 characters and " and " is 5, so the second link starts at 33.
    CGPoint first = pointOf(*two, {0, 28});
    CGPoint second = pointOf(*two, {33, 28});
    window->touchDown(first);
    window->touchMove(second);
    // Checked before the lift, so it is the move off the first link that restores its colour.
    EXPECT_EQ(colourAt(*two, 5), HXAttributedLabel::linkColor());
    window->touchUp(second);
    EXPECT_TRUE(recorder->events.empty());
    two->removeFromSuperview();

    // Immutable text: tapped, never coloured or long-pressed.
    recorder->events.clear();
    auto fixed = show(kText, false);
    // The point measured on the first label still fits, because this one has the same text, font
    // and frame.
    window->touchDown(p);
    EXPECT_EQ(colourAt(*fixed, kLink.location + 2), CGColor::blackColor());
    // The same 0.4 s hold on mutable text reports a long press and then a tap; here only the tap
    // may arrive.
    clock.advanceInSteps(0.4, 0.05);
    window->touchUp(p);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].rfind("tap ", 0), 0u);
}

TEST_F(HXAttributedLabelTest, CopyPutsThePlainText) {
    auto label = show("copy this");
    EXPECT_TRUE(label->canPerformActionWithSender("copy:"));
    EXPECT_FALSE(label->canPerformActionWithSender("paste:"));
    label->copy();
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), "copy this");
    EXPECT_EQ(label->accessibilityHint(), "copy this");
}

}  // namespace
