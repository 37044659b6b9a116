/*
 * Turns hand-made patches into engine configurations and checks what comes out: sampled curves,
 * sample slices, LFO point modulations and the list of effect units. Each test fills a Patch,
 * hands it to makeEngineConfig, mostly through build, and compares the result with the patch or
 * with an analysis done separately. Effect units are shared between patch and configuration, so
 * the last test can read from its own CountingFx objects what successive builds called on them.
 * Its steps must run in order, because a unit's need for preparing depends on the builds before.
 */
#include "engine/EngineConfig.h"

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleSource.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/MorphData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace engineConfigTests
{

namespace
{

using namespace nemra;

/** Counts its prepares and impulse refreshes. */
class CountingFx : public fx::FxUnit
{
public:
    explicit CountingFx (FxType kind) : fx::FxUnit (kind, fx::nextFxId()) {}
    void process (float*, float*, int, const fx::FxContext&) override {}
    void onPrepare (int) override { ++prepares; }
    void refreshImpulse() override { ++refreshes; }

    int prepares = 0;
    int refreshes = 0;
};

/** Silence with bursts of rising level every 12 blocks of 512 frames. */
std::shared_ptr<const dsp::SampleBuffer> burstSample()
{
    // Only the left channel is filled: 200 blocks of 512 frames, 102,400 in all.
    auto sample = std::make_shared<dsp::SampleBuffer>();
    sample->left.assign (512 * 200, 0.0f);
    // Bursts start at block 5, 17, 29 and so on up to 197, with levels from 0.07 to 0.838. The
    // spread of levels is what lets two detection thresholds find different slices, which
    // SlicesByMode asserts before it relies on it.
    for (int block = 5; block < 200; block += 12)
        std::fill_n (sample->left.begin() + 512 * block, 512, 0.05f + 0.004f * (float) block);
    return sample;
}

Curve curveOf (std::vector<CurvePoint> points)
{
    Curve c;
    c.setPoints (std::move (points));
    return c;
}

// The id is the one inside the module, such as "sliceMode", without the oscillator's prefix; osc
// counts from 0, so 1 is the second oscillator.
void setOscParam (Patch& patch, int osc, const char* id, float value)
{
    patch.param (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, id)) = value;
}

// The defaults matter to the effects test: its first build prepares the units for 512 samples at
// 44100 Hz, and its later steps are judged against that.
std::shared_ptr<const EngineConfig> build (const Patch& patch, int block = 512, double rate = 44100.0)
{
    return makeEngineConfig (patch, rate, block, nullptr);
}

TEST (EngineConfig, PatchWithoutContent)
{
    Patch patch;
    patch.velocityCurve = curveOf ({ { 0.0f, 0.2f }, { 1.0f, 0.9f } });
    // The curve has points, so 0 segments below can only come from the switch.
    patch.velocityCurveOn = false;
    auto morph = std::make_shared<const MorphData>();
    const auto config = makeEngineConfig (patch, 48000.0, 256, morph);

    for (int c = 0; c < kNumOscillators; ++c)
    {
        // An oscillator with no content still gets a wavetable, the shared default, while its
        // sample source stays null and its slices and curves stay empty.
        EXPECT_EQ (config->wavetables[(size_t) c], defaultWavetableInstance()) << c;
        EXPECT_EQ (config->sampleSources[(size_t) c], nullptr);
        EXPECT_TRUE (config->slices[(size_t) c].empty());
        EXPECT_EQ (config->spectralFilters[(size_t) c].segments, 0);
        EXPECT_EQ (config->remaps[(size_t) c].segments, 0);
    }
    EXPECT_EQ (config->noiseOctaves, nullptr);
    EXPECT_EQ (config->velocityCurve.segments, 0) << "switch off, points or not";
    EXPECT_EQ (config->noteCurve.segments, 0);
    for (int i = 0; i < kNumLfos; ++i)
    {
        // LFO shapes have no switch: they are sampled even in an untouched patch. A shape of n
        // segments holds n + 1 values, as both ends count.
        EXPECT_EQ (config->lfoShapes[(size_t) i].segments, kLfoShapeSegments);
        EXPECT_EQ (config->lfoShapes[(size_t) i].values.size(), (size_t) kLfoShapeSegments + 1);
        // No loop is marked by -1 because 0 is a real loop position, the start of the shape.
        EXPECT_EQ (config->lfoLoopPositions[(size_t) i], -1.0f);
    }
    // One entry per registered parameter, so a parameter's index can address the table directly.
    EXPECT_EQ (config->routing.destIndexOfParam.size(), paramRegistry().params.size());
    EXPECT_TRUE (config->units.empty());
    EXPECT_EQ (config->morph, morph);
}

TEST (EngineConfig, SampledCurvesFollowTheirSwitches)
{
    Patch patch;
    const auto ramp = curveOf ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } });
    // Each curve goes to a different oscillator, so a value stored under the wrong index would
    // show.
    patch.oscSources[1].remap = ramp;
    patch.oscSources[1].remapOn = true;
    patch.oscSources[2].spectralFilter = ramp;
    patch.oscSources[2].spectralFilterOn = true;
    patch.noteCurve = ramp;
    patch.noteCurveOn = true;
    patch.lfoShapes[3] = curveOf ({ { 0.0f, 0.0f }, { 0.25f, 1.0f }, { 1.0f, 0.5f } });
    // The loop-back value is the index of a point, and the configuration holds that point's x:
    // point 1 of this shape lies at 0.25. LFOs 4 and 5 keep the default shape, whose three points
    // make index 3 invalid.
    patch.lfoLoopBack[3] = 1;
    patch.lfoLoopBack[4] = 0;
    patch.lfoLoopBack[5] = 3; // past the last point

    const auto config = build (patch);
    EXPECT_EQ (config->remaps[1].segments, kRemapSegments);
    EXPECT_TRUE (config->remapOn[1]);
    EXPECT_EQ (config->remaps[0].segments, 0);
    EXPECT_EQ (config->spectralFilters[2].segments, kSpectralFilterSegments);
    EXPECT_TRUE (config->spectralFilterOn[2]);
    EXPECT_EQ (config->noteCurve.segments, kKeyCurveSegments);
    // The ramp falls from 1 to 0, so at 0.25 it reads 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ (config->noteCurve.valueAt (0.25f), 0.75f);
    EXPECT_FLOAT_EQ (config->lfoShapes[3].valueAt (0.25f), 1.0f);
    EXPECT_EQ (config->lfoLoopPositions[3], 0.25f);
    EXPECT_EQ (config->lfoLoopPositions[4], 0.0f);
    EXPECT_EQ (config->lfoLoopPositions[5], -1.0f);
}

