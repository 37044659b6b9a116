/*
 * Measures mono audio and sample names for the chopping tools. Onset strengths come from the rises
 * between hopEnergies values, while brightness and flatness share one windowed transform and
 * differ only in how they sum its bins. detectKey runs its own transform along the whole signal,
 * gathers peaks into twelve pitch classes and matches them against key profiles. No state is kept
 * between calls, though the caller lends the transform for the two spectral measures. Input that
 * is too short or silent mostly yields a marker value such as -1 or 1000, which callers must tell
 * apart from a real reading.
 */
#include "tools/FlipAnalysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <string>

namespace nemra
{

namespace
{

// Weights by semitones above the tonic, so entry 0 is the tonic and entry 7 the fifth. detectKey
// rotates them to each of the twelve tonics.
constexpr std::array<double, 12> kMajorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> kMinorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };
constexpr const char* kNoteNames[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

constexpr int kKeyOrder = 13; // 8,192 points
constexpr double kTwoPi = 6.283185307179586;

bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
bool isSeparator (juce::juce_wchar c) noexcept { return c == ' ' || c == '_' || c == '-' || c == ':'; }

// Reads the number at the start of the text and ignores what follows it. Failure gives 0, which
// the range tests of both kinds of caller reject.
double parseNumber (const std::string& text)
{
    double value = 0.0;
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && std::isfinite (value) ? value : 0.0;
}

// Wider than the 60 to 200 asked of a lone number, because here "bpm" stands next to it.
bool isTempo (double v) noexcept { return v >= 50.0 && v <= 250.0; }

// The Hann-windowed stretch [start, start + len) of `mono`, zero-padded to the transform's size;
// magnitudes of bins 0..N/2 into `mags`.
void windowedMagnitudes (const std::vector<float>& mono, int start, int len, dsp::RealFft& fft,
                         std::vector<float>& mags)
{
    // The caller must make sure that `len` is at most N and that the stretch lies inside `mono`;
    // neither is checked here.
    const int N = fft.size();
    std::vector<float> buffer ((size_t) N, 0.0f);
    // A single sample would otherwise divide by zero.
    const double denom = len > 1 ? (double) (len - 1) : 1.0;
    for (int i = 0; i < len; ++i)
        buffer[(size_t) i] = (float) ((double) mono[(size_t) (start + i)] * (0.5 - 0.5 * std::cos (kTwoPi * i / denom)));
    std::vector<dsp::RealFft::Complex> bins ((size_t) N / 2 + 1);
    fft.forward (buffer.data(), bins.data());
    mags.resize (bins.size());
    for (size_t k = 0; k < bins.size(); ++k)
        mags[k] = std::abs (bins[k]);
}

} // namespace

std::vector<double> hopEnergies (const float* samples, int count, int hop)
{
    std::vector<double> energy;
    if (samples == nullptr || count <= 0 || hop <= 0)
        return energy;
    // Samples after the last whole hop are dropped: 1000 samples at a hop of 220 give 4 hops.
    const int frames = count / hop;
    energy.resize ((size_t) frames);
    double previous = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        for (int i = f * hop; i < f * hop + hop; ++i)
        {
            const double x = samples[i];
            // The difference term weighs fast changes more than steady level, so a bright attack
            // stands out over a sustained low note.
            sum += 0.25 * x * x + (x - previous) * (x - previous);
            previous = x;
        }
        energy[(size_t) f] = std::sqrt (sum / hop);
    }
    return energy;
}

std::vector<float> onsetEnvelope (const std::vector<float>& mono, double sampleRate, int& hop)
{
    // 5 ms is 220 samples at 44.1 kHz; below 6.4 kHz the minimum of 32 takes over. Clamping before
    // the cast keeps a huge rate from overflowing int.
    hop = std::max (32, (int) std::clamp (0.005 * sampleRate, 0.0, 1.0e6));
    const auto energy = hopEnergies (mono.data(), (int) mono.size(), hop);
    std::vector<float> onset (energy.size());
    double largest = 0.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        // The first hop counts with its full energy, so a sample that begins right on a hit has an
        // onset at 0. Falling energy counts as 0.
        const double d = i == 0 ? energy[0] : std::max (0.0, energy[i] - energy[i - 1]);
        onset[i] = (float) d;
        largest = std::max (largest, d);
    }
    // Near silence is left unscaled, so faint noise is not blown up into full-strength onsets.
    if (largest > 1.0e-9)
        for (auto& d : onset)
            d = (float) (d / largest);
    return onset;
}

