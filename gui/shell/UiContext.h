#pragma once

#include "model/ModRouting.h"
#include "model/Patch.h"
#include "model/ParamRegistry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <utility>
#include <vector>

class NemraProcessor;

namespace nemra::gui
{

/** Every page and bound control re-reads the processor in `refresh`, called by the tick. */
class Refreshable
{
public:
    virtual ~Refreshable() = default;
    virtual void refresh() = 0;
};

/** The pages' channel to the processor: the refresh list, parameter writes bracketed by host
    gestures and undo checkpoints, modulation edits, a cached copy of the patch's modulation
    slots and the modulation source in focus. Message thread only. */
class UiContext
{
public:
    explicit UiContext (NemraProcessor& processor);
    UiContext (const UiContext&) = delete;
    UiContext& operator= (const UiContext&) = delete;

    NemraProcessor& getProcessor() const noexcept { return *processor; }
    const ParamSpec& spec (int param) const;

    void addRefreshable (Refreshable* r);
    void removeRefreshable (Refreshable* r);
    /** The tick: reloads the cached slots when the patch moved, then refreshes every registered
        object (never one removed during this tick). */
    void refresh();

    void beginGesture (int param);
    void endGesture (int param);
    void setParam (int param, float normalised);
    /** undoCheckpoint, gesture, write, end of gesture. */
    void writeBracketed (int param, float normalised);

    /** The first free slot among 0..63 gets the route; -1 when none is free. */
    int addModulation (ModSource source, int param, float amountPercent);
    int addFxModulation (ModSource source, std::uint32_t fxId, int fxParam, float amountPercent);
    void removeSlot (int slot);

    bool isModulated (const ModDestination& d, ModSource source) const;
    float liveModulation (const ModDestination& d) const;
    std::pair<float, float> modulationRange (const ModDestination& d, ModSource filter) const;
    juce::String modulationText (const ModDestination& d) const;
    std::vector<int> slotsFor (int param) const;
    /** Writes the knob ring properties ("modLo", "modHi", "modFocusLo", "modFocusHi",
        "modFocus", "modLive") where they moved; returns the focus state 0, 1 or 2. */
    int updateModProperties (const ModDestination& d, juce::Component& c);

    ModSource focusedSource() const noexcept { return hoveredSource != 0 ? hoveredSource : selectedSource; }

    /** Live values of a slot's mod parameters from the store. */
    float slotAmount (int slot) const;
    float slotOut (int slot) const;
    bool slotBipolar (int slot) const;
    bool slotBypassed (int slot) const;

    const std::vector<ModSlot>& cachedSlots() const noexcept { return modSlots; }
    int registeredCount() const noexcept { return (int) refreshables.size(); }

    static constexpr int kHostSlots = 64;

    ModSource selectedSource = 0;
    ModSource hoveredSource = 0;

private:
    int modIndex (int slot, int param) const;
    void storeWrite (int index, float plain);
    static bool matches (const ModSlot& s, const ModDestination& d) noexcept;
    static void clearSlot (ModSlot& s);

    NemraProcessor* processor;
    std::vector<Refreshable*> refreshables;
    std::uint64_t listVersion = 0;
    std::vector<ModSlot> modSlots;
    std::int32_t lastPatchVersion = -1;
};

/** "modsrc:" and the source number: the drag description of a modulation source. */
juce::String modSourceDescription (ModSource source);
/** True for a description "modsrc:N" with N (its leading digits) in 1..57; writes the source. */
bool parseModSourceDescription (const juce::var& description, ModSource& source);

} // namespace nemra::gui
