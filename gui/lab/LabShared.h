#pragma once

#include "gui/shell/TextFit.h"
#include "model/Patch.h"
#include "tools/LabTools.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** What the Lab's tool views share: the audio drop zone, the background-job runner and the
    drawing and audio helpers. Message thread only, except where a line says otherwise. */
namespace nemra::gui
{

/** Audio files and NKS presets the Lab takes as input, as the file dialog lists them. */
juce::String labAudioPatterns();

/** An ".nksf" file's preview (".previews/" + its name + ".ogg") when that is a regular file;
    else the file itself. Files with other extensions come back unchanged. */
juce::File resolveDroppedFile (const juce::File& file);

/** A dashed field that takes one dropped or chosen audio file. */
class DropZone final : public juce::Component, public juce::FileDragAndDropTarget, public TextSource, public TextTooltipClient
{
public:
    explicit DropZone (juce::String hint);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** The hint and, under it, the label. */
    void listTexts (std::vector<DrawnText>& out) const override;

    std::function<void (const juce::File&)> onFile;
    juce::String label;
    juce::String hint;
    bool dragOver = false;
};

/** A result card's background and outline. */
void drawCard (juce::Graphics&, juce::Rectangle<float> r, bool selected, bool hovered);

/** Levels (0..1) drawn as a filled shape mirrored around the area's middle. */
void drawLevelShape (juce::Graphics&, juce::Rectangle<float> area, const std::vector<float>& levels, juce::Colour colour);

/** Peak levels of `points` equal slices over all channels, scaled so the loudest is 1. Any thread. */
std::vector<float> levelEnvelope (const juce::AudioBuffer<float>& buffer, int points);

/** 72 levels of the patch playing note 48 for 0.9 s (1.4 s rendered). Any thread. */
std::vector<float> previewEnvelope (const Patch& patch);

/** Runs a view's background job, one at a time, and shows it while it runs: a progress bar (or
    a moving mark while the job reports none) and a "Cancel" button. The work runs on its own
    thread on the copies it captured and returns what is to be done with its results; that runs
    later on the message thread, unless the job was cancelled or its view is gone. When the
    result arrives the bar shows full for kFinishedShowMs, without the button, and then hides.
    Cancel, or destroying the runner with its view, asks the job to stop (`LabJob::cancelled`
    sees it) and drops its result whenever it arrives; the message thread never waits for the
    job. */
class JobRunner final : public juce::Component, public TextSource, private juce::Timer
{
public:
    /** Runs on the job's thread; returns the message-thread part (may be empty). */
    using Work = std::function<std::function<void()>()>;

    enum class Start
    {
        started,
        busy,   // a job runs already: the request is ignored
        failed  // no thread could be started: the runner stays idle
    };

    JobRunner();
    ~JobRunner() override;

    Start start (Work work);
    /** Stops waiting for the job and calls `onCancelled` (nothing when idle). */
    void cancel();

    bool isBusy() const noexcept { return control != nullptr; }
    /** The job's result has arrived and the full bar still shows. */
    bool isFinishing() const noexcept { return control == nullptr && finishedAt >= 0.0; }
    /** The job's progress 0..1, below 0 while it reports none or none runs; 1 while finishing. */
    float progress() const noexcept;

    /** How long the full bar shows after a result arrived, by the animator's clock. */
    static constexpr double kFinishedShowMs = 400.0;

    /** Called after a cancel: the view goes back to how it was before the request. */
    std::function<void()> onCancelled;
    /** Names what the job is doing at a progress (drawn left of the bar); optional. */
    std::function<juce::String (float progress)> describe;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** What the job is doing, left of the bar. */
    void listTexts (std::vector<DrawnText>& out) const override;

    juce::TextButton cancelButton { "Cancel" };

    /** Starts a detached thread running the function; false when none could be started. Tests
        replace it. */
    static inline std::function<bool (std::function<void()>)> launchThread = [] (std::function<void()> body)
    { return juce::Thread::launch (std::move (body)); };

private:
    juce::String stageText() const;
    juce::Rectangle<float> barArea (const juce::String& stage) const;
    void timerCallback() override;
    void finish();
    void hide();
    std::shared_ptr<LabJobControl> control;
    double finishedAt = -1.0; // when the last result arrived, below 0 when not finishing
};

/** Whether the job started. When no thread could be started for it, `status` says "Could not
    start " + what the job does + ": no thread is free" and `view` repaints; a busy runner
    changes nothing. */
bool jobStarted (JobRunner::Start started, juce::String& status, const juce::String& doing, juce::Component& view);

/** The common frame of a Lab tool view: the background and the header with its title and
    help, over the content area (the bounds inset by 24 left and right, 18 top and bottom). */
class LabToolView : public juce::Component, public TextSource
{
public:
    LabToolView (juce::String title, juce::String help);
    /** The background and the header; views paint their content after it and end with
        paintViewTexts. */
    void paint (juce::Graphics&) override;
    /** The area below the header, as the last paint laid it out. */
    juce::Rectangle<int> contentArea() const;

    /** The header's texts, then the view's own. */
    void listTexts (std::vector<DrawnText>& out) const override;
    void headerTexts (std::vector<DrawnText>& out) const;
    /** The texts a view draws itself, as paintViewTexts draws them. */
    virtual void viewTexts (std::vector<DrawnText>&) const {}

    const juce::String title, help;

protected:
    void paintViewTexts (juce::Graphics&) const;
    /** A text of the view in the theme font of a size and weight. */
    static DrawnText text (const juce::String& text, juce::Rectangle<int> area, float size, int weight, juce::Colour colour,
                           juce::Justification justification = juce::Justification::centredLeft, const char* role = "text",
                           int maxLines = 1);
};

} // namespace nemra::gui
