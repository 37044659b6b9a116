/*
 * Times the CBOR decoder and the reading, refusal, import and export of Serum preset files on
 * synthetic documents. Two builders supply the extremes, long float arrays and many small keyed
 * values, which are encoded once before the timed loops. The refusal benchmark feeds in files
 * whose declared sizes, nesting or node count are too large and reports an error if one is
 * accepted. The import and export benchmarks start from one large document with embedded tables
 * and audio, and also report peak memory.
 */
#include "convert/serum2/SerumExport.h"
#include "convert/serum2/SerumImport.h"
#include "convert/serum2/SerumPresetFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace serumBench
{

using nemra::cbor::Value;

namespace
{

using Bytes = std::vector<std::uint8_t>;

/** Tables and audio: long arrays of single floats. */
Value numberDocument (int tables, int frames, int audioFrames)
{
    Value doc = Value::map();
    for (int t = 0; t < tables; ++t)
    {
        std::vector<float> table ((std::size_t) frames * 2048);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = std::sin (0.00306796f * (float) (i % 2048) * (float) (1 + i / 2048 % 7));
        doc["Oscillator" + std::to_string (t)]["embeddedWTData"] = Value (std::move (table));
    }
    // Zero audio frames leave the audio entry out altogether.
    if (audioFrames > 0)
    {
        auto& audio = doc["Oscillator3"]["embeddedAudio"];
        for (const char* channel : { "left", "right" })
        {
            std::vector<float> samples ((std::size_t) audioFrames);
            // The right channel is shifted by one radian, so the two channels hold different data.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * std::sin (0.0627f * (float) i + (channel[0] == 'r' ? 1.0f : 0.0f));
            audio[channel] = Value (std::move (samples));
        }
    }
    return doc;
}

/** Many modules of plain parameters: keys, short texts and single numbers. */
Value mapDocument (int modules)
{
    Value doc = Value::map();
    for (int m = 0; m < modules; ++m)
    {
        auto& params = doc["Module" + std::to_string (m)]["plainParams"];
        // Of the 40 parameters in a module, the ten whose number divides by four are texts and the
        // other thirty are numbers.
        for (int p = 0; p < 40; ++p)
            params["kParam" + std::to_string (p)] = p % 4 == 0 ? Value ("kChoice" + std::to_string (p)) : Value (0.01 * p);
    }
    return doc;
}

Bytes fileBytes (const Value& doc)
{
    // The empty var stands in for the header, so nearly all of the bytes come from the document.
    const auto block = nemra::encodeSerumPresetFile (juce::var(), doc);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

void decodeCbor (benchmark::State& state, const Value& doc)
{
    const auto data = nemra::cbor::encode (doc);
    for (auto _ : state)
    {
        // The output is created inside the loop, so freeing the decoded tree is timed along with
        // building it.
        Value out;
        benchmark::DoNotOptimize (nemra::cbor::decode (data.data(), data.size(), out));
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) data.size());
}

void BM_CborDecodeNumbers (benchmark::State& state)
{
    decodeCbor (state, numberDocument (2, 256, 0));
}
BENCHMARK (BM_CborDecodeNumbers)->Unit (benchmark::kMillisecond);

void BM_CborDecodeMaps (benchmark::State& state)
{
    decodeCbor (state, mapDocument (500));
}
BENCHMARK (BM_CborDecodeMaps)->Unit (benchmark::kMillisecond);

/** A 34 MB document: three 256-frame tables and 60 s of stereo audio, from the file's bytes. */
void BM_SerumDecodeLargeFile (benchmark::State& state)
{
    // 3 * 256 * 2048 table values plus 2 * 2646000 audio values make 6864864 floats. At five bytes
    // for a CBOR single float, that is about 34.3 MB.
    const auto file = fileBytes (numberDocument (3, 256, 60 * 44100));
    for (auto _ : state)
    {
        nemra::SerumPresetFile out;
        juce::String error;
        benchmark::DoNotOptimize (nemra::decodeSerumPresetFile (file.data(), file.size(), out, error));
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) file.size());
    state.counters["file MB"] = (double) file.size() / 1.0e6;
}
BENCHMARK (BM_SerumDecodeLargeFile)->Unit (benchmark::kMillisecond);

/** Oversized inputs and how fast each is refused. */
Bytes oversized (int which)
{
    Bytes container { 'X', 'f', 'e', 'r', 'J', 's', 'o', 'n', 0 };
    const auto withSizes = [&] (std::uint64_t headerLength, std::uint32_t payloadSize, const Bytes& tail)
    {
        // Both sizes are written low byte first, eight bytes for the header length and four for
        // the payload size. They are taken as given and not checked against the tail, which lets a
        // case announce more than it contains.
        Bytes b = container;
        for (int i = 0; i < 8; ++i)
            b.push_back ((std::uint8_t) (headerLength >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            b.push_back ((std::uint8_t) (payloadSize >> (8 * i)));
        b.insert (b.end(), { 2, 0, 0, 0 });
        b.insert (b.end(), tail.begin(), tail.end());
        return b;
    };
    // A raw-block frame without a content size around the given payload.
    const auto rawFrame = [] (const Bytes& payload)
    {
        Bytes frame { 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x58 };
        // Payloads are cut into blocks of at most 131072 bytes. An empty payload would produce no
        // block.
        for (std::size_t at = 0; at < payload.size(); at += 0x20000)
        {
            const auto n = std::min<std::size_t> (0x20000, payload.size() - at);
            // The three-byte block head holds the length from bit 3 up and the last-block flag in
            // bit 0. For 100000 bytes that is 800000 + 1 = 0x0C3501, stored as 01 35 0C.
            const auto head = (n << 3) | (at + n == payload.size() ? 1u : 0u);
            frame.insert (frame.end(), { (std::uint8_t) head, (std::uint8_t) (head >> 8), (std::uint8_t) (head >> 16) });
            frame.insert (frame.end(), payload.begin() + (std::ptrdiff_t) at, payload.begin() + (std::ptrdiff_t) (at + n));
        }
        return frame;
    };

    switch (which)
    {
        case 0: return withSizes (~std::uint64_t (0), 1, {});                              // header length 2^64 - 1
        case 1: return withSizes (0, 0xFFFFFFFFu, { 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x58 }); // payload 4 GiB
        case 2: return withSizes (0, 9, rawFrame ({ 0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF })); // 2^63 elements
        case 3:
        {
            // Each byte opens a CBOR array of one element, so the arrays nest 100000 deep and the
            // innermost one has no element. The declared payload size is true here, which leaves
            // the depth as the reason to refuse.
            Bytes nested (100000, 0x81);
            return withSizes (0, (std::uint32_t) nested.size(), rawFrame (nested));
        }
        default:
        {
            // Two of the bytes become the start and the end of an open-ended array. If N values
            // fit in the limit, N nulls remain between them, and the array itself makes N + 1. A
            // null takes one byte in the file but a whole Value in memory.
            Bytes nulls (nemra::cbor::kMaxDocumentBytes / sizeof (nemra::cbor::Value) + 2, 0xF6); // more nodes than fit
            nulls[0] = 0x9F;
            nulls.back() = 0xFF;
            return withSizes (0, (std::uint32_t) nulls.size(), rawFrame (nulls));
        }
    }
}

void BM_SerumRefuseOversized (benchmark::State& state)
{
    // The order must match the cases of oversized, because the same argument indexes both.
    static const char* names[] = { "header length", "payload size", "array length", "nesting", "document memory" };
    const auto file = oversized ((int) state.range (0));
    state.SetLabel (names[state.range (0)]);
    for (auto _ : state)
    {
        nemra::SerumPresetFile out;
        juce::String error;
        // A true result means the file was decoded, which counts as a failure here.
        if (nemra::decodeSerumPresetFile (file.data(), file.size(), out, error))
            state.SkipWithError ("accepted");
    }
}
BENCHMARK (BM_SerumRefuseOversized)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);

/** Peak resident memory of the process so far, in MB. */
double peakResidentMB()
{
    // Linux keeps this high-water mark for the whole process and it does not fall when memory is
    // freed, so it includes setup and any benchmarks that ran earlier.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

/** Three embedded 256-frame tables and 60 s of embedded stereo audio in a sample oscillator. */
nemra::SerumPresetFile largeEmbeddedFile()
{
    const auto numbers = numberDocument (3, 256, 60 * 44100);
    Value doc = Value::map();
    for (int i = 0; i < 3; ++i)
    {
        auto& osc = doc["Oscillator" + std::to_string (i)];
        // The source entry has the table as its one member, so index 0 is the table. The lookup
        // relies on numberDocument having been asked for three tables.
        osc["WTOsc" + std::to_string (i)]["embeddedWTData"] = numbers.find ("Oscillator" + std::to_string (i))->members[0].second;
    }
    // Oscillator 0 already holds a table. The sample data is added beside it, and the type
    // parameter selects the sample oscillator.
    auto& sampleOsc = doc["Oscillator0"];
    sampleOsc["plainParams"]["kParamType"] = Value ("kOsc_Sample");
    sampleOsc["plainParams"]["kParamEnable"] = Value (1);
    auto& data = sampleOsc["SampleOsc0"]["embedded_audio"]["data"];
    data = Value::array();
    const auto* audio = numbers.find ("Oscillator3")->find ("embeddedAudio");
    // Left comes first and right second, as numberDocument added them.
    data.items = { audio->members[0].second, audio->members[1].second };

    nemra::SerumPresetFile file;
    file.data = std::move (doc);
    return file;
}

/** Importing the large embedded file. */
void BM_SerumImportEmbedded (benchmark::State& state)
{
    const auto file = largeEmbeddedFile();
    for (auto _ : state)
    {
        nemra::Patch patch;
        juce::String error;
        if (! nemra::importSerumPresetData (file, "Bench", patch, error))
            state.SkipWithError ("import failed");
        // Makes the imported sample count as used, so the work behind it cannot be optimised away.
        benchmark::DoNotOptimize (patch.oscSources[0].sample);
    }
    state.counters["peak MB"] = peakResidentMB();
}
BENCHMARK (BM_SerumImportEmbedded)->Unit (benchmark::kMillisecond);

/** Exporting the sound the large file imports to: document build, encoding, hash and file. */
void BM_SerumExportEmbedded (benchmark::State& state)
{
    nemra::Patch patch;
    juce::String error;
    // The import is setup and is not timed. If it fails there is nothing to export, so the
    // benchmark ends before its loop.
    if (! nemra::importSerumPresetData (largeEmbeddedFile(), "Bench", patch, error))
    {
        state.SkipWithError ("import failed");
        return;
    }
    const auto target = nemra::serumPresetFolder().getChildFile ("Nemra Serum Bank").getChildFile ("Bench.SerumPreset");
    for (auto _ : state)
    {
        // The notes start empty for each export and so do not pile up across iterations.
        juce::StringArray notes;
        if (! nemra::exportSerumPreset (patch, target, notes, error))
            state.SkipWithError ("export failed");
    }
    // The size is read after the loop, when the target has been written. Each iteration is counted
    // as having produced that many bytes.
    state.SetBytesProcessed ((std::int64_t) state.iterations() * target.getSize());
    state.counters["peak MB"] = peakResidentMB();
}
BENCHMARK (BM_SerumExportEmbedded)->Unit (benchmark::kMillisecond);

} // namespace

} // namespace serumBench
