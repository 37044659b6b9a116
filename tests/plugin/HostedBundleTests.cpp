// The built VST3 bundle, loaded and played the way a host does it.

#include "model/ParamRegistry.h"
#include "plugin/HostedBundle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

namespace hostedBundleTests
{

namespace
{

using nemra::test::HostedBundle;
using nemra::test::automatableParameters;
using nemra::test::cleanAudio;

/** Notes that start and stop inside blocks of every size used here. */
juce::MidiBuffer phrase (double rate)
{
    // Event times are seconds cut down to whole samples, so at 44100 Hz the later events fall on
    // samples 573, 2249, 4277 and 5336. None of these is a multiple of 64, so they land inside
    // blocks. The last note-on needs a render longer than 0.121 s to be heard.
    juce::MidiBuffer midi;
    const auto at = [rate] (double s) { return (int) (s * rate); };
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 80), at (0.013));
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 110), at (0.051));
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), at (0.097));
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 60), at (0.121));
    return midi;
}

int exposedCount()
{
    int n = 0;
    // The conditional operator binds looser than ||, so the whole test picks 1 or 0. A modulation
    // parameter counts only when its slot is one of the first 64 and it is the first of that slot.
    // The name check in the test below filters with the same condition, so the two must change
    // together.
    for (const auto& info : nemra::paramRegistry().params)
        n += info.module != nemra::ModuleType::mod || (info.instance < 64 && info.index == 0) ? 1 : 0;
    return n;
}

TEST_F (HostedBundle, FactoryParametersAndGroups)
{
    auto plugin = load (44100.0, 256);
    // load() reports a failure but still returns the null pointer, so the test has to stop here
    // before using it.
    ASSERT_NE (plugin, nullptr);

    const auto description = plugin->getPluginDescription();
    EXPECT_EQ (description.name, "Nemra");
    EXPECT_EQ (description.manufacturerName, "tovik31");
    EXPECT_EQ (description.version, "2.0.0");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // The 939 parameters in registry order; the VST3 wrapper appends its own "Bypass". Its
    // MIDI-controller parameters (controllers, pressure and pitch bend of 16 channels) follow,
    // hidden from automation and outside every group.
    ASSERT_EQ (exposedCount(), 939);
    const auto params = automatableParameters (*plugin);
    // This is an ASSERT because the code below indexes the list with fixed offsets counted from
    // these totals.
    ASSERT_EQ (params.size(), 940);
    EXPECT_EQ (params.getLast()->getName (64), "Bypass");
    // The ids a host stores automation under (a digest of all 940 in order).
    std::uint64_t digest = 14695981039346656037ull;
    // An FNV-1a hash runs over the bytes of the ids. The "|" after each id marks where it ends, so
    // moving a character from one id to the next also changes the digest. Renaming, inserting or
    // reordering a parameter breaks this check, and would break the automation saved in a host's
    // projects.
    for (auto* p : params)
        for (const char c : (dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID() + "|").toStdString())
            digest = (digest ^ (std::uint8_t) c) * 1099511628211ull;
    EXPECT_EQ (digest, 4443683065270609996ull);

    const auto& all = plugin->getParameters();
    // Each of the 16 channels adds 128 controllers, one pressure and one pitch-bend parameter: 940
    // + 2080 = 3020.
    EXPECT_EQ (all.size(), 940 + 16 * 130);
    // juce::Array gives a null pointer for an index past its end, so from 940 on the comparison
    // must be false. Together the passes prove that the automatable parameters are exactly the
    // first 940, in the same order.
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ (all[i] == params[i], i < 940) << i;

    // k moves on only for exposed parameters, so it stays in step with the host's list while the
    // loop also walks the hidden ones. It ends at 939.
    int k = 0;
    for (const auto& info : nemra::paramRegistry().params)
    {
        if (info.module != nemra::ModuleType::mod || (info.instance < 64 && info.index == 0))
        {
            EXPECT_EQ (params[k++]->getName (128), juce::String (info.name)) << info.id;
        }
    }

    // getSubgroups (false) does not descend, so the count and the names below are those of the top
    // level alone.
    juce::StringArray groupNames;
    for (const auto* group : plugin->getParameterTree().getSubgroups (false))
        groupNames.add (group->getName());
    EXPECT_EQ (groupNames.size(), 109);
    for (const char* name : { "A", "B", "C", "Sub", "Noise", "Filter 1", "Env 4", "LFO 10", "Macro 16", "Mod 64",
                              "A >", "Filter 2 >", "Global" })
        EXPECT_TRUE (groupNames.contains (name)) << name;

    // Value text goes through the plug-in's own conversions.
    auto* quality = params[k - 108 + 22];
    // With k at 939 the index above is 939 - 108 + 22 = 853. The name is checked first so that a
    // shift in the registry shows up here and not as a puzzling value text.
    EXPECT_EQ (quality->getName (64), "Quality");
    // Four evenly spaced steps sit at 0, 1/3, 2/3 and 1, so 1/3 is the second choice.
    EXPECT_EQ (quality->getText (1.0f / 3.0f, 64), "High (2x)");
    EXPECT_EQ (quality->getNumSteps(), 4);
}

