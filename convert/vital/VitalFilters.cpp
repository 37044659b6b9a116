#include "convert/vital/VitalFilters.h"

#include "convert/ConvertHelpers.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"
#include "factory/PatchKit.h"
#include "model/Curve.h"
#include "model/ParamRegistry.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr int kRows = 7;
constexpr int kColumns = 6;
constexpr int kBlockSize = kRows * kColumns;
constexpr double kCutoffRows[kRows] = { 36, 48, 60, 72, 84, 96, 108 };
constexpr double kResonanceColumns[kColumns] = { 0.0, 0.1, 0.4, 0.7, 0.95, 1.0 };

using Row = std::array<float, kColumns>;

/** The measured rows of the analog 12 dB low pass at cutoff notes 36, 48, 60 and 84. */
struct MeasuredRows
{
    Row at36, at48, at60, at84;
};

constexpr MeasuredRows kMeasuredResonance {
    { 0.0f, 0.8f, 0.8f, 16.4f, 100.0f, 100.0f },
    { 3.9f, 7.3f, 20.0f, 47.7f, 50.0f, 53.1f },
    { 0.0f, 5.0f, 20.0f, 49.2f, 69.5f, 71.1f },
    { 0.0f, 5.0f, 12.5f, 46.9f, 90.6f, 91.4f },
};

constexpr MeasuredRows kMeasuredLevel {
    { 0.6f, -0.2f, -1.9f, -2.8f, -2.0f, -2.0f },
    { -2.0f, -1.7f, 0.7f, -0.5f, 1.0f, 1.0f },
    { 0.6f, 0.6f, 0.7f, 1.2f, 1.7f, 1.9f },
    { 0.6f, 0.6f, -1.6f, 1.5f, 2.1f, 2.7f },
};

/** The one rule for the values nobody measured: every block takes the analog low pass's
    calibration; the row at note 72 lies halfway between the rows at 60 and 84 (linear in the
    cutoff note), and the rows at 96 and 108 hold the row at 84. Rows stay non-decreasing in
    resonance wherever the measured ones are, so the resonance table can be inverted by bisection. */
constexpr std::array<float, kVitalFilterTableSize> buildTable (const MeasuredRows& m)
{
    std::array<Row, kRows> rows { m.at36, m.at48, m.at60, Row {}, m.at84, m.at84, m.at84 };
    for (int c = 0; c < kColumns; ++c)
        rows[3][(size_t) c] = 0.5f * (m.at60[(size_t) c] + m.at84[(size_t) c]);

    std::array<float, kVitalFilterTableSize> table {};
    for (int block = 0; block < kVitalFilterTableSize / kBlockSize; ++block)
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                table[(size_t) (block * kBlockSize + r * kColumns + c)] = rows[(size_t) r][(size_t) c];
    return table;
}

constexpr int kLadderBlock = (2 * 2 + 1) * 3; // model 2, style 1, low pass
constexpr double kLadderFallNote = 116.0, kLadderFallPerNote = 0.3;

/** Vital's four-pole ladder low pass feeds back much harder than its analog low pass at the same
    resonance: its renders of the Pluck (resonance 0.485) and the Pad (0.42) fit the own ladder at
    100 r^0.75, at every cutoff (both self-oscillate at 1). Vital's ladder rings as if it fed back
    harder still (about 0.68 of the own one's full feedback) but keeps more of its pass band; the
    rows lie between the two. Its two-pole ladder (style 0) feeds back alike: at resonance 0.9 it
    plays the own two-pole tap at 92 (Init at cutoff 60; the analog rows gave 65, 13 dB short).
    At 1 Vital's two-pole ladder self-oscillates; the own one at 100 stands at the edge, where it
    holds its ring at its cutoff at Vital's level. */
constexpr float kLadderResonance[kColumns] = { 0.0f, 17.78f, 50.30f, 76.54f, 96.23f, 100.0f };
constexpr int kTwoPoleLadderBlock = (2 * 2 + 0) * 3; // model 2, style 0, low pass

constexpr std::array<float, kVitalFilterTableSize> withLadderResonance (std::array<float, kVitalFilterTableSize> table)
{
    for (int block : { kLadderBlock, kTwoPoleLadderBlock })
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
                table[(size_t) (block * kBlockSize + r * kColumns + c)] = kLadderResonance[c];
    return table;
}

/** 20 log10 (x) for the tables' constant build, from the series of ln ((1 + u) / (1 - u)); exact
    to float for the gains used here (1 to 3). */
constexpr float decibels (float x)
{
    const float u = (x - 1.0f) / (x + 1.0f);
    float sum = 0.0f, power = u;
    for (int k = 1; k < 40; k += 2, power *= u * u)
        sum += power / (float) k;
    return 40.0f * sum / 2.302585093f;
}

