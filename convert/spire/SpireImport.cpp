/*
 * Turns a Spire preset's JSON into a Patch. importSpirePreset reads the file, importSpireJson
 * parses it and flattens its parameters into a map of bounded floats, and one Importer per call
 * translates that map. The Importer's steps share state and depend on their order: the mixer picks
 * a voice for each Spire oscillator, routing rescales the levels, the effects leave units behind
 * for the matrix to target, and the shaper is corrected last from a test render. What cannot be
 * carried over exactly ends up as notes on the patch. The caller's patch is replaced at the very
 * end, on success.
 */
#include "convert/spire/SpireImport.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/spire/SpireTables.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/osc/VaOscillator.h"
#include "engine/sample/Wavetable.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/ContentLocations.h"
#include "model/Patch.h"
#include "model/SafeJson.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace nemra
{

namespace
{

using spire::KnobPoint;

/** Raw values beyond this are hostile: they are held here so that no product overflows. */
constexpr float kMaxRawValue = 1.0e6f;

const juce::String kOverflowNote = "More modulation than Nemra's matrix holds: some routes were left out";
const char* const kNotValidJson = "Not a Spire preset: "; // followed by the JSON reader's reason

// Knob position on a scale of 0..1000 against cents. The centre, 500, is exactly 0, which is why
// importOscillators falls back to 0.5 when the preset has no value.
constexpr KnobPoint kFineCents[] = { { 0, -98.99 },  { 50, -64.22 }, { 100, -46.57 }, { 200, -26.88 }, { 300, -15.16 },
                                     { 400, -6.878 }, { 450, -3.354 }, { 500, 0 },      { 550, 3.353 },  { 600, 6.804 },
                                     { 700, 15.08 },  { 800, 26.8 },   { 900, 46.49 },  { 950, 64.14 },  { 1000, 98.98 } };

// A factor and not yet a detune: importOscillators multiplies it by a term that grows with the
// number of voices. At 500 it is 1.
constexpr KnobPoint kUnisonSpread[] = { { 0, 0 }, { 100, 0.19 }, { 250, 0.5 }, { 500, 1.0 }, { 750, 2.5 }, { 1000, 10.3 } };

// Shared by the envelope stages, the slope and the LFO fade-in. Its first point is above 0, so a
// stage that must be able to take no time at all needs its own test, as decay has.
constexpr KnobPoint kEnvTime[] = { { 0, 0.0004 },  { 10, 0.0042 }, { 25, 0.0104 }, { 50, 0.018 },  { 75, 0.0252 },
                                   { 100, 0.0322 }, { 150, 0.0482 }, { 200, 0.0716 }, { 300, 0.194 }, { 400, 0.509 },
                                   { 500, 1.229 },  { 600, 2.711 },  { 700, 5.684 },  { 800, 11.57 }, { 900, 21.33 },
                                   { 1000, 25.85 } };

constexpr KnobPoint kGlideTime[] = { { 0, 0 }, { 50, 0.0056 }, { 100, 0.011 }, { 200, 0.0235 }, { 300, 0.0419 },
                                     { 500, 0.1206 }, { 1000, 1.0 } };

/** LFO, stepper, phaser and chorus rates in Hz. */
constexpr KnobPoint kRateHz[] = { { 0, 0.02 },      { 100, 0.08 },  { 200, 0.1998 },  { 300, 0.4837 },
                                  { 400, 0.9989 },  { 500, 1.6297 }, { 600, 2.5445 }, { 700, 4.3739 },
                                  { 740, 5.6987 },  { 800, 9.0002 }, { 900, 27.9995 }, { 1000, 100 } };

// Nine bounds give rows 0..8; importOscillators subtracts 4 and gets octaves -4..4.
constexpr double kOctaveBounds[] = { 0.111, 0.222, 0.333, 0.444, 0.556, 0.667, 0.778, 0.889, 1.0 };
// Twenty-three bounds give rows 0..22; importOscillators subtracts 11 and gets semitones -11..11.
constexpr double kNoteBounds[] = { 0.043, 0.086, 0.13,  0.173, 0.217, 0.26,  0.304, 0.347, 0.391, 0.434, 0.478, 0.521,
                                   0.565, 0.608, 0.652, 0.695, 0.739, 0.782, 0.826, 0.869, 0.913, 0.956, 1.0 };
// The row found with these bounds indexes the attack, decay, release and slope curve tables
// directly, so those must keep three rows each.
constexpr double kCurveBounds[] = { 0.334, 0.668, 1.0 };
constexpr double kPitchShiftBounds[] = {
    0.007, 0.015, 0.023, 0.031, 0.038, 0.046, 0.054, 0.062, 0.069, 0.077, 0.085, 0.093, 0.1,   0.108, 0.116, 0.124, 0.131,
    0.139, 0.147, 0.155, 0.162, 0.17,  0.178, 0.186, 0.193, 0.201, 0.209, 0.217, 0.224, 0.232, 0.24,  0.248, 0.255, 0.263,
    0.271, 0.279, 0.286, 0.294, 0.302, 0.31,  0.317, 0.325, 0.333, 0.341, 0.348, 0.356, 0.364, 0.372, 0.379, 0.387, 0.395,
    0.403, 0.41,  0.418, 0.426, 0.434, 0.441, 0.449, 0.457, 0.465, 0.472, 0.48,  0.488, 0.496, 0.503, 0.511, 0.519, 0.527,
    0.534, 0.542, 0.55,  0.558, 0.565, 0.573, 0.581, 0.589, 0.596, 0.604, 0.612, 0.62,  0.627, 0.635, 0.643, 0.651, 0.658,
    0.666, 0.674, 0.682, 0.689, 0.697, 0.705, 0.713, 0.72,  0.728, 0.736, 0.744, 0.751, 0.759, 0.767, 0.775, 0.783, 0.79,
    0.798, 0.806, 0.814, 0.821, 0.829, 0.837, 0.845, 0.852, 0.86,  0.868, 0.876, 0.883, 0.891, 0.899, 0.907, 0.914, 0.922,
    0.93,  0.938, 0.945, 0.953, 0.961, 0.969, 0.976, 0.984, 0.992, 1.0
};
// importVoicing subtracts 64 from the row, so the table needs 129 rows to put "no shift" in the
// middle.
static_assert (std::size (kPitchShiftBounds) == 129);

// The order matters: typeRow yields these values from the preset, and importOscillators writes the
// same number to "vaMode".
enum OscType
{
    classic,
    noiseType,
    fm,
    amSync,
    sawPwm,
    hardFm,
    vowel
};

// Indexed by voiceModeName with a row of 0..5. Callers test the names, by prefix or in full, so
// the spelling is part of the logic.
constexpr const char* kVoiceModes[] = { "mono_1", "mono_2", "mono_3", "mono_4", "poly_1", "poly_2" };

/** Unison gain in dB for 2..9 voices: table A at full width, B at zero width, per phase class. */
constexpr double kUnisonGainA[3][8] = { { 4.05, 4.82, 3.97, 2.47, 2.58, 1.64, 1.93, 1.19 },
                                        { 3.85, 4.63, 2.85, 1.34, 1.6, 0.85, 1.08, 0.26 },
                                        { 3.57, 4.93, 2.36, 0.41, 0.22, -0.72, -0.92, -0.87 } };
// Both tables are indexed by oscPhaseMode's result and then by voices - 2, so a single voice has
// no entry and unisonGain answers it beforehand.
constexpr double kUnisonGainB[3][8] = { { 6.25, 6.6, 6.51, 4.57, 5.17, 4.02, 4.52, 3.7 },
                                        { 5.59, 5.24, 5.79, 3.68, 4.33, 3.25, 4.92, 3.6 },
                                        { 6.31, 5.21, 4.06, 1.75, 2.97, 1.05, 2.02, 1.15 } };

// Filters -------------------------------------------------------------------------------------

constexpr const char* kFilterFamilies[] = { "off", "Perfecto", "Acido", "Infecto", "Scorpio", "Combo", "Shaper" };

// The modes of one family in Spire's order. A "-" entry holds a row open so that the knob is still
// split into the right number of steps.
struct FamilyModes
{
    const char* family;
    std::vector<const char*> modes;
};

// "off" has no entry because importFilters skips such a filter before it looks here. The last
// entry also serves as the starting choice of that lookup.
const std::vector<FamilyModes>& filterModes()
{
    static const std::vector<FamilyModes> modes {
        { "Perfecto", { "LP4", "BP4", "HP4", "Peak", "-" } },
        { "Acido", { "LP1", "LP2", "LP3", "LP4", "-" } },
        { "Infecto", { "LP2", "BP2", "HP2", "Notch", "-" } },
        { "Scorpio", { "RedLP2", "RedLP4", "BlackLP2", "BlackLP4", "BlackHP4", "BlackBP4" } },
        { "Combo", { "Mono_+", "Mono_-", "Stereo_+", "Stereo_-", "-" } },
        { "Shaper", { "Saturate", "Foldback", "-" } },
    };
    return modes;
}

/** A Spire filter model: own type, cutoff shift (semitones) and resonance at Spire resonance
    0, 0.5 and 0.9, level offset (dB) and the level correction grid (resonance 0, 0.3, 0.6, 0.9
    by cutoff 0.3, 0.45, 0.6, 0.75, 0.9, 1.0). */
struct FilterModel
{
    const char* family;
    const char* mode;
    // A name that importFilters turns into an index with filterTypeIndex.
    const char* ownType;
    double shift[3];
    double res[3];
    double offset;
    double grid[4][6];
};

// Found by family and mode together. Combo, Shaper and the "-" modes have no row, and that absence
// is what sends them to the approximations in importFilters.
constexpr FilterModel kFilterModels[] = {
    { "Acido", "LP1", "MG Low 6", { -4.58, -1.35, -0.89 }, { 0, 0.4, 0.8 }, -0.55,
      { { 1.64, 1.05, 0.77, 0.7, 0.65, 0.64 }, { 0.21, -0.26, -0.26, 0.68, 2.81, 3.48 },
        { -1.24, -1.18, -0.84, 0.28, 3.35, 4.55 }, { -2.07, -1.66, -0.26, 0.07, 2.79, 4.81 } } },
    { "Acido", "LP2", "MG Low 12", { -0.46, -1.82, -1.27 }, { 0, 0.4, 0.9 }, 0,
      { { 0.06, 0.09, 0.1, 0.11, 0.11, 0.09 }, { -0.45, -0.68, -0.68, 0.27, 2.36, 2.98 },
        { -1.5, -1.5, -1.27, 0.13, 3.25, 4.33 }, { -2.07, -2.6, -2.6, -1.06, 2.64, 4.91 } } },
    { "Acido", "LP3", "MG Low 18", { -0.02, -0.91, -1.52 }, { 0, 0.4, 0.9 }, 0,
      { { -0.19, 0, 0.1, 0.12, 0.12, 0.08 }, { -0.71, -0.71, -0.61, 0.32, 2.43, 3.01 },
        { -1.45, -1.45, -1.09, 0.3, 3.42, 4.39 }, { -1.76, -1.76, -1.49, -0.14, 3.45, 5.22 } } },
    { "Acido", "LP4", "MG Low 24", { -0.51, -0.63, -1.27 }, { 0, 0.4, 0.9 }, 0,
      { { -0.27, -0.27, -0.18, 0.01, 0.05, 0.05 }, { -0.97, -0.97, -0.75, 0.3, 2.41, 2.98 },
        { -1.73, -1.68, -1.1, 0.35, 3.48, 4.42 }, { -1.75, -1.75, -1.7, 0.2, 3.97, 5.42 } } },
    { "Infecto", "BP2", "Band 12", { -2.41, 0.51, 0.51 }, { 0, 0.2, 0.8 }, 0.98,
      { { 0.09, -0.47, -0.47, -0.09, 1.49, 9 }, { -1.54, -1.54, -1.43, -0.91, 0.7, 9 },
        { 0.01, 0.01, 0.05, 0.6, 2.14, 9 }, { 1.42, 0.45, 0.45, 0.54, 1.85, 9 } } },
    { "Infecto", "HP2", "High 12", { -0.76, 1.02, 0.39 }, { 0, 0.2, 0.8 }, 1.16,
      { { -0.7, -0.42, 0.12, 1.24, 2.24, 2.24 }, { -1.55, -1.53, -1.1, -0.29, 0.46, 0.46 },
        { -0.08, -0.08, 0.18, 0.87, 2.31, 8.93 }, { 1.39, 0.32, 0.32, 0.4, 1.75, 9 } } },
    { "Infecto", "LP2", "Low 12", { 0.81, 1.15, 1.02 }, { 0, 0.2, 0.6 }, 0.08,
      { { 0.71, 0.53, 0.19, 0.07, 0.03, 0.02 }, { -0.73, 0.27, 0.89, 1.13, 1.21, 1.22 },
        { 0.52, 1.08, 1.51, 1.68, 1.73, 1.77 }, { 0.93, 1.44, 1.44, 1.32, 1.32, 1.33 } } },
    { "Infecto", "Notch", "Notch 12", { 0.26, 0.26, 0.32 }, { 0, 0.2, 0.6 }, -4.02,
      { { 4.55, 4.55, 4.3, 4.16, 4.12, 4.12 }, { 0.99, 1.34, 1.7, 1.83, 1.86, 1.87 },
        { -1.55, -1.3, -1.18, -1.12, -1.11, -1.09 }, { -5.6, -5.64, -5.64, -5.66, -5.68, -5.68 } } },
    { "Perfecto", "BP4", "Band 24", { -5.26, -0.42, -0.93 }, { 0, 0.2, 0.2 }, 0,
      { { 4.88, 6.95, 6.95, 6.32, 2, 2 }, { 2.88, 4.78, 4.78, 3.61, -2.35, -2.35 },
        { 2.74, 5.85, 5.85, 5.21, -1.74, -1.74 }, { 5.41, 7.62, 7.66, 7.66, -0.24, -0.24 } } },
    { "Perfecto", "HP4", "High 18", { -25.48, -13.65, -2.31 }, { 0.1, 0.4, 1 }, 6.54,
      { { -0.17, 0.13, 0.13, -0.54, -4.87, -4.87 }, { 0.6, 1.98, 1.98, 1.92, -2, -2 },
        { 3.05, 3.02, 3.02, 3.02, -0.1, -0.1 }, { 3.14, 3.14, 1.9, -3.7, -4.47, -4.47 } } },
    { "Perfecto", "LP4", "MG Dirty", { 3.82, 7.13, 5.01 }, { 0.2, 0.4, 0.9 }, 0,
      { { -0.83, -0.43, 2.38, 3.6, 4.16, 4.25 }, { 1.91, 2.7, 2.97, 3.45, 3.45, 3.38 },
        { 1.2, 1.84, 2.09, 2.38, 2.38, 2.1 }, { 0.71, 0.71, 0.71, 0.71, 0.71, 0.71 } } },
    { "Perfecto", "Peak", "Peak 24", { -10.3, -5.73, -1.16 }, { 0, 1, 0.7 }, 0.74,
      { { 0.16, -0.68, -0.83, -0.71, -0.76, -0.76 }, { 4.37, 4.37, 5.36, 6.69, 7.43, 7.64 },
        { 4.88, 4.88, 4.88, 4.88, 4.88, 4.88 }, { 1.78, 1.78, 1.4, 1.18, 1.17, 1.17 } } },
    { "Scorpio", "BlackBP4", "Band 24", { -13.7, -10.32, -8.39 }, { 0.2, 0.2, 0.2 }, 0,
      { { 3.37, 3.37, 5.39, 5.39, 3.51, 3.51 }, { 8.43, 8.01, 7.85, 7.85, 6.21, 6.21 },
        { 9, 9, 9, 9, 7.75, 7.75 }, { 9, 9, 9, 9, 9, 9 } } },
    { "Scorpio", "BlackHP4", "High 18", { -43.25, -35.02, -32.35 }, { 0, 0, 0 }, -0.18,
      { { 0.62, 0.62, 0.05, -0.29, -1.99, -1.99 }, { 0.68, 0.68, 0.23, 0.02, -1.9, -1.9 },
        { 0.67, 1.37, 1.37, 1.13, -0.46, -0.46 }, { 5.94, 5.93, 2.98, 2.73, 1.76, 1.76 } } },
    { "Scorpio", "BlackLP2", "Low 12", { 0.13, 2.93, 3.06 }, { 0, 0.2, 0.2 }, 0.39,
      { { -0.12, -0.27, -0.32, -0.32, -0.33, -0.34 }, { 3.65, 3.65, 3.38, 3.22, 3.15, 3.14 },
        { 6.73, 6.73, 5.93, 5.16, 4.93, 4.88 }, { 9, 9, 9, 6.27, 5.13, 4.9 } } },
    { "Scorpio", "BlackLP4", "MG Ladder", { 0.85, -1.57, -0.4 }, { 0, 0.6, 0.8 }, 0,
      { { 0, 0.05, 0.11, 0.12, 0.13, 0.14 }, { 0.89, 0.89, 0.93, 1.4, 1.62, 1.65 },
        { 0.52, 0.74, 1.01, 1.76, 2.19, 2.32 }, { 5.3, 2.65, 1.73, 1.73, 2.36, 2.54 } } },
    { "Scorpio", "RedLP2", "Low 12", { -1.31, 6.68, 11.14 }, { 0, 0.2, 0.2 }, 0.86,
      { { -0.01, -0.59, -0.78, -0.87, -0.89, -0.9 }, { 1.99, 2.42, 2.43, 2.43, 2.48, 2.49 },
        { 1.32, 4.22, 4.22, 4.02, 4.02, 4.02 }, { 5.66, 6.36, 6.36, 3.15, 2.39, 2.26 } } },
    { "Scorpio", "RedLP4", "MG Low 24", { 2.21, 9, 2.98 }, { 0, 0, 1 }, 0,
      { { -1.22, -0.4, -0.13, -0.05, -0.05, -0.05 }, { 1.29, 1.29, 0.34, 0.06, -0.05, -0.06 },
        { 1.06, 5.63, 5.66, 5.66, 5.71, 5.71 }, { 5.36, 5.36, 5.36, 5.36, 5.36, 5.36 } } },
};

// The pointer leads into the constant table and stays valid; nullptr means that no measured model
// exists and the caller must approximate.
const FilterModel* findFilterModel (std::string_view family, std::string_view mode)
{
    for (const auto& m : kFilterModels)
        if (family == m.family && mode == m.mode)
            return &m;
    return nullptr;
}

/** The level correction N in dB of a model at Spire resonance K and cutoff F. */
double filterLevelCorrection (const FilterModel& model, double K, double F)
{
    // Interpolates between four resonance rows and six cutoff columns. For Acido LP2 at K 0.45 and
    // F 0.675 both fractions are 0.5: row 1 gives -0.205, row 2 gives -0.57, and the result is
    // about -0.39 dB plus an offset of 0.
    static constexpr double bands[] = { 0.0, 0.3, 0.6, 0.9 };
    static constexpr double cols[] = { 0.3, 0.45, 0.6, 0.75, 0.9, 1.0 };

    const int low = K <= 0.3 ? 0 : (K <= 0.6 ? 1 : 2);
    // Resonance above 0.9 is held at the last row instead of being extrapolated.
    const double X = std::clamp ((K - bands[low]) / 0.3, 0.0, 1.0);
    // Column 4 is the start value for cutoffs above 0.9, which the loop does not match. It is also
    // the highest value allowed, because k + 1 is read below.
    int k = 4;
    for (int i = 0; i < 4; ++i)
        if (F <= cols[i + 1])
        {
            k = i;
            break;
        }
    // A cutoff below 0.3 takes the first column's value.
    const double Z = std::clamp ((F - cols[k]) / (cols[k + 1] - cols[k]), 0.0, 1.0);
    const auto row = [&] (int r) { return model.grid[r][k] + Z * (model.grid[r][k + 1] - model.grid[r][k]); };
    return row (low) + X * (row (low + 1) - row (low)) + model.offset;
}

// Envelopes, LFOs, arpeggiator ------------------------------------------------------------------

/** Time factor and curvature per curve row of a stage. */
struct CurveRow
{
    double factor;
    float curvature;
};

constexpr CurveRow kAttackCurves[] = { { 0.985, 0.0f }, { 0.824, -1.914f }, { 1.125, 2.933f } };
constexpr CurveRow kDecayCurves[] = { { 0.992, 2.382f }, { 1.008, -2.052f }, { 5.985, 38.7f } };
constexpr CurveRow kReleaseCurves[] = { { 0.891, 2.806f }, { 0.983, -9.727f }, { 3.896, 38.99f } };
constexpr CurveRow kSlopeCurves[] = { { 0.979, -0.416f }, { 0.981, -5.05f }, { 10.14, 39.44f } };

// The row number decides how importLfos builds the shape: the first five have code of their own,
// and from row 5 on the shape is read from wave table row - 3.
constexpr const char* kLfoForms[] = {
    "Sin",      "Tri",      "Sqr",      "S&H",      "S&G",      "TriSine",  "Para_1",   "Para_2",   "Para_3",
    "Para_4",   "Bass_1",   "Bass_2",   "Bass_3",   "Bass_4",   "Piano_A1", "Piano_A2", "Piano_A3", "Piano_A4",
    "Violin_1", "Violin_2", "Violin_3", "Oboe",     "Sitar",    "Bayan_1",  "Bayan_2",  "Guitar_1", "Guitar_2",
    "Guitar_3", "Organ_1",  "Organ_2",  "Organ_3",  "Brass_1",  "Brass_2",  "Vocal_1",  "Vocal_2",  "Vocal_3",
    "Vocal_4",  "Vocal_5",  "Vocal_6",  "Robo_1",   "Robo_2",   "Robo_3",   "Synth_1",  "Synth_2",  "Synth_3",
    "Inter_1",  "Inter_2",  "FM_1",     "FM_2",     "FM_3",     "Alarm_1",  "Alarm_2"
};
// importLfos asks for a row out of 52 and indexes this table with it unchecked.
static_assert (std::size (kLfoForms) == 52);

constexpr const char* kArpModes[] = { "Up",     "Down",    "Up/Down", "Up/Down2", "Down/Up",
                                      "Down/Up2", "Random", "Ordered", "Step",     "Chord" };
// Runs parallel to kArpModes. "Step" shares 0 with "Up", which importArp reports in a note.
constexpr int kArpShapes[] = { 0, 1, 2, 4, 3, 5, 14, 18, 0, 13 };

// Effects ---------------------------------------------------------------------------------------

/** A shaper mode: own distortion mode, own drive (%) and wet gain (dB) at Spire drive 0, 0.1,
    0.25, 0.5, 0.75 and 1. */
struct ShaperRecord
{
    int ownMode;
    double drive[6];
    double gainDb[6];
};

// Rows match Spire's shaper modes 0..8. importShaper sends modes 9 and 10 to a bitcrusher before
// it reads this table.
constexpr ShaperRecord kShaperRecords[] = {
    { 0, { 50, 85, 95, 95, 95, 95 }, { 3.8, 1.4, -0.7, -1.8, -2.6, -0.8 } },      // soft
    { 0, { 75, 95, 95, 95, 95, 95 }, { 2.4, -1.1, -2.1, -3.4, -4.0, -1.5 } },     // warm
    { 0, { 90, 95, 95, 95, 95, 95 }, { 1.3, 0.5, -0.3, -1.7, -2.5, -0.8 } },      // hard
    { 0, { 65, 95, 95, 95, 95, 95 }, { -0.3, 0.1, -0.8, -2.1, -2.9, -1.0 } },     // clip
    { 4, { 15, 20, 20, 45, 75, 95 }, { -1.3, -2.1, -2.8, -3.0, -3.0, 0.3 } },     // tube1
    { 7, { 30, 35, 45, 50, 55, 60 }, { -1.7, 1.1, 0.2, -1.1, -2.1, -0.6 } },      // tube2
    { 4, { 15, 15, 45, 75, 75, 95 }, { -2.3, 1.9, 1.5, 0.5, -0.5, 1.4 } },        // tube3
    { 14, { 20, 40, 55, 60, 70, 70 }, { -1.4, -0.9, 4.0, 1.1, -1.4, 2.3 } },      // fbtri
    { 14, { 0, 20, 55, 60, 70, 35 }, { -4.0, -1.7, 5.3, 2.6, -0.1, -0.4 } },      // fbsin
};

/** Wet gain corrections (dB) per shaper mode, drive 0, 0.25, 0.5, 0.75, 1 and measured level
    0, -6, ... -36 dB. */
constexpr double kShaperCalibration[9][5][7] = {
    { { -1.4, -1, -0.6, -0.5, -0.3, -0.1, -0.1 }, { -3.3, -2.8, -0.8, 1, 1.4, 1.5, 1.5 }, { -3.6, -4.3, -4.9, -4.9, -5.4, -5.5, -5.6 },
      { -3.4, -4.4, -5.8, -8.2, -10.7, -11.8, -12.3 }, { -1.2, -1.9, -3.6, -6.7, -11.6, -16.2, -19.2 } },
    { { -1.8, -0.6, 0.6, 1.1, 1.5, 1.8, 1.8 }, { -4, -5.2, -6.9, -7.8, -8.5, -8.6, -8.7 }, { -3.8, -5, -6.8, -10.2, -14.3, -16.1, -16.7 },
      { -3.2, -4.3, -6.2, -9.5, -14.9, -20.1, -22.7 }, { -0.3, -0.9, -2.6, -5.9, -11.3, -17, -23 } },
    { { -2.7, -2.8, -3.2, -4.1, -4.8, -5.1, -5.3 }, { -3.8, -4.8, -5.9, -7.8, -11, -13.9, -16.2 }, { -3.9, -5, -6.7, -9.5, -13.7, -17.6, -21 },
      { -3.5, -4.7, -6.4, -9.6, -14.6, -19.4, -23.6 }, { -1.2, -2, -3.8, -7.1, -12.4, -17.9, -23.5 } },
    { { 1.5, 3, 4.1, 4.5, 4.9, 5.1, 5.1 }, { -3.9, -4.9, -6.2, -8, -8.6, -8.4, -8.4 }, { -3.8, -5, -6.7, -9.6, -14.1, -16.8, -17 },
      { -3.4, -4.6, -6.4, -9.6, -14.7, -19.7, -23.7 }, { -1, -1.8, -3.5, -6.8, -12.1, -17.7, -23.4 } },
    { { -2.3, -2.8, -3.1, -3.4, -3.2, -3.3, -3.8 }, { -3.3, -6.8, -11.7, -16.5, -19.1, -20.3, -20.3 }, { -2.6, -1.9, -4.8, -9.8, -14.7, -18.2, -19.4 },
      { -1.9, -1.2, -1.2, -5.1, -10.2, -15.2, -18.6 }, { 1.2, 2.6, 3.1, 0.6, -3.9, -9.2, -14.3 } },
    { { -2.9, -6.4, -5.4, 3.4, 25.3, 25.2, 25.3 }, { -3, -0.2, 0.2, -3.9, -7.4, -2.2, 25.3 }, { -3.7, -4.1, -1.8, -1.3, -8.4, -13.7, -11.2 },
      { -3.4, -4.3, -4.6, -4.8, -6.1, -13.2, -19.3 }, { -1.1, -1.8, -2.5, -4.7, -9.7, -12.9, -14.8 } },
    { { 0.8, 1, 0.3, -0.6, -0.6, -0.4, 0.3 }, { -2.7, -0.8, -0.8, -1.7, -2.8, -3.9, -4.1 }, { -3, -2.4, -1.5, -3.4, -4.7, -5.7, -6.2 },
      { -2.7, -2.2, -2.3, -5.6, -9.3, -11.1, -11.6 }, { -0.4, 0.5, 0.8, -1.8, -6.3, -11, -14.6 } },
    { { 0.6, 2.9, 4, 4.7, 4.8, 4.7, 4.7 }, { -1.8, -0.4, 4.3, 9.5, 10.8, 11.1, 11.1 }, { -4.6, -3, -0.2, 0, 0.8, 1.1, 1.1 },
      { -2, -1, -5.7, -7.6, -19.5, -25.8, -26 }, { 1.2, 3.4, -1.2, -2.9, -13.7, -24.5, -31.6 } },
    { { 1.1, 2, 2.3, 1.5, 1.2, 0.2, -1.3 }, { -2.5, -0.5, 3, 6.7, 7.5, 7.6, 7.4 }, { -4.9, -2.8, -0.2, -0.8, -2.3, -2.7, -3 },
      { -2.4, -1.5, -6.8, -8, -19.8, -28.8, -30.2 }, { 1, 2.4, 0.7, -3.4, -8.9, -14.2, -21.1 } },
};

// importDelay picks one of 21 rows and has spire::noteBeats turn the name into beats.
constexpr const char* kDelaySyncLengths[] = { "1/64", "1/32", "1/24", "3/64", "1/16", "1/12", "3/32",
                                              "1/8",  "1/6",  "3/16", "1/4",  "1/3",  "3/8",  "1/2",
                                              "2/3",  "3/4",  "1/1",  "2/1",  "4/1",  "8/1",  "16/1" };

/** A reverb mode: own decay and wet gain (dB) at Spire decay 0, 0.2, 0.4, 0.5, 0.6, 0.8, 1. */
struct ReverbRecord
{
    double delay[7];
    double gainDb[7];
};

// The last two modes have constant rows. importReverb also gives them size 0, so their decay knob
// changes nothing.
constexpr ReverbRecord kReverbRecords[] = {
    { { 2, 73, 147, 179, 216, 220, 250 }, { -2.2, -1.0, -0.8, -1.1, -2.8, 0.4, -0.5 } },     // plate1
    { { 2, 18, 96, 141, 172, 220, 244 }, { 1.8, 1.7, 1.4, 1.1, 1.0, 0.9, 0.9 } },            // plate2
    { { 2, 64, 141, 172, 213, 220, 250 }, { 1.4, 0.6, 0.1, 0.0, -1.8, 1.0, 0.1 } },          // hall
    { { 125, 134, 186, 227, 220, 220, 222 }, { -5.8, -4.1, -3.8, -6.4, -3.6, -1.2, 0.4 } },  // sparkles
    { { 2, 2, 49, 93, 133, 214, 235 }, { 0.5, 1.0, 0.7, 0.6, 0.5, -1.8, 0.3 } },             // ambience
    { { 2, 2, 2, 2, 2, 2, 2 }, { 0, 0, 0, 0, 0, 0, 0 } },                                    // dmension
    { { 2, 2, 2, 2, 2, 2, 2 }, { 0, 0, 0, 0, 0, 0, 0 } },                                    // aura
};

// Modulation --------------------------------------------------------------------------------------

/** The own form of a Spire source. */
struct SpireSource
{
    // Stays `none` for a name that has no own source, and addRoute then drops the route.
    ModSource source = modsrc::none;
    // Multiplies the amount of a route; a macro bus in importMatrix scales it further.
    float scale = 1.0f;
    // Makes addRoute double the amount, as the source swings to both sides of its centre.
    bool bipolar = false;
    // 0..3 for an LFO, otherwise -1. addRoute uses it to find modulation of that LFO's amplitude.
    int lfo = -1;
    // When not 0, addRoute gives the slot a curve that lifts the source by this much.
    float keyOffset = 0.0f;
};

/** An own destination of a Spire target with the law of its amount. */
struct SpireTarget
{
    ModDestination dest;
    // Selects how a Spire amount becomes an own one. targetAmount works out 3, 6, 7 and 9 from the
    // preset's state; other kinds go to spire::amountLaw.
    int kind = 2;
};

/** Trailing decimal number of a name; 0 when it has none. */
int trailingNumber (std::string_view name)
{
    // Walks back from the end to find where the digits begin, so "Slot12" gives 12 and a name
    // ending in a letter gives 0.
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    int n = 0;
    // Reads at most six digits, which keeps the int from overflowing: "Mod1234567" gives 123456.
    for (size_t i = start; i < name.size() && i < start + 6; ++i)
        n = n * 10 + (name[i] - '0');
    return n;
}

/** The own parameter of an oscillator target item; nullptr for items without one. */
const char* oscItemParam (std::string_view item)
{
    // std::less<> allows lookups by string_view without building a string.
    static const std::map<std::string, const char*, std::less<>> items {
        { "CtrlA", "vaA" },         { "CtrlB", "vaB" },  { "WTMix", "vaWaveMix" }, { "Wave", "vaWave" },
        { "Detune", "uniDetune" },  { "Wide", "uniWidth" }, { "Phase", "phase" },
    };
    const auto it = items.find (item);
    return it == items.end() ? nullptr : it->second;
}

/** The own envelope parameter of an envelope target item; nullptr for items without one. */
const char* envItemParam (std::string_view item)
{
    static const std::map<std::string, const char*, std::less<>> items {
        { "Att", "attack" }, { "Dec", "decay" }, { "Sus", "sustain" }, { "Slt", "slopeTime" }, { "Sll", "slopeLevel" }, { "Rel", "release" },
    };
    const auto it = items.find (item);
    return it == items.end() ? nullptr : it->second;
}

/** Effect targets: Spire effect key and own parameter index, or a negative code for the
    chorus rows whose parameter depends on the unit (-1 feedback, -2 rate, -3 depth, -4 high cut,
    -5 low cut). */
struct FxTargetRow
{
    const char* target;
    // Must equal the key under which importFx's steps register the unit with addSpireFx, or the
    // target is never found.
    const char* key;
    int param;
};

// The parameter numbers index the own effect's parameters. The negative ones are resolved in
// resolveTarget, once it is known whether a chorus or a flanger was built.
constexpr FxTargetRow kFxTargets[] = {
    { "Shp_DryWet", "shp", 0 },   { "Shp_Drive", "shp", 4 },    { "Phs_DryWet", "phs", 0 },   { "Phs_Freq", "phs", 7 },
    { "Phs_F.Back", "phs", 8 },   { "Phs_Rate", "phs", 3 },     { "Phs_Depth", "phs", 5 },    { "Chr_DryWet", "chr", 0 },
    { "Chr_FBack", "chr", -1 },   { "Chr_Rate", "chr", -2 },    { "Chr_Depth", "chr", -3 },   { "Chr_HiCut", "chr", -4 },
    { "Chr_LowCut", "chr", -5 },  { "Del_DryWet", "del", 0 },   { "Del_F.Back", "del", 10 },  { "Del_DelayL", "del", 4 },
    { "Del_DelayR", "del", 5 },   { "Rev_DryWet", "rev", 0 },   { "Rev_Decay", "rev", 5 },    { "Rev_Damp", "rev", 10 },
    { "Rev_Wide", "rev", 15 },    { "Rev_Predelay", "rev", 6 },
};

/** EQ targets: position of the unit under "eq", own parameter index and amount kind. */
struct EqTargetRow
{
    const char* target;
    // importEqualisers builds the unit with the low and high bands first and the mid band second,
    // so 0 and 1 rely on that order.
    int unit;
    int param;
    // 6 marks the gain rows, for which targetAmount needs the band's present level.
    int kind;
};

constexpr EqTargetRow kEqTargets[] = {
    { "EQ_Low_Freq", 0, 3, 2 }, { "EQ_Low_Level", 0, 4, 6 }, { "EQ_Low_Q", 0, 5, 2 },
    { "EQ_Hi_Freq", 0, 7, 2 },  { "EQ_Hi_Level", 0, 8, 6 },  { "EQ_Hi_Q", 0, 9, 2 },
    { "EQ_Mid_Freq", 1, 3, 2 }, { "EQ_Mid_Level", 1, 4, 6 }, { "EQ_Mid_Q", 1, 5, 2 },
};

std::string num (int n)
{
    return std::to_string (n);
}

bool startsWith (std::string_view s, std::string_view prefix)
{
    // substr clips at the end of s, so a text shorter than the prefix simply compares unequal.
    return s.substr (0, prefix.size()) == prefix;
}

bool contains (std::string_view s, std::string_view part)
{
    return s.find (part) != std::string_view::npos;
}

float clamp01 (float v)
{
    return std::clamp (v, 0.0f, 1.0f);
}

/** The import working state of one call. */
class Importer
{
public:
    // Keeps pointers to the parameters and the patch, so both must outlive the importer. The
    // description is copied.
    Importer (const spire::Params& p, Patch& target, const juce::String& desc)
        : params (&p), patch (&target), description (desc)
    {
    }

    void importAll()
    {
        // Slots are later written by index up to kNumModSlots, so the list must have its full
        // length before importVoicing and importMatrix run.
        if ((int) patch->modSlots.size() < kNumModSlots)
            patch->modSlots.resize ((size_t) kNumModSlots);

        // The order is fixed by shared state. The mixer fills oscSlot for the oscillators; routing
        // reads back the filters' levels and sets levelScale, which the compressor and the master
        // volume use; voicing reads the levels that routing wrote; the matrix needs the effect
        // units to exist. Voicing also takes its modulation slots before the matrix, so velocity
        // routes win when slots run short.
        importMixer();
        importOscillators();
        importFilters();
        importRouting();
        importEnvelopes();
        importLfos();
        importStepper();
        importFx();
        importVoicing();
        importMacros();
        importArp();
        importMatrix();
        // Comes after the matrix because it renders the patch, and modulation affects the level it
        // measures.
        calibrateShaper();

        // The set gives each name once and in sorted order, however many routes use it.
        if (! unmatchedTargets.empty())
        {
            juce::StringArray names;
            for (const auto& name : unmatchedTargets)
                names.add (juce::String (name));
            addNote ("Modulation targets without an Nemra equivalent: " + names.joinIntoString (", "));
        }

        patch->notes.addArray (notes);
    }

private:
    const spire::Params* params;
    Patch* patch;
    juce::StringArray notes;
    std::set<std::string> unmatchedTargets;
    // Moves forward as importVoicing and importMatrix take slots; a slot is never given back.
    int nextSlot = 0;
    // The own voice for each Spire oscillator: 0..2 an oscillator, 10 the noise, 11 the sub, -1
    // not played. importMixer fills it and the later steps only read it.
    std::array<int, 4> oscSlot { -1, -1, -1, -1 };
    // Mixer level after the silent first part of the knob, before unison gain.
    std::array<float, 4> oscMix {};
    // Level including unison gain. It may exceed 1, and importRouting scales it back.
    std::array<float, 4> oscLevel {};
    // What the filter routing passes of each oscillator, divided by levelScale. targetAmount needs
    // it to work out level modulation.
    std::array<float, 4> routeGain { 1.0f, 1.0f, 1.0f, 1.0f };
    // The factor by which importRouting lowered the oscillators. The master volume multiplies it
    // back in.
    float levelScale = 1.0f;
    juce::String description;
    std::vector<spire::Route> routeCache;
    // A separate flag, because an empty list is a valid result and must not be collected again.
    bool routesCollected = false;
    // -1 means not yet looked up, then 0 or 1.
    std::array<int, 4> oscModTarget { -1, -1, -1, -1 };
    // Set when importShaper builds a distortion. Null tells calibrateShaper that there is nothing
    // to correct.
    std::shared_ptr<fx::FxUnit> shaperUnit;
    float shaperWet = 0.0f;
    // Wet gain before calibration; calibrateShaper adds its correction to it instead of reading
    // the unit back.
    float shaperGainDb = 0.0f;
    float shaperDrive = 0.0f;
    int shaperType = -1;
    // Units by Spire effect key, in the order they were made. The matrix takes ids from here to
    // aim at effect parameters.
    std::map<std::string, std::vector<std::shared_ptr<fx::FxUnit>>> fxUnits;
    // Modulators of other routes' amounts: source name and signed depth, filed under the route's
    // key or under "lfo1".."lfo4" for an LFO's amplitude.
    std::map<std::string, std::vector<std::pair<std::string, float>>> amountMods;

    // Access ------------------------------------------------------------------------------------

    float paramValue (const std::string& name, float fallback) const
    {
        const auto it = params->find (name);
        return it == params->end() ? fallback : it->second;
    }

    bool has (const std::string& name) const { return params->find (name) != params->end(); }

    std::string osc (int n, const char* item) const { return "osc" + num (n) + "_" + item; }

    void addNote (const juce::String& text) { addNoteOnce (notes, text); }

    /** Writes through the parameter's spec; a value that is not finite leaves it as it was. */
    void set (ModuleType module, int instance, const char* id, double value)
    {
        // The preset's own values are finite, but products and table results pass through here as
        // well.
        if (std::isfinite (value))
            setImportedParam (*patch, module, instance, paramIndexInModule (module, id), value);
    }

    float get (ModuleType module, int instance, const char* id) const
    {
        // Lets later steps build on what earlier ones stored: importRouting scales the filter
        // levels that importFilters wrote, and importVoicing the oscillator levels.
        return patchParam (std::as_const (*patch), module, instance, id);
    }

    const std::vector<spire::Route>& collectRoutes()
    {
        if (! routesCollected)
        {
            routeCache = spire::collectRoutes (*params);
            routesCollected = true;
        }
        return routeCache;
    }

    /** Route instance of an own voice: 0..2 oscillators, 3 noise, 4 sub. */
    static int routeInstance (int slot) { return slot == 10 ? 3 : (slot == 11 ? 4 : slot); }

    // Oscillators and mixer ---------------------------------------------------------------------

    int typeRow (int i) const { return spire::choiceRow (paramValue (osc (i + 1, "type"), 0.0f), 7); }
    // 1..9 voices, the range that the unison gain tables cover.
    int voices (int i) const { return spire::choiceRow (paramValue (osc (i + 1, "ucnt"), 0.0f), 9) + 1; }

    // Looks through the fifteen matrix slots for an oscillator used as a source. Such an
    // oscillator must stay a real voice even when it is barely audible, because others are
    // modulated by it.
    bool isOscModSource (int n) const
    {
        const auto name = "Osc" + num (n);
        for (int s = 1; s <= 15; ++s)
            for (const char* src : { "_Src1", "_Src2" })
            {
                const auto key = "slot" + num (s) + src;
                // The has test is needed because the fallback 0 would otherwise be read as a
                // source of its own.
                if (has (key) && spire::sourceName (paramValue (key, 0.0f)) == name)
                    return true;
            }
        return false;
    }

    // Takes n from 1, unlike the row functions around it, which count from 0. The scan covers the
    // whole parameter map, hence the cache.
    bool isOscModTarget (int n)
    {
        auto& cached = oscModTarget[(size_t) (n - 1)];
        if (cached < 0)
        {
            cached = 0;
            const auto prefix = "Osc" + num (n) + "_";
            // A target counts whatever its amount, so an oscillator with an idle route is still
            // treated as modulated.
            for (const auto& [name, value] : *params)
                if ((contains (name, "_Trg") || contains (name, "_target")) && startsWith (spire::targetName (value), prefix))
                {
                    cached = 1;
                    break;
                }
        }
        return cached == 1;
    }

    // True when the sub can stand in without audible loss: one classic voice, no wave table, no
    // modulation, and ctrlA at one of its ends. At the upper end ctrlB must also be near its
    // centre.
    bool fitsSubOscillator (int i)
    {
        const int n = i + 1;
        const float a = paramValue (osc (n, "ctrlA"), 0.0f);
        const float b = paramValue (osc (n, "ctrlB"), 0.0f);
        return typeRow (i) == classic && voices (i) == 1 && paramValue (osc (n, "wtmix"), 0.0f) <= 0.005f
            && ! isOscModTarget (n) && (a < 0.005f || (a > 0.995f && std::abs (b - 0.5f) < 0.01f));
    }

    // -1 says that the sub has no matching shape. An fm oscillator qualifies only while ctrlA is
    // below 0.08, where it gets shape 0.
    int subShapeFor (int i) const
    {
        const float a = paramValue (osc (i + 1, "ctrlA"), 0.0f);
        switch (typeRow (i))
        {
            case classic: return a >= 0.5f ? 4 : 3;
            case sawPwm: return 3;
            case fm: return a < 0.08f ? 0 : -1;
            default: return -1;
        }
    }

    juce::String voiceModeName() const { return kVoiceModes[spire::choiceRow (paramValue ("mode", 0.0f), 6)]; }

    // Result 2 is a set start phase, 0 a fixed one and 1 a free one. It indexes the unison gain
    // tables and also decides the random phase in importOscillators.
    int oscPhaseMode (int i) const
    {
        const int n = i + 1;
        if (1000.0 * paramValue (osc (n, "phase"), 0.0f) >= 30.0)
            return 2;
        const bool chordOff = spire::choiceRow (paramValue (osc (n, "uoct"), 0.0f), 18) == 0;
        if (chordOff && voiceModeName().startsWith ("mono") && paramValue (osc (n, "ana"), 0.0f) > 0.5f)
            return 0;
        return 1;
    }

    // Two voices of phase class 1 at full width get 3.85 dB, a factor of about 1.56; at zero width
    // they get 5.59 dB, about 1.90. The exponent 0.76 shapes the way between.
    float unisonGain (int i) const
    {
        const int d = voices (i);
        if (d <= 1)
            return 1.0f;
        const double w = std::clamp ((double) paramValue (osc (i + 1, "uwid"), 1.0f), 0.0, 1.0);
        const int c = oscPhaseMode (i);
        const double a = kUnisonGainA[c][d - 2];
        const double b = kUnisonGainB[c][d - 2];
        const double dB = a + (b - a) * std::pow (1.0 - w, 0.76);
        return (float) std::pow (10.0, dB / 20.0);
    }

    // Spire has four equal oscillators, the patch three plus a noise and a sub. This decides who
    // plays where, and gives up fidelity only when all four are needed.
    void importMixer()
    {
        struct Entry
        {
            int i;
            float u;
            bool modSource;
        };
        std::vector<Entry> playing;

        for (int i = 0; i < 4; ++i)
        {
            const int n = i + 1;
            const float m = paramValue ("mix_osc" + num (n), 0.0f);
            const bool muted = paramValue (osc (n, "mute"), 0.0f) > 0.5f;
            // The first 3 % of the knob are silent and the rest is stretched to 0..1: 0.03 gives
            // 0, 0.515 gives 0.5 and 1 gives 1.
            const float u = muted ? 0.0f : std::max (0.0f, (1000.0f * m - 30.0f) / 970.0f);
            oscMix[(size_t) i] = u;
            // Leaves the oscillator at slot -1, so the later steps pass over it.
            if (muted)
                continue;

            // The knob must be above 0.0005 here, a far lower bar than the audible 0.03, so a
            // source turned almost down is kept.
            const bool modSource = 1000.0f * m > 0.5f && isOscModSource (n);
            if (u <= 0.0f && ! modSource)
            {
                // A silent oscillator still counts when a route can raise its level. An amount
                // above 0.502 is positive, and a negative one could not make it heard.
                const auto amp = "Osc" + num (n) + "_Amp";
                const auto& routes = collectRoutes();
                const bool raised = std::any_of (routes.begin(), routes.end(), [&amp] (const spire::Route& r)
                                                 { return r.target == amp && r.amount > 0.502f && r.source != "off"; });
                if (! raised)
                    continue;
            }
            playing.push_back ({ i, u, modSource });
        }

        bool noiseTaken = false;
        bool subTaken = false;
        std::vector<Entry> candidates;
        // The noise voice is used early only if all four play; with three or fewer the full
        // oscillators suffice. The conditions make sure that nothing is lost by the move.
        for (const auto& e : playing)
        {
            const int n = e.i + 1;
            if (! noiseTaken && ! e.modSource && typeRow (e.i) == noiseType && paramValue (osc (n, "wtmix"), 0.0f) < 0.005f
                && ! isOscModTarget (n) && playing.size() == 4)
            {
                oscSlot[(size_t) e.i] = 10;
                noiseTaken = true;
            }
            else
                candidates.push_back (e);
        }

        // If four remain, one plain oscillator goes to the sub. The loop must end straight after
        // the erase, which invalidates the iterator.
        if (candidates.size() == 4)
        {
            for (auto it = candidates.begin(); it != candidates.end(); ++it)
                if (! it->modSource && fitsSubOscillator (it->i))
                {
                    oscSlot[(size_t) it->i] = 11;
                    subTaken = true;
                    candidates.erase (it);
                    break;
                }
        }

        // Loudest first, with equal levels in Spire's order. The three loudest get full
        // oscillators and the quietest is the one that has to give way.
        std::stable_sort (candidates.begin(), candidates.end(), [] (const Entry& a, const Entry& b) { return a.u > b.u; });

        for (size_t k = 0; k < candidates.size() && k < 3; ++k)
            oscSlot[(size_t) candidates[k].i] = (int) k;

        // The fourth oscillator could not be moved without loss. A noise goes to the noise voice,
        // and a type with a sub shape to the sub, both without their modulation. A modulation
        // source is left out, since neither substitute would give its signal.
        if (candidates.size() > 3)
        {
            const auto& e = candidates[3];
            const int n = e.i + 1;
            const auto spireName = "Spire oscillator " + juce::String (n);
            if (! noiseTaken && ! e.modSource && typeRow (e.i) == noiseType)
            {
                oscSlot[(size_t) e.i] = 10;
                if (isOscModTarget (n))
                    addNote (spireName + " plays on Nemra's noise oscillator, without its modulation");
            }
            else if (subTaken || e.modSource || subShapeFor (e.i) < 0)
                addNote (spireName + " was left out: Nemra plays three oscillators plus noise and sub");
            else
            {
                oscSlot[(size_t) e.i] = 11;
                addNote (spireName + " plays on Nemra's sub oscillator: one voice of a plain wave, without its modulation");
            }
        }
    }

    // Writes each played oscillator to the voice that importMixer chose. Levels and filter
    // balances set here are provisional: importRouting writes them again once the filters are
    // known.
    void importOscillators()
    {
        for (int i = 0; i < 4; ++i)
        {
            const int s = oscSlot[(size_t) i];
            if (s < 0)
                continue;

            const int n = i + 1;
            const float P = oscMix[(size_t) i];
            const int octave = spire::choiceRow (paramValue (osc (n, "oct"), 0.0f), kOctaveBounds) - 4;
            const int semitone = spire::choiceRow (paramValue (osc (n, "note"), 0.0f), kNoteBounds) - 11;
            const double cents = spire::knob (paramValue (osc (n, "fine"), 0.5f), kFineCents);
            // 0..1 becomes -50..50.
            const double pan = (paramValue (osc (n, "pan"), 0.5f) - 0.5) * 100.0;
            const bool keyTrack = paramValue (osc (n, "key"), 0.0f) > 0.5f;

            const int route = routeInstance (s);
            set (ModuleType::route, route, "dest", 0);
            set (ModuleType::route, route, "filterBal", 200.0 * paramValue (osc (n, "mixto"), 0.5f) - 100.0);

            if (s == 10)
            {
                set (ModuleType::noise, 0, "enable", 1);
                set (ModuleType::noise, 0, "noiseType", 1);
                set (ModuleType::noise, 0, "level", clamp01 (P));
                // Kept unclamped next to the clamped parameter, so importRouting can scale the
                // voices without changing their proportions.
                oscLevel[(size_t) i] = P;
                set (ModuleType::noise, 0, "pan", pan);
                set (ModuleType::noise, 0, "colourFilter", 100.0 * paramValue (osc (n, "ctrlA"), 0.5f));
                continue;
            }

            if (s == 11)
            {
                set (ModuleType::sub, 0, "enable", 1);
                // max guards the parameter against the -1 of a type without a sub shape.
                set (ModuleType::sub, 0, "shape", std::max (0, subShapeFor (i)));
                set (ModuleType::sub, 0, "level", clamp01 (P));
                oscLevel[(size_t) i] = P;
                set (ModuleType::sub, 0, "pan", pan);
                set (ModuleType::sub, 0, "octave", octave);
                // The sub takes its fine tuning as part of "coarse": 3 semitones and 50 cents give
                // 3.5. Without key tracking 12 is subtracted, as for the full oscillators, which
                // gives -8.5.
                set (ModuleType::sub, 0, "coarse", semitone + cents / 100.0 - (keyTrack ? 0.0 : 12.0));
                set (ModuleType::sub, 0, "pitchTrack", keyTrack ? 1 : 0);
                continue;
            }

            const auto o = ModuleType::osc;
            set (o, s, "enable", 1);
            set (o, s, "type", 8);
            set (o, s, "vaMode", typeRow (i));
            set (o, s, "vaA", 100.0 * paramValue (osc (n, "ctrlA"), 0.0f));
            set (o, s, "vaB", 100.0 * paramValue (osc (n, "ctrlB"), 0.5f));
            set (o, s, "vaWave", spire::choiceRow (paramValue (osc (n, "wave"), 0.0f), 49));
            set (o, s, "vaWaveMix", 100.0 * paramValue (osc (n, "wtmix"), 0.0f));
            set (o, s, "level", clamp01 (P));
            oscLevel[(size_t) i] = P;
            set (o, s, "pan", pan);
            set (o, s, "octave", octave);
            set (o, s, "semi", semitone);
            set (o, s, "fine", cents);
            set (o, s, "pitchTrack", keyTrack ? 1 : 0);
            if (! keyTrack)
                set (o, s, "coarse", -12);

            // A phase of at least 0.03 is taken as set by the user: 0.25 becomes 90 degrees, and
            // several voices also get some random spread.
            const float ph = paramValue (osc (n, "phase"), 0.0f);
            const int V = voices (i);
            if (1000.0 * ph >= 30.0)
            {
                set (o, s, "phase", 360.0 * ph);
                set (o, s, "randPhase", V == 1 ? 0 : 50);
            }
            else if (V == 1 || oscPhaseMode (i) != 0)
                set (o, s, "randPhase", 100);
            else
            {
                set (o, s, "phase", 0);
                set (o, s, "randPhase", 0);
            }

            set (o, s, "unison", V);
            // Row 0 is no chord; rows 1..17 become stacks 9..25.
            const int chord = spire::choiceRow (paramValue (osc (n, "uoct"), 0.0f), 18);
            if (chord >= 1)
                set (o, s, "uniStack", chord + 8);

            if (V > 1)
            {
                // Unison gain can push the product above 1. The clamped value is only a stopgap,
                // while oscLevel keeps the true one for importRouting.
                const float g = unisonGain (i);
                set (o, s, "level", clamp01 (g * P));
                oscLevel[(size_t) i] = g * P;
                // Four voices at udet 0.5 give (0.04916 + 0.0234) * 1 = 0.0726.
                const double S = (0.01229 * V + 0.0234) * spire::knob (paramValue (osc (n, "udet"), 0.0f), kUnisonSpread);
                // The range is a whole number and at least 2, and the detune is the part of it in
                // use. For 0.0726 that is 0.0363, which the exponent 0.8 turns into about 0.07.
                const double range = std::max (std::ceil (S), 2.0);
                set (o, s, "uniRange", range);
                set (o, s, "uniDetune", std::pow (std::clamp (S / range, 0.0, 1.0), 0.8));
                set (o, s, "uniMode", 0);
                set (o, s, "uniBlend", 100);
                set (o, s, "uniWidth", 100.0 * paramValue (osc (n, "uwid"), 1.0f));
            }
        }
    }

    // Filters and routing -----------------------------------------------------------------------

    void importFilters()
    {
        // Each filter is first reduced to a cutoff ratio L, a resonance and a level correction N
        // in dB, by one of three ways, and then written the same way for all three.
        for (int i = 0; i < 2; ++i)
        {
            const int n = i + 1;
            const auto f = [n] (const char* item) { return "flt" + num (n) + "_" + item; };
            const std::string family = kFilterFamilies[spire::choiceRow (paramValue (f ("type"), 0.0f), 7)];
            if (family == "off")
            {
                set (ModuleType::filt, i, "enable", 0);
                continue;
            }

            // The lookup starts at the last entry, so modes always points to a list with at least
            // one name.
            const auto& families = filterModes();
            const auto* modes = &families.back().modes;
            for (const auto& fm : families)
                if (family == fm.family)
                    modes = &fm.modes;
            const std::string mode = (*modes)[(size_t) spire::choiceRow (paramValue (f ("mode"), 0.0f), (int) modes->size())];

            double F = paramValue (f ("cut"), 0.0f);
            // Linked, the second filter follows the first: its cutoff is the sum less 0.5, held to
            // 0..1. Cutoffs of 0.7 and 0.4 give 0.6.
            if (i == 1 && paramValue ("flt_link", 0.0f) > 0.5f)
            {
                const double s = (double) paramValue ("flt1_cut", 0.0f) + paramValue ("flt2_cut", 0.0f);
                F = s >= 0.5 ? std::min (s - 0.5, 1.0) : 0.0;
            }
            const double K = paramValue (f ("res"), 0.0f);
            // Ten octaves over the knob, relative to 21.875 Hz: 0.5 gives 32 times that, which is
            // 700 Hz.
            double L = std::exp2 (10.0 * F);
            double resonance = 0.0, drive = 0.0, N = 0.0;
            std::string ownType;

            if (const auto* model = findFilterModel (family, mode))
            {
                double shift, res;
                // The model is known at resonance 0, 0.5 and 0.9. K 0.7 lies halfway between the
                // last two, and above 0.9 the last one holds.
                if (K > 0.5)
                {
                    const double R = std::min (2.5 * (K - 0.5), 1.0);
                    shift = model->shift[1] + R * (model->shift[2] - model->shift[1]);
                    res = model->res[1] + R * (model->res[2] - model->res[1]);
                }
                else
                {
                    const double R = 2.0 * K;
                    shift = model->shift[0] + R * (model->shift[1] - model->shift[0]);
                    res = model->res[0] + R * (model->res[1] - model->res[0]);
                }
                // shift is in semitones, so twelve of them double the cutoff.
                L *= std::exp2 (shift / 12.0);
                resonance = 100.0 * res;
                // Looked up with the knob's cutoff, because the correction grid is laid out by
                // Spire's knob and not by the shifted frequency.
                N = filterLevelCorrection (*model, K, F);
                ownType = model->ownType;
            }
            else if (family == "Combo")
            {
                // The last character tells the sign of the comb; the placeholder mode "-" counts
                // as negative.
                ownType = mode.back() == '+' ? "Cmb +" : "Cmb -";
                resonance = 100.0 * K;
                addNote ("Spire's comb filter is approximated with Nemra's comb");
            }
            else
            {
                // Reached by the Shaper family and by placeholder modes. Each half of the knob
                // sweeps the full ten octaves, low-pass below the centre and high-pass above it:
                // 0.25 and 0.75 both give 700 Hz.
                ownType = F > 0.5 ? "High 12" : "MG Dirty";
                L = F > 0.5 ? std::exp2 (20.0 * F - 10.0) : std::exp2 (20.0 * F);
                drive = 100.0 * K;
                resonance = 10.0;
                addNote ("Spire's shaper filter is approximated with a driven filter");
            }

            const auto ft = ModuleType::filt;
            set (ft, i, "enable", 1);
            // An unknown type name is held at type 0 instead of a negative index.
            set (ft, i, "type", std::max (0, filterTypeIndex (ownType.c_str())));
            set (ft, i, "freq", hzToCutoff ((float) (21.875 * L)));
            set (ft, i, "reso", std::clamp (resonance, 0.0, 100.0));
            set (ft, i, "drive", drive);
            // The level parameter is the square root of a quarter of the gain: 0 dB gives 0.5, and
            // about 12 dB gives 1, where it is capped. importRouting relies on the same relation.
            set (ft, i, "level", std::min (std::sqrt (0.25 * std::pow (10.0, N / 20.0)), 1.0));
            set (ft, i, "keyTrack", paramValue ("flt_keytrack", 0.5f) > 0.75f ? 1 : 0);
        }
    }

    // Works out how much of each oscillator goes to either filter, given the routing, the balance
    // and which filters are on. The gains are then split between the filter levels and the
    // oscillator levels.
    void importRouting()
    {
        const bool parallel = spire::choiceRow (paramValue ("flt_rout", 0.0f), std::span<const double> (kRoutBounds)) == 1;
        const double e = std::clamp ((double) paramValue ("flt_balance", 0.5f), 0.0, 1.0);
        const bool on1 = get (ModuleType::filt, 0, "enable") > 0.5f;
        const bool on2 = get (ModuleType::filt, 1, "enable") > 0.5f;

        // l1 and e2 are gains for the outputs of filters 1 and 2; m is how much of the signal the
        // second filter processes when both are in series. At 1 they change nothing.
        double l1 = 1.0, e2 = 1.0, m = 1.0;
        int filter1Dest = 0;
        // Maps an oscillator's send to filter 1 and to filter 2 onto the gains it really needs on
        // these two paths.
        std::function<std::pair<double, double> (double, double)> law;

        // In parallel, the balance belongs to the filter's output. A filter that is off cannot
        // apply it, so then the oscillator's share carries it.
        if (parallel)
        {
            law = [=] (double a, double b) { return std::pair { on1 ? a : a * (1.0 - e), on2 ? b : b * e }; };
            filter1Dest = 1;
            l1 = on1 ? 1.0 - e : 1.0;
            e2 = on2 ? e : 1.0;
        }
        else if (! on2)
            law = [=] (double a, double b) { return std::pair { a, e * b }; };
        else if (! on1)
        {
            law = [=] (double a, double b) { return std::pair { a * (1.0 - e), a + b }; };
            // With filter 1 off in series, what was sent to it still reaches filter 2, hence a +
            // b, and the balance moves to that filter's level.
            filter1Dest = 1;
            e2 = e;
        }
        else if (e > 0.001)
        {
            law = [] (double a, double b) { return std::pair { a, b }; };
            m = e;
        }
        else
        {
            // At a balance of 0 the second filter is silent, so an oscillator sent to it alone
            // ends with a total of 0.
            law = [] (double a, double) { return std::pair { a, 0.0 }; };
            filter1Dest = 1;
        }

        set (ModuleType::route, 5, "dest", filter1Dest);
        set (ModuleType::route, 6, "dest", 1);

        // The level parameter is a square root of gain, so a gain factor enters as its root.
        if (on1)
            set (ModuleType::filt, 0, "level", get (ModuleType::filt, 0, "level") * std::sqrt (l1));
        if (on2)
        {
            const double L2 = get (ModuleType::filt, 1, "level");
            set (ModuleType::filt, 1, "level", std::sqrt (e2) * L2);
            // Replaces filter 2's level and wet amount by a pair with the same dry and filtered
            // parts. o is the filter's gain and t the total: with level 0.5 and m 0.25, o and t
            // are 1, so the level stays 0.5 and wet becomes 25.
            if (m < 1.0)
            {
                const double o = 4.0 * e2 * L2 * L2;
                const double t = (1.0 - m) + m * o;
                set (ModuleType::filt, 1, "level", std::sqrt (0.25 * t));
                set (ModuleType::filt, 1, "wet", 100.0 * m * o / t);
            }
        }

        std::array<double, 4> share2 {}, path {};
        // Starts at 1, so quiet patches are not raised; the oscillators are only ever scaled down.
        double o = 1.0;
        for (int i = 0; i < 4; ++i)
        {
            if (oscSlot[(size_t) i] < 0)
                continue;
            const double w = std::clamp ((double) paramValue (osc (i + 1, "mixto"), 0.5f), 0.0, 1.0);
            // Both sends are full at the centre, and one falls away on each side: 0.25 gives 1 to
            // filter 1 and 0.5 to filter 2.
            const auto [g1, g2] = law (std::min (2.0 * (1.0 - w), 1.0), std::min (2.0 * w, 1.0));
            const double T = g1 + g2;
            // A total of 0 would make the share undefined.
            share2[(size_t) i] = T > 0.0 ? g2 / T : 0.0;
            routeGain[(size_t) i] = (float) T;
            path[(size_t) i] = T * oscLevel[(size_t) i];
            o = std::max (o, path[(size_t) i]);
        }
        // If the loudest path is 1.5, oscillators at 1.5 and 0.6 are stored as 1 and 0.4, and
        // importVoicing raises the master volume by 1.5.
        levelScale = (float) o;

        for (int i = 0; i < 4; ++i)
        {
            const int s = oscSlot[(size_t) i];
            if (s < 0)
                continue;
            // routeGain is scaled like the levels, since targetAmount combines it with unscaled
            // mixer values.
            routeGain[(size_t) i] = (float) (routeGain[(size_t) i] / o);
            const int route = routeInstance (s);
            set (ModuleType::route, route, "dest", 0);
            // The share of filter 2, 0..1, becomes a balance of -100..100.
            set (ModuleType::route, route, "filterBal", 200.0 * share2[(size_t) i] - 100.0);
            const double level = path[(size_t) i] / o;
            if (s == 10)
                set (ModuleType::noise, 0, "level", level);
            else if (s == 11)
                set (ModuleType::sub, 0, "level", level);
            else
                set (ModuleType::osc, s, "level", level);
        }
    }

    static constexpr double kRoutBounds[] = { 0.502, 1.0 };

    // Envelopes, voicing, macros ----------------------------------------------------------------

    static double envTime (float v) { return spire::knob (v, kEnvTime); }

    // Each stage combines a time from the shared table with the factor and bend of its curve row.
    void importEnvelopes()
    {
        for (int n = 1; n <= 4; ++n)
        {
            const auto item = [n] (const char* name) { return "env" + num (n) + "_" + name; };
            const auto row = [&] (const char* name) { return spire::choiceRow (paramValue (item (name), 0.0f), kCurveBounds); };
            const auto& atk = kAttackCurves[row ("att_crv")];
            const auto& dec = kDecayCurves[row ("dec_crv")];
            const auto& rel = kReleaseCurves[row ("rel_crv")];
            const auto& slp = kSlopeCurves[row ("slp_crv")];
            const int e = n - 1;
            const auto env = ModuleType::env;

            set (env, e, "attack", envTime (paramValue (item ("att"), 0.0f)) * atk.factor);
            set (env, e, "atkCurve", bendPercentFor (atk.curvature));
            set (env, e, "hold", 0);
            const float decay = paramValue (item ("dec"), 0.0f);
            // Tested apart because the table starts at 0.0004 and a decay of 0 should be none.
            set (env, e, "decay", decay > 0.0f ? envTime (decay) * dec.factor : 0.0);
            set (env, e, "decCurve", bendPercentFor (dec.curvature));
            // Stored as a square root: a Spire sustain of 0.25 becomes 0.5. The slope level is
            // treated alike.
            set (env, e, "sustain", std::sqrt (clamp01 (paramValue (item ("sus"), 1.0f))));
            set (env, e, "release", envTime (paramValue (item ("rel"), 0.0f)) * rel.factor);
            set (env, e, "relCurve", bendPercentFor (rel.curvature));

            const float slope = paramValue (item ("slt"), 0.0f);
            // Without a slope time the slope parameters keep the values of the initial patch.
            if (slope > 0.0f)
            {
                set (env, e, "slopeTime", envTime (slope) * slp.factor);
                set (env, e, "slopeLevel", std::sqrt (clamp01 (paramValue (item ("sll"), 0.0f))));
                set (env, e, "slopeCurve", bendPercentFor (slp.curvature));
            }
        }
    }

    // The pitched voices: it includes the sub but not the noise. A caller that wants full
    // oscillators must skip 11 itself.
    std::vector<int> mainOscSlots() const
    {
        std::vector<int> slots;
        for (int s : oscSlot)
            if (s >= 0 && s != 10)
                slots.push_back (s);
        return slots;
    }

    /** The next free modulation slot, or -1 with the overflow note when all 128 are used. */
    int takeSlot()
    {
        // A refused slot costs nothing but the note, so callers may go on after -1.
        if (nextSlot >= kNumModSlots)
        {
            addNote (kOverflowNote);
            return -1;
        }
        return nextSlot++;
    }

    void importVoicing()
    {
        const auto g = ModuleType::global;
        const auto mode = voiceModeName();
        set (g, 0, "mono", mode.startsWith ("mono") ? 1 : 0);
        set (g, 0, "legato", (mode == "mono_2" || mode == "mono_4" || mode == "poly_2") ? 1 : 0);
        set (g, 0, "portaAlways", (mode == "mono_1" || mode == "mono_3" || mode == "poly_1") ? 1 : 0);
        set (g, 0, "portaTime", spire::knob (paramValue ("glide", 0.0f), kGlideTime));
        set (g, 0, "poly", spire::choiceRow (paramValue ("poly", 0.0f), 16) + 1);
        set (g, 0, "bendUp", spire::choiceRow (paramValue ("bend_up", 0.002f), 37));
        set (g, 0, "bendDown", -spire::choiceRow (paramValue ("bend_dn", 0.002f), 37));
        // Row 64 is no shift. The table reaches 64 semitones each way, of which 24 are kept.
        set (g, 0, "transpose", std::clamp (spire::choiceRow (paramValue ("pitch_shift", 0.5f), kPitchShiftBounds) - 64, -24, 24));
        // Boost doubles the gain. volumeGain repeats the same two numbers for modulation of the
        // volume, so they must change together.
        const double G = paramValue ("boost", 0.0f) > 0.5f ? 0.1224 : 0.0612;
        // With boost off, volume 0.5 and levelScale 1 this gives 0.0612.
        set (g, 0, "masterVol", std::clamp (2.0 * G * paramValue ("volume", 0.5f) * levelScale, 0.0, 1.0));

        // Velocity sensitivity as a Velocity route on each main oscillator's level. Values
        // outside 0..1 would take square roots of negative numbers: they are held at the ends.
        const double v = std::clamp ((double) paramValue ("velocity", 0.5f), 0.0, 1.0);
        const double P = 2.0 * v - 1.0;
        // Near the centre velocity has no effect. Leaving here also keeps the roots of top and
        // base apart, and their difference is a divisor below.
        if (std::abs (P) <= 0.01)
            return;

        // top is the gain at full velocity and base the gain at none. Velocity 0.75 gives base 0.5
        // and top 1; velocity 0.25 gives base 1 and top 0.5, so playing harder is quieter.
        const double top = v > 0.5 ? 1.0 : 2.0 * v;
        const double base = v > 0.5 ? 1.0 - P : 1.0;
        std::vector<CurvePoint> points;
        for (const auto& p : spire::velocityCurve())
        {
            // u is the gain wanted at this velocity. y is its place between base and top on a
            // square-root scale, so the curve runs along the amount set below.
            const double u = v > 0.5 ? 1.0 - P + P * p.y : 1.0 + P * p.y;
            const double y = (std::sqrt (u) - std::sqrt (base)) / (std::sqrt (top) - std::sqrt (base));
            points.push_back ({ (float) p.x, (float) y, 0.0f, 0 });
        }

        for (int s : mainOscSlots())
        {
            if (s == 11)
                continue;
            // The level routing wrote is lowered to base and the route brings it back to top. With
            // Y 0.81 and base 0.5 the level becomes 0.405 and the amount 100 * (0.9 - 0.636),
            // about 26.
            const double Y = get (ModuleType::osc, s, "level");
            set (ModuleType::osc, s, "level", Y * base);
            const double amount = 100.0 * (std::sqrt (Y * top) - std::sqrt (Y * base));
            if (std::abs (amount) < 0.01)
                continue;

            const int index = takeSlot();
            if (index < 0)
                continue;
            auto& slot = patch->modSlots[(size_t) index];
            slot.source = modsrc::velocity;
            slot.auxSource = modsrc::none;
            slot.dest = paramRegistry().valueIndex (ModuleType::osc, s, paramIndexInModule (ModuleType::osc, "level"));
            slot.fxId = 0;
            // Effect id 0 and parameter -1 mark a slot whose destination is a patch parameter.
            slot.fxParam = -1;
            set (ModuleType::mod, index, "amount", std::clamp (amount, -100.0, 100.0));
            set (ModuleType::mod, index, "out", 100);
            set (ModuleType::mod, index, "bipolar", 0);
            slot.curveOn = true;
            slot.curve = Curve();
            slot.curve.setPoints (std::vector<CurvePoint> (points));
        }
    }

    // Takes macro names from the preset's description. A line "Mod 1 - Brightness" names macro 1
    // "Brightness"; later dashes stay in the name, a line without a dash clears it, and the last
    // matching line wins.
    void importMacros()
    {
        juce::StringArray lines;
        lines.addLines (description);

        for (int n = 1; n <= 4; ++n)
        {
            set (ModuleType::macro, n - 1, "value", 100.0 * paramValue ("macro" + num (n), 0.0f));
            const juce::String prefix = "Mod " + juce::String (n);
            for (const auto& line : lines)
            {
                const auto trimmed = line.trim();
                if (! trimmed.startsWithIgnoreCase (prefix))
                    continue;
                const int dash = trimmed.indexOfChar ('-');
                patch->macroNames[(size_t) (n - 1)] = dash < 0 ? juce::String() : trimmed.substring (dash + 1).trim();
            }
        }
    }

    // LFOs and stepper --------------------------------------------------------------------------

    void setSyncedLfoRate (int instance, double beats)
    {
        // Splits the length into a plain note step and a variant, 1 for triplets and 2 for dotted.
        const auto choice = spire::lfoSyncFor (beats);
        const auto l = ModuleType::lfo;
        set (l, instance, "beatSync", 1);
        // The half puts the rate in the middle of one of 14 steps, so a small rounding cannot move
        // it to the next. The fourth power is the scale of the rate parameter: step 6 gives about
        // 4.65.
        set (l, instance, "rate", 100.0 * std::pow ((choice.index + 0.5) / 14.0, 4.0));
        set (l, instance, "triplets", choice.variant == 1 ? 1 : 0);
        set (l, instance, "dotted", choice.variant == 2 ? 1 : 0);
    }

    // Used by the LFOs and the steppers alike, so shape and shape name are always replaced
    // together.
    void setLfoCurve (int instance, std::vector<CurvePoint> points, const juce::String& name)
    {
        Curve curve;
        curve.reset();
        curve.setPoints (std::move (points));
        patch->lfoShapes[(size_t) instance] = std::move (curve);
        patch->lfoShapeNames[(size_t) instance] = name;
    }

    // LFOs 1..4 go to the instances 0..3; the steppers follow at 4 and 5.
    void importLfos()
    {
        for (int n = 1; n <= 4; ++n)
        {
            const int inst = n - 1;
            const auto item = [n] (const char* name) { return "lfo" + num (n) + "_" + name; };
            const auto l = ModuleType::lfo;
            const bool synced = paramValue (item ("sync"), 0.0f) > 0.5f;

            if (synced)
                setSyncedLfoRate (inst, spire::noteBeats (spire::noteLengthName (paramValue (item ("time"), 0.0f))));
            else
            {
                set (l, inst, "beatSync", 0);
                set (l, inst, "rate10x", 0);
                // The fallback of 0.74 falls on a point of the table and gives 5.6987 Hz.
                set (l, inst, "rate", spire::knob (paramValue (item ("rate"), 0.74f), kRateHz));
            }

            const int form = spire::choiceRow (paramValue (item ("form"), 0.0f), 52);
            std::vector<CurvePoint> points;
            if (form == 0)
            {
                // 33 points, the last one equal to the first, so the cycle closes without a step.
                for (int j = 0; j <= 32; ++j)
                {
                    const double x = j / 32.0;
                    points.push_back ({ (float) x, (float) std::clamp (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * x), 0.0, 1.0), 0.0f, 0 });
                }
            }
            else if (form == 1)
            {
                // Five points: 0.5, 1, 0.5, 0, 0.5. Like the sine it starts at the centre and
                // rises.
                for (int j = 0; j <= 4; ++j)
                {
                    const double x = j / 4.0;
                    const double y = x < 0.25 ? 2.0 * x + 0.5 : (x < 0.75 ? 1.5 - 2.0 * x : 2.0 * x - 1.5);
                    points.push_back ({ (float) x, (float) y, 0.0f, 0 });
                }
            }
            else if (form == 2)
                points = { { 0.0f, 1.0f, 0.0f, 1 }, { 0.5f, 0.0f, 0.0f, 1 }, { 1.0f, 1.0f, 0.0f, 0 } };
            else if (form == 3 || form == 4)
            {
                // These two forms are random and have no drawn shape, so points stays empty and
                // the LFO type does the work. The second differs by its smoothing.
                set (l, inst, "type", 4);
                if (form == 4)
                    set (l, inst, "smooth", 60);
            }

            const juce::String name = juce::String ("Spire ") + kLfoForms[form];
            if (form >= 5)
            {
                // The tables have to be built before one is asked for.
                dsp::ensureVaWaveTables();
                // Form 5 is the first one read from a table and takes table 2.
                const auto table = dsp::vaWaveTable (form - 3);
                const float* w = table != nullptr ? table->frame (0) : nullptr;
                auto curve = curveFromFunction ([w] (float x)
                                                {
                                                    // Without a table the shape is a flat line at the
                                                    // centre.
                                                    if (w == nullptr)
                                                        return 0.5f;
                                                    // x = 1 would give index 2048, one past the frame,
                                                    // so it is held at 2047. The sample is then moved
                                                    // from -1..1 to 0..1.
                                                    const int k = std::clamp ((int) std::floor (2048.0f * x), 0, 2047);
                                                    return 0.5f + 0.5f * w[k];
                                                },
                                                48);
                patch->lfoShapes[(size_t) inst] = std::move (curve);
                patch->lfoShapeNames[(size_t) inst] = name;
            }
            else
                setLfoCurve (inst, std::move (points), name);

            // As with the oscillators, a phase below 0.03 counts as not set. That also selects the
            // other LFO mode.
            const float ph = paramValue (item ("phase"), 0.0f);
            if (1000.0 * ph < 30.0)
            {
                set (l, inst, "mode", 1);
                set (l, inst, "phase", 0);
            }
            else
            {
                set (l, inst, "mode", 0);
                set (l, inst, "phase", 360.0 * ph);
            }
            set (l, inst, "mono", paramValue (item ("mono"), 0.0f) > 0.5f ? 1 : 0);

            const float fade = paramValue (item ("fadein"), 0.0f);
            // A fade-in on a synced LFO is reported instead of converted, and only if it is long
            // enough to matter. Otherwise the time is capped at 4.
            if (synced)
            {
                if (1000.0 * fade > 30.0)
                    addNote ("LFO fade-in on a synced LFO is not imported");
            }
            else
                set (l, inst, "rise", std::min (4.0, envTime (fade)));
        }
    }

    // A stepper becomes an LFO whose shape contains the whole sequence, one segment or more for
    // each step.
    void importStepper()
    {
        for (int k = 1; k <= 2; ++k)
        {
            const int inst = k + 3;
            const auto item = [k] (const std::string& name) { return "stp" + num (k) + "_" + name; };
            // Start and stop may come in either order, so the larger one ends the sequence.
            const int c = spire::choiceRow (paramValue (item ("start"), 0.0f), 16);
            const int b = spire::choiceRow (paramValue (item ("stop"), 0.0f), 16);
            const int last = std::max (c, b);
            const bool loop = paramValue (item ("loop"), 0.0f) > 0.5f;
            // M is the number of steps drawn. With start row 4 and stop row 7, a loop has 4 steps
            // beginning at step 5; without a loop the sequence runs from step 1 and has 8.
            const int M = loop ? last - c + 1 : last + 1;
            const int first = loop ? c + 1 : 1;

            std::vector<CurvePoint> points;
            for (int i = 0; i < M; ++i)
            {
                const auto s = num (first + i);
                const float g = paramValue (item ("start" + s), 1.0f);
                const float f = paramValue (item ("end" + s), 0.0f);
                const float r = paramValue (item ("rep" + s), 0.0f);
                const bool hold = paramValue (item ("hold" + s), 0.0f) > 0.5f;
                const float cy = paramValue (item ("crvY" + s), 0.5f);
                const float cx = paramValue (item ("crvX" + s), 0.5f);
                // 0..1 becomes 1..4 repeats of the step within its own length.
                const int count = std::clamp (roundToIntChecked (3.0 * r) + 1, 1, 4);

                for (int j = 0; j < count; ++j)
                {
                    const double x0 = (i + (double) j / count) / M;
                    // A held step is one point whose value lasts until the next point.
                    if (hold)
                        points.push_back ({ (float) x0, g, 0.0f, 1 });
                    else
                    {
                        // The bend depends on how far the two curve controls lie apart, and its
                        // sign turns for a falling step so that the curve keeps its character.
                        const float c8 = (g <= f ? 8.0f : -8.0f) * (cy - cx);
                        // bendPercentFor gets the size alone, and the sign is put back by the
                        // factor. Subtracting 50 centres the percentage on 0.
                        const float bend = (c8 > 0.0f ? -0.02f : 0.02f) * (bendPercentFor (std::abs (c8)) - 50.0f);
                        points.push_back ({ (float) x0, g, bend, 0 });
                        // The ramp ends just before the next one starts, so that no two points
                        // share a place. max keeps the points in order.
                        const double x1 = std::max ((i + (double) (j + 1) / count) / M - 0.0005, x0);
                        points.push_back ({ (float) x1, f, 0.0f, 1 });
                    }
                }
            }
            // The shape ends where it began. There is always a first point, since M and count are
            // at least 1.
            auto closing = points.front();
            closing.x = 1.0f;
            points.push_back (closing);
            setLfoCurve (inst, std::move (points), "Spire Stepper " + juce::String (k));

            const auto l = ModuleType::lfo;
            const int mode = spire::choiceRow (paramValue (item ("mode"), 0.0f), 3);
            if (mode == 0)
            {
                set (l, inst, "beatSync", 0);
                set (l, inst, "rate10x", 0);
                // One LFO cycle covers all steps: 8 steps per second over 4 steps make 2 cycles.
                // The synced case multiplies the beats by M for the same reason.
                set (l, inst, "rate", spire::knob (paramValue (item ("rate"), 0.5f), kRateHz) / M);
            }
            else
                setSyncedLfoRate (inst, M * spire::noteBeats (spire::noteLengthName (paramValue (item ("time"), 0.0f))));

            set (l, inst, "mode", paramValue (item ("rtrg"), 0.0f) <= 0.5f ? 1 : 0);
            set (l, inst, "mono", paramValue (item ("mono"), 0.0f) > 0.5f ? 1 : 0);
        }
    }

    // Arpeggiator -------------------------------------------------------------------------------

    void importArp()
    {
        // Leaves before anything is written, so the arpeggiator keeps its initial settings.
        if (paramValue ("arp_on", 0.0f) <= 0.5f)
            return;

        auto& slot = patch->sequencer.arps[0];
        const int mode = spire::choiceRow (paramValue ("arp_mode", 0.0f), 10);
        slot.shape = kArpShapes[mode];
        // Goes through string_view, because comparing two char pointers would compare addresses.
        if (std::string_view (kArpModes[mode]) == "Step")
            addNote ("The arp's step sequence (per-step transposition) is approximated with an up arpeggio");

        const auto choice = spire::arpSyncFor (spire::noteBeats (spire::noteLengthName (paramValue ("arp_speed", 0.0f))));
        // Also the middle of a step: the offset is half the step width, so index 0 gives 0.0577
        // and index 4 about 0.519.
        slot.rate = (float) (0.11538462 * choice.index + 0.05769231);
        slot.triplets = choice.variant == 1;
        slot.dotted = choice.variant == 2;
        slot.sync = true;
        // The lower bound of 1 keeps notes from having no length.
        slot.gate = std::clamp (100.0f * paramValue ("arp_length", 0.5f), 1.0f, 100.0f);
        slot.range = spire::choiceRow (paramValue ("arp_octave", 0.0f), 4);
        slot.shift = 12;

        set (ModuleType::global, 0, "arpOn", 1);
        // The centre gives 50, and the ends give 12.5 and 87.5.
        set (ModuleType::global, 0, "swing", std::clamp (50.0 + 75.0 * (paramValue ("arp_swing", 0.5f) - 0.5), 12.5, 87.5));
    }

    // Effects ---------------------------------------------------------------------------------

    std::shared_ptr<fx::FxUnit> addSpireFx (FxType kind, const std::string& key, float mix)
    {
        // The new id is what modulation slots use to find this unit, so it must be unique within
        // the process.
        auto unit = fx::createFx (kind, fx::nextFxId());
        unit->setParam (0, std::clamp (mix, 0.0f, 100.0f));
        // Units are added at the end of the first rack, so the order of the calls in importFx is
        // the order of the chain. The rack and fxUnits share ownership of the unit.
        patch->racks[0].push_back ({ unit, {} });
        fxUnits[key].push_back (unit);
        return unit;
    }

    /** Writes an effect parameter through its spec; a value that is not finite is skipped. */
    static void setFx (fx::FxUnit& unit, const char* id, double value)
    {
        if (std::isfinite (value))
            setFxParamByName (unit, id, (float) value);
    }

    // An effect counts as active when it is not muted and either has some wet level or could be
    // given some by modulation. Without the second part, an effect faded in by a macro would be
    // lost.
    bool isFxActive (const std::string& p) const
    {
        if (paramValue (p + "_mute", 0.0f) > 0.5f)
            return false;
        if (paramValue (p + "_wet", 0.0f) > 0.001f)
            return true;

        // "shp" becomes "Shp_DryWet", the spelling that target names use.
        auto dryWet = p + "_DryWet";
        dryWet[0] = (char) std::toupper ((unsigned char) dryWet[0]);
        for (const auto& [name, value] : *params)
        {
            if (! (contains (name, "_Trg") || contains (name, "_target")) || spire::targetName (value) != dryWet)
                continue;
            // Derives the name of the amount from that of the target, "slot3_Trg1" to
            // "slot3_Amt1". Both replacements have four characters, hence the step of 4.
            auto amountName = name;
            for (const auto& [from, to] : { std::pair { "_Trg", "_Amt" }, std::pair { "_target", "_amt" } })
                for (auto at = amountName.find (from); at != std::string::npos; at = amountName.find (from, at + 4))
                    amountName.replace (at, std::strlen (from), to);
            // 0.5 is an amount of 0. Either direction counts here.
            if (std::abs (paramValue (amountName, 0.5f) - 0.5f) > 0.002f)
                return true;
        }
        return false;
    }

    void importFx()
    {
        // Spire can place the phaser before or after the shaper. The shaper is tested here, while
        // the other effects test for themselves.
        const bool phaserFirst = paramValue ("phs_pre", 0.0f) > 0.5f;
        if (phaserFirst)
            importPhaser();
        if (isFxActive ("shp"))
            importShaper();
        if (! phaserFirst)
            importPhaser();
        importChorus();
        importDelay();
        importReverb();
        importEqualisers();
        importCompressor();
    }

    void importPhaser()
    {
        if (! isFxActive ("phs"))
            return;

        const int stages = spire::choiceRow (paramValue ("phs_stages", 0.0f), 9);
        // Rows 6..8 are vowel modes and get 8 poles. Otherwise the poles grow in pairs, so row 3
        // also has 8.
        const bool vowel = stages >= 6;
        if (vowel)
            addNote ("Spire's vowel phaser is approximated with a phaser");

        auto unit = addSpireFx (FxType::Phaser, "phs", 0.0f);
        const float w = paramValue ("phs_wet", 0.0f);
        spire::setWetDryGains (*unit, w, 1.0f - w, 1);
        setFx (*unit, "poles", std::clamp (vowel ? 8 : 2 * (stages + 1), 1, 18));
        // The cutoff law of the filters, limited to what the phaser takes.
        setFx (*unit, "freq", std::clamp (21.875 * std::exp2 (10.0 * paramValue ("phs_freq", 0.0f)), 20.0, 18000.0));
        setFx (*unit, "feedback", paramValue ("phs_fback", 0.5f) * 100.0);
        setFx (*unit, "rate", spire::knob (paramValue ("phs_rate", 0.1f), kRateHz));
        setFx (*unit, "depth", paramValue ("phs_depth", 0.9f) * 100.0);
        setFx (*unit, "phase", paramValue ("phs_spread", 0.5f) * 360.0);
    }

    void importShaper()
    {
        const int mode = spire::choiceRow (paramValue ("shp_mode", 0.0f), 11);
        const float w = paramValue ("shp_wet", 0.0f);

        // A bitcrusher needs no calibration, so shaperUnit stays null on this way out.
        if (mode >= 9) // flt+dcm, dcm
        {
            auto unit = addSpireFx (FxType::Bitcrusher, "shp", 0.0f);
            spire::setWetDryGains (*unit, w, 1.0f - w, 0);
            addNote ("Spire's decimator is approximated with Nemra's bitcrusher");
            return;
        }

        const auto& record = kShaperRecords[mode];
        const double dv = std::clamp ((double) paramValue ("shp_drive", 0.0f), 0.0, 1.0);
        static constexpr double points[] = { 0.0, 0.1, 0.25, 0.5, 0.75, 1.0 };
        // Finds the segment that contains the drive. j stops at 4 so that j + 1 is still inside
        // the tables. For the first mode, drive 0.4 lies 0.6 into segment 2 and gives a wet gain
        // of about -1.36 dB.
        int j = 0;
        while (j < 4 && dv > points[j + 1])
            ++j;
        const double f = std::clamp ((dv - points[j]) / (points[j + 1] - points[j]), 0.0, 1.0);
        const double drive = record.drive[j] + f * (record.drive[j + 1] - record.drive[j]);
        const double G = record.gainDb[j] + f * (record.gainDb[j + 1] - record.gainDb[j]);

        auto unit = addSpireFx (FxType::Distortion, "shp", 0.0f);
        setFx (*unit, "mode", record.ownMode);
        setFx (*unit, "drive", drive);
        spire::setWetDryGains (*unit, (float) (std::pow (10.0, G / 20.0) * w), 1.0f - w, 0);

        // Kept for calibrateShaper, which needs the finished patch to learn how loud the shaper is
        // driven.
        shaperUnit = unit;
        shaperWet = w;
        shaperGainDb = (float) G;
        shaperDrive = (float) dv;
        shaperType = mode;
        if (mode == 7 || mode == 8)
            addNote ("Spire's feedback shapers are approximated with Nemra's sine shaper");
    }

    // A shaper's loudness depends on the level that reaches it. This measures that level with a
    // test note and corrects the wet gain from the calibration table.
    void calibrateShaper()
    {
        if (shaperUnit == nullptr || shaperType < 0)
            return;

        // The first rack is emptied in the copy alone, so the render shows the sound before the
        // effects while the real patch keeps its units.
        Patch copy = *patch;
        copy.racks[0].clear();
        // A fixed master volume makes the measurement independent of the preset's own volume.
        setImportedParam (copy, ModuleType::global, 0, paramIndexInModule (ModuleType::global, "masterVol"), 0.25);
        RenderNote note;
        note.note = 48;
        note.velocity = 100.0f;
        note.start = 0.05;
        note.length = 2.8;
        const auto buffer = renderPatch (copy, { note }, 3.0, 44100.0, 512, 120.0);

        // Mean square per block of 2048 samples, averaged over the channels. A shorter rest at the
        // end is ignored.
        std::vector<double> blocks;
        const int channels = std::max (buffer.getNumChannels(), 1);
        for (int start = 0; start + 2048 <= buffer.getNumSamples(); start += 2048)
        {
            double sum = 0.0;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const float* data = buffer.getReadPointer (ch, start);
                for (int i = 0; i < 2048; ++i)
                    sum += (double) data[i] * data[i];
            }
            blocks.push_back (sum / 2048.0 / channels);
        }

        // The quietest column of the table, used when nothing can be measured.
        double b = -36.0;
        if (! blocks.empty())
        {
            // Blocks more than 20 dB below the loudest are skipped, or the silence around the note
            // would pull the average down.
            const double gate = 0.01 * *std::max_element (blocks.begin(), blocks.end());
            double total = 0.0;
            int count = 0;
            for (double v : blocks)
                if (v >= gate)
                {
                    total += v;
                    ++count;
                }
            const double average = count > 0 ? total / count : 0.0;
            if (average > 0.0 && std::isfinite (average))
            {
                const double L = 10.0 * std::log10 (average);
                // Moves the measured level onto the table's scale: -29 dB becomes -12. The limit
                // of -53 meets the lower end of -36 without a jump.
                b = L >= -53.0 ? std::min (L + 17.0, 0.0) : -36.0;
            }
        }

        const auto& table = kShaperCalibration[shaperType];
        // r and k stop one short of the last row and column, since the next one is read as well. A
        // level of -15 dB gives k 2 and fk 0.5.
        const int r = std::min ((int) std::floor (4.0 * shaperDrive), 3);
        const double fr = 4.0 * shaperDrive - r;
        const int k = std::min ((int) std::floor (-b / 6.0), 5);
        const double fk = -b / 6.0 - k;
        const auto v = [&table] (int row, int col) { return table[row][col]; };
        const double t = (1.0 - fr) * ((1.0 - fk) * v (r, k) + fk * v (r, k + 1))
                       + fr * ((1.0 - fk) * v (r + 1, k) + fk * v (r + 1, k + 1));

        // Weakens the correction when Spire's own cuts narrow the shaped signal. It is full for a
        // high cut from 0.8 and a low cut up to 0.2, and gone when either reaches 0.5.
        const double open = std::clamp ((paramValue ("shp_hicut", 1.0f) - 0.5) * 3.3333333, 0.0, 1.0)
                          * std::clamp ((0.5 - paramValue ("shp_lowcut", 0.0f)) * 3.3333333, 0.0, 1.0);
        // t is a deviation and is therefore subtracted, within 18 dB each way.
        const double corrected = shaperGainDb + std::clamp (-t, -18.0, 18.0) * open;
        spire::setWetDryGains (*shaperUnit, (float) (std::pow (10.0, corrected / 20.0) * shaperWet), 1.0f - shaperWet, 0);
    }

    void importChorus()
    {
        if (! isFxActive ("chr"))
            return;

        const float w = paramValue ("chr_wet", 0.0f);
        // Only the distance from the centre counts: 0.5 gives 0 and both ends give 42.
        // targetAmount restores the direction for modulation.
        const double fb = std::abs (2.0 * paramValue ("chr_fback", 0.5f) - 1.0) * 42.0;
        const double rate = spire::knob (paramValue ("chr_rate", 0.5f), kRateHz);
        const int mode = spire::choiceRow (paramValue ("chr_mode", 0.0f), 7);
        const double dp = paramValue ("chr_depth", 0.5f);

        // The first mode becomes a flanger, whose parameters are numbered differently from the
        // chorus. resolveTarget tells them apart by the unit's kind.
        if (mode == 0)
        {
            auto unit = addSpireFx (FxType::Flanger, "chr", 0.0f);
            spire::setWetDryGains (*unit, w, 1.0f - w, 1);
            setFx (*unit, "rate", rate);
            setFx (*unit, "depth", dp * 100.0);
            setFx (*unit, "feedback", fb);
            return;
        }

        static constexpr KnobPoint depthPoints[] = { { 0, 0 },       { 0.05, 0.227 }, { 0.1, 0.475 }, { 0.25, 1.385 },
                                                     { 0.3, 1.75 },  { 0.5, 3.68 },   { 0.75, 7.53 }, { 1.0, 15.36 } };
        const bool j8 = mode == 6;
        const double O = j8 ? std::min (4.4 * dp, 3.2) : spire::lerpTable (dp, depthPoints);
        const double dl = paramValue ("chr_delay", 0.5f);
        // Half the sweep is taken off so that it stays centred on the base delay. With delay and
        // depth at 0.5 the base is 9.9 and the sweep 3.68, which gives 8.06.
        const double delay = std::clamp ((j8 ? 2.5 : 38.0 * dl * dl + 0.4) - O / 2.0, 0.0, 20.0);

        auto unit = addSpireFx (FxType::Chorus, "chr", 0.0f);
        spire::setWetDryGains (*unit, w, 1.0f - w, 0);
        setFx (*unit, "rate", rate);
        setFx (*unit, "delay1", delay);
        setFx (*unit, "delay2", delay);
        setFx (*unit, "depth", std::clamp (O * 0.41666666, 0.0, 26.086834));
        setFx (*unit, "feedback", fb);

        const double hc = paramValue ("chr_hicut", 1.0f);
        const double lc = paramValue ("chr_lowcut", 0.0f);
        // The chorus has one filter where Spire has two cuts. The low cut is used only while the
        // high cut is fully open, and the high cut wins otherwise.
        if (hc > 0.99 && lc > 0.01)
        {
            setFx (*unit, "filterMode", 1);
            setFx (*unit, "filter", std::clamp (27.34375 * std::exp2 (10.0 * lc), 50.0, 20000.0));
        }
        else
        {
            setFx (*unit, "filterMode", 0);
            setFx (*unit, "filter", hc > 0.99 ? 20000.0 : std::clamp (10.5 * std::exp2 (10.0 * hc), 50.0, 20000.0));
        }
    }

    void importDelay()
    {
        if (! isFxActive ("del"))
            return;

        auto unit = addSpireFx (FxType::Delay, "del", 0.0f);
        static constexpr double freqs[] = { 40, 40, 40, 77, 225, 1000, 899, 1089, 1539, 2014, 2846 };
        static constexpr double qs[] = { 3.27, 3.67, 4.68, 5.08, 5.33, 8.25, 5.33, 4.68, 3.67, 2.77, 2.16 };
        static constexpr double dbs[] = { -9.7, -3.1, -1.2, -0.8, -0.5, 0.0, -0.1, -0.4, -0.9, -2.0, -5.0 };
        const double c = std::clamp ((double) paramValue ("del_color", 0.5f), 0.0, 1.0);
        // At most 9, because the next point is read too. Colour 0.35 lies halfway between points 3
        // and 4.
        const int i = std::min ((int) std::floor (10.0 * c), 9);
        const double f = 10.0 * c - i;
        // Interpolated by ratio, as pitch is heard: halfway between 77 and 225 is about 132. Width
        // and gain are interpolated linearly.
        const double freq = freqs[i] * std::pow (freqs[i + 1] / freqs[i], f);
        const double q = qs[i] + f * (qs[i + 1] - qs[i]);
        const double gain = std::pow (10.0, (dbs[i] + f * (dbs[i + 1] - dbs[i])) / 20.0);

        const double w = paramValue ("del_wet", 0.0f);
        // Up to 0.7 the dry signal stays full while the wet one rises; above that the wet level is
        // constant and the dry one fades.
        spire::setWetDryGains (*unit, (float) (std::min (w * 1.4285715, 1.0) * gain), (float) std::min (3.3333333 * (1.0 - w), 1.0), 0);
        setFx (*unit, "freq", freq);
        setFx (*unit, "bw", q);
        setFx (*unit, "mode", paramValue ("del_pingpong", 0.0f) > 0.5f ? 1 : 0);
        // The colour filter's gain applies on each pass, so it lowers the feedback as well as the
        // wet level.
        setFx (*unit, "feedback", std::clamp (paramValue ("del_fback", 0.5f) * gain * 100.0, 0.0, 100.0));

        const bool sync = paramValue ("del_sync", 0.0f) > 0.5f;
        for (const char* side : { "L", "R" })
        {
            const auto time = std::string ("time") + side;
            const auto offset = std::string ("offset") + side;
            if (sync)
            {
                const auto& name = kDelaySyncLengths[spire::choiceRow (paramValue (std::string ("del_stime") + side, 0.0f), 21)];
                const double beats = spire::noteBeats (name);
                // Picks the nearest power of two, and the offset makes up the rest: 0.75 beats
                // give 1 with offset 0.75, and a third gives 0.25 with offset 1.333. max keeps
                // log2 away from 0.
                const double P = std::exp2 (roundToIntChecked (std::log2 (std::max (beats, 0.001))));
                setFx (*unit, time.c_str(), fx::syncedDelayTime (P));
                setFx (*unit, offset.c_str(), std::clamp (beats / P, 0.5, 1.5));
            }
            else
            {
                const double t = std::max ((double) paramValue (std::string ("del_time") + side, 0.3f), 0.001);
                setFx (*unit, time.c_str(), std::min (t + 0.0010113, 0.5));
                // The time parameter ends at 0.5, so longer delays use the offset: 0.6 becomes
                // time 0.5 with offset about 1.202. The offset ends at 1.5, which limits the whole
                // to 0.75.
                setFx (*unit, offset.c_str(), t > 0.4989887 ? std::min (2.0 * t + 0.0020226, 1.5) : 1.0);
                if (t > 0.7499887)
                    addNote ("Delay times above 0.75 s are shortened");
            }
        }
        setFx (*unit, "bpm", sync ? 1 : 0);
    }

    void importReverb()
    {
        if (! isFxActive ("rev"))
            return;

        const int mode = spire::choiceRow (paramValue ("rev_mode", 0.0f), 7);
        const auto& record = kReverbRecords[mode];
        static constexpr double points[] = { 0.0, 0.2, 0.4, 0.5, 0.6, 0.8, 1.0 };
        const double dc = std::clamp ((double) paramValue ("rev_decay", 0.5f), 0.0, 1.0);
        // Same search as in importShaper, here with seven points and so up to segment 5. For the
        // first mode, decay 0.45 lies halfway between 147 and 179 and gives 163.
        int j = 0;
        while (j < 5 && dc > points[j + 1])
            ++j;
        const double f = std::clamp ((dc - points[j]) / (points[j + 1] - points[j]), 0.0, 1.0);
        const double decay = record.delay[j] + f * (record.delay[j + 1] - record.delay[j]);
        double dB = record.gainDb[j] + f * (record.gainDb[j + 1] - record.gainDb[j]);

        const double d = paramValue ("rev_damp", 0.5f);
        const double col = paramValue ("rev_color", 0.5f);
        // Damping adds high cut only from its centre upwards, to at most 55.
        double hc = d > 0.5 ? 110.0 * d - 55.0 : 0.0;
        double lc = 0.0;
        // Colour is one knob for two filters: above the centre it cuts lows, below it highs, where
        // the stronger of colour and damping counts. Each cut is complete a quarter turn from the
        // centre, and beyond that the level drops instead, by up to 8 dB above and 20 dB below.
        if (col >= 0.5)
        {
            lc = std::min ((col - 0.5) * 400.0, 100.0);
            dB -= 32.0 * std::max (col - 0.75, 0.0);
        }
        else
        {
            hc = std::max (hc, std::min ((0.5 - col) * 400.0, 100.0));
            dB -= 80.0 * std::max (0.25 - col, 0.0);
        }

        auto unit = addSpireFx (FxType::Reverb, "rev", 0.0f);
        setFx (*unit, "type", 4);
        setFx (*unit, "size", mode >= 5 ? 0 : 50);
        setFx (*unit, "delay", decay);
        setFx (*unit, "highCut", hc);
        setFx (*unit, "lowCut", lc);
        setFx (*unit, "preDelay", paramValue ("rev_pretime", 0.0f) * 0.25);
        setFx (*unit, "width", paramValue ("rev_wide", 0.5f) * 100.0);

        static constexpr KnobPoint wetCurve[] = { { 0, 0 },        { 0.1, 0.052 }, { 0.25, 0.152 }, { 0.4, 0.285 },
                                                  { 0.5, 0.405 },  { 0.6, 0.552 }, { 0.7, 0.73 },   { 0.75, 0.832 },
                                                  { 0.8, 0.946 },  { 0.9, 1.0 },   { 1.0, 1.0 } };
        const double w = paramValue ("rev_wet", 0.0f);
        // The dry signal stays full up to a wet setting of 0.8 and then fades to 0.
        spire::setWetDryGains (*unit, (float) (spire::lerpTable (w, wetCurve) * std::pow (10.0, dB / 20.0)),
                               (float) std::min (5.0 - 5.0 * w, 1.0), 0);
    }

    // Gain in dB, 0 at the centre and 20 either way at the ends. The power makes it steep near the
    // centre: 0.75 already gives about 12.3.
    static double eqGain (double x) { return (x < 0.5 ? -20.0 : 20.0) * std::pow (2.0 * std::abs (x - 0.5), 0.7); }
    static double eqFreq (double x) { return std::clamp (20.6 * std::exp2 (9.917 * x), 21.5, 20000.0); }

    void importEqualisers()
    {
        if (paramValue ("eq_power", 0.0f) > 0.5f)
        {
            // Maps a Q of 0.4 to 2.13 onto 0..100; the cube root spreads out the low end.
            const auto shelfReso = [this] (const char* item)
            { return 100.0 * std::cbrt (std::clamp ((spire::spireQ (paramValue (item, 0.5f)) - 0.4) * 0.5780347, 0.0, 1.0)); };

            auto unit = addSpireFx (FxType::Equalizer, "eq", 100.0f);
            setFx (*unit, "type1", 0);
            setFx (*unit, "freq1", eqFreq (paramValue ("eq_low_frq", 0.0f)));
            setFx (*unit, "gain1", eqGain (paramValue ("eq_low_lev", 0.5f)));
            setFx (*unit, "reso1", shelfReso ("eq_low_Q"));
            setFx (*unit, "type2", 0);
            setFx (*unit, "freq2", eqFreq (paramValue ("eq_hi_frq", 0.0f)));
            setFx (*unit, "gain2", eqGain (paramValue ("eq_hi_lev", 0.5f)));
            setFx (*unit, "reso2", shelfReso ("eq_hi_Q"));

            const double gm = eqGain (paramValue ("eq_mid_lev", 0.5f));
            const auto& routes = collectRoutes();
            // A second unit is built for the mid band if it is heard or if modulation aims at it.
            // Without the unit such a route would find no target.
            if (std::abs (gm) > 0.3 || spire::isTargetModulated (routes, "EQ_Mid_Level")
                || spire::isTargetModulated (routes, "EQ_Mid_Freq") || spire::isTargetModulated (routes, "EQ_Mid_Q"))
            {
                auto mid = addSpireFx (FxType::Equalizer, "eq", 100.0f);
                setFx (*mid, "type1", 1);
                setFx (*mid, "freq1", eqFreq (paramValue ("eq_mid_frq", 0.0f)));
                setFx (*mid, "gain1", gm);
                setFx (*mid, "reso1", 100.0 * std::pow (std::clamp ((spire::spireQ (paramValue ("eq_mid_Q", 0.5f)) - 0.1) * 0.05, 0.0, 1.0), 0.25));
                setFx (*mid, "gain2", 0);
            }
        }

        const bool warm = paramValue ("warm", 0.0f) > 0.5f;
        const bool soft = paramValue ("soft", 0.0f) > 0.5f;
        // Both switches share one unit. Its key "out" appears in none of the target tables, so the
        // matrix cannot reach it.
        if (warm || soft)
        {
            auto unit = addSpireFx (FxType::Equalizer, "out", 100.0f);
            setFx (*unit, "type1", 0);
            setFx (*unit, "freq1", 260);
            setFx (*unit, "gain1", warm ? 3.5 : 0.0);
            setFx (*unit, "reso1", 20);
            setFx (*unit, "type2", soft ? 2 : 0);
            setFx (*unit, "freq2", 16500);
            setFx (*unit, "gain2", 0);
            setFx (*unit, "reso2", 30);
        }
    }

    void importCompressor()
    {
        const double x = paramValue ("x-comp", 0.0f);
        // Written as a negation so that a value which is no number also leaves.
        if (! (x > 0.0005))
            return;

        auto unit = addSpireFx (FxType::Compressor, "xcomp", 100.0f);
        // Reads one of the value lists below at the knob position x; the lists share the same
        // seven positions.
        const auto table = [x] (const double (&values)[7])
        {
            static constexpr double xs[] = { 0, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0 };
            KnobPoint points[7];
            for (int i = 0; i < 7; ++i)
                points[i] = { xs[i], values[i] };
            return spire::lerpTable (x, points);
        };
        static constexpr double t1[] = { -16.9, -16.9, -17.1, -17.4, -19.1, -19.7, -35.5 };
        static constexpr double t2[] = { -17.1, -17.1, -17.4, -18.0, -21.5, -22.9, -36.0 };
        static constexpr double t3[] = { -20.4, -20.4, -20.4, -20.5, -21.8, -22.4, -36.0 };
        static constexpr double t4[] = { 0.23, 0.23, 0.24, 0.01, 2.05, 0.71, 0.39 };
        static constexpr double t5[] = { 0, 0.081, 0.153, 0.284, 0.371, 0.596, 0.962 };
        static constexpr double t6[] = { 0, 0.008, 0.017, 0.038, 0.053, 0.122, 0.054 };
        static constexpr double t7[] = { 5.97, 5.97, 5.86, 5.63, 5.65, 5.21, 17.4 };
        static constexpr double t8[] = { 4.74, 4.74, 4.62, 4.37, 4.72, 4.64, 14.12 };
        static constexpr double t9[] = { 5.7, 5.7, 5.6, 5.36, 5.42, 4.98, 14.63 };
        static constexpr double reference[] = { 22.89, 27.05, 21.86 };

        setFx (*unit, "multiband", 1);
        setFx (*unit, "xLow", 150);
        setFx (*unit, "xHigh", 2500);
        // The bands' levels are lowered by the gain that importRouting took out of the
        // oscillators, as the compressor sits before the master volume restores it.
        const double H = 20.0 * std::log10 (std::max ((double) levelScale, 1.0)) + 9.6;
        const double L[] = { table (t1) - H, table (t2) - H, table (t3) - H };
        // The mean distance of the three bands from their references becomes the common threshold;
        // 120 dB are the full range. If all three lie 12 dB lower, this is 36 / 360 = 0.1.
        const double thresh = std::clamp (-((L[0] - reference[0]) + (L[1] - reference[1]) + (L[2] - reference[2])) / 360.0, 0.0, 1.0);
        setFx (*unit, "thresh", thresh);
        // Turns a slope into a ratio: 0.962 gives about 26. The floor of 0.02 limits it to 50.
        setFx (*unit, "ratio", 1.0 / std::max (1.0 - table (t5), 0.02));
        setFx (*unit, "below", std::clamp (table (t6) * 0.97087383, 0.0, 1.0));

        static constexpr const char* bands[3][5] = { { "threshL", "deadL", "ratioL", "belowL", "gainL" },
                                                     { "threshM", "deadM", "ratioM", "belowM", "gainM" },
                                                     { "threshH", "deadH", "ratioH", "belowH", "gainH" } };
        const double gains[] = { table (t7) + 3.5, table (t8), table (t9) };
        for (int b = 0; b < 3; ++b)
        {
            // What the common threshold did not cover is left to the band. In the example above,
            // -12 + 120 * 0.1 leaves 0 and the band stays at 100.
            const double e = 4.166667 * (L[b] - reference[b] + 120.0 * thresh);
            setFx (*unit, bands[b][0], e >= -100.0 ? std::min (100.0 + e, 200.0) : 0.0);
            setFx (*unit, bands[b][1], table (t4));
            setFx (*unit, bands[b][2], 1);
            setFx (*unit, bands[b][3], 1);
            setFx (*unit, bands[b][4], gains[b]);
        }
        setFx (*unit, "makeup", 1);
        setFx (*unit, "level", 0.5);
    }

    // Modulation targets and amounts ------------------------------------------------------------

    SpireTarget paramTarget (ModuleType module, int instance, const char* id, int kind) const
    {
        return { paramDestination (module, instance, paramIndexInModule (module, id)), kind };
    }

    /** The own parameters of an own voice (0..2 oscillators, 10 noise, 11 sub). */
    static std::pair<ModuleType, int> voiceModule (int slot)
    {
        if (slot == 10)
            return { ModuleType::noise, 0 };
        if (slot == 11)
            return { ModuleType::sub, 0 };
        return { ModuleType::osc, slot };
    }

    // Translates one Spire target into own destinations, of which there may be several. An empty
    // list has two meanings: names that end up in unmatchedTargets are reported to the user, the
    // others have nothing to act on in this patch or are dealt with elsewhere.
    std::vector<SpireTarget> resolveTarget (const std::string& T)
    {
        std::vector<SpireTarget> out;
        const std::string_view t = T;

        if (t == "AllOsc_Pitch")
        {
            // Includes the sub. Kind 0 sets this apart from a single oscillator's pitch, which
            // uses kind 1.
            for (int s : mainOscSlots())
            {
                const auto [module, instance] = voiceModule (s);
                out.push_back (paramTarget (module, instance, "coarse", 0));
            }
            return out;
        }

        if (startsWith (t, "Osc") && contains (t, "_"))
        {
            const int n = t.size() > 3 ? t[3] - '0' : 0;
            // Maps the Spire oscillator to the voice that plays it. One that was not given a voice
            // ends the search without a note.
            const int slot = n >= 1 && n <= 4 ? oscSlot[(size_t) (n - 1)] : -1;
            if (slot < 0)
                return out;
            const auto item = t.substr (t.find ('_') + 1);
            const auto [module, instance] = voiceModule (slot);

            // Level, balance and pan exist for each voice. Pitch excludes the noise, and what
            // follows is for the noise's filter or for full oscillators; the sub has no further
            // targets.
            if (item == "Amp")
                out.push_back (paramTarget (module, instance, "level", 3));
            else if (item == "Pitch")
            {
                if (slot != 10)
                    out.push_back (paramTarget (module, instance, "coarse", 1));
            }
            else if (item == "Send2FL")
                out.push_back (paramTarget (ModuleType::route, routeInstance (slot), "filterBal", 2));
            else if (item == "Pan")
                out.push_back (paramTarget (module, instance, "pan", 2));
            else if (slot == 10)
            {
                if (item == "CtrlA")
                    out.push_back (paramTarget (module, instance, "colourFilter", 2));
            }
            else if (slot != 11)
            {
                if (const char* id = oscItemParam (item))
                    out.push_back (paramTarget (module, instance, id, item == "WTMix" ? 5 : 2));
            }
            return out;
        }

        if (startsWith (t, "Cutoff_") || startsWith (t, "Reso_"))
        {
            const int f = trailingNumber (t);
            if (f >= 1 && f <= 2)
            {
                const bool cutoff = startsWith (t, "Cutoff_");
                out.push_back (paramTarget (ModuleType::filt, f - 1, cutoff ? "freq" : "reso", cutoff ? 4 : 2));
                // With the filters linked, moving the first cutoff must move the second one too,
                // as importFilters derived it from both.
                if (t == "Cutoff_1" && paramValue ("flt_link", 0.0f) > 0.5f)
                    out.push_back (paramTarget (ModuleType::filt, 1, "freq", 4));
            }
            return out;
        }

        // The length test rejects names too short to carry an item. An item without an own
        // parameter, such as an amount, yields nothing here.
        if (startsWith (t, "Env") && t.size() > 7)
        {
            const int e = t[3] - '0';
            if (e >= 1 && e <= 4)
                if (const char* id = envItemParam (t.substr (t.find ('_') + 1)))
                    out.push_back (paramTarget (ModuleType::env, e - 1, id, 2));
            return out;
        }

        if (t == "AllLFO_Rate")
        {
            // The four LFOs, without the two steppers that follow them.
            for (int l = 0; l < 4; ++l)
                out.push_back (paramTarget (ModuleType::lfo, l, "rate", 2));
            return out;
        }
        const bool lfoRate = startsWith (t, "LFO") && t.ends_with ("_Rate");
        if (lfoRate || (startsWith (t, "LFO") && t.ends_with ("_Phase")))
        {
            const int l = t.size() > 3 ? t[3] - '0' : 0;
            if (l >= 1 && l <= 4)
                out.push_back (paramTarget (ModuleType::lfo, l - 1, lfoRate ? "rate" : "phase", 2));
            return out;
        }

        if (startsWith (t, "Stepp") && t.ends_with ("_Rate"))
        {
            const int s = t.size() > 5 ? t[5] - '0' : 0;
            if (s >= 1 && s <= 2)
                out.push_back (paramTarget (ModuleType::lfo, s + 3, "rate", 2));
            return out;
        }

        // Targets that importMatrix has already taken up as amount modulation or macro bus. They
        // end here so that they are not reported as unmatched.
        if ((t.size() == 4 && startsWith (t, "Mod")) || contains (t, "_Amt") || (startsWith (t, "LFO") && t.ends_with ("_Amp")))
            return out;

        if (t == "Glide")
        {
            out.push_back (paramTarget (ModuleType::global, 0, "portaTime", 2));
            return out;
        }

        for (const auto& row : kEqTargets)
            if (t == row.target)
            {
                const auto it = fxUnits.find ("eq");
                // The unit may not exist, with the equaliser off or without a mid band. An id of
                // -1 for the parameter marks an effect destination.
                if (it != fxUnits.end() && (int) it->second.size() > row.unit)
                    out.push_back ({ { -1, (std::int32_t) it->second[(size_t) row.unit]->id, row.param }, row.kind });
                return out;
            }

        for (const auto& row : kFxTargets)
            if (t == row.target)
            {
                const auto it = fxUnits.find (row.key);
                if (it == fxUnits.end() || it->second.empty())
                    return out;
                // Where a key has several units, the first one is taken.
                const auto& unit = *it->second.front();
                const bool flanger = unit.kind == FxType::Flanger;
                int param = row.param;
                int kind = 2;
                switch (row.param)
                {
                    case -1: param = flanger ? 6 : 8; kind = 7; break;
                    case -2: param = 3; break;
                    case -3: param = flanger ? 5 : 7; break;
                    case -4:
                    // The chorus filter is either a high-pass or a low-pass, as importChorus set
                    // it up. A cut that the filter is not doing cannot be modulated and is
                    // reported, as are both cuts on a flanger.
                    case -5:
                    {
                        const bool highPass = unit.values[10].load() > 0.5f;
                        if (flanger || (row.param == -4 ? highPass : ! highPass))
                        {
                            unmatchedTargets.insert (T);
                            return out;
                        }
                        param = 9;
                        kind = 8;
                        break;
                    }
                    default: break;
                }
                out.push_back ({ { -1, (std::int32_t) unit.id, param }, kind });
                return out;
            }

        if (t == "Main_Volume")
        {
            out.push_back (paramTarget (ModuleType::global, 0, "masterVol", 9));
            return out;
        }

        unmatchedTargets.insert (T);
        return out;
    }

    // Must agree with the gain in importVoicing.
    double volumeGain() const { return paramValue ("boost", 0.0f) <= 0.5f ? 0.0612 : 0.1224; }

    // The volume that importVoicing would set for knob position x, as a square root, because level
    // amounts are worked out on that scale here.
    double masterVolFor (double x) const
    {
        const double y = std::clamp (x, 0.0, 1.0) * volumeGain() * 2.0 * levelScale;
        return std::sqrt (std::clamp (y, 0.0, 1.0));
    }

    // The change from the present volume to the one at full modulation. As masterVolFor holds its
    // input, modulation past the end of the knob adds nothing.
    double volumeAmount (float c, float scale) const
    {
        const double volume = paramValue ("volume", 0.5f);
        return (masterVolFor (volume + scale * spire::depthCurve (c)) - masterVolFor (volume)) * 100.0;
    }

    // Volume does not follow the source in a straight line, because of the square root and the
    // limits. The curve gives for each source position the share of the change already reached.
    std::vector<CurvePoint> volumeCurve (float c, float scale) const
    {
        const double volume = paramValue ("volume", 0.5f);
        const double e = spire::depthCurve (c) * (double) scale;
        const double h = masterVolFor (volume);
        const double b = masterVolFor (volume + e) - h;
        std::vector<CurvePoint> points;
        // No change would mean a division by about 0. The empty result makes setSlotCurve leave
        // the slot without a curve.
        if (std::abs (b) < 0.000001)
            return points;
        for (int i = 0; i <= 16; ++i)
        {
            const double x = i * 0.0625;
            const double o = std::clamp (volume + x * e, 0.0, 1.0);
            const double level = std::sqrt (std::clamp (o * volumeGain() * 2.0 * levelScale, 0.0, 1.0));
            points.push_back ({ (float) x, (float) std::clamp ((level - h) / b, 0.0, 1.0), 0.0f, 0 });
        }
        return points;
    }

    // Converts a signed Spire amount c of -1..1 into an own amount, for one destination.
    float targetAmount (const SpireTarget& t, float c)
    {
        switch (t.kind)
        {
            case 3:
            {
                // Finds the Spire oscillator behind the destination, since its mixer knob and
                // unison gain are needed. The noise and the sub are passed over and use the
                // estimate below.
                for (int i = 0; i < 4; ++i)
                {
                    const int s = oscSlot[(size_t) i];
                    if (s < 0 || s > 2 || paramTarget (ModuleType::osc, s, "level", 3).dest != t.dest)
                        continue;
                    const double m = paramValue ("mix_osc" + num (i + 1), 0.0f);
                    // The knob's silent first part is taken off before and after modulation, so
                    // raising a knob from below 0.03 starts from silence.
                    const double c0 = std::clamp ((m - 0.03) / 0.97, 0.0, 1.0);
                    const double c1 = std::clamp ((m + spire::depthCurve (c) - 0.03) / 0.97, 0.0, 1.0);
                    const double G = (double) unisonGain (i) * routeGain[(size_t) i];
                    return (float) ((std::sqrt (G * c1) - std::sqrt (G * c0)) * 100.0);
                }
                const double p = t.dest.paramIndex >= 0 ? patch->values[(size_t) t.dest.paramIndex] : 0.5;
                // An estimate from the slope of the square root at the present level, 100 / (2 *
                // 0.97 * u). The slope grows without limit towards 0, so u is held at 0.1 or more.
                const double u = std::sqrt (std::max (p, 0.0));
                return (float) (51.54639 / std::max (u, 0.1) * spire::depthCurve (c));
            }
            case 6:
            {
                const auto it = fxUnits.find ("eq");
                // The first unit holds low and high, told apart by the parameter number; a
                // different unit is the mid band.
                const bool first = it != fxUnits.end() && ! it->second.empty() && (int) it->second.front()->id == t.dest.fxId;
                const char* item = first ? (t.dest.fxParam == 4 ? "eq_low_lev" : "eq_hi_lev") : "eq_mid_lev";
                return spire::eqGainAmount (paramValue (item, 0.5f), c);
            }
            // importChorus folds the knob at its centre, so below it a rising value means less
            // feedback. 84 is twice the 42 used there.
            case 7: return spire::depthCurve (c) * (paramValue ("chr_fback", 0.5f) < 0.5f ? -84.0f : 84.0f);
            case 9: return (float) volumeAmount (c, 1.0f);
            default: return spire::amountLaw (t.kind, c);
        }
    }

    // Modulation matrix -----------------------------------------------------------------------

    SpireSource resolveSource (const std::string& name) const
    {
        SpireSource s;
        const std::string_view n = name;
        const int number = trailingNumber (n);

        if (startsWith (n, "Osc"))
        {
            const int slot = number >= 1 && number <= 4 ? oscSlot[(size_t) (number - 1)] : -1;
            s.source = slot == 0 ? modsrc::oscA
                     : slot == 1 ? modsrc::oscB
                     : slot == 2 ? modsrc::oscC
                     : slot == 10 ? modsrc::noise
                     : slot == 11 ? modsrc::sub
                                  : modsrc::none;
            s.bipolar = true;
        }
        else if (startsWith (n, "Env"))
            s.source = number >= 1 && number <= 4 ? (ModSource) (modsrc::env1 + number - 1) : modsrc::none;
        else if (startsWith (n, "LFO"))
        {
            if (number >= 1 && number <= 4)
            {
                s.source = (ModSource) (modsrc::lfo1 + number - 1);
                s.bipolar = true;
                // The half cancels the doubling that addRoute applies to bipolar sources, so the
                // amplitude alone scales the route.
                s.scale = paramValue ("lfo" + num (number) + "_amp", 0.5f) * 0.5f;
                s.lfo = number - 1;
            }
        }
        else if (startsWith (n, "Stepper"))
            s.source = number >= 1 && number <= 2 ? (ModSource) (modsrc::lfo1 + 3 + number) : modsrc::none;
        else if (n.size() == 4 && startsWith (n, "Mod"))
            s.source = number >= 1 && number <= 4 ? (ModSource) (modsrc::macro1 + number - 1) : modsrc::none;
        else if (n == "Velocity")
            s.source = modsrc::velocity;
        else if (n == "KeyFollow")
        {
            s.source = modsrc::note;
            s.bipolar = true;
            s.scale = 0.5f;
            s.keyOffset = 0.027559055f;
        }
        else if (n == "Random_Bipolar")
        {
            s.source = modsrc::noteOnRand1;
            s.bipolar = true;
        }
        else if (n == "Random_Unipolar")
            s.source = modsrc::noteOnRand2;
        else if (n == "PitchWheel")
        {
            s.source = modsrc::pitchBend;
            s.bipolar = true;
        }
        else if (n == "ModWheel")
            s.source = modsrc::modWheel;
        else if (n == "Aftertouch")
            s.source = modsrc::aftertouch;
        else if (n == "Constant_10%" || n == "Constant_50%")
        {
            s.source = modsrc::fixed;
            s.scale = n == "Constant_10%" ? 0.1f : 0.5f;
        }
        return s;
    }

    int addSlot (ModSource source, ModSource aux, const ModDestination& dest, double amount, bool bipolar)
    {
        // Refuses a route without source or destination and an amount too small to matter, before
        // a slot is used up. A destination is valid with a patch parameter or with both an effect
        // id and an effect parameter.
        if (source == modsrc::none || (dest.paramIndex < 0 && (dest.fxId == 0 || dest.fxParam < 0)) || ! std::isfinite (amount)
            || std::abs (amount) < 0.01)
            return -1;

        const int index = takeSlot();
        if (index < 0)
            return -1;
        auto& slot = patch->modSlots[(size_t) index];
        slot.source = source;
        slot.auxSource = aux;
        slot.dest = dest.paramIndex;
        slot.fxId = dest.fxId;
        slot.fxParam = dest.fxParam;
        set (ModuleType::mod, index, "amount", std::clamp (amount, -100.0, 100.0));
        set (ModuleType::mod, index, "out", 100);
        set (ModuleType::mod, index, "bipolar", bipolar ? 1 : 0);
        return index;
    }

    // Accepts -1 and an empty list, so callers can pass on the results of addSlot and volumeCurve
    // unchecked.
    void setSlotCurve (int index, std::vector<CurvePoint> points, bool aux)
    {
        if (index < 0 || points.empty())
            return;
        auto& slot = patch->modSlots[(size_t) index];
        Curve curve;
        curve.setPoints (std::move (points));
        (aux ? slot.auxCurve : slot.curve) = std::move (curve);
        (aux ? slot.auxCurveOn : slot.curveOn) = true;
    }

    // Lifts the source by k: it starts at k, rises evenly and reaches 1 early, at 1 - k, after
    // which it stays there.
    static std::vector<CurvePoint> keyFollowCurve (float k)
    {
        return { { 0.0f, k, 0.0f, 0 }, { 1.0f - k, 1.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } };
    }

    // Writes one Spire route as slots: the route itself, split in two if velocity scales it, plus
    // one slot for each modulator of its amount.
    void addRoute (const SpireSource& src, const std::string& target, float amount, float velocity, const std::string& key)
    {
        if (src.source == modsrc::none)
            return;

        // Both values have 0.5 as their zero and become -1..1.
        const float g = 2.0f * amount - 1.0f;
        const float v = 2.0f * velocity - 1.0f;
        const double doubling = src.bipolar ? 2.0 : 1.0;

        for (const auto& t : resolveTarget (target))
        {
            double d;
            std::vector<CurvePoint> volume;
            // A unipolar source moves the volume one way from its present place, which the curve
            // can follow. A bipolar one takes the general amount.
            if (t.kind == 9 && ! src.bipolar)
            {
                d = volumeAmount (g, src.scale);
                volume = volumeCurve (g, src.scale);
            }
            else
                d = (double) targetAmount (t, g) * src.scale * doubling;

            std::vector<int> written;
            // Velocity scaling splits the amount into a fixed part and one gated by velocity. With
            // v 0.25 they are 0.75 d and 0.25 d, together d at full velocity. With v -0.5 the
            // fixed part is d and the gated one takes away up to half.
            if (std::abs (v) >= 0.01f)
            {
                written.push_back (addSlot (src.source, modsrc::none, t.dest, v > 0.0f ? d * (1.0 - v) : d, src.bipolar));
                const int gated = addSlot (src.source, modsrc::velocity, t.dest, d * v, src.bipolar);
                if (gated >= 0)
                {
                    std::vector<CurvePoint> points;
                    for (const auto& p : spire::velocityCurve())
                        points.push_back ({ (float) p.x, (float) p.y, 0.0f, 0 });
                    // The auxiliary curve shapes velocity as Spire does, while the main curve
                    // stays free for the source.
                    setSlotCurve (gated, std::move (points), true);
                }
                written.push_back (gated);
            }
            else
                written.push_back (addSlot (src.source, modsrc::none, t.dest, d, src.bipolar));

            // Both parts need the same curve, as they share the source. The key offset comes
            // first, and otherwise the volume curve is used if there is one.
            for (int index : written)
                setSlotCurve (index, src.keyOffset != 0.0f ? keyFollowCurve (src.keyOffset) : volume, false);

            // A modulated amount becomes a slot of its own, with the modulator as auxiliary
            // source. Its size is the difference between the amount at full modulation and the
            // plain one, so both slots together reach the right end.
            if (const auto mods = amountMods.find (key); mods != amountMods.end())
                for (const auto& [name, m] : mods->second)
                {
                    const float g2 = std::clamp (g + 2.0f * spire::depthCurve (m), -1.0f, 1.0f);
                    const double B = ((double) targetAmount (t, g2) - targetAmount (t, g)) * src.scale;
                    const int index = addSlot (src.source, resolveSource (name).source, t.dest, B * doubling, src.bipolar);
                    if (src.keyOffset != 0.0f)
                        setSlotCurve (index, keyFollowCurve (src.keyOffset), false);
                }

            if (src.lfo >= 0)
                if (const auto mods = amountMods.find ("lfo" + num (src.lfo + 1)); mods != amountMods.end())
                    for (const auto& [name, m] : mods->second)
                    {
                        // Modulation of an LFO's amplitude adds to that amplitude, so the source's
                        // scale is left out here.
                        const double B = (double) targetAmount (t, g) * spire::depthCurve (m);
                        const int index = addSlot (src.source, resolveSource (name).source, t.dest, src.bipolar ? B : B / 2.0, src.bipolar);
                        if (src.keyOffset != 0.0f)
                            setSlotCurve (index, keyFollowCurve (src.keyOffset), false);
                    }
        }
    }

    // Works in two passes. A route can change the amount of another one that comes before it, so
    // the modulators are gathered first and the slots written afterwards.
    void importMatrix()
    {
        const auto routes = collectRoutes();
        amountMods.clear();
        std::map<int, std::vector<spire::Route>> busFeeds;

        for (const auto& r : routes)
        {
            // An amount this close to the centre does nothing and is not worth a slot.
            const float c = 2.0f * r.amount - 1.0f;
            if (std::abs (c) < 0.002f)
                continue;
            const std::string_view T = r.target;
            if (startsWith (T, "LFO") && T.ends_with ("_Amp"))
                amountMods["lfo" + std::string (1, T[3])].push_back ({ r.source, c });
            else if ((startsWith (T, "Env") || startsWith (T, "LFO")) && contains (T, "_Amt"))
            {
                // Forms the key that addRoute looks up: "Env1_Amt2" becomes "env1.2". Only the
                // first three letters need lowering.
                auto key = std::string (T.substr (0, 3)) + T[3] + "." + T.back();
                std::transform (key.begin(), key.begin() + 3, key.begin(), [] (unsigned char ch) { return (char) std::tolower (ch); });
                amountMods[key].push_back ({ r.source, c });
            }
            else if (startsWith (T, "Slot") && contains (T, "_Amt"))
                amountMods["slot" + std::string (T.substr (4, T.find ('_') - 4)) + "." + T.back()].push_back ({ r.source, c });
            else if (T.size() == 4 && startsWith (T, "Mod"))
                busFeeds[trailingNumber (T) - 1].push_back (r);
        }

        for (const auto& r : routes)
        {
            const auto src = resolveSource (r.source);
            if (src.source == modsrc::none && r.source == "ArpStep")
                addNote ("Arp step modulation is not imported");
            // Routes that were gathered above also come through here, but resolveTarget returns
            // nothing for them.
            addRoute (src, r.target, r.amount, r.velocity, r.key);

            // The own macro carries just its knob. Each source feeding it is therefore sent
            // straight to the macro's target as well, scaled by the depth of the feed. This goes
            // one level deep.
            if (r.source.size() == 4 && startsWith (r.source, "Mod"))
                if (const auto feeds = busFeeds.find (trailingNumber (r.source) - 1); feeds != busFeeds.end())
                    for (const auto& f : feeds->second)
                    {
                        auto fs = resolveSource (f.source);
                        fs.scale *= spire::depthCurve (2.0f * f.amount - 1.0f);
                        addRoute (fs, r.target, r.amount, r.velocity, r.key);
                    }
        }
    }
};

