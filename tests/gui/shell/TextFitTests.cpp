// The fit check: every page and panel the snapshot program draws, in every built-in theme at
// text scales 1.0 and 1.5 and at the smallest (768 x 480) and default (1228 x 768) window
// sizes, laid out and measured at once (no waiting). The check walks the component tree and
// measures each text with the font and text area the component draws it with: labels, text
// and toggle buttons through the look-and-feel, the project's captioned controls and painted
// texts through their TextSource lists. A text fails when it needs more width or height than
// its area gives it, when a parent cuts it off, or when it overlaps another text or a mark.
#include "GuiTestSupport.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "gui/lab/ArpPage.h"
#include "gui/lab/ClipPage.h"
#include "gui/lab/LabPages.h"
#include "gui/lab/LabToolViews.h"
#include "gui/shell/AppearancePanel.h"
#include "gui/shell/GuideOverlay.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/Animation.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/NemraEditor.h"
#include "gui/shell/TextFit.h"
#include "gui/shell/ThemeStore.h"
#include "gui/sound/FilterPanel.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/FxPicker.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/MatrixPage.h"
#include "gui/sound/Meters.h"
#include "gui/sound/ModStrip.h"
#include "gui/sound/NoiseSubPanels.h"
#include "gui/sound/OscPage.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/OutEditor.h"
#include "gui/sound/SignalBlocks.h"
#include "gui/sound/ToolsPanel.h"
#include "gui/sound/VoicingPanel.h"
#include "plugin/NemraProcessor.h"
#include "update/UpdateManager.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <tuple>
#include <typeinfo>

namespace textFitTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Asks for the dynamic type, so a component held as a plain juce::Component reference still gives
// its most derived class. When demangling fails, the raw typeid name is used. Both namespace
// prefixes are removed wherever they occur, template arguments included.
juce::String className (const juce::Component& c)
{
    int status = 0;
    char* name = abi::__cxa_demangle (typeid (c).name(), nullptr, nullptr, &status);
    juce::String result (status == 0 && name != nullptr ? name : typeid (c).name());
    // __cxa_demangle returns a malloc'ed buffer that the caller owns. The juce::String has copied
    // it by now, and free accepts the null of a failed demangling.
    std::free (name);
    return result.replace ("nemra::gui::", "").replace ("juce::", "");
}

/** A readable path of a component below the root: class names, with the caption or text of
    the component when it has one. */
juce::String describe (const juce::Component& root, const juce::Component& c)
{
    // Collected from the component upwards and inserted at the front, so the outermost parent
    // comes first. The root itself is left out: describing the root gives an empty string.
    juce::StringArray parts;
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        parts.insert (0, className (*p));
    // Keeps the four innermost names, so a component six levels below the root loses the two
    // outermost.
    while (parts.size() > 4)
        parts.remove (0);
    return parts.joinIntoString (" > ");
}

// Formats a width and height for the messages with one decimal: (61.5, 19) becomes "61.5 x 19.0".
juce::String size (juce::Point<float> need)
{
    return juce::String (need.x, 1) + " x " + juce::String (need.y, 1);
}

/** A graphics context that draws nothing and records where glyphs go: the fit check paints each
    component into one to find the texts it draws and does not report. */
class GlyphRecorder final : public juce::LowLevelGraphicsContext
{
public:
    // One recorded glyph. The position has gone through the context's transform, while height and
    // ascent are those of the font as set, without any scaling from a transform.
    struct Glyph
    {
        juce::Point<float> origin; // on the baseline, in the component's coordinates
        float height;
        float ascent;
    };

    // The first state is the base that states.back() relies on, so the stack must hold at least
    // one entry. Its clip is the component's own bounds: a glyph painted wholly outside them is
    // not recorded.
    explicit GlyphRecorder (juce::Rectangle<int> bounds) { states.push_back ({ {}, bounds.toFloat(), juce::Font (12.0f) }); }

    std::vector<Glyph> glyphs;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { addTransform (juce::AffineTransform::translation (o.toFloat())); }
    // The new transform applies before the ones already set, as nested drawing code expects. After
    // an origin of (10, 5), a translation by (3, 0) takes the point (0, 0) to (13, 5).
    void addTransform (const juce::AffineTransform& t) override { state().transform = t.followedBy (state().transform); }
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return clipTo (r.toFloat()); }
    // The clip is a single rectangle, so a list or a path counts as its bounding box, and excluded
    // rectangles and image masks are ignored. The clip can thus be larger than the real one: at
    // worst an extra glyph is recorded, rather than a drawn one missed.
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return clipTo (r.getBounds().toFloat()); }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { clipTo (p.getBoundsTransformed (t)); }
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    // The question comes in the caller's coordinates while the clip is kept in the component's, so
    // the rectangle is transformed before the two are compared.
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return state().clip.intersects (device (r.toFloat())); }
    juce::Rectangle<int> getClipBounds() const override
    {
        // The stored clip is taken back through the inverse transform, because paint code expects
        // the clip bounds in its current coordinates. Rounding goes outwards, so no partly visible
        // pixel is lost.
        return states.back().clip.transformedBy (states.back().transform.inverted()).getSmallestIntegerContainer();
    }
    bool isClipEmpty() const override { return states.back().clip.isEmpty(); }
    void saveState() override { states.push_back (states.back()); }
    void restoreState() override
    {
        // The base state stays even if paint code restores once too often, which keeps
        // states.back() valid.
        if (states.size() > 1)
            states.pop_back();
    }
    // A layer is treated as a plain save and restore. Its opacity is dropped, so texts painted in
    // a see-through layer are recorded like others.
    void beginTransparencyLayer (float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }
    void setFill (const juce::FillType&) override {}
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override {}
    void fillRect (const juce::Rectangle<float>&) override {}
    void fillRectList (const juce::RectangleList<float>&) override {}
    void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>&) override {}
    void setFont (const juce::Font& f) override { state().font = f; }
    const juce::Font& getFont() override { return state().font; }
    // Takes the glyph's origin through its own transform and then the state's, and records it if a
    // rough box around it touches the clip. The box rises from the baseline by the ascent and is
    // 0.3 of the font height wide, at least 1 pixel: 4.8 pixels for a 16 pixel font. The glyph's
    // real outline is not needed.
    void drawGlyph (int, const juce::AffineTransform& t) override
    {
        const auto& s = state();
        float x = 0.0f, y = 0.0f;
        t.followedBy (s.transform).transformPoint (x, y);
        const float h = s.font.getHeight(), a = s.font.getAscent();
        if (s.clip.intersects (juce::Rectangle<float> (x, y - a, std::max (1.0f, 0.3f * h), h)))
            glyphs.push_back ({ { x, y }, h, a });
    }

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::Rectangle<float> clip; // in the component's coordinates
        juce::Font font;
    };
    State& state() { return states.back(); }
    juce::Rectangle<float> device (juce::Rectangle<float> r) const { return r.transformedBy (states.back().transform); }
    // Narrows the clip and tells whether anything is left of it. Within one saved state the clip
    // can only shrink; it grows again when restoreState drops that state.
    bool clipTo (juce::Rectangle<float> r)
    {
        state().clip = state().clip.getIntersection (device (r));
        return ! state().clip.isEmpty();
    }
    std::vector<State> states;
};

