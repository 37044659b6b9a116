/*
 * Cuts up to 30 seconds of audio into at most 32 chops, each with a start, end, strength,
 * brightness and kind. chopBuffer, chopFile and rechop obtain the audio in different ways and hand
 * it to chopSample. That function looks for a tempo, places cuts on a sixteenth-note grid or at
 * onsets of an envelope, then sorts, merges and thins them. Ends, brightness and kinds come last
 * because they depend on the final starts. The cut audio is stored in the result, and chop
 * positions count frames of that stored copy.
 */
#include "tools/Flip.h"

#include "engine/dsp/RealFft.h"
#include "engine/sample/SampleImport.h"
#include "tools/FlipAnalysis.h"
#include "tools/Groove.h"
#include "tools/LabTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

namespace nemra
{

namespace
{

constexpr int kMaxChops = 32;
constexpr int kOverviewBins = 512;
constexpr int kChopFftOrder = 11;
constexpr double kMaxSeconds = 30.0;
// These bounds keep frame counts in an int: 30 s at the highest rate is 30,000,000 frames.
constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 1.0e6;

// Shortest text of a double, independent of the locale ("2", "0.5").
juce::String numberText (double value)
{
    // to_chars writes no terminating zero, so the length is taken from the returned end pointer.
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return juce::String (text, (size_t) (result.ptr - text));
}

// Copies of at most the first 30 s of a sample's channels; a right channel of another length is
// left out, as the chopper would drop it. Untrimmed chopping gives the same result from these as
// from the whole sample without copying a long file.
std::pair<std::vector<float>, std::vector<float>> leadingChannels (const dsp::SampleBuffer& sample, double sampleRate)
{
    // The range test comes before the cast because converting NaN or a huge product to size_t is
    // undefined. With a rate outside the range everything is copied, and chopSample then rejects
    // the rate.
    const size_t limit = sampleRate >= kMinRate && sampleRate <= kMaxRate ? (size_t) (kMaxSeconds * sampleRate)
                                                                           : sample.left.size();
    const size_t frames = std::min (sample.left.size(), limit);
    std::vector<float> left (sample.left.begin(), sample.left.begin() + (std::ptrdiff_t) frames), right;
    if (sample.right.size() == sample.left.size())
        right.assign (sample.right.begin(), sample.right.begin() + (std::ptrdiff_t) frames);
    return { std::move (left), std::move (right) };
}

// Indexes ordered by falling strength; equal strengths keep their order.
std::vector<size_t> byFallingStrength (const std::vector<Chop>& chops)
{
    std::vector<size_t> order (chops.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::stable_sort (order.begin(), order.end(),
                      [&chops] (size_t a, size_t b) { return chops[a].strength > chops[b].strength; });
    return order;
}

void sortByStart (std::vector<Chop>& chops)
{
    std::stable_sort (chops.begin(), chops.end(), [] (const Chop& a, const Chop& b) { return a.start < b.start; });
}

// The analysis state of one chopping.
struct Cutter
{
    // Both envelopes of data are held by reference, so the vectors must outlive the Cutter.
    const std::vector<float>& mono;
    const std::vector<float>& env;
    int hop;
    double sampleRate;
    // Frames per sixteenth step, for example 6000 at 48000 Hz and 120 BPM.
    double fps;

    int E() const { return (int) env.size(); }

    // A chop on grid step s, moved onto a strong onset close enough to the step.
    Chop gridChop (int s) const
    {
        const int z = nearestOnset (env, hop, fps, s);
        const double ideal = fps * s;
        const int a = std::clamp ((int) (ideal / hop), 0, E() - 1);
        const float strength = env[(size_t) z];
        // A cut on an onset starts 4 ms early (192 frames at 48000 Hz) so that the attack is not
        // clipped.
        const int lead = (int) (0.004 * sampleRate);
        Chop chop;
        // The onset wins only if its level is at least 0.15 and it lies within half a step of the
        // grid position. Otherwise the cut stays exactly on the grid.
        chop.start = strength >= 0.15f && (double) hop * std::abs (z - a) <= 0.5 * fps
                         ? std::max (0, hop * z - lead)
                         : (int) ideal;
        chop.step = s;
        // The floor of 0.3 keeps a grid cut in a quiet place from counting as almost nothing when
        // chops are later compared by strength.
        chop.strength = std::max (0.3f, strength);
        return chop;
    }
};

} // namespace

// Returns the envelope index of the strongest bin around a step, not of the closest peak. The
// window reaches about a quarter step back and half a step forward. With hop 32 and 6000 frames
// per step, step 4 maps to bin 750 and bins 704 to 842 are searched.
int nearestOnset (const std::vector<float>& env, int hop, double framesPerStep, int step)
{
    const int E = (int) env.size();
    if (E == 0 || hop <= 0)
        return 0;
    const double ratio = framesPerStep / hop;
    // The inner clamp works on doubles, so a far-off step cannot overflow the conversion to int;
    // the outer one then keeps the index inside the envelope.
    const int idx = std::clamp ((int) std::clamp (step * ratio, -1.0, (double) E), 0, E - 1);
    const int w = std::max (1, (int) std::min (ratio * 0.5, (double) E));
    int best = idx;
    // The strict comparison leaves the grid bin in place when nothing around it is louder, and
    // picks the earliest of equal peaks.
    for (int k = std::max (0, idx - w / 2); k < std::min (idx + w, E); ++k)
        if (env[(size_t) k] > env[(size_t) best])
            best = k;
    return best;
}

// Greedy thinning: chops are tried from strongest to weakest, and one is kept only if it is at
// least gap frames from those already kept. With gap 1200 and starts 0, 1000 and 2500 of strength
// 0.5, 0.9 and 0.6, the chops at 1000 and 2500 stay and the one at 0 goes. The result is back in
// time order.
std::vector<Chop> spaceChops (std::vector<Chop> chops, int gap)
{
    std::vector<Chop> kept;
    for (size_t i : byFallingStrength (chops))
    {
        const auto& chop = chops[i];
        const bool farEnough = std::all_of (kept.begin(), kept.end(), [&] (const Chop& k)
                                            { return std::abs ((long long) chop.start - k.start) >= gap; });
        if (farEnough)
            kept.push_back (chop);
    }
    sortByStart (kept);
    return kept;
}

// Groups the chops into kinds 0, 1 and 2 by a small k-means on the logarithm of brightness, so
// distances are in octaves. Brightness must already be set. A single chop, or a set too alike to
// split, gets kind 1 throughout.
void classifyChops (std::vector<Chop>& chops)
{
    for (auto& chop : chops)
        chop.kind = 1;
    if (chops.size() < 2)
        return;

    std::vector<double> v;
    // The floor of 20 keeps the logarithm finite for a brightness of zero or below.
    for (const auto& chop : chops)
        v.push_back (std::log2 (std::max (20.0, (double) chop.brightness)));
    auto sorted = v;
    std::sort (sorted.begin(), sorted.end());
    // Below a spread of 1.2 octaves, a factor of about 2.3, the split would be arbitrary.
    if (! (sorted.back() - sorted.front() >= 1.2))
        return;

    // Seeding from the lowest, median and highest values makes the result repeatable. Brightness
    // 100, 200 and 3200 gives about 6.6, 7.6 and 11.6, so each chop starts as its own centre and
    // the kinds are 0, 1 and 2.
    double centre[3] = { sorted.front(), sorted[sorted.size() / 2], sorted.back() };
    std::vector<int> cls (v.size(), 1);
    for (int round = 0; round < 16; ++round)
    {
        double sum[3] = {}, count[3] = {};
        for (size_t i = 0; i < v.size(); ++i)
        {
            // Strict comparisons send ties to the lower class number.
            int c = std::abs (v[i] - centre[1]) < std::abs (v[i] - centre[0]) ? 1 : 0;
            if (std::abs (v[i] - centre[2]) < std::abs (v[i] - centre[c]))
                c = 2;
            cls[i] = c;
            sum[c] += v[i];
            count[c] += 1.0;
        }
        // A class that received no chop keeps its old centre, which avoids dividing by zero.
        for (int c = 0; c < 3; ++c)
            if (count[c] > 0.0)
                centre[c] = sum[c] / count[c];
    }
    for (size_t i = 0; i < chops.size(); ++i)
        chops[i].kind = cls[i];
}

// Does the whole chopping. On failure it returns false with error set, and out holds just the name
// and rate; on success out is complete. The channels are taken by value because they are trimmed
// here and finally moved into the result.
bool chopSample (std::vector<float> left, std::vector<float> right, double sampleRate, const juce::String& name,
                 double bpmHint, bool trim, int division, ChopResult& out, juce::String& error)
{
    const juce::String sampleName = name; // `name` may live inside `out`
    out = ChopResult();
    out.name = sampleName;
    out.sampleRate = sampleRate;

    // Written as a negated range so that NaN is rejected too.
    if (! (sampleRate >= kMinRate && sampleRate <= kMaxRate))
    {
        error = "The sample rate is not valid";
        return false;
    }

    if (! right.empty() && right.size() != left.size())
        right.clear();
    const bool stereo = ! right.empty();
    // Uses the louder channel, so sound on one side alone still counts. It reads left and right by
    // reference and must not be called once they have been moved away.
    const auto level = [&] (size_t i) { return std::max (std::abs (left[i]), stereo ? std::abs (right[i]) : 0.0f); };

    if (trim && ! left.empty())
    {
        const size_t n = left.size();
        // j becomes the first frame at or above the threshold and i one past the last. If no frame
        // reaches it, both stay at n, at most the final 10 ms survive, and the length check below
        // rejects them.
        size_t j = n, i = n;
        for (size_t k = 0; k < n; ++k)
            if (level (k) >= 1.0e-4f)
            {
                j = k;
                break;
            }
        for (size_t k = n; k > j; --k)
            if (level (k - 1) >= 1.0e-4f)
            {
                i = k;
                break;
            }
        const size_t pad = (size_t) (0.01 * sampleRate);
        const size_t from = j > pad ? j - pad : 0;
        const size_t to = std::min (n, i + pad);
        left = std::vector<float> (left.begin() + (std::ptrdiff_t) from, left.begin() + (std::ptrdiff_t) to);
        if (stereo)
            right = std::vector<float> (right.begin() + (std::ptrdiff_t) from, right.begin() + (std::ptrdiff_t) to);
    }

    // The limit is applied after trimming, so removed leading silence does not use up the 30
    // seconds.
    const size_t maxFrames = (size_t) (kMaxSeconds * sampleRate);
    if (left.size() > maxFrames)
    {
        left.resize (maxFrames);
        if (stereo)
            right.resize (maxFrames);
    }

    const int n = (int) left.size();
    if (n < (int) (0.05 * sampleRate))
    {
        error = "Too short to chop";
        return false;
    }

    std::vector<float> mono ((size_t) n);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // Averaging cannot exceed the louder channel, so peak is never below the mono level and
        // the overview stays within 0 to 1.
        mono[(size_t) i] = stereo ? 0.5f * left[(size_t) i] + 0.5f * right[(size_t) i] : left[(size_t) i];
        peak = std::max (peak, level ((size_t) i));
    }
    if (! (peak >= 1.0e-4f))
    {
        error = "There is no sound in it";
        return false;
    }

