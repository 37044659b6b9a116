/*
 * Shows a row of macro knobs, each with a draggable chip, a name and a percentage. refresh()
 * copies values and names out of the processor into the panel, and the text lines are built from
 * those copies, not from the patch. Renaming goes the other way, through a menu and a text box
 * into a patch edit, and the new name returns by way of refresh(). The texts are placed from the
 * knobs' bounds, so resized() has to run before listTexts().
 */
#include "gui/sound/MacroPanel.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

MacroPanel::MacroPanel (UiContext& c) : Section ("Macros"), ctx (c)
{
    for (int i = 0; i < kShown; ++i)
    {
        const auto number = juce::String (i + 1);
        chips[(size_t) i] = std::make_unique<ModSourceChip> ((ModSource) (modsrc::macro1 + i), number);
        chips[(size_t) i]->setTooltip ("Drag onto a knob: macro " + number + " turns it");
        chips[(size_t) i]->onHover = [this] (ModSource source) { ctx.hoveredSource = source; };
        knobs[(size_t) i] = std::make_unique<ParamKnob> (ctx, ModuleType::macro, i, 0, "Macro " + number);
        // The knob's own label is switched off because listTexts() supplies the name and value
        // lines.
        knobs[(size_t) i]->showLabel = false;
        addAndMakeVisible (*knobs[(size_t) i]);
        addAndMakeVisible (*chips[(size_t) i]);
        names[(size_t) i] = "Macro " + number;
    }
    onMenu = [this] (juce::Point<int>) { showRenameMenu(); };
    ctx.addRefreshable (this);
}

MacroPanel::~MacroPanel()
{
    // The context holds a pointer to this panel from the constructor on, so it must be withdrawn
    // here.
    ctx.removeRefreshable (this);
}

MacroPanel::NameLine MacroPanel::nameLine (int i) const
{
    const auto fallback = "Macro " + juce::String (i + 1);
    const auto& name = names[(size_t) i];
    // An empty name and the standard name both count as unnamed and come out fainter. The
    // comparison is with this macro's own number, so "Macro 3" given to macro 1 counts as a chosen
    // name.
    if (name.isNotEmpty() && name != fallback)
        return { name, true };
    return { fallback, false };
}

void MacroPanel::refresh()
{
    auto& proc = ctx.getProcessor();
    bool changed = false;
    // The value lines follow the knobs.
    for (int i = 0; i < kShown; ++i)
    {
        // Values are compared on each call, apart from the patch version, so a turned knob shows
        // up even if the version stays the same. Both checks feed one flag, which leads to at most
        // one repaint.
        const float value = proc.store.value (knobs[(size_t) i]->param);
        changed = changed || value != shownValues[(size_t) i];
        shownValues[(size_t) i] = value;
    }
    const int version = proc.patchVersion.load();
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        for (int i = 0; i < kShown; ++i)
            names[(size_t) i] = patch.macroNames[(size_t) i];
        changed = true;
    }
    if (changed)
        repaint();
}

void MacroPanel::rename (int macro, const juce::String& name)
{
    // The names array is not touched here; refresh() reads it again once the patch version
    // differs. An empty text brings back the standard name through nameLine().
    ctx.getProcessor().editPatch ([macro, name] (Patch& patch) { patch.macroNames[(size_t) macro] = name; });
}

void MacroPanel::showRenameMenu()
{
    juce::PopupMenu menu;
    // Item ids start at 1 since 0 reports a dismissed menu, hence the n - 1 wherever a macro is
    // addressed.
    for (int n = 1; n <= kShown; ++n)
        menu.addItem (n, "Rename macro " + juce::String (n) + "...");
    juce::Component::SafePointer<MacroPanel> safe (this);
    showMenu (menu, *this, [safe] (int n)
    {
        if (safe == nullptr || n < 1 || n > kShown)
            return;
        // The text box also answers later, so the panel is checked once more before the rename.
        showTextInput (*safe, "Macro " + juce::String (n) + " name", safe->names[(size_t) n - 1], [safe, n] (juce::String text)
        {
            if (safe != nullptr)
                safe->rename (n - 1, text);
        });
    });
}

void MacroPanel::resized()
{
    Section::resized();
    const auto content = plain ? getLocalBounds()
                               : juce::Rectangle<int> (12, 36, std::max (0, getWidth() - 24), std::max (0, getHeight() - 44));
    const int cw = content.getWidth() / kShown;
    // 56 pixels are kept for the gap above the knob and the texts below it, and the knob grows no
    // larger than 72. A content height of 100 gives a knob of 44; below 56 it shrinks to 0.
    const int side = std::max (0, std::min (content.getHeight() - 56, 72));
    for (int i = 0; i < kShown; ++i)
    {
        const int cx = content.getX() + i * cw;
        chips[(size_t) i]->setBounds (cx + 8, content.getY() + 4, 28, 24);
        knobs[(size_t) i]->setBounds (cx + (cw - side) / 2, content.getY() + 8, side, side);
    }
}

void MacroPanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    const auto content = plain ? getLocalBounds()
                               : juce::Rectangle<int> (12, 36, std::max (0, getWidth() - 24), std::max (0, getHeight() - 44));
    const int cw = content.getWidth() / kShown;
    for (int i = 0; i < kShown; ++i)
    {
        // The name under the knob, across its column (4 pixels clear of the next), on a second
        // line when it needs one; the value under it.
        const auto knob = knobs[(size_t) i]->getBounds();
        const auto line = nameLine (i);
        const auto nameFont = themeFont (13.5f, line.named ? kMedium : kRegular);
        // A column of 80 with a knob of 44 gives max(60, 72) = 72. In narrow columns the knob's
        // width plus 16 takes over.
        const int width = std::max (knob.getWidth() + 16, cw - 8);
        const int lines = juce::jlimit (1, 2, wrappedLineCount (nameFont, line.text, (float) width));
        const int lineH = textLineHeight (nameFont, 20);
        DrawnText name { line.text, nameFont, { knob.getCentreX() - width / 2, knob.getBottom() + 4, width, lines * lineH },
                         juce::Justification::centredTop, lines, "macro name" };
        name.colour = line.named ? Palette::text : Palette::textFaint;
        name.elides = true; // a long name ends in an ellipsis and is whole in the tooltip
        out.push_back (name);

        const auto valueFont = themeNumberFont (12.5f, kRegular);
        // The value is rounded to a whole number, so 49.6 reads "50%". Its box hangs from the
        // name's lower edge and moves down when the name takes two lines.
        DrawnText value { juce::String ((int) std::lround (shownValues[(size_t) i])) + "%", valueFont,
                          { name.area.getX(), name.area.getBottom() - 2, width, textLineHeight (valueFont, 20) },
                          juce::Justification::centred, 1, "macro value" };
        value.colour = Palette::textFaint;
        out.push_back (value);
    }
}

void MacroPanel::paint (juce::Graphics& g)
{
    paintWithTexts (g, {});
}

} // namespace nemra::gui
