/*
 * Plays the regions of a multi-sampled instrument that a note selects, each as a region voice with
 * its own gain, envelope and read positions per unison voice. startMultiSampleOsc must run first:
 * it picks the regions and resets their voices. renderMultiSampleOsc then cuts each request into
 * short blocks, and for every block the region envelope is computed ahead and shared by the unison
 * voices, which read, warp and add their samples to the outputs. A region voice is marked finished
 * when its envelope is done, when all its unison voices have passed the end, or when its region is
 * unavailable.
 */
#include "engine/osc/MultiSampleOsc.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

// Three sources are tried in order: the slot's override, the region's velocity curve, then its
// velocity tracking. The first that applies decides alone.
float regionVelocityGain (const SampleRegion& region, const SampleSlotRender& settings, float velocity) noexcept
{
    // The floor of 1/127 makes velocity 0 behave like 1 and keeps the powers below away from a
    // zero base.
    const float a = std::clamp (velocity, 1.0f / 127.0f, 1.0f);

    // A negative track value switches velocity off. Otherwise the exponent runs from 0 to 2: at
    // velocity 0.5, a track of 0.5 gives 0.5 and a track of 1 gives 0.25.
    if (settings.velocityOverride)
        return settings.velocityTrack < 0.0f ? 1.0f : std::pow (a, 2.0f * std::clamp (settings.velocityTrack, 0.0f, 1.0f));

    if (! region.velCurve.empty())
    {
        // Interpolates linearly between points, which must be in ascending velocity order. The
        // curve starts from an implied point at velocity 0 with gain 0, so a first point of 64
        // with gain 0.5 gives 0.25 at velocity 32.
        const float v = 127.0f * a;
        float prevVelocity = 0.0f;
        float prevGain = 0.0f;
        for (const VelCurvePoint& point : region.velCurve)
        {
            const auto pointVelocity = (float) point.velocity;
            if (pointVelocity >= v)
            {
                if (pointVelocity == prevVelocity)
                    return point.gain;
                return prevGain + (point.gain - prevGain) * (v - prevVelocity) / (pointVelocity - prevVelocity);
            }
            prevVelocity = pointVelocity;
            prevGain = point.gain;
        }
        // Above the last point its gain is held.
        return prevGain;
    }

    // Tracking is a percentage: 100 gives the velocity squared, 0 gives unity at any velocity.
    const float t = std::clamp (region.ampVeltrack, -100.0f, 100.0f);
    if (t >= 0.0f)
        return std::pow (a, 0.02f * t);
    // Negative tracking mirrors the velocity, so soft notes are loudest: velocity 1/127 gives a
    // base of 1, full velocity a base of 1/127.
    return std::pow (std::max (1.0f - a + 1.0f / 127.0f, 1.0f / 127.0f), -0.02f * t);
}

