/*
 * Turns a Vital wavetable recipe into a table of 256 frames, and a table back into a recipe. On
 * the way in, each group's first component renders frames from its keyframes, later components
 * modify them in place, and the groups are summed, freed of DC and scaled. A table from a single
 * wave source is also entered in a process-wide list under a mutex, with its keyframes as read.
 * The writer looks there first, so an unaltered table is written from those keyframes, and others
 * from a selection of their own frames.
 */
#include "convert/vital/VitalWavetable.h"

#include "convert/ImportSafety.h"
#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalShapes.h"
#include "engine/sample/SampleImport.h"
#include "model/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace nemra
{

namespace
{

using Complex = std::complex<float>;
constexpr int kMaxGroups = 16;
constexpr int kMaxComponents = 32;
// The samples of one full table: 256 frames of 2048.
constexpr size_t kTableSamples = (size_t) kVitalFrames * kVitalFrameSize;

enum class SourceKind { wave, line, audio };

/** What the import read of a wavetable of one wave source alone: the keyframes in the order it
    used them (sorted by position), each frame as read, and the settings it read them with. */
struct ReadWaveSource
{
    std::vector<double> positions;
    std::vector<float> frames; // positions.size() x 2048
    // Interpolation 1 mixes spectra and other values mix samples; style 0 holds a keyframe until
    // the next one instead of mixing.
    int interpolation = 0, style = 1;
    bool removeDc = true, normalise = true;
};

/** The tables the import made of one wave source, each with what was read of it and the turn of
    its frames (left, in samples) since; entries of tables gone are dropped as new ones come. */
struct HeldSource
{
    // Weak, so that the list never keeps a table alive.
    std::weak_ptr<const dsp::Wavetable> table;
    // Shared between a table and its turned copies, and const because several threads may read it.
    std::shared_ptr<const ReadWaveSource> read;
    int shift = 0;
};

std::mutex& heldLock()
{
    // A function-local static is made on first use, even when threads race to it.
    static std::mutex lock;
    return lock;
}

std::vector<HeldSource>& heldSources()
{
    // Callers must hold heldLock() for as long as they use the returned reference.
    static std::vector<HeldSource> held;
    return held;
}

void hold (const std::shared_ptr<const dsp::Wavetable>& table, std::shared_ptr<const ReadWaveSource> read, int shift)
{
    const std::lock_guard<std::mutex> guard (heldLock());
    auto& held = heldSources();
    std::erase_if (held, [] (const HeldSource& h) { return h.table.expired(); });
    // Wrapping into 0..2047 makes a turn and its undoing meet at 0: 1536 and then 512 give 2048,
    // stored as 0, which the writer takes as unturned.
    held.push_back ({ table, std::move (read), ((shift % kVitalFrameSize) + kVitalFrameSize) % kVitalFrameSize });
}

// Returns a copy, so the caller can use the entry after the lock is released, even if the list
// changes meanwhile.
std::optional<HeldSource> heldFor (const dsp::Wavetable* table)
{
    const std::lock_guard<std::mutex> guard (heldLock());
    // The weak pointer is locked before comparing because a new table may get the address of one
    // already gone; a raw address alone could match the wrong entry.
    for (const auto& h : heldSources())
        if (const auto alive = h.table.lock(); alive != nullptr && alive.get() == table)
            return h;
    return std::nullopt;
}

/** Removes the frame's mean (summed in double) from every sample. */
void removeMean (float* x)
{
    double sum = 0.0;
    for (int i = 0; i < kVitalFrameSize; ++i)
        sum += x[i];
    const auto mean = (float) (sum / kVitalFrameSize);
    for (int i = 0; i < kVitalFrameSize; ++i)
        x[i] -= mean;
}

/** The gain that brings a table whose widest frame spans `span` to full scale (a span of 2); 1
    for a table already there within rounding, so that a table read back keeps its samples. */
double fullScaleGain (double span)
{
    // The floor keeps a silent table from dividing by zero; its samples are 0 and stay so under
    // the large gain. A span of 4 gives gain 0.5.
    const double gain = 2.0 / std::max (span, 2.0e-9);
    return std::abs (gain - 1.0) > 1.0e-6 ? gain : 1.0;
}

void renderLine (const VitalLine& line, float* out)
{
    // Ascending positions let the segment search carry on from the last sample.
    const bool ascending = std::is_sorted (line.xs.begin(), line.xs.end());
    size_t cursor = 1;
    for (int k = 0; k < kVitalFrameSize; ++k)
    {
        // With unordered positions the segment found for the last sample says nothing about this
        // one, so the search starts over.
        if (! ascending)
            cursor = 1;
        // Line heights of 0..1 become samples of -1..1. The position k / 2048 stops short of 1.
        out[k] = 2.0f * evalVitalLine (line, (float) k / (float) kVitalFrameSize, cursor) - 1.0f;
    }
}

void readWaveData (const juce::var& keyframe, std::vector<float>& frame)
{
    const auto bytes = decodeVitalBase64 (keyframe["wave_data"].toString());
    // Missing samples keep what the caller put in the frame, which must already hold 2048 values;
    // extra samples and an incomplete last one are ignored.
    const size_t count = std::min (bytes.getSize() / 4, (size_t) kVitalFrameSize);
    const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
    for (size_t i = 0; i < count; ++i)
    {
        // Putting the bytes together by hand reads little-endian floats on any host, and memcpy
        // moves the bits across without an aliasing or alignment problem.
        const std::uint32_t bits = (std::uint32_t) b[4 * i] | ((std::uint32_t) b[4 * i + 1] << 8)
                                   | ((std::uint32_t) b[4 * i + 2] << 16) | ((std::uint32_t) b[4 * i + 3] << 24);
        std::memcpy (&frame[i], &bits, sizeof (float));
    }
    // Any bit pattern can arrive here, NaN and infinity included.
    zeroNonFinite (frame.data(), frame.size());
}

std::vector<Keyframe> readKeyframes (const juce::Array<juce::var>& source, SourceKind kind)
{
    std::vector<Keyframe> keyframes;
    const int count = std::min (source.size(), kVitalMaxKeyframes);
    keyframes.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto& k = source.getReference (i);
        Keyframe key;
        // A missing position counts as 0, so several keyframes may share one.
        key.position = std::clamp (readVitalNumber (k, "position", 0.0), 0.0, 256.0);
        if (kind == SourceKind::wave)
        {
            key.frame.assign (kVitalFrameSize, 0.0f);
            readWaveData (k, key.frame);
        }
        else if (kind == SourceKind::line)
        {
            // The line sits either in a "line" object or in the keyframe itself. In the second
            // form the heights are flipped and mapped: 1 becomes 0, 0 becomes 0.5 and -1 becomes
            // 1, so that renderLine's 2y - 1 yields -y.
            if (k["line"].getDynamicObject() != nullptr)
                key.line = readVitalLfoShape (k["line"]);
            else
            {
                key.line = readVitalLfoShape (k);
                for (auto& y : key.line.ys)
                    y = 0.5f - 0.5f * y;
            }
        }
        else
        {
            key.start = readVitalNumber (k, "start_position", 0.0);
        }
        keyframes.push_back (std::move (key));
    }

    // The frame search needs ascending positions. A stable sort keeps keyframes at equal positions
    // in the order they were listed.
    std::stable_sort (keyframes.begin(), keyframes.end(),
                      [] (const Keyframe& a, const Keyframe& b) { return a.position < b.position; });
    return keyframes;
}

void mixSpectra (const Keyframe& a, const Keyframe& b, float t, Complex* out)
{
    // DC is a signed value with no useful phase, so it is mixed directly.
    out[0] = a.spectrum[0] + t * (b.spectrum[0] - a.spectrum[0]);
    for (int k = 1; k < kVitalBins; ++k)
    {
        const auto A = a.spectrum[(size_t) k], B = b.spectrum[(size_t) k];
        const double ra = std::sqrt ((double) std::abs (A)), rb = std::sqrt ((double) std::abs (B));
        // Magnitudes are mixed by their square roots: 1 and 9 at t = 0.5 give roots 1 and 3, mean
        // 2, and so magnitude 4 rather than 5.
        const double root = ra + t * (rb - ra);
        const double pa = std::arg (A);
        // The remainder makes the phase take the shorter way round: from 3 to -3 the plain
        // difference is -6, but the step becomes about 0.28.
        const double d = std::remainder ((double) std::arg (B) - pa, 2.0 * 3.14159265358979323846);
        out[k] = std::polar ((float) (root * root), (float) (pa + t * d));
    }
}

// Buffers used again for each group. `table` gathers the sum of all groups, `group` holds the one
// being built, and `scratch` takes the second line of a crossfade.
struct Workspace
{
    std::vector<float> table = std::vector<float> (kTableSamples, 0.0f);
    std::vector<float> group = std::vector<float> (kTableSamples, 0.0f);
    std::vector<float> scratch = std::vector<float> (kVitalFrameSize, 0.0f);
    std::vector<Complex> bins = std::vector<Complex> (kVitalBins);
    dsp::RealFft fft { 11 };
};

/** Renders the group's 256 frames from its source; false when the source gives nothing. `read`
    (when given) gets what was read of a wave source. */
bool buildSource (const juce::var& component, SourceKind kind, const juce::Array<juce::var>& keyframeList, Workspace& w,
                  ReadWaveSource* read)
{
    // The keyframe list must not be empty, since keys[0] is read for each frame;
    // rebuildVitalWavetable checks this before calling.
    AudioWindow audio;
    if (kind == SourceKind::audio)
    {
        auto samples = decodeVitalSamples (component["audio_file"].toString());
        if (samples.empty())
            return false;
        audio.samples = std::make_shared<const std::vector<float>> (std::move (samples));
        audio.window = std::clamp (readVitalNumber (component, "window_size", 2048.0), 16.0, 65536.0);
    }

    auto keys = readKeyframes (keyframeList, kind);
    const int style = roundToIntChecked (readVitalNumber (component, "interpolation_style", 1.0));
    const bool spectral = kind == SourceKind::wave
                          && roundToIntChecked (readVitalNumber (component, "interpolation", 0.0)) == 1;
    // Each keyframe is transformed once here, not again for each of the frames that mix it.
    if (spectral)
        for (auto& k : keys)
        {
            k.spectrum.resize (kVitalBins);
            w.fft.forward (k.frame.data(), k.spectrum.data());
        }

    const size_t count = keys.size();
    for (int n = 0; n < kVitalFrames; ++n)
    {
        const double position = vitalFramePosition (n);
        size_t i = 0;
        // Finds the last keyframe at or before the position; among equal positions the last one
        // wins. Before the first keyframe i stays 0, and the clamp on t holds that keyframe.
        while (i + 1 < count && position >= keys[i + 1].position)
            ++i;
        const auto& a = keys[i];
        const auto& b = i + 1 < count ? keys[i + 1] : a;

        float t = 0.0f;
        // The comparison rules out a zero divisor, also past the last keyframe, where b is a.
        // Keyframes at 0 and 128 give t = 0.25 at position 32.
        if (style != 0 && b.position > a.position)
            t = std::clamp ((float) ((position - a.position) / (b.position - a.position)), 0.0f, 1.0f);

        float* out = w.group.data() + (size_t) n * kVitalFrameSize;
        if (kind == SourceKind::wave)
        {
            // At t = 0 the samples are copied directly, so a frame on a keyframe is not rounded by
            // a transform and back.
            if (spectral && t > 0.0f)
            {
                mixSpectra (a, b, t, w.bins.data());
                w.fft.inverse (w.bins.data(), out);
            }
            else
                for (int s = 0; s < kVitalFrameSize; ++s)
                    out[s] = a.frame[(size_t) s] + t * (b.frame[(size_t) s] - a.frame[(size_t) s]);
        }
        else if (kind == SourceKind::line)
        {
            // Lines with different numbers of points have no pairs to mix, so both are rendered
            // and their samples crossfaded. With equal numbers the points themselves move, and
            // corners slide instead of fading.
            if (t > 0.0f && a.line.xs.size() != b.line.xs.size())
            {
                renderLine (a.line, out);
                renderLine (b.line, w.scratch.data());
                for (int s = 0; s < kVitalFrameSize; ++s)
                    out[s] += t * (w.scratch[(size_t) s] - out[s]);
            }
            else
            {
                VitalLine mixed = a.line;
                if (t > 0.0f)
                {
                    for (size_t p = 0; p < mixed.xs.size(); ++p)
                    {
                        mixed.xs[p] += t * (b.line.xs[p] - mixed.xs[p]);
                        mixed.ys[p] += t * (b.line.ys[p] - mixed.ys[p]);
                        // The powers are checked against both lists, because their number is not
                        // tied to that of the points here.
                        if (p < mixed.powers.size() && p < b.line.powers.size())
                            mixed.powers[p] += t * (b.line.powers[p] - mixed.powers[p]);
                    }
                }
                renderLine (mixed, out);
            }
        }
        else
        {
            // Audio keyframes mix their start positions, not their samples: the window slides
            // through the recording.
            audio.render (a.start + t * (b.start - a.start), out);
        }
        // Done frame by frame, so that the modifiers that follow start from finite samples.
        zeroNonFinite (out, kVitalFrameSize);
    }

    // Other kinds leave `read` without positions, which tells rebuildVitalWavetable that there is
    // nothing to keep.
    if (read != nullptr && kind == SourceKind::wave)
    {
        read->interpolation = roundToIntChecked (readVitalNumber (component, "interpolation", 0.0));
        read->style = style;
        for (const auto& k : keys)
        {
            read->positions.push_back (k.position);
            // These are the keyframes before any mixing, DC removal or gain, laid end to end in
            // the order of the positions.
            read->frames.insert (read->frames.end(), k.frame.begin(), k.frame.end());
        }
    }
    return true;
}

juce::String frameData (const float* samples)
{
    juce::MemoryOutputStream out ((size_t) kVitalFrameSize * 4);
    // Writes 8192 bytes in the byte order that readWaveData expects.
    for (int k = 0; k < kVitalFrameSize; ++k)
        out.writeFloat (samples[k]); // little-endian
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

juce::var keyframe (const juce::var& position, const juce::String& data)
{
    // DynamicObject is reference counted: the var made from it takes over ownership, so nothing
    // here deletes it.
    auto* k = new juce::DynamicObject();
    k->setProperty ("position", position);
    k->setProperty ("wave_data", data);
    return juce::var (k);
}

/** Vital's wavetable object of one group of one wave source. */
juce::var waveSourceTable (const juce::String& name, const juce::Array<juce::var>& keyframes, int interpolation, int style,
                           bool normalise, bool removeDc)
{
    auto* component = new juce::DynamicObject();
    component->setProperty ("type", "Wave Source");
    component->setProperty ("interpolation", interpolation);
    component->setProperty ("interpolation_style", style);
    component->setProperty ("keyframes", keyframes);
    auto* group = new juce::DynamicObject();
    group->setProperty ("components", juce::Array<juce::var> { juce::var (component) });

    auto* object = new juce::DynamicObject();
    // An empty name is replaced, so the object always carries one.
    object->setProperty ("name", name.isEmpty() ? juce::String ("Nemra") : name);
    object->setProperty ("author", juce::String());
    object->setProperty ("full_normalize", normalise);
    object->setProperty ("remove_all_dc", removeDc);
    object->setProperty ("version", "1.5.5");
    object->setProperty ("groups", juce::Array<juce::var> { juce::var (group) });
    return juce::var (object);
}

/** What was read, written back as it was read: each position as a whole number where it is one. */
juce::var writeReadWaveSource (const ReadWaveSource& read, const juce::String& name)
{
    juce::Array<juce::var> keyframes;
    for (size_t i = 0; i < read.positions.size(); ++i)
    {
        const double p = read.positions[i];
        keyframes.add (keyframe (p == std::floor (p) ? juce::var ((int) p) : juce::var (p),
                                 frameData (read.frames.data() + i * (size_t) kVitalFrameSize)));
    }
    return waveSourceTable (name, keyframes, read.interpolation, read.style, read.normalise, read.removeDc);
}

} // namespace

void AudioWindow::render (double start, float* out) const noexcept
{
    const auto size = samples != nullptr ? (double) samples->size() : 0.0;
    for (int k = 0; k < kVitalFrameSize; ++k)
    {
        const double p = start + k * window / kVitalFrameSize;
        const double whole = std::floor (p);
        // A position between -1 and 0 is let through to fade from silence into sample 0. The
        // negated test also refuses NaN and values too large for the integer conversion, and with
        // no audio both reads below give 0 without touching `samples`.
        if (! (whole >= -1.0 && whole < size))
        {
            out[k] = 0.0f;
            continue;
        }
        const auto i = (std::int64_t) whole;
        const double s0 = i >= 0 ? (*samples)[(size_t) i] : 0.0;
        // Past the last sample the neighbour is 0, so the end fades out over one sample instead of
        // reading beyond the vector.
        const double s1 = (double) (i + 1) < size ? (*samples)[(size_t) (i + 1)] : 0.0;
        out[k] = (float) (s0 + (s1 - s0) * (p - whole));
    }
}

std::shared_ptr<const dsp::Wavetable> rebuildVitalWavetable (const juce::var& wavetable, juce::StringArray& notes,
                                                             const juce::String& label)
{
    const auto* groups = wavetable["groups"].getArray();
    if (groups == nullptr)
        return nullptr;

    // Made only once a group has components, so an empty recipe does not allocate the large
    // buffers.
    std::unique_ptr<Workspace> w;
    bool anyBuilt = false;
    // One group of one wave source: what is read of it is kept with the table.
    std::shared_ptr<ReadWaveSource> read;
    // A second component would be a modifier and a second group would be summed in; in both cases
    // the keyframes alone could no longer reproduce the table.
    if (groups->size() == 1)
        if (const auto* only = groups->getReference (0)["components"].getArray(); only != nullptr && only->size() == 1)
            read = std::make_shared<ReadWaveSource>();

    for (int g = 0; g < std::min (groups->size(), kMaxGroups); ++g)
    {
        const auto* components = groups->getReference (g)["components"].getArray();
        if (components == nullptr || components->isEmpty())
            continue;

        if (w == nullptr)
            w = std::make_unique<Workspace>();
        // The last group's frames are still in the shared buffer.
        std::fill (w->group.begin(), w->group.end(), 0.0f);
        bool built = false;

        for (int c = 0; c < std::min (components->size(), kMaxComponents); ++c)
        {
            const auto& component = components->getReference (c);
            const auto type = component["type"].toString();

            if (c >= 1)
            {
                // Modifiers run in order on the frames so far. Without a built source they are
                // passed over with no note; one that cannot be applied adds a note, and the group
                // carries on.
                if (built && ! applyVitalModifier (component, w->group, w->fft))
                    addNoteOnce (notes, label + ": wavetable modifier '" + type + "' not rebuilt");
                continue;
            }

            const auto* keyframes = component["keyframes"].getArray();
            // Leaves `built` false, so the rest of the group adds nothing to the table.
            if (keyframes == nullptr || keyframes->isEmpty())
                continue;

            SourceKind kind;
            if (type == "Wave Source")
                kind = SourceKind::wave;
            else if (type == "Line Source")
                kind = SourceKind::line;
            else if (type == "Audio File Source")
                kind = SourceKind::audio;
            else
            {
                addNoteOnce (notes, label + ": wavetable source '" + type + "' not rebuilt");
                continue;
            }

            built = buildSource (component, kind, *keyframes, *w, read.get());
        }

        if (built)
        {
            anyBuilt = true;
            // Groups are added at full strength, not averaged; the gain for the whole table comes
            // later.
            for (size_t i = 0; i < kTableSamples; ++i)
                w->table[i] += w->group[i];
        }
    }

    if (! anyBuilt)
        return nullptr;

    auto& table = w->table;
    // Sums of finite samples can still overflow, so the table is checked again before it is
    // measured.
    zeroNonFinite (table.data(), table.size());
    const bool removeDc = jsonFlag (wavetable.getProperty ("remove_all_dc", true));
    const bool normalise = jsonFlag (wavetable.getProperty ("full_normalize", true));
    // Full scale is a span of 2 in the widest frame: an asymmetric frame may peak above 1.
    double span = 0.0;
    for (int f = 0; f < kVitalFrames; ++f)
    {
        float* x = table.data() + (size_t) f * kVitalFrameSize;
        // The mean goes before the span is taken, so the gain is worked out from the samples it
        // will scale.
        if (removeDc)
            removeMean (x);
        span = std::max (span, vitalFrameSpan (x));
    }
    // One gain serves the whole table, so quiet frames stay quiet beside loud ones.
    if (const double gain = fullScaleGain (span); normalise && gain != 1.0)
        for (auto& s : table)
            s = (float) (s * gain);

    const auto name = wavetable.getProperty ("name", "Vital").toString();
    auto made = dsp::makeWavetableFromAudio (table.data(), (std::int32_t) table.size(), kVitalFrameSize, 0, name.toStdString());
    // The two flags must be filled in before hold(), because from then on other threads can reach
    // the data.
    if (read != nullptr && ! read->positions.empty())
    {
        read->removeDc = removeDc;
        read->normalise = normalise;
        hold (made, std::move (read), 0);
    }
    return made;
}

void keepVitalWaveSourceThroughTurn (const dsp::Wavetable* from, const std::shared_ptr<const dsp::Wavetable>& turned, int shift)
{
    // If both are the same table nothing was turned, and its entry already stands.
    if (from == nullptr || turned == nullptr || turned.get() == from)
        return;
    // heldFor has released the lock by the time hold takes it; holding it across both would
    // deadlock, as the mutex is not recursive. Shifts add up over repeated turns, and hold wraps
    // the sum.
    if (const auto held = heldFor (from))
        hold (turned, held->read, held->shift + shift);
}

juce::var writeVitalWavetable (const dsp::Wavetable* table, const juce::String& name)
{
    if (table != nullptr)
        if (const auto held = heldFor (table); held && held->shift == 0)
            return writeReadWaveSource (*held->read, name);

    juce::Array<juce::var> keyframes;
    // Counts only frames whose samples are all present, whatever frameCount says.
    const int frames = table != nullptr ? std::min (table->frameCount, (int) (table->frames.size() / kVitalFrameSize)) : 0;
    const int count = std::min (frames, 64);
    std::vector<float> dcFree ((size_t) kVitalFrameSize);
    double span = 2.0;
    for (int i = 0; i < count; ++i)
    {
        // Frames and positions are both spread end to end. Of 256 frames, i = 1 takes frame 4 at
        // position 4 and i = 63 takes frame 255 at position 256; three frames land on 0, 128 and
        // 256.
        const int position = count > 1 ? (int) std::round (256.0 * i / (count - 1)) : 0;
        const int frame = count > 1 ? (int) std::round ((frames - 1) * (double) i / (count - 1)) : 0;
        const float* samples = table->frames.data() + (size_t) frame * kVitalFrameSize;
        keyframes.add (keyframe (position, frameData (samples)));
        std::copy (samples, samples + kVitalFrameSize, dcFree.begin());
        // The span is measured without the mean because the written object asks for DC removal,
        // and the reader measures after that step. The samples written keep their mean.
        removeMean (dcFree.data());
        // The first frame replaces the starting 2.0; otherwise a quiet table would pass for full
        // scale. That 2.0 is left for the saw below.
        span = i == 0 ? vitalFrameSpan (dcFree.data()) : std::max (span, vitalFrameSpan (dcFree.data()));
    }
    if (count == 0)
    {
        std::vector<float> saw ((size_t) kVitalFrameSize);
        // Falls from 1 at k = 0 through 0 at k = 1024 to just above -1.
        for (int k = 0; k < kVitalFrameSize; ++k)
            saw[(size_t) k] = 1.0f - (float) k / 1024.0f;
        keyframes.add (keyframe (0, frameData (saw.data())));
    }

    // Vital would bring a table short of full scale (or past it) to full scale: such a table
    // plays its own samples.
    return waveSourceTable (name, keyframes, 1, 1, fullScaleGain (span) == 1.0, true);
}

} // namespace nemra
