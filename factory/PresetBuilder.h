#pragma once

#include "factory/PatchKit.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace nemra
{

/** A note of a clip or arp pattern: not muted, strum kind 0, strum amount 0.5. */
SeqNote makeSeqNote (double start, double length, int note, float velocity);

/** One note per entry at start i x step; -99 marks a rest. */
std::vector<SeqNote> notesFromSteps (const std::vector<int>& notes, double step, double length, float velocity);

/** The filter `freq` value of a cutoff in hertz (logarithmic, 8.18 Hz to 22.05 kHz is 0..1). */
float cutoffFromHz (float hz);

/** The synced LFO `rate` value of a length in beats: the nearest of the 15 divisions 128 ... 1/128
    beats (a tie keeps one beat, else the longer), at the middle of its step. */
float syncedLfoRate (double beats);

/** A module instance's parameter, the target of an LFO, a macro or a route. */
struct ParamTarget
{
    ModuleType module;
    int instance;
    int param;
};

ParamTarget paramTarget (ModuleType module, int instance, const char* id);
inline ParamTarget oscParam (int osc, const char* id) { return paramTarget (ModuleType::osc, osc, id); }
inline ParamTarget filterParam (int filter, const char* id) { return paramTarget (ModuleType::filt, filter, id); }
inline ParamTarget globalParam (const char* id) { return paramTarget (ModuleType::global, 0, id); }

/** The factory library's fluent builder: one operation per musical intent, each written through
    the patch-building kit and returning the builder. Oscillators are 0..2 (A..C), envelopes and
    filters count from 0 (Env 1 is the amplitude envelope). Everything a chain leaves alone keeps
    the init patch's value; the last write wins and routes take slots in call order. */
class PresetBuilder
{
public:
    /** A new patch whose oscillators all bypass the filters until throughFilter says otherwise. */
    PresetBuilder (const juce::String& category, const juce::String& name);

    Patch patch;
    /** The LFO the next LFO-creating operation takes. */
    int nextLfo = 0;

    // Oscillators.
    PresetBuilder& wavetable (int osc, const std::string& table, float level, float position);
    PresetBuilder& additive (int osc, float level, int partials, float tilt, float oddEven, float formant);
    PresetBuilder& fm (int osc, float level, int algorithm, std::array<float, 4> ratios, std::array<float, 3> operatorLevels,
                       float feedback);
    PresetBuilder& physical (int osc, float level, float decay, float brightness, float excitation, float pickPosition,
                             float stiffness);
    PresetBuilder& unison (int osc, int voices, float detune, float blend, float width);
    PresetBuilder& pitch (int osc, int octave, int semitones, float fine);
    PresetBuilder& fixedNote (int osc, int note);
    PresetBuilder& unisonStack (int osc, int stack);
    /** A mode name that does not exist changes nothing. */
    PresetBuilder& warp (int osc, const char* mode, float amount, int second);
    PresetBuilder& oscOff (int osc);
    PresetBuilder& sub (int octave, float level, int shape);
    PresetBuilder& noise (int type, float level, bool pitchTracking);

    // Routing and filters.
    PresetBuilder& throughFilter (std::initializer_list<int> routings, bool sub = false, bool noise = false);
    /** An unknown type name selects type 0. */
    PresetBuilder& filter (const char* type, float hz, float resonance, float drive, int index);

    // Envelopes.
    PresetBuilder& ampEnvelope (float attack, float decay, float sustain, float release);
    PresetBuilder& envelope (int index, float attack, float decay, float sustain, float release);
    PresetBuilder& filterEnvelope (float amount, float attack, float decay, float sustain, float release, int filter);
    PresetBuilder& pitchEnvelope (std::initializer_list<int> oscillators, float semitones, float decay, float attack);

    // LFOs: each of these but the last two takes LFO `nextLfo` and advances it.
    PresetBuilder& lfo (ParamTarget target, float amount, float hz, const Shape& shape, bool bipolar, float delay,
                        float rise, bool retrigger);
    PresetBuilder& syncedLfo (ParamTarget target, float amount, double beats, const Shape& shape, bool bipolar);
    PresetBuilder& wheelLfo (ParamTarget target, float amount, float hz, const Shape& shape, bool bipolar);
    PresetBuilder& vibrato (std::initializer_list<int> oscillators, float hz, float semitones, float delay);
    PresetBuilder& wheelVibrato (std::initializer_list<int> oscillators, float hz, float semitones);
    PresetBuilder& freeRunning();
    PresetBuilder& smoothLast (float amount);

    // Modulation and global settings.
    PresetBuilder& modulate (ModSource source, ParamTarget target, float amount, bool bipolar);
    PresetBuilder& modulateWithAux (ModSource source, ModSource aux, ParamTarget target, float amount, bool bipolar);
    PresetBuilder& macro (int index, const juce::String& name, ParamTarget target, float amount, bool bipolar, float value);
    /** Louder notes for higher velocity; the base level drops by as much as velocity adds. */
    PresetBuilder& velocity (float amount);
    PresetBuilder& mono (bool legato, float glide);
    PresetBuilder& drift (float detune, float pan, float envelope, float cutoff);

    // Note generators (slot 1).
    PresetBuilder& arp (int mode, float rate, float gate, int range, int shift, int transposeShape);
    PresetBuilder& arpPattern (std::vector<SeqNote> notes, double length, float rate, float gate, int wrapRange,
                               int wrapTranspose);
    PresetBuilder& clip (std::vector<SeqNote> notes, double length, int span, int playMode,
                         std::optional<juce::String> name = std::nullopt);

    // Effects, appended to the Main rack in call order.
    PresetBuilder& distortion (const char* mode, float drive, float mix);
    PresetBuilder& chorus (float mix, float rate, float delay1, float delay2, float feedback);
    PresetBuilder& flanger (float mix, float rate, float feedback);
    PresetBuilder& phaser (float mix, float rate, float feedback);
    PresetBuilder& delay (float mix, double beats, float feedback, bool pingPong, float bandHz);
    PresetBuilder& compressor (float threshold, float ratio, float attack, float release, float makeup);
    PresetBuilder& equalizer (float lowHz, float lowGain, float highHz, float highGain, bool lowShelf);
    PresetBuilder& hyperDimension (float mix, float detune, float rate);
    PresetBuilder& granular (float mix, float pitch);
    PresetBuilder& tape (float drive, float wow, float flutter, float hiss);
    PresetBuilder& bitcrusher (float bits, float downsample, float mix);
    PresetBuilder& utility (float width, bool monoBass);
    /** Size and damp/spin as on a Shimmer reverb; Plate and Hall are matched to that decay time. */
    PresetBuilder& reverb (float mix, float size, int type, float dampSpin, float highCut, float width);
    PresetBuilder& shimmer (float mix, float size);

    /** Writes parameter `id` of a module instance through its spec. */
    PresetBuilder& set (ModuleType module, int instance, const char* id, float value);

private:
    void route (ModSource source, ParamTarget target, float amount, bool bipolar, ModSource aux = modsrc::none);
    /** The LFO taken by the next LFO-creating operation, with its rate written. */
    int takeLfo (bool synced, float rate);
    PresetBuilder& effect (FxType kind, const FxParamList& params);
};

} // namespace nemra
