/*
 * Derives playback data from samples and caches it, and reads audio between frames with a sinc
 * table. getSampleSource looks in its cache and otherwise has buildSource pad the channels into a
 * first level, from which the halved levels, the double-rate version, the peaks and the slice
 * points are computed. getSampleOctaves instead halves the raw sample repeatedly. Both caches are
 * process-wide, each under its own mutex, and recognise a sample by object identity, so a sample
 * must not change once it has been passed in.
 */
#include "engine/sample/SampleSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace nemra::dsp
{

namespace
{

constexpr int kOctaveHalfTaps = 23;      // 47-tap octave decimator
constexpr int kLevelTaps = 31;           // half-band level filter
constexpr int kMinOctaveFrames = 64;
constexpr int kMaxOctaves = 6;
constexpr int kMinLevelFrames = 64;
constexpr std::int32_t kLongSourceFrames = 8'000'000;

/** The modified Bessel function of the first kind, order 0 (a Kaiser window's shape), by its series. */
double besselI0 (double z)
{
    // Each term of the series is the previous one times (z/2)^2 / m^2. The callers here pass at
    // most 8, where the 29th term is far below double precision.
    const double q = (z / 2.0) * (z / 2.0);
    double term = 1.0, sum = 1.0;
    for (int m = 1; m <= 29; ++m)
    {
        term *= q / (static_cast<double> (m) * m);
        sum += term;
    }
    return sum;
}
constexpr int kSliceBlock = 512;
constexpr int kMinSliceFrames = 2048;

// A Blackman-windowed sinc with its cutoff at 0.44 of the input's Nyquist frequency, a little
// under the 0.5 that halving the rate leaves, so the filter's slope has room before content folds
// back.
const std::array<float, 2 * kOctaveHalfTaps + 1>& octaveTaps()
{
    static const auto taps = []
    {
        std::array<float, 2 * kOctaveHalfTaps + 1> h {};
        constexpr float pi = 3.1415927f;
        float sum = 0.0f;
        for (int i = -kOctaveHalfTaps; i <= kOctaveHalfTaps; ++i)
        {
            float v = 0.44f;
            if (i != 0)
            {
                const auto fi = static_cast<float> (i);
                const float window = 0.42f + 0.5f * std::cos (pi * fi / 24.0f) + 0.08f * std::cos (pi * fi / 12.0f);
                v = window * std::sin (0.44f * pi * fi) / (pi * fi);
            }
            h[static_cast<size_t> (i + kOctaveHalfTaps)] = v;
            sum += v;
        }
        for (auto& v : h)
            v /= sum;
        return h;
    }();
    return taps;
}

// A half-band filter centred on tap 15. Its sinc crosses zero at even distances from the centre,
// so besides the centre tap the odd distances do the work. The Blackman window reaches 0 at taps 0
// and 30.
const std::array<float, kLevelTaps>& levelTaps()
{
    static const auto taps = []
    {
        std::array<double, kLevelTaps> g {};
        const double pi = 3.14159265358979323846;
        double sum = 0.0;
        for (int i = 0; i < kLevelTaps; ++i)
        {
            const double b = i - 15;
            const double sinc = b == 0.0 ? 1.0 : std::sin (pi * b / 2.0) / (pi * b / 2.0);
            const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 30.0) + 0.08 * std::cos (4.0 * pi * i / 30.0);
            g[static_cast<size_t> (i)] = window * sinc;
            sum += g[static_cast<size_t> (i)];
        }
        std::array<float, kLevelTaps> out {};
        for (size_t i = 0; i < g.size(); ++i)
            out[i] = static_cast<float> (g[i] / sum);
        return out;
    }();
    return taps;
}

// A channel copied between guard zeros, cut or zero-padded to `length` frames.
std::vector<float> guardPadded (const std::vector<float>& channel, std::int32_t length)
{
    // Frame 0 sits at index kSourceGuard, an offset that halveLevel, doubleLevel and detectSlices
    // rely on. A right channel shorter than the left is filled with zeros to the same length.
    std::vector<float> padded (static_cast<size_t> (length) + 2 * kSourceGuard, 0.0f);
    const auto n = std::min (channel.size(), static_cast<size_t> (length));
    std::copy_n (channel.begin(), n, padded.begin() + kSourceGuard);
    return padded;
}

SampleBuffer halfRateCopy (const SampleBuffer& s)
{
    SampleBuffer out;
    // Just the rate and the audio are carried over. Root note, loop points and name keep
    // SampleBuffer's defaults and must be read from the original sample.
    out.sampleRate = s.sampleRate * 0.5;
    out.left = decimateOctave (s.left);
    if (! s.right.empty())
        out.right = decimateOctave (s.right);
    return out;
}

// The key is weak but the octave set is owned here: a dead sample's set stays in memory until a
// later getSampleOctaves call sweeps the list.
struct OctaveCache
{
    std::mutex mutex;
    std::vector<std::pair<std::weak_ptr<const SampleBuffer>, std::shared_ptr<const SampleOctaves>>> entries;
};

struct SourceCacheEntry
{
    std::weak_ptr<const SampleBuffer> sample;   // guards against a reused address
    // Weak, so the cache does not keep playback data alive; once its last user lets go, a later
    // request builds it again.
    std::weak_ptr<const SampleSource> source;
};

struct SourceCache
{
    std::mutex mutex;
    std::map<const SampleBuffer*, SourceCacheEntry> entries;
};

OctaveCache& octaveCache()
{
    static OctaveCache cache;
    return cache;
}

SourceCache& sourceCache()
{
    static SourceCache cache;
    return cache;
}

std::shared_ptr<const SampleSource> buildSource (const SampleBuffer& sample, bool analyse)
{
    auto source = std::make_shared<SampleSource>();
    source->sampleRate = std::isfinite (sample.sampleRate) && sample.sampleRate > 0.0 ? sample.sampleRate : 44100.0;
    source->rootNote = std::isfinite (sample.rootNote) ? sample.rootNote : 60.0f;
    source->length = static_cast<std::int32_t> (sample.left.size());
    source->stereo = ! sample.right.empty();

    const std::int32_t wanted = ! analyse ? 1 : (source->length > kLongSourceFrames ? 3 : 8);
    source->levels.reserve (static_cast<size_t> (wanted));

    SampleSource::Level first;
    first.length = source->length;
    first.left = guardPadded (sample.left, source->length);
    if (source->stereo)
        first.right = guardPadded (sample.right, source->length);
    source->levels.push_back (std::move (first));

    while (static_cast<std::int32_t> (source->levels.size()) < wanted)
    {
        const auto& last = source->levels.back();
        // The chain can end before the wanted number of levels: 1000 frames give levels of 1000,
        // 500, 250, 125 and 63.
        if (last.length <= kMinLevelFrames)
            break;
        SampleSource::Level next;
        next.length = (last.length + 1) / 2;
        next.left = halveLevel (last.left, last.length);
        if (source->stereo)
            next.right = halveLevel (last.right, last.length);
        source->levels.push_back (std::move (next));
    }

    if (analyse && source->length <= kTwiceSourceFrames)
    {
        const auto& level = source->levels.front();
        source->twice.length = 2 * source->length;
        source->twice.left = doubleLevel (level.left, level.length);
        if (source->stereo)
            source->twice.right = doubleLevel (level.right, level.length);
    }

    // Peaks come from the left channel alone. A source with fewer frames than bins leaves some
    // bins at 0: with half as many frames as bins, frame i fills bin 2i.
    source->peaks.assign (kSourcePeakBins, 0.0f);
    const float* data = source->levels.front().left.data() + kSourceGuard;
    const auto length = static_cast<std::int64_t> (source->length);
    for (std::int64_t i = 0; i < length; ++i)
    {
        auto& peak = source->peaks[static_cast<size_t> (i * kSourcePeakBins / length)];
        peak = std::max (peak, std::abs (data[i]));
    }

    // This must follow the first level, which detectSlices reads. The result holds at least the
    // entry 0, and getSampleSource takes non-empty slices as the mark of an analysed source.
    if (analyse)
        source->slices = detectSlices (*source, 0.5f);
    return source;
}

} // namespace

