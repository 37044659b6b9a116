/*
 * Converts the sequencer settings to a juce::ValueTree and back. Arp and clip slots go through
 * tables that pair a property name with a struct member, so one pair of templates writes and reads
 * both slot types; the chord and the top-level values are handled line by line. Slots and a chord
 * equal to their defaults leave no node behind, which works because the reader resets its output
 * before applying what the tree holds. Notes and arp pattern steps travel as a single text
 * property, with semicolons between notes and commas between values.
 */
#include "model/PatchTree.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

namespace nemra
{

namespace
{

namespace id
{
// These names are the stored format: renaming one makes the reader treat the property as absent in
// trees saved earlier. They must also stay above the field tables, which bind references to them.
const juce::Identifier sequencer ("Sequencer");
const juce::Identifier activeArp ("activeArp");
const juce::Identifier arpKeyMin ("arpKeyMin");
const juce::Identifier arpKeyMax ("arpKeyMax");
const juce::Identifier arpOctave ("arpOctave");
const juce::Identifier selectedClip ("selectedClip");
const juce::Identifier spanClip ("spanClip");
const juce::Identifier monoClips ("monoClips");
const juce::Identifier clipOctave ("clipOctave");

const juce::Identifier chord ("Chord");
const juce::Identifier on ("on");
const juce::Identifier inKey ("inKey");
// Used by two node types with different content: a comma-separated interval list on the chord
// node, and an arp mode key on an arp node.
const juce::Identifier shape ("shape");
const juce::Identifier root ("root");
const juce::Identifier scale ("scale");
const juce::Identifier size ("size");
const juce::Identifier inversion ("inversion");
const juce::Identifier voicing ("voicing");
const juce::Identifier bass ("bass");
const juce::Identifier strum ("strum");
const juce::Identifier strumOrder ("strumOrder");

const juce::Identifier arp ("Arp");
const juce::Identifier clip ("Clip");
// Slot position within the array. It is stored because default slots are skipped, so a node's
// place among its siblings does not tell which slot it belongs to.
const juce::Identifier index ("index");
const juce::Identifier name ("name");
const juce::Identifier rate ("rate");
const juce::Identifier sync ("sync");
const juce::Identifier triplets ("triplets");
const juce::Identifier dotted ("dotted");
const juce::Identifier gate ("gate");
const juce::Identifier chance ("chance");
const juce::Identifier offset ("offset");
const juce::Identifier repeats ("repeats");
const juce::Identifier transpose ("transpose");
const juce::Identifier shift ("shift");
const juce::Identifier range ("range");
const juce::Identifier transposeShape ("transposeShape");
const juce::Identifier latch ("latch");
const juce::Identifier thru ("thru");
const juce::Identifier launchRetrig ("launchRetrig");
const juce::Identifier noteRetrig ("noteRetrig");
const juce::Identifier firstRetrig ("firstRetrig");
const juce::Identifier beatRetrig ("beatRetrig");
const juce::Identifier retrigRate ("retrigRate");
const juce::Identifier veloOn ("veloOn");
const juce::Identifier veloRetrig ("veloRetrig");
const juce::Identifier veloDecay ("veloDecay");
const juce::Identifier veloTarget ("veloTarget");
const juce::Identifier patternLength ("patternLength");
const juce::Identifier playMode ("playMode");
const juce::Identifier stepAction ("stepAction");
const juce::Identifier wrapMode ("wrapMode");
const juce::Identifier wrapRange ("wrapRange");
const juce::Identifier wrapTranspose ("wrapTranspose");
const juce::Identifier phantom ("phantom");
const juce::Identifier pattern ("pattern");
const juce::Identifier regionStart ("regionStart");
const juce::Identifier regionEnd ("regionEnd");
const juce::Identifier playModeTime ("playModeTime");
const juce::Identifier launchQuant ("launchQuant");
const juce::Identifier noteGate ("noteGate");
const juce::Identifier velTrigger ("velTrigger");
const juce::Identifier span ("span");
const juce::Identifier notes ("notes");
} // namespace id

// Applied when reading; a longer stored list is cut to its first eight intervals.
constexpr int kMaxChordIntervals = 8;

/** Integers stored as text keys. */
enum class Key
{
    // The integer is stored as a plain number. Members of other types leave the key at this value,
    // and it is not looked at for them.
    none,
    arpShape,
    playMode,
};

/** One property of a record and the member it stores. */
template <typename Record>
struct Field
{
    using Member = std::variant<std::int32_t Record::*, bool Record::*, float Record::*, double Record::*,
                                juce::String Record::*>;

