/*
 * Checks how an imported preset's effects and modulation matrix arrive in a patch. Most tests pass
 * importSpire a short list of key and value strings, then read back the effect units of the first
 * rack, the modulation slots in use and the notes about what could not be carried over; a few call
 * the conversion laws directly. The small helpers hand out references and pointers into the patch,
 * so each test keeps the imported patch in a local for as long as it uses them. Notes are compared
 * as a whole list, so an unexpected extra note fails a test just as a missing one does.
 */
#include "SpireTestSupport.h"

#include "convert/ConvertHelpers.h"
#include "convert/spire/SpireTables.h"
#include "engine/OfflineRender.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"

#include <cmath>

namespace nemra
{
namespace spireEffectsMatrixTests
{
namespace
{

using test::importSpire;
using test::param;
using test::SpireParams;

/** A target or source code that selects the row. */
std::string code (int row)
{
    // The extra half step puts the value in the middle of its row, so rounding in the text cannot
    // tip it into a neighbour: row 5 becomes 0.0055, between 0.005 and 0.006.
    return test::num (row / 1000.0 + 0.0005);
}

// Reads the stored value through the id's index in this unit. The index is used as it comes, so
// the id has to be one that this kind of unit has.
float fxParam (const fx::FxUnit& unit, const char* id)
{
    return unit.values[(size_t) fxParamIndex (unit, id)].load();
}

// Lists the kinds in rack order, so comparing the result with a vector checks the number and order
// of the units as well as their kinds.
std::vector<FxType> kinds (const Patch& p)
{
    std::vector<FxType> out;
    for (const auto& node : p.racks[0])
        out.push_back (node.unit->kind);
    return out;
}

// Finds the nth unit of a kind in the first rack, counting from 0. The reference points into the
// patch and must not outlive it.
const fx::FxUnit& unitOf (const Patch& p, FxType kind, int nth = 0)
{
    // The order of the two conditions matters: nth counts down only when the kind matches, so
    // units of other kinds in between are not counted.
    for (const auto& node : p.racks[0])
        if (node.unit->kind == kind && nth-- == 0)
            return *node.unit;
    // ADD_FAILURE marks the test as failed but does not leave the function, so a reference still
    // has to be returned. The static unit gives it something that lives until the program ends.
    ADD_FAILURE() << "no unit of kind " << (int) kind;
    static const auto none = fx::createFx (FxType::Utility, 0);
    return *none;
}

// Collects the slots whose source is not 0, in matrix order. The pointers lead into the patch's
// own slot array, which lets slotAmount work out a slot's index from its address.
std::vector<const ModSlot*> usedSlots (const Patch& p)
{
    std::vector<const ModSlot*> out;
    for (const auto& s : p.modSlots)
        if (s.source != 0)
            out.push_back (&s);
    return out;
}

// The amount is a parameter of the mod module with the slot's index, not a field of the slot. The
// index is the distance from the start of the array, so the slot must come from this same patch.
float slotAmount (const Patch& p, const ModSlot* slot)
{
    return param (p, ModuleType::mod, (int) (slot - p.modSlots.data()), "amount");
}

TEST (SpireEffects, WetDryGainsSearchTheLawsAngle)
{
    struct Case
    {
        float wet, dry;
        int law;
        float mix, level;
    };
    // Level is a square-root law where 0.5 means unity gain: level = sqrt (0.25 * gain). A gain of
    // 2 gives sqrt (0.5), about 0.707; a gain of 9 would give 1.5 and is held at 1.
    const Case cases[] = {
        { 0.0f, 1.0f, 0, 0.0f, 0.5f },
        { 1.0f, 0.0f, 0, 100.0f, 0.5f },
        { 0.5f, 0.5f, 4, 50.0f, 0.5f },
        { 2.0f, 0.0f, 0, 100.0f, std::sqrt (0.5f) },
        { 9.0f, 0.0f, 0, 100.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // A new unit for each case, so no value left by the previous case can make a check pass.
        auto unit = fx::createFx (FxType::Distortion, 1);
        spire::setWetDryGains (*unit, c.wet, c.dry, c.law);
        EXPECT_NEAR (unit->values[0].load(), c.mix, 1e-4) << c.wet << " " << c.dry;
        EXPECT_NEAR (unit->values[1].load(), c.level, 1e-5) << c.wet << " " << c.dry;
    }
}

TEST (SpireEffects, ChainOrderAndActivity)
{
    // All three effects are audible here, so the variants below differ from this list by one key
    // and show what that key alone does.
    const SpireParams common { { "phs_wet", "0.5" }, { "shp_wet", "0.5" }, { "shp_mode", "1" }, { "chr_wet", "0.5" }, { "chr_mode", code (2) } };
    auto first = common;
    first.push_back ({ "phs_pre", "1" });
    // With phs_pre on, the phaser moves ahead of the shaper; without it the shaper comes first.
    // The chorus stays last in both.
    EXPECT_EQ (kinds (importSpire (first)), (std::vector { FxType::Phaser, FxType::Bitcrusher, FxType::Chorus }));
    EXPECT_EQ (kinds (importSpire (common)), (std::vector { FxType::Bitcrusher, FxType::Phaser, FxType::Chorus }));

    auto muted = common;
    muted.push_back ({ "phs_mute", "1" });
    EXPECT_EQ (kinds (importSpire (muted)), (std::vector { FxType::Bitcrusher, FxType::Chorus }));

    // A dry shaper whose dry/wet a matrix slot moves is still made.
    const auto modulated = importSpire ({ { "shp_wet", "0" }, { "shp_mode", "1" }, { "slot1_Src1", code (5) },
                                          { "slot1_Trg1", code (115) }, { "slot1_Amt1", "0.8" } });
    ASSERT_EQ (kinds (modulated), (std::vector { FxType::Bitcrusher }));
    EXPECT_EQ (fxParam (unitOf (modulated, FxType::Bitcrusher), "wet"), 0.0f);
    // Wet 0 with level 0.5 is the plain signal at unity gain, so the unit changes nothing until
    // its slot moves the mix.
    EXPECT_EQ (fxParam (unitOf (modulated, FxType::Bitcrusher), "level"), 0.5f);
    ASSERT_EQ (usedSlots (modulated).size(), 1u);
    // A slot aimed at an effect names it by unit id and parameter index. Index 0 is the dry/wet
    // value, the same one the wet/dry test reads as values[0].
    EXPECT_EQ (usedSlots (modulated)[0]->fxId, (int) unitOf (modulated, FxType::Bitcrusher).id);
    EXPECT_EQ (usedSlots (modulated)[0]->fxParam, 0);

    // Amounts are centred on 0.5, so 0.501 is a signed depth of only 2 * 0.501 - 1 = 0.002. That
    // counts as no modulation, and the dry shaper is left out.
    EXPECT_TRUE (importSpire ({ { "shp_wet", "0" }, { "slot1_Src1", code (5) }, { "slot1_Trg1", code (115) }, { "slot1_Amt1", "0.501" } })
                     .racks[0]
                     .empty());
}

TEST (SpireEffects, PhaserAndShaper)
{
    // 0.0035 is the middle of row 3. The empty note list checked below shows that this phaser
    // counts as a direct match, unlike the vowel row further down, which gives the same 8 poles
    // but adds a note.
    const auto four = importSpire ({ { "phs_wet", "1" }, { "phs_stages", "0.0035" }, { "phs_freq", "0.5" } });
    const auto& phaser = unitOf (four, FxType::Phaser);
    EXPECT_EQ (fxParam (phaser, "poles"), 8.0f);
    EXPECT_FLOAT_EQ (fxParam (phaser, "freq"), 700.0f);
    EXPECT_FLOAT_EQ (fxParam (phaser, "feedback"), 50.0f);
    EXPECT_FLOAT_EQ (fxParam (phaser, "depth"), 90.0f);
    EXPECT_FLOAT_EQ (fxParam (phaser, "phase"), 180.0f);
    EXPECT_NEAR (fxParam (phaser, "rate"), 0.08f, 1e-6);
    EXPECT_TRUE (four.notes.isEmpty());

    const auto vowel = importSpire ({ { "phs_wet", "1" }, { "phs_stages", "0.0071" } });
    EXPECT_EQ (fxParam (unitOf (vowel, FxType::Phaser), "poles"), 8.0f);
    EXPECT_EQ (vowel.notes, juce::StringArray ("Spire's vowel phaser is approximated with a phaser"));

    // The decimator needs no calibration render.
    const auto rendersBefore = renderPatchCount();
    // The render counter is compared with the value taken just before, so renders made by earlier
    // imports do not matter.
    const auto dcm = importSpire ({ { "mix_osc1", "1" }, { "shp_wet", "0.5" }, { "shp_mode", "1" } });
    EXPECT_EQ (renderPatchCount(), rendersBefore);
    EXPECT_EQ (kinds (dcm), (std::vector { FxType::Bitcrusher }));
    EXPECT_EQ (dcm.notes, juce::StringArray ("Spire's decimator is approximated with Nemra's bitcrusher"));

    // warm at drive 0.3: drive 95 %, wet gain -2.36 dB; a closed shaper filter leaves it so.
    const auto warm = importSpire ({ { "mix_osc1", "1" }, { "shp_wet", "1" }, { "shp_mode", "0.0015" }, { "shp_drive", "0.3" },
                                     { "shp_hicut", "0.5" } });
    // Exactly one more render: unlike the decimator, this shaper mode has its level calibrated by
    // rendering.
    EXPECT_EQ (renderPatchCount(), rendersBefore + 1);
    const auto& shaper = unitOf (warm, FxType::Distortion);
    EXPECT_EQ (fxParam (shaper, "mode"), 0.0f);
    EXPECT_FLOAT_EQ (fxParam (shaper, "drive"), 95.0f);
    EXPECT_FLOAT_EQ (fxParam (shaper, "wet"), 100.0f);
    // The same square-root level law as above: -2.36 dB is a gain of about 0.762, and sqrt (0.25 *
    // 0.762) is about 0.437.
    EXPECT_NEAR (fxParam (shaper, "level"), std::sqrt (0.25 * std::pow (10.0, -2.36 / 20.0)), 1e-5);

    const auto fb = importSpire ({ { "shp_wet", "1" }, { "shp_mode", "0.0085" }, { "shp_drive", "0.5" } });
    EXPECT_EQ (fxParam (unitOf (fb, FxType::Distortion), "mode"), 14.0f);
    EXPECT_FLOAT_EQ (fxParam (unitOf (fb, FxType::Distortion), "drive"), 60.0f);
    EXPECT_EQ (fb.notes, juce::StringArray ("Spire's feedback shapers are approximated with Nemra's sine shaper"));
}

TEST (SpireEffects, ChorusDelayAndReverb)
{
    // No chr_mode is given, and the default yields a flanger; row 2 below yields a chorus.
    const auto flanger = importSpire ({ { "chr_wet", "0.5" }, { "chr_depth", "0.3" } });
    ASSERT_EQ (kinds (flanger), (std::vector { FxType::Flanger }));
    EXPECT_FLOAT_EQ (fxParam (unitOf (flanger, FxType::Flanger), "depth"), 30.0f);
    EXPECT_FLOAT_EQ (fxParam (unitOf (flanger, FxType::Flanger), "feedback"), 0.0f);

    const auto chorus = importSpire ({ { "chr_wet", "0.5" }, { "chr_mode", code (2) }, { "chr_fback", "1" } });
    const auto& c = unitOf (chorus, FxType::Chorus);
    EXPECT_NEAR (fxParam (c, "delay1"), 8.06f, 1e-5);
    EXPECT_NEAR (fxParam (c, "delay2"), 8.06f, 1e-5);
    EXPECT_NEAR (fxParam (c, "depth"), 1.5333333f, 1e-6);
    EXPECT_FLOAT_EQ (fxParam (c, "feedback"), 42.0f);
    // Mode 0 at 20000 is the filter's resting state. The chorus has one filter for both cuts, so a
    // raised low cut switches it to mode 1 instead of adding a second one.
    EXPECT_EQ (fxParam (c, "filterMode"), 0.0f);
    EXPECT_EQ (fxParam (c, "filter"), 20000.0f);

    const auto highPass = importSpire ({ { "chr_wet", "0.5" }, { "chr_mode", code (2) }, { "chr_lowcut", "0.5" } });
    EXPECT_EQ (fxParam (unitOf (highPass, FxType::Chorus), "filterMode"), 1.0f);
    EXPECT_FLOAT_EQ (fxParam (unitOf (highPass, FxType::Chorus), "filter"), 875.0f);

    const auto synced = importSpire ({ { "del_wet", "0.5" }, { "del_sync", "1" }, { "del_stimeL", code (9) }, { "del_stimeR", code (8) } });
    const auto& d = unitOf (synced, FxType::Delay);
    // Each side's time is a base note length times an offset factor: left 1.0 * 0.75 = 0.75, right
    // 0.5 * 1.3333 = 0.6667. Dotted and triplet lengths are reached this way.
    EXPECT_FLOAT_EQ (fxParam (d, "offsetL"), 0.75f);
    EXPECT_NEAR (fxParam (d, "offsetR"), 1.3333333f, 1e-5);
    EXPECT_FLOAT_EQ (fxParam (d, "timeL"), fx::syncedDelayTime (1.0));
    EXPECT_FLOAT_EQ (fxParam (d, "timeR"), fx::syncedDelayTime (0.5));
    EXPECT_EQ (fxParam (d, "bpm"), 1.0f);
    EXPECT_TRUE (synced.notes.isEmpty());

    const auto free = importSpire ({ { "del_wet", "0.5" }, { "del_timeL", "1" } });
    const auto& f = unitOf (free, FxType::Delay);
    // The longest delay is split between the two values, 0.5 s * 1.5 = 0.75 s, and the note
    // reports the shortening. The right side, left at its default, needs no stretching and keeps a
    // factor of 1.
    EXPECT_FLOAT_EQ (fxParam (f, "timeL"), 0.5f);
    EXPECT_FLOAT_EQ (fxParam (f, "offsetL"), 1.5f);
    EXPECT_NEAR (fxParam (f, "timeR"), 0.3010113f, 1e-6);
    EXPECT_EQ (fxParam (f, "offsetR"), 1.0f);
    EXPECT_EQ (fxParam (f, "bpm"), 0.0f);
    EXPECT_FLOAT_EQ (fxParam (f, "freq"), 1000.0f);
    EXPECT_FLOAT_EQ (fxParam (f, "bw"), 8.25f);
    EXPECT_EQ (free.notes, juce::StringArray ("Delay times above 0.75 s are shortened"));

    // Colour 0.1 opens the high cut fully and lowers the wet gain by 12 dB.
    const auto reverb = [] (const char* colour) { return importSpire ({ { "rev_wet", "1" }, { "rev_color", colour }, { "rev_damp", "0.5" } }); };
    const auto dark = reverb ("0.1");
    const auto plain = reverb ("0.5");
    const auto& r = unitOf (dark, FxType::Reverb);
    EXPECT_EQ (fxParam (r, "lowCut"), 0.0f);
    EXPECT_EQ (fxParam (r, "highCut"), 100.0f);
    EXPECT_EQ (fxParam (r, "type"), 4.0f);
    EXPECT_EQ (fxParam (r, "size"), 50.0f);
    EXPECT_FLOAT_EQ (fxParam (r, "delay"), 179.0f);
    // Level is the square root of gain, so the ratio of two levels is squared to get the ratio of
    // gains. Dividing by the plain reverb cancels whatever fixed gain both share, leaving only the
    // effect of the colour.
    const float ratio = std::pow (fxParam (r, "level") / fxParam (unitOf (plain, FxType::Reverb), "level"), 2.0f);
    EXPECT_NEAR (20.0f * std::log10 (ratio), -12.0f, 1e-3);
}

TEST (SpireEffects, EqualisersAndCompressor)
{
    // The equaliser is made because its power is on, even though its gain is 0 dB; a flat setting
    // does not remove it.
    const auto flat = importSpire ({ { "eq_power", "1" } });
    ASSERT_EQ (kinds (flat), (std::vector { FxType::Equalizer }));
    EXPECT_FLOAT_EQ (fxParam (unitOf (flat, FxType::Equalizer), "freq1"), 21.5f);
    EXPECT_FLOAT_EQ (fxParam (unitOf (flat, FxType::Equalizer), "gain1"), 0.0f);
    EXPECT_EQ (fxParam (unitOf (flat, FxType::Equalizer), "wet"), 100.0f);

    const auto mid = importSpire ({ { "eq_power", "1" }, { "eq_mid_lev", "1" }, { "warm", "1" }, { "soft", "1" } });
    // One flat equaliser was one unit; with the mid level, warm and soft raised, three are needed.
    // The last argument of unitOf picks among them in rack order.
    ASSERT_EQ (kinds (mid), (std::vector { FxType::Equalizer, FxType::Equalizer, FxType::Equalizer }));
    EXPECT_FLOAT_EQ (fxParam (unitOf (mid, FxType::Equalizer, 1), "gain1"), 20.0f);
    EXPECT_EQ (fxParam (unitOf (mid, FxType::Equalizer, 1), "type1"), 1.0f);
    EXPECT_FLOAT_EQ (fxParam (unitOf (mid, FxType::Equalizer, 2), "gain1"), 3.5f);
    EXPECT_EQ (fxParam (unitOf (mid, FxType::Equalizer, 2), "type2"), 2.0f);
    EXPECT_NEAR (spire::spireQ (0.5), 0.294, 1e-9);
    // Between table points Q follows the geometric mean: sqrt (0.294 * 0.413) is about 0.3485,
    // where a straight line would give 0.3535.
    EXPECT_NEAR (spire::spireQ (0.55), std::sqrt (0.294 * 0.413), 1e-9);

    // A compressor amount this close to 0 makes no unit at all, though it is not exactly 0.
    EXPECT_TRUE (importSpire ({ { "x-comp", "0.0004" } }).racks[0].empty());
    const auto comp = importSpire ({ { "x-comp", "1" } });
    const auto& x = unitOf (comp, FxType::Compressor);
    EXPECT_NEAR (fxParam (x, "thresh"), 0.5780556f, 1e-6);
    EXPECT_EQ (fxParam (x, "multiband"), 1.0f);
    EXPECT_FLOAT_EQ (fxParam (x, "gainL"), 20.9f);
    EXPECT_FLOAT_EQ (fxParam (x, "deadM"), 0.39f);
    EXPECT_NEAR (fxParam (x, "ratio"), 1.0f / 0.038f, 1e-3);
}

TEST (SpireTargets, AmountLaws)
{
    // The first argument picks the law, the second is a signed depth from -1 to 1. The sign
    // survives, as in law 5, where -0.3 gives -60, and a law may pass 100, as law 2 does at full
    // depth.
    EXPECT_NEAR (spire::amountLaw (1, 0.5f), 4.05f, 1e-5);
    EXPECT_NEAR (spire::amountLaw (4, -1.0f), -83.355267f, 1e-4);
    EXPECT_NEAR (spire::amountLaw (2, 1.0f), 100.096f, 1e-4);
    EXPECT_NEAR (spire::amountLaw (0, 0.5f), 26.15f * 0.78125f, 1e-4);
    EXPECT_NEAR (spire::amountLaw (5, -0.3f), -60.0f, 1e-4);
    EXPECT_EQ (spire::amountLaw (4, 0.0f), 0.0f);
    EXPECT_NEAR (spire::eqGainAmount (0.5f, 1.0f), 41.666668f, 1e-5);
}

TEST (SpireTargets, DestinationsFollowTheOwnVoices)
{
    // Oscillator 3, the quietest, plays on the noise oscillator: its pitch has no destination
    // and is not reported; its CtrlA moves the noise colour.
    const auto noise = importSpire ({ { "mix_osc1", "0.9" }, { "mix_osc2", "0.8" }, { "mix_osc3", "0.3" }, { "mix_osc4", "0.7" },
                                      { "osc1_ctrlA", "0.5" }, { "osc2_ctrlA", "0.5" }, { "osc4_ctrlA", "0.5" },
                                      { "osc3_type", code (1) }, { "slot1_Src1", code (5) }, { "slot1_Trg1", code (25) },
                                      { "slot1_Trg2", code (26) }, { "slot1_Amt1", "0.8" }, { "slot1_Amt2", "0.8" } });
    EXPECT_EQ (noise.notes, juce::StringArray ("Spire oscillator 3 plays on Nemra's noise oscillator, without its modulation"));
    // Two routes go in and one slot comes out. ASSERT stops the test on a wrong count, which keeps
    // the indexing below within the list.
    ASSERT_EQ (usedSlots (noise).size(), 1u);
    EXPECT_EQ (usedSlots (noise)[0]->dest, paramRegistry().indexOf ("noise.colourFilter"));

    const auto linked = importSpire ({ { "flt_link", "1" }, { "env1_target1", code (45) }, { "env1_amt1", "1" } });
    const auto linkedSlots = usedSlots (linked);
    // With the filters linked, the single cutoff target is written twice, once for each filter.
    ASSERT_EQ (linkedSlots.size(), 2u);
    EXPECT_EQ (linkedSlots[0]->dest, paramRegistry().indexOf ("filt1.freq"));
    EXPECT_EQ (linkedSlots[1]->dest, paramRegistry().indexOf ("filt2.freq"));
    EXPECT_NEAR (slotAmount (linked, linkedSlots[0]), 0.95f * 87.742386f, 1e-3);
    EXPECT_EQ (linkedSlots[0]->source, modsrc::env1);

    const auto lfos = importSpire ({ { "env2_target1", code (229) }, { "env2_amt1", "0.25" } });
    // Target row 229 moves all LFO rates together, so one route takes four slots. The amount 0.25
    // is a signed depth of -0.5, hence the negative value below.
    ASSERT_EQ (usedSlots (lfos).size(), 4u);
    EXPECT_EQ (usedSlots (lfos)[3]->dest, paramRegistry().indexOf ("lfo4.rate"));
    EXPECT_NEAR (slotAmount (lfos, usedSlots (lfos)[0]), -20.6229f, 1e-3);

    const auto unmatched = importSpire ({ { "chr_wet", "0.5" }, { "chr_mode", code (2) }, { "chr_lowcut", "0.5" },
                                          { "slot1_Src1", code (5) }, { "slot1_Trg1", code (127) }, { "slot1_Trg2", code (128) },
                                          { "slot1_Trg3", code (83) }, { "slot1_Amt1", "0.8" } });
    // Targets without a counterpart are gathered into one note with a comma between the names, not
    // one note each.
    EXPECT_EQ (unmatched.notes, juce::StringArray ("Modulation targets without an Nemra equivalent: Chr_HiCut, LFO1_Sym"));
    ASSERT_EQ (usedSlots (unmatched).size(), 0u); // Chr_LowCut's amount is 0.5: nothing to write
}

TEST (SpireMatrix, AmountModulatorsVelocityAndSources)
{
    // Two sources of one slot share its key; another slot moving that amount adds an aux slot to each.
    const auto shared = importSpire ({ { "slot1_Src1", code (5) }, { "slot1_Src2", code (6) }, { "slot1_Trg1", code (46) },
                                       { "slot1_Amt1", "0.8" }, { "slot2_Src1", code (17) }, { "slot2_Trg1", code (155) },
                                       { "slot2_Amt1", "0.8" } });
    const auto slots = usedSlots (shared);
    ASSERT_EQ (slots.size(), 4u);
    EXPECT_EQ (slots[0]->source, modsrc::env1);
    EXPECT_EQ (slots[0]->auxSource, modsrc::none);
    EXPECT_EQ (slots[1]->source, modsrc::env1);
    EXPECT_EQ (slots[1]->auxSource, modsrc::modWheel);
    EXPECT_EQ (slots[2]->source, modsrc::env1 + 1);
    EXPECT_EQ (slots[3]->auxSource, modsrc::modWheel);
    // 0.6 is the signed depth of the amount 0.8: 2 * 0.8 - 1.
    const float base = spire::depthCurve (0.6f) * 100.0f;
    // The amount as it stands with the wheel fully up, capped at 1. The aux slot carries only the
    // difference, so the plain and the aux slot together add up to this value.
    const float moved = spire::depthCurve (std::min (0.6f + 2.0f * spire::depthCurve (0.6f), 1.0f)) * 100.0f;
    EXPECT_NEAR (slotAmount (shared, slots[0]), base, 1e-3);
    EXPECT_NEAR (slotAmount (shared, slots[1]), moved - base, 1e-3);

    // Velocity 0: the plain slot carries d, the velocity-gated slot -d with Spire's curve.
    const auto velocity = importSpire ({ { "env1_target1", code (46) }, { "env1_amt1", "0.8" }, { "env1_vel1", "0" } });
    const auto v = usedSlots (velocity);
    ASSERT_EQ (v.size(), 2u);
    // The amount is 0.8 again, so base from the first part still applies. Where the velocity curve
    // reaches 1, the two slots cancel.
    EXPECT_NEAR (slotAmount (velocity, v[0]), base, 1e-3);
    EXPECT_NEAR (slotAmount (velocity, v[1]), -base, 1e-3);
    EXPECT_EQ (v[1]->auxSource, modsrc::velocity);
    EXPECT_TRUE (v[1]->auxCurveOn);
    EXPECT_EQ (v[1]->auxCurve.points.size(), 19u);

    // A bipolar LFO at full amplitude doubles its half scale; KeyFollow gets its key curve.
    const auto lfo = importSpire ({ { "lfo2_target1", code (46) }, { "lfo2_amt1", "1" }, { "lfo2_amp", "1" },
                                    { "slot1_Src1", code (14) }, { "slot1_Trg1", code (45) }, { "slot1_Amt1", "0.75" },
                                    { "slot2_Src1", code (19) }, { "slot2_Trg1", code (45) }, { "slot2_Amt1", "1" },
                                    { "slot3_Src1", code (25) }, { "slot3_Trg1", code (45) }, { "slot3_Amt1", "1" } });
    const auto l = usedSlots (lfo);
    // Only the LFO route and the KeyFollow route become slots. Slots 2 and 3 of the preset write
    // nothing and leave a single note between them.
    ASSERT_EQ (l.size(), 2u);
    EXPECT_EQ (l[0]->source, modsrc::lfo1 + 1);
    EXPECT_EQ (param (lfo, ModuleType::mod, (int) (l[0] - lfo.modSlots.data()), "bipolar"), 1.0f);
    EXPECT_EQ (slotAmount (lfo, l[0]), 100.0f);
    EXPECT_EQ (l[1]->source, modsrc::note);
    EXPECT_TRUE (l[1]->curveOn);
    ASSERT_EQ (l[1]->curve.points.size(), 3u);
    EXPECT_NEAR (l[1]->curve.points[0].y, 0.0275591f, 1e-6);
    // The amount 0.75 is a signed depth of 0.5, and the cutoff target uses law 4.
    EXPECT_NEAR (slotAmount (lfo, l[1]), spire::amountLaw (4, 0.5f), 1e-3);
    EXPECT_EQ (lfo.notes, juce::StringArray ("Arp step modulation is not imported"));
}

TEST (SpireMatrix, BusesVolumeAndOverflow)
{
    // Mod2 reaches the cutoff as Macro 2 and through each source that feeds it.
    const auto bus = importSpire ({ { "slot1_Src1", code (27) }, { "slot1_Trg1", code (45) }, { "slot1_Amt1", "1" },
                                    { "slot2_Src1", code (5) }, { "slot2_Src2", code (6) }, { "slot2_Trg1", code (218) },
                                    { "slot2_Amt1", "0.25" } });
    const auto b = usedSlots (bus);
    ASSERT_EQ (b.size(), 3u);
    EXPECT_EQ (b[0]->source, modsrc::macro1 + 1);
    EXPECT_EQ (b[1]->source, modsrc::env1);
    EXPECT_EQ (b[2]->source, modsrc::env1 + 1);
    // The sources feeding the bus are written straight to the cutoff, so the two depths multiply:
    // the bus's own route, times the curve of -0.5, which is the signed depth of 0.25.
    EXPECT_NEAR (slotAmount (bus, b[1]), slotAmount (bus, b[0]) * spire::depthCurve (-0.5f), 1e-3);

    // A unipolar source on the main volume follows the square-root volume law through its curve.
    const auto volume = importSpire ({ { "env1_target1", code (145) }, { "env1_amt1", "1" } });
    const auto vol = usedSlots (volume);
    ASSERT_EQ (vol.size(), 1u);
    EXPECT_EQ (vol[0]->dest, paramRegistry().indexOf ("global.masterVol"));
    EXPECT_TRUE (vol[0]->curveOn);
    EXPECT_EQ (vol[0]->curve.points.size(), 17u);
    // Volume v becomes sqrt (v * 0.0612 * 2). The envelope moves v from 0.5 to 1, so h is about
    // 0.247, top about 0.350, and the slot carries about 10.2. The curve bends the path between
    // the two ends.
    const double h = std::sqrt (0.5 * 0.0612 * 2.0);
    const double top = std::sqrt (1.0 * 0.0612 * 2.0);
    EXPECT_NEAR (slotAmount (volume, vol[0]), (top - h) * 100.0, 1e-3);

    // 128 slots fill up: one overflow note however many routes follow.
    SpireParams many;
    // 15 slots with 2 sources and 4 targets make 120 routes, which would still fit. Row 229
    // spreads each over four LFO rates, giving 480 and going well past the 128 slots.
    for (int s = 1; s <= 15; ++s)
    {
        const auto slot = "slot" + std::to_string (s);
        many.push_back ({ slot + "_Src1", code (9) });
        many.push_back ({ slot + "_Src2", code (10) });
        for (int j = 1; j <= 4; ++j)
        {
            many.push_back ({ slot + "_Trg" + std::to_string (j), code (229) });
            many.push_back ({ slot + "_Amt" + std::to_string (j), "0.9" });
        }
    }
    const auto full = importSpire (many);
    EXPECT_EQ (usedSlots (full).size(), 128u);
    EXPECT_EQ (full.notes, juce::StringArray ("More modulation than Nemra's matrix holds: some routes were left out"));
}

} // namespace
} // namespace spireEffectsMatrixTests
} // namespace nemra
