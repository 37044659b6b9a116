/*
 * Checks the rebuilding of Vital wavetables against samples worked out by hand. The first group
 * feeds JSON objects through the whole rebuild: sources are rendered from keyframes, modified,
 * summed over groups, then cleared of DC and normalised, with notes collecting what could not be
 * built. The second group applies single modifiers directly to a flat buffer of 256 frames of 2048
 * floats. The last group starts from finished tables or single frames and checks the warps and
 * morphs that are baked into them. Most inputs are simple waves, whose result at a given index is
 * known in closed form.
 */
#include <gtest/gtest.h>

#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/sample/SampleImport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <algorithm>
#include <cmath>

namespace vitalWavetableTests
{

using namespace nemra;
using namespace nemra::test;

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The tests below show what the numbers select: style 0 holds a keyframe until the next one, 1 and
// 2 mix between two keyframes in a straight line, and interpolation 1 mixes spectra in place of
// samples.
juce::var waveSource (std::initializer_list<juce::var> keyframes, int style = 1, int interpolation = 0)
{
    return object ({ { "type", "Wave Source" },
                     { "interpolation_style", style },
                     { "interpolation", interpolation },
                     { "keyframes", array (keyframes) } });
}

// Rises from the offset to just under offset + 0.5. Two ramps differ by the same amount at every
// index, so a mix of them shows up as a plain shift.
std::vector<float> ramp (float offset)
{
    std::vector<float> f (2048);
    for (int i = 0; i < 2048; ++i)
        f[(size_t) i] = offset + (float) i / 4096.0f;
    return f;
}

// Both pointers must have 2048 readable floats; the size is not passed.
float maxDifference (const float* a, const float* b)
{
    float d = 0.0f;
    for (int i = 0; i < 2048; ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

// Frames lie end to end, so frame f starts at f * 2048. The default of 256 frames is the size of a
// rebuilt table, 524288 floats.
std::vector<float> repeated (const std::vector<float>& frame, int count = 256)
{
    std::vector<float> frames;
    for (int f = 0; f < count; ++f)
        frames.insert (frames.end(), frame.begin(), frame.end());
    return frames;
}

/** 0.75 sin x - 0.5 cos 2x, times the scale: peaks +1.25 and -0.6406 (unscaled), no DC. */
std::vector<float> asymmetricFrame (float scale = 1.0f)
{
    std::vector<float> f (2048);
    for (int i = 0; i < 2048; ++i)
    {
        const double x = 2 * kPi * i / 2048.0;
        // With s = sin x this is s * s + 0.75 s - 0.5: 1.25 at s = 1, and lowest at s = -0.375,
        // where 0.140625 - 0.28125 - 0.5 = -0.640625. Top and bottom differ in size, so scaling by
        // span and scaling by peak give different results.
        f[(size_t) i] = scale * (float) (0.75 * std::sin (x) - 0.5 * std::cos (2 * x));
    }
    return f;
}

/** The gain that brings the asymmetric frame to a span of 2. */
constexpr double kAsymmetricGain = 2.0 / (1.25 + 0.6406243);

// Bypasses the JSON reader and cuts the samples into cycles of 2048: 4096 floats make a table of
// two frames.
WavetablePtr tableOf (std::vector<float> frames)
{
    return dsp::makeWavetableFromAudio (frames.data(), (int) frames.size(), 2048, 0, "T");
}

std::vector<std::complex<float>> spectrum (const float* frame)
{
    // Order 11 means 2 to the 11th = 2048 points. A real transform of that size has 2048 / 2 + 1 =
    // 1025 bins, and bin k holds harmonic k.
    dsp::RealFft fft (11);
    std::vector<std::complex<float>> bins (1025);
    fft.forward (frame, bins.data());
    return bins;
}

} // namespace

// ------------------------------------------------------------------------------------ sources

TEST (VitalWavetable, OneKeyframeFillsEveryFrame)
{
    juce::StringArray notes;
    // Half amplitude with normalising off would show up any unwanted gain, and a sine has no mean
    // for the DC removal to take away.
    const auto sine = sineFrame (1, 0.5f);
    const auto table = rebuildVitalWavetable (wavetableOf (waveSource ({ waveKeyframe (0, sine) }), {}, true, false),
                                              notes, "Osc A");
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->frameCount, 256);
    EXPECT_EQ (table->name, "Test");
    for (int f : { 0, 100, 255 })
        EXPECT_LT (maxDifference (table->frame (f), sine.data()), 1e-6f);
    EXPECT_TRUE (notes.isEmpty());
}

// Two ramps at positions 0 and 256 are mixed under each style. Listing them in both orders shows
// that the position decides, not the place in the list.
TEST (VitalWavetable, KeyframesMixByPositionAndStyle)
{
    const auto a = ramp (0.0f), b = ramp (0.25f);
    for (bool reversed : { false, true })
        for (int style : { 0, 1, 2 })
        {
            auto first = waveKeyframe (0, a), second = waveKeyframe (256, b);
            juce::StringArray notes;
            const auto source = reversed ? waveSource ({ second, first }, style) : waveSource ({ first, second }, style);
            const auto table = rebuildVitalWavetable (wavetableOf (source, {}, false, false), notes, "Osc A");
            ASSERT_NE (table, nullptr);
            for (int n : { 0, 1, 128, 254, 255 })
            {
                // The 256 frames spread over positions 0 to 256, so frame n sits at n * 256 / 255
                // and the share of b is n / 255. Frame 128 gives t = 0.50196, a shift of about
                // 0.1255 above a. Style 0 keeps a up to frame 254 and changes to b only at frame
                // 255, which reaches position 256.
                const float t = style == 0 ? (n == 255 ? 1.0f : 0.0f) : (float) n / 255.0f;
                std::vector<float> expected (2048);
                for (int i = 0; i < 2048; ++i)
                    expected[(size_t) i] = a[(size_t) i] + t * (b[(size_t) i] - a[(size_t) i]);
                EXPECT_LT (maxDifference (table->frame (n), expected.data()), 1e-5f)
                    << "style " << style << " frame " << n << (reversed ? " reversed" : "");
            }
        }
}

TEST (VitalWavetable, PositionsClampAndShortDataFillsPartOfTheFrame)
{
    juce::StringArray notes;
    // Half the length of a frame: 1024 values cover indices 0 to 1023.
    std::vector<float> half (1024, 0.5f);
    const auto source = waveSource ({ waveKeyframe (300, ramp (0.25f)), waveKeyframe (-5, half) }, 1);
    const auto table = rebuildVitalWavetable (wavetableOf (source, {}, false, false), notes, "Osc A");
    ASSERT_NE (table, nullptr);
    // -5 reads as 0 (the half frame), 300 as 256 (the ramp).
    EXPECT_EQ (table->frame (0)[0], 0.5f);
    // Index 1023 is the last one with data; from 1024 on the frame stays at zero, neither
    // stretched nor repeated.
    EXPECT_EQ (table->frame (0)[1023], 0.5f);
    EXPECT_EQ (table->frame (0)[1024], 0.0f);
    EXPECT_LT (maxDifference (table->frame (255), ramp (0.25f).data()), 1e-6f);
}

TEST (VitalWavetable, SpectralMixMovesMagnitudesByTheirRoots)
{
    juce::StringArray notes;
    const auto source = waveSource ({ waveKeyframe (0, sineFrame (1, 1.0f)), waveKeyframe (256, sineFrame (1, 0.25f)) }, 1, 1);
    const auto table = rebuildVitalWavetable (wavetableOf (source, {}, false, false), notes, "Osc A");
    ASSERT_NE (table, nullptr);
    // Halfway (frame 127.5 would be exactly half): the root of the magnitude mixes linearly.
    const float t = 128.0f / 255.0f;
    // The roots of the magnitudes 1 and 0.25 are 1 and 0.5. At t = 0.50196 their mix is 0.74902,
    // and its square is 0.56103. Mixing the magnitudes themselves would give 0.62353, far outside
    // the tolerance.
    const float expected = std::pow (1.0f + t * (0.5f - 1.0f), 2.0f);
    float peak = 0.0f;
    for (int i = 0; i < 2048; ++i)
        peak = std::max (peak, std::abs (table->frame (128)[i]));
    EXPECT_NEAR (peak, expected, 1e-3);
}

TEST (VitalWavetable, LineSourcesRenderTheirPoints)
{
    juce::StringArray notes;
    // A keyframe's own points run from -1 at the bottom to 1 at the top: a ramp from -1 to 1.
    const auto keyframe = json (R"({"position":0,"points":[0,-1,1,1],"powers":[0,0]})");
    const auto source = object ({ { "type", "Line Source" }, { "keyframes", array ({ keyframe }) } });
    const auto table = rebuildVitalWavetable (wavetableOf (source, {}, false, false), notes, "Osc A");
    ASSERT_NE (table, nullptr);
    EXPECT_NEAR (table->frame (0)[0], -1.0f, 1e-6);
    EXPECT_NEAR (table->frame (0)[1024], 0.0f, 1e-6);

    // A nested line object keeps Vital's downward heights.
    const auto nested = json (R"({"position":0,"line":{"points":[0,1,1,0]}})");
    // Height 1 is the bottom here and 0 the top, so h becomes 1 - 2h: the points (0, 1) and (1, 0)
    // turn into -1 and 1, the same ramp as above. This line also leaves out its powers, which must
    // read as straight segments.
    const auto table2 = rebuildVitalWavetable (
        wavetableOf (object ({ { "type", "Line Source" }, { "keyframes", array ({ nested }) } }), {}, false, false),
        notes, "Osc A");
    ASSERT_NE (table2, nullptr);
    EXPECT_LT (maxDifference (table->frame (0), table2->frame (0)), 1e-6f);
}

TEST (VitalWavetable, AudioWindowsReadTheDecodedAudio)
{
    std::vector<std::int16_t> audio (4096);
    // Alternates between 8192 / 32768 = 0.25 and -0.25, so neighbouring samples can be told apart
    // and the point midway between them is 0.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = (std::int16_t) (i % 2 == 0 ? 8192 : -8192);

    // Two source samples are spread over the 2048 outputs, so output i reads at start + i * 2 /
    // 2048. Starting at -0.5, output 1024 reads position 0.5, midway between 1 and 3.
    AudioWindow window { std::make_shared<const std::vector<float>> (std::vector<float> { 1.0f, 3.0f }), 2.0 };
    std::vector<float> out (2048);
    window.render (-0.5, out.data());
    EXPECT_EQ (out[0], 0.5f);    // halfway between nothing and the first sample
    EXPECT_EQ (out[1024], 2.0f); // position 0.5
    window.render (2.0, out.data());
    EXPECT_EQ (out, std::vector<float> (2048, 0.0f)); // past the end

    juce::StringArray notes;
    auto source = object ({ { "type", "Audio File Source" },
                            { "audio_file", shortsBase64 (audio) },
                            { "window_size", 8 },
                            { "keyframes", array ({ object ({ { "position", 0 }, { "start_position", 100000 } }) }) } });
    // The start lies far past the 4096 samples, so the window finds nothing. DC removal and
    // normalising are left on, which takes a frame with a span of zero through both.
    const auto silent = rebuildVitalWavetable (wavetableOf (source), notes, "Osc A");
    ASSERT_NE (silent, nullptr);
    EXPECT_EQ (silent->peak, 1.0f); // a silent table reports 1
    EXPECT_EQ (maxDifference (silent->frame (0), std::vector<float> (2048, 0.0f).data()), 0.0f);

    // A window of 8 reads as 16 samples spread over the frame.
    source.getDynamicObject()->setProperty ("keyframes", array ({ object ({ { "position", 0 } }) }));
    const auto read = rebuildVitalWavetable (wavetableOf (source, {}, false, false), notes, "Osc A");
    ASSERT_NE (read, nullptr);
    // Each of the 16 samples takes 2048 / 16 = 128 outputs: index 0 is the first sample, 64 is
    // midway to the second, and 128 is the second. With a true window of 8 the spacing would be
    // 256, and index 128 would read 0.
    EXPECT_FLOAT_EQ (read->frame (0)[0], 0.25f);
    EXPECT_FLOAT_EQ (read->frame (0)[64], 0.0f);
    EXPECT_FLOAT_EQ (read->frame (0)[128], -0.25f);
}

TEST (VitalWavetable, UnbuiltSourcesAndModifiersBecomeNotes)
{
    juce::StringArray notes;
    // "Wave Folder" is a modifier type, so as a source it cannot be built. The result is null with
    // a single note: the unknown modifier behind it adds none, as there is nothing to modify.
    const auto folder = object ({ { "type", "Wave Folder" }, { "keyframes", array ({ object ({}) }) } });
    EXPECT_EQ (rebuildVitalWavetable (wavetableOf (folder, { object ({ { "type", "Mystery" } }) }), notes, "Osc A"),
               nullptr);
    EXPECT_EQ (notes, juce::StringArray ("Osc A: wavetable source 'Wave Folder' not rebuilt"));

    notes.clear();
    const auto sine = waveSource ({ waveKeyframe (0, sineFrame()) });
    // An unknown modifier is skipped and the table still gets built. Listed twice, it leaves one
    // note, not two.
    const auto mystery = object ({ { "type", "Mystery" } });
    EXPECT_NE (rebuildVitalWavetable (wavetableOf (sine, { mystery, mystery }), notes, "Osc B"), nullptr);
    EXPECT_EQ (notes, juce::StringArray ("Osc B: wavetable modifier 'Mystery' not rebuilt"));

    notes.clear();
    // Groups that are not an array, and a source without keyframes, give null without a note.
    EXPECT_EQ (rebuildVitalWavetable (json (R"({"groups":{}})"), notes, "Osc A"), nullptr);
    EXPECT_EQ (rebuildVitalWavetable (wavetableOf (waveSource ({})), notes, "Osc A"), nullptr);
    EXPECT_TRUE (notes.isEmpty());
}

TEST (VitalWavetable, GroupsAddUpAndFinishWithDcRemovalAndNormalisation)
{
    // The same group goes in twice, so its 0.3 sine adds up to 0.6 at the top of the cycle, index
    // 512. The table object has no name, so the fallback "Vital" is expected.
    const auto group = object ({ { "components", array ({ waveSource ({ waveKeyframe (0, sineFrame (1, 0.3f)) }) }) } });
    const auto twoGroups = object ({ { "groups", array ({ group, group }) }, { "full_normalize", false } });
    juce::StringArray notes;
    const auto summed = rebuildVitalWavetable (twoGroups, notes, "Osc A");
    ASSERT_NE (summed, nullptr);
    EXPECT_EQ (summed->name, "Vital");
    EXPECT_NEAR (summed->frame (0)[512], 0.6f, 1e-5);

    // The var is const, but the object behind it can still be changed. The summed sine spans 1.2,
    // so a gain of 2 / 1.2 lifts its top from 0.6 to 1.
    twoGroups.getDynamicObject()->setProperty ("full_normalize", true);
    EXPECT_NEAR (rebuildVitalWavetable (twoGroups, notes, "Osc A")->frame (0)[512], 1.0f, 1e-5);

    // A constant frame is nothing but DC: it stays at 0.25 when DC is kept and becomes exactly 0
    // when it is removed.
    std::vector<float> offset (2048, 0.25f);
    const auto dc = waveSource ({ waveKeyframe (0, offset) });
    EXPECT_EQ (rebuildVitalWavetable (wavetableOf (dc, {}, false, false), notes, "Osc A")->frame (3)[7], 0.25f);
    EXPECT_EQ (rebuildVitalWavetable (wavetableOf (dc, {}, true, false), notes, "Osc A")->frame (3)[7], 0.0f);
}

TEST (VitalWavetable, NormalisationBringsTheWidestSpanToTwo)
{
    // The span of a frame runs from zero to its top and bottom; the widest frame sets one gain
    // for the whole table.
    std::vector<float> pulse (2048, -1.0f);
    // A quarter at 1 and three quarters at -1 have a mean of -0.5. Taking it away gives 1.5 and
    // -0.5, which already span 2, so the gain is 1.
    std::fill (pulse.begin(), pulse.begin() + 512, 1.0f);
    // Runs from 0.25 to just under 0.75 and never touches zero. Since the span counts from zero,
    // it is about 0.75 and not 0.5, so the top lands on 2 and the bottom near 0.667.
    std::vector<float> positive (2048);
    for (int i = 0; i < 2048; ++i)
        positive[(size_t) i] = 0.25f + 0.5f * (float) i / 2048.0f;
    // top0 and bottom0 are the expected extremes of frame 0, top255 the expected top of the last
    // frame. In the last case frame 0 spans 1 and sets a gain of 2, so the quieter frame reaches
    // 0.5 and keeps its place relative to the first.
    const struct
    {
        const char* name;
        std::vector<float> first, last;
        bool removeDc;
        float top0, bottom0, top255;
    } cases[] = {
        { "asymmetric", asymmetricFrame(), asymmetricFrame(), true, (float) (1.25 * kAsymmetricGain), (float) (-0.6406243 * kAsymmetricGain),
          (float) (1.25 * kAsymmetricGain) },
        { "pulse 25 %, DC removed", pulse, pulse, true, 1.5f, -0.5f, 1.5f },
        { "above zero, DC kept", positive, positive, false, 2.0f, (float) (0.5 / (0.75 - 0.5 / 2048)), 2.0f },
        { "a quieter last frame", sineFrame (1, 0.5f), sineFrame (1, 0.25f), true, 1.0f, -1.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        juce::StringArray notes;
        // Positions 0 and 256 put the two inputs unmixed into frames 0 and 255, the two frames
        // that are measured.
        const auto source = waveSource ({ waveKeyframe (0, c.first), waveKeyframe (256, c.last) });
        const auto table = rebuildVitalWavetable (wavetableOf (source, {}, c.removeDc, true), notes, "Osc A");
        ASSERT_NE (table, nullptr);
        const auto* first = table->frame (0);
        const auto* last = table->frame (255);
        EXPECT_NEAR (*std::max_element (first, first + 2048), c.top0, 2e-4) << c.name;
        EXPECT_NEAR (*std::min_element (first, first + 2048), c.bottom0, 2e-4) << c.name;
        EXPECT_NEAR (*std::max_element (last, last + 2048), c.top255, 2e-4) << c.name;

        // Read back, a table at full scale keeps its samples.
        const auto again = rebuildVitalWavetable (wavetableOf (waveSource ({ waveKeyframe (0, std::vector<float> (first, first + 2048)) }), {},
                                                               c.removeDc, true),
                                                  notes, "Osc A");
        EXPECT_LT (maxDifference (again->frame (0), first), 1e-6f) << c.name;
    }
}

TEST (VitalWavetable, NonFiniteWaveDataBecomesSilence)
{
    std::vector<float> frame = sineFrame();
    frame[10] = std::numeric_limits<float>::infinity();
    frame[11] = std::numeric_limits<float>::quiet_NaN();
    juce::StringArray notes;
    // Large powers add a second source of trouble besides the bad samples: exp (800) overflows a
    // double, and exp (500) fits a double but not a float.
    const auto warp = object ({ { "type", "Wave Warp" },
                                { "keyframes", array ({ object ({ { "horizontal_power", 500 }, { "vertical_power", 800 } }) }) } });
    const auto table = rebuildVitalWavetable (wavetableOf (waveSource ({ waveKeyframe (0, frame) }), { warp }), notes, "A");
    ASSERT_NE (table, nullptr);
    // Covers the whole table, since bad values can spread from one sample to its frame through the
    // DC mean or the gain. ASSERT stops at the first failure, which keeps a broken table from
    // printing half a million messages.
    for (float s : table->frames)
        ASSERT_TRUE (std::isfinite (s));
}

// ---------------------------------------------------------------------------------- modifiers

TEST (VitalModifiers, NeutralSettingsLeaveFramesAlone)
{
    dsp::RealFft fft (11);
    const auto original = repeated (sineFrame (3, 0.9f));
    // Modifiers with settings left out must fall back to values that change nothing; the phase
    // shift states its zero.
    const juce::var cases[] = {
        object ({ { "type", "Wave Folder" } }),
        object ({ { "type", "Wave Warp" } }),
        object ({ { "type", "Wave Warp" }, { "horizontal_asymmetric", true }, { "vertical_asymmetric", false } }),
        object ({ { "type", "Phase Shift" }, { "keyframes", array ({ object ({ { "phase", 0 } }) }) } }),
        object ({ { "type", "Wave Window" } }),
    };
    for (const auto& modifier : cases)
    {
        auto frames = original;
        ASSERT_TRUE (applyVitalModifier (modifier, frames, fft)) << modifier["type"].toString();
        // Settings are worked out per frame, so the first and the last frame are both looked at.
        for (int f : { 0, 255 })
            EXPECT_LT (maxDifference (frames.data() + f * 2048, original.data() + f * 2048), 1e-5f)
                << modifier["type"].toString();
    }

    // An unknown or absent type returns false and must leave the buffer exactly as it was, hence
    // the comparison without a tolerance.
    auto frames = original;
    EXPECT_FALSE (applyVitalModifier (object ({ { "type", "Wave Bender" } }), frames, fft));
    EXPECT_FALSE (applyVitalModifier (object ({}), frames, fft));
    EXPECT_EQ (frames, original);
}

TEST (VitalModifiers, PhaseShiftRotatesHarmonics)
{
    dsp::RealFft fft (11);
    const auto sine = sineFrame (1);
    // Style 2 at a quarter turns every harmonic by k quarter cycles: the whole wave moves.
    const std::vector<float> mixed = [] {
        // Harmonics 1 and 3 together show whether the wave moves as a whole: if they turned by
        // different times, its shape would change.
        std::vector<float> f (2048);
        for (int i = 0; i < 2048; ++i)
            f[(size_t) i] = (float) (std::sin (2 * kPi * i / 2048.0) + 0.5 * std::sin (2 * kPi * 3 * i / 2048.0));
        return f;
    }();
    auto frames = repeated (mixed, 256);
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Phase Shift" }, { "style", 2 }, { "keyframes", array ({ object ({ { "phase", 0.25 } }) }) } }),
        frames, fft));
    // A quarter cycle is 512 samples, so index 300 now holds what was at 812.
    for (int i : { 0, 300, 1500 })
        EXPECT_NEAR (frames[(size_t) i], mixed[(size_t) ((i + 512) % 2048)], 1e-4) << i;

