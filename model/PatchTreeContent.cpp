/*
 * Turns samples and effect racks into value tree nodes and back. Writing descends from writeFxRack
 * through writeUnit to writeSample, with floats packed by gzipFloats; reading mirrors this through
 * readRack, readUnit, readSample and gunzipFloats. Racks nest, since an entry can hold bands that
 * are racks themselves, so both directions recurse. A single DecodeBudget is passed by reference
 * through a whole read, so blocks decoded earlier leave less for later ones. The overloads without
 * a budget start a fresh one, so a caller reading several nodes of one tree has to pass its own to
 * keep a common limit.
 */
#include "model/PatchTree.h"

#include "engine/sample/SampleBuffer.h"
#include "engine/sample/SampleImport.h"
#include "model/SafeText.h"
#include "fx/FxFactory.h"
#include "fx/FxType.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace nemra
{

namespace
{

namespace id
{
// These strings are the stored format: changing one makes the reader miss that value in trees
// already saved.
const juce::Identifier name ("name");
const juce::Identifier path ("path");
const juce::Identifier root ("root");
const juce::Identifier rate ("rate");
const juce::Identifier left ("left");
const juce::Identifier right ("right");
const juce::Identifier fx ("FX");
const juce::Identifier type ("type");
const juce::Identifier typeName ("typeName");
const juce::Identifier bypassed ("bypassed");
const juce::Identifier presence ("presence");
const juce::Identifier shaperA ("shaperA");
const juce::Identifier shaperB ("shaperB");
const juce::Identifier extra ("extra");
const juce::Identifier impulse ("Impulse");
const juce::Identifier band ("Band");
} // namespace id

// Samples are stored as raw float bytes, so the block layout relies on 4-byte IEEE floats.
static_assert (sizeof (float) == 4 && std::numeric_limits<float>::is_iec559);

// Bounds the recursion of readRack, because the nesting depth comes from the tree being read.
constexpr int kMaxBandDepth = 64;

// The prefix keeps parameter ids apart from the fixed properties of the same node: a parameter
// with id "type" is stored as "p_type" and cannot overwrite the unit's kind.
juce::Identifier paramProperty (const ParamSpec& spec)
{
    return juce::Identifier (juce::String ("p_") + spec.id);
}

// Compares the stored texts, so a difference too small for the text's decimals counts as default.
// The reference text is built once, on the first call.
bool isDefaultCurve (const Curve& curve)
{
    static const juce::String straight = curveToString (Curve());
    return curveToString (curve) == straight;
}

void writeUnit (juce::ValueTree& node, const fx::FxUnit& unit)
{
    node.setProperty (id::type, (int) unit.kind, nullptr);
    node.setProperty (id::typeName, juce::String (fx::fxTypeName (unit.kind)), nullptr);

    if (unit.bypassed.load (std::memory_order_relaxed))
        node.setProperty (id::bypassed, true, nullptr);

    // Values from 0.9999 up are left out and come back as exactly 1, the fallback in readUnit. For
    // example, 0.99995 is dropped while 0.5 is written.
    if (const float presence = unit.presence.load (std::memory_order_relaxed); presence < 0.9999f)
        node.setProperty (id::presence, (double) presence, nullptr);

    for (int i = 0; i < std::min (unit.paramCount, fx::kMaxFxParams); ++i)
    {
        const float v = unit.values[(size_t) i].load (std::memory_order_relaxed);
        // The comparison is exact, so even a tiny change is saved; an omitted parameter depends on
        // the spec's default staying the same.
        if (v != unit.specs[i].defaultValue)
            node.setProperty (paramProperty (unit.specs[i]), (double) v, nullptr);
    }

    if (! isDefaultCurve (unit.shaperA))
        node.setProperty (id::shaperA, curveToString (unit.shaperA), nullptr);
    if (! isDefaultCurve (unit.shaperB))
        node.setProperty (id::shaperB, curveToString (unit.shaperB), nullptr);
    if (! unit.extra.empty())
        node.setProperty (id::extra, gzipFloats (unit.extra.data(), unit.extra.size()), nullptr);

    if (unit.impulse != nullptr)
    {
        SampleRef ref;
        ref.name = textFromUtf8 (unit.impulse->name);
        ref.path = textFromUtf8 (unit.impulse->path);
        // A path that gives a file is rewritten through makeRelative for the Impulses folders;
        // otherwise the text is kept as it is.
        if (const auto file = fileFromAbsolutePath (ref.path); file != juce::File())
            ref.path = ContentLocations::instance().makeRelative (ContentKind::Impulses, file);
        // Without a path the audio could not be found again, so it goes into the tree itself.
        ref.embedded = ref.path.isEmpty();

        juce::ValueTree child (id::impulse);
        writeSample (child, unit.impulse, ref);
        node.appendChild (child, nullptr);
    }
}

std::shared_ptr<fx::FxUnit> readUnit (const juce::ValueTree& node, FxType kind, juce::StringArray& notes,
                                      DecodeBudget& budget)
{
    // The id is newly drawn and not taken from the tree, so reading the same node twice gives
    // units with different ids.
    auto unit = fx::createFx (kind, fx::nextFxId());
    if (unit == nullptr)
        return nullptr;

    for (int i = 0; i < std::min (unit->paramCount, fx::kMaxFxParams); ++i)
    {
        const auto property = paramProperty (unit->specs[i]);
        // Absent parameters are not touched and keep what createFx gave them, which matches
        // writeUnit leaving defaults out.
        if (node.hasProperty (property))
            unit->setParam (i, readFloat (node, property, unit->specs[i].defaultValue));
    }

    unit->bypassed.store (readBool (node, id::bypassed, false), std::memory_order_relaxed);
    unit->presence.store (std::clamp (readFloat (node, id::presence, 1.0f), 0.0f, 1.0f), std::memory_order_relaxed);

    if (node.hasProperty (id::shaperA))
        curveFromString (node.getProperty (id::shaperA).toString(), unit->shaperA);
    if (node.hasProperty (id::shaperB))
        curveFromString (node.getProperty (id::shaperB).toString(), unit->shaperB);
    if (const auto* extra = node.getPropertyPointer (id::extra))
        unit->extra = gunzipFloats (*extra, budget);

    if (const auto child = node.getChildWithName (id::impulse); child.isValid())
    {
        SampleRef scratch;
        unit->impulse = readSample (child, ContentKind::Impulses, scratch, notes, budget);
    }
    return unit;
}

std::vector<FxNode> readRack (const juce::ValueTree& node, juce::StringArray& notes, DecodeBudget& budget, int depth)
{
    std::vector<FxNode> rack;
    for (const auto& child : node)
    {
        if (! child.hasType (id::fx))
            continue;

        FxNode entry;
        const int type = readInt (child, id::type, -1);
        // The range check comes before the cast to FxType. A missing type reads as -1 and leaves
        // the entry without a unit.
        if (type >= 0 && type < fx::kNumFxTypes)
            entry.unit = readUnit (child, (FxType) type, notes, budget);

        // The outermost rack has depth 0. Entries at depth 64 are still read, but their bands are
        // ignored.
        if (depth < kMaxBandDepth)
            for (const auto& band : child)
                if (band.hasType (id::band))
                    entry.bands.push_back (readRack (band, notes, budget, depth + 1));

        rack.push_back (std::move (entry));
    }
    return rack;
}

} // namespace

juce::MemoryBlock gzipFloats (const float* data, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little)
        return deflateZlib (data, count * sizeof (float));

    std::vector<std::uint32_t> raw (count);
    std::memcpy (raw.data(), data, count * sizeof (float));
    for (auto& v : raw)
        v = juce::ByteOrder::swapIfBigEndian (v);
    return deflateZlib (raw.data(), raw.size() * sizeof (float));
}