/** The glyphs a component's own paint draws (not its children's), in its coordinates. */
std::vector<GlyphRecorder::Glyph> glyphsPainted (juce::Component& c)
{
    // Calls the two paint methods directly instead of painting the whole component, so children
    // stay out of the recording and can be checked on their own turn in the walk.
    GlyphRecorder recorder (c.getLocalBounds());
    {
        // The Graphics object refers to the recorder and is gone before the glyphs are moved out.
        juce::Graphics g (recorder);
        c.paint (g);
        c.paintOverChildren (g);
    }
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself.
    return std::move (recorder.glyphs);
}

// Counts the component itself as well as its parents, so both a text editor and the parts it is
// built from answer true.
bool insideTextEditor (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (dynamic_cast<const juce::TextEditor*> (p) != nullptr)
            return true;
    return false;
}

// A text or mark found in the walk, with its place in the root. The owner is a plain pointer, so a
// Placed is valid only while the checked tree stands unchanged.
struct Placed
{
    const juce::Component* owner;
    DrawnText text;
    juce::Rectangle<float> box;     // in the root's coordinates
    juce::Rectangle<float> visible; // the owner's bounds cut by its parents', in the root's coordinates
};

/** Walks a laid-out tree and reports the texts that do not fit. */
class FitCheck
{
public:
    FitCheck (juce::Component& rootComponent, const juce::String& caseName) : root (rootComponent), name (caseName) {}

    // Works in three passes. The walk fills `placed` and already reports glyphs that no listed
    // text accounts for; then each text is judged alone, and last against the others, which needs
    // the complete list. The lists are not cleared here, so a FitCheck is made for one run.
    void run()
    {
        walk (root, root.getLocalBounds().toFloat());
        for (auto& p : placed)
            checkOne (p);
        checkOverlaps();
    }

    juce::Component& root;
    juce::String name;
    std::vector<Placed> placed;
    // `problems` make the test fail, whereas `elided` collects shortened texts that are accepted
    // because a tooltip holds them in full.
    juce::StringArray problems, elided;
    /** Overlays over the root (menus, messages, the tour): checked as roots of their own. */
    std::vector<juce::Component*> overlays;
    // Texts judged by checkOne; marks are not counted.
    int measured = 0;

private:
    // Visits the tree from parent to child, with `clip` as the part of the root that the parents
    // leave visible. The root's own texts are not collected, only those of the components below
    // it.
    void walk (juce::Component& c, juce::Rectangle<float> clip)
    {
        // getLocalArea converts through every parent in between, transforms included, so all areas
        // can be compared in the root's coordinates.
        const auto bounds = root.getLocalArea (&c, c.getLocalBounds().toFloat());
        const auto visible = clip.getIntersection (bounds);
        if (&c != &root)
        {
            std::vector<DrawnText> texts;
            textsOf (c, texts);
            // A mark is kept even without text, since other texts must not run into it. A blank
            // text takes part in nothing and is dropped.
            for (auto& t : texts)
                if (t.mark || t.text.trim().isNotEmpty())
                    placed.push_back ({ &c, t, root.getLocalArea (&c, textBox (t)), visible });
            // A component with no visible part is not painted into the recorder. The texts it
            // lists have still been placed, and checkOne judges them.
            if (! visible.isEmpty())
                checkReported (c, texts);
        }
        // Hidden, practically transparent and empty children show the player nothing, and their
        // whole subtrees are skipped with them.
        for (auto* child : c.getChildren())
            if (child->isVisible() && child->getAlpha() > 0.01f && ! child->getBounds().isEmpty())
            {
                // An overlay lies over the page on purpose. Walked as part of it, its texts would
                // be reported as overlapping those underneath, so it is set aside for a check with
                // itself as the root.
                if ((bool) child->getProperties()["nemraOverlay"])
                    overlays.push_back (child);
                else
                    walk (*child, visible);
            }
    }

    /** Every glyph the component paints lies in a text it reports, drawn in that text's font:
        a text drawn in `paint` that the component does not list is found here. */
    void checkReported (juce::Component& c, const std::vector<DrawnText>& texts)
    {
        // The parts of a text editor are exempt from the comparison of painted glyphs with listed
        // texts; texts listed for them are still measured.
        if (insideTextEditor (c))
            return;
        // Grouping turns a forgotten line of text into one problem with a glyph count instead of a
        // problem per glyph. The height is stored in tenths as an integer, so 12.5 pixels has the
        // key 125.
        std::map<std::pair<int, int>, int> unreported; // (baseline, font height x 10) -> glyphs
        for (const auto& glyph : glyphsPainted (c))
        {
            // A point within the glyph's body rather than on the baseline, which can lie on the
            // edge of a box. An origin of (20, 30) with an ascent of 12 gives (20.5, 24).
            const juce::Point<float> middle (glyph.origin.x + 0.5f, glyph.origin.y - 0.5f * glyph.ascent);
            bool found = false;
            // A listed text accounts for the glyph if its font height differs by less than 0.6
            // pixels and its box, grown by 3 pixels on all sides, holds the point. Height alone
            // would let a text listed in the wrong place pass, and place alone one listed in the
            // wrong font.
            for (const auto& t : texts)
                if (! t.mark && std::abs (t.font.getHeight() - glyph.height) < 0.6f && textBox (t).expanded (3.0f).contains (middle))
                {
                    found = true;
                    break;
                }
            if (! found)
                ++unreported[{ juce::roundToInt (glyph.origin.y), juce::roundToInt (glyph.height * 10.0f) }];
        }
        for (const auto& [where, count] : unreported)
            problems.add (describe (root, c) + ": paints " + juce::String (count) + " glyph" + (count == 1 ? "" : "s") + " in a font of "
                          + juce::String (where.second / 10.0f, 1) + " px on the baseline at y " + juce::String (where.first)
                          + " that it does not report");
    }

    // Line breaks are written as \n to keep a problem on one line. The finished string is also the
    // key under which Report gathers the cases, so it must come out the same whenever the same
    // problem recurs.
    void report (const Placed& p, const juce::String& problem)
    {
        problems.add (describe (root, *p.owner) + " \"" + p.text.text.replace ("\n", "\\n") + "\" (" + p.text.role + "): " + problem);
    }

    /** The tooltips a player finds over the text: the component's, its children's (a knob's
        slider) and its parents'. */
    static juce::String tooltipOf (const juce::Component* owner)
    {
        // Looks at the direct children and then at the owner and all its parents, going past the
        // checked root up to the top of the tree.
        juce::StringArray tips;
        auto add = [&tips] (const juce::Component* c)
        {
            // JUCE declares getTooltip without const, while the check holds its components as
            // const; the cast bridges the two.
            if (auto* client = dynamic_cast<const juce::TooltipClient*> (c))
                tips.add (const_cast<juce::TooltipClient*> (client)->getTooltip());
        };
        for (auto* child : owner->getChildren())
            add (child);
        for (auto* c = owner; c != nullptr; c = c->getParentComponent())
            add (c);
        return tips.joinIntoString ("\n");
    }

