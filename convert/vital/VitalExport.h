#pragma once

#include "convert/PlayedRoutes.h"
#include "convert/vital/VitalFilters.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nemra
{

/** Vital's default settings: 775 keys with their numbers (single-precision values), sorted by
    key in byte order. */
const std::vector<std::pair<std::string, double>>& vitalDefaultSettings();

/** Sets a number key that the settings already hold (none is added). A value that is not a
    finite number writes the key's default: JSON has no form for it. */
void setVitalSetting (juce::DynamicObject& settings, const juce::String& key, double value);

/** The Vital folder in the user's documents (not created here). */
juce::File vitalFolder();

/** The Vital tempo index 1..12 whose length is nearest in ratio to a length in beats. */
int vitalTempoIndex (double beats);

/** The single-precision value next to x (x narrowed, or one or two steps either side) whose f
    comes nearest the target. Vital keeps its settings in single precision; a setting that reads
    back as exactly what it was written for keeps round trips from drifting. */
double settleVitalSetting (const std::function<double (double)>& f, double target, double x);

/** invertCurve over lo..hi, settled as above; a target beyond f (lo) or f (hi) is taken as that end. */
double invertVitalSetting (const std::function<double (double)>& f, double target, double lo, double hi);

/** The Vital resonance that the import reads back as the own resonance (0..100) of a filter
    calibrated by the descriptor at a Vital cutoff note; of the filter effect when `effect` (at a
    whole band pass when `wholeBand`). */
double vitalResonanceFor (const VitalFilterDesc& desc, double cutoff, double ownResonance, bool effect = false, bool wholeBand = false);

/** The Vital cutoff note that the import reads back as the own normalised cutoff, less the
    semitones key tracking adds. */
double vitalCutoffFor (float ownCutoff, double keyTrackOffset);

/** The state of one Vital export, shared by its steps. */
struct VitalExport
{
    VitalExport (Patch working, juce::StringArray& notesOut);

    Patch patch; // the prepared copy of the sound
    juce::StringArray& notes;
    juce::DynamicObject::Ptr settings;
    juce::DynamicObject::Ptr top;
    juce::DynamicObject::Ptr sample;
    juce::Array<juce::var> wavetables, lfos, modulations, customWarps, randomValues;
    std::array<double, 2> filterDb {};
    bool serial = false;
    std::array<double, 3> levelFactors { 1.0, 1.0, 1.0 }; // what each oscillator's level was divided by
    bool sampleTaken = false;
    std::vector<int> effectOrder;
    std::vector<PlayedRoute> routes; // the sound's routes as they play (none on a route's own settings), bypassed ones too
    std::array<int, 2> keytrackSlots { -1, -1 }; // the routes each filter's partial key track is written as
    std::array<int, 2> envelopeLfos { -1, -1 }; // the LFOs written as Vital's envelopes 5 and 6
    std::array<juce::NamedValueSet, 2> envelopeKeysBefore; // what those envelopes' keys held before
    std::map<std::int32_t, int> unitEffects;     // each effect unit written (by id): its Vital effect (9: the EQ's middle band)
    double outputGain = 1.0; // what the effects written play louder in Nemra than in Vital, for the main volume

    /** The working patch's value of a parameter instance, by the parameter's id. */
    float value (ModuleType module, int instance, const char* id) const;
    bool on (ModuleType module, int instance, const char* id) const { return value (module, instance, id) > 0.5f; }

    void set (const juce::String& key, double number) { setVitalSetting (*settings, key, number); }

    /** The Vital name of an own source: an LFO written as envelope 5 or 6 as that envelope. */
    juce::String sourceName (ModSource source) const;
    void note (const juce::String& text);
};

/** Vital's velocity tracking where the sound holds it as the import makes it (each playing
    oscillator's level and the noise's lowered, a route from velocity on each giving it back): the
    routes are taken out and the levels raised back; returns the tracking (0..1), 0 where there is
    none. */
double takeVitalVelocityTrack (Patch& sound);

/** The export steps, in the order vitalPresetDocument runs them. */
void exportVitalFilters (VitalExport&);
void exportVitalOscillators (VitalExport&);
void exportVitalNoise (VitalExport&);
void exportVitalEnvelopes (VitalExport&);
void exportVitalLfos (VitalExport&);
void exportVitalMacros (VitalExport&);
void exportVitalEffects (VitalExport&);
void exportVitalRoutes (VitalExport&);
/** Envelope 1's decay power again where the routes written move its sustain: the import bends the
    decay over their travel. */
void exportVitalDecayUnderRoutes (VitalExport&);

/** Base64 of 16-bit little-endian samples. */
/** Writes "volume" for the working patch's main volume (past its top on the voices' amp) times
    the export's output gain. */
void writeVitalVolume (VitalExport& ex);

juce::String vitalSamplesBase64 (const std::vector<std::int16_t>& samples);

/** Fills a sample object with one second of white noise at 44.1 kHz from JUCE's random
    generator with that seed, named "White Noise". */
void setVitalWhiteNoise (juce::DynamicObject& sample, int seed);

/** The Vital preset document of the sound; notes on what was approximated or left out are
    appended. Prepares a copy of the sound first, which renders offline (may take seconds). */
juce::var vitalPresetDocument (const Patch& sound, juce::StringArray& notes);

/** Writes the sound as a Vital preset, creating missing folders. On failure sets the error to
    "could not write " + the file's full path and returns false; the notes gathered are kept
    either way. Message thread or a worker; never the audio thread. */
bool exportVitalPreset (const Patch& sound, const juce::File& file, juce::StringArray& notes, juce::String& error);

} // namespace nemra
