/*
 * Builds and lays out the page that edits arpeggiator slots, and keeps it in step with the
 * processor. Control callbacks pass a small change to edit(), which applies it to the page's own
 * settings copy and to the processor. In the other direction, refresh() compares version numbers,
 * reloads the copy when it is out of date and has updateControls() push the active slot into the
 * widgets. It also polls the playing step and pattern position for the slot grid, shape picture
 * and note grid.
 */
#include "gui/lab/ArpPage.h"

#include "gui/shell/Animation.h"
#include "gui/shell/Controls.h"
#include "gui/shell/LookAndFeel.h"
#include "plugin/NemraProcessor.h"

#include <charconv>
#include <string>
#include <cmath>

namespace nemra::gui
{

namespace
{

juce::String whole (double v)
{
    return juce::String ((int) v);
}

/** Shortest form with up to six significant digits. */
juce::String shortest (double v)
{
    // to_chars() writes no terminating zero, so the length comes from result.ptr. Six digits also
    // hide float rounding: 33.3f widened to double is about 33.2999992 and still reads "33.3".
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, 6);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// A shape's position in the list equals its number, so the list callbacks can store the chosen
// index directly in the slot.
juce::StringArray arpShapeItems (int count)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (arpShapeName (i));
    return items;
}

juce::StringArray retrigItems()
{
    juce::StringArray items;
    for (int i = 0; i <= 11; ++i)
        items.add (quantiseName (i));
    return items;
}

// Area for a section's controls, in the page's coordinates, since sections and controls are both
// children of the page. A 330 x 196 section leaves 306 x 152. The limits keep a section smaller
// than its margins from giving a negative size.
juce::Rectangle<int> contentOf (const juce::Component& section)
{
    auto r = section.getBounds();
    r.removeFromLeft (std::min (12, r.getWidth()));
    r.removeFromRight (std::min (12, r.getWidth()));
    r.removeFromTop (std::min (36, r.getHeight()));
    r.removeFromBottom (std::min (8, r.getHeight()));
    return r;
}

void gap (juce::Rectangle<int>& r, int pixels)
{
    r.removeFromTop (std::min (pixels, r.getHeight()));
}

int paramIndex (const char* id)
{
    return paramRegistry().indexOf (std::string ("global.") + id);
}

} // namespace

juce::String noteLabel (int note)
{
    // Integer division drops the pitch class: note 59 gives 59 / 12 = 4 and so octave 2, note 60
    // gives octave 3. It rounds towards zero, so the octave counts on notes from 0 up.
    return juce::String (noteName (note)) + juce::String (note / 12 - 2);
}

juce::String noteListText (const std::vector<int>& notes)
{
    juce::StringArray names;
    for (int n : notes)
        names.add (noteLabel (n));
    return names.joinIntoString (" ");
}

juce::String beatsText (double beats)
{
    const bool isWhole = std::abs (beats - std::round (beats)) < 1e-9;
    return (isWhole ? juce::String ((long long) std::round (beats)) : juce::String (beats, 2)) + " b";
}

juce::String semitoneText (double value)
{
    const int v = (int) value;
    return (v > 0 ? "+" : "") + juce::String (v) + " st";
}

