#include "engine/osc/FmOscillator.h"

#include "engine/osc/VaOscillator.h"

#include <algorithm>
#include <bit>

namespace nemra::dsp
{

namespace
{

constexpr int algorithmCount = 8;
constexpr unsigned carrierMasks[algorithmCount] = { 1, 1, 1, 1, 5, 7, 7, 15 };

struct Operators
{
    float i2, i3, i4;          // modulation indices in cycles
    float g2, g3, g4, scale;   // carrier gains and 1 / carriers
    float feedback;
    double r1, r2, r3, r4;     // ratios
};

// How operator 4 hears itself: not at all (feedback 0, where the original sum adds exactly
// zero), at 0 < feedback <= 1/4 (its phase then stays within -1/2..3/2), or at any other value.
enum class Feedback
{
    none,
    near,
    any
};

// sineAt for a phase 0 <= x < 1, which the wrap leaves as it is.
inline float sineInCycle(const float* sine, double x) noexcept
{
    const double pos = x * (double) kSineTableSize;
    const int i = (int) pos;
    const float f = (float) (pos - (double) i);
    const int j = i & (kSineTableSize - 1);
    return sine[j] + f * (sine[j + 1] - sine[j]);
}

// phaseFraction for -1 < x < 2, without the round trip through an integer.
inline double nearPhaseFraction(double x) noexcept
{
    return x < 0.0 ? x + 1.0 : (x >= 1.0 ? x - 1.0 : x);
}

constexpr int chunkSize = 64;

// Renders `lanes` unison voices side by side: each voice's operators and feedback run as in a
// voice of its own, and each sample's outputs are added in voice order, so the sum is the one a
// voice-by-voice render gives. Side by side, one voice's feedback chain overlaps the others'.
// A chunk of samples takes two passes: first operator 4 and the operators that do not hear it,
// then those that do, so only operator 4's feedback runs from sample to sample.
// Phases stay in 0 <= phase < 1 (advancePhase).
template <int algorithm, int lanes, Feedback feedback>
void renderVoices(FmOscillator::Voice* const* voice, const Operators& op, const double* inc, const float* gL,
                  const float* gR, const float* gM, float* left, float* right, float* mono, int n) noexcept
{
    // Operators that hear operator 4 neither directly nor through another operator.
    constexpr bool free1 = algorithm == 4 || algorithm == 6 || algorithm == 7;
    constexpr bool free2 = algorithm == 2 || algorithm == 3 || algorithm == 4 || algorithm == 6 || algorithm == 7;
    constexpr bool free3 = algorithm == 1 || algorithm == 3 || algorithm == 7;

    const float* sine = sineTable().data();
    double d1[lanes], d2[lanes], d3[lanes], d4[lanes];
    double p1[lanes], p2[lanes], p3[lanes], p4[lanes];
    float fb1[lanes], fb2[lanes];
    for (int l = 0; l < lanes; ++l)
    {
        d1[l] = op.r1 * inc[l];
        d2[l] = op.r2 * inc[l];
        d3[l] = op.r3 * inc[l];
        d4[l] = op.r4 * inc[l];
        p1[l] = voice[l]->phase1;
        p2[l] = voice[l]->phase2;
        p3[l] = voice[l]->phase3;
        p4[l] = voice[l]->phase4;
        fb1[l] = voice[l]->fb1;
        fb2[l] = voice[l]->fb2;
    }

    for (int at = 0; at < n; at += chunkSize)
    {
        const int m = std::min(chunkSize, n - at);
        float o1[lanes][chunkSize], o2[lanes][chunkSize], o3[lanes][chunkSize], o4[lanes][chunkSize];
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < lanes; ++l)
            {
                float out4;
                if constexpr (feedback == Feedback::none)
                    out4 = sineInCycle(sine, p4[l]);
                else
                {
                    const double x = p4[l] + (double) (op.feedback * (fb1[l] + fb2[l]));
                    if constexpr (feedback == Feedback::near)
                        out4 = sineInCycle(sine, nearPhaseFraction(x));
                    else
                        out4 = sineAt(sine, x);
                }
                fb2[l] = fb1[l];
                fb1[l] = out4;
                o4[l][i] = out4;
                p4[l] = advancePhase(p4[l], d4[l]);

                if constexpr (free3)
                {
                    o3[l][i] = sineInCycle(sine, p3[l]);
                    p3[l] = advancePhase(p3[l], d3[l]);
                }
                if constexpr (free2)
                {
                    o2[l][i] = sineInCycle(sine, p2[l]);
                    p2[l] = advancePhase(p2[l], d2[l]);
                }
                if constexpr (algorithm == 4)
                    o1[l][i] = sineAt(sine, p1[l] + (double) (op.i2 * o2[l][i]));
                else if constexpr (free1)
                    o1[l][i] = sineInCycle(sine, p1[l]);
                if constexpr (free1)
                    p1[l] = advancePhase(p1[l], d1[l]);
            }

        float y[lanes][chunkSize];
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < lanes; ++l)
            {
                const float m4 = op.i4 * o4[l][i];
                if constexpr (algorithm == 0)
                {
                    o3[l][i] = sineAt(sine, p3[l] + (double) m4);
                    o2[l][i] = sineAt(sine, p2[l] + (double) (op.i3 * o3[l][i]));
                    o1[l][i] = sineAt(sine, p1[l] + (double) (op.i2 * o2[l][i]));
                }
                else if constexpr (algorithm == 1)
                {
                    o2[l][i] = sineAt(sine, p2[l] + (double) (op.i3 * o3[l][i] + m4));
                    o1[l][i] = sineAt(sine, p1[l] + (double) (op.i2 * o2[l][i]));
                }
                else if constexpr (algorithm == 2)
                {
                    o3[l][i] = sineAt(sine, p3[l] + (double) m4);
                    o1[l][i] = sineAt(sine, p1[l] + (double) (op.i2 * o2[l][i] + op.i3 * o3[l][i]));
                }
                else if constexpr (algorithm == 3)
                    o1[l][i] = sineAt(sine, p1[l] + (double) (op.i2 * o2[l][i] + op.i3 * o3[l][i] + m4));
                else if constexpr (algorithm == 5)
                {
                    o3[l][i] = sineAt(sine, p3[l] + (double) m4);
                    o2[l][i] = sineAt(sine, p2[l] + (double) m4);
                    o1[l][i] = sineAt(sine, p1[l] + (double) m4);
                }
                else if constexpr (algorithm == 4 || algorithm == 6)
                    o3[l][i] = sineAt(sine, p3[l] + (double) m4);

                y[l][i] = (o1[l][i] + op.g2 * o2[l][i] + op.g3 * o3[l][i] + op.g4 * o4[l][i]) * op.scale;
                if constexpr (!free1)
                    p1[l] = advancePhase(p1[l], d1[l]);
                if constexpr (!free2)
                    p2[l] = advancePhase(p2[l], d2[l]);
                if constexpr (!free3)
                    p3[l] = advancePhase(p3[l], d3[l]);
            }

