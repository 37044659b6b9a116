#pragma once

#include "gui/sound/SoundPages.h"

namespace nemra::gui
{

/** First versions of the Lab, Arp and Clip pages with the hooks the editor calls. */
class LabPage final : public PageFrame
{
public:
    explicit LabPage (UiContext& ctx) : PageFrame (ctx, "Lab") {}

    /** Bounds of navigation button 0..9, relative to the page. */
    static juce::Rectangle<int> navButtonBounds (int index) { return { 10, 14 + 64 * index, 172, 56 }; }
    /** Shows the Freeze view and captures the recent output (nothing yet). */
    void freezeNow() {}
};

class ArpPage final : public PageFrame
{
public:
    explicit ArpPage (UiContext& ctx) : PageFrame (ctx, "Arp") {}
};

class ClipPage final : public PageFrame
{
public:
    explicit ClipPage (UiContext& ctx) : PageFrame (ctx, "Clip") {}
};

} // namespace nemra::gui
