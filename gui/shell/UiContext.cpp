/*
 * Carries edits from the pages to the processor and gathers what they need to draw modulation.
 * Routes (source and destination) are read from a cached copy of the patch's slots, while amount,
 * output, polarity and bypass come live from the parameter store under the same slot number. The
 * tick reloads the copy when the patch version differs from the last one seen, then refreshes the
 * registered objects. Edits to the slots reset that remembered version, so the next tick reloads
 * them.
 */
#include "gui/shell/UiContext.h"

#include "plugin/NemraProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nemra::gui
{

namespace
{

// Positions of these parameters within a mod slot, as modIndex takes them. They must follow the
// order of the mod module's specs.
constexpr int kAmount = 0, kOut = 1, kBipolar = 2, kBypass = 7;

/** General format: up to six significant digits, no trailing zeros. */
juce::String formatAmount (float v)
{
    // Independent of the locale: 12.5 gives "12.5" and 33.333332 gives "33.3333". Negative zero
    // would print as "-0", hence the test below.
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, 6);
    auto text = juce::String (buffer, (size_t) (result.ptr - buffer));
    return text == "-0" ? juce::String ("0") : text;
}

} // namespace

UiContext::UiContext (NemraProcessor& p) : processor (&p) {}

const ParamSpec& UiContext::spec (int param) const
{
    // The index is not checked, so the caller must pass a valid parameter number.
    return *paramRegistry().params[(size_t) param].spec;
}

int UiContext::modIndex (int slot, int param) const
{
    return paramRegistry().valueIndex (ModuleType::mod, slot, param);
}

float UiContext::slotAmount (int slot) const { return processor->store.value (modIndex (slot, kAmount)); }
float UiContext::slotOut (int slot) const { return processor->store.value (modIndex (slot, kOut)); }
// Switches are stored as floats, and anything above 0.5 counts as on.
bool UiContext::slotBipolar (int slot) const { return processor->store.value (modIndex (slot, kBipolar)) > 0.5f; }
bool UiContext::slotBypassed (int slot) const { return processor->store.value (modIndex (slot, kBypass)) > 0.5f; }

void UiContext::addRefreshable (Refreshable* r)
{
    // The pointer is not owned: the object has to remove itself before it is destroyed.
    refreshables.push_back (r);
}

void UiContext::removeRefreshable (Refreshable* r)
{
    refreshables.erase (std::remove (refreshables.begin(), refreshables.end(), r), refreshables.end());
    // Tells a refresh pass in progress that its copy of the list may hold a pointer to a destroyed
    // object. Adding needs no such mark, as it cannot make the copy stale.
    ++listVersion;
}

void UiContext::refresh()
{
    // Read before the patch is fetched: if the patch changes in between, the next tick sees
    // another version and reloads. The reload comes before the loop because the refreshed objects
    // read the cached slots.
    const auto version = processor->patchVersion.load();
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        modSlots = std::move (processor->getPatch().modSlots);
    }

    // The loop runs over a copy, since a refresh may add or remove objects. The search through the
    // live list is needed only after a removal, so an ordinary tick skips it. Objects added during
    // the pass wait for the next tick.
    const auto pass = refreshables;
    const auto versionAtStart = listVersion;
    for (auto* r : pass)
        if (listVersion == versionAtStart || std::find (refreshables.begin(), refreshables.end(), r) != refreshables.end())
            r->refresh();
}

void UiContext::beginGesture (int param)
{
    // The checkpoint comes before the gesture writes any value. A parameter that the host does not
    // know gets the checkpoint alone. Each call needs a matching endGesture for the same
    // parameter.
    processor->undoCheckpoint();
    if (auto* p = processor->getHostParameter (param))
        p->beginChangeGesture();
}

void UiContext::endGesture (int param)
{
    if (auto* p = processor->getHostParameter (param))
        p->endChangeGesture();
}

void UiContext::storeWrite (int index, float plain)
{
    // ParamStore::set constrains, bumps the change counter and the version.
    processor->store.set (index, plain);
}

void UiContext::setParam (int param, float normalised)
{
    // Host parameters take the normalised value and pass the change on to the host. Others are
    // converted to their plain value and written straight to the store.
    if (auto* p = processor->getHostParameter (param))
    {
        p->setValueNotifyingHost (normalised);
        return;
    }
    const auto& s = spec (param);
    storeWrite (param, constrain (s, fromNormalised (s, normalised)));
}

void UiContext::writeBracketed (int param, float normalised)
{
    beginGesture (param);
    setParam (param, normalised);
    endGesture (param);
}

