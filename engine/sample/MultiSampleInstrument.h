#pragma once

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleSource.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nemra::dsp
{

/** Opcode name (lower case) to value text, one per header level while an SFZ text is read. */
using SfzOpcodeMap = std::map<std::string, std::string>;

/** One point of a region's velocity curve ("amp_velcurve_N"). */
struct VelCurvePoint
{
    std::int32_t velocity = 0;
    float gain = 0.0f;
};

/** One key and velocity zone of a multisample instrument with its sample and settings. */
struct SampleRegion
{
    std::shared_ptr<const SampleBuffer> sample;
    std::shared_ptr<const SampleSource> source;   // playback data; empty for a sample without frames
    std::string path;                              // sample path as written, joined with default_path
    std::int32_t loKey = 0;
    std::int32_t hiKey = 127;
    std::int32_t loVel = 1;
    std::int32_t hiVel = 127;
    float pitchKeycenter = 60.0f;
    float tune = 0.0f;                  // cents
    std::int32_t transpose = 0;         // semitones
    float pitchKeytrack = 100.0f;       // cents per key
    float volume = 0.0f;                // dB
    float pan = 0.0f;                   // -100..100
    float ampVeltrack = 100.0f;         // percent
    float ampKeytrack = 0.0f;           // dB per key
    std::vector<VelCurvePoint> velCurve;
    std::uint8_t loopMode = 0;          // 0 not given, 1 no_loop, 2 one_shot, 3 loop_continuous, 4 loop_sustain
    std::int32_t loopStart = -1;
    std::int32_t loopEnd = -1;          // inclusive
    float loopCrossfade = 0.0f;         // seconds
    std::int32_t offset = 0;
    std::int32_t end = -1;              // 0 or less: the sample's end
    float ampegDelay = 0.0f;
    float ampegAttack = 0.0f;
    float ampegHold = 0.0f;
    float ampegDecay = 0.0f;
    float ampegSustain = 100.0f;        // percent
    float ampegRelease = 0.001f;
    std::int32_t seqLength = 1;
    std::int32_t seqPosition = 1;
    bool releaseTrigger = false;
    std::int32_t group = 0;
    std::int32_t offBy = 0;
};

/** An instrument read from SFZ text; immutable once built and shared by pointer. */
struct MultiSampleInstrument
{
    std::string name;
    std::vector<SampleRegion> regions;
};

/** Most regions started for one key press of one oscillator. */
constexpr int kMaxRegionVoices = 8;

/** Largest SFZ file that is read. */
constexpr std::int64_t kMaxSfzFileBytes = std::int64_t (16) << 20;

/** Reads an SFZ file; empty when the file does not exist (or is not a regular file of bounded size).
    With `allowedFolders`, samples outside all of them count as missing. */
std::shared_ptr<MultiSampleInstrument> loadSfzFile (const juce::File& file, juce::StringArray& notes,
                                                    const juce::Array<juce::File>* allowedFolders = nullptr);

/** Builds an instrument from SFZ text; sample paths are resolved against baseFolder.
    Never empty; text that is not SFZ gives no regions. Missing samples are reported in notes.
    With `allowedFolders` (for SFZ text from other programs' files), samples outside all of them
    count as missing. */
std::shared_ptr<MultiSampleInstrument> parseSfz (const juce::String& text,
                                                 const juce::File& baseFolder,
                                                 const juce::String& name,
                                                 juce::StringArray& notes,
                                                 const juce::Array<juce::File>* allowedFolders = nullptr);

/** Splits one line (comments already removed) into headers ("<region>", empty value) and opcodes. */
std::vector<std::pair<std::string, std::string>> tokenizeSfz (std::string_view line);

/** MIDI note 0..127 from a number or a note name ("c4" is 60, "c#4" and "db4" 61), -1 when invalid. */
std::int32_t parseSfzNote (std::string_view text);

/** The sample of a file through the process-wide cache; empty when it is not a regular file or cannot be read. */
std::shared_ptr<const SampleBuffer> cachedSample (const juce::File& file);

/** Indexes of the regions that start for a key (0..127) and velocity (0..1) at a round-robin
    counter, in file order, at most kMaxRegionVoices; returns their count. */
int selectRegions (const MultiSampleInstrument& instrument, int note, float velocity, std::uint32_t counter,
                   std::array<int, kMaxRegionVoices>& out) noexcept;

} // namespace nemra::dsp
