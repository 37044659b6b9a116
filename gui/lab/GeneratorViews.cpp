/*
 * Runs two tools that make new sounds from the current one: six random variations that can be
 * evolved further, and a family of four instruments. Each view copies the source sound, gives it
 * to its JobRunner and gets back a function that moves the finished patches and their level shapes
 * into the view. While a job runs, the old results are hidden and the buttons disabled; a cancel
 * brings the old state back. Clicking a card loads a copy of its patch into the processor. Layout
 * stores rectangles that painting, texts and mouse handling then share.
 */
#include "gui/lab/GeneratorViews.h"

#include "gui/shell/LookAndFeel.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/Theme.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"
#include "tools/Evolve.h"
#include "tools/Family.h"

namespace nemra::gui
{

using P = Palette;

namespace
{

const juce::String kEvolveHelp = "Variations of the current sound. Lock what must stay - say the attack and the rhythm - and "
                                 "let the rest change, from small differences to madness. Pick one and evolve from it again.";
const juce::String kFamilyHelp = "One sound, four instruments: a short pluck, a long pad, a bass and a lead that keep its "
                                 "oscillators, tables and colour. Click a card to play it, send all four to the morph pad, or "
                                 "keep them as a set.";
// The order is shared with keepToggles and with the keeps array in generate, which match by index.
const char* const kKeepNames[] = { "Keep attack & release", "Keep rhythm (LFOs, arp)", "Keep pitch",
                                   "Keep oscillators", "Keep filter", "Keep effects" };
// Indexed by role number, in the same order as familyRoleName and the family's members.
const char* const kRoleLines[] = { "Fast attack, filter snaps shut", "Slow swell, wide, chorus and hall",
                                   "An octave down, mono, tight", "Mono legato, vibrato, delay" };

/** The card under a point among the rectangles, -1 for none. */
template <typename Rects>
int rectangleAt (const Rects& rects, juce::Point<int> p)
{
    // An empty rectangle contains no point, so cards that got no room in the layout cannot be hit.
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains (p))
            return (int) i;
    return -1;
}

/** The status line in the job's place, while the job does not show. */
void addStatus (std::vector<DrawnText>& out, const juce::String& status, juce::Rectangle<int> area, const JobRunner& job)
{
    if (status.isEmpty() || job.isVisible())
        return;
    DrawnText t { status, themeFont (13.0f, kRegular), area, juce::Justification::centredLeft, 2, "status" };
    t.colour = P::textDim;
    out.push_back (t);
}

/** A label's width: the design's, or what the text needs in larger text. */
int labelWidth (const juce::String& text, const juce::Font& font, int design)
{
    // Rounds up and adds 2 pixels: a text 61.3 wide needs 64, which replaces a design width of 50
    // but not one of 70.
    return std::max (design, (int) std::ceil (textWidth (font, text)) + 2);
}

/** A file or folder name from a text: "." and ".." and empty names give the fallback. */
juce::String legalName (const juce::String& text, const juce::String& fallback)
{
    // The dot names have to be caught because getChildFile would take them as this folder or its
    // parent, and the files would land outside the intended folder.
    const auto name = juce::File::createLegalFileName (text).trim();
    return name.isEmpty() || name == "." || name == ".." ? fallback : name;
}

} // namespace

