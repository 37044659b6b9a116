/*
 * Checks that seeded random patches are repeatable, playable and built to each category's recipe.
 * The tests generate a patch from a seed and a category, then compare it as serialized data, read
 * single parameters out of its flat value array, or render it offline and look at the samples. One
 * test recomputes the choice among several rendered candidates and expects the driver to agree,
 * both in the patch and in the number of renders. The last two write small files into temporary
 * folders to exercise user wavetables and the search for them.
 */
#include "tools/RandomSound.h"

#include "TestSupport.h"
#include "TestWavFiles.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "fx/FxType.h"
#include "fx/ReverbFx.h"
#include "model/PresetFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <set>

namespace randomSoundTests
{

namespace
{

using namespace nemra;

// Turns a module, its instance and a parameter id into an index for Patch::values; modulation
// routes name their destinations by the same index.
int at (ModuleType m, int instance, const char* id)
{
    return paramRegistry().valueIndex (m, instance, paramIndexInModule (m, id));
}

float valueOf (const Patch& p, ModuleType m, int instance, const char* id)
{
    return p.values[(size_t) at (m, instance, id)];
}

// Returns the first matching slot or nullptr. The pointer leads into the patch's own modSlots, so
// the patch must outlive it.
const ModSlot* findRoute (const Patch& p, ModSource source, int dest)
{
    for (const auto& s : p.modSlots)
        if (s.source == source && s.dest == dest)
            return &s;
    return nullptr;
}

TEST (RandomSound, CategoryNames)
{
    const char* expected[] = { "Bass", "Lead", "Pad", "Pluck", "Keys", "Bell", "Brass", "Atmosphere", "Sequence" };
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ (randomSoundCategoryName (i), expected[i]);
    // Indices on either side of 0 to 8 get the neutral name.
    EXPECT_STREQ (randomSoundCategoryName (9), "Sound");
    EXPECT_STREQ (randomSoundCategoryName (-1), "Sound");
}

TEST (RandomSound, SeedsCategoriesAndNames)
{
    // The name ends in the low 16 bits of the seed, in hex without leading zeros: 0x12340A0B keeps
    // 0A0B and shows A0B, and -1 shows FFFF.
    const auto bass = generateRandomSound (0x12340A0B, 0);
    EXPECT_EQ (bass.name, "Bass A0B");
    EXPECT_EQ (bass.category, "Bass");
    EXPECT_EQ (bass.author, "Nemra");
    EXPECT_EQ (generateRandomSound (0, 3).name, "Pluck 0");
    EXPECT_EQ (generateRandomSound (-1, 4).name, "Keys FFFF");

    // Category numbers past the last wrap around by nine: 9 becomes 0, Bass, and 17 becomes 8,
    // Sequence.
    EXPECT_EQ (generateRandomSound (5, 9).category, "Bass");
    EXPECT_EQ (generateRandomSound (5, 17).category, "Sequence");

    // Any category: the category comes from the seed, and the same seed gives the same patch.
    std::set<juce::String> categories;
    for (int seed = 0; seed < 40; ++seed)
    {
        const auto p = generateRandomSound (seed, -1);
        EXPECT_EQ (patchToData (p), patchToData (generateRandomSound (seed, -1)));
        categories.insert (p.category);
    }
    EXPECT_GE (categories.size(), 6u);
}

TEST (RandomSound, EveryCategoryIsReproducibleAndPlays)
{
    const std::vector<RenderNote> notes { { 48, 100.0f, 0.0, 0.4 } };
    for (int category = 0; category < 9; ++category)
    {
        const auto p = generateRandomSound (777, category);
        EXPECT_EQ (patchToData (p), patchToData (generateRandomSound (777, category))) << category;
        // Without this check a generator that ignored its seed would still pass the line above.
        EXPECT_NE (patchToData (p), patchToData (generateRandomSound (778, category))) << category;
        EXPECT_TRUE (p.name.startsWith (randomSoundCategoryName (category))) << p.name;
        EXPECT_EQ (valueOf (p, ModuleType::osc, 0, "enable"), 1.0f);

        const juce::String macros[] = { "Cutoff", "Motion", "Space", "Grit" };
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ (p.macroNames[(size_t) m], macros[m]);
        EXPECT_EQ (valueOf (p, ModuleType::macro, 0, "value"), 50.0f);
        EXPECT_NE (findRoute (p, modsrc::modWheel, at (ModuleType::filt, 0, "freq")), nullptr);

        const auto audio = renderPatch (p, notes, 0.5, 44100.0, 512, 120.0);
        float peak = 0.0f;
        bool finite = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                // std::max keeps the old peak when a sample is NaN, so the peak alone would hide
                // it; the flag records it.
                finite = finite && std::isfinite (audio.getSample (c, i));
                peak = std::max (peak, std::abs (audio.getSample (c, i)));
            }
        EXPECT_TRUE (finite) << p.name;
        // 1e-3 is 60 dB below full scale, enough to tell a sounding patch from silence.
        EXPECT_GT (peak, 1e-3f) << p.name;
    }
}

TEST (RandomSound, RecipeFacts)
{
    const auto init = makeInitPatch();
    for (int seed = 0; seed < 12; ++seed)
    {
        // A bell leaves filter 1 and the output routings as the init patch has them.
        const auto bell = generateRandomSound (seed, 5);
        for (int k = 0; k < moduleInfo (ModuleType::filt).numParams; ++k)
            EXPECT_EQ (bell.getParam (ModuleType::filt, 0, k), init.getParam (ModuleType::filt, 0, k));
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < moduleInfo (ModuleType::route).numParams; ++k)
                EXPECT_EQ (bell.getParam (ModuleType::route, r, k), init.getParam (ModuleType::route, r, k));

        // A sequence gates oscillator A through LFO 2.
        const auto seq = generateRandomSound (seed, 8);
        // The oscillator's own level is zero, so what opens it is the route from the LFO, which is
        // looked up next.
        EXPECT_EQ (valueOf (seq, ModuleType::osc, 0, "level"), 0.0f);
        // Sources count on from lfo1, so lfo1 + 1 is the second LFO, the one whose shape sits at
        // index 1 below.
        const auto* gate = findRoute (seq, modsrc::lfo1 + 1, at (ModuleType::osc, 0, "level"));
        ASSERT_NE (gate, nullptr);
        // The slot's position in modSlots is also the instance number of the mod module that holds
        // its amount, hence the pointer subtraction.
        const int slot = (int) (gate - seq.modSlots.data());
        EXPECT_EQ (valueOf (seq, ModuleType::mod, slot, "amount"), 85.0f);
        EXPECT_EQ (seq.lfoShapeNames[1], "Gate");
        EXPECT_EQ (seq.lfoShapes[1].points.front().y, 1.0f) << "the first step always plays";
    }
}

