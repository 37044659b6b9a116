/*
 * Turns one patch into four playable relatives: a pluck, a pad, a bass and a lead. makeFamily
 * measures the source once, then builds each role at up to three strengths and keeps the candidate
 * whose measurement scores lowest against it. makeFamilyMember does one such build: it duplicates
 * the source, lets the role's function rewrite envelopes, filter, oscillators, effects and routes
 * in place, and trims the level last. Cutoff and filter state are read from the source, so the
 * role functions still know them after their own edits.
 */
#include "tools/Family.h"

#include "engine/EngineConfig.h"
#include "factory/PatchKit.h"
#include "engine/OfflineRender.h"
#include "fx/FxType.h"
#include "fx/FxUnit.h"
#include "tools/LabTools.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr int kLfo8 = 7;
// Counts on the LFO sources being numbered consecutively from lfo1.
constexpr ModSource kLfo8Source = modsrc::lfo1 + kLfo8;
// Strongest first: makeFamily stops at the first strength that scores 0 or less, so the order
// makes it prefer the bolder change.
constexpr float kStrengths[] = { 1.0f, 0.6f, 0.35f };

bool oscOn (const Patch& patch, int osc)
{
    return patchParam (patch, ModuleType::osc, osc, "enable") > 0.5f;
}

// True when no slot uses the LFO as source or auxiliary source. The pad and the lead overwrite its
// settings, which would change the sound of any route already driven by it.
bool lfo8Free (const Patch& patch)
{
    return std::none_of (patch.modSlots.begin(), patch.modSlots.end(), [] (const ModSlot& slot) {
        return slot.source == kLfo8Source || slot.auxSource == kLfo8Source;
    });
}

/** Top-level units of the Main rack of one kind. */
std::vector<std::shared_ptr<fx::FxUnit>> mainUnits (const Patch& patch, FxType kind)
{
    std::vector<std::shared_ptr<fx::FxUnit>> units;
    for (const auto& node : patch.racks[0])
        if (node.unit != nullptr && node.unit->kind == kind)
            units.push_back (node.unit);
    return units;
}

void setFx (fx::FxUnit& unit, const char* id, float value)
{
    // An id the effect kind does not have gives a negative index. The write is then skipped, and
    // fxValue below reads 0.
    const int index = fx::findFxParam (unit.kind, id);
    if (index >= 0)
        unit.setParam (index, value);
}

float fxValue (const fx::FxUnit& unit, const char* id)
{
    const int index = fx::findFxParam (unit.kind, id);
    return index >= 0 ? unit.values[(size_t) index].load() : 0.0f;
}

// Lowers wet amounts and never raises them. The patch is const here, but the units are reached
// through shared pointers, so the change still lands in its rack.
void capWet (const Patch& patch, FxType kind, float cap)
{
    for (const auto& unit : mainUnits (patch, kind))
        setFx (*unit, "wet", std::min (fxValue (*unit, "wet"), cap));
}

void capSpread (Patch& patch, int osc, float cap)
{
    setUnisonSpread (patch, osc, std::min (unisonSpread (patch, osc), cap));
}

void makePluck (Patch& p, float s, float c, bool filterOn)
{
    setEnvelope (p, 0, 0.001f, 0.32f, 0.0f, 0.22f);
    patchParam (p, ModuleType::global, 0, "mono") = 0.0f;
    // Comes before the cutoff line, which sets freq whether the filter was there or not.
    ensureFirstFilter (p, "MG Low 12", 900.0f);
    // With the source's filter on, the cutoff drops by 0.08 but stays within 0.15 to 0.7: 0.5
    // gives 0.42, 0.9 gives 0.7. The two branches meet at 0.23, so there is no jump.
    patchParam (p, ModuleType::filt, 0, "freq") = filterOn ? (c >= 0.23f ? std::min (c - 0.08f, 0.7f) : 0.15f) : 0.42f;
    setEnvelope (p, 1, 0.001f, 0.22f, 0.0f, 0.2f);
    // The second envelope, set just above, opens the filter on each note. Only this depth scales
    // with strength: 26 at 1, about 9 at 0.35.
    addRouteAnySlot (p, modsrc::env1 + 1, paramDestination (ModuleType::filt, 0, "freq"), 26.0f * s, false);
    for (int osc = 0; osc < kNumOscillators; ++osc)
        capSpread (p, osc, 0.12f);
    // The caps tighten as strength falls: reverb 20 and delay 20 at strength 1, 12.2 and 13.5 at
    // 0.35.
    capWet (p, FxType::Reverb, 8.0f + 12.0f * s);
    capWet (p, FxType::Delay, 10.0f + 10.0f * s);
}

