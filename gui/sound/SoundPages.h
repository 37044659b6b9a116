#pragma once

#include "gui/shell/UiContext.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/OscPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace nemra::gui
{

/** First versions of the Sound, Effects, Modulation and Global pages: the frame the editor
    lays out, with the hooks it calls. */
class PageFrame : public juce::Component
{
public:
    PageFrame (UiContext& ctx, const juce::String& title);
    void paint (juce::Graphics&) override;

protected:
    UiContext& ctx;
    juce::String title;
};

class FxPage final : public PageFrame
{
public:
    explicit FxPage (UiContext& ctx) : PageFrame (ctx, "Effects") {}
};

/** The display name of a modulation destination: the parameter's name, or the effect's kind and
    the parameter's label (found in the patch's racks); "-" for none. */
juce::String destinationName (UiContext& ctx, const ModDestination& destination);

class MatrixPage final : public PageFrame
{
public:
    explicit MatrixPage (UiContext& ctx) : PageFrame (ctx, "Modulation") {}
};

} // namespace nemra::gui
