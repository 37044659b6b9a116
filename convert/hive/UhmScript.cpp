/*
 * Runs a wavetable script line by line: text is cleaned, split into lines, and parsed into
 * commands that rewrite frames of samples held in a few buffers. Commands share the frames,
 * envelope, random generator and frame count, so the order of script lines changes the result.
 * Formula commands hand this state to the formula through an evaluation context, per sample or per
 * spectrum bin. Heavy commands charge a work budget before they change frames, and a refused
 * charge ends the script with an error. The entry function at the end sets folder, depth and
 * budget before running, then copies out the frames of the first buffer.
 */
#include "convert/hive/UhmScript.h"

#include "convert/hive/HiveWavetable.h"
#include "engine/dsp/RealFft.h"
#include "model/SafeValueTree.h"
#include "model/SafeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <limits>

namespace nemra
{

namespace
{

constexpr int kFrameSize = UhmScript::frameSize;
constexpr int kMaxFrames = UhmScript::maxFrames;
// A real transform of N samples has N / 2 + 1 distinct bins, from DC up to and including Nyquist.
// The order below is the base-two logarithm of the length (11 means 2048 samples) and has to agree
// with kFrameSize.
constexpr int kBins = kFrameSize / 2 + 1;
constexpr int kFftOrder = 11;
constexpr double kPi = 3.141592653589793;

using Complex = std::complex<float>;

// The view points into the string's own storage, so the string must outlive it and stay unchanged
// while it is in use.
std::string_view bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** The leading 64-bit integer after blanks and an optional sign, saturated; 0 when none. */
std::int64_t leadingInt64 (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';

    // Parsing an unsigned type accepts no sign, which is why the sign was taken by hand; a second
    // one, as in "--5", gives 0.
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars (text.data() + i, text.data() + text.size(), magnitude);
    if (r.ec == std::errc::invalid_argument)
        return 0;
    // A magnitude of 2^63 lands here too: with a minus it is exactly the smallest integer, without
    // one it saturates. What passes this test can be negated without overflow.
    if (r.ec == std::errc::result_out_of_range || magnitude > (std::uint64_t) std::numeric_limits<std::int64_t>::max())
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -(std::int64_t) magnitude : (std::int64_t) magnitude;
}

/** The leading number after blanks and an optional sign ("C" locale, hexadecimal too); 0 when none. */
double leadingNumber (std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    double sign = 1.0;
    if (p != end && (*p == '-' || *p == '+'))
        sign = *p++ == '-' ? -1.0 : 1.0;

    // readUhmNumber takes no sign, so it is applied here: "-0x10" gives -16, and text with no
    // number gives 0.
    double value = 0.0;
    return readUhmNumber (p, end, value) != nullptr ? sign * value : 0.0;
}

// Takes 64 bits so that a huge script value is clamped before it is narrowed, rather than wrapping
// into a valid frame.
int clampFrame (std::int64_t f) noexcept
{
    return (int) std::clamp<std::int64_t> (f, 0, kMaxFrames - 1);
}

/** A double rounded half away from zero; 0 when not finite or beyond the int range. */
int roundedOrZero (double v) noexcept
{
    if (! std::isfinite (v))
        return 0;
    const double r = std::round (v);
    // The range is tested on the rounded value because casting an out-of-range double to int is
    // undefined. 2147483647.4 still passes, while 2147483647.5 rounds up to 2147483648 and gives
    // 0.
    return r >= -2147483648.0 && r <= 2147483647.0 ? (int) r : 0;
}

int wrapIndex (std::int64_t i) noexcept
{
    // The remainder of a negative number is negative in C++, so the size is added and the
    // remainder taken again: -1 becomes kFrameSize - 1.
    return (int) (((i % kFrameSize) + kFrameSize) % kFrameSize);
}

// Removes block comments in one pass; an opener formed across a removed comment counts too.
std::string withoutBlockComments (std::string_view in)
{
    std::string out;
    out.reserve (in.size());

    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] == '*' && ! out.empty() && out.back() == '/')
        {
            out.pop_back();
            const auto close = in.find ("*/", i + 1);
            if (close == std::string_view::npos)
                break;
            // This is the closing slash; the loop's increment steps over it, so it never reaches
            // the output and cannot open another comment.
            i = close + 1;
            continue;
        }
        out += in[i];
    }
    return out;
}

/** The line cut before its first "//" that is not inside the quoted text. */
std::string_view withoutLineComment (std::string_view line)
{
    const auto q1 = line.find ('"');
    const auto q2 = q1 == std::string_view::npos ? std::string_view::npos : line.find ('"', q1 + 1);
    auto c = line.find ("//");

    // In `wave "x//2" // half` the first "//" lies between the quotes and is passed over, and the
    // second cuts the line. With no closing quote everything after the opening one counts as
    // quoted, matching how parseUhmLine reads the formula.
    while (c != std::string_view::npos && q1 != std::string_view::npos && c > q1 && (q2 == std::string_view::npos || c < q2))
        c = line.find ("//", c + 2);

    return c == std::string_view::npos ? line : line.substr (0, c);
}

