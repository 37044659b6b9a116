/*
 * Drives NemraProcessor directly, without a host, through its morph between four corner sounds:
 * filling and clearing corners, moving the pad, saving and restoring the set, and making mutated
 * or bred sounds. Test sounds start from the init patch and mostly differ in name and filter
 * cutoff, so one parameter shows which corner or blend is in force. Results are read from
 * getMorphCorners and the parameter store, or by decoding the morph block the processor writes.
 * Where the blend as heard matters, the processor is prepared first and then runs enough blocks
 * for the pad's glide to end.
 */
#include "TestSupport.h"

#include "engine/EngineConfig.h"
#include "model/MorphSetChunk.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"
#include "tools/Mutation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace processorMorphTests
{

namespace
{

using nemra::ModuleType;

int indexOf (const char* id)
{
    return nemra::paramRegistry().indexOf (id);
}

// These are looked up during static initialisation, so the registry has to be usable before main
// starts.
const int kFreq = indexOf ("filt1.freq");
const int kLevel = indexOf ("oscA.level");
const int kFilterType = indexOf ("filt1.type");
const int kMorphX = indexOf ("global.morphX");
const int kMorphY = indexOf ("global.morphY");

// Everything but the name and the cutoff stays as in the init patch, so blending two of these
// sounds moves the cutoff alone.
nemra::Patch soundNamed (const char* name, float cutoff)
{
    auto p = nemra::makeInitPatch();
    p.name = name;
    p.values[(size_t) kFreq] = cutoff;
    return p;
}

/** Corners A ("Dark", cutoff 0.2) and B (or D: "Bright", 0.8), morph mode on, the pad at x, y. */
void morphDarkToBright (NemraProcessor& p, float x, float y, int brightCorner = 1)
{
    // The corners are filled before the mode goes on, so the morph starts with both sounds in
    // place. The two false arguments move the pad without reporting a gesture.
    p.setCorner (0, soundNamed ("Dark", 0.2f));
    p.setCorner (brightCorner, soundNamed ("Bright", 0.8f));
    p.setMorphMode (true);
    p.setMorphXY (x, y, false, false);
}

/** The processor's corners as the "NEMM" block carries them. */
std::array<nemra::MorphCorner, 4> cornersOf (const NemraProcessor& p)
{
    // getMorphCorners gives only names, sources and loaded flags, so the patches are read back
    // through the saved form. If the block does not read, the failure is recorded and the set is
    // returned as the reader left it.
    nemra::MorphSet set;
    EXPECT_TRUE (nemra::readMorphSet (p.encodeMorphState(), set));
    return set.corners;
}

juce::MemoryBlock dataOf (const nemra::Patch& patch)
{
    // Comparing the serialised bytes covers all that a patch stores in one check.
    return nemra::patchToData (patch);
}

/** Renders silence long enough for the engine to glide to the pad and write the morph. */
void settle (NemraProcessor& p)
{
    // 40 blocks of 512 are 20480 samples, about 0.43 s at 48 kHz. prepareToPlay must have been
    // called before.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i)
        p.processBlock (buffer, midi);
}

class ProcessorMorphTest : public ::testing::Test
{
protected:
    // Each test gets its own folder, removed again afterwards, so preset files of one test cannot
    // reach another.
    void SetUp() override { folder = nemra::test::makeTempFolder ("nemra-morph"); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File presetFile (const char* fileName, const nemra::Patch& patch)
    {
        // The file is returned even when writing fails; the failure is recorded here and the load
        // that follows will then fail too.
        const auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (nemra::writePresetFile (patch, file));
        return file;
    }

    // This is the first member, so the JUCE runtime is up before the folder is set and outlives
    // what the test body creates.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::File folder;
};

// The parameter index is ignored, so the counts add up over all parameters: a gesture on both pad
// axes counts as two.
struct GestureCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int changes = 0, begins = 0, ends = 0;
};

//==============================================================================
// Corners

TEST_F (ProcessorMorphTest, LoadingASecondCornerFillsAAndSwitchesMorphOn)
{
    NemraProcessor p;
    juce::String error;
    const auto current = presetFile ("Current.nemrapreset", soundNamed ("Current", 0.3f));
    // The sound comes from a file so that corner A has a preset path to take over along with the
    // name.
    ASSERT_TRUE (p.loadPreset (current, error)) << error;

    const auto versionBefore = p.cornerVersion.load();
    // The depth is read after the first load, so the check below counts only the step made by
    // loading the corner.
    const int undoBefore = p.getUndoDepth();
    const auto file = presetFile ("Bright.nemrapreset", soundNamed ("Bright", 0.9f));
    ASSERT_TRUE (p.loadCorner (1, file, error)) << error;

    const auto info = p.getMorphCorners();
    EXPECT_TRUE (info[0].loaded);
    EXPECT_EQ (info[0].name, "Current");
    EXPECT_EQ (info[0].source, current.getFullPathName());
    EXPECT_TRUE (info[1].loaded);
    EXPECT_EQ (info[1].name, "Bright");
    EXPECT_EQ (info[1].source, file.getFullPathName());
    EXPECT_FALSE (info[2].loaded);
    EXPECT_TRUE (p.morphOn.load());
    // Only a rise is required, not a certain number of steps, since one action may change the
    // corners more than once.
    EXPECT_GT (p.cornerVersion.load(), versionBefore);
    EXPECT_EQ (p.getUndoDepth(), undoBefore + 1) << "switching morph mode on is one undo step";
    // The pad sits on A: the merged sound plays corner A.
    EXPECT_FLOAT_EQ (p.store.value (kFreq), 0.3f);

    // The merged sound above shows corner A only, so the sound of B has to be read from the corner
    // itself. It must hold no morph set of its own, or sets would nest inside each other.
    const auto corners = cornersOf (p);
    EXPECT_FLOAT_EQ (corners[1].patch.values[(size_t) kFreq], 0.9f);
    EXPECT_TRUE (corners[1].patch.morphSetData.isEmpty());
}

TEST_F (ProcessorMorphTest, LoadingCornerAAloneKeepsMorphOffAndFailuresChangeNothing)
{
    NemraProcessor p;
    juce::String error;
    auto unnamed = soundNamed ("", 0.6f);
    const auto file = presetFile ("Unnamed.nemrapreset", unnamed);
    ASSERT_TRUE (p.loadCorner (0, file, error)) << error;
    EXPECT_FALSE (p.morphOn.load());
    EXPECT_EQ (p.getMorphCorners()[0].name, "Unnamed") << "an unnamed sound takes the file's name";
    // The file holds 0.6, so 0.5 shows that the loaded sound went into the corner and not into the
    // parameters.
    EXPECT_FLOAT_EQ (p.store.value (kFreq), 0.5f) << "the current sound is untouched";

    // Taken after the one load that works, so the calls below that must fail have to leave the
    // counter at this number.
    const auto version = p.cornerVersion.load();
    error.clear();
    EXPECT_FALSE (p.loadCorner (2, folder.getChildFile ("Missing.nemrapreset"), error));
    EXPECT_TRUE (error.isNotEmpty());
    // Corners are numbered 0 to 3, and these are the nearest values outside. The file itself is
    // good, so the index alone must cause the refusal.
    for (const int corner : { -1, 4 })
        EXPECT_FALSE (p.loadCorner (corner, file, error));
    // These calls return no result, so the unchanged counter and the loaded flags are the evidence
    // that they did nothing.
    p.setCorner (7, unnamed);
    p.captureIntoCorner (-2);
    p.clearCorner (4);
    EXPECT_EQ (p.cornerVersion.load(), version);
    const auto info = p.getMorphCorners();
    EXPECT_TRUE (info[0].loaded);
    EXPECT_FALSE (info[1].loaded || info[2].loaded || info[3].loaded);
    EXPECT_FALSE (p.morphOn.load());
}

TEST_F (ProcessorMorphTest, CaptureAndClear)
{
    NemraProcessor p;
    p.setCorner (0, soundNamed ("Dark", 0.2f));
    p.setCorner (1, soundNamed ("Bright", 0.8f));
    EXPECT_FALSE (p.morphOn.load()) << "setCorner never switches morph mode on";
    EXPECT_EQ (p.getMorphCorners()[1].source, "");

    // Outside morph mode a capture takes the current sound's name and preset path.
    p.captureIntoCorner (3);
    EXPECT_EQ (p.getMorphCorners()[3].name, "Init");

    p.setMorphMode (true);
    ASSERT_TRUE (p.morphOn.load());
    // In morph mode the capture takes the blend, which has no preset behind it: the name comes
    // from the corner's letter, C for index 2, and the source stays empty.
    p.captureIntoCorner (2);
    const auto info = p.getMorphCorners();
    EXPECT_EQ (info[2].name, "Blend C");
    EXPECT_EQ (info[2].source, "");

    // Clearing leaves morph mode only when it empties the last loaded corner.
    p.clearCorner (3);
    // D, C and B are emptied first and A last, so the mode has to survive three clears and end on
    // the fourth.
    p.clearCorner (2);
    p.clearCorner (1);
    EXPECT_TRUE (p.morphOn.load());
    p.clearCorner (0);
    EXPECT_FALSE (p.morphOn.load());
    EXPECT_FALSE (p.getMorphCorners()[0].loaded);
    EXPECT_EQ (p.getPatch().name, "Morph") << "the blend became the current sound";
    // A was the last corner left, so the blend kept as the current sound has A's cutoff.
    EXPECT_FLOAT_EQ (p.store.value (kFreq), 0.2f);
}

TEST_F (ProcessorMorphTest, PadPositionAndWeights)
{
    NemraProcessor p;
    GestureCounter listener;
    p.addListener (&listener);
    // 1.7 and -0.3 lie outside the pad and must be stored as 1 and 0. With both flags set, each
    // axis reports one begin and one end.
    p.setMorphXY (1.7f, -0.3f, true, true);
    EXPECT_EQ (p.store.value (kMorphX), 1.0f);
    EXPECT_EQ (p.store.value (kMorphY), 0.0f);
    EXPECT_EQ (listener.begins, 2);
    EXPECT_EQ (listener.ends, 2);
    // NaN must not reach the store: Y still reads 0 while X moves as asked. With the flags off the
    // gesture counts stay at 2.
    p.setMorphXY (0.5f, std::numeric_limits<float>::quiet_NaN(), false, false);
    EXPECT_EQ (p.store.value (kMorphX), 0.5f);
    EXPECT_EQ (p.store.value (kMorphY), 0.0f);
    EXPECT_EQ (listener.begins, 2);
    // The listener is declared after the processor and so is destroyed first; it must be removed
    // before that, or the processor would keep a dangling pointer.
    p.removeListener (&listener);

    // Only A loaded: A takes all the weight wherever the pad is.
    p.setCorner (0, soundNamed ("A", 0.2f));
    p.setMorphXY (1.0f, 1.0f, false, false);
    // At (1, 1) the pad is as far from A as it can be, yet empty corners take no share and A keeps
    // the full weight.
    EXPECT_EQ (p.getMorphWeights(), (std::array<float, 4> { 1.0f, 0.0f, 0.0f, 0.0f }));
}

TEST_F (ProcessorMorphTest, TheBlendAsHeardFollowsThePad)
{
    NemraProcessor p;
    p.prepareToPlay (48000.0, 512);
    morphDarkToBright (p, 0.5f, 0.0f);
    settle (p);

    // With the pad halfway between A and B each has half the weight, so the cutoff is 0.5 * 0.2 +
    // 0.5 * 0.8 = 0.5. The loose tolerance allows for the rest of the glide.
    const auto weights = p.getMorphWeights();
    EXPECT_NEAR (weights[0], 0.5f, 1e-3f);
    EXPECT_NEAR (weights[1], 0.5f, 1e-3f);
    EXPECT_NEAR (weights[0] + weights[1] + weights[2] + weights[3], 1.0f, 1e-4f);

    const auto heard = p.currentSound();
    EXPECT_NEAR (heard.values[(size_t) kFreq], 0.5f, 0.01f);
    EXPECT_EQ (heard.name, p.getPatch().name);

    // Once the pad has moved away from the engine's last position the weights are computed.
    p.setMorphXY (0.9f, 0.0f, false, false);
    // No block has run since the pad moved, so these weights cannot come from the engine. At x =
    // 0.9 they are 0.1 for A and 0.9 for B.
    const auto moved = p.getMorphWeights();
    EXPECT_NEAR (moved[0], 0.1f, 1e-5f);
    EXPECT_NEAR (moved[1], 0.9f, 1e-5f);
    // The pad goes back before the mode ends. Left at 0.9 it would stand for a blend with cutoff
    // 0.74 and not the one in `heard`.
    p.setMorphXY (0.5f, 0.0f, false, false);

    // Leaving morph mode keeps exactly that sound.
    p.setMorphMode (false);
    EXPECT_NEAR (p.store.value (kFreq), heard.values[(size_t) kFreq], 1e-6f);
    EXPECT_TRUE (p.getMorphCorners()[1].loaded) << "the corners stay";
}

TEST_F (ProcessorMorphTest, EditsLeaveMorphMode)
{
    NemraProcessor p;
    morphDarkToBright (p, 0.0f, 0.0f);
    // Only the name changes, so it is the edit itself that ends the mode, not a new parameter
    // value.
    p.editPatch ([] (nemra::Patch& patch) { patch.name = "Edited"; });
    EXPECT_FALSE (p.morphOn.load());
    EXPECT_EQ (p.getPatch().name, "Edited");
    EXPECT_TRUE (p.getMorphCorners()[0].loaded);
}

//==============================================================================
// Morph state

TEST_F (ProcessorMorphTest, MorphStateRoundTrips)
{
    NemraProcessor a;
    morphDarkToBright (a, 0.25f, 0.75f, 3);
    // One lock of each kind is set, because only the user's own lock is meant to be saved.
    a.store.setLockFlag (kLevel, nemra::kParamLockedByUser);
    a.store.setLockFlag (kFilterType, nemra::kParamLockedByEdit);
    const auto block = a.encodeMorphState();

    NemraProcessor b;
    // This lock is not in the saved block. It has to be gone after the restore, which shows that
    // the saved locks replace the present ones and are not added to them.
    b.store.setLockFlag (indexOf ("oscB.level"), nemra::kParamLockedByUser);
    const auto lockVersion = b.store.lockVersion.load();
    const auto cornerVersion = b.cornerVersion.load();
    b.restoreMorphState (block);

    const auto info = b.getMorphCorners();
    EXPECT_EQ (info[0].name, "Dark");
    EXPECT_EQ (info[3].name, "Bright");
    EXPECT_FALSE (info[1].loaded);
    EXPECT_TRUE (b.morphOn.load());
    EXPECT_FLOAT_EQ (b.store.value (kMorphX), 0.25f);
    EXPECT_FLOAT_EQ (b.store.value (kMorphY), 0.75f);
    EXPECT_EQ (b.store.lockFlag (kLevel), nemra::kParamLockedByUser);
    EXPECT_EQ (b.store.lockFlag (kFilterType), nemra::kParamFree) << "temporary locks do not come back";
    EXPECT_EQ (b.store.lockFlag (indexOf ("oscB.level")), nemra::kParamFree);
    // Locks and corners have separate counters, and a restore has to move both.
    EXPECT_GT (b.store.lockVersion.load(), lockVersion);
    EXPECT_GT (b.cornerVersion.load(), cornerVersion);
    // The names above could be right with the wrong sound behind them, so the whole patch of
    // corner D is compared as well.
    EXPECT_EQ (dataOf (cornersOf (b)[3].patch), dataOf (cornersOf (a)[3].patch));
}

TEST_F (ProcessorMorphTest, MorphStateEdgeCases)
{
    // A short lock list restores what it holds; a saved set with morph off stays off.
    nemra::MorphSet set;
    set.corners[1].loaded = true;
    set.corners[1].patch = soundNamed ("Only", 0.4f);
    set.corners[1].name = "Only";
    // These are positions a damaged block could carry. The restore must bring them into range: NaN
    // becomes 0 and 3.0 becomes 1.
    set.x = std::numeric_limits<float>::quiet_NaN();
    set.y = 3.0f;
    // The list covers parameters 0 to 9 only. Parameter 500, locked below, lies past its end and
    // must come out free.
    set.locked.assign (10, 0);
    set.locked[3] = 1;

    NemraProcessor p;
    p.store.setLockFlag (500, nemra::kParamLockedByUser);
    p.restoreMorphState (nemra::writeMorphSet (set));
    EXPECT_EQ (p.store.lockFlag (3), nemra::kParamLockedByUser);
    EXPECT_EQ (p.store.lockFlag (500), nemra::kParamFree);
    EXPECT_FALSE (p.morphOn.load());
    EXPECT_TRUE (p.getMorphCorners()[1].loaded);
    EXPECT_EQ (p.store.value (kMorphX), 0.0f);
    EXPECT_EQ (p.store.value (kMorphY), 1.0f);

    // A block that does not read changes nothing.
    const auto version = p.cornerVersion.load();
    // The block has the right first letters but no valid content, so it must be refused by more
    // than its tag. The empty block after it is the other extreme.
    const char junk[] = "NEMMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    p.restoreMorphState (juce::MemoryBlock (junk, sizeof (junk)));
    p.restoreMorphState ({});
    EXPECT_EQ (p.cornerVersion.load(), version);
    // The lock from the earlier restore must still be there: a failed read may not clear the locks
    // before it gives up.
    EXPECT_EQ (p.store.lockFlag (3), nemra::kParamLockedByUser);

    // unlockAll outside morph mode still moves the corner counter.
    p.unlockAll();
    EXPECT_EQ (p.store.lockFlag (3), nemra::kParamFree);
    EXPECT_GT (p.cornerVersion.load(), version);
}

TEST_F (ProcessorMorphTest, PresetsAndStateBringTheirMorphSetBack)
{
    NemraProcessor a;
    morphDarkToBright (a, 0.4f, 0.0f);
    const auto file = folder.getChildFile ("Morph.nemrapreset");
    // The same morph is saved in both forms, as a preset file and as the host's state, and the
    // loop below asks the same of both.
    ASSERT_TRUE (a.savePreset (file));
    juce::MemoryBlock state;
    a.getStateInformation (state);

    NemraProcessor fromPreset;
    juce::String error;
    ASSERT_TRUE (fromPreset.loadPreset (file, error)) << error;
    NemraProcessor fromState;
    fromState.setStateInformation (state.getData(), (int) state.getSize());

    for (auto* p : { &fromPreset, &fromState })
    {
        EXPECT_TRUE (p->morphOn.load());
        EXPECT_EQ (p->getMorphCorners()[1].name, "Bright");
        EXPECT_FLOAT_EQ (p->store.value (kMorphX), 0.4f);
    }

    // Loading a plain preset leaves morph mode without a blend.
    const auto plain = folder.getChildFile ("Plain.nemrapreset");
    ASSERT_TRUE (nemra::writePresetFile (soundNamed ("Plain", 0.7f), plain));
    ASSERT_TRUE (fromPreset.loadPreset (plain, error)) << error;
    EXPECT_FALSE (fromPreset.morphOn.load());
    // The cutoff is the plain file's 0.7. Had the morph still been in force, the pad at 0.4 would
    // give 0.6 * 0.2 + 0.4 * 0.8 = 0.44.
    EXPECT_FLOAT_EQ (fromPreset.store.value (kFreq), 0.7f);
}

//==============================================================================
// Sound design

TEST_F (ProcessorMorphTest, VariationsFillBToDFromMutations)
{
    NemraProcessor p;
    p.applyPatch (soundNamed ("Base", 0.35f), false, false);
    p.store.setLockFlag (kLevel, nemra::kParamLockedByUser);
    // The pad is moved off its origin so that its return to corner A can be seen below.
    p.setMorphXY (0.6f, 0.6f, false, false);
    // This is the sound the mutations start from, so it is taken before the corners are replaced.
    const auto base = p.currentSound();
    const int undo = p.getUndoDepth();

    nemra::MutationOptions options;
    options.amount = 0.8f;
    // The seed is this large so that the sums made from it no longer fit in 32 bits.
    options.seed = 4000000000u;
    options.structure = true;
    p.generateVariations (options);

    // Filling four corners, moving the pad and switching the mode on must count as a single undo
    // step.
    EXPECT_EQ (p.getUndoDepth(), undo + 1);
    EXPECT_TRUE (p.morphOn.load());
    EXPECT_EQ (p.store.value (kMorphX), 0.0f);
    EXPECT_EQ (p.store.value (kMorphY), 0.0f);
    EXPECT_FLOAT_EQ (p.store.value (kFreq), 0.35f) << "the first thing heard is the sound from before";

    const auto corners = cornersOf (p);
    EXPECT_EQ (corners[0].name, "Base");
    EXPECT_EQ (dataOf (corners[0].patch), dataOf (base));

    // The amounts for B, C and D: B gets the 0.8 asked for, the other two get 1.0.
    const float amounts[] = { 0.8f, 1.0f, 1.0f };
    // The same lock as in the processor. mutatePatch needs it to reproduce the corners exactly.
    const nemra::ParamLockTest locked = [] (int i) { return i == kLevel; };
    for (int i = 1; i <= 3; ++i)
    {
        auto expectedOptions = options;
        expectedOptions.amount = amounts[i - 1];
        // The sum is made in 64 bits and then cut to 32. For i = 1 it is 124000007919, which
        // leaves 3740923631. Each corner gets its own seed, and the same options give the same
        // three sounds again.
        expectedOptions.seed = (std::uint32_t) (4000000000ull * 31u + (std::uint64_t) i * 7919u);
        const auto expected = nemra::mutatePatch (base, expectedOptions, locked);
        EXPECT_EQ (corners[(size_t) i].name, "Variation " + juce::String (i));
        EXPECT_EQ (corners[(size_t) i].source, "");
        EXPECT_EQ (dataOf (corners[(size_t) i].patch), dataOf (expected)) << i;
        EXPECT_EQ (corners[(size_t) i].patch.values[(size_t) kLevel], base.values[(size_t) kLevel]);
    }
}

TEST_F (ProcessorMorphTest, BreedingFillsTheOtherTwoCorners)
{
    auto parentA = soundNamed ("A", 0.2f);
    auto parentB = soundNamed ("B", 0.9f);
    // The parents differ in stepped parameters such as filter type and unison, and in continuous
    // ones such as cutoff and attack, because the two kinds are inherited by different rules.
    parentA.values[(size_t) kFilterType] = 3.0f;
    parentB.values[(size_t) kFilterType] = 50.0f;
    parentA.values[(size_t) kLevel] = 0.3f;
    parentB.values[(size_t) kLevel] = 0.9f;
    parentB.values[(size_t) indexOf ("oscA.unison")] = 7.0f;
    parentB.values[(size_t) indexOf ("env1.attack")] = 2.0f;

    nemra::MutationOptions options;
    options.seed = 99;

    // Each call builds a new processor with parent A in the first corner and parent B in the
    // corners listed, so the cases do not affect each other.
    auto breedWith = [&] (std::initializer_list<int> partners)
    {
        auto p = std::make_unique<NemraProcessor>();
        p->setCorner (0, parentA);
        for (const int k : partners)
            p->setCorner (k, parentB);
        p->store.setLockFlag (kLevel, nemra::kParamLockedByUser);
        p->breed (options);
        return p;
    };

    const auto ab = breedWith ({ 1 });
    auto corners = cornersOf (*ab);
    // The children are named after the index of the corner they fill, so C is "Breed 2" and D is
    // "Breed 3". The partner in B stays as it was.
    EXPECT_EQ (corners[2].name, "Breed 2");
    EXPECT_EQ (corners[3].name, "Breed 3");
    EXPECT_EQ (corners[1].name, "B");
    EXPECT_TRUE (ab->morphOn.load());
    EXPECT_EQ (ab->getUndoDepth(), 1);
    EXPECT_EQ (dataOf (cornersOf (*breedWith ({ 1 }))[3].patch), dataOf (corners[3].patch)) << "same seed, same child";

    const auto& registry = nemra::paramRegistry();
    for (const int k : { 2, 3 })
    {
        const auto& child = corners[(size_t) k].patch;
        EXPECT_EQ (child.values[(size_t) kLevel], 0.3f) << "a locked parameter keeps A's value";
        for (size_t j = 0; j < child.values.size(); ++j)
        {
            const auto& spec = *registry.params[j].spec;
            const float a = parentA.values[j], b = parentB.values[j], c = child.values[j];
            // A stepped value must come from one parent unchanged. A value halfway between filter
            // types 3 and 50 would be a type that neither parent has.
            if (spec.scaling == nemra::ParamScaling::choice || spec.scaling == nemra::ParamScaling::integer
                || spec.scaling == nemra::ParamScaling::toggle)
                EXPECT_TRUE (c == a || c == b) << registry.params[j].id;
            else
            {
                // Continuous values may lie anywhere between the parents. The comparison is made
                // on the normalised scale, with a margin of 1e-6 for rounding in the conversion.
                EXPECT_GE (nemra::toNormalised (spec, c), std::min (nemra::toNormalised (spec, a), nemra::toNormalised (spec, b)) - 1e-6f);
                EXPECT_LE (nemra::toNormalised (spec, c), std::max (nemra::toNormalised (spec, a), nemra::toNormalised (spec, b)) + 1e-6f);
            }
        }
    }

    // With B and D loaded D is the partner; B and C are replaced.
    const auto abd = breedWith ({ 1, 3 });
    // B held the second parent too, yet it is overwritten with a child: when several partners are
    // loaded, only the one in D is kept.
    corners = cornersOf (*abd);
    EXPECT_EQ (corners[1].name, "Breed 1");
    EXPECT_EQ (corners[2].name, "Breed 2");
    EXPECT_EQ (corners[3].name, "B");

    // Only A: variations instead. No A: nothing at all.
    const auto onlyA = breedWith ({});
    EXPECT_EQ (onlyA->getMorphCorners()[3].name, "Variation 3");
    NemraProcessor none;
    // Breeding without a sound in A must leave no trace, so the corner counter, the undo depth and
    // the mode are all checked.
    const auto version = none.cornerVersion.load();
    none.breed (options);
    EXPECT_EQ (none.cornerVersion.load(), version);
    EXPECT_EQ (none.getUndoDepth(), 0);
    EXPECT_FALSE (none.morphOn.load());
}

TEST_F (ProcessorMorphTest, MutationWorksOnTheHeardBlend)
{
    NemraProcessor p;
    p.prepareToPlay (48000.0, 512);
    morphDarkToBright (p, 1.0f, 0.0f);
    settle (p);
    // Read after the morph is set up, so steps made on the way there do not count.
    const int undo = p.getUndoDepth();

    nemra::MutationOptions options;
    // An amount of 0 changes no values, so the cutoff shows which sound the mutation started from:
    // 0.8 is the blend at corner B.
    options.amount = 0.0f;
    options.seed = 12;
    p.mutateCurrent (options);
    EXPECT_FALSE (p.morphOn.load());
    EXPECT_EQ (p.getUndoDepth(), undo + 1);
    EXPECT_NEAR (p.store.value (kFreq), 0.8f, 1e-4f) << "the blend at corner B was mutated by nothing";
    // The seed, 12 here, is added to the name, so the mutation can be told from the sound it came
    // from.
    EXPECT_TRUE (p.getPatch().name.endsWith (" ~12"));

    p.undo();
    EXPECT_NEAR (p.store.value (kFreq), 0.8f, 1e-4f);
}

TEST_F (ProcessorMorphTest, RandomSoundsReplaceTheSound)
{
    NemraProcessor p;
    juce::String error;
    ASSERT_TRUE (p.loadPreset (presetFile ("Some.nemrapreset", soundNamed ("Some", 0.5f)), error)) << error;
    // The counter is static and shared by all processors in the run, so only the difference can be
    // tested.
    const auto counter = NemraProcessor::randomSeedCounter.load();
    p.randomize (2);
    EXPECT_EQ (NemraProcessor::randomSeedCounter.load(), counter + 7919) << "calls in one millisecond differ by 7919";
    EXPECT_EQ (p.getUndoDepth(), 1);
    EXPECT_EQ (p.getPatch().category, "Pad");
    EXPECT_TRUE (p.getPatch().name.startsWith ("Pad "));
    // The new sound belongs to no file, so the path of the loaded preset must be cleared.
    EXPECT_EQ (p.getCurrentPresetFile(), juce::File());
    p.undo();
    EXPECT_EQ (p.getPatch().name, "Some");
}

TEST_F (ProcessorMorphTest, FreezeCaptures)
{
    NemraProcessor p;
    // Nothing has been prepared or played yet. The capture must still give a usable answer: no
    // audio, but a rate, a root note and a name.
    auto before = p.captureFreeze();
    EXPECT_EQ (before.audio.getNumChannels(), 0);
    EXPECT_EQ (before.audio.getNumSamples(), 0);
    EXPECT_EQ (before.sampleRate, 44100.0);
    EXPECT_EQ (before.rootNote, 60);
    EXPECT_TRUE (before.name.startsWith ("Freeze "));
    EXPECT_EQ (before.name.length(), 15); // "Freeze HH-MM-SS"

    p.prepareToPlay (44100.0, 4410);
    juce::AudioBuffer<float> buffer (2, 4410);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 0);
    for (int i = 0; i < 20; ++i)
    {
        p.processBlock (buffer, midi);
        // The note-on belongs to the first block only; left in the buffer it would start the note
        // again in each block.
        midi.clear();
    }
    auto two = p.captureFreeze();
    EXPECT_EQ (two.audio.getNumChannels(), 2);
    // 20 blocks of 4410 samples are 88200, two seconds at 44100 Hz, so all that was played is
    // still held.
    EXPECT_EQ (two.audio.getNumSamples(), 88200);
    EXPECT_EQ (two.rootNote, 67);
    // The last sample captured must be the last one of the latest block. This fails if the
    // recording is returned without being put in order of time.
    EXPECT_EQ (two.audio.getSample (0, 88199), buffer.getSample (0, 4409)) << "the newest sample comes last";

    // Now 200 blocks have run, 882000 samples or 20 seconds, while 8 * 44100 = 352800 may be kept.
    // The recording has passed its limit and must drop the oldest part.
    for (int i = 0; i < 180; ++i)
        p.processBlock (buffer, midi);
    EXPECT_EQ (p.captureFreeze().audio.getNumSamples(), 352800) << "eight seconds at most";
}

} // namespace

} // namespace processorMorphTests