void makePad (Patch& p, float s, float c, bool filterOn)
{
    setEnvelope (p, 0, 0.7f, 1.2f, 0.85f, 2.2f);
    patchParam (p, ModuleType::global, 0, "mono") = 0.0f;
    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        if (! oscOn (p, osc))
            continue;
        float& unison = patchParam (p, ModuleType::osc, osc, "unison");
        // Read before the next step, because `unison` is a reference and may be raised to 3 there.
        const bool hadUnison = unison > 1.5f;
        if (s >= 0.5f)
            unison = std::max (unison, 3.0f);
        // An oscillator that already had unison keeps its spread within 0.08 to 0.22 semitones.
        // One without gets a fresh value, 0.18 at strength 1 and 0.115 at 0.35.
        setUnisonSpread (p, osc, hadUnison ? std::clamp (unisonSpread (p, osc), 0.08f, 0.22f) : 0.08f + 0.1f * s);
        float& width = patchParam (p, ModuleType::osc, osc, "uniWidth");
        width = std::max (width, 60.0f + 40.0f * s);
    }
    if (filterOn)
        patchParam (p, ModuleType::filt, 0, "freq") = c >= 0.25f ? std::min (c - 0.05f, 0.85f) : 0.2f;

    if (s >= 0.5f && mainUnits (p, FxType::Chorus).empty())
        appendEffect (p, FxType::Chorus, 22.0f * s);

    const auto reverbs = mainUnits (p, FxType::Reverb);
    // Raises the first reverb to at least 22 * s, then holds it within 12 to 30. At strength 0.35
    // a wet of 10 becomes 12; a wet of 50 becomes 30 at any strength.
    if (! reverbs.empty())
        setFx (*reverbs[0], "wet", std::clamp (std::max (fxValue (*reverbs[0], "wet"), 22.0f * s), 12.0f, 30.0f));
    else if (s >= 0.35f)
    {
        // The lowest entry of kStrengths meets the 0.35 limit exactly, so a source without a
        // reverb gets one at all three strengths.
        auto reverb = appendEffect (p, FxType::Reverb, 20.0f * s);
        setFx (*reverb, "type", 1.0f);
        setFx (*reverb, "size", 60.0f);
        setFx (*reverb, "highCut", 20.0f);
    }

    if (lfo8Free (p))
    {
        patchParam (p, ModuleType::lfo, kLfo8, "beatSync") = 0.0f;
        patchParam (p, ModuleType::lfo, kLfo8, "rate") = 0.15f;
        patchParam (p, ModuleType::lfo, kLfo8, "mode") = 1.0f;
        // The slow movement goes to the cutoff if the source used its filter, otherwise to the
        // wavetable position of the first oscillator when that is on and of type 0. In other cases
        // no route is added.
        if (filterOn)
            addRouteAnySlot (p, kLfo8Source, paramDestination (ModuleType::filt, 0, "freq"), 6.0f * s, true);
        else if (oscOn (p, 0) && std::lround (patchParam (p, ModuleType::osc, 0, "type")) == 0)
            addRouteAnySlot (p, kLfo8Source, paramDestination (ModuleType::osc, 0, "wtPos"), 10.0f * s, true);
    }
}

