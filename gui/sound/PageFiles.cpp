/*
 * Opens one file dialog at a time and steps through the files of a folder, both filtered by
 * wildcard patterns. chooseFile() replaces the open dialog and hands its callback a generation
 * number, which is compared with the shared holder's when the answer arrives, so a late answer
 * from an older dialog is dropped. The holder is a singleton without locking, so dialog calls
 * belong on one thread, the message thread.
 */
#include "gui/sound/PageFiles.h"

#include <algorithm>

namespace nemra::gui
{

namespace
{

// Accepts semicolons and commas alike: "*.wav; *.aif," gives "*.wav" and "*.aif". An empty string
// gives an empty list, which matches no file.
juce::StringArray splitPatterns (const juce::String& patterns)
{
    auto list = juce::StringArray::fromTokens (patterns, ";,", {});
    list.trim();
    list.removeEmptyStrings();
    return list;
}

// The chooser is a member because it must outlive the asynchronous launch; destroying this object
// drops the pending dialog.
class PlatformDialog final : public FileDialog
{
public:
    PlatformDialog (const juce::String& title, const juce::File& start, const juce::String& patterns,
                    std::function<void (const juce::File&)> onResult)
        : chooser (title, start, patterns, true, false, nullptr)
    {
        chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [onResult = std::move (onResult)] (const juce::FileChooser& fc) { onResult (fc.getResult()); });
    }

private:
    juce::FileChooser chooser;
};

/** Owns the one open dialog. Deleted when JUCE shuts down, not at library unload: on Linux the
    chooser holds a timer and a child process that must go while JUCE still runs. */
class DialogHolder final : public juce::DeletedAtShutdown
{
public:
    ~DialogHolder() override { clearSingletonInstance(); }

    // A dialog that has answered stays here until the next request, a new launcher or shutdown.
    std::unique_ptr<FileDialog> current;
    std::uint64_t generation = 0;
    // While empty, chooseFile() uses PlatformDialog.
    FileDialogLauncher launcher;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (DialogHolder)
};

JUCE_IMPLEMENT_SINGLETON (DialogHolder)

} // namespace

bool fileMatchesPatterns (const juce::String& fileName, const juce::String& patterns)
{
    const auto name = fileName.toLowerCase();
    for (const auto& p : splitPatterns (patterns))
        if (name.matchesWildcard (p.toLowerCase(), true))
            return true;
    return false;
}

// Serves filters that compare case: "*.wav;*.Aif" becomes "*.wav;*.WAV;*.aif;*.AIF", and a pattern
// without letters appears once.
juce::String patternsInBothCases (const juce::String& patterns)
{
    juce::StringArray out;
    for (const auto& p : splitPatterns (patterns))
    {
        out.addIfNotAlreadyThere (p.toLowerCase());
        out.addIfNotAlreadyThere (p.toUpperCase());
    }
    return out.joinIntoString (";");
}

void setFileDialogLauncher (FileDialogLauncher launcher)
{
    auto* holder = DialogHolder::getInstance();
    // A dialog of the launcher being replaced closes, and its answer no longer counts.
    holder->current.reset();
    ++holder->generation;
    holder->launcher = std::move (launcher);
}

void chooseFile (const juce::String& title, const juce::File& start, const juce::String& patterns,
                 std::function<void (const juce::File&)> onChosen)
{
    auto* holder = DialogHolder::getInstance();
    holder->current.reset(); // closes a dialog still open
    // Raised before the dialog is created, so a launcher that answers at once already holds the
    // current number.
    const auto generation = ++holder->generation;
    auto onResult = [generation, onChosen = std::move (onChosen)] (const juce::File& result)
    {
        // Only the newest dialog may answer.
        auto* h = DialogHolder::getInstanceWithoutCreating();
        // The holder is gone after shutdown, hence the lookup that does not create a new one.
        if (h == nullptr || h->generation != generation || onChosen == nullptr)
            return;
        // A cancelled dialog yields an empty File; folders and vanished files are dropped too, so
        // onChosen runs only for an existing file.
        if (result != juce::File() && result.existsAsFile())
            onChosen (result);
    };
    const auto both = patternsInBothCases (patterns);
    if (holder->launcher != nullptr)
        holder->current = holder->launcher (title, start, both, std::move (onResult));
    else
        holder->current = std::make_unique<PlatformDialog> (title, start, both, std::move (onResult));
}

juce::File nextFileInFolder (const juce::File& current, const juce::String& patterns, int step)
{
    if (! current.existsAsFile())
        return {};
    juce::Array<juce::File> files;
    // Lists everything and filters here, so that letter case in extensions does not matter;
    // subfolders are not searched.
    for (const auto& f : current.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
        if (fileMatchesPatterns (f.getFileName(), patterns))
            files.add (f);
    if (files.isEmpty())
        return {};
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    const auto n = (std::int64_t) files.size();
    const int i = files.indexOf (current);
    // Adding 4 * n keeps backward steps positive for the modulo: with 5 files, i = 0 and step =
    // -1, a is 19 and 19 % 5 = 4, the last file. A current file that is not in the list leads to
    // the first one, whatever the step. Steps back beyond the added range give an empty File.
    const std::int64_t a = i >= 0 ? (std::int64_t) i + step + 4 * n : 0;
    if (a < 0)
        return {};
    return files[(int) (a % n)];
}

} // namespace nemra::gui
