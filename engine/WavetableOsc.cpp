/*
 * Renders one block of a wavetable oscillator, summing its unison voices into the left and right
 * buffers and, when given, a mono buffer that it clears first. What the voices share is settled
 * once per block: gains, the weighted tables and the warp sources. Each voice then gets its own
 * pitch, warp amounts, band-limited level and frame positions. Voices without warp over a single
 * table are queued and rendered together in chunks, while the others run a sample loop that feeds
 * back their last output. Phase, last output and filter states are copied out of the voice state
 * and written back, so the next block continues from them.
 */
#include "engine/WavetableOsc.h"

#include "engine/DspHelpers.h"
#include "engine/Wavetable.h"
#include "model/ParamSpec.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{

// FrameRead::at relies on this check: it indexes levels.size() - 1 and clamps to frameCount - 1,
// and both would drop below zero for an empty table.
bool isReadable(const Wavetable* table) noexcept
{
    return table != nullptr && !table->levels.empty() && table->frameCount >= 1;
}

// Clamp that sends NaN to the lower bound.
float clampPosition(float p, float hi) noexcept
{
    // A NaN fails the first comparison and yields 0, whereas std::clamp would let it through to
    // the integer casts in FrameRead::at. With hi at 0 (a table of one frame) every p gives 0.
    return p > 0.0f ? (p < hi ? p : hi) : 0.0f;
}

// One table of the blend at the chosen level: the two frames to read and their crossfade.
struct FrameRead
{
    // Borrowed from the chosen level of the table, so the table has to stay alive and unchanged
    // until the voice has been rendered.
    const float* frameA = nullptr;
    const float* frameB = nullptr;
    float fraction = 0.0f;
    float weight = 1.0f;
    int size = 0;

    // Frame position p (already clamped to the table) at band-limited level `level`.
    static FrameRead at(const Wavetable& wt, float p, bool smooth, int level, float weight) noexcept
    {
        const int frames = wt.frameCount;
        int frameA = 0;
        int frameB = 0;
        float fraction = 0.0f;
        // With 8 frames and p = 2.25 this reads frames 2 and 3 with fraction 0.25. At p = 7 the
        // next frame would be 8, so it is held at 7, and the fraction is 0 anyway.
        if (smooth && frames > 1)
        {
            frameA = (int) p;
            frameB = std::min(frameA + 1, frames - 1);
            fraction = p - (float) frameA;
        }
        else
        {
            // Without smoothing the position snaps to the nearest frame: 2.6 reads frame 3. The
            // fraction stays 0, so frameB is never read.
            frameA = std::clamp((int) roundHalfAway(p), 0, frames - 1);
            frameB = frameA;
        }
        // A level past the table's last one falls back to the last. The level must not be
        // negative, which the caller ensures by skipping such voices. The size travels with the
        // frames because it belongs to the level.
        const auto& mip = wt.levels[(size_t) std::min(level, (int) wt.levels.size() - 1)];
        return { mip.cycle(frameA), mip.cycle(frameB), fraction, weight, mip.tableSize };
    }

    // The unweighted read at phase x.
    float read(float x) const noexcept
    {
        float r = cubicRead(frameA, size, x);
        // Linear crossfade: 0.2 in frame A and 0.6 in frame B at fraction 0.25 give 0.2 + 0.25 *
        // 0.4 = 0.3. At fraction 0 the second cubic read is saved.
        if (fraction > 0.0f)
            r += fraction * (cubicRead(frameB, size, x) - r);
        return r;
    }
};

// Weighted sum of the first count tables. The weights are used as they come: when
// wavetableBlendList drops a corner, the remaining ones are not rescaled.
struct BlendRead
{
    std::array<FrameRead, 4> tables;
    int count = 0;

    float operator()(float x) const noexcept
    {
        float y = 0.0f;
        for (int t = 0; t < count; ++t)
            y += tables[(size_t) t].weight * tables[(size_t) t].read(x);
        return y;
    }
};

