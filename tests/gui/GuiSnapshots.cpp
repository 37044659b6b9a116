// Writes PNG pictures of the editor's parts, per built-in theme and at text scales 1.0 and 1.5,
// into the folder given as the first argument (default: "gui-snapshots" in the working
// folder), printing each path. Nobody compares them: they are for people to look at.
#include "GuiTestSupport.h"
#include "TestWavFiles.h"
#include "engine/sample/BuiltinWavetables.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"
#include "fx/FxFactory.h"
#include "fx/FxUnit.h"
#include "gui/lab/ArpPage.h"
#include "gui/lab/ClipPage.h"
#include "gui/lab/LabToolViews.h"
#include "gui/shell/Animation.h"
#include "gui/shell/AppearancePanel.h"
#include "gui/shell/Controls.h"
#include "gui/shell/LookAndFeel.h"
#include "gui/shell/NemraEditor.h"
#include "gui/shell/Overlays.h"
#include "gui/shell/Section.h"
#include "gui/shell/ThemeStore.h"
#include "gui/sound/FilterPanel.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/ModStrip.h"
#include "gui/sound/SignalBlocks.h"
#include "gui/sound/NoiseSubPanels.h"
#include "gui/sound/PanelHeader.h"
#include "gui/sound/VoicingPanel.h"
#include "engine/sample/SampleBuffer.h"
#include "gui/sound/OscPage.h"
#include "gui/sound/OscPanel.h"
#include "gui/sound/OutEditor.h"
#include "gui/sound/FxPage.h"
#include "gui/sound/FxPicker.h"
#include "gui/sound/MatrixPage.h"
#include "gui/sound/Meters.h"
#include "gui/sound/SignalPath.h"
#include "plugin/NemraProcessor.h"
#include "tools/Family.h"
#include "tools/FlipTestSignals.h"

#include <cstring>

#include <iostream>
#include <tuple>

using namespace nemra::gui;
using P = nemra::gui::Palette;

namespace
{

/** The framework's standard widgets in the look-and-feel, with the drawing helpers. */
class WidgetGallery final : public juce::Component
{
public:
    // Puts each widget into the state that its picture shows. Variants that the stock JUCE classes
    // have no member for, such as "primary", "centred" or "bipolar", are requested through
    // component properties. The size is set last, which triggers the layout in resized.
    explicit WidgetGallery (juce::LookAndFeel& lnf)
    {
        setLookAndFeel (&lnf); // before the text editor takes its colours
        for (auto* b : { &plain, &primary, &disabledPrimary, &onButton })
            addAndMakeVisible (b);
        primary.getProperties().set ("primary", true);
        disabledPrimary.getProperties().set ("primary", true);
        disabledPrimary.setEnabled (false);
        onButton.setClickingTogglesState (true);
        onButton.setToggleState (true, juce::dontSendNotification);

        for (auto* t : { &toggleOff, &toggleOn, &toggleLeft })
            addAndMakeVisible (t);
        toggleOn.setToggleState (true, juce::dontSendNotification);
        toggleLeft.getProperties().set ("textLeft", true);
        toggleLeft.setToggleState (true, juce::dontSendNotification);

        // The item ids count up from 1, since JUCE uses 0 for no selection. Id 2 therefore selects
        // "Virtual analog".
        combo.addItemList ({ "Wavetable", "Virtual analog", "Granular" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);
        centredCombo.addItemList ({ "1/16", "1/8" }, 1);
        centredCombo.setSelectedId (1, juce::dontSendNotification);
        centredCombo.getProperties().set ("centred", true);
        addAndMakeVisible (combo);
        addAndMakeVisible (centredCombo);

        label.setText ("Label text 0123456789", juce::dontSendNotification);
        addAndMakeVisible (label);
        // The font comes before the text, because a TextEditor applies setFont to text added
        // afterwards.
        editor.setFont (themeFont (14.0f));
        editor.setText ("Text editor 440 Hz");
        addAndMakeVisible (editor);

        for (auto* k : { &largeKnob, &smallKnob, &bipolarKnob, &modKnob, &tinyKnob })
        {
            k->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            k->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
            // The angles run clockwise from twelve o'clock: 1.25 pi is 225 degrees and 2.75 pi is
            // 495, a sweep of 270 degrees with the gap at the bottom.
            k->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
            // The range is set before the values below, as a slider clamps each value to its
            // current range.
            k->setRange (0.0, 1.0);
            addAndMakeVisible (k);
        }
        largeKnob.setValue (0.62);
        smallKnob.setValue (0.3);
        // Replaces the range of 0 to 1 from the loop, in which -0.4 would be clamped to 0.
        bipolarKnob.setRange (-1.0, 1.0);
        bipolarKnob.setValue (-0.4);
        bipolarKnob.getProperties().set ("bipolar", true);
        modKnob.setValue (0.45);
        modKnob.getProperties().set ("modLo", -0.15);
        modKnob.getProperties().set ("modHi", 0.25);
        modKnob.getProperties().set ("modLive", 0.1);
        tinyKnob.setValue (0.8);
        tinyKnob.setEnabled (false);

        bar.setSliderStyle (juce::Slider::LinearBar);
        bar.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        bar.setRange (-1.0, 1.0);
        bar.setValue (0.35);
        bar.getProperties().set ("bipolar", true);
        modBar.setSliderStyle (juce::Slider::LinearBar);
        modBar.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        modBar.setRange (-1.0, 1.0);
        modBar.setValue (-0.5);
        modBar.getProperties().set ("bipolar", true);
        modBar.getProperties().set ("modAmount", true);
        horizontal.setSliderStyle (juce::Slider::LinearHorizontal);
        horizontal.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // Without a setRange call a JUCE slider runs from 0 to 10, so 4 sits at 40 per cent here
        // and 7 at 70 per cent on the vertical one.
        horizontal.setValue (4.0);
        vertical.setSliderStyle (juce::Slider::LinearVertical);
        vertical.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        vertical.setValue (7.0);
        for (auto* s : { &bar, &modBar, &horizontal, &vertical })
            addAndMakeVisible (s);

        tabs.addTab ("Sound", P::panel, 0);
        tabs.addTab ("Effects", P::panel, 1);
        tabs.addTab ("Modulation", P::panel, 2);
        tabs.setCurrentTabIndex (1);
        addAndMakeVisible (tabs);

        // The list keeps a plain pointer to the model and asks it for rows while painting, so the
        // model has to live as long as it is attached.
        list.setModel (&model);
        list.setRowHeight (22);
        addAndMakeVisible (list);

        setSize (760, 560);
    }

    // The links are cut in the destructor body, while every child still exists: the list drops its
    // pointer to the row model, and the widgets stop using the look-and-feel, which the gallery
    // does not own.
    ~WidgetGallery() override
    {
        list.setModel (nullptr);
        setLookAndFeel (nullptr);
    }

    // Fixed positions for the 760 by 560 size from the constructor. The lowest widget ends at y =
    // 330, and paint draws its own samples from y = 350 down, so moving a widget means checking
    // paint's coordinates as well.
    void resized() override
    {
        plain.setBounds (20, 50, 110, 28);
        primary.setBounds (140, 50, 110, 28);
        disabledPrimary.setBounds (260, 50, 110, 28);
        onButton.setBounds (380, 50, 110, 28);
        toggleOff.setBounds (20, 92, 160, 24);
        toggleOn.setBounds (190, 92, 160, 24);
        toggleLeft.setBounds (360, 92, 160, 24);
        combo.setBounds (20, 130, 180, 26);
        centredCombo.setBounds (210, 130, 90, 26);
        label.setBounds (310, 130, 200, 22);
        editor.setBounds (20, 168, 220, 26);
        tabs.setBounds (250, 168, 300, 30);
        largeKnob.setBounds (20, 210, 84, 84);
        smallKnob.setBounds (120, 222, 60, 60);
        bipolarKnob.setBounds (196, 222, 60, 60);
        modKnob.setBounds (272, 222, 60, 60);
        tinyKnob.setBounds (348, 232, 36, 36);
        bar.setBounds (400, 222, 140, 24);
        modBar.setBounds (400, 252, 140, 24);
        horizontal.setBounds (20, 310, 220, 20);
        vertical.setBounds (560, 210, 20, 120);
        list.setBounds (600, 50, 140, 120);
    }

    // Draws what has no component of its own: titles, panels, icons, the tooltip, the popup
    // background and the font samples. These go into the gaps that resized leaves free, mainly the
    // lower part.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (P::bgWindow);
        drawSectionTitle (g, { 20, 12, 300, 24 }, "STANDARD WIDGETS");
        drawCaption (g, { 400, 16, 180, 18 }, "FILTER 1 CUTOFF", juce::Justification::centredRight);

        drawPanel (g, { 20.0f, 350.0f, 220.0f, 90.0f }, 8.0f);
        drawCaption (g, { 30, 356, 200, 18 }, "PANEL", juce::Justification::centredLeft);
        drawHighlightPanel (g, { 250.0f, 350.0f, 160.0f, 90.0f }, 8.0f, 0.7f);
        drawCaption (g, { 260, 356, 140, 18 }, "HIGHLIGHT PANEL", juce::Justification::centredLeft);
        drawGrid (g, { 420.0f, 350.0f, 160.0f, 90.0f }, 8, 4, 6.0f);
        g.setColour (P::signal);
        // Runs across the full 160 pixel width of the grid, so the signal colour can be judged
        // against the grid lines.
        g.drawLine (420.0f, 420.0f, 580.0f, 370.0f, 1.5f);

        // One running x places the whole icon row. The chevrons, one per direction value 0 to 3,
        // stand at 30, 56, 82 and 108. The loop leaves x at 134 for the menu icon, from which the
        // power icon at 164 and the logo at 198 are offset.
        float x = 30.0f;
        for (int d = 0; d < 4; ++d, x += 26.0f)
            drawChevron (g, { x, 452.0f, 14.0f, 14.0f }, P::textDim, d, 1.6f);
        drawMenuIcon (g, { x, 452.0f, 16.0f, 14.0f }, P::textDim);
        drawPowerIcon (g, { x + 30.0f, 450.0f, 18.0f, 18.0f }, P::accent, 1.6f);
        drawLogoMark (g, { x + 64.0f, 446.0f, 28.0f, 28.0f }, P::text, P::accent);

        auto& lnf = getLookAndFeel();
        {
            // The look-and-feel draws a tooltip from the origin, so the origin is moved to the
            // wanted place. The clip is set before that, because its rectangle is given in the
            // gallery's coordinates; after the move the same numbers would be offset twice. The
            // saved state undoes both at the end of the scope.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (20, 484, 260, 48);
            g.setOrigin (20, 484);
            lnf.drawTooltip (g, "A tooltip over two lines: drag onto a knob to modulate it.", 260, 48);
        }
        {
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (300, 464, 180, 80);
            // The same clip and origin steps as for the tooltip.
            g.setOrigin (300, 464);
            // The look-and-feel supplies the background and the font here. The two item texts are
            // drawn by hand at fixed rows, so this sample shows colours and not the real menu
            // layout.
            lnf.drawPopupMenuBackground (g, 180, 80);
            g.setColour (P::text);
            g.setFont (lnf.getPopupMenuFont());
            g.drawText ("Popup menu item", 12, 8, 160, 22, juce::Justification::centredLeft);
            g.setColour (P::textFaint);
            g.drawText ("Shortcut 0123456789", 12, 32, 160, 22, juce::Justification::centredLeft);
        }
        g.setColour (P::text);
        g.setFont (themeNumberFont (16.0f, kMedium));
        g.drawText ("-12.5 dB  440.0 Hz", 500, 470, 240, 24, juce::Justification::centredLeft);
        g.setFont (themeFont (16.0f, kSemiBold));
        g.drawText ("SemiBold 16", 500, 500, 240, 24, juce::Justification::centredLeft);
        g.setColour (P::bad);
        g.setFont (themeFont (13.0f));
        g.drawText ("Error text", 600, 180, 140, 20, juce::Justification::centredLeft);
    }

private:
    // Twelve rows of 22 pixels need 264, more than twice the list's height of 120, so the list has
    // to scroll.
    struct Rows final : juce::ListBoxModel
    {
        int getNumRows() override { return 12; }
        void paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected) override
        {
            if (selected)
                g.fillAll (P::controlHover);
            g.setColour (P::text);
            g.setFont (themeFont (13.0f));
            // Rows count from 0 in the model and from 1 in the text. The width is cut by 16 to
            // leave 8 pixels on either side.
            g.drawText ("List row " + juce::String (row + 1), 8, 0, w - 16, h, juce::Justification::centredLeft);
        }
    };

