/*
 * Turns audio files and raw channel data into samples and wavetables. A sample is decoded to at
 * most two channels, then given a usable rate, a root note and its loop points. A wavetable file
 * is decoded to one channel; its audio is cut into cycles, each resampled to 2048 points, and a
 * set of 2 to 255 cycles may be morphed to 256 before the table is built. The frame size and mode
 * come from the file's chunk or from defaults, and the caller may force the mode. The file loaders
 * report failure with a null pointer and an optional message.
 */
#include "engine/sample/SampleImport.h"

#include "engine/sample/AudioFileDecoder.h"
#include "engine/dsp/RealFft.h"
#include "model/ContentLocations.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string_view>

namespace nemra::dsp
{

namespace
{

constexpr std::int64_t kMaxSampleFrames = 28'800'000;
constexpr std::int64_t kMaxWavetableSamples = 2'097'152;
constexpr int kFrameSize = Wavetable::frameSize;
constexpr int kMaxFrames = Wavetable::maxFrames;
constexpr int kSpectrumBins = kFrameSize / 2 + 1;
constexpr int kMaxClmText = 4096;

// Leading decimal integer of a text (blanks, optional sign, digits), saturated to int32;
// 0 when the text does not start with a number.
std::int32_t leadingInt (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    // Capping at 2^40 after each digit keeps the next multiplication by ten far inside 64 bits,
    // however long the digit run; twenty nines end as 2147483647 after the final clamp.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<std::int64_t> (value * 10 + (text[i] - '0'), std::int64_t (1) << 40);
    value = negative ? -value : value;
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (value, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
}

std::int32_t leadingInt (const juce::String& text)
{
    return leadingInt (std::string_view (text.toRawUTF8()));
}

// Four-point cubic resampling of one cycle of n samples given by `at(k)`, k = 0..n-1.
template <typename Source>
void resampleCycle (std::int64_t n, float* out, Source&& at)
{
    // The first output point reads index -1, for which % gives a negative result; adding n before
    // the second % turns -1 into n - 1, so the cycle joins its own end.
    const auto wrap = [n] (std::int64_t k) { return ((k % n) + n) % n; };
    for (int j = 0; j < kFrameSize; ++j)
    {
        const double x = static_cast<double> (j) * static_cast<double> (n) / kFrameSize;
        const auto i = static_cast<std::int64_t> (x);
        const auto t = static_cast<float> (x - static_cast<double> (i));
        const float a = at (wrap (i - 1)), b = at (wrap (i)), c = at (wrap (i + 1)), e = at (wrap (i + 2));
        // A Catmull-Rom cubic: t = 0 gives b exactly, t = 1 would give c, and t = 0.5 gives (9(b +
        // c) - a - e) / 16.
        out[j] = b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - e * 0.5f) + t * (1.5f * (b - c) + (e - a) * 0.5f)));
    }
}

// Output frame d of 256 lies between input frames i and i + 1 at fraction t.
struct InputPosition
{
    std::int32_t i;
    float t;
};

InputPosition inputPosition (std::int32_t count, int d)
{
    const double position = static_cast<double> (count - 1) * d / (kMaxFrames - 1);
    // Output frame 255 lands on position count - 1; holding i at count - 2 keeps frame i + 1
    // inside the input and expresses the end as t = 1. For 4 frames, d = 128 gives i = 1 and t =
    // 0.506, and d = 255 gives i = 2 and t = 1. The count must be at least 2, or i becomes
    // negative.
    const auto i = std::min (count - 2, static_cast<std::int32_t> (position));
    return { i, static_cast<float> (position - i) };
}

