/*
 * Shows one oscillator's controls and lets the user load or step through its content files. All
 * knobs, combos and displays are created once; a table indexed by oscillator type decides which
 * are visible and in which slot. refresh() compares the patch version and the type with what was
 * last shown, then swaps controls and starts the name animation. User actions run the other way:
 * they decode a file, write it into the patch through editPatch(), and leave the panel's name to
 * the next refresh(). The layout depends on the type, so a type change also runs resized().
 */
#include "gui/sound/OscPanel.h"

#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/PageFiles.h"
#include "model/ContentLocations.h"
#include "model/SafeText.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// Osc parameter indexes.
constexpr int kEnable = 0, kType = 1, kOctave = 4, kSemi = 5, kFine = 6, kCoarse = 7, kUnison = 14;
constexpr int kWarpMode = 30, kWarp2Mode = 33, kLoopMode = 43, kFmAlgo = 125, kVaMode = 134, kVaWave = 137;
constexpr int kRouteDest = 0;

constexpr const char* kTablePatterns = "*.wav;*.aif;*.aiff;*.flac";
constexpr const char* kSamplePatterns = "*.wav;*.flac;*.aif;*.aiff;*.mp3;*.ogg";
constexpr const char* kInstrumentPatterns = "*.sfz";

struct KnobLabel
{
    int index;
    const char* label;
};

// One knob is created for each entry, keyed by its parameter index. An index used in kTypeControls
// needs an entry here, or its slot stays empty.
constexpr KnobLabel kKnobLabels[] = {
    { 2, "Level" },        { 3, "Pan" },          { 15, "Detune" },    { 16, "Blend" },    { 26, "WT pos" },
    { 28, "Warp" },        { 31, "Warp 2" },      { 34, "Phase" },     { 38, "Start" },    { 47, "Scan" },
    { 70, "Density" },     { 74, "Length" },      { 83, "Window" },    { 86, "Rand offset" },
    { 88, "Rand pitch" },  { 97, "Cut" },         { 98, "Mix" },       { 105, "Timbre" },  { 115, "Rand" },
    { 116, "Decay" },      { 117, "Bright" },     { 118, "Excite" },   { 119, "Pick" },    { 120, "Stiff" },
    { 121, "Partials" },   { 122, "Tilt" },       { 123, "Odd / even" }, { 124, "Formant" }, { 127, "Ratio 2" },
    { 128, "Ratio 3" },    { 129, "Ratio 4" },    { 130, "Op 2" },     { 131, "Op 3" },    { 132, "Op 4" },
    { 133, "Feedback" },   { 135, "Ctrl A" },     { 136, "Ctrl B" },   { 138, "Wave mix" },
};

using TC = OscPanel::TypeControls;
// Rows are indexed by oscillator type, 0 to 8. The order of the eight indexes is the layout: two
// knobs beside the unison stepper, then three in the middle row and three in the bottom row. Type
// 0 therefore reads Detune, Blend / Phase, WT pos, Warp / Warp 2, Pan, Level. The string is the
// caption above the combo row.
const TC kTypeControls[9] = {
    { { 15, 16, 34, 26, 28, 31, 3, 2 }, OscPanel::wavetableView, OscPanel::warpCombos, "Warp" },
    { { 15, 16, 47, 38, 28, 31, 3, 2 }, OscPanel::sampleView, OscPanel::warpCombos, "Warp" },
    { { 70, 74, 47, 83, 86, 88, 3, 2 }, OscPanel::sampleView, OscPanel::warpCombos, "Warp" },
    { { 15, 47, 97, 98, 28, 31, 3, 2 }, OscPanel::sampleView, OscPanel::warpCombos, "Warp" },
    { { 15, 16, 105, 115, 28, 31, 3, 2 }, OscPanel::instrumentView, OscPanel::warpCombos, "Warp" },
    { { 15, 118, 119, 116, 117, 120, 3, 2 }, OscPanel::synthView, OscPanel::noCombos, "" },
    { { 15, 16, 121, 122, 123, 124, 3, 2 }, OscPanel::synthView, OscPanel::noCombos, "" },
    { { 127, 128, 129, 130, 131, 132, 133, 2 }, OscPanel::synthView, OscPanel::fmCombo, "Algorithm" },
    { { 15, 16, 135, 136, 138, 34, 3, 2 }, OscPanel::synthView, OscPanel::vaCombos, "Mode and wave" },
};

