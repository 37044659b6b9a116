#include "convert/ConvertHelpers.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "engine/EngineConfig.h"
#include "engine/VoiceModulation.h"

#include "convert/ImportSafety.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace nemra
{

namespace
{

/** The resonance above which Vital's ladder rings on by itself (at 0.9 it does not, at 1 it does). */
constexpr double kSelfOscillation = 0.95;

int filterTypeNamed (const char* name)
{
    return filterTypeByName (name);
}

/** Vital's pass a blend is nearest: 0 low, 1 band, 2 high. */
int nearestPass (double blend)
{
    return blend < 0.5 ? 0 : (blend < 1.5 ? 1 : 2);
}

} // namespace

int vitalFilterType (int model, int style, double blend)
{
    const int b = blend < 0.5 ? 0 : (blend < 1.5 ? 1 : 2);
    const char* name = nullptr;
    if ((model == 1 || model == 4) && b == 0)
        name = "MG Dirty";
    else if (model == 2 && b == 0)
        name = "MG Ladder";
    else if (model == 5)
        name = "Formant-I";
    else if (model == 6)
        name = style != 0 ? "Cmb -" : "Cmb +";
    else if (model == 7)
        name = style != 0 ? "Phs 24+" : "Phs 12+";
    else if (style == 2)
        name = "Notch 12";
    else if (b == 0)
    {
        const bool ladder = model == 0 || model == 1 || model == 2 || model == 4;
        name = ladder ? (style == 1 ? "MG Low 24" : "MG Low 12") : (style == 1 ? "Low 24" : "Low 12");
    }
    else if (b == 1)
        name = style == 1 ? "Band 24" : "Band 12";
    else
        name = style == 1 ? "High 24" : "High 12";
    return filterTypeNamed (name);
}

bool vitalBlendMorph (int model, int style, double blend, double stored, double cutoff, double resonance, bool routed,
                      VitalBlendMorph& out)
{
    const bool between = std::abs (blend - std::round (blend)) > kVitalWholeBlendTolerance;
    if (! (between || routed) || model < 0 || model > 4 || (style != 0 && style != 1))
        return false;

    // The morph plays the stored blend; the routes on it add the rest through vitalBlendPlace.
    const auto place = vitalBlendPlace (model, style, stored, cutoff, resonance);
    out = { filterTypeNamed (style == 1 ? "L/B/H 24" : "L/B/H 12"), place.var, place.gainDb, false };
    if (model == 2 && style == 1)
    {
        out.ownResonance = vitalLadderPassResonance (resonance, false);
        out.ladderLevelOnly = true;
    }
    return true;
}

VitalBlendMix vitalBlendPlace (int model, int style, double blend, double cutoff, double resonance)
{
    // Vital's state-variable models (analog, dirty, digital) blend at equal power.
    if (model == 0 || model == 1 || model == 3)
        return vitalSvfBlendMix (blend, style + 1);
    // Its four-pole ladder mixes its stages: the morph takes its level, not its spectrum.
    const double var = std::clamp (50.0 * blend, 0.0, 100.0);
    if (model == 2 && style == 1)
        return { var, vitalLadderBlendGainDb (blend, cutoff, resonance) };
    return { var, 0.0 };
}

float vitalFilterResonance (const VitalFilterDesc& desc, double cutoff, double resonance)
{
    if (isVitalDirtyLowPass (desc))
        return vitalDirtyResonance (desc.style, resonance);
    return vitalFilterTable (desc, vitalResonanceTable.data(), cutoff, resonance);
}

float vitalImportedResonance (const VitalImport& im, int filter, double cutoff, double resonance)
{
    const int pass = im.filterLadderPass[(size_t) std::clamp (filter, 0, 1)];
    return pass >= 0 ? vitalLadderPassResonance (resonance, pass == 1)
                     : vitalFilterResonance (im.filterDescriptor[(size_t) std::clamp (filter, 0, 1)], cutoff, resonance);
}

float vitalFilterGainDb (const VitalFilterDesc& desc, double cutoff, double resonance)
{
    return vitalFilterLevelDb (desc, cutoff, resonance);
}

double vitalImportedGainDb (const VitalImport& im, int filter, double cutoff, double resonance)
{
    const auto f = (size_t) std::clamp (filter, 0, 1);
    const double blend = im.filterLadderBlend[f];
    const double highPass = im.filterLbh[f] ? 0.0 : vitalVoiceHighPassDb (im.filterDescriptor[f], cutoff, resonance);
    return vitalFilterGainDb (im.filterDescriptor[f], cutoff, resonance) + highPass
           + (blend >= 0.0 ? vitalLadderBlendGainDb (blend, cutoff, resonance) : 0.0);
}

namespace
{
/** The own curve of every bend in quarter steps (0..100) at x = 1/48 .. 47/48, worked out once. */
const std::vector<std::array<double, 47>>& bendShapes()
{
    static const auto shapes = []
    {
        std::vector<std::array<double, 47>> table (401);
        for (int step = 0; step <= 400; ++step)
        {
            const float c = dsp::bendToCurvature (step * 0.25f);
            for (int j = 1; j <= 47; ++j)
                table[(size_t) step][(size_t) j - 1] = dsp::curveShape ((float) (j / 48.0), c);
        }
        return table;
    }();
    return shapes;
}
} // namespace

float fitCurveBend (const std::function<double (double)>& target)
{
    std::array<double, 47> wanted {};
    for (int j = 1; j <= 47; ++j)
        wanted[(size_t) j - 1] = target (j / 48.0);

    const auto& shapes = bendShapes();
    float best = 50.0f;
    double bestError = 0.0;
    bool found = false;
    for (int step = 0; step <= 400; ++step)
    {
        const float p = step * 0.25f;
        double error = 0.0;
        for (int j = 1; j <= 47; ++j)
        {
            const double d = shapes[(size_t) step][(size_t) j - 1] - wanted[(size_t) j - 1];
            error += d * d;
        }
        if (std::isnan (error))
            continue;
        if (! found || error < bestError)
            best = p, bestError = error, found = true;
    }
    return best;
}

namespace
{

// The decay's level is compared in eighths of its time, each the mean power of 48 points.
constexpr int kDecayWindows = 8, kWindowPoints = 48, kBendSteps = 401;

template <typename Shape>
std::array<double, kDecayWindows> windowMeans (const Shape& shape)
{
    std::array<double, kDecayWindows> means {};
    for (int w = 0; w < kDecayWindows; ++w)
    {
        for (int j = 0; j < kWindowPoints; ++j)
            means[(size_t) w] += shape ((w + (j + 0.5) / kWindowPoints) / kDecayWindows);
        means[(size_t) w] /= kWindowPoints;
    }
    return means;
}

/** Per own bend (quarter percents) and eighth of the decay, the mean of its curve and of the
    curve's square: the own decay 1 - c (1 - s^2) has the mean power 1 - 2 k m1 + k^2 m2 there,
    k = 1 - s^2. */
struct BendMoments
{
    std::array<double, kDecayWindows> mean, square;
};

const std::vector<BendMoments>& ownDecayMoments()
{
    static const auto table = []
    {
        std::vector<BendMoments> moments ((size_t) kBendSteps);
        for (int b = 0; b < kBendSteps; ++b)
        {
            const float k = dsp::bendToCurvature (b * 0.25f);
            moments[(size_t) b].mean = windowMeans ([k] (double x) { return (double) dsp::curveShape ((float) x, k); });
            moments[(size_t) b].square = windowMeans ([k] (double x)
            {
                const double c = dsp::curveShape ((float) x, k);
                return c * c;
            });
        }
        return moments;
    }();
    return table;
}

} // namespace

float vitalEnvelopeBend (int segment, double power, double sustain)
{
    const double p = power, s = sustain;
    if (segment == 0)
        return fitCurveBend ([p] (double x)
        {
            const double c = dsp::curveShape ((float) x, (float) p);
            return c * c;
        });
    if (segment == 2)
        return fitCurveBend ([p] (double x)
        {
            const double g = 1.0 - dsp::curveShape ((float) x, (float) -p);
            return 1.0 - g * g;
        });
    return s > 0.999 ? 50.0f : fitCurveBend ([s, p] (double x)
    {
        const double l = 1.0 - (1.0 - s) * dsp::curveShape ((float) x, (float) -p);
        return (1.0 - l * l) / (1.0 - s * s);
    });
}

VitalDecayBend vitalDecayBend (double power, double sustain, double lowest, double highest)
{
    const double s = sustain, d = power;
    const float fitted = vitalEnvelopeBend (1, d, s);
    if (! (highest > lowest) || ! std::isfinite (d))
        return { fitted, true };

    // The stored sustain and nine across the travel; a sustain above 0.999 has no decay to hear.
    std::vector<double> sustains;
    for (int i = 0; i <= 8; ++i)
        sustains.push_back (lowest + (highest - lowest) * i / 8.0);
    sustains.push_back (s);
    std::erase_if (sustains, [] (double v) { return ! (v <= 0.999); });

    // Per sustain, each bend's largest level distance from Vital's decay, less the least of them.
    const auto& moments = ownDecayMoments();
    std::vector<double> excess ((size_t) kBendSteps, 0.0);
    const double audible = std::pow (10.0, 0.1 * -60.0);
    for (const double v : sustains)
    {
        const auto vital = windowMeans ([v, d] (double x)
        {
            const double l = 1.0 - (1.0 - v) * dsp::curveShape ((float) x, (float) -d);
            return l * l * l * l;
        });
        const double k = 1.0 - v * v;
        std::vector<double> distance ((size_t) kBendSteps, 0.0);
        for (int b = 0; b < kBendSteps; ++b)
            for (int w = 0; w < kDecayWindows; ++w)
                if (vital[(size_t) w] > audible)
                {
                    const auto& m = moments[(size_t) b];
                    const double own = std::max (1.0 - 2.0 * k * m.mean[(size_t) w] + k * k * m.square[(size_t) w], 1.0e-30);
                    distance[(size_t) b] = std::max (distance[(size_t) b], std::abs (10.0 * std::log10 (own / vital[(size_t) w])));
                }
        const double best = *std::min_element (distance.begin(), distance.end());
        for (int b = 0; b < kBendSteps; ++b)
            excess[(size_t) b] = std::max (excess[(size_t) b], distance[(size_t) b] - best);
    }

    if (excess[(size_t) std::lround (fitted * 4.0f)] <= kVitalDecayToleranceDb)
        return { fitted, true };
    const auto shared = std::min_element (excess.begin(), excess.end());
    if (*shared <= kVitalDecayToleranceDb)
        return { 0.25f * (float) (shared - excess.begin()), true };
    return { fitted, false };
}

VitalVoiceFilter vitalVoiceFilter (int model, int style, double stored, double blend, double cutoff, double resonance, double drive,
                                   bool blendRouted)
{
    VitalVoiceFilter out;
    if (isVitalLadderNotchLowPass (model, style, blend))
    {
        out.desc = vitalLadderNotchLowPass();
        out.type = out.desc.ownType;
        out.calibrated = true;
        out.reso = vitalFilterResonance (out.desc, cutoff, resonance);
        out.gainDb = vitalFilterGainDb (out.desc, cutoff, resonance) + vitalLadderNotchDriveDb (drive);
    }
    else if (ownFilterForVital (model, style, blend, out.desc))
    {
        out.type = out.desc.ownType;
        out.calibrated = true;
        if (model == 2 && style == 1 && out.desc.blend == 1)
            out.ladderPass = 1;
        out.reso = out.ladderPass >= 0 ? vitalLadderPassResonance (resonance, true) : vitalFilterResonance (out.desc, cutoff, resonance);
        out.gainDb = vitalFilterGainDb (out.desc, cutoff, resonance);
    }
    else if (isVitalNotchStyle (model, style))
    {
        out.type = filterTypeNamed ("Notch 12");
        out.reso = vitalNotchResonance (cutoff, resonance);
        out.gainDb = vitalNotchGainDb();
        out.notch = true;
    }
    else
    {
        out.type = vitalFilterType (model, style, blend);
        out.reso = (float) std::clamp (100.0 * resonance, 0.0, 100.0);
    }

    // A routed blend, or one that stands between two passes, keeps its place on the morphing
    // type, its routes adding the rest of Vital's mix of its passes.
    VitalBlendMorph morph;
    if (vitalBlendMorph (model, style, blend, stored, cutoff, resonance, blendRouted, morph))
    {
        out.type = morph.ownType;
        out.var = (float) morph.var;
        if (morph.ownResonance >= 0.0)
        {
            out.ladderPass = 0;
            out.reso = (float) morph.ownResonance;
        }
        out.lbh = true;
        out.gainDb += morph.gainDb;
        if (morph.ladderLevelOnly)
            out.ladderBlend = stored;
    }
    if (out.calibrated && ! out.lbh)
        out.gainDb += vitalVoiceHighPassDb (out.desc, cutoff, resonance);
    out.drive = (float) std::clamp (drive * vitalDriveFactor (model), 0.0, 100.0);
    return out;
}

void importVitalFilters (VitalImport& im)
{
    for (int i = 0; i < 2; ++i)
    {
        const auto prefix = "filter_" + juce::String (i + 1) + "_";
        const auto label = "Filter " + juce::String (i + 1) + ": ";
        const bool on = im.flag (prefix + "on");
        im.param (ModuleType::filt, i, "enable") = on ? 1.0f : 0.0f;
        if (! on)
            continue;

        const int model = roundToIntChecked (im.number (prefix + "model", 0.0));
        const int style = roundToIntChecked (im.number (prefix + "style", 0.0));
        const double stored = im.number (prefix + "blend", 0.0);
        const double resonance = im.number (prefix + "resonance", 0.5);
        const double cutoff = std::clamp (im.number (prefix + "cutoff", 60.0), 8.0, 136.0); // Vital's range, past which it holds
        const double drive = im.number (prefix + "drive", 0.0);

        // Routes from sources that stay put (the macros) move the blend to where it plays.
        const auto blendReach = vitalRouteReach (im.settings, prefix + "blend", 2.0);
        const double blend = std::clamp (stored + blendReach.fixed, 0.0, 2.0);
        const bool blendRouted = im.modulated (prefix + "blend");

        const auto made = vitalVoiceFilter (model, style, stored, blend, cutoff, resonance, drive, blendRouted);
        const auto f = (size_t) i;
        im.param (ModuleType::filt, i, "type") = (float) made.type;
        im.param (ModuleType::filt, i, "var") = made.var;
        im.param (ModuleType::filt, i, "reso") = made.reso;
        im.param (ModuleType::filt, i, "drive") = made.drive;
        im.filterDescriptor[f] = made.desc;
        im.filterCalibrated[f] = made.calibrated;
        im.filterNotch[f] = made.notch;
        im.filterLbh[f] = made.lbh;
        im.filterLadderPass[f] = made.ladderPass;
        im.filterLadderBlend[f] = made.ladderBlend;
        im.filterGainDb[f] = made.gainDb;

        if (made.notch && (std::abs (blend - kVitalNotchBlend) > kVitalWholeBlendTolerance || blendRouted))
            im.note (label + "Vital's notch style played as its notch, without its blend");
        if (made.lbh)
        {
            // The calibration is the one of the pass nearest where the blend rests.
            if (made.calibrated
                && (nearestPass (std::clamp (stored + blendReach.down, 0.0, 2.0)) != nearestPass (blend)
                    || nearestPass (std::clamp (stored + blendReach.up, 0.0, 2.0)) != nearestPass (blend)))
                im.note (label + "its blend routes keep the resonance and level calibration of the pass nearest where the blend rests");
            if (made.ladderBlend >= 0.0)
                im.note (label + "Vital's ladder between its passes played at its level, within 3 dB around its cutoff and brighter above it");
        }

        // Vital's ladder self-oscillates towards full resonance, ringing at its cutoff whatever is
        // played. The own two-pole tap at 100 holds such a ring at Vital's level; short of it, the
        // own ladder rings as long as it can only at notes near its cutoff.
        const bool holdsRing = made.type == filterTypeNamed ("MG Low 12") && made.reso >= 100.0f;
        if (model == 2 && resonance > kSelfOscillation && ! holdsRing)
            im.note (label + "Vital's ladder self-oscillating near full resonance not rebuilt; it rings only with notes near its cutoff");

        const double kt = std::clamp (im.number (prefix + "keytrack", 0.0), -1.0, 1.0);
        const bool full = std::abs (kt - 1.0) < 0.001;
        const double offset = full ? 28.0 : kVitalKeytrackSpan * kt;
        im.filterCutoffOffset[f] = offset;
        im.param (ModuleType::filt, i, "freq") = hzToCutoff ((float) midiNoteToHz (cutoff - offset));
        im.param (ModuleType::filt, i, "keyTrack") = full ? 1.0f : 0.0f;
        if (! full && std::abs (kt) > 0.001)
            im.keytrackRoutes.push_back ({ i, vitalPartialKeytrackRoute (kt) });

        // Vital's dirty model saturates inside its loop: the own filters are linear.
        if (model == 1)
            im.note (label + "Vital's dirty filter played at its level and resonance, without the distortion its saturation adds above its cutoff");

        // Vital's analog filter squares off what it drives; the own drive before the filter gives
        // its level and brightness, not that shape.
        if (model == 0 && drive > 1.0)
            im.note (label + "Vital's drive played at its level and brightness, without its saturation");
        im.param (ModuleType::filt, i, "wet") = (float) std::clamp (100.0 * im.number (prefix + "mix", 1.0), 0.0, 100.0);
    }

    // Filter 2 takes filter 1's output only while filter 1 plays: a filter that is off passes its
    // input on to the effects.
    im.filterSerial = im.flag ("filter_1_on") && im.flag ("filter_2_on") && im.flag ("filter_2_filter_input");
    if (im.filterSerial)
        im.param (ModuleType::route, 5, "dest") = 0.0f;
}

VitalEnvelopeOneDecay vitalEnvelopeOneDecay (const juce::var& settings, double power)
{
    const double s = std::clamp (readVitalNumber (settings, "env_1_sustain", 1.0), 0.0, 1.0);
    const auto reach = vitalRouteReach (settings, "env_1_sustain", 1.0);
    const double lowest = std::clamp (s + reach.down, 0.0, 1.0), highest = std::clamp (s + reach.up, 0.0, 1.0);
    const auto bend = vitalDecayBend (power, s, lowest, highest);
    return { bend.bend, bend.followsRoutes, reach.sources, highest > lowest };
}

namespace
{

/** A bend the import reads from a Vital power, as the export can write it back (`bendOf` the
    import's law): within the reach of Vital's powers -12..12 in quarter steps, the bend of the
    first of them nearest it; past it, itself. The export writes such a bend as one of those
    powers, and the import reads it back as the same bend. Where the power is one of them, its
    bend is itself. */
float writableBend (float bend, const std::function<float (double)>& bendOf)
{
    float nearest = bend, lowest = bend, highest = bend;
    double distance = 1.0e9;
    for (int i = 0; i <= kVitalPowerSteps; ++i)
    {
        const float b = bendOf (-kVitalPowerReach + kVitalPowerStep * i);
        lowest = i == 0 ? b : std::min (lowest, b);
        highest = i == 0 ? b : std::max (highest, b);
        if (std::abs (b - bend) < distance)
            distance = std::abs (b - bend), nearest = b;
    }
    return bend >= lowest && bend <= highest ? nearest : bend;
}

} // namespace

void importVitalEnvelopes (VitalImport& im)
{
    for (int k = 1; k <= 4; ++k)
    {
        const int e = k - 1;
        const auto prefix = "env_" + juce::String (k) + "_";
        im.param (ModuleType::env, e, "attack") = (float) std::max (0.0005, readVitalEnvTime (im.settings, prefix, "attack", 0.1495));
        im.param (ModuleType::env, e, "hold") = (float) readVitalEnvTime (im.settings, prefix, "hold", 0.0);
        im.param (ModuleType::env, e, "decay") = (float) std::max (0.001, readVitalEnvTime (im.settings, prefix, "decay", 1.0));
        im.param (ModuleType::env, e, "release") = (float) std::max (0.001, readVitalEnvTime (im.settings, prefix, "release", 0.5476));

        const double s = std::clamp (im.number (prefix + "sustain", 1.0), 0.0, 1.0);
        const double a = im.number (prefix + "attack_power", 0.0);
        const double d = im.number (prefix + "decay_power", -2.0);
        const double r = im.number (prefix + "release_power", -2.0);

        if (k > 1)
        {
            im.param (ModuleType::env, e, "sustain") = (float) std::sqrt (s);
            im.param (ModuleType::env, e, "atkCurve") = bendPercentFor ((float) a);
            im.param (ModuleType::env, e, "decCurve") = bendPercentFor ((float) -d);
            im.param (ModuleType::env, e, "relCurve") = bendPercentFor ((float) -r);
            continue;
        }

        im.param (ModuleType::env, e, "sustain") = (float) s;
        const auto segment = [s] (int n) { return [s, n] (double p) { return vitalEnvelopeBend (n, p, s); }; };
        im.param (ModuleType::env, e, "atkCurve") = writableBend (vitalEnvelopeBend (0, a, s), segment (0));
        // Vital bends the decay towards the sustain that routes give it; the own decay keeps one bend.
        const auto decay = vitalEnvelopeOneDecay (im.settings, d);
        im.param (ModuleType::env, e, "decCurve")
            = decay.routed ? writableBend (decay.bend, [&im] (double p) { return vitalEnvelopeOneDecay (im.settings, p).bend; })
                           : writableBend (decay.bend, segment (1));
        if (! decay.followsRoutes)
            im.note ("Envelope 1: the decay keeps its shape for the stored sustain; in Vital it bends towards the sustain that the route"
                     + juce::String (decay.sources.size() > 1 ? "s" : "") + " from " + decay.sources.joinIntoString (", ") + " move"
                     + juce::String (decay.sources.size() > 1 ? "" : "s") + " it to");
        im.param (ModuleType::env, e, "relCurve") = writableBend (vitalEnvelopeBend (2, r, s), segment (2));
    }
}

} // namespace nemra