juce::String fromBytes (std::string_view bytes)
{
    return textFromUtf8 (bytes);
}

/** The line with every blank right before or right after an "=" removed, in one pass each. */
juce::String withoutBlanksAroundEquals (const juce::String& line)
{
    if (! line.containsChar ('='))
        return line;

    // The first pass turns "start = 3" into "start= 3" and the second into "start=3", so that
    // parseUhmLine sees one token where the script has three.
    std::string before;
    for (const char c : bytesOf (line))
    {
        if (c == '=')
            while (! before.empty() && before.back() == ' ')
                before.pop_back();
        before += c;
    }

    std::string after;
    for (const char c : before)
        if (! (c == ' ' && ! after.empty() && after.back() == '='))
            after += c;
    return fromBytes (after);
}

} // namespace

//==============================================================================
bool UhmCommand::has (const juce::String& key) const
{
    return options.find (key.toLowerCase()) != options.end();
}

// Keys are stored in lower case, so lookups ignore case, while the value keeps its own. A missing
// key gives an empty string, which the blend, buffer and metric choices treat like an unknown
// word, falling to their defaults.
juce::String UhmCommand::option (const juce::String& key) const
{
    const auto it = options.find (key.toLowerCase());
    return it != options.end() ? it->second : juce::String();
}

std::int64_t UhmCommand::intOption (const juce::String& key, std::int64_t fallback) const
{
    const auto it = options.find (key.toLowerCase());
    return it != options.end() ? (std::int64_t) leadingInt (bytesOf (it->second)) : fallback;
}

// The fallback stands in only for a missing key; a key whose text is not a number gives 0.
double UhmCommand::numberOption (const juce::String& key, double fallback) const
{
    const auto it = options.find (key.toLowerCase());
    return it != options.end() ? leadingNumber (bytesOf (it->second)) : fallback;
}

//==============================================================================
double uhmBlend (int mode, double a, double b) noexcept
{
    // Here a is the value already in place and b the new one. The case numbers are positions in
    // the name table of parseUhmBlendMode, so both have to change together.
    switch (mode)
    {
        case 1: return a + b;
        case 2: return a - b;
        case 3: return a * b;
        case 4: return a * std::abs (b);
        case 5: return (a * b < 0.0 ? std::abs (a) - 1.0 : 1.0 - std::abs (a)) * (1.0 - std::abs (b));
        // No division takes place, so a zero b is no special case. The sign follows the product: a
        // = 0.5 and b = -0.25 give (0.5 - 1) * 0.75 = -0.375, while the next mode looks at the
        // sign of a alone and gives 0.375.
        case 6: return (a < 0.0 ? std::abs (a) - 1.0 : 1.0 - std::abs (a)) * (1.0 - std::abs (b));
        case 7: return std::abs (a) < std::abs (b) ? a : b;
        // Magnitudes are compared but the chosen value keeps its sign, so -0.2 against 0.5 gives
        // -0.2. On a tie both this mode and the next return b.
        case 8: return std::abs (b) < std::abs (a) ? a : b;
        default: return b;
    }
}

int parseUhmBlendMode (const juce::String& text)
{
    static const char* const modes[] = { "replace", "add", "sub", "multiply", "multiplyabs", "divide", "divideabs", "min", "max" };
    const auto lower = text.toLowerCase();
    for (int i = 0; i < (int) std::size (modes); ++i)
        if (lower == modes[i])
            return i;
    // Missing or misspelled modes act as "replace".
    return 0;
}

int parseUhmBuffer (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    // Anything but the two auxiliary names means buffer 0, the one runUhmScript copies out;
    // auxiliary frames reach the result only when a script line brings them into it.
    return lower == "aux1" ? 1 : (lower == "aux2" ? 2 : 0);
}

// The caller must build the sum to suit the metric: absolute values for "average", squares for the
// root mean square that unknown metrics fall back to. The sample count must not be zero for those
// two.
double uhmMeasure (const juce::String& metric, double sum, double min, double max, int sampleCount)
{
    const auto m = metric.toLowerCase();
    if (m == "peak")
        return std::max (-min, max);
    if (m == "ptp")
        return max - min;
    if (m == "average")
        return sum / sampleCount;
    return std::sqrt (sum / sampleCount);
}

double uhmRandom (std::mt19937& generator)
{
    // The draws are separate statements so that their order is fixed. The 32 bits of b sit above
    // the top 21 bits of a, forming a 53-bit integer; scaled by 2^-53 it fills a double's
    // precision and stays below 1.
    const std::uint64_t a = generator();
    const std::uint64_t b = generator();
    return (double) ((b << 21) + (a >> 11)) * 0x1p-53;
}

