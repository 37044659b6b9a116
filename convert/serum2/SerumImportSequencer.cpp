/*
 * Copies the arpeggiator and clip player settings of a decoded Serum 2 patch tree into the
 * sequencer part of the patch. The entry point reads the arpeggiator's own parameters and then its
 * slots, and after that does the same for the clip player. The two slot importers read plainParams
 * through a Reader and share one note converter, which treats arp patterns and clips differently.
 * The clip player's on state has to be known before its slots are imported, since it decides
 * whether their approximations are reported. Stored values pass through fallbacks and mostly
 * through clamps, so a sparse tree still yields usable slots.
 */
#include "convert/serum2/SerumImport.h"

#include "convert/ImportSafety.h"
#include "model/SafeValueTree.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

using namespace serum;
using Kind = cbor::Value::Kind;

namespace
{

constexpr int kGlobalArpOn = 41;
constexpr int kGlobalClipOn = 42;
constexpr double kMaxBeats = 4096.0;
constexpr double kMinRegion = 0.0625;

/** The plainParams of one sequencer module, read with the conversions of the settings tables. */
struct Reader
{
    // Borrowed from the decoded tree, which must outlive the reader.
    const cbor::Value* params;

    std::optional<double> value (const char* key) const { return number (member (params, key)); }
    double numberOr (const char* key, double fallback) const { return value (key).value_or (fallback); }
    float floatIn (const char* key, double fallback, double lo, double hi) const
    {
        // The clamp runs in double and before the narrowing, and it covers the fallback as well as
        // a stored value.
        return (float) std::clamp (numberOr (key, fallback), lo, hi);
    }
    bool toggle (const char* key, bool fallback) const
    {
        const auto v = value (key);
        // The comparison is strict, so a stored 0.5 reads as off. The fallback is used just for a
        // missing number, not for an odd one.
        return v ? *v > 0.5 : fallback;
    }
    int integer (const char* key, int fallback) const
    {
        const auto v = value (key);
        return v ? roundToIntChecked (*v) : fallback;
    }
    int integerIn (const char* key, int fallback, int lo, int hi) const
    {
        // The fallback is clamped too, so a sentinel such as -1 survives only when lo allows it,
        // as the spanKeyboardClip read below does.
        return std::clamp (integer (key, fallback), lo, hi);
    }
    int truncated (const char* key, int fallback) const
    {
        // Goes through toIntChecked where integer() uses roundToIntChecked, so swapping the two
        // can change the result for fractional values.
        const auto v = value (key);
        return v ? toIntChecked (*v) : fallback;
    }
    /** The text of a non-empty Text member. */
    juce::String textOf (const char* key) const { return text (member (params, key)); }
};

double beatsIn (double v)
{
    return std::clamp (v, 0.0, kMaxBeats);
}

// Overwrites the slot from one "ArpClip" module. Numeric settings fall back to the constants given
// here, whereas the settings stored as text leave the slot's present value alone when the text is
// missing or empty.
void importArpSlot (SerumImportContext& context, ArpSlot& slot, const cbor::Value& module)
{
    const Reader r { plainParams (&module) };
    slot.name = text (member (&module, "name"));

    if (const auto shape = r.textOf ("kParamShape"); shape.isNotEmpty())
    {
        // A negative result marks an unknown name; the slot then keeps its shape and the name is
        // reported.
        if (const int s = parseArpShape (shape); s >= 0)
            slot.shape = s;
        else
            context.note ("Unknown arp shape: " + shape);
    }
    slot.rate = r.floatIn ("kParamRate", 0.5, 0.0, 1.0);
    slot.sync = r.toggle ("kParamBeatSync", true);
    slot.triplets = r.toggle ("kParamTriplets", false);
    slot.dotted = r.toggle ("kParamDotted", false);
    slot.gate = r.floatIn ("kParamGate", 100.0, 0.0, 200.0);
    slot.chance = r.floatIn ("kParamChance", 100.0, 0.0, 100.0);
    slot.offset = r.integer ("kParamOffset", 0);
    slot.repeats = r.integer ("kParamRepeats", 0);
    slot.transpose = r.integer ("kParamTranspose", 0);
    slot.shift = r.integerIn ("kParamTransposeShift", 0, -24, 24);
    slot.range = r.integerIn ("kParamTransposeRange", 0, 0, 8);
    // Unlike the main shape, an unknown name here silently becomes 0, because max lifts the
    // parser's negative result. The play mode, step action and wrap mode below follow the same
    // rule.
    if (const auto shape = r.textOf ("kParamTransposeShape"); shape.isNotEmpty())
        slot.transposeShape = std::max (parseArpShape (shape), 0);
    slot.latch = r.toggle ("kParamLatch", false);
    slot.thru = r.toggle ("kParamThru", false);
    slot.launchRetrig = r.toggle ("kParamLaunchRetrig", true);
    slot.noteRetrig = r.toggle ("kParamNoteRetrig", false);
    slot.firstRetrig = r.toggle ("kParamFirstNoteRetrig", false);
    slot.beatRetrig = r.toggle ("kParamBeatRetrig", false);
    slot.retrigRate = r.integer ("kParamRetrigRate", 7);
    slot.veloOn = r.toggle ("kParamVeloEnabled", false);
    slot.veloRetrig = r.toggle ("kParamVeloRetrig", false);
    slot.veloDecay = clampToFloat (r.numberOr ("kParamVeloDecay", 0.0));
    slot.veloTarget = clampToFloat (r.numberOr ("kParamVeloTarget", 0.0));
    if (const auto mode = r.textOf ("kParamPlaybackMode"); mode.isNotEmpty())
        slot.playMode = std::max (parseClipPlayMode (mode), 0);
    if (const auto action = r.textOf ("kParamStepAction"); action.isNotEmpty())
        slot.stepAction = std::max (parseStepAction (action), 0);
    if (const auto wrap = r.textOf ("kParamRangeWrapMode"); wrap.isNotEmpty())
        slot.wrapMode = std::max (parseWrapMode (wrap), 0);
    slot.wrapRange = r.integer ("kParamWrapRange", 0);
    slot.wrapTranspose = r.integer ("kParamWrapTranspose", 12);
    slot.phantom = r.integer ("kParamWrapPhantomNote", 60);

    // The notes and region sit in the "clip" map beside plainParams, so they are read with
    // member() and not through the Reader.
    const auto* clip = mapMember (&module, "clip");
    slot.pattern = importSerumClipNotes (clip, true);
    const double start = numberOr (member (clip, "regionStartBeats"), 0.0);
    const double end = numberOr (member (clip, "regionEndBeats"), 4.0);
    // Only the length of the region is kept. A region from 2 to 6 gives 4 beats, and one that ends
    // at or before its start gives the minimum of 0.0625.
    slot.patternLength = std::clamp (end - start, kMinRegion, kMaxBeats);
}

// The index k serves the report text alone; the caller has already picked the slot. clipOn
// silences the two reports at the end for a player that is switched off, without changing what is
// imported.
void importClipSlot (SerumImportContext& context, int k, ClipSlot& slot, const cbor::Value& module, bool clipOn)
{
    const Reader r { plainParams (&module) };
    const auto* clip = mapMember (&module, "clip");

    slot.name = text (member (&module, "name"));
    slot.notes = importSerumClipNotes (clip, false);
    slot.regionStart = beatsIn (numberOr (member (clip, "regionStartBeats"), 0.0));
    // Without a stored end the region is 4 beats long, counted from the start already clamped
    // above, so the start must be read first.
    slot.regionEnd = beatsIn (numberOr (member (clip, "regionEndBeats"), slot.regionStart + 4.0));
    // Keeps the region from being empty or reversed: start 8 and end 6 become 8 to 8.0625. At a
    // start of 4096 the end may therefore pass kMaxBeats by that minimum.
    slot.regionEnd = std::max (slot.regionEnd, slot.regionStart + kMinRegion);

    slot.rate = r.floatIn ("kParamRate", 0.5, 0.0, 1.0);
    slot.triplets = r.toggle ("kParamTriplets", false);
    slot.dotted = r.toggle ("kParamDotted", false);
    if (const auto mode = r.textOf ("kParamPlaybackMode"); mode.isNotEmpty())
    {
        if (const int m = parseClipPlayMode (mode); m >= 0)
            slot.playMode = m;
        else
            context.note ("Unknown clip play mode: " + mode);
    }
    // The stored integer is a choice that quantiseBeats turns into beats, not a beat count itself.
    slot.playModeTime = quantiseBeats (r.integer ("kParamPlaybackModeTime", 3));
    slot.launchQuant = r.integer ("kParamLaunchQuantize", 1);
    slot.launchRetrig = r.toggle ("kParamLaunchRetrig", false);
    slot.noteGate = r.toggle ("kParamNoteGate", false);
    slot.velTrigger = r.toggle ("kParamVelocityTrigger", false);
    if (const auto span = r.textOf ("kParamSpanKeyboardMode"); span.isNotEmpty())
        slot.span = std::max (parseKeySpan (span), 0);
    slot.transpose = r.integer ("kParamTranspose", 0);

    // A missing kParamBeatSync counts as synced, so the report needs an explicit value below 0.5,
    // and a slot that has notes to play. The number shown starts at 1.
    if (const auto sync = r.value ("kParamBeatSync"); sync && *sync < 0.5 && clipOn && ! slot.notes.empty())
        context.note ("Clip " + juce::String (k + 1) + " plays at a free (Hz) rate: approximated with the synced speed");
    if (member (clip, "automation") != nullptr && clipOn)
        context.note ("Clip automation lanes are not supported yet");
}

} // namespace

