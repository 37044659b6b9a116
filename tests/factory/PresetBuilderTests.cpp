/*
 * Checks that the chained calls of PresetBuilder turn musical quantities, such as hertz, beats and
 * semitones, into the parameters, routes, effects and sequencer data of its patch. Each call
 * writes to the patch at once, so tests read b.patch after the chain without a closing step. Order
 * matters: LFOs, modulation slots and main rack places are taken one after another, and later
 * writes to a parameter replace earlier ones. Unknown names fall back to type or mode 0 or, for
 * warps, change nothing.
 */
#include "factory/PresetBuilder.h"

#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "fx/ReverbFx.h"

#include <gtest/gtest.h>

namespace presetBuilderTests
{

namespace
{

using namespace nemra;

// The kind must be that of the unit and the id must exist, because the index found goes straight
// into values with no check.
float fxValue (const std::shared_ptr<fx::FxUnit>& unit, FxType kind, const char* id)
{
    return unit->values[(size_t) fx::findFxParam (kind, id)].load();
}

float slotAmount (const Patch& p, int slot) { return patchParam (p, ModuleType::mod, slot, "amount"); }

// The cutoff is stored as a position from 0 to 1 on a logarithmic scale from 8.175799 Hz to 22050
// Hz, and frequencies outside are clamped. For 440 Hz, ln(440 / 8.1758) is about 3.986 and
// ln(22050 / 8.1758) about 7.900, which gives 0.5045.
TEST (PresetBuilder, CutoffFromHertz)
{
    const std::pair<float, float> cases[] = { { 20.0f, 0.1132f },  { 440.0f, 0.5045f }, { 1000.0f, 0.6084f },
                                              { 4500.0f, 0.7988f }, { 30000.0f, 1.0f },  { 8.175799f, 0.0f },
                                              { 1.0f, 0.0f },       { 22050.0f, 1.0f } };
    for (const auto& [hz, expected] : cases)
    {
        PresetBuilder b ("Test", "Cutoff");
        b.filter ("MG Low 12", hz, 10.0f, 5.0f, 1);
        EXPECT_NEAR (patchParam (b.patch, ModuleType::filt, 1, "freq"), expected, 5e-4f) << hz;
        EXPECT_EQ (patchParam (b.patch, ModuleType::filt, 1, "enable"), 1.0f);
        EXPECT_EQ (patchParam (b.patch, ModuleType::filt, 1, "type"), (float) filterTypeIndex ("MG Low 12"));
    }

    // An unknown filter name must end up as type 0, not as the -1 that the name lookup returns.
    PresetBuilder unknown ("Test", "Unknown filter");
    unknown.filter ("No Such Filter", 1000.0f, 0.0f, 0.0f, 0);
    EXPECT_EQ (patchParam (unknown.patch, ModuleType::filt, 0, "type"), 0.0f);
}

// Shorter cycles never give a lower rate. Neighbouring lengths can share one, as 2 and 1.5 beats
// or 1 and 0.75 do, so the conversion settles on steps and is not a continuous formula.
TEST (PresetBuilder, SyncedLfoRates)
{
    const std::pair<double, float> cases[] = { { 3.0, 2.3820f },   { 16.0, 0.390625f }, { 8.0, 1.0674f },
                                               { 2.0, 4.6467f },   { 1.5, 4.6467f },    { 1.0, 8.2363f },
                                               { 0.75, 8.2363f },  { 0.5, 13.5883f },   { 0.25, 21.2023f },
                                               { 0.125, 31.6406f } };
    for (const auto& [beats, expected] : cases)
        EXPECT_NEAR (syncedLfoRate (beats), expected, 5e-4f) << beats;

    PresetBuilder b ("Test", "Fast");
    // A cycle far shorter than those in the table stops at the top rate, 100.
    b.syncedLfo (oscParam (0, "wtPos"), 20.0f, 1.0 / 128.0, triangleShape(), false);
    EXPECT_EQ (patchParam (b.patch, ModuleType::lfo, 0, "rate"), 100.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::lfo, 0, "beatSync"), 1.0f);
}

TEST (PresetBuilder, MusicalDepths)
{
    PresetBuilder b ("Test", "Depths");
    // The envelope takes one slot for each of its two oscillators, so the vibrato route lands in
    // slot 2. The order of the two calls therefore fixes the slot numbers below.
    b.pitchEnvelope ({ 0, 1 }, -12.0f, 0.5f, 0.01f).vibrato ({ 2 }, 5.0f, 0.2f, 0.3f);

    // The -12 is scaled by 100 / 128, which gives -9.375.
    EXPECT_FLOAT_EQ (slotAmount (b.patch, 0), -9.375f);
    EXPECT_FLOAT_EQ (slotAmount (b.patch, 1), -9.375f);
    EXPECT_EQ (b.patch.modSlots[0].source, (ModSource) 3); // Env 3
    EXPECT_EQ (patchParam (b.patch, ModuleType::env, 2, "release"), 0.5f);
    // With no sustain the pitch offset dies away while the note is held.
    EXPECT_EQ (patchParam (b.patch, ModuleType::env, 2, "sustain"), 0.0f);

    EXPECT_FLOAT_EQ (slotAmount (b.patch, 2), 20.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::mod, 2, "bipolar"), 1.0f);
    EXPECT_FLOAT_EQ (patchParam (b.patch, ModuleType::lfo, 0, "rise"), 0.4f);
}