    // Analysis
    int hop = 32;
    const auto env = onsetEnvelope (mono, sampleRate, hop);
    const int E = (int) env.size();
    detectKey (mono, sampleRate, out.key, out.minor, out.tonic);
    const double nameBpm = tempoFromName (sampleName);

    // Tempo
    double bpm = 0.0;
    int bars = 0;
    bool trusted = false;
    // A tempo in the name is tried before the caller's hint. Either one is accepted only if the
    // length fits it as whole bars, and then needs no further proof.
    for (double candidate : { nameBpm, bpmHint })
    {
        const int fit = fitWholeBars (candidate, n, sampleRate);
        if (fit > 0)
        {
            bpm = candidate;
            bars = fit;
            trusted = true;
            break;
        }
    }
    if (bars == 0)
    {
        Groove groove;
        // Detection needs at least one second of audio, and tempos outside 70 to 180 BPM are
        // discarded.
        if (n >= (int) sampleRate
            && detectGroove (mono.data(), n, sampleRate, nameBpm > 0.0 ? nameBpm : bpmHint, groove, 16)
            && groove.bpm >= 70.0 && groove.bpm <= 180.0)
        {
            bpm = groove.bpm;
            bars = groove.bars;
            // A detected tempo very near a whole number is believed at once: 120.01 passes, 120.4
            // has to prove itself against the onsets below.
            trusted = std::abs (bpm - std::round (bpm)) < 0.02;
        }
    }

