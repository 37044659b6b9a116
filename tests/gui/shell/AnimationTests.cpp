/*
 * Steps the animation module by hand and checks values, fades, callbacks, ghosts and the timer at
 * exact moments. A ManualClock replaces real time: a test advances it and calls anim::tick(), so a
 * result depends on the chosen milliseconds and not on the machine's speed. The running animations
 * are shared by all tests in the process, so each test first drains what is left with finishAll()
 * before it counts anything.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Animation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace animationTests
{

using namespace nemra::gui;

namespace
{

const juce::Identifier kValue ("value");

// Cubic ease-out, the curve the tests expect: fast at first, slow at the end. Progress 0.25 gives
// 0.578125 and 0.5 gives 0.875.
float eased (float t)
{
    return 1.0f - std::pow (1.0f - t, 3.0f);
}

/** Advances the clock and ticks until nothing runs (bounded). */
void finishAll (nemra::test::ManualClock& clock)
{
    // The bound of 100 ticks of 16 ms covers 1.6 s, far beyond the longest duration used here (120
    // ms), and keeps an animation that never ends from hanging the run.
    for (int i = 0; i < 100 && anim::runningCount() > 0; ++i)
    {
        clock.advance (16.0);
        anim::tick();
    }
}

} // namespace

TEST (Animation, ToWithoutDistanceOrDurationSetsAtOnce)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component c;
    anim::set (c, kValue, 0.5f);

    anim::to (c, kValue, 1.0f, 100);
    EXPECT_EQ (anim::runningCount(), 1);
    anim::to (c, kValue, 0.25f, 0); // zero duration ends the running one and sets
    EXPECT_FLOAT_EQ (anim::get (c, kValue, -1.0f), 0.25f);
    // A further tick shows that the cancelled animation towards 1.0 no longer writes over 0.25.
    anim::tick();
    EXPECT_EQ (anim::runningCount(), 0);
    EXPECT_FLOAT_EQ (anim::get (c, kValue, -1.0f), 0.25f);

    anim::to (c, kValue, 0.250001f, 100); // within 0.00001: no animation
    EXPECT_EQ (anim::runningCount(), 0);
    EXPECT_FLOAT_EQ (anim::get (c, kValue, -1.0f), 0.250001f);
    // A property that was never set yields the fallback passed in.
    EXPECT_FLOAT_EQ (anim::get (c, "missing", 7.0f), 7.0f);
}

TEST (Animation, ASecondToStartsFromWhereTheFirstHadReached)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component c;
    anim::set (c, kValue, 0.0f);

    anim::to (c, kValue, 1.0f, 100);
    clock.advance (50.0);
    anim::tick();
    const float halfway = anim::get (c, kValue, -1.0f);
    EXPECT_NEAR (halfway, eased (0.5f), 1e-5f);

    // Starts from the 0.875 reached so far, not from 1.0. After a quarter of the new duration the
    // value is 0.875 * (1 - 0.578125), about 0.369.
    anim::to (c, kValue, 0.0f, 100);
    clock.advance (25.0);
    anim::tick();
    EXPECT_EQ (anim::runningCount(), 1); // the first one was superseded
    EXPECT_NEAR (anim::get (c, kValue, -1.0f), halfway * (1.0f - eased (0.25f)), 1e-5f);

    finishAll (clock);
    EXPECT_FLOAT_EQ (anim::get (c, kValue, -1.0f), 0.0f);
    EXPECT_FALSE (anim::isTimerRunning());
}

TEST (Animation, TrackJumpsFirstThenFollowsTheEasedCurve)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component c;
    // With no earlier value to start from, the first call takes the target at once. The next call,
    // with a new target, still returns the old value and starts the animation.
    EXPECT_FLOAT_EQ (anim::track (c, "aHover", 1.0f, 120), 1.0f);
    EXPECT_EQ (anim::runningCount(), 0);

    EXPECT_FLOAT_EQ (anim::track (c, "aHover", 0.0f, 120), 1.0f);
    for (float t : { 0.25f, 0.5f, 0.75f })
    {
        clock.advance (30.0);
        anim::tick();
        // Calling track() again with the same target must not restart the curve; the values keep
        // falling through about 0.422, 0.125 and 0.016.
        EXPECT_NEAR (anim::track (c, "aHover", 0.0f, 120), 1.0f - eased (t), 1e-5f);
    }
    finishAll (clock);
    EXPECT_FLOAT_EQ (anim::track (c, "aHover", 0.0f, 120), 0.0f);
}