//==============================================================================
juce::StringArray prepareUhmLines (const juce::String& text)
{
    // Curly quotes become straight ones first, because the later steps look only for the straight
    // character.
    const auto plain = text.replace (juce::String::charToString ((juce::juce_wchar) 0x201C), "\"")
                           .replace (juce::String::charToString ((juce::juce_wchar) 0x201D), "\"");
    // Removed before the text is split, so a comment spanning several lines joins what stands
    // before and after it into one line. Quotes give no protection at this stage.
    const auto stripped = withoutBlockComments (bytesOf (plain));

    juce::StringArray lines;
    std::string_view rest (stripped);

    while (true)
    {
        const auto end = rest.find_first_of ("\r\n");
        lines.add (fromBytes (withoutLineComment (rest.substr (0, end))));
        if (end == std::string_view::npos)
            break;
        // "\r\n" counts as one break, and a lone "\r" or "\n" also ends a line. Text that ends in
        // a break yields one more, empty line, which parseUhmLine rejects.
        const size_t next = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? end + 2 : end + 1;
        rest = rest.substr (next);
    }
    return lines;
}

bool parseUhmLine (const juce::String& lineText, UhmCommand& command)
{
    // execute reuses one command object, so without this reset the options and formula of an
    // earlier line would leak into this one.
    command = {};
    auto line = lineText.trim();
    if (line.isEmpty())
        return false;

    // The formula is lifted out before the line is split, since it may hold blanks and equals
    // signs of its own. From `wave "x = y" start=2` the formula is "x = y" and the words left are
    // "wave" and "start=2".
    const int q1 = line.indexOfChar ('"');
    if (q1 >= 0)
    {
        const int q2 = line.indexOfChar (q1 + 1, '"');
        command.hasFormula = true;
        command.formula = q2 >= 0 ? line.substring (q1 + 1, q2) : line.substring (q1 + 1);
        // The space keeps the words on either side of the formula apart, so `wave"x"start=2` still
        // gives two tokens.
        line = line.substring (0, q1) + " " + (q2 >= 0 ? line.substring (q2 + 1) : juce::String());
    }

    line = withoutBlanksAroundEquals (line);

    juce::StringArray tokens;
    tokens.addTokens (line, " \t", {});
    tokens.removeEmptyStrings();
    if (tokens.isEmpty())
        return false;

    const auto& first = tokens[0];
    // "numframes=64" gives the name "numframes" and the value "64"; without an equals sign the
    // whole word is the name and the value is empty.
    command.name = first.upToFirstOccurrenceOf ("=", false, false).toLowerCase();
    command.value = first.fromFirstOccurrenceOf ("=", false, false);

    // Words without an equals sign are ignored. When a key is repeated the last value wins, and
    // "a=b=c" stores "b=c" under "a".
    for (int i = 1; i < tokens.size(); ++i)
        if (tokens[i].containsChar ('='))
            command.options[tokens[i].upToFirstOccurrenceOf ("=", false, false).toLowerCase()]
                = tokens[i].fromFirstOccurrenceOf ("=", false, false);

    return true;
}

//==============================================================================
UhmScript::UhmScript()
    : buffers ((size_t) numBuffers * kMaxFrames * kFrameSize, 0.0f)
{
    // Fills the random table before the first script line runs, so a script without a seed line
    // gives repeatable random values.
    setSeed (0);
}

UhmScript::~UhmScript() = default;

dsp::RealFft& UhmScript::transform()
{
    // Built on first use, so scripts without spectral commands do not pay for it; later calls
    // return the same object.
    if (fft == nullptr)
        fft = std::make_unique<dsp::RealFft> (kFftOrder);
    return *fft;
}

void UhmScript::setSeed (std::uint32_t seed)
{
    // The table takes the first kFrameSize values after seeding and nextRandom carries on from
    // there. Drawing more or fewer values here would therefore shift the later random sequence for
    // the same seed.
    generator.seed (seed);
    randomTable.resize (kFrameSize);
    for (auto& r : randomTable)
        r = uhmRandom (generator);
}

double UhmScript::nextRandom()
{
    return uhmRandom (generator);
}

double UhmScript::randomTableAt (int index) const noexcept
{
    return randomTable[(size_t) std::clamp (index, 0, kFrameSize - 1)];
}

double UhmScript::sampleAt (int buffer, int f, int index) const noexcept
{
    // Frame and index are clamped to the table, but the buffer number is passed on as it is, so
    // the caller has to give a valid one.
    return frame (buffer, std::clamp (f, 0, kMaxFrames - 1))[std::clamp (index, 0, kFrameSize - 1)];
}

double UhmScript::readBuffer (int buffer, double frameValue, double position, bool byPhase) const noexcept
{
    // The frame is rounded to the nearest one and held at the ends of the table, whereas the
    // position within the frame wraps around.
    const float* s = frame (std::clamp (buffer, 0, numBuffers - 1), clampFrame (roundedOrZero (frameValue)));

    if (! byPhase)
        return s[wrapIndex (roundedOrZero (position))];

    const double pos = std::isfinite (position) ? position * kFrameSize : 0.0;
    const double whole = std::floor (pos);
    // The reduction is done in double because the whole part can exceed the int range. With 2048
    // samples, phase -0.25 is position -512, which becomes 1536, the same place as phase 0.75.
    double wrapped = std::fmod (whole, (double) kFrameSize);
    if (wrapped < 0.0)
        wrapped += kFrameSize;
    const int i0 = std::clamp ((int) wrapped, 0, kFrameSize - 1);
    // The last sample has the first as its neighbour, so interpolation runs smoothly over the seam
    // of the cycle.
    const int i1 = (i0 + 1) % kFrameSize;
    return s[i0] + (pos - whole) * ((double) s[i1] - s[i0]);
}

