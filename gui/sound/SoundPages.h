#pragma once

#include "gui/shell/UiContext.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/OscPanel.h"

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

class OscPage final : public PageFrame
{
public:
    explicit OscPage (UiContext& ctx);

    /** Called when the user asks for the Effects page. */
    std::function<void()> onOpenEffects;

    // Areas the guided tour points at, relative to the page (empty until the page has them).
    juce::Rectangle<int> sourceListBounds() const { return {}; }
    juce::Rectangle<int> outBlockBounds() const { return {}; }
    juce::Rectangle<int> signalPathBounds() const { return {}; }
    juce::Rectangle<int> modDockBounds() const { return {}; }
    juce::Rectangle<int> editorAreaBounds() const { return {}; }

    void resized() override;

    /** Oscillator A's editor, in the page's lower left editor area. */
    OscPanel oscPanel { ctx, 0 };
};

class FxPage final : public PageFrame
{
public:
    explicit FxPage (UiContext& ctx) : PageFrame (ctx, "Effects") {}
};

class MatrixPage final : public PageFrame
{
public:
    explicit MatrixPage (UiContext& ctx) : PageFrame (ctx, "Modulation") {}
};

} // namespace nemra::gui
