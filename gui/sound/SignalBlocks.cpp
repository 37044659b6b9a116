/*
 * Draws the filter, modulator and output blocks of the signal path and turns clicks on them into
 * callbacks. Each block registers with the context when built and unregisters when destroyed; in
 * between, refresh() polls the processor, keeps what it finds in members and asks for a repaint
 * when the picture has to change. Painting and text listing work from those members, and share
 * their layout functions with the mouse handlers so that what is drawn and what is hit stay in
 * step. Selection is only read here: a click reports through onSelect or onClick, and the owner
 * sets `selected` or `highlight`.
 */
#include "gui/sound/SignalBlocks.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/sound/EnvelopeEditor.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

namespace
{

using P = Palette;

juce::Rectangle<int> bodyOf (const Section& s)
{
    // A plain section uses its whole area; any other keeps 36 pixels above for the header, 8 below
    // and 12 at each side. The sizes stop at 0, so a very small section gives an empty body and
    // not a negative one.
    return s.plain ? s.getLocalBounds()
                   : juce::Rectangle<int> (12, 36, std::max (0, s.getWidth() - 24), std::max (0, s.getHeight() - 44));
}

} // namespace

//==============================================================================
FilterBlock::FilterBlock (UiContext& c) : Section ("Filters"), ctx (c)
{
    for (int i = 0; i < 2; ++i)
    {
        power[(size_t) i] = std::make_unique<PowerButton> (ctx, ModuleType::filt, i, paramIndexOf (ModuleType::filt, "enable"));
        displays[(size_t) i] = std::make_unique<FilterResponseDisplay> (ctx, i);
        addAndMakeVisible (*power[(size_t) i]);
        addAndMakeVisible (*displays[(size_t) i]);
    }
    ctx.addRefreshable (this);
}

FilterBlock::~FilterBlock()
{
    // Pairs with addRefreshable in the constructor; without it the context would go on calling
    // refresh() on a destroyed block.
    ctx.removeRefreshable (this);
}

juce::Rectangle<int> FilterBlock::rowBounds (int row) const
{
    const auto body = bodyOf (*this);
    // The rows share the height less an 8-pixel gap, and the second takes the odd pixel: a body
    // 209 high gives rows of 100 and 101.
    const int e = (body.getHeight() - 8) / 2;
    const juce::Rectangle<int> first (body.getX(), body.getY(), body.getWidth(), std::max (0, e));
    if (row == 0)
        return first;
    return { body.getX(), first.getBottom() + 8, body.getWidth(), std::max (0, body.getHeight() - e - 8) };
}

int FilterBlock::rowAt (juce::Point<int> p) const
{
    for (int row = 0; row < 2; ++row)
    {
        const auto r = rowBounds (row);
        // Only the top 24 pixels of a row count, and they start 28 pixels in, which clears the
        // 22-pixel power button. The right and bottom edges are exclusive.
        if (p.y >= r.getY() && p.y < r.getY() + std::min (24, r.getHeight()) && p.x >= r.getX() + 28 && p.x < r.getRight())
            return row;
    }
    return -1;
}

void FilterBlock::resized()
{
    Section::resized();
    for (int row = 0; row < 2; ++row)
    {
        auto r = rowBounds (row);
        // Cuts the row from the top down: title line, 4-pixel gap, then the response display in
        // whatever is left. The std::min calls keep a short row from being cut by more than it
        // has.
        auto line = r.removeFromTop (std::min (24, r.getHeight()));
        power[(size_t) row]->setBounds (line.getX(), line.getY() + (line.getHeight() - 22) / 2, 22, 22);
        r.removeFromTop (std::min (4, r.getHeight()));
        displays[(size_t) row]->setBounds (r);
    }
}

void FilterBlock::refresh()
{
    bool changed = false;
    for (int i = 0; i < 2; ++i)
    {
        // The store holds floats, so the choice is rounded to an index. `types` starts at -1,
        // which makes the first refresh count as a change and repaint.
        const int type = (int) std::lround (ctx.getProcessor().store.value (valueIndexOf (ModuleType::filt, i, "type")));
        changed = changed || type != types[(size_t) i];
        types[(size_t) i] = type;
    }
    if (changed)
        repaint();
}

