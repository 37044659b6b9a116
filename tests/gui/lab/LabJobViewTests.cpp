/*
 * Drives the Lab's job views through their whole path: a click or call starts work on a job,
 * messages are pumped until the job is idle, and the view's fields, its buttons and the
 * processor's undo depth are then checked. Small generators supply patches with known routes and
 * audio with or without a steady pitch, and an indexed folder of presets serves the tests that
 * search. A result exists only after messages have been dispatched, so each check made before the
 * wait describes the working state and each one after it the finished state. Undo depth serves
 * throughout as the measure of how often a view changed the sound.
 */
#include "GuiTestSupport.h"
#include "LabViewRig.h"
#include "ProcessState.h"
#include "TestSupport.h"
#include "TestWavFiles.h"
#include "engine/EngineConfig.h"
#include "gui/lab/LabToolViews.h"
#include "gui/shell/Overlays.h"
#include "gui/sound/SoundPages.h"
#include "model/ContentLocations.h"
#include "model/PresetFile.h"
#include "plugin/NemraProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace labJobViewTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

int modParam (const char* id)
{
    // An index local to the mod module; the patch's param() combines it with the slot number to
    // reach one route's value.
    return paramIndexInModule (ModuleType::mod, id);
}

/** A route in a slot of the patch with the given mod parameters. */
void setRoute (Patch& p, int slot, ModSource source, ModSource aux, int dest, float amount, bool bipolar = false,
               bool bypass = false)
{
    // Slot 3 needs four entries, so a shorter list grows to slot + 1 first; a longer one is left
    // alone, which keeps the routes already set.
    if ((int) p.modSlots.size() <= slot)
        p.modSlots.resize ((size_t) slot + 1);
    // Taken only after the resize, because growing the vector may move its elements and would
    // leave an earlier reference dangling.
    auto& s = p.modSlots[(size_t) slot];
    s.source = source;
    s.auxSource = aux;
    s.dest = dest;
    p.param (ModuleType::mod, slot, modParam ("amount")) = amount;
    // The same for each route, so the ranges the tests expect depend on the amount and the bipolar
    // flag alone.
    p.param (ModuleType::mod, slot, modParam ("out")) = 100.0f;
    p.param (ModuleType::mod, slot, modParam ("bipolar")) = bipolar ? 1.0f : 0.0f;
    p.param (ModuleType::mod, slot, modParam ("bypass")) = bypass ? 1.0f : 0.0f;
}

// A steady tone at half of full scale, the same on each channel, for tests that need a clear
// pitch.
juce::AudioBuffer<float> sine (double hz, double seconds, double rate = 44100.0, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // A straight fade over the last 2000 samples avoids a click at the end, which would
            // add sound that is not the tone. With 66150 samples (1.5 s at 44100) the gain is 1 up
            // to sample 64150 and 1/2000 at the last one.
            const float fade = std::min (1.0f, (float) (b.getNumSamples() - i) / 2000.0f);
            b.setSample (ch, i, 0.5f * fade * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
        }
    return b;
}

// Noise under an exponential decay with a time constant of 50 ms: the gain is about 0.37 after
// 0.05 s and practically nothing after 0.6 s. It stands for a drum hit, a sound without a pitch.
juce::AudioBuffer<float> noiseBurst (double seconds, double rate = 44100.0)
{
    juce::AudioBuffer<float> b (1, (int) (seconds * rate));
    // The fixed seed gives the same samples on each run, so the analysis cannot pass once and fail
    // the next time.
    juce::Random random (7);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / (0.05f * (float) rate)));
    return b;
}

} // namespace

//==============================================================================
TEST (MacrosView, EmptyCardsAndTheirTexts)
{
    test::LabViewRig<LabPage::MacrosView> rig;
    auto& v = *rig.view;
    for (const auto& rows : v.rows)
        EXPECT_TRUE (rows.empty());
    EXPECT_EQ (v.statusText(), "Macros 1-4 move nothing yet");
    EXPECT_EQ (v.makeButton.getButtonText(), "Make macros");
    EXPECT_EQ (v.titles[2], "Macro 3");
    // The height of a card with few rows; the next test shows that a macro with five rows raises
    // it.
    EXPECT_EQ (v.cardAreas[0].getHeight(), 328);
}

