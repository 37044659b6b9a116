/*
 * Draws the program's own pop-up menus, message boxes and one-line prompts inside a marked root
 * component instead of separate windows. A request climbs from the anchor to the nearest root; if
 * there is none, the JUCE equivalent is shown. A menu becomes an Overlay covering the root, which
 * holds a stack of Panels, one for each open submenu level: panels turn mouse input into
 * highlights and choices, while the overlay takes keys, places panels and reports the result.
 * Choosing or dismissing starts a fade, and the menu's result function runs when it ends.
 * File-wide state is the list of roots and the single current menu.
 */
#include "gui/shell/Overlays.h"

#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"

#include <algorithm>
#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

const juce::Identifier kMenuRoot ("nemraMenuRoot");
const juce::Identifier kOverlay ("nemraOverlay");
// State of the moving highlight bar, animated per panel. Its y is kept in content coordinates, so
// painting subtracts the scroll offset; the second value is its opacity from 0 to 1.
const juce::Identifier kHlY ("hlY");
const juce::Identifier kHlA ("hlA");

// Roots are held through safe pointers, so one that is destroyed turns null here without having to
// unregister.
std::vector<juce::Component::SafePointer<juce::Component>>& roots()
{
    static std::vector<juce::Component::SafePointer<juce::Component>> registry;
    return registry;
}

// The open menu across all roots, or null. A menu that is already fading out has left this slot,
// so opening another one does not cut it short.
juce::Component::SafePointer<juce::Component>& currentMenu()
{
    static juce::Component::SafePointer<juce::Component> current;
    return current;
}

// Deletes on a later message, for components that are still inside one of their own callbacks. If
// something else deletes the component first, the safe pointer is null and the delete does
// nothing.
void deleteLater (juce::Component* c)
{
    juce::Component::SafePointer<juce::Component> safe (c);
    juce::MessageManager::callAsync ([safe] { delete safe.getComponent(); });
}

} // namespace

//==============================================================================
void setMenuRoot (juce::Component& root)
{
    root.getProperties().set (kMenuRoot, true);
    auto& r = roots();
    // Drops the entries of destroyed roots, so the list does not grow as windows are opened and
    // closed.
    r.erase (std::remove_if (r.begin(), r.end(), [] (const auto& p) { return p == nullptr; }), r.end());
    r.emplace_back (&root);
}

// The search starts with the component itself, so a root finds itself, and the nearest root wins
// when roots are nested. Null in gives null out.
juce::Component* menuRootOf (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if ((bool) c->getProperties().getWithDefault (kMenuRoot, false))
            return c;
    return nullptr;
}

// The mark is what dismissAll looks for. It only has an effect on direct children of a root.
void markOverlay (juce::Component& c)
{
    c.getProperties().set (kOverlay, true);
}

// Deletes the marked children at once, without a fade and without calling the result function of
// an open menu or prompt. A root needs this before it is destroyed, because overlays are plain
// heap children and juce::Component does not delete its children. Null means every registered
// root.
void dismissAll (juce::Component* root)
{
    if (root == nullptr)
    {
        // Works on a copy, so a root registered while overlays are being deleted cannot invalidate
        // this loop.
        const auto registered = roots();
        for (const auto& r : registered)
            if (r != nullptr)
                dismissAll (r.getComponent());
        return;
    }
    // Counts down because removing a child shifts the ones after it; the indices still to visit
    // stay valid.
    for (int i = root->getNumChildComponents(); --i >= 0;)
    {
        auto* child = root->getChildComponent (i);
        if ((bool) child->getProperties().getWithDefault (kOverlay, false))
        {
            root->removeChildComponent (child);
            delete child;
        }
    }
}

// Flattens one level of a JUCE menu into rows. The iterator does not recurse: a submenu is copied
// into shared ownership and only turned into rows when it is opened, so the rows stay usable after
// the caller's menu has gone out of scope.
std::vector<Row> rowsFromMenu (const juce::PopupMenu& menu)
{
    std::vector<Row> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();
        Row row;
        row.text = item.text;
        row.shortcut = item.shortcutKeyDescription;
        row.id = item.itemID;
        row.action = item.action;
        if (item.subMenu != nullptr)
            row.subMenu = std::make_shared<juce::PopupMenu> (*item.subMenu);
        row.enabled = item.isEnabled;
        row.ticked = item.isTicked;
        row.separator = item.isSeparator;
        row.header = item.isSectionHeader;
        row.colour = item.colour;
        rows.push_back (std::move (row));
    }
    return rows;
}