/** The content kind, patterns and dialog title of a type's files. */
struct FileKind
{
    ContentKind kind;
    const char* patterns;
    const char* title;
};

// Types 1 to 3 share the sample files and type 4 takes SFZ instruments. Every other value falls
// through to wavetables, so callers that must exclude the types without files check
// hasFileControls() first.
FileKind fileKindFor (int type)
{
    if (type >= 1 && type <= 3)
        return { ContentKind::Samples, kSamplePatterns, "Load sample" };
    if (type == 4)
        return { ContentKind::Multisamples, kInstrumentPatterns, "Load SFZ instrument" };
    return { ContentKind::Tables, kTablePatterns, "Load wavetable" };
}

// File based types show the stored name or a placeholder when it is empty, while types 5 to 8 have
// fixed texts. The result is never empty, which lets refresh() read an empty shownName as "nothing
// shown yet".
juce::String contentNameFor (int type, const OscSource& source)
{
    switch (type)
    {
        case 1: case 2: case 3: return source.sampleRef.name.isNotEmpty() ? source.sampleRef.name : "No sample";
        case 4: return source.multisampleRef.name.isNotEmpty() ? source.multisampleRef.name : "No instrument";
        case 5: return "Physical string";
        case 6: return "Additive harmonics";
        case 7: return "FM, four operators";
        case 8: return "Virtual analog";
        default: return source.tableName.isNotEmpty() ? source.tableName : "Basic Saw";
    }
}

juce::Rectangle<float> centredBox (juce::Rectangle<float> area, float w, float h)
{
    // The box keeps its size even if the area is smaller, so an icon can reach past a small button
    // area but is not scaled.
    return juce::Rectangle<float> (w, h).withCentre (area.getCentre());
}

} // namespace

void drawFolderIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto r = centredBox (area, 14.0f, 11.0f);
    const float x = r.getX(), y = r.getY();
    juce::Path p;
    p.startNewSubPath (x, y + 11.0f);
    p.lineTo (x, y);
    p.lineTo (x + 5.0f, y);
    p.lineTo (x + 6.5f, y + 2.0f);
    p.lineTo (x + 14.0f, y + 2.0f);
    p.lineTo (x + 14.0f, y + 11.0f);
    p.closeSubPath();
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

const OscPanel::TypeControls& OscPanel::controlsFor (int type)
{
    // Clamping keeps an unexpected type inside the table: -1 gives the row of type 0, and 12 the
    // row of type 8.
    return kTypeControls[juce::jlimit (0, 8, type)];
}

