/*
 * Plays a sample as a stream of short, windowed, overlapping grains. startGranularOsc prepares a
 * GranularVoice for a note; renderGranularOsc then handles each block in two stages, first moving
 * the scan position and spawning grains sample by sample, then mixing the active grains into the
 * output. spawnGrain freezes a grain's random pitch, length, position, pan and window at birth, so
 * later control changes don't alter those. grainWindow shapes a grain, and grainOverlapGain lowers
 * the level as more of them overlap.
 */
#include "engine/osc/GranularOsc.h"

#include "engine/osc/SampleOsc.h"
#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;

// Overlap (grains sounding at once) against the gain that keeps the sum near unity.
constexpr int kOverlapPoints = 16;
// Ascending, and paired by index with the gains below. The last gain, 0.2091, equals 1 /
// sqrt(22.87), where the formula in grainOverlapGain takes over at 100 grains.
constexpr float kOverlaps[kOverlapPoints] = { 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 20, 24, 32, 64, 100 };
constexpr float kOverlapGains[kOverlapPoints] = { 1.0f,    0.5953f, 0.5726f, 0.5545f, 0.5385f, 0.5246f,
                                                  0.5122f, 0.5011f, 0.4809f, 0.4641f, 0.4351f, 0.4107f,
                                                  0.3906f, 0.3567f, 0.2699f, 0.2091f };

// Scan position moved past the active loop, folded back into it.
double wrapIntoLoop (double pos, const SampleWindow& w, int loopMode, double& direction) noexcept
{
    // The loop must have positive length, which the caller checks before it divides here.
    const double d = w.loopEnd - w.loopStart;
    const double t = (pos - w.loopStart) / d;
    const double k = std::floor (t);
    const double f = t - k;
    // An odd number of loop lengths lands on a mirrored pass. For a loop of 100..200, position 230
    // gives t = 1.3 and f = 0.3, so mode 3 returns 170 and reverses the scan, while other modes
    // return 130.
    if (loopMode == 3 && std::fmod (std::abs (k), 2.0) >= 1.0)
    {
        direction = -direction;
        return w.loopStart + (1.0 - f) * d;
    }
    return w.loopStart + f * d;
}

} // namespace

SampleWindow samplePlayWindow (const SampleSource& source, const SampleSlotRender& settings) noexcept
{
    if (settings.sliceEnd <= settings.sliceStart)
        return sampleOscWindow (source, settings);

    // The granular window never follows a slice.
    SampleSlotRender whole = settings;
    // Equal slice ends count as no slice, as in the test above; the copy leaves the caller's
    // settings alone.
    whole.sliceStart = 0.0f;
    whole.sliceEnd = 0.0f;
    return sampleOscWindow (source, whole);
}

