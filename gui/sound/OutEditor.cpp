/*
 * Lays out and draws an output section of global parameters: two tables pair parameter ids with
 * captions, the constructor turns each entry into a knob, and resized() places the knobs in one
 * row above the morph strip and tools. resized() also stores the caption rectangles, which paint()
 * and listTexts() both read, so neither has group captions to give before the first layout.
 */
#include "gui/sound/OutEditor.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"

namespace nemra::gui
{

namespace
{

// The id is looked up through paramIndexOf() when the knob is built; the caption is what the knob
// shows.
struct Binding
{
    const char* id;
    const char* caption;
};

// Table order is column order. resized() counts on five entries here and seven in kHumanize: its
// divisor 12 and the widths 5 * kw and 7 * kw must change with the tables.
constexpr Binding kLevels[] = { { "masterVol", "Main" }, { "directVol", "Direct" }, { "bus1Vol", "Bus 1" },
                                { "bus2Vol", "Bus 2" }, { "amp", "Amp" } };
constexpr Binding kHumanize[] = { { "rndDetune", "Detune" }, { "rndPan", "Pan" }, { "rndEnv", "Env" },
                                  { "rndCutoff", "Cutoff" }, { "envScale", "Env time" }, { "lfoScale", "LFO time" },
                                  { "modWheel", "Mod wheel" } };

} // namespace

OutEditor::OutEditor (UiContext& c)
    : Section ("Output and morph"), ctx (c), quality (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, "quality")),
      morph (c), tools (c)
{
    for (const auto& b : kLevels)
        levelKnobs.push_back (std::make_unique<ParamKnob> (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, b.id), b.caption));
    for (const auto& b : kHumanize)
        humanizeKnobs.push_back (std::make_unique<ParamKnob> (c, ModuleType::global, 0, paramIndexOf (ModuleType::global, b.id), b.caption));
    addAndMakeVisible (quality);
    addAndMakeVisible (morph);
    addAndMakeVisible (tools);
    for (auto& k : levelKnobs)
        addAndMakeVisible (*k);
    for (auto& k : humanizeKnobs)
        addAndMakeVisible (*k);
}

OutEditor::~OutEditor() = default;

void OutEditor::resized()
{
    Section::resized();
    const int w = getWidth(), h = getHeight();

    // Header: the quality combo at the right, its caption before it.
    const int headerHeight = std::min (h, 32);
    const int inner = std::max (0, w - 24);
    // Too narrow for the 176 pixel combo, the header centres it and lets it overhang equally: w =
    // 100 gives x = -38, so it spans -38 to 138. Otherwise it ends 12 pixels from the right edge.
    const int comboX = inner < 176 ? 12 + (inner - 176) / 2 : w - 12 - 176;
    const int comboY = (headerHeight - 24) / 2;
    quality.setBounds (comboX, comboY, 176, 24);
    qualityCaption = { comboX - 8 - 64, comboY, 64, 24 };

    const auto area = plain ? getLocalBounds() : juce::Rectangle<int> (12, 36, inner, std::max (0, h - 44));
    const int cx = area.getX(), cy = area.getY(), iw = area.getWidth(), ih = area.getHeight();
    const int q = std::max (0, iw - 16);
    // Twelve equal columns share the width left after the 32 pixel gap between the groups: q = 960
    // gives 928 / 12 = 77, and the remainder stays free at the right.
    const int kw = std::max (0, (q - 32) / 12);
    const int o = std::max (0, ih - 8);
    // The full content is 296 pixels high: 152 for captions and knobs, a gap of 28 and 116 for the
    // lower row. Extra height is split above and below.
    const int bh = std::min (o, 296);
    const int top = cy + (o - bh) / 2 + 4;

    // Every resize rebuilds the list; without this the old captions would pile up.
    captions.clear();
    captions.push_back ({ "Levels", { cx + 8, top, 5 * kw, 20 } });
    for (size_t j = 0; j < levelKnobs.size(); ++j)
        levelKnobs[j]->setBounds (cx + 8 + (int) j * kw, top + 20, kw, 132);
    const int humanizeX = cx + 5 * kw + 40;
    captions.push_back ({ "Humanize and scale", { humanizeX, top, 7 * kw, 20 } });
    for (size_t j = 0; j < humanizeKnobs.size(); ++j)
        humanizeKnobs[j]->setBounds (humanizeX + (int) j * kw, top + 20, kw, 132);

    const int knobPart = std::min (bh, 152);
    // Missing height is taken from the bottom up: with bh = 200, 48 pixels remain after the knobs,
    // the gap takes 28, the caption 20, and the row itself gets 0.
    int rest = bh - knobPart;
    const int gap = std::min (rest, 28);
    rest -= gap;
    const int rowHeight = std::min (rest, 116);
    const int captionHeight = std::min (rowHeight, 20);
    const int captionY = top + knobPart + gap;
    captions.push_back ({ "Morph and tools", { cx + 8, captionY, q, captionHeight } });
    const int rowY = captionY + captionHeight;
    const int rowH = rowHeight - captionHeight;
    // 280 pixels, wider where the tools' captions need it in larger text.
    const int toolsWidth = std::min (q, std::max (280, std::min (ToolsPanel::preferredWidth(), q / 3)));
    // The tools sit at the right and the morph strip takes the rest less a 12 pixel gap: q = 960
    // and a preferred width of 400 give 320 and 628.
    tools.setBounds (cx + 8 + q - toolsWidth, rowY, toolsWidth, rowH);
    morph.setBounds (cx + 8, rowY, std::max (0, q - toolsWidth - 12), rowH);
}

void OutEditor::listTexts (std::vector<DrawnText>& out) const
{
    // Reports the same texts, rectangles and justification that paint() draws, so a change to one
    // belongs in the other.
    Section::listTexts (out);
    for (const auto& [text, r] : captions)
        out.push_back (captionText (r, text, juce::Justification::centredLeft));
    out.push_back (captionText (qualityCaption, "Quality", juce::Justification::centredRight));
}

void OutEditor::paint (juce::Graphics& g)
{
    Section::paint (g);
    for (const auto& [text, r] : captions)
        drawCaption (g, r, text, juce::Justification::centredLeft);
    drawCaption (g, qualityCaption, "Quality", juce::Justification::centredRight);
}

} // namespace nemra::gui
