/*
 * Checks the appearance panel and the theme builder it opens by driving their widgets and then
 * reading back the theme store, the files on disk and the global Palette. The store and the
 * palette are shared by the whole process, so the tests that touch them start with a
 * CleanAppearance. BuilderFixture opens the builder through the panel, as a user would, and keeps
 * plain pointers into the call-out box, which are stale once the box has closed. Clicks and colour
 * changes travel through the message queue, so it has to be drained before a result is read.
 */
#include "GuiTestSupport.h"
#include "gui/shell/AppearancePanel.h"
#include "gui/shell/NemraEditor.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/ThemeStore.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

namespace appearancePanelTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

// Sets just the name, the accent and the flag that marks the theme as the user's own; the other
// colours stay at the defaults of theme::Theme.
theme::Theme userTheme (const juce::String& name, juce::Colour accent = juce::Colour (0xff3366cc))
{
    theme::Theme t;
    t.name = name;
    t.accent = accent;
    t.builtIn = false;
    return t;
}

// Searches depth first, testing a child before its descendants and never testing root itself. With
// no text the first component of type T wins; otherwise the component name must match or, for a
// button, its caption. Returns nullptr when nothing fits.
template <typename T>
T* findChild (juce::Component& root, const juce::String& text = {})
{
    for (auto* c : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (c))
            if (text.isEmpty() || t->getName() == text || (dynamic_cast<juce::Button*> (c) != nullptr && static_cast<juce::Button*> (c)->getButtonText() == text))
                return t;
        if (auto* deeper = findChild<T> (*c, text))
            return deeper;
    }
    return nullptr;
}

/** A builder hosted in a call-out box over a parent on the desktop, as the panel opens it. */
struct BuilderFixture
{
    // The panel is laid out and on the desktop before the builder is requested, and the box is
    // waited for because it does not appear within the call.
    explicit BuilderFixture (bool edit)
    {
        parent.setSize (800, 700);
        parent.addAndMakeVisible (panel);
        panel.setBounds (10, 10, 760, 180);
        host = std::make_unique<test::DesktopHost> (parent);
        panel.openThemeBuilder (edit);
        test::pumpMessagesUntil ([this] { return panel.openBox() != nullptr; });
        box = panel.openBox();
        // With Component as the type and no text this gives simply the box's first child. The loop
        // then goes down through first children until it meets the ID "themeBuilder", and ends
        // with nullptr if it runs out, which the tests assert against.
        builder = box != nullptr ? findChild<juce::Component> (*box) : nullptr;
        while (builder != nullptr && builder->getComponentID() != "themeBuilder")
            builder = builder->getNumChildComponents() > 0 ? builder->getChildComponent (0) : nullptr;
    }

    void setName (const juce::String& name) { findChild<juce::TextEditor> (*builder)->setText (name); }
    // triggerClick posts the click instead of performing it, so the queue is drained before
    // returning. A press that closes the box leaves box and builder dangling; use just the panel
    // and the store afterwards.
    void press (const juce::String& button) { findChild<juce::TextButton> (*builder, button)->triggerClick(); test::drainPending(); }
    juce::String error() const { return builder->getProperties()["error"].toString(); }
    bool closed() { return test::pumpMessagesUntil ([this] { return panel.openBox() == nullptr; }); }

    // Members are destroyed in reverse order: the desktop host goes first, then the panel, and the
    // parent that both refer to goes last.
    juce::Component parent;
    AppearancePanel panel;
    std::unique_ptr<test::DesktopHost> host;
    juce::CallOutBox* box = nullptr;
    juce::Component* builder = nullptr;
};

} // namespace

