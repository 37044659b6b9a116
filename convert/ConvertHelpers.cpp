/*
 * Turns the knob values and parameter names of other formats into this program's own, for the
 * converters. Parameter writes go through setImportedParam, which constrains a value and stores it
 * through the reference that importedParam returns. The Hive functions interpolate in fixed
 * tables, while invertCurve and goldenMinimum probe a caller's function a set number of times.
 * Names and ids resolve to a position or -1, which the type lookups turn into a default choice and
 * setFxParamByName into no write.
 */
#include "convert/ConvertHelpers.h"

#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "model/Patch.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace nemra
{

namespace
{

/** The knob clamped to lo..hi; NaN gives lo. */
double clampKnob (double knob, double lo, double hi) noexcept
{
    // NaN needs its own test: std::clamp hands it back unchanged, and hiveCutoffCurve would then
    // cast it to int, which is undefined.
    return std::isnan (knob) ? lo : std::clamp (knob, lo, hi);
}

/** Position of the name among a spec's choice labels, or -1. */
int choiceIndex (const ParamSpec* spec, const juce::String& name)
{
    if (spec == nullptr || spec->choiceLabels == nullptr)
        return -1;

    for (int i = 0; i < spec->numChoices; ++i)
        if (name == juce::String (juce::CharPointer_UTF8 (spec->choiceLabels[i])))
            return i;

    return -1;
}

const ParamSpec* moduleSpec (ModuleType module, const char* id)
{
    const int index = paramIndexInModule (module, id);
    return index >= 0 ? &moduleInfo (module).specs[index] : nullptr;
}

} // namespace

void setImportedParam (Patch& patch, ModuleType module, int instance, int index, double value)
{
    // The index must be valid on entry: specs[index] is read here, before importedParam checks it.
    importedParam (patch, module, instance, index) = constrain (moduleInfo (module).specs[index], clampToFloat (value));
}

ModDestination paramDestination (ModuleType module, int instance, int index)
{
    return { paramRegistry().valueIndex (module, instance, index), 0, -1 };
}

float& importedParam (Patch& patch, ModuleType module, int instance, int index)
{
    // jassert checks only in debug builds, so callers must keep both indices in range themselves.
    jassert (instance >= 0 && instance < moduleInfo (module).instances);
    jassert (index >= 0 && index < moduleInfo (module).numParams);
    return patch.param (module, instance, index);
}

Curve curveFromFunction (const std::function<float (float)>& f, int n)
{
    n = std::max (n, 1);
    const float step = 1.0f / (float) n;

    std::vector<CurvePoint> points;
    points.reserve ((size_t) n + 1);

    for (int i = 0; i <= n; ++i)
    {
        const float x = (float) i * step;
        const float y = f (x);
        points.push_back ({ x, std::isnan (y) ? 0.0f : std::clamp (y, 0.0f, 1.0f), 0.0f, 0 });
    }

    Curve curve;
    curve.reset();
    curve.setPoints (std::move (points));
    return curve;
}

double invertCurve (const std::function<double (double)>& f, double target, double lo, double hi)
{
    // The direction is read once from the two ends, so the function must be monotonic; equal ends
    // count as rising.
    const bool rising = f (hi) >= f (lo);

    for (int i = 0; i < 48; ++i)
    {
        const double mid = (lo + hi) / 2.0;
        const double v = f (mid);

        // Keeps the half that holds the crossing. For x * x on 0..1 with target 0.25, mid 0.5
        // meets the target and becomes hi, then 0.25 falls short and becomes lo, closing in on
        // 0.5.
        if (rising ? v >= target : v < target)
            hi = mid;
        else
            lo = mid;
    }

    return (lo + hi) / 2.0;
}

double goldenMinimum (const std::function<double (double)>& f, double lo, double hi, int steps)
{
    // This ratio (about 0.618) lets one probe serve again, so each step calls f once. On 0..1 the
    // probes are 0.382 and 0.618; dropping the top leaves 0..0.618, where 0.382 is already the
    // upper probe.
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double u = hi - ratio * (hi - lo), v = lo + ratio * (hi - lo);
    double fu = f (u), fv = f (v);
    for (int i = 0; i < steps; ++i)
    {
        if (fu <= fv)
        {
            // The order matters: hi must take v before v is overwritten with u.
            hi = v, v = u, fv = fu;
            u = hi - ratio * (hi - lo);
            fu = f (u);
        }
        else
        {
            lo = u, u = v, fu = fv;
            v = lo + ratio * (hi - lo);
            fv = f (v);
        }
    }
    return 0.5 * (lo + hi);
}

double hiveTimeCurve (double knob)
{
    static constexpr double times[] = { 0.0005, 0.018, 0.064, 0.193, 0.407, 0.848, 1.657, 3.078, 5.57, 9.73, 16.03 };

    if (std::isnan (knob) || knob < 0.0)
        return times[0];

    const double k = std::min (knob, 100.0);
    // The cap at 9 puts knob 100 at the end of the last segment (u = 1), so times[j + 1] stays
    // inside the table.
    const int j = std::min ((int) std::floor (k / 10.0), 9);
    const double u = k / 10.0 - j;

    // The first segment is linear and meets the next at 0.0005 + 0.0175 = 0.018.
    if (j == 0)
        return times[0] + 0.0175 * u;

    // Interpolates by ratio: knob 25 gives j = 2 and u = 0.5, so 0.064 * sqrt (0.193 / 0.064),
    // about 0.111 s.
    return times[j] * std::pow (times[j + 1] / times[j], u);
}

double hiveCutoffCurve (int hiveFilterType, double knob)
{
    static constexpr double type4[] = { 0.0, 0.07, 0.203, 0.367, 0.469, 0.555, 0.64 };
    static constexpr double others[] = { 0.0, 0.13, 0.281, 0.461, 0.641, 0.82, 1.0 };

    const double* v = hiveFilterType == 4 ? type4 : others;
    const double k = clampKnob (knob, 0.0, 150.0);
    // Seven points 25 apart make six segments. Knob 60 outside type 4 gives j = 2 and u = 0.4, so
    // 0.281 + 0.18 * 0.4 = 0.353.
    const int j = std::min ((int) std::floor (k / 25.0), 5);
    const double u = k / 25.0 - j;
    return v[j] + (v[j + 1] - v[j]) * u;
}

double hiveKnobLookup (std::span<const double, 6> values, double knob)
{
    static constexpr double knobs[] = { 0.0, 25.0, 50.0, 75.0, 90.0, 100.0 };

    if (std::isnan (knob) || knob < 0.0)
        return values[0];

    const double k = std::min (knob, 100.0);
    int j = 0;
    // The points are unevenly spaced, so the segment is searched for: knob 80 stops at j = 3 with
    // u = 5 / 15.
    while (j < 4 && k > knobs[j + 1])
        ++j;

    const double u = (k - knobs[j]) / (knobs[j + 1] - knobs[j]);
    return values[(size_t) j] + (values[(size_t) j + 1] - values[(size_t) j]) * u;
}

std::array<double, 12> hiveResonanceTable (int hiveFilterType)
{
    switch (hiveFilterType)
    {
        case 1: return { 0, 20, 22, 34, 34, 40, 0, 3.1, 3.1, 5.4, 6.8, 7.5 };
        case 3: return { 0, 9, 27, 55, 78, 85, 0, 3.4, 8.3, 12.9, 14.9, 15.5 };
        case 4: return { 0, 2, 12.5, 41, 67, 75, 0, 3.2, 9, 15.5, 18.7, 19.5 };
        default: return { 0, 10, 10, 10, 10, 12, 0, 1.5, 2, 3.6, 6, 7 };
    }
}

double hiveDetuneCurve (double knob)
{
    // The square root rises fast at first: knob 25 gives 0.25 and knob 100 gives 0.5.
    return std::clamp (0.5 * std::sqrt (clampKnob (knob, 0.0, 100.0) / 100.0), 0.0, 1.0);
}

double hivePercent (double knob)
{
    return clampKnob (knob, 0.0, 100.0) / 100.0;
}

int filterTypeByName (const juce::String& name)
{
    // Looked up on the first call and kept, so the module's spec table must outlive every later
    // call.
    static const ParamSpec* const spec = moduleSpec (ModuleType::filt, "type");
    const int index = choiceIndex (spec, name);
    return index >= 0 ? index : 1;
}

int distortionTypeByName (const juce::String& name)
{
    static const ParamSpec* const spec = []() -> const ParamSpec*
    {
        int count = 0;
        const auto* params = fx::fxTypeParams (FxType::Distortion, count);
        const int mode = fx::findFxParam (FxType::Distortion, "mode");
        return mode >= 0 && mode < count ? &params[mode] : nullptr;
    }();

    return std::max (choiceIndex (spec, name), 0);
}

int fxParamIndex (const fx::FxUnit& unit, std::string_view id)
{
    if (unit.specs == nullptr)
        return -1;

    // A null id is skipped before the comparison, since a string_view cannot be built from a null
    // pointer.
    for (int i = 0; i < unit.paramCount; ++i)
        if (unit.specs[i].id != nullptr && id == unit.specs[i].id)
            return i;

    return -1;
}

void setFxParamByName (fx::FxUnit& unit, std::string_view id, float value)
{
    const int index = fxParamIndex (unit, id);
    if (index >= 0)
        unit.setParam (index, value);
}

bool fxUnitPlays (const fx::FxUnit& unit)
{
    const int enable = fxParamIndex (unit, "enable");
    // A unit without an "enable" parameter counts as switched on. The relaxed loads are
    // independent, so a change made meanwhile may show in one and not in another.
    const bool on = enable < 0 || unit.values[(size_t) enable].load (std::memory_order_relaxed) >= 0.5f;
    return on && ! unit.bypassed.load (std::memory_order_relaxed) && unit.presence.load (std::memory_order_relaxed) > 0.0005f;
}

} // namespace nemra
