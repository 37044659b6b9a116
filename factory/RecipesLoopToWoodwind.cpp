/*
 * Builds the factory presets of fifteen sound categories, from Loop to Woodwind, and adds them to
 * a FactoryLibrary. A category function such as addPadPresets runs its recipes in turn; a recipe
 * makes its own PresetBuilder from a category and a display name, chains sources, routing,
 * envelopes, modulation and effects on it, and ends by handing it to addFactoryPreset. Recipes
 * share no state except the library, so one can be changed alone, but the call order is the order
 * in which presets reach the library. Parameter ids, table names and filter names are plain
 * strings, so a misspelt one still compiles.
 */
#include "factory/FactoryRecipes.h"

// Loop to Woodwind.

namespace nemra::recipes
{

namespace
{

/** A sequencer note given as note, start and length in beats, velocity 0..1. */
struct Step
{
    // Counts whole semitones, so 48 and 60 are an octave apart. Brace initialisation rejects a
    // fractional literal here at compile time, while a whole literal such as 0 is accepted for the
    // double fields below.
    int note;
    // Counted from the start of the clip: in a four-beat clip, 3.75 is the last sixteenth note.
    double start;
    // The note ends at start + length. A step at 3.75 with length 0.2 ends at 3.95 and so stays
    // inside a four-beat clip; 0.2 on a 0.25 grid also leaves a gap of 0.05 before the next note.
    double length;
    float velocity;
};

// Turns a hand-written step table into sequencer notes for PresetBuilder::clip. It serves rhythms
// with uneven starts or lengths; evenly spaced figures go through notesFromSteps instead. Entries
// keep their order and are not sorted or checked for overlap, and an empty list gives an empty
// vector.
std::vector<SeqNote> seqNotes (std::initializer_list<Step> steps)
{
    std::vector<SeqNote> notes;
    // Step lists the note first, while makeSeqNote takes start and length first and the note
    // third. The values are plain numbers that convert into one another, so a swapped pair would
    // compile and only be heard: { 48, 0.5, 0.2, 0.787f } must become (0.5, 0.2, 48, 0.787f).
    for (const auto& s : steps)
        notes.push_back (makeSeqNote (s.start, s.length, s.note, s.velocity));
    return notes;
}

// Addresses a parameter of an LFO itself, so that one modulator can drive another. The index
// counts from zero; Leslie Ramp uses 0 and 1 to reach the rates of its two LFOs.
inline ParamTarget lfoParam (int lfo, const char* id) { return paramTarget (ModuleType::lfo, lfo, id); }
// Addresses the sub oscillator, with the module index fixed at 0. Sonar Ping uses it to bend the
// pitch of the sub, which is that preset's one sound source.
inline ParamTarget subParam (const char* id) { return paramTarget (ModuleType::sub, 0, id); }

} // namespace

//==============================================================================
static void addLoopBasslineGroove (FactoryLibrary& library)
{
    // The flag after the oscillator list in throughFilter sends the sub through Filter 1 together
    // with oscillator A; without it the sub would miss the filter envelope that shapes the notes.
    PresetBuilder b ("Loop", "LP - Bassline Groove");
    // The clip holds absolute notes around a root of 48: 51 is the minor third, 55 the fifth, 58
    // the minor seventh and 60 the octave. The ten notes leave uneven gaps, which is why they are
    // listed with their starts through seqNotes. The last ends at 3.95, inside the clip length of
    // 4.0.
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
    // Nothing reaches the library until this call, so it must follow the whole chain. The other
    // recipes end in the same way.
    addFactoryPreset (library, b);
}

// Sixteen steps of 0.25 beats fill the four-beat clip exactly, so adding a step means changing the
// clip length as well. The synced cutoff LFO takes 16 beats for a cycle, so the filter colour
// differs over four passes of the clip before it repeats.
static void addLoopMinorPulseGroove (FactoryLibrary& library)
{
    PresetBuilder b ("Loop", "LP - Minor Pulse Groove");
    // An amplitude sustain of 0 makes the notes plucks: they fade over 0.22 s even if a step is
    // held longer. The steps move in groups of four, starting on 60, 60, 58 and 56, and that
    // falling first note carries the harmony.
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

// Adds the Loop presets. The rhythm presets go through addLoopPreset with a table of steps; the
// two pitched ones need their own oscillators and filter and so have separate functions. The
// tables use the column order note, start, length, velocity.
void addLoopPresets (FactoryLibrary& library)
{
    // Note 36 falls on beats 0, 1, 2 and 3, note 72 halfway between them, and note 50 on beats 1
    // and 3. The entries for note 50 stand at the end, so this table is grouped by part and is not
    // in time order.
    addLoopPreset (library, "LP - Four On The Floor", {
                       { 36, 0, 0.2, 0.9f }, { 72, 0.5, 0.1, 0.7f }, { 36, 1, 0.2, 0.9f }, { 72, 1.5, 0.1, 0.7f },
                       { 36, 2, 0.2, 0.9f }, { 72, 2.5, 0.1, 0.7f }, { 36, 3, 0.2, 0.9f }, { 72, 3.5, 0.1, 0.7f },
                       { 50, 1, 0.2, 0.787f }, { 50, 3, 0.2, 0.787f } }, 4, 0.35f, 0);
    // Note 72 alternates 0.8 on the beat with 0.5 on the half beat. Note 36 leaves the straight
    // grid with a softer hit at 0.75 (0.7) and one at 2.5, while note 50 holds beats 1 and 3.
    addLoopPreset (library, "LP - Boom Bap Groove", {
                       { 36, 0, 0.2, 0.95f }, { 36, 0.75, 0.2, 0.7f }, { 50, 1, 0.2, 0.787f }, { 36, 2.5, 0.2, 0.8f },
                       { 50, 3, 0.2, 0.787f }, { 72, 0, 0.1, 0.8f }, { 72, 0.5, 0.1, 0.5f }, { 72, 1, 0.1, 0.8f },
                       { 72, 1.5, 0.1, 0.5f }, { 72, 2, 0.1, 0.8f }, { 72, 2.5, 0.1, 0.5f }, { 72, 3, 0.1, 0.8f },
                       { 72, 3.5, 0.1, 0.5f } }, 4, 0.5f, 0);
    // Note 72 runs through all sixteen quarter-beat positions at 0.45, except for accents of 0.9
    // at 0.5, 1.5, 2.5 and 3.5. The extra hit of note 50 at 3.75 has a velocity of 0.4, about half
    // its main hits, so it leads back into the loop without sounding like a third backbeat.
    addLoopPreset (library, "LP - Breakbeat", {
                       { 36, 0, 0.2, 0.787f }, { 36, 1.5, 0.2, 0.787f }, { 36, 2.75, 0.2, 0.787f }, { 50, 1, 0.2, 0.787f },
                       { 50, 3, 0.2, 0.787f }, { 50, 3.75, 0.2, 0.4f }, { 72, 0, 0.08, 0.45f }, { 72, 0.25, 0.08, 0.45f },
                       { 72, 0.5, 0.08, 0.9f }, { 72, 0.75, 0.08, 0.45f }, { 72, 1, 0.08, 0.45f }, { 72, 1.25, 0.08, 0.45f },
                       { 72, 1.5, 0.08, 0.9f }, { 72, 1.75, 0.08, 0.45f }, { 72, 2, 0.08, 0.45f }, { 72, 2.25, 0.08, 0.45f },
                       { 72, 2.5, 0.08, 0.9f }, { 72, 2.75, 0.08, 0.45f }, { 72, 3, 0.08, 0.45f }, { 72, 3.25, 0.08, 0.45f },
                       { 72, 3.5, 0.08, 0.9f }, { 72, 3.75, 0.08, 0.45f } }, 4, 0.35f, 0);
    // Note 50 appears once, at beat 2, which makes the groove feel half as fast as the patterns
    // with hits on 1 and 3. Note 72 fills the sixteen quarter-beat slots, with just the first at
    // 0.9 and the rest at 0.35, so the accent marks the start of the loop.
    addLoopPreset (library, "LP - Trap Hats", {
                       { 36, 0, 0.2, 0.787f }, { 50, 2, 0.2, 0.787f }, { 72, 0, 0.06, 0.9f }, { 72, 0.25, 0.06, 0.35f },
                       { 72, 0.5, 0.06, 0.35f }, { 72, 0.75, 0.06, 0.35f }, { 72, 1, 0.06, 0.35f }, { 72, 1.25, 0.06, 0.35f },
                       { 72, 1.5, 0.06, 0.35f }, { 72, 1.75, 0.06, 0.35f }, { 72, 2, 0.06, 0.35f }, { 72, 2.25, 0.06, 0.35f },
                       { 72, 2.5, 0.06, 0.35f }, { 72, 2.75, 0.06, 0.35f }, { 72, 3, 0.06, 0.35f }, { 72, 3.25, 0.06, 0.35f },
                       { 72, 3.5, 0.06, 0.35f }, { 72, 3.75, 0.06, 0.35f } }, 4, 1.2f, 0);
    addLoopBasslineGroove (library);
    // The quiet hits of note 72 sit at 0.33 and 0.83 of a beat instead of 0.25 and 0.75. That
    // delay of 0.08 beats is the shuffle; moving them onto the even grid would leave a straight
    // house pattern. The last hit of note 50, at 3.83, follows the same late grid.
    addLoopPreset (library, "LP - Shuffle House", {
                       { 36, 0, 0.2, 0.9f }, { 72, 0.5, 0.1, 0.75f }, { 36, 1, 0.2, 0.9f }, { 72, 1.5, 0.1, 0.75f },
                       { 36, 2, 0.2, 0.9f }, { 72, 2.5, 0.1, 0.75f }, { 36, 3, 0.2, 0.9f }, { 72, 3.5, 0.1, 0.75f },
                       { 72, 0.33, 0.06, 0.35f }, { 72, 0.83, 0.06, 0.35f }, { 72, 1.33, 0.06, 0.35f }, { 72, 1.83, 0.06, 0.35f },
                       { 72, 2.33, 0.06, 0.35f }, { 72, 2.83, 0.06, 0.35f }, { 72, 3.33, 0.06, 0.35f }, { 72, 3.83, 0.06, 0.35f },
                       { 50, 1, 0.2, 0.85f }, { 50, 3, 0.2, 0.85f }, { 50, 3.83, 0.1, 0.3f } }, 4, 0.35f, 1);
    // The laid-back feel is written into the starts: note 50 comes 0.04 beats after beats 1 and 3,
    // and the soft hits of note 72 fall at 0.58 instead of 0.5. Note 72 stays exactly on the beat,
    // giving the ear a reference for the late notes.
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
    // Velocity is routed to the brightness of the physical model as a unipolar source, so harder
    // strokes add brightness above the base value and soft ones do not go below it. The amplitude
    // envelope has no sustain and ends the note after 1.4 s of decay.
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
    // The ratios belong to operators 1 to 4, the three levels to operators 2 to 4. The fourth
    // level is 0, so its ratio of 1 has no effect. Envelope 2 lifts operators 2 and 3 for 0.6 s
    // while the amplitude takes 4 s to decay, which leaves mostly the fundamental in the tail.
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

// Uses the same model as the marimba with other figures, raised one octave by pitch (A, 1, 0,
// 0.0f). The decay of 0.6 s against the marimba's 1.4 s gives the drier, shorter bar.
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

// Raised by an octave and left to decay for 1.6 s. Unlike the marimba and xylophone it has no
// velocity route to brightness, so playing strength acts through the .velocity setting alone.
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
    // Algorithm 7 is the parallel arrangement, so the ratios 2.76, 5.4 and 8.93 are heard as
    // partials of their own and not as modulators. None is a whole number, which gives the
    // metallic ring. Envelope 2 adds to operator 3 for the first 0.25 s and so marks the strike.
    b.fm (A, 0.65f, 7, { 1.0f, 2.76f, 5.4f, 8.93f }, { 30.0f, 14.0f, 6.0f }, 0.0f)
        .pitch (A, 2, 0, 0.0f)
        .envelope (kEnv2, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel3"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 2.2f, 0.0f, 0.9f)
        .velocity (30.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addMalletBowedVibes (FactoryLibrary& library)
{
    // A bowed bar: the fundamental and its fourth partial swell in, with a slow motor tremolo.
    PresetBuilder b ("Mallet", "MAL - Bowed Vibes");
    // The additive arguments run level, number of partials, tilt, odd/even balance and formant. A
    // tilt of 85 to 90 rolls the partials off steeply, leaving almost a sine. Oscillator B sits
    // two octaves up, which is four times the frequency and so lands on the fourth partial of A.
    b.additive (A, 0.7f, 6, 85.0f, -20.0f, 0.0f)
        .additive (B, 0.28f, 2, 90.0f, 0.0f, 0.0f)
        .pitch (B, 2, 0, 0.0f)
        .ampEnvelope (0.7f, 2.0f, 0.85f, 2.5f)
        .lfo (oscParam (A, "level"), 15.0f, 3.5f, sineShape(), bipolar, 0.5f, 1.0f, retrigger)
        .lfo (oscParam (B, "pan"), 30.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .reverb (32.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Velocity moves the filter cutoff here, not the model's brightness, so soft steps sound further
// away. The 2600 Hz low-pass and the decay of 0.35 s keep the strike dull and short; oscillator A
// must stay in throughFilter for the velocity route to be heard.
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
    // B is the strike and A the ring. The .set call puts B's level at 0 after .fm has configured
    // it, so B sounds just while Envelope 2 is open, about 0.15 s. Placed before .fm, the zero
    // could be overwritten by the level given there. The two unison voices on A supply the
    // beating.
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

// Adds the Mallet presets. They mix physical, FM and additive sources, so there is no shared
// helper; a new one needs its own static function and a call here, or it is never added.
void addMalletPresets (FactoryLibrary& library)
{
    // The calls run in the order in which the presets should reach the library. The recipes do not
    // depend on one another, so reordering them changes nothing inside a preset.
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
    // Oscillator B plays an octave below A at a lower level and gives the section its low strings.
    // Both must be named in throughFilter and vibrato; an oscillator left out of either list would
    // stay bright or stand still beside the other.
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

// The sustain of 0 makes a held key sound no longer than the 0.55 s decay, as a plucked string
// would. Three lightly detuned voices turn the single pluck into a section, and velocity brightens
// the attack.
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
    // The empty list and the two flags in throughFilter send the noise alone through Filter 1; the
    // drum body stays unfiltered. The noise level is set to 0 after .noise, so the rumble comes
    // entirely from Envelope 4 and is gone after 0.3 s. The pitch starts 0.6 semitones sharp and
    // settles within 0.2 s.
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

// The filter attack of 0.09 s is longer than the amplitude attack of 0.06 s, so a note is loud
// slightly before it is bright, as with a blown attack. Velocity adds to the same cutoff, so the
// envelope and the playing strength open the filter together.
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

// Two vocal tables are layered without a filter: six voices of the Choir table carry the body,
// three voices of the Vowels table at a lower level add articulation. The vibrato names both,
// which keeps the layers moving as one choir.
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
    // The LFO is unipolar with a negative amount, so it can just lower the level. The ramp rises
    // from 0 to 1 over 0.25 beats: a stroke begins at full level, sinks by 40 and jumps back at
    // the next one. A positive amount would swell into the strokes instead.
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

// The tone and the breath take different paths: A goes out directly, while the pink noise passes a
// band-pass at 2200 Hz. Adding A to the throughFilter list would thin the fundamental. Three
// detuned voices make one flute into several.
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

// The swell has two stages. The amplitude rises in 1.2 s, while the filter envelope needs 1.8 s,
// so the sound goes on getting brighter after it has reached full loudness. Shortening one of them
// alone changes which effect leads.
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

// Adds the Orchestral presets. Each has its own recipe because the sources differ from wavetables
// to physical and additive models; the order of the calls is the order of the presets in the
// library.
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
    // lfoParam (0) and lfoParam (1) mean the pan LFO and the fine-tune LFO created just above.
    // Another .lfo call placed before them would shift the numbering and send Envelope 3 to the
    // wrong rates. Both start at 0.8 and receive the same amount of 22, so pan and pitch speed up
    // together over the 2.5 s attack.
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
    // The ranks are set by pitch: B is an octave below A, and C is 7 semitones above A, a fifth.
    // An odd/even value of -60 favours the odd partials of A, and the formant value of 25 is given
    // to A alone, so the lower ranks stay plain.
    b.additive (A, 0.6f, 40, 30.0f, -60.0f, 25.0f)
        .additive (B, 0.35f, 24, 45.0f, 0.0f, 0.0f)
        .pitch (B, -1, 0, 0.0f)
        .additive (C, 0.2f, 8, 60.0f, 0.0f, 0.0f)
        .pitch (C, 0, 7, 0.0f)
        .ampEnvelope (0.08f, 0.5f, 1.0f, 0.6f)
        .reverb (38.0f, 95.0f, 1, 60.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The ageing comes from several independent stages: drift unsettles the oscillators, while tape,
// bitcrusher and chorus work on the finished sound. For a cleaner version these can be removed
// without touching the two additive ranks.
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

// Adds the Organ presets. The first five vary one recipe through addOrganPreset; the last three
// need settings beyond its parameters, such as modulated LFO rates, a third rank or the tape
// stage.
void addOrganPresets (FactoryLibrary& library)
{
    // The call ends in two separate bool arguments, and swapping them compiles without a warning.
    // The five presets use all four combinations of the pair, so the flags cannot be inferred from
    // one another; keep an existing row as a pattern when adding one.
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
    // Oscillator B uses the same table as A, tuned 7 cents higher. At a fundamental of 220 Hz that
    // is a difference of about 0.9 Hz, a slow beating on top of the unison spread. The cutoff has
    // two movements: an envelope that takes 1.2 s to open on a note, and a free-running LFO that
    // goes on across notes.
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

// The two LFOs run at 0.1 and 0.17 Hz, rates with no simple ratio, so table position and pan come
// back to the same combination after 100 s. The filter is a high-pass at 250 Hz, which keeps the
// wide reverb free of low build-up.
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

// The table position of A starts at 128 because the LFO on it is bipolar and needs room in both
// directions. B is an octave higher, at less than half the level and without that LFO, so it stays
// steady while A changes vowel colour.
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

// The sub is sent through the filter with A by the second argument of throughFilter, so the 450 Hz
// cutoff and its slow LFO darken both. At 0.07 and 0.05 Hz the cycles last about 14 and 20 s, far
// longer than the attack of 1.5 s.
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
    // The LFO rates of 0.08 and 0.13 Hz differ by 0.05 Hz, so tilt and odd/even balance need 20 s
    // to return to the same phase relation. Equal rates would lock them into one repeating
    // movement. B has no modulation and serves as the steady octave.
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
    // The filter attack of 2.5 s outlasts the amplitude attack of 1.5 s, so the pad keeps
    // brightening for about another second once it is fully loud. A sustain of 0.8 lets the cutoff
    // settle slightly below its peak while the key is held.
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

// Combines two kinds of time: the table position of A follows the tempo with a cycle of 16 beats,
// while the operator level and pan of B run freely at 0.11 and 0.07 Hz. The layers therefore drift
// against each other at any tempo.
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

// The cutoff LFO takes 8 beats and the table LFO 16, so two waves of the filter fit one pass of
// the table and both meet again after 16 beats. The pan LFO is the exception: it runs freely at
// 0.1 Hz and keeps the repeats from sounding identical.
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

// The wear is split between the pitch of the voices (.drift) and the processed sound (.tape), so
// both need lowering for a steadier version. The tilts of 70 and 80 already weaken the upper
// partials, and so the preset needs no filter.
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

// Adds the Pad presets. Like the other category functions it holds no settings of its own; a pad
// that is defined above but not called here would be missing from the library, and an unused
// static function may be noticed just as a compiler warning.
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
    // The soft character is made in stages: the strike takes 5 ms instead of the 1 ms of the other
    // two piano recipes, and the equaliser then lowers the range around 5000 Hz by 4. Velocity
    // still adds brightness, so firm playing partly lifts the felt.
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
    // The buzz is oscillator B. Its level is set to 0 after .fm, so Envelope 2 alone opens it and
    // closes it again within 0.35 s; without the .set call part of the buzz would ring on with the
    // string. The ratios 3.7 and 1.41 are not whole numbers, which makes it metallic.
    b.physical (A, 0.8f, 72.0f, 55.0f, 60.0f, 10.0f, 65.0f)
        .fm (B, 0.3f, 0, { 1.0f, 3.7f, 1.41f, 1.0f }, { 45.0f, 20.0f, 0.0f }, 10.0f)
        .envelope (kEnv2, 0.0f, 0.35f, 0.0f, 0.3f)
        .modulate (env2, oscParam (B, "level"), 45.0f, unipolar)
        .set (ModuleType::osc, B, "level", 0.0f)
        .ampEnvelope (0.001f, 5.0f, 0.0f, 0.6f)
        .velocity (35.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The reverb is added before the delay here, the reverse of Classic Saw Pluck. The long tail comes
// from three places: a decay of 6 s, a release of 1 s and the echoes, so shortening the envelope
// alone will not make it dry.
static void addPianoCinematicEcho (FactoryLibrary& library)
{
    PresetBuilder b ("Piano", "PNO - Cinematic Echo Piano");
    b.physical (A, 1.0f, 80.0f, 50.0f, 50.0f, 12.0f, 18.0f)
        .unison (A, 3, 0.03f, 60.0f, 40.0f)
        .ampEnvelope (0.001f, 6.0f, 0.0f, 1.0f)
        .velocity (40.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (35.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (22.0f, 0.75, 45.0f, true, 1200.0f);
    addFactoryPreset (library, b);
}

// Adds the Piano presets. Five go through addPianoPreset and differ in a few figures; the other
// three have their own recipes because they add an equaliser, a second oscillator or a tempo-based
// delay.
void addPianoPresets (FactoryLibrary& library)
{
    // The row holds a bool between float arguments, and these types convert into one another. A
    // value that slips by one column therefore still compiles and changes the sound; compare
    // columns with the neighbouring rows when editing.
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
static void addPluckClassicSaw (FactoryLibrary& library)
{
    // The pluck comes from the filter more than from the level. The cutoff starts high and falls
    // back within 0.3 s while the amplitude takes 0.6 s, so the bright edge goes first and a dull
    // tail remains. Raising the 550 Hz base cutoff weakens that contrast.
    PresetBuilder b ("Pluck", "PL - Classic Saw Pluck");
    b.wavetable (A, "Warm Saw", 0.7f, 1.0f)
        .unison (A, 3, 0.1f, 70.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 24", 550.0f, 25.0f, 0.0f, kFilter1)
        .filterEnvelope (45.0f, 0.0f, 0.3f, 0.0f, 0.25f, kFilter1)
        .ampEnvelope (0.001f, 0.6f, 0.0f, 0.3f)
        .velocity (25.0f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The amplitude envelope allows 2.5 s of decay and another 1 s after release, so overlapping notes
// blur into one another as on an undamped harp. Velocity adds brightness to the model and does not
// change these times.
static void addPluckPhysicalHarp (FactoryLibrary& library)
{
    PresetBuilder b ("Pluck", "PL - Physical Harp Pluck");
    b.physical (A, 0.8f, 62.0f, 55.0f, 30.0f, 15.0f, 8.0f)
        .ampEnvelope (0.001f, 2.5f, 0.0f, 1.0f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (25.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addPluckFutureBass (FactoryLibrary& library)
{
    // A wide supersaw chord pluck with a quick pitch blip at the start.
    PresetBuilder b ("Pluck", "PL - Future Bass Pluck");
    // Both oscillators are listed in pitchEnvelope, so they fall together by 2 semitones in 0.04 s
    // and the octave between them stays intact. The amplitude keeps a sustain of 0.1, which leaves
    // a faint body under a held chord where other plucks here die out.
    b.wavetable (A, "Saw Harmonics", 0.7f, 200.0f)
        .unison (A, 7, 0.3f, 80.0f, 100.0f)
        .wavetable (B, "Square Harmonics", 0.4f, 160.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 600.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (45.0f, 0.0f, 0.3f, 0.05f, 0.2f, kFilter1)
        .pitchEnvelope ({ A, B }, 2.0f, 0.04f, 0.0f)
        .ampEnvelope (0.001f, 0.45f, 0.1f, 0.3f)
        .chorus (25.0f, 0.4f, 6.0f, 9.0f, 10.0f)
        .delay (20.0f, 0.375, 30.0f, true, 1800.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPluckBell (FactoryLibrary& library)
{
    // Two modulator/carrier pairs at bell ratios; the attack is brighter than the tail.
    PresetBuilder b ("Pluck", "PL - Bell Pluck");
    // In this algorithm the operators work in pairs, so with ratios 1 and 3.5 operator 2 colours
    // operator 1, and operator 4 colours operator 3. Envelope 2 raises the level of operator 2 for
    // 0.3 s: more modulation means more upper partials, hence the bright attack.
    b.fm (A, 0.7f, 4, { 1.0f, 3.5f, 1.0f, 7.0f }, { 30.0f, 45.0f, 25.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.3f, 0.0f, 0.3f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.001f, 1.2f, 0.0f, 0.6f)
        .velocity (25.0f)
        .delay (18.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (22.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Close to the Mallet recipes in its source, but its decay of 0.6 s with no sustain and its short
// delay suit it to fast lines. Velocity reaches brightness as a unipolar source, so the softest
// notes keep the base tone.
static void addPluckMallet (FactoryLibrary& library)
{
    PresetBuilder b ("Pluck", "PL - Mallet Pluck");
    b.physical (A, 0.8f, 35.0f, 45.0f, 12.0f, 50.0f, 30.0f)
        .ampEnvelope (0.001f, 0.6f, 0.0f, 0.2f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .delay (18.0f, 0.375, 30.0f, true, 1800.0f)
        .reverb (18.0f, 40.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPluckDigitalZap (FactoryLibrary& library)
{
    // Stepped sine with a two-octave pitch zap down into each note.
    PresetBuilder b ("Pluck", "PL - Digital Zap Pluck");
    // Three movements overlap: the pitch drops 24 semitones within 0.06 s, Envelope 4 moves the
    // table position back over 0.25 s, and the level decays in 0.3 s. The pitch has thus arrived
    // long before the note ends, and the rest is heard in tune.
    b.wavetable (A, "Digital Steps", 0.7f, 120.0f)
        .pitchEnvelope ({ A }, 24.0f, 0.06f, 0.0f)
        .envelope (kEnv4, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env4, oscParam (A, "wtPos"), 40.0f, unipolar)
        .ampEnvelope (0.001f, 0.3f, 0.0f, 0.15f)
        .velocity (25.0f)
        .bitcrusher (10.0f, 2.0f, 30.0f)
        .delay (20.0f, 0.375, 35.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addPluckDewdrop (FactoryLibrary& library)
{
    // A round sine plink whose pitch rises a little as it lands.
    PresetBuilder b ("Pluck", "PL - Dewdrop");
    // A negative amount turns the pitch envelope round: the note starts 5 semitones low and
    // reaches its pitch after 0.05 s. Envelope 2 adds modulation for the first 0.12 s, so the
    // plink is brightest at the start and ends nearly as a sine.
    b.fm (A, 0.7f, 0, { 1.0f, 2.0f, 1.0f, 1.0f }, { 22.0f, 0.0f, 0.0f }, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .pitchEnvelope ({ A }, -5.0f, 0.05f, 0.0f)
        .envelope (kEnv2, 0.0f, 0.12f, 0.0f, 0.1f)
        .modulate (env2, oscParam (A, "fmLevel2"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 0.5f, 0.0f, 0.4f)
        .velocity (25.0f)
        .reverb (25.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f)
        .delay (22.0f, 0.75, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addPluckTropicalMarimba (FactoryLibrary& library)
{
    // A sine with a touch of its fourth partial, short and round.
    PresetBuilder b ("Pluck", "PL - Tropical Marimba Pluck");
    // A holds the fourth partial as a parallel operator, lifted by Envelope 2 for just 0.08 s,
    // which gives the knock of the mallet. B, an octave lower and at a smaller level, uses
    // algorithm 0 and adds the woody body beneath it.
    b.fm (A, 0.7f, 7, { 1.0f, 4.0f, 1.0f, 1.0f }, { 12.0f, 0.0f, 0.0f }, 0.0f)
        .fm (B, 0.3f, 0, { 1.0f, 1.0f, 1.0f, 1.0f }, { 35.0f, 0.0f, 0.0f }, 0.0f)
        .pitch (B, -1, 0, 0.0f)
        .envelope (kEnv2, 0.0f, 0.08f, 0.0f, 0.08f)
        .modulate (env2, oscParam (A, "fmLevel2"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 0.35f, 0.0f, 0.2f)
        .velocity (30.0f)
        .delay (20.0f, 0.375, 35.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addPluckWanderingSaw (FactoryLibrary& library)
{
    // Slow free-running drift of cutoff and tuning, so no two notes are quite alike.
    PresetBuilder b ("Pluck", "PL - Wandering Saw Pluck");
    // Free-running LFOs do not restart with a note, so successive notes catch them at different
    // points. The rates of 0.2 and 0.13 Hz give cycles of 5 and about 7.7 s. With retriggering,
    // the notes would begin with the same cutoff and tuning offset and the idea would be lost.
    b.wavetable (A, "Warm Saw", 0.65f, 30.0f)
        .unison (A, 4, 0.14f, 70.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 700.0f, 25.0f, 0.0f, kFilter1)
        .filterEnvelope (40.0f, 0.0f, 0.35f, 0.05f, 0.3f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 12.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "fine"), 6.0f, 0.13f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .drift (12.0f, 10.0f, 10.0f, 10.0f)
        .ampEnvelope (0.001f, 0.6f, 0.05f, 0.35f)
        .chorus (20.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Pluck presets. Most share the scheme of a fast attack and little or no sustain, but
// their sources differ too much for a common helper.
void addPluckPresets (FactoryLibrary& library)
{
    addPluckClassicSaw (library);
    addPluckPhysicalHarp (library);
    addPluckFutureBass (library);
    addPluckBell (library);
    addPluckMallet (library);
    addPluckDigitalZap (library);
    addPluckDewdrop (library);
    addPluckTropicalMarimba (library);
    addPluckWanderingSaw (library);
}

//==============================================================================
static void addSeqAcidPattern (FactoryLibrary& library)
{
    // The values are offsets from the held key, not absolute notes as in a clip: 12 is the octave,
    // 3 the minor third and 15 the minor third above the octave. Sixteen steps of 0.25 beats fill
    // the pattern length of 4.0, so the list and that length must change together.
    PresetBuilder b ("Seq", "SEQ - Acid Pattern");
    // The squelch depends on a resonant filter and a cutoff envelope that falls within 0.15 s, so
    // it has closed before a slow step ends. In this category the final pair 24, 1 in arpPattern
    // goes with patterns written in semitones, whose values stay between 0 and 24.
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

static void addSeqArpeggiatedChords (FactoryLibrary& library)
{
    // The pattern walks the held chord's keys; indexes past them repeat an octave up.
    PresetBuilder b ("Seq", "SEQ - Arpeggiated Chords");
    // Values here count keys of the held chord, not semitones. With three keys held, 0, 1 and 2
    // are the chord itself and 3 is its lowest key an octave up. The closing pair 0, 12 goes with
    // this kind of pattern; the semitone patterns in this category use 24, 1.
    b.wavetable (A, "Square Harmonics", 0.65f, 120.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 1800.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.2f, 0.1f, 0.15f, kFilter1)
        .ampEnvelope (0.001f, 0.25f, 0.2f, 0.15f)
        .arpPattern (notesFromSteps ({ 0, 1, 2, 3, 2, 1, 0, 4, 0, 1, 2, 5, 2, 1, -1, 1 }, 0.25, 0.2, 0.5f), 4.0, 0.5f,
                     70.0f, 0, 12)
        .chorus (20.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Offsets 0, 7 and 12 outline root, fifth and octave, with 15, 5 and 10 as the varied notes at the
// ends of groups. The decay of 0.8 s lets a plucked string ring past its short step, so
// neighbouring notes overlap slightly.
static void addSeqPluckedOstinato (FactoryLibrary& library)
{
    PresetBuilder b ("Seq", "SEQ - Plucked Ostinato");
    b.physical (A, 0.8f, 45.0f, 60.0f, 35.0f, 20.0f, 10.0f)
        .ampEnvelope (0.001f, 0.8f, 0.0f, 0.3f)
        .arpPattern (notesFromSteps ({ 0, 7, 12, 7, 0, 7, 12, 15, 0, 7, 12, 7, 0, 5, 10, 12 }, 0.25, 0.2, 0.5f), 4.0,
                     0.5f, 80.0f, 24, 1)
        .delay (20.0f, 0.375, 30.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSeqGatedTrance (FactoryLibrary& library)
{
    // A held supersaw chopped into an offbeat rhythm by the pattern's rests.
    PresetBuilder b ("Seq", "SEQ - Gated Trance");
    // The value -99 marks a rest, while 0 plays the held keys. Ten of the sixteen steps sound; the
    // rests on steps 4 and 12 silence beats 1 and 3, counting from 0. The length of 0.18 in a 0.25
    // slot and the release of 0.05 s keep neighbouring steps apart, which makes the gate audible.
    b.wavetable (A, "Saw Harmonics", 0.65f, 220.0f)
        .unison (A, 7, 0.25f, 80.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.4f, 1.0f)
        .unison (B, 5, 0.2f, 75.0f, 100.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 4000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.002f, 0.3f, 0.9f, 0.05f)
        .arpPattern (notesFromSteps ({ 0, -99, 0, 0, -99, 0, -99, 0, 0, -99, 0, 0, -99, 0, 0, -99 }, 0.25, 0.18, 0.5f),
                     4.0, 0.5f, 100.0f, 0, 12)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (20.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// A clip with absolute notes, so the sequence carries its own pitches instead of an arpeggio built
// from the held keys. The sixteen steps of 0.25 beats fill four beats, and the cutoff LFO spreads
// one sweep over 16 beats, which is four passes of the sequence.
static void addSeqBerlinSchool (FactoryLibrary& library)
{
    // Oscillator B is tuned 8 cents above A. At a fundamental of 220 Hz that is about 1 Hz, enough
    // to make the two tables beat slowly without sounding out of tune.
    PresetBuilder b ("Seq", "SEQ - Berlin School");
    b.wavetable (A, "Saw Harmonics", 0.7f, 160.0f)
        .wavetable (B, "Square Harmonics", 0.4f, 120.0f)
        .pitch (B, 0, 0, 8.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 700.0f, 35.0f, 10.0f, kFilter1)
        .filterEnvelope (30.0f, 0.0f, 0.2f, 0.1f, 0.15f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 15.0f, 16.0, sineShape(), bipolar)
        .ampEnvelope (0.001f, 0.25f, 0.3f, 0.15f)
        .clip (notesFromSteps ({ 48, 55, 60, 63, 48, 55, 58, 63, 48, 55, 60, 65, 48, 53, 58, 62 }, 0.25, 0.2, 0.787f),
               4.0, 1, 0, juce::String ("Sequence"))
        .reverb (20.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f)
        .delay (22.0f, 0.75, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSeqPolyrhythmBells (FactoryLibrary& library)
{
    // Six dotted-eighth bells over a four-beat pattern: the figure drifts against the bar.
    PresetBuilder b ("Seq", "SEQ - Polyrhythm Bells");
    // The starts are 0.75 beats apart: 0, 0.75, 1.5, 2.25, 3 and 3.75, so all six fall inside the
    // pattern length of 4.0. A note lasts 0.6 beats, but the amplitude release of 0.8 s lets the
    // bells ring into one another. Envelope 2 brightens the strike by lifting operator 2.
    b.fm (A, 0.7f, 4, { 1.0f, 3.5f, 2.0f, 5.4f }, { 30.0f, 30.0f, 20.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.4f, 0.0f, 0.4f)
        .modulate (env2, oscParam (A, "fmLevel2"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 1.5f, 0.0f, 0.8f)
        .arpPattern (notesFromSteps ({ 0, 7, 12, 19, 12, 7 }, 0.75, 0.6, 0.6f), 4.0, 0.5f, 90.0f, 24, 1)
        .reverb (25.0f, 60.0f, 0, 40.0f, 35.0f, 80.0f)
        .delay (25.0f, 1.5, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSeqDarkPulseBass (FactoryLibrary& library)
{
    // Accents on the beat: the loud steps open the filter further.
    auto steps = notesFromSteps ({ 0, 0, 12, 0, 0, 0, 10, 0, 0, 0, 12, 0, 0, 7, 0, 5 }, 0.25, 0.2, 0.45f);
    // A stride of 4 on a 0.25-beat grid picks entries 0, 4, 8 and 12, the notes on the four beats,
    // and doubles their velocity from 0.45 to 0.9. This relies on one note for one listed value;
    // the list has no rests, and adding one calls for a check that the indexes still land on the
    // beats.
    for (size_t i = 0; i < steps.size(); i += 4)
        steps[i].velocity = 0.9f;

    PresetBuilder b ("Seq", "SEQ - Dark Pulse Bass");
    // The velocity route to the cutoff is what turns the accents into brightness: with an amount
    // of 15, a step at 0.45 adds 6.75 and an accented one at 0.9 adds 13.5. The steps are moved
    // into the builder, so the local vector must not be used after this chain.
    b.wavetable (A, "Saw Harmonics", 0.7f, 100.0f)
        .sub (-1, 0.6f, 0)
        .throughFilter ({ A }, true)
        .filter ("MG Low 24", 350.0f, 30.0f, 15.0f, kFilter1)
        .filterEnvelope (30.0f, 0.0f, 0.15f, 0.0f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.2f, 0.6f, 0.06f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 15.0f, unipolar)
        .arpPattern (std::move (steps), 4.0, 0.5f, 55.0f, 24, 1)
        .distortion ("Soft Sat.", 30.0f, 50.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addSeqMorseSignals (FactoryLibrary& library)
{
    // Short and long beeps of a near-sine tone, with a little static under them.
    PresetBuilder b ("Seq", "SEQ - Morse Signals");
    // The code rhythm lies in the note lengths: 0.1 beats for a short beep and 0.3 for a long one.
    // The envelope helps by switching almost like a gate, with full sustain and a release of 0.02
    // s; a longer release would blur short and long. Only the noise passes the band-pass, not the
    // tone.
    b.additive (A, 0.7f, 3, 90.0f, 0.0f, 0.0f)
        .noise (1, 0.05f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 2500.0f, 15.0f, 10.0f, kFilter1)
        .ampEnvelope (0.002f, 0.1f, 1.0f, 0.02f)
        .clip (seqNotes ({ { 72, 0, 0.1, 0.787f }, { 72, 0.25, 0.1, 0.787f }, { 79, 0.75, 0.3, 0.787f },
                           { 72, 1.5, 0.1, 0.787f }, { 84, 1.75, 0.1, 0.787f }, { 79, 2, 0.3, 0.787f },
                           { 72, 2.75, 0.1, 0.787f }, { 72, 3, 0.1, 0.787f }, { 75, 3.25, 0.1, 0.787f },
                           { 79, 3.5, 0.3, 0.787f } }),
               4.0, 1, 0, juce::String ("Morse"))
        .delay (25.0f, 0.75, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

// Adds the Seq presets. Six play through the arpeggiator with a pattern, so the keys held decide
// the pitch; Berlin School and Morse Signals carry fixed notes in a clip.
void addSeqPresets (FactoryLibrary& library)
{
    addSeqAcidPattern (library);
    addSeqArpeggiatedChords (library);
    addSeqPluckedOstinato (library);
    addSeqGatedTrance (library);
    addSeqBerlinSchool (library);
    addSeqPolyrhythmBells (library);
    addSeqDarkPulseBass (library);
    addSeqMorseSignals (library);
}

//==============================================================================
static void addSfxLaserZap (FactoryLibrary& library)
{
    // A bright FM tone falling three octaves in a fraction of a second.
    PresetBuilder b ("SFX", "FX - Laser Zap");
    // The pitch falls 36 semitones in 0.18 s, well inside the amplitude decay of 0.3 s, so the
    // whole drop is heard. Envelope 2 removes the extra modulation over 0.2 s, and the tone loses
    // its edge while it falls.
    b.fm (A, 0.7f, 0, { 1.0f, 2.5f, 1.0f, 1.0f }, { 50.0f, 0.0f, 0.0f }, 30.0f)
        .pitchEnvelope ({ A }, 36.0f, 0.18f, 0.0f)
        .envelope (kEnv2, 0.0f, 0.2f, 0.0f, 0.1f)
        .modulate (env2, oscParam (A, "fmLevel2"), 30.0f, unipolar)
        .ampEnvelope (0.001f, 0.3f, 0.0f, 0.15f)
        .delay (20.0f, 0.375, 35.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSfxRiserNoise (FactoryLibrary& library)
{
    // White noise through a resonant band-pass that climbs for four seconds while the key is held.
    PresetBuilder b ("SFX", "FX - Riser Noise");
    // Oscillator A is switched off, which leaves noise as the single source; throughFilter names
    // no oscillator and just sets the noise flag. The filter sustain of 1 holds the cutoff at its
    // top after the 4 s climb, and the amplitude is at full level after 1.5 s, so the later rise
    // is one of pitch colour and not loudness.
    b.oscOff (A)
        .noise (1, 1.0f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 400.0f, 30.0f, 0.0f, kFilter1)
        .filterEnvelope (50.0f, 4.0f, 0.5f, 1.0f, 1.0f, kFilter1)
        .ampEnvelope (1.5f, 1.0f, 1.0f, 1.0f)
        .lfo (noiseParam ("pan"), 20.0f, 0.5f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .flanger (25.0f, 0.2f, 40.0f)
        .reverb (30.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSfxWindGusts (FactoryLibrary& library)
{
    // Pink noise through a slowly wandering band-pass, swelling and fading in gusts.
    PresetBuilder b ("SFX", "FX - Wind Gusts");
    // Three free-running LFOs at 0.15, 0.23 and 0.11 Hz move cutoff, level and pan. These rates
    // have no short common cycle: the three return to the same combination after 100 s, which is
    // what makes the gusts seem irregular. Rounding them to equal values would produce a plain
    // pulse.
    b.oscOff (A)
        .noise (2, 1.0f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 700.0f, 30.0f, 0.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 18.0f, 0.15f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (noiseParam ("level"), 25.0f, 0.23f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (noiseParam ("pan"), 25.0f, 0.11f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.0f, 1.0f, 1.0f, 2.0f)
        .reverb (30.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSfxAlarmSiren (FactoryLibrary& library)
{
    // A square wave swept up and down a fifth by a triangle LFO.
    PresetBuilder b ("SFX", "FX - Alarm Siren");
    // The LFO is unipolar, so the siren rises from the played note and returns to it without going
    // below. It also retriggers, so a key press starts the sweep from the same point, unlike the
    // free-running LFOs in most of the neighbouring effects.
    b.wavetable (A, "Basic Shapes", 0.6f, 192.0f)
        .pitch (A, 1, 0, 0.0f)
        .lfo (oscParam (A, "coarse"), 5.5f, 0.7f, triangleShape(), unipolar, 0.0f, 0.0f, retrigger)
        .ampEnvelope (0.01f, 1.0f, 1.0f, 0.3f)
        .distortion ("Hard Clip", 20.0f, 40.0f);
    addFactoryPreset (library, b);
}

static void addSfxDownlifter (FactoryLibrary& library)
{
    // A sine and a band of noise falling together over two and a half seconds.
    PresetBuilder b ("SFX", "FX - Downlifter");
    // The pitch envelope and the filter envelope both take 2.5 s, which makes the tone and the
    // noise fall as one gesture; change them together. The amplitude decays over 3 s, slightly
    // longer, so the end of the fall is not cut off. The sine skips the filter and the noise goes
    // through it.
    b.fm (A, 0.5f, 0, { 1.0f, 1.0f, 1.0f, 1.0f }, { 15.0f, 0.0f, 0.0f }, 0.0f)
        .pitchEnvelope ({ A }, 24.0f, 2.5f, 0.0f)
        .noise (1, 0.55f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 12", 300.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (55.0f, 0.0f, 2.5f, 0.0f, 2.0f, kFilter1)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 1.5f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSfxRobotTalk (FactoryLibrary& library)
{
    // Vowels chosen by a stepped LFO, the pitch jumping in steps, crushed to a few bits.
    PresetBuilder b ("SFX", "FX - Robot Talk");
    // Both step lists have eight entries but different lengths: the vowels change every 0.25 beats
    // over 2 beats, the pitch every 0.5 beats over 4. So two vowels fall on one pitch, and the
    // combined phrase repeats after 4 beats. Adding an entry to one list changes its step length
    // and breaks that alignment.
    b.wavetable (A, "Vowels", 0.7f, 1.0f)
        .syncedLfo (oscParam (A, "wtPos"), 90.0f, 2.0, stepShape ({ 0.1f, 0.7f, 0.3f, 0.95f, 0.5f, 0.0f, 0.8f, 0.4f }),
                    unipolar)
        .syncedLfo (oscParam (A, "coarse"), 4.0f, 4.0, stepShape ({ 0.5f, 0.8f, 0.3f, 0.6f, 1.0f, 0.2f, 0.5f, 0.7f }),
                    bipolar)
        .ampEnvelope (0.005f, 1.0f, 1.0f, 0.1f)
        .bitcrusher (8.0f, 4.0f, 50.0f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSfxSonarPing (FactoryLibrary& library)
{
    // A pure sine ping that starts a hair sharp and settles, with long echoes.
    PresetBuilder b ("SFX", "FX - Sonar Ping");
    // With oscillator A switched off, the sub is the source, so the pitch envelope has to go to
    // subParam and not to an oscillator. Envelope 3 decays over 0.8 s to zero, which brings the
    // ping to its true pitch before the 1.2 s amplitude decay is over.
    b.oscOff (A)
        .sub (1, 0.75f, 0)
        .ampEnvelope (0.001f, 1.2f, 0.0f, 1.2f)
        .envelope (kEnv3, 0.0f, 0.8f, 0.0f, 0.8f)
        .modulate (env3, subParam ("coarse"), 0.4f, unipolar)
        .reverb (35.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (30.0f, 1.0, 45.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSfxRadioTuner (FactoryLibrary& library)
{
    // Whistling carriers swept by the tuning dial, static in between, all through a narrow band.
    PresetBuilder b ("SFX", "FX - Radio Tuner");
    // Both A and the noise pass the band-pass, which gives them the same narrow radio sound. The
    // sweep of the pitch takes about 3.3 s. The stepped LFO runs through six values at 2.5 Hz, so
    // the modulation depth jumps about fifteen times a second and makes the carrier stutter.
    b.fm (A, 0.5f, 0, { 1.0f, 1.01f, 1.0f, 1.0f }, { 40.0f, 0.0f, 0.0f }, 20.0f)
        .noise (1, 0.45f, false)
        .throughFilter ({ A }, false, true)
        .filter ("Band 12", 1800.0f, 30.0f, 30.0f, kFilter1)
        .lfo (oscParam (A, "coarse"), 20.0f, 0.3f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (noiseParam ("level"), 35.0f, 0.6f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "fmLevel2"), 25.0f, 2.5f, stepShape ({ 0.2f, 0.9f, 0.5f, 0.1f, 0.7f, 0.3f }), bipolar, 0.0f,
              0.0f, freeRunning)
        .ampEnvelope (0.02f, 1.0f, 1.0f, 0.3f)
        .distortion ("Soft Clip", 30.0f, 60.0f);
    addFactoryPreset (library, b);
}

static void addSfxSpaceshipHum (FactoryLibrary& library)
{
    // A low FM drone with a slowly throbbing modulator over brown-noise engine rumble.
    PresetBuilder b ("SFX", "FX - Spaceship Hum");
    // Two very different rates act on the sound: the cutoff flutters four times a second like a
    // motor, while the modulator level takes 5 s and the pan 20 s for a cycle. A is lowered by two
    // octaves and shares Filter 1 with the noise, so the flutter is heard on drone and rumble
    // alike.
    b.fm (A, 0.6f, 1, { 1.0f, 0.5f, 1.5f, 2.01f }, { 30.0f, 20.0f, 10.0f }, 30.0f)
        .pitch (A, -2, 0, 0.0f)
        .noise (3, 0.25f, false)
        .throughFilter ({ A }, false, true)
        .filter ("MG Low 24", 800.0f, 30.0f, 10.0f, kFilter1)
        .lfo (oscParam (A, "fmLevel2"), 15.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (filterParam (kFilter1, "freq"), 8.0f, 4.0f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "pan"), 30.0f, 0.05f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.0f, 1.0f, 1.0f, 2.0f)
        .reverb (30.0f, 80.0f, 4, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the SFX presets. Their category is "SFX" but their names begin with "FX", so a search by
// the category text does not match the start of the names.
void addSfxPresets (FactoryLibrary& library)
{
    addSfxLaserZap (library);
    addSfxRiserNoise (library);
    addSfxWindGusts (library);
    addSfxAlarmSiren (library);
    addSfxDownlifter (library);
    addSfxRobotTalk (library);
    addSfxSonarPing (library);
    addSfxRadioTuner (library);
    addSfxSpaceshipHum (library);
}

//==============================================================================
static void addSoundscapeOceanOfGlass (FactoryLibrary& library)
{
    // Glassy partials over a surf of pink noise that swells and ebbs like waves.
    PresetBuilder b ("Soundscape", "SC - Ocean Of Glass");
    // The noise level and the cutoff are driven by LFOs of the same rate, 0.09 Hz, and the same
    // shape. They stay in a fixed relation, so a wave grows louder and brighter as one event about
    // every 11 s. Change both rates together. The glass layer skips the filter and is not
    // affected.
    b.wavetable (A, "Glass", 0.7f, 120.0f)
        .unison (A, 5, 0.1f, 70.0f, 100.0f)
        .lfo (oscParam (A, "wtPos"), 20.0f, 0.06f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .noise (2, 0.4f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 12", 1200.0f, 10.0f, 0.0f, kFilter1)
        .lfo (noiseParam ("level"), 30.0f, 0.09f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (filterParam (kFilter1, "freq"), 15.0f, 0.09f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (2.0f, 2.0f, 0.9f, 3.0f)
        .shimmer (40.0f, 90.0f)
        .delay (20.0f, 2.0, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeDeepSpaceDrone (FactoryLibrary& library)
{
    // A dense low spectrum whose tilt and formant drift on very slow LFOs, in a vast dark space.
    PresetBuilder b ("Soundscape", "SC - Deep Space Drone");
    // There is no filter here: the darkness comes from the tilt of the 40 partials, which the LFO
    // at 0.05 Hz moves over 20 s. The formant LFO at 0.07 Hz takes about 14 s. The sub has no
    // modulation and keeps a steady foundation under both.
    b.additive (A, 0.6f, 40, 55.0f, -30.0f, 10.0f)
        .unison (A, 3, 0.06f, 70.0f, 100.0f)
        .pitch (A, -1, 0, 0.0f)
        .sub (-1, 0.4f, 0)
        .lfo (oscParam (A, "addTilt"), 15.0f, 0.05f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "addFormant"), 25.0f, 0.07f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (3.0f, 3.0f, 1.0f, 4.0f)
        .reverb (45.0f, 95.0f, 3, 60.0f, 35.0f, 100.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeHauntedStrings (FactoryLibrary& library)
{
    // Detuned strings whose pitch sags and wavers out of step with each other.
    PresetBuilder b ("Soundscape", "SC - Haunted Strings");
    // The fine-tune LFOs of A and B run at 0.17 and 0.23 Hz, a difference of 0.06 Hz, so their
    // phase relation needs almost 17 s to come round. That mismatch makes the layers waver against
    // each other; equal rates would move them as one.
    b.wavetable (A, "Warm Saw", 0.6f, 80.0f)
        .unison (A, 6, 0.22f, 80.0f, 100.0f)
        .wavetable (B, "Saw Harmonics", 0.3f, 60.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 1500.0f, 20.0f, 0.0f, kFilter1)
        .lfo (oscParam (A, "fine"), 12.0f, 0.17f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (B, "fine"), 15.0f, 0.23f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (filterParam (kFilter1, "freq"), 10.0f, 0.05f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.5f, 2.0f, 0.85f, 3.0f)
        .reverb (45.0f, 90.0f, 3, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeEvolvingChoirs (FactoryLibrary& library)
{
    // Two choirs moving through their vowels over sixteen and thirty-two beats.
    PresetBuilder b ("Soundscape", "SC - Evolving Choirs");
    // The start positions match the LFO polarity. A begins at table position 1 with a unipolar
    // LFO, which moves upwards from there; B begins at 128 with a bipolar one, which needs room on
    // both sides. The cycles of 16 and 32 beats meet again every 32 beats.
    b.wavetable (A, "Choir", 0.6f, 1.0f)
        .unison (A, 6, 0.12f, 80.0f, 100.0f)
        .syncedLfo (oscParam (A, "wtPos"), 90.0f, 16.0, triangleShape(), unipolar)
        .wavetable (B, "Vowels", 0.35f, 128.0f)
        .unison (B, 3, 0.1f, 70.0f, 100.0f)
        .syncedLfo (oscParam (B, "wtPos"), 45.0f, 32.0, sineShape(), bipolar)
        .vibrato ({ A, B }, 4.5f, 0.06f, 1.0f)
        .ampEnvelope (2.0f, 2.0f, 0.9f, 3.0f)
        .reverb (40.0f, 90.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeRainMachine (FactoryLibrary& library)
{
    // The arpeggiator drops random plinks over three octaves, each with a splash of noise.
    PresetBuilder b ("Soundscape", "SC - Rain Machine");
    // The random pan source is taken at note-on, so a drop is placed once in the stereo field and
    // stays there while it sounds. It is bipolar, so drops fall on both sides of the centre. The
    // noise has no envelope of its own and follows the 0.6 s amplitude decay of the note.
    b.physical (A, 0.7f, 35.0f, 70.0f, 70.0f, 30.0f, 40.0f)
        .pitch (A, 1, 0, 0.0f)
        .noise (1, 0.25f, false)
        .throughFilter ({}, false, true)
        .filter ("High 12", 3000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.001f, 0.6f, 0.0f, 0.6f)
        .velocity (35.0f)
        .modulate (modsrc::noteOnRand1, oscParam (A, "pan"), 60.0f, bipolar)
        .arp (kArpShapeRandom, 0.5f, 20.0f, 2, 12, 0)
        .reverb (35.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeForestAtDawn (FactoryLibrary& library)
{
    // Chirps of a high sine (a fast falling sweep gated in stepped bursts) over a soft, airy bed.
    PresetBuilder b ("Soundscape", "SC - Forest At Dawn");
    // Both LFOs on A are unipolar with negative amounts. The coarse ramp therefore starts at the
    // top and falls nine times a second. In the step list, 1 cuts the level and 0 lets the tone
    // through: four of twelve steps are open, at about 0.14 s per step, which gives three bursts
    // in a cycle of roughly 1.7 s.
    b.additive (A, 0.35f, 2, 80.0f, 0.0f, 0.0f)
        .pitch (A, 2, 0, 0.0f)
        .lfo (oscParam (A, "coarse"), -6.0f, 9.0f, rampUpShape(), unipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "level"), -55.0f, 0.6f,
              stepShape ({ 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f }), unipolar, 0.0f,
              0.0f, freeRunning)
        .additive (B, 0.4f, 12, 75.0f, -20.0f, 0.0f)
        .noise (2, 0.12f, false)
        .throughFilter ({}, false, true)
        .filter ("High 12", 2500.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (1.5f, 2.0f, 0.9f, 3.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (20.0f, 0.75, 40.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeFrozenLake (FactoryLibrary& library)
{
    // Cold, glassy sines at stretched ratios that glint in and out, into a shimmer.
    PresetBuilder b ("Soundscape", "SC - Frozen Lake");
    // The ratios 2.01, 3.98 and 7.03 lie just beside whole numbers, so the operators beat slowly
    // against a true harmonic series. The LFOs at 0.13 and 0.21 Hz raise and lower the third and
    // fourth operators separately, and their phase relation returns after 12.5 s.
    b.fm (A, 0.9f, 7, { 1.0f, 2.01f, 3.98f, 7.03f }, { 50.0f, 35.0f, 20.0f }, 0.0f)
        .unison (A, 3, 0.05f, 70.0f, 100.0f)
        .lfo (oscParam (A, "fmLevel3"), 10.0f, 0.13f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "fmLevel4"), 8.0f, 0.21f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (2.0f, 2.0f, 0.9f, 3.0f)
        .shimmer (45.0f, 90.0f)
        .delay (25.0f, 1.5, 45.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSoundscapeMachineHeart (FactoryLibrary& library)
{
    // A low FM pulse beating lub-dub once a beat, hissing steam between beats.
    PresetBuilder b ("Soundscape", "SC - Machine Heart");
    // Eight steps share one beat, and the negative amount makes a step value a cut. The first
    // step, 0, leaves the full level: the strong beat. The third, 0.35, cuts by 24.5 of 70: the
    // weaker answer a quarter beat later. The steps at 1 take off the full 70. The noise has its
    // own ramp that falls twice per beat.
    b.fm (A, 0.7f, 2, { 1.0f, 0.5f, 2.0f, 3.0f }, { 35.0f, 20.0f, 15.0f }, 20.0f)
        .pitch (A, -1, 0, 0.0f)
        .syncedLfo (oscParam (A, "level"), -70.0f, 1.0,
                    stepShape ({ 0.0f, 1.0f, 0.35f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }), unipolar)
        .noise (1, 0.12f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 3500.0f, 20.0f, 0.0f, kFilter1)
        .syncedLfo (noiseParam ("level"), 20.0f, 0.5, rampDownShape(), unipolar)
        .ampEnvelope (0.5f, 1.0f, 1.0f, 2.0f)
        .distortion ("Asym", 30.0f, 50.0f)
        .delay (20.0f, 0.5, 35.0f, true, 1800.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Soundscape presets. Most use slow attacks and free-running LFOs and need to be held for
// several seconds to be judged; Rain Machine is the exception, as the arpeggiator starts its short
// notes itself.
void addSoundscapePresets (FactoryLibrary& library)
{
    addSoundscapeOceanOfGlass (library);
    addSoundscapeDeepSpaceDrone (library);
    addSoundscapeHauntedStrings (library);
    addSoundscapeEvolvingChoirs (library);
    addSoundscapeRainMachine (library);
    addSoundscapeForestAtDawn (library);
    addSoundscapeFrozenLake (library);
    addSoundscapeMachineHeart (library);
}

//==============================================================================
static void addStringSoloCello (FactoryLibrary& library)
{
    // One bowed voice: legato with a short glide, vibrato that comes in after the attack.
    PresetBuilder b ("String", "STR - Solo Cello");
    // The mono setting gives one voice at a time with a glide of 0.08 s, so chords are not
    // possible in this preset. The vibrato delay of 0.4 s is longer than the attack of 0.15 s, so
    // a note is steady first and begins to move once it has spoken.
    b.wavetable (A, "Saw Harmonics", 0.7f, 140.0f)
        .pitch (A, -1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 2400.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (12.0f, 0.15f, 0.6f, 0.7f, 0.4f, kFilter1)
        .ampEnvelope (0.15f, 1.0f, 0.9f, 0.4f)
        .vibrato ({ A }, 5.2f, 0.15f, 0.4f)
        .velocity (25.0f)
        .mono (true, 0.08f)
        .reverb (25.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addStringSolinaEnsemble (FactoryLibrary& library)
{
    // Divided-down saw ranks at eight and four feet through a deep three-phase style ensemble.
    PresetBuilder b ("String", "STR - Solina Ensemble");
    // Both ranks use 32 partials at a tilt of 50, the value that falls off like a saw. B lies an
    // octave higher and its odd/even value of -50 favours the odd partials, which makes it more
    // hollow than A. The chorus is stronger than in the other string recipes and creates much of
    // the ensemble effect.
    b.additive (A, 0.6f, 32, 50.0f, 0.0f, 0.0f)
        .unison (A, 3, 0.06f, 70.0f, 100.0f)
        .additive (B, 0.35f, 32, 50.0f, -50.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 3500.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (0.25f, 1.0f, 0.9f, 0.8f)
        .chorus (45.0f, 0.6f, 4.0f, 12.0f, 20.0f)
        .reverb (25.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The LFO cycle of 0.125 beats gives eight dips per beat, twice as many as in Tremolo Cellos. The
// amount is negative and unipolar, so the level moves downwards from its setting and the tremolo
// does not make the sound louder. A triangle gives smoother strokes than the ramp used there.
static void addStringTremoloStrings (FactoryLibrary& library)
{
    PresetBuilder b ("String", "STR - Tremolo Strings");
    b.wavetable (A, "Warm Saw", 0.65f, 50.0f)
        .unison (A, 5, 0.14f, 80.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 3000.0f, 8.0f, 0.0f, kFilter1)
        .syncedLfo (oscParam (A, "level"), -45.0f, 0.125, triangleShape(), unipolar)
        .ampEnvelope (0.1f, 1.0f, 0.9f, 0.5f)
        .velocity (20.0f)
        .reverb (28.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The long ring comes from the 3 s decay and 1.2 s release, with two barely detuned voices adding
// a slight shimmer. Velocity affects brightness by 15 here against 20 in Physical Harp Pluck, so
// the tone stays more even across playing strengths.
static void addStringPluckedHarpStrings (FactoryLibrary& library)
{
    PresetBuilder b ("String", "STR - Plucked Harp Strings");
    b.physical (A, 0.8f, 66.0f, 50.0f, 25.0f, 12.0f, 6.0f)
        .unison (A, 2, 0.015f, 50.0f, 60.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 1.2f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The mod wheel is a unipolar source on the cutoff: at rest the filter stays at its base of 1600
// Hz and the wheel can just open it further, which gives the player control of the swell. The
// preset is monophonic and glides for 0.12 s, slower than Solo Cello.
static void addStringCinematicLegato (FactoryLibrary& library)
{
    PresetBuilder b ("String", "STR - Cinematic Legato");
    b.wavetable (A, "Warm Saw", 0.6f, 30.0f)
        .unison (A, 6, 0.16f, 80.0f, 100.0f)
        .wavetable (B, "Saw Harmonics", 0.35f, 100.0f)
        .unison (B, 3, 0.1f, 70.0f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1600.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.5f, 1.0f, 0.9f, 1.2f)
        .vibrato ({ A, B }, 5.0f, 0.1f, 0.8f)
        .mono (true, 0.12f)
        .modulate (modsrc::modWheel, filterParam (kFilter1, "freq"), 20.0f, unipolar)
        .reverb (35.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The four voices are detuned by just 0.05, so they are heard as separate players and not as a
// wide section. The formant value of 15 imitates a resonant body, and velocity opens the filter
// for firmer bowing. The sound stays polyphonic, unlike the two mono presets of this category.
static void addStringChamberQuartet (FactoryLibrary& library)
{
    PresetBuilder b ("String", "STR - Chamber Quartet");
    b.additive (A, 0.6f, 24, 45.0f, -10.0f, 15.0f)
        .unison (A, 4, 0.05f, 60.0f, 80.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 3200.0f, 8.0f, 0.0f, kFilter1)
        .ampEnvelope (0.12f, 1.0f, 0.9f, 0.5f)
        .vibrato ({ A }, 5.5f, 0.1f, 0.35f)
        .velocity (25.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 12.0f, unipolar)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addStringSpiccatoStrings (FactoryLibrary& library)
{
    // Short bounced strokes: a bright, noisy string excitation that dies within a third of a second.
    PresetBuilder b ("String", "STR - Spiccato Strings");
    // The sustain is 0, so a held key gives the same short stroke as a tapped one, about 0.3 s.
    // The attack of 5 ms softens the front a little compared with the 1 ms of the plucked recipes,
    // as a bow would.
    b.physical (A, 0.9f, 45.0f, 55.0f, 55.0f, 15.0f, 5.0f)
        .unison (A, 3, 0.05f, 60.0f, 80.0f)
        .ampEnvelope (0.005f, 0.3f, 0.0f, 0.15f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (20.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addStringGlassHarmonics (FactoryLibrary& library)
{
    // Flageolet tones: nearly pure upper partials, an octave and two octaves up.
    PresetBuilder b ("String", "STR - Glass Harmonics");
    // The octaves are set by pitch: A is one octave and B two octaves above the key, so the played
    // note itself is not heard as a fundamental. B has a tilt of 90 and three partials and is
    // close to a sine. The shimmer is the single effect in the chain.
    b.additive (A, 0.6f, 6, 80.0f, 40.0f, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .additive (B, 0.3f, 3, 90.0f, 0.0f, 0.0f)
        .pitch (B, 2, 0, 0.0f)
        .ampEnvelope (0.4f, 2.0f, 0.85f, 2.0f)
        .vibrato ({ A, B }, 5.0f, 0.04f, 0.6f)
        .shimmer (35.0f, 85.0f);
    addFactoryPreset (library, b);
}

// Adds the String presets. Solo Cello and Cinematic Legato are monophonic; the remaining ones set
// no mono mode in their recipes and are meant for chords as well.
void addStringPresets (FactoryLibrary& library)
{
    addStringSoloCello (library);
    addStringSolinaEnsemble (library);
    addStringTremoloStrings (library);
    addStringPluckedHarpStrings (library);
    addStringCinematicLegato (library);
    addStringChamberQuartet (library);
    addStringSpiccatoStrings (library);
    addStringGlassHarmonics (library);
}

//==============================================================================
static void addSynthJupiterBrass (FactoryLibrary& library)
{
    // Two detuned saws through a 24 dB low-pass that swells open on each note.
    PresetBuilder b ("Synth", "SYN - Jupiter Brass");
    // B is 9 cents above A, about 1.1 Hz apart at a fundamental of 220 Hz. The filter attack of
    // 0.08 s is twice the amplitude attack of 0.04 s, which produces the brass-like opening after
    // the note has begun. The cutoff then falls to a sustain of 0.35 and leaves a rounder held
    // tone.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 2, 0.08f, 70.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.5f, 1.0f)
        .pitch (B, 0, 0, 9.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 700.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (45.0f, 0.08f, 0.5f, 0.35f, 0.3f, kFilter1)
        .ampEnvelope (0.04f, 0.6f, 0.85f, 0.3f)
        .velocity (25.0f)
        .chorus (25.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .reverb (18.0f, 50.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSynthSyncSweeper (FactoryLibrary& library)
{
    // The hard-sync table swept by an envelope and a slow LFO.
    PresetBuilder b ("Synth", "SYN - Sync Sweeper");
    // Two sources act on the same table position and add up: Envelope 3 gives the fall of 1.5 s at
    // the start of a note, and the synced LFO goes on moving the position over 4 beats while the
    // key is held. The envelope sustain of 0.3 keeps the position above its start of 1, which
    // leaves the bipolar LFO some room.
    b.wavetable (A, "Sync Saw", 0.7f, 1.0f)
        .unison (A, 2, 0.06f, 70.0f, 100.0f)
        .envelope (kEnv3, 0.0f, 1.5f, 0.3f, 0.5f)
        .modulate (env3, oscParam (A, "wtPos"), 55.0f, unipolar)
        .syncedLfo (oscParam (A, "wtPos"), 20.0f, 4.0, triangleShape(), bipolar)
        .throughFilter ({ A })
        .filter ("MG Low 12", 5000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.005f, 1.0f, 0.8f, 0.3f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The two pulse-width LFOs run at 0.4 and 0.55 Hz. Their difference of 0.15 Hz brings them back
// into step about every 6.7 s, so A and B rarely thin out at the same moment. With equal rates the
// ensemble would pulse as a single oscillator.
static void addSynthPwmStrings (FactoryLibrary& library)
{
    PresetBuilder b ("Synth", "SYN - PWM Strings");
    b.wavetable (A, "PWM Sweep", 0.6f, 60.0f)
        .unison (A, 4, 0.1f, 75.0f, 100.0f)
        .lfo (oscParam (A, "wtPos"), 30.0f, 0.4f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .wavetable (B, "PWM Sweep", 0.4f, 100.0f)
        .pitch (B, 1, 0, 0.0f)
        .lfo (oscParam (B, "wtPos"), 30.0f, 0.55f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 2800.0f, 8.0f, 0.0f, kFilter1)
        .ampEnvelope (0.35f, 1.0f, 0.9f, 0.9f)
        .chorus (30.0f, 0.4f, 6.0f, 9.0f, 10.0f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Velocity raises the level of operator 2, a modulator, so hard notes gain upper partials and not
// just volume. The vibrato is tied to the wheel, so the lead stays steady until the player moves
// it. Mono with a glide of 0.04 s joins fast runs.
static void addSynthFmDigitalLead (FactoryLibrary& library)
{
    PresetBuilder b ("Synth", "SYN - FM Digital Lead");
    b.fm (A, 0.7f, 1, { 1.0f, 1.0f, 3.0f, 2.0f }, { 45.0f, 20.0f, 15.0f }, 25.0f)
        .ampEnvelope (0.003f, 0.6f, 0.8f, 0.2f)
        .velocity (20.0f)
        .modulate (modsrc::velocity, oscParam (A, "fmLevel2"), 20.0f, unipolar)
        .wheelVibrato ({ A }, 5.5f, 0.3f)
        .mono (true, 0.04f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addSynthAdditiveMorph (FactoryLibrary& library)
{
    // Formant, odd/even balance and tilt each move on their own, so the timbre keeps changing.
    PresetBuilder b ("Synth", "SYN - Additive Morph");
    // The LFOs on formant and odd/even balance run at 0.25 and 0.17 Hz and realign after 12.5 s.
    // Envelope 2 adds a movement that belongs to the note: its negative amount lowers the tilt by
    // up to 20 after 0.5 s, which brightens the sound, and a sustain of 0.3 leaves a shift of 6
    // while the key is held.
    b.additive (A, 0.65f, 48, 50.0f, 0.0f, 30.0f)
        .lfo (oscParam (A, "addFormant"), 30.0f, 0.25f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "addOddEven"), 45.0f, 0.17f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .envelope (kEnv2, 0.5f, 2.0f, 0.3f, 1.0f)
        .modulate (env2, oscParam (A, "addTilt"), -20.0f, unipolar)
        .ampEnvelope (0.05f, 1.0f, 0.85f, 0.6f)
        .reverb (22.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSynthJunoDream (FactoryLibrary& library)
{
    // One pulse oscillator with slow width modulation, a square sub, and the lush ensemble chorus.
    PresetBuilder b ("Synth", "SYN - Juno Dream");
    // The last argument of .sub selects the square shape here, where the bass recipes pass 0. The
    // sub follows A through the filter because of the flag in throughFilter, so the envelope opens
    // both. The pulse-width LFO is free-running, and new notes join the movement already in
    // progress.
    b.wavetable (A, "PWM Sweep", 0.6f, 70.0f)
        .lfo (oscParam (A, "wtPos"), 25.0f, 0.6f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .sub (-1, 0.35f, 4)
        .throughFilter ({ A }, true)
        .filter ("MG Low 24", 1500.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.2f, 1.0f, 0.5f, 0.8f, kFilter1)
        .ampEnvelope (0.2f, 1.5f, 0.8f, 1.2f)
        .chorus (45.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .reverb (28.0f, 65.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The two tables move at different tempo-based speeds: A completes a cycle in 4 beats, B in 8. A
// passes twice while B passes once, and the blend repeats every 8 beats. Both start at position 60
// with bipolar LFOs, so the movement goes to either side of it.
static void addSynthMorphingWavetable (FactoryLibrary& library)
{
    PresetBuilder b ("Synth", "SYN - Morphing Wavetable");
    b.wavetable (A, "Growl Formant", 0.6f, 60.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .syncedLfo (oscParam (A, "wtPos"), 45.0f, 4.0, triangleShape(), bipolar)
        .wavetable (B, "FM Growl", 0.35f, 60.0f)
        .syncedLfo (oscParam (B, "wtPos"), 35.0f, 8.0, sineShape(), bipolar)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 3000.0f, 15.0f, 0.0f, kFilter1)
        .ampEnvelope (0.05f, 1.0f, 0.85f, 0.5f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addSynthProphetSyncKeys (FactoryLibrary& library)
{
    // Each key strike sweeps the sync table down from bright; a square an octave below fills it out.
    PresetBuilder b ("Synth", "SYN - Prophet Sync Keys");
    // Envelope 3 moves the table position and the filter envelope moves the cutoff. Their decays
    // of 0.6 and 0.5 s are close, so the sweep and the loss of brightness read as one gesture. The
    // table envelope ends at 0 while the filter keeps a sustain of 0.3, so a held note stays open
    // at a fixed timbre.
    b.wavetable (A, "Sync Saw", 0.65f, 60.0f)
        .envelope (kEnv3, 0.0f, 0.6f, 0.0f, 0.4f)
        .modulate (env3, oscParam (A, "wtPos"), 40.0f, unipolar)
        .wavetable (B, "Square Harmonics", 0.4f, 200.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1200.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (35.0f, 0.0f, 0.5f, 0.3f, 0.4f, kFilter1)
        .ampEnvelope (0.003f, 0.8f, 0.6f, 0.4f)
        .velocity (25.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Synth presets, a mixture of wavetable, FM and additive recipes without a shared helper.
// Call order is again the order in the library.
void addSynthPresets (FactoryLibrary& library)
{
    addSynthJupiterBrass (library);
    addSynthSyncSweeper (library);
    addSynthPwmStrings (library);
    addSynthFmDigitalLead (library);
    addSynthAdditiveMorph (library);
    addSynthJunoDream (library);
    addSynthMorphingWavetable (library);
    addSynthProphetSyncKeys (library);
}

//==============================================================================
static void addTemplateSubtractive (FactoryLibrary& library)
{
    // Meant as a starting point, with two macros already connected. Cutoff is bipolar and starts
    // at 50, the middle, so turning it darkens or brightens the preset without changing its
    // initial sound. Resonance is unipolar and starts at 0, so it can just add to the filter's own
    // 15.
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

static void addTemplateInitWavetable (FactoryLibrary& library)
{
    // One wavetable oscillator on a plain saw and nothing else: a clean place to start.
    PresetBuilder b ("Template", "TPL - Init Wavetable");
    // Everything not named in this single call keeps the builder's starting values, including the
    // amplitude envelope. A change to those defaults therefore shows up in this preset first,
    // along with the other Init presets that set little more than their source.
    b.wavetable (A, "Basic Shapes", 0.7f, 128.0f);
    addFactoryPreset (library, b);
}

static void addTemplateInitFm4 (FactoryLibrary& library)
{
    // Four operators in a stack; only operator 2 modulates, gently.
    PresetBuilder b ("Template", "TPL - Init FM4");
    // With the levels of operators 3 and 4 at 0, the upper part of the stack is silent and has no
    // influence; raising them brings in more modulators without changing the algorithm. All ratios
    // are 1, so the partials stay harmonic.
    b.fm (A, 0.7f, 0, { 1.0f, 1.0f, 1.0f, 1.0f }, { 30.0f, 0.0f, 0.0f }, 0.0f);
    addFactoryPreset (library, b);
}

static void addTemplateInitPhysical (FactoryLibrary& library)
{
    // A middle-of-the-road plucked string that rings on after the key is released.
    PresetBuilder b ("Template", "TPL - Init Physical");
    // The amplitude sustain of 1 keeps the envelope fully open while the key is held, so the
    // fading is left to the string model itself. The mallet and piano recipes use a sustain of 0
    // and end the sound through the envelope instead. The release of 0.6 s provides the ring after
    // the key goes up.
    b.physical (A, 0.8f, 50.0f, 50.0f, 50.0f, 20.0f, 0.0f)
        .ampEnvelope (0.001f, 1.0f, 1.0f, 0.6f);
    addFactoryPreset (library, b);
}

static void addTemplateInitAdditive (FactoryLibrary& library)
{
    // Thirty-two partials falling off like a saw; tilt, odd/even and formant at their centres.
    PresetBuilder b ("Template", "TPL - Init Additive");
    // These figures are the reference for the additive recipes elsewhere: tilts above 50 are
    // darker, such as 88 for the nearly pure flute, and lower ones are brighter, such as 35 for
    // the sax. A negative odd/even value favours odd partials.
    b.additive (A, 0.7f, 32, 50.0f, 0.0f, 0.0f);
    addFactoryPreset (library, b);
}

static void addTemplateArpStarter (FactoryLibrary& library)
{
    PresetBuilder b ("Template", "TPL - Arp Starter");
    b.wavetable (A, "Warm Saw", 0.65f, 1.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 2500.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.2f, 0.2f, 0.2f, kFilter1)
        .ampEnvelope (0.001f, 0.3f, 0.3f, 0.2f)
        .arp (0, 0.5f, 70.0f, 0, 12, 0)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Template presets. The bare wavetable start comes first, although its function stands
// second above; the order of these calls counts, not the order of the definitions.
void addTemplatePresets (FactoryLibrary& library)
{
    addTemplateInitWavetable (library);
    addTemplateSubtractive (library);
    addTemplateInitFm4 (library);
    addTemplateInitPhysical (library);
    addTemplateInitAdditive (library);
    addTemplateArpStarter (library);
}

//==============================================================================
static void addVoxVowelMorph (FactoryLibrary& library)
{
    // The vowel table swept a-e-i-o-u and back every four beats.
    PresetBuilder b ("Vox", "VOX - Vowel Morph");
    // The LFO is unipolar and the table starts at position 1, so the triangle climbs through the
    // table for 2 beats and returns in the next 2. A bipolar LFO would spend half its cycle below
    // the start of the table, where there is nothing to play.
    b.wavetable (A, "Vowels", 0.7f, 1.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .syncedLfo (oscParam (A, "wtPos"), 100.0f, 4.0, triangleShape(), unipolar)
        .vibrato ({ A }, 5.0f, 0.08f, 0.5f)
        .ampEnvelope (0.1f, 1.0f, 0.9f, 0.5f)
        .reverb (25.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addVoxTalkboxLead (FactoryLibrary& library)
{
    // A bright saw through a formant filter whose envelope says "wow" on every note.
    PresetBuilder b ("Vox", "VOX - Talkbox Lead");
    // The filter is the mouth: its envelope opens in 0.06 s, falls for 0.35 s and settles at 0.2.
    // The saw starts at a high level and table position because the formant filter needs many
    // partials to shape. Mono with a glide of 0.05 s makes the line sing, and the wheel brings in
    // vibrato.
    b.wavetable (A, "Saw Harmonics", 0.9f, 220.0f)
        .unison (A, 2, 0.05f, 60.0f, 50.0f)
        .throughFilter ({ A })
        .filter ("Formant-II", 700.0f, 40.0f, 20.0f, kFilter1)
        .filterEnvelope (25.0f, 0.06f, 0.35f, 0.2f, 0.2f, kFilter1)
        .ampEnvelope (0.005f, 0.5f, 0.85f, 0.2f)
        .wheelVibrato ({ A }, 5.5f, 0.3f)
        .mono (true, 0.05f)
        .distortion ("Soft Clip", 25.0f, 40.0f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

// Just B, the breath layer, goes through the high-pass at 900 Hz. That removes its low part and
// leaves the air on top, while the choir on A bypasses the filter and keeps its body. The vibrato
// also names A alone, as the breath carries no clear pitch to move.
static void addVoxBreathyChoir (FactoryLibrary& library)
{
    PresetBuilder b ("Vox", "VOX - Breathy Choir");
    b.wavetable (A, "Choir", 0.6f, 100.0f)
        .unison (A, 6, 0.12f, 80.0f, 100.0f)
        .wavetable (B, "Breath", 0.35f, 60.0f)
        .unison (B, 3, 0.2f, 70.0f, 100.0f)
        .throughFilter ({ B })
        .filter ("High 12", 900.0f, 10.0f, 0.0f, kFilter1)
        .vibrato ({ A }, 4.5f, 0.06f, 0.6f)
        .ampEnvelope (0.6f, 2.0f, 0.85f, 1.8f)
        .chorus (25.0f, 0.25f, 6.0f, 9.0f, 10.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addVoxRobotChoir (FactoryLibrary& library)
{
    // A formant-shaped additive voice, perfectly in tune and without vibrato, gritty with crushing.
    PresetBuilder b ("Vox", "VOX - Robot Choir");
    // The formant value of 55 is the highest among the additive recipes in these categories and
    // gives the voice its vowel. The LFO moves it around that value with a cycle of about 3.3 s,
    // so the vowel shifts while the pitch has no modulation.
    b.additive (A, 0.6f, 40, 30.0f, 0.0f, 55.0f)
        .unison (A, 5, 0.1f, 70.0f, 100.0f)
        .lfo (oscParam (A, "addFormant"), 15.0f, 0.3f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (0.2f, 1.0f, 0.9f, 0.8f)
        .distortion ("Bitcrush", 30.0f, 30.0f)
        .reverb (25.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// The soft vowel comes from few partials and a steep tilt: 16 at 75 for A, and 8 at 85 for B an
// octave higher. Small formant values keep a trace of a vocal cavity. With the upper partials
// already weak, the recipe has no filter.
static void addVoxOohPad (FactoryLibrary& library)
{
    PresetBuilder b ("Vox", "VOX - Ooh Pad");
    b.additive (A, 0.6f, 16, 75.0f, -30.0f, 15.0f)
        .unison (A, 5, 0.1f, 75.0f, 100.0f)
        .additive (B, 0.3f, 8, 85.0f, 0.0f, 10.0f)
        .pitch (B, 1, 0, 0.0f)
        .vibrato ({ A, B }, 4.5f, 0.06f, 0.8f)
        .ampEnvelope (0.8f, 2.0f, 0.9f, 2.0f)
        .chorus (30.0f, 0.25f, 6.0f, 9.0f, 10.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addVoxWhisperingGhosts (FactoryLibrary& library)
{
    // Unvoiced noise through a formant filter that drifts between vowels, wandering across the field.
    PresetBuilder b ("Vox", "VOX - Whispering Ghosts");
    // The noise is the single source, since oscillator A is off. The cutoff LFO at 0.35 Hz changes
    // the vowel of the formant filter, and the pan and level LFOs run at 0.2 and 0.5 Hz. The three
    // come back to the same combination every 20 s, long enough to be heard as wandering.
    b.oscOff (A)
        .noise (1, 0.9f, false)
        .throughFilter ({}, false, true)
        .filter ("Formant-III", 900.0f, 60.0f, 0.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 20.0f, 0.35f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (noiseParam ("pan"), 15.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (noiseParam ("level"), 25.0f, 0.5f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (1.5f, 2.0f, 0.9f, 3.0f)
        .reverb (45.0f, 90.0f, 1, 40.0f, 35.0f, 100.0f);
    addFactoryPreset (library, b);
}

// A single additive voice without unison, so it sounds like one singer. The formant of 30 gives
// the vowel. The vibrato is comparatively deep at 0.2 but waits 0.4 s, so short notes stay
// straight. Mono mode glides between notes in 0.06 s.
static void addVoxSoulAahLead (FactoryLibrary& library)
{
    PresetBuilder b ("Vox", "VOX - Soul Aah Lead");
    b.additive (A, 0.7f, 30, 40.0f, -10.0f, 30.0f)
        .ampEnvelope (0.02f, 0.6f, 0.85f, 0.3f)
        .vibrato ({ A }, 5.5f, 0.2f, 0.4f)
        .velocity (20.0f)
        .mono (true, 0.06f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addVoxChoirOfMachines (FactoryLibrary& library)
{
    // A metallic FM drone sings through vowels picked by a stepped LFO.
    PresetBuilder b ("Vox", "VOX - Choir Of Machines");
    // Four steps over 8 beats give a new vowel every 2 beats. With an amount of 70 the offsets are
    // 0, 35, 17.5 and 63, added to B's table position. The drone on A passes the same formant
    // filter as B, which is why the metallic layer seems to sing along.
    b.fm (A, 0.65f, 3, { 1.0f, 2.0f, 3.0f, 5.0f }, { 20.0f, 15.0f, 10.0f }, 15.0f)
        .unison (A, 3, 0.08f, 70.0f, 100.0f)
        .wavetable (B, "Vowels", 0.6f, 64.0f)
        .unison (B, 4, 0.1f, 75.0f, 100.0f)
        .syncedLfo (oscParam (B, "wtPos"), 70.0f, 8.0, stepShape ({ 0.0f, 0.5f, 0.25f, 0.9f }), unipolar)
        .lfo (oscParam (A, "fmLevel2"), 12.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .throughFilter ({ A, B })
        .filter ("Formant-I", 800.0f, 30.0f, 0.0f, kFilter1)
        .ampEnvelope (0.5f, 2.0f, 0.9f, 1.5f)
        .reverb (30.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Vox presets. They reach vowels in different ways, through vowel tables, additive
// formants or formant filters, so a change to one of these methods affects just some of them.
void addVoxPresets (FactoryLibrary& library)
{
    addVoxVowelMorph (library);
    addVoxTalkboxLead (library);
    addVoxBreathyChoir (library);
    addVoxRobotChoir (library);
    addVoxOohPad (library);
    addVoxWhisperingGhosts (library);
    addVoxSoulAahLead (library);
    addVoxChoirOfMachines (library);
}

//==============================================================================
static void addWoodwindFlute (FactoryLibrary& library)
{
    // A nearly pure tone with a chiff of band-passed breath at the start of each note.
    PresetBuilder b ("Woodwind", "WW - Flute");
    // Envelope 2 has no sustain, so its addition to the noise level is gone after 0.12 s, and the
    // small base level of 0.08 goes on as quiet breath under the held tone. The noise alone passes
    // the band-pass; the tone on A stays direct and keeps its fundamental.
    b.additive (A, 0.75f, 8, 88.0f, 0.0f, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .noise (2, 0.08f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 2500.0f, 20.0f, 0.0f, kFilter1)
        .envelope (kEnv2, 0.0f, 0.12f, 0.0f, 0.1f)
        .modulate (env2, noiseParam ("level"), 25.0f, unipolar)
        .ampEnvelope (0.08f, 0.5f, 0.9f, 0.25f)
        .vibrato ({ A }, 5.0f, 0.15f, 0.35f)
        .velocity (20.0f)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindClarinet (FactoryLibrary& library)
{
    // Odd partials only, as a closed cylindrical bore gives.
    PresetBuilder b ("Woodwind", "WW - Clarinet");
    // An odd/even value of -90 almost removes the even partials, which makes the tone hollow. Here
    // both A and the noise go through the low-pass, so the envelope, which opens in 0.05 s, shapes
    // reed and breath together. In the flute recipe the filter is for the breath alone.
    b.additive (A, 0.7f, 16, 60.0f, -90.0f, 0.0f)
        .noise (2, 0.03f, false)
        .throughFilter ({ A }, false, true)
        .filter ("MG Low 12", 2500.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (15.0f, 0.05f, 0.4f, 0.6f, 0.3f, kFilter1)
        .ampEnvelope (0.04f, 0.5f, 0.9f, 0.15f)
        .vibrato ({ A }, 4.8f, 0.08f, 0.6f)
        .velocity (20.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindOboe (FactoryLibrary& library)
{
    // A bright, nasal reed: a formant lifts the upper partials, the lows are thinned out.
    PresetBuilder b ("Woodwind", "WW - Oboe");
    // The filter is a high-pass at 350 Hz and takes weight from the fundamental of lower notes,
    // while the formant value of 30 raises the nasal region. A is played an octave up. There is no
    // noise source, so the tone stays cleaner than in the sax recipe.
    b.additive (A, 0.7f, 24, 45.0f, 0.0f, 30.0f)
        .pitch (A, 1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("High 12", 350.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.05f, 0.4f, 0.9f, 0.15f)
        .vibrato ({ A }, 5.5f, 0.1f, 0.5f)
        .velocity (20.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindBreathySax (FactoryLibrary& library)
{
    // A reedy, growling tone that opens with velocity, breath noise underneath.
    PresetBuilder b ("Woodwind", "WW - Breathy Sax");
    // Velocity and the filter envelope add up on the same cutoff, starting from 1600 Hz. Soft
    // notes stay covered, and firm ones open further and feed more partials into the saturation,
    // so they also sound rougher. The breath noise shares the filter and opens with the tone.
    b.additive (A, 0.7f, 28, 35.0f, -20.0f, 35.0f)
        .noise (2, 0.1f, false)
        .throughFilter ({ A }, false, true)
        .filter ("MG Low 12", 1600.0f, 15.0f, 10.0f, kFilter1)
        .filterEnvelope (18.0f, 0.04f, 0.3f, 0.5f, 0.2f, kFilter1)
        .ampEnvelope (0.05f, 0.5f, 0.85f, 0.2f)
        .vibrato ({ A }, 5.0f, 0.15f, 0.5f)
        .velocity (25.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 15.0f, unipolar)
        .distortion ("Soft Sat.", 15.0f, 40.0f)
        .reverb (22.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindPanFlute (FactoryLibrary& library)
{
    // Soft pipes with a strong puff of breath at each note.
    PresetBuilder b ("Woodwind", "WW - Pan Flute");
    // Envelope 2 keeps a sustain of 0.3, unlike the flute's 0. Of the 30 it adds to the noise
    // level at its peak, 9 remain while the key is held, so the breath stays audible after the
    // puff. Five partials at a tilt of 92 leave a tone close to a sine.
    b.additive (A, 0.65f, 5, 92.0f, 0.0f, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .noise (2, 0.15f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 1500.0f, 35.0f, 0.0f, kFilter1)
        .envelope (kEnv2, 0.0f, 0.2f, 0.3f, 0.2f)
        .modulate (env2, noiseParam ("level"), 30.0f, unipolar)
        .ampEnvelope (0.1f, 0.4f, 0.8f, 0.35f)
        .vibrato ({ A }, 5.0f, 0.1f, 0.3f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindShakuhachi (FactoryLibrary& library)
{
    // An airy bamboo tone that bends up into pitch, with a wide, slow vibrato.
    PresetBuilder b ("Woodwind", "WW - Shakuhachi");
    // The pitch starts one semitone low and needs 0.25 s to arrive, about twice the attack of 0.12
    // s, so the bend is still heard at full volume. A shorter pitch time would hide it in the
    // attack. The vibrato depth of 0.25 is the largest among the woodwinds and sets in late.
    b.additive (A, 0.6f, 6, 88.0f, -30.0f, 0.0f)
        .noise (2, 0.18f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 1800.0f, 25.0f, 0.0f, kFilter1)
        .pitchEnvelope ({ A }, -1.0f, 0.25f, 0.0f)
        .ampEnvelope (0.12f, 0.5f, 0.85f, 0.4f)
        .vibrato ({ A }, 4.5f, 0.25f, 0.6f)
        .reverb (35.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f)
        .delay (18.0f, 0.75, 35.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

// The positive odd/even value of 20 leans towards even partials, the opposite of the clarinet's
// -90, and gives a fuller tone. A is lowered by an octave, and the 1400 Hz low-pass has no
// envelope, so the colour stays the same throughout a note.
static void addWoodwindBassoon (FactoryLibrary& library)
{
    PresetBuilder b ("Woodwind", "WW - Bassoon");
    b.additive (A, 0.75f, 20, 55.0f, 20.0f, 20.0f)
        .pitch (A, -1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 1400.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.05f, 0.4f, 0.9f, 0.15f)
        .vibrato ({ A }, 4.5f, 0.07f, 0.7f)
        .velocity (20.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addWoodwindRecorderConsort (FactoryLibrary& library)
{
    // Several recorders in unison and at the octave, each slightly apart in tuning.
    PresetBuilder b ("Woodwind", "WW - Recorder Consort");
    // The two ranks have identical partials, and B differs by its octave and lower level. The
    // small detuning applies to the three voices of A, while the chorus spreads both ranks. The
    // vibrato moves them together; the noise is filtered separately as a shared breath and takes
    // no part in it.
    b.additive (A, 0.6f, 6, 85.0f, -20.0f, 0.0f)
        .unison (A, 3, 0.04f, 70.0f, 80.0f)
        .additive (B, 0.35f, 6, 85.0f, -20.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .noise (2, 0.05f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 2200.0f, 20.0f, 0.0f, kFilter1)
        .ampEnvelope (0.06f, 0.4f, 0.9f, 0.2f)
        .vibrato ({ A, B }, 5.0f, 0.06f, 0.4f)
        .chorus (20.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

// Adds the Woodwind presets. They are all additive, with filtered pink noise as breath in most of
// them; Oboe and Bassoon have none, so a change to the noise source does not reach those two.
void addWoodwindPresets (FactoryLibrary& library)
{
    addWoodwindFlute (library);
    addWoodwindClarinet (library);
    addWoodwindOboe (library);
    addWoodwindBreathySax (library);
    addWoodwindPanFlute (library);
    addWoodwindShakuhachi (library);
    addWoodwindBassoon (library);
    addWoodwindRecorderConsort (library);
}

} // namespace nemra::recipes
