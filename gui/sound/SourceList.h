#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace nemra::dsp
{
class Wavetable;
}

namespace nemra::gui
{

/** The Sound page's list of the five sources (A, B, C, Sub, Noise): power dot, type, content
    and a small picture of each; a click on the dot switches the source, elsewhere opens it. */
class SourceList final : public juce::Component, public Refreshable, public TextSource, public TextTooltipClient
{
public:
    struct Row
    {
        bool on = false;
        int kind = 0;
        juce::String name, detail;
        std::vector<float> preview; // 48 points in -1..1
    };

    static constexpr int kRows = 5;
    static constexpr int kPreviewPoints = 48;
    static const char* const kLabels[kRows];

    explicit SourceList (UiContext& ctx);
    ~SourceList() override;

    const Row& row (int i) const { return rows[(size_t) juce::jlimit (0, kRows - 1, i)]; }
    /** The row box i, and the row under a point (-1 for none). */
    juce::Rectangle<int> rowBounds (int i) const;
    int rowAt (juce::Point<int> p) const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onSelect;
    UiContext& ctx;
    int selected = 0, hovered = -1;

private:
    void rowTexts (int row, std::vector<DrawnText>& out) const;
    void rebuildRows();
    int enableParam (int row) const;

    std::array<Row, kRows> rows;
    std::array<juce::String, 3> tableNames, sampleNames, instrumentNames;
    juce::String noiseSampleName;
    std::array<std::shared_ptr<const dsp::Wavetable>, 3> tables;
    int lastVersion = -1;
    std::array<float, 16> state {};
};

} // namespace nemra::gui