//==============================================================================
OscPanel::OscPanel (UiContext& c, int osc)
    : Section (juce::String ("Osc ") + juce::String::charToString ((juce::juce_wchar) ('A' + osc))),
      ctx (c),
      oscillator (osc),
      typeCombo (c, ModuleType::osc, osc, kType),
      outputCombo (c, ModuleType::route, osc, kRouteDest),
      warpCombo (c, ModuleType::osc, osc, kWarpMode),
      warp2Combo (c, ModuleType::osc, osc, kWarp2Mode),
      loopCombo (c, ModuleType::osc, osc, kLoopMode),
      fmAlgoCombo (c, ModuleType::osc, osc, kFmAlgo),
      vaModeCombo (c, ModuleType::osc, osc, kVaMode),
      vaWaveCombo (c, ModuleType::osc, osc, kVaWave),
      wavetableDisplay (c, osc),
      synthDisplay (c, osc),
      sampleDisplay (c, osc),
      instrumentDisplay (c, osc),
      prevButton ("prev", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                  { drawChevron (g, centredBox (r, 8.0f, 10.0f), col, 0, 1.5f); }),
      nextButton ("next", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                  { drawChevron (g, centredBox (r, 8.0f, 10.0f), col, 1, 1.5f); }),
      browseButton ("browse", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour col)
                    { drawFolderIcon (g, r, col); })
{
    setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::osc, osc, kEnable));

    for (auto* visible : std::initializer_list<juce::Component*> { &typeCombo, &outputCombo, &warpCombo, &warp2Combo,
                                                                    &wavetableDisplay, &prevButton, &nextButton, &browseButton })
        addAndMakeVisible (visible);
    // These start hidden because the first set matches type 0. The refresh() at the end of the
    // constructor then applies the real type through showControlsForType().
    for (auto* hidden : std::initializer_list<juce::Component*> { &loopCombo, &fmAlgoCombo, &vaModeCombo, &vaWaveCombo,
                                                                   &synthDisplay, &sampleDisplay, &instrumentDisplay })
        addChildComponent (hidden);
    loopCombo.toFront (false); // it sits over the sample display

    typeCombo.setTooltip ("Oscillator type");
    outputCombo.setTooltip ("Where the oscillator goes: the filters, the main output (past the filters) or direct (past the effects)");
    warpCombo.setTooltip ("Warp 1");
    warp2Combo.setTooltip ("Warp 2");
    loopCombo.setTooltip ("Loop mode");
    fmAlgoCombo.setTooltip ("FM algorithm: how the four operators modulate each other (a > b: a modulates b)");
    vaModeCombo.setTooltip ("VA mode: what Ctrl A and Ctrl B shape");
    vaWaveCombo.setTooltip ("Built-in wave mixed in by Wave mix (in FM mode: the carrier; in Hard FM: the wave that modulates itself)");
    prevButton.setTooltip ("Previous file in the folder");
    nextButton.setTooltip ("Next file in the folder");
    browseButton.setTooltip ("Load a wavetable, sample or SFZ instrument (depends on the oscillator type)");
    for (auto* b : { &prevButton, &nextButton, &browseButton })
        b->iconColour = &P::textDim;

    prevButton.onClick = [this] { stepFile (-1); };
    nextButton.onClick = [this] { stepFile (1); };
    browseButton.onClick = [this] { browseContent(); };
    wavetableDisplay.onLoad = [this] { browseContent(); };
    sampleDisplay.onLoad = [this] { browseContent(); };
    instrumentDisplay.onLoad = [this] { browseContent(); };

    // The order here is the order on screen from left to right, as layoutBody() places the
    // steppers by their position in the array.
    const std::pair<int, const char*> pitch[] = { { kOctave, "Octave" }, { kSemi, "Semi" }, { kFine, "Fine" }, { kCoarse, "Coarse" } };
    for (size_t i = 0; i < pitchSteppers.size(); ++i)
    {
        pitchSteppers[i] = std::make_unique<ParamStepper> (ctx, ModuleType::osc, osc, pitch[i].first, pitch[i].second, 1.0f);
        addAndMakeVisible (*pitchSteppers[i]);
    }
    unisonStepper = std::make_unique<ParamStepper> (ctx, ModuleType::osc, osc, kUnison, "Unison", 1.0f);
    unisonStepper->vertical = true;
    addAndMakeVisible (*unisonStepper);

    // The knobs of all types exist from the start, so changing the type only toggles visibility
    // and a knob keeps its identity across types.
    for (const auto& k : kKnobLabels)
    {
        auto knob = std::make_unique<ParamKnob> (ctx, ModuleType::osc, osc, k.index, k.label);
        addAndMakeVisible (*knob);
        knobs[k.index] = std::move (knob);
    }

    // Registration and the first refresh() come last because refresh() can reach resized(), which
    // uses the steppers and knobs built above. The destructor takes the panel off the list again,
    // so the context holds no pointer to a destroyed panel.
    ctx.addRefreshable (this);
    refresh();
}

OscPanel::~OscPanel()
{
    ctx.removeRefreshable (this);
}

