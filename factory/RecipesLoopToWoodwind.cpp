#include "factory/FactoryRecipes.h"

// Loop to Woodwind.

namespace nemra::recipes
{

//==============================================================================
void addLoopPresets (FactoryLibrary& library)
{
    addLoopPreset (library, "LP - Four On The Floor", {
                       { 36, 0, 0.2, 0.9f }, { 72, 0.5, 0.1, 0.7f }, { 36, 1, 0.2, 0.9f }, { 72, 1.5, 0.1, 0.7f },
                       { 36, 2, 0.2, 0.9f }, { 72, 2.5, 0.1, 0.7f }, { 36, 3, 0.2, 0.9f }, { 72, 3.5, 0.1, 0.7f },
                       { 50, 1, 0.2, 0.787f }, { 50, 3, 0.2, 0.787f } }, 4, 0.35f, 0);
    addLoopPreset (library, "LP - Boom Bap Groove", {
                       { 36, 0, 0.2, 0.95f }, { 36, 0.75, 0.2, 0.7f }, { 50, 1, 0.2, 0.787f }, { 36, 2.5, 0.2, 0.8f },
                       { 50, 3, 0.2, 0.787f }, { 72, 0, 0.1, 0.8f }, { 72, 0.5, 0.1, 0.5f }, { 72, 1, 0.1, 0.8f },
                       { 72, 1.5, 0.1, 0.5f }, { 72, 2, 0.1, 0.8f }, { 72, 2.5, 0.1, 0.5f }, { 72, 3, 0.1, 0.8f },
                       { 72, 3.5, 0.1, 0.5f } }, 4, 0.5f, 0);
    addLoopPreset (library, "LP - Breakbeat", {
                       { 36, 0, 0.2, 0.787f }, { 36, 1.5, 0.2, 0.787f }, { 36, 2.75, 0.2, 0.787f }, { 50, 1, 0.2, 0.787f },
                       { 50, 3, 0.2, 0.787f }, { 50, 3.75, 0.2, 0.4f }, { 72, 0, 0.08, 0.45f }, { 72, 0.25, 0.08, 0.45f },
                       { 72, 0.5, 0.08, 0.9f }, { 72, 0.75, 0.08, 0.45f }, { 72, 1, 0.08, 0.45f }, { 72, 1.25, 0.08, 0.45f },
                       { 72, 1.5, 0.08, 0.9f }, { 72, 1.75, 0.08, 0.45f }, { 72, 2, 0.08, 0.45f }, { 72, 2.25, 0.08, 0.45f },
                       { 72, 2.5, 0.08, 0.9f }, { 72, 2.75, 0.08, 0.45f }, { 72, 3, 0.08, 0.45f }, { 72, 3.25, 0.08, 0.45f },
                       { 72, 3.5, 0.08, 0.9f }, { 72, 3.75, 0.08, 0.45f } }, 4, 0.35f, 0);
    addLoopPreset (library, "LP - Trap Hats", {
                       { 36, 0, 0.2, 0.787f }, { 50, 2, 0.2, 0.787f }, { 72, 0, 0.06, 0.9f }, { 72, 0.25, 0.06, 0.35f },
                       { 72, 0.5, 0.06, 0.35f }, { 72, 0.75, 0.06, 0.35f }, { 72, 1, 0.06, 0.35f }, { 72, 1.25, 0.06, 0.35f },
                       { 72, 1.5, 0.06, 0.35f }, { 72, 1.75, 0.06, 0.35f }, { 72, 2, 0.06, 0.35f }, { 72, 2.25, 0.06, 0.35f },
                       { 72, 2.5, 0.06, 0.35f }, { 72, 2.75, 0.06, 0.35f }, { 72, 3, 0.06, 0.35f }, { 72, 3.25, 0.06, 0.35f },
                       { 72, 3.5, 0.06, 0.35f }, { 72, 3.75, 0.06, 0.35f } }, 4, 1.2f, 0);
    addLoopPreset (library, "LP - Shuffle House", {
                       { 36, 0, 0.2, 0.9f }, { 72, 0.5, 0.1, 0.75f }, { 36, 1, 0.2, 0.9f }, { 72, 1.5, 0.1, 0.75f },
                       { 36, 2, 0.2, 0.9f }, { 72, 2.5, 0.1, 0.75f }, { 36, 3, 0.2, 0.9f }, { 72, 3.5, 0.1, 0.75f },
                       { 72, 0.33, 0.06, 0.35f }, { 72, 0.83, 0.06, 0.35f }, { 72, 1.33, 0.06, 0.35f }, { 72, 1.83, 0.06, 0.35f },
                       { 72, 2.33, 0.06, 0.35f }, { 72, 2.83, 0.06, 0.35f }, { 72, 3.33, 0.06, 0.35f }, { 72, 3.83, 0.06, 0.35f },
                       { 50, 1, 0.2, 0.85f }, { 50, 3, 0.2, 0.85f }, { 50, 3.83, 0.1, 0.3f } }, 4, 0.35f, 1);
    addLoopPreset (library, "LP - Dusty Hip Hop", {
                       { 36, 0, 0.2, 0.95f }, { 36, 0.83, 0.2, 0.6f }, { 36, 2.5, 0.2, 0.85f }, { 50, 1.04, 0.2, 0.9f },
                       { 50, 3.04, 0.2, 0.9f }, { 72, 0, 0.1, 0.75f }, { 72, 0.58, 0.1, 0.45f }, { 72, 1, 0.1, 0.75f },
                       { 72, 1.58, 0.1, 0.45f }, { 72, 2, 0.1, 0.75f }, { 72, 2.58, 0.1, 0.45f }, { 72, 3, 0.1, 0.75f },
                       { 72, 3.58, 0.1, 0.45f } }, 4, 0.5f, 2);
}

//==============================================================================
void addMalletPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addOrchestralPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addOrganPresets (FactoryLibrary& library)
{
    addOrganPreset (library, "ORG - Drawbar Jazz", 16, 40.0f, -20.0f, 25.0f, true, false);
    addOrganPreset (library, "ORG - Rock Organ", 24, 35.0f, 0.0f, 45.0f, true, true);
    addOrganPreset (library, "ORG - Church Pipes", 40, 45.0f, -40.0f, 0.0f, false, false);
    addOrganPreset (library, "ORG - Combo Farfisa", 32, 30.0f, -90.0f, 15.0f, false, true);
    addOrganPreset (library, "ORG - Gospel Swell", 20, 42.0f, -10.0f, 35.0f, true, false);
}

//==============================================================================
void addPadPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addPianoPresets (FactoryLibrary& library)
{
    addPianoPreset (library, "PNO - Grand Hall", 80.0f, 65.0f, 18.0f, 70.0f, false, 25.0f);
    addPianoPreset (library, "PNO - Felt Upright", 65.0f, 30.0f, 12.0f, 35.0f, false, 18.0f);
    addPianoPreset (library, "PNO - Bright Pop Piano", 75.0f, 80.0f, 22.0f, 85.0f, false, 20.0f);
    addPianoPreset (library, "PNO - Lofi Tape Piano", 70.0f, 45.0f, 15.0f, 55.0f, true, 22.0f);
    addPianoPreset (library, "PNO - Distant Memory", 85.0f, 40.0f, 15.0f, 45.0f, true, 45.0f);
}

//==============================================================================
void addPluckPresets (FactoryLibrary& library)
{
}

//==============================================================================
static void addSeqAcidPattern (FactoryLibrary& library)
{
    PresetBuilder b ("Seq", "SEQ - Acid Pattern");
    b.wavetable (A, "Sync Saw", 0.75f, 1.0f)
        .throughFilter ({ A })
        .filter ("Acid Ladder", 500.0f, 60.0f, 20.0f, kFilter1)
        .filterEnvelope (40.0f, 0.0f, 0.15f, 0.0f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.3f, 0.6f, 0.05f)
        .arpPattern (notesFromSteps ({ 0, 0, 12, 0, 3, 0, 15, 0, 0, 10, 0, 12, 7, 0, 5, 3 }, 0.25, 0.2, 0.5f), 4.0, 0.5f,
                     60.0f, 24, 1)
        .distortion ("Overdrive", 35.0f, 50.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

void addSeqPresets (FactoryLibrary& library)
{
    addSeqAcidPattern (library);
}

//==============================================================================
void addSfxPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addSoundscapePresets (FactoryLibrary& library)
{
}

//==============================================================================
void addStringPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addSynthPresets (FactoryLibrary& library)
{
}

//==============================================================================
static void addTemplateSubtractive (FactoryLibrary& library)
{
    PresetBuilder b ("Template", "TPL - Subtractive Starter");
    b.wavetable (A, "Warm Saw", 0.7f, 1.0f)
        .wavetable (B, "Square Harmonics", 0.5f, 1.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 2000.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (20.0f, 0.0f, 0.4f, 0.4f, 0.3f, kFilter1)
        .ampEnvelope (0.002f, 0.6f, 0.8f, 0.2f)
        .macro (0, "Cutoff", filterParam (kFilter1, "freq"), 35.0f, bipolar, 50.0f)
        .macro (1, "Resonance", filterParam (kFilter1, "reso"), 60.0f, unipolar, 0.0f);
    addFactoryPreset (library, b);
}

void addTemplatePresets (FactoryLibrary& library)
{
    addTemplateSubtractive (library);
}

//==============================================================================
void addVoxPresets (FactoryLibrary& library)
{
}

//==============================================================================
void addWoodwindPresets (FactoryLibrary& library)
{
}

} // namespace nemra::recipes
