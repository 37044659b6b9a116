/*
 * Shows and edits the patch's modulation routes as a scrolling table, and builds the menu and the
 * names for what a route can move. A row's boxes and destination menu write into the patch's
 * modSlots through editPatch(), while its amount bar goes through the context's parameter calls.
 * Values come back through refresh(), which sets the controls without notifications, so showing a
 * value does not count as an edit. When patchVersion has changed, refresh() also works out anew
 * which slots are shown, lays their rows out and repaints the header. Rows and column headers both
 * take their x ranges from columns(), which keeps them aligned.
 */
#include "gui/sound/MatrixPage.h"

#include "fx/FxUnit.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/FxPage.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

using P = Palette;

namespace
{

constexpr int kListedSlots = 64;
constexpr int kRowHeight = 44;
// Offsets within one mod slot's parameters. Together with the slot number, valueIndex() turns them
// into an index into the registry.
constexpr int kAmountParam = 0, kBipolarParam = 2, kBypassParam = 7;
constexpr const char* kHint = ". Drag a source onto any knob to add one, or choose one below.";

// A destination is either a registry parameter (dest from 0 up) or a parameter of an effect unit
// (fxId not 0, fxParam from 0 up). A unit without a parameter does not count.
bool hasDestination (const ModSlot& s)
{
    return s.dest >= 0 || (s.fxId != 0 && s.fxParam >= 0);
}

// Half a route is enough: a slot with just a source or just a destination is listed and counted,
// so a route stays in the table while it is being put together.
bool inUse (const ModSlot& s)
{
    return s.source != 0 || hasDestination (s);
}

/** Units of a rack depth first: a node's own unit, then its bands' racks in band order. */
void unitsOf (const std::vector<FxNode>& rack, std::vector<std::shared_ptr<fx::FxUnit>>& out)
{
    // fxRowsOf() flattens the nested racks. Rows that carry no unit are skipped, so callers can
    // use the pointers without a null check.
    for (const auto& row : fxRowsOf (rack))
        if (row.unit != nullptr)
            out.push_back (row.unit);
}

// The destination is stored before the item is added, so the list's new size is the item's id. The
// first item gets id 1, which leaves 0 free for JUCE's "menu dismissed" result.
void addItem (juce::PopupMenu& menu, const juce::String& text, const ModDestination& d, std::vector<ModDestination>& out)
{
    out.push_back (d);
    menu.addItem ((int) out.size(), text, true, false);
}

} // namespace

