#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/Section.h"
#include "gui/sound/FilterPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace nemra::gui
{

/** The signal-path block of the two filters: a power button, title line and response per filter. */
class FilterBlock final : public Section, public Refreshable
{
public:
    explicit FilterBlock (UiContext& ctx);
    ~FilterBlock() override;

    juce::Rectangle<int> rowBounds (int row) const;
    /** A row's title line right of its power button. */
    juce::Rectangle<int> lineBounds (int row) const;
    /** The filter whose title line holds p (the power button excluded), or -1. */
    int rowAt (juce::Point<int> p) const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onSelect;
    UiContext& ctx;
    std::array<std::unique_ptr<PowerButton>, 2> power;
    std::array<std::unique_ptr<FilterResponseDisplay>, 2> displays;
    std::array<int, 2> types { -1, -1 };
    int selected = -1, hovered = -1;
};

/** The modulators as a list: envelopes and LFOs with their shapes, route counts and live phase,
    then "Macros" and "Voicing". Envelopes and LFOs drag onto knobs as modulation sources. */
class ModDock final : public Section, public Refreshable, public juce::SettableTooltipClient
{
public:
    explicit ModDock (UiContext& ctx);
    ~ModDock() override;

    static constexpr int kItems = 16;
    static constexpr int kPreviewPoints = 32;
    static juce::String itemName (int item);
    juce::Rectangle<int> itemBounds (int item) const;
    int itemAt (juce::Point<int> p) const;
    /** The 32-point picture of an envelope from its stored values. */
    std::array<float, kPreviewPoints> envelopePreview (int envelope) const;
    /** Where a source's shape is drawn. */
    juce::Rectangle<float> graphBounds (int item) const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (int)> onSelect;
    UiContext& ctx;
    std::array<std::array<float, kPreviewPoints>, kItems> previews {};
    std::array<int, kItems> routeCounts {};
    std::array<float, 10> phases {};
    int lastPatchVersion = -1;
    int selected = -1, hovered = -1, pressed = -1;
    bool dragging = false;
};

/** The output block: a small oscilloscope, the level in the header, the main volume and
    macros 1 to 4. */
class OutBlock final : public Section, public Refreshable, public juce::SettableTooltipClient
{
public:
    explicit OutBlock (UiContext& ctx);
    ~OutBlock() override;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    /** The header strip (12-pixel margins) holding the title and the level text. */
    juce::Rectangle<int> headerStrip() const;

    std::function<void()> onClick;
    UiContext& ctx;
    ParamKnob main;
    std::array<std::unique_ptr<ParamKnob>, 4> macros;
    std::array<float, 120> trace {};
    juce::Rectangle<int> scope;
    juce::String levelText;
    int lastPatchVersion = -1;
    bool highlight = false, live = false;

private:
    void paintContent (juce::Graphics&);
};

} // namespace nemra::gui