juce::Rectangle<int> FilterBlock::lineBounds (int row) const
{
    const auto r = rowBounds (row);
    return { r.getX() + 24, r.getY(), std::max (0, r.getWidth() - 24), std::min (24, r.getHeight()) };
}

void FilterBlock::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    const auto& typeSpec = moduleInfo (ModuleType::filt).specs[paramIndexOf (ModuleType::filt, "type")];
    for (int row = 0; row < 2; ++row)
    {
        const auto r = rowBounds (row);
        // Name and type share this rectangle, one aligned left and the other right. It starts 36
        // pixels in and ends 8 before the row's right edge.
        const juce::Rectangle<int> text (r.getX() + 36, r.getY(), std::max (0, r.getWidth() - 44), lineBounds (row).getHeight());
        DrawnText name { "Filter " + juce::String (row + 1), themeFont (13.5f, kMedium), text, juce::Justification::centredLeft, 1, "filter" };
        name.colour = row == selected ? P::text : row == hovered ? P::textDim.interpolatedWith (P::text, 0.5f) : P::textDim;
        out.push_back (name);
        // Before the first refresh the type is still -1; the clamp turns that into choice 0 and
        // keeps the index inside the label table.
        const int type = juce::jlimit (0, typeSpec.numChoices - 1, types[(size_t) row]);
        DrawnText kind { typeSpec.choiceLabels[type], themeFont (12.5f, kRegular), text, juce::Justification::centredRight, 1, "filter type" };
        kind.colour = P::textFaint;
        out.push_back (kind);
    }
}

void FilterBlock::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&]
    {
        for (int row = 0; row < 2; ++row)
        {
            const auto line = lineBounds (row);
            if (row == selected)
                drawHighlightPanel (g, line.toFloat(), 6.0f, 0.0f);
            else if (row == hovered)
            {
                g.setColour (P::control.withAlpha (0.55f));
                g.fillRoundedRectangle (line.toFloat(), 6.0f);
            }
        }
    });
}

