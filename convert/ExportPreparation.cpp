#include "convert/ExportPreparation.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/PlayedRoutes.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "engine/OfflineRender.h"
#include "engine/sample/SampleImport.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/SoundMatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace nemra
{

namespace
{

constexpr double kRate = 44100.0;
constexpr double kRenderSeconds = 2.4;
constexpr int kBlockSize = 512;
constexpr double kBpm = 120.0;
constexpr int kEnergySamples = 13230;      // the first 0.3 s
constexpr int kLevelMatchStart = 882;      // 20 ms
constexpr int kLevelMatchEnd = 88200;      // 2 s
// The level match's render ends with the whole block that holds kLevelMatchEnd: every block it
// plays is one of the full render's, so the samples it reads are the same.
constexpr int kLevelMatchFrames = (kLevelMatchEnd + kBlockSize - 1) / kBlockSize * kBlockSize;
constexpr int kFirstRebuiltKind = 5;       // Physical, Additive, FM4, VA
constexpr int kFreeSlotSearch = 64;
constexpr double kInverseC3Hz = 0.00764451286594286; // 1 / 130.8127826502993 Hz (note 48)

const char* const kOscLetters[] = { "A", "B", "C" };

juce::String oscKindName (int kind)
{
    const auto& spec = moduleInfo (ModuleType::osc).specs[paramIndexInModule (ModuleType::osc, "type")];
    return kind >= 0 && kind < spec.numChoices ? juce::String (spec.choiceLabels[kind]) : juce::String();
}

juce::String oscillatorName (int osc)
{
    return juce::String ("Oscillator ") + kOscLetters[osc];
}

/** Note 48 held for 2.2 s, rendered for `seconds`. A shorter render plays the longer one's
    blocks, but for its last, which may be cut short. */
juce::AudioBuffer<float> renderForExport (const Patch& patch, double seconds = kRenderSeconds)
{
    return renderPatch (patch, { { 48, 100.0f, 0.0, 2.2 } }, seconds, kRate, kBlockSize, kBpm);
}

/** RMS over samples [start, end) of every channel (end limited to the buffer); -1 when there is
    nothing to measure. */
double rmsOver (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    end = std::min (end, buffer.getNumSamples());
    if (end <= start || buffer.getNumChannels() == 0)
        return -1.0;
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = start; i < end; ++i)
            sum += (double) x[i] * x[i];
    }
    return std::sqrt (sum / ((double) buffer.getNumChannels() * (end - start)));
}

void resetSlot (Patch& patch, int slot)
{
    if (patch.modSlots.size() < (size_t) kNumModSlots)
        patch.modSlots.resize ((size_t) kNumModSlots);
    patch.modSlots[(size_t) slot] = ModSlot();
}

bool slotIsEmpty (const ModSlot& slot)
{
    return slot.source == modsrc::none && slot.dest == -1 && (slot.fxId == 0 || slot.fxParam < 0);
}

/** An oscillator rebuilt as a wavetable of its own sound. */
struct RebuiltOscillator
{
    int osc = 0;
    juce::String tableName;
    std::shared_ptr<const dsp::Wavetable> table;
    double pitchOffset = 0.0; // semitones from note 48's pitch
    MatchSource analysis;
    juce::AudioBuffer<float> solo;
    double earlyRms = 0.0; // first 0.3 s of the solo render
};

/** The decay envelope settings of a rebuilt oscillator on envelope `env`. */
void setDecayEnvelope (Patch& patch, int env, const MatchSource& analysis, float release)
{
    patchParam (patch, ModuleType::env, env, "attack") = 0.0f;
    patchParam (patch, ModuleType::env, env, "hold") = 0.0f;
    patchParam (patch, ModuleType::env, env, "decay") = analysis.decay;
    patchParam (patch, ModuleType::env, env, "sustain") = std::sqrt (std::clamp (analysis.sustain, 0.0f, 1.0f));
    patchParam (patch, ModuleType::env, env, "release") = release;
    patchParam (patch, ModuleType::env, env, "decCurve") = analysis.decayCurve;
    patchParam (patch, ModuleType::env, env, "start") = 0.0f;
    patchParam (patch, ModuleType::env, env, "end") = 0.0f;
    patchParam (patch, ModuleType::env, env, "beatSync") = 0.0f;
}

/** Raises or lowers `after`'s main volume by the loudness it lost against `before`, at most
    12 dB either way. Both render from clones: no render runs the units `after` keeps. Returns
    the dB of the loss the volume could not take up (its top or the 12 dB). */