    juce::TextButton plain { "Button" }, primary { "PRIMARY" }, disabledPrimary { "Disabled" }, onButton { "On" };
    juce::ToggleButton toggleOff { "Toggle off" }, toggleOn { "TOGGLE ON" }, toggleLeft { "Text left" };
    juce::ComboBox combo, centredCombo;
    juce::Label label;
    juce::TextEditor editor;
    juce::Slider largeKnob, smallKnob, bipolarKnob, modKnob, tinyKnob, bar, modBar, horizontal, vertical;
    juce::TabbedButtonBar tabs { juce::TabbedButtonBar::TabsAtTop };
    // Declared before the list that points to it, so it is destroyed after the list.
    Rows model;
    juce::ListBox list;
};


// Turns a parameter's text id into its index within the module, by an exact comparison that
// respects case. An id that is not found gives 0, the module's first parameter, without any
// message, so a mistyped id shows up as a wrong control in the picture.
int indexIn (nemra::ModuleType module, const char* id)
{
    const auto& info = nemra::moduleInfo (module);
    for (int i = 0; i < info.numParams; ++i)
        if (std::strcmp (info.specs[i].id, id) == 0)
            return i;
    return 0;
}

/** The bound controls on a processor: knobs with rings and lock marks, effect knobs, steppers,
    toggles, power buttons, chips, combos, in sections with power buttons and menus. */
class ControlsGallery final : public juce::Component
{
public:
    // Builds the controls first and then writes the sound through the parameter index that each
    // control exposes, so the two cannot drift apart. The single refresh near the end comes after
    // all store writes, routes and the hovered source, which lets the controls pick up everything
    // at once.
    ControlsGallery (juce::LookAndFeel& lnf, NemraProcessor& proc, UiContext& ctx)
    {
        using nemra::ModuleType;
        setLookAndFeel (&lnf);
        // Makes the gallery the root for menus, so that anything opened from a control would
        // belong to this component.
        setMenuRoot (*this);

        filterSection.setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "enable")));
        // Nothing clicks on this gallery, so the handler can be empty. It marks the section as one
        // with a menu, which the oscillator section is not.
        filterSection.onMenu = [] (juce::Point<int>) {};
        addAndMakeVisible (filterSection);
        oscSection.setPowerButton (std::make_unique<PowerButton> (ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "enable")));
        addAndMakeVisible (oscSection);
        fxSection.onMenu = [] (juce::Point<int>) {};
        addAndMakeVisible (fxSection);

        cutoff = std::make_unique<ParamKnob> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "freq"));
        reso = std::make_unique<ParamKnob> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "reso"));
        drive = std::make_unique<ParamKnob> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "drive"));
        pan = std::make_unique<ParamKnob> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "stereo"), "PAN");
        pan->showValueAbove = true;
        // Instance 1 is the second filter. The knob sits in the first filter's section but has a
        // value and modulation of its own.
        big = std::make_unique<ParamKnob> (ctx, ModuleType::filt, 1, indexIn (ModuleType::filt, "freq"), "Cutoff 2");
        for (auto* k : { cutoff.get(), reso.get(), drive.get(), pan.get(), big.get() })
            filterSection.addAndMakeVisible (k);

        proc.store.set (cutoff->param, 0.35f);
        // Two routes of opposite sign on one knob, +30 and -15, so that the picture shows how
        // several modulation rings share it. The sources are numbered in sequence: env1 + 1 is
        // envelope 2.
        ctx.addModulation (nemra::modsrc::lfo1, cutoff->param, 30.0f);
        ctx.addModulation (nemra::modsrc::env1 + 1, cutoff->param, -15.0f);
        ctx.addModulation (nemra::modsrc::macro1, big->param, 40.0f);
        // The two lock flags go to different knobs, so that the marks for a user's lock and an
        // edit lock can be compared side by side.
        proc.store.setLockFlag (reso->param, nemra::kParamLockedByUser);
        proc.store.setLockFlag (drive->param, nemra::kParamLockedByEdit);
        proc.store.set (drive->param, 65.0f);

        type = std::make_unique<ParamCombo> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "type"));
        warp = std::make_unique<ParamCombo> (ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "warpMode"));
        semi = std::make_unique<ParamStepper> (ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "semi"), "SEMI", 1.0f);
        octave = std::make_unique<ParamStepper> (ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "octave"), "Octave", 1.0f);
        octave->vertical = true;
        stack = std::make_unique<ParamStepper> (ctx, ModuleType::osc, 0, indexIn (ModuleType::osc, "uniStack"), "Stack", 1.0f);
        keyTrack = std::make_unique<ParamToggle> (ctx, ModuleType::filt, 0, indexIn (ModuleType::filt, "keyTrack"), "Key track");
        // The filter's type and key-track controls are placed here too. A control's section on
        // screen is independent of the module that its parameter belongs to.
        for (auto* c : std::initializer_list<juce::Component*> { type.get(), warp.get(), semi.get(), octave.get(), stack.get(), keyTrack.get() })
            oscSection.addAndMakeVisible (c);
        ctx.addModulation (nemra::modsrc::lfo1, semi->param, 20.0f);

        // The unit is made outside any rack and held by a member, because the knobs are bound to
        // it. Its id is a fixed number, as no other unit has to be told apart from it.
        unit = nemra::fx::createFx (nemra::FxType::Distortion, 77);
        // Stops at four knobs or at the unit's last parameter, whichever comes first. Four is what
        // fits: the fourth starts at 10 + 3 * 116 = 358 and ends at 468, inside the section's 480.
        for (int i = 0; i < unit->paramCount && (int) fxKnobs.size() < 4; ++i)
        {
            fxKnobs.push_back (std::make_unique<FxKnob> (ctx, unit, i));
            fxSection.addAndMakeVisible (*fxKnobs.back());
        }

        const std::pair<nemra::ModSource, const char*> chipSources[] = {
            { nemra::modsrc::lfo1, "LFO 1" }, { nemra::modsrc::env1 + 1, "Env 2" }, { nemra::modsrc::velocity, "Vel" },
            { nemra::modsrc::macro1, "Macro 1" } };
        for (const auto& [source, text] : chipSources)
        {
            chips.push_back (std::make_unique<ModSourceChip> (source, text));
            addAndMakeVisible (*chips.back());
        }
        chips[0]->active = true;

        proc.store.set (keyTrack->param, 1.0f);
        // Stands in for a mouse over the LFO 1 chip. It must be set before the refresh below,
        // which is when the controls look at it.
        ctx.hoveredSource = nemra::modsrc::lfo1;
        ctx.refresh();
        setSize (820, 520);
    }

    ~ControlsGallery() override { setLookAndFeel (nullptr); }

    // The first setBounds of each group places the section in the gallery. Those after it are
    // relative to that section, so a section can be moved without touching its controls.
    void resized() override
    {
        filterSection.setBounds (10, 10, 480, 190);
        cutoff->setBounds (16, 44, 70, 86);
        reso->setBounds (96, 44, 70, 86);
        drive->setBounds (176, 44, 70, 86);
        pan->setBounds (256, 40, 70, 101);
        big->setBounds (336, 38, 130, 146);

        oscSection.setBounds (500, 10, 310, 190);
        type->setBounds (12, 44, 170, 26);
        warp->setBounds (12, 80, 170, 26);
        keyTrack->setBounds (12, 120, 170, 24);
        semi->setBounds (196, 40, 100, 42);
        octave->setBounds (196, 90, 100, 42);
        stack->setBounds (196, 140, 100, 42);

        fxSection.setBounds (10, 210, 480, 180);
        for (size_t i = 0; i < fxKnobs.size(); ++i)
            fxKnobs[i]->setBounds (10 + (int) i * 116, 40, 110, 130);

        for (size_t i = 0; i < chips.size(); ++i)
            chips[i]->setBounds (500 + (int) i * 76, 214, 70, 26);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::bgWindow); }