    const int steps = bars * 16;
    // A sixteenth lasts 15 / bpm seconds. Without bars, bpm is 0, so 1.0 stands in to avoid the
    // division.
    const double fps = bars > 0 ? sampleRate * 15.0 / bpm : 1.0;
    const int loopFrames = bars > 0 ? (int) std::min ((double) n, std::round (steps * fps)) : n;
    const int loopEnv = std::min (loopFrames / hop, E);
    const Cutter cutter { mono, env, hop, sampleRate, fps };
    const int lead = (int) (0.004 * sampleRate);

    // Division
    out.division = division;
    if (division != 0 && bars == 0)
    {
        out.division = 0;
        out.message = "No tempo in it to cut by bars: cut at its hits";
    }

    if (out.division != 0)
    {
        const int unit = out.division == 1 ? 16 : out.division == 2 ? 8 : out.division == 3 ? 4 : 2;
        int size = unit;
        // Doubles the spacing until the count fits. A 16-bar loop has 256 steps; cut each beat (4
        // steps) it would give 64 chops, so size becomes 8, giving 32 chops and "2 beats" in the
        // message.
        while (steps / size > kMaxChops)
            size *= 2;
        if (size != unit)
            out.message = "A long loop: cut every " + numberText (size * 0.25) + " beats to keep " + juce::String (kMaxChops)
                          + " chops";
        for (int s = 0; s < steps; s += size)
            out.chops.push_back (cutter.gridChop (s));
        out.tempoFound = true;
        out.bpm = bpm;
        out.bars = bars;
    }
    else
    {
        std::vector<Chop> hits;

        if (bars > 0 && ! trusted && loopEnv > 2)
        {
            // Tests an unproven tempo: of the total strength of clear peaks, at least 70% must lie
            // near a grid step.
            double sum = 0.0, aligned = 0.0;
            for (int k = 1; k <= loopEnv - 2; ++k)
            {
                const float e = env[(size_t) k];
                if (e >= 0.25f && e >= env[(size_t) k - 1] && e >= env[(size_t) k + 1])
                {
                    // Position in steps. With hop 32 and 6000 frames per step, bin 190 is at 1.01
                    // and counts as aligned, while bin 280 is at 1.49 and does not.
                    const double pos = (double) k * hop / fps;
                    const double fraction = pos - std::floor (pos);
                    sum += e;
                    if (fraction < 0.2 || fraction > 0.7)
                        aligned += e;
                }
            }
            trusted = sum > 0.0 && aligned / sum >= 0.7;
        }

        if (bars > 0 && trusted)
        {
            out.tempoFound = true;
            out.bpm = bpm;
            out.bars = bars;
            std::vector<int> arg ((size_t) steps);
            std::vector<float> levels ((size_t) steps);
            for (int s = 0; s < steps; ++s)
            {
                arg[(size_t) s] = nearestOnset (env, hop, fps, s);
                levels[(size_t) s] = env[(size_t) arg[(size_t) s]];
            }
            auto sorted = levels;
            std::sort (sorted.begin(), sorted.end());
            // Levels are scaled by roughly their 90th percentile, so one very loud hit does not
            // push the rest under the 0.12 threshold. For 32 steps that is sorted index 27. The
            // lower bound avoids dividing by zero.
            const float scale = 1.0f / std::max (sorted[(size_t) ((steps - 1) * 9 / 10)], 1.0e-6f);
            for (int s = 0; s < steps; ++s)
            {
                const float m = std::min (1.0f, levels[(size_t) s] * scale);
                if (m >= 0.12f)
                    hits.push_back ({ std::max (0, hop * arg[(size_t) s] - lead), 0, s, m, 0.0f, 1 });
            }
        }
        else
        {
            // Shortest distance between hits, 60 ms in envelope bins: 90 bins at 48000 Hz with hop
            // 32. Starting last at -X lets bin 0 qualify.
            const int X = std::max (1, (int) (sampleRate * 0.06 / hop));
            int last = -X;
            for (int b = 0; b < E; ++b)
            {
                const float e = env[(size_t) b];
                if (e < 0.15f || b - last < X)
                    continue;
                bool isPeak = true;
                for (int k = std::max (0, b - X / 2); k <= std::min (b + X / 2, E - 1) && isPeak; ++k)
                    isPeak = e >= env[(size_t) k];
                if (! isPeak)
                    continue;
                // Step -1 marks a hit that belongs to no grid. End and brightness are placeholders
                // until the finishing stage.
                hits.push_back ({ std::max (0, b * hop - lead), 0, -1, e, 0.0f, 1 });
                last = b;
            }
            // Audio before a first hit later than 30 ms gets its own chop, so the beginning is not
            // lost.
            if (hits.empty() || hits.front().start > (int) (0.03 * sampleRate))
                hits.insert (hits.begin(), Chop { 0, 0, -1, hits.empty() ? 1.0f : 0.5f, 0.0f, 1 });
        }

        // Material: tonal sounds are cut more sparsely than drums.
        dsp::RealFft fft (kChopFftOrder);
        std::vector<float> sustains, flatness;
        const int attackLength = (int) (0.03 * sampleRate);
        const int bodyFrom = (int) (0.06 * sampleRate), bodyTo = (int) (0.16 * sampleRate);
        for (size_t c = 0; c < hits.size(); ++c)
        {
            const int start = hits[c].start;
            const int end = c + 1 < hits.size() ? hits[c + 1].start : n;
            const double attack = windowRms (mono, start, start + attackLength, end);
            const double body = windowRms (mono, start + bodyFrom, start + bodyTo, end);
            // Compares the level 60 to 160 ms after the hit with its first 30 ms. Near 0 means it
            // dies away quickly, near or above 1 that it rings on. A silent attack counts as 1 and
            // a negative body as 0.
            sustains.push_back (! (attack > 1.0e-9) ? 1.0f : body >= 0.0 ? (float) std::min (2.0, body / attack) : 0.0f);
            const float flat = spectralFlatness (mono, start, end, sampleRate, fft);
            if (flat >= 0.0f)
                flatness.push_back (flat);
        }
        const float sus = upperMedian (sustains), fl = upperMedian (flatness);
        bool tonal;
        // A detected key settles it. Otherwise low flatness means tonal, and the middle range from
        // 0.3 to 0.45 also needs strong sustain. A negative flatness counts as absent and leaves
        // sustain to decide.
        if (out.key >= 0)
            tonal = true;
        else if (fl < 0.0f)
            tonal = sus >= 0.5f;
        else
            tonal = fl < 0.3f || (fl < 0.45f && sus >= 0.8f);

        // Too few hits to be useful, so the loop is cut evenly instead: 2 bars every 2 steps and 4
        // bars every 4 steps both give 16 chops.
        if (out.tempoFound && hits.size() < 8)
        {
            const int every = bars <= 2 ? 2 : 4;
            for (int s = 0; s < steps; s += every)
                out.chops.push_back (cutter.gridChop (s));
        }
        else if (out.tempoFound)
        {
            int gridSteps = tonal ? (bars <= 1 ? 2 : 4) : 1;
            // Rounds steps / 32 up, so longer loops are spaced wider: 64 steps give at least 2.
            gridSteps = std::max (gridSteps, (steps + 31) / 32);
            // Hits sit on real onsets rather than exact steps, so 90% of the spacing is enough;
            // otherwise a slightly early hit would be dropped.
            out.chops = spaceChops (std::move (hits), std::max (1, (int) (gridSteps * fps * 0.9)));
        }
        else
        {
            const int gap = tonal ? std::max ((int) (0.2 * sampleRate), n / 32) : (int) (0.06 * sampleRate);
            out.chops = spaceChops (std::move (hits), gap);
        }
    }

