/*
 * Builds the playable side of three LabPage tools: FlipView cuts audio into chops and patterns,
 * FreezeView plays a selected moment of captured output, and GrooveView turns a drum loop into
 * modulation of the current sound. Flip and Groove analyse on a background job, which hands back a
 * function that stores the result in the view's members and refreshes buttons and status; Freeze
 * captures directly. From those members the views build a patch and give it to the processor,
 * mostly through replacePatch. Each resized() fills the rectangles that painting, text and job
 * placement, and mouse hit tests then read, so layout has to come first.
 */
#include "gui/lab/SampleViews.h"

#include "gui/lab/ArpPage.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "plugin/NemraProcessor.h"
#include "tools/FlipAnalysis.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kFlipHelp = "Drop a loop or a one-shot. Nemra finds its tempo and its key, cuts it into chops (at its "
                               "hits, or by bars and beats) and flips them into new patterns: hold C1 for the original and "
                               "C#1 up for the flips, or play the chops from C3.";
const juce::String kFreezeHelp = "Catch a moment while Nemra plays or morphs - an in-between state of two presets, a filter "
                                 "mid-sweep - and play it on the keyboard: loop it, stretch it, smear it into grains. The "
                                 "Freeze button in the header works from any page.";
const juce::String kGrooveHelp = "Drop a drum loop: Nemra finds its pulse and accents and moves the volume or the filter of "
                                 "your sound with them - a long pad starts breathing in the rhythm of your drums. The groove "
                                 "lands in an LFO you can edit.";

// Used only in captions and tooltips. captureFreeze() is called without a length, so changing this
// number changes the wording and not how much audio is captured.
constexpr int kCaptureSeconds = 8;
// The step from one pattern row to the next. Rows are painted 24 pixels high, which leaves a gap
// of 4; patternAt, paint and shownPatterns all rely on this step.
constexpr int kRowHeight = 28;
// Indexed by chosenKind, the same number makeFlipInstrument receives, so the order has meaning: 0
// takes patterns along, 1 is chops only, 2 is the whole sample.
const char* const kKindNames[] = { "Flip", "Chops", "Keys" };
const char* const kKindTips[] = { "The chops on C3 up and the patterns on C1 up: hold a key and its pattern plays in time",
                                  "Only the chops, one per key from C3", "The whole sample in tune across the keyboard" };
// Indexed by the division number that is passed to the chopping functions and compared with
// chops.division. Reordering the names without those would light the wrong button.
const char* const kDivisionNames[] = { "Hits", "Bars", "Half bars", "Beats", "Eighths" };
const char* const kDivisionTips[] = { "Nemra finds the pieces: every hit of a drum loop, a phrase in pieces of a beat or more",
                                      "A chop every bar, on the loop's tempo", "A chop every half bar", "A chop every beat",
                                      "A chop every eighth" };

// Both words bring their own leading space: plural (1, " bar", " bars") gives "1 bar", and a count
// of 0 takes the plural.
juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + (n == 1 ? one : many);
}

/** Consumes heights from a vertical budget, top to bottom. */
struct Column
{
    // y is the top of the next piece and left is the height still to give away; their sum stays
    // constant while pieces are taken.
    int y, left;
    // Never returns a negative height or more than is left. With 30 pixels left, take (40) grants
    // 30 and each later take grants 0, so a short view squeezes its lowest rows away instead of
    // drawing past its end.
    int take (int h)
    {
        const int got = std::max (0, std::min (h, left));
        const int top = y;
        y += got;
        left -= got;
        lastHeight = got;
        return top;
    }
    // The height granted by the latest take, which may be less than was asked. The next take
    // overwrites it, so read it straight after the call it belongs to.
    int lastHeight = 0;
};

// The range is set before the value because a JUCE slider limits a value to the range it has at
// that moment. The value is set silently, so no callback runs during construction.
void setupSlider (juce::Slider& s, double lo, double hi, double value, const juce::String& suffix, int decimals)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setRange (lo, hi);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 22);
    s.setTextValueSuffix (suffix);
    s.setNumDecimalPlacesToDisplay (decimals);
    s.setValue (value, juce::dontSendNotification);
}

} // namespace

//==============================================================================
LabPage::FlipView::FlipView (UiContext& ui) : LabToolView ("FLIP", kFlipHelp), context (ui)
{
    zone.label = "WAV, AIFF, FLAC or MP3, or click to choose";
    zone.onFile = [this] (const juce::File& f) { loadFile (f); };
    addAndMakeVisible (zone);

    outputButton.setTooltip ("Flip the last " + juce::String (kCaptureSeconds) + " seconds of Nemra's output");
    outputButton.onClick = [this] { flipOutput(); };
    newFlipsButton.setTooltip ("New flips of the same chops");
    newFlipsButton.onClick = [this] { newFlips(); };
    makeButton.setTooltip ("Make the chops a preset of the kind chosen");
    makeButton.getProperties().set ("primary", true);
    makeButton.onClick = [this] { makePreset(); };
    for (auto* b : { &outputButton, &newFlipsButton, &makeButton })
        addAndMakeVisible (b);

    for (int i = 0; i < 3; ++i)
    {
        auto& b = kindButtons[(size_t) i];
        b.setButtonText (kKindNames[i]);
        b.setTooltip (kKindTips[i]);
        b.setClickingTogglesState (true);
        b.setRadioGroupId (772, juce::dontSendNotification);
        b.onClick = [this, i]
        {
            // JUCE also sends a click to the radio button that is being switched off. Without this
            // test that button's handler would run as well and could set chosenKind to the kind
            // just left.
            if (! kindButtons[(size_t) i].getToggleState())
                return;
            chosenKind = i;
            updateButtons();
            repaint();
        };
        addAndMakeVisible (b);
    }
    for (int i = 0; i < 5; ++i)
    {
        auto& b = divisionButtons[(size_t) i];
        b.setButtonText (kDivisionNames[i]);
        b.setTooltip (kDivisionTips[i]);
        b.setClickingTogglesState (true);
        // The kind and division buttons share one parent, and JUCE groups siblings by this number.
        // With the same id as the kind buttons, choosing a division would switch off the chosen
        // kind.
        b.setRadioGroupId (773, juce::dontSendNotification);
        b.onClick = [this, i]
        {
            if (divisionButtons[(size_t) i].getToggleState() && i != selectedDivision)
                setDivision (i);
            else
                updateButtons(); // the division asked for last: nothing, the lit button stays
        };
        addAndMakeVisible (b);
    }
    // Progress below one half counts as reading. Jobs that already have their audio in memory
    // report 0.5 at once, so they show the second word from the start.
    job.describe = [] (float p) { return juce::String (p < 0.5f ? "Reading" : "Chopping"); };
    // Puts back the status and division from before the job. The chops, patterns and zone label
    // need no restoring, since a job changes them only through its done function.
    job.onCancelled = [this]
    {
        status = before.status;
        selectedDivision = before.division;
        updateButtons();
        repaint();
    };
    addChildComponent (job);
    context.addRefreshable (this);
    updateButtons();
}

LabPage::FlipView::~FlipView()
{
    // The context holds a plain pointer for the refresh ticks, so it has to be taken out before
    // the view is gone.
    context.removeRefreshable (this);
}

// Callers read the tempo before starting a job and copy it into the work, so the work itself never
// reaches into the view or the processor.
double LabPage::FlipView::tempoHint() const
{
    return context.getProcessor().hostBpm.load();
}

// True while the processor still holds the patch made here from these chops. Any other change of
// patchVersion ends it, which keeps the view from reading or steering clips that belong to another
// sound.
bool LabPage::FlipView::presetIsCurrent() const
{
    return loaded && context.getProcessor().patchVersion.load() == presetVersion;
}

