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
            if (param < 0 || param >= node.unit->paramCount)
                return false;
            spec = &node.unit->specs[param];
            value = node.unit->values[(size_t) param].load (std::memory_order_relaxed);
            return true;
        }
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
    job.onCancelled = [this]
    {
        makeButton.setEnabled (true);
        status = statusBefore;
        repaint();
    };
    addChildComponent (job);
    context.addRefreshable (this);
    refresh();
}

LabPage::MacrosView::~MacrosView()
{
    context.removeRefreshable (this);
}

void LabPage::MacrosView::makeMacros()
{
    if (job.isBusy())
        return;
    auto& proc = context.getProcessor();
    const int launchVersion = proc.patchVersion.load();
    auto source = std::make_shared<const Patch> (proc.currentSound());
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
                                            view->makeButton.setEnabled (true);
                                            auto& p = view->context.getProcessor();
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
                                            view->seenPatchVersion = -1;
                                            view->refresh();
                                        };
                                    });
    if (started == JobRunner::Start::busy)
        return;
    if (started == JobRunner::Start::failed)
    {
        status = "Could not start listening: no thread is free";
        repaint();
        return;
    }
    statusBefore = status;
    makeButton.setEnabled (false);
    status = "Listening to the sound";
    resized();
    repaint();
}

float LabPage::MacrosView::rowPosition (const RouteRow& row, float macroValue)
{
    const float u = juce::jlimit (0.0f, 1.0f, macroValue / 100.0f);
    const int s = std::min (31, (int) std::floor (32.0f * u));
    const float f = 32.0f * u - (float) s;
    return juce::jlimit (0.0f, 1.0f, row.points[s] + (row.points[s + 1] - row.points[s]) * f);
}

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
        seenPatchVersion = version;
        rebuildRows();
        makeButton.setButtonText (routeCount > 0 ? "Replace macros 1-4" : "Make macros");
        resized();
        repaint();
    }
}

void LabPage::MacrosView::rebuildRows()
{
    const auto patch = context.getProcessor().getPatch();
    const auto& mp = modParams();
    const auto& registry = paramRegistry();
    for (int i = 0; i < 4; ++i)
    {
        const auto fallback = "Macro " + juce::String (i + 1);
        const auto name = patch.macroNames[(size_t) i];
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
        for (int k = 0; k < 4; ++k)
        {
            const ModSource macro = (ModSource) (modsrc::macro1 + k);
            if (slot.source != macro && slot.auxSource != macro)
                continue;
            RouteRow row;
            if (slot.source == macro && slot.auxSource == 0)
            {
                row.text = destinationName (context, dest);
                const ParamSpec* spec = nullptr;
                float base = 0.0f;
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
                    auto value = [&] (float x)
                    { return fromNormalised (*spec, baseNorm + out * amount * shape (x) * 0.0001f); };
                    row.fromText = formatValue (*spec, value (0.0f));
                    row.toText = formatValue (*spec, value (1.0f));
                    const float n0 = toNormalised (*spec, value (0.0f));
                    const float d = toNormalised (*spec, value (1.0f)) - n0;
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
    statusArea = top;
    job.setBounds (top.removeFromRight (std::min (top.getWidth(), 360)));
    area.removeFromTop (std::min (24, area.getHeight()));

    size_t longest = 2;
    for (const auto& r : rows)
        longest = std::max (longest, r.size());
    const int cardWidth = std::max (0, (getWidth() - 96) / 4);
    const int cardHeight = std::min (area.getHeight(), 216 + 56 * (int) longest);
    for (int i = 0; i < 4; ++i)
    {
        const juce::Rectangle<int> card (area.getX() + i * (cardWidth + 16), area.getY(), cardWidth, cardHeight);
        cardAreas[(size_t) i] = card;
        const int slotHeight = std::max (0, std::min (104, card.getHeight() - 72));
        const juce::Rectangle<int> slot (card.getX(), card.getY() + 56, card.getWidth(), slotHeight);
        knobs[(size_t) i]->setBounds (slot.withSizeKeepingCentre (std::min (104, card.getWidth()), slotHeight));
        valueAreas[(size_t) i] = { card.getX() + 16, slot.getBottom(), std::max (0, card.getWidth() - 32), 28 };
        const int rowsTop = valueAreas[(size_t) i].getBottom() + 12;
        rowAreas[(size_t) i] = { card.getX() + 16, rowsTop, std::max (0, card.getWidth() - 32), std::max (0, card.getBottom() - rowsTop) };
    }
}

void LabPage::MacrosView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);

    g.setColour (P::textDim);
    g.setFont (themeFont (13.0f, kRegular));
    const auto statusRect = job.isVisible() ? statusArea.withTrimmedRight (job.getWidth() + 12) : statusArea;
    g.drawText (statusText(), statusRect, juce::Justification::centredLeft, true);

    for (int i = 0; i < 4; ++i)
    {
        const auto card = cardAreas[(size_t) i].toFloat();
        g.setColour (P::panel);
        g.fillRoundedRectangle (card, 12.0f);
        g.setColour (P::outline);
        g.drawRoundedRectangle (card.reduced (0.5f), 12.0f, 1.0f);

        const int x = cardAreas[(size_t) i].getX(), y = cardAreas[(size_t) i].getY(), w = cardAreas[(size_t) i].getWidth();
        g.setColour (P::text);
        g.setFont (themeFont (15.0f, kMedium));
        g.drawText (titles[(size_t) i], x + 16, y + 16, std::max (0, w - 32), 20, juce::Justification::centredLeft, true);
        if (named[(size_t) i])
        {
            g.setColour (P::textFaint);
            g.setFont (themeFont (12.5f, kRegular));
            g.drawText ("Macro " + juce::String (i + 1), x + 16, y + 36, std::max (0, w - 32), 20, juce::Justification::centredLeft, true);
        }

        g.setColour (P::textDim);
        g.setFont (themeNumberFont (13.0f, kRegular));
        g.drawText (juce::String (juce::roundToInt (std::max (0.0f, shownValues[(size_t) i]))) + "%", valueAreas[(size_t) i],
                    juce::Justification::centred, false);

        auto rowArea = rowAreas[(size_t) i];
        if (rows[(size_t) i].empty())
        {
            g.setColour (P::textFaint);
            g.setFont (themeFont (13.0f, kRegular));
            g.drawText ("Moves nothing yet", rowArea.withHeight (std::min (56, rowArea.getHeight())), juce::Justification::topLeft, true);
            continue;
        }
        for (const auto& row : rows[(size_t) i])
        {
            if (rowArea.getHeight() <= 0)
                break;
            auto band = rowArea.removeFromTop (std::min (56, rowArea.getHeight()));
            band.removeFromBottom (std::min (8, band.getHeight()));
            g.setColour (P::textDim);
            g.setFont (themeFont (13.0f, kRegular));
            g.drawFittedText (row.text, band.removeFromTop (std::min (18, band.getHeight())), juce::Justification::centredLeft, 1, 1.0f);
            auto ends = band.removeFromTop (std::min (18, band.getHeight()));
            g.setColour (P::textFaint);
            g.setFont (themeNumberFont (12.5f, kRegular));
            g.drawText (row.fromText, ends.withWidth (ends.getWidth() / 2), juce::Justification::centredLeft, true);
            g.drawText (row.toText, ends.withTrimmedLeft (ends.getWidth() / 2), juce::Justification::centredRight, true);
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
}

} // namespace nemra::gui
