/*
 * Works out what the stored modulation slots of a patch really play, for use by exporters.
 * readPlayedRoutes does the reading, with the slot values from the patch and their layout from the
 * parameter registry. withRoutesAsPlayed runs on that result and writes it back into a copy,
 * leaving the given patch alone. The note functions only word what was left out.
 */
#include "convert/PlayedRoutes.h"

#include "engine/VoiceModulation.h"
#include "model/ParamRegistry.h"

#include <cmath>

namespace nemra
{

bool PlayedRoute::plays() const noexcept
{
    return ! bypassed && routeParam < 0 && std::abs (amount) >= 0.01f;
}

std::vector<PlayedRoute> readPlayedRoutes (const Patch& sound)
{
    const auto& registry = paramRegistry();
    std::vector<PlayedRoute> out;
    for (int i = 0; i < (int) sound.modSlots.size() && i < kNumModSlots; ++i)
    {
        const auto& slot = sound.modSlots[(size_t) i];
        const bool hasDestination = slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0);
        // A destination is either a registry parameter or, with a nonzero fxId, a parameter of an
        // effect.
        if (slot.source == modsrc::none || ! hasDestination)
            continue;

        const RouteSlotValues v = readRouteSlot (sound.values.data(), registry, i);
        PlayedRoute r;
        r.slot = i;
        r.route = slot;
        // In double, so that an out of 100 gives the amount exactly.
        const double played = (double) v.amount * v.out / 100.0;
        // A product that is not finite becomes 0, which keeps the route in the list while plays()
        // is false for it.
        r.amount = std::isfinite (played) ? (float) played : 0.0f;
        r.bipolar = v.bipolar > 0.5f;
        r.bend = v.curve;
        r.auxBend = v.auxCurve;
        r.auxInvert = v.auxInvert > 0.5f;
        r.bypassed = v.bypass > 0.5f;
        // With the link on, the fall setting is ignored and the rise alone decides.
        r.smoothed = v.smoothRise > 0.0f || (v.smoothLink < 0.5f && v.smoothFall > 0.0f);
        if (slot.dest >= 0 && (size_t) slot.dest < registry.params.size())
            if (const auto& info = registry.params[(size_t) slot.dest]; info.module == ModuleType::mod)
                r.routeParam = info.index;
        out.push_back (std::move (r));
    }
    return out;
}

Patch withRoutesAsPlayed (const Patch& sound)
{
    Patch copy = sound;
    const auto& registry = paramRegistry();
    const auto& p = routeSlotParamIndices();
    for (const auto& r : readPlayedRoutes (sound))
    {
        float* v = copy.values.data() + registry.valueIndex (ModuleType::mod, r.slot, 0);
        if (r.bypassed || r.routeParam >= 0)
        {
            copy.modSlots[(size_t) r.slot] = ModSlot();
            continue;
        }
        // Amount 50 with out 50 becomes 25 with out 100, so reading the copy again gives the same
        // 25.
        v[p.amount] = r.amount;
        v[p.out] = 100.0f;
    }
    return copy;
}

juce::String routeOnRouteNote (int routeParam)
{
    const auto& info = moduleInfo (ModuleType::mod);
    const juce::String name = routeParam >= 0 && routeParam < info.numParams ? juce::String (info.specs[routeParam].name) : "setting";
    return "A route on a route's " + name + " left out (routes do not move routes in Nemra)";
}

juce::String routesPastCountNote (const juce::String& format, int count)
{
    return "Modulation routes past " + format + "'s " + juce::String (count) + " left out";
}

} // namespace nemra
