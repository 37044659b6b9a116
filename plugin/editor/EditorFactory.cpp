// Compiled into the plug-in only: hands the processor its editor.
#include "gui/shell/NemraEditor.h"
#include "plugin/NemraProcessor.h"

namespace
{

const bool registered = []
{
    NemraProcessor::editorFactory = [] (NemraProcessor& p) -> juce::AudioProcessorEditor* { return new NemraEditor (p); };
    return true;
}();

} // namespace
