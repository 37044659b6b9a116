/*
 * Pins the built factory library to values written out by hand, so a change to a recipe shows up
 * as a failed comparison. The fixture builds the library once, and the tests read it through
 * library() or entry() without changing it, so they can run in any order. Some tests walk the
 * whole library and compare names, totals or habits per category. Others pick single presets by
 * name and check the exact numbers their recipes should leave in the patch. The catalogue table
 * serves both the order test and the prefix test, so adding or renaming a preset starts there.
 */
#include "factory/FactoryLibrary.h"

#include "FactoryLibraryTestSupport.h"
#include "engine/EngineConfig.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <set>

namespace factoryLibraryTests
{

namespace
{

using namespace nemra;

// Adds nothing to the base, but gives TEST_F its suite name and the free function entry() a way to
// reach library(). The library exists only between suite set-up and tear-down, so library() must
// not be called from a static initialiser, where the pointer is still null.
class FactoryLibraryTest : public test::WholeFactoryLibrary
{
};

// Finds a preset by its exact, case-sensitive name with a linear search. The reference points into
// the shared library, so a test may keep it, or its patch, until the test ends.
const FactoryPreset& entry (const char* name)
{
    const auto& library = FactoryLibraryTest::library();
    for (const auto& e : library)
        if (e.name == name)
            return e;
    ADD_FAILURE() << "no entry " << name;
    // ADD_FAILURE records the miss but does not stop the test, so a valid reference is still
    // needed here. Checks that follow then run against the first preset, which means the "no
    // entry" message is the one to read first.
    return library.front();
}

// Counts slots by source alone; destination and depth play no part. Passing modsrc::none would
// count the empty slots.
int routesFrom (const Patch& p, ModSource source)
{
    int n = 0;
    for (const auto& slot : p.modSlots)
        n += slot.source == source ? 1 : 0;
    return n;
}

//==============================================================================
struct Category
{
    // Must match the preset's category text exactly, as categoryNamed() and the order test both
    // compare with it.
    const char* name;
    // Holds the separator too, so startsWith() also checks the spaces and the dash. It has to be
    // listed because it does not follow from the name: "Drumkit" uses "DK - " and "SFX" uses "FX -
    // ".
    const char* prefix;
    // In library order within the category, since the order test joins these lists end to end.
    std::vector<const char*> names;
};

// The catalogue in library order.
const std::vector<Category>& catalogue()
{
    // Built on the first call and kept until the program ends, so pointers to a category or to its
    // strings stay valid after the call. A new preset needs its name here, plus matching changes
    // to the counts in the order test, to kCatalogueSize and to kFactoryPresetCount.
    static const std::vector<Category> categories {
        { "Arp", "ARP - ", { "ARP - Crystal Steps", "ARP - Neon Runner", "ARP - Pluck Cascade", "ARP - Acid Sixteenths",
                             "ARP - Glass Triplets", "ARP - Thumb Piano Run", "ARP - Drifting Prism", "ARP - Rain On Tin",
                             "ARP - Breathing Pulse" } },
        { "Bass", "BS - ", { "BS - Deep Sub", "BS - Reese Tension", "BS - Rubber Pluck", "BS - Growl Machine", "BS - FM Slap",
                             "BS - Acid Line 303", "BS - Pick Bass", "BS - Wobble Engine", "BS - Velvet Finger",
                             "BS - Neuro Twist" } },
        { "Bell", "BL - ", { "BL - Classic FM Bell", "BL - Tubular Chime", "BL - Glass Harmonica", "BL - Music Box",
                             "BL - Metal Bar Strike", "BL - Frozen Carillon", "BL - Shimmer Chimes", "BL - Temple Gong",
                             "BL - Ice Crystal Keys" } },
        { "Brass", "BR - ", { "BR - Synth Brass Stab", "BR - Trumpet Lead", "BR - French Horn Swell", "BR - Section Swells",
                              "BR - Trombone Slide", "BR - Breathing Horns", "BR - Eighties Power Brass",
                              "BR - Muted Trumpet Solo" } },
        { "Chord", "CH - ", { "CH - Deep House Minor 7", "CH - Major 9 Stab", "CH - Organ Sus Chord", "CH - Lofi Keys Chord",
                              "CH - Trance Power Chord", "CH - Neo Soul Minor 9", "CH - Dub Techno Stab",
                              "CH - Glass Sus Shimmer" } },
        { "Drum", "DR - ", { "DR - Punch Kick", "DR - Tight Snare", "DR - Closed Hat", "DR - Open Hat", "DR - Clap", "DR - Tom",
                             "DR - Rumble Kick", "DR - Brush Snare", "DR - Wood Rim" } },
        { "Drumkit", "DK - ", { "DK - Electro Kit", "DK - Boom Bap Kit", "DK - Tight House Kit", "DK - Long 808 Kit",
                                "DK - Crunch Kit", "DK - Live Room Kit", "DK - Dusty Tape Kit", "DK - Industrial Kit" } },
        { "E Piano", "EP - ", { "EP - Tine Classic", "EP - Suitcase Tremolo", "EP - Bright DX Keys", "EP - Dirty Wurl",
                                "EP - Soft Velvet", "EP - Phaser Dream", "EP - Wurly Overdrive", "EP - Lofi Dream Keys" } },
        { "Guitar", "GTR - ", { "GTR - Nylon String", "GTR - Steel Acoustic", "GTR - Clean Electric",
                                "GTR - Overdrive Rhythm", "GTR - Palm Mute Chug", "GTR - Twelve String",
                                "GTR - Ambient Swells", "GTR - Funk Wah" } },
        { "Hit", "HIT - ", { "HIT - Cinematic Boom", "HIT - Orchestra Stab", "HIT - Metal Impact", "HIT - Reverse Swell",
                             "HIT - Sub Drop", "HIT - Thunder Crack", "HIT - Glass Shatter", "HIT - Tape Stop Boom" } },
        { "Hoover", "HV - ", { "HV - Classic Hoover", "HV - Mentasm Rave", "HV - Dark Hoover", "HV - Screaming Hoover",
                               "HV - Soft Hoover Pad", "HV - Siren Hoover", "HV - Hoover Choir", "HV - Rave Bass Hoover" } },
        { "Instrument", "INS - ", { "INS - Koto", "INS - Sitar Drone", "INS - Banjo Pick", "INS - Harp", "INS - Steel Pan",
                                    "INS - Hang Drum", "INS - Oud Taqsim", "INS - Dulcimer Shimmer" } },
        { "Keyboard", "KEY - ", { "KEY - Clavinet Funk", "KEY - Harpsichord", "KEY - Synth Keys", "KEY - Celesta",
                                  "KEY - Toy Piano", "KEY - Wah Clav", "KEY - Tape Flute Mellotron",
                                  "KEY - Analog Poly Keys" } },
        { "Lead", "LD - ", { "LD - Super Saw Lead", "LD - Square Chiptune", "LD - Analog Mono", "LD - Whistle Sine",
                             "LD - Screamer", "LD - FM Brass Lead", "LD - Singing Saw", "LD - Glide Sync Lead",
                             "LD - Theremin Ghost" } },
        { "Loop", "LP - ", { "LP - Four On The Floor", "LP - Boom Bap Groove", "LP - Breakbeat", "LP - Trap Hats",
                             "LP - Bassline Groove", "LP - Shuffle House", "LP - Dusty Hip Hop",
                             "LP - Minor Pulse Groove" } },
        { "Mallet", "MAL - ", { "MAL - Marimba", "MAL - Vibraphone", "MAL - Xylophone", "MAL - Kalimba",
                                "MAL - Glockenspiel", "MAL - Bowed Vibes", "MAL - Wooden Steps", "MAL - Gamelan Bonang" } },
        { "Orchestral", "ORC - ", { "ORC - String Ensemble", "ORC - Pizzicato", "ORC - Timpani", "ORC - Brass Section",
                                    "ORC - Choir Aahs", "ORC - Tremolo Cellos", "ORC - Flute Ensemble",
                                    "ORC - Epic Brass Swell" } },
        { "Organ", "ORG - ", { "ORG - Drawbar Jazz", "ORG - Rock Organ", "ORG - Church Pipes", "ORG - Combo Farfisa",
                               "ORG - Gospel Swell", "ORG - Leslie Ramp", "ORG - Cathedral Reeds",
                               "ORG - Lofi Chord Organ" } },
        { "Pad", "PD - ", { "PD - Warm Analog Pad", "PD - Glass Atmosphere", "PD - Choir Heaven", "PD - Dark Drone Pad",
                            "PD - Additive Shimmer", "PD - Strings Of Dawn", "PD - Northern Lights", "PD - Tidal Motion",
                            "PD - Warm Tape Memories" } },
        { "Piano", "PNO - ", { "PNO - Grand Hall", "PNO - Felt Upright", "PNO - Bright Pop Piano", "PNO - Lofi Tape Piano",
                               "PNO - Distant Memory", "PNO - Night Felt", "PNO - Prepared Piano",
                               "PNO - Cinematic Echo Piano" } },
        { "Pluck", "PL - ", { "PL - Classic Saw Pluck", "PL - Physical Harp Pluck", "PL - Future Bass Pluck",
                              "PL - Bell Pluck", "PL - Mallet Pluck", "PL - Digital Zap Pluck", "PL - Dewdrop",
                              "PL - Tropical Marimba Pluck", "PL - Wandering Saw Pluck" } },
        { "Seq", "SEQ - ", { "SEQ - Acid Pattern", "SEQ - Arpeggiated Chords", "SEQ - Plucked Ostinato",
                             "SEQ - Gated Trance", "SEQ - Berlin School", "SEQ - Polyrhythm Bells",
                             "SEQ - Dark Pulse Bass", "SEQ - Morse Signals" } },
        { "SFX", "FX - ", { "FX - Laser Zap", "FX - Riser Noise", "FX - Wind Gusts", "FX - Alarm Siren", "FX - Downlifter",
                            "FX - Robot Talk", "FX - Sonar Ping", "FX - Radio Tuner", "FX - Spaceship Hum" } },
        { "Soundscape", "SC - ", { "SC - Ocean Of Glass", "SC - Deep Space Drone", "SC - Haunted Strings",
                                   "SC - Evolving Choirs", "SC - Rain Machine", "SC - Forest At Dawn", "SC - Frozen Lake",
                                   "SC - Machine Heart" } },
        { "String", "STR - ", { "STR - Solo Cello", "STR - Solina Ensemble", "STR - Tremolo Strings",
                                "STR - Plucked Harp Strings", "STR - Cinematic Legato", "STR - Chamber Quartet",
                                "STR - Spiccato Strings", "STR - Glass Harmonics" } },
        { "Synth", "SYN - ", { "SYN - Jupiter Brass", "SYN - Sync Sweeper", "SYN - PWM Strings", "SYN - FM Digital Lead",
                               "SYN - Additive Morph", "SYN - Juno Dream", "SYN - Morphing Wavetable",
                               "SYN - Prophet Sync Keys" } },
        { "Template", "TPL - ", { "TPL - Init Wavetable", "TPL - Subtractive Starter", "TPL - Init FM4",
                                  "TPL - Init Physical", "TPL - Init Additive", "TPL - Arp Starter" } },
        { "Vox", "VOX - ", { "VOX - Vowel Morph", "VOX - Talkbox Lead", "VOX - Breathy Choir", "VOX - Robot Choir",
                             "VOX - Ooh Pad", "VOX - Whispering Ghosts", "VOX - Soul Aah Lead",
                             "VOX - Choir Of Machines" } },
        { "Woodwind", "WW - ", { "WW - Flute", "WW - Clarinet", "WW - Oboe", "WW - Breathy Sax", "WW - Pan Flute",
                                 "WW - Shakuhachi", "WW - Bassoon", "WW - Recorder Consort" } },
    };
    return categories;
}

// The sum of the 29 category counts in the order test. It is written as a plain number so that a
// name lost from the table cannot lower the expected total along with it.
constexpr size_t kCatalogueSize = 239;

// Returns a pointer into the static table, or null for a category the table does not know, so the
// caller has to check before using it.
const Category* categoryNamed (const juce::String& name)
{
    for (const auto& c : catalogue())
        if (name == c.name)
            return &c;
    return nullptr;
}

// Works in two stages: the table is first checked against separate counts, then the library is
// compared with the flattened table entry by entry. A slip in the table is thus reported as such
// and not as a fault in the library.
TEST_F (FactoryLibraryTest, EveryNameStandsAtItsPlace)
{
    std::vector<std::pair<const char*, const char*>> expected; // category, name
    for (const auto& c : catalogue())
        for (const char* name : c.names)
            expected.emplace_back (c.name, name);
    // One count per category, in the table's order: 9 for Arp, 10 for Bass, and so on to 8 for
    // Woodwind. Moving a category means moving its count as well.
    const size_t counts[] = { 9, 10, 9, 8, 8, 9, 8, 8, 8, 8, 8, 8, 8, 9, 8, 8, 8, 8, 9, 8, 9, 8, 9, 8, 8, 8, 6, 8, 8 };
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ (catalogue().size(), std::size (counts));
    for (size_t c = 0; c < std::size (counts); ++c)
        EXPECT_EQ (catalogue()[c].names.size(), counts[c]) << catalogue()[c].name;
    ASSERT_EQ (expected.size(), kCatalogueSize);

    // Also fatal: the loop reads library()[i] and expected[i] up to kCatalogueSize, so both sizes
    // must be settled before it starts.
    ASSERT_EQ (library().size(), kCatalogueSize);
    EXPECT_EQ (kFactoryPresetCount, (int) kCatalogueSize); // the installer's progress total
    for (size_t i = 0; i < kCatalogueSize; ++i)
    {
        // Messages count from 1. With nine Arp presets in front, index 9 is reported as entry 10,
        // which should be "BS - Deep Sub".
        EXPECT_EQ (library()[i].category, expected[i].first) << "entry " << i + 1;
        EXPECT_EQ (library()[i].name, expected[i].second) << "entry " << i + 1;
    }
    // Both ends are spelled out again, independent of the table, so reordering the table and the
    // library together still fails here if it moves the first or last preset.
    EXPECT_EQ (library().front().name, "ARP - Crystal Steps");
    EXPECT_EQ (library().back().name, "WW - Recorder Consort");
}

TEST_F (FactoryLibraryTest, NamesAreUniqueLegalAndPrefixed)
{
    // Names are compared in lower case because two that differ only in case would collide as file
    // names on a file system that ignores case.
    std::set<juce::String> lowerNames;
    for (const auto& e : library())
    {
        // Name and category are held twice, on the library entry and inside its patch, and the two
        // copies have to agree.
        EXPECT_EQ (e.patch.name, e.name);
        EXPECT_EQ (e.patch.category, e.category);
        // createLegalFileName() drops characters that are not allowed in file names and shortens
        // very long names, so an unchanged result shows that the name can be used as it is.
        EXPECT_EQ (juce::File::createLegalFileName (e.name), e.name);
        // insert() returns false in second when the name is already in the set, so the failure
        // names the later of two duplicates.
        EXPECT_TRUE (lowerNames.insert (e.name.toLowerCase()).second) << e.name;
        const auto* category = categoryNamed (e.category);
        // Stops the test on an unknown category, since the next check reads through the pointer.
        ASSERT_NE (category, nullptr) << e.category;
        EXPECT_TRUE (e.name.startsWith (category->prefix)) << e.name;
    }
}

//==============================================================================
// House-style counts over the built patches.

bool usesOscType (const Patch& p, float type)
{
    // A disabled oscillator still has a type value, so enable is tested along with it. The search
    // ends at the first match: a preset with two oscillators of one type gives a single yes.
    for (int osc = 0; osc < kNumOscillators; ++osc)
        if (patchParam (p, ModuleType::osc, osc, "enable") == 1.0f && patchParam (p, ModuleType::osc, osc, "type") == type)
            return true;
    return false;
}

// Looks up the parameter's position for the unit's kind and reads the value stored there. The id
// must belong to that kind, because the position is used as an index straight away.
float fxValue (const fx::FxUnit& unit, const char* id)
{
    return unit.values[(size_t) fx::findFxParam (unit.kind, id)].load();
}

// Totals over the whole library, gathered by addStyle(). The expected value is written as a brace
// list, so the order of the fields is part of the test: a field added or moved here needs the same
// change in that list and in PrintTo().
struct StyleCounts
{
    int reverbs[6] {}; // by type: Plate, Hall, Vintage, Basin, Nitrous, Shimmer
    // Leaves out Shimmer, which has no standard setting in this count.
    int nonStandardReverbs = 0;
    int delays = 0, pingPong = 0, delaysAt1800 = 0;
    int delaysOfHalfBeat = 0, delaysOfBeat = 0, delaysOfTwoBeats = 0; // the delay's synced steps
    int choruses = 0, standardChoruses = 0;
    // A preset that mixes kinds is counted under each of them, so the four numbers can add up to
    // more than the library: 104 + 62 + 49 + 45 is 260 for 239 presets.
    int oscKinds[4] {}; // presets using a wavetable, FM, additive and physical oscillator