    // Style 0 turns each harmonic by the same angle: a sine becomes a cosine-phase wave.
    frames = repeated (sine, 256);
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Phase Shift" }, { "keyframes", array ({ object ({ { "phase", 0.25 }, { "mix", 1 } }) }) } }),
        frames, fft));
    // Sin (0 + a quarter turn) = 1 at the start of the cycle.
    EXPECT_NEAR (frames[0], 1.0f, 1e-4);
}

TEST (VitalModifiers, FrequencyFilterKeepsHarmonicsUpToTheCutoff)
{
    dsp::RealFft fft (11);
    // Starts at zero and adds up harmonics 1 to 40 at heights 1 / h, so there is something to find
    // on both sides of the cutoff.
    std::vector<float> frame (2048);
    for (int i = 0; i < 2048; ++i)
        for (int h = 1; h <= 40; ++h)
            frame[(size_t) i] += (float) (std::sin (2 * kPi * h * i / 2048.0) / h);
    auto frames = repeated (frame, 256);
    // No cutoff is given, so its default applies: harmonics up to 16 stay and those from 17 go,
    // with a hard edge for shape 0.
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Frequency Filter" }, { "keyframes", array ({ object ({ { "shape", 0 } }) }) } }), frames, fft));
    const auto bins = spectrum (frames.data() + 2048 * 200);
    const auto before = spectrum (frame.data());
    for (int k = 1; k <= 16; ++k)
        EXPECT_NEAR (std::abs (bins[(size_t) k]), std::abs (before[(size_t) k]), 1e-2) << k;
    for (int k = 17; k <= 40; ++k)
        EXPECT_LT (std::abs (bins[(size_t) k]), 1e-2) << k;

    // Normalising brings each frame to full scale (a span of 2), however quiet it was; a frame
    // filtered to silence stays silent.
    auto loud = repeated (sineFrame (30, 0.8f), 256);
    // One object serves both cases below. Harmonic 30 lies above its cutoff and is removed, and
    // the small rounding residue must not be blown up to full scale.
    const auto normalise = object ({ { "type", "Frequency Filter" }, { "normalize", true },
                                     { "keyframes", array ({ object ({ { "cutoff", 3 }, { "shape", 0 } }) }) } });
    ASSERT_TRUE (applyVitalModifier (normalise, loud, fft));
    EXPECT_LT (maxDifference (loud.data(), std::vector<float> (2048, 0.0f).data()), 1e-4f);

    // Harmonics 1 and 2 pass the filter. At scale 0.3 the frame spans about 0.567 and is brought
    // to 2, so its top lands at 1.25 * 1.0578 = 1.322; scaling by peak would have put it at 1.
    auto quiet = repeated (asymmetricFrame (0.3f), 256);
    ASSERT_TRUE (applyVitalModifier (normalise, quiet, fft));
    for (int f : { 0, 255 })
    {
        const auto* x = quiet.data() + 2048 * f;
        EXPECT_NEAR (*std::max_element (x, x + 2048), 1.25 * kAsymmetricGain, 1e-3);
        EXPECT_NEAR (vitalFrameSpan (x), 2.0, 1e-4);
    }
}