void FilterBlock::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    // Repaints only when the pointer crosses into another row, not on each move within one.
    if (row != hovered)
    {
        hovered = row;
        setMouseCursor (row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void FilterBlock::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void FilterBlock::mouseUp (const juce::MouseEvent& e)
{
    Section::mouseUp (e);
    const int row = rowAt (e.getPosition());
    if (row >= 0 && onSelect != nullptr)
        onSelect (row);
}

//==============================================================================
ModDock::ModDock (UiContext& c) : Section ("Modulators"), ctx (c)
{
    setTooltip ("Drag an envelope or LFO onto a knob to modulate it; click one to edit it below");
    ctx.addRefreshable (this);
}

ModDock::~ModDock()
{
    ctx.removeRefreshable (this);
}

juce::String ModDock::itemName (int item)
{
    // Items 0 to 3 are envelopes, 4 to 13 LFOs, 14 and 15 the two pages without a source. Item 4
    // is therefore "LFO 1" and item 13 "LFO 10"; refresh(), paint() and the mouse handlers rely on
    // the same numbering.
    if (item < 4)
        return "Env " + juce::String (item + 1);
    if (item < 14)
        return "LFO " + juce::String (item - 3);
    return item == 14 ? "Macros" : "Voicing";
}

juce::Rectangle<int> ModDock::itemBounds (int item) const
{
    const auto body = bodyOf (*this);
    // Each row is the step less a 2-pixel gap, and the added 2 makes up for the last row needing
    // no gap. A body 398 high gives a step of 25, rows of 23 and a last row ending exactly at 398.
    // Below 318 the step stays at 20 and the list runs past the body's end.
    const int step = std::max (20, (body.getHeight() + 2) / kItems);
    return { body.getX(), body.getY() + item * step, body.getWidth(), step - 2 };
}

int ModDock::itemAt (juce::Point<int> p) const
{
    for (int i = 0; i < kItems; ++i)
        if (itemBounds (i).contains (p))
            return i;
    return -1;
}

// Walks 32 evenly spaced times across the envelope's drawn width and works out the level at each
// from the segment it falls in. The widths come from envelopeWidths, so they are drawing
// proportions and not necessarily times.
std::array<float, ModDock::kPreviewPoints> ModDock::envelopePreview (int envelope) const
{
    const auto& store = ctx.getProcessor().store;
    auto v = [&] (const char* id) { return store.value (valueIndexOf (ModuleType::env, envelope, id)); };
    const auto w = envelopeWidths (v ("attack"), v ("hold"), v ("decay"), v ("release"));
    // The sustain level is the square of the stored value: 0.5 is drawn at 0.25.
    const float s = v ("sustain") * v ("sustain");
    const float atk = v ("atkCurve"), dec = v ("decCurve"), rel = v ("relCurve");
    std::array<float, kPreviewPoints> out {};
    const float total = w.total();
    for (int j = 0; j < kPreviewPoints; ++j)
    {
        const float t = (float) j * total / (float) (kPreviewPoints - 1);
        // The sustain level is the default and remains for times on the plateau, which none of the
        // branches below claims.
        float value = s;
        // The strict comparisons skip an attack, hold or decay of zero width, so its division is
        // not reached. In the decay, a shape value of 0.5 with a sustain level of 0.25 gives 1 -
        // 0.75 * 0.5 = 0.625.
        if (t < w.a)
            value = envelopeSegmentShape (t / w.a, atk);
        else if (t < w.a + w.h)
            value = 1.0f;
        else if (t < w.a + w.h + w.d)
            value = 1.0f - (1.0f - s) * envelopeSegmentShape ((t - w.a - w.h) / w.d, dec);
        else if (t >= w.a + w.h + w.d + w.plateau)
            value = s * (1.0f - envelopeSegmentShape (juce::jlimit (0.0f, 1.0f, (t - w.a - w.h - w.d - w.plateau) / w.r), rel));
        out[(size_t) j] = value;
    }
    return out;
}

void ModDock::refresh()
{
    auto& proc = ctx.getProcessor();
    bool changed = false;
    const int version = proc.patchVersion.load();
    // LFO shapes live in the patch, so they are sampled again only when its version moves. The
    // version was read before the patch is fetched, so a bump in between makes the next refresh
    // fetch once more.
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        for (int l = 0; l < 10; ++l)
            for (int j = 0; j < kPreviewPoints; ++j)
                previews[(size_t) (4 + l)][(size_t) j] = patch.lfoShapes[(size_t) l].valueAt ((float) j / (float) (kPreviewPoints - 1));
        changed = true;
    }
    for (int e = 0; e < 4; ++e)
    {
        // Envelope values come from the store and not from the patch copy, so these pictures are
        // rebuilt on each refresh and compared with the last ones.
        const auto preview = envelopePreview (e);
        if (preview != previews[(size_t) e])
        {
            previews[(size_t) e] = preview;
            changed = true;
        }
    }
    std::array<int, kItems> counts {};
    for (const auto& slot : ctx.cachedSlots())
    {
        // A slot counts when it has either a direct destination or an effect with a chosen
        // parameter. Sources are numbered from 1, so source 5 adds to item 4, "LFO 1"; the last
        // two entries stay at 0.
        const bool hasDestination = slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0);
        if (slot.source >= 1 && slot.source <= 14 && hasDestination)
            ++counts[(size_t) slot.source - 1];
    }
    if (counts != routeCounts)
    {
        routeCounts = counts;
        changed = true;
    }
    // Runs after the route counts are updated because it reads them: a moving phase needs a
    // repaint only for an LFO in use, since paint() draws no dot for the others. Comparing with
    // the last stored phase lets slow movement add up until it passes 0.001. Relaxed loads are
    // enough, as each phase is a number on its own.
    for (int l = 0; l < 10; ++l)
    {
        const float phase = proc.engine.lfoPhases[(size_t) l].load (std::memory_order_relaxed);
        if (std::abs (phase - phases[(size_t) l]) > 0.001f)
        {
            phases[(size_t) l] = phase;
            changed = changed || routeCounts[(size_t) (4 + l)] > 0;
        }
    }
    if (changed)
        repaint();
}