// The common path for every chop: chop runs inside the job on copied inputs, then the function it
// returns runs done and refreshes the view. Returns false, with done never called, if a job is
// already running or this one could not start; setDivision needs that answer to undo its change.
bool LabPage::FlipView::runChop (const juce::String& working, ChopWork chop, ChopDone done)
{
    if (job.isBusy())
        return false;
    // The view can be deleted while the job runs. The done functions capture a raw this, so the
    // null test on the safe pointer has to come before done is called.
    juce::Component::SafePointer<FlipView> safe (this);
    const auto started = job.start ([chop = std::move (chop), done = std::move (done), safe]() mutable -> std::function<void()>
                                    {
                                        // The returned closure goes into a std::function, which
                                        // must be copyable. Shared pointers let it be copied
                                        // without copying the audio; the result is moved out when
                                        // the closure runs, so it is good for one call.
                                        auto result = std::make_shared<ChopResult>();
                                        auto error = std::make_shared<juce::String>();
                                        // Cancellation is asked for after the chopping, so a
                                        // result completed just as the user cancelled counts as
                                        // not ok and does not replace the chops on show.
                                        const bool ok = chop (*result, *error) && ! LabJob::cancelled();
                                        chop = nullptr; // the inputs go now, not with the result
                                        return [safe, ok, result, error, done = std::move (done)]
                                        {
                                            if (safe == nullptr)
                                                return;
                                            done (ok, std::move (*result), *error);
                                            safe->updateButtons();
                                            safe->repaint();
                                        };
                                    });
    if (! jobStarted (started, status, "chopping", *this))
        return false;
    // Saved while status still holds the old text, for onCancelled to restore. When setDivision is
    // the caller, selectedDivision is already the new one here, so it corrects before.division
    // itself afterwards.
    before = { status, selectedDivision };
    status = working;
    updateButtons();
    repaint();
    return true;
}

// File, tempo and division are copied into the work, so later clicks cannot alter a running job.
// If a job is busy, runChop returns false and the dropped file is ignored.
void LabPage::FlipView::loadFile (const juce::File& file)
{
    const double hint = tempoHint();
    const int division = selectedDivision;
    runChop ("Reading " + file.getFileName(),
             [file, hint, division] (ChopResult& result, juce::String& error)
             { return chopFile (file, hint, result, error, division); },
             loadedAs (file.getFileName()));
}

// Builds the done function shared by files and buffers. On failure only the status changes: the
// previous chops, their patterns and the zone label stay usable. The label takes the new name only
// once the new chops are in.
LabPage::FlipView::ChopDone LabPage::FlipView::loadedAs (const juce::String& name)
{
    return [this, name] (bool ok, ChopResult result, juce::String error)
    {
        if (! ok)
        {
            status = error;
            return;
        }
        setChopResult (std::move (result));
        zone.label = name;
        zone.repaint();
    };
}

// Takes its own copy of the audio into the job, so the caller's buffer may change or disappear as
// soon as this returns. FreezeView's selection is of the same buffer type.
void LabPage::FlipView::loadBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name)
{
    const double hint = tempoHint();
    const int division = selectedDivision;
    runChop ("Cutting it into chops",
             [audio = juce::AudioBuffer<float> (buffer), sampleRate, name, hint, division] (ChopResult& result, juce::String& error)
             {
                 LabJob::reportProgress (0.5f); // nothing to read: the chopping is the job
                 return chopBuffer (audio, sampleRate, name, hint, result, error, division);
             },
             loadedAs (name));
}

void LabPage::FlipView::flipOutput()
{
    // Tested before the capture is made, so a click during a running job costs no copy of the
    // output.
    if (job.isBusy())
        return;
    // Held by a shared pointer so that copying the work function does not copy the captured audio.
    auto capture = std::make_shared<FreezeCapture> (context.getProcessor().captureFreeze());
    const juce::String nothing = "Nothing sounded in the last seconds: play something and try again";
    if (capture->audio.getNumSamples() == 0)
    {
        status = nothing;
        repaint();
        return;
    }
    const double hint = tempoHint();
    const int division = selectedDivision;
    runChop ("Cutting what Nemra played into chops",
             [capture, hint, division] (ChopResult& result, juce::String& error)
             {
                 LabJob::reportProgress (0.5f);
                 return chopBuffer (capture->audio, capture->sampleRate, "Nemra take", hint, result, error, division);
             },
             [this, nothing] (bool ok, ChopResult result, juce::String)
             {
                 // The error text of the chopping is left out on purpose of this lambda's names:
                 // whatever made it fail, the user reads the same sentence as for an empty
                 // capture.
                 if (! ok)
                 {
                     status = nothing;
                     return;
                 }
                 setChopResult (std::move (result));
                 zone.label = "The last " + juce::String (kCaptureSeconds) + " seconds of Nemra";
                 zone.repaint();
             });
}

// Takes over a finished chop and resets everything that described the previous one. Both a new
// sample and a new division come through here, so a choice that should survive, such as the preset
// kind, has to be saved by the caller first.
void LabPage::FlipView::setChopResult (ChopResult result)
{
    chops = std::move (result);
    loaded = true;
    variant = 1;
    patterns = makeBeatPatterns (chops, 1);
    // Picks the richest kind the sample allows. Patterns give 0; no patterns but two or more chops
    // give 1; a one-shot with a single chop gives 2, since one key of chops would offer nothing
    // more.
    chosenKind = ! patterns.empty() ? 0 : chops.chops.size() >= 2 ? 1 : 2;
    // Marks that no preset has been made from these chops, although the processor may still be
    // playing the old one. Pending stops go too, because their bits number the old patterns.
    presetVersion = -1;
    pendingStops = 0;
    // The pattern list is one row high without patterns and eight rows high with them, so the new
    // result can move everything below it.
    resized();
    if (chops.message.isNotEmpty())
        status = chops.message;
    else
        status = ! patterns.empty() ? "Make the preset, or click a pattern to hear it"
                                    : "Not a loop of whole bars: its chops and its keys can be played, flips need a loop";
    updateButtons();
    repaint();
}

// Without a sample the choice is only remembered for the next load. With one, the same audio is
// cut again and, if the sound playing is this view's own preset, the preset is rebuilt to match.
void LabPage::FlipView::setDivision (int d)
{
    if (job.isBusy())
        return;
    const int previous = selectedDivision;
    // Set before runChop, because its updateButtons lights selectedDivision while the job is busy.
    // A start that fails takes the change back below.
    selectedDivision = d;
    updateButtons();
    if (! loaded)
    {
        repaint();
        return;
    }
    const double hint = tempoHint();
    // The work gets a copy of the chops as its source, as the view goes on painting its own while
    // the job runs.
    const bool started = runChop ("Cutting it again", [source = chops, d, hint] (ChopResult& result, juce::String& error)
                                  {
                                      LabJob::reportProgress (0.5f);
                                      return rechop (source, d, hint, result, error);
                                  },
                                  [this] (bool ok, ChopResult result, juce::String error)
                                  {
                                      if (! ok)
                                      {
                                          status = error;
                                          return;
                                      }
                                      // Has to be asked before setChopResult, which sets
                                      // presetVersion to -1 and would make the answer false.
                                      const bool wasCurrent = presetIsCurrent();
                                      const int kind = presetKind;
                                      setChopResult (std::move (result));
                                      // Rebuilds only what the new cut can still offer. If the old
                                      // preset was of kind 0 and the new cut has no patterns, the
                                      // processor keeps the old patch and the user chooses again.
                                      if (wasCurrent && (kind != 0 || ! patterns.empty()))
                                      {
                                          chosenKind = kind;
                                          updateButtons();
                                          makePreset();
                                          // makePreset has just written its own status, so a
                                          // message from the chopping is put back over it.
                                          if (chops.message.isNotEmpty())
                                              status = chops.message;
                                      }
                                  });
    // runChop stored the division already changed; cancelling must return to the one before the
    // click.
    if (started)
        before.division = previous;
    else
        selectedDivision = previous;
    updateButtons();
    repaint();
}