TEST (VitalModifiers, WaveWindowShapesTheEdges)
{
    dsp::RealFft fft (11);
    // A constant 1 makes the output equal to the window's gain.
    auto frames = repeated (std::vector<float> (2048, 1.0f), 256);
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Wave Window" }, { "window_shape", 2 },
                  { "keyframes", array ({ object ({ { "left_position", 0.25 }, { "right_position", 0.75 } }) }) } }),
        frames, fft));
    // The left edge ends at 0.25 * 2048 = 512 and the right one begins at 1536. Shape 2 is a
    // straight slope: index 256 is halfway up (256 / 512 = 0.5) and 1792 halfway down.
    const struct { int index; float gain; } cases[] = { { 0, 0.0f }, { 256, 0.5f }, { 512, 1.0f }, { 1024, 1.0f },
                                                         { 1536, 1.0f }, { 1792, 0.5f } };
    for (const auto& c : cases)
        EXPECT_NEAR (frames[(size_t) c.index], c.gain, 1e-6) << c.index;
}

TEST (VitalModifiers, FolderAndWarpChangeLoudFrames)
{
    dsp::RealFft fft (11);
    // Full amplitude is needed: a boost of 2 folds x into sin (2 asin x), so the old top at index
    // 512 drops to zero while index 256, at 0.7071, becomes the new top.
    auto frames = repeated (sineFrame (1, 1.0f), 256);
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Wave Folder" }, { "keyframes", array ({ object ({ { "fold_boost", 2 } }) }) } }), frames, fft));
    EXPECT_NEAR (frames[512], 0.0f, 1e-5); // sin (2 asin (1)) = sin (pi)
    EXPECT_NEAR (frames[256], 1.0f, 1e-5); // sin (2 asin (sqrt 0.5)) = 1

    auto warped = repeated (sineFrame (1, 1.0f), 256);
    ASSERT_TRUE (applyVitalModifier (
        object ({ { "type", "Wave Warp" }, { "keyframes", array ({ object ({ { "vertical_power", 3 } }) }) } }), warped, fft));
    // The vertical curve is (exp (3x) - 1) / (exp (3) - 1). For x = 0.7071 that is 7.342 / 19.086
    // = 0.385, so middling heights are pushed towards zero while 0 and 1 stay put. Half a cycle
    // later the sign flips and the size stays, as the curve works on the magnitude.
    const double expected = (std::exp (3 * std::sin (kPi / 4)) - 1) / (std::exp (3) - 1);
    EXPECT_NEAR (warped[256], expected, 1e-5);
    EXPECT_NEAR (warped[1024 + 256], -expected, 1e-5);
}

