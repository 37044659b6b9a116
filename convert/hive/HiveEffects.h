#pragma once

#include "convert/hive/H2pPreset.h"
#include "fx/FxUnit.h"
#include "model/Curve.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace nemra
{

using FxUnitList = std::vector<std::shared_ptr<fx::FxUnit>>;

/** The effect units that imitate one Hive effect section ("Distort", "Chorus", "Phaser", "EQ",
    "Delay", "Reverb" or "Comp"), flat and in signal order: a splitter is followed by the units
    of its bands. Headroom g is the factor by which the import lowered the oscillator levels.
    Empty for other names and for sections that make no sound. */
FxUnitList importHiveEffects (const H2pPreset& preset, double headroom, const juce::String& section);

/** The "Distort" section: tone equaliser, shaper or lo-fi units, wrapped in a Splitter L/H
    when the mix is partial. */
FxUnitList hiveDistortionUnits (const H2pPreset& preset, double headroom);

/** Fills each curve with Hive's distortion character `type` (0 tanh, 1 hard clip, 2 fold) at
    its amount in dB, input scale a and mix b; returns the peak the curves are divided by. */
double hiveShaperCurves (int type, const std::vector<std::pair<double, Curve*>>& entries, double a, double b);

/** An Equalizer for Hive's distortion tone knob position 0..100. */
std::shared_ptr<fx::FxUnit> hiveToneEq (double position);

/** One Hive effect section as the export writes it: keys and values in order, and the names of
    the unit's parameters whose nearest Hive value sounds different. */
struct HiveFxSection
{
    juce::String name; // empty: Hive has no section for the unit's kind
    std::vector<std::pair<juce::String, double>> values;
    juce::StringArray limited;
};

/** The knob values whose import (importHiveEffects at this headroom, the keys not written at
    their defaults) comes nearest to the unit: each import law inverted, clamped to Hive's range. */
HiveFxSection exportHiveEffect (const fx::FxUnit& unit, double headroom);

/** Sets a Delay unit's time and offset parameters for Hive's delay time index 0..13. */
void hiveDelayTime (fx::FxUnit& unit, std::string_view timeId, std::string_view offsetId, int index);

} // namespace nemra