/** The 24 dB low passes of the state-variable models: block, own resonance and level at Vital's
    resonance 0 and 0.1. Vital's 24 dB corner is sharper than the own "Low 24" at 0: white noise
    through the analog one at cutoff 100 fits the own one at 5 within 0.4 dB in every band from the
    pass band down to -20 dB, and so does the Init saw at cutoffs 100 and 120; the digital one
    ("L/B/H 24") fits at 4.5. At resonance 0.136 (cutoff 89.5) the analog one plays as the own one
    at 9, its pass band 2.3 dB down. Every cutoff takes the same values (both keep their shape over
    the cutoff); from resonance 0.4 up, where nothing was measured, the 12 dB rows stay. */
struct Style24Rows
{
    int block;
    float resonance0, resonance01, level0, level01;
};

/** The digital one plays the analog one's response 0.4 dB louder (no saturation) at resonance 0;
    "L/B/H 24" keeps the pass band that the own "Low 24" lowers by 1 + 4.08 r. */
constexpr float digitalLevel (float analogLevel, float ownResonance)
{
    return analogLevel + 0.4f - decibels (1.0f + 0.0408f * ownResonance);
}

constexpr Style24Rows kAnalog24 { (0 * 2 + 1) * 3, 5.0f, 8.5f, 1.0f, 0.25f };
constexpr Style24Rows kDigital24 { (3 * 2 + 1) * 3, 4.5f, 8.5f, digitalLevel (1.0f, 5.0f), digitalLevel (0.25f, 8.5f) };

/** The 24 dB rows in the level table (`level`) or the resonance table, whose later columns keep
    rising from the new ones. */
constexpr std::array<float, kVitalFilterTableSize> withStyle24 (std::array<float, kVitalFilterTableSize> table, bool level)
{
    for (const auto& rows : { kAnalog24, kDigital24 })
        for (int r = 0; r < kRows; ++r)
        {
            float* row = table.data() + rows.block * kBlockSize + r * kColumns;
            row[0] = level ? rows.level0 : rows.resonance0;
            row[1] = level ? rows.level01 : rows.resonance01;
            for (int c = 2; c < kColumns && ! level; ++c)
                row[c] = std::max (row[c], row[1]);
        }
    return table;
}

/** The two-pole ladder's level rows. Init's saw at notes 36, 48 and 60 through Vital's two-pole
    ladder and through its import on the own "MG Low 12" at cutoffs 36, 48, 60, 72, 84 and 96 gave
    the resonance columns up to 0.4 (the row at 108 holds the row at 96), as the mean the three
    notes ask for: at resonance 0 the ladder plays as the own one, 0.3 dB down, whatever the cutoff
    and the note (within 0.06 dB; the dip of the analog rows at note 48, where the note stands at
    the cutoff, is not the ladder's); at 0.1 and 0.4 the notes ask for up to 0.9 and 2.9 dB either
    side of the mean, as a partial meets the ladder's peak or not. From 0.7 up, where the level
    follows the material more still, the rows stay the analog rows with the pass band that the own
    two-pole tap loses to its feedback (1 + 4 r) put back against what the analog rows' own "Low 12"
    loses (1 + 4.08 r) at their resonance: at resonance 0.9 that gives 2.2 of the 2.8 dB Init's
    render asks for. */
constexpr int kMeasuredLadderColumns = 3;
constexpr std::array<float, kMeasuredLadderColumns> kTwoPoleLadderLevel[kRows - 1] = {
    { -0.28f, 0.20f, 1.43f }, { -0.32f, 0.16f, 1.36f }, { -0.35f, 0.41f, 1.38f },
    { -0.36f, 1.11f, 2.41f }, { -0.37f, 1.58f, 2.62f }, { -0.37f, 1.75f, 2.73f },
};

constexpr std::array<float, kVitalFilterTableSize> withTwoPoleLadderLevel (std::array<float, kVitalFilterTableSize> table)
{
    const auto analog = buildTable (kMeasuredResonance);
    const auto ladder = withLadderResonance (analog);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
        {
            const auto i = (size_t) (kTwoPoleLadderBlock * kBlockSize + r * kColumns + c);
            if (c < kMeasuredLadderColumns)
                table[i] = kTwoPoleLadderLevel[std::min (r, kRows - 2)][(size_t) c];
            else
                table[i] += decibels ((1.0f + 0.04f * ladder[i]) / (1.0f + 0.0408f * analog[i]));
        }
    return table;
}

/** Vital's analog 12 dB high pass (model 0, style 0, blend 2) on the own "High 12", in dB over
    the level table's rows (those of the low pass): Init's saw at note 48 through it at cutoffs 60,
    72, 84 and 96 and resonances 0, 0.1, 0.4 and 0.7 played 0.6 to 2.1 dB quieter in Vital than its
    import did on those rows (1.4 to 1.8 dB at the two smaller resonances). Rows 36 and 48, where
    the note stands at or above the cutoff and the level follows the material, add nothing; the row
    at 108 holds the row at 96, the columns past 0.7 its value there. */
