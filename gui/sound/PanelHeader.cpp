/*
 * Helpers shared by the sound panels for finding parameters by id, writing them as gestures and
 * laying out section headers and tabs. Ids resolve in two steps, from id to the module's own index
 * and from there to a value index in the registry; the routing menu builds on that, reading `dest`
 * to tick an item and writing it back through writeParamGesture.
 */
#include "gui/sound/PanelHeader.h"

#include "gui/shell/Overlays.h"
#include "plugin/NemraProcessor.h"

#include <cmath>
#include <cstring>

namespace nemra::gui
{

int paramIndexOf (ModuleType module, const char* id)
{
    const auto& info = moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return i;
    return -1;
}

int valueIndexOf (ModuleType module, int instance, const char* id)
{
    const int index = paramIndexOf (module, id);
    // An unknown id stops here in debug builds only, so callers must pass ids the module really
    // has.
    jassert (index >= 0);
    return paramRegistry().valueIndex (module, instance, index);
}

void placeHeaderCombo (const Section& section, juce::Component& combo, int width)
{
    const auto header = section.headerBounds();
    // With a header from x 0 to 300, the content is 12 to 274 after the menu icon's 26 pixels
    // are...
    auto row = header.reduced (12, 0);
    row.removeFromRight (std::min (26, row.getWidth()));
    const int height = 24;
    const int y = header.getY() + (header.getHeight() - height) / 2;
    if (row.getWidth() >= width)
        combo.setBounds (row.getRight() - width, y, width, height);
    else
        combo.setBounds (row.getCentreX() - width / 2, y, width, height);
}

void addRoutingItems (juce::PopupMenu& menu, UiContext& ctx, int routeInstance, const juce::String& firstTarget)
{
    const int dest = (int) std::lround (ctx.getProcessor().store.value (valueIndexOf (ModuleType::route, routeInstance, "dest")));
    const juce::String targets[] = { firstTarget, "Main", "Direct", "None" };
    // Item ids are `dest` plus one, because a menu result of 0 means it was dismissed;
    // applyRoutingChoice takes the one off again.
    for (int i = 0; i < 4; ++i)
        menu.addItem (i + 1, "Output: " + targets[i], true, dest == i);
}

bool applyRoutingChoice (UiContext& ctx, int routeInstance, int menuId)
{
    if (menuId < 1 || menuId > 4)
        return false;
    writeParamGesture (ctx, valueIndexOf (ModuleType::route, routeInstance, "dest"), (float) (menuId - 1));
    return true;
}

void writeParamGesture (UiContext& ctx, int param, float plain)
{
    ctx.beginGesture (param);
    ctx.setParam (param, toNormalised (ctx.spec (param), plain));
    ctx.endGesture (param);
}

juce::Rectangle<int> placeEditorTabs (juce::Component& owner, juce::Component& tabs, bool embedded)
{
    if (embedded)
        return owner.getLocalBounds();
    const juce::Rectangle<int> strip (12, 8, std::max (0, owner.getWidth() - 24), std::max (0, std::min (owner.getHeight() - 16, 32)));
    tabs.setBounds (strip);
    // An owner of 400 x 300 gets a strip 376 x 32 at (12, 8) and content 376 x 244 at (12, 48),
    // which leaves 8 pixels below.
    return { 12, strip.getBottom() + 8, strip.getWidth(), std::max (0, owner.getHeight() - strip.getBottom() - 16) };
}

void showHeaderMenu (Section& section, const juce::PopupMenu& menu, std::function<void (int)> onResult)
{
    // The callback can run after the section is gone, so it holds a SafePointer that turns null
    // instead of a plain reference.
    juce::Component::SafePointer<Section> safe (&section);
    showMenuAt (menu, section, { section.getWidth() - 180, 30 }, [safe, onResult] (int id)
    {
        if (safe != nullptr && id != 0 && onResult != nullptr)
            onResult (id);
    });
}

} // namespace nemra::gui