// Five of the calls take an LFO each, and with a single target each also takes one slot, so slot i
// is driven by LFO i. smoothLast and freeRunning take none; their settings are found on the LFO
// taken last, index 4, so they must follow the call they are meant for.
TEST (PresetBuilder, LfosAreTakenInOrder)
{
    PresetBuilder b ("Test", "LFOs");
    const auto target = oscParam (0, "wtPos");
    b.lfo (target, 10.0f, 2.0f, sineShape(), false, 0.0f, 0.0f, true)
        .syncedLfo (target, 10.0f, 1.0, rampUpShape(), false)
        .wheelLfo (target, 10.0f, 5.0f, triangleShape(), true)
        .vibrato ({ 0 }, 5.0f, 0.1f, 0.0f)
        .wheelVibrato ({ 0 }, 6.0f, 0.1f)
        .smoothLast (30.0f)
        .freeRunning();

    EXPECT_EQ (b.nextLfo, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (b.patch.modSlots[(size_t) i].source, (ModSource) (modsrc::lfo1 + i)) << i;
    // The two wheel variants carry the mod wheel as the auxiliary source of their route, in slots
    // 2 and 4 by call order.
    EXPECT_EQ (b.patch.modSlots[2].auxSource, modsrc::modWheel);
    EXPECT_EQ (b.patch.modSlots[4].auxSource, modsrc::modWheel);
    // The first LFO keeps mode 0, so freeRunning at the end of the chain does not reach back to
    // it.
    EXPECT_EQ (patchParam (b.patch, ModuleType::lfo, 0, "mode"), 0.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::lfo, 4, "mode"), 1.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::lfo, 4, "smooth"), 30.0f);
}

TEST (PresetBuilder, OscillatorsBypassTheFilterUntilSent)
{
    PresetBuilder b ("Test", "Routing");
    // Reads the patch anew on each call, so the same question can be asked before and after a
    // routing change. A dest of 0 is the path through the filter and 1 the path around it.
    const auto dest = [&b] (int routing) { return patchParam (b.patch, ModuleType::route, routing, "dest"); };
    EXPECT_EQ (dest (0), 1.0f);
    b.filter ("Low 12", 500.0f, 0.0f, 0.0f, 0);
    // Setting up a filter does not route anything into it; the sound reaches it only after
    // throughFilter.
    EXPECT_EQ (dest (0), 1.0f);
    b.throughFilter ({ 0 }, true, false);
    EXPECT_EQ (dest (0), 0.0f);
    EXPECT_EQ (dest (4), 0.0f); // sub
    EXPECT_NE (dest (3), 0.0f); // noise left alone

    // Later writes win; unknown warp names change nothing.
    b.wavetable (1, "Warm Saw", 0.5f, 10.0f).oscOff (1).warp (1, "No Such Warp", 50.0f, 0).warp (1, "Sync", 0.4f, 1);
    EXPECT_EQ (patchParam (b.patch, ModuleType::osc, 1, "enable"), 0.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::osc, 1, "warpMode"), 0.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::osc, 1, "warp2Mode"), (float) warpModeIndex ("Sync"));
    EXPECT_FLOAT_EQ (patchParam (b.patch, ModuleType::osc, 1, "warp2"), 0.4f);
    EXPECT_EQ (b.patch.oscSources[1].tableName, "Warm Saw");
}