//==============================================================================
/** The transparent layer over the root that holds the open menu's panels. */
class Overlay final : public juce::Component
{
public:
    // Always on top keeps the layer above siblings added to the root later, and keyboard focus
    // lets it receive the arrow, return and escape keys.
    explicit Overlay (std::function<void (int)> result) : onResult (std::move (result))
    {
        setWantsKeyboardFocus (true);
        setAlwaysOnTop (true);
        markOverlay (*this);
    }

    ~Overlay() override
    {
        // Clears the slot only if it still names this overlay, since a newer menu may have taken
        // it during the fade.
        if (currentMenu() == this)
            currentMenu() = nullptr;
    }

    void openPanel (std::vector<Row> rows, juce::Rectangle<int> anchor, bool pointMode, int minWidth)
    {
        auto* panel = new Panel (*this, std::move (rows), 0, minWidth);
        place (*panel, anchor, pointMode, false);
        addAndMakeVisible (panel);
        anim::fadeIn (*panel, 150, 0.0f, -6.0f, 0.97f);
        panels.emplace_back (panel);
        grabKeyboardFocus();
    }

    // Sizes and positions a panel inside the overlay with a margin of 8 pixels. A panel too tall
    // for the overlay is cut to the available height and its rows scroll.
    void place (Panel& panel, juce::Rectangle<int> anchor, bool pointMode, bool subMenu)
    {
        const auto r = getLocalBounds();
        const int availW = std::max (0, r.getWidth() - 16), availH = std::max (0, r.getHeight() - 16);
        const int w = std::min (panel.panelWidth, availW);
        const int h = std::min (availH, panel.contentHeight + 10);
        int x, y;
        if (subMenu)
        {
            // A submenu opens to the right of its row and flips to the left when it would cross
            // the margin. The 5 pixels taken off y match the panel's top padding, so the first
            // submenu row lines up with the parent row.
            x = anchor.getRight() + 2;
            if (x + w > r.getRight() - 8)
                x = anchor.getX() - w - 2;
            y = anchor.getY() - 5;
        }
        else if (pointMode)
        {
            x = anchor.getX();
            y = anchor.getY();
        }
        else
        {
            x = anchor.getX();
            y = anchor.getBottom() + 4;
            // A drop-down goes above its anchor only if it does not fit below and does fit above.
            // In a root 960 high, an anchor at y 900 of height 30 with a panel of 200 would end at
            // 1134, past 952, so it moves to 900 - 200 - 4 = 696.
            const int above = anchor.getY() - h - 4;
            if (y + h > r.getBottom() - 8 && above >= r.getY() + 8)
                y = above;
        }
        // The final clamp covers point menus and the cases where neither side fits. The inner
        // maximum keeps the upper limit from falling below the lower one in a very small root,
        // which jlimit requires.
        x = juce::jlimit (r.getX() + 8, std::max (r.getX() + 8, r.getRight() - w - 8), x);
        y = juce::jlimit (r.getY() + 8, std::max (r.getY() + 8, r.getBottom() - 8 - h), y);
        panel.setBounds (x, y, w, h);
    }

    // Replaces whatever was open beyond the parent. A row out of range or without a submenu
    // therefore just closes the deeper panels.
    void openSubmenu (Panel& parent, int row)
    {
        closeFrom (parent.level);
        if (row < 0 || row >= (int) parent.rows.size() || parent.rows[(size_t) row].subMenu == nullptr)
            return;
        auto* panel = new Panel (*this, rowsFromMenu (*parent.rows[(size_t) row].subMenu), parent.level + 1, 0);
        // The anchor is the row as seen on screen, inset by 4 pixels at each side. With a parent
        // at x 100 and 200 wide it ends at 296, so the submenu starts at 298 and overlaps the
        // parent's edge by 2.
        const juce::Rectangle<int> anchor (parent.getX() + 4,
                                           parent.getY() + parent.rowTops[(size_t) row] - (int) parent.scroll,
                                           parent.getWidth() - 8, parent.rowHeight (row));
        place (*panel, anchor, false, true);
        addAndMakeVisible (panel);
        anim::fadeIn (*panel, 120, -6.0f, 0.0f, 1.0f);
        parent.openSubRow = row;
        panels.emplace_back (panel);
    }

    // Removes the panels deeper than the given level and keeps the one at that level, marking it
    // as having no open submenu. A panel can thus pass its own level from inside one of its
    // methods without being destroyed.
    void closeFrom (int level)
    {
        for (auto it = panels.begin(); it != panels.end();)
        {
            if ((*it)->level > level)
            {
                removeChildComponent (it->get());
                it = panels.erase (it);
            }
            else
            {
                if ((*it)->level == level)
                    (*it)->openSubRow = -1;
                ++it;
            }
        }
        repaint();
    }

