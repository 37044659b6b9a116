/*
 * Lays the parameters of all modules out in one flat list and maps ids to positions in it. The
 * module table drives this: the constructor walks its rows, then instances, then parameter specs,
 * and a parameter's place in that walk is its value index. It notes where each instance starts,
 * which lets valueIndex find a parameter by addition alone, and builds the id map once the list is
 * complete. The registry is created on the first paramRegistry call and is const from then on.
 */
#include "model/ParamRegistry.h"

#include "model/ParamTables.h"

namespace nemra
{

namespace
{

// Rows must stand in ModuleType order, since moduleInfo uses the enum value as the row number.
// Changing the row order, an instance count or a spec count shifts the value indexes of the
// parameters behind it.
constinit const ModuleInfo kModuleTable[kNumModuleTypes] = {
    { ModuleType::osc, "osc", 3, oscParamSpecs, kNumOscParams },
    { ModuleType::sub, "sub", 1, subParamSpecs, kNumSubParams },
    { ModuleType::noise, "noise", 1, noiseParamSpecs, kNumNoiseParams },
    { ModuleType::filt, "filt", 2, filtParamSpecs, kNumFiltParams },
    { ModuleType::env, "env", 4, envParamSpecs, kNumEnvParams },
    { ModuleType::lfo, "lfo", 10, lfoParamSpecs, kNumLfoParams },
    { ModuleType::macro, "macro", 16, macroParamSpecs, kNumMacroParams },
    { ModuleType::mod, "mod", 128, modParamSpecs, kNumModParams },
    { ModuleType::route, "route", 7, routeParamSpecs, kNumRouteParams },
    { ModuleType::global, "global", 1, globalParamSpecs, kNumGlobalParams },
};

// Routing instances: oscillators A to C, noise, sub, filter 1 and 2 (noise before sub).
constexpr int kNumRoutes = 7;
// Both name arrays are indexed by route instance, so their order has to match and their length has
// to cover the route row's 7 instances.
constexpr const char* kRouteIdSuffixes[kNumRoutes] = { "A", "B", "C", "N", "S", "F1", "F2" };
constexpr const char* kRouteNames[kNumRoutes] = { "A", "B", "C", "Noise", "Sub", "Filter 1", "Filter 2" };

bool isRouteInstance (int instance) noexcept
{
    return instance >= 0 && instance < kNumRoutes;
}

float instanceDefault (ModuleType type, int instance, const ParamSpec& spec, int param)
{
    // Only the first parameter of a module differs by instance, so that parameter must stay at
    // index 0 in its spec table for the values below to reach it.
    if (param != 0)
        return spec.defaultValue;

    switch (type)
    {
        case ModuleType::osc:   return instance == 0 ? 1.0f : 0.0f;        // enable: only A sounds
        case ModuleType::env:   return instance == 0 ? 0.001f : 0.0005f;   // attack: Env 1 is the amp envelope
        case ModuleType::route: return instance == 0 ? 0.0f : 1.0f;        // dest: A -> Filter, others -> Main
        default:                return spec.defaultValue;
    }
}

} // namespace

const ModuleInfo& moduleInfo (ModuleType type) noexcept
{
    // Not range-checked: the type has to be one of the ten enumerators.
    return kModuleTable[(size_t) type];
}

std::string moduleIdPrefix (ModuleType type, int instance)
{
    const auto number = std::to_string (instance + 1);

    switch (type)
    {
        // Oscillators get letters and the other numbered modules count from one: instance 1 gives
        // "oscB" or "env2".
        case ModuleType::osc:    return std::string ("osc") + (char) ('A' + instance);
        case ModuleType::sub:    return "sub";
        case ModuleType::noise:  return "noise";
        case ModuleType::filt:   return "filt" + number;
        case ModuleType::env:    return "env" + number;
        case ModuleType::lfo:    return "lfo" + number;
        case ModuleType::macro:  return "macro" + number;
        case ModuleType::mod:    return "mod" + number;
        case ModuleType::route:  return isRouteInstance (instance) ? std::string ("route") + kRouteIdSuffixes[instance]
                                                                   : std::string ("unknown");
        case ModuleType::global: return "global";
    }
    return "unknown";
}

std::string moduleDisplayName (ModuleType type, int instance)
{
    const auto number = std::to_string (instance + 1);

    switch (type)
    {
        case ModuleType::osc:    return std::string (1, (char) ('A' + instance));
        case ModuleType::sub:    return "Sub";
        case ModuleType::noise:  return "Noise";
        case ModuleType::filt:   return "Filter " + number;
        case ModuleType::env:    return "Env " + number;
        case ModuleType::lfo:    return "LFO " + number;
        case ModuleType::macro:  return "Macro " + number;
        case ModuleType::mod:    return "Mod " + number;
        case ModuleType::route:  return isRouteInstance (instance) ? std::string (kRouteNames[instance]) + " >"
                                                                   : std::string();
        case ModuleType::global: return {};
    }
    return {};
}

ParamRegistry::ParamRegistry()
{
    std::size_t total = 0;
    for (const auto& row : kModuleTable)
        total += (std::size_t) row.instances * (std::size_t) row.numParams;
    params.reserve (total);

    for (const auto& row : kModuleTable)
    {
        auto& firsts = firstIndex[(size_t) row.type];
        firsts.resize ((size_t) row.instances);

        for (int k = 0; k < row.instances; ++k)
        {
            // With 3 oscillators of n parameters each, the starts are 0, n and 2n, and the sub
            // module begins at 3n.
            firsts[(size_t) k] = (std::int32_t) params.size();
            const auto prefix = moduleIdPrefix (row.type, k);
            const auto display = moduleDisplayName (row.type, k);

            for (int c = 0; c < row.numParams; ++c)
            {
                const auto& spec = row.specs[c];
                // A module without a display name, such as global, uses the bare spec name.
                params.push_back ({ row.type, k, c, &spec,
                                    instanceDefault (row.type, k, spec, c),
                                    prefix + "." + spec.id,
                                    display.empty() ? std::string (spec.name) : display + " " + spec.name });
            }
        }
    }

    // The id map is built here, under the static initialisation of paramRegistry(), so that
    // indexOf never builds or changes anything and can run on any thread.
    idMap.reserve (params.size());
    // Should two parameters share an id, the later one takes the entry.
    for (std::size_t i = 0; i < params.size(); ++i)
        idMap.insert_or_assign (params[i].id, (std::int32_t) i);
}

std::int32_t ParamRegistry::indexOf (std::string_view fullId) const noexcept
{
    // The transparent hash lets a string_view be looked up without building a std::string.
    const auto it = idMap.find (fullId);
    return it != idMap.end() ? it->second : -1;
}

const ParamRegistry& paramRegistry()
{
    static const ParamRegistry registry;
    return registry;
}

} // namespace nemra