juce::PopupMenu buildDestinationMenu (UiContext& ctx, std::vector<ModDestination>& out)
{
    // Item ids are positions in this list, so an entry left from an earlier menu would shift them
    // all.
    out.clear();
    const auto& registry = paramRegistry();
    juce::PopupMenu menu;
    // Adds a sub-menu with the modulatable parameters of one module instance, leaving out offsets
    // skipFrom to skipTo, both included. The default of -1 to -1 skips nothing, because p starts
    // at 0.
    auto moduleMenu = [&] (ModuleType type, int instance, const juce::String& title, int skipFrom = -1, int skipTo = -1)
    {
        juce::PopupMenu sub;
        const auto& info = moduleInfo (type);
        // The instance's parameters are taken to lie next to each other in the registry: parameter
        // p is at base + p. The -1 and 0 in the destination mark it as no effect parameter.
        const int base = registry.valueIndex (type, instance, 0);
        for (int p = 0; p < info.numParams; ++p)
            if (info.specs[p].isModulatable() && ! (p >= skipFrom && p <= skipTo))
                addItem (sub, info.specs[p].name, { base + p, 0, -1 }, out);
        menu.addSubMenu (title, sub);
    };
    for (int i = 0; i < 3; ++i)
        moduleMenu (ModuleType::osc, i, "Osc " + juce::String::charToString ((juce::juce_wchar) ('A' + i)));
    moduleMenu (ModuleType::sub, 0, "Sub");
    moduleMenu (ModuleType::noise, 0, "Noise");
    for (int i = 0; i < 2; ++i)
        moduleMenu (ModuleType::filt, i, "Filter " + juce::String (i + 1));
    for (int i = 0; i < 4; ++i)
        moduleMenu (ModuleType::env, i, "Env " + juce::String (i + 1));
    for (int i = 0; i < 10; ++i)
        moduleMenu (ModuleType::lfo, i, "LFO " + juce::String (i + 1));
    for (int i = 0; i < moduleInfo (ModuleType::route).instances; ++i)
        moduleMenu (ModuleType::route, i, juce::String (moduleDisplayName (ModuleType::route, i)) + " routing");
    // Offsets 43 to 58 are the same sixteen that the loop below adds.
    moduleMenu (ModuleType::global, 0, "Global", 43, 58); // the point buses have their own menu

    juce::PopupMenu buses;
    const int globalBase = registry.valueIndex (ModuleType::global, 0, 0);
    // The offset is 42 + n, so bus 1 is at 43 and bus 16 at 58. If these offsets move, the skipped
    // range above has to move with them.
    for (int n = 1; n <= 16; ++n)
        addItem (buses, "Point Bus " + juce::String (n), { globalBase + 42 + n, 0, -1 }, out);
    menu.addSubMenu ("LFO Point Buses", buses);

    // A copy of the patch, so the racks and units walked below all come from one state of it.
    const auto patch = ctx.getProcessor().getPatch();
    // Titles are matched to racks by index, so there must be one for every rack in the patch.
    const char* rackTitles[] = { "FX Main", "FX Bus 1", "FX Bus 2" };
    for (size_t r = 0; r < patch.racks.size(); ++r)
    {
        // Units nested in the bands of another unit come out in the same flat list, so they appear
        // beside their parent in the rack's menu and not below it.
        std::vector<std::shared_ptr<fx::FxUnit>> units;
        unitsOf (patch.racks[r], units);
        if (units.empty())
            continue;
        juce::PopupMenu rackMenu;
        for (const auto& unit : units)
        {
            juce::PopupMenu unitMenu;
            for (int p = 0; p < unit->paramCount; ++p)
            {
                // Parameters that move in steps (integer, choice, toggle) are not offered as
                // destinations.
                const auto scaling = unit->specs[p].scaling;
                if (scaling != ParamScaling::integer && scaling != ParamScaling::choice && scaling != ParamScaling::toggle)
                    addItem (unitMenu, unit->specs[p].name, { -1, (std::int32_t) unit->id, p }, out);
            }
            // PopupMenu takes its sub-menu by value, so the unit's menu has to be filled before it
            // is added here; the same goes for the rack's menu below.
            rackMenu.addSubMenu (fx::fxTypeName (unit->kind), unitMenu);
        }
        menu.addSubMenu (rackTitles[r], rackMenu);
    }
    return menu;
}

// A registry parameter is looked up first, and the effect fields are read only when paramIndex is
// negative. An index past the registry's end, or a unit that is no longer in any rack, gives "-".
juce::String destinationName (UiContext& ctx, const ModDestination& d)
{
    const auto& registry = paramRegistry();
    if (d.paramIndex >= 0)
        return d.paramIndex < (int) registry.params.size() ? juce::String (registry.params[(size_t) d.paramIndex].name) : "-";
    if (d.fxId != 0)
    {
        // Effect units are found by id and not by position, so the name stays right when units are
        // moved within or between racks.
        const auto patch = ctx.getProcessor().getPatch();
        for (const auto& rack : patch.racks)
        {
            std::vector<std::shared_ptr<fx::FxUnit>> units;
            unitsOf (rack, units);
            juce::String name;
            for (const auto& unit : units)
                if (unit->id == (std::uint32_t) d.fxId && d.fxParam >= 0 && d.fxParam < unit->paramCount)
                    name = juce::String (fx::fxTypeName (unit->kind)) + " " + unit->specs[d.fxParam].name;
            if (name.isNotEmpty())
                return name;
        }
    }
    return "-";
}

