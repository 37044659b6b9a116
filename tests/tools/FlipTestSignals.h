#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace nemra::test
{

/** Silence with a decaying noise burst (a drum hit) at each time, `decay` seconds long; `tone`
    above 0 makes each hit a decaying sine of that frequency instead. Deterministic. */
inline std::vector<float> hitTrack (double seconds, double rate, const std::vector<double>& times,
                                    const std::vector<float>& gains = {}, double tone = 0.0, double decay = 0.03)
{
    std::vector<float> v ((size_t) (seconds * rate), 0.0f);
    std::uint32_t state = 99u;
    for (size_t h = 0; h < times.size(); ++h)
    {
        const float gain = h < gains.size() ? gains[h] : 0.8f;
        const auto first = (size_t) (times[h] * rate);
        for (size_t i = first; i < v.size() && i < first + (size_t) (decay * 6.0 * rate); ++i)
        {
            const double t = (double) (i - first) / rate;
            state = state * 1664525u + 1013904223u;
            const double noise = (double) (state >> 8) / 8388608.0 - 1.0;
            const double source = tone > 0.0 ? std::sin (6.283185307179586 * tone * t) : noise;
            v[i] += (float) (gain * source * std::exp (-t / decay));
        }
    }
    return v;
}

/** Hit times `every` seconds apart from `from` to before `to`. */
inline std::vector<double> evenTimes (double from, double to, double every)
{
    std::vector<double> times;
    for (double t = from; t < to - 1e-9; t += every)
        times.push_back (t);
    return times;
}

/** One or two channels as a buffer (right empty for mono). */
inline juce::AudioBuffer<float> toBuffer (const std::vector<float>& left, const std::vector<float>& right = {})
{
    juce::AudioBuffer<float> buffer (right.empty() ? 1 : 2, (int) left.size());
    for (int i = 0; i < (int) left.size(); ++i)
    {
        buffer.setSample (0, i, left[(size_t) i]);
        if (! right.empty())
            buffer.setSample (1, i, right[(size_t) i]);
    }
    return buffer;
}

} // namespace nemra::test
