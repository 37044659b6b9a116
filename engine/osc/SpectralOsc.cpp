/*
 * Plays a sample through short-time spectra, so read speed and pitch are set apart. While render
 * hands out samples from a ring, every quarter window it moves the read position and builds one
 * new frame: analysis into magnitude, frequency and phase per bin, mapping to the played pitch,
 * warps, then inverse transforms added back into the same ring. The bin arrays are shared working
 * state, so the numbered steps in processFrame must keep their order, and accumulator is scratch
 * that several steps overwrite. prepare must have finished before start and render touch any
 * buffer.
 */
#include "engine/osc/SpectralOsc.h"

#include "engine/osc/GranularOsc.h"
#include "engine/osc/VaOscillator.h"
#include "model/ModRouting.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr double kTwoPiD = 6.283185307179586;
constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;
constexpr double kAnalysisSeconds = 0.046439909297052155; // 2048 samples at 44.1 kHz
constexpr double kSqrt2 = 1.41421356;
constexpr int kMinSourceOrder = 9;
constexpr int kMinLoopFrames = 64;

// Nearest integer (halves away from zero) of v when it lies in [lo, hi), else -1; lo >= 1.
inline int roundedBin (float v, int lo, int hi) noexcept
{
    // Written as a negated range test so that NaN also gives -1. With lo = 1, 0.5 is accepted and
    // rounds to 1, while 0.49 is rejected.
    if (! (v >= (float) lo - 0.5f && v < (float) hi - 0.5f))
        return -1;
    return (int) std::round (v);
}

inline float wrapPi (double p) noexcept
{
    // The result lies in about -pi to pi: p = 4 gives floor (1.137) = 1 and so 4 - 6.283 = -2.283.
    // The work is done in double because callers pass sums of many turns.
    return (float) (p - kTwoPiD * std::floor (p / kTwoPiD + 0.5));
}

inline float magnitude (std::complex<float> c) noexcept
{
    return std::sqrt (c.real() * c.real() + c.imag() * c.imag());
}

// Gain of the frequency band limits at w Hz: smooth eighth-order edges or a hard band.
inline float bandGain (float w, float lo, float hi, bool smooth) noexcept
{
    if (smooth)
    {
        // The floor of 1 Hz keeps bin 0 from dividing by zero. At w = lo, a is 1, so with hi far
        // above the gain is about 0.707.
        const float a = std::pow (lo / std::max (w, 1.0f), 8.0f);
        const float b = std::pow (w / hi, 8.0f);
        return 1.0f / std::sqrt ((1.0f + a) * (1.0f + b));
    }
    return w < lo || w > hi ? 0.0f : 1.0f;
}

inline bool isSideChainWarp (WarpKind k) noexcept
{
    return k == WarpKind::mask || k == WarpKind::vocode;
}

// Sum of values[i - e .. i + e] (indexes that exist) / (2e + 1) into out[i] for i <= count - 1 - e, 0 above.
void boxAverage (const float* values, int count, int e, float* out) noexcept
{
    // The divisor stays 2e + 1 even where the window hangs over the low end, so the first e
    // results come out lower than a true mean.
    const float norm = 1.0f / (float) (2 * e + 1);
    float sum = 0.0f;
    for (int k = 0; k <= std::min (e, count - 1); ++k)
        sum += values[k];
    for (int i = 0; i < count; ++i)
    {
        if (i > count - 1 - e)
        {
            out[i] = 0.0f;
            continue;
        }
        // The sum slides by one value per step instead of being rebuilt. values[i - e] is read
        // after out[i] is written, so out must not be the same array as values.
        out[i] = sum * norm;
        if (i + e + 1 < count)
            sum += values[i + e + 1];
        if (i - e >= 0)
            sum -= values[i - e];
    }
}

} // namespace

SpectralRegion spectralRegion (const SampleSlotRender& settings, std::int32_t length) noexcept
{
    // The window is worked out from a temporary source that carries just the length; no sample
    // data is needed here.
    SampleSource frames;
    frames.length = length;
    SpectralRegion r = samplePlayWindow (frames, settings);
    // With the loop switched off here, advancePosition treats the note as a one-shot that ends
    // after the region.
    r.loopActive = r.loopActive && r.loopEnd - r.loopStart >= (double) kMinLoopFrames;
    return r;
}

SpectralOscState::SpectralOscState() = default;
SpectralOscState::~SpectralOscState() = default;

int SpectralOscState::outputSizeForRate (double rate) noexcept
{
    int n = 1024;
    // The factor sqrt 2 picks the power of two nearest on a logarithmic scale. At 96 kHz the
    // target is 4458 samples: 2048 * 1.414 = 2896 is below it, so n becomes 4096, and 5793 is
    // above it, so the loop stops.
    while (kAnalysisSeconds * rate > (double) n * kSqrt2 && n < 8192)
        n *= 2;
    return n;
}