float grainWindow (std::uint8_t shape, float phase, float skew, float amount) noexcept
{
    float x = std::clamp (phase, 0.0f, 1.0f);
    if (skew != 0.0f)
    {
        const float b = std::clamp (skew, -1.0f, 1.0f);
        // Skew moves the window's centre to k by stretching the two halves separately. Skew 0.5
        // gives k = 0.725, so phase 0.725 reads the centre, 0.5. k stays within 0.05..0.95, which
        // keeps both divisors above zero.
        const float k = 0.5f + 0.45f * b;
        x = x < k ? 0.5f * x / k : 0.5f + 0.5f * (x - k) / (0.5f - 0.45f * b);
    }

    float r;
    switch (shape)
    {
        case 1: // "Welch"
        {
            const float y = 2.0f * x - 1.0f;
            r = 1.0f - y * y;
            break;
        }
        case 2: // "Gaussian"
            // Doesn't reach zero at the ends: at x = 0 it is about 0.0076.
            r = std::exp (-19.53125f * (x - 0.5f) * (x - 0.5f));
            break;
        case 3: // "Blackman-Harris"
            r = 0.35875f - 0.48829f * std::cos (kTwoPi * x) + 0.14128f * std::cos (2.0f * kTwoPi * x)
                - 0.01168f * std::cos (3.0f * kTwoPi * x);
            break;
        case 4: // "Sinc"
        {
            const float y = 8.0f * (x - 0.5f);
            // 0.5 is the limit of the quotient at y = 0, where it would be 0 / 0. The raised
            // cosine below is 2 there, so the peak is 1.
            const float s = std::abs (y) < 0.0001f ? 0.5f : std::sin (kPi * y) / (2.0f * kPi * y);
            r = s * (1.0f - std::cos (kTwoPi * x));
            break;
        }
        case 5: // "Tukey"
            // Quarter-length cosine fades around a flat middle; at x = 0.25 the cosine is -1 and
            // the fade meets 1.
            if (x < 0.25f)
                r = 0.5f - 0.5f * std::cos (2.0f * kTwoPi * x);
            else if (x > 0.75f)
                r = 0.5f - 0.5f * std::cos (2.0f * kTwoPi * (1.0f - x));
            else
                r = 1.0f;
            break;
        case 6: // "Triangle"
            r = 1.0f - std::abs (2.0f * x - 1.0f);
            break;
        case 7: // "Trapezoid"
            r = std::min ({ 1.0f, 4.0f * x, 4.0f - 4.0f * x });
            break;
        case 8: // "Exp Dec"
            // The decay would start and stop with a jump, so it is ramped in over the first 1/200
            // and out over the last 1/50. The next case is its exact mirror in time.
            r = std::exp (-5.0f * x) * std::min (200.0f * x, 1.0f) * std::min (50.0f * (1.0f - x), 1.0f);
            break;
        case 9: // "Exp Dec Rev"
            r = std::exp (5.0f * (x - 1.0f)) * std::min (50.0f * x, 1.0f) * std::min (200.0f * (1.0f - x), 1.0f);
            break;
        default: // "Hann"
            r = 0.5f - 0.5f * std::cos (kTwoPi * x);
            break;
    }
    const float a = std::clamp (amount, 0.0f, 1.0f);
    // Amount blends between a flat 1 and the full window: amount 0.5 with r = 0.2 gives 0.6.
    return 1.0f - a * (1.0f - r);
}

float grainOverlapGain (float spawnInterval, float grainLength) noexcept
{
    const float interval = std::max (spawnInterval, kMinSpawnInterval);
    // The small tolerance stops rounding errors from lifting an exact ratio to the next integer.
    // Length 1000 with interval 250 gives 4 grains, with interval 300 also 4.
    const float ratio = std::ceil (grainLength / interval - 0.0001f);
    // A NaN length counts as one grain at a time.
    const float l = ratio >= 1.0f ? ratio : 1.0f;
    if (l >= 100.0f)
        return 1.0f / std::sqrt (0.254f * (l - 100.0f) + 22.87f);

    // Stops at the last segment at the latest, so that i + 1 remains a valid index.
    int i = 0;
    while (i < kOverlapPoints - 2 && l > kOverlaps[i + 1])
        ++i;
    // Interpolates on a logarithmic overlap axis. For 9 grains, between 8 and 10, t = ln(1.125) /
    // ln(1.25) = 0.53 and the gain is about 0.490.
    const float t = std::clamp (std::log (l / kOverlaps[i]) / std::log (kOverlaps[i + 1] / kOverlaps[i]), 0.0f, 1.0f);
    return kOverlapGains[i] + t * (kOverlapGains[i + 1] - kOverlapGains[i]);
}