std::vector<float> decimateOctave (const std::vector<float>& input)
{
    const auto n = static_cast<std::int64_t> (input.size());
    std::vector<float> output (static_cast<size_t> ((n + 1) / 2));
    if (n == 0)
        return output;

    const auto& h = octaveTaps();
    const float* x = input.data();
    for (std::int64_t j = 0; j < static_cast<std::int64_t> (output.size()); ++j)
    {
        const auto centre = 2 * j;
        float sum = 0.0f;
        if (centre - kOctaveHalfTaps >= 0 && centre + kOctaveHalfTaps < n)
        {
            const float* p = x + centre - kOctaveHalfTaps;
            for (size_t k = 0; k < h.size(); ++k)
                sum += h[k] * p[k];
        }
        else
        {
            for (int i = -kOctaveHalfTaps; i <= kOctaveHalfTaps; ++i)
            {
                // Near the ends the sample is read as a closed cycle, so the first outputs take in
                // frames from its end, whereas halveLevel treats the outside as silence. The
                // double % also copes with input shorter than the filter's reach.
                const auto index = ((centre + i) % n + n) % n;
                sum += h[static_cast<size_t> (i + kOctaveHalfTaps)] * x[index];
            }
        }
        output[static_cast<size_t> (j)] = sum;
    }
    return output;
}

