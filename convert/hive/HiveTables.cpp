/*
 * Makes the wavetables for Hive oscillators and maps tables back to Hive's basic waves. The basic
 * waves and the pulse width table are computed on first use, kept in function-local statics and
 * shared by pointer afterwards. A table from disk comes from loadHiveWavetable and then goes
 * through hiveGroupedTable, which cuts it to one group of frames blended from two neighbours.
 * hiveBasicWaveNumber looks for an exact match among the shared waves, while nearestHiveWave
 * judges by the harmonics of the first frame.
 */
#include "convert/hive/HiveTables.h"

#include "convert/hive/HiveWavetable.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "model/ContentLocations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nemra
{

namespace
{

constexpr int kFrameSize = dsp::Wavetable::frameSize;
constexpr int kMaxFrames = dsp::Wavetable::maxFrames;
constexpr double kPi = 3.141592653589793;

constexpr const char* kBasicWaveNames[] = { "Sine", "Sawtooth", "Triangle", "Pulse", "Square", "Half", "Narrow" };

// The divisors 1024 and 512 hold only for a frame of 2,048 samples: the triangle climbs from -1 at
// sample 0 to 1 at sample 1,024, then falls again.
double basicSample (int number, int i)
{
    const double x = (double) i / kFrameSize;
    switch (number)
    {
        case 0: return -(2.0 / kPi) * std::sin (2.0 * kPi * i / kFrameSize);
        case 1: return i / 1024.0 - 1.0;
        case 2: return x < 0.5 ? i / 512.0 - 1.0 : 3.0 - i / 512.0;
        case 3: return x < 0.5 ? -1.0 : 1.0;
        case 4: return x < 0.5 ? 1.0 : -1.0;
        case 5: return x < 1.0 / 3.0 ? 1.4 : -0.7;
        default: return x < 0.1 ? 1.8 : -0.2;
    }
}

std::shared_ptr<const dsp::Wavetable> makeTable (const std::vector<float>& samples, const std::string& name)
{
    return dsp::makeWavetableFromAudio (samples.data(), (std::int32_t) samples.size(), kFrameSize, 0, name);
}

std::shared_ptr<const dsp::Wavetable> buildBasicWave (int number)
{
    std::vector<double> wave ((size_t) kFrameSize);
    double mean = 0.0;
    for (int i = 0; i < kFrameSize; ++i)
    {
        wave[(size_t) i] = basicSample (number, i);
        mean += wave[(size_t) i];
    }
    // Steps fall on whole samples, so a small offset can remain: case 6 holds 1.8 for 205 samples,
    // not 204.8. Subtracting the mean removes it.
    mean /= kFrameSize;

    std::vector<float> samples ((size_t) kFrameSize);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (wave[i] - mean);
    return makeTable (samples, std::string ("Hive ") + kBasicWaveNames[number]);
}

} // namespace

std::shared_ptr<const dsp::Wavetable> hiveBasicWave (int number)
{
    // Built once; later calls hand out the same seven pointers, which lets hiveBasicWaveNumber
    // compare by pointer first.
    static const auto waves = []
    {
        std::array<std::shared_ptr<const dsp::Wavetable>, 7> all;
        for (int n = 0; n < 7; ++n)
            all[(size_t) n] = buildBasicWave (n);
        return all;
    }();
    return waves[(size_t) std::clamp (number, 0, 6)];
}

std::shared_ptr<const dsp::Wavetable> hivePulseWidthTable()
{
    static const auto table = []
    {
        constexpr int frames = 129;
        std::vector<float> samples ((size_t) frames * kFrameSize);
        for (int k = 0; k < frames; ++k)
        {
            // Levels of 2w - 2 over the width w and 2w over the rest average to 0. Frame 64 is a
            // square from -1 to 1; frames 0 and 128 are silent.
            const double w = k / 128.0;
            for (int j = 0; j < kFrameSize; ++j)
                samples[(size_t) k * kFrameSize + (size_t) j] = (float) ((double) j / kFrameSize < w ? 2.0 * w - 2.0 : 2.0 * w);
        }
        return makeTable (samples, "Hive Pulse Width");
    }();
    return table;
}

std::shared_ptr<const dsp::Wavetable> hiveGroupedTable (const std::shared_ptr<const dsp::Wavetable>& loaded, int groups,
                                                        double position, bool reverse, bool cycle)
{
    if (loaded == nullptr || (! reverse && ! cycle && groups < 2))
        return loaded;

    const int d = loaded->frameCount;
    // At least one group, and no more groups than frames. Whole division leaves surplus frames
    // out: 10 frames in 4 groups give e = 2, and frames 8 and 9 are not read.
    const int y = groups < 1 ? 1 : std::min (std::max (d, 1), groups);
    const int e = std::max (d / y, 1);
    const double f = std::isnan (position) ? 0.0 : std::clamp (position, 0.0, 1.0);
    const int y1 = y - 1;
    // With those 4 groups at position 0.5, f * y1 is 1.5, so g = 1, A = 2, B = 4 and t = 0.5. At
    // position 1, B stays at the last group and t is 0.
    const int g = (int) std::floor (y1 * f);
    const int A = e * g;
    const int B = e * std::min (g + 1, y1);
    const double t = f * y1 - g;

    std::vector<float> out ((size_t) e * kFrameSize);
    for (int h = 0; h < e; ++h)
    {
        // Reversal stays inside the group, so the position still picks the same groups.
        const int hh = reverse ? e - 1 - h : h;
        const float* a = loaded->frame (A + hh);
        const float* b = loaded->frame (B + hh);
        float* o = out.data() + (size_t) h * kFrameSize;
        for (int i = 0; i < kFrameSize; ++i)
            o[i] = (float) (a[i] + t * ((double) b[i] - a[i]));
    }

    if (cycle && e < kMaxFrames)
        out.insert (out.end(), out.begin(), out.begin() + kFrameSize);

    return makeTable (out, loaded->name);
}

std::shared_ptr<const dsp::Wavetable> hiveOscillatorTable (const juce::String& fileName, const juce::File& root, int groups,
                                                           double position, bool reverse, bool cycle, juce::String& reason,
                                                           UhmBudget* budget)
{
    auto loaded = loadHiveWavetable (fileName, root, reason, budget);
    return loaded != nullptr ? hiveGroupedTable (loaded, groups, position, reverse, cycle) : nullptr;
}

std::shared_ptr<const dsp::Wavetable> hiveOscillatorTable (const juce::String& fileName, int groups, double position,
                                                           bool reverse, bool cycle, juce::String& reason)
{
    return hiveOscillatorTable (fileName, ContentLocations::instance().hiveWavetableFolder(), groups, position, reverse,
                                cycle, reason);
}

int hiveBasicWaveNumber (const std::shared_ptr<const dsp::Wavetable>& table)
{
    if (table == nullptr || table->frameCount != 1 || table->frames.size() < (size_t) kFrameSize)
        return -1;

    for (int n = 0; n < 7; ++n)
    {
        const auto& wave = hiveBasicWave (n);
        if (table == wave)
            return n;
        // A separate copy still counts when its name and samples are equal.
        if (table->name == wave->name && std::equal (table->frames.begin(), table->frames.begin() + kFrameSize, wave->frames.begin()))
            return n;
    }
    return -1;
}

int nearestHiveWave (const std::shared_ptr<const dsp::Wavetable>& table)
{
    if (table == nullptr || table->frames.size() < (size_t) kFrameSize)
        return 1;

    // Correlating with both cosine and sine makes each harmonic's magnitude independent of phase.
    const float* s = table->frame (0);
    std::array<double, 6> magnitude {};
    for (int k = 1; k <= 5; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < kFrameSize; ++j)
        {
            const double angle = 2.0 * kPi * k * j / kFrameSize;
            re += s[j] * std::cos (angle);
            im += s[j] * std::sin (angle);
        }
        magnitude[(size_t) k] = std::sqrt (re * re + im * im);
    }

    // The floor avoids a division by zero; a silent frame gets ratios of 0 and reads as a sine.
    const double c = std::max (magnitude[1], 1e-9);
    const double even = (magnitude[2] + magnitude[4]) / c;
    const double odd = magnitude[3] / c;

    // Ideal waves land so: sawtooth even 1/2 + 1/4 = 0.75 gives 1, square odd 1/3 gives 4,
    // triangle odd 1/9 gives 2.
    if (even >= 0.08)
        return 1;
    if (even < 0.05 && odd < 0.05)
        return 0;
    return odd > 0.2 ? 4 : 2;
}

} // namespace nemra
