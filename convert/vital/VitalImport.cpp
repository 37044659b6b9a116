#include "convert/vital/VitalImport.h"

#include "convert/ConvertHelpers.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "convert/vital/VitalWarps.h"
#include "engine/EngineConfig.h"
#include "model/ContentLocations.h"
#include "model/SafeJson.h"
#include "model/SafeValueTree.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemra
{

namespace
{

constexpr std::size_t kMaxVitalFileBytes = std::size_t (64) << 20;
constexpr int kVitalModulations = 64;
const char* const kNotAPreset = "not a Vital preset (no settings)";
const char* const kNotValidJson = "not a Vital preset: "; // followed by the JSON reader's reason

} // namespace

VitalImport::VitalImport() : patch (makeInitPatch()), registry (paramRegistry()) {}

double VitalImport::number (const juce::String& key, double fallback) const
{
    return readVitalNumber (settings, key, fallback);
}

bool VitalImport::flag (const juce::String& key) const
{
    return readVitalFlag (settings, key);
}

float& VitalImport::param (ModuleType module, int instance, const char* id)
{
    const int index = paramIndexInModule (module, id);
    jassert (index >= 0);
    return importedParam (patch, module, instance, index);
}

void VitalImport::note (const juce::String& text)
{
    addNoteOnce (notes, text);
}

juce::String vitalOscLabel (int index)
{
    return juce::String ("Osc ") + (char) ('A' + std::clamp (index, 0, 2));
}

juce::String vitalLfoPrefix (int lfo)
{
    return lfo < 8 ? "lfo_" + juce::String (lfo + 1) + "_" : "random_" + juce::String (lfo - 7) + "_";
}

double vitalWarpAmount (int type, double x) noexcept
{
    double w = 0.0;
    switch (type)
    {
        // The own Sync warp plays the ratio 1 + 15 w^3; ratios below 1 are not played.
        case 1: w = std::clamp (std::cbrt ((vitalSyncRatio (x) - 1.0) / 15.0), 0.0, 1.0); break;
        case 4: w = std::clamp (0.5 + 0.25 * (x - 0.5), 0.0, 1.0); break;
        case 5: w = std::clamp (0.5 + (x > 0.5 ? 0.62 : 0.28) * (x - 0.5), 0.0, 1.0); break;
        case 6: w = std::clamp ((x - 0.35) * 1.4, 0.0, 1.0); break;
        // Vital phase-modulates by 12 pi x^2 radians; the own phase warp by 2 pi 7.9 w^4.
        case 7: case 8: case 9: w = std::pow (6.0 / 7.9, 0.25) * std::sqrt (std::clamp (x, 0.0, 1.0)); break;
        case 10: case 11: case 12: w = std::clamp (0.6 * x, 0.0, 1.0); break;
        default: w = std::clamp (x, 0.0, 1.0); break;
    }
    return std::isnan (w) ? 0.0 : w;
}

VitalStereoRouting vitalStereoRouting (double routing) noexcept
{
    // Init at routing 1 plays at Vital's level; at 0.335 Vital plays a centred saw 2.7 dB louder
    // (cos 30 + sin 30 = 1.366).
    const double r = std::isfinite (routing) ? std::clamp (routing, 0.0, 1.0) : 1.0;
    const double a = (1.0 - r) * 0.25 * std::numbers::pi;
    return { std::cos (a) + std::sin (a), std::cos (a) - std::sin (a) };
}

std::pair<double, double> ownChorusMixForVital (const juce::var& settings, double x, double depth)
{
    // Vital's routing plays the centre at its centre gain and the side at its side gain; the own
    // effects keep their width under the main volume's centre gain. The chorus's two sides play
    // apart (as much side as centre), so its wet takes the share of its power the side gain leaves.
    const auto routing = vitalStereoRouting (readVitalNumber (settings, "stereo_routing", 1.0));
    const double ratio = routing.side / routing.centre;
    const double feedback = readVitalNumber (settings, "chorus_feedback", 0.4);
    return ownChorusMix (x, vitalChorusWetGain (depth, feedback) * std::sqrt (0.5 + 0.5 * ratio * ratio));
}

namespace
{
/** Sets the main volume, past its top on the voices' amp (which plays up to twice the voices), so
    that what normalising took off the oscillators' levels is given back in full. */
void setVitalMainVolume (VitalImport& im, double volume)
{
    const double amp = std::clamp (volume, 1.0, 2.0);
    im.param (ModuleType::global, 0, "amp") = (float) (0.5 * amp);
    im.param (ModuleType::global, 0, "masterVol") = (float) std::clamp (volume / amp, 0.0, 1.0);
    if (volume > 2.01)
        im.note ("Output: played " + juce::String (20.0 * std::log10 (volume / 2.0), 1)
                 + " dB under Vital's level, past the top of the main volume and the voices' amp");
}

/** The output stage's routing: the centre through the main volume (set with it), the side
    through the oscillators' and the noise's pan and unison width (the effects keep their width). */
void importVitalStereoRouting (VitalImport& im)
{
    const auto routing = vitalStereoRouting (im.number ("stereo_routing", 1.0));
    if (std::abs (routing.centre - 1.0) < 1.0e-6)
        return;
    const double width = routing.side / routing.centre;
    for (int i = 0; i < 3; ++i)
    {
        im.param (ModuleType::osc, i, "pan") = (float) (width * im.param (ModuleType::osc, i, "pan"));
        // Only a Vital oscillator's unison has a spread to narrow: the sample and an oscillator
        // that is off keep the own width.
        if (im.param (ModuleType::osc, i, "enable") >= 0.5f && i != im.sampleOsc)
            im.param (ModuleType::osc, i, "uniWidth") = (float) (width * im.param (ModuleType::osc, i, "uniWidth"));
    }
    im.param (ModuleType::noise, 0, "pan") = (float) (width * im.param (ModuleType::noise, 0, "pan"));
    if (width < 0.99)
        for (const char* effect : { "chorus_on", "delay_on", "flanger_on", "phaser_on", "reverb_on" })
            if (im.flag (effect))
            {
                im.note ("Output: Vital's stereo routing narrows the voices' pan and unison width only, not the effects' stereo");
                break;
            }
}
} // namespace

void readVitalSettings (VitalImport& im)
{
    importVitalOscillators (im);
    importVitalSample (im);
    importVitalSampleWarps (im);
    importVitalFilters (im);
    normaliseVitalLevels (im);
    importVitalEnvelopes (im);
    importVitalLfos (im);
    importVitalRandomLfos (im);
    placeVitalExtraEnvelopes (im);

    for (int k = 1; k <= 4; ++k)
        im.param (ModuleType::macro, k - 1, "value")
            = (float) std::clamp (im.number ("macro_control_" + juce::String (k), 0.0) * 100.0, 0.0, 100.0);

    const double polyphony = im.number ("polyphony", 8.0);
    im.param (ModuleType::global, 0, "poly") = (float) std::clamp (roundToIntChecked (polyphony), 1, 32);
    im.param (ModuleType::global, 0, "legato") = im.number ("legato", 0.0) > 0.5 ? 1.0f : 0.0f;
    im.param (ModuleType::global, 0, "mono") = polyphony < 1.5 ? 1.0f : 0.0f;
    const double porta = std::pow (2.0, im.number ("portamento_time", -10.0));
    im.param (ModuleType::global, 0, "portaTime") = porta > 0.002 ? (float) std::min (porta, 8.0) : 0.0f;
    im.param (ModuleType::global, 0, "portaCurve") = ownGlideCurveForVital (im.number ("portamento_slope", 0.0));
    const int bend = std::clamp (roundToIntChecked (im.number ("pitch_bend_range", 2.0)), -24, 24);
    im.param (ModuleType::global, 0, "bendUp") = (float) bend;
    im.param (ModuleType::global, 0, "bendDown") = (float) -bend;
    const double volume = std::sqrt (std::max (im.number ("volume", 5473.0), 0.0));
    const double centre = vitalStereoRouting (im.number ("stereo_routing", 1.0)).centre;
    setVitalMainVolume (im, std::pow (10.0, (volume - 83.0) * 0.05) * im.levelScale * centre);
    importVitalStereoRouting (im);

    importVitalEffects (im);
}

VitalImport vitalRouteContext (const juce::var& settings)
{
    VitalImport im;
    im.tables = false;
    im.settings = settings;
    readVitalSettings (im);
    settleVitalEnvelopeLfos (im);
    return im;
}

bool importVitalPreset (const juce::File& file, Patch& out, juce::String& error)
{
    juce::String text;
    if (isSafeRegularFile (file, kMaxVitalFileBytes))
        readTextFile (file, text, kMaxVitalFileBytes);
    else if (file.existsAsFile() && file.getSize() > (juce::int64) kMaxVitalFileBytes)
    {
        error = kNotValidJson + jsonTooLargeError (kMaxVitalFileBytes);
        return false;
    }

    if (text.isEmpty())
    {
        error = "could not read " + file.getFileName();
        return false;
    }
    return importVitalJson (text, file.getFileNameWithoutExtension(), out, error);
}

bool importVitalJson (const juce::String& json, const juce::String& name, Patch& out, juce::String& error)
{
    VitalImport im;
    const auto isObject = [] (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); };
    const JsonLimits limits { 256, kMaxVitalFileBytes };
    const std::string_view text (json.toRawUTF8(), json.getNumBytesAsUTF8());
    // The size limit holds for the text as given, not for what is left of it once cut.
    if (text.size() > limits.maxBytes)
    {
        error = kNotValidJson + jsonTooLargeError (limits.maxBytes);
        return false;
    }
    juce::String jsonError;
    const auto cut = vitalTextWithLinesCut (text, limits.maxDepth);
    if (! parseJsonSafely (std::string_view (cut), im.root, limits, &jsonError))
    {
        error = kNotValidJson + jsonError;
        return false;
    }
    if (! isObject (im.root) || ! isObject (im.root["settings"]))
    {
        error = kNotAPreset;
        return false;
    }
    im.settings = im.root["settings"];
    // Vital holds 64 modulations. A file may list any number, and every reader of a route looks
    // its settings up by name: entries past Vital's 64 are not read.
    if (auto* modulations = im.settings["modulations"].getArray(); modulations != nullptr && modulations->size() > kVitalModulations)
        modulations->removeRange (kVitalModulations, modulations->size() - kVitalModulations);

    auto& patch = im.patch;
    patch.name = name;
    patch.author = im.root["author"].toString();
    patch.description = im.root["comments"].toString();
    patch.category = im.root["preset_style"].toString();
    patch.source = "Vital";

    // Every reader takes a number that is not finite as its setting's default (Vital clamps a
    // route's infinite amount, which the route reading takes as such).
    VitalDefaultedNumbers defaulted (im.settings);
    readVitalSettings (im);
    settleVitalEnvelopeLfos (im);
    for (int k = 1; k <= 4; ++k)
        patch.macroNames[(size_t) (k - 1)] = im.root[juce::Identifier ("macro" + juce::String (k))].toString();

    applyVitalRoutePlan (im, planVitalRoutes (im));

    if (im.unmatchedRoutes > 0)
        im.notes.add (juce::String (im.unmatchedRoutes) + " modulation route(s) have no counterpart");

    // The keys read so, named first, in the file's order.
    juce::StringArray defaults;
    for (const auto& property : im.settings.getDynamicObject()->getProperties())
        if (const auto key = property.name.toString(); defaulted.contains (key))
            defaults.add ("Vital's " + key + " is not a finite number: read as its default");
    im.notes.strings.insertArray (0, defaults.strings.begin(), defaults.size());

    // Every value within its parameter's range (a synced rate of 1/128 beat lies above it).
    for (size_t i = 0; i < patch.values.size() && i < im.registry.params.size(); ++i)
        patch.values[i] = constrain (*im.registry.params[i].spec, patch.values[i]);

    patch.notes.addArray (im.notes);
    out = std::move (patch);
    return true;
}

bool isSpreadableSpectralMorph (int type) noexcept
{
    return type == 2 || type == 3 || type == 4 || type == 5 || type == 7 || type == 8 || type == 10;
}

} // namespace nemra
