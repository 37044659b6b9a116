/*
 * Checks the formula language of .uhm scripts: what parses, what is refused, and what the parsed
 * tree evaluates to. Most tests go through FormulaRig, which parses a text and evaluates its root
 * against a context holding the current sample, the script's frame buffers and the filter memory.
 * Parsing is also tested alone, for malformed or deeply nested text, where a failure has to leave
 * no tree behind.
 */
#include "convert/hive/UhmFormula.h"
#include "convert/hive/UhmScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nemra
{
namespace uhmFormulaTests
{
namespace
{

// The context points at the rig's own script and filter memory, so a rig must stay where it was
// built and must not be copied.
struct FormulaRig
{
    UhmScript script;
    UhmEvalContext context;
    // Eight slots of filter memory, one for each filter call in a formula, so a formula run here
    // may hold at most eight such calls.
    std::vector<std::array<double, 2>> filters { 8 };

    FormulaRig()
    {
        context.script = &script;
        context.filterStates = filters.data();
    }

    // Parses the text anew on each call but keeps the context, so frame, index, phase and filter
    // memory carry over from one call to the next. Only x is overwritten, with 0 if none is given.
    double eval (const juce::String& text, double x = 0.0)
    {
        UhmFormula formula;
        juce::String error;
        EXPECT_TRUE (parseUhmFormula (text, formula, error)) << text << ": " << error;
        // NaN fails the numeric comparisons in the callers, so a parse error shows up as a failed
        // test and not as a null access.
        if (formula.root == nullptr)
            return std::nan ("");
        context.x = x;
        return formula.root->evaluate (context);
    }
};

TEST (UhmFormula, PrecedenceOperatorsAndConstants)
{
    FormulaRig rig;
    // Powers group from the right, 2^(3^2) = 512, and bind tighter than a leading minus, so -x^2
    // at 3 is -9. Comparisons give 1 or 0 and chain from the left: 1<2<3 becomes 1<3. The
    // remainder takes the sign of its left side. select returns its middle argument for a
    // condition of 1 and the last one for 0 or 2, so it is not a plain non-zero test.
    const struct { const char* text; double x; double expected; } cases[] = {
        { "2^3^2", 0, 512 },
        { "2^-1", 0, 0.5 },
        { "-x^2", 3, -9 },
        { "-2^2", 0, -4 },
        { "7%3", 0, 1 },
        { "-7%3", 0, -1 },
        { "1<2<3", 0, 1 },
        { "1+2*3-4/2", 0, 5 },
        { "(1+2)*3", 0, 9 },
        { "+ +4", 0, 4 },
        { "x<=0.5", 0.5, 1 },
        { "x < 0.5", 0.5, 0 },
        { "x>=1", 2, 1 },
        { "x==2", 2, 1 },
        { "x!=2", 2, 0 },
        { "select(2,10,20)", 0, 20 },
        { "select(x>0, 1, -1)", 3, 1 },
        { "select(x>0, 1, -1)", -3, -1 },
        { "fac(5)", 0, 120 },
        { "e", 0, 2.718281828459045 },
        { "pi", 0, 3.141592653589793 },
        { "PI", 0, 3.141592653589793 },
        { ".5 + 5.", 0, 5.5 },
        { "0x1p3", 0, 8 },
        { "1e-3*1000", 0, 1 },
        { "frac(-0.25)", 0, 0.75 },
        { "round(-2.5)", 0, -3 },
        { "lin_db(10)", 0, 20 },
        { "db_lin(-20)", 0, 0.1 },
        { "atan2(1, 0)", 0, 3.141592653589793 / 2 },
        { "pow(2, 10)", 0, 1024 },
        { "LOG(e) + ln(1)", 0, 1 },
        { "log10(1000)", 0, 3 },
        { "input * 2", 4, 8 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (rig.eval (c.text, c.x), c.expected, 1e-12) << c.text;

    // fac extends to fractions through the gamma function: fac(0.5) is gamma(1.5). Invalid
    // arithmetic is no error and yields NaN or infinity.
    EXPECT_NEAR (rig.eval ("fac(0.5)"), 0.886227, 1e-6);
    EXPECT_TRUE (std::isnan (rig.eval ("sqrt(-1)")));
    EXPECT_TRUE (std::isinf (rig.eval ("1/0")));
    EXPECT_EQ (rig.eval ("(0/0) != (0/0)"), 1.0);
    EXPECT_EQ (rig.eval ("(0/0) == (0/0)"), 0.0);
}

TEST (UhmFormula, NamesIgnoreCase)
{
    FormulaRig rig;
    rig.context.phase = 0.3;
    EXPECT_EQ (rig.eval ("SIN(2*PI*PHASE)"), rig.eval ("sin(2*pi*phase)"));
}

TEST (UhmFormula, MalformedFormulasFail)
{
    // There is no implied multiplication, so "2x" and "3 4" fail. Numbers too large or too small
    // for a double are refused, not rounded to infinity or 0, and functions need their exact
    // argument count.
    const char* bad[] = {
        "x =< 0.5", "x = 0.5", "x && y", "pi(1)", "sin()", "pow(1)", "foo(1)", "foo", "2x", "3 4", ".", "1e999",
        "1e-999", "(1+2", "1+2)", "1+", "sin(1,2)", "select(1,2)", "", "   ", "x $ 2", "\xc3\xa9",
    };

    for (const auto* text : bad)
    {
        UhmFormula formula;
        juce::String error;
        EXPECT_FALSE (parseUhmFormula (juce::String::fromUTF8 (text), formula, error)) << text;
        // Callers may take a null root as the sign of failure.
        EXPECT_EQ (formula.root, nullptr);
        EXPECT_EQ (error, "cannot read \"" + juce::String::fromUTF8 (text) + "\"") << text;
    }
}

TEST (UhmFormula, DeepNestingFailsInsteadOfOverflowing)
{
    // Nesting is limited for brackets, signs and powers alike. A long sum has no brackets, yet it
    // is refused at 100,000 terms too, while 500 pass.
    const struct { juce::String text; bool parses; } cases[] = {
        { juce::String::repeatedString ("(", 150) + "1" + juce::String::repeatedString (")", 150), true },
        { juce::String::repeatedString ("(", 100000) + "1" + juce::String::repeatedString (")", 100000), false },
        { juce::String::repeatedString ("-", 100000) + "1", false },
        { juce::String::repeatedString ("2^", 100000) + "1", false },
        { "1" + juce::String::repeatedString ("+1", 100000), false },
        { "1" + juce::String::repeatedString ("+1", 500), true },
    };

    for (const auto& c : cases)
    {
        UhmFormula formula;
        juce::String error;
        EXPECT_EQ (parseUhmFormula (c.text, formula, error), c.parses) << c.text.substring (0, 20);
    }
}

TEST (UhmFormula, FiltersKeepOneStatePerCallSite)
{
    UhmFormula formula;
    juce::String error;
    // Filter memory is counted by call, not by kind: two lowpass calls and one highpass need three
    // slots.
    ASSERT_TRUE (parseUhmFormula ("lowpass(x, 0, 0) - lowpass(x, 1, 0) + highpass(x, 0.5, 0.5)", formula, error));
    EXPECT_EQ (formula.filterCount, 3);
    EXPECT_TRUE (formula.stateful);

    UhmFormula plain;
    ASSERT_TRUE (parseUhmFormula ("sin(x)", plain, error));
    EXPECT_FALSE (plain.stateful);
    EXPECT_EQ (plain.filterCount, 0);

    // A step through each filter: the wide-open lowpass follows the input at once, the
    // closed one barely moves, and the second call site does not share the first one's state.
    FormulaRig rig;
    UhmFormula open, closed;
    ASSERT_TRUE (parseUhmFormula ("lowpass(x, 1, 0)", open, error));
    ASSERT_TRUE (parseUhmFormula ("lowpass(x, 0, 0)", closed, error));
    rig.context.x = 1.0;
    double o = 0, c = 0;
    for (int i = 0; i < 8; ++i)
    {
        // Clearing the memory before each evaluation means the open filter has to pass 0.9 on a
        // single sample. The closed one below keeps its memory for eight samples and still has to
        // stay under 0.01.
        std::fill (rig.filters.begin(), rig.filters.end(), std::array<double, 2> {});
        o = open.root->evaluate (rig.context);
    }
    std::fill (rig.filters.begin(), rig.filters.end(), std::array<double, 2> {});
    for (int i = 0; i < 8; ++i)
        c = closed.root->evaluate (rig.context);
    EXPECT_GT (o, 0.9);
    EXPECT_LT (c, 0.01);
}

TEST (UhmFormula, BufferReadersAndEnvelope)
{
    FormulaRig rig;
    // Values that reveal their own position: frame 0 of the main table counts up, frame 255 counts
    // down. Buffer 2 is the one that formulas call aux2.
    for (int i = 0; i < UhmScript::frameSize; ++i)
    {
        rig.script.frame (0, 0)[i] = (float) i;
        rig.script.frame (0, 255)[i] = (float) -i;
        rig.script.frame (2, 3)[i] = 0.5f;
    }

    // Phases and sample numbers wrap round the frame, so phase 1 reads sample 0 and index 2049
    // reads sample 1. Phase 0.5 plus a quarter of a sample lies between 1024 and 1025 and is
    // interpolated.
    EXPECT_EQ (rig.eval ("main_fp(0, 1)"), rig.eval ("main_fp(0, 0)"));
    EXPECT_EQ (rig.eval ("main_fp(0, 0.5 + 0.25 / 2048)"), 1024.25);
    EXPECT_EQ (rig.eval ("main_fp(0, -1 / 2048)"), 2047);
    // Frame numbers are clamped and rounded, not wrapped: 300 reads frame 255, 0.4 reads 0, 254.5
    // reads 255, and NaN reads 0.
    EXPECT_EQ (rig.eval ("main_fi(300, 5)"), -5);
    EXPECT_EQ (rig.eval ("main_fi(0.4, 2049)"), 1);
    EXPECT_EQ (rig.eval ("main_fi(254.5, 3)"), -3);
    EXPECT_EQ (rig.eval ("main_fi(0/0, -1)"), 2047);
    EXPECT_EQ (rig.eval ("aux2_fi(3, 7)"), 0.5);

    // Without arguments a buffer name reads the current frame and index, and the frame is clamped
    // here too, so 400 reads frame 255.
    rig.context.frame = 3;
    rig.context.index = 9;
    EXPECT_EQ (rig.eval ("aux2"), 0.5);
    rig.context.frame = 400;
    EXPECT_EQ (rig.eval ("main"), -9);

    juce::String error;
    // One segment from 0 to 1 lasting 0.5, so time 0.25 is half way. Times before the start give
    // the first level, and times after the end hold the last.
    ASSERT_TRUE (rig.script.execute ("envelope l0=0 l1=1 t1=0.5", error));
    EXPECT_DOUBLE_EQ (rig.eval ("env(0.25)"), 0.5);
    EXPECT_DOUBLE_EQ (rig.eval ("env(1)"), 1.0);
    EXPECT_DOUBLE_EQ (rig.eval ("env(-1)"), 0.0);
}

} // namespace
} // namespace uhmFormulaTests
} // namespace nemra
