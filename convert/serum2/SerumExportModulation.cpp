/*
 * Writes LFOs, macros, velocity and note curves, and the modulation slots with their sources and
 * destinations translated to Serum 2's numbering. For each played route, writeSlots finds the
 * slot's place, asks serumSourceNumber for both sources and serumDestination for the target, and
 * writes the slot only if these succeed. Serum 2 has 64 slots, so serumSlotPlaces moves routes
 * from higher slots into free lower ones. Effect targets are looked up in rackUnits, which must be
 * filled first.
 */
#include "convert/serum2/SerumExportWriter.h"

#include "convert/ImportSafety.h"
#include "convert/PlayedRoutes.h"
#include "engine/EngineConfig.h"
#include "fx/FxType.h"

namespace nemra
{

namespace
{

// Limits of the Serum 2 side. Slots from 64 upwards need a new place, and macros beyond the eighth
// are neither written nor accepted as source or target.
constexpr int kSerumModSlots = 64;
constexpr int kSerumMacros = 8;

} // namespace

const std::set<std::string>& serumLfoNames()
{
    static const auto names = serumParamNames ("Anchored BeatSync DefaultMode Delay Direction Dotted GridX GridY Mode Mono "
                                               "Phase PhaseSnap Rate Rate10x Rise Smooth Swing Triplets Type");
    return names;
}

const std::set<std::string>& serumMacroNames()
{
    static const auto names = serumParamNames ("Value");
    return names;
}

const std::set<std::string>& serumModSlotNames()
{
    static const auto names = serumParamNames ("Amount AuxCurve AuxInverted Bipolar Bypass CurveIn CurveOut DelayBeatSync "
                                               "DelayOffset Out SmoothFall SmoothLink SmoothRise");
    return names;
}

int serumSourceNumber (std::uint8_t source)
{
    using namespace modsrc;
    // No source is a valid answer, unlike -1. A route without an auxiliary source therefore passes
    // the check in writeSlots and stores 0.
    if (source == none)
        return 0;
    // Relies on the envelope and LFO constants lying directly before `velocity` without a gap; a
    // new source placed between them would get a number from this sum.
    if (source >= env1 && source < velocity) // envelopes and LFOs
        return source + 1;
    // The macros keep their order, shifted by 3. A macro past the eighth falls through to the
    // switch and gives -1.
    if (source >= macro1 && source < macro1 + kSerumMacros)
        return source + 3;
    if (source >= oscA && source <= oscC)
        return source;

    switch (source)
    {
        case velocity: return 16;
        case note: return 17;
        case releaseVelocity: return 37;
        case modWheel: return 1;
        case pitchBend: return 33;
        case aftertouch: return 18;
        case polyAftertouch: return 19;
        case noteOnRand1: return 21;
        case noteOnRand2: return 22;
        case noteOnRandDiscrete: return 59;
        case noteOnAlt1: return 23;
        case noteOnAlt2: return 24;
        case voiceIndex: return 58;
        case voiceMod1: return 56;
        case voiceMod2: return 57;
        case mpeX: return 34;
        case mpeY: return 35;
        case mpeZ: return 36;
        case noise: return 20;
        case sub: return 52;
        case filter1: return 53;
        case filter2: return 54;
        case activeVoices: return 55;
        case fixed: return 38;
        default: return -1;
    }
}

namespace serumexport
{

// Gives for each of the patch's slots its Serum 2 slot, or -1 for none. Slots below 64 keep their
// own index; played routes above move, in the order they are read, to the lowest slots not in use.
// With routes in slots 0, 1 and 70, slot 70 gets place 2 and slot 2 gets -1.
std::array<int, kNumModSlots> serumSlotPlaces (const Patch& patch)
{
    std::array<int, kNumModSlots> places {};
    std::array<bool, kSerumModSlots> taken {};
    for (int i = 0; i < kNumModSlots; ++i)
        places[(std::size_t) i] = i < kSerumModSlots ? i : -1;

    // Routes on a route's settings are not written: their slots are free.
    const auto routes = readPlayedRoutes (patch);
    // Marks the fixed places in a first pass, so that a moved route cannot take a slot whose own
    // route comes later in the list.
    for (const auto& route : routes)
        if (route.slot < kSerumModSlots && route.routeParam < 0)
            taken[(std::size_t) route.slot] = true;

    // Only ever moves forward, because a taken slot is not released again.
    int free = 0;
    for (const auto& route : routes)
    {
        if (route.slot < kSerumModSlots || route.routeParam >= 0)
            continue;
        while (free < kSerumModSlots && taken[(std::size_t) free])
            ++free;
        // The routes still waiting keep -1, which writeSlots turns into a note.
        if (free == kSerumModSlots)
            break;
        taken[(std::size_t) free] = true;
        // The slot that gave up its place loses it, so no two slots share one.
        places[(std::size_t) free] = -1;
        places[(std::size_t) route.slot] = free;
    }
    return places;
}

// Writes the parameters of each LFO and, where there is one, its drawn shape.
void Writer::writeLfos()
{
    for (int i = 0; i < kNumLfos; ++i)
    {
        auto& module = payload["LFO" + std::to_string (i)];
        writeParams (ModuleType::lfo, i,
                     [&] (const std::string& key) { return serumLfoNames().count (key) != 0 ? &module : nullptr; },
                     "LFO " + juce::String (i + 1));

        const auto& shape = patch.lfoShapes[(std::size_t) i];
        // Fewer than two points make no curve; the curve and display name in the payload then stay
        // as they are.
        if (shape.points.size() < 2)
            continue;

        auto curve = writeSerumCurve (shape);
        // A negative index means no loop point, and the member is left out instead of being stored
        // as a negative number.
        if (patch.lfoLoopBack[(std::size_t) i] >= 0)
            curve["loopbackPointNum"] = cbor::Value (patch.lfoLoopBack[(std::size_t) i]);
        module["curveData"] = std::move (curve);
        const auto& name = patch.lfoShapeNames[(std::size_t) i];
        module["curveDisplayName"] = serumText (name.isNotEmpty() ? name : juce::String ("Custom"));
    }
}

void Writer::writeMacros()
{
    for (int i = 0; i < kSerumMacros; ++i)
    {
        auto& module = payload["Macro" + std::to_string (i)];
        writeParams (ModuleType::macro, i,
                     [&] (const std::string& key) { return serumMacroNames().count (key) != 0 ? &module : nullptr; },
                     "Macro " + juce::String (i + 1));
        // An unnamed macro leaves the "name" member untouched.
        if (patch.macroNames[(std::size_t) i].isNotEmpty())
            module["name"] = serumText (patch.macroNames[(std::size_t) i]);
    }
}

void Writer::writeScalars()
{
    auto& scalars = payload["scalars"];
    // A curve that is switched off is written as an empty map, which clears anything the start
    // state holds there.
    scalars["velo"] = patch.velocityCurveOn ? writeSerumCurve (patch.velocityCurve) : cbor::Value::map();
    scalars["note"] = patch.noteCurveOn ? writeSerumCurve (patch.noteCurve) : cbor::Value::map();
}

// Translates a route's target into module type, key and module id. A negative valueIndex means an
// effect parameter, found by unit id and parameter index; any other is an index into the parameter
// registry. On false the outputs may be partly filled and must not be used.
bool Writer::serumDestination (int valueIndex, std::uint32_t fxId, int fxParam, std::string& type, std::string& key,
                               int& moduleId) const
{
    if (valueIndex < 0)
    {
        for (int r = 0; r < kNumFxRacks; ++r)
        {
            const auto& units = rackUnits[(std::size_t) r];
            for (std::size_t position = 0; position < units.size(); ++position)
            {
                const auto& unit = units[position];
                // Compares ids, because a unit's place in the flattened list says nothing about
                // its place in the patch's rack tree.
                if (unit == nullptr || unit->id != fxId)
                    continue;
                if (fxParam < 0 || fxParam >= unit->paramCount || unit->specs[fxParam].serumKey == nullptr)
                    return false;
                const char* tag = fx::fxForeignTag (unit->kind);
                if (tag == nullptr)
                    return false;
                type = tag;
                key = unit->specs[fxParam].serumKey;
                // Rack number times 100 plus position: the third effect of the second rack gets 1
                // * 100 + 2 = 102. The ids stay distinct as long as a rack has at most 100 units.
                moduleId = r * 100 + (int) position;
                // The key must also be one that the effect's module takes, as in writeSerumEffect;
                // otherwise the slot would point at a parameter that was not written.
                return serumFxNames (type).count (key) != 0;
            }
        }
        return false;
    }

    const auto& registry = paramRegistry();
    if ((std::size_t) valueIndex >= registry.params.size())
        return false;
    const auto& entry = registry.params[(std::size_t) valueIndex];

    static const int firstBus = paramIndexInModule (ModuleType::global, "pointBus1");
    // Tested before the check for a Serum 2 key, so a bus needs none in its spec. The parameter at
    // firstBus + 3 becomes module id 3, matching the LFOPointModBus3 that writeGlobal fills.
    if (entry.module == ModuleType::global && entry.index >= firstBus && entry.index < firstBus + 16)
    {
        type = "LFOPointModBus";
        key = "kParamValue";
        moduleId = entry.index - firstBus;
        return true;
    }

    if (entry.spec == nullptr || entry.spec->serumKey == nullptr)
        return false;
    key = entry.spec->serumKey;
    moduleId = entry.instance;
    const auto has = [&key] (const std::set<std::string>& names) { return names.count (key) != 0; };

    switch (entry.module)
    {
        case ModuleType::osc:
        {
            // Random phase is addressed in WTOsc whatever the oscillator's kind; other keys go to
            // the module that oscillatorModuleFor names for the current kind.
            static const int randPhase = paramIndexInModule (ModuleType::osc, "randPhase");
            const char* module = entry.index == randPhase ? "WTOsc"
                                                          : oscillatorModuleFor (oscillatorKind (patch, entry.instance), key);
            if (module == nullptr)
                return false;
            type = module;
            return true;
        }
        case ModuleType::sub:
            // Noise and sub replace their instance with the fixed ids 3 and 4. A key in their own
            // set belongs to their own module; one found only in the common oscillator set is
            // addressed in "Oscillator" under the same id.
            moduleId = 4;
            type = has (serumSubNames()) ? "SubOsc" : "Oscillator";
            return has (serumSubNames()) || has (serumOscillatorNames());
        case ModuleType::noise:
            moduleId = 3;
            type = has (serumNoiseNames()) ? "NoiseOsc" : "Oscillator";
            return has (serumNoiseNames()) || has (serumOscillatorNames());
        case ModuleType::filt:
            type = "VoiceFilter";
            return has (serumFilterNames());
        case ModuleType::env:
            type = "Env";
            return has (serumEnvelopeNames());
        case ModuleType::lfo:
            type = "LFO";
            return has (serumLfoNames());
        case ModuleType::macro:
            type = "Macro";
            // The macro count is checked too, since writeMacros writes no module beyond the
            // eighth.
            return entry.instance < kSerumMacros && has (serumMacroNames());
        case ModuleType::mod: // routes on a route's settings are not written
            return false;
        case ModuleType::route:
            type = "RoutingSlot";
            return has (serumRoutingNames());
        case ModuleType::global:
            moduleId = 0;
            // Global is tried first, as in writeGlobal, so the slot points to the module that
            // received the value.
            type = has (serumGlobalNames()) ? "Global" : "VoicePanel";
            return has (serumGlobalNames()) || has (serumVoicePanelNames());
    }
    return false;
}

// Takes each route through its checks before touching the payload, so a rejected route leaves its
// ModSlot as it was. The notes are added once each, however many routes fail for the same reason.
void Writer::writeSlots()
{
    for (const auto& route : readPlayedRoutes (patch))
    {
        // Nemra's engine reads a route's settings unmodulated: such a route moves nothing.
        if (route.routeParam >= 0)
        {
            addNoteOnce (notes, routeOnRouteNote (route.routeParam));
            continue;
        }

        const int i = route.slot;
        const int place = slotPlaces[(std::size_t) i];
        if (place < 0)
        {
            addNoteOnce (notes, "Modulation beyond Serum's 64 slots left out");
            continue;
        }

        const auto& slot = route.route;
        const int source = serumSourceNumber (slot.source);
        const int aux = serumSourceNumber (slot.auxSource);
        // Either source can rule the route out. When both are unknown, the note names the main
        // one.
        if (source < 0 || aux < 0)
        {
            addNoteOnce (notes, juce::String ("Modulation from ") + modSourceName (source < 0 ? slot.source : slot.auxSource)
                                    + " left out (Serum has no such source)");
            continue;
        }

        std::string type, key;
        int moduleId = 0;
        if (! serumDestination (slot.dest, (std::uint32_t) slot.fxId, slot.fxParam, type, key, moduleId))
        {
            addNoteOnce (notes, "Modulation of targets Serum does not have left out");
            continue;
        }

        // The two indices differ for a moved route: with slot 70 placed at 2, the settings are
        // read from slot 70 of the patch and written to ModSlot2.
        auto& module = payload["ModSlot" + std::to_string (place)];
        writeParams (ModuleType::mod, i,
                     [&] (const std::string& k) { return serumModSlotNames().count (k) != 0 ? &module : nullptr; },
                     "Modulation");
        module["plainParams"]["kParamMainCurveData"] = serumFlag (slot.curveOn);
        module["plainParams"]["kParamAuxCurveData"] = serumFlag (slot.auxCurveOn);
        // The main source comes first, then the auxiliary one.
        module["source"] = cbor::Value (std::vector<int> { source, aux });
        module["destModuleTypeString"] = cbor::Value (type);
        module["destModuleParamName"] = cbor::Value (key);
        module["destModuleID"] = cbor::Value (moduleId);
        // The target is stored by name and by number; both come from the same type and key, so
        // they agree.
        module["destModuleParamID"] = cbor::Value (serumParamId (type, key));
        if (slot.curveOn || slot.auxCurveOn)
        {
            auto flex = cbor::Value::array();
            // Both positions are filled as soon as one curve is on, because the position tells the
            // main curve from the auxiliary one. The curve that is off becomes an empty map.
            flex.items.push_back (slot.curveOn ? writeSerumCurve (slot.curve) : cbor::Value::map());
            flex.items.push_back (slot.auxCurveOn ? writeSerumCurve (slot.auxCurve) : cbor::Value::map());
            module["flex"] = std::move (flex);
        }
    }
}

} // namespace serumexport

} // namespace nemra