// A higher variant number gives other patterns from the same chops, and setChopResult starts again
// at 1. The processor's patch is rebuilt only if it is this view's flip preset; otherwise the new
// patterns are just shown, and the user's sound is left alone.
void LabPage::FlipView::newFlips()
{
    if (! loaded || patterns.empty())
        return;
    ++variant;
    patterns = makeBeatPatterns (chops, variant);
    if (presetIsCurrent() && presetKind == 0)
        makePreset();
    repaint();
}

// Replaces the whole patch in the processor with an instrument of the chosen kind. Patterns are
// passed only for kind 0; the other kinds get an empty list. Does nothing before a sample is
// loaded.
void LabPage::FlipView::makePreset()
{
    if (! loaded)
        return;
    auto& proc = context.getProcessor();
    proc.replacePatch (makeFlipInstrument (chops, chosenKind, chosenKind == 0 ? patterns : std::vector<BeatPattern>()));
    // Read after replacePatch, so that it is the version of the patch just put in. Read earlier,
    // presetIsCurrent would compare against the sound that was replaced.
    presetVersion = proc.patchVersion.load();
    presetKind = chosenKind;
    pendingStops = 0;
    const int chopCount = (int) chops.chops.size();
    // Note 36 is C1 and 60 is C3. The last of n patterns is on 35 + n, so 8 patterns end at 43,
    // G1; 16 chops end at 59 + 16 = 75, D#3. For keys, the tonic is placed near C3: 6 becomes 66,
    // while 7 becomes 55 rather than 67.
    if (chosenKind == 0)
        status = "Hold C1 for the original and C#1 to " + noteLabel (35 + (int) patterns.size())
                 + " for the flips; the chops are on C3 to " + noteLabel (59 + chopCount);
    else if (chosenKind == 1)
        status = "The chops are on C3 to " + noteLabel (59 + chopCount) + ", one per key";
    else if (chops.tonic >= 0 && chops.tonic < 12)
        status = "In tune across the keyboard: " + noteLabel (chops.tonic <= 6 ? chops.tonic + 60 : chops.tonic + 48)
                 + " plays it as it was";
    else
        status = "Across the keyboard: C3 plays it as it was";
    repaint();
}

void LabPage::FlipView::updateButtons()
{
    // While a chop runs nothing that starts or changes a preset can be pressed.
    const bool idle = ! job.isBusy();
    const bool hasPatterns = loaded && ! patterns.empty();
    // Toggled without notification; otherwise each onClick, which calls this method, would run
    // again from here.
    for (int i = 0; i < 3; ++i)
        kindButtons[(size_t) i].setToggleState (i == chosenKind, juce::dontSendNotification);
    kindButtons[0].setEnabled (idle && hasPatterns);
    kindButtons[1].setEnabled (idle && loaded);
    kindButtons[2].setEnabled (idle && loaded);
    // At rest the lit button shows how the chops on screen were really cut. During a job, or
    // before a sample is loaded, it shows what was asked for.
    const int lit = loaded && idle ? chops.division : selectedDivision;
    for (int i = 0; i < 5; ++i)
    {
        divisionButtons[(size_t) i].setToggleState (i == lit, juce::dontSendNotification);
        divisionButtons[(size_t) i].setEnabled (idle);
    }
    newFlipsButton.setEnabled (idle && hasPatterns);
    makeButton.setEnabled (idle && loaded);
    outputButton.setEnabled (idle);
}

// Returns the row under the point, or -1 outside the list or below the last pattern. An offset of
// 30 pixels gives row 1; offsets 24 to 27 fall in the gap and still count as row 0.
int LabPage::FlipView::patternAt (juce::Point<int> p) const
{
    if (! listArea.contains (p) || patterns.empty())
        return -1;
    const int row = (p.y - listArea.getY()) / kRowHeight;
    return row < (int) patterns.size() ? row : -1;
}

// Bit i stands for pattern i. The mask is 0 once another patch is loaded, because the engine's
// clips would then not be the patterns listed here.
std::uint32_t LabPage::FlipView::playingMask() const
{
    return presetIsCurrent() ? context.getProcessor().noteEngine.getPlayingClips() : 0u;
}

// A click on a playing pattern stops it; on any other it stops the rest and starts that one. With
// patterns 0 and 2 playing, a click on row 1 queues the stop of 0, leaves 2 in pendingStops for
// refresh, and launches 1.
void LabPage::FlipView::clickPattern (int row)
{
    if (row < 0 || row >= (int) patterns.size())
        return;
    // A pattern can only sound from a flip preset, so one is made first if the processor holds
    // something else or another kind of these chops.
    if (! (presetIsCurrent() && presetKind == 0))
    {
        chosenKind = 0;
        updateButtons();
        makePreset();
    }
    auto& engine = context.getProcessor().noteEngine;
    const auto mask = engine.getPlayingClips();
    if ((mask & (1u << row)) != 0)
    {
        engine.queueStopClip (row);
    }
    else
    {
        // One stop request is taken per block: the first goes now, the rest on later ticks.
        std::uint32_t others = mask & ((1u << patterns.size()) - 1u);
        // others holds only bits of listed patterns: 8 patterns give the mask 255. The clicked row
        // is not among them, as its bit was found clear above. The shift needs fewer than 32
        // patterns.
        for (int i = 0; i < 32 && others != 0; ++i)
            if ((others & (1u << i)) != 0)
            {
                engine.queueStopClip (i);
                others &= ~(1u << i);
                break;
            }
        pendingStops = others;
        engine.queueLaunchClip (row);
    }
    repaint (listArea);
}

// Runs on the context's refresh ticks. It sends the stops that clickPattern had to leave over, one
// per tick, and keeps the playing rows moving on screen.
void LabPage::FlipView::refresh()
{
    if (! loaded)
        return;
    const auto mask = playingMask();
    if (pendingStops != 0)
    {
        // Drops patterns that have ended by themselves. It also empties the list if the preset is
        // no longer current, since the mask is then 0 and no stop may reach a foreign patch.
        pendingStops &= mask;
        for (int i = 0; i < 32 && pendingStops != 0; ++i)
            if ((pendingStops & (1u << i)) != 0)
            {
                context.getProcessor().noteEngine.queueStopClip (i);
                pendingStops &= ~(1u << i);
                break;
            }
    }
    // While something plays, every tick repaints for the position line. The change to an empty
    // mask repaints once more, to remove the last line and highlight.
    if (mask != lastPlayingMask || mask != 0)
    {
        lastPlayingMask = mask;
        repaint (listArea);
    }
}

