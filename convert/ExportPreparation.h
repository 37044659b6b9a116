#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace nemra
{

/** Which effect kinds an export target offers. */
using FxKindFilter = std::function<bool (FxType)>;

/** Where an export target with one effect chain plays a unit: the name of its one place for the
    unit's kind ("Reverb"; kinds may share a place), empty when it has none. Asked only for the
    kinds Distortion to Filter. */
using FxPlaceOf = std::function<juce::String (const fx::FxUnit&)>;

/** The dry/wet law (fx::mixLawGains) with which a unit of the kind ends each block, for the kinds
    Distortion to Filter; kNoMixLaw for one whose mix stays at full wet (the Equalizer) and the
    others. */
constexpr int kNoMixLaw = -1;
int fxMixLaw (FxType kind);

/** A copy in which only oscillator `osc` sounds, plainly: the other sources and both filters
    off, the oscillator straight to the main output at level 0.5625 without pitch offsets, pan
    or unison, no effects, no modulation, a plain organ envelope and no note generators. */
Patch soloOscillator (const Patch& patch, int osc);

/** Makes envelope `env` (0-based) drive oscillator `osc`'s level through modulation slot
    `slot` at the square root of `level` and sets the oscillator's own level to 0. */
void routeDecayToEnvelope (Patch& patch, int slot, int env, int osc, float level);

/** A copy in which every sounding Physical, Additive, FM4 or VA oscillator is a wavetable of its
    own rendered sound at matched loudness, with the decay that such oscillators have of their own
    carried onto Envelope 1 or, when `moveDecays`, onto free envelopes. Notes say what changed.
    Renders offline on the calling thread. */
Patch prepareForExport (const Patch& patch, juce::StringArray& notes, bool moveDecays);

/** A copy without the effects the target refuses (their names appended to `dropped`, each
    once), its main volume raised or lowered for the loudness they took with them. */
Patch dropUnsupportedEffects (const Patch& patch, const FxKindFilter& supported, juce::StringArray& dropped);

/** A copy for a target with one effect chain (`format` names it in the notes), in which the units
    that play on the buses stand in the Main rack: ahead of its own units, or behind them when
    their bus goes out Direct. The units of a bus take the mixes at which, one after another, each
    plays its share of the bus against the dry sound as the bus did at the largest send into it
    (at the top the routes on the sends reach), and unity level; a routing out None or Direct that
    sends into them goes through the main chain. The buses, the sends and the routes on them are
    then emptied and the main volume keeps the loudness (the level a bus without units adds with
    it). Left out, each with a note naming it and its bus: a unit whose place the Main rack's
    playing unit or an earlier bus unit holds, a bus Equalizer beside a dry sound (it has no mix),
    a unit with no place; a Main rack unit that plays nothing leaves its place to a bus unit.
    Top-level units only, as the targets read the Main rack. The patch itself when no bus takes in
    sound; otherwise renders twice. */
Patch busEffectsToMainChain (const Patch& patch, const juce::String& format, const FxPlaceOf& placeOf,
                             juce::StringArray& notes);

/** The rack without nodes of refused kinds (a refused splitter goes with its bands); accepted
    units are shared, not cloned. Refused kinds' names are added to `names` once each. */
std::vector<FxNode> filterFxNodes (const std::vector<FxNode>& rack, const FxKindFilter& supported,
                                   juce::StringArray& names);

} // namespace nemra