juce::Rectangle<float> ModDock::graphBounds (int item) const
{
    const auto r = itemBounds (item);
    const int innerX = r.getX() + 8, innerW = std::max (0, r.getWidth() - 16);
    // The graph takes half of what remains beside the 20-pixel count column, at most 96 pixels. A
    // row 216 wide has 200 inside its margins, so the graph is 90 wide and runs from 98 to 188
    // within the row.
    const int width = std::max (0, std::min ((innerW - 20) / 2, 96));
    return { (float) (innerX + innerW - 20 - width), (float) r.getY() + 5.0f, (float) width, (float) std::max (0, r.getHeight() - 2 - 10) };
}

void ModDock::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    for (int i = 0; i < kItems; ++i)
    {
        const auto r = itemBounds (i);
        const bool isSource = i < 14;
        // "Macros" and "Voicing" have no routes to count, so they pass as in use and are not
        // greyed out like an unrouted source.
        const bool inUse = ! isSource || routeCounts[(size_t) i] > 0;
        const int innerX = r.getX() + 8, innerW = std::max (0, r.getWidth() - 16);
        int nameRight = innerX + innerW - 20;
        if (isSource)
        {
            if (routeCounts[(size_t) i] > 0)
            {
                DrawnText count { juce::String (routeCounts[(size_t) i]), themeNumberFont (12.5f, kRegular),
                                  { innerX + innerW - 20, r.getY(), 20, r.getHeight() }, juce::Justification::centredRight, 1, "route count" };
                count.colour = P::textFaint;
                out.push_back (count);
            }
            // A source's name stops 8 pixels short of its graph; the two last items have no graph
            // and may run on to the count column.
            nameRight = (int) graphBounds (i).getX() - 8;
        }
        const bool isSelected = i == selected;
        DrawnText name { itemName (i), themeFont (13.0f, isSelected ? kMedium : kRegular),
                         { innerX, r.getY(), std::max (0, nameRight - innerX), r.getHeight() }, juce::Justification::centredLeft, 1, "modulator" };
        name.colour = isSelected ? P::text : inUse ? (i == hovered ? P::textDim.interpolatedWith (P::text, 0.5f) : P::textDim) : P::textFaint;
        out.push_back (name);
    }
}

void ModDock::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&]
    {
        for (int i = 0; i < kItems; ++i)
        {
            const auto r = itemBounds (i);
            const bool isSource = i < 14;
            const bool inUse = ! isSource || routeCounts[(size_t) i] > 0;
            if (i == selected)
                drawHighlightPanel (g, r.toFloat(), 6.0f, 0.0f);
            else if (i == hovered)
            {
                g.setColour (P::control.withAlpha (0.55f));
                g.fillRoundedRectangle (r.toFloat(), 6.0f);
            }
            if (! isSource)
                continue;
            const auto graph = graphBounds (i);
            const auto& preview = previews[(size_t) i];
            juce::Path path;
            for (int j = 0; j < kPreviewPoints; ++j)
            {
                const juce::Point<float> p { graph.getX() + graph.getWidth() * (float) j / (float) (kPreviewPoints - 1),
                                             graph.getBottom() - juce::jlimit (0.0f, 1.0f, preview[(size_t) j]) * graph.getHeight() };
                if (j == 0)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
            }
            g.setColour (inUse ? P::modulation : P::track);
            g.strokePath (path, juce::PathStrokeType (1.3f));
            if (i >= 4 && inUse)
            {
                const float phase = juce::jlimit (0.0f, 1.0f, phases[(size_t) (i - 4)]);
                // The dot's height comes from the nearest of the 32 samples while its x follows
                // the exact phase: 0.5 * 31 = 15.5 rounds to sample 16. The clamp on the phase
                // keeps this index within 0 to 31.
                const float level = juce::jlimit (0.0f, 1.0f, preview[(size_t) std::lround (phase * (kPreviewPoints - 1))]);
                g.setColour (P::live);
                g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ graph.getX() + phase * graph.getWidth(),
                                                                                 graph.getBottom() - level * graph.getHeight() }));
            }
        }
    });
}