float keepLoudness (const Patch& before, Patch& after)
{
    const std::vector<RenderNote> phrase { { 48, 100.0f, 0.05, 1.6 } };
    const float b = measureLoudness (renderPatch (duplicatePatch (before), phrase, kRenderSeconds, kRate, kBlockSize, kBpm), 0, -1).rmsDb;
    const float a = measureLoudness (renderPatch (duplicatePatch (after), phrase, kRenderSeconds, kRate, kBlockSize, kBpm), 0, -1).rmsDb;
    if (! (std::isfinite (b) && std::isfinite (a) && a > -100.0f))
        return 0.0f;
    const float d = std::clamp (b - a, -12.0f, 12.0f);
    float& masterVol = patchParam (after, ModuleType::global, 0, "masterVol");
    const float wanted = masterVol * std::pow (10.0f, d / 20.0f);
    masterVol = std::clamp (wanted, 0.0f, 1.0f);
    return b - a - d + (wanted > masterVol && masterVol > 0.0f ? 20.0f * std::log10 (wanted / masterVol) : 0.0f);
}

// A routing's "dest" and a bus's "bus1Dest" / "bus2Dest" choices.
constexpr int kToFilter = 0, kToMain = 1, kToDirect = 2, kToNone = 3;
constexpr int kBusToDirect = 1, kBusToOtherBus = 2;
// Routings: oscillators A to C, noise, sub, then filters 1 and 2.
constexpr int kNumRoutings = 7, kFilter1Routing = 5, kFilter2Routing = 6;
constexpr float kSameSend = 0.005f;
constexpr const char* kSendIds[] = { "bus1", "bus2" };
const char* const kRoutingNames[] = { "Oscillator A", "Oscillator B", "Oscillator C", "Noise", "Sub oscillator", "Filter 1", "Filter 2" };

/** What the sound sends into the buses and where they go, as the engine mixes them. */
struct BusFeeds
{
    std::array<std::array<float, kNumRoutings>, 2> sends {}; // per bus, of each routing that sounds, 0..1
    std::array<float, 2> gain {};                            // of each bus to the output
    std::array<bool, 2> direct {};                           // out past the Main rack
    std::array<int, 2> order { 0, 1 };                       // the order in which they run
    int feeder = -1;                                         // the bus that goes into the other
    bool dry = false;                                        // a routing that sounds reaches the output itself
    std::array<bool, 2> routed {};                           // routes raise a send into the bus
    std::array<int, kNumRoutings> dest {};                   // each routing's output

    float largest (int bus) const { return *std::max_element (sends[(size_t) bus].begin(), sends[(size_t) bus].end()); }

    /** Whether the bus takes in sound and passes it on. */
    bool fed (int bus) const { return gain[(size_t) bus] > 0.0f && largest (bus) > 0.0f; }

    /** Whether the routings that send into the bus send at different levels. */
    bool sendsDiffer (int bus) const
    {
        const auto& s = sends[(size_t) bus];
        const float top = largest (bus);
        return std::any_of (s.begin(), s.end(), [top] (float x) { return x > 0.0f && x < top - kSameSend; });
    }
};

int choiceOf (const Patch& p, ModuleType module, int instance, const char* id, int last)
{
    const float v = patchParam (p, module, instance, id);
    return std::isfinite (v) ? (int) std::clamp (v, 0.0f, (float) last) : 0;
}

/** The value index of routing r's send into bus b. */
int sendIndex (int r, int b)
{
    return paramRegistry().valueIndex (ModuleType::route, r, paramIndexInModule (ModuleType::route, kSendIds[b]));
}

/** The most that the routes which play add to each routing's sends, in percent: a route's out in
    its amount where its source (and aux source) stands at the top, half of it either way for a
    bipolar route. */
std::array<std::array<float, kNumRoutings>, 2> sendReach (const Patch& p)
{
    std::array<std::array<float, kNumRoutings>, 2> reach {};
    for (const auto& route : readPlayedRoutes (p))
    {
        if (! route.plays() || route.route.dest < 0)
            continue;
        for (int b = 0; b < 2; ++b)
            for (int r = 0; r < kNumRoutings; ++r)
                if (route.route.dest == sendIndex (r, b))
                    reach[(size_t) b][(size_t) r] += route.bipolar ? 0.5f * std::abs (route.amount) : std::max (route.amount, 0.0f);
    }
    return reach;
}

