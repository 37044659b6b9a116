/*
 * Builds small patches, runs makeAutoMacros on them and compares the returned patch with the
 * AutoMacros record the call fills. Both use the same macro order: 0 Brightness, 1 Space, 2
 * Motion, 3 Dirt. A macro that finds something to move shows up as mod slots with its source and
 * as lines in its notes; one that finds nothing keeps its name but has neither. The source patch
 * must be complete before the call, since free slots, free LFOs and existing macro routes decide
 * the outcome.
 */
#include "tools/AutoMacros.h"

#include "ProcessState.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/LabTools.h"

#include <gtest/gtest.h>

namespace autoMacrosTests
{

namespace
{

using namespace nemra;

// Adding a macro's zero-based index gives its source, so macro1 + 2 stands for Motion.
constexpr ModSource macro1 = modsrc::macro1;

// Counts by source alone: a route with amount zero or an unexpected destination still counts.
int routesFrom (const Patch& patch, ModSource source)
{
    int count = 0;
    for (const auto& slot : patch.modSlots)
        count += slot.source == source;
    return count;
}

// Looks in rack 0 only and keeps scanning after a match, so of two units of one kind the later one
// is returned. Null means there is none, hence the assertions before callers dereference it.
std::shared_ptr<fx::FxUnit> lastMainUnit (const Patch& patch, FxType kind)
{
    std::shared_ptr<fx::FxUnit> found;
    for (const auto& node : patch.racks[0])
        if (node.unit != nullptr && node.unit->kind == kind)
            found = node.unit;
    return found;
}

// The index found is used unchecked, so the id must name a parameter of this unit's kind.
float fxValue (const fx::FxUnit& unit, const char* id)
{
    return unit.values[(size_t) fx::findFxParam (unit.kind, id)].load();
}

class AutoMacrosTest : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture for each test, so this is built before a test's body and
    // destroyed after it.
    const test::CleanLabJobs labJobs;
};

TEST_F (AutoMacrosTest, NamesAndAnAddedDryReverb)
{
    Patch source = makeInitPatch();
    patchParam (source, ModuleType::filt, 0, "enable") = 1.0f;
    patchParam (source, ModuleType::filt, 0, "freq") = 0.6f;
    patchParam (source, ModuleType::route, 0, "dest") = 0.0f;

    AutoMacros macros;
    const Patch result = makeAutoMacros (source, macros);
    const char* names[] = { "Brightness", "Space", "Motion", "Dirt" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (macros.name[i], names[i]);
        EXPECT_EQ (result.macroNames[(size_t) i], names[i]);
        // The record must report exactly the value stored in the patch, not a rounded one.
        EXPECT_EQ (macros.value[i], patchParam (result, ModuleType::macro, i, "value"));
    }

    const auto reverb = lastMainUnit (result, FxType::Reverb);
    ASSERT_NE (reverb, nullptr);
    // The added reverb starts at mix 0 and so is not heard by itself; the +40% route noted below
    // is what brings it in as Space is turned up.
    EXPECT_EQ (fxValue (*reverb, "wet"), 0.0f);
    EXPECT_EQ (fxValue (*reverb, "lowCut"), 15.0f);
    EXPECT_EQ (fxValue (*reverb, "highCut"), 25.0f);
    EXPECT_TRUE (macros.notes[1].contains ("Reverb (added, dry) mix, +40%")) << macros.notes[1].joinIntoString (" / ");
    EXPECT_GE (routesFrom (result, macro1 + 1), 1);

    EXPECT_GE (routesFrom (result, macro1), 1) << "Brightness moves the filter";
    EXPECT_TRUE (macros.notes[0][0].startsWith ("Filter 1 cutoff, ")) << macros.notes[0].joinIntoString (" / ");
    EXPECT_GT (macros.value[0], 0.0f);
    EXPECT_FALSE (macros.notes[2].isEmpty()) << "Motion found a free LFO";
    EXPECT_FALSE (macros.notes[3].isEmpty());
    EXPECT_EQ (macros.value[2], 0.0f);
}

TEST_F (AutoMacrosTest, HighPassOnlyGetsShelvesAndNoFreeLfoNoMotion)
{
    Patch source = makeInitPatch();
    patchParam (source, ModuleType::filt, 0, "enable") = 1.0f;
    patchParam (source, ModuleType::filt, 0, "type") = (float) filterTypeIndex ("High 12");
    patchParam (source, ModuleType::filt, 0, "freq") = 0.3f;
    patchParam (source, ModuleType::route, 0, "dest") = 0.0f;
    // Gives each LFO a route so that none counts as free. Without this loop Motion would find one,
    // as in the test above, and the last three checks would fail.
    for (int lfo = 0; lfo < kNumLfos; ++lfo)
        addModulation (source, (ModSource) (modsrc::lfo1 + lfo), ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "pan"), 1.0f);