void UiContext::clearSlot (ModSlot& s)
{
    // Source 0 is what marks a slot as free. The three target fields are all reset because matches
    // compares all of them, so one left from an earlier route would spoil the comparison.
    s.source = 0;
    s.auxSource = 0;
    s.dest = -1;
    s.fxId = 0;
    s.fxParam = -1;
    s.curveOn = false;
    s.auxCurveOn = false;
    s.curve.reset();
    s.auxCurve.reset();
}

int UiContext::addModulation (ModSource source, int param, float amountPercent)
{
    // Written from inside the edit function and read right after editPatch returns, so the edit
    // has to run before that. It stays -1 when no slot is free.
    int chosen = -1;
    processor->editPatch ([&] (Patch& patch)
    {
        const int limit = std::min<int> (kHostSlots, (int) patch.modSlots.size());
        for (int i = 0; i < limit; ++i)
            if (patch.modSlots[(size_t) i].source == 0)
            {
                auto& s = patch.modSlots[(size_t) i];
                clearSlot (s);
                s.source = source;
                s.dest = param;
                chosen = i;
                break;
            }
    });
    // Forces a reload of the cached slots at the next tick.
    lastPatchVersion = -1;
    if (chosen < 0)
        return -1;

    // removeSlot clears the route in the patch but not the slot's stored values, so a reused slot
    // could otherwise start bypassed or bipolar from its last use.
    const auto& info = moduleInfo (ModuleType::mod);
    for (int k = 0; k < info.numParams; ++k)
        storeWrite (modIndex (chosen, k), constrain (info.specs[k], info.specs[k].defaultValue));

    const int amount = modIndex (chosen, kAmount);
    // The same steps as writeBracketed: checkpoint, begin, write, end. setParam expects a
    // normalised value, so the percentage is converted with the spec of this slot's amount.
    processor->undoCheckpoint();
    auto* host = processor->getHostParameter (amount);
    if (host != nullptr)
        host->beginChangeGesture();
    setParam (amount, toNormalised (spec (amount), amountPercent));
    if (host != nullptr)
        host->endChangeGesture();
    lastPatchVersion = -1;
    return chosen;
}

int UiContext::addFxModulation (ModSource source, std::uint32_t fxId, int fxParam, float amountPercent)
{
    int chosen = -1;
    processor->editPatch ([&] (Patch& patch)
    {
        const int limit = std::min<int> (kHostSlots, (int) patch.modSlots.size());
        for (int i = 0; i < limit; ++i)
            if (patch.modSlots[(size_t) i].source == 0)
            {
                auto& s = patch.modSlots[(size_t) i];
                // Leaves dest at -1, so the route is identified by the effect's id and parameter
                // number alone.
                clearSlot (s);
                s.source = source;
                s.fxId = (std::int32_t) fxId;
                s.fxParam = fxParam;
                chosen = i;
                break;
            }
    });
    if (chosen >= 0)
    {
        const int amount = modIndex (chosen, kAmount);
        storeWrite (amount, constrain (spec (amount), amountPercent));
    }
    lastPatchVersion = -1;
    return chosen;
}

void UiContext::removeSlot (int slot)
{
    processor->editPatch ([slot] (Patch& patch)
    {
        // The slot is emptied in place and not erased: the other slots must keep their numbers,
        // which also index their stored parameters and the engine's route levels. A number out of
        // range changes nothing.
        if (slot >= 0 && slot < (int) patch.modSlots.size())
            clearSlot (patch.modSlots[(size_t) slot]);
    });
    lastPatchVersion = -1;
}

bool UiContext::matches (const ModSlot& s, const ModDestination& d) noexcept
{
    return s.dest == d.paramIndex && s.fxId == d.fxId && s.fxParam == d.fxParam;
}

bool UiContext::isModulated (const ModDestination& d, ModSource source) const
{
    for (size_t i = 0; i < modSlots.size(); ++i)
    {
        const auto& s = modSlots[i];
        // A route that is bypassed or has an amount of exactly 0 does not count as modulating.
        if (s.source == source && matches (s, d) && ! slotBypassed ((int) i) && slotAmount ((int) i) != 0.0f)
            return true;
    }
    return false;
}

float UiContext::liveModulation (const ModDestination& d) const
{
    // Sums what the engine last published for each matching route. Relaxed loads are enough for a
    // display, as no other data depends on their order.
    float sum = 0.0f;
    for (size_t i = 0; i < modSlots.size() && i < (size_t) kNumModSlots; ++i)
        if (modSlots[i].source != 0 && matches (modSlots[i], d))
            sum += processor->engine.routeLevels[i].load (std::memory_order_relaxed);
    return sum;
}

