/*
 * Builds the macros Brightness, Space, Motion and Dirt into a copy of a sound and judges the
 * result by rendering short probes. MacroMaker renders the incoming sound as the reference, folds
 * the present routes of macros 1 to 4 into the parameter values, and then run() takes the stages
 * in a fixed order. A stage builds a Candidate from working, compares renders and passes its
 * choice to commit(), which makes it the new working. Later stages thus build on earlier ones,
 * while the reference remains the source as it came in.
 */
#include "tools/AutoMacros.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/sample/Wavetable.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/LabTools.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <cmath>
#include <string>

namespace nemra
{

namespace
{

constexpr double kRate = 44100.0;
constexpr double kNyquistOverPi = 7018.733; // 44100 / (2 pi)
constexpr int kTailSplit = 33075;           // 0.75 s
// The position is the macro index that the stages use in commit() and macroSource(): 0 Brightness,
// 1 Space, 2 Motion, 3 Dirt.
constexpr const char* kMacroNames[] = { "Brightness", "Space", "Motion", "Dirt" };
// Indexed by oscillator in motionRoutes, so it needs at least kNumOscillators entries.
constexpr const char* kOscLetters[] = { "A", "B", "C" };

ModSource macroSource (int index)
{
    return (ModSource) (modsrc::macro1 + index);
}

bool isFirstFourMacros (ModSource source)
{
    return source >= modsrc::macro1 && source < modsrc::macro1 + 4;
}

juce::String roundedText (double v)
{
    // nearbyint takes ties to the even number by default, so 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint (v);
    return juce::String ((int) (r == 0.0 ? 0.0 : r));
}

juce::String oneDecimal (double v)
{
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::fixed, 1);
    // to_chars writes no closing zero, so the end comes from result.ptr. Unlike printf it ignores
    // the locale, and the decimal sign is a point everywhere.
    return juce::String (std::string (buffer, result.ptr));
}

juce::String amountText (float x, bool bipolar)
{
    const juce::String sign = bipolar ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) : (x >= 0.0f ? "+" : "");
    return sign + roundedText (x) + "%";
}

juce::String plusMinus (double x)
{
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + roundedText (x) + "%";
}

juce::String hzText (float hz)
{
    // Whole kHz from 10 kHz up, one decimal from 1 kHz, whole Hz below: 15200 gives 15 kHz, 1520
    // gives 1.5 kHz and 152 gives 152 Hz.
    if (hz >= 10000.0f)
        return roundedText (hz / 1000.0) + " kHz";
    if (hz >= 1000.0f)
        return oneDecimal (hz / 1000.0) + " kHz";
    return roundedText (hz) + " Hz";
}

juce::String shelfHzText (float hz)
{
    return hz >= 1000.0f ? oneDecimal (hz / 1000.0) + " kHz" : roundedText (hz) + " Hz";
}

float& macroValue (Patch& patch, int index)
{
    return patchParam (patch, ModuleType::macro, index, "value");
}

// Works on a copy, so trying a macro position does not move the macro in the patch passed in.
Patch withMacro (const Patch& patch, int index, float value)
{
    Patch copy = patch;
    macroValue (copy, index) = value;
    return copy;
}

// Sums over the channels without dividing by their number or by the length, so results are only
// useful as ratios of like ranges. The range is clipped to the buffer, and an empty one gives 0.
double energy (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    end = std::min (end, buffer.getNumSamples());
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = std::max (0, start); i < end; ++i)
            sum += (double) x[i] * x[i];
    }
    return sum;
}

/** sqrt (D / E) * 44100 / (2 pi): the brightness of a render from its neighbour differences. */
double brightnessOf (const juce::AudioBuffer<float>& buffer, double silentValue)
{
    double e = 0.0, d = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            e += (double) x[i] * x[i];
            if (i > 0)
                d += ((double) x[i] - x[i - 1]) * ((double) x[i] - x[i - 1]);
        }
    }
    // For a sine of frequency f the root is 2 sin (pi f / 44100), so the result is close to f
    // itself: 1000 Hz gives about 999. Below the energy floor the quotient means nothing, and the
    // caller's silentValue is returned.
    return e > 1.0e-9 ? std::sqrt (d / e) * kNyquistOverPi : silentValue;
}

// Three notes, low, middle and high, start at 0.05, 0.75 and 1.45 s and last 0.5 s. Each therefore
// lies within its own 0.7 s window, which lets compare() judge them one at a time. Changing these
// times means changing windowBoundary() as well.
juce::AudioBuffer<float> renderProbe (const Patch& patch)
{
    std::vector<RenderNote> notes;
    const int keys[] = { 36, 55, 72 };
    for (int i = 0; i < 3; ++i)
        notes.push_back ({ keys[i], 100.0f, 0.7 * i + 0.05, 0.5 });
    return renderPatch (patch, notes, 2.1, kRate, 512, 120.0);
}

int windowBoundary (int i, int length)
{
    return std::min ((int) (i * 0.7 * kRate), length);
}

// In dB relative to the reference. The first two are the energy of the sample-by-sample difference
// for the least and the most changed note; the third is the change in total energy. An unchanged
// note gives -120, and one at half amplitude gives -6.
struct ProbeDiff
{
    double minNoteDiffDb = 0.0;
    double maxNoteDiffDb = 0.0;
    double levelChangeDb = 0.0;
};

