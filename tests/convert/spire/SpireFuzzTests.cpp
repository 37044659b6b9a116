#include <gtest/gtest.h>

#include "convert/spire/SpireImport.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/Patch.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace spireFuzzTests
{

using namespace nemra;

namespace
{

[[noreturn]] void fail (const std::string& what, const juce::String& json)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\ninput: %s\n", what.c_str(), json.substring (0, 4000).toRawUTF8());
    std::fflush (stderr);
    std::_Exit (2);
}

/** Every parameter name the importer reads. */
std::vector<std::string> spireNames()
{
    std::vector<std::string> names { "mode",     "glide",    "poly",       "bend_up",    "bend_dn",   "pitch_shift",
                                     "volume",   "boost",    "velocity",   "flt_link",   "flt_keytrack", "flt_rout",
                                     "flt_balance", "arp_on", "arp_mode",  "arp_speed",  "arp_length", "arp_octave",
                                     "arp_swing", "warm",    "soft",       "x-comp",     "eq_power",  "phs_pre" };
    const auto add = [&names] (const std::string& prefix, std::initializer_list<const char*> items)
    {
        for (const char* item : items)
            names.push_back (prefix + item);
    };

    for (int n = 1; n <= 4; ++n)
    {
        const auto s = std::to_string (n);
        names.push_back ("mix_osc" + s);
        names.push_back ("macro" + s);
        add ("osc" + s + "_", { "mute", "type", "oct", "note", "fine", "pan", "key", "mixto", "ctrlA", "ctrlB", "wave", "wtmix",
                                "phase", "ana", "ucnt", "uoct", "udet", "uwid" });
        add ("env" + s + "_", { "att", "dec", "sus", "rel", "slt", "sll", "att_crv", "dec_crv", "rel_crv", "slp_crv", "target1",
                                "target2", "amt1", "amt2", "vel1", "vel2" });
        add ("lfo" + s + "_", { "sync", "time", "rate", "form", "phase", "mono", "fadein", "target1", "target2", "amt1", "amt2",
                                "vel1", "vel2", "amp" });
    }
    for (int n = 1; n <= 2; ++n)
    {
        const auto s = std::to_string (n);
        add ("flt" + s + "_", { "type", "mode", "cut", "res" });
        add ("stp" + s + "_", { "start", "stop", "loop", "mode", "time", "rate", "rtrg", "mono" });
        for (int step = 1; step <= 16; ++step)
            for (const char* item : { "start", "end", "rep", "hold", "crvY", "crvX" })
                names.push_back ("stp" + s + "_" + item + std::to_string (step));
    }
    for (int slot = 1; slot <= 15; ++slot)
    {
        const auto s = "slot" + std::to_string (slot) + "_";
        add (s, { "Src1", "Src2", "Trg1", "Trg2", "Trg3", "Trg4", "Amt1", "Amt2", "Amt3", "Amt4" });
    }
    add ("phs_", { "mute", "wet", "stages", "freq", "fback", "rate", "depth", "spread" });
    add ("shp_", { "mute", "mode", "drive", "lowcut", "hicut" });
    add ("chr_", { "mute", "mode", "fback", "rate", "wet", "delay", "depth", "hicut", "lowcut" });
    add ("del_", { "mute", "color", "wet", "pingpong", "fback", "sync", "stimeL", "stimeR", "timeL", "timeR" });
    add ("rev_", { "mute", "mode", "decay", "damp", "color", "pretime", "wide", "wet" });
    add ("eq_", { "low_frq", "low_lev", "low_Q", "hi_frq", "hi_lev", "hi_Q", "mid_lev", "mid_frq", "mid_Q" });
    return names;
}

struct Generator
{
    std::mt19937 rng { 0x59123a7u };
    std::vector<std::string> names = spireNames();

    std::size_t below (std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); }
    double unit() { return std::uniform_real_distribution<double> (0.0, 1.0) (rng); }

    std::string value()
    {
        static const char* odd[] = { "-1",   "7",     "3.4e38", "-3.4e38", "1e300", "-1e300", "\"0.3\"", "\"x\"", "true",
                                     "false", "null", "[1,2]", "{}",      "\"nan\"", "1e999", "\"-inf\"", "0.0005", "1" };
        switch (below (6))
        {
            case 0: return odd[below (std::size (odd))];
            case 1: return std::to_string ((double) below (240) / 1000.0 + 0.0005); // a choice or code row
            default: return std::to_string (unit());
        }
    }

    juce::String document()
    {
        juce::String text = "{\"notes\":\"Mod 1 - A\\nmod 2-\",\"tags\":[\"t\"],\"parameters\":{";
        // The shaper renders three seconds when it is on: only a few documents switch it on.
        const bool shaper = below (16) == 0;
        const auto count = below (160);
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& name = names[below (names.size())];
            text << (i > 0 ? "," : "") << "\"" << name << "\":" << value();
        }
        text << (count > 0 ? "," : "") << "\"shp_wet\":" << (shaper ? "0.5" : "0") << "}}";
        return text;
    }

    void mutate (juce::String& text)
    {
        switch (below (5))
        {
            case 0: text = text.substring (0, (int) below ((std::size_t) text.length() + 1)); break;
            case 1: text = text.replaceSection ((int) below ((std::size_t) text.length()), 1, "[[[[[[{\"a\":"); break;
            case 2: text = text.replaceSection ((int) below ((std::size_t) text.length()), 0, juce::String::repeatedString ("[", 300)); break;
            case 3: text = text.replace ("parameters", below (2) ? "params" : "parameters\":[],\"x"); break;
            default: text = text.replaceSection ((int) below ((std::size_t) text.length()), 0, "\"\\u0000\":1,"); break;
        }
    }
};

