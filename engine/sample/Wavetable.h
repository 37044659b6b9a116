#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nemra::dsp
{

// One row of the band-limiting level table.
struct LevelSpec
{
    int32_t maxHarmonic = 0;
    int32_t tableSize = 0;
};

// The 20 rows of the level table (maxHarmonic 1024 down to 1, tableSize 4096
// down to 64), built once on first use.
const std::vector<LevelSpec>& mipLevelTable();

// 1..256 single-cycle frames of 2048 samples with band-limited copies of every
// frame ("levels"). Immutable once made: always held as
// std::shared_ptr<const Wavetable> and built only through makeWavetable.
class Wavetable
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int maxFrames = 256;

    // One band-limited copy of every frame. Frame f occupies
    // data[f * stride .. f * stride + tableSize + 3] as
    // u[S-1], u[0] .. u[S-1], u[0], u[1], u[2] (S = tableSize, u the cycle):
    // a reader may index the cycle from -1 to S + 2.
    struct MipLevel
    {
        int32_t tableSize = 0;   // samples per cycle, power of two 64..4096
        int32_t maxHarmonic = 0; // highest harmonic this level carries
        int32_t stride = 0;      // tableSize + 4
        std::vector<float> data; // stride x frameCount

        // Start of frame f's cycle (index 0); indices -1 .. tableSize + 2 are valid.
        const float* cycle(int frame) const noexcept { return data.data() + (size_t) frame * (size_t) stride + 1; }
    };

    std::string name;
    int32_t frameCount = 1;
    std::vector<float> frames; // frameCount x 2048
    std::vector<MipLevel> levels; // one per row of mipLevelTable()
    float peak = 1.0f; // largest |sample| over all frames; 1 for a silent table

    const float* frame(int f) const noexcept { return frames.data() + (size_t) f * frameSize; }

    // Fills levels and peak from frames, asking shouldStop (when set) before each level's
    // memory and each frame; false when it said stop, the levels then unfinished. Called only
    // by makeWavetable.
    bool buildMipLevels(bool removeDC, const std::function<bool()>& shouldStop = {});
};

// Clamps the frame count to 1..256 (<= 0 gives 1), pads or cuts frames to
// frameCount x 2048 samples and builds the levels. Returns null only when shouldStop
// (asked before each frame's levels) said stop; the unfinished table is dropped.
std::shared_ptr<const Wavetable> makeWavetable(std::vector<float> frames, int32_t frameCount, std::string name,
                                               bool removeDC, const std::function<bool()>& shouldStop = {});

// Level to read for a phase increment in cycles per sample; -1 at or above
// half a cycle per sample.
int32_t mipLevelForIncrement(float increment);

// "Default": one frame falling linearly from 1 to 1 - 2047/1024, DC removed in the levels.
std::shared_ptr<const Wavetable> makeDefaultWavetable();

// The process-wide "Sub" table: the six sub oscillator shapes as frames 0..5
// ("Sine", "RoundRect", "Triangle", "Saw", "Square", "Pulse"), built on first call.
const std::shared_ptr<const Wavetable>& subOscillatorWavetable();

// One 2048-sample frame of sub shape 0..5 (any other value gives 5, "Pulse").
std::vector<float> makeSubShapeFrame(int32_t shape);

} // namespace nemra::dsp
