/*
 * Fills the oscillator and noise sources of the patch from a decoded Serum 2 tree: wavetables,
 * samples, multisamples, slices and curves. Parameters are read first, because the oscillator kind
 * and the enable switch are then taken back from the patch to choose a sub-module and to decide
 * what to report. Wavetables, samples and noise use embedded audio when it decodes and otherwise a
 * file resolved inside the content folders. If neither gives audio, the members that describe the
 * reference are kept in the patch. Embedded samples and noise share one decoder, which cuts and
 * cleans the data before building a buffer.
 */
#include "convert/serum2/SerumImport.h"

#include "convert/ImportSafety.h"
#include "model/SafeValueTree.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "model/ContentLocations.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nemra
{

using namespace serum;
using Kind = cbor::Value::Kind;

namespace
{

constexpr int kEnable = 0;
constexpr int kOscType = 1;
constexpr int kOscMsRandPhase = 115;
constexpr int kWavetableFrameSize = 2048;

/** Oscillator kinds 1 to 4 keep their parameters in their own sub-module; the others in "WTOsc". */
constexpr const char* kKindModules[] = { "WTOsc", "SampleOsc", "GranularOsc", "SpectralOsc", "MultiSampleOsc" };

/** The member unless it is a number that is not finite, which counts as absent. */
const cbor::Value* present (const cbor::Value* m)
{
    // The whole && chain is the condition of the ?:, so a null pointer falls through and is
    // returned as null.
    return m != nullptr && m->kind == Kind::Float && ! std::isfinite (m->floatValue) ? nullptr : m;
}

bool isEnabled (const Patch& patch, ModuleType type, int instance)
{
    // Reads the patch and not the tree, so the module's plainParams must have been imported before
    // this is asked.
    return patch.getParam (type, instance, kEnable) > 0.5f;
}

/** The first `most` numbers of a NumberArray, or of an Array as asFloats reads it; the rest is
    not copied. */
/** How many numbers floatsBetween can take from the value. */
std::size_t floatCount (const cbor::Value& v)
{
    // Kinds other than the two lists count as 0, which makes floatsBetween return an empty vector
    // for them.
    return v.kind == Kind::NumberArray ? v.numbers.size() : (v.kind == Kind::Array ? v.items.size() : 0);
}

/** The numbers first..last-1 of a NumberArray or an Array (non-numbers read as 0), as far as there are any. */
std::vector<float> floatsBetween (const cbor::Value& v, std::size_t first, std::size_t last)
{
    // Cutting last to the real count keeps both access paths below within bounds; a first at or
    // past it then gives an empty result.
    last = std::min (last, floatCount (v));
    if (first >= last)
        return {};
    // Packed numbers are copied as one range, while the items of a general Array have to be
    // converted one at a time.
    if (v.kind == Kind::NumberArray)
        return { v.numbers.begin() + (std::ptrdiff_t) first, v.numbers.begin() + (std::ptrdiff_t) last };

    std::vector<float> out;
    out.reserve (last - first);
    for (std::size_t i = first; i < last; ++i)
        out.push_back ((float) v.items[i].asNumber (0.0));
    return out;
}

std::vector<float> leadingFloatsOf (const cbor::Value& v, std::size_t most)
{
    return floatsBetween (v, 0, most);
}

std::vector<float> floatsOf (const cbor::Value& v)
{
    return floatsBetween (v, 0, floatCount (v));
}

double sampleRateOf (const cbor::Value* member)
{
    const double rate = numberOr (member, 44100.0);
    // Both limits are inclusive. NaN fails the comparisons and so also ends at 44100.
    return rate >= 1000.0 && rate <= 768000.0 ? rate : 44100.0;
}

/** The frames head..tail-1 that a sub-module's "trimHead" and "trimTail" keep of a sample of
    the length; false when they keep it whole. */
bool trimmedRange (const cbor::Value& module, std::size_t frames, std::size_t& head, std::size_t& tail)
{
    const int h = toIntChecked (numberOr (member (&module, "trimHead"), 0.0));
    const int t = toIntChecked (numberOr (member (&module, "trimTail"), 0.0));
    // With both members missing this is 0 and 0, which counts as no trim. Once h is at least 0 and
    // t is greater than h, the casts to size_t cannot wrap. On failure head and tail are left
    // untouched, and decodeChannels relies on that.
    if (h < 0 || h >= t || (std::size_t) t > frames)
        return false;
    head = (std::size_t) h;
    tail = (std::size_t) t;
    return true;
}

/** The channels of an embedded "data" member (one NumberArray, or an Array of left and right),
    only the frames the module's trim keeps when a module is given: the one copy of the audio. */
std::shared_ptr<dsp::SampleBuffer> decodeChannels (const cbor::Value* data, const cbor::Value* rate,
                                                   const juce::String& name, const cbor::Value* trimModule = nullptr)
{
    // Null stands for no usable audio, and the callers take it as the sign to look for a file
    // instead.
    if (data == nullptr)
        return nullptr;

    const cbor::Value* leftData = nullptr;
    const cbor::Value* rightData = nullptr;
    if (data->kind == Kind::NumberArray)
        leftData = data;
    else if (data->kind == Kind::Array)
    {
        if (data->items.size() >= 1)
            leftData = &data->items[0];
        if (data->items.size() >= 2)
            rightData = &data->items[1];
    }
    else
        return nullptr;

    const std::size_t frames = leftData != nullptr ? floatCount (*leftData) : 0;
    if (frames == 0)
        return nullptr;
    // A right channel of another length is dropped and the sample becomes mono, so that one trim
    // range fits both channels.
    if (rightData != nullptr && floatCount (*rightData) != frames)
        rightData = nullptr;

    // These defaults keep the whole sample and stay in force when trimmedRange returns false. With
    // trimHead 100 and trimTail 500, frames 100 to 499 are copied, 400 in all.
    std::size_t head = 0, tail = frames;
    if (trimModule != nullptr)
        trimmedRange (*trimModule, frames, head, tail);

    auto left = floatsBetween (*leftData, head, tail);
    auto right = rightData != nullptr ? floatsBetween (*rightData, head, tail) : std::vector<float>();

    // Runs before the buffer is built, so NaN and infinite samples do not reach it.
    zeroNonFinite (left);
    zeroNonFinite (right);
    return dsp::makeSampleBuffer (std::move (left), std::move (right), sampleRateOf (rate), name.toStdString());
}

juce::String firstNonEmpty (const juce::String& a, const juce::String& b)
{
    return a.isNotEmpty() ? a : b;
}

ContentLocations& content()
{
    return ContentLocations::instance();
}

/** Trims (unless the decode did), reverses and scales the sample as the sub-module says; true
    when the audio changed. */
bool adjustSample (dsp::SampleBuffer& s, const cbor::Value& module, bool cameEmbedded, bool trimmedInDecode)
{
    bool changed = false;

    // Without a baseNote, a loaded file keeps the root note it came with, while embedded audio
    // gets 60. A member that is there but is no number also gives 60.
    if (const auto* base = present (member (&module, "baseNote")))
        s.rootNote = (float) (number (base) ? toIntChecked (*number (base)) : 60);
    else if (cameEmbedded)
        s.rootNote = 60.0f;
    // The detune is in hundredths of a note and is added to the root chosen above: 50 turns 60
    // into 60.5.
    if (const auto* detune = present (member (&module, "baseDetune")))
        s.rootNote += (float) (numberOr (detune, 0.0) * 0.01);
    s.rootNote = std::isfinite (s.rootNote) ? std::clamp (s.rootNote, 0.0f, 127.0f) : 60.0f;

    // The stored gain is applied to loaded files alone; embedded audio is taken at the level it
    // has.
    if (! cameEmbedded)
    {
        const double g = numberOr (member (&module, "gain"), 1.0);
        // Zero, negative and NaN gains are ignored, and a gain within 0.000001 of 1 is skipped so
        // that the audio does not count as changed.
        if (g > 0.0 && std::abs (g - 1.0) > 0.000001)
        {
            for (auto* channel : { &s.left, &s.right })
                for (auto& v : *channel)
                    v = (float) (v * g);
            // A large gain can push a sample beyond the range of float, so the result is cleaned
            // again after scaling.
            zeroNonFinite (s.left);
            zeroNonFinite (s.right);
            changed = true;
        }
    }

    // decodeChannels has already cut this audio, and applying the same range again would remove
    // frames twice.
    if (trimmedInDecode)
    {
        changed = true;
    }
    else if (std::size_t head = 0, tail = 0; trimmedRange (module, s.left.size(), head, tail))
    {
        // An empty right channel marks a mono sample and stays empty. The range was checked
        // against the left channel, so a right channel that is present must be equally long.
        for (auto* channel : { &s.left, &s.right })
            if (! channel->empty())
                *channel = std::vector<float> (channel->begin() + (std::ptrdiff_t) head, channel->begin() + (std::ptrdiff_t) tail);
        // With head 100, a loop from 150 to 300 becomes 50 to 200. A start that lay before the cut
        // turns into -1, and the check at the end then clears the loop.
        s.loopStart = s.loopStart >= (int) head ? s.loopStart - (int) head : -1;
        s.loopEnd = s.loopEnd >= 0 ? s.loopEnd - (int) head : -1;
        changed = true;
    }

    if (numberOr (member (&module, "reversed"), 0.0) != 0.0)
    {
        std::reverse (s.left.begin(), s.left.end());
        std::reverse (s.right.begin(), s.right.end());
        const int length = (int) s.left.size();
        // Mirrors the loop: in 1000 frames, 100 to 300 becomes 700 to 900. The pair is built from
        // the old values before either is assigned, which two separate assignments would not do.
        if (s.loopStart >= 0 && s.loopEnd > s.loopStart)
            std::tie (s.loopStart, s.loopEnd) = std::make_pair (length - s.loopEnd, length - s.loopStart);
        changed = true;
    }

    const int length = (int) s.left.size();
    // Drops a loop that the trim has left outside the audio or empty. -1 in both fields means no
    // loop.
    if (s.loopStart < 0 || s.loopEnd > length || s.loopStart >= s.loopEnd)
        s.loopStart = s.loopEnd = -1;

    return changed;
}

} // namespace

// Lists the members that describe a reference without its audio. The lists are static, so the
// returned reference stays valid; kinds other than Tables and Noises get the sample list.
const std::vector<std::string>& serumReferenceMembers (ContentKind kind)
{
    static const std::vector<std::string> tables { "relativePathToWT", "pathToWT", "numChannels", "numFrames", "sampleRate",
                                                   "interpolateAfterLoad" };
    static const std::vector<std::string> samples { "samplePathRelative", "samplePath", "baseNote", "baseDetune", "gain",
                                                    "trimHead", "trimTail", "reversed", "numChannels", "numFrames",
                                                    "sampleRate" };
    static const std::vector<std::string> noises { "relativePathToNoiseSample", "pathToNoiseSample", "numChannels",
                                                   "numFrames", "sampleRate", "boundary64", "loopback64" };
    return kind == ContentKind::Tables ? tables : (kind == ContentKind::Noises ? noises : samples);
}

// Copies the listed members that are present, with their stored type. Members of other kinds and
// floats that are not finite are left out.
KeptReference keepSerumReference (const cbor::Value& module, ContentKind kind)
{
    KeptReference kept { "Serum 2", {} };
    for (const auto& key : serumReferenceMembers (kind))
    {
        const auto* m = member (&module, key.c_str());
        if (m == nullptr)
            continue;
        const juce::Identifier name (key.c_str());
        if (m->kind == Kind::Text)
            kept.members.set (name, text (m));
        else if (m->kind == Kind::Integer)
            kept.members.set (name, (juce::int64) m->intValue);
        else if (m->kind == Kind::Float && std::isfinite (m->floatValue))
            kept.members.set (name, m->floatValue);
    }
    return kept;
}

// Passes no trim module, so the whole recording is decoded. The other overload is for callers that
// hold the data and the rate separately.
std::shared_ptr<dsp::SampleBuffer> decodeSerumEmbeddedAudio (const cbor::Value* object, const juce::String& name)
{
    return decodeChannels (member (object, "data"), member (object, "sampleRate"), name);
}

std::shared_ptr<dsp::SampleBuffer> decodeSerumEmbeddedAudio (const cbor::Value* data, const cbor::Value* sampleRate,
                                                             const juce::String& name)
{
    return decodeChannels (data, sampleRate, name);
}

// Tries the embedded table first and then the file. osc must be a valid index into oscSources, as
// it is not checked here.
void importSerumWavetable (SerumImportContext& context, int osc, const cbor::Value* module)
{
    if (module == nullptr)
        return;

    auto& source = context.patch.oscSources[(std::size_t) osc];

    // -1 records that the member is absent, while a member that is no number gives 0. The patch
    // stores both as 0.
    int interpolation = -1;
    if (const auto* m = present (member (module, "interpolateAfterLoad")))
        interpolation = number (m) ? toIntChecked (*number (m)) : 0;

    const auto relative = text (member (module, "relativePathToWT"));
    const auto absolute = text (member (module, "pathToWT"));
    // The relative path wins over the absolute one, both as the path stored in the patch and as
    // the source of the name.
    const auto path = firstNonEmpty (relative, absolute);
    const auto name = fileNameOf (path, true);

    source.tablePath = path;
    source.tableMorph = std::max (interpolation, 0);

    if (const auto* data = member (module, "embeddedWTData"))
    {
        // A table is cut into frames of 2,048 samples, of which it keeps the first 256.
        auto samples = leadingFloatsOf (*data, (std::size_t) dsp::Wavetable::maxFrames * kWavetableFrameSize);
        // With fewer than 16 samples the data is not used as a table, and the file lookup below
        // gets its turn.
        if (samples.size() >= 16)
        {
            zeroNonFinite (samples);
            const auto tableName = name.isNotEmpty() ? name
                                                     : firstNonEmpty (text (member (module, "tableDisplayName")), "Embedded");
            // The count fits because leadingFloatsOf was limited to maxFrames frames.
            const auto count = (std::int32_t) samples.size();
            // The cap of 4 applies to this call alone; source.tableMorph keeps the larger stored
            // value.
            source.wavetable = dsp::makeWavetableFromAudio (samples.data(), count, kWavetableFrameSize,
                                                            std::min (source.tableMorph, 4), tableName.toStdString());
            source.tableName = tableName;
            source.tableEmbedded = true;
        }
    }

    if (source.wavetable == nullptr && path.isNotEmpty())
    {
        const auto file = content().resolveInside (ContentKind::Tables, relative, absolute);
        if (isSafeRegularFile (file))
        {
            // A stored 0 and a missing member are both passed on as -1, and positive values go
            // through unchanged.
            source.wavetable = dsp::loadWavetableFile (file, nullptr, interpolation <= 0 ? -1 : interpolation);
            source.tableName = name;
        }
    }

    // Needs a path, because without one there is no reference worth keeping.
    if (source.wavetable == nullptr && path.isNotEmpty())
        source.tableKept = keepSerumReference (*module, ContentKind::Tables);

    if (source.wavetable == nullptr && isEnabled (context.patch, ModuleType::osc, osc))
        context.note ("Wavetable not found: " + path);

    // An empty "flex" map leaves the remap curve and its switch as they were.
    if (const auto* flex = mapMember (module, "flex"); flex != nullptr && flex->size() > 0)
        source.remapOn = importSerumCurve (*flex, source.remap);
}

void importSerumSample (SerumImportContext& context, int osc, const cbor::Value* module)
{
    if (module == nullptr)
        return;

    auto& source = context.patch.oscSources[(std::size_t) osc];
    const auto relative = text (member (module, "samplePathRelative"));
    const auto absolute = text (member (module, "samplePath"));
    const auto stored = firstNonEmpty (relative, absolute);
    const auto* embedded = mapMember (module, "embedded_audio");
    const auto* tableName = member (embedded, "table_name");
    // The name stored with the embedded audio is preferred, even over the file name in the path.
    const auto name = tableName != nullptr && tableName->kind == Kind::Text ? text (tableName) : fileNameOf (stored, false);

    source.sampleRef.name = name;
    source.sampleRef.path = stored;

    // Embedded audio is copied once, only the frames the trim keeps; a loaded file is copied before it changes.
    std::shared_ptr<dsp::SampleBuffer> decoded = decodeChannels (member (embedded, "data"), member (embedded, "sampleRate"),
                                                                 name, module);
    const bool cameEmbedded = decoded != nullptr;
    source.sampleRef.embedded = cameEmbedded;

    std::shared_ptr<const dsp::SampleBuffer> sample;
    // The disk is searched only when nothing was decoded, so embedded audio never depends on a
    // file.
    if (decoded == nullptr && stored.isNotEmpty())
        if (const auto file = content().resolveInside (ContentKind::Samples, relative, absolute); isSafeRegularFile (file))
            sample = dsp::loadSampleFile (file);

    // The reference is kept even for a disabled oscillator, but the report is limited to enabled
    // ones.
    if (decoded == nullptr && sample == nullptr)
    {
        if (stored.isNotEmpty())
            source.sampleKept = keepSerumReference (*module, ContentKind::Samples);
        if (stored.isNotEmpty() && isEnabled (context.patch, ModuleType::osc, osc))
            context.note ("Sample not found: " + stored);
        return;
    }

    auto adjusted = decoded != nullptr ? std::move (decoded) : std::make_shared<dsp::SampleBuffer> (*sample);
    // After a gain, trim or reversal the audio no longer matches the file at the path, so the
    // sample is marked as embedded. A loaded file that was not altered stays a plain reference.
    if (adjustSample (*adjusted, *module, cameEmbedded, cameEmbedded))
        source.sampleRef.embedded = true;
    source.sample = std::move (adjusted);
}

// Prefers the SFZ text stored in the module and uses the file on disk when there is none. Either
// way the audio regions need a base folder, and finding it is most of the work here.
void importSerumMultiSample (SerumImportContext& context, int osc, const cbor::Value* module)
{
    if (module == nullptr)
        return;

    auto& source = context.patch.oscSources[(std::size_t) osc];
    const auto relative = text (member (module, "sfzPathRelative"));
    const auto absolute = text (member (module, "sfzPath"));
    const auto sfzText = text (member (module, "embedded_sfz"));
    const auto stored = firstNonEmpty (relative, absolute);
    const auto name = fileNameOf (stored, true);

    source.sfzText = sfzText;
    source.multisampleRef.path = stored;
    source.multisampleRef.name = name;

    const auto folders = content().foldersFor (ContentKind::Multisamples);
    const auto file = content().resolveInside (ContentKind::Multisamples, relative, absolute);
    const bool fileExists = isSafeRegularFile (file, dsp::kMaxSfzFileBytes);
    juce::StringArray notes;
    std::shared_ptr<dsp::MultiSampleInstrument> instrument;

    if (sfzText.isNotEmpty())
    {
        juce::Array<juce::File> bases;
        // Takes the folder part of the relative path with forward slashes, so "Keys\Piano\a.sfz"
        // gives "Keys/Piano".
        const auto part = relative.replaceCharacter ('\\', '/').upToLastOccurrenceOf ("/", false, false);
        if (part.isNotEmpty())
            for (const auto& folder : folders)
                if (auto child = ContentLocations::childOf (folder, part); child.isDirectory() && child.isAChildOf (folder))
                    bases.add (child);
        if (fileExists)
            bases.add (file.getParentDirectory());
        // An empty base still lets the text be parsed once, so there is an instrument and its
        // notes even when no folder fits.
        if (bases.isEmpty())
            bases.add (juce::File());

        for (const auto& base : bases)
        {
            // A separate list for each try keeps messages about a folder that was passed over out
            // of the report.
            juce::StringArray attempt;
            auto parsed = dsp::parseSfz (sfzText, base, name, attempt, &folders);
            // The first base that yields regions wins and ends the search.
            if (! parsed->regions.empty())
            {
                instrument = std::move (parsed);
                notes = attempt;
                break;
            }
            // If no base yields regions, the result and messages of the first try are the ones
            // kept.
            if (instrument == nullptr)
            {
                instrument = std::move (parsed);
                notes = attempt;
            }
        }
    }
    else if (fileExists)
    {
        instrument = dsp::loadSfzFile (file, notes, &folders);
        // Stores the text of the file as well, so the patch holds the definition just as if it had
        // been embedded.
        source.sfzText = readTextFileOrEmpty (file, dsp::kMaxSfzFileBytes);
    }

    if (isEnabled (context.patch, ModuleType::osc, osc))
    {
        for (const auto& n : notes)
            context.note (n);
        if (instrument == nullptr || instrument->regions.empty())
            context.note ("Multisample not found: " + stored);
    }

    // May be null or have no regions; the patch receives it in either case, and users of the
    // multisample have to allow for both.
    source.multisample = std::move (instrument);
}

void importSerumOscillator (SerumImportContext& context)
{
    for (int i = 0; i < kNumOscillators; ++i)
    {
        const auto* osc = indexedModule (context.root, "Oscillator", i);
        if (osc == nullptr)
            continue;

        readSerumPlainParams (context, ModuleType::osc, i, plainParams (osc), "Oscillator");
        // The type is read back from the patch, so it must follow the read above, which has put it
        // there.
        const int kind = toIntChecked (context.patch.getParam (ModuleType::osc, i, kOscType));
        const auto number = std::to_string (i);
        // Looked up for each kind, because the table import at the end of the loop uses it even
        // when another sub-module plays.
        const auto* wavetable = mapMember (osc, ("WTOsc" + number).c_str());

        if (kind == 0)
        {
            readSerumPlainParams (context, ModuleType::osc, i, plainParams (wavetable), "WTOsc");
        }
        else
        {
            const char* label = kind >= 1 && kind <= 4 ? kKindModules[kind] : "WTOsc";
            // Sub-module names end in the oscillator index: kind 2 in oscillator 1 looks for
            // "GranularOsc1".
            const auto* module = mapMember (osc, (label + number).c_str());
            readSerumPlainParams (context, ModuleType::osc, i, plainParams (module), label);

            if (kind == 4)
            {
                const auto& spec = moduleInfo (ModuleType::osc).specs[kOscMsRandPhase];
                const double start = numberOr (member (plainParams (module), "kParamRandomPhase"), 0.0);
                // Written straight from the tree after the general read, so that this value
                // stands; moving it before that read could let it be overwritten.
                context.patch.param (ModuleType::osc, i, kOscMsRandPhase) = constrain (spec, clampToFloat (start));
                importSerumMultiSample (context, i, module);
            }
            else
            {
                importSerumSample (context, i, module);
                // Only kind 3 takes its "flex" curve as a spectral filter. In the wavetable
                // sub-module the same member name holds the remap curve.
                if (const auto* flex = mapMember (module, "flex"); kind == 3 && flex != nullptr && flex->size() > 0)
                {
                    auto& source = context.patch.oscSources[(std::size_t) i];
                    source.spectralFilterOn = importSerumCurve (*flex, source.spectralFilter);
                }
            }
        }

        if (const auto* markers = member (osc, "sliceMarkers");
            markers != nullptr && (markers->kind == Kind::NumberArray || markers->kind == Kind::Array))
        {
            std::vector<float> slices;
            // Positions are limited to 0 to 1 and sorted, and those that are not finite are
            // dropped before the sort, where NaN would break the ordering. An empty list in the
            // tree clears the slices, while a missing one leaves them alone.
            for (const float m : floatsOf (*markers))
                if (std::isfinite (m))
                    slices.push_back (std::clamp (m, 0.0f, 1.0f));
            std::sort (slices.begin(), slices.end());
            context.patch.oscSources[(std::size_t) i].slices = std::move (slices);
        }

        importSerumWavetable (context, i, wavetable);
    }
}

// The noise source is stored as the fourth oscillator, with its own sub-module inside, but both
// write to the single noise module of the patch.
void importSerumNoise (SerumImportContext& context)
{
    const auto* osc = mapMember (&context.root, "Oscillator3");
    if (osc == nullptr)
        return;

    readSerumPlainParams (context, ModuleType::noise, 0, plainParams (osc), "Oscillator(Noise)");
    const auto* noise = mapMember (osc, "NoiseOsc3");
    if (noise == nullptr)
        return;

    // Read after the outer module, so where both set the same parameter this value stands.
    readSerumPlainParams (context, ModuleType::noise, 0, plainParams (noise), "NoiseOsc");

    auto& patch = context.patch;
    const auto relative = text (member (noise, "relativePathToNoiseSample"));
    const auto absolute = text (member (noise, "pathToNoiseSample"));
    const auto stored = firstNonEmpty (relative, absolute);
    patch.noiseSampleRef.name = fileNameOf (stored, true);
    patch.noiseSampleRef.path = stored;

    // No trim module is passed, so the noise is taken whole. Success returns early, since neither
    // a file nor a kept reference is needed then.
    if (auto sample = decodeChannels (member (noise, "embeddedNoiseData"), member (noise, "sampleRate"),
                                      patch.noiseSampleRef.name))
    {
        patch.noiseSample = std::move (sample);
        patch.noiseSampleRef.embedded = true;
        return;
    }

    if (stored.isEmpty())
        return;

    if (const auto file = content().resolveInside (ContentKind::Noises, relative, absolute); isSafeRegularFile (file))
        patch.noiseSample = dsp::loadSampleFile (file);
    else if (isEnabled (patch, ModuleType::noise, 0))
        context.note ("Noise sample not found: " + stored);

    // Covers a file that was not found as well as one whose load gave null.
    if (patch.noiseSample == nullptr)
        patch.noiseKept = keepSerumReference (*noise, ContentKind::Noises);
}

} // namespace nemra
