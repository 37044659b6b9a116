#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nemra::dsp
{
class MultimodeFilter;
}

namespace nemra
{

/** Extra voice filters that let a voice run several filter types at once. The entry of
    voice v, voice filter f (0, 1) and type slot s (1..3; slot 0 is the voice's own filter)
    is filters[v * 6 + f * 3 + s - 1]; entries that are not needed stay empty.
    Built and prepared off the audio thread; once published, each entry belongs to the
    voice that owns it. */
struct MorphFilterBank
{
    static constexpr int kSlotsPerVoice = 6;

    std::vector<std::unique_ptr<dsp::MultimodeFilter>> filters;
    std::int32_t voices = 0;
    float sampleRate = 0.0f;                   // rate the filters are prepared for

    MorphFilterBank();
    ~MorphFilterBank();

    /** The bank filter of a voice, voice filter (0, 1) and slot (1..3); null when absent. */
    dsp::MultimodeFilter* filter (int voice, int voiceFilter, int slot) const noexcept;

    /** Prepares every filter for a new rate (which resets them). The engine calls it from its
        own prepare whenever the voice rate may have changed (host rate, quality). Allocates:
        never while the audio thread processes the bank. */
    void prepare (float newSampleRate);
};

} // namespace nemra