double UhmScript::envelopeAt (double time) const noexcept
{
    const auto& e = envelope;
    // Without any time option there are no segments, and the envelope stays at its first level.
    if (e.count == 0)
        return e.levels[0];

    double start = 0.0;
    int i = 1;
    for (;; ++i)
    {
        // Segment i leads from level i - 1 to level i. With times 0.25 and 0.5 and levels 0, 1, 0,
        // time 0.5 passes the first segment and stops in the second, which starts at 0.25; it is
        // halfway through, so the linear result is 0.5.
        const double end = start + e.times[(size_t) i];
        if (end > time || i == e.count)
            break;
        start = end;
    }

    const double t = e.times[(size_t) i];
    // A segment of no length would divide by zero, so it counts as finished and gives its end
    // level. The clamp holds the last level for times after the end.
    const double u = t <= 0.0 ? 1.0 : std::clamp ((time - start) / t, 0.0, 1.0);

    double shaped = u;
    switch (e.curve)
    {
        // The constants are 1 / (e^4 - 1) here and e^4 - 1 in the next case, so both curves still
        // run from 0 to 1. They mirror each other: 0.5 becomes about 0.119 here, and 0.119 becomes
        // about 0.5 there.
        case 1: shaped = (std::exp (4.0 * u) - 1.0) * 0.01865736036377405; break;
        case 2: shaped = std::log (1.0 + 53.598150033144236 * u) * 0.25; break;
        case 3: shaped = u * u; break;
        default: break;
    }
    return e.levels[(size_t) i - 1] + shaped * (e.levels[(size_t) i] - e.levels[(size_t) i - 1]);
}

std::vector<std::pair<int, double>> UhmScript::frameRange (const UhmCommand& command) const
{
    const std::int64_t s = command.intOption ("start", 0);
    // The default end follows the frame count at this moment, so a numframes line affects only the
    // commands after it.
    const std::int64_t e = command.intOption ("end", frameCount - 1);
    const std::int64_t step = e >= s ? 1 : -1;
    // Positions are measured between the ends as written, before clipping: from -10 to 10, frame 0
    // gets 0.5. On a downward walk they still rise from 0 to 1. Equal ends give 0 instead of
    // dividing by zero.
    const auto position = [s, e] (std::int64_t c) { return s == e ? 0.0 : (double) (c - s) / (double) (e - s); };

    // Only frames 0..255 between the ends are visited, in the walk's order.
    const std::int64_t lo = std::max<std::int64_t> (std::min (s, e), 0);
    const std::int64_t hi = std::min<std::int64_t> (std::max (s, e), kMaxFrames - 1);

    std::vector<std::pair<int, double>> range;
    // Both ends lie beyond the same side of the table, so there is nothing to visit and the
    // callers leave the frames as they are.
    if (lo > hi)
        return range;

    for (std::int64_t c = step > 0 ? lo : hi; c >= lo && c <= hi; c += step)
        range.emplace_back ((int) c, position (c));
    return range;
}

//==============================================================================
bool UhmScript::execute (const juce::String& text, juce::String& error)
{
    UhmCommand command;
    const auto lines = prepareUhmLines (text);
    if (! spend ((std::int64_t) lines.size() * uhmwork::line, error))
        return false;

    for (const auto& line : lines)
    {
        if (! parseUhmLine (line, command))
            continue;

        const auto& name = command.name;

        // A name that matches no branch is skipped without an error.
        if (name == "numframes")
        {
            // Frames are neither cleared nor moved; the count sets the default ranges of later
            // commands and how many frames are copied out at the end.
            frameCount = (int) std::clamp<std::int64_t> (leadingInt (bytesOf (command.value)), 1, kMaxFrames);
        }
        else if (name == "seed")
        {
            if (! spend (uhmwork::seed, error))
                return false;
            // Only the low 32 bits are kept, so -1 seeds with 4294967295 and 4294967296 with 0.
            setSeed ((std::uint32_t) (std::uint64_t) leadingInt64 (bytesOf (command.value)));
        }
        else if (name == "envelope")
        {
            runEnvelope (command);
        }
        else if (name == "wave" || name == "spectrum" || name == "phase")
        {
            if (command.hasFormula && ! runFormulaCommand (command, error))
                return false;
        }
        else if (name == "normalize")
        {
            if (! runNormalize (command, error))
                return false;
        }
        else if (name == "move")
        {
            if (! runMove (command, error))
                return false;
        }
        else if (name == "interpolate")
        {
            if (! runInterpolate (command, error))
                return false;
        }
        else if (name == "import")
        {
            // The depth limit ends chains of scripts that import one another: past it the import
            // line is skipped and the rest of the script still runs.
            if (command.hasFormula && depth <= 3 && ! runImport (command, error))
                return false;
        }
    }
    return true;
}

