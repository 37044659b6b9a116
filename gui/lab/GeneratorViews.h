#pragma once

#include "gui/lab/LabPages.h"

#include <array>
#include <vector>

namespace nemra::gui
{

/** Evolve: six variations of a parent sound made by a background job, played by clicking their
    cards; evolve again from one, or go back a generation. Message thread only. */
class LabPage::EvolveView final : public LabToolView
{
public:
    explicit EvolveView (UiContext& ui);

    void generate (bool fromSelected, bool fresh);
    void back();
    void updateButtons();
    /** The card holding a point, -1 for none. */
    int cardAt (juce::Point<int> p) const;

    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    /** Where card i's level shape is drawn. */
    juce::Rectangle<int> shapeBox (int card) const;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The seed base of the next generation; tests fix it. */
    std::function<std::uint32_t()> clock = [] { return (std::uint32_t) juce::Time::currentTimeMillis(); };

    static constexpr size_t kMaxHistory = 64;
    static constexpr int kVariations = 6;

    UiContext& context;
    juce::Slider changeSlider;
    std::array<juce::ToggleButton, 6> keepToggles;
    juce::TextButton evolveButton { "EVOLVE" }, fromHereButton { "EVOLVE FROM HERE" }, backButton { "BACK" };
    Patch parent;
    std::vector<Patch> history;
    std::vector<Patch> variations;
    std::vector<std::vector<float>> shapes;
    std::vector<juce::Rectangle<int>> cardBounds = std::vector<juce::Rectangle<int>> (6);
    juce::Rectangle<int> changeLabel, subtleLabel, madnessLabel, generationLabel;
    int selected = -1;
    int hovered = -1;
    int generation = 0;
    /** The seeds of the last generation's variations. */
    std::vector<int> lastSeeds;
    /** The status line beside the buttons, where the job shows while it runs (empty at start). */
    juce::String status;
    juce::Rectangle<int> statusArea;
    JobRunner job;

private:
    struct Before
    {
        Patch parent;
        std::vector<Patch> history, variations;
        std::vector<std::vector<float>> shapes;
        int selected = -1;
    } before;
};

/** Family: a pluck, a pad, a bass and a lead made from the sound by a background job; play
    them, send them to the morph corners or save them as presets. Message thread only. */
class LabPage::FamilyView final : public LabToolView
{
public:
    FamilyView (UiContext& ui, std::function<void()> onToMorph);

    void make();
    void toMorphCorners();
    /** Writes the four presets; false (with the view's message) when one could not be written. */
    bool save();
    void updateButtons();
    int cardAt (juce::Point<int> p) const;
    /** The folder the family is saved into. */
    juce::File familyFolder() const;

    void paint (juce::Graphics&) override;
    void viewTexts (std::vector<DrawnText>& out) const override;
    /** Where card i's level shape is drawn. */
    juce::Rectangle<int> shapeBox (int card) const;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    UiContext& context;
    std::function<void()> onToMorph;
    juce::TextButton makeButton { "MAKE FAMILY" }, toMorphButton { "TO MORPH CORNERS" }, saveButton { "SAVE FAMILY" };
    std::array<Patch, 4> familyMembers;
    std::array<std::vector<float>, 4> memberShapes;
    std::array<juce::Rectangle<int>, 4> cardBounds;
    bool hasFamily = false;
    int selected = -1;
    int hovered = -1;
    /** The status line beside the buttons, where the job shows while it runs (empty at start). */
    juce::String status;
    juce::Rectangle<int> statusArea;
    JobRunner job;

private:
    int selectedBefore = -1;
};

} // namespace nemra::gui