void startGranularOsc (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                       std::uint32_t seed, float randomOffsetRange) noexcept
{
    // The voice's random draws follow from this seed in a fixed order, so the same seed and
    // settings repeat the same note. The odd multiplier keeps different seeds distinct.
    voice.rng = xorshiftSeed (17u + seed * 0x9E3779B1u);
    fillRandomTable (voice.random.data(), voice.rng);

    voice.frames = source.length;
    const SampleWindow w = samplePlayWindow (source, settings);
    voice.scanPos = w.start + (double) std::clamp (settings.position, 0.0f, 1.0f) * (w.end - w.start);
    // A backward scan from position 0 would leave the window on its first step, so it starts one
    // frame before the end instead.
    if (settings.scanStep < 0.0f && settings.position <= 0.0f)
        voice.scanPos = w.end - 1.0;

    voice.direction = 1.0;
    voice.finished = false;
    // The first spawns need the interval, which is worked out at render time, so they are left to
    // the first block.
    voice.firstBlock = true;
    for (auto& grain : voice.grains)
        grain.active = false;
    voice.activeGrains = 0;
    voice.countdown.fill (0.0f);
    // Spawn pattern 3 doesn't write these offsets in render and relies on the zeros set here.
    voice.spawnOffset.fill (0.0f);
    for (auto& offset : voice.positionOffset)
        offset = unipolarRandom (voice.rng) * randomOffsetRange;
}

void spawnGrain (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                 const UnisonTable& unison, int j, float delay, int sampleIndex) noexcept
{
    Grain* slot = nullptr;
    int active = 0;
    for (auto& grain : voice.grains)
    {
        if (grain.active)
            ++active;
        else if (slot == nullptr)
            slot = &grain;
    }
    // A spawn is dropped, not queued, when the pool or the grain limit is full. A maxGrains below
    // 1 leaves the pool size as the only limit. This happens before the draws, so a dropped grain
    // uses no random numbers.
    if (slot == nullptr || (settings.maxGrains >= 1 && active >= settings.maxGrains))
        return;

    const SampleWindow w = samplePlayWindow (source, settings);
    auto& x = voice.rng;
    // The ten values are drawn whether or not their amounts are zero, so raising one random
    // control doesn't shift the values the others get. Reordering the draws would change the sound
    // of every seed.
    const float r1 = unipolarRandom (x);
    const float r2 = unipolarRandom (x);
    const float r3 = bipolarRandom (x);
    const float r4 = bipolarRandom (x);
    const float r5 = bipolarRandom (x);
    const float r6 = unipolarRandom (x);
    const float r7 = unipolarRandom (x);
    const float r8 = bipolarRandom (x);
    const float r9 = bipolarRandom (x);
    const float r10 = bipolarRandom (x);

    const int u = unison.count;
    const float ratio = std::exp2 ((r3 * settings.randomPitch + unison.detune[j]) / 12.0f) * settings.grainStep;
    // randomLength counts in octaves: with r4 = -1 and an amount of 1 the grain is half as long.
    // The floor protects the divisions by length below.
    const float length = std::max (std::exp2 (r4 * settings.randomLength) * settings.grainLength, kMinGrainLength);

    // A sum of fractions of the window. Spread 0.3 over four voices adds 0, 0.1, 0.2 and 0.3.
    const float o = r1 * settings.randomOffset + (u < 2 ? 0.0f : (float) j / (float) (u - 1)) * settings.spread
                    + voice.positionOffset[(size_t) j];
    const double span = w.end - w.start;
    // Only the fractional part of o is used, so a single correction by span brings the result back
    // inside. In a window of 0..1000, scan position 900 with o = 1.3 gives 1200 and then 200.
    double pos = voice.scanPos + (double) (o - std::floor (o)) * span;
    if (pos >= w.end)
        pos -= span;
    else if (pos < w.start)
        pos += span;

    Grain& g = *slot;
    // Acts as an exclusive or: a random hit flips the configured direction, so it makes a reversed
    // grain play forwards.
    const bool backward = settings.reverseGrains != (settings.randomDirection > r2);
    if (backward)
    {
        // A backward grain starts at the far end and covers the same stretch. From 200, with ratio
        // 1.5 and length 1000, it begins at 1700 and runs down to 200.
        g.position = pos + (double) (std::abs (ratio) * length);
        g.increment = -ratio;
    }
    else
    {
        g.position = pos;
        g.increment = ratio;
    }

    g.windowStep = 1.0f / length;
    // delay is how far, in samples, the spawn moment lies before this sample. The window starts
    // that much further on, and the position is moved to match in the last step.
    g.windowPhase = std::clamp (delay / length, 0.0f, 1.0f);
    g.windowAmount = std::clamp ((1.0f - r7 * settings.randomWindow) * settings.windowAmount, 0.0f, 1.0f);
    g.windowSkew = std::clamp (r8 * settings.randomSkew + settings.windowSkew, -1.0f, 1.0f);
    g.warp1Offset = r9 * settings.randomWarp;
    g.warp2Offset = r10 * settings.randomWarp2;
    // Slots are reused, so feedback and filter memory of the previous grain must be cleared.
    g.lastOut = 0.0f;
    std::fill (std::begin (g.filter), std::end (g.filter), 0.0f);
    g.unison = j;
    // The grain starts at this sample of the current block; render sets it back to 0 for the
    // following blocks.
    g.startOffset = sampleIndex;
    g.active = true;

    // Pan and level: the unison gains without the oscillator's pan law, panned again per grain.
    const float p0 = settings.pan;
    const float p = std::clamp (p0 + r5 * settings.randomPan, -1.0f, 1.0f);
    // The unison gains already include the base pan, so it is divided out here and the grain's own
    // pan applied below. Since 0.827842 x 1.20796 is 1 and 0.827842 x 0.20796 is 0.172158, both
    // are the same law, and with no random pan they cancel.
    const float lawL = (1.0f + 0.17215802f * p0) * (1.0f - p0);
    const float lawR = (1.0f - 0.17215802f * p0) * (1.0f + p0);
    // At hard pan one side of the law is 0, so the mono gain stands in for the quotient.
    const float baseL = lawL > 0.000001f ? unison.left[j] / lawL : unison.mono[j];
    const float baseR = lawR > 0.000001f ? unison.right[j] / lawR : unison.mono[j];
    const float lambda = 1.0f - r6 * settings.randomLevel;
    g.gainL = 0.827842f * (1.20796f + 0.20796f * p) * (1.0f - p) * baseL * lambda;
    g.gainR = 0.827842f * (1.20796f - 0.20796f * p) * (1.0f + p) * baseR * lambda;
    g.gainMono = lambda * unison.mono[j];

    g.position += (double) (delay * g.increment);
}