constexpr int kAnalogHighPassBlock = (0 * 2 + 0) * 3 + 2;
constexpr Row kAnalogHighPassOffsets[kRows - 2] = {
    { -1.34f, -1.61f, -2.06f, -0.81f, -0.81f, -0.81f }, { -1.41f, -1.73f, -1.42f, -0.60f, -0.60f, -0.60f },
    { -1.44f, -1.79f, -0.79f, -1.07f, -1.07f, -1.07f }, { -1.47f, -1.84f, -0.84f, -1.22f, -1.22f, -1.22f },
    { -1.47f, -1.84f, -0.84f, -1.22f, -1.22f, -1.22f },
};

constexpr std::array<float, kVitalFilterTableSize> analogHighPassOffsets()
{
    std::array<float, kVitalFilterTableSize> table {};
    for (int r = 2; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            table[(size_t) (kAnalogHighPassBlock * kBlockSize + r * kColumns + c)] = kAnalogHighPassOffsets[r - 2][(size_t) c];
    return table;
}

using LadderRows = std::array<float, kRows - 3>;

/** The ladder's level rows from note 72 up for the resonance columns from 0.4 up; the smaller
    resonances keep the analog rows. */
constexpr std::array<float, kVitalFilterTableSize> withLadderLevel (std::array<float, kVitalFilterTableSize> table,
                                                                    const LadderRows& db)
{
    for (int r = 3; r < kRows; ++r)
        for (int c = 2; c < kColumns; ++c)
            table[(size_t) (kLadderBlock * kBlockSize + r * kColumns + c)] = db[(size_t) (r - 3)];
    return table;
}

// Vital's ladder held at a cutoff (the Pad's slow envelope) plays 2 to 3 dB louder at notes 96 to
// 116 than while a fast envelope sweeps it through them (the Pluck's 0.3 s decay), and it falls
// from a lower note in the sweep.
constexpr LadderRows kHeldLadderRows { 0.25f, 2.25f, 3.0f, 3.5f };
constexpr LadderRows kSweptLadderRows { 0.25f, 2.25f, 2.0f, 0.4f };
constexpr double kHeldFallNote = 116.0, kHeldFallPerNote = 0.3;
constexpr double kSweptFallNote = 108.0, kSweptFallPerNote = 0.16;

// An envelope that settles within the first bound plays the swept rows, one that takes the second
// or longer the held ones: the Pluck's sweep lasts 0.3 s, the Pad's attack alone 1.2 s.
constexpr double kSweptSeconds = 0.5, kHeldSeconds = 1.5;

const std::array<float, kVitalFilterTableSize> sweptLevelTable
    = withLadderLevel (withTwoPoleLadderLevel (withStyle24 (buildTable (kMeasuredLevel), true)), kSweptLadderRows);

/** The ladder's fall above the table's top note, in dB below the table's value. */
double ladderFallDb (double cutoff, double resonance, double fallNote, double perNote) noexcept
{
    if (! (cutoff > fallNote))
        return 0.0;
    return perNote * (std::min (cutoff, 136.0) - fallNote) * std::clamp ((resonance - 0.1) / 0.3, 0.0, 1.0);
}

// Vital's dirty low pass loses level to its resonance over its whole band, pass band and stop band
// alike, as the own state-variable stages do (a ladder loses only its pass band). Its 24 dB style
// plays on the own low/peak/high morph at its low pass, two stages that keep their pass band (the
// own "Low 24" is Vital's analog filter, which the export writes it back as); its 12 dB style on
// the own "Low 12", one stage that lowers its output by 1 + 4.08 x at its own resonance x. Fitted on
// Init's saw, its chord and its note's harmonics together, at cutoffs 36, 48, 60, 72 and 96 and
// resonances 0, 0.3 and 0.6 (24 dB) and at cutoffs 48 and 84 at 0.3 (12 dB), every row within
// 1.3 dB: it rings as the own stages at A r^1.61 (A 55 for 24 dB; 100 for 12 dB, bounded so that
// it stays within the own range up to Vital's full resonance) and plays 20 log10 (1 + 2.46 r)
// under the stages kept at their pass band. At cutoff 72 it plays 1.18 dB above their corner; per
// two octaves up 0.67 dB less at resonance 0 and 1.29 r dB more (held beyond 36 and 96). Init's
// saw at half its oscillator level comes out 12 dB down within 0.25 dB: nothing measured depends
// on how loud the input is.
constexpr double kDirtyRingPower = 1.61, kDirtyRing24 = 55.0, kDirtyRing12 = 100.0;
constexpr double kDirtyResonanceLoss = 2.46, kDirtyLevelAt72 = 1.18;
constexpr double kDirtyLevelPerTwoOctaves = -0.67, kDirtyResonanceLevelPerTwoOctaves = 1.29;

} // namespace

bool isVitalDirtyLowPass (const VitalFilterDesc& desc) noexcept
{
    return desc.model == 1 && desc.blend == 0 && (desc.style == 0 || desc.style == 1);
}

