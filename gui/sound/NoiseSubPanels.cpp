/*
 * Builds the noise and sub oscillator panels, each with a waveform display, a few parameter
 * controls and a header menu for routing. The displays poll the processor in refresh and repaint
 * when something they show has changed. For noise samples, the chooser and the step buttons both
 * end in loadSample, which edits the patch; NoiseDisplay learns of the edit through the patch
 * version, not by a direct call. The drawn traces are illustrations worked out from the type or
 * shape, except when a loaded noise sample is long enough to be plotted.
 */
#include "gui/sound/NoiseSubPanels.h"

#include "engine/sample/SampleImport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PageFiles.h"
#include "gui/sound/PanelHeader.h"
#include "model/ContentLocations.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

// This counts the steps between points, so a trace has 141 points.
constexpr int kTracePoints = 140;
// A longer sample is plotted from its first 22050 frames.
constexpr int kMaxShownFrames = 22050;

// refresh rounds the noise type parameter to an integer and compares it with these numbers, so
// they have to follow the order of that parameter's choices.
enum NoiseType
{
    kNoiseSample = 0,
    kNoiseWhite = 1,
    kNoisePink = 2,
    kNoiseBrown = 3,
    kNoiseGeiger = 4,
};

/** The right column of the noise and sub panels: 40 % of the content, 240 to 360 wide. */
int columnWidth (int contentWidth)
{
    // A content width of 800 gives 320, and 500 gives 240 because 200 is below the lower limit.
    // Content narrower than 240 is used whole, so the column never exceeds it.
    return std::min (contentWidth, juce::jlimit (240, 360, contentWidth * 40 / 100));
}

juce::Rectangle<int> panelContent (const Section& s)
{
    // A plain section has no header or margins to leave room for; otherwise 36 pixels at the top,
    // 8 at the bottom and 12 at each side are kept free.
    return s.plain ? s.getLocalBounds() : s.getLocalBounds().reduced (12, 0).withTrimmedTop (36).withTrimmedBottom (8);
}

IconButton::Painter chevronPainter (int direction)
{
    return [direction] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
    {
        drawChevron (g, juce::Rectangle<float> (8.0f, 10.0f).withCentre (r.getCentre()), colour, direction, 1.5f);
    };
}

} // namespace

//==============================================================================
NoiseDisplay::NoiseDisplay (UiContext& c) : ctx (c)
{
    ctx.addRefreshable (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Click to load a noise sample");
}

NoiseDisplay::~NoiseDisplay()
{
    ctx.removeRefreshable (this);
}

void NoiseDisplay::refresh()
{
    auto& proc = ctx.getProcessor();
    const int type = (int) std::lround (proc.store.value (valueIndexOf (ModuleType::noise, 0, "noiseType")));
    const bool on = proc.store.value (valueIndexOf (ModuleType::noise, 0, "enable")) > 0.5f;
    const int version = proc.patchVersion.load();
    // The patch is fetched only when its version has changed, which keeps the regular refresh
    // cheap. The version is read before the patch, so if it rises in between it differs again at
    // the next refresh.
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        sample = patch.noiseSample;
        sampleName = patch.noiseSampleRef.name;
        repaint();
    }
    // These two are parameters read from the store, so they are compared separately from the patch
    // version.
    if (type != noiseType || on != enabled)
    {
        noiseType = type;
        enabled = on;
        repaint();
    }
}

