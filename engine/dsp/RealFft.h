#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

namespace nemra::dsp
{

// Real-signal FFT of size N = 2^order. A spectrum of N samples is N/2 + 1
// complex bins (0..N/2), each (real, imaginary). The forward transform is
// unscaled; the inverse is calibrated so that inverse(forward(x)) == x.
// Not thread-safe: one instance per thread; forward and inverse allocate nothing.
class RealFft
{
public:
    using Complex = std::complex<float>;

    explicit RealFft(int order);
    ~RealFft();

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // Smallest k with 2^k >= n (0 for n <= 1).
    static int orderForSize(int n);

    int size() const noexcept { return size_; }

    // Reads N samples, writes N/2 + 1 bins; returns N/2.
    int forward(const float* input, Complex* bins);

    // Reads N/2 + 1 bins, writes N samples.
    void inverse(const Complex* bins, float* output);

private:
    int32_t size_ = 1;
    std::unique_ptr<juce::dsp::FFT> engine_;
    std::vector<float> buffer_; // 2N floats, the engine's in-place work area
    float normalisation_ = 1.0f;
};

} // namespace nemra::dsp
