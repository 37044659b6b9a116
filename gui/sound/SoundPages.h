#pragma once

#include "gui/shell/UiContext.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/MatrixPage.h"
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

} // namespace nemra::gui