float vitalDirtyResonance (int style, double resonance) noexcept
{
    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    return (float) std::min (100.0, (style == 0 ? kDirtyRing12 : kDirtyRing24) * std::pow (r, kDirtyRingPower));
}

double vitalDirtyLevelDb (int style, double cutoff, double resonance) noexcept
{
    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    const double c = std::isnan (cutoff) ? 72.0 : std::clamp (cutoff, 36.0, 96.0);
    const double twoOctaves = (c - 72.0) / 24.0;
    const double db = kDirtyLevelAt72 + (kDirtyLevelPerTwoOctaves + kDirtyResonanceLevelPerTwoOctaves * r) * twoOctaves
                      - 20.0 * std::log10 (1.0 + kDirtyResonanceLoss * r);
    // "Low 12" lowers its output by what its own resonance takes; the morph keeps its pass band.
    return style == 0 ? db + 20.0 * std::log10 (1.0 + 0.0408 * vitalDirtyResonance (0, r)) : db;
}

const std::array<float, kVitalFilterTableSize> vitalResonanceTable
    = withLadderResonance (withStyle24 (buildTable (kMeasuredResonance), false));
const std::array<float, kVitalFilterTableSize> vitalLevelTable
    = withLadderLevel (withTwoPoleLadderLevel (withStyle24 (buildTable (kMeasuredLevel), true)), kHeldLadderRows);

float vitalFilterTable (const VitalFilterDesc& desc, const float* table, double cutoff, double resonance) noexcept
{
    const double c = std::isnan (cutoff) || cutoff < 36.0 ? 36.0 : std::min (cutoff, 108.0);
    int row = 0;
    while (row < kRows - 2 && c > kCutoffRows[row + 1])
        ++row;
    const double u = (c - kCutoffRows[row]) / 12.0;

    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    int column = 0;
    while (column < kColumns - 2 && r > kResonanceColumns[column + 1])
        ++column;
    const double v = (r - kResonanceColumns[column]) / (kResonanceColumns[column + 1] - kResonanceColumns[column]);

    const int block = std::clamp ((desc.model * 2 + desc.style) * 3 + desc.blend, 0, kVitalFilterTableSize / kBlockSize - 1);
    const float* lower = table + block * kBlockSize + row * kColumns + column;
    const float* upper = lower + kColumns;
    const double a = lower[0] + v * (lower[1] - lower[0]);
    const double b = upper[0] + v * (upper[1] - upper[0]);
    return (float) (a + u * (b - a));
}

bool isVitalLadderNotchLowPass (int model, int style, double blend) noexcept
{
    return model == 2 && style == 2 && std::abs (blend) <= kVitalWholeBlendTolerance;
}

VitalFilterDesc vitalLadderNotchLowPass()
{
    static const int mgLadder = filterTypeByName ("MG Ladder");
    return { mgLadder, 2, 1, 0 };
}

double vitalLadderNotchDriveDb (double drive) noexcept
{
    // Vital divides its ladder's output by sqrt (1 + (g - 1) / 4) in its 24 dB style and by
    // sqrt (1 + (g - 1) / 2) in its notch style, g the drive's gain: 1.5 dB less at 12 dB of
    // drive, 2.3 dB at 20, as it plays them.
    const double g = std::pow (10.0, (std::isfinite (drive) ? std::clamp (drive, 0.0, 20.0) : 0.0) / 20.0);
    return 10.0 * std::log10 ((1.0 + 0.25 * (g - 1.0)) / (1.0 + 0.5 * (g - 1.0)));
}

namespace
{
/** How much louder the own "MG Ladder" plays than the ladder taps ("MG Low 24") at an own
    resonance (0..1): the same four poles, whose pass band 1 / (1 + 4k) it lifts by
    (1 + 4.08 r)^0.8 against its feedback k = 1.02 r. */
double mgLadderOverTapsDb (double r) noexcept
{
    return 20.0 * std::log10 (1.0 + 4.0 * r) - 4.0 * std::log10 (1.0 + 4.08 * r);
}
} // namespace

float vitalFilterLevelDb (const VitalFilterDesc& desc, double cutoff, double resonance, double swept) noexcept
{
    if (isVitalDirtyLowPass (desc))
        return (float) vitalDirtyLevelDb (desc.style, cutoff, resonance);
    const double held = vitalFilterTable (desc, vitalLevelTable.data(), cutoff, resonance);
    if ((desc.model * 2 + desc.style) * 3 + desc.blend != kLadderBlock)
        return (float) held;
    const double own = desc.ownType == vitalLadderNotchLowPass().ownType
                           ? mgLadderOverTapsDb (0.01 * vitalFilterTable (desc, vitalResonanceTable.data(), cutoff, resonance))
                           : 0.0;
    // Vital's four-pole ladder opened towards the top plays quieter again (the Pluck's sweep: 4 dB
    // by note 133 at a resonance of 0.485), as its level rows do from resonance 0.4 up.
    const double w = std::isnan (swept) ? 0.0 : std::clamp (swept, 0.0, 1.0);
    const double heldDb = held - ladderFallDb (cutoff, resonance, kHeldFallNote, kHeldFallPerNote) - own;
    if (w <= 0.0)
        return (float) heldDb;
    const double sweptDb = vitalFilterTable (desc, sweptLevelTable.data(), cutoff, resonance)
                         - ladderFallDb (cutoff, resonance, kSweptFallNote, kSweptFallPerNote) - own;
    return (float) (heldDb + w * (sweptDb - heldDb));
}