// Blends each bin's magnitude and phase separately instead of mixing waveforms, so partials with
// differing phases do not cancel halfway between two frames. It needs at least two frames, which
// interpolateFrames checks before calling.
std::vector<float> spectralMorph (const std::vector<float>& frames, std::int32_t count, std::int32_t mode)
{
    RealFft fft (RealFft::orderForSize (kFrameSize));
    std::vector<RealFft::Complex> bins (kSpectrumBins);
    std::vector<float> magnitudes (static_cast<size_t> (count) * kSpectrumBins);
    std::vector<float> phases (magnitudes.size());

    for (std::int32_t f = 0; f < count; ++f)
    {
        fft.forward (frames.data() + static_cast<size_t> (f) * kFrameSize, bins.data());
        // Mode 4 aligns bins 1 to 1024, mode 3 just the fundamental, mode 2 none. Bin 0 is left
        // alone because its sign carries the frame's offset.
        const int aligned = mode == 4 ? kSpectrumBins - 1 : (mode == 3 ? 1 : 0);
        // An aligned bin keeps its magnitude but gets the phase -pi/2 in each frame, so between
        // neighbouring frames its level moves and its phase does not.
        for (int k = 1; k <= aligned; ++k)
            bins[static_cast<size_t> (k)] = { 0.0f, -std::abs (bins[static_cast<size_t> (k)]) };
        for (int k = 0; k < kSpectrumBins; ++k)
        {
            const auto index = static_cast<size_t> (f) * kSpectrumBins + static_cast<size_t> (k);
            magnitudes[index] = std::abs (bins[static_cast<size_t> (k)]);
            phases[index] = std::atan2 (bins[static_cast<size_t> (k)].imag(), bins[static_cast<size_t> (k)].real());
        }
    }

    constexpr float pi = 3.14159265358979f;
    std::vector<float> out (static_cast<size_t> (kMaxFrames) * kFrameSize);
    for (int d = 0; d < kMaxFrames; ++d)
    {
        const auto [i, t] = inputPosition (count, d);
        const float* magA = magnitudes.data() + static_cast<size_t> (i) * kSpectrumBins;
        const float* magB = magA + kSpectrumBins;
        const float* phaseA = phases.data() + static_cast<size_t> (i) * kSpectrumBins;
        const float* phaseB = phaseA + kSpectrumBins;
        for (int k = 0; k < kSpectrumBins; ++k)
        {
            // Both phases lie in -pi..pi, so one correction by a full turn is enough to take the
            // shorter way round: from 3.0 to -3.0 the raw difference of -6.0 becomes about 0.28.
            float delta = phaseB[k] - phaseA[k];
            if (delta > pi)
                delta -= 2.0f * pi;
            else if (delta < -pi)
                delta += 2.0f * pi;
            const float m = magA[k] + t * (magB[k] - magA[k]);
            const float phase = phaseA[k] + t * delta;
            bins[static_cast<size_t> (k)] = { m * std::cos (phase), m * std::sin (phase) };
        }
        fft.inverse (bins.data(), out.data() + static_cast<size_t> (d) * kFrameSize);
    }
    return out;
}

} // namespace

juce::AudioFormatManager& audioFormatManager()
{
    // Never destroyed: readers may still be made while static objects are torn down.
    static juce::AudioFormatManager* manager = []
    {
        auto* m = new juce::AudioFormatManager();
        m->registerBasicFormats();
        return m;
    }();
    return *manager;
}

std::shared_ptr<SampleBuffer> loadSampleFile (const juce::File& file, std::string* error, const DecodeOptions& options)
{
    DecodedAudio audio;
    std::string why;
    if (! decodeAudioFile (file, 2, kMaxSampleFrames, audio, why, options))
    {
        if (error != nullptr)
            *error = std::move (why);
        return {};
    }
    if (audio.channels[0].empty())
    {
        if (error != nullptr)
            *error = "empty audio file: " + file.getFullPathName().toStdString();
        return {};
    }

    auto sample = std::make_shared<SampleBuffer>();
    sample->left = std::move (audio.channels[0]);
    // Identical channels are stored as mono, marked by an empty right channel. The left data has
    // already been moved, so the comparison must use sample->left and not audio.channels[0].
    if (audio.numChannels == 2 && audio.channels[1] != sample->left)
        sample->right = std::move (audio.channels[1]);
    const double rate = audio.sampleRate;
    sample->sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;

    const auto baseName = file.getFileNameWithoutExtension();
    sample->name = baseName.toStdString();
    sample->path = file.getFullPathName().toStdString();

    sample->rootNote = 60.0f;
    // A note in the file name outranks the one stored in the file: "Pad_A3" gives 69 whatever the
    // metadata says. With neither, the root stays 60.
    if (const auto fromName = rootNoteFromFileName (baseName); fromName >= 0)
        sample->rootNote = static_cast<float> (fromName);
    else if (audio.unityNote >= 0)
        sample->rootNote = static_cast<float> (audio.unityNote);

    sample->loopStart = audio.loopStart;
    sample->loopEnd = audio.loopEnd;
    return sample;
}

