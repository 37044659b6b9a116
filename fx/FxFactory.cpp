#include "fx/FxFactory.h"

#include "fx/SplitterFx.h"

namespace nemra::fx
{

namespace
{

/** Stand-in for the kinds whose effect class is not built yet: holds the kind's parameters
    and passes audio through unchanged. */
class PassThroughFx final : public FxUnit
{
public:
    using FxUnit::FxUnit;

    void process (float*, float*, int, const FxContext&) override {}
};

} // namespace

std::shared_ptr<FxUnit> createFx (FxType kind, std::uint32_t id)
{
    switch (kind)
    {
        case FxType::SplitterLH:
        case FxType::SplitterLMH:
        case FxType::SplitterMS:      return std::make_shared<SplitterFx> (kind, id);

        case FxType::Distortion:
        case FxType::Flanger:
        case FxType::Phaser:
        case FxType::Chorus:
        case FxType::Delay:
        case FxType::Compressor:
        case FxType::Reverb:
        case FxType::Equalizer:
        case FxType::Filter:
        case FxType::HyperDimension:
        case FxType::Bode:
        case FxType::Convolve:
        case FxType::Utility:
        case FxType::GranularDelay:
        case FxType::Tape:
        case FxType::TransientShaper:
        case FxType::PitchShifter:
        case FxType::Vocoder:
        case FxType::Bitcrusher:      return std::make_shared<PassThroughFx> (kind, id);
    }

    return {};
}

} // namespace nemra::fx
