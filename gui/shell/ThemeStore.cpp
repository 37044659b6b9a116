/*
 * Keeps the chosen theme and text scale, stores the user themes as JSON files, and turns the
 * choice into palette entries. Most operations load the stored choice first, then follow one
 * order: change the state, rebuild the palette, write the file, tell the listeners, so a listener
 * that repaints already finds the new colours. A preview touches the palette but not the current
 * theme, which is how it can be taken back. The free functions at the end forward to one
 * process-wide instance.
 */
#include "gui/shell/ThemeStore.h"

#include "model/ContentLocations.h"
#include "model/SafeJson.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace nemra::gui::theme
{

namespace
{

float clampScale (float value)
{
    // NaN fails both comparisons in jlimit and would come out unchanged, so it is caught first.
    if (std::isnan (value))
        return State::kMinTextScale;
    return juce::jlimit (State::kMinTextScale, State::kMaxTextScale, value);
}

juce::String formatScale (float value)
{
    // to_chars ignores the locale, so the decimal mark is a point everywhere: 1.25 gives "1.25"
    // and 1 gives "1.00". The buffer is ample for a scale clamped to 0.8..1.5.
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 2);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String colourText (juce::Colour colour)
{
    // Leaves the alpha out, which gives the six digits hexToColour expects: the default accent
    // becomes "#A78BFA".
    return "#" + colour.toDisplayString (false).toUpperCase();
}

bool isBuiltInName (const juce::String& name)
{
    for (const auto& t : builtIns())
        if (t.name == name)
            return true;
    return false;
}

juce::File themeFile (const juce::File& folder, const juce::String& name)
{
    // Characters that are not legal in a file name, such as '/' and ':', are dropped, so the file
    // lands in the folder itself. The theme's real name is the one inside the JSON.
    return folder.getChildFile (juce::File::createLegalFileName (name) + ".json");
}

bool writeCrLf (const juce::File& file, juce::String text)
{
    // Existing CR LF pairs are reduced to LF first, otherwise they would turn into CR CR LF. The
    // null line ending below makes JUCE write the text as it is.
    text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return file.replaceWithText (text, false, false, nullptr);
}

} // namespace

float parseTextScale (const juce::String& text)
{
    const double value = leadingFiniteDouble (textView (text)); // not getFloatValue, whose exponent overflows
    // Clamped while still a double, because converting a double outside float's range is
    // undefined. "1e300" becomes 1000 and then 1.5.
    return clampScale ((float) std::clamp (value, -1000.0, 1000.0));
}

juce::Colour hexToColour (const juce::String& text, juce::Colour fallback)
{
    auto digits = text.trim();
    // "##1c1727" loses both marks and gives 0xff1c1727. Short forms with three digits and forms
    // with alpha fail the length test and give the fallback.
    while (digits.startsWithChar ('#'))
        digits = digits.substring (1);
    if (digits.length() != 6 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return fallback;
    return juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) digits.getHexValue32()));
}

std::optional<Theme> themeFromJson (const juce::String& text)
{
    juce::var json;
    if (! parseJsonSafely (text, json) || ! json.isObject())
        return std::nullopt;

    const auto name = json.getProperty ("name", {}).toString().trim();
    if (name.isEmpty())
        return std::nullopt;

    // Only the name is required. A missing or malformed colour keeps the default that Theme itself
    // declares, because an absent property reads as empty text.
    Theme t;
    t.name = name;
    t.builtIn = false;
    t.tint = hexToColour (json.getProperty ("tint", {}).toString(), t.tint);
    t.accent = hexToColour (json.getProperty ("accent", {}).toString(), t.accent);
    t.signal = hexToColour (json.getProperty ("signal", {}).toString(), t.signal);
    t.light = jsonFlag (json.getProperty ("light", false));
    t.highContrast = jsonFlag (json.getProperty ("highContrast", false));
    return t;
}

juce::String themeToJson (const Theme& theme)
{
    // The object is reference counted and is owned by the var built in the return statement. The
    // builtIn flag is not written, since reading a file sets it to false anyway.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", theme.name.trim());
    object->setProperty ("tint", colourText (theme.tint));
    object->setProperty ("accent", colourText (theme.accent));
    object->setProperty ("signal", colourText (theme.signal));
    object->setProperty ("light", theme.light);
    object->setProperty ("highContrast", theme.highContrast);
    return toJson (juce::var (object), false);
}

State::State (juce::File folder, Environment env)
    : userFolder (std::move (folder)), environment (std::move (env))
{
}

void State::ensureLoaded()
{
    if (loaded)
        return;
    // Set before the work, so a call that comes back here during loading returns at once, and the
    // files are not read a second time.
    loaded = true;

    juce::String chosen = "Violet night";
    juce::String fileText;
    readTextFile (appearanceFile(), fileText, kMaxThemeFileBytes);

    // Lines with neither prefix are ignored, and the last line with a given prefix wins.
    for (const auto& line : juce::StringArray::fromLines (fileText))
    {
        if (line.startsWith ("theme="))
            chosen = line.fromFirstOccurrenceOf ("=", false, false).trim();
        else if (line.startsWith ("text="))
            scale = parseTextScale (line.fromFirstOccurrenceOf ("=", false, false));
    }

    // Applied after the file, so a non-empty variable wins over it. The values become the current
    // ones, and the next persist writes them out.
    if (environment != nullptr)
    {
        if (const auto name = environment ("NEMRA_THEME"); name.isNotEmpty())
            chosen = name;
        if (const auto text = environment ("NEMRA_TEXT_SCALE"); text.isNotEmpty())
            scale = parseTextScale (text);
    }

    const auto themes = all();
    // The first built-in is the fallback for a name that matches nothing. The loop runs to the
    // end, so of several themes with the chosen name the last one is taken.
    currentTheme = themes.front();
    for (const auto& t : themes)
        if (t.name == chosen)
            currentTheme = t;

    buildPalette (currentTheme);
}