std::vector<float> halveLevel (const std::vector<float>& paddedInput, std::int32_t n)
{
    const std::int32_t outLength = (n + 1) / 2;
    std::vector<float> output (static_cast<size_t> (outLength) + 2 * kSourceGuard, 0.0f);
    if (n <= 0 || paddedInput.size() < static_cast<size_t> (n) + kSourceGuard)
        return output;

    const auto& g = levelTaps();
    const float* x = paddedInput.data() + kSourceGuard;
    float* y = output.data() + kSourceGuard;
    constexpr int half = kLevelTaps / 2;
    for (std::int32_t j = 0; j < outLength; ++j)
    {
        const std::int64_t centre = 2 * static_cast<std::int64_t> (j);
        const auto lo = std::max<std::int64_t> (0, centre - half);
        const auto hi = std::min<std::int64_t> (n - 1, centre + half);
        double sum = 0.0;
        for (auto i = lo; i <= hi; ++i)
            sum += static_cast<double> (g[static_cast<size_t> (i - centre + half)]) * x[i];
        y[j] = static_cast<float> (sum);
    }
    return output;
}

std::vector<float> doubleLevel (const std::vector<float>& paddedInput, std::int32_t n)
{
    constexpr int half = 16;
    static const auto taps = []
    {
        // Tap m weighs x[j + m - 15] for the point half a frame after x[j]: a sinc at the input's
        // Nyquist frequency under a Kaiser window (beta 8), normalised to unit gain.
        const double pi = 3.14159265358979323846;
        std::array<double, 2 * half> h {};
        double sum = 0.0;
        for (int m = 0; m < 2 * half; ++m)
        {
            // x runs from -15.5 to 15.5 in steps of 1, so it never hits 0 and r stays within 0.97:
            // neither the division nor the square root needs a special case.
            const double x = (m - half + 1) - 0.5;
            const double r = x / half;
            h[static_cast<size_t> (m)] = besselI0 (8.0 * std::sqrt (1.0 - r * r)) / besselI0 (8.0) * std::sin (pi * x) / (pi * x);
            sum += h[static_cast<size_t> (m)];
        }
        for (auto& t : h)
            t /= sum;
        return h;
    }();

    const auto frames = static_cast<std::int64_t> (std::max<std::int32_t> (n, 0));
    std::vector<float> output (static_cast<size_t> (2 * frames) + 2 * kSourceGuard, 0.0f);
    if (n <= 0 || paddedInput.size() < static_cast<size_t> (n) + kSourceGuard)
        return output;

    const float* x = paddedInput.data() + kSourceGuard;
    float* y = output.data() + kSourceGuard;
    for (std::int64_t j = 0; j < frames; ++j)
    {
        y[2 * j] = x[j];
        // The 32 taps cover frames j - 15 to j + 16, clipped to the sample. At j = 0 the range
        // starts at tap 15 on x[0], with tap 16 on x[1], half a frame to either side.
        const auto lo = std::max<std::int64_t> (0, j - half + 1);
        const auto hi = std::min<std::int64_t> (frames - 1, j + half);
        double sum = 0.0;
        for (auto i = lo; i <= hi; ++i)
            sum += taps[static_cast<size_t> (i - j + half - 1)] * x[i];
        y[2 * j + 1] = static_cast<float> (sum);
    }
    return output;
}

