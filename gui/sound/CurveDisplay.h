#pragma once

#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace nemra::gui
{

/** A picture of an exponential curve whose bend is one -100..100 parameter, dragged up and
    down to change it (1.2 units per pixel). */
class CurveDisplay final : public juce::Component, public Refreshable
{
public:
    CurveDisplay (UiContext& ctx, std::uint8_t moduleType, int instance, int paramIndex);
    ~CurveDisplay() override;

    void refresh() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    UiContext& ctx;
    const int param;
    float cached = 1e30f;
    float dragStart = 0.0f;

private:
    bool gestureOpen = false;
};

} // namespace nemra::gui
