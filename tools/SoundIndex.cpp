/*
 * Keeps a searchable table of fingerprints for the preset files found on disk. A scan on the
 * background thread loads the saved table, walks the folders, reuses entries whose file time is
 * unchanged, then renders and fingerprints the rest one at a time, putting each into the shared
 * list and saving as it goes. Searches read that list under the same lock, so they can run during
 * a scan and see what is finished so far. An interrupted scan leaves a table that the next one
 * continues.
 */
#include "tools/SoundIndex.h"

#include "engine/OfflineRender.h"
#include "model/ContentLocations.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace nemra
{

namespace
{

// The 8 are the seven figures after the bands and the valid flag. The pitch is not stored, so it
// reads back as 0; comparison does not use it.
constexpr int kValueCount = SoundFingerprint::numBands + 8;
constexpr std::int64_t kMaxIndexFileBytes = std::int64_t (64) << 20;
constexpr double kRenderRate = 44100.0;
constexpr double kRenderSeconds = 1.6;
constexpr int kSaveEvery = 50;

// Lets shutdown() reach the index without creating it: null until instance() has been called.
std::atomic<SoundIndex*> processIndex { nullptr };

// std::to_chars ignores the locale, so the decimal mark is a point everywhere and cannot be
// confused with the commas between values.
void appendFixed (std::string& out, float value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    out.append (buffer, result.ec == std::errc() ? result.ptr : buffer);
}

// The whole token has to be a number, so "1.5x" fails. std::from_chars accepts "inf" and "nan",
// which the last test turns away.
bool parseFloat (const juce::String& token, float& value)
{
    const auto text = token.trim().toStdString();
    const char* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite (value);
}

bool parseInt64 (const juce::String& token, std::int64_t& value)
{
    const auto text = token.trim().toStdString();
    const char* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

/** UTF-8 text, or, for files in the older 8-bit form, one character per byte. */
juce::String decodeText (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    if (isStrictUtf8 (data, bytes.getSize()))
        return textFromUtf8 (data, bytes.getSize());

    std::u32string wide;
    wide.reserve (bytes.getSize());
    for (size_t i = 0; i < bytes.getSize(); ++i)
        wide.push_back ((char32_t) (unsigned char) data[i]);
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (wide.c_str())));
}

/** Lower-case extensions (with the dot) of every preset type the preset reader opens. */
const std::set<juce::String>& presetExtensions()
{
    static const std::set<juce::String> extensions = [] {
        std::set<juce::String> result;
        for (const auto& pattern : juce::StringArray::fromTokens (presetFileWildcard(), ";", ""))
            result.insert (pattern.fromFirstOccurrenceOf ("*", false, false).toLowerCase());
        return result;
    }();
    return extensions;
}

} // namespace

juce::String soundIndexLine (const SoundIndex::Entry& entry)
{
    const auto& fp = entry.fingerprint;
    std::string values;
    for (const float db : fp.bandDb)
    {
        appendFixed (values, db, 2);
        values += ',';
    }
    // This order is the file format: parseSoundIndexLine assigns values by position alone, so its
    // list and kValueCount have to change together with this one. Changing the header text as well
    // makes files in the old layout read as empty.
    for (const float figure : { fp.attack, fp.punchDb, fp.decayDb, fp.noisiness, fp.flux, fp.levelWobbleDb,
                                fp.brightnessDrift })
    {
        appendFixed (values, figure, 4);
        values += ',';
    }
    values += fp.valid ? '1' : '0';
    return entry.path + "|" + juce::String (entry.modified) + "|" + juce::String (values);
}

bool parseSoundIndexLine (const juce::String& line, SoundIndex::Entry& entry)
{
    const int second = line.lastIndexOfChar ('|');
    if (second < 0)
        return false;
    const int first = line.substring (0, second).lastIndexOfChar ('|');
    if (first < 0)
        return false;

    const auto values = juce::StringArray::fromTokens (line.substring (second + 1), ",", "");
    if (values.size() != kValueCount)
        return false;

    // Filled apart from the caller's entry, which stays untouched when a later value turns out
    // unreadable.
    SoundIndex::Entry parsed;
    parsed.path = line.substring (0, first);
    if (! parseInt64 (line.substring (first + 1, second), parsed.modified))
        return false;

    auto& fp = parsed.fingerprint;
    float* figures[] = { &fp.attack, &fp.punchDb, &fp.decayDb, &fp.noisiness, &fp.flux, &fp.levelWobbleDb,
                         &fp.brightnessDrift };
    for (int i = 0; i < kValueCount - 1; ++i)
    {
        float& target = i < SoundFingerprint::numBands ? fp.bandDb[(size_t) i] : *figures[i - SoundFingerprint::numBands];
        if (! parseFloat (values[i], target))
            return false;
    }
    fp.valid = leadingInt (values[kValueCount - 1].toStdString()) != 0;
    entry = std::move (parsed);
    return true;
}

