/*
 * Turns a handful of sound parameters into finished patches and gathers them in a library of
 * presets. A recipe sets up a PresetBuilder, adds optional layers according to its arguments and
 * passes it to addFactoryPreset, which stores a copy; the loop recipe instead reworks the entry
 * that the drumkit recipe has just stored. The category functions are listed in one fixed table.
 * buildFactoryLibrary runs that table into a single library, while the installer walks the same
 * table and keeps one category in memory at a time.
 */
#include "factory/FactoryLibrary.h"
#include "factory/FactoryRecipes.h"

#include <algorithm>

namespace nemra
{
namespace recipes
{

// The notes all start at beat 0 with length 1 and velocity 0.787, so they sound together as one
// block chord. An empty list gives an empty vector.
std::vector<SeqNote> chordNotes (std::initializer_list<int> notes)
{
    std::vector<SeqNote> result;
    for (const int note : notes)
        result.push_back (makeSeqNote (0.0, 1.0, note, 0.787f));
    return result;
}

} // namespace recipes

using namespace recipes;

//==============================================================================
void addFactoryPreset (FactoryLibrary& library, const PresetBuilder& builder)
{
    // Category and name are stored beside the patch as well as inside it. The installer takes the
    // folder, file name and loudness target from the outer copies, so a later change of category
    // has to be made in both places.
    library.push_back ({ builder.patch.category, builder.patch.name, builder.patch });
}

// Returns the index of the new entry, so a caller can go on editing it. An index stays right when
// the library grows, where a reference could dangle.
int addDrumkitPreset (FactoryLibrary& library, const juce::String& name, float kickDecay, float snareDecay,
                      float hatDecay, float drive, bool crush, int character)
{
    PresetBuilder b ("Drumkit", name);

    // Zones: kick (A) on keys 0-47, snare (B) 48-59, hat (C) 60-127.
    b.wavetable (A, "Sub Sine", 0.85f, 1.0f);
    // With pitch tracking at 0 the drum keeps one pitch over its whole zone, set by the coarse
    // value. The three key ranges meet without overlapping, so a key plays a single drum.
    b.set (ModuleType::osc, A, "pitchTrack", 0.0f);
    b.set (ModuleType::osc, A, "coarse", -24.0f);
    b.set (ModuleType::osc, A, "keyMin", 0.0f);
    b.set (ModuleType::osc, A, "keyMax", 47.0f);

    b.fm (B, 0.6f, 6, { 1.0f, 1.62f, 1.0f, 1.0f }, { 40.0f, 75.0f, 100.0f }, 100.0f);
    b.set (ModuleType::osc, B, "pitchTrack", 0.0f);
    b.set (ModuleType::osc, B, "coarse", -5.0f);
    b.set (ModuleType::osc, B, "keyMin", 48.0f);
    b.set (ModuleType::osc, B, "keyMax", 59.0f);

    b.fm (C, 0.4f, 0, { 1.0f, 3.37f, 8.13f, 11.9f }, { 90.0f, 90.0f, 90.0f }, 85.0f);
    b.set (ModuleType::osc, C, "pitchTrack", 0.0f);
    b.set (ModuleType::osc, C, "coarse", 36.0f);
    b.set (ModuleType::osc, C, "keyMin", 60.0f);
    b.set (ModuleType::osc, C, "keyMax", 127.0f);

    // Only the hat passes the filter.
    b.throughFilter ({ C }).filter ("High 24", 6000.0f, 8.0f, 0.0f, kFilter1);
    // The amp envelope is shared by the three drums, so it takes the longest decay plus 0.1 to
    // avoid cutting off a zone's own envelope. Decays of 0.3, 0.16 and 0.06 give 0.4.
    b.ampEnvelope (0.0f, std::max ({ kickDecay, snareDecay, hatDecay }) + 0.1f, 0.0f, 0.1f);

    // Each zone's level comes from its own envelope.
    for (const int osc : { A, B, C })
        b.set (ModuleType::osc, osc, "level", 0.0f);
    b.envelope (kEnv2, 0.0f, kickDecay, 0.0f, kickDecay).modulate (env2, oscParam (A, "level"), 85.0f, unipolar);
    b.envelope (kEnv3, 0.0f, snareDecay, 0.0f, snareDecay).modulate (env3, oscParam (B, "level"), 65.0f, unipolar);
    b.envelope (kEnv4, 0.0f, hatDecay, 0.0f, hatDecay).modulate (env4, oscParam (C, "level"), 45.0f, unipolar);

    // A one-shot pitch fall of up to 36 semitones on the kick.
    b.lfo (oscParam (A, "coarse"), 28.125f, 14.0f, decayShape(), unipolar, 0.0f, 0.0f, retrigger);
    // The index is fixed at 0, so this relies on the pitch LFO above being the first one added to
    // the builder. Another LFO placed before it would receive the one-shot mode instead.
    b.set (ModuleType::lfo, 0, "mode", 2.0f); // one-shot (Envelope)

    // Character 0 stays static, without drift or velocity response. A value above 3 would get this
    // block and still fall into the default effects below.
    if (character > 0)
    {
        b.drift (6.0f, 10.0f, 15.0f, 15.0f);
        b.set (ModuleType::global, 0, "amp", 0.15f);
        b.modulate (modsrc::velocity, globalParam ("amp"), 35.0f, unipolar)
            .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 8.0f, unipolar);
    }

