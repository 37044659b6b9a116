/*
 * Measures where a drum loop hits and writes that pattern into a patch as an LFO shape with a
 * route. Loading decodes and mixes the file, then detection turns rises in energy into a bar
 * count, a tempo and one accent per sixteenth. Applying first removes any earlier groove, then
 * picks an LFO, draws the accents as points and sets its rate to the loop's length. The only link
 * between applying and removing is the "Groove" prefix of the LFO's shape name, so both must agree
 * on it.
 */
#include "tools/Groove.h"

#include "engine/sample/SampleImport.h"
#include "factory/PatchKit.h"
#include "tools/FlipAnalysis.h"
#include "tools/LabTools.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nemra
{

namespace
{

constexpr int kShapeBins = 256;
constexpr int kMinFrames = 1000;
// Lengths in quarter-note beats, so 4.0 at index 5 is one bar of 4/4. The order matters, because
// applyGroove converts the index itself into the rate value.
constexpr std::array<double, 15> kNoteLengths { 128.0, 64.0, 32.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.25, 0.125,
                                                0.0625, 0.03125, 0.015625, 0.0078125 };
constexpr std::array<double, 3> kVariants { 1.0, 2.0 / 3.0, 1.5 }; // straight, triplet, dotted

// An LFO that only scales another route as its auxiliary source counts as used too, so applyGroove
// won't redraw it while a free one exists.
bool lfoInUse (const Patch& patch, ModSource source)
{
    for (const auto& slot : patch.modSlots)
        if (slot.source == source || slot.auxSource == source)
            return true;
    return false;
}

int findGrooveLfo (const Patch& patch)
{
    for (int i = 0; i < kNumLfos; ++i)
        if (patch.lfoShapeNames[(size_t) i].startsWith ("Groove"))
            return i;
    return -1;
}

} // namespace

// Works on locals and fills `out` only at the end, so a false return leaves it untouched.
bool detectGroove (const float* samples, int n, double sampleRate, double tempoHint, Groove& out, int maxBars)
{
    if (samples == nullptr || n <= 0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;
    // About 5 ms per hop, 220 samples at 44100 Hz, and never under 32 samples.
    const int hop = std::max (32, (int) std::min (sampleRate * 0.005, 1.0e6));
    const auto energy = hopEnergies (samples, n, hop);
    const int F = (int) energy.size();
    if (F < 16)
        return false;

    std::vector<float> onset ((size_t) F);
    double largest = 0.0;
    for (int i = 0; i < F; ++i)
    {
        // Only rises in energy count, so decaying tails give 0. The first hop is compared with the
        // last one because the audio is a loop: a hit on the downbeat shows as a rise from the
        // loop's end.
        const double d = std::max (0.0, energy[(size_t) i] - energy[(size_t) (i > 0 ? i - 1 : F - 1)]);
        onset[(size_t) i] = (float) d;
        largest = std::max (largest, d);
    }
    if (! (largest > 1.0e-6))
        return false;
    for (auto& o : onset)
        o = (float) (o / largest);

    const double hint = tempoHint > 1.0 ? tempoHint : 120.0;
    int bars = 1;
    double bestDistance = 0.0;
    bool found = false;
    for (int count : { 1, 2, 4, 8, 16 })
    {
        // A bar is four beats, hence 240 / seconds per bar. A loop of 3.2 s gives 75 BPM as one
        // bar, 150 as two and 300 as four, which is out of range.
        const double bpm = count * 240.0 * sampleRate / n;
        if (bpm < 70.0 || bpm > 180.0)
            continue;
        // The logarithm measures tempo ratios, so half and double the hint are equally far. With a
        // hint of 120, 150 BPM (0.22) beats 75 BPM (0.47).
        const double distance = std::abs (std::log (bpm / hint));
        if (! found || distance < bestDistance)
        {
            found = true;
            bestDistance = distance;
            bars = count;
        }
    }
    // When no count fits the range, bars is still 1 and this tempo lies outside it. It must be
    // computed before bars is cut to maxBars below, since n covers the whole loop.
    const double bpm = bars * 240.0 * sampleRate / n;

    maxBars = std::clamp (maxBars, 1, 16);
    int used = F;
    if (bars > maxBars)
    {
        // Keeps the hops of the first maxBars bars: 8 bars with a limit of 4 leave half of them.
        used = (int) ((long long) maxBars * F / bars);
        bars = maxBars;
    }
    const int S = bars * 16;

    std::vector<float> accents ((size_t) S, 0.0f);
    float loudest = 0.0f;
    // D is half a step in hops. With 400 hops in one bar a step is 25 hops and D is 12, so step 1
    // looks at hops 19 to 36 and catches hits slightly before or after the grid.
    const int D = std::max (1, used / S / 2);
    for (int k = 0; k < S; ++k)
    {
        const int E = (int) ((double) k / S * used);
        float accent = 0.0f;
        for (int f = std::max (0, E - D / 2); f < std::min (E + D, F); ++f)
            accent = std::max (accent, onset[(size_t) f]);
        accents[(size_t) k] = accent;
        loudest = std::max (loudest, accent);
    }
    if (loudest > 0.0f)
        for (auto& a : accents)
        {
            // Scales again because the strongest onset may lie outside the step windows or in the
            // bars cut off. Accents below 12 % of the loudest become exactly 0, and applyGroove
            // draws nothing for those.
            a /= loudest;
            if (a < 0.12f)
                a = 0.0f;
        }

    std::vector<float> shape ((size_t) kShapeBins, 0.0f);
    for (int k = 0; k < used; ++k)
    {
        // Each bin keeps its highest onset, so short peaks survive. With fewer than 256 hops some
        // bins receive none and stay 0.
        auto& bin = shape[(size_t) std::min<long long> (kShapeBins - 1, (long long) k * kShapeBins / used)];
        bin = std::max (bin, onset[(size_t) k]);
    }

    out.bars = bars;
    out.stepsPerBar = 16;
    out.bpm = bpm;
    out.steps = std::move (accents);
    out.shape = std::move (shape);
    return true;
}

bool loadGroove (const juce::File& file, double tempoHint, Groove& out, juce::String& error)
{
    // Inside a Lab job the reading is its progress (to 80 %) and stops when the job is cancelled.
    const auto sample = dsp::loadSampleFile (file, nullptr, LabJob::readingOptions (0.0f, 0.8f));
    if (sample == nullptr || sample->left.size() < (size_t) kMinFrames)
    {
        error = "Could not read " + file.getFileName();
        return false;
    }
    LabJob::reportProgress (0.8f);

    const auto& left = sample->left;
    std::vector<float> mono (left.size());
    // A right channel of another length is ignored and the left is used alone.
    const bool stereo = sample->right.size() == left.size();
    for (size_t i = 0; i < left.size(); ++i)
        mono[i] = stereo ? 0.5f * left[i] + 0.5f * sample->right[i] : left[i];

    Groove groove;
    if (! detectGroove (mono.data(), (int) mono.size(), sample->sampleRate, tempoHint, groove, 4))
    {
        error = "No pulse found in " + file.getFileName();
        return false;
    }
    groove.name = file.getFileNameWithoutExtension();
    out = std::move (groove);
    return true;
}

int applyGroove (Patch& patch, const Groove& groove, const GrooveSettings& settings)
{
    // Must come before the search below, or the old groove's own route would mark its LFO as used.
    removeGroove (patch);

    // Searches from the last LFO down. If all are in use, the last one is taken and its shape
    // replaced.
    int lfo = kNumLfos - 1;
    for (int i = kNumLfos - 1; i >= 0; --i)
        if (! lfoInUse (patch, (ModSource) (modsrc::lfo1 + i)))
        {
            lfo = i;
            break;
        }
    const auto source = (ModSource) (modsrc::lfo1 + lfo);

    const int N = (int) groove.steps.size();
    const float c = 1.0f / (float) std::max (N, 1);
    // Time from a hit back to rest: 0.35 steps at sharpness 0, 1.175 at 0.5 and 2 at 1.
    const float w = (0.35f + 1.65f * std::clamp (settings.sharpness, 0.0f, 1.0f)) / (float) std::max (N, 1);
    // The routes below have negative amounts, so a high LFO value lowers the target. Without
    // ducking the curve rests at 1 and dips on hits to let the sound through; with ducking it
    // rests at 0 and rises on hits.
    const float rest = settings.duck ? 0.0f : 1.0f;

    Shape points;
    points.push_back ({ 0.0f, rest, 0.0f, 0 });
    for (int i = 0; i < N; ++i)
    {
        const float a = groove.steps[(size_t) i];
        if (! (a > 0.0f))
            continue;
        const float x = (float) i * c;
        points.push_back ({ x, rest, 0.0f, 0 });
        points.push_back ({ x + 0.0005f, std::clamp (settings.duck ? a : 1.0f - a, 0.0f, 1.0f), settings.duck ? 0.5f : -0.5f, 0 });
        points.push_back ({ std::min (1.0f, x + w), rest, 0.0f, 0 });
    }
    points.push_back ({ 1.0f, rest, 0.0f, 0 });

    Shape kept;
    for (auto point : points)
    {
        // Forces x to increase strictly. If the last accent already returns to rest at 1.0, the
        // closing point moves to 1.00001 and is dropped.
        if (! kept.empty())
            point.x = std::max (point.x, kept.back().x + 0.00001f);
        if (point.x > 1.0f)
            continue;
        kept.push_back (point);
    }
    setLfoShape (patch, lfo, std::move (kept), "Groove " + groove.name);

    patchParam (patch, ModuleType::lfo, lfo, "type") = 0.0f;
    patchParam (patch, ModuleType::lfo, lfo, "mode") = 1.0f;
    patchParam (patch, ModuleType::lfo, lfo, "anchored") = 1.0f;
    patchParam (patch, ModuleType::lfo, lfo, "mono") = 1.0f;
    patchParam (patch, ModuleType::lfo, lfo, "smooth") = 4.0f;
    patchParam (patch, ModuleType::lfo, lfo, "phase") = 0.0f;

    // Picks the note length nearest the loop's bars by ratio, starting from one straight bar; the
    // small margin keeps the earlier choice on a tie.
    const double bars = std::max (1, groove.bars);
    int bestIndex = 5, bestVariant = 0;
    double best = std::abs (std::log (kNoteLengths[5] * 0.25 / bars));
    for (int j = 0; j < (int) kNoteLengths.size(); ++j)
        for (int v = 0; v < (int) kVariants.size(); ++v)
        {
            const double distance = std::abs (std::log (kNoteLengths[(size_t) j] * kVariants[(size_t) v] * 0.25 / bars));
            if (distance < best - 1.0e-9)
            {
                best = distance;
                bestIndex = j;
                bestVariant = v;
            }
        }
    // Takes the middle of the index's step. Four bars match 16.0 at index 3, so u is 0.25 and the
    // rate is 100 * 0.25^4 = 0.39.
    const double u = (bestIndex + 0.5) / 14.0;
    patchParam (patch, ModuleType::lfo, lfo, "beatSync") = 1.0f;
    patchParam (patch, ModuleType::lfo, lfo, "rate") = (float) (100.0 * u * u * u * u);
    patchParam (patch, ModuleType::lfo, lfo, "triplets") = bestVariant == 1 ? 1.0f : 0.0f;
    patchParam (patch, ModuleType::lfo, lfo, "dotted") = bestVariant == 2 ? 1.0f : 0.0f;

    const float d = std::clamp (settings.depth, 0.0f, 1.0f);
    if (settings.toFilter)
    {
        // Has to precede the cutoff change below, because it overwrites the cutoff when it
        // switches the filter on.
        ensureFirstFilter (patch, "MG Low 24", 700.0f);
        addRouteAnySlot (patch, source, paramDestination (ModuleType::filt, 0, "freq"), -38.0f * d, false);
        auto& freq = patchParam (patch, ModuleType::filt, 0, "freq");
        freq = std::clamp (freq + 0.2f * d, 0.2f, 1.0f);
    }
    else
    {
        patchParam (patch, ModuleType::global, 0, "amp") = 0.5f;
        addRouteAnySlot (patch, source, paramDestination (ModuleType::global, 0, "amp"), -50.0f * d, false);
    }
    return lfo;
}

void removeGroove (Patch& patch)
{
    const int lfo = findGrooveLfo (patch);
    if (lfo < 0)
        return;
    const auto source = (ModSource) (modsrc::lfo1 + lfo);
    for (int s = 0; s < (int) patch.modSlots.size(); ++s)
    {
        if (patch.modSlots[(size_t) s].source != source)
            continue;
        patch.modSlots[(size_t) s] = ModSlot();
        patchParam (patch, ModuleType::mod, s, "amount") = 0.0f;
    }
    patch.lfoShapes[(size_t) lfo] = defaultLfoCurve();
    // Clearing the name is what stops findGrooveLfo from finding this LFO again.
    patch.lfoShapeNames[(size_t) lfo] = {};
}

} // namespace nemra
