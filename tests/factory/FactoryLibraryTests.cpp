#include "factory/FactoryLibrary.h"

#include "engine/EngineConfig.h"
#include "fx/FxType.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using namespace nemra;

const FactoryLibrary& library()
{
    static const FactoryLibrary built = buildFactoryLibrary();
    return built;
}

const FactoryPreset& entry (const char* name)
{
    for (const auto& e : library())
        if (e.name == name)
            return e;
    ADD_FAILURE() << "no entry " << name;
    return library().front();
}

int routesFrom (const Patch& p, ModSource source)
{
    int n = 0;
    for (const auto& slot : p.modSlots)
        n += slot.source == source ? 1 : 0;
    return n;
}

TEST (FactoryLibrary, EntriesInLibraryOrder)
{
    // Every name of the catalogue in library order; the library lists them in that order.
    const char* const expected[] = {
        "ARP - Crystal Steps", "ARP - Neon Runner", "ARP - Pluck Cascade", "ARP - Acid Sixteenths",
        "ARP - Glass Triplets", "ARP - Thumb Piano Run", "ARP - Drifting Prism", "ARP - Rain On Tin",
        "ARP - Breathing Pulse", "BS - Deep Sub", "BS - Reese Tension", "BS - Rubber Pluck", "BS - Growl Machine",
        "BS - FM Slap", "BS - Acid Line 303", "BS - Pick Bass", "BS - Wobble Engine", "BS - Velvet Finger",
        "BS - Neuro Twist", "BL - Classic FM Bell", "BL - Tubular Chime", "BL - Glass Harmonica", "BL - Music Box",
        "BL - Metal Bar Strike", "BL - Frozen Carillon", "BL - Shimmer Chimes", "BL - Temple Gong",
        "BL - Ice Crystal Keys", "BR - Synth Brass Stab", "BR - Trumpet Lead", "BR - French Horn Swell",
        "BR - Section Swells", "BR - Trombone Slide", "BR - Breathing Horns", "BR - Eighties Power Brass",
        "BR - Muted Trumpet Solo", "CH - Deep House Minor 7", "CH - Major 9 Stab", "CH - Organ Sus Chord",
        "CH - Lofi Keys Chord", "CH - Trance Power Chord", "CH - Neo Soul Minor 9", "CH - Dub Techno Stab",
        "CH - Glass Sus Shimmer", "DR - Punch Kick", "DR - Tight Snare", "DR - Closed Hat", "DR - Open Hat",
        "DR - Clap", "DR - Tom", "DR - Rumble Kick", "DR - Brush Snare", "DR - Wood Rim", "DK - Electro Kit",
        "DK - Boom Bap Kit", "DK - Tight House Kit", "DK - Long 808 Kit", "DK - Crunch Kit", "DK - Live Room Kit",
        "DK - Dusty Tape Kit", "DK - Industrial Kit", "EP - Tine Classic", "EP - Suitcase Tremolo",
        "EP - Bright DX Keys", "EP - Dirty Wurl", "EP - Soft Velvet", "EP - Phaser Dream", "EP - Wurly Overdrive",
        "EP - Lofi Dream Keys", "GTR - Nylon String", "GTR - Steel Acoustic", "GTR - Clean Electric",
        "GTR - Overdrive Rhythm", "GTR - Palm Mute Chug", "GTR - Twelve String", "GTR - Ambient Swells",
        "GTR - Funk Wah", "HIT - Cinematic Boom", "HIT - Orchestra Stab", "HIT - Metal Impact", "HIT - Reverse Swell",
        "HIT - Sub Drop", "HIT - Thunder Crack", "HIT - Glass Shatter", "HIT - Tape Stop Boom", "HV - Classic Hoover",
        "HV - Mentasm Rave", "HV - Dark Hoover", "HV - Screaming Hoover", "HV - Soft Hoover Pad", "HV - Siren Hoover",
        "HV - Hoover Choir", "HV - Rave Bass Hoover", "INS - Koto", "INS - Sitar Drone", "INS - Banjo Pick",
        "INS - Harp", "INS - Steel Pan", "INS - Hang Drum", "INS - Oud Taqsim", "INS - Dulcimer Shimmer",
        "KEY - Clavinet Funk", "KEY - Harpsichord", "KEY - Synth Keys", "KEY - Celesta", "KEY - Toy Piano",
        "KEY - Wah Clav", "KEY - Tape Flute Mellotron", "KEY - Analog Poly Keys", "LD - Super Saw Lead",
        "LD - Square Chiptune", "LD - Analog Mono", "LD - Whistle Sine", "LD - Screamer", "LD - FM Brass Lead",
        "LD - Singing Saw", "LD - Glide Sync Lead", "LD - Theremin Ghost", "LP - Four On The Floor",
        "LP - Boom Bap Groove", "LP - Breakbeat", "LP - Trap Hats", "LP - Bassline Groove", "LP - Shuffle House",
        "LP - Dusty Hip Hop", "LP - Minor Pulse Groove", "MAL - Marimba", "MAL - Vibraphone", "MAL - Xylophone",
        "MAL - Kalimba", "MAL - Glockenspiel", "MAL - Bowed Vibes", "MAL - Wooden Steps", "MAL - Gamelan Bonang",
        "ORC - String Ensemble", "ORC - Pizzicato", "ORC - Timpani", "ORC - Brass Section", "ORC - Choir Aahs",
        "ORC - Tremolo Cellos", "ORC - Flute Ensemble", "ORC - Epic Brass Swell", "ORG - Drawbar Jazz",
        "ORG - Rock Organ", "ORG - Church Pipes", "ORG - Combo Farfisa", "ORG - Gospel Swell", "ORG - Leslie Ramp",
        "ORG - Cathedral Reeds", "ORG - Lofi Chord Organ", "PD - Warm Analog Pad", "PD - Glass Atmosphere",
        "PD - Choir Heaven", "PD - Dark Drone Pad", "PD - Additive Shimmer", "PD - Strings Of Dawn",
        "PD - Northern Lights", "PD - Tidal Motion", "PD - Warm Tape Memories", "PNO - Grand Hall",
        "PNO - Felt Upright", "PNO - Bright Pop Piano", "PNO - Lofi Tape Piano", "PNO - Distant Memory",
        "PNO - Night Felt", "PNO - Prepared Piano", "PNO - Cinematic Echo Piano", "PL - Classic Saw Pluck",
        "PL - Physical Harp Pluck", "PL - Future Bass Pluck", "PL - Bell Pluck", "PL - Mallet Pluck",
        "PL - Digital Zap Pluck", "PL - Dewdrop", "PL - Tropical Marimba Pluck", "PL - Wandering Saw Pluck",
        "SEQ - Acid Pattern", "SEQ - Arpeggiated Chords", "SEQ - Plucked Ostinato", "SEQ - Gated Trance",
        "SEQ - Berlin School", "SEQ - Polyrhythm Bells", "SEQ - Dark Pulse Bass", "SEQ - Morse Signals",
        "FX - Laser Zap", "FX - Riser Noise", "FX - Wind Gusts", "FX - Alarm Siren", "FX - Downlifter",
        "FX - Robot Talk", "FX - Sonar Ping", "FX - Radio Tuner", "FX - Spaceship Hum", "SC - Ocean Of Glass",
        "SC - Deep Space Drone", "SC - Haunted Strings", "SC - Evolving Choirs", "SC - Rain Machine",
        "SC - Forest At Dawn", "SC - Frozen Lake", "SC - Machine Heart", "STR - Solo Cello", "STR - Solina Ensemble",
        "STR - Tremolo Strings", "STR - Plucked Harp Strings", "STR - Cinematic Legato", "STR - Chamber Quartet",
        "STR - Spiccato Strings", "STR - Glass Harmonics", "SYN - Jupiter Brass", "SYN - Sync Sweeper",
        "SYN - PWM Strings", "SYN - FM Digital Lead", "SYN - Additive Morph", "SYN - Juno Dream",
        "SYN - Morphing Wavetable", "SYN - Prophet Sync Keys", "TPL - Init Wavetable", "TPL - Subtractive Starter",
        "TPL - Init FM4", "TPL - Init Physical", "TPL - Init Additive", "TPL - Arp Starter", "VOX - Vowel Morph",
        "VOX - Talkbox Lead", "VOX - Breathy Choir", "VOX - Robot Choir", "VOX - Ooh Pad", "VOX - Whispering Ghosts",
        "VOX - Soul Aah Lead", "VOX - Choir Of Machines", "WW - Flute", "WW - Clarinet", "WW - Oboe",
        "WW - Breathy Sax", "WW - Pan Flute", "WW - Shakuhachi", "WW - Bassoon", "WW - Recorder Consort",
    };

    std::set<juce::String> lowerNames;
    size_t next = 0;
    for (const auto& e : library())
    {
        while (next < std::size (expected) && e.name != expected[next])
            ++next;
        EXPECT_LT (next, std::size (expected)) << e.name << " is not in the catalogue, or out of order";
        ++next;
        EXPECT_EQ (e.patch.name, e.name);
        EXPECT_EQ (e.patch.category, e.category);
        EXPECT_EQ (juce::File::createLegalFileName (e.name), e.name);
        EXPECT_TRUE (lowerNames.insert (e.name.toLowerCase()).second) << e.name;
    }
    EXPECT_EQ (entry ("E" "P - Tine Classic").category, "E Piano");
}

