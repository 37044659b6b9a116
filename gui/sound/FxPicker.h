#pragma once

#include "fx/FxType.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace nemra::gui
{

/** Opens the "Add Effect" panel of the 22 effect kinds over the anchor's overlay host (the
    editor), or a plain popup menu of the kinds where there is none. Returns at once; onChosen
    runs later on the message thread, once, and only when a kind was chosen. */
void showFxPicker (juce::Component& anchor, std::function<void (FxType)> onChosen);

/** The one-line description of a kind on its card; empty for kinds outside the table. */
juce::String fxDescription (FxType kind);

/** Strokes the kind's small icon into the rectangle. */
void drawFxIcon (juce::Graphics&, FxType kind, juce::Rectangle<float> area, juce::Colour colour);

/** The menu standing in for the panel without an overlay host: the kinds' names, id = kind + 1. */
juce::PopupMenu fxKindMenu();

/** Where the 624 x 496 panel goes in a host of the given size for an anchor (in the host's
    coordinates): above the anchor when there is room, else below, 10 px inside the host. */
juce::Rectangle<int> fxPickerPanelBounds (juce::Rectangle<int> anchor, int hostWidth, int hostHeight);

/** One kind's card on the picker: name, description and icon; rises under the mouse. */
class Card final : public juce::Component, public TextSource
{
public:
    Card (FxType kind, std::function<void (FxType)> onClick);
    /** The kind's name over its description. */
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    const FxType kind;
    std::function<void (FxType)> onClick;
};

/** The picker overlay: dims the host and holds the panel with the cards. Deletes itself after
    it has faded out. */
class Picker final : public juce::Component
{
public:
    explicit Picker (std::function<void (FxType)> onChosen);

    /** Closes, then hands the kind to the callback; ignored while closing. */
    void choose (FxType kind);
    /** Fades the panel out, runs `then`, removes the picker and posts its deletion. A second
        close is ignored (its continuation dropped). */
    void close (std::function<void()> then);

    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    PanelComp panel;
    std::vector<std::unique_ptr<Card>> cards;
    std::function<void (FxType)> onChosen;
    bool closing = false;

    /** A card is 196 pixels wide, wider where its texts need it in larger text; the panel holds
        three columns of them (624 pixels at the design's size). */
    static int cardWidth();
    static int panelWidth();
    static constexpr const char* kTitle = "Add Effect";
    static constexpr const char* kHint = "Esc / click outside to close";
};

} // namespace nemra::gui
