#include "convert/ConvertHelpers.h"
#include "convert/ExportPreparation.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalCompressor.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalFilters.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalReaders.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "engine/dsp/RealFft.h"
#include "factory/PatchKit.h"
#include "fx/DelayFx.h"
#include "fx/ReverbFx.h"
#include "fx/FxUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace nemra
{

namespace
{

double noteOfHz (double hz)
{
    return 69.0 + 12.0 * std::log2 (std::max (hz, 1.0) / 440.0);
}

/** The unit's value of the parameter with that id; 0 when it has none. */
double fxValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fxParamIndex (unit, id);
    return index >= 0 ? (double) unit.values[(size_t) index].load (std::memory_order_relaxed) : 0.0;
}

// Vital's effects by their index in its chain order, with the prefix of their keys.
constexpr std::pair<FxType, const char*> kVitalEffects[] = {
    { FxType::Chorus, "chorus" },   { FxType::Compressor, "compressor" }, { FxType::Delay, "delay" },
    { FxType::Distortion, "distortion" }, { FxType::Equalizer, "eq" },      { FxType::Filter, "filter_fx" },
    { FxType::Flanger, "flanger" }, { FxType::Phaser, "phaser" },         { FxType::Reverb, "reverb" },
};

/** Vital's effect index of a kind, -1 for kinds Vital lacks. */
int vitalEffectIndex (FxType kind)
{
    for (size_t i = 0; i < std::size (kVitalEffects); ++i)
        if (kVitalEffects[i].first == kind)
            return (int) i;
    return -1;
}

/** The n-th unit of its kind in the rack (n from 2), as a note names it: "A second Reverb". */
juce::String nthUnit (int n, FxType kind)
{
    static const char* const ordinals[] = { "A second", "A third", "A fourth", "A fifth", "A sixth", "A seventh", "An eighth", "A ninth", "A tenth" };
    return juce::String (n >= 2 && n <= 10 ? ordinals[n - 2] : "Another") + " " + fx::fxTypeName (kind);
}

/** An own reverb fully wet (at level 0.5) on Init's saw, measured as Vital's reverb was: its level
    over note 48 held 3.5 s in dB against the dry saw, how far its tail 0.4-0.6 s after the
    note-off falls below that level, and the mean spectral centroid over the held note; and its
    level at its own mix. */
struct ReverbFigures
{
    double wetDb = 0.0, tailDrop = 0.0, centroidHz = 0.0;
    double mixedDb = 0.0; // at its own mix, against the dry saw
};

/** The mean over windows of 4096 samples (Hann) of the spectral centroid of both channels' mean
    in [from, to) seconds; 0 where nothing sounds. */
double meanCentroid (const juce::AudioBuffer<float>& audio, double rate, double from, double to)
{
    constexpr int order = 12, size = 1 << order;
    dsp::RealFft fft (order);
    std::vector<float> frame ((size_t) size);
    std::vector<dsp::RealFft::Complex> bins ((size_t) size / 2 + 1);
    double sum = 0.0;
    int windows = 0;
    const int end = std::min (audio.getNumSamples(), (int) std::lround (to * rate));
    for (int start = (int) std::lround (from * rate); start + size <= end; start += size)
    {
        for (int i = 0; i < size; ++i)
        {
            double x = 0.0;
            for (int c = 0; c < audio.getNumChannels(); ++c)
                x += audio.getSample (c, start + i);
            const double hann = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / (size - 1));
            frame[(size_t) i] = (float) (hann * x / std::max (1, audio.getNumChannels()));
        }
        fft.forward (frame.data(), bins.data());
        double weighted = 0.0, total = 0.0;
        for (size_t k = 0; k < bins.size(); ++k)
        {
            const double m = std::abs (bins[k]);
            weighted += m * (double) k * rate / size;
            total += m;
        }
        if (total > 1.0e-9)
        {
            sum += weighted / total;
            ++windows;
        }
    }
    return windows > 0 ? sum / windows : 0.0;
}

