#pragma once

#include "gui/shell/Section.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nemra::gui
{

/** Instances of the `route` module, one per signal source. */
enum RouteInstance
{
    kRouteA = 0,
    kRouteB = 1,
    kRouteC = 2,
    kRouteNoise = 3,
    kRouteSub = 4,
    kRouteFilter1 = 5,
    kRouteFilter2 = 6,
};

/** Index of a module's parameter by id; -1 when the module has none of that id. */
int paramIndexOf (ModuleType module, const char* id);

/** Value index of a parameter of a module instance, by id. */
int valueIndexOf (ModuleType module, int instance, const char* id);

/** Places the combo of a filter, noise or sub section header: `width` x 24 at the right end of
    the header content less 26 pixels for the menu icon (centred on what remains when that is
    narrower), centred vertically in the header. */
void placeHeaderCombo (const Section& section, juce::Component& combo, int width);

/** Appends the four "Output: " items (ids 1 to 4, the routing's `dest` 0 to 3) with the current
    one ticked; `firstTarget` names destination 0. */
void addRoutingItems (juce::PopupMenu& menu, UiContext& ctx, int routeInstance, const juce::String& firstTarget);

/** A menu result 1 to 4 written to the routing's `dest` as one gesture; false for other ids. */
bool applyRoutingChoice (UiContext& ctx, int routeInstance, int menuId);

/** One gesture: begin, the plain value written normalised by its spec, end. */
void writeParamGesture (UiContext& ctx, int param, float plain);

/** An envelope or LFO editor's own tab strip at the top (hidden when embedded in the modulator
    strip); returns the content area below it, or the whole bounds when embedded. */
juce::Rectangle<int> placeEditorTabs (juce::Component& owner, juce::Component& tabs, bool embedded);

/** The section's header menu at (width - 180, 30), its result handed to `onResult` only while
    the section still exists. */
void showHeaderMenu (Section& section, const juce::PopupMenu& menu, std::function<void (int)> onResult);

} // namespace nemra::gui