    /** Panels of a lower level than `level` forget pending hover actions and show their open row again. */
    void restoreBelow (int level)
    {
        for (auto& p : panels)
            if (p->level < level)
                p->restoreOpenRow();
    }

    void choose (const Row& row)
    {
        if (closing)
            return;
        // The action, result function and id are copied because the row belongs to a panel, and
        // the callback runs later. A row's own action runs before the general result function.
        auto action = row.action;
        auto result = onResult;
        const int id = row.id;
        finish ([action, result, id]
        {
            if (action != nullptr)
                action();
            if (result != nullptr)
                result (id);
        });
    }

    // Closes without a choice and reports 0, the value JUCE menus also use for a dismissed menu.
    void dismiss()
    {
        if (closing)
            return;
        auto result = onResult;
        finish ([result]
        {
            if (result != nullptr)
                result (0);
        });
    }

    // Shared ending of choose and dismiss. The closing flag, set first, makes later choices and
    // dismissals do nothing, so the result is reported once.
    void finish (std::function<void()> then)
    {
        closing = true;
        // Frees the slot before the fade, so a menu opened meanwhile does not delete this one
        // before it has reported its result.
        if (currentMenu() == this)
            currentMenu() = nullptr;
        for (auto& p : panels)
            anim::fadeOut (*p, 110, {}, 0.0f, -4.0f);
        juce::Component::SafePointer<juce::Component> safe (this);
        // Runs just after the 110 ms panel fade. The callback may itself destroy the overlay, for
        // example through dismissAll, so the safe pointer is checked again after it.
        anim::run (*this, 120, {}, [safe, then = std::move (then)]
        {
            then();
            if (auto* c = safe.getComponent())
            {
                if (auto* parent = c->getParentComponent())
                    parent->removeChildComponent (c);
                deleteLater (c);
            }
        });
    }

    // Keys act on the deepest open panel, the last in the list.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (panels.empty())
            return false;
        auto& panel = *panels.back();
        const int n = (int) panel.rows.size();

        if (key == juce::KeyPress::escapeKey)
        {
            dismiss();
            return true;
        }
        if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
        {
            const int dir = key == juce::KeyPress::downKey ? 1 : -1;
            int i = panel.highlighted;
            // Steps past separators, headers and disabled rows and wraps at the ends. From the
            // last of 5 rows, down gives (4 + 1) % 5 = 0. At most n steps are tried, so a menu
            // with nothing selectable ends the loop with the highlight unchanged.
            for (int tries = 0; tries < n; ++tries)
            {
                i = dir > 0 ? (i + 1) % n : (i - 1 + n) % n;
                if (panel.isSelectable (i))
                {
                    panel.setHighlight (i, false);
                    break;
                }
            }
            return true;
        }
        if (key == juce::KeyPress::returnKey)
        {
            if (panel.isSelectable (panel.highlighted))
            {
                if (panel.rows[(size_t) panel.highlighted].subMenu != nullptr)
                    openSubmenu (panel, panel.highlighted);
                else if (! closing)
                    choose (panel.rows[(size_t) panel.highlighted]);
            }
            return true;
        }
        if (key == juce::KeyPress::rightKey)
        {
            if (panel.isSelectable (panel.highlighted) && panel.rows[(size_t) panel.highlighted].subMenu != nullptr)
                openSubmenu (panel, panel.highlighted);
            return true;
        }
        // Closing from one level lower removes the current panel and gives the keys back to its
        // parent. The first panel has no parent, so there the key is not consumed.
        if (key == juce::KeyPress::leftKey && panels.size() >= 2)
        {
            closeFrom (panel.level - 1);
            return true;
        }
        return false;
    }

    // Panels are children and receive their own clicks, so this only sees clicks beside them.
    void mouseDown (const juce::MouseEvent&) override { dismiss(); }

    // The shadows are drawn here because a panel cannot paint outside its own bounds. Using the
    // panel's opacity makes each shadow fade with it.
    void paint (juce::Graphics& g) override
    {
        for (auto& p : panels)
            juce::DropShadow (juce::Colours::black.withAlpha (p->getAlpha() * 0.45f), 18, { 0, 6 })
                .drawForRectangle (g, p->getBounds());
    }

    std::function<void (int)> onResult;
    bool closing = false;
    // In order of level, root panel first. The list owns the panels; adding them as children gives
    // JUCE no ownership, so they are removed as children before being erased.
    std::vector<std::unique_ptr<Panel>> panels;
};

