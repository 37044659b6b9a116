/*
 * Delays a stereo block through four delay lines in one of three routings and mixes the result
 * with the dry input. Each block turns the knob values into target delays, loop filter
 * coefficients and a saturation knee; then each sample moves the glided delays towards their
 * targets, reads the lines, and only afterwards writes the new input and feedback into them. The
 * lines, loop filters, glides and gate counters carry over from block to block, so onPrepare must
 * size the lines before process runs, and reset makes the next block start afresh.
 */
#include "fx/DelayFx.h"

#include "engine/dsp/DspHelpers.h"
#include "fx/FxDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace nemra::fx
{

namespace
{

enum Param
{
    // These are the indices passed to modulatedValue, and they run on from kMode = 3, so kTimeL is
    // 4 and kHq is 13. Inserting an entry shifts every index after it.
    kWet = 0, kLevel = 1,
    kMode = 3, kTimeL, kTimeR, kOffsetL, kOffsetR, kBpm, kLink, kFeedback, kFreq, kBw, kHq
};

enum Mode
{
    normal = 0, pingPong = 1, tapDelay = 2
};

constexpr double kMinSeconds = 0.0001587;
constexpr double kMaxDelaySeconds = 5.9;
constexpr float kLoopFilterOn = 0.18166667f;
constexpr float kLoopQOffset = 0.16166667f;
constexpr float kWaitThreshold = 0.000001f;
constexpr float kGateThreshold = 0.00001f;
constexpr float kSettled = 0.01f;

/** Knee of the saturation of the feedback lines, as tape saturates in a tape loop: none up to
    90 % feedback; above, it falls from out of reach to 0 dBFS at 100 %, where the loop can hold
    a sound but a held input no longer piles up in it. Up to about 91.8 % no -6 dBFS input
    reaches it (at most 0.5 fb / (1 - fb) on the loop's own pitch). */
float loopKnee (float fb) noexcept
{
    // At 95 % feedback the knee is 0.1 / 0.05 = 2, at 100 % it is 1. The caller caps fb at 1, so
    // the knee does not fall lower than that.
    return fb > 0.9f ? 0.1f / (fb - 0.9f) : std::numeric_limits<float>::infinity();
}

/** A value written into a feedback line: saturating from the knee towards twice the knee. */
float recirculate (float v, float knee) noexcept
{
    return dsp::flushTiny (saturateLoop (v, knee, knee));
}

/** Delay target in samples: unsynced times are whole samples; 2 .. 5.9 x rate. */
float targetSamples (double seconds, bool sync, double rate) noexcept
{
    double samples = seconds * rate;
    if (! sync)
        samples = std::round (samples);
    // Needs 5.9 x rate to be at least 2, as std::clamp requires ordered bounds. The lower bound of
    // 2 leaves at least 1 sample when process subtracts one for an unsynced input tap.
    return (float) std::clamp (samples, 2.0, kMaxDelaySeconds * rate);
}

/** Cubic while gliding, then the exact stored sample once within 0.01 of the target. */
float readGlided (const dsp::DelayLine& line, float delay, float target) noexcept
{
    if (std::abs (delay - target) >= kSettled)
        return line.readCubic (delay);
    // A synced target may be fractional, and rounding applies to it too: a target of 22050.4 is
    // read at 22050 once the glide has settled.
    return line.readLinear (std::max (std::round (delay), 1.0f));
}

} // namespace

double delayTimeSeconds (float time, float offset, bool sync, double bpm) noexcept
{
    double seconds;
    if (sync)
    {
        // A knob at 0.1 gives t = 0.0495 and 7.34 steps, rounded to k = 7: one beat, or 0.5 s at
        // 120 BPM with an offset of 1. The top step, k = 16, is 512 beats, which targetSamples
        // later limits to 5.9 s.
        const double t = std::clamp (((double) time - 0.001) / 1.999, 0.0, 1.0);
        const double k = std::round (std::pow (t, 0.25) * 15.552);
        const double tempo = ! (bpm > 20.0) ? 20.0 : bpm; // NaN counts as the minimum
        seconds = 60.0 / tempo * std::exp2 (k - 7.0) * (double) offset;
    }
    else
    {
        seconds = (double) time * (double) offset - 0.0010113;
    }
    // The negated comparison also sends a NaN time to the minimum.
    return ! (seconds >= kMinSeconds) ? kMinSeconds : seconds;
}

DelayFx::DelayFx (std::uint32_t id_)
    : FxUnit (FxType::Delay, id_)
{
}

void DelayFx::onPrepare (int)
{
    // Six seconds plus 12 samples exceeds the longest target of 5.9 s, so a cubic read at full
    // length still has stored neighbours around it.
    for (auto& line : lines)
        line.prepare (12 + (int) std::floor (6.0 * sampleRate));
}

void DelayFx::reset()
{
    for (auto& line : lines)
        line.clear();
    for (auto& f : loopFilters)
        f.clear();
    // The zeros are placeholders: clearing started makes the next block set both glides from its
    // own targets.
    glideL = glideR = 0.0f;
    holdCounter = activeRun = silentRun = 0;
    gateOpen = started = waitingForInput = false;
}

void DelayFx::process (float* left, float* right, int n, const FxContext& context)
{
    // The loop overwrites left and right with the wet signal, while the mix at the end still needs
    // the input. n must fit the dry buffers.
    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    const double rate = sampleRate;
    const bool sync = modulatedValue (kBpm) > 0.5f;
    const bool glideHq = modulatedValue (kHq) > 0.5f;
    const bool linked = modulatedValue (kLink) > 0.5f;
    const int mode = (int) modulatedValue (kMode);

    const float targetR = targetSamples (delayTimeSeconds (modulatedValue (kTimeR), modulatedValue (kOffsetR), sync, context.bpm), sync, rate);
    const float targetL = linked ? targetR
                                 : targetSamples (delayTimeSeconds (modulatedValue (kTimeL), modulatedValue (kOffsetL), sync, context.bpm), sync, rate);
    // An unsynced input tap is read one sample earlier than the feedback tap, so the first echo
    // comes one sample sooner than the spacing of the repeats.
    const float w = sync ? 0.0f : 1.0f;

    // A wider band gives a smaller c, and above a width of about 5.34 the filter drops out of the
    // loop. A width of 1 gives a Q of 0.97 - 0.162 = 0.808; the floor of 0.1 prevents a division
    // by zero.
    const float c = 0.97f / std::max (modulatedValue (kBw), 0.1f);
    const bool filtersOn = c > kLoopFilterOn;
    if (filtersOn)
    {
        const float freq = std::min (std::max (modulatedValue (kFreq), 20.0f), 0.45f * (float) rate);
        for (auto& f : loopFilters)
            dsp::designBiquad (f.c, dsp::biquadBandPass, freq, c - kLoopQOffset, 0.0f, (float) rate);
    }

    const float tau = glideHq ? 0.0226f : 0.05f;
    // The remaining distance shrinks by this factor each sample: at 48 kHz and 0.05 s, about 37 %
    // of it is left after 2400 samples.
    glideCoeffL = glideCoeffR = (float) std::exp (-1.0 / (rate * tau));

    if (! started)
    {
        if (glideHq)
        {
            const auto shortest = (float) (kMinSeconds * rate);
            glideL = std::min (shortest, targetL);
            glideR = std::min (shortest, targetR);
            waitingForInput = true;
        }
        else
        {
            glideL = targetL;
            glideR = targetR;
        }
        started = true;
    }

    const float fb = std::min (modulatedValue (kFeedback) / 100.0f, 1.0f);
    const float knee = loopKnee (fb);
    const auto holdLength = (std::int32_t) std::floor (0.02 * rate);
    const float gateRun = targetL - w;

    auto& fbL = lines[feedbackLeft];
    auto& fbR = lines[feedbackRight];
    auto& inL = lines[inputLeft];
    auto& inR = lines[inputRight];
    const auto loop = [this, filtersOn] (int channel, float x) noexcept {
        return filtersOn ? loopFilters[(size_t) channel].tick (x) : x;
    };

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];

        if (waitingForInput && std::abs (l) + std::abs (r) <= kWaitThreshold)
        {
            // A fresh High Quality delay holds its shortest time until the first sound.
        }
        else
        {
            waitingForInput = false;
            glideL = targetL + (glideL - targetL) * glideCoeffL;
            glideR = targetR + (glideR - targetR) * glideCoeffR;
        }

        float outL, outR;

        if (mode == pingPong)
        {
            // Feedback is applied once per round trip, on the way from right to left. With times
            // of 100 and 200 ms and 50 % feedback, a click sounds left at 100 ms, right at 300 ms
            // and left again at 400 ms at half level, before filtering and saturation.
            outL = loop (0, readGlided (inL, glideL - w, targetL - w) + readGlided (fbL, glideL, targetL));
            outR = loop (1, readGlided (fbR, glideR, targetR));
            inL.write (dsp::flushTiny ((l + r) * 0.5f));
            fbL.write (recirculate (fb * outR, knee));
            fbR.write (recirculate (outL, knee));
        }
        else if (mode == tapDelay)
        {
            const float m = (l + r) * 0.5f;
            if (std::abs (m) > kGateThreshold)
                holdCounter = holdLength;

            // Held means the input was above the threshold within the last 20 ms, so short dips do
            // not break a run.
            const bool held = holdCounter > 0;
            if (held)
            {
                ++activeRun;
                --holdCounter;
                silentRun = 0;
            }
            else
            {
                ++silentRun;
                activeRun = 0;
            }

            // The gate opens after sound has lasted one left delay time and closes after an
            // equally long silence. With a left time of 24000 samples at 48 kHz, a one-sample
            // click yields a run of only 960 and never opens it.
            if (! gateOpen && held && (float) activeRun >= gateRun)
                gateOpen = true;
            else if (gateOpen && ! held && (float) silentRun >= gateRun)
                gateOpen = false;

            const float tap = gateOpen ? readGlided (inL, glideL - w, targetL - w) : 0.0f;
            // The gated tap passes through the right input line, so it is heard after the left
            // plus the right time and then repeats at the right time.
            outR = loop (1, readGlided (inR, glideR - w, targetR - w) + readGlided (fbR, glideR, targetR));
            outL = outR;
            inL.write (dsp::flushTiny (m));
            inR.write (dsp::flushTiny (tap));
            fbR.write (recirculate (fb * outR, knee));
        }
        else
        {
            outL = loop (0, readGlided (inL, glideL - w, targetL - w) + readGlided (fbL, glideL, targetL));
            outR = loop (1, readGlided (inR, glideR - w, targetR - w) + readGlided (fbR, glideR, targetR));
            inL.write (dsp::flushTiny (l));
            inR.write (dsp::flushTiny (r));
            fbL.write (recirculate (fb * outL, knee));
            fbR.write (recirculate (fb * outR, knee));
        }

        left[i] = outL;
        right[i] = outR;
    }

    mixDryWet (dryL.data(), dryR.data(), left, right, n, modulatedValue (kWet), modulatedValue (kLevel), 0);
}

} // namespace nemra::fx