void LabPage::FlipView::mouseMove (const juce::MouseEvent& e)
{
    const int row = patternAt (e.getPosition());
    // Repaints only when the pointer changes rows, not for each pixel it moves.
    if (row != hoverRow)
    {
        hoverRow = row;
        setMouseCursor (row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint (listArea);
    }
}

void LabPage::FlipView::mouseExit (const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint (listArea);
}

void LabPage::FlipView::mouseUp (const juce::MouseEvent& e)
{
    const int row = patternAt (e.getPosition());
    // A press that ends 4 or more pixels from where it began counts as a drag and starts nothing.
    if (row < 0 || e.getDistanceFromDragStart() >= 4)
        return;
    clickPattern (row);
}

// Joins length, number of chops and pitch. Without a tempo the length is in seconds: 88200 frames
// at 44100 give "2.00 s, not a loop". A found key wins over a mere tonic, and with neither the
// last part is left out.
juce::String LabPage::FlipView::infoText() const
{
    juce::StringArray parts;
    if (chops.tempoFound)
        parts.add (plural (chops.bars, " bar", " bars") + " at " + juce::String (chops.bpm, 1) + " BPM");
    else
        parts.add (juce::String ((double) chops.frames / std::max (1.0, chops.sampleRate), 2) + " s, not a loop");
    parts.add (plural ((int) chops.chops.size(), " chop", " chops"));
    if (chops.key >= 0)
        parts.add (keyName (chops.key, chops.minor));
    else if (chops.tonic >= 0)
        parts.add ("on " + juce::String (noteName (chops.tonic)));
    // The bytes are a middle dot in UTF-8. They are wrapped in CharPointer_UTF8 because a plain
    // char string is expected to be ASCII by juce::String.
    return parts.joinIntoString (juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")));
}

// Margins are 24 at each side; 100 above and 18 below make the 118 taken off the height. The rows
// ask for 612 pixels, so from a height of 730 everything has its full size, and below that the
// bottom buttons shrink first.
void LabPage::FlipView::resized()
{
    const int w = std::max (0, getWidth() - 48);
    Column c { 100, std::max (0, getHeight() - 118) };

    const int dropY = c.take (100), dropH = c.lastHeight;
    const int columnW = std::min (w, 240);
    zone.setBounds (24, dropY, std::max (0, w - columnW - 16), dropH);
    const int colX = 24 + w - columnW;
    outputButton.setBounds (colX, dropY, columnW, std::min (40, dropH));
    const int captionTop = dropY + std::min (40, dropH) + 8;
    const int captionH = dropY + dropH - captionTop;
    // Below 9 pixels the caption has no usable room. An empty rectangle tells viewTexts to leave
    // it out.
    captionArea = captionH >= 9 ? juce::Rectangle<int> (colX, captionTop, columnW, captionH) : juce::Rectangle<int>();

    c.take (16);
    // Reading lastHeight in the same braces as take is sound, because a braced list is evaluated
    // from left to right. The arguments of an ordinary call have no such order.
    sampleArea = { 24, c.take (136), w, c.lastHeight };
    job.setBounds (sampleArea.withSizeKeepingCentre (std::max (0, std::min (440, sampleArea.getWidth() - 32)),
                                                     std::min (36, sampleArea.getHeight())));
    c.take (8);
    const int rowY = c.take (28), rowH = c.lastHeight;
    int x = 24 + w;
    const int widths[] = { 56, 56, 80, 60, 72 };
    // Placed from the right edge inwards, so that "Cut at" and the info text share whatever width
    // remains on the left. The widths follow the order of kDivisionNames.
    for (int i = 4; i >= 0; --i)
    {
        x -= widths[i];
        divisionButtons[(size_t) i].setBounds (x, rowY, widths[i], rowH);
        x -= 4;
    }
    // At least 52 pixels, and more if the theme's text is larger, so the caption is not cut off.
    const int cutAtW = std::max (52, (int) std::ceil (textWidth (themeFont (12.5f, kRegular), "Cut at")) + 6);
    x -= cutAtW;
    cutAtArea = { x, rowY, cutAtW, rowH };
    infoArea = { 24, rowY, std::max (0, x - 24), rowH };

    c.take (12);
    const int listH = loaded && patterns.empty() ? kRowHeight : 8 * kRowHeight;
    listArea = { 24, c.take (listH), w, c.lastHeight };
    c.take (12);
    statusArea = { 24, c.take (28), w, c.lastHeight };
    c.take (8);
    const int bottomY = c.take (40), bottomH = c.lastHeight;
    const int kindW = std::min (w, 88);
    for (int i = 0; i < 3; ++i)
        kindButtons[(size_t) i].setBounds (24 + i * (kindW + 4), bottomY, kindW, bottomH);
    // The third kind button ends at 24 + 3 * 92 - 4 = 296 at full width; 12 more for the gap puts
    // this one at 308.
    newFlipsButton.setBounds (24 + 3 * (kindW + 4) - 4 + 12, bottomY, 120, bottomH);
    makeButton.setBounds (24 + w - 180, bottomY, 180, bottomH);
}

void LabPage::FlipView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);

    // The sample and its chops.
    const auto area = sampleArea.toFloat();
    g.setColour (P::display);
    g.fillRoundedRectangle (area, 8.0f);
    if (loaded)
    {
        // Twenty pixels are kept free above and below the waveform; the chop numbers are drawn in
        // the upper strip.
        const float centre = area.getY() + 20.0f + (area.getHeight() - 40.0f) * 0.5f;
        const float half = std::max (0.0f, (area.getHeight() - 40.0f) * 0.5f);
        const float left = area.getX() + 12.0f, width = std::max (0.0f, area.getWidth() - 24.0f);
        const auto& env = chops.overview;
        if (env.size() >= 2)
        {
            juce::Path p;
            const auto n = env.size();
            p.startNewSubPath (left, centre);
            for (size_t j = 0; j < n; ++j)
                p.lineTo (left + (float) j * width / (float) (n - 1), centre - half * env[j]);
            // Walks back along the lower edge to close the shape. The index is unsigned, so it is
            // tested before it is decreased; a loop on j >= 0 would never end.
            for (size_t j = n; j-- > 0;)
                p.lineTo (left + (float) j * width / (float) (n - 1), centre + half * env[j]);
            p.closeSubPath();
            g.setColour (P::signal2.withAlpha (0.55f));
            g.fillPath (p);
        }
        for (size_t k = 0; k < chops.chops.size(); ++k)
        {
            const float cx = left + (float) chops.chops[k].start * width / (float) std::max (1, chops.frames);
            g.setColour (P::text.withAlpha (0.28f));
            g.fillRect (cx, area.getY() + 4.0f, 1.0f, std::max (0.0f, area.getHeight() - 8.0f));
        }
        if (job.isVisible()) // the chop in progress shows over the sample it replaces
        {
            g.setColour (P::display.withAlpha (0.85f));
            g.fillRoundedRectangle (area, 8.0f);
        }
    }

    // The patterns.
    if (loaded)
    {
        const auto mask = playingMask();
        auto& engine = context.getProcessor().noteEngine;
        // Uses the same row count as viewTexts, so a row's graphics and its words appear or vanish
        // together.
        for (size_t i = 0; i < shownPatterns(); ++i)
        {
            const auto& pattern = patterns[i];
            const int y = listArea.getY() + kRowHeight * (int) i;
            const bool playing = (mask & (1u << i)) != 0;
            const bool hovered = (int) i == hoverRow;
            const juce::Rectangle<float> row ((float) listArea.getX(), (float) y, (float) listArea.getWidth(), 24.0f);
            if (playing || hovered)
            {
                g.setColour (playing ? P::control : P::panel);
                g.fillRoundedRectangle (row, 6.0f);
            }
            auto r = listArea.withY (y).withHeight (24);
            auto icon = r.removeFromLeft (std::min (r.getWidth(), 28));
            if (playing)
            {
                g.setColour (P::live);
                g.fillRect (juce::Rectangle<float> (8.0f, 8.0f).withCentre (icon.toFloat().getCentre()));
            }
            else
            {
                juce::Path tri;
                const float ix = (float) icon.getX(), iy = (float) icon.getY();
                tri.addTriangle (ix + 10.0f, iy + 7.0f, ix + 10.0f, iy + 17.0f, ix + 19.0f, iy + 12.0f);
                g.setColour (hovered ? P::text : P::textFaint);
                g.fillPath (tri);
            }
            // Leaves room for the key (40), the name (120) and the length (56). viewTexts cuts the
            // same widths from the same row, so the two have to be changed together.
            r.removeFromLeft (40 + 120);
            r.removeFromRight (56);

            const juce::Rectangle<float> box ((float) r.getX(), (float) y + 3.0f, std::max (0.0f, (float) r.getWidth() - 12.0f), 18.0f);
            g.setColour (P::display);
            g.fillRoundedRectangle (box, 4.0f);
            // The length is in beats. The lower limit keeps the division below from failing on an
            // empty pattern.
            const double length = std::max (0.25, pattern.length);
            const float perBeat = box.getWidth() / (float) length;
            g.setColour (P::gridLine);
            for (int beat = 1; beat < (int) std::ceil (length); ++beat)
                g.fillRect (box.getX() + perBeat * (float) beat, (float) y + 5.0f, 1.0f, 14.0f);
            for (const auto& note : pattern.notes)
            {
                const float nx = box.getX() + (float) note.start * perBeat;
                // A note is drawn at most a quarter beat wide, less 2 pixels to part it from its
                // neighbour, but at least 2 pixels wide. At 20 pixels per beat a long note takes
                // 3; it is also cut at the end of the box.
                const float nw = std::min (box.getRight() - nx, std::max (2.0f, perBeat * (float) std::min (note.length, 0.25) - 2.0f));
                // Velocity sets the height, from 5.4 pixels at 0 to 12 at 1, so quiet notes remain
                // visible. Bars stand on a common base line.
                const float nh = 12.0f * (0.45f + 0.55f * note.velocity);
                const int chop = note.note - 60;
                // Chops start at note 60, so note 62 is the chop with index 2. A note with no chop
                // behind it gets -1 and the colour of kind 1 instead of reading past the list.
                const int kind = chop >= 0 && chop < (int) chops.chops.size() ? chops.chops[(size_t) chop].kind : -1;
                g.setColour (kind == 0 ? P::text.withAlpha (0.85f) : (kind == 1 || kind < 0) ? P::textDim : P::textFaint);
                if (nw > 0.0f)
                    g.fillRoundedRectangle (nx, (float) y + 18.0f - nh, nw, nh, 1.5f);
            }
            const float position = engine.getClipPosition ((int) i);
            if (playing && position >= 0.0f)
            {
                g.setColour (P::live);
                // The position can run past the pattern's length, so it is wrapped: 18 beats into
                // a pattern of 16 is drawn at beat 2. A negative position draws no line.
                g.fillRect (box.getX() + perBeat * (float) std::fmod ((double) position, length) - 1.0f, (float) y + 3.0f, 2.0f, 18.0f);
            }
        }
    }

    paintViewTexts (g);
}