bool UhmScript::spend (std::int64_t units, juce::String& error)
{
    // With no budget the work is not limited. On refusal the error is set here, so callers need
    // only return false.
    if (budget == nullptr || budget->spend (units))
        return true;
    error = kUhmBudgetError;
    return false;
}

bool UhmScript::runFormulaCommand (const UhmCommand& command, juce::String& error)
{
    UhmFormula formula;
    if (! parseUhmFormula (command.formula, formula, error) || ! spend (uhmwork::setup, error))
        return false;

    if (command.name == "wave")
        return runWave (command, formula, error);
    return runSpectrum (command, formula, command.name == "spectrum", error);
}

bool UhmScript::runWave (const UhmCommand& command, const UhmFormula& formula, juce::String& error)
{
    const int target = parseUhmBuffer (command.option ("target"));
    const int blend = parseUhmBlendMode (command.option ("blend"));
    const bool backward = command.option ("direction").toLowerCase().startsWith ("b");
    // A stateful formula goes over the frame twice. The first pass writes nothing; it leaves y, yz
    // and the filter states as they stand at the end of the cycle, so the written pass starts from
    // them instead of from zero.
    const int passes = formula.stateful ? 2 : 1;

    std::vector<std::array<double, 2>> filters ((size_t) std::max (formula.filterCount, 1));
    UhmEvalContext context;
    context.script = this;
    context.filterStates = filters.data();

    for (const auto& [f, t] : frameRange (command))
    {
        if (! spend ((formula.cost * passes + uhmwork::sample) * kFrameSize, error))
            return false;

        context.frame = f;
        context.table = t;
        // Drawn once per frame, so randf is constant within a frame and differs between frames.
        // The draw happens whether or not the formula uses it, which keeps later random values in
        // step.
        context.randf = nextRandom();
        // History and filter states start afresh here, so one frame's tail does not run into the
        // next.
        context.y = context.yz = 0.0;
        std::fill (filters.begin(), filters.end(), std::array<double, 2> {});

        float* samples = frame (target, f);

        for (int pass = 2 - passes; pass < 2; ++pass)
        {
            for (int n = 0; n < kFrameSize; ++n)
            {
                const int i = backward ? kFrameSize - 1 - n : n;
                context.index = i;
                context.phase = (double) i / kFrameSize;
                context.x = samples[i];
                const double v = formula.root->evaluate (context);
                // y holds the formula's own result before blending, while runSpectrum stores the
                // blended value. The shift to yz has to come first, or both would hold the same
                // value.
                context.yz = context.y;
                context.y = v;
                if (pass == 1)
                    samples[i] = (float) uhmBlend (blend, context.x, v);
            }
        }
    }
    return true;
}

bool UhmScript::runSpectrum (const UhmCommand& command, const UhmFormula& formula, bool spectrum, juce::String& error)
{
    const int target = parseUhmBuffer (command.option ("target"));
    const int blend = parseUhmBlendMode (command.option ("blend"));
    const bool backward = command.option ("direction").toLowerCase().startsWith ("b");
    const std::int64_t S = spectrum ? 1 : 0;
    // Spectrum commands may reach down to bin 0 but start at 1 unless told otherwise; phase
    // commands start at 1 at the lowest, and by default stop one bin short of the last. The upper
    // limit is held at or above the lower one.
    const int lowest = (int) std::clamp<std::int64_t> (command.intOption ("lowest", 1), 1 - S, kBins - 1);
    const int highest = (int) std::clamp<std::int64_t> (command.intOption ("highest", 1023 + S), lowest, kBins - 1);

    std::vector<std::array<double, 2>> filters ((size_t) std::max (formula.filterCount, 1));
    UhmEvalContext context;
    context.script = this;
    context.filterStates = filters.data();

    auto& fft = transform();
    std::vector<Complex> bins ((size_t) kBins);

    for (const auto& [f, t] : frameRange (command))
    {
        if (! spend (formula.cost * (highest - lowest + 1) + 2 * uhmwork::transform + kBins * uhmwork::bin, error))
            return false;

        context.frame = f;
        context.table = t;
        context.randf = nextRandom();
        context.y = context.yz = 0.0;
        std::fill (filters.begin(), filters.end(), std::array<double, 2> {});

        float* samples = frame (target, f);
        fft.forward (samples, bins.data());

        for (int n = 0; n <= highest - lowest; ++n)
        {
            const int k = backward ? highest - n : lowest + n;
            const std::complex<double> X (bins[(size_t) k].real(), bins[(size_t) k].imag());
            const bool edge = k == 0 || k == kBins - 1;
            // An inner bin shares its signal with a mirror image, so half the frame size scales it
            // to the amplitude of its partial. The two edge bins stand alone, take the full size
            // and keep their sign.
            const double m = edge ? X.real() / kFrameSize : std::abs (X) / (kFrameSize / 2);
            const double scale = edge ? 1.0 / kFrameSize : 1.0 / (kFrameSize / 2);
            // An almost empty bin has no meaningful angle. It gets -pi / 2, the phase of a sine
            // starting at zero, so that a magnitude written into it yields a plain sine.
            const double p = std::abs (X) * scale > 1e-12 ? std::atan2 (X.imag(), X.real()) : -kPi / 2.0;

            context.index = k;
            context.phase = (double) k / (kFrameSize / 2);
            context.x = spectrum ? m : p;
            const double v = formula.root->evaluate (context);
            double nv = uhmBlend (blend, context.x, v);
            context.yz = context.y;
            context.y = nv;
            // An infinite or NaN result would spread over the whole frame in the inverse
            // transform, so the bin is silenced or, for phase commands, keeps its old angle.
            if (! std::isfinite (nv))
                nv = spectrum ? 0.0 : p;

            if (edge)
            {
                // The edge bins of a real signal have no imaginary part, so only a signed level
                // can be stored; phase commands leave them untouched.
                if (spectrum)
                    bins[(size_t) k] = Complex ((float) (nv * kFrameSize), 0.0f);
            }
            else if (spectrum)
            {
                // std::polar needs a magnitude that is not negative, so a negative result is
                // written as its absolute value turned by half a cycle.
                bins[(size_t) k] = std::polar ((float) (std::abs (nv) * (kFrameSize / 2)), (float) (nv < 0.0 ? p + kPi : p));
            }
            else
            {
                bins[(size_t) k] = std::polar ((float) std::abs (X), (float) nv);
            }
        }

        fft.inverse (bins.data(), samples);
    }
    return true;
}

