/*
 * Feeds random formulas and whole random scripts to the parser and the script runner. The
 * generators mix well-formed text with broken text, so that some input gets past the parser and
 * reaches evaluation. Results are not compared with expected values. What is checked is that a
 * refusal carries a known error and leaves no tree, and that a success keeps its frame count and
 * samples within bounds. One random engine is passed through all the generators, so adding or
 * removing a draw changes everything generated after it.
 */
#include "convert/hive/UhmFormula.h"
#include "convert/hive/UhmScript.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace nemra
{
namespace uhmFuzzTests
{
namespace
{


// Whole tokens, as random letters would hardly ever parse. Function names bring an opening bracket
// that nothing closes, and a few pieces are refused by the grammar on purpose.
const char* const kFormulaPieces[] = {
    "x", "y", "yz", "phase", "index", "frame", "table", "rand", "randf", "rands", "main", "aux1", "aux2", "pi", "e",
    "1", "0.5", ".25", "1e3", "0x1p-2", "2048", "-", "+", "*", "/", "%", "^", "<", "<=", "==", "!=", ">", ">=",
    "(", ")", ",", " ", "sin(", "cos(", "fac(", "sqrt(", "env(", "select(", "lowpass(", "highpass(", "bandpass(",
    "main_fi(", "aux2_fp(", "pow(", "atan2(", "frac(", "round(", "lin_db(", "db_lin(", "=", "&", "\"", "1e999", ".",
};

// Starting points for half of the formulas, covering filters, buffer reads, feedback and divisions
// that can reach zero.
const char* const kValidFormulas[] = {
    "sin(2*pi*phase)", "lowpass(rand*2-1, table, 0.5)", "select(index < 1024, 1, -1) * db_lin(-6)",
    "main_fp(frame - 1, phase + 0.01) * 0.9", "x + yz - y * 0.5", "fac(table * 4) / 24", "env(phase) * sin(4*pi*phase)",
    "bandpass(x, 0.3, 0.9) + highpass(aux1, 0.7, 0.2)", "1/index", "ln(phase) * -1", "2^table^2",
};

juce::String randomFormula (std::mt19937& rng)
{
    juce::String text;
    if (rng() % 2 == 0)
    {
        text = kValidFormulas[rng() % std::size (kValidFormulas)];
        // Up to two edits, each inserting a piece or deleting one character. Deletion can empty
        // the text, and the check in the loop keeps the next remainder from dividing by 0.
        for (int m = 0, n = (int) (rng() % 3); m < n && text.isNotEmpty(); ++m)
        {
            const int at = (int) (rng() % (unsigned) text.length());
            text = rng() % 2 == 0 ? text.substring (0, at) + kFormulaPieces[rng() % std::size (kFormulaPieces)] + text.substring (at)
                                  : text.substring (0, at) + text.substring (at + 1);
        }
        return text;
    }

    // The other half is 1 to 12 pieces in a row with no regard for grammar.
    for (int i = 0, n = 1 + (int) (rng() % 12); i < n; ++i)
        text += kFormulaPieces[rng() % std::size (kFormulaPieces)];
    return text;
}

juce::String randomInt (std::mt19937& rng)
{
    static const char* const extremes[] = { "-2147483648", "2147483647", "99999999999999999999", "-1", "0", "255", "256", "x" };
    // One value in three is an extreme, such as either end of int, a number too long for it or a
    // plain letter. The rest run from -20 to 279, just past both ends of the 256 frames.
    return rng() % 3 == 0 ? juce::String (extremes[rng() % std::size (extremes)]) : juce::String ((int) (rng() % 300) - 20);
}

juce::String randomLine (std::mt19937& rng)
{
    static const char* const commands[] = { "wave", "spectrum", "phase", "normalize", "move", "interpolate", "import",
                                            "envelope", "numframes", "seed", "info", "bogus" };
    static const char* const intKeys[] = { "start", "end", "to", "from", "lowest", "highest" };
    static const char* const words[] = { "target=aux1", "source=aux2", "blend=add", "blend=divide", "blend=max",
                                         "direction=back", "metric=peak", "metric=ptp", "metric=average", "base=all",
                                         "type=switch", "type=spectral", "type=zerophase", "curve=exp", "l1=0.5",
                                         "t1=0.25", "t8=1e308", "db=-200", "db=nan" };

    const juce::String command = commands[rng() % std::size (commands)];
    juce::String line = command;
    // These two carry their value on the command name itself and take no options or formula.
    if (command == "numframes" || command == "seed")
        return line + "=" + randomInt (rng);

    for (int i = 0, n = (int) (rng() % 4); i < n; ++i)
        line << " " << (rng() % 2 == 0 ? juce::String (intKeys[rng() % std::size (intKeys)]) + "=" + randomInt (rng)
                                        : juce::String (words[rng() % std::size (words)]));

    // Either a script that imports itself or a path that leads out of the folder.
    if (command == "import")
        return line + (rng() % 2 == 0 ? " \"self.uhm\"" : " \"../nope.wav\"");
    // One line in eight goes without its quoted formula, which the runner has to cope with as
    // well.
    if (rng() % 8 != 0)
        line << " \"" << randomFormula (rng) << "\"";
    if (rng() % 10 == 0)
        line << " // comment /* and opener";
    return line;
}

TEST (UhmFuzz, FormulasParseOrFailCleanly)
{
    // A fixed seed, so that a failing round comes back when the test is run again.
    std::mt19937 rng (0x5eed);
    UhmScript script;
    std::vector<std::array<double, 2>> filters (64);
    UhmEvalContext context;
    context.script = &script;
    context.filterStates = filters.data();

    int parsed = 0;
    for (int round = 0, rounds = test::fuzzRounds (200000); round < rounds; ++round)
    {
        const auto text = randomFormula (rng);
        UhmFormula formula;
        juce::String error;
        if (! parseUhmFormula (text, formula, error))
        {
            // The error quotes the text unchanged, which also shows which input was refused.
            ASSERT_EQ (error, "cannot read \"" + text + "\"");
            ASSERT_EQ (formula.root, nullptr);
            continue;
        }

        ++parsed;
        // Must hold before evaluation, since each filter call uses a slot of the 64 provided
        // above.
        ASSERT_LE (formula.filterCount, 64) << text;
        for (int i = 0; i < 16; ++i)
        {
            // A whole number from -1000 to 1000 scaled by a power of two from -20 to 19, which
            // covers tiny and huge values as well as 0. Index and frame run beyond 0 to 2047 and 0
            // to 255 on purpose.
            context.x = std::ldexp ((double) (rng() % 2001) - 1000.0, (int) (rng() % 40) - 20);
            context.index = (int) (rng() % 4000) - 1000;
            context.frame = (int) (rng() % 600) - 100;
            context.phase = context.index / 2048.0;
            // The value is ignored, because NaN and infinity are legal results here. The call only
            // has to return.
            formula.root->evaluate (context);
        }
    }
    // Without this the test would pass even if the parser refused everything.
    EXPECT_GT (parsed, 0);
}

TEST (UhmFuzz, ScriptsRunWithinTheirBudget)
{
    const auto folder = test::makeTempFolder ("uhm-fuzz");
    std::mt19937 rng (0xcafe);
    // Imports itself, so any line that imports it also exercises the limit on nested runs.
    folder.getChildFile ("self.uhm").replaceWithText ("numframes=4\nwave \"sin(2*pi*phase)\"\nimport \"self.uhm\" blend=add");

    int succeeded = 0;
    for (int round = 0, rounds = test::fuzzRounds (250); round < rounds; ++round)
    {
        juce::String text = rng() % 2 == 0 ? "numframes=" + juce::String (1 + rng() % 8) + "\n" : juce::String();
        for (int i = 0, n = 1 + (int) (rng() % 6); i < n; ++i)
            text << randomLine (rng) << (rng() % 5 == 0 ? "\r\n" : "\n");

        UhmBudget budget;
        budget.root = folder;
        // A small allowance that keeps each round short, however heavy the script turns out to be.
        budget.work = 40'000'000;

        std::vector<float> frames;
        int count = 0;
        juce::String error;
        if (! runUhmScript (text, folder, frames, count, error, 0, &budget))
        {
            // The only three ways a script may fail: an unreadable formula, a failed import or a
            // spent budget.
            ASSERT_TRUE (error.startsWith ("cannot read \"") || error.startsWith ("import ") || error == kUhmBudgetError)
                << error << "\n" << text;
            continue;
        }

        ++succeeded;
        ASSERT_GE (count, 1);
        ASSERT_LE (count, 256);
        ASSERT_EQ (frames.size(), (size_t) count * UhmScript::frameSize);
        // A formula may produce NaN or infinity, but neither may leave the run.
        for (float s : frames)
            ASSERT_TRUE (std::isfinite (s)) << text;
    }
    EXPECT_GT (succeeded, 0);
    folder.deleteRecursively();
}

} // namespace
} // namespace uhmFuzzTests
} // namespace nemra