//==============================================================================
void OscPanel::refresh()
{
    auto& proc = ctx.getProcessor();
    // The type comes from the parameter store and the name from the patch, so either can trigger
    // an update: a moved version or a different rounded type. If both match the last pass, the
    // method returns before fetching the patch.
    const int t = juce::jlimit (0, 8, (int) roundHalfAway (proc.store.value (paramRegistry().valueIndex (ModuleType::osc, oscillator, kType))));
    const int version = proc.patchVersion.load();
    if (version == lastPatchVersion && t == lastType)
        return;

    lastPatchVersion = version;
    const auto patch = proc.getPatch();
    const auto name = contentNameFor (t, patch.oscSources[(size_t) oscillator]);

    // The fade is requested while the old controls are still showing, and skipped on the first
    // pass, when lastType is -1. lastType has to be set before showControlsForType(), which reads
    // it to pick the table row.
    if (t != lastType)
    {
        if (lastType != -1)
            anim::crossFade (*this, 220, 0.0f, 6.0f);
        lastType = t;
        showControlsForType();
    }

    // A changed name starts a slide from the old text to the new one, except for the very first
    // name. stepDirection keeps the value stepFile() gave it while the slide runs; an update that
    // leaves the name alone resets it to 0.
    if (name != shownName && shownName.isNotEmpty())
    {
        previousName = shownName;
        transition = 0.0f;
        // The animation callback may run after the panel is gone, so it goes through a
        // SafePointer. Each step repaints just the name line, not the whole panel.
        juce::Component::SafePointer<OscPanel> safe (this);
        anim::run (*this, 230, [safe] (float p)
        {
            if (auto* panel = safe.getComponent())
            {
                panel->transition = p;
                panel->repaint (panel->nameLine);
            }
        });
    }
    else
    {
        stepDirection = 0.0f;
    }
    shownName = name;
    repaint();
}

void OscPanel::showControlsForType()
{
    // Visibility is set first, then the displays are refreshed, and resized() runs last because
    // the name line and the knob slots depend on the type's table row.
    const auto& tc = controlsFor (lastType);
    shownKnobIndexes = tc.knobs;
    for (auto& [index, knob] : knobs)
        knob->setVisible (std::find (tc.knobs.begin(), tc.knobs.end(), index) != tc.knobs.end());

    wavetableDisplay.setVisible (tc.display == wavetableView);
    sampleDisplay.setVisible (tc.display == sampleView);
    loopCombo.setVisible (tc.display == sampleView);
    instrumentDisplay.setVisible (tc.display == instrumentView);
    synthDisplay.setVisible (tc.display == synthView);

    const bool files = hasFileControls();
    for (auto* c : std::initializer_list<juce::Component*> { &warpCombo, &warp2Combo, &prevButton, &nextButton, &browseButton })
        c->setVisible (files);
    fmAlgoCombo.setVisible (tc.combos == fmCombo);
    vaModeCombo.setVisible (tc.combos == vaCombos);
    vaWaveCombo.setVisible (tc.combos == vaCombos);

    // A display shown again reads what it missed while hidden.
    sampleDisplay.refresh();
    instrumentDisplay.refresh();
    synthDisplay.refresh();
    resized();
}

std::array<ParamKnob*, 8> OscPanel::shownKnobs() const
{
    std::array<ParamKnob*, 8> out {};
    // The position in the result is the layout slot. An index without a knob leaves a null pointer
    // there, which is why layoutBody() tests each one.
    for (size_t i = 0; i < out.size(); ++i)
        if (auto it = knobs.find (shownKnobIndexes[i]); it != knobs.end())
            out[i] = it->second.get();
    return out;
}

//==============================================================================
void OscPanel::resized()
{
    Section::resized();
    // A resize can arrive while the constructor is still running. The knobs are created after the
    // steppers, so a non-empty map means the steppers that layoutBody() dereferences exist.
    if (knobs.empty())
        return;
    layoutHeader();
    const auto b = getLocalBounds();
    // A plain panel gives its whole area to the body. Otherwise the body keeps 12 pixels free on
    // each side, 36 at the top for the header and 8 at the bottom, which makes up the 44.
    layoutBody (plain ? b : juce::Rectangle<int> (12, 36, std::max (0, b.getWidth() - 24), std::max (0, b.getHeight() - 44)));
}