    // Judges one text alone: first whether its area is large enough, then whether that place is
    // really shown. A text failing the first test skips the second, so it is reported once.
    void checkOne (const Placed& p)
    {
        if (p.text.mark)
            return;
        ++measured;
        const auto need = textNeed (p.text);
        const auto area = p.text.area;
        if (! textFits (p.text))
        {
            if (p.text.elides)
            {
                // Elided only where nothing else fits, with the whole text as the tooltip.
                auto tips = tooltipOf (p.owner);
                // Some components give a different tooltip at each position, so they are asked for
                // the one at the middle of this text's area.
                if (auto* client = dynamic_cast<const TextTooltipClient*> (p.owner))
                    tips << "\n" << client->tooltipAt (p.text.area.getCentre());
                // The tooltip may hold more than the text and may differ in case, but the whole
                // text must be in it. A shortened text that passes is noted for the log and is no
                // failure.
                if (! tips.containsIgnoreCase (p.text.text))
                    report (p, "cut short without its full text as tooltip");
                else
                    elided.addIfNotAlreadyThere (describe (root, *p.owner) + " \"" + p.text.text + "\" (" + p.text.role + ")");
            }
            else if (p.text.maxLines > 1)
                report (p, "needs " + juce::String (wrappedLineCount (p.text.font, p.text.text, (float) area.getWidth()))
                               + " lines (" + size (need) + " px), has " + juce::String (p.text.maxLines) + " lines in "
                               + juce::String (area.getWidth()) + " x " + juce::String (area.getHeight()));
            else
                report (p, "needs " + size (need) + " px, has " + juce::String (area.getWidth()) + " x " + juce::String (area.getHeight()));
            // Also reached by accepted shortened texts: their full box is wider than what is
            // drawn, so the test for cutting off would not suit them.
            return;
        }
        // The text's box, as drawn, must lie in what its component and parents show.
        const auto box = p.box.withWidth (std::min (p.box.getWidth(), (float) area.getWidth()));
        // One pixel of tolerance on each side keeps rounding between the coordinate systems from
        // being reported.
        if (! p.visible.expanded (1.0f).contains (box))
            report (p, "cut off by its component or a parent (text at " + juce::String (box.getX(), 1) + ", "
                           + juce::String (box.getY(), 1) + ", " + size ({ box.getWidth(), box.getHeight() })
                           + ", shown area " + juce::String (p.visible.getX(), 1) + ", " + juce::String (p.visible.getY(), 1)
                           + ", " + size ({ p.visible.getWidth(), p.visible.getHeight() }) + ")");
    }

    // Compares each pair once, across the whole tree and not only among siblings, so texts of
    // unrelated components that land on each other are found too.
    void checkOverlaps()
    {
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j)
            {
                const auto& a = placed[i];
                const auto& b = placed[j];
                // An alternative is left out of overlaps altogether, and two marks may touch. A
                // pair with a single mark goes on, as a text must keep clear of it.
                if (a.text.alternative || b.text.alternative || (a.text.mark && b.text.mark))
                    continue;
                // Four pixels apart at least side by side (a space); line boxes may meet above and below.
                const auto overlap = a.box.expanded (2.0f, 0.0f).getIntersection (b.box.expanded (2.0f, 0.0f));
                // Each box was grown by 2 pixels at both sides. A text ending at x 100 and one
                // starting at 103 therefore overlap by 1 pixel and are reported; starting at 104
                // they do not. Up to half a pixel across and one pixel down is tolerated.
                if (overlap.getWidth() > 0.5f && overlap.getHeight() > 1.0f)
                {
                    // The problem is filed under a text, never under a mark. Pairs of two marks
                    // were skipped above, so if `a` is the mark, `b` is a text.
                    const auto& text = a.text.mark ? b : a;
                    const auto& other = a.text.mark ? a : b;
                    report (text, "overlaps " + describe (root, *other.owner) + " \"" + other.text.text.replace ("\n", "\\n") + "\" ("
                                      + other.text.role + ") by " + size ({ overlap.getWidth(), overlap.getHeight() }) + " px");
                }
            }
    }
};

// Steps the manual clock until no animation runs, so components are measured where they come to
// rest. The limit of 120 steps of 16 ms, 1.92 seconds of clock time, keeps an animation that does
// not end from hanging the test.
void settle (test::ManualClock& clock)
{
    for (int i = 0; i < 120 && anim::runningCount() > 0; ++i)
    {
        clock.advance (16.0);
        anim::tick();
    }
}

// Fields that are not passed keep their defaults; a strum marker is made by setting its kind
// afterwards.
SeqNote seqNote (double start, double length, int note, float velocity)
{
    SeqNote n;
    n.start = start;
    n.length = length;
    n.note = note;
    n.velocity = velocity;
    return n;
}

/** The snapshot program's sequencer content: a drawn arpeggio, named slots, clips of one,
    three and seventeen notes with a strum marker. */
void fillSequencer (SequencerSettings& s)
{
    auto& arp = s.arps[0];
    arp.shape = kArpShapePattern;
    arp.range = 1;
    arp.patternLength = 2.0;
    const int steps[] = { 0, 3, 7, 12, 7, 3, -5, 0 };
    // Eight steps of 0.25 fill the pattern length of 2.0 exactly. The velocities rise from 0.4 to
    // 0.89, so the bars are drawn at different heights.
    for (int i = 0; i < 8; ++i)
        arp.pattern.push_back (seqNote (i * 0.25, 0.25, steps[i], 0.4f + 0.07f * (float) i));
    s.arps[1].shape = 2;
    s.arps[2].name = "Bass run";
    s.arps[4].shape = 13;
    auto& clip = s.clips[0];
    clip.name = "Chord stabs";
    // Four chords of four notes make sixteen; the marker below is the seventeenth. Every second
    // chord is half a unit late, which puts the starts at 0, 1.5, 2 and 3.5.
    for (int bar = 0; bar < 4; ++bar)
        for (int n : { 60, 64, 67, 71 })
            clip.notes.push_back (seqNote (bar * 1.0 + (bar % 2) * 0.5, 0.5, n, 0.7f));
    auto marker = seqNote (2.0, 0.0, 60, 0.5f);
    marker.strumKind = 1;
    clip.notes.push_back (marker);
    s.clips[1].notes = { seqNote (0.0, 1.0, 48, 0.8f), seqNote (1.0, 1.0, 43, 0.7f), seqNote (2.0, 2.0, 45, 0.9f) };
    s.clips[3].notes = { seqNote (0.0, 0.25, 72, 0.5f) };
    s.spanClip = 1;
}

void addRoutes (NemraProcessor& proc)
{
    // The routes' sources and destinations are written through a patch edit, while the amounts go
    // into the parameter store.
    proc.editPatch ([] (Patch& p)
    {
        const auto& r = paramRegistry();
        // Source, auxiliary source and destination id of each route. Destinations are looked up by
        // id, so the table does not depend on the order of the registry.
        const std::tuple<int, int, const char*> routes[] = { { 5, 0, "filt1.freq" }, { 1, 15, "oscA.level" }, { 21, 0, "filt1.reso" },
                                                             { 6, 0, "global.morphX" } };
        for (size_t i = 0; i < std::size (routes); ++i)
        {
            auto& slot = p.modSlots[i];
            slot.source = (ModSource) std::get<0> (routes[i]);
            slot.auxSource = (ModSource) std::get<1> (routes[i]);
            slot.dest = r.indexOf (std::get<2> (routes[i]));
        }
    });
    // Covers a positive, a negative and a full amount. The fourth route gets none here and keeps
    // the amount it has.
    for (const auto& [slot, amount] : { std::pair<int, float> { 0, 45.0f }, { 1, -30.0f }, { 2, 100.0f } })
        proc.store.set (paramRegistry().valueIndex (ModuleType::mod, slot, 0), amount);
}

