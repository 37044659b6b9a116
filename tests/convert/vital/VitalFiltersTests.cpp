#include <gtest/gtest.h>

#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "engine/EngineConfig.h"
#include "model/ParamRegistry.h"

#include <cmath>
#include <tuple>

namespace vitalFiltersTests
{

using namespace nemra;

namespace
{

juce::String ownTypeName (int index)
{
    return moduleInfo (ModuleType::filt).specs[paramIndexInModule (ModuleType::filt, "type")].choiceLabels[index];
}

} // namespace

TEST (VitalFilters, CalibrationTableReads)
{
    const VitalFilterDesc block0 {};
    const float* res = vitalResonanceTable.data();
    const float* level = vitalLevelTable.data();
    const struct { double cutoff, resonance; const float* table; float expected; } cases[] = {
        { 60, 0.55, res, 34.6f },
        { 30, 0.95, res, 100.0f },  // below 36 reads row 36
        { 48, 0.4, res, 20.0f },    // row 48 itself
        { 48, 0.1, res, 7.3f },     // column 0.1 itself
        { 84, 1.7, res, 91.4f },    // resonance above 1 reads 1
        { 60, -0.5, level, 0.6f },  // below 0 reads 0
        { 84, 0.4, level, -1.6f },
        { 54, 0.0, res, 1.95f },    // halfway between rows 48 and 60
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vitalFilterTable (block0, c.table, c.cutoff, c.resonance), c.expected, 1e-4)
            << c.cutoff << " " << c.resonance;

    EXPECT_EQ (vitalFilterTable (block0, res, 120, 0.5), vitalFilterTable (block0, res, 108, 0.5));

    // The blocks with rows of their own: the 24 dB low passes at resonance 0 and 0.1 at every
    // cutoff, the ladders' feedback; the others keep the analog 12 dB rows.
    const struct { int model, style; double cutoff, resonance; const float* table; float expected; } blocks[] = {
        { 0, 1, 100, 0.0, res, 5.0f },     { 0, 1, 36, 0.0, res, 5.0f },
        { 3, 1, 100, 0.0, res, 4.5f },     { 0, 1, 89.5, 0.136, res, 8.98f }, { 0, 1, 60, 0.4, res, 20.0f },
        { 0, 1, 36, 0.4, res, 8.5f },      // kept rising from the new columns
        { 0, 1, 100, 0.0, level, 1.0f },   { 0, 1, 89.5, 0.136, level, 0.028f },
        { 3, 1, 100, 0.0, level, -0.212f }, // the analog level less saturation, with the pass band "Low 24" lowers
        { 2, 0, 60, 0.9, res, 92.29f },    { 2, 0, 60, 1.0, res, 100.0f },   { 2, 1, 60, 1.0, res, 100.0f },
        { 2, 0, 60, 0.9, level, 3.75f },   { 0, 0, 84, 0.4, level, -1.6f },
        // The two-pole ladder's measured rows: no dip at row 48, the row at 108 that of 96.
        { 2, 0, 60, 0.0, level, -0.35f },  { 2, 0, 48, 0.0, level, -0.32f },  { 2, 0, 108, 0.4, level, 2.73f },
    };
    for (const auto& c : blocks)
    {
        VitalFilterDesc desc;
        ASSERT_TRUE (ownFilterForVital (c.model, c.style, 0.0, desc));
        EXPECT_NEAR (vitalFilterTable (desc, c.table, c.cutoff, c.resonance), c.expected, 0.01)
            << c.model << " " << c.style << " " << c.cutoff << " " << c.resonance << (c.table == level ? " level" : "");
    }
}

TEST (VitalFilters, TablesKeepMeasuredRowsAndRiseWithResonance)
{
    const float row60[] = { 0, 5, 20, 49.2f, 69.5f, 71.1f };
    const float level36[] = { 0.6f, -0.2f, -1.9f, -2.8f, -2.0f, -2.0f };
    for (int c = 0; c < 6; ++c)
    {
        EXPECT_EQ (vitalResonanceTable[(size_t) (2 * 6 + c)], row60[c]);
        EXPECT_EQ (vitalLevelTable[(size_t) c], level36[c]);
    }
    // The analog 12 dB high pass as a voice filter plays as Vital did from cutoff 60 up, under the
    // rows the filter effect keeps; a high pass of another model or style keeps them too.
    for (const auto& [cutoff, resonance, offset] : { std::tuple { 48.0, 0.1, 0.0 }, { 72.0, 0.1, -1.73 }, { 96.0, 0.7, -1.22 }, { 120.0, 1.0, -1.22 } })
    {
        EXPECT_NEAR (vitalVoiceHighPassDb ({ 0, 0, 0, 2 }, cutoff, resonance), offset, 1e-5) << cutoff;
        EXPECT_EQ (vitalVoiceHighPassDb ({ 0, 0, 1, 2 }, cutoff, resonance), 0.0);
        EXPECT_EQ (vitalVoiceHighPassDb ({ 0, 3, 0, 2 }, cutoff, resonance), 0.0);
    }
    const auto highPass = vitalVoiceFilter (0, 0, 2.0, 2.0, 72.0, 0.1, 0.0, false);
    EXPECT_NEAR (highPass.gainDb, vitalFilterLevelDb ({ 0, 0, 0, 2 }, 72.0, 0.1) - 1.73, 1e-5);

    // Every row of every block rises with resonance, so the export can invert it.
    for (size_t row = 0; row < vitalResonanceTable.size(); row += 6)
        for (size_t c = 1; c < 6; ++c)
            EXPECT_GE (vitalResonanceTable[row + c], vitalResonanceTable[row + c - 1]) << row;
}

TEST (VitalFilters, OwnTypesToVitalModels)
{
    const struct { const char* name; bool found; int model, style; double blend; } cases[] = {
        { "Low 12", true, 0, 0, 0 },    { "Low 18", true, 0, 1, 0 },     { "MG Low 6", true, 2, 0, 0 },
        { "Acid Ladder", true, 2, 1, 0 }, { "Band 24", true, 0, 1, 1 },  { "High 6", true, 0, 0, 2 },
        { "Notch 24", true, 0, 2, 0 },  { "L/B/H 24", true, 3, 1, 0 },   { "MG Dirty", true, 4, 0, 0 },
        { "Cmb -", true, 6, 1, 0 },     { "Cmb +", true, 6, 0, 0 },      { "Phs 24-", true, 7, 1, 0 },
        { "Phs 48+", true, 7, 0, 0 },   { "Formant-II", true, 5, 0, 0 }, { "Low 6", false, 0, 0, 0 },
        { "Peak 12", false, 0, 0, 0 },  { "K35", false, 0, 0, 0 },       { "German LP", true, 1, 1, 0 },
        { "L/P/H 24", true, 1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        int model = 9, style = 9;
        double blend = 9;
        EXPECT_EQ (vitalFilterModel (c.name, model, style, blend), c.found) << c.name;
        EXPECT_EQ (model, c.model) << c.name;
        EXPECT_EQ (style, c.style) << c.name;
        EXPECT_EQ (blend, c.blend) << c.name;
    }
}

TEST (VitalFilters, VitalModelsToOwnTypes)
{
    const struct { int model, style; double blend; const char* type; int blendClass; } cases[] = {
        { 2, 1, 0, "MG Low 24", 0 }, { 2, 0, 0, "MG Low 12", 0 }, { 2, 1, 1, "Band 24", 1 },
        { 3, 1, 0, "L/B/H 24", 0 },  { 3, 0, 0, "Low 12", 0 },    { 4, 1, 2, "MG Dirty", 2 },
        { 0, 0, 0.49, "Low 12", 0 }, { 1, 1, 1.49, "Band 24", 1 }, { 0, 0, 1.5, "High 12", 2 },
        { 1, 1, 0, "L/P/H 24", 0 },  { 1, 0, 0, "Low 12", 0 },
    };
    for (const auto& c : cases)
    {
        VitalFilterDesc d;
        ASSERT_TRUE (ownFilterForVital (c.model, c.style, c.blend, d));
        EXPECT_EQ (ownTypeName (d.ownType), c.type) << c.model << c.style << c.blend;
        EXPECT_EQ (d.model, c.model);
        EXPECT_EQ (d.style, c.style);
        EXPECT_EQ (d.blend, c.blendClass);
    }

    VitalFilterDesc d;
    for (auto [model, style] : { std::pair { 5, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 } })
        EXPECT_FALSE (ownFilterForVital (model, style, 0, d)) << model << style;
}

TEST (VitalFilters, FilterEffectOnePoleReadsBackOnlyAtItsSettings)
{
    // The digital filter's one-pole mixes play the own 6 dB passes, sqrt(1/2) as loud; a blend
    // or resonance past the tolerance, another model or the 24 dB style is no one-pole.
    const double low = vitalOnePoleBlend (false), high = vitalOnePoleBlend (true);
    const struct { int model, style; double blend, resonance; const char* type; } cases[] = {
        { 3, 0, low, 0.0, "Low 6" },           { 3, 0, high, 0.0, "High 6" },
        { 3, 0, (float) low, 0.01, "Low 6" },  { 3, 0, high - 0.0099, 0.0, "High 6" },
        { 3, 0, low + 0.02, 0.0, nullptr },    { 3, 0, low, 0.05, nullptr },
        { 3, 1, low, 0.0, nullptr },           { 0, 0, low, 0.0, nullptr },
        { 2, 0, high, 0.0, nullptr },          { 3, 0, 1.0, 0.0, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto pass = vitalOnePolePass (c.model, c.style, c.blend, c.resonance);
        const auto own = ownFxFilterForVital (c.model, c.style, c.blend, 60.0, c.resonance);
        if (c.type == nullptr)
        {
            EXPECT_FALSE (pass.has_value()) << c.model << " " << c.blend << " " << c.resonance;
            continue;
        }
        ASSERT_TRUE (pass.has_value()) << c.type << " " << c.blend;
        EXPECT_EQ (*pass, juce::String (c.type) == "High 6");
        EXPECT_EQ (ownTypeName (own.type), c.type);
        EXPECT_NEAR (20.0 * std::log10 (4.0 * own.level * own.level), -3.0103, 1.0e-3);
    }
    EXPECT_FALSE (vitalOnePolePass (3, 0, std::nan (""), 0.0).has_value());
    EXPECT_FALSE (vitalOnePolePass (3, 0, low, std::nan ("")).has_value());
}

TEST (VitalFilters, LawsFittedOnInitsRenders)
{
    // Each law at the point Vital's renders of Init fixed it (variants3).
    const struct { const char* law; double value, expected, tolerance; } laws[] = {
        // The notch style at cutoff 85.45 and resonance 0.672: "Notch 12" at 3.5, 4.1 dB down.
        { "notch resonance", vitalNotchResonance (85.4534, 0.672131), 3.5, 0.05 },
        { "notch level", vitalNotchGainDb(), -4.1, 1e-9 },
        // The four-pole ladder at resonance 0.2: between its passes the morph at 4.6, at its band
        // pass "Band 24" at 2; both reach full resonance at 1.
        { "ladder between", vitalLadderPassResonance (0.2, false), 4.6, 0.05 },
        { "ladder band", vitalLadderPassResonance (0.2, true), 2.0, 0.05 },
        { "ladder at 1", vitalLadderPassResonance (1.0, false), 100.0, 1e-4 },
        // Blend 0.4765 at cutoff 60: 5.1 dB at resonance 0, 1.8 dB less at 0.2.
        { "ladder blend at 0", vitalLadderBlendGainDb (0.4765, 60.0, 0.0), 5.1, 1e-6 },
        { "ladder blend at 0.2", vitalLadderBlendGainDb (0.4765, 60.0, 0.0) - vitalLadderBlendGainDb (0.4765, 60.0, 0.2), 1.79, 0.01 },
        { "ladder blend at a band pass", vitalLadderBlendGainDb (1.0, 60.0, 0.0) - vitalLadderBlendGainDb (0.0, 60.0, 0.0), 10.7, 0.01 },
        // The two-pole ladder's band pass at resonance 0.5: the morph at 50.7 and 10.
        { "two-pole band place", vitalTwoPoleLadderBand (0.5).var, 50.7, 1e-9 },
        { "two-pole band resonance", vitalTwoPoleLadderBand (0.5).resonance, 10.0, 0.05 },
        // The filter effect: a whole pass 1.2 dB and the morph 7 dB under the voice calibration, its
        // whole band pass at resonance 0.5 ringing as the voice filter's at 0.18, a blend at 0.41.
        { "effect pass", vitalFxFilterGainDb (0, false), -1.2, 1e-9 },
        { "effect morph", vitalFxFilterGainDb (3, true), -7.0, 1e-9 },
        { "effect ladder", vitalFxFilterGainDb (2, false), 0.0, 1e-9 },
        { "effect band resonance", vitalFxFilterResonance (0, 0.5, true), 0.177, 0.001 },
        { "effect blend resonance", vitalFxFilterResonance (0, 0.5, false), 0.410, 0.001 },
    };
    for (const auto& l : laws)
        EXPECT_NEAR (l.value, l.expected, l.tolerance) << l.law;

    EXPECT_TRUE (isVitalNotchStyle (0, 2));
    EXPECT_TRUE (isVitalNotchStyle (3, 2));
    EXPECT_FALSE (isVitalNotchStyle (2, 2)); // the ladder's style 2 keeps its own types
    EXPECT_FALSE (isVitalNotchStyle (0, 1));
}

TEST (VitalFilters, LadderNotchStyleLowPassIsTheCalibratedMgLadder)
{
    // Vital's ladder in its notch style at blend 0 plays its 24 dB low pass: the own "MG Ladder",
    // ringing as the calibrated taps do, its level less the pass band the MG Ladder keeps over the
    // taps (7.6 dB at an own resonance of 50) and what Vital's make-up takes of the drive (Vital
    // played 1.5 dB less than its 24 dB style at 12 dB of drive, 2.3 dB at 20, the same at 0).
    EXPECT_NEAR (vitalLadderNotchDriveDb (0.0), 0.0, 1e-9);
    EXPECT_NEAR (vitalLadderNotchDriveDb (12.0), -1.54, 0.01);
    EXPECT_NEAR (vitalLadderNotchDriveDb (20.0), -2.29, 0.01);

    EXPECT_TRUE (isVitalLadderNotchLowPass (2, 2, 0.005));
    EXPECT_FALSE (isVitalLadderNotchLowPass (2, 2, 0.3));
    EXPECT_FALSE (isVitalLadderNotchLowPass (2, 1, 0.0));
    for (const double drive : { 0.0, 12.0 })
        for (const auto& [cutoff, resonance] : { std::pair { 72.0, 0.3 }, { 100.0, 0.7 }, { 48.0, 0.0 } })
        {
            const auto notch = vitalVoiceFilter (2, 2, 0.0, 0.0, cutoff, resonance, drive, false);
            const auto taps = vitalVoiceFilter (2, 1, 0.0, 0.0, cutoff, resonance, drive, false);
            EXPECT_EQ (ownTypeName (notch.type), "MG Ladder");
            EXPECT_TRUE (notch.calibrated);
            EXPECT_EQ (notch.reso, taps.reso);
            EXPECT_EQ (notch.drive, taps.drive);
            const double r = 0.01 * taps.reso;
            const double over = 20.0 * std::log10 (1.0 + 4.0 * r) - 4.0 * std::log10 (1.0 + 4.08 * r);
            EXPECT_NEAR (notch.gainDb, taps.gainDb - over + vitalLadderNotchDriveDb (drive), 1e-4) << cutoff << " " << resonance;
        }
}

TEST (VitalFilters, EnvelopePowerFits)
{
    // A straight attack heard as amplitude is a bent line: the fit finds the power whose own
    // best curve lies closest to the asked one, and moving the curve moves the power.
    const double straight = fitVitalEnvelopePower (0.5, 0, 50);
    EXPECT_GE (straight, -12);
    EXPECT_LE (straight, 12);
    EXPECT_LT (fitVitalEnvelopePower (0.5, 0, 5), fitVitalEnvelopePower (0.5, 0, 95));
    EXPECT_NE (fitVitalEnvelopePower (0.0, 1, 20), fitVitalEnvelopePower (0.0, 1, 80));

    // Sustain 1 divides the decay target by 1e-6 instead of 0: finite either way.
    EXPECT_TRUE (std::isfinite (fitVitalEnvelopePower (1.0, 1, 50)));
    EXPECT_EQ (std::fmod (fitVitalEnvelopePower (0.3, 2, 70) * 2, 1.0), 0.0);

    // Every power the fit writes comes back from the import as a bend that the fit turns into the
    // same power, steep decays over low sustains too.
    for (const int segment : { 0, 1, 2 })
        for (const double sustain : { 0.0, 0.1, 0.256, 0.5, 0.8 })
        {
            if (segment != 1 && sustain > 0.0)
                continue;
            for (int i = 0; i <= 48; ++i)
            {
                const double written = fitVitalEnvelopePower (sustain, segment, vitalEnvelopeBend (segment, -12.0 + 0.5 * i, sustain));
                EXPECT_EQ (fitVitalEnvelopePower (sustain, segment, vitalEnvelopeBend (segment, written, sustain)), written)
                    << "segment " << segment << " sustain " << sustain << " power " << -12.0 + 0.5 * i;
            }
        }
}

} // namespace vitalFiltersTests
