/*
 * Fills the factory library with ready-made patches, from arps through to leads. Each static
 * function builds one patch in a local PresetBuilder, starting from the init patch, and passes it
 * to addFactoryPreset, so the library reference is what the recipes share. The non-static function
 * closing each section runs that section's recipes in its own call order. Within a chain, order
 * matters in three places: LFO calls take LFOs from index 0 upwards, routes take slots as they
 * come, and effects join the Main rack in sequence. Some kits, electric pianos and hoovers come
 * from shared recipes that take numbers.
 */
#include "factory/FactoryRecipes.h"

// Arp to Lead.

namespace nemra::recipes
{

//==============================================================================
static void addArpCrystalSteps (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Crystal Steps");
    // The echo is 0.75 beat long, a dotted eighth (375 ms at 120 BPM), so the first repeat falls
    // off a straight eighth-note grid and the second, at 1.5 beats, falls back on it. The filter
    // envelope has no attack, so each step starts bright and darkens within 0.25 s.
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
    // The builder is a local and ends with this function, so the finished patch has to be handed
    // over here, after the last setting.
    addFactoryPreset (library, b);
}

static void addArpNeonRunner (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Neon Runner");
    // B plays an octave above A at half its level. Both names must stay in the throughFilter list:
    // a source left out of it bypasses the filter, and the squares would then sound at full
    // brightness over the filtered saws.
    b.wavetable (A, "Saw Harmonics", 0.6f, 200.0f)
        .unison (A, 3, 0.12f, 70.0f, 90.0f)
        .wavetable (B, "Square Harmonics", 0.3f, 180.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("Low 12", 2800.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.2f, 0.15f, 0.2f, kFilter1)
        .ampEnvelope (0.001f, 0.25f, 0.3f, 0.2f)
        .velocity (20.0f)
        .arp (2, 0.5f, 70.0f, 1, 12, 0)
        .delay (22.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpPluckCascade (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Pluck Cascade");
    // No throughFilter call, so the string reaches the effects unfiltered. Velocity acts twice, on
    // loudness through velocity() and on string brightness through the extra route. With sustain
    // 0, a held note has died away after about 1.2 s.
    b.physical (A, 0.8f, 45.0f, 70.0f, 55.0f, 18.0f, 4.0f)
        .unison (A, 2, 0.04f, 60.0f, 70.0f)
        .ampEnvelope (0.001f, 1.2f, 0.0f, 0.4f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .arp (10, 0.5f, 90.0f, 2, 12, 0)
        .delay (28.0f, 0.375, 40.0f, true, 1800.0f)
        .reverb (25.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpAcidSixteenths (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Acid Sixteenths");
    // Two sources move one cutoff: the envelope snaps it shut within 160 ms on each note, while
    // the bipolar LFO drifts it around 600 Hz over 8 beats, two bars of 4/4. Distortion is added
    // before the delay, so the echoes repeat an already distorted sound.
    b.wavetable (A, "Sync Saw", 0.75f, 1.0f)
        .throughFilter ({ A })
        .filter ("Acid Ladder", 600.0f, 62.0f, 25.0f, kFilter1)
        .filterEnvelope (34.0f, 0.0f, 0.16f, 0.0f, 0.08f, kFilter1)
        .ampEnvelope (0.001f, 0.25f, 0.6f, 0.05f)
        .syncedLfo (filterParam (kFilter1, "freq"), 12.0f, 8.0, triangleShape(), bipolar)
        .arp (15, 0.5f, 55.0f, 1, 12, 0)
        .distortion ("Overdrive", 30.0f, 50.0f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (12.0f, 35.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpGlassTriplets (FactoryLibrary& library)
{
    // Two FM stacks: 3.5 on the fundamental for the glass, 7 on the octave for the sparkle.
    PresetBuilder b ("Arp", "ARP - Glass Triplets");
    // The ratios cover four operators but the levels just operators 2 to 4, so the 30 is the
    // resting value of fmLevel2. Env 2 adds to it at the strike and is gone after 0.3 s, while the
    // note rings for 0.9 s: a bright attack on a plainer tail.
    b.fm (A, 0.6f, 4, { 1.0f, 3.5f, 2.0f, 7.0f }, { 30.0f, 40.0f, 25.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.3f, 0.0f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel2"), 30.0f, unipolar)
        .ampEnvelope (0.001f, 0.9f, 0.1f, 0.5f)
        .velocity (30.0f)
        .arp (4, 0.5f, 70.0f, 1, 12, 0)
        .delay (25.0f, 0.75, 45.0f, true, 1800.0f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpThumbPianoRun (FactoryLibrary& library)
{
    // A stiff, softly struck tine: the slightly inharmonic ring of a kalimba.
    PresetBuilder b ("Arp", "ARP - Thumb Piano Run");
    // The call's last number, stiffness 35, is what bends the overtones away from a plain string;
    // the nylon guitar further down uses 2. Sustain 0 ends a held note after about a second, as a
    // tine would.
    b.physical (A, 0.8f, 42.0f, 55.0f, 30.0f, 12.0f, 35.0f)
        .ampEnvelope (0.001f, 1.0f, 0.0f, 0.35f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .arp (6, 0.5f, 85.0f, 0, 12, 0)
        .delay (20.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (22.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpDriftingPrism (FactoryLibrary& library)
{
    // Slow free-running LFOs move the formant and the tilt of the partials under the run.
    PresetBuilder b ("Arp", "ARP - Drifting Prism");
    // The LFO periods are about 7.7 s (0.13 Hz) and 14.3 s (0.07 Hz) and line up again after 100
    // s, so a run rarely repeats its colour. The first lfo call takes LFO index 0 and the second
    // index 1. B has no LFO and stays steady an octave above. Cutoff drift is 0 because neither
    // oscillator passes a filter.
    b.additive (A, 0.6f, 32, 45.0f, 0.0f, 30.0f)
        .unison (A, 3, 0.1f, 60.0f, 100.0f)
        .additive (B, 0.3f, 16, 55.0f, -40.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .lfo (oscParam (A, "addFormant"), 25.0f, 0.13f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "addTilt"), 15.0f, 0.07f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .drift (8.0f, 20.0f, 10.0f, 0.0f)
        .ampEnvelope (0.005f, 0.6f, 0.35f, 0.5f)
        .arp (2, 0.5f, 65.0f, 2, 12, 0)
        .delay (25.0f, 1.5, 45.0f, true, 1800.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpRainOnTin (FactoryLibrary& library)
{
    // Very stiff, bright strings an octave up, scattered across the stereo field.
    PresetBuilder b ("Arp", "ARP - Rain On Tin");
    // The scatter comes from the second drift value, pan 45, while the first keeps the detune
    // small at 4. The last one, cutoff, stays 0 since the string bypasses the filters. The 0.5 s
    // decay to silence keeps the steps apart.
    b.physical (A, 0.7f, 30.0f, 85.0f, 75.0f, 8.0f, 70.0f)
        .pitch (A, 1, 0, 0.0f)
        .drift (4.0f, 45.0f, 20.0f, 0.0f)
        .ampEnvelope (0.001f, 0.5f, 0.0f, 0.2f)
        .velocity (30.0f)
        .arp (14, 0.5f, 55.0f, 2, 12, 0)
        .delay (22.0f, 0.375, 35.0f, true, 1800.0f)
        .reverb (22.0f, 40.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addArpBreathingPulse (FactoryLibrary& library)
{
    PresetBuilder b ("Arp", "ARP - Breathing Pulse");
    // The table sweep takes 4 s (0.25 Hz) and the cutoff sweep 5 s (0.2 Hz), so the two meet again
    // every 20 s. Being free-running, they carry on across the notes and don't restart with each
    // step. B adds a sine an octave down, through the same filter.
    b.wavetable (A, "PWM Sweep", 0.6f, 60.0f)
        .lfo (oscParam (A, "wtPos"), 30.0f, 0.25f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .wavetable (B, "Sub Sine", 0.4f, 1.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1400.0f, 25.0f, 0.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 12.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (0.002f, 0.3f, 0.5f, 0.2f)
        .arp (10, 0.5f, 60.0f, 1, 12, 0)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (24.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addArpPresets (FactoryLibrary& library)
{
    // Presets are added in the order of these calls. The recipe functions are static, so a new one
    // reaches the library just by being called here.
    addArpCrystalSteps (library);
    addArpNeonRunner (library);
    addArpPluckCascade (library);
    addArpAcidSixteenths (library);
    addArpGlassTriplets (library);
    addArpThumbPianoRun (library);
    addArpDriftingPrism (library);
    addArpRainOnTin (library);
    addArpBreathingPulse (library);
}

//==============================================================================
static void addBassAcidLine (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Acid Line 303");
    // The amplitude holds at sustain 0.8 while the filter envelope falls to 0 in 180 ms, so the
    // filter and not the volume shapes each note. The delay has ping-pong off, which keeps the
    // echoes from alternating between the sides of a mono bass.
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

// Every bass is mono, dry (no reverb) and has the sine sub one octave down.

static void addBassDeepSub (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Deep Sub");
    // Neither a filter nor an LFO is used. The sub is nearly as loud as A (0.6 against 0.7), and
    // the saturation at a mix of 40 adds some overtones while most of the clean sine remains. The
    // mono-bass utility comes last so that it acts on the result of the rack.
    b.wavetable (A, "Sub Sine", 0.7f, 40.0f)
        .sub (-1, 0.6f, 0)
        .ampEnvelope (0.003f, 0.5f, 0.9f, 0.12f)
        .mono (true, 0.04f)
        .velocity (15.0f)
        .distortion ("Soft Sat.", 15.0f, 40.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addBassReeseTension (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Reese Tension");
    // throughFilter names A alone and leaves its sub flag at false, so the sub bypasses the 900 Hz
    // low-pass and stays steady while A moves. The two slow LFOs run at 0.15 and 0.09 Hz, periods
    // of about 6.7 s and 11.1 s. The utility must follow the chorus: its mono-bass switch pulls
    // the low end together again after the chorus has widened it.
    b.wavetable (A, "Reese Phase", 0.65f, 100.0f)
        .unison (A, 4, 0.18f, 80.0f, 60.0f)
        .lfo (oscParam (A, "wtPos"), 25.0f, 0.15f, triangleShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .throughFilter ({ A })
        .filter ("MG Low 24", 900.0f, 20.0f, 15.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 8.0f, 0.09f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .sub (-1, 0.55f, 0)
        .ampEnvelope (0.005f, 0.6f, 0.85f, 0.15f)
        .mono (true, 0.05f)
        .distortion ("Soft Sat.", 30.0f, 60.0f)
        .chorus (20.0f, 0.25f, 6.0f, 9.0f, 10.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addBassRubberPluck (FactoryLibrary& library)
{
    // A resonant square with a short upward blip of pitch at each note: the rubber bounce.
    PresetBuilder b ("Bass", "BS - Rubber Pluck");
    // Position 192 of this table is the square. The pitch envelope starts A three semitones high
    // and lets it fall in 60 ms; the sub isn't in its list and holds the note's pitch, which keeps
    // the low end firm. The cutoff rests at 250 Hz, so most of the brightness comes from the
    // filter envelope.
    b.wavetable (A, "Basic Shapes", 0.7f, 192.0f)
        .throughFilter ({ A })
        .filter ("MG Low 24", 250.0f, 55.0f, 10.0f, kFilter1)
        .filterEnvelope (40.0f, 0.0f, 0.22f, 0.05f, 0.1f, kFilter1)
        .pitchEnvelope ({ A }, 3.0f, 0.06f, 0.0f)
        .sub (-1, 0.5f, 0)
        .ampEnvelope (0.001f, 0.35f, 0.2f, 0.08f)
        .mono (false, 0.0f)
        .velocity (25.0f)
        .distortion ("Tube", 20.0f, 40.0f);
    addFactoryPreset (library, b);
}

static void addBassGrowlMachine (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Growl Machine");
    // The table LFO takes half a beat and the filter LFO one beat, so the table swings twice per
    // filter sweep: 250 ms and 500 ms at 120 BPM. Synced lengths snap to powers of two, so halves
    // and quarters are exact, but 0.75 would end up as 1 beat.
    b.wavetable (A, "Growl Formant", 0.7f, 60.0f)
        .syncedLfo (oscParam (A, "wtPos"), 40.0f, 0.5, triangleShape(), bipolar)
        .throughFilter ({ A })
        .filter ("MG Low 24", 1800.0f, 30.0f, 20.0f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 15.0f, 1.0, sineShape(), bipolar)
        .sub (-1, 0.5f, 0)
        .ampEnvelope (0.002f, 0.4f, 0.9f, 0.1f)
        .mono (true, 0.03f)
        .distortion ("Hard Clip", 35.0f, 50.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addBassFmSlap (FactoryLibrary& library)
{
    // Env 2 throws the modulator in hard for the first moments: the slap.
    PresetBuilder b ("Bass", "BS - FM Slap");
    // Env 2 raises operator 2 above its resting 30 and falls in 120 ms to sustain 0.1, leaving a
    // tenth of the push while the key is held. The compressor is the single effect and evens out
    // the peak that the slap creates.
    b.fm (A, 0.75f, 0, { 1.0f, 1.0f, 2.0f, 1.0f }, { 30.0f, 20.0f, 0.0f }, 15.0f)
        .envelope (kEnv2, 0.0f, 0.12f, 0.1f, 0.1f)
        .modulate (env2, oscParam (A, "fmLevel2"), 45.0f, unipolar)
        .sub (-1, 0.45f, 0)
        .ampEnvelope (0.001f, 0.6f, 0.5f, 0.08f)
        .mono (false, 0.0f)
        .velocity (30.0f)
        .compressor (0.4f, 4.0f, 2.0f, 60.0f, 1.5f);
    addFactoryPreset (library, b);
}

static void addBassPickBass (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Pick Bass");
    // Neither A nor the sub is filtered, so tone comes from the string settings and from velocity,
    // which brightens the string as well as making it louder. Sustain 0.4 lets a held note level
    // off instead of dying.
    b.physical (A, 0.85f, 55.0f, 50.0f, 70.0f, 10.0f, 3.0f)
        .sub (-1, 0.4f, 0)
        .ampEnvelope (0.001f, 1.5f, 0.4f, 0.1f)
        .mono (false, 0.0f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .compressor (0.45f, 4.0f, 3.0f, 80.0f, 1.3f);
    addFactoryPreset (library, b);
}

static void addBassWobbleEngine (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Wobble Engine");
    // Cutoff and table position swing at the same half-beat length, but each syncedLfo call takes
    // an LFO of its own. To change the wobble speed, edit both lengths; changing one of them makes
    // the two movements drift apart in rhythm.
    b.wavetable (A, "FM Growl", 0.7f, 80.0f)
        .unison (A, 2, 0.06f, 60.0f, 50.0f)
        .throughFilter ({ A })
        .filter ("Low 24", 600.0f, 40.0f, 20.0f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 30.0f, 0.5, sineShape(), bipolar)
        .syncedLfo (oscParam (A, "wtPos"), 20.0f, 0.5, triangleShape(), bipolar)
        .sub (-1, 0.55f, 0)
        .ampEnvelope (0.003f, 0.5f, 0.9f, 0.1f)
        .mono (true, 0.04f)
        .distortion ("Soft Clip", 40.0f, 60.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

static void addBassVelvetFinger (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Velvet Finger");
    // Twelve partials with a steep tilt give a soft tone, and the negative odd/even value leans it
    // slightly to the odd ones. The filter envelope adds a gentle pluck above 700 Hz. The sub is
    // again outside the filter and keeps its weight when the filter closes.
    b.additive (A, 0.7f, 12, 70.0f, -20.0f, 0.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 700.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (18.0f, 0.0f, 0.25f, 0.2f, 0.1f, kFilter1)
        .sub (-1, 0.5f, 0)
        .ampEnvelope (0.004f, 1.2f, 0.45f, 0.12f)
        .mono (false, 0.0f)
        .velocity (25.0f)
        .compressor (0.5f, 3.0f, 5.0f, 90.0f, 1.2f);
    addFactoryPreset (library, b);
}

static void addBassNeuroTwist (FactoryLibrary& library)
{
    PresetBuilder b ("Bass", "BS - Neuro Twist");
    // The ramp pulls A's table down four times a beat while the triangle moves the shared cutoff
    // twice a beat, so two falls fit in one filter cycle. B's table position has no route and
    // stays put. B and the sub both sit an octave down, but just B goes through the filter.
    b.wavetable (A, "Comb Saw", 0.6f, 128.0f)
        .syncedLfo (oscParam (A, "wtPos"), 45.0f, 0.25, rampDownShape(), bipolar)
        .wavetable (B, "FM Growl", 0.4f, 180.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("Scream LP", 1500.0f, 35.0f, 25.0f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 20.0f, 0.5, triangleShape(), bipolar)
        .sub (-1, 0.45f, 0)
        .ampEnvelope (0.002f, 0.4f, 0.9f, 0.1f)
        .mono (true, 0.03f)
        .distortion ("Diode 1", 45.0f, 60.0f)
        .utility (100.0f, true);
    addFactoryPreset (library, b);
}

void addBassPresets (FactoryLibrary& library)
{
    // The acid line stands first in the section but is the sixth bass to be added: what counts is
    // the order of calls here, not the order of the functions.
    addBassDeepSub (library);
    addBassReeseTension (library);
    addBassRubberPluck (library);
    addBassGrowlMachine (library);
    addBassFmSlap (library);
    addBassAcidLine (library);
    addBassPickBass (library);
    addBassWobbleEngine (library);
    addBassVelvetFinger (library);
    addBassNeuroTwist (library);
}

//==============================================================================
static void addBellTempleGong (FactoryLibrary& library)
{
    PresetBuilder b ("Bell", "BL - Temple Gong");
    // The negative pitch envelope starts A one semitone flat and lets it climb to the note over
    // 2.5 s. B isn't in its list and holds steady two octaves down, an octave under A, so the pair
    // settles into tune as the strike fades. Damp/spin is 60 here, where most bells use 40.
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

static void addBellClassicFm (FactoryLibrary& library)
{
    // 3.5 on the fundamental and 7 on the octave; Env 2 lets the clang fade faster than the tone.
    PresetBuilder b ("Bell", "BL - Classic FM Bell");
    // The extra modulation from Env 2 lasts 1.5 s and the tone 4 s, with sustain 0 in both. If the
    // envelope is lengthened past the amplitude decay, the clang no longer fades first.
    b.fm (A, 0.65f, 4, { 1.0f, 3.5f, 2.0f, 7.0f }, { 25.0f, 30.0f, 25.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 1.5f, 0.0f, 1.5f)
        .modulate (env2, oscParam (A, "fmLevel2"), 30.0f, unipolar)
        .ampEnvelope (0.001f, 4.0f, 0.0f, 2.5f)
        .velocity (30.0f)
        .reverb (28.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellTubularChime (FactoryLibrary& library)
{
    // Four sines at the modes of a free bar; the highest dies first.
    PresetBuilder b ("Bell", "BL - Tubular Chime");
    // With algorithm 7 the operators sound side by side as sines, so the route to fmLevel4 changes
    // how loud the top partial is, not how deeply one operator modulates another. Env 2 lifts that
    // partial, ratio 8.93, for 250 ms over its resting 18; the other three follow the 6 s
    // amplitude decay.
    b.fm (A, 0.6f, 7, { 1.0f, 2.76f, 5.4f, 8.93f }, { 45.0f, 30.0f, 18.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel4"), 40.0f, unipolar)
        .ampEnvelope (0.001f, 6.0f, 0.0f, 4.0f)
        .velocity (30.0f)
        .reverb (30.0f, 80.0f, 1, 60.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellGlassHarmonica (FactoryLibrary& library)
{
    PresetBuilder b ("Bell", "BL - Glass Harmonica");
    // The 0.25 s attack replaces a strike with a rubbed onset, and the vibrato waits 0.4 s, until
    // the note is at full level. One vibrato call names both oscillators so that they share an LFO
    // and move together; two separate vibratos could pull A and B apart.
    b.additive (A, 0.55f, 6, 55.0f, 30.0f, 0.0f)
        .unison (A, 2, 0.03f, 50.0f, 60.0f)
        .wavetable (B, "Glass", 0.3f, 80.0f)
        .ampEnvelope (0.25f, 2.0f, 0.7f, 1.5f)
        .vibrato ({ A, B }, 4.5f, 0.05f, 0.4f)
        .chorus (20.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .reverb (32.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellMusicBox (FactoryLibrary& library)
{
    // Sines at the inharmonic modes of a plucked comb tooth, an octave up.
    PresetBuilder b ("Bell", "BL - Music Box");
    // The ratios needn't rise: the fourth operator is the plain octave, set after the two high
    // modes. No envelope is routed to the operator levels, so the partials fade together over 1.8
    // s.
    b.fm (A, 0.6f, 7, { 1.0f, 4.2f, 10.3f, 2.0f }, { 30.0f, 12.0f, 20.0f }, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .ampEnvelope (0.001f, 1.8f, 0.0f, 1.2f)
        .velocity (25.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (22.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellMetalBarStrike (FactoryLibrary& library)
{
    PresetBuilder b ("Bell", "BL - Metal Bar Strike");
    // Stiffness 80, the last number, spreads the overtones far from a harmonic series and turns
    // the string into a bar. The string's own decay of 75 is long, so the 5 s amplitude envelope
    // is what surely brings a held note to silence.
    b.physical (A, 0.75f, 75.0f, 80.0f, 70.0f, 25.0f, 80.0f)
        .ampEnvelope (0.001f, 5.0f, 0.0f, 3.0f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .reverb (28.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellFrozenCarillon (FactoryLibrary& library)
{
    // Prime, hum (an octave below) and minor-third tierce, all rung by the nominal an octave
    // above; Env 2 makes the strike clang before the hum takes over.
    PresetBuilder b ("Bell", "BL - Frozen Carillon");
    // After the octave shift the 0.5 operator sounds at the played pitch and the prime an octave
    // above it. The ratio 1.2 is 6:5, a pure minor third over the prime. Leaving out the shift
    // would put the hum an octave below the key. Env 2 is over in 1.2 s of a 7 s ring.
    b.fm (A, 0.6f, 5, { 1.0f, 0.5f, 1.2f, 2.0f }, { 50.0f, 45.0f, 35.0f }, 10.0f)
        .pitch (A, 1, 0, 0.0f)
        .envelope (kEnv2, 0.0f, 1.2f, 0.0f, 1.0f)
        .modulate (env2, oscParam (A, "fmLevel4"), 30.0f, unipolar)
        .ampEnvelope (0.001f, 7.0f, 0.0f, 5.0f)
        .velocity (30.0f)
        .drift (5.0f, 15.0f, 0.0f, 0.0f)
        .chorus (25.0f, 0.2f, 6.0f, 9.0f, 10.0f)
        .delay (18.0f, 1.5, 40.0f, true, 1800.0f)
        .reverb (38.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBellShimmerChimes (FactoryLibrary& library)
{
    PresetBuilder b ("Bell", "BL - Shimmer Chimes");
    // A is one octave up and B two, so B doubles A an octave higher at half its level. The shimmer
    // takes the place of the reverb and comes after the delay, so the echoes feed it too.
    b.wavetable (A, "Glass", 0.6f, 160.0f)
        .pitch (A, 1, 0, 0.0f)
        .unison (A, 2, 0.05f, 60.0f, 100.0f)
        .wavetable (B, "FM Bell", 0.3f, 120.0f)
        .pitch (B, 2, 0, 0.0f)
        .ampEnvelope (0.001f, 2.5f, 0.1f, 2.0f)
        .velocity (25.0f)
        .delay (20.0f, 0.75, 40.0f, true, 1800.0f)
        .shimmer (40.0f, 70.0f);
    addFactoryPreset (library, b);
}

static void addBellIceCrystalKeys (FactoryLibrary& library)
{
    // Env 2 starts the FM table brighter and lets it settle.
    PresetBuilder b ("Bell", "BL - Ice Crystal Keys");
    // The high-pass at 300 Hz thins both layers from below instead of dulling the top. Env 2 moves
    // just A's table position, from above 90 back to it in 0.6 s, while B stays fixed an octave
    // higher.
    b.wavetable (A, "FM Bell", 0.6f, 90.0f)
        .wavetable (B, "Glass", 0.35f, 200.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("High 12", 300.0f, 10.0f, 0.0f, kFilter1)
        .envelope (kEnv2, 0.0f, 0.6f, 0.0f, 0.5f)
        .modulate (env2, oscParam (A, "wtPos"), 30.0f, unipolar)
        .ampEnvelope (0.001f, 1.4f, 0.15f, 0.8f)
        .velocity (30.0f)
        .delay (18.0f, 0.375, 35.0f, true, 1800.0f)
        .reverb (26.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addBellPresets (FactoryLibrary& library)
{
    // Temple Gong opens the section but is added eighth, after the shimmer chimes; keep this list
    // in the order the presets should be added in.
    addBellClassicFm (library);
    addBellTubularChime (library);
    addBellGlassHarmonica (library);
    addBellMusicBox (library);
    addBellMetalBarStrike (library);
    addBellFrozenCarillon (library);
    addBellShimmerChimes (library);
    addBellTempleGong (library);
    addBellIceCrystalKeys (library);
}

//==============================================================================
static void addBrassSynthStab (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - Synth Brass Stab");
    // B is the same saw detuned by a fine value of 7, so the two beat slowly against each other.
    // The filter envelope peaks at 20 ms and the amplitude at 5 ms: the brightness arrives just
    // after the note, which gives the stab its brassy edge.
    b.wavetable (A, "Warm Saw", 0.65f, 1.0f)
        .unison (A, 3, 0.15f, 70.0f, 90.0f)
        .wavetable (B, "Warm Saw", 0.4f, 1.0f)
        .pitch (B, 0, 0, 7.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 900.0f, 15.0f, 10.0f, kFilter1)
        .filterEnvelope (38.0f, 0.02f, 0.25f, 0.15f, 0.2f, kFilter1)
        .ampEnvelope (0.005f, 0.35f, 0.4f, 0.18f)
        .velocity (30.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassTrumpetLead (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - Trumpet Lead");
    // The cutoff gets two pushes on top of its 1500 Hz, the envelope on each note and velocity
    // through its own route, so a hard note is brighter as well as louder. The vibrato waits 0.35
    // s, leaving short notes straight.
    b.additive (A, 0.7f, 28, 42.0f, 0.0f, 35.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 1500.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (30.0f, 0.04f, 0.3f, 0.4f, 0.2f, kFilter1)
        .ampEnvelope (0.03f, 0.3f, 0.8f, 0.15f)
        .velocity (25.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 15.0f, unipolar)
        .vibrato ({ A }, 5.2f, 0.15f, 0.35f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassFrenchHornSwell (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - French Horn Swell");
    // The filter takes 0.5 s to open and the volume 0.35 s to rise, so the tone goes on
    // brightening after the note has reached full level. Vibrato joins at 0.6 s, after both, which
    // keeps it out of the swell.
    b.additive (A, 0.7f, 20, 65.0f, -10.0f, 15.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 700.0f, 8.0f, 0.0f, kFilter1)
        .filterEnvelope (22.0f, 0.5f, 1.0f, 0.6f, 0.5f, kFilter1)
        .ampEnvelope (0.35f, 1.0f, 0.85f, 0.6f)
        .vibrato ({ A }, 4.8f, 0.08f, 0.6f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassSectionSwells (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - Section Swells");
    // As in the horn, the filter attack (0.9 s) outlasts the amplitude attack (0.6 s). Shorten one
    // without the other and the late bloom is lost. Unison widens just the saws; the additive
    // layer stays a single voice in the middle.
    b.wavetable (A, "Saw Harmonics", 0.55f, 180.0f)
        .unison (A, 5, 0.18f, 75.0f, 100.0f)
        .additive (B, 0.45f, 24, 50.0f, 0.0f, 25.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 600.0f, 12.0f, 0.0f, kFilter1)
        .filterEnvelope (35.0f, 0.9f, 1.2f, 0.7f, 0.6f, kFilter1)
        .ampEnvelope (0.6f, 1.5f, 0.9f, 0.8f)
        .chorus (25.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassTromboneSlide (FactoryLibrary& library)
{
    // Mono with a long glide: every new note slides from the last.
    PresetBuilder b ("Brass", "BR - Trombone Slide");
    // Legato is off and the glide is 0.18 s. That sets how long a slide takes; the write after the
    // chain sets when it happens.
    b.wavetable (A, "Warm Saw", 0.65f, 80.0f)
        .pitch (A, -1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 700.0f, 12.0f, 0.0f, kFilter1)
        .filterEnvelope (28.0f, 0.06f, 0.4f, 0.5f, 0.2f, kFilter1)
        .ampEnvelope (0.04f, 0.4f, 0.85f, 0.2f)
        .mono (false, 0.18f)
        .vibrato ({ A }, 5.0f, 0.12f, 0.5f)
        .reverb (22.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f);
    // Makes the glide run on every note, not just on overlapping ones. The builder has no
    // operation of its own for this, so it's written by parameter id; left alone, it would keep
    // the init patch's value.
    b.set (ModuleType::global, 0, "portaAlways", 1.0f);
    addFactoryPreset (library, b);
}

static void addBrassBreathingHorns (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - Breathing Horns");
    // The trailing arguments of throughFilter are the sub and noise flags, so A and the breath
    // noise both pass the low-pass. The two LFOs share a rate of 0.18 Hz, a breath of about 5.6 s.
    // The level LFO moves A alone, and the noise keeps its own level under it. Change both rates
    // together.
    b.additive (A, 0.6f, 24, 50.0f, -10.0f, 30.0f)
        .unison (A, 3, 0.1f, 60.0f, 90.0f)
        .noise (2, 0.12f, false)
        .throughFilter ({ A }, false, true)
        .filter ("Low 12", 1000.0f, 10.0f, 0.0f, kFilter1)
        .lfo (filterParam (kFilter1, "freq"), 10.0f, 0.18f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .lfo (oscParam (A, "level"), 12.0f, 0.18f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (0.3f, 1.0f, 0.85f, 0.7f)
        .reverb (30.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassEightiesPower (FactoryLibrary& library)
{
    PresetBuilder b ("Brass", "BR - Eighties Power Brass");
    // Four saw voices carry the sound and two square voices fill it out at lower level, detuned
    // half as much. The filter reaches its peak at 30 ms and the volume at 10 ms, for the blare at
    // the start of each note.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 4, 0.2f, 75.0f, 100.0f)
        .wavetable (B, "Square Harmonics", 0.35f, 256.0f)
        .unison (B, 2, 0.1f, 60.0f, 100.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1100.0f, 18.0f, 15.0f, kFilter1)
        .filterEnvelope (40.0f, 0.03f, 0.4f, 0.35f, 0.25f, kFilter1)
        .ampEnvelope (0.01f, 0.5f, 0.75f, 0.3f)
        .velocity (25.0f)
        .chorus (30.0f, 0.35f, 6.0f, 9.0f, 10.0f)
        .reverb (25.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addBrassMutedTrumpet (FactoryLibrary& library)
{
    // A band-pass narrows the bright partials to the nasal tone of a mute.
    PresetBuilder b ("Brass", "BR - Muted Trumpet Solo");
    // With a band-pass the envelope doesn't simply open the sound: it slides the whole band up
    // from 1400 Hz and back, losing lows as it gains highs. The amount is kept at 15 for that
    // reason; a large one would change the vowel of the note.
    b.additive (A, 0.7f, 30, 35.0f, 0.0f, 55.0f)
        .throughFilter ({ A })
        .filter ("Band 12", 1400.0f, 30.0f, 0.0f, kFilter1)
        .filterEnvelope (15.0f, 0.05f, 0.3f, 0.5f, 0.2f, kFilter1)
        .ampEnvelope (0.025f, 0.3f, 0.8f, 0.15f)
        .vibrato ({ A }, 5.5f, 0.12f, 0.4f)
        .delay (14.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (20.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addBrassPresets (FactoryLibrary& library)
{
    // One call per brass recipe, and the order here is the order in which they're added.
    addBrassSynthStab (library);
    addBrassTrumpetLead (library);
    addBrassFrenchHornSwell (library);
    addBrassSectionSwells (library);
    addBrassTromboneSlide (library);
    addBrassBreathingHorns (library);
    addBrassEightiesPower (library);
    addBrassMutedTrumpet (library);
}

//==============================================================================
static void addChordDeepHouse (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Deep House Minor 7");
    // The notes 60, 63, 67 and 70 are C, E flat, G and B flat: 0, 3, 7 and 10 semitones above the
    // root, a minor seventh. They last one beat, but the amplitude falls to sustain 0.1 in 0.45 s,
    // so a stab remains.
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

// Every chord preset plays its one-beat chord from clip slot 1 (span Mono, play mode Static).

static void addChordMajor9Stab (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Major 9 Stab");
    // The clip holds C, E, G, B and D (60, 64, 67, 71, 74), a major seventh with the ninth on top.
    // Five notes times three unison voices on A make this one of the denser chords, hence the
    // short decays on both filter and volume.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 3, 0.1f, 70.0f, 100.0f)
        .wavetable (B, "Square Harmonics", 0.3f, 200.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 1600.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (28.0f, 0.0f, 0.25f, 0.1f, 0.2f, kFilter1)
        .ampEnvelope (0.001f, 0.4f, 0.1f, 0.25f)
        .velocity (20.0f)
        .clip (chordNotes ({ 60, 64, 67, 71, 74 }), 1.0, 1, 8, juce::String ("Maj9"))
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (22.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordOrganSus (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Organ Sus Chord");
    // The negative odd/even value of A favours the odd partials, while B fills in an octave above
    // with six partials. The 6 Hz LFO moves A's pan alone, so B stays still in the middle. The
    // chord is C, F, G, C: a fourth in place of the third.
    b.additive (A, 0.6f, 16, 40.0f, -30.0f, 0.0f)
        .additive (B, 0.3f, 6, 40.0f, 0.0f, 0.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.005f, 0.5f, 0.9f, 0.12f)
        .lfo (oscParam (A, "pan"), 20.0f, 6.0f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .clip (chordNotes ({ 60, 65, 67, 72 }), 1.0, 1, 8, juce::String ("Sus4"))
        .chorus (25.0f, 0.8f, 6.0f, 9.0f, 10.0f)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordLofiKeys (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Lofi Keys Chord");
    // The order of the effects sets the character: tape wobble first, then the bit reduction at a
    // mix of 25, then chorus and reverb, which stay smooth because they come after the crusher.
    // Env 2 gives each chord a bright edge for 0.4 s. The notes spell C minor ninth.
    b.fm (A, 0.65f, 4, { 1.0f, 1.0f, 1.0f, 14.0f }, { 25.0f, 65.0f, 12.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.4f, 0.0f, 0.3f)
        .modulate (env2, oscParam (A, "fmLevel2"), 20.0f, unipolar)
        .ampEnvelope (0.001f, 1.5f, 0.3f, 0.35f)
        .velocity (25.0f)
        .clip (chordNotes ({ 60, 63, 67, 70, 74 }), 1.0, 1, 8, juce::String ("Min9"))
        .tape (35.0f, 40.0f, 25.0f, 15.0f)
        .bitcrusher (11.0f, 2.0f, 25.0f)
        .chorus (25.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .reverb (20.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordTrancePower (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Trance Power Chord");
    // The notes are C, G, C and E (60, 67, 72, 76), so the chord does have a major third, placed
    // on top where it's clear of the low fifth. Seven detuned voices per note give the width, and
    // the filter starts high at 4000 Hz.
    b.wavetable (A, "Saw Harmonics", 0.6f, 220.0f)
        .unison (A, 7, 0.25f, 80.0f, 100.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 4000.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (20.0f, 0.0f, 0.3f, 0.4f, 0.3f, kFilter1)
        .ampEnvelope (0.002f, 0.5f, 0.6f, 0.35f)
        .clip (chordNotes ({ 60, 67, 72, 76 }), 1.0, 1, 8, juce::String ("Power"))
        .delay (22.0f, 0.75, 40.0f, true, 1800.0f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordNeoSoul (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Neo Soul Minor 9");
    // The operator ratios match those of the lofi chord, but with lower levels and no envelope on
    // them, so the tone stays even from strike to tail. The pan LFO restarts with each chord,
    // making its first sway the same each time. The delay of 0.5 beat is a straight eighth, not a
    // dotted one.
    b.fm (A, 0.65f, 4, { 1.0f, 1.0f, 1.0f, 14.0f }, { 20.0f, 60.0f, 8.0f }, 0.0f)
        .ampEnvelope (0.002f, 2.0f, 0.35f, 0.5f)
        .velocity (30.0f)
        .lfo (oscParam (A, "pan"), 20.0f, 3.5f, sineShape(), bipolar, 0.0f, 0.0f, retrigger)
        .clip (chordNotes ({ 60, 63, 67, 70, 74 }), 1.0, 1, 8, juce::String ("Min9"))
        .chorus (30.0f, 0.4f, 6.0f, 9.0f, 10.0f)
        .delay (14.0f, 0.5, 25.0f, true, 1800.0f)
        .reverb (22.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordDubTechno (FactoryLibrary& library)
{
    // A short dark stab into a long ping-pong whose band sits lower than usual, as on dub echoes.
    PresetBuilder b ("Chord", "CH - Dub Techno Stab");
    // Both envelopes fall to sustain 0, so the dry chord is gone in about 0.3 s however long the
    // key is held. The delay does the rest: feedback is 60, against 25 to 40 in the other chords
    // that have a delay.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 2, 0.06f, 60.0f, 80.0f)
        .throughFilter ({ A })
        .filter ("MG Low 12", 700.0f, 30.0f, 10.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.2f, 0.0f, 0.15f, kFilter1)
        .ampEnvelope (0.001f, 0.3f, 0.0f, 0.2f)
        .clip (chordNotes ({ 60, 63, 67, 70 }), 1.0, 1, 8, juce::String ("Dub"))
        .delay (35.0f, 0.75, 60.0f, true, 1200.0f)
        .reverb (30.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addChordGlassSus (FactoryLibrary& library)
{
    PresetBuilder b ("Chord", "CH - Glass Sus Shimmer");
    // The clip holds C, D, G and C (60, 62, 67, 72), with a second in place of the third. The echo
    // of 1.5 beats is 750 ms at 120 BPM, long enough for the 1.5 s decay to overlap it, and both
    // run into the shimmer.
    b.wavetable (A, "Glass", 0.55f, 140.0f)
        .unison (A, 3, 0.08f, 60.0f, 100.0f)
        .wavetable (B, "FM Bell", 0.25f, 60.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.01f, 1.5f, 0.3f, 1.5f)
        .clip (chordNotes ({ 60, 62, 67, 72 }), 1.0, 1, 8, juce::String ("Sus2"))
        .delay (20.0f, 1.5, 40.0f, true, 1800.0f)
        .shimmer (40.0f, 75.0f);
    addFactoryPreset (library, b);
}

void addChordPresets (FactoryLibrary& library)
{
    // The registration order of the chords; each recipe brings its own clip, so none depends on
    // another having run.
    addChordDeepHouse (library);
    addChordMajor9Stab (library);
    addChordOrganSus (library);
    addChordLofiKeys (library);
    addChordTrancePower (library);
    addChordNeoSoul (library);
    addChordDubTechno (library);
    addChordGlassSus (library);
}

//==============================================================================
static void addDrumPunchKick (FactoryLibrary& library)
{
    // A sine dropping 30 semitones in 50 ms, with a 15 ms noise click on top.
    PresetBuilder b ("Drum", "DR - Punch Kick");
    // The fixed note 33 is 55 Hz, so the key played doesn't change the pitch. The drop starts 30
    // semitones higher, at note 63 (about 311 Hz). The noise has a level of 0 and is heard just
    // while Env 4 opens it; raise that level and noise will run under the whole kick.
    b.wavetable (A, "Sub Sine", 0.9f, 30.0f)
        .fixedNote (A, 33)
        .pitchEnvelope ({ A }, 30.0f, 0.05f, 0.0f)
        .noise (1, 0.0f, false)
        .envelope (kEnv4, 0.0f, 0.015f, 0.0f, 0.015f)
        .modulate (env4, noiseParam ("level"), 40.0f, unipolar)
        .ampEnvelope (0.0f, 0.45f, 0.0f, 0.1f)
        .velocity (30.0f)
        .distortion ("Soft Clip", 30.0f, 100.0f)
        .compressor (0.4f, 4.0f, 1.0f, 60.0f, 1.3f);
    addFactoryPreset (library, b);
}

static void addDrumTightSnare (FactoryLibrary& library)
{
    // An FM body near G3 that drops a fifth, and filtered white noise for the wires.
    PresetBuilder b ("Drum", "DR - Tight Snare");
    // The body starts at note 62 and lands on 55, about 196 Hz. The empty list with the noise flag
    // sends the noise alone through the high-pass. Adding A to that list would strip the body,
    // since its fundamental lies far below 1800 Hz.
    b.fm (A, 0.55f, 0, { 1.0f, 1.5f, 1.0f, 1.0f }, { 35.0f, 0.0f, 0.0f }, 30.0f)
        .fixedNote (A, 55)
        .pitchEnvelope ({ A }, 7.0f, 0.04f, 0.0f)
        .noise (1, 0.6f, false)
        .throughFilter ({}, false, true)
        .filter ("High 12", 1800.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.16f, 0.0f, 0.12f)
        .velocity (30.0f)
        .compressor (0.45f, 4.0f, 1.0f, 50.0f, 1.3f);
    addFactoryPreset (library, b);
}

static void addDrumClosedHat (FactoryLibrary& library)
{
    // Inharmonic FM ratios and white noise through a steep high-pass.
    PresetBuilder b ("Drum", "DR - Closed Hat");
    // Note 80 is about 831 Hz, so the ratios 3.37, 8.13 and 11.9 put operators near 2.8, 6.8 and
    // 9.9 kHz. The FM tone goes through the filter together with the noise here, unlike the
    // snare's body, because the 7000 Hz high-pass has to remove its low part.
    b.fm (A, 0.4f, 0, { 1.0f, 3.37f, 8.13f, 11.9f }, { 90.0f, 90.0f, 90.0f }, 85.0f)
        .fixedNote (A, 80)
        .noise (1, 0.35f, false)
        .throughFilter ({ A }, false, true)
        .filter ("High 24", 7000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.05f, 0.0f, 0.04f)
        .velocity (30.0f);
    addFactoryPreset (library, b);
}

static void addDrumOpenHat (FactoryLibrary& library)
{
    PresetBuilder b ("Drum", "DR - Open Hat");
    // The sound sources are the same as in the closed hat, so a change to the metal tone should be
    // made in both. What makes it open is the decay, 0.45 s against 0.05 s, with a gentler and
    // lower high-pass and a little reverb.
    b.fm (A, 0.4f, 0, { 1.0f, 3.37f, 8.13f, 11.9f }, { 90.0f, 90.0f, 90.0f }, 85.0f)
        .fixedNote (A, 80)
        .noise (1, 0.35f, false)
        .throughFilter ({ A }, false, true)
        .filter ("High 12", 6000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.45f, 0.0f, 0.35f)
        .velocity (30.0f)
        .reverb (10.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addDrumClap (FactoryLibrary& library)
{
    // The stepped one-shot LFO opens the silent noise three times and then lets it fade.
    PresetBuilder b ("Drum", "DR - Clap");
    // At 3 Hz one cycle lasts 333 ms; sixteen equal steps are then about 21 ms each, with the
    // three peaks near 0, 42 and 83 ms. The noise level is 0, so this LFO alone makes it sound. It
    // must retrigger, or a hit would begin somewhere in the middle of the pattern.
    b.oscOff (A)
        .noise (1, 0.0f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 1300.0f, 12.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.3f, 0.0f, 0.2f)
        .lfo (noiseParam ("level"), 100.0f, 3.0f,
              stepShape ({ 1.0f, 0.05f, 0.95f, 0.05f, 0.9f, 0.75f, 0.6f, 0.48f, 0.38f, 0.3f, 0.22f, 0.16f, 0.11f, 0.07f,
                           0.04f, 0.0f }),
              unipolar, 0.0f, 0.0f, retrigger);
    // Index 0 is right because the lfo call above was the first in this builder and took that LFO.
    // Insert another LFO operation before it and this line would change the wrong one. Without
    // one-shot the claps would start over after 333 ms; with it the shape stays on its last step,
    // 0.
    b.set (ModuleType::lfo, 0, "mode", 2.0f); // one-shot (Envelope)
    b.reverb (18.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addDrumTom (FactoryLibrary& library)
{
    PresetBuilder b ("Drum", "DR - Tom");
    // The fixed note 45 is 110 Hz, and the sine falls to it from seven semitones above, about 165
    // Hz, in a quarter of a second. That slower drop is what sets it apart from the kicks. Just
    // the faint skin noise passes the filter.
    b.wavetable (A, "Sub Sine", 0.8f, 50.0f)
        .fixedNote (A, 45)
        .pitchEnvelope ({ A }, 7.0f, 0.25f, 0.0f)
        .noise (2, 0.08f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 12", 1500.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 0.6f, 0.0f, 0.3f)
        .velocity (30.0f)
        .reverb (15.0f, 40.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addDrumRumbleKick (FactoryLibrary& library)
{
    // A long low kick driven hard into a dark hall: the rumble is the distorted tail.
    PresetBuilder b ("Drum", "DR - Rumble Kick");
    // Note 31 is 49 Hz and the drop starts at note 61, about 277 Hz. The distortion has to stay
    // before the reverb: the hall then rings on the overtones it adds, where a clean 49 Hz sine
    // would give little to hear.
    b.wavetable (A, "Sub Sine", 0.9f, 1.0f)
        .fixedNote (A, 31)
        .pitchEnvelope ({ A }, 30.0f, 0.06f, 0.0f)
        .ampEnvelope (0.0f, 1.2f, 0.0f, 0.4f)
        .distortion ("Overdrive", 45.0f, 100.0f)
        .reverb (30.0f, 85.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addDrumBrushSnare (FactoryLibrary& library)
{
    PresetBuilder b ("Drum", "DR - Brush Snare");
    // Without oscOff the chain would keep whatever the init patch has in A, and a tone would sound
    // under the brush. The noise runs at full level through the band-pass, and the 10 ms attack
    // softens its onset.
    b.oscOff (A)
        .noise (2, 1.0f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 2500.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (0.01f, 0.35f, 0.0f, 0.3f)
        .velocity (30.0f)
        .reverb (15.0f, 35.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addDrumWoodRim (FactoryLibrary& library)
{
    // A very short, stiff, brightly struck string: a hollow wooden knock.
    PresetBuilder b ("Drum", "DR - Wood Rim");
    // The fixed note 79 is about 784 Hz. The string's short decay and the 0.12 s amplitude
    // envelope both cut the ring; lengthen just one of them and the other still stops the sound
    // early.
    b.physical (A, 0.9f, 12.0f, 80.0f, 90.0f, 30.0f, 60.0f)
        .fixedNote (A, 79)
        .ampEnvelope (0.0f, 0.12f, 0.0f, 0.08f)
        .velocity (25.0f)
        .reverb (12.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addDrumPresets (FactoryLibrary& library)
{
    // Adds the single drums. Each one is a whole patch for itself; the kits below come from a
    // different recipe.
    addDrumPunchKick (library);
    addDrumTightSnare (library);
    addDrumClosedHat (library);
    addDrumOpenHat (library);
    addDrumClap (library);
    addDrumTom (library);
    addDrumRumbleKick (library);
    addDrumBrushSnare (library);
    addDrumWoodRim (library);
}

//==============================================================================
void addDrumkitPresets (FactoryLibrary& library)
{
    // The kits differ just in their name and the numbers and flag handed to the shared recipe, so
    // a change in that recipe affects all eight. The last argument is 0 for five kits and 1, 2 and
    // 3 for the live room, dusty tape and industrial ones.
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
static void addElectricPianoPhaserDream (FactoryLibrary& library)
{
    PresetBuilder b ("E Piano", "EP - Phaser Dream");
    // Operator 4 at ratio 14 supplies the metallic ping, and Env 2 adds a bright strike on
    // operator 2 for 0.4 s over its resting 28. The phaser comes before the chorus, delay and
    // reverb, so its movement is carried into the echoes.
    b.fm (A, 0.7f, 4, { 1.0f, 1.0f, 1.0f, 14.0f }, { 28.0f, 70.0f, 20.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.4f, 0.0f, 0.3f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.001f, 3.0f, 0.25f, 0.5f)
        .velocity (30.0f)
        .phaser (40.0f, 0.3f, 50.0f)
        .chorus (25.0f, 0.4f, 6.0f, 9.0f, 10.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addElectricPianoWurlyOverdrive (FactoryLibrary& library)
{
    // A reedy FM voice with some feedback, tremolo and a stomp box into a spring.
    PresetBuilder b ("E Piano", "EP - Wurly Overdrive");
    // Operator 4 is at ratio 3 here, not the 14 of the other two pianos built in this section,
    // which makes the tone reedy instead of bell-like. The tremolo is a pan movement at 5.5 Hz
    // that restarts with each note.
    b.fm (A, 0.7f, 4, { 1.0f, 1.0f, 1.0f, 3.0f }, { 50.0f, 40.0f, 20.0f }, 20.0f)
        .envelope (kEnv2, 0.0f, 0.3f, 0.1f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.001f, 2.2f, 0.3f, 0.3f)
        .velocity (35.0f)
        .lfo (oscParam (A, "pan"), 30.0f, 5.5f, sineShape(), bipolar, 0.0f, 0.0f, retrigger)
        .distortion ("Stomp Box", 45.0f, 70.0f)
        .reverb (20.0f, 45.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addElectricPianoLofiDreamKeys (FactoryLibrary& library)
{
    // A slow, deep, wobbly chorus on worn tape.
    PresetBuilder b ("E Piano", "EP - Lofi Dream Keys");
    // No envelope reaches the FM levels, so there's no bright strike to break the haze. Drift
    // detunes and pans the voices a little; its cutoff part is 0, as the oscillator bypasses the
    // filters. The tape comes before the chorus, so the wobble is already in the signal that the
    // chorus doubles.
    b.fm (A, 0.7f, 4, { 1.0f, 1.0f, 1.0f, 14.0f }, { 18.0f, 70.0f, 10.0f }, 0.0f)
        .ampEnvelope (0.003f, 2.5f, 0.3f, 0.6f)
        .velocity (25.0f)
        .drift (10.0f, 10.0f, 0.0f, 0.0f)
        .tape (30.0f, 45.0f, 30.0f, 20.0f)
        .chorus (30.0f, 0.6f, 8.0f, 14.0f, 20.0f)
        .delay (18.0f, 0.5, 35.0f, true, 1800.0f)
        .reverb (26.0f, 55.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addElectricPianoPresets (FactoryLibrary& library)
{
    // Five pianos share a recipe and differ in the arguments given here; the three after them have
    // chains of their own. A change to the shared recipe therefore leaves those three untouched.
    addElectricPianoPreset (library, "EP - Tine Classic", 25.0f, 30.0f, 0.0f, false, true);
    addElectricPianoPreset (library, "EP - Suitcase Tremolo", 18.0f, 25.0f, 60.0f, false, false);
    addElectricPianoPreset (library, "EP - Bright DX Keys", 40.0f, 35.0f, 0.0f, false, true);
    addElectricPianoPreset (library, "EP - Dirty Wurl", 10.0f, 55.0f, 25.0f, true, false);
    addElectricPianoPreset (library, "EP - Soft Velvet", 12.0f, 15.0f, 20.0f, false, true);
    addElectricPianoPhaserDream (library);
    addElectricPianoWurlyOverdrive (library);
    addElectricPianoLofiDreamKeys (library);
}

//==============================================================================
// Every guitar is a physical string.

static void addGuitarNylonString (FactoryLibrary& library)
{
    PresetBuilder b ("Guitar", "GTR - Nylon String");
    // The brightness is low at 35, which leaves velocity room to open the tone by 20 when a note
    // is played hard. With sustain 0 the string always dies away, and release 0.3 s damps it when
    // the key is let go.
    b.physical (A, 0.8f, 55.0f, 35.0f, 40.0f, 18.0f, 2.0f)
        .ampEnvelope (0.001f, 2.5f, 0.0f, 0.3f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (22.0f, 50.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarSteelAcoustic (FactoryLibrary& library)
{
    PresetBuilder b ("Guitar", "GTR - Steel Acoustic");
    // Brighter and stiffer than the nylon string. It starts at a brightness of 70, so the velocity
    // route adds less, 15 instead of 20. Two unison voices with a very small detune give a slight
    // shimmer without sounding like two guitars.
    b.physical (A, 0.8f, 65.0f, 70.0f, 65.0f, 14.0f, 6.0f)
        .unison (A, 2, 0.02f, 50.0f, 40.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 0.4f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 15.0f, unipolar)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarCleanElectric (FactoryLibrary& library)
{
    // A clean amp's vibrato-free chorus (two short taps, no feedback) and a spring.
    PresetBuilder b ("Guitar", "GTR - Clean Electric");
    // Sustain 0.2 lets held notes hang on quietly where the acoustic strings above fade out.
    // Reverb type 2 is the spring; it comes last, so the chorused echoes ring in it as well.
    b.physical (A, 0.8f, 70.0f, 55.0f, 50.0f, 25.0f, 3.0f)
        .ampEnvelope (0.001f, 3.0f, 0.2f, 0.3f)
        .velocity (25.0f)
        .chorus (30.0f, 0.5f, 4.0f, 12.0f, 0.0f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (20.0f, 45.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarOverdriveRhythm (FactoryLibrary& library)
{
    // The low-pass before the drive plays the part of the speaker cabinet.
    PresetBuilder b ("Guitar", "GTR - Overdrive Rhythm");
    // The filter belongs to the voice and so acts on each note before the rack, leaving the
    // distortion with a softened signal to work on. The distortion mix is 100, so no undistorted
    // string is heard beside it.
    b.physical (A, 0.85f, 70.0f, 60.0f, 70.0f, 15.0f, 4.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 3500.0f, 5.0f, 20.0f, kFilter1)
        .ampEnvelope (0.001f, 2.0f, 0.6f, 0.15f)
        .velocity (20.0f)
        .distortion ("Overdrive", 55.0f, 100.0f)
        .reverb (14.0f, 35.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarPalmMuteChug (FactoryLibrary& library)
{
    PresetBuilder b ("Guitar", "GTR - Palm Mute Chug");
    // Two things mute the string: its own decay of 20 and the 0.25 s amplitude envelope with
    // sustain 0. Both have to stay short for the chug. The low-pass works before the distortion,
    // which keeps the pick from fizzing.
    b.physical (A, 0.85f, 20.0f, 40.0f, 75.0f, 10.0f, 4.0f)
        .pitch (A, -1, 0, 0.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 2200.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.001f, 0.25f, 0.0f, 0.1f)
        .velocity (25.0f)
        .distortion ("Stomp Box", 60.0f, 100.0f)
        .reverb (10.0f, 30.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarTwelveString (FactoryLibrary& library)
{
    // Each course pairs the string with a slightly sharp, brighter one an octave up.
    PresetBuilder b ("Guitar", "GTR - Twelve String");
    // The fine value of 3 on B keeps the octave string slightly off an exact octave, so the pair
    // beats like two real strings; at 0 the two would melt into one brighter tone. B is also
    // quieter, so the course keeps its pitch.
    b.physical (A, 0.7f, 68.0f, 65.0f, 60.0f, 15.0f, 5.0f)
        .physical (B, 0.45f, 62.0f, 75.0f, 55.0f, 12.0f, 5.0f)
        .pitch (B, 1, 0, 3.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 0.4f)
        .velocity (30.0f)
        .chorus (20.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .delay (12.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (24.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarAmbientSwells (FactoryLibrary& library)
{
    // A slow attack hides the pick: volume swells into a long echo and shimmer.
    PresetBuilder b ("Guitar", "GTR - Ambient Swells");
    // The string is struck at once but the volume takes 0.6 s to rise, so what comes through is
    // the ring after the pluck. The string's decay of 80 matters here: with a short one, little
    // would be left once the envelope is open.
    b.physical (A, 0.8f, 80.0f, 55.0f, 45.0f, 20.0f, 3.0f)
        .ampEnvelope (0.6f, 3.0f, 0.7f, 2.0f)
        .chorus (25.0f, 0.3f, 6.0f, 9.0f, 10.0f)
        .delay (30.0f, 1.0, 55.0f, true, 1800.0f)
        .shimmer (45.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addGuitarFunkWah (FactoryLibrary& library)
{
    // A resonant peak rocking in eighth notes: the wah pedal.
    PresetBuilder b ("Guitar", "GTR - Funk Wah");
    // The sine swings the peak around 900 Hz, a full cycle each half beat (250 ms at 120 BPM). The
    // wah follows the tempo and not the playing, so it depends on notes that sit on the grid.
    // Resonance 55 makes the peak narrow enough to hear as a vowel.
    b.physical (A, 0.85f, 45.0f, 65.0f, 70.0f, 12.0f, 3.0f)
        .throughFilter ({ A })
        .filter ("Peak 12", 900.0f, 55.0f, 0.0f, kFilter1)
        .syncedLfo (filterParam (kFilter1, "freq"), 25.0f, 0.5, sineShape(), bipolar)
        .ampEnvelope (0.001f, 0.6f, 0.3f, 0.1f)
        .velocity (25.0f)
        .distortion ("Soft Clip", 20.0f, 40.0f)
        .reverb (14.0f, 35.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addGuitarPresets (FactoryLibrary& library)
{
    // Adds the guitars in this order, the plain ones before the ones that lean on effects.
    addGuitarNylonString (library);
    addGuitarSteelAcoustic (library);
    addGuitarCleanElectric (library);
    addGuitarOverdriveRhythm (library);
    addGuitarPalmMuteChug (library);
    addGuitarTwelveString (library);
    addGuitarAmbientSwells (library);
    addGuitarFunkWah (library);
}

//==============================================================================
static void addHitCinematicBoom (FactoryLibrary& library)
{
    // A falling sub and low rumble noise into a wide, deep basin.
    PresetBuilder b ("Hit", "HIT - Cinematic Boom");
    // The sine starts at note 55 (196 Hz) and falls two octaves to note 31 (49 Hz) in 0.4 s. It
    // bypasses the filter, while the noise is held below 400 Hz so that it adds weight and not
    // hiss. The reverb width is 100 here, where the others in this section use 80.
    b.wavetable (A, "Sub Sine", 0.9f, 60.0f)
        .fixedNote (A, 31)
        .pitchEnvelope ({ A }, 24.0f, 0.4f, 0.0f)
        .noise (3, 0.5f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 24", 400.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 2.5f, 0.0f, 1.5f)
        .distortion ("Soft Clip", 30.0f, 80.0f)
        .reverb (35.0f, 90.0f, 3, 40.0f, 35.0f, 100.0f);
    addFactoryPreset (library, b);
}

static void addHitOrchestraStab (FactoryLibrary& library)
{
    // Strings and brass an octave apart, cut short.
    PresetBuilder b ("Hit", "HIT - Orchestra Stab");
    // The amplitude envelope falls to 0 in 0.5 s, so the filter envelope's sustain of 0.2 is
    // barely heard: the stab is over soon after the cutoff gets there. Both layers share the one
    // low-pass, which makes them darken as a single hit.
    b.wavetable (A, "Saw Harmonics", 0.55f, 230.0f)
        .unison (A, 5, 0.15f, 70.0f, 100.0f)
        .additive (B, 0.5f, 32, 40.0f, 0.0f, 40.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("Low 12", 3000.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.3f, 0.2f, 0.3f, kFilter1)
        .ampEnvelope (0.005f, 0.5f, 0.0f, 0.35f)
        .velocity (20.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHitMetalImpact (FactoryLibrary& library)
{
    // A very stiff string for the ringing plate, with an 80 ms noise burst for the hit.
    PresetBuilder b ("Hit", "HIT - Metal Impact");
    // As in the punch kick, the noise rests at level 0 and sounds just while Env 4 is up. The
    // string isn't in the filter list, so the band-pass shapes the burst alone and the ring keeps
    // its full range. The distortion then binds the two.
    b.physical (A, 0.8f, 70.0f, 85.0f, 90.0f, 30.0f, 85.0f)
        .pitch (A, -1, 0, 0.0f)
        .noise (1, 0.0f, false)
        .envelope (kEnv4, 0.0f, 0.08f, 0.0f, 0.08f)
        .modulate (env4, noiseParam ("level"), 50.0f, unipolar)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 3000.0f, 20.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 3.0f, 0.0f, 2.0f)
        .distortion ("Hard Clip", 25.0f, 50.0f)
        .reverb (30.0f, 70.0f, 4, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHitReverseSwell (FactoryLibrary& library)
{
    // Level and cutoff rise together for a second and a half, then the sound stops dead.
    PresetBuilder b ("Hit", "HIT - Reverse Swell");
    // Filter and amplitude envelopes share the 1.5 s attack and the 50 ms decay to 0; change both
    // together or the cut at the end gets blurred. The key must be held for the full rise, since
    // letting go earlier starts the short release and the swell never peaks.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .unison (A, 5, 0.2f, 80.0f, 100.0f)
        .noise (1, 0.25f, false)
        .throughFilter ({ A }, false, true)
        .filter ("MG Low 24", 300.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (60.0f, 1.5f, 0.05f, 0.0f, 0.1f, kFilter1)
        .ampEnvelope (1.5f, 0.05f, 0.0f, 0.08f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHitSubDrop (FactoryLibrary& library)
{
    // A one-shot ramp pulls the sine down two octaves over two seconds and holds it there.
    PresetBuilder b ("Hit", "HIT - Sub Drop");
    // The factor 0.78125 turns semitones into a route amount: 24 semitones become 18.75, negative
    // to go down. From note 43 (98 Hz) the sine ends at note 19 (about 24.5 Hz). At 0.5 Hz the
    // ramp takes two seconds.
    b.wavetable (A, "Sub Sine", 0.9f, 30.0f)
        .fixedNote (A, 43)
        .lfo (oscParam (A, "coarse"), -24.0f * 0.78125f, 0.5f, rampUpShape(), unipolar, 0.0f, 0.0f, retrigger);
    // Addresses the LFO taken by the first lfo call, so no other LFO operation may come before
    // that one. In a repeating mode the pitch would jump back up after two seconds and fall again.
    b.set (ModuleType::lfo, 0, "mode", 2.0f); // one-shot (Envelope)
    // The 2.5 s decay is longer than the two-second ramp on purpose: the lowest note is still
    // heard for a moment after the drop has landed. Saturation adds overtones that help such a low
    // sine to be heard.
    b.ampEnvelope (0.0f, 2.5f, 0.0f, 0.5f).distortion ("Soft Sat.", 20.0f, 60.0f);
    addFactoryPreset (library, b);
}

static void addHitThunderCrack (FactoryLibrary& library)
{
    // Pink noise opened wide for the crack, then a stepped LFO flickers it as it rolls away.
    PresetBuilder b ("Hit", "HIT - Thunder Crack");
    // The noise already has a level of 0.7 and the LFO adds to it, so the steps change a sound
    // that never shuts off, unlike the clap. One-shot isn't set here: the eight steps take 167 ms
    // at 6 Hz and have to repeat through the 3 s decay.
    b.oscOff (A)
        .noise (2, 0.7f, false)
        .throughFilter ({}, false, true)
        .filter ("Low 24", 900.0f, 10.0f, 0.0f, kFilter1)
        .filterEnvelope (40.0f, 0.0f, 0.15f, 0.0f, 0.2f, kFilter1)
        .lfo (noiseParam ("level"), 40.0f, 6.0f, stepShape ({ 1.0f, 0.4f, 0.9f, 0.3f, 0.7f, 0.5f, 0.8f, 0.35f }),
              unipolar, 0.0f, 0.0f, retrigger)
        .ampEnvelope (0.0f, 3.0f, 0.0f, 2.0f)
        .distortion ("Soft Clip", 20.0f, 60.0f)
        .equalizer (40.0f, 0.0f, 8000.0f, 0.0f, true) // high-pass: no rumble below hearing
        .reverb (40.0f, 90.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHitGlassShatter (FactoryLibrary& library)
{
    // High inharmonic partials broken into shards by a stepped LFO, over bright noise.
    PresetBuilder b ("Hit", "HIT - Glass Shatter");
    // The amount is negative, so a step of 1 is the deepest cut and a step of 0 leaves the level
    // alone. The first step is 0 and the LFO retriggers, which keeps the strike itself at full
    // level. One cycle takes about 111 ms. Just the noise goes through the high-pass.
    b.fm (A, 0.55f, 2, { 1.0f, 2.31f, 3.73f, 5.59f }, { 55.0f, 60.0f, 50.0f }, 40.0f)
        .fixedNote (A, 84)
        .lfo (oscParam (A, "level"), -45.0f, 9.0f, stepShape ({ 0.0f, 0.8f, 0.2f, 1.0f, 0.5f, 0.9f, 0.1f, 0.7f }),
              unipolar, 0.0f, 0.0f, retrigger)
        .noise (1, 0.55f, false)
        .throughFilter ({}, false, true)
        .filter ("High 12", 3000.0f, 20.0f, 0.0f, kFilter1)
        .ampEnvelope (0.0f, 1.2f, 0.0f, 0.8f)
        .velocity (20.0f)
        .delay (20.0f, 0.375, 30.0f, true, 1800.0f)
        .reverb (25.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHitTapeStopBoom (FactoryLibrary& library)
{
    // A one-shot ramp drags both oscillators down as a stopping tape would.
    PresetBuilder b ("Hit", "HIT - Tape Stop Boom");
    // A at note 36 and B at 48 are an octave apart. An amount of -30 is 38.4 semitones down by the
    // scale used in the sub drop (30 / 0.78125). The ramp takes 1.25 s at 0.8 Hz and the amplitude
    // 1.2 s, so the sound is gone about when the fall ends.
    b.wavetable (A, "Sub Sine", 0.8f, 60.0f)
        .fixedNote (A, 36)
        .wavetable (B, "Warm Saw", 0.4f, 100.0f)
        .fixedNote (B, 48)
        .lfo (oscParam (A, "coarse"), -30.0f, 0.8f, rampUpShape(), unipolar, 0.0f, 0.0f, retrigger);
    // Sets LFO index 0, the one taken just above, before it's also routed to B. Repeating, it
    // would start the fall again within the release.
    b.set (ModuleType::lfo, 0, "mode", 2.0f); // one-shot (Envelope)
    // Routes the same LFO to B with the same amount, which keeps the octave between the
    // oscillators through the whole fall. A second lfo call would take another LFO, and that one
    // would need a one-shot write of its own.
    b.modulate (modsrc::lfo1, oscParam (B, "coarse"), -30.0f, unipolar)
        .ampEnvelope (0.0f, 1.2f, 0.0f, 0.3f)
        .tape (40.0f, 0.0f, 0.0f, 10.0f)
        .reverb (20.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addHitPresets (FactoryLibrary& library)
{
    // The order in which the hits are added; the functions need no other order, as each works on
    // its own builder.
    addHitCinematicBoom (library);
    addHitOrchestraStab (library);
    addHitMetalImpact (library);
    addHitReverseSwell (library);
    addHitSubDrop (library);
    addHitThunderCrack (library);
    addHitGlassShatter (library);
    addHitTapeStopBoom (library);
}

//==============================================================================
static void addHooverSiren (FactoryLibrary& library)
{
    // A triangle LFO swings both oscillators three semitones either way: the siren.
    PresetBuilder b ("Hoover", "HV - Siren Hoover");
    // An amount of 2.5 is 3.2 semitones (2.5 / 0.78125), and one swing up and down takes about
    // 0.83 s at 1.2 Hz. B is routed from the same LFO with the same amount, so it stays exactly an
    // octave below A; unequal amounts would bend the interval as the siren moves.
    b.wavetable (A, "PWM Sweep", 0.7f, 128.0f)
        .unison (A, 7, 0.4f, 80.0f, 100.0f)
        .wavetable (B, "Warm Saw", 0.5f, 1.0f)
        .unison (B, 5, 0.3f, 70.0f, 100.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 3000.0f, 15.0f, 0.0f, kFilter1)
        .lfo (oscParam (A, "coarse"), 2.5f, 1.2f, triangleShape(), bipolar, 0.0f, 0.0f, retrigger)
        .modulate (modsrc::lfo1, oscParam (B, "coarse"), 2.5f, bipolar)
        .ampEnvelope (0.005f, 1.0f, 1.0f, 0.3f)
        .mono (true, 0.08f)
        .chorus (35.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .distortion ("Tube", 30.0f, 60.0f)
        .delay (15.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHooverChoir (FactoryLibrary& library)
{
    // The hoover's swept pulse doubled by a vowel-like additive choir, both swooping in.
    PresetBuilder b ("Hoover", "HV - Hoover Choir");
    // Env 3 starts at its peak and falls to 0 in 0.25 s. Its routes of -5.47 (7 semitones times
    // 0.78125) therefore start both oscillators a fifth low and bring them up to the note. Both
    // need the same route, or the choir would stand still while the pulse swoops.
    b.wavetable (A, "PWM Sweep", 0.6f, 128.0f)
        .unison (A, 7, 0.35f, 80.0f, 100.0f)
        .lfo (oscParam (A, "wtPos"), 30.0f, 3.0f, triangleShape(), bipolar, 0.0f, 0.0f, retrigger)
        .additive (B, 0.45f, 40, 45.0f, 0.0f, 60.0f)
        .unison (B, 4, 0.2f, 70.0f, 100.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 12", 2500.0f, 15.0f, 0.0f, kFilter1)
        .envelope (kEnv3, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env3, oscParam (A, "coarse"), -7.0f * 0.78125f, unipolar)
        .modulate (env3, oscParam (B, "coarse"), -7.0f * 0.78125f, unipolar)
        .ampEnvelope (0.02f, 1.0f, 1.0f, 0.5f)
        .mono (true, 0.08f)
        .chorus (35.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addHooverRaveBass (FactoryLibrary& library)
{
    PresetBuilder b ("Hoover", "HV - Rave Bass Hoover");
    // The swoop is a full octave here: 12 semitones times 0.78125 is an amount of 9.375, negative
    // to start low and rise in 0.25 s. The sub isn't routed or filtered, so it sounds the right
    // bass note from the start while A climbs into place.
    b.wavetable (A, "PWM Sweep", 0.7f, 128.0f)
        .unison (A, 7, 0.4f, 80.0f, 100.0f)
        .pitch (A, -1, 0, 0.0f)
        .lfo (oscParam (A, "wtPos"), 40.0f, 3.0f, triangleShape(), bipolar, 0.0f, 0.0f, retrigger)
        .sub (-1, 0.5f, 0)
        .throughFilter ({ A })
        .filter ("MG Low 12", 1800.0f, 20.0f, 0.0f, kFilter1)
        .envelope (kEnv3, 0.0f, 0.25f, 0.0f, 0.2f)
        .modulate (env3, oscParam (A, "coarse"), -12.0f * 0.78125f, unipolar)
        .ampEnvelope (0.005f, 1.0f, 1.0f, 0.2f)
        .mono (true, 0.06f)
        .chorus (30.0f, 0.5f, 6.0f, 9.0f, 10.0f)
        .distortion ("Tube", 40.0f, 60.0f)
        .reverb (12.0f, 45.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addHooverPresets (FactoryLibrary& library)
{
    // The first five come from one shared recipe with different numbers, so editing it changes all
    // of them. The siren, choir and rave bass repeat parts of the sound in chains of their own and
    // have to be changed one by one.
    addHooverPreset (library, "HV - Classic Hoover", 0.35f, 35.0f, -7.0f, 3500.0f, 25.0f);
    addHooverPreset (library, "HV - Mentasm Rave", 0.45f, 50.0f, -12.0f, 2500.0f, 45.0f);
    addHooverPreset (library, "HV - Dark Hoover", 0.3f, 25.0f, -5.0f, 1200.0f, 35.0f);
    addHooverPreset (library, "HV - Screaming Hoover", 0.5f, 60.0f, -12.0f, 6000.0f, 55.0f);
    addHooverPreset (library, "HV - Soft Hoover Pad", 0.25f, 20.0f, -3.0f, 1800.0f, 10.0f);
    addHooverSiren (library);
    addHooverChoir (library);
    addHooverRaveBass (library);
}

//==============================================================================
static void addInstrumentKoto (FactoryLibrary& library)
{
    // The pluck starts a touch sharp and settles, as a pressed koto string does.
    PresetBuilder b ("Instrument", "INS - Koto");
    // The pitch envelope starts 0.3 semitone (30 cents) high and settles in 120 ms. That is enough
    // to hear as a bend but not as a different note; the bass pluck uses the same call with 3
    // semitones.
    b.physical (A, 0.8f, 50.0f, 65.0f, 55.0f, 10.0f, 10.0f)
        .pitchEnvelope ({ A }, 0.3f, 0.12f, 0.0f)
        .ampEnvelope (0.001f, 2.0f, 0.0f, 0.3f)
        .velocity (30.0f)
        .delay (15.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (24.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentSitarDrone (FactoryLibrary& library)
{
    // A comb filter gives the bright string its buzz; an additive drone an octave down breathes under it.
    PresetBuilder b ("Instrument", "INS - Sitar Drone");
    // throughFilter names A alone, so the comb colours the string and the drone stays plain. The
    // LFO moves the level of B in cycles of 5 s and runs freely, so the drone's breathing goes on
    // regardless of when notes start.
    b.physical (A, 0.75f, 70.0f, 80.0f, 70.0f, 8.0f, 30.0f)
        .throughFilter ({ A })
        .filter ("Cmb +", 1200.0f, 30.0f, 0.0f, kFilter1)
        .additive (B, 0.35f, 24, 35.0f, 0.0f, 50.0f)
        .pitch (B, -1, 0, 0.0f)
        .lfo (oscParam (B, "level"), 15.0f, 0.2f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .ampEnvelope (0.01f, 4.0f, 0.4f, 1.5f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentBanjoPick (FactoryLibrary& library)
{
    PresetBuilder b ("Instrument", "INS - Banjo Pick");
    // The string's decay is short and the amplitude closes in 0.8 s, so notes stay separate in
    // fast picking. Velocity changes just the loudness; the brightness is high at 85 already and
    // has no velocity route.
    b.physical (A, 0.85f, 35.0f, 85.0f, 80.0f, 8.0f, 15.0f)
        .ampEnvelope (0.001f, 0.8f, 0.0f, 0.2f)
        .velocity (30.0f)
        .reverb (14.0f, 35.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentHarp (FactoryLibrary& library)
{
    PresetBuilder b ("Instrument", "INS - Harp");
    // The release of 1.5 s lets strings ring on after the keys are let go, so arpeggios blend as
    // on an undamped harp. A short release would turn it into the guitar sounds above.
    b.physical (A, 0.8f, 70.0f, 50.0f, 30.0f, 30.0f, 4.0f)
        .ampEnvelope (0.001f, 4.0f, 0.0f, 1.5f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .reverb (30.0f, 70.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentSteelPan (FactoryLibrary& library)
{
    // Few partials leaning to the even ones (the pan's strong octave), bright at the strike.
    PresetBuilder b ("Instrument", "INS - Steel Pan");
    // The filter envelope is responsible for the brightness at the strike: it falls in 150 ms
    // while the tone lasts 1.5 s. With just eight partials the low-pass has little to remove at
    // rest, so most of the change is heard in that first moment.
    b.additive (A, 0.65f, 8, 55.0f, 30.0f, 0.0f)
        .throughFilter ({ A })
        .filter ("Low 12", 2500.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (35.0f, 0.0f, 0.15f, 0.2f, 0.3f, kFilter1)
        .ampEnvelope (0.001f, 1.5f, 0.1f, 0.6f)
        .velocity (30.0f)
        .reverb (22.0f, 50.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentHangDrum (FactoryLibrary& library)
{
    // Fundamental, octave and twelfth as sines, with a short FM knock at the strike.
    PresetBuilder b ("Instrument", "INS - Hang Drum");
    // The third operator level is 0, so the fourth operator is silent except while Env 2 opens it
    // for 50 ms. A resting level above 0 would leave its ratio of 5.1 ringing out of tune over the
    // other three.
    b.fm (A, 0.65f, 7, { 1.0f, 2.0f, 2.98f, 5.1f }, { 45.0f, 25.0f, 0.0f }, 0.0f)
        .envelope (kEnv2, 0.0f, 0.05f, 0.0f, 0.05f)
        .modulate (env2, oscParam (A, "fmLevel4"), 40.0f, unipolar)
        .ampEnvelope (0.003f, 2.5f, 0.0f, 1.5f)
        .velocity (30.0f)
        .reverb (30.0f, 75.0f, 3, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentOudTaqsim (FactoryLibrary& library)
{
    // Mono with a short glide for the slides of an improvisation, and a late vibrato.
    PresetBuilder b ("Instrument", "INS - Oud Taqsim");
    // The glide of 50 ms has no always-on write after it, unlike the trombone, so portaAlways
    // keeps its init value. The vibrato waits 0.5 s, and quick runs are therefore played without
    // it.
    b.physical (A, 0.8f, 55.0f, 45.0f, 60.0f, 22.0f, 6.0f)
        .ampEnvelope (0.001f, 2.0f, 0.0f, 0.3f)
        .velocity (30.0f)
        .mono (false, 0.05f)
        .vibrato ({ A }, 5.5f, 0.1f, 0.5f)
        .delay (14.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (24.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addInstrumentDulcimerShimmer (FactoryLibrary& library)
{
    // Hammered pairs of slightly detuned strings into a shimmer.
    PresetBuilder b ("Instrument", "INS - Dulcimer Shimmer");
    // Two unison voices stand for the paired strings; the detune of 0.05 makes them beat slowly.
    // The long 3 s decay and 1 s release feed the delay and then the shimmer, so fast playing
    // builds up into a wash.
    b.physical (A, 0.75f, 65.0f, 75.0f, 85.0f, 12.0f, 12.0f)
        .unison (A, 2, 0.05f, 60.0f, 80.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 1.0f)
        .velocity (30.0f)
        .delay (18.0f, 0.75, 35.0f, true, 1800.0f)
        .shimmer (35.0f, 70.0f);
    addFactoryPreset (library, b);
}

void addInstrumentPresets (FactoryLibrary& library)
{
    // One call for each instrument; the order here is the order of adding.
    addInstrumentKoto (library);
    addInstrumentSitarDrone (library);
    addInstrumentBanjoPick (library);
    addInstrumentHarp (library);
    addInstrumentSteelPan (library);
    addInstrumentHangDrum (library);
    addInstrumentOudTaqsim (library);
    addInstrumentDulcimerShimmer (library);
}

//==============================================================================
static void addKeyboardClavinetFunk (FactoryLibrary& library)
{
    // A very bright string picked near its end, thinned below 180 Hz, dry.
    PresetBuilder b ("Keyboard", "KEY - Clavinet Funk");
    // Sustain 0.4 with a release of just 60 ms makes the note stop when the key does, which is
    // what keeps the rhythm tight. The compressor is the single effect and follows the velocity
    // changes, so it narrows the gap between soft and hard notes.
    b.physical (A, 0.85f, 38.0f, 85.0f, 75.0f, 5.0f, 8.0f)
        .throughFilter ({ A })
        .filter ("High 12", 180.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.001f, 0.8f, 0.4f, 0.06f)
        .velocity (35.0f)
        .modulate (modsrc::velocity, oscParam (A, "physBright"), 20.0f, unipolar)
        .compressor (0.45f, 4.0f, 2.0f, 60.0f, 1.3f);
    addFactoryPreset (library, b);
}

static void addKeyboardHarpsichord (FactoryLibrary& library)
{
    // Two plucked choirs, eight- and four-foot.
    PresetBuilder b ("Keyboard", "KEY - Harpsichord");
    // There's no velocity() call or velocity route, so nothing here adds a response to touch,
    // fitting an instrument whose plectra pluck alike. B is an octave up and brighter but quieter,
    // and both choirs share the one 3 s decay.
    b.physical (A, 0.7f, 55.0f, 90.0f, 85.0f, 8.0f, 10.0f)
        .physical (B, 0.4f, 50.0f, 95.0f, 85.0f, 6.0f, 10.0f)
        .pitch (B, 1, 0, 0.0f)
        .ampEnvelope (0.001f, 3.0f, 0.0f, 0.25f)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardSynthKeys (FactoryLibrary& library)
{
    PresetBuilder b ("Keyboard", "KEY - Synth Keys");
    // The fine value of -6 sets the saw slightly flat of the square so the pair moves. Both pass
    // one filter, whose envelope settles at sustain 0.3 in half a second, while the volume holds
    // higher at 0.6: the note darkens before it gets quieter.
    b.wavetable (A, "Square Harmonics", 0.55f, 160.0f)
        .wavetable (B, "Warm Saw", 0.4f, 40.0f)
        .pitch (B, 0, 0, -6.0f)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 2200.0f, 15.0f, 0.0f, kFilter1)
        .filterEnvelope (25.0f, 0.0f, 0.5f, 0.3f, 0.3f, kFilter1)
        .ampEnvelope (0.002f, 1.0f, 0.6f, 0.3f)
        .velocity (25.0f)
        .chorus (25.0f, 0.4f, 6.0f, 9.0f, 10.0f)
        .delay (14.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (18.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardCelesta (FactoryLibrary& library)
{
    PresetBuilder b ("Keyboard", "KEY - Celesta");
    // Env 2 lifts operator 2 (ratio 4) for 200 ms, a brief hammer tick on a tone that lasts 2 s.
    // The octave shift moves the whole sound up, so the written range plays where the real
    // keyboard would ring.
    b.fm (A, 0.6f, 4, { 1.0f, 4.0f, 1.0f, 3.0f }, { 20.0f, 40.0f, 15.0f }, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .envelope (kEnv2, 0.0f, 0.2f, 0.0f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.001f, 2.0f, 0.0f, 0.8f)
        .velocity (25.0f)
        .delay (12.0f, 0.75, 25.0f, true, 1800.0f)
        .reverb (26.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardToyPiano (FactoryLibrary& library)
{
    // Sines at the inharmonic modes of a struck metal rod, a little out of tune with each other.
    PresetBuilder b ("Keyboard", "KEY - Toy Piano");
    // Drift is what detunes this piano: 15 for pitch and 10 for the envelopes, so notes differ
    // slightly in tuning and length. Pan and cutoff drift are 0. The operators keep fixed ratios
    // to each other, so the partials of one note stay aligned.
    b.fm (A, 0.6f, 7, { 1.0f, 3.93f, 9.57f, 2.0f }, { 30.0f, 12.0f, 10.0f }, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .ampEnvelope (0.001f, 1.2f, 0.0f, 0.4f)
        .velocity (30.0f)
        .drift (15.0f, 0.0f, 10.0f, 0.0f)
        .reverb (22.0f, 45.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardWahClav (FactoryLibrary& library)
{
    // The filter envelope quacks the peak open at each key, harder with velocity.
    PresetBuilder b ("Keyboard", "KEY - Wah Clav");
    // The string settings match those of the funk clavinet, so retune both together if they're to
    // stay one instrument. Envelope and velocity both push the cutoff up from 700 Hz. With a
    // resonance of 60 their sum moves a sharp peak, so raise either amount with care.
    b.physical (A, 0.85f, 38.0f, 85.0f, 75.0f, 5.0f, 8.0f)
        .throughFilter ({ A })
        .filter ("Peak 12", 700.0f, 60.0f, 0.0f, kFilter1)
        .filterEnvelope (35.0f, 0.0f, 0.25f, 0.1f, 0.1f, kFilter1)
        .ampEnvelope (0.001f, 0.8f, 0.4f, 0.06f)
        .velocity (30.0f)
        .modulate (modsrc::velocity, filterParam (kFilter1, "freq"), 15.0f, unipolar)
        .distortion ("Soft Clip", 15.0f, 40.0f)
        .reverb (14.0f, 40.0f, 2, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardTapeFlute (FactoryLibrary& library)
{
    // A dark, breathy flute played back from wobbling tape.
    PresetBuilder b ("Keyboard", "KEY - Tape Flute Mellotron");
    // The pitch wavers from two sources, a light vibrato after 0.2 s and the tape's wow and
    // flutter, which is why the vibrato depth is just 0.06 semitone. The breath noise goes through
    // the filter along with A, so both have the same dull top.
    b.additive (A, 0.6f, 8, 70.0f, -30.0f, 10.0f)
        .noise (2, 0.08f, false)
        .throughFilter ({ A }, false, true)
        .filter ("Low 12", 2500.0f, 5.0f, 0.0f, kFilter1)
        .ampEnvelope (0.06f, 0.5f, 0.85f, 0.25f)
        .vibrato ({ A }, 5.0f, 0.06f, 0.2f)
        .tape (25.0f, 45.0f, 35.0f, 15.0f)
        .reverb (25.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addKeyboardAnalogPoly (FactoryLibrary& library)
{
    PresetBuilder b ("Keyboard", "KEY - Analog Poly Keys");
    // This one gives all four drift values, cutoff included, because both oscillators do pass the
    // filter. The LFO moves just B's pulse table and runs freely, so chords don't all start with
    // the same pulse colour.
    b.wavetable (A, "Warm Saw", 0.55f, 1.0f)
        .wavetable (B, "PWM Sweep", 0.4f, 80.0f)
        .lfo (oscParam (B, "wtPos"), 25.0f, 0.6f, sineShape(), bipolar, 0.0f, 0.0f, freeRunning)
        .throughFilter ({ A, B })
        .filter ("MG Low 24", 1800.0f, 20.0f, 0.0f, kFilter1)
        .filterEnvelope (30.0f, 0.0f, 0.6f, 0.3f, 0.4f, kFilter1)
        .ampEnvelope (0.003f, 1.2f, 0.6f, 0.4f)
        .velocity (25.0f)
        .drift (8.0f, 10.0f, 10.0f, 5.0f)
        .chorus (30.0f, 0.45f, 6.0f, 9.0f, 10.0f)
        .reverb (22.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

void addKeyboardPresets (FactoryLibrary& library)
{
    // The order in which the keyboards are added, independent of the order of the functions above.
    addKeyboardClavinetFunk (library);
    addKeyboardHarpsichord (library);
    addKeyboardSynthKeys (library);
    addKeyboardCelesta (library);
    addKeyboardToyPiano (library);
    addKeyboardWahClav (library);
    addKeyboardTapeFlute (library);
    addKeyboardAnalogPoly (library);
}

//==============================================================================
// Every lead is mono.

static void addLeadSuperSaw (FactoryLibrary& library)
{
    PresetBuilder b ("Lead", "LD - Super Saw Lead");
    // Seven detuned voices on A carry the sound, and the single-voiced B adds an octave on top.
    // wheelVibrato takes no onset delay, unlike vibrato. It names both oscillators, so the octave
    // stays in tune while they waver.
    b.wavetable (A, "Saw Harmonics", 0.65f, 256.0f)
        .unison (A, 7, 0.3f, 80.0f, 100.0f)
        .wavetable (B, "Saw Harmonics", 0.35f, 220.0f)
        .pitch (B, 1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("Low 12", 6000.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.003f, 0.5f, 0.85f, 0.25f)
        .mono (true, 0.05f)
        .wheelVibrato ({ A, B }, 5.5f, 0.3f)
        .delay (20.0f, 0.75, 35.0f, true, 1800.0f)
        .reverb (24.0f, 60.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadSquareChiptune (FactoryLibrary& library)
{
    PresetBuilder b ("Lead", "LD - Square Chiptune");
    // Position 192 is the square, as in the rubber bass. Six bits leave 64 amplitude steps, and a
    // mix of 60 keeps part of the clean wave. The delay comes after the crusher and repeats the
    // rough sound without crushing its echoes again.
    b.wavetable (A, "Basic Shapes", 0.6f, 192.0f)
        .ampEnvelope (0.001f, 0.2f, 0.7f, 0.05f)
        .mono (false, 0.0f)
        .vibrato ({ A }, 6.0f, 0.25f, 0.3f)
        .bitcrusher (6.0f, 4.0f, 60.0f)
        .delay (18.0f, 0.375, 30.0f, true, 1800.0f);
    addFactoryPreset (library, b);
}

static void addLeadAnalogMono (FactoryLibrary& library)
{
    PresetBuilder b ("Lead", "LD - Analog Mono");
    // The saw and the square are set 8 apart in fine tuning for a slow beat. The 5 ms filter
    // attack follows the 3 ms amplitude attack closely, so the note speaks at once and then closes
    // to the filter's sustain of 0.35.
    b.wavetable (A, "Warm Saw", 0.6f, 1.0f)
        .wavetable (B, "Square Harmonics", 0.45f, 256.0f)
        .pitch (B, 0, 0, -8.0f)
        .throughFilter ({ A, B })
        .filter ("MG Ladder", 1500.0f, 35.0f, 20.0f, kFilter1)
        .filterEnvelope (35.0f, 0.005f, 0.35f, 0.35f, 0.2f, kFilter1)
        .ampEnvelope (0.003f, 0.4f, 0.85f, 0.2f)
        .mono (true, 0.06f)
        .velocity (20.0f)
        .reverb (16.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadWhistleSine (FactoryLibrary& library)
{
    PresetBuilder b ("Lead", "LD - Whistle Sine");
    // Two partials with a tilt of 90 come close to a sine. The filter list is empty apart from the
    // noise flag, so the band-pass shapes the breath alone and can be retuned without touching the
    // whistle, which the vibrato moves by itself.
    b.additive (A, 0.7f, 2, 90.0f, 0.0f, 0.0f)
        .pitch (A, 1, 0, 0.0f)
        .noise (2, 0.05f, false)
        .throughFilter ({}, false, true)
        .filter ("Band 12", 3000.0f, 20.0f, 0.0f, kFilter1)
        .vibrato ({ A }, 5.5f, 0.2f, 0.3f)
        .ampEnvelope (0.04f, 0.3f, 0.9f, 0.2f)
        .mono (true, 0.08f)
        .reverb (28.0f, 65.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadScreamer (FactoryLibrary& library)
{
    PresetBuilder b ("Lead", "LD - Screamer");
    // The sound is driven twice, by 40 inside the filter on each note and then by the clipper in
    // the rack. The filter's resonance of 45 passes through that clipper, so raising it also
    // changes how harsh the distortion gets.
    b.wavetable (A, "Sync Saw", 0.6f, 120.0f)
        .throughFilter ({ A })
        .filter ("Scream LP", 2500.0f, 45.0f, 40.0f, kFilter1)
        .filterEnvelope (25.0f, 0.01f, 0.5f, 0.5f, 0.3f, kFilter1)
        .ampEnvelope (0.003f, 0.5f, 0.9f, 0.2f)
        .mono (true, 0.05f)
        .distortion ("Hard Clip", 50.0f, 70.0f)
        .reverb (15.0f, 45.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadFmBrass (FactoryLibrary& library)
{
    // Env 2 swells the modulator with the note: the brassy bloom.
    PresetBuilder b ("Lead", "LD - FM Brass Lead");
    // All four ratios are 1, so the spectrum stays harmonic and more modulation simply means
    // brighter. Env 2 peaks at 30 ms, just after the 20 ms amplitude attack, and keeps half of its
    // push at sustain 0.5 while the key is held.
    b.fm (A, 0.65f, 0, { 1.0f, 1.0f, 1.0f, 1.0f }, { 50.0f, 30.0f, 0.0f }, 20.0f)
        .envelope (kEnv2, 0.03f, 0.3f, 0.5f, 0.2f)
        .modulate (env2, oscParam (A, "fmLevel2"), 25.0f, unipolar)
        .ampEnvelope (0.02f, 0.4f, 0.85f, 0.2f)
        .mono (true, 0.05f)
        .vibrato ({ A }, 5.5f, 0.15f, 0.4f)
        .reverb (18.0f, 50.0f, 0, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadSingingSaw (FactoryLibrary& library)
{
    // A nearly pure tone with a wide, slow-starting vibrato and a long glide.
    PresetBuilder b ("Lead", "LD - Singing Saw");
    // The vibrato waits 0.3 s, the same time the volume takes to rise, so the note is steady while
    // it swells. If the attack is changed, the delay should follow it.
    b.additive (A, 0.65f, 4, 75.0f, 0.0f, 0.0f)
        .vibrato ({ A }, 5.5f, 0.35f, 0.3f)
        .ampEnvelope (0.3f, 1.0f, 0.8f, 0.8f)
        .mono (true, 0.25f)
        .reverb (32.0f, 75.0f, 1, 40.0f, 35.0f, 80.0f);
    addFactoryPreset (library, b);
}

static void addLeadGlideSync (FactoryLibrary& library)
{
    // Env 2 sweeps the sync ratio down after each note; every note glides.
    PresetBuilder b ("Lead", "LD - Glide Sync Lead");
    // The sweep belongs to A alone: B holds a plain saw an octave down, which keeps the pitch
    // clear while the sync tone moves. Env 2 ends at sustain 0.3, so a held note stays somewhat
    // above position 40.
    b.wavetable (A, "Sync Saw", 0.6f, 40.0f)
        .envelope (kEnv2, 0.0f, 0.6f, 0.3f, 0.3f)
        .modulate (env2, oscParam (A, "wtPos"), 40.0f, unipolar)
        .wavetable (B, "Warm Saw", 0.35f, 1.0f)
        .pitch (B, -1, 0, 0.0f)
        .throughFilter ({ A, B })
        .filter ("Low 12", 4500.0f, 10.0f, 0.0f, kFilter1)
        .ampEnvelope (0.003f, 0.5f, 0.85f, 0.2f)
        .mono (true, 0.12f)
        .delay (18.0f, 0.75, 30.0f, true, 1800.0f)
        .reverb (20.0f, 55.0f, 1, 40.0f, 35.0f, 80.0f);
    // Turns the 0.12 s glide on for every note, detached ones too. It's a raw write by id on
    // global instance 0, the same instance that globalParam uses.
    b.set (ModuleType::global, 0, "portaAlways", 1.0f);
    addFactoryPreset (library, b);
}

static void addLeadThereminGhost (FactoryLibrary& library)
{
    // A slow glide between every note and a wide vibrato, into a brighter, airier hall.
    PresetBuilder b ("Lead", "LD - Theremin Ghost");
    // With three partials and a tilt of 80 the tone is almost a sine. The vibrato starts after 0.1
    // s, sooner than in the other leads, because the wavering is meant to be there nearly from the
    // start. The high-cut value is 45 instead of the 35 used elsewhere.
    b.additive (A, 0.65f, 3, 80.0f, 0.0f, 0.0f)
        .vibrato ({ A }, 6.0f, 0.3f, 0.1f)
        .ampEnvelope (0.15f, 1.0f, 0.9f, 0.6f)
        .mono (true, 0.35f)
        .reverb (35.0f, 80.0f, 1, 40.0f, 45.0f, 80.0f);
    // Needed for the hands-in-the-air slide: with a glide of 0.35 s on every note, there's never a
    // clean step between two pitches.
    b.set (ModuleType::global, 0, "portaAlways", 1.0f);
    addFactoryPreset (library, b);
}

void addLeadPresets (FactoryLibrary& library)
{
    // The leads are added in this order. Like the other section functions, this one just calls the
    // recipes; calling it twice would run all of them twice.
    addLeadSuperSaw (library);
    addLeadSquareChiptune (library);
    addLeadAnalogMono (library);
    addLeadWhistleSine (library);
    addLeadScreamer (library);
    addLeadFmBrass (library);
    addLeadSingingSaw (library);
    addLeadGlideSync (library);
    addLeadThereminGhost (library);
}

} // namespace nemra::recipes