void fillRack (NemraProcessor& proc)
{
    proc.editPatch ([] (Patch& p)
    {
        // Every unit takes a new id, so calling fillRack again does not produce two units with the
        // same one.
        auto unit = [] (FxType k) { return fx::createFx (k, fx::nextFxId()); };
        p.racks[0].push_back ({ unit (FxType::Distortion), {} });
        // A splitter with two lanes, the first holding two effects and the second one, so nested
        // rows are measured as well. The units are appended: what is already in the rack stays in
        // front.
        p.racks[0].push_back ({ unit (FxType::SplitterLH), { { { unit (FxType::Delay), {} }, { unit (FxType::Chorus), {} } },
                                                             { { unit (FxType::Reverb), {} } } } });
        p.racks[0].push_back ({ unit (FxType::Equalizer), {} });
    });
}

void describePatch (NemraProcessor& proc)
{
    proc.editPatch ([] (Patch& p)
    {
        p.name = "Glass Cathedral Pad";
        p.author = "Mira Solen";
        p.source = "Vital";
        p.description = "A slow, shimmering pad built from two detuned wavetables, a comb filter swept by LFO 2 and a long reverb.";
        p.macroNames[0] = "Brightness";
        p.macroNames[1] = "Space";
        // Longer than the other names on purpose, to show whether the place for it shortens the
        // text properly or lets it run out.
        p.noiseSampleRef.name = "Vinyl crackle with a rather long name";
        for (int i = 1; i <= 6; ++i)
            p.notes.add ("Import note " + juce::String (i) + ": the stereo spread of unison voices is approximated");
    });
}

/** Runs the check on a laid-out root and gathers what it found under the case's name. */
struct Report
{
    // Adds one laid-out state to the totals. The same problem from many themes or pages is kept
    // once, with the cases listed beside it. Because the message holds the measured sizes, a text
    // that falls short by a different amount in another case is a separate entry.
    void check (juce::Component& root, const juce::String& caseName)
    {
        FitCheck fit (root, caseName);
        fit.run();
        measured += fit.measured;
        ++cases;
        for (const auto& p : fit.problems)
        {
            if (! failures.contains (p))
                failures.add (p);
            casesOf[p].add (caseName);
        }
        for (const auto& e : fit.elided)
            elided.addIfNotAlreadyThere (e);
        // Overlays are checked by the same method, so one inside another is found as well. They
        // count as cases of their own, and ", overlay" is added to the name at each level.
        for (auto* overlay : fit.overlays)
            check (*overlay, caseName + ", overlay");
    }

    /** Each failing text once, with the cases (theme | text scale | window size | page) it fails in. */
    juce::String failureList() const
    {
        // Names at most three cases for each problem. With five it reads "in 5 cases: a; b; c;
        // ...". The lookup with at() cannot fail, as check() adds a case whenever it adds a
        // failure.
        juce::String out;
        for (const auto& f : failures)
        {
            const auto& in = casesOf.at (f);
            out << f << "\n      in " << in.size() << " case" << (in.size() == 1 ? "" : "s") << ": " << in[0];
            for (int i = 1; i < std::min (3, in.size()); ++i)
                out << "; " << in[i];
            if (in.size() > 3)
                out << "; ...";
            out << "\n";
        }
        return out;
    }

    juce::StringArray failures, elided;
    std::map<juce::String, juce::StringArray> casesOf;
    int measured = 0, cases = 0;
};

/** A standalone panel on a stage of the window colour, at the size the snapshot program draws it. */
struct Stage : juce::Component
{
    explicit Stage (juce::LookAndFeel& lnf) { setLookAndFeel (&lnf); }
    ~Stage() override
    {
        // The children are detached while `owned` still keeps them alive. The look-and-feel
        // belongs to the caller and is let go here, since JUCE expects no component to use one
        // when it is destroyed.
        removeAllChildren();
        setLookAndFeel (nullptr);
    }
    // The order counts: as a child of the stage the component finds the stage's look-and-feel, the
    // change message lets it take over fonts and colours, and only then do the bounds lay it out
    // with them. The returned reference stays valid, because moving the pointer does not move the
    // component.
    juce::Component& add (std::unique_ptr<juce::Component> c, juce::Rectangle<int> bounds)
    {
        auto& ref = *c;
        addAndMakeVisible (ref);
        ref.sendLookAndFeelChange();
        ref.setBounds (bounds);
        owned.push_back (std::move (c));
        return ref;
    }
    std::vector<std::unique_ptr<juce::Component>> owned;
};

/** Levels for the Lab's level shapes. */
std::vector<float> ramp (size_t n)
{
    // The values jump about in a cycle of 13 and are the same on every run. The indices 0, 1, 2, 3
    // give the steps 0, 7, 1, 8 and so levels between 0.2 and about 0.94, which draw as an uneven
    // shape.
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.2f + 0.8f * (float) ((i * 7) % 13) / 13.0f;
    return v;
}

/** The Lab's tool views holding results made by hand (no analysis runs), with long names. */
void fillLab (LabPage& page)
{
    auto& match = *page.matchView;
    match.source.overview = ramp (512);
    match.source.cycles = { ramp (2048), ramp (2048), ramp (2048) };
    match.source.pitchHz = 196.0f;
    match.hasResult = true;
    match.score = 87.0f;
    match.zone.label = "A plucked string recorded close with a long file name.wav";
    match.status = "No steady pitch (a drum, a noise): the sound itself goes into the sampler, with its envelope";

    auto& search = *page.searchView;
    search.queryName = "Pluck.wav";
    // The first row has the long name and the second the long folder, so each column is tested by
    // itself. The scores fall from 93 to 34.5.
    for (int i = 0; i < 10; ++i)
        search.results.push_back ({ "/presets/p" + juce::String (i) + ".nemrapreset",
                                    i == 0 ? "A very long preset name that goes on and on" : "Glass Pluck " + juce::String (i),
                                    i == 1 ? "Factory presets with a long folder name" : "Keys", 93.0f - 6.5f * (float) i });
    // A JUCE list box does not notice that its model has grown; without this call the ten new rows
    // would not be laid out.
    search.resultList.updateContent();

    auto& family = *page.familyView;
    for (int i = 0; i < 4; ++i)
        family.memberShapes[(size_t) i] = ramp (72);
    family.hasFamily = true;
    family.status = "Saved in Nemra/Presets/Families/Glass Cathedral Pad";

    auto& evolve = *page.evolveView;
    // Variations and shapes are filled in step, one shape for each variation.
    for (int i = 0; i < 6; ++i)
    {
        evolve.variations.push_back (makeInitPatch());
        evolve.shapes.push_back (ramp (72));
    }
    evolve.generation = 12;

    ChopResult chops;
    chops.name = "Break";
    // Consistent with the tempo below: two bars at 120 BPM are eight beats of half a second, which
    // is 4 seconds or 176400 frames at 44100 Hz.
    chops.frames = 4 * 44100;
    chops.overview = ramp (512);
    chops.tempoFound = true;
    chops.bpm = 120.0;
    chops.bars = 2;
    chops.key = 9;
    for (int k = 0; k < 24; ++k)
    {
        Chop c;
        // Neighbouring chops share a border, so the 24 pieces of 7350 frames cover the sound
        // without a gap. The kinds take turns through 0, 1 and 2.
        c.start = k * chops.frames / 24;
        c.end = (k + 1) * chops.frames / 24;
        c.step = k;
        c.kind = k % 3;
        c.strength = 0.5f;
        chops.chops.push_back (c);
    }
    auto& flip = *page.flipView;
    flip.setChopResult (std::move (chops));
    flip.zone.label = "Break.wav";

    auto& groove = *page.grooveView;
    groove.groove.steps = ramp (32);
    groove.groove.shape = ramp (256);
    groove.groove.bars = 2;
    groove.loaded = true;
    groove.status = "2 bars at 120.0 BPM - 32 hits";

    auto& freeze = *page.freezeView;
    freeze.capture.audio.setSize (2, 48000);
    // Resizing a JUCE buffer does not promise silent samples, so it is cleared to keep the drawing
    // the same on every run.
    freeze.capture.audio.clear();
    freeze.capture.sampleRate = 48000.0;
    freeze.levels = ramp (200);
    freeze.captured = true;
    freeze.selStart = 0.9;
    freeze.status = "Frozen: 8.00 s of Nemra's output, the last moment selected";

    auto& chords = *page.chordsView;
    chords.edit ([] (ChordSettings& c)
    {
        c.on = true;
        c.shape = chordShapeIntervals (3);
        c.voicing = 1;
    });
    chords.previewKey = 62;
    chords.status = "Learned: D3 F#3 A3 C#4";
}

