/*
 * Checks the multimode filter from its lookup tables up to its sound inside a rendered patch.
 * Table and coefficient tests compare against hand-worked values, while audio tests push noise or
 * sines through a filter and compare the result with a formula, a level limit or a second filter
 * that must agree, often bit for bit. The audio tests rest on one order of calls: prepare() at a
 * sample rate, then process(), which adopts the type, glides the cutoff to its target and carries
 * state from block to block until reset() or a type change clears it. Noise starts from a fixed
 * seed, so a failure repeats exactly. A new filter type needs its row in kTypeRows, and the loops
 * up to kNumFilterTypes then take it in by themselves.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "TestSignals.h"

#include "engine/MorphFilterBank.h"
#include "engine/OfflineRender.h"
#include "engine/filter/MultimodeFilter.h"
#include "factory/PatchKit.h"
#include "fx/FilterFx.h"
#include "fx/FxType.h"
#include "model/ParamSpec.h"
#include "model/ParamTables.h"


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace multimodeFilterTests
{

using namespace nemra::dsp;

namespace
{

// The block length used unless a test picks its own. 48000 / 256 is 187.5, so at 48 kHz a second
// can end in the middle of a block, and code that measures per second has to count samples.
constexpr int kBlock = 256;

// A small xorshift generator, used so that the test signals are the same on each platform and each
// run, which the standard library's distributions do not promise.
struct Noise
{
    // Must not be zero: shifts and exclusive-ors of zero give zero, and the output would stay at
    // -1. Two fresh instances produce the same sequence.
    std::uint32_t state = 0x12345678u;

    float next() // uniform -1 .. 1
    {
        // The shift distances 13, 17 and 5 and their left, right, left order belong together. With
        // them the state walks through all 2^32 - 1 nonzero values before it repeats.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the upper 24 bits, which a float holds exactly, and scales by 2^-23. A shifted
        // state of 0 gives -1, and the largest, 16777215, gives 1.99999988 - 1 = 0.99999988, so +1
        // itself is not reached.
        return (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }

    // Draws the next n samples and moves the state on, so consecutive calls give different blocks
    // and the order of calls in a test decides which signal each part receives.
    std::vector<float> block (int n, float amplitude = 1.0f)
    {
        std::vector<float> v ((std::size_t) n);
        for (auto& x : v)
            x = amplitude * next();
        return v;
    }
};

/** Runs a stereo pair of equal signals through the filter in blocks; returns the left output. */
std::vector<float> run (MultimodeFilter& f, const std::vector<float>& in, const FilterSettings& s, int block = kBlock)
{
    // process() works in place, so both channels are copies and the caller's input stays intact
    // for later comparison. The filter comes in by reference and keeps its state, so consecutive
    // runs continue one stream.
    std::vector<float> left = in, right = in;
    for (std::size_t i = 0; i < in.size(); i += (std::size_t) block)
    {
        // The last block takes what is left: 1000 samples in blocks of 256 run as 256, 256, 256
        // and 232.
        const int n = (int) std::min<std::size_t> ((std::size_t) block, in.size() - i);
        f.process (left.data() + i, right.data() + i, n, s);
    }
    return left;
}

using nemra::test::rms;
using nemra::test::sine;

// ---------------------------------------------------------------------------------------------

struct TypeRow
{
    // The index into filterTypeTable and into the type parameter's choice labels. Patches select a
    // filter by this number, so a reordering of the tables would change how they sound.
    int type;
    const char* name;
    FilterModel model;
    int a, b, c;
};

using M = FilterModel;

