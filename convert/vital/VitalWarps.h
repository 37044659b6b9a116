#pragma once

#include "engine/dsp/RealFft.h"
#include "engine/sample/Wavetable.h"

#include <complex>
#include <memory>

namespace nemra
{

using WavetablePtr = std::shared_ptr<const dsp::Wavetable>;

/** The ratio of Vital's hard sync at a distortion amount x (0..1): 2^(8 (x - 0.5)), 1/16 to 16. */
double vitalSyncRatio (double amount) noexcept;

/** Vital's hard sync reads a frame at (ratio (t - 1/2) + 1/2) mod 1 of the cycle t, the own Sync
    warp at (ratio t) mod 1. Turning every frame by (1 - ratio) / 2 of a cycle, to the nearest
    sample (direction 1), lets the own warp play Vital's wave at that ratio; direction -1 turns
    it back exactly. */
void centreVitalSync (WavetablePtr& table, double ratio, int direction);

/** True when frames n/2 and n-1 equal frame 0 within 1e-6 everywhere (one frame: true). */
bool isStaticVitalTable (const dsp::Wavetable& table) noexcept;

/** Replaces the table with its frames under Vital's formant phase warp at the amount (0..1). */
void bakeVitalFormantWarp (WavetablePtr& table, double amount);

/** Replaces the table with its frames under Vital's skew spectral morph (harmonics read from
    frames further along the table); tables of fewer than two frames stay. */
void bakeVitalSkew (WavetablePtr& table, double amount);

/** Replaces the table with its frames under a spectral morph. When the sweep is allowed and
    the frames are all alike, frame h carries the morph at h / (n - 1) and true is returned;
    otherwise every frame gets the amount and false is returned. */
bool bakeVitalSpectralMorph (WavetablePtr& table, int morphType, double amount, bool sweepAllowed);

/** One spectral morph (types 2, 3, 4, 5, 7, 8, 10) on one frame of 2048 samples; an order-11
    transform and 1025 bins of work space come from the caller. */
void applyVitalSpectralMorph (float* frame, int morphType, double amount, dsp::RealFft& fft,
                              std::complex<float>* bins);

} // namespace nemra
