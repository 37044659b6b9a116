#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"
#include "gui/sound/CurveDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace nemra::gui
{

/** How notes become voices: mono and legato, polyphony, same-note handling, bend range and
    glide, with a read-out of the voices sounding now. */
class VoicingPanel final : public Section, public Refreshable
{
public:
    explicit VoicingPanel (UiContext& ctx);
    ~VoicingPanel() override;

    /** The read-out's text: the sounding voices (0 while none was counted) " of " the polyphony. */
    juce::String readoutText() const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;

    UiContext& ctx;
    ParamToggle mono, legato, glideAlways, scaleByDistance, oneVoicePerNote;
    ParamStepper voices, bendRange;
    ParamKnob glide;
    CurveDisplay curve;
    juce::Rectangle<int> readoutBox, curveCaption, playingCaption;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    int shownVoices = -1;
};

} // namespace nemra::gui
