/*
 * Runs UiContext against a real NemraProcessor to check how modulation slots are created,
 * described and cached. The add calls pick a free slot, write its source and destination into the
 * patch and its amount into the parameter store; the tests then read both back and count gestures
 * and undo steps. What the context shows of the slots comes from a cache that refresh() brings up
 * to date, so a test ticks the context after a change before it reads texts or ranges. The same
 * tick calls the registered Refreshable objects, whose list may change while it runs.
 */
#include "GuiTestSupport.h"
#include "gui/shell/UiContext.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace uiContextTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

int cutoff()
{
    return paramRegistry().indexOf ("filt1.freq");
}

// Flat registry index of parameter k in a mod slot; both counts start at 0.
int modParam (int slot, int k)
{
    return paramRegistry().valueIndex (ModuleType::mod, slot, k);
}

// Positions within one mod slot, passed as k to modParam. They must follow the order of the mod
// module's specs, or the tests would read a different parameter without noticing.
constexpr int kAmount = 0, kOut = 1, kBipolar = 2, kBypass = 7;

// Counts its ticks and can run a hook in the middle of one, which lets a test change the list of
// registered objects while the context walks through it.
struct Counting : Refreshable
{
    void refresh() override
    {
        ++calls;
        // Calling an empty std::function throws, and some of the counters below have no hook.
        if (onRefresh)
            onRefresh();
    }
    int calls = 0;
    std::function<void()> onRefresh;
};

} // namespace

TEST (UiContext, ModSourceDescriptions)
{
    EXPECT_EQ (modSourceDescription (5), "modsrc:5");
    // Accepted numbers run from 1 to 57. Text after the digits is ignored, the prefix must match
    // exactly and in lower case, and a number too large for 32 bits has to be refused instead of
    // wrapping into the valid range. The -1 marks a refusal; the source is not checked then.
    const std::pair<const char*, int> cases[] = {
        { "modsrc:1", 1 },  { "modsrc:57", 57 }, { "modsrc:12x", 12 }, { "modsrc:0", -1 }, { "modsrc:58", -1 },
        { "modsrc:", -1 },  { "modsrcx:5", -1 },  { "MODSRC:5", -1 },   { "modsrc:x5", -1 }, { "modsrc:99999999999", -1 },
    };
    for (const auto& [text, expected] : cases)
    {
        ModSource source = 0;
        EXPECT_EQ (parseModSourceDescription (juce::var (text), source), expected > 0) << text;
        if (expected > 0)
        {
            EXPECT_EQ ((int) source, expected) << text;
        }
    }
}

TEST (UiContext, AddModulationTakesTheFirstFreeHostSlotWithDefaults)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    test::GestureCounter gestures (proc);

    // Leaves non-default values in the free slot, so that the reset to defaults can be seen.
    proc.store.set (modParam (0, kOut), 40.0f);
    proc.store.set (modParam (0, kBypass), 1.0f);
    const int depth = proc.getUndoDepth();

    const int slot = ctx.addModulation (modsrc::lfo1, cutoff(), 25.0f);
    ASSERT_EQ (slot, 0);
    const auto& info = moduleInfo (ModuleType::mod);
    // Starts at 1 because parameter 0 is the amount, which takes the given 25 and not its default.
    for (int k = 1; k < info.numParams; ++k)
        EXPECT_FLOAT_EQ (proc.store.value (modParam (0, k)), info.specs[k].defaultValue) << info.specs[k].id;
    EXPECT_NEAR (proc.store.value (modParam (0, kAmount)), 25.0f, 1e-3f);
    EXPECT_EQ (proc.getUndoDepth(), depth + 1);
    EXPECT_EQ (gestures.begins (modParam (0, kAmount)), 1);
    EXPECT_EQ (gestures.ends (modParam (0, kAmount)), 1);
    // The amount has the single gesture; the resets of the other parameters are written without
    // one.
    EXPECT_EQ (gestures.totalBegins(), 1);

    const auto patch = proc.getPatch();
    EXPECT_EQ (patch.modSlots[0].source, modsrc::lfo1);
    EXPECT_EQ (patch.modSlots[0].dest, cutoff());
    // A slot aimed at a parameter has fxParam -1; one aimed at an effect has dest -1 instead.
    EXPECT_EQ (patch.modSlots[0].fxParam, -1);
}