/** A patch whose first macros drive knobs, one with a long name. */
void addMacroRoutes (NemraProcessor& proc)
{
    // Two successive macro sources drive a knob each. Only source and destination of the first two
    // slots are set; the slots' other fields stay as they are.
    proc.editPatch ([] (Patch& p)
    {
        p.macroNames[0] = "Brightness and air";
        const auto& r = paramRegistry();
        p.modSlots[0].source = modsrc::macro1;
        p.modSlots[0].dest = r.indexOf ("filt1.freq");
        p.modSlots[1].source = modsrc::macro1 + 1;
        p.modSlots[1].dest = r.indexOf ("oscA.level");
    });
}

void checkEditor (Report& report, const juce::String& where, test::ManualClock& clock)
{
    // One processor and one editor serve all the cases here, which saves building them again but
    // makes the order matter: each case starts from the state the previous one left.
    NemraProcessor proc;
    describePatch (proc);
    proc.editSequencer (fillSequencer);
    NemraEditor editor (proc);
    auto& content = editor.getContent();
    // Pages, editors and Lab views switch without their cross-fades: the check measures where
    // they end, and the fades' snapshots would cost most of its time.
    content.labPage->crossFade = [] (juce::Component&, int, float, float) {};
    // Hiding the outgoing page first keeps the cross-fade out of the switch. The timer callback is
    // called by hand because nothing here waits for a real timer, and the page must have taken up
    // the current state before it is measured.
    auto show = [&] (int page)
    {
        content.pages[(size_t) content.currentPage]->setVisible (false);
        content.showPage (page);
        editor.timerCallback();
        settle (clock);
    };
    // The default size comes last on purpose: the cases after the loop run at the size left here
    // and name it as 1228 x 768.
    for (const auto& [w, h] : { std::pair<int, int> { 768, 480 }, { 1228, 768 } })
    {
        editor.setSize (w, h);
        const auto at = where + " | " + juce::String (w) + " x " + juce::String (h);

        // The Sound page with each editor the snapshot program opens.
        show (0);
        auto& sound = *content.soundPage;
        // The effect editor needs a unit to show, so two effects are added when the block has no
        // rows. The timer callback then lets the editor take up the change before the rows are
        // read.
        if (sound.fxBlock.rows.empty())
        {
            sound.fxBlock.addFx (FxType::Delay);
            sound.fxBlock.addFx (FxType::Reverb);
            editor.timerCallback();
        }
        // The id of the first effect, or 0 if there is still none. It is handed over for every
        // kind of editor below.
        const int unit = sound.fxBlock.rows.empty() ? 0 : (int) sound.fxBlock.rows.front().unit->id;
        for (const auto& [kind, index, name] : { std::tuple { 0, 0, "oscillator" }, std::tuple { 0, 3, "sub" }, std::tuple { 0, 4, "noise" },
                                                 std::tuple { 1, 0, "filter" }, std::tuple { 2, 0, "effect" }, std::tuple { 3, 0, "output" },
                                                 std::tuple { 4, 5, "LFO" }, std::tuple { 4, 14, "macros" }, std::tuple { 4, 15, "voicing" },
                                                 std::tuple { 4, 0, "envelope" } })
        {
            // As with the pages, the open editor is hidden first so that no fade runs while the
            // next one is measured.
            if (auto* open = sound.editorFor (sound.openKind(), sound.openIndex()))
                open->setVisible (false);
            sound.showEditor (kind, index, unit);
            editor.timerCallback();
            settle (clock);
            report.check (content, at + " | Sound page, " + name + " editor");
        }

        show (1);
        report.check (content, at + " | Effects page, empty rack");
        show (2);
        report.check (content, at + " | Modulation page, no routes");
        show (3);
        report.check (content, at + " | Arp page");
        show (4);
        report.check (content, at + " | Clip page");
        show (5);
        for (int view = 0; view < LabPage::kNumViews; ++view)
        {
            content.labPage->showView (view);
            editor.timerCallback();
            settle (clock);
            report.check (content, at + " | Lab page, view " + juce::String (view));
        }
        show (6);
        report.check (content, at + " | Global page");

        // With content: effects with a splitter, routes.
        fillRack (proc);
        addRoutes (proc);
        show (1);
        // The rows must exist before one can be selected, so this comes after the rack is filled
        // and the page shown.
        content.fxPage->selectRow (2);
        settle (clock);
        report.check (content, at + " | Effects page, splitter selected");
        show (2);
        report.check (content, at + " | Modulation page, routes");
        proc.editPatch ([] (Patch& p)
        {
            // Empties the racks and routes again, because fillRack appends. Without this the
            // second window size would start with the units of the first, and the Lab cases below
            // with its routes.
            for (auto& rack : p.racks)
                rack.clear();
            for (auto& slot : p.modSlots)
                slot = {};
        });
    }

    // Once, at the default size: the Lab holding results, the views while a job reads or when
    // none could start, the morph with its corners, and every overlay.
    const auto at = where + " | 1228 x 768";
    // The results are put in at the default size only. View 0 is left out of the loop below and
    // checked at the end, once it has its corners.
    show (5);
    auto& lab = *content.labPage;
    addMacroRoutes (proc);
    fillLab (lab);
    for (int view = 1; view < LabPage::kNumViews; ++view)
    {
        lab.showView (view);
        editor.timerCallback();
        settle (clock);
        report.check (content, at + " | Lab page with results, view " + juce::String (view));
    }
    {
        // The launcher is shared state, not part of this editor. It is kept here and put back
        // before the views are measured, so jobs started by later cases run normally.
        const auto launcher = JobRunner::launchThread;
        // Reports a successful start but drops the job, so the views go on waiting for a result.
        // This holds the "reading" state still for as long as the measuring takes.
        JobRunner::launchThread = [] (std::function<void()>) { return true; }; // jobs that never deliver
        const juce::File recording ("/nemra/Drums 10min.wav");
        lab.grooveView->loadLoop (recording);
        lab.flipView->loadFile (recording);
        lab.searchView->searchFile (recording);
        lab.matchView->load (recording);
        lab.macrosView->makeMacros();
        // Now the start itself is refused, which brings up what the views show when no job could
        // be started.
        JobRunner::launchThread = [] (std::function<void()>) { return false; };
        lab.familyView->make();
        lab.evolveView->generate (false, true);
        JobRunner::launchThread = launcher;
        for (int view : { 1, 2, 3, 5, 7, 8, 9 })
        {
            lab.showView (view);
            editor.timerCallback();
            settle (clock);
            report.check (content, at + " | Lab page, job reading or not started, view " + juce::String (view));
        }
    }
    {
        MutationOptions options;
        // A fixed seed gives the same variations on each run, so the measured texts do not change
        // between runs.
        options.seed = 7;
        proc.generateVariations (options);
        auto corner = proc.getPatch();
        corner.name = "Glass Cathedral Pad with a long name";
        proc.setCorner (3, corner);
        proc.store.setLockFlag (5, kParamLockedByUser);
        // The version is raised after the flag is written, so a reader that compares versions
        // finds the new flag.
        proc.store.lockVersion.fetch_add (1);
        lab.showView (0);
        editor.timerCallback();
        settle (clock);
        report.check (content, at + " | Lab page, morph on with four corners");
    }

    show (0);
    // Every entry opens its overlay, is checked, and is closed before the next. The check is given
    // the whole content: the walk finds the overlay by its property and measures it as a root of
    // its own.
    for (const auto& [name, open] : { std::pair<const char*, std::function<void()>> { "preset menu", [&] { editor.showPresetMenu (nullptr); } },
                                      { "settings menu", [&] { editor.showSettingsMenu (nullptr); } },
                                      { "message", [&] { showMessage (content, "Could not load preset",
                                                                      "cannot read /home/user/Documents/Nemra/Presets/Broken.nemrapreset: the file "
                                                                      "is truncated (expected 48,213 bytes, found 1,024).\nNothing was changed."); } },
                                      { "prompt", [&] { showTextInput (content, "Rename macro", "Macro 1", [] (juce::String) {}); } } })
    {
        open();
        settle (clock);
        report.check (content, at + " | " + name);
        // Closing may be animated too, so the clock runs on until the overlay is gone; otherwise
        // it could still be found in the next case.
        dismissAll (&content);
        settle (clock);
    }
    editor.showWhatsNew (true);
    // Without an open tour the steps are skipped. The steps count from 0 and the case names from
    // 1.
    if (auto* tour = editor.openTour())
        for (int step = 0; step < 7; ++step)
        {
            tour->go (step);
            settle (clock);
            report.check (content, at + " | tour, step " + juce::String (step + 1));
        }
    dismissAll (&content);
    settle (clock);
    // The picker opens from the add button of the effects page, so that page has to be on show
    // first.
    show (1);
    showFxPicker (content.fxPage->addButton, [] (FxType) {});
    settle (clock);
    report.check (content, at + " | effect picker");
    dismissAll (&content);
    settle (clock);
}

