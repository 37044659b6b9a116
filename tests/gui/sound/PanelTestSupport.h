#pragma once

#include "GuiTestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/UiContext.h"
#include "plugin/NemraProcessor.h"

#include <functional>
#include <vector>

namespace nemra::test
{

/** A processor, its context and a menu root to put panels in. */
struct PanelRig
{
    PanelRig()
    {
        root.setSize (1200, 800);
        gui::setMenuRoot (root);
    }
    ~PanelRig() { gui::dismissAll (&root); }

    float value (int param) const { return proc.store.value (param); }

    /** The rows of the open overlay menu (empty when none is open). */
    std::vector<gui::Row> openRows()
    {
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
                for (auto* c : child->getChildren())
                    if (auto* panel = dynamic_cast<gui::Panel*> (c))
                        return panel->rows;
        return {};
    }

    /** Presses keys on the open menu: down `selectable` times, then return (0: escape). */
    void answerMenu (int selectable)
    {
        for (auto* child : root.getChildren())
            if ((bool) child->getProperties()["nemraOverlay"])
            {
                for (int i = 0; i < selectable; ++i)
                    child->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                child->keyPressed (juce::KeyPress (selectable > 0 ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
                break;
            }
        for (int i = 0; i < 40 && gui::anim::runningCount() > 0; ++i)
        {
            clock.advance (16.0);
            gui::anim::tick();
        }
    }

    ManualClock clock;
    NemraProcessor proc;
    gui::UiContext ctx { proc };
    juce::Component root;
};

/** (id, text, ticked) of a menu's rows; separators as (0, "-", false). */
struct MenuRow
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const MenuRow& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

inline std::vector<MenuRow> menuRows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (const auto& r : gui::rowsFromMenu (menu))
        rows.push_back (r.separator ? MenuRow { 0, "-", false } : MenuRow { r.id, r.text, r.ticked });
    return rows;
}

inline void PrintTo (const MenuRow& r, std::ostream* os)
{
    *os << "{" << r.id << ", \"" << r.text << "\", " << (r.ticked ? "ticked" : "-") << "}";
}

/** Pixels of an image for which the test holds. */
inline int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

/** A pixel close to a pure colour of the palette stand-ins below. */
inline bool near (juce::Colour pixel, juce::Colour target)
{
    return std::abs (pixel.getRed() - target.getRed()) < 40 && std::abs (pixel.getGreen() - target.getGreen()) < 40
           && std::abs (pixel.getBlue() - target.getBlue()) < 40;
}

/** Swaps palette entries for pure colours while it lives. */
class PaletteSwap
{
public:
    PaletteSwap (std::initializer_list<std::pair<juce::Colour*, juce::Colour>> entries)
    {
        for (const auto& [entry, colour] : entries)
        {
            saved.emplace_back (entry, *entry);
            *entry = colour;
        }
    }
    ~PaletteSwap()
    {
        for (const auto& [entry, colour] : saved)
            *entry = colour;
    }

private:
    std::vector<std::pair<juce::Colour*, juce::Colour>> saved;
};

} // namespace nemra::test
