#pragma once

#include "gui/lab/ArpPage.h"
#include "gui/lab/ClipPage.h"
#include "gui/sound/SoundPages.h"

namespace nemra::gui
{

/** First version of the Lab page with the hooks the editor calls. */
class LabPage final : public PageFrame
{
public:
    explicit LabPage (UiContext& ctx) : PageFrame (ctx, "Lab") {}

    /** Bounds of navigation button 0..9, relative to the page. */
    static juce::Rectangle<int> navButtonBounds (int index) { return { 10, 14 + 64 * index, 172, 56 }; }
    /** Shows the Freeze view and captures the recent output (nothing yet). */
    void freezeNow() {}
};

} // namespace nemra::gui
