/*
 * Gives the Serum export tests short ways to look inside a decoded preset, a start state to
 * compare with, and a fixture that exports a patch and reads the file back. The lookups hand out
 * references into the document they are given, so a test must keep that document alive while it
 * uses them. The fixture's notes gather over the exports of one test.
 */
#pragma once

#include "ProcessState.h"
#include "convert/serum2/CborTestSupport.h"
#include "convert/serum2/SerumExport.h"
#include "convert/serum2/SerumPresetFile.h"
#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace nemra::test::serum
{

// The raw bytes show how wide a number was written: 2.0 as a single float is FA 40 00 00 00.
inline Bytes encoded (const cbor::Value& v)
{
    return cbor::encode (v);
}

/** The member of a map, or a Null when it has none. */
inline const cbor::Value& member (const cbor::Value& v, const std::string& key)
{
    // Static, so the returned reference stays valid after the call.
    static const cbor::Value missing;
    const auto* found = v.find (key);
    return found != nullptr ? *found : missing;
}

inline const cbor::Value& plainParams (const cbor::Value& module)
{
    return member (module, "plainParams");
}

/** doc[module]["plainParams"][key]. */
inline const cbor::Value& plain (const cbor::Value& doc, const std::string& module, const std::string& key)
{
    return member (plainParams (member (doc, module)), key);
}

// Tells an absent key from one stored as Null, which plain cannot.
inline bool hasPlain (const cbor::Value& doc, const std::string& module, const std::string& key)
{
    const auto* params = member (doc, module).find ("plainParams");
    return params != nullptr && params->find (key) != nullptr;
}

inline int count (const juce::StringArray& notes, const juce::String& text)
{
    int n = 0;
    for (const auto& note : notes)
        n += note == text ? 1 : 0;
    return n;
}

inline std::shared_ptr<fx::FxUnit> unit (FxType kind)
{
    return fx::createFx (kind, fx::nextFxId());
}

inline SerumPresetFile startState()
{
    SerumPresetFile file;
    juce::String error;
    const auto& bytes = serumStartState();
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE (decodeSerumPresetFile (bytes.getData(), bytes.getSize(), file, error)) << error;
    return file;
}

class SerumExportTest : public ::testing::Test
{
protected:
    // Must stay above folder: members are built in this order, and folder asks for the preset
    // folder at once.
    CleanHome home; // the exports go to Serum 2's folder in the private home
    juce::File folder = serumPresetFolder().getChildFile ("Nemra Serum Bank");

    /** Exports and reads the file back; the notes of the export in `notes`. */
    SerumPresetFile exportAndRead (const Patch& patch, const char* fileName = "Test.SerumPreset")
    {
        const auto file = folder.getChildFile (fileName);
        juce::String error;
        EXPECT_TRUE (exportSerumPreset (patch, file, notes, error)) << error;
        SerumPresetFile read;
        EXPECT_TRUE (readSerumPresetFile (file, read, error)) << error;
        return read;
    }

    juce::StringArray notes;
};

} // namespace nemra::test::serum
