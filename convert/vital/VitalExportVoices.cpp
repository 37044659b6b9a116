#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/EngineConfig.h"
#include "engine/dsp/Oversampler.h"
#include "engine/osc/NoiseSubOsc.h"
#include "engine/osc/OscCommon.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceModulation.h"
#include "factory/PatchKit.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>

namespace nemra
{

namespace
{

constexpr ModuleType osc = ModuleType::osc;
constexpr ModuleType filt = ModuleType::filt;
constexpr ModuleType env = ModuleType::env;
constexpr ModuleType route = ModuleType::route;
constexpr int kNoiseRoute = 3;
constexpr int kFilterOneOut = 5; // filter 1's output route
constexpr double kVitalTransposeReach = 48.0; // Vital's transposes, semitones either way

/** The level change in dB of a source's way through the filters at a filter balance, as the
    import reads it. */
double filterPathDb (const VitalExport& ex, float balance)
{
    return vitalFilterPathDb (ex.filterDb, ex.serial, balance);
}

juce::String choiceLabel (ModuleType module, const char* id, int index)
{
    const auto& spec = moduleInfo (module).specs[paramIndexInModule (module, id)];
    if (index < 0 || index >= spec.numChoices)
        return {};
    return juce::String (juce::CharPointer_UTF8 (spec.choiceLabels[index]));
}

double noteOfHz (double hz)
{
    return 69.0 + 12.0 * std::log2 (std::max (hz, 1.0) / 440.0);
}

/** Vital's distortion type for an own warp mode of oscillator `osc`; 0 when Vital has none. A
    warp by the oscillator or noise written as Vital's sample (`sampleSource`: 0..2 an oscillator,
    3 the noise, -1 none) is Vital's warp by its sample. */
int vitalWarpType (int mode, const juce::String& label, int osc, int sampleSource)
{
    // "Osc" is the first of the two other oscillators, "Osc 2" the second, as Vital counts them.
    const int first = osc == 0 ? 1 : 0, second = osc == 2 ? 1 : 2;
    const bool bySample = (sampleSource == 3 && label.endsWith ("(Noise)")) || (sampleSource == first && label.endsWith ("(Osc)"))
                          || (sampleSource == second && label.endsWith ("(Osc 2)"));
    if (bySample && (label.startsWith ("PD (") || label.startsWith ("FM (")))
        return 9;
    if (bySample && label.startsWith ("RM ("))
        return 12;

    switch (mode)
    {
        case 1: return 1;
        case 4: return 4;
        case 8: return 5;
        case 5: return 6;
        case 15: return 3;
        default: break;
    }
    static const std::pair<const char*, int> named[] = { { "PD (Osc)", 7 }, { "PD (Osc 2)", 8 }, { "FM (Osc)", 7 },
                                                         { "FM (Osc 2)", 8 }, { "RM (Osc)", 10 }, { "RM (Osc 2)", 11 } };
    for (const auto& [name, type] : named)
        if (label == name)
            return type;
    return 0;
}

/** The sample as 16-bit integers on the scale Vital samples are read with (1.0 is 32768), so
    that a sample read from a Vital preset is written back unchanged. */
std::vector<std::int16_t> sampleShorts (const std::vector<float>& samples)
{
    std::vector<std::int16_t> out (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const float x = std::isnan (samples[i]) ? 0.0f : samples[i];
        out[i] = (std::int16_t) std::clamp (32768.0f * x, -32768.0f, 32767.0f);
    }
    return out;
}

/** The Vital level (0..1) the import reads back as the own level: its square times `factor`,
    in single precision. */
double vitalLevelFor (float ownLevel, double factor)
{
    const auto read = [factor] (double x) { return (float) ((float) (x * x) * factor); };
    return std::clamp (settleVitalSetting (read, ownLevel, std::sqrt (std::clamp (ownLevel / factor, 0.0, 1.0))), 0.0, 1.0);
}

constexpr int kToNone = 3; // a routing's "dest": Filter, Main, Direct, None

/** Where Vital plays the source on route instance r: filter 1, 2 or both (0..2), the effects (3)
    or past them (4), with the level change of its way there in dB as the import reads it, and
    what it cannot play of the source (empty when nothing). The own filter that is off passes
    the share of the source it takes on (into filter 2 where filter 1 feeds it, else past the
    filters); Vital's passes nothing: the source goes where its larger share plays (past the
    filters at equal shares, the unfiltered share the louder). A source out
    None is heard nowhere: its callers write it silent. */
struct VitalWay
{
    double destination = 3.0;
    double pathDb = 0.0;
    juce::String lost;
};

VitalWay vitalWay (const VitalExport& ex, int r)
{
    const float dest = ex.value (route, r, "dest");
    if (dest >= 0.5f)
        return { dest > 1.5f ? 4.0 : 3.0, 0.0, {} };

    const float balance = ex.value (route, r, "filterBal");
    const bool on1 = ex.on (filt, 0, "enable"), on2 = ex.on (filt, 1, "enable");
    const double destination = balance < -kVitalOneFilterBalance ? 0.0 : (balance > kVitalOneFilterBalance ? 1.0 : 2.0);
    if (on1 && on2)
    {
        juce::String lost;
        if (balance != 0.0f && std::abs (balance) != 100.0f)
            lost = "its filter balance " + juce::String (juce::roundToInt (balance)) + " written as "
                   + (destination == 2.0 ? juce::String ("both filters at equal shares")
                                         : "filter " + juce::String ((int) destination + 1) + " alone, at its share");
        return { destination, filterPathDb (ex, balance), lost };
    }
    // Vital plays a source past the filters where every filter it goes to is off.
    if (! on1 && ! on2)
        return { destination, 0.0, {} };
    if (! on1 && ex.value (route, kFilterOneOut, "dest") < 0.5f)
        return { 1.0, filterPathDb (ex, 100.0f), {} };

    const double toFirst = 0.5 - 0.005 * std::clamp ((double) balance, -100.0, 100.0);
    const double filtered = on1 ? toFirst : 1.0 - toFirst, passed = 1.0 - filtered;
    if (filtered == 0.0)
        return { destination, 0.0, {} };
    const auto number = [] (bool first) { return juce::String (first ? 1 : 2); };
    if (filtered > passed)
        return { on1 ? 0.0 : 1.0, filterPathDb (ex, on1 ? -100.0f : 100.0f) - 20.0 * std::log10 (filtered),
                 passed > 0.0 ? "its share into filter " + number (! on1) + ", which is off and passes it on, not written (Vital's passes nothing)"
                              : juce::String() };
    return { 3.0, -20.0 * std::log10 (passed),
             filtered > 0.0 ? "written past the filters at the share filter " + number (! on1) + ", which is off, passes on; its share through filter "
                                  + number (on1) + " not written"
                            : juce::String() };
}

/** Names what Vital cannot play of the source on route instance r at its destination. */
void noteVitalWay (VitalExport& ex, int r, const juce::String& label)
{
    if (const auto way = vitalWay (ex, r); way.lost.isNotEmpty())
        ex.note (label + ": " + way.lost);
}

/** Whether the source on route instance r goes out nowhere. */
bool outNowhere (const VitalExport& ex, int r)
{
    return ex.value (route, r, "dest") > (float) kToNone - 0.5f;
}

/** Whether another oscillator that sounds warps its wave by oscillator `osc`'s (its FM, PD or RM
    from an oscillator): Vital's warps read an oscillator only while it is on. */
bool warpsAnother (const VitalExport& ex, int osc, int sampleSource)
{
    for (int j = 0; j < 3; ++j)
        if (j != osc && ex.on (ModuleType::osc, j, "enable"))
            if (const int type = vitalWarpType (roundToIntChecked (ex.value (ModuleType::osc, j, "warpMode")),
                                                choiceLabel (ModuleType::osc, "warpMode", roundToIntChecked (ex.value (ModuleType::osc, j, "warpMode"))),
                                                j, sampleSource);
                type == 7 || type == 8 || type == 10 || type == 11)
                return true;
    return false;
}

void writeWarp (VitalExport& ex, int i, const juce::String& prefix, const juce::String& letter, int sampleSource)
{
    const int mode = roundToIntChecked (ex.value (osc, i, "warpMode"));
    const auto label = choiceLabel (osc, "warpMode", mode);
    const int type = vitalWarpType (mode, label, i, sampleSource);
    if (type == 0)
    {
        if (mode >= 1)
            ex.note ("Oscillator " + letter + ": its warp has no Vital counterpart");
        return;
    }
    const double lo = type == 6 ? 0.35 : (type == 1 ? 0.5 : 0.0);
    // The own FM warps modulate the frequency: their index matches Vital's phase modulation for
    // a modulator near 230 Hz at 0.56 sqrt (x).
    const bool frequencyModulation = label.startsWith ("FM (");
    const auto law = [type, frequencyModulation] (double x)
    { return frequencyModulation ? 0.56 * std::sqrt (std::clamp (x, 0.0, 1.0)) : vitalWarpAmount (type, x); };
    ex.set (prefix + "distortion_type", type);
    ex.set (prefix + "distortion_amount", invertVitalSetting (law, ex.value (osc, i, "warp"), lo, 1.0));
}

/** The power the import reads back as the bend `own` exactly, given the import's law `bendOf`
    and the power the fit found on Vital's powers -12..12 in steps of 0.5 (single precision): the
    fit's where it reads back so; else the power in quarter steps within that reach nearest the
    fit's that does (the import reads every bend within the reach as one of theirs); past the
    reach, the power between two of Vital's quarter steps out to -20 or 20 whose bends hold `own`
    between them, nearest the fit's, that halving the step lands on; else the fit's. */
double exactVitalPower (const std::function<float (double)>& bendOf, double power, float own)
{
    if (bendOf ((float) power) == own)
        return (float) power;
    std::optional<double> exact;
    for (int i = 0; i <= kVitalPowerSteps; ++i)
        if (const double p = -kVitalPowerReach + kVitalPowerStep * i; ! (exact && std::abs (*exact - power) <= std::abs (p - power)) && bendOf (p) == own)
            exact = p;
    if (exact)
        return *exact;

    constexpr double kReach = 20.0;
    std::optional<std::pair<float, float>> bracket;
    double nearest = 1.0e9;
    for (const double from : { -kReach, kVitalPowerReach })
    {
        float lower = bendOf (from);
        for (double a = from; a < from + kReach - kVitalPowerReach; a += kVitalPowerStep)
        {
            const float upper = bendOf (a + kVitalPowerStep);
            if (std::min (lower, upper) <= own && own <= std::max (lower, upper))
                if (const double d = std::abs (a + 0.5 * kVitalPowerStep - power); d < nearest)
                    nearest = d, bracket = std::pair ((float) a, (float) (a + kVitalPowerStep));
            lower = upper;
        }
    }
    if (! bracket)
        return (float) power;
    auto [a, b] = *bracket;
    const bool rising = bendOf (a) <= bendOf (b);
    for (int i = 0; i < 64; ++i)
    {
        const float m = 0.5f * (a + b);
        if (m == a || m == b)
            break;
        const float bend = bendOf (m);
        if (bend == own)
            return m;
        if ((bend < own) == rising)
            a = m;
        else
            b = m;
    }
    for (const float p : { a, b })
        if (bendOf (p) == own)
            return p;
    return (float) power;
}

/** Envelope 1's power of a segment (0 attack, 1 decay, 2 release) that the import reads back as
    the own bend: fitVitalEnvelopePower's, made exact where the import reaches the bend. */
double vitalEnvelopeOnePower (double sustain, int segment, float own)
{
    return exactVitalPower ([sustain, segment] (double p) { return vitalEnvelopeBend (segment, p, sustain); },
                            fitVitalEnvelopePower (sustain, segment, own), own);
}

} // namespace

double vitalResonanceFor (const VitalFilterDesc& desc, double cutoff, double ownResonance, bool effect, bool wholeBand)
{
    return invertVitalSetting ([&desc, cutoff, effect, wholeBand] (double x) {
        return vitalFilterResonance (desc, cutoff, effect ? vitalFxFilterResonance (desc.model, x, wholeBand) : x);
    }, ownResonance, 0.0, 1.0);
}

double vitalCutoffFor (float ownCutoff, double keyTrackOffset)
{
    const double note = noteOfHz (cutoffToHz (ownCutoff)) + keyTrackOffset;
    if (! (note > 8.0 && note < 136.0))
        return note;
    return settleVitalSetting ([keyTrackOffset] (double c) { return hzToCutoff ((float) midiNoteToHz (c - keyTrackOffset)); },
                               ownCutoff, note);
}

namespace
{

/** The partial key track of filter f that a plain route from the Note source on its cutoff plays
    (the last such route, where the import puts the one it makes of a key track; its slot is then
    taken), none when no route does. */
std::optional<double> partialKeytrack (VitalExport& ex, int f)
{
    const int freq = paramRegistry().valueIndex (filt, f, paramIndexInModule (filt, "freq"));
    for (int m = (int) ex.patch.modSlots.size() - 1; m >= 0; --m)
    {
        const auto& slot = ex.patch.modSlots[(size_t) m];
        if (slot.source != modsrc::note || slot.auxSource != modsrc::none || slot.dest != freq || slot.fxParam >= 0 || slot.curveOn
            || ex.value (ModuleType::mod, m, "curve") != 0.0f || ex.on (ModuleType::mod, m, "bipolar"))
            continue;
        if (const auto k = vitalPartialKeytrack (ex.value (ModuleType::mod, m, "amount")))
        {
            ex.keytrackSlots[(size_t) f] = m;
            return k;
        }
    }
    return std::nullopt;
}

} // namespace

namespace
{

/** Vital settings of a voice filter that the export may write: Vital plays each as the kind of
    filter the import reads it back as. */
struct FilterChoice
{
    int model = 0, style = 0;
    double blend = 0.0;
};

/** Vital's blend (single precision) that the import reads back as the own morph at `var` under a
    model and style: an equal-power mix of the state-variable models' passes, else a crossfade. */
double morphBlendFor (int model, int style, double var)
{
    const auto place = [model, style] (double b) { return vitalBlendPlace (model, style, b, 60.0, 0.0).var; };
    const bool stateVariable = model == 0 || model == 1 || model == 3;
    const double b = stateVariable ? vitalSvfBlendForMorph (var) : std::clamp (var / 50.0, 0.0, 2.0);
    return std::clamp (settleVitalSetting (place, var, b), 0.0, 2.0);
}

/** The settings to try for an own filter, first the model, style and blend its type has always
    been written as, then the other models Vital plays as that kind of filter: the state-variable
    and ladder models at each pass and at the morph's place (`var`), the notch style, the ladder's
    24 dB low pass and notch of its notch style, the diode's 24 dB style, the formant, comb and
    phaser models. */
std::vector<FilterChoice> filterChoices (int model, int style, double blend, double var)
{
    std::vector<FilterChoice> out;
    const auto add = [&out] (FilterChoice c)
    {
        if (std::none_of (out.begin(), out.end(), [&c] (const FilterChoice& o) { return o.model == c.model && o.style == c.style && o.blend == c.blend; }))
            out.push_back (c);
    };
    add ({ model, style, isVitalNotchStyle (model, style) ? kVitalNotchBlend : blend });
    for (const int m : { model, 0, 3, 1, 2, 4 })
        for (const int s : { style, 0, 1 })
            if (m <= 4 && s <= 1)
                for (const double b : { blend, morphBlendFor (m, s, var), 0.0, 1.0, 2.0 })
                    add ({ m, s, b });
    for (const int m : { 0, 3, 1 })
        add ({ m, 2, kVitalNotchBlend });
    for (const FilterChoice c : { FilterChoice { 2, 2, 0.0 }, FilterChoice { 2, 2, 1.0 }, FilterChoice { 4, 2, 0.0 } })
        add (c);
    for (const int m : { 5, 6, 7 })
        for (const int s : { 0, 1 })
            add ({ m, s, 0.0 });
    return out;
}

/** A filter as the export writes it: the Vital settings and what the import makes of them. */
struct WrittenFilter
{
    FilterChoice choice;
    double resonance = 0.0, drive = 0.0;
    VitalVoiceFilter made; // read at the cutoff where the filter is held
    double gainDb = 0.0;   // read at its cutoff
};

/** Whether a route that plays moves filter f's morph (`var`): the route writer writes it on
    Vital's blend, which the import then plays on the morph at any blend. */
bool blendRouted (const VitalExport& ex, int f)
{
    const int var = paramRegistry().valueIndex (filt, f, paramIndexInModule (filt, "var"));
    return std::any_of (ex.routes.begin(), ex.routes.end(),
                        [var] (const PlayedRoute& r) { return r.route.dest == var && r.route.fxParam < 0 && r.plays(); });
}

} // namespace

void exportVitalFilters (VitalExport& ex)
{
    for (int f = 0; f < 2; ++f)
    {
        const auto number = juce::String (f + 1);
        const auto prefix = "filter_" + number + "_";
        const bool on = ex.on (filt, f, "enable");
        ex.set (prefix + "on", on ? 1.0 : 0.0);
        if (! on)
            continue;

        const int type = std::clamp (roundToIntChecked (ex.value (filt, f, "type")), 0, 107);
        const auto label = choiceLabel (filt, "type", type);
        int model = 0, style = 0;
        double blend = 0.0;
        const bool known = vitalFilterModel (label, model, style, blend);

        const bool keyTrack = ex.on (filt, f, "keyTrack");
        // A route from the Note source that plays Vital's partial key track goes as that.
        double track = keyTrack ? 1.0 : 0.0;
        if (! keyTrack)
            if (const auto partial = partialKeytrack (ex, f))
                track = *partial;
        const double offset = keyTrack ? 28.0 : kVitalKeytrackSpan * track;
        double cutoff = vitalCutoffFor (ex.value (filt, f, "freq"), offset);
        cutoff = cutoff < 8.0 ? 8.0 : std::min (cutoff, 136.0);
        // The import reads the resonance where envelopes hold the filter, the level where it rests.
        const double held = vitalHeldCutoff (ex.patch, f, cutoff);

        const float var = ex.value (filt, f, "var"), reso = ex.value (filt, f, "reso"), drive = ex.value (filt, f, "drive");
        const bool routed = blendRouted (ex, f);
        const auto write = [&] (const FilterChoice& c)
        {
            WrittenFilter w;
            w.choice = c;
            const double b = (float) c.blend;
            const auto read = [&] (double r, double d, double at) { return vitalVoiceFilter (c.model, c.style, b, b, at, r, d, routed); };
            // Models the import reads straight take the resonance as a share of the own one.
            const double straight = std::clamp (reso * 0.01, 0.0, 1.0);
            w.resonance = (float) (read (straight, 0.0, held).reso == (float) (100.0 * straight)
                                       ? straight
                                       : invertVitalSetting ([&] (double x) { return read (x, 0.0, held).reso; }, reso, 0.0, 1.0));
            w.drive = (float) std::clamp (drive / vitalDriveFactor (c.model), 0.0, 20.0);
            w.made = read (w.resonance, w.drive, held);
            w.gainDb = read (w.resonance, w.drive, cutoff).gainDb;
            return w;
        };
        const auto near = [] (float a, float b) { return std::abs (a - b) <= 5.0e-4f; };
        const auto shape = [&] (const WrittenFilter& w) { return w.made.type == type && near (w.made.var, var); };

        // The settings of its type, unless they give another type or morph back, or a resonance or
        // drive short of the filter's (at the least resonance they reach, Vital plays the filter
        // nearer than another model would). Then the first of the other settings that the import
        // reads back as this filter value for value; where none does, the settings of its type.
        auto chosen = write ({ model, style, isVitalNotchStyle (model, style) ? kVitalNotchBlend : blend });
        if (! shape (chosen) || chosen.made.reso < reso - 5.0e-4f || chosen.made.drive < drive - 5.0e-4f)
        {
            for (const auto& c : filterChoices (model, style, blend, var))
                if (auto w = write (c); shape (w) && near (w.made.reso, reso) && near (w.made.drive, drive))
                {
                    chosen = w;
                    break;
                }
        }
        if (! known && chosen.made.type != type)
            ex.note ("Filter " + number + ": " + label + " written as Vital's analog low pass");
        else if (label.startsWith ("L/P/H") && var > 0.5f)
            ex.note ("Filter " + number + ": " + label + " written as Vital's dirty low pass, without its morph");

        const auto& c = chosen.choice;
        ex.set (prefix + "model", c.model);
        ex.set (prefix + "style", c.style);
        ex.set (prefix + "blend", c.blend);
        ex.set (prefix + "resonance", chosen.resonance);
        ex.set (prefix + "cutoff", cutoff);
        ex.set (prefix + "keytrack", track);
        ex.set (prefix + "drive", chosen.drive);
        ex.set (prefix + "mix", ex.value (filt, f, "wet") * 0.01);
        ex.filterDb[(size_t) f] = chosen.gainDb;
    }
}

namespace
{

/** True when the own source plays a sample that the export writes as Vital's sample. */
bool playsSample (const std::shared_ptr<const dsp::SampleBuffer>& sample)
{
    return sample != nullptr && ! sample->left.empty();
}

/** What the export writes as Vital's sample: the first oscillator that plays one (0..2), else the
    noise when it plays its own (3), else none (-1). */
int vitalSampleSource (const VitalExport& ex)
{
    for (int i = 0; i < 3; ++i)
        if (ex.on (osc, i, "enable") && ! outNowhere (ex, i) && roundToIntChecked (ex.value (osc, i, "type")) == 1
            && playsSample (ex.patch.oscSources[(size_t) i].sample))
            return i;
    constexpr ModuleType noise = ModuleType::noise;
    const bool ownSample = ex.on (noise, 0, "enable") && roundToIntChecked (ex.value (noise, 0, "noiseType")) == 0 && playsSample (ex.patch.noiseSample);
    return ownSample ? 3 : -1;
}

} // namespace

double takeVitalVelocityTrack (Patch& sound)
{
    // The import lowers each playing oscillator's level and the noise's by (1 - v)^2 and gives it
    // back through a route from velocity on it, in that order, one slot after the other: on the
    // level's normalised (square root) scale the route's amount is v times the level's top.
    const auto& registry = paramRegistry();
    const auto plain = [&] (int m, int dest)
    {
        const auto& slot = sound.modSlots[(size_t) m];
        if (slot.source != modsrc::velocity || slot.auxSource != modsrc::none || slot.dest != dest || slot.fxParam >= 0 || slot.curveOn
            || slot.auxCurveOn)
            return false;
        for (int p = 0; p < kNumModParams; ++p)
            if (const auto& spec = modParamSpecs[p];
                std::string_view (spec.id) != "amount" && sound.values[(size_t) registry.valueIndex (ModuleType::mod, m, p)] != spec.defaultValue)
                return false;
        return patchParam (sound, ModuleType::mod, m, "amount") >= 0.0f;
    };

    struct Tracked
    {
        ModuleType module;
        int instance, slot;
    };
    std::vector<Tracked> found;
    for (int i = 0; i < 4; ++i)
    {
        const auto module = i < 3 ? osc : ModuleType::noise;
        const int instance = i < 3 ? i : 0;
        if (patchParam (sound, module, instance, "enable") <= 0.5f)
            continue;
        const int dest = registry.valueIndex (module, instance, paramIndexInModule (module, "level"));
        int slot = -1;
        for (int m = (int) sound.modSlots.size() - 1; m >= 0 && slot < 0; --m)
            if (plain (m, dest))
                slot = m;
        if (slot < 0 || (! found.empty() && slot != found.back().slot + 1))
            return 0.0;
        found.push_back ({ module, instance, slot });
    }

    double track = -1.0;
    for (const auto& t : found)
    {
        const double a = 0.01 * patchParam (sound, ModuleType::mod, t.slot, "amount");
        const double level = patchParam (sound, t.module, t.instance, "level");
        if (a == 0.0 && level == 0.0)
            continue; // silent at any tracking
        const double v = a / (std::sqrt (level) + a);
        if (track < 0.0)
            track = v;
        else if (std::abs (v - track) > 1.0e-4)
            return 0.0;
    }
    if (! (track > 0.001 && track <= 1.0))
        return 0.0;

    for (const auto& t : found)
    {
        auto& level = patchParam (sound, t.module, t.instance, "level");
        const double top = std::sqrt ((double) level) + 0.01 * patchParam (sound, ModuleType::mod, t.slot, "amount");
        level = (float) std::min (top * top, 1.0);
        sound.modSlots[(size_t) t.slot] = ModSlot();
        patchParam (sound, ModuleType::mod, t.slot, "amount") = 0.0f;
    }
    return track;
}

void exportVitalOscillators (VitalExport& ex)
{
    const int sampleSource = ex.sampleTaken ? -1 : vitalSampleSource (ex);
    for (int i = 0; i < 3; ++i)
    {
        const auto prefix = "osc_" + juce::String (i + 1) + "_";
        const auto letter = juce::String::charToString ((juce::juce_wchar) ('A' + i));
        const bool enabled = ex.on (osc, i, "enable");
        const int kind = roundToIntChecked (ex.value (osc, i, "type"));
        const int voices = roundToIntChecked (ex.value (osc, i, "unison"));

        // As the import will read them: the blend and spread in single precision.
        const double uniDb = voices < 2 ? 0.0
                                        : vitalUnisonGainDb (voices, (float) vitalUnisonBlendForOwn (ex.value (osc, i, "uniBlend")),
                                                             (float) (0.01 * ex.value (osc, i, "uniWidth")));
        const auto way = vitalWay (ex, i);
        // The import gives only the oscillators that play their level's gains.
        ex.levelFactors[(size_t) i] = enabled ? std::pow (10.0, 0.05 * uniDb + 0.05 * way.pathDb) : 1.0;
        const double level = vitalLevelFor (ex.value (osc, i, "level"), ex.levelFactors[(size_t) i]);

        const double destination = way.destination;

        // An oscillator out None is heard nowhere: it is written off, or on at level 0 where
        // another oscillator's warp reads it.
        const bool sounds = enabled && ! outNowhere (ex, i);
        const bool warpSourceOnly = enabled && ! sounds && warpsAnother (ex, i, sampleSource);
        if (sounds)
            noteVitalWay (ex, i, "Oscillator " + letter);

        const auto& source = ex.patch.oscSources[(size_t) i];
        const auto& sample = source.sample;
        if (sounds && kind == 1 && playsSample (sample) && ! ex.sampleTaken)
        {
            ex.sample->setProperty ("samples", vitalSamplesBase64 (sampleShorts (sample->left)));
            ex.sample->setProperty ("length", (int) sample->left.size());
            ex.sample->setProperty ("sample_rate", sample->sampleRate);
            ex.sample->setProperty ("name", juce::String (sample->name));
            ex.set ("sample_on", 1.0);
            ex.set ("sample_level", level);
            ex.set ("sample_pan", ex.value (osc, i, "pan") * 0.02);
            ex.set ("sample_loop", ex.on (osc, i, "loopMode") ? 1.0 : 0.0);
            ex.set ("sample_keytrack", ex.on (osc, i, "pitchTrack") ? 1.0 : 0.0);
            ex.set ("sample_destination", destination);
            // A pitch past Vital's transpose is written at its end.
            const double transpose = 12.0 * ex.value (osc, i, "octave") + ex.value (osc, i, "semi") + ex.value (osc, i, "coarse");
            const double written = std::clamp (transpose, -kVitalTransposeReach, kVitalTransposeReach);
            if (written != transpose)
                ex.note ("Oscillator " + letter + ": its pitch " + (transpose < 0.0 ? "below Vital's lowest" : "above Vital's highest")
                         + " sample transpose, written at " + juce::String ((int) written) + " semitones");
            ex.set ("sample_transpose", written);
            ex.set ("sample_tune", ex.value (osc, i, "fine") * 0.01);
            ex.set (prefix + "on", 0.0);
            ex.wavetables.add (writeVitalWavetable (nullptr, "Init"));
            ex.sampleTaken = true;
            continue;
        }

        if (sounds && kind != 0)
            ex.note ("Oscillator " + letter + ": this oscillator type is written as a saw");
        ex.set (prefix + "on", sounds || warpSourceOnly ? 1.0 : 0.0);
        // The import turned a synced oscillator's table so that the own warp reads it as Vital
        // does: turn it back.
        auto written = kind == 0 ? source.wavetable : nullptr;
        if (roundToIntChecked (ex.value (osc, i, "warpMode")) == 1)
            centreVitalSync (written, dsp::PhaseWarp (dsp::WarpKind::sync, ex.value (osc, i, "warp"), 0.0f, nullptr).factor, -1);
        const auto* table = written.get();
        ex.wavetables.add (writeVitalWavetable (table, source.tableName));
        if (! sounds && ! warpSourceOnly)
            continue;

        const bool track = ex.on (osc, i, "pitchTrack");
        const double wtPos = ex.value (osc, i, "wtPos");
        const double detune = ex.value (osc, i, "uniDetune");
        ex.set (prefix + "level", sounds ? level : 0.0);
        ex.set (prefix + "pan", ex.value (osc, i, "pan") * 0.02);
        // A Vital oscillator that ignores the keyboard reads an octave lower on import: make up for it.
        ex.set (prefix + "transpose", 12.0 * ex.value (osc, i, "octave") + ex.value (osc, i, "semi") + ex.value (osc, i, "coarse")
                                          + (track ? 0.0 : 12.0));
        ex.set (prefix + "tune", ex.value (osc, i, "fine") * 0.01);
        ex.set (prefix + "wave_frame", table != nullptr && table->frameCount >= 2 ? 256.0 * (wtPos - 1.0) / 255.0 : 0.0);
        ex.set (prefix + "unison_voices", voices);
        ex.set (prefix + "unison_detune", vitalUnisonDetuneForOwn (detune));
        ex.set (prefix + "detune_range", ex.value (osc, i, "uniRange"));
        ex.set (prefix + "detune_power", vitalUnisonPowerForOwnMode (roundToIntChecked (ex.value (osc, i, "uniMode"))));
        ex.set (prefix + "unison_blend", vitalUnisonBlendForOwn (ex.value (osc, i, "uniBlend")));
        ex.set (prefix + "stereo_spread", 0.01 * ex.value (osc, i, "uniWidth"));
        ex.set (prefix + "phase", ex.value (osc, i, "phase") / 360.0);
        ex.set (prefix + "random_phase", 0.01 * ex.value (osc, i, "randPhase"));
        ex.set (prefix + "midi_track", track ? 1.0 : 0.0);
        ex.set (prefix + "destination", sounds ? destination : 4.0);
        writeWarp (ex, i, prefix, letter, sampleSource);
    }
}

namespace
{

/** One second, looped, of a generated own noise as the noise plays it at level 1 before its pan
    gain: its generator at the rate the sound's quality renders voices at, through its colour
    filter and the voices' downsampling to kNoiseSampleRate. One channel at the power of both
    (the stereo spread takes power from the right). Its end fades into what follows its start,
    so that the loop does not click. */
constexpr int kNoiseSampleRate = 44100;

std::vector<float> generatedNoiseSecond (int type, float colour, float stereo, int quality)
{
    int stages = std::clamp (quality, 0, 3);
    while (stages > 0 && (double) (1 << stages) * kNoiseSampleRate > kMaxOversampledRate)
        --stages;
    const int factor = 1 << stages;
    constexpr int kSettle = kNoiseSampleRate / 2, kFade = kNoiseSampleRate / 20;
    constexpr int kFrames = kSettle + kNoiseSampleRate + kFade;

    NoiseOscillator generator;
    generator.prepare ((float) (kNoiseSampleRate * factor));
    generator.start (1, 0.0f, 0.0f, 0);
    std::vector<float> left ((size_t) (kFrames * factor)), right (left.size());
    generator.render (type, nullptr, nullptr, 1.0f, false, stereo, colour, left.data(), right.data(), (int) left.size());
    dsp::Oversampler downLeft, downRight;
    downLeft.prepare (stages, kFrames);
    downRight.prepare (stages, kFrames);
    std::vector<float> played ((size_t) kFrames), other ((size_t) kFrames);
    downLeft.downsample (left.data(), played.data(), kFrames);
    downRight.downsample (right.data(), other.data(), kFrames);
    double powerLeft = 0.0, powerRight = 0.0;
    for (size_t i = kSettle; i < played.size(); ++i)
    {
        powerLeft += (double) played[i] * played[i];
        powerRight += (double) other[i] * other[i];
    }
    if (powerLeft > 0.0)
        for (auto& x : played)
            x = (float) (x * std::sqrt (0.5 * (powerLeft + powerRight) / powerLeft));

    std::vector<float> second (played.begin() + kSettle, played.begin() + kSettle + kNoiseSampleRate);
    for (int i = 0; i < kFade; ++i)
    {
        // Equal power: the two stretches are unrelated noise.
        const double t = (i + 0.5) / kFade;
        const double before = played[(size_t) i + kSettle - kFade];
        auto& x = second[(size_t) (kNoiseSampleRate - kFade + i)];
        x = (float) (std::sqrt (1.0 - t) * x + std::sqrt (t) * before);
    }
    return second;
}

} // namespace

void exportVitalNoise (VitalExport& ex)
{
    constexpr ModuleType noise = ModuleType::noise;
    if (ex.sampleTaken || ! ex.on (noise, 0, "enable") || outNowhere (ex, kNoiseRoute))
        return;

    // Vital's sample plays the noise: the noise's own sample with its settings, or one second of
    // the generated noise as the noise plays it. The import plays Vital's sample on the noise at
    // its noise level law times the filter path's gain.
    const auto& sample = ex.patch.noiseSample;
    const int type = std::clamp (roundToIntChecked (ex.value (noise, 0, "noiseType")), (int) noiseSample, (int) noiseGeiger);
    const bool ownSample = type == noiseSample && sample != nullptr && ! sample->left.empty();
    const auto way = vitalWay (ex, kNoiseRoute);
    const double factor = kVitalSampleOnNoiseLevel * std::pow (10.0, 0.05 * way.pathDb);
    ex.set ("sample_on", 1.0);
    ex.set ("sample_level", vitalLevelFor (ex.value (noise, 0, "level"), factor));
    ex.set ("sample_pan", ex.value (noise, 0, "pan") * 0.02);
    ex.set ("sample_destination", way.destination);
    noteVitalWay (ex, kNoiseRoute, "Noise");
    const float colour = 0.01f * ex.value (noise, 0, "colourFilter");
    if (! ownSample)
    {
        const int generated = type == noiseSample ? (int) noiseWhite : type;
        const auto second = generatedNoiseSecond (generated, colour, 0.01f * ex.value (noise, 0, "stereo"),
                                                  roundToIntChecked (ex.value (ModuleType::global, 0, "quality")));
        ex.sample->setProperty ("samples", vitalSamplesBase64 (sampleShorts (second)));
        ex.sample->setProperty ("length", (int) second.size());
        ex.sample->setProperty ("sample_rate", kNoiseSampleRate);
        ex.sample->setProperty ("name", choiceLabel (noise, "noiseType", generated) + " Noise");
        ex.set ("sample_loop", 1.0);
        if (ex.value (noise, 0, "stereo") > 0.0f)
            ex.note ("Noise: written in one channel (Vital's sample plays the same noise on both sides, without its stereo)");
        return;
    }

    if (std::abs (colour - 0.5f) > 0.01f)
        ex.note ("Noise: its sample written without its colour filter (Vital's sample has none)");
    ex.sample->setProperty ("samples", vitalSamplesBase64 (sampleShorts (sample->left)));
    ex.sample->setProperty ("length", (int) sample->left.size());
    ex.sample->setProperty ("sample_rate", sample->sampleRate);
    ex.sample->setProperty ("name", juce::String (sample->name));
    ex.set ("sample_keytrack", ex.on (noise, 0, "pitchTrack") ? 1.0 : 0.0);
    ex.set ("sample_loop", ex.on (noise, 0, "oneShot") ? 0.0 : 1.0);
    // The import's pitch: 0.5 + n / 96 up, 0.5 + n / 376.8 down, for n semitones within Vital's
    // transpose; a pitch past it is written at its end.
    const double pitch = ex.value (noise, 0, "pitch") - 0.5;
    const double transpose = std::round (pitch >= 0.0 ? 96.0 * pitch : 376.8 * pitch);
    const double written = std::clamp (transpose, -kVitalTransposeReach, kVitalTransposeReach);
    if (written != transpose)
        ex.note (juce::String ("Noise: its pitch ") + (transpose < 0.0 ? "below Vital's lowest" : "above Vital's highest")
                 + " sample transpose, written at " + juce::String ((int) written) + " semitones");
    ex.set ("sample_transpose", written);
    ex.set ("sample_tune", ex.value (noise, 0, "fine"));
}

void exportVitalEnvelopes (VitalExport& ex)
{
    for (int e = 0; e < 4; ++e)
    {
        const auto prefix = "env_" + juce::String (e + 1) + "_";
        for (const char* id : { "attack", "hold", "decay", "release" })
            ex.set (prefix + id, std::pow (std::clamp ((double) ex.value (env, e, id), 0.0, 32.0), 0.25));

        const double s = ex.value (env, e, "sustain");
        const float attackCurve = ex.value (env, e, "atkCurve");
        const float decayCurve = ex.value (env, e, "decCurve");
        const float releaseCurve = ex.value (env, e, "relCurve");
        if (e == 0)
        {
            ex.set (prefix + "sustain", s);
            ex.set (prefix + "attack_power", vitalEnvelopeOnePower (s, 0, attackCurve));
            // Where routes move the sustain, exportVitalDecayUnderRoutes writes it again once they are written.
            ex.set (prefix + "decay_power", vitalEnvelopeOnePower (s, 1, decayCurve));
            ex.set (prefix + "release_power", vitalEnvelopeOnePower (s, 2, releaseCurve));
        }
        else
        {
            ex.set (prefix + "sustain", s * s);
            ex.set (prefix + "attack_power", dsp::bendToCurvature (attackCurve));
            ex.set (prefix + "decay_power", -dsp::bendToCurvature (decayCurve));
            ex.set (prefix + "release_power", -dsp::bendToCurvature (releaseCurve));
        }
    }
}

void exportVitalDecayUnderRoutes (VitalExport& ex)
{
    // The decay power whose bend the import reads back as the own one, over the travel that the
    // routes written give the sustain: the first of the nearest.
    const auto written = ex.settings->clone();
    written->setProperty ("modulations", ex.modulations);
    const juce::var settings (written.get());
    if (! vitalEnvelopeOneDecay (settings, 0.0).routed)
        return;
    const float own = ex.value (env, 0, "decCurve");
    double power = 0.0, nearest = 1.0e9;
    for (int i = 0; i < 49; ++i)
    {
        const double p = -12.0 + 0.5 * i;
        if (const double distance = std::abs (vitalEnvelopeOneDecay (settings, p).bend - own); distance < nearest)
            nearest = distance, power = p;
    }
    power = exactVitalPower ([&settings] (double p) { return vitalEnvelopeOneDecay (settings, p).bend; }, power, own);
    ex.set ("env_1_decay_power", power);
    if (! vitalEnvelopeOneDecay (settings, power).followsRoutes)
        ex.note ("Envelope 1: its decay bends in Vital towards the sustain its routes move it to (the own decay keeps one bend)");
}

} // namespace nemra
