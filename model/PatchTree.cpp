/*
 * Turns a complete sound into a tree and back, along with the curve and list texts stored in it.
 * The writer leaves out many things that equal their defaults, and the reader starts from a
 * default Patch, so whatever is absent keeps its default. A route to an effect is stored as rack,
 * flat position and parameter id, so the reader fills every rack before it resolves a Mod node.
 * Migrations for older files run at fixed points between these steps. The reader works on a local
 * Patch and hands it over at the end.
 */
#include "model/PatchTree.h"

#include "engine/sample/BuiltinWavetables.h"
#include "engine/sample/MultiSampleInstrument.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxFactory.h"
#include "fx/FxRack.h"
#include "fx/FxType.h"
#include "model/ModRouting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <tuple>

namespace nemra
{

namespace
{

namespace id
{
// These strings are the node and property names in saved sounds; renaming one makes the reader
// miss that data in existing files. Case matters: "Curve" is a node type, while "curve" is a
// property of a Mod node.
const juce::Identifier root ("NemraPatch");
const juce::Identifier version ("version");
const juce::Identifier name ("name");
const juce::Identifier author ("author");
const juce::Identifier description ("description");
const juce::Identifier category ("category");
const juce::Identifier source ("source");
const juce::Identifier imported ("imported");
const juce::Identifier params ("Params");
const juce::Identifier p ("P");
const juce::Identifier id ("id");
const juce::Identifier v ("v");
const juce::Identifier osc ("Osc");
const juce::Identifier index ("index");
const juce::Identifier table ("table");
const juce::Identifier tablePath ("tablePath");
const juce::Identifier morph ("morph");
const juce::Identifier frames ("frames");
const juce::Identifier tableData ("tableData");
const juce::Identifier remap ("remap");
const juce::Identifier sample ("Sample");
const juce::Identifier slices ("slices");
const juce::Identifier spectralFilter ("spectralFilter");
const juce::Identifier multisample ("Multisample");
const juce::Identifier path ("path");
const juce::Identifier sfz ("sfz");
const juce::Identifier noise ("Noise");
const juce::Identifier lfo ("LFO");
const juce::Identifier shape ("shape");
const juce::Identifier loopBack ("loopBack");
const juce::Identifier pointMods ("PointMods");
const juce::Identifier list ("list");
const juce::Identifier curve ("Curve");
const juce::Identifier kind ("kind");
const juce::Identifier rack ("Rack");
const juce::Identifier mod ("Mod");
const juce::Identifier slot ("slot");
const juce::Identifier aux ("aux");
const juce::Identifier dest ("dest");
const juce::Identifier fxRack ("fxRack");
const juce::Identifier fxIndex ("fxIndex");
const juce::Identifier fxParam ("fxParam");
const juce::Identifier curveText ("curve");
const juce::Identifier auxCurve ("auxCurve");
const juce::Identifier macro ("Macro");
const juce::Identifier morphSet ("MorphSet");
const juce::Identifier data ("data");
const juce::Identifier sequencer ("Sequencer");
const juce::Identifier kept ("Kept");
const juce::Identifier what ("what");
const juce::Identifier format ("format");
const juce::Identifier members ("Members");
} // namespace id

// readOscTable strips this prefix with a fixed count of six characters, so a change of its length
// must be made there too.
constexpr const char* builtinPrefix = "nemra:";

juce::String textOf (const juce::ValueTree& tree, const juce::Identifier& name)
{
    // A missing property gives an empty text, so callers that must tell missing from empty ask
    // hasProperty first.
    return tree.getProperty (name).toString();
}

juce::String macroDefaultName (int i)
{
    // Must give the same text as the Patch constructor: the writer omits a name equal to this, and
    // on reading the constructor's name takes its place.
    return "Macro " + juce::String (i + 1);
}

/** A new child of the given type with its "index", already appended (edits show in the tree). */
juce::ValueTree appendIndexed (juce::ValueTree& parent, const juce::Identifier& type, int index)
{
    juce::ValueTree node (type);
    node.setProperty (id::index, index, nullptr);
    parent.appendChild (node, nullptr);
    return node;
}

using FlatRacks = std::array<std::vector<std::shared_ptr<fx::FxUnit>>, kNumFxRacks>;

FlatRacks flattenRacks (const FxRackArray& racks)
{
    FlatRacks flat;
    // Writer and reader both number units through this list, so its order is part of what a saved
    // fxIndex means.
    for (size_t r = 0; r < racks.size(); ++r)
        flat[r] = fx::fxListFromTree (racks[r]);
    return flat;
}

/** Most members a kept reference brings back from a file. */
constexpr int kMaxKeptMembers = 32;

/** A kept reference as a child of the node, named by `what`: its format and, as properties of a
    child of its own, its members. Nothing when it is empty. */
void writeKept (juce::ValueTree& node, const char* what, const KeptReference& reference)
{
    if (reference.isEmpty())
        return;

    juce::ValueTree child (id::kept);
    child.setProperty (id::what, what, nullptr);
    child.setProperty (id::format, reference.format, nullptr);
    // The members get a child of their own so that a foreign name such as "what" or "format"
    // cannot overwrite the properties set above.
    juce::ValueTree values (id::members);
    for (const auto& member : reference.members)
        values.setProperty (member.name, member.value, nullptr);
    child.appendChild (values, nullptr);
    node.appendChild (child, nullptr);
}

/** The reference kept under `what` in the node; only texts and finite numbers are taken. */
KeptReference readKept (const juce::ValueTree& node, const char* what)
{
    KeptReference reference;
    for (const auto& child : node)
    {
        // The loop ends at the first child with a matching name, so a later duplicate is ignored.
        if (! child.hasType (id::kept) || textOf (child, id::what) != what)
            continue;

        const auto values = child.getChildWithName (id::members);
        // The limit counts the properties looked at, not those taken: one of an unsupported type
        // still uses up one of the 32 places.
        for (int i = 0; i < values.getNumProperties() && i < kMaxKeptMembers; ++i)
        {
            const auto name = values.getPropertyName (i);
            const auto& value = values.getProperty (name);
            if (value.isString() || value.isInt() || value.isInt64() || (value.isDouble() && std::isfinite ((double) value)))
                reference.members.set (name, value);
        }
        // An empty format makes the whole reference count as empty, whatever members were read,
        // and writeKept then writes nothing for it.
        reference.format = textOf (child, id::format);
        break;
    }
    return reference;
}

// ----------------------------------------------------------------------------------------- writing

void writeOsc (juce::ValueTree& node, const OscSource& osc)
{
    node.setProperty (id::table, osc.tableName, nullptr);
    node.setProperty (id::tablePath, osc.tablePath, nullptr);
    node.setProperty (id::morph, (int) osc.tableMorph, nullptr);

    // A table without a path has to travel inside the tree, because the reader would have nothing
    // to find it by. One with a path is embedded only when tableEmbedded asks for it.
    if (osc.wavetable != nullptr && (osc.tableEmbedded || osc.tablePath.isEmpty()))
    {
        const auto& table = *osc.wavetable;
        // The smaller of the frames held and the frames claimed, so that packing never reads past
        // the end of the vector when frameCount is too large.
        const auto count = std::min (table.frames.size(), (size_t) table.frameCount * dsp::Wavetable::frameSize);
        node.setProperty (id::frames, (int) table.frameCount, nullptr);
        node.setProperty (id::tableData, gzipFloats (table.frames.data(), count), nullptr);
    }

    // The presence of this property stands for the on switch: the reader sets remapOn when the
    // text parses. The points of a remap that is off are therefore not stored.
    if (osc.remapOn)
        node.setProperty (id::remap, curveToString (osc.remap), nullptr);
    writeKept (node, "table", osc.tableKept);
    writeKept (node, "sample", osc.sampleKept);

    // A path alone is enough to write the child, so the reference to a sample that could not be
    // loaded survives another save.
    if (osc.sample != nullptr || osc.sampleRef.path.isNotEmpty())
    {
        juce::ValueTree child (id::sample);
        writeSample (child, osc.sample, osc.sampleRef);
        node.appendChild (child, nullptr);
    }

    if (! osc.slices.empty())
        node.setProperty (id::slices, gzipFloats (osc.slices.data(), osc.slices.size()), nullptr);

    if (osc.spectralFilterOn)
        node.setProperty (id::spectralFilter, curveToString (osc.spectralFilter), nullptr);

    // Only the name, path and SFZ text are stored. readMultisample builds the instrument again
    // from them, so the decoded data itself is not written here.
    if (osc.multisample != nullptr || osc.sfzText.isNotEmpty() || osc.multisampleRef.path.isNotEmpty())
    {
        juce::ValueTree child (id::multisample);
        child.setProperty (id::name, osc.multisampleRef.name, nullptr);
        child.setProperty (id::path, osc.multisampleRef.path, nullptr);
        child.setProperty (id::sfz, osc.sfzText, nullptr);
        node.appendChild (child, nullptr);
    }
}

/** "fxRack", "fxIndex" and "fxParam" of a route to an effect parameter, when its unit is found
    and its parameter exists. */
void writeFxDestination (juce::ValueTree& node, const ModSlot& slot, const FlatRacks& flat)
{
    for (size_t r = 0; r < flat.size(); ++r)
    {
        for (size_t i = 0; i < flat[r].size(); ++i)
        {
            const auto& unit = flat[r][i];
            // An empty entry is passed over but still counts as a position, which keeps i equal to
            // the index readMod uses.
            if (unit == nullptr || unit->id != (std::uint32_t) slot.fxId)
                continue;

            // The parameter is stored by its id text rather than its number, so the route still
            // finds it if the order of that effect's parameters changes. The range test comes
            // before specs is indexed.
            if (slot.fxParam >= 0 && slot.fxParam < unit->paramCount && unit->specs != nullptr)
            {
                node.setProperty (id::fxRack, (int) r, nullptr);
                node.setProperty (id::fxIndex, (int) i, nullptr);
                node.setProperty (id::fxParam, juce::String (unit->specs[slot.fxParam].id), nullptr);
            }
            // The search ends at the first unit with this id even when the parameter does not
            // exist; the Mod node is then saved without a destination.
            return;
        }
    }
}

// ----------------------------------------------------------------------------------------- reading

void readOscTable (const juce::ValueTree& node, OscSource& osc, juce::StringArray& notes, DecodeBudget& budget)
{
    if (const auto* data = node.getPropertyPointer (id::tableData))
    {
        // A missing count reads as 1. The clamp bounds the size computed from it, so a huge number
        // in the file cannot ask for more than maxFrames frames.
        const int frames = std::clamp (readInt (node, id::frames, 1), 1, dsp::Wavetable::maxFrames);
        const auto needed = (std::size_t) ((std::int64_t) frames * dsp::Wavetable::frameSize);
        auto floats = gunzipFloats (*data, budget, needed);

        // Data too short for the stated frame count is ignored and the path below gets its turn;
        // surplus values are cut off.
        if (floats.size() >= needed)
        {
            floats.resize (needed);
            // The init patch's table has no path, so it travels embedded; when the frames are the
            // shared default table's, that table (built without DC) is used again, so a saved
            // init sound reads back exactly as it was.
            const auto& fallback = defaultWavetableInstance();
            // The sizes are compared before std::equal, which takes its length from the first
            // range alone and would otherwise read past the end of a shorter second one.
            if (frames == 1 && fallback != nullptr && fallback->frames.size() == floats.size()
                && std::equal (floats.begin(), floats.end(), fallback->frames.begin()))
                osc.wavetable = fallback;
            else
                osc.wavetable = dsp::makeWavetable (std::move (floats), frames, osc.tableName.toStdString(), false);
            // Remembered so that the next save embeds the table again, even when it also has a
            // path.
            osc.tableEmbedded = true;
        }
    }

    // Embedded data wins over the path, so a sound that carries its table does not depend on the
    // file being there.
    if (osc.wavetable != nullptr)
        return;

    if (osc.tablePath.startsWith (builtinPrefix))
    {
        osc.wavetable = dsp::builtin::getWavetable (osc.tablePath.substring (6).toStdString());
        if (osc.wavetable == nullptr)
            notes.add ("Unknown built-in wavetable: " + osc.tablePath);
    }
    else if (osc.tablePath.isNotEmpty())
    {
        const auto file = ContentLocations::instance().resolve (ContentKind::Tables, osc.tablePath, osc.tablePath);
        // Mode 0, which is also what readInt gives when the property is missing, is passed to the
        // loader as -1; modes above 0 are passed unchanged. When the file is not found the path
        // stays in osc, so the reference is saved again.
        if (isSafeRegularFile (file))
            osc.wavetable = dsp::loadWavetableFile (file, nullptr, osc.tableMorph > 0 ? osc.tableMorph : -1);
        else
            notes.add ("Missing wavetable: " + osc.tablePath);
    }
}

void readMultisample (const juce::ValueTree& node, OscSource& osc, juce::StringArray& notes)
{
    osc.multisampleRef.name = textOf (node, id::name);
    osc.multisampleRef.path = textOf (node, id::path);
    osc.sfzText = textOf (node, id::sfz);

    // An empty path gives an empty File instead of going through the content lookup.
    const auto file = osc.multisampleRef.path.isNotEmpty()
                          ? ContentLocations::instance().resolve (ContentKind::Multisamples, osc.multisampleRef.path,
                                                                  osc.multisampleRef.path)
                          : juce::File();
    const bool exists = isSafeRegularFile (file, dsp::kMaxSfzFileBytes);

    juce::StringArray local;
    // Stored text wins over the file, whose folder is then used only as the base folder for
    // parsing. The file itself is loaded when there is no text. With neither, the instrument stays
    // null while its name and path are kept.
    if (osc.sfzText.isNotEmpty())
        osc.multisample = dsp::parseSfz (osc.sfzText, exists ? file.getParentDirectory() : juce::File(),
                                         osc.multisampleRef.name, local);
    else if (exists)
        osc.multisample = dsp::loadSfzFile (file, local);
    notes.addArray (local);
}

void readOsc (const juce::ValueTree& node, Patch& patch, DecodeBudget& budget)
{
    // A node without an index reads as -1 and is skipped like one that is out of range, so it
    // cannot overwrite oscillator 0 by accident.
    const int index = readInt (node, id::index, -1);
    if (index < 0 || index >= kNumOscillators)
        return;

    auto& osc = patch.oscSources[(size_t) index];
    // Name, path and morph mode must be set before readOscTable, which takes them from osc.
    osc.tableName = textOf (node, id::table);
    osc.tablePath = textOf (node, id::tablePath);
    osc.tableMorph = readInt (node, id::morph, 0);
    readOscTable (node, osc, patch.notes, budget);

    // A text with fewer than two usable points leaves the switch off and the curve as it was.
    if (node.hasProperty (id::remap))
        osc.remapOn = curveFromString (textOf (node, id::remap), osc.remap);
    osc.tableKept = readKept (node, "table");
    osc.sampleKept = readKept (node, "sample");

    if (const auto child = node.getChildWithName (id::sample); child.isValid())
        osc.sample = readSample (child, ContentKind::Samples, osc.sampleRef, patch.notes, budget);

    if (const auto* slices = node.getPropertyPointer (id::slices))
        osc.slices = gunzipFloats (*slices, budget);

    if (node.hasProperty (id::spectralFilter))
        osc.spectralFilterOn = curveFromString (textOf (node, id::spectralFilter), osc.spectralFilter);

    if (const auto child = node.getChildWithName (id::multisample); child.isValid())
        readMultisample (child, osc, patch.notes);
}

void readLfo (const juce::ValueTree& node, Patch& patch)
{
    const int index = readInt (node, id::index, -1);
    if (index < 0 || index >= kNumLfos)
        return;

    // The result is not needed: on failure curveFromString leaves its target untouched, so the
    // default shape from the Patch constructor stays.
    curveFromString (textOf (node, id::shape), patch.lfoShapes[(size_t) index]);
    patch.lfoLoopBack[(size_t) index] = readInt (node, id::loopBack, -1);
    patch.lfoShapeNames[(size_t) index] = textOf (node, id::name);
}

void readCurveNode (const juce::ValueTree& node, Patch& patch)
{
    const auto text = textOf (node, id::shape);
    // Every kind other than "velocity", including a missing one, is taken as the note curve.
    if (textOf (node, id::kind) == "velocity")
        patch.velocityCurveOn = curveFromString (text, patch.velocityCurve);
    else
        patch.noteCurveOn = curveFromString (text, patch.noteCurve);
}

void readMod (const juce::ValueTree& node, Patch& patch, const FlatRacks& flat)
{
    const int slotIndex = readInt (node, id::slot, -1);
    if (slotIndex < 0 || slotIndex >= (int) patch.modSlots.size())
        return;

    // The slot number comes from the node because the writer skips empty slots, so the order of
    // the nodes says nothing about it.
    auto& slot = patch.modSlots[(size_t) slotIndex];
    // Clamped as an int before the cast. A negative number becomes 0, the empty slot, and one that
    // is too large becomes the last source.
    slot.source = (ModSource) std::clamp (readInt (node, id::source, 0), 0, kNumModSources - 1);
    slot.auxSource = (ModSource) std::clamp (readInt (node, id::aux, 0), 0, kNumModSources - 1);

    if (node.hasProperty (id::dest))
    {
        // The text is a temporary, and the view into it is valid only until the end of this
        // statement. An id the registry does not know gives a negative index, so the route then
        // has no parameter destination.
        slot.dest = paramRegistry().indexOf (textView (textOf (node, id::dest)));
    }
    else if (node.hasProperty (id::fxRack))
    {
        const int r = readInt (node, id::fxRack, 0);
        const int position = readInt (node, id::fxIndex, 0);
        // A position outside the rack, or an entry without a unit, leaves fxId at 0, and the slot
        // keeps its source without a destination.
        if (r >= 0 && r < kNumFxRacks && position >= 0 && position < (int) flat[(size_t) r].size())
        {
            if (const auto& unit = flat[(size_t) r][(size_t) position])
            {
                // The stored position becomes the id of the unit now standing there. Flat must
                // therefore come from the racks of this same patch.
                slot.fxId = (std::int32_t) unit->id;
                slot.fxParam = fx::findFxParam (unit->kind, textOf (node, id::fxParam).toRawUTF8());
            }
        }
    }

    if (node.hasProperty (id::curveText))
        slot.curveOn = curveFromString (textOf (node, id::curveText), slot.curve);
    if (node.hasProperty (id::auxCurve))
        slot.auxCurveOn = curveFromString (textOf (node, id::auxCurve), slot.auxCurve);
}

/** Older files stored the Hyper/Dimension unison as a voice count; 5..8 now map onto 6 and 8. */
void migrateUnison (const FlatRacks& flat)
{
    // Indexed by the stored value: 0 to 4 stay as they are, 5 and 6 give 6, and 7 gives 8. A
    // stored 8 is clamped to 7 below and so gives 8 as well.
    static constexpr std::array<int, 8> voices { 0, 1, 2, 3, 4, 6, 6, 8 };
    const int param = fx::findFxParam (FxType::HyperDimension, "unison");
    if (param < 0)
        return;

    for (const auto& units : flat)
        for (const auto& unit : units)
            if (unit != nullptr && unit->kind == FxType::HyperDimension)
            {
                const float v = unit->values[(size_t) param].load (std::memory_order_relaxed);
                // Tested for finiteness first, since converting NaN to int is undefined. The
                // fraction is cut off, so 5.9 counts as 5 and becomes 6.
                const int n = std::isfinite (v) ? (int) std::clamp (v, 0.0f, 7.0f) : 0;
                unit->setParam (param, (float) voices[(size_t) n]);
            }
}

/** Older files stored unipolar amounts for routes that are bipolar now. */
void migrateBipolarRoutes (Patch& patch)
{
    for (int i = 0; i < (int) patch.modSlots.size(); ++i)
    {
        const auto source = patch.modSlots[(size_t) i].source;
        // Slot i and instance i of the mod parameters belong together; index 2 is the bipolar
        // switch and index 0 the amount.
        float& bipolar = patch.param (ModuleType::mod, i, 2);
        // Empty slots are left alone, and so are routes with the switch off whose source is not
        // bipolar by itself.
        if (source == 0 || ! (bipolar >= 0.5f || isBipolarModSource (source)))
            continue;

        float& amount = patch.param (ModuleType::mod, i, 0);
        // An amount of 30 becomes 60, while 70 would become 140 and is held at 100. A second run
        // would double the amounts again, so this must happen once per load.
        amount = std::clamp (amount * 2.0f, -100.0f, 100.0f);
        bipolar = 1.0f;
    }
}

} // namespace

// --------------------------------------------------------------------------------------------- texts

juce::String fixedText (double value, int decimals)
{
    // Large enough for any finite double at the four or six decimals used here: a sign, up to 309
    // digits before the point, the point and the decimals.
    char buffer[512];
    // std::to_chars ignores the locale, so the decimal mark is a point on every machine and cannot
    // clash with the commas between fields. It writes no terminating zero, hence the explicit
    // length below.
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? juce::String (buffer, (size_t) (r.ptr - buffer)) : juce::String ("0");
}

juce::String curveToString (const Curve& curve)
{
    // The leading "v2" tells curveFromString that the bends are in the current form; without it
    // they would be converted. A point at (0.5, 1) without bend or step reads
    // "0.500000,1.000000,0.0000,0;".
    juce::String text ("v2;");
    for (const auto& point : curve.points)
        text << fixedText (point.x, 6) << ',' << fixedText (point.y, 6) << ',' << fixedText (point.bend, 4) << ','
             << (point.step != 0 ? "1" : "0") << ';';
    return text;
}

bool curveFromString (const juce::String& text, Curve& curve)
{
    // Points are gathered here first, so the caller's curve stays as it was when the text turns
    // out to be unusable.
    std::vector<CurvePoint> points;
    bool current = false;

    for (const auto piece : splitText (textView (text), ';'))
    {
        if (piece == "v2")
        {
            current = true;
            continue;
        }

        // Past the most points a curve keeps, only a later "v2" still counts.
        if (points.size() >= kMaxCurvePoints)
            continue;

        const auto fields = splitText (piece, ',');
        // Also skips the empty piece behind the final semicolon. Only x and y are required; a
        // missing bend or step counts as 0.
        if (fields.size() < 2)
            continue;

        CurvePoint point;
        point.x = clampToFloat (leadingDouble (fields[0]));
        point.y = clampToFloat (leadingDouble (fields[1]));
        point.bend = fields.size() > 2 ? clampToFloat (leadingDouble (fields[2])) : 0.0f;
        point.step = fields.size() > 3 && leadingInt (fields[3]) != 0 ? 1 : 0;
        points.push_back (point);
    }

    if (points.size() < 2)
        return false;

    if (! current)
    {
        // The conversion below compares neighbours, so the points must be in x order first. A
        // stable sort keeps points with the same x, such as the two ends of a vertical jump, in
        // the order of the text.
        std::stable_sort (points.begin(), points.end(), [] (const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
        // A bend belongs to the segment that starts at its point, so the last point's bend is left
        // as read.
        for (size_t k = 0; k + 1 < points.size(); ++k)
        {
            // The sign is turned round on falling segments, so the same stored bend ends up with
            // opposite signs on a rising and a falling one.
            const float s = points[k].y <= points[k + 1].y ? points[k].bend : -points[k].bend;
            const float t = 7.0f * s;
            const float f = t > 0.0f ? -0.02f : 0.02f;
            // Turns a percentage centred on 50 into a bend centred on 0. For a rising segment with
            // bend 0.5, t is 3.5 and f is -0.02; a percentage of 75 would then give -0.02 * 25 =
            // -0.5.
            points[k].bend = f * (bendPercentFor (std::abs (t)) - 50.0f);
        }
    }

    curve.setPoints (std::move (points));
    return true;
}

juce::String pointModsToString (const std::vector<PointMod>& mods)
{
    juce::String text;
    // Bus 5 moving the y of point 3 in LFO 2 is written as "5,2,3,1;".
    for (const auto& m : mods)
        text << m.bus << ',' << m.lfo << ',' << m.point << ',' << m.target << ';';
    return text;
}

std::vector<PointMod> pointModsFromString (const juce::String& text)
{
    std::vector<PointMod> mods;
    for (const auto piece : splitText (textView (text), ';'))
    {
        const auto fields = splitText (piece, ',');
        if (fields.size() < 4)
            continue;

        PointMod m;
        // Numbers outside their range move to the nearest valid one instead of dropping the entry:
        // LFO 12 becomes 9.
        m.bus = std::clamp (leadingInt (fields[0]), 0, 15);
        m.lfo = std::clamp (leadingInt (fields[1]), 0, kNumLfos - 1);
        m.point = std::max (leadingInt (fields[2]), 0);
        m.target = std::clamp (leadingInt (fields[3]), 0, 2);
        mods.push_back (m);
    }
    // Has to follow the clamping, which can make two different entries equal; the later one is
    // dropped here, and the limits per bus and in all are applied.
    capPointMods (mods);
    return mods;
}

std::vector<std::string_view> splitText (std::string_view text, char separator)
{
    // The pieces are views into the caller's text, which must outlive them. There is at least one
    // piece even for an empty text, and "a;b;" gives "a", "b" and an empty one.
    std::vector<std::string_view> pieces;
    for (;;)
    {
        const auto at = text.find (separator);
        pieces.push_back (text.substr (0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix (at + 1);
    }
}

// ---------------------------------------------------------------------------------------------- tree

juce::ValueTree patchToValueTree (const Patch& patch)
{
    const auto& registry = paramRegistry();
    juce::ValueTree root (id::root);
    // patchFromValueTree picks its migrations by this number, so a change in the meaning of stored
    // values needs a higher one and a matching step there.
    root.setProperty (id::version, kPatchTreeVersion, nullptr);
    root.setProperty (id::name, patch.name, nullptr);
    root.setProperty (id::author, patch.author, nullptr);
    root.setProperty (id::description, patch.description, nullptr);
    root.setProperty (id::category, patch.category, nullptr);
    root.setProperty (id::source, patch.source, nullptr);
    if (patch.imported.isNotEmpty())
        root.setProperty (id::imported, patch.imported, nullptr);

    juce::ValueTree params (id::params);
    const auto count = std::min (patch.values.size(), registry.params.size());
    for (size_t i = 0; i < count; ++i)
    {
        const float v = patch.values[i];
        // A value at its default is left out, so changing a default in the spec tables also
        // changes how existing files sound. NaN is left out too and reads back as the default.
        if (std::isnan (v) || v == registry.params[i].defaultValue)
            continue;
        juce::ValueTree p (id::p);
        p.setProperty (id::id, juce::String (registry.params[i].id), nullptr);
        p.setProperty (id::v, (double) v, nullptr);
        params.appendChild (p, nullptr);
    }
    root.appendChild (params, nullptr);

    for (int i = 0; i < kNumOscillators; ++i)
    {
        auto node = appendIndexed (root, id::osc, i);
        writeOsc (node, patch.oscSources[(size_t) i]);
    }

    juce::ValueTree noise (id::noise);
    writeSample (noise, patch.noiseSample, patch.noiseSampleRef);
    writeKept (noise, "sample", patch.noiseKept);
    root.appendChild (noise, nullptr);

    const auto defaultShape = curveToString (defaultLfoCurve());
    for (int i = 0; i < kNumLfos; ++i)
    {
        const auto shape = curveToString (patch.lfoShapes[(size_t) i]);
        const auto loopBack = patch.lfoLoopBack[(size_t) i];
        const auto& name = patch.lfoShapeNames[(size_t) i];
        // The shapes are compared as text, so differences lost in rounding do not count: a point
        // at x 0.5000001 still prints as 0.500000. The node is skipped only when loop point and
        // name are unset as well.
        if (shape == defaultShape && loopBack < 0 && name.isEmpty())
            continue;
        auto node = appendIndexed (root, id::lfo, i);
        node.setProperty (id::shape, shape, nullptr);
        node.setProperty (id::loopBack, (int) loopBack, nullptr);
        node.setProperty (id::name, name, nullptr);
    }

    if (! patch.pointMods.empty())
    {
        juce::ValueTree node (id::pointMods);
        node.setProperty (id::list, pointModsToString (patch.pointMods), nullptr);
        root.appendChild (node, nullptr);
    }

    // The tuples point at the patch's own curves to avoid copying them. A curve that is off is not
    // written, so its points are lost in the file.
    const std::array<std::tuple<bool, const char*, const Curve*>, 2> curves {
        std::tuple { patch.velocityCurveOn, "velocity", &patch.velocityCurve },
        std::tuple { patch.noteCurveOn, "note", &patch.noteCurve },
    };
    for (const auto& [on, kind, curve] : curves)
    {
        if (! on)
            continue;
        juce::ValueTree node (id::curve);
        node.setProperty (id::kind, juce::String (kind), nullptr);
        node.setProperty (id::shape, curveToString (*curve), nullptr);
        root.appendChild (node, nullptr);
    }

    for (int r = 0; r < kNumFxRacks; ++r)
    {
        auto node = appendIndexed (root, id::rack, r);
        writeFxRack (node, patch.racks[(size_t) r]);
    }
    // Taken from the same racks as written above, so that the positions stored in the Mod nodes
    // fit them.
    const auto flat = flattenRacks (patch.racks);

    for (size_t i = 0; i < patch.modSlots.size(); ++i)
    {
        const auto& slot = patch.modSlots[i];
        if (slot.source == 0)
            continue;

        juce::ValueTree node (id::mod);
        // Empty slots are skipped, so the number must be stored: with slots 0 and 5 in use there
        // are two nodes, marked 0 and 5.
        node.setProperty (id::slot, (int) i, nullptr);
        node.setProperty (id::source, (int) slot.source, nullptr);
        node.setProperty (id::aux, (int) slot.auxSource, nullptr);
        if (slot.dest >= 0)
        {
            // An index beyond the registry has no id to store; the slot is then written without a
            // destination.
            if ((size_t) slot.dest < registry.params.size())
                node.setProperty (id::dest, juce::String (registry.params[(size_t) slot.dest].id), nullptr);
        }
        else if (slot.fxId != 0)
        {
            writeFxDestination (node, slot, flat);
        }
        if (slot.curveOn)
            node.setProperty (id::curveText, curveToString (slot.curve), nullptr);
        if (slot.auxCurveOn)
            node.setProperty (id::auxCurve, curveToString (slot.auxCurve), nullptr);
        root.appendChild (node, nullptr);
    }

    for (int i = 0; i < kNumMacros; ++i)
    {
        const auto& name = patch.macroNames[(size_t) i];
        // A name the user has cleared differs from the default, so it is written and stays empty
        // after loading.
        if (name == macroDefaultName (i))
            continue;
        appendIndexed (root, id::macro, i).setProperty (id::name, name, nullptr);
    }

    if (patch.morphSetData.getSize() > 0)
    {
        juce::ValueTree node (id::morphSet);
        node.setProperty (id::data, juce::var (patch.morphSetData), nullptr);
        root.appendChild (node, nullptr);
    }

    if (! patch.sequencer.isDefault())
        root.appendChild (writeSequencerSettings (patch.sequencer), nullptr);

    return root;
}

bool patchFromValueTree (const juce::ValueTree& tree, Patch& out, juce::String& error)
{
    // A wrong root type is the one case reported as an error. Unknown parameters and indexes out
    // of range further down are skipped, and the rest of the sound still loads.
    if (! tree.hasType (id::root))
    {
        error = "not an Nemra patch";
        return false;
    }

    const auto& registry = paramRegistry();
    // One budget is passed to the oscillator, noise and rack readers, so their decoding draws on a
    // common allowance rather than a new one per node.
    DecodeBudget budget;
    Patch patch;

    patch.source = tree.getProperty (id::source, "Nemra").toString();
    patch.imported = textOf (tree, id::imported);
    patch.name = textOf (tree, id::name);
    patch.author = textOf (tree, id::author);
    patch.description = textOf (tree, id::description);
    patch.category = textOf (tree, id::category);
    // A tree without a version counts as 1, so both kinds of migration can apply to it.
    const int version = readInt (tree, id::version, 1);

    for (const auto& p : tree.getChildWithName (id::params))
    {
        const auto index = registry.indexOf (textView (textOf (p, id::id)));
        if (index < 0 || (size_t) index >= patch.values.size())
            continue;
        // Values are brought into the parameter's range here, because later code reads them as
        // they are. When an id occurs twice the last one wins.
        patch.values[(size_t) index] = constrain (*registry.params[(size_t) index].spec, readFloat (p, id::v, 0.0f));
    }

    // Nodes may come in any order here. Mod nodes are left for a second pass, since they refer to
    // racks that may stand after them.
    for (const auto& node : tree)
    {
        if (node.hasType (id::osc))
            readOsc (node, patch, budget);
        else if (node.hasType (id::noise))
        {
            patch.noiseSample = readSample (node, ContentKind::Noises, patch.noiseSampleRef, patch.notes, budget);
            patch.noiseKept = readKept (node, "sample");
        }
        else if (node.hasType (id::lfo))
            readLfo (node, patch);
        else if (node.hasType (id::pointMods))
            patch.pointMods = pointModsFromString (textOf (node, id::list));
        else if (node.hasType (id::curve))
            readCurveNode (node, patch);
        else if (node.hasType (id::rack))
        {
            const int r = readInt (node, id::index, -1);
            if (r >= 0 && r < kNumFxRacks)
                patch.racks[(size_t) r] = readFxRack (node, patch.notes, budget);
        }
        else if (node.hasType (id::macro))
        {
            const int i = readInt (node, id::index, -1);
            if (i >= 0 && i < kNumMacros)
                patch.macroNames[(size_t) i] = textOf (node, id::name);
        }
        else if (node.hasType (id::morphSet))
        {
            if (const auto* block = node.getProperty (id::data).getBinaryData())
                patch.morphSetData = juce::MemoryBlock (*block); // a copy-construction: see Patch::operator=
        }
        else if (node.hasType (id::sequencer))
            readSequencerSettings (node, patch.sequencer);
    }

    // The lists share their units with patch.racks, so migrateUnison changes the patch itself.
    // They must be built after all racks are read, and the racks must not be replaced before the
    // Mod nodes are resolved.
    const auto flat = flattenRacks (patch.racks);
    if (version < 3)
        migrateUnison (flat);

    for (const auto& node : tree)
        if (node.hasType (id::mod))
            readMod (node, patch, flat);

    // Needs both the amounts from Params and the sources set by readMod, so it cannot run earlier.
    // A missing source property was read as the program's own name, so such a file is migrated
    // too.
    if (version < 2 && patch.source != "Serum 2")
        migrateBipolarRoutes (patch);

    for (auto& osc : patch.oscSources)
        if (osc.wavetable == nullptr && osc.tablePath.isEmpty())
            osc.wavetable = defaultWavetable();

    // The caller's patch is replaced only here, so it is unchanged when the function returns
    // false.
    out = std::move (patch);
    return true;
}

} // namespace nemra
