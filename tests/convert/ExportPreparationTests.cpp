/*
 * Checks how a patch is made ready for a synth that lacks some of its oscillator kinds or effects.
 * Most tests edit an init patch through param, run one conversion step, then read the result
 * through get and compare the notes that tell the user what changed. prepareForExport renders an
 * oscillator alone and writes its sound as a wavetable, filterFxNodes and dropUnsupportedEffects
 * take out refused effects, and the last tests run the Vital and Hive exporters on effects placed
 * on the buses. Render counts are compared as differences, since the counter keeps running from
 * one test to the next.
 */
#include "convert/ExportPreparation.h"

#include "convert/ConvertHelpers.h"
#include "convert/hive/HiveExport.h"
#include "convert/vital/VitalExport.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace exportPreparationTests
{

namespace
{

using namespace nemra;

// Returns a reference into the patch, so a test sets a parameter by assigning to the call. The id
// is the parameter's name within its module, and instance counts from zero.
float& param (Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.param (module, instance, paramIndexInModule (module, id));
}

// Reads by value, so it also works on the const patches the conversions return.
float get (const Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.getParam (module, instance, paramIndexInModule (module, id));
}

/** Oscillators A to C of the given kinds (-1 leaves one off). */
Patch patchWithOscillators (std::initializer_list<int> kinds)
{
    Patch patch = makeInitPatch();
    int osc = 0;
    for (const int kind : kinds)
    {
        // Written for each listed kind, on or off, so the init patch's own switches do not matter.
        // Oscillators beyond the end of the list keep their init state.
        param (patch, ModuleType::osc, osc, "enable") = kind >= 0 ? 1.0f : 0.0f;
        // An oscillator left off gets type 0 rather than -1: { 0, 1, -1 } gives types 0, 1 and 0
        // with only the third disabled. A test that needs an off oscillator of another kind sets
        // the type afterwards.
        param (patch, ModuleType::osc, osc, "type") = (float) std::max (kind, 0);
        ++osc;
    }
    return patch;
}

// The returned pointer is shared with the node in the rack. Tests use it to set parameters after
// the unit is in place, and to tell a shared unit from a cloned one by comparing pointers.
std::shared_ptr<fx::FxUnit> addUnit (std::vector<FxNode>& rack, FxType kind)
{
    auto unit = fx::createFx (kind, fx::nextFxId());
    FxNode node { unit, {} };
    // A splitter needs its bands before effects can be added to them, as callers index bands
    // directly and pass one as the rack of a nested addUnit.
    if (fx::isSplitter (kind))
        node.bands.resize ((size_t) fx::splitterBandCount (kind));
    rack.push_back (std::move (node));
    return unit;
}

// Values of the oscillators' type parameter, written as plain numbers, so they must keep step with
// the order of the kinds in that parameter.
constexpr int kPhysical = 5, kFm4 = 7, kVa = 8;

// Compares the module's whole run of values exactly, starting from its first parameter, so a
// change to any of them shows. Here env counts from zero: 0 is the envelope that the notes call
// Envelope 1.
bool envelopeUntouched (const Patch& a, const Patch& b, int env)
{
    const auto first = paramRegistry().valueIndex (ModuleType::env, env, 0);
    return std::equal (a.values.begin() + first, a.values.begin() + first + moduleInfo (ModuleType::env).numParams,
                       b.values.begin() + first);
}

TEST (ExportPreparation, SupportedKindsComeBackUnchangedWithFreshUnits)
{
    Patch patch = patchWithOscillators ({ 0, 1, -1 });
    auto reverb = addUnit (patch.racks[0], FxType::Reverb);
    reverb->setParam (0, 33.0f);

    juce::StringArray notes;
    const Patch result = prepareForExport (patch, notes, true);
    EXPECT_TRUE (notes.isEmpty());
    EXPECT_EQ (result.values, patch.values);
    ASSERT_EQ (result.racks[0].size(), 1u);
    // A different unit with the same value: the export copy carries the 33 across without sharing
    // the unit with the given patch.
    EXPECT_NE (result.racks[0][0].unit, reverb);
    EXPECT_EQ (result.racks[0][0].unit->values[0].load(), 33.0f);
}

// A disabled oscillator makes no sound, so changing its kind loses nothing audible. It goes to
// type 0 without a note and keeps the wavetable it already held.
TEST (ExportPreparation, OffOscillatorOfAMissingKindBecomesAWavetable)
{
    Patch patch = patchWithOscillators ({ 0, -1, -1 });
    param (patch, ModuleType::osc, 1, "type") = (float) kFm4;
    const auto table = patch.oscSources[1].wavetable;

    juce::StringArray notes;
    const Patch result = prepareForExport (patch, notes, true);
    EXPECT_TRUE (notes.isEmpty());
    EXPECT_EQ (get (result, ModuleType::osc, 1, "type"), 0.0f);
    EXPECT_EQ (result.oscSources[1].wavetable, table);
}

TEST (ExportPreparation, SoundingVaBecomesAWavetableOfItsOwnSound)
{
    Patch patch = patchWithOscillators ({ kVa, -1, -1 });
    param (patch, ModuleType::osc, 0, "coarse") = 3.0f;
    param (patch, ModuleType::osc, 0, "level") = 0.4f;
    // Gives the source a path to lose: the rebuilt table is embedded, and a path left behind would
    // still name the old file.
    patch.oscSources[0].tablePath = "Tables/Old.wav";

    juce::StringArray notes;
    const auto rendersBefore = renderPatchCount();
    const Patch result = prepareForExport (patch, notes, true);
    EXPECT_EQ (renderPatchCount() - rendersBefore, 2u) << "the solo render and the test render";
    EXPECT_TRUE (notes.contains ("Oscillator A: VA written as a wavetable of its own sound")) << notes.joinIntoString ("\n");
    const auto& source = result.oscSources[0];
    ASSERT_NE (source.wavetable, nullptr);
    EXPECT_EQ (source.tableName, "VA A");
    EXPECT_EQ (juce::String (source.wavetable->name), "VA A");
    EXPECT_TRUE (source.tableEmbedded);
    EXPECT_TRUE (source.tablePath.isEmpty());
    EXPECT_EQ (source.tableMorph, 0);
    EXPECT_EQ (get (result, ModuleType::osc, 0, "type"), 0.0f);
    EXPECT_EQ (get (result, ModuleType::osc, 0, "wtPos"), 1.0f);
    // soloOscillator sets coarse to zero, so the table does not hold these 3 semitones and the
    // parameter must still supply them. The margin leaves room for a pitch measured from the
    // render.
    EXPECT_NEAR (get (result, ModuleType::osc, 0, "coarse"), 3.0f, 0.1f);

    // The rebuilt oscillator plays as loud as the one it replaces.
    const auto loudness = [] (const Patch& p) {
        return measureLoudness (renderPatch (p, { { 48, 100.0f, 0.0, 1.0 } }, 1.0, 44100.0, 512, 120.0), 0, -1).rmsDb;
    };
    // The level was set to 0.4 while the solo render plays at 0.5625, so a table taken as it
    // sounds would come out at the wrong loudness without a correction. A margin of 1.5 dB is
    // about 19 % in amplitude.
    EXPECT_NEAR (loudness (result), loudness (patch), 1.5f);
}

// With one oscillator sounding, envelope 1 shapes nothing else, so it can take the decay directly
// and no modulation slot is needed. DecaysRideOnFreeEnvelopes covers the case where another
// oscillator holds.
TEST (ExportPreparation, EnvelopeOneTakesTheDecayOfALoneString)
{
    Patch patch = patchWithOscillators ({ kPhysical, -1, -1 });
    juce::StringArray notes;
    const Patch result = prepareForExport (patch, notes, true);
    // Compares the whole list, so an extra note or another order fails too.
    EXPECT_EQ (notes, juce::StringArray ({ "Oscillator A: Physical written as a wavetable of its own sound",
                                           "Envelope 1 takes the decay the engine had on its own" }));
    EXPECT_LT (get (result, ModuleType::env, 0, "sustain"), 0.75f);
    EXPECT_NE (get (result, ModuleType::env, 0, "decay"), get (patch, ModuleType::env, 0, "decay"));
    for (int env = 1; env < 4; ++env)
        EXPECT_TRUE (envelopeUntouched (patch, result, env)) << env;
    // The contrast is routeDecayToEnvelope, which sets the level to zero because a modulation slot
    // then supplies it.
    EXPECT_GT (get (result, ModuleType::osc, 0, "level"), 0.0f) << "the level stays on the oscillator";
}

// Without a steady pitch no single cycle can stand for the sound. The oscillator stays enabled but
// becomes a wavetable with the table it already had, so the note is what tells the user that the
// sound differs.
TEST (ExportPreparation, NoisyOscillatorHasNoCounterpart)
{
    Patch patch = patchWithOscillators ({ kVa, -1, -1 });
    param (patch, ModuleType::osc, 0, "vaMode") = 1.0f; // Noise

    juce::StringArray notes;
    const Patch result = prepareForExport (patch, notes, true);
    EXPECT_EQ (notes, juce::StringArray ("Oscillator A: VA has no counterpart (its sound has no steady pitch to take as a wavetable)"));
    EXPECT_EQ (get (result, ModuleType::osc, 0, "enable"), 1.0f);
    EXPECT_EQ (get (result, ModuleType::osc, 0, "type"), 0.0f);
    EXPECT_EQ (result.oscSources[0].wavetable, patch.oscSources[0].wavetable);
}

// Each setting made here would colour the render or move its pitch, so soloOscillator has to undo
// it. What remains is one oscillator at a known level, with the given patch unchanged.
TEST (ExportPreparation, SoloOscillatorSoundsPlainly)
{
    Patch patch = patchWithOscillators ({ 0, 0, 0 });
    for (const char* id : { "octave", "semi", "fine", "coarse", "pan" })
        param (patch, ModuleType::osc, 1, id) = 1.0f;
    param (patch, ModuleType::osc, 1, "unison") = 5.0f;
    param (patch, ModuleType::sub, 0, "enable") = 1.0f;
    param (patch, ModuleType::noise, 0, "enable") = 1.0f;
    param (patch, ModuleType::filt, 1, "enable") = 1.0f;
    param (patch, ModuleType::route, 1, "dest") = 0.0f;
    param (patch, ModuleType::global, 0, "arpOn") = 1.0f;
    param (patch, ModuleType::global, 0, "portaTime") = 0.3f;
    patch.sequencer.chord.on = true;
    // A slot's dest is a parameter index, so 0 does not mean empty. A cleared slot has source 0
    // and dest -1, which is what the loop over the slots expects.
    patch.modSlots[3].source = modsrc::lfo1;
    patch.modSlots[3].dest = 0;
    addUnit (patch.racks[2], FxType::Delay);

    const Patch solo = soloOscillator (patch, 1);
    for (const int other : { 0, 2 })
        EXPECT_EQ (get (solo, ModuleType::osc, other, "enable"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::osc, 1, "enable"), 1.0f);
    EXPECT_EQ (get (solo, ModuleType::sub, 0, "enable"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::noise, 0, "enable"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::filt, 0, "enable"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::filt, 1, "enable"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::route, 1, "dest"), 1.0f);
    for (const auto& rack : solo.racks)
        EXPECT_TRUE (rack.empty());
    for (const auto& slot : solo.modSlots)
        EXPECT_TRUE (slot.source == 0 && slot.dest == -1);
    for (const char* id : { "octave", "semi", "fine", "coarse", "pan" })
        EXPECT_EQ (get (solo, ModuleType::osc, 1, id), 0.0f) << id;
    EXPECT_EQ (get (solo, ModuleType::osc, 1, "unison"), 1.0f);
    EXPECT_EQ (get (solo, ModuleType::osc, 1, "level"), 0.5625f);
    // Sustain at 1 leaves the decay stage nothing to fall to, so the envelope is flat while the
    // note is held. Any decay heard in the render then comes from the oscillator's own engine.
    const float envelope[] = { get (solo, ModuleType::env, 0, "attack"), get (solo, ModuleType::env, 0, "hold"),
                               get (solo, ModuleType::env, 0, "decay"), get (solo, ModuleType::env, 0, "sustain"),
                               get (solo, ModuleType::env, 0, "release") };
    EXPECT_EQ (std::vector<float> (std::begin (envelope), std::end (envelope)), (std::vector<float> { 0.0f, 0.0f, 1.0f, 1.0f, 0.05f }));
    EXPECT_EQ (get (solo, ModuleType::global, 0, "portaTime"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::global, 0, "arpOn"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::global, 0, "clipOn"), 0.0f);
    EXPECT_EQ (get (solo, ModuleType::global, 0, "masterVol"), 0.25f);
    EXPECT_FALSE (solo.sequencer.chord.on);
    EXPECT_TRUE (patch.sequencer.chord.on) << "the given patch is left alone";
}

TEST (ExportPreparation, DecayRoutedOntoAnEnvelope)
{
    Patch patch = makeInitPatch();
    // Starts with a short slot list, as routeDecayToEnvelope must grow it to the full 128. The aux
    // source, curve and bipolar switch set next are leftovers it has to clear from the slot it
    // takes over.
    patch.modSlots.resize (20);
    patch.modSlots[7].auxSource = modsrc::velocity;
    param (patch, ModuleType::mod, 7, "curve") = 40.0f;
    param (patch, ModuleType::mod, 7, "bipolar") = 1.0f;

    // Slot, envelope and oscillator all count from zero: slot 7, envelope 3 and oscillator B,
    // whose level was 0.5625.
    routeDecayToEnvelope (patch, 7, 2, 1, 0.5625f);
    ASSERT_EQ (patch.modSlots.size(), 128u);
    const auto& slot = patch.modSlots[7];
    EXPECT_EQ (slot.source, modsrc::env1 + 2);
    EXPECT_EQ (slot.auxSource, 0);
    EXPECT_EQ (slot.dest, paramRegistry().indexOf ("oscB.level"));
    // The amount is the square root of the level, in percent: sqrt (0.5625) = 0.75, so 75.
    EXPECT_FLOAT_EQ (get (patch, ModuleType::mod, 7, "amount"), 75.0f);
    EXPECT_EQ (get (patch, ModuleType::mod, 7, "out"), 100.0f);
    EXPECT_EQ (get (patch, ModuleType::mod, 7, "bipolar"), 0.0f);
    EXPECT_EQ (get (patch, ModuleType::mod, 7, "curve"), 0.0f);
    EXPECT_EQ (get (patch, ModuleType::mod, 7, "outCurve"), 0.0f);
    // The level goes to zero because the slot now adds all of it. A base level left here would
    // keep the oscillator sounding after its envelope has fallen.
    EXPECT_EQ (get (patch, ModuleType::osc, 1, "level"), 0.0f);
}

/** Decaying Physical A and B beside a held Wavetable C. */
Patch twoStringsAndATable()
{
    Patch patch = patchWithOscillators ({ kPhysical, kPhysical, 0 });
    param (patch, ModuleType::osc, 1, "semi") = 7.0f;
    return patch;
}

// The held wavetable C also plays through envelope 1, so that envelope cannot take a decay without
// cutting C short. Each string needs a later envelope that nothing uses, plus a free modulation
// slot to carry it to the oscillator's level.
TEST (ExportPreparation, DecaysRideOnFreeEnvelopes)
{
    struct Case
    {
        const char* name;
        std::function<void (Patch&)> setUp;
        // Passed on to prepareForExport. When false, the oscillators still become wavetables but
        // their decays are neither moved nor noted.
        bool moveDecays;
        // Notes expected besides the two that report the wavetables.
        juce::StringArray decayNotes;
    };
    // An envelope counts as used even when it is only the aux source of a slot, which shifts both
    // decays on by one. Filling slots 0 to 63 is enough to stop both decays, so later slots are
    // not taken for them, and a lack of slots gives the same text as a lack of envelopes.
    const Case cases[] = {
        { "free envelopes", [] (Patch&) {}, true,
          { "Oscillator A: its decay rides on envelope 2", "Oscillator B: its decay rides on envelope 3" } },
        { "envelope 2 used as aux", [] (Patch& p) { p.modSlots[100].auxSource = modsrc::env1 + 1; }, true,
          { "Oscillator A: its decay rides on envelope 3", "Oscillator B: its decay rides on envelope 4" } },
        { "no free slot", [] (Patch& p) { for (int s = 0; s < 64; ++s) p.modSlots[(size_t) s].source = modsrc::velocity; }, true,
          { "Oscillator A: its own decay not carried over (no envelope left free)",
            "Oscillator B: its own decay not carried over (no envelope left free)" } },
        { "moving off", [] (Patch&) {}, false, {} },
    };

    for (const auto& c : cases)
    {
        Patch patch = twoStringsAndATable();
        c.setUp (patch);
        juce::StringArray notes;
        const Patch result = prepareForExport (patch, notes, c.moveDecays);
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (notes.joinIntoString (" / "));

        EXPECT_TRUE (notes.contains ("Oscillator A: Physical written as a wavetable of its own sound"));
        EXPECT_TRUE (notes.contains ("Oscillator B: Physical written as a wavetable of its own sound"));
        EXPECT_FALSE (notes.contains ("Envelope 1 takes the decay the engine had on its own")) << "C holds";
        for (const auto& note : c.decayNotes)
            EXPECT_TRUE (notes.contains (note)) << note;
        // The exact count catches a note that none of the cases lists.
        EXPECT_EQ (notes.size(), 2 + c.decayNotes.size());
        EXPECT_TRUE (envelopeUntouched (patch, result, 0));

        // With the decays left behind, envelopes 2 to 4 must be as they were too. The checks below
        // need a decay that was moved, so the case ends here.
        if (! c.moveDecays || c.decayNotes[0].contains ("not carried"))
        {
            for (int env = 1; env < 4; ++env)
                EXPECT_TRUE (envelopeUntouched (patch, result, env)) << env;
            continue;
        }

        // Each decay rides through its own slot onto its oscillator's level.
        const int firstEnv = c.decayNotes[0].getTrailingIntValue() - 1;
        // Notes count envelopes from one and firstEnv from zero: "envelope 3" gives 2, matched as
        // env1 + 2. Exactly one slot may carry it, since a second would add to the level again.
        int found = 0;
        for (const auto& slot : result.modSlots)
        {
            if (slot.source == modsrc::env1 + firstEnv)
            {
                EXPECT_EQ (slot.dest, paramRegistry().indexOf ("oscA.level"));
                ++found;
            }
        }
        EXPECT_EQ (found, 1);
        // The slot has taken over the level, as routeDecayToEnvelope does it.
        EXPECT_EQ (get (result, ModuleType::osc, 0, "level"), 0.0f);
        EXPECT_LT (get (result, ModuleType::env, firstEnv, "sustain"), 0.75f);
    }
}

// The transpose is part of what the solo render plays, so the measured offset of 12 semitones goes
// onto coarse. That makes 60 + 12 = 72, which is held to 64.
TEST (ExportPreparation, PitchOffsetClampsCoarse)
{
    Patch patch = patchWithOscillators ({ kVa, -1, -1 });
    param (patch, ModuleType::global, 0, "transpose") = 12.0f; // the solo render sounds an octave up
    param (patch, ModuleType::osc, 0, "coarse") = 60.0f;
    juce::StringArray notes;
    const Patch result = prepareForExport (patch, notes, true);
    EXPECT_EQ (get (result, ModuleType::osc, 0, "coarse"), 64.0f) << notes.joinIntoString ("\n");
}

TEST (FilterFxNodes, RefusedKindsAndSplitters)
{
    const auto noTape = [] (FxType kind) { return kind != FxType::Tape; };
    juce::StringArray names;

    std::vector<FxNode> rack;
    auto splitter = addUnit (rack, FxType::SplitterLH);
    // Passing a band by reference works here because the rack itself does not grow until the band
    // is filled. A later push onto the rack may move its nodes, so such a reference must not be
    // kept.
    auto kept = addUnit (rack[0].bands[0], FxType::Distortion);
    addUnit (rack[0].bands[1], FxType::Tape);
    addUnit (rack, FxType::Tape);
    // A node without a unit has no kind to ask about. It is left out and adds no name.
    rack.push_back (FxNode {});
    const auto filtered = filterFxNodes (rack, noTape, names);
    ASSERT_EQ (filtered.size(), 1u);
    EXPECT_EQ (filtered[0].unit, splitter);
    // The splitter keeps both bands although the second one ends up empty, so the first band's
    // effects stay where they were.
    ASSERT_EQ (filtered[0].bands.size(), 2u);
    ASSERT_EQ (filtered[0].bands[0].size(), 1u);
    EXPECT_EQ (filtered[0].bands[0][0].unit, kept) << "shared, not cloned";
    EXPECT_TRUE (filtered[0].bands[1].empty());
    EXPECT_EQ (names, juce::StringArray ("Tape")) << "two Tapes, one name";

    // filterFxNodes adds to the list it is given, so the first call's names have to go.
    names.clear();
    const auto noSplitters = [] (FxType kind) { return ! fx::isSplitter (kind); };
    // Refusing a splitter removes everything inside it, including the Distortion this filter would
    // accept. The one node left is the Tape at the top level.
    EXPECT_EQ (filterFxNodes (rack, noSplitters, names).size(), 1u);
    EXPECT_EQ (names, juce::StringArray (fx::fxTypeName (FxType::SplitterLH))) << "its bands add no names";
}

TEST (DropUnsupportedEffects, LevelKeptForWhatWasDropped)
{
    const auto noUtility = [] (FxType kind) { return kind != FxType::Utility; };
    // Two Utilities at +12 dB make 24 dB, an amplitude factor of 10^1.2. The volume rises by the
    // square root of that, 10^0.6 or about 3.98: 0.1 becomes 0.398, while 0.5 would become 1.99
    // and stops at 1.
    for (const float volume : { 0.1f, 0.5f })
    {
        Patch patch = makeInitPatch();
        param (patch, ModuleType::global, 0, "masterVol") = volume;
        for (int i = 0; i < 2; ++i)
            addUnit (patch.racks[0], FxType::Utility)->setParam (1, 1.0f); // +12 dB each
        auto reverb = addUnit (patch.racks[0], FxType::Reverb);

        // A name already in the list must survive, and the two Utilities add theirs once.
        juce::StringArray dropped ("earlier");
        const auto rendersBefore = renderPatchCount();
        const Patch result = dropUnsupportedEffects (patch, noUtility, dropped);
        // One render with the effects and one without give the level difference to make up.
        EXPECT_EQ (renderPatchCount() - rendersBefore, 2u);
        EXPECT_EQ (dropped, juce::StringArray ({ "earlier", "Utility" }));
        ASSERT_EQ (result.racks[0].size(), 1u);
        EXPECT_EQ (result.racks[0][0].unit, reverb);
        EXPECT_EQ (patch.racks[0].size(), 3u);
        EXPECT_NEAR (get (result, ModuleType::global, 0, "masterVol"), std::min (1.0f, volume * std::pow (10.0f, 0.6f)), 1e-4f);
    }

    Patch plain = makeInitPatch();
    auto reverb = addUnit (plain.racks[1], FxType::Reverb);
    juce::StringArray dropped;
    const auto rendersBefore = renderPatchCount();
    const Patch same = dropUnsupportedEffects (plain, noUtility, dropped);
    EXPECT_EQ (renderPatchCount(), rendersBefore) << "nothing dropped, nothing rendered";
    EXPECT_TRUE (dropped.isEmpty());
    EXPECT_EQ (same.values, plain.values);
    EXPECT_EQ (same.racks[1][0].unit, reverb);
}

/** What a target with one effect chain writes of a sound's effects: the keys of each effect it
    plays as one text, by the effect's name in the target's file. */
using WrittenEffects = std::map<juce::String, juce::String>;

// Lets the same checks run on both exporters, though one writes JSON and the other lines of text.
struct OneChainTarget
{
    // Also the key by which LeftOutWhereTheMainChainHoldsItsPlace finds the target's expected
    // notes.
    const char* name;
    const char* reverb; // the name of its reverb
    // Exports the patch, adds the exporter's notes to the list and returns the effects it wrote.
    std::function<WrittenEffects (const Patch&, juce::StringArray&)> effects;
};

WrittenEffects vitalEffects (const Patch& patch, juce::StringArray& notes)
{
    const auto settings = vitalPresetDocument (patch, notes)["settings"];
    // The chain order is kept as an entry of its own, so the same effects in another order still
    // compare as different.
    WrittenEffects out { { "order", settings["effect_chain_order"].toString() } };
    // Only effects that are switched on get an entry, made of every setting with the effect's
    // prefix: "reverb" gathers reverb_on and all other keys that begin with reverb_.
    for (const juce::String effect : { "chorus", "compressor", "delay", "distortion", "eq", "filter_fx", "flanger", "phaser", "reverb" })
        if ((double) settings[juce::Identifier (effect + "_on")] > 0.5)
            for (const auto& [key, value] : settings.getDynamicObject()->getProperties())
                if (key.toString().startsWith (effect + "_"))
                    out[effect] << key.toString() << "=" << value.toString() << " ";
    return out;
}

WrittenEffects hiveEffects (const Patch& patch, juce::StringArray& notes)
{
    WrittenEffects out;
    juce::String section;
    for (const auto& line : juce::StringArray::fromLines (hivePresetText (patch, notes)))
    {
        // A line such as "#cm=Reverb" opens a section, and the lines after it belong to that
        // section until the next such line. The opening line itself is not stored, and sections
        // outside the list are skipped.
        if (line.startsWith ("#cm="))
            section = line.substring (4);
        else if (juce::StringArray { "Distort", "Chorus", "Phaser", "EQ", "Delay", "Reverb", "Comp" }.contains (section))
            out[section] << line << " ";
    }
    return out;
}

const OneChainTarget kOneChainTargets[] = { { "Vital", "reverb", vitalEffects }, { "Hive", "Reverb", hiveEffects } };

TEST (BusEffectsToMainChain, WrittenAheadOfTheMainRackAtTheMixTheirSendPlays)
{
    // Oscillator A plays dry and sends into a fully wet Reverb at 50 % and a fully wet Delay at
    // 25 %: the Reverb's wet comes back half as loud as the dry, the Delay's a quarter. The own mix
    // law (wet sin^2, dry 1 - sin^4) plays wet / dry = r at sin^2 = (sqrt (1 + 4 r^2) - 1) / (2 r).
    const auto mixFor = [] (double r) { return 200.0 / std::numbers::pi * std::asin (std::sqrt ((std::sqrt (1.0 + 4.0 * r * r) - 1.0) / (2.0 * r))); };
    // The Chorus sits on the Main rack, so the bus effects have to come out ahead of it, Reverb
    // first.
    Patch sound = makeInitPatch();
    setFxParamByName (*addUnit (sound.racks[1], FxType::Reverb), "wet", 100.0f);
    setFxParamByName (*addUnit (sound.racks[2], FxType::Delay), "wet", 100.0f);
    addUnit (sound.racks[0], FxType::Chorus);
    param (sound, ModuleType::route, 0, "bus1") = 50.0f;
    param (sound, ModuleType::route, 0, "bus2") = 25.0f;

    // The same chain built by hand on the Main rack. The mix runs from 0 to 100 over a quarter
    // turn, so mixFor (0.5) is about 44.5 and mixFor (0.25) about 32.3.
    Patch reference = makeInitPatch();
    setFxParamByName (*addUnit (reference.racks[0], FxType::Reverb), "wet", (float) mixFor (0.5));
    setFxParamByName (*addUnit (reference.racks[0], FxType::Delay), "wet", (float) mixFor (0.25));
    addUnit (reference.racks[0], FxType::Chorus);

    for (const auto& target : kOneChainTargets)
    {
        juce::StringArray notes, referenceNotes;
        const auto written = target.effects (sound, notes), expected = target.effects (reference, referenceNotes);
        EXPECT_EQ (written, expected) << target.name;
        EXPECT_TRUE (notes.contains ("Reverb on Bus 1 written in the main chain, mixed as its send plays")) << target.name;
        EXPECT_TRUE (notes.contains ("Delay on Bus 2 written in the main chain, mixed as its send plays")) << target.name;
    }
}

TEST (BusEffectsToMainChain, LeftOutWhereTheMainChainHoldsItsPlace)
{
    // Vital has a Flanger beside its Phaser; Hive plays both in its one Phaser section.
    Patch sound = makeInitPatch();
    setFxParamByName (*addUnit (sound.racks[0], FxType::Reverb), "wet", 30.0f);
    addUnit (sound.racks[0], FxType::Phaser);
    addUnit (sound.racks[1], FxType::Reverb);
    addUnit (sound.racks[1], FxType::Flanger);
    // Oscillator A sends 100 % and B 40 % into the same bus. One mix in the main chain cannot play
    // both, so the larger send decides and the note says so.
    param (sound, ModuleType::route, 0, "bus1") = 100.0f;
    param (sound, ModuleType::osc, 1, "enable") = 1.0f;
    param (sound, ModuleType::route, 1, "bus1") = 40.0f;

    // Duplicated first so that clearing the bus leaves sound as it is. Its export shows what the
    // Main rack's Reverb gives with no bus effects beside it.
    Patch mainOnly = duplicatePatch (sound);
    mainOnly.racks[1].clear();
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "Vital", { "Reverb on Bus 1 left out (Vital holds one Reverb, the Main rack's)",
                     "Flanger on Bus 1 written in the main chain, mixed as its largest send plays (its sources send at different levels)" } },
        { "Hive", { "Reverb on Bus 1 left out (Hive holds one Reverb section, the Main rack's)",
                    "Flanger on Bus 1 left out (Hive holds one Phaser section, the Main rack's)" } },
    };
    for (const auto& target : kOneChainTargets)
    {
        // Every target needs a row in cases, as the search result is used directly. The
        // std::string makes this a comparison of text, where two char pointers would compare by
        // address.
        const auto& expected = std::find_if (std::begin (cases), std::end (cases), [&] (const auto& c) { return c.first == std::string (target.name); })->second;
        juce::StringArray notes, mainNotes;
        const auto written = target.effects (sound, notes);
        for (const auto& note : expected)
            EXPECT_TRUE (notes.contains (note)) << target.name << ": " << notes.joinIntoString ("|");
        // The bus Reverb must not leak any setting into the one that is kept. The call to at
        // throws if the export holds no reverb.
        EXPECT_EQ (written.at (target.reverb), target.effects (mainOnly, mainNotes).at (target.reverb)) << target.name << ": the Main rack's";
    }
}

} // namespace

} // namespace exportPreparationTests