// Counts the rows that fit completely. A list of 224 pixels holds all 8, as the last ends at 7 *
// 28 + 24 = 220; one of 100 pixels holds 3.
size_t LabPage::FlipView::shownPatterns() const
{
    size_t n = 0;
    while (n < patterns.size() && listArea.getY() + kRowHeight * (int) n + 24 <= listArea.getBottom())
        ++n;
    return n;
}

std::vector<DrawnText> LabPage::FlipView::chopNumbers() const
{
    // Each chop's number at its start, where it clears the number before it.
    std::vector<DrawnText> out;
    // Same inset and scale as the chop lines in paint, so that each number stands 3 pixels to the
    // right of its own line.
    const auto area = sampleArea.toFloat();
    const float left = area.getX() + 12.0f, width = std::max (0.0f, area.getWidth() - 24.0f);
    const auto font = themeNumberFont (11.0f, kRegular);
    float clearFrom = -1.0e9f;
    for (size_t k = 0; k < chops.chops.size(); ++k)
    {
        const float cx = left + (float) chops.chops[k].start * width / (float) std::max (1, chops.frames);
        const auto number = juce::String ((int) k + 1);
        const float w = std::ceil (textWidth (font, number)) + 1.0f;
        // A number that would touch the one before, or pass the right edge, is skipped. Skipping
        // leaves clearFrom as it is, so in a dense run the next number with enough room is shown
        // and still carries its true count.
        if (cx + 3.0f < clearFrom || cx + 3.0f + w > area.getRight())
            continue;
        DrawnText t { number, font, juce::Rectangle<float> (cx + 3.0f, area.getY() + 3.0f, std::max (24.0f, w), (float) textLineHeight (font, 14)).toNearestInt(),
                      juce::Justification::centredLeft, 1, "chop" };
        t.colour = P::textFaint;
        out.push_back (t);
        clearFrom = cx + 3.0f + w + 6.0f;
    }
    return out;
}

void LabPage::FlipView::viewTexts (std::vector<DrawnText>& out) const
{
    if (! captionArea.isEmpty())
        out.push_back (text ("Or the last " + juce::String (kCaptureSeconds) + " seconds Nemra played", captionArea, 12.5f, kRegular,
                             P::textFaint, juce::Justification::topLeft, "caption", 2));
    if (! loaded && ! job.isVisible())
        out.push_back (text ("The sample and its chops appear here", sampleArea, 13.0f, kRegular, P::textFaint, juce::Justification::centred,
                             "hint"));
    // The numbers are left out during a job, because paint covers the sample and the job's
    // progress stands there.
    if (loaded && ! job.isVisible())
    {
        auto numbers = chopNumbers();
        out.insert (out.end(), numbers.begin(), numbers.end());
    }
    if (loaded)
    {
        auto info = text (infoText(), infoArea, 12.5f, kRegular, P::textDim, juce::Justification::centredLeft, "info");
        info.font = themeNumberFont (12.5f, kRegular);
        out.push_back (info);
        if (patterns.empty())
            out.push_back (text ("Flips come from loops: a sample of whole bars at a tempo",
                                 listArea.withHeight (std::min (kRowHeight, listArea.getHeight())), 13.0f, kRegular, P::textFaint));
        const auto mask = playingMask();
        for (size_t i = 0; i < shownPatterns(); ++i)
        {
            const auto& pattern = patterns[i];
            const bool playing = (mask & (1u << i)) != 0;
            auto r = listArea.withY (listArea.getY() + kRowHeight * (int) i).withHeight (24);
            r.removeFromLeft (std::min (r.getWidth(), 28));
            auto key = text (noteLabel (36 + (int) i), r.removeFromLeft (40), 12.5f, kRegular, P::textFaint,
                             juce::Justification::centredLeft, "key");
            key.font = themeNumberFont (12.5f, kRegular);
            out.push_back (key);
            out.push_back (text (pattern.name, r.removeFromLeft (120), 13.0f, kRegular, playing ? P::text : P::textDim,
                                 juce::Justification::centredLeft, "pattern"));
            // Four beats count as one bar, so a length of 16 reads "4 bars".
            auto bars = text (plural ((int) std::round (pattern.length / 4.0), " bar", " bars"), r.removeFromRight (56), 12.0f, kRegular,
                              P::textFaint, juce::Justification::centredRight, "length");
            bars.font = themeNumberFont (12.0f, kRegular);
            out.push_back (bars);
        }
    }
    out.push_back (text ("Cut at", cutAtArea, 12.5f, kRegular, P::textFaint, juce::Justification::centredRight, "caption"));
    out.push_back (text (status, statusArea, 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "status", 2));
}