TEST (MacrosView, RouteRowsFollowThePatch)
{
    test::LabViewRig<LabPage::MacrosView> rig;
    auto& v = *rig.view;
    const auto& registry = paramRegistry();
    // A flat index over the values of all modules; the same number serves as a route's destination
    // and as the position in patch.values.
    const int cutoff = registry.valueIndex (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"));
    const auto& spec = *registry.params[(size_t) cutoff].spec;

    auto patch = rig.proc.getPatch();
    patch.macroNames[1] = "Bright";
    // The four routes cover the ways a macro can take part: as the source, as the aux that scales
    // another source, as a bipolar source with its own aux, and bypassed. Each uses a different
    // macro, so each card shows one case.
    setRoute (patch, 0, modsrc::macro1 + 1, 0, cutoff, 50.0f);                        // direct: Macro 2
    setRoute (patch, 1, modsrc::lfo1, modsrc::macro1, cutoff, -30.0f);                // aux: Macro 1
    setRoute (patch, 2, modsrc::macro1 + 2, modsrc::lfo1, cutoff, 80.0f, true);       // Macro 3 scales LFO 1
    setRoute (patch, 3, modsrc::macro1 + 3, 0, cutoff, 40.0f, false, true);           // bypassed
    rig.proc.replacePatch (patch);
    rig.ui.refresh();

    ASSERT_EQ (v.rows[1].size(), 1u);
    const auto& direct = v.rows[1][0];
    EXPECT_EQ (direct.text, destinationName (rig.ui, { cutoff, 0, -1 }));
    const float base = patch.values[(size_t) cutoff];
    EXPECT_EQ (direct.fromText, juce::String (formatValue (spec, base)));
    // Amount 50 moves the knob by half of its normalised range at full turn. The 0.5 is therefore
    // added to the normalised base and converted back, since adding it to the value itself would
    // be wrong for a knob with another range.
    EXPECT_EQ (direct.toText, juce::String (formatValue (spec, fromNormalised (spec, toNormalised (spec, base) + 0.5f))));
    EXPECT_TRUE (v.named[1]);
    EXPECT_EQ (v.titles[1], "Bright");

    ASSERT_EQ (v.rows[0].size(), 1u);
    // With the macro as aux the row names the source it scales as well as the destination, and its
    // ends are depths in percent, from 0% to the route's amount, instead of knob values.
    EXPECT_EQ (v.rows[0][0].text, juce::String (modSourceName (modsrc::lfo1)) + " on " + direct.text);
    EXPECT_EQ (v.rows[0][0].fromText, "0%");
    EXPECT_EQ (v.rows[0][0].toText, "-30%");
    EXPECT_FLOAT_EQ (v.rows[0][0].points[16], 0.5f);
    ASSERT_EQ (v.rows[2].size(), 1u);
    // A bipolar amount is shown as half of it to either side: 80 / 2 = 40.
    EXPECT_EQ (v.rows[2][0].toText, juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + "40%");
    EXPECT_TRUE (v.rows[3].empty()) << "a bypassed route is not listed";
    // Four routes are set, but the bypassed one counts neither here nor in the status text.
    EXPECT_EQ (v.routeCount, 3);
    EXPECT_EQ (v.makeButton.getButtonText(), "Replace macros 1-4");
    EXPECT_EQ (v.statusText(), "Macros 1-4 move 3 knobs now; new ones replace them");

    // The dot follows the Macro 2 knob.
    rig.proc.store.set (registry.valueIndex (ModuleType::macro, 1, 0), 0.0f);
    rig.ui.refresh();
    // The macro's 0 to 100 becomes a position from 0 to 1 along the row, checked at both ends.
    EXPECT_FLOAT_EQ (LabPage::MacrosView::rowPosition (direct, v.shownValues[1]), 0.0f);
    rig.proc.store.set (registry.valueIndex (ModuleType::macro, 1, 0), 100.0f);
    rig.ui.refresh();
    EXPECT_FLOAT_EQ (v.shownValues[1], 100.0f);
    EXPECT_FLOAT_EQ (LabPage::MacrosView::rowPosition (direct, v.shownValues[1]), 1.0f);

    // Five rows on one macro make every card taller.
    for (int slot = 4; slot < 8; ++slot)
        setRoute (patch, slot, modsrc::macro1 + 1, 0, cutoff, 10.0f);
    // The local patch still holds the first four routes, so Macro 2 ends up with the row from slot
    // 0 and those from slots 4 to 7, five in all.
    rig.proc.replacePatch (patch);
    rig.ui.refresh();
    EXPECT_EQ (v.rows[1].size(), 5u);
    // The cards share one height, set by the fullest of them, so those with a single row or none
    // grow too.
    for (const auto& card : v.cardAreas)
        EXPECT_EQ (card.getHeight(), 496);
}

TEST (MacrosView, MadeMacrosAreOneUndoStepAndAChangedSoundDropsThem)
{
    test::LabViewRig<LabPage::MacrosView> rig;
    auto& v = *rig.view;
    rig.proc.replacePatch (makeInitPatch());
    // Read after replacePatch, which adds an undo step of its own; read earlier, the difference
    // below would count that step as well.
    const int depth = rig.proc.getUndoDepth();
    const auto before = rig.proc.getPatch().values;

    rig.host->click (v.makeButton, test::centreOf (v.makeButton));
    EXPECT_FALSE (v.makeButton.isEnabled());
    EXPECT_TRUE (v.job.isVisible());
    rig.host->click (v.makeButton, test::centreOf (v.makeButton)); // disabled: nothing
    ASSERT_TRUE (rig.waitIdle());
    // Two clicks and several moves, yet a single step: the second click met a disabled button, and
    // all moves are written together.
    EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
    EXPECT_TRUE (v.status.endsWith ("moves made. Turn the knobs; Ctrl+Z takes them back")) << v.status;
    EXPECT_TRUE (v.makeButton.isEnabled());
    rig.proc.undo();
    EXPECT_EQ (rig.proc.getPatch().values, before);

    v.makeMacros();
    rig.proc.replacePatch (makeInitPatch()); // the sound changes while it listens
    // Read after the replacement, so an equal depth at the end proves that the late macros were
    // not written. The sound put in is another init patch, so the view must notice the replacement
    // itself and cannot rely on seeing different values.
    const int changedDepth = rig.proc.getUndoDepth();
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (v.status, "The sound changed while Nemra listened; make them again");
    EXPECT_EQ (rig.proc.getUndoDepth(), changedDepth);
}

//==============================================================================
TEST (MatchView, TimesAndFigures)
{
    // The cases sit on both sides of the changes of format: one decimal below 10 ms, whole
    // milliseconds from 10 ms, and seconds with two decimals from 1 s.
    const std::pair<double, const char*> times[] = { { 0.005, "5.0 ms" }, { 0.25, "250 ms" }, { 1.5, "1.50 s" },
                                                     { 0.01, "10 ms" }, { 1.0, "1.00 s" } };
    for (const auto& [s, text] : times)
        EXPECT_EQ (LabPage::MatchView::timeText (s), text) << s;

    // Looks a figure up by its label, so the order of the rows does not matter here; "(none)"
    // means that the view leaves the row out altogether.
    auto valueOf = [] (const MatchSource& s, const juce::String& label)
    {
        for (const auto& [l, v] : LabPage::MatchView::figureRows (s))
            if (l == label)
                return v;
        return juce::String ("(none)");
    };
    MatchSource s;
    // Noise, width and the two texts expected for them. 0.08 of noise still reads as none while
    // 0.09 shows as 9%, and a width of 0.12 is still narrow while 0.13 shows its number.
    const std::tuple<float, float, const char*, const char*> cases[] = {
        { 0.08f, 0.12f, "None", "Narrow" }, { 0.09f, 0.13f, "9% noise", "13%" }, { 0.0f, 1.0f, "None", "100%" } };
    for (const auto& [noise, width, breath, wide] : cases)
    {
        s.noise = noise;
        s.width = width;
        EXPECT_EQ (valueOf (s, "Breath"), breath);
        EXPECT_EQ (valueOf (s, "Width"), wide);
    }
    // The source has no pitch set, so Note says so in words, while Cycles and Pitch drop have
    // nothing to show and get no row.
    EXPECT_EQ (valueOf (s, "Note"), "No steady pitch");
    EXPECT_EQ (valueOf (s, "Cycles"), "(none)");
    EXPECT_EQ (valueOf (s, "Pitch drop"), "(none)");
    s.pitchDrop = 2.0f;
    s.pitchDropTime = 0.05f;
    EXPECT_EQ (valueOf (s, "Pitch drop"), "2.0 st over 50 ms");
}

TEST (MatchView, UnreadableFileAndNoiseBurst)
{
    const auto folder = test::makeTempFolder ("nemra-match");
    test::LabViewRig<LabPage::MatchView> rig;
    auto& v = *rig.view;

    const auto broken = folder.getChildFile ("Broken.wav");
    broken.replaceWithText ("not audio");
    v.load (broken);
    // The status changes as soon as the job starts; that the file cannot be read is known only
    // once the job has reported back.
    EXPECT_EQ (v.status, "Listening to the sound");
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (v.status, "Could not read Broken.wav");
    EXPECT_FALSE (v.useButton.isEnabled());
    EXPECT_FALSE (v.findButton.isEnabled());

    const auto burst = folder.getChildFile ("Hit.wav");
    ASSERT_TRUE (test::writeWavFile (burst, noiseBurst (0.6), 44100.0, 24));
    v.load (burst);
    v.load (broken); // a drop while listening is ignored
    // Had the second load been taken, this would be the broken file and the job would end without
    // a result.
    EXPECT_EQ (v.file, burst);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (v.hasResult);
    // A sound without a pitch is a result and not a failure: the view offers it for the sampler,
    // and the use button comes on.
    EXPECT_EQ (v.status, "No steady pitch (a drum, a noise): the sound itself goes into the sampler, with its envelope");
    EXPECT_EQ (LabPage::MatchView::figureRows (v.source)[0].second, "No steady pitch");
    EXPECT_TRUE (v.useButton.isEnabled());

    const int depth = rig.proc.getUndoDepth();
    rig.host->click (v.useButton, test::centreOf (v.useButton));
    // Using the match replaces the whole patch as one undo step, so a single undo brings the
    // player's sound back.
    EXPECT_EQ (rig.proc.getUndoDepth(), depth + 1);
    EXPECT_EQ (rig.proc.getPatch().name, v.patch.name);
    EXPECT_TRUE (v.status.startsWith ("Playing it now: "));
    folder.deleteRecursively();
}

TEST (MatchView, BuffersGoIntoAPrivateFolder)
{
    test::LabViewRig<LabPage::MatchView> rig;
    auto& v = *rig.view;
    const auto folder = LabPage::MatchView::bufferFolder();
    const auto file = folder.getChildFile ("Freeze.wav");
    // A file left by an earlier run would let the size check below pass without anything being
    // written.
    file.deleteFile();

    v.loadBuffer (sine (220.0, 0.8, 48000.0, 2), 48000.0, "Freeze");
    EXPECT_TRUE (v.job.isBusy());
    EXPECT_EQ (v.file, file);
    // The word struct is needed because a function named stat hides the type of the same name.
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place would fail the
    // directory check even if it led to a real directory.
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    // The mask keeps the permission bits only: the owner has full access, the group and others
    // none.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    const auto written = file.getSize();
    // 0.8 s at 48000 is 38400 frames; two channels of 3 bytes each make 230400 bytes, and the WAV
    // header makes the file larger than that. The file is already complete when loadBuffer
    // returns.
    EXPECT_GT (written, (juce::int64) (0.8 * 48000 * 2 * 3));

    // While the job runs nothing is written (it may be reading the file).
    v.loadBuffer (sine (220.0, 0.1, 48000.0, 1), 48000.0, "Freeze");
    // The second buffer is far shorter and mono, so writing it under the same name would have
    // changed the size.
    EXPECT_EQ (file.getSize(), written);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (v.hasResult) << v.status;
}

//==============================================================================
namespace
{

/** A sound index over a private documents folder holding a few generated presets. */
struct IndexRig
{
    // The presets are written before the index starts, so its scan finds them, and the constructor
    // returns once the scanning thread has ended. With 0 presets the folder exists but is empty.
    explicit IndexRig (int presets)
    {
        const auto folder = locations.userFolder().getChildFile ("Presets/Mine");
        folder.createDirectory();
        for (int i = 0; i < presets; ++i)
        {
            auto p = makeInitPatch();
            p.name = "Tone " + juce::String (i);
            // Spreads the presets 7 semitones apart (0, 7, 14), so that they do not all sound the
            // same to the index.
            p.param (ModuleType::osc, 0, paramIndexInModule (ModuleType::osc, "semi")) = (float) (i * 7);
            EXPECT_TRUE (writePresetFile (p, folder.getChildFile (p.name + ".nemrapreset")));
        }
        index.start();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and
        // GoogleTest does not allow that in a constructor.
        EXPECT_TRUE (test::pumpMessagesUntil ([this] { return ! index.isThreadRunning(); }, 30000));
    }
    // The body runs before the members are destroyed, so the folder goes while the index object
    // still exists; its scan ended in the constructor.
    ~IndexRig() { root.deleteRecursively(); }

    // Members are initialised in the order of declaration, and each one here is built from the one
    // before it. Reordering them would hand an unbuilt object to the next.
    juce::File root = test::makeTempFolder ("nemra-index");
    ContentLocations locations { root.getChildFile ("Documents") };
    SoundIndex index { locations };
};

} // namespace

TEST (SearchView, QueriesNameTheirPitchAndRank)
{
    // Declared before the view's rig and so destroyed after it, because the view keeps a pointer
    // to this index.
    IndexRig indexed (3);
    test::LabViewRig<LabPage::SearchView> rig;
    auto& v = *rig.view;
    v.index = &indexed.index;
    EXPECT_EQ (v.indexStatus(), "3 presets indexed");
    EXPECT_FALSE (v.rebuildButton.isEnabled());

    const auto a = indexed.root.getChildFile ("A440.wav");
    ASSERT_TRUE (test::writeWavFile (a, sine (440.0, 1.5, 44100.0, 2), 44100.0, 24));
    v.searchFile (a);
    EXPECT_FALSE (v.queryPrint.valid) << "the sound is read and fingerprinted on the job";
    EXPECT_TRUE (v.job.isBusy());
    ASSERT_TRUE (rig.waitIdle());
    // 440 Hz is named A3 here, the numbering in which middle C is C3; other programs call the same
    // note A4.
    EXPECT_TRUE (v.zone.label.endsWith (", A3")) << v.zone.label;
    EXPECT_TRUE (v.rebuildButton.isEnabled());
    ASSERT_EQ (v.results.size(), 3u);

    // The timbre slider re-ranks from the same fingerprint.
    const auto print = v.queryPrint.bandDb;
    std::vector<float> before;
    for (const auto& r : v.results)
        before.push_back (r.similarity);
    // A synchronous notification runs the slider's callback before setValue returns, so the new
    // ranking can be read at once without pumping messages.
    v.weightSliders[1].setValue (0.0, juce::sendNotificationSync);
    // The fingerprint is unchanged, so the new order comes from the weights alone and the file is
    // not listened to again.
    EXPECT_EQ (v.queryPrint.bandDb, print);
    std::vector<float> after;
    for (const auto& r : v.results)
        after.push_back (r.similarity);
    EXPECT_NE (before, after);

    const auto noise = indexed.root.getChildFile ("Noise.wav");
    ASSERT_TRUE (test::writeWavFile (noise, noiseBurst (1.0), 44100.0, 24));
    v.searchFile (noise);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (v.zone.label.endsWith (", no pitch")) << v.zone.label;

    const auto notAudio = indexed.root.getChildFile ("notes.wav");
    notAudio.replaceWithText ("text");
    const auto shown = v.results.size();
    v.searchFile (notAudio);
    ASSERT_TRUE (rig.waitIdle());
    // The failed query leaves the name, the label and the matches of the noise in place, so what
    // is shown still belongs together.
    EXPECT_EQ (v.queryName, "Noise.wav") << "a file that is no audio changes nothing";
    EXPECT_TRUE (v.zone.label.endsWith (", no pitch")) << v.zone.label;
    EXPECT_EQ (v.results.size(), shown);
}

TEST (SearchView, OneIndexedPresetAndOnlyAClickLoads)
{
    IndexRig indexed (1);
    test::LabViewRig<LabPage::SearchView> rig;
    auto& v = *rig.view;
    v.index = &indexed.index;
    EXPECT_EQ (v.indexStatus(), "1 preset indexed");

    const auto a = indexed.root.getChildFile ("A.wav");
    ASSERT_TRUE (test::writeWavFile (a, sine (220.0, 1.0), 44100.0, 24));
    v.searchFile (a);
    ASSERT_TRUE (rig.waitIdle());
    ASSERT_EQ (v.results.size(), 1u);

    v.resultList.selectRow (0); // the keyboard's way: no load
    // A default File means that no preset has been loaded; selecting a row changes the selection
    // only.
    EXPECT_EQ (rig.proc.getCurrentPresetFile(), juce::File());
    const juce::Point<float> firstRow (100.0f, 17.0f);
    rig.host->click (v.resultList, firstRow);
    EXPECT_EQ (rig.proc.getCurrentPresetFile().getFileName(), "Tone 0.nemrapreset");

    // A relative path in the index is never opened.
    v.results[0].path = "Presets/Mine/Tone 0.nemrapreset";
    rig.proc.replacePatch (makeInitPatch());
    // Read after replacePatch, so an equal version after the click means that the click loaded
    // nothing.
    const auto version = rig.proc.patchVersion.load();
    rig.host->click (v.resultList, firstRow);
    EXPECT_EQ (rig.proc.patchVersion.load(), version);
}

// The view can go out of sight in two ways, by its own visibility or by that of a parent. Watching
// has to stop for both and start again when the parent returns.
TEST (SearchView, TheTimerRunsOnlyWhileShowing)
{
    NemraProcessor proc;
    UiContext ui (proc);
    juce::Component tab;
    LabPage::SearchView view (ui);
    IndexRig indexed (0);
    view.index = &indexed.index;
    tab.addAndMakeVisible (view);
    tab.setSize (800, 600);
    view.setBounds (tab.getLocalBounds());
    // A component counts as showing only when it sits in a window, so the host has to exist before
    // the first check.
    test::DesktopHost host (tab);
    EXPECT_TRUE (view.isWatching());
    tab.setVisible (false); // the editor changes tabs: the view itself stays visible
    EXPECT_FALSE (view.isWatching());
    tab.setVisible (true);
    EXPECT_TRUE (view.isWatching());
    view.setVisible (false);
    EXPECT_FALSE (view.isWatching());
}

//==============================================================================
TEST (EvolveView, GenerationsHistoryAndCards)
{
    test::LabViewRig<LabPage::EvolveView> rig;
    auto& v = *rig.view;
    // A fixed clock makes the seeds predictable, and a value just below the 32-bit limit makes
    // them wrap within one generation.
    v.clock = [] { return 0xfffffff0u; };
    EXPECT_FALSE (v.backButton.isEnabled());
    EXPECT_FALSE (v.fromHereButton.isEnabled());
    EXPECT_TRUE (v.keepToggles[2].getToggleState());

    rig.host->click (v.evolveButton, test::centreOf (v.evolveButton));
    EXPECT_FALSE (v.evolveButton.isEnabled());
    rig.host->click (v, v.cardBounds[0].toFloat().getCentre()); // an empty card while working
    EXPECT_EQ (v.selected, -1);
    EXPECT_EQ (rig.proc.getUndoDepth(), 0);
    ASSERT_TRUE (rig.waitIdle (60000));
    EXPECT_EQ (v.generation, 1);
    ASSERT_EQ (v.variations.size(), 6u);
    ASSERT_EQ (v.shapes.size(), 6u);
    EXPECT_FALSE (v.backButton.isEnabled()) << "the first generation puts nothing into the history";
    // Seeds are the clock plus 7919 per card in unsigned arithmetic: card 0 gets 0xfffffff0 and
    // card 1 wraps round to 7903. The cast compares them as unsigned numbers.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ ((std::uint32_t) v.lastSeeds[(size_t) i], 0xfffffff0u + (std::uint32_t) i * 7919u);

    rig.host->click (v, v.cardBounds[4].toFloat().getCentre());
    rig.host->click (v, v.cardBounds[4].toFloat().getCentre());
    EXPECT_EQ (v.selected, 4);
    // The second click on the same card counts too, and evolving added no step of its own: only
    // hearing a card changes the sound.
    EXPECT_EQ (rig.proc.getUndoDepth(), 2) << "one undo step per click";
    EXPECT_TRUE (v.fromHereButton.isEnabled());

    rig.host->click (v.fromHereButton, test::centreOf (v.fromHereButton));
    ASSERT_TRUE (rig.waitIdle (60000));
    EXPECT_EQ (v.generation, 2);
    EXPECT_TRUE (v.backButton.isEnabled());

    rig.host->click (v.backButton, test::centreOf (v.backButton));
    // Two steps came from the cards and one from going back, which also takes the only entry out
    // of the history and starts a job again.
    EXPECT_EQ (rig.proc.getUndoDepth(), 3) << "going back restores the parent as one step";
    EXPECT_TRUE (v.history.empty());
    v.job.cancel(); // the view returns to how it was, the late result is dropped
    EXPECT_FALSE (v.job.isBusy());
    EXPECT_EQ (v.variations.size(), 6u);
    EXPECT_EQ (v.generation, 2);
}

TEST (EvolveView, HistoryIsBounded)
{
    test::LabViewRig<LabPage::EvolveView> rig;
    auto& v = *rig.view;
    // More entries than the limit allows, so the next generation has to drop some.
    v.history.assign (70, Patch());
    v.variations.assign (6, makeInitPatch());
    v.generation = 3;
    v.selected = 0;
    const auto saved = JobRunner::launchThread;
    JobRunner::launchThread = [] (std::function<void()>) { return true; }; // a job that never reports
    v.generate (true, true);
    JobRunner::launchThread = saved;
    EXPECT_EQ (v.history.size(), LabPage::EvolveView::kMaxHistory);
    EXPECT_TRUE (v.variations.empty());

    v.job.cancel();
    // The full 70 return, not the trimmed list, so the state kept for a cancel must be taken
    // before the history is cut and the cards are cleared.
    EXPECT_EQ (v.history.size(), 70u) << "a cancel brings the view back as it was";
    EXPECT_EQ (v.variations.size(), 6u);
    EXPECT_EQ (v.selected, 0);
}

//==============================================================================
TEST (FamilyView, MakeSaveAndToMorph)
{
    test::CleanHome home;
    NemraProcessor proc;
    UiContext ui (proc);
    LabPage page (ui);
    page.setSize (1536, 812);
    test::DesktopHost host (page);
    page.showView (1);
    auto& v = *page.familyView;
    // Without a name the family is called Init, both in the members' names and in the folder they
    // are saved to.
    auto unnamed = makeInitPatch();
    unnamed.name = "";
    proc.replacePatch (unnamed);

    EXPECT_FALSE (v.toMorphButton.isEnabled());
    host.click (v, v.cardBounds[0].toFloat().getCentre()); // no family yet: nothing
    // The one step comes from replacePatch above; the click on an empty card added none.
    EXPECT_EQ (proc.getUndoDepth(), 1);
    v.make();
    EXPECT_FALSE (v.makeButton.isEnabled());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! v.job.isBusy(); }, 60000));
    ASSERT_TRUE (v.hasFamily);
    EXPECT_EQ (v.familyMembers[0].name, "Init Pluck");

    const auto families = ContentLocations::instance().userFolder().getChildFile ("Presets/Families");
    EXPECT_TRUE (v.save());
    for (const char* role : { "Pluck", "Pad", "Bass", "Lead" })
        EXPECT_TRUE (families.getChildFile ("Init/Init " + juce::String (role) + ".nemrapreset").existsAsFile()) << role;

    host.click (v.toMorphButton, test::centreOf (v.toMorphButton));
    EXPECT_TRUE (proc.morphOn.load());
    const auto corners = proc.getMorphCorners();
    // The corners take the members in family order, so checking the first and the last shows that
    // the order was kept.
    EXPECT_EQ (corners[0].name, "Init Pluck");
    EXPECT_EQ (corners[3].name, "Init Lead");
    EXPECT_EQ (page.currentView, 0);
}

