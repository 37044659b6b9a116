/*
 * Finds and prepares the extra voice filters, which sit in one flat list where empty entries are
 * normal.
 */
#include "engine/MorphFilterBank.h"

#include "engine/filter/MultimodeFilter.h"

namespace nemra
{

MorphFilterBank::MorphFilterBank() = default;
MorphFilterBank::~MorphFilterBank() = default;

dsp::MultimodeFilter* MorphFilterBank::filter (int voice, int voiceFilter, int slot) const noexcept
{
    if (voice < 0 || voice >= voices || voiceFilter < 0 || voiceFilter > 1 || slot < 1 || slot > 3)
        return nullptr;

    // Voice 1, voice filter 1, slot 2 gives 6 + 3 + 2 - 1 = 10.
    const auto i = (size_t) (voice * kSlotsPerVoice + voiceFilter * 3 + slot - 1);
    return i < filters.size() ? filters[i].get() : nullptr;
}

void MorphFilterBank::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& f : filters)
        if (f != nullptr)
            f->prepare (newSampleRate);
}

} // namespace nemra
