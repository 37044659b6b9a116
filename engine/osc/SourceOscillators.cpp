/*
 * Turns the modulated parameters of a sample-based oscillator into the record its renderer reads,
 * then runs that renderer. A static table pairs parameter ids with struct members and the kinds
 * that read them; it is resolved to indices once, and the voice uses it to collect values. For
 * each sub-block renderSourceOscillator checks that the kind has content, lets the matching fill
 * function convert percentages, toggles and note values into fractions, booleans, frames and
 * samples, starts the kind's state if needed, and renders. The per-kind states live in
 * SourceOscillatorState, and the caller's justStarted and lastKind decide when a start is due.
 */
#include "engine/osc/SourceOscillators.h"

#include "engine/EngineConfig.h"
#include "engine/osc/ModelOscillators.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// The bit position is the kind number, because readSourceOscParams tests 1 << kind against these
// masks: Sample is 2, Granular 4, Spectral 8, Multisample 16, and kScanned is 14.
constexpr std::uint8_t kSample = 1u << kOscKindSample;
constexpr std::uint8_t kGranular = 1u << kOscKindGranular;
constexpr std::uint8_t kSpectral = 1u << kOscKindSpectral;
constexpr std::uint8_t kMulti = 1u << kOscKindMultisample;
constexpr std::uint8_t kScanned = kSample | kGranular | kSpectral;

// One row of the compile-time table. The id is turned into an index at run time, and a row whose
// index comes out negative is skipped on reading, so its member keeps its default.
struct FieldName
{
    const char* id;
    float SourceOscParams::*member;
    std::uint8_t kinds;
};

using P = SourceOscParams;

// The third column must hold the bit of each kind whose fill function uses the member; without it
// that kind sees only the default. Sample has no bit for scanKeyTrack because its play step
// already multiplies scan speed by pitch.
constexpr FieldName fieldNames[] = {
    { "scanRate", &P::scanRate, kScanned },           { "scanRange", &P::scanRange, kScanned },
    { "reverse", &P::reverse, kScanned },             { "scanBpmSync", &P::scanBpmSync, kScanned },
    { "scanBpmRate", &P::scanBpmRate, kScanned },     { "scanTempoLock", &P::scanTempoLock, kScanned },
    { "baseTempo", &P::baseTempo, kScanned },         { "scanKeyTrack", &P::scanKeyTrack, kGranular | kSpectral },
    { "start", &P::start, kScanned },                 { "end", &P::end, kScanned },
    { "loopStart", &P::loopStart, kScanned },         { "loopEnd", &P::loopEnd, kScanned },
    { "loopXfade", &P::loopXfade, kSample },          { "loopMode", &P::loopMode, kScanned },
    { "relativeLoop", &P::relativeLoop, kScanned },   { "linkLoop", &P::linkLoop, kSample },
    { "exitLoop", &P::exitLoop, kScanned },           { "uniSpan", &P::uniSpan, kScanned },
    { "uniRandStart", &P::uniRandStart, kScanned },   { "sliceMode", &P::sliceMode, kSample },
    { "slicePlaySingle", &P::slicePlaySingle, kSample }, { "singleSlice", &P::singleSlice, kSample },
    { "sliceRoot", &P::sliceRoot, kSample },          { "sliceToEnd", &P::sliceToEnd, kSample },
    { "manualPos", &P::manualPos, kGranular | kSpectral }, { "position", &P::position, kGranular | kSpectral },
    { "density", &P::density, kGranular },            { "densityMode", &P::densityMode, kGranular },
    { "densityTriplet", &P::densityTriplet, kGranular }, { "densityDotted", &P::densityDotted, kGranular },
    { "grainLength", &P::grainLength, kGranular },    { "lengthMode", &P::lengthMode, kGranular },
    { "lengthTriplet", &P::lengthTriplet, kGranular }, { "lengthDotted", &P::lengthDotted, kGranular },
    { "lengthKeyTrack", &P::lengthKeyTrack, kGranular }, { "windowAmt", &P::windowAmt, kGranular },
    { "windowSkew", &P::windowSkew, kGranular },      { "windowShape", &P::windowShape, kGranular },
    { "randOffset", &P::randOffset, kGranular },      { "randDir", &P::randDir, kGranular },
    { "randPitch", &P::randPitch, kGranular },        { "randLength", &P::randLength, kGranular },
    { "randPan", &P::randPan, kGranular },            { "randLevel", &P::randLevel, kGranular },
    { "randWindow", &P::randWindow, kGranular },      { "randSkew", &P::randSkew, kGranular },
    { "randWarp", &P::randWarp, kGranular },          { "randWarp2", &P::randWarp2, kGranular },
    { "grainReverse", &P::grainReverse, kGranular },  { "jumpStart", &P::jumpStart, kGranular },
    { "loopGrains", &P::loopGrains, kGranular },      { "maxGrains", &P::maxGrains, kGranular },
    { "spawnPattern", &P::spawnPattern, kGranular },  { "specCut", &P::specCut, kSpectral },
    { "specMix", &P::specMix, kSpectral },            { "specLow", &P::specLow, kSpectral },
    { "specHigh", &P::specHigh, kSpectral },          { "specLoHiPost", &P::specLoHiPost, kSpectral },
    { "specLoHiSmooth", &P::specLoHiSmooth, kSpectral }, { "phaseLock", &P::phaseLock, kSpectral },
    { "transients", &P::transients, kSpectral },      { "timbre", &P::timbre, kMulti },
    { "msEnvOverride", &P::msEnvOverride, kMulti },   { "msDelay", &P::msDelay, kMulti },
    { "msAttack", &P::msAttack, kMulti },             { "msHold", &P::msHold, kMulti },
    { "msDecay", &P::msDecay, kMulti },               { "msSustain", &P::msSustain, kMulti },
    { "msRelease", &P::msRelease, kMulti },           { "msVelOverride", &P::msVelOverride, kMulti },
    { "msVelTrack", &P::msVelTrack, kMulti },         { "msRandPhase", &P::msRandPhase, kMulti },
};

