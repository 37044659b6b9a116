#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace nemra
{

/** A Hive preset text as the importer reads it: sections of key/value text, the modulation
    source names and the metadata. */
struct H2pPreset
{
    std::map<juce::String, std::map<juce::String, juce::String>> sections;
    juce::StringArray sourceNames;
    juce::String author;
    juce::String description;
    juce::String categories;

    bool has (const juce::String& section, const juce::String& key) const;
    /** The value text; empty when absent. */
    juce::String getString (const juce::String& section, const juce::String& key) const;
    /** The leading number of the value (0 when none or not finite); the default when absent. */
    double getDouble (const juce::String& section, const juce::String& key, double fallback) const;
    /** The leading integer of the value (saturated, 0 when none); the default when absent. */
    int getInt (const juce::String& section, const juce::String& key, int fallback) const;

private:
    const juce::String* find (const juce::String& section, const juce::String& key) const;
};

/** Fills the preset from the text; false when it is not a Hive preset or holds no values. */
bool parseH2pText (const juce::String& text, H2pPreset& out);

/** Largest decoded binary block. */
constexpr std::int64_t kMaxHiveBinaryBytes = 4'194'304;

/** The binary block after "$$$$"; empty when there is none or it is malformed. */
std::vector<std::uint8_t> decodeHiveBinary (const juce::String& text);

struct HiveGridEntry
{
    juce::String name; // at most 8 characters
    bool enabled = false;
};

struct HiveChunks
{
    bool gridRead = false;
    std::vector<HiveGridEntry> grid; // at most 16, in grid order
    std::array<juce::String, 2> wavetableNames;
};

/** The effect grid and the two oscillators' wavetable file names of the binary block. */
HiveChunks readHiveChunks (const juce::String& text);

} // namespace nemra