//==============================================================================
ArpPage::ArpPage (UiContext& context)
    : ui (context),
      shapeList (arpShapeItems (kNumArpShapes)),
      transposeShapeList (arpShapeItems (18)),
      retrigRateList (retrigItems()),
      stepActionList ({ "Normal", "New Only", "Chord", "Chord (new)" }),
      wrapModeList ({ "Wrap", "Phantom" }),
      rateKnob ("Rate", 0.0, 1.0, 0.0, 0.5,
                [this] (double v)
                {
                    // The text depends on more than the knob's value, so the slot is looked up on
                    // every call. settings is declared before the knobs and therefore already
                    // exists if the text is asked for during construction.
                    const auto& s = slot();
                    return s.shape == kArpShapePattern ? clipRateText ((float) v) : arpRateText ((float) v, s.sync, s.triplets, s.dotted);
                }),
      shiftKnob ("Shift", -24.0, 24.0, 1.0, 0.0, semitoneText),
      rangeKnob ("Range", 0.0, 8.0, 1.0, 0.0, whole),
      offsetKnob ("Offset", 0.0, 16.0, 1.0, 0.0, whole),
      repeatsKnob ("Repeats", 0.0, 32.0, 1.0, 0.0, [] (double v) { return v < 0.5 ? juce::String ("Inf") : whole (v); }),
      gateKnob ("Gate", 0.0, 200.0, 0.1, 100.0, [] (double v) { return shortest (v) + "%"; }),
      chanceKnob ("Chance", 0.0, 100.0, 0.1, 100.0, [] (double v) { return shortest (v) + "%"; }),
      transposeKnob ("Transpose", -48.0, 48.0, 1.0, 0.0, semitoneText),
      decayKnob ("Decay", 0.0, 10.0, 0.01, 0.0, [] (double v) { return juce::String (v, 2) + " s"; }),
      targetKnob ("Target", 0.0, 127.0, 1.0, 0.0, whole),
      wrapPitchKnob ("Wrap Pitch", 0.0, 24.0, 1.0, 12.0, [] (double v) { return whole (v) + " st"; }),
      wrapRangeKnob ("Wrap Range", 0.0, 24.0, 1.0, 0.0, [] (double v) { return v < 0.5 ? juce::String ("Off") : whole (v); }),
      phantomKnob ("Phantom", 24.0, 96.0, 1.0, 60.0, [] (double v) { return noteLabel ((int) v); }),
      lengthKnob ("Length", 0.25, 16.0, 0.25, 4.0, beatsText)
{
    // paramIndex() counts through the whole registry, while the button is given the position
    // relative to the first global value, hence the subtraction.
    arpSection.setPowerButton (std::make_unique<PowerButton> (ui, ModuleType::global, 0,
                                                              paramIndex ("arpOn") - paramRegistry().valueIndex (ModuleType::global, 0, 0)));
    for (auto* s : { &arpSection, &patternSection, &transposeSection, &playbackSection, &retriggerSection, &velocitySection, &stepSection })
        addAndMakeVisible (s);
    addAndMakeVisible (slotGrid);
    addAndMakeVisible (stepGraph);
    addAndMakeVisible (patternGrid);
    addAndMakeVisible (help);
    help.setText ("Hold notes to arpeggiate them. Drag a slot's settings, draw your own steps in the graph (Pattern shape); "
                  "steps count from the lowest held note, negative steps go below.",
                  juce::dontSendNotification);
    help.setJustificationType (juce::Justification::topLeft);
    help.setInterceptsMouseClicks (false, false);
    lookAndFeelChanged();

    // Lists.
    const std::pair<ValueCombo*, std::function<void (ArpSlot&, int)>> lists[] = {
        { &shapeList, [] (ArpSlot& s, int i) { s.shape = i; } },
        { &transposeShapeList, [] (ArpSlot& s, int i) { s.transposeShape = i; } },
        { &retrigRateList, [] (ArpSlot& s, int i) { s.retrigRate = i; } },
        { &stepActionList, [] (ArpSlot& s, int i) { s.stepAction = i; } },
        { &wrapModeList, [] (ArpSlot& s, int i) { s.wrapMode = i; } },
    };
    // The callbacks outlive this constructor but the table does not, so each keeps its own copy of
    // the widget pointer and write function. Only the shape list calls updateControls(), because
    // the shape decides which controls are dimmed and how the rate reads.
    for (const auto& [list, write] : lists)
    {
        addAndMakeVisible (list);
        list->onChange = [this, list = list, write = write] (int i)
        {
            edit ([write, i] (ArpSlot& s) { write (s, i); });
            if (list == &shapeList)
                updateControls();
        };
    }

    // Knobs.
    const std::pair<ValueKnob*, std::function<void (ArpSlot&, double)>> knobs[] = {
        { &rateKnob, [] (ArpSlot& s, double v) { s.rate = (float) v; } },
        { &shiftKnob, [] (ArpSlot& s, double v) { s.shift = (int) v; } },
        { &rangeKnob, [] (ArpSlot& s, double v) { s.range = (int) v; } },
        { &offsetKnob, [] (ArpSlot& s, double v) { s.offset = (int) v; } },
        { &repeatsKnob, [] (ArpSlot& s, double v) { s.repeats = (int) v; } },
        { &gateKnob, [] (ArpSlot& s, double v) { s.gate = (float) v; } },
        { &chanceKnob, [] (ArpSlot& s, double v) { s.chance = (float) v; } },
        { &transposeKnob, [] (ArpSlot& s, double v) { s.transpose = (int) v; } },
        { &decayKnob, [] (ArpSlot& s, double v) { s.veloDecay = (float) v; } },
        { &targetKnob, [] (ArpSlot& s, double v) { s.veloTarget = (float) v; } },
        { &wrapPitchKnob, [] (ArpSlot& s, double v) { s.wrapTranspose = (int) v; } },
        { &wrapRangeKnob, [] (ArpSlot& s, double v) { s.wrapRange = (int) v; } },
        { &phantomKnob, [] (ArpSlot& s, double v) { s.phantom = (int) v; } },
        { &lengthKnob, [] (ArpSlot& s, double v) { s.patternLength = v; } },
    };
    for (const auto& [knob, write] : knobs)
    {
        addAndMakeVisible (knob);
        // One checkpoint is set as a drag starts; the onChange calls that follow set none, so a
        // drag can be undone as a whole.
        knob->onDragStart = [this] { ui.getProcessor().undoCheckpoint(); };
        knob->onChange = [this, knob = knob, write = write] (double v)
        {
            edit ([write, v] (ArpSlot& s) { write (s, v); });
            // The range also changes the step graph, and the length the note grid. Both are
            // updated here because edit() marks the new version as seen, so refresh() will not do
            // it.
            if (knob == &shiftKnob || knob == &rangeKnob)
                showShape();
            else if (knob == &lengthKnob)
                patternGrid.setNotes (slot().pattern, slot().patternLength);
        };
    }

    // Toggles.
    const std::pair<ValueToggle*, std::function<void (ArpSlot&, bool)>> toggles[] = {
        { &bpmToggle, [] (ArpSlot& s, bool on) { s.sync = on; } },
        { &tripToggle, [] (ArpSlot& s, bool on) { s.triplets = on; } },
        { &dotToggle, [] (ArpSlot& s, bool on) { s.dotted = on; } },
        { &latchToggle, [] (ArpSlot& s, bool on) { s.latch = on; } },
        { &thruToggle, [] (ArpSlot& s, bool on) { s.thru = on; } },
        { &launchToggle, [] (ArpSlot& s, bool on) { s.launchRetrig = on; } },
        { &noteToggle, [] (ArpSlot& s, bool on) { s.noteRetrig = on; } },
        { &firstToggle, [] (ArpSlot& s, bool on) { s.firstRetrig = on; } },
        { &beatToggle, [] (ArpSlot& s, bool on) { s.beatRetrig = on; } },
        { &veloOnToggle, [] (ArpSlot& s, bool on) { s.veloOn = on; } },
        { &veloRetrigToggle, [] (ArpSlot& s, bool on) { s.veloRetrig = on; } },
    };
    for (const auto& [toggle, write] : toggles)
    {
        addAndMakeVisible (toggle);
        toggle->onChange = [this, toggle = toggle, write = write] (bool on)
        {
            edit ([write, on] (ArpSlot& s) { write (s, on); });
            if (toggle == &bpmToggle || toggle == &tripToggle || toggle == &dotToggle)
                rateKnob.repaint();
        };
    }

    slotGrid.onSelect = [this] (int i) { selectSlot (i); };
    patternGrid.onEditStart = [this] { ui.getProcessor().undoCheckpoint(); };
    patternGrid.onChange = [this] (const std::vector<SeqNote>& notes, double length)
    {
        // Drawing steps also switches the slot to the Pattern shape; updateControls() then shows
        // that in the list and lifts the dimming of the step controls.
        edit ([notes, length] (ArpSlot& s)
        {
            s.pattern = notes;
            s.patternLength = length;
            s.shape = kArpShapePattern;
        });
        updateControls();
    };

    // Registered last, once all callbacks are in place. seenVersion is still -1, so refresh()
    // loads the settings and fills the controls for any version from 0 up.
    ui.addRefreshable (this);
    refresh();
}