ReverbFigures ownReverbFigures (const FxNode& node)
{
    constexpr double rate = 48000.0, held = 3.5;
    const auto render = [] (std::vector<FxNode> rack)
    {
        Patch p = makeInitPatch();
        p.racks[0] = std::move (rack);
        return renderPatch (p, { { 48, 100.0f, 0.0, held } }, held + 0.6, rate, 512, 120.0);
    };
    const auto db = [] (const juce::AudioBuffer<float>& b, double from, double to)
    { return (double) measureLoudness (b, (int) std::lround (from * rate), (int) std::lround (to * rate)).rmsDb; };
    static const double dryDb = db (render ({}), 0.3, held);

    const auto at = [&node, &render] (float wet)
    {
        auto rack = cloneFxRack ({ FxNode { node.unit, {} } });
        setFxParamByName (*rack[0].unit, "wet", wet);
        setFxParamByName (*rack[0].unit, "level", 0.5f);
        setFxParamByName (*rack[0].unit, "enable", 1.0f);
        rack[0].unit->bypassed = false;
        return render (std::move (rack));
    };
    const auto audio = at (100.0f);
    const double wetDb = db (audio, 0.3, held);
    const float mix = (float) fxValue (*node.unit, "wet");
    const double mixedDb = mix >= 100.0f ? wetDb : db (at (mix), 0.3, held);
    return { wetDb - dryDb, wetDb - db (audio, held + 0.4, held + 0.6), meanCentroid (audio, rate, 0.3, held), mixedDb - dryDb };
}

/** Vital's mix of an effect that plays the unit's dry and wet gains (of its mix law at its mix,
    times 4 level^2), Vital's wet `vitalWet` times the own one's at level 0.5: mixed linearly or
    by quarter turns. What Vital's output takes besides goes on the main volume. */
double mixWithGain (VitalExport& ex, const fx::FxUnit& u, bool quarterTurns, double vitalWet)
{
    const int law = fxMixLaw (u.kind);
    float dry = 0.0f, wet = 1.0f;
    if (law != kNoMixLaw)
        fx::mixLawGains (law, (float) (0.01 * fxValue (u, "wet")), dry, wet);
    const double level = 4.0 * fxValue (u, "level") * fxValue (u, "level");
    const auto [mix, gain] = vitalMixAndGainForOwn (level * dry, level * wet / std::max (vitalWet, 1.0e-6), quarterTurns);
    if (gain > 1.0e-6 && std::abs (20.0 * std::log10 (gain)) > 0.01)
        ex.outputGain *= gain;
    if (dry <= 0.0f || wet <= 0.0f)
        return wet <= 0.0f ? 0.0 : 1.0;
    // In single precision, the mix whose own mix the import reads back nearest the unit's.
    const auto read = [law, quarterTurns, vitalWet] (double x) { return (double) (float) ownMixAndLevelForVital (law, x, quarterTurns, vitalWet).first; };
    return settleVitalSetting (read, (float) fxValue (u, "wet"), mix);
}

/** The own "MG Low 6" rings audibly only above this resonance. */
constexpr double kMgLowSixPlainResonance = 50.0;

/** The note of an effect whose sweep Vital ties to the host's transport. */
juce::String sweepNote (const char* effect)
{
    return juce::String (effect) + ": its sweep follows the host's song position in Vital, not its start phase where sound starts "
                                   "(a held note meets another part of the sweep)";
}