/** The reference render of the incoming sound and what candidates are compared with. */
struct ProbeAnalysis
{
    explicit ProbeAnalysis (const Patch& source) : buffer (renderProbe (source))
    {
        for (int w = 0; w < 3; ++w)
        {
            windowEnergy[w] = energy (buffer, windowBoundary (w, buffer.getNumSamples()), windowBoundary (w + 1, buffer.getNumSamples()));
            total += windowEnergy[w];
            largest = std::max (largest, windowEnergy[w]);
        }
        brightnessHz = total > 1.0e-9 ? brightnessOf (buffer, 1000.0) : 1000.0;
    }

    // Renders the candidate in full, so a call is costly. A silent reference returns zeros, which
    // read as a large difference at an unchanged level.
    ProbeDiff compare (const Patch& candidate) const
    {
        ProbeDiff diff;
        if (total < 1.0e-9)
            return diff;
        const auto other = renderProbe (candidate);
        const int length = std::min (buffer.getNumSamples(), other.getNumSamples());
        double candidateTotal = 0.0;
        bool any = false;
        for (int w = 0; w < 3; ++w)
        {
            const int a = windowBoundary (w, length), b = windowBoundary (w + 1, length);
            candidateTotal += energy (other, a, b);
            // Notes more than 40 dB below the loudest are left out, since a tiny change would look
            // huge against so little energy. The loudest is never skipped, so with a reference
            // that is not silent the minimum and maximum get set.
            if (windowEnergy[w] < 1.0e-4 * largest)
                continue;
            double difference = 0.0;
            for (int c = 0; c < std::min (buffer.getNumChannels(), other.getNumChannels()); ++c)
            {
                const float* x = buffer.getReadPointer (c);
                const float* y = other.getReadPointer (c);
                for (int i = a; i < b; ++i)
                    difference += ((double) x[i] - y[i]) * ((double) x[i] - y[i]);
            }
            // The small constant keeps the logarithm finite for an identical note. The flag any
            // makes the first judged note set both extremes instead of competing with the initial
            // 0.
            const double d = 10.0 * std::log10 (difference / windowEnergy[w] + 1.0e-12);
            diff.minNoteDiffDb = any ? std::min (diff.minNoteDiffDb, d) : d;
            diff.maxNoteDiffDb = any ? std::max (diff.maxNoteDiffDb, d) : d;
            any = true;
        }
        diff.levelChangeDb = 10.0 * std::log10 (candidateTotal / total + 1.0e-12);
        return diff;
    }

    juce::AudioBuffer<float> buffer;
    double windowEnergy[3] {};
    double total = 0.0;
    double largest = 0.0;
    double brightnessHz = 1000.0;
};

double brightnessWithMacro (const Patch& patch, float value)
{
    // Silence counts as 0 Hz here, so a candidate that goes silent at the low end is dark enough,
    // and one silent at the top is not bright.
    return brightnessOf (renderProbe (withMacro (patch, 0, value)), 0.0);
}

// One note from 0.05 to 0.65 s; what sounds from 0.75 s on counts as tail. The result is tail
// against head in dB, and the constants give 0 dB for silence instead of a division by zero.
double tailRatioDb (const Patch& patch)
{
    const auto buffer = renderPatch (patch, { { 48, 100.0f, 0.05, 0.6 } }, 1.75, kRate, 512, 120.0);
    const double head = energy (buffer, 0, kTailSplit);
    const double tail = energy (buffer, kTailSplit, buffer.getNumSamples());
    return 10.0 * std::log10 ((tail + 1.0e-12) / (head + 1.0e-12));
}

double tailRatioWithSpace (const Patch& patch)
{
    return tailRatioDb (withMacro (patch, 1, 100.0f));
}

// A level at zero can still be heard if a route raises it, so an unbypassed route with a non-zero
// amount on this parameter also counts.
bool isParamAudible (const Patch& patch, ModuleType module, int instance, const char* id)
{
    if (patchParam (patch, module, instance, id) > 0.01f)
        return true;
    const int index = paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id));
    for (size_t s = 0; s < patch.modSlots.size(); ++s)
    {
        const auto& slot = patch.modSlots[s];
        if (slot.source != modsrc::none && slot.dest == index && patchParam (patch, ModuleType::mod, (int) s, "bypass") < 0.5f
            && patchParam (patch, ModuleType::mod, (int) s, "amount") != 0.0f)
            return true;
    }
    return false;
}

// True when the filter is on, mixed in, not routed away, and fed by at least one sounding source.
// Route rows start with the oscillators by index, then 3 is noise, 4 sub, and 5 and 6 are the two
// filters.
bool isFilterActive (const Patch& patch, int filter)
{
    if (patchParam (patch, ModuleType::filt, filter, "enable") < 0.5f || patchParam (patch, ModuleType::filt, filter, "wet") < 1.0f
        || patchParam (patch, ModuleType::route, 5 + filter, "dest") > 2.5f)
        return false;

    const auto feeds = [&] (ModuleType module, int instance, int routing) {
        if (! (patchParam (patch, module, instance, "enable") > 0.5f) || ! isParamAudible (patch, module, instance, "level"))
            return false;
        const float balance = patchParam (patch, ModuleType::route, routing, "filterBal");
        // The balance excludes a filter only at the far end of the other one: 99.5 or more leaves
        // out the first, -99.5 or less the second.
        return patchParam (patch, ModuleType::route, routing, "dest") <= 0.5f && (filter == 0 ? balance < 99.5f : balance > -99.5f);
    };
    for (int osc = 0; osc < kNumOscillators; ++osc)
        if (feeds (ModuleType::osc, osc, osc))
            return true;
    if (feeds (ModuleType::sub, 0, 4) || feeds (ModuleType::noise, 0, 3))
        return true;
    // The second filter may also be fed by the first. The test on filter comes first and ends the
    // recursion after one step.
    return filter == 1 && patchParam (patch, ModuleType::route, 5, "dest") < 0.5f && isFilterActive (patch, 0);
}