    AutoMacros macros;
    const Patch result = makeAutoMacros (source, macros);
    // Registry ids count from one, so filt1 is the filter set up above as instance 0.
    for (const auto& slot : result.modSlots)
        EXPECT_FALSE (slot.source == macro1 && slot.dest == paramRegistry().indexOf ("filt1.freq")) << "no filter routes";
    const auto eq = lastMainUnit (result, FxType::Equalizer);
    ASSERT_NE (eq, nullptr);
    int shelves = 0;
    // Matching the equalizer's id leaves out Brightness routes to other targets. Each match adds
    // 1, and the two expected are the high and low shelf, noted in that order.
    for (const auto& slot : result.modSlots)
        shelves += slot.source == macro1 && slot.fxId == (int) eq->id;
    EXPECT_EQ (shelves, 2);
    EXPECT_TRUE (macros.notes[0][0].startsWith ("High shelf at ")) << macros.notes[0].joinIntoString (" / ");
    EXPECT_TRUE (macros.notes[0][1].startsWith ("Low shelf at "));

    EXPECT_TRUE (macros.notes[2].isEmpty());
    EXPECT_EQ (macros.value[2], 0.0f);
    EXPECT_EQ (routesFrom (result, macro1 + 2), 0);
}

TEST_F (AutoMacrosTest, ExistingMacroRoutesAreBakedIn)
{
    Patch source = makeInitPatch();
    patchParam (source, ModuleType::filt, 0, "freq") = 0.4f;
    patchParam (source, ModuleType::macro, 1, "value") = 50.0f;
    const int slot = addModulation (source, macro1 + 1, ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"), 20.0f);
    ASSERT_GE (slot, 0);

    AutoMacros macros;
    const Patch result = makeAutoMacros (source, macros);
    // The macro stands at 50 of 100 and the route's amount is 20 %, so it adds 0.5 * 0.2 = 0.1 and
    // the stored cutoff goes from 0.4 to 0.5. The old route must then be gone, or it would move
    // the cutoff a second time.
    EXPECT_NEAR (patchParam (result, ModuleType::filt, 0, "freq"), 0.4f + 0.5f * 0.2f, 1e-4f) << "moved by the route's effect at 50 %";
    for (const auto& s : result.modSlots)
        EXPECT_FALSE (s.source == macro1 + 1 && s.dest == paramRegistry().indexOf ("filt1.freq"));
}

TEST_F (AutoMacrosTest, FullSlotsLeaveTheSoundAlone)
{
    Patch source = makeInitPatch();
    // An amount of zero changes no sound but still takes a slot. Velocity is used because it is no
    // macro, so baking in macro routes does not free these slots.
    for (int s = 0; s < 64; ++s)
        addModulation (source, modsrc::velocity, ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "pan"), 0.0f);

    AutoMacros macros;
    const Patch result = makeAutoMacros (source, macros);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (macros.notes[i].isEmpty()) << i << ": " << macros.notes[i].joinIntoString (" / ");
        EXPECT_EQ (routesFrom (result, (ModSource) (macro1 + i)), 0);
    }
    EXPECT_EQ (result.macroNames[0], "Brightness");
}

} // namespace

} // namespace autoMacrosTests