/** Writes one unit's keys, of a kind Vital has. */
void writeEffect (VitalExport& ex, const FxNode& node)
{
    const auto& u = *node.unit;
    const auto v = [&u] (const char* id) { return fxValue (u, id); };
    switch (u.kind)
    {
        case FxType::Chorus:
        {
            const double depth = std::clamp (v ("depth") / 6.0, 0.0, 1.0);
            const auto [feedback, delayMs] = vitalChorusFeedbackAndDelayForOwn (depth, v ("feedback"), std::max (v ("delay1"), v ("delay2")));
            ex.set ("chorus_dry_wet", vitalChorusMixForOwnMix (v ("wet"), vitalChorusWetGain (depth, feedback)));
            ex.set ("chorus_mod_depth", depth);
            // The import plays the longer delay: the first keeps Init's unless that would be longer.
            const double longer = std::log2 (std::max (delayMs, 0.1) / 1000.0);
            ex.set ("chorus_delay_1", std::min ((double) ex.settings->getProperty ("chorus_delay_1"), longer));
            ex.set ("chorus_delay_2", longer);
            ex.set ("chorus_feedback", feedback);
            // The own wet filter as Vital's filter band: one edge at its frequency, the other out.
            const bool highPass = v ("filterMode") > 0.5;
            const auto [cutoff, spread] = vitalChorusBandForOwn (highPass, v ("filter"), depth);
            ex.set ("chorus_cutoff", cutoff);
            ex.set ("chorus_spread", spread);
            if (! highPass && fxUnitPlays (u) && v ("filter") < kChorusDarkestLowPassHz)
                ex.note ("Chorus: its low pass under 2 kHz written as Vital's filter band at 2 kHz's, as dark as Vital's 6 dB one "
                         "plays: brighter in Vital (fully wet, a saw's centroid 1.7x at 1 kHz, 3.7x at 300 Hz, its channels up to "
                         "2.7 dB apart)");
            ex.set ("chorus_sync", 0.0);
            ex.set ("chorus_frequency", std::log2 (std::max (v ("rate"), 0.01)));
            break;
        }

        case FxType::Compressor:
        {
            const auto vital = vitalCompressorForOwn (u);
            ex.set ("compressor_enabled_bands", vital.enabledBands);
            // The single band plays the middle band's downward settings only, the low and high
            // band modes the middle band and the one they name.
            const int mode = vital.enabledBands;
            const bool single = mode == VitalCompressor::singleBand;
            for (size_t b = 0; b < 3; ++b)
            {
                if ((b != 1 && single) || (b == 2 && mode == VitalCompressor::lowBand) || (b == 0 && mode == VitalCompressor::highBand))
                    continue;
                const auto& band = vital.bands[b];
                const auto key = "compressor_" + juce::String (vitalCompressorBandNames[b]) + "_";
                ex.set (key + "upper_threshold", band.upperThreshold);
                ex.set (key + "upper_ratio", band.upperRatio);
                ex.set (key + "gain", band.gain);
                if (! single)
                {
                    ex.set (key + "lower_threshold", band.lowerThreshold);
                    ex.set (key + "lower_ratio", band.lowerRatio);
                }
            }
            ex.set ("compressor_attack", vital.attack);
            ex.set ("compressor_release", vital.release);
            ex.set ("compressor_mix", vital.mix);
            break;
        }

        case FxType::Delay:
            // The import's mix law is the own one's inverse at quarter turns.
            mixWithGain (ex, u, true, 1.0);
            ex.set ("delay_dry_wet", vitalMixForOwnMix (v ("wet")));
            ex.set ("delay_feedback", 0.01 * v ("feedback"));
            if (const double spread = vitalDelaySpreadForOwnBandwidth (v ("bw")); spread < 1.0)
            {
                ex.set ("delay_filter_cutoff", noteOfHz (v ("freq")));
                ex.set ("delay_filter_spread", spread);
            }
            if (v ("bpm") > 0.5)
            {
                // A synced time is a step code: at 60 BPM its seconds are the beats it plays. An
                // offset of 1.5 or 2/3 is Vital's dotted or triplet note.
                const double offset = v ("offsetL");
                const int sync = std::abs (offset - 1.5) < 0.001 ? vitalDotted : (std::abs (offset - 2.0 / 3.0) < 0.001 ? vitalTriplet : vitalTempo);
                const double beats = fx::delayTimeSeconds ((float) v ("timeL"), (float) offset, true, 60.0) / vitalSyncLength (sync);
                ex.set ("delay_sync", sync);
                ex.set ("delay_tempo", vitalTempoIndex (beats));
            }
            else
            {
                ex.set ("delay_sync", 0.0);
                ex.set ("delay_frequency", std::log2 (1.0 / std::max (0.001, v ("timeL"))));
            }
            break;

        case FxType::Distortion:
        {
            const int mode = roundToIntChecked (v ("mode"));
            const double mix = std::clamp (0.01 * v ("wet"), 0.0, 1.0);
            const double level = distortionWetLevel (mode, v ("drive"), mix, v ("level"));
            // Against the main volume the import reads back: Vital's lowest volume plays 83 dB down.
            const double amp = std::max (1.0, 2.0 * ex.value (ModuleType::global, 0, "amp"));
            const double main = std::max ((double) ex.value (ModuleType::global, 0, "masterVol"), std::pow (10.0, -83.0 / 20.0) / amp);
            const double fullScale = vitalFullScaleInRack (ex.settings->getProperty ("volume"), main);
            const auto vital = vitalDistortionForOwn (mode, v ("drive"), level, fullScale);
            ex.set ("distortion_type", vital.type);
            // The drive in single precision that the import reads back nearest the own one.
            const auto read = [&vital, fullScale] (double x) { return (double) (float) ownDistortionForVital (vital.type, x, fullScale).drive; };
            const double drive = vital.drive > -30.0 && vital.drive < 30.0 ? settleVitalSetting (read, (float) v ("drive"), vital.drive) : vital.drive;
            ex.set ("distortion_drive", drive);
            // Where Vital's wet plays at another gain, its mix and the main volume take it.
            double written = mix;
            if (const double wetGain = vitalDistortionWetGain (mode, level, fullScale); wetGain > 1.0e-6 && wetGain != 1.0 && mix > 0.0)
            {
                const auto [m, gain] = vitalMixAndGainForOwn (1.0 - mix, mix * wetGain, false);
                written = m;
                ex.outputGain *= gain;
            }
            ex.set ("distortion_mix", written);
            // Every mode but the downsampler shapes at twice the rate.
            if (mix > 0.0 && mix < 1.0 && fxUnitPlays (u) && mode != distortionTypeByName ("Downsample"))
                ex.note ("Distortion at a partial mix plays brighter in Vital, which mixes its wet in step with its dry, where the own "
                         "wet lags its dry through its oversampling and cancels part of their upper partials (a saw's centroid at mix "
                         "50 a quarter higher)");
            break;
        }

        case FxType::Equalizer:
        {
            // A pass type is Vital's pass mode, its Q the resonance the import reads back.
            const auto outerBand = [&ex, &v] (const char* name, const char* own)
            {
                const auto key = [name] (const char* k) { return "eq_" + juce::String (name) + "_" + k; };
                const auto id = [own] (const char* p) { return std::string (p) + own; };
                ex.set (key ("gain"), v (id ("gain").c_str()));
                ex.set (key ("cutoff"), noteOfHz (v (id ("freq").c_str())));
                const bool pass = roundToIntChecked (v (id ("type").c_str())) == 2;
                ex.set (key ("mode"), pass ? 1.0 : 0.0);
                if (pass)
                    ex.set (key ("resonance"), invertVitalSetting ([] (double x) { return (float) ownEqPassResonanceForVital (x); },
                                                                   v (id ("reso").c_str()), 0.0, 1.0));
            };
            outerBand ("low", "1");
            outerBand ("high", "2");
            break;
        }

        case FxType::Filter:
        {
            const auto& spec = moduleInfo (ModuleType::filt).specs[paramIndexInModule (ModuleType::filt, "type")];
            const int type = std::clamp (roundToIntChecked (v ("type")), 0, spec.numChoices - 1);
            int model = 0, style = 0;
            double blend = 0.0;
            const juce::String label (juce::CharPointer_UTF8 (spec.choiceLabels[type]));
            vitalFilterModel (label, model, style, blend);
            if (fxUnitPlays (u) && v ("drive") > 0.0)
                ex.note ("Filter effect: its drive left out (Vital plays its filter effect undriven)");
            // The morph's position is a state-variable blend between two passes.
            if (label == "L/B/H 12" || label == "L/B/H 24")
            {
                style = label == "L/B/H 24" ? 1 : 0;
                blend = vitalSvfBlendForMorph (v ("var"));
                // The import reads a blend this near a whole pass (as written, in single
                // precision) as that pass: write the pass.
                if (const double written = (float) blend; std::abs (written - std::round (written)) <= kVitalWholeBlendTolerance)
                    blend = std::round (written);
            }
            // A 6 dB pass is Vital's one-pole mix of its digital filter. The own one-pole passes
            // have no resonance; "MG Low 6" rings only towards its top (at 50 its centroid moves
            // 1 %), where Vital's 12 dB ladder stands for it.
            const bool ladderSix = label == "MG Low 6" && v ("reso") > kMgLowSixPlainResonance;
            const bool onePole = label == "Low 6" || label == "High 6" || (label == "MG Low 6" && ! ladderSix);
            if (onePole)
            {
                model = kVitalOnePoleModel;
                style = 0;
                blend = vitalOnePoleBlend (label == "High 6");
            }
            if (ladderSix && fxUnitPlays (u))
                ex.note ("Filter effect: MG Low 6 with resonance above 50 is written as Vital's 12 dB ladder, which falls 12 dB an "
                         "octave above the cutoff where the own one falls 6 dB, and rings less towards full resonance, where the own one "
                         "rings on by itself");
            ex.set ("filter_fx_model", model);
            ex.set ("filter_fx_style", style);
            ex.set ("filter_fx_blend", blend);
            // The import calibrates the resonance of the models it knows: write what reads back.
            const double cutoff = vitalCutoffFor ((float) v ("freq"), 0.0);
            VitalFilterDesc desc;
            ex.set ("filter_fx_cutoff", cutoff);
            ex.set ("filter_fx_resonance", onePole ? 0.0
                                                   : ownFilterForVital (model, style, blend, desc) ? vitalResonanceFor (desc, cutoff, v ("reso"), true, blend == 1.0)
                                                                                                   : 0.01 * v ("reso"));
            // Vital mixes its filter's dry and wet linearly, its wet as loud as the import's level
            // for those settings says (the own filter at 0.5 where it says none).
            const auto read = ownFxFilterForVital (model, style, (double) ex.settings->getProperty ("filter_fx_blend"), cutoff,
                                                   (double) ex.settings->getProperty ("filter_fx_resonance"));
            ex.set ("filter_fx_mix", mixWithGain (ex, u, false, read.level >= 0.0 ? 4.0 * read.level * read.level : 1.0));
            break;
        }

        case FxType::Flanger:
        {
            // The own wet holds the dry at 0.75 beside the delayed signal at 0.5; Vital mixes the
            // dry and the delayed signal by quarter turns, its right channel's sweep the phase
            // offset ahead of its left.
            const auto [mix, gain] = vitalFlangerMixForOwn (v ("wet"), v ("level"));
            ex.set ("flanger_dry_wet", mix);
            if (fxUnitPlays (u) && std::abs (20.0 * std::log10 (std::max (gain, 1.0e-9))) > 0.01)
                ex.outputGain *= gain;
            ex.set ("flanger_phase_offset", std::clamp (v ("phase") / 360.0, 0.0, 1.0));
            if (fxUnitPlays (u) && (v ("bpm") > 0.5 || v ("rate") > 0.0))
                ex.note (sweepNote ("Flanger"));
            ex.set ("flanger_feedback", 0.01 * v ("feedback"));
            const auto [centre, depth] = vitalFlangerSweepForOwn (v ("depth"));
            ex.set ("flanger_center", centre);
            ex.set ("flanger_mod_depth", depth);
            ex.set ("flanger_sync", 0.0);
            ex.set ("flanger_frequency", std::log2 (std::max (v ("rate"), 0.01)));
            break;
        }

        case FxType::Phaser:
        {
            // Vital mixes linearly; the import's mix law is the own one's inverse.
            ex.set ("phaser_dry_wet", mixWithGain (ex, u, false, 1.0));
            const auto [centre, depth] = vitalPhaserForOwn (v ("freq"), v ("depth"));
            ex.set ("phaser_mod_depth", depth);
            ex.set ("phaser_center", centre);
            ex.set ("phaser_phase_offset", 1.0 - std::clamp (v ("phase") / 360.0, 0.0, 1.0));
            if (fxUnitPlays (u))
                ex.note (sweepNote ("Phaser"));
            ex.set ("phaser_sync", 0.0);
            ex.set ("phaser_frequency", std::log2 (std::max (v ("rate"), 0.01)));
            break;
        }

        case FxType::Reverb:
        {
            // A Hall the import makes of some decay time goes back as that time, at the mix the
            // import reads back; any other reverb as the decay time whose tail falls as far as its
            // own, mixed so that Vital's wet stands against its dry as the own wet does. What the
            // own unit plays louder than Vital's goes on the main volume.
            double decay = 0.0, mix = 0.0, gain = 1.0;
            const double level = 4.0 * v ("level") * v ("level");
            float dry = 0.0f, wet = 0.0f;
            fx::mixLawGains (0, (float) (0.01 * v ("wet")), dry, wet);
            // The first single-precision decay time of the Hall the import makes of time d: the
            // next save writes it again.
            const auto ofItsHall = [] (double d, double vitalSize)
            {
                const auto made = ownReverbForVital (d, vitalSize);
                return vitalDecayOfHall ((float) made.size, (float) made.decay, vitalSize).value_or (d);
            };
            // A Hall the import makes: of a Vital room of size 0.5, else of the smaller room its
            // Size stands for.
            std::optional<double> hall;
            double size = 0.5;
            if (roundToIntChecked (v ("type")) == 1 && v ("feedback") == 25.0 && v ("modeAmt") == 70.0)
            {
                hall = vitalDecayOfHall ((float) v ("size"), (float) v ("delay"));
                if (! hall)
                    if (hall = vitalDecayOfHall ((float) v ("size"), (float) v ("delay"), vitalSizeOfHall ((float) v ("size"))); hall)
                        size = vitalSizeOfHall ((float) v ("size"));
            }
            double preHigh = 110.0;
            if (hall)
            {
                decay = ofItsHall (*hall, size);
                mix = vitalReverbMixForOwnMix (v ("wet"), decay, size);
                const double read = ownReverbMixAndLevel (mix, ownReverbForVital (decay, size).wetGain).second;
                gain = level / std::max (4.0 * read * read, 1.0e-9);
                preHigh = vitalPreHighForOwnHighCut (v ("highCut"));
            }
            else
            {
                const auto own = ownReverbFigures (node);
                decay = ofItsHall (vitalReverbDecayForTailDrop (own.tailDrop), 0.5);
                const double ownWet = wet * std::pow (10.0, own.wetDb / 20.0), vitalWet = std::pow (10.0, vitalReverbWetDb (decay) / 20.0);
                const double turn = std::atan2 (ownWet, dry * vitalWet);
                mix = turn / (0.5 * std::numbers::pi);
                const double c = std::cos (turn), s = std::sin (turn) * vitalWet;
                gain = level * std::pow (10.0, own.mixedDb / 20.0) / std::sqrt (c * c + s * s + 2.0 * vitalReverbCorrelation (decay) * c * s);
                // Vital's input low pass plays the own reverb's brightness.
                if (own.centroidHz > 0.0)
                    preHigh = vitalReverbPreHighForBrightness (own.centroidHz / vitalReverbCentroidHz (decay));
            }
            ex.set ("reverb_pre_high_cutoff", preHigh);
            ex.set ("reverb_dry_wet", mix);
            ex.set ("reverb_decay_time", decay);
            ex.set ("reverb_size", size);
            if (std::abs (20.0 * std::log10 (std::max (gain, 1.0e-9))) > 0.01)
                ex.outputGain *= gain;
            break;
        }

        default:
            break;
    }
}