TEST (AppearancePanel, ListsThemesAndFollowsTheStore)
{
    test::CleanAppearance appearance;
    // Saved before the panel exists, so Dusk must come from the panel's first listing and not from
    // a later update.
    theme::save (userTheme ("Dusk"));
    theme::select (theme::builtIns()[1]);
    AppearancePanel panel;
    panel.setSize (760, 180);

    const auto themes = theme::all();
    ASSERT_EQ (panel.themeBox.getNumItems(), (int) themes.size());
    EXPECT_EQ (panel.themeBox.getItemText (panel.themeBox.getNumItems() - 1), "Dusk");
    // Item ids are one above the list index: builtIns()[1] has id 2. A built-in theme can be
    // neither edited nor deleted, so both buttons are off.
    EXPECT_EQ (panel.themeBox.getSelectedId(), 2);
    EXPECT_FALSE (panel.editButton.isEnabled());
    EXPECT_FALSE (panel.deleteButton.isEnabled());
    EXPECT_DOUBLE_EQ (panel.textSize.getValue(), 100.0);

    panel.themeBox.setSelectedId (panel.themeBox.getNumItems(), juce::sendNotificationSync);
    EXPECT_EQ (theme::current().name, "Dusk");
    EXPECT_TRUE (panel.editButton.isEnabled());

    // The text size is stored only when it changes.
    theme::state().appearanceFile().deleteFile();
    // 100 is already the value, so the file deleted just before must stay absent. The 105 that
    // follows is stored as the factor 105 / 100 = 1.05.
    panel.textSize.setValue (100.0, juce::sendNotificationSync);
    EXPECT_FALSE (theme::state().appearanceFile().exists());
    panel.textSize.setValue (105.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (theme::textScale(), 1.05f);
    EXPECT_TRUE (theme::state().appearanceFile().loadFileAsString().contains ("text=1.05"));

    // Deleting the current theme falls back to the first built-in one, which in turn disables the
    // button again.
    panel.deleteButton.triggerClick();
    test::drainPending();
    EXPECT_EQ (theme::current().name, theme::builtIns().front().name);
    EXPECT_EQ (panel.themeBox.getNumItems(), (int) theme::builtIns().size());
    EXPECT_FALSE (panel.deleteButton.isEnabled());
}

TEST (AppearancePanel, LayoutOfTheRows)
{
    test::CleanAppearance appearance;
    AppearancePanel panel;
    panel.setSize (760, 180);
    // Content starts below the 32-pixel header, 12 in from the sides: 736 wide, combo 331.
    EXPECT_EQ (panel.themeBox.getBounds(), juce::Rectangle<int> (12, 54, 331, 28));
    // The row runs on from the combo: 12 + 331 + 12 = 355 for New, then gaps of 8 give 355 + 112 +
    // 8 = 475 and 475 + 72 + 8 = 555.
    EXPECT_EQ (panel.newButton.getBounds(), juce::Rectangle<int> (355, 54, 112, 28));
    EXPECT_EQ (panel.editButton.getBounds(), juce::Rectangle<int> (475, 54, 72, 28));
    EXPECT_EQ (panel.deleteButton.getBounds(), juce::Rectangle<int> (555, 54, 80, 28));
    EXPECT_EQ (panel.textSize.getBounds(), juce::Rectangle<int> (12, 116, 411, 28));
}

// The lowest free number is taken, not the highest plus one: with "My theme", "My theme 2" and "My
// theme 4" in use the gap at 3 is filled.
TEST (ThemeBuilder, DefaultNames)
{
    const std::vector<theme::Theme> none;
    const std::vector<theme::Theme> one { userTheme ("My theme") };
    const std::vector<theme::Theme> two { userTheme ("My theme"), userTheme ("My theme 2"), userTheme ("My theme 4") };
    EXPECT_EQ (defaultThemeName (none), "My theme");
    EXPECT_EQ (defaultThemeName (one), "My theme 2");
    EXPECT_EQ (defaultThemeName (two), "My theme 3");
}

TEST (ThemeBuilder, SavesNewThemesAndRefusesBadNames)
{
    test::CleanAppearance appearance;
    BuilderFixture f (false);
    ASSERT_NE (f.builder, nullptr);
    EXPECT_EQ (findChild<juce::TextEditor> (*f.builder)->getText(), "My theme");
    EXPECT_TRUE (theme::state().isPreviewing());

    // A click on the Accent tab, then a colour from the picker: previewed at once.
    f.host->click (*f.builder, { 16.0f + 130.0f + 8.0f + 40.0f, 130.0f });
    // The click before this landed at x = 194, which is 40 into the second tab: a margin of 16, a
    // first tab of 130 and a gap of 8 come before it. The picker changes the colour of the
    // selected tab, so the order matters.
    findChild<juce::ColourSelector> (*f.builder)->setCurrentColour (juce::Colour (0xffff8800));
    test::drainPending();
    EXPECT_EQ (Palette::accent, juce::Colour (0xffff8800));

    struct Case { const char* name; const char* error; };
    // Names are trimmed before they are judged, so three spaces count as no name. After a refusal
    // the box must stay open for another try.
    for (const Case c : { Case { "   ", "Give the theme a name" }, Case { "Ink", "This name belongs to a built-in theme" } })
    {
        f.setName (c.name);
        f.press ("Save");
        EXPECT_EQ (f.error(), c.error);
        EXPECT_NE (f.panel.openBox(), nullptr);
    }

    // The stored name loses its outer spaces, and the accent picked before the two refusals must
    // still be there.
    f.setName ("  Ember ");
    f.press ("Save");
    EXPECT_TRUE (f.closed());
    EXPECT_EQ (theme::current().name, "Ember");
    EXPECT_EQ (theme::current().accent, juce::Colour (0xffff8800));
    EXPECT_FALSE (theme::state().isPreviewing());
}

TEST (ThemeBuilder, RenamingLeavesOnlyTheNewFile)
{
    struct Case { const char* from; const char* to; int filesLeft; };
    // "Dusk?" covers names that differ while their file names may not, since a question mark is
    // not allowed in file names everywhere. Removing the old file after writing the new one would
    // then leave no file at all.
    for (const Case c : { Case { "Dusk", "Dawn", 1 }, Case { "Dusk", "Dusk?", 1 } })
    {
        SCOPED_TRACE (c.to);
        test::CleanAppearance appearance;
        theme::save (userTheme (c.from));
        BuilderFixture f (true);
        ASSERT_NE (f.builder, nullptr);
        EXPECT_EQ (findChild<juce::TextEditor> (*f.builder)->getText(), c.from);
        f.setName (c.to);
        f.press ("Save");
        EXPECT_TRUE (f.closed());
        EXPECT_EQ (theme::current().name, c.to);
        EXPECT_EQ (theme::state().themesFolder().getNumberOfChildFiles (juce::File::findFiles), c.filesLeft);
        EXPECT_EQ (theme::userThemes().size(), 1u);
    }
}

TEST (ThemeBuilder, CancelOrAClickOutsideRestoresThePalette)
{
    for (const bool byClickOutside : { false, true })
    {
        test::CleanAppearance appearance;
        // Taken before the fixture, because opening the builder already starts a preview.
        const auto before = test::currentPalette();
        BuilderFixture f (false);
        ASSERT_NE (f.builder, nullptr);
        findChild<juce::ColourSelector> (*f.builder)->setCurrentColour (juce::Colour (0xff00ff00));
        test::drainPending();
        EXPECT_NE (test::currentPalette(), before);

        // A second request while the box is open does nothing.
        f.panel.openThemeBuilder (true);
        test::drainPending();
        EXPECT_EQ (f.panel.openBox(), f.box);

        // JUCE calls inputAttemptWhenModal when the user clicks outside a modal component, so
        // calling it stands for that click.
        if (byClickOutside)
            f.box->inputAttemptWhenModal();
        else
            f.press ("Cancel");
        EXPECT_TRUE (f.closed());
        EXPECT_EQ (test::currentPalette(), before);
        EXPECT_EQ (theme::current().name, theme::builtIns().front().name);
    }
}

TEST (NemraEditor, SettingsMenuOpensTheThemeBuilder)
{
    test::CleanAppearance appearance;
    NemraProcessor proc;
    NemraEditor editor (proc);
    test::DesktopHost host (editor);

    editor.showSettingsMenu (nullptr);
    test::drainPending();
    bool hasNew = false, hasEdit = false;
    // Menus are child components marked with the nemraOverlay property; the rows sit in a Panel
    // one level below.
    for (auto* child : editor.getContent().getChildren())
        if ((bool) child->getProperties()["nemraOverlay"])
            for (auto* c : child->getChildren())
                if (auto* panel = dynamic_cast<Panel*> (c))
                    for (const auto& r : panel->rows)
                    {
                        hasNew = hasNew || (r.id == 600 && r.text == "New theme...");
                        hasEdit = hasEdit || r.id == 601;
                    }
    dismissAll (&editor.getContent());
    EXPECT_TRUE (hasNew);
    EXPECT_FALSE (hasEdit);

    // With a built-in theme selected the menu had no edit entry (601). Saving a user theme makes
    // it current, so the same id now has something to edit.
    theme::save (userTheme ("Dusk"));
    editor.handleSettingsMenuResult (601);
    auto& panel = editor.getContent().globalPage->appearance;
    ASSERT_TRUE (test::pumpMessagesUntil ([&panel] { return panel.openBox() != nullptr; }));
    // Tab 6 is Global, the page that holds the appearance panel; the handler has to switch there
    // before the box can open over it.
    EXPECT_EQ (editor.getContent().tabs.selected, 6);
    auto* builderName = findChild<juce::TextEditor> (*panel.openBox());
    ASSERT_NE (builderName, nullptr);
    EXPECT_EQ (builderName->getText(), "Dusk");
}

} // namespace appearancePanelTests
