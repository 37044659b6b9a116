/*
 * Turns one registry entry into a host parameter. The constructor looks the entry up once and
 * keeps its spec pointer, so later calls need only the spec and the store index. Reads go from the
 * store through toNormalised, writes go through fromNormalised into the store, and the text
 * methods pass through the same pair. The step, discrete and label queries depend on the spec's
 * scaling alone.
 */
#include "plugin/NemraParameter.h"

#include <algorithm>

namespace
{
// The index is not checked, so it must be a valid position in the registry's parameter list.
const nemra::ParamInfo& infoOf (const nemra::ParamStore& store, int index)
{
    return store.registry->params[(size_t) index];
}

juce::String utf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}
} // namespace

NemraParameter::NemraParameter (nemra::ParamStore& s, int registryIndex)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { utf8 (infoOf (s, registryIndex).id), 1 },
                                           utf8 (infoOf (s, registryIndex).name)),
      store (&s),
      index (registryIndex),
      spec (infoOf (s, registryIndex).spec),
      normalisedDefault (nemra::toNormalised (*spec, infoOf (s, registryIndex).defaultValue))
{
}

float NemraParameter::getValue() const
{
    return nemra::toNormalised (*spec, store->value (index));
}

void NemraParameter::setValue (float newValue)
{
    store->set (index, nemra::fromNormalised (*spec, newValue));
}

float NemraParameter::getDefaultValue() const
{
    return normalisedDefault;
}

int NemraParameter::getNumSteps() const
{
    switch (spec->scaling)
    {
        case nemra::ParamScaling::integer:
        {
            // An integer range of 0 to 7 has a span of 7 and so 8 steps. A NaN span fails the
            // self-comparison and counts as 0, and the cap of 1.0e9 keeps the cast and the + 1
            // inside int.
            const double span = (double) spec->maxValue - (double) spec->minValue;
            const double steps = span == span ? std::clamp (span, 0.0, 1.0e9) : 0.0;
            return std::max (2, (int) steps + 1);
        }
        case nemra::ParamScaling::choice:
            return std::max (2, (int) spec->numChoices);
        case nemra::ParamScaling::toggle:
            return 2;
        default:
            return juce::AudioProcessor::getDefaultNumParameterSteps();
    }
}

bool NemraParameter::isDiscrete() const
{
    // These are the scalings that getNumSteps gives a count of their own; the two lists have to
    // change together.
    return spec->scaling == nemra::ParamScaling::integer || spec->scaling == nemra::ParamScaling::choice
           || spec->scaling == nemra::ParamScaling::toggle;
}

bool NemraParameter::isBoolean() const
{
    return spec->scaling == nemra::ParamScaling::toggle;
}

juce::String NemraParameter::getText (float normalisedValue, int maximumStringLength) const
{
    const auto text = utf8 (nemra::formatValue (*spec, nemra::fromNormalised (*spec, normalisedValue)));
    // A length of zero or less means the caller set no limit, and 64 characters apply.
    return text.substring (0, maximumStringLength > 0 ? maximumStringLength : 64);
}

float NemraParameter::getValueForText (const juce::String& text) const
{
    return nemra::toNormalised (*spec, nemra::parseValue (*spec, text.toStdString(), store->value (index)));
}

juce::StringArray NemraParameter::getAllValueStrings() const
{
    juce::StringArray labels;
    if (spec->scaling == nemra::ParamScaling::choice && spec->choiceLabels != nullptr)
        for (int i = 0; i < spec->numChoices; ++i)
            labels.add (juce::String::fromUTF8 (spec->choiceLabels[i]));
    return labels;
}