/** Vital's EQ middle band from an own Equalizer's first band, named `place` in the notes: Vital's
    notch where its gain and Q are the ones the import gives a notch, else a peak. A peak the
    import reads as flat keeps Vital's flat band: the import makes no band of it. */
void writeEqBand (VitalExport& ex, const fx::FxUnit& u, const juce::String& place)
{
    const double gain = fxValue (u, "gain1"), q = fxValue (u, "reso1");
    const auto resonanceFor = [q] (bool notch)
    { return invertVitalSetting ([notch] (double x) { return vitalEqBandQ (x, notch); }, q, 0.0, 1.0); };
    const double notchResonance = resonanceFor (true);
    const bool notch = std::abs (vitalEqBandQ (notchResonance, true) - q) < 1.0e-3 && std::abs (vitalEqNotchGain (notchResonance) - gain) < 1.0e-3;
    if (notch || std::abs (gain) > kVitalEqBandFlatDb)
    {
        ex.set ("eq_band_cutoff", noteOfHz (fxValue (u, "freq1")));
        ex.set ("eq_band_mode", notch ? 1.0 : 0.0);
        ex.set ("eq_band_resonance", notch ? notchResonance : resonanceFor (false));
        if (! notch)
            ex.set ("eq_band_gain", gain);
    }

    // The band has no second band and no level of its own (the mix does nothing on an Equalizer).
    if (roundToIntChecked (fxValue (u, "type2")) == 2 || std::abs (fxValue (u, "gain2")) > 1.0e-3)
        ex.note (place + " written as Vital's EQ middle band, its high band left out");
    if (std::abs (fxValue (u, "level") - 0.5) > 1.0e-4)
        ex.note (place + " written as Vital's EQ middle band, its level left out");
}

