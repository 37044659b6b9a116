/*
 * Checks the global settings page against a table of its controls, then its pixel layout and its
 * preset information panel. Controls are operated through their own widgets and the result is read
 * back from the parameter value, so the whole path from widget to store is covered. Preset details
 * follow patch edits on a context refresh, while a parameter change leaves them alone. The panel's
 * line layout is also tested by itself, by setting its fields and asking for the lines again.
 */
#include "PanelTestSupport.h"
#include "gui/sound/GlobalPage.h"
#include "gui/sound/PanelHeader.h"

#include <gtest/gtest.h>

namespace globalPageTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

using Kind = GlobalPage::Kind;

// One row per control. The caption is compared with a knob's label or a toggle's button text.
struct Expected
{
    int group;
    Kind kind;
    const char* caption;
    const char* id;
};

// Within a group, the order here must match the order of the page's controls, because the test
// pairs them by position.
const Expected kControls[] = {
    { 0, Kind::Knob, "Voices", "poly" },          { 0, Kind::Toggle, "Mono", "mono" },
    { 0, Kind::Toggle, "Legato", "legato" },      { 0, Kind::Toggle, "Same note", "limitSameNote" },
    { 0, Kind::Combo, "Note priority", "voicePriority" },
    { 1, Kind::Knob, "Time", "portaTime" },       { 1, Kind::Knob, "Curve", "portaCurve" },
    { 1, Kind::Toggle, "Always", "portaAlways" }, { 1, Kind::Toggle, "Scaled", "portaScaled" },
    { 2, Kind::Knob, "Bend up", "bendUp" },       { 2, Kind::Knob, "Bend down", "bendDown" },
    { 2, Kind::Knob, "Transpose", "transpose" },  { 2, Kind::Knob, "Tuning", "masterTuning" },
    { 2, Kind::Knob, "A4 Hz", "concertPitch" },
    { 3, Kind::Knob, "Main", "masterVol" },       { 3, Kind::Knob, "Direct", "directVol" },
    { 3, Kind::Knob, "Bus 1", "bus1Vol" },        { 3, Kind::Knob, "Bus 2", "bus2Vol" },
    { 3, Kind::Knob, "Amp", "amp" },              { 3, Kind::Combo, "Quality", "quality" },
    { 4, Kind::Knob, "Detune", "rndDetune" },     { 4, Kind::Knob, "Pan", "rndPan" },
    { 4, Kind::Knob, "Env", "rndEnv" },           { 4, Kind::Knob, "Cutoff", "rndCutoff" },
    { 4, Kind::Knob, "Env time", "envScale" },    { 4, Kind::Knob, "LFO time", "lfoScale" },
    { 4, Kind::Knob, "Mod wheel", "modWheel" },
};

// Depth-first search that tests the component itself before its children, so it works whether a
// control is the wanted widget or merely contains it. Returns the first match, or null.
template <typename T>
T* findIn (juce::Component& c)
{
    if (auto* t = dynamic_cast<T*> (&c))
        return t;
    for (auto* child : c.getChildren())
        if (auto* t = findIn<T> (*child))
            return t;
    return nullptr;
}

} // namespace

