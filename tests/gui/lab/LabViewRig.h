#pragma once

#include "GuiTestSupport.h"
#include "gui/shell/UiContext.h"
#include "plugin/NemraProcessor.h"
#include "tools/LabTools.h"

#include <memory>

namespace nemra::test
{

/** A Lab tool view at its size in the editor, on the desktop, over a prepared processor. */
template <typename View>
struct LabViewRig
{
    template <typename... Args>
    explicit LabViewRig (Args&&... args)
    {
        view = std::make_unique<View> (ui, std::forward<Args> (args)...);
        view->setSize (1348, 812);
        host = std::make_unique<DesktopHost> (*view);
        proc.prepareToPlay (48000.0, 512);
        ui.refresh();
    }
    ~LabViewRig()
    {
        host.reset();
        view.reset();
        LabJob::waitForAll (20000);
        drainPending();
    }

    /** Until the view's job has delivered. */
    bool waitIdle (int ms = 20000)
    {
        return pumpMessagesUntil ([this] { return ! view->job.isBusy(); }, ms);
    }

    /** Audio blocks through the processor, with a note from block `on` to block `off` (-1: none). */
    void play (int blocks, int on = -1, int off = -1, int note = 60)
    {
        for (int i = 0; i < blocks; ++i)
        {
            juce::AudioBuffer<float> audio (2, 512);
            juce::MidiBuffer midi;
            if (i == on)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (i == off)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            proc.processBlock (audio, midi);
        }
    }

    NemraProcessor proc;
    gui::UiContext ui { proc };
    std::unique_ptr<View> view;
    std::unique_ptr<DesktopHost> host;
};

inline juce::Point<float> centreOf (juce::Component& c)
{
    return c.getLocalBounds().toFloat().getCentre();
}

} // namespace nemra::test
