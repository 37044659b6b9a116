#pragma once

#include <array>
#include <cstdint>

namespace nemra::dsp
{

struct SampleBuffer;
struct SampleOctaves;

/** tan (pi f' / rate) with f' = min (f, 0.49 rate) for f >= 5, else 5. */
float prewarpTan (float frequency, float rate) noexcept;

/** Pan law of the noise and sub oscillators for a pan -1..1: left (1 - g)(1 + 0.17215802 g),
    right (1 + g)(1 - 0.17215802 g). */
void noiseSubPanGains (float pan, float& left, float& right) noexcept;

} // namespace nemra::dsp

namespace nemra
{

/** "Noise Type" choices. */
enum NoiseType : std::int32_t
{
    noiseSample = 0,
    noiseWhite = 1,
    noisePink = 2,
    noiseBrown = 3,
    noiseGeiger = 4,
};

/** Gain of the noise oscillator's pan law over the sub's. */
constexpr float kNoisePanGain = 1.175f;

/** Playback rate ratio of the noise: "Pitch" (0.5 = own rate) and "Fine" (semitones / 12 in
    octaves), times the key when pitch tracking is on. */
float noiseRateRatio (float pitch, float fine, bool pitchTrack, float voicePitch) noexcept;

/** The noise oscillator of one voice: the noise sample or a generated noise through the colour
    filter, at the voice rate. Audio thread except prepare. */
class NoiseOscillator
{
public:
    /** The rendering rate (the oversampled rate). */
    void prepare (float rate) noexcept { sampleRate = rate; }

    /** Voice start: seeds both generators from the note-on sequence, places the read position
        at "Start" plus "Rand" of the sample's frameCount frames (percent values) and clears the
        filter states and the finished flag. */
    void start (std::uint64_t noteOnSequence, float startPercent, float randomPercent, std::int32_t frameCount) noexcept;

    /** Writes n samples of type (clamped to 0..4; "Sample" without a sample plays white noise)
        into left and right. stereo and colour are 0..1. */
    void render (int type, const dsp::SampleBuffer* sample, const dsp::SampleOctaves* octaves, float rateRatio,
                 bool oneShot, float stereo, float colour, float* left, float* right, int n) noexcept;

    /** Type "Sample" without the colour filter. */
    void renderSample (const dsp::SampleBuffer& sample, const dsp::SampleOctaves* octaves, float rateRatio,
                       bool oneShot, float* left, float* right, int n) noexcept;

    float sampleRate = 44100.0f;
    double readPosition = 0.0;
    bool finished = false;
    std::uint32_t leftState = 0x9e3779b9u;
    std::uint32_t rightState = 0x9e3779b9u;
    std::array<std::array<float, 3>, 2> pink {};
    std::array<float, 2> brown {};
    std::array<float, 2> colourState {};

private:
    void renderGenerated (int type, float stereo, float* left, float* right, int n) noexcept;
    void applyColour (float colour, float* left, float* right, int n) noexcept;
};

/** Sub oscillator: n samples of sub shape 0..5 from the sub wavetable at increment cycles per
    sample, written to out; phase 0..1 advances. Silence at an increment of half a cycle or more. */
void renderSubOscillator (float& phase, int shape, float increment, float* out, int n) noexcept;

} // namespace nemra
