#pragma once

#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace nemra::gui
{

/** The corner's colour on the pad and the cards: A accent, B signal, C morph, D between
    value fill and morph. */
juce::Colour morphCornerColour (int corner);

/** The position marks' colour: the loaded corners' colours mixed by weight (accent when they
    weigh nothing). */
juce::Colour blendCornerColour (const std::array<float, 4>& weights, const std::array<bool, 4>& used);

/** The square XY pad of the morph: dragging writes the morph X and Y host parameters (0 at
    the left and top); it shows the target, the position the sound is at with a fading trail,
    the corners' glow and weights, and takes preset files dropped onto its quadrants into the
    corners. Reads the engine's published position without a lock. Message thread only. */
class MorphPad final : public juce::Component,
                       public Refreshable,
                       public juce::FileDragAndDropTarget,
                       public juce::SettableTooltipClient,
                       public TextSource
{
public:
    static constexpr const char* kHint = "Load or drop presets onto the corners, then switch it on";
    /** The corners' letters and weights, the position, or the hint while morph mode is off. */
    void listTexts (std::vector<DrawnText>& out) const override;
    /** The box the hint shows in while morph mode is off. */
    juce::Rectangle<float> hintBox() const;

    explicit MorphPad (UiContext& ui);
    ~MorphPad() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** `update` while the pad is showing on screen. */
    void refresh() override;
    /** Reads the processor's position, weights and corners and moves the trail. */
    void update();

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void setPositionFromMouse (juce::Point<float> position, bool beginGesture, bool endGesture);

    /** The inner square, whose corners are the morph corners. */
    juce::Rectangle<float> innerSquare() const;
    /** The pixel point of a position 0..1. */
    juce::Point<float> pointOf (float px, float py) const;

    static constexpr size_t kMaxTrail = 48;

    UiContext& ui;
    float targetX = 0.0f, targetY = 0.0f;
    float shownX = 0.0f, shownY = 0.0f;
    std::array<float, 4> weights {};
    std::array<bool, 4> used {};
    bool morphOn = false;
    bool dragOver = false;
    std::vector<juce::Point<float>> trail;
    int cornerVersion = -1;
};

} // namespace nemra::gui