TEST (VitalModifiers, KeyframedValues)
{
    // The later position is listed first on purpose, so the lookup has to go by position. The
    // fallback 9 used below lies outside the mix range of 0 to 1 and cannot be mistaken for a
    // keyframed value.
    const auto modifier = [] (int style)
    {
        return object ({ { "interpolation_style", style },
                         { "keyframes", array ({ object ({ { "position", 256 }, { "mix", 1 } }),
                                                 object ({ { "position", 0 }, { "mix", 0 } }) }) } });
    };
    // Frame 128 sits at 128 * 256 / 255 = 128.502, and 128.502 / 256 = 0.50196078. With style 0
    // the value stays 0 until position 256, which frame 255 is the first to reach.
    EXPECT_NEAR (vitalModifierValue (modifier (1), "mix", vitalFramePosition (128), 9), 0.50196078, 1e-8);
    EXPECT_EQ (vitalModifierValue (modifier (0), "mix", vitalFramePosition (254), 9), 0.0);
    EXPECT_EQ (vitalModifierValue (modifier (0), "mix", vitalFramePosition (255), 9), 1.0);
    // A property that no keyframe has, or an object without keyframes, gives the fallback; a
    // position before the first keyframe gives that keyframe's value.
    EXPECT_EQ (vitalModifierValue (modifier (1), "phase", 100, 9), 9.0);
    EXPECT_EQ (vitalModifierValue (object ({}), "mix", 100, 0.5), 0.5);
    EXPECT_EQ (vitalModifierValue (modifier (1), "mix", -3, 9), 0.0);
}

