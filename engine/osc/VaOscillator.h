#pragma once

#include "engine/dsp/Random.h"
#include "engine/osc/OscCommon.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{

class Wavetable;

inline constexpr int kVaWaveCount = 49;
inline constexpr int kVaModeCount = 7;
inline constexpr int kSineTableSize = 4096; // points per cycle; the table holds one guard more

// 32-bit integer hash of the model oscillators' seeds.
constexpr std::uint32_t lowbias32(std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// sin(2 pi k / 4096) for k = 0..4096, built once on first use and shared read-only.
const std::array<float, kSineTableSize + 1>& sineTable();

// Fractional part of a phase for table reads, 0 <= f <= 1 (exactly 1 only by rounding of a
// tiny negative phase; readers mask the index). NaN, infinities and magnitudes of 1e9 or more
// give 0. Cheaper than wrapPhase on targets without a floor instruction.
inline double phaseFraction(double x) noexcept
{
    if (!(std::abs(x) < 1.0e9))
        return 0.0;
    const double f = x - (double) (std::int64_t) x;
    return f < 0.0 ? f + 1.0 : f;
}

// Phase advanced by an increment and kept in 0 <= phase < 1 for any increment.
inline double advancePhase(double phase, double increment) noexcept
{
    phase += increment;
    return phase >= 0.0 && phase < 1.0 ? phase : wrapPhase(phase);
}

// Linear read of a cycle of size points (a power of two, one guard point after the end) at a
// phase in cycles.
inline float readCycle(const float* cycle, int size, double phase) noexcept
{
    const double pos = phaseFraction(phase) * (double) size;
    const int i = (int) pos;
    const float f = (float) (pos - (double) i);
    const int j = i & (size - 1);
    return cycle[j] + f * (cycle[j + 1] - cycle[j]);
}

// sin(2 pi x) from the sine table, linearly interpolated; x may be any phase.
inline float sineAt(const float* table, double x) noexcept
{
    return readCycle(table, kSineTableSize, x);
}

// The 16 unison random values -1..1 of a model oscillator, from seed.
void fillUnisonRandoms(float* values, std::uint32_t seed) noexcept;

// Start phase of the next unison voice of a model oscillator, advancing the hash state h:
// frac(phase + phaseRandom x a hashed value 0..1).
inline double nextStartPhase(std::uint32_t& h, float phase, float phaseRandom) noexcept
{
    h = lowbias32(h + 1u);
    return wrapPhase(std::fmod((double) (h & 0xFFFFu) / 65535.0 * (double) phaseRandom + (double) phase, 1.0));
}

// Pitch offset in semitones of unison voice k of count: stack interval plus detune.
inline float unisonSemitones(const OscRenderSettings& settings, int k, int count, const float* randoms) noexcept
{
    return unisonStackInterval(k, count, settings.stackMode)
           + unisonDetuneOffset(k, count, settings.detuneMode, randoms) * settings.detune * settings.detuneRange;
}

// Output gains of count unison voices of a model oscillator: left and right include the level,
// mono is unpanned and level-free.
struct UnisonVoiceGains
{
    std::array<float, kMaxUnison> left {};
    std::array<float, kMaxUnison> right {};
    std::array<float, kMaxUnison> mono {};

    UnisonVoiceGains(const OscRenderSettings& settings, int count) noexcept
    {
        settings.unisonGains(count, mono.data(), left.data(), right.data());
        for (int k = 0; k < count; ++k)
        {
            left[(size_t) k] *= settings.level;
            right[(size_t) k] *= settings.level;
        }
    }
};

// Builds the 49 VA wave tables once per process (thread-safe); later calls return at once.
void ensureVaWaveTables();

// The 49 VA wave tables in "Wave" order; empty pointers until ensureVaWaveTables ran.
const std::array<std::shared_ptr<const Wavetable>, kVaWaveCount>& vaWaveTables() noexcept;

// The table at index clamped to 0..48 (empty until ensureVaWaveTables ran).
const std::shared_ptr<const Wavetable>& vaWaveTable(int index) noexcept;

// The 2048 raw (not normalised) samples of VA wave index; indexes outside 0..47 give "Siren 2".
std::vector<float> generateVaWave(int index);

// 2048 samples of shape(i / 2048).
std::vector<float> sampleWaveShape(float (*shape)(double));

// Harmonic amplitudes 0..64 (entry 0 unused) of a three-formant vowel over a 110 Hz fundamental.
std::array<float, 65> vowelSpectrum(float f1, float f2, float f3, float g2, float g3, float tilt);

// Ratio of the second phase to the carrier: "FM" 2^(4B), "AM Sync" 2^(6B), "Hard FM" the stepped
// ratio table; 1 in the other modes. ctrlB is clamped to 0..1.
double vaModulatorRatio(int mode, float ctrlB) noexcept;

// Per-block VA controls, filled by the voice.
struct VaSettings
{
    std::int32_t mode = 0;  // "VA Mode" 0..6
    float ctrlA = 0.0f;     // "Ctrl A" / 100
    float ctrlB = 0.5f;     // "Ctrl B" / 100
    std::int32_t wave = 0;  // "Wave" 0..48
    float waveMix = 0.0f;   // "Wave Mix" / 100
    float noteHz = 440.0f;  // the oscillator's frequency (rate x increment)
    bool keyTrack = true;   // "Pitch Track"
};

// The virtual-analog oscillator of one main oscillator of a voice (also run by the oscillator
// display). One thread at a time; render allocates nothing.
class VaOscillator
{
public:
    struct Voice
    {
        double phase = 0.0;  // carrier
        double phase2 = 0.0; // FM modulator, AM Sync slave, Hard FM modulator
        double phase3 = 0.0; // half rate ("Hard FM" wave mix)
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f;
        float dcIn = 0.0f;
        float dcOut = 0.0f;
        std::uint32_t noise = 1;
    };

    std::array<Voice, kMaxUnison> voices {};
    std::array<float, kMaxUnison> randoms {};
    float sampleRate = 88200.0f;

    // Note (re)start: phase = "Phase" / 360, phaseRandom = "Rand Phase" / 100. Builds the wave
    // tables if nobody did.
    void start(const OscRenderSettings& settings, float phase, float phaseRandom, std::uint32_t seed);

    // Adds n samples into left and right; mono (may be null) is cleared and receives the
    // unpanned, level-free sum.
    void render(const OscRenderSettings& settings, const VaSettings& va, float* left, float* right, float* mono,
                int n) noexcept;
};

} // namespace nemra::dsp