ArpPage::~ArpPage()
{
    ui.removeRefreshable (this);
}

// Active slot in the page's own copy. The limit keeps the index valid whatever activeArp holds: -1
// gives slot 0, too large a number the last slot. Changing the result directly does not reach the
// processor; use edit() for that.
ArpSlot& ArpPage::slot()
{
    return settings.arps[(size_t) juce::jlimit (0, kNumArpSlots - 1, (int) settings.activeArp)];
}

// Runs the change twice, first on the page's copy and then on the processor's settings, so it
// should depend on nothing but its captured values and the slot it is given, or the two could
// drift apart.
void ArpPage::edit (const std::function<void (ArpSlot&)>& change)
{
    change (slot());
    const int index = juce::jlimit (0, kNumArpSlots - 1, (int) settings.activeArp);
    auto& proc = ui.getProcessor();
    proc.editSequencer ([change, index] (SequencerSettings& s) { change (s.arps[(size_t) index]); });
    // Taken after the edit, so refresh() does not treat the page's own change as news. Widgets
    // that depend on the edited value therefore have to be updated by the caller.
    seenVersion = proc.sequencerVersion.load();
}

void ArpPage::selectSlot (int i)
{
    const int old = settings.activeArp;
    if (i == old || i < 0 || i >= kNumArpSlots)
        return;
    const int left = arpSection.getRight() + 4;
    // Started while the page still shows the old slot, before updateControls() fills in the new
    // one. The area begins to the right of the slot grid's section, which leaves the grid out of
    // the fade.
    anim::crossFadeArea (*this, { left, 0, std::max (0, getWidth() - left), getHeight() }, 180, i > old ? -12.0f : 12.0f, 0.0f);
    settings.activeArp = i;
    auto& proc = ui.getProcessor();
    proc.editSequencer ([i] (SequencerSettings& s) { s.activeArp = i; });
    seenVersion = proc.sequencerVersion.load();
    updateControls();
    patternGrid.centreOnNotes();
}

