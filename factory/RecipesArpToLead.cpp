#include "factory/FactoryRecipes.h"

// Arp to Lead.

namespace nemra::recipes
{

//==============================================================================
static void addArpCrystalSteps (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Crystal Steps");
    b.wavetable (A, "FM Bell", 0.7f, 40.0f)
        .unison (A, 2, 0.08f, 70.0f, 100.0f)
        .wavetable (B, "Glass", 0.4f, 1.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 4500.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (18.0f, 0.0f, 0.25f, 0.2f, 0.3f, kFilter1)
        .ampEnvelope (0.001f, 0.35f, 0.15f, 0.3f)
        .arp (0, 0.5f, 60.0f, 2, 12, 0)
        .delay (25.0f, 0.75, 40.0f, true, 1800.0f)
        .reverb (25.0f, 60.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addArpPresets (FactoryLibrary& library)
{
    addArpCrystalSteps (library);
}

//==============================================================================
static void addBassAcidLine (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Acid Line 303");
    b.wavetable (A, "Sync Saw", 0.75f, 1.0f)
        .throughFilter ({ A })
        .filter ("Acid Ladder", 450.0f, 65.0f, 20.0f, kFilter1)
        .filterEnvelope (38.0f, 0.0f, 0.18f, 0.0f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.3f, 0.8f, 0.05f)
        .mono (true, 0.06f)
        .velocity (25.0f)
        .distortion ("Overdrive", 35.0f, 55.0f)
        .delay (12.0f, 0.75, 25.0f, false, 1800.0f);
    addFactoryPreset (library, b);
}

void addBassPresets (FactoryLibrary& library)
{
    addBassAcidLine (library);
}

//==============================================================================
static void addBellTempleGong (FactoryLibrary& library)
{
    PresetBuilder b ("Bell", "BL - Temple Gong");
    b.fm (A, 0.6f, 0, { 1.0f, 1.41f, 2.76f, 5.4f }, { 55.0f, 45.0f, 30.0f }, 20.0f)
        .pitch (A, -1, 0, 0.0f)
        .pitchEnvelope ({ A }, -1.0f, 2.5f, 0.0f)
        .additive (B, 0.25f, 12, 60.0f, 40.0f, 0.0f)
        .pitch (B, -2, 0, 0.0f)
        .ampEnvelope (0.002f, 7.0f, 0.0f, 5.0f)
        .velocity (35.0f)
        .lfo (oscParam (A, "pan"), 25.0f, 0.3f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .reverb (40.0f, 90.0f, 1, 60.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addBellPresets (FactoryLibrary& library)
{
    addBellTempleGong (library);
}

//==============================================================================
void addBrassPresets (FactoryLibrary& library)
{
}

//==============================================================================
static void addChordDeepHouse (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Deep House Minor 7");
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 2, 0.08f, 70.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 1100.0f, 25.0f, 0.0f, kFilter1)
        .filterEnvelope (22.0f, 0.0f, 0.3f, 0.1f, 0.2f, kFilter1)
        .ampEnvelope (0.001f, 0.45f, 0.1f, 0.3f)
        .clip (chordNotes ({ 60, 63, 67, 70 }), 1.0, 1, 8, juce::String ("Min7"))
        .chorus (25.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .delay (18.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (25.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addChordPresets (FactoryLibrary& library)
{
    addChordDeepHouse (library);
}

//==============================================================================
static void addDrumClap (FactoryLibrary& library)
{
    // The stepped one-shot LFO opens the silent noise three times and then lets it fade.
    PresetBuilder b ("Drum", "DR - Clap");
    b.oscOff (A)
        .noise (1, 0.0f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 1300.0f, 12.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.3f, 0.0f, 0.2f)
        .lfo (noiseParam ("level"), 100.0f, 3.0f,
              stepShape ({ 1.0f, 0.05f, 0.95f, 0.05f, 0.9f, 0.75f, 0.6f, 0.48f, 0.38f, 0.3f, 0.22f, 0.16f, 0.11f, 0.07f,
                           0.04f, 0.0f }),
              unipolar, 0.0f, 0.0f, retrigger);
    b.set (ModuleType::lfo, 0, "mode", 2.0f); // one-shot (Envelope)
    b.reverb (18.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addDrumPresets (FactoryLibrary& library)
{
    addDrumClap (library);
}

//==============================================================================
void addDrumkitPresets (FactoryLibrary& library)
{
    addDrumkitPreset (library, "DK - Electro Kit", 0.35f, 0.16f, 0.06f, 20.0f, false, 0);
    addDrumkitPreset (library, "DK - Boom Bap Kit", 0.5f, 0.22f, 0.09f, 35.0f, true, 0);
    addDrumkitPreset (library, "DK - Tight House Kit", 0.3f, 0.12f, 0.05f, 15.0f, false, 0);
    addDrumkitPreset (library, "DK - Long 808 Kit", 1.4f, 0.2f, 0.07f, 30.0f, false, 0);
    addDrumkitPreset (library, "DK - Crunch Kit", 0.4f, 0.2f, 0.08f, 60.0f, true, 0);
    addDrumkitPreset (library, "DK - Live Room Kit", 0.4f, 0.2f, 0.07f, 15.0f, false, 1);
    addDrumkitPreset (library, "DK - Dusty Tape Kit", 0.45f, 0.18f, 0.08f, 20.0f, true, 2);
    addDrumkitPreset (library, "DK - Industrial Kit", 0.55f, 0.25f, 0.1f, 45.0f, false, 3);
}

//==============================================================================
void addElectricPianoPresets (FactoryLibrary& library)
{
    addElectricPianoPreset (library, "EP - Tine Classic", 25.0f, 30.0f, 0.0f, false, true);
    addElectricPianoPreset (library, "EP - Suitcase Tremolo", 18.0f, 25.0f, 60.0f, false, false);
    addElectricPianoPreset (library, "EP - Bright DX Keys", 40.0f, 35.0f, 0.0f, false, true);
    addElectricPianoPreset (library, "EP - Dirty Wurl", 10.0f, 55.0f, 25.0f, true, false);
    addElectricPianoPreset (library, "EP - Soft Velvet", 12.0f, 15.0f, 20.0f, false, true);
}

//==============================================================================
void addGuitarPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addHitPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addHooverPresets (FactoryLibrary& library)
{
    addHooverPreset (library, "HV - Classic Hoover", 0.35f, 35.0f, -7.0f, 3500.0f, 25.0f);
    addHooverPreset (library, "HV - Mentasm Rave", 0.45f, 50.0f, -12.0f, 2500.0f, 45.0f);
    addHooverPreset (library, "HV - Dark Hoover", 0.3f, 25.0f, -5.0f, 1200.0f, 35.0f);
    addHooverPreset (library, "HV - Screaming Hoover", 0.5f, 60.0f, -12.0f, 6000.0f, 55.0f);
    addHooverPreset (library, "HV - Soft Hoover Pad", 0.25f, 20.0f, -3.0f, 1800.0f, 10.0f);
}

//==============================================================================
void addInstrumentPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addKeyboardPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addLeadPresets (FactoryLibrary& library)
{
}

} // namespace nemra::recipes
