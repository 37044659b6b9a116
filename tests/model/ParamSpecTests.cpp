/*
 * Checks how parameter values turn into text and back, and how they map between a plain range and
 * 0..1. Specs built by one helper are shared by two tables, values with expected text and texts
 * with expected values, which two functions walk. The ordinary text tests and the comma-locale
 * fixture call those same functions, so both runs must give identical results whatever the global
 * locale is. The scaling tests skip text and call the clamping, normalising and cutoff functions
 * directly, feeding them NaN, out-of-range, reversed and zero-width input.
 */
#include <gtest/gtest.h>

#include "model/ParamSpec.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

namespace nemra
{
namespace paramSpecTests
{
namespace
{

// "Saw" is also the start of "Sawtooth", which separates exact from partial matches when parsing:
// "saw" gives 1, "sa" fits two labels and gives the fallback, "squ" fits one label and gives 3.
const char* const waveLabels[] = { "Sine", "Saw", "Sawtooth", "Square" };
const char* const nineLabels[] = { "1", "2", "3", "4", "5", "6", "7", "8", "9" };

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

ParamSpec makeSpec (ParamScaling scaling, ParamUnit unit, float lo, float hi, float skew = 1.0f,
                    const char* const* labels = nullptr, std::int32_t numChoices = 0)
{
    // The initialiser is positional: lo appears a second time as the default value, and the
    // literal 3 fills the flags.
    return ParamSpec { "p", "Param", lo, hi, lo, scaling, skew, unit, 3, "kParamP", labels, numChoices, nullptr };
}

const ParamSpec levelPercent = makeSpec (ParamScaling::squared, ParamUnit::levelPercent, 0.0f, 1.0f);
const ParamSpec cutoff = makeSpec (ParamScaling::linear, ParamUnit::cutoff, 0.0f, 1.0f);
// The limit of 10 s shows in both tables: 50 prints as "10.00 s", and a bare "40", too large as
// seconds, is read as 40 ms.
const ParamSpec timeSpec = makeSpec (ParamScaling::power, ParamUnit::time, 0.0f, 10.0f, 3.0f);
const ParamSpec percent = makeSpec (ParamScaling::linear, ParamUnit::percent, -100.0f, 100.0f);
const ParamSpec note = makeSpec (ParamScaling::integer, ParamUnit::noteName, 0.0f, 127.0f);
const ParamSpec pan = makeSpec (ParamScaling::linear, ParamUnit::pan, -100.0f, 100.0f);
const ParamSpec decibels = makeSpec (ParamScaling::linear, ParamUnit::decibels, -100.0f, 24.0f);
const ParamSpec mainVolume = makeSpec (ParamScaling::linear, ParamUnit::mainVolume, 0.0f, 1.0f);
const ParamSpec busVolume = makeSpec (ParamScaling::linear, ParamUnit::busVolume, 0.0f, 1.0f);
const ParamSpec outputGain = makeSpec (ParamScaling::linear, ParamUnit::outputGain, 0.0f, 1.0f);
const ParamSpec hertz = makeSpec (ParamScaling::exponential, ParamUnit::hertz, 1.0f, 20000.0f);
const ParamSpec semis = makeSpec (ParamScaling::integer, ParamUnit::semitones, -48.0f, 48.0f);
const ParamSpec fineSemis = makeSpec (ParamScaling::linear, ParamUnit::semitones, -12.0f, 12.0f);
const ParamSpec cents = makeSpec (ParamScaling::linear, ParamUnit::cents, -100.0f, 100.0f);
const ParamSpec degrees = makeSpec (ParamScaling::linear, ParamUnit::degrees, 0.0f, 360.0f);
const ParamSpec ratio = makeSpec (ParamScaling::linear, ParamUnit::ratio, 0.0f, 16.0f);
const ParamSpec octaves = makeSpec (ParamScaling::integer, ParamUnit::octaves, -4.0f, 4.0f);
const ParamSpec squaredPercent = makeSpec (ParamScaling::linear, ParamUnit::squaredPercent, 0.0f, 1.0f);
const ParamSpec plain = makeSpec (ParamScaling::linear, ParamUnit::plain, -1000.0f, 1000.0f);
const ParamSpec plainInt = makeSpec (ParamScaling::integer, ParamUnit::plain, 0.0f, 16.0f);
// The unit is given by number instead of by name; 2.5 is expected to print as "2.50" with no
// suffix, as a plain value would.
const ParamSpec unit13 = makeSpec (ParamScaling::linear, static_cast<ParamUnit> (13), 0.0f, 10.0f);
const ParamSpec wave = makeSpec (ParamScaling::choice, ParamUnit::plain, 0.0f, 3.0f, 1.0f, waveLabels, 4);
// With no label array the choice index itself is the text, so 2 prints as "2" and "2" parses back
// to 2.
const ParamSpec unlabelledChoice = makeSpec (ParamScaling::choice, ParamUnit::plain, 0.0f, 3.0f, 1.0f, nullptr, 4);
const ParamSpec toggle = makeSpec (ParamScaling::toggle, ParamUnit::plain, 0.0f, 1.0f);

struct FormatCase
{
    const ParamSpec* spec;
    float value;
    const char* text;
};

const FormatCase formatCases[] = {
    { &levelPercent, 0.5625f, "75% [-5.0 dB]" },
    { &levelPercent, 0.0f, "0% [-inf dB]" },
    { &cutoff, 0.5f, "425 Hz" },
    { &cutoff, 1.0f, "22.05 kHz" },
    { &timeSpec, 1.5f, "1.50 s" },
    { &timeSpec, 0.005f, "5.0 ms" },
    { &timeSpec, 0.25f, "250 ms" },
    { &timeSpec, 50.0f, "10.00 s" },
    { &percent, 7.3f, "7.3%" },
    { &percent, 7.0f, "7%" },
    { &percent, -12.34f, "-12%" },
    { &note, 61.0f, "C#3" },
    { &note, 60.0f, "C3" },
    { &note, 0.0f, "C-2" },
    { &note, 127.0f, "G8" },
    { &pan, -50.0f, "50L" },
    { &pan, -0.3f, "C" },
    { &pan, 20.0f, "20R" },
    { &decibels, -100.0f, "-inf dB" },
    { &decibels, -6.0f, "-6.0 dB" },
    { &mainVolume, 0.25f, "50% [-9.0 dB]" },
    { &mainVolume, 0.0f, "0% [-inf dB]" },
    { &busVolume, 0.5f, "50% [0.0 dB]" },
    { &outputGain, 0.5f, "0.0 dB" },
    { &outputGain, 0.0f, "-inf dB" },
    { &hertz, 1500.0f, "1.50 kHz" },
    { &hertz, 440.0f, "440 Hz" },
    { &hertz, 50.0f, "50.00 Hz" },
    { &semis, 7.0f, "+7 st" },
    { &semis, -3.0f, "-3 st" },
    { &fineSemis, -0.5f, "-0.50 st" },
    { &cents, 0.0f, "+0 ct" },
    { &degrees, 90.0f, "90\xC2\xB0" },
    { &ratio, 1.5f, "1.500" },
    { &octaves, -2.0f, "-2 oct" },
    { &squaredPercent, 0.5f, "25%" },
    { &plain, 0.5f, "0.50" },
    { &plain, -150.0f, "-150" },
    { &plainInt, 3.4f, "3" },
    { &unit13, 2.5f, "2.50" },
    { &wave, 2.0f, "Sawtooth" },
    { &wave, 9.0f, "Square" },
    { &unlabelledChoice, 2.0f, "2" },
    { &toggle, 1.0f, "On" },
    { &toggle, 0.0f, "Off" },
};

struct ParseCase
{
    const ParamSpec* spec;
    const char* text;
    // Plays two parts: it is the result when the text can't be read, and its size settles the unit
    // of a bare number. For hertz, "2" means 2000 next to 5000 but 2 next to 500; a written unit,
    // as in "2 Hz", overrides that.
    float fallback;
    float expected;
};

// A comma is accepted as the decimal point, and the first number in the text counts, so "x = -3"
// gives -3. For pan a side letter decides the sign, making "-20 R" equal to +20. With C3 at 60,
// "db3" and "C#3" are both 61, while "c" has no octave and gives the fallback. Overflow and
// infinity clamp to the range ("1e999" gives 1000), underflow gives 0, and "-nan" and "+-2" are
// rejected.
const ParseCase parseCases[] = {
    { &hertz, "1.5k", 440.0f, 1500.0f },
    { &hertz, "2", 5000.0f, 2000.0f },
    { &hertz, "2", 500.0f, 2.0f },
    { &hertz, "2 Hz", 5000.0f, 2.0f },
    { &hertz, "1,5 kHz", 440.0f, 1500.0f },
    { &pan, " CENTRE ", 30.0f, 0.0f },
    { &pan, "\tc", 30.0f, 0.0f },
    { &pan, "20 L", 0.0f, -20.0f },
    { &pan, "-20 R", 0.0f, 20.0f },
    { &pan, "-20", 0.0f, -20.0f },
    { &timeSpec, "250", 0.5f, 0.25f },
    { &timeSpec, "2", 2.0f, 2.0f },
    { &timeSpec, "2", 0.2f, 0.002f },
    { &timeSpec, "40", 2.0f, 0.04f },
    { &timeSpec, "300 ms", 2.0f, 0.3f },
    { &timeSpec, "1,5 s", 0.1f, 1.5f },
    { &note, "db3", 42.0f, 61.0f },
    { &note, "C#3", 42.0f, 61.0f },
    { &note, "c-2", 42.0f, 0.0f },
    { &note, "c", 42.0f, 42.0f },
    { &note, "61", 42.0f, 61.0f },
    { &note, "c99999999999999999999", 42.0f, 127.0f },
    { &wave, "saw", 0.0f, 1.0f },
    { &wave, "SAWTOOTH", 0.0f, 2.0f },
    { &wave, "sa", 3.0f, 3.0f },
    { &wave, "squ", 0.0f, 3.0f },
    { &wave, "triangle", 1.0f, 1.0f },
    { &unlabelledChoice, "2", 0.0f, 2.0f },
    { &toggle, "Yes", 0.0f, 1.0f },
    { &toggle, "OFF", 1.0f, 0.0f },
    { &toggle, "maybe", 1.0f, 1.0f },
    { &levelPercent, "-inf dB", 0.5f, 0.0f },
    { &levelPercent, "50", 0.0f, 0.25f },
    { &levelPercent, "75% [-5.0 dB]", 0.0f, 0.5625f },
    { &levelPercent, "0 dB", 0.0f, 1.0f },
    { &mainVolume, "50", 0.0f, 0.25f },
    { &mainVolume, "-inf", 0.5f, 0.0f },
    { &busVolume, "50", 0.0f, 0.5f },
    { &busVolume, "0 dB", 0.0f, 0.5f },
    { &outputGain, "0 dB", 0.0f, 0.5f },
    { &squaredPercent, "25", 0.0f, 0.5f },
    { &plain, "+2.5", 7.0f, 2.5f },
    { &plain, "x = -3", 7.0f, -3.0f },
    { &plain, ".5", 7.0f, 0.5f },
    { &plain, "+-2", 7.0f, 7.0f },
    { &plain, "abc", 7.0f, 7.0f },
    { &plain, " \t ", 7.0f, 7.0f },
    { &plain, "-nan", 7.0f, 7.0f },
    { &plain, "1e999", 7.0f, 1000.0f },
    { &plain, "-1e999", 7.0f, -1000.0f },
    { &plain, "1e-999", 7.0f, 0.0f },
    { &plain, "+inf", 7.0f, 1000.0f },
    { &plainInt, "2.5", 7.0f, 3.0f },
};

void expectFormatCases()
{
    // A failed EXPECT lets the loop go on, so one run reports all the bad rows; the streamed value
    // tells which row it was, since they share one source line.
    for (const auto& c : formatCases)
        EXPECT_EQ (formatValue (*c.spec, c.value), c.text) << "value " << c.value;
}

void expectParseCases()
{
    // The tolerance only helps small results. Near 1500 neighbouring floats lie about 0.00012
    // apart, so the hertz rows must match exactly.
    for (const auto& c : parseCases)
        EXPECT_NEAR (parseValue (*c.spec, c.text, c.fallback), c.expected, 1.0e-5f) << "text \"" << c.text << '"';
}

TEST (ParamSpecText, FormatsEveryUnit)
{
    expectFormatCases();
}

TEST (ParamSpecText, ParsesEveryUnit)
{
    expectParseCases();

    EXPECT_FLOAT_EQ (parseValue (cutoff, "1 kHz", 0.0f), hzToCutoff (1000.0f));
    // The fallback is a normalised cutoff here, yet it still picks the unit by its frequency: 1.0
    // stands for 22050 Hz, so "2" means 2 kHz, and 0.0 stands for about 8 Hz, so "2" means 2 Hz.
    EXPECT_FLOAT_EQ (parseValue (cutoff, "2", 1.0f), hzToCutoff (2000.0f));
    EXPECT_FLOAT_EQ (parseValue (cutoff, "2", 0.0f), hzToCutoff (2.0f));
    // The main volume follows 15 * log10, so -9 dB is 10^(-9/15), about 0.251. This agrees with
    // 0.25 printing as -9.0 dB.
    EXPECT_NEAR (parseValue (mainVolume, "-9 dB", 0.0f), std::pow (10.0f, -0.6f), 1.0e-6f);
}

struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Characters here are group sizes, not digits: the value 3 makes groups of three, so a
    // locale-aware stream would write 22050 as "22.050".
    std::string do_grouping() const override { return "\3"; }
};

/** Installs a comma-decimal C and C++ locale for the test's lifetime. */
class CommaLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // std::locale throws std::runtime_error for a name the system doesn't have, so the loop
        // moves on to the next name and stops at the first one that works.
        for (const char* name : { "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE" })
        {
            try
            {
                std::locale::global (std::locale (name)); // also sets the C locale
                return;
            }
            catch (const std::runtime_error&)
            {
            }
        }