// Numbers beside "bpm" are tried first, the one before it and then the one after, for each place
// it occurs. Only if none is a plausible tempo does a lone number count.
double tempoFromName (const juce::String& name)
{
    const juce::String lower = name.toLowerCase();
    std::vector<juce::juce_wchar> s;
    // One entry per character, so the positions from String::indexOf can index `s` directly.
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
        s.push_back (*p);
    const int size = (int) s.size();
    const auto text = [&s] (int from, int to)
    {
        std::string run;
        // A decimal comma becomes a dot for parseNumber. The narrowing cast loses nothing, since
        // the runs passed in hold only digits, dots and commas.
        for (int i = from; i < to; ++i)
            run.push_back (s[(size_t) i] == ',' ? '.' : (char) s[(size_t) i]);
        return run;
    };

    for (int at = lower.indexOf ("bpm"); at >= 0; at = lower.indexOf (at + 1, "bpm"))
    {
        int q = at;
        while (q > 0 && isSeparator (s[(size_t) q - 1]))
            --q;
        int r = q;
        while (r > 0)
        {
            const auto c = s[(size_t) r - 1];
            // Walking backwards, a dot or comma belongs to the number only with a digit before it:
            // "loop 92,5bpm" gives 92.5, while in "v.92bpm" the run stops at the dot.
            if (isDigit (c) || ((c == '.' || c == ',') && r >= 2 && isDigit (s[(size_t) r - 2])))
                --r;
            else
                break;
        }
        if (r < q)
        {
            const double v = parseNumber (text (r, q));
            if (isTempo (v))
                return v;
        }

        int b = at + 3;
        while (b < size && isSeparator (s[(size_t) b]))
            ++b;
        int e = b;
        while (e < size && (isDigit (s[(size_t) e]) || (s[(size_t) e] == '.' && e + 1 < size && isDigit (s[(size_t) e + 1]))))
            ++e;
        if (e > b)
        {
            const double v = parseNumber (text (b, e));
            if (isTempo (v))
                return v;
        }
    }

    // Without a usable "bpm", exactly one free-standing number of two or three digits from 60 to
    // 200 is accepted. "beat_100" gives 100, "100_120" is ambiguous and gives 0, and "Kit90" is
    // passed over because a letter touches the digits.
    int found = 0;
    double candidate = 0.0;
    for (int i = 0; i < size;)
    {
        if (! isDigit (s[(size_t) i]))
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < size && isDigit (s[(size_t) j]))
            ++j;
        const bool clearBefore = i == 0 || ! juce::CharacterFunctions::isLetterOrDigit (s[(size_t) i - 1]);
        const bool clearAfter = j == size || ! juce::CharacterFunctions::isLetterOrDigit (s[(size_t) j]);
        if (clearBefore && clearAfter && (j - i == 2 || j - i == 3))
        {
            const double v = parseNumber (text (i, j));
            if (v >= 60.0 && v <= 200.0)
            {
                ++found;
                candidate = v;
            }
        }
        i = j;
    }
    return found == 1 ? candidate : 0.0;
}

int fitWholeBars (double bpm, int frames, double sampleRate)
{
    // Written as a negation so that a NaN rate fails too. The cap of 1e9 keeps the cast to int in
    // range.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || frames < (int) std::min (0.5 * sampleRate, 1.0e9))
        return 0;
    if (! (bpm >= 60.0 && bpm <= 200.0))
        return 0;
    const double seconds = frames / sampleRate;
    // A bar of four beats lasts 240 / bpm seconds. At 120 BPM, 4.1 s is 2.05 bars, rounded to 2;
    // the excess of 0.1 s is under the 0.5 s allowed, so it fits. At 3.8 s it is 0.2 s short, more
    // than the sixteenth of 0.125 s, and the result is 0.
    const double bars = std::round (seconds * bpm / 240.0);
    if (bars < 1.0 || bars > 16.0)
        return 0;
    const double excess = seconds - bars * 240.0 / bpm;
    return excess >= -15.0 / bpm && excess <= std::min (0.6, 60.0 / bpm) ? (int) bars : 0;
}