std::vector<juce::Point<float>> NoiseDisplay::tracePoints() const
{
    const auto plot = getLocalBounds().toFloat().reduced (6.0f, 8.0f);
    const float centre = plot.getCentreY();
    // The fixed seed gives the same trace at every repaint; a changing one would make the display
    // flicker whenever it was redrawn.
    juce::Random random (1234);
    // A missing sample, or one with 140 frames or fewer, falls back to the random trace below.
    const bool showSample = noiseType == kNoiseSample && sample != nullptr && sample->left.size() > (size_t) kTracePoints;
    // Limiting the frames also keeps i * frames within an int: 140 * 22050 is about 3.1 million.
    const int frames = showSample ? (int) std::min<size_t> (sample->left.size(), (size_t) kMaxShownFrames) : 0;

    std::vector<juce::Point<float>> points;
    points.reserve (kTracePoints + 1);
    float walk = 0.0f;
    for (int i = 0; i <= kTracePoints; ++i)
    {
        // A sample is read at even steps from its left channel: with 22050 frames, point 70 reads
        // frame 11025, and the last point is held at frame 22049. It is raised 2.5 times and
        // clipped below so that quiet noise stays visible. Pink stays within 0.6 of the centre,
        // brown is a random walk with steps of up to 0.25, and the remaining types reach 0.85.
        float v = 0.0f;
        if (showSample)
            v = 2.5f * sample->left[(size_t) std::min (i * frames / kTracePoints, frames - 1)];
        else if (noiseType == kNoisePink)
            v = 1.2f * random.nextFloat() - 0.6f;
        else if (noiseType == kNoiseBrown)
            v = walk = juce::jlimit (-1.0f, 1.0f, walk + (random.nextFloat() - 0.5f) * 0.5f);
        else
            v = 1.7f * random.nextFloat() - 0.85f;
        // A value of 1 lands 45 % of the plot height above the centre; the subtraction is there
        // because y grows downwards.
        points.push_back ({ plot.getX() + (float) i * plot.getWidth() / (float) kTracePoints,
                            centre - juce::jlimit (-1.0f, 1.0f, v) * plot.getHeight() * 0.45f });
    }
    return points;
}

void NoiseDisplay::paint (juce::Graphics& g)
{
    drawGrid (g, getLocalBounds().toFloat(), 4, 2, 6.0f);
    const auto points = tracePoints();
    juce::Path path;
    // front() is valid because tracePoints returns its 141 points even without a sample.
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);
    const auto colour = enabled ? P::signal : P::track;
    // The wide, faint stroke goes first so that the thin one lies on top of it like a line with a
    // glow.
    g.setColour (colour.withAlpha (0.2f));
    g.strokePath (path, juce::PathStrokeType (3.0f));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.1f));

    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void NoiseDisplay::listTexts (std::vector<DrawnText>& out) const
{
    const auto name = nameText();
    // Types other than the sample have no name to show, so they add no text.
    if (name.isEmpty())
        return;
    const auto plot = getLocalBounds().toFloat().reduced (6.0f, 8.0f);
    DrawnText t { name, themeFont (10.5f, kRegular), juce::Rectangle<float> (6.0f, 3.0f, plot.getWidth(), (float) getHeight() - 6.0f).toNearestInt(),
                  juce::Justification::bottomLeft, 1, "sample name" };
    t.colour = P::text.withAlpha (0.75f);
    t.elides = true; // a long sample name ends in an ellipsis and is whole in the tooltip
    out.push_back (t);
}

juce::String NoiseDisplay::nameText() const
{
    if (noiseType != kNoiseSample)
        return {};
    return sampleName.isEmpty() ? juce::String ("no sample") : sampleName;
}

void NoiseDisplay::mouseUp (const juce::MouseEvent& e)
{
    // Movement, not the length of the press, tells a drag from a click.
    if (! e.source.hasMovedSignificantlySincePressed() && onClick != nullptr)
        onClick();
}

//==============================================================================
const char* const NoisePanel::kPatterns = "*.wav;*.aif;*.aiff;*.flac";