SoundIndex::SoundIndex (const ContentLocations& contentLocations)
    : juce::Thread ("Nemra sound index"), locations (contentLocations)
{
}

SoundIndex::~SoundIndex()
{
    // The thread works on this object's members, so it has to end before they are destroyed. The
    // exchange below clears the pointer only if it names this object, leaving another index's
    // registration alone.
    stop();
    SoundIndex* self = this;
    processIndex.compare_exchange_strong (self, nullptr);
}

void SoundIndex::stop()
{
    // A wait of -1 has no limit: juce::Thread kills a thread only when a timed wait runs out.
    stopThread (-1);
}

SoundIndex& SoundIndex::instance()
{
    static SoundIndex index (ContentLocations::instance());
    processIndex.store (&index);
    return index;
}

void SoundIndex::shutdown()
{
    if (auto* index = processIndex.load())
        index->stop();
}

void SoundIndex::start()
{
    // A request made during a scan is dropped, so a preset added behind the folder walk waits for
    // the next start.
    if (! isThreadRunning())
        startThread();
}

void SoundIndex::rebuild()
{
    // With the old scan ended first, it cannot write into the cleared list. The flag is set before
    // the thread starts, because run() reads it at once.
    stop();
    {
        const juce::ScopedLock sl (lock);
        list.clear();
    }
    rebuildRequested = true;
    start();
}

juce::File SoundIndex::indexFile() const
{
    return locations.userFolder().getChildFile (fileName);
}

void SoundIndex::load()
{
    loadEntries ({});
}

bool SoundIndex::loadEntries (const std::function<bool()>& shouldStop)
{
    std::vector<Entry> parsed;
    const auto file = indexFile();
    juce::MemoryBlock bytes;
    // A file that fails a test here leaves parsed empty, and a scan then renders every preset. One
    // unreadable line costs only its own entry.
    if (isSafeRegularFile (file, kMaxIndexFileBytes) && file.loadFileAsData (bytes))
    {
        const auto lines = juce::StringArray::fromLines (decodeText (bytes));
        if (lines.size() > 0 && lines[0] == header)
        {
            for (int i = 1; i < lines.size(); ++i)
            {
                if (shouldStop && shouldStop())
                    return false;
                Entry entry;
                if (parseSoundIndexLine (lines[i], entry))
                    parsed.push_back (std::move (entry));
            }
        }
    }

    const juce::ScopedLock sl (lock);
    list = std::move (parsed);
    return true;
}

bool SoundIndex::save() const
{
    // Held through the write as well, so the list cannot change halfway and two saves cannot
    // overlap; searches wait meanwhile.
    const juce::ScopedLock sl (lock);
    juce::MemoryOutputStream text;
    text << header << "\r\n";
    for (const auto& entry : list)
        text << soundIndexLine (entry) << "\r\n";

    const auto file = indexFile();
    return file.getParentDirectory().createDirectory() && file.replaceWithData (text.getData(), text.getDataSize());
}

std::vector<SoundIndex::Result> SoundIndex::findSimilar (const SoundFingerprint& query, const SearchWeights& weights,
                                                         int maxResults) const
{
    std::vector<Result> results;
    // Besides saving work, this keeps a negative count from becoming a huge size_t below.
    if (maxResults <= 0)
        return results;

    const juce::ScopedLock sl (lock);
    // The ranking holds indices into list, so the lock has to stay until the paths are copied out
    // at the end.
    std::vector<std::pair<float, size_t>> ranked;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (! list[i].fingerprint.valid)
            continue;
        const float d = query.distance (list[i].fingerprint, weights);
        // A NaN distance would break the ordering that partial_sort relies on.
        if (std::isfinite (d))
            ranked.emplace_back (d, i);
    }

    const size_t count = std::min (ranked.size(), (size_t) maxResults);
    std::partial_sort (ranked.begin(), ranked.begin() + (std::ptrdiff_t) count, ranked.end(),
                       [] (const auto& x, const auto& y) { return x.first < y.first; });

    for (size_t r = 0; r < count; ++r)
    {
        const auto& path = list[ranked[r].second].path;
        Result result;
        result.path = path;
        result.name = path.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
        result.folder = path.upToLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("/", false, false);
        // Maps distance to percent: 0 gives 100, 1 gives about 55, and the 10 returned for an
        // invalid query gives about 0.25.
        result.similarity = 100.0f * std::exp (-0.6f * ranked[r].first);
        results.push_back (std::move (result));
    }
    return results;
}

int SoundIndex::countIndexed() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (list.begin(), list.end(), [] (const Entry& e) { return e.fingerprint.valid; });
}

std::vector<SoundIndex::Entry> SoundIndex::entries() const
{
    const juce::ScopedLock sl (lock);
    return list;
}

juce::Array<juce::File> SoundIndex::indexedFolders() const
{
    juce::Array<juce::File> folders;
    folders.add (locations.userFolder().getChildFile ("Presets"));
    folders.add (locations.serum2PresetFolder().getChildFile ("Presets"));
    folders.addArray (locations.findSpireFactoryPresets());
    return folders;
}

