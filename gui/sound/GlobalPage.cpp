/*
 * Shows the patch-wide settings as a column of titled groups, with the appearance panel and the
 * preset's details to their right. The table in groupSpecs drives the left side: the constructor
 * turns each binding into a control for one global parameter, and resized places the controls by
 * their kind. The preset panel works from plain fields that refresh copies out of the patch when
 * its version changes; layoutLines then turns them into positioned lines that listTexts styles for
 * drawing.
 */
#include "gui/sound/GlobalPage.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

namespace
{

using P = Palette;

/** A caption line above one control. */
class Captioned final : public juce::Component, public TextSource
{
public:
    Captioned (const juce::String& text, std::unique_ptr<juce::Component> owned)
        : caption (text), control (std::move (owned))
    {
        // The control is dereferenced at once, so it must not be null. The wrapper owns it from
        // here on.
        addAndMakeVisible (*control);
    }

    // Shared by paint and listTexts, so the drawn caption and the listed one occupy the same
    // place.
    juce::Rectangle<int> captionArea() const { return getLocalBounds().withHeight (std::min (getHeight(), 18)); }

    void paint (juce::Graphics& g) override { drawCaption (g, captionArea(), caption, juce::Justification::centredLeft); }

    void listTexts (std::vector<DrawnText>& out) const override
    {
        out.push_back (captionText (captionArea(), caption, juce::Justification::centredLeft));
    }

    // An 18 px caption, a 4 px gap and a 28 px control make the 50 px that GlobalPage::resized
    // gives a combo.
    void resized() override { control->setBounds (0, 22, getWidth(), 28); }

    juce::String caption;
    std::unique_ptr<juce::Component> control;
};

// One control to build: its kind, the caption shown and the parameter's id within the global
// module.
struct Binding
{
    GlobalPage::Kind kind;
    const char* caption;
    const char* id;
};

struct GroupSpec
{
    const char* title;
    std::vector<Binding> bindings;
};

// Table order is screen order: groups from top to bottom, bindings from left to right.
// GlobalPage::resized divides the height by a fixed 5, so adding or removing a group means
// changing it there too.
const std::vector<GroupSpec>& groupSpecs()
{
    using K = GlobalPage::Kind;
    static const std::vector<GroupSpec> specs {
        { "Voicing", { { K::Knob, "Voices", "poly" }, { K::Toggle, "Mono", "mono" }, { K::Toggle, "Legato", "legato" },
                       { K::Toggle, "Same note", "limitSameNote" }, { K::Combo, "Note priority", "voicePriority" } } },
        { "Glide", { { K::Knob, "Time", "portaTime" }, { K::Knob, "Curve", "portaCurve" }, { K::Toggle, "Always", "portaAlways" },
                     { K::Toggle, "Scaled", "portaScaled" } } },
        { "Pitch", { { K::Knob, "Bend up", "bendUp" }, { K::Knob, "Bend down", "bendDown" }, { K::Knob, "Transpose", "transpose" },
                     { K::Knob, "Tuning", "masterTuning" }, { K::Knob, "A4 Hz", "concertPitch" } } },
        { "Output", { { K::Knob, "Main", "masterVol" }, { K::Knob, "Direct", "directVol" }, { K::Knob, "Bus 1", "bus1Vol" },
                      { K::Knob, "Bus 2", "bus2Vol" }, { K::Knob, "Amp", "amp" }, { K::Combo, "Quality", "quality" } } },
        { "Humanize and scale", { { K::Knob, "Detune", "rndDetune" }, { K::Knob, "Pan", "rndPan" }, { K::Knob, "Env", "rndEnv" },
                                  { K::Knob, "Cutoff", "rndCutoff" }, { K::Knob, "Env time", "envScale" },
                                  { K::Knob, "LFO time", "lfoScale" }, { K::Knob, "Mod wheel", "modWheel" } } },
    };
    return specs;
}

constexpr int kGap = 12;

} // namespace

//==============================================================================
PresetInfoPanel::PresetInfoPanel() : Section ("About this preset") {}

// Used for measuring in layoutLines and for drawing in listTexts, so a line's height always
// matches its font.
juce::Font PresetInfoPanel::fontOf (Line::Kind kind)
{
    switch (kind)
    {
        case Line::Name: return themeFont (26.0f, kMedium);
        case Line::Byline:
        case Line::Description: return themeFont (14.0f, kRegular);
        case Line::NotesCaption: return themeFont (12.5f, kRegular);
        case Line::Note: break;
    }
    return themeFont (13.5f, kRegular);
}