void OscPanel::layoutHeader()
{
    const int headerH = std::min (32, getHeight());
    const int iw = std::max (0, getWidth() - 24);
    const int titleRight = 12 + std::min (iw, 110);
    const int right = 12 + iw;

    const int comboY = (headerH - 24) / 2;
    outputCombo.setBounds (right - 100, comboY, 100, 24);
    const int captionW = std::max (48, (int) std::ceil (textWidth (themeFont (12.5f), "Output")) + 1);
    outputCaption = { outputCombo.getX() - 6 - captionW, 0, captionW, headerH };

    const int spaceRight = outputCaption.getX() - 16;
    const int spaceWidth = spaceRight - titleRight;
    // The type combo sits against the output caption if 124 pixels are free. If not, it is centred
    // over the gap and overlaps both neighbours equally: with 96 free pixels from x = 122 it
    // starts at 122 - 14 = 108 and ends 14 past the gap.
    const int typeX = spaceWidth >= 124 ? spaceRight - 124 : titleRight + (spaceWidth - 124) / 2;
    typeCombo.setBounds (typeX, comboY, 124, 24);
}

void OscPanel::layoutBody (juce::Rectangle<int> body)
{
    const int bw = body.getWidth(), bh = body.getHeight();
    // The control column takes 40 percent of the width, held between 300 and 360 but never more
    // than the body has. A body of 800 gives cw = 320 and, after a 24 pixel gap, 456 for the left
    // part; a body of 576 would give 230, so cw becomes 300.
    const int cw = std::min (bw, juce::jlimit (300, 360, bw * 40 / 100));
    const int leftW = bw - cw - std::min (bw - cw, 24);

    // Left part: the name line with its buttons, then the display.
    auto left = juce::Rectangle<int> (body.getX(), body.getY(), leftW, bh);
    const int lh = std::min (bh, 28);
    auto top = left.removeFromTop (lh);
    if (hasFileControls())
    {
        auto line = top;
        browseButton.setBounds (line.removeFromRight (std::min (lh, 28)));
        line.removeFromRight (std::min (4, line.getWidth()));
        // The name line is stored before the arrow buttons are cut from it, so its highlight also
        // runs behind them. The browse button, removed earlier, stays outside.
        nameLine = line;
        prevButton.setBounds (line.removeFromLeft (std::min (28, line.getWidth())));
        nextButton.setBounds (line.removeFromRight (std::min (28, line.getWidth())));
    }
    else
    {
        nameLine = top;
    }
    left.removeFromTop (std::min (8, left.getHeight()));
    for (auto* d : std::initializer_list<juce::Component*> { &wavetableDisplay, &sampleDisplay, &instrumentDisplay, &synthDisplay })
        d->setBounds (left);
    loopCombo.setBounds (left.getRight() - 120, left.getY() + 8, 112, 24);

    // Control column: pitch steppers, the combo row with its caption, the knob grid.
    auto column = juce::Rectangle<int> (body.getRight() - cw, body.getY(), cw, bh);
    auto steppers = column.removeFromTop (std::min (44, column.getHeight()));
    for (size_t i = 0; i < pitchSteppers.size(); ++i)
    {
        // Both edges are computed from the full width, so rounding leaves no gap between
        // neighbours and the last cell ends at the column's edge. A width of 330 gives edges at 0,
        // 82, 165, 247 and 330.
        const int x0 = steppers.getX() + cw * (int) i / 4;
        const int x1 = steppers.getX() + cw * ((int) i + 1) / 4;
        pitchSteppers[i]->setBounds (juce::Rectangle<int> (x0, steppers.getY(), x1 - x0, steppers.getHeight()).reduced (4, 0));
    }
    column.removeFromTop (std::min (16, column.getHeight()));
    captionRow = column.removeFromTop (std::min (textLineHeight (themeFont (12.5f), 16), column.getHeight()));
    column.removeFromTop (std::min (4, column.getHeight()));
    const auto comboRow = column.removeFromTop (std::min (28, column.getHeight()));
    fmAlgoCombo.setBounds (comboRow);
    // The FM combo fills the row, while the warp and VA pairs split it with 8 pixels between. At
    // cw = 320 the first is 156 wide and the second starts at 164. Their bounds overlap, which
    // works because showControlsForType() shows one group at a time.
    const int firstW = std::min (cw, cw / 2 - 4);
    const auto first = comboRow.withWidth (std::max (0, firstW));
    const auto second = comboRow.withTrimmedLeft (std::min (cw, std::max (0, firstW) + 8));
    vaModeCombo.setBounds (first);
    warpCombo.setBounds (first);
    vaWaveCombo.setBounds (second);
    warp2Combo.setBounds (second);
    column.removeFromTop (std::min (12, column.getHeight()));

    // Two rows get a third of the remaining height and the last takes the rest with the rounding:
    // 200 becomes 66, 66 and 68.
    const int g = column.getHeight();
    auto row1 = column.removeFromTop (g / 3);
    auto row2 = column.removeFromTop (g / 3);
    auto row3 = column;
    const auto shown = shownKnobs();
    auto thirds = [] (juce::Rectangle<int> row, int k)
    {
        const int x0 = row.getX() + row.getWidth() * k / 3, x1 = row.getX() + row.getWidth() * (k + 1) / 3;
        return juce::Rectangle<int> (x0, row.getY(), x1 - x0, row.getHeight());
    };
    // The unison stepper takes the first third of the top row, at most 44 pixels high and centred.
    // The first two knobs then share the other two thirds, so at a width of 320 the cell is 106
    // wide and each knob gets 107.
    const auto unisonCell = thirds (row1, 0).reduced (8, 0);
    unisonStepper->setBounds (unisonCell.withSizeKeepingCentre (unisonCell.getWidth(), std::min (44, unisonCell.getHeight())));
    auto rest = row1.withTrimmedLeft (thirds (row1, 0).getWidth());
    const int half = rest.getWidth() / 2;
    if (shown[0] != nullptr)
        shown[0]->setBounds (rest.withWidth (half));
    if (shown[1] != nullptr)
        shown[1]->setBounds (rest.withTrimmedLeft (half));
    for (int k = 0; k < 3; ++k)
    {
        if (shown[(size_t) (2 + k)] != nullptr)
            shown[(size_t) (2 + k)]->setBounds (thirds (row2, k));
        if (shown[(size_t) (5 + k)] != nullptr)
            shown[(size_t) (5 + k)]->setBounds (thirds (row3, k));
    }
}

