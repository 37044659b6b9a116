/*
 * Starts the engine's voices and renders them, one sub-block at a time, from note start to the
 * shared bus buffers. For each active voice, renderVoices calls renderVoice, which moves the
 * glide, runs the modulation, renders noise, sub and oscillators into scratch buffers and hands
 * each signal to addRouting. From there a signal goes through the filters or becomes a bus term,
 * and flushBusTerms sums the terms into the buses. The scratch buffers, the routing and the
 * oscillator settings belong to the engine and not to the voice, so voices have to render one
 * after another. Source and model oscillator states are created by the ensure methods, and the
 * renderer only flags that it wants them.
 */
#include "engine/SynthVoice.h"

#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleSource.h"
#include "engine/MorphFilterBank.h"
#include "engine/SynthEngine.h"
#include "engine/sample/Wavetable.h"
#include "engine/osc/WavetableOsc.h"
#include "model/MorphData.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace nemra
{

SynthVoice::SynthVoice (int index) : voiceIndex (index)
{
    // Reserving up front lets resizeModulation grow these vectors up to kVoiceModReserve without
    // allocating, which matters because renderVoices calls it in the middle of rendering.
    modSums.reserve (kVoiceModReserve);
    routeSmooth.reserve (kVoiceModReserve);
    routeValues.reserve (kVoiceModReserve);
}

// Audio parts run at the oversampled rate and LFOs at the base rate. Oscillator states that don't
// exist yet are skipped here and take the rate from sampleRate when an ensure method creates them.
void SynthVoice::prepare (float oversampledRate, double baseRate)
{
    sampleRate = oversampledRate;
    lfoSampleRate = baseRate;

    for (auto& env : envelopes)
        env.prepare (oversampledRate);
    for (auto& lfo : lfos)
        lfo.prepare ((float) baseRate);
    for (int i = 0; i < kNumOscillators; ++i)
    {
        oscStates[(size_t) i].sampleRate = oversampledRate;
        if (sourceOsc[(size_t) i] != nullptr)
            sourceOsc[(size_t) i]->prepare (oversampledRate);
        if (modelOsc[(size_t) i] != nullptr)
            modelOsc[(size_t) i]->prepare (oversampledRate);
    }
    noise.prepare (oversampledRate);
    for (auto& filter : filters)
        filter.prepare (oversampledRate, filter.delaysReady()); // delay memory only where it was given
}

// Ends the voice at once. After release, by contrast, the voice stays active until renderVoice
// finds envelope 0 idle.
void SynthVoice::stop() noexcept
{
    active = false;
    releasing = false;
    for (auto& env : envelopes)
        env.stop();
}

// Only starts the envelopes' release; active stays set so that the tail is still rendered.
void SynthVoice::release (float velocity) noexcept
{
    releasing = true;
    releaseVelocity = velocity;
    for (auto& env : envelopes)
        env.noteOff();
}

// Entries that already exist keep their values and only added ones start at zero, so a change of
// routing doesn't clear the modulation a sounding voice has built up.
void SynthVoice::resizeModulation (std::size_t destinations, std::size_t routes)
{
    modSums.resize (destinations, 0.0f);
    routeSmooth.resize (routes, 0.0f);
    routeValues.resize (routes, 0.0f);
}

// A voice without a model state counts as having empty buffers, and the test comes first so that
// the null pointer is never followed.
bool SynthVoice::stringBuffersEmpty (int osc) const noexcept
{
    return ! hasModelState (osc) || modelOsc[(size_t) osc]->stringBuffersEmpty();
}

// Creates the model state if needed, so the pointer below is valid. Since this can allocate, it
// belongs outside rendering.
void SynthVoice::allocateStringBuffers (int osc, float rate, float lowestFrequency)
{
    ensureModelState (osc);
    modelOsc[(size_t) osc]->allocateStringBuffers (rate, lowestFrequency);
}

bool SynthVoice::spectralPrepared (int osc) const noexcept
{
    return hasSourceState (osc) && sourceOsc[(size_t) osc]->spectralPrepared();
}

// Like allocateStringBuffers, creates the missing state first and so can allocate.
void SynthVoice::prepareSpectral (int osc, float rate)
{
    ensureSourceState (osc);
    sourceOsc[(size_t) osc]->prepareSpectral (rate);
}

// Does nothing when the state exists, so repeated calls keep the running oscillator. A new state
// is prepared before it is stored, so the renderer doesn't find one without a sample rate.
void SynthVoice::ensureSourceState (int osc)
{
    if (hasSourceState (osc))
        return;
    auto state = std::make_unique<SourceOscillatorState>();
    state->prepare (sampleRate);
    sourceOsc[(size_t) osc] = std::move (state);
}

void SynthVoice::ensureModelState (int osc)
{
    if (hasModelState (osc))
        return;
    auto state = std::make_unique<ModelOscillatorState>();
    state->prepare (sampleRate);
    modelOsc[(size_t) osc] = std::move (state);
}

// ---------------------------------------------------------------------------------------------
// The voice side of the engine.

namespace
{

/** The engine's scratch buffers as the voice renderer uses them. */
enum Scratch
{
    // Left and right of a pair must stay next to each other: the right buffer is found by adding 1
    // to the left one's index, and 3u << index tests both in mixWritten. These first twelve
    // entries are the mix buffers that mixWritten tracks, one bit each.
    filter1L = 0, filter1R, filter2L, filter2R,
    mainL, mainR, directL, directR, bus1L, bus1R, bus2L, bus2R, // the last eight in bus order
    ampEnvelope,
    oscBuffers,                          // L, R and mono of oscillators A, B and C
    // Oscillator i has its left, right and mono buffers at oscBuffers + 3 * i, + 1 and + 2. With
    // oscBuffers at 13, oscillator B uses 16, 17 and 18.
    noiseL = oscBuffers + 3 * kNumOscillators,
    noiseR,
    noiseSource,
    subMono,
    subSource,
    subL,
    subR,
    savedL,                              // filter input kept for the morph's filter models
    savedR,
    modelL,
    modelR,
    scratchCount,
};
// The scratch array is sized elsewhere by kNumScratchBuffers; this stops the build when an entry
// is added here without enlarging it.
static_assert (scratchCount == kNumScratchBuffers);

// Destinations of a route. A value other than these three reaches no destination, and the signal
// is then heard only through its bus sends.
constexpr int kRouteFilter = 0, kRouteMain = 1, kRouteDirect = 2;
// Routings 0 to 2 belong to the oscillators, which use their own index.
constexpr int kRoutingNoise = 3, kRoutingSub = 4, kRoutingFilter1 = 5, kRoutingFilter2 = 6;
constexpr int kFadeNoise = 3, kFadeSub = 4;

// A disabled filter is left out of the routing (SynthEngine::leaveOutDisabledFilters).
std::atomic<bool> disabledFiltersLeftOut { true };

// Warp source slots of a voice.
constexpr int kSlotNoise = 3, kSlotSub = 4, kSlotFilter1 = 5;

// Rounding down keeps negative phases in range too: -0.25 gives 0.75.
float frac (float x) noexcept
{
    return x - std::floor (x);
}

// Both ends of each range are included, so a zone with keyMin and keyMax at 60 still plays note
// 60.
bool inZone (float keyMin, float keyMax, float velMin, float velMax, int note, int velocity) noexcept
{
    return keyMin <= (float) note && (float) note <= keyMax && velMin <= (float) velocity && (float) velocity <= velMax;
}

} // namespace

// Keeps the upper 24 bits, which a float holds exactly, and scales them by 2 to the power of -24.
// The result lies from 0 up to but not including 1, as the largest value can't round up.
float SynthEngine::nextRandom() noexcept
{
    return (float) (dsp::xorshift32 (randomState) >> 8) * 0x1.0p-24f;
}

// Clears the buffer on its first use for a voice and returns it untouched afterwards, so callers
// can simply add to it. This relies on renderVoice resetting mixWritten, and on one n for the
// whole voice, because only n samples are cleared.
float* SynthEngine::mixBuffer (int k, int n) noexcept
{
    float* mix = scratch[(size_t) k].data();
    if ((mixWritten & (1u << k)) == 0)
    {
        std::fill_n (mix, n, 0.0f);
        mixWritten |= 1u << k;
    }
    return mix;
}

void SynthEngine::prepareVoice (SynthVoice& voice)
{
    voice.prepare (oversampledRate, sampleRate);
}

// Sets up a new note on a voice that may be idle, still sounding or playing legato. A legato move
// on a sounding voice leaves early and keeps its envelopes, phases, random values and filter
// memory.
void SynthEngine::startVoice (SynthVoice& v, int note, float velocity, int channel, bool legato, float glideFrom) noexcept
{
    // Read before the flags are overwritten, because glide, envelopes, phases and filters below
    // all depend on what the voice was doing.
    const bool wasActive = v.active;
    const bool wasReleasing = v.releasing;
    v.channel = channel;
    v.note = note;
    v.active = true;
    v.releasing = false;
    v.velocity = velocity;
    v.noteOnSequence = ++noteOnCounter;
    v.polyAftertouch = 0.0f;

    // Glide.
    const float portaTime = modulatedValue (vp.global.portaTime, modValues);
    // With a glide time above zero, the note glides when it is legato, when glide is set to apply
    // to every note, or when it takes over a voice that is still held. A voice already in its
    // release doesn't count as held.
    const bool glide = portaTime > 0.0f
                       && (legato || plainValues[(size_t) vp.global.portaAlways] > 0.5f || (wasActive && ! wasReleasing));
    // startedNotRendered stays set until renderVoice first gets to the note. A legato move on a
    // sounding voice changes neither value.
    if (! (legato && wasActive))
    {
        v.restartGlideFrom = glideFrom;
        v.startedNotRendered = true;
    }
    if (glide)
    {
        // A sounding voice glides from its current pitch, which may lie in the middle of an
        // earlier glide, so the pitch doesn't jump.
        const float from = wasActive ? v.pitch : glideFrom;
        v.glideProgress = 0.0f;
        v.glideTarget = (float) note;
        v.glideStart = from;
        // In scaled mode portaTime is the time per octave: 0.12 s over 7 semitones gives 0.07 s.
        // Gliding to the same note gives a time of 0, which renderVoice treats as finished.
        v.glideTime = plainValues[(size_t) vp.global.portaScaled] > 0.5f ? std::abs ((float) note - from) * portaTime / 12.0f
                                                                         : portaTime;
    }
    else
    {
        // A progress of 1 makes renderVoice take the pitch straight from glideTarget.
        v.glideTarget = v.glideStart = v.pitch = (float) note;
        v.glideProgress = 1.0f;
    }

    if (legato && wasActive)
        return; // a legato move changes the pitch only

    v.noteOnRandom1 = nextRandom();
    v.noteOnRandom2 = nextRandom();
    for (auto& r : v.slotRandom)
        r = nextRandom();

    // The engine keeps the toggle, so it changes from one note to the next whichever voices play
    // them. Legato moves have returned already and don't flip it.
    noteAlternate ^= 1;
    v.alternate = (float) noteAlternate;

    // Voice steps and per-note randoms.
    const int steps = std::clamp (truncateParam (plainValues[(size_t) vp.global.voiceCount]), 1, 8);
    // Notes take the steps in turn, whichever voice they land on. With 4 steps voiceStep runs
    // through 0, 0.25, 0.5 and 0.75.
    const int k = voiceStepCounter % steps;
    // Restarts at 0 before the signed counter can overflow, which also keeps the remainder above
    // from going negative.
    voiceStepCounter = voiceStepCounter < 0x7fffffff ? voiceStepCounter + 1 : 0;
    v.voiceStep = (float) k / (float) steps;
    // Each step has six consecutive parameters, so step k = 2 begins 12 places after voice1Detune.
    // The order of the reads below must match that layout.
    const float* step = &plainValues[(size_t) (vp.global.voice1Detune + 6 * k)];
    const float stepDetune = step[0], stepPan = step[1], stepCutoff = step[2], stepEnv = step[3], stepMod1 = step[4],
                stepMod2 = step[5];
    // Uses the sums the voice already holds, since runVoiceModulation hasn't run for this note
    // yet. The glide time above is read with the engine-wide modValues instead.
    auto global = [&] (int index) { return modulatedValue (index, v.modSums); };

    // In cents, as renderVoice adds a hundredth of it to the note. A rndDetune of 100 spreads
    // notes by up to 20 cents either way, around the step's fixed detune.
    v.randomDetune = (0.4f * nextRandom() - 0.2f) * global (vp.global.rndDetune) + stepDetune;
    // A step pan of 50 moves the voice by 1, from centre to one side. The sum may go past 1 and is
    // clamped only once a source's own pan has been added.
    v.panOffset = 0.02f * stepPan + 0.01f * global (vp.global.rndPan) * (2.0f * nextRandom() - 1.0f);
    // A step value of 100 doubles the scale and -100 halves it. A rndEnv of 100 then multiplies it
    // by something between 0.5 and 1.5.
    v.envTimeScale = std::exp2 (0.01f * stepEnv) * (1.0f + 0.01f * global (vp.global.rndEnv) * (nextRandom() - 0.5f));
    // A factor on the cutoff in Hz: a rndCutoff of 100 gives up to one octave either way, so from
    // half to double.
    v.cutoffFactor = std::exp2 (0.01f * global (vp.global.rndCutoff) * (2.0f * nextRandom() - 1.0f));
    // Unlike cutoffFactor, this is added to the filter's 0 to 1 frequency value before its
    // conversion to Hz; a step value of 100 moves it by half the range.
    v.cutoffOffset = 0.005f * stepCutoff;
    // 0.5 is the neutral middle, and step values of -100 and 100 reach 0 and 1.
    v.voiceMod1 = std::clamp (0.5f + 0.005f * stepMod1, 0.0f, 1.0f);
    v.voiceMod2 = std::clamp (0.5f + 0.005f * stepMod2, 0.0f, 1.0f);

    // Envelopes restart from where they are; LFOs are seeded from the sequence number.
    for (int e = 0; e < kNumEnvelopes; ++e)
    {
        Envelope& env = v.envelopes[(size_t) e];
        const float plainStart = plainValues[(size_t) registry->valueIndex (ModuleType::env, e, vp.env.start)];
        // A voice that was sounding goes on from its current level, which avoids a jump. On an
        // idle voice the amplitude envelope starts from 0 and the others from their start
        // parameter.
        env.start (wasActive ? env.level : (e == 0 ? 0.0f : plainStart));
    }
    for (int j = 0; j < kNumLfos; ++j)
        v.lfos[(size_t) j].start (v.noteOnSequence, j);

    // Oscillators.
    const auto sequence = (std::uint32_t) v.noteOnSequence;
    for (int i = 0; i < kNumOscillators; ++i)
    {
        const float* osc = &plainValues[(size_t) registry->valueIndex (ModuleType::osc, i, 0)];
        // Phase memory only works on a voice that was still active; an idle voice starts with
        // fresh phases whatever the setting.
        const bool keepPhase = wasActive && truncateParam (osc[vp.osc.phaseMemory]) == 1;
        // i + 7u * sequence differs between the oscillators of a note and those of the next one:
        // note 1 gives 7, 8 and 9, note 2 gives 14, 15 and 16.
        dsp::initOscVoice (v.oscStates[(size_t) i], truncateParam (osc[vp.osc.unison]), osc[vp.osc.phase] / 360.0f,
                           0.01f * osc[vp.osc.randPhase], (std::uint32_t) i + 7u * sequence, ! keepPhase);
        // Remains set until the oscillator is actually rendered, so one that is disabled or out of
        // its zone now still sees a fresh start when it comes in later.
        v.oscJustStarted[(size_t) i] = true;
        ++oscStartCounters[(size_t) i];
    }

    const float* sub = &plainValues[(size_t) registry->valueIndex (ModuleType::sub, 0, 0)];
    // With continuous phase on, the sub goes on from where the voice's last note left it.
    // Otherwise degrees become cycles, so 90 starts at 0.25.
    if (sub[vp.sub.contPhase] < 0.5f)
        v.subPhase = frac (sub[vp.sub.phase] / 360.0f);

    const float* noise = &plainValues[(size_t) registry->valueIndex (ModuleType::noise, 0, 0)];
    const dsp::SampleBuffer* noiseSample = config->noiseSample.get();
    // renderVoice picks the noise sample by the same rule, so the start position is worked out
    // from the length of the sample that will play. Without a sample the length is 0.
    if (config->morph != nullptr && config->morph->noiseDiffers)
        noiseSample = config->morph->noiseSamples[(size_t) dominantCorner].get();
    v.noise.start (v.noteOnSequence, noise[vp.noise.phase], noise[vp.noise.randPhase],
                   noiseSample != nullptr ? (std::int32_t) noiseSample->left.size() : 0);

    // A voice that is taken over keeps its filter memory, as clearing it while it sounds would be
    // heard as a click.
    if (! wasActive)
        for (auto& filter : v.filters)
            filter.reset();
    // Route smoothing begins again from zero for the new note.
    std::fill (v.routeSmooth.begin(), v.routeSmooth.end(), 0.0f);
}

// Collects what an oscillator's parameters give, reading them through p so that the same code
// serves plain and modulated values. Nothing from the voice itself is stored, which is what lets
// voices share a frame; renderVoice adds the pitch, the increment and the voice's pan.
template <typename Read>
void SynthEngine::readOscFrame (OscFrame& f, int i, const Read& p) const noexcept
{
    const EngineConfig& cfg = *config;
    const MorphData* morph = cfg.morph.get();
    f.kind = std::clamp (truncateParam (p (vp.osc.type)), 0, 8);
    f.enabled = p (vp.osc.enable) > 0.5f;
    f.keyMin = p (vp.osc.keyMin);
    f.keyMax = p (vp.osc.keyMax);
    f.velMin = p (vp.osc.velMin);
    f.velMax = p (vp.osc.velMax);
    f.pitchTrack = p (vp.osc.pitchTrack) > 0.5f;
    f.bendTrack = p (vp.osc.bendTrack) > 0.5f;
    f.fine = p (vp.osc.fine);
    f.octave = p (vp.osc.octave);
    f.semi = p (vp.osc.semi);
    f.coarse = p (vp.osc.coarse);
    f.pitchMode = truncateParam (p (vp.osc.pitchMode));
    f.ratio = p (vp.osc.ratio);
    f.hzOffset = p (vp.osc.hzOffset);
    f.panBase = 0.02f * p (vp.osc.pan);
    const float wtPos = p (vp.osc.wtPos);
    // Must be cleared before the warps are read, since warpSetting adds its bits to it.
    f.dependsOn = 0;

    dsp::OscRenderSettings& s = f.settings;
    s = {};
    // The fade gain is part of the stored level, so renderVoices has to drop shared frames when
    // fadeGains change.
    s.level = p (vp.osc.level) * fadeGains[(size_t) i];
    const dsp::Wavetable* table = cfg.wavetables[(size_t) i].get();
    const int frames = table != nullptr ? table->frameCount : 1;
    // Maps positions 1 to 256 onto the first to the last frame. With 5 frames, position 256 gives
    // 4; without a table the single assumed frame gives 0.
    s.framePos = (float) (frames - 1) * (wtPos - 1.0f) / 255.0f;
    s.smoothFrames = p (vp.osc.wtSmooth) > 0.5f;

    auto warpSetting = [&] (int modeIndex, int amountIndex, int variationIndex)
    {
        const auto choice = dsp::warpChoice (truncateParam (p (modeIndex)));
        dsp::WarpSetting w;
        w.kind = choice.kind;
        w.amount = p (amountIndex);
        w.variation = p (variationIndex);
        // For oscillator 1 the choices 0 and 1 become oscillators 0 and 2, and for oscillator 0
        // they become 1 and 2.
        if (choice.source == 0 || choice.source == 1)
        {
            // "Osc" and "Osc 2" name the other two oscillators in index order.
            const int other = choice.source + (choice.source >= i ? 1 : 0);
            w.source = (std::uint8_t) other;
            // Only a warp that reads the other oscillator's samples restricts the render order.
            if (dsp::warpReadsSource (w.kind))
                f.dependsOn |= 1 << other;
        }
        else if (choice.source >= 2 && choice.source <= 5)
        {
            // Choices 2 to 5 become slots 3 to 6: noise, sub, filter 1 and filter 2. They add no
            // dependency, since noise and sub render before the oscillators and the filter slots
            // hold earlier output.
            w.source = (std::uint8_t) (choice.source + 1);
        }
        return w;
    };
    s.warp1 = warpSetting (vp.osc.warpMode, vp.osc.warp, vp.osc.warpVar);
    s.warp2 = warpSetting (vp.osc.warp2Mode, vp.osc.warp2, vp.osc.warp2Var);

    s.unisonCount = truncateParam (p (vp.osc.unison));
    // The exponent makes small detunes finer: 0.5 becomes about 0.42, while 0 and 1 stay as they
    // are. A negative value is raised to 0 first, as a fractional power of it would not be a
    // number.
    s.detune = std::pow (std::max (p (vp.osc.uniDetune), 0.0f), 1.25f);
    s.detuneRange = p (vp.osc.uniRange);
    s.blend = 0.01f * p (vp.osc.uniBlend);
    s.width = 0.01f * p (vp.osc.uniWidth);
    // Clamped before the narrowing, because 256 would otherwise wrap round to 0 in eight bits.
    s.detuneMode = (std::uint8_t) std::clamp (truncateParam (p (vp.osc.uniMode)), 0, 255);
    s.stackMode = (std::uint8_t) std::clamp (truncateParam (p (vp.osc.uniStack)), 0, 255);
    s.uniWtPos = 0.01f * p (vp.osc.uniWtPos);
    s.uniWarp = 0.01f * p (vp.osc.uniWarp);
    s.uniWarp2 = 0.01f * p (vp.osc.uniWarp2);

    // Blends four corner tables by the morph position. A corner without a table uses the
    // oscillator's normal one, so the weights still apply to four entries.
    if (morph != nullptr && morph->oscCrossfade[(size_t) i])
    {
        s.morphCount = 4;
        for (int c = 0; c < 4; ++c)
        {
            const dsp::Wavetable* corner = morph->oscTables[(size_t) i][(size_t) c].get();
            s.morphTables[(size_t) c] = corner != nullptr ? corner : table;
            s.morphWeights[(size_t) c] = cornerWeights[(size_t) c];
        }
        // Kept as a 0 to 1 position and not as a frame number, since the corner tables may differ
        // in length: 128.5 gives 0.5 for each of them.
        s.morphPos = std::clamp ((wtPos - 1.0f) / 255.0f, 0.0f, 1.0f);
    }
}

// Renders one sub-block for the active voices. offset and count are in base-rate samples.
void SynthEngine::renderVoices (int offset, int count) noexcept
{
    // The time at the end of this sub-block, in seconds from the point where offset is 0.
    subBlockTime = (double) (offset + count) / sampleRate;
    updateMorph (count);

    // The frames shared by unmodulated voices hold while the values they were read from do.
    if (sharedInputs.valueChanges != valueChanges || sharedInputs.config != config || sharedInputs.fadeGains != fadeGains
        || sharedInputs.cornerWeights != cornerWeights)
    {
        // Levels contain the fade gains and morph settings contain the corner weights, so a change
        // in either makes stored frames stale, just as a new value or config does.
        sharedInputs = { valueChanges, config, fadeGains, cornerWeights };
        sharedOscReady.fill (false);
        sharedRoutesReady = 0;
    }

    std::array<SynthVoice*, kNumVoices> active;
    int activeCount = 0;
    const SynthVoice* newest = nullptr;
    // Voices are gathered before the first one renders because the global modulation needs their
    // number.
    for (const auto& voice : voices)
    {
        if (! voice->active)
            continue;
        active[(size_t) activeCount++] = voice.get();
        if (newest == nullptr || voice->noteOnSequence > newest->noteOnSequence)
            newest = voice.get();
    }
    prepareGlobalModulation (count, activeCount);

    const auto destinations = config->routing.destinations.size();
    const auto routes = config->routing.routes.size();
    for (int k = 0; k < activeCount; ++k)
    {
        SynthVoice& voice = *active[(size_t) k];
        // Catches up with a changed routing, and with a voice that hasn't been sized yet, before
        // its sums are used.
        if (voice.modSums.size() != destinations || voice.routeValues.size() != routes)
            voice.resizeModulation (destinations, routes);
        // Each oversampling stage doubles the samples: with 2 stages a count of 32 becomes 128.
        // The voice gets both lengths.
        renderVoice (voice, count, offset << oversamplingStages, count << oversamplingStages);
    }

    // newest is null when no voice was active.
    applyEngineModulation (count, newest);
}

// Renders one voice and adds it to the buses. count is the length in base-rate samples, for glide
// and modulation; n is the same span oversampled, for audio, and busOffset is oversampled too. The
// sources come first, then the routing and the filters, because each step reads buffers the one
// before has filled.
void SynthEngine::renderVoice (SynthVoice& v, int count, int busOffset, int n) noexcept
{
    // The code below reads sample n - 1 as the last one, so an empty block has to leave here.
    if (n <= 0)
        return;

    v.startedNotRendered = false;
    auto buffer = [this] (int k) { return scratch[(size_t) k].data(); };
    const EngineConfig& cfg = *config;
    const MorphData* morph = cfg.morph.get();

    // Glide.
    if (v.glideProgress < 1.0f)
    {
        // At 48000 Hz with a glide of 0.1 s, a count of 480 adds 0.1. The limit of 1 ends the
        // glide exactly on its target, and a time of 0 ends it at once.
        const float progress = v.glideTime > 0.0f
                                   ? std::min (1.0f, v.glideProgress + (float) count / (v.glideTime * (float) sampleRate))
                                   : 1.0f;
        v.glideProgress = progress;
        const float curve = plainValues[(size_t) vp.global.portaCurve];
        // Curves closer to 0 than about 0.01 are treated as a straight line.
        const float shaped = std::abs (0.01f * curve) >= 0.0001f ? dsp::curveShape (progress, 0.07f * curve) : progress;
        v.pitch = v.glideStart + shaped * (v.glideTarget - v.glideStart);
    }
    else
    {
        v.pitch = v.glideTarget;
    }

    // Sources, LFOs, routes and envelopes.
    float* ampEnv = buffer (ampEnvelope);
    // Has to come before the parameter reads below, which use the voice's modulation sums, and it
    // fills the envelope that the bus terms are multiplied with.
    runVoiceModulation (v, count, n, ampEnv);

    // A group no route of this voice moves reads the plain values.
    const std::uint32_t groups = v.modGroups;
    auto param = [&] (ModuleType module, int instance, int index) { return voiceParam (v, module, instance, index); };
    auto globalParam = [&] (int index)
    {
        return (groups & modGroupBit (ModuleType::global, 0)) != 0 ? modulatedValue (index, v.modSums)
                                                                   : plainValues[(size_t) index];
    };

    // Pitch.
    const float wheel = pitchBend;
    // bendDown is a signed interval: with the wheel at -1 the bend equals bendDown, so -2 lowers
    // the pitch by two semitones.
    const float bend = wheel >= 0.0f ? wheel * plainValues[(size_t) vp.global.bendUp]
                                     : -(wheel * plainValues[(size_t) vp.global.bendDown]);
    // A master tuning of 0.5 is neutral, and 0 and 1 shift by 24 semitones down and up.
    const float voicePitch = v.pitch + bend + 48.0f * (globalParam (vp.global.masterTuning) - 0.5f);
    const float concert = plainValues[(size_t) vp.global.concertPitch];
    const int velocity127 = truncateParam (roundHalfAway (v.velocity * 127.0f));

    // Slots of sources that don't play stay null. The filters run after the oscillators, so a warp
    // that reads one gets what its scope kept from the voice's previous render.
    const float* sources[dsp::kWarpSourceSlots] = {};
    sources[kSlotFilter1] = v.filterScope[0].data();
    sources[kSlotFilter1 + 1] = v.filterScope[1].data();

    // Noise.
    auto noiseParam = [&] (int index) { return param (ModuleType::noise, 0, index); };
    const bool noisePlays = noiseParam (vp.noise.enable) > 0.5f
                            && inZone (noiseParam (vp.noise.keyMin), noiseParam (vp.noise.keyMax),
                                       noiseParam (vp.noise.velMin), noiseParam (vp.noise.velMax), v.note, velocity127);
    if (noisePlays)
    {
        const dsp::SampleBuffer* sample = cfg.noiseSample.get();
        const dsp::SampleOctaves* octaves = cfg.noiseOctaves.get();
        // Sample and octaves must come from the same corner, as they describe the same sound.
        if (morph != nullptr && morph->noiseDiffers)
        {
            sample = morph->noiseSamples[(size_t) dominantCorner].get();
            octaves = morph->noiseOctaves[(size_t) dominantCorner].get();
        }
        const float ratio = noiseRateRatio (noiseParam (vp.noise.pitch), noiseParam (vp.noise.fine),
                                            noiseParam (vp.noise.pitchTrack) > 0.5f, voicePitch);
        float* l = buffer (noiseL);
        float* r = buffer (noiseR);
        v.noise.render (truncateParam (noiseParam (vp.noise.noiseType)), sample, octaves, ratio,
                        noiseParam (vp.noise.oneShot) > 0.5f, 0.01f * noiseParam (vp.noise.stereo),
                        0.01f * noiseParam (vp.noise.colourFilter), l, r, n);
        // Taken before level and pan are applied, so warps and the modulation source lastNoise see
        // the noise at full strength even when its level is down.
        float* mono = buffer (noiseSource);
        for (int i = 0; i < n; ++i)
            mono[i] = 0.5f * (l[i] + r[i]);
        v.lastNoise = mono[n - 1];
        sources[kSlotNoise] = mono;
    }

    // Sub.
    auto subParam = [&] (int index) { return param (ModuleType::sub, 0, index); };
    const bool subPlays = subParam (vp.sub.enable) > 0.5f
                          && inZone (subParam (vp.sub.keyMin), subParam (vp.sub.keyMax), subParam (vp.sub.velMin),
                                     subParam (vp.sub.velMax), v.note, velocity127);
    if (subPlays)
    {
        // Without pitch tracking the sub stays at note 60 before its own offsets, so glide, bend
        // and master tuning don't move it.
        const float subNote = (subParam (vp.sub.pitchTrack) > 0.5f ? voicePitch : 60.0f) + 12.0f * subParam (vp.sub.octave)
                              + subParam (vp.sub.coarse) + 0.01f * v.randomDetune;
        // Cycles per oversampled sample. Note 69 sounds at the concert pitch, and 12 notes more
        // double it.
        const float increment = concert * std::exp2 ((subNote - 69.0f) / 12.0f) / oversampledRate;
        float* s = buffer (subMono);
        renderSubOscillator (v.subPhase, truncateParam (subParam (vp.sub.shape)), increment, s, n);
        v.lastSub = s[n - 1];
        // Warps read a scaled copy, while subMono stays unscaled for the output further down.
        float* source = buffer (subSource);
        for (int i = 0; i < n; ++i)
            source[i] = 0.746f * s[i];
        sources[kSlotSub] = source;
    }

    // Oscillator settings: what the parameters give is shared by the voices that don't modulate
    // the oscillator, read once per sub-block.
    std::array<dsp::OscRenderSettings, kNumOscillators>& settings = voiceOscSettings;
    std::array<bool, kNumOscillators> playing {};
    std::array<int, kNumOscillators> kinds {};
    std::array<float, kNumOscillators> oscNotes {};
    std::array<int, kNumOscillators> dependsOn {}; // bit mask of oscillators read by FM-like warps
    OscFrame& ownFrame = voiceOscFrame;

    for (int i = 0; i < kNumOscillators; ++i)
    {
        auto p = [&] (int index) { return param (ModuleType::osc, i, index); };
        // A voice that modulates this oscillator reads its own frame; the others share one that
        // the first of them fills. ownFrame is reused for the next oscillator, so what is needed
        // later is copied out within this pass.
        const OscFrame* frame = &sharedOsc[(size_t) i];
        if ((groups & modGroupBit (ModuleType::osc, i)) != 0)
        {
            readOscFrame (ownFrame, i, p);
            frame = &ownFrame;
        }
        else if (! sharedOscReady[(size_t) i])
        {
            readOscFrame (sharedOsc[(size_t) i], i, p);
            sharedOscReady[(size_t) i] = true;
        }
        const OscFrame& f = *frame;
        const int kind = f.kind;
        kinds[(size_t) i] = kind;

        const dsp::Wavetable* table = cfg.wavetables[(size_t) i].get();
        bool content = false;
        // The spectral kind also needs its buffers prepared in this very voice; until then the
        // oscillator stays silent.
        if (isSourceOscillatorKind (kind) && kind != kOscKindMultisample)
            content = cfg.sampleSources[(size_t) i] != nullptr && (kind != kOscKindSpectral || v.spectralPrepared (i));
        else if (kind == kOscKindMultisample)
            content = cfg.multisamples[(size_t) i] != nullptr && ! cfg.multisamples[(size_t) i]->regions.empty();
        else if (kind == kOscKindPhysical)
            content = table != nullptr && ! v.stringBuffersEmpty (i);
        else
            content = table != nullptr;

        // The kind's state arrives from the message thread (asked for here when missing).
        if (isSourceOscillatorKind (kind) || isModelOscillatorKind (kind))
        {
            const bool source = isSourceOscillatorKind (kind);
            // Two bits per oscillator: 2 * i asks for a source state and 2 * i + 1 for a model
            // state, so a model on oscillator 1 sets bit 3. It is set even when the note lies
            // outside the zone.
            if (f.enabled)
                chunkOscStates |= 1u << (2 * i + (source ? 0 : 1));
            content = content && (source ? v.hasSourceState (i) : v.hasModelState (i));
        }

        // A playing oscillator has its table, sample or state in place, so the render code below
        // can follow those pointers without testing them.
        playing[(size_t) i] = f.enabled && content && inZone (f.keyMin, f.keyMax, f.velMin, f.velMax, v.note, velocity127);
        if (! playing[(size_t) i])
            continue;

        // A tracking oscillator gets glide, bend and master tuning through voicePitch. A fixed one
        // stays on note 60 and takes at most the bend.
        const float base = f.pitchTrack ? voicePitch : 60.0f + (f.bendTrack ? bend : 0.0f);
        const float oscNote = base + 12.0f * f.octave + f.semi + f.coarse + 0.01f * (f.fine + v.randomDetune);
        oscNotes[(size_t) i] = oscNote;

        float frequency = 0.0f;
        if (f.pitchMode == 1 || f.pitchMode == 2)
        {
            // Ratio mode multiplies the voice's frequency: at note 69 a ratio of 2 gives twice the
            // concert pitch. Negative ratios all become 0.25 and small ones are raised to 0.01.
            // Octave, semitone, coarse and the random detune have no part in this mode.
            const float r = f.ratio >= 0.0f ? std::max (f.ratio, 0.01f) : 0.25f;
            frequency = concert * std::exp2 ((voicePitch - 69.0f) / 12.0f) * r * std::exp2 (f.fine / 1200.0f);
        }
        else
        {
            // exp2 only when the note or the tuning moved.
            auto& cache = v.oscPitchCache[(size_t) i];
            if (cache.note != oscNote || cache.concert != concert)
                cache = { oscNote, concert, concert * std::exp2 ((oscNote - 69.0f) / 12.0f) };
            frequency = cache.frequency;
        }

        dsp::OscRenderSettings& s = settings[(size_t) i];
        // The frame may be shared or about to be reused, so the voice's own increment and pan go
        // into a copy.
        s = f.settings;
        // The offset is added in Hz after the pitch, so it stays the same distance over the whole
        // keyboard.
        s.increment = (frequency + f.hzOffset) / oversampledRate;
        s.pan = std::clamp (f.panBase + v.panOffset, -1.0f, 1.0f);
        dependsOn[(size_t) i] = f.dependsOn;
    }

    // Render order: an oscillator goes after the oscillators its FM-like warps read.
    std::array<int, kNumOscillators> order {};
    {
        // Takes the lowest oscillator whose dependencies are done, and when none qualifies, the
        // lowest one left. If A reads C, the order is B, C, A. If A and B read each other, C comes
        // first, then A, then B, so a loop can't hang the search.
        int done = 0;
        auto pick = [&] (bool needDependencies)
        {
            for (int i = 0; i < kNumOscillators; ++i)
                if ((done & (1 << i)) == 0 && (! needDependencies || (dependsOn[(size_t) i] & ~done) == 0))
                    return i;
            return -1;
        };
        for (int k = 0; k < kNumOscillators; ++k)
        {
            int next = pick (true);
            if (next < 0)
                next = pick (false);
            order[(size_t) k] = next;
            done |= 1 << next;
        }
    }

    mixWritten = 0; // the twelve mix buffers count as zero until first used

    // Mono outputs an FM-like warp of another oscillator reads; a wavetable oscillator renders
    // the others without one (its last sample, a modulation source, comes without the buffer).
    int monoRead = 0;
    // Only oscillators that play count as readers.
    for (int i = 0; i < kNumOscillators; ++i)
        monoRead |= playing[(size_t) i] ? dependsOn[(size_t) i] : 0;

    for (const int i : order)
    {
        float* left = buffer (oscBuffers + 3 * i);
        float* right = buffer (oscBuffers + 3 * i + 1);
        float* mono = buffer (oscBuffers + 3 * i + 2);

        if (! playing[(size_t) i])
        {
            if ((monoRead & (1 << i)) != 0)
                std::fill_n (mono, n, 0.0f);
            continue;
        }
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);

        const int kind = kinds[(size_t) i];
        const dsp::OscRenderSettings& s = settings[(size_t) i];
        bool& justStarted = v.oscJustStarted[(size_t) i];
        std::int32_t& lastKind = v.oscLastKind[(size_t) i];
        auto p = [&] (int index) { return param (ModuleType::osc, i, index); };

        if (kind == 0)
        {
            // Reports the position of the newest note, whatever order the voices render in.
            // Equality is let through so that the same note can update it in later sub-blocks.
            if (v.noteOnSequence >= chunkWavetableVoices[(size_t) i])
            {
                chunkWavetableVoices[(size_t) i] = v.noteOnSequence;
                chunkWavetablePositions[(size_t) i] = std::clamp (p (vp.osc.wtPos), 1.0f, 256.0f);
            }
            // Null means no remapping. When the morph corners differ in this, the dominant corner
            // decides, including whether there is a remap.
            const SampledCurve* remap = cfg.remapOn[(size_t) i] ? &cfg.remaps[(size_t) i] : nullptr;
            if (morph != nullptr && morph->remapDiffers[(size_t) i])
                remap = morph->remapOn[(size_t) i][(size_t) dominantCorner]
                            ? &morph->remapTables[(size_t) i][(size_t) dominantCorner]
                            : nullptr;
            // Null tells the renderer to skip the mono output; the last sample then comes from
            // lastMono further down.
            if ((monoRead & (1 << i)) == 0)
                mono = nullptr;
            dsp::renderWavetableOsc (v.oscStates[(size_t) i], s, *cfg.wavetables[(size_t) i], remap, sources, left,
                                     right, mono, n);
            justStarted = false;
            lastKind = kind;
        }
        else if (isSourceOscillatorKind (kind))
        {
            SourceOscContext context;
            context.oscIndex = i;
            context.kind = kind;
            context.oscNote = oscNotes[(size_t) i];
            context.voicePitch = voicePitch;
            context.note = v.note;
            context.velocity = v.velocity;
            context.released = v.releasing;
            context.noteOnSequence = v.noteOnSequence;
            context.startCounter = (std::uint32_t) oscStartCounters[(size_t) i];
            context.tempo = transport.bpm;
            context.sampleRate = oversampledRate;
            context.source = cfg.sampleSources[(size_t) i].get();
            context.instrument = cfg.multisamples[(size_t) i].get();
            context.slices = cfg.slices[(size_t) i].data();
            context.sliceCount = (int) cfg.slices[(size_t) i].size();
            context.spectralCurve = cfg.spectralFilterOn[(size_t) i] ? &cfg.spectralFilters[(size_t) i] : nullptr;
            const SourceOscReports reports { &oscPlayPositions[(size_t) i], &oscPlayingRegions[(size_t) i] };
            renderSourceOscillator (*v.sourceOsc[(size_t) i], context, readSourceOscParams (kind, p), s, justStarted,
                                    lastKind, sources, left, right, mono, n, reports);
        }
        else
        {
            renderModelOscillator (*v.modelOsc[(size_t) i], i, kind, s, readModelOscSettings (kind, p), v.noteOnSequence,
                                   justStarted, lastKind, left, right, mono, n);
        }

        // Published only after rendering, which is why a reader has to come later in the order.
        sources[i] = mono;
        v.lastOsc[(size_t) i] = mono != nullptr ? mono[n - 1] : v.oscStates[(size_t) i].lastMono;
    }

    // Routing. A disabled filter passes its input on, so unless something reads a filter's
    // output (a modulation source or a warp), a disabled filter is left out and what it would
    // receive follows its output's routing at once. Everything bound for a bus goes straight
    // into the engine's bus with the amplitude, merged by source and bus.
    VoiceRouting& routing = voiceRouting;
    routing.termCount = 0;
    routing.n = n;
    routing.busOffset = busOffset;
    routing.envelope = ampEnv;
    // An amp value of 0.5 gives a gain of 1.
    routing.ampGain = 2.0f * globalParam (vp.global.amp);
    for (int r = 0; r < kNumRoutings; ++r)
    {
        // Routes follow the same scheme as the oscillator frames: the first voice that doesn't
        // modulate a route reads it for the others, and sharedRoutesReady has one bit for each.
        const bool modulated = (groups & modGroupBit (ModuleType::route, r)) != 0;
        RouteFrame& frame = modulated ? routing.own[(size_t) r] : sharedRoutes[(size_t) r];
        routing.routes[(size_t) r] = &frame;
        if (! modulated && (sharedRoutesReady & (1u << r)) != 0)
            continue;
        auto p = [&] (int index) { return param (ModuleType::route, r, index); };
        frame.dest = truncateParam (p (vp.route.dest));
        frame.viaEnv = p (vp.route.viaEnv) > 0.5f;
        frame.bus1 = 0.01f * p (vp.route.bus1);
        frame.bus2 = 0.01f * p (vp.route.bus2);
        const float balance = p (vp.route.filterBal);
        // A balance of -100 sends everything to filter 1, 100 everything to filter 2, and 0 sends
        // half to each.
        frame.toFilter1 = 0.5f - 0.005f * balance;
        frame.toFilter2 = 0.5f + 0.005f * balance;
        if (! modulated)
            sharedRoutesReady |= 1u << r;
    }
    // Needed before the first addRouting call, which looks at both to see whether one filter feeds
    // the other.
    routing.d1 = routing.routes[kRoutingFilter1]->dest;
    routing.d2 = routing.routes[kRoutingFilter2]->dest;

    for (int k = 0; k < 2; ++k)
    {
        routing.enabled[(size_t) k] = param (ModuleType::filt, k, vp.filt.enable) > 0.5f;
        routing.bypass[(size_t) k] = ! routing.enabled[(size_t) k] && disabledFiltersLeftOut.load (std::memory_order_relaxed);
        routing.scope[(size_t) k] = v.filterScope[(size_t) k].data();
        routing.scopeWritten[(size_t) k] = false;
    }

    // Level and pan are already in the settings the oscillator rendered with, so it is routed at
    // scale 1. Noise and sub get theirs just below.
    for (int i = 0; i < kNumOscillators; ++i)
        if (playing[(size_t) i])
            addRouting (routing, i, buffer (oscBuffers + 3 * i), buffer (oscBuffers + 3 * i + 1), 1.0f, false);

    if (noisePlays)
    {
        const float gain = kNoisePanGain * noiseParam (vp.noise.level) * fadeGains[kFadeNoise];
        float gl = 0.0f, gr = 0.0f;
        dsp::noiseSubPanGains (std::clamp (0.02f * noiseParam (vp.noise.pan) + v.panOffset, -1.0f, 1.0f), gl, gr);
        float* l = buffer (noiseL);
        float* r = buffer (noiseR);
        // Scaled in place, which is possible because the mono copy for the warps was taken
        // earlier.
        for (int i = 0; i < n; ++i)
        {
            l[i] *= gain * gl;
            r[i] *= gain * gr;
        }
        addRouting (routing, kRoutingNoise, l, r, 1.0f, false);
    }

    if (subPlays)
    {
        const float gain = subParam (vp.sub.level) * fadeGains[kFadeSub];
        float gl = 0.0f, gr = 0.0f;
        dsp::noiseSubPanGains (std::clamp (0.02f * subParam (vp.sub.pan) + v.panOffset, -1.0f, 1.0f), gl, gr);
        const float* s = buffer (subMono);
        float* l = buffer (subL);
        float* r = buffer (subR);
        for (int i = 0; i < n; ++i)
        {
            l[i] = s[i] * gain * gl;
            r[i] = s[i] * gain * gr;
        }
        addRouting (routing, kRoutingSub, l, r, 1.0f, false);
    }

    // The filters that play, in signal order: filter 2 first when it feeds filter 1. A disabled
    // filter that received nothing outputs silence and is skipped with its output's routing.
    const bool secondFirst = routing.d2 == kRouteFilter && routing.d1 != kRouteFilter;
    for (const int k : { secondFirst ? 1 : 0, secondFirst ? 0 : 1 })
    {
        if (routing.bypass[(size_t) k])
            continue;
        const int inputL = k == 0 ? filter1L : filter2L;
        // The mask covers both channels of the filter's input. An enabled filter runs even without
        // input, so that what its memory still holds can sound.
        if ((mixWritten & (3u << inputL)) == 0 && ! routing.enabled[(size_t) k])
        {
            std::fill_n (v.filterScope[(size_t) k].data(), std::min (n, kFilterScopeSize), 0.0f);
            v.lastFilter[(size_t) k] = 0.0f;
            continue;
        }
        float* left = mixBuffer (inputL, n);
        float* right = mixBuffer (inputL + 1, n);
        renderVoiceFilter (v, k, left, right, n, voicePitch);
        // This may add to the other filter's input, so the feeding filter must be done before the
        // one it feeds.
        addRouting (routing, kRoutingFilter1 + k, left, right, 1.0f, true);
    }
    // The terms only point at scratch buffers, so they have to be summed before the next voice
    // overwrites those.
    flushBusTerms (routing);

    // A filter left out shows what it would pass: its input.
    for (int k = 0; k < 2; ++k)
    {
        if (! routing.bypass[(size_t) k])
            continue;
        if (! routing.scopeWritten[(size_t) k])
            std::fill_n (v.filterScope[(size_t) k].data(), std::min (n, kFilterScopeSize), 0.0f);
        v.lastFilter[(size_t) k] = routing.scopeWritten[(size_t) k] ? v.filterScope[(size_t) k][(size_t) (n - 1)] : 0.0f;
    }

    // Tested last, so the sub-block in which the amplitude envelope ends is still heard.
    if (v.envelopes[0].stage == Envelope::idle)
        v.active = false;
}