//==============================================================================
LabPage::FreezeView::FreezeView (UiContext& ui) : LabToolView ("FREEZE", kFreezeHelp), context (ui)
{
    freezeButton.getProperties().set ("primary", true);
    freezeButton.setTooltip ("Capture the last " + juce::String (kCaptureSeconds) + " seconds of Nemra's output");
    makeButton.setTooltip ("Play the frozen moment on the keyboard");
    flipButton.setTooltip ("Chop the selection in Flip");
    rebuildButton.setTooltip ("Rebuild the selection as a wavetable patch in Sound Match");
    smearToggle.setTooltip ("Play it as grains: a softer, smeared texture");
    loopToggle.setTooltip ("Loop the moment while a key is held");
    loopToggle.setToggleState (true, juce::dontSendNotification);
    freezeButton.onClick = [this] { captureOutput(); };
    makeButton.onClick = [this] { makeInstrument(); };
    // The page supplies onFlip and may leave it unset. Both conditions are tested at the click,
    // and the receiver gets a new buffer with the selection only.
    flipButton.onClick = [this]
    {
        if (onFlip && captured)
            onFlip (selectionBuffer(), capture.sampleRate);
    };
    rebuildButton.onClick = [this]
    {
        if (onRebuild && captured)
            onRebuild (selectionBuffer(), capture.sampleRate);
    };
    for (auto* b : { &freezeButton, &makeButton, &flipButton, &rebuildButton })
        addAndMakeVisible (b);
    for (int i = 0; i < 4; ++i)
    {
        auto& b = cornerButtons[(size_t) i];
        b.setButtonText (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
        b.setTooltip ("Put the frozen moment into this morph corner");
        b.onClick = [this, i] { toCorner (i); };
        addAndMakeVisible (b);
    }
    addAndMakeVisible (loopToggle);
    addAndMakeVisible (smearToggle);
    setupSlider (stretchSlider, 0.25, 4.0, 1.0, " x", 2);
    // Puts normal speed in the middle of the slider. On a linear scale from 0.25 to 4, the value 1
    // would sit at a fifth of the travel and slowing down would take nearly all of it.
    stretchSlider.setSkewFactorFromMidPoint (1.0);
    stretchSlider.setTooltip ("Play it slower (above 1) or faster (below 1) without changing its pitch");
    addAndMakeVisible (stretchSlider);
    updateButtons();
}

void LabPage::FreezeView::updateButtons()
{
    for (auto* b : { &makeButton, &flipButton, &rebuildButton })
        b->setEnabled (captured);
    for (auto& b : cornerButtons)
        b.setEnabled (captured);
}

// Replaces the capture and chooses a first selection: the end of the last sound and up to a
// quarter of the capture before it. If nothing sounded, captured is false, which disables the
// buttons and guards every method that reads the audio.
void LabPage::FreezeView::captureOutput()
{
    capture = context.getProcessor().captureFreeze();
    levels = levelEnvelope (capture.audio, 600);
    int last = 0;
    // Searches backwards for the last of the levels at 0.02 or more. Index 0 is not examined, so
    // last == 0 can stand for nothing found.
    for (int i = (int) levels.size() - 1; i >= 1; --i)
        if (levels[(size_t) i] >= 0.02f)
        {
            last = i;
            break;
        }
    // An empty capture has no selection: nothing below is clamped against zero frames.
    captured = last > 0 && capture.audio.getNumSamples() > 0;
    if (captured)
    {
        // Levels become fractions of the capture; 600 has to match the count asked of
        // levelEnvelope. If sound lasts to the end, last is 599, selEnd is 1.0 and first is 450,
        // so the selection starts at 0.75. Quiet levels at its front are then skipped.
        selEnd = (last + 1) / 600.0;
        int first = std::max (0, last + 1 - 150);
        while (first < last && levels[(size_t) first] < 0.02f)
            ++first;
        selStart = first / 600.0;
        status = "Drag across the waveform to choose the moment";
    }
    else
    {
        selStart = 0.0;
        selEnd = 1.0;
        status = "Nothing sounded in the last seconds - play something and freeze again";
    }
    // Ends a drag still held from before, which would otherwise go on selecting in the new capture
    // from an old anchor.
    dragAnchor = -1.0;
    updateButtons();
    repaint();
}

// Start and end are fractions of the capture from 0 to 1, not seconds or frames.
FreezeSettings LabPage::FreezeView::currentSettings() const
{
    FreezeSettings s;
    s.start = selStart;
    s.end = selEnd;
    s.loop = loopToggle.getToggleState();
    s.stretch = (float) stretchSlider.getValue();
    s.smear = smearToggle.getToggleState();
    return s;
}

void LabPage::FreezeView::makeInstrument()
{
    if (! captured)
        return;
    context.getProcessor().replacePatch (makeFreezeInstrument (capture, currentSettings()));
    status = "Playing the frozen moment on the keyboard (root " + noteLabel (capture.rootNote) + ")";
    repaint();
}

void LabPage::FreezeView::toCorner (int corner)
{
    if (! captured)
        return;
    // Builds the same instrument as makeInstrument but puts it into one morph corner, so the other
    // corners are not replaced by this call.
    context.getProcessor().setCorner (corner, makeFreezeInstrument (capture, currentSettings()));
    status = "In morph corner " + juce::String::charToString ((juce::juce_wchar) ('A' + corner));
    repaint();
}

// Copies the selected frames into a buffer of its own, so receivers do not depend on the next
// capture. Returns an empty buffer when nothing is captured.
juce::AudioBuffer<float> LabPage::FreezeView::selectionBuffer() const
{
    const int n = capture.audio.getNumSamples();
    if (! captured || n <= 0)
        return {};
    // The limits guarantee at least one frame. With 1000 frames and a selection at the very end, s
    // is held at 999 and e at 1000.
    const int s = juce::jlimit (0, n - 1, (int) (n * selStart));
    const int e = juce::jlimit (s + 1, n, (int) (n * selEnd));
    juce::AudioBuffer<float> out (capture.audio.getNumChannels(), e - s);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        out.copyFrom (ch, 0, capture.audio, ch, s, e - s);
    return out;
}

double LabPage::FreezeView::fractionAt (float x) const
{
    return juce::jlimit (0.0, 1.0, (double) (x - (float) waveArea.getX()) / std::max (1.0, (double) waveArea.getWidth()));
}

void LabPage::FreezeView::mouseDown (const juce::MouseEvent& e)
{
    // An anchor of -1 means no drag: presses outside the waveform, or before anything is captured,
    // make mouseDrag return at once.
    dragAnchor = captured && waveArea.contains (e.getPosition()) ? fractionAt (e.position.x) : -1.0;
}

void LabPage::FreezeView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragAnchor < 0.0)
        return;
    const double p = fractionAt (e.position.x);
    // The anchor stays fixed while the other end follows the pointer, so dragging left past it
    // swaps start and end and keeps selStart the smaller.
    selStart = std::min (dragAnchor, p);
    selEnd = std::max (dragAnchor, p);
    // Keeps the selection at half a percent of the capture or more. At the right edge it may be
    // shorter: a start of 0.998 can only reach 1.0.
    if (selEnd - selStart < 0.005)
        selEnd = std::min (selStart + 0.005, 1.0);
    repaint();
}

// The rows ask for 384 pixels, so 502 is the height from which all of them fit. The two labels are
// measured and push the controls to their right along when the text is larger.
void LabPage::FreezeView::resized()
{
    const int w = std::max (0, getWidth() - 48);
    Column c { 100, std::max (0, getHeight() - 118) };
    const int topY = c.take (44), topH = c.lastHeight;
    freezeButton.setBounds (24, topY, 160, topH);
    statusArea = { 24 + 160 + 18, topY, std::max (0, w - 178), topH };
    c.take (14);
    waveArea = { 24, c.take (220), w, c.lastHeight };
    c.take (18);
    const int rowY = c.take (30), rowH = c.lastHeight;
    loopToggle.setBounds (24, rowY, 120, rowH);
    smearToggle.setBounds (144, rowY, 160, rowH);
    const auto labelFont = themeFont (13.5f, kMedium);
    const int stretchW = std::max (80, (int) std::ceil (textWidth (labelFont, "Stretch")) + 10);
    stretchLabel = { 324, rowY, stretchW, rowH };
    const int sliderX = 324 + stretchW;
    stretchSlider.setBounds (sliderX, rowY, std::max (0, std::min (360, 24 + w - sliderX)), rowH);
    c.take (18);
    const int bY = c.take (40), bH = c.lastHeight;
    makeButton.setBounds (24, bY, 200, bH);
    int x = 24 + 200 + 30;
    const int cornerW = std::max (110, (int) std::ceil (textWidth (labelFont, "Morph corner")) + 10);
    cornerLabel = { x, bY, cornerW, bH };
    x += cornerW;
    for (auto& b : cornerButtons)
    {
        b.setBounds (x, bY, 44, bH);
        x += 50;
    }
    x += 24;
    flipButton.setBounds (x, bY, 110, bH);
    rebuildButton.setBounds (x + 118, bY, 120, bH);
}

