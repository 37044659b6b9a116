/*
 * Plays a recorded sample as up to sixteen detuned unison voices and mixes them into stereo and
 * mono buffers. A note start places every voice inside the play window, and each render call
 * continues from the positions, directions and filter memories kept in the voice state, so the
 * start must come first. Window and loop are worked out anew from the settings for each call. Per
 * output sample a voice modulates its step, reads the source, applies the output warps, adds to
 * the buffers, then advances and handles loop and window ends.
 */
#include "engine/osc/SampleOsc.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

// x limited to lo..hi (lo <= hi).
inline double limit (double x, double lo, double hi) noexcept
{
    return std::max (lo, std::min (x, hi));
}

} // namespace

SampleWindow sampleOscWindow (const SampleSource& source, const SampleSlotRender& settings) noexcept
{
    const double length = (double) source.length;
    SampleWindow w;

    // A non-empty slice overrides start and end; equal slice bounds mean that no slice is
    // selected.
    if (settings.sliceEnd > settings.sliceStart)
    {
        w.start = (double) settings.sliceStart * length;
        w.end = (double) settings.sliceEnd * length;
    }
    else
    {
        // Taking min and max lets start and end arrive in either order: 0.75 and 0.25 of 4000
        // frames give the window 1000..3000.
        w.start = (double) std::clamp (std::min (settings.start, settings.end), 0.0f, 1.0f) * length;
        w.end = (double) std::clamp (std::max (settings.start, settings.end), 0.0f, 1.0f) * length;
    }

    if (w.end - w.start < 2.0)
        w.end = std::min (w.start + 2.0, length);

    // With exitLoopOnRelease the loop vanishes at release, so the voice runs on to the window end
    // and stops there.
    w.loopActive = settings.loopMode != 0 && ! (settings.exitLoopOnRelease && settings.released);

    const double p = (double) std::clamp (settings.loopStart, 0.0f, 1.0f);
    const double q = (double) std::clamp (settings.loopEnd, 0.0f, 1.0f);
    // A relative loop point is a fraction of the window, otherwise of the whole source. For the
    // window 1000..3000 of 4000 frames, 0.5 means frame 2000 either way, but 0.25 means 1500
    // relative and 1000 absolute.
    const double a = settings.relativeLoop ? w.start + (w.end - w.start) * p : p * length;
    const double b = settings.relativeLoop ? w.start + (w.end - w.start) * q : q * length;
    const double hi = std::max (w.start, w.end);
    w.loopStart = limit (std::min (a, b), w.start, hi);
    w.loopEnd = limit (std::max (a, b), w.start, hi);

    // A loop below 8 frames, including one squeezed to nothing by the window limits, is dropped
    // and the sample plays once.
    if (w.loopEnd - w.loopStart < 8.0)
        w.loopActive = false;
    return w;
}

void startSampleOsc (SampleOscVoiceState& state, const SampleSource& source, const SampleSlotRender& settings,
                     std::uint32_t seed, float randomStart, float span) noexcept
{
    std::uint32_t x = xorshiftSeed (seed);
    // The table and the start positions below draw from the same generator x, so changing the
    // order of the draws changes how a given seed sounds.
    fillRandomTable (state.random.data(), x);

    state.length = source.length;
    const SampleWindow w = sampleOscWindow (source, settings);
    const std::int32_t direction = settings.step < 0.0f ? -1 : 1;
    const int n = std::clamp (settings.unisonCount, 1, kMaxUnison);

    // All sixteen voices are set up, not only the n in use, so a unison count raised during the
    // note finds voices already placed.
    for (int i = 0; i < kMaxUnison; ++i)
    {
        SampleUnisonVoice& v = state.voices[(size_t) i];
        v.direction = direction;
        v.looped = false;
        v.stopped = false;
        v.lastOut = 0.0f;
        std::fill (std::begin (v.filter), std::end (v.filter), 0.0f);

        const float u = unipolarRandom (x);
        // Three voices with span 0.5 and no random share start at 0, 0.25 and 0.5 of the window.
        // Taking the fraction below wraps larger sums, so 1.25 becomes 0.25.
        const float o = u * randomStart + (n >= 2 ? (float) i / (float) (n - 1) : 0.0f) * span;
        const double r = (double) (o - std::floor (o)) * (w.end - w.start);
        v.position = direction > 0 ? w.start + r : w.end - 1.0 - r;
    }
}

