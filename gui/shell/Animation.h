#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Small animations of component properties and callbacks on one process-wide 60 Hz timer,
    eased with 1 - (1 - t)^3. Components are held weakly: an animation whose component is gone
    ends without its completion. Message thread only. */
namespace nemra::gui::anim
{

struct Animation
{
    juce::Component::SafePointer<juce::Component> target;
    juce::Identifier property;     // empty for callback animations
    float from = 0.0f, to = 0.0f;
    double start = 0.0;            // seconds
    double duration = 0.0;         // seconds
    std::function<void (float)> onFrame;
    std::function<void()> onDone;
    bool finished = false;
};

/** Starts a callback animation: onFrame gets the eased progress on every tick, onDone runs once. */
void run (juce::Component& c, int durationMs, std::function<void (float)> onFrame, std::function<void()> onDone = {});

float get (const juce::Component& c, const juce::Identifier& property, float fallback);
/** Ends running animations of the property (without their completion), stores, repaints. */
void set (juce::Component& c, const juce::Identifier& property, float value);
/** Animates the property from its current value to the target. */
void to (juce::Component& c, const juce::Identifier& property, float target, int durationMs);
/** For paint code: the property's current value while it follows the target (kept in
    property + "_t"); the first call jumps straight to the target. */
float track (juce::Component& c, const juce::Identifier& property, float target, int durationMs);

void fadeIn (juce::Component& c, int durationMs, float dx = 0.0f, float dy = 0.0f, float startScale = 1.0f);
void fadeOut (juce::Component& c, int durationMs, std::function<void()> onDone = {}, float dx = 0.0f, float dy = 0.0f);

/** A still picture over `area` of the parent that fades out (and drifts by dx, dy). */
void addGhost (juce::Component& parent, juce::Rectangle<int> area, juce::Image image, int durationMs,
               float dx = 0.0f, float dy = 0.0f);
/** Fades a snapshot of the component out over whatever it shows next. */
void crossFade (juce::Component& c, int durationMs, float dx = 0.0f, float dy = 0.0f);
void crossFadeArea (juce::Component& c, juce::Rectangle<int> area, int durationMs, float dx = 0.0f, float dy = 0.0f);

/** The animator's clock in milliseconds; tests install their own (empty: the
    high-resolution clock). */
void setClock (std::function<double()> milliseconds);
/** The animator's clock now, in milliseconds; for other timed displays that tests drive too. */
double now();
/** Advances every running animation once, as the timer does. */
void tick();
/** Animations currently held by the animator, and whether its timer runs. */
int runningCount();
bool isTimerRunning();

} // namespace nemra::gui::anim