// Rows are grouped by model and not sorted by type (8 follows 4), which is why the test below
// indexes by the type field instead of by the row's position.
const TypeRow kTypeRows[] = {
    { 0, "MG Low 6", M::LadderTap, 1, 0, 0 }, { 1, "MG Low 12", M::LadderTap, 2, 0, 0 },
    { 2, "MG Low 18", M::LadderTap, 3, 0, 0 }, { 3, "MG Low 24", M::LadderTap, 4, 0, 0 },
    { 4, "Low 6", M::OnePole, 0, 0, 0 }, { 8, "High 6", M::OnePole, 1, 0, 0 },
    { 5, "Low 12", M::SvfCascade, 0, 1, 0 }, { 6, "Low 18", M::SvfCascade, 0, 1, 1 },
    { 7, "Low 24", M::SvfCascade, 0, 2, 0 }, { 9, "High 12", M::SvfCascade, 2, 1, 0 },
    { 10, "High 18", M::SvfCascade, 2, 1, 1 }, { 11, "High 24", M::SvfCascade, 2, 2, 0 },
    { 12, "Band 12", M::SvfCascade, 1, 1, 0 }, { 13, "Band 24", M::SvfCascade, 1, 2, 0 },
    { 14, "Peak 12", M::SvfCascade, 3, 1, 0 }, { 15, "Peak 24", M::SvfCascade, 3, 2, 0 },
    { 16, "Notch 12", M::SvfCascade, 4, 1, 0 }, { 17, "Notch 24", M::SvfCascade, 4, 2, 0 },
    { 18, "LH 6", M::DualSvf, 0, 2, 1 }, { 19, "LH 12", M::DualSvf, 0, 2, 0 },
    { 20, "LB 12", M::DualSvf, 0, 1, 0 }, { 21, "LP 12", M::DualSvf, 0, 3, 0 },
    { 22, "LN 12", M::DualSvf, 0, 4, 0 }, { 23, "HB 12", M::DualSvf, 2, 1, 0 },
    { 24, "HP 12", M::DualSvf, 2, 3, 0 }, { 25, "HN 12", M::DualSvf, 2, 4, 0 },
    { 26, "BP 12", M::DualSvf, 1, 3, 0 }, { 27, "BN 12", M::DualSvf, 1, 4, 0 },
    { 28, "PP 12", M::DualSvf, 3, 3, 0 }, { 29, "PN 12", M::DualSvf, 3, 4, 0 },
    { 30, "NN 12", M::DualSvf, 4, 4, 0 },
    { 31, "L/B/H 12", M::SvfMorph, 1, 0, 1 }, { 32, "L/B/H 24", M::SvfMorph, 2, 0, 1 },
    { 33, "L/P/H 12", M::SvfMorph, 1, 0, 3 }, { 34, "L/P/H 24", M::SvfMorph, 2, 0, 3 },
    { 35, "L/N/H 12", M::SvfMorph, 1, 0, 4 }, { 36, "L/N/H 24", M::SvfMorph, 2, 0, 4 },
    { 37, "B/P/N 12", M::SvfMorph, 1, 1, 3 }, { 38, "B/P/N 24", M::SvfMorph, 2, 1, 3 },
    { 39, "Cmb +", M::Comb, 0, 0, 0 }, { 40, "Cmb -", M::Comb, 0, 1, 0 },
    { 41, "Cmb L6+", M::Comb, 0, 0, 1 }, { 42, "Cmb L6-", M::Comb, 0, 1, 1 },
    { 43, "Cmb H6+", M::Comb, 0, 0, 2 }, { 44, "Cmb H6-", M::Comb, 0, 1, 2 },
    { 45, "Cmb HL6+", M::Comb, 0, 0, 3 }, { 46, "Cmb HL6-", M::Comb, 0, 1, 3 },
    { 47, "Flg +", M::Flanger, 0, 0, 0 }, { 48, "Flg -", M::Flanger, 0, 1, 0 },
    { 49, "Flg L6+", M::Flanger, 0, 0, 1 }, { 50, "Flg L6-", M::Flanger, 0, 1, 1 },
    { 51, "Flg H6+", M::Flanger, 0, 0, 2 }, { 52, "Flg H6-", M::Flanger, 0, 1, 2 },
    { 53, "Flg HL6+", M::Flanger, 0, 0, 3 }, { 54, "Flg HL6-", M::Flanger, 0, 1, 3 },
    { 55, "Phs 12+", M::Phaser, 2, 0, 0 }, { 56, "Phs 12-", M::Phaser, 2, 1, 0 },
    { 57, "Phs 24+", M::Phaser, 4, 0, 0 }, { 58, "Phs 24-", M::Phaser, 4, 1, 0 },
    { 59, "Phs 36+", M::Phaser, 6, 0, 0 }, { 60, "Phs 36-", M::Phaser, 6, 1, 0 },
    { 61, "Phs 48+", M::Phaser, 8, 0, 0 }, { 62, "Phs 48-", M::Phaser, 8, 1, 0 },
    { 63, "Phs 48L6+", M::Phaser, 8, 0, 1 }, { 64, "Phs 48L6-", M::Phaser, 8, 1, 1 },
    { 65, "Phs 48H6+", M::Phaser, 8, 0, 2 }, { 66, "Phs 48H6-", M::Phaser, 8, 1, 2 },
    { 67, "Phs 48HL6+", M::Phaser, 8, 0, 3 }, { 68, "Phs 48HL6-", M::Phaser, 8, 1, 3 },
    { 69, "FPhs 12HL6+", M::FlangePhaser, 2, 0, 3 }, { 70, "FPhs 12HL6-", M::FlangePhaser, 2, 1, 3 },
    { 71, "Low EQ 6", M::ShelfEq, 0, 1, 0 }, { 72, "Low EQ 12", M::ShelfEq, 0, 2, 0 },
    { 73, "Band EQ 12", M::ShelfEq, 1, 2, 0 }, { 74, "High EQ 6", M::ShelfEq, 2, 1, 0 },
    { 75, "High EQ 12", M::ShelfEq, 2, 2, 0 },
    { 76, "Ring Mod", M::RingMod, 1, 0, 0 }, { 77, "Ring Modx2", M::RingMod, 2, 0, 0 },
    { 78, "SampHold", M::SampleHold, 0, 0, 0 }, { 79, "SampHold-", M::SampleHold, 1, 0, 0 },
    { 80, "Combs", M::CombBank, 0, 0, 0 }, { 81, "Allpasses", M::CombBank, 1, 0, 0 },
    { 82, "Reverb", M::CombBank, 2, 0, 0 },
    { 83, "French LP", M::FrenchLowpass, 0, 0, 0 }, { 84, "German LP", M::GermanLowpass, 0, 0, 0 },
    { 85, "Add Bass", M::AddBass, 0, 0, 0 },
    { 86, "Formant-I", M::Formant, 0, 0, 0 }, { 87, "Formant-II", M::Formant, 1, 0, 0 },
    { 88, "Formant-III", M::Formant, 2, 0, 0 },
    { 89, "Bandreject", M::BandReject, 0, 0, 0 },
    { 90, "Dist.Comb 1 LP", M::DistComb, 1, 0, 0 }, { 91, "Dist.Comb 1 BP", M::DistComb, 1, 1, 0 },
    { 92, "Dist.Comb 2 LP", M::DistComb, 2, 0, 0 }, { 93, "Dist.Comb 2 BP", M::DistComb, 2, 1, 0 },
    { 94, "Scream LP", M::Scream, 0, 0, 0 }, { 95, "Scream BP", M::Scream, 1, 0, 0 },
    { 96, "Wsp", M::Wsp, 0, 0, 0 }, { 97, "DJ Mixer", M::DjMixer, 0, 0, 0 },
    { 98, "Diffusor", M::Diffusor, 0, 0, 0 }, { 99, "MG Ladder", M::MgLadder, 0, 0, 0 },
    { 100, "Acid Ladder", M::AcidLadder, 0, 0, 0 }, { 101, "EMS Ladder", M::EmsLadder, 0, 0, 0 },
    { 102, "MG Dirty", M::MgDirty, 0, 0, 0 }, { 103, "PZ SVF", M::PzSvf, 0, 0, 0 },
    { 104, "Comb 2", M::Comb2, 0, 0, 0 }, { 105, "Exp MM", M::ExpMultimode, 0, 0, 0 },
    { 106, "Exp BPF", M::ExpBandpass, 0, 0, 0 }, { 107, "K35", M::K35, 0, 0, 0 },
};

TEST (MultimodeFilterTypeTable, EveryRowMatchesItsModelOptionsAndLabel)
{
    // With as many rows as types, and the check below that no type occurs twice, each type is
    // covered exactly once. A type added without a row fails at compile time.
    static_assert (std::size (kTypeRows) == kNumFilterTypes);
    ASSERT_EQ (filterTypeTable.size(), 108u);

    std::vector<bool> seen (kNumFilterTypes, false);
    // Index 1 of the filter's parameter specs is its type choice. Its labels must line up with the
    // type table by position, since nothing else ties the two together.
    const auto& typeSpec = nemra::filtParamSpecs[1];
    ASSERT_EQ (typeSpec.numChoices, kNumFilterTypes);

    for (const auto& r : kTypeRows)
    {
        SCOPED_TRACE (r.name);
        // An assertion rather than an expectation: a duplicate row means that another type has no
        // row, so the remaining comparisons would no longer prove full coverage.
        ASSERT_FALSE (seen[(std::size_t) r.type]);
        seen[(std::size_t) r.type] = true;
        const FilterTypeInfo& info = filterTypeTable[(std::size_t) r.type];
        EXPECT_EQ (info.model, r.model);
        EXPECT_EQ (info.optionA, r.a);
        EXPECT_EQ (info.optionB, r.b);
        EXPECT_EQ (info.optionC, r.c);
        EXPECT_STREQ (typeSpec.choiceLabels[r.type], r.name);
    }
}

TEST (MultimodeFilterBlocks, ResonanceToDampingFollowsTheQTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The damping k is 1 / Q, so resonance 0 with Q 0.5 gives 2. Between table points Q is
    // interpolated geometrically: at 0.05, halfway from Q 0.5 to Q 1.196, Q is sqrt (0.5 * 1.196)
    // = 0.7733 and k is 1.293. Values outside 0 .. 1 clamp to the nearer end, and NaN lands on the
    // lower one.
    const struct { float r; float k; } cases[] = {
        { 0.0f, 2.0f },
        { 1.0f, 1.0f / 300.0f },
        { 0.1f, 1.0f / 1.196f },
        { 0.95f, 1.0f / 40.0f },
        { 0.05f, 1.0f / (0.5f * std::sqrt (1.196f / 0.5f)) }, // halfway, geometric in Q
        { -0.5f, 2.0f },
        { nan, 2.0f },
        { 3.0f, 1.0f / 300.0f },
    };
    // The tolerance is absolute for k below 1 and relative above, so the small damping at full
    // resonance, 0.00333, is checked to about 0.03 %.
    for (const auto& c : cases)
        EXPECT_NEAR (resonanceToDamping (c.r), c.k, 1e-6f * std::max (1.0f, c.k)) << "resonance " << c.r;
}