// Descends into the bands of a node, so effects nested inside a splitting effect are visited too.
void visitUnits (const std::vector<FxNode>& rack, const std::function<void (const std::shared_ptr<fx::FxUnit>&)>& visit)
{
    for (const auto& node : rack)
    {
        if (node.unit != nullptr)
            visit (node.unit);
        for (const auto& band : node.bands)
            visitUnits (band, visit);
    }
}

std::shared_ptr<fx::FxUnit> findFxUnitById (const Patch& patch, std::int32_t id)
{
    std::shared_ptr<fx::FxUnit> found;
    for (const auto& rack : patch.racks)
        visitUnits (rack, [&] (const auto& unit) {
            if ((std::int32_t) unit->id == id)
                found = unit;
        });
    return found;
}

// Looks only at the top level of the first rack, not into bands or other racks, and returns null
// when there is no such effect.
std::shared_ptr<fx::FxUnit> firstMainUnit (const Patch& patch, FxType kind)
{
    for (const auto& node : patch.racks[0])
        if (node.unit != nullptr && node.unit->kind == kind)
            return node.unit;
    return nullptr;
}

// Reads 0 for a parameter the effect does not have, so callers need no test of their own.
float fxValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fx::findFxParam (unit.kind, id);
    return index >= 0 ? unit.values[(size_t) index].load() : 0.0f;
}

// The -1 says that the target is no patch value; effect id and parameter index name it instead.
// space() recognises effect routes by this negative dest.
ModDestination fxDestination (const fx::FxUnit& unit, const char* id)
{
    return { -1, (std::int32_t) unit.id, fx::findFxParam (unit.kind, id) };
}

float curveValue (const Curve& curve, float x)
{
    SampledCurve sampled;
    sampled.segments = kModCurveSegments;
    curve.sample (sampled.values, kModCurveSegments);
    return sampled.valueAt (x);
}

/** The shaped position of a macro through a route's curve: the curve record when on, else the
    power law of the curve amount. */
float shaped (float m, bool curveOn, const Curve& curve, float amount)
{
    if (curveOn)
        return curveValue (curve, m);
    // The exponent is 2^(-0.03 amount). With amount 100 it is 1/8 and lifts 0.5 to about 0.92;
    // with -100 it is 8 and presses 0.5 to about 0.004. The ends 0 and 1 stay put.
    return amount != 0.0f ? std::pow (m, std::pow (2.0f, -0.03f * amount)) : m;
}

/** Writes what every route of macros 1 to 4 does at the macros' current values into the sound
    and frees the routes. */
void bakeMacroRoutes (Patch& patch)
{
    // Reads the macro values while baking, so they may be set to 0 only after this function is
    // done.
    const auto macroPosition = [&] (ModSource source) {
        return std::clamp (macroValue (patch, source - modsrc::macro1) / 100.0f, 0.0f, 1.0f);
    };
    for (int s = 0; s < (int) patch.modSlots.size(); ++s)
    {
        auto& slot = patch.modSlots[(size_t) s];
        if (! isFirstFourMacros (slot.source) && ! isFirstFourMacros (slot.auxSource))
            continue;
        const auto mod = [&] (const char* id) -> float& { return patchParam (patch, ModuleType::mod, s, id); };
        // A bypassed route has no effect on the sound, so it is dropped without touching a value.
        if (mod ("bypass") > 0.5f)
        {
            slot = ModSlot();
            continue;
        }

        // The factor from the auxiliary source: 1 unless that source is one of the macros. Its
        // shaped and perhaps inverted position is then a constant, and the aux fields are cleared
        // so that it is not applied twice.
        float h = 1.0f;
        if (isFirstFourMacros (slot.auxSource))
        {
            const float t = shaped (macroPosition (slot.auxSource), slot.auxCurveOn, slot.auxCurve, mod ("auxCurve"));
            h = mod ("auxInvert") > 0.5f ? 1.0f - t : t;
            slot.auxSource = modsrc::none;
            slot.auxCurveOn = false;
            slot.auxCurve = Curve();
            mod ("auxCurve") = 0.0f;
            mod ("auxInvert") = 0.0f;
        }
        // Only the aux side was a macro. The route keeps its own source, scaled by the constant,
        // for instance amount 40 at h 0.5 becomes 20.
        if (! isFirstFourMacros (slot.source))
        {
            mod ("amount") *= h;
            continue;
        }

        const float t = shaped (macroPosition (slot.source), slot.curveOn, slot.curve, mod ("curve"));
        // A bipolar route swings around the middle, so the macro at its centre gives 0 and at its
        // ends -0.5 and 0.5.
        const float u = (mod ("bipolar") > 0.5f ? t - 0.5f : t) * h;
        // The macro was the source, but another source still scales the route. The route stays
        // alive with a fixed source, and its amount takes in the macro's share. Curve and bipolar
        // are cleared because u already contains them.
        if (slot.auxSource != modsrc::none)
        {
            slot.source = modsrc::fixed;
            slot.curveOn = false;
            slot.curve = Curve();
            mod ("curve") = 0.0f;
            mod ("bipolar") = 0.0f;
            mod ("amount") *= u;
            continue;
        }

        // Both sides are constant now, so the route becomes a shift of the target. amount and out
        // are percentages, hence 1e-4: macro at 50, amount 40 and out 100 give 0.5 * 40 * 1e-4 *
        // 100 = 0.2 of the normalised range.
        const float a = u * mod ("amount") * 1.0e-4f;
        const float shift = mod ("out") * a;
        if (slot.dest >= 0 && slot.dest < (int) patch.values.size())
        {
            const auto& spec = *paramRegistry().params[(size_t) slot.dest].spec;
            float& value = patch.values[(size_t) slot.dest];
            // The shift is added on the normalised scale and converted back, so targets with a
            // curved range move as far as the route moved them.
            value = fromNormalised (spec, toNormalised (spec, value) + shift);
        }
        else if (auto unit = findFxUnitById (patch, slot.fxId); unit != nullptr && slot.fxParam >= 0 && slot.fxParam < unit->paramCount)
        {
            const auto& spec = unit->specs[slot.fxParam];
            unit->setParam (slot.fxParam, fromNormalised (spec, toNormalised (spec, unit->values[(size_t) slot.fxParam].load()) + shift));
        }
        slot = ModSlot();
    }
}

