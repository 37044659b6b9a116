/*
 * Checks how one source patch is turned into four role variants, and how the search for them ends.
 * The patches start from the init patch, and settings are written and read through one helper that
 * returns a reference, so the same call serves both. The search is checked by the number of
 * renders it spends, and by what it returns while lab jobs are cancelled.
 */
#include "tools/Family.h"

#include "ProcessState.h"
#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "factory/PatchKit.h"
#include "tools/LabTools.h"

#include <gtest/gtest.h>

namespace familyTests
{

namespace
{

using namespace nemra;

// Returns a reference into the patch, so the patch must outlive it and a temporary cannot be
// passed.
float& param (Patch& patch, ModuleType module, int instance, const char* id)
{
    return patch.param (module, instance, paramIndexInModule (module, id));
}

int routesFrom (const Patch& patch, ModSource source)
{
    int count = 0;
    for (const auto& slot : patch.modSlots)
        count += slot.source == source;
    return count;
}

class Family : public ::testing::Test
{
protected:
    const test::CleanLabJobs labJobs;
};

// Roles outside 0 to 3 take the nearest end: -5 reads as role 0 and 9 as role 3.
TEST_F (Family, RoleNames)
{
    const std::pair<int, const char*> cases[] = { { -5, "Pluck" }, { 0, "Pluck" }, { 1, "Pad" }, { 2, "Bass" }, { 3, "Lead" }, { 9, "Lead" } };
    for (const auto& [role, name] : cases)
        EXPECT_EQ (familyRoleName (role), name) << role;
}

TEST_F (Family, UnisonSpreadRoundTrip)
{
    Patch patch = makeInitPatch();
    param (patch, ModuleType::osc, 0, "uniRange") = 4.0f;
    setUnisonSpread (patch, 0, 0.5f);
    EXPECT_NEAR (unisonSpread (patch, 0), 0.5f, 1e-5f);
    // A spread too wide for the range of 4 stops at full detune, 1.0.
    setUnisonSpread (patch, 0, 100.0f);
    EXPECT_EQ (param (patch, ModuleType::osc, 0, "uniDetune"), 1.0f);
}

TEST_F (Family, MembersKeepToTheirRoles)
{
    // The source is set against what the roles need, so a value that is merely copied shows up:
    // arp and clips on, morph data present, filter off, seven unison voices.
    Patch source = makeInitPatch();
    source.name = "";
    source.morphSetData.setSize (16);
    param (source, ModuleType::global, 0, "arpOn") = 1.0f;
    param (source, ModuleType::global, 0, "clipOn") = 1.0f;
    param (source, ModuleType::osc, 0, "octave") = -3.0f;
    param (source, ModuleType::osc, 0, "unison") = 7.0f;
    param (source, ModuleType::filt, 0, "enable") = 0.0f;

    for (int role = 0; role < 4; ++role)
    {
        Patch member = makeFamilyMember (source, role, 1.0f);
        // With the source name empty, the member's name is built on "Init".
        EXPECT_EQ (member.name, "Init " + familyRoleName (role));
        EXPECT_EQ (member.category, familyRoleName (role));
        EXPECT_EQ (param (member, ModuleType::global, 0, "arpOn"), 0.0f);
        EXPECT_EQ (param (member, ModuleType::global, 0, "clipOn"), 0.0f);
        EXPECT_EQ (member.morphSetData.getSize(), 0u);
    }

    Patch pluck = makeFamilyMember (source, 0, 1.0f);
    EXPECT_EQ (param (pluck, ModuleType::filt, 0, "enable"), 1.0f);
    EXPECT_EQ (param (pluck, ModuleType::filt, 0, "type"), (float) filterTypeIndex ("MG Low 12"));
    EXPECT_EQ (param (pluck, ModuleType::filt, 0, "reso"), 15.0f);
    EXPECT_FLOAT_EQ (param (pluck, ModuleType::filt, 0, "freq"), 0.42f);
    EXPECT_EQ (routesFrom (pluck, modsrc::env1 + 1), 1);

    Patch bass = makeFamilyMember (source, 2, 1.0f);
    // The bass keeps an octave that is already low, but its unison comes down from 7 to 2.
    EXPECT_EQ (param (bass, ModuleType::osc, 0, "octave"), -3.0f);
    EXPECT_EQ (param (bass, ModuleType::osc, 0, "unison"), 2.0f);
    EXPECT_EQ (param (bass, ModuleType::sub, 0, "enable"), 1.0f);
    EXPECT_EQ (param (bass, ModuleType::sub, 0, "octave"), -2.0f);

    // A sub that is on keeps its settings; an LFO 8 in use gets no vibrato.
    param (source, ModuleType::sub, 0, "enable") = 1.0f;
    param (source, ModuleType::sub, 0, "octave") = 1.0f;
    // The assignment yields bass itself, an lvalue, which is what param needs for its non-const
    // reference.
    EXPECT_EQ (param (bass = makeFamilyMember (source, 2, 1.0f), ModuleType::sub, 0, "octave"), 1.0f);
    EXPECT_EQ (routesFrom (makeFamilyMember (source, 3, 1.0f), modsrc::lfo1 + 7), 1);
    // Slot 90 now occupies LFO 8. A count of 1 below is therefore this copied route; an added
    // vibrato would make it 2.
    source.modSlots[90].source = modsrc::lfo1 + 7;
    source.modSlots[90].dest = 0;
    EXPECT_EQ (routesFrom (makeFamilyMember (source, 3, 1.0f), modsrc::lfo1 + 7), 1) << "only the existing route";
    EXPECT_EQ (routesFrom (makeFamilyMember (source, 1, 1.0f), modsrc::lfo1 + 7), 1);
}

TEST_F (Family, AGoodFullStrengthMemberEndsTheSearch)
{
    // A silent source cannot be measured, so every candidate scores 0: one try per role.
    Patch silent = makeInitPatch();
    param (silent, ModuleType::osc, 0, "enable") = 0.0f;
    const auto before = renderPatchCount();
    const auto family = makeFamily (silent);
    // That is 1 + 4 * 2 = 9 renders. A second candidate for any role would raise the count.
    EXPECT_EQ (renderPatchCount() - before, 1u + 4u * 2u) << "source measure, then a level trim and a measure per role";
    for (int role = 0; role < 4; ++role)
        EXPECT_EQ (family[(size_t) role].category, familyRoleName (role));

    LabJob::cancelAll();
    const auto cancelled = makeFamily (silent);
    EXPECT_TRUE (cancelled[0].category.isEmpty());
    // Lifts the cancellation again, since it reaches beyond this one makeFamily call.
    LabJob::allowAll();
}

} // namespace

} // namespace familyTests
