#include "host/EditorWindow.h"

#include <set>

namespace juce
{
// The Linux message loop's single step (juce_events); public headers do not declare it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace nemra::host
{

void runMessageLoop (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

namespace
{

/** The host's window: follows the size of the editor it holds. */
class HostWindow final : public juce::Component, private juce::ComponentListener
{
public:
    explicit HostWindow (juce::Component& e) : editor (e)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        setSize (editor.getWidth(), editor.getHeight());
    }
    ~HostWindow() override { editor.removeComponentListener (this); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (editor.getWidth(), editor.getHeight());
    }

    juce::Component& editor;
};

} // namespace

EditorWindow::EditorWindow (juce::AudioPluginInstance& plugin)
{
    pluginEditor.reset (plugin.createEditorIfNeeded());
    if (pluginEditor == nullptr)
        return;
    window = std::make_unique<HostWindow> (*pluginEditor);
    window->setTopLeftPosition (20, 20);
    window->addToDesktop (0);
    window->setVisible (true);
}

EditorWindow::~EditorWindow()
{
    if (window != nullptr)
    {
        // JUCE's embedding answers a ConfigureNotify of the plug-in's window with an asynchronous
        // call that holds a raw pointer to itself: let such calls run before the editor goes.
        runMessageLoop (60);
        // The editor leaves while the window still has its peer: losing the focus needs it.
        window->removeChildComponent (pluginEditor.get());
        pluginEditor.reset();
        window->removeFromDesktop();
    }
    pluginEditor.reset();
    window.reset();
}

void EditorWindow::resize (int width, int height)
{
    if (pluginEditor != nullptr)
        pluginEditor->setSize (width, height);
}

juce::Image EditorWindow::capture (juce::String& error) const
{
    if (window == nullptr)
    {
        error = "no editor window";
        return {};
    }
    return captureScreenArea (window->getScreenBounds(), error);
}

bool writeEditorPng (juce::AudioPluginInstance& plugin, const juce::File& file, int settleMs, juce::String& error)
{
    EditorWindow window (plugin);
    if (window.editor() == nullptr)
    {
        error = "the plug-in has no editor";
        return false;
    }
    runMessageLoop (settleMs);
    // A drawn editor has many colours; a window the plug-in never painted has one or two. A busy
    // machine may take longer than settleMs to draw it: the picture is taken again until it shows
    // the editor, for at most 30 s.
    const auto drawn = [] (const juce::Image& image)
    {
        std::set<juce::uint32> colours;
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                colours.insert (image.getPixelAt (x, y).getARGB());
        return colours.size() >= 8;
    };
    auto image = window.capture (error);
    for (int tries = 0; image.isValid() && ! drawn (image) && tries < 300; ++tries)
    {
        runMessageLoop (100);
        image = window.capture (error);
    }
    if (! image.isValid())
        return false;
    if (! drawn (image))
    {
        error = "the editor's window stayed blank";
        return false;
    }

    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        error = "could not write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace nemra::host
