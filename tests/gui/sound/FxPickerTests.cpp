/*
 * Checks the effect picker: its cards and matching popup menu, where its panel is placed, and how
 * a choice or a dismissal travels through the fades. A choice is held back until the fade-out has
 * finished, so the tests move a manual clock and tick the animations themselves. Card fade-ins
 * also depend on timers, which are waited for separately. Dismissing the overlay during the
 * fade-out drops the choice.
 */
#include "GuiTestSupport.h"
#include "gui/shell/Animation.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/FxPicker.h"

#include <gtest/gtest.h>

namespace fxPickerTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Registers its root as the menu root, which gives showFxPicker a place to put the overlay. The
// anchor is low in the root, so the panel has room above it.
struct Stage
{
    Stage()
    {
        root.setSize (1000, 700);
        setMenuRoot (root);
        anchor.setBounds (100, 600, 120, 32);
        root.addAndMakeVisible (anchor);
    }
    ~Stage() { dismissAll (&root); }

    // Searches direct children of the root and gives null once the picker is gone. Ask again after
    // a close, because an earlier pointer may no longer be valid.
    Picker* picker()
    {
        for (auto* c : root.getChildren())
            if (auto* p = dynamic_cast<Picker*> (c))
                return p;
        return nullptr;
    }

    juce::Component root;
    juce::TextButton anchor { "Add effect" };
};

// Moves in whole 16 ms steps and so may overshoot: 400 ms takes 25 steps, while 200 ms takes 13
// and ends at 208.
void runAnimations (test::ManualClock& clock, double ms)
{
    for (double t = 0.0; t < ms; t += 16.0)
    {
        clock.advance (16.0);
        anim::tick();
    }
}

} // namespace

TEST (FxPicker, CardsNameAndDescribeTheKindsInOrder)
{
    const std::pair<const char*, const char*> cardTexts[] = {
        { "Distortion", "Drive, fold, crush" },
        { "Flanger", "Jet sweeps" },
        { "Phaser", "Swirling notches" },
        { "Chorus", "Thicken and widen" },
        { "Delay", "Echoes, ping-pong" },
        { "Compressor", "Glue, punch, multiband" },
        { "Reverb", "Rooms to endless spaces" },
        { "Equalizer", "Two band tone shaping" },
        { "Filter", "Any filter type, post" },
        { "Hyper/Dimension", "Unison and stereo depth" },
        { "Bode", "Frequency shifter" },
        { "Convolve", "Impulse responses" },
        { "Utility", "Width, mono bass, gain" },
        { "Splitter L/H", "Low / high bands" },
        { "Splitter L/M/H", "Low / mid / high bands" },
        { "Splitter M/S", "Mid / side processing" },
        { "Granular Delay", "Grain clouds, shimmer" },
        { "Tape", "Saturation, wow, flutter" },
        { "Transient Shaper", "Attack and sustain" },
        { "Pitch Shifter", "Harmonise in semitones" },
        { "Vocoder", "Robot voices" },
        { "Bitcrusher", "Bits and sample rate" },
    };
    // Built directly with an empty callback, since only its cards and layout are examined.
    Picker picker ({});
    ASSERT_EQ (picker.cards.size(), 22u);
    EXPECT_EQ (picker.panel.getBounds().getWidth(), 624);
    EXPECT_EQ (picker.panel.getHeight(), 496);
    EXPECT_STREQ (Picker::kTitle, "Add Effect");
    EXPECT_STREQ (Picker::kHint, "Esc / click outside to close");

    const auto menu = fxKindMenu();
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        ids.push_back (it.getItem().itemID);
    // Must stop the test on a mismatch, because the loop below uses the menu position to index
    // both the cards and the text table.
    ASSERT_EQ (ids.size(), 22u);

    int k = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++k)
    {
        const auto& card = *picker.cards[(size_t) k];
        EXPECT_EQ ((int) card.kind, k);
        EXPECT_EQ (fxDescription (card.kind), juce::String (cardTexts[k].second));
        // Menu ids are the kind plus one, since JUCE reports 0 when a menu closes without a
        // choice.
        EXPECT_EQ (it.getItem().itemID, k + 1);
        EXPECT_EQ (it.getItem().text, juce::String (cardTexts[k].first));
        EXPECT_EQ (juce::String (fx::fxTypeName (card.kind)), juce::String (cardTexts[k].first));
        // Three columns with 6 px gaps. Card 4 is in column 1, row 1: x = 12 + 202 = 214, y = 36 +
        // 56 = 92.
        EXPECT_EQ (card.getBounds(), juce::Rectangle<int> (12 + 202 * (k % 3), 36 + 56 * (k / 3), 196, 50));
        // Every icon draws something.
        juce::Image image (juce::Image::ARGB, 40, 30, true);
        juce::Graphics g (image);
        drawFxIcon (g, card.kind, { 4.0f, 4.0f, 32.0f, 22.0f }, juce::Colours::white);
        bool drawn = false;
        // The image starts out transparent, so one pixel with alpha above 0 shows that the icon
        // drew; the search ends there.
        for (int y = 0; y < 30 && ! drawn; ++y)
            for (int x = 0; x < 40 && ! drawn; ++x)
                drawn = image.getPixelAt (x, y).getAlpha() > 0;
        EXPECT_TRUE (drawn) << k;
    }
    // The kinds run from 0 to 21, so 22 is the first value past the end and gets an empty text.
    EXPECT_EQ (fxDescription ((FxType) 22), "");
}

