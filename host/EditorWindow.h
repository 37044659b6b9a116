#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace nemra::host
{

/** Dispatches the message loop of the calling (message) thread for about `ms` milliseconds. */
void runMessageLoop (int ms);

/** Keeps X errors (a request for a window that is already gone) from ending the process. */
void ignoreXErrors();

/** The pixels of a screen area, read from the X server: what a person would see there, with
    the plug-in's own child windows. Empty with an error text when the display cannot be read. */
juce::Image captureScreenArea (juce::Rectangle<int> area, juce::String& error);

/** A top-level window on the display showing a plug-in's editor, as a host opens it. */
class EditorWindow
{
public:
    /** Opens the editor; `editor()` is null when the plug-in has none. */
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    /** Closes the window and deletes the editor. */
    ~EditorWindow();

    juce::AudioProcessorEditor* editor() const noexcept { return pluginEditor.get(); }
    /** Resizes the editor as a host does when the user drags the window's corner. */
    void resize (int width, int height);
    /** The window's pixels as shown on the display. */
    juce::Image capture (juce::String& error) const;

private:
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor;
    std::unique_ptr<juce::Component> window;
};

/** Opens the editor, lets it run for `settleMs`, and writes what the display shows as a PNG.
    Fails with an error text without an editor, without a display or when the picture is blank. */
bool writeEditorPng (juce::AudioPluginInstance& plugin, const juce::File& file, int settleMs, juce::String& error);

} // namespace nemra::host