// ------------------------------------------------------------------------------------- bakes

TEST (VitalWarps, FormantWarpReadsHalfACycleLaterUnderACosineWindow)
{
    auto table = tableOf (sineFrame());
    bakeVitalFormantWarp (table, 0.5);
    const auto sine = sineFrame();
    // At j = 300 this reads sample 1324, about -0.796, times cos (0.460) = 0.896, so about -0.713.
    // The window is 1 at the start of the cycle and falls to zero at j = 1024.
    for (int j : { 0, 300, 1024, 1500, 2047 })
        EXPECT_NEAR (table->frame (0)[j], sine[(size_t) ((j + 1024) % 2048)] * std::abs (std::cos (kPi * j / 2048.0)), 1e-5) << j;
}

TEST (VitalWarps, ATurnedTableLetsTheOwnSyncPlayVitalsHardSync)
{
    const auto frame = asymmetricFrame();
    // Linear reading with wrap-around at any phase. Taking the floor first makes negative phases
    // work, which the centred formula needs: -1.2 becomes 0.8.
    const auto read = [] (const float* x, double phase) {
        const double p = (phase - std::floor (phase)) * 2048.0;
        const int i = (int) p % 2048;
        return x[i] + (x[(i + 1) % 2048] - x[i]) * (float) (p - std::floor (p));
    };
    for (const double amount : { 0.56, 0.625, 0.72, 0.9 })
    {
        const double ratio = vitalSyncRatio (amount);
        auto table = tableOf (frame);
        // The two readings differ by (1 - ratio) / 2 cycles, which does not depend on t, so
        // turning the table once is enough. For a ratio of 3.387 that is -1.1935 cycles, the same
        // as 0.8065 forward.
        centreVitalSync (table, ratio, 1);
        // Vital reads (ratio (t - 1/2) + 1/2), the own warp (ratio t), over one cycle t.
        for (const double t : { 0.0, 0.1, 0.37, 0.5, 0.81, 0.99 })
            EXPECT_NEAR (read (table->frame (0), ratio * t), read (frame.data(), ratio * (t - 0.5) + 0.5), 0.01) << amount << " " << t;

        // The opposite direction must restore the samples bit for bit, so the turn has to move
        // samples without recomputing them. The 0.01 above leaves room for a turn rounded to whole
        // samples.
        centreVitalSync (table, ratio, -1);
        EXPECT_EQ (maxDifference (table->frame (0), frame.data()), 0.0f) << amount;
    }
    // Both values fit 2 to the power 8 (amount - 0.5): 2 ^ 1.76 = 3.387 and 2 ^ 3.2 = 9.190.
    EXPECT_NEAR (vitalSyncRatio (0.72), 3.387, 1e-3);
    EXPECT_NEAR (vitalSyncRatio (0.9), 9.190, 1e-3);
}

