/*
 * Turns single-cycle waveforms into sets of band-limited copies, so that an oscillator can read
 * one whose harmonics stay within half the sample rate. Each frame is transformed once, then its
 * spectrum is cut to a level's harmonic limit and transformed back at that level's table size. The
 * limits come from the level table built here, and the thresholds in mipLevelForIncrement are
 * fixed numbers that match it, so the two must change together. The built-in waveforms are summed
 * from harmonics or a ramp and take the same path through makeWavetable as any other frames.
 */
#include "engine/sample/Wavetable.h"

#include "engine/dsp/RealFft.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace nemra::dsp
{

namespace
{

constexpr int frameOrder = 11; // 2048-point analysis
constexpr int maxLevelOrder = 12; // table sizes up to 4096

// Divides by the square root of 2 per step, so two levels span an octave: 1024, 724, 512, 362 and
// so on. The loop ends with the first row that holds a single harmonic.
std::vector<LevelSpec> buildLevelTable()
{
    std::vector<LevelSpec> rows;
    for (int k = 0;; ++k)
    {
        const double h = std::round(1024.0 * std::pow(2.0, -k / 2.0));
        const int c = h >= 2.0 ? (int) h : 1;
        if (rows.empty() || c != rows.back().maxHarmonic)
        {
            // Gives the highest harmonic at least four samples per cycle: 724 needs 2896 and gets
            // 4096, while 3 needs 12, reaches 16 and is raised to 64.
            int d = 2;
            while (d < 4 * c)
                d *= 2;
            rows.push_back({ c, std::clamp(d, 64, 4096) });
        }
        if (c == 1)
            break;
    }
    return rows;
}

} // namespace

const std::vector<LevelSpec>& mipLevelTable()
{
    static const std::vector<LevelSpec> table = buildLevelTable();
    return table;
}

bool Wavetable::buildMipLevels(bool removeDC, const std::function<bool()>& shouldStop)
{
    const auto& specs = mipLevelTable();
    const size_t count = (size_t) frameCount;

    levels.assign(specs.size(), {});
    for (size_t j = 0; j < specs.size(); ++j)
    {
        // Zeroing the levels touches megabytes of fresh memory: a stop is asked per level too.
        if (shouldStop && shouldStop())
            return false;

        auto& level = levels[j];
        level.tableSize = specs[j].tableSize;
        level.maxHarmonic = specs[j].maxHarmonic;
        level.stride = level.tableSize + 4;
        level.data.assign((size_t) level.stride * count, 0.0f);
    }

    RealFft analysis(frameOrder);
    // One inverse transform per distinct table size, indexed by order.
    std::array<std::unique_ptr<RealFft>, maxLevelOrder + 1> synthesis;
    for (const auto& spec : specs)
    {
        const int order = RealFft::orderForSize(spec.tableSize);
        if (synthesis[(size_t) order] == nullptr)
            synthesis[(size_t) order] = std::make_unique<RealFft>(order);
    }

    std::vector<RealFft::Complex> spectrum((size_t) frameSize / 2 + 1);
    // Both work buffers fit the largest table and are shared by the levels; smaller levels use
    // only the front part.
    std::vector<RealFft::Complex> bins((size_t) (1 << maxLevelOrder) / 2 + 1);
    std::vector<float> cycle((size_t) 1 << maxLevelOrder);

    float largest = 0.0f;
    for (size_t f = 0; f < count; ++f)
    {
        if (shouldStop && shouldStop())
            return false;

        const float* source = frames.data() + f * frameSize;
        // The peak is measured on the source frames, so removing DC or harmonics does not change
        // it. With largest as the first argument, std::max passes over a NaN sample.
        for (int i = 0; i < frameSize; ++i)
            largest = std::max(largest, std::abs(source[i]));

        analysis.forward(source, spectrum.data());

        for (auto& level : levels)
        {
            const int S = level.tableSize;
            const int half = S / 2;
            // Bin 1024 is half the sample rate of a 2048-sample frame and is left out, so level 0
            // carries 1023 harmonics although its row says 1024.
            const int n = std::min({ level.maxHarmonic, half - 1, frameSize / 2 - 1 });
            // Compensates for the different transform sizes: 2 for a 4096-sample table, 1/32 for
            // one of 64.
            const float scale = (float) S / (float) frameSize;

            // The previous level kept more harmonics in this shared buffer; without the clearing
            // they would leak into this one and alias.
            std::fill(bins.begin(), bins.begin() + half + 1, RealFft::Complex {});
            bins[0] = removeDC ? RealFft::Complex {} : spectrum[0] * scale;
            for (int k = 1; k <= n; ++k)
                bins[(size_t) k] = spectrum[(size_t) k] * scale;

            synthesis[(size_t) RealFft::orderForSize(S)]->inverse(bins.data(), cycle.data());

            float* out = level.data.data() + f * (size_t) level.stride;
            out[0] = cycle[(size_t) S - 1];
            std::copy(cycle.begin(), cycle.begin() + S, out + 1);
            out[S + 1] = cycle[0];
            out[S + 2] = cycle[1];
            out[S + 3] = cycle[2];
        }
    }

    peak = largest > 0.0f ? largest : 1.0f;
    return true;
}

std::shared_ptr<const Wavetable> makeWavetable(std::vector<float> frames, int32_t frameCount, std::string name,
                                               bool removeDC, const std::function<bool()>& shouldStop)
{
    const int32_t n = frameCount <= 0 ? 1 : std::min(frameCount, (int32_t) Wavetable::maxFrames);
    // buildMipLevels reads frameCount * 2048 samples, so the size must be right before it runs.
    // For example, 3000 samples with a count of 2 become 4096, the last 1096 of them zero.
    frames.resize((size_t) n * Wavetable::frameSize, 0.0f);

    auto table = std::make_shared<Wavetable>();
    table->name = std::move(name);
    table->frameCount = n;
    table->frames = std::move(frames);
    if (!table->buildMipLevels(removeDC, shouldStop))
        return nullptr;
    return table;
}

int32_t mipLevelForIncrement(float increment)
{
    // The smallest increment of each level above 0, two to an octave from 2^-11 (the last octave
    // holds one): the level for increment x is the first whose largest harmonic fits below
    // 0.5 / x, at least ceil(2 log2(2048 x) - 0.0001).
    static constexpr float thresholds[20] = {
        0x1.000002p-11f, 0x1.6a0d1ep-11f, 0x1.000002p-10f, 0x1.6a0d1ep-10f, 0x1.000002p-9f,
        0x1.6a0d2p-9f,   0x1.000002p-8f,  0x1.681684p-8f,  0x1.000002p-7f,  0x1.6a0d22p-7f,
        0x1.000002p-6f,  0x1.642c88p-6f,  0x1.000002p-5f,  0x1.6a0d22p-5f,  0x1.000002p-4f,
        0x1.555558p-4f,  0x1.000002p-3f,  0x1.555558p-3f,  0x1.000002p-2f,  1.0f,
    };
    const float x = std::abs(increment);
    // The negated test also sends NaN to -1.
    if (!(x < 0.5f))
        return -1;
    // Reads the octave from the float's exponent bits. For x = 0.01 it is 4, as 2^-7 <= x < 2^-6;
    // x passes the first threshold of that pair but not the second (about 0.01105), giving level
    // 9. Its 45 harmonics reach 0.45, where the 64 of level 8 would reach 0.64. Zero and tiny
    // increments come out negative and use level 0.
    const int octave = (int) (std::bit_cast<uint32_t>(x) >> 23) - (127 - 11); // 2^(octave - 11) <= x
    if (octave < 0)
        return 0;
    const float* pair = thresholds + 2 * octave;
    return 2 * octave + (x >= pair[0] ? 1 : 0) + (x >= pair[1] ? 1 : 0);
}

std::shared_ptr<const Wavetable> makeDefaultWavetable()
{
    std::vector<float> frame((size_t) Wavetable::frameSize);
    // The ramp's mean is 1/2048, which is the DC that the levels lose; the stored frame keeps it.
    for (int i = 0; i < Wavetable::frameSize; ++i)
        frame[(size_t) i] = 1.0f - (float) i / 1024.0f;
    return makeWavetable(std::move(frame), 1, "Default", true);
}

std::vector<float> makeSubShapeFrame(int32_t shape)
{
    constexpr float w = 0.0030679617f;     // 2 pi / 2048
    constexpr float halfPi = 1.5707964f;
    constexpr int lastHarmonic = 1023;

    std::vector<float> frame((size_t) Wavetable::frameSize, 0.0f);
    // Adds a cos(k w x - phi) over the frame, in single precision.
    auto addTerm = [&frame](int k, float a, float phi)
    {
        const float kw = (float) k * w;
        for (int x = 0; x < Wavetable::frameSize; ++x)
            frame[(size_t) x] += a * std::cos(kw * (float) x - phi);
    };

    float offset = 0.0f;
    switch (shape)
    {
        case 0: // Sine
            addTerm(1, 1.0f, halfPi);
            break;
        case 1: // RoundRect
            addTerm(1, 1.0015f, halfPi);
            addTerm(2, 0.026699992f, 3.4505928f);
            addTerm(4, 0.00650975f, 6.3701854f);
            addTerm(5, 0.021321936f, 4.794982f);
            addTerm(9, 0.0058087f, 14.117167f);
            break;
        case 2: // Triangle
            // The phase k * pi/2 lines up the peaks of the terms a quarter cycle in, at sample
            // 512.
            for (int k = 1; k <= lastHarmonic; k += 2)
                addTerm(k, k == 1 ? 0.9869f : 0.9869f * 0.955f / (float) (k * k), (float) k * halfPi);
            break;
        case 3: // Saw
            // The alternating signs put the jump at the middle of the frame, sample 1024, with the
            // ramp rising through the frame's start.
            for (int k = 1; k <= lastHarmonic; ++k)
                addTerm(k, (k % 2 != 0 ? 0.7259f : -0.7259f) / (float) k, halfPi);
            offset = -0.09923053f;
            break;
        case 4: // Square
            for (int k = 1; k <= lastHarmonic; k += 2)
                addTerm(k, ((k & 2) == 0 ? 0.8668f : -0.8668f) / (float) k, (float) k * halfPi);
            break;
        default: // Pulse
            // The sine factor makes the wave high for 2.2996 / pi, about 73%, of the cycle,
            // centred on sample 512. The offset then brings the two levels to about +0.75 and
            // -0.75.
            for (int k = 1; k <= lastHarmonic; ++k)
                addTerm(k, 0.9582526f * std::sin(2.2996459f * (float) k) / (float) k, (float) k * halfPi);
            offset = 0.34982312f;
            break;
    }

    for (auto& s : frame)
        s = (s + offset) * 0.881f;
    return frame;
}

const std::shared_ptr<const Wavetable>& subOscillatorWavetable()
{
    static const std::shared_ptr<const Wavetable> table = []
    {
        constexpr int shapeCount = 6;
        std::vector<float> frames;
        frames.reserve((size_t) shapeCount * Wavetable::frameSize);
        for (int shape = 0; shape < shapeCount; ++shape)
        {
            const auto frame = makeSubShapeFrame(shape);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        // DC is kept here, so the offsets added to the saw and pulse shapes survive in the levels.
        return makeWavetable(std::move(frames), shapeCount, "Sub", false);
    }();
    return table;
}

} // namespace nemra::dsp