//==============================================================================
Panel::Panel (Overlay& o, std::vector<Row> r, int lvl, int minWidth) : rows (std::move (r)), level (lvl), owner (&o)
{
    const auto font = themeFont (13.5f);
    int top = 5, widest = minWidth;
    rowTops.reserve (rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rowTops.push_back (top);
        const auto& row = rows[i];
        top += row.separator ? 9 : (row.header ? 24 : 26);
        // Adds room for the tick column and margins, and for a shortcut if there is one: a text 80
        // wide needs 138, or 198 with a shortcut. The result is later held to 120..460, which also
        // caps a larger minWidth.
        if (! row.separator)
            widest = std::max (widest, (int) std::ceil (font.getStringWidthFloat (row.text)) + (row.shortcut.isNotEmpty() ? 118 : 58));
    }
    rowTops.push_back (top);
    contentHeight = top - 5;
    panelWidth = juce::jlimit (120, 460, widest);
    setSize (panelWidth, contentHeight + 10);
}

int Panel::rowHeight (int i) const
{
    return rowTops[(size_t) i + 1] - rowTops[(size_t) i];
}

bool Panel::isSelectable (int i) const
{
    if (i < 0 || i >= (int) rows.size())
        return false;
    const auto& r = rows[(size_t) i];
    return ! r.separator && ! r.header && r.enabled;
}

// Rows are half-open ranges in scrolled coordinates, so a shared edge belongs to the lower row.
// Padding and positions beside the panel give -1.
int Panel::rowAt (juce::Point<int> p) const
{
    if (p.x < 0 || p.x >= getWidth())
        return -1;
    const float y = (float) p.y + scroll;
    for (size_t i = 0; i < rows.size(); ++i)
        if (y >= (float) rowTops[i] && y < (float) rowTops[i + 1])
            return (int) i;
    return -1;
}

void Panel::cancelPending()
{
    pending = -1;
    stopTimer();
}

// The central step for mouse and keyboard: moves the highlight, scrolls the row into view and
// schedules or performs submenu changes. An index of -1, or a row that cannot be chosen, fades the
// bar out.
void Panel::setHighlight (int index, bool fromMouse)
{
    // Mouse moves within one row stop here, so they do not keep restarting the timer that opens
    // its submenu.
    if (index == highlighted)
        return;
    highlighted = index;

    const bool selectable = isSelectable (index);
    if (selectable)
    {
        anim::to (*this, kHlY, (float) rowTops[(size_t) index], 90);
        anim::to (*this, kHlA, 1.0f, 90);
        const float visible = (float) getHeight();
        const float top = (float) rowTops[(size_t) index], bottom = (float) rowTops[(size_t) index + 1];
        const float limit = std::max (0.0f, maxScroll());
        // Scrolls only as far as needed, plus the 5 pixels of padding. In a panel 100 high at
        // scroll 0, a row from 109 to 135 gives 135 - 100 + 5 = 40, if the scroll limit allows it.
        if (top - scroll < 0.0f)
            scroll = juce::jlimit (0.0f, limit, top - 5.0f);
        else if (bottom - scroll > visible)
            scroll = juce::jlimit (0.0f, limit, bottom - visible + 5.0f);
    }
    else
    {
        anim::to (*this, kHlA, 0.0f, 90);
    }
    cancelPending();

    const bool hasSub = selectable && rows[(size_t) index].subMenu != nullptr;
    if (hasSub && fromMouse)
    {
        // pending holds the row whose submenu should open, -2 for closing the open submenu, or -1
        // for nothing. Only the mouse opens submenus by resting on a row; the keyboard needs
        // return or right.
        pending = index;
        startTimer (120);
    }
    else if (! hasSub && openSubRow >= 0)
    {
        // The mouse gets 250 ms before the submenu closes, which lets the pointer cross other rows
        // on its way to it. Keyboard movement closes it at once.
        if (fromMouse)
        {
            pending = -2;
            startTimer (250);
        }
        else
            owner->closeFrom (level);
    }
    repaint();
}

// Puts the highlight back on the row whose submenu is open and cancels a planned close. It sets
// the fields directly, because setHighlight could start a new timer.
void Panel::restoreOpenRow()
{
    cancelPending();
    if (openSubRow < 0)
        return;
    highlighted = openSubRow;
    anim::to (*this, kHlY, (float) rowTops[(size_t) openSubRow], 90);
    anim::to (*this, kHlA, 1.0f, 90);
    repaint();
}

void Panel::clearHighlight()
{
    highlighted = -1;
    anim::to (*this, kHlA, 0.0f, 90);
    cancelPending();
    repaint();
}

