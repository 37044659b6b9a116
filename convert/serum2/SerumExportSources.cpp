/*
 * Writes the patch's sound sources into the Serum payload: the oscillators, the noise source as
 * Oscillator3 and the sub as Oscillator4. writeOscillator, writeNoise and writeSub send their
 * parameters through writeParams with a callback that picks the target module by looking the key
 * up in the name sets. The first two then add content such as a wavetable, a sample or slice
 * markers. When no content is loaded, writeKeptReference tries to restore the reference kept in
 * the patch.
 */
#include "convert/serum2/SerumExportWriter.h"

#include "convert/ImportSafety.h"
#include "convert/serum2/SerumImport.h"
#include "engine/EngineConfig.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"

#include <cmath>

namespace nemra
{

namespace
{

// Indexed by oscillator kind 0 to 4; the order must match the sets in serumOscKindNames, as
// oscillatorModuleFor uses one index for both.
constexpr const char* kKindModules[] = { "WTOsc", "SampleOsc", "GranularOsc", "SpectralOsc", "MultiSampleOsc" };

} // namespace

// Keys that sit on the oscillator module itself, whatever its kind. The blank that ends a line of
// the list matters: adjacent literals are joined, so without it KeyZoneMax and KeyZoneMin would
// become one name.
const std::set<std::string>& serumOscillatorNames()
{
    static const auto names = serumParamNames (
        "AutoSliceThreshold BaseTempo CoarsePit Detune DetuneMode DetuneWid Enable End Fine HzOffset KeyZoneMax "
        "KeyZoneMin KeyZoneWarp LinkLoopLength LoopCrossfade LoopEnd LoopEndsAtRelease LoopMode LoopStart "
        "LoopStartLink ManualPositionMode Octave Pan Pitch PitchBendTrack PitchMode PitchRatio PitchRatioModMode "
        "PitchSource PitchTrack Position RandomStart Reverse ScanBPMDivide ScanBPMRate ScanKeyTrack ScanRange "
        "ScanRate ScanTempoLock SlicingEnabled SlicingPlaySingleSlice SlicingPlayToEnd SlicingRootNote Start Type "
        "Unison UnisonRange UnisonSpan UnisonStack UnisonStereo UnisonWarp UnisonWarp2 VelocityZoneMax "
        "VelocityZoneMin Volume WrapPosition");
    return names;
}

// Keys that sit on the sub-module of one kind. The sets overlap: kParamWarp is in all five and
// kParamRandomPhase in those of kinds 0 and 4, so a key alone does not settle its module.
const std::set<std::string>& serumOscKindNames (int kind)
{
    static const std::set<std::string> names[] = {
        serumParamNames ("InitialPhase PhaseMemory RandomPhase TablePos UnisonWTPos Warp Warp2 WarpMenu WarpMenu2 WarpVar "
                         "WarpVar2 XfadeMode"),
        serumParamNames ("Warp Warp2 WarpMenu WarpMenu2 WarpVar WarpVar2"),
        serumParamNames ("Density DensityDotted DensityMode DensityTriplet GrainLength JumpStartGrains LengthKeyTrack "
                         "LengthMode MaxNumGrains RandomDir RandomGain RandomGrainLength RandomOffset RandomPan RandomPitch "
                         "RandomWarp RandomWarp2 RandomWindowAmount RandomWindowSkew UnisonTrigPattern Warp Warp2 WarpMenu "
                         "WarpMenu2 WindowParam WindowShape WindowSkew YAxisAssignment"),
        serumParamNames ("FreqHi FreqLo LoHiIsPost LoHiIsSmooth PhaseLock SpecFltShift SpecFltWetDry Transients Warp Warp2 "
                         "WarpMenu WarpMenu2 WarpVar WarpVar2"),
        serumParamNames ("EnvAttack EnvDecay EnvDelay EnvHold EnvOverride EnvRelease EnvSustain RandomPhase TimbreShift "
                         "VelTrack VelTrackOverride Warp Warp2 WarpMenu WarpMenu2 WarpVar WarpVar2"),
    };
    return names[kind >= 1 && kind <= 4 ? kind : 0];
}

// kParamFine is in this set and in serumOscillatorNames, so writeNoise has to ask this set first
// for it to land on NoiseOsc3.
const std::set<std::string>& serumNoiseNames()
{
    static const auto names = serumParamNames ("Color Fine InitialPhase NoiseType OneShot RandomPhase");
    return names;
}

const std::set<std::string>& serumSubNames()
{
    static const auto names = serumParamNames ("ContiguousPhase InitialPhase Shape");
    return names;
}

namespace serumexport
{

// Reads the kind from the type parameter. A value outside 0 to 4, say 7, counts as kind 0, so
// callers can use the result as a table index.
int oscillatorKind (const Patch& patch, int osc)
{
    static const int type = paramIndexInModule (ModuleType::osc, "type");
    const int kind = roundToIntChecked (patch.getParam (ModuleType::osc, osc, type));
    return kind >= 0 && kind <= 4 ? kind : 0;
}

const char* oscillatorKindModule (int kind)
{
    return kKindModules[kind >= 0 && kind <= 4 ? kind : 0];
}

// Looks in the set of the active kind, then in the shared oscillator set, then in the kinds from 0
// up. With kind 1, kParamWarp gives SampleOsc, kParamVolume gives Oscillator and kParamTablePos
// gives WTOsc, so settings of a kind not in use still have a place to go. A key in none of the
// sets gives null.
const char* oscillatorModuleFor (int kind, const std::string& key)
{
    if (serumOscKindNames (kind).count (key) != 0)
        return oscillatorKindModule (kind);
    if (serumOscillatorNames().count (key) != 0)
        return "Oscillator";
    // The first kind that knows the key wins: with kind 2, kParamRandomPhase goes to WTOsc rather
    // than MultiSampleOsc.
    for (int k = 0; k <= 4; ++k)
        if (serumOscKindNames (k).count (key) != 0)
            return kKindModules[k];
    return nullptr;
}

void Writer::writeOscillator (int index)
{
    const auto n = std::to_string (index);
    const juce::String label = juce::String ("Oscillator ") + (char) ('A' + index);
    auto& osc = payload["Oscillator" + n];
    const int kind = oscillatorKind (patch, index);

    writeParams (ModuleType::osc, index,
                 [&] (const std::string& key) -> cbor::Value*
                 {
                     const char* module = oscillatorModuleFor (kind, key);
                     if (module == nullptr)
                         return nullptr;
                     // The shared module is osc itself; the others are its members with the
                     // oscillator number appended, such as GranularOsc1.
                     return std::string (module) == "Oscillator" ? &osc : &osc[module + n];
                 },
                 label);

    // Random phase is two parameters in the patch, while the callback above sends
    // kParamRandomPhase to a single module chosen by kind. Both values are therefore written to
    // their own modules here, after writeParams, so that these assignments stand.
    static const int randPhase = paramIndexInModule (ModuleType::osc, "randPhase");
    static const int msRandPhase = paramIndexInModule (ModuleType::osc, "msRandPhase");
    static const int enable = paramIndexInModule (ModuleType::osc, "enable");
    writeSerumParamValue (notes, osc["WTOsc" + n], moduleInfo (ModuleType::osc).specs[randPhase],
                          patch.getParam (ModuleType::osc, index, randPhase), label);
    osc["MultiSampleOsc" + n]["plainParams"]["kParamRandomPhase"]
        = cbor::Value ((double) patch.getParam (ModuleType::osc, index, msRandPhase));

    const auto& source = patch.oscSources[(std::size_t) index];
    const bool enabled = patch.getParam (ModuleType::osc, index, enable) > 0.5f;
    // The default table is requested just when this oscillator is on and plays a wavetable, so an
    // idle one without a table carries no embedded data.
    writeWavetable (osc["WTOsc" + n], source, enabled && kind == 0);

    if (kind >= 1 && kind <= 3)
        writeSampleData (osc[oscillatorKindModule (kind) + n], source);

    // For a multisample the path and the SFZ text go out but no audio, hence the note to the user.
    if (kind == 4 && enabled)
    {
        auto& multi = osc["MultiSampleOsc" + n];
        if (source.multisampleRef.path.isNotEmpty())
            multi["sfzPathRelative"] = serumText (source.multisampleRef.path);
        if (source.sfzText.isNotEmpty())
            multi["embedded_sfz"] = serumText (source.sfzText);
        addNoteOnce (notes, label + ": the multisample plays only when its files are in Serum's library");
    }

    if (! source.slices.empty())
        osc["sliceMarkers"] = cbor::Value (std::vector<float> (source.slices));

    // On this sub-module flex holds the spectral filter, while on WTOsc the same member holds the
    // remap curve.
    if (source.spectralFilterOn && kind == 3)
        osc["SpectralOsc" + n]["flex"] = writeSerumCurve (source.spectralFilter);
}

// Puts the kept reference members back into the module and reports whether it did. On false the
// module is untouched, so the caller can turn to another source. The members in erased would
// compete with the restored reference and are removed. The kind must have at least two member
// names, since the first two are read as paths.
bool Writer::writeKeptReference (cbor::Value& module, const KeptReference& kept, const juce::String& path, ContentKind kind,
                                 std::initializer_list<const char*> erased)
{
    const auto& keys = serumReferenceMembers (kind);
    const auto textOf = [&kept] (const std::string& key) { return kept.members[juce::Identifier (key.c_str())].toString(); };
    // The kept members count only while the patch still points at the same content: path must
    // equal the first kept path, or the second when the first is blank.
    if (kept.format != "Serum 2" || path.isEmpty()
        || path != (textOf (keys[0]).isNotEmpty() ? textOf (keys[0]) : textOf (keys[1])))
        return false;

    for (const char* member : erased)
        module.erase (member);
    for (const auto& key : keys)
    {
        // Erasing before the lookup keeps a member that the kept reference lacks from surviving in
        // the module. Values that are not text, integer or double are left out too.
        module.erase (key);
        const auto* value = kept.members.getVarPointer (juce::Identifier (key.c_str()));
        if (value == nullptr)
            continue;
        if (value->isString())
            module[key] = serumText (value->toString());
        else if (value->isInt() || value->isInt64())
            module[key] = cbor::Value ((std::int64_t) (juce::int64) *value);
        else if (value->isDouble())
            module[key] = cbor::Value ((double) *value);
    }
    keptReferences.addIfNotAlreadyThere (path);
    return true;
}

// Ends in one of three ways: a restored reference, a table written by path or embedded, or no
// table data. The remap curve is written in each case, as an empty map when remapping is off.
void Writer::writeWavetable (cbor::Value& module, const OscSource& source, bool useDefault)
{
    if (source.wavetable == nullptr
        && writeKeptReference (module, source.tableKept, source.tablePath, ContentKind::Tables,
                               { "embeddedWTData", "tableDisplayName", "storedPhasePos" }))
    {
        module["flex"] = source.remapOn ? writeSerumCurve (source.remap) : cbor::Value::map();
        return;
    }

    auto table = source.wavetable;
    if (table == nullptr && useDefault)
        table = defaultWavetable();

    if (table != nullptr && table->frameCount >= 1)
    {
        // Old table members go first, so that a path and embedded data do not end up side by side.
        for (const char* member : { "embeddedWTData", "relativePathToWT", "pathToWT", "numChannels", "numFrames",
                                    "sampleRate", "interpolateAfterLoad", "tableDisplayName", "storedPhasePos" })
            module.erase (member);

        const auto frames = (std::size_t) table->frameCount;
        // Testing source.wavetable keeps the default table out of this branch, since tablePath
        // does not describe it.
        if (source.wavetable != nullptr && ! source.tableEmbedded && source.tablePath.startsWith ("S2 Tables/"))
        {
            module["relativePathToWT"] = serumText (source.tablePath);
            module["numChannels"] = cbor::Value (1);
            // Counts samples, not wavetable frames: 4 frames give 4 times frameSize.
            module["numFrames"] = cbor::Value ((std::int64_t) frames * dsp::Wavetable::frameSize);
            module["sampleRate"] = cbor::Value (44100);
        }
        else
        {
            // The buffer is sized from frameCount and zero-filled, so a table with too few samples
            // is padded with silence and one with too many is cut.
            std::vector<float> data (frames * dsp::Wavetable::frameSize, 0.0f);
            const std::size_t stored = std::min (data.size(), table->frames.size());
            std::copy (table->frames.begin(), table->frames.begin() + (std::ptrdiff_t) stored, data.begin());
            module["embeddedWTData"] = cbor::Value (std::move (data));
            module["interpolateAfterLoad"] = cbor::Value (0);
            module["tableDisplayName"] = serumText (source.tableName.isNotEmpty() ? source.tableName
                                                                                  : juce::String (table->name));
        }
    }

    module["flex"] = source.remapOn ? writeSerumCurve (source.remap) : cbor::Value::map();
}

void Writer::writeSampleData (cbor::Value& module, const OscSource& source)
{
    if (source.sample == nullptr)
    {
        // The result is not needed: if the kept reference does not apply, the module stays as it
        // was.
        writeKeptReference (module, source.sampleKept, source.sampleRef.path, ContentKind::Samples, { "embedded_audio" });
        return;
    }

    const auto& sample = *source.sample;
    for (const char* member : { "samplePathRelative", "samplePath", "embedded_audio", "gain", "trimHead", "trimTail",
                                "reversed" })
        module.erase (member);

    auto audio = cbor::Value::map();
    audio["data"] = serumAudioData (sample);
    audio["sampleRate"] = cbor::Value (sample.sampleRate);
    audio["table_name"] = serumText (source.sampleRef.name.isNotEmpty() ? source.sampleRef.name
                                                                        : juce::String (sample.name));
    module["embedded_audio"] = std::move (audio);

    const int baseNote = roundToIntChecked (sample.rootNote, 60);
    module["baseNote"] = cbor::Value (baseNote);
    // The root note is split into a whole note and a remainder in cents: 60.25 gives base note 60
    // and baseDetune 25. A remainder of up to half a cent is ignored.
    const double detune = (double) sample.rootNote - baseNote;
    if (std::abs (detune) > 0.005)
        module["baseDetune"] = cbor::Value (detune * 100.0);

    module["numChannels"] = cbor::Value (sample.right.empty() ? 1 : 2);
    module["numFrames"] = cbor::Value ((std::int64_t) sample.left.size());
    module["sampleRate"] = cbor::Value ((std::int64_t) roundToIntChecked (sample.sampleRate));
}

// Takes the first content available: the loaded sample, then the kept reference, and failing both
// a note to the user.
void Writer::writeNoise()
{
    // Modules are looked up afresh for each key: a member added to a map may move its siblings.
    writeParams (ModuleType::noise, 0,
                 [&] (const std::string& key) -> cbor::Value*
                 {
                     if (serumNoiseNames().count (key) != 0)
                         return &payload["Oscillator3"]["NoiseOsc3"];
                     return serumOscillatorNames().count (key) != 0 ? &payload["Oscillator3"] : nullptr;
                 },
                 "Noise");

    if (patch.noiseSample != nullptr && ! patch.noiseSample->left.empty())
    {
        const auto& sample = *patch.noiseSample;
        auto& noise = payload["Oscillator3"]["NoiseOsc3"];
        for (const char* member : { "relativePathToNoiseSample", "pathToNoiseSample", "embeddedNoiseData",
                                    "sampleFromAudioInput" })
            noise.erase (member);
        noise["embeddedNoiseData"] = serumAudioData (sample);
        noise["numChannels"] = cbor::Value (sample.right.empty() ? 1 : 2);
        noise["numFrames"] = cbor::Value ((std::int64_t) sample.left.size());
        noise["sampleRate"] = cbor::Value ((std::int64_t) roundToIntChecked (sample.sampleRate));
        // The frame count sits in the upper 32 bits, so 1000 frames give 1000 * 2^32 =
        // 4294967296000. The cast to 64 bits comes before the shift, which would overflow a 32-bit
        // size.
        noise["boundary64"] = cbor::Value ((std::int64_t) sample.left.size() << 32);
        noise["loopback64"] = cbor::Value (0);
        return;
    }

    if (writeKeptReference (payload["Oscillator3"]["NoiseOsc3"], patch.noiseKept, patch.noiseSampleRef.path,
                            ContentKind::Noises, { "embeddedNoiseData", "sampleFromAudioInput" }))
        return;

    // A noise source that is switched off needs no warning about the default sample.
    static const int enable = paramIndexInModule (ModuleType::noise, "enable");
    if (patch.getParam (ModuleType::noise, 0, enable) > 0.5f)
        addNoteOnce (notes, "Noise: Serum plays its own default noise sample");
}

// The sub has nothing to add beyond its parameters. Its own keys do not overlap the shared
// oscillator keys, so unlike in writeNoise the order of the two lookups does not change the
// result.
void Writer::writeSub()
{
    writeParams (ModuleType::sub, 0,
                 [&] (const std::string& key) -> cbor::Value*
                 {
                     if (serumSubNames().count (key) != 0)
                         return &payload["Oscillator4"]["SubOsc4"];
                     return serumOscillatorNames().count (key) != 0 ? &payload["Oscillator4"] : nullptr;
                 },
                 "Sub");
}

} // namespace serumexport

} // namespace nemra