void checkPatch (const Patch& p, const juce::String& json)
{
    const auto& registry = paramRegistry();
    if (p.values.size() != registry.params.size())
        fail ("value count changed", json);
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        const float v = p.values[i];
        if (! std::isfinite (v) || v != constrain (*registry.params[i].spec, v))
            fail ("parameter " + registry.params[i].id + " outside its spec", json);
    }

    if (p.modSlots.size() != (size_t) kNumModSlots)
        fail ("slot count is not 128", json);
    for (const auto& slot : p.modSlots)
        if (slot.source >= kNumModSources || slot.auxSource >= kNumModSources || slot.dest >= (int) p.values.size())
            fail ("slot out of range", json);

    for (const auto& curve : p.lfoShapes)
        for (const auto& pt : curve.points)
            if (! (pt.x >= 0.0f && pt.x <= 1.0f && pt.y >= 0.0f && pt.y <= 1.0f && std::isfinite (pt.bend)))
                fail ("LFO point outside 0..1", json);

    for (const auto& rack : p.racks)
        for (const auto& node : rack)
            for (int i = 0; i < node.unit->paramCount; ++i)
            {
                const float v = node.unit->values[(size_t) i].load();
                if (! std::isfinite (v) || v != constrain (node.unit->specs[i], v))
                    fail ("effect parameter outside its spec", json);
            }
}

void fuzzSpire (int rounds)
{
    Generator g;
    for (int round = 0; round < rounds; ++round)
    {
        auto json = g.document();
        if (round % 4 == 3)
            g.mutate (json);

        Patch patch;
        juce::String error;
        if (importSpireJson (json, "Fuzz", patch, error))
            checkPatch (patch, json);
        else if (error != "Not a Spire preset (no parameters)" && ! error.startsWith ("Not a Spire preset: not valid JSON ("))
            fail ("unexpected error: " + error.toStdString(), json);
    }
}

} // namespace

TEST (SpireFuzz, ImportKeepsEveryValueInItsSpec)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            test::limitAddressSpace (std::uint64_t (4) << 30);
            fuzzSpire (test::fuzzRounds (2500));
            std::fflush (nullptr);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace spireFuzzTests