TEST (RandomSound, ReverbRingsForTheDrawnTime)
{
    // A pad's reverb is searched for a decay of 0.6 + 0.05 x U[55, 90) seconds.
    for (int seed = 0; seed < 10; ++seed)
    {
        const auto pad = generateRandomSound (seed, 2);
        std::shared_ptr<fx::FxUnit> reverb;
        for (const auto& node : pad.racks[0])
            if (node.unit->kind == FxType::Reverb)
                reverb = node.unit;
        ASSERT_NE (reverb, nullptr);
        auto value = [&] (const char* id) { return reverb->values[(size_t) fx::findFxParam (FxType::Reverb, id)].load(); };
        EXPECT_LE (value ("type"), 4.0f) << "never Shimmer";
        const float decay = fx::estimateReverbDecay ((int) value ("type"), value ("size"), 25.0f, value ("delay"), 70.0f);
        // The limits are the ends of the drawn range: 0.6 + 0.05 x 55 = 3.35 and 0.6 + 0.05 x 90 =
        // 5.1. The extra 0.02 s leaves room for a search that lands close to its target.
        EXPECT_GE (decay, 3.35f - 0.02f) << seed;
        EXPECT_LE (decay, 5.1f + 0.02f) << seed;
    }
}

TEST (RandomSound, DriverKeepsTheBestOfAtMostSixRenders)
{
    for (const auto& [seed, category] : { std::pair { 11, 0 }, std::pair { 2024, -1 }, std::pair { 31337, 7 } })
    {
        // The expected outcome, candidate by candidate.
        Patch expected;
        float bestScore = -1e9f;
        std::uint64_t expectedRenders = 0;
        for (std::uint32_t i = 0; i < 6; ++i)
        {
            // Candidate seeds lie 104729 apart, so seed 11 is followed by 104740. The sum is
            // unsigned because it may wrap, which would be undefined for a signed int.
            auto candidate = generateRandomSound ((int) ((std::uint32_t) seed + i * 104729u), category);
            const auto stats = measureAndTrimLevel (candidate, -18.0f, -3.0f, {});
            ++expectedRenders;
            // Zero is the best score; each term only subtracts. An RMS of -30 dB, a peak of -10 dB
            // and a balance of 1.3 dB give 2 x -4 + 0 - 4 x 0.5 = -10.
            const float score = 2.0f * std::min (0.0f, stats.rmsDb + 26.0f) + std::min (0.0f, stats.peakDb + 14.0f)
                                - 4.0f * std::max (0.0f, std::abs (stats.balanceDb) - 0.8f);
            // The strict comparison keeps the earlier candidate on a tie.
            if (score > bestScore)
            {
                bestScore = score;
                expected = candidate;
            }
            // A candidate without any penalty cannot be beaten, so the remaining ones are not
            // rendered.
            if (score >= 0.0f)
                break;
        }

        // Read only after the loop above, whose own renders raise the same counter.
        const auto before = renderPatchCount();
        const auto result = makeRandomSound (seed, category);
        EXPECT_EQ (renderPatchCount() - before, expectedRenders) << seed;
        EXPECT_EQ (patchToData (result), patchToData (expected)) << seed;
    }
}

