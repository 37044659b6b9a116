/*
 * Guards the sound of the synth against unintended change. Each named patch plays the same chord
 * offline, is thinned to a few samples and appended to one long float array, which is then
 * compared with a stored binary fixture case by case. Position in that array is the only link
 * between a case and its stored samples, so the order of the cases, the number of points and the
 * channel order all belong to the fixture's format. Changing one of them calls for a newly written
 * fixture.
 */
#include "engine/filter/MultimodeFilter.h"
#include "engine/OfflineRender.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace referenceRenderTests
{

namespace
{

using namespace nemra;

constexpr int kPoints = 64; // samples kept per channel and case, spread over the render

void setValue (Patch& patch, const std::string& id, float value)
{
    const int index = paramRegistry().indexOf (id);
    // A fatal assertion returns only from this helper, so after an unknown id the patch keeps its
    // old values and the calling test runs on, marked as failed.
    ASSERT_GE (index, 0) << id;
    patch.values[(size_t) index] = value;
}

Patch fixedPhasePatch()
{
    // A random start phase would make two renders of one patch differ, so it is set to 0 on the
    // three oscillators.
    auto patch = makeInitPatch();
    for (const char* osc : { "oscA", "oscB", "oscC" })
        setValue (patch, std::string (osc) + ".randPhase", 0.0f);
    return patch;
}

int firstTypeOfModel (int model)
{
    for (int t = 0; t < dsp::kNumFilterTypes; ++t)
        if ((int) dsp::filterTypeTable[(size_t) t].model == model)
            return t;
    return 0;
}

/** The init patch, a 16-voice unison wavetable, every quality, and every filter model in slot 1
    (with another model in slot 2), each playing a three-note chord. */
std::vector<std::pair<std::string, Patch>> referenceCases()
{
    std::vector<std::pair<std::string, Patch>> cases;
    cases.emplace_back ("init", fixedPhasePatch());
    {
        auto patch = fixedPhasePatch();
        setValue (patch, "oscA.unison", 16.0f);
        setValue (patch, "oscA.wtPos", 100.0f);
        cases.emplace_back ("unison 16", patch);
    }
    for (int quality = 0; quality < 4; ++quality)
    {
        auto patch = fixedPhasePatch();
        setValue (patch, "global.quality", (float) quality);
        cases.emplace_back ("quality " + std::to_string (quality), patch);
    }
    for (int model = 0; model < dsp::kNumFilterModels; ++model)
    {
        auto patch = fixedPhasePatch();
        setValue (patch, "filt1.enable", 1.0f);
        setValue (patch, "filt1.type", (float) firstTypeOfModel (model));
        setValue (patch, "filt1.reso", 40.0f);
        setValue (patch, "filt2.enable", 1.0f);
        // The modulo keeps the second model in range: models near the end of the list wrap round
        // to its start.
        setValue (patch, "filt2.type", (float) firstTypeOfModel ((model + 16) % dsp::kNumFilterModels));
        cases.emplace_back ("filter model " + std::to_string (model), patch);
    }
    return cases;
}

/** kPoints samples of each channel, evenly spaced. */
std::vector<float> renderPoints (const Patch& patch)
{
    const std::vector<RenderNote> notes { { 48, 100.0f, 0.0, 0.5 }, { 55, 90.0f, 0.05, 0.5 }, { 64, 80.0f, 0.1, 0.5 } };
    const auto audio = renderPatch (patch, notes, 0.9, 48000.0, 256, 120.0);
    // Integer division rounds down, so the last index, 63 strides in, stays inside the buffer:
    // 43200 samples would give a stride of 675 and a last index of 42525.
    const int stride = audio.getNumSamples() / kPoints;
    std::vector<float> points;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kPoints; ++k)
            points.push_back (audio.getSample (c, k * stride));
    return points;
}

// Renders stay what they were when the fixture was written (set NEMRA_WRITE_REFERENCE_RENDERS to
// a file name to write it again after an intended change of sound).
TEST (ReferenceRenders, MatchTheStoredSamples)
{
    const auto cases = referenceCases();
    std::vector<float> rendered;
    for (const auto& [name, patch] : cases)
    {
        const auto points = renderPoints (patch);
        rendered.insert (rendered.end(), points.begin(), points.end());
    }

    if (const char* out = std::getenv ("NEMRA_WRITE_REFERENCE_RENDERS"))
    {
        std::ofstream file (out, std::ios::binary);
        file.write ((const char*) rendered.data(), (std::streamsize) (rendered.size() * sizeof (float)));
        GTEST_SKIP() << "wrote " << out;
    }

    std::ifstream file (std::string (NEMRA_TEST_DATA_DIR) + "/engine/reference-renders.f32", std::ios::binary);
    std::vector<float> stored (rendered.size());
    file.read ((char*) stored.data(), (std::streamsize) (stored.size() * sizeof (float)));
    // A missing or short file fails the read, and a longer one leaves a byte for peek to find.
    // good() has to come first, because peek at the end of the file sets eofbit.
    ASSERT_TRUE (file.good() && file.peek() == std::char_traits<char>::eof()) << "fixture size";

    // -90 dB as an amplitude is 10 to the power -4.5, about 0.0000316.
    const float limit = std::pow (10.0f, -90.0f / 20.0f);
    // Each case owns 128 consecutive floats, left channel first; case 2 has elements 256 to 383.
    const size_t perCase = 2 * kPoints;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        float worst = 0.0f;
        for (size_t i = c * perCase; i < (c + 1) * perCase; ++i)
            worst = std::max (worst, std::abs (rendered[i] - stored[i]));
        EXPECT_LT (worst, limit) << cases[c].first;
    }
}

} // namespace

} // namespace referenceRenderTests