    // A reference, so the identifier has to outlive the table; the namespace-scope constants above
    // do.
    const juce::Identifier& property;
    Member member;
    Key key = Key::none;
};

// Sets one property per table entry, default values included. The node is a handle to shared data,
// so the caller sees the properties at once. The null argument means no undo step is recorded.
template <typename Record, size_t N>
void writeFields (juce::ValueTree& node, const Record& r, const std::array<Field<Record>, N>& fields)
{
    for (const auto& f : fields)
    {
        // The visitor receives the member pointer with its real type, so each branch is picked at
        // compile time. A new member type needs an alternative in Member and a conversion here and
        // in readFields.
        const juce::var value = std::visit (
            [&] (auto member) -> juce::var
            {
                const auto& v = r.*member;
                using T = std::decay_t<decltype (v)>;
                if constexpr (std::is_same_v<T, std::int32_t>)
                {
                    // Text keys keep saved modes independent of their numbering. The lookup
                    // clamps, so an out-of-range mode does not survive a round trip: -3 is saved
                    // as "Up" and 25 as the key of mode 19.
                    if (f.key == Key::arpShape)
                        return juce::String (arpShapeKey (v));
                    if (f.key == Key::playMode)
                        return juce::String (clipPlayModeKey (v));
                    return (int) v;
                }
                else if constexpr (std::is_same_v<T, float>)
                    return (double) v;
                else
                    return v;
            },
            f.member);
        node.setProperty (f.property, value, nullptr);
    }
}

/** Every field from the node; absent properties take the defaults record's values. */
template <typename Record, size_t N>
void readFields (const juce::ValueTree& node, Record& r, const std::array<Field<Record>, N>& fields)
{
    // Built once per record type and reused. Taking fallbacks from a default-constructed record
    // means a changed initialiser in the struct is picked up here without touching the tables.
    static const Record defaults;
    for (const auto& f : fields)
    {
        std::visit (
            [&] (auto member)
            {
                auto& v = r.*member;
                const auto& fallback = defaults.*member;
                using T = std::decay_t<decltype (v)>;
                if constexpr (std::is_same_v<T, std::int32_t>)
                {
                    // Plain integers are taken without a range check, in line with the settings'
                    // rule that users clamp them.
                    if (f.key == Key::none)
                        v = readInt (node, f.property, fallback);
                    else if (! node.hasProperty (f.property))
                        v = fallback;
                    else
                    {
                        const auto text = node.getProperty (f.property).toString();
                        // The parsers return -1 for unknown text, and the max turns that into mode
                        // 0. An absent property is handled before this and takes the record's
                        // default instead, so the two cases would differ if that default were not
                        // 0.
                        v = std::max (f.key == Key::arpShape ? parseArpShape (text) : parseClipPlayMode (text), 0);
                    }
                }
                else if constexpr (std::is_same_v<T, bool>)
                    v = readBool (node, f.property, fallback);
                else if constexpr (std::is_same_v<T, float>)
                    v = readFloat (node, f.property, fallback);
                else if constexpr (std::is_same_v<T, double>)
                    v = readDouble (node, f.property, fallback);
                else
                    v = node.getProperty (f.property, fallback).toString();
            },
            f.member);
    }
}

// The size must match the number of entries: a missing one would leave a Field without its
// reference and fail to compile. A member left out of the table is neither saved nor restored. The
// pattern is absent on purpose, since Member has no vector alternative; writeSlots stores it. The
// play mode uses the clip play mode keys.
const std::array<Field<ArpSlot>, 32> arpFields {{
    { id::name, &ArpSlot::name },
    { id::shape, &ArpSlot::shape, Key::arpShape },
    { id::rate, &ArpSlot::rate },
    { id::sync, &ArpSlot::sync },
    { id::triplets, &ArpSlot::triplets },
    { id::dotted, &ArpSlot::dotted },
    { id::gate, &ArpSlot::gate },
    { id::chance, &ArpSlot::chance },
    { id::offset, &ArpSlot::offset },
    { id::repeats, &ArpSlot::repeats },
    { id::transpose, &ArpSlot::transpose },
    { id::shift, &ArpSlot::shift },
    { id::range, &ArpSlot::range },
    { id::transposeShape, &ArpSlot::transposeShape, Key::arpShape },
    { id::latch, &ArpSlot::latch },
    { id::thru, &ArpSlot::thru },
    { id::launchRetrig, &ArpSlot::launchRetrig },
    { id::noteRetrig, &ArpSlot::noteRetrig },
    { id::firstRetrig, &ArpSlot::firstRetrig },
    { id::beatRetrig, &ArpSlot::beatRetrig },
    { id::retrigRate, &ArpSlot::retrigRate },
    { id::veloOn, &ArpSlot::veloOn },
    { id::veloRetrig, &ArpSlot::veloRetrig },
    { id::veloDecay, &ArpSlot::veloDecay },
    { id::veloTarget, &ArpSlot::veloTarget },
    { id::patternLength, &ArpSlot::patternLength },
    { id::playMode, &ArpSlot::playMode, Key::playMode },
    { id::stepAction, &ArpSlot::stepAction },
    { id::wrapMode, &ArpSlot::wrapMode },
    { id::wrapRange, &ArpSlot::wrapRange },
    { id::wrapTranspose, &ArpSlot::wrapTranspose },
    { id::phantom, &ArpSlot::phantom },
}};

// The notes are stored by writeSlots. The span is read here unchecked and clamped afterwards in
// readSequencerSettings.
const std::array<Field<ClipSlot>, 14> clipFields {{
    { id::name, &ClipSlot::name },
    { id::regionStart, &ClipSlot::regionStart },
    { id::regionEnd, &ClipSlot::regionEnd },
    { id::rate, &ClipSlot::rate },
    { id::triplets, &ClipSlot::triplets },
    { id::dotted, &ClipSlot::dotted },
    { id::playMode, &ClipSlot::playMode, Key::playMode },
    { id::playModeTime, &ClipSlot::playModeTime },
    { id::launchQuant, &ClipSlot::launchQuant },
    { id::launchRetrig, &ClipSlot::launchRetrig },
    { id::noteGate, &ClipSlot::noteGate },
    { id::velTrigger, &ClipSlot::velTrigger },
    { id::span, &ClipSlot::span },
    { id::transpose, &ClipSlot::transpose },
}};

/** One node per slot that differs from a new one: "index", the fields, then the note list when
    it is not empty. */
template <typename Slot, size_t NumSlots, size_t NumFields>
void writeSlots (juce::ValueTree& parent, const juce::Identifier& type, const std::array<Slot, NumSlots>& slots,
                 const std::array<Field<Slot>, NumFields>& fields, std::vector<SeqNote> Slot::*notes,
                 const juce::Identifier& notesProperty)
{
    for (size_t i = 0; i < NumSlots; ++i)
    {
        // With only slot 3 changed, the parent gets a single child whose index is 3; the other
        // slots come back as defaults from the reader's reset.
        const auto& slot = slots[i];
        if (slot.isDefault())
            continue;
        juce::ValueTree child (type);
        child.setProperty (id::index, (int) i, nullptr);
        writeFields (child, slot, fields);
        // Leaving the property out is lossless, because a missing list reads back as an empty one.
        if (! (slot.*notes).empty())
            child.setProperty (notesProperty, writeNoteList (slot.*notes), nullptr);
        parent.appendChild (child, nullptr);
    }
}

// Joins the intervals in their given order, so 0, 4 and 7 become "0,4,7". An empty list gives
// empty text, which intervalsFromText turns into the single interval 0.
juce::String intervalsText (const std::vector<std::int32_t>& intervals)
{
    juce::StringArray pieces;
    for (const auto i : intervals)
        pieces.add (juce::String (i));
    return pieces.joinIntoString (",");
}

// Keeps order and duplicates, and limits each interval to -36..48: "0,,99" gives 0 and 48. The
// result holds one to eight entries.
std::vector<std::int32_t> intervalsFromText (const juce::String& text)
{
    std::vector<std::int32_t> intervals;
    for (const auto piece : splitText (textView (text), ','))
    {
        // Tested before the blank check, but blank pieces add nothing to the list and so do not
        // use up the limit.
        if (intervals.size() >= (size_t) kMaxChordIntervals)
            break;
        if (piece.find_first_not_of (" \t\r\n") != std::string_view::npos)
            intervals.push_back (std::clamp (leadingInt (piece), -36, 48));
    }
    // Guarantees a non-empty shape: text without a usable piece becomes the root alone.
    if (intervals.empty())
        intervals.push_back (0);
    return intervals;
}

// Writes the whole chord without comparing it to the defaults; the caller decides whether a node
// is needed.
juce::ValueTree writeChord (const ChordSettings& c)
{
    juce::ValueTree node (id::chord);
    node.setProperty (id::on, c.on, nullptr);
    node.setProperty (id::inKey, c.inKey, nullptr);
    node.setProperty (id::shape, intervalsText (c.shape), nullptr);
    node.setProperty (id::root, (int) c.root, nullptr);
    node.setProperty (id::scale, (int) c.scale, nullptr);
    node.setProperty (id::size, (int) c.size, nullptr);
    node.setProperty (id::inversion, (int) c.inversion, nullptr);
    node.setProperty (id::voicing, (int) c.voicing, nullptr);
    node.setProperty (id::bass, c.bass, nullptr);
    node.setProperty (id::strum, (double) c.strum, nullptr);
    node.setProperty (id::strumOrder, (int) c.strumOrder, nullptr);
    return node;
}

// Unlike the slot fields, chord values are clamped on reading. The fallbacks repeat the
// initialisers of ChordSettings and must change together with them, or a node lacking a property
// would load differently from a missing node.
void readChord (const juce::ValueTree& node, ChordSettings& c)
{
    c.on = readBool (node, id::on, false);
    c.inKey = readBool (node, id::inKey, false);
    // An absent property gives the major triad, while one that is present but empty gives just 0.
    c.shape = intervalsFromText (node.getProperty (id::shape, "0,4,7").toString());
    c.root = std::clamp (readInt (node, id::root, 0), 0, 11);
    c.scale = std::clamp (readInt (node, id::scale, 0), 0, kNumScales - 1);
    c.size = std::clamp (readInt (node, id::size, 3), 3, 5);
    c.inversion = std::clamp (readInt (node, id::inversion, 0), -2, 2);
    c.voicing = std::clamp (readInt (node, id::voicing, 0), 0, 2);
    c.bass = readBool (node, id::bass, false);
    c.strum = std::clamp (readFloat (node, id::strum, 0.0f), 0.0f, 250.0f);
    c.strumOrder = std::clamp (readInt (node, id::strumOrder, 0), 0, 3);
}

} // namespace

// The top-level values are written even when they equal the defaults; only the chord and the slots
// are left out in that case.
juce::ValueTree writeSequencerSettings (const SequencerSettings& s)
{
    juce::ValueTree node (id::sequencer);
    node.setProperty (id::activeArp, (int) s.activeArp, nullptr);
    node.setProperty (id::arpKeyMin, (int) s.arpKeyMin, nullptr);
    node.setProperty (id::arpKeyMax, (int) s.arpKeyMax, nullptr);
    node.setProperty (id::arpOctave, (int) s.arpOctave, nullptr);
    node.setProperty (id::selectedClip, (int) s.selectedClip, nullptr);
    node.setProperty (id::spanClip, (int) s.spanClip, nullptr);
    node.setProperty (id::monoClips, s.monoClips, nullptr);
    node.setProperty (id::clipOctave, (int) s.clipOctave, nullptr);

    if (! s.chord.isDefault())
        node.appendChild (writeChord (s.chord), nullptr);

    writeSlots (node, id::arp, s.arps, arpFields, &ArpSlot::pattern, id::pattern);
    writeSlots (node, id::clip, s.clips, clipFields, &ClipSlot::notes, id::notes);
    return node;
}

// Overwrites the whole of out. Child order does not matter across types or slots; if two nodes
// name the same slot, the later one wins completely, since its fields and note list replace
// everything the earlier one set.
void readSequencerSettings (const juce::ValueTree& node, SequencerSettings& out)
{
    // Must come first: anything the tree does not mention has to end up at its default rather than
    // keep the caller's previous value.
    out = SequencerSettings();
    out.activeArp = std::clamp (readInt (node, id::activeArp, 0), 0, kNumArpSlots - 1);
    // Key range and octaves are kept as read, whereas the values that index the slot arrays are
    // clamped.
    out.arpKeyMin = readInt (node, id::arpKeyMin, 0);
    out.arpKeyMax = readInt (node, id::arpKeyMax, 127);
    out.arpOctave = readInt (node, id::arpOctave, -1);
    out.selectedClip = std::clamp (readInt (node, id::selectedClip, 0), 0, kNumClipSlots - 1);
    // The lower limit is -1 rather than 0, because -1 is the default and lies outside the slot
    // indexes.
    out.spanClip = std::clamp (readInt (node, id::spanClip, -1), -1, kNumClipSlots - 1);
    out.monoClips = readBool (node, id::monoClips, true);
    out.clipOctave = readInt (node, id::clipOctave, -2);

    for (const auto& child : node)
    {
        if (child.hasType (id::chord))
        {
            readChord (child, out.chord);
            continue;
        }

        // A missing index becomes -1, which fails both range checks below, so the node is ignored
        // instead of landing in slot 0.
        const int i = readInt (child, id::index, -1);
        if (child.hasType (id::arp) && i >= 0 && i < kNumArpSlots)
        {
            auto& slot = out.arps[(size_t) i];
            readFields (child, slot, arpFields);
            slot.pattern = readNoteList (child.getProperty (id::pattern).toString());
        }
        else if (child.hasType (id::clip) && i >= 0 && i < kNumClipSlots)
        {
            auto& slot = out.clips[(size_t) i];
            readFields (child, slot, clipFields);
            // The table reader does not limit integers, so the span is brought into 0..3 here.
            slot.span = std::clamp (slot.span, 0, kNumKeySpans - 1);
            slot.notes = readNoteList (child.getProperty (id::notes).toString());
        }
    }
}

// Writes seven values per note in the order start, length, note, velocity, muted, strum kind,
// strum amount. readNoteList picks them by position, so a new value may only be added at the end.
juce::String writeNoteList (const std::vector<SeqNote>& notes)
{
    juce::StringArray pieces;
    for (const auto& n : notes)
    {
        juce::String piece;
        piece << fixedText (n.start, 6) << ',' << fixedText (n.length, 6) << ',' << n.note << ','
              << fixedText (n.velocity, 5) << ',' << (n.muted ? "1" : "0") << ',' << n.strumKind << ','
              << fixedText (n.strumAmount, 4);
        pieces.add (piece);
    }
    return pieces.joinIntoString (";");
}

// Keeps notes in text order, without sorting or range checks on the note number. Empty text gives
// an empty list.
std::vector<SeqNote> readNoteList (const juce::String& text)
{
    std::vector<SeqNote> notes;
    for (const auto piece : splitText (textView (text), ';'))
    {
        const auto fields = splitText (piece, ',');
        // The first four values are required and the last three optional: "0,1,60" is dropped,
        // while "0,1,60,0.8" loads as an unmuted note with strum kind 0 and strum amount 0.5. A
        // dropped piece does not stop the ones after it.
        if (fields.size() < 4)
            continue;

        SeqNote n;
        n.start = leadingDouble (fields[0]);
        n.length = leadingDouble (fields[1]);
        n.note = leadingInt (fields[2]);
        n.velocity = clampToFloat (leadingDouble (fields[3]));
        n.muted = fields.size() > 4 && leadingInt (fields[4]) != 0;
        n.strumKind = fields.size() > 5 ? leadingInt (fields[5]) : 0;
        // The fallback equals the initialiser in SeqNote, so a short entry matches a freshly made
        // note.
        n.strumAmount = fields.size() > 6 ? clampToFloat (leadingDouble (fields[6])) : 0.5f;
        notes.push_back (n);
    }
    return notes;
}

} // namespace nemra
