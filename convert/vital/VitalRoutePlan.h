#pragma once

#include "convert/vital/VitalDestinations.h"
#include "convert/vital/VitalReaders.h"
#include "model/Curve.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace nemra
{

struct VitalImport;

/** One own route that the import makes of a Vital file: the slot (source, aux source,
    destination, curve) and its amount, bipolar switch and power, what it is, and the Vital route
    it comes from. */
struct VitalPlannedRoute
{
    enum class Role
    {
        route,          // a Vital route: its own amount, or a part a source on its amount scales
        along,          // another own value the import sets from the route's destination
        unisonLevel,    // a unison's level beside a route on its blend or spread
        chorus,         // the chorus's other values beside a route on its mix or depth
        filterSweep,    // a calibrated filter's level or resonance beside a route on its cutoff
        lfoKeytrack,    // an LFO's key-tracked rate
        filterKeytrack, // a filter's key tracking
        velocity,       // an oscillator's velocity tracking
    };

    Role role = Role::route;
    int entry = 0; // the Vital route (from 1) it comes from; 0 for a setting's own
    ModSlot slot;
    float amount = 0.0f, bipolar = 0.0f, curve = 0.0f, auxCurve = 0.0f;
    bool followed = false; // its curve follows its destination's law along the source
    bool bypassed = false;
};

/** What the import makes of the routes of a Vital file: the own routes in the order they take
    their slots (at most the 64 the import fills), the own values they set beside them (value
    index and value: the filters' resonance and level where envelopes hold the cutoff, the levels
    that velocity tracking lowers, the rates of key-tracked LFOs), its notes in the order made,
    and the count of routes without a counterpart. */
struct VitalRoutePlan
{
    std::vector<VitalPlannedRoute> routes;
    std::vector<std::pair<int, float>> values;
    juce::StringArray notes;
    int unmatched = 0;
};

/** The plan of the routes of the import's settings, read against what the import built before
    them (oscillators, sample, filters, envelopes, LFOs and effects). Changes nothing. */
VitalRoutePlan planVitalRoutes (const VitalImport& state);

/** Fills the import's slots, values and notes from a plan of its own settings. */
void applyVitalRoutePlan (VitalImport& state, const VitalRoutePlan& plan);

// ---------------------------------------------------------------------------------------------
// Reading a Vital route: the import's other steps and the export read routes through these.

/** The Vital source name of an own source; empty when Vital has none. LFO 9 and 10 are
    Vital's random generators 1 and 2. */
juce::String vitalSourceName (ModSource source);

/** The own source for a Vital source name, 0 when there is none. `envStandIn` holds the own
    LFOs (0..9, or -1) that stand in for Vital's envelopes 5 and 6. */
ModSource ownSourceForVital (const std::array<int, 2>& envStandIn, const juce::String& name);

/** One route of a Vital file: its entry of the settings' "modulations" and its
    "modulation_<k>_" settings, as Vital plays them. The import reads routes as these, the export
    writes them. */
struct VitalRouteEntry
{
    juce::String source, destination;
    double amount = 0.0; // within Vital's -1..1 (vitalRouteAmount)
    bool bipolar = false, stereo = false, bypass = false;
    double power = 0.0;
    std::optional<VitalLine> line; // its "line_mapping", when it has one
    int amountOf = 0;              // the route (from 1) whose amount it moves (vitalAmountRoute), 0 for none

    /** The line as an own curve, where it draws more than the straight line; none otherwise. */
    std::optional<Curve> mapping() const;
};

/** The key of route k's (from 1) setting: "modulation_<k>_<suffix>". */
juce::String vitalRouteKey (int k, const char* suffix);

/** The destination of a route on route k's amount: "modulation_<k>_amount". */
juce::String vitalAmountDestination (int k);

/** Route k (from 1) of the settings: its entry and settings; a default entry past the entries. */
VitalRouteEntry readVitalRouteEntry (const juce::var& settings, int k);

/** Writes route k (from 1): its entry in `modulations` (appended as the next when k is one past
    their end), with the line that draws `mapping` when given, and its settings
    (writeVitalRouteSettings). */
void writeVitalRouteEntry (juce::DynamicObject& settings, juce::Array<juce::var>& modulations, int k, const VitalRouteEntry& entry,
                           const Curve* mapping = nullptr);

/** Writes route k's settings ("modulation_<k>_" amount, bipolar, power, stereo, bypass), which
    the settings hold already (setVitalSetting). */
void writeVitalRouteSettings (juce::DynamicObject& settings, int k, const VitalRouteEntry& entry);

/** The sources on a Vital file's route amounts: for route k (from 1), the entries (from 1, in the
    file's order) whose destination is "modulation_k_amount" and that have a source, an amount and
    no bypass (or a bypass too, `withBypassed`). */
using VitalAmountSources = std::map<int, std::vector<int>>;
VitalAmountSources vitalAmountSources (const juce::var& settings, bool withBypassed = false);

/** Whether route k (from 1) of the file plays: it has a source, is not bypassed, and has an amount
    or a source on its amount (a route stored at 0 plays scaled by the sources on its amount). */
bool vitalRoutePlays (const juce::var& settings, int k, const VitalAmountSources& amountSources);

/** True when an entry of the settings' "modulations" that plays (vitalRoutePlays) targets the
    named Vital setting. */
bool isVitalModulated (const juce::var& settings, const juce::String& vitalName);

/** Route k's (from 1) own amount, within Vital's -1..1 (0 when it is not a number). */
double vitalRouteAmount (const juce::var& settings, int k);

/** The lowest and highest amount route k takes: its own, moved by each source on it by up to twice
    that source's amount, within -1..1: Vital clamps a route's amount with what its sources add. */
std::pair<double, double> vitalRouteAmountRange (const juce::var& settings, int k, const VitalAmountSources& amountSources);

/** Below this share of a source's swing on a route's amount (twice the source's amount), the
    route's own amount folds into the route the source scales: one own route, scaled by the source,
    where a plain route beside it would be small. */
constexpr double kVitalAmountFoldShare = 0.0;

/** Whether a route's own amount folds into the route that a source on its amount scales, that
    source moving the amount by up to `swing` (twice its own amount). */
inline bool vitalAmountFolds (double own, double swing)
{
    return std::abs (own) <= kVitalAmountFoldShare * std::abs (swing);
}

/** One of the own routes the import makes of a Vital route: the plain route of its own amount
    (`from` 0), or the route scaled by the source of entry `from` (from 1) on its amount, which moves
    the amount by up to twice that source's amount. Vital clamps the amount with what its sources
    add to -1..1: each source's part plays as that source alone on the route's own amount, reaching
    `amount` at the source's `knee` and holding it there (1: at its top). `limited`: the sources
    together take the amount past Vital's clamp, where the parts play on. */
struct VitalRoutePart
{
    int from = 0;
    double amount = 0.0;
    double knee = 1.0;
    bool limited = false;
};

/** The part a source swinging a route's amount by `reach` plays on an amount `from` (the
    route's own, or 0 where it folds into the part): its amount within Vital's clamp of from + reach
    to -1..1, and the knee where it reaches that (1 where it does not). `from` of the part is 0. */
VitalRoutePart vitalSourcePart (double from, double reach);

/** The own routes of route k (from 1): its own amount, then one per source on its amount that
    `usable` takes (every one without it), the own amount folding into the first of those where it
    is at most kVitalAmountFoldShare of that one's swing; each clamped as VitalRoutePart says. */
std::vector<VitalRoutePart> vitalRouteParts (const juce::var& settings, int k, const VitalAmountSources& amountSources,
                                             const std::function<bool (int)>& usable = {});

/** Where the routes take a Vital setting, in the setting's units over a range of `span`. */
struct VitalRouteReach
{
    double fixed = 0.0;  // what the macros add at their stored values
    double up = 0.0;     // the most all routes add together, every source (a macro too) at 0 or 1
    double down = 0.0;   // the least (0 or below) all routes add together, alike
    double apart = 0.0;  // the most the own routes made of them add, each part apart (vitalRouteParts)
    bool moving = false; // a route from another source than a macro, or one whose amount a source moves
    juce::StringArray sources; // the Vital sources of the routes, each once
};

/** The reach of the routes on a Vital setting, one way (source x amount) or both ways
    ((source - 0.5) x amount): each macro at its stored value through its route's mapping (or
    power), and every source anywhere from 0 to 1 with its amount moved by the sources on it. */
VitalRouteReach vitalRouteReach (const juce::var& settings, const juce::String& destination, double span);

/** The aux curve of a part whose source brings its route to Vital's largest amount at `knee`
    (0..1): up in a line to the knee, held from there. */
Curve vitalAmountKneeCurve (double knee);

/** The knee of an aux curve that vitalAmountKneeCurve makes; -1 for any other curve. */
double vitalAmountKnee (const Curve& curve);

/** Vital plays a route's source x (0..1) through its stored power p as
    (e^(-p x) - 1) / (e^(-p) - 1): a positive power bends the route up. */
double vitalPowerCurve (double x, double power) noexcept;

/** Up to this size a Vital power plays within 0.001 of the straight route: the import reads it
    straight and the export writes none. */
constexpr double kVitalStraightPower = 0.008;

/** Vital's largest route power either way: it holds a stored power within it. */
constexpr double kVitalMaxPower = 10.0;

/** A bent segment of a mapping under a power is drawn in this many straight stretches of its
    mapping value: a power bends a straight stretch into one own segment exactly. */
constexpr int kVitalBentSteps = 16;

/** How an own route plays a Vital route's input: its source through the mapping (the drawn line,
    or none), then, one way, the mapping's value m bent by the power as sign (m) x
    vitalPowerCurve (|m|); both ways, 2m - 1 bent so and shifted back, so that each half bends away
    from the middle. The curve through the mapping's points (and where a bipolar one crosses the
    middle) plays it exactly where the power bends a straight stretch of the mapping, or bends
    nothing; a mapping's bent segment under a power is drawn through kVitalBentSteps straight
    stretches of it. The power is read as its carrier holds it (vitalPowerCarrier), within Vital's
    largest. None where the route plays its source straight. */
std::optional<Curve> vitalRouteCurve (const Curve* mapping, double power, bool bipolar);

/** The carrier of a Vital power in an own route's curve amount: ten times the power, within
    -100..100 (Vital's largest power either way). The curve amount plays nothing under a drawn
    curve; the export reads the power back from it. */
float vitalPowerCarrier (double power) noexcept;

/** A Vital power as the import plays it: as its carrier holds it, 0 within kVitalStraightPower. */
double playedVitalPower (double power) noexcept;

/** Semitones a Vital cutoff route moves the cutoff over its source's swing, per unit of amount. */
constexpr double kVitalCutoffSwing = 136.0 - 8.0;

/** Reads a Vital route's mapping (none, or its line as an own curve) and power onto an own route:
    its curve (vitalRouteCurve, or off) and the power's carrier in its curve amount. */
void readVitalRouteShape (ModSlot& route, float& curveAmount, const Curve* mapping, double power, bool bipolar);

/** The Vital mapping (none for a straight one) and power that an own route's drawn curve plays,
    where the curve is one readVitalRouteShape makes of them (points within 1e-5) with the power its
    curve amount carries; the mapping's points are the curve's, unbent by the power. None for any
    other curve, or a route without a drawn curve. */
struct VitalRouteShape
{
    std::optional<Curve> mapping;
    double power = 0.0;
};
std::optional<VitalRouteShape> vitalRouteShapeOf (const ModSlot& route, float curveAmount, bool bipolar);

/** The Vital power an own route's shaping stands for, as the export writes it: the power of the
    shape a drawn curve is (vitalRouteShapeOf), or the power that plays nearest an own bend over the
    source, one way (`off`, when given: the root mean square of what remains between them); 0 where
    the import reads the power straight. A drawn curve of another shape gives the power its curve
    amount carries. */
double vitalPowerOfRoute (const ModSlot& route, float curveAmount, bool bipolar, double* off = nullptr);

/** Whether the import follows the law of a Vital route on that destination along its source:
    not on the chorus or a unison's detune, blend or spread, whose routes keep only the law's ends
    (the chorus and unison follow their own laws). */
bool vitalFollowsRouteLaw (const juce::String& destination);

/** The own route depth (normalised) of a Vital route of `amount` on `dest` resting at `base`
    whose range spans `span`. Vital adds source x amount x span, and (source - 0.5) x amount x
    span when the route is bipolar; the own bipolar route adds (source - 0.5) x depth. */
inline float vitalRouteDepth (const Dest& dest, double base, double amount, double span, bool bipolar)
{
    return bipolar ? dest.target (base + 0.5 * amount * span) - dest.target (base - 0.5 * amount * span)
                   : dest.target (base + amount * span) - dest.target (base);
}

/** A depth as the own route's amount (percent, within -100..100). */
inline float vitalRouteDepthPercent (float depth)
{
    return std::clamp (100.0f * depth, -100.0f, 100.0f);
}

/** Whether a part of a route, of that own depth, moves its destination by nothing the own route
    holds (a swing within one step of a law): the import makes no route of it. */
inline bool vitalPartMovesNothing (float depth)
{
    return std::abs (vitalRouteDepthPercent (depth)) < 0.01f;
}

/** Whether the import follows the law of a Vital route on that destination along its source: a
    route whose amount no other source moves (`scaled`: it does), not a stereo route on a cutoff
    (`spread`), on a destination whose law it follows (vitalFollowsRouteLaw). */
inline bool vitalImportFollowsLaw (const juce::String& destination, bool scaled, bool spread = false)
{
    return ! scaled && ! spread && vitalFollowsRouteLaw (destination);
}

/** The own route that adds `path` (own normalised offsets from where its destination rests) at
    the positions `xs` of its source: its amount (percent), bipolar switch (when the path has both
    signs) and a curve through those positions, steps kept. An own route moves at most the whole
    range one way (half of it each way when bipolar): a path past that is held there, where the
    engine's clamp of the destination stops a one-way route alone anyway. */
struct VitalFollowedRoute
{
    float amount = 0.0f;
    bool bipolar = false;
    Curve curve;
};
VitalFollowedRoute vitalFollowedRoute (const std::vector<CurvePoint>& xs, const std::vector<double>& path);

/** Where the import reads a route along its source: at its drawn curve's points (their steps kept)
    and points between them, or on an even grid through its power, and the route's input there
    after its curve or power. */
struct VitalRouteInput
{
    std::vector<CurvePoint> xs;
    std::vector<double> shaped;
};
VitalRouteInput vitalRouteInput (const ModSlot& route, float power);

/** How the import reads a route through its destination's law: a Vital route on `dest` resting
    at `base` moves it by `travel` over its source ((source - 0.5) x travel when bipolar). Where
    the law's path strays more than 0.001 from the straight own route of `depth` (own normalised,
    as vitalRouteDepth gives it), the own route follows the path (vitalFollowedRoute); otherwise
    nothing: the straight route stands. */
std::optional<VitalFollowedRoute> vitalFollowLaw (const Dest& dest, double base, double travel, bool bipolar, const VitalRouteInput& input,
                                                  double depth);

/** A route's curve (its source straight when none) held within the own route's reach: a route
    `reach` times as deep as the own route can go (above 1) plays the curve's way scaled by it
    (around the middle when bipolar) up to where it reaches the end of the own range, and holds
    there. Drawn at the curve's points and evenly along the source. */
Curve vitalHeldCurve (const Curve* curve, double reach, bool bipolar);

/** How many times the own route's reach an own route's held curve is (vitalHeldCurve of the shape
    its curve amount carries, readVitalRouteShape), where it is one (points within 1e-5); none
    otherwise. */
std::optional<double> vitalHeldReach (const ModSlot& route, float curveAmount, bool bipolar);

/** Vital plays a route whose stereo switch is on inverted on the right channel. On a filter's
    cutoff the own filter's stereo spread plays that, up to an octave either way: the own route
    amount on the filter's `stereo` for a Vital amount on its cutoff, and back (one-way and
    bipolar routes alike: both swing by amount x the cutoff's range). */
float vitalStereoCutoffRoute (double amount) noexcept;
/** The same before the own route's reach holds it (percent, past -100..100 where Vital's spread is wider). */
double vitalStereoCutoffReach (double amount) noexcept;
double vitalStereoCutoffAmount (double routeAmount) noexcept;

} // namespace nemra
