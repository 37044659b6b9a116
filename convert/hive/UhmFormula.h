#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nemra
{

class UhmScript;

/** What a formula sees for one evaluation; the wavetable script fills it per sample or bin. */
struct UhmEvalContext
{
    UhmScript* script = nullptr; // buffers, random table, envelope and generator
    double x = 0.0;
    double y = 0.0;
    double yz = 0.0;
    double table = 0.0;
    double phase = 0.0;
    double randf = 0.0;
    int frame = 0;
    int index = 0;
    std::array<double, 2>* filterStates = nullptr; // one (s1, s2) per filter call site
};

/** One node of a parsed formula. */
struct UhmExpr
{
    enum class Kind : std::uint8_t { constant, variable, negate, binary, call };

    Kind kind = Kind::constant;
    double value = 0.0;
    int code = 0;
    int filterSlot = -1;
    int height = 1; // nodes on the longest path down from here
    std::vector<std::unique_ptr<UhmExpr>> children;

    /** Never fails: invalid arithmetic gives infinities or NaN. Allocates nothing. */
    double evaluate (UhmEvalContext& context) const;

    /** An operator node over both operands; none when either is missing. */
    static std::unique_ptr<UhmExpr> makeBinary (int op, std::unique_ptr<UhmExpr> left, std::unique_ptr<UhmExpr> right);
};

struct UhmFormula
{
    std::unique_ptr<UhmExpr> root;
    int filterCount = 0;
    bool stateful = false;
    std::int64_t cost = 0; // what one evaluation costs at most, in uhmwork units
};

/** Recursive-descent parser over the UTF-8 bytes of one formula. */
class UhmFormulaParser
{
public:
    /** Deepest nesting of parentheses, calls and unary operators that is read. */
    static constexpr int maxNesting = 200;
    /** Tallest tree that is built (long operator chains nest without recursion in the parser). */
    static constexpr int maxHeight = 2000;

    UhmFormulaParser (std::string_view text, UhmFormula& formula);

    /** The whole text as one formula; none when it does not parse. */
    std::unique_ptr<UhmExpr> parseFormula();

    std::unique_ptr<UhmExpr> parseComparison();
    std::unique_ptr<UhmExpr> parseAdditive();
    std::unique_ptr<UhmExpr> parseMultiplicative();
    std::unique_ptr<UhmExpr> parseUnary();
    std::unique_ptr<UhmExpr> parsePrimary();

    /** Skips blanks and consumes the token when it comes next. */
    bool accept (std::string_view token);

private:
    void skipBlanks();
    std::unique_ptr<UhmExpr> parseCall (int function);

    std::string_view text;
    size_t pos = 0;
    int nesting = 0;
    UhmFormula& formula;
};

/** Parses a formula; on failure the root is none and the error is "cannot read" with the
    formula in double quotes. */
bool parseUhmFormula (const juce::String& text, UhmFormula& formula, juce::String& error);

/** A number of a script at the start of the text ("C" locale; decimal or "0x" hexadecimal,
    no sign); the end of the number, or nullptr when none can be formed or it is out of range. */
const char* readUhmNumber (const char* begin, const char* end, double& value);

} // namespace nemra
