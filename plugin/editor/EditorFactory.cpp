// Compiled into the plug-in only: the wrapper's entry point, and the processor's editor.
// The entry point keeps this file in the link, so the registration below always runs.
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NemraProcessor();
}
