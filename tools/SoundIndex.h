#pragma once

#include "tools/SoundFingerprint.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace nemra
{

class ContentLocations;

/** What every preset in the user's libraries sounds like: a background scan renders one note of
    each new or changed preset, fingerprints it and keeps the table in "SoundIndex.txt" in the
    user folder. The message thread starts, rebuilds and searches it; the entry list is guarded
    by one lock that is never held while rendering. */
class SoundIndex : public juce::Thread
{
public:
    struct Entry
    {
        juce::String path;
        std::int64_t modified = 0; // milliseconds since 1970
        SoundFingerprint fingerprint;
    };

    struct Result
    {
        juce::String path;
        juce::String name;   // file name without extension
        juce::String folder; // name of the folder holding the file
        float similarity = 0.0f; // percent
    };

    static constexpr const char* fileName = "SoundIndex.txt";
    static constexpr const char* header = "# Nemra sound index 2: spectra aligned to C3";

    /** An index over the locations' preset folders, kept in their user folder. */
    explicit SoundIndex (const ContentLocations& locations);
    /** Stops a running scan first (as shutdown does). */
    ~SoundIndex() override;

    /** The process-wide index over ContentLocations::instance(), made on first use. */
    static SoundIndex& instance();

    /** Stops the process-wide index's scan when the index exists: asks the thread, then waits
        until it has ended, however long that takes (a stop that gave up would kill it). A scan
        answers between files, between the blocks of a render and between the lines of the
        index file; the preset being read is read to its end first. Called when the last
        processor goes. */
    static void shutdown();

    /** Starts a scan when none is running. Message thread. */
    void start();

    /** Stops a running scan (as shutdown does), forgets every entry and scans everything again
        without reading the file. Message thread. */
    void rebuild();

    /** The entries nearest to the query, nearest first, at most maxResults of them. */
    std::vector<Result> findSimilar (const SoundFingerprint& query, const SearchWeights& weights,
                                     int maxResults) const;

    /** Entries with a valid fingerprint. */
    int countIndexed() const;

    /** A copy of the entry list. */
    std::vector<Entry> entries() const;

    /** 0..1 while scanning; 1 when idle. Any thread. */
    float progress() const noexcept { return progressValue.load (std::memory_order_relaxed); }

    /** Replaces the entry list with the file's entries (empty for a missing or foreign file). */
    void load();

    /** Writes the entry list over the file, creating its folder; false when it could not. */
    bool save() const;

    juce::File indexFile() const;

    /** The thread body: one scan of the preset folders. */
    void run() override;

private:
    /** Asks the thread to stop and waits, without a limit, until it has ended. */
    void stop();
    /** load(), asking `shouldStop` between lines; false, the list unchanged, when it said stop. */
    bool loadEntries (const std::function<bool()>& shouldStop);
    juce::Array<juce::File> indexedFolders() const;
    juce::Array<juce::File> collectPresetFiles() const;
    SoundFingerprint fingerprintPreset (const juce::File& file) const;

    const ContentLocations& locations;
    juce::CriticalSection lock;
    std::vector<Entry> list;
    std::atomic<float> progressValue { 1.0f };
    std::atomic<bool> loaded { false };
    std::atomic<bool> rebuildRequested { false };

    JUCE_DECLARE_NON_COPYABLE (SoundIndex)
};

/** One entry as a line of the index file (without the line end). */
juce::String soundIndexLine (const SoundIndex::Entry& entry);

/** Parses one line of the index file; false for a line of another shape. The path is everything
    before the last two "|", so paths holding "|" read back. */
bool parseSoundIndexLine (const juce::String& line, SoundIndex::Entry& entry);

} // namespace nemra
