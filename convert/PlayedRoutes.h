#pragma once

#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nemra
{

/** What one used modulation slot of a sound plays, as the engine plays it: the exporters write
    routes from this reading, not from the slots' stored values. */
struct PlayedRoute
{
    int slot = 0;           // the sound's slot, 0..127
    ModSlot route;          // source, aux source, destination, curve flags and curves
    float amount = 0.0f;    // percent: the slot's amount times its out, as the engine scales it
    bool bipolar = false;
    float bend = 0.0f;      // the slot's curve amount (-100..100); the drawn curve stands instead when on
    float auxBend = 0.0f;   // the aux source's curve amount
    bool auxInvert = false;
    bool bypassed = false;  // plays nothing while on
    bool smoothed = false;  // its rise or fall smooths it

    /** The route's destination as the parameter of module `mod` it is (0..12: amount, out,
        curve...), -1 for any other. Routes read their own settings unmodulated: such a route
        moves nothing. */
    int routeParam = -1;

    /** Whether the route moves anything: not bypassed, not on a route's own setting, and with
        an amount of 0.01 % or more. */
    bool plays() const noexcept;
};

/** Every used slot of the sound's 128 (a source and a destination), in slot order. */
std::vector<PlayedRoute> readPlayedRoutes (const Patch& sound);

/** The sound with its routes as they play, for an export whose steps read slots: each slot's
    out folded into its amount (out 100), and the slots of routes that play nothing (bypassed,
    or on a route's own setting) emptied. */
Patch withRoutesAsPlayed (const Patch& sound);

/** The note of an export that leaves out a route on a route's own setting (`routeParam` as
    PlayedRoute gives it): such a route moves nothing in this synthesizer. */
juce::String routeOnRouteNote (int routeParam);

/** The note of an export that leaves out the routes past what the format holds: "Modulation
    routes past <format>'s <count> left out". */
juce::String routesPastCountNote (const juce::String& format, int count);

} // namespace nemra
