/*
 * Builds a patch around a chopped sample in one of three forms. All start from the init patch with
 * the shared sample on the first oscillator; the Keys form then loops it, tunes it and returns
 * early. The other two store the chop starts as slices, and Flip also loads the beat patterns into
 * the sequencer's clips. Later settings deliberately overwrite earlier ones, so the order of the
 * blocks matters.
 */
#include "tools/Flip.h"

#include "factory/PatchKit.h"
#include "tools/LabTools.h"

#include <algorithm>

namespace nemra
{

namespace
{

constexpr const char* kKindNames[3] = { "Flip", "Chops", "Keys" };
constexpr const char* kDescriptions[3] = {
    "A sample flipped: hold C1 for the original, C#1 up for the flips; C3 up plays the chops.",
    "A sample chopped at its hits: one chop per key from C3.",
    "A sample played in tune across the keyboard.",
};

} // namespace

Patch makeFlipInstrument (const ChopResult& result, int kind, const std::vector<BeatPattern>& patterns)
{
    // Clamped before it indexes the name and description tables.
    kind = std::clamp (kind, 0, 2);
    Patch patch = makeInitPatch();
    patch.name = result.name + " " + kKindNames[kind];
    patch.category = "Flip";
    patch.description = kDescriptions[kind];

    auto& source = patch.oscSources[0];
    source.sample = result.sample;
    source.sampleRef.name = result.name;
    source.sampleRef.embedded = true;

    // Both helpers return references into `patch`, so assigning to their result edits the patch
    // itself.
    const auto osc = [&patch] (const char* id) -> float& { return patchParam (patch, ModuleType::osc, 0, id); };
    const auto env = [&patch] (const char* id) -> float& { return patchParam (patch, ModuleType::env, 0, id); };
    osc ("enable") = 1.0f;
    osc ("type") = 1.0f;
    osc ("level") = 0.75f;
    osc ("unison") = 1.0f;
    patchParam (patch, ModuleType::route, 0, "dest") = 1.0f;
    patchParam (patch, ModuleType::filt, 0, "enable") = 0.0f;
    env ("hold") = 0.0f;
    env ("decay") = 1.0f;
    env ("sustain") = 1.0f;
    env ("slopeTime") = 0.0f;

    if (kind == flipKindKeys)
    {
        env ("attack") = 0.005f;
        env ("release") = 0.25f;
        osc ("loopMode") = 1.0f;
        osc ("loopStart") = 0.0f;
        osc ("loopEnd") = 100.0f;
        osc ("loopXfade") = 8.0f;
        if (result.tonic >= 0 && result.tonic <= 11)
        {
            // The key that plays the sample as it was: its tonic within C2+7..C3+6, so the sample
            // moves at most 6 semitones down or 5 up.
            const int key = result.tonic <= 6 ? 60 + result.tonic : 48 + result.tonic;
            // Tonic 9 (A) gives key 57 and a shift of +3; tonic 6 gives 66 and -6; tonic 7 gives
            // 55 and +5. Without a tonic the init patch's tuning stays.
            osc ("coarse") = (float) (60 - key);
        }
        return patch;
    }

    // Replaces the 0.75 set above, leaving headroom for the velocity route that adds to the level.
    osc ("level") = 0.6f;
    addRoute (patch, modsrc::velocity, modsrc::none, paramDestination (ModuleType::osc, 0, "level"), 30.0f, false);
    env ("attack") = 0.0005f;
    env ("release") = 0.04f;
    osc ("loopMode") = 0.0f;
    osc ("sliceMode") = 2.0f;
    osc ("sliceRoot") = 4.0f;
    osc ("slicePlaySingle") = 0.0f;
    osc ("sliceToEnd") = 0.0f;
    source.slices.clear();
    // Slices are fractions of the sample's length: a chop at frame 22,050 of 88,200 is stored as
    // 0.25. The minimum of 1 avoids dividing by zero.
    for (const auto& chop : result.chops)
        source.slices.push_back ((float) chop.start / (float) std::max (1, result.frames));

    // Without patterns, as for a sample that is not a loop, a Flip gets its slices but no clips,
    // and clipOn is not switched on.
    if (kind == flipKindFlip && ! patterns.empty())
    {
        auto& sequencer = patch.sequencer;
        // Patterns beyond the available clip slots are left out.
        const size_t count = std::min (sequencer.clips.size(), patterns.size());
        for (size_t i = 0; i < count; ++i)
        {
            auto& clip = sequencer.clips[i];
            // Resets the slot first, so fields not set below hold their defaults.
            clip = ClipSlot();
            clip.name = patterns[i].name;
            clip.notes = patterns[i].notes;
            clip.regionStart = 0.0;
            clip.regionEnd = patterns[i].length;
            clip.rate = 0.5f;
            clip.launchQuant = 1;
            clip.launchRetrig = true;
            clip.noteGate = true;
        }
        sequencer.selectedClip = 0;
        sequencer.monoClips = true;
        sequencer.clipOctave = 1;
        patchParam (patch, ModuleType::global, 0, "clipOn") = 1.0f;
    }
    return patch;
}

} // namespace nemra
