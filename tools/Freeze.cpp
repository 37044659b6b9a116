/*
 * Cuts the selected stretch out of a stereo capture, fades its ends and wraps it as the sample of
 * the first oscillator in a fresh init patch. The steps depend on their order: the bounds size the
 * two channel buffers, the fade works on those buffers, and only then are they moved into the
 * sample, after which they are empty. The oscillator, routing and envelope settings then decide
 * how that sample plays.
 */
#include "tools/Freeze.h"

#include "engine/sample/SampleImport.h"
#include "factory/PatchKit.h"
#include "tools/LabTools.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

Patch makeFreezeInstrument (const FreezeCapture& capture, const FreezeSettings& settings)
{
    const auto& audio = capture.audio;
    const int channels = audio.getNumChannels();
    const int n = channels > 0 ? audio.getNumSamples() : 0;

    // Fractions are clamped before scaling, which gives the same bounds as clamping the indexes
    // and keeps NaN and huge values out of the integer conversion.
    const auto fraction = [] (double v) { return std::isfinite (v) ? std::clamp (v, 0.0, 1.0) : 0.0; };
    // Keeps at least one sample even for an empty or reversed selection. With n = 1000, start 0.5
    // and end 0.2, s0 is 500, endIndex is raised to 501 and L is 1. With n = 0 the result is s0 =
    // 0 and L = 1, a single zero.
    const int s0 = std::clamp ((int) (n * fraction (settings.start)), 0, std::max (n - 1, 0));
    const int endIndex = std::max ((int) (n * fraction (settings.end)), s0 + 1);
    const int L = std::max (1, std::min (endIndex, std::max (n, s0 + 1)) - s0);

    std::vector<float> left ((size_t) L, 0.0f), right ((size_t) L, 0.0f);
    if (n > 0)
    {
        const float* first = audio.getReadPointer (0);
        // A mono capture feeds both sides from channel 0.
        const float* second = audio.getReadPointer (channels > 1 ? 1 : 0);
        const int copied = std::min (L, n - s0);
        std::copy (first + s0, first + s0 + copied, left.begin());
        std::copy (second + s0, second + s0 + copied, right.begin());
    }

    const double rate = std::isfinite (capture.sampleRate) && capture.sampleRate > 0.0 ? capture.sampleRate : 44100.0;
    // At 44100 Hz this is 176 samples, but a 400-sample selection gets only 100, so the two ramps
    // can't overlap. Under four samples h is 0 and the fade is skipped, which also avoids dividing
    // by zero.
    const int h = std::min ((int) std::min (rate * 0.004, 1.0e6), L / 4);
    if (h > 0)
        for (int i = 0; i < L; ++i)
        {
            float g = i < h ? (float) i / (float) h : 1.0f;
            if (i >= L - h)
                g = std::min (g, (float) (L - 1 - i) / (float) h);
            left[(size_t) i] *= g;
            right[(size_t) i] *= g;
        }

    const juce::String name = capture.name.isNotEmpty() ? capture.name : juce::String ("Freeze");
    auto sample = dsp::makeSampleBuffer (std::move (left), std::move (right), rate, name.toStdString());
    sample->rootNote = (float) capture.rootNote;

    Patch patch = makeInitPatch();
    patch.name = name;
    patch.category = "Freeze";
    patch.description = "A moment of Nemra's output, frozen and playable.";

    auto& source = patch.oscSources[0];
    source.sample = std::move (sample);
    source.sampleRef.name = name;
    source.sampleRef.path = {};
    source.sampleRef.embedded = true;

    const bool stretched = settings.smear || std::abs (settings.stretch - 1.0f) > 0.01f;
    const auto osc = [&patch] (const char* id) -> float& { return patchParam (patch, ModuleType::osc, 0, id); };
    osc ("enable") = 1.0f;
    osc ("type") = stretched ? 2.0f : 1.0f;
    osc ("level") = 0.8f;
    osc ("unison") = 1.0f;
    osc ("loopMode") = settings.loop ? 1.0f : 0.0f;
    osc ("loopStart") = 0.0f;
    osc ("loopEnd") = 100.0f;
    osc ("loopXfade") = settings.loop ? 12.0f : 0.0f;
    if (stretched)
    {
        // Playback speed in percent is the inverse of the stretch: 2 gives 50, 0.5 gives 200, and
        // 10 is capped at 4 and gives 25. A NaN fails the comparison and takes the 200 branch.
        osc ("scanRate") = settings.stretch >= 0.25f ? std::clamp (100.0f / std::min (settings.stretch, 4.0f), -200.0f, 200.0f)
                                                     : 200.0f;
        osc ("grainLength") = 0.12f;
        osc ("density") = 24.0f;
        osc ("randOffset") = settings.smear ? 18.0f : 4.0f;
        osc ("loopGrains") = settings.loop ? 1.0f : 0.0f;
    }

    patchParam (patch, ModuleType::route, 0, "dest") = 1.0f;
    patchParam (patch, ModuleType::filt, 0, "enable") = 0.0f;
    setEnvelope (patch, 0, 0.004f, 0.5f, 1.0f, 0.35f);
    for (auto& rack : patch.racks)
        rack.clear();
    return patch;
}

} // namespace nemra
