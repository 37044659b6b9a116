#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace nemra::gui
{

/** The picture of an oscillator without file content: the plucked string (Physical), the
    partial spectrum (Additive), the four operators (FM4) or the waveform of the engine's own
    VA oscillator (VA), computed from the oscillator's parameters whenever one changes. */
class SynthOscDisplay final : public juce::Component, public Refreshable, public TextSource
{
public:
    /** Positions in the watched values: type, the physical, additive, FM and VA parameters
        (osc parameter indexes 116..138) and enable. */
    enum Value
    {
        vType, vPhysDamp, vPhysBright, vPhysExcite, vPhysPos, vPhysBody, vAddPartials, vAddTilt, vAddOddEven,
        vAddFormant, vFmAlgo, vFmRatio1, vFmRatio2, vFmRatio3, vFmRatio4, vFmLevel2, vFmLevel3, vFmLevel4,
        vFmFeedback, vVaMode, vVaA, vVaB, vVaWave, vVaWaveMix, vEnable, kNumValues
    };
    using Values = std::array<float, kNumValues>;

    SynthOscDisplay (UiContext& ctx, int oscillator);
    ~SynthOscDisplay() override;

    void refresh() override;
    void paint (juce::Graphics&) override;
    /** The FM operators' labels. */
    void listTexts (std::vector<DrawnText>& out) const override;

    /** The area the pictures use inside the display bounds. */
    static juce::Rectangle<float> innerArea (juce::Rectangle<float> bounds);

    /** Operator boxes of an FM algorithm (0..7, clamped) inside the inner area. */
    struct FmLayout
    {
        std::array<juce::Rectangle<float>, 4> boxes;
        std::array<int, 4> levels {};
        int carriers = 0;                         // bit k: operator k + 1 is heard
        std::array<int, 4> modulators {};         // per operator, bit k: operator k + 1 modulates it
        juce::Rectangle<float> feedbackLoop;      // empty when feedback is off
    };
    static FmLayout fmLayout (int algorithm, juce::Rectangle<float> inner, bool feedback);
    /** "1  x2", "3  x0.5": operator number and ratio with trailing zeros removed. */
    static juce::String fmLabel (int op, float ratio);
    static juce::Font fmLabelFont();

    /** Bar heights of partials 1..N (N = partials clamped to 1..64) for a plot height. */
    static std::vector<float> additiveBarHeights (const Values& v, float height);

    /** The VA waveform as points over the inner area: 1,024 for "Noise", 512 otherwise. */
    static std::vector<juce::Point<float>> vaPoints (const Values& v, juce::Rectangle<float> inner);

    const std::vector<float>& lastValues() const noexcept { return values; }

private:
    void paintPhysical (juce::Graphics&, const Values&, juce::Rectangle<float> inner, juce::Colour) const;
    void paintAdditive (juce::Graphics&, const Values&, juce::Rectangle<float> inner, juce::Colour) const;
    void paintFm (juce::Graphics&, const Values&, juce::Rectangle<float> inner, juce::Colour) const;
    void paintVa (juce::Graphics&, const Values&, juce::Rectangle<float> inner, juce::Colour) const;

    UiContext& ctx;
    int oscillator;
    std::vector<float> values;
};

} // namespace nemra::gui