TEST (GlobalPage, EveryControlWritesItsGlobalParameter)
{
    test::PanelRig rig;
    GlobalPage page (rig.ctx);
    page.setSize (1536, 812);
    const juce::StringArray titles { "Voicing", "Glide", "Pitch", "Output", "Humanize and scale" };
    ASSERT_EQ (page.groups.size(), 5u);
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ (page.groups[(size_t) g].panel->title, titles[g]);

    // Holds the next control position for each group. It is advanced once per table row and at the
    // end equals the number of controls checked.
    std::vector<int> seen (5, 0);
    for (const auto& e : kControls)
    {
        auto& group = page.groups[(size_t) e.group];
        // Guards the index used below: a group with fewer controls than the table expects ends the
        // test here.
        ASSERT_LT (seen[(size_t) e.group], (int) group.controls.size()) << e.id;
        auto& control = group.controls[(size_t) seen[(size_t) e.group]++];
        const int param = valueIndexOf (ModuleType::global, 0, e.id);
        EXPECT_EQ (control.kind, e.kind) << e.id;
        EXPECT_EQ (control.param, param) << e.id;
        EXPECT_EQ (control.component->getParentComponent(), group.panel.get());

        const auto& spec = rig.ctx.spec (param);
        const float before = rig.value (param);
        switch (e.kind)
        {
            case Kind::Knob:
            {
                auto* knob = findIn<ParamKnob> (*control.component);
                ASSERT_NE (knob, nullptr) << e.id;
                EXPECT_EQ (knob->param, param);
                EXPECT_EQ (knob->label, e.caption);
                // The slider works in normalised values. Going to 0.1 from the upper half and to
                // 0.9 otherwise moves it by at least 0.4, so the value really changes wherever it
                // started. The synchronous notification writes it before the check.
                knob->slider.setValue (toNormalised (spec, before) > 0.5f ? 0.1 : 0.9, juce::sendNotificationSync);
                break;
            }
            case Kind::Toggle:
            {
                auto* toggle = findIn<ParamToggle> (*control.component);
                ASSERT_NE (toggle, nullptr) << e.id;
                EXPECT_EQ (toggle->button.getButtonText(), e.caption);
                toggle->button.triggerClick();
                // JUCE delivers triggerClick through the message queue, so the parameter changes
                // only once pending messages have run.
                test::drainPending();
                break;
            }
            case Kind::Combo:
            {
                auto* combo = findIn<ParamCombo> (*control.component);
                ASSERT_NE (combo, nullptr) << e.id;
                EXPECT_EQ (combo->param, param);
                // Switches between ids 1 and 2, so the selection differs from the current one
                // whatever it was.
                combo->combo.setSelectedId (combo->combo.getSelectedId() == 1 ? 2 : 1, juce::sendNotificationSync);
                break;
            }
        }
        EXPECT_NE (rig.value (param), before) << e.id;
    }
    // Catches the opposite mismatch: a control on the page that the table does not list.
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ (seen[(size_t) g], (int) page.groups[(size_t) g].controls.size());
}

TEST (GlobalPage, LayoutAt1536By812)
{
    test::PanelRig rig;
    GlobalPage page (rig.ctx);
    page.setSize (1536, 812);
    // Inner 1504 x 788; left column (3 * 1536 - 96) / 5 = 902; groups (788 - 48) / 5 = 148 high.
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ (page.groups[(size_t) g].panel->getBounds(), juce::Rectangle<int> (16, 12 + g * 160, 902, 148));

    // Content 878 x 104 from (12, 36). Voicing: five cells of 175.
    const auto& voicing = page.groups[0].controls;
    // A cell is inset by 6 at the sides and 2 at the top: x = 12 + 6 = 18, width 175 - 12 = 163, y
    // = 36 + 2 = 38. Lower controls are centred in the 100 px height: a toggle of 24 drops by 38,
    // a combo of 50 by 25. The combo is the fifth cell, so x = 12 + 4 * 175 + 6 = 718.
    EXPECT_EQ (voicing[0].component->getBounds(), juce::Rectangle<int> (18, 38, 163, 100));       // knob
    EXPECT_EQ (voicing[1].component->getBounds(), juce::Rectangle<int> (193, 38 + 38, 163, 24));  // toggle
    EXPECT_EQ (voicing[4].component->getBounds(), juce::Rectangle<int> (718, 38 + 25, 163, 50));  // combo
    // Humanize: seven cells of 125.
    EXPECT_EQ (page.groups[4].controls[6].component->getBounds(), juce::Rectangle<int> (12 + 750 + 6, 38, 113, 100));

    // The right column: appearance on top, the preset information 12 below.
    EXPECT_EQ (page.appearance.getBounds(), juce::Rectangle<int> (930, 12, 590, 160));
    // The column starts at 16 + 902 + 12 = 930. The panel starts at 12 + 160 + 12 = 184, and its
    // height loses the 160 above it and the gap of 12.
    EXPECT_EQ (page.presetInfo.getBounds(), juce::Rectangle<int> (930, 184, 590, 788 - 172));

    // Too small for anything: nothing negative.
    page.setSize (20, 20);
    for (const auto& group : page.groups)
        for (const auto& control : group.controls)
            EXPECT_GE (control.component->getWidth(), 0);
    EXPECT_GE (page.presetInfo.getHeight(), 0);
}

