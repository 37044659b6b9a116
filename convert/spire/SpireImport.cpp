#include "convert/spire/SpireImport.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/spire/SpireTables.h"
#include "engine/EngineConfig.h"
#include "engine/VaOscillator.h"
#include "engine/Wavetable.h"
#include "factory/PatchKit.h"
#include "model/ContentLocations.h"
#include "model/Patch.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace nemra
{

namespace
{

using spire::KnobPoint;

/** Raw values beyond this are hostile: they are held here so that no product overflows. */
constexpr float kMaxRawValue = 1.0e6f;

const juce::String kOverflowNote = "More modulation than Nemra's matrix holds: some routes were left out";

constexpr KnobPoint kFineCents[] = { { 0, -98.99 },  { 50, -64.22 }, { 100, -46.57 }, { 200, -26.88 }, { 300, -15.16 },
                                     { 400, -6.878 }, { 450, -3.354 }, { 500, 0 },      { 550, 3.353 },  { 600, 6.804 },
                                     { 700, 15.08 },  { 800, 26.8 },   { 900, 46.49 },  { 950, 64.14 },  { 1000, 98.98 } };

constexpr KnobPoint kUnisonSpread[] = { { 0, 0 }, { 100, 0.19 }, { 250, 0.5 }, { 500, 1.0 }, { 750, 2.5 }, { 1000, 10.3 } };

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

constexpr double kOctaveBounds[] = { 0.111, 0.222, 0.333, 0.444, 0.556, 0.667, 0.778, 0.889, 1.0 };
constexpr double kNoteBounds[] = { 0.043, 0.086, 0.13,  0.173, 0.217, 0.26,  0.304, 0.347, 0.391, 0.434, 0.478, 0.521,
                                   0.565, 0.608, 0.652, 0.695, 0.739, 0.782, 0.826, 0.869, 0.913, 0.956, 1.0 };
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
static_assert (std::size (kPitchShiftBounds) == 129);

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

constexpr const char* kVoiceModes[] = { "mono_1", "mono_2", "mono_3", "mono_4", "poly_1", "poly_2" };

/** Unison gain in dB for 2..9 voices: table A at full width, B at zero width, per phase class. */
constexpr double kUnisonGainA[3][8] = { { 4.05, 4.82, 3.97, 2.47, 2.58, 1.64, 1.93, 1.19 },
                                        { 3.85, 4.63, 2.85, 1.34, 1.6, 0.85, 1.08, 0.26 },
                                        { 3.57, 4.93, 2.36, 0.41, 0.22, -0.72, -0.92, -0.87 } };
constexpr double kUnisonGainB[3][8] = { { 6.25, 6.6, 6.51, 4.57, 5.17, 4.02, 4.52, 3.7 },
                                        { 5.59, 5.24, 5.79, 3.68, 4.33, 3.25, 4.92, 3.6 },
                                        { 6.31, 5.21, 4.06, 1.75, 2.97, 1.05, 2.02, 1.15 } };

// Filters -------------------------------------------------------------------------------------

constexpr const char* kFilterFamilies[] = { "off", "Perfecto", "Acido", "Infecto", "Scorpio", "Combo", "Shaper" };

struct FamilyModes
{
    const char* family;
    std::vector<const char*> modes;
};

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
    const char* ownType;
    double shift[3];
    double res[3];
    double offset;
    double grid[4][6];
};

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
    static constexpr double bands[] = { 0.0, 0.3, 0.6, 0.9 };
    static constexpr double cols[] = { 0.3, 0.45, 0.6, 0.75, 0.9, 1.0 };

    const int low = K <= 0.3 ? 0 : (K <= 0.6 ? 1 : 2);
    const double X = std::clamp ((K - bands[low]) / 0.3, 0.0, 1.0);
    int k = 4;
    for (int i = 0; i < 4; ++i)
        if (F <= cols[i + 1])
        {
            k = i;
            break;
        }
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

constexpr const char* kLfoForms[] = {
    "Sin",      "Tri",      "Sqr",      "S&H",      "S&G",      "TriSine",  "Para_1",   "Para_2",   "Para_3",
    "Para_4",   "Bass_1",   "Bass_2",   "Bass_3",   "Bass_4",   "Piano_A1", "Piano_A2", "Piano_A3", "Piano_A4",
    "Violin_1", "Violin_2", "Violin_3", "Oboe",     "Sitar",    "Bayan_1",  "Bayan_2",  "Guitar_1", "Guitar_2",
    "Guitar_3", "Organ_1",  "Organ_2",  "Organ_3",  "Brass_1",  "Brass_2",  "Vocal_1",  "Vocal_2",  "Vocal_3",
    "Vocal_4",  "Vocal_5",  "Vocal_6",  "Robo_1",   "Robo_2",   "Robo_3",   "Synth_1",  "Synth_2",  "Synth_3",
    "Inter_1",  "Inter_2",  "FM_1",     "FM_2",     "FM_3",     "Alarm_1",  "Alarm_2"
};
static_assert (std::size (kLfoForms) == 52);

constexpr const char* kArpModes[] = { "Up",     "Down",    "Up/Down", "Up/Down2", "Down/Up",
                                      "Down/Up2", "Random", "Ordered", "Step",     "Chord" };
constexpr int kArpShapes[] = { 0, 1, 2, 4, 3, 5, 14, 18, 0, 13 };

std::string num (int n)
{
    return std::to_string (n);
}

bool startsWith (std::string_view s, std::string_view prefix)
{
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
    Importer (const spire::Params& p, Patch& target, const juce::String& desc)
        : params (&p), patch (&target), description (desc)
    {
    }

    void importAll()
    {
        if ((int) patch->modSlots.size() < kNumModSlots)
            patch->modSlots.resize ((size_t) kNumModSlots);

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
        calibrateShaper();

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
    int nextSlot = 0;
    std::array<int, 4> oscSlot { -1, -1, -1, -1 };
    std::array<float, 4> oscMix {};
    std::array<float, 4> oscLevel {};
    std::array<float, 4> routeGain { 1.0f, 1.0f, 1.0f, 1.0f };
    float levelScale = 1.0f;
    juce::String description;
    std::vector<spire::Route> routeCache;
    bool routesCollected = false;
    std::array<int, 4> oscModTarget { -1, -1, -1, -1 };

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
        if (std::isfinite (value))
            setImportedParam (*patch, module, instance, paramIndexInModule (module, id), value);
    }

    float get (ModuleType module, int instance, const char* id) const
    {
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
    int voices (int i) const { return spire::choiceRow (paramValue (osc (i + 1, "ucnt"), 0.0f), 9) + 1; }

    bool isOscModSource (int n) const
    {
        const auto name = "Osc" + num (n);
        for (int s = 1; s <= 15; ++s)
            for (const char* src : { "_Src1", "_Src2" })
            {
                const auto key = "slot" + num (s) + src;
                if (has (key) && spire::sourceName (paramValue (key, 0.0f)) == name)
                    return true;
            }
        return false;
    }

    bool isOscModTarget (int n)
    {
        auto& cached = oscModTarget[(size_t) (n - 1)];
        if (cached < 0)
        {
            cached = 0;
            const auto prefix = "Osc" + num (n) + "_";
            for (const auto& [name, value] : *params)
                if ((contains (name, "_Trg") || contains (name, "_target")) && startsWith (spire::targetName (value), prefix))
                {
                    cached = 1;
                    break;
                }
        }
        return cached == 1;
    }

    bool fitsSubOscillator (int i)
    {
        const int n = i + 1;
        const float a = paramValue (osc (n, "ctrlA"), 0.0f);
        const float b = paramValue (osc (n, "ctrlB"), 0.0f);
        return typeRow (i) == classic && voices (i) == 1 && paramValue (osc (n, "wtmix"), 0.0f) <= 0.005f
            && ! isOscModTarget (n) && (a < 0.005f || (a > 0.995f && std::abs (b - 0.5f) < 0.01f));
    }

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
            const float u = muted ? 0.0f : std::max (0.0f, (1000.0f * m - 30.0f) / 970.0f);
            oscMix[(size_t) i] = u;
            if (muted)
                continue;

            const bool modSource = 1000.0f * m > 0.5f && isOscModSource (n);
            if (u <= 0.0f && ! modSource)
            {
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

        std::stable_sort (candidates.begin(), candidates.end(), [] (const Entry& a, const Entry& b) { return a.u > b.u; });

        for (size_t k = 0; k < candidates.size() && k < 3; ++k)
            oscSlot[(size_t) candidates[k].i] = (int) k;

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
                oscLevel[(size_t) i] = P;
                set (ModuleType::noise, 0, "pan", pan);
                set (ModuleType::noise, 0, "colourFilter", 100.0 * paramValue (osc (n, "ctrlA"), 0.5f));
                continue;
            }

            if (s == 11)
            {
                set (ModuleType::sub, 0, "enable", 1);
                set (ModuleType::sub, 0, "shape", std::max (0, subShapeFor (i)));
                set (ModuleType::sub, 0, "level", clamp01 (P));
                oscLevel[(size_t) i] = P;
                set (ModuleType::sub, 0, "pan", pan);
                set (ModuleType::sub, 0, "octave", octave);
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
            const int chord = spire::choiceRow (paramValue (osc (n, "uoct"), 0.0f), 18);
            if (chord >= 1)
                set (o, s, "uniStack", chord + 8);

            if (V > 1)
            {
                const float g = unisonGain (i);
                set (o, s, "level", clamp01 (g * P));
                oscLevel[(size_t) i] = g * P;
                const double S = (0.01229 * V + 0.0234) * spire::knob (paramValue (osc (n, "udet"), 0.0f), kUnisonSpread);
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

            const auto& families = filterModes();
            const auto* modes = &families.back().modes;
            for (const auto& fm : families)
                if (family == fm.family)
                    modes = &fm.modes;
            const std::string mode = (*modes)[(size_t) spire::choiceRow (paramValue (f ("mode"), 0.0f), (int) modes->size())];

            double F = paramValue (f ("cut"), 0.0f);
            if (i == 1 && paramValue ("flt_link", 0.0f) > 0.5f)
            {
                const double s = (double) paramValue ("flt1_cut", 0.0f) + paramValue ("flt2_cut", 0.0f);
                F = s >= 0.5 ? std::min (s - 0.5, 1.0) : 0.0;
            }
            const double K = paramValue (f ("res"), 0.0f);
            double L = std::exp2 (10.0 * F);
            double resonance = 0.0, drive = 0.0, N = 0.0;
            std::string ownType;

            if (const auto* model = findFilterModel (family, mode))
            {
                double shift, res;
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
                L *= std::exp2 (shift / 12.0);
                resonance = 100.0 * res;
                N = filterLevelCorrection (*model, K, F);
                ownType = model->ownType;
            }
            else if (family == "Combo")
            {
                ownType = mode.back() == '+' ? "Cmb +" : "Cmb -";
                resonance = 100.0 * K;
                addNote ("Spire's comb filter is approximated with Nemra's comb");
            }
            else
            {
                ownType = F > 0.5 ? "High 12" : "MG Dirty";
                L = F > 0.5 ? std::exp2 (20.0 * F - 10.0) : std::exp2 (20.0 * F);
                drive = 100.0 * K;
                resonance = 10.0;
                addNote ("Spire's shaper filter is approximated with a driven filter");
            }

            const auto ft = ModuleType::filt;
            set (ft, i, "enable", 1);
            set (ft, i, "type", std::max (0, filterTypeIndex (ownType.c_str())));
            set (ft, i, "freq", hzToCutoff ((float) (21.875 * L)));
            set (ft, i, "reso", std::clamp (resonance, 0.0, 100.0));
            set (ft, i, "drive", drive);
            set (ft, i, "level", std::min (std::sqrt (0.25 * std::pow (10.0, N / 20.0)), 1.0));
            set (ft, i, "keyTrack", paramValue ("flt_keytrack", 0.5f) > 0.75f ? 1 : 0);
        }
    }

    void importRouting()
    {
        const bool parallel = spire::choiceRow (paramValue ("flt_rout", 0.0f), std::span<const double> (kRoutBounds)) == 1;
        const double e = std::clamp ((double) paramValue ("flt_balance", 0.5f), 0.0, 1.0);
        const bool on1 = get (ModuleType::filt, 0, "enable") > 0.5f;
        const bool on2 = get (ModuleType::filt, 1, "enable") > 0.5f;

        double l1 = 1.0, e2 = 1.0, m = 1.0;
        int filter1Dest = 0;
        std::function<std::pair<double, double> (double, double)> law;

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
            law = [] (double a, double) { return std::pair { a, 0.0 }; };
            filter1Dest = 1;
        }

        set (ModuleType::route, 5, "dest", filter1Dest);
        set (ModuleType::route, 6, "dest", 1);

        if (on1)
            set (ModuleType::filt, 0, "level", get (ModuleType::filt, 0, "level") * std::sqrt (l1));
        if (on2)
        {
            const double L2 = get (ModuleType::filt, 1, "level");
            set (ModuleType::filt, 1, "level", std::sqrt (e2) * L2);
            if (m < 1.0)
            {
                const double o = 4.0 * e2 * L2 * L2;
                const double t = (1.0 - m) + m * o;
                set (ModuleType::filt, 1, "level", std::sqrt (0.25 * t));
                set (ModuleType::filt, 1, "wet", 100.0 * m * o / t);
            }
        }

        std::array<double, 4> share2 {}, path {};
        double o = 1.0;
        for (int i = 0; i < 4; ++i)
        {
            if (oscSlot[(size_t) i] < 0)
                continue;
            const double w = std::clamp ((double) paramValue (osc (i + 1, "mixto"), 0.5f), 0.0, 1.0);
            const auto [g1, g2] = law (std::min (2.0 * (1.0 - w), 1.0), std::min (2.0 * w, 1.0));
            const double T = g1 + g2;
            share2[(size_t) i] = T > 0.0 ? g2 / T : 0.0;
            routeGain[(size_t) i] = (float) T;
            path[(size_t) i] = T * oscLevel[(size_t) i];
            o = std::max (o, path[(size_t) i]);
        }
        levelScale = (float) o;

        for (int i = 0; i < 4; ++i)
        {
            const int s = oscSlot[(size_t) i];
            if (s < 0)
                continue;
            routeGain[(size_t) i] = (float) (routeGain[(size_t) i] / o);
            const int route = routeInstance (s);
            set (ModuleType::route, route, "dest", 0);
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
            set (env, e, "decay", decay > 0.0f ? envTime (decay) * dec.factor : 0.0);
            set (env, e, "decCurve", bendPercentFor (dec.curvature));
            set (env, e, "sustain", std::sqrt (clamp01 (paramValue (item ("sus"), 1.0f))));
            set (env, e, "release", envTime (paramValue (item ("rel"), 0.0f)) * rel.factor);
            set (env, e, "relCurve", bendPercentFor (rel.curvature));

            const float slope = paramValue (item ("slt"), 0.0f);
            if (slope > 0.0f)
            {
                set (env, e, "slopeTime", envTime (slope) * slp.factor);
                set (env, e, "slopeLevel", std::sqrt (clamp01 (paramValue (item ("sll"), 0.0f))));
                set (env, e, "slopeCurve", bendPercentFor (slp.curvature));
            }
        }
    }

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
        set (g, 0, "transpose", std::clamp (spire::choiceRow (paramValue ("pitch_shift", 0.5f), kPitchShiftBounds) - 64, -24, 24));
        const double G = paramValue ("boost", 0.0f) > 0.5f ? 0.1224 : 0.0612;
        set (g, 0, "masterVol", std::clamp (2.0 * G * paramValue ("volume", 0.5f) * levelScale, 0.0, 1.0));

        // Velocity sensitivity as a Velocity route on each main oscillator's level. Values
        // outside 0..1 would take square roots of negative numbers: they are held at the ends.
        const double v = std::clamp ((double) paramValue ("velocity", 0.5f), 0.0, 1.0);
        const double P = 2.0 * v - 1.0;
        if (std::abs (P) <= 0.01)
            return;

        const double top = v > 0.5 ? 1.0 : 2.0 * v;
        const double base = v > 0.5 ? 1.0 - P : 1.0;
        std::vector<CurvePoint> points;
        for (const auto& p : spire::velocityCurve())
        {
            const double u = v > 0.5 ? 1.0 - P + P * p.y : 1.0 + P * p.y;
            const double y = (std::sqrt (u) - std::sqrt (base)) / (std::sqrt (top) - std::sqrt (base));
            points.push_back ({ (float) p.x, (float) y, 0.0f, 0 });
        }

        for (int s : mainOscSlots())
        {
            if (s == 11)
                continue;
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
            slot.fxParam = -1;
            set (ModuleType::mod, index, "amount", std::clamp (amount, -100.0, 100.0));
            set (ModuleType::mod, index, "out", 100);
            set (ModuleType::mod, index, "bipolar", 0);
            slot.curveOn = true;
            slot.curve = Curve();
            slot.curve.setPoints (std::vector<CurvePoint> (points));
        }
    }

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
        const auto choice = spire::lfoSyncFor (beats);
        const auto l = ModuleType::lfo;
        set (l, instance, "beatSync", 1);
        set (l, instance, "rate", 100.0 * std::pow ((choice.index + 0.5) / 14.0, 4.0));
        set (l, instance, "triplets", choice.variant == 1 ? 1 : 0);
        set (l, instance, "dotted", choice.variant == 2 ? 1 : 0);
    }

    void setLfoCurve (int instance, std::vector<CurvePoint> points, const juce::String& name)
    {
        Curve curve;
        curve.reset();
        curve.setPoints (std::move (points));
        patch->lfoShapes[(size_t) instance] = std::move (curve);
        patch->lfoShapeNames[(size_t) instance] = name;
    }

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
                set (l, inst, "rate", spire::knob (paramValue (item ("rate"), 0.74f), kRateHz));
            }

            const int form = spire::choiceRow (paramValue (item ("form"), 0.0f), 52);
            std::vector<CurvePoint> points;
            if (form == 0)
            {
                for (int j = 0; j <= 32; ++j)
                {
                    const double x = j / 32.0;
                    points.push_back ({ (float) x, (float) std::clamp (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * x), 0.0, 1.0), 0.0f, 0 });
                }
            }
            else if (form == 1)
            {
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
                set (l, inst, "type", 4);
                if (form == 4)
                    set (l, inst, "smooth", 60);
            }

            const juce::String name = juce::String ("Spire ") + kLfoForms[form];
            if (form >= 5)
            {
                dsp::ensureVaWaveTables();
                const auto table = dsp::vaWaveTable (form - 3);
                const float* w = table != nullptr ? table->frame (0) : nullptr;
                auto curve = curveFromFunction ([w] (float x)
                                                {
                                                    if (w == nullptr)
                                                        return 0.5f;
                                                    const int k = std::clamp ((int) std::floor (2048.0f * x), 0, 2047);
                                                    return 0.5f + 0.5f * w[k];
                                                },
                                                48);
                patch->lfoShapes[(size_t) inst] = std::move (curve);
                patch->lfoShapeNames[(size_t) inst] = name;
            }
            else
                setLfoCurve (inst, std::move (points), name);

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
            if (synced)
            {
                if (1000.0 * fade > 30.0)
                    addNote ("LFO fade-in on a synced LFO is not imported");
            }
            else
                set (l, inst, "rise", std::min (4.0, envTime (fade)));
        }
    }

    void importStepper()
    {
        for (int k = 1; k <= 2; ++k)
        {
            const int inst = k + 3;
            const auto item = [k] (const std::string& name) { return "stp" + num (k) + "_" + name; };
            const int c = spire::choiceRow (paramValue (item ("start"), 0.0f), 16);
            const int b = spire::choiceRow (paramValue (item ("stop"), 0.0f), 16);
            const int last = std::max (c, b);
            const bool loop = paramValue (item ("loop"), 0.0f) > 0.5f;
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
                const int count = std::clamp (roundToIntChecked (3.0 * r) + 1, 1, 4);

                for (int j = 0; j < count; ++j)
                {
                    const double x0 = (i + (double) j / count) / M;
                    if (hold)
                        points.push_back ({ (float) x0, g, 0.0f, 1 });
                    else
                    {
                        const float c8 = (g <= f ? 8.0f : -8.0f) * (cy - cx);
                        const float bend = (c8 > 0.0f ? -0.02f : 0.02f) * (bendPercentFor (std::abs (c8)) - 50.0f);
                        points.push_back ({ (float) x0, g, bend, 0 });
                        const double x1 = std::max ((i + (double) (j + 1) / count) / M - 0.0005, x0);
                        points.push_back ({ (float) x1, f, 0.0f, 1 });
                    }
                }
            }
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
        if (paramValue ("arp_on", 0.0f) <= 0.5f)
            return;

        auto& slot = patch->sequencer.arps[0];
        const int mode = spire::choiceRow (paramValue ("arp_mode", 0.0f), 10);
        slot.shape = kArpShapes[mode];
        if (std::string_view (kArpModes[mode]) == "Step")
            addNote ("The arp's step sequence (per-step transposition) is approximated with an up arpeggio");

        const auto choice = spire::arpSyncFor (spire::noteBeats (spire::noteLengthName (paramValue ("arp_speed", 0.0f))));
        slot.rate = (float) (0.11538462 * choice.index + 0.05769231);
        slot.triplets = choice.variant == 1;
        slot.dotted = choice.variant == 2;
        slot.sync = true;
        slot.gate = std::clamp (100.0f * paramValue ("arp_length", 0.5f), 1.0f, 100.0f);
        slot.range = spire::choiceRow (paramValue ("arp_octave", 0.0f), 4);
        slot.shift = 12;

        set (ModuleType::global, 0, "arpOn", 1);
        set (ModuleType::global, 0, "swing", std::clamp (50.0 + 75.0 * (paramValue ("arp_swing", 0.5f) - 0.5), 12.5, 87.5));
    }

    // Effects and modulation matrix ---------------------------------------------------------------

    void importFx()
    {
        bool used = paramValue ("eq_power", 0.0f) > 0.5f || paramValue ("warm", 0.0f) > 0.5f || paramValue ("soft", 0.0f) > 0.5f
                 || paramValue ("x-comp", 0.0f) > 0.0005f;
        for (const char* p : { "phs", "shp", "chr", "del", "rev" })
            used = used || (paramValue (std::string (p) + "_mute", 0.0f) <= 0.5f && paramValue (std::string (p) + "_wet", 0.0f) > 0.001f);
        if (used)
            addNote ("Spire's effects are not imported yet");
    }

    void importMatrix()
    {
        if (! collectRoutes().empty())
            addNote ("Spire's modulation routes are not imported yet");
    }

    void calibrateShaper() {}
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
        const auto text = value.toString().trim();
        const auto parsed = text.getDoubleValue();
        d = std::isfinite (parsed) ? parsed : 0.0;
    }
    return (float) std::clamp (d, (double) -kMaxRawValue, (double) kMaxRawValue);
}

} // namespace