    // The character picks the effects chain. The crush flag matters only in the default branch,
    // and case 2 uses neither crush nor drive.
    switch (character)
    {
        case 1:
            b.distortion ("Soft Clip", drive, 100.0f)
                .compressor (0.4f, 3.0f, 3.0f, 80.0f, 1.3f)
                .reverb (22.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
            break;
        case 2:
            b.tape (40.0f, 25.0f, 15.0f, 15.0f)
                .bitcrusher (11.0f, 2.0f, 30.0f)
                .compressor (0.45f, 4.0f, 2.0f, 70.0f, 1.3f)
                .reverb (12.0f, 35.0f, 2, 40.0f, 35.0f, 80.0f);
            break;
        case 3:
            b.distortion ("Diode 1", drive, 100.0f)
                .compressor (0.35f, 8.0f, 1.0f, 50.0f, 1.5f)
                .reverb (25.0f, 80.0f, 4, 40.0f, 35.0f, 80.0f);
            break;
        default:
            if (crush)
                b.distortion ("Bitcrush", drive, 40.0f);
            else
                b.distortion ("Soft Clip", drive, 100.0f);
            b.compressor (0.45f, 4.0f, 1.0f, 60.0f, 1.3f).reverb (8.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
            break;
    }

    addFactoryPreset (library, b);
    // The preset was appended last, so its index is the size less one.
    return (int) library.size() - 1;
}

void addLoopPreset (FactoryLibrary& library, const juce::String& name, const std::vector<DrumHit>& notes,
                    double length, float kickDecay, int character)
{
    // The whole kit is built and stored first, and the groove is then written into the stored
    // copy. Snare decay, hat decay and drive are the same for all loops; the kick decay and
    // character vary.
    const int index = addDrumkitPreset (library, name, kickDecay, 0.16f, 0.06f, 25.0f, false, character);
    // This reference is valid only while nothing more is added to the library.
    auto& entry = library[(size_t) index];
    // Replaces the "Drumkit" category set by the kit recipe, in the entry and in its patch, so
    // that the install folder and the saved patch agree.
    entry.category = "Loop";
    entry.patch.category = "Loop";

    auto& clip = entry.patch.sequencer.clips[0];
    // Drops whatever notes the slot started with, so the clip holds just the given hits.
    clip.notes.clear();
    for (const auto& hit : notes)
        clip.notes.push_back (makeSeqNote (hit.start, hit.length, hit.note, hit.velocity));
    clip.regionEnd = length;
    clip.span = 3;
    clip.launchRetrig = true;
    clip.noteGate = true;
    clip.launchQuant = 0;
    clip.name = "Groove";
    // Has to name the slot filled above, which is clip 0; the clip player is then switched on for
    // this preset.
    entry.patch.sequencer.spanClip = 0;
    patchParam (entry.patch, ModuleType::global, 0, "clipOn") = 1.0f;
}

// Operator 4 comes before operator 2 in the parameters but after it in the level list passed to
// fm, so take care when reordering either one.
void addElectricPianoPreset (FactoryLibrary& library, const juce::String& name, float operator4Level,
                             float operator2Level, float tremolo, bool tube, bool chorus)
{
    PresetBuilder b ("E Piano", name);
    b.fm (A, 0.7f, 4, { 1.0f, 1.0f, 1.0f, 14.0f }, { operator2Level, 70.0f, operator4Level }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.4f, 0.0f, 0.3f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .modulate (modsrc::velocity, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.001f, 3.0f, 0.25f, 0.45f)
        .velocity (30.0f);
    // The tremolo moves the oscillator's pan, not its level. A depth of 0 or less adds no LFO.
    if (tremolo > 0.0f)
        b.lfo (oscParam (A, "pan"), tremolo, 4.5f, sineShape(), bipolar, 0.0f, 0.0f, retrigger);
    if (tube)
        b.distortion ("Tube", 25.0f, 60.0f);
    if (chorus)
        b.chorus (30.0f, 0.4f, 6.0f, 9.0f, 10.0f);
    b.reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// pitchDrop is in semitones. The factor 0.78125 is 100 / 128 and turns it into a modulation amount
// for "coarse", the same scale on which 28.125 gives the drumkit's 36 semitones; a drop of 12
// becomes 9.375. Both oscillators get the same amount, so the interval between them holds during
// the swoop.
void addHooverPreset (FactoryLibrary& library, const juce::String& name, float detune, float sweepDepth,
                      float pitchDrop, float cutoffHz, float drive)
{
    PresetBuilder b ("Hoover", name);
    b.wavetable (A, "PWM Sweep", 0.7f, 128.0f)
        .unison (A, 7, detune, 80.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.5f, 1.0f)
        .unison (B, 5, detune * 0.8f, 70.0f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .lfo (oscParam (A, "wtPos"), sweepDepth, 3.0f, triangleShape(), bipolar, 0.0f, 0.0f, retrigger)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", cutoffHz, 15.0f, 0.0f, kFilter1)
        // The downward pitch swoop at each note start.
        .envelope (kEnv3, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env3, oscParam (A, "coarse"), pitchDrop * 0.78125f, unipolar)
        .modulate (env3, oscParam (B, "coarse"), pitchDrop * 0.78125f, unipolar)
        .ampEnvelope (0.005f, 1.0f, 1.0f, 0.3f)
        .mono (true, 0.08f)
        .chorus (35.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .distortion ("Tube", drive, 60.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addOrganPreset (FactoryLibrary& library, const juce::String& name, int partials, float tilt, float oddEven,
                     float rotorDepth, bool percussion, bool overdrive)
{
    PresetBuilder b ("Organ", name);
    b.additive (A, 0.65f, partials, tilt, oddEven, 0.0f)
        .additive (B, 0.35f, 6, 40.0f, 0.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.005f, 0.5f, 1.0f, 0.08f);
    if (percussion)
    {
        // Only the envelope sounds the percussion partials.
        b.additive (C, 0.4f, 3, 80.0f, 0.0f, 0.0f)
            .pitch (C, 1, 7, 0.0f)
            .envelope (kEnv2, 0.0f, 0.3f, 0.0f, 0.1f)
            .modulate (env2, oscParam (C, "level"), 40.0f, unipolar);
        // The base level is zeroed after the oscillator is set up, leaving Env 2 as the source of
        // its level. Otherwise the percussion would sound on for as long as the key is held.
        b.set (ModuleType::osc, C, "level", 0.0f);
    }
    // One depth drives both halves of the rotor effect at the same rate, with the pitch part
    // scaled down to 15%: a depth of 20 gives 3 on "fine" and 20 on "pan".
    if (rotorDepth > 0.0f)
        b.lfo (oscParam (A, "fine"), rotorDepth * 0.15f, 6.5f, sineShape(), bipolar, 0.0f, 0.0f, retrigger)
            .lfo (oscParam (A, "pan"), rotorDepth, 6.5f, sineShape(), bipolar, 0.0f, 0.0f, retrigger);
    if (overdrive)
        b.distortion ("Tube", 35.0f, 60.0f);
    b.chorus (20.0f, 0.8f, 6.0f, 9.0f, 10.0f).reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addPianoPreset (FactoryLibrary& library, const juce::String& name, float decay, float brightness, float stiffness,
                     float excitation, bool lofi, float reverbMix)
{
    PresetBuilder b ("Piano", name);
    b.physical (A, 0.75f, decay, brightness, excitation, 12.0f, stiffness)
        .unison (A, 3, 0.03f, 60.0f, 40.0f)
        // A short hammer click shaped by Env 2.
        .fm (B, 0.25f, 4, { 1.0f, 1.0f, 1.0f, 1.0f }, { 20.0f, 0.0f, 0.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.06f, 0.0f, 0.05f)
        .modulate (env2, oscParam (B, "level"), 25.0f, unipolar);
    // As with the organ percussion, a base level of 0 leaves the click to its envelope, so it dies
    // away at once while the string rings on.
    b.set (ModuleType::osc, B, "level", 0.0f);
    // The sustain is 0, so a held note still fades out, as on a real piano.
    b.ampEnvelope (0.001f, 6.0f, 0.0f, 0.4f)
        .velocity (40.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar);
    if (lofi)
        b.tape (35.0f, 30.0f, 20.0f, 10.0f).bitcrusher (12.0f, 2.0f, 25.0f);
    b.equalizer (90.0f, -2.0f, 6000.0f, 1.5f, false).reverb (reverbMix, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

//==============================================================================
FactoryLibrary buildFactoryLibrary()
{
    return buildFactoryLibrary ({});
}

// The order here is the order of presets in the library and of installation. The table is static
// because the returned span only points at it; a plain local array would be gone after the return.
std::span<const FactoryCategoryRecipe> factoryCategoryRecipes()
{
    static constexpr FactoryCategoryRecipe recipes[] = {
        addArpPresets,        addBassPresets,       addBellPresets,          addBrassPresets,      addChordPresets,
        addDrumPresets,       addDrumkitPresets,    addElectricPianoPresets, addGuitarPresets,     addHitPresets,
        addHooverPresets,     addInstrumentPresets, addKeyboardPresets,      addLeadPresets,       addLoopPresets,
        addMalletPresets,     addOrchestralPresets, addOrganPresets,         addPadPresets,        addPianoPresets,
        addPluckPresets,      addSeqPresets,        addSfxPresets,           addSoundscapePresets, addStringPresets,
        addSynthPresets,      addTemplatePresets,   addVoxPresets,           addWoodwindPresets,
    };
    return recipes;
}

// A stop is noticed between categories, and the presets gathered so far are returned with no sign
// that the library is incomplete, so a caller that can stop has to check for that itself. An empty
// function means the build runs to the end.
FactoryLibrary buildFactoryLibrary (const std::function<bool()>& shouldStop)
{
    FactoryLibrary library;
    // Reserving room for the full count avoids moving the stored patches as the library grows.
    library.reserve ((size_t) kFactoryPresetCount);
    for (auto* addCategory : factoryCategoryRecipes())
    {
        if (shouldStop != nullptr && shouldStop())
            break;
        addCategory (library);
    }
    return library;
}

} // namespace nemra
