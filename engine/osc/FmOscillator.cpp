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

template <int algorithm>
void renderVoice(FmOscillator::Voice& v, const Operators& op, double inc, float gL, float gR, float gM,
                 float* left, float* right, float* mono, int n) noexcept
{
    const float* sine = sineTable().data();
    const double d1 = op.r1 * inc, d2 = op.r2 * inc, d3 = op.r3 * inc, d4 = op.r4 * inc;
    for (int i = 0; i < n; ++i)
    {
        const float o4 = sineAt(sine, v.phase4 + (double) (op.feedback * (v.fb1 + v.fb2)));
        v.fb2 = v.fb1;
        v.fb1 = o4;
        const float m4 = op.i4 * o4;

        float o1, o2, o3;
        if constexpr (algorithm == 0)
        {
            o3 = sineAt(sine, v.phase3 + (double) m4);
            o2 = sineAt(sine, v.phase2 + (double) (op.i3 * o3));
            o1 = sineAt(sine, v.phase1 + (double) (op.i2 * o2));
        }
        else if constexpr (algorithm == 1)
        {
            o3 = sineAt(sine, v.phase3);
            o2 = sineAt(sine, v.phase2 + (double) (op.i3 * o3 + m4));
            o1 = sineAt(sine, v.phase1 + (double) (op.i2 * o2));
        }
        else if constexpr (algorithm == 2)
        {
            o3 = sineAt(sine, v.phase3 + (double) m4);
            o2 = sineAt(sine, v.phase2);
            o1 = sineAt(sine, v.phase1 + (double) (op.i2 * o2 + op.i3 * o3));
        }
        else if constexpr (algorithm == 3)
        {
            o3 = sineAt(sine, v.phase3);
            o2 = sineAt(sine, v.phase2);
            o1 = sineAt(sine, v.phase1 + (double) (op.i2 * o2 + op.i3 * o3 + m4));
        }
        else if constexpr (algorithm == 4)
        {
            o3 = sineAt(sine, v.phase3 + (double) m4);
            o2 = sineAt(sine, v.phase2);
            o1 = sineAt(sine, v.phase1 + (double) (op.i2 * o2));
        }
        else if constexpr (algorithm == 5)
        {
            o3 = sineAt(sine, v.phase3 + (double) m4);
            o2 = sineAt(sine, v.phase2 + (double) m4);
            o1 = sineAt(sine, v.phase1 + (double) m4);
        }
        else if constexpr (algorithm == 6)
        {
            o3 = sineAt(sine, v.phase3 + (double) m4);
            o2 = sineAt(sine, v.phase2);
            o1 = sineAt(sine, v.phase1);
        }
        else
        {
            o3 = sineAt(sine, v.phase3);
            o2 = sineAt(sine, v.phase2);
            o1 = sineAt(sine, v.phase1);
        }

        const float y = (o1 + op.g2 * o2 + op.g3 * o3 + op.g4 * o4) * op.scale;
        v.phase1 = advancePhase(v.phase1, d1);
        v.phase2 = advancePhase(v.phase2, d2);
        v.phase3 = advancePhase(v.phase3, d3);
        v.phase4 = advancePhase(v.phase4, d4);
        left[i] += y * gL;
        right[i] += y * gR;
        if (mono != nullptr)
            mono[i] += y * gM;
    }
}

using VoiceRenderer = void (*)(FmOscillator::Voice&, const Operators&, double, float, float, float, float*, float*,
                               float*, int) noexcept;

constexpr VoiceRenderer voiceRenderers[algorithmCount] = {
    renderVoice<0>, renderVoice<1>, renderVoice<2>, renderVoice<3>,
    renderVoice<4>, renderVoice<5>, renderVoice<6>, renderVoice<7>,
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

    const VoiceRenderer renderer = voiceRenderers[algorithm];
    for (int k = 0; k < count; ++k)
    {
        const float inc = settings.increment * std::exp2(unisonSemitones(settings, k, count, randoms.data()) / 12.0f);
        renderer(voices[(size_t) k], op, (double) inc, gains.left[(size_t) k], gains.right[(size_t) k],
                 gains.mono[(size_t) k], left, right, mono, n);
    }
}

} // namespace nemra::dsp