TEST (UiContext, AFullMatrixTakesNoSlotAboveSixtyThree)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    proc.editPatch ([] (Patch& p)
    {
        // Fills slots 0 to 63 and leaves slot 64 empty. It exists in the patch, so the -1 results
        // below show that the search ends before it and not that the array is full.
        for (int i = 0; i < 64; ++i)
        {
            p.modSlots[(size_t) i].source = modsrc::env1;
            p.modSlots[(size_t) i].dest = 3;
        }
    });
    const auto before = proc.getPatch().modSlots;
    EXPECT_EQ (ctx.addModulation (modsrc::lfo1, cutoff(), 50.0f), -1);
    EXPECT_EQ (ctx.addFxModulation (modsrc::lfo1, 7, 2, 50.0f), -1);
    const auto after = proc.getPatch().modSlots;
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].source, before[i].source) << i;
        EXPECT_EQ (after[i].dest, before[i].dest) << i;
    }
    EXPECT_EQ (after[64].source, 0);
}

TEST (UiContext, FxModulationKeepsAReusedSlotsSettings)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    test::GestureCounter gestures (proc);
    ASSERT_EQ (ctx.addModulation (modsrc::lfo1, cutoff(), 30.0f), 0);
    proc.store.set (modParam (0, kOut), 60.0f);
    proc.store.set (modParam (0, kBipolar), 1.0f);
    proc.store.set (modParam (0, kBypass), 1.0f);
    ctx.removeSlot (0);
    // Source 0 marks a slot as free; its parameters keep their values in the store.
    EXPECT_EQ (proc.getPatch().modSlots[0].source, 0);

    // Both counters are read after the first addModulation, so the comparisons below measure
    // addFxModulation alone. Unlike addModulation it opens no gesture, adds no undo step and
    // resets nothing but the amount.
    const int begins = gestures.totalBegins();
    const int depth = proc.getUndoDepth();
    ASSERT_EQ (ctx.addFxModulation (modsrc::macro1, 42, 3, -20.0f), 0);
    const auto slot = proc.getPatch().modSlots[0];
    EXPECT_EQ (slot.source, modsrc::macro1);
    EXPECT_EQ (slot.dest, -1);
    EXPECT_EQ (slot.fxId, 42);
    EXPECT_EQ (slot.fxParam, 3);
    EXPECT_FLOAT_EQ (proc.store.value (modParam (0, kAmount)), -20.0f);
    EXPECT_FLOAT_EQ (proc.store.value (modParam (0, kOut)), 60.0f);
    EXPECT_FLOAT_EQ (proc.store.value (modParam (0, kBipolar)), 1.0f);
    EXPECT_FLOAT_EQ (proc.store.value (modParam (0, kBypass)), 1.0f);
    EXPECT_EQ (gestures.totalBegins(), begins);
    EXPECT_EQ (proc.getUndoDepth(), depth);
}