juce::Array<juce::File> SoundIndex::collectPresetFiles() const
{
    juce::Array<juce::File> files;
    for (const auto& folder : indexedFolders())
    {
        if (! folder.isDirectory())
            continue;

        juce::Array<juce::File> found;
        for (const auto& item : juce::RangedDirectoryIterator (folder, true, "*",
                                                               juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                               juce::File::FollowSymlinks::noCycles))
        {
            // This empty result does not mean that no presets exist; run() checks the same flag
            // before using it.
            if (threadShouldExit())
                return {};
            const auto& file = item.getFile();
            if (presetExtensions().count (file.getFileExtension().toLowerCase()) != 0
                && isSafeRegularFile (file, kMaxPresetFileBytes))
                found.add (file);
        }
        // Directory iteration promises no order; sorting makes the scan order and the saved file
        // repeatable.
        found.sort();
        files.addArray (found);
    }
    return files;
}

SoundFingerprint SoundIndex::fingerprintPreset (const juce::File& file) const
{
    Patch patch = makeInitPatch();
    juce::String error;
    if (! loadPresetFile (file, patch, error))
        return {};
    patch.sequencer = SequencerSettings();

    // Note 48 is C3, about 130.8 Hz in standard tuning and the pitch the bands are aligned to, so
    // a preset that sounds as played needs almost no shift. The callback lets a stop end the
    // render early; what was rendered is still fingerprinted here, and run() discards that result.
    const auto buffer = renderPatch (patch, { { 48, 100.0f, 0.0, 1.0 } }, kRenderSeconds, kRenderRate, 512, 120.0,
                                     [this] { return threadShouldExit(); });
    const int n = buffer.getNumSamples();
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    std::vector<float> mono ((size_t) n);
    for (int i = 0; i < n; ++i)
        mono[(size_t) i] = 0.5f * (left[i] + right[i]);
    return computeSoundFingerprint (mono.data(), n, kRenderRate, true);
}

void SoundIndex::run()
{
    progressValue = 0.0f;
    // One successful read serves all later scans. After a rebuild the file is skipped, since its
    // entries would match by file time and be reused; loaded is set then too, so a later scan does
    // not bring them back.
    if (! loaded && ! rebuildRequested && ! loadEntries ([this] { return threadShouldExit(); }))
    {
        progressValue = 1.0f;
        return; // read again by the next scan
    }
    loaded = true;
    rebuildRequested = false;

    const auto files = collectPresetFiles();
    if (threadShouldExit())
    {
        progressValue = 1.0f;
        return; // an interrupted folder walk would drop every entry it did not reach
    }

    std::map<juce::String, Entry> previous;
    {
        const juce::ScopedLock sl (lock);
        for (const auto& entry : list)
            previous[entry.path] = entry;
    }

    std::vector<Entry> fresh;
    std::vector<size_t> todo;
    fresh.reserve ((size_t) files.size());
    for (const auto& file : files)
    {
        Entry entry;
        entry.path = file.getFullPathName();
        entry.modified = file.getLastModificationTime().toMilliseconds();
        const auto known = previous.find (entry.path);
        // Any difference in time counts, not just a newer one, so an older file copied over a
        // preset is rendered again. Presets gone from disk drop out, as only files just found
        // enter fresh.
        if (known != previous.end() && known->second.modified == entry.modified)
            entry.fingerprint = known->second.fingerprint;
        else
            todo.push_back (fresh.size());
        fresh.push_back (std::move (entry));
    }

    // Entries still to render carry no time until they are tried, so that an interrupted scan
    // tries them again while a preset that failed stays failed until it changes.
    {
        const juce::ScopedLock sl (lock);
        list = fresh;
        for (const size_t position : todo)
            list[position].modified = 0;
    }

    size_t done = 0;
    for (const size_t position : todo)
    {
        if (threadShouldExit())
            break;

        const auto fingerprint = fingerprintPreset (juce::File (fresh[position].path));
        if (threadShouldExit())
            break; // a cut-short render is no description of the preset

        {
            const juce::ScopedLock sl (lock);
            // load() can replace the list between renders; the path test keeps a result from
            // landing on another preset's entry.
            if (position < list.size() && list[position].path == fresh[position].path)
            {
                list[position].fingerprint = fingerprint;
                list[position].modified = fresh[position].modified;
            }
        }

        ++done;
        progressValue = (float) done / (float) todo.size();
        // A process that ends abruptly loses only the renders since the last successful save.
        if (done % kSaveEvery == 0)
            save();
        wait (2);
    }

    progressValue = 1.0f;
    // Reached after an interrupted render loop too, so finished renders are kept. With nothing to
    // render the file is left as it was, even when presets were removed; their lines go at the
    // next save.
    if (! todo.empty())
        save();
}

} // namespace nemra
