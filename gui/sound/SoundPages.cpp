#include "gui/sound/SoundPages.h"

#include "gui/shell/LookAndFeel.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "plugin/NemraProcessor.h"

namespace nemra::gui
{

PageFrame::PageFrame (UiContext& c, const juce::String& t) : ctx (c), title (t) {}

void PageFrame::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced (16);
    drawPanel (g, area.toFloat(), 10.0f);
    drawSectionTitle (g, area.reduced (16, 0).withHeight (40), title);
}

namespace
{

juce::String fxParamName (const std::vector<FxNode>& rack, std::uint32_t id, int param)
{
    for (const auto& node : rack)
    {
        if (node.unit != nullptr && node.unit->id == id && param >= 0 && param < node.unit->paramCount)
            return juce::String (fx::fxTypeName (node.unit->kind)) + " " + node.unit->specs[param].name;
        for (const auto& band : node.bands)
            if (auto name = fxParamName (band, id, param); name.isNotEmpty())
                return name;
    }
    return {};
}

} // namespace

juce::String destinationName (UiContext& ctx, const ModDestination& d)
{
    const auto& registry = paramRegistry();
    if (d.paramIndex >= 0 && d.paramIndex < (int) registry.params.size())
        return registry.params[(size_t) d.paramIndex].name;
    if (d.fxId != 0)
    {
        const auto patch = ctx.getProcessor().getPatch();
        for (const auto& rack : patch.racks)
            if (auto name = fxParamName (rack, (std::uint32_t) d.fxId, d.fxParam); name.isNotEmpty())
                return name;
    }
    return "-";
}

} // namespace nemra::gui
