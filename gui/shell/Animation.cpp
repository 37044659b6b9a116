/*
 * Moves component properties and calls frame callbacks over time from one shared 60 Hz timer. The
 * functions that animate hand an entry to the Animator, whose advance turns elapsed time into
 * eased progress and either calls the entry's callback or writes a float into the component's
 * properties and repaints it; painting code reads that float back with get or track. Cross-fades
 * lay a snapshot of the old look over the new one and fade it away. The animation list and the
 * clock have no lock, so calls belong on the message thread, where juce::Timer fires.
 */
#include "gui/shell/Animation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nemra::gui::anim
{

namespace
{

// An empty function means JUCE's millisecond counter. The function-local static is created on
// first use.
std::function<double()>& clock()
{
    static std::function<double()> c;
    return c;
}

double nowMs()
{
    return clock() != nullptr ? clock()() : juce::Time::getMillisecondCounterHiRes();
}

class Animator final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    static Animator& instance()
    {
        if (current == nullptr)
            current = new Animator();
        return *current;
    }

    // Null until the first animation starts; set, tick and the queries use it so that they do not
    // create an animator.
    static Animator* existing() { return current; }

    ~Animator() override
    {
        stopTimer();
        // Clearing the pointer makes existing() return null after shutdown instead of a dangling
        // address.
        if (current == this)
            current = nullptr;
    }

    void add (Animation a)
    {
        // A named property has one live animation per component, and a new one replaces it.
        // Entries made by run have a null name and skip this, so several can run on one component
        // side by side.
        if (! a.property.isNull())
            endAnimations (a.target.getComponent(), a.property);
        animations.push_back (std::move (a));
        if (! isTimerRunning())
            startTimerHz (60);
    }

    // Entries are marked and not erased, because a callback may call this while advance is walking
    // the list. An animation ended this way does not call its onDone.
    void endAnimations (const juce::Component* c, const juce::Identifier& property)
    {
        for (auto& a : animations)
            if (a.target.getComponent() == c && a.property == property)
                a.finished = true;
    }

    void advance()
    {
        const double now = nowMs();
        // Animations added by a callback wait for the next tick. The second bound covers a
        // callback that calls tick, since the nested advance may shrink the list.
        const size_t count = animations.size();
        for (size_t i = 0; i < count && i < animations.size(); ++i)
        {
            if (animations[i].finished)
                continue;
            auto* c = animations[i].target.getComponent();
            // When the target has been deleted the entry is dropped without calling onFrame or
            // onDone.
            if (c == nullptr)
            {
                animations[i].finished = true;
                continue;
            }

            const double duration = animations[i].duration;
            double d = 1.0;
            // The clock is in milliseconds, start and duration in seconds. With start 2.0,
            // duration 0.2 and the clock at 2100, d is 0.5 and the cubic ease-out gives 0.875.
            if (duration > 0.0)
                d = (now / 1000.0 - animations[i].start) / duration;
            const float t = (float) juce::jlimit (0.0, 1.0, d);
            const float eased = 1.0f - std::pow (1.0f - t, 3.0f);

            if (animations[i].onFrame != nullptr)
            {
                // The callback is copied because it may add an animation, and a growing vector
                // would move the stored function while it runs.
                auto onFrame = animations[i].onFrame;
                onFrame (eased);
            }
            else
            {
                const auto& a = animations[i];
                c->getProperties().set (a.property, a.from + (a.to - a.from) * eased);
                c->repaint();
            }

            // The callback may have added animations (the vector may have moved) or ended this one.
            if (i < animations.size() && (d >= 1.0 || duration <= 0.0) && ! animations[i].finished)
            {
                // Marked before onDone runs, so a nested advance cannot finish the entry a second
                // time.
                animations[i].finished = true;
                if (auto onDone = animations[i].onDone)
                    onDone();
            }
        }

        // Erasing waits until the loop is over so that its indices stay valid. The timer stops
        // with an empty list, and add starts it again.
        animations.erase (std::remove_if (animations.begin(), animations.end(),
                                          [] (const Animation& a) { return a.finished; }),
                          animations.end());
        if (animations.empty())
            stopTimer();
    }

    int size() const { return (int) animations.size(); }
    bool running() const { return isTimerRunning(); }

private:
    Animator() = default;
    void timerCallback() override { advance(); }

    std::vector<Animation> animations;
    static inline Animator* current = nullptr;
};

/** A still picture drawn over part of its parent while it fades. */
class Ghost final : public juce::Component
{
public:
    explicit Ghost (juce::Image im) : image (std::move (im))
    {
        setInterceptsMouseClicks (false, false);
    }

    void paint (juce::Graphics& g) override
    {
        g.setOpacity (juce::jlimit (0.0f, 1.0f, alpha));
        // Shifts the picture inside unchanged bounds, which clip it and which addGhost compares
        // with its area.
        g.drawImage (image, getLocalBounds().toFloat().translated (offsetX, offsetY));
    }

    juce::Image image;
    float alpha = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
};

void start (juce::Component& c, const juce::Identifier& property, float from, float target, int durationMs,
            std::function<void (float)> onFrame, std::function<void()> onDone)
{
    Animation a;
    a.target = &c;
    a.property = property;
    a.from = from;
    a.to = target;
    a.start = nowMs() / 1000.0;
    a.duration = durationMs / 1000.0;
    a.onFrame = std::move (onFrame);
    a.onDone = std::move (onDone);
    Animator::instance().add (std::move (a));
}

juce::Image snapshotOf (juce::Component& c, juce::Rectangle<int> area)
{
    // The snapshot is taken at the display scale, held between 1 and 3, so the picture stays sharp
    // on dense screens without growing without limit.
    const float scale = juce::jlimit (1.0f, 3.0f, juce::Component::getApproximateScaleFactorForComponent (&c));
    return c.createComponentSnapshot (area, true, scale);
}

} // namespace