std::shared_ptr<const Wavetable> loadWavetableFile (const juce::File& file, std::string* error,
                                                    std::int32_t interpolation)
{
    DecodedAudio audio;
    std::string why;
    if (! decodeAudioFile (file, 1, kMaxWavetableSamples, audio, why))
    {
        if (error != nullptr)
            *error = std::move (why);
        return {};
    }

    const auto info = readClmChunk (file);
    auto& samples = audio.channels[0];
    // Counted before the filler sample is added, so a decode without samples passes 0 on and
    // makeWavetableFromAudio turns it into one silent cycle.
    const auto count = static_cast<std::int32_t> (samples.size());
    if (samples.empty())
        samples.push_back (0.0f);

    // Without a chunk, up to 4096 samples count as one cycle: 600 samples become one stretched
    // frame and 4096 do not become two, while 8192 are cut into four frames of 2048.
    const std::int32_t frameSize = info.found ? info.frameSize : (count <= 4096 ? count : kFrameSize);
    const std::int32_t mode = interpolation >= 0 ? std::min (interpolation, 4) : (info.found ? info.interpolation : 0);
    return makeWavetableFromAudio (samples.data(), count, frameSize, mode,
                                   file.getFileNameWithoutExtension().toStdString());
}

std::shared_ptr<SampleBuffer> makeSampleBuffer (std::vector<float> left,
                                                std::vector<float> right,
                                                double sampleRate,
                                                std::string name)
{
    auto sample = std::make_shared<SampleBuffer>();
    sample->left = std::move (left);
    sample->right = std::move (right);
    sample->sampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    sample->name = std::move (name);
    return sample;
}

// Walks the RIFF chunk list until a "clm " chunk turns up. Another container, a truncated header
// or the end of the file returns the defaults with found false, which makes loadWavetableFile
// choose a frame size from the sample count.
ClmInfo readClmChunk (const juce::File& file)
{
    const ClmInfo defaults;
    if (! isSafeRegularFile (file))
        return defaults;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return defaults;

    char tag[4] = {};
    if (in.read (tag, 4) != 4 || std::string_view (tag, 4) != "RIFF")
        return defaults;
    in.skipNextBytes (8);   // container size and form type
    if (in.isExhausted())
        return defaults;

    for (;;)
    {
        char id[4] = {};
        unsigned char sizeBytes[4] = {};
        if (in.read (id, 4) != 4 || in.read (sizeBytes, 4) != 4)
            return defaults;
        // Sizes are little-endian. The top byte is widened to unsigned first, because 128 or more
        // shifted left by 24 does not fit a signed int.
        const std::uint32_t size = sizeBytes[0] | (sizeBytes[1] << 8) | (sizeBytes[2] << 16)
                                   | (static_cast<std::uint32_t> (sizeBytes[3]) << 24);
        const auto position = in.getPosition();

        if (std::string_view (id, 4) == "clm " && size < kMaxClmText)
        {
            std::string body (size, '\0');
            // The read may deliver fewer bytes than the chunk declares, so the text shrinks to
            // what arrived; a negative result counts as nothing read.
            body.resize (static_cast<size_t> (std::max (0, in.read (body.data(), static_cast<int> (size)))));
            body.resize (std::min (body.size(), body.find ('\0')));   // the text ends at the first NUL
            if (body.rfind ("<!>", 0) != 0)
                return defaults;

            std::vector<std::string_view> tokens;
            const std::string_view rest = std::string_view (body).substr (3);
            for (size_t start = 0; ! rest.empty();)
            {
                const auto end = rest.find (' ', start);
                tokens.push_back (rest.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));
                if (end == std::string_view::npos)
                    break;
                start = end + 1;
            }

            // "<!>2048 10000000" gives frame size 2048 and mode 1, as the mode is the first
            // character of the second token. A bare "<!>" still counts as found and keeps 2048 and
            // 0.
            ClmInfo info;
            info.found = true;
            if (! tokens.empty())
                info.frameSize = std::clamp (leadingInt (tokens[0]), 16, 65536);
            if (tokens.size() >= 2 && ! tokens[1].empty())
                info.interpolation = std::clamp (leadingInt (tokens[1].substr (0, 1)), 0, 4);
            return info;
        }

        // RIFF pads chunks to an even length that the size field leaves out: after a body of 5
        // bytes the next header starts 6 bytes on.
        if (! in.setPosition (position + size + (size & 1)) || in.isExhausted())
            return defaults;
    }
}