void Panel::timerCallback()
{
    // Stopping first makes the timer fire once for each request. The request is then checked
    // against the current highlight, as the pointer or a scroll may have changed it since.
    stopTimer();
    if (pending == -2)
    {
        if (openSubRow >= 0 && openSubRow != highlighted)
            owner->closeFrom (level);
    }
    else if (pending >= 0)
    {
        if (pending == highlighted && openSubRow != pending)
            owner->openSubmenu (*this, pending);
    }
    pending = -1;
}

void Panel::mouseMove (const juce::MouseEvent& e)
{
    setHighlight (rowAt (e.getPosition()), true);
}

void Panel::mouseEnter (const juce::MouseEvent& e)
{
    // Entering a submenu cancels the delayed close that its parent panels may have started while
    // the pointer was on the way.
    owner->restoreBelow (level);
    setHighlight (rowAt (e.getPosition()), true);
}

void Panel::mouseExit (const juce::MouseEvent&)
{
    // While a submenu is open its parent row stays lit, showing where the submenu belongs.
    if (openSubRow >= 0)
        restoreOpenRow();
    else
        clearHighlight();
}

// Acts on release. Headers, separators and disabled rows ignore the click and leave the menu open.
void Panel::mouseUp (const juce::MouseEvent& e)
{
    const int i = rowAt (e.getPosition());
    if (! isSelectable (i))
        return;
    if (rows[(size_t) i].subMenu != nullptr)
        owner->openSubmenu (*this, i);
    else
        owner->choose (rows[(size_t) i]);
}

void Panel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float limit = maxScroll();
    if (limit <= 0.0f)
        return;
    // The offset stays within 0 and the limit; a wheel delta of -0.1 moves the rows up by 22
    // pixels.
    scroll = juce::jlimit (0.0f, limit, scroll - wheel.deltaY * 220.0f);
    // An open submenu was placed beside a row that has now moved, so it is closed. The highlight
    // is cleared at once instead of fading, and the next mouse move finds the row under the
    // pointer again.
    owner->closeFrom (level);
    anim::set (*this, kHlA, 0.0f);
    highlighted = -1;
    repaint();
}

void Panel::listTexts (std::vector<DrawnText>& out) const
{
    rowTexts (out, true);
}

// Builds the texts for both painting and listTexts, so what is listed and what is drawn share one
// layout. Painting also asks for partly visible rows.
void Panel::rowTexts (std::vector<DrawnText>& out, bool wholeRowsOnly) const
{
    const int width = getWidth(), height = getHeight();
    const auto rowFont = themeFont (13.5f), headerFont = themeFont (12.5f, kMedium);
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour)
    {
        DrawnText t { text, font, area, j, 1, role };
        t.colour = colour;
        t.elides = true; // an item wider than the widest menu ends in an ellipsis and is whole in the tooltip
        out.push_back (t);
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const int h = rowHeight ((int) i);
        const int y = rowTops[i] - (int) std::round (scroll);
        // Rows scrolled partly out of the panel are drawn clipped; the check sees whole ones.
        if (y + h < 0 || y > height || row.separator || (wholeRowsOnly && (y < 0 || y + h > height)))
            continue;
        if (row.header)
        {
            add (sentenceCase (row.text), headerFont, { 16, y + 2, width - 32, h }, juce::Justification::centredLeft, "header", P::textFaint);
            continue;
        }
        const bool lit = (int) i == highlighted || (int) i == openSubRow;
        // Disabled rows are faint whatever else applies. An enabled row uses its own colour if it
        // has one, otherwise full text colour when lit or ticked and a slightly weaker one when
        // not.
        juce::Colour colour = ! row.enabled ? P::textFaint : ((lit || row.ticked) ? P::text : P::text.withAlpha (0.86f));
        if (row.enabled && ! row.colour.isTransparent())
            colour = row.colour;
        // Leaves 28 pixels at each side. In a panel 200 wide the text gets 144; a shortcut takes
        // the right 56 of these, leaving the item 28..116 and the shortcut 116..172.
        int textW = std::max (0, width - 56);
        if (row.subMenu != nullptr)
            textW = std::max (0, textW - 8);
        if (row.shortcut.isNotEmpty())
        {
            const int w = std::min (textW, 56);
            textW -= w;
            add (row.shortcut, rowFont, { 28 + textW, y, w, h }, juce::Justification::centredRight, "shortcut", P::textFaint);
        }
        add (row.text, rowFont, { 28, y, textW, h }, juce::Justification::centredLeft, "item", colour);
    }
}

