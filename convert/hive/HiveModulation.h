#pragma once

#include "model/ModRouting.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace nemra
{

struct HiveImport;

/** Hive's modulation source names in the order its presets list them ("#ms=" lines). */
extern const std::array<const char*, 41> kHiveSourceNames;

/** The own source for the preset's source at a position; 0 when there is none. */
ModSource importHiveModSource (const HiveImport& hive, int position);

/** Whether the import reads a matrix row from the source as swinging both ways: a bipolar route
    at twice the row's depth (the LFOs, the key and the pitch wheel). */
bool isBipolarHiveSource (ModSource source);

/** The Fixed route the import adds beside each route from the key, as a share of that route's
    amount: Hive's key tracking is centred lower than the note source's middle. */
constexpr double kHiveKeyFollowOffset = 0.09055118;

/** One own destination of a Hive target and the factor its depth is scaled by. */
struct HiveTarget
{
    ModDestination destination;
    double factor = 1.0;
};

/** The own destinations of a Hive target text ("Osc1:Volume") at a depth. False when it has no
    counterpart; true with an empty list when nothing in the patch carries it. */
bool importHiveModTarget (const HiveImport& hive, const juce::String& target, double depth, std::vector<HiveTarget>& out);

/** Position in kHiveSourceNames of the Hive source an own source is written as; -1 when none. */
int exportHiveModSource (ModSource source);

/** Hive target text and depth divisor of an own parameter (by value index); false when none. */
bool exportHiveModDestination (int valueIndex, juce::String& target, double& divisor);

} // namespace nemra