//==============================================================================
DrawnText OscPanel::nameText (const juce::String& name) const
{
    // The inset of 32 covers an arrow button of 28 plus 4 pixels of air on each side. Limiting it
    // to half the width keeps the text area from turning negative on a narrow line.
    const auto area = hasFileControls() ? nameLine.reduced (std::min (32, nameLine.getWidth() / 2), 0) : nameLine;
    DrawnText t { name, themeFont (14.0f, kRegular), area,
                  hasFileControls() ? juce::Justification::centred : juce::Justification::centredLeft, 1, "content name" };
    t.colour = P::text;
    t.elides = true; // a long file name ends in an ellipsis and is whole in the tooltip
    return t;
}

void OscPanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    out.push_back (captionText (outputCaption, "Output", juce::Justification::centredRight));
    const auto caption = comboCaption();
    if (caption.isNotEmpty())
        out.push_back (captionText (captionRow, caption, juce::Justification::centredLeft));
    // The name has to stay the last entry, because paint() removes it with pop_back() and draws it
    // through paintName() instead.
    if (shownName.isNotEmpty())
        out.push_back (nameText (shownName));
}

void OscPanel::paint (juce::Graphics& g)
{
    paintPanel (g);
    if (hasFileControls())
        drawHighlightPanel (g, nameLine.toFloat(), 6.0f, 0.0f);
    std::vector<DrawnText> texts;
    listTexts (texts);
    if (shownName.isNotEmpty())
        texts.pop_back(); // the name slides in below
    drawTexts (g, texts);
    paintName (g);
}