        for (int i = 0; i < m; ++i)
            for (int l = 0; l < lanes; ++l)
            {
                left[at + i] += y[l][i] * gL[l];
                right[at + i] += y[l][i] * gR[l];
                if (mono != nullptr)
                    mono[at + i] += y[l][i] * gM[l];
            }
    }

    for (int l = 0; l < lanes; ++l)
    {
        voice[l]->phase1 = p1[l];
        voice[l]->phase2 = p2[l];
        voice[l]->phase3 = p3[l];
        voice[l]->phase4 = p4[l];
        voice[l]->fb1 = fb1[l];
        voice[l]->fb2 = fb2[l];
    }
}

using VoiceRenderer = void (*)(FmOscillator::Voice* const*, const Operators&, const double*, const float*, const float*,
                               const float*, float*, float*, float*, int) noexcept;

template <int lanes, Feedback feedback>
constexpr VoiceRenderer voiceRenderers[algorithmCount] = {
    renderVoices<0, lanes, feedback>, renderVoices<1, lanes, feedback>, renderVoices<2, lanes, feedback>,
    renderVoices<3, lanes, feedback>, renderVoices<4, lanes, feedback>, renderVoices<5, lanes, feedback>,
    renderVoices<6, lanes, feedback>, renderVoices<7, lanes, feedback>,
};

