/*
 * Keeps the process-wide state of background jobs and offers helpers to measure and edit patches.
 * Job tokens raise and lower one atomic count, which the waiting functions poll, while a stop
 * request comes from either the shared flag or the control that a ThreadScope installed on the
 * calling thread. Measuring renders a copy of a patch into a few figures that the scoring function
 * compares. The routing helpers treat a modulation slot as free when it has no source and write it
 * through one shared function.
 */
#include "tools/LabTools.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"
#include "tools/SoundFingerprint.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace nemra
{

namespace
{

std::atomic<int> liveJobs { 0 };
// Stays raised after a stop until allowAll clears it, so jobs started in between see it as well.
std::atomic<bool> cancelRequested { false };
// Each thread sees only its own job's control; null means that the thread runs no job.
thread_local LabJobControl* threadControl = nullptr;

constexpr int kRouteSearch = 64;
constexpr int kFirstHighBand = 13;

// Makes the indexes used by the route searches valid. It only grows the list, so slots already
// there keep their contents.
void growSlots (Patch& patch)
{
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);
}

// Resets the slot's fields but, of its parameters, sets only amount and bipolar. Callers must
// handle the others, which may still hold values from an earlier route.
void fillSlot (Patch& patch, int index, ModSource source, ModSource aux, const ModDestination& destination,
               float amount, bool bipolar)
{
    auto& slot = patch.modSlots[(size_t) index];
    slot = ModSlot();
    slot.source = source;
    slot.auxSource = aux;
    slot.dest = destination.paramIndex;
    slot.fxId = destination.fxId;
    slot.fxParam = destination.fxParam;
    patchParam (patch, ModuleType::mod, index, "amount") = std::clamp (amount, -100.0f, 100.0f);
    patchParam (patch, ModuleType::mod, index, "bipolar") = bipolar ? 1.0f : 0.0f;
}

} // namespace

LabJob::LabJob() noexcept
{
    liveJobs.fetch_add (1);
}

LabJob::~LabJob()
{
    liveJobs.fetch_sub (1);
}

int LabJob::running() noexcept
{
    return liveJobs.load();
}

// The count is read again after the loop, so a job that ends during the last sleep still gives
// true. A timeout of 0 checks without sleeping.
bool LabJob::waitForAll (int timeoutMs)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    while (liveJobs.load() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= start + timeoutMs)
            break;
        juce::Thread::sleep (5);
    }
    return liveJobs.load() == 0;
}

void LabJob::cancelAll() noexcept
{
    cancelRequested.store (true);
}

// Has no timeout, so it must not be called by a thread that keeps a LabJob token alive: the count
// would never reach 0. The stop flag is still raised on return.
void LabJob::stopAll()
{
    cancelAll();
    while (liveJobs.load() > 0)
        juce::Thread::sleep (5);
}

void LabJob::allowAll() noexcept
{
    cancelRequested.store (false);
}

// Relaxed loads are enough because the flags stand alone and announce no other data.
bool LabJob::cancelled() noexcept
{
    return cancelRequested.load (std::memory_order_relaxed)
           || (threadControl != nullptr && threadControl->cancel.load (std::memory_order_relaxed));
}

// Remembers the control that was there before, so scopes can nest. The gate calls cancelled(),
// which looks up the thread's control at each call and so sees the one set in the body. The
// control must outlive the scope.
LabJob::ThreadScope::ThreadScope (LabJobControl* control)
    : previous (threadControl), gate ([] { return LabJob::cancelled(); })
{
    threadControl = control;
}

LabJob::ThreadScope::~ThreadScope()
{
    threadControl = previous;
}

bool LabJob::insideJob() noexcept
{
    return threadControl != nullptr;
}

dsp::DecodeOptions LabJob::readingOptions (float from, float to, double maxSeconds)
{
    dsp::DecodeOptions options;
    options.maxSeconds = maxSeconds;
    // The callback holds copies of `from` and `to` because it runs after this function has
    // returned. With 0 and 0.8, a half-read file reports 0.4. Returning false asks the decoder to
    // stop.
    if (insideJob())
        options.progress = [from, to] (double fraction)
        {
            reportProgress (from + (to - from) * (float) fraction);
            return ! cancelled();
        };
    return options;
}

void LabJob::reportProgress (float fraction) noexcept
{
    if (threadControl != nullptr)
        threadControl->progress.store (std::clamp (std::isfinite (fraction) ? fraction : 0.0f, 0.0f, 1.0f),
                                       std::memory_order_relaxed);
}