bool UhmScript::runNormalize (const UhmCommand& command, juce::String& error)
{
    const int target = parseUhmBuffer (command.option ("target"));
    const auto metric = command.option ("metric").toLowerCase();
    const double db = command.numberOption ("db", 0.0);
    const bool shared = command.option ("base").toLowerCase().startsWith ("all");

    // These are the measures of a sine of amplitude 1: peak 1, span 2, mean absolute value 2 / pi,
    // root mean square 1 / sqrt (2). At 0 dB a frame is thus brought to the level of such a sine.
    const double factor = metric == "peak" ? 1.0
                        : metric == "ptp" ? 2.0
                        : metric == "average" ? 0.6366197723675814
                                              : 0.7071067811865476;
    const double level = std::pow (10.0, db / 20.0) * factor;
    const bool absSum = metric == "average";

    struct Measure
    {
        // Minimum and maximum start at zero, so the span takes in the zero line: samples between
        // 0.2 and 0.8 measure 0.8 from peak to peak.
        double sum = 0.0, min = 0.0, max = 0.0;
        int count = 0;

        void add (const float* s, bool absolute)
        {
            for (int i = 0; i < kFrameSize; ++i)
            {
                const double x = s[i];
                min = std::min (min, x);
                max = std::max (max, x);
                sum += absolute ? std::abs (x) : x * x;
            }
            count += kFrameSize;
        }
    };

    const auto scale = [] (float* s, double gain)
    {
        for (int i = 0; i < kFrameSize; ++i)
            s[i] = (float) (s[i] * gain);
    };

    const auto range = frameRange (command);
    if (! spend (2 * (std::int64_t) range.size() * kFrameSize * uhmwork::sample, error)) // measured, then scaled
        return false;

    // One gain for the whole range keeps the loudness relations between its frames; the loop
    // further down gives each frame a gain of its own.
    if (shared)
    {
        Measure m;
        for (const auto& entry : range)
            m.add (frame (target, entry.first), absSum);
        // An empty range would otherwise divide by a sample count of zero.
        if (m.count == 0)
            return true;
        const double measured = uhmMeasure (metric, m.sum, m.min, m.max, m.count);
        if (measured > 1e-9)
            for (const auto& entry : range)
                scale (frame (target, entry.first), level / measured);
        return true;
    }

    for (const auto& entry : range)
    {
        Measure m;
        float* s = frame (target, entry.first);
        m.add (s, absSum);
        const double measured = uhmMeasure (metric, m.sum, m.min, m.max, m.count);
        // Near silence is left alone, as its gain would be enormous. A peak of 0.25 at 0 dB gives
        // a gain of 4.
        if (measured > 1e-9)
            scale (s, level / measured);
    }
    return true;
}