double vitalVoiceHighPassDb (const VitalFilterDesc& desc, double cutoff, double resonance) noexcept
{
    static constexpr auto offsets = analogHighPassOffsets();
    if ((desc.model * 2 + desc.style) * 3 + desc.blend != kAnalogHighPassBlock)
        return 0.0;
    return vitalFilterTable (desc, offsets.data(), cutoff, resonance);
}

float vitalSweepResonanceAmount (const VitalFilterDesc& desc, double resonance, double swept) noexcept
{
    if ((desc.model * 2 + desc.style) * 3 + desc.blend != kLadderBlock || std::isnan (swept) || std::isnan (resonance))
        return 0.0f;
    // The Pluck's 0.3 s sweep at resonance 0.485 keeps Vital's brightness with 15 more.
    constexpr double kSweptResonance = 15.0;
    return (float) (kSweptResonance * std::clamp (swept, 0.0, 1.0) * std::clamp ((resonance - 0.1) / 0.3, 0.0, 1.0));
}

double vitalSweptShare (ModSource source, const std::function<double (int envelope, const char* id)>& envelopeValue)
{
    const int e = source - modsrc::env1;
    if (e < 0 || e >= modsrc::lfo1 - modsrc::env1)
        return 0.0;
    const double seconds = envelopeValue (e, "attack") + envelopeValue (e, "hold") + envelopeValue (e, "decay");
    const double sustain = envelopeValue (e, "sustain");
    if (! std::isfinite (seconds) || ! std::isfinite (sustain))
        return 0.0;
    // What the envelope holds at its sustain level stays at the held rows.
    const double fast = std::clamp ((kHeldSeconds - seconds) / (kHeldSeconds - kSweptSeconds), 0.0, 1.0);
    return fast * (1.0 - std::clamp (sustain, 0.0, 1.0));
}

double vitalHeldRouteValue (const Patch& patch, int slot)
{
    if (slot < 0 || slot >= (int) patch.modSlots.size())
        return 0.0;
    const auto& route = patch.modSlots[(size_t) slot];
    const int e = route.source - modsrc::env1;
    if (e < 0 || e >= kNumEnvelopes || route.auxSource != modsrc::none || patchParam (patch, ModuleType::mod, slot, "bipolar") > 0.5f
        || patchParam (patch, ModuleType::mod, slot, "bypass") > 0.5f)
        return 0.0;
    const float sustain = patchParam (patch, ModuleType::env, e, "sustain");
    const double value = routeInputAt (route, patchParam (patch, ModuleType::mod, slot, "curve"), sustain);
    return std::isfinite (value) ? std::clamp (value, 0.0, 1.0) : 0.0;
}

double vitalHeldCutoff (const Patch& patch, int filter, double cutoff)
{
    const auto& registry = paramRegistry();
    const int freq = registry.valueIndex (ModuleType::filt, filter, paramIndexInModule (ModuleType::filt, "freq"));
    double moved = 0.0;
    for (int s = 0; s < std::min (kNumModSlots, (int) patch.modSlots.size()); ++s)
        if (const auto& route = patch.modSlots[(size_t) s]; route.dest == freq && route.fxParam < 0)
            moved += vitalHeldRouteValue (patch, s) * 1.0e-4 * patchParam (patch, ModuleType::mod, s, "amount")
                     * patchParam (patch, ModuleType::mod, s, "out");
    if (! (std::abs (moved) > 0.0))
        return cutoff;
    // The own cutoff is logarithmic in Hz: a share of its range is a fixed number of semitones.
    const double own = patchParam (patch, ModuleType::filt, filter, "freq");
    const double semitones = 12.0 * std::log2 ((double) cutoffToHz (1.0f) / (double) cutoffToHz (0.0f));
    return std::clamp (cutoff + semitones * (std::clamp (own + moved, 0.0, 1.0) - own), 8.0, 136.0);
}

