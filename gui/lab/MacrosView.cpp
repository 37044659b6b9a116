/*
 * Shows four macro cards, each with a knob, its value and the routes that macro drives, and starts
 * the background job that makes four new macros for the current sound. The job works on a copy of
 * the patch, and its result is put in place on the message thread if the patch version has not
 * moved meanwhile. refresh compares knob values and the patch version with those last shown; a new
 * version makes rebuildRows turn the modulation slots into rows. Those rows decide the card
 * heights in resized, so they are built first. paint and viewTexts then walk the same areas in the
 * same steps, one for shapes and one for texts.
 */
#include "gui/lab/MacrosView.h"

#include "engine/EngineConfig.h"
#include "fx/FxUnit.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Theme.h"
#include "gui/sound/SoundPages.h"
#include "model/Curve.h"
#include "plugin/NemraProcessor.h"
#include "tools/AutoMacros.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kHelp = "Nemra listens to the sound and makes four macros for it: brightness, space, motion and dirt. "
                           "It hears each one on a low, a middle and a high note before keeping it, and at their starting "
                           "positions the sound is as it was. Ctrl+Z takes them back.";

// Positions of the modulation parameters within their module, looked up by name so that reordering
// the module's parameters does not break the rows.
struct ModParams
{
    int amount = paramIndexInModule (ModuleType::mod, "amount");
    int out = paramIndexInModule (ModuleType::mod, "out");
    int bipolar = paramIndexInModule (ModuleType::mod, "bipolar");
    int curve = paramIndexInModule (ModuleType::mod, "curve");
    int bypass = paramIndexInModule (ModuleType::mod, "bypass");
};

const ModParams& modParams()
{
    // A function-local static, so the name lookups run once, at the first call, and not while the
    // program's globals are being initialised.
    static const ModParams p;
    return p;
}

/** The spec and current value of an effect parameter anywhere in the racks. */
bool findFxParam (const std::vector<FxNode>& rack, std::int32_t id, int param, const ParamSpec*& spec, float& value)
{
    for (const auto& node : rack)
    {
        if (node.unit != nullptr && (std::int32_t) node.unit->id == id)
        {
            // The id matched, so the search ends here even for a bad index; spec and value keep
            // what the caller put in them.
            if (param < 0 || param >= node.unit->paramCount)
                return false;
            spec = &node.unit->specs[param];
            value = node.unit->values[(size_t) param].load (std::memory_order_relaxed);
            return true;
        }
        // A node can hold racks of its own in its bands, so the search goes down into them before
        // it moves on to the next node.
        for (const auto& band : node.bands)
            if (findFxParam (band, id, param, spec, value))
                return true;
    }
    return false;
}

} // namespace

LabPage::MacrosView::MacrosView (UiContext& ui) : LabToolView ("AUTO MACROS", kHelp), context (ui)
{
    makeButton.getProperties().set ("primary", true);
    makeButton.setTooltip ("Make four macros for the sound: brightness, space, motion and dirt");
    makeButton.onClick = [this] { makeMacros(); };
    addAndMakeVisible (makeButton);
    for (int i = 0; i < 4; ++i)
    {
        knobs[(size_t) i] = std::make_unique<ParamKnob> (ui, ModuleType::macro, i, 0, "Macro " + juce::String (i + 1));
        knobs[(size_t) i]->showLabel = false;
        addAndMakeVisible (*knobs[(size_t) i]);
    }
    // Undoes what makeMacros changed on the view when it started the job: the disabled button and
    // the status line.
    job.onCancelled = [this]
    {
        makeButton.setEnabled (true);
        status = statusBefore;
        repaint();
    };
    addChildComponent (job);
    context.addRefreshable (this);
    // Fills the titles, rows and button caption from the current patch without waiting for the
    // context's next refresh.
    refresh();
}

LabPage::MacrosView::~MacrosView()
{
    // The context was given a raw pointer to this view, so it has to be taken back before the view
    // is gone.
    context.removeRefreshable (this);
}