int SpectralOscState::analysisSizeForRate (double sourceRate) noexcept
{
    int d = 512;
    // Same nearest-power rule as the output size, but for the sample's own rate: 22050 Hz asks for
    // 1024 and gets 1024. The last doubling happens at 2048, so d never exceeds kMaxSourceSize,
    // which the fixed buffers rely on.
    while (d < 4095 && (double) d * kSqrt2 < sourceRate * kAnalysisSeconds)
        d *= 2;
    return d;
}

void SpectralOscState::prepare (float rate)
{
    if (isPrepared() && rate == sampleRate)
        return; // in use at this rate: never rebuilt in place

    // Cleared before any buffer is resized, so that start and render turn away while the vectors
    // are being reallocated.
    prepared.store (false, std::memory_order_release);
    sampleRate = rate;
    size = outputSizeForRate (rate);
    order = RealFft::orderForSize (size);
    hop = size / 4;
    const auto n = (size_t) size;
    const auto b = (size_t) bins();

    inverseFft = std::make_unique<RealFft> (order);
    sideFft = std::make_unique<RealFft> (order);
    // These transforms depend on the source size alone, so they survive a change of rendering
    // rate.
    for (size_t k = 0; k < sourceFfts.size(); ++k)
        if (sourceFfts[k] == nullptr)
            sourceFfts[k] = std::make_unique<RealFft> (kMinSourceOrder + (int) k);

    // Dividing by size, not size - 1, makes the window periodic, which the overlap of four frames
    // needs to sum to a constant.
    synthWindow.resize (n);
    for (size_t i = 0; i < n; ++i)
        synthWindow[i] = 0.5f - 0.5f * std::cos (kTwoPi * (float) i / (float) size);

    for (auto* v : { &magL, &magR, &freq, &phase, &smear1, &smear2, &sideMag })
        v->assign (b, 0.0f);
    spectrumL.assign (b, Complex {});
    spectrumR.assign (b, Complex {});
    phaseAcc.assign ((size_t) kMaxVoices * b, 0.0f);
    for (auto* v : { &ringL, &ringR, &timeL, &timeR, &sideRing1, &sideRing2 })
        v->assign (n, 0.0f);
    // Buffers indexed by source bin or source sample get their largest size at once, since the
    // analysis size can change with the sample while audio runs and nothing may be allocated
    // there.
    accumulator.assign ((size_t) kAccumulatorSize, 0.0f);
    frame.assign ((size_t) kMaxSourceSize, 0.0f);
    spectrumNow.assign ((size_t) kMaxSourceBins, Complex {});
    spectrumPrev.assign ((size_t) kMaxSourceBins, Complex {});
    for (auto* v : { &sourceMagL, &sourceMagR, &sourceFreq, &sourcePhase })
        v->assign ((size_t) kMaxSourceBins, 0.0f);
    sourceWindow.assign ((size_t) kMaxSourceSize, 0.0f);

    sourceSize = 0; // the source window is built on the first frame
    prepared.store (true, std::memory_order_release);
}

std::uint32_t SpectralOscState::draw() noexcept
{
    // Keeps 24 bits, which a float holds exactly, so the scalings in start lose nothing.
    return xorshift32 (rng) >> 8;
}

void SpectralOscState::start (const SampleSource& source, const SampleSlotRender& settings, std::uint32_t seed,
                              float startRandom) noexcept
{
    // Everything random in a note comes from this generator in a fixed order: unison values, start
    // position, then phases. The position draw is taken even when startRandom is 0, so the phases
    // for a given seed do not depend on that setting.
    rng = xorshiftSeed (seed * 747796405u + 3u);
    for (auto& r : random)
        r = (float) draw() * 0x1.0p-23f - 1.0f;

    sourceLength = source.length;
    const SpectralRegion region = spectralRegion (settings, sourceLength);
    const double span = region.end - region.start;
    // With a span of 10000 frames, position 0.25, a draw worth 0.5 and startRandom 0.2, the note
    // starts 2500 + 1000 = 3500 frames into the region.
    position = region.start + span * (double) std::clamp (settings.position, 0.0f, 1.0f)
               + span * (double) ((float) draw() * 0x1.0p-24f) * (double) startRandom;
    // A backward read from the very beginning would leave the region at once, so it starts on the
    // last frame instead, whatever the random offset was.
    if (settings.scanStep < 0.0f && settings.position <= 0.0f)
        position = region.end - 1.0;

    ended = false;
    needsStart = true;
    direction = 1.0;
    readPos = 0;
    hopCounter = 0;
    writePos = 0;

    // The fields above are plain values and are set in any case; the buffers below may still be in
    // the hands of prepare.
    if (! isPrepared())
        return;
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    std::fill (smear1.begin(), smear1.end(), 0.0f);
    for (auto& p : phaseAcc)
        p = (float) draw() * 3.7450704e-7f;
    firstFrame = true;
    std::fill (sideRing1.begin(), sideRing1.end(), 0.0f);
    std::fill (sideRing2.begin(), sideRing2.end(), 0.0f);
}

float SpectralOscState::playFraction() const noexcept
{
    return sourceLength < 1 ? 0.0f : (float) (position / (double) sourceLength);
}

