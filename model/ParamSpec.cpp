/*
 * Converts parameter values between three forms: plain, normalised 0..1 and text. constrain is the
 * common gate, applied to plain input by toNormalised and formatValue and to the results
 * parseValue computes from a number. fromNormalised and toNormalised hold inverse curves chosen by
 * the spec's scaling, so a change to one case needs the matching change in the other. formatValue
 * and parseValue pair up by unit in the same way. Nothing is kept between calls, and decimal
 * numbers go through to_chars and from_chars, so the locale has no effect.
 */
#include "model/ParamSpec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

namespace nemra
{

namespace
{

// The ratio is the high limit divided by the low one, so a cutoff of 1 lands on 22050 Hz; the
// three have to change together, along with the factors in hzToCutoff.
constexpr float kCutoffLowHz = 8.175799f;
constexpr float kCutoffHighHz = 22050.0f;
constexpr float kCutoffRatio = 2696.98388671875f;

/** 0..1; NaN and negatives give 0. */
float clamp01 (float v) noexcept
{
    return v > 0.0f ? std::min (v, 1.0f) : 0.0f;
}

/** Double to float without the undefined overflow of a plain cast. */
float toFloat (double v) noexcept
{
    constexpr double maxFloat = std::numeric_limits<float>::max();
    if (v > maxFloat)
        return std::numeric_limits<float>::infinity();
    if (v < -maxFloat)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (v);
}

/** Locale-free fixed notation with the given decimals ("%.Nf", or "%+.Nf" with showSign). */
std::string fixed (double value, int decimals, bool showSign = false)
{
    char buffer[64];
    char* start = buffer;

    // signbit rather than a comparison with 0, because to_chars prints a minus for -0.0 and a plus
    // in front would give "+-0".
    if (showSign && ! std::signbit (value))
        *start++ = '+';

    const auto result = std::to_chars (start, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};

    return std::string (buffer, result.ptr);
}

/** "%.1f dB", or "-inf dB" when the level is not above its threshold. */
std::string decibelText (bool audible, float db)
{
    return audible ? fixed (db, 1) + " dB" : std::string ("-inf dB");
}

std::string percentWithDecibels (float percent, const std::string& dbText)
{
    return fixed (percent, 0) + "% [" + dbText + "]";
}

std::string hertzText (float hz, int decimalsBelowKilo)
{
    if (hz >= 1000.0f)
        return fixed (hz * 0.001f, 2) + " kHz";

    return fixed (hz, decimalsBelowKilo) + " Hz";
}

std::string noteNameText (float v)
{
    static constexpr const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Keep the conversion to int defined for any range.
    const auto n = static_cast<long long> (std::clamp (roundHalfAway (v), -1.0e15f, 1.0e15f));
    const long long octave = n / 12 - 2;
    // Adding 12 before the last modulo keeps the index within 0..11 for negative n, where % alone
    // gives a negative remainder. For 60 the octave is 5 - 2 = 3 and the index 0, hence "C3".
    const auto index = static_cast<std::size_t> (((n - 12 * (n / 12)) + 12) % 12);

    return std::string (names[index]) + std::to_string (octave);
}

/** For a number text [first, last) beyond the double range: true when too large, false when too small. */
bool numberTextOverflows (const char* first, const char* last)
{
    const char* c = first;
    if (c != last && (*c == '+' || *c == '-'))
        ++c;

    // Estimates the decimal exponent from the digits: each integer digit from the first non-zero
    // one on adds 1, and in a number below 1 each zero between the point and the first non-zero
    // digit takes 1 away. "1e400" gives 1 + 400 and is too large; "0.001e-400" gives -2 - 400 and
    // is too small.
    long long magnitude = 0;
    bool significant = false;
    bool fraction = false;

    for (; c != last && *c != 'e' && *c != 'E'; ++c)
    {
        if (*c == '.')
        {
            fraction = true;
            continue;
        }

        if (*c != '0')
            significant = true;

        if (! fraction && significant)
            ++magnitude;
        else if (fraction && ! significant)
            --magnitude;
    }

    if (c != last)
    {
        const char* e = c + 1;
        const bool negative = e != last && *e == '-';
        if (e != last && (*e == '+' || *e == '-'))
            ++e;

        // The cap keeps the sum below far from overflow, however many exponent digits were typed.
        constexpr long long limit = 1LL << 40;
        long long exponent = 0;
        if (std::from_chars (e, last, exponent).ec == std::errc::result_out_of_range)
            exponent = limit;
        exponent = std::min (exponent, limit);
        magnitude += negative ? -exponent : exponent;
    }

    return magnitude > 0;
}

// suffix is a view into the text given to readNumber, so that text has to outlive it unchanged.
struct NumberText
{
    bool valid = false;
    double value = 0.0;
    std::string_view suffix;
};

/** Leading decimal number (a '+' sign and the inf/nan forms accepted) and the suffix up to any '['. */
NumberText readNumber (std::string_view text)
{
    NumberText out;

    // Words before the number are skipped, so an infinity needs a sign in front to be found, as in
    // "-inf".
    const auto start = text.find_first_of ("0123456789.+-");
    if (start == std::string_view::npos)
        return out;

    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const char* numberStart = first;

    // from_chars takes no '+'; "+-1" is no number, as for strtod.
    if (*numberStart == '+')
    {
        ++numberStart;
        if (numberStart == last || *numberStart == '+' || *numberStart == '-')
            return out;
    }

    double value = 0.0;
    const auto result = std::from_chars (numberStart, last, value, std::chars_format::general);

    if (result.ec == std::errc::invalid_argument)
        return out;

    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars reports too large and too small with the same error and stores no value, so
        // the text itself decides between infinity and zero.
        const double sign = *numberStart == '-' ? -1.0 : 1.0;
        value = numberTextOverflows (numberStart, result.ptr) ? sign * std::numeric_limits<double>::infinity()
                                                                : sign * 0.0;
    }