// Starts the listening job on a copy of the sound. The work has two parts: the outer function
// computes on the job's thread and touches no component, and the function it returns applies the
// result on the message thread.
void LabPage::MacrosView::makeMacros()
{
    if (job.isBusy())
        return;
    auto& proc = context.getProcessor();
    // Read before the sound is copied. A change that falls between the two then shows up as a
    // version difference and the result is dropped; read the other way round, it would go
    // unnoticed.
    const int launchVersion = proc.patchVersion.load();
    auto source = std::make_shared<const Patch> (proc.currentSound());
    // The view can be destroyed while the job still runs, so the result reaches it through a
    // pointer that turns null; it is looked at only in the message-thread part.
    juce::Component::SafePointer<MacrosView> safe (this);
    const auto started = job.start ([source, safe, launchVersion]() -> std::function<void()>
                                    {
                                        auto macros = std::make_shared<AutoMacros>();
                                        auto result = std::make_shared<Patch> (makeAutoMacros (*source, *macros));
                                        return [safe, macros, result, launchVersion]
                                        {
                                            auto* view = safe.getComponent();
                                            if (view == nullptr)
                                                return;
                                            // Comes before the version check so that the button
                                            // works again on both paths, applied or dropped.
                                            view->makeButton.setEnabled (true);
                                            auto& p = view->context.getProcessor();
                                            // The result was made from the sound as it was at the
                                            // start, so replacing a patch that has changed since
                                            // would throw away the newer edits.
                                            if (launchVersion != p.patchVersion.load())
                                            {
                                                view->status = "The sound changed while Nemra listened; make them again";
                                                view->repaint();
                                                return;
                                            }
                                            p.replacePatch (*result);
                                            int moves = 0;
                                            for (const auto& lines : macros->notes)
                                                moves += lines.size();
                                            view->status = juce::String (moves) + " moves made. Turn the knobs; Ctrl+Z takes them back";
                                            // Forgets the version last shown so that the refresh
                                            // on the next line rebuilds the rows, the caption and
                                            // the layout at once.
                                            view->seenPatchVersion = -1;
                                            view->refresh();
                                        };
                                    });
    // Leaves the button enabled when nothing started; for a failed start jobStarted has already
    // written the reason into the status.
    if (! jobStarted (started, status, "listening", *this))
        return;
    // Saved after the start succeeded and before the new text overwrites it, since a cancel puts
    // this text back.
    statusBefore = status;
    makeButton.setEnabled (false);
    status = "Listening to the sound";
    resized();
    repaint();
}

// Where a route's mark sits on its track, 0..1, for a macro value of 0..100, interpolated between
// the row's 33 points. A value of 30 gives 9.6 steps: point 9 plus 0.6 of the way to point 10. At
// 100 the index is held at 31 with a fraction of 1, which lands on the last point without reading
// past it. The result is limited because a curve can go beyond its two ends.
float LabPage::MacrosView::rowPosition (const RouteRow& row, float macroValue)
{
    const float u = juce::jlimit (0.0f, 1.0f, macroValue / 100.0f);
    const int s = std::min (31, (int) std::floor (32.0f * u));
    const float f = 32.0f * u - (float) s;
    return juce::jlimit (0.0f, 1.0f, row.points[s] + (row.points[s + 1] - row.points[s]) * f);
}

// Cheap to call repeatedly: a moved knob repaints just its card, and the rows are rebuilt only
// when the patch version differs from the one last shown.
void LabPage::MacrosView::refresh()
{
    auto& proc = context.getProcessor();
    for (int i = 0; i < 4; ++i)
    {
        const float v = proc.store.value (paramRegistry().valueIndex (ModuleType::macro, i, 0));
        if (v != shownValues[(size_t) i])
        {
            shownValues[(size_t) i] = v;
            repaint (cardAreas[(size_t) i]);
        }
    }
    const int version = proc.patchVersion.load();
    if (version != seenPatchVersion)
    {
        // Noted before the patch is read, so a change during the rebuild still differs at the next
        // refresh.
        seenPatchVersion = version;
        rebuildRows();
        makeButton.setButtonText (routeCount > 0 ? "Replace macros 1-4" : "Make macros");
        // Must follow rebuildRows, because the card height depends on the longest list of rows.
        resized();
        repaint();
    }
}

