#include "factory/FactoryRecipes.h"

// Loop to Woodwind.

namespace nemra::recipes
{

namespace
{

/** A sequencer note given as note, start and length in beats, velocity 0..1. */
struct Step
{
    int note;
    double start;
    double length;
    float velocity;
};

std::vector<SeqNote> seqNotes (std::initializer_list<Step> steps)
{
    std::vector<SeqNote> notes;
    for (const auto& s : steps)
        notes.push_back (makeSeqNote (s.start, s.length, s.note, s.velocity));
    return notes;
}

constexpr ModSource lfoSource (int lfo) { return (ModSource) (modsrc::lfo1 + lfo); }
inline ParamTarget lfoParam (int lfo, const char* id) { return paramTarget (ModuleType::lfo, lfo, id); }
inline ParamTarget subParam (const char* id) { return paramTarget (ModuleType::sub, 0, id); }

} // namespace

//==============================================================================
static void addLoopBasslineGroove (FactoryLibrary& library)
{
    PresetBuilder b ("Loop", "LP - Bassline Groove");
    b.wavetable (A, "Saw Harmonics", 0.7f, 150.0f)
        .sub (-1, 0.55f, 0)
        .throughFilter ({ A }, true)
        .filter ("MG Low 24", 650.0f, 30.0f, 10.0f, kFilter1)
        .filterEnvelope (32.0f, 0.0f, 0.22f, 0.05f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.25f, 0.7f, 0.08f)
        .velocity (25.0f)
        .clip (seqNotes ({ { 48, 0, 0.2, 0.787f }, { 48, 0.5, 0.2, 0.787f }, { 60, 0.75, 0.2, 0.787f },
                           { 48, 1.25, 0.2, 0.787f }, { 51, 1.75, 0.2, 0.787f }, { 48, 2, 0.2, 0.787f },
                           { 55, 2.5, 0.2, 0.787f }, { 48, 3, 0.2, 0.787f }, { 58, 3.5, 0.2, 0.787f },
                           { 48, 3.75, 0.2, 0.787f } }),
               4.0, 1, 0, juce::String ("Bassline"))
        .distortion ("Soft Sat.", 25.0f, 50.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addLoopMinorPulseGroove (FactoryLibrary& library)
{
    PresetBuilder b ("Loop", "LP - Minor Pulse Groove");
    b.wavetable (A, "Square Harmonics", 0.65f, 110.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 1400.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (30.0f, 0.0f, 0.18f, 0.0f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.22f, 0.0f, 0.12f)
        .syncedLfo (filterParam (kFilter1, "freq"), 10.0f, 16.0, sineShape(), bipolar)
        .clip (notesFromSteps ({ 60, 67, 63, 72, 60, 67, 63, 70, 58, 65, 62, 70, 56, 63, 60, 67 }, 0.25, 0.2, 0.787f),
               4.0, 1, 0, juce::String ("Pulse"))
        .delay (22.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (15.0f, 40.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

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
    addLoopBasslineGroove (library);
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
    addLoopMinorPulseGroove (library);
}

//==============================================================================
static void addMalletMarimba (FactoryLibrary& library)
{
    // A soft, sine-like strike struck in the middle of the bar: odd partials, a woody decay.
    PresetBuilder b ("Mallet", "MAL - Marimba");
    b.physical (A, 0.8f, 38.0f, 40.0f, 8.0f, 50.0f, 25.0f)
        .ampEnvelope (0.001f, 1.4f, 0.0f, 0.3f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletVibraphone (FactoryLibrary& library)
{
    // Three sine operators tuned like a metal bar (1, 4, 10); the upper ones die first.
    PresetBuilder b ("Mallet", "MAL - Vibraphone");
    b.fm (A, 0.7f, 7, { 1.0f, 4.0f, 10.0f, 1.0f }, { 28.0f, 10.0f, 0.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.6f, 0.0f, 0.4f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .modulate (env2, oscParam (A, "fmLevel3"), 15.0f, unipolar)
        .ampEnvelope (0.001f, 4.0f, 0.0f, 0.8f)
        .velocity (30.0f)
        .lfo (oscParam (A, "level"), 18.0f, 5.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletXylophone (FactoryLibrary& library)
{
    PresetBuilder b ("Mallet", "MAL - Xylophone");
    b.physical (A, 0.8f, 22.0f, 75.0f, 30.0f, 50.0f, 35.0f)
        .pitch (A, 1, 0, 0.0f)
        .ampEnvelope (0.001f, 0.6f, 0.0f, 0.15f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .reverb (15.0f, 35.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletKalimba (FactoryLibrary& library)
{
    PresetBuilder b ("Mallet", "MAL - Kalimba");
    b.physical (A, 0.8f, 42.0f, 55.0f, 18.0f, 30.0f, 45.0f)
        .pitch (A, 1, 0, 0.0f)
        .ampEnvelope (0.001f, 1.6f, 0.0f, 0.35f)
        .velocity (25.0f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (20.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletGlockenspiel (FactoryLibrary& library)
{
    // Steel-bar partials as parallel sines, two octaves up.
    PresetBuilder b ("Mallet", "MAL - Glockenspiel");
    b.fm (A, 0.65f, 7, { 1.0f, 2.76f, 5.4f, 8.93f }, { 30.0f, 14.0f, 6.0f }, 0.0f)
        .pitch (A, 2, 0, 0.0f)
        .envelope (kEnv2, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel3"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 2.2f, 0.0f, 0.9f)
        .velocity (30.0f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletBowedVibes (FactoryLibrary& library)
{
    // A bowed bar: the fundamental and its fourth partial swell in, with a slow motor tremolo.
    PresetBuilder b ("Mallet", "MAL - Bowed Vibes");
    b.additive (A, 0.7f, 6, 85.0f, -20.0f, 0.0f)
        .additive (B, 0.28f, 2, 90.0f, 0.0f, 0.0f)
        .pitch (B, 2, 0, 0.0f)
        .ampEnvelope (0.7f, 2.0f, 0.85f, 2.5f)
        .lfo (oscParam (A, "level"), 15.0f, 3.5f, sineShape(), bipolar, 0.5f, 1.0f, retrigger)
        .lfo (oscParam (B, "pan"), 30.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .reverb (32.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletWoodenSteps (FactoryLibrary& library)
{
    PresetBuilder b ("Mallet", "MAL - Wooden Steps");
    b.physical (A, 0.85f, 18.0f, 30.0f, 5.0f, 50.0f, 60.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 2600.0f, 15.0f, 0.0f, kFilter1)
        .ampEnvelope (0.001f, 0.35f, 0.0f, 0.1f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 12.0f, unipolar)
        .reverb (20.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addMalletGamelanBonang (FactoryLibrary& library)
{
    // Inharmonic gong-chime partials, slightly beating against a detuned copy.
    PresetBuilder b ("Mallet", "MAL - Gamelan Bonang");
    b.fm (A, 0.65f, 7, { 1.0f, 1.52f, 2.98f, 4.16f }, { 32.0f, 22.0f, 12.0f }, 0.0f)
        .unison (A, 2, 0.04f, 70.0f, 60.0f)
        .fm (B, 0.3f, 0, { 1.0f, 3.5f, 1.0f, 1.0f }, { 30.0f, 0.0f, 0.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.15f, 0.0f, 0.1f)
        .modulate (env2, oscParam (B, "level"), 40.0f, unipolar)
        .set (ModuleType::osc, B, "level", 0.0f)
        .ampEnvelope (0.001f, 3.5f, 0.0f, 1.5f)
        .velocity (30.0f)
        .reverb (25.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addMalletPresets (FactoryLibrary& library)
{
    addMalletMarimba (library);
    addMalletVibraphone (library);
    addMalletXylophone (library);
    addMalletKalimba (library);
    addMalletGlockenspiel (library);
    addMalletBowedVibes (library);
    addMalletWoodenSteps (library);
    addMalletGamelanBonang (library);
}

//==============================================================================
static void addOrchestralStringEnsemble (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - String Ensemble");
    b.wavetable (A, "Warm Saw", 0.6f, 40.0f)
        .unison (A, 5, 0.15f, 80.0f, 100.0f)
        .wavetable (B, "Saw Harmonics", 0.35f, 180.0f)
        .unison (B, 3, 0.12f, 70.0f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 3200.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (0.35f, 1.0f, 0.9f, 0.9f)
        .vibrato ({ A, B }, 5.0f, 0.08f, 0.5f)
        .velocity (20.0f)
        .chorus (25.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .reverb (28.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralPizzicato (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - Pizzicato");
    b.physical (A, 0.8f, 40.0f, 45.0f, 40.0f, 20.0f, 5.0f)
        .unison (A, 3, 0.06f, 60.0f, 70.0f)
        .ampEnvelope (0.001f, 0.55f, 0.0f, 0.2f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (24.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralTimpani (FactoryLibrary& library)
{
    // A low, stiff membrane: the pitch settles a little after the stroke, a short rumble of noise.
    PresetBuilder b ("Orchestral", "ORC - Timpani");
    b.physical (A, 0.85f, 55.0f, 25.0f, 35.0f, 30.0f, 45.0f)
        .pitch (A, -1, 0, 0.0f)
        .pitchEnvelope ({ A }, 0.6f, 0.2f, 0.0f)
        .noise (3, 0.25f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 12", 350.0f, 10.0f, 0.0f, kFilter1)
        .envelope (kEnv4, 0.0f, 0.3f, 0.0f, 0.3f)
        .modulate (env4, noiseParam ("level"), 35.0f, unipolar)
        .set (ModuleType::noise, 0, "level", 0.0f)
        .ampEnvelope (0.001f, 2.8f, 0.0f, 1.2f)
        .velocity (40.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralBrassSection (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - Brass Section");
    b.wavetable (A, "Saw Harmonics", 0.65f, 90.0f)
        .unison (A, 4, 0.1f, 75.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.35f, 60.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 900.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (32.0f, 0.09f, 0.6f, 0.55f, 0.4f, kFilter1)
        .ampEnvelope (0.06f, 1.0f, 0.85f, 0.35f)
        .vibrato ({ A }, 5.0f, 0.08f, 0.6f)
        .velocity (25.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 12.0f, unipolar)
        .reverb (25.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralChoirAahs (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - Choir Aahs");
    b.wavetable (A, "Choir", 0.7f, 60.0f)
        .unison (A, 6, 0.12f, 80.0f, 100.0f)
        .wavetable (B, "Vowels", 0.3f, 1.0f)
        .unison (B, 3, 0.1f, 70.0f, 100.0f)
        .ampEnvelope (0.4f, 1.0f, 0.9f, 1.2f)
        .vibrato ({ A, B }, 4.5f, 0.1f, 0.5f)
        .chorus (30.0f, 0.25f, 6.0f, 9.0f, 10.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralTremoloCellos (FactoryLibrary& library)
{
    // Fast bow strokes: a sixteenth-note ramp on the level.
    PresetBuilder b ("Orchestral", "ORC - Tremolo Cellos");
    b.wavetable (A, "Saw Harmonics", 0.7f, 120.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .pitch (A, -1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 2200.0f, 8.0f, 0.0f, kFilter1)
        .ampEnvelope (0.08f, 1.0f, 0.9f, 0.5f)
        .syncedLfo (oscParam (A, "level"), -40.0f, 0.25, rampUpShape(), unipolar)
        .velocity (20.0f)
        .reverb (28.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralFluteEnsemble (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - Flute Ensemble");
    b.additive (A, 0.7f, 8, 85.0f, -40.0f, 0.0f)
        .unison (A, 3, 0.05f, 70.0f, 80.0f)
        .pitch (A, 1, 0, 0.0f)
        .noise (2, 0.1f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 2200.0f, 20.0f, 0.0f, kFilter1)
        .ampEnvelope (0.12f, 1.0f, 0.9f, 0.4f)
        .vibrato ({ A }, 5.0f, 0.12f, 0.4f)
        .chorus (25.0f, 0.35f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrchestralEpicBrassSwell (FactoryLibrary& library)
{
    PresetBuilder b ("Orchestral", "ORC - Epic Brass Swell");
    b.wavetable (A, "Saw Harmonics", 0.65f, 60.0f)
        .unison (A, 6, 0.16f, 80.0f, 100.0f)
        .wavetable (B, "Square Harmonics", 0.35f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 450.0f, 15.0f, 10.0f, kFilter1)
        .filterEnvelope (42.0f, 1.8f, 1.5f, 0.75f, 1.0f, kFilter1)
        .ampEnvelope (1.2f, 2.0f, 0.9f, 1.2f)
        .vibrato ({ A }, 4.8f, 0.06f, 1.2f)
        .distortion ("Soft Sat.", 20.0f, 40.0f)
        .reverb (32.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addOrchestralPresets (FactoryLibrary& library)
{
    addOrchestralStringEnsemble (library);
    addOrchestralPizzicato (library);
    addOrchestralTimpani (library);
    addOrchestralBrassSection (library);
    addOrchestralChoirAahs (library);
    addOrchestralTremoloCellos (library);
    addOrchestralFluteEnsemble (library);
    addOrchestralEpicBrassSwell (library);
}

//==============================================================================
static void addOrganLeslieRamp (FactoryLibrary& library)
{
    // The rotor starts slow and speeds up while the key is held (Env 3 on both LFO rates); the
    // mod wheel speeds it up too.
    PresetBuilder b ("Organ", "ORG - Leslie Ramp");
    b.additive (A, 0.65f, 20, 38.0f, -15.0f, 0.0f)
        .additive (B, 0.35f, 6, 40.0f, 0.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.005f, 0.5f, 1.0f, 0.08f)
        .lfo (oscParam (A, "pan"), 40.0f, 0.8f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "fine"), 5.0f, 0.8f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .envelope (kEnv3, 2.5f, 1.0f, 1.0f, 2.0f)
        .modulate (env3, lfoParam (0, "rate"), 22.0f, unipolar)
        .modulate (env3, lfoParam (1, "rate"), 22.0f, unipolar)
        .distortion ("Tube", 20.0f, 45.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrganCathedralReeds (FactoryLibrary& library)
{
    // Reed stops: a nasal odd-heavy rank with a formant, a quint and a sixteen-foot rank under it.
    PresetBuilder b ("Organ", "ORG - Cathedral Reeds");
    b.additive (A, 0.6f, 40, 30.0f, -60.0f, 25.0f)
        .additive (B, 0.35f, 24, 45.0f, 0.0f, 0.0f)
        .pitch (B, -1, 0, 0.0f)
        .additive (C, 0.2f, 8, 60.0f, 0.0f, 0.0f)
        .pitch (C, 0, 7, 0.0f)
        .ampEnvelope (0.08f, 0.5f, 1.0f, 0.6f)
        .reverb (38.0f, 95.0f, 1, 60.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addOrganLofiChordOrgan (FactoryLibrary& library)
{
    PresetBuilder b ("Organ", "ORG - Lofi Chord Organ");
    b.additive (A, 0.65f, 12, 55.0f, -30.0f, 0.0f)
        .additive (B, 0.3f, 4, 70.0f, 0.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.01f, 0.5f, 1.0f, 0.15f)
        .drift (12.0f, 10.0f, 10.0f, 0.0f)
        .tape (30.0f, 45.0f, 25.0f, 12.0f)
        .bitcrusher (12.0f, 3.0f, 30.0f)
        .chorus (25.0f, 0.6f, 6.0f, 9.0f, 10.0f)
        .reverb (22.0f, 50.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addOrganPresets (FactoryLibrary& library)
{
    addOrganPreset (library, "ORG - Drawbar Jazz", 16, 40.0f, -20.0f, 25.0f, true, false);
    addOrganPreset (library, "ORG - Rock Organ", 24, 35.0f, 0.0f, 45.0f, true, true);
    addOrganPreset (library, "ORG - Church Pipes", 40, 45.0f, -40.0f, 0.0f, false, false);
    addOrganPreset (library, "ORG - Combo Farfisa", 32, 30.0f, -90.0f, 15.0f, false, true);
    addOrganPreset (library, "ORG - Gospel Swell", 20, 42.0f, -10.0f, 35.0f, true, false);
    addOrganLeslieRamp (library);
    addOrganCathedralReeds (library);
    addOrganLofiChordOrgan (library);
}

//==============================================================================
static void addPadWarmAnalog (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Warm Analog Pad");
    b.wavetable (A, "Warm Saw", 0.6f, 60.0f)
        .unison (A, 5, 0.2f, 80.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.45f, 60.0f)
        .unison (B, 3, 0.15f, 70.0f, 100.0f)
        .pitch (B, 0, 0, 7.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1200.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (18.0f, 1.2f, 2.0f, 0.6f, 1.5f, kFilter1)
        .ampEnvelope (0.9f, 2.0f, 0.85f, 2.0f)
        .lfo (filterParam (kFilter1, "freq"), 6.0f, 0.15f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .drift (8.0f, 10.0f, 5.0f, 5.0f)
        .chorus (30.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadGlassAtmosphere (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Glass Atmosphere");
    b.wavetable (A, "Glass", 0.6f, 80.0f)
        .unison (A, 4, 0.1f, 70.0f, 100.0f)
        .wavetable (B, "Glass", 0.35f, 200.0f)
        .pitch (B, 1, 0, 0.0f)
        .lfo (oscParam (A, "wtPos"), 25.0f, 0.1f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (B, "pan"), 35.0f, 0.17f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .throughFilter ({ A, B })
        .filter ("High 12", 250.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (1.2f, 2.0f, 0.8f, 2.5f)
        .reverb (38.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadChoirHeaven (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Choir Heaven");
    b.wavetable (A, "Choir", 0.65f, 128.0f)
        .unison (A, 7, 0.14f, 80.0f, 100.0f)
        .wavetable (B, "Choir", 0.3f, 40.0f)
        .pitch (B, 1, 0, 0.0f)
        .vibrato ({ A, B }, 4.3f, 0.06f, 0.8f)
        .lfo (oscParam (A, "wtPos"), 20.0f, 0.12f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.0f, 2.0f, 0.9f, 2.5f)
        .chorus (25.0f, 0.2f, 6.0f, 9.0f, 10.0f)
        .reverb (40.0f, 90.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadDarkDrone (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Dark Drone Pad");
    b.wavetable (A, "Reese Phase", 0.6f, 100.0f)
        .unison (A, 4, 0.12f, 70.0f, 100.0f)
        .pitch (A, -1, 0, 0.0f)
        .sub (-1, 0.45f, 0)
        .throughFilter ({ A }, true)
        .filter ("MG Low 24", 450.0f, 25.0f, 20.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 10.0f, 0.07f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "wtPos"), 30.0f, 0.05f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.5f, 3.0f, 0.9f, 3.0f)
        .distortion ("Soft Sat.", 15.0f, 30.0f)
        .reverb (35.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadAdditiveShimmer (FactoryLibrary& library)
{
    // Tilt and odd/even drift slowly against each other; an octave above sparkles into the shimmer.
    PresetBuilder b ("Pad", "PD - Additive Shimmer");
    b.additive (A, 0.6f, 32, 60.0f, 0.0f, 0.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .additive (B, 0.3f, 16, 70.0f, 50.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .lfo (oscParam (A, "addTilt"), 15.0f, 0.08f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "addOddEven"), 35.0f, 0.13f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.2f, 2.0f, 0.85f, 3.0f)
        .shimmer (35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadStringsOfDawn (FactoryLibrary& library)
{
    // The filter opens slowly over the first bars, like light coming up.
    PresetBuilder b ("Pad", "PD - Strings Of Dawn");
    b.wavetable (A, "Saw Harmonics", 0.6f, 150.0f)
        .unison (A, 6, 0.16f, 80.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 600.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (35.0f, 2.5f, 3.0f, 0.8f, 2.0f, kFilter1)
        .ampEnvelope (1.5f, 2.0f, 0.9f, 2.5f)
        .vibrato ({ A }, 4.8f, 0.05f, 1.0f)
        .chorus (30.0f, 0.25f, 6.0f, 9.0f, 10.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadNorthernLights (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Northern Lights");
    b.wavetable (A, "Harmonic Build", 0.55f, 80.0f)
        .unison (A, 5, 0.12f, 75.0f, 100.0f)
        .syncedLfo (oscParam (A, "wtPos"), 30.0f, 16.0, sineShape(), bipolar)
        .fm (B, 0.25f, 3, { 2.0f, 3.0f, 5.0f, 7.0f }, { 12.0f, 8.0f, 5.0f }, 0.0f)
        .lfo (oscParam (B, "fmLevel2"), 15.0f, 0.11f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (B, "pan"), 40.0f, 0.07f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.5f, 2.0f, 0.85f, 3.0f)
        .shimmer (40.0f, 90.0f);
    addFactoryPreset (library, b);
}

static void addPadTidalMotion (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Tidal Motion");
    b.wavetable (A, "Comb Saw", 0.6f, 60.0f)
        .unison (A, 4, 0.12f, 75.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.35f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 900.0f, 20.0f, 0.0f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 18.0f, 8.0, sineShape(), bipolar)
        .syncedLfo (oscParam (A, "wtPos"), 30.0f, 16.0, triangleShape(), bipolar)
        .lfo (oscParam (A, "pan"), 25.0f, 0.1f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.0f, 2.0f, 0.9f, 2.5f)
        .reverb (30.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPadWarmTapeMemories (FactoryLibrary& library)
{
    PresetBuilder b ("Pad", "PD - Warm Tape Memories");
    b.additive (A, 0.6f, 20, 70.0f, -20.0f, 0.0f)
        .unison (A, 4, 0.1f, 75.0f, 100.0f)
        .additive (B, 0.3f, 10, 80.0f, 0.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.8f, 2.0f, 0.85f, 2.0f)
        .drift (15.0f, 10.0f, 10.0f, 0.0f)
        .tape (35.0f, 40.0f, 25.0f, 12.0f)
        .chorus (25.0f, 0.35f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 70.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addPadPresets (FactoryLibrary& library)
{
    addPadWarmAnalog (library);
    addPadGlassAtmosphere (library);
    addPadChoirHeaven (library);
    addPadDarkDrone (library);
    addPadAdditiveShimmer (library);
    addPadStringsOfDawn (library);
    addPadNorthernLights (library);
    addPadTidalMotion (library);
    addPadWarmTapeMemories (library);
}

//==============================================================================
static void addPianoNightFelt (FactoryLibrary& library)
{
    // Felt between hammer and string: a soft, dark strike with a little room hiss.
    PresetBuilder b ("Piano", "PNO - Night Felt");
    b.physical (A, 0.8f, 70.0f, 20.0f, 10.0f, 15.0f, 12.0f)
        .unison (A, 2, 0.02f, 60.0f, 40.0f)
        .ampEnvelope (0.005f, 5.0f, 0.0f, 0.8f)
        .velocity (40.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .equalizer (120.0f, 2.0f, 5000.0f, -4.0f, true)
        .tape (15.0f, 10.0f, 5.0f, 6.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPianoPrepared (FactoryLibrary& library)
{
    // Bolts and rubber on the strings: a stiff, damped string and a short metallic buzz.
    PresetBuilder b ("Piano", "PNO - Prepared Piano");
    b.physical (A, 0.75f, 60.0f, 55.0f, 60.0f, 10.0f, 75.0f)
        .fm (B, 0.3f, 0, { 1.0f, 3.7f, 1.41f, 1.0f }, { 45.0f, 20.0f, 0.0f }, 10.0f)
        .envelope (kEnv2, 0.0f, 0.35f, 0.0f, 0.3f)
        .modulate (env2, oscParam (B, "level"), 45.0f, unipolar)
        .set (ModuleType::osc, B, "level", 0.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 0.5f)
        .velocity (35.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPianoCinematicEcho (FactoryLibrary& library)
{
    PresetBuilder b ("Piano", "PNO - Cinematic Echo Piano");
    b.physical (A, 0.8f, 80.0f, 50.0f, 50.0f, 12.0f, 18.0f)
        .unison (A, 3, 0.03f, 60.0f, 40.0f)
        .ampEnvelope (0.001f, 6.0f, 0.0f, 1.0f)
        .velocity (40.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .delay (22.0f, 0.75, 45.0f, true, 1200.0f)
        .reverb (35.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addPianoPresets (FactoryLibrary& library)
{
    addPianoPreset (library, "PNO - Grand Hall", 80.0f, 65.0f, 18.0f, 70.0f, false, 25.0f);
    addPianoPreset (library, "PNO - Felt Upright", 65.0f, 30.0f, 12.0f, 35.0f, false, 18.0f);
    addPianoPreset (library, "PNO - Bright Pop Piano", 75.0f, 80.0f, 22.0f, 85.0f, false, 20.0f);
    addPianoPreset (library, "PNO - Lofi Tape Piano", 70.0f, 45.0f, 15.0f, 55.0f, true, 22.0f);
    addPianoPreset (library, "PNO - Distant Memory", 85.0f, 40.0f, 15.0f, 45.0f, true, 45.0f);
    addPianoNightFelt (library);
    addPianoPrepared (library);
    addPianoCinematicEcho (library);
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
