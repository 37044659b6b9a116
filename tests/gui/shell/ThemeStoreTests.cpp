/*
 * Checks a theme store through its public calls and through the files it leaves on disk. Tests
 * that need a store build a StoreFixture, which gives it a fresh folder and takes its variables
 * from a map. The store loads on first use, so a test that wants particular settings writes them
 * before its first read. Most tests then compare the current theme or text scale, the saved text
 * and the number of listener calls. Palette values are shared by the whole process, so they show
 * what was last applied, not what one store holds.
 */
#include "GuiTestSupport.h"
#include "StrictJson.h"
#include "TestSupport.h"
#include "gui/shell/ThemeStore.h"

#include <gtest/gtest.h>

#include <map>

namespace themeStoreTests
{

using namespace nemra::gui;

namespace
{

/** A store over a fresh user folder and a given environment. Its palette is the process's:
    the process's appearance comes back when the fixture goes. */
struct StoreFixture
{
    // The lookup handed to the store captures this and reads the environment member, so a fixture
    // has to stay where it was constructed. A copy would carry a lookup that still points at the
    // first fixture.
    explicit StoreFixture (std::map<std::string, juce::String> env = {})
        : folder (nemra::test::makeTempFolder ("nemra-themes")),
          environment (std::move (env)),
          store (folder, [this] (const char* name)
                 {
                     // A variable missing from the map yields an empty string, so unset and
                     // set-to-empty look the same to the store.
                     auto it = environment.find (name);
                     return it != environment.end() ? it->second : juce::String();
                 })
    {
    }

    // This body runs before the members are destroyed, so the folder is already gone when the
    // store itself goes.
    ~StoreFixture() { folder.deleteRecursively(); }

    void writeTheme (const juce::String& fileName, const juce::String& json)
    {
        // A fresh store has no themes folder, and the file needs one to be written into. Creating
        // it again for a second theme does no harm.
        store.themesFolder().createDirectory();
        store.themesFolder().getChildFile (fileName).replaceWithText (json);
    }