void ArpPage::showShape()
{
    const auto& s = slot();
    if (stepGraph.shape != s.shape || stepGraph.range != s.range)
    {
        stepGraph.shape = s.shape;
        stepGraph.range = s.range;
        stepGraph.repaint();
    }
}

// Copies the active slot into the widgets. Apart from the transpose shape, list numbers out of
// range are limited to the first or last entry: a retrigRate of 20 shows entry 11.
void ArpPage::updateControls()
{
    const auto& s = slot();
    shapeList.show (juce::jlimit (0, kNumArpShapes - 1, (int) s.shape));
    // Shapes the list does not offer ("As Played", "Pattern") show no entry.
    transposeShapeList.show (s.transposeShape >= 0 && s.transposeShape < 18 ? (int) s.transposeShape : -1);
    retrigRateList.show (juce::jlimit (0, 11, (int) s.retrigRate));
    stepActionList.show (juce::jlimit (0, 3, (int) s.stepAction));
    wrapModeList.show (juce::jlimit (0, 1, (int) s.wrapMode));

    rateKnob.setDisplayedValue (s.rate);
    shiftKnob.setDisplayedValue (s.shift);
    rangeKnob.setDisplayedValue (s.range);
    offsetKnob.setDisplayedValue (s.offset);
    repeatsKnob.setDisplayedValue (s.repeats);
    gateKnob.setDisplayedValue (s.gate);
    chanceKnob.setDisplayedValue (s.chance);
    transposeKnob.setDisplayedValue (s.transpose);
    decayKnob.setDisplayedValue (s.veloDecay);
    targetKnob.setDisplayedValue (s.veloTarget);
    wrapPitchKnob.setDisplayedValue (s.wrapTranspose);
    wrapRangeKnob.setDisplayedValue (s.wrapRange);
    phantomKnob.setDisplayedValue (s.phantom);
    lengthKnob.setDisplayedValue (s.patternLength);
    rateKnob.updateTooltip();
    rateKnob.repaint();

    bpmToggle.setState (s.sync);
    tripToggle.setState (s.triplets);
    dotToggle.setState (s.dotted);
    latchToggle.setState (s.latch);
    thruToggle.setState (s.thru);
    launchToggle.setState (s.launchRetrig);
    noteToggle.setState (s.noteRetrig);
    firstToggle.setState (s.firstRetrig);
    beatToggle.setState (s.beatRetrig);
    veloOnToggle.setState (s.veloOn);
    veloRetrigToggle.setState (s.veloRetrig);

    patternGrid.setNotes (s.pattern, s.patternLength);
    showShape();

    // Dimming is visual only: the controls stay editable with other shapes. The phantom knob also
    // needs wrap mode 1, "Phantom", to be shown in full.
    const bool pattern = s.shape == kArpShapePattern;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &stepActionList, &wrapModeList, &wrapPitchKnob, &wrapRangeKnob, &lengthKnob })
        c->setAlpha (pattern ? 1.0f : 0.45f);
    patternGrid.setAlpha (pattern ? 1.0f : 0.6f);
    phantomKnob.setAlpha (pattern && s.wrapMode == 1 ? 1.0f : 0.45f);
}

