#include "AllocationCounter.h"
#include "GuiTestSupport.h"
#include "host/EditorWindow.h"
#include "host/HeadlessHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hostedEditorTests
{

namespace
{

/** Renders held notes block after block on its own thread, as a host's audio thread does,
    counting heap calls and locks per block once `measuring` is set. */
struct AudioThread
{
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            auto notes = nemra::host::heldNotes ({ 48, 55, 60, 64 });
            juce::MidiBuffer midi, none;
            midi.ensureSize (1024);
            bool first = true;
            while (! stop)
            {
                midi.clear();
                if (first)
                    midi.addEvents (notes, 0, -1, 0);
                first = false;
                long locks = 0, allocations = 0;
                locks = nemra::test::mutexLocksDuring ([&]
                {
                    allocations = nemra::test::allocationsDuring ([&] { plugin.processBlock (buffer, midi); });
                });
                if (measuring)
                {
                    blockAllocations += allocations;
                    blockLocks += locks;
                    ++blocks;
                }
                finite = finite && buffer.getMagnitude (0, buffer.getNumSamples()) < 1.0e6f;
                ++totalBlocks;
                // A block's period, roughly, so the message thread gets the processor too.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    /** Lets the message thread run until the audio thread has rendered `count` more blocks. */
    bool runBlocks (int count)
    {
        const long target = totalBlocks.load() + count;
        return nemra::test::pumpMessagesUntil ([&] { return totalBlocks.load() >= target; });
    }

    /** Counts `count` blocks while the message thread keeps running. */
    void measureBlocks (int count)
    {
        blockAllocations = blockLocks = blocks = 0;
        measuring = true;
        EXPECT_TRUE (runBlocks (count));
        measuring = false;
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> stop { false }, measuring { false }, finite { true };
    std::atomic<long> blockAllocations { 0 }, blockLocks { 0 }, blocks { 0 }, totalBlocks { 0 };
    std::thread thread;
};

} // namespace

TEST (HostedEditor, OpensResizesAndClosesWhileTheAudioThreadRuns)
{
    juce::String error;
    auto plugin = nemra::host::loadPlugin (juce::File (NEMRA_VST3_BUNDLE), 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    AudioThread audio (*plugin);
    ASSERT_TRUE (audio.runBlocks (50)); // the first blocks do their one-time work
    audio.measureBlocks (100);
    ASSERT_GT (audio.blocks.load(), 90);
    EXPECT_EQ (audio.blockAllocations.load(), 0);
    const double baselineLocks = (double) audio.blockLocks.load() / (double) audio.blocks.load();

    audio.blockAllocations = audio.blockLocks = audio.blocks = 0;
    audio.measuring = true;
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        nemra::host::EditorWindow window (*plugin);
        ASSERT_NE (window.editor(), nullptr);
        nemra::test::drainPending(); // shown and painted
        ASSERT_TRUE (audio.runBlocks (5));
        window.resize (i % 2 == 0 ? 1536 : 768, i % 2 == 0 ? 960 : 480);
        nemra::test::drainPending();
        ASSERT_TRUE (audio.runBlocks (5));
        EXPECT_NEAR ((double) window.editor()->getWidth() / (double) window.editor()->getHeight(), 1.6, 0.01);
    }
    audio.measuring = false;

    // The editor's comings and goings add neither heap calls nor locks to the audio thread:
    // what it takes per block is what the wrapper took before any editor was open.
    ASSERT_GT (audio.blocks.load(), 180);
    EXPECT_EQ (audio.blockAllocations.load(), 0);
    EXPECT_DOUBLE_EQ ((double) audio.blockLocks.load() / (double) audio.blocks.load(), baselineLocks);
    EXPECT_TRUE (audio.finite.load());
}

TEST (HostedEditor, WritesWhatTheDisplayShows)
{
    juce::String error;
    auto plugin = nemra::host::loadPlugin (juce::File (NEMRA_VST3_BUNDLE), 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto file = juce::File::createTempFile (".png");
    ASSERT_TRUE (nemra::host::writeEditorPng (*plugin, file, 600, error)) << error;
    const auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    ASSERT_TRUE (image.isValid());
    EXPECT_NEAR ((double) image.getWidth() / (double) image.getHeight(), 1.6, 0.01);
}

} // namespace hostedEditorTests