//==============================================================================
LabPage::EvolveView::EvolveView (UiContext& ui) : LabToolView ("EVOLVE", kEvolveHelp), context (ui)
{
    changeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    changeSlider.setRange (0.0, 100.0);
    changeSlider.setNumDecimalPlacesToDisplay (0);
    changeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 22);
    changeSlider.setTextValueSuffix (" %");
    // The slider works in percent; generate turns 35 into an amount of 0.35.
    changeSlider.setValue (35.0, juce::dontSendNotification);
    changeSlider.setTooltip ("How far the variations may go");
    addAndMakeVisible (changeSlider);

    for (size_t i = 0; i < keepToggles.size(); ++i)
    {
        keepToggles[i].setButtonText (kKeepNames[i]);
        keepToggles[i].setClickingTogglesState (true);
        // Only index 2, "Keep pitch", starts locked.
        keepToggles[i].setToggleState (i == 2, juce::dontSendNotification);
        keepToggles[i].setTooltip ("The variations leave this as it is");
        addAndMakeVisible (keepToggles[i]);
    }

    evolveButton.getProperties().set ("primary", true);
    evolveButton.setTooltip ("Six variations of the sound the generation started from");
    fromHereButton.setTooltip ("Make the selected variation the parent and evolve again");
    backButton.setTooltip ("One generation back");
    evolveButton.onClick = [this] { generate (false, true); };
    fromHereButton.onClick = [this] { generate (true, true); };
    backButton.onClick = [this] { back(); };
    for (auto* b : { &evolveButton, &fromHereButton, &backButton })
        addAndMakeVisible (b);

    // Turns progress into a number counted from 1: with six variations, 0.5 gives (int) 3.0 + 1 =
    // 4. A negative progress counts as 0, and the clamp keeps 1.0 from giving 7.
    job.describe = [] (float p)
    { return "Variation " + juce::String (juce::jlimit (1, kVariations, (int) (std::max (0.0f, p) * kVariations) + 1)) + " of 6"; };
    // Puts back the state that generate saved before it started. The generation number needs no
    // restoring, since only a delivered result raises it.
    job.onCancelled = [this]
    {
        parent = std::move (before.parent);
        history = std::move (before.history);
        variations = std::move (before.variations);
        shapes = std::move (before.shapes);
        selected = before.selected;
        updateButtons();
        repaint();
    };
    addChildComponent (job);
    updateButtons();
}

// Depends on the job, the selection and the history, so it must be called after a change to any of
// them.
void LabPage::EvolveView::updateButtons()
{
    const bool busy = job.isBusy();
    evolveButton.setEnabled (! busy);
    fromHereButton.setEnabled (! busy && selected >= 0);
    backButton.setEnabled (! busy && ! history.empty());
}

// Chooses the parent, then starts the job. fromSelected makes the selected variation the parent;
// fresh takes the processor's current sound, also when fromSelected finds no valid selection. With
// both false the parent stays as the caller left it, which is what back relies on.
void LabPage::EvolveView::generate (bool fromSelected, bool fresh)
{
    if (job.isBusy())
        return;
    // Must come before parent and history change. It serves both a job that does not start and one
    // cancelled later.
    before = { parent, history, variations, shapes, selected };

    if (fromSelected && selected >= 0 && selected < (int) variations.size())
    {
        history.push_back (parent);
        parent = duplicatePatch (variations[(size_t) selected]);
    }
    else if (fresh)
    {
        // Before the first delivered result the parent is not a sound that anything was evolved
        // from, so it does not go into the history.
        if (generation > 0)
            history.push_back (parent);
        parent = context.getProcessor().currentSound();
    }
    // The oldest entries are at the front and go first. One entry over the limit removes exactly
    // one.
    if (history.size() > kMaxHistory)
        history.erase (history.begin(), history.begin() + (std::ptrdiff_t) (history.size() - kMaxHistory));

    EvolveOptions options;
    options.amount = (float) changeSlider.getValue() * 0.01f;
    // Pointers to the option fields in the order of the toggles, so the loop below can fill them
    // by index.
    bool* keeps[] = { &options.keepAttackRelease, &options.keepRhythm, &options.keepPitch,
                      &options.keepOscillators, &options.keepFilter, &options.keepEffects };
    for (size_t i = 0; i < keepToggles.size(); ++i)
        *keeps[i] = keepToggles[i].getToggleState();
    // All seeds are fixed before the job starts. A base of 1000 gives 1000, 8919, 16838 and so on,
    // so each variation of a run has its own seed.
    const std::uint32_t seedBase = clock();
    std::vector<int> seeds;
    for (int i = 0; i < kVariations; ++i)
        seeds.push_back ((int) (seedBase + (std::uint32_t) i * 7919u)); // 32-bit wrap, never signed overflow

    // The job reads its own copy, so later changes to parent do not reach it.
    auto source = std::make_shared<const Patch> (duplicatePatch (parent));
    // Becomes null when the view is deleted. The job's body only passes it on; the function it
    // returns checks it before touching the view.
    juce::Component::SafePointer<EvolveView> safe (this);
    const auto started = job.start ([source, options, seeds, safe]() mutable -> std::function<void()>
                                    {
                                        auto made = std::make_shared<std::vector<Patch>>();
                                        auto levels = std::make_shared<std::vector<std::vector<float>>>();
                                        // Cancelling is checked before each variation, so one
                                        // already being made is finished first. The progress is
                                        // that of the variation about to start: i = 2 reports a
                                        // third, which describe shows as "Variation 3".
                                        for (int i = 0; i < kVariations && ! LabJob::cancelled(); ++i)
                                        {
                                            LabJob::reportProgress ((float) i / (float) kVariations);
                                            options.seed = seeds[(size_t) i];
                                            made->push_back (evolvePatch (*source, options));
                                            levels->push_back (previewEnvelope (made->back()));
                                        }
                                        // The results are held by shared pointers, which keeps
                                        // this function copyable. Their contents are moved out, so
                                        // it is good for one call.
                                        return [safe, made, levels, seeds]
                                        {
                                            auto* view = safe.getComponent();
                                            if (view == nullptr)
                                                return;
                                            view->variations = std::move (*made);
                                            view->shapes = std::move (*levels);
                                            view->lastSeeds = seeds;
                                            ++view->generation;
                                            view->updateButtons();
                                            view->repaint();
                                        };
                                    });
    // Only parent and history have changed by now; the variations, shapes and selection are still
    // in place and need no restoring.
    if (! jobStarted (started, status, "evolving", *this))
    {
        parent = std::move (before.parent);
        history = std::move (before.history);
        return;
    }
    status = {};
    selected = -1;
    // Cleared only once the job has started. With no variations, cardAt finds no card, so nothing
    // can be clicked during the run. The result must arrive after job.start has returned, or these
    // lines would erase it.
    variations.clear();
    shapes.clear();
    updateButtons();
    repaint();
}