Theme State::current()
{
    // During a preview this is still the selected theme, not the previewed one.
    ensureLoaded();
    return currentTheme;
}

std::vector<Theme> State::all() const
{
    auto themes = builtIns();
    for (auto& t : userThemes())
        themes.push_back (std::move (t));
    return themes;
}

std::vector<Theme> State::userThemes() const
{
    std::vector<Theme> themes;
    const auto folder = themesFolder();
    if (! folder.isDirectory())
        return themes;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        juce::String text;
        // The extension is compared here without regard to case, so "A.JSON" is found on
        // case-sensitive file systems too. A file that cannot be read or parsed is skipped.
        if (! file.getFileExtension().equalsIgnoreCase (".json") || ! readTextFile (file, text, kMaxThemeFileBytes))
            continue;

        if (auto t = themeFromJson (text))
            themes.push_back (std::move (*t));
    }

    // Natural order puts "Theme 2" before "Theme 10", ignoring case. Equal names keep the order in
    // which the folder listed them.
    std::stable_sort (themes.begin(), themes.end(), [] (const Theme& a, const Theme& b)
                      { return a.name.compareNatural (b.name, false) < 0; });
    return themes;
}

void State::select (const Theme& theme)
{
    // Loading must come first: a later first load would replace the selection with the stored
    // theme.
    ensureLoaded();
    currentTheme = theme;
    previewing = false;
    buildPalette (currentTheme);
    persist();
    notifyListeners();
}

void State::preview (const Theme& theme)
{
    ensureLoaded();
    previewing = true;
    buildPalette (theme);
    notifyListeners();
}

void State::cancelPreview()
{
    ensureLoaded();
    // Without a preview the palette already shows the current theme, so nobody is told.
    if (! previewing)
        return;
    previewing = false;
    buildPalette (currentTheme);
    notifyListeners();
}

bool State::save (const Theme& theme)
{
    ensureLoaded();
    const auto name = theme.name.trim();
    // Each failure returns before the state changes, so the theme in use stays as it was.
    if (name.isEmpty() || isBuiltInName (name))
        return false;

    const auto folder = themesFolder();
    if (! folder.createDirectory() || ! writeCrLf (themeFile (folder, name), themeToJson (theme)))
        return false;

    currentTheme = theme;
    // The trimmed name is what the file holds, and ensureLoaded compares names exactly at the next
    // start.
    currentTheme.name = name;
    currentTheme.builtIn = false;
    previewing = false;
    buildPalette (currentTheme);
    persist();
    notifyListeners();
    return true;
}

bool State::remove (const juce::String& name)
{
    ensureLoaded();
    if (isBuiltInName (name))
        return false;

    const auto file = themeFile (themesFolder(), name);
    // A file that is already gone counts as removed.
    if (file.exists() && ! file.deleteFile())
        return false;

    // select notifies the listeners itself, so either branch tells them once.
    if (currentTheme.name == name)
        select (builtIns().front());
    else
        notifyListeners();
    return true;
}

void State::setTextScale (float value)
{
    ensureLoaded();
    value = clampScale (value);
    // The file keeps two decimals, so a change below 0.001 is not worth a write and a repaint.
    if (std::abs (value - scale) < 0.001f)
        return;
    scale = value;
    persist();
    notifyListeners();
}

float State::textScale()
{
    ensureLoaded();
    return scale;
}

void State::addListener (Listener* listener)
{
    // Null and repeated registrations are ignored, so a listener is called once per pass. The
    // pointers are not owned.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void State::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void State::notifyListeners()
{
    // A copy, because a listener may add or remove others while it is called, which would
    // invalidate the iterators. One added now is first called in the next pass.
    const auto pass = listeners;
    for (auto* listener : pass)
        // A listener removed earlier in this pass may be gone: only call registered ones.
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->appearanceChanged();
}

void State::persist()
{
    // The folder may not exist yet. Both settings are rewritten together, whichever of them
    // changed.
    userFolder.createDirectory();
    writeCrLf (appearanceFile(), "theme=" + currentTheme.name + "\n" + "text=" + formatScale (scale) + "\n");
}

//==============================================================================
State& state()
{
    // Built on the first call. getenv gives null for a variable that is not set, and
    // textFromCString turns the result into a string.
    static State instance (ContentLocations::instance().userFolder(), [] (const char* name)
                           { const char* value = std::getenv (name);
                             return textFromCString (value); });
    return instance;
}

void ensureLoaded() { state().ensureLoaded(); }
Theme current() { return state().current(); }
std::vector<Theme> all() { return state().all(); }
std::vector<Theme> userThemes() { return state().userThemes(); }
void select (const Theme& theme) { state().select (theme); }
void preview (const Theme& theme) { state().preview (theme); }
void cancelPreview() { state().cancelPreview(); }
bool save (const Theme& theme) { return state().save (theme); }
bool remove (const juce::String& name) { return state().remove (name); }
void setTextScale (float scale) { state().setTextScale (scale); }
float textScale() { return state().textScale(); }
void addListener (Listener* listener) { state().addListener (listener); }
void removeListener (Listener* listener) { state().removeListener (listener); }
void notifyListeners() { state().notifyListeners(); }
void persist() { state().persist(); }

} // namespace nemra::gui::theme