void SpectralOscState::render (const SampleSource& source, const SampleSlotRender& settings,
                               const float* const* warpSources, float* left, float* right, float* mono, int n) noexcept
{
    // Done before the early return, because mono is overwritten, not added to, and must be silent
    // even when the state is unprepared.
    if (mono != nullptr)
        std::fill_n (mono, n, 0.0f);
    if (! isPrepared() || n <= 0)
        return;

    sourceLength = source.length;
    UnisonTable unison;
    sampleUnisonTable (unison, settings, random.data());
    const SpectralRegion region = spectralRegion (settings, sourceLength);

    // Side-chain capture of the "Mask" and "Vocode" slots.
    const int ringSize = size;
    const auto capture = [&] (const WarpSetting& warp, std::vector<float>& ring)
    {
        // The whole block is captured before any output is made, so a frame computed in this block
        // sees side-chain input up to the block's end.
        if (! isSideChainWarp (warp.kind))
            return;
        const float* input = warpSourceBuffer (warp, warpSources);
        if (input == nullptr)
            return;
        for (int i = 0; i < n; ++i)
            ring[(size_t) ((writePos + i) % ringSize)] = input[i];
    };
    capture (settings.warp1, sideRing1);
    capture (settings.warp2, sideRing2);
    // Moves on even if nothing was captured. Both rings share this position, and it then points at
    // the oldest of the last ringSize samples.
    writePos = (writePos + n) % ringSize;

    if (needsStart)
    {
        needsStart = false;
        // The first frame is analysed at the start position itself; later frames advance first. As
        // the ring is empty until hopCounter reaches hop, the first hop samples of a note are
        // silent.
        skipAdvance = true;
        readPos = 0;
        hopCounter = 0;
    }

    const bool playable = ! source.levels.empty() && source.length > 0;
    const float level = settings.level;
    for (int k = 0; k < n; ++k)
    {
        float& slotL = ringL[(size_t) readPos];
        float& slotR = ringR[(size_t) readPos];
        const float c = slotL;
        const float d = slotR;
        // Each slot is emptied once it is read, because processFrame adds into the ring and the
        // slot becomes the far end of the next frame.
        slotL = 0.0f;
        slotR = 0.0f;
        readPos = readPos + 1 < ringSize ? readPos + 1 : 0;
        left[k] += c * level;
        right[k] += d * level;
        if (mono != nullptr)
            mono[k] = 0.5f * (c + d);

        if (++hopCounter < hop)
            continue;
        hopCounter = 0;
        if (skipAdvance)
            skipAdvance = false;
        else
            advancePosition (settings, region, hop);
        // Once the note has ended, no more frames are added and the ring plays out the overlapping
        // windows it still holds, which gives a fade instead of a cut.
        if (! ended && playable)
            processFrame (source, settings, unison);
    }
}

void SpectralOscState::advancePosition (const SampleSlotRender& settings, const SpectralRegion& region, int h) noexcept
{
    if (settings.manualPosition)
    {
        // The setting places the read directly, so a region of 1000 to 5000 with position 0.5
        // reads around 3000 in each frame until the setting moves.
        position = region.start + (double) std::clamp (settings.position, 0.0f, 1.0f) * (region.end - region.start);
        return;
    }
    if (ended)
        return;

    // Source frames per output sample, signed. The pitch ratio plays no part, so a step of 0
    // freezes the sound while it keeps its pitch.
    const double motion = (double) settings.scanStep * direction;
    position += motion * (double) h;

    const double loopLength = region.loopEnd - region.loopStart;
    if (region.loopActive && loopLength > 0.0)
    {
        if (! std::isfinite (position))
        {
            // An infinite or NaN position cannot be folded by the arithmetic below, so it restarts
            // at the edge where this direction enters the loop.
            position = motion < 0.0 ? region.loopEnd : region.loopStart;
        }
        else if ((motion >= 0.0 && position >= region.loopEnd) || (motion < 0.0 && position < region.loopStart))
        {
            // The test above looks at the edge ahead, so a forward read may start before the loop
            // and run into it. For a loop of 1000 to 2000 and position 2300, u = 1.3, k = 1 and fr
            // = 0.3. A backward read at 900 gives k = -1 and fr = 0.9.
            const double u = (position - region.loopStart) / loopLength;
            const double k = std::floor (u);
            const double fr = u - k;
            if (settings.loopMode == 3 && std::fmod (std::abs (k), 2.0) >= 1.0)
            {
                // An odd number of crossings reverses the read: 2300 becomes 1700 and runs back.
                // An even number, as at 3300 where k = 2, ends up travelling the same way, so it
                // takes the plain wrap to 1300.
                direction = -direction;
                position = region.loopStart + loopLength * (1.0 - fr);
            }
            else
            {
                position = region.loopStart + loopLength * fr;
            }
        }
    }
    else if (! region.loopActive)
    {
        // A read that has left the region by more than one frame ends (so does a lost one).
        if (! (position < region.end + (double) size && position >= region.start - (double) size))
            ended = true;
    }
}