// onFrame must hold a function: advance treats an entry without one as a property animation, and
// this one has no property name.
void run (juce::Component& c, int durationMs, std::function<void (float)> onFrame, std::function<void()> onDone)
{
    start (c, {}, 0.0f, 1.0f, durationMs, std::move (onFrame), std::move (onDone));
}

float get (const juce::Component& c, const juce::Identifier& property, float fallback)
{
    if (const auto* v = c.getProperties().getVarPointer (property))
        return (float) static_cast<double> (*v);
    return fallback;
}

void set (juce::Component& c, const juce::Identifier& property, float value)
{
    // A running animation would overwrite the value on its next frame, so it is ended first.
    if (auto* animator = Animator::existing())
        animator->endAnimations (&c, property);
    c.getProperties().set (property, value);
    c.repaint();
}

void to (juce::Component& c, const juce::Identifier& property, float target, int durationMs)
{
    // A property without a value falls back to the target, so the first call sets it at once
    // without animating.
    const float from = get (c, property, target);
    if (std::abs (from - target) >= 0.00001f && durationMs > 0)
        start (c, property, from, target, durationMs, {}, {});
    else
        set (c, property, target);
}

// Can be called on each paint: the last target is kept under the property's name plus "_t", and an
// animation starts when the target differs from it. The first call stores the target and shows it
// at once. If 0 to 1 has reached 0.6 when the target returns to 0, the new animation runs from
// 0.6.
float track (juce::Component& c, const juce::Identifier& property, float target, int durationMs)
{
    const juce::Identifier targetId (property.toString() + "_t");
    auto& props = c.getProperties();
    if (! props.contains (targetId))
    {
        props.set (targetId, target);
        props.set (property, target);
        return target;
    }

    if (std::abs (get (c, targetId, target) - target) > 0.0001f)
    {
        props.set (targetId, target);
        start (c, property, get (c, property, target), target, durationMs, {}, {});
    }
    return get (c, property, target);
}

void fadeIn (juce::Component& c, int durationMs, float dx, float dy, float startScale)
{
    // Made transparent before it becomes visible, so it does not flash at full opacity ahead of
    // the first frame.
    c.setAlpha (0.0f);
    c.setVisible (true);
    juce::Component::SafePointer<juce::Component> safe (&c);
    run (c, durationMs,
         [safe, dx, dy, startScale] (float t)
         {
             if (auto* comp = safe.getComponent())
             {
                 comp->setAlpha (t);
                 const float s = startScale + (1.0f - startScale) * t;
                 const auto centre = comp->getLocalBounds().toFloat().getCentre();
                 // Scales about the centre, then shifts by what is left of the offset: with dx 10
                 // and t 0.875 that is 1.25 pixels. The last step resets the transform, so one the
                 // component had before is lost.
                 comp->setTransform (juce::AffineTransform::scale (s, s, centre.x, centre.y)
                                         .translated (dx * (1.0f - t), dy * (1.0f - t)));
             }
         },
         [safe]
         {
             if (auto* comp = safe.getComponent())
             {
                 comp->setAlpha (1.0f);
                 comp->setTransform ({});
             }
         });
}

