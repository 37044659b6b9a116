#pragma once

#include "gui/shell/Theme.h"

#include <functional>
#include <optional>
#include <vector>

namespace nemra::gui::theme
{

/** Told after a theme is selected, saved, removed or previewed, a preview ends, or the text
    scale changes. */
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void appearanceChanged() = 0;
};

/** The theme and text scale that every editor in the process shows, the user themes in the
    "Themes" folder and the listeners told of a change. Message thread only.

    The process-wide instance (`state()`) works over the user folder of the content locations
    and the process environment; tests build their own over a folder and an environment. */
class State
{
public:
    using Environment = std::function<juce::String (const char* name)>;

    State (juce::File userFolder, Environment environment);

    static constexpr float kMinTextScale = 0.8f;
    static constexpr float kMaxTextScale = 1.5f;
    static constexpr std::int64_t kMaxThemeFileBytes = 64 * 1024;

    /** Reads "appearance.txt" and the environment once and derives the palette. */
    void ensureLoaded();
    bool isLoaded() const noexcept { return loaded; }
    bool isPreviewing() const noexcept { return previewing; }

    Theme current();
    /** Built-ins, then user themes; does not load. */
    std::vector<Theme> all() const;
    std::vector<Theme> userThemes() const;

    void select (const Theme& theme);
    void preview (const Theme& theme);
    void cancelPreview();
    bool save (const Theme& theme);
    bool remove (const juce::String& name);
    void setTextScale (float scale);
    float textScale();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void notifyListeners();
    void persist();

    juce::File appearanceFile() const { return userFolder.getChildFile ("appearance.txt"); }
    juce::File themesFolder() const { return userFolder.getChildFile ("Themes"); }

private:
    juce::File userFolder;
    Environment environment;

    bool loaded = false;
    bool previewing = false;
    Theme currentTheme;
    float scale = 1.0f;
    std::vector<Listener*> listeners;
};

/** The process-wide store, created on first use. */
State& state();

// The process-wide store's operations.
void ensureLoaded();
Theme current();
std::vector<Theme> all();
std::vector<Theme> userThemes();
void select (const Theme& theme);
void preview (const Theme& theme);
void cancelPreview();
bool save (const Theme& theme);
bool remove (const juce::String& name);
void setTextScale (float scale);
float textScale();
void addListener (Listener* listener);
void removeListener (Listener* listener);
void notifyListeners();
void persist();

/** A theme file's colour text ("#RRGGBB", blanks and repeated '#' allowed) as an opaque
    colour, else the fallback. */
juce::Colour hexToColour (const juce::String& text, juce::Colour fallback);

/** A text scale read from a file or the environment: clamped to 0.8..1.5, and 0.8 for text
    that is not a finite number. */
float parseTextScale (const juce::String& text);

/** The user theme a theme file's text describes (an object with a non-empty "name"), else
    nothing: text that is not JSON, too deep or has numbers JUCE cannot read gives nothing. */
std::optional<Theme> themeFromJson (const juce::String& text);

/** The text of a user theme file: the theme's trimmed name, its colours as "#RRGGBB" and its
    two flags, one member a line with CR LF line ends. */
juce::String themeToJson (const Theme& theme);

} // namespace nemra::gui::theme