// Filters both channels in place. A disabled filter leaves the signal as it is, but its scope and
// last value are still updated for warps and modulation.
void SynthEngine::renderVoiceFilter (SynthVoice& v, int k, float* left, float* right, int n, float voicePitch) noexcept
{
    auto p = [&] (int index) { return voiceParam (v, ModuleType::filt, k, index); };

    if (p (vp.filt.enable) > 0.5f)
    {
        dsp::FilterSettings settings;
        settings.type = truncateParam (p (vp.filt.type));
        // The order matters: the offset moves the 0 to 1 value within its clamp, and the random
        // factor then scales the result in Hz.
        float cutoff = cutoffToHz (std::clamp (p (vp.filt.freq) + v.cutoffOffset, 0.0f, 1.0f)) * v.cutoffFactor;
        // Key tracking is either on or off here: any value above 0 applies it in full. Pitch 32
        // leaves the cutoff alone and pitch 44 doubles it.
        if (p (vp.filt.keyTrack) > 0.0f)
            cutoff *= std::exp2 ((voicePitch - 32.0f) / 12.0f);
        // Keeps the cutoff just below half the sample rate, the highest frequency that can be
        // represented: at 96000 Hz the limit is 47040.
        settings.cutoffHz = std::min (cutoff, 0.49f * oversampledRate);
        settings.resonance = 0.01f * p (vp.filt.reso);
        settings.drive = 0.01f * p (vp.filt.drive);
        settings.variation = 0.01f * p (vp.filt.var);
        settings.stereo = 0.01f * p (vp.filt.stereo);
        settings.mix = 0.01f * p (vp.filt.wet);
        const float level = p (vp.filt.level);
        // A squared curve in which 0.5 gives a gain of 1 and full level gives 4.
        settings.level = 4.0f * level * level;
        settings.clean = p (vp.filt.clean) > 0.5f;

        const MorphData* morph = config->morph.get();
        const MorphFilterBank* bank = morph != nullptr ? morph->filterBank.get() : nullptr;
        if (bank != nullptr && morph->filterTypeCount[(size_t) k] > 1)
        {
            // Several filter types at once: each model runs on the saved input and adds its
            // share of the corner weights.
            float* savedLeft = scratch[savedL].data();
            float* savedRight = scratch[savedR].data();
            float* workLeft = scratch[modelL].data();
            float* workRight = scratch[modelR].data();
            std::copy_n (left, n, savedLeft);
            std::copy_n (right, n, savedRight);
            std::fill_n (left, n, 0.0f);
            std::fill_n (right, n, 0.0f);

            const int models = std::min (morph->filterTypeCount[(size_t) k], 4);
            for (int s = 0; s < models; ++s)
            {
                float weight = 0.0f;
                // Corners that use the same type share one model and add up their weights: if two
                // corners with 0.3 and 0.2 point to slot 1, it runs once at 0.5.
                for (int c = 0; c < 4; ++c)
                    if (morph->filterTypeSlot[(size_t) k][(size_t) c] == s)
                        weight += cornerWeights[(size_t) c];
                // A model with next to no share isn't run at all, so its memory stands still until
                // its weight returns.
                if (weight <= 0.0001f)
                    continue;
                // Slot 0 is the voice's own filter and the others come from the bank by voice
                // index. When the bank has none to give, that model's share is left out of the
                // sum.
                dsp::MultimodeFilter* filter = s == 0 ? &v.filters[(size_t) k] : bank->filter (v.voiceIndex, k, s);
                if (filter == nullptr)
                    continue;

                std::copy_n (savedLeft, n, workLeft);
                std::copy_n (savedRight, n, workRight);
                // Only the type changes from model to model; cutoff, resonance and the rest are
                // common to all.
                settings.type = morph->filterTypes[(size_t) k][(size_t) s];
                if (s == 0 && dsp::MultimodeFilter::typeUsesDelays (settings.type))
                    chunkFilterDelays |= 1u << k;
                filter->process (workLeft, workRight, n, settings);
                for (int i = 0; i < n; ++i)
                {
                    left[i] += weight * workLeft[i];
                    right[i] += weight * workRight[i];
                }
            }
        }
        else
        {
            if (dsp::MultimodeFilter::typeUsesDelays (settings.type))
                chunkFilterDelays |= 1u << k;
            v.filters[(size_t) k].process (left, right, n, settings);
        }
    }

    auto& scope = v.filterScope[(size_t) k];
    for (int i = 0, end = std::min (n, kFilterScopeSize); i < end; ++i)
        scope[(size_t) i] = 0.5f * (left[i] + right[i]);
    v.lastFilter[(size_t) k] = 0.5f * (left[n - 1] + right[n - 1]);
}

