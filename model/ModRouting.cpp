/*
 * Compiles modulation slots into flat lists: active routes, their distinct destinations, sampled
 * curve tables and flags for the sources in use. compileModRouting works in two passes, first
 * collecting routes and tables, then linking them once the table vector has stopped growing.
 * Routes hold raw pointers into their own routing's curveTables, so the copy operations re-aim
 * them, while a move takes the vector's buffer along and leaves them valid. The per-voice test on
 * sources decides how each route is flagged.
 */
#include "model/ModRouting.h"

#include "model/Patch.h"

#include <algorithm>

namespace nemra
{

namespace
{

// Indexed by source number, so the order must follow the modsrc constants. A forgotten entry still
// compiles and leaves a null pointer at the end.
constexpr std::array<const char*, kNumModSources> sourceNames {
    "None",
    "Env 1", "Env 2", "Env 3", "Env 4",
    "LFO 1", "LFO 2", "LFO 3", "LFO 4", "LFO 5", "LFO 6", "LFO 7", "LFO 8", "LFO 9", "LFO 10",
    "Velocity", "Note", "Release Velocity", "Mod Wheel", "Pitch Bend", "Aftertouch", "Poly Aftertouch",
    "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8",
    "Macro 9", "Macro 10", "Macro 11", "Macro 12", "Macro 13", "Macro 14", "Macro 15", "Macro 16",
    "Note-On Rand 1", "Note-On Rand 2", "Note-On Rand (Discrete)", "Note-On Alt 1", "Note-On Alt 2",
    "Voice Index", "Voice Mod 1", "Voice Mod 2", "MPE X", "MPE Y", "MPE Z",
    "Osc A", "Osc B", "Osc C", "Noise", "Sub", "Filter 1", "Filter 2",
    "Active Voices", "Fixed",
};

void sampleInto (SampledCurve& table, const Curve& curve)
{
    table.segments = kModCurveSegments;
    curve.sample (table.values, kModCurveSegments);
}

/** Route curve pointers of `to`, aimed at the same table positions as in `from`. */
void rebaseCurvePointers (ModRouting& to, const ModRouting& from)
{
    // Works by position: a pointer to the third table of `from` becomes one to the third table of
    // `to`. Both table vectors must therefore already have equal length, and `from` must still
    // hold its buffer.
    auto rebase = [&] (const SampledCurve* p) -> const SampledCurve*
    {
        if (p == nullptr)
            return nullptr;
        return to.curveTables.data() + (p - from.curveTables.data());
    };
    for (auto& route : to.routes)
    {
        route.curveTable = rebase (route.curveTable);
        route.auxCurveTable = rebase (route.auxCurveTable);
    }
}

} // namespace

const char* modSourceName (int source) noexcept
{
    return source >= 0 && source < kNumModSources ? sourceNames[(size_t) source] : "?";
}

bool isBipolarModSource (int source) noexcept
{
    return source == modsrc::pitchBend || source == modsrc::mpeX
           || (source >= modsrc::oscA && source <= modsrc::filter2);
}

bool isVoiceModSource (int source) noexcept
{
    switch (source)
    {
        case modsrc::none:
        case modsrc::modWheel:
        case modsrc::pitchBend:
        case modsrc::aftertouch:
        case modsrc::activeVoices:
        case modsrc::fixed:
            return false;
        default:
            // The macro family is the one global range; whatever remains counts as a voice source.
            return ! (source >= modsrc::macro1 && source < modsrc::macro1 + kNumMacros);
    }
}

ModRouting::ModRouting (const ModRouting& other)
    : routes (other.routes),
      destinations (other.destinations),
      destIndexOfParam (other.destIndexOfParam),
      curveTables (other.curveTables),
      usedSources (other.usedSources)
{
    // Until this call the copied routes still point into the other object's tables.
    rebaseCurvePointers (*this, other);
}

ModRouting& ModRouting::operator= (const ModRouting& other)
{
    if (this != &other)
    {
        routes = other.routes;
        destinations = other.destinations;
        destIndexOfParam = other.destIndexOfParam;
        curveTables = other.curveTables;
        usedSources = other.usedSources;
        rebaseCurvePointers (*this, other);
    }
    return *this;
}

void compileModRouting (ModRouting& routing, const std::vector<ModSlot>& slots, int numParams)
{
    routing.routes.clear();
    routing.destinations.clear();
    routing.curveTables.clear();
    // A negative count is raised to 0 first, because the cast would turn it into a huge size. -1
    // marks a parameter that no route reaches.
    routing.destIndexOfParam.assign ((size_t) std::max (numParams, 0), -1);
    // Each slot adds at most two tables, so the first pass never reallocates them.
    routing.curveTables.reserve (2 * slots.size());
    routing.usedSources.fill (0);

    for (size_t i = 0; i < slots.size(); ++i)
    {
        const auto& slot = slots[i];
        if (slot.source == modsrc::none || slot.source >= kNumModSources || slot.auxSource >= kNumModSources)
            continue;
        // A slot needs either a parameter index or a complete effect address, meaning a nonzero
        // unit id with a parameter from 0 up.
        if (slot.dest < 0 && ! (slot.fxId != 0 && slot.fxParam >= 0))
            continue;

        // One voice input is enough: a macro scaled by an envelope has to be computed for each
        // voice.
        const bool perVoice = isVoiceModSource (slot.source)
                              || (slot.auxSource != modsrc::none && isVoiceModSource (slot.auxSource));

        const ModDestination dest { slot.dest, slot.fxId, slot.fxParam };
        // Slots with the same target share one entry. Targets 12, 40, 12 give destIndex 0, 1, 0,
        // in order of first use.
        const auto found = std::find (routing.destinations.begin(), routing.destinations.end(), dest);
        const auto destIndex = (std::int32_t) (found - routing.destinations.begin());
        if (found == routing.destinations.end())
        {
            routing.destinations.push_back (dest);
            // Effect destinations have no entry in this reverse look-up and are found only through
            // the destinations list.
            if (slot.dest >= 0 && slot.dest < numParams)
                routing.destIndexOfParam[(size_t) slot.dest] = destIndex;
        }

        if (slot.curveOn)
            sampleInto (routing.curveTables.emplace_back(), slot.curve);
        if (slot.auxCurveOn)
            sampleInto (routing.curveTables.emplace_back(), slot.auxCurve);

        routing.usedSources[slot.source] = 1;
        // An unused aux input marks entry 0, the "none" source, as used.
        routing.usedSources[slot.auxSource] = 1;
        routing.routes.push_back ({ (std::int32_t) i, slot.source, slot.auxSource, destIndex,
                                    (std::uint8_t) (perVoice ? 1 : 0), nullptr, nullptr });
    }

    // Tables are handed out in the order the first pass made them, main curve before aux curve. A
    // route with both takes tables 0 and 1, and a following one with only an aux curve takes table
    // 2. Changing the order or the conditions in one pass alone would link routes to the wrong
    // curves.
    size_t next = 0;
    for (auto& route : routing.routes)
    {
        const auto& slot = slots[(size_t) route.slot];
        if (slot.curveOn)
            route.curveTable = &routing.curveTables[next++];
        if (slot.auxCurveOn)
            route.auxCurveTable = &routing.curveTables[next++];
    }
}

} // namespace nemra
