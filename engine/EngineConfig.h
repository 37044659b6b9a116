#pragma once

#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nemra::dsp
{
class Wavetable;
struct SampleBuffer;
struct SampleSource;
struct SampleOctaves;
struct MultiSampleInstrument;
} // namespace nemra::dsp

namespace nemra
{

struct MorphData;

/** Segment counts of the tables sampled from the patch's curves. */
constexpr std::int32_t kSpectralFilterSegments = 1024;
constexpr std::int32_t kRemapSegments = 1024;
constexpr std::int32_t kLfoShapeSegments = 2048;
constexpr std::int32_t kKeyCurveSegments = 512;      // velocity and note curves
constexpr std::int32_t kMaxPointModPoints = 1024;    // LFO curves with more points take no point mods

/** The immutable audio-thread form of one patch for one sample rate and maximum block size.
    Built only by makeEngineConfig (and empty by the engine for its start); never changed
    afterwards. The wavetables, samples, instruments and effect units are the patch's own
    shared objects; the tables, lists and the routing belong to this configuration. */
struct EngineConfig
{
    std::array<std::shared_ptr<const dsp::Wavetable>, kNumOscillators> wavetables;
    std::array<std::shared_ptr<const dsp::SampleBuffer>, kNumOscillators> samples;
    std::array<std::shared_ptr<const dsp::SampleSource>, kNumOscillators> sampleSources;
    std::array<std::shared_ptr<const dsp::MultiSampleInstrument>, kNumOscillators> multisamples;
    std::array<SampledCurve, kNumOscillators> spectralFilters;
    std::array<bool, kNumOscillators> spectralFilterOn {};
    std::array<std::vector<float>, kNumOscillators> slices;
    std::shared_ptr<const dsp::SampleBuffer> noiseSample;
    std::shared_ptr<const dsp::SampleOctaves> noiseOctaves;
    std::array<SampledCurve, kNumLfos> lfoShapes;
    std::array<float, kNumLfos> lfoLoopPositions {};
    std::array<std::vector<CurvePoint>, kNumLfos> lfoPoints;
    std::array<std::vector<PointMod>, kNumLfos> lfoPointMods;
    std::array<SampledCurve, kNumOscillators> remaps;
    std::array<bool, kNumOscillators> remapOn {};
    SampledCurve velocityCurve;
    SampledCurve noteCurve;
    ModRouting routing;
    FxRackArray racks;
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    std::shared_ptr<const MorphData> morph;

    EngineConfig();
    ~EngineConfig();

    EngineConfig (const EngineConfig&) = delete;
    EngineConfig& operator= (const EngineConfig&) = delete;
};

/** Index of the parameter with this id within its module's spec table, -1 when none. */
int paramIndexInModule (ModuleType module, std::string_view id) noexcept;

/** Compiles a patch for a rate and block size (see the steps in the source). Effect units not
    yet prepared for this rate, or for a smaller block size, are prepared; every Convolve unit
    refreshes its impulse. Allocates and may analyse samples: never on the audio thread. The
    live engine's configurations are built through SynthEngine::makeConfig, which passes the
    engine's own prepared rate and size. Never returns null. */
std::shared_ptr<const EngineConfig> makeEngineConfig (const Patch& patch, double sampleRate, int maxBlockSize,
                                                      std::shared_ptr<const MorphData> morph);

} // namespace nemra