void fadeOut (juce::Component& c, int durationMs, std::function<void()> onDone, float dx, float dy)
{
    // Fading starts from the current alpha, so a half-transparent component does not jump to
    // opaque.
    const float a0 = c.getAlpha();
    juce::Component::SafePointer<juce::Component> safe (&c);
    run (c, durationMs,
         [safe, a0, dx, dy] (float t)
         {
             if (auto* comp = safe.getComponent())
             {
                 comp->setAlpha (a0 * (1.0f - t));
                 comp->setTransform (juce::AffineTransform::translation (dx * t, dy * t));
             }
         },
         [safe, onDone = std::move (onDone)]
         {
             if (auto* comp = safe.getComponent())
             {
                 // Hidden first, then alpha and transform are restored, so the reset does not show
                 // and a later setVisible finds it normal.
                 comp->setVisible (false);
                 comp->setAlpha (1.0f);
                 comp->setTransform ({});
             }
             // Reached when the animation completes; if the component is deleted earlier, advance
             // drops the entry and onDone does not run.
             if (onDone != nullptr)
                 onDone();
         });
}

void addGhost (juce::Component& parent, juce::Rectangle<int> area, juce::Image image, int durationMs, float dx, float dy)
{
    for (auto* child : parent.getChildren())
        if (auto* ghost = dynamic_cast<Ghost*> (child); ghost != nullptr && ghost->getBounds() == area)
        {
            ghost->alpha = 0.0f;
            ghost->repaint();
        }

    // A JUCE parent does not own its children, so the ghost is deleted by its own final callback.
    // It survives a deleted parent, and safeParent is null by then.
    auto* ghost = new Ghost (std::move (image));
    parent.addAndMakeVisible (ghost);
    ghost->setBounds (area);
    ghost->toFront (false);

    juce::Component::SafePointer<juce::Component> safeParent (&parent);
    juce::Component::SafePointer<Ghost> safeGhost (ghost);
    run (*ghost, durationMs,
         [safeGhost, dx, dy] (float t)
         {
             if (auto* g = safeGhost.getComponent())
             {
                 g->alpha = 1.0f - t;
                 g->offsetX = dx * t;
                 g->offsetY = dy * t;
                 g->repaint();
             }
         },
         [safeGhost, safeParent]
         {
             if (auto* g = safeGhost.getComponent())
             {
                 if (auto* p = safeParent.getComponent())
                     p->removeChildComponent (g);
                 // Deletion is posted as a message, so it happens after the advance that is
                 // running this callback has returned.
                 juce::MessageManager::callAsync ([safeGhost] { delete safeGhost.getComponent(); });
             }
         });
}

// Call it before changing the component: the snapshot keeps the old look and fades above the new
// one. The ghost becomes a sibling, so a component without a parent is left alone.
void crossFade (juce::Component& c, int durationMs, float dx, float dy)
{
    auto* parent = c.getParentComponent();
    if (parent == nullptr || ! c.isVisible() || c.getWidth() <= 0 || c.getHeight() <= 0)
        return;
    addGhost (*parent, c.getBounds(), snapshotOf (c, c.getLocalBounds()), durationMs, dx, dy);
}

// Here the ghost is a child of the component itself, so area is in local coordinates and is cut to
// the bounds.
void crossFadeArea (juce::Component& c, juce::Rectangle<int> area, int durationMs, float dx, float dy)
{
    area = area.getIntersection (c.getLocalBounds());
    if (! c.isVisible() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    addGhost (c, area, snapshotOf (c, area), durationMs, dx, dy);
}

// An empty function brings back JUCE's counter. Running animations keep start times from the
// previous clock, so switch before starting any.
void setClock (std::function<double()> milliseconds)
{
    clock() = std::move (milliseconds);
}

double now()
{
    return nowMs();
}

// Advances by hand without waiting for the timer; together with setClock this steps animations at
// chosen times.
void tick()
{
    if (auto* animator = Animator::existing())
        animator->advance();
}

// Entries already marked as finished count until the next advance erases them.
int runningCount()
{
    auto* animator = Animator::existing();
    return animator != nullptr ? animator->size() : 0;
}

bool isTimerRunning()
{
    auto* animator = Animator::existing();
    return animator != nullptr && animator->running();
}

} // namespace nemra::gui::anim