TEST (VitalWarps, SkewReadsHigherHarmonicsFromLaterFrames)
{
    // Both frames hold harmonic 2 alone, with different heights and phases, so its bin in the
    // result tells how much came from each frame.
    std::vector<float> frames = sineFrame (2, 0.5f);
    const auto second = sineFrame (2, 1.0f, 0.3);
    frames.insert (frames.end(), second.begin(), second.end());
    const auto s0 = spectrum (frames.data()), s1 = spectrum (frames.data() + 2048);

    auto still = tableOf (frames);
    bakeVitalSkew (still, 0.0);
    EXPECT_LT (maxDifference (still->frame (1), frames.data() + 2048), 1e-5f);

    auto table = tableOf (frames);
    bakeVitalSkew (table, 1.0);
    const auto result = spectrum (table->frame (0));
    // At full skew, harmonic 2 of frame 0 is read 0.55 of the way to frame 1. The mix is complex,
    // so the real and imaginary parts are checked separately; magnitudes alone would miss a wrong
    // phase.
    const auto expected = 0.45f * s0[2] + 0.55f * s1[2];
    EXPECT_NEAR (result[2].real(), expected.real(), 0.05);
    EXPECT_NEAR (result[2].imag(), expected.imag(), 0.05);

    // With one frame there is no later one to read from, so the pointer must still name the same
    // table.
    auto single = tableOf (sineFrame());
    const auto* before = single.get();
    bakeVitalSkew (single, 1.0);
    EXPECT_EQ (single.get(), before);
}