void makeBass (Patch& p, float s, float c, bool filterOn)
{
    for (int osc = 0; osc < kNumOscillators; ++osc)
    {
        if (! oscOn (p, osc))
            continue;
        float& octave = patchParam (p, ModuleType::osc, osc, "octave");
        // One octave down, but not below -3, so an oscillator already at -3 stays where it is.
        octave = std::max (-3.0f, octave - 1.0f);
        float& unison = patchParam (p, ModuleType::osc, osc, "unison");
        unison = std::min (unison, 2.0f);
        capSpread (p, osc, 0.05f);
        patchParam (p, ModuleType::osc, osc, "pan") = 0.0f;
    }
    setEnvelope (p, 0, 0.002f, 0.6f, 0.75f, 0.12f);
    patchParam (p, ModuleType::global, 0, "mono") = 1.0f;
    patchParam (p, ModuleType::global, 0, "legato") = 1.0f;
    patchParam (p, ModuleType::global, 0, "portaTime") = 0.03f;
    ensureFirstFilter (p, "MG Low 24", 600.0f);
    // Cutoff 0.1 lower, within 0.2 to 0.62: 0.5 gives 0.4, and anything from 0.72 up gives 0.62.
    // The branches meet at 0.3.
    patchParam (p, ModuleType::filt, 0, "freq") = filterOn ? (c >= 0.3f ? std::min (c - 0.1f, 0.62f) : 0.2f) : 0.45f;

    // A sub that is already on keeps its own shape, octave and level.
    if (patchParam (p, ModuleType::sub, 0, "enable") < 0.5f)
    {
        patchParam (p, ModuleType::sub, 0, "enable") = 1.0f;
        patchParam (p, ModuleType::sub, 0, "shape") = 0.0f;
        patchParam (p, ModuleType::sub, 0, "octave") = -2.0f;
        patchParam (p, ModuleType::sub, 0, "level") = 0.15f + 0.2f * s;
    }
    // Cuts modulation and space effects to a fifth whatever the strength, so a wet of 40 becomes
    // 8.
    for (const FxType kind : { FxType::Flanger, FxType::Chorus, FxType::Delay, FxType::Reverb })
        for (const auto& unit : mainUnits (p, kind))
            setFx (*unit, "wet", 0.2f * fxValue (*unit, "wet"));
}

void makeLead (Patch& p, float s, float c, bool filterOn)
{
    setEnvelope (p, 0, 0.006f, 0.4f, 0.9f, 0.3f);
    patchParam (p, ModuleType::global, 0, "mono") = 1.0f;
    patchParam (p, ModuleType::global, 0, "legato") = 1.0f;
    patchParam (p, ModuleType::global, 0, "portaTime") = 0.06f;
    // Unlike the pluck and the bass, the lead adds no filter: a source with its filter off keeps
    // it off.
    if (filterOn)
        patchParam (p, ModuleType::filt, 0, "freq") = std::clamp (c + 0.05f * s, 0.3f, 0.95f);

    if (lfo8Free (p))
    {
        patchParam (p, ModuleType::lfo, kLfo8, "beatSync") = 0.0f;
        patchParam (p, ModuleType::lfo, kLfo8, "rate") = 5.4f;
        patchParam (p, ModuleType::lfo, kLfo8, "rise") = 0.5f;
        patchParam (p, ModuleType::lfo, kLfo8, "mode") = 0.0f;
        // The curve is reset too, since an unrouted LFO can still hold a shape drawn earlier,
        // which would bend the vibrato.
        p.lfoShapes[(size_t) kLfo8] = defaultLfoCurve();
        // Every enabled oscillator gets the same depth, 14 at strength 1 and 4.9 at 0.35, so they
        // move in pitch together.
        for (int osc = 0; osc < kNumOscillators; ++osc)
            if (oscOn (p, osc))
                addRouteAnySlot (p, kLfo8Source, paramDestination (ModuleType::osc, osc, "fine"), 14.0f * s, true);
    }

    if (s >= 0.5f && mainUnits (p, FxType::Delay).empty())
    {
        auto delay = appendEffect (p, FxType::Delay, 14.0f * s);
        setFx (*delay, "feedback", 30.0f);
    }
    capWet (p, FxType::Reverb, 25.0f);
}

} // namespace