        // The new locale takes ownership of the facet and deletes it with the last locale that
        // uses it, so there is no matching delete.
        std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));
    }

    void TearDown() override
    {
        // The locale is process-wide state; left in place it would leak into whichever test runs
        // next.
        std::locale::global (std::locale::classic());
        std::setlocale (LC_ALL, "C");
    }
};

TEST_F (CommaLocale, TextIgnoresTheLocale)
{
    // Proves the comma is really active. Without this check the two table runs could pass under
    // the classic locale and show nothing.
    ASSERT_EQ (std::use_facet<std::numpunct<char>> (std::locale()).decimal_point(), ',');
    expectFormatCases();
    expectParseCases();
}

TEST (ParamSpecScaling, ConstrainClampsAndRoundsDiscreteKinds)
{
    const auto integer = makeSpec (ParamScaling::integer, ParamUnit::plain, -10.0f, 10.0f);
    const auto reversed = makeSpec (ParamScaling::linear, ParamUnit::plain, 5.0f, -5.0f);

    // NaN goes to the larger bound. The reversed spec confirms that this means the larger number
    // and not the second argument: 5 was passed as lo.
    EXPECT_EQ (constrain (integer, nan), 10.0f);
    EXPECT_EQ (constrain (reversed, nan), 5.0f);
    EXPECT_EQ (constrain (reversed, -7.0f), -5.0f);
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; rounding to even would give 2
    // and -2.
    EXPECT_EQ (constrain (integer, 2.5f), 3.0f);
    EXPECT_EQ (constrain (integer, -2.5f), -3.0f);
    EXPECT_EQ (constrain (integer, 2.4f), 2.0f);
    EXPECT_EQ (constrain (toggle, 0.5f), 1.0f);
    EXPECT_EQ (constrain (plain, 2.5f), 2.5f);
    EXPECT_EQ (roundHalfAway (3.5f), 4.0f);
}

