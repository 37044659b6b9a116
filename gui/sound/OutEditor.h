#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"
#include "gui/sound/MorphStrip.h"
#include "gui/sound/ToolsPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace nemra::gui
{

/** The output editor of the Sound page: output levels, humanize amounts and time scales, the
    quality, and below them the morph strip and the sound tools. */
class OutEditor final : public Section
{
public:
    explicit OutEditor (UiContext& ctx);
    ~OutEditor() override;

    const std::vector<std::pair<juce::String, juce::Rectangle<int>>>& groupCaptions() const noexcept { return captions; }
    juce::Rectangle<int> qualityCaptionBounds() const noexcept { return qualityCaption; }

    void listTexts (std::vector<DrawnText>& out) const override;
    void paint (juce::Graphics&) override;
    void resized() override;

    UiContext& ctx;
    std::vector<std::unique_ptr<ParamKnob>> levelKnobs;
    std::vector<std::unique_ptr<ParamKnob>> humanizeKnobs;
    ParamCombo quality;
    MorphStrip morph;
    ToolsPanel tools;

private:
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    juce::Rectangle<int> qualityCaption;
};

} // namespace nemra::gui