void SpectralOscState::loadSourceFrame (const float* data, std::int32_t length, double x, Complex* out) noexcept
{
    const int d = sourceSize;
    // x is the centre of the frame and t its first sample. The negated test below also catches
    // NaN, and it must come before the conversion to an integer.
    const double t = x - (double) (d / 2);
    if (! (t >= (double) -d && t < (double) length))
    {
        // Wholly outside the sample (or lost): silence.
        std::fill_n (out, d / 2 + 1, Complex {});
        return;
    }

    const auto b = (std::int64_t) std::floor (t);
    // One fraction serves the whole frame. With t = 10.25, the first value is data[10] plus a
    // quarter of the step to data[11]. Near the sample's ends values are taken without
    // interpolation, and beyond them they are 0.
    const float c = (float) (t - (double) b);
    const float* window = sourceWindow.data();
    for (int j = 0; j < d; ++j)
    {
        const std::int64_t i = b + j;
        float value;
        if (i < 0)
            value = 0.0f;
        else if (i >= 1 && i + 2 < length)
            value = c == 0.0f ? data[i] : data[i] + c * (data[i + 1] - data[i]);
        else
            value = i < length ? data[i] : 0.0f;
        frame[(size_t) j] = value * window[j];
    }
    sourceFfts[(size_t) currentSourceFft]->forward (frame.data(), out);
}

void SpectralOscState::analyse (const SampleSource& source, int channel, double x, bool withFrequency) noexcept
{
    const auto& level = source.levels.front();
    // After the guard offset, index 0 is what loadSourceFrame counts as the first frame.
    const float* data = (channel == 0 ? level.left.data() : level.right.data()) + kSourceGuard;
    const int d = sourceSize;
    const int quarter = d / 4;
    // Frequency comes from comparing this spectrum with one taken a quarter frame earlier; a
    // single spectrum would place a partial no closer than its bin.
    loadSourceFrame (data, level.length, x, spectrumNow.data());
    if (withFrequency)
        loadSourceFrame (data, level.length, x - (double) quarter, spectrumPrev.data());

    const double binScale = source.sampleRate / (double) d;
    // A partial at the centre of bin 1 turns by pi / 2 over the quarter frame, and bin i by i
    // times that. What remains after subtracting this is the offset from the bin centre.
    const double expected = kTwoPiD * (double) quarter / (double) d;
    const double toBins = (double) d / (kTwoPiD * (double) quarter);
    for (int i = 0; i <= d / 2; ++i)
    {
        const Complex now = spectrumNow[(size_t) i];
        // The second channel supplies magnitudes alone. Frequencies and phases of the first serve
        // both, which keeps the two channels in step.
        if (channel != 0)
        {
            sourceMagR[(size_t) i] = magnitude (now);
            continue;
        }
        sourceMagL[(size_t) i] = magnitude (now);
        const float ph = std::atan2 (now.imag(), now.real());
        sourcePhase[(size_t) i] = ph;
        if (withFrequency)
        {
            const Complex prev = spectrumPrev[(size_t) i];
            // The wrapped deviation covers about two bins either way. With d = 2048 at 44.1 kHz,
            // bin 20 and a deviation of pi / 4 give 0.5 bin, so 20.5 * 21.53 = 441.4 Hz.
            const double w = (double) wrapPi ((double) ph - (double) std::atan2 (prev.imag(), prev.real())
                                              - expected * (double) i);
            sourceFreq[(size_t) i] = (float) (((double) i + w * toBins) * binScale);
        }
    }
}