PatchMeasure measurePatch (const Patch& patch)
{
    // Works on a duplicate so that resetting the sequencer leaves the caller's patch alone.
    Patch copy = duplicatePatch (patch);
    copy.sequencer = SequencerSettings();
    const auto buffer = renderPatch (copy, { { 48, 100.0f, 0.0, 1.0 } }, 1.6, 44100.0, 512, 120.0);

    const int n = buffer.getNumSamples();
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    std::vector<float> mono ((size_t) n);
    for (int i = 0; i < n; ++i)
        mono[(size_t) i] = 0.5f * left[i] + 0.5f * right[i];

    PatchMeasure measure;
    // Set before the fingerprint check, so a measure that is not valid still carries its loudness.
    measure.loudnessDb = measureLoudness (buffer, 0, -1).rmsDb;
    const auto fp = computeSoundFingerprint (mono.data(), n, 44100.0, false);
    if (! fp.valid)
        return measure;

    double total = 0.0, high = 0.0;
    for (int j = 0; j < SoundFingerprint::numBands; ++j)
    {
        // Decibels can't be added, so each band goes back to power first: -20 dB becomes 0.01.
        const double power = std::pow (10.0, fp.bandDb[(size_t) j] / 10.0);
        total += power;
        if (j >= kFirstHighBand)
            high += power;
    }
    measure.noisiness = fp.noisiness;
    // The small constants avoid dividing by zero and taking the logarithm of zero, and put the
    // floor at -120 dB. High bands with a tenth of the power give -10 dB.
    measure.highBandShareDb = (float) (10.0 * std::log10 (high / std::max (1.0e-12, total) + 1.0e-12));
    measure.valid = true;
    return measure;
}

float candidateScore (const PatchMeasure& source, const PatchMeasure& candidate, float noisinessTolerance,
                      float highBandToleranceDb)
{
    if (! source.valid)
        return 0.0f;
    if (! candidate.valid)
        return 100.0f;
    // With tolerances of 0.1 and 2 dB, a candidate at noisiness 0.5 against 0.3 adds 4, and a
    // high-band share 5 dB larger adds 3, for a score of 7.
    float score = 40.0f * std::max (0.0f, candidate.noisiness - source.noisiness - noisinessTolerance)
                  + std::max (0.0f, candidate.highBandShareDb - source.highBandShareDb - highBandToleranceDb);
    if (candidate.loudnessDb < source.loudnessDb - 30.0f)
        score += 50.0f;
    return score;
}

int addRoute (Patch& patch, ModSource source, ModSource aux, const ModDestination& destination, float amount,
              bool bipolar)
{
    growSlots (patch);
    for (int s = 0; s < kRouteSearch; ++s)
    {
        if (patch.modSlots[(size_t) s].source != modsrc::none)
            continue;
        const auto& mod = moduleInfo (ModuleType::mod);
        // Defaults go in before fillSlot, which would otherwise be overwritten.
        for (int p = 0; p < mod.numParams; ++p)
            patch.param (ModuleType::mod, s, p) = mod.specs[p].defaultValue;
        fillSlot (patch, s, source, aux, destination, amount, bipolar);
        return s;
    }
    return -1;
}

void addRouteAnySlot (Patch& patch, ModSource source, const ModDestination& destination, float amount, bool bipolar)
{
    growSlots (patch);
    for (int s = 0; s < (int) patch.modSlots.size(); ++s)
    {
        if (patch.modSlots[(size_t) s].source != modsrc::none)
            continue;
        fillSlot (patch, s, source, modsrc::none, destination, amount, bipolar);
        patchParam (patch, ModuleType::mod, s, "out") = 100.0f;
        return;
    }
}

std::shared_ptr<fx::FxUnit> appendEffect (Patch& patch, FxType kind, float wet)
{
    auto unit = addEffect (patch, kind, {}, 0);
    // addEffect can give null, which is passed on for the caller to check.
    if (unit != nullptr)
        unit->setParam (0, wet);
    return unit;
}

void ensureFirstFilter (Patch& patch, const char* typeName, float hz)
{
    // A filter that is already on keeps its type, cutoff and resonance, so `hz` and `typeName`
    // then have no effect.
    if (patchParam (patch, ModuleType::filt, 0, "enable") < 0.5f)
    {
        const int type = filterTypeIndex (typeName);
        patchParam (patch, ModuleType::filt, 0, "enable") = 1.0f;
        patchParam (patch, ModuleType::filt, 0, "type") = (float) (type >= 0 ? type : 1);
        patchParam (patch, ModuleType::filt, 0, "freq") = hzToCutoff (hz);
        patchParam (patch, ModuleType::filt, 0, "reso") = 15.0f;
    }
    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        // Only enabled oscillators that bypass the filters are moved, such as the one in a frozen
        // instrument; the others keep their balance.
        if (patchParam (patch, ModuleType::osc, osc, "enable") > 0.5f && patchParam (patch, ModuleType::route, osc, "dest") > 0.5f)
        {
            patchParam (patch, ModuleType::route, osc, "dest") = 0.0f;
            patchParam (patch, ModuleType::route, osc, "filterBal") = -100.0f;
        }
    }
}

void setEnvelope (Patch& patch, int env, float attack, float decay, float sustainGain, float release)
{
    patchParam (patch, ModuleType::env, env, "attack") = attack;
    patchParam (patch, ModuleType::env, env, "hold") = 0.0f;
    patchParam (patch, ModuleType::env, env, "decay") = decay;
    // A gain of 0.25 is stored as 0.5.
    patchParam (patch, ModuleType::env, env, "sustain") = std::sqrt (std::clamp (sustainGain, 0.0f, 1.0f));
    patchParam (patch, ModuleType::env, env, "release") = release;
    patchParam (patch, ModuleType::env, env, "slopeTime") = 0.0f;
}

ModDestination paramDestination (ModuleType module, int instance, const char* id)
{
    // An fxId of 0 and an fxParam of -1 mark a destination that is no effect parameter.
    return { paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id)), 0, -1 };
}

} // namespace nemra