bool importSpireJson (const juce::String& json, const juce::String& name, Patch& out, juce::String& error)
{
    juce::var root;
    JsonLimits limits;
    limits.maxBytes = (std::size_t) kMaxSpirePresetBytes;
    auto* object = parseJsonSafely (json, root, limits) ? root.getDynamicObject() : nullptr;
    const auto parameters = object != nullptr ? object->getProperty ("parameters") : juce::var();
    auto* parameterObject = parameters.getDynamicObject();

    if (parameterObject == nullptr || parameters.isArray())
    {
        error = "Not a Spire preset (no parameters)";
        return false;
    }

    spire::Params params;
    for (const auto& member : parameterObject->getProperties())
        params[member.name.toString().toStdString()] = readNumber (member.value);

    Patch patch = makeInitPatch();
    for (int i = 0; i < kNumOscillators; ++i)
        setImportedParam (patch, ModuleType::osc, i, paramIndexInModule (ModuleType::osc, "enable"), 0.0);
    for (auto& rack : patch.racks)
        rack.clear();

    patch.name = name;
    patch.author = object->getProperty ("author").toString();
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
    if (file.getSize() > kMaxSpirePresetBytes && file.existsAsFile())
    {
        error = "Not a Spire preset (no parameters)";
        return false;
    }

    juce::MemoryBlock bytes;
    if (! isSafeRegularFile (file, kMaxSpirePresetBytes) || ! file.loadFileAsData (bytes) || bytes.getSize() == 0)
    {
        error = "Cannot read " + file.getFileName();
        return false;
    }

    return importSpireJson (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()),
                            file.getFileNameWithoutExtension(), out, error);
}

} // namespace nemra