// Rebuilds the titles and route rows of the four cards from one copy of the patch, then counts the
// rows. Slots without a main source and bypassed slots give no row.
void LabPage::MacrosView::rebuildRows()
{
    const auto patch = context.getProcessor().getPatch();
    const auto& mp = modParams();
    const auto& registry = paramRegistry();
    for (int i = 0; i < 4; ++i)
    {
        const auto fallback = "Macro " + juce::String (i + 1);
        const auto name = patch.macroNames[(size_t) i];
        // A macro that still carries its default name counts as unnamed, so its card does not show
        // "Macro 1" twice.
        named[(size_t) i] = name.isNotEmpty() && name != fallback;
        titles[(size_t) i] = named[(size_t) i] ? name : fallback;
        rows[(size_t) i].clear();
    }

    auto modValue = [&] (int slot, int param) { return patch.getParam (ModuleType::mod, slot, param); };

    for (int j = 0; j < (int) patch.modSlots.size(); ++j)
    {
        const auto& slot = patch.modSlots[(size_t) j];
        if (slot.source == 0 || modValue (j, mp.bypass) > 0.5f)
            continue;
        const ModDestination dest { slot.dest, slot.fxId, slot.fxParam };
        const float amount = modValue (j, mp.amount);
        const bool bipolar = modValue (j, mp.bipolar) > 0.5f;
        // A slot can have one macro as its source and another as its auxiliary source; it then
        // gives a row on both cards and counts twice in routeCount.
        for (int k = 0; k < 4; ++k)
        {
            const ModSource macro = (ModSource) (modsrc::macro1 + k);
            if (slot.source != macro && slot.auxSource != macro)
                continue;
            RouteRow row;
            // With the macro as sole source, the destination's two end values follow from the
            // macro alone and can be shown in the parameter's own units. With a second source they
            // also depend on that source, so the other branch shows the strength instead.
            if (slot.source == macro && slot.auxSource == 0)
            {
                row.text = destinationName (context, dest);
                const ParamSpec* spec = nullptr;
                float base = 0.0f;
                // A destination within the registry is a patch parameter; otherwise a non-zero
                // effect id leads to the racks. If neither yields a parameter, spec stays null and
                // the end texts are not filled in.
                if (slot.dest >= 0 && slot.dest < (int) registry.params.size())
                {
                    spec = registry.params[(size_t) slot.dest].spec;
                    base = patch.values[(size_t) slot.dest];
                }
                else if (slot.fxId != 0)
                {
                    for (const auto& rack : patch.racks)
                        if (findFxParam (rack, slot.fxId, slot.fxParam, spec, base))
                            break;
                }
                if (spec != nullptr)
                {
                    const float out = modValue (j, mp.out);
                    const float curve = modValue (j, mp.curve);
                    // The slot's response to a macro position x of 0..1. A drawn curve takes
                    // precedence over the curve amount, which bends x by a power: at x = 0.5, a
                    // curve of 50 gives about 0.86 and -50 about 0.04, while 0 stays straight.
                    // Bipolar slots are shifted down by half, so they move the destination both
                    // ways around its base.
                    auto shape = [&] (float x)
                    {
                        float y = x;
                        if (slot.curveOn)
                            y = evaluateCurve (slot.curve.points.data(), (std::int32_t) slot.curve.points.size(), x);
                        else if (curve != 0.0f)
                            y = std::pow (juce::jlimit (0.0f, 1.0f, x), std::exp (-0.03f * curve));
                        return bipolar ? y - 0.5f : y;
                    };
                    const float baseNorm = toNormalised (*spec, base);
                    // The 0.0001 turns the product of two percentages into a share of the
                    // normalised range. With out 100 and amount 50, a unipolar slot at full macro
                    // adds 0.5, so a base of 0.2 ends at 0.7.
                    auto value = [&] (float x)
                    { return fromNormalised (*spec, baseNorm + out * amount * shape (x) * 0.0001f); };
                    row.fromText = formatValue (*spec, value (0.0f));
                    row.toText = formatValue (*spec, value (1.0f));
                    // The ends are converted to real values and back, so whatever rounding or
                    // limiting the conversion does also shows in the mark's movement.
                    const float n0 = toNormalised (*spec, value (0.0f));
                    const float d = toNormalised (*spec, value (1.0f)) - n0;
                    // Each point is the share of the way from the first end to the last, so the
                    // mark runs left to right even for a falling route: from 0.8 down to 0.2, a
                    // value of 0.5 gives 0.5. When both ends coincide the division would fail, and
                    // a straight line is used.
                    for (int i = 0; i <= 32; ++i)
                        row.points[i] = std::abs (d) > 0.000001f ? (toNormalised (*spec, value ((float) i / 32.0f)) - n0) / d
                                                                 : (float) i / 32.0f;
                }
            }
            else
            {
                const int other = slot.source == macro ? slot.auxSource : slot.source;
                row.text = juce::String (modSourceName (other)) + " on " + destinationName (context, dest);
                row.fromText = "0%";
                // A bipolar route swings by half its amount to each side, so 60 reads as 30%
                // either way. For a unipolar one a plus is added by hand, while a negative number
                // brings its own minus.
                row.toText = bipolar ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String (juce::roundToInt (std::abs (amount) * 0.5f)) + "%"
                                     : (amount >= 0.0f ? "+" : "") + juce::String (juce::roundToInt (amount)) + "%";
                for (int i = 0; i <= 32; ++i)
                    row.points[i] = (float) i / 32.0f;
            }
            rows[(size_t) k].push_back (std::move (row));
        }
    }
    routeCount = 0;
    for (const auto& r : rows)
        routeCount += (int) r.size();
}