/** One call's working state. */
class MacroMaker
{
public:
    // The reference is rendered from source in the initialiser, before anything is changed. Baking
    // writes to values and effects, so it works on the duplicate, and it must come before the
    // macros are zeroed or the routes would be baked at 0.
    MacroMaker (const Patch& source, AutoMacros& result) : reference (source), out (result)
    {
        working = duplicatePatch (source);
        bakeMacroRoutes (working);
        for (int i = 0; i < 4; ++i)
        {
            working.macroNames[(size_t) i] = kMacroNames[i];
            macroValue (working, i) = 0.0f; // their routes are baked in: the values no longer act
        }

        // Filter types whose cutoff does not serve as a plain darker-to-brighter control, matched
        // by the start of the label. They are kept out of toneFilters, which only the Brightness
        // stage uses; motionRoutes and dirtRoutes accept these filters.
        static const char* const notTone[] = { "Cmb", "Flg", "Phs", "FPhs", "Ring", "SampHold", "Combs", "Allpasses", "Reverb",
                                               "Diffusor", "Comb 2", "Wsp", "Dist.Comb", "Formant", "High", "HP", "HB", "HN" };
        const auto& typeSpec = moduleInfo (ModuleType::filt).specs[paramIndexInModule (ModuleType::filt, "type")];
        for (int f = 0; f < 2; ++f)
        {
            if (! isFilterActive (working, f))
                continue;
            const int type = std::clamp ((int) std::lround (patchParam (working, ModuleType::filt, f, "type")), 0, typeSpec.numChoices - 1);
            const juce::String name (typeSpec.choiceLabels[type]);
            if (std::none_of (std::begin (notTone), std::end (notTone), [&] (const char* p) { return name.startsWith (p); }))
                toneFilters.push_back (f);
        }
        // Corner frequencies for the shelves that Brightness may add, placed above and below the
        // sound's own brightness: 1000 Hz gives 1500 and 500 Hz. The limits hold them in a useful
        // range for very dark or very bright sounds.
        hiHz = (float) std::clamp (1.5 * reference.brightnessHz, 300.0, 2000.0);
        loHz = (float) std::clamp (0.5 * reference.brightnessHz, 100.0, 650.0);
    }

    // Once the job is cancelled the remaining stages are skipped, and their macros keep their name
    // with value 0 and no notes. The result is still a complete patch. Values are read back from
    // working so that a stage which returned without commit() is reported too.
    Patch run()
    {
        brightness();
        if (! LabJob::cancelled())
            space();
        if (! LabJob::cancelled())
            motion();
        if (! LabJob::cancelled())
            dirt();
        for (int i = 0; i < 4; ++i)
        {
            out.name[i] = working.macroNames[(size_t) i];
            out.value[i] = macroValue (working, i);
        }
        return working;
    }

private:
    struct Candidate
    {
        Patch patch;
        juce::StringArray notes;
    };

    // The only way a stage's candidate becomes the working patch. The macro is set to the value at
    // which the sound should match the source: the pivot for Brightness, 0 for the others.
    void commit (int index, Candidate candidate, float value)
    {
        working = std::move (candidate.patch);
        out.notes[index] = candidate.notes;
        out.value[index] = value;
        macroValue (working, index) = value;
    }

    ProbeDiff compareAt (const Patch& patch, int macro, float value) const
    {
        return reference.compare (withMacro (patch, macro, value));
    }

    //==========================================================================
    float lowThreshold() const { return pivot >= 0.4f ? -12.0f : -24.0f; }
    // When the pivot sits near one end, little travel is left on that side, so a difference of -24
    // dB is enough there instead of -12. At 0.15, for example, the low side is judged mildly and
    // the high side strictly.
    float highThreshold() const { return pivot <= 0.6f ? -12.0f : -24.0f; }

    // Even the least changed note has to differ enough and, unless the pivot is low, the bottom
    // has to be at most 75 percent as bright as the source. The brightness test costs another
    // render and runs only if the first one passed.
    bool lowTest (const Patch& patch, const ProbeDiff& low) const
    {
        return low.minNoteDiffDb >= lowThreshold()
               && (pivot < 0.4f || brightnessWithMacro (patch, 0.0f) <= 0.75 * reference.brightnessHz);
    }

    bool highTest (const Patch& patch, const ProbeDiff& high) const
    {
        return high.minNoteDiffDb >= highThreshold()
               && (pivot > 0.6f || brightnessWithMacro (patch, 100.0f) >= 1.33 * reference.brightnessHz);
    }

