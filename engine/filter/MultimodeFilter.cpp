/*
 * Turns a filter type and its settings into the numbers that the filter models run on, and sets
 * up, clears and frees the per-channel state and delay memory. A table maps a type number to a
 * model plus three small options. prepare() stores the sample rate, sizes or frees the delays,
 * then clears the state. updateBlockValues() works out what the channels share, and
 * updateCoefficients() combines those results with a table row and a cutoff to fill one channel's
 * slots, so it has to run second. Breakpoint tables read through one segment lookup supply the
 * tuning curves.
 */
#include "engine/filter/MultimodeFilter.h"

#include "engine/filter/FilterMath.h"

#include <algorithm>
#include <cmath>

namespace nemra::dsp
{

namespace
{
using M = FilterModel;

// Takes plain ints so the table below stays readable. The casts are required, because brace
// initialisation rejects narrowing an int parameter to uint8_t; an option above 255 would wrap
// silently.
constexpr FilterTypeInfo row (FilterModel m, int a, int b, int c)
{
    return { m, (std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c };
}

// Log-interpolated Q tables (resonance breakpoints, Q values).
constexpr float kDampX[] = { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f, 1.0f };
// Paired index by index with kDampX. Entries must stay above zero, because logInterpolate divides
// by them and resonanceToDamping takes the reciprocal.
constexpr float kDampQ[] = { 0.5f, 1.196f, 1.564f, 1.956f, 2.557f, 3.344f, 4.373f, 6.254f, 9.779f, 20.91f, 40.0f, 300.0f };

constexpr float kAddBassX[] = { 0.0f, 0.3f, 0.57f, 0.9f, 1.0f };
constexpr float kAddBassQ[] = { 0.491f, 1.856f, 3.56f, 14.26f, 50.0f };

// Has no breakpoints of its own: it is read against kDampX, so it needs the same twelve entries,
// and moving a kDampX breakpoint shifts this curve too.
constexpr float kWspQ[] = { 1.343f, 1.685f, 2.053f, 2.456f, 2.937f, 3.516f, 4.355f, 5.45f, 7.621f, 13.44f, 24.0f, 60.0f };

// Breakpoints run from 0 to 100 here, not 0 to 1 as in kDampX, so the lookup value is resonance
// times 100.
constexpr float kBandRejectX[] = { 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f, 80.0f, 90.0f, 95.0f, 100.0f };
constexpr float kBandRejectQ[] = { 0.584f, 1.341f, 1.765f, 2.23f, 2.795f, 3.532f, 4.586f, 6.307f, 9.788f, 20.88f, 46.66f, 500.0f };
constexpr float kBandRejectWidth[] = { 1.0276f, 1.0285f, 1.0293f, 1.0303f, 1.0317f, 1.0334f, 1.0354f, 1.0374f, 1.0387f, 1.0391f, 1.0391f, 1.0394f };

// Comb bank, by variation x 100.
constexpr float kCombBankX[] = { 0.0f, 10.0f, 25.0f, 50.0f, 75.0f, 90.0f, 100.0f };
// Stored as one minus the coefficient that is used: updateCoefficients inverts it, so the 0
// entries from 90 upwards become a coefficient of 1.
constexpr float kCombBankDamping[] = { 1.0f, 0.943f, 0.838f, 0.607f, 0.282f, 0.0f, 0.0f };
// Frequencies in Hz, turned into one-pole coefficients for the current sample rate at lookup time.
constexpr float kCombBankLowBand[] = { 40.0f, 48.2f, 60.8f, 84.1f, 138.8f, 260.5f, 300.0f };
// Per-sample smoothing values that apply at 44100 Hz and are rescaled for other rates. They are
// read only when the first option is 1; the other variants use a polynomial instead.
constexpr float kCombBankSmoothing[] = { 0.0f, 0.04f, 0.12f, 0.315f, 0.603f, 0.827f, 1.0f };

// Exp MM / Exp BPF: rows by cutoff, columns by resonance x 100.
constexpr float kExpResoX[] = { 0.0f, 5.0f, 15.0f, 30.0f, 50.0f, 70.0f, 90.0f, 95.0f, 98.0f, 100.0f };

// Row k belongs to knob position (k + 1) / 10, so the first row is position 0.1 and the last is
// 1.0. Entries must not be zero, since the gain calculation divides by the interpolated result.
constexpr float kExpCutoffFactor[10][10] = {
    { 0.47f, 0.62f, 0.7634f, 1.0633f, 1.2375f, 1.3302f, 1.4254f, 1.4531f, 1.4733f, 1.4952f },
    { 0.8654f, 0.9777f, 1.1112f, 1.212f, 1.2802f, 1.3223f, 1.3634f, 1.3785f, 1.389f, 1.3969f },
    { 1.0956f, 1.1337f, 1.1865f, 1.2279f, 1.2568f, 1.2756f, 1.2955f, 1.3024f, 1.3078f, 1.3118f },
    { 1.1522f, 1.1691f, 1.1916f, 1.2105f, 1.2239f, 1.2324f, 1.2412f, 1.2445f, 1.2468f, 1.2486f },
    { 1.1397f, 1.1474f, 1.1578f, 1.1668f, 1.1731f, 1.1766f, 1.1807f, 1.1823f, 1.1835f, 1.1843f },
    { 1.1021f, 1.1057f, 1.1106f, 1.1147f, 1.1176f, 1.1192f, 1.1211f, 1.1218f, 1.1223f, 1.1226f },
    { 1.0543f, 1.0558f, 1.058f, 1.0599f, 1.0613f, 1.0619f, 1.0628f, 1.0631f, 1.0633f, 1.0635f },
    { 0.9943f, 0.995f, 0.996f, 0.9969f, 0.9975f, 0.9977f, 0.9981f, 0.9983f, 0.9984f, 0.9984f },
    { 0.9134f, 0.9136f, 0.9137f, 0.9142f, 0.9148f, 0.9145f, 0.915f, 0.915f, 0.915f, 0.9151f },
    { 0.7942f, 0.7936f, 0.7932f, 0.7931f, 0.7931f, 0.7929f, 0.793f, 0.7928f, 0.7929f, 0.7929f },
};

// Uses the same row and column grid as kExpCutoffFactor, so one pair of indices and fractions
// serves both tables. The last column stays slightly above zero even at full resonance.
constexpr float kExpDamping[10][10] = {
    { 9.091f, 6.143f, 4.027f, 2.1687f, 1.2728f, 0.7401f, 0.273f, 0.1517f, 0.07664f, 0.02445f },
    { 4.739f, 3.719f, 2.633f, 1.7992f, 1.1612f, 0.7043f, 0.2681f, 0.1446f, 0.06489f, 0.0088f },
    { 3.606f, 3.091f, 2.376f, 1.7141f, 1.1451f, 0.7084f, 0.2702f, 0.1436f, 0.06136f, 0.00326f },
    { 3.278f, 2.865f, 2.26f, 1.6603f, 1.1226f, 0.7008f, 0.2711f, 0.1453f, 0.06232f, 0.00339f },
    { 3.157f, 2.779f, 2.215f, 1.6402f, 1.1156f, 0.6998f, 0.2729f, 0.147f, 0.06427f, 0.00539f },
    { 3.094f, 2.735f, 2.191f, 1.6292f, 1.1126f, 0.7004f, 0.2758f, 0.1503f, 0.06774f, 0.0089f },
    { 3.075f, 2.723f, 2.187f, 1.6311f, 1.1177f, 0.7072f, 0.2832f, 0.1578f, 0.07524f, 0.01638f },
    { 3.076f, 2.728f, 2.197f, 1.6442f, 1.1321f, 0.7221f, 0.2985f, 0.1731f, 0.09059f, 0.03172f },
    { 3.112f, 2.763f, 2.233f, 1.6804f, 1.1681f, 0.7572f, 0.3335f, 0.2079f, 0.12535f, 0.06637f },
    { 3.315f, 2.952f, 2.403f, 1.8322f, 1.304f, 0.8797f, 0.4441f, 0.3132f, 0.22788f, 0.16706f },
};

// One value per cutoff row, independent of resonance. It is divided by the interpolated cutoff
// factor before it is used.
constexpr float kExpGain[10] = { 1.478f, 1.389f, 1.3146f, 1.2499f, 1.1862f, 1.1236f, 1.0645f, 0.9995f, 0.9165f, 0.7979f };

// Deduces the table size from the array type, so the count given to findSegment cannot drift from
// the table.
template <std::size_t N>
int segmentOf (const float (&x)[N], float v) noexcept
{
    return findSegment (x, (int) N, v);
}

// Interpolates geometrically: equal steps in v multiply the result by equal ratios, which suits Q
// values spanning 0.5 to 300. Both arrays must have the same length and y must be positive.
// Outside the table the fraction is clamped, so the end value is held.
template <std::size_t N>
float logInterpolate (const float (&x)[N], const float (&y)[N], float v) noexcept
{
    const int i = findSegment (x, (int) N, v);
    const float t = segmentFraction (x, i, v);
    return y[i - 1] * std::pow (y[i] / y[i - 1], t);
}

/** Position of a frequency on the cutoff knob's logarithmic scale (0 at 8.18 Hz, 1 at 22050 Hz). */
float knobPosition (float hz) noexcept
{
    return std::log (std::max (hz, 1.0f) / 8.175799f) / 7.89995f;
}
} // namespace

// The index is the filter type number, so inserting or reordering rows changes which filter an
// existing number selects. What the three options mean depends on the model: for the phasers the
// first is 2 to 8, one for each 6 in the name, while for the combs the second is 0 for the + types
// and 1 for the - types. Fewer rows than kNumFilterTypes would still compile and leave zeroed
// entries at the end.
const std::array<FilterTypeInfo, kNumFilterTypes> filterTypeTable = {
    row (M::LadderTap, 1, 0, 0),      //   0 MG Low 6
    row (M::LadderTap, 2, 0, 0),      //   1 MG Low 12
    row (M::LadderTap, 3, 0, 0),      //   2 MG Low 18
    row (M::LadderTap, 4, 0, 0),      //   3 MG Low 24
    row (M::OnePole, 0, 0, 0),        //   4 Low 6
    row (M::SvfCascade, 0, 1, 0),     //   5 Low 12
    row (M::SvfCascade, 0, 1, 1),     //   6 Low 18
    row (M::SvfCascade, 0, 2, 0),     //   7 Low 24
    row (M::OnePole, 1, 0, 0),        //   8 High 6
    row (M::SvfCascade, 2, 1, 0),     //   9 High 12
    row (M::SvfCascade, 2, 1, 1),     //  10 High 18
    row (M::SvfCascade, 2, 2, 0),     //  11 High 24
    row (M::SvfCascade, 1, 1, 0),     //  12 Band 12
    row (M::SvfCascade, 1, 2, 0),     //  13 Band 24
    row (M::SvfCascade, 3, 1, 0),     //  14 Peak 12
    row (M::SvfCascade, 3, 2, 0),     //  15 Peak 24
    row (M::SvfCascade, 4, 1, 0),     //  16 Notch 12
    row (M::SvfCascade, 4, 2, 0),     //  17 Notch 24
    row (M::DualSvf, 0, 2, 1),        //  18 LH 6
    row (M::DualSvf, 0, 2, 0),        //  19 LH 12
    row (M::DualSvf, 0, 1, 0),        //  20 LB 12
    row (M::DualSvf, 0, 3, 0),        //  21 LP 12
    row (M::DualSvf, 0, 4, 0),        //  22 LN 12
    row (M::DualSvf, 2, 1, 0),        //  23 HB 12
    row (M::DualSvf, 2, 3, 0),        //  24 HP 12
    row (M::DualSvf, 2, 4, 0),        //  25 HN 12
    row (M::DualSvf, 1, 3, 0),        //  26 BP 12
    row (M::DualSvf, 1, 4, 0),        //  27 BN 12
    row (M::DualSvf, 3, 3, 0),        //  28 PP 12
    row (M::DualSvf, 3, 4, 0),        //  29 PN 12
    row (M::DualSvf, 4, 4, 0),        //  30 NN 12
    row (M::SvfMorph, 1, 0, 1),       //  31 L/B/H 12
    row (M::SvfMorph, 2, 0, 1),       //  32 L/B/H 24
    row (M::SvfMorph, 1, 0, 3),       //  33 L/P/H 12
    row (M::SvfMorph, 2, 0, 3),       //  34 L/P/H 24
    row (M::SvfMorph, 1, 0, 4),       //  35 L/N/H 12
    row (M::SvfMorph, 2, 0, 4),       //  36 L/N/H 24
    row (M::SvfMorph, 1, 1, 3),       //  37 B/P/N 12
    row (M::SvfMorph, 2, 1, 3),       //  38 B/P/N 24
    row (M::Comb, 0, 0, 0),           //  39 Cmb +
    row (M::Comb, 0, 1, 0),           //  40 Cmb -
    row (M::Comb, 0, 0, 1),           //  41 Cmb L6+
    row (M::Comb, 0, 1, 1),           //  42 Cmb L6-
    row (M::Comb, 0, 0, 2),           //  43 Cmb H6+
    row (M::Comb, 0, 1, 2),           //  44 Cmb H6-
    row (M::Comb, 0, 0, 3),           //  45 Cmb HL6+
    row (M::Comb, 0, 1, 3),           //  46 Cmb HL6-
    row (M::Flanger, 0, 0, 0),        //  47 Flg +
    row (M::Flanger, 0, 1, 0),        //  48 Flg -
    row (M::Flanger, 0, 0, 1),        //  49 Flg L6+
    row (M::Flanger, 0, 1, 1),        //  50 Flg L6-
    row (M::Flanger, 0, 0, 2),        //  51 Flg H6+
    row (M::Flanger, 0, 1, 2),        //  52 Flg H6-
    row (M::Flanger, 0, 0, 3),        //  53 Flg HL6+
    row (M::Flanger, 0, 1, 3),        //  54 Flg HL6-
    row (M::Phaser, 2, 0, 0),         //  55 Phs 12+
    row (M::Phaser, 2, 1, 0),         //  56 Phs 12-
    row (M::Phaser, 4, 0, 0),         //  57 Phs 24+
    row (M::Phaser, 4, 1, 0),         //  58 Phs 24-
    row (M::Phaser, 6, 0, 0),         //  59 Phs 36+
    row (M::Phaser, 6, 1, 0),         //  60 Phs 36-
    row (M::Phaser, 8, 0, 0),         //  61 Phs 48+
    row (M::Phaser, 8, 1, 0),         //  62 Phs 48-
    row (M::Phaser, 8, 0, 1),         //  63 Phs 48L6+
    row (M::Phaser, 8, 1, 1),         //  64 Phs 48L6-
    row (M::Phaser, 8, 0, 2),         //  65 Phs 48H6+
    row (M::Phaser, 8, 1, 2),         //  66 Phs 48H6-
    row (M::Phaser, 8, 0, 3),         //  67 Phs 48HL6+
    row (M::Phaser, 8, 1, 3),         //  68 Phs 48HL6-
    row (M::FlangePhaser, 2, 0, 3),   //  69 FPhs 12HL6+
    row (M::FlangePhaser, 2, 1, 3),   //  70 FPhs 12HL6-
    row (M::ShelfEq, 0, 1, 0),        //  71 Low EQ 6
    row (M::ShelfEq, 0, 2, 0),        //  72 Low EQ 12
    row (M::ShelfEq, 1, 2, 0),        //  73 Band EQ 12
    row (M::ShelfEq, 2, 1, 0),        //  74 High EQ 6
    row (M::ShelfEq, 2, 2, 0),        //  75 High EQ 12
    row (M::RingMod, 1, 0, 0),        //  76 Ring Mod
    row (M::RingMod, 2, 0, 0),        //  77 Ring Modx2
    row (M::SampleHold, 0, 0, 0),     //  78 SampHold
    row (M::SampleHold, 1, 0, 0),     //  79 SampHold-
    row (M::CombBank, 0, 0, 0),       //  80 Combs
    row (M::CombBank, 1, 0, 0),       //  81 Allpasses
    row (M::CombBank, 2, 0, 0),       //  82 Reverb
    row (M::FrenchLowpass, 0, 0, 0),  //  83 French LP
    row (M::GermanLowpass, 0, 0, 0),  //  84 German LP
    row (M::AddBass, 0, 0, 0),        //  85 Add Bass
    row (M::Formant, 0, 0, 0),        //  86 Formant-I
    row (M::Formant, 1, 0, 0),        //  87 Formant-II
    row (M::Formant, 2, 0, 0),        //  88 Formant-III
    row (M::BandReject, 0, 0, 0),     //  89 Bandreject
    row (M::DistComb, 1, 0, 0),       //  90 Dist.Comb 1 LP
    row (M::DistComb, 1, 1, 0),       //  91 Dist.Comb 1 BP
    row (M::DistComb, 2, 0, 0),       //  92 Dist.Comb 2 LP
    row (M::DistComb, 2, 1, 0),       //  93 Dist.Comb 2 BP
    row (M::Scream, 0, 0, 0),         //  94 Scream LP
    row (M::Scream, 1, 0, 0),         //  95 Scream BP
    row (M::Wsp, 0, 0, 0),            //  96 Wsp
    row (M::DjMixer, 0, 0, 0),        //  97 DJ Mixer
    row (M::Diffusor, 0, 0, 0),       //  98 Diffusor
    row (M::MgLadder, 0, 0, 0),       //  99 MG Ladder
    row (M::AcidLadder, 0, 0, 0),     // 100 Acid Ladder
    row (M::EmsLadder, 0, 0, 0),      // 101 EMS Ladder
    row (M::MgDirty, 0, 0, 0),        // 102 MG Dirty
    row (M::PzSvf, 0, 0, 0),          // 103 PZ SVF
    row (M::Comb2, 0, 0, 0),          // 104 Comb 2
    row (M::ExpMultimode, 0, 0, 0),   // 105 Exp MM
    row (M::ExpBandpass, 0, 0, 0),    // 106 Exp BPF
    row (M::K35, 0, 0, 0),            // 107 K35
};

// Returns the upper index of the segment holding v, between 1 and n - 1, so x[i - 1] and x[i] are
// both valid when n is at least 2. A value exactly on a breakpoint belongs to the segment ending
// there: with 0, 10, 25, 50, the input 25 gives 2. Values outside the table get the first or last
// segment.
int findSegment (const float* x, int n, float v) noexcept
{
    int i = 1;
    while (i < n - 1 && v > x[i])
        ++i;
    return i;
}

// Expects i as returned by findSegment, that is, the upper end. Breakpoints must be strictly
// ascending or the division is by zero. Clamping makes out-of-range input hold the end value
// instead of extrapolating.
float segmentFraction (const float* x, int i, float v) noexcept
{
    return clampSafe ((v - x[i - 1]) / (x[i] - x[i - 1]), 0.0f, 1.0f);
}

// Damping is 1 / Q, so it falls as resonance rises: 2 at resonance 0 and about 0.0033 at 1. At
// 0.25, halfway between the 0.2 and 0.3 breakpoints, Q is sqrt(1.564 * 1.956), about 1.75, and the
// damping about 0.57.
float resonanceToDamping (float resonance) noexcept
{
    return 1.0f / logInterpolate (kDampX, kDampQ, clampSafe (resonance, 0.0f, 1.0f));
}

// Allocates, and drops any earlier contents. Lengths below 1 become 1, so the buffer is never
// empty after this call.
void FractionalDelay::prepare (int newLength)
{
    length = std::max (newLength, 1);
    buffer.assign ((std::size_t) length, 0.0f);
    position = 0;
    written = 0;
}

void FractionalDelay::release()
{
    // Swapping with a temporary hands the memory back; clearing the vector would leave its
    // capacity allocated.
    std::vector<float>().swap (buffer);
    length = 0;
    position = 0;
    written = 0;
}

// Passes the write position and the count of written samples along with the buffer, and keeps the
// length and allocation. The size comes from the vector itself, so a released line passes zero.
// The count restarts afterwards, so the next clear covers only later writes.
void FractionalDelay::clear() noexcept
{
    clearRecentWrites (buffer.data(), (int) buffer.size(), position, written);
    written = 0;
}

// Rounds up to a power of two so that positions can wrap with a bit mask instead of a modulo. A
// request for 6012 gives size 8192 and mask 8191, unless kRingMask is larger. The 64-bit
// comparison makes a negative request end at size 1, and the 2^30 limit stops the shift from
// overflowing.
void ShortDelay::setSize (int minSize) noexcept
{
    std::uint32_t size = 1;
    while ((std::int64_t) size < (std::int64_t) minSize && size < (1u << 30))
        size <<= 1;
    mask = std::max (size - 1, kRingMask);
    position = 0;
}

// The single place where a channel's running state is zeroed, and the only thing reset() calls, so
// a state member added to the channel has to be cleared here too or it would carry over from
// earlier audio.
void FilterChannelState::clear() noexcept
{
    svfA.clear();
    svfB.clear();
    formant.clear();
    onePoleP = onePoleQ = onePoleR = 0.0f;
    ladder = LadderState();
    polyLadder = PolyLadderState();
    allpass.fill (0.0f);
    delayA.clear();
    delayB.clear();
    ladderTap.clear();
    feedback = 0.0f;
    heldValue = 0.0f;
    holdPhase = 0.0f;
    ringPhase1 = ringPhase2 = 0.0;
    biquadZ1 = biquadZ2 = 0.0f;
    screamPrevious = 0.0f;
    for (auto& d : fractional)
        d.clear();
    combDamp.fill (0.0f);
    combLow.fill (0.0f);
    allpassHighPass.fill (0.0f);
    allpassSmooth.fill (0.0f);
}

MultimodeFilter::MultimodeFilter() = default;

// The sample rate is stored first because both delay branches compute lengths from it. Values in
// the block and coefficient arrays are not refreshed here, so both update methods must run again
// after a rate change.
void MultimodeFilter::prepare (float newSampleRate, bool withDelays)
{
    sampleRate = newSampleRate;
    if (withDelays)
        allocateDelays();
    else
        releaseDelays();
    reset();
}

void MultimodeFilter::allocateDelays()
{
    // At 48000 Hz this gives 4812 samples and the short length 2412. The extra samples on top of
    // the 0.1 s and 0.05 s leave a margin past the nominal delay.
    const int longLength = std::max (4, 8 + (int) (0.1f * sampleRate)) + 4;
    const int shortLength = std::max (4, 8 + (int) (0.05f * sampleRate)) + 4;

    for (auto& ch : channels)
    {
        ch.delayA.prepare (12 + (int) (0.13f * sampleRate));
        ch.delayB.prepare (12 + (int) (0.125f * sampleRate));
        ch.ladderTap.setSize (12 + (int) (0.125f * sampleRate));
        for (int i = 0; i < 12; ++i)
            ch.fractional[(std::size_t) i].prepare (i < 8 ? longLength : shortLength);
    }
}

void MultimodeFilter::releaseDelays()
{
    for (auto& ch : channels)
    {
        ch.delayA.release();
        ch.delayB.release();
        // The ladder tap is sized on this path as well, so its mask follows the sample rate even
        // when the other delays are freed.
        ch.ladderTap.setSize (12 + (int) (0.125f * sampleRate));
        for (auto& line : ch.fractional)
            line.release();
    }
}

void MultimodeFilter::reset() noexcept
{
    for (auto& ch : channels)
        ch.clear();
}

bool MultimodeFilter::delaysReady() const noexcept
{
    // One channel can answer for the rest, because allocateDelays and releaseDelays treat the
    // channels alike.
    return channels[0].delayA.isPrepared();
}

// Computes the values that do not depend on cutoff or filter type. The sample rate and cutoff
// limit are stored first because prewarpAt is handed the block further down.
void MultimodeFilter::updateBlockValues (const FilterSettings& s) noexcept
{
    const float fs = sampleRate;
    block.sampleRate = fs;
    block.maxCutoff = 0.49f * fs;

    // The input gain is the fourth power of 1 + drive, reached by squaring twice: drive 0 gives 1
    // and drive 1 gives 16, about 24 dB.
    const float d = 1.0f + s.drive;
    const float d2 = d * d;
    block.inputGain = d2 * d2;

    const float r = s.resonance;
    block.damping = resonanceToDamping (r);
    // A gentler curve than the table-based damping: it starts at 2 for zero resonance and settles
    // just above 1 at full resonance, so it never nears zero over that range.
    block.cascadeDamping = 1.0f / (1.0f - 0.5f * std::exp (-8.333334f * r));
    // Clamped copies for table lookups and curve formulas in updateCoefficients. The formulas
    // below still use the raw settings.
    block.rc = clampSafe (r, 0.0f, 1.0f);
    block.vc = clampSafe (s.variation, 0.0f, 1.0f);
    // An exponential sweep: variation 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20 kHz. It must
    // precede the next line, which prewarps it.
    block.variationHz = 20.0f * std::pow (1000.0f, s.variation);
    block.variationTan = prewarpAt (block.variationHz, block);
    block.ladderTapGain = 1.0f + 4.0f * r * s.variation;
    // Variation cancels the resonance-dependent gain drop: at resonance 1 the factor is 1 / 5.08,
    // about 0.2, for variation 0, and exactly 1 for variation 1.
    block.cascadeGain = (1.0f + 4.08f * r * s.variation) / (1.0f + 4.08f * r);
    block.mgLadderGain = std::pow (1.0f + 4.08f * r, 0.8f);
    block.mgDirtyGain = 0.9f * std::pow (1.0f + 4.0f * r, 0.39f);
    block.loopBound = LoopBound (r);
    // Runs from 1 to 4, two octaves, with variation 0.5 giving exactly one octave.
    block.ringRatio = std::pow (2.0, 2.0 * (double) s.variation);
}

// Fills one channel's slots for the given cutoff T in Hz. The meaning of a slot changes with the
// model, and slots a case does not write keep their old values, so code for one model must not
// read a slot that only another model sets. Needs current block values.
void MultimodeFilter::updateCoefficients (const FilterSettings& s, const FilterTypeInfo& row, int channel, float T) noexcept
{
    auto& c = coeffs[(std::size_t) channel].c;
    const float fs = sampleRate;
    const float rc = block.rc;
    const float vc = block.vc;

    switch (row.model)
    {
        case M::DualSvf:
            // Scales the shared damping down by a factor of 1 / 1.15.
            c[1] = 0.86956525f * block.damping;
            // Places the second frequency by variation on a logarithmic scale, from 8.18 Hz up to
            // about 13.2 kHz.
            c[9] = prewarpAt (8.175799f * std::exp (7.386453f * vc), block);
            break;

        case M::Comb:
        case M::Flanger:
        case M::Phaser:
        case M::Comb2:
        {
            // Constant at 0.505 up to the middle of the cutoff scale, about 425 Hz, then rising
            // linearly to 0.545 at the top.
            c[0] = 0.505f + 0.08f * std::max (0.0f, knobPosition (T) - 0.5f);
            if (row.optionC == 3)
            {
                // With option 3 two corner frequencies move apart as variation grows. At variation
                // 0, w is 1 and they sit close together, near 95 Hz and 87 Hz. At variation 1, w
                // is 0 and they are requested at 8.18 Hz and about 22050 Hz.
                const float w = (1.0f - vc) * (1.0f - vc);
                c[8] = prewarpAt (8.175799f * std::exp (7.89995f * clampSafe (0.31f * w, 0.0f, 1.0f)), block);
                const float u = 0.7f * w > 1.0f ? 0.0f : std::min (1.0f - 0.7f * w, 1.0f);
                c[9] = prewarpAt (8.175799f * std::exp (7.89995f * u), block);
            }
            else
            {
                // Squaring gives finer control at the low end: variation 0.5 lands at a quarter of
                // the scale, about 59 Hz.
                c[9] = prewarpAt (8.175799f * std::exp (7.89995f * std::min (vc * vc, 1.0f)), block);
            }
            // A length in samples that shrinks exponentially with variation: at 48000 Hz it goes
            // from about 5870 at 0 to about 3.6 at 1. The longest, 0.1223 s, is the period of 8.18
            // Hz and lies just under the 0.125 s used in allocateDelays, so change them together.
            c[10] = std::max (1.0f, std::pow (1620.0f, -vc) * fs * 0.1223f);
            break;
        }

        case M::CombBank:
        {
            const float p = 100.0f * vc;
            const int i = segmentOf (kCombBankX, p);
            const float f = segmentFraction (kCombBankX, i, p);
            // The polynomial weights sum to 1, so both variants reach exactly 1 at full variation.
            // In the table variant, variation 0.5 gives p = 50, which ends segment 3, so f is 1
            // and q is 0.315.
            const float q = row.optionA == 1
                ? kCombBankSmoothing[i - 1] + f * (kCombBankSmoothing[i] - kCombBankSmoothing[i - 1])
                : clampSafe (0.5f * vc + 0.45f * vc * vc + 0.05f * std::pow (vc, 8.0f), 0.0f, 1.0f);
            // Rescales a per-sample value defined at 44100 Hz so the decay per second stays the
            // same: 0.315 becomes about 0.56 at 88200 Hz.
            c[4] = q >= 1.0f ? 1.0f : std::pow (q, 44100.0f / fs);
            c[6] = 1.0f - (kCombBankDamping[i - 1] + f * (kCombBankDamping[i] - kCombBankDamping[i - 1]));
            c[5] = 1.0f - std::exp (-2.0f * kPi * (kCombBankLowBand[i - 1] + f * (kCombBankLowBand[i] - kCombBankLowBand[i - 1])) / fs);
            // Stays below 1 even at full resonance. It has to be set before the next line, which
            // may copy it.
            c[1] = 0.987f * rc;
            c[7] = row.optionA == 1 ? c[1] : 0.5f;
            // The limit keeps the tangent's argument below half pi at very low sample rates.
            c[8] = std::tan (kPi * std::min (0.49f * fs, 141.06f) / fs);
            break;
        }

        case M::AddBass:
            c[1] = 1.0f / logInterpolate (kAddBassX, kAddBassQ, rc);
            // Maps the clamped cutoff position onto its own exponential range, from 35.76 to about
            // 20100.
            c[0] = 35.76f * std::exp (6.3318f * clampSafe (knobPosition (T), 0.0f, 1.0f));
            break;

        case M::BandReject:
        {
            const float p = 100.0f * rc;
            const int i = segmentOf (kBandRejectX, p);
            const float f = segmentFraction (kBandRejectX, i, p);
            // Interpolates 1 / Q linearly, unlike logInterpolate, which works on Q geometrically.
            // At resonance 0.05 it averages 1 / 0.584 and 1 / 1.341, giving about 1.23.
            c[1] = 1.0f / kBandRejectQ[i - 1] + f * (1.0f / kBandRejectQ[i] - 1.0f / kBandRejectQ[i - 1]);
            c[0] = std::exp (3.67f * vc) * (kBandRejectWidth[i - 1] + f * (kBandRejectWidth[i] - kBandRejectWidth[i - 1]));
            break;
        }

        case M::Wsp:
            c[1] = 1.0f / logInterpolate (kDampX, kWspQ, rc);
            // Rises from 0.79 to 0.86 at half resonance and stays flat above that.
            c[3] = 0.79f + 0.14f * std::min (rc, 0.5f);
            c[0] = 1.055f - 0.045f * rc;
            break;

        case M::ExpMultimode:
        case M::ExpBandpass:
        {
            const float b = knobPosition (T);
            float a, cc;
            if (b >= 0.05f)
            {
                // Converts the knob position to a row coordinate: 0.1 becomes 0 and 1.0 becomes 9.
                // Position 0.55 becomes 4.5, halfway between rows 4 and 5.
                cc = (std::min (b, 1.0f) - 0.1f) * 10.0f;
                a = clampSafe (cc, 0.0f, 9.0f);
            }
            else
            {
                // Very low cutoffs use row 0 alone, because the negative cc makes the fraction
                // clamp to 0.
                a = 0.0f;
                cc = -0.5f;
            }
            // Capped at 8 so that row i + 1 exists. At the top of the range i is 8 and the
            // fraction is 1, which selects row 9 exactly.
            const int i = std::min ((int) a, 8);
            const float fr = clampSafe (cc - (float) i, 0.0f, 1.0f);
            const float p = 100.0f * rc;
            // Shifts the upper index from the lookup to the lower column, so j + 1 stays inside
            // the table; segmentFraction still needs the upper one.
            const int j = segmentOf (kExpResoX, p) - 1;
            const float fp = segmentFraction (kExpResoX, j + 1, p);

            auto bilinear = [&] (const float (&m)[10][10])
            {
                return lerp (fr, lerp (fp, m[i][j], m[i][j + 1]), lerp (fp, m[i + 1][j], m[i + 1][j + 1]));
            };
            c[0] = bilinear (kExpCutoffFactor);
            c[1] = bilinear (kExpDamping);
            // Depends on c[0] from just above. At position 0.55 and resonance 0.4, c[0] is about
            // 1.143 and the gain 1.155, so w is about 1.01.
            const float w = lerp (fr, kExpGain[i], kExpGain[i + 1]) / c[0];
            c[2] = 0.908f * w;
            // The cap matters at low cutoff with low resonance: the first table entries give w =
            // 1.478 / 0.47, about 3.14, and 0.908 * w * w would be near 9.
            c[3] = std::min (0.908f * w * w, 4.0f);
            break;
        }

        // Other models get no coefficients from this method, and their slots are left as they
        // were.
        default:
            break;
    }
}

} // namespace nemra::dsp