    // Finishing
    const int mergeGap = (int) (0.03 * sampleRate);
    sortByStart (out.chops);
    std::vector<Chop> merged;
    // Needs the chops in time order. Of two cuts closer than 30 ms the stronger survives with its
    // own start, and the next cut is measured from that one.
    for (const auto& chop : out.chops)
    {
        if (merged.empty() || chop.start >= merged.back().start + mergeGap)
            merged.push_back (chop);
        else if (chop.strength > merged.back().strength)
            merged.back() = chop;
    }
    out.chops = std::move (merged);

    if (out.chops.size() > (size_t) kMaxChops)
    {
        const auto order = byFallingStrength (out.chops);
        std::vector<Chop> strongest;
        for (size_t i = 0; i < (size_t) kMaxChops; ++i)
            strongest.push_back (out.chops[order[i]]);
        sortByStart (strongest);
        out.chops = std::move (strongest);
    }

    // The first chop must cover the beginning: step 0 with a tempo, or a start within 30 ms
    // without one. If neither holds, a weak chop is put in front.
    if (out.tempoFound ? (out.chops.empty() || out.chops.front().step != 0)
                       : (out.chops.empty() || out.chops.front().start > mergeGap))
        out.chops.insert (out.chops.begin(), Chop { 0, 0, out.tempoFound ? 0 : -1, 0.3f, 0.0f, 1 });
    out.chops.front().start = 0;
    if (out.chops.size() > (size_t) kMaxChops)
    {
        // That insertion can make 33 chops. The search begins at 1 so the opening chop is never
        // the one removed.
        size_t weakest = 1;
        for (size_t i = 2; i < out.chops.size(); ++i)
            if (out.chops[i].strength < out.chops[weakest].strength)
                weakest = i;
        out.chops.erase (out.chops.begin() + (std::ptrdiff_t) weakest);
    }

