#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace nemra::dsp
{
class Wavetable;
struct SampleSource;
struct MultiSampleInstrument;
} // namespace nemra::dsp

namespace nemra::gui
{

/** What the three file-content displays share: the tooltip, the load function the oscillator
    panel sets, the context and the oscillator. */
class ContentDisplay : public juce::Component, public Refreshable, public juce::SettableTooltipClient, public TextSource
{
public:
    ContentDisplay (UiContext& ctx, int oscillator, const juce::String& tooltip);
    ~ContentDisplay() override;

    /** Asks the owner for new content (file dialog). */
    std::function<void()> onLoad;

    /** x + 6 + (w - 12) * clamp(v, 0, 1) over the display bounds. */
    float positionOf (float v) const;

protected:
    int valueIndex (int oscParam) const;
    float oscValue (int oscParam) const;
    bool patchMoved();

    UiContext& ctx;
    int oscillator;
    int lastPatchVersion = -1;
};

/** The wavetable as a receding stack of frames with the frame under the (live) position
    drawn bright; a click asks for another table. */
class WavetableDisplay final : public ContentDisplay
{
public:
    WavetableDisplay (UiContext& ctx, int oscillator);

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void lookAndFeelChanged() override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override { moved = false; }
    void mouseDrag (const juce::MouseEvent& e) override { moved = moved || e.getDistanceFromDragStart() >= 4; }
    void mouseUp (const juce::MouseEvent&) override;

    /** The table frame drawn at each stack place, back (largest place) to front excluded:
        entry s is the frame at place s = 0..G for a table of `frameCount` frames. */
    static std::vector<int> stackFrames (int frameCount);
    /** "n / count" for the frame under a position 1..256. */
    static juce::String frameLabel (float position, int frameCount);

    float drawnPosition() const noexcept { return lastPosition; }
    const std::shared_ptr<const dsp::Wavetable>& table() const noexcept { return wavetable; }

private:
    float lastPosition = -1.0f;
    bool lastOn = true;
    bool moved = false; // dragged since the press (however long the press)
    std::shared_ptr<const dsp::Wavetable> wavetable;
};

/** The sample's level outline with start/end and loop markers to drag, slice lines and the
    play position while a voice sounds; a double click asks for another sample. */
class SampleDisplay final : public ContentDisplay
{
public:
    SampleDisplay (UiContext& ctx, int oscillator);

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    enum Marker { none = -1, start = 0, end = 1, loopStart = 2, loopEnd = 3 };
    /** The marker a press at (x, y) picks, or none. */
    int markerAt (float x, float y) const;

    /** For column i = 0..n the largest level over its share of the list (n + 1 values). */
    static std::vector<float> outlineColumns (const std::vector<float>& levels, int n);

    float playPosition() const noexcept { return position; }
    const std::shared_ptr<const dsp::SampleSource>& source() const noexcept { return sampleSource; }

private:
    static constexpr int kMarkerParams[4] = { 38, 39, 40, 41 }; // start, end, loopStart, loopEnd

    int dragged = none;
    std::shared_ptr<const dsp::SampleSource> sampleSource;
    std::vector<float> slices;
    std::array<float, 6> watched { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    float position = -1.0f;
};

/** The key / velocity map of the instrument's regions over a 128-key strip, the region that
    sounded last highlighted; a double click asks for another instrument. */
class InstrumentDisplay final : public ContentDisplay
{
public:
    InstrumentDisplay (UiContext& ctx, int oscillator);

    void refresh() override;
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<DrawnText>& out) const override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** A region's rectangle on a display of the given bounds. */
    static juce::Rectangle<float> regionBounds (juce::Rectangle<float> bounds, int loKey, int hiKey, int loVel, int hiVel);

    int lastRegion() const noexcept { return region; }

private:
    std::shared_ptr<const dsp::MultiSampleInstrument> instrument;
    int region = -1;
};

} // namespace nemra::gui
