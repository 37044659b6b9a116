#include "convert/vital/VitalFilters.h"

#include "convert/ConvertHelpers.h"
#include "engine/VoiceModulation.h"
#include "model/Curve.h"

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

/** Vital's four-pole ladder low pass (model 2, style 1) opened by an envelope plays about 1.5 dB
    below the rows it takes from the analog low pass at cutoff notes 96 and 108 (measured at a
    resonance of 0.42 to 0.48, taken for every resonance). */
constexpr std::array<float, kVitalFilterTableSize> withLadderTop (std::array<float, kVitalFilterTableSize> table)
{
    constexpr int ladderBlock = (2 * 2 + 1) * 3;
    constexpr float topDb = -1.5f;
    for (int r = 5; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            table[(size_t) (ladderBlock * kBlockSize + r * kColumns + c)] += topDb;
    return table;
}

} // namespace

const std::array<float, kVitalFilterTableSize> vitalResonanceTable = buildTable (kMeasuredResonance);
const std::array<float, kVitalFilterTableSize> vitalLevelTable = withLadderTop (buildTable (kMeasuredLevel));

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

float vitalSweepLevelAmount (const VitalFilterDesc& desc, double resonance, double from, double to, float resting) noexcept
{
    const double db = vitalFilterTable (desc, vitalLevelTable.data(), to, resonance)
                      - vitalFilterTable (desc, vitalLevelTable.data(), from, resonance);
    return std::clamp ((float) (100.0 * resting * (std::pow (10.0, db / 40.0) - 1.0)), -100.0f, 100.0f);
}

double vitalCutoffShift (int model, int style, double blend) noexcept
{
    // Vital's four-pole ladder low pass plays as bright as the own one does half an octave higher
    // (its renders of the Pluck and the Pad, cutoff notes 73 to 111).
    return model == 2 && style == 1 && std::abs (blend) <= 0.01 ? 6.0 : 0.0;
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

double vitalDriveFactor (int model) noexcept
{
    // Vital's ladder grows by about a quarter of its drive in level (3.1 dB at a drive of 12.3 dB),
    // as the own input stage does at 0.76 per dB; the other models as measured before.
    if (model == 2)
        return 0.76;
    return model == 1 ? 2.0 : 1.5;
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
    else if (model == 4)
        name = "MG Dirty";

    out = { filterTypeByName (name), model, style, b };
    return true;
}

double fitVitalEnvelopePower (double sustain, int segment, double ownCurve)
{
    constexpr int kSteps = 23;
    constexpr int kCandidates = 201;

    // The own curves at every candidate bend, computed once for all powers.
    static const auto ownShapes = []
    {
        std::array<std::array<float, kSteps>, kCandidates> shapes {};
        for (int l = 0; l < kCandidates; ++l)
        {
            const float k = dsp::bendToCurvature ((float) (l * 0.5));
            for (int i = 0; i < kSteps; ++i)
                shapes[(size_t) l][(size_t) i] = dsp::curveShape ((float) ((i + 1) / 24.0), k);
        }
        return shapes;
    }();

    const double s = sustain;
    double result = 0.0, bestDistance = 1.0e9;
    for (int pi = 0; pi < 49; ++pi)
    {
        const double p = -12.0 + 0.5 * pi;
        std::array<double, kSteps> target {};
        for (int i = 0; i < kSteps; ++i)
        {
            const float t = (float) ((i + 1) / 24.0);
            double e = 0.0;
            if (segment == 0)
            {
                const double c = dsp::curveShape (t, (float) p);
                e = c * c;
            }
            else if (segment == 1)
            {
                const double g = 1.0 + dsp::curveShape (t, (float) -p) * (s - 1.0);
                e = (1.0 - g * g) / std::max (1.0 - s * s, 0.000001);
            }
            else
            {
                const double g = 1.0 - dsp::curveShape (t, (float) -p);
                e = 1.0 - g * g;
            }
            target[(size_t) i] = e;
        }

        double bestBend = 50.0, bestError = 1.0e30;
        for (int l = 0; l < kCandidates; ++l)
        {
            double error = 0.0;
            for (int i = 0; i < kSteps; ++i)
            {
                const double d = ownShapes[(size_t) l][(size_t) i] - target[(size_t) i];
                error += d * d;
            }
            if (error < bestError)
                bestError = error, bestBend = l * 0.5;
        }

        if (const double distance = std::abs (bestBend - ownCurve); distance < bestDistance)
            bestDistance = distance, result = p;
    }

    return result;
}

} // namespace nemra