// Painting, the tooltip and listTexts() all use this one description, so they agree on what fits.
// The text starts 12 px in and leaves 28 px on the right for the chevron: a field 200 px wide has
// 160 px for text, ending at 172, and the chevron starts at 182.
DrawnText MenuField::text() const
{
    const auto r = getLocalBounds();
    DrawnText t { getButtonText(), themeFont (13.5f, kRegular),
                  { r.getX() + 12, r.getY(), std::max (0, std::max (0, r.getWidth() - 24) - 16), r.getHeight() },
                  juce::Justification::centredLeft, 1, "field" };
    t.colour = placeholder ? P::textFaint : P::text;
    t.elides = true; // a long destination name: whole in the tooltip
    return t;
}

void MenuField::listTexts (std::vector<DrawnText>& out) const
{
    out.push_back (text());
}

// When the text is cut short, the tooltip starts with the whole text, followed on a new line by
// the field's own tooltip if it has one.
juce::String MenuField::getTooltip()
{
    const auto own = juce::Button::getTooltip();
    if (textFits (text()))
        return own;
    return own.isEmpty() ? getButtonText() : getButtonText() + "\n" + own;
}

void MenuField::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto r = getLocalBounds().toFloat();
    drawHighlightPanel (g, r, 6.0f, highlighted ? 0.5f : 0.0f);
    drawTexts (g, { text() });
    // The chevron is centred in a cell 26 px wide at the right edge, or in the whole field when
    // that is narrower.
    const float c = std::min (r.getWidth(), 26.0f);
    drawChevron (g, { r.getX() + r.getWidth() - c + (c - 10.0f) / 2.0f, r.getCentreY() - 3.0f, 10.0f, 6.0f }, P::textFaint, 3, 1.4f);
}

