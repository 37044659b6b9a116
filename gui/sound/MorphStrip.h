#pragma once

#include "gui/shell/Controls.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/UiContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace nemra::gui
{

/** The file a morph corner was loaded from, when its stored path is absolute and names a
    regular file; an empty File otherwise (the path comes from presets and host state). */
juce::File morphCornerSourceFile (NemraProcessor& processor, int corner);

/** Where browsing for a corner's preset starts: the folder of its source file, else of the
    current preset, else the Serum 2 presets folder (which may not exist). */
juce::File morphCornerBrowseFolder (NemraProcessor& processor, int corner);

/** Whether a dropped file name is a preset a corner takes (".nemrapreset", ".serumpreset",
    ".fxp", any letter case). */
bool isMorphCornerPresetName (const juce::String& path);

/** The morph strip's position slider. A press alone changes nothing: only when the mouse
    really moves past JUCE's drag threshold does the drag start (where the mouse then is, as a
    plain slider's would), after `onRealDrag`. A click without movement leaves the value as it
    was; a double-click returns it to its double-click value inside one drag notification. (A
    plain juce::Slider starts a drag, and jumps to the mouse, on every press.) */
class PositionSlider final : public juce::Slider
{
public:
    /** Called once a press has become a real drag, before the slider's drag starts. */
    std::function<void()> onRealDrag;
    /** A real drag is under way. */
    bool isDragging() const noexcept { return dragging; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool dragging = false;
};

/** The compact A-to-B morph: two corner slots, the position slider between them, the morph
    switch with its status line, and the glide time, curve, sync, effect lock and Auto. */
class MorphStrip final : public juce::Component, public Refreshable, public TextSource, private juce::Slider::Listener
{
public:
    /** One corner (A or B): its name, previous/next/load buttons, a menu and a drop target. */
    class Slot final : public juce::Component, public juce::FileDragAndDropTarget, public juce::TooltipClient, public TextSource
    {
    public:
        Slot (MorphStrip& strip, int corner);

        void browse();
        void step (int direction);
        void showMenu();
        juce::String letter() const { return corner == 0 ? "A" : "B"; }
        juce::String shownText() const { return loaded ? name : juce::String ("Drop or load a preset"); }
        /** The name or hint as drawn between the letter and the buttons: wrapped onto the lines
            the slot's height holds; a hint that still does not fit becomes "Empty", a name ends
            in an ellipsis; the tooltip then holds the full text. */
        DrawnText nameText() const;
        juce::String getTooltip() override;
        void listTexts (std::vector<DrawnText>& out) const override;

        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;
        bool isInterestedInFileDrag (const juce::StringArray& files) override;
        void fileDragEnter (const juce::StringArray&, int, int) override;
        void fileDragExit (const juce::StringArray&) override;
        void filesDropped (const juce::StringArray& files, int, int) override;

        MorphStrip& strip;
        const int corner;
        bool loaded = false;
        juce::String name;
        IconButton prev, next, load;
    };

    explicit MorphStrip (UiContext& ctx);
    ~MorphStrip() override;

    /** The status line: the live position as "N% to B" in morph mode, else "Off". */
    juce::String statusText() const;
    juce::Rectangle<int> switchBounds() const noexcept { return switchArea; }
    juce::Rectangle<int> titleBounds() const noexcept { return titleArea; }
    const std::vector<std::pair<juce::String, juce::Rectangle<int>>>& controlCaptions() const noexcept { return captions; }

    void refresh() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void listTexts (std::vector<DrawnText>& out) const override;

    UiContext& ctx;
    Slot slotA, slotB;
    PositionSlider slider;
    ParamStepper time;
    ParamCombo curve;
    ParamToggle sync, lockFx;
    IconButton autoButton;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    float storedY() const;
    float livePosition() const;

    const int xIndex, yIndex, autoIndex;
    juce::Rectangle<int> switchArea, titleArea;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    bool lastOn = false;
    float lastShown = -1.0f;
};

} // namespace nemra::gui
