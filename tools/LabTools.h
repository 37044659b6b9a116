#pragma once

#include "engine/sample/AudioFileDecoder.h"
#include "engine/OfflineRender.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <atomic>
#include <memory>

namespace nemra
{

/** What a view shares with the one job it runs: the view's request to stop and the job's
    progress. Any thread. */
struct LabJobControl
{
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { -1.0f }; // 0..1; below 0 while the job reports none
};

/** The token of one running Lab background job: a view holds one by shared pointer in the
    job's function object, so the process-wide count stays raised until the thread is done.
    The generators ask `cancelled` between steps, and a job's thread renders nothing once it is
    cancelled; once the last processor has gone, a job ends early and its result is dropped. */
class LabJob
{
public:
    LabJob() noexcept;
    ~LabJob();

    LabJob (const LabJob&) = delete;
    LabJob& operator= (const LabJob&) = delete;

    /** Jobs whose token is alive. */
    static int running() noexcept;

    /** True as soon as no job runs; false when some still run after timeoutMs (polled every
        5 ms). Message thread. */
    static bool waitForAll (int timeoutMs);

    /** Asks every running and later job to stop. */
    static void cancelAll() noexcept;

    /** cancelAll, then waits until no job runs, however long that takes (the last processor:
        nothing of this library may run once the host unloads it). A cancelled job renders
        nothing more, its generators stop between steps and its reading between pieces. */
    static void stopAll();

    /** Lets jobs run again (the first processor of a new session). */
    static void allowAll() noexcept;

    /** Whether jobs have been asked to stop, all of them or the calling thread's own job.
        Any thread. */
    static bool cancelled() noexcept;

    /** Whether the calling thread runs a job (inside a ThreadScope). */
    static bool insideJob() noexcept;

    /** Decode options for a job reading an audio file: its progress goes from `from` to `to`
        as the file is read, and the reading stops when the job is cancelled. Outside a job
        they do nothing. */
    static dsp::DecodeOptions readingOptions (float from, float to, double maxSeconds = 0.0);

    /** Makes a control the calling thread's own for the scope's life (a job body wraps its
        work in one); no render on the thread starts, and a running one stops at its next
        block, once the job is cancelled. */
    class ThreadScope
    {
    public:
        explicit ThreadScope (LabJobControl* control);
        ~ThreadScope();
        ThreadScope (const ThreadScope&) = delete;
        ThreadScope& operator= (const ThreadScope&) = delete;

    private:
        LabJobControl* previous;
        dsp::ScopedStopGate gate;
    };

    /** Progress (clamped to 0..1) of the calling thread's job; nothing outside a job. */
    static void reportProgress (float fraction) noexcept;
};

/** How a patch sounds, for comparing generated candidates with their source. */
struct PatchMeasure
{
    float noisiness = 0.0f;
    float highBandShareDb = -60.0f; // the upper seven half-octave bands' share of the spectrum
    float loudnessDb = -200.0f;
    bool valid = false;
};

/** Renders note 48 for 1 s (1.6 s at 44.1 kHz, no note generators) and measures it. */
PatchMeasure measurePatch (const Patch& patch);

/** 0 when the candidate is no noisier or brighter than the source beyond the tolerances and not
    30 dB quieter; more the further it strays (lower is better). Any candidate scores 0 against
    a source that could not be measured; an unmeasurable candidate scores 100. */
float candidateScore (const PatchMeasure& source, const PatchMeasure& candidate, float noisinessTolerance,
                      float highBandToleranceDb);

/** A route in the first of the first 64 slots without a source, its `mod` parameters back at
    their defaults; the amount is clamped to -100..100. Returns the slot, or -1 when none is free. */
int addRoute (Patch& patch, ModSource source, ModSource aux, const ModDestination& destination, float amount,
              bool bipolar);

/** A route in the first slot without a source among all 128 (`out` 100, other `mod` parameters
    kept); nothing happens when none is free. */
void addRouteAnySlot (Patch& patch, ModSource source, const ModDestination& destination, float amount, bool bipolar);

/** A new unit of the kind at the end of the Main rack with its mix at `wet`. */
std::shared_ptr<fx::FxUnit> appendEffect (Patch& patch, FxType kind, float wet);

/** Switches filter 1 on as the named type (type 1 for an unknown name) at `hz` with 15 %
    resonance unless it is on already, then feeds every sounding oscillator into filter 1. */
void ensureFirstFilter (Patch& patch, const char* typeName, float hz);

/** Envelope `env`: attack, no hold, decay, sustain at the square root of sustainGain, release,
    no slope. */
void setEnvelope (Patch& patch, int env, float attack, float decay, float sustainGain, float release);

/** The destination of a patch parameter. */
ModDestination paramDestination (ModuleType module, int instance, const char* id);

} // namespace nemra
