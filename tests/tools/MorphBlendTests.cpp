/*
 * Checks that a morph between patch corners can be frozen into one ordinary patch. The first tests
 * mix wavetables by corner weight, with ramp tables whose values show which frame and sample they
 * came from. The last test follows the whole path: two corners are merged by buildMorph, the
 * merged effects and values are changed as a running engine would change them, and makeMorphBlend
 * turns that state into a patch. It also checks that the merged patch keeps its own effects.
 */
#include <gtest/gtest.h>

#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "model/ParamRegistry.h"
#include "tools/MorphBlend.h"
#include "tools/MorphBuilder.h"

#include <functional>

namespace morphBlendTests
{

using namespace nemra;

namespace
{

using Tables = std::array<std::shared_ptr<const dsp::Wavetable>, 4>;

/** Frame f holds sample s = base + f + s / 2048. */
std::shared_ptr<const dsp::Wavetable> rampTable (int frames, float base)
{
    // The value encodes its position: with base 10, frame 2 at sample 1024 holds 12.5. A wrong
    // frame, a shifted sample or a wrong corner therefore changes the number.
    std::vector<float> data ((size_t) frames * 2048);
    for (int f = 0; f < frames; ++f)
        for (int s = 0; s < 2048; ++s)
            data[(size_t) (f * 2048 + s)] = base + (float) f + (float) s / 2048.0f;
    return dsp::makeWavetable (std::move (data), frames, "ramp", false);
}

// The step of 97 does not divide 2048, so the samples tested spread over the frame without looking
// at each one. The frame count is asserted first, because the loop would otherwise read frames
// that do not exist. A failed ASSERT leaves this helper, not the calling test.
void expectFrames (const dsp::Wavetable& table, int frames, const std::function<float (int frame, int sample)>& expected)
{
    ASSERT_EQ (table.frameCount, frames);
    for (int f = 0; f < frames; ++f)
        for (int s = 0; s < 2048; s += 97)
            ASSERT_NEAR (table.frame (f)[s], expected (f, s), 1e-5f) << "frame " << f << " sample " << s;
}

int indexOf (const std::string& fullId)
{
    return paramRegistry().indexOf (fullId);
}

} // namespace

TEST (MorphBlendWavetables, OneAnd256FramesAtHalfWeight)
{
    // The single frame is held across the whole result, while the larger table sets the count of
    // 256. Frame 10 at sample 1024 gives 0.5 * 0.5 + 0.5 * 10.5 = 5.5.
    const auto a = rampTable (1, 0.0f);
    const auto b = rampTable (256, 0.0f);
    const auto blend = blendCornerWavetables ({ a, b, nullptr, nullptr }, { 0.5f, 0.5f, 0, 0 });
    ASSERT_NE (blend, nullptr);
    EXPECT_EQ (blend->name, "Morph blend");
    expectFrames (*blend, 256, [] (int f, int s) { return 0.5f * ((float) s / 2048.0f) + 0.5f * ((float) f + (float) s / 2048.0f); });
}

TEST (MorphBlendWavetables, WeightsAndResampling)
{
    const auto two = rampTable (2, 0.0f);
    // The base of 10 keeps this table's share apart from the others. Mixed half and half with the
    // two-frame table, the middle frame at sample 0 is 0.5 * 0.5 + 0.5 * 11 = 5.75.
    const auto three = rampTable (3, 10.0f);
    const auto eight = rampTable (8, 0.0f);

    // A full corner comes back as its own frames.
    expectFrames (*blendCornerWavetables ({ nullptr, three, nullptr, nullptr }, { 0, 1, 0, 0 }), 3,
                  [] (int f, int s) { return 10.0f + (float) f + (float) s / 2048.0f; });

    // Two frames stretched over three: the middle frame is halfway.
    expectFrames (*blendCornerWavetables ({ two, three, nullptr, nullptr }, { 0.5f, 0.5f, 0, 0 }), 3,
                  [] (int f, int s) { return 0.5f * (0.5f * (float) f + (float) s / 2048.0f) + 0.5f * (10.0f + (float) f + (float) s / 2048.0f); });

    // A corner at 0.00005 neither sets the frame count nor adds to the mix; weights are not renormalised.
    expectFrames (*blendCornerWavetables ({ two, nullptr, eight, nullptr }, { 0.9f, 0, 0.00005f, 0 }), 2,
                  [] (int f, int s) { return 0.9f * ((float) f + (float) s / 2048.0f); });

    // Nothing weighted: one silent frame.
    expectFrames (*blendCornerWavetables ({ nullptr, nullptr, nullptr, nullptr }, { 1, 0, 0, 0 }), 1,
                  [] (int, int) { return 0.0f; });
}

TEST (MorphBlend, FreezesTheMorphIntoAPlainPatch)
{
    std::array<MorphCorner, 4> corners;
    // Corners 2 and 3 stay unloaded and have weight 0 below, so the morph runs between A and B.
    for (size_t k = 0; k < 2; ++k)
    {
        corners[k].loaded = true;
        corners[k].patch = makeInitPatch();
    }
    auto& a = corners[0].patch;
    auto& b = corners[1].patch;

    // The effects differ in kind, so the merged rack must hold both rather than pair them up.
    auto delay = fx::createFx (FxType::Delay, fx::nextFxId());
    a.racks[0].push_back ({ delay, {} });
    auto reverb = fx::createFx (FxType::Reverb, fx::nextFxId());
    b.racks[0].push_back ({ reverb, {} });

    // A route aims either at a parameter, with dest set and fxParam -1, or at an effect, with dest
    // -1 and the effect's id. Slots count from 0 but parameter names from 1, so slot 0 stores its
    // amount in mod1.amount.
    auto setRoute = [] (Patch& p, int slot, ModSource source, int dest, std::uint32_t fxId, int fxParam, float amount)
    {
        p.modSlots[(size_t) slot].source = source;
        p.modSlots[(size_t) slot].dest = dest;
        p.modSlots[(size_t) slot].fxId = (std::int32_t) fxId;
        p.modSlots[(size_t) slot].fxParam = fxParam;
        p.values[(size_t) indexOf ("mod" + std::to_string (slot + 1) + ".amount")] = amount;
    };
    setRoute (a, 0, modsrc::lfo1, indexOf ("oscA.level"), 0, -1, 50.0f);
    setRoute (a, 1, modsrc::lfo1, -1, delay->id, fx::findFxParam (FxType::Delay, "feedback"), 40.0f);
    // B uses the same slot numbers as A. In the merged patch A's routes keep slots 0 and 1, and
    // B's move to 2 and 3.
    setRoute (b, 0, modsrc::lfo1 + 1, indexOf ("oscA.coarse"), 0, -1, 30.0f);
    setRoute (b, 1, modsrc::lfo1, -1, reverb->id, fx::findFxParam (FxType::Reverb, "size"), 20.0f);
    a.values[(size_t) indexOf ("mod2.bipolar")] = 1.0f;

    // A falling line, so corner B's first LFO differs from A's and has to be mixed.
    b.lfoShapes[0].setPoints ({ { 0.0f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    // Tables of 1 and 4 frames force a real mix; the result takes the larger count.
    a.oscSources[0].wavetable = rampTable (1, 0.0f);
    b.oscSources[0].wavetable = rampTable (4, 0.0f);

    const std::array<float, 4> weights { 0.5f, 0.5f, 0, 0 };
    const auto morph = buildMorph (corners, weights, 48000.0, 256, 96000.0f, 1);
    const auto& merged = morph.patch;
    ASSERT_EQ (merged.racks[0].size(), 2u);

    // The engine has moved on: the Reverb is nearly gone, the Delay nearly full, and the route
    // that only corner B has stands at 0.
    const auto mergedDelay = merged.racks[0][0].unit->kind == FxType::Delay ? merged.racks[0][0].unit : merged.racks[0][1].unit;
    const auto mergedReverb = merged.racks[0][0].unit->kind == FxType::Reverb ? merged.racks[0][0].unit : merged.racks[0][1].unit;
    // Just short of 1, so the blend must round it up to full presence. The Reverb's 0.001 is low
    // enough to be dropped.
    mergedDelay->presence.store (0.9985f);
    mergedReverb->presence.store (0.001f);
    // A copy that plays the part of the live values. The amount is zeroed here and not in the
    // merged patch, so the route disappears only if makeMorphBlend reads the values it is given.
    auto values = merged.values;
    ASSERT_EQ (merged.modSlots[2].source, modsrc::lfo1 + 1);
    values[(size_t) indexOf ("mod3.amount")] = 0.0f;

    const auto blend = makeMorphBlend (merged, *morph.data, weights, values);

    EXPECT_EQ (blend.name, "Morph");
    EXPECT_EQ (blend.source, "Nemra");

    ASSERT_EQ (blend.racks[0].size(), 1u);
    const auto& unit = *blend.racks[0][0].unit;
    EXPECT_EQ (unit.kind, FxType::Delay);
    // The blend owns a clone with a fresh id. Routes that point at the old id would lose their
    // target, so they have to be rewritten.
    EXPECT_NE (unit.id, mergedDelay->id);
    EXPECT_EQ (unit.presence.load(), 1.0f);
    EXPECT_EQ (merged.racks[0].size(), 2u); // the merged patch is untouched

    // Routes: A's two stay in place (the effect route follows the clone), B's zero route and the
    // route to the pruned Reverb go.
    EXPECT_EQ (blend.modSlots[0].dest, indexOf ("oscA.level"));
    EXPECT_EQ (blend.modSlots[1].fxId, (std::int32_t) unit.id);
    // Source 0 marks an empty slot. Slots are cleared in place and the remaining routes do not
    // move, which keeps them matched to their mod parameters.
    EXPECT_EQ (blend.modSlots[2].source, 0);
    EXPECT_EQ (blend.modSlots[3].source, 0);
    EXPECT_EQ (blend.values[(size_t) indexOf ("mod2.amount")], values[(size_t) indexOf ("mod2.amount")]);
    EXPECT_EQ (blend.values[(size_t) indexOf ("mod2.bipolar")], 1.0f);
    EXPECT_EQ (blend.values[(size_t) indexOf ("mod3.amount")], 0.0f);
    // Corner B set this amount to 20; it is reset along with the route to the dropped Reverb.
    EXPECT_EQ (blend.values[(size_t) indexOf ("mod4.amount")], 0.0f);

    // The differing LFO shape is mixed; the others keep theirs.
    ASSERT_EQ (blend.lfoShapes[0].points.size(), 129u);
    // At 0.25 A's shape stands at 0.5 and B's falling line at 0.75, so equal weights give 0.625.
    EXPECT_NEAR (blend.lfoShapes[0].valueAt (0.25f), 0.5f * 0.5f + 0.5f * 0.75f, 1e-5f);
    EXPECT_EQ (blend.lfoShapeNames[0], "Morph");
    EXPECT_EQ (blend.lfoShapeNames[1], merged.lfoShapeNames[1]);
    EXPECT_EQ (blend.lfoShapes[1].points.size(), merged.lfoShapes[1].points.size());

    // The crossfaded oscillator carries its own mixed table.
    const auto& osc = blend.oscSources[0];
    ASSERT_NE (osc.wavetable, nullptr);
    EXPECT_EQ (osc.wavetable->frameCount, 4);
    EXPECT_EQ (osc.tableName, "Morph blend");
    // The mixed table exists in no file, so it has no path and must be embedded to be saved with
    // the patch.
    EXPECT_TRUE (osc.tablePath.isEmpty());
    EXPECT_TRUE (osc.tableEmbedded);
    EXPECT_EQ (osc.tableMorph, 0);
    // Compares pointers: an oscillator that needs no mixing shares the merged patch's table
    // instead of getting a new one.
    EXPECT_EQ (blend.oscSources[1].wavetable, merged.oscSources[1].wavetable);
}

} // namespace morphBlendTests