void ArpPage::refresh()
{
    auto& proc = ui.getProcessor();
    // The version is read before the settings. A change arriving between the two reads leaves
    // seenVersion behind the processor's, so the next refresh() reloads; in the opposite order
    // that change could be missed.
    const int version = proc.sequencerVersion.load();
    if (version != seenVersion)
    {
        // Remembered because the reload replaces settings; the note grid is centred again only for
        // a different slot, so other changes leave its scroll position alone.
        const int oldActive = settings.activeArp;
        seenVersion = version;
        settings = proc.getSequencerSettings();
        updateControls();
        if (settings.activeArp != oldActive)
            patternGrid.centreOnNotes();
    }
    // The reload above also runs for a hidden page, so its controls are current when it appears;
    // the polling below serves only the display.
    if (! isVisible())
        return;

    const bool arpOn = proc.store.value (paramIndex ("arpOn")) > 0.5f;
    const int step = proc.noteEngine.getArpStep();
    const int active = juce::jlimit (0, kNumArpSlots - 1, (int) settings.activeArp);

    juce::StringArray texts;
    int content = 0;
    // Captions a slot with its name, or else with shape and rate on two lines, and sets bit i of
    // content if it differs from the default: slots 0 and 2 give 1 + 4 = 5.
    for (int i = 0; i < kNumArpSlots; ++i)
    {
        const auto& s = settings.arps[(size_t) i];
        if (s.name.isNotEmpty())
            texts.add (s.name);
        else
            texts.add (juce::String (arpShapeName (s.shape)) + "\n"
                       + (s.shape == kArpShapePattern ? clipRateText (s.rate) : arpRateText (s.rate, s.sync, s.triplets, s.dotted)));
        if (! s.isDefault())
            content |= 1 << i;
    }
    // One bit for the active slot while the arpeggiator is on and at a step, so slot 3 gives 8.
    // The pulse alternates: step 6 gives 0, step 7 gives 1.
    const int playing = arpOn && step >= 0 ? 1 << active : 0;
    const float pulse = step >= 0 ? (float) (step % 2) : 0.0f;
    if (texts != slotGrid.texts || active != slotGrid.selected || playing != slotGrid.playingMask || content != slotGrid.contentMask
        || std::abs (pulse - slotGrid.pulse) > 0.01f)
    {
        slotGrid.texts = texts;
        slotGrid.selected = active;
        slotGrid.playingMask = playing;
        slotGrid.contentMask = content;
        slotGrid.pulse = pulse;
        slotGrid.repaint();
    }

    const int shownStep = arpOn ? step : -1;
    if (shownStep != stepGraph.step)
    {
        stepGraph.step = shownStep;
        stepGraph.repaint();
    }

    const double playhead = arpOn ? (double) proc.noteEngine.getPatternPosition() : -1.0;
    if (std::abs (playhead - patternGrid.playhead) > 1e-4)
    {
        patternGrid.playhead = playhead;
        patternGrid.repaint();
    }
}

void ArpPage::lookAndFeelChanged()
{
    help.setFont (themeFont (11.5f, kRegular));
    help.setColour (juce::Label::textColourId, Palette::textFaint);
}