BusFeeds readBusFeeds (const Patch& p)
{
    constexpr auto route = ModuleType::route;
    BusFeeds f;
    auto& dest = f.dest;
    std::array<bool, kNumRoutings> sounds {};
    for (int r = 0; r < kNumRoutings; ++r)
        dest[(size_t) r] = choiceOf (p, route, r, "dest", kToNone);
    for (int o = 0; o < kNumOscillators; ++o)
        sounds[(size_t) o] = patchParam (p, ModuleType::osc, o, "enable") > 0.5f;
    sounds[3] = patchParam (p, ModuleType::noise, 0, "enable") > 0.5f;
    sounds[4] = patchParam (p, ModuleType::sub, 0, "enable") > 0.5f;
    for (int r = 0; r < kFilter1Routing; ++r)
    {
        if (! sounds[(size_t) r] || dest[(size_t) r] != kToFilter)
            continue;
        const float balance = patchParam (p, route, r, "filterBal");
        sounds[kFilter1Routing] = sounds[kFilter1Routing] || balance < 100.0f;
        sounds[kFilter2Routing] = sounds[kFilter2Routing] || balance > -100.0f;
    }

    // A filter's output into the other filter neither sends nor reaches the output.
    const bool firstIntoSecond = dest[kFilter1Routing] == kToFilter;
    const bool secondIntoFirst = dest[kFilter2Routing] == kToFilter && ! firstIntoSecond;
    if (firstIntoSecond)
        sounds[kFilter2Routing] = sounds[kFilter2Routing] || sounds[kFilter1Routing];
    if (secondIntoFirst)
        sounds[kFilter1Routing] = sounds[kFilter1Routing] || sounds[kFilter2Routing];

    // A send plays at the top that the routes on it reach.
    const auto reach = sendReach (p);
    for (int r = 0; r < kNumRoutings; ++r)
    {
        if (! sounds[(size_t) r] || (r == kFilter1Routing && firstIntoSecond) || (r == kFilter2Routing && secondIntoFirst))
            continue;
        f.dry = f.dry || dest[(size_t) r] == kToMain || dest[(size_t) r] == kToDirect;
        for (size_t b = 0; b < 2; ++b)
        {
            const float up = reach[b][(size_t) r];
            f.sends[b][(size_t) r] = std::clamp (0.01f * (patchParam (p, route, r, kSendIds[b]) + up), 0.0f, 1.0f);
            f.routed[b] = f.routed[b] || (up > 0.0f && f.sends[b][(size_t) r] > 0.0f);
        }
    }

    // Bus 2 out into bus 1 runs first; bus 1 goes into bus 2 only when bus 2 does not go into it.
    constexpr auto global = ModuleType::global;
    const std::array<float, 2> g { 2.0f * patchParam (p, global, 0, "bus1Vol"), 2.0f * patchParam (p, global, 0, "bus2Vol") };
    const std::array<int, 2> out { choiceOf (p, global, 0, "bus1Dest", kBusToOtherBus), choiceOf (p, global, 0, "bus2Dest", kBusToOtherBus) };
    const int feeder = out[1] == kBusToOtherBus ? 1 : (out[0] == kBusToOtherBus ? 0 : -1);
    for (size_t b = 0; b < 2; ++b)
    {
        f.direct[b] = out[b] == kBusToDirect;
        f.gain[b] = g[b] * (f.direct[b] ? 2.0f * patchParam (p, global, 0, "directVol") : 1.0f);
    }
    if (feeder >= 0)
    {
        const auto from = (size_t) feeder, to = 1 - from;
        for (size_t r = 0; r < (size_t) kNumRoutings; ++r)
            f.sends[to][r] += g[from] * f.sends[from][r];
        f.gain[from] = g[from] * f.gain[to];
        f.direct[from] = f.direct[to];
        f.routed[to] = f.routed[to] || f.routed[from];
        f.order = { feeder, 1 - feeder };
        f.feeder = feeder;
    }
    return f;
}

constexpr int kFullWet = -1; // a kind whose mix stays at full wet

/** By kind, Distortion to Filter: the dry/wet law (fx::mixLawGains) its effect ends each block
    with, or kFullWet. */
constexpr int kMixLaws[] = { 0, 1, 1, 0, 0, 4, 0, kFullWet, 0 };
static_assert (std::size (kMixLaws) == (size_t) FxType::Filter + 1);
static_assert (kFullWet == kNoMixLaw);

double unitValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fxParamIndex (unit, id);
    return index >= 0 ? (double) unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0;
}

