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

// Renders `lanes` unison voices side by side: each voice's operators and feedback run as in a
// voice of its own, and each sample's outputs are added in voice order, so the sum is the one a
// voice-by-voice render gives. Side by side, one voice's feedback chain overlaps the others'.
template <int algorithm, int lanes>
void renderVoices(FmOscillator::Voice* const* voice, const Operators& op, const double* inc, const float* gL,
                  const float* gR, const float* gM, float* left, float* right, float* mono, int n) noexcept
{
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

    for (int i = 0; i < n; ++i)
    {
        float y[lanes];
        for (int l = 0; l < lanes; ++l)
        {
            const float o4 = sineAt(sine, p4[l] + (double) (op.feedback * (fb1[l] + fb2[l])));
            fb2[l] = fb1[l];
            fb1[l] = o4;
            const float m4 = op.i4 * o4;

            float o1, o2, o3;
            if constexpr (algorithm == 0)
            {
                o3 = sineAt(sine, p3[l] + (double) m4);
                o2 = sineAt(sine, p2[l] + (double) (op.i3 * o3));
                o1 = sineAt(sine, p1[l] + (double) (op.i2 * o2));
            }
            else if constexpr (algorithm == 1)
            {
                o3 = sineAt(sine, p3[l]);
                o2 = sineAt(sine, p2[l] + (double) (op.i3 * o3 + m4));
                o1 = sineAt(sine, p1[l] + (double) (op.i2 * o2));
            }
            else if constexpr (algorithm == 2)
            {
                o3 = sineAt(sine, p3[l] + (double) m4);
                o2 = sineAt(sine, p2[l]);
                o1 = sineAt(sine, p1[l] + (double) (op.i2 * o2 + op.i3 * o3));
            }
            else if constexpr (algorithm == 3)
            {
                o3 = sineAt(sine, p3[l]);
                o2 = sineAt(sine, p2[l]);
                o1 = sineAt(sine, p1[l] + (double) (op.i2 * o2 + op.i3 * o3 + m4));
            }
            else if constexpr (algorithm == 4)
            {
                o3 = sineAt(sine, p3[l] + (double) m4);
                o2 = sineAt(sine, p2[l]);
                o1 = sineAt(sine, p1[l] + (double) (op.i2 * o2));
            }
            else if constexpr (algorithm == 5)
            {
                o3 = sineAt(sine, p3[l] + (double) m4);
                o2 = sineAt(sine, p2[l] + (double) m4);
                o1 = sineAt(sine, p1[l] + (double) m4);
            }
            else if constexpr (algorithm == 6)
            {
                o3 = sineAt(sine, p3[l] + (double) m4);
                o2 = sineAt(sine, p2[l]);
                o1 = sineAt(sine, p1[l]);
            }
            else
            {
                o3 = sineAt(sine, p3[l]);
                o2 = sineAt(sine, p2[l]);
                o1 = sineAt(sine, p1[l]);
            }

            y[l] = (o1 + op.g2 * o2 + op.g3 * o3 + op.g4 * o4) * op.scale;
            p1[l] = advancePhase(p1[l], d1[l]);
            p2[l] = advancePhase(p2[l], d2[l]);
            p3[l] = advancePhase(p3[l], d3[l]);
            p4[l] = advancePhase(p4[l], d4[l]);
        }
        for (int l = 0; l < lanes; ++l)
        {
            left[i] += y[l] * gL[l];
            right[i] += y[l] * gR[l];
            if (mono != nullptr)
                mono[i] += y[l] * gM[l];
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

template <int lanes>
constexpr VoiceRenderer voiceRenderers[algorithmCount] = {
    renderVoices<0, lanes>, renderVoices<1, lanes>, renderVoices<2, lanes>, renderVoices<3, lanes>,
    renderVoices<4, lanes>, renderVoices<5, lanes>, renderVoices<6, lanes>, renderVoices<7, lanes>,
};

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
        renderGroup(voiceRenderers<4>[algorithm], k);
    if (k + 2 <= count)
    {
        renderGroup(voiceRenderers<2>[algorithm], k);
        k += 2;
    }
    if (k < count)
        renderGroup(voiceRenderers<1>[algorithm], k);
}

} // namespace nemra::dsp