private:
    Section filterSection { "FILTER 1" }, oscSection { "Osc A" }, fxSection { "Distortion" };
    std::unique_ptr<ParamKnob> cutoff, reso, drive, pan, big;
    std::unique_ptr<ParamCombo> type, warp;
    std::unique_ptr<ParamStepper> semi, octave, stack;
    std::unique_ptr<ParamToggle> keyTrack;
    // Declared before the knobs that are bound to it. Members are destroyed in reverse order, so
    // the knobs go first.
    std::shared_ptr<nemra::fx::FxUnit> unit;
    std::vector<std::unique_ptr<FxKnob>> fxKnobs;
    std::vector<std::unique_ptr<ModSourceChip>> chips;
};

/** Sound-page panels side by side, each on a processor of its own. */
class PanelStage final : public juce::Component
{
public:
    PanelStage (juce::LookAndFeel& lnf, int w, int h)
    {
        setLookAndFeel (&lnf);
        setMenuRoot (*this);
        setSize (w, h);
    }
    // Tears down in the order of dependence: the panels were built on contexts and the contexts on
    // processors. The processors follow last, when the members themselves are destroyed.
    ~PanelStage() override
    {
        panels.clear();
        contexts.clear();
        setLookAndFeel (nullptr);
    }

    /** A new processor and context; the returned pair lives as long as the stage. */
    std::pair<NemraProcessor*, UiContext*> addSound()
    {
        // Each object has its own allocation, so the raw pointers handed out stay valid when the
        // vectors grow with further calls.
        processors.push_back (std::make_unique<NemraProcessor>());
        contexts.push_back (std::make_unique<UiContext> (*processors.back()));
        return { processors.back().get(), contexts.back().get() };
    }

    // Takes ownership of a panel and returns a reference of its real type, so that the caller can
    // still set fields on it. The stored list knows the panels merely as components.
    template <typename T>
    T& add (std::unique_ptr<T> panel, juce::Rectangle<int> bounds)
    {
        // Taken before the pointer is moved into the list, after which the parameter is empty.
        auto& ref = *panel;
        addAndMakeVisible (ref);
        ref.sendLookAndFeelChange(); // widgets made before they joined the stage take its colours
        ref.setBounds (bounds);
        panels.push_back (std::move (panel));
        return ref;
    }

    // To be called once all values and panels are in place. It covers the contexts from addSound,
    // each of which serves a separate processor.
    void refreshAll()
    {
        for (auto& c : contexts)
            c->refresh();
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::bgWindow); }

private:
    // The order of these three matters: reverse destruction removes panels, then contexts, then
    // processors.
    std::vector<std::unique_ptr<NemraProcessor>> processors;
    std::vector<std::unique_ptr<UiContext>> contexts;
    std::vector<std::unique_ptr<juce::Component>> panels;
};

void setValue (NemraProcessor& proc, nemra::ModuleType module, int instance, const char* id, float value)
{
    proc.store.set (valueIndexOf (module, instance, id), value);
}

/** Filter panels of a low-pass, a comb and a phaser type, the phaser with its cutoff modulated. */
void buildFilterStage (PanelStage& stage)
{
    using nemra::ModuleType;
    // One row per panel. The last row repeats the low-pass family with its panel switched off, and
    // the third is the one with a modulation route.
    const struct
    {
        int type;
        float freq, reso, wet;
        bool enabled, modulated;
    } filters[] = { { 5, 0.55f, 35.0f, 100.0f, true, false }, { 41, 0.35f, 60.0f, 100.0f, true, false },
                    { 58, 0.45f, 50.0f, 80.0f, true, true },  { 6, 0.5f, 20.0f, 100.0f, false, false } };
    // Panels are 250 high in steps of 260, so they start at 10, 270, 530 and 790. The last ends at
    // 1040, which is why the stage is made 1050 high; a fifth row would need a taller stage.
    int y = 10;
    for (const auto& f : filters)
    {
        auto [proc, ctx] = stage.addSound();
        setValue (*proc, ModuleType::filt, 0, "type", (float) f.type);
        setValue (*proc, ModuleType::filt, 0, "freq", f.freq);
        setValue (*proc, ModuleType::filt, 0, "reso", f.reso);
        setValue (*proc, ModuleType::filt, 0, "wet", f.wet);
        setValue (*proc, ModuleType::filt, 0, "enable", f.enabled ? 1.0f : 0.0f);
        if (f.modulated)
        {
            // The returned slot number addresses the level entry of the same route in the engine.
            // This stage processes no audio, so a level of 0.12 is stored by hand to displace the
            // cutoff as a running LFO would.
            const int slot = ctx->addModulation (nemra::modsrc::lfo1, valueIndexOf (ModuleType::filt, 0, "freq"), 30.0f);
            proc->engine.routeLevels[(size_t) slot].store (0.12f);
        }
        // Each panel shows filter 0, but of a different processor, so the settings do not affect
        // one another.
        stage.add (std::make_unique<FilterPanel> (*ctx, 0), { 10, y, 600, 250 });
        y += 260;
    }
}

/** The noise panel per type (the Sample type with and without a sample) and the sub per shape. */
void buildNoiseSubStage (PanelStage& stage)
{
    using nemra::ModuleType;
    for (int i = 0; i < 6; ++i)
    {
        auto [proc, ctx] = stage.addSound();
        // The first two passes both give type 0, without and with a sample; after that i = 2 to 5
        // gives types 1 to 4. The pass with i = 4, type 3, is the switched-off example.
        setValue (*proc, ModuleType::noise, 0, "noiseType", (float) std::max (0, i - 1));
        setValue (*proc, ModuleType::noise, 0, "enable", i == 4 ? 0.0f : 1.0f);
        if (i == 1)
            proc->editPatch ([] (nemra::Patch& p)
            {
                auto buffer = std::make_shared<nemra::dsp::SampleBuffer>();
                // Fills the left channel alone with a decaying sine: the amplitude starts at 0.3
                // and has fallen to about 0.011 after 20000 samples, so the drawn waveform has a
                // clear shape.
                for (int n = 0; n < 20000; ++n)
                    buffer->left.push_back (0.3f * std::sin ((float) n * 0.05f) * std::exp (-(float) n / 6000.0f));
                p.noiseSample = buffer;
                // Long on purpose, to show how the panel copes with a name wider than its field.
                p.noiseSampleRef.name = "Vinyl crackle with a rather long name";
            });
        // Three columns of 530 and two rows of 230. For i = 4 the remainder 1 and the quotient 1
        // put the panel at x = 540, y = 240.
        stage.add (std::make_unique<NoisePanel> (*ctx), { 10 + (i % 3) * 530, 10 + (i / 3) * 230, 520, 220 });
    }
    // The sub panels continue the same grid from y = 470, just below the two noise rows. The
    // octave runs along with the shape from -2 to 3, and shape 5 is the one shown switched off.
    for (int shape = 0; shape < 6; ++shape)
    {
        auto [proc, ctx] = stage.addSound();
        setValue (*proc, ModuleType::sub, 0, "shape", (float) shape);
        setValue (*proc, ModuleType::sub, 0, "enable", shape == 5 ? 0.0f : 1.0f);
        setValue (*proc, ModuleType::sub, 0, "octave", (float) (shape - 2));
        stage.add (std::make_unique<SubPanel> (*ctx), { 10 + (shape % 3) * 530, 470 + (shape / 3) * 230, 520, 220 });
    }
}

/** A patch with a chord playing: LFO 1 moving the cutoff, envelope 2 on the resonance, named
    macros, a drawn LFO 1 with point modulations. */