/** The mix in percent at which a unit of the law plays wet against dry as `wet` against `dry`. */
double mixForBalance (int law, double wet, double dry)
{
    const auto angle = [law] (double x)
    {
        float d = 0.0f, w = 0.0f;
        fx::mixLawGains (law, (float) x, d, w);
        return std::atan2 ((double) w, (double) d);
    };
    return 100.0 * invertCurve (angle, std::atan2 (wet, dry), 0.0, 1.0);
}

/** A bus unit written into the main chain, with its mix law's gains at its mix and its level's
    gain (4 level^2) as it plays on its bus. */
struct MovedUnit
{
    FxNode node;
    int law = 0;
    double dry = 0.0, wet = 1.0, level = 1.0;
};

/** The wet and dry amplitudes against which each unit, the units following one another in one
    chain, is mixed so that it takes the share of the sound it has on its bus, fed at `send`
    beside `outside` dry sound: the bus plays the sum of the sound through each choice of its
    units' wets and the others' drys, and a unit's share is the power of the terms through its
    wet. A unit alone plays its wet against its dry and the outside, as the bus does. `exact` tells
    whether the chain plays every term at its bus's level (not where a unit meets sound that
    passes the others dry while it does not on the bus). */
std::vector<std::pair<double, double>> seriesBalance (const std::vector<MovedUnit>& units, double outside, double send, bool& exact)
{
    std::vector<std::pair<double, double>> out;
    exact = true;
    if (units.size() == 1)
    {
        const auto& u = units[0];
        out.emplace_back (send * u.level * u.wet, outside + send * u.level * u.dry);
        return out;
    }

    const size_t n = units.size(), terms = size_t { 1 } << n;
    double k = send;
    for (const auto& u : units)
        k *= u.level;
    const auto term = [&] (size_t mask)
    {
        double c = k;
        for (size_t i = 0; i < n; ++i)
            c *= (mask >> i & 1) != 0 ? units[i].wet : units[i].dry;
        return mask == 0 ? c + outside : c;
    };
    std::vector<double> share (n, 0.0);
    double total = 0.0;
    for (size_t mask = 0; mask < terms; ++mask)
    {
        const double c = term (mask);
        total += c * c;
        for (size_t i = 0; i < n; ++i)
            if ((mask >> i & 1) != 0)
                share[i] += c * c;
    }
    for (size_t i = 0; i < n; ++i)
        out.emplace_back (std::sqrt (share[i]), std::sqrt (std::max (0.0, total - share[i])));

    // The chain plays t0 times the product of the ratios: compare its terms with the bus's.
    double error = 0.0, t0 = std::abs (term (0));
    if (t0 <= 0.0)
        return out;
    for (size_t mask = 0; mask < terms; ++mask)
    {
        double t = t0;
        for (size_t i = 0; i < n && t > 0.0; ++i)
            if ((mask >> i & 1) != 0)
                t *= out[i].second > 0.0 ? out[i].first / out[i].second : 0.0;
        error += (std::abs (term (mask)) - t) * (std::abs (term (mask)) - t);
    }
    exact = ! (error > 1.0e-6 * total);
    return out;
}

} // namespace

int fxMixLaw (FxType kind)
{
    return (size_t) kind < std::size (kMixLaws) ? kMixLaws[(size_t) kind] : kNoMixLaw;
}

Patch soloOscillator (const Patch& patch, int osc)
{
    Patch solo = duplicatePatch (patch);
    for (int other = 0; other < kNumOscillators; ++other)
        if (other != osc)
            patchParam (solo, ModuleType::osc, other, "enable") = 0.0f;
    patchParam (solo, ModuleType::sub, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::noise, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::filt, 0, "enable") = 0.0f;
    patchParam (solo, ModuleType::filt, 1, "enable") = 0.0f;
    patchParam (solo, ModuleType::route, osc, "dest") = 1.0f;

    for (auto& rack : solo.racks)
        rack.clear();
    for (auto& slot : solo.modSlots)
        slot = ModSlot();

    for (const char* id : { "octave", "semi", "fine", "coarse", "pan" })
        patchParam (solo, ModuleType::osc, osc, id) = 0.0f;
    patchParam (solo, ModuleType::osc, osc, "unison") = 1.0f;
    patchParam (solo, ModuleType::osc, osc, "level") = 0.5625f;

    patchParam (solo, ModuleType::env, 0, "attack") = 0.0f;
    patchParam (solo, ModuleType::env, 0, "hold") = 0.0f;
    patchParam (solo, ModuleType::env, 0, "decay") = 1.0f;
    patchParam (solo, ModuleType::env, 0, "sustain") = 1.0f;
    patchParam (solo, ModuleType::env, 0, "release") = 0.05f;

    patchParam (solo, ModuleType::global, 0, "portaTime") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "arpOn") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "clipOn") = 0.0f;
    patchParam (solo, ModuleType::global, 0, "masterVol") = 0.25f;
    solo.sequencer.chord.on = false;
    return solo;
}