// sourceOscParamFields loops over kSourceOscParamCount rows, so a shorter list would be read past
// its end and a longer one cut off. Adding a parameter means changing both.
static_assert (std::size (fieldNames) == kSourceOscParamCount);

// "Scan BPM Rate" choices "8 bars" .. "1/8" in beats.
constexpr float scanBpmBeats[] = { 32.0f, 16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f };

// Grain length and density note values in beats.
constexpr float grainBeats[] = { 1.0f / 64.0f, 1.0f / 32.0f, 1.0f / 16.0f, 0.125f, 0.25f, 0.5f, 1.0f,
                                 2.0f,         4.0f,         8.0f,         16.0f,  32.0f, 64.0f, 128.0f };

// Means practically no further grains: 1e9 samples at 44100 Hz last more than six hours. It also
// keeps the interval finite when the density is zero.
constexpr float maxSpawnInterval = 1.0e9f;

// Toggles arrive as modulated floats, so anything above one half counts as on and exactly 0.5 is
// off.
inline bool on (float toggle) noexcept
{
    return toggle > 0.5f;
}

// The comparison is also false for NaN, so that too falls back to 120 and the divisions by the
// result stay valid.
inline double beatsPerMinute (double tempo) noexcept
{
    return tempo > 1.0 ? tempo : 120.0;
}

// Entry of a table picked by a rounded (ties to even) and clamped position.
inline float pickBeats (float position) noexcept
{
    // Ties matter here: position 6.5 rounds to 6 and gives 1 beat, while 7.5 rounds to 8 and gives
    // 4 beats. The clamp matches the 14 entries of the table.
    return grainBeats[std::clamp (truncateParam (std::rint (position)), 0, 13)];
}

// With both toggles on the factors cancel: 2/3 * 1.5 = 1, the straight note value.
inline float noteValueFactor (float triplet, float dotted) noexcept
{
    return (on (triplet) ? 2.0f / 3.0f : 1.0f) * (on (dotted) ? 1.5f : 1.0f);
}

// Playback ratio relative to the source's root note: note 72 with root 60 gives 2, note 48 gives
// 0.5.
inline float pitchRatioOf (const SourceOscContext& context) noexcept
{
    return std::exp2 ((context.oscNote - context.source->rootNote) / 12.0f);
}

// Converts source frames per source sample time into frames per output sample: a 44100 Hz source
// rendered at 88200 Hz advances 0.5 frames per sample.
inline float rateRatioOf (const SourceOscContext& context) noexcept
{
    return (float) (context.source->sampleRate / (double) context.sampleRate);
}

