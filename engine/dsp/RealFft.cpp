/*
 * Converts real blocks to half spectra and back by way of one work buffer that each call
 * overwrites, so no signal carries over between calls. The constructor measures the engine's
 * round-trip gain, and inverse divides that gain out. forward applies no scale, so its bins keep
 * the engine's own level.
 */
#include "engine/dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

RealFft::RealFft(int order)
    : size_(1 << order),
      engine_(std::make_unique<juce::dsp::FFT>(order)),
      buffer_((size_t) (2 * size_), 0.0f)
{
    // Calibrate the inverse scale with a unit impulse, whatever the engine applies.
    buffer_[0] = 1.0f;
    engine_->performRealOnlyForwardTransform(buffer_.data(), true);
    engine_->performRealOnlyInverseTransform(buffer_.data());
    const float x = buffer_[0];
    normalisation_ = std::abs(x) > 1e-12f ? 1.0f / x : 1.0f;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

RealFft::~RealFft() = default;

int RealFft::orderForSize(int n)
{
    int k = 0;
    // Stops at 30, as 1 << 31 does not fit an int; 1000 gives 10, since 2^9 = 512 is too small.
    while (k < 30 && (1 << k) < n)
        ++k;
    return k;
}

int RealFft::forward(const float* input, Complex* bins)
{
    const int n = size_;
    std::copy(input, input + n, buffer_.begin());
    std::fill(buffer_.begin() + n, buffer_.end(), 0.0f);
    engine_->performRealOnlyForwardTransform(buffer_.data(), true);

    const int half = n / 2;
    for (int k = 0; k <= half; ++k)
        bins[k] = { buffer_[(size_t) (2 * k)], buffer_[(size_t) (2 * k + 1)] };
    return half;
}

void RealFft::inverse(const Complex* bins, float* output)
{
    const int n = size_;
    const int half = n / 2;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    for (int k = 0; k <= half; ++k)
    {
        buffer_[(size_t) (2 * k)] = bins[k].real();
        buffer_[(size_t) (2 * k + 1)] = bins[k].imag();
    }
    // The upper bins mirror the lower ones as conjugates: with N = 8, bin 5 is the conjugate of
    // bins[3].
    for (int i = half + 1; i < n; ++i)
    {
        const Complex c = std::conj(bins[n - i]);
        buffer_[(size_t) (2 * i)] = c.real();
        buffer_[(size_t) (2 * i + 1)] = c.imag();
    }
    engine_->performRealOnlyInverseTransform(buffer_.data());
    for (int j = 0; j < n; ++j)
        output[j] = buffer_[(size_t) j] * normalisation_;
}

} // namespace nemra::dsp