// The blend when it holds one table: the common case, without the loop over tables.
struct SingleRead
{
    // The weight still matters with one table, since a lone morph corner can have a weight other
    // than 1.
    FrameRead table;

    float operator()(float x) const noexcept { return table.weight * table.read(x); }
};

// Everything one unison voice's sample loop reads and carries.
struct VoiceLoop
{
    float increment = 0.0f;
    ModulationWarp mod1, mod2;
    OutputWarp out1, out2;
    // Both pointers must be set before isPlain() or a run, which dereference them without a check.
    const WarpSetting* w1 = nullptr;
    const WarpSetting* w2 = nullptr;
    float a1 = 0.0f;
    float a2 = 0.0f;
    const SampledCurve* remapCurve = nullptr;
    float gainL = 0.0f, gainR = 0.0f, gainM = 0.0f;
    float* left = nullptr;
    float* right = nullptr;
    // May be null, unlike left and right, which are written unconditionally.
    float* mono = nullptr;

    // Kept in double so that adding a small increment many times loses little precision; only the
    // table reads use float.
    double phase = 0.0;
    float lastOut = 0.0f;
    float filter1 = 0.0f;
    float filter2 = 0.0f;

    bool isPlain() const noexcept
    {
        return !mod1.active() && !mod2.active() && !isPhaseStageWarp(w1->kind) && !isPhaseStageWarp(w2->kind)
               && !out1.hasPass1() && !out2.hasPass1() && !out1.hasPass2() && !out2.hasPass2();
    }

    // Warped = false skips every warp stage (isPlain()).
    template <bool Warped, typename Read>
    void runSamples(const Read& read, int n) noexcept
    {
        const bool modulated = mod1.active() || mod2.active();
        const bool phaseStage1 = isPhaseStageWarp(w1->kind);
        const bool phaseStage2 = isPhaseStageWarp(w2->kind);
        const bool pass1First = out1.hasPass1();
        const bool pass1Second = out2.hasPass1();
        const bool pass2First = out1.hasPass2();
        const bool pass2Second = out2.hasPass2();

        for (int k = 0; k < n; ++k)
        {
            float inc = increment;
            float offset = 0.0f;
            if (Warped && modulated)
            {
                // Both slots see the previous sample's output, which makes feedback possible. The
                // increment and offset start afresh for each sample, and slot 2 works on what slot
                // 1 left in them.
                if (mod1.active())
                    mod1.apply(k, lastOut, inc, offset);
                if (mod2.active())
                    mod2.apply(k, lastOut, inc, offset);
            }
            // The next phase is worked out now but stored only at the end, so this sample is read
            // at the current phase. For example, 0.75 plus 0.5 gives 1.25, which wraps to 0.25.
            double next = phase + (double) inc;
            if (!(next >= 0.0 && next < 1.0)) // also sends a non-finite phase to 0
                next = wrapPhase(next);

            // The phase before offset and warps, kept because the first output pass takes it
            // alongside the sample.
            const float raw = (float) phase;
            float x = raw;
            float y = 0.0f;
            if constexpr (Warped)
            {
                // The offset moves only the read position. The running phase is untouched, so the
                // shift does not add up over time.
                if (offset != 0.0f)
                    x = wrapPhase(x + offset);
                // Slot 2 warps the phase that slot 1 has already warped, so swapping the two would
                // change the sound.
                if (phaseStage1)
                    x = warpPhase(w1->kind, x, a1, w1->variation, remapCurve);
                if (phaseStage2)
                    x = warpPhase(w2->kind, x, a2, w2->variation, remapCurve);

                y = read(x);

                // Reads half a cycle away from the warped position. As a callable, it costs a
                // second table read only when a pass asks for it.
                const auto readOpposite = [&read, x]() { return read(wrapPhase(x + 0.5f)); };
                // Both slots finish their first pass before either starts its second, and each
                // second pass keeps its own filter state.
                if (pass1First)
                    y = out1.pass1(y, raw, readOpposite);
                if (pass1Second)
                    y = out2.pass1(y, raw, readOpposite);
                if (pass2First)
                    y = out1.pass2(y, filter1, k);
                if (pass2Second)
                    y = out2.pass2(y, filter2, k);
            }
            else
            {
                y = read(x);
            }

            left[k] += y * gainL;
            right[k] += y * gainR;
            if (mono != nullptr)
                mono[k] += y * gainM;

            // Taken after the warps but before the gains, so feedback does not depend on level or
            // panning.
            lastOut = y;
            phase = next;
        }
    }