// Returns the notes sorted by start, or an empty list when the clip has no "notes" array.
// arpPattern selects the pitch range and the default velocity.
std::vector<SeqNote> importSerumClipNotes (const cbor::Value* clip, bool arpPattern)
{
    std::vector<SeqNote> notes;
    const auto* list = member (clip, "notes");
    if (list == nullptr || list->kind != Kind::Array)
        return notes;

    notes.reserve (list->items.size());
    for (const auto& item : list->items)
    {
        SeqNote n;
        n.start = beatsIn (numberOr (member (&item, "timeStamp"), 0.0));
        // The lower bound keeps a zero or negative stored length from producing a note with no
        // duration.
        n.length = std::clamp (numberOr (member (&item, "length"), 0.25), 0.001, kMaxBeats);
        const int note = roundToIntChecked (numberOr (member (&item, "noteNum"), 60.0));
        // Arp pattern notes are limited to -24 to 24 and clip notes to 0 to 127, so a stored 30
        // stays 30 in a clip but becomes 24 in a pattern.
        n.note = arpPattern ? std::clamp (note, -24, 24) : std::clamp (note, 0, 127);

        const auto* attributesMember = member (&item, "attributes");
        const auto attributes = attributesMember != nullptr ? attributesMember->asFloats() : std::vector<float>();
        // The first attribute is the velocity. Testing for greater than zero sends negative values
        // and NaN to 0, which min alone would not do.
        if (! attributes.empty())
            n.velocity = attributes[0] > 0.0f ? std::min (attributes[0], 1.0f) : 0.0f;
        else
            n.velocity = arpPattern ? 0.5f : 0.787f;

        n.muted = numberOr (member (&item, "muted"), 0.0) > 0.5;
        n.strumKind = 0;
        n.strumAmount = 0.5f;
        if (const auto strum = text (member (&item, "strumType")); strum.isNotEmpty())
        {
            // "Down" gives 2 and other non-empty text gives 1, leaving 0 for notes without a
            // strum.
            n.strumKind = strum == "Down" ? 2 : 1;
            // The strum amount comes from the same first attribute as the velocity, but without
            // the limit to 0 to 1. A value that is not finite leaves the default of 0.5.
            if (! attributes.empty() && std::isfinite (attributes[0]))
                n.strumAmount = attributes[0];
        }
        notes.push_back (n);
    }

    // Stable, so notes that start together, as in a chord, keep their stored order.
    std::stable_sort (notes.begin(), notes.end(), [] (const SeqNote& a, const SeqNote& b) { return a.start < b.start; });
    return notes;
}

