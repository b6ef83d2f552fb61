/*
 * Checks how changes made in animation blocks play out over a simulated clock. The model value of
 * a view jumps to its end once the block has run, while the presentation layer carries the value
 * on show; the tests step the clock with advance() and compare that value with one worked out by
 * hand. Completions get true at a natural end and false when the animation is removed or replaced,
 * and several tests collect those answers. The last two tests add animations straight to a layer,
 * with no view block around them.
 */
#include "UIKitTestSupport.h"

#include "Platform/UIKit/UIView.h"

#include "Platform/Foundation/NSRunLoop.h"

#include <functional>
#include <optional>
#include <thread>

namespace {

class AnimationTest : public UIKitTest {};

// Reads the position, which is the centre of the view and not its left edge: a view 100 wide at x
// 0 gives 50. The presentation layer is asked for afresh on each call, so the value belongs to the
// current time.
double shownX(const std::shared_ptr<UIView>& v) { return v->layer()->presentationLayer()->position().x; }
double shownAlpha(const std::shared_ptr<UIView>& v) { return v->layer()->presentationLayer()->opacity(); }

TEST_F(AnimationTest, ModelValueIsTheEndAtOnceAndThePresentationMovesWithTheClock) {
    auto w = makeWindow();
    auto v = UIView::create(CGRectMake(0, 0, 100, 100));
    w->addSubview(v);
    std::optional<bool> finished;
    // The centre goes from 50 to 250 in one second at an even pace, 200 points in all, so a
    // quarter of a second gives 100 and half a second 150.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        1.0, 0, UIViewAnimationOptionCurveLinear, [&] { v->setCenter({250, 50}); }, [&](bool f) { finished = f; });
    EXPECT_EQ(v->center(), CGPointMake(250, 50));
    EXPECT_NEAR(shownX(v), 50, 1e-6);
    advance(0.25);
    EXPECT_NEAR(shownX(v), 100, 1e-6);
    advance(0.25);
    EXPECT_NEAR(shownX(v), 150, 1e-6);
    EXPECT_FALSE(finished.has_value());
    advance(0.5);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(*finished);
    // Once the animation has ended it is taken off the layer, and the value on show is then the
    // model value.
    EXPECT_FALSE(v->layer()->hasAnimations());
    EXPECT_NEAR(shownX(v), 250, 1e-6);
}

TEST_F(AnimationTest, CurvesShapeTheProgress) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    struct Case {
        UIViewAnimationOptions curve;
        bool slowerThanLinearAtFirst;
    } cases[] = {{UIViewAnimationOptionCurveEaseIn, true},
                 {UIViewAnimationOptionCurveEaseOut, false},
                 {UIViewAnimationOptionCurveEaseInOut, true}};
    for (auto& c : cases) {
        // Set outside a block, this takes effect at once and gives each curve the same start at 0.
        v->setAlpha(0);
        UIView::animateWithDurationDelayOptionsAnimationsCompletion(1, 0, c.curve, [&] { v->setAlpha(1); }, nullptr);
        advance(0.25);
        double a = shownAlpha(v);
        // A linear curve would stand at 0.25 after a quarter of the time. The curves that ease in
        // are still below that, and the one that only eases out is already above it.
        EXPECT_EQ(a < 0.25, c.slowerThanLinearAtFirst) << a;
        // This takes the clock to 1.25 seconds, past the end, so no animation is left over when
        // the next case starts.
        advance(1);
    }
}

TEST_F(AnimationTest, DelayHoldsTheOldValueUntilItsTurn) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    bool done = false;
    // The duration of 0.5 comes before the delay of 1.0. The fade therefore runs from 1.0 to 1.5
    // seconds: at 0.5 nothing has changed on show, at 1.25 it is half done and at 1.5 it ends.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(0.5, 1.0, UIViewAnimationOptionCurveLinear,
                                                                [&] { v->setAlpha(0); }, [&](bool f) { done = f; });
    EXPECT_EQ(v->alpha(), 0);
    advance(0.5);
    EXPECT_NEAR(shownAlpha(v), 1, 1e-6);
    advance(0.75);
    EXPECT_NEAR(shownAlpha(v), 0.5, 1e-6);
    EXPECT_FALSE(done);
    advance(0.25);
    EXPECT_TRUE(done);
}