void LabPage::FreezeView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    const auto area = waveArea.toFloat();
    g.setColour (P::display);
    g.fillRoundedRectangle (area, 6.0f);
    if (captured)
    {
        const float x0 = area.getX() + area.getWidth() * (float) selStart;
        const float x1 = area.getX() + area.getWidth() * (float) selEnd;
        // The tint goes under the waveform and the two edge lines over it, so the edges stay
        // visible in loud passages.
        g.setColour (P::accent.withAlpha (0.14f));
        g.fillRect (x0, area.getY(), x1 - x0, area.getHeight());
        drawLevelShape (g, area.reduced (0.0f, 10.0f), levels, P::signal);
        g.setColour (P::accent);
        g.fillRect (x0 - 1.0f, area.getY(), 2.0f, area.getHeight());
        g.fillRect (x1 - 1.0f, area.getY(), 2.0f, area.getHeight());
    }
    paintViewTexts (g);
}

void LabPage::FreezeView::viewTexts (std::vector<DrawnText>& out) const
{
    const auto area = waveArea.toFloat();
    if (! captured)
        out.push_back (text ("Play something, then freeze it", waveArea, 13.0f, kRegular, P::textFaint, juce::Justification::centred, "hint"));
    else
    {
        const float x0 = area.getX() + area.getWidth() * (float) selStart;
        const float x1 = area.getX() + area.getWidth() * (float) selEnd;
        // A selection of 0.25 in 384000 frames at 48000 per second reads "2.00 s".
        const double seconds = (selEnd - selStart) * capture.audio.getNumSamples() / std::max (1.0, capture.sampleRate);
        const auto font = themeNumberFont (12.0f, kRegular);
        const auto label = juce::String (seconds, 2) + " s";
        // Inside the selection, or right of it where it is narrower than its length.
        const float x = x1 - x0 >= textWidth (font, label) + 12.0f ? x0 + 6.0f : x1 + 6.0f;
        // The label is 90 pixels wide and is kept 6 pixels inside the right edge, even when the
        // selection ends there.
        auto length = text (label, juce::Rectangle<float> (std::min (x, area.getRight() - 96.0f), area.getY() + 4.0f, 90.0f,
                                                           (float) textLineHeight (font, 16)).toNearestInt(),
                            12.0f, kRegular, P::textDim, juce::Justification::centredLeft, "length");
        length.font = font;
        out.push_back (length);
    }
    out.push_back (text ("Stretch", stretchLabel, 13.5f, kMedium, P::text));
    out.push_back (text ("Morph corner", cornerLabel, 13.5f, kMedium, P::text));
    out.push_back (text (status, statusArea, 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "status", 2));
}

//==============================================================================
LabPage::GrooveView::GrooveView (UiContext& ui) : LabToolView ("GROOVE CAPTURE", kGrooveHelp), context (ui)
{
    zone.label = "WAV, AIFF, FLAC or MP3, or click to choose";
    zone.onFile = [this] (const juce::File& f) { loadLoop (f); };
    addAndMakeVisible (zone);

    for (auto* t : { &volumeToggle, &filterToggle })
    {
        t->setClickingTogglesState (true);
        t->setRadioGroupId (771, juce::dontSendNotification);
        addAndMakeVisible (t);
    }
    volumeToggle.setToggleState (true, juce::dontSendNotification);
    volumeToggle.setTooltip ("The groove moves the volume");
    filterToggle.setTooltip ("The groove moves the cutoff of filter 1");

    applyButton.getProperties().set ("primary", true);
    applyButton.setTooltip ("Put the groove into the sound as an LFO");
    removeButton.setTooltip ("Take the groove out of the sound");
    flipButton.setTooltip ("Chop this loop at its hits in Flip and play it back in new orders");
    duckToggle.setTooltip ("Duck on the hits (side-chain style) instead of pulsing with them");
    applyButton.onClick = [this] { applyToSound(); };
    removeButton.onClick = [this] { removeFromSound(); };
    flipButton.onClick = [this]
    {
        // The file is looked up again at the click, since it may have been moved or deleted after
        // it was read.
        if (onFlipLoop && loopFile.existsAsFile())
            onFlipLoop (loopFile);
    };
    // Both need a loaded loop. removeButton stays enabled, because it works on the current sound,
    // whose groove need not come from a loop loaded here.
    applyButton.setEnabled (false);
    flipButton.setEnabled (false);
    for (auto* b : { &applyButton, &removeButton, &flipButton })
        addAndMakeVisible (b);
    addAndMakeVisible (duckToggle);

    job.describe = [] (float p) { return juce::String (p < 0.8f ? "Reading" : "Finding the pulse"); };
    // One flag restores both buttons, as loopLoaded always sets them alike. The groove itself was
    // not touched by the cancelled job.
    job.onCancelled = [this]
    {
        status = before.status;
        applyButton.setEnabled (before.buttons);
        flipButton.setEnabled (before.buttons);
        repaint();
    };
    addChildComponent (job);

    setupSlider (depthSlider, 0.0, 100.0, 70.0, " %", 0);
    setupSlider (pulseSlider, 0.0, 100.0, 50.0, " %", 0);
    depthSlider.setTooltip ("How far the groove moves the sound");
    pulseSlider.setTooltip ("How long each pulse lasts");
    addAndMakeVisible (depthSlider);
    addAndMakeVisible (pulseSlider);
}

// The sliders show percent and the settings take fractions: 70 % becomes 0.7.
GrooveSettings LabPage::GrooveView::currentSettings() const
{
    GrooveSettings s;
    s.toFilter = filterToggle.getToggleState();
    s.depth = (float) depthSlider.getValue() * 0.01f;
    s.sharpness = (float) pulseSlider.getValue() * 0.01f;
    s.duck = duckToggle.getToggleState();
    return s;
}

// Starts the analysis and leaves the rest to loopLoaded. The tempo is read here, before the job,
// and the safe pointer lets the result be dropped if the view is deleted meanwhile.
void LabPage::GrooveView::loadLoop (const juce::File& file)
{
    if (job.isBusy())
        return;
    const double hint = context.getProcessor().hostBpm.load();
    juce::Component::SafePointer<GrooveView> safe (this);
    const auto started = job.start ([file, hint, safe]() -> std::function<void()>
                                    {
                                        auto result = std::make_shared<Groove>();
                                        auto error = std::make_shared<juce::String>();
                                        const bool ok = loadGroove (file, hint, *result, *error);
                                        return [safe, ok, result, error, file]
                                        {
                                            if (auto* view = safe.getComponent())
                                                view->loopLoaded (file, ok, std::move (*result), *error);
                                        };
                                    });
    if (! jobStarted (started, status, "listening", *this))
        return;
    // Taken before the two buttons are disabled and the status is overwritten, since onCancelled
    // returns to exactly this state.
    before = { status, applyButton.isEnabled() };
    status = "Listening to " + file.getFileName();
    applyButton.setEnabled (false);
    flipButton.setEnabled (false);
    repaint();
}