/** A JSON value as Spire reads a parameter: numbers as they are, booleans 1 and 0, numeric text
    parsed; anything else, and anything not finite, 0. */
float readNumber (const juce::var& value)
{
    double d = 0.0;
    if (auto number = finiteNumber (value))
        d = *number;
    else if (value.isString())
    {
        // The view is used up within the statement, while the temporary string still exists.
        d = leadingFiniteDouble (textView (value.toString())); // not getDoubleValue, whose exponent overflows
    }
    // Clamped as a double, so that the conversion to float cannot overflow.
    return (float) std::clamp (d, (double) -kMaxRawValue, (double) kMaxRawValue);
}

} // namespace

// On failure error is set and out stays as it was, because the work happens on a local patch.
bool importSpireJson (const juce::String& json, const juce::String& name, Patch& out, juce::String& error)
{
    juce::var root;
    JsonLimits limits;
    limits.maxBytes = (std::size_t) kMaxSpirePresetBytes;
    juce::String jsonError;
    if (! parseJsonSafely (json, root, limits, &jsonError))
    {
        error = kNotValidJson + jsonError;
        return false;
    }

    auto* object = root.getDynamicObject();
    const auto parameters = object != nullptr ? object->getProperty ("parameters") : juce::var();
    auto* parameterObject = parameters.getDynamicObject();

    // The null test also covers a root that is not an object and a file without "parameters".
    if (parameterObject == nullptr || parameters.isArray())
    {
        error = "Not a Spire preset (no parameters)";
        return false;
    }

    spire::Params params;
    for (const auto& member : parameterObject->getProperties())
        params[member.name.toString().toStdString()] = readNumber (member.value);

    // Starts from the initial patch with its oscillators off and its racks empty, so what sounds
    // in the end was put there by the importer.
    Patch patch = makeInitPatch();
    for (int i = 0; i < kNumOscillators; ++i)
        setImportedParam (patch, ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "enable"), 0.0);
    for (auto& rack : patch.racks)
        rack.clear();

    patch.name = name;
    patch.author = object->getProperty ("author").toString();
    // Set before the Importer is built, which reads the macro names from it.
    patch.description = object->getProperty ("notes").toString().trim();
    const auto tags = object->getProperty ("tags");
    if (tags.isArray() && tags.size() > 0)
        patch.category = tags[0].toString();
    patch.source = "Spire";

    Importer importer (params, patch, patch.description);
    importer.importAll();

    out = std::move (patch);
    return true;
}

bool importSpirePreset (const juce::File& file, Patch& out, juce::String& error)
{
    // Tested first so that an oversized file gets a message about its size and not the general one
    // below.
    if (file.getSize() > kMaxSpirePresetBytes && file.existsAsFile())
    {
        error = kNotValidJson + jsonTooLargeError ((std::size_t) kMaxSpirePresetBytes);
        return false;
    }

    juce::MemoryBlock bytes;
    // An empty file is refused here as unreadable and does not reach the JSON reader.
    if (! isSafeRegularFile (file, kMaxSpirePresetBytes) || ! file.loadFileAsData (bytes) || bytes.getSize() == 0)
    {
        error = "Cannot read " + file.getFileName();
        return false;
    }

    // The patch is named after the file, without its extension.
    return importSpireJson (textFromUtf8 (bytes.getData(), bytes.getSize()), file.getFileNameWithoutExtension(), out, error);
}

} // namespace nemra
