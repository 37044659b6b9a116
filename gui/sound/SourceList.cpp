/*
 * Shows five sound sources as rows that can be selected or switched on and off. A refresh collects
 * the values the rows depend on into one array, and only a difference there or a new patch version
 * makes rebuildRows derive names, details and preview curves again. Painting and text listing then
 * work from those finished rows and never touch the patch. Row geometry comes from rowBounds for
 * drawing and from rowAt for the mouse, and the two must stay in agreement. A click on the power
 * dot writes the parameter and refreshes at once, while a click elsewhere selects the row and
 * calls onSelect.
 */
#include "gui/sound/SourceList.h"

#include "engine/sample/Wavetable.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/sound/PanelHeader.h"
#include "plugin/NemraProcessor.h"

#include <cmath>

namespace nemra::gui
{

using P = Palette;

// The index is the row number used throughout: 0 to 2 are the oscillators, 3 the sub and 4 the
// noise.
const char* const SourceList::kLabels[kRows] = { "A", "B", "C", "Sub", "Noise" };

namespace
{

constexpr float kTwoPi = juce::MathConstants<float>::twoPi;

float frac (float x)
{
    return x - std::floor (x);
}

// Gives an empty string when the parameter has no labels or the choice is out of range, so callers
// can show the result without a check.
juce::String choiceLabel (UiContext& ctx, int param, int choice)
{
    const auto& spec = ctx.spec (param);
    return spec.choiceLabels != nullptr && choice >= 0 && choice < spec.numChoices ? juce::String (spec.choiceLabels[choice])
                                                                                    : juce::String();
}

} // namespace

// The refresh here fills the rows before the first paint.
SourceList::SourceList (UiContext& c) : ctx (c)
{
    ctx.addRefreshable (this);
    refresh();
}

SourceList::~SourceList()
{
    ctx.removeRefreshable (this);
}

int SourceList::enableParam (int r) const
{
    if (r < 3)
        return valueIndexOf (ModuleType::osc, r, "enable");
    return valueIndexOf (r == 3 ? ModuleType::sub : ModuleType::noise, 0, "enable");
}

// Slots of the compared array: three per oscillator (enable, type, position) in 0 to 8, the sub's
// enable, shape and octave in 9 to 11, the noise's enable and type in 12 and 13. The last two stay
// zero. rebuildRows reads the same slots, so both must change together.
void SourceList::refresh()
{
    auto& proc = ctx.getProcessor();
    // Loaded before the patch is copied: if the version is raised after this line, the next
    // refresh sees the difference and reads the patch again.
    const int version = proc.patchVersion.load();
    const bool moved = version != lastVersion;
    if (moved)
    {
        lastVersion = version;
        const auto patch = proc.getPatch();
        for (size_t i = 0; i < 3; ++i)
        {
            const auto& s = patch.oscSources[i];
            // Sharing ownership keeps the table alive for rebuildRows even if the patch lets go of
            // it.
            tables[i] = s.wavetable;
            tableNames[i] = s.tableName;
            sampleNames[i] = s.sampleRef.name;
            instrumentNames[i] = s.multisampleRef.name;
        }
        noiseSampleName = patch.noiseSampleRef.name;
    }

    const auto& store = proc.store;
    std::array<float, 16> now {};
    for (int i = 0; i < 3; ++i)
    {
        now[(size_t) (3 * i)] = store.value (valueIndexOf (ModuleType::osc, i, "enable"));
        now[(size_t) (3 * i + 1)] = store.value (valueIndexOf (ModuleType::osc, i, "type"));
        const float live = proc.engine.oscWavetablePositions[(size_t) i].load (std::memory_order_relaxed);
        // The engine's live position wins while it is above zero, otherwise the parameter counts.
        // Rounding to whole positions keeps a slow modulation from rebuilding the rows for each
        // tiny move.
        now[(size_t) (3 * i + 2)] = std::round (live > 0.0f ? live : store.value (valueIndexOf (ModuleType::osc, i, "wtPos")));
    }
    now[9] = store.value (valueIndexOf (ModuleType::sub, 0, "enable"));
    now[10] = store.value (valueIndexOf (ModuleType::sub, 0, "shape"));
    now[11] = store.value (valueIndexOf (ModuleType::sub, 0, "octave"));
    now[12] = store.value (valueIndexOf (ModuleType::noise, 0, "enable"));
    now[13] = store.value (valueIndexOf (ModuleType::noise, 0, "noiseType"));

    // A new patch can bring other names or tables with identical parameter values, so the version
    // must be tested as well.
    if (now == state && ! moved)
        return;
    state = now;
    rebuildRows();
    repaint();
}

// Needs state, the names and the tables to be current, which refresh ensures by calling it last.
// Each preview ends up with exactly kPreviewPoints values.
void SourceList::rebuildRows()
{
    // Indexed by kind. The null entries belong to kinds 0 to 4, which the branches below handle
    // before this table is read.
    static const char* const details[] = { nullptr, nullptr, nullptr, nullptr, nullptr, "String", "Harmonics", "Four operators", "Virtual analog" };
    for (int i = 0; i < 3; ++i)
    {
        auto& r = rows[(size_t) i];
        r.on = state[(size_t) (3 * i)] > 0.5f;
        // The clamp keeps the kind a valid index into details.
        r.kind = juce::jlimit (0, 8, (int) state[(size_t) (3 * i + 1)]);
        r.name = r.kind == 7 ? juce::String ("FM") : choiceLabel (ctx, valueIndexOf (ModuleType::osc, i, "type"), r.kind);
        if (r.kind >= 1 && r.kind <= 3)
            r.detail = sampleNames[(size_t) i].isNotEmpty() ? sampleNames[(size_t) i] : juce::String ("No sample");
        else if (r.kind == 4)
            r.detail = instrumentNames[(size_t) i].isNotEmpty() ? instrumentNames[(size_t) i] : juce::String ("No instrument");
        else if (r.kind == 0)
            r.detail = tableNames[(size_t) i].isNotEmpty() ? tableNames[(size_t) i] : juce::String ("Basic Saw");
        else
            r.detail = details[r.kind];

        r.preview.assign (kPreviewPoints, 0.0f);
        const auto& table = tables[(size_t) i];
        if (r.kind == 0 && table != nullptr && table->frameCount >= 1)
        {
            const int fc = table->frameCount;
            const float position = state[(size_t) (3 * i + 2)];
            // Maps positions 1 to 256 onto the frames the table has: position 128 in a table of 5
            // frames gives 127 / 255 * 4, about 1.99, so frame 2. The limit catches positions
            // below 1.
            const int f = juce::jlimit (0, fc - 1, juce::roundToInt ((position - 1.0f) / 255.0f * (float) (fc - 1)));
            const float* frame = table->frame (f);
            // Divides by the peak of the whole table, so quiet frames keep their relative size.
            // The floor of 0.05 avoids a division by zero and limits the boost to 20 times.
            const float gain = std::max (table->peak, 0.05f);
            // Takes every 42nd or 43rd sample of a 2048-sample frame; the last point reads index
            // 2005.
            for (int j = 0; j < kPreviewPoints; ++j)
                r.preview[(size_t) j] = frame[j * 2048 / kPreviewPoints] / gain;
            continue;
        }
        for (int j = 0; j < kPreviewPoints; ++j)
        {
            // Dividing by 47, not 48, puts the last of the 48 points exactly at the end of the
            // cycle, where t is 1.
            const float p = (float) j * kTwoPi / 47.0f;
            const float t = (float) j / 47.0f;
            float v = 0.0f;
            switch (r.kind)
            {
                // Reached only when no usable table is loaded; it shares the two saw cycles of
                // kind 8.
                case 0:
                case 8: v = 1.0f - 2.0f * frac (2.0f * t); break;
                case 5: v = std::exp (-2.2f * t) * std::sin (2.0f * p); break;
                // The three weights add up to 1, which keeps the sum within the preview's range.
                case 6: v = 0.62f * std::sin (p) + 0.25f * std::sin (2.0f * p) + 0.13f * std::sin (3.0f * p); break;
                case 7: v = std::sin (p + 1.6f * std::sin (2.0f * p)); break;
                default: v = std::sin (3.0f * p) * (0.9f - 0.9f * t); break;
            }
            r.preview[(size_t) j] = v;
        }
    }

    auto& sub = rows[3];
    sub.on = state[9] > 0.5f;
    sub.kind = juce::jlimit (0, 5, (int) state[10]);
    sub.name = {};
    sub.detail = choiceLabel (ctx, valueIndexOf (ModuleType::sub, 0, "shape"), sub.kind);
    // Only a positive octave needs its sign added, since a negative number prints its own: 1
    // becomes ", +1 oct" and -2 becomes ", -2 oct". Zero adds nothing.
    if (const int octave = (int) state[11]; octave != 0)
        sub.detail << ", " << (octave >= 1 ? "+" : "") << octave << " oct";
    sub.preview.assign (kPreviewPoints, 0.0f);
    for (int j = 0; j < kPreviewPoints; ++j)
    {
        const float g = frac (2.0f * (float) j / 47.0f);
        float v = 0.0f;
        // Shapes by kind, two cycles each: sine, sine driven by 1.6 and clipped, triangle, falling
        // saw, square, and a pulse that is high for a quarter of the cycle.
        switch (sub.kind)
        {
            case 0: v = std::sin (kTwoPi * g); break;
            case 1: v = juce::jlimit (-1.0f, 1.0f, std::sin (kTwoPi * g) * 1.6f); break;
            case 2: v = g < 0.5f ? 4.0f * g - 1.0f : 3.0f - 4.0f * g; break;
            case 3: v = 1.0f - 2.0f * g; break;
            case 4: v = g < 0.5f ? 1.0f : -1.0f; break;
            default: v = g < 0.25f ? 1.0f : -1.0f; break;
        }
        sub.preview[(size_t) j] = v;
    }

    auto& noise = rows[4];
    noise.on = state[12] > 0.5f;
    noise.kind = juce::jlimit (0, 4, (int) state[13]);
    noise.name = noise.kind == 0 ? juce::String ("Sample") : juce::String();
    noise.detail = noise.kind == 0 ? (noiseSampleName.isNotEmpty() ? noiseSampleName : juce::String ("No sample"))
                                   : choiceLabel (ctx, valueIndexOf (ModuleType::noise, 0, "noiseType"), noise.kind);
    noise.preview.assign (kPreviewPoints, 0.0f);
    // The fixed seed gives the same picture on each rebuild, so the noise curve does not flicker
    // when some other value changes.
    juce::Random random (77);
    float walk = 0.0f;
    for (int j = 0; j < kPreviewPoints; ++j)
    {
        const float r = random.nextFloat();
        const float v = juce::jlimit (-1.0f, 1.0f, walk + (r - 0.5f) * 0.6f);
        walk = v;
        // Kind 3 draws the random walk, whose steps are at most 0.3 and which is held within -1 to
        // 1. The other kinds use independent values within 0.8 of zero.
        noise.preview[(size_t) j] = noise.kind == 3 ? v : (2.0f * random.nextFloat() - 1.0f) * 0.8f;
    }
}

// Keeps 44 pixels free above the rows and at least 8 below, and shares the rest equally. At a
// height of 352 the pitch is 60: row 0 starts at 44, row 1 at 104, and each is 56 high with a gap
// of 4.
juce::Rectangle<int> SourceList::rowBounds (int i) const
{
    const int p = std::max (0, getHeight() - 52) / kRows;
    return { 8, 44 + i * p, std::max (0, getWidth() - 16), p - 4 };
}

// Repeats the arithmetic of rowBounds. Points in the 4-pixel gaps hit no row: with a pitch of 60,
// row 0 takes y from 44 to 99 and row 1 begins at 104.
int SourceList::rowAt (juce::Point<int> pt) const
{
    const int w = getWidth();
    const int p = std::max (0, getHeight() - 52) / kRows;
    const int right = w <= 16 ? 8 : w - 8;
    if (pt.x < 8 || pt.x >= right)
        return -1;
    for (int i = 0; i < kRows; ++i)
        if (pt.y >= 44 + i * p && pt.y < 40 + (i + 1) * p)
            return i;
    return -1;
}

void SourceList::mouseMove (const juce::MouseEvent& e)
{
    const int hit = rowAt (e.getPosition());
    // Repaints only when the pointer enters another row or leaves them, not on each movement.
    if (hit != hovered)
    {
        hovered = hit;
        setMouseCursor (hit >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void SourceList::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void SourceList::mouseUp (const juce::MouseEvent& e)
{
    const int hit = rowAt (e.getPosition());
    if (hit < 0)
        return;
    // The dot's zone is the row's first 36 pixels, from x = 8 up to where the label starts in
    // rowTexts.
    if (e.getPosition().x < 44)
    {
        const int param = enableParam (hit);
        // The change must sit between begin and end so that the toggle forms one complete gesture.
        ctx.beginGesture (param);
        ctx.setParam (param, ctx.getProcessor().store.value (param) > 0.5f ? 0.0f : 1.0f);
        ctx.endGesture (param);
        // Shows the new state now instead of at the next regular refresh. The selection stays as
        // it was.
        refresh();
        return;
    }
    selected = hit;
    repaint();
    // Also called when the clicked row was already selected.
    if (onSelect != nullptr)
        onSelect (hit);
}

void SourceList::paint (juce::Graphics& g)
{
    drawPanel (g, getLocalBounds().toFloat(), 10.0f);

    for (int i = 0; i < kRows; ++i)
    {
        const auto& r = rows[(size_t) i];
        const auto box = rowBounds (i);
        const auto fb = box.toFloat();
        const float s = anim::track (*this, "aSel" + juce::String (i), i == selected ? 1.0f : 0.0f, 160);
        const float u = anim::track (*this, "aHov" + juce::String (i), i == hovered ? 1.0f : 0.0f, 120);
        if (s > 0.01f)
        {
            juce::Graphics::ScopedSaveState save (g);
            // The layer fades the whole highlight as one picture, so its overlapping parts do not
            // show through each other.
            g.beginTransparencyLayer (s);
            drawHighlightPanel (g, fb, 8.0f, 0.0f);
            g.endTransparencyLayer();
        }
        if (u > 0.01f && i != selected)
        {
            g.setColour (P::text.withAlpha (0.035f * u));
            g.fillRoundedRectangle (fb, 8.0f);
        }

        // rowTexts uses the same limit of 52 and must keep doing so, or the dot and the text would
        // follow different layouts.
        const bool compact = box.getHeight() < 52;
        const float dotY = compact ? fb.getCentreY() : fb.getY() + 22.0f;
        if (r.on)
        {
            g.setColour (P::valueFill);
            g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ fb.getX() + 13.0f, dotY }));
        }
        else
        {
            g.setColour (P::textFaint);
            g.drawEllipse (juce::Rectangle<float> (8.8f, 8.8f).withCentre ({ fb.getX() + 13.6f, dotY }), 1.0f);
        }

        if (! r.preview.empty())
        {
            const float inset = compact ? 6.0f : 14.0f;
            const auto band = fb.reduced (0.0f, inset);
            // The curve takes 76 pixels and leaves 12 at the right. Texts end 96 pixels before the
            // row's edge, 8 clear of the curve.
            const float x0 = fb.getRight() - 88.0f;
            juce::Path path;
            for (size_t j = 0; j < r.preview.size(); ++j)
            {
                const float x = x0 + 76.0f * (float) j / (float) (r.preview.size() - 1);
                // The limit matters for wavetable previews, which are scaled by the table's peak
                // with no clamp of their own.
                const float y = band.getCentreY() - band.getHeight() * juce::jlimit (-1.0f, 1.0f, r.preview[j]) * 0.5f;
                if (j == 0)
                    path.startNewSubPath (x, y);
                else
                    path.lineTo (x, y);
            }
            g.setColour (r.on ? P::live : P::track);
            g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
    std::vector<DrawnText> texts;
    listTexts (texts);
    drawTexts (g, texts);
}

void SourceList::listTexts (std::vector<DrawnText>& out) const
{
    out.push_back (sectionTitleText ({ 12, 0, std::max (0, getWidth() - 24), std::min (getHeight(), 36) }, "Sources"));
    for (int i = 0; i < kRows; ++i)
        rowTexts (i, out);
}

void SourceList::rowTexts (int i, std::vector<DrawnText>& out) const
{
    const auto& r = rows[(size_t) i];
    const auto box = rowBounds (i);
    const bool compact = box.getHeight() < 52;
    const int textX = box.getX() + 36;
    const int e = std::max (0, std::max (0, box.getWidth() - 36) - 96);
    const auto labelFont = themeFont (15.0f, kMedium);
    const auto nameFont = themeFont (12.5f, kRegular);
    const auto detailFont = themeFont (13.5f, kRegular);
    const int labelWidth = (int) std::ceil (textWidth (labelFont, kLabels[i]));
    auto add = [&out] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area, juce::Justification j,
                       const char* role, juce::Colour colour)
    {
        DrawnText t { text, font, area, j, 1, role };
        t.colour = colour;
        t.elides = true; // a content name: ends in an ellipsis, whole in the tooltip
        out.push_back (t);
    };
    const auto left = juce::Justification::centredLeft;
    if (compact)
    {
        add (kLabels[i], labelFont, { textX, box.getY(), e, box.getHeight() }, left, "source", r.on ? P::text : P::textDim);
        // Must follow its add directly, as it changes the text just appended. The short fixed
        // labels are not cut with an ellipsis.
        out.back().elides = false;
        const int roomStart = textX + labelWidth + 10;
        const int n = std::max (0, textX + e - roomStart);
        // The name gets its own width plus 4, but at most 45 percent of the room. With 200 pixels
        // free and a name 60 wide it takes 64, and the detail gets 200 - 64 - 8 = 128.
        const int nameWidth = std::min ({ n, (int) (0.45f * (float) n), (int) std::ceil (textWidth (nameFont, r.name)) + 4 });
        add (r.name, nameFont, { textX + e - nameWidth, box.getY(), nameWidth, box.getHeight() }, juce::Justification::centredRight,
             "source name", P::textFaint);
        add (r.detail, detailFont, { roomStart, box.getY(), std::max (0, n - nameWidth - 8), box.getHeight() }, left, "source detail",
             r.on ? P::textDim : P::textFaint);
    }
    else
    {
        // A row in this branch is at least 52 high, so k is 34: label and name fill 12 to 34, and
        // the detail gets up to 20 pixels below.
        const int k = std::min (box.getHeight(), 34);
        add (kLabels[i], labelFont, { textX, box.getY() + 12, e, k - 12 }, left, "source", r.on ? P::text : P::textDim);
        out.back().elides = false;
        const int nameX = textX + labelWidth + 8;
        add (r.name, nameFont, { nameX, box.getY() + 12, std::max (0, textX + e - nameX), k - 12 }, left, "source name", P::textFaint);
        add (r.detail, detailFont, { textX, box.getY() + k, e, std::min (box.getHeight() - k, 20) }, left, "source detail",
             r.on ? P::textDim : P::textFaint);
    }
}

} // namespace nemra::gui