std::vector<float> gunzipFloats (const juce::var& value)
{
    DecodeBudget budget;
    return gunzipFloats (value, budget);
}

std::vector<float> gunzipFloats (const juce::var& value, DecodeBudget& budget, std::size_t maxCount)
{
    const auto* block = value.getBinaryData();
    if (block == nullptr || block->getSize() == 0)
        return {};

    // A negative allowance is raised to 0 first, as the cast to an unsigned type would turn it
    // into a huge limit.
    const auto allowance = (std::size_t) std::max<std::int64_t> (budget.floatsLeft, 0);
    // Tells which limit stops the inflation. With 1000 floats left and a maxCount of 5000, the
    // limit is 1000 and the budget binds, so an incomplete result is discarded. With a maxCount of
    // 200, the first 200 floats are kept and 800 remain.
    const bool budgetBinds = allowance < maxCount;
    const auto limit = std::min (allowance, maxCount);

    juce::MemoryBlock raw;
    const bool complete = inflateZlib (block->getData(), block->getSize(), limit * sizeof (float), raw);
    if (! complete && budgetBinds)
    {
        // Using up the allowance makes later blocks of the same read fail early, rather than
        // inflating up to the limit again.
        budget.floatsLeft = 0;
        return {};
    }

    // Integer division drops a partial float at the end: 10 bytes give 2 floats.
    std::vector<float> floats (raw.getSize() / sizeof (float));
    if (! floats.empty())
        std::memcpy (floats.data(), raw.getData(), floats.size() * sizeof (float));
    if constexpr (std::endian::native != std::endian::little)
        for (auto& f : floats)
            f = std::bit_cast<float> (juce::ByteOrder::swap (std::bit_cast<std::uint32_t> (f)));

    budget.floatsLeft -= (std::int64_t) floats.size();
    return floats;
}

