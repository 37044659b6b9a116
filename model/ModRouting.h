#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nemra
{

struct ModSlot;

/** A modulation source, 0..57 (0 = none). */
using ModSource = std::uint8_t;

constexpr int kNumModSources = 58;

/** Source numbers. Numbered families run on: env1 + 3 is "Env 4", lfo1 + 9 "LFO 10",
    macro1 + 15 "Macro 16". */
namespace modsrc
{
constexpr ModSource none = 0;
constexpr ModSource env1 = 1;
constexpr ModSource lfo1 = 5;
constexpr ModSource velocity = 15;
constexpr ModSource note = 16;
constexpr ModSource releaseVelocity = 17;
constexpr ModSource modWheel = 18;
constexpr ModSource pitchBend = 19;
constexpr ModSource aftertouch = 20;
constexpr ModSource polyAftertouch = 21;
constexpr ModSource macro1 = 22;
constexpr ModSource noteOnRand1 = 38;
constexpr ModSource noteOnRand2 = 39;
constexpr ModSource noteOnRandDiscrete = 40;
constexpr ModSource noteOnAlt1 = 41;
constexpr ModSource noteOnAlt2 = 42;
constexpr ModSource voiceIndex = 43;
constexpr ModSource voiceMod1 = 44;
constexpr ModSource voiceMod2 = 45;
constexpr ModSource mpeX = 46;
constexpr ModSource mpeY = 47;
constexpr ModSource mpeZ = 48;
constexpr ModSource oscA = 49;
constexpr ModSource oscB = 50;
constexpr ModSource oscC = 51;
constexpr ModSource noise = 52;
constexpr ModSource sub = 53;
constexpr ModSource filter1 = 54;
constexpr ModSource filter2 = 55;
constexpr ModSource activeVoices = 56;
constexpr ModSource fixed = 57;
} // namespace modsrc

/** Display name of a source; "?" above 57. */
const char* modSourceName (int source) noexcept;

/** True for Pitch Bend, MPE X and the audio sources Osc A .. Filter 2. */
bool isBipolarModSource (int source) noexcept;

/** False for the global sources (none, wheel, bend, aftertouch, macros, active voices, fixed);
    true for every other value, including values above 57. */
bool isVoiceModSource (int source) noexcept;

/** A curve sampled for the audio thread: segments + 1 values over x = 0..1. */
struct SampledCurve
{
    std::vector<float> values;
    std::int32_t segments = 0;

    /** Linear lookup; x is clamped to 0..1 (NaN reads as 0). With no segments x is returned. */
    float valueAt (float x) const noexcept
    {
        if (segments <= 0)
            return x;
        x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
        const float pos = (float) segments * x;
        const std::int32_t i = pos < (float) (segments - 1) ? (std::int32_t) pos : segments - 1;
        return values[(std::size_t) i] + (pos - (float) i) * (values[(std::size_t) i + 1] - values[(std::size_t) i]);
    }
};

/** Segment count of the routing curve tables. */
constexpr std::int32_t kModCurveSegments = 512;

/** Where a route goes: a parameter value index, or -1 with an effect unit id and parameter. */
struct ModDestination
{
    std::int32_t paramIndex = -1;
    std::int32_t fxId = 0;
    std::int32_t fxParam = -1;

    bool operator== (const ModDestination&) const = default;
};

/** One active modulation slot. The curve pointers point into the owning routing's curveTables. */
struct ModRoute
{
    std::int32_t slot = 0;
    ModSource source = 0;
    ModSource auxSource = 0;
    std::int32_t destIndex = 0;
    std::uint8_t perVoice = 0;
    const SampledCurve* curveTable = nullptr;
    const SampledCurve* auxCurveTable = nullptr;
};

/** The compiled routing lists of a configuration. Copies re-point their routes' curve
    pointers at their own tables. */
struct ModRouting
{
    std::vector<ModRoute> routes;
    std::vector<ModDestination> destinations;
    std::vector<std::int32_t> destIndexOfParam;
    std::vector<SampledCurve> curveTables;
    std::array<std::uint8_t, kNumModSources> usedSources {};

    ModRouting() = default;
    ModRouting (const ModRouting& other);
    ModRouting& operator= (const ModRouting& other);
    ModRouting (ModRouting&&) noexcept = default;
    ModRouting& operator= (ModRouting&&) noexcept = default;
};

/** Rebuilds every list of `routing` from the slots. Slots whose source or aux source is above
    57 are skipped. Allocates; never called on the audio thread. */
void compileModRouting (ModRouting& routing, const std::vector<ModSlot>& slots, int numParams);

} // namespace nemra