std::shared_ptr<const Wavetable> makeWavetableFromAudio (const float* data,
                                                         std::int32_t numSamples,
                                                         std::int32_t frameSize,
                                                         std::int32_t interpolation,
                                                         std::string name)
{
    const std::int64_t size = std::max (frameSize, 16);
    const std::int64_t total = data != nullptr ? std::max (numSamples, 0) : 0;
    // Whole cycles are counted and a remainder is dropped: 5000 samples at 2048 give two frames
    // and leave 904 unused. The lower bound of 1 still yields a frame for null or very short
    // input.
    const auto count = static_cast<std::int32_t> (std::clamp<std::int64_t> (total / size, 1, kMaxFrames));

    std::vector<float> frames (static_cast<size_t> (count) * kFrameSize, 0.0f);
    for (std::int32_t i = 0; i < count; ++i)
    {
        float* out = frames.data() + static_cast<size_t> (i) * kFrameSize;
        const std::int64_t start = i * size;
        // As count rounds down, this is less than size just when the whole input is shorter than
        // one cycle; longer input never reaches the zero-padding branch.
        const std::int64_t available = total - start;
        if (available >= size)
            resampleFrame (data + start, static_cast<std::int32_t> (size), out);
        else   // the last frame runs out: zero-padded to a full cycle
            resampleCycle (size, out, [data, start, available] (std::int64_t k)
                           { return k < available ? data[start + k] : 0.0f; });
    }

    std::int32_t outCount = count;
    auto table = interpolateFrames (frames, count, interpolation, outCount);
    return makeWavetable (std::move (table), outCount, std::move (name), false);
}

void resampleFrame (const float* in, std::int32_t size, float* out)
{
    // At 2048 the cubic would return each input point unchanged, so a copy is enough. Sizes of 0
    // or less must be caught before resampleCycle, whose wrap would take a remainder by zero.
    if (size == kFrameSize)
        std::copy_n (in, kFrameSize, out);
    else if (size <= 0)
        std::fill_n (out, kFrameSize, 0.0f);
    else
        resampleCycle (size, out, [in] (std::int64_t k) { return in[k]; });
}

std::vector<float> interpolateFrames (const std::vector<float>& frames, std::int32_t count,
                                      std::int32_t mode, std::int32_t& outCount)
{
    count = std::min<std::int32_t> (count, static_cast<std::int32_t> (frames.size() / kFrameSize));
    mode = std::clamp (mode, 0, 4);
    // inputPosition needs two frames to interpolate between, and 256 frames already fill the
    // table.
    if (count < 2 || count > kMaxFrames - 1 || mode == 0)
    {
        outCount = count;
        return frames;
    }

    outCount = kMaxFrames;
    if (mode >= 2)
        return spectralMorph (frames, count, mode);

    std::vector<float> out (static_cast<size_t> (kMaxFrames) * kFrameSize);
    for (int d = 0; d < kMaxFrames; ++d)
    {
        const auto [i, t] = inputPosition (count, d);
        const float* a = frames.data() + static_cast<size_t> (i) * kFrameSize;
        const float* b = a + kFrameSize;
        float* o = out.data() + static_cast<size_t> (d) * kFrameSize;
        for (int k = 0; k < kFrameSize; ++k)   // this form meets both end frames exactly
            o[k] = (1.0f - t) * a[k] + t * b[k];
    }
    return out;
}

std::int32_t rootNoteFromFileName (const juce::String& name)
{
    const int k = std::max (name.lastIndexOfChar ('_'), name.lastIndexOfChar (' '));
    if (k < 0)
        return -1;
    const auto token = name.substring (k + 1).trim();
    if (token.length() < 2 || token.length() > 4)
        return -1;

    static const char* const sharps[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flats[12] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    for (int i = 11; i >= 0; --i)
    {
        for (const char* noteName : { sharps[i], flats[i] })
        {
            const juce::String prefix (noteName);
            if (! token.startsWithIgnoreCase (prefix) || token.length() <= prefix.length())
                continue;
            const auto rest = token.substring (prefix.length());
            // This check settles which name matched: in "Bb3" the prefix "B" leaves "b3" and is
            // rejected, then a later pass matches "Bb" and leaves "3".
            if (! rest.containsOnly ("-0123456789"))
                continue;
            // "C3" gives 0 + 36 + 24 = 60, "C-2" gives 0 and "G8" gives 127, while "G#8" gives 128
            // and is refused.
            const int note = i + 12 * leadingInt (rest) + 24;
            if (note >= 0 && note <= 127)
                return note;
        }
    }
    return -1;
}

} // namespace nemra::dsp