TEST_F (HostedBundle, AudioIsCleanAndTheSameForEveryBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int numSamples = (int) (rate * 0.16);
        juce::AudioBuffer<float> reference;
        // The first size, 1024, gives the reference for the others. A new instance is loaded for
        // each size so that no voice or filter state carries over.
        for (const int block : { 1024, 1, 64, 256, 511 })
        {
            auto plugin = load (rate, block);
            ASSERT_NE (plugin, nullptr);
            const auto audio = nemra::host::render (*plugin, phrase (rate), numSamples, block);
            EXPECT_TRUE (cleanAudio (audio)) << rate << " Hz, block " << block;

            if (reference.getNumSamples() == 0)
            {
                reference = audio;
                // Without this level check, renders that are all silent would agree with each
                // other and pass.
                EXPECT_GT (reference.getMagnitude (0, numSamples), 1.0e-4f) << rate;
                continue;
            }
            // std::max keeps its first argument when the second is NaN, so a NaN sample would not
            // raise this figure; cleanAudio above is the check that reports it.
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < numSamples; ++i)
                    worst = std::max (worst, std::abs (audio.getSample (c, i) - reference.getSample (c, i)));
            EXPECT_LT (worst, 1.0e-4f) << rate << " Hz, block " << block;
        }
    }
}

TEST_F (HostedBundle, RandomAutomationStaysClean)
{
    // One generator with a fixed seed serves all the passes, so a failure repeats. Changing the
    // rates, the block sizes or their order changes the automation of the passes that follow.
    juce::Random random (20260407);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 1, 64, 256, 511, 1024 })
        {
            auto plugin = load (rate, block);
            ASSERT_NE (plugin, nullptr);
            const auto params = automatableParameters (*plugin);
            // nextInt (939) yields 0 to 938, which leaves out "Bypass" at index 939.
            const int automatable = params.size() - 1; // not the wrapper's bypass

            const auto automate = [&] (int start, int) {
                // At blocks of 64 and more this is true for every block. At block size 1 it is
                // true only for starts 0, 64, 128 and so on, which keeps the rate of edits close
                // to that of 64-sample blocks.
                if (start % 64 < block || block >= 64)
                    for (int j = 0; j < 4; ++j)
                        params[random.nextInt (automatable)]->setValue (random.nextFloat());
            };
            const auto audio = nemra::host::render (*plugin, phrase (rate), (int) (rate * 0.1), block, automate);
            EXPECT_TRUE (cleanAudio (audio)) << rate << " Hz, block " << block;
        }
}

TEST_F (HostedBundle, StateRestoresTheSameSoundAndBytes)
{
    auto a = load (44100.0, 256);
    ASSERT_NE (a, nullptr);
    const auto params = automatableParameters (*a);
    // 940 - 1 - 108 = 831, the same place the factory test counts its last 108 parameters from.
    // The name check below stops the test if the registry has shifted.
    auto* mainVol = params[params.size() - 1 - 108];
    ASSERT_EQ (mainVol->getName (64), "Main Vol");
    mainVol->setValue (0.8f);
    params[7]->setValue (0.3f);
    nemra::host::render (*a, {}, 256, 256); // the host hands the edits over in a block

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto b = load (44100.0, 256);
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    b->getStateInformation (again);
    // Saving, loading and saving again must give identical bytes, so a field that is lost or
    // rounded on the way shows up here.
    EXPECT_EQ (again, state);
    EXPECT_FLOAT_EQ (automatableParameters (*b)[params.size() - 1 - 108]->getValue(), 0.8f);

    // Both play the sound loaded from the chunk and have played one block since.
    a->setStateInformation (state.getData(), (int) state.getSize());
    for (auto* p : { a.get(), b.get() })
        nemra::host::render (*p, {}, 256, 256);
    const auto midi = phrase (44100.0);
    const auto first = nemra::host::render (*a, midi, 8192, 256);
    const auto second = nemra::host::render (*b, midi, 8192, 256);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            worst = std::max (worst, std::abs (first.getSample (c, i) - second.getSample (c, i)));
    // No tolerance is needed: both instances run the same code from the same chunk with the same
    // notes and block size.
    EXPECT_EQ (worst, 0.0f);

    // A chunk the plug-in cannot read leaves the sound alone.
    const char junk[] = "NEMS this is not a state chunk";
    b->setStateInformation (junk, (int) sizeof (junk));
    // b has also played the phrase since the chunk was taken, so equal bytes show that neither the
    // notes nor the unreadable chunk changed its state.
    juce::MemoryBlock after;
    b->getStateInformation (after);
    EXPECT_EQ (after, state);
}

TEST_F (HostedBundle, MonoOutputIsAccepted)
{
    auto plugin = load (48000.0, 1000);
    ASSERT_NE (plugin, nullptr);
    // The layout is changed between releaseResources and a new prepareToPlay, so the processing is
    // set up for the new channel count before it renders.
    plugin->releaseResources();

    auto layout = plugin->getBusesLayout();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    plugin->prepareToPlay (48000.0, 1000);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);

    const auto audio = nemra::host::render (*plugin, phrase (48000.0), 6000, 1000);
    EXPECT_TRUE (cleanAudio (audio));
    EXPECT_GT (audio.getMagnitude (0, 6000), 1.0e-4f);

    // The refusal is tested last, because the render above needs the mono layout in force.
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::quadraphonic();
    EXPECT_FALSE (plugin->setBusesLayout (layout));
}

} // namespace

} // namespace hostedBundleTests
