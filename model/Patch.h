#pragma once

#include "fx/FxRack.h"
#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/ParamRegistry.h"
#include "model/SequencerSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace nemra::dsp
{
class Wavetable;
struct SampleBuffer;
struct MultiSampleInstrument;
} // namespace nemra::dsp

namespace nemra
{

constexpr int kNumOscillators = 3;
constexpr int kNumLfos = 10;
constexpr int kNumMacros = 16;
constexpr int kNumModSlots = 128;
constexpr int kNumFxRacks = 3; // 0 "Main", 1 "Bus 1", 2 "Bus 2"

/** Where a sample or instrument came from. */
struct SampleRef
{
    juce::String name;
    juce::String path;     // content-relative where possible
    bool embedded = false; // the data travels inside the patch file
};

/** Another synthesizer's own members naming content that its import could not find on this
    machine, kept as read so that an export back to that synthesizer can write them again. */
struct KeptReference
{
    juce::String format;         // the synthesizer ("Serum 2"); empty: nothing kept
    juce::NamedValueSet members; // member name -> text or number

    bool isEmpty() const { return format.isEmpty(); }
};

/** Source material of one oscillator. */
struct OscSource
{
    std::shared_ptr<const dsp::Wavetable> wavetable; // null: the engine uses the default table
    juce::String tableName;
    juce::String tablePath; // content-relative path, or "nemra:" + built-in name
    bool tableEmbedded = false;
    std::int32_t tableMorph = 0; // frame interpolation mode 0..4 of the table file loader
    std::shared_ptr<const dsp::SampleBuffer> sample;
    SampleRef sampleRef;
    std::vector<float> slices;
    std::shared_ptr<const dsp::MultiSampleInstrument> multisample;
    SampleRef multisampleRef;
    juce::String sfzText;
    Curve spectralFilter;
    bool spectralFilterOn = false;
    Curve remap;
    bool remapOn = false;
    KeptReference tableKept;  // the table reference while `wavetable` is empty
    KeptReference sampleKept; // the sample reference while `sample` is empty
};

/** One modulation slot; its amounts and options are the `mod` parameters of its instance. */
struct ModSlot
{
    ModSource source = 0;    // 0: empty slot
    ModSource auxSource = 0;
    std::int32_t dest = -1;  // parameter value index, or -1 for an effect parameter or nowhere
    std::int32_t fxId = 0;   // effect unit id when dest is -1; 0 none
    std::int32_t fxParam = -1;
    bool curveOn = false;
    bool auxCurveOn = false;
    Curve curve;
    Curve auxCurve;
};

/** A point-modulation bus moving one coordinate of one LFO shape point. */
struct PointMod
{
    std::int32_t bus = 0;    // 0..15
    std::int32_t lfo = 0;    // 0..9
    std::int32_t point = 0;  // point index in that LFO's shape
    std::int32_t target = 0; // 0 x, 1 y, 2 curve

    bool operator== (const PointMod&) const = default;
};

constexpr int kNumPointBuses = 16;

/** The most point-modulation assignments a sound keeps on one bus, and in all. */
constexpr int kMaxPointModsPerBus = 256;
constexpr int kMaxPointMods = 1024;

/** Keeps, in their order, the first of each equal assignment and at most kMaxPointModsPerBus
    of each bus and kMaxPointMods in all; assignments outside the buses, LFOs, points and targets
    go too. Returns how many went. Not for the audio thread. */
int capPointMods (std::vector<PointMod>& mods);

using FxRackArray = std::array<std::vector<FxNode>, kNumFxRacks>;

/** Old and new effect unit ids of a rack clone. */
using FxIdPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

/** One complete sound. Copies share wavetables, samples, instruments and effect units;
    use duplicatePatch for independent effect units. */
struct Patch
{
    Patch();
    Patch (const Patch&) = default;
    Patch (Patch&&) = default;
    Patch& operator= (const Patch& other);
    Patch& operator= (Patch&&) = default;
    ~Patch() = default;

    juce::String name;
    juce::String author;
    juce::String description;
    juce::String category;
    juce::String source;   // "Nemra" (or empty) for own sounds, else the synthesizer it was made for
    juce::String imported; // what the sound was converted from; empty for own sounds
    std::vector<float> values; // one plain value per registry entry, in value order
    std::array<OscSource, kNumOscillators> oscSources;
    std::shared_ptr<const dsp::SampleBuffer> noiseSample;
    SampleRef noiseSampleRef;
    KeptReference noiseKept; // the noise sample reference while `noiseSample` is empty
    std::array<Curve, kNumLfos> lfoShapes;
    std::array<juce::String, kNumLfos> lfoShapeNames;
    std::array<std::int32_t, kNumLfos> lfoLoopBack;
    std::vector<PointMod> pointMods;
    Curve velocityCurve;
    Curve noteCurve;
    bool velocityCurveOn = false;
    bool noteCurveOn = false;
    std::vector<ModSlot> modSlots; // kNumModSlots entries
    std::array<juce::String, kNumMacros> macroNames;
    FxRackArray racks;
    SequencerSettings sequencer;
    juce::StringArray notes; // import notes; never saved
    juce::MemoryBlock morphSetData; // embedded "NEMM" block, empty when none

    /** The value of parameter `index` of a module instance. No range check. */
    float& param (ModuleType module, int instance, int index);
    float getParam (ModuleType module, int instance, int index) const;
};

/** The default patch named "Init", source "Nemra", all oscillators on the default table
    named "Basic Saw". */
Patch makeInitPatch();

/** The process-wide default wavetable (a falling saw), made on first use. */
const std::shared_ptr<const dsp::Wavetable>& defaultWavetableInstance();
std::shared_ptr<const dsp::Wavetable> defaultWavetable();

/** The default LFO shape: (0,0), (0.5,1), (1,0). */
Curve defaultLfoCurve();

/** A copy that owns new effect units; modulation slots aimed at effect units follow them to
    their new ids, and slots aimed at units in none of the racks are emptied. */
Patch duplicatePatch (const Patch& source);

/** Deep copy of a rack with new units and fresh ids; appends (old id, new id) to `pairs`
    when given. */
std::vector<FxNode> cloneFxRack (const std::vector<FxNode>& rack, FxIdPairs* pairs = nullptr);
FxRackArray cloneFxRacks (const FxRackArray& racks, FxIdPairs* pairs = nullptr);

/** Appends the rack's units depth first: each node's unit (when present), then its bands. */
void collectFxUnits (const std::vector<FxNode>& rack, std::vector<std::shared_ptr<fx::FxUnit>>& out);

} // namespace nemra
