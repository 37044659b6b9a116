#pragma once

#include "fx/FxUnit.h"
#include "model/Curve.h"
#include "model/ModRouting.h"
#include "model/Patch.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Helpers that build patches in code: the factory library, the random sound generator and the
// converters use them. They run on the caller's thread on patches only that thread sees; the
// only shared state they touch is the effect-unit id counter and the built-in wavetable cache.

namespace nemra
{

/** (parameter index within the module's table, value) pairs. */
using ParamList = std::vector<std::pair<std::int32_t, float>>;

/** (effect parameter id, value) pairs. */
using FxParamList = std::vector<std::pair<std::string, float>>;

/** An LFO or curve shape: (x, y, bend, step) points. */
using Shape = std::vector<CurvePoint>;

/** The init patch with this name and category, author and source "Nemra". */
Patch newPatch (const juce::String& name, const juce::String& category);

/** Writes each value through its parameter's spec (clamped, integer and choice kinds rounded),
    in order. Indexes are not checked: callers pass fixed, valid ones. */
void setParams (Patch& patch, ModuleType module, int instance, const ParamList& params);

/** The stored value of parameter `id` of a module instance, unclamped; the id must exist. */
float& patchParam (Patch& patch, ModuleType module, int instance, const char* id);
float patchParam (const Patch& patch, ModuleType module, int instance, const char* id);

/** setParams on oscillator `osc` (0..2) and on LFO `lfo` (0..9). */
Patch& setOscParams (Patch& patch, int osc, const ParamList& params);
Patch& setLfoParams (Patch& patch, int lfo, const ParamList& params);

/** The first of the first 64 slots with no source, no destination and no effect target; -1. */
int findFreeModSlot (const Patch& patch);

/** Stores a route amount in percent of the destination's range. A bipolar route, or a source
    that swings both ways, stores twice the amount and is marked bipolar; the stored amount is
    clamped to -100..100. */
void setModAmount (Patch& patch, int slot, ModSource source, float amount, bool bipolar);

/** Routes a source to parameter `parameter` of a module instance in the first free slot.
    Returns the slot, or -1 (patch unchanged) when none is free. */
int addModulation (Patch& patch, ModSource source, ModuleType module, int instance, int parameter, float amount,
                   bool bipolar = false, ModSource aux = modsrc::none);

/** Routes a source to parameter `parameter` of an effect unit; -1 when no slot is free or the
    unit is empty. The slot's aux source is left as it was. */
int addFxModulation (Patch& patch, ModSource source, const std::shared_ptr<fx::FxUnit>& unit, int parameter,
                     float amount, bool bipolar = false);

/** Gives LFO `lfo` (0..9) the shape (sorted and clamped by the curve) and its shape name. */
void setLfoShape (Patch& patch, int lfo, Shape shape, const juce::String& name);

/** Names macro `index` (0..15) and stores `value` in its `value` parameter as given. */
void setMacro (Patch& patch, int index, const juce::String& name, float value);

/** Shape makers. */
Shape decayShape();     // falls fast, settles slowly
Shape rampUpShape();
Shape rampDownShape();
Shape triangleShape();
Shape sineShape();      // four bent segments, one cycle starting in the middle
/** One stepped point per value at x = i / n, then (1, last value) without a step; an empty
    list gives (1, 0). */
Shape stepShape (const std::vector<float>& values);

/** Appends a new effect unit of the kind to rack 0..2 (the index is clamped): each listed id the
    kind has is set through the unit's spec; ids it lacks are skipped. Splitters get their empty
    band racks. Returns the unit (empty for an unknown kind, then nothing is appended). */
std::shared_ptr<fx::FxUnit> addEffect (Patch& patch, FxType kind, const FxParamList& params, int rack);

/** Puts the built-in table of that name into oscillator `osc` (path "nemra:" + name, not
    embedded, morph 0); an unknown name leaves the oscillator as it was. */
void setOscBuiltinTable (Patch& patch, int osc, const std::string& name);

/** Loads a wavetable file into oscillator `osc`: name from the file name, path relative to the
    tables folders, not embedded. False, with the oscillator unchanged, when it does not load. */
bool loadOscTableFile (Patch& patch, int osc, const juce::File& file);

/** Index of the first entry equal to `name` (exact, case-sensitive); -1 when none. */
int indexOfName (const char* const* names, int count, const char* name);

/** Index among the 108 filter type names ("MG Low 6" is 0); -1 when none. */
int filterTypeIndex (const char* name);

/** Index among the 106 oscillator warp mode names ("Off" is 0); -1 when none. */
int warpModeIndex (const char* name);

} // namespace nemra