// The window, loop and spread fields shared by Sample, Granular and Spectral.
void fillWindowFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept
{
    // Percentages become fractions of the sample's length, so 25 becomes 0.25. No ordering of
    // start and end is enforced here.
    record.start = 0.01f * params.start;
    record.end = 0.01f * params.end;
    record.loopStart = 0.01f * params.loopStart;
    record.loopEnd = 0.01f * params.loopEnd;
    record.loopMode = truncateParam (params.loopMode);
    record.relativeLoop = on (params.relativeLoop);
    record.exitLoopOnRelease = on (params.exitLoop);
    record.released = context.released;
    // The sign of the span is dropped; only its size reaches the renderers.
    record.spread = 0.01f * std::abs (params.uniSpan);
}

// Scan movement for Granular and Spectral, where pitch is handled separately. Key tracking
// multiplies the pitch back in, so an octave above the root scans twice as fast.
inline float scanStepOf (const SourceOscParams& params, const SourceOscContext& context, float pitchRatio) noexcept
{
    const float t = sourceScanSpeed (params, *context.source, context.tempo) * rateRatioOf (context);
    return on (params.scanKeyTrack) ? t * pitchRatio : t;
}

// Relaxed ordering is enough because the fraction stands alone and no other data is published
// through it.
inline void reportPlayPosition (const SourceOscReports& reports, float fraction) noexcept
{
    if (reports.playPosition != nullptr)
        reports.playPosition->store (fraction, std::memory_order_relaxed);
}

} // namespace

void SourceOscillatorState::prepare (float oversampledRate)
{
    sample.sampleRate = oversampledRate;
    granular.sampleRate = oversampledRate;
    multisample.sampleRate = oversampledRate;
    // Only a spectral state that already has its buffers is prepared again. One that was never
    // prepared stays that way, and the Spectral kind renders silence until prepareSpectral has
    // run.
    if (spectral.isPrepared())
        spectral.prepare (oversampledRate);
}

const std::array<SourceOscParamField, kSourceOscParamCount>& sourceOscParamFields()
{
    // Initialising a local static is thread-safe and happens once, but the first caller pays for
    // all the id lookups. Rows keep the order of fieldNames.
    static const std::array<SourceOscParamField, kSourceOscParamCount> fields = []
    {
        std::array<SourceOscParamField, kSourceOscParamCount> table {};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = { paramIndexInModule (ModuleType::osc, fieldNames[i].id), fieldNames[i].member, fieldNames[i].kinds };
        return table;
    }();
    return fields;
}

void warmSourceOscillatorTables()
{
    // The call alone forces the static table to be built; the returned reference is not needed.
    sourceOscParamFields();
}

float sourceScanSpeed (const SourceOscParams& params, const dsp::SampleSource& source, double tempo) noexcept
{
    const double bpm = beatsPerMinute (tempo);
    // The range choice doubles the speed per step: 0, 1 and 2 give factors 1, 2 and 4. A rate of
    // 100 at range 0 yields 1, the source's own speed.
    float t = 0.01f * params.scanRate * (float) (1 << std::clamp (truncateParam (params.scanRange), 0, 2));
    if (on (params.reverse))
        t = -t;

    if (on (params.scanBpmSync))
    {
        // Duration in seconds that the window should take: choice 3 is 4 beats, which at 120 BPM
        // is 2 s.
        const double q = (double) scanBpmBeats[std::clamp (truncateParam (params.scanBpmRate), 0, 6)] * 60.0 / bpm;
        // Syncing replaces the speed but keeps its direction, so a reversed scan stays reversed
        // and a scan rate of zero still stands still.
        const float sign = t > 0.0f ? 1.0f : (t < 0.0f ? -1.0f : 0.0f);
        const double span = std::abs (0.01 * (double) params.end - 0.01 * (double) params.start) * (double) source.length;
        // Window frames divided by the frames the source would play in q seconds. A full window of
        // 176400 frames at 44100 Hz over 2 s gives 176400 / 88200 = 2.
        t = sign * (float) (span / (std::max (q, 0.001) * source.sampleRate));
    }

    // Applied after syncing, so both factors combine when both toggles are on. At 120 BPM with a
    // base tempo of 60 the speed doubles; the floor of 20 keeps the divisor positive.
    if (on (params.scanTempoLock))
        t *= (float) (bpm / std::max ((double) params.baseTempo, 20.0));
    return t;
}