std::shared_ptr<const SampleOctaves> getSampleOctaves (std::shared_ptr<const SampleBuffer> sample)
{
    if (sample == nullptr || sample->left.size() < static_cast<size_t> (kMinOctaveFrames))
        return {};

    auto& cache = octaveCache();
    // The lock is held through the build, so two threads asking for one sample do not build it
    // twice; other callers wait meanwhile.
    const std::lock_guard<std::mutex> lock (cache.mutex);
    auto& entries = cache.entries;
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const auto& e) { return e.first.expired(); }),
                   entries.end());
    for (const auto& entry : entries)
        if (entry.first.lock() == sample)
            return entry.second;

    auto set = std::make_shared<SampleOctaves>();
    // Without this reserve, push_back could move the octaves and leave s, which points at the last
    // one, dangling.
    set->octaves.reserve (kMaxOctaves);
    const SampleBuffer* s = sample.get();
    // Each octave is made from the one before: 1000 frames give 500, 250, 125 and 63, and 63 is
    // too short to go on.
    while (s->left.size() >= static_cast<size_t> (kMinOctaveFrames)
           && set->octaves.size() < static_cast<size_t> (kMaxOctaves))
    {
        set->octaves.push_back (halfRateCopy (*s));
        s = &set->octaves.back();
    }

    entries.emplace_back (sample, set);
    return set;
}

std::shared_ptr<const SampleSource> getSampleSource (std::shared_ptr<const SampleBuffer> sample, bool analyse)
{
    if (sample == nullptr || sample->left.empty())
        return {};

    auto& cache = sourceCache();
    {
        // The lock covers the lookup but not the build, so a long analysis does not hold up other
        // samples. Two threads may build the same source at once; both results are usable and the
        // later one stays cached.
        const std::lock_guard<std::mutex> lock (cache.mutex);
        auto& entries = cache.entries;
        std::erase_if (entries, [] (const auto& e) { return e.second.source.expired() || e.second.sample.expired(); });

        if (const auto it = entries.find (sample.get()); it != entries.end())
        {
            // The address alone is not enough: a dead sample's address may be reused.
            auto cached = it->second.source.lock();
            // An analysed source also serves plain requests, but a plain one does not satisfy a
            // request for analysis and its entry is replaced below.
            if (cached != nullptr && it->second.sample.lock() == sample
                && (! analyse || ! cached->slices.empty()))
                return cached;
        }
    }

    auto source = buildSource (*sample, analyse);

    const std::lock_guard<std::mutex> lock (cache.mutex);
    cache.entries[sample.get()] = SourceCacheEntry { sample, source };
    return source;
}