    if (std::isnan (value))
        return out;

    out.valid = true;
    out.value = value;
    out.suffix = std::string_view (result.ptr, static_cast<std::size_t> (last - result.ptr));
    // Cuts off the bracketed part that formatValue adds: "50% [-6.0 dB]" leaves "%", so the dB
    // inside is not mistaken for the unit.
    out.suffix = out.suffix.substr (0, out.suffix.find ('['));
    return out;
}

bool contains (std::string_view text, std::string_view part)
{
    return text.find (part) != std::string_view::npos;
}

std::string lowerAscii (std::string_view text)
{
    std::string s (text);
    for (auto& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char> (ch - 'A' + 'a');
    return s;
}

// An exact label wins, otherwise a prefix that fits one label only. With the labels "Saw" and
// "Sawtooth", "saw" gives 0, while "sa" fits both and gives the fallback. The text must already be
// in lower case, as the labels are lowered before comparing.
float parseChoice (const ParamSpec& spec, const std::string& text, float fallback)
{
    if (spec.numChoices <= 0)
        return fallback;

    int prefixMatches = 0;
    int prefixIndex = -1;

    for (std::int32_t i = 0; i < spec.numChoices; ++i)
    {
        const auto label = lowerAscii (spec.choiceLabels[i]);
        if (label == text)
            return static_cast<float> (i);

        if (label.compare (0, text.size(), text) == 0)
        {
            ++prefixMatches;
            prefixIndex = i;
        }
    }

    return prefixMatches == 1 ? static_cast<float> (prefixIndex) : fallback;
}

float parseToggle (const std::string& text, float fallback)
{
    if (text == "on" || text == "1" || text == "yes" || text == "true")
        return 1.0f;
    if (text == "off" || text == "0" || text == "no" || text == "false")
        return 0.0f;
    return fallback;
}

/** Note text such as "c#3" or "db-1"; false when it is no note name. */
bool parseNoteName (const ParamSpec& spec, std::string_view text, float fallback, float& result)
{
    static constexpr int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g

    if (text.empty() || text[0] < 'a' || text[0] > 'g')
        return false;

    int semitone = semitones[text[0] - 'a'];
    std::size_t pos = 1;

    if (pos < text.size() && text[pos] == '#')
    {
        ++semitone;
        ++pos;
    }
    else if (pos < text.size() && text[pos] == 'b')
    {
        --semitone;
        ++pos;
    }

    if (pos < text.size() && text[pos] == '+')
        ++pos;

    long long octave = 0;
    const auto read = std::from_chars (text.data() + pos, text.data() + text.size(), octave);

    // Text starting with a to g counts as a note even without a readable octave; returning true
    // with the fallback stops parseValue from looking for a number in it.
    if (read.ec == std::errc::invalid_argument)
    {
        result = fallback;
        return true;
    }

    if (read.ec == std::errc::result_out_of_range)
        octave = text[pos] == '-' ? -(1LL << 40) : (1LL << 40);

    // The 24 matches the octave offset in noteNameText: "c#3" gives 1 + 36 + 24 = 61, which prints
    // as "C#3".
    result = constrain (spec, toFloat (static_cast<double> (semitone) + 12.0 * static_cast<double> (octave) + 24.0));
    return true;
}

} // namespace

int ParamSpec::findChoice (const std::string& text) const noexcept
{
    for (int i = 0; i < numChoices; ++i)
    {
        const char* key = serumChoiceKeys != nullptr ? serumChoiceKeys[i] : nullptr;
        const char* label = choiceLabels != nullptr ? choiceLabels[i] : nullptr;
        if ((key != nullptr && text == key) || (label != nullptr && text == label))
            return i;
    }
    return -1;
}

float roundHalfAway (float v) noexcept
{
    return std::round (v);
}

float constrain (const ParamSpec& spec, float plain) noexcept
{
    // A spec may run downwards, with minValue above maxValue, so the limits are sorted first.
    const float lo = std::min (spec.minValue, spec.maxValue);
    const float hi = std::max (spec.minValue, spec.maxValue);

    // Starting at hi means that NaN, which fails both comparisons, comes out as the upper limit.
    float v = hi;
    if (plain < lo)
        v = lo;
    else if (plain <= hi)
        v = plain;

    switch (spec.scaling)
    {
        case ParamScaling::integer:
        case ParamScaling::choice:
        case ParamScaling::toggle:
            return roundHalfAway (v);
        default:
            return v;
    }
}

float fromNormalised (const ParamSpec& spec, float normalised) noexcept
{
    const float x = clamp01 (normalised);
    const float min = spec.minValue;
    const float max = spec.maxValue;
    const float range = max - min;

    switch (spec.scaling)
    {
        case ParamScaling::linear:
            return min + range * x;
        case ParamScaling::power:
            return min + range * std::pow (x, spec.skew);
        case ParamScaling::exponential:
            // Needs limits that are non-zero and of the same sign. Equal steps multiply by equal
            // ratios, so 20 to 20000 gives about 632 at 0.5.
            return min * std::pow (max / min, x);
        case ParamScaling::logCurve:
            // Runs from 0 to max and ignores min; skew must not be 0. With skew 4, x = 0.5 gives 3
            // / 15 = 0.2 of max.
            return max * (std::exp2 (spec.skew * x) - 1.0f) / (std::exp2 (spec.skew) - 1.0f);
        case ParamScaling::squared:
            return max * x * x;
        case ParamScaling::reciprocal:
            // Runs from 1 at x = 0 to max at x = 1: with max 4, x = 0.5 gives 1 / 0.625 = 1.6. The
            // floor of 1 / max keeps rounding from pushing the result past max.
            return 1.0f / std::max (1.0f - (x - x / max), 1.0f / max);
        case ParamScaling::integer:
            return roundHalfAway (min + range * x);
        case ParamScaling::choice:
            return spec.numChoices < 2 ? 0.0f : roundHalfAway (static_cast<float> (spec.numChoices - 1) * x);
        case ParamScaling::toggle:
            return x >= 0.5f ? 1.0f : 0.0f;
    }

    return min;
}

float toNormalised (const ParamSpec& spec, float plain) noexcept
{
    const float p = constrain (spec, plain);
    const float min = spec.minValue;
    const float max = spec.maxValue;
    const float range = max - min;

    switch (spec.scaling)
    {
        case ParamScaling::linear:
        case ParamScaling::integer:
            return (range == 0.0f || std::isnan (range)) ? 0.0f : (p - min) / range;
        case ParamScaling::power:
            // Without clamp01, a base pushed below 0 by rounding would turn into NaN under a
            // fractional power. With skew 2, a quarter of the range gives position 0.5.
            return range == 0.0f ? 0.0f : std::pow (clamp01 ((p - min) / range), 1.0f / spec.skew);
        case ParamScaling::exponential:
            return std::log (p / min) / std::log (max / min);
        case ParamScaling::logCurve:
            return clamp01 (std::log2 ((p / max) * (std::exp2 (spec.skew) - 1.0f) + 1.0f) / spec.skew);
        case ParamScaling::squared:
            return max <= 0.0f ? 0.0f : std::sqrt (std::max (p / max, 0.0f));
        case ParamScaling::reciprocal:
            return clamp01 ((1.0f - 1.0f / std::max (p, 1.0f)) / (1.0f - 1.0f / max));
        case ParamScaling::choice:
            // Divides by the choice count while constrain uses minValue and maxValue, so the
            // spec's limits need to be 0 and numChoices - 1 for the result to span 0..1.
            return spec.numChoices <= 1 ? 0.0f : p / static_cast<float> (spec.numChoices - 1);
        case ParamScaling::toggle:
            return p >= 0.5f ? 1.0f : 0.0f;
    }

    return 0.0f;
}

float cutoffToHz (float normalisedCutoff) noexcept
{
    return kCutoffLowHz * std::pow (kCutoffRatio, clamp01 (normalisedCutoff));
}

float hzToCutoff (float hz) noexcept
{
    const float f = hz >= kCutoffLowHz ? std::min (hz, kCutoffHighHz) : kCutoffLowHz;
    // The factors are 1 / kCutoffLowHz and 1 / ln (kCutoffRatio), so the low limit gives about 0
    // and the high one about 1.
    return std::log (f * 0.12231220f) * 0.12658405f;
}

std::string formatValue (const ParamSpec& spec, float plain)
{
    const float v = constrain (spec, plain);

    if (spec.scaling == ParamScaling::choice)
    {
        const float top = static_cast<float> (std::max (spec.numChoices - 1, 0));
        const auto i = static_cast<std::int32_t> (std::clamp (std::trunc (v), 0.0f, top));

        if (spec.choiceLabels != nullptr && spec.numChoices > 0)
            return spec.choiceLabels[i];

        return std::to_string (i);
    }

    if (spec.scaling == ParamScaling::toggle)
        return v >= 0.5f ? "On" : "Off";

    const bool integerScaling = spec.scaling == ParamScaling::integer;

    switch (spec.unit)
    {
        case ParamUnit::percent:
            return fixed (v, (std::abs (v) >= 10.0f || v == roundHalfAway (v)) ? 0 : 1) + "%";
        case ParamUnit::decibels:
            return decibelText (v > -100.0f, v);
        case ParamUnit::levelPercent:
            // The percentage is the normalised position, while the bracket shows the gain itself;
            // at or below 1e-7 the logarithm is discarded for "-inf dB".
            return percentWithDecibels (toNormalised (spec, v) * 100.0f,
                                        decibelText (v > 1.0e-7f, 20.0f * std::log10 (v)));
        case ParamUnit::hertz:
            return hertzText (v, v >= 100.0f ? 0 : 2);
        case ParamUnit::time:
            if (v >= 1.0f)
                return fixed (v, 2) + " s";
            return fixed (v * 1000.0f, v < 0.01f ? 1 : 0) + " ms";
        case ParamUnit::semitones:
            return fixed (v, integerScaling ? 0 : 2, true) + " st";
        case ParamUnit::cents:
            return fixed (v, 0, true) + " ct";
        case ParamUnit::degrees:
            return fixed (v, 0) + "\xC2\xB0";
        case ParamUnit::ratio:
            return fixed (v, 3);
        case ParamUnit::octaves:
            return fixed (v, 0, true) + " oct";
        case ParamUnit::noteName:
            return noteNameText (v);
        case ParamUnit::pan:
            if (std::abs (v) < 0.5f)
                return "C";
            return fixed (std::abs (v), 0) + (v < 0.0f ? "L" : "R");
        case ParamUnit::cutoff:
            return hertzText (cutoffToHz (v), 0);
        case ParamUnit::outputGain:
        {
            // The plain value goes in as a square: 0.5 gives 4 * 0.25 = 1, shown as 0.0 dB.
            const float g = 4.0f * v * v;
            return decibelText (g > 1.0e-7f, 20.0f * std::log10 (g));
        }
        case ParamUnit::mainVolume:
            // A value of 0.25 reads 50% and 20 * log10 (0.25) + 3 = -9.0 dB.
            return percentWithDecibels (std::sqrt (std::max (v, 0.0f)) * 100.0f,
                                        decibelText (v > 1.0e-7f, 20.0f * std::log10 (v) + 3.0f));
        case ParamUnit::busVolume:
            return percentWithDecibels (std::sqrt (std::max (v * 0.5f, 0.0f)) * 100.0f,
                                        decibelText (2.0f * v > 1.0e-7f, 20.0f * std::log10 (2.0f * v)));
        case ParamUnit::squaredPercent:
            return fixed (v * v * 100.0f, 0) + "%";
        case ParamUnit::plain:
            break;
    }

    return fixed (v, (integerScaling || std::abs (v) >= 100.0f) ? 0 : 2);
}

// The fallback is returned for text that can't be read, and it also settles what a number without
// a unit means for time, hertz and cutoff, so it should be the parameter's current plain value.
// Choices, toggles and notes are dealt with before a number is sought.
float parseValue (const ParamSpec& spec, const std::string& text, float fallback)
{
    std::string lowered = lowerAscii (text);

    const auto first = lowered.find_first_not_of (" \t");
    if (first == std::string::npos)
        return fallback;
    lowered = lowered.substr (first, lowered.find_last_not_of (" \t") - first + 1);

    if (spec.scaling == ParamScaling::choice && spec.choiceLabels != nullptr)
        return parseChoice (spec, lowered, fallback);

    if (spec.scaling == ParamScaling::toggle)
        return parseToggle (lowered, fallback);

    if (float note = 0.0f; spec.unit == ParamUnit::noteName && parseNoteName (spec, lowered, fallback, note))
        return note;

    if (spec.unit == ParamUnit::pan && (lowered == "c" || lowered == "center" || lowered == "centre"))
        return constrain (spec, 0.0f);

    // from_chars takes only a point, so this makes "1,5" read as 1.5. It comes after the choice
    // labels are compared, since those may hold commas.
    std::replace (lowered.begin(), lowered.end(), ',', '.');

    const auto number = readNumber (lowered);
    if (! number.valid)
        return fallback;

    const double f = number.value;
    const bool minusInfinity = f == -std::numeric_limits<double>::infinity();
    const std::string_view suffix = number.suffix;
    double result = f;

    switch (spec.unit)
    {
        case ParamUnit::levelPercent:
            if (minusInfinity)
                result = 0.0;
            else if (contains (suffix, "db"))
                result = std::pow (10.0, f * 0.05);
            else
                result = fromNormalised (spec, clamp01 (toFloat (f * 0.01)));
            break;

        case ParamUnit::time:
            // "ms" has to be tested before "s", which it contains. Without a unit the current
            // value decides: at 0.1 s, 250 means 250 ms; at 2 s, 3 means 3 s but 40 means 40 ms.
            if (contains (suffix, "ms"))
                result = f * 0.001;
            else if (contains (suffix, "s"))
                result = f;
            else if (fallback < 1.0f || std::abs (f) >= 30.0)
                result = f * 0.001;
            break;

        case ParamUnit::hertz:
        case ParamUnit::cutoff:
        {
            // Without a unit, 5 means 5 kHz when the current value is 1000 Hz or more, and 5 Hz
            // below that.
            const float currentHz = spec.unit == ParamUnit::cutoff ? cutoffToHz (fallback) : fallback;
            if (contains (suffix, "k"))
                result = f * 1000.0;
            else if (suffix.size() >= 2 && contains (suffix, "hz"))
                result = f;
            else if (currentHz >= 1000.0f && std::abs (f) < 30.0)
                result = f * 1000.0;

            if (spec.unit == ParamUnit::cutoff)
                result = hzToCutoff (toFloat (result));
            break;
        }

        case ParamUnit::pan:
            // The whole text is searched, not just the suffix, so "l30" and "30l" both give -30.
            if (contains (lowered, "l"))
                result = -std::abs (f);
            else if (contains (lowered, "r"))
                result = std::abs (f);
            break;

        case ParamUnit::outputGain:
            // Inverts the 4 * v * v of formatValue: 0 dB gives sqrt (0.25) = 0.5.
            result = minusInfinity ? 0.0 : std::sqrt (std::pow (10.0, f * 0.05) * 0.25);
            break;

        case ParamUnit::mainVolume:
            // "50%" gives 2500 * 0.0001 = 0.25, which formatValue shows as 50% again; the 3 dB
            // added there are taken off here.
            if (minusInfinity)
                result = 0.0;
            else if (contains (suffix, "db"))
                result = std::pow (10.0, (f - 3.0) * 0.05);
            else
                result = f * f * 0.0001;
            break;

        case ParamUnit::busVolume:
            // Both notations meet at the same point: 50% gives 2 * 0.25 = 0.5, and 0 dB gives 1 *
            // 0.5.
            if (minusInfinity)
                result = 0.0;
            else if (contains (suffix, "db"))
                result = std::pow (10.0, f * 0.05) * 0.5;
            else
                result = 2.0 * (f * 0.01) * (f * 0.01);
            break;

        case ParamUnit::squaredPercent:
            // The floor at 0 keeps a negative entry from giving NaN; 25% gives 0.5.
            result = std::sqrt (std::max (0.0, f * 0.01));
            break;

        default:
            break;
    }

    // Infinite or oversized numbers end at the nearest limit here, and stepped scalings are
    // rounded.
    return constrain (spec, toFloat (result));
}

} // namespace nemra