void fillModulatedSound (NemraProcessor& proc, UiContext& ctx)
{
    using nemra::ModuleType;
    // The patch data goes in first, then the routes and parameter values. The audio runs last, so
    // that the published levels and voices reflect the complete sound.
    proc.editPatch ([] (nemra::Patch& p)
    {
        nemra::Curve c;
        // The points run from 0 to 1 in ascending order, and the first and last share the height
        // 0.1, so the shape repeats without a jump.
        c.setPoints ({ { 0.0f, 0.1f, 0.3f, 0 }, { 0.3f, 0.9f, -0.4f, 0 }, { 0.55f, 0.35f, 0.0f, 1 }, { 0.75f, 0.6f, 0.0f, 0 },
                       { 1.0f, 0.1f, 0.0f, 0 } });
        p.lfoShapes[0] = c;
        p.pointMods = { { 0, 0, 1, 0 }, { 15, 0, 1, 2 }, { 3, 0, 3, 1 } };
        p.macroNames[0] = "Brightness";
        p.macroNames[1] = "Space";
        p.macroNames[4] = "A much longer macro name";
    });
    // Sources are offset from the first of their kind: env1 + 1 is envelope 2 and lfo1 + 2 is LFO
    // 3.
    ctx.addModulation (nemra::modsrc::lfo1, valueIndexOf (ModuleType::filt, 0, "freq"), 30.0f);
    ctx.addModulation (nemra::modsrc::env1 + 1, valueIndexOf (ModuleType::filt, 0, "reso"), 40.0f);
    ctx.addModulation (nemra::modsrc::lfo1 + 2, valueIndexOf (ModuleType::osc, 0, "level"), 20.0f);
    proc.store.set (valueIndexOf (ModuleType::filt, 0, "enable"), 1.0f);
    proc.store.set (valueIndexOf (ModuleType::env, 0, "attack"), 0.3f);
    proc.store.set (valueIndexOf (ModuleType::env, 0, "sustain"), 0.6f);
    proc.store.set (valueIndexOf (ModuleType::env, 0, "release"), 1.2f);
    proc.store.set (valueIndexOf (ModuleType::lfo, 0, "rate"), 0.37f);
    proc.store.set (valueIndexOf (ModuleType::macro, 0, "value"), 40.0f);
    // Has to come before the first processBlock, and its block size must cover the 512 samples of
    // the buffer below.
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    // All four notes start at the first sample of the first block. No note-off follows, so the
    // chord is still held when the picture is taken.
    for (int note : { 48, 55, 60, 64 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
    // Twelve blocks are 6144 samples, or 128 ms at 48 kHz. The MIDI buffer is emptied after each
    // block; otherwise the note-ons would be sent again and restart the chord.
    for (int i = 0; i < 12; ++i)
    {
        proc.processBlock (audio, midi);
        midi.clear();
    }
}

// Fills the four common fields and leaves the others at their defaults, so a caller can set a
// special one, such as strumKind, on the result.
nemra::SeqNote seqNote (double start, double length, int note, float velocity)
{
    nemra::SeqNote n;
    n.start = start;
    n.length = length;
    n.note = note;
    n.velocity = velocity;
    return n;
}

/** Sequencer settings with a drawn pattern in arpeggiator slot 1 and a few clips. */
void fillSequencer (nemra::SequencerSettings& s)
{
    auto& arp = s.arps[0];
    arp.shape = nemra::kArpShapePattern;
    arp.range = 1;
    arp.patternLength = 2.0;
    // Signed steps from -5 to 12, whereas the clips further down store MIDI keys in the same note
    // field.
    const int steps[] = { 0, 3, 7, 12, 7, 3, -5, 0 };
    // Eight notes, each 0.25 long, fill the pattern length of 2.0 exactly. The velocity climbs
    // from 0.4 to 0.89, so the drawn bars differ in height.
    for (int i = 0; i < 8; ++i)
        arp.pattern.push_back (seqNote (i * 0.25, 0.25, steps[i], 0.4f + 0.07f * (float) i));
    s.arps[1].shape = 2;
    s.arps[1].range = 2;
    s.arps[2].name = "Bass run";
    s.arps[4].shape = 13;

    auto& clip = s.clips[0];
    clip.name = "Chord stabs";
    const int chord[] = { 60, 64, 67, 71 };
    // Odd rounds start half a unit late, which puts the chords at 0, 1.5, 2 and 3.5. The third is
    // moved down three semitones to 57, 61, 64 and 68, and the velocity rises from 0.55 to 0.85.
    for (int bar = 0; bar < 4; ++bar)
        for (int n : chord)
            clip.notes.push_back (seqNote (bar * 1.0 + (bar % 2) * 0.5, 0.5, n + (bar == 2 ? -3 : 0), 0.55f + 0.1f * (float) bar));
    // An entry of length 0 with a strum kind, mixed in among the notes. It shares its start, 2.0,
    // with the third chord, so the picture shows a marker and notes at the same place.
    auto marker = seqNote (2.0, 0.0, 60, 0.5f);
    marker.strumKind = 1;
    clip.notes.push_back (marker);
    s.clips[1].notes = { seqNote (0.0, 1.0, 48, 0.8f), seqNote (1.0, 1.0, 43, 0.7f), seqNote (2.0, 2.0, 45, 0.9f) };
    s.clips[3].notes = { seqNote (0.0, 0.25, 72, 0.5f) };
    s.spanClip = 1;
}

/** A plain menu root to open overlays over. */
class OverlayStage final : public juce::Component
{
public:
    // The anchor is the component that menus, messages and prompts are opened from, which is why
    // it is public.
    explicit OverlayStage (juce::LookAndFeel& lnf)
    {
        setLookAndFeel (&lnf);
        // Overlays become children of the menu root. That puts them into a snapshot of this stage,
        // and lets main find the open menu among the stage's children.
        setMenuRoot (*this);
        anchor.setButtonText ("Preset menu");
        addAndMakeVisible (anchor);
        setSize (720, 460);
        anchor.setBounds (20, 20, 160, 28);
    }
    ~OverlayStage() override
    {
        // Overlays still open are closed while the stage is complete and its look-and-feel is set.
        dismissAll (this);
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::bgWindow);
        drawSectionTitle (g, { 200, 20, 400, 28 }, "Overlay stage");
    }
    juce::TextButton anchor;
};

/** The Sound page's signal-path diagram over the keyboard row (wheels, keyboard, meter), with a
    chord playing so that the wire, the trace and the meter move. */
class SoundStripsStage final : public juce::Component
{
public:
    // Sets the sound, lays out the strips and presses the keys, but runs no audio: the caller must
    // prepare the processor and process blocks before the picture, or the trace and the meter stay
    // at rest.
    SoundStripsStage (juce::LookAndFeel& lnf, NemraProcessor& proc, UiContext& ctx)
        : path (ctx), meter (ctx), pitch (proc, true), mod (proc, false), keyboard (proc.keyboardState)
    {
        setLookAndFeel (&lnf);
        // Full registry names with the module and its number in front, unlike the short ids used
        // with a module type elsewhere. Each pair is written straight to the store.
        const std::pair<const char*, float> values[] = { { "oscB.enable", 1.0f }, { "routeB.dest", 1.0f }, { "oscC.enable", 1.0f }, { "routeC.dest", 2.0f },
                                                         { "sub.enable", 1.0f }, { "routeS.dest", 3.0f }, { "filt1.enable", 1.0f } };
        for (const auto& [id, v] : values)
            proc.store.set (nemra::paramRegistry().indexOf (id), v);
        for (auto* c : std::initializer_list<juce::Component*> { &path, &meter, &pitch, &mod, &keyboard })
            addAndMakeVisible (c);
        setSize (1536, 200);
        path.setBounds (16, 12, 1504, 40);
        // Left and right edges of the four columns in the path's own coordinates. Neighbours are
        // 12 apart, such as 388 and 400, and the last edge equals the component's width of 1504.
        // The flag is set after all eight, once the edges can be used.
        path.x0 = 0.0f, path.r0 = 388.0f, path.l1 = 400.0f, path.r1 = 788.0f;
        path.l2 = 800.0f, path.r2 = 1188.0f, path.l3 = 1200.0f, path.r3 = 1504.0f;
        path.columnsKnown = true;
        pitch.setBounds (16, 100, 30, 52);
        mod.setBounds (56, 100, 30, 52);
        mod.value = 0.7f;
        keyboard.setBounds (416, 100, 1056, 68);
        keyboard.setAvailableRange (36, 96);
        // Keys 36 to 96 span five octaves plus one note, which makes 36 white keys. Sharing the
        // width among them lets the range fill the keyboard without scrolling.
        keyboard.setKeyWidth (1056.0f / 36.0f);
        meter.setBounds (1400, 64, 112, 24);
        // The keys are pressed on the shared keyboard state, not sent as MIDI, so the drawn
        // keyboard and the sound engine both see them held.
        for (int note : { 48, 55, 60, 64 })
            proc.keyboardState.noteOn (1, note, 0.9f);
    }
    ~SoundStripsStage() override { setLookAndFeel (nullptr); }
    // The darker band from y = 92 to the bottom lies behind the wheels and the keyboard.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::bgWindow);
        g.setColour (Palette::bgDeep);
        g.fillRect (0, 92, getWidth(), 108);
    }

    SignalPath path;
    LevelMeter meter;
    Wheel pitch, mod;
    NemraKeyboard keyboard;
};

/** A page-sized menu root in the window colour, for pages that open overlays. */
class PageStage final : public juce::Component
{
public:
    // Has the same size as the pages, 1536 by 812, so a page can simply take the stage's local
    // bounds.
    explicit PageStage (juce::LookAndFeel& lnf)
    {
        setLookAndFeel (&lnf);
        setMenuRoot (*this);
        setSize (1536, 812);
    }
    ~PageStage() override
    {
        dismissAll (this);
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (Palette::bgWindow); }
};

/** Runs every animation to its end on a hand-moved clock. */
class BuilderStage final : public juce::Component
{
public:
    // The builder chooses its own size, so it is created first and the stage is made 24 larger in
    // both directions, which leaves a margin of 12 around it. It reads the current theme when it
    // is made, so the theme must already be selected.
    explicit BuilderStage (juce::LookAndFeel& lnf) : builder (makeThemeBuilder (theme::current(), false))
    {
        setLookAndFeel (&lnf);
        addAndMakeVisible (*builder);
        setSize (builder->getWidth() + 24, builder->getHeight() + 24);
        builder->setTopLeftPosition (12, 12);
    }
    ~BuilderStage() override { setLookAndFeel (nullptr); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (Palette::bgDeep);
        const auto r = getLocalBounds().toFloat().reduced (4.0f);
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (r, 10.0f);
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (r, 10.0f, 1.0f);
    }

private:
    std::unique_ptr<juce::Component> builder;
};

// Steps the clock by 16 ms at a time until nothing is running, so a picture shows final states and
// not the middle of a fade. After 60 steps, 960 ms of hand-moved time, it gives up, so an
// animation that keeps running cannot hang the program. The argument must be the same variable
// that the installed clock reads.
void settleAnimations (double& now)
{
    for (int i = 0; i < 60 && anim::runningCount() > 0; ++i)
    {
        // Moved before the tick, because the animations read the clock there and would otherwise
        // see no time pass.
        now += 16.0;
        anim::tick();
    }
}