TEST (PresetBuilder, EffectsLandInTheMainRackInCallOrder)
{
    PresetBuilder b ("Test", "Effects");
    b.distortion ("Overdrive", 35.0f, 55.0f)
        .distortion ("No Such Mode", 10.0f, 20.0f)
        .delay (25.0f, 0.75, 40.0f, true, 1800.0f)
        .equalizer (90.0f, -2.0f, 6000.0f, 1.5f, true)
        .utility (80.0f, true)
        .reverb (20.0f, 60.0f, 3, 40.0f, 35.0f, 80.0f)
        .shimmer (30.0f, 70.0f);

    const auto& main = b.patch.racks[0];
    ASSERT_EQ (main.size(), 7u);
    // Both reverb and shimmer make a Reverb unit, so that kind appears twice at the end.
    const FxType kinds[] = { FxType::Distortion, FxType::Distortion, FxType::Delay, FxType::Equalizer,
                             FxType::Utility,    FxType::Reverb,     FxType::Reverb };
    for (size_t i = 0; i < main.size(); ++i)
        EXPECT_EQ (main[i].unit->kind, kinds[i]) << i;

    EXPECT_EQ (fxValue (main[0].unit, FxType::Distortion, "mode"), 13.0f); // "Overdrive"
    EXPECT_EQ (fxValue (main[0].unit, FxType::Distortion, "wet"), 55.0f);
    // An unknown mode name still adds the effect, with mode 0, so the places after it do not
    // shift.
    EXPECT_EQ (fxValue (main[1].unit, FxType::Distortion, "mode"), 0.0f);

    const auto& delay = main[2].unit;
    // The delay length is given in beats and converted once; both sides must hold the same time
    // because they are linked.
    EXPECT_EQ (fxValue (delay, FxType::Delay, "timeL"), fx::syncedDelayTime (0.75));
    EXPECT_EQ (fxValue (delay, FxType::Delay, "timeR"), fxValue (delay, FxType::Delay, "timeL"));
    EXPECT_EQ (fxValue (delay, FxType::Delay, "link"), 1.0f);
    EXPECT_EQ (fxValue (delay, FxType::Delay, "mode"), 1.0f);
    EXPECT_EQ (fxValue (main[3].unit, FxType::Equalizer, "type1"), 2.0f);
    EXPECT_EQ (fxValue (main[4].unit, FxType::Utility, "bassFreq"), 140.0f);

    const auto& basin = main[5].unit;
    EXPECT_EQ (fxValue (basin, FxType::Reverb, "size"), 60.0f);
    // For reverb type 3 the fourth argument is stored as the feedback unchanged, unlike type 0 in
    // the next test.
    EXPECT_EQ (fxValue (basin, FxType::Reverb, "feedback"), 40.0f);
    EXPECT_EQ (fxValue (basin, FxType::Reverb, "delay"), 31.25f);
    EXPECT_EQ (fxValue (basin, FxType::Reverb, "lowCut"), 10.0f);

    const auto& shimmer = main[6].unit;
    EXPECT_EQ (fxValue (shimmer, FxType::Reverb, "type"), 5.0f);
    EXPECT_EQ (fxValue (shimmer, FxType::Reverb, "feedback"), 60.0f);
    EXPECT_EQ (fxValue (shimmer, FxType::Reverb, "highCut"), 30.0f);
    EXPECT_EQ (fxValue (shimmer, FxType::Reverb, "width"), 100.0f);
}

