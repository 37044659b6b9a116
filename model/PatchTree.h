#pragma once

#include "model/ContentLocations.h"
#include "model/Patch.h"
#include "model/SafeValueTree.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nemra
{

// ---------------------------------------------------------------------------------------------
// Patch value tree: root "NemraPatch", version 3.

constexpr int kPatchTreeVersion = 3;

/** The patch as a value tree; only values that differ from their defaults are written.
    Refreshes the band-size parameters of the patch's splitter units. */
juce::ValueTree patchToValueTree (const Patch& patch);

/** Builds a new patch from the tree (migrating older versions) and moves it into `out`.
    Fails only on a root of another type ("not an Nemra patch"); `out` is then untouched. */
bool patchFromValueTree (const juce::ValueTree& tree, Patch& out, juce::String& error);

// ---------------------------------------------------------------------------------------------
// Texts inside the tree. Numbers use std::to_chars / std::from_chars, never the locale.

/** "v2;" then x,y,bend,step; per point (x and y with 6 decimals, bend with 4, step 1 or 0). */
juce::String curveToString (const Curve& curve);

/** Reads the current ("v2") and the older curve text, its first kMaxCurvePoints points; false,
    with the curve untouched, when fewer than two points are found. */
bool curveFromString (const juce::String& text, Curve& curve);

/** "bus,lfo,point,target;" per record. */
juce::String pointModsToString (const std::vector<PointMod>& mods);

/** Records of four fields or more, clamped to their ranges; shorter pieces are skipped. */
std::vector<PointMod> pointModsFromString (const juce::String& text);

/** The pieces between separators, empty ones included (one piece for text without any). */
std::vector<std::string_view> splitText (std::string_view text, char separator);

/** Fixed notation with exactly `decimals` digits after the point (classic locale). */
juce::String fixedText (double value, int decimals);

// ---------------------------------------------------------------------------------------------
// Samples and effect racks in the tree.

/** Upper bound of the floats that one tree read inflates from its embedded blocks together. */
constexpr std::int64_t kMaxDecodedFloats = std::int64_t (1) << 26;

/** What is left of the float allowance of one tree read. */
struct DecodeBudget
{
    std::int64_t floatsLeft = kMaxDecodedFloats;
};

/** Binary floats: a zlib stream (level 6) of the raw 32-bit little-endian floats. */
juce::MemoryBlock gzipFloats (const float* data, std::size_t count);

/** The floats of a binary value (a trailing partial float is dropped); empty for any other
    value or when the block inflates to more than kMaxDecodedFloats floats. */
std::vector<float> gunzipFloats (const juce::var& value);

/** As above within a read's allowance, which it reduces. At most maxCount floats are inflated
    (the rest of the stream is ignored); a block that would exceed the allowance gives nothing
    and uses it up. */
std::vector<float> gunzipFloats (const juce::var& value, DecodeBudget& budget,
                                 std::size_t maxCount = (std::size_t) kMaxDecodedFloats);

/** Sets the properties of a sample node (node type chosen by the caller). */
void writeSample (juce::ValueTree& node, const std::shared_ptr<const dsp::SampleBuffer>& sample,
                  const SampleRef& ref);

/** The embedded sample, or the file found for the stored path (kind chooses the content
    folders); null when there is none. A missing file adds "Missing file: " + path to notes. */
std::shared_ptr<const dsp::SampleBuffer> readSample (const juce::ValueTree& node, ContentKind kind,
                                                     SampleRef& ref, juce::StringArray& notes);
std::shared_ptr<const dsp::SampleBuffer> readSample (const juce::ValueTree& node, ContentKind kind,
                                                     SampleRef& ref, juce::StringArray& notes,
                                                     DecodeBudget& budget);

/** Appends one "FX" child per entry of the rack (splitter bands as "Band" children). */
void writeFxRack (juce::ValueTree& node, const std::vector<FxNode>& rack);

/** The rack of the node's "FX" children; every unit gets a fresh id. Entries of unknown
    kinds stay in place without a unit. */
std::vector<FxNode> readFxRack (const juce::ValueTree& node, juce::StringArray& notes);
std::vector<FxNode> readFxRack (const juce::ValueTree& node, juce::StringArray& notes, DecodeBudget& budget);

// ---------------------------------------------------------------------------------------------
// Sequencer settings in the tree.

/** The "Sequencer" node: the header, then the chord and the slots that are not at their defaults. */
juce::ValueTree writeSequencerSettings (const SequencerSettings& settings);

/** Replaces `out` by the defaults and applies the node, clamping as it goes. Never fails. */
void readSequencerSettings (const juce::ValueTree& node, SequencerSettings& out);

/** start,length,note,velocity,muted,strumKind,strumAmount per note, joined by ";". */
juce::String writeNoteList (const std::vector<SeqNote>& notes);

/** Pieces of fewer than four fields are skipped; nothing is clamped or sorted. */
std::vector<SeqNote> readNoteList (const juce::String& text);

} // namespace nemra