void SpectralOscState::processFrame (const SampleSource& source, const SampleSlotRender& settings,
                                     const UnisonTable& unison) noexcept
{
    const int n = size;
    const int B = bins();

    // 1. Analysis size for the source rate.
    const int d = analysisSizeForRate (source.sampleRate);
    // Rebuilt when the size changes, including the first frame after prepare, where sourceSize is
    // 0. The vector already has its full length, so nothing is allocated.
    if (d != sourceSize)
    {
        sourceSize = d;
        currentSourceFft = std::clamp (RealFft::orderForSize (d) - kMinSourceOrder, 0, (int) sourceFfts.size() - 1);
        for (int i = 0; i < d; ++i)
            sourceWindow[(size_t) i] = 0.5f - 0.5f * std::cos (kTwoPi * (float) i / (float) d);
    }

    // 2. Analysis at the read position.
    const bool stereo = source.stereo && ! source.levels.front().right.empty();
    // The middle of an output frame is heard n / 2 samples from now, so the analysis is centred
    // where the read will be then. With a step of 1 and n = d = 2048, the analysed frame begins
    // exactly at position.
    const double x = position + (double) settings.scanStep * (double) (n / 2);
    analyse (source, 0, x, true);
    if (stereo)
        analyse (source, 1, x, false);

    // 3. Band limits and the output spectrum.
    const float lo = std::max (settings.lowHz, 1.0f);
    // Keeping hi at least 1 Hz above lo leaves a band that is never empty and a divisor for
    // bandGain that is never 0.
    const float hi = std::max (settings.highHz, lo + 1.0f);
    std::fill_n (magL.begin(), B, 0.0f);
    std::fill_n (magR.begin(), B, 0.0f);
    std::fill_n (freq.begin(), B, 0.0f);
    std::fill_n (accumulator.begin(), B, 0.0f);
    // The fallback also covers NaN. The ratio must stay above 0 because step 7 divides by it.
    const float r = settings.pitchRatio > 0.001f ? settings.pitchRatio : 0.001f;
    const float binW = sampleRate / (float) n;
    const float sourceBinW = (float) source.sampleRate / (float) d;
    // A partial's magnitude grows with the transform length, so levels measured over d samples are
    // rescaled for a transform of n: d = 1024 into n = 2048 doubles them.
    const float scale = (float) n / (float) d;
    const SampledCurve* curve = settings.spectralCurve != nullptr && settings.spectralCurve->segments >= 1
                                    ? settings.spectralCurve
                                    : nullptr;
    const float curveMix = std::clamp (settings.spectralMix, 0.0f, 1.0f);
    const float toOutputBin = r * (float) n / sampleRate;

    // 4. Source bins to output bins; the loudest source bin wins.
    for (int i = 1; i <= d / 2; ++i)
    {
        const float mL = sourceMagL[(size_t) i];
        const float mR = stereo ? sourceMagR[(size_t) i] : mL;
        if (! (mL > 1e-9f || (stereo && mR > 1e-9f)))
            continue;
        const float w = (float) i * sourceBinW;
        // A phase difference can give a zero or negative estimate in the lowest bins; the bin
        // centre stands in for it.
        const float f = sourceFreq[(size_t) i] > 0.0f ? sourceFreq[(size_t) i] : w;
        float gain = settings.lowHighPostWarp ? 1.0f : bandGain (w, lo, hi, settings.lowHighSmooth);
        if (curve != nullptr)
        {
            // The curve runs over a logarithmic axis from 20 Hz at 0 to 20 kHz at 1, since 0.1003
            // is 1 / log2 (1000). About 632 Hz falls at 0.5 before spectralCut is subtracted.
            const float y = std::clamp (std::log2 (std::max (w, 1.0f) * 0.05f) * 0.10034317f - settings.spectralCut, 0.0f, 1.0f);
            gain *= 1.0f - curveMix * (1.0f - curve->valueAt (y));
        }
        if (! (gain > 0.0f))
            continue;
        // The bin is chosen from the source bin's centre, while the finer estimate f is kept in
        // freq. At ratio 1.5, 440 Hz goes to 660 * 2048 / 44100 = 30.65, so bin 31.
        const int j = roundedBin (w * toOutputBin, 1, n / 2);
        if (j < 0 || ! (gain * scale * mL > accumulator[(size_t) j]))
            continue;
        // At low ratios several source bins compete: at 0.25 with equal sizes and rates, bins 39,
        // 40 and 41 all land on 10. Keeping one whole set of magnitude, frequency and phase avoids
        // mixing values of different partials. A tie keeps the earlier bin.
        accumulator[(size_t) j] = magL[(size_t) j] = gain * scale * mL;
        magR[(size_t) j] = gain * scale * mR;
        freq[(size_t) j] = r * f;
        phase[(size_t) j] = sourcePhase[(size_t) i];
    }

    // 5. Side-chain spectrum of the first "Mask"/"Vocode" slot.
    const std::vector<float>* sideRing = isSideChainWarp (settings.warp1.kind)   ? &sideRing1
                                         : isSideChainWarp (settings.warp2.kind) ? &sideRing2
                                                                                 : nullptr;
    if (sideRing != nullptr)
    {
        // Reading from writePos puts the oldest sample first. timeL and spectrumL are borrowed
        // here, which is fine because steps 8 to 11 fill them again.
        for (int i = 0; i < n; ++i)
            timeL[(size_t) i] = (*sideRing)[(size_t) ((i + writePos) % n)] * synthWindow[(size_t) i];
        sideFft->forward (timeL.data(), spectrumL.data());
        for (int k = 0; k < B; ++k)
            sideMag[(size_t) k] = magnitude (spectrumL[(size_t) k]);
    }

    // 6. Warps; "Robotize" and "Phase Twist" act on the phases below.
    float robotize = 0.0f;
    float twist = 0.0f;
    for (int slot = 0; slot < 2; ++slot)
    {
        // The slots run in order, so the second warp works on the result of the first. The range
        // test below depends on WarpKind listing the spectral kinds together, from spectralGate to
        // vocode.
        const WarpSetting& warp = slot == 0 ? settings.warp1 : settings.warp2;
        const float a = std::clamp (warp.amount, 0.0f, 1.0f);
        if (warp.kind == WarpKind::robotize)
            robotize = std::max (robotize, a);
        else if (warp.kind == WarpKind::phaseTwist)
            twist += a;
        else if ((int) warp.kind >= (int) WarpKind::spectralGate && (int) warp.kind <= (int) WarpKind::vocode)
            applyWarp (warp, slot);
    }

    // 7. Band limits after the warps, at the frequencies before the pitch change.
    if (settings.lowHighPostWarp)
    {
        for (int l = 0; l < B; ++l)
        {
            // Dividing by the ratio makes the limits follow the source, as they do before the
            // warps: at ratio 2, a bin at 880 Hz is judged as 440 Hz.
            const float f = (freq[(size_t) l] > 0.0f ? freq[(size_t) l] : binW * (float) l) / r;
            const float gain = bandGain (f, lo, hi, settings.lowHighSmooth);
            magL[(size_t) l] *= gain;
            magR[(size_t) l] *= gain;
        }
    }

    // 8., 9. Resynthesis spectra, one phase track per (folded) unison voice.
    std::fill (spectrumL.begin(), spectrumL.end(), Complex {});
    std::fill (spectrumR.begin(), spectrumR.end(), Complex {});
    const int total = unison.count;
    const int voices = std::min (total, kMaxVoices);
    const bool takeSourcePhase = std::abs (r - 1.0f) < 1e-4f;
    // Phase gained per hop for each Hz. With a hop of 512 at 44.1 kHz, 441 Hz turns 5.12 times,
    // which wrapPi leaves as 0.12 of a turn.
    const double advance = kTwoPiD * (double) hop / (double) sampleRate;
    const float toBin = (float) n / sampleRate;
    for (int v = 0; v < voices; ++v)
    {
        float gL = unison.left[v];
        float gR = unison.right[v];
        float dt = unison.detune[v];
        // With ten voices, 0 and 8 share one phase track, as do 1 and 9. Their gains add up and
        // their detunings, in semitones, are averaged.
        if (v + kMaxVoices < total)
        {
            gL += unison.left[v + kMaxVoices];
            gR += unison.right[v + kMaxVoices];
            dt = 0.5f * (dt + unison.detune[v + kMaxVoices]);
        }
        const float q = std::exp2 (dt / 12.0f);
        float* acc = phaseAcc.data() + (size_t) v * (size_t) B;

        // Bin 0 and the topmost bin are left out, and roundedBin below keeps detuned bins within
        // the same range.
        for (int j = 1; j < n / 2; ++j)
        {
            const float mL = magL[(size_t) j];
            const float mR = magR[(size_t) j];
            if (! (mL > 0.0f || mR > 0.0f))
                continue;
            const float f = q * (freq[(size_t) j] > 0.0f ? freq[(size_t) j] : (float) j * binW);
            int b = j;
            if (q != 1.0f)
            {
                b = roundedBin (f * toBin, 1, n / 2);
                if (b < 0)
                    continue;
            }
            // Each track carries its phase from frame to frame, so overlapping frames join without
            // jumps. Wrapping keeps the float small enough to stay precise on long notes.
            if (! firstFrame)
                acc[b] = wrapPi ((double) acc[b] + advance * (double) f);
            else if (takeSourcePhase)
                acc[b] = phase[(size_t) j];

            // Twist and robotize alter this copy, so the running phase goes on undisturbed and the
            // normal sound returns when they are turned down. Twist adds a slope over the bins,
            // which shifts the frame in time; robotize at 1 sets each bin's phase to 0 in every
            // frame.
            float p = acc[b];
            if (twist > 0.0f)
                p += kPi / 20.0f * twist * (float) b;
            if (robotize > 0.0f)
                p *= 1.0f - robotize;
            const Complex rotor { std::cos (p), std::sin (p) };
            spectrumL[(size_t) b] += mL * gL * rotor;
            spectrumR[(size_t) b] += mR * gR * rotor;
        }
    }

    // 10., 11. Inverse transforms and overlap-add from the read position.
    firstFrame = false;
    inverseFft->inverse (spectrumL.data(), timeL.data());
    inverseFft->inverse (spectrumR.data(), timeR.data());
    for (int i = 0; i < n; ++i)
    {
        // readPos is already the next sample to be played, so sample 0 of the frame lands there.
        // The ring is exactly one frame long, and each slot is written once per frame.
        const auto at = (size_t) ((i + readPos) % n);
        const float w = kOutputGain * synthWindow[(size_t) i];
        ringL[at] += w * timeL[(size_t) i];
        ringR[at] += w * timeR[(size_t) i];
    }
}