// The target time is 0.2 plus the square of the fourth argument times a factor that goes with the
// size: 1600 * 0.00099 + 0.2 = 1.784 and 6400 * 0.00063 + 0.2 = 4.232. The builder reaches it
// through a different parameter for each type, so the test feeds the stored values back into
// estimateReverbDecay.
TEST (PresetBuilder, ReverbsRingForTheShimmerDecayTime)
{
    const float target = 0.2f + 1600.0f * 0.00099f;      // damp/spin 40, size 60
    const float hallTarget = 0.2f + 6400.0f * 0.00063f;  // damp/spin 80, size 20
    PresetBuilder b ("Test", "Reverbs");
    b.reverb (25.0f, 60.0f, 0, 40.0f, 35.0f, 80.0f).reverb (25.0f, 20.0f, 1, 80.0f, 35.0f, 80.0f);

    const auto& plate = b.patch.racks[0][0].unit;
    EXPECT_EQ (fxValue (plate, FxType::Reverb, "feedback"), 25.0f);
    EXPECT_EQ (fxValue (plate, FxType::Reverb, "delay"), 31.25f);
    // For type 0 the feedback and delay are fixed and the size carries the decay time, so the
    // stored size is not compared with the 60 asked for.
    EXPECT_NEAR (fx::estimateReverbDecay (0, fxValue (plate, FxType::Reverb, "size"), 25.0f, 31.25f, 70.0f), target, 0.01f);

    const auto& hall = b.patch.racks[0][1].unit;
    EXPECT_EQ (fxValue (hall, FxType::Reverb, "size"), 20.0f);
    EXPECT_EQ (fxValue (hall, FxType::Reverb, "feedback"), 80.0f);
    // For type 1 the size stays at the 20 asked for and the delay is what brings the decay to the
    // target.
    EXPECT_NEAR (fx::estimateReverbDecay (1, 20.0f, 25.0f, fxValue (hall, FxType::Reverb, "delay"), 70.0f), hallTarget, 0.01f);
}

TEST (PresetBuilder, SequencerSettings)
{
    PresetBuilder b ("Test", "Seq");
    // The -99 is a rest: it makes no note but still takes up its step. The 12 is the third step,
    // so it starts at 2 * 0.25 = 0.5, and the pattern holds two notes.
    b.arpPattern (notesFromSteps ({ 0, -99, 12 }, 0.25, 0.2, 0.5f), 4.0, 0.5f, 60.0f, 24, 1)
        .clip ({ makeSeqNote (0.0, 1.0, 60, 0.787f) }, 1.0, 1, 8, juce::String ("Min7"));

    const auto& arp = b.patch.sequencer.arps[0];
    EXPECT_EQ (arp.shape, 19);
    ASSERT_EQ (arp.pattern.size(), 2u);
    EXPECT_EQ (arp.pattern[1].start, 0.5);
    EXPECT_EQ (arp.pattern[1].note, 12);
    EXPECT_EQ (arp.pattern[1].strumAmount, 0.5f);
    EXPECT_TRUE (arp.beatRetrig);
    EXPECT_EQ (arp.wrapRange, 24);
    EXPECT_EQ (arp.wrapTranspose, 1);
    EXPECT_EQ (arp.shift, 12);

    const auto& clip = b.patch.sequencer.clips[0];
    EXPECT_EQ (clip.name, "Min7");
    EXPECT_EQ (clip.regionEnd, 1.0);
    EXPECT_EQ (clip.playMode, 8);
    EXPECT_EQ (clip.launchQuant, 0);
    EXPECT_TRUE (clip.launchRetrig);
    EXPECT_EQ (b.patch.sequencer.spanClip, 0);
    // Each call switches on its own player and leaves the other alone, so both are on here.
    EXPECT_EQ (patchParam (b.patch, ModuleType::global, 0, "arpOn"), 1.0f);
    EXPECT_EQ (patchParam (b.patch, ModuleType::global, 0, "clipOn"), 1.0f);
}

TEST (PresetBuilder, VelocityLowersTheBaseLevel)
{
    PresetBuilder b ("Test", "Velocity");
    b.velocity (35.0f).macro (2, "Bright", filterParam (0, "freq"), 30.0f, true, 120.0f);
    // The level is 0.5 - 35 / 100 = 0.15.
    EXPECT_FLOAT_EQ (patchParam (b.patch, ModuleType::global, 0, "amp"), 0.15f);
    EXPECT_EQ (b.patch.modSlots[0].source, modsrc::velocity);
    EXPECT_FLOAT_EQ (slotAmount (b.patch, 0), 35.0f);
    EXPECT_EQ (b.patch.modSlots[1].source, (ModSource) (modsrc::macro1 + 2));
    // The route is bipolar, so the 30 asked for is stored doubled. It sits in slot 1 because
    // velocity took slot 0.
    EXPECT_FLOAT_EQ (slotAmount (b.patch, 1), 60.0f);
    EXPECT_EQ (b.patch.macroNames[2], "Bright");
    EXPECT_EQ (patchParam (b.patch, ModuleType::macro, 2, "value"), 120.0f); // stored as given
}

} // namespace

} // namespace presetBuilderTests