int sampleOscLevel (float speed, int levelCount) noexcept
{
    float v = std::abs (speed);
    int j = 0;
    // Speed 3.0 goes to 1.5 and then 0.75, giving level 2; with only two levels the search ends at
    // level 1.
    while (v > 1.05f && j + 1 < levelCount)
    {
        v *= 0.5f;
        ++j;
    }
    return j;
}

void renderSampleOsc (SampleOscVoiceState& state, const SampleSource& source, const SampleSlotRender& settings,
                      const float* const* sources, float* left, float* right, float* mono, std::int32_t n) noexcept
{
    // Cleared before the early return, so an empty source leaves silence in mono rather than old
    // samples.
    if (mono != nullptr)
        std::fill_n (mono, n, 0.0f);

    state.length = source.length;
    if (source.levels.empty() || n <= 0)
        return;

    UnisonTable table;
    sampleUnisonTable (table, settings, state.random.data());
    const SampleWindow w = sampleOscWindow (source, settings);
    const double loopLength = w.loopEnd - w.loopStart;
    // The fade covers at most half the loop: a setting of 0.5 on a 1000-frame loop gives 250
    // frames.
    const double crossfade = w.loopActive ? (double) std::clamp (settings.loopCrossfade, 0.0f, 1.0f) * loopLength * 0.5 : 0.0;
    const bool crossfades = crossfade > 1.0 && (settings.loopMode == 1 || settings.loopMode == 4);
    const bool sliced = settings.sliceStart < settings.sliceEnd;

    const float* source1 = warpSourceBuffer (settings.warp1, sources);
    const float* source2 = warpSourceBuffer (settings.warp2, sources);

    // Length of one cycle at the root note in source frames, for instance 48000 / 440 = 109.1 for
    // note 69. It converts modulation depths given in cycles into frames.
    const float cycle = (float) (source.sampleRate / std::max (440.0 * std::exp2 (((double) source.rootNote - 69.0) / 12.0), 1.0));
    const float fmScale = cycle * 88200.0f / state.sampleRate;
    const float speedMagnitude = std::abs (settings.step);
    const int levelCount = (int) source.levels.size();

    for (int i = 0; i < table.count; ++i)
    {
        SampleUnisonVoice& v = state.voices[(size_t) i];
        if (v.stopped)
            continue;

        WarpSetting warp1 = settings.warp1;
        WarpSetting warp2 = settings.warp2;
        // Spread runs from -1 to 1 across the voices, so uniWarp 1 moves the outermost amounts by
        // 0.5 either way before clamping: 0.8 becomes 0.3 and 1.0.
        warp1.amount = std::clamp (settings.warp1.amount + 0.5f * table.spread[i] * settings.uniWarp, 0.0f, 1.0f);
        warp2.amount = std::clamp (settings.warp2.amount + 0.5f * table.spread[i] * settings.uniWarp2, 0.0f, 1.0f);
        WarpFilterCoefs coefs;
        setupWarpFilters (coefs, warp1, warp2, state.sampleRate);

        const float speed = std::exp2 (table.detune[i] / 12.0f) * speedMagnitude;
        const int j = sampleOscLevel (fmBandLimitFactor (warp1.kind, warp1.amount, warp2.kind, warp2.amount) * speed,
                                      levelCount);
        // Near the root the cubic reads the sample at twice its rate, which keeps its top octave.
        const bool twice = j == 0 && ! source.twice.left.empty();
        const SampleSource::Level& level = twice ? source.twice : source.levels[(size_t) j];
        const float* readLeft = level.left.data() + kSourceGuard;
        const float* readRight = source.stereo && ! level.right.empty() ? level.right.data() + kSourceGuard : nullptr;
        const std::int32_t levelLength = level.length;
        // Positions are kept in level 0 frames and scaled only for reading: frame 100 is read at
        // 25 in level 2 and at 200 in the double-rate copy. Loop and window tests therefore do not
        // depend on the chosen level.
        const double scale = twice ? 2.0 : std::ldexp (1.0, -j);

        const float gainLeft = settings.level * table.left[i];
        const float gainRight = settings.level * table.right[i];
        const float gainMono = table.mono[i];

        ModulationWarp mod1, mod2;
        mod1.prepare (warp1.kind, warp1.amount, source1, fmScale);
        mod2.prepare (warp2.kind, warp2.amount, source2, fmScale);
        const bool modulated = mod1.active() || mod2.active();

        for (std::int32_t k = 0; k < n; ++k)
        {
            float sigma = speed;
            float offset = 0.0f;
            if (modulated)
            {
                mod1.apply (k, v.lastOut, sigma, offset);
                mod2.apply (k, v.lastOut, sigma, offset);
            }

            const double p = v.position;
            // Phase modulation shifts only the read point; v.position stays untouched, so the
            // offset does not accumulate.
            const double r = p + (double) offset * (double) cycle;
            float yL = readCubic (readLeft, levelLength, r * scale);
            float yR = readRight != nullptr ? readCubic (readRight, levelLength, r * scale) : yL;

            if (crossfades && v.direction > 0 && p > w.loopEnd - crossfade && p < w.loopEnd)
            {
                // t rises from 0 to 1 over the last frames of the loop, while the second read runs
                // one loop length earlier. At the loop end only that earlier read is heard, which
                // is where the jump lands, so the wrap makes no step. The square roots keep the
                // summed power constant: t = 0.25 gives gains 0.5 and 0.866.
                const float t = (float) ((p - (w.loopEnd - crossfade)) / crossfade);
                const double back = (r - loopLength) * scale;
                const float zL = readCubic (readLeft, levelLength, back);
                const float zR = readRight != nullptr ? readCubic (readRight, levelLength, back) : zL;
                const float in = std::sqrt (t);
                const float out = std::sqrt (1.0f - t);
                yL = zL * in + yL * out;
                yR = zR * in + yR * out;
            }

            const float oL = applyOutputWarps (yL, warp1, warp2, source1, source2, k, coefs, v.filter, 0);
            const float oR = readRight != nullptr ? applyOutputWarps (yR, warp1, warp2, source1, source2, k, coefs, v.filter, 1)
                                                  : oL;
            const float mid = readRight != nullptr ? 0.5f * (oL + oR) : oL;
            // Stored before the gains, so self modulation of the next sample does not depend on
            // level or pan.
            v.lastOut = mid;

            left[k] += oL * gainLeft;
            right[k] += oR * gainRight;
            if (mono != nullptr)
                mono[k] += mid * gainMono;

            // FM can make sigma negative, which moves the voice against its direction without
            // changing v.direction.
            v.position += (double) v.direction * (double) sigma;

            if (w.loopActive)
            {
                if (v.direction > 0 && v.position >= w.loopEnd)
                {
                    // Position minus sigma is where the voice stood before this step. A voice that
                    // was already beyond the loop end, having never looped, is not pulled back but
                    // plays on towards the window end.
                    if (v.looped || v.position - (double) sigma < w.loopEnd + 1.0)
                    {
                        v.looped = true;
                        if (settings.loopMode == 2 || settings.loopMode == 3)
                        {
                            // Reflects the overshoot: with the loop end at 1000, position 1003
                            // becomes 997. Mode 2 turns only here and mode 3 at both ends.
                            v.position = w.loopEnd - (v.position - w.loopEnd);
                            v.direction = -1;
                        }
                        else
                        {
                            // Subtracting the length instead of jumping to loopStart keeps the
                            // fractional overshoot and so the pitch: in a loop 200..1000, 1000.5
                            // becomes 200.5.
                            v.position -= loopLength;
                        }
                    }
                }
                else if (v.direction < 0 && v.position < w.loopStart)
                {
                    if (v.looped || v.position + (double) sigma > w.loopStart - 1.0)
                    {
                        v.looped = true;
                        if (settings.loopMode == 3)
                        {
                            v.position = w.loopStart + (w.loopStart - v.position);
                            v.direction = 1;
                        }
                        else
                        {
                            // Mode 2 also arrives here after its turn, so it keeps repeating the
                            // loop backwards.
                            v.position += loopLength;
                        }
                    }
                }
            }

            const bool atEnd = v.direction > 0 ? v.position >= w.end : v.position < w.start;
            if (atEnd)
            {
                // While a loop is active and no slice is chosen, a voice reaching the window edge
                // is held inside it instead of being stopped.
                if (! sliced && w.loopActive)
                {
                    v.position = v.position < w.start ? w.start : std::min (w.end - 1.0, v.position);
                }
                else
                {
                    // The flag silences the voice for later blocks too, until startSampleOsc
                    // clears it.
                    v.stopped = true;
                    break;
                }
            }
        }
    }
}

float samplePlayFraction (const SampleOscVoiceState& state) noexcept
{
    // Voice 0 stands for the whole note; the length test avoids dividing by zero before a source
    // has been set.
    return state.length < 1 ? 0.0f : (float) (state.voices[0].position / (double) state.length);
}

} // namespace nemra::dsp