TEST (UiContext, ModulationTextsRangesAndFocus)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    const ModDestination d { cutoff(), 0, -1 };
    EXPECT_EQ (ctx.modulationText (d), "");

    const int lfo = ctx.addModulation (modsrc::lfo1, cutoff(), 25.0f);
    const int env = ctx.addModulation (modsrc::env1 + 1, cutoff(), -12.5f);
    proc.store.set (modParam (env, kBipolar), 1.0f);
    const int macro = ctx.addModulation (modsrc::macro1 + 2, cutoff(), -40.0f);
    const int bypassed = ctx.addModulation (modsrc::velocity, cutoff(), 80.0f);
    proc.store.set (modParam (bypassed, kBypass), 1.0f);
    ctx.refresh();

    // The bypassed slot is missing from the text but still listed by slotsFor. A bipolar amount
    // loses its sign, so -12.5 reads as plus or minus 12.5. The literal is split because the hex
    // escape would otherwise swallow the digits 1 and 2 that follow it.
    EXPECT_EQ (ctx.modulationText (d), juce::String::fromUTF8 ("LFO 1 +25%, Env 2 \xc2\xb1" "12.5%, Macro 3 -40%"));
    EXPECT_EQ (ctx.slotsFor (cutoff()), (std::vector<int> { lfo, env, macro, bypassed }));

    // A one-sided amount extends one end by its full size, a bipolar one both ends by half: low is
    // -0.0625 - 0.4 = -0.4625, high is 0.25 + 0.0625 = 0.3125. The bypassed 80 adds nothing.
    const auto [lo, hi] = ctx.modulationRange (d, 0);
    EXPECT_NEAR (lo, -0.0625f - 0.4f, 1e-5f);
    EXPECT_NEAR (hi, 0.25f + 0.0625f, 1e-5f);
    EXPECT_TRUE (ctx.isModulated (d, modsrc::lfo1));
    EXPECT_FALSE (ctx.isModulated (d, modsrc::velocity)); // bypassed

    juce::Component knob;
    ctx.hoveredSource = modsrc::lfo1;
    // The result is 1 when the hovered source modulates this destination, 2 when it does not, and
    // 0 when nothing is hovered. The focus range holds the hovered source's share alone, here
    // 0.25.
    EXPECT_EQ (ctx.updateModProperties (d, knob), 1);
    EXPECT_NEAR ((double) knob.getProperties()["modFocusHi"], 0.25, 1e-5);
    ctx.hoveredSource = modsrc::noise;
    EXPECT_EQ (ctx.updateModProperties (d, knob), 2);
    ctx.hoveredSource = 0;
    EXPECT_EQ (ctx.updateModProperties (d, knob), 0);

    // Amount 0 only: zero range, focus 0, "+0%".
    const ModDestination res { paramRegistry().indexOf ("filt1.reso"), 0, -1 };
    ctx.addModulation (modsrc::lfo1 + 1, res.paramIndex, 0.0f);
    ctx.refresh();
    EXPECT_EQ (ctx.modulationText (res), "LFO 2 +0%");
    const auto r = ctx.modulationRange (res, 0);
    EXPECT_EQ (r.first, 0.0f);
    EXPECT_EQ (r.second, 0.0f);
}

TEST (UiContext, TickSkipsObjectsRemovedDuringIt)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    Counting first, second, third;
    ctx.addRefreshable (&first);
    ctx.addRefreshable (&second);
    ctx.addRefreshable (&third);
    // The second object comes later in the same tick, so its removal must count at once; walking a
    // copy of the list taken beforehand would still call it.
    first.onRefresh = [&] { ctx.removeRefreshable (&second); };
    Counting added;
    third.onRefresh = [&] { ctx.addRefreshable (&added); third.onRefresh = nullptr; };

    ctx.refresh();
    EXPECT_EQ (first.calls, 1);
    EXPECT_EQ (second.calls, 0);
    EXPECT_EQ (third.calls, 1);
    // An object registered during a tick waits for the next one.
    EXPECT_EQ (added.calls, 0);
    ctx.refresh();
    EXPECT_EQ (added.calls, 1);
    // The counters are declared after ctx and destroyed before it, so they are unregistered while
    // both sides still exist.
    ctx.removeRefreshable (&first);
    ctx.removeRefreshable (&third);
    ctx.removeRefreshable (&added);
}

TEST (UiContext, TheTickReloadsSlotsOnlyWhenThePatchMoved)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    ctx.refresh();
    EXPECT_EQ (ctx.cachedSlots().size(), (size_t) kNumModSlots);
    EXPECT_EQ (ctx.cachedSlots()[0].source, 0);

    proc.editPatch ([] (Patch& p) { p.modSlots[5].source = modsrc::lfo1; p.modSlots[5].dest = 10; });
    // The edit is already in the patch, but the cache keeps the old slot until the next tick.
    EXPECT_EQ (ctx.cachedSlots()[5].source, 0);
    ctx.refresh();
    EXPECT_EQ (ctx.cachedSlots()[5].source, modsrc::lfo1);
}

} // namespace uiContextTests