void OscPanel::paintName (juce::Graphics& g)
{
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (nameLine);
    auto draw = [&] (const juce::String& text, float alpha, float shift)
    {
        auto t = nameText (text);
        t.area = t.area.translated ((int) std::round (shift), 0);
        t.colour = t.colour.withMultipliedAlpha (alpha);
        drawTexts (g, { t });
    };
    // The old name moves out and fades while the new one comes in from the other side. For
    // direction 1 at p = 0.5 the old text is 11 pixels to the left and the new one 11 to the
    // right, both at half alpha. A direction of 0 leaves a fade in place. The clip above keeps
    // moving text inside the name line.
    if (transition < 1.0f && previousName.isNotEmpty())
    {
        const float d = stepDirection, p = transition;
        draw (previousName, 1.0f - p, -22.0f * d * p);
        draw (shownName, p, 22.0f * d * (1.0f - p));
    }
    else
    {
        draw (shownName, 1.0f, 0.0f);
    }
}

void OscPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! nameLine.contains (e.getPosition()))
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }
    // Small movements of a smooth wheel or trackpad add up until they reach 0.12, then count as
    // one step and the sum starts again from 0. Three events of 0.05 make 0.15 and step once.
    // Positive movement goes to the previous file, negative to the next.
    wheelSum += wheel.deltaY;
    if (std::abs (wheelSum) >= 0.12f)
    {
        const int direction = wheelSum > 0.0f ? -1 : 1;
        wheelSum = 0.0f;
        stepFile (direction);
    }
}

//==============================================================================
juce::Component* OscPanel::visibleDisplay()
{
    // The synth display is left out because its types have no files to step through. The result is
    // null while it is showing.
    for (auto* d : std::initializer_list<juce::Component*> { &wavetableDisplay, &sampleDisplay, &instrumentDisplay })
        if (d->isVisible())
            return d;
    return nullptr;
}

juce::File OscPanel::currentFile() const
{
    const auto patch = ctx.getProcessor().getPatch();
    const auto& source = patch.oscSources[(size_t) oscillator];
    const auto kind = fileKindFor (lastType).kind;
    const auto& path = kind == ContentKind::Samples ? source.sampleRef.path
                       : kind == ContentKind::Multisamples ? source.multisampleRef.path
                                                           : source.tablePath;
    // An empty path means no file is recorded for this kind of content. Callers see that as an
    // empty File and choose their own fallback.
    if (path.isEmpty())
        return {};
    return ContentLocations::instance().resolve (kind, path, path);
}

void OscPanel::stepFile (int direction)
{
    if (! hasFileControls())
        return;
    // The direction is stored before anything loads, since the refresh() that notices the new name
    // uses it for the slide.
    stepDirection = (float) direction;
    if (auto* display = visibleDisplay())
        anim::crossFade (*display, 240, -26.0f * (float) direction, 0.0f);

    if (lastType == 0)
    {
        stepTable (direction);
        return;
    }
    const auto current = currentFile();
    // Samples and instruments without a current file open the chooser, whereas wavetables, handled
    // above, have their own fallback in stepTable().
    if (current == juce::File())
    {
        browseContent();
        return;
    }
    const auto next = nextFileInFolder (current, fileKindFor (lastType).patterns, direction);
    if (next == juce::File())
        return;
    if (lastType == 4)
        loadInstrument (next);
    else
        loadSample (next);
}

void OscPanel::stepTable (int direction)
{
    const auto current = currentFile();
    // While the current file exists, stepping stays in its folder. The return applies even if no
    // neighbour is found, so the table is not replaced by one from the fallback folder.
    if (current.existsAsFile())
    {
        const auto next = nextFileInFolder (current, kTablePatterns, direction);
        if (next != juce::File())
            loadTable (next);
        return;
    }

    // A built-in table, or the file is gone: the first table of the Serum 2 tables folder.
    const auto folder = ContentLocations::instance().serum2PresetFolder().getChildFile ("Tables");
    if (! folder.isDirectory())
        return;
    // The search includes subfolders, and sorting by full path makes the choice independent of the
    // order in which the file system lists them. The direction plays no part here: previous and
    // next both load the first table.
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*");
    files.removeIf ([] (const juce::File& f) { return ! fileMatchesPatterns (f.getFileName(), "*.wav"); });
    if (files.isEmpty())
        return;
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName() < b.getFullPathName(); });
    loadTable (files.getFirst());
}