// A message set by a job or a failed start takes precedence over the route count.
juce::String LabPage::MacrosView::statusText() const
{
    if (status.isNotEmpty())
        return status;
    if (routeCount < 1)
        return "Macros 1-4 move nothing yet";
    return "Macros 1-4 move " + juce::String (routeCount) + " knobs now; new ones replace them";
}

void LabPage::MacrosView::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (24).withTrimmedRight (24).withTrimmedTop (100).withTrimmedBottom (18);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));
    auto top = area.removeFromTop (std::min (40, area.getHeight()));
    makeButton.setBounds (top.removeFromLeft (200));
    top.removeFromLeft (16);
    // Taken before the job's strip is cut off, so the status has the full width while the job is
    // hidden; viewTexts shortens it when the job shows.
    statusArea = top;
    job.setBounds (top.removeFromRight (std::min (top.getWidth(), 360)));
    area.removeFromTop (std::min (24, area.getHeight()));

    // Room for at least two rows, so cards with few or no routes keep a steady height.
    size_t longest = 2;
    for (const auto& r : rows)
        longest = std::max (longest, r.size());
    // The 96 are the two side margins of 24 and three gaps of 16: a view 1056 wide gives cards of
    // 240.
    const int cardWidth = std::max (0, (getWidth() - 96) / 4);
    // The 160 hold the knob (104), the value line (28), the gap under it (12) and 16 to spare.
    // With two rows at the design's sizes a card is 160 + 56 + 112 = 328 high, or less if the view
    // is too low.
    const int cardHeight = std::min (area.getHeight(), 160 + cardHeaderHeight() + routeBandHeight() * (int) longest);
    for (int i = 0; i < 4; ++i)
    {
        const juce::Rectangle<int> card (area.getX() + i * (cardWidth + 16), area.getY(), cardWidth, cardHeight);
        cardAreas[(size_t) i] = card;
        const int header = cardHeaderHeight();
        // In a low view the knob gives up height first, down to nothing, so that no area gets a
        // negative size.
        const int slotHeight = std::max (0, std::min (104, card.getHeight() - header - 16));
        const juce::Rectangle<int> slot (card.getX(), card.getY() + header, card.getWidth(), slotHeight);
        knobs[(size_t) i]->setBounds (slot.withSizeKeepingCentre (std::min (104, card.getWidth()), slotHeight));
        valueAreas[(size_t) i] = { card.getX() + 16, slot.getBottom(), std::max (0, card.getWidth() - 32),
                                   textLineHeight (themeNumberFont (13.0f, kRegular), 28) };
        const int rowsTop = valueAreas[(size_t) i].getBottom() + 12;
        rowAreas[(size_t) i] = { card.getX() + 16, rowsTop, std::max (0, card.getWidth() - 32), std::max (0, card.getBottom() - rowsTop) };
    }
}

int LabPage::MacrosView::cardHeaderHeight()
{
    // The design's 56 pixels: the title and the macro's number under it, 16 from the top.
    return std::max (56, 16 + textLineHeight (themeFont (15.0f, kMedium), 20) + textLineHeight (themeFont (12.5f, kRegular), 20));
}

// resized sizes the cards by this height, and paint and viewTexts both step by it; a different
// step in one of them would part the marks from their texts.
int LabPage::MacrosView::routeBandHeight()
{
    // A route's line, its two ends and the track under them, 8 pixels apart: 56 at the design's sizes.
    return textLineHeight (themeFont (13.0f, kRegular), 18) + textLineHeight (themeNumberFont (12.5f, kRegular), 18) + 12 + 8;
}

