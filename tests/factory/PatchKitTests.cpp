/*
 * Checks the helpers that build a patch piece by piece: parameter writes, modulation routes, LFO
 * shapes, effects, wavetables and name lookups. The tests on patches start from newPatch, apply
 * helpers to it and read the result back from its fields. Parameter numbers out of range are
 * clamped, apart from macro values, while unknown names, null units and a full slot list add
 * nothing. Routes take the first free slot, so the order of calls decides where they land, and an
 * effect route needs the unit that addEffect returned.
 */
#include "factory/PatchKit.h"

#include "ProcessState.h"
#include "TestWavFiles.h"

#include "engine/sample/BuiltinWavetables.h"
#include "engine/EngineConfig.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxType.h"
#include "model/ContentLocations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace patchKitTests
{

namespace
{

using namespace nemra;

int oscParam (const char* id) { return paramIndexInModule (ModuleType::osc, id); }
int modParam (const char* id) { return paramIndexInModule (ModuleType::mod, id); }

float slotAmount (const Patch& p, int slot) { return p.getParam (ModuleType::mod, slot, modParam ("amount")); }
float slotBipolar (const Patch& p, int slot) { return p.getParam (ModuleType::mod, slot, modParam ("bipolar")); }

// Compares the source and target of each slot first and then the parameter values, since a route's
// amount and polarity are parameters and not slot fields. Both patches need the same number of
// slots, because the loop runs over the size of the first. Racks and names are not compared.
bool sameRoutes (const Patch& a, const Patch& b)
{
    for (size_t i = 0; i < a.modSlots.size(); ++i)
    {
        const auto& x = a.modSlots[i];
        const auto& y = b.modSlots[i];
        if (x.source != y.source || x.auxSource != y.auxSource || x.dest != y.dest || x.fxId != y.fxId
            || x.fxParam != y.fxParam)
            return false;
    }
    return a.values == b.values;
}

TEST (PatchKit, NewPatchAndParameterWritesThroughSpecs)
{
    auto p = newPatch ("Deep", "Bass");
    EXPECT_EQ (p.name, "Deep");
    EXPECT_EQ (p.category, "Bass");
    EXPECT_EQ (p.author, "Nemra");
    EXPECT_EQ (p.source, "Nemra");
    // A new patch differs from the init patch in its labels but not in its parameter values.
    EXPECT_EQ (p.values, makeInitPatch().values);

    // Clamped to the range, integer and choice kinds rounded, in list order (the last wins).
    setOscParams (p, 1, { { oscParam ("level"), 1.5f }, { oscParam ("unison"), 3.6f }, { oscParam ("warpMode"), 2.4f },
                          { oscParam ("wtPos"), 40.0f }, { oscParam ("wtPos"), 50.0f } });
    EXPECT_EQ (p.getParam (ModuleType::osc, 1, oscParam ("level")), 1.0f);
    EXPECT_EQ (p.getParam (ModuleType::osc, 1, oscParam ("unison")), 4.0f);
    EXPECT_EQ (p.getParam (ModuleType::osc, 1, oscParam ("warpMode")), 2.0f);
    EXPECT_EQ (p.getParam (ModuleType::osc, 1, oscParam ("wtPos")), 50.0f);
    // Oscillator 0 must still have its init level, which shows that the writes went to oscillator
    // 1 alone.
    EXPECT_EQ (p.getParam (ModuleType::osc, 0, oscParam ("level")),
               makeInitPatch().getParam (ModuleType::osc, 0, oscParam ("level")));

    const int rate = paramIndexInModule (ModuleType::lfo, "rate");
    // The index counts from zero, so 9 is the tenth LFO. The rate of -5 is raised to the bottom of
    // its range, 0.
    setLfoParams (p, 9, { { rate, -5.0f } });
    EXPECT_EQ (p.getParam (ModuleType::lfo, 9, rate), 0.0f);

    // The macro value is stored as given, outside its range too.
    setMacro (p, 3, "Grit", 150.0f);
    EXPECT_EQ (p.macroNames[3], "Grit");
    EXPECT_EQ (p.getParam (ModuleType::macro, 3, 0), 150.0f);
}

// A route that is bipolar, by request or by the nature of its source, is stored with twice the
// amount and the flag set; others keep the amount. The limit of 100 either way comes after the
// doubling: 60 becomes 120 and then 100, while -20 becomes -40 and is not cut.
TEST (PatchKit, RouteAmountsFollowPolarity)
{
    struct Case
    {
        ModSource source;
        float amount;
        bool bipolar;
        float stored;
        float storedBipolar;
    };
    const Case cases[] = {
        { modsrc::lfo1, 60.0f, true, 100.0f, 1.0f },       // doubled, then clamped
        { modsrc::pitchBend, 60.0f, false, 100.0f, 1.0f }, // bipolar by nature
        { modsrc::velocity, 30.0f, false, 30.0f, 0.0f },
        { modsrc::velocity, -140.0f, false, -100.0f, 0.0f },
        { (ModSource) (modsrc::macro1 + 2), -20.0f, true, -40.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh patch for each case keeps slot 0 free, so the checks below can read that slot
        // directly.
        auto p = newPatch ("R", "");
        const int slot = addModulation (p, c.source, ModuleType::filt, 1, 2, c.amount, c.bipolar, modsrc::modWheel);
        ASSERT_EQ (slot, 0);
        const auto& s = p.modSlots[0];
        EXPECT_EQ (s.source, c.source);
        EXPECT_EQ (s.auxSource, modsrc::modWheel);
        EXPECT_EQ (s.dest, paramRegistry().valueIndex (ModuleType::filt, 1, 2));
        // With fxId 0 and fxParam -1 the slot aims at no effect; dest alone names the target.
        EXPECT_EQ (s.fxId, 0);
        EXPECT_EQ (s.fxParam, -1);
        EXPECT_EQ (slotAmount (p, 0), c.stored) << (int) c.source << " " << c.amount;
        EXPECT_EQ (slotBipolar (p, 0), c.storedBipolar) << (int) c.source << " " << c.amount;
    }
}

TEST (PatchKit, RoutesTakeTheFirstFreeOfTheFirst64Slots)
{
    auto p = newPatch ("R", "");
    // A slot aimed at an effect parameter is taken even without a source.
    p.modSlots[0].fxId = 7;
    p.modSlots[0].fxParam = 3;
    EXPECT_EQ (findFreeModSlot (p), 1);
    EXPECT_EQ (addModulation (p, modsrc::velocity, ModuleType::osc, 0, oscParam ("level"), 10.0f), 1);
    EXPECT_EQ (findFreeModSlot (p), 2);

    // Slot 0 is held by its effect target and slot 1 by the route just added, so filling 2 to 63
    // uses up the 64 slots that are searched.
    for (int i = 2; i < 64; ++i)
        p.modSlots[(size_t) i].source = modsrc::env1;
    EXPECT_EQ (findFreeModSlot (p), -1) << "slots 65 to 128 are never used";

    // The unit is added before the copy is taken, so the comparison covers just the two refused
    // routes. A valid unit is needed here, or the second call would be refused for that reason and
    // not for want of a slot.
    auto unit = addEffect (p, FxType::Delay, {}, 0);
    const auto before = p;
    EXPECT_EQ (addModulation (p, modsrc::velocity, ModuleType::osc, 0, oscParam ("level"), 10.0f), -1);
    EXPECT_EQ (addFxModulation (p, modsrc::lfo1, unit, 3, 10.0f), -1);
    EXPECT_TRUE (sameRoutes (p, before));
}

TEST (PatchKit, EffectRoutes)
{
    auto p = newPatch ("R", "");
    // A null unit is refused without using a slot; the route added below still gets slot 0.
    EXPECT_EQ (addFxModulation (p, modsrc::lfo1, nullptr, 0, 20.0f), -1);

    p.modSlots[0].auxSource = modsrc::velocity; // the aux source of a free slot is kept
    auto unit = addEffect (p, FxType::Reverb, {}, 0);
    const int slot = addFxModulation (p, modsrc::macro1, unit, 0, 30.0f);
    ASSERT_EQ (slot, 0);
    const auto& s = p.modSlots[0];
    EXPECT_EQ (s.source, modsrc::macro1);
    EXPECT_EQ (s.auxSource, modsrc::velocity);
    // An effect route is the mirror of a parameter route: dest is -1, and the unit's id with a
    // parameter index names the target. The id, not the rack position, ties the route to the
    // effect.
    EXPECT_EQ (s.dest, -1);
    EXPECT_EQ (s.fxId, (std::int32_t) unit->id);
    EXPECT_EQ (s.fxParam, 0);
    EXPECT_EQ (slotAmount (p, 0), 30.0f);
    EXPECT_EQ (findFreeModSlot (p), 1);
}

TEST (PatchKit, Shapes)
{
    // ASSERT_EQ leaves only this lambda, so a wrong size ends one shape's check and the test moves
    // on to the next. It must come before the loop, which indexes both lists by the size of the
    // first. The bend has a wider tolerance because its expected values are rounded.
    auto expectShape = [] (const Shape& shape, const Shape& expected, const char* what)
    {
        ASSERT_EQ (shape.size(), expected.size()) << what;
        for (size_t i = 0; i < shape.size(); ++i)
        {
            EXPECT_FLOAT_EQ (shape[i].x, expected[i].x) << what << " " << i;
            EXPECT_FLOAT_EQ (shape[i].y, expected[i].y) << what << " " << i;
            EXPECT_NEAR (shape[i].bend, expected[i].bend, 0.002f) << what << " " << i;
            EXPECT_EQ (shape[i].step, expected[i].step) << what << " " << i;
        }
    };

    // Each value starts a held step at i / n, so two values start at 0 and 0.5. A closing point at
    // x = 1 repeats the last value without the step flag, giving three points.
    expectShape (stepShape ({ 0.2f, 0.9f }), { { 0, 0.2f, 0, 1 }, { 0.5f, 0.9f, 0, 1 }, { 1, 0.9f, 0, 0 } }, "step");
    // With no values, only a closing point at height 0 is left.
    expectShape (stepShape ({}), { { 1, 0, 0, 0 } }, "empty step");
    expectShape (rampUpShape(), { { 0, 0, 0, 0 }, { 1, 1, 0, 0 } }, "ramp up");
    expectShape (rampDownShape(), { { 0, 1, 0, 0 }, { 1, 0, 0, 0 } }, "ramp down");
    expectShape (triangleShape(), { { 0, 0, 0, 0 }, { 0.5f, 1, 0, 0 }, { 1, 0, 0, 0 } }, "triangle");
    expectShape (decayShape(), { { 0, 1, -0.502f, 0 }, { 1, 0, 0, 0 } }, "decay");
    // The bend changes sign at each quarter, so that four curved segments make up one sine cycle
    // around 0.5.
    const float c = 0.1625f;
    expectShape (sineShape(),
                 { { 0, 0.5f, -c, 0 }, { 0.25f, 1, c, 0 }, { 0.5f, 0.5f, -c, 0 }, { 0.75f, 0, c, 0 }, { 1, 0.5f, 0, 0 } },
                 "sine");

    // The curve keeps the points in x order whatever order they came in.
    auto p = newPatch ("S", "");
    setLfoShape (p, 4, { { 1.0f, 0.3f, 0, 0 }, { 0.0f, 0.7f, 0, 1 } }, "Gate");
    EXPECT_EQ (p.lfoShapeNames[4], "Gate");
    ASSERT_EQ (p.lfoShapes[4].points.size(), 2u);
    EXPECT_EQ (p.lfoShapes[4].points[0].x, 0.0f);
    EXPECT_EQ (p.lfoShapes[4].points[0].step, 1);
    // The first point is a step, so its 0.7 is held up to the next point. A straight line from 0.7
    // to 0.3 would give 0.5 here.
    EXPECT_FLOAT_EQ (p.lfoShapes[4].valueAt (0.5f), 0.7f);
}

TEST (PatchKit, EffectsGoToTheirRacks)
{
    auto p = newPatch ("E", "");
    const int feedback = fx::findFxParam (FxType::Delay, "feedback");
    const int mode = fx::findFxParam (FxType::Delay, "mode");

    // One call covers three cases: 250 is clamped to 100, the unknown name is skipped without
    // stopping the list, and 1.2 is rounded to 1. The rack number 5 is pulled down to the last
    // rack, 2.
    auto delay = addEffect (p, FxType::Delay, { { "feedback", 250.0f }, { "nonsense", 1.0f }, { "mode", 1.2f } }, 5);
    ASSERT_NE (delay, nullptr);
    EXPECT_EQ (delay->kind, FxType::Delay);
    EXPECT_EQ (delay->values[(size_t) feedback].load(), 100.0f);
    EXPECT_EQ (delay->values[(size_t) mode].load(), 1.0f);
    // Writing a value must also raise its change count, not just store the number.
    EXPECT_GT (delay->changeCounts[(size_t) feedback].load(), 0);
    ASSERT_EQ (p.racks[2].size(), 1u) << "rack 5 is Bus 2";
    EXPECT_EQ (p.racks[2][0].unit, delay);
    EXPECT_TRUE (p.racks[2][0].bands.empty());

    // A negative rack number is pulled up to 0, the main rack.
    auto chorus = addEffect (p, FxType::Chorus, {}, -3);
    ASSERT_EQ (p.racks[0].size(), 1u);
    // Routes find their effect by id, so two units in one patch must not share one.
    EXPECT_NE (chorus->id, delay->id);

    struct Case
    {
        FxType kind;
        size_t bands;
    };
    for (const auto c : { Case { FxType::SplitterLH, 2 }, Case { FxType::SplitterLMH, 3 }, Case { FxType::SplitterMS, 2 } })
    {
        addEffect (p, c.kind, {}, 1);
        // Taken after addEffect and dropped at the end of each pass, since adding to the rack can
        // move its nodes.
        const auto& node = p.racks[1].back();
        EXPECT_EQ (node.unit->kind, c.kind);
        ASSERT_EQ (node.bands.size(), c.bands);
        for (const auto& band : node.bands)
            EXPECT_TRUE (band.empty());
    }
    EXPECT_EQ (p.racks[1].size(), 3u);
}

TEST (PatchKit, BuiltinTables)
{
    auto p = newPatch ("T", "");
    // A copy, not a reference, so it still holds the old source after the call below.
    const auto before = p.oscSources[1];
    setOscBuiltinTable (p, 1, "No Such Table");
    EXPECT_EQ (p.oscSources[1].wavetable, before.wavetable);
    EXPECT_EQ (p.oscSources[1].tableName, before.tableName);
    EXPECT_EQ (p.oscSources[1].tablePath, before.tablePath);

    // Set to values that a built-in table must not keep, so the checks below show that loading one
    // clears both.
    p.oscSources[1].tableEmbedded = true;
    p.oscSources[1].tableMorph = 3;
    setOscBuiltinTable (p, 1, "FM Bell");
    const auto& osc = p.oscSources[1];
    ASSERT_NE (osc.wavetable, nullptr);
    // The same object is expected, not an equal one: the patch shares the table that getWavetable
    // hands out.
    EXPECT_EQ (osc.wavetable, dsp::builtin::getWavetable ("FM Bell"));
    EXPECT_EQ (osc.tableName, "FM Bell");
    EXPECT_EQ (osc.tablePath, "nemra:FM Bell");
    EXPECT_FALSE (osc.tableEmbedded);
    EXPECT_EQ (osc.tableMorph, 0);
}

TEST (PatchKit, TableFiles)
{
    // Kept in a named local so that it lives until the test ends; an unnamed temporary would be
    // destroyed at once.
    const test::CleanHome home;
    auto p = newPatch ("T", "");
    const auto before = p.oscSources[2];

    const auto tables = ContentLocations::instance().foldersFor (ContentKind::Tables).getLast();
    EXPECT_FALSE (loadOscTableFile (p, 2, tables.getChildFile ("Missing.wav")));
    // The extension is right but the content is not, so the refusal has to come from reading the
    // file. Like the missing file before it, it must leave the old table and name in place.
    const auto notAudio = tables.getChildFile ("Text.wav");
    tables.createDirectory();
    notAudio.replaceWithText ("not a wave file");
    EXPECT_FALSE (loadOscTableFile (p, 2, notAudio));
    EXPECT_EQ (p.oscSources[2].wavetable, before.wavetable);
    EXPECT_EQ (p.oscSources[2].tableName, before.tableName);

    const auto file = tables.getChildFile ("Mine").getChildFile ("Round Sine.wav");
    ASSERT_TRUE (test::writeSineTableFile (file));
    // Set beforehand so that the check at the end proves that a successful load clears it.
    p.oscSources[2].tableEmbedded = true;
    ASSERT_TRUE (loadOscTableFile (p, 2, file));
    const auto& osc = p.oscSources[2];
    ASSERT_NE (osc.wavetable, nullptr);
    EXPECT_EQ (osc.wavetable->frameCount, 1);
    EXPECT_EQ (osc.tableName, "Round Sine");
    // The stored path is relative to the tables folder and keeps the subfolder and extension,
    // while the name drops both.
    EXPECT_EQ (osc.tablePath, "Mine/Round Sine.wav");
    EXPECT_FALSE (osc.tableEmbedded);
}

TEST (PatchKit, NameLookups)
{
    EXPECT_EQ (filterTypeIndex ("MG Low 6"), 0);
    EXPECT_EQ (warpModeIndex ("Off"), 0);
    EXPECT_EQ (warpModeIndex ("PD (Self)"), 57);
    EXPECT_EQ (filterTypeIndex ("mg low 6"), -1) << "case-sensitive";
    EXPECT_EQ (filterTypeIndex ("No Filter"), -1);
    EXPECT_EQ (warpModeIndex (""), -1);
    EXPECT_EQ (warpModeIndex (nullptr), -1);

    // The repeated "a" shows that the search stops at the first match, and a count of 1 hides the
    // "b" that is in the array.
    const char* const names[] = { "a", "b", "a" };
    EXPECT_EQ (indexOfName (names, 3, "a"), 0) << "the first match";
    EXPECT_EQ (indexOfName (names, 3, "b"), 1);
    EXPECT_EQ (indexOfName (names, 1, "b"), -1) << "only `count` entries";

    // Every name the sound generators ask for exists.
    for (const char* name : { "MG Low 12", "MG Low 24", "Low 12", "Low 24", "Band 12", "MG Ladder", "French LP", "Phs 12+", "Cmb +" })
        EXPECT_GE (filterTypeIndex (name), 0) << name;
    for (const char* name : { "Bend +/-", "Bend +", "Asym +/-", "Mirror", "Sync", "PWM", "Tube", "Soft Clip", "Sine Fold",
                              "Linear Fold", "Diode 1", "Tape Sat.", "FM (Osc)", "Remap 3", "Odd/Even" })
        EXPECT_GE (warpModeIndex (name), 0) << name;
}

} // namespace

} // namespace patchKitTests