// Takes effect when the next voice reads the flag. Relaxed order is enough because no other data
// is passed along with it.
void SynthEngine::leaveOutDisabledFilters (bool leaveOut) noexcept
{
    disabledFiltersLeftOut.store (leaveOut, std::memory_order_relaxed);
}

// Sends one signal to its destination and its two bus sends. filterOutput marks signals that come
// out of a filter, which may go on to the other filter but don't go through the balance again.
void SynthEngine::addRouting (VoiceRouting& r, int routing, const float* left, const float* right, float scale,
                              bool filterOutput) noexcept
{
    const RouteFrame& frame = *r.routes[(size_t) routing];
    if (filterOutput)
    {
        // A filter's output into the other filter carries no sends.
        if (routing == kRoutingFilter1 && r.d1 == kRouteFilter)
            return addFilterInput (r, 1, left, right, scale);
        // The extra test on d1 lets the filters feed each other in one direction only. If both are
        // set to feed the other, filter 2's output reaches just its sends.
        if (routing == kRoutingFilter2 && r.d2 == kRouteFilter && r.d1 != kRouteFilter)
            return addFilterInput (r, 0, left, right, scale);
    }

    if (frame.dest == kRouteFilter && ! filterOutput)
    {
        // A filter input at gain 0 receives nothing.
        if (frame.toFilter1 != 0.0f)
            addFilterInput (r, 0, left, right, scale * frame.toFilter1);
        if (frame.toFilter2 != 0.0f)
            addFilterInput (r, 1, left, right, scale * frame.toFilter2);
    }
    else if (frame.dest == kRouteMain)
    {
        addBusTerm (r, left, right, 0, scale, frame.viaEnv);
    }
    else if (frame.dest == kRouteDirect)
    {
        addBusTerm (r, left, right, 1, scale, frame.viaEnv);
    }

    // Sends come on top of the destination, with the same choice about the envelope.
    if (frame.bus1 > 0.0f || frame.bus2 > 0.0f)
    {
        if (frame.bus1 != 0.0f)
            addBusTerm (r, left, right, 2, scale * frame.bus1, frame.viaEnv);
        if (frame.bus2 != 0.0f)
            addBusTerm (r, left, right, 3, scale * frame.bus2, frame.viaEnv);
    }
}