TEST (MultimodeFilterBlocks, MorphSweepsThreeOutputsWithTheVariation)
{
    // The three outputs are powers of ten, so a result shows at once which of them were mixed: 111
    // is low + band + high, 101 is low + high.
    SvfState svf;
    svf.low = 1.0f;
    svf.band = 10.0f;
    svf.high = 100.0f;
    const FilterTypeInfo lbh = filterTypeTable[31];    // low -> band -> high
    const FilterTypeInfo bpn = filterTypeTable[37];    // band -> sum -> low + high
    // The variation crosses two linear segments that meet at 0.5. At 0.25 low/band/high is halfway
    // through the first, (1 + 10) / 2 = 5.5. Variations below 0 or above 1 hold the end outputs.
    const struct { const FilterTypeInfo* row; float v; float expected; } cases[] = {
        { &lbh, 0.0f, 1.0f }, { &lbh, 0.25f, 5.5f }, { &lbh, 0.5f, 10.0f }, { &lbh, 1.0f, 100.0f },
        { &lbh, -1.0f, 1.0f }, { &lbh, 2.0f, 100.0f },
        { &bpn, 0.0f, 10.0f }, { &bpn, 0.5f, 111.0f }, { &bpn, 1.0f, 101.0f },
    };
    for (const auto& c : cases)
    {
        FilterSettings s;
        s.variation = c.v;
        EXPECT_FLOAT_EQ (morphSvfOutputs (*c.row, s, svf), c.expected) << "variation " << c.v;
    }
}

/** Block coefficients at table breakpoints, where they equal table entries (48 kHz). */
TEST (MultimodeFilterBlocks, CoefficientCasesReadTheirTables)
{
    const float fs = 48000.0f;
    // The tangent prewarping of the cutoff for the bilinear transform. The coefficient slots that
    // hold a frequency store this value, so the cases state theirs in Hz.
    auto tanOf = [&] (double hz) { return (float) std::tan (std::numbers::pi * hz / fs); };
    // Maps a knob position 0 .. 1 to Hz exponentially: 0 gives 8.18 Hz, 0.4 about 193 Hz and 1
    // about 22050 Hz. With it a case can sit exactly on a table row that is spaced by knob
    // position.
    auto knobHz = [] (double position) { return (float) (8.175799 * std::exp (7.89995 * position)); };
    // The ratio between neighbouring entries of the weight in slots 2 and 3, about 1.0212. Slot 2
    // carries it once and slot 3 squared, so 0.908 becomes roughly 0.927 and 0.947.
    const float expW = 1.2499f / 1.2239f;

    // Each row names a type, its settings, one slot of the coefficient array and the value
    // expected there. Slots are reused between models, so a slot number means something only
    // together with its type. The exponent 44100 / fs carries a per-sample gain given for 44.1 kHz
    // over to this rate: 48000 steps of x^0.91875 decay as far as 44100 steps of x.
    const struct { int type; float cutoff, reso, variation; int slot; float expected; } cases[] = {
        // Exp MM: cutoff row 3, resonance column 4 (50 %); below 5 % of the knob: row 0, column 0
        { 105, knobHz (0.4), 0.5f, 0.0f, 0, 1.2239f }, { 105, knobHz (0.4), 0.5f, 0.0f, 1, 1.1226f },
        { 105, knobHz (0.4), 0.5f, 0.0f, 2, 0.908f * expW }, { 105, knobHz (0.4), 0.5f, 0.0f, 3, 0.908f * expW * expW },
        { 106, 10.0f, 0.0f, 0.0f, 0, 0.47f }, { 106, 10.0f, 0.0f, 0.0f, 1, 9.091f },
        // Comb bank at variation 50 %
        { 80, 1000.0f, 0.5f, 0.5f, 6, 1.0f - 0.607f }, { 80, 1000.0f, 0.5f, 0.5f, 5, 1.0f - std::exp (-2.0f * std::numbers::pi_v<float> * 84.1f / fs) },
        { 80, 1000.0f, 0.5f, 0.5f, 4, std::pow (0.25f + 0.1125f + 0.05f / 256.0f, 44100.0f / fs) },
        { 80, 1000.0f, 0.5f, 0.5f, 1, 0.4935f }, { 80, 1000.0f, 0.5f, 0.5f, 7, 0.5f }, { 80, 1000.0f, 0.5f, 0.5f, 8, tanOf (141.06) },
        { 81, 1000.0f, 0.5f, 0.5f, 4, std::pow (0.315f, 44100.0f / fs) }, { 81, 1000.0f, 0.5f, 0.5f, 7, 0.4935f },
        // Add Bass, Bandreject, Wsp
        { 85, knobHz (1.0), 0.3f, 0.0f, 1, 1.0f / 1.856f }, { 85, knobHz (1.0), 0.3f, 0.0f, 0, 35.76f * std::exp (6.3318f) },
        { 89, 1000.0f, 0.95f, 0.0f, 1, 1.0f / 46.66f }, { 89, 1000.0f, 0.95f, 0.0f, 0, 1.0391f },
        { 89, 1000.0f, 0.0f, 1.0f, 0, std::exp (3.67f) * 1.0276f },
        { 96, 1000.0f, 0.5f, 0.0f, 1, 1.0f / 3.516f }, { 96, 1000.0f, 0.5f, 0.0f, 3, 0.86f }, { 96, 1000.0f, 0.5f, 0.0f, 0, 1.0325f },
        // Comb family: pre-delay, loop filters, allpass scale
        { 39, 1000.0f, 0.0f, 0.0f, 10, 0.1223f * fs }, { 104, 1000.0f, 0.0f, 1.0f, 10, 0.1223f * fs / 1620.0f },
        { 39, 1000.0f, 0.0f, 0.0f, 9, tanOf (8.175799) }, { 55, knobHz (0.75), 0.0f, 0.0f, 0, 0.525f },
        { 45, 1000.0f, 0.0f, 0.0f, 8, tanOf (knobHz (0.31)) }, { 45, 1000.0f, 0.0f, 0.0f, 9, tanOf (knobHz (0.3)) },
        // Dual SVF: the second filter's damping and its frequency from the variation
        { 19, 1000.0f, 0.0f, 1.0f, 1, 0.86956525f * 2.0f }, { 19, 1000.0f, 0.0f, 1.0f, 9, tanOf (8.175799 * std::exp (7.386453)) },
    };
    for (const auto& c : cases)
    {
        MultimodeFilter f;
        f.prepare (fs);
        FilterSettings s;
        s.type = c.type;
        s.cutoffHz = c.cutoff;
        s.resonance = c.reso;
        s.variation = c.variation;
        // A block of zero samples computes the coefficients at the target without reading audio,
        // so null pointers are enough here. With a real block the values could still be on their
        // way from the glide's start.
        f.process (nullptr, nullptr, 0, s);
        // The settings leave the stereo spread at its default, so both channels must arrive at the
        // same coefficients.
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (f.getCoefficients (channel).c[(std::size_t) c.slot], c.expected, 2e-4f * std::abs (c.expected))
                << "type " << c.type << " c" << c.slot;
    }
}

// ---------------------------------------------------------------------------------------------

class MultimodeFilterFixture : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each one begins with a freshly prepared
    // filter at 48 kHz and the noise at its seed. Tests that need a second rate or a second
    // history make their own filters.
    void SetUp() override { filter.prepare (48000.0f); }

    MultimodeFilter filter;
    Noise noise;
};