template <int lanes>
VoiceRenderer voiceRenderer(Feedback feedback, int algorithm) noexcept
{
    if (feedback == Feedback::none)
        return voiceRenderers<lanes, Feedback::none>[algorithm];
    if (feedback == Feedback::near)
        return voiceRenderers<lanes, Feedback::near>[algorithm];
    return voiceRenderers<lanes, Feedback::any>[algorithm];
}

} // namespace

void FmOscillator::start(const OscRenderSettings&, std::uint32_t seed) noexcept
{
    fillUnisonRandoms(randoms.data(), seed);
    voices.fill(Voice {});
}

void FmOscillator::render(const OscRenderSettings& settings, const FmSettings& fm, float* left, float* right,
                          float* mono, int n) noexcept
{
    const int count = std::clamp(settings.unisonCount, 1, maxUnison);
    const UnisonVoiceGains gains(settings, count);
    if (mono != nullptr)
        std::fill_n(mono, n, 0.0f);

    const float l2 = std::clamp(fm.level2, 0.0f, 1.0f);
    const float l3 = std::clamp(fm.level3, 0.0f, 1.0f);
    const float l4 = std::clamp(fm.level4, 0.0f, 1.0f);
    const int algorithm = std::clamp(fm.algorithm, 0, algorithmCount - 1);
    const unsigned carriers = carrierMasks[algorithm];

    Operators op;
    op.i2 = 2.0f * l2 * l2;
    op.i3 = 2.0f * l3 * l3;
    op.i4 = 2.0f * l4 * l4;
    op.feedback = std::clamp(fm.feedback, 0.0f, 1.0f) * 0.25f;
    op.g2 = (carriers & 2u) != 0 ? l2 : 0.0f;
    op.g3 = (carriers & 4u) != 0 ? l3 : 0.0f;
    op.g4 = (carriers & 8u) != 0 ? l4 : 0.0f;
    op.scale = 1.0f / (float) std::popcount(carriers);
    op.r1 = (double) std::max(fm.ratio1, 0.01f);
    op.r2 = (double) std::max(fm.ratio2, 0.01f);
    op.r3 = (double) std::max(fm.ratio3, 0.01f);
    op.r4 = (double) std::max(fm.ratio4, 0.01f);

    // A feedback of 0 (or -0) adds exactly zero to operator 4's phase.
    const Feedback feedback = op.feedback == 0.0f ? Feedback::none
                              : op.feedback > 0.0f ? Feedback::near
                                                   : Feedback::any;

    std::array<Voice*, maxUnison> voice {};
    std::array<double, maxUnison> inc {};
    for (int k = 0; k < count; ++k)
    {
        voice[(size_t) k] = &voices[(size_t) k];
        inc[(size_t) k] = (double) (settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms.data()) / 12.0f));
    }
    // Groups of four voices, then a pair, then the odd one.
    const auto renderGroup = [&] (VoiceRenderer renderer, int k)
    {
        renderer(&voice[(size_t) k], op, &inc[(size_t) k], &gains.left[(size_t) k], &gains.right[(size_t) k],
                 &gains.mono[(size_t) k], left, right, mono, n);
    };
    int k = 0;
    for (; k + 4 <= count; k += 4)
        renderGroup(voiceRenderer<4>(feedback, algorithm), k);
    if (k + 2 <= count)
    {
        renderGroup(voiceRenderer<2>(feedback, algorithm), k);
        k += 2;
    }
    if (k < count)
        renderGroup(voiceRenderer<1>(feedback, algorithm), k);
}

} // namespace nemra::dsp
