#pragma once

#include "model/SequencerSettings.h"

#include "gui/shell/TextFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace nemra::gui
{

/** The piano roll of the sequencer pages, in clip form (notes 0..127 with piano keys) or
    arpeggiator form (steps -24..+24 from the lowest held note). Owns a working copy of the
    notes; double-clicks add and remove, drags move, resize, set velocities and the length
    flag, and each finished edit is reported once, at mouse-up. Strum markers (strum kind not
    0) are drawn in the ruler and never hit. Message thread only. */
class NoteGrid final : public juce::Component, public TextSource
{
public:
    explicit NoteGrid (bool isArp);

    /** The ruler's beat labels as drawn, and the marks in the ruler (strum markers, the length
        flag) that they keep clear of: a label that a mark would cover moves right of it, or is
        left out when it then runs into the next mark or label. */
    std::vector<DrawnText> rulerTexts() const;
    /** The key column's names (arp steps or octaves), the notes' names and the lane's name. */
    std::vector<DrawnText> keyTexts() const;
    /** The notes of the rows in view, from the top. */
    std::vector<int> shownNotes() const;
    std::vector<DrawnText> noteTexts() const;
    DrawnText laneText() const;
    void listTexts (std::vector<DrawnText>& out) const override;

    /** Ignored while a drag is in progress. */
    void setNotes (const std::vector<SeqNote>& notes, double length);
    void centreOnNotes();
    void clampScroll();
    /** The index of the note under a point (-1 for none) and whether it is on its resize zone. */
    int noteAt (float x, float y, bool& edge) const;
    void sortAndNotify();

    int minNote() const noexcept { return isArp ? -24 : 0; }
    int maxNote() const noexcept { return isArp ? 24 : 127; }
    int defaultTopNote() const noexcept { return isArp ? 8 : 76; }
    int laneHeight() const noexcept { return std::min (getHeight(), 54); }
    int laneTop() const noexcept { return getHeight() - laneHeight(); }
    int areaHeight() const noexcept { return std::max (0, getHeight() - 78); }
    int visibleRows() const noexcept { return (int) ((float) areaHeight() / rowHeight); }
    int beatToX (double beat) const noexcept;
    double xToBeat (float x) const noexcept;
    int rowOfY (float y) const noexcept;
    int rowTop (int note) const noexcept;
    bool isDragging() const noexcept { return dragMode != 0; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    std::function<void (const std::vector<SeqNote>&, double)> onChange;
    std::function<void()> onEditStart;
    const bool isArp;
    std::vector<SeqNote> notes;
    double viewLength = 4.0;
    double snap = 0.25;
    double playhead = -1.0;
    int topNote;
    float rowHeight = 14.0f;
    int dragMode = 0; // 0 none, 1 move, 2 resize, 3 velocity, 4 length flag
    int dragIndex = -1;
    int hoverIndex = -1;
    double dragStartBeat = 0.0, origStart = 0.0, origLength = 0.0;
    int origNote = 0, dragStartRow = 0;
    bool hoverEdge = false;

    static constexpr int kKeyWidth = 44;
    static constexpr int kRulerHeight = 18;

private:
    bool inNoteArea (juce::Point<float> p) const noexcept;
    void dragTo (juce::Point<float> p);
};

} // namespace nemra::gui