namespace
{

/** The own route that adds `routeAt` (own percent at a point 0..1 of the sweep's travel, 0 where
    the route rests) over the route's travel. */
VitalSweepLevel followSweep (const std::function<double (double)>& routeAt, const std::function<double (double)>& travel)
{
    constexpr int kFine = 128, kPoints = 32;
    double lowest = 0.0, highest = 0.0;
    for (int i = 0; i <= kFine; ++i)
    {
        const double v = routeAt ((double) i / kFine);
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }

    VitalSweepLevel out;
    out.bipolar = lowest < -1.0e-3 && highest > 1.0e-3;
    const double amount = out.bipolar ? 2.0 * std::max (-lowest, highest) : (highest > -lowest ? highest : lowest);
    out.amount = std::clamp ((float) amount, -100.0f, 100.0f);
    if (std::abs (amount) < 1.0e-6)
        return out;

    std::vector<CurvePoint> points;
    for (int i = 0; i <= kPoints; ++i)
    {
        const double x = (double) i / kPoints;
        const double v = routeAt (travel ? travel (x) : x) / amount;
        points.push_back ({ (float) x, (float) std::clamp (out.bipolar ? 0.5 + v : v, 0.0, 1.0), 0.0f, 0 });
    }
    out.curve.setPoints (std::move (points));
    return out;
}

/** The cutoff at a point 0..1 of a sweep's travel: the route's own path with the other routes
    where they rest, through the held cutoff where the route rests. */
double sweptCutoff (const VitalCutoffSweep& sweep, double t)
{
    const double from = sweep.held - sweep.rest * (sweep.to - sweep.from);
    return from + std::clamp (t, 0.0, 1.0) * (sweep.to - sweep.from);
}

} // namespace

VitalSweepLevel vitalSweepLevel (const VitalFilterDesc& desc, double resonance, const VitalCutoffSweep& sweep, float resting,
                                 double swept, const std::function<double (double)>& travel)
{
    // The level route's value at a point of its travel, in the own route's units: 0 at the held cutoff.
    const double base = vitalFilterLevelDb (desc, sweep.held, resonance, swept);
    return followSweep ([&] (double t)
    {
        const double db = vitalFilterLevelDb (desc, sweptCutoff (sweep, t), resonance, swept) - base;
        return 100.0 * resting * (std::pow (10.0, db / 40.0) - 1.0);
    }, travel);
}

VitalSweepLevel vitalSweepResonance (const VitalFilterDesc& desc, double resonance, const VitalCutoffSweep& sweep,
                                     const std::function<double (double)>& travel)
{
    const double base = vitalFilterTable (desc, vitalResonanceTable.data(), sweep.held, resonance);
    return followSweep ([&] (double t) { return vitalFilterTable (desc, vitalResonanceTable.data(), sweptCutoff (sweep, t), resonance) - base; },
                        travel);
}

VitalBlendMix vitalSvfBlendMix (double blend, int stages) noexcept
{
    // b < 0: low pass -b, band pass sqrt (1 - b^2); b > 0: band pass sqrt (1 - b^2), high pass b.
    const double b = (std::isnan (blend) ? 0.0 : std::clamp (blend, 0.0, 2.0)) - 1.0;
    const double outer = std::abs (b), band = std::sqrt (1.0 - b * b);
    const double sum = outer + band;
    const double outerShare = outer / sum;
    return { 50.0 * (b < 0.0 ? 1.0 - outerShare : 1.0 + outerShare), stages * 20.0 * std::log10 (sum) };
}

double vitalSvfBlendForMorph (double var) noexcept
{
    // The outer pass's share t of the crossfade is |b| / (|b| + sqrt (1 - b^2)).
    const double x = (std::isnan (var) ? 0.0 : std::clamp (var, 0.0, 100.0)) / 50.0 - 1.0;
    const double t = std::abs (x);
    const double b = t / std::sqrt ((1.0 - t) * (1.0 - t) + t * t);
    return 1.0 + (x < 0.0 ? -b : b);
}

namespace
{
// Vital's filter effect (analog, 12 dB, cutoff 71.2, resonance 0.5, blends 0.46 to 1.7) rang as the
// voice calibration at resonance 0.41 (Q 1.44 where it gives 1.82) and played 7 dB below it on
// Init's chord, 5.8 dB on its note on the own morph, which plays its state-variable outputs without
// the pass band that the fixed types lose to their resonance (1 + 4.08 r, 4.7 dB of it there). At a
// whole band pass (cutoff 60.72, resonance 0.5, white noise) the fixed "Band 12" plays its shape
// 1.2 dB below the voice calibration, ringing as it does at resonance 0.5^2.5 = 0.18: Vital's band
// pass keeps its top octave, where the own one falls 2 to 8 dB towards half the sample rate, and
// a wider band keeps Vital's brightness (its shape within 1 dB).
constexpr double kFxResonancePower = 1.285, kFxBandResonancePower = 2.5, kFxMorphDb = -7.0, kFxPassDb = -1.2;

bool isStateVariable (int model) noexcept
{
    return model == 0 || model == 1 || model == 3;
}
} // namespace

double vitalFxFilterResonance (int model, double resonance, bool wholeBand) noexcept
{
    if (! isStateVariable (model) || ! (resonance > 0.0))
        return resonance;
    return std::pow (std::min (resonance, 1.0), wholeBand ? kFxBandResonancePower : kFxResonancePower);
}