// Holds one example of each kind of entry: header, plain, ticked, disabled, with shortcut,
// sub-menu and over-long text. The order matters to main, which reaches "Export for" by key
// presses: it is the fifth entry that can be selected. An item added above it changes that count.
juce::PopupMenu sampleMenu()
{
    juce::PopupMenu sub;
    sub.addItem (21, "Serum 2 preset...");
    // The two flags are enabled and ticked, in that order.
    sub.addItem (22, "Vital preset...", true, true);
    sub.addItem (23, "Hive preset (disabled)", false);
    juce::PopupMenu m;
    m.addSectionHeader ("PRESETS");
    m.addItem (1, "Load preset...");
    m.addItem (2, "Save preset as...");
    m.addItem (3, "Favourite", true, true);
    // Built as an Item because the short addItem call has no argument for the shortcut text. The
    // text is for display and binds no key.
    juce::PopupMenu::Item withShortcut ("Undo");
    withShortcut.itemID = 4;
    withShortcut.shortcutKeyDescription = "Ctrl+Z";
    m.addItem (withShortcut);
    m.addSeparator();
    m.addSubMenu ("Export for", sub);
    m.addItem (5, "A much longer item text that needs a wider panel");
    m.addItem (6, "Not available", false);
    return m;
}

/** Oscillator A's panel at the Sound page's editor size, with content for every type: a
    built-in table, a decaying sample with loop and slices, a four-zone instrument. */
class OscPanelStage final : public juce::Component
{
public:
    // Loads content for all oscillator types at once and lets the type parameter decide which of
    // it the panel shows. The panel is created after the patch and the values are ready. The
    // folder has to be writable, as a small WAV file is placed there for the instrument.
    OscPanelStage (juce::LookAndFeel& lnf, NemraProcessor& proc, UiContext& ctx, int type, const juce::File& folder)
    {
        setLookAndFeel (&lnf);
        setMenuRoot (*this);
        auto set = [&] (const char* id, float v) { proc.store.set (nemra::paramRegistry().indexOf (std::string ("oscA.") + id), v); };
        std::vector<float> left (96000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Restarts every 24000 samples, so the two seconds hold four separate decays. They
            // begin at 0, 0.25, 0.5 and 0.75 of the length, which are the slice positions stored
            // below.
            const float t = (float) (i % 24000) / 24000.0f;
            left[i] = std::sin (0.02f * (float) i) * std::exp (-5.0f * t) * (0.6f + 0.4f * std::sin (0.0007f * (float) i));
        }
        std::shared_ptr<const nemra::dsp::SampleBuffer> sample = nemra::dsp::makeSampleBuffer (std::move (left), {}, 48000.0, "Vox chop");
        // Written before the text below is parsed, since its regions name k.wav relative to the
        // same folder.
        nemra::test::writeSineWav (folder.getChildFile ("k.wav"), 4800, 48000.0);
        juce::StringArray notes;
        // Keys 48 to 59 are covered twice, split by velocity into 1 to 80 and 81 to 127, so the
        // zone map shows layers one above the other. The top zone starts at velocity 20, which
        // leaves a visible gap beneath it.
        std::shared_ptr<const nemra::dsp::MultiSampleInstrument> keys = nemra::dsp::parseSfz (
            "<region> sample=k.wav lokey=24 hikey=47 lovel=1 hivel=127\n<region> sample=k.wav lokey=48 hikey=59 lovel=1 hivel=80\n"
            "<region> sample=k.wav lokey=48 hikey=59 lovel=81 hivel=127\n<region> sample=k.wav lokey=60 hikey=96 lovel=20 hivel=127\n",
            folder, "Keys", notes);
        proc.editPatch ([&] (nemra::Patch& p)
        {
            auto& src = p.oscSources[0];
            src.wavetable = nemra::dsp::builtin::getWavetable ("Harmonic Build");
            src.tableName = "Harmonic Build";
            src.sample = sample;
            src.sampleRef = { "Vox chop.wav", "Vox chop.wav", false };
            src.slices = { 0.0f, 0.25f, 0.5f, 0.75f };
            src.multisample = keys;
            src.multisampleRef = { "Keys", "Keys.sfz", false };
        });
        // The values for every type are set on each run. Slicing is the exception: it is switched
        // on for type 2 alone.
        set ("type", (float) type);
        set ("wtPos", 120.0f);
        set ("loopMode", 1.0f);
        set ("loopStart", 30.0f);
        set ("loopEnd", 70.0f);
        set ("start", 4.0f);
        set ("end", 92.0f);
        set ("sliceMode", type == 2 ? 1.0f : 0.0f);
        set ("addFormant", 60.0f);
        set ("fmAlgo", 2.0f);
        set ("fmFeedback", 30.0f);
        set ("fmLevel3", 70.0f);
        set ("vaMode", 4.0f);
        set ("vaA", 35.0f);
        panel = std::make_unique<OscPanel> (ctx, 0);
        addAndMakeVisible (*panel);
        setSize (1206, 516);
        panel->setBounds (12, 12, 1182, 492);
        ctx.refresh();
    }
    ~OscPanelStage() override { setLookAndFeel (nullptr); }
    void paint (juce::Graphics& g) override { g.fillAll (Palette::bgWindow); }

    std::unique_ptr<OscPanel> panel;
};

// Turns a theme's name into a piece of a file name: "Violet night" becomes "violet-night".
juce::String slug (const juce::String& name)
{
    return name.toLowerCase().replaceCharacter (' ', '-');
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream opens an existing file at its end, so without this a second run would
    // append to the old picture.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The stream is tested first, so nothing is written when the file could not be opened. Either
    // failure gives false, which main counts.
    return out.openedOk() && png.writeImageToStream (image, out);
}

/** What the Lab tool views show after their jobs, made once: a rebuilt plucked tone, family
    members with their shapes. */
struct LabResults
{
    // Does the slow work of the Lab tools directly, without their background jobs. The object is
    // made once and then copied into the views for each theme and text scale, so those pictures
    // show the same results throughout.
    LabResults()
    {
        const double rate = 44100.0;
        juce::AudioBuffer<float> pluck (2, (int) (1.2 * rate));
        for (int i = 0; i < pluck.getNumSamples(); ++i)
        {
            const double t = i / rate;
            // A linear rise over 4 ms multiplied by a decay that falls to about 5 per cent within
            // a second.
            const float env = (float) (std::exp (-3.0 * t) * std::min (1.0, t / 0.004));
            // Three partials at 196, 392 and 784 Hz. The middle one drifts slightly sharp with
            // time and the top one fades faster than the rest, as in a plucked string.
            const float v = env * (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * t)
                                           + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 392.0 * t * (1.0 + 0.002 * t))
                                           + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 784.0 * t) * std::exp (-6.0 * t));
            pluck.setSample (0, i, v);
            pluck.setSample (1, i, v * 0.9f);
        }
        juce::String error;
        // The rebuild needs the analysis result. If the analysis fails, the patch and the score
        // keep their default values and the run goes on.
        if (nemra::analyseMatchBuffer (pluck, rate, "Pluck", source, error))
        {
            patch = nemra::rebuildFromMatch (source);
            score = nemra::matchScore (source, patch);
        }
        auto base = nemra::makeInitPatch();
        base.name = "Warm Keys";
        for (int i = 0; i < 4; ++i)
        {
            // One member per role number from 0 to 3, all from the same base. The name is set
            // after the member is made, and the envelope preview is taken from the finished patch.
            members[(size_t) i] = nemra::makeFamilyMember (base, i, 1.0f);
            members[(size_t) i].name = "Warm Keys " + nemra::familyRoleName (i);
            shapes[(size_t) i] = previewEnvelope (members[(size_t) i]);
        }

        std::vector<float> gains;
        // Every fourth hit is loud, the ones halfway between are medium and the odd ones soft:
        // 0.9, 0.25, 0.5, 0.25. This gives the groove a recognisable accent.
        for (int step = 0; step < 32; ++step)
            gains.push_back (step % 4 == 0 ? 0.9f : (step % 2 == 0 ? 0.5f : 0.25f));
        // Hits every 0.125 s over 4 s are 32, one for each gain. At 120 BPM that is eight beats or
        // two bars, which agrees with the status text that main gives the groove view.
        const auto loop = nemra::test::hitTrack (4.0, rate, nemra::test::evenTimes (0.0, 4.0, 0.125), gains, 0.0, 0.012);
        // The mono loop serves as both left and right channel.
        nemra::chopSample (loop, loop, rate, "Break", 120.0, false, 0, chops, error);
        nemra::detectGroove (loop.data(), (int) loop.size(), rate, 120.0, groove, 4);
        groove.name = "Break";
    }

    nemra::MatchSource source;
    nemra::Patch patch;
    nemra::ChopResult chops;
    nemra::Groove groove;
    float score = 0.0f;
    std::array<nemra::Patch, 4> members;
    std::array<std::vector<float>, 4> shapes;
};

/** A patch whose first macros drive a few knobs. */
nemra::Patch macroPatch()
{
    using nemra::ModuleType;
    auto p = nemra::makeInitPatch();
    p.macroNames[0] = "Brightness";
    p.macroNames[1] = "Space";
    const auto& registry = nemra::paramRegistry();
    // Destinations are stored as value indices over the whole registry, so the index within the
    // module is converted first.
    const int cutoff = registry.valueIndex (ModuleType::filt, 0, nemra::paramIndexInModule (ModuleType::filt, "freq"));
    const int reso = registry.valueIndex (ModuleType::filt, 0, nemra::paramIndexInModule (ModuleType::filt, "reso"));
    const int level = registry.valueIndex (ModuleType::osc, 0, nemra::paramIndexInModule (ModuleType::osc, "level"));
    // Source, second source, destination and amount. The last route is LFO 1 with macro 3 as its
    // second source, so that a macro which merely scales another route is covered too.
    const std::tuple<nemra::ModSource, nemra::ModSource, int, float> routes[] = {
        { nemra::modsrc::macro1, 0, cutoff, 60.0f }, { nemra::modsrc::macro1, 0, reso, 25.0f },
        { nemra::modsrc::macro1 + 1, 0, level, -40.0f }, { nemra::modsrc::lfo1, nemra::modsrc::macro1 + 2, cutoff, 30.0f } };
    p.modSlots.resize (8);
    for (size_t i = 0; i < std::size (routes); ++i)
    {
        const auto& [source, aux, dest, amount] = routes[i];
        p.modSlots[i].source = source;
        p.modSlots[i].auxSource = aux;
        p.modSlots[i].dest = dest;
        // The amount is not part of the slot: it is a parameter of the modulation module whose
        // instance number equals the slot's index. Moving a route to another slot means moving
        // both.
        p.param (ModuleType::mod, (int) i, nemra::paramIndexInModule (ModuleType::mod, "amount")) = amount;
    }
    return p;
}

} // namespace