TEST_F(AnimationTest, CancelledAndReplacedAnimationsReportNotFinished) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    std::vector<bool> results;
    UIView::animateWithDurationAnimationsCompletion(1, [&] { v->setAlpha(0.2); },
                                                    [&](bool f) { results.push_back(f); });
    // Removing the animations calls the completion before returning, so the result is there
    // without a clock step.
    v->layer()->removeAllAnimations();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(v->alpha(), 0.2) << "the model value stays";

    UIView::animateWithDurationAnimationsCompletion(1, [&] { v->setAlpha(1); }, [&](bool f) { results.push_back(f); });
    advance(0.5);
    // A new animation of the same property takes the place of the running one. The completion of
    // the old one gets false right away, and that of the new one comes a second later.
    UIView::animateWithDurationAnimationsCompletion(1, [&] { v->setAlpha(0); }, [&](bool f) { results.push_back(f); });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1]) << "the first one was replaced";
    advance(1);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[2]);
}

// Replacing a running animation ends its block at once; a completion that opens blocks of its own
// (deeply enough to move the stack of open blocks) leaves the replacing block whole: its options
// still hold for the animation it was adding.
TEST_F(AnimationTest, ACompletionThatAnimatesWhileItsAnimationIsReplacedLeavesTheReplacingBlockWhole) {
    auto w = makeWindow();
    auto v = UIView::create(CGRectMake(0, 0, 100, 100));
    auto other = UIView::create(CGRectMake(0, 0, 10, 10));
    w->addSubview(v);
    w->addSubview(other);
    int nestedBlocks = 0;
    // Each level opens its block from inside the block of the level above, so 64 blocks are open
    // at once on top of the replacing one. It is a std::function because the lambda has to call
    // itself by name.
    std::function<void(int)> nest = [&](int depth) {
        if (depth == 0) return;
        UIView::animateWithDurationAnimations(0.3, [&, depth] {
            ++nestedBlocks;
            // The two values alternate, so every level sets an alpha that differs from the one set
            // by the level around it.
            other->setAlpha(depth % 2 ? 0.5 : 0.7);
            nest(depth - 1);
        });
    };
    std::vector<bool> results;
    UIView::animateWithDurationAnimationsCompletion(1, [&] { v->setFrame(CGRectMake(50, 0, 100, 100)); },
                                                    [&](bool f) {
                                                        results.push_back(f);
                                                        nest(64);
                                                    });
    // Moving the frame back replaces the first animation. Its completion, and with it all the
    // nesting, therefore runs in the middle of this block's setFrame.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        1, 0, UIViewAnimationOptionAllowUserInteraction, [&] { v->setFrame(CGRectMake(0, 0, 100, 100)); }, nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]) << "the first block was replaced";
    EXPECT_EQ(nestedBlocks, 64);
    // A view in animation is passed over by hit testing unless its block allows interaction.
    // Finding v here shows that the option was still in force after the nested blocks had come and
    // gone.
    EXPECT_EQ(w->hitTestWithEvent({50, 50}, nullptr), v) << "the replacing block lets touches through, as it asked";
    advance(1);
    EXPECT_EQ(v->frame().origin.x, 0);
}

// The animations' one timer lives on the main run loop whichever thread started an animation, so
// an animation begun elsewhere never leaves every later one without an end.
TEST_F(AnimationTest, AnAnimationStartedOffTheMainThreadLeavesTheOthersTheirEnds) {
    auto elsewhere = UIView::create(CGRectMake(0, 0, 10, 10));
    // The thread is joined at once, so the two animations are started one after the other and
    // never at the same time.
    std::thread([&] { UIView::animateWithDurationAnimationsCompletion(0.2, [&] { elsewhere->setAlpha(0.5); }, nullptr); }).join();
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    bool finished = false;
    UIView::animateWithDurationAnimationsCompletion(0.3, [&] { v->setAlpha(0.2); }, [&](bool f) { finished = f; });
    advance(0.35);
    // One turn of the main run loop without waiting gives a timer that is due there the chance to
    // fire. The clock has by then passed the ends of both animations.
    NSRunLoop::mainRunLoop()->runOnce(0);
    EXPECT_TRUE(finished);
}