void OscPanel::browseContent()
{
    const auto kind = fileKindFor (lastType);
    // The chooser starts in the current file's folder, then in the content folder for this kind,
    // and with an empty File if neither exists.
    auto start = currentFile().getParentDirectory();
    if (! start.isDirectory())
    {
        start = ContentLocations::instance().serum2PresetFolder().getChildFile (contentFolderName (kind.kind));
        if (! start.isDirectory())
            start = juce::File();
    }
    // The callback runs later, when the panel may be gone, so it checks the pointer first. It also
    // reads lastType again: the loader follows the type at the moment of the choice, not the one
    // the dialog was opened for.
    juce::Component::SafePointer<OscPanel> safe (this);
    chooseFile (kind.title, start, kind.patterns, [safe] (const juce::File& file)
    {
        auto* panel = safe.getComponent();
        if (panel == nullptr)
            return;
        const int type = panel->lastType;
        if (type >= 1 && type <= 3)
            panel->loadSample (file);
        else if (type == 4)
            panel->loadInstrument (file);
        else
            panel->loadTable (file);
    });
}

//==============================================================================
void OscPanel::loadSample (const juce::File& file)
{
    // Decoding happens before the edit, so a file that fails leaves the patch untouched. The
    // lambda captures locals by reference and must therefore run within the editPatch() call.
    std::shared_ptr<const dsp::SampleBuffer> sample = dsp::loadSampleFile (file);
    if (sample == nullptr)
        return;
    const auto path = ContentLocations::instance().makeRelative (ContentKind::Samples, file);
    const auto name = file.getFileName();
    const int osc = oscillator;
    ctx.getProcessor().editPatch ([&] (Patch& patch)
    {
        auto& source = patch.oscSources[(size_t) osc];
        source.sample = sample;
        source.sampleRef = { name, path, false };
        // The slices belong to the sample being replaced, so they are dropped in the same edit
        // that installs the new one.
        source.slices.clear();
    });
}

void OscPanel::loadTable (const juce::File& file)
{
    std::string error;
    auto table = dsp::loadWavetableFile (file, &error, -1);
    if (table == nullptr)
        return;
    const auto path = ContentLocations::instance().makeRelative (ContentKind::Tables, file);
    const auto name = file.getFileNameWithoutExtension();
    const int osc = oscillator;
    ctx.getProcessor().editPatch ([&] (Patch& patch)
    {
        // The table, its name and its path change in one edit, and the embedded flag and morph
        // value left by the previous table are reset with them. Unlike a sample's name, the stored
        // name has no file extension.
        auto& source = patch.oscSources[(size_t) osc];
        source.wavetable = table;
        source.tableName = name;
        source.tablePath = path;
        source.tableEmbedded = false;
        source.tableMorph = 0;
    });
}

void OscPanel::loadInstrument (const juce::File& file)
{
    juce::StringArray notes;
    std::shared_ptr<const dsp::MultiSampleInstrument> instrument = dsp::loadSfzFile (file, notes);
    // An instrument that parses but has no regions is treated like one that failed to load. The
    // message lists the loader's notes, or a general text if there are none, and the patch keeps
    // its old instrument.
    if (instrument == nullptr || instrument->regions.empty())
    {
        showMessage (*this, "Could not load instrument", notes.isEmpty() ? juce::String ("No playable regions") : notes.joinIntoString ("\n"));
        return;
    }
    const auto path = ContentLocations::instance().makeRelative (ContentKind::Multisamples, file);
    const auto name = file.getFileNameWithoutExtension();
    // The SFZ text goes into the patch next to the parsed instrument. It is read from the file
    // separately, with the size limit passed along, before the edit begins.
    const auto text = readTextFileOrEmpty (file, dsp::kMaxSfzFileBytes);
    const int osc = oscillator;
    ctx.getProcessor().editPatch ([&] (Patch& patch)
    {
        auto& source = patch.oscSources[(size_t) osc];
        source.multisample = instrument;
        source.multisampleRef = { name, path, false };
        source.sfzText = text;
    });
}

} // namespace nemra::gui