void startMultiSampleOsc (MultiSampleOscState& state, const MultiSampleInstrument& instrument, int note,
                          float velocity, std::uint32_t counter, std::uint32_t seed, const SampleSlotRender& settings,
                          float randomStart) noexcept
{
    std::uint32_t x = xorshiftSeed (5u + seed * 0x85EBCA77u);
    fillRandomTable (state.random.data(), x);

    std::array<int, kMaxRegionVoices> selected {};
    // Fills the first voiceCount entries of selected with region indices; the entries after them
    // are not used.
    state.voiceCount = selectRegions (instrument, note, velocity, counter, selected);
    const int key = std::clamp (note, 0, 127);

    for (int i = 0; i < state.voiceCount; ++i)
    {
        RegionVoice& rv = state.voices[(size_t) i];
        const SampleRegion& region = instrument.regions[(size_t) selected[(size_t) i]];
        rv.region = selected[(size_t) i];

        const float e = regionVelocityGain (region, settings, velocity);
        // Key tracking and volume add up in decibels before conversion. Key 72 with centre 60,
        // tracking 0.5 and volume -6 gives 6 - 6 = 0 dB, a factor of 1.
        rv.gain = e * std::pow (10.0f, (((float) key - region.pitchKeycenter) * region.ampKeytrack + region.volume) / 20.0f)
                  * 2.828427f;
        // Pan works as a balance that only lowers the opposite side: 50 gives left 0.5 and right
        // 1, and the centre leaves both at 1.
        const float p = std::clamp (region.pan / 100.0f, -1.0f, 1.0f);
        rv.gainL = p > 0.0f ? 1.0f - p : 1.0f;
        rv.gainR = p < 0.0f ? 1.0f + p : 1.0f;

        const std::int32_t frames = region.source->length;
        // The inner maximum keeps the upper bound from going below 0 when the sample is empty,
        // which std::clamp requires.
        const double s0 = (double) std::clamp (region.offset, 0, std::max (frames - 1, 0));
        // An end of 0 or less means the whole sample.
        const double e0 = region.end > 0 ? (double) std::min (region.end, frames) : (double) frames;
        // Every possible unison slot is reset, not just those in use, so a unison count raised
        // during the note finds valid positions and empty filters.
        for (int u = 0; u < kMaxUnison; ++u)
        {
            double position = s0;
            // Half the window scales the scatter: a draw of 0.5 with randomStart 1 over 10000
            // frames moves the start by 2500 frames.
            if (randomStart > 0.0f)
                position += 0.5 * (double) unipolarRandom (x) * (double) randomStart * (e0 - s0);
            rv.positions[(size_t) u] = position;
            rv.lastOut[(size_t) u] = 0.0f;
            rv.filters[(size_t) u].fill (0.0f);
        }

        rv.envelope = RegionEnvelope();
        rv.envelope.stage = RegionEnvelope::delayStage;
        rv.finished = false;
    }
}

// Advances the envelope by one output sample of dt seconds and returns its level. It must be
// called once per sample, because the time spent in a stage is counted here.
float advanceRegionEnvelope (RegionEnvelope& env, const SampleRegion& region, const SampleSlotRender& settings,
                             float dt) noexcept
{
    const bool custom = settings.envelopeOverride;
    const float delay = custom ? settings.delay : region.ampegDelay;
    const float attack = custom ? settings.attack : region.ampegAttack;
    const float hold = custom ? settings.hold : region.ampegHold;
    const float decay = custom ? settings.decay : region.ampegDecay;
    const float release = custom ? settings.release : region.ampegRelease;
    // The override's sustain is squared, so 0.5 becomes a level of 0.25, while the region's is a
    // linear percentage, so 50 becomes 0.5.
    const float sustain = custom ? settings.sustain * settings.sustain : std::clamp (region.ampegSustain / 100.0f, 0.0f, 1.0f);

    // Loop mode 2 ignores the release and plays on. The comparison relies on the stage values
    // being declared in playing order, and it stops a release under way from restarting.
    if (settings.released && region.loopMode != 2 && env.stage < RegionEnvelope::releaseStage)
    {
        env.stage = RegionEnvelope::releaseStage;
        env.releaseLevel = env.level;
        env.time = 0.0f;
    }

    // A stage whose time is up hands over to the next one within the same sample.
    for (;;)
    {
        switch (env.stage)
        {
            case RegionEnvelope::delayStage:
                if (env.time >= delay)
                {
                    env.stage = RegionEnvelope::attackStage;
                    env.time = 0.0f;
                    continue;
                }
                env.time += dt;
                env.level = 0.0f;
                return 0.0f;

            case RegionEnvelope::attackStage:
                // A tiny attack jumps straight to full level, which also avoids dividing by zero.
                env.level = attack <= 0.00001f ? 1.0f : std::min (env.time / attack, 1.0f);
                env.time += dt;
                if (env.level >= 1.0f)
                {
                    env.stage = RegionEnvelope::holdStage;
                    env.time = 0.0f;
                }
                return env.level;

            case RegionEnvelope::holdStage:
                env.level = 1.0f;
                if (env.time >= hold)
                {
                    // Decay is skipped only when there is neither a decay time nor a level to fall
                    // to. A decay time of zero with a lower sustain still passes through the decay
                    // stage, which then drops at once.
                    env.stage = decay > 0.0f || sustain < 1.0f ? RegionEnvelope::decayStage : RegionEnvelope::sustainStage;
                    env.time = 0.0f;
                    continue;
                }
                env.time += dt;
                return 1.0f;

            case RegionEnvelope::decayStage:
            {
                // The distance to the sustain level shrinks exponentially, and as exp(-6.9) is
                // about 0.001, a thousandth of it is left after the decay time.
                const float c = decay <= 0.00001f ? 0.0f : std::exp (-6.9f * dt / decay);
                const float above = (env.level - sustain) * c;
                env.level = sustain + above;
                env.time += dt;
                // The exponential would only approach the sustain level, so the last small
                // distance is closed by a jump that ends the stage.
                if (std::abs (above) < 0.0001f)
                {
                    env.level = sustain;
                    env.stage = RegionEnvelope::sustainStage;
                    env.time = 0.0f;
                }
                return env.level;
            }

            case RegionEnvelope::sustainStage:
                // Taken afresh on each call, so a changed sustain setting is followed while the
                // note is held.
                env.level = sustain;
                return sustain;

            case RegionEnvelope::releaseStage:
                // Scales the current level, so a release during attack or decay continues from
                // there without a step. During the delay the level is 0 and the envelope is done
                // at once.
                env.level *= release <= 0.00001f ? 0.0f : std::exp (-6.9f * dt / release);
                env.time += dt;
                // Written as a negated comparison so that a NaN level also ends the envelope.
                if (! (env.level >= 0.0001f))
                {
                    env.stage = RegionEnvelope::doneStage;
                    env.level = 0.0f;
                }
                return env.level;

            default:
                env.level = 0.0f;
                return 0.0f;
        }
    }
}