NoisePanel::NoisePanel (UiContext& c)
    : Section ("Noise"), ctx (c),
      typeCombo (c, ModuleType::noise, 0, paramIndexOf (ModuleType::noise, "noiseType")),
      display (c),
      prev ("prev", chevronPainter (0)),
      next ("next", chevronPainter (1)),
      pitch (c, ModuleType::noise, 0, paramIndexOf (ModuleType::noise, "pitch"), "Pitch"),
      level (c, ModuleType::noise, 0, paramIndexOf (ModuleType::noise, "level"), "Level")
{
    setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::noise, 0, paramIndexOf (ModuleType::noise, "enable")));
    typeCombo.setTooltip ("Noise type");
    prev.setTooltip ("Previous noise sample");
    next.setTooltip ("Next noise sample");
    prev.iconColour = &P::textDim;
    next.iconColour = &P::textDim;
    prev.onClick = [this] { stepSample (-1); };
    next.onClick = [this] { stepSample (1); };
    display.onClick = [this] { chooseSample(); };
    for (auto* child : std::initializer_list<juce::Component*> { &typeCombo, &display, &prev, &next, &pitch, &level })
        addAndMakeVisible (child);

    // The menu is built anew at each opening, so its routing items are made from the state at that
    // time.
    onMenu = [this] (juce::Point<int>)
    {
        showHeaderMenu (*this, headerMenu(), [this] (int id) { handleMenuResult (id); });
    };
    ctx.addRefreshable (this);
}

NoisePanel::~NoisePanel()
{
    ctx.removeRefreshable (this);
}

juce::File NoisePanel::factoryNoiseFolder()
{
    const auto folder = ContentLocations::instance().serum2PresetFolder().getChildFile ("Samples")
                            .getChildFile ("Factory Non-Tonal").getChildFile ("Noises");
    // An empty File tells callers that the folder is not installed; stepSample then does nothing
    // and the chooser gets no starting folder.
    return folder.isDirectory() ? folder : juce::File();
}

void NoisePanel::chooseSample()
{
    // The panel may be gone by the time a file is chosen, and the safe pointer is null in that
    // case.
    juce::Component::SafePointer<NoisePanel> safe (this);
    chooseFile ("Load noise sample", factoryNoiseFolder(), kPatterns, [safe] (const juce::File& file)
    {
        if (safe != nullptr)
            safe->loadSample (file);
    });
}

// Decodes the file before anything else, so one that cannot be read leaves the patch and the noise
// type as they were.
void NoisePanel::loadSample (const juce::File& file)
{
    auto buffer = dsp::loadSampleFile (file);
    if (buffer == nullptr)
        return;
    // Shared, constant ownership lets the patch hold the decoded buffer without copying its
    // frames.
    std::shared_ptr<const dsp::SampleBuffer> shared = std::move (buffer);
    // stepSample resolves this path with the same content kind, so the two must stay in step.
    const auto stored = ContentLocations::instance().makeRelative (ContentKind::Noises, file);
    const auto name = file.getFileNameWithoutExtension();
    // The buffer, name and path change in a single edit, so the patch does not pair a new sample
    // with an old name.
    ctx.getProcessor().editPatch ([&] (Patch& patch)
    {
        patch.noiseSample = shared;
        patch.noiseSampleRef.name = name;
        patch.noiseSampleRef.path = stored;
        patch.noiseSampleRef.embedded = false;
    });
    const int type = valueIndexOf (ModuleType::noise, 0, "noiseType");
    // A freshly loaded sample would not be the selected noise under another type, so the type is
    // switched too. If it is already right, no parameter change is sent. setParam is given a
    // normalised value, hence the conversion.
    if (std::lround (ctx.getProcessor().store.value (type)) != kNoiseSample)
        ctx.setParam (type, toNormalised (ctx.spec (type), (float) kNoiseSample));
}

void NoisePanel::stepSample (int direction)
{
    // The display slides against the direction of the step: 20 pixels to the left for the next
    // sample and to the right for the previous one.
    anim::crossFade (display, 240, -20.0f * (float) direction, 0.0f);

    const auto path = ctx.getProcessor().getPatch().noiseSampleRef.path;
    const auto current = path.isNotEmpty() ? ContentLocations::instance().resolve (ContentKind::Noises, path, path) : juce::File();
    // While the current file exists, its own folder is the only one searched; finding no neighbour
    // leaves the sample unchanged and does not move on to the factory folder.
    if (current.existsAsFile())
    {
        const auto chosen = nextFileInFolder (current, kPatterns, direction);
        if (chosen.existsAsFile())
            loadSample (chosen);
        return;
    }

    // No current sample: the first noise of the factory folder, in either direction.
    const auto folder = factoryNoiseFolder();
    if (! folder.isDirectory())
        return;
    // The search includes subfolders.
    auto files = folder.findChildFiles (juce::File::findFiles, true);
    files.removeIf ([] (const juce::File& f) { return ! fileMatchesPatterns (f.getFileName(), "*.wav;*.flac"); });
    if (files.isEmpty())
        return;
    // The order of a directory search is not guaranteed, so sorting by full path, ignoring case,
    // makes the first file the same each time.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    loadSample (files.getFirst());
}