void detectKey (const std::vector<float>& mono, double sampleRate, int& key, bool& minor, int& tonic)
{
    // Set before any return, so every early exit reports no key and no tonic.
    key = -1;
    minor = false;
    tonic = -1;
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    dsp::RealFft fft (kKeyOrder);
    const int N = fft.size();
    const int n = (int) mono.size();
    // Frames overlap by half on short samples. On long ones the hop grows so that about 50 frames
    // cover the whole length, which bounds the work.
    const int hop = std::max (N / 2, (n - N) / 48);

    std::vector<float> window ((size_t) N);
    for (int i = 0; i < N; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (kTwoPi * i / (N - 1)));

    std::array<double, 12> chroma {};
    std::vector<float> frame ((size_t) N);
    std::vector<dsp::RealFft::Complex> bins ((size_t) N / 2 + 1);
    std::vector<float> mags ((size_t) N / 2 + 1);
    // The end test sits at the bottom, so even a sample shorter than one frame is analysed once,
    // padded with zeros. The wide counter keeps start + N from overflowing.
    for (long long start = 0;; start += hop)
    {
        for (int i = 0; i < N; ++i)
            frame[(size_t) i] = start + i < n ? mono[(size_t) (start + i)] * window[(size_t) i] : 0.0f;
        fft.forward (frame.data(), bins.data());
        for (size_t k = 0; k < bins.size(); ++k)
            mags[k] = std::abs (bins[k]);
        for (int k = 2; k <= N / 2 - 1; ++k)
        {
            const double f = k * sampleRate / N;
            if (f < 55.0 || f > 1760.0)
                continue;
            // Only local peaks count. Strict on the left and not on the right, the test takes a
            // top of two equal bins once.
            if (mags[(size_t) k] > mags[(size_t) k - 1] && mags[(size_t) k] >= mags[(size_t) k + 1])
            {
                // Nearest equal-tempered note with 440 Hz as 69; 261.6 Hz gives 60, pitch class 0.
                // The square root below keeps a few loud partials from drowning the rest.
                const int note = (int) std::round (12.0 * std::log2 (f / 440.0)) + 69;
                chroma[(size_t) (((note % 12) + 12) % 12)] += std::sqrt ((double) mags[(size_t) k]);
            }
        }
        if (start + N >= n)
            break;
    }

    double total = 0.0;
    for (double c : chroma)
        total += c;
    // Silence has no peaks and ends here; the negated test stops a NaN as well.
    if (! (total / 12.0 > 0.0))
        return;

    std::array<double, 12> centred {};
    double chromaSquares = 0.0;
    for (int p = 0; p < 12; ++p)
    {
        // Removing the mean from both the chroma and the profile makes `r` below a correlation
        // from -1 to 1, independent of loudness.
        centred[(size_t) p] = chroma[(size_t) p] - total / 12.0;
        chromaSquares += centred[(size_t) p] * centred[(size_t) p];
    }

    double best = 0.0;
    int bestKey = -1;
    bool bestMinor = false;
    for (int t = 0; t < 12; ++t)
    {
        for (int mode = 0; mode < 2; ++mode)
        {
            const auto& profile = mode == 0 ? kMajorProfile : kMinorProfile;
            double mean = 0.0;
            for (double v : profile)
                mean += v;
            mean /= 12.0;
            double profileSquares = 0.0, dot = 0.0;
            for (int p = 0; p < 12; ++p)
            {
                // Rotates the profile to tonic t. For t = 9 (A), class 0 (C) reads entry 3, the
                // minor third above the tonic.
                const double pc = profile[(size_t) (((p - t) % 12 + 12) % 12)] - mean;
                profileSquares += pc * pc;
                dot += centred[(size_t) p] * pc;
            }
            const double denom = chromaSquares * profileSquares;
            const double r = denom > 0.0 ? dot / std::sqrt (denom) : 0.0;
            // Starting from 0 with a strict test, a key needs a positive correlation, and major
            // wins an exact tie with minor.
            if (r > best)
            {
                best = r;
                bestKey = t;
                bestMinor = mode == 1;
            }
        }
    }

    int peakClass = 0;
    for (int p = 1; p < 12; ++p)
        if (chroma[(size_t) p] > chroma[(size_t) peakClass])
            peakClass = p;
    const double peak = chroma[(size_t) peakClass];
    int strong = 0;
    for (double c : chroma)
        if (c >= 0.5 * peak)
            ++strong;

    // A key needs a good match, a peak of at least 1.6 times the average class and three classes
    // at half the peak or more. One repeated note therefore gives no key, however well it
    // correlates.
    if (bestKey >= 0 && best >= 0.6 && peak >= total * 2.0 / 15.0 && strong >= 3)
    {
        key = bestKey;
        minor = bestMinor;
        tonic = key;
        return;
    }
    minor = false;
    // Without a key, the strongest class still serves as tonic if it reaches 2.5 times the
    // average.
    if (peak >= total * 5.0 / 24.0)
        tonic = peakClass;
}

