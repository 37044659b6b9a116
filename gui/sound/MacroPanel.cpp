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
    ctx.removeRefreshable (this);
}

MacroPanel::NameLine MacroPanel::nameLine (int i) const
{
    const auto fallback = "Macro " + juce::String (i + 1);
    const auto& name = names[(size_t) i];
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
    ctx.getProcessor().editPatch ([macro, name] (Patch& patch) { patch.macroNames[(size_t) macro] = name; });
}

void MacroPanel::showRenameMenu()
{
    juce::PopupMenu menu;
    for (int n = 1; n <= kShown; ++n)
        menu.addItem (n, "Rename macro " + juce::String (n) + "...");
    juce::Component::SafePointer<MacroPanel> safe (this);
    showMenu (menu, *this, [safe] (int n)
    {
        if (safe == nullptr || n < 1 || n > kShown)
            return;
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
    const int side = std::max (0, std::min (content.getHeight() - 56, 72));
    for (int i = 0; i < kShown; ++i)
    {
        const int cx = content.getX() + i * cw;
        chips[(size_t) i]->setBounds (cx + 8, content.getY() + 4, 28, 24);
        knobs[(size_t) i]->setBounds (cx + (cw - side) / 2, content.getY() + 8, side, side);
    }
}

void MacroPanel::paint (juce::Graphics& g)
{
    Section::paint (g);
    for (int i = 0; i < kShown; ++i)
    {
        const auto knob = knobs[(size_t) i]->getBounds();
        const auto line = nameLine (i);
        const juce::Rectangle<int> nameBox (knob.getX() - 8, knob.getBottom() + 4, knob.getWidth() + 16, 20);
        g.setColour (line.named ? Palette::text : Palette::textFaint);
        g.setFont (themeFont (13.5f, line.named ? kMedium : kRegular));
        g.drawFittedText (line.text, nameBox, juce::Justification::centred, 1, 1.0f);

        const float value = shownValues[(size_t) i];
        g.setColour (Palette::textFaint);
        g.setFont (themeNumberFont (12.5f, kRegular));
        g.drawText (juce::String ((int) std::lround (value)) + "%", nameBox.translated (0, 18), juce::Justification::centred, false);
    }
}

} // namespace nemra::gui
