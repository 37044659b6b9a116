#pragma once

#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** Menus, message boxes and text prompts drawn as overlays inside the editor's menu root, with
    the framework's popup menu and alert windows as the fallback where no root is found.
    Results come back through function objects. Message thread only. */
namespace nemra::gui
{

/** Marks a component as a menu root (the editor's main component). */
void setMenuRoot (juce::Component& root);
/** The component itself or its nearest ancestor marked as a menu root, or null. */
juce::Component* menuRootOf (juce::Component* c);
/** Marks a component as an overlay, which dismissAll deletes. */
void markOverlay (juce::Component& c);
/** Deletes the overlays of the root (every registered root for null) without results. */
void dismissAll (juce::Component* root);

/** Opens the menu below (or above) the anchor, at least as wide as it and minWidth. onResult
    gets the chosen item's id, or 0 when the menu closes without a choice. */
void showMenu (const juce::PopupMenu& menu, juce::Component& anchor, std::function<void (int)> onResult, int minWidth = 0);
/** Opens the menu with its top-left corner at a point of the target. */
void showMenuAt (const juce::PopupMenu& menu, juce::Component& target, juce::Point<int> position,
                 std::function<void (int)> onResult, int minWidth = 0);
/** A message with one "OK" button. */
void showMessage (juce::Component& anyChild, const juce::String& title, const juce::String& text);
/** A one-line prompt; onResult gets the (untrimmed) text when confirmed, nothing on cancel. */
void showTextInput (juce::Component& anyChild, const juce::String& title, const juce::String& initialText,
                    std::function<void (juce::String)> onResult);

/** A component that paints through a function, and lists the texts it paints through another. */
class PanelComp final : public juce::Component, public TextSource
{
public:
    std::function<void (juce::Graphics&)> painter;
    std::function<void (std::vector<DrawnText>&)> lister;
    void paint (juce::Graphics& g) override
    {
        if (painter != nullptr)
            painter (g);
    }
    void listTexts (std::vector<DrawnText>& out) const override
    {
        if (lister != nullptr)
            lister (out);
    }
};

/** One menu row, copied from a popup menu item. */
struct Row
{
    juce::String text, shortcut;
    int id = 0;
    std::function<void()> action;
    std::shared_ptr<juce::PopupMenu> subMenu;
    bool enabled = true, ticked = false, separator = false, header = false;
    juce::Colour colour { 0x00000000 };
};

/** The top-level rows of a menu, without descending into sub-menus. */
std::vector<Row> rowsFromMenu (const juce::PopupMenu& menu);

class Overlay;

/** One level of an open menu. */
class Panel final : public juce::Component, public TextSource, public TextTooltipClient, private juce::Timer
{
public:
    /** The rows' texts (headers, items and shortcuts) that show in the panel. */
    void listTexts (std::vector<DrawnText>& out) const override;
    Panel (Overlay& owner, std::vector<Row> rows, int level, int minWidth);

    int rowHeight (int i) const;
    bool isSelectable (int i) const;
    int rowAt (juce::Point<int> p) const;
    float maxScroll() const { return (float) contentHeight - (float) getHeight() + 10.0f; }
    void setHighlight (int index, bool fromMouse);
    void restoreOpenRow();
    void clearHighlight();

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    std::vector<Row> rows;
    int level = 0;
    int highlighted = -1;
    int openSubRow = -1;
    Overlay* owner = nullptr;
    std::vector<int> rowTops;
    int contentHeight = 0;
    int panelWidth = 120;
    float scroll = 0.0f;
    int pending = -1; // -1 none, -2 close the open sub-menu, else open that row's sub-menu

private:
    void timerCallback() override;
    void cancelPending();
    void rowTexts (std::vector<DrawnText>& out, bool wholeRowsOnly) const;
};

} // namespace nemra::gui