juce::PopupMenu NoisePanel::headerMenu() const
{
    juce::PopupMenu menu;
    // handleMenuResult treats 100 as this item and passes other results to applyRoutingChoice, so
    // the routing items must not use that number.
    menu.addItem (100, "Load sample...");
    menu.addSeparator();
    addRoutingItems (menu, ctx, kRouteNoise, "Filters");
    return menu;
}

void NoisePanel::handleMenuResult (int id)
{
    if (id == 100)
        chooseSample();
    else
        applyRoutingChoice (ctx, kRouteNoise, id);
}

void NoisePanel::resized()
{
    Section::resized();
    placeHeaderCombo (*this, typeCombo, 140);

    auto content = panelContent (*this);
    // With content of 800 by 200 the right column is 320 wide, and after the 24 pixel gap 456
    // remain for the display. The bar takes 28 from the bottom and the gap above it 8, which
    // leaves the display 164 high. The two knobs are each 160 by 112.
    const int o = columnWidth (content.getWidth());
    auto column = content.removeFromRight (o);
    content.removeFromRight (std::min (24, content.getWidth()));
    sampleBar = content.removeFromBottom (std::min (content.getHeight(), 28));
    // Half the bar is the most a button may take, so the two cannot overlap in a very narrow
    // panel.
    const int buttonWidth = std::min (28, sampleBar.getWidth() / 2);
    prev.setBounds (sampleBar.withWidth (buttonWidth));
    next.setBounds (sampleBar.withTrimmedLeft (sampleBar.getWidth() - buttonWidth));
    content.removeFromBottom (std::min (8, content.getHeight()));
    display.setBounds (content);

    const int knobHeight = std::min (column.getHeight(), 112);
    pitch.setBounds (column.getX(), column.getY(), o / 2, knobHeight);
    level.setBounds (column.getX() + o / 2, column.getY(), o / 2, knobHeight);
}

void NoisePanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    // Between the step buttons at the bar's ends.
    const int buttons = prev.getWidth() + 4;
    // Limiting the inset to half the bar keeps the text box from getting a negative width.
    DrawnText t { "Noise sample", themeFont (13.5f, kRegular), sampleBar.reduced (std::min (buttons, sampleBar.getWidth() / 2), 0),
                  juce::Justification::centred, 1, "bar" };
    t.colour = P::textDim;
    out.push_back (t);
}

void NoisePanel::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&] { drawHighlightPanel (g, sampleBar.toFloat(), 6.0f, 0.0f); });
}

//==============================================================================
SubShapeDisplay::SubShapeDisplay (UiContext& c) : ctx (c)
{
    ctx.addRefreshable (this);
}

SubShapeDisplay::~SubShapeDisplay()
{
    ctx.removeRefreshable (this);
}

// Gives the height, from -1 to 1, of one cycle at phase p, which must lie from 0 up to but not
// including 1. Shape 1 is a sine clipped where it passes 0.625, 2 a triangle starting at -1, 3 a
// falling saw, 4 a square and 5 a pulse that is high for the first quarter. Other numbers, 0
// included, give a plain sine. At p = 0.25 the triangle is at 0 and the saw at 0.5.
float SubShapeDisplay::shapeValue (int shape, float p)
{
    const float sine = std::sin (juce::MathConstants<float>::twoPi * p);
    switch (shape)
    {
        case 1: return juce::jlimit (-1.0f, 1.0f, 1.6f * sine);
        case 2: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case 3: return 1.0f - 2.0f * p;
        case 4: return p < 0.5f ? 1.0f : -1.0f;
        case 5: return p < 0.25f ? 1.0f : -1.0f;
        default: return sine;
    }
}