void importSerumSequencers (SerumImportContext& context)
{
    auto& patch = context.patch;
    auto& seq = patch.sequencer;

    const Reader arp { plainParams (mapMember (&context.root, "Arp0")) };
    patch.param (ModuleType::global, 0, kGlobalArpOn) = arp.numberOr ("kParamEnabled", 0.0) > 0.5 ? 1.0f : 0.0f;
    // The clamp makes the value a valid index into the arp slots whatever the tree holds.
    seq.activeArp = std::clamp (arp.truncated ("kParamActiveClipID", 0), 0, kNumArpSlots - 1);
    seq.arpKeyMin = std::clamp (arp.truncated ("kParamKeyZoneMin", 0), 0, 127);
    seq.arpKeyMax = std::clamp (arp.truncated ("kParamKeyZoneMax", 127), 0, 127);
    seq.arpOctave = arp.truncated ("kParamMidiSelectOctave", -1);

    // A slot whose module is missing is skipped and keeps what the patch already held.
    for (int j = 0; j < kNumArpSlots; ++j)
        if (const auto* module = indexedModule (context.root, "ArpClip", j))
            importArpSlot (context, seq.arps[(std::size_t) j], *module);

    const Reader clips { plainParams (mapMember (&context.root, "ClipPlayer0")) };
    const bool clipOn = clips.numberOr ("kParamEnabled", 0.0) > 0.5;
    patch.param (ModuleType::global, 0, kGlobalClipOn) = clipOn ? 1.0f : 0.0f;
    seq.monoClips = clips.toggle ("kParamMonoClipTrigger", true);
    seq.spanClip = clips.integerIn ("kParamSpanKeyboardClip", -1, -1, kNumClipSlots - 1);
    seq.clipOctave = clips.integer ("kParamMidiSelectOctave", -2);

    // This is a different map from "ClipPlayer0" above; when it is missing the selection stays
    // unchanged.
    if (const auto* player = mapMember (&context.root, "ClipPlayer"))
    {
        const double selected = numberOr (member (player, "kUIParamSelectedClip"), 0.0);
        // The selection is stored as a fraction of 11 steps: 0 selects the first slot and 1.0
        // gives index 11, before the clamp to the existing slots.
        seq.selectedClip = std::clamp (roundToIntChecked (selected * 11.0), 0, kNumClipSlots - 1);
    }

    for (int k = 0; k < kNumClipSlots; ++k)
        if (const auto* module = indexedModule (context.root, "MidiClip", k))
            importClipSlot (context, k, seq.clips[(std::size_t) k], *module, clipOn);
}

} // namespace nemra