double vitalFxFilterGainDb (int model, bool morph) noexcept
{
    return isStateVariable (model) ? (morph ? kFxMorphDb : kFxPassDb) : 0.0;
}

float vitalLadderPassResonance (double resonance, bool bandPass) noexcept
{
    // Away from its low pass Vital's ladder rings mildly: at resonance 0.2 (Init's saw, cutoff 60)
    // as the morph at 4.6 between its passes (blend 0.4765) and as "Band 24" at 2 at its band pass,
    // where its low pass calibration gives 28.6. Both laws reach the own full resonance at 1, where
    // Vital's ladder rings on by itself; nothing between was measured.
    const double p = bandPass ? 2.43 : 1.91;
    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    return (float) (100.0 * std::pow (r, p));
}

VitalMorphPlace vitalTwoPoleLadderBand (double resonance) noexcept
{
    // Vital's two-pole ladder at its band pass (the filter effect at cutoff 60.72 and resonance 0.5,
    // white noise) keeps 8.5 dB more than the own "Band 12" above its peak, falling 6 dB an octave
    // to a floor 35 dB under it at the top: the own morph just past its band pass, at 10, leaks that
    // floor from its high pass and plays Vital's level and brightness; its resonance reaches the own
    // full resonance at 1, where Vital's ladder rings on by itself.
    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    return { 50.7, 100.0 * std::pow (r, 3.32) };
}

double vitalLadderBlendGainDb (double blend, double cutoff, double resonance) noexcept
{
    // Vital mixes the ladder's stages into a band pass weighted 1 - |blend - 1| and the outer pass.
    // Without resonance the morph plays a blend of 0.4765 5.1 dB quieter than Vital's at cutoff 60;
    // the gap grows with the band pass's weight and with the cutoff (2.75 dB more at a blend of 0.879
    // from cutoff 64.6 to 83.7, held beyond). The morph's band pass rises with its resonance faster
    // than Vital's: by 3.8 dB of the weight at resonance 0.2 (blend 0.4765, cutoff 60) and 6.0 dB
    // at 0.5 (0.879 against the band pass at 64.6 and 83.7), 8.4 sqrt (r).
    if (std::isnan (blend) || std::isnan (cutoff) || std::isnan (resonance))
        return 0.0;
    const double share = 1.0 - std::abs (std::clamp (blend, 0.0, 2.0) - 1.0);
    constexpr double kAt60 = 5.1 / 0.4765, kPerNote = 2.75 / 0.879 / (83.7 - 64.6), kResonanceDb = 8.4;
    return share * (kAt60 + kPerNote * (std::clamp (cutoff, 60.0, 83.7) - 60.0) - kResonanceDb * std::sqrt (std::clamp (resonance, 0.0, 1.0)));
}

bool isVitalNotchStyle (int model, int style) noexcept
{
    return style == 2 && (model == 0 || model == 1 || model == 3);
}

// Vital's analog notch at cutoff 85.45 and resonance 0.672 (Init's saw, blend 1) is wide (Q 0.9)
// and plays 4.7 dB under the saw away from it: the own "Notch 12" at 3.5, a twelfth of what the
// analog low pass rings at there, 4.1 dB down, within 0.8 dB in every harmonic but the one in the
// notch. Nothing else was measured: the resonance keeps to the low pass's calibration.
constexpr double kNotchResonanceShare = 0.08, kNotchDb = -4.1;

float vitalNotchResonance (double cutoff, double resonance) noexcept
{
    return (float) (kNotchResonanceShare * vitalFilterTable (VitalFilterDesc {}, vitalResonanceTable.data(), cutoff, resonance));
}

double vitalNotchGainDb() noexcept
{
    return kNotchDb;
}

double vitalDriveFactor (int model) noexcept
{
    // Vital's filters saturate what they drive and take most of the drive's gain back: its ladder
    // grows by about a quarter of its drive in level (3.1 dB at a drive of 12.3 dB), as the own
    // input stage does at 0.76 per dB. Its analog filter grows by a tenth (1.7 dB at 17.8 dB, on
    // the Init saw at cutoff 89.5 and resonance 0.136), which the own input stage gives at 0.29
    // per dB; at 1.5 it played 6.5 dB louder. The other models as measured before.
    switch (model)
    {
        case 0: return 0.29;
        case 1: return 2.0;
        case 2: return 0.76;
        default: return 1.5;
    }
}

double vitalOnePoleBlend (bool highPass) noexcept
{
    return highPass ? 1.0 + kVitalOnePoleBlendOffset : 1.0 - kVitalOnePoleBlendOffset;
}

std::optional<bool> vitalOnePolePass (int model, int style, double blend, double resonance) noexcept
{
    if (model != kVitalOnePoleModel || style != 0 || ! (std::abs (resonance) <= kVitalOnePoleTolerance))
        return std::nullopt;
    for (const bool high : { false, true })
        if (std::abs (blend - vitalOnePoleBlend (high)) <= kVitalOnePoleTolerance)
            return high;
    return std::nullopt;
}