    dsp::RealFft fft (kChopFftOrder);
    for (size_t c = 0; c < out.chops.size(); ++c)
    {
        auto& chop = out.chops[c];
        // Each chop runs to the start of the next and the last to n, so together they cover the
        // audio without gaps.
        chop.end = c + 1 < out.chops.size() ? out.chops[c + 1].start : n;
        chop.brightness = spectralCentroid (mono, chop.start, chop.end, sampleRate, fft);
    }
    classifyChops (out.chops);

    out.overview.assign ((size_t) kOverviewBins, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        // The product needs 64 bits: 30,000,000 frames times 512 overflows an int. With fewer than
        // 512 frames some bins stay 0.
        auto& bin = out.overview[(size_t) std::min<long long> (kOverviewBins - 1, (long long) i * kOverviewBins / n)];
        bin = std::max (bin, std::abs (mono[(size_t) i]) / peak);
    }

    out.frames = n;
    out.sample = dsp::makeSampleBuffer (std::move (left), std::move (right), sampleRate, sampleName.toStdString());
    return true;
}

// Chops audio held in memory, with silence trimmed from both ends. Channels past the second are
// ignored. An empty buffer fails before out is touched.
bool chopBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name, double bpmHint,
                 ChopResult& out, juce::String& error, int division)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (channels <= 0 || frames <= 0)
    {
        error = "There is no sound in it";
        return false;
    }
    const float* first = buffer.getReadPointer (0);
    std::vector<float> left (first, first + frames), right;
    if (channels >= 2)
        right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + frames);
    return chopSample (std::move (left), std::move (right), sampleRate, name, bpmHint, true, division, out, error);
}