TEST_F (MultimodeFilterFixture, TypeChangeClearsARingingCombButTheSameTypeKeepsIt)
{
    // Before the first process() call no type is adopted, and -1 says so. It lies outside the
    // valid range, so the first call counts as a type change whichever type it asks for.
    EXPECT_EQ (filter.getCurrentType(), -1);

    FilterSettings s;
    s.type = 39; // Cmb +
    s.resonance = 1.0f;
    s.cutoffHz = 200.0f;
    // Fills the delay line. At resonance 1 the loop hardly decays, so there is still plenty to
    // hear when the input stops.
    run (filter, noise.block (2048, 0.5f), s);
    EXPECT_EQ (filter.getCurrentType(), 39); // adopted by the first call

    const std::vector<float> silence (1024, 0.0f);
    // Also the precondition for the next step: it proves that the delay line is not empty before
    // the type changes. Without it, the silence expected below could come from a comb that had
    // simply died away.
    EXPECT_GT (rms (run (filter, silence, s), 0), 0.01) << "same type: the comb rings on";

    s.type = 40; // Cmb -
    const auto afterChange = run (filter, silence, s);
    // Exact zeros are required, not merely small values. Cmb + and Cmb - share one model and one
    // delay memory, so anything left uncleared would come out as an echo here.
    EXPECT_TRUE (std::all_of (afterChange.begin(), afterChange.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (filter.getCurrentType(), 40);
}

TEST_F (MultimodeFilterFixture, MixLawsScaleWetAndDry)
{
    // The rows fit wet = mix in both laws, with dry = 1 - mix when linear and 1 - mix * mix under
    // equal power: at 0.5 the dry gain is 0.5 or 0.75. Level then scales both parts, so level 2
    // turns 0.5 and 0.75 into 1.0 and 1.5, and at mix 0 the dry signal still follows the level.
    const struct { bool equalPower; float mix; float level; float wet; float dry; } cases[] = {
        { true, 0.5f, 1.0f, 0.5f, 0.75f },
        { true, 0.5f, 2.0f, 1.0f, 1.5f },
        { false, 0.5f, 1.0f, 0.5f, 0.5f },
        { false, 0.0f, 0.7f, 0.0f, 0.7f },
        { true, 0.0f, 0.7f, 0.0f, 0.7f },
        { true, 1.0f, 1.0f, 1.0f, 0.0f },
        { false, 1.5f, 1.0f, 1.0f, 0.0f }, // clamped
    };
    const auto input = noise.block (1024, 0.3f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "equalPower " << c.equalPower << " mix " << c.mix);
        FilterSettings s;
        s.type = 5;
        s.cutoffHz = 2000.0f;
        // The wet signal is taken from a separate filter with the same history, because the mixed
        // filter overwrites its buffers and its wet part cannot be read back.
        MultimodeFilter wetOnly;
        wetOnly.prepare (48000.0f);
        const auto y = run (wetOnly, input, s);

        MultimodeFilter mixed;
        mixed.prepare (48000.0f);
        s.equalPowerMix = c.equalPower;
        s.mix = c.mix;
        s.level = c.level;
        const auto out = run (mixed, input, s);
        // Compares sample by sample instead of by level, which also proves that the dry path is
        // not delayed against the wet one.
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR (out[i], y[i] * c.wet + input[i] * c.dry, 1e-5f) << "sample " << i;
    }
}

TEST_F (MultimodeFilterFixture, StereoSpreadMovesTheChannelsAnOctaveEachWay)
{
    FilterSettings s;
    s.type = 7;
    s.resonance = 0.6f;
    s.cutoffHz = 1000.0f;
    const auto input = noise.block (1024);

    // Equal inputs on both channels, so any difference between them afterwards can only come from
    // the spread.
    std::vector<float> l = input, r = input;
    filter.process (l.data(), r.data(), (int) l.size(), s);
    EXPECT_EQ (l, r) << "stereo 0.5";

    // At 0 the left channel runs an octave up and the right an octave down: 1000 Hz becomes 2000
    // and 500 Hz.
    s.stereo = 0.0f;
    MultimodeFilter spread;
    spread.prepare (48000.0f);
    l = input;
    r = input;
    spread.process (l.data(), r.data(), (int) l.size(), s);

    for (const float hz : { 2000.0f, 500.0f })
    {
        FilterSettings mono = s;
        mono.stereo = 0.5f;
        mono.cutoffHz = hz;
        MultimodeFilter reference;
        reference.prepare (48000.0f);
        std::vector<float> a = input, b = input;
        reference.process (a.data(), b.data(), (int) a.size(), mono);
        // Exact equality is possible because an octave is a factor of two, which a float
        // multiplies or divides without rounding. The 2000 Hz reference belongs to the left
        // channel and the 500 Hz one to the right.
        EXPECT_EQ (hz > 1000.0f ? l : r, a) << hz << " Hz";
    }
}

TEST_F (MultimodeFilterFixture, ZeroLengthBlockMovesTheGlideToTheTarget)
{
    FilterSettings s;
    s.type = 9;
    s.cutoffHz = 5000.0f;
    const auto input = noise.block (512);

    std::vector<float> l, r;
    // The vectors are empty and data() may be null, which is fine as long as the length is 0. The
    // call still adopts the type and moves the cutoff all the way to its target.
    filter.process (l.data(), r.data(), 0, s);
    const auto jumped = run (filter, input, s, 512);

    MultimodeFilter settled;
    settled.prepare (48000.0f);
    // The reference reaches the same cutoff by gliding through one block of silence. Silence
    // leaves the filter's memories at zero, so afterwards the two filters differ only in how they
    // got to the target.
    run (settled, std::vector<float> (512, 0.0f), s, 512);
    // Both runs use one block of 512, so the comparison does not mix in any effect of block
    // boundaries.
    EXPECT_EQ (jumped, run (settled, input, s, 512));
}

TEST_F (MultimodeFilterFixture, CleanModeRunsTheFilterAtOneSixteenthOfTheLevel)
{
    FilterSettings s;
    s.type = 100;
    // A linear filter would give the same result at any level, so the test needs a type and a
    // drive whose response depends on how loud the signal is.
    s.drive = 0.8f;
    s.cutoffHz = 800.0f;
    const auto input = noise.block (1024);
    std::vector<float> scaled = input;
    // 16 is a power of two, so scaling down here and up again below only changes the float's
    // exponent. That is why the comparison can ask for equal bits.
    for (auto& x : scaled)
        x /= 16.0f;

    const auto plain = run (filter, scaled, s);
    s.clean = true;
    MultimodeFilter clean;
    clean.prepare (48000.0f);
    const auto out = run (clean, input, s);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], plain[i] * 16.0f);
}

TEST_F (MultimodeFilterFixture, LowPass12AtResonance0IsMinus6dBAtTheCutoff)
{
    FilterSettings s;
    s.type = 5; // Low 12
    s.resonance = 0.0f;
    s.cutoffHz = 1000.0f;
    const int n = 48000;
    // Resonance 0 means Q 0.5, and a second-order lowpass has gain Q at its cutoff: 0.5, or -6 dB,
    // checked to 3 %. Two octaves higher the analog response is 1 / (1 + 4 * 4) = 0.059, well
    // below the limit of 0.1.
    const struct { float hz; float minGain; float maxGain; } cases[] = {
        { 1000.0f, 0.5f * 0.97f, 0.5f * 1.03f },
        { 4000.0f, 0.0f, 0.1f },
    };
    for (const auto& c : cases)
    {
        MultimodeFilter f;
        f.prepare (48000.0f);
        const auto in = sine (c.hz, 48000.0f, n, 0.05f);
        const auto out = run (f, in, s);
        // Both levels are taken from the second half only, half a second in, when the filter's
        // start-up has died away and the gain is that of a steady sine.
        const double gain = rms (out, n / 2) / rms (in, n / 2);
        EXPECT_GE (gain, c.minGain) << c.hz << " Hz";
        EXPECT_LE (gain, c.maxGain) << c.hz << " Hz";
    }
}

/** Model steps with an exactly known output, relative to "DJ Mixer" at its centre, which passes
    the input stage's result unfiltered. */
