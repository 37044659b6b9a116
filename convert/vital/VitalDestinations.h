#pragma once

#include "model/ModRouting.h"
#include "model/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace nemra
{

struct VitalImport;

/** Another own value that the import sets from the same Vital parameter: where it is, its spec
    and the law from a Vital value to its plain value. */
struct DestAlong
{
    ModDestination dest;
    const ParamSpec* spec = nullptr;
    std::function<double (double)> toOwn;
};

/** The own destination a Vital modulation destination stands for, with the Vital parameter's
    range and the law from a Vital value to the own parameter's plain value; `along` holds the
    other own values the import sets from that parameter, which a route takes along. */
struct Dest
{
    ModDestination dest;
    const ParamSpec* spec = nullptr;
    double lo = 0.0;
    double hi = 1.0;
    std::function<double (double)> toOwn;
    double beyond = 0.0;   // own normalised value per Vital unit past lo and hi (0: see vitalRouteTarget)
    bool straight = false; // the own normalised value goes at `beyond` per Vital unit over the whole range (a level)
    std::vector<DestAlong> along;

    /** The own normalised value that a route's target v (in Vital's units) stands for. */
    float target (double v) const;
};

/** A route's target value v (in Vital's units) as the own normalised value. Vital clamps a
    modulated value only after the source has scaled the route, so where `beyond` is not 0 a
    target past lo or hi goes on in a straight line and the engine clamps the sum; where it is 0,
    so does a target past an end that the law takes to an end of the own range (at the law's mean
    slope). A `straight` law goes on in its line past the own range's ends within lo and hi too. */
float vitalRouteTarget (const ParamSpec& spec, double lo, double hi, const std::function<double (double)>& toOwn,
                        double beyond, bool straight, double v);

/** The own destination the import built for a Vital parameter name; false when it has none
    (`out` may then be partly set). One table serves both directions: vitalDestName and
    vitalEffectDestName read it the other way. */
bool findVitalDest (const VitalImport& state, const juce::String& name, Dest& out);

/** The Vital parameters that may stand for the own module parameter at `paramIndex`, in the
    order the reverse lookup prefers them; which one does depends on what the import builds. */
juce::StringArray vitalDestNames (int paramIndex);

/** The Vital parameter whose destination (findVitalDest) is the own module parameter at
    `paramIndex` of the import's patch; empty when none is. */
juce::String vitalDestName (const VitalImport& state, int paramIndex);

/** The Vital parameters that may stand for parameter `paramId` of Vital's effect `vitalEffect`
    (numbered as vitalEffectDestName numbers them), in the order the reverse lookup prefers them. */
juce::StringArray vitalEffectDestNames (int vitalEffect, const char* paramId);

/** The Vital parameter whose destination is parameter `paramId` of the effect unit the import made
    for Vital's effect `vitalEffect` (0 chorus, 1 compressor, 2 delay, 3 distortion, 4 the EQ's outer
    bands, 5 filter effect, 6 flanger, 7 phaser, 8 reverb, 9 the EQ's middle band); empty when none is. */
juce::String vitalEffectDestName (const VitalImport& state, int vitalEffect, const char* paramId);

/** The own normalised cutoff per semitone. */
double vitalCutoffPerSemitone();

} // namespace nemra
