#pragma once

#include "convert/spire/SpireImport.h"
#include "factory/PatchKit.h"
#include "model/Patch.h"
#include "model/PatchTree.h"
#include "convert/PresetFormats.h"
#include "model/PresetFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nemra::test
{

/** Spire parameters as (name, JSON value text) pairs. */
using SpireParams = std::vector<std::pair<std::string, std::string>>;

inline juce::String spireJson (const SpireParams& params, const juce::String& extra = {})
{
    juce::String text = "{" + extra + (extra.isEmpty() ? "" : ",") + "\"parameters\":{";
    for (size_t i = 0; i < params.size(); ++i)
        text << (i > 0 ? "," : "") << "\"" << params[i].first << "\":" << params[i].second;
    return text + "}}";
}

/** Saves the patch as a native preset, loads it back and expects the same patch. */
inline void expectNativeRoundTrip (const Patch& patch)
{
    const auto folder = makeTempFolder ("spire-rt");
    const auto file = folder.getChildFile ("Imported.nemrapreset");
    ASSERT_TRUE (writePresetFile (patch, file));
    Patch loaded;
    juce::String error;
    ASSERT_TRUE (loadPresetFile (file, loaded, error)) << error;
    EXPECT_TRUE (patchToValueTree (loaded).isEquivalentTo (patchToValueTree (patch)));
    folder.deleteRecursively();
}

/** The imported patch of the parameters; fails the test when the import fails. With
    roundTrip, the patch must also come back unchanged from a native preset file. */
inline Patch importSpire (const SpireParams& params, bool roundTrip = true)
{
    Patch patch;
    juce::String error;
    EXPECT_TRUE (importSpireJson (spireJson (params), "Test", patch, error)) << error;
    if (roundTrip)
        expectNativeRoundTrip (patch);
    return patch;
}

inline float param (const Patch& p, ModuleType module, int instance, const char* id)
{
    return patchParam (p, module, instance, id);
}

inline std::string num (double v)
{
    return juce::String (v, 9).toStdString();
}

} // namespace nemra::test
