#pragma once

#include <cstdint>
#include <string>

namespace nemra
{

/** How a normalised 0..1 value maps onto a plain value. */
enum class ParamScaling : std::uint8_t
{
    linear = 0,
    power = 1,
    exponential = 2,
    logCurve = 3,
    squared = 4,
    reciprocal = 5,
    integer = 6,
    choice = 7,
    toggle = 8,
};

/** How a plain value is shown as text and read back. 12 and 13 behave like plain. */
enum class ParamUnit : std::uint8_t
{
    plain = 0,
    percent = 1,
    decibels = 2,
    levelPercent = 3,
    hertz = 4,
    time = 5,
    semitones = 6,
    cents = 7,
    degrees = 8,
    ratio = 9,
    octaves = 10,
    noteName = 11,
    pan = 14,
    cutoff = 15,
    outputGain = 16,
    mainVolume = 17,
    busVolume = 18,
    squaredPercent = 19,
};

/** Flag bit: the parameter may be the destination of a modulation slot. */
constexpr std::uint8_t kParamModulatable = 2;

/** Constant description of one parameter (patch modules and effect kinds alike). */
struct ParamSpec
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    ParamScaling scaling;
    float skew;
    ParamUnit unit;
    std::uint8_t flags;
    const char* serumKey;
    const char* const* choiceLabels;
    std::int32_t numChoices;
    const char* const* serumChoiceKeys;

    bool isModulatable() const noexcept { return (flags & kParamModulatable) != 0; }

    /** Index of the first choice whose Serum 2 key or display label equals the text exactly;
        -1 when none does or the parameter has no choices. */
    int findChoice (const std::string& text) const noexcept;
};

/** Half away from zero: 2.5 -> 3, -2.5 -> -3. */
float roundHalfAway (float v) noexcept;

float constrain (const ParamSpec& spec, float plain) noexcept;
float fromNormalised (const ParamSpec& spec, float normalised) noexcept;
float toNormalised (const ParamSpec& spec, float plain) noexcept;
std::string formatValue (const ParamSpec& spec, float plain);
float parseValue (const ParamSpec& spec, const std::string& text, float fallback);

float cutoffToHz (float normalisedCutoff) noexcept;
float hzToCutoff (float hz) noexcept;

} // namespace nemra