void ModDock::mouseMove (const juce::MouseEvent& e)
{
    const int item = itemAt (e.getPosition());
    if (item == hovered)
        return;
    hovered = item;
    setMouseCursor (item >= 0 && item < 14 ? juce::MouseCursor::DraggingHandCursor
                                           : item >= 14 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Source numbers are the item plus one, with 0 for no source; mouseExit() clears it the same
    // way.
    ctx.hoveredSource = item >= 0 && item < 14 ? (ModSource) (item + 1) : (ModSource) 0;
    repaint();
}

void ModDock::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    ctx.hoveredSource = 0;
    repaint();
}

void ModDock::mouseDown (const juce::MouseEvent& e)
{
    pressed = itemAt (e.getPosition());
    dragging = false;
}

void ModDock::mouseDrag (const juce::MouseEvent& e)
{
    // More than 5 pixels of movement makes a press a drag, so a slightly shaky click still
    // selects. `dragging` then keeps later moves from starting a second drag, and the last two
    // items cannot be dragged.
    if (dragging || pressed < 0 || pressed >= 14 || e.getDistanceFromDragStart() <= 5)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // `dragging` is still false here, so without a container the gesture can still end as a click
    // in mouseUp().
    if (container == nullptr)
        return;
    dragging = true;
    const auto r = itemBounds (pressed);
    // An image needs at least one pixel each way, hence the lower limits. The Graphics object
    // lives in its own block so that drawing is finished before the image is handed over.
    juce::Image image (juce::Image::ARGB, std::max (1, std::min (r.getWidth(), 120)), std::max (1, r.getHeight()), true);
    {
        juce::Graphics g (image);
        const auto area = image.getBounds().toFloat().reduced (1.0f);
        g.setColour (P::accentDim);
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (P::text);
        g.setFont (themeFont (13.0f, kMedium));
        g.drawText (itemName (pressed), area, juce::Justification::centred, false);
    }
    container->startDragging (modSourceDescription ((ModSource) (pressed + 1)), this, juce::ScaledImage (image, 1.0), false);
}

void ModDock::mouseUp (const juce::MouseEvent& e)
{
    Section::mouseUp (e);
    // A click needs press and release on the same item with no drag between; the state is then
    // reset for the next press.
    if (! dragging && pressed >= 0 && pressed == itemAt (e.getPosition()) && onSelect != nullptr)
        onSelect (pressed);
    pressed = -1;
    dragging = false;
}

//==============================================================================
OutBlock::OutBlock (UiContext& c)
    : Section ("Out"), ctx (c), main (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "masterVol"), "Main")
{
    setTooltip ("Click the output to open its levels, the morph and the sound tools below");
    addAndMakeVisible (main);
    for (int i = 0; i < 4; ++i)
    {
        macros[(size_t) i] = std::make_unique<ParamKnob> (ctx, ModuleType::macro, i, 0, "Macro " + juce::String (i + 1));
        // A caption that does not fit the narrow knob wraps onto a second line ("Macro" over "1").
        macros[(size_t) i]->maxCaptionLines = 2;
        addAndMakeVisible (*macros[(size_t) i]);
    }
    ctx.addRefreshable (this);
}

OutBlock::~OutBlock()
{
    ctx.removeRefreshable (this);
}

void OutBlock::resized()
{
    Section::resized();
    auto body = bodyOf (*this);
    // The knobs take half the body, at most 88 pixels, and the scope the rest less a gap of up to
    // 8. A body of 200 x 208 gives a scope 112 high and five knobs of 40 x 88.
    const int kh = std::min (body.getHeight() / 2, 88);
    scope = body.withHeight (std::max (0, body.getHeight() - kh - std::min (8, body.getHeight() - kh)));
    auto row = body.removeFromBottom (kh);
    const int fifth = body.getWidth() / 5;
    main.setBounds (row.removeFromLeft (fifth));
    for (auto& knob : macros)
        knob->setBounds (row.removeFromLeft (std::min (row.getWidth(), fifth)));
}

