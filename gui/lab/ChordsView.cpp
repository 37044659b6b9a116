/*
 * Edits the chord settings, learns a chord shape from held keys and draws a three-octave keyboard
 * with the chord of the last key played. Controls call edit(), which changes the local copy and
 * the processor's settings and then runs syncControls(). In the other direction, refresh() reloads
 * on a new version, follows the held keys for the preview and moves the learning along. resized()
 * fills the captions and areas that viewTexts() and paint() read.
 */
#include "gui/lab/ChordsView.h"

#include "gui/lab/ArpPage.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kHelp = "One key plays a whole chord. Pick a shape, or let every key play its own chord in a key; strum "
                           "spreads the notes in time. With the arpeggiator on, it plays the chords.";

juce::StringArray scaleNames()
{
    juce::StringArray names;
    for (int i = 0; i < 6; ++i)
        names.add (scaleName (i));
    return names;
}

bool isBlack (int note)
{
    // The second modulo brings negative notes into 0 to 11 as well: -1 % 12 is -1 in C++, which
    // becomes 11.
    const int pc = ((note % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

bool isLightTheme()
{
    return P::bgWindow.getPerceivedBrightness() > 0.5f;
}

} // namespace

juce::String LabPage::ChordsView::inversionText (double value)
{
    const int v = (int) std::round (value);
    return v == 0 ? juce::String ("Root") : (v > 0 ? "+" : "") + juce::String (v);
}

juce::String LabPage::ChordsView::strumText (double value)
{
    return value >= 0.5 ? juce::String ((int) std::round (value)) + " ms" : juce::String ("Off");
}

int LabPage::ChordsView::previewStart (int key)
{
    // First of the 36 notes drawn, one octave below the C at or under the key: key 64 gives 12 * 5
    // - 12 = 48, so notes 48 to 83. The upper limit of 92 makes 127 the last note, and the lower
    // one keeps keys below 12 from starting at -12.
    return juce::jlimit (0, 92, 12 * (key / 12) - 12);
}

LabPage::ChordsView::ChordsView (UiContext& ui)
    : LabToolView ("CHORDS", kHelp), context (ui), scaleCombo (scaleNames()), voicingCombo ({ "Close", "Open", "Wide" }),
      orderCombo ({ "Up", "Down", "Alternate", "Random" }), inversionKnob ("Inversion", -2.0, 2.0, 1.0, 0.0, inversionText),
      strumKnob ("Strum", 0.0, 250.0, 1.0, 0.0, strumText)
{
    onToggle.onChange = [this] (bool b) { edit ([b] (ChordSettings& s) { s.on = b; }); };
    modeTabs.onChange = [this] (int t) { edit ([t] (ChordSettings& s) { s.inKey = t == 1; }); };
    scaleCombo.onChange = [this] (int i) { edit ([i] (ChordSettings& s) { s.scale = i; }); };
    voicingCombo.onChange = [this] (int i) { edit ([i] (ChordSettings& s) { s.voicing = i; }); };
    orderCombo.onChange = [this] (int i) { edit ([i] (ChordSettings& s) { s.strumOrder = i; }); };
    bassToggle.onChange = [this] (bool b) { edit ([b] (ChordSettings& s) { s.bass = b; }); };
    inversionKnob.onChange = [this] (double v) { edit ([v] (ChordSettings& s) { s.inversion = (int) std::round (v); }); };
    strumKnob.onChange = [this] (double v) { edit ([v] (ChordSettings& s) { s.strum = (float) v; }); };
    for (auto* c : std::initializer_list<juce::Component*> { &onToggle, &modeTabs, &scaleCombo, &voicingCombo, &orderCombo,
                                                             &bassToggle, &inversionKnob, &strumKnob })
        addAndMakeVisible (c);

    learnButton.setTooltip ("Hold a chord on your keyboard and let go: its shape is played from every key");
    learnButton.onClick = [this] { toggleLearn(); };
    addAndMakeVisible (learnButton);

    // These buttons are added hidden, unlike the controls above, because updateModeVisibility()
    // decides by mode which of them to show.
    for (int i = 0; i < 12; ++i)
    {
        auto& shape = shapeButtons[(size_t) i];
        shape.setButtonText (chordShapeName (i));
        shape.setTooltip ("Every key plays a " + juce::String (chordShapeName (i)) + " chord");
        shape.onClick = [this, i]
        {
            // Ends learning first, so keys held later cannot replace the shape just picked, and so
            // syncControls(), called by edit(), no longer labels the learn button "Cancel".
            learning = false;
            edit ([i] (ChordSettings& s) { s.shape = chordShapeIntervals (i); });
        };
        addChildComponent (shape);

        auto& root = rootButtons[(size_t) i];
        root.setButtonText (noteName (i));
        root.setTooltip ("The key is " + juce::String (noteName (i)));
        root.onClick = [this, i] { edit ([i] (ChordSettings& s) { s.root = i; }); };
        addChildComponent (root);
    }
    const char* sizes[] = { "Triads", "Sevenths", "Ninths" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = sizeButtons[(size_t) i];
        b.setButtonText (sizes[i]);
        b.setTooltip ("Chords of " + juce::String (i + 3) + " notes");
        b.onClick = [this, i] { edit ([i] (ChordSettings& s) { s.size = i + 3; }); };
        addChildComponent (b);
    }
    context.addRefreshable (this);
    refresh();
}

LabPage::ChordsView::~ChordsView()
{
    context.removeRefreshable (this);
}

// The change runs on the local copy and again on the processor's settings, so it must give the
// same result both times. The inner lambda refers to change without copying it and relies on being
// run before edit() returns. Reading the version afterwards stops refresh() from reloading what
// the view already has.
void LabPage::ChordsView::edit (const std::function<void (ChordSettings&)>& change)
{
    change (settings);
    auto& proc = context.getProcessor();
    proc.editSequencer ([&change] (SequencerSettings& s) { change (s.chord); });
    seenSequencerVersion = proc.sequencerVersion.load();
    syncControls();
}

// Starting and cancelling both drop notes gathered earlier; otherwise a larger chord from a
// previous try would keep refresh() from taking up a smaller new one.
void LabPage::ChordsView::toggleLearn()
{
    learning = ! learning;
    learnNotes.clear();
    status = learning ? "Hold a chord on your keyboard, then let go" : "";
    syncControls();
}

// The mask 0xffff covers all 16 MIDI channels. Notes come out in rising order, and refresh()
// depends on that: it takes the first as the preview key and as the base of a learned shape.
std::vector<int> LabPage::ChordsView::heldNotes() const
{
    std::vector<int> held;
    auto& keyboard = context.getProcessor().keyboardState;
    for (int n = 0; n < 128; ++n)
        if (keyboard.isNoteOnForChannels (0xffff, n))
            held.push_back (n);
    return held;
}

void LabPage::ChordsView::refresh()
{
    auto& proc = context.getProcessor();
    const int version = proc.sequencerVersion.load();
    if (version != seenSequencerVersion)
    {
        seenSequencerVersion = version;
        settings = proc.getSequencerSettings().chord;
        syncControls();
    }

    const auto held = heldNotes();
    if (! held.empty() && held.front() != previewKey)
    {
        previewKey = held.front();
        repaint();
    }
    if (! learning)
        return;
    // Keeps the largest set held so far, as keys seldom come up together: with 60, 64 and 67 down,
    // releasing 60 leaves two notes, which do not replace the three.
    if (held.size() > learnNotes.size())
        learnNotes = held;
    if (held.empty())
    {
        // After a single note learning stays on, and the next chord, being larger, replaces that
        // note.
        if (learnNotes.size() >= 2)
        {
            learning = false;
            status = "Learned: " + noteListText (learnNotes);
            std::vector<int> intervals;
            // Distances from the lowest note: 60, 64, 67 become 0, 4, 7. learning is already false
            // by now, because edit() below calls syncControls(), which reads it for the button
            // text.
            for (int n : learnNotes)
                intervals.push_back (n - learnNotes.front());
            learnNotes.clear();
            edit ([intervals] (ChordSettings& s)
                  {
                      s.shape = intervals;
                      s.inKey = false;
                  });
        }
        return;
    }
    const auto holding = "Holding " + noteListText (held);
    if (holding != status)
    {
        status = holding;
        repaint();
    }
}

void LabPage::ChordsView::syncControls()
{
    onToggle.setState (settings.on);
    modeTabs.selected = settings.inKey ? 1 : 0;
    modeTabs.repaint();
    // A negative index means the shape matches none of the twelve buttons, so they all go off and
    // the learn button lights up as "Learned".
    const int n = chordShapeIndex (settings.shape);
    for (int i = 0; i < 12; ++i)
    {
        shapeButtons[(size_t) i].setToggleState (i == n, juce::dontSendNotification);
        rootButtons[(size_t) i].setToggleState (i == settings.root, juce::dontSendNotification);
    }
    learnButton.setButtonText (learning ? "Cancel" : n < 0 ? "Learned" : "Learn");
    learnButton.setToggleState (learning || n < 0, juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        sizeButtons[(size_t) i].setToggleState (settings.size == i + 3, juce::dontSendNotification);
    scaleCombo.show (settings.scale);
    voicingCombo.show (settings.voicing);
    orderCombo.show (settings.strumOrder);
    bassToggle.setState (settings.bass);
    inversionKnob.setDisplayedValue (settings.inversion);
    strumKnob.setDisplayedValue (settings.strum);
    updateModeVisibility();
    repaint();
}

void LabPage::ChordsView::updateModeVisibility()
{
    const bool inKey = settings.inKey;
    for (auto& b : shapeButtons)
        b.setVisible (! inKey);
    learnButton.setVisible (! inKey);
    for (auto& b : rootButtons)
        b.setVisible (inKey);
    for (auto& b : sizeButtons)
        b.setVisible (inKey);
    scaleCombo.setVisible (inKey);
    // captions can still be empty when the constructor's refresh() gets here, as resized() fills
    // it. Entry 0 must stay the caption of the shape or key block, which resized() adds first.
    if (! captions.empty())
        captions[0].first = inKey ? "Key, scale and size" : "Shape";
}

void LabPage::ChordsView::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (100).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    // Cuts a strip from the top of area, which shrinks with each call, so the calls run in screen
    // order and a take() with its result unused makes a gap.
    auto take = [&area] (int h) { return area.removeFromTop (std::min (h, area.getHeight())); };
    captions.clear();

    auto row = take (32);
    onToggle.setBounds (row.removeFromLeft (140));
    row.removeFromLeft (16);
    modeTabs.setBounds (row.removeFromLeft (220));
    take (24);

    // Both modes share this block: shape and learn buttons lie on the same two rows as the root,
    // scale and size controls, and updateModeVisibility() shows one set. The 100 pixels are 20 for
    // the caption, two rows of 36 and a gap of 8.
    auto block = take (100);
    captions.push_back ({ settings.inKey ? "Key, scale and size" : "Shape", block.removeFromTop (std::min (20, block.getHeight())) });
    auto rowA = block.removeFromTop (std::min (36, block.getHeight()));
    block.removeFromTop (std::min (8, block.getHeight()));
    auto rowB = block.removeFromTop (std::min (36, block.getHeight()));
    for (int i = 0; i < 6; ++i)
    {
        shapeButtons[(size_t) i].setBounds (rowA.getX() + i * 92, rowA.getY(), 84, rowA.getHeight());
        shapeButtons[(size_t) i + 6].setBounds (rowB.getX() + i * 92, rowB.getY(), 84, rowB.getHeight());
    }
    learnButton.setBounds (rowA.getX() + 6 * 92, rowA.getY(), 112, rowA.getHeight());
    // Second row, under the learn button and past six columns of 92, or 552 pixels; at most 520
    // wide and ending at the row's edge.
    statusArea = { rowB.getX() + 6 * 92, rowB.getY(), std::max (0, std::min (520, rowB.getRight() - (rowB.getX() + 6 * 92))), rowB.getHeight() };
    for (int i = 0; i < 12; ++i)
        rootButtons[(size_t) i].setBounds (rowA.getX() + i * 58, rowA.getY(), 52, rowA.getHeight());
    scaleCombo.setBounds (rowB.getX(), rowB.getY(), 220, rowB.getHeight());
    for (int i = 0; i < 3; ++i)
        sizeButtons[(size_t) i].setBounds (rowB.getX() + 236 + i * 112, rowB.getY(), 104, rowB.getHeight());

    take (28);
    auto voicing = take (116);
    captions.push_back ({ "Voicing and strum", voicing.removeFromTop (std::min (20, voicing.getHeight())) });
    auto band = voicing.removeFromTop (std::min (96, voicing.getHeight()));
    inversionKnob.setBounds (band.removeFromLeft (96));
    band.removeFromLeft (16);
    auto column = band.removeFromLeft (160);
    captions.push_back ({ "Voicing", column.removeFromTop (std::min (20, column.getHeight())) });
    voicingCombo.setBounds (column.removeFromTop (std::min (28, column.getHeight())));
    column.removeFromTop (std::min (12, column.getHeight()));
    bassToggle.setBounds (column.removeFromTop (std::min (24, column.getHeight())));
    band.removeFromLeft (32);
    strumKnob.setBounds (band.removeFromLeft (96));
    band.removeFromLeft (16);
    auto order = band.removeFromLeft (160);
    captions.push_back ({ "Order", order.removeFromTop (std::min (20, order.getHeight())) });
    orderCombo.setBounds (order.removeFromTop (std::min (28, order.getHeight())));

    take (28);
    previewArea = take (200);
    updateModeVisibility();
}

std::vector<int> LabPage::ChordsView::previewNotes() const
{
    // Works on a copy that is switched on, so the preview shows a chord even while chords are off.
    // Limiting count to 0 to 8 keeps the returned range inside the array.
    auto chord = settings;
    chord.on = true;
    int notes[8] {};
    const int count = chord.buildChord (previewKey, notes);
    return { notes, notes + std::max (0, std::min (8, count)) };
}

void LabPage::ChordsView::viewTexts (std::vector<DrawnText>& out) const
{
    for (const auto& [caption, r] : captions)
        out.push_back (captionText (r, caption, juce::Justification::centredLeft));
    if (status.isNotEmpty() && ! settings.inKey)
        out.push_back (text (status, statusArea, 13.0f, kRegular, learning ? P::highlight : P::textDim, juce::Justification::centredLeft,
                             "status", 2));
    if (previewArea.getWidth() > 0 && previewArea.getHeight() > 0)
        out.push_back (captionText (previewArea.withHeight (20), noteLabel (previewKey) + " plays " + noteListText (previewNotes()),
                                    juce::Justification::centredLeft));
}

void LabPage::ChordsView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    paintViewTexts (g);
    if (previewArea.getWidth() <= 0 || previewArea.getHeight() <= 0)
        return;
    const auto played = previewNotes();
    auto inChord = [&played] (int n) { return std::find (played.begin(), played.end(), n) != played.end(); };

    const float D = std::max (0.0f, (float) previewArea.getHeight() - 22.0f);
    const float top = (float) previewArea.getY() + 22.0f;
    // Three octaves hold 21 white keys, which share the width. The keys start 22 pixels down,
    // below the 20-pixel caption from viewTexts().
    const float E = (float) previewArea.getWidth() / 21.0f;
    const int start = previewStart (previewKey);
    const bool light = isLightTheme();
    const auto darkKey = juce::Colour (light ? 0xff27272cu : 0xff19191cu);
    int whites = 0;
    // White keys go first, because the black ones of the second loop overlap them. whites counts
    // the white keys passed so far and gives the position.
    for (int n = start; n < start + 36; ++n)
    {
        if (isBlack (n))
            continue;
        const juce::Rectangle<float> key ((float) previewArea.getX() + (float) whites * E, top, E - 2.0f, D);
        g.setColour (inChord (n) ? P::highlight : juce::Colour (light ? 0xfffafafbu : 0xffcfcfd4u));
        g.fillRoundedRectangle (key, 3.0f);
        if (n == previewKey)
        {
            g.setColour (inChord (n) ? P::bgWindow : darkKey);
            g.fillEllipse (key.getCentreX() - 3.0f, key.getBottom() - 13.0f, 6.0f, 6.0f);
        }
        ++whites;
    }
    whites = 0;
    for (int n = start; n < start + 36; ++n)
    {
        if (! isBlack (n))
        {
            ++whites;
            continue;
        }
        // Almost centred on the line between two white keys. For the black key after the first C,
        // whites is 1, so it runs from 0.68 to 1.30 white-key widths.
        const juce::Rectangle<float> key ((float) previewArea.getX() + ((float) whites - 0.32f) * E, top, 0.62f * E, 0.6f * D);
        g.setColour (inChord (n) ? P::highlight.interpolatedWith (darkKey, 0.25f) : darkKey);
        g.fillRoundedRectangle (key, 2.5f);
        if (n == previewKey)
        {
            g.setColour (P::text);
            g.fillEllipse (key.getCentreX() - 2.5f, key.getBottom() - 10.5f, 5.0f, 5.0f);
        }
    }
}

} // namespace nemra::gui
