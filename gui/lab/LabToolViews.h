#pragma once

#include "gui/lab/LabPages.h"

namespace nemra::gui
{

/** Family: one sound in four roles. */
class LabPage::FamilyView final : public LabToolView
{
public:
    FamilyView (UiContext& ui, std::function<void()> toMorph);
    UiContext& ui;
    std::function<void()> onToMorph;
};

/** Evolve: guided mutation. */
class LabPage::EvolveView final : public LabToolView
{
public:
    explicit EvolveView (UiContext& ui);
    UiContext& ui;
};

/** Groove capture: rhythm from a drum loop. */
class LabPage::GrooveView final : public LabToolView
{
public:
    explicit GrooveView (UiContext& ui);
    UiContext& ui;
};

/** Freeze: a moment of the output, playable. */
class LabPage::FreezeView final : public LabToolView
{
public:
    explicit FreezeView (UiContext& ui);
    /** Takes the processor's recent output. */
    void captureOutput() {}
    UiContext& ui;
};

/** Sound search: presets that sound like a dropped sound. */
class LabPage::SearchView final : public LabToolView
{
public:
    explicit SearchView (UiContext& ui);
    UiContext& ui;
};

/** Chords: a chord on one key. */
class LabPage::ChordsView final : public LabToolView
{
public:
    explicit ChordsView (UiContext& ui);
    UiContext& ui;
};

/** Auto macros: four macros made for the sound. */
class LabPage::MacrosView final : public LabToolView
{
public:
    explicit MacrosView (UiContext& ui);
    UiContext& ui;
};

/** Flip: chop and flip a loop. */
class LabPage::FlipView final : public LabToolView
{
public:
    explicit FlipView (UiContext& ui);
    UiContext& ui;
};

/** Sound match: a dropped sound rebuilt as a patch. */
class LabPage::MatchView final : public LabToolView
{
public:
    explicit MatchView (UiContext& ui);
    UiContext& ui;
};

} // namespace nemra::gui