TEST_F(AnimationTest, OneCompletionForABlockOfManyChangesAndForABlockOfNone) {
    auto a = UIView::create(CGRectMake(0, 0, 10, 10));
    auto b = UIView::create(CGRectMake(0, 0, 10, 10));
    int calls = 0;
    UIView::animateWithDurationAnimationsCompletion(
        0.3,
        [&] {
            // A new frame changes both position and size, so this block animates several
            // properties on two views. The completion still has to come just once, after the last
            // of them.
            a->setFrame(CGRectMake(50, 50, 20, 20));
            b->setAlpha(0.5);
            b->setBackgroundColor(UIColor::redColor());
            b->setTransform(CGAffineTransformMakeRotation(1));
        },
        [&](bool f) {
            EXPECT_TRUE(f);
            ++calls;
        });
    advance(0.3);
    EXPECT_EQ(calls, 1);
    bool empty = false;
    // With nothing to animate there is no end to wait for: the completion comes at the next step
    // of the clock, even one of zero length, and not after 0.3 seconds.
    UIView::animateWithDurationAnimationsCompletion(0.3, [] {}, [&](bool f) { empty = f; });
    advance(0);
    EXPECT_TRUE(empty);
    // Changes outside animation blocks, or with animations off, do not animate.
    UIView::performWithoutAnimation([&] {
        // Switching animations off outside wins over the block inside, so alpha changes at once
        // and no animation is added.
        UIView::animateWithDurationAnimations(1, [&] { a->setAlpha(0); });
    });
    EXPECT_FALSE(a->layer()->hasAnimations());
}

TEST_F(AnimationTest, KeyframesRunTheirSegmentsInTurn) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    v->setAlpha(0);
    bool done = false;
    // Keyframe times are fractions of the whole duration. Alpha rises from 0 to 1 in the first
    // half second, then falls to 0.2 in the second half, which gives 0.5 at 0.25 seconds, 1.0 at
    // 0.5 and 0.6 at 0.75.
    UIView::animateKeyframesWithDurationDelayOptionsAnimationsCompletion(
        1.0, 0, 0,
        [&] {
            UIView::addKeyframeWithRelativeStartTimeRelativeDurationAnimations(0, 0.5, [&] { v->setAlpha(1); });
            UIView::addKeyframeWithRelativeStartTimeRelativeDurationAnimations(0.5, 0.5, [&] { v->setAlpha(0.2); });
        },
        [&](bool f) { done = f; });
    // The model holds the value of the last keyframe as soon as the call returns.
    EXPECT_NEAR(v->alpha(), 0.2, 1e-9);
    advance(0.25);
    EXPECT_NEAR(shownAlpha(v), 0.5, 1e-6);
    advance(0.25);
    EXPECT_NEAR(shownAlpha(v), 1.0, 1e-6);
    advance(0.25);
    EXPECT_NEAR(shownAlpha(v), 0.6, 1e-6);
    EXPECT_FALSE(done);
    advance(0.25);
    EXPECT_TRUE(done);
}

TEST_F(AnimationTest, AnimatingViewsTakeTouchesOnlyWhenAllowed) {
    auto w = makeWindow();
    auto v = UIView::create(CGRectMake(0, 0, 100, 100));
    w->addSubview(v);
    UIView::animateWithDurationAnimations(1, [&] { v->setAlpha(0.9); });
    EXPECT_NE(w->hitTestWithEvent({50, 50}, nullptr), v);
    advance(1);
    EXPECT_EQ(w->hitTestWithEvent({50, 50}, nullptr), v);
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(1, 0, UIViewAnimationOptionAllowUserInteraction,
                                                                [&] { v->setAlpha(1); }, nullptr);
    EXPECT_EQ(w->hitTestWithEvent({50, 50}, nullptr), v);
}