TEST (VitalWarps, SpectralMorphs)
{
    dsp::RealFft fft (11);
    std::vector<std::complex<float>> bins (1025);
    // Harmonics 1 to 8 at heights 1 / h.
    std::vector<float> rich (2048);
    for (int i = 0; i < 2048; ++i)
        for (int h = 1; h <= 8; ++h)
            rich[(size_t) i] += (float) (std::sin (2 * kPi * h * i / 2048.0) / h);

    auto x = rich;
    // Type 2 does nothing around the middle of its range, and 0.51 is close enough to it for the
    // samples to stay exactly equal.
    applyVitalSpectralMorph (x.data(), 2, 0.51, fft, bins.data());
    EXPECT_EQ (x, rich);

    x = rich;
    applyVitalSpectralMorph (x.data(), 2, 1.0, fft, bins.data());
    // At amount 1 the cycle is read four times as fast, so index 100 takes sample 400. All of it
    // fits into the first 2048 / 4 = 512 samples, and the rest is silent.
    EXPECT_EQ (x[100], rich[400]);
    for (int i = 512; i < 2048; ++i)
        ASSERT_EQ (x[(size_t) i], 0.0f) << i;

    // Each row gives a type, an amount and the highest harmonic that must survive: type 7 at 0
    // leaves just the fundamental, while the other two rows let all eight through.
    const struct { int type; double amount; int keptUpTo; } filters[] = { { 7, 0.0, 1 }, { 8, 0.0, 8 }, { 10, 0.3, 8 } };
    for (const auto& c : filters)
    {
        x = rich;
        applyVitalSpectralMorph (x.data(), c.type, c.amount, fft, bins.data());
        const auto out = spectrum (x.data()), in = spectrum (rich.data());
        for (int k = 1; k <= 8; ++k)
            EXPECT_NEAR (std::abs (out[(size_t) k]), k <= c.keptUpTo ? std::abs (in[(size_t) k]) : 0.0f, 1e-2)
                << c.type << " " << k;
    }

    // The morph works in place, so x is refilled before each call. Type 3 is neutral at 0.5 and
    // type 5 at 0, while type 5 at 1 silences the frame.
    x = rich;
    applyVitalSpectralMorph (x.data(), 3, 0.5, fft, bins.data());
    EXPECT_LT (maxDifference (x.data(), rich.data()), 1e-4f);
    x = rich;
    applyVitalSpectralMorph (x.data(), 5, 0.0, fft, bins.data());
    EXPECT_LT (maxDifference (x.data(), rich.data()), 1e-4f);
    x = rich;
    applyVitalSpectralMorph (x.data(), 5, 1.0, fft, bins.data());
    EXPECT_LT (maxDifference (x.data(), std::vector<float> (2048, 0.0f).data()), 1e-4f);
}