TEST (FxPicker, PanelSitsAboveTheAnchorOrBelowItInsideTheHost)
{
    // The panel is 624 x 496 and keeps 6 px from the anchor: above, 600 - 496 - 6 = 98; below, 50
    // + 32 + 6 = 88. The right limit is 1000 - 10 - 624 = 366. In a 600 px host that limit would
    // be -34, and the left margin of 10 wins.
    const struct
    {
        juce::Rectangle<int> anchor;
        int width, height;
        juce::Point<int> topLeft;
    } cases[] = {
        { { 100, 600, 120, 32 }, 1000, 700, { 100, 98 } },  // room above
        { { 100, 50, 120, 32 }, 1000, 700, { 100, 88 } },   // below
        { { 100, 150, 120, 32 }, 1000, 600, { 100, 94 } },  // below, pushed up to stay 10 px inside
        { { 100, 100, 120, 32 }, 1000, 400, { 100, 10 } },  // never above 10 px from the top
        { { 300, 600, 120, 32 }, 600, 700, { 10, 98 } },    // a host narrower than 644 px
        { { 900, 600, 120, 32 }, 1000, 700, { 366, 98 } },  // kept 10 px from the right
        { { -40, 600, 120, 32 }, 1000, 700, { 10, 98 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fxPickerPanelBounds (c.anchor, c.width, c.height), juce::Rectangle<int> (c.topLeft.x, c.topLeft.y, 624, 496))
            << c.anchor.toString() << " in " << c.width << "x" << c.height;
}

TEST (FxPicker, ACardChoiceArrivesOnceAfterTheFadeAndEscapeOrAClickOutsideCloseWithout)
{
    // Declared before the stage so that it outlives it: the stage's destructor still dismisses
    // overlays.
    test::ManualClock clock;
    Stage stage;
    test::DesktopHost host (stage.root);
    std::vector<int> chosen;
    auto onChosen = [&] (FxType k) { chosen.push_back ((int) k); };

    showFxPicker (stage.anchor, onChosen);
    auto* picker = stage.picker();
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->getBounds(), stage.root.getLocalBounds());
    EXPECT_EQ (picker->panel.getBounds(), juce::Rectangle<int> (100, 98, 624, 496));
    EXPECT_TRUE ((bool) picker->getProperties()["nemraOverlay"]);
    ASSERT_TRUE (test::waitForTimersDue (400)); // the cards' delayed fade-ins start
    runAnimations (clock, 400);

    auto& delay = *picker->cards[4];
    host.click (delay, { 90.0f, 25.0f });
    host.click (*picker->cards[6], { 90.0f, 25.0f }); // during the fade-out: ignored
    // Escape is still consumed during the fade-out, but it neither cancels the pending choice nor
    // adds another.
    EXPECT_TRUE (picker->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    host.click (stage.root, { 5.0f, 5.0f });
    EXPECT_TRUE (chosen.empty());
    runAnimations (clock, 200);
    EXPECT_EQ (chosen, std::vector<int> ({ 4 }));
    EXPECT_EQ (stage.picker(), nullptr);
    test::drainPending();

    // Way 0 closes with Escape, after a plain letter has been left unhandled; way 1 clicks outside
    // the panel.
    for (int way = 0; way < 2; ++way)
    {
        showFxPicker (stage.anchor, onChosen);
        picker = stage.picker();
        ASSERT_NE (picker, nullptr);
        runAnimations (clock, 400);
        if (way == 0)
        {
            EXPECT_FALSE (picker->keyPressed (juce::KeyPress ('a')));
            EXPECT_TRUE (picker->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        }
        else
        {
            host.click (stage.root, { 60.0f, 40.0f }); // outside the panel
        }
        runAnimations (clock, 200);
        EXPECT_EQ (stage.picker(), nullptr) << way;
        test::drainPending();
    }
    // Still the one choice from the first part: neither way of closing called the callback.
    EXPECT_EQ (chosen.size(), 1u);
}

TEST (FxPicker, TheEditorMayDismissThePickerWhileItsTimersAndFadesRun)
{
    test::ManualClock clock;
    Stage stage;
    int chosen = 0;
    showFxPicker (stage.anchor, [&] (FxType) { ++chosen; });
    dismissAll (&stage.root); // the card fade-ins are still pending
    ASSERT_TRUE (test::waitForTimersDue (350)); // they fire on the cards that are gone
    EXPECT_EQ (stage.picker(), nullptr);

    showFxPicker (stage.anchor, [&] (FxType) { ++chosen; });
    runAnimations (clock, 400);
    // Calls choose directly, so the fade-out is pending when the dismissal below removes the
    // picker.
    stage.picker()->choose (FxType::Reverb);
    dismissAll (&stage.root); // during the fade-out
    runAnimations (clock, 200);
    test::drainPending();
    EXPECT_EQ (chosen, 0);
    EXPECT_EQ (stage.picker(), nullptr);
}

TEST (FxPicker, WithoutAnOverlayHostAPopupMenuStandsIn)
{
    juce::Component loose;
    loose.setSize (100, 30);
    // The component has no parent to hold an overlay, and it must not gain a child as a
    // substitute.
    showFxPicker (loose, [] (FxType) {});
    EXPECT_EQ (loose.getNumChildComponents(), 0);
    // The menu is closed and pending messages are handled while the component it was opened for
    // still exists.
    juce::PopupMenu::dismissAllActiveMenus();
    test::drainPending();
}

} // namespace fxPickerTests
