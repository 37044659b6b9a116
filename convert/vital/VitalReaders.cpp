#include "convert/vital/VitalReaders.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra
{

double readVitalNumber (const juce::var& settings, const juce::String& key, double fallback)
{
    const auto* object = settings.getDynamicObject();
    if (object == nullptr)
        return fallback;

    const auto& value = object->getProperty (juce::Identifier (key));
    if (value.isVoid() || value.isUndefined())
        return fallback;

    return jsonNumber (value).value_or (fallback);
}

bool readVitalFlag (const juce::var& settings, const juce::String& key)
{
    return readVitalNumber (settings, key, 0.0) > 0.5;
}

double readVitalEnvTime (const juce::var& settings, const juce::String& prefix, const juce::String& key,
                         double fallback)
{
    const double x = readVitalNumber (settings, prefix + key, fallback);
    const double seconds = x * x * x * x;
    return std::isfinite (seconds) ? std::clamp (seconds, 0.0, 32.0) : (std::isnan (seconds) ? 0.0 : 32.0);
}

double midiNoteToHz (double note) noexcept
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double vitalTempoBeats (int index) noexcept
{
    static constexpr double bars[] = { 0.0, 32.0, 16.0, 8.0, 4.0, 2.0, 1.0,
                                       0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625 };
    return 4.0 * bars[std::clamp (index, 0, 12)];
}

double ownMixForVitalMix (double x) noexcept
{
    // The own wet w = u and dry 1 - u^2 (u = sin^2) have the ratio t = tan (x pi / 2) where
    // t u^2 + u - t = 0.
    const double v = std::clamp (x, 0.0, 1.0);
    if (v >= 1.0)
        return 100.0;
    const double t = std::tan (v * std::numbers::pi * 0.5);
    const double u = t > 1.0e-12 ? (std::sqrt (1.0 + 4.0 * t * t) - 1.0) / (2.0 * t) : t;
    return 200.0 / std::numbers::pi * std::asin (std::sqrt (std::clamp (u, 0.0, 1.0)));
}

double vitalMixForOwnMix (double percent) noexcept
{
    const double s = std::sin (std::clamp (percent, 0.0, 100.0) * std::numbers::pi / 200.0);
    const double u = s * s, dry = 1.0 - u * u;
    return dry > 0.0 ? 2.0 / std::numbers::pi * std::atan (u / dry) : 1.0;
}

double vitalMixGainRatio (double x) noexcept
{
    // Dry and wet have the same ratio on both sides, so their sums compare as well.
    const double s = std::sin (ownMixForVitalMix (x) * std::numbers::pi / 200.0);
    const double u = s * s, angle = std::clamp (x, 0.0, 1.0) * std::numbers::pi * 0.5;
    return (std::cos (angle) + std::sin (angle)) / (1.0 - u * u + u);
}

float evalVitalLine (const VitalLine& line, float x) noexcept
{
    size_t cursor = 1;
    return evalVitalLine (line, x, cursor);
}

float evalVitalLine (const VitalLine& line, float x, size_t& cursor) noexcept
{
    const auto count = std::min (line.xs.size(), line.ys.size());
    if (count == 0)
        return 0.0f;

    if (x <= line.xs[0])
        return 1.0f - line.ys[0];

    for (size_t i = std::max (cursor, (size_t) 1); i < count; ++i)
    {
        if (x > line.xs[i])
            continue;

        cursor = i;
        const double gap = (double) line.xs[i] - (double) line.xs[i - 1];
        double t = gap > 1.0e-6 ? ((double) x - (double) line.xs[i - 1]) / gap : 1.0;
        const double p = i - 1 < line.powers.size() ? (double) line.powers[i - 1] : 0.0;
        if (std::abs (p) >= 0.001)
            t = (std::exp (p * t) - 1.0) / (std::exp (p) - 1.0);
        return (float) (1.0 - ((double) line.ys[i - 1] + t * ((double) line.ys[i] - (double) line.ys[i - 1])));
    }

    cursor = count;
    return 1.0f - line.ys[count - 1];
}

juce::MemoryBlock decodeVitalBase64 (const juce::String& text)
{
    // The decoder writes what it has read before it finds a bad character: keep nothing then.
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, text))
        return {};
    return out.getMemoryBlock();
}

std::vector<float> decodeVitalSamples (const juce::String& text)
{
    const auto bytes = decodeVitalBase64 (text);
    const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
    std::vector<float> samples (bytes.getSize() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto raw = (std::int16_t) (std::uint16_t) (b[2 * i] | (b[2 * i + 1] << 8));
        samples[i] = (float) raw / 32768.0f;
    }
    return samples;
}

} // namespace nemra
