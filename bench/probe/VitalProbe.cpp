// Plays and writes sounds for measuring them beside Vital's renders of the same files.
//   nemra_vital_probe xml IN OUT.xml          any preset file (or "init") as the patch tree, as XML
//   nemra_vital_probe export IN OUT.vital     the Vital export of a sound; prints its notes
//   nemra_vital_probe factory all DIR         every factory sound saved for Vital, Hive and Serum 2 into DIR,
//                                             each file beside its notes (for comparing two builds' files)
//   nemra_vital_probe routes IN -              the sound's routes, one a line, with their curves' points
//   nemra_vital_probe render IN OUT.wav [--notes 48,52] [--vel 100] [--len 3.5] [--seconds 6]
//                                        [--lead 2] [--rate 48000] [--block 512] [--bpm 120]
// IN is a preset file of any format Nemra reads, a patch tree as XML (".xml"), "init" or "factory:NAME". The render
// plays the notes after a lead-in of --lead seconds, which is cut, as the Vital render program does.
#include "convert/PresetFormats.h"
#include "convert/hive/HiveExport.h"
#include "convert/serum2/SerumExport.h"
#include "convert/vital/VitalExport.h"
#include "factory/FactoryLibrary.h"
#include "engine/OfflineRender.h"
#include "engine/EngineConfig.h"
#include "model/ParamRegistry.h"
#include "model/PatchTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>
#include <memory>

namespace
{

[[noreturn]] void fail (const juce::String& why)
{
    std::cerr << "nemra_vital_probe: " << why << "\n";
    std::exit (1);
}

nemra::Patch load (const juce::String& path)
{
    nemra::Patch patch;
    juce::String error;
    if (path == "init")
        return patch;
    // "factory:NAME": the factory sound of that name.
    if (path.startsWith ("factory:"))
    {
        for (const auto& preset : nemra::buildFactoryLibrary())
            if (preset.name == path.fromFirstOccurrenceOf (":", false, false))
                return preset.patch;
        fail ("no factory sound " + path);
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (file.getFileExtension().equalsIgnoreCase (".xml"))
    {
        const auto xml = juce::parseXML (file);
        if (xml == nullptr || ! nemra::patchFromValueTree (juce::ValueTree::fromXml (*xml), patch, error))
            fail ("could not read " + path + " " + error);
        return patch;
    }
    if (! nemra::loadPresetFile (file, patch, error))
        fail (error);
    for (const auto& line : patch.notes)
        std::cout << "note: " << line << "\n";
    return patch;
}

std::vector<nemra::RenderNote> notesOf (const juce::String& list, float velocity, double lead, double length)
{
    std::vector<nemra::RenderNote> notes;
    for (const auto& n : juce::StringArray::fromTokens (list, ",", {}))
        notes.push_back ({ n.getIntValue(), velocity, lead, length });
    return notes;
}

void render (const nemra::Patch& patch, const juce::String& out, std::map<std::string, juce::String> options)
{
    const double rate = options["--rate"].getDoubleValue(), lead = options["--lead"].getDoubleValue();
    const double seconds = options["--seconds"].getDoubleValue();
    const auto notes = notesOf (options["--notes"], options["--vel"].getFloatValue(), lead, options["--len"].getDoubleValue());
    const auto whole = nemra::renderPatch (patch, notes, lead + seconds, rate, options["--block"].getIntValue(), options["--bpm"].getDoubleValue());
    const int start = (int) std::lround (lead * rate);
    const int length = std::max (1, whole.getNumSamples() - start);
    juce::AudioBuffer<float> cut (whole.getNumChannels(), length);
    for (int c = 0; c < whole.getNumChannels(); ++c)
        cut.copyFrom (c, 0, whole, c, start, length);

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (out));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        fail ("could not write " + out);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) cut.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        fail ("could not write " + out);
    stream.release();
    writer->writeFromAudioSampleBuffer (cut, 0, cut.getNumSamples());
}

