#pragma once

#include <cmath>

#include "engine/sample/SampleBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{

// Up to six successively halved copies of a sample for the noise oscillator's player.
// Entry 0 is the sample at half its rate, entry k the half-rate copy of entry k - 1.
struct SampleOctaves
{
    std::vector<SampleBuffer> octaves;
};

// Read-only playback data of the sample-based oscillators.
struct SampleSource
{
    // One rate of the sample. Each channel holds 4 zeros, `length` frames, 4 zeros:
    // frame 0 is at index 4 and readers may reach 4 frames beyond either end.
    struct Level
    {
        std::vector<float> left;
        std::vector<float> right;     // empty when the source is mono
        std::int32_t length = 0;
    };

    std::vector<Level> levels;        // level 0 = the sample, level k = level k - 1 at half the rate
    Level twice;                      // level 0 at twice the rate, for reads near the root; empty when
                                      // built without analysis or longer than kTwiceSourceFrames
    double sampleRate = 44100.0;
    float rootNote = 60.0f;
    std::int32_t length = 0;
    bool stereo = false;
    std::vector<float> peaks;         // 1024 peak values of the left channel
    std::vector<float> slices;        // slice starts 0..1 (first 0) when analysed, else empty
};

inline constexpr int kSourceGuard = 4;          // zero frames on each side of a level channel
inline constexpr int kSourcePeakBins = 1024;
inline constexpr int kSincPhases = 256;         // the table has kSincPhases + 1 rows
inline constexpr int kSincTaps = 16;
inline constexpr std::int32_t kTwiceSourceFrames = 2'000'000;

// Cached octave set of a sample; null when the sample is null or shorter than 64 frames.
std::shared_ptr<const SampleOctaves> getSampleOctaves (std::shared_ptr<const SampleBuffer> sample);

// Cached playback data of a sample; null when the sample is null or empty. `analyse` builds all
// levels and the slice analysis, otherwise level 0 only.
std::shared_ptr<const SampleSource> getSampleSource (std::shared_ptr<const SampleBuffer> sample, bool analyse);

// A guard-padded level channel of n frames at twice the rate (2 n frames, guard-padded): its
// frames kept, a 32-tap Kaiser-windowed sinc between them; flat within 0.01 dB to 0.41 of the
// input rate, 0.4 dB down at 0.45. Outside the channel counts as 0.
std::vector<float> doubleLevel (const std::vector<float>& paddedInput, std::int32_t n);

// Slice start positions 0..1, ascending, first entry 0. Higher thresholds give fewer onsets.
std::vector<float> detectSlices (const SampleSource& source, float threshold);

// One channel of n frames at half the rate ((n + 1) / 2 frames), 47-tap low-pass, circular.
std::vector<float> decimateOctave (const std::vector<float>& input);

// A guard-padded level channel of n frames halved with the 31-tap half-band filter;
// the result is guard-padded too and has (n + 1) / 2 frames.
std::vector<float> halveLevel (const std::vector<float>& paddedInput, std::int32_t n);

// 257 rows of 16 taps, row-major, 32-byte aligned: the windowed-sinc interpolation table.
const float* sincTable();

// Signal between frame `index` and `index` + 1 at `frac` (0 <= frac < 1), read circularly.
float readSinc (const float* data, std::int32_t length, std::int32_t index, float frac);

// Four-point Catmull-Rom read of a level channel; `first` points at frame 0 (index 4).
inline float readCubic (const float* first, std::int32_t length, double position)
{
    if (! (position >= -1.0 && position < static_cast<double> (length) + 1.0))
        return 0.0f;

    const auto i = static_cast<std::int32_t> (std::floor (position));
    const auto t = static_cast<float> (position - i);
    float a, b, c, e;
    if (i >= 1 && i + 2 < length)
    {
        a = first[i - 1];
        b = first[i];
        c = first[i + 1];
        e = first[i + 2];
    }
    else
    {
        const auto at = [first, length] (std::int32_t k)
        {
            return k >= -kSourceGuard && k < length + kSourceGuard ? first[k] : 0.0f;
        };
        a = at (i - 1);
        b = at (i);
        c = at (i + 1);
        e = at (i + 2);
    }
    return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - e * 0.5f) + t * (1.5f * (b - c) + (e - a) * 0.5f)));
}

} // namespace nemra::dsp
