#pragma once

#include "model/Curve.h"

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Spire's codes, knob tables and amount laws, shared by the steps of the Spire importer and
// reachable from its tests. Pure functions over constant tables; any thread.

namespace nemra::fx
{
class FxUnit;
}

namespace nemra::spire
{

/** The preset's parameters by name (exact, case-sensitive), in byte order of the names. */
using Params = std::map<std::string, float, std::less<>>;

/** The row a choice value selects: the first row whose bound b has v <= b + 0.0000002, the last
    row when none does. */
int choiceRow (double v, std::span<const double> bounds) noexcept;

/** choiceRow over `rows` rows whose bounds are 0.001, 0.002, ... and 1.0 for the last. */
int choiceRow (double v, int rows) noexcept;

/** One point of a knob table: x in thousandths of the knob's travel. */
struct KnobPoint
{
    double x;
    double y;
};

/** The table at 1000 v, linear between points; the first y at or below the first x, the last
    y above the last x. */
double knob (double v, std::span<const KnobPoint> points) noexcept;

/** Piecewise linear over points (x, y) with x rising; ends held outside. */
double lerpTable (double x, std::span<const KnobPoint> points) noexcept;

constexpr int kNumSources = 33;
constexpr int kNumTargets = 230;

/** The name of a source or target code ("off" for row 0). */
const std::string& sourceName (double code);
const std::string& targetName (double code);
const std::string& sourceNameAt (int row);
const std::string& targetNameAt (int row);

/** Spire's amount law for a bipolar amount c: sign (c) D(|c|), D ending at 1.00096. */
float depthCurve (float c) noexcept;

/** Spire's velocity response at the 19 velocities 0, 1, 8, ... 127, as (velocity / 127, y). */
std::span<const KnobPoint> velocityCurve() noexcept;

/** Beats of a note length text a/b: 4a / max (b, 1); 1 for a text without "/". */
double noteBeats (std::string_view text);

/** The 21 note-length rows of the LFO, stepper and arpeggiator choices, "16/1" first. */
const std::string& noteLengthName (double code);

/** One modulation of the preset. */
struct Route
{
    std::string source;
    std::string target;
    std::string key;
    float amount = 0.5f;
    float velocity = 0.5f;
};

/** The preset's modulations: envelope then LFO direct targets, then matrix slots 1..15 (a slot
    without "slot<s>_Src1" skipped), each slot target once per source that is not off. */
std::vector<Route> collectRoutes (const Params& params);

/** True when a route has the target, a source other than off and |amount - 0.5| > 0.001. */
bool isTargetModulated (const std::vector<Route>& routes, std::string_view target);

/** Spire's EQ Q for a knob 0..1 (log-linear between measured points). */
double spireQ (double x) noexcept;

/** Sets the unit's mix and level so that its law gives wet and dry gains in the ratio W : D
    (the first of 1,001 mix steps closest in angle), scaled to reach the larger of the two. */
void setWetDryGains (fx::FxUnit& unit, float wet, float dry, int law);

/** A tempo-synced length: index into the lengths and a variant (0 straight, 1 triplet,
    2 dotted). */
struct SyncChoice
{
    int index = 7;
    int variant = 0;
};

/** The nearest of the LFO's sync lengths 128 .. 1/128 beats, straight, triplet or dotted. */
SyncChoice lfoSyncFor (double beats) noexcept;

/** The nearest arpeggiator bucket c = 0..8 as played: 4 / 2^c straight, (8/3) / 2^c triplet,
    3 / 2^c dotted. */
SyncChoice arpSyncFor (double beats) noexcept;

/** Amount laws of the modulation kinds that need no preset state (percent of the own range):
    0 pitch of all oscillators, 1 pitch of one oscillator, 2 linear, 4 cutoff, 5 wave mix,
    8 chorus filter; any other kind reads as 2. */
float amountLaw (int kind, float c) noexcept;

/** Kind 6: percent of the EQ gain range when Spire's band level v moves by depth (c). */
float eqGainAmount (float v, float c) noexcept;

} // namespace nemra::spire
