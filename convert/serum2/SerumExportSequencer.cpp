/*
 * Writes the arpeggiator, its slots, the clip player and its clips from the patch's sequencer into
 * the Serum payload. writeSequencers fills the player-level settings, then walks the slots and
 * hands those that differ from their defaults to writeArpSlot or writeClipSlot. Both put their
 * settings under plainParams and their notes under clip, through clipMap and writeSerumClipNotes.
 * References into the payload are short-lived here: each one is finished with before a sibling is
 * added beside it.
 */
#include "convert/serum2/SerumExportWriter.h"
#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// The table order is the mapping from stored action number to Serum key. Clamping keeps a bad
// number inside the table, so -1 gives Normal and 7 gives ChordNew.
const char* stepActionKey (int action)
{
    static const char* const keys[] = { "Normal", "NewOnly", "Chord", "ChordNew" };
    return keys[std::clamp (action, 0, 3)];
}

const char* keySpanKey (int span)
{
    // Indexed by the stored span number, so the entries must stay in this order; a span above 3
    // reads as Offset.
    static const char* const keys[] = { "Off", "Mono", "Poly", "Offset" };
    return keys[std::clamp (span, 0, 3)];
}

/** Index of the first twelve quantise lengths that matches the time (the last match); 3 when none. */
int playModeTimeIndex (double beats)
{
    int index = 3;
    // The small tolerance lets a time that went through floating-point arithmetic still match its
    // table entry.
    for (int j = 0; j < 12; ++j)
        if (std::abs (quantiseBeats (j) - beats) < 0.000001)
            index = j;
    return index;
}

// Taking a double makes integer arguments, such as the result of playModeTimeIndex, reach the file
// as floating-point values.
cbor::Value number (double v)
{
    return cbor::Value (v);
}

cbor::Value clipMap (const std::vector<SeqNote>& notes, double regionStart, double regionEnd)
{
    auto clip = cbor::Value::map();
    clip["notes"] = writeSerumClipNotes (notes);
    clip["regionStartBeats"] = number (regionStart);
    clip["regionEndBeats"] = number (regionEnd);
    return clip;
}

void writeArpSlot (cbor::Value& module, const ArpSlot& a)
{
    // p points into module, and adding a member to a map may move its siblings, so the clip is
    // added last, once p is no longer used.
    auto& p = module["plainParams"];
    p["kParamShape"] = cbor::Value (arpShapeKey (a.shape));
    p["kParamRate"] = number (a.rate);
    p["kParamBeatSync"] = serumFlag (a.sync);
    p["kParamTriplets"] = serumFlag (a.triplets);
    p["kParamDotted"] = serumFlag (a.dotted);
    p["kParamGate"] = number (a.gate);
    p["kParamChance"] = number (a.chance);
    p["kParamOffset"] = number (a.offset);
    p["kParamRepeats"] = number (a.repeats);
    p["kParamTranspose"] = number (a.transpose);
    p["kParamTransposeShift"] = number (a.shift);
    p["kParamTransposeRange"] = number (a.range);
    p["kParamTransposeShape"] = cbor::Value (arpShapeKey (a.transposeShape));
    p["kParamLatch"] = serumFlag (a.latch);
    p["kParamThru"] = serumFlag (a.thru);
    p["kParamLaunchRetrig"] = serumFlag (a.launchRetrig);
    p["kParamNoteRetrig"] = serumFlag (a.noteRetrig);
    p["kParamFirstNoteRetrig"] = serumFlag (a.firstRetrig);
    p["kParamBeatRetrig"] = serumFlag (a.beatRetrig);
    p["kParamRetrigRate"] = number (a.retrigRate);
    p["kParamVeloEnabled"] = serumFlag (a.veloOn);
    p["kParamVeloRetrig"] = serumFlag (a.veloRetrig);
    p["kParamVeloDecay"] = number (a.veloDecay);
    p["kParamVeloTarget"] = number (a.veloTarget);
    p["kParamPlaybackMode"] = cbor::Value (clipPlayModeKey (a.playMode));
    p["kParamStepAction"] = cbor::Value (stepActionKey (a.stepAction));
    p["kParamRangeWrapMode"] = cbor::Value (a.wrapMode == 1 ? "Phantom" : "Normal");
    p["kParamWrapRange"] = number (a.wrapRange);
    p["kParamWrapTranspose"] = number (a.wrapTranspose);
    p["kParamWrapPhantomNote"] = number (a.phantom);
    // An arp slot supplies just a length, so its region runs from beat 0 to the pattern length.
    module["clip"] = clipMap (a.pattern, 0.0, a.patternLength);
}