TEST_F (MultimodeFilterFixture, ModelEdgeCasesAgainstThePlainInputStage)
{
    // Using the input stage's measured output as the reference takes the stage itself out of the
    // comparison: each case below checks only what its model adds.
    const auto input = noise.block (1024, 0.4f);
    FilterSettings centre;
    centre.type = 97;
    // Close to the middle of the cutoff knob, which is 8.1758 * exp (7.89995 / 2), about 424.6 Hz.
    // Away from the centre this type filters, and the reference would no longer be the plain
    // stage.
    centre.cutoffHz = 425.0f;
    const auto stage = run (filter, input, centre);

    auto runType = [&] (int type, float resonance, float cutoff)
    {
        FilterSettings s;
        s.type = type;
        s.resonance = resonance;
        s.cutoffHz = cutoff;
        MultimodeFilter f;
        f.prepare (48000.0f);
        std::vector<float> none;
        f.process (none.data(), none.data(), 0, s); // start the glide at the target
        return run (f, input, s);
    };

    {
        SCOPED_TRACE ("Cmb + at resonance 0 passes 0.466 x");
        const auto y = runType (39, 0.0f, 300.0f);
        // At resonance 0 nothing returns through the loop, so the output is the stage times one
        // constant and can be compared exactly over the whole length.
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ (y[i], stage[i] * 0.466f) << i;
    }
    {
        SCOPED_TRACE ("Cmb + at resonance 1 passes 0.233 x before the first echo");
        // The period is 48000 / 480 = 100 samples. Until the first echo returns only the direct
        // path sounds, with a gain that falls as the resonance rises: 0.466 / (1 + 1) = 0.233.
        const auto y = runType (39, 1.0f, 480.0f); // period 100
        for (std::size_t i = 0; i < 99; ++i)
            ASSERT_FLOAT_EQ (y[i], stage[i] * 0.233f) << i;
    }
    for (const float reso : { 0.0f, 0.7f })
    {
        SCOPED_TRACE (testing::Message() << "Flg - echoes with weight -0.497, resonance " << reso);
        const auto y = runType (48, reso, 480.0f);
        // Samples 100 to 199 hold the direct signal and the first echo, but not yet the second. At
        // resonance 0.7 the direct gain is 0.466 / 1.7 = 0.274 while the echo keeps its weight of
        // -0.497, so resonance scales only the direct part.
        for (std::size_t i = 100; i < 200; ++i)
            ASSERT_NEAR (y[i], stage[i] * 0.466f / (reso + 1.0f) - 0.497f * stage[i - 100], 1e-6f) << i;
    }
    {
        SCOPED_TRACE ("SampHold at fs/4 takes every other sample");
        // At a cutoff of 12 kHz a new value is taken every 2 samples, so the clock runs at twice
        // the cutoff. Output 0 comes before the first take, outputs 1 and 2 both hold input 1,
        // outputs 3 and 4 hold input 3.
        const auto y = runType (78, 0.0f, 12000.0f);
        EXPECT_EQ (y[0], 0.0f);
        for (std::size_t i = 1; i + 1 < y.size(); i += 2)
        {
            ASSERT_EQ (y[i], stage[i]) << i;
            ASSERT_EQ (y[i + 1], stage[i]) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------

/** Every type at low and high rates, resonance and drive at 0, 0.5 and 1, fed white noise while
    the cutoff sweeps 20 Hz .. 20 kHz and back and the variation 0 .. 1: the output stays finite
    and bounded. 0.25 s of noise per case keeps the 1,944 cases to a few seconds. */
TEST (MultimodeFilterStability, EveryTypeStaysFiniteAndBoundedOnNoise)
{
    // Far above any useful level. It is there to catch a loop that runs away, not to judge
    // loudness.
    constexpr float kBound = 1.0e5f;
    std::string failures;
    Noise noise;
    // Allocated once and refilled for each block, since process() overwrites them with its output.
    std::vector<float> l (kBlock), r (kBlock);

    for (const float rate : { 44100.0f, 192000.0f })
    {
        MultimodeFilter f;
        f.prepare (rate);
        // Whole blocks only: 11025 / 256 gives 43 blocks at 44.1 kHz and 48000 / 256 gives 187 at
        // 192 kHz.
        const int blocks = (int) (0.25f * rate) / kBlock;

        for (int type = 0; type < kNumFilterTypes; ++type)
            for (const float reso : { 0.0f, 0.5f, 1.0f })
                for (const float drive : { 0.0f, 0.5f, 1.0f })
                {
                    // Separates the cases. An infinity or NaN left in a filter's memory would
                    // otherwise make the following cases fail as well and hide which one caused
                    // it.
                    f.reset();
                    FilterSettings s;
                    s.type = type;
                    s.resonance = reso;
                    s.drive = drive;
                    float peak = 0.0f;
                    bool finite = true;
                    for (int b = 0; b < blocks && finite; ++b)
                    {
                        const float t = (float) b / (float) blocks;
                        // The exponent rises from 0 to 1 and falls again, which sweeps the cutoff
                        // evenly in octaves: 20 Hz at t = 0, 632 Hz at 0.25, 20 kHz at 0.5. t
                        // stays just below 1, as b stops at blocks - 1.
                        s.cutoffHz = 20.0f * std::pow (1000.0f, 1.0f - std::abs (2.0f * t - 1.0f));
                        s.variation = t;
                        for (int i = 0; i < kBlock; ++i)
                        {
                            l[(std::size_t) i] = noise.next();
                            r[(std::size_t) i] = noise.next();
                        }
                        f.process (l.data(), r.data(), kBlock, s);
                        for (int i = 0; i < kBlock; ++i)
                        {
                            // Tracked apart from the peak because std::max skips a NaN: each
                            // comparison with it is false, so the peak would keep its old value
                            // and look harmless.
                            finite = finite && std::isfinite (l[(std::size_t) i]) && std::isfinite (r[(std::size_t) i]);
                            peak = std::max ({ peak, std::abs (l[(std::size_t) i]), std::abs (r[(std::size_t) i]) });
                        }
                    }
                    // Failures are collected as text and reported together at the end, so one run
                    // lists the affected combinations instead of stopping at the first.
                    if (! finite || ! (peak < kBound))
                        failures += std::to_string (type) + " " + nemra::filtParamSpecs[1].choiceLabels[type]
                                    + " @" + std::to_string ((int) rate) + " reso " + std::to_string (reso)
                                    + " drive " + std::to_string (drive) + (finite ? " peak " + std::to_string (peak) : " not finite") + "\n";
                }
    }
    EXPECT_TRUE (failures.empty()) << failures;
}

// ---------------------------------------------------------------------------------------------
// Loops at the edge: the ladders' 4k, the combs' and phasers' feedback reach a loop gain of 1 at
// resonance 1, where a bound inside the loop holds them.

constexpr float kLoopRate = 48000.0f;
constexpr float kMinus12dB = 0.25118864f;

/** Where the row's loop resonates for a cutoff f: the ladders' peak, the combs' first tooth. */
float resonanceOf (int type, float f)
{
    const FilterTypeInfo& row = filterTypeTable[(std::size_t) type];
    // This ladder peaks below its nominal cutoff: for 1000 Hz the test tone goes to 750 Hz.
    if (row.model == M::MgDirty)
        return 0.75f * f;
    const bool comb = row.model == M::Comb || row.model == M::Flanger || row.model == M::Comb2;
    // A loop that inverts its signal needs two trips for a full period, so its first tooth sits at
    // half the frequency: "Cmb -" at 1000 Hz rings at 500 Hz. Option B marks the inverting rows of
    // these models.
    return comb && row.optionB == 1 ? 0.5f * f : f;
}

/** 12 s of a -12 dBFS sine at hz and kLoopRate, made once per frequency. */
const std::vector<float>& heldSine (float hz)
{
    // Kept for the whole program, because each sine has 576,000 samples and the same few
    // frequencies recur for each type. The exact float serves as key, which works since callers
    // derive it by the same arithmetic. References into a std::map stay valid when other entries
    // are added.
    static std::map<float, std::vector<float>> sines;
    auto& v = sines[hz];
    if (v.empty())
        v = sine (hz, kLoopRate, 12 * (int) kLoopRate, kMinus12dB);
    return v;
}

/** RMS in dB of the left output in each second up to `seconds` (12 at most) of a -12 dBFS sine
    at hz held through a filter prepared at kLoopRate (equal channels, in blocks). */
std::vector<double> heldSineLevels (MultimodeFilter& f, const FilterSettings& s, float hz, int seconds)
{
    const int second = (int) kLoopRate;
    const auto& input = heldSine (hz);
    std::vector<double> levels;
    std::vector<float> l (kBlock), r (kBlock);
    double sum = 0.0;
    // Advances by whole blocks and may pass the requested end by part of one when `seconds` is
    // odd. The input still suffices: 12 s is exactly 2250 blocks, so the copies stay inside it for
    // up to 12 seconds.
    for (int i = 0; i < seconds * second; i += kBlock)
    {
        std::copy_n (input.begin() + i, kBlock, l.begin());
        std::copy_n (input.begin() + i, kBlock, r.begin());
        f.process (l.data(), r.data(), kBlock, s);
        for (int j = 0; j < kBlock; ++j)
        {
            sum += (double) l[(std::size_t) j] * l[(std::size_t) j];
            // Counts samples over the whole run, because a second can end inside a block. Entry n
            // of the result is therefore second n + 1.
            if ((i + j + 1) % second == 0)
            {
                // A sum that is not finite is reported as 1000 dB, so that the callers' limits
                // fail instead of comparing with NaN. The added 1e-30 keeps silence at -300 dB
                // rather than minus infinity.
                levels.push_back (std::isfinite (sum) ? 10.0 * std::log10 (sum / second + 1e-30) : 1000.0);
                sum = 0.0;
            }
        }
    }
    return levels;
}

class MultimodeFilterLoops : public ::testing::TestWithParam<int>
{
};

/** Every type at resonance 1, drive and variation at 0 and 1: a -12 dBFS sine held 12 s where the
    loop resonates, at cutoffs 110 Hz, 1 kHz and 6 kHz, is in its last second at most 0.5 dB louder
    than in its fourth (or no louder than its input, as "SampHold", whose clock meets the sine at a
    slowly drifting phase). */
TEST_P (MultimodeFilterLoops, SettleOnASineHeldAtTheirResonance)
{
    const int type = GetParam();
    // The RMS of a sine is its peak divided by sqrt (2), so the input lies at about -12 - 3 = -15
    // dB.
    const double inputDb = 20.0 * std::log10 (kMinus12dB / std::numbers::sqrt2);
    for (const float cutoff : { 110.0f, 1000.0f, 6000.0f })
        for (const float drive : { 0.0f, 1.0f })
            for (const float variation : { 0.0f, 1.0f })
            {
                MultimodeFilter f;
                f.prepare (kLoopRate);
                FilterSettings s;
                s.type = type;
                s.resonance = 1.0f;
                s.drive = drive;
                s.variation = variation;
                s.cutoffHz = cutoff;
                // The tone sits on the resonance because that is where energy builds up fastest: a
                // loop gain even slightly above 1 would still be climbing between second 4 and
                // second 12.
                const auto levels = heldSineLevels (f, s, resonanceOf (type, cutoff), 12);
                EXPECT_LE (levels[11], std::max (levels[3] + 0.5, inputDb))
                    << nemra::filtParamSpecs[1].choiceLabels[type] << " at " << cutoff << " Hz, drive " << drive
                    << ", variation " << variation << ": " << levels[3] << " dB in second 4";
            }
}

// Registers these cases under the prefix EveryType, one test per type, so a single type can be
// filtered or run in parallel. Names use the number because GoogleTest allows only letters, digits
// and underscores there, which labels such as "Cmb +" break. The plain TESTs with this suite name
// carry no parameter and run once.
INSTANTIATE_TEST_SUITE_P (EveryType, MultimodeFilterLoops, ::testing::Range (0, kNumFilterTypes),
                          [] (const ::testing::TestParamInfo<int>& info) { return "Type" + std::to_string (info.param); });

/** The ladders at resonance 1 play a bounded resonance near the one of resonance 0.95: alone, for
    a -12 dBFS sine held at their peak; and in the Init sound, for a note whose harmonics sit on
    the cutoff or between them. */
TEST (MultimodeFilterLoops, LaddersAtFullResonancePlayNearResonance95)
{
    const int ladders[] = { 0, 1, 2, 3, 99, 102 }; // MG Low 6, 12, 18, 24, MG Ladder, MG Dirty
    for (const int type : ladders)
        for (const float cutoff : { 110.0f, 1000.0f, 6000.0f })
            for (const float drive : { 0.0f, 1.0f })
                for (const float variation : { 0.0f, 1.0f })
                {
                    double levels[2];
                    for (int k = 0; k < 2; ++k)
                    {
                        MultimodeFilter f;
                        f.prepare (kLoopRate);
                        FilterSettings s;
                        s.type = type;
                        s.resonance = k == 0 ? 0.95f : 1.0f;
                        s.drive = drive;
                        s.variation = variation;
                        s.cutoffHz = cutoff;
                        // Index 3 is the fourth second, late enough for a slowly building
                        // resonance to settle. Four seconds are 750 full blocks.
                        levels[k] = heldSineLevels (f, s, resonanceOf (type, cutoff), 4)[3];
                    }
                    // The limit works in both directions: full resonance must neither jump in
                    // level nor collapse because the bound holds the loop too hard.
                    EXPECT_NEAR (levels[1], levels[0], 6.0) << "type " << type << " at " << cutoff << " Hz, drive "
                                                             << drive << ", variation " << variation;
                }

    const float c3 = 130.8128f; // note 48
    // The multiples 1, 3, 8 and 20 of the note's frequency put the cutoff on a harmonic, where the
    // resonance gets the most input. Others miss: 200 / 130.81 = 1.53 and 700 / 130.81 = 5.35.
    for (const int type : ladders)
        for (const float cutoff : { c3, 3.0f * c3, 8.0f * c3, 20.0f * c3, 200.0f, 700.0f, 2500.0f, 9000.0f })
        {
            float peaks[2];
            for (int k = 0; k < 2; ++k)
            {
                auto patch = nemra::makeInitPatch();
                nemra::patchParam (patch, nemra::ModuleType::filt, 0, "enable") = 1.0f;
                nemra::patchParam (patch, nemra::ModuleType::filt, 0, "type") = (float) type;
                // Patch parameters use the user's units, so resonance is in percent here while
                // FilterSettings takes 0 .. 1. The frequency is converted with hzToCutoff() for
                // the same reason.
                nemra::patchParam (patch, nemra::ModuleType::filt, 0, "reso") = k == 0 ? 95.0f : 100.0f;
                nemra::patchParam (patch, nemra::ModuleType::filt, 0, "freq") = nemra::hzToCutoff (cutoff);
                const auto audio = nemra::renderPatch (patch, { { 48, 100.0f, 0.0, 2.0 } }, 2.0, 48000.0, 256, 120.0);
                // Takes the peak rather than the RMS, as a short burst at the note's start is also
                // a failure. The added 1e-9 keeps the logarithm finite at silence.
                peaks[k] = 20.0f * std::log10 (audio.getMagnitude (0, audio.getNumSamples()) + 1e-9f);
            }
            EXPECT_NEAR (peaks[1], peaks[0], 6.0f) << "Init, type " << type << ", cutoff " << cutoff << " Hz";
        }
}

/** Below the edge the loops play as before the bound: the types whose loop it bounds, at resonance
    0.9 and variation 0.5, on -6 dBFS white noise at a 1 kHz cutoff, drive 0 and 1 (levels in dB
    measured without the bound). */
TEST (MultimodeFilterLoops, BelowTheEdgeTheLoopsPlayAsBefore)
{
    const struct { int type; double drive0, drive1; } before[] = {
        {   0, -6.50, 13.16 }, {   1, -9.62, 10.05 }, {   2, -12.53, 7.14 }, {   3, -15.35, 4.32 },
        {  39, -10.41, 9.17 }, {  40, -10.22, 9.35 }, {  41, -22.53, -2.95 }, {  42, -22.95, -3.38 },
        {  43, -10.46, 9.12 }, {  44, -10.26, 9.32 }, {  45, -17.85, 1.70 }, {  46, -17.29, 2.26 },
        {  47, -9.54, 10.04 }, {  48, -9.35, 10.22 }, {  49, -22.43, -2.85 }, {  50, -22.94, -3.37 },
        {  51, -9.59, 9.98 }, {  52, -9.39, 10.19 }, {  53, -17.19, 2.36 }, {  54, -16.61, 2.95 },
        {  55, -8.72, 10.83 }, {  56, -10.03, 9.58 }, {  57, -8.69, 10.88 }, {  58, -10.01, 9.57 },
        {  59, -8.62, 10.94 }, {  60, -9.81, 9.77 }, {  61, -8.85, 10.68 }, {  62, -9.87, 9.73 },
        {  63, -22.04, -2.49 }, {  64, -22.33, -2.76 }, {  65, -8.88, 10.65 }, {  66, -9.91, 9.70 },
        {  67, -16.00, 3.55 }, {  68, -17.73, 1.87 }, {  99, -12.89, 6.80 }, { 102, -21.96, -6.29 },
        { 104, -10.73, 8.85 },
    };
    Noise noise;
    // Made once, so each type and both drives receive the same samples and the levels in the table
    // are comparable with each other.
    const auto input = noise.block ((int) kLoopRate, 0.5f);
    for (const auto& b : before)
        for (const float drive : { 0.0f, 1.0f })
        {
            MultimodeFilter f;
            f.prepare (kLoopRate);
            FilterSettings s;
            s.type = b.type;
            s.resonance = 0.9f;
            s.drive = drive;
            s.variation = 0.5f;
            s.cutoffHz = 1000.0f;
            // The whole output is measured, start included, so a change in the glide or in the
            // start-up can move these levels too. 0.1 dB is tight enough to notice a bound that
            // already bends the signal below the edge.
            EXPECT_NEAR (nemra::test::rmsDb (run (f, input, s)), drive == 0.0f ? b.drive0 : b.drive1, 0.1)
                << "type " << b.type << ", drive " << drive;
        }
}

/** The voice filters, the filter effect and the morph filter bank run one filter engine: at
    resonance 1, "Cmb +" held on its tooth plays the same bounded loop in each. */
TEST (MultimodeFilterLoops, EveryOwnerPlaysTheSameBoundedLoop)
{
    nemra::fx::FilterFx effect (1);
    const auto param = [] (const char* id) { return nemra::fx::findFxParam (nemra::FxType::Filter, id); };
    effect.setParam (param ("type"), 39.0f);
    effect.setParam (param ("reso"), 100.0f);
    effect.setParam (param ("freq"), nemra::hzToCutoff (500.0f));
    effect.prepare (kLoopRate, kBlock);
    // Reads back the settings the effect derives from its parameters and gives them to the other
    // two filters. All three then run on the same values, including any rounding of 500 Hz on its
    // way through the cutoff scale.
    const FilterSettings settings = effect.blockSettings ({});

    nemra::MorphFilterBank bank;
    bank.voices = 1;
    // The bank must own a filter for each slot before prepare() is called on it, so the slots are
    // filled first.
    for (int slot = 0; slot < nemra::MorphFilterBank::kSlotsPerVoice; ++slot)
        bank.filters.push_back (std::make_unique<MultimodeFilter>());
    bank.prepare (kLoopRate);
    MultimodeFilter voice;
    voice.prepare (kLoopRate);

    // The effect runs its filter at 2.9 times its input: the others take that.
    std::vector<float> in (kBlock), l, r, outputs[3];
    double phase = 0.0;
    for (int i = 0; i < 3 * (int) kLoopRate; i += kBlock)
    {
        for (auto& x : in)
        {
            x = kMinus12dB * (float) std::sin (2.0 * std::numbers::pi * phase);
            // Advances by the cutoff from the settings rather than by 500 Hz, which keeps the tone
            // on the comb's tooth. The phase runs on across blocks, so the sine has no steps at
            // their edges.
            phase += (double) settings.cutoffHz / kLoopRate;
        }
        l = r = in;
        // Must come before the scaling below, since the effect applies its own input gain. The
        // copies into l and r are renewed for each filter because process() overwrites them.
        effect.process (l.data(), r.data(), kBlock, {});
        outputs[2].insert (outputs[2].end(), l.begin(), l.end());
        for (auto& x : in)
            x *= 2.9f;
        l = r = in;
        voice.process (l.data(), r.data(), kBlock, settings);
        outputs[0].insert (outputs[0].end(), l.begin(), l.end());
        l = r = in;
        bank.filter (0, 1, 3)->process (l.data(), r.data(), kBlock, settings);
        outputs[1].insert (outputs[1].end(), l.begin(), l.end());
    }

    const auto second = (std::ptrdiff_t) kLoopRate;
    const auto level = [&] (std::ptrdiff_t s) {
        return nemra::test::rmsDb (std::vector<float> (outputs[0].begin() + s * second, outputs[0].begin() + (s + 1) * second));
    };
    // Third second against second second. The 563 blocks run give 144,128 samples, so the third
    // second, up to 144,000, is complete.
    EXPECT_LE (level (2), level (1) + 0.1) << "bounded";
    EXPECT_EQ (outputs[1], outputs[0]) << "morph bank";
    // The effect undoes its input gain at the output, so its samples are the voice filter's
    // divided by 2.9. That division rounds, hence a comparison within a few float steps instead of
    // an exact one.
    for (std::size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_FLOAT_EQ (outputs[2][i], outputs[0][i] / 2.9f) << "filter effect, sample " << i;
}

// ---------------------------------------------------------------------------------------------

TEST (MultimodeFilterMemory, ResetAfterAShortOrLongBurstEqualsAFullClear)
{
    Noise noise;
    const auto probe = noise.block (2048, 0.5f);

    // The two lengths cover a burst that touches only the start of a long delay line and one that
    // fills far more of it. A reset that clears just the part in use has to get both right.
    for (const int burst : { 300, 20000 })
        for (int type = 0; type < kNumFilterTypes; ++type)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " burst " << burst);
            FilterSettings s;
            s.type = type;
            s.resonance = 0.9f;
            s.variation = 0.3f;
            s.cutoffHz = 300.0f;

            MultimodeFilter used, clean;
            used.prepare (44100.0f);
            clean.prepare (44100.0f);
            run (used, noise.block (burst), s);
            run (clean, std::vector<float> ((std::size_t) burst, 0.0f), s); // same positions, nothing stored
            used.reset();
            clean.reset();
            // Exact equality means that not even a tiny remainder survives the reset. Both filters
            // have processed the same number of samples, so a position kept across reset() cannot
            // make them differ.
            ASSERT_EQ (run (used, probe, s), run (clean, probe, s));
        }
}

TEST (MultimodeFilterMemory, ShortDelayReadsAsTheDelayLineOfItsSize)
{
    // The ladders' few-sample delay must read bit for bit what a full delay line of the same
    // size gives, including where the float read point rounds differently at high positions.
    for (const float rate : { 44100.0f, 96000.0f })
        for (const float delay : { 1.0f, 2.0f, 2.0176f, 5.07f, 27.9f })
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " delay " << delay);
            // At 44.1 kHz this is 12 + 5512 = 5524 samples and at 96 kHz 12012, far longer than
            // the delays read. The size matters because it sets where positions wrap and so how
            // the read point rounds.
            const int size = 12 + (int) (0.125f * rate);
            DelayLine line;
            line.prepare (size);
            ShortDelay shortLine;
            shortLine.setSize (size);
            Noise noise;
            // Takes the write position round the line three times and 17 samples further, so the
            // wrap itself is compared repeatedly and from positions that are not multiples of the
            // size.
            for (int i = 0; i < 3 * line.size() + 17; ++i)
            {
                // The read comes before the write, so the newest sample it can find is from the
                // previous step. Both lines must keep this order, as swapping it would shift the
                // delay by one sample.
                ASSERT_EQ (shortLine.readCubic (delay), line.readCubic (delay)) << "sample " << i;
                const float x = noise.next();
                line.write (x);
                shortLine.write (x);
            }
        }
}