// Moves each bin's left magnitude to the bin of map (its frequency in Hz), adding where several
// meet, then blends the result into both channels by mix. The sums go to accumulator first, so a
// moved bin is not moved again. Targets outside bins 1 to B - 1 are dropped.
template <typename Map>
void SpectralOscState::remapBins (Map&& map, float mix) noexcept
{
    const int B = bins();
    const float binW = sampleRate / (float) size;
    std::fill_n (accumulator.begin(), B, 0.0f);
    for (int i = 1; i < B; ++i)
    {
        if (! (magL[(size_t) i] > 0.0f))
            continue;
        const int j = roundedBin (map (freq[(size_t) i]) / binW, 1, B);
        if (j > 0)
            accumulator[(size_t) j] += magL[(size_t) i];
    }
    for (int i = 0; i < B; ++i)
    {
        const float acc = accumulator[(size_t) i];
        magL[(size_t) i] = (1.0f - mix) * magL[(size_t) i] + mix * acc;
        magR[(size_t) i] = (1.0f - mix) * magR[(size_t) i] + mix * acc;
        // Once the moved part makes up at least half, the old frequency no longer fits the
        // content, so the bin takes its centre. Below that the original partial keeps its own.
        if (acc > 0.0f && mix >= 0.5f)
            freq[(size_t) i] = (float) i * binW;
    }
}

