/*
 * Checks that makeFreezeInstrument turns captured audio plus settings into a complete playable
 * patch. Each test builds a FreezeCapture, passes it through that one call, and reads the outcome
 * back from the patch parameters or from the sample held by the first oscillator source. The tests
 * cover how settings choose parameters, how the selection is cut and faded, and how empty or
 * non-finite input is absorbed. They share no state, so their order does not matter.
 */
#include "tools/Freeze.h"

#include "engine/sample/SampleBuffer.h"
#include "factory/PatchKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace freezeTests
{

namespace
{

using namespace nemra;

// Channel 0 holds value and the other channels its negative, so a result with swapped or doubled
// sides would not pass.
FreezeCapture constantCapture (int samples, int channels = 2, float value = 0.5f)
{
    FreezeCapture capture;
    capture.audio.setSize (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            capture.audio.setSample (c, i, c == 0 ? value : -value);
    capture.sampleRate = 44100.0;
    capture.rootNote = 57;
    capture.name = "Freeze 12-00-00";
    return capture;
}

float osc (const Patch& patch, const char* id)
{
    return patchParam (patch, ModuleType::osc, 0, id);
}

TEST (Freeze, SettingsShapeTheOscillator)
{
    struct Case
    {
        FreezeSettings settings;
        float type, loopMode, loopXfade, scanRate, randOffset, loopGrains;
    };
    // Stretch 1 with the last flag off expects type 1; another stretch, or the flag, expects type
    // 2. There the scan rate is 100 / stretch held within 25 to 200: 2 gives 50, 0.1 would give
    // 1000 but stays at 200, and 8 would give 12.5 but stays at 25. A -1 means the row has no
    // number to expect.
    const Case cases[] = {
        { { 0.0, 1.0, true, 1.0f, false }, 1.0f, 1.0f, 12.0f, -1.0f, -1.0f, -1.0f },
        { { 0.0, 1.0, false, 1.0f, false }, 1.0f, 0.0f, 0.0f, -1.0f, -1.0f, -1.0f },
        { { 0.0, 1.0, true, 2.0f, false }, 2.0f, 1.0f, 12.0f, 50.0f, 4.0f, 1.0f },
        { { 0.0, 1.0, true, 0.5f, false }, 2.0f, 1.0f, 12.0f, 200.0f, 4.0f, 1.0f },
        { { 0.0, 1.0, true, 0.1f, false }, 2.0f, 1.0f, 12.0f, 200.0f, 4.0f, 1.0f },
        { { 0.0, 1.0, false, 8.0f, false }, 2.0f, 0.0f, 0.0f, 25.0f, 4.0f, 0.0f },
        { { 0.0, 1.0, true, 1.0f, true }, 2.0f, 1.0f, 12.0f, 100.0f, 18.0f, 1.0f },
    };
    // Reference for a parameter the instrument must leave at its starting value.
    const Patch init = makeInitPatch();
    for (const auto& c : cases)
    {
        const Patch patch = makeFreezeInstrument (constantCapture (4410), c.settings);
        SCOPED_TRACE (c.settings.stretch);
        EXPECT_EQ (osc (patch, "enable"), 1.0f);
        EXPECT_EQ (osc (patch, "type"), c.type);
        EXPECT_FLOAT_EQ (osc (patch, "level"), 0.8f);
        EXPECT_EQ (osc (patch, "loopMode"), c.loopMode);
        EXPECT_EQ (osc (patch, "loopEnd"), 100.0f);
        EXPECT_EQ (osc (patch, "loopXfade"), c.loopXfade);
        // A negative scanRate marks the rows without grain settings, so the -1 entries must not be
        // compared there.
        if (c.scanRate >= 0.0f)
        {
            EXPECT_FLOAT_EQ (osc (patch, "scanRate"), c.scanRate);
            EXPECT_EQ (osc (patch, "randOffset"), c.randOffset);
            EXPECT_EQ (osc (patch, "loopGrains"), c.loopGrains);
            EXPECT_FLOAT_EQ (osc (patch, "grainLength"), 0.12f);
            EXPECT_EQ (osc (patch, "density"), 24.0f);
        }
        else
            EXPECT_EQ (osc (patch, "scanRate"), osc (init, "scanRate"));

        EXPECT_EQ (patchParam (patch, ModuleType::route, 0, "dest"), 1.0f);
        EXPECT_EQ (patchParam (patch, ModuleType::filt, 0, "enable"), 0.0f);
        EXPECT_FLOAT_EQ (patchParam (patch, ModuleType::env, 0, "attack"), 0.004f);
        EXPECT_FLOAT_EQ (patchParam (patch, ModuleType::env, 0, "release"), 0.35f);
        for (const auto& rack : patch.racks)
            EXPECT_TRUE (rack.empty());
        EXPECT_EQ (patch.description, "A moment of Nemra's output, frozen and playable.");
        EXPECT_EQ (patch.category, "Freeze");
        EXPECT_EQ (patch.name, "Freeze 12-00-00");

        const auto& sample = patch.oscSources[0].sample;
        // ASSERT rather than EXPECT, because the lines below dereference the pointer.
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->rootNote, 57.0f);
        EXPECT_EQ (sample->loopStart, -1);
        EXPECT_TRUE (patch.oscSources[0].sampleRef.embedded);
        EXPECT_EQ (patch.oscSources[0].sampleRef.name, "Freeze 12-00-00");
    }
}

TEST (Freeze, SelectionAndFades)
{
    // 100 samples at 44.1 kHz: 176 samples of fade capped to a quarter.
    const auto shortPatch = makeFreezeInstrument (constantCapture (100), {});
    const auto& s = *shortPatch.oscSources[0].sample;
    ASSERT_EQ (s.left.size(), 100u);
    EXPECT_EQ (s.left[0], 0.0f);
    // The fade-in spans 25 samples and rises linearly from 0: sample 5 has gain 5 / 25, so 0.5
    // becomes 0.1, and sample 25 is the first at full level.
    EXPECT_FLOAT_EQ (s.left[5], 0.5f * 5.0f / 25.0f);
    EXPECT_FLOAT_EQ (s.left[25], 0.5f);
    EXPECT_FLOAT_EQ (s.left[74], 0.5f);
    // The fade-out is counted back from the last sample: 99 - 80 = 19, gain 19 / 25, so 0.5
    // becomes 0.38.
    EXPECT_FLOAT_EQ (s.left[80], 0.5f * 19.0f / 25.0f);
    EXPECT_EQ (s.left[99], 0.0f);
    EXPECT_FLOAT_EQ (s.right[50], -0.5f);

    // Each sample holds its own index, so an output value tells which source sample it came from.
    FreezeCapture ramp = constantCapture (1000, 1);
    for (int i = 0; i < 1000; ++i)
        ramp.audio.setSample (0, i, (float) i);
    const auto part = makeFreezeInstrument (ramp, { 0.25, 0.75, false, 1.0f, false });
    const auto& p = *part.oscSources[0].sample;
    ASSERT_EQ (p.left.size(), 500u);
    EXPECT_EQ (p.right, p.left); // a mono capture plays on both sides
    // The cut starts at 0.25 * 1000 = 250, so position 250 is source sample 500. It lies in the
    // middle, clear of both fades.
    EXPECT_FLOAT_EQ (p.left[250], 500.0f);

    // End at or before start still yields one sample.
    const auto one = makeFreezeInstrument (ramp, { 0.5, 0.2, true, 1.0f, false });
    EXPECT_EQ (one.oscSources[0].sample->left.size(), 1u);
    const auto last = makeFreezeInstrument (ramp, { 1.0, 1.0, true, 1.0f, false });
    ASSERT_EQ (last.oscSources[0].sample->left.size(), 1u);
    // A start of 1.0 would point at sample 1000, one past the end, so it is pulled back to 999.
    // The value arrives unfaded.
    EXPECT_EQ (last.oscSources[0].sample->left[0], 999.0f);
}

TEST (Freeze, EmptyOrOddCapturesStillMakeAPatch)
{
    FreezeCapture empty;
    // Start and stretch are NaN and the end is far out of range; the result must still be one
    // silent sample on both sides, and a patch name.
    const auto patch = makeFreezeInstrument (empty, { std::nan (""), 1e300, true, std::nanf (""), false });
    const auto& sample = *patch.oscSources[0].sample;
    ASSERT_EQ (sample.left.size(), 1u);
    EXPECT_EQ (sample.left[0], 0.0f);
    EXPECT_EQ (sample.right.size(), 1u);
    EXPECT_EQ (patch.name, "Freeze");

    FreezeCapture noChannels;
    // With zero channels there is no channel 0 to read from, yet one sample is still expected.
    noChannels.audio.setSize (0, 0);
    noChannels.sampleRate = std::nan ("");
    EXPECT_EQ (makeFreezeInstrument (noChannels, {}).oscSources[0].sample->left.size(), 1u);
}

} // namespace

} // namespace freezeTests