    // Moves each tone filter's cutoff down to its lowest point and adds a route that brings it
    // back to the old value when the macro is at the pivot. down and up are the wanted travel in
    // octaves. routes returns how many were made.
    Candidate brightnessFilterRoutes (float down, float up, int& routes)
    {
        Candidate c { working, {} };
        routes = 0;
        bool pivotSet = false;
        const float lowest = hzToCutoff (60.0f), highest = hzToCutoff (20000.0f);
        for (const int f : toneFilters)
        {
            float& freq = patchParam (c.patch, ModuleType::filt, f, "freq");
            const float cut = freq;
            // The travel is clipped to 60 Hz and 20 kHz. A filter with less than one octave left,
            // or with no room on one side, is skipped.
            const float lo = std::max (lowest, cut - down * octave);
            const float hi = std::min (highest, cut + up * octave);
            if (! (hi - lo >= octave && lo < cut && cut < hi))
                continue;
            // The first usable filter sets the pivot for all, as one macro has only one resting
            // place. With 3.5 octaves down and 3 up it is 3.5 / 6.5, rounded to 0.54.
            if (! pivotSet)
            {
                pivot = std::clamp (roundHalfAway ((cut - lo) / (hi - lo) * 100.0f) / 100.0f, 0.15f, 0.85f);
                pivotSet = true;
            }
            // The largest span that fits on both sides of the shared pivot. Here min (3.5 / 0.54,
            // 3 / 0.46) is 6.48 octaves, and at the pivot the cutoff is cut - span * pivot + span
            // * pivot, the old value.
            const float span = std::min ((cut - lo) / pivot, (hi - cut) / (1.0f - pivot));
            freq = cut - span * pivot;
            // Without a free route the lowered cutoff would leave the sound dark for good, so it
            // is put back.
            if (addRoute (c.patch, macroSource (0), modsrc::none, paramDestination (ModuleType::filt, f, "freq"), 100.0f * span, false) < 0)
            {
                freq = cut;
                continue;
            }
            ++routes;
            c.notes.add ("Filter " + juce::String (f + 1) + " cutoff, " + hzText (cutoffToHz (cut - span * pivot)) + " to "
                         + hzText (cutoffToHz (cut + span * (1.0f - pivot))));
        }
        return c;
    }

    // mode 0 covers both halves of the macro, mode 1 only the part below the pivot and mode 2 only
    // the part above it. x is the travel of the high shelf in dB and b the cut of the low shelf.
    void brightnessEqRoutes (Candidate& c, int mode, float x, float b)
    {
        // The filters already do part of the work in these modes, so the shelves are milder: 24 dB
        // becomes 19.2.
        if (mode != 0)
        {
            x *= 0.8f;
            b *= 0.8f;
        }
        auto eq = addEffect (c.patch, FxType::Equalizer,
                             { { "type1", 0.0f }, { "type2", 0.0f }, { "freq1", loHz }, { "freq2", hiHz }, { "gain1", 0.0f },
                               { "gain2", mode == 0 ? -(x * pivot) : 0.0f } },
                             0);
        if (eq == nullptr)
            return;

        // Both curves are 0 at the pivot, so the shelves they drive do nothing there. One acts
        // only below the pivot, the other only above it.
        Curve falling, rising;
        falling.setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { pivot, 0.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
        rising.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { pivot, 0.0f, 0.0f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });

        const float g = mode == 1 ? -x : x;
        // 48 dB of gain correspond to 100 percent, so 24 dB need an amount of 50. In mode 0 the
        // gain starts at -x * pivot and is back at 0 dB at the pivot: with 24 dB and 0.5 it runs
        // from -12 to +12.
        const int high = addRoute (c.patch, macroSource (0), modsrc::none, fxDestination (*eq, "gain2"), g * 100.0f / 48.0f, false);
        // The starting gain was meant to be offset by this route; without the route it would be a
        // lasting cut, so it returns to 0.
        if (high < 0)
        {
            eq->setParam (fx::findFxParam (FxType::Equalizer, "gain2"), 0.0f);
            return;
        }
        if (mode != 0)
        {
            c.patch.modSlots[(size_t) high].curveOn = true;
            c.patch.modSlots[(size_t) high].curve = mode == 1 ? falling : rising;
        }
        const float s = mode == 0 ? pivot : (mode == 1 ? 1.0f : 0.0f);
        const double end = mode == 0 ? x - x * pivot : (mode == 1 ? 0.0 : x);
        c.notes.add ("High shelf at " + shelfHzText (hiHz) + " (EQ added), " + roundedText (-(x * s)) + " to "
                     + (std::nearbyint (end) > 0.0 ? "+" : "") + roundedText (end) + " dB");

        // The low shelf only thins the bass above the pivot, and mode 1 leaves that half to the
        // filters.
        if (mode == 1)
            return;
        const int low = addRoute (c.patch, macroSource (0), modsrc::none, fxDestination (*eq, "gain1"), -b * 100.0f / 48.0f, false);
        if (low < 0)
            return;
        c.patch.modSlots[(size_t) low].curveOn = true;
        c.patch.modSlots[(size_t) low].curve = rising;
        c.notes.add ("Low shelf at " + shelfHzText (loHz) + ", 0 to " + roundedText (-b) + " dB above the start");
    }