juce::String keyName (int key, bool minor)
{
    if (key < 0 || key > 11)
        return {};
    return juce::String (kNoteNames[key]) + (minor ? " minor" : " major");
}

float spectralCentroid (const std::vector<float>& mono, int start, int end, double sampleRate, dsp::RealFft& fft)
{
    const int N = fft.size();
    if (start < 0 || start >= (int) mono.size())
        return 1000.0f;
    // Looks at no more than the first N samples of the stretch. An end at or before the start
    // makes `len` zero or negative, which the next test catches.
    const int len = std::min ({ end - start, N, (int) mono.size() - start });
    if (len < 64)
        return 1000.0f;
    std::vector<float> mags;
    windowedMagnitudes (mono, start, len, fft, mags);
    double num = 0.0, den = 0.0;
    for (int k = 1; k <= N / 2; ++k)
    {
        const double f = k * sampleRate / N;
        if (f < 30.0 || f > 16000.0)
            continue;
        num += f * mags[(size_t) k];
        den += mags[(size_t) k];
    }
    // Mean frequency weighted by magnitude: equal bins at 100 and 300 Hz give 200.
    return den > 0.0 ? (float) (num / den) : 1000.0f;
}

float spectralFlatness (const std::vector<float>& mono, int start, int end, double sampleRate, dsp::RealFft& fft)
{
    const int N = fft.size();
    if (start < 0)
        return -1.0f;
    const int len = std::min ({ N, end - start, (int) mono.size() - start });
    if (len < 256)
        return -1.0f;
    std::vector<float> mags;
    windowedMagnitudes (mono, start, len, fft, mags);
    int count = 0;
    double sumLog = 0.0, sum = 0.0;
    for (int k = 1; k <= N / 2; ++k)
    {
        const double f = k * sampleRate / N;
        if (f < 300.0 || f > 8000.0)
            continue;
        // The small offset keeps the logarithm finite for an empty bin.
        const double a = mags[(size_t) k] + 1.0e-9;
        ++count;
        sumLog += std::log (a);
        sum += a;
    }
    if (count > 0 && sum > 1.0e-6)
        return (float) (std::exp (sumLog / count) * count / sum);
    return -1.0f;
}

double windowRms (const std::vector<float>& mono, int from, int to, int limit)
{
    const int a = std::max (0, from);
    const int b = std::min ({ to, limit, (int) mono.size() });
    // Also covers a window that lies outside the signal, where b - a is negative.
    if (b - a < 16)
        return -1.0;
    double sum = 0.0;
    for (int i = a; i < b; ++i)
        sum += (double) mono[(size_t) i] * mono[(size_t) i];
    return std::sqrt (sum / (b - a));
}

float upperMedian (std::vector<float> values)
{
    if (values.empty())
        return -1.0f;
    // The vector is taken by value, so the partial sort leaves the caller's order alone. For 1, 2,
    // 3, 4 the result is 3, not 2.5.
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

} // namespace nemra