namespace
{

// Loop of a region in frames of its sample, for the current block.
struct RegionLoop
{
    double start = -1.0;
    double end = -1.0;       // exclusive
    double crossfade = 0.0;  // frames
    bool active = false;
};

// Works out the loop for one block. Loop points of the region take precedence over those stored in
// the sample, separately for start and end, and -1 stands for a missing point.
RegionLoop regionLoop (const SampleRegion& region, std::int32_t endFrame, bool released)
{
    const std::int32_t sampleStart = region.sample != nullptr ? region.sample->loopStart : -1;
    const std::int32_t sampleEnd = region.sample != nullptr ? region.sample->loopEnd : -1;

    RegionLoop loop;
    loop.start = region.loopStart >= 0 ? (double) region.loopStart : (double) sampleStart;
    // Stored ends are inclusive, so one is added: a last loop frame of 999 becomes an exclusive
    // end of 1000.
    loop.end = region.loopEnd >= 0 ? (double) region.loopEnd + 1.0 : (sampleEnd >= 0 ? (double) sampleEnd + 1.0 : -1.0);

    bool wanted = false;
    switch (region.loopMode)
    {
        // Mode 3 loops throughout, mode 4 until the release, and mode 0 only if the sample or the
        // region itself carries a valid pair of points. Other modes play straight through.
        case 3: wanted = true; break;
        case 4: wanted = ! released; break;
        case 0:
            wanted = (sampleStart >= 0 && sampleStart < sampleEnd)
                     || (region.loopStart >= 0 && region.loopEnd > region.loopStart);
            break;
        default: break;
    }

    // Loops of 8 frames or less are refused.
    loop.active = wanted && loop.start >= 0.0 && loop.end > loop.start + 8.0 && loop.end <= (double) endFrame + 1.0;
    // The crossfade time in seconds becomes frames and is capped at half the loop: 0.01 s at 44100
    // Hz is 441 frames, but a 500-frame loop allows 250.
    loop.crossfade = std::min (region.source->sampleRate * (double) region.loopCrossfade, (loop.end - loop.start) * 0.5);
    return loop;
}

// Renders one block of at most kRegionEnvelopeBlock samples.
void renderRegionBlock (MultiSampleOscState& state, const MultiSampleInstrument& instrument,
                        const SampleSlotRender& settings, const float* source1, const float* source2,
                        float* left, float* right, float* mono, std::int32_t n) noexcept
{
    UnisonTable table;
    // Unison spread and warp filter coefficients are worked out once per block and shared by all
    // region voices, so setting changes take effect at block boundaries.
    sampleUnisonTable (table, settings, state.random.data());
    WarpFilterCoefs coefs;
    setupWarpFilters (coefs, settings.warp1, settings.warp2, state.sampleRate);
    const float dt = 1.0f / state.sampleRate;
    float* envelope = state.envelopeLevels.data();

    for (int i = 0; i < state.voiceCount; ++i)
    {
        RegionVoice& rv = state.voices[(size_t) i];
        if (rv.finished)
            continue;
        // A voice started from another instrument (a configuration change) may name a region
        // this one lacks.
        if (rv.region < 0 || (size_t) rv.region >= instrument.regions.size()
            || instrument.regions[(size_t) rv.region].source == nullptr)
        {
            rv.finished = true;
            continue;
        }

        const SampleRegion& region = instrument.regions[(size_t) rv.region];
        const SampleSource& source = *region.source;
        const std::int32_t frames = source.length;
        const double endFrame = region.end > 0 && region.end < frames ? (double) region.end : (double) frames;
        // Recomputed for each block because a release can switch the loop off.
        const RegionLoop loop = regionLoop (region, (std::int32_t) endFrame, settings.released);
        const double loopLength = loop.end - loop.start;
        const bool crossfades = loop.active && loop.crossfade > 1.0;

        // Key tracking and tune are in cents, transpose in semitones. Note 72 with centre 60 and
        // tracking 100 gives 12 semitones, doubling the read speed.
        const float semitones = ((settings.note - region.pitchKeycenter) * region.pitchKeytrack + region.tune) / 100.0f
                                + (float) region.transpose;
        // The rate ratio corrects for the sample's own rate: 22050 Hz material rendered at 44100
        // Hz advances half a frame per sample.
        const float base = (float) (source.sampleRate / (double) state.sampleRate) * std::exp2 (semitones / 12.0f);
        // Length in frames of one period at the region's centre key, which turns warp offsets
        // given in cycles into frames. Centre 69 at 44100 Hz gives 44100 / 440, about 100.2
        // frames.
        const float cycle = (float) (source.sampleRate
                                     / std::max (440.0 * std::exp2 (((double) region.pitchKeycenter - 69.0) / 12.0), 1.0));

        bool sounding = false;
        for (std::int32_t k = 0; k < n; ++k)
        {
            // The envelope has to run ahead of the unison loop; advancing it inside would move it
            // once per unison voice instead of once per sample.
            envelope[k] = advanceRegionEnvelope (rv.envelope, region, settings, dt);
            sounding = sounding || rv.envelope.stage < RegionEnvelope::doneStage;
        }
        // Nothing audible is lost by skipping here, since every level in the block is 0. A block
        // in which the envelope ends later is still rendered.
        if (! sounding)
        {
            rv.finished = true;
            continue;
        }

        ModulationWarp mod1, mod2;
        const float fmScale = cycle * 88200.0f / state.sampleRate;
        mod1.prepare (settings.warp1.kind, settings.warp1.amount, source1, fmScale);
        mod2.prepare (settings.warp2.kind, settings.warp2.amount, source2, fmScale);
        const bool modulated = mod1.active() || mod2.active();

        const SampleSource::Level& level = source.levels.front();
        // Skips the guard frames at the front, so index 0 is the first frame of the sample.
        const float* readLeft = level.left.data() + kSourceGuard;
        // Null marks a source without a right channel; the left result then serves both sides.
        const float* readRight = source.stereo && ! level.right.empty() ? level.right.data() + kSourceGuard : nullptr;
        const float gainLeft = settings.level * rv.gain * rv.gainL;
        const float gainRight = settings.level * rv.gain * rv.gainR;

        int ended = 0;
        for (int u = 0; u < table.count; ++u)
        {
            double position = rv.positions[(size_t) u];
            float& lastOut = rv.lastOut[(size_t) u];
            float* filter = rv.filters[(size_t) u].data();
            const float increment = base * std::exp2 (table.detune[u] / 12.0f);
            const float uniLeft = gainLeft * table.left[u];
            const float uniRight = gainRight * table.right[u];
            // The mono signal leaves out the slot level and the region's pan.
            const float uniMono = rv.gain * table.mono[u];

            for (std::int32_t k = 0; k < n; ++k)
            {
                // A stopped voice keeps its position past the end, so it is counted again in each
                // later block. That lets the count reach the total even when detuned voices end in
                // different blocks.
                if (position >= endFrame)
                {
                    ++ended;
                    break;
                }

                // Restarted from the plain increment for each sample, so that warp changes to the
                // step do not pile up.
                float sigma = increment;
                float offset = 0.0f;
                if (modulated)
                {
                    mod1.apply (k, lastOut, sigma, offset);
                    mod2.apply (k, lastOut, sigma, offset);
                }

                // The offset shifts only the read point, not the stored position, so this
                // modulation causes no lasting drift.
                const double r = position + (double) offset * (double) cycle;
                float yL = readCubic (readLeft, frames, r);
                float yR = readRight != nullptr ? readCubic (readRight, frames, r) : yL;

                if (crossfades && position > loop.end - loop.crossfade && position < loop.end)
                {
                    // Blends in the material before the loop start with equal-power gains. For a
                    // loop of 1000 to 2000 with a 100-frame fade, position 1950 gives f = 0.5,
                    // both gains about 0.707, and a second read at 950. At the end the fade has
                    // arrived at frame 1000, where the wrap continues.
                    const float f = (float) ((position - (loop.end - loop.crossfade)) / loop.crossfade);
                    const float zL = readCubic (readLeft, frames, r - loopLength);
                    const float zR = readRight != nullptr ? readCubic (readRight, frames, r - loopLength) : zL;
                    const float in = std::sqrt (f);
                    const float out = std::sqrt (1.0f - f);
                    yL = zL * in + yL * out;
                    yR = zR * in + yR * out;
                }

                const float oL = applyOutputWarps (yL, settings.warp1, settings.warp2, source1, source2, k, coefs, filter, 0);
                // The last argument selects the channel, so left and right keep separate filter
                // states.
                const float oR = readRight != nullptr
                                     ? applyOutputWarps (yR, settings.warp1, settings.warp2, source1, source2, k, coefs, filter, 1)
                                     : oL;
                const float mid = 0.5f * (oL + oR);
                const float env = envelope[k];

                left[k] += env * oL * uniLeft;
                right[k] += env * oR * uniRight;
                if (mono != nullptr)
                    mono[k] += env * mid * uniMono;
                // Kept before envelope and gains, so the feedback that the modulation warps read
                // does not depend on loudness.
                lastOut = mid;

                position += (double) sigma;
                // Subtracting the length instead of jumping to the start keeps the fraction: with
                // that same loop, 2000.4 becomes 1000.4.
                if (loop.active && position >= loop.end)
                    position -= loopLength;
            }

            rv.positions[(size_t) u] = position;
        }

        if (ended == table.count)
            rv.finished = true;
    }
}

} // namespace