bool fillSampleFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept
{
    fillWindowFields (record, params, context);
    record.loopCrossfade = 0.01f * params.loopXfade;
    record.linkLoop = on (params.linkLoop);
    // An empty slice range tells the renderer that no slice is in use, so these stay zero unless
    // the slice branch below sets them.
    record.sliceStart = 0.0f;
    record.sliceEnd = 0.0f;

    const float t = sourceScanSpeed (params, *context.source, context.tempo);
    const float rateRatio = rateRatioOf (context);
    float pitchRatio = pitchRatioOf (context);

    // With slicing selected but no slices available, the sample plays as an unsliced one, pitched
    // from its root note.
    if (truncateParam (params.sliceMode) != 0 && context.slices != nullptr && context.sliceCount > 0)
    {
        std::int64_t i = 0;
        if (on (params.slicePlaySingle))
        {
            // The parameter counts slices from 1, the array from 0. The pitch ratio stays relative
            // to the root note, so the key still transposes the chosen slice.
            i = (std::int64_t) truncateParam (params.singleSlice) - 1;
        }
        else
        {
            // Keys select consecutive slices upwards from the root octave: with sliceRoot 4, note
            // 60 gives 60 - 48 - 12 = 0 and note 61 gives slice 1.
            i = (std::int64_t) context.note - 12 * (std::int64_t) truncateParam (params.sliceRoot) - 12;
            // The key has already chosen the slice, so only the oscillator's offset from the voice
            // pitch transposes it. With no offset the ratio is 1 on every key.
            pitchRatio = std::exp2 ((context.oscNote - context.voicePitch) / 12.0f);
        }

        if (i < 0 || i >= context.sliceCount)
            return false;

        const bool last = i + 1 == context.sliceCount;
        record.sliceStart = context.slices[i];
        // The test for the last slice also prevents reading past the array. With starts 0, 0.25
        // and 0.6, slice 1 runs from 0.25 to 0.6 and slice 2 from 0.6 to 1.
        record.sliceEnd = on (params.sliceToEnd) || last ? 1.0f : context.slices[i + 1];
    }

    // Pitch and scan speed share one step, so changing the scan rate also changes the pitch. An
    // octave up at scan speed 1 and a rate ratio of 0.5 gives 2 * 1 * 0.5 = 1.
    record.step = pitchRatio * t * rateRatio;
    return true;
}

void fillGranularFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept
{
    fillWindowFields (record, params, context);

    const float pitchRatio = pitchRatioOf (context);
    const float rate = context.sampleRate;
    const auto beatSeconds = (float) (60.0 / beatsPerMinute (context.tempo));
    // Scan speed is left out on purpose of the grain's own step: grains keep their pitch however
    // fast the scan position moves.
    record.grainStep = pitchRatio * rateRatioOf (context);
    record.scanStep = scanStepOf (params, context, pitchRatio);

    // The fourth root spreads out the low end of the range: the default density 3.90625 becomes
    // 0.00390625, whose fourth root is 0.25.
    const float d = std::pow (std::clamp (0.001f * params.density, 0.0f, 1.0f), 0.25f);
    const float a = std::clamp (0.1f * params.grainLength, 0.0f, 1.0f);
    const int lengthMode = truncateParam (params.lengthMode);
    const int densityMode = truncateParam (params.densityMode);

    // The length v is in seconds. In mode 1 the default 0.625 gives a = 0.0625, fourth root 0.5,
    // position 6.5, rounded to 6: one beat, or 0.5 s at 120 BPM.
    float v = lengthMode == 1
                  ? pickBeats (13.0f * std::pow (a, 0.25f)) * noteValueFactor (params.lengthTriplet, params.lengthDotted) * beatSeconds
                  : params.grainLength;
    // Higher notes get shorter grains, an octave up halving them. The floor limits the lengthening
    // at very low ratios to a factor of 100.
    if (on (params.lengthKeyTrack))
        v /= std::max (pitchRatio, 0.01f);

    // The interval u is in seconds. Mode 1 reads density as grains per second; mode 2 picks a note
    // value, shorter as density rises; otherwise density sets the overlap. There the default d of
    // 0.25 gives 30 * 0.25 = 7.5 overlapping grains, so 0.625 s grains start about every 0.083 s.
    float u = 0.0f;
    if (densityMode == 1)
        u = params.density > 0.000001f ? 1.0f / params.density : maxSpawnInterval;
    else if (densityMode == 2)
        u = pickBeats (13.0f - 13.0f * d) * noteValueFactor (params.densityTriplet, params.densityDotted) * beatSeconds;
    else
        u = 30.0f * d > 0.0001f ? v / (30.0f * d) : maxSpawnInterval;

    // Here the length becomes a multiple of the interval: a = 0 gives 0.05, a = 0.0625 gives 2 and
    // a = 1 gives 8 intervals. It replaces the earlier v. Density mode 0 is excluded because its
    // interval was itself derived from v.
    if (lengthMode == 2 && densityMode != 0)
        v = (0.05f * std::max (1.0f - 16.0f * a, 0.0f) + 8.0f * std::sqrt (a)) * u;

    record.spawnInterval = std::min (u * rate, maxSpawnInterval);
    // Seconds become output samples only now, after both values are settled. Lengths are held
    // between 16 samples and 60 seconds.
    record.grainLength = std::max (std::min (v * rate, 60.0f * rate), 16.0f);

    record.manualPosition = on (params.manualPos);
    record.position = 0.01f * params.position;
    record.windowAmount = 0.01f * params.windowAmt;
    record.windowSkew = 0.01f * params.windowSkew;
    // Clamped before narrowing, since a negative or large value would wrap around in eight bits.
    record.windowShape = (std::uint8_t) std::clamp (truncateParam (params.windowShape), 0, 9);
    record.randomOffset = 0.01f * params.randOffset;
    record.randomDirection = 0.01f * params.randDir;
    // Already in semitones, unlike the percentages around it, so it is not scaled.
    record.randomPitch = params.randPitch;
    record.randomLength = 0.01f * params.randLength;
    record.randomPan = 0.01f * params.randPan;
    record.randomLevel = 0.01f * params.randLevel;
    record.randomWindow = 0.01f * params.randWindow;
    record.randomSkew = 0.01f * params.randSkew;
    record.randomWarp = 0.01f * params.randWarp;
    record.randomWarp2 = 0.01f * params.randWarp2;
    record.reverseGrains = on (params.grainReverse);
    record.jumpStart = on (params.jumpStart);
    record.loopGrains = on (params.loopGrains);
    record.maxGrains = truncateParam (params.maxGrains);
    record.spawnPattern = truncateParam (params.spawnPattern);
}

void fillSpectralFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept
{
    fillWindowFields (record, params, context);

    record.pitchRatio = pitchRatioOf (context);
    // Uses the pitch ratio stored just above, so that assignment has to come first.
    record.scanStep = scanStepOf (params, context, record.pitchRatio);
    record.manualPosition = on (params.manualPos);
    record.position = 0.01f * params.position;
    record.spectralCut = 0.01f * params.specCut;
    record.spectralMix = 0.01f * params.specMix;
    // Only the pointer is copied, so the curve must outlive the render call. Null means the filter
    // curve is off.
    record.spectralCurve = context.spectralCurve;
    record.lowHz = params.specLow;
    record.highHz = params.specHigh;
    record.lowHighPostWarp = on (params.specLoHiPost);
    record.lowHighSmooth = on (params.specLoHiSmooth);
    record.phaseLock = on (params.phaseLock);
    record.transients = on (params.transients);
}

void fillMultiSampleFields (SampleSlotRender& record, const SourceOscParams& params, const SourceOscContext& context) noexcept
{
    record.note = context.oscNote;
    // Set here because this kind has no scan window and does not go through fillWindowFields,
    // which sets the flag for the others. Envelope times and sustain are passed on unscaled.
    record.released = context.released;
    record.envelopeOverride = on (params.msEnvOverride);
    record.delay = params.msDelay;
    record.attack = params.msAttack;
    record.hold = params.msHold;
    record.decay = params.msDecay;
    record.sustain = params.msSustain;
    record.release = params.msRelease;
    record.velocityOverride = on (params.msVelOverride);
    record.velocityTrack = 0.01f * params.msVelTrack;
}

