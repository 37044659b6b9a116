#pragma once

#include "engine/dsp/RealFft.h"
#include "engine/osc/SampleOscCommon.h"
#include "engine/sample/SampleSource.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{

/** Play window and loop of a spectral oscillator in source frames; `loopActive` says whether it
    loops (never for loops shorter than 64 frames). */
using SpectralRegion = SampleWindow;

SpectralRegion spectralRegion (const SampleSlotRender& settings, std::int32_t length) noexcept;

/** Short-time Fourier resynthesis of a sample for one oscillator of one voice: analysis of the
    source around a moving read position, bins moved to the played pitch, band limits, the
    spectral-filter curve, the spectral warps (with the "Mask" and "Vocode" side chain) and
    overlap-add resynthesis per unison voice (folded to 8).

    Threads. `prepare` allocates and runs on the message thread; `start` and `render` run on the
    audio thread and allocate nothing. The audio thread uses a state only after `isPrepared`
    (acquire) has returned true, and `start` and `render` do nothing with the buffers of an
    unprepared state, so a state that is not prepared may be prepared while audio runs: its
    buffers become visible to the audio thread with the release store at the end of `prepare`.
    A prepared state is never re-prepared in place while audio may use it: `prepare` with the
    rate it was prepared for returns at once, and a new rate (which resizes the buffers) may
    only be given while audio processing is suspended. */
class SpectralOscState
{
public:
    static constexpr int kMaxSourceSize = 4096;          // analysis sizes 512..4096
    static constexpr int kMaxSourceBins = kMaxSourceSize / 2 + 1;
    static constexpr int kAccumulatorSize = 8192;
    static constexpr int kMaxVoices = 8;                 // unison voices beyond 8 are folded in
    // Overlap-add of four Hann-windowed frames per window sums the squared window to 1.5, so
    // this gain plays a steady source at its own level at ratio 1.
    static constexpr float kOutputGain = 1.0f / 1.5f;

    SpectralOscState();
    ~SpectralOscState();

    SpectralOscState (const SpectralOscState&) = delete;
    SpectralOscState& operator= (const SpectralOscState&) = delete;

    /** Message thread: sizes and allocates everything for a rendering rate. See the class note
        for when it may run. */
    void prepare (float rate);

    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }

    /** Note-on set-up; startRandom scatters the start position (fraction of the play window). */
    void start (const SampleSource& source, const SampleSlotRender& settings, std::uint32_t seed,
                float startRandom) noexcept;

    /** Adds n samples times the settings' level to left and right; mono (may be null) is
        overwritten with the level-free mid signal. warpSources holds the voice's eight
        per-sample buffers (entries or the table may be null). Silent until prepared. */
    void render (const SampleSource& source, const SampleSlotRender& settings, const float* const* warpSources,
                 float* left, float* right, float* mono, int n) noexcept;

    /** Read position as a fraction of the source, 0 for an empty source. */
    float playFraction() const noexcept;

    /** Output FFT size for a rendering rate: 1024..8192, near 46 ms. */
    static int outputSizeForRate (double rate) noexcept;

    /** Analysis size for a source rate: 512..4096, near 46 ms. */
    static int analysisSizeForRate (double sourceRate) noexcept;

    using Complex = RealFft::Complex;

    float sampleRate = 44100.0f;
    std::int32_t order = 12;
    std::int32_t size = 4096;
    std::int32_t hop = 1024;
    std::int32_t sourceSize = 2048;

    std::array<std::unique_ptr<RealFft>, 4> sourceFfts; // orders 9..12
    std::unique_ptr<RealFft> inverseFft;
    std::unique_ptr<RealFft> sideFft;

    std::vector<float> sourceWindow;
    std::vector<float> frame;
    std::vector<Complex> spectrumNow;
    std::vector<Complex> spectrumPrev;
    std::vector<float> sourceMagL, sourceMagR, sourceFreq, sourcePhase;
    std::vector<float> synthWindow;
    std::vector<float> magL, magR, freq, phase;
    std::vector<float> accumulator;
    std::vector<float> smear1, smear2;
    std::vector<float> phaseAcc; // kMaxVoices rows of B = size / 2 + 1
    std::vector<Complex> spectrumL, spectrumR;
    std::vector<float> timeL, timeR;
    std::vector<float> ringL, ringR;
    std::vector<float> sideRing1, sideRing2;
    std::vector<float> sideMag;

    std::int32_t writePos = 0;
    std::int32_t readPos = 0;
    std::int32_t hopCounter = 0;
    double position = 0.0;
    double direction = 1.0;
    bool ended = false;
    bool needsStart = false;
    bool firstFrame = true;
    bool skipAdvance = false;
    std::atomic<bool> prepared { false };
    std::int32_t sourceLength = 0;
    std::array<float, kMaxUnison> random {};
    std::uint32_t rng = 0x9e3779b9u;

private:
    int bins() const noexcept { return size / 2 + 1; }
    void advancePosition (const SampleSlotRender& settings, const SpectralRegion& region, int h) noexcept;
    void processFrame (const SampleSource& source, const SampleSlotRender& settings, const UnisonTable& unison) noexcept;
    void analyse (const SampleSource& source, int channel, double x, bool withFrequency) noexcept;
    void loadSourceFrame (const float* data, std::int32_t length, double x, Complex* out) noexcept;
    void applyWarp (const WarpSetting& warp, int slot) noexcept;
    template <typename Map>
    void remapBins (Map&& map, float mix) noexcept;
    std::uint32_t draw() noexcept;

    int currentSourceFft = 2;
};

} // namespace nemra::dsp