std::vector<float> detectSlices (const SampleSource& source, float threshold)
{
    std::vector<float> slices { 0.0f };
    if (source.length < kMinSliceFrames || source.levels.empty()
        || source.levels.front().left.size() < static_cast<size_t> (source.length) + kSourceGuard)
        return slices;

    const float* x = source.levels.front().left.data() + kSourceGuard;
    const std::int32_t blocks = source.length / kSliceBlock;
    std::vector<float> rms (static_cast<size_t> (blocks));
    // Starting above 0 keeps floorLevel positive, so pure silence does not pass the level test.
    float largest = 1.0e-9f;
    for (std::int32_t k = 0; k < blocks; ++k)
    {
        double sum = 0.0;
        const float* block = x + static_cast<std::int64_t> (k) * kSliceBlock;
        for (int i = 0; i < kSliceBlock; ++i)
            sum += static_cast<double> (block[i]) * block[i];
        rms[static_cast<size_t> (k)] = static_cast<float> (std::sqrt (sum / kSliceBlock));
        largest = std::max (largest, rms[static_cast<size_t> (k)]);
    }

    const float s = threshold > 0.0f ? std::min (threshold, 1.0f) : 0.0f;   // NaN counts as 0
    const float ratio = 1.5f + 6.0f * s;
    // At the threshold of 0.5 that buildSource uses, the ratio is 4.5 and the floor is 10^-1.5,
    // about 3.2 percent of the loudest block.
    const auto floorLevel = static_cast<float> (std::pow (10.0, 3.0 * s - 3.0) * largest);

    float running = rms[0];
    std::int32_t last = -1000;
    const auto length = static_cast<float> (source.length);
    for (std::int32_t k = 1; k < blocks; ++k)
    {
        const float level = rms[static_cast<size_t> (k)];
        // The background level drops at once to the previous block's but climbs by about 2 percent
        // a block, so a sudden jump stands out: over a background of 0.01, a block must exceed
        // 0.045 at ratio 4.5.
        running = std::min (rms[static_cast<size_t> (k - 1)], 1.02f * running + 1.0e-9f);
        // Detected slices are at least nine blocks, or 4608 frames, apart; the initial -1000 lets
        // block 1 qualify.
        if (level > floorLevel && level > running * ratio && k - last > 8)
        {
            // Positions are fractions of the length: block 10 of a 51200-frame sample is 5120 /
            // 51200 = 0.1.
            slices.push_back (static_cast<float> (kSliceBlock * k) / length);
            last = k;
            running = level;
        }
    }
    return slices;
}

// Each row holds the taps for one fractional position. The extra row at kSincPhases lets readSinc
// blend the last phase with its successor without a special case.
const float* sincTable()
{
    struct alignas(32) Table
    {
        float taps[(kSincPhases + 1) * kSincTaps];
    };

    static const Table table = []
    {

        Table t {};
        const double pi = 3.14159265358979323846;
        const double i0Beta = besselI0 (8.0);
        for (int j = 0; j <= kSincPhases; ++j)
        {
            float* row = t.taps + j * kSincTaps;
            double rowSum = 0.0;
            for (int k = 0; k < kSincTaps; ++k)
            {
                const double x = (k - 7) - j / 256.0;
                const double r = x / 8.0;
                // The window ends 8 frames from the centre; beyond that the square root's argument
                // would be negative.
                const double w = std::abs (r) < 1.0 ? besselI0 (8.0 * std::sqrt (1.0 - r * r)) / i0Beta : 0.0;
                const double s = std::abs (x) < 1.0e-9 ? 0.92 : std::sin (0.92 * pi * x) / (pi * x);
                row[k] = static_cast<float> (w * s);
                rowSum += row[k];
            }
            // Each row is normalised by itself, so a constant signal keeps its level at whatever
            // fraction it is read.
            for (int k = 0; k < kSincTaps; ++k)
                row[k] = static_cast<float> (row[k] / rowSum);
        }
        return t;
    }();
    return table.taps;
}

float readSinc (const float* data, std::int32_t length, std::int32_t index, float frac)
{
    const float* table = sincTable();
    const float scaled = frac * static_cast<float> (kSincPhases);
    // A frac of 1 is held to the last pair of rows with d = 1, which yields the row at kSincPhases
    // instead of reading past the table.
    const int row = std::clamp (static_cast<int> (scaled), 0, kSincPhases - 1);
    const float d = scaled - static_cast<float> (row);
    const float* a = table + row * kSincTaps;
    const float* b = a + kSincTaps;

    const std::int32_t base = index - 7;
    float sum = 0.0f;
    if (base >= 0 && base + kSincTaps <= length)
    {
        for (int k = 0; k < kSincTaps; ++k)
            sum += (a[k] + d * (b[k] - a[k])) * data[base + k];
    }
    else
    {
        for (int k = 0; k < kSincTaps; ++k)
        {
            // Outside the data the read wraps round, as in a loop of `length` frames, which must
            // be more than 0. With length 5 and index 0, tap 0 asks for frame -7 and gets frame 3.
            const std::int32_t i = ((base + k) % length + length) % length;
            sum += (a[k] + d * (b[k] - a[k])) * data[i];
        }
    }
    return sum;
}

} // namespace nemra::dsp
