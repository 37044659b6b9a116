#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <map>

namespace nemra
{

/** Sections of a Hive preset being written: name to "key=value" lines in first-write order. */
using HiveSections = std::map<juce::String, juce::StringArray>;

/** Sets the key's value in the section (created when missing); a key written again keeps its place. */
void setHiveValue (HiveSections& sections, const juce::String& section, const juce::String& key, const juce::String& value);

/** The Hive envelope or glide time knob 0..100 that gives t seconds. */
double hiveTimeKnob (double seconds);

/** Writes own envelope e (1-based) of the patch into a Hive envelope section. */
void writeHiveEnvelope (HiveSections& sections, const Patch& patch, const juce::String& section, int e);

/** The ".h2p" text of the sound, with line feeds; notes on what was approximated or left out
    are appended. Prepares a copy of the sound first, which renders offline (may take seconds). */
juce::String hivePresetText (const Patch& sound, juce::StringArray& notes);

/** Writes the sound as a Hive preset (UTF-8, CR LF line ends), creating missing folders. On
    failure sets the error to "could not write " + the file's full path and returns false; the
    notes gathered are kept either way. Message thread or a worker; never the audio thread. */
bool exportHivePreset (const Patch& sound, const juce::File& file, juce::StringArray& notes, juce::String& error);

} // namespace nemra