void renderGranularOsc (GranularVoice& voice, const SampleSource& source, const SampleSlotRender& settings,
                        const float* const* sources, float* left, float* right, float* mono, int n) noexcept
{
    // Done before the early return, so mono holds silence even without a source.
    if (mono != nullptr)
        std::fill_n (mono, n, 0.0f);
    voice.frames = source.length;
    if (source.levels.empty() || source.length < 1 || n <= 0)
        return;

    UnisonTable unison;
    sampleUnisonTable (unison, settings, voice.random.data());
    const int u = unison.count;
    const SampleWindow w = samplePlayWindow (source, settings);
    const float interval = std::max (settings.spawnInterval, kMinSpawnInterval);

    // Spawn offsets of the unison voices within one interval.
    for (int j = 0; j < u; ++j)
    {
        const float m = u < 2 ? 0.0f : (float) j / (float) u;
        switch (settings.spawnPattern)
        {
            // Evenly staggered: four voices at interval 400 get 0, 100, 200 and 300.
            case 1: voice.spawnOffset[(size_t) j] = m * interval; break;
            // Bunched towards the start: the same four voices get 0, 25, 100 and 225.
            case 2: voice.spawnOffset[(size_t) j] = m * m * interval; break;
            case 3: break;
            default: voice.spawnOffset[(size_t) j] = 0.0f; break;
        }
    }
    if (voice.firstBlock)
    {
        voice.firstBlock = false;
        for (int j = 0; j < u; ++j)
        {
            const float offset = voice.spawnOffset[(size_t) j];
            if (offset <= 0.0f)
                spawnGrain (voice, source, settings, unison, j, 0.0f, 0);
            // The counter runs up to interval, so offset 100 at interval 400 starts it at 300 and
            // the voice waits 100 counts. A voice without an offset has just spawned and waits a
            // full interval.
            voice.countdown[(size_t) j] = offset > 0.0f ? interval - offset : 0.0f;
        }
    }

    // Scan and spawn.
    const double loopLength = w.loopEnd - w.loopStart;
    for (int s = 0; s < n; ++s)
    {
        if (settings.manualPosition)
        {
            voice.scanPos = w.start + (double) std::clamp (settings.position, 0.0f, 1.0f) * (w.end - w.start);
        }
        else if (! voice.finished)
        {
            const double motion = voice.direction * (double) settings.scanStep;
            voice.scanPos += motion;
            // Only crossing the edge the scan is moving towards wraps it, so a scan that starts
            // ahead of the loop plays into it first. A loop without length holds the scan in
            // place, which also avoids a division by zero.
            if (w.loopActive)
            {
                if (loopLength <= 0.0)
                    voice.scanPos = w.loopStart;
                else if (! std::isfinite (voice.scanPos))
                    voice.scanPos = motion >= 0.0 ? w.loopStart : w.loopEnd;
                else if ((motion > 0.0 && voice.scanPos >= w.loopEnd) || (motion < 0.0 && voice.scanPos < w.loopStart))
                    voice.scanPos = wrapIntoLoop (voice.scanPos, w, settings.loopMode, voice.direction);
            }
            else if (! (voice.scanPos >= w.start && voice.scanPos < w.end))
            {
                // Ends the spawning only; grains already sounding are still rendered to their end
                // below. The negated range test above also catches a NaN position.
                voice.finished = true;
                voice.scanPos = std::isfinite (voice.scanPos) ? std::clamp (voice.scanPos, w.start, w.end) : w.start;
            }
        }

        if (voice.finished)
            continue;
        for (int j = 0; j < u; ++j)
        {
            float& countdown = voice.countdown[(size_t) j];
            countdown += 1.0f;
            if (countdown < interval)
                continue;
            // Keeps the remainder, so fractional intervals don't drift, and passes it on as the
            // grain's delay. At interval 100.5 the count reaches 101 and the grain is 0.5 samples
            // late.
            countdown -= interval;
            if (settings.spawnPattern == 3)
            {
                // The top 24 bits scaled to 0..0.999, so the next spawn is put off by up to almost
                // one more interval. The counter may turn negative, hence the clamp on the delay
                // below.
                const float extra = interval * ((float) (xorshift32 (voice.rng) >> 8) * 5.954504e-8f);
                if (extra > 0.0f)
                    countdown -= extra;
            }
            spawnGrain (voice, source, settings, unison, j, std::max (countdown, 0.0f), s);
        }
    }

    // Grains.
    voice.activeGrains = 0;
    const float rate = voice.sampleRate;
    const float gain = grainOverlapGain (settings.spawnInterval, settings.grainLength);
    // Source frames in one cycle of the root note: root 69 at 44100 Hz gives 44100 / 440 = 100.2.
    // It converts phase offsets in cycles to frames.
    const float cycle = (float) source.sampleRate / std::max (440.0f * std::exp2 ((source.rootNote - 69.0f) / 12.0f), 1.0f);
    const float fmScale = cycle * 88200.0f / rate;
    // The wrap below divides by loopLength, so a loop without length is ruled out here.
    const bool loopGrains = settings.loopGrains && w.loopActive && loopLength > 0.0;
    const int levelCount = (int) source.levels.size();
    const bool stereo = source.stereo;

    for (auto& g : voice.grains)
    {
        if (! g.active)
            continue;
        ++voice.activeGrains;

        // Copies, because each grain adds its own random offset to the shared amounts.
        WarpSetting warp1 = settings.warp1;
        WarpSetting warp2 = settings.warp2;
        warp1.amount = std::clamp (warp1.amount + g.warp1Offset, 0.0f, 1.0f);
        warp2.amount = std::clamp (warp2.amount + g.warp2Offset, 0.0f, 1.0f);
        WarpFilterCoefs coefs;
        setupWarpFilters (coefs, warp1, warp2, rate);
        const float* source1 = warpSourceBuffer (warp1, sources);
        const float* source2 = warpSourceBuffer (warp2, sources);
        ModulationWarp mod1, mod2;
        mod1.prepare (warp1.kind, warp1.amount, source1, fmScale);
        mod2.prepare (warp2.kind, warp2.amount, source2, fmScale);

        // Chosen once per block from the grain's unmodulated increment.
        const int level = sampleOscLevel (g.increment, levelCount);
        const auto& data = source.levels[(size_t) level];
        // Skips the guard frames in front of the data, so index 0 is the first frame and
        // interpolation can reach slightly before it.
        const float* readLeft = data.left.data() + kSourceGuard;
        const float* readRight = stereo && ! data.right.empty() ? data.right.data() + kSourceGuard : readLeft;
        // Positions are kept in frames of level 0; on level 2 the factor is 0.25, so frame 1000 is
        // read at 250.
        const double scale = 1.0 / (double) (1 << level);
        const float gainL = g.gainL * settings.level;
        const float gainR = g.gainR * settings.level;

        for (int i = g.startOffset; i < n; ++i)
        {
            // Tested before rendering, so a grain whose delay was at least its length ends without
            // a sound.
            if (g.windowPhase >= 1.0f)
            {
                g.active = false;
                break;
            }
            // Starts afresh from the grain's own value each sample, so modulation doesn't build up
            // in it. The second warp works on the result of the first.
            float increment = g.increment;
            float offset = 0.0f;
            if (mod1.active())
                mod1.apply (i, g.lastOut, increment, offset);
            if (mod2.active())
                mod2.apply (i, g.lastOut, increment, offset);

            // The offset shifts just this read, while a modified increment moves g.position for
            // good.
            double x = g.position + (double) (offset * cycle);
            if (loopGrains)
            {
                if (! std::isfinite (x))
                    x = w.loopStart;
                else if (x < w.loopStart || x >= w.loopEnd)
                {
                    // Wraps the read position and leaves g.position running on.
                    const double t = (x - w.loopStart) / loopLength;
                    x = w.loopStart + (t - std::floor (t)) * loopLength;
                }
            }

            const float yL = readCubic (readLeft, data.length, x * scale);
            const float window = grainWindow (settings.windowShape, g.windowPhase, g.windowSkew, g.windowAmount) * gain;
            const float oL = applyOutputWarps (yL, warp1, warp2, source1, source2, i, coefs, g.filter, 0);
            float oR = oL;
            if (stereo)
            {
                const float yR = readCubic (readRight, data.length, x * scale);
                oR = applyOutputWarps (yR, warp1, warp2, source1, source2, i, coefs, g.filter, 1);
            }
            // Feeds self-modulation on the next sample and the mono sum. It is taken before the
            // window, so the feedback doesn't fade with the grain.
            g.lastOut = 0.5f * (oL + oR);
            left[i] += window * oL * gainL;
            right[i] += window * oR * gainR;
            if (mono != nullptr)
                mono[i] += window * g.lastOut * g.gainMono;

            // Advances per output sample whatever the pitch, so a grain lasts its length in
            // samples even when it reads the source faster.
            g.windowPhase += g.windowStep;
            g.position += (double) increment;
        }
        g.startOffset = 0;
    }
}

float granularPlayFraction (const GranularVoice& voice) noexcept
{
    // Relative to the whole source, not to the play window; zero frames would mean a division by
    // zero.
    return voice.frames < 1 ? 0.0f : (float) (voice.scanPos / (double) voice.frames);
}

} // namespace nemra::dsp
