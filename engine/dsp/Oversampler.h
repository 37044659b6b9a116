#pragma once

#include <array>
#include <span>
#include <vector>

namespace nemra::dsp
{

/** Allpass coefficients of a polyphase half-band IIR filter for a number of coefficients and a
    transition bandwidth (fraction of the input rate). Empty for a count of 0 or less. */
std::vector<double> designHalfBand (int numCoefficients, double transition);

/** Polyphase half-band filter of two chains of first-order allpass sections (even sections form
    the first path, odd ones the second). Turns one sample into two or two into one. */
class HalfBandFilter
{
public:
    /** Designs, stores the coefficients and clears the state. Allocates. */
    void prepare (int numCoefficients, double transition);

    /** Stores the coefficients as floats and sizes and clears the state. Allocates. */
    void setCoefficients (std::span<const double> coefficients);

    /** Writes 2 x numInputSamples samples. */
    void upsample (const float* in, float* out, int numInputSamples) noexcept;

    /** Reads 2 x numOutputSamples samples. */
    void downsample (const float* in, float* out, int numOutputSamples) noexcept;

    /** downsample of two filters with the same coefficients (a stereo pair) at once, both
        channels and both allpass paths in one vector; the same arithmetic as two calls. */
    static void downsamplePair (HalfBandFilter& left, HalfBandFilter& right, const float* inLeft, const float* inRight,
                                float* outLeft, float* outRight, int numOutputSamples) noexcept;

    void reset() noexcept;

    /** True when every state is exactly 0: silent input then gives exactly silent output. */
    bool isClear() const noexcept;

    const std::vector<float>& getCoefficients() const noexcept { return coefficients; }

private:
    void runSections (float& a, float& b) noexcept;
    void flushOutputState() noexcept;

    std::vector<float> coefficients, xState, yState;
};

/** Up to three cascaded half-band downsampling stages, from 2^stages times the rate to the rate. */
class Oversampler
{
public:
    /** Clamps stages to 0..3, designs all three stage filters and sizes the work buffers. Allocates. */
    void prepare (int stages, int maxBlockSize);

    /** Reads numOutputSamples x 2^stages samples; numOutputSamples must not exceed maxBlockSize. */
    void downsample (const float* in, float* out, int numOutputSamples) noexcept;

    /** downsample of a stereo pair prepared alike, both channels at once. */
    static void downsamplePair (Oversampler& left, Oversampler& right, const float* inLeft, const float* inRight,
                                float* outLeft, float* outRight, int numOutputSamples) noexcept;

    void reset() noexcept;

    /** True when every stage in use is clear (see HalfBandFilter::isClear). */
    bool isClear() const noexcept;

    int getStages() const noexcept { return stages; }

private:
    int stages = 0;
    std::array<HalfBandFilter, 3> down; // stage 0 produces the output rate, stage 2 runs at the highest
    std::array<std::vector<float>, 2> work;
};

} // namespace nemra::dsp