void checkUpdatePanels (Report& report, const juce::String& where, test::ManualClock& clock)
{
    // The panel is checked in both states, as they show different texts. The first callback lets
    // animations finish, the second does the measuring.
    for (const bool ready : { false, true })
        test::withUpdatePanel (ready, [&] { settle (clock); }, [&] (NemraEditor& editor)
                               { report.check (editor.getContent(), where + " | update panel, " + (ready ? "ready" : "available")); });
}

void checkPanels (Report& report, const juce::String& where, juce::LookAndFeel& lnf, test::ManualClock& clock)
{
    // Builds each panel with a processor of its own, so settings of one case do not reach the
    // next. The declaration order matters: the stage goes first at the end, then the context its
    // panels refer to, then the processor.
    auto stage = [&] (const juce::String& name, int w, int h, auto&& build)
    {
        NemraProcessor proc;
        UiContext ctx (proc);
        Stage s (lnf);
        s.setSize (w, h);
        build (s, proc, ctx);
        // Refreshed after `build`, so that what it changed in the processor has reached the panels
        // before they are measured.
        ctx.refresh();
        settle (clock);
        report.check (s, where + " | " + name);
    };

    stage ("filter panel", 620, 270, [] (Stage& s, NemraProcessor&, UiContext& ctx) { s.add (std::make_unique<FilterPanel> (ctx, 0), { 10, 10, 600, 250 }); });
    stage ("noise and sub panels", 1080, 240, [] (Stage& s, NemraProcessor&, UiContext& ctx)
    {
        s.add (std::make_unique<NoisePanel> (ctx), { 10, 10, 520, 220 });
        s.add (std::make_unique<SubPanel> (ctx), { 540, 10, 520, 220 });
    });
    stage ("voicing panel", 1202, 280, [] (Stage& s, NemraProcessor&, UiContext& ctx) { s.add (std::make_unique<VoicingPanel> (ctx), { 10, 10, 1182, 260 }); });
    for (int item : { 0, 4, 14, 15 })
        stage ("modulation strip, item " + juce::String (item), 1202, 512, [item] (Stage& s, NemraProcessor&, UiContext& ctx)
        {
            // add() returns the base class. Casting to a reference throws on a wrong type, where a
            // pointer would quietly be null.
            auto& strip = dynamic_cast<ModStrip&> (s.add (std::make_unique<ModStrip> (ctx), { 10, 10, 1182, 492 }));
            strip.showItem (item);
        });
    stage ("signal blocks", 1010, 512, [] (Stage& s, NemraProcessor& proc, UiContext& ctx)
    {
        describePatch (proc);
        s.add (std::make_unique<FilterBlock> (ctx), { 10, 10, 300, 492 });
        s.add (std::make_unique<ModDock> (ctx), { 320, 10, 310, 492 });
        s.add (std::make_unique<OutBlock> (ctx), { 640, 10, 360, 260 });
        s.add (std::make_unique<OutBlock> (ctx), { 640, 280, 360, 222 });
    });
    stage ("global page", 1536, 812, [] (Stage& s, NemraProcessor& proc, UiContext& ctx)
    {
        describePatch (proc);
        s.add (std::make_unique<GlobalPage> (ctx), { 0, 0, 1536, 812 });
    });
    stage ("theme builder", 480, 580, [] (Stage& s, NemraProcessor&, UiContext&)
    { s.add (makeThemeBuilder (theme::current(), false), { 12, 12, 440, 540 }); });
    stage ("output editor", 1206, 516, [] (Stage& s, NemraProcessor&, UiContext& ctx) { s.add (std::make_unique<OutEditor> (ctx), { 12, 12, 1182, 492 }); });
    for (int type = 0; type < 9; ++type)
        stage ("oscillator panel, type " + juce::String (type), 1206, 516, [type] (Stage& s, NemraProcessor& proc, UiContext& ctx)
        {
            // Set before the panel is made, so the panel is built and laid out for this type from
            // the start.
            proc.store.set (paramRegistry().indexOf ("oscA.type"), (float) type);
            s.add (std::make_unique<OscPanel> (ctx, 0), { 12, 12, 1182, 492 });
        });
}

} // namespace

// One theme at one text scale per test, so CTest runs the cases in parallel and each stays well
// inside its time-out on a busy machine.
class TextFitCase : public ::testing::TestWithParam<std::tuple<int, float>>
{
};

// Theme, colours and text scale are set before any component is built, because components pick up
// fonts and sizes while being laid out. The three checks then share one report, so a failure lists
// what went wrong in all of them together.
TEST_P (TextFitCase, EveryTextFitsItsAreaAtBothWindowSizes)
{
    const auto [themeIndex, scale] = GetParam();
    const auto themes = theme::builtIns();
    // Stops the test here rather than reading past the end of the list below.
    ASSERT_LT (themeIndex, (int) themes.size());
    test::CleanAppearance appearance;
    test::ManualClock clock;
    NemraLookAndFeel lnf;
    Report report;
    theme::select (themes[(size_t) themeIndex]);
    lnf.applyThemeColours();
    theme::setTextScale (scale);
    const auto where = themes[(size_t) themeIndex].name + " | text " + juce::String (scale, 1);
    checkEditor (report, where, clock);
    checkUpdatePanels (report, where, clock);
    checkPanels (report, where, lnf, clock);

    std::cout << "[ fit      ] " << report.measured << " texts measured in " << report.cases << " cases\n";
    // Shortened texts do not fail the test, but they are printed so that a new one is noticed.
    for (const auto& e : report.elided)
        std::cout << "[ elided   ] " << e << ", with its full text as tooltip\n";
    // Guards against an empty success: if the walk stopped finding texts, there would be no
    // failures either.
    EXPECT_GT (report.measured, 1000);
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures.size() << " texts do not fit:\n" << report.failureList();
}

