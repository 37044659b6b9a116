#pragma once

#include "model/ParamSpec.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nemra
{

enum class ModuleType : std::uint8_t
{
    osc = 0,
    sub = 1,
    noise = 2,
    filt = 3,
    env = 4,
    lfo = 5,
    macro = 6,
    mod = 7,
    route = 8,
    global = 9,
};

constexpr int kNumModuleTypes = 10;

struct ModuleInfo
{
    ModuleType type;
    const char* prefix;
    std::int32_t instances;
    const ParamSpec* specs;
    std::int32_t numParams;
};

struct ParamInfo
{
    ModuleType module;
    std::int32_t instance;
    std::int32_t index;
    const ParamSpec* spec;
    float defaultValue;
    std::string id;
    std::string name;
};

struct ParamRegistry
{
    std::vector<ParamInfo> params;
    std::array<std::vector<std::int32_t>, kNumModuleTypes> firstIndex;

    /** Value index of a full id ("oscA.enable"), or -1. Exact and case-sensitive;
        lock-free and allocation-free, safe on any thread. */
    std::int32_t indexOf (std::string_view fullId) const noexcept;

    /** Value index of parameter `param` of a module instance (no range check). */
    std::int32_t valueIndex (ModuleType m, int instance, int param) const noexcept
    {
        return firstIndex[(size_t) m][(size_t) instance] + param;
    }

    ParamRegistry();

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator() (std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::int32_t, Hash, std::equal_to<>> idMap;
};

/** The process-wide registry, built once under thread-safe static initialisation. */
const ParamRegistry& paramRegistry();

const ModuleInfo& moduleInfo (ModuleType type) noexcept;
std::string moduleDisplayName (ModuleType type, int instance);
std::string moduleIdPrefix (ModuleType type, int instance);

} // namespace nemra
