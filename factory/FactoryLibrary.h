#pragma once

#include "factory/PresetBuilder.h"

#include <functional>
#include <span>
#include <vector>

namespace nemra
{

/** One entry of the factory library: its category (also its folder), its name (also its file
    name) and the sound, whose own name and category equal the two. */
struct FactoryPreset
{
    juce::String category;
    juce::String name;
    Patch patch;

    /** Trims the loudness (and adds a Utility boost when the main volume alone cannot reach the
        target), then writes "<name>.nemrapreset" into the category folder. `shouldStop` is asked
        before every block of the renders; a stop writes nothing. Returns whether the file was
        written. */
    bool write (const juce::File& categoryFolder, const std::function<bool()>& shouldStop = {});
};

using FactoryLibrary = std::vector<FactoryPreset>;

/** Appends the builder's patch (its effect units shared) under its own category and name. */
void addFactoryPreset (FactoryLibrary& library, const PresetBuilder& builder);

/** Appends the presets of one category, in library order. */
using FactoryCategoryRecipe = void (*) (FactoryLibrary&);

/** The categories' recipes in installation order. */
std::span<const FactoryCategoryRecipe> factoryCategoryRecipes();

/** The number of presets the categories' recipes append. */
constexpr int kFactoryPresetCount = 239;

/** The factory library in installation order. Builds in memory only; reads no file. */
FactoryLibrary buildFactoryLibrary();
/** The same, asking `shouldStop` before each category (the first use of a built-in table is slow):
    once it says so, the categories built so far. */
FactoryLibrary buildFactoryLibrary (const std::function<bool()>& shouldStop);

/** A drum note of a loop: note, start and length in beats, velocity 0..1. */
struct DrumHit
{
    int note;
    double start;
    double length;
    float velocity;
};

// Family builders: one recipe per instrument family, one preset per call.

/** A kit over the keyboard: kick on keys 0-47, snare 48-59, hat 60-127. Returns the new entry's
    index. `character` 1..3 picks a room, tape or industrial chain; anything else a plain one. */
int addDrumkitPreset (FactoryLibrary& library, const juce::String& name, float kickDecay, float snareDecay,
                      float hatDecay, float drive, bool crush, int character);
/** A drum kit playing its notes (36 kick, 50 snare, 72 hat) as clip slot 1 "Groove" in Offset span. */
void addLoopPreset (FactoryLibrary& library, const juce::String& name, const std::vector<DrumHit>& notes,
                    double length, float kickDecay, int character);
void addElectricPianoPreset (FactoryLibrary& library, const juce::String& name, float operator4Level,
                             float operator2Level, float tremolo, bool tube, bool chorus);
void addHooverPreset (FactoryLibrary& library, const juce::String& name, float detune, float sweepDepth,
                      float pitchDrop, float cutoffHz, float drive);
void addOrganPreset (FactoryLibrary& library, const juce::String& name, int partials, float tilt, float oddEven,
                     float rotorDepth, bool percussion, bool overdrive);
void addPianoPreset (FactoryLibrary& library, const juce::String& name, float decay, float brightness, float stiffness,
                     float excitation, bool lofi, float reverbMix);

} // namespace nemra
