/*
 * Parses a formula into a tree of UhmExpr nodes and evaluates that tree for one sample at a time.
 * parseUhmFormula drives a recursive-descent parser with one method per precedence level, from
 * parseComparison, the loosest, down to parsePrimary. A parse failure travels up as an empty
 * pointer and becomes one error message at the top. Parsing also numbers the filter calls and adds
 * up the evaluation cost. evaluate takes the sample's position and inputs from the context and
 * asks the script for buffers, random values and the envelope; filters keep their memory in the
 * context, so the order of evaluations matters.
 */
#include "convert/hive/UhmFormula.h"

#include "convert/hive/UhmScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace nemra
{

namespace
{

// The operator, variable and function codes share UhmExpr::code and overlap: 0 is opAdd, varX or
// fnSin, so a code means something only together with the node's kind.
enum Op : int { opAdd, opSub, opMul, opDiv, opMod, opPow, opLe, opGe, opEq, opNe, opLt, opGt };

enum Var : int { varX, varY, varYz, varFrame, varTable, varIndex, varPhase, varRand, varRandf, varRands, varMain, varAux1, varAux2 };

// The order of the last six entries is part of the logic: evaluate subtracts fnMainFi or fnMainFp
// to get the buffer number, and tells the two families apart with code >= fnMainFp.
enum Fn : int
{
    fnSin, fnCos, fnTan, fnAsin, fnAcos, fnAtan, fnSinh, fnCosh, fnTanh, fnAbs, fnCeil, fnFloor, fnFrac, fnRound,
    fnExp, fnLn, fnLog10, fnSqrt, fnFac, fnLinDb, fnDbLin, fnEnv, fnPow, fnAtan2, fnSelect,
    fnLowpass, fnBandpass, fnHighpass, fnMainFi, fnAux1Fi, fnAux2Fi, fnMainFp, fnAux1Fp, fnAux2Fp
};

struct Named
{
    std::string_view name;
    int code;
    int arity;
};

// Names must be lower case here and in kFunctions, because the parser lowers an identifier before
// looking it up. The arity of a variable is not used.
constexpr Named kVariables[] = {
    { "x", varX, 0 }, { "input", varX, 0 }, { "y", varY, 0 }, { "yz", varYz, 0 }, { "frame", varFrame, 0 },
    { "table", varTable, 0 }, { "index", varIndex, 0 }, { "phase", varPhase, 0 }, { "rand", varRand, 0 },
    { "randf", varRandf, 0 }, { "rands", varRands, 0 }, { "main", varMain, 0 }, { "aux1", varAux1, 0 },
    { "aux2", varAux2, 0 },
};

// Names that share a code, such as "ln" and "log", must have the same arity: functionArity returns
// that of the first entry with the code.
constexpr Named kFunctions[] = {
    { "sin", fnSin, 1 }, { "cos", fnCos, 1 }, { "tan", fnTan, 1 }, { "asin", fnAsin, 1 }, { "acos", fnAcos, 1 },
    { "atan", fnAtan, 1 }, { "sinh", fnSinh, 1 }, { "cosh", fnCosh, 1 }, { "tanh", fnTanh, 1 }, { "abs", fnAbs, 1 },
    { "ceil", fnCeil, 1 }, { "floor", fnFloor, 1 }, { "frac", fnFrac, 1 }, { "round", fnRound, 1 }, { "exp", fnExp, 1 },
    { "ln", fnLn, 1 }, { "log", fnLn, 1 }, { "log10", fnLog10, 1 }, { "sqrt", fnSqrt, 1 }, { "fac", fnFac, 1 },
    { "lin_db", fnLinDb, 1 }, { "db_lin", fnDbLin, 1 }, { "env", fnEnv, 1 }, { "pow", fnPow, 2 },
    { "atan2", fnAtan2, 2 }, { "select", fnSelect, 3 }, { "lowpass", fnLowpass, 3 }, { "bandpass", fnBandpass, 3 },
    { "highpass", fnHighpass, 3 }, { "main_fi", fnMainFi, 2 }, { "aux1_fi", fnAux1Fi, 2 }, { "aux2_fi", fnAux2Fi, 2 },
    { "main_fp", fnMainFp, 2 }, { "aux1_fp", fnAux1Fp, 2 }, { "aux2_fp", fnAux2Fp, 2 },
};

// The result points into a constant table and stays valid; it is null for an unknown name.
template <size_t N>
const Named* findNamed (const Named (&table)[N], std::string_view name)
{
    for (const auto& n : table)
        if (n.name == name)
            return &n;
    return nullptr;
}

int functionArity (int code)
{
    for (const auto& f : kFunctions)
        if (f.code == code)
            return f.arity;
    return 0;
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isIdentStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentPart (char c) noexcept
{
    return isIdentStart (c) || (c >= '0' && c <= '9');
}

std::unique_ptr<UhmExpr> makeNode (UhmExpr::Kind kind, int code)
{
    auto node = std::make_unique<UhmExpr>();
    node->kind = kind;
    node->code = code;
    return node;
}

/** Two-pole state-variable filter step (trapezoidal). */
double filterStep (int type, double in, double cutoff, double resonance, std::array<double, 2>& state) noexcept
{
    // std::clamp passes NaN through, and a NaN coefficient would stay in the filter state for
    // later samples, so it is replaced first.
    const double c = std::isnan (cutoff) ? 0.0 : std::clamp (cutoff, 0.0, 1.0);
    const double r = std::isnan (resonance) ? 0.0 : std::clamp (resonance, 0.0, 1.0);
    // Maps the cutoff over ten octaves: 0 gives 1/1024, 0.5 gives 1/32 and 1 gives 1.
    const double w = std::exp2 (10.0 * c - 10.0);
    // The cap at 0.49 matters at the top end, where 0.5 * w reaches 0.5 and the tangent would be
    // at its pole.
    const double g = std::tan (juce::MathConstants<double>::pi * std::min (0.5 * w, 0.49));
    // Damping runs from 2 without resonance to 0.04 at full resonance; it stays above 0, so the
    // filter does not ring forever.
    const double k = 2.0 - 1.96 * r;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;

    // These are references into the caller's state. Both outputs must be computed from the old
    // values before either is updated, and the update is the same for all three filter types.
    auto& [s1, s2] = state;
    const double d = in - s2;
    const double band = a1 * s1 + a2 * d;
    const double low = s2 + a2 * s1 + a3 * d;
    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;

    if (type == fnLowpass)
        return low;
    if (type == fnBandpass)
        return band;
    // The highpass is what remains of the input once the damped band and low parts are taken out.
    return in - k * band - low;
}

} // namespace

const char* readUhmNumber (const char* begin, const char* end, double& value)
{
    // A number starts with a digit or a dot. This keeps out signs, which parseUnary handles, and
    // words such as "inf" that from_chars would take.
    if (begin == end || ! ((*begin >= '0' && *begin <= '9') || *begin == '.'))
        return nullptr;

    // from_chars does not accept the "0x" prefix, so it is skipped by hand: "0x1F" gives 31. When
    // no digits follow, the decimal read below stops at the "x", which a formula then rejects as
    // leftover text.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
    {
        const auto r = std::from_chars (begin + 2, end, value, std::chars_format::hex);
        if (r.ec == std::errc())
            return std::isfinite (value) ? r.ptr : nullptr;
        if (r.ec == std::errc::result_out_of_range)
            return nullptr;
        // "0x" without hexadecimal digits reads as the number 0.
    }

    // A lone "." or a value too large for a double, such as 1e999, counts as unreadable.
    const auto r = std::from_chars (begin, end, value, std::chars_format::general);
    if (r.ec != std::errc() || ! std::isfinite (value))
        return nullptr;
    return r.ptr;
}

//==============================================================================
std::unique_ptr<UhmExpr> UhmExpr::makeBinary (int op, std::unique_ptr<UhmExpr> left, std::unique_ptr<UhmExpr> right)
{
    // Empty operands are allowed so that the parser can pass in the result of a parse unchecked;
    // the failure carries on as an empty node.
    if (left == nullptr || right == nullptr)
        return {};

    auto node = makeNode (Kind::binary, op);
    node->height = std::max (left->height, right->height) + 1;
    node->children.push_back (std::move (left));
    node->children.push_back (std::move (right));
    return node;
}

// Walks the tree by recursion, as deep as the node's height, which the parser limits. The context
// is not const because filter calls update their state in it.
double UhmExpr::evaluate (UhmEvalContext& context) const
{
    switch (kind)
    {
        case Kind::constant:
            return value;

        case Kind::negate:
            return -children[0]->evaluate (context);

        case Kind::variable:
        {
            // The script is dereferenced for every variable, even plain x, so the context must
            // have one set.
            auto& script = *context.script;
            switch (code)
            {
                case varX:      return context.x;
                case varY:      return context.y;
                case varYz:     return context.yz;
                case varFrame:  return context.frame;
                case varTable:  return context.table;
                case varIndex:  return context.index;
                case varPhase:  return context.phase;
                // Asks the script at each mention, so "rand - rand" makes two requests; randf
                // reads a value held in the context.
                case varRand:   return script.nextRandom();
                case varRandf:  return context.randf;
                case varRands:  return script.randomTableAt (context.index);
                case varMain:   return script.sampleAt (0, context.frame, context.index);
                case varAux1:   return script.sampleAt (1, context.frame, context.index);
                case varAux2:   return script.sampleAt (2, context.frame, context.index);
                default:        return 0.0;
            }
        }

        case Kind::binary:
        {
            // Named locals fix the order from left to right. Within a single expression C++ leaves
            // it open, and the random requests could then swap between operands.
            const double a = children[0]->evaluate (context);
            const double b = children[1]->evaluate (context);
            switch (code)
            {
                case opAdd: return a + b;
                case opSub: return a - b;
                case opMul: return a * b;
                // Division by zero is not caught: the infinity or NaN goes on to the caller.
                case opDiv: return a / b;
                // The result takes the sign of the left operand: -1 % 3 is -1, not 2.
                case opMod: return std::fmod (a, b);
                case opPow: return std::pow (a, b);
                // Comparisons give exactly 1 or 0, so they can be multiplied into a formula or
                // used as the condition of select. With a NaN operand all are 0 except "!=", which
                // is 1.
                case opLe:  return a <= b ? 1.0 : 0.0;
                case opGe:  return a >= b ? 1.0 : 0.0;
                case opEq:  return a == b ? 1.0 : 0.0;
                case opNe:  return a != b ? 1.0 : 0.0;
                case opLt:  return a < b ? 1.0 : 0.0;
                case opGt:  return a > b ? 1.0 : 0.0;
                default:    return 0.0;
            }
        }

        case Kind::call:
            break;
    }

    // Each use of arg evaluates the child again, so a case that needs a value twice, such as frac,
    // must store it; otherwise "frac(rand)" would mix two random values.
    const auto arg = [this, &context] (int i) { return children[(size_t) i]->evaluate (context); };

    switch (code)
    {
        case fnSin:   return std::sin (arg (0));
        case fnCos:   return std::cos (arg (0));
        case fnTan:   return std::tan (arg (0));
        case fnAsin:  return std::asin (arg (0));
        case fnAcos:  return std::acos (arg (0));
        case fnAtan:  return std::atan (arg (0));
        case fnSinh:  return std::sinh (arg (0));
        case fnCosh:  return std::cosh (arg (0));
        case fnTanh:  return std::tanh (arg (0));
        case fnAbs:   return std::abs (arg (0));
        case fnCeil:  return std::ceil (arg (0));
        case fnFloor: return std::floor (arg (0));
        case fnFrac:  { const double a = arg (0); return a - std::floor (a); }
        case fnRound: return std::round (arg (0));
        case fnExp:   return std::exp (arg (0));
        case fnLn:    return std::log (arg (0));
        case fnLog10: return std::log10 (arg (0));
        case fnSqrt:  return std::sqrt (arg (0));
        // The gamma function extends the factorial to fractions: fac(5) is gamma(6) = 120.
        case fnFac:   return std::tgamma (arg (0) + 1.0);
        // A level of 0.1 gives -20 and db_lin turns it back; 0 gives minus infinity.
        case fnLinDb: return 20.0 * std::log10 (arg (0));
        case fnDbLin: return std::pow (10.0, 0.05 * arg (0));
        case fnEnv:   return context.script->envelopeAt (arg (0));
        case fnPow:   { const double a = arg (0); return std::pow (a, arg (1)); }
        case fnAtan2: { const double a = arg (0); return std::atan2 (a, arg (1)); }
        // Only the chosen branch is evaluated, so a filter in the other one does not advance. The
        // condition must equal 1 exactly: 2 or 0.5 picks the third argument.
        case fnSelect: return arg (0) == 1.0 ? arg (1) : arg (2);

        case fnLowpass:
        case fnBandpass:
        case fnHighpass:
        {
            const double in = arg (0);
            const double cutoff = arg (1);
            const double resonance = arg (2);
            // Each filter call in the formula has its own slot, so filterStates needs an entry for
            // every slot the parser handed out.
            return filterStep (code, in, cutoff, resonance, context.filterStates[filterSlot]);
        }

        case fnMainFi: case fnAux1Fi: case fnAux2Fi:
        case fnMainFp: case fnAux1Fp: case fnAux2Fp:
        {
            // For aux1_fp the code is one past fnMainFp, which gives buffer 1 read by phase.
            const bool byPhase = code >= fnMainFp;
            const int buffer = code - (byPhase ? fnMainFp : fnMainFi);
            // The second argument is evaluated before the first. Swapping these lines would change
            // which of them gets the first random value.
            const double position = arg (1);
            const double frame = arg (0);
            return context.script->readBuffer (buffer, frame, position, byPhase);
        }

        default:
            return 0.0;
    }
}

//==============================================================================
UhmFormulaParser::UhmFormulaParser (std::string_view t, UhmFormula& f) : text (t), formula (f) {}

void UhmFormulaParser::skipBlanks()
{
    while (pos < text.size() && isBlank (text[pos]))
        ++pos;
}

bool UhmFormulaParser::accept (std::string_view token)
{
    // Blanks are skipped even when the token does not match. The token is compared as a plain
    // prefix, so callers must try longer tokens first.
    skipBlanks();
    if (text.substr (pos, token.size()) != token)
        return false;
    pos += token.size();
    return true;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseFormula()
{
    // The whole text has to be used up: "x 2" reads x, stops at the 2 and fails.
    auto root = parseComparison();
    skipBlanks();
    if (root == nullptr || pos != text.size())
        return {};
    return root;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseComparison()
{
    // "<=" and ">=" must come before "<" and ">", or the "=" would be left over and the right
    // operand would fail.
    static constexpr std::pair<std::string_view, int> ops[] = {
        { "<=", opLe }, { ">=", opGe }, { "==", opEq }, { "!=", opNe }, { "<", opLt }, { ">", opGt },
    };

    auto left = parseAdditive();
    // Chains group to the left: "3 > 2 > 1" becomes (3 > 2) > 1, then 1 > 1, which is 0. The loop
    // ends when an operand fails, since makeBinary then returns an empty node.
    while (left != nullptr)
    {
        int op = -1;
        for (const auto& [token, code] : ops)
            if (accept (token))
            {
                op = code;
                break;
            }
        if (op < 0)
            break;
        left = UhmExpr::makeBinary (op, std::move (left), parseAdditive());
        // A long flat chain adds a level of height with each operator without any nesting, so
        // maxNesting would not stop it. The limit matters because evaluate and evaluationCost
        // recurse over the tree.
        if (left != nullptr && left->height > maxHeight)
            return {};
    }
    return left;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseAdditive()
{
    auto left = parseMultiplicative();
    while (left != nullptr)
    {
        int op = -1;
        if (accept ("+"))
            op = opAdd;
        else if (accept ("-"))
            op = opSub;
        else
            break;
        // The right operand comes from the next tighter level, which makes "8 - 3 - 2" equal to 3
        // and not 7.
        left = UhmExpr::makeBinary (op, std::move (left), parseMultiplicative());
        if (left != nullptr && left->height > maxHeight)
            return {};
    }
    return left;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseMultiplicative()
{
    auto left = parseUnary();
    while (left != nullptr)
    {
        int op = -1;
        if (accept ("*"))
            op = opMul;
        else if (accept ("/"))
            op = opDiv;
        else if (accept ("%"))
            op = opMod;
        else
            break;
        // Operands are read by parseUnary, so a sign may follow the operator, as in "2 * -3".
        left = UhmExpr::makeBinary (op, std::move (left), parseUnary());
        if (left != nullptr && left->height > maxHeight)
            return {};
    }
    return left;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseUnary()
{
    // Parentheses, call arguments, signs and exponents all recurse through this method, so this
    // one counter bounds the parser's stack depth.
    if (++nesting > maxNesting)
        return {};

    struct Leave
    {
        int& n;
        ~Leave() { --n; }
    } leave { nesting };

    std::unique_ptr<UhmExpr> result;

    if (accept ("-"))
    {
        // The operand includes any power, so "-2^2" is -(2^2) = -4.
        auto operand = parseUnary();
        if (operand == nullptr)
            return {};
        result = makeNode (UhmExpr::Kind::negate, 0);
        result->height = operand->height + 1;
        result->children.push_back (std::move (operand));
    }
    else if (accept ("+"))
    {
        return parseUnary();
    }
    else
    {
        result = parsePrimary();
        // The exponent is read by parseUnary, which makes powers group to the right and allows a
        // sign: "2^3^2" is 2^9 = 512 and "2^-1" is 0.5.
        if (result != nullptr && accept ("^"))
            result = UhmExpr::makeBinary (opPow, std::move (result), parseUnary());
    }

    if (result != nullptr && result->height > maxHeight)
        return {};
    return result;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parsePrimary()
{
    skipBlanks();
    if (pos >= text.size())
        return {};

    if (accept ("("))
    {
        auto inner = parseComparison();
        if (inner == nullptr || ! accept (")"))
            return {};
        return inner;
    }

    // A character is certain to be left here: the end was checked above, and a failed accept does
    // not move past a non-blank.
    const char c = text[pos];

    if ((c >= '0' && c <= '9') || c == '.')
    {
        double value = 0.0;
        const char* begin = text.data() + pos;
        const char* end = readUhmNumber (begin, text.data() + text.size(), value);
        if (end == nullptr)
            return {};
        pos += (size_t) (end - begin);
        auto node = makeNode (UhmExpr::Kind::constant, 0);
        node->value = value;
        return node;
    }

    if (! isIdentStart (c))
        return {};

    std::string name;
    while (pos < text.size() && isIdentPart (text[pos]))
        name += (char) std::tolower ((unsigned char) text[pos++]);

    // The constants are checked before the tables, so neither name can be used as a variable or
    // function.
    if (name == "pi" || name == "e")
    {
        auto node = makeNode (UhmExpr::Kind::constant, 0);
        node->value = name == "pi" ? 3.141592653589793 : 2.718281828459045;
        return node;
    }

    // A name followed by "(" is looked up only among the functions and a bare name only among the
    // variables, so "x(2)" and "sin" alone both fail. Blanks before the bracket are allowed.
    if (accept ("("))
    {
        const auto* function = findNamed (kFunctions, name);
        return function != nullptr ? parseCall (function->code) : nullptr;
    }

    const auto* variable = findNamed (kVariables, name);
    return variable != nullptr ? makeNode (UhmExpr::Kind::variable, variable->code) : nullptr;
}

std::unique_ptr<UhmExpr> UhmFormulaParser::parseCall (int function)
{
    auto node = makeNode (UhmExpr::Kind::call, function);

    // The opening bracket is already consumed. At least one argument is required, so "sin()"
    // fails.
    do
    {
        auto argument = parseComparison();
        if (argument == nullptr)
            return {};
        node->height = std::max (node->height, argument->height + 1);
        node->children.push_back (std::move (argument));
    }
    while (accept (","));

    if (! accept (")") || (int) node->children.size() != functionArity (function))
        return {};

    if (function == fnLowpass || function == fnBandpass || function == fnHighpass)
    {
        // Slots are given out after the arguments are parsed, so in a filter nested within another
        // the inner one gets the lower number.
        node->filterSlot = formula.filterCount++;
        formula.stateful = true;
    }
    return node;
}

namespace
{

/** What one evaluation of the tree costs, in uhmwork units. */
std::int64_t evaluationCost (const UhmExpr& e)
{
    // Counts every node once, including both branches of a select, although evaluate runs only one
    // of them. "x ^ 2" costs one callNode and two nodes.
    std::int64_t cost = uhmwork::node;
    if (e.kind == UhmExpr::Kind::call)
        cost = e.code == fnLowpass || e.code == fnBandpass || e.code == fnHighpass ? uhmwork::filterNode : uhmwork::callNode;
    else if ((e.kind == UhmExpr::Kind::binary && (e.code == opMod || e.code == opPow))
             || (e.kind == UhmExpr::Kind::variable && e.code == varRand))
        cost = uhmwork::callNode;

    for (const auto& c : e.children)
        cost += evaluationCost (*c);
    return cost;
}

} // namespace

bool parseUhmFormula (const juce::String& text, UhmFormula& formula, juce::String& error)
{
    // The view borrows the bytes of `text`, which outlives the parser; the finished tree keeps no
    // reference to them.
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The parser adds to the formula's filter count without resetting it, so the formula should be
    // passed in fresh.
    UhmFormulaParser parser (bytes, formula);
    formula.root = parser.parseFormula();

    if (formula.root == nullptr)
    {
        error = "cannot read \"" + text + "\"";
        return false;
    }

    formula.cost = evaluationCost (*formula.root);
    return true;
}

} // namespace nemra