TEST (FamilyView, SavesIntoTheFamilysFolderAndSaysSo)
{
    test::CleanHome home;
    test::LabViewRig<LabPage::FamilyView> rig (std::function<void()> {});
    auto& v = *rig.view;
    setMenuRoot (v); // the message shows as an overlay of the view
    const char* roles[] = { "Pluck", "Pad", "Bass", "Lead" };
    for (int i = 0; i < 4; ++i)
    {
        v.familyMembers[(size_t) i] = makeInitPatch();
        v.familyMembers[(size_t) i].name = juce::String ("Warm Keys ") + roles[i];
    }
    // The members were filled in by hand without a job, so the flag and the buttons have to be
    // brought up to date here; a click on a disabled button would save nothing.
    v.hasFamily = true;
    v.updateButtons();
    const auto folder = ContentLocations::instance().userFolder().getChildFile ("Presets/Families/Warm Keys");
    rig.host->click (v.saveButton, test::centreOf (v.saveButton));
    for (const char* role : roles)
        EXPECT_TRUE (folder.getChildFile ("Warm Keys " + juce::String (role) + ".nemrapreset").existsAsFile()) << role;
    EXPECT_EQ (v.saveButton.getButtonText(), "SAVED");
    // SAVED is shown for a moment only, and the label returns while messages are pumped.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return v.saveButton.getButtonText() == "SAVE FAMILY"; }));

    // Names that are no file names fall back; a failed write is no success.
    v.familyMembers[0].name = "..";
    // Taken as a folder name, ".." would lead out of the families folder, so a fixed name takes
    // its place.
    EXPECT_EQ (v.familyFolder().getFileName(), "Family");
    folder.getParentDirectory().getChildFile ("Family").deleteRecursively();
    // A plain file now holds the folder's name, so the folder cannot be created and the save has
    // to report failure.
    folder.getParentDirectory().getChildFile ("Family").replaceWithText ("a file where the folder goes");
    EXPECT_FALSE (v.save());
    EXPECT_EQ (v.saveButton.getButtonText(), "SAVE FAMILY");
    // Closes the message while the view it is attached to still exists.
    dismissAll (&v);
}

