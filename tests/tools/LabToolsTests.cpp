/*
 * Checks the shared helpers behind the patch tools: background job bookkeeping, patch measuring
 * and scoring, and small patch edits such as routes, filter, envelope and effects. The job tests
 * follow cancellation and progress from a control object, through the scope that binds it to a
 * thread, to the calls a running job makes. One test runs four whole tools to prove that they stop
 * after the render in which they were cancelled. The editing tests change an init patch and read
 * the values back.
 */
#include "tools/LabTools.h"

#include "tools/AutoMacros.h"
#include "tools/Evolve.h"
#include "tools/Family.h"
#include "tools/SoundMatch.h"

#include "ProcessState.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace labToolsTests
{

namespace
{

using namespace nemra;

// Returns a reference into the patch, so the tests use it both to read a value and to set one.
float& param (Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.param (module, instance, paramIndexInModule (module, id));
}

TEST (LabJob, WaitForAllAndCancel)
{
    const test::CleanLabJobs labJobs;
    EXPECT_EQ (LabJob::running(), 0);
    EXPECT_TRUE (LabJob::waitForAll (10000)) << "no job: at once";
    {
        // A job counts as running for as long as its object lives. While this pointer holds it,
        // waiting 200 ms must time out; once the block ends, even a wait of 0 succeeds.
        const auto job = std::make_shared<LabJob>();
        EXPECT_EQ (LabJob::running(), 1);
        EXPECT_FALSE (LabJob::waitForAll (200));
    }
    EXPECT_TRUE (LabJob::waitForAll (0));

    EXPECT_FALSE (LabJob::cancelled());
    // On a thread without its own control this flag is global and stays set until allowAll clears
    // it.
    LabJob::cancelAll();
    EXPECT_TRUE (LabJob::cancelled());
    LabJob::allowAll();
    EXPECT_FALSE (LabJob::cancelled());
}

TEST (LabJob, ThreadControlSeesOnlyItsOwnJob)
{
    const test::CleanLabJobs labJobs;
    LabJobControl mine, other;
    other.cancel = true;
    LabJob::reportProgress (0.5f); // outside a job: nothing to report to
    {
        // Binds the control to this thread for the block; cancelled and reportProgress then use it
        // instead of the global state.
        LabJob::ThreadScope scope (&mine);
        EXPECT_FALSE (LabJob::cancelled()) << "another job's cancel is not ours";
        // Progress is clamped to 0..1, so 1.7 is stored as 1, and NaN is stored as 0.
        LabJob::reportProgress (1.7f);
        EXPECT_EQ (mine.progress.load(), 1.0f);
        LabJob::reportProgress (std::nanf (""));
        EXPECT_EQ (mine.progress.load(), 0.0f);
        mine.cancel = true;
        EXPECT_TRUE (LabJob::cancelled());

        // Starts as true so that the check fails if the thread never writes its answer. The new
        // thread has no scope, so it must not see the cancel set here.
        bool seenOnOtherThread = true;
        std::thread ([&] { seenOnOtherThread = LabJob::cancelled(); }).join();
        EXPECT_FALSE (seenOnOtherThread);
    }
    EXPECT_FALSE (LabJob::cancelled()) << "the scope ended";
    // Still at its initial -1: neither the report made outside a scope nor those made inside the
    // other scope reached it.
    EXPECT_EQ (other.progress.load(), -1.0f);
}

TEST (LabJob, ACancelledJobStartsNoFurtherRender)
{
    const test::CleanLabJobs labJobs;
    // One second of a 220 Hz sine that decays from 0.5 to about 0.025. It is analysed before the
    // jobs run, so that work stays out of the render counts below.
    std::vector<float> tone ((size_t) 44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) i / 44100.0)
                  * (float) std::exp (-3.0 * (double) i / 44100.0);
    MatchSource match;
    juce::String error;
    ASSERT_TRUE (analyseMatchSource (tone, {}, 44100.0, "Tone", match, error)) << error;

    const Patch source = makeInitPatch();
    // The sound match job works on a copy because rebuildFromMatch may change its argument; both
    // runs then start from the same match.
    const std::pair<const char*, std::function<void()>> jobs[] = {
        { "automatic macros", [&] { AutoMacros out; makeAutoMacros (source, out); } },
        { "evolve", [&] { evolvePatch (source, EvolveOptions()); } },
        { "family", [&] { makeFamily (source); } },
        { "sound match", [&] { auto copy = match; rebuildFromMatch (copy); } },
    };

    for (const auto& [name, job] : jobs)
    {
        for (const std::uint64_t cancelDuring : { 1u, 2u })
        {
            // The view's cancel arrives while the job makes its render number `cancelDuring`.
            LabJobControl control;
            LabJob::ThreadScope scope (&control);
            // The render counter keeps growing across jobs, so each run is measured as a
            // difference from this value.
            const auto before = renderPatchCount();
            dsp::ScopedStopGate cancelAtRender ([&]
            {
                // The gate can be asked several times within one render, hence >= rather than ==.
                // It returns false so that it never stops the render itself; the job has to notice
                // the cancel on its own. With cancelDuring 2, the first render leaves the flag
                // alone, the second sets it, and no third may start.
                if (renderPatchCount() - before >= cancelDuring)
                    control.cancel.store (true);
                return false;
            });
            job();
            EXPECT_EQ (renderPatchCount() - before, cancelDuring) << name;
        }
    }
}

TEST (LabTools, MeasureAndScore)
{
    Patch silent = makeInitPatch();
    param (silent, ModuleType::osc, 0, "enable") = 0.0f;
    const auto quiet = measurePatch (silent);
    EXPECT_EQ (quiet.noisiness, 0.0f);
    EXPECT_EQ (quiet.highBandShareDb, -60.0f);
    EXPECT_FALSE (quiet.valid);

    const auto saw = measurePatch (makeInitPatch());
    ASSERT_TRUE (saw.valid);
    EXPECT_LT (saw.highBandShareDb, 0.0f);
    EXPECT_GT (saw.loudnessDb, -40.0f);
    EXPECT_EQ (candidateScore (quiet, saw, 0.0f, 0.0f), 0.0f) << "an unmeasured source makes every candidate good";
    // The source comes first and the candidate second. A candidate that could not be measured gets
    // the worst score of 100 against a valid source.
    EXPECT_EQ (candidateScore (saw, quiet, 0.0f, 0.0f), 100.0f);
    EXPECT_EQ (candidateScore (saw, saw, 0.0f, 0.0f), 0.0f);

    struct Case
    {
        PatchMeasure candidate;
        float score;
    };
    // The values are noisiness, high band share in dB, loudness in dB, and valid.
    const PatchMeasure source { 0.2f, -20.0f, -12.0f, true };
    const Case cases[] = {
        { { 0.1f, -30.0f, -12.0f, true }, 0.0f },   // darker and cleaner
        { { 0.35f, -20.0f, -12.0f, true }, 4.0f },  // 0.1 noisier beyond the tolerance, times 40
        { { 0.2f, -16.0f, -12.0f, true }, 3.0f },   // 3 dB brighter beyond the tolerance
        { { 0.2f, -20.0f, -43.0f, true }, 50.0f },  // more than 30 dB quieter
    };
    // The tolerances are 0.05 for noisiness and 1 dB for brightness: (0.35 - 0.2 - 0.05) * 40 = 4,
    // and -16 + 20 - 1 = 3. The last candidate is 31 dB quieter, just past the 30 dB limit.
    for (const auto& c : cases)
        EXPECT_NEAR (candidateScore (source, c.candidate, 0.05f, 1.0f), c.score, 1e-4f);
}

TEST (LabTools, RoutesFindTheirSlots)
{
    Patch patch = makeInitPatch();
    // Fewer slots than the patch can use, to show that addRoute grows the list to 128 before it
    // writes.
    patch.modSlots.resize (30);
    // A value left over from an earlier route; a new route in this slot must not inherit it.
    param (patch, ModuleType::mod, 0, "out") = 40.0f;
    const auto cutoff = paramDestination (ModuleType::filt, 0, "freq");

    EXPECT_EQ (addRoute (patch, modsrc::macro1, modsrc::velocity, cutoff, 150.0f, true), 0);
    ASSERT_EQ (patch.modSlots.size(), 128u);
    EXPECT_EQ (patch.modSlots[0].source, modsrc::macro1);
    EXPECT_EQ (patch.modSlots[0].auxSource, modsrc::velocity);
    EXPECT_EQ (patch.modSlots[0].dest, cutoff.paramIndex);
    EXPECT_EQ (param (patch, ModuleType::mod, 0, "amount"), 100.0f);
    EXPECT_EQ (param (patch, ModuleType::mod, 0, "bipolar"), 1.0f);
    EXPECT_EQ (param (patch, ModuleType::mod, 0, "out"), 100.0f) << "back at its default";

    // Fills the first 64 slots. addRoute then gives up with -1 although slots 64 to 127 are free,
    // while addRouteAnySlot goes on to use slot 64.
    for (int s = 0; s < 64; ++s)
        patch.modSlots[(size_t) s].source = modsrc::velocity;
    EXPECT_EQ (addRoute (patch, modsrc::macro1, 0, cutoff, 10.0f, false), -1);

    param (patch, ModuleType::mod, 64, "curve") = 30.0f;
    addRouteAnySlot (patch, modsrc::lfo1, cutoff, -120.0f, false);
    EXPECT_EQ (patch.modSlots[64].source, modsrc::lfo1);
    EXPECT_EQ (param (patch, ModuleType::mod, 64, "amount"), -100.0f);
    EXPECT_EQ (param (patch, ModuleType::mod, 64, "out"), 100.0f);
    EXPECT_EQ (param (patch, ModuleType::mod, 64, "curve"), 30.0f) << "other settings kept";

    for (auto& slot : patch.modSlots)
        slot.source = modsrc::velocity;
    // With every slot taken, addRouteAnySlot must leave the parameter values as they were.
    const auto before = patch.values;
    addRouteAnySlot (patch, modsrc::lfo1, cutoff, 10.0f, false);
    EXPECT_EQ (patch.values, before);
}

TEST (LabTools, EnsureFirstFilter)
{
    Patch patch = makeInitPatch();
    param (patch, ModuleType::osc, 1, "enable") = 1.0f;
    param (patch, ModuleType::route, 0, "dest") = 1.0f;
    param (patch, ModuleType::route, 1, "dest") = 2.0f;
    param (patch, ModuleType::route, 2, "dest") = 1.0f; // oscillator C is off

    // A filter that is already on keeps its type and cutoff, but the enabled oscillators are still
    // routed into it.
    Patch on = patch;
    param (on, ModuleType::filt, 0, "enable") = 1.0f;
    param (on, ModuleType::filt, 0, "type") = 7.0f;
    param (on, ModuleType::filt, 0, "freq") = 0.3f;
    ensureFirstFilter (on, "MG Low 12", 900.0f);
    EXPECT_EQ (param (on, ModuleType::filt, 0, "type"), 7.0f);
    EXPECT_EQ (param (on, ModuleType::filt, 0, "freq"), 0.3f);
    for (const int osc : { 0, 1 })
    {
        EXPECT_EQ (param (on, ModuleType::route, osc, "dest"), 0.0f);
        EXPECT_EQ (param (on, ModuleType::route, osc, "filterBal"), -100.0f);
    }
    EXPECT_EQ (param (on, ModuleType::route, 2, "dest"), 1.0f);

    // An unknown filter name falls back to type 1 instead of failing.
    for (const auto& [name, type] : { std::pair { "MG Low 12", filterTypeIndex ("MG Low 12") }, std::pair { "No such filter", 1 } })
    {
        Patch off = patch;
        param (off, ModuleType::filt, 0, "enable") = 0.0f;
        ensureFirstFilter (off, name, 900.0f);
        EXPECT_EQ (param (off, ModuleType::filt, 0, "enable"), 1.0f);
        EXPECT_EQ (param (off, ModuleType::filt, 0, "type"), (float) type) << name;
        EXPECT_FLOAT_EQ (param (off, ModuleType::filt, 0, "freq"), hzToCutoff (900.0f));
        EXPECT_EQ (param (off, ModuleType::filt, 0, "reso"), 15.0f);
    }
}

TEST (LabTools, EnvelopeAndEffect)
{
    Patch patch = makeInitPatch();
    // A non-zero hold, to show that setEnvelope clears it. Note the argument order: sustain comes
    // straight after attack.
    param (patch, ModuleType::env, 2, "hold") = 1.0f;
    setEnvelope (patch, 2, 0.01f, 0.5f, 0.25f, 0.3f);
    EXPECT_EQ (param (patch, ModuleType::env, 2, "attack"), 0.01f);
    EXPECT_EQ (param (patch, ModuleType::env, 2, "hold"), 0.0f);
    EXPECT_EQ (param (patch, ModuleType::env, 2, "sustain"), 0.5f);
    EXPECT_EQ (param (patch, ModuleType::env, 2, "release"), 0.3f);

    const auto unit = appendEffect (patch, FxType::Reverb, 250.0f);
    ASSERT_EQ (patch.racks[0].size(), 1u);
    // The returned pointer is the unit in the rack, not a copy, so callers can go on setting its
    // values.
    EXPECT_EQ (patch.racks[0][0].unit, unit);
    EXPECT_EQ (unit->values[0].load(), 100.0f) << "constrained";
    EXPECT_GT (unit->changeCounts[0].load(), 0);
}

} // namespace

} // namespace labToolsTests
