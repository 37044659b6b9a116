/*
 * Rebuilds a Hive preset's modulation oscillators as LFOs of the patch. LFO1 and LFO2 go to
 * instances 0 and 1, the vibrato to instance 2, and the wavetable auto scans to instances 5 and 6,
 * so the steps never write to the same LFO. Each step reads its preset section, sets rate, mode
 * and shape through the shared HiveImport, and the vibrato and scan steps also add their own
 * routes. Those two read oscOn, subSlot, subOnSub, subWave and autoMode, which must therefore be
 * filled before importHiveLfos runs.
 */
#include "convert/ConvertHelpers.h"
#include "convert/hive/HiveImport.h"
#include "model/ParamTables.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace nemra
{

namespace
{

constexpr ModuleType lfo = ModuleType::lfo;
constexpr double kTwoPi = 6.283185307179586;

/** Hive "Sync" -3..23: free base periods in seconds (negative entries), then cycle lengths in beats. */
struct SyncEntry
{
    bool free;
    double value;
};

// Indexed by Sync + 3, so the order is fixed: Sync -3 is entry 0, Sync 0 is the 0.0625 beat entry
// and Sync 23 the 32 beat one. The clamp in importLfo relies on there being 27 entries.
constexpr SyncEntry kSyncTable[] = {
    { true, 0.1 }, { true, 1.0 }, { true, 10.0 },
    { false, 0.0625 }, { false, 0.125 }, { false, 0.25 }, { false, 0.5 }, { false, 1.0 }, { false, 2.0 },
    { false, 4.0 }, { false, 0.1875 }, { false, 0.375 }, { false, 0.75 }, { false, 1.5 }, { false, 3.0 },
    { false, 1.0 / 6.0 }, { false, 1.0 / 3.0 }, { false, 2.0 / 3.0 }, { false, 4.0 / 3.0 }, { false, 8.0 / 3.0 },
    { false, 8.0 }, { false, 12.0 }, { false, 16.0 }, { false, 20.0 }, { false, 24.0 }, { false, 28.0 }, { false, 32.0 },
};

/** Cycle in beats of the engine's synced division l (0..14): 2^(7 - l), one beat at l = 7. */
double divisionBeats (int l)
{
    return std::exp2 (7.0 - l);
}

double syncedRate (int division)
{
    // The half step puts the value between the marks of two neighbouring divisions on the
    // fourth-power scale: division 7 gives 100 * (7.5 / 14)^4, about 8.24.
    return 100.0 * std::pow ((division + 0.5) / 14.0, 4.0);
}

Curve sineCurve()
{
    return curveFromFunction ([] (float x) { return (float) (0.5 + 0.5 * std::sin (kTwoPi * x)); }, 32);
}

Curve pointsCurve (std::vector<CurvePoint> points)
{
    Curve c;
    c.setPoints (std::move (points));
    return c;
}

void setShape (HiveImport& hive, int instance, Curve curve, const juce::String& name)
{
    hive.patch.lfoShapes[(size_t) instance] = std::move (curve);
    hive.patch.lfoShapeNames[(size_t) instance] = name;
}

void importLfo (HiveImport& hive, int n)
{
    const auto L = "LFO" + juce::String (n);
    const int i = n - 1;
    // Widened to 64 bits so that adding 3 to a huge Sync cannot overflow before the clamp. A
    // missing Sync reads as -2, the free 1 second period.
    const auto& sync = kSyncTable[std::clamp ((std::int64_t) hive.integer (L, "Sync", -2) + 3, (std::int64_t) 0, (std::int64_t) 26)];
    // Rate is an exponent of two: 1 doubles the speed, -1 halves it.
    const double speed = std::exp2 (hive.number (L, "Rate", 0.0));

    if (sync.free)
    {
        // Above 100 Hz the rate is stored as a tenth with rate10x on. Sync -3 with Rate 4 gives 16
        // / 0.1 = 160 Hz, written as 16 with rate10x.
        const double hz = speed / sync.value;
        hive.set (lfo, i, "beatSync", 0);
        hive.set (lfo, i, "rate10x", hz > 100.0 ? 1 : 0);
        hive.set (lfo, i, "rate", hz > 100.0 ? hz / 10.0 : hz);
    }
    else
    {
        // Plain, triplet and dotted lengths of a division. Plain comes first so that it wins a tie
        // within the same division.
        static constexpr double factors[] = { 1.0, 2.0 / 3.0, 1.5 };
        const double cycle = sync.value / speed;
        int best = 7;
        double bestFactor = 1.0;
        double bestCost = 1e9;

        for (int l = 0; l <= 14; ++l)
            for (const double factor : factors)
            {
                // The logarithm compares ratios, so a cycle that is too long by some factor costs
                // as much as one too short by it. A 0.75 beat cycle matches division 8 dotted
                // exactly (0.5 * 1.5), while 20 beats has no exact match and lands on division 2
                // as a triplet, 32 * 2/3 = 21.33.
                const double cost = std::abs (std::log (cycle / (divisionBeats (l) * factor)));
                // The small margin keeps rounding noise from replacing an earlier match that is
                // equally good.
                if (cost < bestCost - 1e-9)
                {
                    best = l;
                    bestFactor = factor;
                    bestCost = cost;
                }
            }

        hive.set (lfo, i, "beatSync", 1);
        hive.set (lfo, i, "rate", syncedRate (best));
        hive.set (lfo, i, "triplets", bestFactor < 1.0 ? 1 : 0);
        hive.set (lfo, i, "dotted", bestFactor > 1.0 ? 1 : 0);
    }

    switch (std::clamp (hive.integer (L, "Wave", 0), 0, 7))
    {
        case 0: setShape (hive, i, sineCurve(), "Hive LFO"); break;
        case 1:
            // Starts at the midpoint like the sine, peaks at a quarter and bottoms at three
            // quarters of the cycle.
            setShape (hive, i, curveFromFunction ([] (float x) { return x < 0.25f ? 0.5f + 2 * x : (x < 0.75f ? 1.5f - 2 * x : 2 * x - 1.5f); }, 4), "Hive LFO");
            break;
        // Both ramps also start at 0.5, so their jump falls in the middle of the cycle and not at
        // its ends.
        case 2: setShape (hive, i, curveFromFunction ([] (float x) { return x < 0.5f ? x + 0.5f : x - 0.5f; }, 64), "Hive LFO"); break;
        case 3: setShape (hive, i, curveFromFunction ([] (float x) { return x < 0.5f ? 0.5f - x : 1.5f - x; }, 64), "Hive LFO"); break;
        case 4: setShape (hive, i, pointsCurve ({ { 0, 1, 0, 1 }, { 0.5f, 0, 0, 1 }, { 1, 1, 0, 0 } }), "Hive LFO"); break;
        case 5: setShape (hive, i, pointsCurve ({ { 0, 0, 0, 1 }, { 0.5f, 1, 0, 1 }, { 1, 0, 0, 0 } }), "Hive LFO"); break;
        case 6: hive.set (lfo, i, "type", 4); break;
        default:
            hive.set (lfo, i, "type", 4);
            hive.set (lfo, i, "smooth", 60);
            break;
    }

    const int trig = hive.integer (L, "Trig", 1);
    hive.set (lfo, i, "mode", trig == 2 ? 2 : (trig == 0 ? 1 : 0));
    // Turns a percentage of the cycle into 0 to 360: a Phse of 25 becomes 90.
    hive.set (lfo, i, "phase", std::clamp (3.6 * hive.number (L, "Phse", 0.0), 0.0, 360.0));
}

void importVibrato (HiveImport& hive)
{
    constexpr int vibrato = 2;
    hive.set (lfo, vibrato, "beatSync", 0);
    // Rate 2, also the fallback, gives 5 Hz, and each step up doubles it, so 3 gives 10 Hz.
    hive.set (lfo, vibrato, "rate", std::clamp (5.0 * std::exp2 (hive.number ("VLFO", "Rate", 2.0) - 2.0), 0.01, 100.0));
    hive.set (lfo, vibrato, "mode", 1);
    hive.set (lfo, vibrato, "delay", std::clamp (0.02 * hive.number ("VLFO", "Dly", 0.0), 0.0, 4.0));
    setShape (hive, vibrato, sineCurve(), "Vibrato");

    const auto source = (ModSource) (modsrc::lfo1 + vibrato);
    for (int n = 1; n <= 2; ++n)
    {
        const auto h = (size_t) n - 1;
        const double depth = hive.number ("Osc" + juce::String (n), "Vibrato", 0.0);
        // Written as a negated comparison so that a depth that is not a number is skipped as well
        // as zero and negative ones.
        if (! (depth > 0.01))
            continue;

        if (hive.oscOn[h])
            addHiveRoute (hive, source, hive.destination (ModuleType::osc, n - 1, "fine"), depth, true);
        // The sub follows its oscillator's vibrato. It sits either in an oscillator slot (subSlot
        // is negative when it has none) or on the sub module, which is driven through coarse and
        // takes a 64th of the depth: 32 becomes 0.5.
        if (hive.subSlot[h] >= 0)
            addHiveRoute (hive, source, hive.destination (ModuleType::osc, hive.subSlot[h], "fine"), depth, true);
        else if (hive.subOnSub[h])
            addHiveRoute (hive, source, hive.destination (ModuleType::sub, 0, "coarse"), depth / 64.0, true);
    }
}

void importAutoScan (HiveImport& hive, int n)
{
    const auto S = "Osc" + juce::String (n);
    const auto h = (size_t) n - 1;
    const double pos = std::clamp (hive.number (S, "WtAPos", 0.0) / 100.0, 0.0, 1.0);

    std::vector<int> targets;
    if (hive.oscOn[h])
        targets.push_back (n - 1);
    if (hive.subSlot[h] >= 0 && hive.subWave[h] == 9)
        targets.push_back (hive.subSlot[h]);

    const int mode = hive.autoMode[h];
    // At a start position near 1 there is nothing left to scan, and the scan time below would
    // shrink to zero and be divided by.
    if (mode == 0 || pos > 0.999 || targets.empty())
        return;

    const int instance = 4 + n; // LFO 6 for oscillator 1, LFO 7 for oscillator 2
    // Back to defaults first, so that nothing set earlier on this LFO leaks into the scan.
    for (int p = 0; p < kNumLfoParams; ++p)
        importedParam (hive.patch, lfo, instance, p) = lfoParamSpecs[p].defaultValue;

    // The scan time shrinks with the distance left: WtAAuto 1 from position 50 takes 0.5 * 0.5 =
    // 0.25 seconds, a rate of 4. Mode 3 runs up and back in one cycle, so its rate is half that,
    // 2.
    const double seconds = std::exp2 (-std::clamp (hive.number (S, "WtAAuto", 0.0), -5.0, 5.0)) * (1.0 - pos);
    hive.set (lfo, instance, "mode", mode == 1 ? 2 : 0);
    hive.set (lfo, instance, "beatSync", 0);
    hive.set (lfo, instance, "rate", std::clamp (mode == 3 ? 1.0 / (2.0 * seconds) : 1.0 / seconds, 0.01, 100.0));

    setShape (hive, instance,
              mode == 3 ? pointsCurve ({ { 0, 0, 0, 0 }, { 0.5f, 1, 0, 0 }, { 1, 0, 0, 0 } })
                        : pointsCurve ({ { 0, 0, 0, 0 }, { 1, 1, 0, 0 } }),
              "Auto scan");

    // The one-way route spans just the rest of the table: from position 30 its amount is 70.
    for (const int slot : targets)
        addHiveRoute (hive, (ModSource) (modsrc::lfo1 + instance), hive.destination (ModuleType::osc, slot, "wtPos"),
                      100.0 * (1.0 - pos), false);
}

} // namespace

void importHiveLfos (HiveImport& hive)
{
    importLfo (hive, 1);
    importLfo (hive, 2);
    importVibrato (hive);
    importAutoScan (hive, 1);
    importAutoScan (hive, 2);
}

} // namespace nemra