// Adds a signal to a filter's input, or passes it on to where that filter's output goes when the
// filter is left out. The gain is multiplied along the way, and since the link runs one way, the
// calls between here and addRouting end after both filters at the latest.
void SynthEngine::addFilterInput (VoiceRouting& r, int k, const float* left, const float* right, float gain) noexcept
{
    if (r.bypass[(size_t) k])
    {
        // The scope of the filter left out: half the sum of its input's channels.
        float* __restrict scope = r.scope[(size_t) k];
        const int count = std::min (r.n, kFilterScopeSize);
        const float half = 0.5f * gain;
        // The first signal overwrites the scope, which still holds the last sub-block, and later
        // ones add to it.
        if (r.scopeWritten[(size_t) k])
            for (int i = 0; i < count; ++i)
                scope[i] += half * (left[i] + right[i]);
        else
            for (int i = 0; i < count; ++i)
                scope[i] = half * (left[i] + right[i]);
        r.scopeWritten[(size_t) k] = true;
        return addRouting (r, kRoutingFilter1 + k, left, right, gain, true);
    }

    const int target = k == 0 ? filter1L : filter2L;
    float* __restrict l = mixBuffer (target, r.n);
    float* __restrict rr = mixBuffer (target + 1, r.n);
    for (int i = 0; i < r.n; ++i)
    {
        l[i] += gain * left[i];
        rr[i] += gain * right[i];
    }
}