void writeSample (juce::ValueTree& node, const std::shared_ptr<const dsp::SampleBuffer>& sample, const SampleRef& ref)
{
    node.setProperty (id::name, ref.name, nullptr);
    node.setProperty (id::path, ref.path, nullptr);
    if (sample == nullptr)
        return;

    // Written before the early return, so a sample kept by path also retains its root note.
    node.setProperty (id::root, (double) sample->rootNote, nullptr);
    // A sample with neither the embedded flag nor a path falls through and is stored in full, so
    // its audio is not lost.
    if (! ref.embedded && ref.path.isNotEmpty())
        return;

    node.setProperty (id::rate, sample->sampleRate, nullptr);
    node.setProperty (id::left, gzipFloats (sample->left.data(), sample->left.size()), nullptr);
    if (! sample->right.empty())
        node.setProperty (id::right, gzipFloats (sample->right.data(), sample->right.size()), nullptr);
}

std::shared_ptr<const dsp::SampleBuffer> readSample (const juce::ValueTree& node, ContentKind kind, SampleRef& ref,
                                                     juce::StringArray& notes)
{
    DecodeBudget budget;
    return readSample (node, kind, ref, notes, budget);
}

std::shared_ptr<const dsp::SampleBuffer> readSample (const juce::ValueTree& node, ContentKind kind, SampleRef& ref,
                                                     juce::StringArray& notes, DecodeBudget& budget)
{
    ref.name = node.getProperty (id::name).toString();
    ref.path = node.getProperty (id::path).toString();

    // Embedded audio takes precedence: when "left" exists, the path is copied to ref but no file
    // is looked up.
    if (const auto* left = node.getPropertyPointer (id::left))
    {
        auto leftData = gunzipFloats (*left, budget);
        auto rightData = gunzipFloats (node.getProperty (id::right), budget);
        // Channels must match in length. A right channel of another size, for instance one cut off
        // by the budget, is dropped and the sample becomes mono.
        if (! rightData.empty() && rightData.size() != leftData.size())
            rightData.clear();

        auto sample = dsp::makeSampleBuffer (std::move (leftData), std::move (rightData),
                                             readDouble (node, id::rate, 44100.0), ref.name.toStdString());
        sample->rootNote = readFloat (node, id::root, 60.0f);
        ref.embedded = true;
        return sample;
    }

    if (ref.path.isEmpty())
        return nullptr;

    const auto file = ContentLocations::instance().resolve (kind, ref.path, ref.path);
    if (! isSafeRegularFile (file))
    {
        notes.add ("Missing file: " + ref.path);
        return nullptr;
    }

    auto sample = dsp::loadSampleFile (file);
    // The stored root note overrides the loaded one only if present, unlike the embedded case,
    // which falls back to 60.
    if (sample != nullptr && node.hasProperty (id::root))
        sample->rootNote = readFloat (node, id::root, 60.0f);
    return sample;
}

void writeFxRack (juce::ValueTree& node, const std::vector<FxNode>& rack)
{
    for (const auto& entry : rack)
    {
        juce::ValueTree child (id::fx);
        if (entry.unit != nullptr)
            writeUnit (child, *entry.unit);
        else
            child.setProperty (id::type, -1, nullptr);

        for (const auto& band : entry.bands)
        {
            juce::ValueTree bandNode (id::band);
            writeFxRack (bandNode, band);
            child.appendChild (bandNode, nullptr);
        }
        node.appendChild (child, nullptr);
    }
}

std::vector<FxNode> readFxRack (const juce::ValueTree& node, juce::StringArray& notes)
{
    DecodeBudget budget;
    return readFxRack (node, notes, budget);
}

std::vector<FxNode> readFxRack (const juce::ValueTree& node, juce::StringArray& notes, DecodeBudget& budget)
{
    return readRack (node, notes, budget, 0);
}

} // namespace nemra
