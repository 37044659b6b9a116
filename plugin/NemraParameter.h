#pragma once

#include "engine/ParamStore.h"
#include "model/ParamSpec.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** One registry parameter as the host sees it. The value lives in the processor's
    nemra::ParamStore; this object only converts between the host's normalised 0..1 values
    and the store's plain values through the parameter's spec. getValue and setValue run on
    any thread, the audio thread included: they neither lock nor allocate. */
class NemraParameter final : public juce::AudioProcessorParameterWithID
{
public:
    NemraParameter (nemra::ParamStore& store, int registryIndex);

    int getRegistryIndex() const noexcept { return index; }

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::StringArray getAllValueStrings() const override;

private:
    nemra::ParamStore* const store;
    const int index;
    const nemra::ParamSpec* const spec;
    const float normalisedDefault;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NemraParameter)
};