TEST (MultimodeFilterMemory, PolynomialLaddersPlayWithoutDelayMemory)
{
    Noise noise;
    const auto in = noise.block (4096, 0.5f);
    for (const int type : { 100, 101 })
    {
        // Lets an owner skip the delay memory for such a type. The comparison below backs this up:
        // prepared without delays, the filter must give the same samples.
        EXPECT_FALSE (MultimodeFilter::typeUsesDelays (type));
        FilterSettings s;
        s.type = type;
        s.resonance = 0.6f;
        s.cutoffHz = 800.0f;
        MultimodeFilter withDelays, without;
        withDelays.prepare (48000.0f, true);
        without.prepare (48000.0f, false);
        const auto out = run (without, in, s);
        EXPECT_EQ (out, run (withDelays, in, s)) << type;
        // Two silent outputs would be equal as well, so this proves that the filter really played.
        EXPECT_GT (rms (out), 0.01f) << type;
    }
}

TEST (MultimodeFilterBlocks, FormantBankAtAHeldCutoffIsTheSameHoweverTheBlocksFall)
{
    // The formant bank works its cutoff-derived values in runs of samples; at a held cutoff the
    // output must not depend on where blocks and runs begin, on either channel.
    Noise noise;
    const auto primer = noise.block (kBlock, 0.5f);
    const auto signal = noise.block (1000, 0.5f);
    // Lengths just around 64, single samples and long blocks, adding up to exactly 1000. The other
    // filter gets the same signal as 256, 256, 256 and 232.
    const int splits[] = { 1, 63, 65, 7, 128, 200, 64, 8, 9, 300, 155 };
    for (const int type : { 86, 87, 88 })
    {
        SCOPED_TRACE (testing::Message() << "type " << type);
        FilterSettings s;
        s.type = type;
        s.cutoffHz = 900.0f;
        s.resonance = 0.4f;
        s.variation = 0.6f;
        // Moves the two channels to different cutoffs, so values kept for one channel and used for
        // the other would show up as a difference.
        s.stereo = 0.3f;

        MultimodeFilter whole, split;
        std::vector<float> outputs[2][2];
        for (int k = 0; k < 2; ++k)
        {
            MultimodeFilter& f = k == 0 ? whole : split;
            f.prepare (48000.0f);
            // Both filters take this in the same single block, so they enter the comparison with
            // equal state and the cutoff already at rest.
            run (f, primer, s); // glides to the cutoff, which then holds
            std::vector<float> left = signal, right = signal;
            // Gives the right channel its own signal. If both carried the same one, a mix-up
            // between channels could go unnoticed.
            std::reverse (right.begin(), right.end());
            for (std::size_t i = 0, b = 0; i < signal.size(); ++b)
            {
                const int n = std::min (k == 0 ? kBlock : splits[b % std::size (splits)], (int) (signal.size() - i));
                f.process (left.data() + i, right.data() + i, n, s);
                i += (std::size_t) n;
            }
            outputs[k][0] = left;
            outputs[k][1] = right;
        }
        EXPECT_EQ (outputs[0][0], outputs[1][0]);
        EXPECT_EQ (outputs[0][1], outputs[1][1]);
        // Guards the setup: the channels must really differ, or the two equalities above would
        // test one channel twice.
        EXPECT_NE (outputs[0][0], outputs[0][1]);
        EXPECT_GT (rms (outputs[0][0]), 0.001f);
    }
}