    // The choice is made once per block, which keeps the warp branches out of the plain loop.
    template <typename Read>
    void run(const Read& read, int n) noexcept
    {
        if (isPlain())
            runSamples<false>(read, n);
        else
            runSamples<true>(read, n);
    }
};

// An unwarped unison voice over one table, waiting to be rendered with the others like it.
struct PlainVoice
{
    // Points into the caller's array of loops, which must stay in place until runPlainVoices has
    // returned.
    VoiceLoop* loop = nullptr;
    FrameRead table;
};

// Renders unwarped voices over one table each. The phases come first, the voices' serial
// recurrences interleaved; then, voice by voice in order, the reads (four at a time) and the
// accumulation into the outputs, which carry nothing from sample to sample. The arithmetic
// and the order of the sums are those of the sample loop.
void runPlainVoices(PlainVoice* voices, int count, int n) noexcept
{
    // Bounds the stack buffers whatever the block length: n = 600 runs as 256, 256 and 88 samples.
    constexpr int chunk = 256;
    // Holds phases at first; the block reads then replace them in place with samples.
    float xs[kMaxUnison][chunk];
    float ys[chunk];
    double phases[kMaxUnison];
    double increments[kMaxUnison];
    for (int b = 0; b < count; ++b)
    {
        phases[b] = voices[b].loop->phase;
        increments[b] = (double) voices[b].loop->increment;
    }

    for (int start = 0; start < n; start += chunk)
    {
        const int length = std::min(chunk, n - start);
        for (int k = 0; k < length; ++k)
        {
            for (int b = 0; b < count; ++b)
            {
                double next = phases[b] + increments[b];
                if (!(next >= 0.0 && next < 1.0)) // also sends a non-finite phase to 0
                    next = wrapPhase(next);
                xs[b][k] = (float) phases[b];
                phases[b] = next;
            }
        }

        for (int b = 0; b < count; ++b)
        {
            VoiceLoop& loop = *voices[b].loop;
            const FrameRead& table = voices[b].table;
            float* x = xs[b];
            if (table.fraction > 0.0f)
            {
                // cubicReadBlock overwrites the phases it is given, so the second frame needs its
                // own copy, taken before the first read.
                std::copy(x, x + length, ys);
                cubicReadBlock(table.frameA, table.size, x, length);
                cubicReadBlock(table.frameB, table.size, ys, length);
                for (int k = 0; k < length; ++k)
                {
                    float v = x[k];
                    v += table.fraction * (ys[k] - v);
                    x[k] = table.weight * v;
                }
            }
            else
            {
                cubicReadBlock(table.frameA, table.size, x, length);
                for (int k = 0; k < length; ++k)
                    x[k] = table.weight * x[k];
            }

            const float gl = loop.gainL, gr = loop.gainR, gm = loop.gainM;
            // __restrict promises the compiler that these buffers do not overlap, so left, right
            // and mono must be separate memory.
            float* __restrict l = loop.left + start;
            float* __restrict r = loop.right + start;
            for (int k = 0; k < length; ++k)
            {
                l[k] += x[k] * gl;
                r[k] += x[k] * gr;
            }
            if (loop.mono != nullptr)
            {
                float* __restrict m = loop.mono + start;
                for (int k = 0; k < length; ++k)
                    m[k] += x[k] * gm;
            }
            // The weighted sample before the gains, as in the sample loop. The length is at least
            // 1 here because start is below n.
            loop.lastOut = x[length - 1];
        }
    }

    for (int b = 0; b < count; ++b)
        voices[b].loop->phase = phases[b];
}

} // namespace