juce::String familyRoleName (int role)
{
    static const char* const names[] = { "Pluck", "Pad", "Bass", "Lead" };
    return names[std::clamp (role, 0, 3)];
}

float unisonSpread (const Patch& patch, int osc)
{
    // A negative detune is raised to 0 first, because pow with a fractional exponent gives NaN for
    // a negative base.
    return patchParam (patch, ModuleType::osc, osc, "uniRange")
           * std::pow (std::max (patchParam (patch, ModuleType::osc, osc, "uniDetune"), 0.0f), 1.25f);
}

void setUnisonSpread (Patch& patch, int osc, float spread)
{
    // The floor keeps the division below from dividing by zero when the range is 0.
    const float range = std::max (patchParam (patch, ModuleType::osc, osc, "uniRange"), 0.01f);
    // Inverts unisonSpread, as 0.8 is 1 / 1.25. Range 2 and spread 0.2 give 0.1^0.8, about 0.158,
    // which reads back as 0.2. The clamp means a spread wider than the range ends up at the range.
    patchParam (patch, ModuleType::osc, osc, "uniDetune") = std::clamp (std::pow (std::max (spread, 0.0f) / range, 0.8f), 0.0f, 1.0f);
}

Patch makeFamilyMember (const Patch& source, int role, float strength)
{
    Patch member = duplicatePatch (source);
    const float c = patchParam (source, ModuleType::filt, 0, "freq");
    const bool filterOn = patchParam (source, ModuleType::filt, 0, "enable") > 0.5f;
    const auto roleName = familyRoleName (role);

    member.morphSetData.reset();
    member.name = (source.name.isEmpty() ? juce::String ("Init") : source.name) + " " + roleName;
    member.category = roleName;
    patchParam (member, ModuleType::global, 0, "arpOn") = 0.0f;
    patchParam (member, ModuleType::global, 0, "clipOn") = 0.0f;

    switch (std::clamp (role, 0, 3))
    {
        case 0: makePluck (member, strength, c, filterOn); break;
        case 1: makePad (member, strength, c, filterOn); break;
        case 2: makeBass (member, strength, c, filterOn); break;
        default: makeLead (member, strength, c, filterOn); break;
    }

    // Must stay last, since the edits above all affect loudness and makeFamily compares the
    // finished result.
    measureAndTrimLevel (member, -18.0f, -3.0f, {});
    return member;
}

std::array<Patch, 4> makeFamily (const Patch& source)
{
    std::array<Patch, 4> family;
    const auto measured = measurePatch (source);
    for (int role = 0; role < 4; ++role)
    {
        LabJob::reportProgress ((float) role / 4.0f);
        // Plucks and leads are allowed a larger high-band difference than pads and basses.
        const float highBandTolerance = role == 0 || role == 3 ? 2.5f : 1.0f;
        float bestScore = 1.0e9f;
        for (const float strength : kStrengths)
        {
            // On cancel, roles not reached yet are left as default-constructed patches, so a
            // caller has to check for cancellation before using the array.
            if (LabJob::cancelled())
                return family;
            Patch candidate = makeFamilyMember (source, role, strength);
            const float score = candidateScore (measured, measurePatch (candidate), 0.03f, highBandTolerance);
            // Strictly less, so on equal scores the earlier, stronger candidate stays.
            if (score < bestScore)
            {
                family[(size_t) role] = std::move (candidate);
                bestScore = score;
            }
            if (score <= 0.0f)
                break;
        }
    }
    return family;
}

} // namespace nemra