    // Tries the filters first and adds an EQ only for the half of the macro where they do too
    // little. The macro rests at the pivot, where the sound is as it came in.
    void brightness()
    {
        pivot = 0.5f;
        int routes = 0;
        Candidate c = brightnessFilterRoutes (3.5f, 3.0f, routes);
        int mode = 0;
        if (routes > 0)
        {
            auto low = compareAt (c.patch, 0, 0.0f), high = compareAt (c.patch, 0, 100.0f);
            // An end that drops by more than 15 dB or gains more than 6 is too far. Only that side
            // is shortened for the second try, to 2 octaves down or 1.5 up.
            const auto outside = [] (const ProbeDiff& d) { return d.levelChangeDb < -15.0 || d.levelChangeDb > 6.0; };
            if (outside (low) || outside (high))
            {
                // Both calls start from the default; the second would otherwise keep the old pivot
                // if no filter qualified.
                pivot = 0.5f;
                c = brightnessFilterRoutes (outside (low) ? 2.0f : 3.5f, outside (high) ? 1.5f : 3.0f, routes);
                low = compareAt (c.patch, 0, 0.0f);
                high = compareAt (c.patch, 0, 100.0f);
            }
            const bool lowOk = lowTest (c.patch, low);
            const bool highOk = highTest (c.patch, high);
            // Not even the most changed note moves, so the filter routes are inaudible. They are
            // discarded and the EQ takes over both halves in mode 0.
            if (std::max (low.maxNoteDiffDb, high.maxNoteDiffDb) < -60.0)
            {
                c = { working, {} };
                pivot = 0.5f;
            }
            else if (lowOk && highOk)
            {
                commit (0, std::move (c), 100.0f * pivot);
                return;
            }
            else
                mode = lowOk ? 2 : (highOk ? 1 : 0);
        }

        // Kept without the EQ, so that the stronger second attempt replaces the first one instead
        // of adding another EQ on top.
        const Candidate kept = c;
        brightnessEqRoutes (c, mode, 24.0f, 14.0f);
        const auto low = compareAt (c.patch, 0, 0.0f), high = compareAt (c.patch, 0, 100.0f);
        // Only the halves that the EQ was added for are tested again. If they fail, the 34 and 20
        // dB version is taken without a further test.
        const bool passed = mode == 2 ? highTest (c.patch, high)
                                      : lowTest (c.patch, low) && (mode == 1 || highTest (c.patch, high));
        if (! passed)
        {
            c = kept;
            brightnessEqRoutes (c, mode, 34.0f, 20.0f);
        }
        commit (0, std::move (c), 100.0f * pivot);
    }

    //==========================================================================
    Candidate spaceRoutes (float x)
    {
        Candidate c { working, {} };
        for (const auto& node : c.patch.racks[0])
        {
            const auto& unit = node.unit;
            if (unit == nullptr || (unit->kind != FxType::Delay && unit->kind != FxType::Reverb && unit->kind != FxType::HyperDimension))
                continue;
            const float amount = std::min (100.0f - fxValue (*unit, "wet"), (unit->kind == FxType::Reverb ? 45.0f : 30.0f) * x);
            if (amount >= 5.0f && addRoute (c.patch, macroSource (1), modsrc::none, fxDestination (*unit, "wet"), amount, false) >= 0)
                c.notes.add (juce::String (fx::fxTypeName (unit->kind)) + " mix, " + amountText (amount, false));
        }
        // Empty notes mean that no route was made. The reverb added then starts fully dry, so the
        // sound is unchanged while the macro is at 0.
        if (c.notes.isEmpty())
        {
            auto reverb = addEffect (c.patch, FxType::Reverb, { { "wet", 0.0f }, { "lowCut", 15.0f }, { "highCut", 25.0f } }, 0);
            const float amount = std::min (40.0f * x, 60.0f);
            if (reverb != nullptr && addRoute (c.patch, macroSource (1), modsrc::none, fxDestination (*reverb, "wet"), amount, false) >= 0)
                c.notes.add ("Reverb (added, dry) mix, " + amountText (amount, false));
        }
        return c;
    }

    // Looks for a strength that lengthens the tail clearly without drowning the sound. It starts
    // at 1, goes up to 1.4 when the gain is small, or steps down when it is too much.
    void space()
    {
        const double v = tailRatioDb (working);
        Candidate c = spaceRoutes (1.0f);
        double u = tailRatioWithSpace (c.patch);
        // The tail may reach -10 dB, or 3 dB above an already longer one, and rise by at most 14
        // dB. A source at -30 is thus held to -16. For sources at -40 or below, nearly dry, the
        // limit on the rise is dropped, as a first audible tail is always a big step.
        const double cap = std::max (-10.0, v + 3.0);
        const auto withinReach = [&] (double ratio) { return ratio <= cap && (v <= -40.0 || ratio - v <= 14.0); };

        if (withinReach (u) && u - v < 5.0)
        {
            Candidate stronger = spaceRoutes (1.4f);
            const double w = tailRatioWithSpace (stronger.patch);
            if (withinReach (w))
            {
                c = std::move (stronger);
                u = w;
            }
        }

        std::optional<Candidate> fallback;
        for (const float strength : { 0.7f, 0.5f, 0.35f, 0.25f })
        {
            if (withinReach (u) || LabJob::cancelled())
                break;
            // Remembers the candidate one step stronger than the current one.
            fallback = c;
            c = spaceRoutes (strength);
            u = tailRatioWithSpace (c.patch);
        }

        auto diff = compareAt (c.patch, 1, 100.0f);
        // The weaker setting left some note almost unchanged, so the step before it is taken even
        // though its tail was over the limit.
        if (diff.minNoteDiffDb < -19.0 && fallback.has_value())
        {
            c = std::move (*fallback);
            diff = compareAt (c.patch, 1, 100.0f);
        }

        // Searches backwards for the last slot with an effect route of this macro and corrects
        // that effect's level. The break is needed: the call can add a route of its own, which
        // must not be visited or corrected in turn.
        for (auto slot = c.patch.modSlots.rbegin(); slot != c.patch.modSlots.rend(); ++slot)
        {
            if (slot->source == macroSource (1) && slot->dest < 0 && slot->fxId != 0)
            {
                compensateEffectLevel (c, 1, findFxUnitById (c.patch, slot->fxId), diff.levelChangeDb, -1.5);
                break;
            }
        }
        commit (1, std::move (c), 0.0f);
    }