void ArpPage::resized()
{
    // The removeFrom calls cut a strip from the rectangle they are called on, so their order is
    // the order on screen. The limits with std::min and std::max keep sizes from going negative on
    // a small page.
    const int W = getWidth(), H = getHeight();

    arpSection.setBounds (12, 10, 300, std::max (0, H - 20));
    {
        auto c = contentOf (arpSection);
        slotGrid.setBounds (c.removeFromTop (std::min (c.getHeight(), 266)));
        gap (c, 12);
        stepGraph.setBounds (c.removeFromTop (std::min (c.getHeight(), 150)));
        gap (c, 12);
        // The help text gets what remains: for H of 600 the content is 536 high, and grid, graph
        // and gaps use 440, leaving 96.
        help.setBounds (c);
    }

    patternSection.setBounds (324, 10, 330, 196);
    {
        auto c = contentOf (patternSection);
        shapeList.setBounds (c.removeFromTop (std::min (c.getHeight(), 26)));
        gap (c, 8);
        auto column = c.removeFromRight (std::min (c.getWidth(), 100));
        const int rowH = column.getHeight() / 3;
        for (auto* t : { &bpmToggle, &tripToggle, &dotToggle })
            t->setBounds (column.removeFromTop (rowH).reduced (0, 6));
        rateKnob.setBounds (c.withSizeKeepingCentre (std::min (c.getWidth(), 110), c.getHeight()));
    }

    transposeSection.setBounds (patternSection.getRight() + 10, 10, 280, 196);
    {
        auto c = contentOf (transposeSection);
        transposeShapeList.setBounds (c.removeFromTop (std::min (c.getHeight(), 26)));
        gap (c, 8);
        shiftKnob.setBounds (c.removeFromLeft (c.getWidth() / 2));
        rangeKnob.setBounds (c);
    }

    const int playX = transposeSection.getRight() + 10;
    playbackSection.setBounds (playX, 10, std::max (0, W - 12 - playX), 196);
    {
        auto c = contentOf (playbackSection);
        auto column = c.removeFromRight (std::min (c.getWidth(), 90));
        auto top = column.removeFromTop (column.getHeight() / 2);
        latchToggle.setBounds (top.withSizeKeepingCentre (80, 24));
        thruToggle.setBounds (column.withSizeKeepingCentre (80, 24));
        const int colW = c.getWidth() / 5;
        for (auto* k : { &offsetKnob, &repeatsKnob, &gateKnob, &chanceKnob, &transposeKnob })
            k->setBounds (c.removeFromLeft (colW).withSizeKeepingCentre (std::min (colW, 110), c.getHeight()));
    }

    // 346 is 324 on the left, 12 on the right and 10 between the two sections, so both get an
    // equal half: with W at 1200 each is 427 wide.
    retriggerSection.setBounds (324, 216, std::max (0, (W - 346) / 2), 150);
    {
        auto c = contentOf (retriggerSection);
        auto row = c.removeFromTop (std::min (c.getHeight(), 30));
        const int colW = row.getWidth() / 4;
        for (auto* t : { &launchToggle, &noteToggle, &firstToggle, &beatToggle })
        {
            auto col = row.removeFromLeft (colW);
            t->setBounds (col.getX() + 4, col.getY() + 2, colW < 9 ? 0 : colW - 8, std::max (0, col.getHeight() - 4));
        }
        gap (c, 14);
        const int shortfall = std::max (0, 26 - c.getHeight());
        retrigRateList.setBounds (c.getCentreX() - std::min (c.getWidth(), 220) / 2, c.getY() - shortfall / 2,
                                  std::min (c.getWidth(), 220), 26);
    }

    const int velX = retriggerSection.getRight() + 10;
    velocitySection.setBounds (velX, 216, std::max (0, W - 12 - velX), 150);
    {
        auto c = contentOf (velocitySection);
        auto column = c.removeFromLeft (std::min (c.getWidth(), 110));
        auto top = column.removeFromTop (column.getHeight() / 2);
        veloOnToggle.setBounds (top.withSizeKeepingCentre (90, 24));
        veloRetrigToggle.setBounds (column.withSizeKeepingCentre (90, 24));
        decayKnob.setBounds (c.removeFromLeft (c.getWidth() / 2));
        targetKnob.setBounds (c);
    }

    stepSection.setBounds (324, 376, std::max (0, W - 336), std::max (0, H - 386));
    {
        auto c = contentOf (stepSection);
        auto column = c.removeFromLeft (std::min (c.getWidth(), 220));
        stepActionList.setBounds (column.removeFromTop (std::min (column.getHeight(), 26)));
        gap (column, 6);
        wrapModeList.setBounds (column.removeFromTop (std::min (column.getHeight(), 26)));
        gap (column, 6);
        // At most half of the remaining height, so that the second knob row gets an equal share in
        // a low section: 120 left gives two rows of 60.
        auto first = column.removeFromTop (std::min (column.getHeight() / 2, 90));
        wrapPitchKnob.setBounds (first.removeFromLeft (first.getWidth() / 2));
        wrapRangeKnob.setBounds (first);
        auto second = column.removeFromTop (std::min (column.getHeight(), 90));
        phantomKnob.setBounds (second.removeFromLeft (second.getWidth() / 2));
        lengthKnob.setBounds (second);
        c.removeFromLeft (std::min (c.getWidth(), 10));
        patternGrid.setBounds (c);
    }
    // Centred last, once the grid has its new size.
    patternGrid.centreOnNotes();
}

} // namespace nemra::gui