// Queues a signal for a bus without copying it, so its buffers must stay unchanged until
// flushBusTerms. Buses are numbered main, direct, bus 1 and bus 2 from 0.
void SynthEngine::addBusTerm (VoiceRouting& r, const float* left, const float* right, int bus, float gain,
                              bool viaEnvelope) noexcept
{
    // Merges repeats of the same signal. An oscillator at balance 0 with both filters left out and
    // routed to main arrives twice at 0.5 and, if both use the envelope alike, becomes one term at
    // 1.
    for (int t = 0; t < r.termCount; ++t)
    {
        BusTerm& term = r.terms[(size_t) t];
        if (term.left == left && term.bus == bus && term.viaEnvelope == viaEnvelope)
        {
            term.gain += gain;
            return;
        }
    }
    // A full list is summed early. As the buses only add up, this doesn't change the result.
    if (r.termCount == kMaxBusTerms)
        flushBusTerms (r);
    r.terms[(size_t) r.termCount++] = { left, right, bus, gain, viaEnvelope };
}

// Adds the queued terms to the buses on top of what earlier voices put there, and empties the list
// for the next use.
void SynthEngine::flushBusTerms (VoiceRouting& r) noexcept
{
    const int n = r.n;
    for (int t = 0; t < r.termCount; ++t)
    {
        const BusTerm& term = r.terms[(size_t) t];
        const float gain = r.ampGain * term.gain;
        const float* __restrict left = term.left;
        const float* __restrict right = term.right;
        float* __restrict l = busBuffers[(size_t) (2 * term.bus)].data() + r.busOffset;
        float* __restrict rr = busBuffers[(size_t) (2 * term.bus + 1)].data() + r.busOffset;
        // Marks both channels of the bus as holding signal; bus 2 sets bits 4 and 5.
        busWritten |= 3u << (2 * term.bus);
        // Without the envelope a term still gets the amp gain, but the note's attack and release
        // don't shape it.
        if (term.viaEnvelope)
        {
            const float* __restrict envelope = r.envelope;
            for (int i = 0; i < n; ++i)
            {
                const float w = envelope[i] * gain;
                l[i] += w * left[i];
                rr[i] += w * right[i];
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                l[i] += gain * left[i];
                rr[i] += gain * right[i];
            }
        }
    }
    r.termCount = 0;
}

} // namespace nemra