int renderMultiSampleOsc (MultiSampleOscState& state, const MultiSampleInstrument& instrument,
                          const SampleSlotRender& settings, const float* const* sources, float* left, float* right,
                          float* mono, std::int32_t n) noexcept
{
    // Only mono is cleared; left and right are added to, so the caller must prepare them.
    if (mono != nullptr && n > 0)
        std::fill_n (mono, n, 0.0f);

    const float* source1 = warpSourceBuffer (settings.warp1, sources);
    const float* source2 = warpSourceBuffer (settings.warp2, sources);

    // The envelope scratch buffer is filled one block at a time, hence the split. All buffers,
    // including the warp sources, must advance together to stay aligned.
    for (std::int32_t done = 0; done < n; done += kRegionEnvelopeBlock)
    {
        const std::int32_t count = std::min (n - done, kRegionEnvelopeBlock);
        renderRegionBlock (state, instrument, settings, source1 != nullptr ? source1 + done : nullptr,
                           source2 != nullptr ? source2 + done : nullptr, left + done, right + done,
                           mono != nullptr ? mono + done : nullptr, count);
    }
    // Counts the voices started by the note, including those that have since finished.
    return state.voiceCount;
}

// Gives the region index in the first voice slot, even if that voice has finished, or -1 when the
// note selected none.
std::int32_t firstPlayingRegion (const MultiSampleOscState& state) noexcept
{
    return state.voiceCount > 0 ? state.voices[0].region : -1;
}

} // namespace nemra::dsp
