// Pitch bend, controllers and pressure sent by a host to the built bundle: they reach the
// plug-in through the VST3 wrapper's MIDI mapping, as in a DAW.

#include "AllocationCounter.h"
#include "TestSignals.h"
#include "plugin/HostedBundle.h"

#include "model/ParamRegistry.h"
#include "model/Patch.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace hostedMidiTests
{

namespace
{

using nemra::test::HostedBundle;
using Message = juce::MidiMessage;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Rounds to the nearest sample, so at (0.05) is 2205 and at (0.35) is 15435. The tests use it both
// for event positions and for the windows they measure.
int at (double seconds)
{
    return (int) std::lround (seconds * kRate);
}

/** RMS of channel 0 between two times in seconds. */
double rmsBetween (const juce::AudioBuffer<float>& audio, double from, double to)
{
    // Only the end is limited to the length of the audio. The start has to lie inside it, which is
    // why callers check the sample count first.
    const int start = at (from);
    return audio.getRMSLevel (0, start, std::min (at (to), audio.getNumSamples()) - start);
}

/** Level of one frequency in 8192 samples of channel 0 from `from` seconds (Hann window). */
double toneLevel (const juce::AudioBuffer<float>& audio, double from, double hz)
{
    // The caller must have 8192 samples left after `from`, about 0.186 s at 44100 Hz, since
    // nothing here checks the length.
    constexpr int n = 8192;
    const float* x = audio.getReadPointer (0, at (from));
    std::complex<double> sum;
    for (int i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / n);
        // Correlating with a complex tone at exactly hz makes the result independent of the phase
        // of the note, and hz need not fall on an FFT bin.
        sum += window * x[i] * std::polar (1.0, -2.0 * std::numbers::pi * hz * i / kRate);
    }
    // A steady sine of amplitude a gives about a / 4: the window averages one half, and half of
    // the sine lies at the positive frequency. The scale cancels out where two levels are divided.
    return std::abs (sum) / n;
}

/** The host's state of the plug-in holding `patch`, as JUCE's VST3 hosting stores it. */
juce::MemoryBlock hostStateFor (const nemra::Patch& patch)
{
    // A processor created directly turns the patch into the plug-in's own chunk. The hosted
    // instance does not take that chunk bare: it has to sit as Base64 text inside an IComponent
    // element, in JUCE's binary form of XML.
    NemraProcessor processor;
    processor.applyPatch (patch, false, true);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

/** The init patch with one route from `source` that takes oscillator A's level down to nothing. */
nemra::Patch patchSilencingOscAWith (nemra::ModSource source)
{
    // Slot 0 holds the route and "mod1.amount" its depth, so the two must name the same slot. The
    // destination is an index into the registry, not an id.
    auto patch = nemra::makeInitPatch();
    patch.modSlots[0].source = source;
    patch.modSlots[0].dest = nemra::paramRegistry().indexOf ("oscA.level");
    patch.values[(size_t) nemra::paramRegistry().indexOf ("mod1.amount")] = -100.0f;
    return patch;
}

class HostedMidi : public HostedBundle
{
protected:
    // Each call plays in a newly loaded instance, so nothing sounds on from an earlier render.
    // When loading fails the result is an empty buffer, so a test has to check the number of
    // samples before it reads at an offset.
    juce::AudioBuffer<float> play (const juce::MidiBuffer& midi, double seconds, const nemra::Patch* patch = nullptr)
    {
        auto plugin = load (kRate, kBlock);
        if (plugin == nullptr)
            return {};
        if (patch != nullptr)
        {
            // The state goes in before the first block, so the notes start with the patch already
            // in place.
            const auto state = hostStateFor (*patch);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        return nemra::host::render (*plugin, midi, at (seconds), kBlock);
    }
};

TEST_F (HostedMidi, PitchWheelBendsByTheInitPatchRange)
{
    struct Case
    {
        int wheel;
        double hz;
    };
    // The wheel runs from 0 to 16383 with its centre at 8192. A range of two semitones gives 440 *
    // 2^(2/12) = 493.9 Hz at the top and 440 * 2^(-2/12) = 392.0 Hz at the bottom.
    for (const auto& c : { Case { 16383, 493.9 }, Case { 0, 392.0 }, Case { 8192, 440.0 } })
    {
        juce::MidiBuffer midi;
        midi.addEvent (Message::noteOn (1, 69, (juce::uint8) 100), 0);
        midi.addEvent (Message::pitchWheel (1, c.wheel), 1000);
        const auto audio = play (midi, 0.35);
        // The analysis starts at sample 4096, well after the wheel moves at 1000, and needs 8192
        // samples from there: 12288 of the 15435 rendered.
        ASSERT_GT (audio.getNumSamples(), 4096 + 8192);
        EXPECT_TRUE (nemra::test::cleanAudio (audio));
        EXPECT_NEAR (nemra::test::peakFrequency (audio.getReadPointer (0, 4096), 8192, kRate), c.hz, 0.5) << c.wheel;
    }
}

TEST_F (HostedMidi, ABendLandsAtItsSamplePosition)
{
    // Inside the fourth 512-sample block: the same render with the wheel sent to its centre there
    // is the same sound up to that sample, and one sub-block later the bend is heard.
    const int position = 3 * kBlock + 200;
    juce::AudioBuffer<float> renders[2];
    // The centred render gets a wheel message at the same place too, so the two differ in the
    // value of the message and not in the number of events.
    for (const int wheel : { 8192, 16383 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (Message::noteOn (1, 69, (juce::uint8) 100), 0);
        midi.addEvent (Message::pitchWheel (1, wheel), position);
        renders[wheel == 8192 ? 0 : 1] = play (midi, 0.1);
    }

    // The value stays -1 when the renders are identical, and that fails the first check below: a
    // bend that is never heard does not pass.
    int firstDifference = -1;
    for (int i = 0; i < renders[0].getNumSamples() && firstDifference < 0; ++i)
        if (renders[0].getSample (0, i) != renders[1].getSample (0, i))
            firstDifference = i;
    // position is 3 * 512 + 200 = 1736, so the first difference must lie in samples 1736 to 1767.
    EXPECT_GE (firstDifference, position);
    EXPECT_LT (firstDifference, position + 32);
}

TEST_F (HostedMidi, SustainPedalAndBendActOnEveryChannel)
{
    // Channel 0: no pedal, the note stops at its note-off. Channels 1 to 16: the pedal and the
    // wheel, sent on that channel, hold the bent note until the pedal goes up.
    for (int channel = 0; channel <= 16; ++channel)
    {
        juce::MidiBuffer midi;
        // The note stays on channel 1 while the wheel and the pedal move to the other channels, so
        // they pass only if they act across channels.
        midi.addEvent (Message::noteOn (1, 69, (juce::uint8) 100), 0);
        if (channel > 0)
        {
            midi.addEvent (Message::pitchWheel (channel, 16383), at (0.02));
            midi.addEvent (Message::controllerEvent (channel, 64, 127), at (0.05));
            midi.addEvent (Message::controllerEvent (channel, 64, 0), at (0.4));
        }
        // A MidiBuffer keeps its events sorted by sample position, so this note-off at 0.1 s still
        // comes before the pedal release at 0.4 s that was added earlier.
        midi.addEvent (Message::noteOff (1, 69), at (0.1));
        const auto audio = play (midi, 0.6);
        ASSERT_GT (audio.getNumSamples(), 0);

        // The window starts after the bend at 0.02 s and ends at the note-off, so it measures the
        // bent note while the key is down.
        const double playing = rmsBetween (audio, 0.03, 0.1);
        const double afterNoteOff = rmsBetween (audio, 0.15, 0.35);
        EXPECT_GT (playing, 0.01) << channel;
        if (channel == 0)
        {
            EXPECT_LT (afterNoteOff, 1.0e-4) << channel;
            continue;
        }
        EXPECT_NEAR (afterNoteOff, playing, 0.2 * playing) << channel;
        // The 8192 samples from 0.15 s end at about 0.336 s, before the pedal goes up at 0.4 s, so
        // the analysis sees only the held note.
        EXPECT_NEAR (nemra::test::peakFrequency (audio.getReadPointer (0, at (0.15)), 8192, kRate), 493.9, 0.5)
            << channel;
        EXPECT_LT (rmsBetween (audio, 0.5, 0.6), 1.0e-4) << channel;
    }
}

TEST_F (HostedMidi, AllSoundOffAndAllNotesOffSilenceAtOnce)
{
    // 8820 + 77 = 8897 lies 193 samples into a 512-sample block, so the voices have to stop in the
    // middle of a block.
    const int position = at (0.2) + 77;
    // Controller 120 is All Sound Off and 123 is All Notes Off.
    for (const int controller : { 120, 123 })
    {
        juce::MidiBuffer midi;
        // The pedal is down before the notes start, so silencing them also has to override the
        // sustain.
        midi.addEvent (Message::controllerEvent (1, 64, 127), 0);
        for (const int note : { 48, 60, 64, 67 })
            midi.addEvent (Message::noteOn (1, note, (juce::uint8) 100), 0);
        midi.addEvent (Message::controllerEvent (1, controller, 0), position);
        const auto audio = play (midi, 0.3);
        ASSERT_GT (audio.getNumSamples(), position);

        // The voices stop within a sub-block; what is left is the short decay of the filters after them.
        const float before = audio.getMagnitude (0, position - 1024, 1024);
        // The early check below is relative to this level, so the sound must be clearly there
        // first.
        EXPECT_GT (before, 0.1f) << controller;
        EXPECT_LT (audio.getMagnitude (0, position + 32, 32), 0.03f * before) << controller;
        // From 512 samples after the message to the end nothing above -120 dB may remain.
        EXPECT_LT (audio.getMagnitude (0, position + 512, audio.getNumSamples() - position - 512), 1.0e-6f) << controller;
    }
}

TEST_F (HostedMidi, WheelAndChannelPressureMoveTheirRoutes)
{
    struct Case
    {
        const char* name;
        nemra::ModSource source;
        Message message;
    };
    // The wheel is sent on channel 3 while the note plays on channel 1, so this case also needs a
    // controller to act across channels.
    const Case cases[] = {
        { "mod wheel", nemra::modsrc::modWheel, Message::controllerEvent (3, 1, 127) },
        { "channel pressure", nemra::modsrc::aftertouch, Message::channelPressureChange (1, 127) },
    };
    for (const auto& c : cases)
    {
        const auto patch = patchSilencingOscAWith (c.source);
        juce::MidiBuffer midi;
        midi.addEvent (Message::noteOn (1, 57, (juce::uint8) 100), 0);
        midi.addEvent (c.message, at (0.1));
        const auto audio = play (midi, 0.3, &patch);
        ASSERT_GT (audio.getNumSamples(), 0);

        const double before = rmsBetween (audio, 0.02, 0.1);
        EXPECT_GT (before, 0.01) << c.name;
        // The window opens 50 ms after the message, which leaves the change time to take effect.
        // One hundredth of the earlier level is -40 dB.
        EXPECT_LT (rmsBetween (audio, 0.15, 0.3), 0.01 * before) << c.name;
    }
}

TEST_F (HostedMidi, PolyPressureReachesOnlyItsNote)
{
    const auto patch = patchSilencingOscAWith (nemra::modsrc::polyAftertouch);
    juce::AudioBuffer<float> renders[2];
    // Both notes sound in the same buffer, so each is judged by its own frequency against a render
    // without the pressure.
    for (const bool pressed : { false, true })
    {
        juce::MidiBuffer midi;
        midi.addEvent (Message::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (Message::noteOn (1, 67, (juce::uint8) 100), 0);
        if (pressed)
            midi.addEvent (Message::aftertouchChange (1, 60, 127), at (0.05));
        renders[pressed ? 1 : 0] = play (midi, 0.35, &patch);
        ASSERT_GT (renders[pressed ? 1 : 0].getNumSamples(), at (0.1) + 8192);
    }

    // The ratio removes the level each note has by itself. A tone that falls to a tenth reads -20
    // dB, so the -30 dB below means less than about 3 % is left.
    const auto db = [&] (double hz) {
        return juce::Decibels::gainToDecibels (toneLevel (renders[1], 0.1, hz) / toneLevel (renders[0], 0.1, hz));
    };
    EXPECT_LT (db (261.63), -30.0);             // note 60, pressed
    EXPECT_NEAR (db (392.0), 0.0, 0.5);         // note 67, untouched
}

TEST_F (HostedMidi, ControllerTrafficLeavesTheStateAlone)
{
    juce::MidiBuffer notes;
    notes.addEvent (Message::noteOn (1, 60, (juce::uint8) 100), 0);
    notes.addEvent (Message::noteOff (1, 60), 3000);
    // The copy keeps the two notes identical in both runs. The added messages fall on samples 101
    // to 616, while the note is still held.
    auto traffic = notes;
    for (int channel = 1; channel <= 16; ++channel)
    {
        traffic.addEvent (Message::pitchWheel (channel, 16383), 100 + channel);
        traffic.addEvent (Message::controllerEvent (channel, 1, 90), 200 + channel);
        traffic.addEvent (Message::controllerEvent (channel, 7, 20), 300 + channel);
        traffic.addEvent (Message::controllerEvent (channel, 64, 127), 400 + channel);
        traffic.addEvent (Message::channelPressureChange (channel, 80), 500 + channel);
        traffic.addEvent (Message::aftertouchChange (channel, 60, 70), 600 + channel);
    }

    juce::MemoryBlock states[2];
    std::vector<float> values[2];
    for (int k = 0; k < 2; ++k)
    {
        auto plugin = load (kRate, kBlock);
        ASSERT_NE (plugin, nullptr);
        nemra::host::render (*plugin, k == 0 ? notes : traffic, 8192, kBlock);
        plugin->getStateInformation (states[k]);
        // The wrapper's MIDI-controller parameters are left out here; the comparison covers what a
        // host automates.
        for (auto* parameter : nemra::test::automatableParameters (*plugin))
            values[k].push_back (parameter->getValue());
    }
    EXPECT_EQ (states[0], states[1]);
    // Without the count, two empty lists would also compare equal.
    EXPECT_EQ (values[0].size(), 940u);
    EXPECT_EQ (values[0], values[1]);
}

/** Blocks of notes, bends, controllers and both kinds of pressure on rotating channels. */
juce::MidiBuffer trafficBlock (int k)
{
    juce::MidiBuffer midi;
    // Channels run from 1 to 16 and the remainders below keep the values within MIDI range. For k
    // = 20 that is channel 5, wheel 19540 % 16384 = 3156, controller value 20, pedal down,
    // pressure 100 and note 68.
    const int channel = 1 + k % 16;
    midi.addEvent (Message::pitchWheel (channel, (k * 977) % 16384), 0);
    midi.addEvent (Message::controllerEvent (channel, 1, k % 128), 0);
    midi.addEvent (Message::controllerEvent (channel, 64, k % 4 == 0 ? 127 : 0), 0);
    midi.addEvent (Message::channelPressureChange (channel, (k * 5) % 128), 0);
    midi.addEvent (Message::noteOn (channel, 48 + k % 24, (juce::uint8) 90), 17);
    midi.addEvent (Message::aftertouchChange (channel, 48 + k % 24, k % 128), 40);
    if (k >= 3)
        midi.addEvent (Message::noteOff (channel, 48 + (k - 3) % 24), 60);
    return midi;
}

TEST_F (HostedMidi, StreamingControllersAllocatesNothing)
{
    // The plug-in, the VST3 wrapper and JUCE's hosting together, in a steady stream.
    auto plugin = load (kRate, 256);
    ASSERT_NE (plugin, nullptr);
    juce::AudioBuffer<float> buffer (2, 256);
    // The blocks are built before the measured run because filling a new MidiBuffer allocates
    // memory.
    std::vector<juce::MidiBuffer> blocks;
    for (int k = 0; k < 96; ++k)
        blocks.push_back (trafficBlock (k));
    juce::MidiBuffer midi;
    // The storage is reserved once and clear() keeps it, so refilling the buffer in the loop does
    // not allocate.
    midi.ensureSize (4096);

    const auto run = [&] {
        for (const auto& block : blocks)
        {
            // The buffer is refilled from the stored block for each call, because processBlock
            // takes it by non-const reference and may change it.
            midi.clear();
            midi.addEvents (block, 0, -1, 0);
            plugin->processBlock (buffer, midi);
        }
    };
    run(); // first-use work of the host and the wrapper
    // The second pass over the same 96 blocks is the one counted.
    EXPECT_EQ (nemra::test::allocationsDuring (run), 0);
}

TEST (ProcessorMidi, ControllerTrafficNeitherAllocatesNorLocks)
{
    // What the wrapper hands the processor: controller, pressure and bend messages among notes.
    const juce::ScopedJuceInitialiser_GUI runtime;
    // The JUCE runtime is declared above the processor so that it is destroyed after it. This test
    // has no fixture to hold one.
    NemraProcessor processor;
    processor.prepareToPlay (kRate, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    std::vector<juce::MidiBuffer> blocks;
    for (int k = 0; k < 96; ++k)
        blocks.push_back (trafficBlock (k));

    long allocations = 0, locks = 0;
    const auto run = [&] {
        for (const auto& block : blocks)
        {
            midi.clear();
            midi.addEvents (block, 0, -1, 0);
            processor.processBlock (buffer, midi);
        }
    };
    // A first pass takes the work done once, so that the counted pass sees only the steady state.
    run();
    // The two counters are nested, so a single pass over the blocks yields both numbers.
    locks = nemra::test::mutexLocksDuring ([&] { allocations = nemra::test::allocationsDuring (run); });
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}

} // namespace

} // namespace hostedMidiTests