// The range excludes its end, so each theme index appears once with each of the two scales.
// GoogleTest allows letters, digits and underscores in these names and needs them unique. Just the
// letters of the theme's name are kept, so a theme called "Deep Blue" at 1.5 becomes
// "DeepBlue_Text15"; two themes must therefore differ in their letters.
INSTANTIATE_TEST_SUITE_P (EveryThemeAndTextScale, TextFitCase,
                          ::testing::Combine (::testing::Range (0, (int) theme::builtIns().size()), ::testing::Values (1.0f, 1.5f)),
                          [] (const ::testing::TestParamInfo<std::tuple<int, float>>& info)
                          {
                              auto name = theme::builtIns()[(size_t) std::get<0> (info.param)].name.retainCharacters (
                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
                              return (name + (std::get<1> (info.param) > 1.0f ? "_Text15" : "_Text10")).toStdString();
                          });

TEST (TextFit, MeasuresWithTheComponentsOwnFontAndArea)
{
    test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    theme::setTextScale (1.0f);
    juce::TextButton button ("Remove the selected effect");
    button.setLookAndFeel (&lnf);
    button.setSize (80, 32);
    std::vector<DrawnText> texts;
    textsOf (button, texts);
    ASSERT_EQ (texts.size(), 1u);
    // The text area leaves out 6 pixels at either side: 80 - 12 = 68. This pins the area the
    // look-and-feel draws in, which the fit check depends on.
    EXPECT_EQ (texts[0].area, juce::Rectangle<int> (6, 0, 68, 32));
    EXPECT_FALSE (textFits (texts[0]));
    button.setSize (200, 32);
    // Emptied so that texts[0] is the measurement at the new width and not the earlier one.
    texts.clear();
    textsOf (button, texts);
    EXPECT_TRUE (textFits (texts[0]));
    button.setLookAndFeel (nullptr);

    // A line of the design's 16 pixels holds the caption font at 1.0, not at 1.5.
    DrawnText caption { "Bend up", themeFont (12.5f), { 0, 0, 80, 16 } };
    EXPECT_TRUE (textFits (caption));
    theme::setTextScale (1.5f);
    // The font has to be fetched again, because the caption still holds the one made at scale 1.0.
    // At 1.5 its line needs 19 pixels, 3 more than the row of 16 has.
    caption.font = themeFont (12.5f);
    EXPECT_FALSE (textFits (caption));
    EXPECT_EQ (textLineHeight (caption.font, 16), 19);
}

TEST (TextFit, TheLevelMetersIdleBarsStandOutFromTheHeaderInEveryTheme)
{
    test::CleanAppearance appearance;
    for (const auto& t : theme::builtIns())
    {
        theme::select (t);
        const float a = theme::luminance (LevelMeter::idleColour()), b = theme::luminance (Palette::bgDeep);
        // The contrast ratio of WCAG, with the lighter colour on top so that it works for dark and
        // light themes alike. Luminances of 0.05 and 0.02 give 0.10 / 0.07, about 1.43, which
        // passes.
        const float contrast = (std::max (a, b) + 0.05f) / (std::min (a, b) + 0.05f);
        EXPECT_GT (contrast, 1.3f) << t.name;
    }
}

TEST (TextFit, FindsTextsThatPaintDrawsWithoutReportingThem)
{
    // A component that paints one text and reports it as the case says: unreported, in another
    // font, elsewhere, or as drawn.
    struct Painted final : public juce::Component, public TextSource
    {
        // Draws the same text in all cases, independent of `reported`; the two differing is what
        // the check has to find.
        void paint (juce::Graphics& g) override { drawTexts (g, { shown }); }
        void listTexts (std::vector<DrawnText>& out) const override
        {
            if (reported)
                out.push_back (*reported);
        }
        DrawnText shown { "Lock FX", themeFont (13.0f), { 10, 10, 120, 24 }, juce::Justification::centredLeft };
        std::optional<DrawnText> reported;
    };
    test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    theme::setTextScale (1.0f);
    juce::Component root;
    root.setSize (200, 60);
    Painted painted;
    // Added below a plain root because the walk does not look at the root's own texts.
    root.addAndMakeVisible (painted);
    painted.setBounds (root.getLocalBounds());
    const auto asDrawn = painted.shown;
    auto otherFont = asDrawn, elsewhere = asDrawn;
    // About 3 pixels higher than the drawn font, well beyond the 0.6 the check tolerates.
    otherFont.font = themeFont (16.0f);
    // Starts at x 130, where the drawn text's area ends, so even with the 3 pixels of tolerance it
    // covers none of the glyphs.
    elsewhere.area = { 130, 30, 60, 24 };
    const struct
    {
        std::optional<DrawnText> reported;
        bool found;
    } cases[] = { { std::nullopt, true }, { otherFont, true }, { elsewhere, true }, { asDrawn, false } };
    for (const auto& c : cases)
    {
        painted.reported = c.reported;
        Report report;
        report.check (root, "case");
        // Looks for the wording that checkReported puts into its message, so other problems in the
        // report do not matter. Changing that wording means changing it here as well.
        EXPECT_EQ (report.failures.joinIntoString ("\n").contains ("does not report"), c.found) << report.failureList();
    }
}

TEST (TextFit, TheMorphPageAndToolsKeepTheirDesignAtOneAndMakeRoomAtOneAndAHalf)
{
    test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    NemraProcessor proc;
    UiContext ctx (proc);
    for (float scale : { 1.0f, 1.5f })
    {
        theme::setTextScale (scale);
        MorphPage page (ctx);
        page.setBounds (0, 0, 1348, 812);
        // The comparisons with `design` work both ways: the equality must hold at 1.0 and must not
        // hold at 1.5, so a layout that ignored the text scale would fail as well.
        const bool design = scale == 1.0f;
        // The pad is as high as the page allows at the design's text size, narrower in larger text.
        EXPECT_EQ (page.pad.getWidth() == 812 - 62, design) << scale;
        std::vector<DrawnText> texts;
        textsOf (page.lockFxToggle.button, texts);
        ASSERT_EQ (texts.size(), 1u);
        EXPECT_TRUE (textFits (texts[0])) << scale;
        EXPECT_EQ (page.cards[0]->getHeight(), 78);

        ToolsPanel tools (ctx);
        tools.setBounds (0, 0, std::max (280, ToolsPanel::preferredWidth()), 90);
        const auto columns = tools.columns();
        // Columns 0, 1 and 3 are compared; column 2 has no part in this expectation.
        const bool equal = columns[0].getLength() == columns[1].getLength() && columns[1].getLength() == columns[3].getLength();
        EXPECT_EQ (equal, design) << scale;
        texts.clear();
        tools.listTexts (texts);
        for (const auto& t : texts)
            EXPECT_TRUE (textFits (t)) << t.text << " at " << scale;
    }
}

TEST (TextFit, TheNumberFontIsAFontOfItsOwnForJucesCaches)
{
    // JUCE keys its text-layout and glyph caches by font name, style and height: the tabular
    // copy must differ from the text face there, or one is drawn with the other's glyphs (the
    // Clip page's "1 note" lost its space).
    NemraLookAndFeel lnf;
    for (int weight : { kRegular, kMedium, kSemiBold })
    {
        EXPECT_NE (themeFont (12.5f, weight), themeNumberFont (12.5f, weight)) << weight;
        EXPECT_EQ (themeNumberFont (12.5f, weight).getTypefaceName(), "Barlow");
    }
}

// The cases the issue lists, each as the player meets it.

TEST (TextFit, TheEffectsPagesUpDownAndRemoveAreDisabledOnAnEmptyRack)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    FxPage page (ctx);
    page.setSize (1536, 812);
    for (auto* b : { &page.upButton, &page.downButton, &page.removeButton })
        EXPECT_FALSE (b->isEnabled());
    page.addFx (FxType::Delay);
    // A single effect is enough to enable all three buttons, up and down included, although there
    // is nothing to move it past.
    for (auto* b : { &page.upButton, &page.downButton, &page.removeButton })
        EXPECT_TRUE (b->isEnabled());
    page.removeSelected();
    for (auto* b : { &page.upButton, &page.downButton, &page.removeButton })
        EXPECT_FALSE (b->isEnabled());
}