/** Rank of the order among the orderings of 0..8 (0 for 0, 1, ..., 8). */
double chainOrderRank (const std::vector<int>& order)
{
    std::vector<int> left { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    double rank = 0.0, factorial = 40320.0; // 8!
    for (size_t l = 0; l < order.size() && ! left.empty(); ++l)
    {
        const auto it = std::find (left.begin(), left.end(), order[l]);
        rank += (double) (it - left.begin()) * factorial;
        left.erase (it);
        factorial /= (double) std::max<size_t> (1, 8 - l);
    }
    return rank;
}

} // namespace

void exportVitalEffects (VitalExport& ex)
{
    // Vital holds each effect once: of each kind the first unit that plays is written (the first
    // unit, switched off, when none plays); later ones that play are left out, ones that play
    // nothing need no place. A later Equalizer whose first band peaks plays Vital's EQ middle
    // band, as the import makes it: the band, not the outer bands again. The band is on with the
    // EQ, and one: the first Equalizer that plays, after one that is off, is the band of an EQ
    // whose outer bands are flat.
    const auto& rack = ex.patch.racks[0];
    std::array<const fx::FxUnit*, std::size (kVitalEffects)> written {};
    for (const auto& node : rack)
        if (node.unit != nullptr)
            if (const int index = vitalEffectIndex (node.unit->kind); index >= 0)
                if (auto& w = written[(size_t) index]; w == nullptr || (! fxUnitPlays (*w) && fxUnitPlays (*node.unit)))
                    w = node.unit.get();

    std::array<int, std::size (kVitalEffects)> met {};
    bool bandWritten = false;
    for (const auto& node : rack)
    {
        if (node.unit == nullptr)
            continue;
        const auto& unit = *node.unit;
        const int index = vitalEffectIndex (unit.kind);
        if (index < 0)
            continue;
        const int n = ++met[(size_t) index];
        const bool peak = unit.kind == FxType::Equalizer && roundToIntChecked (fxValue (unit, "type1")) == 1;
        if (&unit == written[(size_t) index])
        {
            ex.set (juce::String (kVitalEffects[(size_t) index].second) + "_on", fxUnitPlays (unit) ? 1.0 : 0.0);
            if (peak && n > 1 && fxUnitPlays (unit))
            {
                writeEqBand (ex, unit, nthUnit (n, unit.kind));
                ex.unitEffects[(std::int32_t) unit.id] = 9;
                bandWritten = true;
            }
            else
            {
                // A unit that plays nothing keeps its settings, and takes nothing from the volume.
                const double gain = ex.outputGain;
                writeEffect (ex, node);
                ex.unitEffects[(std::int32_t) unit.id] = index;
                if (! fxUnitPlays (unit))
                    ex.outputGain = gain;
            }
            ex.effectOrder.push_back (index);
            continue;
        }
        if (! fxUnitPlays (unit))
            continue;

        const auto place = nthUnit (n, unit.kind);
        if (unit.kind != FxType::Equalizer)
            ex.note (place + " left out (Vital has one of each effect)");
        else if (! peak)
            ex.note (place + " left out (Vital's EQ has one low and one high band)");
        else if (bandWritten)
            ex.note (place + " left out (Vital's EQ has one middle band)");
        else
        {
            writeEqBand (ex, unit, place);
            ex.unitEffects[(std::int32_t) unit.id] = 9;
            bandWritten = true;
        }
    }

    // What the effects play louder than Vital's goes on the main volume.
    if (ex.outputGain != 1.0)
        writeVitalVolume (ex);

    for (int i = 0; i < 9; ++i)
        if (std::find (ex.effectOrder.begin(), ex.effectOrder.end(), i) == ex.effectOrder.end())
            ex.effectOrder.push_back (i);
    ex.set ("effect_chain_order", chainOrderRank (ex.effectOrder));
}

} // namespace nemra
