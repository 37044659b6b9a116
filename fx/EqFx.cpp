/*
 * Runs each channel through a low-band and a high-band biquad in series. Once per block process()
 * keeps a dry copy, has design() turn the modulated band values into coefficients, filters in
 * place and hands both signals to mixDryWet(). design() remembers the values it last worked from,
 * so a block with unchanged settings reuses the coefficients.
 */
#include "fx/EqFx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra::fx
{

namespace
{

enum Param
{
    kLevel = 1,
    // These must stay consecutive and in this order: design() copies kFreq1 to kType2 into slots 0
    // to 7 by subtracting kFreq1.
    kFreq1 = 3, kGain1, kReso1, kType1,
    kFreq2, kGain2, kReso2, kType2
};

// Design types of the choices "Shelf", "Peak", "High Pass" / "Low Pass".
constexpr std::array<int, 3> lowBandTypes { dsp::biquadLowShelf, dsp::biquadPeak, dsp::biquadHighPass };
constexpr std::array<int, 3> highBandTypes { dsp::biquadHighShelf, dsp::biquadPeak, dsp::biquadLowPass };

int choiceIndex (float value) noexcept
{
    return std::clamp ((int) value, 0, 2);
}

} // namespace

EqFx::EqFx (std::uint32_t id_)
    : FxUnit (FxType::Equalizer, id_)
{
}

float EqFx::bandQ (float resoPercent, bool shelf) noexcept
{
    const float r = std::clamp (resoPercent * 0.01f, 0.0f, 1.0f);
    const float r2 = r * r;
    // At 50 percent r is 0.5: a shelf gets 0.4 + 1.73 x 0.125 = 0.616, the other types 0.1 + 20 x
    // 0.0625 = 1.35.
    return shelf ? 0.4f + 1.73f * r2 * r : 0.1f + 20.0f * r2 * r2;
}

float EqFx::bandResonance (float q, bool shelf) noexcept
{
    const float r = shelf ? std::cbrt (std::max (q - 0.4f, 0.0f) / 1.73f) : std::sqrt (std::sqrt (std::max (q - 0.1f, 0.0f) / 20.0f));
    return 100.0f * std::min (r, 1.0f);
}

void EqFx::reset()
{
    for (auto& s : sections)
        s.clear();
}

void EqFx::design() noexcept
{
    std::array<float, 9> now;
    for (int p = kFreq1; p <= kType2; ++p)
        now[(size_t) (p - kFreq1)] = modulatedValue (p);
    // Slot 8 follows the eight parameters, so a changed sample rate also forces a new design.
    now[8] = (float) sampleRate;

    if (designed && now == designedFor)
        return;

    designedFor = now;
    designed = true;

    const auto fs = (float) sampleRate;
    const int lowChoice = choiceIndex (now[kType1 - kFreq1]);
    const int highChoice = choiceIndex (now[kType2 - kFreq1]);

    dsp::BiquadCoeffs low, high;
    dsp::designBiquad (low, lowBandTypes[(size_t) lowChoice], now[kFreq1 - kFreq1],
                       bandQ (now[kReso1 - kFreq1], lowChoice == 0), now[kGain1 - kFreq1], fs);
    dsp::designBiquad (high, highBandTypes[(size_t) highChoice], now[kFreq2 - kFreq1],
                       bandQ (now[kReso2 - kFreq1], highChoice == 0), now[kGain2 - kFreq1], fs);

    // Only the coefficients are replaced; the filter states carry on, so a moved knob does not
    // restart the sections from zero.
    sections[0].c = low;
    sections[1].c = high;
    sections[2].c = low;
    sections[3].c = high;
}

void EqFx::process (float* left, float* right, int n, const FxContext&)
{
    std::memcpy (dryL.data(), left, sizeof (float) * (size_t) n);
    std::memcpy (dryR.data(), right, sizeof (float) * (size_t) n);

    design();

    for (int i = 0; i < n; ++i)
    {
        left[i] = sections[1].tick (sections[0].tick (left[i]));
        right[i] = sections[3].tick (sections[2].tick (right[i]));
    }

    // The Mix is fixed at 100: only the Level acts.
    mixDryWet (dryL.data(), dryR.data(), left, right, n, 100.0f, modulatedValue (kLevel), 0);
}

} // namespace nemra::fx