    //==========================================================================
    Candidate motionRoutes (int lfo, float a, float b)
    {
        Candidate c { working, {} };
        const ModSource source = (ModSource) (modsrc::lfo1 + lfo);
        const juce::String label = "LFO " + juce::String (lfo + 1);
        const auto route = [&] (const ModDestination& destination, float amount) {
            return addRoute (c.patch, source, macroSource (2), destination, amount, true) >= 0;
        };

        // At most two oscillators get a route, each on the parameter that shapes the tone of its
        // type. A single-frame wavetable has no position to move, so its warp is used if one is
        // on.
        int oscRoutes = 0;
        for (int osc = 0; osc < kNumOscillators && oscRoutes < 2; ++osc)
        {
            if (! (patchParam (c.patch, ModuleType::osc, osc, "enable") > 0.5f) || ! isParamAudible (c.patch, ModuleType::osc, osc, "level")
                || patchParam (c.patch, ModuleType::route, osc, "dest") > 2.5f)
                continue;
            const char* id = nullptr;
            const char* word = nullptr;
            switch ((int) std::lround (patchParam (c.patch, ModuleType::osc, osc, "type")))
            {
                case 0:
                {
                    const auto& table = c.patch.oscSources[(size_t) osc].wavetable;
                    if (table != nullptr && table->frameCount > 1)
                        id = "wtPos", word = "table position";
                    else if (patchParam (c.patch, ModuleType::osc, osc, "warpMode") > 0.5f)
                        id = "warp", word = "warp";
                    break;
                }
                case 5: id = "physBright", word = "brightness"; break;
                case 6: id = "addTilt", word = "tilt"; break;
                case 7: id = "fmLevel2", word = "FM"; break;
                case 8: id = "vaA", word = "shape"; break;
                default: break;
            }
            if (id == nullptr || ! route (paramDestination (ModuleType::osc, osc, id), 50.0f * a))
                continue;
            ++oscRoutes;
            c.notes.add (label + " on " + kOscLetters[osc] + " " + word + ", " + plusMinus (25.0 * a));
        }

        for (int f = 0; f < 2; ++f)
        {
            // Takes the first active filter that gets a route, with a wider swing when no
            // oscillator could be moved.
            if (! isFilterActive (c.patch, f))
                continue;
            if (route (paramDestination (ModuleType::filt, f, "freq"), (oscRoutes == 0 ? 28.0f : 20.0f) * a))
            {
                c.notes.add (label + " on filter " + juce::String (f + 1) + " cutoff, " + plusMinus ((oscRoutes == 0 ? 14.0 : 10.0) * a));
                break;
            }
        }

        // If nothing else was found the level moves by at least 20 percent, so the macro is not
        // left without effect. Otherwise it moves only when b asks for it.
        const float level = (! c.notes.isEmpty() || b > 20.0f) ? b : 20.0f;
        if (level > 0.0f && route (paramDestination (ModuleType::global, 0, "amp"), 2.0f * level))
            c.notes.add (label + " on the level, " + plusMinus (level));
        return c;
    }

    void motion()
    {
        // Searches from the last LFO down for one that no slot uses as source or auxiliary source
        // and whose shape name does not start with Groove. If there is none the stage ends without
        // a commit, and the macro stays at 0 without routes.
        int lfo = -1;
        for (int l = kNumLfos - 1; l >= 0 && lfo < 0; --l)
        {
            const ModSource source = (ModSource) (modsrc::lfo1 + l);
            const bool used = std::any_of (working.modSlots.begin(), working.modSlots.end(), [&] (const ModSlot& s) {
                return s.source == source || s.auxSource == source;
            });
            if (! used && ! working.lfoShapeNames[(size_t) l].startsWith ("Groove"))
                lfo = l;
        }
        if (lfo < 0)
            return;

        // The defaults go in first, since they would wipe the settings below. This is written to
        // working, not to a candidate, so all three attempts below inherit the same LFO.
        const auto& info = moduleInfo (ModuleType::lfo);
        for (int p = 0; p < info.numParams; ++p)
            working.param (ModuleType::lfo, lfo, p) = info.specs[p].defaultValue;
        patchParam (working, ModuleType::lfo, lfo, "beatSync") = 1.0f;
        patchParam (working, ModuleType::lfo, lfo, "rate") = 2.4f;
        patchParam (working, ModuleType::lfo, lfo, "mode") = 0.0f;
        working.lfoShapes[(size_t) lfo] = defaultLfoCurve();
        working.lfoShapeNames[(size_t) lfo] = {};

        Candidate c { working, {} };
        // Normal swing, then 1.6 times as much, then with the level moving too. The first one that
        // changes even the least affected note enough wins; the last is kept whatever its result.
        for (const auto& [a, b] : { std::pair { 1.0f, 0.0f }, std::pair { 1.6f, 0.0f }, std::pair { 1.6f, 25.0f } })
        {
            c = motionRoutes (lfo, a, b);
            if (compareAt (c.patch, 2, 100.0f).minNoteDiffDb >= -18.0 || LabJob::cancelled())
                break;
        }
        commit (2, std::move (c), 0.0f);
    }