TEST (GlobalPage, PresetInformationFollowsThePatchVersion)
{
    test::PanelRig rig;
    GlobalPage page (rig.ctx);
    page.setSize (1536, 812);
    // The panel takes over the patch details on a refresh, so one is needed before the first
    // comparison.
    rig.ctx.refresh();
    EXPECT_EQ (page.presetInfo.name, "Init");

    rig.proc.editPatch ([] (Patch& p)
    {
        p.name = "Glass Bells";
        p.author = "Ana";
        p.notes = juce::StringArray { "Unison detune approximated" };
    });
    rig.ctx.refresh();
    EXPECT_EQ (page.presetInfo.name, "Glass Bells");
    EXPECT_EQ (page.presetInfo.author, "Ana");
    EXPECT_EQ (page.presetInfo.notes, juce::StringArray { "Unison detune approximated" });

    // A parameter change alone leaves the panel as it is.
    page.presetInfo.name = "stale";
    // The name set just above serves as a marker: if the refresh copied the patch details again,
    // it would turn back into "Glass Bells".
    rig.proc.store.set (valueIndexOf (ModuleType::global, 0, "transpose"), 5.0f);
    rig.ctx.refresh();
    EXPECT_EQ (page.presetInfo.name, "stale");
}

TEST (PresetInfoPanel, NameBylineDescriptionAndNotes)
{
    using Line = PresetInfoPanel::Line;
    PresetInfoPanel panel;
    panel.setSize (590, 616);
    // Works the lines out again at each call, so a changed field or size shows up without a
    // refresh.
    auto lines = [&panel] { return panel.layoutLines(); };

    EXPECT_EQ (lines()[0].text, "Init");
    EXPECT_EQ (lines()[1].text, "");

    const struct
    {
        const char* author;
        const char* source;
        const char* byline;
    } bylines[] = { { "Ana", "", "By Ana" }, { "", "Vital", "Vital preset" }, { "Ana", "Serum 2", "By Ana, Serum 2 preset" } };
    for (const auto& b : bylines)
    {
        panel.author = b.author;
        panel.source = b.source;
        EXPECT_EQ (lines()[1].text, b.byline);
    }

    // Content 566 x 572 from (12, 36); budget 556 from y 44: name 36, byline 22, gap 20.
    panel.description = "A long description";
    // The author and source from the last byline case are still set, so the lines are name, byline
    // and description.
    auto l = lines();
    ASSERT_EQ (l.size(), 3u);
    EXPECT_EQ (l[0].area, juce::Rectangle<int> (16, 44, 558, 36));
    EXPECT_EQ (l[2].kind, Line::Description);
    EXPECT_EQ (l[2].maxLines, 12); // 478 / 20 = 23, at most 12
    EXPECT_EQ (l[2].area.getY(), 44 + 36 + 22 + 20);

    // With import notes the description keeps four lines fewer; notes that do not fit are cut.
    panel.setSize (590, 360); // budget 300: description m = (300 - 78) / 20 - 4 = 7
    for (int i = 0; i < 30; ++i)
        panel.notes.add ("Note " + juce::String (i + 1));
    // Height 360 leaves 360 - 44 - 16 = 300. Name, byline and gap take 78, and (300 - 78) / 20 =
    // 11 lines less four gives 7.
    l = lines();
    ASSERT_GE (l.size(), 5u);
    EXPECT_EQ (l[2].maxLines, 7);
    EXPECT_EQ (l[3].kind, Line::NotesCaption);
    EXPECT_EQ (l[3].text, "Import notes");
    // Left after the description (140) and its gap: 300 - 78 - 160 = 62; caption 18, gap 6, then 38: one note.
    ASSERT_EQ (l.size(), 5u);
    EXPECT_EQ (l[4].text, "Note 1");
    // The last note must end above the panel's 8 px bottom margin, even though 30 notes were
    // supplied.
    EXPECT_LE (l[4].area.getBottom(), 360 - 8);
}

} // namespace globalPageTests
