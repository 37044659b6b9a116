// What the exporters write of a sound's routes, and the note that names what they leave out or
// change: one table over the formats, each row checking its note against what the file holds.

#include "convert/PlayedRoutes.h"
#include "convert/hive/HiveExport.h"
#include "convert/hive/HiveImport.h"
#include "convert/serum2/SerumExportTestSupport.h"
#include "convert/vital/VitalExport.h"
#include "convert/vital/VitalRoutePlan.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "tests/convert/ExportTestSupport.h"

#include <gtest/gtest.h>

namespace nemra
{
namespace exportNotesTests
{
namespace
{

constexpr ModuleType mod = ModuleType::mod;
using test::describe;
using test::serum::member;
using test::serum::plain;

/** What an export wrote: its notes and the file, as text or as a decoded document. */
struct Written
{
    // The exporter appends here through a reference. Of the three members below, only the one
    // belonging to the exporter that ran is filled, so a row's check has to read the one that
    // matches its exporter.
    juce::StringArray notes;
    juce::String text;    // Hive
    cbor::Value document; // Serum 2
    juce::var vital;      // Vital's document
};

using Exporter = Written (*) (const Patch&);

Written hive (const Patch& sound)
{
    // Hive's text is made in memory, so this needs no file and no private home, unlike serum2().
    Written w;
    w.text = hivePresetText (sound, w.notes);
    return w;
}

Written vital (const Patch& sound)
{
    Written w;
    w.vital = vitalPresetDocument (sound, w.notes);
    return w;
}

/** Needs a private home: the file goes to Serum 2's folder in it. */
Written serum2 (const Patch& sound)
{
    Written w;
    // The name is fixed, so each Serum row writes over the file of the row before it. The check
    // then sees what was read back from disk, not what the exporter held in memory.
    const auto file = serumPresetFolder().getChildFile ("Notes.SerumPreset");
    juce::String error;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns Written. After a failure the function goes on, and the row's check
    // reports on whatever was read.
    EXPECT_TRUE (exportSerumPreset (sound, file, w.notes, error)) << error;
    SerumPresetFile read;
    EXPECT_TRUE (readSerumPresetFile (file, read, error)) << error;
    w.document = read.data;
    return w;
}

int valueIndex (ModuleType module, int instance, const char* id)
{
    // Two lookups: the id gives the parameter's place in its module, and the registry turns
    // module, instance and place into the single index that a route stores as its destination.
    return paramRegistry().valueIndex (module, instance, paramIndexInModule (module, id));
}

int cutoff (int filter)
{
    return valueIndex (ModuleType::filt, filter, "freq");
}

// Envelope sources are numbered in a row, so envelope 2 is one after envelope 1.
constexpr ModSource env2 = modsrc::env1 + 1;

void route (Patch& p, int slot, ModSource source, int dest, float amount)
{
    // A route lives in two places: source and destination in the slot itself, the amount among the
    // patch's parameters. Both must be set for the slot to play. Slots count from 0.
    p.modSlots[(size_t) slot].source = source;
    p.modSlots[(size_t) slot].dest = dest;
    patchParam (p, mod, slot, "amount") = amount;
}

/** Envelope 2 on filter 1's cutoff at 54 in slot 0: Hive depth 50 (54 / 1.08). */
Patch oneRoute()
{
    auto p = test::silentSound();
    route (p, 0, env2, cutoff (0), 54.0f);
    return p;
}

Patch withSlot0 (std::initializer_list<std::pair<const char*, float>> settings, ModSource aux = modsrc::none)
{
    // Starts from the one known route, so a row differs from it only in the settings it names. The
    // auxiliary source is a slot member and not a parameter, which is why it has its own argument.
    auto p = oneRoute();
    for (const auto& [id, value] : settings)
        patchParam (p, mod, 0, id) = value;
    p.modSlots[0].auxSource = aux;
    return p;
}

/** A route on a setting of the route in slot `target`, in slot 1. */
Patch routeOnRoute (int target, const char* id)
{
    // The route made here sits in slot 1, so target 0 aims at the other route and target 1 makes
    // it aim at itself.
    auto p = oneRoute();
    route (p, 1, modsrc::macro1, valueIndex (mod, target, id), 30.0f);
    return p;
}

Patch slots65And70()
{
    // Two routes in high slots and one in slot 1 that moves the amount of slot 70. The exporters
    // have to pack the first two into the lowest places of the file, and the third, though it
    // comes first in slot order, must not use up a place.
    auto p = test::silentSound();
    route (p, 65, env2, cutoff (0), 54.0f);
    route (p, 70, modsrc::lfo1, cutoff (1), 27.0f);
    route (p, 1, modsrc::macro1, valueIndex (mod, 70, "amount"), 30.0f);
    return p;
}

Patch drawnCurve()
{
    // A single segment from corner to corner, bent by 0.5. It only rises, so one power curve can
    // follow it, unlike the peak in peakCurve().
    auto p = oneRoute();
    p.modSlots[0].curveOn = true;
    p.modSlots[0].curve.setPoints ({ { 0.0f, 0.0f, 0.5f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
    return p;
}

/** `count` routes of envelope 2 on filter 1's cutoff, slot i at 1.08 (i + 1): Hive depth i + 1. */
Patch routes (int count)
{
    // Each route gets its own depth, so a row of the file tells which slot it came from: slot 11
    // holds 12.96, which is Hive depth 12.
    auto p = test::silentSound();
    for (int i = 0; i < count; ++i)
        route (p, i, env2, cutoff (0), 1.08f * (float) (i + 1));
    return p;
}

juce::String hiveRow (const Written& w, int r)
{
    // Returns the lines of the matrix section MM`r`, counted from 1, joined with "|" so that a
    // whole row compares as one string. A section that is not in the text gives an empty string.
    juce::StringArray out, lines;
    lines.addTokens (w.text, "\n", "");
    bool inside = false;
    for (const auto& line : lines)
    {
        // Each "#cm=" line ends the section before it. The name is compared whole, so asking for
        // row 1 does not also collect rows 10 to 12.
        if (line.startsWith ("#cm="))
            inside = line == "#cm=MM" + juce::String (r);
        else if (inside && line.isNotEmpty())
            out.add (line);
    }
    return out.joinIntoString ("|");
}

// The row expected for oneRoute(): source 25 is envelope 2, and 54 / 1.08 gives the depth 50.00.
// Other rows are derived by replacing "50.00" or "Via=0", each of which occurs once here, so keep
// it that way when editing the text.
constexpr const char* kRowOfOneRoute = "Active=1|Source=25|Via=0|Dest1=Filter1:Cutoff|Depth1=50.00|Dest2=none:assigned|Depth2=0.00";

void onlyTheRouteOfSlot0 (const Written& w)
{
    // Row 2 is checked as well, since a route that should be left out would land there.
    EXPECT_EQ (hiveRow (w, 1), kRowOfOneRoute);
    EXPECT_EQ (hiveRow (w, 2), "Active=0");
}

void noRow (const Written& w)
{
    // An unused row is still written, marked inactive, so the test looks for "Active=0" and not
    // for a missing section.
    EXPECT_EQ (hiveRow (w, 1), "Active=0");
}

const cbor::Value& slotParam (const Written& w, int slot, const char* key)
{
    // Slot keys count from 0, as the patch's slots do. The result is a reference, so use it only
    // while `w` is alive.
    return plain (w.document, "ModSlot" + std::to_string (slot), key);
}

std::string slotMember (const Written& w, int slot, const char* key)
{
    // Reads what stands beside the slot's "plainParams", such as its source and destination, as
    // text. A string keeps its quotes in that text.
    return describe (member (member (w.document, "ModSlot" + std::to_string (slot)), key));
}

/** The number of settings written into Serum's slot: none where no route was written. */
size_t plainParamCount (const Written& w, int slot)
{
    return member (member (w.document, "ModSlot" + std::to_string (slot)), "plainParams").size();
}

void onlySerumRouteOfSlot0 (const Written& w)
{
    // The leading f marks a float, so the comparison covers the type of the stored number as well
    // as its value. An integer, like destModuleID further down, is shown without it.
    EXPECT_EQ (describe (slotParam (w, 0, "kParamAmount")), "f54");
    EXPECT_EQ (slotMember (w, 0, "destModuleTypeString"), "\"VoiceFilter\"");
    EXPECT_EQ (plainParamCount (w, 1), 0u);
}

double vitalSetting (const Written& w, const juce::String& key)
{
    // The juce::var converts itself to double on return. A key that is absent gives an empty var,
    // which reads as 0.
    return w.vital["settings"][juce::Identifier (key)];
}

/** Vital's route k (from 1): "source -> destination". */
juce::String vitalRoute (const Written& w, int k)
{
    // Vital's setting names count routes from 1 while the array counts from 0: modulation_1_amount
    // belongs to entry 0. An unused entry has two empty names and so reads as " -> ".
    const auto& entry = w.vital["settings"]["modulations"][k - 1];
    return entry["source"].toString() + " -> " + entry["destination"].toString();
}

/** The amount Vital's route 1 holds for the route of oneRoute(). */
double vitalAmountOfOneRoute()
{
    // Exported once, on first use, and kept. Checks compare with this number instead of repeating
    // the exporter's scaling, so they show what a setting changes relative to the plain route.
    static const double amount = vitalSetting (vital (oneRoute()), "modulation_1_amount");
    return amount;
}

void onlyVitalRouteOfSlot0 (const Written& w)
{
    // The second entry must be unused, or the route that should be left out was written after all.
    EXPECT_EQ (vitalRoute (w, 1), "env_2 -> filter_1_cutoff");
    EXPECT_EQ (vitalRoute (w, 2), " -> ");
    EXPECT_EQ (vitalSetting (w, "modulation_1_amount"), vitalAmountOfOneRoute());
}

/** Oscillator A into bus 1 at 100, bus 1 holding a Reverb. */
Patch reverbOnBus1()
{
    // The oscillator is switched on and sent to the bus at full level, so sound really reaches the
    // effect. The patch holds no modulation route, and its rows look at the effect alone.
    auto p = test::silentSound();
    patchParam (p, ModuleType::osc, 0, "enable") = 1.0f;
    patchParam (p, ModuleType::route, 0, "bus1") = 100.0f;
    p.racks[1].push_back ({ fx::createFx (FxType::Reverb, fx::nextFxId()), {} });
    return p;
}

/** Slot 0's drawn curve, a peak at the source's middle. */
Patch peakCurve()
{
    // The curve rises and falls again. A power curve from 0 to 1 only goes one way, so no power
    // can stand in for it.
    auto p = oneRoute();
    p.modSlots[0].curveOn = true;
    p.modSlots[0].curve.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 1.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } });
    return p;
}

/** A peak drawn on envelope 1's decay, whose law the import follows: no mapping draws it there. */
Patch peakOnDecay()
{
    auto p = peakCurve();
    // Only the destination changes; source, amount and curve stay those of peakCurve(). A
    // difference in the result therefore comes from the destination.
    p.modSlots[0].dest = valueIndex (ModuleType::env, 0, "decay");
    return p;
}

struct Case
{
    // Shown with each failure of the row, so it starts with the format and names the one thing the
    // sound does.
    const char* name;
    // A plain function pointer, so a lambda here cannot capture. The table holds no patches: each
    // sound is built when its row runs, not while static objects are being set up.
    Patch (*sound)();
    Exporter exporter;
    // Null means that the export must give no note at all. A row with `alone` false looks for this
    // text among others and so needs one.
    const char* note; // the one note the export gives, or none
    // Looks at the file's contents, so a note cannot pass by wording alone: what it says was left
    // out or changed is checked here.
    void (*check) (const Written&);
    bool alone = true; // false: the export gives other notes beside it (of its effects, its level)
};

// To add a case, add a row; the test loop needs no change. Several sounds appear under all three
// formats, which shows where one keeps a setting that another has to drop or fold into the amount.
const Case kCases[] = {
    // Hive
    { "Hive: bypassed", [] { return withSlot0 ({ { "bypass", 1.0f } }); }, hive,
      "Bypassed modulation routes left out (Hive has no bypass)", noRow },
    { "Hive: out 50", [] { return withSlot0 ({ { "out", 50.0f } }); }, hive, nullptr,
      [] (const Written& w) { EXPECT_EQ (hiveRow (w, 1), juce::String (kRowOfOneRoute).replace ("50.00", "25.00")); } },
    { "Hive: slots 65 and 70", slots65And70, hive, "A route on a route's Amount left out (routes do not move routes in Nemra)",
      [] (const Written& w)
      {
          // Slot 65 becomes row 1 and slot 70 row 2, with 27 / 1.08 = 25 as its depth. The route
          // on slot 70's amount takes no row.
          EXPECT_EQ (hiveRow (w, 1), kRowOfOneRoute);
          EXPECT_EQ (hiveRow (w, 2), "Active=1|Source=29|Via=0|Dest1=Filter2:Cutoff|Depth1=25.00|Dest2=none:assigned|Depth2=0.00");
      } },
    { "Hive: aux source", [] { return withSlot0 ({}, modsrc::modWheel); }, hive, nullptr,
      [] (const Written& w)
      {
          // The number written for the mod wheel is checked twice: as text, and by importing the
          // text again, which shows that the importer reads it as the same source.
          EXPECT_EQ (hiveRow (w, 1), juce::String (kRowOfOneRoute).replace ("Via=0", "Via=1"));
          Patch back;
          juce::String error;
          ASSERT_TRUE (importHiveText (w.text, "Back", juce::File(), back, error)) << error;
          const auto routes = readPlayedRoutes (back);
          // Fatal on purpose: the lines below index the first route, which must exist.
          ASSERT_EQ (routes.size(), 1u);
          EXPECT_EQ (routes[0].route.source, env2);
          EXPECT_EQ (routes[0].route.auxSource, modsrc::modWheel);
          EXPECT_EQ (routes[0].route.dest, cutoff (0));
          // The text keeps two decimals of the depth, so rounding can shift the amount by up to
          // 0.005 * 1.08 = 0.0054.
          EXPECT_NEAR (routes[0].amount, 54.0f, 0.01f);
      } },
    { "Hive: aux source Hive lacks", [] { return withSlot0 ({}, (ModSource) (modsrc::env1 + 3)); }, hive,
      "Modulation routes scaled by a source Hive lacks left out", noRow },
    { "Hive: inverted aux source", [] { return withSlot0 ({ { "auxInvert", 1.0f } }, modsrc::modWheel); }, hive,
      "Modulation routes scaled by an inverted source left out (Hive cannot invert one)", noRow },
    { "Hive: bent aux source", [] { return withSlot0 ({ { "auxCurve", 40.0f } }, modsrc::modWheel); }, hive,
      "Curves of the sources scaling modulation routes written straight (Hive's matrix has none)",
      [] (const Written& w) { EXPECT_EQ (hiveRow (w, 1), juce::String (kRowOfOneRoute).replace ("Via=0", "Via=1")); } },
    { "Hive: bent route", [] { return withSlot0 ({ { "curve", 40.0f } }); }, hive,
      "Modulation curves written straight (Hive's matrix has none)", onlyTheRouteOfSlot0 },
    { "Hive: drawn curve", drawnCurve, hive, "Modulation curves written straight (Hive's matrix has none)", onlyTheRouteOfSlot0 },
    { "Hive: route on another route's amount", [] { return routeOnRoute (0, "amount"); }, hive,
      "A route on a route's Amount left out (routes do not move routes in Nemra)", onlyTheRouteOfSlot0 },
    { "Hive: route on its own curve", [] { return routeOnRoute (1, "curve"); }, hive,
      "A route on a route's Curve left out (routes do not move routes in Nemra)", onlyTheRouteOfSlot0 },
    { "Hive: route on its own out", [] { return routeOnRoute (1, "out"); }, hive,
      "A route on a route's Out left out (routes do not move routes in Nemra)", onlyTheRouteOfSlot0 },
    { "Hive: a Reverb on bus 1", reverbOnBus1, hive, "Reverb on Bus 1 written in the main chain, mixed as its send plays",
      [] (const Written& w) { EXPECT_TRUE (w.text.contains ("#cm=Reverb")); }, false },
    { "Hive: 13 routes", [] { return routes (13); }, hive, "Modulation routes past Hive's 12 left out",
      [] (const Written& w) { EXPECT_EQ (hiveRow (w, 12), juce::String (kRowOfOneRoute).replace ("50.00", "12.00")); } },

    // Vital
    { "Vital: bypassed", [] { return withSlot0 ({ { "bypass", 1.0f } }); }, vital, nullptr,
      [] (const Written& w)
      {
          // Vital can hold a bypassed route, so it is written with its full amount and a flag, and
          // no note is due. Hive drops the same route and says so.
          EXPECT_EQ (vitalRoute (w, 1), "env_2 -> filter_1_cutoff");
          EXPECT_EQ (vitalSetting (w, "modulation_1_bypass"), 1.0);
          EXPECT_EQ (vitalSetting (w, "modulation_1_amount"), vitalAmountOfOneRoute());
      } },
    { "Vital: out 50", [] { return withSlot0 ({ { "out", 50.0f } }); }, vital, nullptr,
      [] (const Written& w)
      {
          EXPECT_EQ (vitalRoute (w, 1), "env_2 -> filter_1_cutoff");
          // The route's Out is folded into the amount: 50 % halves it. The tolerance covers
          // rounding in the product, where the unchanged amounts elsewhere compare exactly.
          EXPECT_NEAR (vitalSetting (w, "modulation_1_amount"), 0.5 * vitalAmountOfOneRoute(), 1.0e-6);
      } },
    { "Vital: slots 65 and 70", slots65And70, vital, "A route on a route's Amount left out (routes do not move routes in Nemra)",
      [] (const Written& w)
      {
          // Slots 65 and 70 move into Vital's first two places, in slot order.
          EXPECT_EQ (vitalRoute (w, 1), "env_2 -> filter_1_cutoff");
          EXPECT_EQ (vitalRoute (w, 2), "lfo_1 -> filter_2_cutoff");
          EXPECT_EQ (vitalSetting (w, "modulation_1_amount"), vitalAmountOfOneRoute());
      } },
    { "Vital: a Reverb on bus 1", reverbOnBus1, vital, "Reverb on Bus 1 written in the main chain, mixed as its send plays",
      [] (const Written& w) { EXPECT_EQ (vitalSetting (w, "reverb_on"), 1.0); } },
    { "Vital: bent route", [] { return withSlot0 ({ { "curve", -50.0f } }); }, vital, nullptr,
      [] (const Written& w)
      {
          // The bend goes into the power alone and must leave the amount as it was.
          EXPECT_EQ (vitalSetting (w, "modulation_1_amount"), vitalAmountOfOneRoute());
          EXPECT_LT (vitalSetting (w, "modulation_1_power"), -1.0); // bent down, as the own route
      } },
    { "Vital: a drawn bent segment", drawnCurve, vital, nullptr,
      [] (const Written& w)
      {
          // Both curves share their end points, so the middle, where the bend shows, is compared:
          // the power written has to give the height that the drawn curve has at 0.5.
          EXPECT_NEAR (vitalPowerCurve (0.5, vitalSetting (w, "modulation_1_power")), drawnCurve().modSlots[0].curve.valueAt (0.5f), 1.0e-4);
          EXPECT_FALSE (w.vital["settings"]["modulations"][0].hasProperty ("line_mapping"));
      } },
    { "Vital: a drawn peak", peakCurve, vital, nullptr,
      [] (const Written& w)
      {
          // The drawn shape is carried by the line mapping, so the power stays at 0 and does not
          // bend the result a second time.
          EXPECT_EQ (vitalSetting (w, "modulation_1_power"), 0.0);
          // Three drawn points, stored flat as x and y, make six numbers.
          EXPECT_EQ (w.vital["settings"]["modulations"][0]["line_mapping"]["points"].size(), 6);
      } },
    { "Vital: a drawn peak on a law the import follows", peakOnDecay, vital,
      "Modulation Env 2 -> Env 1 Decay: its drawn curve written as the nearest Vital power",
      [] (const Written& w) { EXPECT_FALSE (w.vital["settings"]["modulations"][0].hasProperty ("line_mapping")); } },
    { "Vital: route on another route's amount", [] { return routeOnRoute (0, "amount"); }, vital,
      "A route on a route's Amount left out (routes do not move routes in Nemra)", onlyVitalRouteOfSlot0 },
    { "Vital: route on its own curve", [] { return routeOnRoute (1, "curve"); }, vital,
      "A route on a route's Curve left out (routes do not move routes in Nemra)", onlyVitalRouteOfSlot0 },
    { "Vital: route on its own out", [] { return routeOnRoute (1, "out"); }, vital,
      "A route on a route's Out left out (routes do not move routes in Nemra)", onlyVitalRouteOfSlot0 },
    { "Vital: 65 routes", [] { return routes (65); }, vital, "Modulation routes past Vital's 64 left out",
      [] (const Written& w) { EXPECT_EQ (vitalRoute (w, 64), "env_2 -> filter_1_cutoff"); } },
    { "Vital: smoothed", [] { return withSlot0 ({ { "smoothRise", 50.0f } }); }, vital,
      "Modulation Env 2 -> Filter 1 Cutoff: its smoothing left out (Vital smooths no route)",
      [] (const Written& w) { EXPECT_EQ (vitalSetting (w, "modulation_1_amount"), vitalAmountOfOneRoute()); } },
    { "Vital: a bend past Vital's power", [] { return withSlot0 ({ { "curve", 100.0f } }); }, vital,
      "Modulation Env 2 -> Filter 1 Cutoff: its bend bends further than a Vital power; written at Vital's largest",
      [] (const Written& w) { EXPECT_EQ (vitalSetting (w, "modulation_1_power"), 10.0); } },
    { "Vital: a bipolar bend, drawn as Vital's mapping", [] { return withSlot0 ({ { "curve", 60.0f }, { "bipolar", 1.0f } }); }, vital,
      nullptr,
      [] (const Written& w)
      {
          // Vital bends each half of a bipolar route away from its middle: no power plays the own bend.
          EXPECT_EQ (vitalSetting (w, "modulation_1_power"), 0.0);
          // The route stays bipolar although its shape is now drawn by the mapping.
          EXPECT_EQ (vitalSetting (w, "modulation_1_bipolar"), 1.0);
          // A smooth bend is followed by many short lines, hence a lower bound and not an exact
          // count. The conversion is named because a juce::var can turn into several number types.
          EXPECT_GT (w.vital["settings"]["modulations"][0]["line_mapping"]["num_points"].operator int(), 30);
      } },
    { "Vital: a semitone route, drawn as the transpose's steps", [] {
          // Uses a macro and not envelope 2, and a destination that moves in whole semitones: 25 %
          // of 24 steps is 6, so the heights run from 0 to 6.
          auto p = test::silentSound();
          route (p, 0, modsrc::macro1, valueIndex (ModuleType::osc, 0, "semi"), 25.0f);
          return p;
      },
      vital, nullptr,
      [] (const Written& w)
      {
          EXPECT_EQ (vitalRoute (w, 1), "macro_control_1 -> osc_1_transpose");
          // 25 % of the semitone's 24 steps: seven heights, each held to the next (a jump of two
          // points at one place), the last to the end.
          EXPECT_EQ (w.vital["settings"]["modulations"][0]["line_mapping"]["num_points"].operator int(), 7 + 6 + 1);
          // Six semitones correspond to an amount of 6 / 96 = 0.0625.
          EXPECT_NEAR (vitalSetting (w, "modulation_1_amount") * 96.0, 6.0, 1.0e-4);
      } },

    // Serum 2: bypass, out and curves are its own.
    { "Serum 2: bypassed", [] { return withSlot0 ({ { "bypass", 1.0f } }); }, serum2, nullptr,
      [] (const Written& w) { EXPECT_EQ (describe (slotParam (w, 0, "kParamBypass")), "f1"); } },
    { "Serum 2: out 50", [] { return withSlot0 ({ { "out", 50.0f } }); }, serum2, nullptr,
      [] (const Written& w)
      {
          // Out and Amount are kept apart here: 50 and 54 side by side, where Vital gets the
          // halved amount.
          EXPECT_EQ (describe (slotParam (w, 0, "kParamOut")), "f50");
          EXPECT_EQ (describe (slotParam (w, 0, "kParamAmount")), "f54");
      } },
    { "Serum 2: slots 65 and 70", slots65And70, serum2, "A route on a route's Amount left out (routes do not move routes in Nemra)",
      [] (const Written& w)
      {
          // Into the free slots 0 and 1: the route on slot 70's amount takes none.
          EXPECT_EQ (describe (slotParam (w, 0, "kParamAmount")), "f54");
          // The pair holds the source and the auxiliary source; the second number is 0 because
          // this route has none. With the mod wheel it becomes 1, as in the inverted row below.
          EXPECT_EQ (slotMember (w, 0, "source"), "[3,0]i");
          EXPECT_EQ (describe (slotParam (w, 1, "kParamAmount")), "f27");
          // Serum's module ids count from 0, so filter 2 is 1.
          EXPECT_EQ (slotMember (w, 1, "destModuleID"), "1");
          // A third route would stand here. The lookup after it shows that the slot number of the
          // patch was not carried over as a key.
          EXPECT_EQ (plainParamCount (w, 2), 0u);
          EXPECT_EQ (w.document.find ("ModSlot65"), nullptr);
      } },
    { "Serum 2: inverted aux source", [] { return withSlot0 ({ { "auxInvert", 1.0f } }, modsrc::modWheel); }, serum2, nullptr,
      [] (const Written& w)
      {
          // Serum can invert the auxiliary source, so the route is written whole with a flag and
          // no note, while Hive has to leave it out.
          EXPECT_EQ (slotMember (w, 0, "source"), "[3,1]i");
          EXPECT_EQ (describe (slotParam (w, 0, "kParamAuxInverted")), "f1");
      } },
    { "Serum 2: bent route", [] { return withSlot0 ({ { "curve", 40.0f } }); }, serum2, nullptr,
      [] (const Written& w) { EXPECT_EQ (describe (slotParam (w, 0, "kParamCurveIn")), "f40"); } },
    { "Serum 2: drawn curve", drawnCurve, serum2, nullptr,
      [] (const Written& w) { EXPECT_EQ (member (member (w.document, "ModSlot0"), "flex").size(), 2u); } },
    { "Serum 2: route on another route's amount", [] { return routeOnRoute (0, "amount"); }, serum2,
      "A route on a route's Amount left out (routes do not move routes in Nemra)", onlySerumRouteOfSlot0 },
    { "Serum 2: route on its own curve", [] { return routeOnRoute (1, "curve"); }, serum2,
      "A route on a route's Curve left out (routes do not move routes in Nemra)", onlySerumRouteOfSlot0 },
    { "Serum 2: route on its own out", [] { return routeOnRoute (1, "out"); }, serum2,
      "A route on a route's Out left out (routes do not move routes in Nemra)", onlySerumRouteOfSlot0 },
    { "Serum 2: 65 routes", [] { return routes (65); }, serum2, "Modulation beyond Serum's 64 slots left out",
      [] (const Written& w) { EXPECT_NEAR (slotParam (w, 63, "kParamAmount").floatValue, 1.08 * 64, 1.0e-4); } },
};

TEST (ExportNotes, EachRouteWrittenOrNamed)
{
    // Must outlive the whole loop, because the Serum rows write their file into this home.
    const test::CleanHome home;
    for (const auto& c : kCases)
    {
        // Adds the row's name to each failure below, including those raised inside the exporters
        // and the shared check functions.
        SCOPED_TRACE (c.name);
        const auto written = c.exporter (c.sound());
        // The whole list is compared, so an extra note fails the row just as a missing one does.
        // Rows whose sound brings further notes only ask that theirs is among them.
        if (c.alone)
            EXPECT_EQ (written.notes, c.note != nullptr ? juce::StringArray (c.note) : juce::StringArray())
                << written.notes.joinIntoString ("|");
        else
            EXPECT_TRUE (written.notes.contains (c.note)) << written.notes.joinIntoString ("|");
        // Runs even when the notes differ, since the expectations above are not fatal; one run
        // then reports both the note and the file.
        c.check (written);
    }
}

} // namespace
} // namespace exportNotesTests
} // namespace nemra