void LabPage::MacrosView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    const int textH = textLineHeight (themeFont (13.0f, kRegular), 18), endsH = textLineHeight (themeNumberFont (12.5f, kRegular), 18);
    for (int i = 0; i < 4; ++i)
    {
        const auto card = cardAreas[(size_t) i].toFloat();
        g.setColour (P::panel);
        g.fillRoundedRectangle (card, 12.0f);
        g.setColour (P::outline);
        g.drawRoundedRectangle (card.reduced (0.5f), 12.0f, 1.0f);

        auto rowArea = rowAreas[(size_t) i];
        for (const auto& row : rows[(size_t) i])
        {
            // Rows that do not fit are left out whole. viewTexts makes the same test, so no track
            // appears without its text.
            if (rowArea.getHeight() < routeBandHeight())
                break;
            auto band = rowArea.removeFromTop (routeBandHeight());
            band.removeFromBottom (8);
            // Without the gap and the two text lines, a strip 12 pixels high remains, and the
            // track runs through its middle.
            band.removeFromTop (textH + endsH);
            // Inset by 4 at both ends, half the mark's width, so the mark stays inside the band at
            // 0 and at 1.
            const auto track = juce::Rectangle<float> ((float) band.getX() + 4.0f, (float) band.getCentreY() - 1.0f,
                                                       std::max (0.0f, (float) band.getWidth() - 8.0f), 2.0f);
            g.setColour (P::textFaint.withAlpha (0.35f));
            g.fillRoundedRectangle (track, 1.0f);
            const float p = rowPosition (row, shownValues[(size_t) i]);
            const float cx = track.getX() + p * std::max (0.0f, (float) band.getWidth() - 8.0f);
            g.setColour (P::live);
            g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ cx, track.getCentreY() }));
        }
    }
    // Comes last because the card backgrounds would otherwise cover the texts.
    paintViewTexts (g);
}

// Lists the texts at the positions resized worked out, using the same line heights as paint, so a
// change to the row layout has to be made in both.
void LabPage::MacrosView::viewTexts (std::vector<DrawnText>& out) const
{
    const auto statusRect = job.isVisible() ? statusArea.withTrimmedRight (job.getWidth() + 12) : statusArea;
    out.push_back (text (statusText(), statusRect, 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "status", 2));

    const auto titleFont = themeFont (15.0f, kMedium), numberFont = themeFont (12.5f, kRegular);
    const int titleH = textLineHeight (titleFont, 20), textH = textLineHeight (themeFont (13.0f, kRegular), 18);
    const int endsH = textLineHeight (themeNumberFont (12.5f, kRegular), 18);
    for (int i = 0; i < 4; ++i)
    {
        const int x = cardAreas[(size_t) i].getX(), y = cardAreas[(size_t) i].getY(), w = cardAreas[(size_t) i].getWidth();
        out.push_back (text (titles[(size_t) i], { x + 16, y + 16, std::max (0, w - 32), titleH }, 15.0f, kMedium, P::text,
                             juce::Justification::centredLeft, "macro"));
        out.back().elides = true;
        if (named[(size_t) i])
            out.push_back (text ("Macro " + juce::String (i + 1), { x + 16, y + 16 + titleH, std::max (0, w - 32), textLineHeight (numberFont, 20) },
                                 12.5f, kRegular, P::textFaint, juce::Justification::centredLeft, "macro number"));
        auto value = text (juce::String (juce::roundToInt (std::max (0.0f, shownValues[(size_t) i]))) + "%", valueAreas[(size_t) i], 13.0f,
                           kRegular, P::textDim, juce::Justification::centred, "value");
        // text() picks the theme font, but resized measured this line in the number font, so the
        // font is swapped before the text is listed.
        value.font = themeNumberFont (13.0f, kRegular);
        out.push_back (value);

        auto rowArea = rowAreas[(size_t) i];
        if (rows[(size_t) i].empty())
        {
            out.push_back (text ("Moves nothing yet", rowArea.withHeight (std::min (textH, rowArea.getHeight())), 13.0f, kRegular,
                                 P::textFaint, juce::Justification::topLeft, "hint"));
            continue;
        }
        for (const auto& row : rows[(size_t) i])
        {
            if (rowArea.getHeight() < routeBandHeight())
                break;
            auto band = rowArea.removeFromTop (routeBandHeight());
            out.push_back (text (row.text, band.removeFromTop (textH), 13.0f, kRegular, P::textDim, juce::Justification::centredLeft, "route"));
            out.back().elides = true; // a long destination ends in an ellipsis and is whole in the tooltip
            const auto ends = band.removeFromTop (endsH);
            auto from = text (row.fromText, ends.withWidth (ends.getWidth() / 2), 12.5f, kRegular, P::textFaint,
                              juce::Justification::centredLeft, "route end");
            from.font = themeNumberFont (12.5f, kRegular);
            out.push_back (from);
            // Copied after the font was set, so both ends share font, size, colour and role; only
            // the text, the half of the line and the alignment differ.
            auto to = from;
            to.text = row.toText;
            to.area = ends.withTrimmedLeft (ends.getWidth() / 2);
            to.justification = juce::Justification::centredRight;
            out.push_back (to);
        }
    }
}

} // namespace nemra::gui