void routeDecayToEnvelope (Patch& patch, int slot, int env, int osc, float level)
{
    resetSlot (patch, slot);
    auto& s = patch.modSlots[(size_t) slot];
    s.source = (ModSource) (modsrc::env1 + env);
    s.dest = paramRegistry().valueIndex (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "level"));
    patchParam (patch, ModuleType::mod, slot, "amount") = std::sqrt (std::clamp (level, 0.0f, 1.0f)) * 100.0f;
    patchParam (patch, ModuleType::mod, slot, "out") = 100.0f;
    patchParam (patch, ModuleType::mod, slot, "bipolar") = 0.0f;
    patchParam (patch, ModuleType::mod, slot, "curve") = 0.0f;
    patchParam (patch, ModuleType::mod, slot, "outCurve") = 0.0f;
    patchParam (patch, ModuleType::osc, osc, "level") = 0.0f;
}

Patch prepareForExport (const Patch& patch, juce::StringArray& notes, bool moveDecays)
{
    Patch result = duplicatePatch (patch);
    std::vector<RebuiltOscillator> records;
    bool everySoundingRebuilt = true;
    double sustainedEnergy = 0.0, decayingEnergy = 0.0;

    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        const float typeValue = patchParam (patch, ModuleType::osc, osc, "type");
        const int kind = std::isfinite (typeValue) ? (int) std::lround (std::clamp (typeValue, -1.0f, 100.0f)) : 0;
        const bool on = patchParam (patch, ModuleType::osc, osc, "enable") > 0.5f;
        if (kind < kFirstRebuiltKind || kind > 8)
        {
            if (on)
                everySoundingRebuilt = false;
            continue;
        }

        patchParam (result, ModuleType::osc, osc, "type") = 0.0f;
        if (! on)
            continue;

        RebuiltOscillator record;
        record.osc = osc;
        record.tableName = oscKindName (kind) + " " + kOscLetters[osc];
        record.solo = renderForExport (soloOscillator (patch, osc));
        juce::String error;
        const bool analysed = analyseMatchBuffer (record.solo, kRate, oscKindName (kind), record.analysis, error);
        if (! analysed || ! (record.analysis.pitchHz > 0.0f) || record.analysis.cycles.empty())
        {
            addNoteOnce (notes, oscillatorName (osc) + ": " + oscKindName (kind)
                                    + " has no counterpart (its sound has no steady pitch to take as a wavetable)");
            everySoundingRebuilt = false;
            continue;
        }

        std::vector<float> frames;
        for (const auto& cycle : record.analysis.cycles)
            frames.insert (frames.end(), cycle.begin(), cycle.end());
        record.table = dsp::makeWavetableFromAudio (frames.data(), (std::int32_t) frames.size(), 2048, 0,
                                                    record.tableName.toStdString());
        if (record.table == nullptr)
        {
            everySoundingRebuilt = false;
            continue;
        }

        record.pitchOffset = 12.0 * std::log2 (record.analysis.pitchHz * kInverseC3Hz);
        record.earlyRms = std::max (0.0, rmsOver (record.solo, 0, kEnergySamples));
        (record.analysis.sustain >= 0.5f ? sustainedEnergy : decayingEnergy) += record.earlyRms * record.earlyRms;
        addNoteOnce (notes, oscillatorName (osc) + ": " + oscKindName (kind) + " written as a wavetable of its own sound");
        records.push_back (std::move (record));
    }

    if (records.empty())
        return result;

    // Envelope 1 takes the decay when every sounding oscillator decays by itself.
    const RebuiltOscillator* picked = nullptr;
    if (everySoundingRebuilt && decayingEnergy > 2.0 * sustainedEnergy)
    {
        for (const auto& record : records)
            if (record.analysis.sustain < 0.5f && (picked == nullptr || record.earlyRms > picked->earlyRms))
                picked = &record;
    }

    std::vector<int> envelopes (records.size(), -1), slots (records.size(), -1);
    if (picked != nullptr)
    {
        const float s = patchParam (result, ModuleType::env, 0, "sustain");
        const float d1 = patchParam (result, ModuleType::env, 0, "decay");
        const float da = picked->analysis.decay;
        patchParam (result, ModuleType::env, 0, "decay")
            = s * s > 0.999f ? da : 1.0f / (1.0f / std::max (da, 0.001f) + 1.0f / std::max (d1, 0.001f));
        patchParam (result, ModuleType::env, 0, "sustain") = std::sqrt (std::clamp (s * s * picked->analysis.sustain, 0.0f, 1.0f));
        patchParam (result, ModuleType::env, 0, "decCurve") = picked->analysis.decayCurve;
        notes.add ("Envelope 1 takes the decay the engine had on its own");
    }
    else if (moveDecays)
    {
        bool taken[4] = { true, false, false, false };
        for (const auto& slot : result.modSlots)
            for (int e = 1; e < 4; ++e)
                if (slot.source == modsrc::env1 + e || slot.auxSource == modsrc::env1 + e)
                    taken[e] = true;
        if (result.modSlots.size() < (size_t) kNumModSlots)
            result.modSlots.resize ((size_t) kNumModSlots);

        for (size_t r = 0; r < records.size(); ++r)
        {
            if (records[r].analysis.sustain >= 0.5f)
                continue;
            int env = -1, slot = -1;
            for (int e = 1; e < 4 && env < 0; ++e)
                if (! taken[e])
                    env = e;
            for (int s = 0; s < kFreeSlotSearch && slot < 0; ++s)
                if (slotIsEmpty (result.modSlots[(size_t) s]))
                    slot = s;

            const auto name = oscillatorName (records[r].osc);
            if (env >= 0 && slot >= 0)
            {
                taken[env] = true;
                result.modSlots[(size_t) slot].source = (ModSource) (modsrc::env1 + env);
                envelopes[r] = env;
                slots[r] = slot;
                addNoteOnce (notes, name + ": its decay rides on envelope " + juce::String (env + 1));
            }
            else
            {
                addNoteOnce (notes, name + ": its own decay not carried over (no envelope left free)");
            }
        }
    }

    for (size_t r = 0; r < records.size(); ++r)
    {
        const auto& record = records[r];
        const int osc = record.osc;
        const int env = envelopes[r];

        Patch test = soloOscillator (patch, osc);
        patchParam (test, ModuleType::osc, osc, "type") = 0.0f;
        test.oscSources[(size_t) osc].wavetable = record.table;
        patchParam (test, ModuleType::osc, osc, "wtPos") = 1.0f;
        patchParam (test, ModuleType::osc, osc, "coarse") = (float) record.pitchOffset;
        if (picked != nullptr)
        {
            patchParam (test, ModuleType::env, 0, "decay") = picked->analysis.decay;
            patchParam (test, ModuleType::env, 0, "sustain") = std::sqrt (std::clamp (picked->analysis.sustain, 0.0f, 1.0f));
            patchParam (test, ModuleType::env, 0, "decCurve") = picked->analysis.decayCurve;
        }
        else if (env >= 0)
        {
            setDecayEnvelope (test, env, record.analysis, patchParam (test, ModuleType::env, 0, "release"));
            routeDecayToEnvelope (test, 0, env, osc, patchParam (test, ModuleType::osc, osc, "level"));
        }

        const double soloRms = rmsOver (record.solo, kLevelMatchStart, kLevelMatchEnd);
        const double testRms = rmsOver (renderForExport (test, kLevelMatchFrames / kRate), kLevelMatchStart, kLevelMatchEnd);
        const double ratio = testRms > 1.0e-9 && soloRms >= 0.0 ? soloRms / testRms : 1.0;

        auto& source = result.oscSources[(size_t) osc];
        source.wavetable = record.table;
        source.tableName = record.tableName;
        source.tablePath = {};
        source.tableEmbedded = true;
        source.tableMorph = 0;
        patchParam (result, ModuleType::osc, osc, "wtPos") = 1.0f;
        float& coarse = patchParam (result, ModuleType::osc, osc, "coarse");
        coarse = (float) std::clamp ((double) coarse + record.pitchOffset, -64.0, 64.0);
        const float level = std::clamp ((float) (patchParam (result, ModuleType::osc, osc, "level") * ratio), 0.0f, 1.0f);

        if (env >= 0)
        {
            setDecayEnvelope (result, env, record.analysis, patchParam (result, ModuleType::env, 0, "release"));
            routeDecayToEnvelope (result, slots[r], env, osc, level);
        }
        else
        {
            patchParam (result, ModuleType::osc, osc, "level") = level;
        }
    }
    return result;
}