TEST (EngineConfig, SlicesByMode)
{
    const auto sample = burstSample();
    // Kept for the whole test, so that each build can be compared with this same source.
    const auto source = dsp::getSampleSource (sample, true);
    ASSERT_NE (source, nullptr);
    // The row for another threshold proves something only if this list differs from the stored
    // analysis, hence the assertion that follows.
    const auto detectedHigh = dsp::detectSlices (*source, 1.0f);
    ASSERT_NE (detectedHigh, source->slices) << "the thresholds must differ in what they find";

    struct Case
    {
        const char* what;
        float mode;
        std::vector<float> manual;
        float threshold;
        bool withSample;
        std::vector<float> expected;
    };
    // Mode 0 yields no slices, 1 detects them and 2 takes the manual list, falling back to
    // detection when that list is empty. The threshold 0.50009 is close enough to 0.5 to count as
    // it, so the slices already stored with the source are expected.
    const Case cases[] = {
        { "off", 0.0f, { 0.25f, 0.5f }, 0.5f, true, {} },
        { "manual gets a leading 0", 2.0f, { 0.25f, 0.5f }, 0.5f, true, { 0.0f, 0.25f, 0.5f } },
        { "manual from 0 unchanged", 2.0f, { 0.0f, 0.3f }, 0.5f, true, { 0.0f, 0.3f } },
        { "manual without a sample", 2.0f, { 0.4f }, 0.5f, false, { 0.0f, 0.4f } },
        { "empty manual is auto", 2.0f, {}, 0.5f, true, source->slices },
        { "auto at 0.5 reuses the analysis", 1.0f, {}, 0.50009f, true, source->slices },
        { "auto detects at another threshold", 1.0f, { 0.25f }, 1.0f, true, detectedHigh },
        { "auto without a sample", 1.0f, {}, 0.0f, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Patch patch;
        patch.oscSources[1].sample = c.withSample ? sample : nullptr;
        patch.oscSources[1].slices = c.manual;
        setOscParam (patch, 1, "sliceMode", c.mode);
        setOscParam (patch, 1, "sliceThreshold", c.threshold);

        const auto config = build (patch);
        EXPECT_EQ (config->slices[1], c.expected);
        EXPECT_EQ (config->sampleSources[1], c.withSample ? source : nullptr) << "shared from the cache";
        // Only the second oscillator was given slices; the first must not pick them up.
        EXPECT_TRUE (config->slices[0].empty());
    }
}

/** A curve of `count` points evenly spaced from 0 to 1. */
Curve evenlySpaced (std::size_t count)
{
    std::vector<CurvePoint> points (count);
    // Dividing by count - 1 puts the last point at exactly 1. The count must be at least 2, since
    // a single point would give 0 / 0.
    for (size_t i = 0; i < points.size(); ++i)
        points[i].x = (float) i / (float) (count - 1);
    return curveOf (points);
}

TEST (EngineConfig, PointModulationsNeedAnExistingTarget)
{
    Patch patch;
    // One point more than the 1024 a targeted shape may have.
    patch.lfoShapes[7] = evenlySpaced (1025);

    struct Case
    {
        // Brace order is bus, LFO, point index and a fourth field that takes 0 to 2 here.
        PointMod mod;
        bool kept;
    };
    const Case cases[] = {
        { { 0, 2, 1, 1 }, true },
        { { 15, 2, 2, 0 }, true },
        { { 3, 9, 0, 2 }, true },
        { { 0, 10, 0, 0 }, false },   // no LFO 11
        { { 16, 2, 0, 0 }, false },   // no bus 17
        { { -1, 2, 0, 0 }, false },
        { { 0, 2, -1, 0 }, false },
        { { 0, 2, 3, 0 }, false },    // the default shape has three points
        { { 0, 7, 5, 0 }, false },    // more than 1024 points
    };
    for (const auto& c : cases)
        patch.pointMods.push_back (c.mod);

    const auto config = build (patch);
    // Collected by LFO first and then in list order, which fixes the order of the expected pairs.
    std::vector<std::pair<int, int>> kept; // (lfo, bus)
    for (int lfo = 0; lfo < kNumLfos; ++lfo)
        for (const auto& m : config->lfoPointMods[(size_t) lfo])
            kept.emplace_back (lfo, m.bus);
    EXPECT_EQ (kept, (std::vector<std::pair<int, int>> { { 2, 0 }, { 2, 15 }, { 9, 3 } }));

    EXPECT_EQ (config->lfoPoints[2].size(), patch.lfoShapes[2].points.size());
    EXPECT_EQ (config->lfoPoints[9].size(), patch.lfoShapes[9].points.size());
    EXPECT_TRUE (config->lfoPoints[0].empty()) << "only targeted LFOs carry their points";
    // LFO 7 was targeted, but its only assignment was rejected, so its points are not carried
    // either.
    EXPECT_TRUE (config->lfoPoints[7].empty());
}

TEST (EngineConfig, PointModulationsAreMergedAndCapped)
{
    // 50,000 assignments, a hundred times each of 500 on one shape's points: what a voice walks
    // is bounded by the caps, not by the count the sound declares.
    Patch patch;
    patch.lfoShapes[4] = evenlySpaced (600);
    // Bus and point both follow from i % 500, so the hundred repeats are identical and merge into
    // one. With 16 buses the 500 that remain spread to 31 or 32 per bus.
    for (int i = 0; i < 50'000; ++i)
        patch.pointMods.push_back ({ (i % 500) % kNumPointBuses, 4, i % 500, 1 });

    const auto config = build (patch);
    const auto& kept = config->lfoPointMods[4];
    EXPECT_EQ (kept.size(), 500u);
    std::array<int, kNumPointBuses> perBus {};
    for (const auto& m : kept)
        ++perBus[(size_t) m.bus];
    EXPECT_LE (*std::max_element (perBus.begin(), perBus.end()), kMaxPointModsPerBus);
    EXPECT_EQ (patch.pointMods.size(), 50'000u) << "the sound itself is left as it is";

    // Bus and point together now repeat only after 1,200 steps, the least common multiple of 16
    // and 600. Merging therefore leaves 1,200 distinct assignments, and the overall cap decides
    // the length.
    for (int i = 0; i < 50'000; ++i)
        patch.pointMods[(size_t) i] = { i % kNumPointBuses, 4, i % 600, i % 3 };
    EXPECT_EQ (build (patch)->lfoPointMods[4].size(), (size_t) kMaxPointMods);
}

TEST (EngineConfig, EffectUnitsArePreparedOnlyWhenTheyNeedIt)
{
    Patch patch;
    auto splitter = std::make_shared<CountingFx> (FxType::SplitterLH);
    auto convolve = std::make_shared<CountingFx> (FxType::Convolve);
    auto delay = std::make_shared<CountingFx> (FxType::Delay);
    auto chorus = std::make_shared<CountingFx> (FxType::Chorus);
    // An entry is a unit with its bands, each band again a list of entries; the Convolve unit sits
    // in the splitter's first band.
    patch.racks[0].push_back ({ splitter, { { { convolve, {} } }, {} } });
    // An entry without a unit keeps its place in the rack, so the rack still counts 2, but adds
    // nothing to the list of units.
    patch.racks[0].push_back ({ nullptr, {} });
    // Rack 2 is filled before rack 1 to show that the order of units follows the rack index, not
    // the order of filling.
    patch.racks[2].push_back ({ delay, {} });
    patch.racks[1].push_back ({ chorus, {} });

    const auto first = build (patch, 512);
    const std::vector<std::shared_ptr<fx::FxUnit>> order { splitter, convolve, chorus, delay };
    EXPECT_EQ (first->units, order) << "racks Main, Bus 1, Bus 2, bands after their splitter";
    EXPECT_EQ (first->racks[0].size(), 2u);
    EXPECT_EQ (first->racks[0][0].unit, splitter) << "the racks share the patch's units";

    struct Step
    {
        int block;
        double rate;
        int prepares;  // running total per unit
        int refreshes; // running total of the Convolve unit
    };
    // Prepares rise only when the rate changes or the block outgrows the prepared size, whereas
    // the impulse is refreshed by each build. The 256 step thus adds a refresh but no prepare.
    const Step steps[] = {
        { 512, 44100.0, 1, 2 },   // same rate and size: prepared already
        { 256, 44100.0, 1, 3 },   // smaller blocks fit
        { 1024, 44100.0, 2, 4 },  // larger blocks do not
        { 1024, 48000.0, 3, 5 },
    };
    // The first build has already refreshed once, so the first step's total is 2.
    EXPECT_EQ (convolve->refreshes, 1);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << s.block << " " << s.rate);
        // The returned configuration is dropped; the counts survive because the patch and the list
        // above hold the units.
        build (patch, s.block, s.rate);
        for (const auto& unit : order)
            EXPECT_EQ (static_cast<CountingFx&> (*unit).prepares, s.prepares);
        EXPECT_EQ (convolve->refreshes, s.refreshes);
        EXPECT_EQ (delay->refreshes, 0);
        // The prepared size stays at 512 through the 256 build instead of shrinking, then grows to
        // 1024.
        EXPECT_EQ (delay->maxBlockSize, s.prepares == 1 ? 512 : 1024);
    }
}

} // namespace

} // namespace engineConfigTests
