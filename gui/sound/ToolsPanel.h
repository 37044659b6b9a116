#pragma once

#include "gui/shell/IconButton.h"
#include "gui/shell/TextFit.h"
#include "gui/shell/UiContext.h"
#include "tools/Mutation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include <cstdint>
#include <functional>

namespace nemra::gui
{

/** One-click sound tools: Variations, Mutate, Random and Capture, and a menu with how much
    changes, which parts, Breed, Unlock all, Undo and Redo. The options live with the panel. */
class ToolsPanel final : public juce::Component, public TextSource
{
public:
    explicit ToolsPanel (UiContext& ctx);

    /** The options of a click at a millisecond count: the panel's amount and parts, and the
        seed ms - counter x 1640531535 in 32-bit unsigned arithmetic. */
    MutationOptions optionsAt (std::uint32_t milliseconds) const;
    /** The "more" menu as it would open now. */
    juce::PopupMenu buildMenu() const;
    void handleMenuResult (int id);
    void showMenu();

    void variations();
    void mutate();
    void capture();

    void paint (juce::Graphics&) override;
    void resized() override;
    void listTexts (std::vector<DrawnText>& out) const override;
    /** The width at which every caption is whole: 280 pixels and less at the design's text size. */
    static int preferredWidth();
    /** The four tool columns' spans. */
    std::array<juce::Range<int>, 4> columns() const;

    UiContext& ctx;
    IconButton variationsButton, mutateButton, randomButton, captureButton, moreButton;
    MutationOptions options;
    /** The millisecond clock of the seeds (replaceable for tests). */
    std::function<std::uint32_t()> milliseconds;
};

} // namespace nemra::gui