std::vector<FxNode> filterFxNodes (const std::vector<FxNode>& rack, const FxKindFilter& supported,
                                   juce::StringArray& names)
{
    std::vector<FxNode> kept;
    for (const auto& node : rack)
    {
        if (node.unit == nullptr)
            continue;
        if (supported && ! supported (node.unit->kind))
        {
            names.addIfNotAlreadyThere (fx::fxTypeName (node.unit->kind));
            continue;
        }
        FxNode copy { node.unit, {} };
        for (const auto& band : node.bands)
            copy.bands.push_back (filterFxNodes (band, supported, names));
        kept.push_back (std::move (copy));
    }
    return kept;
}

Patch dropUnsupportedEffects (const Patch& patch, const FxKindFilter& supported, juce::StringArray& dropped)
{
    Patch copy = patch;
    juce::StringArray names;
    for (auto& rack : copy.racks)
        rack = filterFxNodes (rack, supported, names);
    if (names.isEmpty())
        return patch;

    dropped.addArray (names);
    keepLoudness (patch, copy);
    return copy;
}

Patch busEffectsToMainChain (const Patch& patch, const juce::String& format, const FxPlaceOf& placeOf,
                             juce::StringArray& notes)
{
    const auto plays = [] (const FxNode& node) { return node.unit != nullptr && fxUnitPlays (*node.unit); };
    const auto feeds = readBusFeeds (patch);
    if (! feeds.fed (0) && ! feeds.fed (1))
        return patch;

    Patch result = duplicatePatch (patch);
    const auto placeOfUnit = [&placeOf] (const fx::FxUnit& unit)
    { return (size_t) unit.kind < std::size (kMixLaws) ? placeOf (unit) : juce::String(); };
    const auto busName = [] (int bus) { return "Bus " + juce::String (bus + 1); };

    // Each place the format has goes to the Main rack's playing unit, else to the first bus unit
    // for it; a unit that plays nothing holds none.
    std::map<juce::String, int> holders; // place, and the bus (0, 1) whose unit holds it or -1
    auto& main = result.racks[0];
    for (const auto& node : main)
        if (plays (node))
            if (const auto place = placeOfUnit (*node.unit); place.isNotEmpty())
                holders.emplace (place, -1);
    const bool mainPlays = std::any_of (main.begin(), main.end(), plays);

    std::array<std::vector<MovedUnit>, 2> moved;
    std::array<bool, 2> hasUnits {};
    for (const int bus : feeds.order)
    {
        if (! feeds.fed (bus))
            continue;
        for (const auto& node : result.racks[(size_t) bus + 1])
        {
            if (! plays (node))
                continue;
            hasUnits[(size_t) bus] = true;
            auto& unit = *node.unit;
            const auto name = juce::String (fx::fxTypeName (unit.kind)) + " on " + busName (bus);
            const auto place = placeOfUnit (unit);
            if (place.isEmpty())
            {
                addNoteOnce (notes, name + " has no " + format + " counterpart (left out, its level kept)");
                continue;
            }
            if (const auto held = holders.find (place); held != holders.end())
            {
                const auto holder = held->second < 0 ? juce::String ("the Main rack's")
                                                     : busName (held->second) + (held->second == bus ? "'s first" : "'s");
                addNoteOnce (notes, name + " left out (" + format + " holds one " + place + ", " + holder + ")");
                continue;
            }

            // The bus plays dry and wet at 4 level^2 (d, w) of its mix.
            MovedUnit m { node, kMixLaws[(size_t) unit.kind], 0.0, 1.0, 4.0 * std::pow (unitValue (unit, "level"), 2.0) };
            float dry = 0.0f, wet = 1.0f;
            if (m.law != kFullWet)
                fx::mixLawGains (m.law, (float) (0.01 * unitValue (unit, "wet")), dry, wet);
            m.dry = dry;
            m.wet = wet;
            if (m.law == kFullWet && feeds.dry)
            {
                addNoteOnce (notes, name + " left out (an " + fx::fxTypeName (unit.kind) + " has no mix to blend it with the dry sound)");
                continue;
            }
            holders.emplace (place, bus);
            const auto mixed = m.law == kFullWet ? juce::String()
                                                 : juce::String (", mixed as its ") + (feeds.sendsDiffer (bus) ? "largest send plays (its sources send at different levels)" : "send plays");
            addNoteOnce (notes, name + " written in the main chain" + mixed);
            moved[(size_t) bus].push_back (std::move (m));
        }
    }

    // What each bus passes on dry: the sound the other bus meets beside its own sends.
    std::array<double, 2> passed {};
    for (int bus = 0; bus < 2; ++bus)
    {
        if (! feeds.fed (bus))
            continue;
        double dry = feeds.gain[(size_t) bus] * feeds.largest (bus);
        for (const auto& m : moved[(size_t) bus])
            dry *= m.level * m.dry;
        passed[(size_t) bus] = dry;
    }

    std::vector<FxNode> ahead, behind;
    for (const int bus : feeds.order)
    {
        auto& units = moved[(size_t) bus];
        if (units.empty())
            continue;
        const double outside = (feeds.dry ? 1.0 : 0.0) + (feeds.feeder < 0 ? passed[1 - (size_t) bus] : 0.0);
        bool exact = true;
        const auto balance = seriesBalance (units, outside, feeds.gain[(size_t) bus] * feeds.largest (bus), exact);
        juce::StringArray names;
        for (size_t i = 0; i < units.size(); ++i)
        {
            auto& unit = *units[i].node.unit;
            if (units[i].law != kFullWet)
                setFxParamByName (unit, "wet", (float) mixForBalance (units[i].law, balance[i].first, balance[i].second));
            setFxParamByName (unit, "level", 0.5f);
            names.add (fx::fxTypeName (unit.kind));
            (feeds.direct[(size_t) bus] ? behind : ahead).push_back (units[i].node);
        }
        if (units.size() > 1)
        {
            const auto list = names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
            addNoteOnce (notes, busName (bus) + "'s " + list + " written in series in the main chain, their mixes solved together"
                                    + (exact ? juce::String() : juce::String (": each also plays on the dry sound the others pass")));
        }
    }

    // A routing that sends reaches the units in the main chain: one out None or Direct goes
    // through it (one out None whose buses play nothing, to be heard).
    for (int r = 0; r < kNumRoutings; ++r)
    {
        const int dest = feeds.dest[(size_t) r];
        if (dest != kToNone && dest != kToDirect)
            continue;
        int reached = -1;
        bool pastMain = true, fed = false;
        for (const int bus : feeds.order)
        {
            if (! feeds.fed (bus) || ! (feeds.sends[(size_t) bus][(size_t) r] > 0.0f))
                continue;
            fed = true;
            pastMain = pastMain && feeds.direct[(size_t) bus];
            if (reached < 0 && ! moved[(size_t) bus].empty())
                reached = bus;
        }
        if (! (reached >= 0 || (fed && dest == kToNone)))
            continue;
        patchParam (result, ModuleType::route, r, "dest") = (float) kToMain;
        if (reached >= 0 && mainPlays && (dest == kToDirect || pastMain))
            addNoteOnce (notes, juce::String (kRoutingNames[r]) + " sent through the main chain to reach the effects of " + busName (reached)
                                    + ": its sound, which goes past the Main rack's effects in Nemra, meets them too");
    }

    // A unit of the Main rack that plays nothing does not stand for a bus unit's place.
    main.erase (std::remove_if (main.begin(), main.end(), [&] (const FxNode& node)
                { if (node.unit == nullptr || plays (node)) return false;
                  const auto held = holders.find (placeOfUnit (*node.unit));
                  return held != holders.end() && held->second >= 0; }),
                main.end());
    main.insert (main.begin(), ahead.begin(), ahead.end());
    main.insert (main.end(), behind.begin(), behind.end());
    result.racks[1].clear();
    result.racks[2].clear();
    for (int r = 0; r < kNumRoutings; ++r)
        for (const char* id : kSendIds)
            patchParam (result, ModuleType::route, r, id) = 0.0f;
    for (auto& slot : result.modSlots)
        for (int r = 0; r < kNumRoutings; ++r)
            for (int b = 0; b < 2; ++b)
                if (slot.fxParam < 0 && slot.dest >= 0 && slot.dest == sendIndex (r, b))
                    slot = ModSlot();
    const float lost = keepLoudness (patch, result);

    const auto kept = lost > 0.5f ? " (" + juce::String (lost, 1) + " dB of it lost: the main volume is at its top)" : juce::String();
    for (const int bus : feeds.order)
    {
        if (feeds.fed (bus) && ! hasUnits[(size_t) bus])
            addNoteOnce (notes, busName (bus) + " plays no effect: the level its sends add kept in the main volume" + kept);
        if (feeds.fed (bus) && feeds.routed[(size_t) bus])
            addNoteOnce (notes, "Routes on the sends into " + busName (bus) + " left out (its effects mixed as the sends play at the top the routes reach)");
    }
    return result;
}

} // namespace nemra
