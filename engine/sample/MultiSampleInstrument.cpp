/*
 * Turns SFZ text into a MultiSampleInstrument and picks the regions of it that sound for a note.
 * parseSfz cuts the text into lines, lets tokenizeSfz split each into headers and opcodes, and
 * gathers the opcodes in one map per header level; each region is closed into a merged map in
 * which inner levels override outer ones. Samples are loaded through cachedSample only after the
 * whole text is read, and each region that got its sample then has its opcodes converted and
 * clamped. selectRegions works on the finished instrument and writes region indices into the
 * caller's array.
 */
#include "engine/sample/MultiSampleInstrument.h"

#include "engine/sample/SampleImport.h"
#include "model/ContentLocations.h"
#include "model/ParamSpec.h"
#include "model/SafeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace nemra::dsp
{

namespace
{

// Fixed characters instead of std::isspace: the result does not depend on the locale, and UTF-8
// bytes that are negative as char are simply not blank.
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The result is a view into the caller's text, so that text must outlive it; all-blank text gives
// an empty view.
std::string_view trimmed (std::string_view s) noexcept
{
    while (! s.empty() && isBlank (s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isBlank (s.back()))
        s.remove_suffix (1);
    return s;
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through intact.
std::string lowerCase (std::string_view s)
{
    std::string out (s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return out;
}

std::string forwardSlashes (std::string s)
{
    std::replace (s.begin(), s.end(), '\\', '/');
    return s;
}

/** Leading decimal number of the text (0 when there is none); nothing when it is not finite. */
std::optional<double> leadingNumber (std::string_view text)
{
    text = trimmed (text);

    // std::from_chars accepts a leading minus but no plus, and skips no blanks, hence this step
    // and the trimming before it.
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);

    double value = 0.0;
    // Parsing stops at the first character that does not fit, so "12abc" gives 12.
    const auto [ptr, ec] = std::from_chars (text.data(), text.data() + text.size(), value);

    // Text without a number counts as 0, so a caller sets its field to 0 (clamped to the opcode's
    // range) instead of keeping the default.
    if (ec == std::errc::invalid_argument)
        return 0.0;

    // "1e999" fails with a range error, while "inf" and "nan" parse successfully and are caught by
    // the isfinite test. Callers keep the field's default in these cases.
    if (ec != std::errc() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

/** Leading integer ("-" and digits) of the text, 0 when none; saturates far outside any note range. */
long long leadingInteger (std::string_view text)
{
    constexpr long long limit = 1000000000LL;
    bool negative = false;
    size_t i = 0;

    if (i < text.size() && text[i] == '-')
    {
        negative = true;
        ++i;
    }

    long long value = 0;
    // Capping at each digit keeps the product within about 10^10, so long digit strings cannot
    // overflow. Digits after a second dash are not read: "4-2" gives 4 and "--3" gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min (limit, value * 10 + (text[i] - '0'));

    return negative ? -value : value;
}

// True for empty text too, so parseSfzNote tests for emptiness first.
bool onlyDashesAndDigits (std::string_view text) noexcept
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

std::string stripComment (std::string_view line)
{
    // A "//" opens a comment only at the line start or after a blank, which keeps doubled slashes
    // inside paths: "sample=a//b.wav // soft" becomes "sample=a//b.wav ".
    for (size_t pos = line.find ("//"); pos != std::string_view::npos; pos = line.find ("//", pos + 2))
        if (pos == 0 || isBlank (line[pos - 1]))
            return std::string (line.substr (0, pos));

    return std::string (line);
}

//==============================================================================
struct FloatOpcode
{
    const char* name;
    // A pointer to member lets one loop in readRegionOpcodes fill all these fields; a further
    // float opcode needs only a table row.
    float SampleRegion::* field;
    // Inclusive bounds; lo must not exceed hi, or std::clamp is undefined.
    float lo, hi;
};

struct IntOpcode
{
    const char* name;
    const char* alias;   // read when `name` is absent, or nullptr
    std::int32_t SampleRegion::* field;
    std::int32_t lo, hi;
};

constexpr auto intMax = std::numeric_limits<std::int32_t>::max();
constexpr auto intMin = std::numeric_limits<std::int32_t>::min();

// Values outside these ranges are clamped so that later gain and pitch arithmetic stays finite.
const FloatOpcode floatOpcodes[] = {
    { "tune",            &SampleRegion::tune,          -9600.0f, 9600.0f },
    { "pitch_keytrack",  &SampleRegion::pitchKeytrack, -1200.0f, 1200.0f },
    { "volume",          &SampleRegion::volume,        -144.0f,  48.0f },
    { "pan",             &SampleRegion::pan,           -100.0f,  100.0f },
    { "amp_veltrack",    &SampleRegion::ampVeltrack,   -100.0f,  100.0f },
    { "amp_keytrack",    &SampleRegion::ampKeytrack,   -96.0f,   12.0f },
    { "loop_crossfade",  &SampleRegion::loopCrossfade, 0.0f,     100.0f },
    { "ampeg_delay",     &SampleRegion::ampegDelay,    0.0f,     100.0f },
    { "ampeg_attack",    &SampleRegion::ampegAttack,   0.0f,     100.0f },
    { "ampeg_hold",      &SampleRegion::ampegHold,     0.0f,     100.0f },
    { "ampeg_decay",     &SampleRegion::ampegDecay,    0.0f,     100.0f },
    { "ampeg_sustain",   &SampleRegion::ampegSustain,  0.0f,     100.0f },
    { "ampeg_release",   &SampleRegion::ampegRelease,  0.0f,     100.0f },
};

const IntOpcode intOpcodes[] = {
    { "lovel",        nullptr,     &SampleRegion::loVel,       0,      127 },
    { "hivel",        nullptr,     &SampleRegion::hiVel,       0,      127 },
    { "transpose",    nullptr,     &SampleRegion::transpose,   -127,   127 },
    { "loop_start",   "loopstart", &SampleRegion::loopStart,   -1,     intMax },
    { "loop_end",     "loopend",   &SampleRegion::loopEnd,     -1,     intMax },
    { "offset",       nullptr,     &SampleRegion::offset,      0,      intMax },
    { "end",          nullptr,     &SampleRegion::end,         -1,     intMax },
    { "seq_length",   nullptr,     &SampleRegion::seqLength,   1,      intMax },
    { "seq_position", nullptr,     &SampleRegion::seqPosition, 1,      intMax },
    { "group",        nullptr,     &SampleRegion::group,       intMin, intMax },
    { "off_by",       nullptr,     &SampleRegion::offBy,       intMin, intMax },
};

// Points into the map, so it is valid only while the entry exists. Null means absent, which
// differs from an opcode given with an empty value.
const std::string* findOpcode (const SfzOpcodeMap& map, const char* name)
{
    const auto it = map.find (name);
    return it != map.end() ? &it->second : nullptr;
}

// Unlisted text gives 0, and the caller stores that too, so an unknown mode does not keep the
// region's earlier value. Exact comparison suffices because tokenizeSfz has trimmed the value.
std::uint8_t loopModeFor (const std::string& text)
{
    const auto mode = lowerCase (text);

    if (mode == "no_loop")         return 1;
    if (mode == "one_shot")        return 2;
    if (mode == "loop_continuous") return 3;
    if (mode == "loop_sustain")    return 4;
    return 0;
}

/** Reads the opcodes of a merged map into a region whose sample is already set. */
void readRegionOpcodes (const SfzOpcodeMap& map, SampleRegion& region)
{
    // Must run before the single note opcodes, which refine it: key=60 with hikey=64 gives the
    // range 60..64 with the centre at 60.
    if (const auto* key = findOpcode (map, "key"))
    {
        if (const auto note = parseSfzNote (*key); note >= 0)
        {
            region.loKey = region.hiKey = note;
            region.pitchKeycenter = static_cast<float> (note);
        }
    }

    const auto readNote = [&] (const char* name, auto& field)
    {
        // A note that does not parse, or is given as -1, leaves the field as it was. The cast
        // adapts to the field's type, since pitchKeycenter is a float and the key bounds are not.
        if (const auto* value = findOpcode (map, name))
            if (const auto note = parseSfzNote (*value); note >= 0)
                field = static_cast<std::remove_reference_t<decltype (field)>> (note);
    };

    readNote ("lokey", region.loKey);
    readNote ("hikey", region.hiKey);
    readNote ("pitch_keycenter", region.pitchKeycenter);

    for (const auto& op : floatOpcodes)
        if (const auto* value = findOpcode (map, op.name))
            if (const auto v = leadingNumber (*value))
                region.*op.field = static_cast<float> (std::clamp (*v, double (op.lo), double (op.hi)));

    for (const auto& op : intOpcodes)
    {
        const auto* value = findOpcode (map, op.name);

        // The lookup is in the merged map, so loop_start wins over loopstart even when it comes
        // from an outer level.
        if (value == nullptr && op.alias != nullptr)
            value = findOpcode (map, op.alias);

        // Clamping as double comes before the cast because converting an out-of-range double to an
        // integer is undefined; doubles hold every 32-bit bound exactly. Fractions are cut toward
        // zero.
        if (value != nullptr)
            if (const auto v = leadingNumber (*value))
                region.*op.field = static_cast<std::int32_t> (std::clamp (*v, double (op.lo), double (op.hi)));
    }

    constexpr std::string_view curvePrefix = "amp_velcurve_";

    // The map is ordered by name, so all entries with this prefix lie side by side and the walk
    // can stop at the first that lacks it.
    for (auto it = map.lower_bound (std::string (curvePrefix));
         it != map.end() && it->first.compare (0, curvePrefix.size(), curvePrefix) == 0; ++it)
    {
        const auto& name = it->first;
        // The velocity is part of the opcode's name: amp_velcurve_64=0.5 gives the point (64,
        // 0.5).
        const auto velocity = leadingNumber (std::string_view (name).substr (name.rfind ('_') + 1));
        const auto gain = leadingNumber (it->second);

        if (velocity && gain)
            region.velCurve.push_back ({ static_cast<std::int32_t> (std::clamp (*velocity, 0.0, 127.0)),
                                         static_cast<float> (std::clamp (*gain, 0.0, 1.0)) });
    }

    if (! region.velCurve.empty())
    {
        // Names sort as text, which puts 100 before 64, so the points need sorting by number.
        // Stable, so points clamped to the same velocity keep a fixed order.
        std::stable_sort (region.velCurve.begin(), region.velCurve.end(),
                          [] (const auto& a, const auto& b) { return a.velocity < b.velocity; });

        // A curve that stops short is completed to full gain at the top: the single point (64,
        // 0.5) is followed by (127, 1). A region without curve opcodes keeps an empty curve.
        if (region.velCurve.back().velocity < 127)
            region.velCurve.push_back ({ 127, 1.0f });
    }

    if (const auto* mode = findOpcode (map, "loop_mode"))
        region.loopMode = loopModeFor (*mode);

    if (const auto* trigger = findOpcode (map, "trigger"))
        region.releaseTrigger = lowerCase (*trigger) == "release";
}

/** The file a region's sample path names: absolute paths as they are, others below the base folder. */
juce::File sampleFileFor (const std::string& path, const juce::File& baseFolder)
{
    const auto text = textFromUtf8 (path);

    // The caller has already turned backslashes into slashes, so this one test also covers paths
    // that began with a backslash.
    if (text.startsWithChar ('/'))
        return fileFromAbsolutePath (text);

    return ContentLocations::childOf (baseFolder, text);
}

// The header whose opcodes are being read, which decides the map they go to. With none, before the
// first header or after an unrecognised one, opcodes are dropped.
enum class Level
{
    none,
    control,
    global,
    master,
    group,
    region,
};

} // namespace

//==============================================================================
std::vector<std::pair<std::string, std::string>> tokenizeSfz (std::string_view line)
{
    std::vector<std::pair<std::string, std::string>> tokens;
    size_t valueStart = std::string_view::npos;   // start of the open opcode's value

    // Ends the open value, if there is one, at endPos and stores it in the last token. It must
    // therefore run before a new token is appended, or the value would land in the wrong one.
    // Values extend to the next opcode or header, so "sample=Soft Kick.wav lokey=36" keeps the
    // space in the file name.
    const auto closeValue = [&] (size_t endPos)
    {
        if (valueStart != std::string_view::npos)
            tokens.back().second = std::string (trimmed (line.substr (valueStart, endPos - valueStart)));
        valueStart = std::string_view::npos;
    };

    size_t i = 0;

    while (i < line.size())
    {
        const char c = line[i];

        if (c == '<')
        {
            const auto close = line.find ('>', i + 1);

            // A '<' that is never closed ends the scan but stays in the open value:
            // "sample=a<b.wav" gives "a<b.wav".
            if (close == std::string_view::npos)
                break;

            closeValue (i);
            std::string header (1, '<');
            header += lowerCase (trimmed (line.substr (i + 1, close - i - 1)));
            header += '>';
            tokens.emplace_back (std::move (header), std::string());
            i = close + 1;
        }
        else if (isNameChar (c))
        {
            auto j = i;
            while (j < line.size() && isNameChar (line[j]))
                ++j;

            // A name opens a new opcode only at the line start, after a blank or right after a
            // header. So "sample=a-b=c.wav" stays one value, while "<region>sample=x" splits
            // without a blank.
            const bool startsToken = i == 0 || isBlank (line[i - 1]) || line[i - 1] == '>';

            if (startsToken && j < line.size() && line[j] == '=')
            {
                closeValue (i);
                tokens.emplace_back (lowerCase (line.substr (i, j - i)), std::string());
                valueStart = j + 1;
                i = j + 1;
            }
            else
            {
                i = j;
            }
        }
        else
        {
            ++i;
        }
    }

    closeValue (line.size());
    return tokens;
}

// Gives a note in 0..127, or -1 for text that is no note.
std::int32_t parseSfzNote (std::string_view input)
{
    const auto text = lowerCase (trimmed (input));

    if (text.empty())
        return -1;

    // Plain numbers are clamped, so "200" gives 127, whereas a note name out of range is rejected
    // below with -1.
    if (onlyDashesAndDigits (text))
        return static_cast<std::int32_t> (std::clamp (leadingInteger (text), -1LL, 127LL));

    // Semitones above C within one octave, indexed by letter.
    static constexpr int pitches[] = { 9, 11, 0, 2, 4, 5, 7 };   // a .. g

    if (text[0] < 'a' || text[0] > 'g')
        return -1;

    long long pitch = pitches[text[0] - 'a'];
    size_t i = 1;

    if (i < text.size() && (text[i] == '#' || text[i] == 's'))
    {
        ++pitch;
        ++i;
    }
    else if (i < text.size() && text[i] == 'b')
    {
        --pitch;
        ++i;
    }

    const auto octave = std::string_view (text).substr (i);

    // The octave is required: "c" or "c#" alone is no note.
    if (octave.empty() || ! onlyDashesAndDigits (octave))
        return -1;

    // c4 gives 0 + 48 + 12 = 60 and c-1 gives 0; cb-1 would be -1 and is rejected. The cap in
    // leadingInteger keeps the product in range for absurd octaves.
    const auto note = pitch + 12 * leadingInteger (octave) + 12;
    return note >= 0 && note <= 127 ? static_cast<std::int32_t> (note) : -1;
}

std::shared_ptr<const SampleBuffer> cachedSample (const juce::File& file)
{
    struct Cache
    {
        std::mutex mutex;
        // Weak pointers, so the cache never keeps a sample alive by itself; the regions using it
        // do.
        std::unordered_map<std::string, std::weak_ptr<const SampleBuffer>> entries;
    };

    static Cache cache;

    // Runs ahead of the lookup, so a file that no longer passes is refused even while its sample
    // is still cached.
    if (! isSafeRegularFile (file))
        return {};

    // Keyed by the exact path: file names differing only in case are different files here.
    const auto key = file.getFullPathName().toStdString();

    {
        const std::lock_guard<std::mutex> lock (cache.mutex);

        if (const auto it = cache.entries.find (key); it != cache.entries.end())
            if (auto live = it->second.lock())
                return live;
    }

    // Loaded without holding the lock, so a slow file does not block other threads. Two threads
    // may both load the same file; the later one replaces the entry and both results stay valid.
    std::shared_ptr<const SampleBuffer> sample = loadSampleFile (file);

    if (sample != nullptr)
    {
        const std::lock_guard<std::mutex> lock (cache.mutex);
        // Dead entries are purged only here, when a newly loaded sample is stored.
        std::erase_if (cache.entries, [] (const auto& entry) { return entry.second.expired(); });
        cache.entries[key] = sample;
    }

    return sample;
}

std::shared_ptr<MultiSampleInstrument> loadSfzFile (const juce::File& file, juce::StringArray& notes,
                                                    const juce::Array<juce::File>* allowedFolders)
{
    juce::String text;
    // Null means the text could not be read, and no note is added; parsed text gives an instrument
    // even if it has no regions.
    if (! readTextFile (file, text, kMaxSfzFileBytes))
        return {};

    return parseSfz (text, file.getParentDirectory(), file.getFileNameWithoutExtension(), notes, allowedFolders);
}

std::shared_ptr<MultiSampleInstrument> parseSfz (const juce::String& text,
                                                 const juce::File& baseFolder,
                                                 const juce::String& name,
                                                 juce::StringArray& notes,
                                                 const juce::Array<juce::File>* allowedFolders)
{
    auto instrument = std::make_shared<MultiSampleInstrument>();
    instrument->name = name.toStdString();

    SfzOpcodeMap control, global, master, group, region;
    std::vector<SfzOpcodeMap> regionMaps;
    auto level = Level::none;

    const auto closeRegion = [&]
    {
        // Called at each header and at the end of the text, so it does nothing unless a region is
        // open.
        if (level != Level::region)
            return;

        // Merged from outermost to innermost, the later value winning: volume=-6 in global and
        // volume=-3 in group give -3 to a region that sets none.
        auto merged = global;
        for (const auto* m : { &master, &group, &region })
            for (const auto& [k, v] : *m)
                merged[k] = v;

        // Copied when the region closes, so a later control header changes the path only for the
        // regions after it.
        if (const auto it = control.find ("default_path"); it != control.end())
            merged["__default_path"] = it->second;

        regionMaps.push_back (std::move (merged));
        region.clear();
    };

    const auto sfz = text.toStdString();
    size_t lineStart = 0;

    // The comparison includes the end, which gives at most one extra empty line; lineStart then
    // passes the size and the loop ends. The empty line between "\r" and "\n" is equally harmless.
    while (lineStart <= sfz.size())
    {
        auto lineEnd = sfz.find_first_of ("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = sfz.size();

        const auto line = stripComment (std::string_view (sfz).substr (lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        // Lines starting with '#', such as #define and #include directives, are skipped whole.
        if (const auto first = trimmed (line); ! first.empty() && first.front() == '#')
            continue;

        for (auto& [key, value] : tokenizeSfz (line))
        {
            if (key.front() == '<')
            {
                // Must come before the maps below are cleared, because the open region still
                // inherits from them.
                closeRegion();

                // A header discards its own level and those nested in it, so a new master also
                // drops the last group's opcodes. Control stands apart and leaves the other levels
                // alone.
                if (key == "<control>")     { control.clear(); level = Level::control; }
                else if (key == "<global>") { global.clear(); master.clear(); group.clear(); level = Level::global; }
                else if (key == "<master>") { master.clear(); group.clear(); level = Level::master; }
                else if (key == "<group>")  { group.clear(); level = Level::group; }
                else if (key == "<region>") { region.clear(); level = Level::region; }
                else                        level = Level::none;

                continue;
            }

            SfzOpcodeMap* target = nullptr;

            switch (level)
            {
                case Level::control: target = &control; break;
                case Level::global:  target = &global; break;
                case Level::master:  target = &master; break;
                case Level::group:   target = &group; break;
                case Level::region:  target = &region; break;
                case Level::none:    break;
            }

            // A repeated opcode within a level replaces the earlier one. The level outlasts the
            // line, so a header's opcodes may spread over many lines.
            if (target != nullptr)
                (*target)[key] = std::move (value);
        }
    }

    // The last region has no following header to close it.
    closeRegion();

    int missing = 0;

    for (const auto& map : regionMaps)
    {
        const auto* sampleValue = findOpcode (map, "sample");

        // A region that names no sample is dropped silently and not counted as missing.
        if (sampleValue == nullptr)
            continue;

        auto path = forwardSlashes (*sampleValue);

        if (const auto* defaultPath = findOpcode (map, "__default_path"); defaultPath != nullptr && ! defaultPath->empty())
        {
            auto prefix = forwardSlashes (*defaultPath);
            // Trailing slashes go so that exactly one separates the parts: "Samples/" and
            // "kick.wav" give "Samples/kick.wav".
            while (! prefix.empty() && prefix.back() == '/')
                prefix.pop_back();
            path = prefix + "/" + path;
        }

        const auto file = sampleFileFor (path, baseFolder);
        // A null list allows any folder, while an empty list allows none.
        const bool allowed = allowedFolders == nullptr
                             || std::any_of (allowedFolders->begin(), allowedFolders->end(),
                                             [&] (const juce::File& folder) { return file.isAChildOf (folder); });
        auto sample = allowed ? cachedSample (file) : nullptr;

        if (sample == nullptr)
        {
            // The first three failures are named, and a total follows when there are more; five
            // missing samples give four notes. Disallowed files are reported the same way.
            if (++missing <= 3)
                notes.add ("Multisample: missing sample " + textFromUtf8 (path));
            continue;
        }

        SampleRegion r;
        // Must precede the next line, which moves the pointer out of sample.
        r.source = getSampleSource (sample, false);
        r.sample = std::move (sample);
        r.path = path;
        readRegionOpcodes (map, r);
        instrument->regions.push_back (std::move (r));
    }

    if (missing > 3)
        notes.add ("Multisample: " + juce::String (missing) + " samples missing in total");

    return instrument;
}

// Writes the indices of the matching regions to out, in instrument order, and returns how many;
// entries beyond that count are left untouched. When more than kMaxRegionVoices match, the earlier
// regions win.
int selectRegions (const MultiSampleInstrument& instrument, int note, float velocity, std::uint32_t counter,
                   std::array<int, kMaxRegionVoices>& out) noexcept
{
    // Velocity 0.5 scales to 63.5 and rounds to 64; zero or negative values end up as 1, so the
    // lowest velocity still matches regions starting at 1.
    const auto scaled = roundHalfAway (127.0f * velocity);
    const int v = scaled >= 127.0f ? 127 : (scaled >= 1.0f ? static_cast<int> (scaled) : 1);   // NaN gives 1
    const int k = std::clamp (note, 0, 127);
    int count = 0;

    for (size_t i = 0; i < instrument.regions.size() && count < kMaxRegionVoices; ++i)
    {
        const auto& r = instrument.regions[i];
        // Regions take turns by counter: with seqLength 4, counter 6 leaves 2, so position 3
        // plays. A position beyond the length never gets a turn, and a length of 1 ignores the
        // position.
        const bool inTurn = r.seqLength < 2
                            || static_cast<std::int64_t> (counter % static_cast<std::uint32_t> (r.seqLength)) + 1 == r.seqPosition;

        // Regions triggered by release are left out here.
        if (! r.releaseTrigger && r.loKey <= k && k <= r.hiKey && r.loVel <= v && v <= r.hiVel && r.source != nullptr && inTurn)
            out[static_cast<size_t> (count++)] = static_cast<int> (i);
    }

    return count;
}

} // namespace nemra::dsp