std::vector<PresetInfoPanel::Line> PresetInfoPanel::layoutLines() const
{
    // Rebuilt from the fields and the current size on each call, so there is no cached layout to
    // keep in step.
    std::vector<Line> lines;
    const juce::Rectangle<int> content (12, 36, std::max (0, getWidth() - 24), std::max (0, getHeight() - 44));
    const int x0 = content.getX() + 4;
    const int iw = std::max (0, content.getWidth() - 8);
    int t = content.getY() + 8;
    int f = std::max (0, content.getHeight() - 16);
    // Hands out the next strip from the top and shrinks what is left, never beyond it. Once the
    // space is used up it returns strips of zero height; a call whose result is dropped just
    // leaves a gap.
    auto take = [&] (int wanted)
    {
        const int h = std::min (f, wanted);
        f -= h;
        const int top = t;
        t += h;
        return juce::Rectangle<int> (x0, top, iw, h);
    };
    // Each line holds its font: the design's heights, or more in larger text.
    auto lineHeight = [] (Line::Kind kind, int design) { return textLineHeight (fontOf (kind), design); };

    lines.push_back ({ Line::Name, name.isEmpty() ? juce::String ("Init") : name, take (lineHeight (Line::Name, 36)) });

    juce::String byline;
    if (author.isNotEmpty())
        byline = "By " + author;
    if (source.isNotEmpty())
        byline << (byline.isNotEmpty() ? ", " : "") << source << " preset";
    // Added even when author and source are both empty, so the lines below keep their position.
    // With both set it reads "By X, Y preset".
    lines.push_back ({ Line::Byline, byline, take (lineHeight (Line::Byline, 22)) });
    take (20);

    const int noteH = lineHeight (Line::Note, 20);
    if (description.isNotEmpty())
    {
        const int lineH = lineHeight (Line::Description, 20);
        // Takes the whole lines that fit, from 1 to 12, less 4 kept for the notes. With 200 px
        // left and 20 px lines that is 10, or 6 with notes; the 80 px then remaining hold the 20
        // px gap, the 18 px caption, a 6 px gap and one note.
        const int m = juce::jlimit (1, 12, f / lineH - (notes.isEmpty() ? 0 : 4));
        lines.push_back ({ Line::Description, description, take (lineH * m), m });
        take (20);
    }

    if (! notes.isEmpty())
    {
        lines.push_back ({ Line::NotesCaption, "Import notes", take (lineHeight (Line::NotesCaption, 18)) });
        take (6);
        for (const auto& note : notes)
        {
            // Stops before a note that would not fit in full, so no cut-off line appears at the
            // bottom.
            if (f < noteH)
                break;
            lines.push_back ({ Line::Note, note, take (noteH) });
        }
    }
    return lines;
}

void PresetInfoPanel::listTexts (std::vector<DrawnText>& out) const
{
    Section::listTexts (out);
    for (const auto& line : layoutLines())
    {
        // Styled by captionText so that it looks like the captions above the controls; the
        // settings below do not apply to it.
        if (line.kind == Line::NotesCaption)
        {
            out.push_back (captionText (line.area, line.text, juce::Justification::centredLeft));
            continue;
        }
        const bool block = line.kind == Line::Description;
        DrawnText t { line.text, fontOf (line.kind), line.area, block ? juce::Justification::topLeft : juce::Justification::centredLeft,
                      line.maxLines, block ? "description" : line.kind == Line::Name ? "name" : line.kind == Line::Byline ? "byline" : "note" };
        t.colour = line.kind == Line::Name ? P::text : P::textDim;
        t.elides = true; // what does not fit ends in an ellipsis and is whole in the tooltip
        out.push_back (t);
    }
}

void PresetInfoPanel::paint (juce::Graphics& g)
{
    paintWithTexts (g, {});
}

