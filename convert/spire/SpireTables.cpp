/*
 * Turns the raw numbers of a Spire preset into names, modulation routes, amounts and sync choices.
 * A choice code goes through choiceRow to a row of a name list, and collectRoutes uses those names
 * to flatten envelope, LFO and matrix settings into one list that isTargetModulated can search.
 * Amounts and knob positions are read from tables, through lerpTable for freely spaced points and
 * twentiethsTable for 21 even steps. The name lists are built on first use and stay constant, so
 * the functions need no call order.
 */
#include "convert/spire/SpireTables.h"

#include "fx/FxUnit.h"

#include <algorithm>
#include <cmath>

namespace nemra::spire
{

namespace
{

// Preset values are floats, and 0.001f widened to double is about 0.00100000005, just above the
// bound 0.001. Without this slack it would land in row 1 instead of row 0.
constexpr double kChoiceTolerance = 0.0000002;

// A name's position is its row, so the order must not change: "off" is row 0, Osc1 row 1, Env1 row
// 5, LFO1 row 9 and Velocity row 13. The total must stay equal to kNumSources, which the lookups
// use as their limit.
std::vector<std::string> makeSourceNames()
{
    std::vector<std::string> names { "off" };
    for (const char* family : { "Osc", "Env", "LFO" })
        for (int n = 1; n <= 4; ++n)
            names.push_back (family + std::to_string (n));
    for (const char* name : { "Velocity", "KeyFollow", "Random_Bipolar", "PitchWheel", "ModWheel", "Aftertouch",
                              "FootPedal", "Breath", "Expression", "Sustain", "Stepper1", "Stepper2", "ArpStep",
                              "Mod1", "Mod2", "Mod3", "Mod4", "Random_Unipolar", "Constant_10%", "Constant_50%" })
        names.push_back (name);
    return names;
}

// Position is the row here too, and the total must equal kNumTargets (230). Inserting a name
// shifts the meaning of each later code: Osc1_Amp is row 1, Osc1_Pitch row 5, Cutoff_1 row 45 and
// Slot1_Amt1 row 155.
std::vector<std::string> makeTargetNames()
{
    std::vector<std::string> names { "off" };
    const auto add = [&names] (std::initializer_list<const char*> list)
    {
        for (const char* name : list)
            names.push_back (name);
    };

    for (int n = 1; n <= 4; ++n)
        names.push_back ("Osc" + std::to_string (n) + "_Amp");
    for (int n = 1; n <= 4; ++n)
        for (const char* item : { "Pitch", "CtrlA", "CtrlB", "Phase", "WTMix", "Detune", "Density", "Wide", "Pan", "Send2FL" })
            names.push_back ("Osc" + std::to_string (n) + "_" + item);
    add ({ "Cutoff_1", "Reso_1", "Cutoff_2", "Reso_2", "Filt_Balance" });
    for (int e = 1; e <= 4; ++e)
        for (const char* item : { "Att", "Dec", "Sus", "Slt", "Sll", "Rel", "Amt1", "Amt2" })
            names.push_back ("Env" + std::to_string (e) + "_" + item);
    for (int l = 1; l <= 4; ++l)
        for (const char* item : { "Rate", "Sym", "Phase", "Form", "Amp", "Amt1", "Amt2" })
            names.push_back ("LFO" + std::to_string (l) + "_" + item);
    add ({ "Shp_Drive", "Shp_Bit", "Shp_S.Rate", "Shp_HiCut", "Shp_LowCut", "Shp_DryWet" });
    add ({ "Phs_Freq", "Phs_F.Back", "Phs_Spread", "Phs_Rate", "Phs_Depth", "Phs_DryWet" });
    add ({ "Chr_Delay", "Chr_FBack", "Chr_Rate", "Chr_Depth", "Chr_Wide", "Chr_HiCut", "Chr_LowCut", "Chr_DryWet" });
    add ({ "Del_DelayL", "Del_DelayR", "Del_F.Back", "Del_Color", "Del_Wide", "Del_Modulate", "Del_Rate", "Del_DryWet" });
    add ({ "Rev_Predelay", "Rev_Decay", "Rev_Damp", "Rev_Color", "Rev_Wide", "Rev_DryWet" });
    add ({ "X-Comp", "Main_Volume" });
    add ({ "EQ_Low_Freq", "EQ_Low_Q", "EQ_Low_Level", "EQ_Mid_Freq", "EQ_Mid_Q", "EQ_Mid_Level", "EQ_Hi_Freq", "EQ_Hi_Q",
           "EQ_Hi_Level" });
    for (int s = 1; s <= 15; ++s)
        for (int j = 1; j <= 4; ++j)
            names.push_back ("Slot" + std::to_string (s) + "_Amt" + std::to_string (j));
    add ({ "Gate", "Swing", "Mod1", "Mod2", "Mod3", "Mod4", "Glide", "Stepp1_Rate", "Stepp2_Rate" });
    for (int n = 1; n <= 4; ++n)
        names.push_back ("Osc" + std::to_string (n) + "_Wave");
    add ({ "AllOsc_Pitch", "AllLFO_Rate" });
    return names;
}

// The static list is built once, on the first call, and lives until the program ends, so
// references to its names stay valid for callers.
const std::vector<std::string>& sourceNames()
{
    static const auto names = makeSourceNames();
    return names;
}

const std::vector<std::string>& targetNames()
{
    static const auto names = makeTargetNames();
    return names;
}

constexpr const char* kNoteLengths[] = { "16/1", "8/1", "4/1", "2/1", "1/1", "3/4", "2/3", "1/2", "3/8", "1/3", "1/4",
                                         "3/16", "1/6", "1/8", "3/32", "1/12", "1/16", "3/64", "1/24", "1/32", "1/64" };

// Here x runs 0..1, not in thousandths, so this table suits lerpTable and not knob, which
// multiplies by 1000. The same holds for the pitch and cutoff tables below.
constexpr KnobPoint kVelocityCurve[] = {
    { 0.0 / 127, 0.0 },       { 1.0 / 127, 0.0014 },   { 8.0 / 127, 0.0122 },   { 16.0 / 127, 0.0279 },
    { 24.0 / 127, 0.0469 },   { 32.0 / 127, 0.0703 },  { 40.0 / 127, 0.0975 },  { 48.0 / 127, 0.1294 },
    { 56.0 / 127, 0.1674 },   { 64.0 / 127, 0.2097 },  { 72.0 / 127, 0.2612 },  { 80.0 / 127, 0.3179 },
    { 88.0 / 127, 0.3867 },   { 96.0 / 127, 0.4663 },  { 100.0 / 127, 0.5107 }, { 104.0 / 127, 0.5633 },
    { 112.0 / 127, 0.6765 },  { 120.0 / 127, 0.83 },   { 127.0 / 127, 1.0 },
};

constexpr float kDepth[] = { 0.0f,      0.0168043f, 0.0342137f, 0.0511403f, 0.0697746f, 0.088482f, 0.10837f,
                             0.129452f, 0.152861f,  0.17863f,   0.206229f,  0.236826f,  0.271619f, 0.311271f,
                             0.355893f, 0.407964f,  0.470682f,  0.548653f,  0.648695f,  0.790955f, 1.00096f };

constexpr KnobPoint kPitchAll[] = { { 0, 0 },        { 0.04, 1.7 },    { 0.1, 4.29 },  { 0.2, 8.79 },
                                    { 0.3, 13.71 },  { 0.4, 19.4 },    { 0.5, 26.15 }, { 0.6, 34.45 },
                                    { 0.7, 45.15 },  { 0.8, 59.65 },   { 0.9, 74.15 }, { 1.0, 88.65 } };

// Values at steps of 0.05, far flatter at first than kPitchAll: an amount of 0.5 gives 5.184 here
// and 26.15 there.
constexpr double kPitchOne[] = { 0,      0.033,  0.133,  0.232,  0.331,  0.463,  0.694,  1.089,  1.844,  3.116, 5.184,
                                 8.43,   14.409, 23.428, 35.081, 49.017, 64.419, 80.194, 95.968, 111.592, 127.005 };

constexpr KnobPoint kCutoff[] = { { 0, 0 },       { 0.1, 0.045 }, { 0.2, 0.115 }, { 0.25, 0.155 }, { 0.4, 0.275 },
                                  { 0.5, 0.365 }, { 0.6, 0.46 },  { 0.75, 0.62 }, { 0.9, 0.82 },   { 1.0, 0.95 } };

/** Linear over 21 values at 0, 0.05, ... 1; the last value beyond 1. */
template <typename T>
double twentiethsTable (const T (&values)[21], double x) noexcept
{
    // Written as a negated comparison so that NaN also takes the first value instead of reaching
    // the cast to int.
    if (! (x > 0.0))
        return values[0];
    if (x >= 1.0)
        return values[20];
    const double pos = x * 20.0;
    // Just below 1, x * 20 can round up to 20; the cap keeps i + 1 inside the table. For x =
    // 0.525, pos is 10.5 and the result lies halfway between values 10 and 11.
    const int i = std::min ((int) pos, 19);
    return values[i] + (pos - i) * (values[i + 1] - values[i]);
}

float sign (float c) noexcept
{
    return c > 0.0f ? 1.0f : (c < 0.0f ? -1.0f : 0.0f);
}

// Tries each length in three variants and returns the smallest error. If beats is zero, negative
// or NaN, no error compares as smaller, so `best` keeps what the caller put in it.
double findBest (double beats, int count, const std::function<double (int, int)>& length, SyncChoice& best) noexcept
{
    double bestErr = 1e9;
    for (int e = 0; e < count; ++e)
        for (int variant = 0; variant < 3; ++variant)
        {
            // The log of the ratio measures distance in proportion, so half and double the wanted
            // length count as equally far off.
            const double err = std::abs (std::log (length (e, variant) / beats));
            // The small margin makes near-ties keep the earlier candidate, whatever the rounding.
            if (err < bestErr - 1e-9)
            {
                bestErr = err;
                best = { e, variant };
            }
        }
    return bestErr;
}

} // namespace

// NaN fails each comparison and gives the last row; an empty list gives 0.
int choiceRow (double v, std::span<const double> bounds) noexcept
{
    const int n = (int) bounds.size();
    for (int k = 0; k < n; ++k)
        if (v <= bounds[(size_t) k] + kChoiceTolerance)
            return k;
    return std::max (n - 1, 0);
}

// Row k has the bound (k + 1) / 1000, so Cutoff_1, row 45, has the code 0.046. NaN gives row 0,
// unlike the overload above.
int choiceRow (double v, int rows) noexcept
{
    if (rows <= 1 || ! (v > 0.001 + kChoiceTolerance))
        return 0;
    if (v > (rows - 1) / 1000.0 + kChoiceTolerance)
        return rows - 1;

    // Starts up to two rows low, since rounding may push the product either way, and the loop then
    // climbs to the exact row. For 0.005 it starts at 2 or 3 and stops at 4. The range checks
    // above keep the cast to int within bounds.
    int k = std::max (0, (int) std::floor (v * 1000.0) - 2);
    while (k < rows - 1 && v > (k + 1) / 1000.0 + kChoiceTolerance)
        ++k;
    return k;
}

double lerpTable (double x, std::span<const KnobPoint> points) noexcept
{
    if (points.empty())
        return 0.0;
    // The negated test sends NaN to the first y.
    if (! (x > points.front().x))
        return points.front().y;
    if (x > points.back().x)
        return points.back().y;

    for (size_t i = 1; i < points.size(); ++i)
    {
        if (x <= points[i].x)
        {
            const auto& a = points[i - 1];
            const auto& b = points[i];
            const double span = b.x - a.x;
            // Two points with the same x would divide by zero, so the second one's y is taken.
            return span > 0.0 ? a.y + (x - a.x) / span * (b.y - a.y) : b.y;
        }
    }
    return points.back().y;
}

double knob (double v, std::span<const KnobPoint> points) noexcept
{
    return lerpTable (v * 1000.0, points);
}

const std::string& sourceName (double code)
{
    // choiceRow returns 0..kNumSources - 1 for any code, so the index is valid as long as the list
    // has that many names.
    return sourceNames()[(size_t) choiceRow (code, kNumSources)];
}

const std::string& targetName (double code)
{
    return targetNames()[(size_t) choiceRow (code, kNumTargets)];
}

const std::string& sourceNameAt (int row)
{
    return sourceNames()[(size_t) std::clamp (row, 0, kNumSources - 1)];
}

const std::string& targetNameAt (int row)
{
    return targetNames()[(size_t) std::clamp (row, 0, kNumTargets - 1)];
}

// The table covers only the magnitude, and the sign is put back afterwards: 0.5 gives 0.206 and
// -0.5 gives -0.206.
float depthCurve (float c) noexcept
{
    return sign (c) * (float) twentiethsTable (kDepth, std::abs ((double) c));
}

std::span<const KnobPoint> velocityCurve() noexcept
{
    return kVelocityCurve;
}

// "3/16" gives 4 * 3 / 16 = 0.75 beats. Each number ends at its first non-digit, so a suffix after
// the denominator is ignored.
double noteBeats (std::string_view text)
{
    const auto slash = text.find ('/');
    if (slash == std::string_view::npos)
        return 1.0;

    const auto number = [] (std::string_view s)
    {
        double v = 0.0;
        for (char ch : s)
        {
            if (ch < '0' || ch > '9')
                break;
            v = v * 10.0 + (ch - '0');
        }
        return v;
    };
    return 4.0 * number (text.substr (0, slash)) / std::max (number (text.substr (slash + 1)), 1.0);
}

// "1/4" is row 10, so its code is 0.011; code 0 gives "16/1".
const std::string& noteLengthName (double code)
{
    static const auto names = []
    {
        std::vector<std::string> v;
        for (const char* n : kNoteLengths)
            v.emplace_back (n);
        return v;
    }();
    return names[(size_t) choiceRow (code, (int) names.size())];
}

// Missing parameters fall back to neutral values: target code 0 is "off", and 0.5 is the centre of
// an amount. Routes with a centred amount are still listed; isTargetModulated filters them out.
std::vector<Route> collectRoutes (const Params& params)
{
    const auto value = [&params] (const std::string& name, float fallback)
    {
        const auto it = params.find (name);
        return it == params.end() ? fallback : it->second;
    };

    std::vector<Route> routes;
    for (const char* p : { "env", "lfo" })
    {
        const std::string prefix = p;
        const std::string source = prefix == "env" ? "Env" : "LFO";
        for (int n = 1; n <= 4; ++n)
            for (int i = 1; i <= 2; ++i)
            {
                const auto base = prefix + std::to_string (n);
                const auto& target = targetName (value (base + "_target" + std::to_string (i), 0.0f));
                if (target == "off")
                    continue;
                routes.push_back ({ source + std::to_string (n), target, base + "." + std::to_string (i),
                                    value (base + "_amt" + std::to_string (i), 0.5f),
                                    value (base + "_vel" + std::to_string (i), 0.5f) });
            }
    }

    for (int s = 1; s <= 15; ++s)
    {
        const auto slot = "slot" + std::to_string (s);
        if (params.find (slot + "_Src1") == params.end())
            continue;

        const auto& src1 = sourceName (value (slot + "_Src1", 0.0f));
        const auto& src2 = sourceName (value (slot + "_Src2", 0.0f));
        for (int j = 1; j <= 4; ++j)
        {
            const auto& target = targetName (value (slot + "_Trg" + std::to_string (j), 0.0f));
            if (target == "off")
                continue;
            // Both sources share the key and amount, so a slot with Env1 and Velocity on its
            // second target gives two routes, both keyed like "slot3.2". Naming the same source
            // twice also gives two routes.
            for (const auto* src : { &src1, &src2 })
                if (*src != "off")
                    routes.push_back ({ *src, target, slot + "." + std::to_string (j),
                                        value (slot + "_Amt" + std::to_string (j), 0.5f), 0.5f });
        }
    }
    return routes;
}

bool isTargetModulated (const std::vector<Route>& routes, std::string_view target)
{
    return std::any_of (routes.begin(), routes.end(), [target] (const Route& r)
                        { return r.target == target && r.source != "off" && std::abs (r.amount - 0.5f) > 0.001f; });
}

double spireQ (double x) noexcept
{
    static constexpr double xs[] = { 0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0 };
    static constexpr double qs[] = { 0.083, 0.115, 0.162, 0.225, 0.294, 0.413, 0.508,
                                     0.643, 0.837, 1.124, 1.549, 2.163, 2.994, 4.0 };
    static const auto logs = []
    {
        std::array<KnobPoint, 14> points {};
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = { xs[i], std::log (qs[i]) };
        return points;
    }();

    // std::clamp would pass NaN through, so it is turned into 0 first.
    x = std::isnan (x) ? 0.0 : std::clamp (x, 0.0, 1.0);
    return std::exp (lerpTable (x, logs));
}

void setWetDryGains (fx::FxUnit& unit, float wet, float dry, int law)
{
    // Comparing angles instead of wet / dry keeps the search defined when dry is 0, where the
    // angle is simply 90 degrees.
    const double target = std::atan2 ((double) wet, (double) dry);
    int best = 0;
    double bestErr = 1e300;
    float bestDry = 1.0f, bestWet = 0.0f;

    for (int i = 0; i <= 1000; ++i)
    {
        float d = 0.0f, w = 0.0f;
        fx::mixLawGains (law, (float) i * 0.001f, d, w);
        const double err = std::abs (std::atan2 ((double) w, (double) d) - target);
        if (err < bestErr)
        {
            bestErr = err;
            best = i;
            bestDry = d;
            bestWet = w;
        }
    }

    // Scales by the larger of the law's two gains, so a gain near zero is not the divisor. If wet
    // and dry are both 0.5 and the law gives 0.7 for each, g is about 0.714.
    const double g = bestWet > bestDry ? wet / std::max (bestWet, 0.0001f) : dry / std::max (bestDry, 0.0001f);
    const double gain = std::isfinite (g) ? std::clamp (g, 0.0, 4.0) : 0.0;
    // Steps 0..1000 become a mix of 0..100.
    unit.setParam (0, (float) best * 0.1f);
    // The stored level is the square root of a quarter of the gain: gain 1 gives 0.5, and the cap
    // of 4 gives 1.
    unit.setParam (1, (float) std::sqrt (gain * 0.25));
}

// 0.75 beats gives index 8, variant 2, because 128 / 2^8 = 0.5 and dotted makes it 0.75. Unusable
// input keeps the default index 7, which is one beat.
SyncChoice lfoSyncFor (double beats) noexcept
{
    static constexpr double factors[] = { 1.0, 2.0 / 3.0, 1.5 };
    SyncChoice best;
    findBest (beats, 15, [] (int e, int v) { return 128.0 / std::exp2 (e) * factors[v]; }, best);
    return best;
}

SyncChoice arpSyncFor (double beats) noexcept
{
    static constexpr double played[] = { 4.0, 8.0 / 3.0, 3.0 };
    // Starts at bucket 0 because the default index 7 would mean 4 / 128 beats in this scale.
    SyncChoice best { 0, 0 };
    findBest (beats, 9, [] (int c, int v) { return played[v] / std::exp2 (c); }, best);
    return best;
}

// Works on |c| and restores the sign, so each law is symmetric about zero. At c = 0.5, kind 0
// gives about 20.4 and kind 1 about 4.05.
float amountLaw (int kind, float c) noexcept
{
    const double a = std::abs ((double) c);
    switch (kind)
    {
        case 0: return sign (c) * (float) (lerpTable (a, kPitchAll) * 0.78125);
        case 1: return sign (c) * (float) (twentiethsTable (kPitchOne, a) * 0.78125);
        case 4: return sign (c) * (float) (lerpTable (a, kCutoff) * 87.742386);
        // Reaches 100 at half depth and stays there for larger amounts.
        case 5: return sign (c) * (float) (std::min (2.0 * a, 1.0) * 100.0);
        case 8: return depthCurve (c) * 115.68911f;
        // Kind 2 also lands here and follows the bent depthCurve: c = 0.5 gives about 20.6, and c
        // = 1 slightly over 100.
        default: return depthCurve (c) * 100.0f;
    }
}

// The result depends on where the band already stands, as it is the difference between the bent
// levels after and before the move. From v = 0.5, c = 0.5 gives about 22.4 and c = 1 gives 41.67;
// from v = 1, a positive c gives 0.
float eqGainAmount (float v, float c) noexcept
{
    const auto law = [] (double x) { return (x < 0.5 ? -1.0 : 1.0) * std::pow (2.0 * std::abs (x - 0.5), 0.7); };
    // Clamping stops the moved level at the ends of the knob, so depth beyond them adds nothing.
    const double a = std::clamp ((double) v + depthCurve (c), 0.0, 1.0);
    return (float) (41.666668 * (law (a) - law (v)));
}

} // namespace nemra::spire