// Finishes a load. Unlike FlipView, a failure here puts the earlier loop out of use: loaded turns
// false, so it is no longer drawn or applied, although the zone keeps its old label.
void LabPage::GrooveView::loopLoaded (const juce::File& file, bool ok, Groove result, const juce::String& error)
{
    if (ok)
    {
        groove = std::move (result);
        loaded = true;
        loopFile = file;
        zone.label = file.getFileName();
        // A hit is any step with a level above 0, the same test paint uses for drawing a bar, so
        // the number in the status equals the bars on screen.
        const int hits = (int) std::count_if (groove.steps.begin(), groove.steps.end(), [] (float a) { return a > 0.0f; });
        status = juce::String (groove.bars) + (groove.bars == 1 ? " bar at " : " bars at ") + juce::String (groove.bpm, 1)
                 + " BPM - " + juce::String (hits) + " hits";
    }
    else
    {
        loaded = false;
        status = error;
    }
    applyButton.setEnabled (loaded);
    flipButton.setEnabled (loaded);
    zone.repaint();
    repaint();
}

// Edits a copy of the current sound and hands it back whole, so the rest of the patch is kept.
// Settings are read at this moment: moving a slider later changes nothing until the groove is
// applied again.
void LabPage::GrooveView::applyToSound()
{
    if (! loaded)
        return;
    auto patch = context.getProcessor().currentSound();
    const auto settings = currentSettings();
    const int lfo = applyGroove (patch, groove, settings);
    context.getProcessor().replacePatch (std::move (patch));
    // applyGroove returns the LFO counted from 0, and the user sees it counted from 1.
    status = "Applied: LFO " + juce::String (lfo + 1) + " moves " + (settings.toFilter ? "filter 1" : "the volume")
             + ". Its shape can be edited on the Sound page";
    repaint();
}

void LabPage::GrooveView::removeFromSound()
{
    auto patch = context.getProcessor().currentSound();
    removeGroove (patch);
    context.getProcessor().replacePatch (std::move (patch));
    status = "Groove removed";
    repaint();
}

// The rows ask for 460 pixels, so 578 is the height from which all of them fit.
void LabPage::GrooveView::resized()
{
    const int w = std::max (0, getWidth() - 48);
    Column c { 100, std::max (0, getHeight() - 118) };
    // Taken into locals first: in one call's arguments the compiler may read lastHeight before
    // take runs (the order of argument evaluation is unspecified).
    const int zoneY = c.take (110), zoneH = c.lastHeight;
    zone.setBounds (24, zoneY, w, zoneH);
    c.take (14);
    hitsArea = { 24, c.take (150), w, c.lastHeight };
    job.setBounds (hitsArea.withSizeKeepingCentre (std::max (0, std::min (440, hitsArea.getWidth() - 32)),
                                                   std::min (36, hitsArea.getHeight())));
    c.take (16);
    // The labels' column: 110 pixels, or what the longest needs in larger text.
    const auto labelFont = themeFont (13.5f, kMedium);
    int labelW = 110;
    for (const char* label : { "Target", "Depth", "Pulse length" })
        labelW = std::max (labelW, (int) std::ceil (textWidth (labelFont, label)) + 10);
    const int controlsX = 24 + labelW;
    // Each variable in a declaration is finished before the next begins, so h gets the height
    // granted by this take. The later rows use separate statements to the same effect.
    int y = c.take (30), h = c.lastHeight;
    targetLabel = { 24, y, labelW, h };
    volumeToggle.setBounds (controlsX, y, 110, h);
    filterToggle.setBounds (controlsX + 118, y, 110, h);
    // Ends at the right margin: its width shrinks down to 0 in a narrow view instead of reaching
    // past it.
    duckToggle.setBounds (controlsX + 258, y, std::max (0, std::min (220, 24 + w - (controlsX + 258))), h);
    c.take (12);
    y = c.take (30);
    h = c.lastHeight;
    depthLabel = { 24, y, labelW, h };
    depthSlider.setBounds (controlsX, y, std::max (0, std::min (420, 24 + w - controlsX)), h);
    c.take (10);
    y = c.take (30);
    h = c.lastHeight;
    pulseLabel = { 24, y, labelW, h };
    pulseSlider.setBounds (controlsX, y, std::max (0, std::min (420, 24 + w - controlsX)), h);
    c.take (18);
    y = c.take (40);
    h = c.lastHeight;
    applyButton.setBounds (24, y, 190, h);
    removeButton.setBounds (226, y, 170, h);
    flipButton.setBounds (408, y, 150, h);
    statusArea = { 576, y, std::max (0, 24 + w - 576), h };
}

void LabPage::GrooveView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    const auto area = hitsArea.toFloat();
    g.setColour (P::display);
    g.fillRoundedRectangle (area, 6.0f);
    if (loaded && ! groove.steps.empty())
    {
        const int n = (int) groove.steps.size();
        const float inner = std::max (0.0f, area.getWidth() - 16.0f);
        const float stepW = inner / (float) n;
        const float barH = std::max (0.0f, area.getHeight() - 16.0f);
        for (int i = 0; i < n; ++i)
        {
            const float x = area.getX() + (float) i * stepW;
            if (i % 4 == 0)
            {
                // Every fourth step gets a line, and one that begins a bar gets a stronger colour.
                // With 16 steps per bar, 0 and 16 are strong and 4, 8 and 12 faint. The lower
                // limit of 1 avoids a remainder by zero.
                g.setColour (i % std::max (1, groove.stepsPerBar) == 0 ? P::outline.interpolatedWith (P::text, 1.0f / 3.0f) : P::gridLine);
                g.fillRect (x + 8.0f, area.getY() + 6.0f, 1.0f, std::max (0.0f, area.getHeight() - 12.0f));
            }
            const float a = groove.steps[(size_t) i];
            if (a > 0.0f)
            {
                const float h = a * barH;
                g.setColour (P::accent.interpolatedWith (P::signal, juce::jlimit (0.0f, 1.0f, a)));
                // The 8 pixel inset plus 1.5 and a width 3 less than the step leave equal gaps at
                // both sides of a bar. Steps narrower than 5 pixels still get a bar of 2.
                g.fillRoundedRectangle (x + 9.5f, area.getBottom() - 8.0f - h, std::max (2.0f, stepW - 3.0f), h, 2.0f);
            }
        }
        const auto& curve = groove.shape;
        if (curve.size() >= 2)
        {
            juce::Path p;
            const auto m = curve.size();
            for (size_t j = 0; j < m; ++j)
            {
                // The curve spans the same width as the steps but at 1 takes only 35 percent of
                // the bar height, so it stays low over the hits. The division by m - 1 is why two
                // points are needed.
                const juce::Point<float> q (area.getX() + 8.0f + inner * (float) j / (float) (m - 1),
                                            area.getBottom() - 8.0f - 0.35f * barH * curve[j]);
                if (j == 0)
                    p.startNewSubPath (q);
                else
                    p.lineTo (q);
            }
            g.setColour (P::signal.withAlpha (0.6f));
            g.strokePath (p, juce::PathStrokeType (1.0f));
        }
        if (job.isVisible()) // the loop being read shows over the groove it replaces
        {
            g.setColour (P::display.withAlpha (0.85f));
            g.fillRoundedRectangle (area, 6.0f);
        }
    }
    paintViewTexts (g);
}

void LabPage::GrooveView::viewTexts (std::vector<DrawnText>& out) const
{
    // Without a groove the hint, unless the loop being read shows its progress and Cancel here.
    if ((! loaded || groove.steps.empty()) && ! job.isVisible())
        out.push_back (text ("The loop's hits appear here, one bar per sixteenth", hitsArea, 13.0f, kRegular, P::textFaint,
                             juce::Justification::centred, "hint"));
    out.push_back (text ("Target", targetLabel, 13.5f, kMedium, P::text));
    out.push_back (text ("Depth", depthLabel, 13.5f, kMedium, P::text));
    out.push_back (text ("Pulse length", pulseLabel, 13.5f, kMedium, P::text));
    out.push_back (text (status, statusArea, 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "status", 2));
}

} // namespace nemra::gui