void Panel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (P::panel);
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (P::outline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, 1.0f);
    // Keeps scrolled rows and the highlight from painting over the one-pixel outline.
    g.reduceClipRegion (getLocalBounds().reduced (1));

    const int width = getWidth(), height = getHeight();
    const float hlA = anim::get (*this, kHlA, 0.0f);
    if (hlA > 0.01f && highlighted >= 0 && highlighted < (int) rows.size())
    {
        g.setColour (P::text.withAlpha (hlA * 0.07f));
        g.fillRoundedRectangle (4.0f, anim::get (*this, kHlY, 0.0f) - scroll, (float) width - 8.0f,
                                (float) rowHeight (highlighted), 6.0f);
    }

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const int h = rowHeight ((int) i);
        const int y = rowTops[i] - (int) std::round (scroll);
        if (y + h < 0 || y > height)
            continue;

        if (row.separator)
        {
            g.setColour (P::outline);
            g.fillRect ((float) 12, (float) y + (float) h * 0.5f, (float) width - 24.0f, 1.0f);
            continue;
        }
        if (row.header)
            continue;
        const bool lit = (int) i == highlighted || (int) i == openSubRow;
        if (row.ticked)
        {
            g.setColour (P::valueFill);
            g.fillRect (14.0f, (float) y + (float) h * 0.5f - 3.0f, 6.0f, 6.0f);
        }
        if (row.subMenu != nullptr)
        {
            // A panel under 28 pixels wide has no room for the right-hand column, so the arrow is
            // centred.
            const juce::Rectangle<float> box = width < 28 ? juce::Rectangle<float> (6.0f, 9.0f).withCentre ({ (float) width * 0.5f, (float) y + (float) h * 0.5f })
                                                          : juce::Rectangle<float> ((float) width - 17.0f, (float) y + ((float) h - 9.0f) * 0.5f, 6.0f, 9.0f);
            drawChevron (g, box, lit ? P::text : P::textDim, 1, 1.4f);
        }
    }
    std::vector<DrawnText> texts;
    rowTexts (texts, false);
    drawTexts (g, texts);

    const float limit = maxScroll();
    // Drawn after the texts so that rows fade out at an edge with more content beyond it. The
    // half-pixel tolerance hides the fade at either end of the scroll range.
    if (limit > 0.0f)
    {
        if (scroll > 0.5f)
        {
            g.setGradientFill (juce::ColourGradient (P::panel, 0.0f, 0.0f, P::panel.withAlpha (0.0f), 0.0f, 18.0f, false));
            g.fillRect (0, 0, width, 18);
        }
        if (scroll < limit - 0.5f)
        {
            g.setGradientFill (juce::ColourGradient (P::panel.withAlpha (0.0f), 0.0f, (float) height - 18.0f, P::panel, 0.0f,
                                                     (float) height, false));
            g.fillRect (0, height - 18, width, 18);
        }
    }
}

//==============================================================================
namespace
{

void openRoot (const juce::PopupMenu& menu, juce::Component& anchor, juce::Rectangle<int> anchorArea, bool pointMode,
               std::function<void (int)> onResult, int minWidth)
{
    auto* root = menuRootOf (&anchor);
    if (root == nullptr)
    {
        // Without a root the JUCE menu is used. It is attached to the anchor component alone; the
        // area, point mode and minimum width have no effect here.
        juce::PopupMenu copy (menu);
        copy.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                            [onResult] (int result)
                            {
                                if (onResult != nullptr)
                                    onResult (result);
                            });
        return;
    }

    // Only one menu is open at a time, whichever root it is on. The previous one is deleted
    // directly, so its result function is not called.
    if (auto* previous = currentMenu().getComponent())
    {
        currentMenu() = nullptr;
        if (auto* parent = previous->getParentComponent())
            parent->removeChildComponent (previous);
        delete previous;
    }

    auto* overlay = new Overlay (std::move (onResult));
    // The overlay needs its size and its place in the root before a panel opens, since placement
    // uses its bounds and keyboard focus needs a visible component. It covers the root exactly, so
    // root coordinates are also overlay coordinates.
    overlay->setBounds (root->getLocalBounds());
    currentMenu() = overlay;
    root->addAndMakeVisible (overlay);
    overlay->openPanel (rowsFromMenu (menu), root->getLocalArea (&anchor, anchorArea), pointMode, minWidth);
}