std::pair<float, float> UiContext::modulationRange (const ModDestination& d, ModSource filter) const
{
    // Amount and output are percentages, so depth is a fraction: 50 and 100 give 0.5. A unipolar
    // route extends one side, a bipolar one half its depth to both. With that route and a bipolar
    // one of 40 and 100, the result is -0.2 to 0.7. A filter of 0 takes in every source.
    float low = 0.0f, high = 0.0f;
    for (size_t i = 0; i < modSlots.size(); ++i)
    {
        const auto& s = modSlots[i];
        if (s.source == 0 || ! matches (s, d) || (filter != 0 && s.source != filter) || slotBypassed ((int) i))
            continue;
        const float depth = slotAmount ((int) i) * 0.01f * slotOut ((int) i) * 0.01f;
        if (slotBipolar ((int) i))
        {
            low -= std::abs (depth) * 0.5f;
            high += std::abs (depth) * 0.5f;
        }
        else if (depth > 0.0f)
            high += depth;
        else
            low += depth;
    }
    return { low, std::max (high, low) };
}

juce::String UiContext::modulationText (const ModDestination& d) const
{
    juce::StringArray entries;
    for (size_t i = 0; i < modSlots.size(); ++i)
    {
        const auto& s = modSlots[i];
        if (s.source == 0 || ! matches (s, d) || slotBypassed ((int) i))
            continue;
        const float amount = slotAmount ((int) i);
        // A bipolar amount of 25 reads "±25%", a unipolar 12.5 reads "+12.5%", and a negative one
        // brings its own minus sign. The output level is not included.
        juce::String entry = juce::String (modSourceName (s.source)) + " ";
        if (slotBipolar ((int) i))
            entry << juce::String::fromUTF8 ("\xc2\xb1") << formatAmount (std::abs (amount));
        else
            entry << (amount >= 0.0f ? "+" : "") << formatAmount (amount);
        entries.add (entry + "%");
    }
    return entries.joinIntoString (", ");
}

std::vector<int> UiContext::slotsFor (int param) const
{
    std::vector<int> result;
    // Bypassed routes are listed too, unlike in modulationRange.
    for (size_t i = 0; i < modSlots.size(); ++i)
        if (modSlots[i].source != 0 && modSlots[i].dest == param)
            result.push_back ((int) i);
    return result;
}

int UiContext::updateModProperties (const ModDestination& d, juce::Component& c)
{
    const auto [low, high] = modulationRange (d, 0);
    const auto f = focusedSource();
    std::pair<float, float> focusRange { 0.0f, 0.0f };
    int focus = 0;
    // State 1 means the focused source drives this destination. State 2 means a source is hovered
    // that does not, while other routes do. Otherwise the state is 0.
    if (f != 0 && isModulated (d, f))
    {
        focusRange = modulationRange (d, f);
        focus = 1;
    }
    else if (hoveredSource != 0 && high - low > 0.0f)
        focus = 2;

    const float live = high - low > 0.0f ? liveModulation (d) : 0.0f;

    bool changed = false;
    // A property is written when it is new or differs by more than 1e-5. An idle tick therefore
    // causes no repaint, and several changes together cause one.
    auto write = [&] (const char* name, double value)
    {
        auto& props = c.getProperties();
        const auto* existing = props.getVarPointer (name);
        if (existing == nullptr || std::abs ((double) *existing - value) > 1e-5)
        {
            props.set (name, value);
            changed = true;
        }
    };
    write ("modLo", low);
    write ("modHi", high);
    write ("modFocusLo", focusRange.first);
    write ("modFocusHi", focusRange.second);
    write ("modFocus", focus);
    write ("modLive", live);
    if (changed)
        c.repaint();
    return focus;
}

juce::String modSourceDescription (ModSource source)
{
    return "modsrc:" + juce::String ((int) source);
}

bool parseModSourceDescription (const juce::var& description, ModSource& source)
{
    const auto text = description.toString();
    if (! text.startsWith ("modsrc:"))
        return false;
    const auto rest = text.fromFirstOccurrenceOf (":", false, false);
    int value = 0;
    // Reads up to the first character that is not a digit: "modsrc:12x" gives 12, while "modsrc:"
    // gives 0 and is refused below. Stopping above 1000 keeps a long run of digits from
    // overflowing the int. On failure the output is left untouched.
    for (int i = 0; i < rest.length() && juce::CharacterFunctions::isDigit (rest[i]); ++i)
    {
        value = value * 10 + (rest[i] - '0');
        if (value > 1000)
            return false;
    }
    if (value < 1 || value > 57)
        return false;
    source = (ModSource) value;
    return true;
}

} // namespace nemra::gui