TEST (TextFit, TheClipPageCountsOneNoteAndShowsAnEndThatIsNoNumberAsTheLengthItPlays)
{
    NemraProcessor proc;
    UiContext ctx (proc);
    proc.editSequencer ([] (SequencerSettings& s)
    {
        s.clips[0].notes = { seqNote (0.0, 1.0, 60, 0.8f) };
        // Not a number and infinity are both tried, because they behave differently in
        // comparisons: NaN fails every ordering test, while infinity passes as a very late end.
        s.clips[0].regionEnd = std::numeric_limits<double>::quiet_NaN();
        s.clips[1].notes = { seqNote (0.0, 1.0, 60, 0.8f), seqNote (1.0, 1.0, 62, 0.8f) };
        s.clips[1].regionEnd = std::numeric_limits<double>::infinity();
        s.spanClip = -1;
    });
    ClipPage page (ctx);
    page.setSize (1536, 812);
    page.setVisible (true);
    ctx.refresh();
    EXPECT_EQ (page.slotGrid.texts[0], "1 note");
    EXPECT_EQ (page.slotGrid.texts[1], "2 notes");
    EXPECT_EQ (page.slotGrid.cellText (0).text, "1 note");
    // The clip player takes an end that is not a finite number as beat 4.
    EXPECT_EQ (page.lengthKnob.valueText(), "4 b");
    // Called directly, as a choice of the second slot would, so the knob now shows the clip whose
    // end is infinite.
    page.slotGrid.onSelect (1);
    EXPECT_EQ (page.lengthKnob.valueText(), "4 b");
}

TEST (TextFit, AnEmptyMorphSlotsHintWrapsAtTextScaleOneAndReadsEmptyAtOneAndAHalf)
{
    test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    NemraProcessor proc;
    UiContext ctx (proc);
    theme::setTextScale (1.0f);
    OutEditor editor (ctx);
    editor.setBounds (0, 0, 1182, 492);
    auto& slot = editor.morph.slotA;
    ASSERT_EQ (slot.getWidth(), 180); // the design's narrowest slot: 60 pixels for the hint
    auto hint = slot.nameText();
    EXPECT_EQ (hint.text, "Drop or load a preset");
    EXPECT_EQ (wrappedLineCount (hint.font, hint.text, (float) hint.area.getWidth()), 2);
    EXPECT_TRUE (textFits (hint));
    // While the hint is shown in full there is no need to repeat it in a tooltip. At 1.5 the short
    // word takes its place and the full hint moves to the tooltip.
    EXPECT_TRUE (slot.getTooltip().isEmpty());

    theme::setTextScale (1.5f);
    // Asked for again without a new layout: the slot chooses between the hint and the short word
    // at the time of the call.
    hint = slot.nameText();
    EXPECT_EQ (hint.text, "Empty");
    EXPECT_TRUE (textFits (hint));
    EXPECT_EQ (slot.getTooltip(), "Drop or load a preset");
}

TEST (TextFit, TheOutBlocksMacroCaptionsWrapRatherThanRunTogether)
{
    test::CleanAppearance appearance;
    NemraLookAndFeel lnf;
    NemraProcessor proc;
    UiContext ctx (proc);
    OutBlock block (ctx);
    block.setBounds (0, 0, 309, 232); // as on the Sound page
    ctx.refresh();
    theme::setTextScale (1.0f);
    // A change of text scale leaves the bounds alone, and setBounds with the same size would not
    // lay out again, so resized() is called by hand.
    block.resized();
    EXPECT_EQ (block.macros[0]->captionLines(), 1);
    theme::setTextScale (1.5f);
    block.resized();
    for (auto& knob : block.macros)
    {
        // The knobs need the same push, since one that keeps its size gets no resized() from its
        // parent's layout.
        knob->resized();
        EXPECT_EQ (knob->captionLines(), 2) << knob->label;
        EXPECT_TRUE (textFits (knob->captionText())) << knob->label;
        EXPECT_GE (knob->labelLine().getHeight(), 2 * lineHeightFor (themeFont (12.5f)));
    }
}

TEST (TextFit, TheModulationAmountIsDrawnOnAPlateOverTheBarsZeroLine)
{
    NemraLookAndFeel lnf;
    NemraProcessor proc;
    UiContext ctx (proc);
    MatrixPage::RowComp row (ctx, 0);
    row.setLookAndFeel (&lnf);
    row.setBounds (0, 0, 1400, 44);
    // Sets the label's text without telling its listeners, so this does not count as an edit of
    // the amount.
    row.amountLabel.setText ("45.0%", juce::dontSendNotification);
    const auto plate = row.amountLabel.plate();
    const auto font = lnf.getLabelFont (row.amountLabel);
    // The bar's zero line runs down its middle: the plate covers it wherever the text is.
    EXPECT_TRUE (plate.contains (row.amountLabel.getLocalBounds().toFloat().getCentre()));
    EXPECT_GE (plate.getWidth(), textWidth (font, "45.0%"));
    EXPECT_GE (plate.getHeight(), font.getHeight());
    row.setLookAndFeel (nullptr);
}

TEST (TextFit, TheKeyboardRowsChipsWidenForTheirLabelsAtOneAndAHalf)
{
    test::CleanAppearance appearance;
    for (float scale : { 1.0f, 1.5f })
    {
        // Set before the editor is built, so that its chips are laid out at this scale.
        theme::setTextScale (scale);
        NemraProcessor proc;
        NemraEditor editor (proc);
        editor.setSize (1228, 768);
        auto& content = editor.getContent();
        content.resized();
        for (auto& chip : content.chips)
        {
            std::vector<DrawnText> texts;
            chip->listTexts (texts);
            EXPECT_TRUE (textFits (texts[0])) << chip->label << " at " << scale;
            // The chips may grow with the text, but must stay left of the keyboard. Exact
            // positions are checked at 1.0 alone, as they belong to the design.
            EXPECT_LT (chip->getRight(), content.keyboard.getX()) << chip->label;
            if (scale == 1.0f)
            {
                EXPECT_EQ (chip->getWidth(), 46); // the design's chip where the label fits
            }
        }
        if (scale == 1.0f)
        {
            EXPECT_EQ (content.keyboard.getX(), 416);
        }
    }
}

} // namespace textFitTests