    //==========================================================================
    Candidate dirtRoutes (float x)
    {
        Candidate c { working, {} };
        const auto route = [&] (const ModDestination& destination, float amount) {
            return addRoute (c.patch, macroSource (3), modsrc::none, destination, amount, false) >= 0;
        };
        for (int f = 0; f < 2; ++f)
        {
            if (! isFilterActive (c.patch, f))
                continue;
            // The drive can rise only by what is left up to 100: at 80 the route gets 20 instead
            // of 35, and above 95 none.
            const float amount = std::min (35.0f * x, 100.0f - patchParam (c.patch, ModuleType::filt, f, "drive"));
            if (amount >= 5.0f && route (paramDestination (ModuleType::filt, f, "drive"), amount))
                c.notes.add ("Filter " + juce::String (f + 1) + " drive, " + amountText (amount, false));
        }

        auto unit = firstMainUnit (c.patch, FxType::Distortion);
        // An added distortion starts dry, so it gets larger amounts than one whose mix and drive
        // already colour the sound.
        const bool added = unit == nullptr;
        if (added)
            unit = appendEffect (c.patch, FxType::Distortion, 0.0f);

        const float mix = std::min (100.0f - fxValue (*unit, "wet"), (added ? 55.0f : 45.0f) * x);
        if (mix >= 5.0f && route (fxDestination (*unit, "wet"), mix))
            c.notes.add (juce::String ("Distortion") + (added ? " (added, dry)" : "") + " mix, " + amountText (mix, false));

        const int driveIndex = fx::findFxParam (FxType::Distortion, "drive");
        // Route amounts are percentages of the normalised range, so the room left for the drive is
        // measured on that scale and not in the parameter's own units.
        const float drive = std::min ((added ? 35.0f : 25.0f) * x,
                                      100.0f - 100.0f * toNormalised (unit->specs[driveIndex], fxValue (*unit, "drive")));
        if (drive >= 5.0f && route (fxDestination (*unit, "drive"), drive))
            c.notes.add ("Distortion drive, " + amountText (drive, false));
        return c;
    }

    // One stronger attempt at 1.6 follows if some note hardly changes; it is built anew from
    // working, so the amounts do not add up. The level is matched last, on the candidate that was
    // chosen.
    void dirt()
    {
        Candidate c = dirtRoutes (1.0f);
        auto diff = compareAt (c.patch, 3, 100.0f);
        if (diff.minNoteDiffDb < -15.0)
        {
            c = dirtRoutes (1.6f);
            diff = compareAt (c.patch, 3, 100.0f);
        }
        compensateEffectLevel (c, 3, firstMainUnit (c.patch, FxType::Distortion), diff.levelChangeDb, 1.5);
        commit (3, std::move (c), 0.0f);
    }

    //==========================================================================
    /** A route that lowers or raises the unit's output level at the top of the macro so that the
        sound stays as loud as it came in (the level is a gain of 4 level^2). */
    void compensateEffectLevel (Candidate& c, int macro, const std::shared_ptr<fx::FxUnit>& unit, double change, double target)
    {
        // Differences of up to 1.5 dB around the target are left alone: with the target 1.5 that
        // Dirt uses, a change from 0 to 3 dB adds no route. The negated form also returns for NaN.
        if (unit == nullptr || fx::findFxParam (unit->kind, "level") < 0 || ! (std::abs (change - target) > 1.5))
            return;
        const float e = fxValue (*unit, "level");
        // The gain grows with the square of the level, so the dB go through 40 instead of 20.
        // Level 0.5, a change of 7.5 and a target of 1.5 give 0.5 * 10^(-6 / 40) = 0.354, which is
        // 6 dB less. The clamp limits how much can be made up.
        const float f = e * (float) std::pow (10.0, (target - change) / 40.0);
        if (addRoute (c.patch, macroSource (macro), modsrc::none, fxDestination (*unit, "level"), (std::clamp (f, 0.0f, 1.0f) - e) * 100.0f, false) < 0)
            return;
        c.notes.add (juce::String (fx::fxTypeName (unit->kind)) + " level, " + (change > target ? "-" : "+")
                     + oneDecimal (std::abs (change - target)) + " dB at the top (as loud as before)");
    }

    const ProbeAnalysis reference;
    AutoMacros& out;
    // The sound with the macros committed so far. Stages copy it into a Candidate and change the
    // copy, apart from the LFO reset in motion().
    Patch working;
    std::vector<int> toneFilters;
    // Resting place of the Brightness macro, from 0 to 1. brightnessFilterRoutes sets it; the
    // thresholds, the shelves and the committed value depend on it, so it must belong to the
    // candidate being tested.
    float pivot = 0.5f;
    // One octave in units of the cutoff parameter, so travel given in octaves can be added to a
    // cutoff directly.
    const float octave = hzToCutoff (2000.0f) - hzToCutoff (1000.0f);
    float hiHz = 1500.0f;
    float loHz = 500.0f;
};

} // namespace

// Leaves source unchanged and returns the finished copy. out is cleared first, so nothing from an
// earlier call survives in its notes or values.
Patch makeAutoMacros (const Patch& source, AutoMacros& out)
{
    out = AutoMacros();
    for (int i = 0; i < 4; ++i)
        out.name[i] = kMacroNames[i];
    MacroMaker maker (source, out);
    return maker.run();
}

} // namespace nemra