TEST_F(AnimationTest, BeginFromCurrentStateStartsWhereThePresentationIs) {
    auto v = UIView::create(CGRectMake(0, 0, 10, 10));
    v->setAlpha(0);
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(1, 0, UIViewAnimationOptionCurveLinear,
                                                                [&] { v->setAlpha(1); }, nullptr);
    advance(0.5);
    // Halfway through, 0.5 is on show while the model already says 1. With the option the new fade
    // starts from the 0.5, so half a second later it stands at 0.25; from the model value it would
    // have been 0.5.
    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
        1, 0, UIViewAnimationOptionCurveLinear | UIViewAnimationOptionBeginFromCurrentState, [&] { v->setAlpha(0); },
        nullptr);
    EXPECT_NEAR(shownAlpha(v), 0.5, 1e-6);
    advance(0.5);
    EXPECT_NEAR(shownAlpha(v), 0.25, 1e-6);
}

TEST_F(AnimationTest, LayerAnimationsRepeatAndReverse) {
    auto layer = CALayer::layer();
    auto a = CABasicAnimation::animationWithKeyPath("transform.scale");
    a->fromValue = 1.0;
    a->toValue = 2.0;
    a->duration = 1;
    // Going forth and back makes a round of two seconds. The scale is 1.5 at 0.5 seconds on the
    // way up, 1.5 again at 1.5 on the way down, and 1.0 at the end of the round.
    a->autoreverses = true;
    a->repeatCount = HUGE_VAL;
    a->timingFunction = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear);
    layer->addAnimationForKey(a, "pulse");
    auto scale = [&] { return std::get<double>(*layer->presentationLayer()->valueForKeyPath("transform.scale")); };
    advance(0.5);
    EXPECT_NEAR(scale(), 1.5, 1e-6);
    advance(1.0);
    EXPECT_NEAR(scale(), 1.5, 1e-6);
    advance(0.5);
    EXPECT_NEAR(scale(), 1.0, 1e-6);
    advance(100);
    EXPECT_TRUE(layer->hasAnimations()) << "for ever means for ever";
    // An animation added to the layer changes only what is shown; the layer's own scale stays at
    // 1.
    EXPECT_NEAR(std::get<double>(*layer->valueForKeyPath("transform.scale")), 1.0, 1e-9);
}

TEST_F(AnimationTest, TransformsIn4x4FormAndCumulativeRepeats) {
    auto layer = CALayer::layer();
    layer->setTransform(CATransform3DMakeScale(0.9, 0.9, 1));
    EXPECT_EQ(layer->affineTransform(), CGAffineTransformMakeScale(0.9, 0.9));
    // The scale is applied first and the move after it, so the move is not scaled and tx is 10,
    // not 20.
    auto t = CATransform3DConcat(CATransform3DMakeScale(2, 2, 1), CATransform3DMakeTranslation(10, 0, 0));
    EXPECT_EQ(CATransform3DGetAffineTransform(t), CGAffineTransformMake(2, 0, 0, 2, 10, 0));
    EXPECT_TRUE(CATransform3DIsAffine(t));
    // A turn about the x axis leaves the plane, and no 2D matrix can express that.
    EXPECT_FALSE(CATransform3DIsAffine(CATransform3DMakeRotation(1, 1, 0, 0)));

    auto a = CABasicAnimation::animationWithKeyPath("transform.rotation");
    a->fromValue = 0.0;
    a->toValue = 1.0;
    a->duration = 1;
    a->repeatCount = 3;
    // Each repeat starts from where the last one ended. After 1.5 seconds one full turn of 1.0 and
    // half of the next add up to 1.5; without this the value would be back at 0.5.
    a->cumulative = true;
    a->timingFunction = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear);
    layer->addAnimationForKey(a, "turn");
    advance(1.5);
    EXPECT_NEAR(std::get<double>(*layer->presentationLayer()->valueForKeyPath("transform.rotation")), 1.5, 1e-6);
}

}  // namespace
