/*
 * Turns the effect settings of a Vital preset into units of the own effect rack.
 * importVitalEffects runs one step for each effect that is switched on; a step makes its unit
 * through EffectWriter, reads Vital's settings, writes the own parameters and notes what is only
 * approximated. The units meet in `fxByVitalIndex`, keyed 0 to 8 as Vital numbers its effects,
 * with 9 for a second equaliser. Only after the steps have run is Vital's chain order decoded and
 * the rack filled from that map, so a step never places its unit itself. The filter, notch and Q
 * laws stand outside the steps, as they are declared for other callers too.
 */
#include "convert/ConvertHelpers.h"
#include "convert/ExportPreparation.h"
#include "convert/ImportSafety.h"
#include "convert/vital/VitalCompressor.h"
#include "convert/vital/VitalDistortion.h"
#include "convert/vital/VitalImport.h"
#include "convert/vital/VitalModulation.h"
#include "convert/vital/VitalReaders.h"
#include "convert/vital/VitalShapes.h"
#include "engine/VoiceModulation.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace nemra
{

double vitalEqNotchGain (double resonance)
{
    // Flat at -24 dB up to a resonance of 0.75, then a straight rise to -14 dB at 1: 0.875 gives
    // -24 + 10 x 0.5 = -19 dB.
    return -24.0 + 10.0 * std::clamp ((resonance - 0.75) * 4.0, 0.0, 1.0);
}

double vitalEqBandQ (double x, bool notch)
{
    // The clamp must come before the power: a negative base with the exponent 2.5 would give NaN.
    // At 0.5 the notch gets 53 + 40 x 0.125 = 58 and the peak 39 + 40 x 0.177 = about 46.
    const double r = std::clamp (x, 0.0, 1.0);
    return notch ? 53.0 + 40.0 * r * r * r : 39.0 + 40.0 * std::pow (r, 2.5);
}

namespace
{

/** A new unit kept under its Vital effect index; values are written through `set`. */
struct EffectWriter
{
    // Held by reference, so a writer must not outlive the import; each step keeps its writer as a
    // local.
    VitalImport& im;
    // Shared with the import's map, so the unit lives on when the writer goes out of scope at the
    // end of its step.
    std::shared_ptr<fx::FxUnit> unit;

    EffectWriter (VitalImport& importState, FxType kind, int vitalIndex)
        : im (importState), unit (fx::createFx (kind, fx::nextFxId()))
    {
        // Registering at construction means a unit counts as present even if its step returns
        // early. A second writer with the same index would replace the first unit in the map, so
        // each index belongs to one writer.
        im.fxByVitalIndex[vitalIndex] = unit;
    }

    // Parameters a step does not set keep the values the unit was created with.
    void set (std::string_view id, double value) { setFxParamByName (*unit, id, (float) value); }
    double number (const juce::String& key, double fallback) const { return im.number (key, fallback); }
};


/** The note of an effect whose sweep Vital ties to the host's transport. */
juce::String sweepNote (const char* effect)
{
    return juce::String (effect) + ": Vital's sweep follows the host's song position; played from its start phase where sound "
                                   "starts (a held note meets another part of the sweep)";
}

void chorus (VitalImport& im)
{
    // The first argument after the kind is the index the chain order uses; it has to match the
    // effect's place in Vital's numbering or the unit lands elsewhere in the rack.
    EffectWriter fx (im, FxType::Chorus, 0);
    // Read once, because the mix, the sweep, the voices and the last note all have to go by the
    // same depth.
    const double depth = fx.number ("chorus_mod_depth", 0.5);
    const auto [percent, level] = ownChorusMixForVital (im.settings, fx.number ("chorus_dry_wet", 0.5), depth);
    fx.set ("wet", percent);
    fx.set ("level", level);
    fx.set ("rate", vitalRateHz (im.settings, "chorus_"));
    fx.set ("depth", kChorusDepthPerVital * depth);
    // The delays are stored as powers of two in seconds, so the larger exponent is the longer
    // delay: at the defaults -7 wins over -9, and 1000 x 2^-7 gives 7.8 ms.
    const double longer = std::max (fx.number ("chorus_delay_1", -9.0), fx.number ("chorus_delay_2", -7.0));
    // Worked out before the voices, which take the band's frequency as an input.
    const auto band = ownChorusFilterForVital (fx.number ("chorus_cutoff", 60.0), fx.number ("chorus_spread", 1.0));
    const auto voices = ownChorusVoicesForVital (depth, fx.number ("chorus_feedback", 0.4), 1000.0 * std::exp2 (longer),
                                                 band.hz);
    fx.set ("feedback", voices.feedback);
    fx.set ("delay1", voices.delayMs);
    fx.set ("delay2", voices.delayMs);
    fx.set ("filterMode", band.highPass ? 1 : 0);
    // A high pass takes its frequency from the voices, a low pass straight from the band, so this
    // has to agree with the mode set just before.
    fx.set ("filter", band.highPass ? voices.highPassHz : band.hz);
    im.note ("Chorus: Vital's voices played as two a side from its longer delay, without its voice count and stereo spread");
    if (! band.highPass)
        im.note ("Chorus: Vital's 6 dB filter band in its voices' loop played as a 12 dB low pass on the wet, as bright, its channels "
                 "more even (Vital's up to 2.7 dB apart fully wet)" + juce::String (band.highPassLeftOut ? ", without its high pass" : ""));
    if (band.belowLaw)
        im.note ("Chorus: Vital's filter band under 200 Hz played as the own low pass at 2 kHz, as bright but louder (Vital's takes "
                 "the fundamentals down, fully wet a saw's up to 5 dB)");
    if (vitalChorusStillShare (depth) > 0.0)
        im.note ("Chorus: Vital's still voices near depth 0 played as one resonant comb, peaking every 1.1 kHz whatever its delays");
}

void compressor (VitalImport& im)
{
    EffectWriter fx (im, FxType::Compressor, 1);
    // One row per band in the order of vitalCompressorBandNames; the columns are upper threshold,
    // lower threshold, upper ratio, lower ratio and gain, as the loop below reads them.
    static constexpr double defaults[3][5] = { { -28, -35, 0.9, 0.8, 16.3 }, { -25, -36, 0.857, 0.8, 11.7 }, { -30, -35, 1.0, 0.8, 16.3 } };
    VitalCompressor vital;
    // Clamped before rounding, so the mode stays within 0 to 3 whatever the file holds. All three
    // bands are read in every mode.
    vital.enabledBands = roundToIntChecked (std::clamp (fx.number ("compressor_enabled_bands", 0.0), 0.0, 3.0));
    for (size_t b = 0; b < 3; ++b)
    {
        const auto key = [b] (const char* k) { return "compressor_" + juce::String (vitalCompressorBandNames[b]) + "_" + k; };
        auto& band = vital.bands[b];
        band.upperThreshold = fx.number (key ("upper_threshold"), defaults[b][0]);
        band.lowerThreshold = fx.number (key ("lower_threshold"), defaults[b][1]);
        band.upperRatio = fx.number (key ("upper_ratio"), defaults[b][2]);
        band.lowerRatio = fx.number (key ("lower_ratio"), defaults[b][3]);
        band.gain = fx.number (key ("gain"), defaults[b][4]);
    }
    vital.attack = fx.number ("compressor_attack", 0.5);
    vital.release = fx.number ("compressor_release", 0.5);
    vital.mix = fx.number ("compressor_mix", 1.0);
    setOwnCompressorForVital (*fx.unit, vital);

    if (vital.enabledBands == VitalCompressor::lowBand || vital.enabledBands == VitalCompressor::highBand)
        im.note (vital.enabledBands == VitalCompressor::lowBand
                     ? "Compressor: Vital's low band mode played as two bands split at 128.5 Hz (the middle band's settings above)"
                     : "Compressor: Vital's high band mode played as two bands split at 2.5 kHz (the middle band's settings below)");
}

void delay (VitalImport& im)
{
    EffectWriter fx (im, FxType::Delay, 2);
    // Vital mixes by quarter turns, as its reverb does.
    const double mix = fx.number ("delay_dry_wet", 0.33);
    fx.set ("wet", ownMixForVitalMix (mix));
    // The sign of Vital's feedback is dropped: -0.5 and 0.5 both play as 50 percent.
    fx.set ("feedback", std::clamp (100.0 * std::abs (fx.number ("delay_feedback", 0.5)), 0.0, 100.0));
    fx.set ("mode", roundToIntChecked (fx.number ("delay_style", 0.0)) < 2 ? 0 : 1);
    // The same setting is read twice: above 0.5 it means synced, and its rounded value then picks
    // the length factor that goes into the offsets.
    const bool synced = fx.number ("delay_sync", 1.0) > 0.5;
    fx.set ("bpm", synced ? 1 : 0);

    // A synced own Delay reads its time as one of its tempo steps, times its offset: a dotted or
    // triplet note.
    double time = 0.0;
    if (synced)
    {
        const double beats = vitalTempoBeats (roundToIntChecked (fx.number ("delay_tempo", 9.0)));
        // A tempo that gives no beats falls back to 1 ms, the same floor as the free-running time
        // has.
        time = beats > 0.0 ? fx::syncedDelayTime (beats) : 0.001;
        const double length = vitalSyncLength (roundToIntChecked (fx.number ("delay_sync", 1.0)));
        fx.set ("offsetL", length);
        fx.set ("offsetR", length);
    }
    else
    {
        // The frequency is a power of two in Hz, so its negative is the exponent of the time: 2
        // gives 0.25 s and 1 gives 0.5 s. Anything slower is held at 0.5 s.
        time = std::pow (2.0, -fx.number ("delay_frequency", 2.0));
        time = time >= 0.001 ? std::min (time, 0.5) : 0.001;
    }
    fx.set ("timeL", time);
    fx.set ("timeR", time);
    // Vital filters every pass through its loop with a band pass at the cutoff, as wide as the spread.
    fx.set ("freq", midiNoteToHz (fx.number ("delay_filter_cutoff", 60.0)));
    fx.set ("bw", ownDelayBandwidthForVitalSpread (fx.number ("delay_filter_spread", 1.0)));
    // The own level acts by its square, 0.5 being unity gain: a gain g needs 0.5 x sqrt (g), as
    // for the filter effect's level.
    fx.set ("level", 0.5 * std::sqrt (vitalMixGainRatio (mix)));
}

// Past this drive Vital's sine fold folds most sounds back, which the own sine shaper does not.
constexpr double kSineFoldClipDb = 3.0;

void distortion (VitalImport& im)
{
    EffectWriter fx (im, FxType::Distortion, 3);
    const int type = std::clamp (roundToIntChecked (fx.number ("distortion_type", 0.0)), 0, 5);
    const double v = fx.number ("distortion_drive", 0.0);
    // The drive law needs to know how loud Vital's full scale arrives in the rack, which is why it
    // gets a value taken from the whole import and not just the settings.
    const auto own = ownDistortionForVital (type, v, vitalFullScaleInRack (im));
    const double mix = std::clamp (fx.number ("distortion_mix", 1.0), 0.0, 1.0);
    fx.set ("mode", own.mode);
    fx.set ("drive", own.drive);
    fx.set ("wet", 100.0 * mix);
    // ownDistortionForVital is not given the mix, so its level has to be adapted to it here.
    fx.set ("level", distortionLevelAtMix (own.mode, own.drive, mix, own.level));
    fx.set ("prePost", std::clamp (roundToIntChecked (fx.number ("distortion_filter_order", 0.0)), 0, 2));
    // This unit and the Filter take their frequency on the own cutoff scale, while the Delay and
    // the Equalizer take plain Hz.
    fx.set ("freq", hzToCutoff ((float) midiNoteToHz (fx.number ("distortion_filter_cutoff", 80.0))));
    // Vital's blend runs 0 to 2 over the own 0 to 100, so 1 stands in the middle at 50.
    fx.set ("lphp", std::clamp (50.0 * fx.number ("distortion_filter_blend", 0.0), 0.0, 100.0));
    // At a mix of 0 or 1 there is no second signal to cancel against, so the note is left out.
    if (mix > 0.0 && mix < 1.0 && own.mode != distortionTypeByName ("Downsample"))
        im.note ("Distortion: Vital's partial mix played darker, the own wet lags its dry through its oversampling and cancels "
                 "part of their upper partials (a saw's centroid at mix 0.5 a quarter lower)");
    if (type == 3 && v > kSineFoldClipDb)
        im.note ("Distortion: Vital's sine fold above " + juce::String (kSineFoldClipDb, 0) + " dB of drive plays as a sine shaper, without its folds");
}

void equaliser (VitalImport& im)
{
    EffectWriter fx (im, FxType::Equalizer, 4);
    // In its pass modes (the low band's high pass, the high band's low pass) Vital's band takes
    // its Q from the resonance and leaves the gain unheard, as the own pass types do.
    const auto outerBand = [&fx] (int own, const char* name, double cutoff)
    {
        const auto key = [name] (const char* k) { return "eq_" + juce::String (name) + "_" + k; };
        // Builds the own parameter names from the band number, such as "type1" and "freq2".
        const auto id = [own] (const char* p) { return std::string (p) + std::to_string (own); };
        const bool pass = fx.number (key ("mode"), 0.0) > 0.5;
        fx.set (id ("type"), pass ? 2 : 0);
        fx.set (id ("freq"), midiNoteToHz (fx.number (key ("cutoff"), cutoff)));
        fx.set (id ("gain"), fx.number (key ("gain"), 0.0));
        // Outside the pass modes the resonance is not carried over and the unit keeps its own
        // value.
        if (pass)
            fx.set (id ("reso"), ownEqPassResonanceForVital (fx.number (key ("resonance"), 0.3163)));
    };
    outerBand (1, "low", 40.0);
    outerBand (2, "high", 100.0);

    const bool hasMode = ! im.settings["eq_band_mode"].isVoid();
    const bool notch = fx.number ("eq_band_mode", 0.0) > 0.5;
    const double gain = fx.number ("eq_band_gain", 0.0);
    // The middle band gets a unit only when it is heard or can become so: a flat band that a route
    // moves still needs one as the route's target. A gain of 0.05 dB without notch or route ends
    // here, with the outer bands already written.
    if (! (std::abs (gain) > kVitalEqBandFlatDb || (hasMode && notch) || im.modulated ("eq_band_gain")))
        return;

    // The first unit's two bands are taken by the low and high band, so the middle one needs a
    // unit of its own. Index 9 lies outside Vital's 0 to 8; importVitalEffects places it right
    // behind index 4.
    EffectWriter band (im, FxType::Equalizer, 9);
    band.set ("type1", 1);
    band.set ("freq1", midiNoteToHz (fx.number ("eq_band_cutoff", 80.0)));
    const bool hasResonance = ! im.settings["eq_band_resonance"].isVoid();
    const double resonance = fx.number ("eq_band_resonance", 0.4473);
    if (notch)
        band.set ("gain1", hasResonance ? vitalEqNotchGain (resonance) : -24.0);
    else
        band.set ("gain1", std::clamp (gain, -24.0, 24.0));
    band.set ("reso1", vitalEqBandQ (resonance, notch));
    // The second band of this unit has no counterpart in Vital and is held flat.
    band.set ("gain2", 0);
}

void filter (VitalImport& im)
{
    EffectWriter fx (im, FxType::Filter, 5);
    const int model = roundToIntChecked (fx.number ("filter_fx_model", 0.0));
    const int style = roundToIntChecked (fx.number ("filter_fx_style", 0.0));
    const double cutoff = fx.number ("filter_fx_cutoff", 60.0);
    const auto own = ownFxFilterForVital (model, style, fx.number ("filter_fx_blend", 0.0), cutoff, fx.number ("filter_fx_resonance", 0.5));
    fx.set ("type", own.type);
    fx.set ("reso", own.resonance);
    // A negative position means the chosen type has none to set, so the unit's own is left alone.
    if (own.var >= 0.0)
        fx.set ("var", own.var);
    if (own.ladderLevelOnly)
        im.note ("Filter effect: Vital's ladder between its passes played at its level, within 3 dB around its cutoff and brighter above it");
    fx.set ("freq", hzToCutoff ((float) midiNoteToHz (cutoff)));
    // Model 1 gets the steeper scale: a drive of 10 becomes 20 there and 15 for the other models.
    fx.set ("drive", fx.number ("filter_fx_drive", 0.0) * (model == 1 ? 2.0 : 1.5));
    // Vital mixes dry and wet linearly: the own mix and level play both gains, the wet at the
    // level that plays Vital's filter.
    const auto [mix, level] = ownMixAndLevelForVital (0, fx.number ("filter_fx_mix", 1.0), false,
                                                     own.level >= 0.0 ? 4.0 * own.level * own.level : 1.0);
    // The wet gain used for this pair undoes the square law of the level: 0.5 gives 4 x 0.25 = 1.
    // A level of -1, for a filter without calibration, counts as gain 1 too.
    fx.set ("wet", mix);
    fx.set ("level", level);
}

void flanger (VitalImport& im)
{
    EffectWriter fx (im, FxType::Flanger, 6);
    const double x = fx.number ("flanger_dry_wet", 0.5);
    const auto [mix, level] = ownFlangerMixForVital (x);
    fx.set ("wet", mix);
    fx.set ("level", level);
    // Turns the own mix and level back into Vital's mix to see whether the own range reached what
    // was asked; the margin of 0.005 keeps rounding from raising the note.
    if (vitalFlangerMixForOwn (mix, level).first < x - 0.005)
        im.note ("Flanger: Vital's mix " + juce::String (x, 2) + " played at the own mix 100, its notches shallower (the own delayed "
                 "signal at 2/3 of the dry, Vital's at 1 from mix 0.5, alone at 1)");
    im.note (sweepNote ("Flanger"));
    // Vital's right channel's sweep runs its phase offset ahead of its left.
    fx.set ("phase", 360.0 * std::clamp (fx.number ("flanger_phase_offset", 1.0 / 3.0), 0.0, 1.0));
    fx.set ("rate", vitalRateHz (im.settings, "flanger_"));
    const double centre = fx.number ("flanger_center", 64.0), depth = fx.number ("flanger_mod_depth", 0.5);
    fx.set ("depth", ownFlangerDepthForVital (centre, depth));
    // The period of the centre note in ms: note 64 is 329.6 Hz, so 3.03 ms.
    const double period = 1000.0 / midiNoteToHz (std::clamp (centre, 8.0, 136.0)), d = std::clamp (depth, 0.0, 1.0);
    // Both ends are compared because a period under 0.5 ms makes the factor negative, and then 1 +
    // d gives the shorter delay. Centre 64 at depth 0.5 gives 0.5 + 2.53 x 0.5 = 1.77 ms.
    const double shortest = std::min (0.5 + (period - 0.5) * (1.0 - d), 0.5 + (period - 0.5) * (1.0 + d));
    if (shortest > 0.13)
        im.note ("Flanger: Vital's sweep played from 0.12 ms up to its longest delay, where Vital's starts at " + juce::String (shortest, 2) + " ms");
    fx.set ("feedback", std::clamp (100.0 * std::abs (fx.number ("flanger_feedback", 0.5)), 0.0, 100.0));
}

// The phase offset counts the other way round than in the flanger: a third of a cycle becomes 240
// degrees here and 120 there, a lag written as the rest of the turn. The feedback starts at 0.5,
// so 0.75 plays as 50 percent.
void phaser (VitalImport& im)
{
    EffectWriter fx (im, FxType::Phaser, 7);
    // Vital mixes its phaser's dry and wet linearly: the own mix and level play both gains.
    const auto [mix, level] = ownMixAndLevelForVital (fxMixLaw (FxType::Phaser), fx.number ("phaser_dry_wet", 1.0), false, 1.0);
    fx.set ("wet", mix);
    fx.set ("level", level);
    fx.set ("rate", vitalRateHz (im.settings, "phaser_"));
    const auto sweep = ownPhaserForVital (fx.number ("phaser_center", 80.0), fx.number ("phaser_mod_depth", 24.0));
    fx.set ("freq", sweep.freq);
    fx.set ("depth", sweep.depth);
    fx.set ("poles", 3);
    fx.set ("depth2", 0.0);
    // Vital's right channel lags the left by its phase offset, in cycles.
    fx.set ("phase", 360.0 * (1.0 - std::clamp (fx.number ("phaser_phase_offset", 1.0 / 3.0), 0.0, 1.0)));
    // The own feedback raises the peaks where Vital's deepens its notches: only past 0.5.
    fx.set ("feedback", std::clamp (200.0 * std::max (0.0, std::abs (fx.number ("phaser_feedback", 0.5)) - 0.5), 0.0, 100.0));
    im.note (sweepNote ("Phaser"));
    im.note ("Phaser: Vital's notches played about 12 dB shallower, swept linearly in Hz, without its blend and its feedback below 0.5");
}

void reverb (VitalImport& im)
{
    EffectWriter fx (im, FxType::Reverb, 8);
    // Vital's reverb mixes by quarter turns: the own mix keeps its wet to dry ratio and the level
    // its dry gain. The own Hall plays its wet, the Decay knob setting the time.
    const auto hall = ownReverbForVital (fx.number ("reverb_decay_time", 0.0), fx.number ("reverb_size", 0.5));
    const auto [mix, level] = ownReverbMixAndLevel (fx.number ("reverb_dry_wet", 0.25), hall.wetGain);
    fx.set ("wet", mix);
    fx.set ("type", 1);
    fx.set ("size", hall.size);
    // The unit's "delay" parameter carries the Hall's decay here, not a pre-delay.
    fx.set ("delay", hall.decay);
    fx.set ("level", level);
    if (hall.darker)
        im.note ("Reverb: Vital's short decay played by a smaller Hall, darker in its tail");
    // The Hall's lines ring at their own pitches, which Vital's reverb smooths over: a held note
    // builds up in it by how its partials meet them, at any one setting apart from note to note.
    im.note ("Reverb: a held note's level through the Hall rises or falls with its pitch against the Hall's size, up to 9 dB "
             "from Vital's fully wet (its tail up to 7 dB, a channel more, its brightness up to a third lower), where Vital's "
             "reverb builds up evenly");
    // The Hall is as dark as Vital's reverb at its default input low pass, note 110.
    const double preHigh = fx.number ("reverb_pre_high_cutoff", 110.0);
    fx.set ("highCut", ownReverbHighCutForVital (preHigh));
    // The half note of margin keeps the default of 110 from raising the note.
    if (preHigh > 110.5)
        im.note ("Reverb: Vital's input low pass above note 110 played at note 110, darker (the Hall is no brighter)");
    // 0.78125 is 100 / 128, which spreads the notes 0 to 128 over 0 to 100: note 64 gives 50.
    fx.set ("lowCut", std::clamp (0.78125 * fx.number ("reverb_pre_low_cutoff", 0.0), 0.0, 100.0));
}

} // namespace

// Tries three ways in turn: a one-pole pass, which needs only a type and a level; a model without
// calibration, which gets the nearest type and the plain resonance; and a calibrated filter, whose
// type, resonance and gain may then be replaced for a band pass or a blend between passes.
OwnFxFilter ownFxFilterForVital (int model, int style, double blend, double cutoff, double resonance)
{
    OwnFxFilter own;
    // The result is tested for being there at all, not for its value: when present, its content
    // says high pass or low pass.
    if (const auto high = vitalOnePolePass (model, style, blend, resonance))
    {
        own.type = filterTypeByName (*high ? "High 6" : "Low 6");
        // A fortieth of the dB in the exponent, not a twentieth, because the level is squared when
        // it becomes a gain.
        own.level = 0.5 * std::pow (10.0, kVitalOnePoleGainDb * 0.025);
        return own;
    }
    VitalFilterDesc desc;
    if (! ownFilterForVital (model, style, blend, desc))
    {
        // `var` and `level` stay at -1 here, which tells the caller to set no position and to
        // assume unity gain.
        own.type = vitalFilterType (model, style, blend);
        own.resonance = std::clamp (100.0 * resonance, 0.0, 100.0);
        return own;
    }

    // Between its passes, as the voice filters.
    VitalBlendMorph morph;
    // The blend is passed both as played and as stored, and as not routed, so only its own
    // distance from 0, 1 or 2 decides whether it stands between passes.
    const bool between = vitalBlendMorph (model, style, blend, blend, cutoff, resonance, false, morph);
    const double r = vitalFxFilterResonance (model, resonance, ! between && desc.blend == 1);
    // The gain is looked up at the adapted resonance `r`, the same one the own resonance below is
    // taken from, so the two stay matched.
    double gainDb = vitalFilterGainDb (desc, cutoff, r) + vitalFxFilterGainDb (model, between);
    own.type = desc.ownType;
    own.resonance = vitalFilterResonance (desc, cutoff, r);
    // This pure band pass overrides the calibrated type and resonance, from Vital's resonance as
    // stored rather than `r`; the gain worked out above is kept.
    if (model == 2 && style == 0 && desc.blend == 1 && ! between)
    {
        const auto band = vitalTwoPoleLadderBand (resonance);
        own.type = filterTypeByName ("L/B/H 12");
        own.var = band.var;
        own.resonance = band.resonance;
    }
    // Excludes the band pass case above, so only one of the two replaces the type. The morph's
    // gain is added to the calibration's, and its resonance counts only when it is not negative.
    if (between)
    {
        own.type = morph.ownType;
        own.var = morph.var;
        if (morph.ownResonance >= 0.0)
            own.resonance = morph.ownResonance;
        gainDb += morph.gainDb;
        own.ladderLevelOnly = morph.ladderLevelOnly;
    }
    own.level = 0.5 * std::pow (10.0, gainDb * 0.025);
    return own;
}

namespace
{

/** Vital's effect order: a position in the factorial number system over the nine effects. */
std::vector<int> vitalChainOrder (double code)
{
    // The remainder still to be decoded; each round takes one digit off it.
    auto c = toInt64Checked (std::nearbyint (code)); // halves to even
    std::vector<int> left { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, order;
    for (int n = 8; n >= 0; --n)
    {
        // The weight of this position is n factorial: 40320 for the first of the nine, 1 for the
        // last two.
        std::int64_t f = 1;
        for (int i = 2; i <= n; ++i)
            f *= i;
        // The clamp keeps the result a full ordering of the nine for any code: a negative one
        // picks the first effect left, one that is too large the last. Code 0 gives 0 to 8 in
        // order, code 1 swaps the last two, and code 40320 moves effect 1 to the front.
        const auto pick = (size_t) std::clamp<std::int64_t> (c / f, 0, (std::int64_t) left.size() - 1);
        order.push_back (left[pick]);
        // Erasing the pick is what keeps an effect from appearing twice, and makes later digits
        // count among those left.
        left.erase (left.begin() + (std::ptrdiff_t) pick);
        c -= f * (std::int64_t) pick;
    }
    return order;
}

} // namespace

void importVitalEffects (VitalImport& im)
{
    using Step = void (*) (VitalImport&);
    // The steps carry their own indices, so the order of this table sets the order of the notes
    // and of the units' creation, not the place in the rack.
    static const std::pair<const char*, Step> effects[] = {
        { "chorus_on", chorus },       { "compressor_on", compressor }, { "delay_on", delay },
        { "distortion_on", distortion }, { "eq_on", equaliser },       { "filter_fx_on", filter },
        { "flanger_on", flanger },     { "phaser_on", phaser },         { "reverb_on", reverb },
    };
    for (const auto& [key, step] : effects)
        if (im.flag (key))
            step (im);

    auto& rack = im.patch.racks[0];
    for (int v : vitalChainOrder (im.number ("effect_chain_order", 0.0)))
    {
        // Looked up with find, since indexing the map would add an empty unit for each effect that
        // is off. The node shares the unit with the map, where it can still be found by Vital's
        // index.
        if (auto it = im.fxByVitalIndex.find (v); it != im.fxByVitalIndex.end())
            rack.push_back (FxNode { it->second, {} });
        // Index 9 never comes out of the chain order, so the middle band's unit is placed here,
        // straight after the outer bands it belongs to.
        if (v == 4)
            if (auto it = im.fxByVitalIndex.find (9); it != im.fxByVitalIndex.end())
                rack.push_back (FxNode { it->second, {} });
    }
}

} // namespace nemra