TEST (MultimodeFilterBlocks, SettingsChangedAtAHeldCutoffTakeEffectInTheNextBlock)
{
    // Values derived from the cutoff are kept while it holds still; a new variation or resonance
    // at the same cutoff must reach them (formant positions and widths, shelf gain, flange-phaser
    // split): after the change the filter answers as one that had the new settings all along.
    Noise noise;
    const auto first = noise.block (kBlock, 0.5f);
    const auto second = noise.block (kBlock, 0.5f);
    for (const int type : { 69, 74, 86, 87, 88 })
        for (const bool moveResonance : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << (moveResonance ? " resonance" : " variation"));
            FilterSettings s;
            s.type = type;
            s.cutoffHz = 700.0f;
            s.resonance = 0.3f;
            s.variation = 0.2f;
            // Differs from s in one setting only and leaves the cutoff alone, so a refresh
            // triggered by cutoff movement cannot hide a missed change of the other setting.
            FilterSettings moved = s;
            (moveResonance ? moved.resonance : moved.variation) = 0.8f;

            MultimodeFilter changed, fresh;
            changed.prepare (48000.0f);
            fresh.prepare (48000.0f);
            // The first pass lets the glide arrive. During the second the cutoff holds still,
            // which is the state in which derived values are reused.
            for (int pass = 0; pass < 2; ++pass) // the second at the held cutoff
            {
                run (changed, first, s);
                run (fresh, first, moved);
            }
            // Clears what the different settings have left in the signal memories, so that the
            // following block compares only the coefficients in use.
            changed.reset();
            fresh.reset();
            const auto out = run (changed, second, moved);
            EXPECT_EQ (out, run (fresh, second, moved));
            EXPECT_GT (rms (out), 0.001f);
        }
}

TEST (MultimodeFilterMemory, ProcessAndResetDoNotAllocate)
{
    MultimodeFilter f;
    f.prepare (96000.0f);
    Noise noise;
    std::vector<float> l = noise.block (kBlock), r = noise.block (kBlock);

    // Allocation can block or take an unbounded time, which a real-time audio thread cannot
    // afford. The filter and its buffers are built before the count starts, so only process() and
    // reset() are measured. Since each round asks for a new type, the clearing on a type change is
    // included.
    const long calls = nemra::test::allocationsDuring ([&] {
        for (int type = 0; type < kNumFilterTypes; ++type)
        {
            FilterSettings s;
            s.type = type;
            s.resonance = 0.7f;
            f.process (l.data(), r.data(), kBlock, s);
            f.reset();
        }
    });
    EXPECT_EQ (calls, 0);
}

} // namespace

} // namespace multimodeFilterTests
