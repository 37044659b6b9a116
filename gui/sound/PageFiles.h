#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace nemra::gui
{

/** Opens the platform's file dialog (asynchronously; one at a time: a new call closes a dialog
    still open) and later calls onChosen on the message thread with the chosen file, only when
    one was chosen and it exists as a file. Patterns are wildcards separated by ';' (or ','),
    matched in either letter case. */
void chooseFile (const juce::String& title, const juce::File& start, const juce::String& patterns,
                 std::function<void (const juce::File&)> onChosen);

/** The matching file `step` places away from `current` among the files of its folder, sorted by
    full path ignoring case, wrapping at both ends; the first one when `current` does not match;
    an empty File when `current` is not a file or nothing matches. */
juce::File nextFileInFolder (const juce::File& current, const juce::String& patterns, int step);

/** Whether a file name matches one of the patterns, ignoring letter case. */
bool fileMatchesPatterns (const juce::String& fileName, const juce::String& patterns);

/** The patterns with lower- and upper-case copies of each, for a dialog on a case-sensitive system. */
juce::String patternsInBothCases (const juce::String& patterns);

/** The open dialog behind chooseFile: closes when destroyed. */
class FileDialog
{
public:
    virtual ~FileDialog() = default;
};

/** Makes and launches a dialog that later hands its answer (an empty File on cancel) to onResult. */
using FileDialogLauncher = std::function<std::unique_ptr<FileDialog> (const juce::String& title, const juce::File& start,
                                                                      const juce::String& patterns,
                                                                      std::function<void (const juce::File&)> onResult)>;

/** Replaces the platform dialog (for tests); an empty launcher restores it. A dialog still open
    closes, and its answer no longer counts. */
void setFileDialogLauncher (FileDialogLauncher launcher);

} // namespace nemra::gui
