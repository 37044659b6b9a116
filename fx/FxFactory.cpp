/*
 * Maps a unit kind to the effect class that implements it and constructs one under shared
 * ownership.
 */
#include "fx/FxFactory.h"

#include "fx/BitcrusherFx.h"
#include "fx/BodeFx.h"
#include "fx/ChorusFx.h"
#include "fx/CompressorFx.h"
#include "fx/ConvolveFx.h"
#include "fx/DelayFx.h"
#include "fx/DistortionFx.h"
#include "fx/EqFx.h"
#include "fx/FilterFx.h"
#include "fx/FlangerFx.h"
#include "fx/GranularDelayFx.h"
#include "fx/HyperDimensionFx.h"
#include "fx/PhaserFx.h"
#include "fx/PitchShifterFx.h"
#include "fx/ReverbFx.h"
#include "fx/SplitterFx.h"
#include "fx/TapeFx.h"
#include "fx/TransientShaperFx.h"
#include "fx/UtilityFx.h"
#include "fx/VocoderFx.h"

namespace nemra::fx
{

// Only construction happens here. FlangerFx, for one, sizes its delay lines in onPrepare(), so a
// new unit has to be prepared before its first process().
std::shared_ptr<FxUnit> createFx (FxType kind, std::uint32_t id)
{
    switch (kind)
    {
        // One class serves the three splitter kinds, so it is told which one it is; EqFx, FilterFx
        // and FlangerFx, by contrast, pass their own FxType to FxUnit and take just the id.
        case FxType::SplitterLH:
        case FxType::SplitterLMH:
        case FxType::SplitterMS:      return std::make_shared<SplitterFx> (kind, id);

        case FxType::Reverb:          return std::make_shared<ReverbFx> (id);
        case FxType::Tape:            return std::make_shared<TapeFx> (id);
        case FxType::PitchShifter:    return std::make_shared<PitchShifterFx> (id);
        case FxType::Distortion:      return std::make_shared<DistortionFx> (id);
        case FxType::Bitcrusher:      return std::make_shared<BitcrusherFx> (id);
        case FxType::Compressor:      return std::make_shared<CompressorFx> (id);
        case FxType::TransientShaper: return std::make_shared<TransientShaperFx> (id);
        case FxType::Utility:         return std::make_shared<UtilityFx> (id);
        case FxType::Delay:           return std::make_shared<DelayFx> (id);
        case FxType::Equalizer:       return std::make_shared<EqFx> (id);
        case FxType::Filter:          return std::make_shared<FilterFx> (id);
        case FxType::Convolve:        return std::make_shared<ConvolveFx> (id);
        case FxType::GranularDelay:   return std::make_shared<GranularDelayFx> (id);

        case FxType::Flanger:         return std::make_shared<FlangerFx> (id);
        case FxType::Phaser:          return std::make_shared<PhaserFx> (id);
        case FxType::Chorus:          return std::make_shared<ChorusFx> (id);
        case FxType::HyperDimension:  return std::make_shared<HyperDimensionFx> (id);
        case FxType::Bode:            return std::make_shared<BodeFx> (id);
        case FxType::Vocoder:         return std::make_shared<VocoderFx> (id);
    }

    // Reached when kind holds a value that matches no case, for instance one cast from a number.
    // The rack code accepts the empty pointer: processFxRack() skips such a node and the list
    // conversions keep its place.
    return {};
}

} // namespace nemra::fx