    bool operator== (const StyleCounts&) const = default;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay in the same
// one as StyleCounts. Without it a mismatch would be printed as raw bytes.
void PrintTo (const StyleCounts& c, std::ostream* os)
{
    *os << "reverbs " << c.reverbs[0] << "/" << c.reverbs[1] << "/" << c.reverbs[2] << "/" << c.reverbs[3] << "/"
        << c.reverbs[4] << " shimmer " << c.reverbs[5] << ", non-standard " << c.nonStandardReverbs << "; delays "
        << c.delays << ", ping-pong " << c.pingPong << ", at 1800 " << c.delaysAt1800 << ", 1/2 1 2 beats "
        << c.delaysOfHalfBeat << "/" << c.delaysOfBeat << "/" << c.delaysOfTwoBeats << "; choruses " << c.choruses
        << ", standard " << c.standardChoruses << "; wavetable/fm/additive/physical " << c.oscKinds[0] << "/"
        << c.oscKinds[1] << "/" << c.oscKinds[2] << "/" << c.oscKinds[3];
}

// Adds one patch to the running totals. Oscillator kinds are counted once per preset, but effects
// once per unit, so a preset with two delays adds two.
void addStyle (StyleCounts& c, const Patch& patch)
{
    const float kinds[] = { 0.0f, 7.0f, 6.0f, 5.0f }; // Wavetable, FM4, Additive, Physical
    // The position in kinds is also the position in oscKinds, so the two orders must match.
    for (size_t k = 0; k < std::size (kinds); ++k)
        c.oscKinds[k] += usesOscType (patch, kinds[k]) ? 1 : 0;

    // Goes through all racks of the patch, unlike hasUnit(), which looks at the first one.
    for (const auto& rack : patch.racks)
        for (const auto& node : rack)
        {
            const auto& unit = *node.unit;
            if (unit.kind == FxType::Reverb)
            {
                // Used directly as an index into reverbs, so the type has to lie between 0 and 5.
                // A further reverb type would need a larger array.
                const int type = (int) fxValue (unit, "type");
                ++c.reverbs[type];
                // A Plate stores its damp/spin as a size, so only its high cut and width show.
                const bool standard = fxValue (unit, "highCut") == 35.0f && fxValue (unit, "width") == 80.0f
                                      && (type == 0 || fxValue (unit, "feedback") == 40.0f);
                c.nonStandardReverbs += type != 5 && ! standard ? 1 : 0;
            }
            else if (unit.kind == FxType::Delay)
            {
                ++c.delays;
                c.pingPong += fxValue (unit, "mode") == 1.0f ? 1 : 0;
                // Accepts a hundredth either way, so a frequency that picks up a small rounding
                // error still counts as 1800.
                c.delaysAt1800 += std::abs (fxValue (unit, "freq") - 1800.0f) < 0.01f ? 1 : 0;
                // Compared with == below, so a delay is counted under a step only if its left time
                // is exactly what syncedDelayTime() returns for it. A delay with another time
                // would add to delays alone.
                const float time = fxValue (unit, "timeL");
                c.delaysOfHalfBeat += time == fx::syncedDelayTime (0.5) ? 1 : 0;
                c.delaysOfBeat += time == fx::syncedDelayTime (1.0) ? 1 : 0;
                c.delaysOfTwoBeats += time == fx::syncedDelayTime (2.0) ? 1 : 0;
            }
            else if (unit.kind == FxType::Chorus)
            {
                ++c.choruses;
                // All three values have to match; a chorus with one of them changed counts in
                // choruses but not here.
                c.standardChoruses += fxValue (unit, "delay1") == 6.0f && fxValue (unit, "delay2") == 9.0f
                                              && fxValue (unit, "feedback") == 10.0f
                                          ? 1
                                          : 0;
            }
        }
}

TEST_F (FactoryLibraryTest, HouseStyleCounts)
{
    StyleCounts all;
    for (const auto& e : library())
        addStyle (all, e.patch);

    // Delay lengths 0.75 and 1 beat share the one-beat step, 0.375 and 0.5 the half-beat step,
    // 1.5 and 2 the two-beat step.
    const StyleCounts expected { { 68, 114, 9, 4, 3, 9 }, 7, 75, 74, 73, 14, 55, 6, 50, 47, { 104, 62, 49, 45 } };
    // The numbers can be cross-checked. The three step counts, 14 + 55 + 6, make up all 75 delays.
    // The reverbs add up to 207, of which 9 are Shimmer, and 7 of the other 198 depart from the
    // standard.
    EXPECT_EQ (all, expected);
}

// Collects the sources in a set, so an LFO that feeds three destinations counts once. The LFO
// sources are consecutive numbers starting at lfo1, which makes the range test enough.
int lfosInUse (const Patch& p)
{
    std::set<int> lfos;
    for (const auto& slot : p.modSlots)
        if (slot.source >= modsrc::lfo1 && slot.source < modsrc::lfo1 + kNumLfos)
            lfos.insert (slot.source);
    return (int) lfos.size();
}

// Counts occupied slots whatever their source, so velocity and macro routes use up the same
// allowance as LFO routes.
int routes (const Patch& p)
{
    int n = 0;
    for (const auto& slot : p.modSlots)
        n += slot.source != modsrc::none ? 1 : 0;
    return n;
}

// True when a slot leads from an LFO to the fine tuning of one of the oscillators. The slot stores
// its destination as one number, so valueIndex() is used to turn module, oscillator and parameter
// into that number. Depth is not looked at.
bool hasVibrato (const Patch& p)
{
    for (const auto& slot : p.modSlots)
        for (int osc = 0; osc < kNumOscillators; ++osc)
            if (slot.source >= modsrc::lfo1 && slot.source < modsrc::lfo1 + kNumLfos
                && slot.dest == paramRegistry().valueIndex (ModuleType::osc, osc, paramIndexInModule (ModuleType::osc, "fine")))
                return true;
    return false;
}

// Searches the first rack and compares the kind alone, whatever the unit's settings are.
bool hasUnit (const Patch& p, FxType kind)
{
    for (const auto& node : p.racks[0])
        if (node.unit->kind == kind)
            return true;
    return false;
}

// Rules that hold for a whole category are checked preset by preset. Habits that some basses
// depart from are tallied instead and compared after the loop.
TEST_F (FactoryLibraryTest, CategoryHabits)
{
    int basses = 0, bassesWithSub = 0, bassesEndingMonoBass = 0;
    for (const auto& e : library())
    {
        SCOPED_TRACE (e.name);
        const auto& p = e.patch;
        EXPECT_LE (lfosInUse (p), 4);
        EXPECT_LE (routes (p), 6);

        const auto global = [&p] (const char* id) { return patchParam (p, ModuleType::global, 0, id); };
        if (e.category == "Bass" || e.category == "Lead")
        {
            EXPECT_EQ (global ("mono"), 1.0f);
        }
        if (e.category == "Bass")
        {
            ++basses;
            EXPECT_FALSE (hasUnit (p, FxType::Reverb));
            // Counts a sub oscillator when it is enabled, one octave down and of shape 0, all at
            // once. One of the ten basses does not meet this.
            bassesWithSub += patchParam (p, ModuleType::sub, 0, "enable") == 1.0f
                                    && patchParam (p, ModuleType::sub, 0, "octave") == -1.0f
                                    && patchParam (p, ModuleType::sub, 0, "shape") == 0.0f
                                ? 1
                                : 0;
            const auto& rack = p.racks[0];
            // The Utility has to be the last unit in the rack; one placed earlier does not count.
            // The test for an empty rack must come first, as back() needs an element.
            bassesEndingMonoBass += ! rack.empty() && rack.back().unit->kind == FxType::Utility
                                            && fxValue (*rack.back().unit, "monoBass") == 1.0f
                                        ? 1
                                        : 0;
        }
        if (e.category == "Guitar")
        {
            EXPECT_TRUE (usesOscType (p, 5.0f)); // Physical
        }
        if (e.category == "Woodwind")
        {
            EXPECT_TRUE (usesOscType (p, 6.0f)); // Additive
            EXPECT_TRUE (hasVibrato (p));
        }
        if (e.category == "Arp")
        {
            EXPECT_EQ (global ("arpOn"), 1.0f);
            bool syncedDelay = false;
            // One tempo-synced delay is enough, and other delays in the rack may run free.
            for (const auto& node : p.racks[0])
                syncedDelay = syncedDelay || (node.unit->kind == FxType::Delay && fxValue (*node.unit, "bpm") == 1.0f);
            EXPECT_TRUE (syncedDelay);
        }
        if (e.category == "Seq")
        {
            // A sequence may come from the arpeggiator or from a clip. In both cases the global
            // switch has to be on, so a stored clip four beats long does not count while clipOn is
            // 0.
            const bool pattern = global ("arpOn") == 1.0f && p.sequencer.arps[0].shape == 19;
            const bool fourBeatClip = global ("clipOn") == 1.0f && p.sequencer.clips[0].regionEnd == 4.0;
            EXPECT_TRUE (pattern || fourBeatClip);
        }
    }
    // Also guards the checks inside the loop: if the category text changed, the Bass branch would
    // be skipped without a failure, and this count would drop to 0.
    EXPECT_EQ (basses, 10);
    EXPECT_EQ (bassesWithSub, 9);
    EXPECT_EQ (bassesEndingMonoBass, 5);
}

// The table lists what differs between the nine Arp presets. Rate, shift and transpose shape are
// the same for all of them and are written into the loop.
TEST_F (FactoryLibraryTest, ArpSettingsAsListed)
{
    struct ArpCase
    {
        const char* name;
        // Compared with the arpeggiator's shape field.
        int mode;
        float gate;
        int range;
    };
    const ArpCase cases[] = { { "ARP - Crystal Steps", 0, 60, 2 },   { "ARP - Neon Runner", 2, 70, 1 },
                              { "ARP - Pluck Cascade", 10, 90, 2 },  { "ARP - Acid Sixteenths", 15, 55, 1 },
                              { "ARP - Glass Triplets", 4, 70, 1 },  { "ARP - Thumb Piano Run", 6, 85, 0 },
                              { "ARP - Drifting Prism", 2, 65, 2 },  { "ARP - Rain On Tin", 14, 55, 2 },
                              { "ARP - Breathing Pulse", 10, 60, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& arp = entry (c.name).patch.sequencer.arps[0];
        EXPECT_EQ (arp.shape, c.mode);
        EXPECT_EQ (arp.rate, 0.5f);
        EXPECT_EQ (arp.gate, c.gate);
        EXPECT_EQ (arp.range, c.range);
        EXPECT_EQ (arp.shift, 12);
        EXPECT_EQ (arp.transposeShape, 0);
    }
}

TEST_F (FactoryLibraryTest, ChordsPlayTheirChordFromClipSlotOne)
{
    struct Chord
    {
        const char* clipName;
        std::vector<int> notes;
    };
    // Notes are MIDI numbers built up from 60. Min7, for example, is 60, 63, 67, 70, which is 0,
    // 3, 7 and 10 semitones above the root.
    const std::map<juce::String, Chord> chords {
        { "CH - Deep House Minor 7", { "Min7", { 60, 63, 67, 70 } } },
        { "CH - Major 9 Stab", { "Maj9", { 60, 64, 67, 71, 74 } } },
        { "CH - Organ Sus Chord", { "Sus4", { 60, 65, 67, 72 } } },
        { "CH - Lofi Keys Chord", { "Min9", { 60, 63, 67, 70, 74 } } },
        { "CH - Trance Power Chord", { "Power", { 60, 67, 72, 76 } } },
        { "CH - Neo Soul Minor 9", { "Min9", { 60, 63, 67, 70, 74 } } },
        { "CH - Dub Techno Stab", { "Dub", { 60, 63, 67, 70 } } },
        { "CH - Glass Sus Shimmer", { "Sus2", { 60, 62, 67, 72 } } },
    };
    // Walks the library and not the table, so a new Chord preset without a row fails at the lookup
    // below.
    for (const auto& e : library())
    {
        if (e.category != "Chord")
            continue;
        SCOPED_TRACE (e.name);
        const auto chord = chords.find (e.name);
        ASSERT_NE (chord, chords.end());
        const auto& p = e.patch;
        const auto& clip = p.sequencer.clips[0];
        EXPECT_EQ (patchParam (p, ModuleType::global, 0, "clipOn"), 1.0f);
        EXPECT_EQ (p.sequencer.spanClip, 0);
        EXPECT_EQ (clip.span, 1);
        EXPECT_EQ (clip.playMode, 8);
        EXPECT_EQ (clip.regionEnd, 1.0);
        EXPECT_EQ (clip.name, chord->second.clipName);
        std::vector<int> notes;
        for (const auto& n : clip.notes)
        {
            notes.push_back (n.note);
            // Every note starts at 0 and lasts 1.0, the same as the region's end, so the chord
            // sounds together and fills the region.
            EXPECT_EQ (n.start, 0.0);
            EXPECT_EQ (n.length, 1.0);
            EXPECT_FLOAT_EQ (n.velocity, 0.787f);
        }
        // Compares the vectors in order, so the clip has to store its notes in the order listed,
        // from low to high.
        EXPECT_EQ (notes, chord->second.notes);
    }
}

//==============================================================================
TEST_F (FactoryLibraryTest, LoopsAreDrumKitsPlayingAGroove)
{
    // Lists six of the eight Loop presets. Bassline Groove and Minor Pulse Groove are not held to
    // these clip settings.
    for (const char* name : { "LP - Four On The Floor", "LP - Boom Bap Groove", "LP - Breakbeat", "LP - Trap Hats",
                              "LP - Shuffle House", "LP - Dusty Hip Hop" })
    {
        const auto& e = entry (name);
        SCOPED_TRACE (e.name);
        EXPECT_EQ (e.category, "Loop");
        EXPECT_EQ (e.patch.category, "Loop");
        const auto& clip = e.patch.sequencer.clips[0];
        EXPECT_EQ (clip.name, "Groove");
        EXPECT_EQ (clip.span, 3);
        EXPECT_TRUE (clip.launchRetrig);
        EXPECT_TRUE (clip.noteGate);
        EXPECT_EQ (clip.launchQuant, 0);
        EXPECT_EQ (clip.regionEnd, 4.0);
        EXPECT_FALSE (clip.notes.empty());
        EXPECT_EQ (e.patch.sequencer.spanClip, 0);
        EXPECT_EQ (patchParam (e.patch, ModuleType::global, 0, "clipOn"), 1.0f);
    }
    const auto& trap = entry ("LP - Trap Hats").patch.sequencer.clips[0].notes;
    // Fatal, because the third note is read right after it.
    ASSERT_EQ (trap.size(), 18u);
    EXPECT_EQ (trap[2].note, 72);
    EXPECT_EQ (trap[2].length, 0.06);
    EXPECT_FLOAT_EQ (trap[2].velocity, 0.9f);
}

TEST_F (FactoryLibraryTest, DrumKitRecipe)
{
    const auto& long808 = entry ("DK - Long 808 Kit").patch;
    EXPECT_FLOAT_EQ (patchParam (long808, ModuleType::env, 0, "decay"), 1.5f);
    // Oscillators are counted from 0, so this is the second one, which starts at key 48. The next
    // line checks that the third reaches 127, the highest MIDI note.
    EXPECT_EQ (patchParam (long808, ModuleType::osc, 1, "keyMin"), 48.0f);
    EXPECT_EQ (patchParam (long808, ModuleType::osc, 2, "keyMax"), 127.0f);
    EXPECT_EQ (patchParam (long808, ModuleType::lfo, 0, "mode"), 2.0f);

    // Velocity shapes level and hat brightness only in the kits with character.
    EXPECT_EQ (routesFrom (entry ("DK - Live Room Kit").patch, modsrc::velocity), 2);
    EXPECT_EQ (routesFrom (entry ("DK - Electro Kit").patch, modsrc::velocity), 0);

    // Reads mode and wet, in that order, from the first unit in the first rack. Both positions are
    // looked up for Distortion, so the pair has meaning only if the kind check passes.
    const auto distortionOf = [] (const char* name)
    {
        const auto& unit = entry (name).patch.racks[0].front().unit;
        EXPECT_EQ (unit->kind, FxType::Distortion) << name;
        return std::pair { unit->values[(size_t) fx::findFxParam (FxType::Distortion, "mode")].load(),
                           unit->values[(size_t) fx::findFxParam (FxType::Distortion, "wet")].load() };
    };
    EXPECT_EQ (distortionOf ("DK - Boom Bap Kit"), std::pair (18.0f, 40.0f)); // Bitcrush
    EXPECT_EQ (distortionOf ("DK - Electro Kit"), std::pair (1.0f, 100.0f));  // Soft Clip
    EXPECT_EQ (entry ("DK - Dusty Tape Kit").patch.racks[0].front().unit->kind, FxType::Tape); // crush ignored
}

// Compares presets from one family whose recipes were given different arguments, and checks that a
// part which is switched off leaves nothing behind: no oscillator, no modulation route, no effect
// unit.
TEST_F (FactoryLibraryTest, FamilyRecipesLeaveOutWhatTheirArgumentsSwitchOff)
{
    const auto& pipes = entry ("ORG - Church Pipes").patch;
    EXPECT_EQ (patchParam (pipes, ModuleType::osc, 2, "enable"), 0.0f);
    for (int lfo = 0; lfo < 10; ++lfo)
        EXPECT_EQ (routesFrom (pipes, (ModSource) (modsrc::lfo1 + lfo)), 0);
    for (const auto& node : pipes.racks[0])
        EXPECT_NE (node.unit->kind, FxType::Distortion);

    const auto& rock = entry ("ORG - Rock Organ").patch;
    EXPECT_EQ (patchParam (rock, ModuleType::osc, 2, "enable"), 1.0f);
    // Level 0 is not the same as switched off. Here the third oscillator is enabled with a base
    // level of 0, while in Church Pipes it is disabled.
    EXPECT_EQ (patchParam (rock, ModuleType::osc, 2, "level"), 0.0f);
    // Checks the sum for the first two LFOs, so how the two routes are divided between them is
    // left open.
    EXPECT_EQ (routesFrom (rock, modsrc::lfo1) + routesFrom (rock, (ModSource) (modsrc::lfo1 + 1)), 2);

    const auto& hoover = entry ("HV - Mentasm Rave").patch;
    // The product is -9.375. Writing it as a factor of -12 keeps the scaling visible, and the
    // comparison allows for float rounding.
    EXPECT_FLOAT_EQ (patchParam (hoover, ModuleType::mod, 1, "amount"), -12.0f * 0.78125f);
    EXPECT_EQ (patchParam (hoover, ModuleType::global, 0, "mono"), 1.0f);

    EXPECT_EQ (entry ("PNO - Lofi Tape Piano").patch.racks[0].size(), 4u);
    EXPECT_EQ (entry ("PNO - Grand Hall").patch.racks[0].size(), 2u);
    EXPECT_FLOAT_EQ (patchParam (entry ("EP - Dirty Wurl").patch, ModuleType::global, 0, "amp"), 0.2f);
}

// Spot checks on presets from three categories, each picking a few values that a slip in the
// recipe would change.
TEST_F (FactoryLibraryTest, WrittenRecipes)
{
    const auto& clap = entry ("DR - Clap").patch;
    EXPECT_EQ (patchParam (clap, ModuleType::osc, 0, "enable"), 0.0f);
    EXPECT_EQ (patchParam (clap, ModuleType::route, 3, "dest"), 0.0f);
    EXPECT_EQ (clap.lfoShapes[0].points.size(), 17u);

    const auto& starter = entry ("TPL - Subtractive Starter").patch;
    EXPECT_EQ (starter.macroNames[0], "Cutoff");
    EXPECT_EQ (patchParam (starter, ModuleType::macro, 0, "value"), 50.0f);
    // The macro named "Cutoff" has index 0 in macroNames and in the macro module, yet its source
    // is called macro1. The route sits in the second slot, so the order of the slots is checked
    // too.
    EXPECT_EQ (starter.modSlots[1].source, modsrc::macro1);

    EXPECT_EQ (entry ("SEQ - Acid Pattern").patch.sequencer.arps[0].pattern.size(), 16u);
}

} // namespace

} // namespace factoryLibraryTests
