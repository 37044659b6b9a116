#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/Knobs.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** Everything a route can move, as a menu whose item ids are the 1-based positions of their
    destinations in `destinations` (cleared first): one sub-menu per module instance, the LFO
    point buses, then one per effect rack that holds units. */
juce::PopupMenu buildDestinationMenu (UiContext& ctx, std::vector<ModDestination>& destinations);

/** "Osc A Level", "Reverb Size" ... for a destination; "-" when it names nothing. */
juce::String destinationName (UiContext& ctx, const ModDestination& destination);

/** A field showing a text that opens a menu on click. */
class MenuField final : public juce::Button, public TextSource
{
public:
    MenuField() : juce::Button ("menu field") {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    /** The text as drawn: a long one ends in an ellipsis and is whole in the tooltip. */
    DrawnText text() const;
    void listTexts (std::vector<DrawnText>& out) const override;
    juce::String getTooltip() override;

    bool placeholder = true;
};

/** The Modulation page: the routes of the first 64 modulation slots, one row each (source,
    amount, bipolar, "Scaled by", destination, bypass, remove), and an empty row at the end
    that makes a new route. Message thread only. */
class MatrixPage : public juce::Component, public Refreshable, public TextSource
{
public:
    /** A value shown over its bar: drawn on a plate of the bar's own colour, so that no fill
        edge, zero line or position mark of the bar runs through the text. */
    class BarLabel final : public juce::Label
    {
    public:
        explicit BarLabel (juce::Slider& bar) : bar (bar) {}
        /** The plate behind the text, in the label's coordinates. */
        juce::Rectangle<float> plate() const;
        void paint (juce::Graphics&) override;
        juce::Slider& bar;
    };

    /** One slot's row. */
    class RowComp final : public juce::Component, private juce::Slider::Listener
    {
    public:
        RowComp (UiContext& ctx, int slot);

        /** Writes the source (or, with aux, the "Scaled by" source) box's choice into the slot. */
        void setSource (bool aux);
        /** Opens the destination menu; the choice becomes the slot's destination. */
        void chooseDest();

        void lookAndFeelChanged() override;
        void paint (juce::Graphics&) override;
        void resized() override;

        UiContext& ctx;
        const int slot;
        bool newRoute = false;
        BarLabel amountLabel { amountBar };
        NemraComboBox sourceBox, auxBox;
        EditableSlider amountBar;
        MenuField destField;
        ParamToggle bipolar, bypass;
        IconButton removeButton;
        ValueField valueField;

    private:
        void sliderValueChanged (juce::Slider*) override;
        int amountIndex() const;
    };

    /** The x ranges of the seven columns (source, amount, bipolar, scaled by, destination,
        bypass, remove) in a row of the width. */
    static std::array<juce::Range<int>, 7> columns (int width);

    explicit MatrixPage (UiContext& ctx);
    ~MatrixPage() override;

    static constexpr const char* kHeaders[6] = { "Source", "Amount", "Bipolar", "Scaled by", "Destination", "Bypass" };

    /** "No routes yet" or "N route(s)", then the drag hint. */
    juce::String routeCountText() const;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** The title, the route count with the hint, and the column headers. */
    void listTexts (std::vector<DrawnText>& out) const override;

    UiContext& ctx;
    juce::Viewport viewport;
    juce::Component holder;
    std::vector<std::unique_ptr<RowComp>> rows;
    std::vector<int> shownSlots;
    int routeCount = 0;
    int lastPatchVersion = -1;

private:
    void layoutRows();
};

} // namespace nemra::gui