void SpectralOscState::applyWarp (const WarpSetting& warp, int slot) noexcept
{
    const float f = std::clamp (warp.amount, 0.0f, 1.0f);
    // An amount of 0 means no change, except for the mirror, which still reflects around 100 Hz
    // then.
    if (f == 0.0f && warp.kind != WarpKind::spectralMirror)
        return;

    const int B = bins();
    const float binW = sampleRate / (float) size;
    float* mL = magL.data();
    float* mR = magR.data();
    float* fr = freq.data();
    float* acc = accumulator.data();
    const auto scaleBoth = [&] (int i, float g)
    {
        mL[i] *= g;
        mR[i] *= g;
    };

    switch (warp.kind)
    {
        case WarpKind::spectralGate:
        {
            const float top = std::max (*std::max_element (mL, mL + B), 1e-12f);
            // The amount is squared for finer control low down: 0.5 removes bins below a quarter
            // of the loudest. The left channel decides for both.
            const float threshold = top * f * f;
            for (int i = 0; i < B; ++i)
                if (mL[i] < threshold)
                    mL[i] = mR[i] = 0.0f;
            break;
        }
        case WarpKind::spectralComb:
        {
            // Teeth are 710 Hz apart at variation 0 and 220 Hz at 1. Gain peaks at multiples of
            // the spacing and falls to 1 - f halfway between them.
            const float spacing = 220.0f + 490.0f * (1.0f - std::clamp (warp.variation, 0.0f, 1.0f));
            for (int i = 0; i < B; ++i)
            {
                const float c = 0.5f + 0.5f * std::cos (kTwoPi * fr[i] / spacing);
                scaleBoth (i, (1.0f - f) + f * c * c);
            }
            break;
        }
        case WarpKind::addHarmonics:
        case WarpKind::addSubharmonics:
        {
            const bool up = warp.kind == WarpKind::addHarmonics;
            std::fill_n (acc, B, 0.0f);
            constexpr float weights[3] = { 1.0f, 0.5f, 0.33333334f };
            for (int j = 1; j <= B - 2; ++j)
            {
                // With >= on one side and > on the other, a flat top of equal bins counts as one
                // peak.
                if (! (mL[j] >= mL[j - 1] && mL[j] > mL[j + 1]))
                    continue;
                for (int h = 0; h < 3; ++h)
                {
                    // A peak at bin 30 feeds 60, 90 and 120, or downwards 15, 10 and 8 (from 7.5).
                    // The sums are collected first, so added partials do not become peaks
                    // themselves.
                    const float target = up ? (float) (j * (h + 2)) : (float) j / (float) (h + 2);
                    const int t = roundedBin (target, 1, B);
                    if (t > 0)
                        acc[t] += weights[h] * f * mL[j];
                }
            }
            for (int i = 0; i < B; ++i)
            {
                if (! (acc[i] > 0.0f))
                    continue;
                // Where the added part outweighs the bin's own by more than two to one, the bin
                // takes its centre frequency; otherwise its measured one stays.
                if (mL[i] < 0.5f * acc[i])
                    fr[i] = (float) i * binW;
                mL[i] += acc[i];
                mR[i] += acc[i];
            }
            break;
        }
        case WarpKind::smear:
        {
            float* memory = slot == 0 ? smear1.data() : smear2.data();
            // The memory decays by this factor per frame, from 0.5 up to 0.99, and a louder input
            // raises it at once.
            const float hold = 0.5f + 0.49f * f;
            for (int i = 0; i < B; ++i)
            {
                memory[i] = std::max (hold * memory[i], mL[i]);
                if (mL[i] > 1e-12f)
                {
                    // One factor for both channels keeps their balance. With a magnitude of 0.2,
                    // memory 0.8 and f = 0.5, it is 3 * 0.5 + 1 = 2.5, giving 0.5, halfway to the
                    // memory. Nearly silent bins go to the other branch because the ratio would
                    // divide by almost 0.
                    scaleBoth (i, (memory[i] / mL[i] - 1.0f) * f + 1.0f);
                }
                else
                {
                    mL[i] = mR[i] = memory[i] * f;
                    fr[i] = (float) i * binW;
                }
            }
            break;
        }
        case WarpKind::shepardFilter:
        case WarpKind::shepardNarrow:
        {
            const bool narrow = warp.kind == WarpKind::shepardNarrow;
            for (int i = 1; i < B; ++i)
            {
                // The gain repeats every octave, with peaks at 20 Hz * 2^(k + f): an amount of 0.5
                // puts them near 28, 57 and 113 Hz.
                const float c = 0.5f + 0.5f * std::cos (kTwoPi * (std::log2 (std::max (fr[i], 1.0f) * 0.05f) - f));
                const float c2 = c * c;
                scaleBoth (i, narrow ? c2 * c2 : c);
            }
            break;
        }
        case WarpKind::spread:
        {
            const int e = 1 + (int) (24.0f * f);
            for (float* channel : { mL, mR })
            {
                // boxAverage needs a separate output, hence acc. At f = 0.5, e is 13 and 27 bins
                // are averaged.
                boxAverage (channel, B, e, acc);
                for (int i = 0; i < B; ++i)
                    channel[i] = (1.0f - f) * channel[i] + 2.0f * f * acc[i];
            }
            // Bins that were empty may now hold level spread from neighbours and need a frequency
            // for the phase tracks.
            for (int i = 0; i < B; ++i)
                if (! (fr[i] > 0.0f))
                    fr[i] = (float) i * binW;
            break;
        }
        case WarpKind::peakFollow:
        {
            // Peaks are judged on the magnitudes before this warp.
            float previous = mL[0];
            for (int j = 1; j <= B - 2; ++j)
            {
                const float here = mL[j];
                if (! (here >= previous && here > mL[j + 1]))
                    scaleBoth (j, 1.0f - f);
                // Stores the value read before scaling, since mL[j] may just have been lowered and
                // would make the next bin look like a peak.
                previous = here;
            }
            break;
        }
        case WarpKind::peakHarmUp:
            remapBins ([] (float F) { return 2.0f * F; }, f);
            break;
        case WarpKind::peakHarmDown:
            remapBins ([] (float F) { return 0.5f * F; }, f);
            break;
        case WarpKind::peakHarmSweep:
        {
            const float k = 1.0f + 3.0f * f;
            remapBins ([k] (float F) { return F * k; }, 1.0f);
            break;
        }
        case WarpKind::peakOctaveUp:
        case WarpKind::spectralPitch:
        case WarpKind::peakOctaveDown:
        {
            // An amount of 1 is a full octave, so k is 2 or 0.5, and 0.5 upwards gives 1.414.
            const float k = std::exp2 (warp.kind == WarpKind::peakOctaveDown ? -f : f);
            remapBins ([k] (float F) { return F * k; }, 1.0f);
            break;
        }
        case WarpKind::spectralDetune:
        {
            const float up = std::exp2 (f / 24.0f);
            const float down = 1.0f / up;
            // At full amount, odd bins rise and even bins fall by half a semitone. Magnitudes stay
            // put; the changed frequencies make neighbouring phases drift apart.
            for (int i = 0; i < B; ++i)
                fr[i] *= (i & 1) != 0 ? up : down;
            break;
        }
        case WarpKind::spectralMirror:
        {
            // The pivot runs from 100 Hz at 0 to 10 kHz at 1. At 0.5 it is 1000 Hz, so 500 Hz and
            // 2000 Hz change places. Frequencies up to 1 Hz are left alone, which avoids dividing
            // by 0.
            const float p = std::pow (100.0f, f + 1.0f);
            const float p2 = p * p;
            remapBins ([p2] (float F) { return F > 1.0f ? p2 / F : F; }, 1.0f);
            break;
        }
        case WarpKind::spectralShift:
        {
            const float shift = 2000.0f * f;
            // A fixed offset breaks harmonic ratios: with f = 0.5, 200, 400 and 600 Hz become
            // 1200, 1400 and 1600 Hz.
            remapBins ([shift] (float F) { return F + shift; }, 1.0f);
            break;
        }
        case WarpKind::mask:
        {
            const float* side = sideMag.data();
            // The side chain is measured against its own loudest bin, so its overall level does
            // not matter. The floor avoids dividing by 0; with a silent side chain the gain is 1 -
            // f in all bins.
            const float top = std::max (*std::max_element (side, side + B), 1e-12f);
            for (int i = 0; i < B; ++i)
                scaleBoth (i, (1.0f - f) + f * side[i] / top);
            break;
        }
        case WarpKind::vocode:
        {
            const float* side = sideMag.data();
            const float top = std::max (*std::max_element (side, side + B), 1e-12f);
            boxAverage (mL, B, 8, acc);
            for (int i = 0; i < B; ++i)
            {
                // The magnitude averaged over 17 bins acts as a smooth carrier level, shaped by
                // the side-chain spectrum. It comes from the left channel and goes to both, so the
                // two grow alike as f nears 1.
                const float v = 4.0f * acc[i] * side[i] / top;
                mL[i] = (1.0f - f) * mL[i] + f * v;
                mR[i] = (1.0f - f) * mR[i] + f * v;
                if (f >= 0.5f)
                    fr[i] = (float) i * binW;
            }
            break;
        }
        default:
            break;
    }
}

} // namespace nemra::dsp