// Fills out from the front with the usable tables and returns how many there are, 0 to 4; entries
// beyond that are left alone. If only corners 0 and 2 qualify, they land in out[0] and out[1] and
// the result is 2.
int wavetableBlendList(const OscRenderSettings& settings, const Wavetable& own,
                       std::array<WeightedWavetable, 4>& out) noexcept
{
    int count = 0;
    if (settings.morphCount >= 1)
    {
        const int corners = std::min(settings.morphCount, 4);
        for (int c = 0; c < corners; ++c)
        {
            const Wavetable* table = settings.morphTables[(size_t) c];
            const float weight = settings.morphWeights[(size_t) c];
            if (isReadable(table) && weight > kMorphWeightThreshold)
                out[(size_t) count++] = { table, weight };
        }
    }
    // The oscillator's own table steps in at full weight when there is no morph or no corner
    // qualified. If it is unreadable too, the count stays 0 and no voice is rendered.
    if (count == 0 && isReadable(&own))
        out[(size_t) count++] = { &own, 1.0f };
    return count;
}

void renderWavetableOsc(OscVoiceState& state, const OscRenderSettings& settings, const Wavetable& table,
                        const SampledCurve* remapCurve, const float* const* sources, float* left, float* right,
                        float* mono, int n) noexcept
{
    if (n <= 0)
        return;

    // The gain arrays and voice queues hold kMaxUnison entries, so the count is limited before
    // anything is indexed by it.
    const int u = std::clamp(settings.unisonCount, 1, kMaxUnison);
    float monoGain[kMaxUnison];
    float leftGain[kMaxUnison];
    float rightGain[kMaxUnison];
    settings.unisonGains(u, monoGain, leftGain, rightGain);

    // The voices add into mono, so it has to start at zero, and it is thereby silent even when no
    // table is readable. Left and right keep what they already hold.
    if (mono != nullptr)
        std::fill(mono, mono + n, 0.0f);

    std::array<WeightedWavetable, 4> blend;
    const int tableCount = wavetableBlendList(settings, table, blend);
    const int voiceCount = tableCount > 0 ? u : 0;

    const bool morphing = settings.morphCount >= 1;
    const WarpSetting& w1 = settings.warp1;
    const WarpSetting& w2 = settings.warp2;
    const float* source1 = warpSourceBuffer(w1, sources);
    const float* source2 = warpSourceBuffer(w2, sources);
    const float sampleRate = state.sampleRate;
    // Inversely proportional to the sample rate: 2 at 44100 Hz, 1 at 88200 Hz.
    const float fmScale = 88200.0f / sampleRate;

    // Unwarped single-table voices wait in `plain` and render together; any other voice first
    // renders those, so every output sample sums the voices in their order.
    std::array<VoiceLoop, kMaxUnison> plainLoops;
    // These entries point into plainLoops, whose fixed size keeps the addresses valid while the
    // queue grows.
    std::array<PlainVoice, kMaxUnison> plain;
    std::array<UnisonVoiceState*, kMaxUnison> plainStates {};
    int plainCount = 0;
    auto renderPlain = [&]()
    {
        runPlainVoices(plain.data(), plainCount, n);
        for (int b = 0; b < plainCount; ++b)
        {
            // Only phase and last output are written back here; the filter states were already
            // stored when the voice was queued.
            plainStates[(size_t) b]->phase = plainLoops[(size_t) b].phase;
            plainStates[(size_t) b]->lastOut = plainLoops[(size_t) b].lastOut;
        }
        plainCount = 0;
    };

    for (int j = 0; j < voiceCount; ++j)
    {
        UnisonVoiceState& voice = state.voices[(size_t) j];
        const float c = unisonPosition(j, u);
        const float h = 0.5f * c;

        // Detune scales only the spread between voices; the stack interval is added in full
        // semitones.
        const float semitones =
            unisonDetuneOffset(j, u, settings.detuneMode, state.random.data()) * settings.detune * settings.detuneRange
            + unisonStackInterval(j, u, settings.stackMode);
        // Twelve semitones double the increment.
        const float increment = settings.increment * std::exp2(semitones / 12.0f);

        // The warp amount fans out across the voices by half of uniWarp per unit of position:
        // amount 0.5 with uniWarp 0.4 gives 0.7 at c = 1.
        const float a1 = std::clamp(w1.amount + h * settings.uniWarp, 0.0f, 1.0f);
        const float a2 = std::clamp(w2.amount + h * settings.uniWarp2, 0.0f, 1.0f);

        VoiceLoop loop;
        loop.mod1.prepare(w1.kind, a1, source1, fmScale);
        loop.mod2.prepare(w2.kind, a2, source2, fmScale);

        // FM widens the band limit only where it modulates (a slot without source changes nothing).
        const float widening = warpBandLimitFactor(w1.kind, a1) * warpBandLimitFactor(w2.kind, a2)
                               * fmBandLimitFactor(loop.mod1.kind, a1, loop.mod2.kind, a2);
        const int level = mipLevelForIncrement(increment * widening);
        // A negative level skips the voice: it adds nothing, and its stored phase stands still for
        // this block.
        if (level < 0)
            continue;

        BlendRead read;
        read.count = tableCount;
        for (int t = 0; t < tableCount; ++t)
        {
            const Wavetable& wt = *blend[(size_t) t].table;
            const float last = (float) (wt.frameCount - 1);
            // When morphing, the position is a share of each table's own range, so 0.5 means frame
            // 4 of a 9-frame table and frame 2 of a 5-frame one. Otherwise framePos already counts
            // frames. The unison spread comes to the same number of frames in both cases.
            const float p = morphing ? clampPosition((settings.uniWtPos * h + settings.morphPos) * last, last)
                                     : clampPosition(settings.framePos + settings.uniWtPos * last * c * 0.5f, last);
            read.tables[(size_t) t] = FrameRead::at(wt, p, settings.smoothFrames, level, blend[(size_t) t].weight);
        }

        loop.out1.prepare(w1.kind, a1, source1, sampleRate);
        loop.out2.prepare(w2.kind, a2, source2, sampleRate);
        loop.increment = increment;
        loop.w1 = &w1;
        loop.w2 = &w2;
        loop.a1 = a1;
        loop.a2 = a2;
        loop.remapCurve = remapCurve;
        loop.gainL = leftGain[j] * settings.level;
        loop.gainR = rightGain[j] * settings.level;
        // The mono sum leaves out settings.level, so it does not follow the oscillator's level as
        // left and right do.
        loop.gainM = monoGain[j];
        loop.left = left;
        loop.right = right;
        loop.mono = mono;
        loop.phase = voice.phase;
        loop.lastOut = voice.lastOut;
        loop.filter1 = voice.filter1;
        loop.filter2 = voice.filter2;

        // isPlain() can be asked only now, after the modulation and output stages are prepared and
        // w1 and w2 are set.
        if (tableCount == 1 && loop.isPlain())
        {
            // The filter states pass unchanged through an unwarped voice.
            voice.filter1 = flushTiny(loop.filter1);
            voice.filter2 = flushTiny(loop.filter2);
            plainLoops[(size_t) plainCount] = loop;
            plain[(size_t) plainCount] = { &plainLoops[(size_t) plainCount], read.tables[0] };
            plainStates[(size_t) plainCount] = &voice;
            ++plainCount;
            continue;
        }

        // Float sums depend on their order, so the queued voices, which come earlier, must be
        // added before this one.
        renderPlain();
        if (tableCount == 1)
            loop.run(SingleRead { read.tables[0] }, n);
        else
            loop.run(read, n);

        voice.phase = loop.phase;
        voice.lastOut = loop.lastOut;
        voice.filter1 = flushTiny(loop.filter1);
        voice.filter2 = flushTiny(loop.filter2);
    }
    // Renders the voices queued since the last warped one; without this they would stay silent and
    // their phases would not advance.
    renderPlain();

    // Has to follow the final renderPlain(), which may still add to the last mono sample.
    if (mono != nullptr)
        state.lastMono = mono[n - 1];
}

} // namespace nemra::dsp