/** Every factory sound saved in each format, with its notes beside it. */
void exportFactory (const juce::File& folder)
{
    using Export = bool (*) (const nemra::Patch&, const juce::File&, juce::StringArray&, juce::String&);
    const std::pair<const char*, Export> formats[] = { { ".vital", nemra::exportVitalPreset },
                                                       { ".h2p", nemra::exportHivePreset },
                                                       { ".SerumPreset", nemra::exportSerumPreset } };
    for (const auto& preset : nemra::buildFactoryLibrary())
        for (const auto& [extension, write] : formats)
        {
            const auto file = folder.getChildFile (juce::File::createLegalFileName (preset.category + " - " + preset.name) + extension);
            juce::StringArray notes;
            juce::String error;
            if (! write (preset.patch, file, notes, error))
                fail (error);
            file.withFileExtension (juce::String (extension).substring (1) + ".notes.txt").replaceWithText (notes.joinIntoString ("\n"));
        }
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 4)
        fail ("usage: nemra_vital_probe xml|export|render IN OUT [options]");
    const juce::String command (argv[1]), in (argv[2]), out (argv[3]);
    std::map<std::string, juce::String> options { { "--notes", "48" }, { "--vel", "100" }, { "--len", "3.5" }, { "--seconds", "6" },
                                                  { "--lead", "2" }, { "--rate", "48000" }, { "--block", "512" }, { "--bpm", "120" } };
    for (int i = 4; i + 1 < argc; i += 2)
    {
        if (options.count (argv[i]) == 0)
            fail ("unknown option " + juce::String (argv[i]));
        options[argv[i]] = juce::String (argv[i + 1]);
    }
    if (command == "factory")
    {
        exportFactory (juce::File::getCurrentWorkingDirectory().getChildFile (out));
        return 0;
    }
    const auto patch = load (in);
    if (command == "xml")
    {
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (out).replaceWithText (nemra::patchToValueTree (patch).toXmlString()))
            fail ("could not write " + out);
    }
    else if (command == "export")
    {
        juce::StringArray notes;
        juce::String error;
        if (! nemra::exportVitalPreset (patch, juce::File::getCurrentWorkingDirectory().getChildFile (out), notes, error))
            fail (error);
        for (const auto& line : notes)
            std::cout << "note: " << line << "\n";
    }
    else if (command == "routes")
    {
        const auto& registry = nemra::paramRegistry();
        for (int m = 0; m < (int) patch.modSlots.size(); ++m)
        {
            const auto& slot = patch.modSlots[(size_t) m];
            if (slot.source == 0)
                continue;
            const auto param = [&] (const char* id) { return patch.getParam (nemra::ModuleType::mod, m, nemra::paramIndexInModule (nemra::ModuleType::mod, id)); };
            std::cout << m + 1 << ": " << (int) slot.source << " x " << (int) slot.auxSource << " -> "
                      << (slot.dest >= 0 ? juce::String (registry.params[(size_t) slot.dest].id) : "unit " + juce::String (slot.fxId) + "." + juce::String (slot.fxParam))
                      << " amount " << juce::String (param ("amount"), 9) << " bipolar " << param ("bipolar") << " curve " << param ("curve") << " aux " << param ("auxCurve")
                      << " bypass " << param ("bypass") << "\n";
            if (slot.curveOn)
            {
                std::cout << "   curve";
                for (const auto& q : slot.curve.points)
                    std::cout << " " << juce::String (q.x, 9) << "," << juce::String (q.y, 9) << "," << juce::String (q.bend, 6) << "," << (int) q.step;
                std::cout << "\n";
            }
            if (slot.auxCurveOn)
                std::cout << "   aux " << nemra::curveToString (slot.auxCurve) << "\n";
        }
    }
    else if (command == "render")
        render (patch, out, options);
    else
        fail ("unknown command " + command);
    return 0;
}