void SubShapeDisplay::refresh()
{
    const auto& store = ctx.getProcessor().store;
    const int s = (int) std::lround (store.value (valueIndexOf (ModuleType::sub, 0, "shape")));
    const bool on = store.value (valueIndexOf (ModuleType::sub, 0, "enable")) > 0.5f;
    // Remembering what was last drawn avoids a repaint on refreshes that bring no change.
    if (s != shape || on != enabled)
    {
        shape = s;
        enabled = on;
        repaint();
    }
}

void SubShapeDisplay::paint (juce::Graphics& g)
{
    drawGrid (g, getLocalBounds().toFloat(), 4, 2, 6.0f);
    const auto plot = getLocalBounds().toFloat().reduced (8.0f, 9.0f);
    juce::Path path;
    for (int i = 0; i <= 160; ++i)
    {
        // 160 steps at 128 per cycle draw one and a quarter cycles, so the join between cycles is
        // visible. Step 144 gives 1.125, which wraps to phase 0.125.
        const float ratio = (float) i / 128.0f;
        const float phase = ratio - std::floor (ratio);
        const juce::Point<float> p { plot.getX() + (float) i * plot.getWidth() / 160.0f,
                                     plot.getCentreY() - shapeValue (shape, phase) * plot.getHeight() * 0.45f };
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (enabled ? P::signal : P::track);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
SubPanel::SubPanel (UiContext& c)
    : Section ("Sub"), ctx (c),
      shapeCombo (c, ModuleType::sub, 0, paramIndexOf (ModuleType::sub, "shape")),
      display (c),
      octave (c, ModuleType::sub, 0, paramIndexOf (ModuleType::sub, "octave"), "Octave", 1.0f),
      pan (c, ModuleType::sub, 0, paramIndexOf (ModuleType::sub, "pan"), "Pan"),
      level (c, ModuleType::sub, 0, paramIndexOf (ModuleType::sub, "level"), "Level")
{
    setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::sub, 0, paramIndexOf (ModuleType::sub, "enable")));
    shapeCombo.setTooltip ("Shape");
    octave.setTooltip ("Octave");
    for (auto* child : std::initializer_list<juce::Component*> { &shapeCombo, &display, &octave, &pan, &level })
        addAndMakeVisible (child);
    onMenu = [this] (juce::Point<int>)
    {
        showHeaderMenu (*this, headerMenu(), [this] (int id) { handleMenuResult (id); });
    };
}

juce::PopupMenu SubPanel::headerMenu() const
{
    juce::PopupMenu menu;
    addRoutingItems (menu, ctx, kRouteSub, "Filters");
    return menu;
}

void SubPanel::handleMenuResult (int id)
{
    // This menu has no items of its own, so the result goes straight to the routing.
    applyRoutingChoice (ctx, kRouteSub, id);
}

void SubPanel::resized()
{
    Section::resized();
    placeHeaderCombo (*this, shapeCombo, 140);

    auto content = panelContent (*this);
    const int o = columnWidth (content.getWidth());
    auto column = content.removeFromRight (o);
    content.removeFromRight (std::min (24, content.getWidth()));
    display.setBounds (content);

    // The octave control keeps its height of 44 even in a shorter column and is moved up by half
    // of what is missing, which keeps it centred. A column 30 high lacks 14, so the control starts
    // 7 pixels above it.
    const int shortfall = std::max (0, 44 - column.getHeight());
    octave.setBounds (column.getCentreX() - 64, column.getY() - shortfall / 2, 128, 44);
    // The knobs get what is left under the octave control: a column 200 high leaves 156, then 132
    // after the gap, of which they use 112. In a column of 44 or less they have no height.
    auto below = column.withTrimmedTop (44);
    below.removeFromTop (std::min (24, below.getHeight()));
    const int knobHeight = std::min (below.getHeight(), 112);
    pan.setBounds (below.getX(), below.getY(), o / 2, knobHeight);
    level.setBounds (below.getX() + o / 2, below.getY(), o / 2, knobHeight);
}

} // namespace nemra::gui