//==============================================================================
TEST (LabPage, HandOversBetweenSearchAndMatch)
{
    IndexRig indexed (2);
    NemraProcessor proc;
    UiContext ui (proc);
    LabPage page (ui);
    page.setSize (1536, 812);
    page.searchView->index = &indexed.index;
    test::DesktopHost host (page);

    const auto a = indexed.root.getChildFile ("Pluck.wav");
    ASSERT_TRUE (test::writeWavFile (a, sine (330.0, 1.0), 44100.0, 24));
    page.showView (5);
    page.searchView->searchFile (a);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.searchView->job.isBusy(); }, 20000));
    ASSERT_TRUE (page.searchView->rebuildButton.isEnabled());
    ASSERT_TRUE (page.searchView->rebuildButton.isShowing()) << page.searchView->rebuildButton.getBounds().toString();
    // Hands the searched file to Match, which opens and starts its own job on it without another
    // drop.
    host.click (page.searchView->rebuildButton, test::centreOf (page.searchView->rebuildButton));
    EXPECT_EQ (page.currentView, 9);
    EXPECT_TRUE (page.matchView->job.isBusy());
    EXPECT_EQ (page.matchView->file, a);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.matchView->job.isBusy(); }, 20000));

    // Emptied first, so the two results at the end can only come from the search that Match
    // starts.
    page.searchView->results.clear();
    host.click (page.matchView->findButton, test::centreOf (page.matchView->findButton));
    EXPECT_EQ (page.currentView, 5);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! page.searchView->job.isBusy(); }, 20000));
    EXPECT_EQ (page.searchView->queryFile, a);
    EXPECT_EQ (page.searchView->results.size(), 2u);
}

} // namespace labJobViewTests