bool chopFile (const juce::File& file, double bpmHint, ChopResult& out, juce::String& error, int division)
{
    // Only the first 30 s are chopped, so only they are read (at the file's own rate); inside a
    // Lab job the reading is the first half of its progress and stops when it is cancelled.
    const auto sample = dsp::loadSampleFile (file, nullptr, LabJob::readingOptions (0.0f, 0.5f, kMaxSeconds));
    if (sample == nullptr || sample->left.empty())
    {
        error = "Could not read " + file.getFileName();
        return false;
    }
    LabJob::reportProgress (0.5f); // read; the chopping follows
    auto [left, right] = leadingChannels (*sample, sample->sampleRate);
    // The name without extension is also searched for a tempo. Nothing is trimmed, so positions
    // still count from the start of the file.
    return chopSample (std::move (left), std::move (right), sample->sampleRate, file.getFileNameWithoutExtension(),
                       bpmHint, false, division, out, error);
}

// Cuts the stored audio of an earlier result again with another division. It is not trimmed again,
// so positions in both results refer to the same frames.
bool rechop (const ChopResult& source, int division, double bpmHint, ChopResult& out, juce::String& error)
{
    const auto sample = source.sample;
    if (sample == nullptr)
    {
        error = "Nothing to cut";
        return false;
    }
    // Rate and name are copied before chopSample resets out, which allows source and out to be the
    // same object.
    const double rate = source.sampleRate;
    const juce::String name = source.name;
    auto [left, right] = leadingChannels (*sample, rate);
    return chopSample (std::move (left), std::move (right), rate, name, bpmHint, false, division, out, error);
}

} // namespace nemra
