/*
 * Tests the noise and sub panels: loading and stepping through noise samples, header menus, layout
 * and the drawn shapes. Tests that need a panel build a PanelRig for the processor and context,
 * act on the panel, and read the result back from the value store or the patch. Version counters
 * show whether an action made one edit or none. DialogCounter stands in for the file chooser, so a
 * test can count openings and later hand over a file through the kept callback.
 */
#include "PanelTestSupport.h"
#include "ProcessState.h"
#include "engine/sample/SampleBuffer.h"
#include "gui/sound/NoiseSubPanels.h"
#include "gui/sound/PageFiles.h"
#include "gui/sound/PanelHeader.h"
#include "model/ContentLocations.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace noiseSubPanelTests
{

using namespace nemra;
using namespace nemra::gui;

namespace
{

int noise (const char* id)
{
    return valueIndexOf (ModuleType::noise, 0, id);
}

/** A mono 16-bit WAV file of a slow ramp. */
void writeWav (const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so an old file must go first or the new
    // WAV data would be appended to it.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
    {
        // The writer takes over the stream only when it was created, so on failure the stream
        // still belongs to this function.
        delete stream;
        return;
    }
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.3f * std::sin ((float) i * 0.01f));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

/** Counts the dialogs the file chooser opens instead of showing them. */
struct DialogCounter
{
    DialogCounter()
    {
        // The lambda holds a pointer to this object, so the counter must stay alive and in place
        // until its destructor takes the launcher out again.
        setFileDialogLauncher ([this] (const juce::String& title, const juce::File& start, const juce::String&,
                                       std::function<void (const juce::File&)> result)
        {
            ++opened;
            lastTitle = title;
            lastStart = start;
            answer = std::move (result);
            return std::unique_ptr<FileDialog> (new FileDialog());
        });
    }
    ~DialogCounter() { setFileDialogLauncher ({}); }
    int opened = 0;
    juce::String lastTitle;
    juce::File lastStart;
    std::function<void (const juce::File&)> answer;
};

juce::File ownNoises()
{
    return ContentLocations::instance().userFolder().getChildFile ("Noises");
}

juce::String storedNoisePath (NemraProcessor& proc)
{
    return proc.getPatch().noiseSampleRef.path;
}

} // namespace

// Checks that one load brings in the sample and its reference with a single patch version step,
// and sets the type value to 0 as well. The home is declared before the rig, so it is destroyed
// after it.
TEST (NoisePanel, LoadingASampleSwitchesTheTypeToSampleInTheSameClick)
{
    test::CleanHome home;
    test::PanelRig rig;
    NoisePanel panel (rig.ctx);
    const auto file = ownNoises().getChildFile ("Air/Breath.wav");
    writeWav (file, 3000);
    rig.proc.store.set (noise ("noiseType"), 1.0f); // White

    // Read after the type was set, so the + 1 below counts just what loadSample does.
    const auto version = rig.proc.patchVersion.load();
    panel.loadSample (file);
    EXPECT_FLOAT_EQ (rig.value (noise ("noiseType")), 0.0f);
    EXPECT_EQ (rig.proc.patchVersion.load(), version + 1);
    const auto patch = rig.proc.getPatch();
    ASSERT_NE (patch.noiseSample, nullptr);
    EXPECT_EQ (patch.noiseSample->left.size(), 3000u);
    EXPECT_EQ (patch.noiseSampleRef.name, "Breath");
    EXPECT_EQ (patch.noiseSampleRef.path, "Air/Breath.wav");
    EXPECT_FALSE (patch.noiseSampleRef.embedded);

    // A file that does not decode changes nothing.
    const auto broken = ownNoises().getChildFile ("Broken.wav");
    broken.replaceWithText ("RIFF, but not really");
    rig.proc.store.set (noise ("noiseType"), 2.0f);
    panel.loadSample (broken);
    EXPECT_EQ (rig.proc.patchVersion.load(), version + 1);
    EXPECT_FLOAT_EQ (rig.value (noise ("noiseType")), 2.0f);
}

// Checks the order the arrows follow: first within the folder of the current sample, then, with no
// current sample, from the start of the factory folder.
TEST (NoisePanel, StepsThroughTheSamplesFolder)
{
    test::CleanHome home;
    test::PanelRig rig;
    NoisePanel panel (rig.ctx);
    const auto folder = ownNoises().getChildFile ("Steps");
    // All four files hold WAV data; the names differ to test the filter. The last extension
    // counts, whatever its case, so B.WAV is accepted and c.flac.txt is skipped.
    for (auto* name : { "a.wav", "B.WAV", "c.flac.txt", "d.aif" })
        writeWav (folder.getChildFile (name), 400);

    // Without a current sample, and without the factory noise folder, the arrows do nothing.
    const auto version = rig.proc.patchVersion.load();
    panel.stepSample (1);
    panel.stepSample (-1);
    EXPECT_EQ (rig.proc.patchVersion.load(), version);

    panel.loadSample (folder.getChildFile ("a.wav"));
    // Starting at a.wav, the order ignores case: a, B, d. Stepping on from d.aif wraps to a.wav,
    // and stepping back from a.wav wraps to d.aif.
    const struct
    {
        int step;
        const char* path;
    } steps[] = { { 1, "Steps/B.WAV" }, { 1, "Steps/d.aif" }, { 1, "Steps/a.wav" }, { -1, "Steps/d.aif" } };
    for (const auto& s : steps)
    {
        panel.stepSample (s.step);
        EXPECT_EQ (storedNoisePath (rig.proc), s.path);
    }

    // With the factory noise folder the arrows start at its first file, in either direction.
    const auto factory = NoisePanel::factoryNoiseFolder();
    EXPECT_EQ (factory, juce::File());
    const auto serumNoises = ContentLocations::instance().foldersFor (ContentKind::Noises)[0];
    // alpha/second.wav has to come first: folders count in the order, and case does not. By bare
    // file name first.WAV would win, and with capitals first Zeta would.
    writeWav (serumNoises.getChildFile ("Zeta/first.WAV"), 300);
    writeWav (serumNoises.getChildFile ("zz.flac.bak"), 300);
    writeWav (serumNoises.getChildFile ("alpha/second.wav"), 300);
    rig.proc.editPatch ([] (Patch& p) { p.noiseSample = nullptr; p.noiseSampleRef = {}; });
    for (int direction : { -1, 1 })
    {
        // The pass before has loaded a sample, so its reference is emptied to make the arrow start
        // afresh. The sample itself stays in the patch, so the reference alone decides.
        rig.proc.editPatch ([] (Patch& p) { p.noiseSampleRef = {}; });
        panel.stepSample (direction);
        EXPECT_EQ (rig.proc.getPatch().noiseSampleRef.name, "second");
    }
}

// Menu ids for the outputs are the stored destination value plus one: value 0 ticks row 1 and
// value 3 ticks row 4. Id 100 lies apart from them and opens the file chooser.
TEST (NoisePanel, HeaderMenusOfNoiseAndSub)
{
    test::PanelRig rig;
    DialogCounter dialogs;
    NoisePanel noisePanel (rig.ctx);
    SubPanel subPanel (rig.ctx);
    const int noiseDest = valueIndexOf (ModuleType::route, kRouteNoise, "dest");
    const int subDest = valueIndexOf (ModuleType::route, kRouteSub, "dest");
    rig.proc.store.set (noiseDest, 0.0f);
    rig.proc.store.set (subDest, 3.0f);

    using R = test::MenuRow;
    const std::vector<R> noiseRows { { 100, "Load sample...", false }, { 0, "-", false }, { 1, "Output: Filters", true },
                                     { 2, "Output: Main", false },     { 3, "Output: Direct", false },
                                     { 4, "Output: None", false } };
    const std::vector<R> subRows { { 1, "Output: Filters", false }, { 2, "Output: Main", false },
                                   { 3, "Output: Direct", false },  { 4, "Output: None", true } };
    EXPECT_EQ (test::menuRows (noisePanel.headerMenu()), noiseRows);
    EXPECT_EQ (test::menuRows (subPanel.headerMenu()), subRows);

    test::GestureCounter gestures (rig.proc);
    noisePanel.handleMenuResult (3);
    subPanel.handleMenuResult (2);
    EXPECT_FLOAT_EQ (rig.value (noiseDest), 2.0f);
    EXPECT_FLOAT_EQ (rig.value (subDest), 1.0f);
    EXPECT_EQ (gestures.begins (noiseDest), 1);
    EXPECT_EQ (gestures.begins (subDest), 1);

    noisePanel.handleMenuResult (100);
    EXPECT_EQ (dialogs.opened, 1);
    EXPECT_EQ (dialogs.lastTitle, "Load noise sample");

    // Dismissed through the overlay: nothing changes.
    subPanel.setBounds (0, 0, 600, 240);
    rig.root.addAndMakeVisible (subPanel);
    const auto version = rig.proc.store.version.load();
    subPanel.onMenu ({ 580, 16 });
    // Makes sure a menu is open before it is answered; otherwise the unchanged version would prove
    // nothing.
    ASSERT_EQ (rig.openRows().size(), 4u);
    rig.answerMenu (0);
    EXPECT_EQ (rig.proc.store.version.load(), version);
}

TEST (NoiseDisplay, ClicksOpenTheChooserAndDragsDoNot)
{
    test::PanelRig rig;
    DialogCounter dialogs;
    NoisePanel panel (rig.ctx);
    panel.setBounds (0, 0, 700, 260);
    rig.root.addAndMakeVisible (panel);
    test::DesktopHost host (rig.root);

    host.down (panel.display, { 50.0f, 50.0f });
    host.drag (panel.display, { 90.0f, 60.0f });
    host.up (panel.display, { 90.0f, 60.0f });
    EXPECT_EQ (dialogs.opened, 0);
    host.click (panel.display, { 50.0f, 50.0f });
    // Stops here on failure, because answer holds no function until a dialog has opened, and
    // calling it would throw.
    ASSERT_EQ (dialogs.opened, 1);

    // The chosen file loads.
    const auto file = ownNoises().getChildFile ("Chosen.wav");
    writeWav (file, 1000);
    dialogs.answer (file);
    EXPECT_EQ (storedNoisePath (rig.proc), "Chosen.wav");
    ownNoises().deleteRecursively();
}

TEST (NoiseDisplay, TracePerTypeAndSample)
{
    test::PanelRig rig;
    NoiseDisplay display (rig.ctx);
    display.setSize (292, 116); // a 280 x 100 plot
    // Sets type, sample and name, refreshes the display and returns its points. All frames are 0.2
    // except the last at -0.4, so a point that reads the last frame stands out; 0 frames removes
    // the sample.
    auto show = [&] (int type, int frames, const juce::String& name)
    {
        rig.proc.store.set (noise ("noiseType"), (float) type);
        rig.proc.editPatch ([&] (Patch& p)
        {
            if (frames > 0)
            {
                auto buffer = std::make_shared<dsp::SampleBuffer>();
                for (int i = 0; i < frames; ++i)
                    buffer->left.push_back (i == frames - 1 ? -0.4f : 0.2f);
                p.noiseSample = buffer;
            }
            else
                p.noiseSample = nullptr;
            p.noiseSampleRef.name = name;
        });
        display.refresh();
        return display.tracePoints();
    };

    const auto white = show (1, 0, {});
    ASSERT_EQ (white.size(), 141u);
    EXPECT_EQ (display.nameText(), "");
    // 140 frames or fewer draw as White; without a name "no sample" is written.
    EXPECT_EQ (show (0, 140, {}), white);
    EXPECT_EQ (display.nameText(), "no sample");
    EXPECT_EQ (show (4, 0, {}), white); // Geiger draws as White

    // Longer samples: the last point reads the last frame (never one past it).
    const auto sample = show (0, 141, "Hiss");
    EXPECT_EQ (display.nameText(), "Hiss");
    const float centre = 8.0f + 50.0f;
    // Full scale is 45 px to either side of the centre at 58, and the trace is amplified 2.5
    // times: 0.2 gives y 35.5 and -0.4 gives y 103.
    EXPECT_NEAR (sample[10].y, centre - 0.5f * 45.0f, 1e-3f);  // 2.5 x 0.2
    EXPECT_NEAR (sample[140].y, centre + 1.0f * 45.0f, 1e-3f); // 2.5 x -0.4, clamped to -1
    // At most the first 22,050 frames are shown.
    const auto longOne = show (0, 40000, "Long");
    // The -0.4 sits at frame 39999, past the shown part, so the last point still reads 0.2.
    EXPECT_NEAR (longOne[140].y, centre - 0.5f * 45.0f, 1e-3f);

    // Brown walks inside the plot; every type draws the same picture on every paint.
    for (const auto& p : show (3, 0, {}))
        EXPECT_LE (std::abs (p.y - centre), 45.0f + 1e-3f);
    display.setVisible (true);
    for (int type : { 1, 2, 3 })
    {
        show (type, 0, {});
        const auto a = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        const auto b = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << type;
    }
}

// Pins exact rectangles for 700 x 260 panels. The left part is 676 - 270 - 24 = 382 wide, and the
// noise display is 216 - 28 - 8 = 180 high, above the sample bar and a gap.
TEST (NoiseAndSubPanels, Layout)
{
    test::PanelRig rig;
    NoisePanel noisePanel (rig.ctx);
    noisePanel.setSize (700, 260);
    // Content (12, 36, 676, 216); column 270 at the right; left part 382 wide.
    EXPECT_EQ (noisePanel.typeCombo.getBounds(), juce::Rectangle<int> (700 - 12 - 26 - 140, 4, 140, 24));
    EXPECT_EQ (noisePanel.sampleBar, juce::Rectangle<int> (12, 224, 382, 28));
    EXPECT_EQ (noisePanel.prev.getBounds(), juce::Rectangle<int> (12, 224, 28, 28));
    EXPECT_EQ (noisePanel.next.getBounds(), juce::Rectangle<int> (366, 224, 28, 28));
    EXPECT_EQ (noisePanel.display.getBounds(), juce::Rectangle<int> (12, 36, 382, 180));
    EXPECT_EQ (noisePanel.pitch.getBounds(), juce::Rectangle<int> (418, 36, 135, 112));
    EXPECT_EQ (noisePanel.level.getBounds(), juce::Rectangle<int> (553, 36, 135, 112));

    SubPanel subPanel (rig.ctx);
    subPanel.setSize (700, 260);
    EXPECT_EQ (subPanel.display.getBounds(), juce::Rectangle<int> (12, 36, 382, 216));
    EXPECT_EQ (subPanel.octave.getBounds(), juce::Rectangle<int> (489, 36, 128, 44));
    EXPECT_EQ (subPanel.pan.getBounds(), juce::Rectangle<int> (418, 104, 135, 112));
    EXPECT_EQ (subPanel.octave.getTooltip(), "Octave");
    EXPECT_EQ (subPanel.title, "Sub");

    // Very small: nothing negative.
    for (auto* panel : std::initializer_list<Section*> { &noisePanel, &subPanel })
    {
        // Margins alone use 24 px of width and 44 px of height, so at 30 x 30 the content height
        // would be -14 without a clamp.
        panel->setSize (30, 30);
        for (auto* c : panel->getChildren())
        {
            EXPECT_GE (c->getWidth(), 0);
            EXPECT_GE (c->getHeight(), 0);
        }
    }
}

TEST (SubShapeDisplay, ShapeValues)
{
    // Shape 1 is 1.6 x sin (2 pi x 0.1) = 0.9405 at phase 0.1 and stops at 1 at its peak. Shapes 4
    // and 5 are high just before 0.5 and 0.25 and already low at those phases. Shape 9 gives 1 at
    // 0.25, as shapes 0 and 1 do, not -1 as shape 5.
    const struct
    {
        int shape;
        float phase, value;
    } cases[] = {
        { 0, 0.25f, 1.0f },  { 1, 0.1f, 0.9405f }, { 1, 0.25f, 1.0f }, { 2, 0.0f, -1.0f }, { 2, 0.5f, 1.0f },
        { 2, 0.75f, 0.0f },  { 3, 0.0f, 1.0f },    { 3, 0.75f, -0.5f }, { 4, 0.49f, 1.0f }, { 4, 0.5f, -1.0f },
        { 5, 0.24f, 1.0f },  { 5, 0.25f, -1.0f },  { 9, 0.25f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (SubShapeDisplay::shapeValue (c.shape, c.phase), c.value, 1e-3f) << c.shape << " " << c.phase;
}

} // namespace noiseSubPanelTests