TEST (ParamSpecScaling, FromNormalisedPerScaling)
{
    struct Case
    {
        // Held by value because most of the specs below are temporaries that exist only inside the
        // initialiser.
        ParamSpec spec;
        float normalised;
        float plainValue;
    };

    // Worked results: linear -1 + 4 * 0.25 = 0; power 100 * 0.5^2 = 25; exponential 20 * 1000^0.5
    // = 632.4555; logCurve 10 * (2^1.5 - 1) / (2^3 - 1) = 2.612; squared 4 * 0.5^2 = 1; reciprocal
    // 1 / 0.625 = 1.6, where 0.625 is halfway between 1 and 1/4. The integer row rounds 2.5 up to
    // 3, and the unnamed scaling 9 stays at its minimum.
    const Case cases[] = {
        { makeSpec (ParamScaling::linear, ParamUnit::plain, -1.0f, 3.0f), 0.25f, 0.0f },
        { makeSpec (ParamScaling::power, ParamUnit::plain, 0.0f, 100.0f, 2.0f), 0.5f, 25.0f },
        { makeSpec (ParamScaling::exponential, ParamUnit::plain, 20.0f, 20000.0f), 0.5f, 632.4555f },
        { makeSpec (ParamScaling::logCurve, ParamUnit::plain, 0.0f, 10.0f, 3.0f), 0.5f, 2.6120387f },
        { makeSpec (ParamScaling::squared, ParamUnit::plain, 0.0f, 4.0f), 0.5f, 1.0f },
        { makeSpec (ParamScaling::reciprocal, ParamUnit::plain, 1.0f, 4.0f), 0.5f, 1.6f },
        { makeSpec (ParamScaling::reciprocal, ParamUnit::plain, 1.0f, 4.0f), 1.0f, 4.0f },
        { makeSpec (ParamScaling::integer, ParamUnit::plain, 0.0f, 5.0f), 0.5f, 3.0f },
        { makeSpec (ParamScaling::choice, ParamUnit::plain, 0.0f, 8.0f, 1.0f, nineLabels, 9), 0.5f, 4.0f },
        { makeSpec (ParamScaling::choice, ParamUnit::plain, 0.0f, 0.0f, 1.0f, nineLabels, 1), 1.0f, 0.0f },
        { toggle, 0.5f, 1.0f },
        { toggle, 0.49f, 0.0f },
        { makeSpec (static_cast<ParamScaling> (9), ParamUnit::plain, 3.0f, 8.0f), 0.7f, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.spec.scaling));
        EXPECT_NEAR (fromNormalised (c.spec, c.normalised), c.plainValue, 1.0e-4f);
        EXPECT_EQ (fromNormalised (c.spec, -0.3f), fromNormalised (c.spec, 0.0f));
        // NaN acts as 0 here and so lands on the lower end, whereas constrain sends it to the
        // upper bound.
        EXPECT_EQ (fromNormalised (c.spec, nan), fromNormalised (c.spec, 0.0f));
        EXPECT_EQ (fromNormalised (c.spec, 1.7f), fromNormalised (c.spec, 1.0f));

        // Continuous kinds invert exactly enough; discrete ones land on the same step.
        const float p = fromNormalised (c.spec, c.normalised);
        // The trip is compared in plain values because a discrete kind can't return its first
        // position: 0.5 on 0..5 gives 3, which lies at 0.6, and that gives 3 again.
        EXPECT_NEAR (fromNormalised (c.spec, toNormalised (c.spec, p)), p, 1.0e-3f);
    }
}