void OutBlock::refresh()
{
    auto& proc = ctx.getProcessor();
    const int version = proc.patchVersion.load();
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        const auto patch = proc.getPatch();
        for (int i = 0; i < 4; ++i)
        {
            // A macro with an empty name falls back to its numbered caption.
            const auto& name = patch.macroNames[(size_t) i];
            const auto label = name.isNotEmpty() ? name : "Macro " + juce::String (i + 1);
            macros[(size_t) i]->setLabel (label);
        }
    }

    auto text = juce::String (formatValue (ctx.spec (main.param), proc.store.value (main.param)));
    // When the formatted value carries a bracketed part, only that part is shown: "x [y]" becomes
    // "y".
    if (text.contains ("["))
        text = text.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
    const bool textChanged = text != levelText;
    levelText = text;

    const float peak = std::max (proc.engine.peakLeft.load (std::memory_order_relaxed), proc.engine.peakRight.load (std::memory_order_relaxed));
    // Below this peak, about -54 dB, the output is treated as silent and the scope is not read.
    if (peak > 0.002f)
    {
        std::array<float, 1024> samples {};
        proc.readScope (samples.data(), (int) samples.size());
        int start = 0;
        // Starts the trace at the first rising zero crossing so that a steady tone stands still
        // instead of sliding about. With no crossing in the first 512 samples it starts at 0.
        for (int i = 1; i < 512; ++i)
            if (samples[(size_t) i - 1] <= 0.0f && samples[(size_t) i] > 0.0f)
            {
                start = i;
                break;
            }
        for (int j = 0; j < (int) trace.size(); ++j)
            trace[(size_t) j] = juce::jlimit (-1.0f, 1.0f, samples[(size_t) (start + j * 512 / 120)]);
        live = true;
        repaint();
    }
    else if (live)
    {
        // Flattens the trace once when the sound stops; `live` then stays false, and later silent
        // refreshes repaint only for a new level text.
        trace.fill (0.0f);
        live = false;
        repaint();
    }
    else if (textChanged)
        repaint();
}

juce::Rectangle<int> OutBlock::headerStrip() const
{
    return { 12, 0, std::max (0, getWidth() - 24), headerBounds().getHeight() };
}

void OutBlock::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    // Relies on the title being the last text the base class added, so this has to come before the
    // level text is appended.
    if (highlight && ! out.empty())
    {
        // Selected: the title a little larger, on the highlight.
        out.back().font = themeFont (15.0f, kMedium);
        out.back().area = headerStrip();
    }
    DrawnText level { levelText, themeNumberFont (12.5f, kRegular), headerStrip(), juce::Justification::centredRight, 1, "level" };
    level.colour = P::textFaint;
    out.push_back (level);
}

void OutBlock::paint (juce::Graphics& g)
{
    paintWithTexts (g, [&] { paintContent (g); });
}

void OutBlock::paintContent (juce::Graphics& g)
{
    const auto header = headerBounds();
    if (highlight)
        drawHighlightPanel (g, juce::Rectangle<float> (6.0f, 4.0f, (float) std::max (0, getWidth() - 12), (float) std::max (0, header.getHeight() - 8)), 6.0f, 0.0f);

    drawGrid (g, scope.toFloat(), 0, 0, 6.0f);
    // Leaves 8 pixels free above and below, so a full-scale sample in a scope 112 high moves 48
    // pixels from the centre.
    const auto area = scope.toFloat().reduced (0.0f, 8.0f);
    const float width = (float) scope.getWidth() - 12.0f;
    juce::Path path;
    for (int j = 0; j < (int) trace.size(); ++j)
    {
        const juce::Point<float> p { (float) scope.getX() + 6.0f + width * (float) j / 119.0f,
                                     area.getCentreY() - trace[(size_t) j] * area.getHeight() * 0.5f };
        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    g.setColour (live ? P::live : P::track);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void OutBlock::mouseUp (const juce::MouseEvent& e)
{
    Section::mouseUp (e);
    const auto p = e.getPosition();
    // Only the header strip and the scope open the page. The knobs are child components and
    // receive their own mouse events, and the space around them does nothing.
    const bool inHeader = p.x >= 12 && p.x < getWidth() - 12 && p.y >= 0 && p.y < std::min (getHeight(), 32);
    if ((inHeader || scope.contains (p)) && onClick != nullptr)
        onClick();
}

} // namespace nemra::gui