void writeClipSlot (cbor::Value& module, const ClipSlot& c)
{
    auto& p = module["plainParams"];
    p["kParamRate"] = number (c.rate);
    p["kParamTriplets"] = serumFlag (c.triplets);
    p["kParamDotted"] = serumFlag (c.dotted);
    p["kParamPlaybackMode"] = cbor::Value (clipPlayModeKey (c.playMode));
    // Serum gets the position in the quantise table here, not the time in beats.
    p["kParamPlaybackModeTime"] = number (playModeTimeIndex (c.playModeTime));
    p["kParamLaunchQuantize"] = number (c.launchQuant);
    p["kParamLaunchRetrig"] = serumFlag (c.launchRetrig);
    p["kParamNoteGate"] = serumFlag (c.noteGate);
    p["kParamVelocityTrigger"] = serumFlag (c.velTrigger);
    p["kParamSpanKeyboardMode"] = cbor::Value (keySpanKey (c.span));
    p["kParamTranspose"] = number (c.transpose);
    module["clip"] = clipMap (c.notes, c.regionStart, c.regionEnd);
}

/** At its defaults apart from its name (the name is written on its own). */
template <typename Slot>
bool isDefaultButName (const Slot& slot)
{
    // The name is cleared on a copy, as the slot itself must keep it for the export. A slot that
    // was merely renamed can then skip the whole parameter block.
    Slot unnamed = slot;
    unnamed.name.clear();
    return unnamed.isDefault();
}

} // namespace

cbor::Value writeSerumClipNotes (const std::vector<SeqNote>& notes)
{
    auto list = cbor::Value::array();
    for (const auto& n : notes)
    {
        auto entry = cbor::Value::map();
        // The first attribute does double duty: a strummed note stores its strum amount there in
        // place of its velocity, so the velocity of such a note is not written.
        const float first = n.strumKind != 0 ? n.strumAmount : n.velocity;
        entry["attributes"] = cbor::Value (std::vector<float> { first, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 64.0f / 127.0f });
        entry["channel"] = cbor::Value (0);
        entry["expressionEvents"] = serumexport::nulls (5);
        entry["length"] = number (n.length);
        if (n.muted)
            entry["muted"] = number (1.0);
        entry["noteNum"] = cbor::Value (n.note);
        // Kind 2 is written as Down and any other non-zero kind as Up; a plain note gets no
        // strumType member.
        if (n.strumKind != 0)
            entry["strumType"] = cbor::Value (n.strumKind == 2 ? "Down" : "Up");
        entry["timeStamp"] = number (n.start);
        list.items.push_back (std::move (entry));
    }
    return list;
}

namespace serumexport
{

cbor::Value nulls (int count)
{
    auto a = cbor::Value::array();
    // count must not be negative: the cast would turn -1 into a huge size.
    a.items.resize ((std::size_t) count);
    return a;
}

void Writer::writeSequencers()
{
    const auto& s = patch.sequencer;
    // The parameter positions are looked up once, on the first call, and reused for later patches.
    static const int arpOn = paramIndexInModule (ModuleType::global, "arpOn");
    static const int clipOn = paramIndexInModule (ModuleType::global, "clipOn");

    auto& arp = payload["Arp0"]["plainParams"];
    arp["kParamEnabled"] = serumFlag (patch.getParam (ModuleType::global, 0, arpOn) > 0.5f);
    arp["kParamActiveClipID"] = number (s.activeArp);
    arp["kParamKeyZoneMin"] = number (s.arpKeyMin);
    arp["kParamKeyZoneMax"] = number (s.arpKeyMax);
    arp["kParamMidiSelectOctave"] = number (s.arpOctave);

    for (int i = 0; i < kNumArpSlots; ++i)
    {
        const auto& slot = s.arps[(std::size_t) i];
        auto& module = payload["ArpClip" + std::to_string (i)];
        if (slot.name.isNotEmpty())
            module["name"] = serumText (slot.name);
        if (! isDefaultButName (slot))
            writeArpSlot (module, slot);
    }

    auto& player = payload["ClipPlayer0"]["plainParams"];
    player["kParamEnabled"] = serumFlag (patch.getParam (ModuleType::global, 0, clipOn) > 0.5f);
    player["kParamMonoClipTrigger"] = serumFlag (s.monoClips);
    player["kParamSpanKeyboardClip"] = number (s.spanClip);
    player["kParamMidiSelectOctave"] = number (s.clipOctave);
    // Scales the clip number by 1/11, so clip 0 gives 0 and clip 11 gives 1. The value goes into
    // ClipPlayer, a different module from ClipPlayer0 above.
    payload["ClipPlayer"]["kUIParamSelectedClip"] = number (s.selectedClip * (1.0 / 11.0));

    for (int i = 0; i < kNumClipSlots; ++i)
    {
        const auto& slot = s.clips[(std::size_t) i];
        auto& module = payload["MidiClip" + std::to_string (i)];
        if (slot.name.isNotEmpty())
            module["name"] = serumText (slot.name);
        // Notes alone are enough to have the slot written, whatever isDefault says about the other
        // fields.
        if (! slot.notes.empty() || ! isDefaultButName (slot))
            writeClipSlot (module, slot);
    }
}

} // namespace serumexport

} // namespace nemra
