#pragma once

#include "engine/sample/Wavetable.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nemra::dsp::builtin
{

inline constexpr int kBuiltinFrameCount = 64;
inline constexpr int kHarmonicSlots = 1024;   // harmonic numbers 0..1023; 0 is ignored

using HarmonicArray = std::array<double, kHarmonicSlots>;

// Fills harmonic amplitudes and phases (radians; phase 0 is a sine) for frame position t in 0..1.
using SpectralGenerator = std::function<void (double t, HarmonicArray& amplitudes, HarmonicArray& phases)>;

// One sample of the cycle at phase x in [0, 1) for frame position t in 0..1.
using TimeDomainGenerator = std::function<double (double x, double t)>;

// The built-in table of that name (exact, case-sensitive), generated on first request and
// kept for the life of the process (or until releaseUnusedWavetables); empty for an unknown
// name, and empty when a stop gate of the calling thread (dsp::ScopedStopGate) stopped its
// generation, which it asks before each frame and each frame's levels; nothing of a stopped
// table is kept, and the gate is marked. Thread-safe.
std::shared_ptr<const Wavetable> getWavetable (const std::string& name);

// Drops the kept tables that nothing else holds; a later request generates them again.
// Thread-safe.
void releaseUnusedWavetables();

// The table of that name freshly built, bypassing the cache; empty for an unknown name, or
// when `shouldStop` (asked before each frame and each frame's levels) said stop.
std::shared_ptr<const Wavetable> generate (const std::string& name, const std::function<bool()>& shouldStop = {});

// The 25 built-in table names in their fixed order.
const std::vector<std::string>& names();

// A table of `frameCount` frames built from harmonic spectra (harmonics 761..1023 tapered);
// empty when `shouldStop` (asked before each frame and each frame's levels) said stop.
std::shared_ptr<const Wavetable> buildSpectralTable (std::string name, const SpectralGenerator& generator, int frameCount,
                                                    const std::function<bool()>& shouldStop = {});

// A table of `frameCount` frames sampled from a formula and band-limited to harmonics 1..1023;
// empty when `shouldStop` (asked before each frame and each frame's levels) said stop.
std::shared_ptr<const Wavetable> buildTimeDomainTable (std::string name, const TimeDomainGenerator& generator, int frameCount,
                                                      const std::function<bool()>& shouldStop = {});

// Removes the mean (when asked) and scales the 2048-sample frame to a peak of 0.97.
void normaliseFrames (float* frame, bool removeDC);

} // namespace nemra::dsp::builtin