// Takes every scene once per theme and text scale. A scene lives in a block of its own: it makes a
// fresh processor and view, fills them, lets the animations settle, saves and tears everything
// down, so no state leaks from one picture into the next. The exit code is 1 if any picture could
// not be written.
int main (int argc, char** argv)
{
    // A working folder for this process, apart from the picture folder. It also receives the WAV
    // file of the oscillator panels and is deleted at the end.
    auto home = nemra::test::prepareGuiProcess ("nemra-gui-snapshots");
    const juce::File folder = argc > 1 ? juce::File (juce::String (argv[1]))
                                       : juce::File::getCurrentWorkingDirectory().getChildFile ("gui-snapshots");
    folder.createDirectory();

    // Failed pictures are counted and the run continues, so one unwritable file does not cost the
    // others.
    int failures = 0;
    {
        // The inner scope ends before the working folder is deleted. All components are gone by
        // then, and JUCE itself is shut down last, as it was started first.
        juce::ScopedJuceInitialiser_GUI gui;
        NemraLookAndFeel lnf;
        double now = 1000.0;
        // The animations read this variable instead of real time, so the result does not depend on
        // the machine's speed. The clock refers to a local variable and must be taken out before
        // the scope ends.
        anim::setClock ([&now] { return now; });
        auto save = [&] (juce::Component& c, const juce::String& name)
        {
            // One pixel per unit in each picture. The text scale changes the fonts within a
            // component, not the scale of the image.
            const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
            const auto file = folder.getChildFile (name + ".png");
            if (writePng (image, file))
                std::cout << file.getFullPathName() << "\n";
            else
                ++failures;
        };

        const LabResults labResults;
        for (const auto& t : theme::builtIns())
        {
            // The theme is selected, then its colours are copied into the look-and-feel, and after
            // that the scenes are built. Widgets that take their colours when they are made would
            // otherwise keep those of the theme before.
            theme::select (t);
            lnf.applyThemeColours();
            for (float scale : { 1.0f, 1.5f })
            {
                theme::setTextScale (scale);
                // For example "violet-night-1.5"; each file name ends with it, which keeps the
                // themes and scales apart.
                const auto suffix = slug (t.name) + "-" + juce::String (scale, 1);
                {
                    WidgetGallery gallery (lnf);
                    save (gallery, "widgets-" + suffix);
                }
                {
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    ControlsGallery gallery (lnf, proc, ctx);
                    // The gallery refreshed itself before it had a size. This pass runs with the
                    // layout in place.
                    ctx.refresh();
                    settleAnimations (now);
                    save (gallery, "controls-" + suffix);
                }
                {
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    proc.editSequencer (fillSequencer);
                    proc.store.set (nemra::paramRegistry().indexOf ("global.arpOn"), 1.0f);
                    ArpPage page (ctx);
                    // This page is shown without a stage around it, so it takes the look-and-feel
                    // itself and has to give it back before it is destroyed.
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);
                    ctx.refresh();
                    // No audio runs in this scene, so the playing step is put in by hand, after
                    // the last refresh.
                    page.stepGraph.step = 5;
                    settleAnimations (now);
                    save (page, "arp-page-" + suffix);
                    page.setLookAndFeel (nullptr);
                }
                {
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    proc.editSequencer (fillSequencer);
                    proc.prepareToPlay (48000.0, 512);
                    ClipPage page (ctx);
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);
                    // Starts the first clip on a processor that is already prepared. The blocks
                    // that follow carry it forward.
                    page.launch (0);
                    // Sixty blocks are 0.64 s at 48 kHz, enough to bring the playback position
                    // into the clip. The MIDI input stays empty; the notes come from the clip.
                    for (int i = 0; i < 60; ++i)
                    {
                        juce::AudioBuffer<float> audio (2, 512);
                        juce::MidiBuffer midi;
                        proc.processBlock (audio, midi);
                    }
                    ctx.refresh();
                    settleAnimations (now);
                    save (page, "clip-page-" + suffix);
                    page.setLookAndFeel (nullptr);
                }
                for (bool morphOn : { false, true })
                {
                    // The Lab's morph view, off, and on with four corners and the pad moved.
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    proc.prepareToPlay (48000.0, 512);
                    LabPage page (ctx);
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);
                    if (morphOn)
                    {
                        nemra::MutationOptions options;
                        // A fixed seed, so that the generated corners are the same on each run and
                        // pictures from two runs can be compared.
                        options.seed = 7;
                        proc.generateVariations (options);
                        proc.setMorphXY (0.3f, 0.65f, false, false);
                        // Locks one parameter, so that the view shows a lock while morphing. The
                        // version counter is raised after the flag, so whoever sees the new count
                        // also finds the flag set.
                        proc.store.setLockFlag (5, nemra::kParamLockedByUser);
                        proc.store.lockVersion.fetch_add (1);
                    }
                    // The pad is updated in every fourth block, ten times in all. The position
                    // jumps at block 20, just before the sixth update, so five updates see the old
                    // place and five come after the move.
                    for (int i = 0; i < 40; ++i)
                    {
                        juce::AudioBuffer<float> audio (2, 512);
                        juce::MidiBuffer midi;
                        proc.processBlock (audio, midi);
                        if (morphOn && i == 20)
                            proc.setMorphXY (0.7f, 0.35f, false, false);
                        if (i % 4 == 0)
                            page.morphPage.pad.update();
                    }
                    ctx.refresh();
                    settleAnimations (now);
                    save (page, juce::String ("lab-morph-") + (morphOn ? "on-" : "off-") + suffix);
                    page.setLookAndFeel (nullptr);
                }
                {
                    // The Lab's tool views holding results.
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    proc.replacePatch (macroPatch());
                    // Set after the patch has been replaced, so that it applies to the new one.
                    proc.store.set (nemra::paramRegistry().valueIndex (nemra::ModuleType::macro, 0, 0), 70.0f);
                    LabPage page (ctx);
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);

                    // From here on the views are filled through their fields, as if their jobs had
                    // just delivered. The results are copied, since the same set is used again for
                    // the next scale and theme.
                    auto& match = *page.matchView;
                    match.source = labResults.source;
                    match.patch = labResults.patch;
                    match.score = labResults.score;
                    match.hasResult = true;
                    match.zone.label = "Pluck.wav";
                    match.status = "Use it to play it, then shape it like any patch";
                    match.useButton.setEnabled (true);
                    match.findButton.setEnabled (true);

                    auto& search = *page.searchView;
                    search.queryName = "Pluck.wav";
                    search.zone.label = "Pluck.wav, G2";
                    const char* names[] = { "Glass Pluck", "Soft Keys", "Warm Bell", "Harp Dream", "Nylon", "Mallet Tone",
                                            "Music Box", "Dull Pluck", "Kalimba", "Airy Keys" };
                    // The scores fall in even steps from 93 to 34.5, which shows high and low
                    // matches in one list. The paths are made up for the display.
                    for (int i = 0; i < 10; ++i)
                        search.results.push_back ({ "/presets/" + juce::String (names[i]) + ".nemrapreset", names[i],
                                                    i % 3 == 0 ? "Factory" : "Keys", 93.0f - 6.5f * (float) i });
                    // The list has to count the new rows before one of them can be selected.
                    search.resultList.updateContent();
                    search.resultList.selectRow (1);

                    auto& family = *page.familyView;
                    family.familyMembers = labResults.members;
                    family.memberShapes = labResults.shapes;
                    family.hasFamily = true;
                    family.selected = 1;
                    family.updateButtons();

                    auto& evolve = *page.evolveView;
                    // Six variations from four patches: the indices wrap to 0, 1, 2, 3, 0, 1. The
                    // shapes are taken one place further on, so the curves do not follow the order
                    // of the family view.
                    for (int i = 0; i < 6; ++i)
                    {
                        evolve.variations.push_back (labResults.members[(size_t) i % 4]);
                        evolve.shapes.push_back (labResults.shapes[(size_t) (i + 1) % 4]);
                    }
                    evolve.generation = 2;
                    evolve.selected = 4;
                    // One earlier patch in the history gives the step back something to return to.
                    // The buttons are updated afterwards, as they depend on these fields.
                    evolve.history.push_back (nemra::makeInitPatch());
                    evolve.updateButtons();

                    auto& flip = *page.flipView;
                    // A copy, because the view takes the result by move and the shared one has to
                    // stay intact.
                    auto chopped = labResults.chops;
                    flip.setChopResult (std::move (chopped));
                    flip.zone.label = "Break.wav";
                    flip.makePreset();
                    flip.hoverRow = 2;

                    auto& groove = *page.grooveView;
                    groove.groove = labResults.groove;
                    groove.loaded = true;
                    groove.zone.label = "Break.wav";
                    groove.status = "2 bars at 120.0 BPM - 32 hits";
                    groove.applyButton.setEnabled (true);
                    groove.flipButton.setEnabled (true);

                    proc.prepareToPlay (48000.0, 512);
                    // 420 blocks are 4.48 s at 48 kHz. Key 57 sounds from block 10 to 130 and key
                    // 64 from 150 to 300, about 1.3 s and 1.6 s, with silence before, between and
                    // after them, so the captured output has visible gaps.
                    for (int i = 0; i < 420; ++i)
                    {
                        juce::AudioBuffer<float> audio (2, 512);
                        juce::MidiBuffer midi;
                        if (i == 10 || i == 150)
                            midi.addEvent (juce::MidiMessage::noteOn (1, i == 10 ? 57 : 64, (juce::uint8) 100), 0);
                        if (i == 130 || i == 300)
                            midi.addEvent (juce::MidiMessage::noteOff (1, i == 130 ? 57 : 64), 0);
                        proc.processBlock (audio, midi);
                    }
                    // Must follow the blocks above, as it takes what the processor has just
                    // played.
                    page.freezeView->captureOutput();

                    auto& chords = *page.chordsView;
                    // Chord settings are made after the audio, so the captured notes are not
                    // turned into chords.
                    chords.edit ([] (nemra::ChordSettings& c)
                                 {
                                     c.on = true;
                                     c.shape = nemra::chordShapeIntervals (3);
                                     c.strum = 40.0f;
                                     c.voicing = 1;
                                 });
                    chords.previewKey = 62;
                    chords.status = "Learned: D3 F#3 A3 C#4";

                    ctx.refresh();
                    // View numbers with the names for their files. The chords view comes last on
                    // purpose: the picture after the loop is taken from the view that is still
                    // showing.
                    const std::pair<int, const char*> shots[] = { { 1, "family" }, { 2, "evolve" }, { 5, "search" },
                                                                 { 7, "macros" }, { 9, "match" }, { 8, "flip" },
                                                                 { 3, "groove" }, { 4, "freeze" }, { 6, "chords-shape" } };
                    for (const auto& [view, name] : shots)
                    {
                        page.showView (view);
                        settleAnimations (now);
                        save (page, juce::String ("lab-") + name + "-" + suffix);
                    }
                    // The same view in its other mode, with chords built from a key instead of a
                    // fixed shape.
                    chords.edit ([] (nemra::ChordSettings& c)
                                 {
                                     c.inKey = true;
                                     c.root = 2;
                                     c.scale = 1;
                                     c.size = 4;
                                 });
                    (void) page.createComponentSnapshot (page.getLocalBounds()); // the tab highlight starts gliding
                    settleAnimations (now);
                    save (page, "lab-chords-in-key-" + suffix);
                    page.setLookAndFeel (nullptr);
                }
                {
                    // Lab views while their jobs read a recording (these jobs never deliver), and
                    // Family's word when no thread could be started for its job.
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    LabPage page (ctx);
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);
                    // The launcher is shared by all job runners, so it is kept here and put back
                    // below. Left replaced, it would stop the jobs of every later scene.
                    const auto launcher = JobRunner::launchThread;
                    // Reports success but drops the function, so the jobs count as started, never
                    // finish, and the views stay in their reading state.
                    JobRunner::launchThread = [] (std::function<void()>) { return true; };
                    const juce::File recording ("/nemra/Drums 10min.wav");
                    page.grooveView->loadLoop (recording);
                    page.flipView->loadFile (recording);
                    page.searchView->searchFile (recording);
                    // Now the launch itself fails, which makes the family view show its message
                    // for that case.
                    JobRunner::launchThread = [] (std::function<void()>) { return false; };
                    page.familyView->make();
                    // Put back before the pictures are taken; the views have already reached the
                    // states to be shown.
                    JobRunner::launchThread = launcher;
                    const std::pair<int, const char*> shots[] = { { 3, "lab-reading-groove-" }, { 8, "lab-reading-flip-" },
                                                                 { 5, "lab-reading-search-" }, { 1, "lab-no-thread-family-" } };
                    for (const auto& [view, name] : shots)
                    {
                        page.showView (view);
                        settleAnimations (now);
                        save (page, name + suffix);
                    }
                    page.setLookAndFeel (nullptr);
                }
                {
                    OverlayStage stage (lnf);
                    showMenu (sampleMenu(), stage.anchor, {});
                    settleAnimations (now);
                    // Open the sub-menu from the keyboard: five selectable rows down is "Export for".
                    for (auto* c : stage.getChildren())
                        if ((bool) c->getProperties()["nemraOverlay"])
                        {
                            // The header and the separator cannot be selected, so five presses
                            // pass Load, Save, Favourite and Undo and land on the sub-menu entry.
                            for (int i = 0; i < 5; ++i)
                                c->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
                            c->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
                        }
                    settleAnimations (now);
                    save (stage, "menu-" + suffix);
                }
                // The smallest, the middle and the largest size, all with sides of about 8 to 5.
                // The width alone goes into the file name, so a further size needs a different
                // width.
                for (const auto& [w, h] : { std::pair<int, int> { 768, 480 }, { 1228, 768 }, { 1536, 960 } })
                {
                    NemraProcessor proc;
                    NemraEditor editor (proc);
                    editor.setSize (w, h);
                    // Called by hand, because no message loop is running that would fire the
                    // editor's timer.
                    editor.timerCallback();
                    settleAnimations (now);
                    save (editor, "editor-" + juce::String (w) + "-" + suffix);
                }
                {
                    NemraProcessor proc;
                    NemraEditor editor (proc);
                    editor.setSize (1228, 768);
                    editor.getContent().showPage (6);
                    editor.timerCallback();
                    settleAnimations (now);
                    save (editor, "editor-global-" + suffix);
                }
                // The single-panel scenes are taken in one dark and one light theme to limit the
                // number of pictures. The comparison is by name: a renamed theme would drop out of
                // this block without a message.
                if (t.name == "Violet night" || t.name == "Light")
                {
                    {
                        PanelStage stage (lnf, 620, 1050);
                        buildFilterStage (stage);
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "filter-panels-" + suffix);
                    }
                    {
                        PanelStage stage (lnf, 1610, 940);
                        buildNoiseSubStage (stage);
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "noise-sub-panels-" + suffix);
                    }
                    {
                        PanelStage stage (lnf, 1202, 280);
                        auto [proc, ctx] = stage.addSound();
                        proc->store.set (valueIndexOf (nemra::ModuleType::global, 0, "portaTime"), 0.4f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::global, 0, "portaCurve"), 60.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::global, 0, "legato"), 1.0f);
                        // Stored directly, since no notes are played here and the count would
                        // remain zero.
                        proc->engine.activeVoiceCount.store (3);
                        stage.add (std::make_unique<VoicingPanel> (*ctx), { 10, 10, 1182, 260 });
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "voicing-" + suffix);
                    }
                    // Each item gets a stage and a sound of its own, so an editor opened for one
                    // cannot influence the next.
                    for (int item : { 0, 4, 14, 15 })
                    {
                        PanelStage stage (lnf, 1202, 512);
                        auto [proc, ctx] = stage.addSound();
                        fillModulatedSound (*proc, *ctx);
                        auto& strip = stage.add (std::make_unique<ModStrip> (*ctx), { 10, 10, 1182, 492 });
                        strip.showItem (item);
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "mod-strip-" + juce::String (item) + "-" + suffix);
                    }
                    {
                        PanelStage stage (lnf, 1010, 512);
                        auto [proc, ctx] = stage.addSound();
                        fillModulatedSound (*proc, *ctx);
                        auto& filters = stage.add (std::make_unique<FilterBlock> (*ctx), { 10, 10, 300, 492 });
                        // Selection and hover are set on the blocks directly, in place of a mouse.
                        filters.selected = 0;
                        auto& dock = stage.add (std::make_unique<ModDock> (*ctx), { 320, 10, 310, 492 });
                        dock.selected = 4;
                        dock.hovered = 6;
                        auto& out = stage.add (std::make_unique<OutBlock> (*ctx), { 640, 10, 360, 260 });
                        out.highlight = true;
                        // A second output block on a sound that was never played, to compare an
                        // idle one with the highlighted one above.
                        stage.add (std::make_unique<OutBlock> (*stage.addSound().second), { 640, 280, 360, 222 });
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "signal-blocks-" + suffix);
                    }
                    {
                        PanelStage stage (lnf, 1536, 812);
                        auto [proc, ctx] = stage.addSound();
                        proc->editPatch ([] (nemra::Patch& p)
                        {
                            p.name = "Glass Cathedral Pad";
                            p.author = "Mira Solen";
                            p.source = "Vital";
                            p.description = "A slow, shimmering pad built from two detuned wavetables, a comb filter swept by LFO 2 "
                                            "and a long reverb. Hold chords low on the keyboard; the mod wheel opens the filter "
                                            "and brings in the noise layer. Velocity adds brightness, aftertouch adds vibrato. "
                                            "Macro 1 morphs the wavetables, Macro 2 shortens the release for plucked parts.";
                            // Fourteen long lines, more than a short list, to show how the page
                            // deals with many import notes next to a long description.
                            for (int i = 1; i <= 14; ++i)
                                p.notes.add ("Import note " + juce::String (i) + ": the stereo spread of unison voices is approximated");
                        });
                        stage.add (std::make_unique<GlobalPage> (*ctx), { 0, 0, 1536, 812 });
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "global-page-" + suffix);
                    }
                    {
                        // The output editor with corner A loaded, morph on at 35 % and Auto on.
                        PanelStage stage (lnf, 1206, 516);
                        auto [proc, ctx] = stage.addSound();
                        // A copy of the current patch, renamed and stored as the first corner.
                        // Morphing is switched on after that, when there is a corner to show. The
                        // last morph value is written by hand, as no audio runs to publish it.
                        auto corner = proc->getPatch();
                        corner.name = "Glass Cathedral Pad";
                        proc->setCorner (0, corner);
                        proc->setMorphMode (true);
                        proc->engine.publishedMorph[4].store (0.35f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::global, 0, "morphAuto"), 1.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::global, 0, "rndDetune"), 30.0f);
                        stage.add (std::make_unique<OutEditor> (*ctx), { 12, 12, 1182, 492 });
                        stage.refreshAll();
                        settleAnimations (now);
                        save (stage, "out-editor-" + suffix);
                    }
                    // Editor kind, index within the kind, and file name. The first and last rows
                    // open the same editor: the name "chord" is what makes the loop play notes for
                    // the last one.
                    for (const auto& [kind, index, name] : { std::tuple { 0, 0, "osc" }, std::tuple { 0, 3, "sub" },
                                                             std::tuple { 0, 4, "noise" }, std::tuple { 1, 0, "filter" },
                                                             std::tuple { 2, 0, "effect" }, std::tuple { 3, 0, "output" },
                                                             std::tuple { 4, 5, "lfo" }, std::tuple { 0, 0, "chord" } })
                    {
                        PanelStage stage (lnf, 1536, 812);
                        auto [proc, ctx] = stage.addSound();
                        proc->store.set (valueIndexOf (nemra::ModuleType::osc, 1, "enable"), 1.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::osc, 1, "type"), 7.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::sub, 0, "octave"), -1.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::sub, 0, "shape"), 3.0f);
                        proc->store.set (valueIndexOf (nemra::ModuleType::noise, 0, "noiseType"), 2.0f);
                        auto& page = stage.add (std::make_unique<OscPage> (*ctx), { 0, 0, 1536, 812 });
                        page.fxBlock.addFx (nemra::FxType::Delay);
                        page.fxBlock.addFx (nemra::FxType::Reverb);
                        stage.refreshAll();
                        // The effect editor is addressed by the unit's id, not by its position,
                        // and ids are given out at creation, so it has to be read from the first
                        // row. With no rows it falls back to 0.
                        const int unit = page.fxBlock.rows.empty() ? 0 : (int) page.fxBlock.rows.front().unit->id;
                        page.showEditor (kind, index, unit);
                        if (juce::String (name) == "chord")
                        {
                            // The processor is prepared before the keys are pressed. The contexts
                            // are refreshed after every block and not just at the end, so displays
                            // that collect values over time get twelve readings.
                            proc->prepareToPlay (48000.0, 512);
                            for (int note : { 48, 55, 60, 64 })
                                proc->keyboardState.noteOn (1, note, 0.8f);
                            juce::AudioBuffer<float> audio (2, 512);
                            juce::MidiBuffer midi;
                            for (int block = 0; block < 12; ++block)
                            {
                                proc->processBlock (audio, midi);
                                stage.refreshAll();
                            }
                        }
                        settleAnimations (now);
                        save (stage, juce::String ("sound-page-") + name + "-" + suffix);
                    }
                }
                {
                    // The welcome tour on the preset bar's step, and the update panel's states.
                    NemraProcessor proc;
                    NemraEditor editor (proc);
                    editor.setSize (1228, 768);
                    editor.timerCallback();
                    editor.showWhatsNew (true);
                    // The tour may not be open, in which case the picture shows the editor as it
                    // is.
                    if (auto* tour = editor.openTour())
                        tour->go (5);
                    settleAnimations (now);
                    save (editor, "tour-" + suffix);
                    // Closes the tour while the editor's content still exists.
                    dismissAll (&editor.getContent());
                }
                // The helper sets up the editor and the panel. It is handed two callbacks: one to
                // let the animations finish, one to take the picture.
                for (const bool ready : { false, true })
                    nemra::test::withUpdatePanel (ready, [&] { settleAnimations (now); }, [&] (NemraEditor& editor)
                                                  { save (editor, juce::String (ready ? "update-ready-" : "update-available-") + suffix); });
                {
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    SoundStripsStage stage (lnf, proc, ctx);
                    // The stage has already pressed the keys at this point. The 40 blocks, about
                    // 0.43 s, make them sound and feed the wire, the trace and the meter.
                    proc.prepareToPlay (48000.0, 512);
                    for (int i = 0; i < 40; ++i)
                    {
                        juce::AudioBuffer<float> audio (2, 512);
                        juce::MidiBuffer midi;
                        proc.processBlock (audio, midi); // the held keys play through the keyboard state
                    }
                    for (int i = 0; i < 3; ++i)
                        ctx.refresh();
                    settleAnimations (now);
                    save (stage, "sound-strips-" + suffix);
                }
                for (int state = 0; state < 3; ++state)
                {
                    // The Effects page empty, with a splitter holding band effects, and with the picker open.
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    PageStage stage (lnf);
                    // Declared after the stage it is added to, so it is destroyed first and leaves
                    // the stage's children by itself.
                    FxPage page (ctx);
                    page.setBounds (stage.getLocalBounds());
                    stage.addAndMakeVisible (page);
                    if (state > 0)
                    {
                        proc.editPatch ([] (nemra::Patch& p)
                                        {
                                            // Each unit gets a new id, since the page tells the
                                            // effects apart by it.
                                            auto unit = [] (nemra::FxType k) { return nemra::fx::createFx (k, nemra::fx::nextFxId()); };
                                            p.racks[0].push_back ({ unit (nemra::FxType::Distortion), {} });
                                            // The braces hold one chain per band: delay and chorus
                                            // in the first, reverb in the second. Plain effects
                                            // have an empty list here.
                                            p.racks[0].push_back ({ unit (nemra::FxType::SplitterLH),
                                                                    { { { unit (nemra::FxType::Delay), {} }, { unit (nemra::FxType::Chorus), {} } },
                                                                      { { unit (nemra::FxType::Reverb), {} } } } });
                                            p.racks[0].push_back ({ unit (nemra::FxType::Equalizer), {} });
                                            p.racks[0][2].unit->setParam (2, 0.0f);
                                        });
                        // The rack was changed behind the page's back, so its rows are built anew
                        // before one is selected by number.
                        page.rebuildList();
                        page.selectRow (2);
                    }
                    if (state == 2)
                        showFxPicker (page.addButton, [] (nemra::FxType) {});
                    nemra::test::waitForTimersDue (400); // the picker's delayed card fades start
                    // Thirty steps of 16 ms, each after handling pending messages. Unlike
                    // settleAnimations, the loop does not stop when nothing is running, because a
                    // timer may start the next fade a step later.
                    for (int i = 0; i < 30; ++i)
                    {
                        nemra::test::drainPending();
                        now += 16.0;
                        anim::tick();
                    }
                    stage.createComponentSnapshot (stage.getLocalBounds()); // the selection fades start at a paint
                    settleAnimations (now);
                    const char* names[] = { "effects-empty-", "effects-splitter-", "effects-picker-" };
                    save (stage, names[state] + suffix);
                    // The picker was opened from the page's button, so it is closed before the
                    // page goes away.
                    dismissAll (&stage);
                }
                for (int state = 0; state < 2; ++state)
                {
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    if (state == 1)
                        proc.editPatch ([] (nemra::Patch& p)
                                        {
                                            const auto& r = nemra::paramRegistry();
                                            const std::tuple<int, int, const char*> routes[] = {
                                                { 5, 0, "filt1.freq" }, { 1, 15, "oscA.level" }, { 21, 0, "filt1.reso" }, { 6, 0, "global.morphX" }
                                            };
                                            // Slots 0 to 3 are overwritten in place. Sources are
                                            // given as plain numbers and destinations by their
                                            // registry name.
                                            for (size_t i = 0; i < std::size (routes); ++i)
                                            {
                                                auto& slot = p.modSlots[i];
                                                slot.source = (nemra::ModSource) std::get<0> (routes[i]);
                                                slot.auxSource = (nemra::ModSource) std::get<1> (routes[i]);
                                                slot.dest = r.indexOf (std::get<2> (routes[i]));
                                            }
                                        });
                    if (state == 1)
                        for (const auto& [slot, amount] : { std::pair<int, float> { 0, 45.0f }, { 1, -30.0f }, { 2, 100.0f } })
                            proc.store.set (nemra::paramRegistry().valueIndex (nemra::ModuleType::mod, slot, 0), amount);
                    MatrixPage page (ctx);
                    page.setLookAndFeel (&lnf);
                    page.setSize (1536, 812);
                    page.setVisible (true);
                    page.refresh();
                    settleAnimations (now);
                    save (page, juce::String (state == 0 ? "modulation-empty-" : "modulation-routes-") + suffix);
                    page.setLookAndFeel (nullptr);
                }
                {
                    // The theme builder on the call-out box's background.
                    BuilderStage stage (lnf);
                    settleAnimations (now);
                    save (stage, "theme-builder-" + suffix);
                }
                {
                    OverlayStage stage (lnf);
                    // The long path and the line break test how the message wraps and how high its
                    // box becomes.
                    showMessage (stage.anchor, "Could not load preset",
                                 "cannot read /home/user/Documents/Nemra/Presets/Broken.nemrapreset: the file is "
                                 "truncated (expected 48,213 bytes, found 1,024).\nNothing was changed.");
                    settleAnimations (now);
                    save (stage, "message-" + suffix);
                }
                for (int type = 0; type < 9; ++type)
                {
                    // Every type in the first theme, two in the others.
                    if (t.name != theme::builtIns().front().name && type != 0 && type != 1)
                        continue;
                    NemraProcessor proc;
                    UiContext ctx (proc);
                    // The WAV file for the instrument goes to the working folder, so it does not
                    // end up among the pictures.
                    OscPanelStage stage (lnf, proc, ctx, type, home);
                    settleAnimations (now);
                    ctx.refresh();
                    save (stage, "osc-panel-" + juce::String (type) + "-" + suffix);
                }
                {
                    OverlayStage stage (lnf);
                    showTextInput (stage.anchor, "Rename macro", "Macro 1", [] (juce::String) {});
                    settleAnimations (now);
                    save (stage, "prompt-" + suffix);
                }
            }
        }
        // Removes the clock that refers to the local time variable, before that variable goes out
        // of scope.
        anim::setClock ({});
    }
    home.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
