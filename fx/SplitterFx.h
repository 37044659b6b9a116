#pragma once

#include "engine/filter/BiquadDesign.h"
#include "fx/FxUnit.h"

#include <array>
#include <vector>

namespace nemra::fx
{

/** Base of the splitters: the rack splits the block into band buffers, runs each band's
    rack over them and merges the result (process itself does nothing). */
class SplitterUnit : public FxUnit
{
public:
    using FxUnit::FxUnit;

    virtual void splitBands (float* left, float* right, int numSamples) = 0;
    virtual void mergeBands (float* left, float* right, int numSamples) = 0;

    float* bandLeft (int band) noexcept { return bandBuffers[(size_t) (2 * band)].data(); }
    float* bandRight (int band) noexcept { return bandBuffers[(size_t) (2 * band + 1)].data(); }

    /** Band 0 left, band 0 right, band 1 left, band 1 right, band 2 left, band 2 right. */
    std::array<std::vector<float>, 6> bandBuffers;
};

/** Low/high (13), low/mid/high (14) and mid/side (15) splitter. The crossovers are two
    cascaded Butterworth sections per side, so low and high sum flat. */
class SplitterFx final : public SplitterUnit
{
public:
    SplitterFx (FxType kind, std::uint32_t id);

    void process (float*, float*, int, const FxContext&) override {}
    void reset() override;
    void onPrepare (int maxBlockSize) override;
    void splitBands (float* left, float* right, int numSamples) override;
    void mergeBands (float* left, float* right, int numSamples) override;

private:
    using Section = dsp::BiquadSection;

    enum SectionIndex
    {
        low1a, low1b, high1a, high1b, low2a, low2b, high2a, high2b, numSections
    };

    void design() noexcept;

    std::array<std::array<Section, numSections>, 2> sections;   // left, right
};

} // namespace nemra::fx