bool vitalFilterModel (const juce::String& name, int& model, int& style, double& blend)
{
    model = 0;
    style = 0;
    blend = 0.0;

    struct Row
    {
        std::initializer_list<const char*> names;
        int model, style;
        double blend;
    };
    static const Row rows[] = {
        { { "Low 12" }, 0, 0, 0 },
        { { "Low 24", "Low 18" }, 0, 1, 0 },
        { { "MG Low 12", "MG Low 6" }, 2, 0, 0 },
        { { "MG Ladder", "MG Low 24", "MG Low 18", "Acid Ladder" }, 2, 1, 0 },
        { { "Band 12" }, 0, 0, 1 },
        { { "Band 24" }, 0, 1, 1 },
        { { "High 12", "High 6" }, 0, 0, 2 },
        { { "High 24", "High 18" }, 0, 1, 2 },
        { { "Notch 12", "Notch 24" }, 0, 2, 0 },
        { { "L/B/H 24" }, 3, 1, 0 },
        { { "German LP", "L/P/H 24" }, 1, 1, 0 },
        { { "MG Dirty" }, 4, 0, 0 },
    };

    for (const auto& row : rows)
        for (const auto* n : row.names)
            if (name == n)
            {
                model = row.model;
                style = row.style;
                blend = row.blend;
                return true;
            }

    if (name.startsWith ("Cmb"))
        model = 6, style = name.endsWith ("-") ? 1 : 0;
    else if (name.startsWith ("Formant"))
        model = 5;
    else if (name.startsWith ("Phs"))
        model = 7, style = name.contains ("24") ? 1 : 0;
    else
        return false;

    return true;
}

bool ownFilterForVital (int model, int style, double blend, VitalFilterDesc& out)
{
    if (style < 0 || style > 1 || model < 0 || model > 4)
        return false;

    const int b = blend < 0.5 ? 0 : (blend < 1.5 ? 1 : 2);
    static const char* const names[3][2] = { { "Low 12", "Low 24" }, { "Band 12", "Band 24" }, { "High 12", "High 24" } };
    const char* name = names[b][style];

    // Vital's ladder low pass plays as loud as the ladder taps, which the export writes as it;
    // "MG Ladder" is 6 to 7 dB louder.
    if (model == 2 && b == 0)
        name = style == 1 ? "MG Low 24" : "MG Low 12";
    else if (model == 3 && b == 0 && style == 1)
        name = "L/B/H 24";
    // Vital's dirty 24 dB low pass plays on a morph that no other model takes, so it comes back as itself.
    else if (model == 1 && b == 0 && style == 1)
        name = "L/P/H 24";
    else if (model == 4)
        name = "MG Dirty";

    out = { filterTypeByName (name), model, style, b };
    return true;
}

double fitVitalEnvelopePower (double sustain, int segment, double ownCurve)
{
    // The bend the import reads each power back as, so that a power written comes back as itself:
    // the attack's and release's worked out once, the decay's at this sustain.
    constexpr int kPowers = 49;
    const auto powerAt = [] (int i) { return -12.0 + 0.5 * i; };
    static const auto fixedBends = [powerAt]
    {
        std::array<std::array<float, kPowers>, 2> bends {};
        for (int i = 0; i < kPowers; ++i)
        {
            bends[0][(size_t) i] = vitalEnvelopeBend (0, powerAt (i), 0.0);
            bends[1][(size_t) i] = vitalEnvelopeBend (2, powerAt (i), 0.0);
        }
        return bends;
    }();

    double result = 0.0, nearest = 1.0e9;
    for (int i = 0; i < kPowers; ++i)
    {
        const float bend = segment == 1 ? vitalEnvelopeBend (1, powerAt (i), sustain) : fixedBends[segment == 0 ? 0 : 1][(size_t) i];
        if (const double distance = std::abs (bend - ownCurve); distance < nearest)
            nearest = distance, result = powerAt (i);
    }
    return result;
}

namespace
{

double cutoffOctaves()
{
    return std::log2 ((double) cutoffToHz (1.0f) / (double) cutoffToHz (0.0f));
}

} // namespace

double vitalPartialKeytrackRoute (double keytrack)
{
    return 1058.3333 / cutoffOctaves() * keytrack;
}

std::optional<double> vitalPartialKeytrack (float routeAmount)
{
    const double k = (double) routeAmount * cutoffOctaves() / 1058.3333;
    if (! (std::abs (k) > 0.001 && std::abs (k) < 0.999 && k > -1.0))
        return std::nullopt;
    // The single-precision key track whose route comes nearest the amount: read back, its route
    // gives that key track again.
    const auto route = [] (double x) { return (double) (float) vitalPartialKeytrackRoute (x); };
    return settleVitalSetting (route, routeAmount, k);
}

} // namespace nemra
