/*
 * Pins the layout of the parameter registry: positions, ids, display names, defaults and specs.
 * Entries are laid out module by module and instance by instance, so a position is the instance's
 * first index plus the parameter number. Patch values are indexed by these positions, so inserting
 * or moving a parameter shifts what comes after it and breaks the fixed numbers here. The tests
 * read one shared registry, which must come out the same even when several threads ask for it at
 * once.
 */
#include <gtest/gtest.h>

#include "model/ParamRegistry.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace paramRegistryTests
{

using namespace nemra;

namespace
{

// An unknown id fails the test, but the index is raised to 0 so that a valid reference can still
// be returned.
const ParamInfo& entry (const char* id)
{
    const auto& reg = paramRegistry();
    const auto index = reg.indexOf (id);
    EXPECT_GE (index, 0) << id;
    return reg.params.at ((size_t) std::max (index, 0));
}

} // namespace

TEST (ParamRegistry, SizeAndIdLookup)
{
    const auto& reg = paramRegistry();
    EXPECT_EQ (reg.params.size(), 2539u);

    // Written as base plus offset where that helps: the third oscillator starts at 2 * 139 = 278,
    // and the tenth LFO at 536 + 18 * 9 = 698. Lookup is exact, so a different case, a missing
    // letter, a trailing space or an instance past the last one gives -1.
    const struct { const char* id; int index; } cases[] = {
        { "oscA.enable", 0 },
        { "oscB.enable", 139 },
        { "oscC.wtPos", 278 + 26 },
        { "sub.enable", 417 },
        { "noise.velMax", 445 },
        { "filt2.freq", 459 + 2 },
        { "env1.attack", 472 },
        { "lfo10.rate", 536 + 18 * 9 },
        { "macro16.value", 731 },
        { "mod1.amount", 732 },
        { "mod128.amount", 2383 },
        { "routeA.dest", 2396 },
        { "routeF1.dest", 2421 },
        { "global.masterVol", 2431 },
        { "global.voice8Mod2", 2538 },
        { "oscD.enable", -1 },
        { "OSCA.ENABLE", -1 },
        { "oscA.enabl", -1 },
        { "oscA.enable ", -1 },
        { "mod129.amount", -1 },
        { "route.dest", -1 },
        { "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (reg.indexOf (c.id), c.index) << c.id;

    // A view into a longer buffer: only the view's characters count.
    const std::string longer = "oscA.enableXYZ";
    // The 11 characters of the view have no terminator after them. A lookup that read up to a zero
    // byte would see oscA.enableXYZ and fail.
    EXPECT_EQ (reg.indexOf (std::string_view (longer).substr (0, 11)), 0);
}

TEST (ParamRegistry, EveryIdIsDistinctAndFindsItself)
{
    const auto& reg = paramRegistry();
    std::set<std::string> ids;
    for (size_t i = 0; i < reg.params.size(); ++i)
    {
        // insert reports false for an id that is already in the set, which exposes duplicates.
        EXPECT_TRUE (ids.insert (reg.params[i].id).second) << reg.params[i].id;
        EXPECT_EQ (reg.indexOf (reg.params[i].id), (std::int32_t) i) << reg.params[i].id;
    }
}

TEST (ParamRegistry, HostParameterCount)
{
    // Everything outside the modulation slots, plus the amount of the first 64 slots.
    int count = 0;
    // The 128 modulation slots hold 13 parameters each, 1664 in all. That leaves 2539 - 1664 = 875
    // others, and with the 64 amounts the count is 939.
    for (const auto& p : paramRegistry().params)
        if (p.module != ModuleType::mod || (p.index == 0 && p.instance < 64))
            ++count;
    EXPECT_EQ (count, 939);
}

TEST (ParamRegistry, ModuleTableAndValueOrder)
{
    // Modules follow each other without gaps. Three oscillators of 139 parameters fill 0 to 416,
    // so the sub starts at 417.
    const struct { ModuleType type; const char* prefix; int instances; int numParams; int first; int last; } rows[] = {
        { ModuleType::osc, "osc", 3, 139, 0, 416 },
        { ModuleType::sub, "sub", 1, 13, 417, 429 },
        { ModuleType::noise, "noise", 1, 16, 430, 445 },
        { ModuleType::filt, "filt", 2, 13, 446, 471 },
        { ModuleType::env, "env", 4, 16, 472, 535 },
        { ModuleType::lfo, "lfo", 10, 18, 536, 715 },
        { ModuleType::macro, "macro", 16, 1, 716, 731 },
        { ModuleType::mod, "mod", 128, 13, 732, 2395 },
        { ModuleType::route, "route", 7, 5, 2396, 2430 },
        { ModuleType::global, "global", 1, 108, 2431, 2538 },
    };
    // A module type added without a row here fails at once.
    ASSERT_EQ (std::size (rows), (size_t) kNumModuleTypes);

    const auto& reg = paramRegistry();
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.prefix);
        const auto& info = moduleInfo (r.type);
        EXPECT_EQ (info.type, r.type);
        EXPECT_STREQ (info.prefix, r.prefix);
        EXPECT_EQ (info.instances, r.instances);
        EXPECT_EQ (info.numParams, r.numParams);

        // Holds the first position of each instance, spaced numParams apart.
        const auto& firsts = reg.firstIndex[(size_t) r.type];
        ASSERT_EQ (firsts.size(), (size_t) r.instances);
        for (int k = 0; k < r.instances; ++k)
            EXPECT_EQ (firsts[(size_t) k], r.first + k * r.numParams);
        EXPECT_EQ (firsts.back() + r.numParams - 1, r.last);

        // Every coordinate reaches the entry that carries it.
        for (int k = 0; k < r.instances; ++k)
            for (int c = 0; c < r.numParams; ++c)
            {
                const auto& p = reg.params[(size_t) reg.valueIndex (r.type, k, c)];
                ASSERT_EQ (p.module, r.type);
                ASSERT_EQ (p.instance, k);
                ASSERT_EQ (p.index, c);
                // Compares addresses: all instances of a module share one spec table, while
                // defaults and names are kept in each entry.
                ASSERT_EQ (p.spec, &info.specs[c]);
            }
    }

    EXPECT_EQ (reg.firstIndex[(size_t) ModuleType::mod][127], 2383);
    EXPECT_EQ (reg.firstIndex[(size_t) ModuleType::route][6], 2426);
}

TEST (ParamRegistry, DefaultOverrides)
{
    // Just the first instance differs from its siblings: oscillator A is enabled, envelope 1 has a
    // longer attack and route A has dest 0 where the other listed routes have 1.
    const struct { const char* id; float value; } cases[] = {
        { "oscA.enable", 1.0f },
        { "oscB.enable", 0.0f },
        { "oscC.enable", 0.0f },
        { "env1.attack", 0.001f },
        { "env2.attack", 0.0005f },
        { "env4.attack", 0.0005f },
        { "routeA.dest", 0.0f },
        { "routeB.dest", 1.0f },
        { "routeN.dest", 1.0f },
        { "routeF2.dest", 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (entry (c.id).defaultValue, c.value) << c.id;

    // Every other entry keeps its spec default.
    for (const auto& p : paramRegistry().params)
    {
        // The overrides touch the first parameter of these three modules, so all their instances
        // are left out of the spec comparison.
        const bool overridden = p.index == 0
                                && (p.module == ModuleType::osc || p.module == ModuleType::env || p.module == ModuleType::route);
        if (! overridden)
        {
            ASSERT_EQ (p.defaultValue, p.spec->defaultValue) << p.id;
        }
    }
}

TEST (ParamRegistry, DisplayNames)
{
    // A name is the instance's display name, a space and the parameter's own name, joined without
    // removing repeats, hence Noise Noise Type. Global parameters have no instance name in front.
    // A route's name already ends in the arrow, which gives Sub > Output.
    const struct { const char* id; const char* name; } cases[] = {
        { "global.masterVol", "Main Vol" },
        { "global.voice8Mod2", "Voice 8 Mod 2" },
        { "routeS.dest", "Sub > Output" },
        { "routeN.dest", "Noise > Output" },
        { "routeF2.bus1", "Filter 2 > Bus 1" },
        { "filt1.freq", "Filter 1 Cutoff" },
        { "oscA.level", "A Level" },
        { "oscC.wtPos", "C WT Pos" },
        { "sub.shape", "Sub Shape" },
        { "noise.noiseType", "Noise Noise Type" },
        { "env4.release", "Env 4 Release" },
        { "lfo10.rate", "LFO 10 Rate" },
        { "macro16.value", "Macro 16 Value" },
        { "mod3.amount", "Mod 3 Amount" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (entry (c.id).name, c.name) << c.id;
}

TEST (ParamRegistry, InstancePrefixesAndDisplayNames)
{
    // Instances count from 0 while numbered ids count from 1, so LFO instance 9 is lfo10. Ten is
    // the first value past the module types and 7 the first past the routes. Such values, and
    // negative instances, give "unknown" and an empty display name instead of reading outside a
    // table.
    const struct { ModuleType type; int instance; const char* prefix; const char* display; } cases[] = {
        { ModuleType::osc, 0, "oscA", "A" },
        { ModuleType::osc, 2, "oscC", "C" },
        { ModuleType::sub, 0, "sub", "Sub" },
        { ModuleType::noise, 0, "noise", "Noise" },
        { ModuleType::filt, 1, "filt2", "Filter 2" },
        { ModuleType::env, 0, "env1", "Env 1" },
        { ModuleType::lfo, 9, "lfo10", "LFO 10" },
        { ModuleType::macro, 15, "macro16", "Macro 16" },
        { ModuleType::mod, 127, "mod128", "Mod 128" },
        { ModuleType::route, 0, "routeA", "A >" },
        { ModuleType::route, 3, "routeN", "Noise >" },
        { ModuleType::route, 4, "routeS", "Sub >" },
        { ModuleType::route, 5, "routeF1", "Filter 1 >" },
        { ModuleType::route, 6, "routeF2", "Filter 2 >" },
        { ModuleType::global, 0, "global", "" },
        { (ModuleType) 10, 0, "unknown", "" },
        { (ModuleType) 255, 3, "unknown", "" },
        { ModuleType::route, 7, "unknown", "" },
        { ModuleType::route, -1, "unknown", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (moduleIdPrefix (c.type, c.instance), c.prefix) << c.prefix;
        EXPECT_EQ (moduleDisplayName (c.type, c.instance), c.display) << c.prefix;
    }
}

TEST (ParamRegistry, ConcurrentFirstUseSeesOneRegistry)
{
    // The starting values can't be mistaken for results: -2 means that the thread never stored
    // anything, while a failed lookup would store -1.
    std::vector<const ParamRegistry*> seen (8, nullptr);
    std::vector<std::int32_t> found (8, -2);
    std::vector<std::thread> threads;
    // Each thread writes to its own element and the vectors keep their size meanwhile, so no lock
    // is needed.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([i, &seen, &found]
        {
            seen[i] = &paramRegistry();
            found[i] = seen[i]->indexOf ("global.voice8Mod2");
        });
    // Joining comes before the checks so that all writes are finished and visible to this thread.
    for (auto& t : threads)
        t.join();

    for (size_t i = 0; i < seen.size(); ++i)
    {
        // Equal addresses show that a single registry was handed out. Finding the last entry,
        // 2538, shows that no thread saw it half filled.
        EXPECT_EQ (seen[i], &paramRegistry());
        EXPECT_EQ (found[i], 2538);
    }
}

} // namespace paramRegistryTests