TEST (Animation, CompletionRunsOnceAndNeverForADeletedComponent)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    int done = 0, fadeDone = 0;
    std::vector<float> frames;
    {
        juce::Component c;
        anim::run (c, 48, [&] (float t) { frames.push_back (t); }, [&] { ++done; });
        // Finishes inside the scope, while the component is still alive, so the completion is due.
        finishAll (clock);
    }
    EXPECT_EQ (done, 1);
    ASSERT_FALSE (frames.empty());
    EXPECT_FLOAT_EQ (frames.back(), 1.0f);

    auto doomed = std::make_unique<juce::Component>();
    doomed->setVisible (true);
    anim::run (*doomed, 100, {}, [&] { ++done; });
    anim::fadeOut (*doomed, 100, [&] { ++fadeDone; });
    // Ticks halfway so that both animations are under way when the component is deleted. Neither
    // completion may run after that.
    clock.advance (50.0);
    anim::tick();
    EXPECT_LT (doomed->getAlpha(), 1.0f);
    doomed.reset();
    finishAll (clock);
    EXPECT_EQ (done, 1);
    EXPECT_EQ (fadeDone, 0);
    EXPECT_EQ (anim::runningCount(), 0);
}

TEST (Animation, FadesEndVisibleOrHiddenWithIdentityTransform)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component c;
    c.setBounds (0, 0, 100, 50);
    c.setVisible (false);

    anim::fadeIn (c, 100, 0.0f, 10.0f, 0.9f);
    EXPECT_TRUE (c.isVisible());
    EXPECT_FLOAT_EQ (c.getAlpha(), 0.0f);
    clock.advance (50.0);
    anim::tick();
    EXPECT_NEAR (c.getAlpha(), eased (0.5f), 0.01f);
    // Halfway through, the fade also carries a transform, which must be gone at the end.
    EXPECT_TRUE (c.isTransformed());
    finishAll (clock);
    EXPECT_FLOAT_EQ (c.getAlpha(), 1.0f);
    EXPECT_FALSE (c.isTransformed());

    bool hidden = false;
    // The callback records visibility itself, which proves that the component is hidden before the
    // completion runs. Alpha returns to 1 afterwards, so showing the component again does not
    // leave it transparent.
    anim::fadeOut (c, 100, [&] { hidden = ! c.isVisible(); }, 0.0f, 6.0f);
    finishAll (clock);
    EXPECT_TRUE (hidden);
    EXPECT_FLOAT_EQ (c.getAlpha(), 1.0f);
    EXPECT_FALSE (c.isTransformed());
}

TEST (Animation, TimerStopsAfterTheLastAnimationAndRestarts)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component c;
    anim::set (c, kValue, 0.0f);
    anim::to (c, kValue, 1.0f, 32);
    EXPECT_TRUE (anim::isTimerRunning());
    finishAll (clock);
    EXPECT_FALSE (anim::isTimerRunning());
    // A stopped timer must start again for the next animation, or that one would never advance.
    anim::to (c, kValue, 0.0f, 32);
    EXPECT_TRUE (anim::isTimerRunning());
    finishAll (clock);
}

TEST (Animation, CrossFadeAddsAGhostOnlyForVisibleSizedChildren)
{
    nemra::test::ManualClock clock;
    finishAll (clock); // what earlier tests left running
    juce::Component parent, child, orphan;
    parent.setBounds (0, 0, 200, 100);
    parent.addAndMakeVisible (child);
    child.setBounds (10, 10, 50, 40);
    orphan.setBounds (0, 0, 50, 40);
    orphan.setVisible (true);

    anim::crossFade (orphan, 100); // no parent
    child.setVisible (false);
    anim::crossFade (child, 100);   // invisible
    child.setVisible (true);
    child.setSize (0, 40);
    anim::crossFade (child, 100);   // no width
    // The one child is the component itself: none of the three calls added a ghost.
    EXPECT_EQ (parent.getNumChildComponents(), 1);

    child.setBounds (10, 10, 50, 40);
    anim::crossFade (child, 100);
    // A second fade adds another ghost instead of replacing the first, giving three children.
    // Index 2 is the topmost, and it must let clicks through to the real component.
    anim::crossFade (child, 100);
    ASSERT_EQ (parent.getNumChildComponents(), 3);
    EXPECT_EQ (parent.getChildComponent (2)->getBounds(), child.getBounds());
    bool clicks = true, childClicks = true;
    parent.getChildComponent (2)->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    // The area spans -20 to 10 on both axes, so clipping leaves 10 x 10 at the origin. The next
    // area starts at x = 60, beyond the child's width of 50.
    anim::crossFadeArea (child, { -20, -20, 30, 30 }, 100); // clipped to the child
    ASSERT_EQ (child.getNumChildComponents(), 1);
    EXPECT_EQ (child.getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 0, 10, 10));
    anim::crossFadeArea (child, { 60, 0, 10, 10 }, 100); // outside: nothing
    EXPECT_EQ (child.getNumChildComponents(), 1);

    finishAll (clock);
    EXPECT_EQ (parent.getNumChildComponents(), 1);
    EXPECT_EQ (child.getNumChildComponents(), 0);
    nemra::test::drainPending(); // the ghosts are deleted asynchronously
}

} // namespace animationTests