TEST (RandomSound, UserTables)
{
    const auto root = test::makeTempFolder ("nemra-user-tables");
    ASSERT_NE (root, juce::File());
    const auto good = root.getChildFile ("Mine.wav");
    ASSERT_TRUE (test::writeSineTableFile (good));
    const auto broken = root.getChildFile ("Broken.wav");
    broken.replaceWithText ("not audio");

    // The user-table draw changes the sequence; a loaded user table names the oscillator.
    int differing = 0, loaded = 0;
    for (int seed = 0; seed < 12; ++seed)
    {
        const auto plain = generateRandomSound (seed, 2, {});
        const auto withTable = generateRandomSound (seed, 2, { good });
        differing += patchToData (plain) != patchToData (withTable) ? 1 : 0;
        for (const auto& osc : withTable.oscSources)
            loaded += osc.tableName == "Mine" ? 1 : 0;

        // Tables that never load fall back to the built-in ones after four attempts.
        for (const auto& osc : generateRandomSound (seed, 2, { broken }).oscSources)
            EXPECT_NE (osc.tableName, "Broken");
    }
    // Every seed must differ, even one whose oscillators end up without the user table, because
    // the additional draw shifts the random numbers after it.
    EXPECT_EQ (differing, 12);
    EXPECT_GT (loaded, 0);
    root.deleteRecursively();
}

TEST (RandomSound, FindsWavetableFiles)
{
    const auto root = test::makeTempFolder ("nemra-tables");
    ASSERT_NE (root, juce::File());
    // The two .wav spellings in subfolders test recursion and letter case; c.txt and d.wavx must
    // be left out, the latter because its extension merely begins like the right one.
    for (const char* name : { "b.wav", "sub/A.WAV", "c.txt", "d.wavx", "sub/deeper/e.Wav" })
    {
        root.getChildFile (name).getParentDirectory().createDirectory();
        root.getChildFile (name).replaceWithText ("x");
    }
    // A named pipe with a matching name must not be listed: opening one for reading blocks until
    // something writes to it.
    ASSERT_EQ (::mkfifo (root.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    const auto files = findWavetableFiles (root);
    std::vector<juce::String> names;
    for (const auto& f : files)
        names.push_back (f.getRelativePathFrom (root));
    // Comparing whole vectors fixes the order of the result as well as its contents.
    EXPECT_EQ (names, (std::vector<juce::String> { "b.wav", "sub/A.WAV", "sub/deeper/e.Wav" }));
    EXPECT_TRUE (findWavetableFiles (root.getChildFile ("missing")).empty());

    // The process's own user-table list comes from the (absent) Serum 2 folder of the test home.
    EXPECT_TRUE (userWavetableFiles().empty());
    root.deleteRecursively();
}

} // namespace

} // namespace randomSoundTests