TEST (ParamSpecScaling, ToNormalisedEdges)
{
    const auto choice9 = makeSpec (ParamScaling::choice, ParamUnit::plain, 0.0f, 8.0f, 1.0f, nineLabels, 9);
    const auto flat = makeSpec (ParamScaling::linear, ParamUnit::plain, 2.0f, 2.0f);
    const auto flatPower = makeSpec (ParamScaling::power, ParamUnit::plain, 2.0f, 2.0f, 2.0f);
    const auto unknown = makeSpec (static_cast<ParamScaling> (9), ParamUnit::plain, 0.0f, 1.0f);
    // The upper bound is 0, so the squared curve has no positive span to divide by; the result
    // must be 0 and not NaN.
    const auto squaredNegative = makeSpec (ParamScaling::squared, ParamUnit::plain, -1.0f, 0.0f);

    EXPECT_EQ (toNormalised (choice9, 8.0f), 1.0f);
    // A range of zero width would otherwise mean 0 / 0.
    EXPECT_EQ (toNormalised (flat, 2.0f), 0.0f);
    EXPECT_EQ (toNormalised (flatPower, 2.0f), 0.0f);
    EXPECT_EQ (toNormalised (unknown, 0.5f), 0.0f);
    EXPECT_EQ (toNormalised (squaredNegative, -0.5f), 0.0f);
    EXPECT_EQ (toNormalised (plain, 5000.0f), 1.0f);
}

TEST (ParamSpecScaling, CutoffMapping)
{
    EXPECT_FLOAT_EQ (cutoffToHz (1.0f), 22050.0f);
    EXPECT_FLOAT_EQ (cutoffToHz (0.0f), 8.175799f);
    EXPECT_FLOAT_EQ (cutoffToHz (nan), 8.175799f);
    EXPECT_FLOAT_EQ (hzToCutoff (100000.0f), 1.0f);
    EXPECT_NEAR (hzToCutoff (nan), 0.0f, 1.0e-6f);
    EXPECT_NEAR (hzToCutoff (1.0f), 0.0f, 1.0e-6f);
    // The mapping is exponential between 8.18 Hz and 22050 Hz, so 0.3 passes through roughly 87 Hz
    // on its way back.
    EXPECT_NEAR (hzToCutoff (cutoffToHz (0.3f)), 0.3f, 1.0e-5f);
}

} // namespace
} // namespace paramSpecTests
} // namespace nemra
