/*
 * Checks chosen entries of the factory library against values written out here: the notes and
 * settings of sequenced presets, the sound source and pitch modulation of the woodwinds, and the
 * bare state of the init templates. The tests read the library through the fixture, pick entries
 * by name or category, and change nothing in them. The sequence test is driven by a table: each
 * row's compact note text is parsed into notes and compared with the clip or arpeggiator pattern
 * stored in the patch.
 */
#include "factory/FactoryLibrary.h"

#include "FactoryLibraryTestSupport.h"
#include "engine/EngineConfig.h"
#include "model/ParamRegistry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

namespace factoryRecipesTests
{

namespace
{

using namespace nemra;

// The inherited library() is also called from patchOf, a plain function with no test object, so it
// has to stay static and public.
class FactoryRecipes : public test::WholeFactoryLibrary
{
};

// The result refers into the library, so library() must hand out a container that lasts, not a
// temporary. A missing name records a non-fatal failure and yields the first entry; the caller
// then goes on comparing, and later mismatches under that name follow from the failed lookup. The
// library must not be empty, since front() needs an entry.
const Patch& patchOf (const juce::String& name)
{
    const auto& library = FactoryRecipes::library();
    for (const auto& e : library)
        if (e.name == name)
            return e.patch;
    ADD_FAILURE() << "no entry " << name;
    return library.front().patch;
}

float global (const Patch& p, const char* id) { return patchParam (p, ModuleType::global, 0, id); }

/** "note/start" or "note/start/x" items; x is a length for clips and a velocity for patterns. */
struct Expected
{
    const char* name;
    // True checks clip 0 and reads clipName; false checks arpeggiator 0 and reads the gate and
    // wrap fields. The fields of the other kind are not read, so their zeros mean nothing.
    bool clip;
    float gate;        // patterns
    int wrapRange;     // patterns
    int wrapTranspose; // patterns
    const char* clipName;
    // Rows whose items all carry their own value leave the default at 0, as "SEQ - Morse Signals"
    // does here and "SEQ - Dark Pulse Bass" does for velocity.
    double noteLength; // unless the item gives its own
    float velocity;    // unless the item gives its own
    // Items are separated by white space and must be in stored order, because the whole vectors
    // are compared.
    const char* notes;
};

// The sequencer settings of the melodic loops and the Seq presets as the catalogue gives them.
const Expected kSequences[] = {
    { "LP - Bassline Groove", true, 0, 0, 0, "Bassline", 0.2, 0.787f,
      "48/0 48/0.5 60/0.75 48/1.25 51/1.75 48/2 55/2.5 48/3 58/3.5 48/3.75" },
    { "LP - Minor Pulse Groove", true, 0, 0, 0, "Pulse", 0.2, 0.787f,
      "60/0 67/0.25 63/0.5 72/0.75 60/1 67/1.25 63/1.5 70/1.75 58/2 65/2.25 62/2.5 70/2.75 56/3 63/3.25 60/3.5 67/3.75" },
    { "SEQ - Acid Pattern", false, 60, 24, 1, "", 0.2, 0.5f,
      "0/0 0/0.25 12/0.5 0/0.75 3/1 0/1.25 15/1.5 0/1.75 0/2 10/2.25 0/2.5 12/2.75 7/3 0/3.25 5/3.5 3/3.75" },
    { "SEQ - Arpeggiated Chords", false, 70, 0, 12, "", 0.2, 0.5f,
      "0/0 1/0.25 2/0.5 3/0.75 2/1 1/1.25 0/1.5 4/1.75 0/2 1/2.25 2/2.5 5/2.75 2/3 1/3.25 -1/3.5 1/3.75" },
    { "SEQ - Plucked Ostinato", false, 80, 24, 1, "", 0.2, 0.5f,
      "0/0 7/0.25 12/0.5 7/0.75 0/1 7/1.25 12/1.5 15/1.75 0/2 7/2.25 12/2.5 7/2.75 0/3 5/3.25 10/3.5 12/3.75" },
    { "SEQ - Gated Trance", false, 100, 0, 12, "", 0.18, 0.5f,
      "0/0 0/0.5 0/0.75 0/1.25 0/1.75 0/2 0/2.5 0/2.75 0/3.25 0/3.5" },
    { "SEQ - Berlin School", true, 0, 0, 0, "Sequence", 0.2, 0.787f,
      "48/0 55/0.25 60/0.5 63/0.75 48/1 55/1.25 58/1.5 63/1.75 48/2 55/2.25 60/2.5 65/2.75 48/3 53/3.25 58/3.5 62/3.75" },
    { "SEQ - Polyrhythm Bells", false, 90, 24, 1, "", 0.6, 0.6f, "0/0 7/0.75 12/1.5 19/2.25 12/3 7/3.75" },
    { "SEQ - Dark Pulse Bass", false, 55, 24, 1, "", 0.2, 0,
      "0/0/0.9 0/0.25/0.45 12/0.5/0.45 0/0.75/0.45 0/1/0.9 0/1.25/0.45 10/1.5/0.45 0/1.75/0.45 0/2/0.9 "
      "0/2.25/0.45 12/2.5/0.45 0/2.75/0.45 0/3/0.9 7/3.25/0.45 0/3.5/0.45 5/3.75/0.45" },
    { "SEQ - Morse Signals", true, 0, 0, 0, "Morse", 0, 0.787f,
      "72/0/0.1 72/0.25/0.1 79/0.75/0.3 72/1.5/0.1 84/1.75/0.1 79/2/0.3 72/2.75/0.1 72/3/0.1 75/3.25/0.1 79/3.5/0.3" },
};

TEST_F (FactoryRecipes, SequencerSettingsAsTheCatalogueGivesThem)
{
    for (const auto& x : kSequences)
    {
        SCOPED_TRACE (x.name);
        const auto& p = patchOf (x.name);
        const auto& seq = p.sequencer;
        // Set to the note list of the kind the row names, so that one parse and comparison serves
        // both.
        const std::vector<SeqNote>* notes = nullptr;
        if (x.clip)
        {
            const auto& clip = seq.clips[0];
            EXPECT_EQ (global (p, "clipOn"), 1.0f);
            EXPECT_EQ (global (p, "arpOn"), 0.0f);
            EXPECT_EQ (clip.name, x.clipName);
            EXPECT_EQ (clip.regionEnd, 4.0);
            EXPECT_EQ (clip.span, 1);
            EXPECT_EQ (clip.playMode, 0);
            EXPECT_EQ (seq.spanClip, 0);
            notes = &clip.notes;
        }
        else
        {
            const auto& arp = seq.arps[0];
            EXPECT_EQ (global (p, "arpOn"), 1.0f);
            EXPECT_EQ (arp.shape, kArpShapePattern);
            EXPECT_EQ (arp.patternLength, 4.0);
            EXPECT_EQ (arp.rate, 0.5f);
            EXPECT_EQ (arp.gate, x.gate);
            EXPECT_EQ (arp.wrapRange, x.wrapRange);
            EXPECT_EQ (arp.wrapTranspose, x.wrapTranspose);
            notes = &arp.pattern;
        }

        std::istringstream items (x.notes);
        std::vector<SeqNote> expected;
        for (std::string item; items >> item;)
        {
            // The -1 means that no third part was given. In a pattern row "0/0.25/0.45" is note 0
            // at 0.25 with velocity 0.45 and the row's length; in a clip row "72/0/0.1" is note 72
            // at 0 with length 0.1 and the row's velocity.
            double field[3] = { 0, 0, -1 };
            std::istringstream parts (item);
            char slash = 0;
            parts >> field[0] >> slash >> field[1];
            // This read fails at the end of a two-part item, which leaves the third field at -1.
            if (parts >> slash)
                parts >> field[2];
            const bool third = field[2] >= 0;
            const double length = x.clip && third ? field[2] : x.noteLength;
            const float velocity = ! x.clip && third ? (float) field[2] : x.velocity;
            expected.push_back (makeSeqNote (field[1], length, (int) field[0], velocity));
        }
        EXPECT_EQ (*notes, expected);
    }
}

TEST_F (FactoryRecipes, EveryWoodwindIsAdditiveWithVibrato)
{
    int woodwinds = 0;
    for (const auto& e : library())
    {
        if (e.category != "Woodwind")
            continue;
        SCOPED_TRACE (e.name);
        ++woodwinds;
        const auto& p = e.patch;
        // One enabled oscillator of type 6, the type that the additive init template is also
        // checked for, is enough.
        bool additive = false;
        for (int osc = 0; osc < 3; ++osc)
            additive |= patchParam (p, ModuleType::osc, osc, "enable") == 1.0f
                        && patchParam (p, ModuleType::osc, osc, "type") == 6.0f;
        EXPECT_TRUE (additive);

        // Vibrato: an LFO on the fine tuning of an oscillator.
        const int fine = paramIndexInModule (ModuleType::osc, "fine");
        // slot.dest holds a patch-wide value index, so the module's own index for "fine" goes
        // through valueIndex for each oscillator. The ten sources from lfo1 on count as LFOs.
        bool vibrato = false;
        for (const auto& slot : p.modSlots)
            for (int osc = 0; osc < 3; ++osc)
                vibrato |= slot.source >= modsrc::lfo1 && slot.source < modsrc::lfo1 + 10
                           && slot.dest == paramRegistry().valueIndex (ModuleType::osc, osc, fine);
        EXPECT_TRUE (vibrato);
    }
    // Without this count the test would pass with no check made if the category were renamed or
    // empty.
    EXPECT_EQ (woodwinds, 8);
}

TEST_F (FactoryRecipes, InitTemplatesAreOneBareOscillator)
{
    const std::pair<const char*, float> inits[] = {
        { "TPL - Init Wavetable", 0.0f }, { "TPL - Init FM4", 7.0f }, { "TPL - Init Physical", 5.0f },
        { "TPL - Init Additive", 6.0f },
    };
    for (const auto& [name, type] : inits)
    {
        SCOPED_TRACE (name);
        const auto& p = patchOf (name);
        EXPECT_EQ (patchParam (p, ModuleType::osc, 0, "enable"), 1.0f);
        EXPECT_EQ (patchParam (p, ModuleType::osc, 0, "type"), type);
        EXPECT_EQ (patchParam (p, ModuleType::osc, 1, "enable"), 0.0f);
        EXPECT_EQ (patchParam (p, ModuleType::osc, 2, "enable"), 0.0f);
        // The search gives the lowest free slot, so 0 means that the first slot holds no route.
        EXPECT_EQ (findFreeModSlot (p), 0);
        for (const auto& rack : p.racks)
            EXPECT_TRUE (rack.empty());
        EXPECT_EQ (global (p, "arpOn"), 0.0f);
    }

    const auto& starter = patchOf ("TPL - Arp Starter");
    const auto& arp = starter.sequencer.arps[0];
    EXPECT_EQ (global (starter, "arpOn"), 1.0f);
    EXPECT_EQ (std::tuple (arp.shape, arp.rate, arp.gate, arp.range, arp.shift, arp.transposeShape),
               std::tuple (0, 0.5f, 70.0f, 0, 12, 0));
}

} // namespace

} // namespace factoryRecipesTests
