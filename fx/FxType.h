#pragma once

#include "model/ParamSpec.h"

#include <array>
#include <cstdint>
#include <string>

namespace nemra
{

/** Effect kind; the row index of the effect type table. 13 to 15 are the splitters. */
enum class FxType : std::uint8_t
{
    Distortion = 0,
    Flanger = 1,
    Phaser = 2,
    Chorus = 3,
    Delay = 4,
    Compressor = 5,
    Reverb = 6,
    Equalizer = 7,
    Filter = 8,
    HyperDimension = 9,
    Bode = 10,
    Convolve = 11,
    Utility = 12,
    SplitterLH = 13,
    SplitterLMH = 14,
    SplitterMS = 15,
    GranularDelay = 16,
    Tape = 17,
    TransientShaper = 18,
    PitchShifter = 19,
    Vocoder = 20,
    Bitcrusher = 21,
};

} // namespace nemra

namespace nemra::fx
{

constexpr int kNumFxTypes = 22;

/** One row of the effect type table. */
struct FxTypeInfo
{
    const char* name;
    const char* foreignTag;   // nullptr for kinds without one
    const ParamSpec* params;
    std::int32_t paramCount;
};

/** The 22 rows, indexed by FxType. Constant; built on first use. */
const std::array<FxTypeInfo, kNumFxTypes>& fxTypeTable() noexcept;

// Lookups. Any thread. A kind above 21 gives an empty answer: nullptr and count 0,
// index -1, name "", no tag, not a splitter.

const ParamSpec* fxTypeParams (FxType kind, int& count) noexcept;

/** Index of the first record whose id equals `id` exactly, or -1. */
int findFxParam (FxType kind, const char* id) noexcept;

/** Index of the first record whose foreign key equals `key` exactly, or -1. */
int findFxParamByForeignKey (FxType kind, const std::string& key) noexcept;

const char* fxForeignTag (FxType kind) noexcept;

/** First kind whose foreign tag equals `tag`; Distortion with found false when none does. */
FxType fxTypeFromForeignTag (const std::string& tag, bool& found) noexcept;

const char* fxTypeName (FxType kind) noexcept;

bool isSplitter (FxType kind) noexcept;

/** Number of bands of a splitter kind (2, 3 for SplitterLMH, 2); 0 for every other kind. */
int splitterBandCount (FxType kind) noexcept;

} // namespace nemra::fx
