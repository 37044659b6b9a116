#pragma once

#include "gui/lab/GeneratorViews.h"
#include "gui/lab/LabPages.h"
#include "gui/lab/MacrosView.h"
#include "gui/lab/MatchView.h"
#include "gui/lab/SearchView.h"

namespace nemra::gui
{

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

/** Chords: a chord on one key. */
class LabPage::ChordsView final : public LabToolView
{
public:
    explicit ChordsView (UiContext& ui);
    UiContext& ui;
};

/** Flip: chop and flip a loop. */
class LabPage::FlipView final : public LabToolView
{
public:
    explicit FlipView (UiContext& ui);
    UiContext& ui;
};

} // namespace nemra::gui
