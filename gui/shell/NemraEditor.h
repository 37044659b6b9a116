#pragma once

#include "gui/lab/LabPages.h"
#include "gui/shell/Controls.h"
#include "gui/shell/GuideOverlay.h"
#include "gui/shell/IconButton.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/ThemeStore.h"
#include "gui/shell/UiContext.h"
#include "gui/sound/Meters.h"
#include "gui/sound/SoundPages.h"
#include "gui/sound/TabStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class NemraProcessor;

/** The plug-in window: a main component laid out at 1536 x 960 and shown scaled to the window
    (aspect 1.6), the look-and-feel, the UI context and a 30 Hz tick. Message thread only. */
class NemraEditor final : public juce::AudioProcessorEditor,
                          public juce::DragAndDropContainer,
                          private juce::Timer,
                          private nemra::gui::theme::Listener
{
public:
    static constexpr int kDesignWidth = 1536;
    static constexpr int kDesignHeight = 960;

    explicit NemraEditor (NemraProcessor& processor);
    ~NemraEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    /** The 30 Hz tick. */
    void timerCallback() override;
    void appearanceChanged() override;

    // The header's operations.
    void showPresetMenu (juce::Component* anchor);
    void handlePresetMenuResult (int id, const juce::StringArray& importNotes, const juce::StringArray& favourites,
                                 const std::vector<juce::File>& files);
    void loadPresetFromMenu (const juce::File& file);
    void loadPreset();
    void savePreset();
    void stepPreset (int delta);
    /** Saves a copy of the sound for Vital (0), Hive (1) or Serum 2 (2) into that synth's Nemra
        bank on a thread of its own and shows the outcome once it is done, in this editor or one
        opened since (dropped when none is open; the file is written all the same). A sound
        converted from another synth is refused at once. Ignored while a save of the processor
        runs, whichever editor started it. */
    void exportForSynth (int kind);
    /** Whether a save for another synth of the processor runs (its outcome not shown yet). */
    bool isExportRunning() const noexcept;
    void toggleFavourite();
    /** What "Check for updates" says in a build without an update address or key. */
    static constexpr const char* kNoUpdatesTitle = "Updates are not set up";
    static constexpr const char* kNoUpdatesText =
        "This build of Nemra was made without an update address and key, so it cannot check for a newer version. "
        "A build given NEMRA_UPDATE_NOTICE_URL and NEMRA_UPDATE_PUBLIC_KEY checks for updates.";
    void showSettingsMenu (juce::Component* anchor);
    void handleSettingsMenuResult (int id);
    /** The seven-step What's new tour (first run: the welcome wording), unless one is open. */
    void showWhatsNew (bool firstRun);
    /** The update panel, unless one is open. */
    void showUpdatePanel();
    /** The open tour and update panel, or null. */
    nemra::gui::Tour* openTour() const noexcept { return tour.getComponent(); }
    nemra::gui::UpdatePanel* openUpdatePanel() const noexcept { return updatePanel.getComponent(); }
    /** Whether a load or save dialog is open. */
    bool isFileDialogOpen() const noexcept { return chooser != nullptr; }
    /** Whether the current preset is one of the favourites (read from the file). */
    bool isFavourite() const;

    /** The interface scale of a settings file: its last "scale=" line clamped to 0.5..2, else 0.8. */
    static float readInterfaceScale (const juce::File& settingsFile);
    /** The files of a folder that `stepPreset` moves through, sorted by path ignoring case. */
    static juce::Array<juce::File> presetFilesIn (const juce::File& folder);

    class Content;
    class PresetBar;
    Content& getContent() const noexcept { return *content; }
    nemra::gui::UiContext& getContext() noexcept { return ctx; }
    NemraProcessor& getProcessor() const noexcept { return processor; }
    nemra::gui::NemraLookAndFeel& getLookAndFeelObject() noexcept { return lookAndFeel; }

private:
    struct SynthExport;
    static void finishExport (const SynthExport& job);

    NemraProcessor& processor;
    nemra::gui::NemraLookAndFeel lookAndFeel;
    nemra::gui::UiContext ctx;
    std::unique_ptr<Content> content;
    juce::TooltipWindow tooltipWindow { this, 600 };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Component::SafePointer<nemra::gui::Tour> tour;
    juce::Component::SafePointer<nemra::gui::UpdatePanel> updatePanel;
    float appliedTextScale = 1.0f;
    bool startupCheckDone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NemraEditor)
};

/** The main component: header, pages and keyboard row, laid out at 1536 x 960. */
class NemraEditor::Content final : public juce::Component, public nemra::gui::TextSource
{
public:
    Content (NemraEditor& editor, nemra::gui::UiContext& ctx);
    ~Content() override;

    /** The header's and keyboard row's own texts: the product name, "Out", the wheel captions
        and the octave caption. */
    void listTexts (std::vector<nemra::gui::DrawnText>& out) const override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void showPage (int page);
    void octave (int delta);
    /** The caption between the octave buttons ("C2" at base note 36). */
    juce::String octaveCaption() const;

    NemraEditor& editor;
    nemra::gui::UiContext& ctx;
    nemra::gui::TabStrip tabs;
    std::unique_ptr<PresetBar> presetBar;
    nemra::gui::IconButton undoButton, redoButton;
    nemra::gui::LevelMeter meter;
    juce::TextButton freezeButton { "Freeze" };
    nemra::gui::ParamKnob outKnob;
    std::unique_ptr<nemra::gui::OscPage> soundPage;
    std::unique_ptr<nemra::gui::FxPage> fxPage;
    std::unique_ptr<nemra::gui::MatrixPage> matrixPage;
    std::unique_ptr<nemra::gui::ArpPage> arpPage;
    std::unique_ptr<nemra::gui::ClipPage> clipPage;
    std::unique_ptr<nemra::gui::LabPage> labPage;
    std::unique_ptr<nemra::gui::GlobalPage> globalPage;
    std::array<juce::Component*, 7> pages {};
    nemra::gui::Wheel pitchWheel, modWheel;
    nemra::gui::ParamToggle arpSwitch, clipSwitch;
    nemra::gui::IconButton settingsButton, octaveDownButton, octaveUpButton;
    std::vector<std::unique_ptr<nemra::gui::ModSourceChip>> chips;
    nemra::gui::NemraKeyboard keyboard;
    int currentPage = 0;
    int baseNote = 36;
    bool updateBadge = false;
};

class NemraEditor::PresetBar final : public juce::Component, public nemra::gui::TextSource, public nemra::gui::TextTooltipClient
{
public:
    explicit PresetBar (NemraEditor& editor);
    void paint (juce::Graphics&) override;
    void listTexts (std::vector<nemra::gui::DrawnText>& out) const override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void setName (const juce::String& newName) override;

    NemraEditor& editor;
    nemra::gui::IconButton prev, next, menu, favourite;
    juce::String shownName;
    juce::Rectangle<int> nameBox;
};