bool UhmScript::runMove (const UhmCommand& command, juce::String& error)
{
    const int source = parseUhmBuffer (command.option ("source"));
    const int target = parseUhmBuffer (command.option ("target"));
    const std::int64_t s = command.intOption ("start", 0);
    const std::int64_t e = command.intOption ("end", frameCount - 1);
    const std::int64_t to = command.intOption ("to", 0);
    const int blend = parseUhmBlendMode (command.option ("blend"));
    const std::int64_t n = std::abs (e - s) + 1;

    // Only block frames whose destination lies in 0..255 are built.
    const std::int64_t first = std::max<std::int64_t> (0, -to);
    // Offsets count from the start of the block. With 256 frames, five frames sent to 254 keep
    // offsets 0 and 1, and sent to -2 they keep 2 to 4.
    const std::int64_t last = std::min<std::int64_t> (n - 1, kMaxFrames - 1 - to);
    if (first > last)
        return true;
    if (! spend (2 * (last - first + 1) * kFrameSize * uhmwork::sample, error)) // copied out, then blended in
        return false;

    // The block is copied out in full before anything is written, so source and target may
    // overlap. Frames whose source lies outside the table stay silent but are still blended, so
    // "replace" clears their targets.
    std::vector<float> block ((size_t) (last - first + 1) * kFrameSize, 0.0f);
    for (std::int64_t j = first; j <= last; ++j)
    {
        // An end below the start walks backwards: from 3 to 0 the frames arrive in the order 3, 2,
        // 1, 0.
        const std::int64_t from = e >= s ? s + j : s - j;
        if (from >= 0 && from < kMaxFrames)
            std::copy_n (frame (source, (int) from), kFrameSize, block.data() + (size_t) (j - first) * kFrameSize);
    }

    for (std::int64_t j = first; j <= last; ++j)
    {
        float* d = frame (target, (int) (to + j));
        const float* b = block.data() + (size_t) (j - first) * kFrameSize;
        for (int i = 0; i < kFrameSize; ++i)
            d[i] = (float) uhmBlend (blend, d[i], b[i]);
    }
    return true;
}

bool UhmScript::runInterpolate (const UhmCommand& command, juce::String& error)
{
    const int target = parseUhmBuffer (command.option ("target"));
    const int a = clampFrame (command.intOption ("start", 0));
    const int b = clampFrame (command.intOption ("end", frameCount - 1));
    const auto type = command.option ("type").toLowerCase();

    if (std::abs (b - a) < 2)
        return true;

    // Every frame between the ends is written, from the two ends copied first.
    const int between = std::abs (b - a) - 1;
    const bool spectral = type == "spectrum" || type == "spectral" || type == "zerophase";
    const std::int64_t spectralWork = uhmwork::setup + (2 + between) * uhmwork::transform + 2 * (std::int64_t) between * kBins * uhmwork::bin;
    if (! spend ((std::int64_t) (between + 2) * kFrameSize * uhmwork::sample + (spectral ? spectralWork : 0), error))
        return false;

    const std::vector<float> f0 (frame (target, a), frame (target, a) + kFrameSize);
    const std::vector<float> f1 (frame (target, b), frame (target, b) + kFrameSize);
    const int step = b > a ? 1 : -1;
    // The weight runs from 0 at the start frame to 1 at the end frame in both directions: from 4
    // down to 0, frame 3 gets -1 / -4 = 0.25.
    const auto weight = [a, b] (int g) { return (double) (g - a) / (double) (b - a); };

    if (type == "switch")
    {
        // A weight of exactly one half already takes the second end: between 0 and 4, frame 1
        // copies the first end and frames 2 and 3 the second.
        for (int g = a + step; g != b; g += step)
            std::copy (weight (g) < 0.5 ? f0.begin() : f1.begin(), weight (g) < 0.5 ? f0.end() : f1.end(), frame (target, g));
        return true;
    }

    if (spectral)
    {
        // Both ends get the phase -pi / 2 in every bin, so only the magnitudes are blended and the
        // partials come out as aligned sines.
        const bool zeroPhase = type == "zerophase";
        auto& fft = transform();
        std::vector<Complex> A ((size_t) kBins), B ((size_t) kBins), out ((size_t) kBins);
        fft.forward (f0.data(), A.data());
        fft.forward (f1.data(), B.data());

        for (int g = a + step; g != b; g += step)
        {
            const double w = weight (g);
            for (size_t k = 0; k < (size_t) kBins; ++k)
            {
                const double ma = std::abs (std::complex<double> (A[k]));
                const double mb = std::abs (std::complex<double> (B[k]));
                const double pa = zeroPhase ? -kPi / 2.0 : std::atan2 ((double) A[k].imag(), (double) A[k].real());
                const double pb = zeroPhase ? -kPi / 2.0 : std::atan2 ((double) B[k].imag(), (double) B[k].real());
                double d = pb - pa;
                // The phase moves the short way round: from 3 to -3 the difference of -6 becomes
                // about 0.28, so the blend does not sweep almost a full turn.
                while (d > kPi)
                    d -= 2.0 * kPi;
                while (d < -kPi)
                    d += 2.0 * kPi;
                out[k] = std::polar ((float) (ma + w * (mb - ma)), (float) (pa + w * d));
            }
            // The edge bins of a real signal must be real, but a blended angle can leave them an
            // imaginary part.
            out[0].imag (0.0f);
            out[(size_t) kBins - 1].imag (0.0f);
            fft.inverse (out.data(), frame (target, g));
        }
        return true;
    }

    for (int g = a + step; g != b; g += step)
    {
        // Other or missing types end up here and crossfade the samples linearly.
        const double w = weight (g);
        float* d = frame (target, g);
        for (int i = 0; i < kFrameSize; ++i)
            d[i] = (float) (f0[(size_t) i] + w * ((double) f1[(size_t) i] - f0[(size_t) i]));
    }
    return true;
}