TEST (FactoryLibrary, LoopsAreDrumKitsPlayingAGroove)
{
    for (const auto& e : library())
    {
        // The two melodic loops are direct recipes with clips of their own.
        if (! e.name.startsWith ("LP - ") || e.name == "LP - Bassline Groove" || e.name == "LP - Minor Pulse Groove")
            continue;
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
    ASSERT_EQ (trap.size(), 18u);
    EXPECT_EQ (trap[2].note, 72);
    EXPECT_EQ (trap[2].length, 0.06);
    EXPECT_FLOAT_EQ (trap[2].velocity, 0.9f);
}

TEST (FactoryLibrary, DrumKitRecipe)
{
    const auto& long808 = entry ("DK - Long 808 Kit").patch;
    EXPECT_FLOAT_EQ (patchParam (long808, ModuleType::env, 0, "decay"), 1.5f);
    EXPECT_EQ (patchParam (long808, ModuleType::osc, 1, "keyMin"), 48.0f);
    EXPECT_EQ (patchParam (long808, ModuleType::osc, 2, "keyMax"), 127.0f);
    EXPECT_EQ (patchParam (long808, ModuleType::lfo, 0, "mode"), 2.0f);

    // Velocity shapes level and hat brightness only in the kits with character.
    EXPECT_EQ (routesFrom (entry ("DK - Live Room Kit").patch, modsrc::velocity), 2);
    EXPECT_EQ (routesFrom (entry ("DK - Electro Kit").patch, modsrc::velocity), 0);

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

TEST (FactoryLibrary, FamilyRecipesLeaveOutWhatTheirArgumentsSwitchOff)
{
    const auto& pipes = entry ("ORG - Church Pipes").patch;
    EXPECT_EQ (patchParam (pipes, ModuleType::osc, 2, "enable"), 0.0f);
    for (int lfo = 0; lfo < 10; ++lfo)
        EXPECT_EQ (routesFrom (pipes, (ModSource) (modsrc::lfo1 + lfo)), 0);
    for (const auto& node : pipes.racks[0])
        EXPECT_NE (node.unit->kind, FxType::Distortion);

    const auto& rock = entry ("ORG - Rock Organ").patch;
    EXPECT_EQ (patchParam (rock, ModuleType::osc, 2, "enable"), 1.0f);
    EXPECT_EQ (patchParam (rock, ModuleType::osc, 2, "level"), 0.0f);
    EXPECT_EQ (routesFrom (rock, modsrc::lfo1) + routesFrom (rock, (ModSource) (modsrc::lfo1 + 1)), 2);

    const auto& hoover = entry ("HV - Mentasm Rave").patch;
    EXPECT_FLOAT_EQ (patchParam (hoover, ModuleType::mod, 1, "amount"), -12.0f * 0.78125f);
    EXPECT_EQ (patchParam (hoover, ModuleType::global, 0, "mono"), 1.0f);

    EXPECT_EQ (entry ("PNO - Lofi Tape Piano").patch.racks[0].size(), 4u);
    EXPECT_EQ (entry ("PNO - Grand Hall").patch.racks[0].size(), 2u);
    EXPECT_FLOAT_EQ (patchParam (entry ("EP - Dirty Wurl").patch, ModuleType::global, 0, "amp"), 0.2f);
}

TEST (FactoryLibrary, WrittenRecipes)
{
    const auto& clap = entry ("DR - Clap").patch;
    EXPECT_EQ (patchParam (clap, ModuleType::osc, 0, "enable"), 0.0f);
    EXPECT_EQ (patchParam (clap, ModuleType::route, 3, "dest"), 0.0f);
    EXPECT_EQ (clap.lfoShapes[0].points.size(), 17u);

    const auto& chord = entry ("CH - Deep House Minor 7").patch.sequencer.clips[0];
    EXPECT_EQ (chord.name, "Min7");
    EXPECT_EQ (chord.notes.size(), 4u);
    EXPECT_EQ (chord.span, 1);

    const auto& starter = entry ("TPL - Subtractive Starter").patch;
    EXPECT_EQ (starter.macroNames[0], "Cutoff");
    EXPECT_EQ (patchParam (starter, ModuleType::macro, 0, "value"), 50.0f);
    EXPECT_EQ (starter.modSlots[1].source, modsrc::macro1);

    EXPECT_EQ (entry ("ARP - Crystal Steps").patch.sequencer.arps[0].gate, 60.0f);
    EXPECT_EQ (entry ("SEQ - Acid Pattern").patch.sequencer.arps[0].pattern.size(), 16u);
}

} // namespace