void renderSourceOscillator (SourceOscillatorState& state, const SourceOscContext& context,
                             const SourceOscParams& params, const dsp::OscRenderSettings& settings, bool& justStarted,
                             std::int32_t& lastKind, const float* const* sources, float* left, float* right,
                             float* mono, int n, const SourceOscReports& reports) noexcept
{
    const int kind = context.kind;
    // Multisample needs an instrument, the other kinds a source, and Spectral its prepared buffers
    // as well. An unknown kind fails here, so the switch below sees only the four valid ones.
    const bool hasContent = kind == kOscKindMultisample ? context.instrument != nullptr
                            : kind == kOscKindSpectral  ? context.source != nullptr && state.spectral.isPrepared()
                                                        : isSourceOscillatorKind (kind) && context.source != nullptr;
    if (! hasContent || n <= 0)
    {
        if (mono != nullptr && n > 0)
            std::fill_n (mono, n, 0.0f);
        return;
    }

    SampleSlotRender record;
    // Copies just the base part of the record; the fields of the kind keep their defaults until
    // its fill function runs.
    static_cast<dsp::OscRenderSettings&> (record) = settings;
    // A change of kind within a note also needs a start, since the state of the new kind may be
    // left over from an earlier note.
    const bool setUp = justStarted || lastKind != kind;
    const std::uint32_t seed = modelOscillatorSeed (context.noteOnSequence, context.oscIndex);
    const float startRandom = 0.01f * params.uniRandStart;

    switch (kind)
    {
        case kOscKindMultisample:
        {
            fillMultiSampleFields (record, params, context);
            dsp::MultiSampleOscState& ms = state.multisample;
            ms.sampleRate = context.sampleRate;
            if (setUp)
            {
                // The timbre offset shifts region selection without changing the rendered pitch:
                // note 60 with timbre 12 selects key 48. The clamp keeps the cast to int in range,
                // and NaN, which passes through it, fails the self-comparison and becomes key 0.
                const float key = std::clamp (std::round (context.oscNote - params.timbre), -1000.0f, 1000.0f);
                dsp::startMultiSampleOsc (ms, *context.instrument, key == key ? (int) key : 0, context.velocity,
                                          context.startCounter, seed, record, 0.01f * params.msRandPhase);
                // Stored only at a start, as the regions are chosen then.
                if (reports.playingRegion != nullptr)
                    reports.playingRegion->store (dsp::firstPlayingRegion (ms), std::memory_order_relaxed);
            }
            dsp::renderMultiSampleOsc (ms, *context.instrument, record, sources, left, right, mono, n);
            break;
        }

        case kOscKindSample:
        {
            // The fill must precede the start, which reads the record too. On failure left and
            // right need no clearing because renderers only add to them.
            if (! fillSampleFields (record, params, context))
            {
                if (mono != nullptr)
                    std::fill_n (mono, n, 0.0f);
                return;
            }
            dsp::SampleOscVoiceState& sample = state.sample;
            sample.sampleRate = context.sampleRate;
            if (setUp)
                dsp::startSampleOsc (sample, *context.source, record, seed, startRandom, record.spread);
            dsp::renderSampleOsc (sample, *context.source, record, sources, left, right, mono, n);
            reportPlayPosition (reports, dsp::samplePlayFraction (sample));
            break;
        }

        case kOscKindGranular:
        {
            fillGranularFields (record, params, context);
            dsp::GranularVoice& granular = state.granular;
            granular.sampleRate = context.sampleRate;
            if (setUp)
                dsp::startGranularOsc (granular, *context.source, record, seed, startRandom);
            dsp::renderGranularOsc (granular, *context.source, record, sources, left, right, mono, n);
            reportPlayPosition (reports, dsp::granularPlayFraction (granular));
            break;
        }

        // Only Spectral can arrive here, the other kinds having their own cases and invalid ones
        // having returned earlier.
        default:
        {
            fillSpectralFields (record, params, context);
            if (setUp)
                state.spectral.start (*context.source, record, seed, startRandom);
            state.spectral.render (*context.source, record, sources, left, right, mono, n);
            reportPlayPosition (reports, state.spectral.playFraction());
            break;
        }
    }

    // Reached only after a kind has really rendered; the early returns skip it, so a pending start
    // is kept for a later call.
    justStarted = false;
    lastKind = kind;
}

} // namespace nemra