// Returns to the previous parent, loads it and makes new variations of it. The history keeps
// parents only, so the earlier six cards do not come back.
void LabPage::EvolveView::back()
{
    if (history.empty() || job.isBusy())
        return;
    parent = history.back();
    history.pop_back();
    context.getProcessor().replacePatch (duplicatePatch (parent));
    generate (false, false);
}

int LabPage::EvolveView::cardAt (juce::Point<int> p) const
{
    const int card = rectangleAt (cardBounds, p);
    // A card without a variation, such as all six before the first run, counts as no card.
    return card >= 0 && card < (int) variations.size() ? card : -1;
}

void LabPage::EvolveView::mouseDown (const juce::MouseEvent& e)
{
    const int card = cardAt (e.getPosition());
    if (card < 0)
        return;
    // Selecting loads the sound but leaves parent alone; the variation becomes the parent only
    // through generate with fromSelected.
    selected = card;
    context.getProcessor().replacePatch (duplicatePatch (variations[(size_t) card]));
    updateButtons();
    repaint();
}

void LabPage::EvolveView::mouseMove (const juce::MouseEvent& e)
{
    const int card = cardAt (e.getPosition());
    setMouseCursor (card >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Repaints only when the mouse enters another card or leaves one, not on every move.
    if (card != hovered)
    {
        hovered = card;
        repaint();
    }
}

void LabPage::EvolveView::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void LabPage::EvolveView::resized()
{
    const int W = getWidth(), w = std::max (0, W - 48);
    // The rows start at 100 and 18 pixels stay free at the bottom. take hands out height from the
    // top and gives less, down to 0, when it runs out, so rows shrink in a low window instead of
    // running past the bottom.
    int y = 100, budget = std::max (0, getHeight() - 118);
    auto take = [&budget, &y] (int h)
    {
        const int got = std::min (h, budget);
        const int top = y;
        y += got;
        budget -= got;
        return std::pair<int, int> { top, got };
    };

    const auto [rowY, rowH] = take (30);
    int x = 24;
    auto next = [&x] (int width) { const int left = x; x += width; return left; };
    const auto small = themeFont (12.5f, kRegular);
    const int changeW = labelWidth ("Change", themeFont (13.5f, kMedium), 70) + 8;
    const int subtleW = labelWidth ("subtle", small, 50) + 8, madnessW = labelWidth ("madness", small, 80);
    changeLabel = { next (changeW), rowY, changeW, rowH };
    subtleLabel = { next (subtleW), rowY, subtleW, rowH };
    // The slider takes what is left before the right margin after 10 pixels and the "madness"
    // label, up to 460. At a width of 1000 with the design's label widths x is 160, so 976 - 160 -
    // 10 - 80 = 726 is cut to 460.
    const int sliderWidth = std::max (0, std::min (460, 24 + w - x - 10 - madnessW));
    changeSlider.setBounds (next (sliderWidth), rowY, sliderWidth, rowH);
    x += 10;
    madnessLabel = { next (madnessW), rowY, madnessW, rowH };
    generationLabel = { x, rowY, std::max (0, 24 + w - x), rowH };

    take (12);
    const auto [toggleY, toggleH] = take (28);
    const int cell = w / 6;
    for (int i = 0; i < 6; ++i)
        keepToggles[(size_t) i].setBounds (24 + i * cell + 2, toggleY, std::max (0, cell - 4), toggleH);
    take (16);

    const int buttonsH = std::min (40, budget);
    // The buttons sit at the bottom of the remaining space. At a height of 618 the rows above use
    // 86 of the 500 pixels, so y is 186, budget is 414 and the buttons start at 560.
    const int buttonsY = y + budget - buttonsH;
    evolveButton.setBounds (24, buttonsY, 150, buttonsH);
    fromHereButton.setBounds (24 + 162, buttonsY, 200, buttonsH);
    backButton.setBounds (24 + 162 + 212, buttonsY, 110, buttonsH);
    const int jobX = backButton.getRight() + 16;
    job.setBounds (jobX, buttonsY, std::max (0, std::min (420, 24 + w - jobX)), buttonsH);
    // Shares the job's place, as addStatus shows the status only while the job is hidden, but may
    // use the full width to the margin.
    statusArea = { jobX, buttonsY, std::max (0, 24 + w - jobX), buttonsH };

    // Two rows of three cards fill the rest. In the same example space is 414 - 40 - 16 = 358, so
    // a row is (358 - 14) / 2 = 172 high; at a width of 1000 a column is (1000 - 76) / 3 = 308.
    const int space = std::max (0, budget - buttonsH - 16);
    const int columnW = std::max (0, (W - 76) / 3);
    const int rowHeight = std::max (0, (space - 14) / 2);
    for (int i = 0; i < 6; ++i)
        cardBounds[(size_t) i] = { 24 + (i % 3) * (columnW + 14), y + (i / 3) * (rowHeight + 14), columnW, rowHeight };
}

juce::Rectangle<int> LabPage::EvolveView::shapeBox (int i) const
{
    const auto card = cardBounds[(size_t) i];
    // The title in viewTexts starts 10 below the card's top and uses the same line height, so the
    // box begins 6 pixels under it. Both places must change together.
    const int top = card.getY() + 16 + textLineHeight (themeFont (12.5f, kMedium), 18);
    return { card.getX() + 12, top, std::max (0, card.getWidth() - 24), std::max (0, card.getBottom() - 10 - top) };
}

void LabPage::EvolveView::paint (juce::Graphics& g)
{
    // The base view is painted first and the texts last, so the cards cover the background and the
    // texts stay on top.
    LabToolView::paint (g);
    for (int i = 0; i < 6; ++i)
    {
        const auto card = cardBounds[(size_t) i];
        if (card.isEmpty())
            continue;
        drawCard (g, card.toFloat(), i == selected, i == hovered);
        const auto box = shapeBox (i);
        g.setColour (P::display);
        g.fillRoundedRectangle (box.toFloat(), 6.0f);
        // A level shape needs at least two points. The test also covers a run in progress or
        // stopped early, when there are fewer shapes than cards.
        if (i < (int) shapes.size() && shapes[(size_t) i].size() >= 2)
            drawLevelShape (g, box.toFloat().reduced (6.0f, 8.0f), shapes[(size_t) i], P::live);
    }
    paintViewTexts (g);
}

void LabPage::EvolveView::viewTexts (std::vector<DrawnText>& out) const
{
    out.push_back (text ("subtle", subtleLabel, 12.5f, kRegular, P::textDim));
    out.push_back (text ("madness", madnessLabel, 12.5f, kRegular, P::textDim));
    out.push_back (text ("Change", changeLabel, 13.5f, kMedium, P::text));
    out.push_back (text (generation == 0 ? juce::String ("No variations yet") : "Generation " + juce::String (generation), generationLabel,
                         13.5f, kMedium, P::text, juce::Justification::centredRight, "generation"));
    addStatus (out, status, statusArea, job);
    for (int i = 0; i < 6; ++i)
    {
        const auto card = cardBounds[(size_t) i];
        if (card.isEmpty())
            continue;
        const auto inner = card.reduced (12, 0);
        out.push_back (text ("Variation " + juce::String (i + 1), { inner.getX(), card.getY() + 10, inner.getWidth(),
                                                                    textLineHeight (themeFont (12.5f, kMedium), 18) },
                             12.5f, kMedium, P::textDim, juce::Justification::centredLeft, "card title"));
        // The hint stands in for a missing shape and appears only during a job; before the first
        // run the boxes stay empty.
        if (! (i < (int) shapes.size() && shapes[(size_t) i].size() >= 2) && job.isBusy())
            out.push_back (text ("evolving...", shapeBox (i), 12.5f, kRegular, P::textFaint, juce::Justification::centred, "hint"));
    }
}

//==============================================================================
LabPage::FamilyView::FamilyView (UiContext& ui, std::function<void()> toMorph)
    : LabToolView ("PRESET FAMILY", kFamilyHelp), context (ui), onToMorph (std::move (toMorph))
{
    makeButton.getProperties().set ("primary", true);
    makeButton.setTooltip ("Turn the current sound into a pluck, a pad, a bass and a lead");
    toMorphButton.setTooltip ("Put the four into the morph corners (A pluck, B pad, C bass, D lead) and open the pad");
    saveButton.setTooltip ("Save the four as presets in Nemra/Presets/Families");
    makeButton.onClick = [this] { make(); };
    toMorphButton.onClick = [this] { toMorphCorners(); };
    saveButton.onClick = [this] { save(); };
    for (auto* b : { &makeButton, &toMorphButton, &saveButton })
        addAndMakeVisible (b);

    // The progress picks the role by quarters: 0.5 gives 2 and 1.0 is clamped to 3. A negative
    // progress shows the general text.
    job.describe = [] (float p)
    { return p >= 0.0f ? "Making the " + juce::String (familyRoleName (juce::jlimit (0, 3, (int) (p * 4.0f)))).toLowerCase()
                       : juce::String ("Making the family"); };
    // make leaves the old members in place and only hides them, so they are shown again if there
    // were any. An empty first member means that no family was made yet.
    job.onCancelled = [this]
    {
        hasFamily = ! familyMembers[0].values.empty();
        selected = selectedBefore;
        updateButtons();
        repaint();
    };
    addChildComponent (job);
    updateButtons();
}

void LabPage::FamilyView::updateButtons()
{
    makeButton.setEnabled (! job.isBusy());
    toMorphButton.setEnabled (hasFamily && ! job.isBusy());
    saveButton.setEnabled (hasFamily && ! job.isBusy());
}

// Builds the family from the processor's current sound. Unlike generate it changes nothing before
// the job has started, so there is nothing to undo when it does not start.
void LabPage::FamilyView::make()
{
    if (job.isBusy())
        return;
    auto source = std::make_shared<const Patch> (context.getProcessor().currentSound());
    juce::Component::SafePointer<FamilyView> safe (this);
    const auto started = job.start ([source, safe]() -> std::function<void()>
                                    {
                                        auto members = std::make_shared<std::array<Patch, 4>> (makeFamily (*source));
                                        auto levels = std::make_shared<std::array<std::vector<float>, 4>>();
                                        // makeFamily returns all four patches at once; the check
                                        // here only skips level shapes still to be made.
                                        for (size_t i = 0; i < 4 && ! LabJob::cancelled(); ++i)
                                            (*levels)[i] = previewEnvelope ((*members)[i]);
                                        return [safe, members, levels]
                                        {
                                            auto* view = safe.getComponent();
                                            if (view == nullptr)
                                                return;
                                            view->familyMembers = std::move (*members);
                                            view->memberShapes = std::move (*levels);
                                            view->hasFamily = true;
                                            view->updateButtons();
                                            view->repaint();
                                        };
                                    });
    if (! jobStarted (started, status, "making the family", *this))
        return;
    status = {};
    // Kept for onCancelled. Clearing hasFamily hides the old cards' shapes and blocks clicks,
    // saving and the morph button until the job ends.
    selectedBefore = selected;
    hasFamily = false;
    selected = -1;
    updateButtons();
    repaint();
}

void LabPage::FamilyView::toMorphCorners()
{
    if (! hasFamily)
        return;
    auto& proc = context.getProcessor();
    // Member i goes to corner i, so the role order decides the corners. Copies are handed over, so
    // the family can still be played and saved. The corners are filled before morph mode is
    // switched on.
    for (int i = 0; i < 4; ++i)
        proc.setCorner (i, duplicatePatch (familyMembers[(size_t) i]));
    proc.setMorphMode (true);
    if (onToMorph)
        onToMorph();
}

// The folder is named after the first member without its last word: "Warm Keys Pluck" gives "Warm
// Keys". A name with no space gives an empty text and so the folder "Family".
juce::File LabPage::FamilyView::familyFolder() const
{
    const auto& first = familyMembers[0].name;
    const auto family = first.containsChar (' ') ? first.upToLastOccurrenceOf (" ", false, false).trim() : juce::String();
    return ContentLocations::instance().userFolder().getChildFile ("Presets").getChildFile ("Families")
        .getChildFile (legalName (family, "Family"));
}

// Writes the members one by one and stops at the first that fails, with a message naming the file.
// Members written before it stay on disk. Returns true only when all four were written.
bool LabPage::FamilyView::save()
{
    if (! hasFamily)
        return false;
    const auto folder = familyFolder();
    folder.createDirectory();
    for (int i = 0; i < 4; ++i)
    {
        const auto& member = familyMembers[(size_t) i];
        const auto file = folder.getChildFile (legalName (member.name, familyRoleName (i)) + ".nemrapreset");
        if (! writePresetFile (member, file))
        {
            showMessage (*this, "Could not save preset", file.getFileName());
            return false;
        }
    }
    saveButton.setButtonText ("SAVED");
    // The view may be gone when the 1.6 seconds are over, so the delayed call checks the pointer
    // before it resets the button.
    juce::Component::SafePointer<FamilyView> safe (this);
    juce::Timer::callAfterDelay (1600, [safe]
                                 {
                                     if (safe != nullptr)
                                         safe->saveButton.setButtonText ("SAVE FAMILY");
                                 });
    return true;
}

int LabPage::FamilyView::cardAt (juce::Point<int> p) const
{
    // Finds a card whether or not a family exists; callers that need one check hasFamily
    // themselves.
    return rectangleAt (cardBounds, p);
}

void LabPage::FamilyView::mouseDown (const juce::MouseEvent& e)
{
    const int card = cardAt (e.getPosition());
    if (! hasFamily || card < 0)
        return;
    selected = card;
    context.getProcessor().replacePatch (duplicatePatch (familyMembers[(size_t) card]));
    repaint();
}

void LabPage::FamilyView::mouseMove (const juce::MouseEvent& e)
{
    const int card = cardAt (e.getPosition());
    // Without a family the card still lights up under the mouse, but the cursor does not offer a
    // click.
    setMouseCursor (card >= 0 && hasFamily ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (card != hovered)
    {
        hovered = card;
        repaint();
    }
}

void LabPage::FamilyView::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void LabPage::FamilyView::resized()
{
    const int W = getWidth();
    // The same limits as in the evolve view: 100 above and 18 below. A window too low for both
    // gives a budget of 0 and buttons of no height.
    const int budget = std::max (0, getHeight() - 118);
    const int buttonsH = std::min (budget, 40);
    const int buttonsY = 100 + budget - buttonsH;
    makeButton.setBounds (24, buttonsY, 170, buttonsH);
    toMorphButton.setBounds (24 + 182, buttonsY, 190, buttonsH);
    saveButton.setBounds (24 + 182 + 202, buttonsY, 160, buttonsH);
    const int jobX = saveButton.getRight() + 16;
    job.setBounds (jobX, buttonsY, std::max (0, std::min (420, W - 24 - jobX)), buttonsH);
    statusArea = { jobX, buttonsY, std::max (0, W - 24 - jobX), buttonsH };

    // The 96 pixels are two margins of 24 and three gaps of 16, so a width of 1000 gives cards of
    // 226. The height stops at 360 and otherwise ends 18 above the buttons.
    const int cardW = std::max (0, (W - 96) / 4);
    const int cardH = std::max (0, std::min (360, buttonsY - 18 - 100));
    for (int i = 0; i < 4; ++i)
        cardBounds[(size_t) i] = { 24 + i * (cardW + 16), 100, cardW, cardH };
}

juce::Rectangle<int> LabPage::FamilyView::shapeBox (int i) const
{
    const auto card = cardBounds[(size_t) i];
    const int lineTop = card.getY() + 12 + textLineHeight (themeFont (17.0f, kMedium), 24);
    // With line heights of 24 and 20 the role line starts at 36 and 36 + 20 + 10 = 66, the
    // design's position. Larger text pushes the box down instead of running into it.
    const int top = std::max (card.getY() + 66, lineTop + textLineHeight (themeFont (12.5f, kRegular), 20) + 10);
    return { card.getX() + 16, top, std::max (0, card.getWidth() - 32), std::max (0, card.getBottom() - 12 - top) };
}

void LabPage::FamilyView::paint (juce::Graphics& g)
{
    LabToolView::paint (g);
    for (int i = 0; i < 4; ++i)
    {
        const auto card = cardBounds[(size_t) i];
        if (card.isEmpty())
            continue;
        drawCard (g, card.toFloat(), i == selected, i == hovered);
        const auto box = shapeBox (i);
        g.setColour (P::display);
        g.fillRoundedRectangle (box.toFloat(), 6.0f);
        // hasFamily is tested as well because the old shapes stay in memory while a new family is
        // being made.
        if (hasFamily && memberShapes[(size_t) i].size() >= 2)
            drawLevelShape (g, box.toFloat().reduced (8.0f, 10.0f), memberShapes[(size_t) i], P::live);
    }
    paintViewTexts (g);
}

void LabPage::FamilyView::viewTexts (std::vector<DrawnText>& out) const
{
    addStatus (out, status, statusArea, job);
    const int titleH = textLineHeight (themeFont (17.0f, kMedium), 24);
    for (int i = 0; i < 4; ++i)
    {
        const auto card = cardBounds[(size_t) i];
        if (card.isEmpty())
            continue;
        const auto inner = card.reduced (16, 0);
        out.push_back (text (sentenceCase (familyRoleName (i)), { inner.getX(), card.getY() + 12, inner.getWidth(), titleH }, 17.0f, kMedium,
                             P::text, juce::Justification::centredLeft, "role"));
        // The role's line, on two where the card is narrow for it.
        const int lineTop = card.getY() + 12 + titleH;
        // The line's height is what lies between the title and 4 pixels above the box: 66 - 4 - 36
        // = 26 in the design's sizes.
        out.push_back (text (kRoleLines[i], { inner.getX(), lineTop, inner.getWidth(), std::max (0, shapeBox (i).getY() - 4 - lineTop) }, 12.5f,
                             kRegular, P::textDim, juce::Justification::topLeft, "role line", 2));
        // The opposite of the test in paint, so a box holds either a shape or a hint.
        if (! (hasFamily && memberShapes[(size_t) i].size() >= 2))
            out.push_back (text (job.isBusy() ? "Making the family..." : "Its sound appears here", shapeBox (i).reduced (8, 0), 13.5f, kRegular,
                                 P::textFaint, juce::Justification::centred, "hint", 2));
    }
}

} // namespace nemra::gui