bool UhmScript::runImport (const UhmCommand& command, juce::String& error)
{
    const auto& name = command.formula;
    const auto fail = [&error, &name] (const juce::String& reason)
    {
        // Each level of import puts its own file name in front, so a failure deep inside shows the
        // chain of files that led to it.
        error = "import " + name + ": " + reason;
        return false;
    };

    juce::File file;
    // A nested script has its own folder but shares the budget, so the root stays the one set by
    // the script that created the budget.
    const auto root = budget != nullptr && budget->root != juce::File() ? budget->root : folder;
    if (! resolveInsideFolder (root, folder, name, file))
        return fail ("not found: " + file.getFullPathName());

    std::vector<float> imported;
    int count = 0;
    juce::String inner;
    // Passing the depth and the same budget on lets the limits cover the whole tree of imports,
    // not each file anew.
    if (! readWavetableFrames (file, imported, count, inner, depth + 1, budget))
        return fail (inner);

    const int target = parseUhmBuffer (command.option ("target"));
    const int blend = parseUhmBlendMode (command.option ("blend"));
    const std::int64_t s = command.intOption ("start", 0);
    const std::int64_t e = command.intOption ("end", count - 1);
    const std::int64_t f0 = command.intOption ("from", 0);

    // r walks while s + r <= e and s + r < count; only rows with a source frame and a
    // destination inside the tables are visited.
    const std::int64_t first = std::max<std::int64_t> ({ 0, -s, -f0 });
    // With 4 imported frames, start -1, end 5 and from 0, the offsets run from 1 to 4, so source
    // frames 0 to 3 land on frames 1 to 4.
    const std::int64_t last = std::min<std::int64_t> ({ e - s, (std::int64_t) count - 1 - s, kMaxFrames - 1 - f0 });
    if (first <= last && ! spend ((last - first + 1) * kFrameSize * uhmwork::sample, error))
        return false;

    // The script's frame count is not raised to fit, so imported frames beyond it stay out of the
    // final result unless numframes covers them.
    for (std::int64_t r = first; r <= last; ++r)
    {
        const float* src = imported.data() + (size_t) (s + r) * kFrameSize;
        float* d = frame (target, (int) (f0 + r));
        for (int i = 0; i < kFrameSize; ++i)
            d[i] = (float) uhmBlend (blend, d[i], src[i]);
    }
    return true;
}

void UhmScript::runEnvelope (const UhmCommand& command)
{
    // Each envelope line starts from the defaults, so nothing carries over from an earlier one.
    envelope = {};
    const auto curve = command.option ("curve").toLowerCase();
    envelope.curve = curve.startsWith ("exp") ? 1 : curve.startsWith ("log") ? 2 : curve.startsWith ("quad") ? 3 : 0;

    for (int i = 0; i <= 8; ++i)
        if (command.has ("l" + juce::String (i)))
            envelope.levels[(size_t) i] = command.numberOption ("l" + juce::String (i), 0.0);

    for (int i = 1; i <= 8; ++i)
        if (command.has ("t" + juce::String (i)))
        {
            envelope.times[(size_t) i] = command.numberOption ("t" + juce::String (i), 0.0);
            // The highest time given sets the number of segments: with t1 and t3 there are three,
            // and the second keeps its default length.
            envelope.count = i;
        }
}

//==============================================================================
bool runUhmScript (const juce::String& text, const juce::File& folder, std::vector<float>& frames, int& frameCount,
                   juce::String& error, int depth, UhmBudget* budget)
{
    // The outermost call makes the budget and nested calls receive it. It lives in this function,
    // longer than the script object that points to it.
    UhmBudget own;
    if (budget == nullptr)
    {
        own.root = folder;
        budget = &own;
    }

    if (! budget->spend (uhmwork::run + (std::int64_t) text.getNumBytesAsUTF8() * uhmwork::scriptByte))
    {
        error = kUhmBudgetError;
        return false;
    }

    // The three settings below must be in place before execute, which charges the budget and
    // resolves imports with them.
    auto script = std::make_unique<UhmScript>();
    script->folder = folder;
    script->depth = depth;
    script->budget = budget;

    if (! script->execute (text, error))
        return false;

    const auto* main = script->frame (0, 0);
    // Relies on the frames of a buffer lying one after another in memory. On failure this point is
    // not reached, so the caller's frames and count stay as they were.
    frames.assign (main, main + (size_t) script->frameCount * UhmScript::frameSize);
    // Wave formulas may leave infinities or NaN in the buffers while the script runs; in the
    // copied result they become silence.
    for (auto& s : frames)
        if (! std::isfinite (s))
            s = 0.0f;
    frameCount = script->frameCount;
    return true;
}

} // namespace nemra