    // Member order matters. The appearance comes first, so it is destroyed last, after the store.
    // The folder and the environment come before the store because its constructor takes the
    // folder and its lookup reads the environment.
    nemra::test::CleanAppearance appearance;
    juce::File folder;
    std::map<std::string, juce::String> environment;
    theme::State store;
};

struct CountingListener : theme::Listener
{
    void appearanceChanged() override { ++calls; }
    int calls = 0;
};

} // namespace

TEST (ThemeStore, LoadsTheAppearanceFileAndTheEnvironment)
{
    struct Case
    {
        const char* file; // nullptr: no file
        std::map<std::string, juce::String> env;
        const char* theme;
        float scale;
    };
    // Keys are case-sensitive, values are trimmed and the last duplicate wins. The scale is held
    // to 0.8 to 1.5: 2 becomes 1.5, while text that is no finite number becomes 0.8. So 1e999,
    // which overflows, gives 0.8, but the 23-digit number is still finite and gives 1.5. A
    // non-empty variable beats the file even when it names no known theme: the result is then the
    // default, not the Ink of the file.
    const Case cases[] = {
        { nullptr, {}, "Violet night", 1.0f },
        { "theme=Ink\r\ntext=2", {}, "Ink", 1.5f },
        { "text=abc", {}, "Violet night", 0.8f },
        { "Text=1.2\r\nTHEME=Ink", {}, "Violet night", 1.0f },
        { "theme= Light \r\ntext=1.25\r\n", {}, "Light", 1.25f },
        { "theme=Ink\ntheme=Plum\ntext=1.1\ntext=0.9", {}, "Plum", 0.9f },
        { "text=nan", {}, "Violet night", 0.8f },
        { "text=inf", {}, "Violet night", 0.8f },
        { "text=0.1", {}, "Violet night", 0.8f },
        { "theme=Ink", { { "NEMRA_THEME", "Plum" } }, "Plum", 1.0f },
        { "theme=Ink", { { "NEMRA_THEME", "No such theme" } }, "Violet night", 1.0f },
        { "theme=Ink", { { "NEMRA_THEME", "" } }, "Ink", 1.0f },
        { "text=1.2", { { "NEMRA_TEXT_SCALE", "9" } }, "Violet night", 1.5f },
        { "text=1.2", { { "NEMRA_TEXT_SCALE", "1e999" } }, "Violet night", 0.8f },
        { "text=1e99999999999", {}, "Violet night", 0.8f },      // JUCE's reader overflows on these
        { "text=12345678901234567890123", {}, "Violet night", 1.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file != nullptr ? c.file : "(no file)");
        StoreFixture f (c.env);
        // The store already exists here but has not loaded yet, so the file written now is the one
        // it reads.
        if (c.file != nullptr)
            f.store.appearanceFile().replaceWithText (c.file);

        const auto current = f.store.current();
        EXPECT_EQ (current.name, juce::String (c.theme));
        EXPECT_TRUE (current.builtIn);
        EXPECT_FLOAT_EQ (f.store.textScale(), c.scale);
        // Building the palette again from the current theme must change nothing, which shows that
        // loading had already applied it.
        const auto panelAfterLoad = Palette::panel;
        theme::buildPalette (current);
        EXPECT_EQ (Palette::panel, panelAfterLoad);
    }
}

TEST (ThemeStore, LoadingWritesNothingAndTellsNobody)
{
    StoreFixture f;
    CountingListener listener;
    f.store.addListener (&listener);
    f.store.ensureLoaded();
    EXPECT_EQ (listener.calls, 0);
    EXPECT_FALSE (f.store.appearanceFile().exists());
}

TEST (ThemeStore, TextScaleIsWrittenOnlyWhenItChanges)
{
    // No file exists at first, so the scale starts at 1.0 and setting 1.05 is a real change.
    StoreFixture f;
    CountingListener listener;
    f.store.addListener (&listener);

    f.store.setTextScale (1.05f);
    EXPECT_EQ (f.store.appearanceFile().loadFileAsString(), "theme=Violet night\r\ntext=1.05\r\n");
    EXPECT_EQ (listener.calls, 1);

    // With the file deleted, any write would bring it back. 1.0504 differs from 1.05 only beyond
    // the two decimals that are saved, so it counts as no change: no file and no call.
    f.store.appearanceFile().deleteFile();
    f.store.setTextScale (1.0504f);
    EXPECT_FALSE (f.store.appearanceFile().exists());
    EXPECT_EQ (listener.calls, 1);

    // NaN compares false with everything, so a plain range check could let it through. It has to
    // end at the lower bound, just as unreadable text does at load.
    f.store.setTextScale (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (f.store.textScale(), 0.8f);
    f.store.setTextScale (7.0f);
    EXPECT_FLOAT_EQ (f.store.textScale(), 1.5f);
    EXPECT_EQ (f.store.appearanceFile().loadFileAsString(), "theme=Violet night\r\ntext=1.50\r\n");
}

TEST (ThemeStore, ColourTexts)
{
    const juce::Colour fallback (0xff123456);
    // Outer spaces and any leading # signs are dropped, then exactly six hex digits must remain.
    // Eight digits are refused, so a text cannot carry alpha and the result is opaque. The space
    // after # in the last case is not an outer one, so the fallback comes back.
    const std::pair<const char*, juce::uint32> cases[] = {
        { "#a78bfa", 0xffa78bfa }, { "##a78bfa", 0xffa78bfa }, { " A78BFA ", 0xffa78bfa },
        { "a78bf", 0xff123456 },   { "a78bfg", 0xff123456 },   { "#a78bfa00", 0xff123456 },
        { "", 0xff123456 },        { "# a78bfa", 0xff123456 },
    };
    for (const auto& [text, argb] : cases)
        EXPECT_EQ (theme::hexToColour (text, fallback).getARGB(), argb) << text;
}

TEST (ThemeStore, UserThemesAreReadSortedAndBadFilesSkipped)
{
    // Only the first three files give themes. The others fail one by one: a blank name, a missing
    // brace, runaway nesting, a number cut short, a 19-digit number for light, another extension,
    // and a file that is valid JSON but too big. One bad file must not hide the good ones.
    StoreFixture f;
    f.writeTheme ("b.json", R"({"name": "theme 10", "accent": "#ff0000", "light": true})");
    f.writeTheme ("a.json", R"({"name": " Theme 9 ", "tint": "##00ff00", "signal": "12345"})");
    f.writeTheme ("c.JSON", R"({"name": "Upper"})");
    f.writeTheme ("noname.json", R"({"name": "  ", "accent": "#ff0000"})");
    f.writeTheme ("broken.json", R"({"name": "Broken")");
    f.writeTheme ("deep.json", juce::String::repeatedString ("[", 5000));
    f.writeTheme ("quoted.json", "['\"'," + juce::String::repeatedString ("[", 60000)); // once crashed the host
    f.writeTheme ("cut.json", R"({"name": "Cut", "light": -)");
    f.writeTheme ("long.json", R"({"name": "Long", "light": 1234567890123456789})");
    f.writeTheme ("notes.txt", R"({"name": "Not a theme file"})");
    f.writeTheme ("huge.json", R"({"name": "Huge", "pad": ")" + juce::String::repeatedString ("x", 70000) + "\"}");
    // A folder whose name matches the extension must not be taken for a theme file.
    f.store.themesFolder().getChildFile ("folder.json").createDirectory();

    const auto themes = f.store.userThemes();
    ASSERT_EQ (themes.size(), 3u);
    // Names are trimmed and numbers in them compare by value, since a case-blind comparison by
    // character would put theme 10 before Theme 9.
    EXPECT_EQ (themes[0].name, "Theme 9");
    EXPECT_EQ (themes[1].name, "theme 10");
    EXPECT_EQ (themes[2].name, "Upper");

    EXPECT_EQ (themes[0].tint.getARGB(), 0xff00ff00u);
    EXPECT_EQ (themes[0].signal.getARGB(), 0xff50e3d1u); // five digits keep the default
    EXPECT_EQ (themes[1].accent.getARGB(), 0xffff0000u);
    EXPECT_TRUE (themes[1].light);
    EXPECT_FALSE (themes[1].highContrast);
    for (const auto& t : themes)
        EXPECT_FALSE (t.builtIn);

    const auto all = f.store.all();
    // Five built-in themes come first, then the three user themes, so index 4 is the last built-in
    // and index 5 the first user theme.
    ASSERT_EQ (all.size(), 8u);
    EXPECT_EQ (all[4].name, "High contrast");
    EXPECT_EQ (all[5].name, "Theme 9");
}

TEST (ThemeStore, AUserThemeNamedLikeABuiltInWinsAtLoad)
{
    StoreFixture f;
    // This file is written by hand because save refuses the name of a built-in theme.
    f.writeTheme ("mine.json", R"({"name": "Ink", "accent": "#112233"})");
    f.store.appearanceFile().replaceWithText ("theme=Ink");
    const auto current = f.store.current();
    EXPECT_EQ (current.name, "Ink");
    EXPECT_FALSE (current.builtIn);
    EXPECT_EQ (current.accent.getARGB(), 0xff112233u);
}

TEST (ThemeStore, SavingWritesTheFileAndMakesTheThemeCurrent)
{
    StoreFixture f;
    CountingListener listener;
    f.store.addListener (&listener);

    theme::Theme dusk;
    // The outer spaces must be gone from the file name, the JSON and the appearance file alike.
    dusk.name = " Dusk ";
    dusk.tint = juce::Colour (0xff1c1727);
    dusk.accent = juce::Colour (0xffabcdef);
    dusk.signal = juce::Colour (0xff0a0b0c);
    dusk.light = true;
    ASSERT_TRUE (f.store.save (dusk));

    const auto file = f.store.themesFolder().getChildFile ("Dusk.json");
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\"name\": \"Dusk\"")) << text;
    EXPECT_TRUE (text.contains ("\"accent\": \"#ABCDEF\"")) << text;
    EXPECT_TRUE (text.contains ("\"signal\": \"#0A0B0C\"")) << text;
    EXPECT_TRUE (text.contains ("\"light\": true")) << text;
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CRLF pairs are removed, no line feed may remain, so none was written alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // These fix the key order and also prove that tint and highContrast are present, since indexOf
    // gives -1 for a missing key and the comparison would fail.
    EXPECT_LT (text.indexOf ("\"name\""), text.indexOf ("\"tint\""));
    EXPECT_LT (text.indexOf ("\"signal\""), text.indexOf ("\"highContrast\""));

    EXPECT_EQ (f.store.current().name, "Dusk");
    EXPECT_FALSE (f.store.current().builtIn);
    EXPECT_EQ (f.store.appearanceFile().loadFileAsString(), "theme=Dusk\r\ntext=1.00\r\n");
    // Saving also selects the theme, yet listeners hear of it once, not once for each step.
    EXPECT_EQ (listener.calls, 1);

    const auto reread = f.store.userThemes();
    ASSERT_EQ (reread.size(), 1u);
    EXPECT_EQ (reread[0].accent.getARGB(), 0xffabcdefu);
    EXPECT_TRUE (reread[0].light);

    // Characters that a file name cannot hold are left out of it, so Dusk?/x is stored as
    // Duskx.json.
    dusk.name = "Dusk?/x";
    ASSERT_TRUE (f.store.save (dusk));
    EXPECT_TRUE (f.store.themesFolder().getChildFile ("Duskx.json").existsAsFile());
}

TEST (ThemeStore, EveryCharacterOfANameSurvivesTheFileAndARestart)
{
    const std::string smile = "\xf0\x9f\x98\x80", fffd = "\xef\xbf\xbd";
    struct Case
    {
        std::string saved, read;
    };
    // The third name holds the surrogates D83D and DE00 as three bytes each, which join into the
    // one character U+1F600. The fourth has only the first half, and each of its three bytes turns
    // into a replacement character. The space after \x1f is needed, because a B right behind it
    // would be read as another hex digit.
    const Case cases[] = {
        { "Night " + smile, "Night " + smile },
        { "A \"q\" \\ \t\x07\x1f B", "A \"q\" \\ \t\x07\x1f B" },
        { "Night \xed\xa0\xbd\xed\xb8\x80", "Night " + smile }, // a name an earlier JSON reader split in two
        { "Lone \xed\xa0\xbd", "Lone " + fffd + fffd + fffd },
    };

    for (const auto& c : cases)
    {
        StoreFixture f;
        theme::Theme t;
        t.name = juce::String::fromUTF8 (c.saved.data(), (int) c.saved.size());
        ASSERT_TRUE (f.store.save (t));

        const auto files = f.store.themesFolder().findChildFiles (juce::File::findFiles, false, "*.json");
        ASSERT_EQ (files.size(), 1);
        EXPECT_TRUE (nemra::test::isStrictJson (files[0].loadFileAsString().toStdString())) << c.saved;

        // A second store on the same folder stands for a restart. The name must survive in both
        // the appearance file and the theme file, because if they disagreed the default theme
        // would be current.
        theme::State restarted (f.folder, {});
        const auto expected = juce::String::fromUTF8 (c.read.data(), (int) c.read.size());
        EXPECT_EQ (restarted.current().name, expected) << c.saved;
        ASSERT_EQ (restarted.userThemes().size(), 1u);
        EXPECT_EQ (restarted.userThemes()[0].name, expected) << c.saved;
    }

    // Files as other JSON writers write them.
    StoreFixture f;
    f.writeTheme ("a.json", "{\"name\": \"Night \\uD83D\\uDE00\"}");
    // A lone surrogate escape and an escaped NUL each become one replacement character, so the NUL
    // does not cut the name short.
    f.writeTheme ("b.json", "{\"name\": \"Lone \\uDE00 \\u0000 end\"}");
    const auto themes = f.store.userThemes();
    ASSERT_EQ (themes.size(), 2u);
    // Lone comes first although it is in b.json: the order follows the theme names, not the file
    // names.
    EXPECT_EQ (themes[0].name, juce::String::fromUTF8 (("Lone " + fffd + " " + fffd + " end").c_str()));
    EXPECT_EQ (themes[1].name, juce::String::fromUTF8 (("Night " + smile).c_str()));
}

TEST (ThemeStore, SavingFailsForEmptyAndBuiltInNames)
{
    StoreFixture f;
    for (const char* name : { "", "   ", "Ink", "High contrast" })
    {
        theme::Theme t;
        t.name = name;
        EXPECT_FALSE (f.store.save (t)) << name;
    }
    // A refused save must leave no trace, not even an empty folder.
    EXPECT_FALSE (f.store.themesFolder().exists());
    EXPECT_FALSE (f.store.appearanceFile().exists());
    EXPECT_EQ (f.store.current().name, "Violet night");
}

TEST (ThemeStore, RemovingTheCurrentUserThemeSelectsTheDefault)
{
    StoreFixture f;
    theme::Theme dusk;
    dusk.name = "Dusk";
    ASSERT_TRUE (f.store.save (dusk));
    theme::Theme dawn;
    dawn.name = "Dawn";
    ASSERT_TRUE (f.store.save (dawn));

    CountingListener listener;
    f.store.addListener (&listener);
    // Dawn was saved last and is therefore current.
    EXPECT_TRUE (f.store.remove ("Dusk")); // not current: only tells
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (f.store.current().name, "Dawn");

    EXPECT_TRUE (f.store.remove ("Dawn"));
    EXPECT_EQ (f.store.current().name, "Violet night");
    EXPECT_TRUE (f.store.appearanceFile().loadFileAsString().startsWith ("theme=Violet night\r\n"));
    EXPECT_TRUE (f.store.userThemes().empty());

    // Removing a name that has no theme counts as success, while a built-in theme cannot be
    // removed.
    EXPECT_TRUE (f.store.remove ("Never saved"));
    EXPECT_FALSE (f.store.remove ("Plum"));
}

TEST (ThemeStore, PreviewLeavesTheCurrentThemeAndFile)
{
    StoreFixture f;
    f.store.select (theme::builtIns()[1]);
    const auto fileBefore = f.store.appearanceFile().loadFileAsString();
    const auto inkPanel = Palette::panel;

    CountingListener listener;
    f.store.addListener (&listener);
    f.store.preview (theme::builtIns()[3]);
    EXPECT_TRUE (f.store.isPreviewing());
    EXPECT_NE (Palette::panel, inkPanel);
    EXPECT_EQ (f.store.current().name, "Ink");
    EXPECT_EQ (f.store.appearanceFile().loadFileAsString(), fileBefore);

    f.store.cancelPreview();
    EXPECT_FALSE (f.store.isPreviewing());
    EXPECT_EQ (Palette::panel, inkPanel);
    f.store.cancelPreview(); // not previewing: nothing
    // One call came from the preview and one from the first cancel.
    EXPECT_EQ (listener.calls, 2);
}

TEST (ThemeStore, ListenersAreCalledOnceInOrderAndNotAfterRemoval)
{
    StoreFixture f;
    std::vector<int> calls;

    struct Recorder : theme::Listener
    {
        Recorder (std::vector<int>& c, int i) : calls (c), id (i) {}
        void appearanceChanged() override
        {
            calls.push_back (id);
            if (onCall)
                onCall();
        }
        std::vector<int>& calls;
        int id;
        std::function<void()> onCall;
    };

    Recorder first (calls, 1), second (calls, 2), third (calls, 3);
    f.store.addListener (&first);
    f.store.addListener (&second);
    f.store.addListener (&first); // no duplicates
    f.store.addListener (&third);
    // The first listener removes the second in the middle of a notification. The loop must skip
    // the removed one and still reach the third, giving 1, 3.
    first.onCall = [&] { f.store.removeListener (&second); };

    f.store.notifyListeners();
    EXPECT_EQ (calls, (std::vector<int> { 1, 3 }));
}

} // namespace themeStoreTests