/** A message (no result function) or a one-line prompt, centred over the root. */
class MessageBox final : public juce::Component
{
public:
    MessageBox (const juce::String& t, const juce::String& text, std::function<void (juce::String)> result)
        : title (t), onResult (std::move (result))
    {
        setTitle (t); // read by accessibility clients (and tests)
        markOverlay (*this);
        setAlwaysOnTop (true);
        setWantsKeyboardFocus (true);

        styleField();
        // Only a prompt gets a Cancel button and an editable line, with its text selected so that
        // typing replaces it. A message uses the same field as read-only text that wraps and can
        // scroll.
        if (isInput())
        {
            field.setMultiLine (false, true);
            field.setJustification (juce::Justification::centredLeft);
            field.setIndents (10, 0);
            field.setText (text, false);
            field.selectAll();
            field.onReturnKey = [this] { accept(); };
            field.onEscapeKey = [this] { close(); };
            cancel.onClick = [this] { close(); };
            card.addAndMakeVisible (cancel);
        }
        else
        {
            field.setMultiLine (true, true);
            field.setReadOnly (true);
            field.setCaretVisible (false);
            field.setText (text, false);
        }
        ok.onClick = [this] { accept(); };
        card.addAndMakeVisible (field);
        card.addAndMakeVisible (ok);
        addAndMakeVisible (card);
        card.painter = [this] (juce::Graphics& g) { paintCard (g); };
        card.lister = [this] (std::vector<DrawnText>& out) { listCard (out); };
    }

    // The presence of a result function alone decides between prompt and message, so it has to be
    // set before the constructor styles the field.
    bool isInput() const { return onResult != nullptr; }

    // Run at construction and again when the look-and-feel changes. Text already in the editor
    // keeps its old font and colour unless the applyTo calls update it too.
    void styleField()
    {
        field.setFont (themeFont (13.0f));
        field.applyFontToAllText (themeFont (13.0f));
        field.setColour (juce::TextEditor::backgroundColourId, P::display);
        field.setColour (juce::TextEditor::textColourId, P::text.withAlpha (0.9f));
        field.applyColourToAllText (P::text.withAlpha (0.9f));
        field.setColour (juce::TextEditor::highlightColourId, P::accent.withAlpha (0.35f));
        field.setColour (juce::TextEditor::outlineColourId, P::outline);
        field.setColour (juce::TextEditor::focusedOutlineColourId, isInput() ? P::accent : P::outline);
    }

    void lookAndFeelChanged() override { styleField(); }

    void open (juce::Component& root)
    {
        setBounds (root.getLocalBounds());
        const int rw = root.getWidth(), rh = root.getHeight();
        int w, h;
        if (isInput())
        {
            w = std::min (rw - 80, 420);
            h = 142;
        }
        else
        {
            // Estimates the height from one line per 70 characters plus the explicit lines, held
            // to 3..24. A single line of 210 characters counts as 3 + 1 = 4, giving a height of 4
            // * 19 + 130 = 206.
            int lines = field.getText().length() / 70 + juce::StringArray::fromLines (field.getText()).size();
            if (lines <= 2)
                lines = 3;
            lines = std::min (lines, 24);
            w = std::min (rw - 80, 640);
            h = std::min (lines * 19 + 130, rh - 80);
        }
        w = std::max (0, w);
        h = std::max (0, h);
        card.setBounds (getLocalBounds().withSizeKeepingCentre (w, h));

        const int titleH = std::min (44, h);
        // The button strip gives way first when the card is very low. At height 206 it takes 56,
        // the title 44 and the text the remaining 106.
        const int buttonH = std::max (0, std::min (h - 44, 56));
        const int contentW = std::max (0, w - 36);
        const int buttonY = h - buttonH + (buttonH - 30) / 2;
        ok.setBounds (w - 18 - 96, buttonY, 96, 30);
        if (isInput())
        {
            cancel.setBounds (ok.getX() - 8 - 96, buttonY, 96, 30);
            field.setBounds (18, 44, contentW, 34);
        }
        else
            field.setBounds (18, titleH, contentW, std::max (0, h - buttonH - titleH));

        root.addAndMakeVisible (this);
        anim::fadeIn (card, 170, 0.0f, 10.0f, 0.97f);
        juce::Component::SafePointer<juce::Component> safe (this);
        // The dimmed background is painted by this component from the card's opacity, so it has to
        // be repainted while the card fades.
        anim::run (*this, 170, [safe] (float) { if (safe != nullptr) safe->repaint(); });
        if (isInput())
            field.grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }

    // Return and OK. Unlike a menu, a prompt reports its text immediately, while the card is still
    // fading. The function and text are copied first because the callback may destroy the box.
    void accept()
    {
        if (closing)
            return;
        auto result = onResult;
        const auto text = field.getText();
        close();
        if (result != nullptr)
            result (text);
    }