TEST (VitalWarps, SpectralMorphSweepsOnlyAcrossAlikeFrames)
{
    const auto frames = repeated (sineFrame (1), 256);
    auto table = tableOf (frames);
    EXPECT_TRUE (isStaticVitalTable (*table));
    // When the frames are alike and a sweep is asked for, the amount follows the frame number, n /
    // 255, and the 0.3 passed in is not used. Frame 128 gets 0.502, inside the range where type 2
    // changes nothing, and frame 255 gets 1. The return value tells that the sweep was baked.
    EXPECT_TRUE (bakeVitalSpectralMorph (table, 2, 0.3, true));
    EXPECT_EQ (table->frameCount, 256);
    EXPECT_LT (maxDifference (table->frame (128), frames.data()), 1e-6f); // amount 0.502: unchanged
    // Index 600 lies past the 512 samples that the squeezed cycle fills.
    EXPECT_EQ (table->frame (255)[600], 0.0f);                              // amount 1: squeezed
    EXPECT_FALSE (isStaticVitalTable (*table));

    auto fixed = tableOf (frames);
    // Without a sweep the given amount goes into each frame alike, and the result is false.
    EXPECT_FALSE (bakeVitalSpectralMorph (fixed, 2, 1.0, false));
    EXPECT_LT (maxDifference (fixed->frame (0), fixed->frame (255)), 1e-6f);
    EXPECT_EQ (fixed->frame (0)[600], 0.0f);

    // A single frame has no room for a sweep, so even when one is asked for the passed amount of 1
    // is baked and the result is false.
    auto single = tableOf (sineFrame());
    EXPECT_FALSE (bakeVitalSpectralMorph (single, 2, 1.0, true));
    EXPECT_EQ (single->frame (0)[600], 0.0f);
}

} // namespace vitalWavetableTests
