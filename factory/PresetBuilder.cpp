/*
 * Turns musical settings such as Hz, beats, semitones and note numbers into the parameters,
 * routes, shapes and effect units of one patch. Each builder call writes to the patch at once and
 * returns the builder, so calls chain and a later call overwrites what an earlier one set. Order
 * matters in three places: LFOs are handed out one after another by takeLfo, freeRunning and
 * smoothLast act on the LFO taken last, and effects line up in rack 0 as they are called.
 * Modulation calls end in route, which takes the next free mod slot.
 */
#include "factory/PresetBuilder.h"

#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "fx/ReverbFx.h"

#include <algorithm>
#include <cmath>

namespace nemra
{
namespace
{

constexpr int kSyncDivisions = 15;
// Division i lasts 2^(7 - i) beats, so index 0 is 128 beats, 7 is one beat and 14 is 1/128 beat.
constexpr int kOneBeatDivision = 7;
constexpr int kReverbSearchSteps = 40;
// Both factors turn semitones into a route amount in percent: 100 / 128 for coarse and, as a
// semitone is 100 of the 200 cents, 50 for fine.
constexpr float kSemitoneOfCoarse = 0.78125f; // `coarse` spans 128 semitones as 0..100 %
constexpr float kSemitoneOfFine = 50.0f;       // `fine` spans 200 cents

// Both helpers take zero-based module indexes and rely on the sources being numbered in a row:
// envSource (1) is the second envelope.
constexpr ModSource envSource (int env) { return (ModSource) (modsrc::env1 + env); }
constexpr ModSource lfoSource (int lfo) { return (ModSource) (modsrc::lfo1 + lfo); }

/** Index of a distortion mode name; 0 ("Tube") when there is none. */
int distortionModeIndex (const char* name)
{
    int count = 0;
    const auto* specs = fx::fxTypeParams (FxType::Distortion, count);
    const int mode = fx::findFxParam (FxType::Distortion, "mode");
    if (specs == nullptr || mode < 0)
        return 0;
    return std::max (0, indexOfName (specs[mode].choiceLabels, specs[mode].numChoices, name));
}

/** The reverb setting found by halving the interval 40 times where `decayOf` reaches `target`. */
template <typename DecayOf>
float searchDecaySetting (float target, float hi, DecayOf decayOf)
{
    float lo = 0.0f;
    for (int i = 0; i < kReverbSearchSteps; ++i)
    {
        const float mid = lo / 2.0f + hi / 2.0f;
        if (target > decayOf (mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo / 2.0f + hi / 2.0f;
}

} // namespace

SeqNote makeSeqNote (double start, double length, int note, float velocity)
{
    SeqNote n;
    n.start = start;
    n.length = length;
    n.note = note;
    n.velocity = velocity;
    n.muted = false;
    n.strumKind = 0;
    n.strumAmount = 0.5f;
    return n;
}

std::vector<SeqNote> notesFromSteps (const std::vector<int>& notes, double step, double length, float velocity)
{
    std::vector<SeqNote> result;
    // -99 marks a rest: it adds no note but still takes up its step. {60, -99, 63} with a step of
    // 0.25 gives notes at 0 and 0.5. A rest at the end leaves no trace in the result, so the
    // pattern's length has to be passed on separately.
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i] != -99)
            result.push_back (makeSeqNote ((double) i * step, length, notes[i], velocity));
    return result;
}

float cutoffFromHz (float hz)
{
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values, before the logarithm.
    if (! (hz > 0.0f))
        return 0.0f;
    // Makes the cutoff logarithmic, with equal steps per octave: about 8.18 Hz gives 0, 1000 Hz
    // gives about 0.608 and about 22050 Hz gives 1. Frequencies outside that span are clamped.
    return std::clamp (std::log2 (hz * 0.1223092f) * 0.08774165f, 0.0f, 1.0f);
}

float syncedLfoRate (double beats)
{
    // Zero, negative and non-finite lengths count as the shortest division, which also keeps the
    // logarithm below defined.
    const double length = std::isfinite (beats) && beats > 0.0 ? beats : 1.0 / 128.0;
    // Distance is measured in octaves, so being twice as long is as far off as being half as long.
    // For 3 beats, 4 beats is 0.415 away and 2 beats 0.585, so 4 wins.
    const auto distance = [length] (int i) { return std::abs (std::log2 (std::ldexp (1.0, kOneBeatDivision - i) / length)); };

    int best = kOneBeatDivision;
    for (int i = 0; i < kSyncDivisions; ++i)
        if (distance (i) < distance (best))
            best = i;
    // The half step puts the rate between the fourth-power points of this division and the next
    // instead of on the edge. One beat (7) gives 100 * (7.5 / 14)^4, about 8.24; 4 beats (5) gives
    // about 2.38.
    return 100.0f * (float) std::pow ((best + 0.5) / 14.0, 4.0);
}

ParamTarget paramTarget (ModuleType module, int instance, const char* id)
{
    // An id the module lacks leaves a negative index in the target, which PresetBuilder::route
    // then skips.
    return { module, instance, paramIndexInModule (module, id) };
}

//==============================================================================
PresetBuilder::PresetBuilder (const juce::String& category, const juce::String& name)
    : patch (newPatch (name, category))
{
    // Oscillator 0 starts with dest 1; it goes to the filter only once throughFilter writes 0 for
    // it.
    set (ModuleType::route, 0, "dest", 1.0f);
}

// The single way plain parameters get into the patch here: the value passes through setParams and
// so through its spec. An unknown id stops a debug build at the assertion and is ignored in a
// release build.
PresetBuilder& PresetBuilder::set (ModuleType module, int instance, const char* id, float value)
{
    const int index = paramIndexInModule (module, id);
    jassert (index >= 0);
    if (index >= 0)
        setParams (patch, module, instance, { { index, value } });
    return *this;
}

// The slot number addModulation returns is dropped, so a route that finds no free slot adds
// nothing and the chain carries on.
void PresetBuilder::route (ModSource source, ParamTarget target, float amount, bool bipolar, ModSource aux)
{
    if (target.param >= 0)
        addModulation (patch, source, target.module, target.instance, target.param, amount, bipolar, aux);
}

PresetBuilder& PresetBuilder::wavetable (int osc, const std::string& table, float level, float position)
{
    set (ModuleType::osc, osc, "enable", 1.0f);
    // The type numbers are positions in the oscillator's type choice: 0 here, 5 in physical, 6 in
    // additive and 7 in fm. They have to change together with that list.
    set (ModuleType::osc, osc, "type", 0.0f);
    set (ModuleType::osc, osc, "level", level);
    set (ModuleType::osc, osc, "wtPos", position);
    // An unknown table name leaves the earlier table in place, although the oscillator has already
    // been enabled with the new level and position.
    setOscBuiltinTable (patch, osc, table);
    return *this;
}

PresetBuilder& PresetBuilder::additive (int osc, float level, int partials, float tilt, float oddEven, float formant)
{
    set (ModuleType::osc, osc, "enable", 1.0f);
    set (ModuleType::osc, osc, "type", 6.0f);
    set (ModuleType::osc, osc, "level", level);
    set (ModuleType::osc, osc, "addPartials", (float) partials);
    set (ModuleType::osc, osc, "addTilt", tilt);
    set (ModuleType::osc, osc, "addOddEven", oddEven);
    set (ModuleType::osc, osc, "addFormant", formant);
    return *this;
}

PresetBuilder& PresetBuilder::fm (int osc, float level, int algorithm, std::array<float, 4> ratios,
                                  std::array<float, 3> operatorLevels, float feedback)
{
    static constexpr const char* ratioIds[] = { "fmRatio1", "fmRatio2", "fmRatio3", "fmRatio4" };
    // Levels start at operator 2, so operatorLevels[0] belongs to fmLevel2; operator 1 gets only a
    // ratio from this call.
    static constexpr const char* levelIds[] = { "fmLevel2", "fmLevel3", "fmLevel4" };
    set (ModuleType::osc, osc, "enable", 1.0f);
    set (ModuleType::osc, osc, "type", 7.0f);
    set (ModuleType::osc, osc, "level", level);
    set (ModuleType::osc, osc, "fmAlgo", (float) algorithm);
    for (size_t i = 0; i < ratios.size(); ++i)
        set (ModuleType::osc, osc, ratioIds[i], ratios[i]);
    for (size_t i = 0; i < operatorLevels.size(); ++i)
        set (ModuleType::osc, osc, levelIds[i], operatorLevels[i]);
    set (ModuleType::osc, osc, "fmFeedback", feedback);
    return *this;
}

PresetBuilder& PresetBuilder::physical (int osc, float level, float decay, float brightness, float excitation,
                                        float pickPosition, float stiffness)
{
    set (ModuleType::osc, osc, "enable", 1.0f);
    set (ModuleType::osc, osc, "type", 5.0f);
    set (ModuleType::osc, osc, "level", level);
    // The arguments go to differently named parameters: `decay` to physDamp and, further down,
    // `stiffness` to physBody.
    set (ModuleType::osc, osc, "physDamp", decay);
    set (ModuleType::osc, osc, "physBright", brightness);
    set (ModuleType::osc, osc, "physExcite", excitation);
    set (ModuleType::osc, osc, "physPos", pickPosition);
    set (ModuleType::osc, osc, "physBody", stiffness);
    return *this;
}

PresetBuilder& PresetBuilder::unison (int osc, int voices, float detune, float blend, float width)
{
    set (ModuleType::osc, osc, "unison", (float) voices);
    set (ModuleType::osc, osc, "uniDetune", detune);
    set (ModuleType::osc, osc, "uniBlend", blend);
    set (ModuleType::osc, osc, "uniWidth", width);
    return *this;
}

PresetBuilder& PresetBuilder::pitch (int osc, int octave, int semitones, float fine)
{
    set (ModuleType::osc, osc, "octave", (float) octave);
    set (ModuleType::osc, osc, "semi", (float) semitones);
    set (ModuleType::osc, osc, "fine", fine);
    return *this;
}

// With key tracking off the oscillator plays one pitch on all keys. Coarse counts semitones from
// note 60, so note 36 is stored as -24.
PresetBuilder& PresetBuilder::fixedNote (int osc, int note)
{
    set (ModuleType::osc, osc, "pitchTrack", 0.0f);
    set (ModuleType::osc, osc, "coarse", (float) (note - 60));
    return *this;
}

PresetBuilder& PresetBuilder::unisonStack (int osc, int stack)
{
    set (ModuleType::osc, osc, "uniStack", (float) stack);
    return *this;
}

PresetBuilder& PresetBuilder::warp (int osc, const char* mode, float amount, int second)
{
    const int index = warpModeIndex (mode);
    // Leaves before either write, so an unknown mode changes neither the mode nor the amount. Any
    // nonzero `second` picks the second warp stage.
    if (index < 0)
        return *this;
    set (ModuleType::osc, osc, second != 0 ? "warp2Mode" : "warpMode", (float) index);
    set (ModuleType::osc, osc, second != 0 ? "warp2" : "warp", amount);
    return *this;
}

PresetBuilder& PresetBuilder::oscOff (int osc)
{
    set (ModuleType::osc, osc, "enable", 0.0f);
    return *this;
}

PresetBuilder& PresetBuilder::sub (int octave, float level, int shape)
{
    set (ModuleType::sub, 0, "enable", 1.0f);
    set (ModuleType::sub, 0, "octave", (float) octave);
    set (ModuleType::sub, 0, "level", level);
    set (ModuleType::sub, 0, "shape", (float) shape);
    return *this;
}

PresetBuilder& PresetBuilder::noise (int type, float level, bool pitchTracking)
{
    set (ModuleType::noise, 0, "enable", 1.0f);
    set (ModuleType::noise, 0, "noiseType", (float) type);
    set (ModuleType::noise, 0, "level", level);
    set (ModuleType::noise, 0, "pitchTrack", pitchTracking ? 1.0f : 0.0f);
    return *this;
}

// Routings 0..2 are the oscillators, 3 the noise and 4 the sub. The call only adds sources to the
// filter path: those not named keep their dest, so several calls add up.
PresetBuilder& PresetBuilder::throughFilter (std::initializer_list<int> routings, bool sub, bool noise)
{
    constexpr int noiseRouting = 3, subRouting = 4;
    for (const int r : routings)
        set (ModuleType::route, r, "dest", 0.0f);
    if (sub)
        set (ModuleType::route, subRouting, "dest", 0.0f);
    if (noise)
        set (ModuleType::route, noiseRouting, "dest", 0.0f);
    return *this;
}

PresetBuilder& PresetBuilder::filter (const char* type, float hz, float resonance, float drive, int index)
{
    set (ModuleType::filt, index, "enable", 1.0f);
    // An unknown type name falls back to type 0 instead of leaving the old type, since the filter
    // is switched on in any case.
    set (ModuleType::filt, index, "type", (float) std::max (0, filterTypeIndex (type)));
    set (ModuleType::filt, index, "freq", cutoffFromHz (hz));
    set (ModuleType::filt, index, "reso", resonance);
    set (ModuleType::filt, index, "drive", drive);
    return *this;
}

PresetBuilder& PresetBuilder::ampEnvelope (float attack, float decay, float sustain, float release)
{
    return envelope (0, attack, decay, sustain, release);
}

PresetBuilder& PresetBuilder::envelope (int index, float attack, float decay, float sustain, float release)
{
    set (ModuleType::env, index, "attack", attack);
    set (ModuleType::env, index, "decay", decay);
    set (ModuleType::env, index, "sustain", sustain);
    set (ModuleType::env, index, "release", release);
    return *this;
}

// Takes over envelope index 1, whichever filter is meant. Calling it for both filters keeps both
// routes, but they share one envelope and the second call's times replace the first's.
PresetBuilder& PresetBuilder::filterEnvelope (float amount, float attack, float decay, float sustain, float release,
                                              int filter)
{
    envelope (1, attack, decay, sustain, release);
    route (envSource (1), filterParam (filter, "freq"), amount, false);
    return *this;
}

// Takes over envelope index 2, with sustain 0 so that the pitch comes back to the played note
// while the key is held; the release repeats the decay time. 12 semitones become an amount of
// 9.375 percent of coarse, and each oscillator listed uses a mod slot of its own.
PresetBuilder& PresetBuilder::pitchEnvelope (std::initializer_list<int> oscillators, float semitones, float decay,
                                             float attack)
{
    envelope (2, attack, decay, 0.0f, decay);
    for (const int osc : oscillators)
        route (envSource (2), oscParam (osc, "coarse"), semitones * kSemitoneOfCoarse, false);
    return *this;
}

// Hands out LFOs in rising order and never takes one back; -1 means all are used, and callers then
// skip their shape and route too. `rate` is in Hz for a free LFO, but for a synced one it must be
// a value from syncedLfoRate.
int PresetBuilder::takeLfo (bool synced, float rate)
{
    if (nextLfo >= kNumLfos)
        return -1;
    const int lfo = nextLfo++;
    set (ModuleType::lfo, lfo, "beatSync", synced ? 1.0f : 0.0f);
    set (ModuleType::lfo, lfo, "rate", rate);
    return lfo;
}

PresetBuilder& PresetBuilder::lfo (ParamTarget target, float amount, float hz, const Shape& shape, bool bipolar,
                                   float delay, float rise, bool retrigger)
{
    const int n = takeLfo (false, hz);
    if (n < 0)
        return *this;
    // Mode 0 restarts the LFO with the note and 1 lets it run on, the same value freeRunning
    // writes.
    set (ModuleType::lfo, n, "mode", retrigger ? 0.0f : 1.0f);
    set (ModuleType::lfo, n, "delay", delay);
    set (ModuleType::lfo, n, "rise", rise);
    setLfoShape (patch, n, shape, {});
    route (lfoSource (n), target, amount, bipolar);
    return *this;
}

PresetBuilder& PresetBuilder::syncedLfo (ParamTarget target, float amount, double beats, const Shape& shape, bool bipolar)
{
    const int n = takeLfo (true, syncedLfoRate (beats));
    if (n < 0)
        return *this;
    setLfoShape (patch, n, shape, {});
    route (lfoSource (n), target, amount, bipolar);
    return *this;
}

PresetBuilder& PresetBuilder::wheelLfo (ParamTarget target, float amount, float hz, const Shape& shape, bool bipolar)
{
    const int n = takeLfo (false, hz);
    if (n < 0)
        return *this;
    setLfoShape (patch, n, shape, {});
    // The mod wheel is passed as the route's aux source, which is what sets this apart from a
    // plain lfo call.
    route (lfoSource (n), target, amount, bipolar, modsrc::modWheel);
    return *this;
}

// One LFO drives all listed oscillators, so they stay in phase and only one LFO is used up. A
// depth of 0.2 semitones is an amount of 10 percent of fine, which setModAmount stores as 20
// because the route is bipolar.
PresetBuilder& PresetBuilder::vibrato (std::initializer_list<int> oscillators, float hz, float semitones, float delay)
{
    const int n = takeLfo (false, hz);
    if (n < 0)
        return *this;
    set (ModuleType::lfo, n, "delay", delay);
    set (ModuleType::lfo, n, "rise", 0.4f);
    setLfoShape (patch, n, sineShape(), {});
    for (const int osc : oscillators)
        route (lfoSource (n), oscParam (osc, "fine"), semitones * kSemitoneOfFine, true);
    return *this;
}

PresetBuilder& PresetBuilder::wheelVibrato (std::initializer_list<int> oscillators, float hz, float semitones)
{
    const int n = takeLfo (false, hz);
    if (n < 0)
        return *this;
    setLfoShape (patch, n, sineShape(), {});
    for (const int osc : oscillators)
        route (lfoSource (n), oscParam (osc, "fine"), semitones * kSemitoneOfFine, true, modsrc::modWheel);
    return *this;
}

// Acts on the LFO taken last, so it has to follow directly after the call that made it. Before the
// first LFO it does nothing.
PresetBuilder& PresetBuilder::freeRunning()
{
    if (nextLfo > 0)
        set (ModuleType::lfo, nextLfo - 1, "mode", 1.0f);
    return *this;
}

PresetBuilder& PresetBuilder::smoothLast (float amount)
{
    if (nextLfo > 0)
        set (ModuleType::lfo, nextLfo - 1, "smooth", amount);
    return *this;
}

PresetBuilder& PresetBuilder::modulate (ModSource source, ParamTarget target, float amount, bool bipolar)
{
    route (source, target, amount, bipolar);
    return *this;
}

PresetBuilder& PresetBuilder::modulateWithAux (ModSource source, ModSource aux, ParamTarget target, float amount,
                                               bool bipolar)
{
    route (source, target, amount, bipolar, aux);
    return *this;
}

// Calling it again with the same index adds another target to that macro; the name and value of
// the last call remain.
PresetBuilder& PresetBuilder::macro (int index, const juce::String& name, ParamTarget target, float amount, bool bipolar,
                                     float value)
{
    setMacro (patch, index, name, value);
    route ((ModSource) (modsrc::macro1 + index), target, amount, bipolar);
    return *this;
}

PresetBuilder& PresetBuilder::velocity (float amount)
{
    // The base level is lowered by the share that velocity is routed to add: an amount of 30 sets
    // amp to 0.2 and routes 30 percent of its range.
    set (ModuleType::global, 0, "amp", 0.5f - amount / 100.0f);
    route (modsrc::velocity, globalParam ("amp"), amount, false);
    return *this;
}

PresetBuilder& PresetBuilder::mono (bool legato, float glide)
{
    set (ModuleType::global, 0, "mono", 1.0f);
    set (ModuleType::global, 0, "legato", legato ? 1.0f : 0.0f);
    set (ModuleType::global, 0, "portaTime", glide);
    return *this;
}

PresetBuilder& PresetBuilder::drift (float detune, float pan, float envelope, float cutoff)
{
    set (ModuleType::global, 0, "rndDetune", detune);
    set (ModuleType::global, 0, "rndPan", pan);
    set (ModuleType::global, 0, "rndEnv", envelope);
    set (ModuleType::global, 0, "rndCutoff", cutoff);
    return *this;
}

PresetBuilder& PresetBuilder::arp (int mode, float rate, float gate, int range, int shift, int transposeShape)
{
    set (ModuleType::global, 0, "arpOn", 1.0f);
    // Only the first arp slot is written, so a second call replaces the settings of the first.
    auto& slot = patch.sequencer.arps[0];
    slot.shape = mode;
    slot.rate = rate;
    slot.gate = gate;
    slot.range = range;
    slot.shift = shift;
    slot.transposeShape = transposeShape;
    return *this;
}

// Runs arp with shape 19, which selects the stored pattern, then fills in the pattern fields that
// arp leaves alone. `length` is separate from the notes, so silence after the last note survives:
// eight steps of 0.25 ending in rests still need a length of 2.
PresetBuilder& PresetBuilder::arpPattern (std::vector<SeqNote> notes, double length, float rate, float gate,
                                          int wrapRange, int wrapTranspose)
{
    constexpr int patternMode = 19;
    arp (patternMode, rate, gate, 0, 12, 0);
    auto& slot = patch.sequencer.arps[0];
    slot.pattern = std::move (notes);
    slot.patternLength = length;
    slot.beatRetrig = true;
    slot.retrigRate = 7;
    slot.wrapRange = wrapRange;
    slot.wrapTranspose = wrapTranspose;
    return *this;
}

PresetBuilder& PresetBuilder::clip (std::vector<SeqNote> notes, double length, int span, int playMode,
                                    std::optional<juce::String> name)
{
    set (ModuleType::global, 0, "clipOn", 1.0f);
    auto& slot = patch.sequencer.clips[0];
    slot.notes = std::move (notes);
    slot.regionEnd = length;
    slot.playMode = playMode;
    slot.launchQuant = 0;
    slot.launchRetrig = true;
    slot.span = span;
    // Without a name the slot keeps the one it has; an empty string would replace it.
    if (name.has_value())
        slot.name = *name;
    // Points the span at clip slot 0, the one filled above, so the two indexes have to stay equal.
    patch.sequencer.spanClip = 0;
    return *this;
}

//==============================================================================
PresetBuilder& PresetBuilder::effect (FxType kind, const FxParamList& params)
{
    // Units are appended, so the order of the calls is their order in the rack, and calling the
    // same effect twice adds two units.
    addEffect (patch, kind, params, 0);
    return *this;
}

PresetBuilder& PresetBuilder::distortion (const char* mode, float drive, float mix)
{
    return effect (FxType::Distortion, { { "wet", mix }, { "mode", (float) distortionModeIndex (mode) }, { "drive", drive } });
}

PresetBuilder& PresetBuilder::chorus (float mix, float rate, float delay1, float delay2, float feedback)
{
    return effect (FxType::Chorus, { { "wet", mix }, { "rate", rate }, { "delay1", delay1 }, { "delay2", delay2 },
                                     { "feedback", feedback }, { "filter", 6000.0f } });
}

PresetBuilder& PresetBuilder::flanger (float mix, float rate, float feedback)
{
    return effect (FxType::Flanger, { { "wet", mix }, { "rate", rate }, { "feedback", feedback } });
}

PresetBuilder& PresetBuilder::phaser (float mix, float rate, float feedback)
{
    return effect (FxType::Phaser, { { "wet", mix }, { "rate", rate }, { "feedback", feedback } });
}

PresetBuilder& PresetBuilder::delay (float mix, double beats, float feedback, bool pingPong, float bandHz)
{
    // With bpm on, the time fields hold a synced setting, so beats are converted first. Both sides
    // get the same value and are linked.
    const float time = fx::syncedDelayTime (beats);
    return effect (FxType::Delay, { { "wet", mix }, { "mode", pingPong ? 1.0f : 0.0f }, { "bpm", 1.0f }, { "timeL", time },
                                    { "timeR", time }, { "link", 1.0f }, { "feedback", feedback }, { "freq", bandHz },
                                    { "bw", 4.0f } });
}

PresetBuilder& PresetBuilder::compressor (float threshold, float ratio, float attack, float release, float makeup)
{
    return effect (FxType::Compressor, { { "thresh", threshold }, { "ratio", ratio }, { "attack", attack },
                                         { "release", release }, { "makeup", makeup } });
}

PresetBuilder& PresetBuilder::equalizer (float lowHz, float lowGain, float highHz, float highGain, bool lowShelf)
{
    // Only the first band's type is chosen here, 2 for the low shelf and 0 otherwise; the second
    // band keeps the unit's default type.
    return effect (FxType::Equalizer, { { "freq1", lowHz }, { "gain1", lowGain }, { "type1", lowShelf ? 2.0f : 0.0f },
                                        { "freq2", highHz }, { "gain2", highGain } });
}

PresetBuilder& PresetBuilder::hyperDimension (float mix, float detune, float rate)
{
    return effect (FxType::HyperDimension, { { "wet", mix }, { "detune", detune }, { "rate", rate }, { "unison", 6.0f } });
}

PresetBuilder& PresetBuilder::granular (float mix, float pitch)
{
    return effect (FxType::GranularDelay, { { "wet", mix }, { "pitch", pitch } });
}

PresetBuilder& PresetBuilder::tape (float drive, float wow, float flutter, float hiss)
{
    return effect (FxType::Tape, { { "drive", drive }, { "wow", wow }, { "flutter", flutter }, { "hiss", hiss } });
}

PresetBuilder& PresetBuilder::bitcrusher (float bits, float downsample, float mix)
{
    return effect (FxType::Bitcrusher, { { "bits", bits }, { "downsample", downsample }, { "wet", mix } });
}

PresetBuilder& PresetBuilder::utility (float width, bool monoBass)
{
    return effect (FxType::Utility, { { "width", width }, { "monoBass", monoBass ? 1.0f : 0.0f }, { "bassFreq", 140.0f } });
}

PresetBuilder& PresetBuilder::reverb (float mix, float size, int type, float dampSpin, float highCut, float width)
{
    constexpr float neutralDamp = 25.0f, neutralDecay = 31.25f, mode = 70.0f;
    // Works out the decay the caller's size and dampSpin ask for. Size 50 with dampSpin 40 gives
    // 0.2 + 1600 * 0.0009 = 1.64.
    const float target = 0.2f + dampSpin * dampSpin * (0.00045f + 0.000009f * size);

    float sizeSetting = size, dampSetting = dampSpin, decaySetting = neutralDecay;
    if (type == 0)
    {
        // For type 0 the size is what gets searched, within 0..80, at fixed damping and decay. The
        // caller's size and dampSpin act only through the target.
        sizeSetting = searchDecaySetting (target, 80.0f, [&] (float s)
                                          { return fx::estimateReverbDecay (0, s, neutralDamp, neutralDecay, mode); });
        dampSetting = neutralDamp;
    }
    else if (type == 1)
    {
        // For type 1 the caller's size stays and the decay setting is searched instead, within
        // 0..250.
        decaySetting = searchDecaySetting (target, 250.0f, [&] (float d)
                                           { return fx::estimateReverbDecay (1, size, neutralDamp, d, mode); });
    }

    return effect (FxType::Reverb, { { "wet", mix }, { "size", sizeSetting }, { "type", (float) type },
                                     { "feedback", dampSetting }, { "delay", decaySetting }, { "highCut", highCut },
                                     { "lowCut", 10.0f }, { "width", width } });
}

PresetBuilder& PresetBuilder::shimmer (float mix, float size)
{
    // Type 5 takes neither search, so size and the 60 reach the unit unchanged.
    return reverb (mix, size, 5, 60.0f, 30.0f, 100.0f);
}

} // namespace nemra