//==============================================================================
MatrixPage::RowComp::RowComp (UiContext& c, int s)
    : ctx (c),
      slot (s),
      bipolar (c, ModuleType::mod, s, kBipolarParam, {}),
      bypass (c, ModuleType::mod, s, kBypassParam, {}),
      removeButton ("remove", [] (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
                    {
                        const auto x = juce::Rectangle<float> (9.0f, 9.0f).withCentre (r.getCentre());
                        juce::Path p;
                        p.startNewSubPath (x.getTopLeft());
                        p.lineTo (x.getBottomRight());
                        p.startNewSubPath (x.getBottomLeft());
                        p.lineTo (x.getTopRight());
                        g.setColour (colour);
                        g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                    })
{
    amountLabel.setJustificationType (juce::Justification::centred);
    // The label covers the amount bar exactly, so it has to let the mouse through or the bar could
    // not be dragged.
    amountLabel.setInterceptsMouseClicks (false, false);
    // Gives the label its font and colour now, without waiting for a theme change.
    lookAndFeelChanged();

    for (auto* box : { &sourceBox, &auxBox })
    {
        // A combo box id of 0 means "nothing selected" in JUCE, so ids are the source number plus
        // one: "None" (source 0) is id 1 and source 5 is id 6. setSource() and refresh() rely on
        // this offset.
        box->addItem ("None", 1);
        for (int source = 1; source < kNumModSources; ++source)
            box->addItem (modSourceName (source), source + 1);
    }
    sourceBox.setTextWhenNothingSelected ("Choose a source");
    sourceBox.setTooltip ("What moves the destination");
    auxBox.setTooltip ("A second source that scales the amount (none: the full amount)");
    sourceBox.onChange = [this] { setSource (false); };
    auxBox.onChange = [this] { setSource (true); };

    amountBar.setSliderStyle (juce::Slider::LinearBar);
    amountBar.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The bar works in normalised values from 0 to 1, not in the percent its label shows.
    // refresh() converts the stored amount with toNormalised().
    amountBar.setRange (0.0, 1.0);
    // The reset value 0.5 is the middle of the bar's range. The modifier makes a single click with
    // Alt reset it too.
    amountBar.setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    amountBar.getProperties().set ("bipolar", true);
    amountBar.getProperties().set ("modAmount", true);
    amountBar.addListener (this);
    amountBar.onEdit = [this] { editParamValue (valueField, ctx, amountIndex(), *this, amountBar.getBounds(), {}); };

    destField.setTooltip ("The parameter this route moves");
    destField.onClick = [this] { chooseDest(); };
    bipolar.button.setTooltip ("Bipolar: the source swings around zero instead of up from it");
    bypass.button.setTooltip ("Bypass this route");
    removeButton.iconColour = &P::textFaint;
    removeButton.setTooltip ("Remove this route");
    removeButton.onClick = [this] { ctx.removeSlot (slot); };

    // Children added later lie in front, so amountLabel has to come after amountBar to be seen.
    for (auto* child : std::initializer_list<juce::Component*> { &sourceBox, &amountBar, &amountLabel, &bipolar, &auxBox, &destField,
                                                                &bypass, &removeButton })
        addAndMakeVisible (child);
}

int MatrixPage::RowComp::amountIndex() const
{
    return paramRegistry().valueIndex (ModuleType::mod, slot, kAmountParam);
}

// Runs when the user picks an item in one of the two source boxes. It changes just that source and
// leaves the slot's other fields as they are.
void MatrixPage::RowComp::setSource (bool aux)
{
    // Undoes the offset of one in the item ids: id 6 gives source 5. With nothing selected the id
    // is 0, and the lower limit turns that into source 0, "None".
    const int id = (aux ? auxBox : sourceBox).getSelectedId();
    const auto value = (ModSource) std::max (id - 1, 0);
    const int s = slot;
    ctx.getProcessor().editPatch ([s, aux, value] (Patch& p)
                                  {
                                      // The patch may hold fewer slots than the table shows, so
                                      // the list is grown before it is indexed.
                                      if ((int) p.modSlots.size() < kNumModSlots)
                                          p.modSlots.resize (kNumModSlots);
                                      auto& m = p.modSlots[(size_t) s];
                                      (aux ? m.auxSource : m.source) = value;
                                  });
}

// Offers the destination menu at the field and writes the chosen entry into the slot. Dismissing
// the menu leaves the route unchanged.
void MatrixPage::RowComp::chooseDest()
{
    // The menu's callback can run after this function has returned, so it shares ownership of the
    // list that its result indexes.
    auto destinations = std::make_shared<std::vector<ModDestination>>();
    const auto menu = buildDestinationMenu (ctx, *destinations);
    // The row can be deleted while the menu is open. The safe pointer then reads as null and the
    // choice is dropped.
    juce::Component::SafePointer<RowComp> safe (this);
    showMenu (menu, destField, [safe, destinations] (int result)
              {
                  auto* row = safe.getComponent();
                  if (row == nullptr || result <= 0 || result > (int) destinations->size())
                      return;
                  // Ids start at 1 and the list at 0, so result 1 is the first entry.
                  const auto d = (*destinations)[(size_t) result - 1];
                  const int s = row->slot;
                  row->ctx.getProcessor().editPatch ([s, d] (Patch& p)
                                                     {
                                                         if ((int) p.modSlots.size() < kNumModSlots)
                                                             p.modSlots.resize (kNumModSlots);
                                                         auto& m = p.modSlots[(size_t) s];
                                                         // All three fields are written together so that
                                                         // nothing of the old destination stays behind.
                                                         // Choosing an effect parameter sets dest to -1;
                                                         // choosing a registry parameter sets fxId to 0 and
                                                         // fxParam to -1.
                                                         m.dest = d.paramIndex;
                                                         m.fxId = d.fxId;
                                                         m.fxParam = d.fxParam;
                                                     });
              });
}

// Each change of the bar is a complete gesture: begin, set, end. Values set by refresh() do not
// arrive here, because they are set without a notification.
void MatrixPage::RowComp::sliderValueChanged (juce::Slider*)
{
    const int p = amountIndex();
    ctx.beginGesture (p);
    ctx.setParam (p, (float) amountBar.getValue());
    ctx.endGesture (p);
}

// The plate is the text plus 12 px in width and 2 px in height, held inside the bar. In a 44 px
// row the label is 30 px high and the column at most 220 px wide, so the plate is no larger than
// 216 by 24. The lower limits keep a tiny label from giving a negative size.
juce::Rectangle<float> MatrixPage::BarLabel::plate() const
{
    const auto font = getLookAndFeel().getLabelFont (const_cast<BarLabel&> (*this));
    const float w = std::min ((float) getWidth() - 4.0f, textWidth (font, getText()) + 12.0f);
    const float h = std::min ((float) getHeight() - 6.0f, font.getHeight() + 2.0f);
    return juce::Rectangle<float> (std::max (0.0f, w), std::max (0.0f, h)).withCentre (getLocalBounds().toFloat().getCentre());
}

void MatrixPage::BarLabel::paint (juce::Graphics& g)
{
    if (getText().isEmpty())
        return;
    // The bar's body colour under the pointer (the look-and-feel's bar fill).
    const float hover = anim::get (bar, "aHover", 0.0f);
    g.setColour (P::control.interpolatedWith (P::controlHover, 0.6f * hover));
    g.fillRoundedRectangle (plate(), 4.0f);
    g.setColour (findColour (juce::Label::textColourId));
    const auto font = getLookAndFeel().getLabelFont (*this);
    drawFitted (g, { getText(), font, getLocalBounds(), getJustificationType() });
}

// The label keeps the colour it was given, so it has to be set again whenever the theme changes.
void MatrixPage::RowComp::lookAndFeelChanged()
{
    amountLabel.setFont (themeNumberFont (12.5f, kRegular));
    amountLabel.setColour (juce::Label::textColourId, P::text);
}

void MatrixPage::RowComp::paint (juce::Graphics& g)
{
    g.setColour (P::outline.withAlpha (0.7f));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void MatrixPage::RowComp::resized()
{
    const int h = getHeight();
    const auto c = columns (getWidth());
    // Fills a column's width with the same inset above and below, so in a 44 px row an inset of 5
    // leaves a control 34 px high.
    auto full = [h] (juce::Range<int> r, int inset) { return juce::Rectangle<int> (r.getStart(), inset, r.getLength(), std::max (0, h - 2 * inset)); };
    auto centred = [] (juce::Range<int> r, int w, int hh, int top)
    { return juce::Rectangle<int> (r.getStart() + (r.getLength() - w) / 2, top, w, hh); };
    sourceBox.setBounds (full (c[0], 5));
    amountBar.setBounds (full (c[1], 7));
    amountLabel.setBounds (amountBar.getBounds());
    // The terms cancel to (h - 22) / 2, the vertical middle: in a 44 px row the toggle runs from
    // 11 to 33. The remove button below works the same way, from 8 to 36.
    bipolar.setBounds (centred (c[2], 40, 22, 5 + (h - 32) / 2));
    auxBox.setBounds (full (c[3], 5));
    destField.setBounds (full (c[4], 5));
    bypass.setBounds (centred (c[5], 40, 22, 5 + (h - 32) / 2));
    removeButton.setBounds (centred (c[6], 28, 28, 5 + (h - 38) / 2));
}

//==============================================================================
std::array<juce::Range<int>, 7> MatrixPage::columns (int width)
{
    // Space is handed out from both ends, and the destination column takes the rest. With a width
    // of 1000, the first four columns and their gaps use 696, remove takes 968 to 1000, bypass 892
    // to 968, and the destination gets 696 to 880. When space runs out, left never passes right,
    // so later columns become empty and not negative: at 500 the columns from "Scaled by" on have
    // no width.
    int left = 0, right = std::max (0, width);
    auto fromLeft = [&] (int w, int gap)
    {
        const int take = std::min (w, right - left);
        const juce::Range<int> r (left, left + take);
        left = std::min (left + take + gap, right);
        return r;
    };
    auto fromRight = [&] (int w)
    {
        const int take = std::min (w, right - left);
        right -= take;
        return juce::Range<int> (right, right + take);
    };
    std::array<juce::Range<int>, 7> c;
    c[0] = fromLeft (176, 12);
    c[1] = fromLeft (220, 12);
    c[2] = fromLeft (76, 12);
    c[3] = fromLeft (176, 12);
    // Remove is taken before bypass because fromRight() works inwards from the right edge.
    c[6] = fromRight (32);
    c[5] = fromRight (76);
    // The gap of 12 before bypass comes off here. The lower limit keeps the range from turning
    // round when less than that is left.
    c[4] = { left, std::max (left, right - 12) };
    return c;
}

MatrixPage::MatrixPage (UiContext& c) : ctx (c)
{
    viewport.setScrollBarsShown (true, false, false, false);
    // The holder is a member of the page, so the viewport is told not to delete it.
    viewport.setViewedComponent (&holder, false);
    for (int slot = 0; slot < kListedSlots; ++slot)
    {
        // Rows are built once and stay for the life of the page, so rows[k] belongs to slot k.
        // refresh() shows, hides and moves them but does not reorder this list.
        rows.push_back (std::make_unique<RowComp> (ctx, slot));
        holder.addAndMakeVisible (*rows.back());
    }
    addAndMakeVisible (viewport);
    ctx.addRefreshable (this);
}

// The context holds a pointer to the page, which must be taken back before the page is gone.
MatrixPage::~MatrixPage()
{
    ctx.removeRefreshable (this);
}

juce::String MatrixPage::routeCountText() const
{
    return (routeCount == 0 ? juce::String ("No routes yet") : juce::String (routeCount) + (routeCount == 1 ? " route" : " routes")) + kHint;
}

void MatrixPage::refresh()
{
    // A hidden page leaves lastPatchVersion alone, so the first refresh after it is shown picks up
    // whatever changed meanwhile.
    if (! isVisible())
        return;
    auto& proc = ctx.getProcessor();
    // The version is read before the patch. If an edit lands between the two, the newer patch is
    // shown under the older version and the next refresh simply builds it again; the other way
    // round, the edit could be missed.
    const int version = proc.patchVersion.load();
    if (version != lastPatchVersion)
    {
        lastPatchVersion = version;
        auto slots = proc.getPatch().modSlots;
        // Pads this local copy so that the loops can index every listed slot. The patch itself is
        // not touched.
        slots.resize (std::max<size_t> (slots.size(), kListedSlots));
        shownSlots.clear();
        int firstFree = -1;
        // Used slots are collected in slot order, and the first unused one is remembered for the
        // row that makes a new route. With slots 0 and 2 in use, shownSlots becomes { 0, 2, 1 }
        // and routeCount is 2.
        for (int k = 0; k < kListedSlots; ++k)
        {
            if (inUse (slots[(size_t) k]))
                shownSlots.push_back (k);
            else if (firstFree < 0)
                firstFree = k;
        }
        // Counted before the free slot is added, so the empty row is not counted as a route.
        routeCount = (int) shownSlots.size();
        // With all listed slots in use there is no free one, and the table has no empty row.
        if (firstFree >= 0)
            shownSlots.push_back (firstFree);

        for (int k = 0; k < kListedSlots; ++k)
        {
            auto& row = *rows[(size_t) k];
            const auto& s = slots[(size_t) k];
            row.setVisible (std::find (shownSlots.begin(), shownSlots.end(), k) != shownSlots.end());
            row.newRoute = k == firstFree;
            // The empty row offers just the source box and the destination field. The other
            // controls appear once either is set, since the slot then counts as in use.
            for (auto* child : std::initializer_list<juce::Component*> { &row.amountBar, &row.amountLabel, &row.auxBox, &row.bipolar,
                                                                        &row.bypass, &row.removeButton })
                child->setVisible (! row.newRoute);
            // Id 0 selects nothing, so the empty row reads "Choose a source", where a route with a
            // destination but no source reads "None".
            if (row.newRoute && s.source == 0)
                row.sourceBox.setSelectedId (0, juce::dontSendNotification);
            else
                row.sourceBox.setSelectedId (s.source + 1, juce::dontSendNotification);
            row.auxBox.setSelectedId (s.auxSource + 1, juce::dontSendNotification);
            const bool dest = hasDestination (s);
            row.destField.placeholder = ! dest;
            row.destField.setButtonText (dest ? destinationName (ctx, { s.dest, s.fxId, s.fxParam }) : juce::String ("Choose a destination"));
            row.repaint();
        }
        layoutRows();
        // The title and route count are painted by the page itself, from y 12 to 48, so this strip
        // has to be repainted when the count changes.
        repaint (getLocalBounds().withHeight (48));
    }

    // Amounts live in the parameter store, so they are read on each visible refresh, even when the
    // patch version is unchanged.
    for (int k : shownSlots)
    {
        auto& row = *rows[(size_t) k];
        const int p = paramRegistry().valueIndex (ModuleType::mod, k, kAmountParam);
        const float amount = proc.store.value (p);
        // While the user holds the bar, its position is left alone so that a refresh does not pull
        // it from under the pointer.
        if (! row.amountBar.isMouseButtonDown())
            row.amountBar.setValue (toNormalised (ctx.spec (p), amount), juce::dontSendNotification);
        // Rounds to one decimal and removes a negative zero: -0.04 rounds to -0, which would
        // otherwise be shown as "-0.0%".
        const float shown = std::round (amount * 10.0f) / 10.0f + 0.0f;
        row.amountLabel.setText (juce::String (shown == 0.0f ? 0.0f : shown, 1) + "%", juce::dontSendNotification);
    }
}

void MatrixPage::layoutRows()
{
    // The scroll bar's width is taken off whether or not it is showing, so the columns do not jump
    // when it appears. listTexts() takes off the same amount for the headers.
    holder.setSize (std::max (0, viewport.getWidth() - viewport.getScrollBarThickness()), kRowHeight * (int) shownSlots.size());
    // The row's y comes from its place in shownSlots, not from its slot number: for { 0, 2, 1 },
    // slot 2 is at 44 and slot 1 at 88.
    for (size_t i = 0; i < shownSlots.size(); ++i)
        rows[(size_t) shownSlots[i]]->setBounds (0, kRowHeight * (int) i, holder.getWidth(), kRowHeight);
}

void MatrixPage::resized()
{
    const int w = getWidth(), h = getHeight();
    // The top of 78 leaves room for the title and the column headers, and the bottom edge ends 12
    // px above the panel's.
    viewport.setBounds (32, 78, std::max (0, w - 64), std::max (0, h - 102));
    layoutRows();
}

void MatrixPage::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    drawPanel (g, juce::Rectangle<float> (16.0f, 12.0f, (float) std::max (0, w - 32), (float) std::max (0, h - 24)), 10.0f);
    std::vector<DrawnText> texts;
    // Painting draws the same list that listTexts() reports, so the two cannot drift apart.
    listTexts (texts);
    drawTexts (g, texts);
}

void MatrixPage::listTexts (std::vector<DrawnText>& out) const
{
    const int w = getWidth(), h = getHeight();
    const int titleH = std::max (0, std::min (h - 24, 36));
    const juce::Rectangle<int> title (32, 12, std::max (0, w - 64), titleH);
    out.push_back (sectionTitleText (title, "Modulation"));
    const auto font = themeFont (12.5f, kRegular);
    DrawnText count { routeCountText(), font, title, juce::Justification::centredRight, 1, "count" };
    count.colour = P::textFaint;
    // The count and hint take what the title leaves.
    count.area = title.withTrimmedLeft (std::min (title.getWidth(), (int) std::ceil (textWidth (out.back().font, out.back().text)) + 16));
    // Added only now because the line above still needs the title as the last entry of the list,
    // to measure it.
    out.push_back (count);

    // The same width as the row holder, shifted by the viewport's left edge of 32, so each header
    // stands over its column.
    const auto c = columns (std::max (0, w - 64 - viewport.getScrollBarThickness()));
    const int headerH = textLineHeight (font, 20);
    // The seventh column, with the remove button, has no header.
    for (int i = 0; i < 6; ++i)
    {
        const bool centred = i == 1 || i == 2 || i == 5;
        DrawnText header { kHeaders[i], font, { 32 + c[(size_t) i].getStart(), titleH + 18, c[(size_t) i].getLength(), headerH },
                           centred ? juce::Justification::centred : juce::Justification::centredLeft, 1, "column" };
        header.colour = P::textFaint;
        out.push_back (header);
    }
}

} // namespace nemra::gui