//==============================================================================
GlobalPage::GlobalPage (UiContext& c) : ctx (c)
{
    for (const auto& spec : groupSpecs())
    {
        Group group;
        for (const auto& b : spec.bindings)
        {
            // Ids are resolved once, here; the controls work with the index afterwards.
            const int index = paramIndexOf (ModuleType::global, b.id);
            const int param = paramRegistry().valueIndex (ModuleType::global, 0, index);
            std::unique_ptr<juce::Component> component;
            switch (b.kind)
            {
                case Kind::Knob: component = std::make_unique<ParamKnob> (ctx, ModuleType::global, 0, index, b.caption); break;
                case Kind::Toggle: component = std::make_unique<ParamToggle> (ctx, ModuleType::global, 0, index, b.caption); break;
                case Kind::Combo:
                    // The combo is given no caption of its own, unlike the knob and toggle, so it
                    // is wrapped in one.
                    component = std::make_unique<Captioned> (b.caption, std::make_unique<ParamCombo> (ctx, ModuleType::global, 0, index));
                    break;
            }
            group.controls.push_back ({ b.kind, param, std::move (component) });
        }
        group.panel = std::make_unique<Section> (spec.title);
        addAndMakeVisible (*group.panel);
        // The section is the parent, so the bounds set in resized are relative to it and not to
        // the page. The components live on the heap, so moving the group into the vector
        // afterwards leaves these links intact.
        for (auto& control : group.controls)
            group.panel->addAndMakeVisible (*control.component);
        groups.push_back (std::move (group));
    }
    addAndMakeVisible (presetInfo);
    addAndMakeVisible (appearance);
    ctx.addRefreshable (this);
}

GlobalPage::~GlobalPage()
{
    // The context was given a raw pointer to this page, so it must be withdrawn before the page
    // goes.
    ctx.removeRefreshable (this);
}

void GlobalPage::refresh()
{
    auto& proc = ctx.getProcessor();
    // Read before the patch is copied: if an edit raises the version in between, the older number
    // is stored and the next refresh copies again instead of missing it.
    const int version = proc.patchVersion.load();
    if (version == lastPatchVersion)
        return;
    lastPatchVersion = version;
    const auto patch = proc.getPatch();
    presetInfo.name = patch.name;
    presetInfo.author = patch.author;
    presetInfo.source = patch.source;
    presetInfo.description = patch.description;
    presetInfo.notes = patch.notes;
    presetInfo.repaint();
}

void GlobalPage::resized()
{
    const int w = getWidth(), h = getHeight();
    const int innerW = std::max (0, w - 32), innerH = std::max (0, h - 24);
    // Three fifths of the width inside the 16 px margins, since (3w - 96) / 5 equals 3 (w - 32) /
    // 5. A page 1000 wide gives 580.
    const int left = std::min (innerW, std::max (0, (3 * w - 96) / 5));

    // Five groups have four gaps between them, so 48 px come off before dividing: a page 600 high
    // gives (576 - 48) / 5 = 105 per group.
    const int groupHeight = std::max (0, (innerH - 5 * kGap + kGap) / 5);
    int y = 12;
    const int bottom = 12 + innerH;
    for (auto& group : groups)
    {
        const int height = std::max (0, std::min (groupHeight, bottom - y));
        group.panel->setBounds (16, y, left, height);
        y += height + kGap;

        // Leaves 36 px for the section's title and 8 px below. At 580 wide the seven knobs of the
        // last group get cells of 556 / 7 = 79 px, each knob 67 wide with 6 px on both sides.
        const juce::Rectangle<int> content (12, 36, std::max (0, left - 24), std::max (0, height - 44));
        const int count = (int) group.controls.size();
        const int cell = content.getWidth() / std::max (count, 1);
        for (int j = 0; j < count; ++j)
        {
            const int x = content.getX() + cell * j + 6;
            const int width = cell > 12 ? cell - 12 : 0;
            auto& control = group.controls[(size_t) j];
            // Knobs stretch with the group, while combos and toggles keep a fixed height and are
            // roughly centred in it.
            switch (control.kind)
            {
                case Kind::Combo:
                    control.component->setBounds (x, content.getY() + 2 + (content.getHeight() - 54) / 2, width, 50);
                    break;
                case Kind::Knob:
                    control.component->setBounds (x, content.getY() + 2, width, std::max (0, content.getHeight() - 4));
                    break;
                case Kind::Toggle:
                    control.component->setBounds (x, content.getY() + 2 + (content.getHeight() - 28) / 2, width, 24);
                    break;
            }
        }
    }

    // Limited to the width that is left, so the right column's width cannot go negative on a very
    // narrow page.
    const int gap = std::min (innerW - left, kGap);
    const int rightX = 16 + left + gap;
    const int rightW = innerW - left - gap;
    const int appearanceHeight = std::min (innerH, 160);
    appearance.setBounds (rightX, 12, rightW, appearanceHeight);
    // Takes what remains under the appearance panel. At 600 high it starts at 184 and is 576 - 172
    // = 404 tall, ending 12 px above the page's bottom edge.
    presetInfo.setBounds (rightX, 12 + appearanceHeight + kGap, rightW, std::max (0, innerH - 160 - kGap));
}

} // namespace nemra::gui