    // Escape, Cancel and a click beside the card come here directly, so a prompt closed this way
    // does not call its result function. The flag keeps a second close or accept from acting
    // during the fade.
    void close()
    {
        if (closing)
            return;
        closing = true;
        juce::Component::SafePointer<juce::Component> safe (this);
        anim::run (*this, 130, [safe] (float) { if (safe != nullptr) safe->repaint(); });
        anim::fadeOut (card, 120, [safe]
        {
            if (auto* c = safe.getComponent())
            {
                if (auto* parent = c->getParentComponent())
                    parent->removeChildComponent (c);
                deleteLater (c);
            }
        }, 0.0f, 6.0f);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
        {
            close();
            return true;
        }
        if (key == juce::KeyPress::returnKey)
        {
            accept();
            return true;
        }
        return false;
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (! card.getBounds().contains (e.getPosition()))
            close();
    }

    void paint (juce::Graphics& g) override
    {
        // Ties the dimming and the shadow to the card's opacity, so the three appear and vanish
        // together.
        const float a = card.isVisible() ? card.getAlpha() : 0.0f;
        g.fillAll (juce::Colours::black.withAlpha (a * 0.35f));
        juce::DropShadow (juce::Colours::black.withAlpha (a * 0.5f), 24, { 0, 8 }).drawForRectangle (g, card.getBounds());
    }

    void paintCard (juce::Graphics& g)
    {
        const auto r = card.getLocalBounds().toFloat();
        g.setColour (P::panel);
        g.fillRoundedRectangle (r, 10.0f);
        g.setColour (P::outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 10.0f, 1.0f);
        g.setColour (P::accent);
        g.fillRoundedRectangle (18.0f, 0.5f, std::max (0.0f, r.getWidth() - 36.0f), 3.0f, 1.5f);
        std::vector<DrawnText> texts;
        card.listTexts (texts);
        drawTexts (g, texts);
    }

    void listCard (std::vector<DrawnText>& out) const
    {
        DrawnText t { sentenceCase (title), themeFont (14.5f, kMedium), { 18, 0, card.getWidth() - 36, std::min (44, card.getHeight()) },
                      juce::Justification::centredLeft, 1, "title" };
        t.colour = P::text;
        out.push_back (t);
    }

    juce::String title;
    std::function<void (juce::String)> onResult;
    PanelComp card;
    juce::TextEditor field;
    juce::TextButton ok { "OK" }, cancel { "Cancel" };
    bool closing = false;
};

} // namespace

// Opens below or above the anchor, at least as wide as the anchor up to the panel's limit of 460.
void showMenu (const juce::PopupMenu& menu, juce::Component& anchor, std::function<void (int)> onResult, int minWidth)
{
    openRoot (menu, anchor, anchor.getLocalBounds(), false, std::move (onResult), std::max (minWidth, anchor.getWidth()));
}

void showMenuAt (const juce::PopupMenu& menu, juce::Component& target, juce::Point<int> position,
                 std::function<void (int)> onResult, int minWidth)
{
    // The position is in the target's coordinates. As a rectangle of one pixel it goes through the
    // same conversion to the root, and point mode puts the panel's corner there, moved only to
    // stay inside the root.
    openRoot (menu, target, { position.x, position.y, 1, 1 }, true, std::move (onResult), minWidth);
}

void showMessage (juce::Component& anyChild, const juce::String& title, const juce::String& text)
{
    auto* root = menuRootOf (&anyChild);
    if (root == nullptr)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, text, "OK", &anyChild);
        return;
    }
    (new MessageBox (title, text, {}))->open (*root);
}

void showTextInput (juce::Component& anyChild, const juce::String& title, const juce::String& initialText,
                    std::function<void (juce::String)> onResult)
{
    auto* root = menuRootOf (&anyChild);
    if (root != nullptr)
    {
        // An empty function stands in for a missing one, because a box without a result function
        // would be shown as a read-only message.
        auto result = onResult != nullptr ? std::move (onResult) : [] (juce::String) {};
        (new MessageBox (title, initialText, std::move (result)))->open (*root);
        return;
    }

    auto* window = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("v", initialText);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<juce::AlertWindow> safe (window);
    // The last argument makes JUCE delete the window once it is dismissed. Only OK, which returns
    // 1, reports the text; Cancel calls nothing, as in the built-in prompt.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, onResult] (int result)
    {
        if (result == 1 && safe != nullptr && onResult != nullptr)
            onResult (safe->getTextEditorContents ("v"));
    }), true);
}

} // namespace nemra::gui
