/*
 * Turns up to four corner patches into one merged patch plus a MorphData record that holds what is
 * needed to evaluate other weights. The first loaded corner is the base: it supplies everything
 * that cannot be mixed and stands in for corners that are not loaded. Each corner's parameter
 * values are copied into working arrays, which the early steps rewrite so that switched-off
 * modules, output routing and modulation slots line up between corners. The later steps compare
 * those aligned arrays and record only the differences. The steps share this working state, so
 * they have to run in the order buildMorph calls them.
 */
#include "tools/MorphBuilder.h"

#include "engine/MorphFilterBank.h"
#include "engine/filter/MultimodeFilter.h"
#include "engine/sample/SampleSource.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxRack.h"
#include "model/ParamRegistry.h"
#include "tools/MorphRackMerge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nemra
{

namespace
{

// Table resolutions passed to sampleCurve: LFO shapes, oscillator remaps, then the velocity and
// note curves.
constexpr std::int32_t kLfoShapeSegments = 2048;
constexpr std::int32_t kRemapSegments = 1024;
constexpr std::int32_t kKeyCurveSegments = 512;

using Values = std::vector<float>;

// Linear search by id text. The -1 for an unknown id is not checked further on, where it would be
// added to an index, so each id looked up in ModuleParams has to exist in its module's specs.
int specIndex (ModuleType type, const char* id) noexcept
{
    const auto& info = moduleInfo (type);
    for (int p = 0; p < info.numParams; ++p)
        if (std::strcmp (info.specs[p].id, id) == 0)
            return p;
    return -1;
}

/** Parameter indexes within their modules, looked up by id once. */
struct ModuleParams
{
    int oscEnable = specIndex (ModuleType::osc, "enable");
    int oscLevel = specIndex (ModuleType::osc, "level");
    int oscWarpMode = specIndex (ModuleType::osc, "warpMode");
    int oscWarp = specIndex (ModuleType::osc, "warp");
    int oscWarp2Mode = specIndex (ModuleType::osc, "warp2Mode");
    int oscWarp2 = specIndex (ModuleType::osc, "warp2");
    int subEnable = specIndex (ModuleType::sub, "enable");
    int subLevel = specIndex (ModuleType::sub, "level");
    int noiseEnable = specIndex (ModuleType::noise, "enable");
    int noiseLevel = specIndex (ModuleType::noise, "level");
    int filtEnable = specIndex (ModuleType::filt, "enable");
    int filtType = specIndex (ModuleType::filt, "type");
    int filtWet = specIndex (ModuleType::filt, "wet");
    int filtLevel = specIndex (ModuleType::filt, "level");
    int routeDest = specIndex (ModuleType::route, "dest");
    int modAmount = specIndex (ModuleType::mod, "amount");
    int globalPoly = specIndex (ModuleType::global, "poly");
};

const ModuleParams& moduleParams()
{
    // Built on the first call and kept, so the text searches run once however many builds follow.
    // The language makes the initialisation of a local static thread-safe.
    static const ModuleParams params;
    return params;
}

// Position of a parameter in the flat value vector. silenceSwitchedOffModules takes the index of
// parameter 0 and adds offsets to it, so it relies on the parameters of one instance lying next to
// each other in registry order.
int valueIndex (ModuleType type, int instance, int param)
{
    return paramRegistry().valueIndex (type, instance, param);
}

/** Truncated to an integer; 0 for values that are not finite or out of range. */
int truncatedInt (float v) noexcept
{
    // The range test comes before the cast because converting a float that does not fit an int is
    // undefined. 2.9 gives 2, -0.5 gives 0 and NaN gives 0.
    return std::isfinite (v) && std::fabs (v) < 1.0e9f ? (int) v : 0;
}

/** Corner k, then its vertical, horizontal and diagonal neighbours. */
std::array<int, 4> neighbourOrder (int k) noexcept
{
    // Bit 0 of a corner number is the horizontal position and bit 1 the vertical one, so each XOR
    // flips one or both axes. Corner 1 gives 1, 3, 0, 2.
    return { k, k ^ 2, k ^ 1, k ^ 3 };
}

// Exact comparison with no tolerance, so a tiny difference in one point already counts as another
// curve. The step field is compared only as zero or non-zero.
bool curvesEqual (const Curve& a, const Curve& b) noexcept
{
    if (a.points.size() != b.points.size())
        return false;
    for (size_t i = 0; i < a.points.size(); ++i)
    {
        const auto& p = a.points[i];
        const auto& q = b.points[i];
        if (p.x != q.x || p.y != q.y || p.bend != q.bend || (p.step != 0) != (q.step != 0))
            return false;
    }
    return true;
}

// The segment count travels with the values because the kinds of curve use different resolutions.
SampledCurve sampleCurve (const Curve& curve, std::int32_t segments)
{
    SampledCurve table;
    curve.sample (table.values, segments);
    table.segments = segments;
    return table;
}

// A slot targets either a registry parameter (dest of 0 or more) or a parameter of an effect,
// where an fxId of 0 means no effect.
bool slotHasDestination (const ModSlot& slot) noexcept
{
    return slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0);
}

// Both slots must already use merged effect ids, otherwise equal numbers from two corners could
// mean different effects. A curve is compared only while switched on, so leftover points in an
// unused curve do not split a route in two. Amounts are not part of the key; they live in the
// parameter values and may differ between corners.
bool sameRouteKey (const ModSlot& a, const ModSlot& b) noexcept
{
    return a.source == b.source && a.auxSource == b.auxSource && a.dest == b.dest && a.fxId == b.fxId
           && a.fxParam == b.fxParam && a.curveOn == b.curveOn && a.auxCurveOn == b.auxCurveOn
           && (! a.curveOn || curvesEqual (a.curve, b.curve)) && (! a.auxCurveOn || curvesEqual (a.auxCurve, b.auxCurve));
}

/** A route of the merged patch: its key (a slot record with the merged effect id), the corner
    and slot it was first found in, and the slot each corner has it in (-1 none). */
struct MergedRoute
{
    ModSlot key;
    int templateCorner = 0;
    int templateSlot = 0;
    std::array<int, 4> cornerSlot { -1, -1, -1, -1 };
};

/** The working state of one build. */
struct Builder
{
    // Both arrays are held by reference and cornerPatch points into the first, so the caller's
    // arrays have to outlive the builder.
    const std::array<MorphCorner, 4>& corners;
    const std::array<float, 4>& weights;
    const ParamRegistry& registry = paramRegistry();
    const ModuleParams& ids = moduleParams();

    std::array<bool, 4> loaded {};
    // The first loaded corner; the steps index with it, so it must be valid before
    // takeWorkingValues runs.
    int base = 0;
    std::array<const Patch*, 4> cornerPatch {};
    // Editable copies of the corner values in registry order; the corner patches themselves stay
    // untouched.
    std::array<Values, 4> work;
    // For each oscillator and corner, the corner whose wavetable and remap curve are used: the
    // corner itself, or its donor when the oscillator is off there.
    std::array<std::array<int, 4>, kNumOscillators> oscDonor {};
    // Marks the values already covered by a linked parameter, so that takeMergedValues does not
    // record them a second time.
    std::vector<bool> handled;

    MorphBuildResult result;
    // Plain pointer to the object that result.data owns; buildMorph sets it before the first step.
    MorphData* data = nullptr;

    Builder (const std::array<MorphCorner, 4>& c, const std::array<float, 4>& w) : corners (c), weights (w) {}

    // Reads the working values, not the patch. No step before takeMergedValues rewrites an enable
    // value, so the answer stays the same through the build.
    bool isOn (int k, ModuleType type, int instance, int enableParam) const
    {
        return work[(size_t) k][(size_t) valueIndex (type, instance, enableParam)] > 0.5f;
    }

    // Corners that are not loaded are skipped, so the base values standing in for them cannot by
    // themselves report a difference.
    template <typename Predicate>
    bool anyLoaded (Predicate&& predicate) const
    {
        for (int k = 0; k < 4; ++k)
            if (loaded[(size_t) k] && predicate (k))
                return true;
        return false;
    }

    void takeWorkingValues()
    {
        const auto count = registry.params.size();
        for (size_t k = 0; k < 4; ++k)
        {
            // A corner that is not loaded points at the base patch, which lets later steps loop
            // over all four corners without testing for null.
            cornerPatch[k] = loaded[k] ? &corners[k].patch : &corners[(size_t) base].patch;
            work[k] = cornerPatch[k]->values;
            // A patch with fewer values than the registry gets the defaults for the rest: with 500
            // parameters and 480 values, the last 20 are filled in. The resize afterwards only
            // cuts vectors that are too long.
            for (size_t i = work[k].size(); i < count; ++i)
                work[k].push_back (registry.params[i].defaultValue);
            work[k].resize (count);
        }
        handled.assign (count, false);
    }

    struct SoundModule
    {
        ModuleType type;
        int instance;
        int enable;
    };

    /** The sources of the seven `route` instances in instance order: oscillators A to C, the
        noise, the sub, filter 1 and filter 2. */
    std::array<SoundModule, 7> soundModules() const
    {
        // The position in this array is also the `route` instance number, and alignOutputRouting
        // treats the first five entries as the sources that can feed a filter. Reordering it would
        // rewrite the routing of the wrong module.
        return { { { ModuleType::osc, 0, ids.oscEnable },   { ModuleType::osc, 1, ids.oscEnable },
                   { ModuleType::osc, 2, ids.oscEnable },   { ModuleType::noise, 0, ids.noiseEnable },
                   { ModuleType::sub, 0, ids.subEnable },   { ModuleType::filt, 0, ids.filtEnable },
                   { ModuleType::filt, 1, ids.filtEnable } } };
    }

    /** A switched-off module takes its donor's settings at silence. */
    void silenceSwitchedOffModules()
    {
        // Each corner starts as its own donor, which remains the answer where the oscillator is on
        // or no loaded corner has it on.
        for (auto& donors : oscDonor)
            donors = { 0, 1, 2, 3 };

        for (const auto& m : soundModules())
        {
            std::array<bool, 4> on {};
            for (int k = 0; k < 4; ++k)
                on[(size_t) k] = isOn (k, m.type, m.instance, m.enable);

            const int first = valueIndex (m.type, m.instance, 0);
            const int numParams = moduleInfo (m.type).numParams;

            for (int k = 0; k < 4; ++k)
            {
                if (on[(size_t) k])
                    continue;

                // Entry 0 of the order is the corner itself, which is off, so the search starts at
                // 1 and takes the vertical neighbour before the horizontal and the diagonal one.
                int donor = -1;
                for (int i = 1; i < 4 && donor < 0; ++i)
                {
                    const int n = neighbourOrder (k)[(size_t) i];
                    if (loaded[(size_t) n] && on[(size_t) n])
                        donor = n;
                }
                // The module is off in all loaded corners that could donate, so its settings stay
                // as they are.
                if (donor < 0)
                    continue;

                auto& dst = work[(size_t) k];
                const auto& src = work[(size_t) donor];
                // The enable value is left alone because isOn and the anyOn rule still need to
                // know that the module is off here. Donors are switched on and therefore not
                // rewritten for this module, so the order of the corners does not affect the
                // result.
                for (int p = 0; p < numParams; ++p)
                    if (p != m.enable)
                        dst[(size_t) (first + p)] = src[(size_t) (first + p)];

                switch (m.type)
                {
                    case ModuleType::osc:
                        // With the donor's other settings in place, only the level moves between
                        // the two corners: if corner 0 plays at 0.8 and corner 1 is off, the level
                        // runs from 0.8 to 0 while the rest stands still. The donor is remembered
                        // because the wavetable and remap curve are not parameter values.
                        dst[(size_t) (first + ids.oscLevel)] = 0.0f;
                        oscDonor[(size_t) m.instance][(size_t) k] = donor;
                        break;
                    case ModuleType::sub: dst[(size_t) (first + ids.subLevel)] = 0.0f; break;
                    case ModuleType::noise: dst[(size_t) (first + ids.noiseLevel)] = 0.0f; break;
                    default:
                        // Only the two filters get here. They fade out through the wet value, not
                        // the level, which is set to a fixed 0.5 in place of the donor's.
                        dst[(size_t) (first + ids.filtWet)] = 0.0f;
                        dst[(size_t) (first + ids.filtLevel)] = 0.5f;
                        break;
                }
            }
        }
    }

    /** A switched-off source takes a neighbour's output routing; sources of corners without a
        filter follow the others into the filter. */
    void alignOutputRouting()
    {
        // Output destinations belong to the `route` module, so silenceSwitchedOffModules has not
        // copied them along with the other settings.
        const auto sources = soundModules();
        for (int r = 0; r < 7; ++r)
        {
            const auto& s = sources[(size_t) r];
            const auto dest = (size_t) valueIndex (ModuleType::route, r, ids.routeDest);
            for (int k = 0; k < 4; ++k)
            {
                if (isOn (k, s.type, s.instance, s.enable))
                    continue;
                for (int i = 1; i < 4; ++i)
                {
                    const int n = neighbourOrder (k)[(size_t) i];
                    if (loaded[(size_t) n] && isOn (n, s.type, s.instance, s.enable))
                    {
                        // Only corners where the source is off are written and only corners where
                        // it is on are read, so no copied value is passed on further.
                        work[(size_t) k][dest] = work[(size_t) n][dest];
                        break;
                    }
                }
            }
        }

        auto hasFilter = [this] (int k)
        { return isOn (k, ModuleType::filt, 0, ids.filtEnable) || isOn (k, ModuleType::filt, 1, ids.filtEnable); };

        // The routes of the filters themselves, instances 5 and 6, are left out.
        for (int r = 0; r < 5; ++r)
        {
            const auto dest = (size_t) valueIndex (ModuleType::route, r, ids.routeDest);
            // Nothing is changed unless a loaded corner with a filter has this source at
            // destination 0, the filter input.
            if (! anyLoaded ([&] (int k) { return hasFilter (k) && work[(size_t) k][dest] < 0.5f; }))
                continue;
            // Example: corner 0 has a filter and destination 0, corner 1 has no filter and
            // destination 1. Corner 1 becomes 0, so the two agree and the destination does not
            // jump during the morph. Destinations other than 1 are kept.
            for (int k = 0; k < 4; ++k)
                if (! hasFilter (k) && std::trunc (work[(size_t) k][dest]) == 1.0f)
                    work[(size_t) k][dest] = 0.0f;
        }
    }

    // Settings that are not mixed come from the base. takeCurves later compares the corners with
    // the LFO shapes stored here, so this has to run first.
    void takeHeader()
    {
        auto& patch = result.patch;
        const auto& basePatch = *cornerPatch[(size_t) base];

        patch.name = "Morph";
        patch.author = basePatch.author;
        patch.source = "Nemra";
        patch.category = {};
        patch.imported = {};
        patch.macroNames = basePatch.macroNames;
        patch.lfoShapes = basePatch.lfoShapes;
        patch.lfoShapeNames = basePatch.lfoShapeNames;
        patch.lfoLoopBack = basePatch.lfoLoopBack;
        patch.pointMods = basePatch.pointMods;
        patch.velocityCurve = basePatch.velocityCurve;
        patch.noteCurve = basePatch.noteCurve;
        patch.velocityCurveOn = basePatch.velocityCurveOn;
        patch.noteCurveOn = basePatch.noteCurveOn;
        patch.sequencer = basePatch.sequencer;

        juce::StringArray names;
        for (size_t k = 0; k < 4; ++k)
        {
            if (! loaded[k])
                continue;
            // A corner without a name of its own is listed under its patch name. Notes are
            // gathered from all loaded corners, with repeated ones added once.
            names.add (corners[k].name.isNotEmpty() ? corners[k].name : corners[k].patch.name);
            for (const auto& note : corners[k].patch.notes)
                patch.notes.addIfNotAlreadyThere (note);
        }
        patch.description = "Morph of " + names.joinIntoString (" / ");
    }

    void takeOscillatorSources()
    {
        for (int u = 0; u < kNumOscillators; ++u)
        {
            // Goes through the base corner's donor: if the oscillator is off in the base but on in
            // a neighbour, the merged patch takes the neighbour's source and not the unused one.
            const auto& mergedSource = cornerPatch[(size_t) oscDonor[(size_t) u][(size_t) base]]->oscSources[(size_t) u];
            result.patch.oscSources[(size_t) u] = mergedSource;
            const auto mergedTable = mergedSource.wavetable != nullptr ? mergedSource.wavetable : defaultWavetable();

            bool crossfade = false;
            for (int k = 0; k < 4; ++k)
            {
                const auto& source = cornerPatch[(size_t) oscDonor[(size_t) u][(size_t) k]]->oscSources[(size_t) u];
                auto& table = data->oscTables[(size_t) u][(size_t) k];
                table = source.wavetable != nullptr ? source.wavetable : defaultWavetable();

                if (! loaded[(size_t) k])
                    continue;

                // Loading one file twice gives two table objects, so pointer equality is not
                // enough. The same path, frame count and tableMorph setting also count as the same
                // table, which avoids a needless crossfade.
                const bool sameFile = source.wavetable != nullptr && mergedSource.wavetable != nullptr
                                      && source.tablePath.isNotEmpty() && source.tablePath == mergedSource.tablePath
                                      && source.wavetable->frameCount == mergedSource.wavetable->frameCount
                                      && source.tableMorph == mergedSource.tableMorph;
                // Matching corners are pointed at the merged table itself, so without a crossfade
                // the loaded corners all share one object.
                if (table == mergedTable || sameFile)
                    table = mergedTable;
                else
                    crossfade = true;
            }

            data->oscCrossfade[(size_t) u] = crossfade;
            if (crossfade)
                result.notes.add ("Osc " + juce::String::charToString ((juce::juce_wchar) ('A' + u)) + ": wavetables crossfaded");
        }
    }

    void takeNoise()
    {
        // The corner itself comes first in this order, so it keeps its own noise when that is on.
        // If no loaded corner has noise on, it falls back to itself.
        auto noiseDonor = [this] (int k)
        {
            for (const int n : neighbourOrder (k))
                if (loaded[(size_t) n] && isOn (n, ModuleType::noise, 0, ids.noiseEnable))
                    return n;
            return k;
        };

        const auto& donorPatch = *cornerPatch[(size_t) noiseDonor (base)];
        result.patch.noiseSample = donorPatch.noiseSample;
        result.patch.noiseSampleRef = donorPatch.noiseSampleRef;

        for (int k = 0; k < 4; ++k)
        {
            const auto& sample = cornerPatch[(size_t) noiseDonor (k)]->noiseSample;
            data->noiseSamples[(size_t) k] = sample;
            data->noiseOctaves[(size_t) k] = dsp::getSampleOctaves (sample);
        }
        // Samples are compared by pointer, so the same audio held in two objects counts as
        // different.
        data->noiseDiffers = anyLoaded ([this] (int k) { return data->noiseSamples[(size_t) k] != result.patch.noiseSample; });
    }

    void takeCurves()
    {
        for (int u = 0; u < kNumOscillators; ++u)
        {
            // The merged source was stored by takeOscillatorSources, which therefore has to run
            // before this step. The remap curve follows the same donor as the wavetable.
            const auto& mergedSource = result.patch.oscSources[(size_t) u];
            bool differs = false;
            for (int k = 0; k < 4; ++k)
            {
                const auto& source = cornerPatch[(size_t) oscDonor[(size_t) u][(size_t) k]]->oscSources[(size_t) u];
                data->remapOn[(size_t) u][(size_t) k] = source.remapOn;
                // An unused remap gets no table; remapOn tells which entries are filled.
                if (source.remapOn)
                    data->remapTables[(size_t) u][(size_t) k] = sampleCurve (source.remap, kRemapSegments);
                if (loaded[(size_t) k]
                    && (source.remapOn != mergedSource.remapOn
                        || (source.remapOn && ! curvesEqual (source.remap, mergedSource.remap))))
                    differs = true;
            }
            data->remapDiffers[(size_t) u] = differs;
        }

        const auto& basePatch = *cornerPatch[(size_t) base];
        for (int l = 0; l < kNumLfos; ++l)
        {
            for (int k = 0; k < 4; ++k)
            {
                const auto& p = *cornerPatch[(size_t) k];
                const auto point = p.lfoLoopBack[(size_t) l];
                const auto& points = p.lfoShapes[(size_t) l].points;
                // The loop point is kept as a point index, which means nothing across shapes with
                // different points, so it is turned into an x position. Index 1 in a shape with
                // points at 0, 0.25 and 1 gives 0.25; a negative index or one past the end gives
                // -1, no loop.
                data->lfoLoopX[(size_t) l][(size_t) k] = point >= 0 && (size_t) point < points.size() ? points[(size_t) point].x : -1.0f;
            }
            data->lfoLoopDiffers[(size_t) l] = anyLoaded ([&] (int k)
                { return data->lfoLoopX[(size_t) l][(size_t) k] != data->lfoLoopX[(size_t) l][(size_t) base]; });
        }

        for (int k = 0; k < 4; ++k)
        {
            const auto& p = *cornerPatch[(size_t) k];
            data->velocityOn[(size_t) k] = p.velocityCurveOn;
            data->noteOn[(size_t) k] = p.noteCurveOn;
            if (p.velocityCurveOn)
                data->velocityTables[(size_t) k] = sampleCurve (p.velocityCurve, kKeyCurveSegments);
            if (p.noteCurveOn)
                data->noteTables[(size_t) k] = sampleCurve (p.noteCurve, kKeyCurveSegments);
        }
        // The comparison is with the base because the merged patch carries the base's curves. If
        // both are off, differing points do not matter.
        data->velocityDiffers = anyLoaded ([&] (int k)
        {
            const auto& p = *cornerPatch[(size_t) k];
            return p.velocityCurveOn != basePatch.velocityCurveOn
                   || (p.velocityCurveOn && ! curvesEqual (p.velocityCurve, basePatch.velocityCurve));
        });
        data->noteDiffers = anyLoaded ([&] (int k)
        {
            const auto& p = *cornerPatch[(size_t) k];
            return p.noteCurveOn != basePatch.noteCurveOn || (p.noteCurveOn && ! curvesEqual (p.noteCurve, basePatch.noteCurve));
        });

        for (int l = 0; l < kNumLfos; ++l)
        {
            const bool differs = anyLoaded ([&] (int k)
                { return ! curvesEqual (cornerPatch[(size_t) k]->lfoShapes[(size_t) l], result.patch.lfoShapes[(size_t) l]); });
            data->lfoShapeDiffers[(size_t) l] = differs;
            // All four tables are filled, also for corners that are not loaded, but only for LFOs
            // whose shapes differ; the others are served by the shape in the merged patch.
            if (differs)
                for (int k = 0; k < 4; ++k)
                    data->lfoShapes[(size_t) l][(size_t) k] = sampleCurve (cornerPatch[(size_t) k]->lfoShapes[(size_t) l], kLfoShapeSegments);
        }
    }

    std::array<FxIdMap, 4> mergeRacks()
    {
        // One set of id maps is passed to the merge of each rack in turn, so matchRoutes can look
        // up an effect without knowing which rack it is in.
        std::array<FxIdMap, 4> idMaps;
        for (size_t r = 0; r < (size_t) kNumFxRacks; ++r)
        {
            // Racks of corners that are not loaded stay null here instead of repeating the base
            // rack.
            std::array<const std::vector<FxNode>*, 4> racks {};
            for (size_t k = 0; k < 4; ++k)
                if (loaded[k])
                    racks[k] = &cornerPatch[k]->racks[r];

            result.patch.racks[r] = mergeFxRacks (racks, loaded, weights, data->fxUnits, idMaps);
            fx::fxListFromTree (result.patch.racks[r]);
        }
        return idMaps;
    }

    std::vector<MergedRoute> matchRoutes (const std::array<FxIdMap, 4>& idMaps)
    {
        std::vector<MergedRoute> routes;
        bool noted = false;

        for (int k = 0; k < 4; ++k)
        {
            if (! loaded[(size_t) k])
                continue;

            const auto& slots = cornerPatch[(size_t) k]->modSlots;
            const int count = std::min ((int) slots.size(), kNumModSlots);
            for (int t = 0; t < count; ++t)
            {
                ModSlot slot = slots[(size_t) t];
                // Source 0 marks an empty slot. Skipping such slots and those without a
                // destination leaves the merged routes packed at the front.
                if (slot.source == 0 || ! slotHasDestination (slot))
                    continue;

                // Effect ids are local to each corner, so they are translated before routes are
                // compared. A route whose effect has no entry in the map is dropped.
                if (slot.dest < 0)
                {
                    const auto found = idMaps[(size_t) k].find ((std::uint32_t) slot.fxId);
                    if (found == idMaps[(size_t) k].end())
                        continue;
                    slot.fxId = (std::int32_t) found->second;
                }

                auto route = std::find_if (routes.begin(), routes.end(),
                                           [&slot] (const MergedRoute& r) { return sameRouteKey (r.key, slot); });
                if (route == routes.end())
                {
                    // Corners are visited in order, so when the slots run out it is the new routes
                    // of the later corners that are dropped. The note is added once, and routes
                    // that match an existing one are still recorded.
                    if ((int) routes.size() >= kNumModSlots)
                    {
                        if (! noted)
                            result.notes.add ("More than " + juce::String (kNumModSlots) + " modulation routes: some were dropped");
                        noted = true;
                        continue;
                    }
                    routes.push_back ({ slot, k, t, { -1, -1, -1, -1 } });
                    route = routes.end() - 1;
                }

                // If a corner holds the same route twice, its first slot counts.
                if (route->cornerSlot[(size_t) k] < 0)
                    route->cornerSlot[(size_t) k] = t;
            }
        }
        return routes;
    }

    void writeRoutes (const std::vector<MergedRoute>& routes)
    {
        // Slots are rewritten in place while still being read: merged route 0 may come from a
        // corner's slot 5, and route 5 from its slot 0. Reading from the copy keeps an earlier
        // write from reaching a later read.
        const auto snapshot = work;
        const int numModParams = moduleInfo (ModuleType::mod).numParams;

        for (int r = 0; r < kNumModSlots; ++r)
        {
            for (size_t k = 0; k < 4; ++k)
            {
                for (int p = 0; p < numModParams; ++p)
                {
                    const auto index = (size_t) valueIndex (ModuleType::mod, r, p);
                    float v = registry.params[index].defaultValue;
                    if (r < (int) routes.size())
                    {
                        const auto& route = routes[(size_t) r];
                        // A corner that has the route uses its own values. One that lacks it gets
                        // amount 0 and the template's other values, so a route with amount 0.6 in
                        // one corner fades towards 0 while its remaining settings hold still. Rows
                        // past the last route get the defaults.
                        if (route.cornerSlot[k] >= 0)
                            v = snapshot[k][(size_t) valueIndex (ModuleType::mod, route.cornerSlot[k], p)];
                        else if (p == ids.modAmount)
                            v = 0.0f;
                        else
                            v = snapshot[(size_t) route.templateCorner][(size_t) valueIndex (ModuleType::mod, route.templateSlot, p)];
                    }
                    work[k][index] = v;
                }
            }
        }

        // The slot list always has its full length, and record r has to describe the same route as
        // the values written to row r above.
        result.patch.modSlots.assign ((size_t) kNumModSlots, ModSlot {});
        for (size_t r = 0; r < routes.size(); ++r)
            result.patch.modSlots[r] = routes[r].key;
    }

    void takeFilterTypes (float filterSampleRate, int maxVoices)
    {
        bool needBank = false;
        for (int f = 0; f < 2; ++f)
        {
            const auto index = (size_t) valueIndex (ModuleType::filt, f, ids.filtType);
            // Distinct types in corner order, so slot 0 holds the base's type. Types 3, 5, 3, 7
            // give the list 3, 5, 7, the corner slots 0, 1, 0, 2 and a count of 3.
            std::vector<int> types;
            for (size_t k = 0; k < 4; ++k)
            {
                const int type = truncatedInt (work[k][index]);
                if (loaded[k] && std::find (types.begin(), types.end(), type) == types.end())
                    types.push_back (type);
            }

            for (size_t k = 0; k < 4; ++k)
            {
                // A corner that is not loaded adds no type to the list, so its own may be missing
                // there; it then uses slot 0.
                const auto found = std::find (types.begin(), types.end(), truncatedInt (work[k][index]));
                data->filterTypeSlot[(size_t) f][k] = found != types.end() ? (std::int32_t) (found - types.begin()) : 0;
            }
            for (size_t i = 0; i < types.size(); ++i)
                data->filterTypes[(size_t) f][i] = types[i];
            data->filterTypeCount[(size_t) f] = std::max (1, (int) types.size());
            needBank = needBank || types.size() >= 2;
        }

        // With a single type in each filter there is nothing to run in parallel, so no bank is
        // allocated.
        if (! needBank)
            return;

        auto bank = std::make_shared<MorphFilterBank>();
        bank->voices = std::max (0, maxVoices);
        bank->sampleRate = filterSampleRate;
        bank->filters.resize ((size_t) bank->voices * MorphFilterBank::kSlotsPerVoice);
        for (int v = 0; v < bank->voices; ++v)
        {
            for (int f = 0; f < 2; ++f)
            {
                for (int s = 1; s < data->filterTypeCount[(size_t) f]; ++s)
                {
                    auto filter = std::make_unique<dsp::MultimodeFilter>();
                    filter->prepare (filterSampleRate);
                    // The bank holds only the additional types; slot 0 has no entry. Four corners
                    // give at most three of them, hence three places per filter: the second
                    // filter's type slot 2 lands at offset 1 * 3 + 2 - 1 = 4 within its voice.
                    // Unused places stay null.
                    bank->filters[(size_t) (v * MorphFilterBank::kSlotsPerVoice + f * 3 + s - 1)] = std::move (filter);
                }
            }
        }
        data->filterBank = std::move (bank);
        result.notes.add ("Different filter types run in parallel while morphing");
    }

    void takeLinkedWarps()
    {
        const std::pair<int, int> warps[] = { { ids.oscWarpMode, ids.oscWarp }, { ids.oscWarp2Mode, ids.oscWarp2 } };
        for (int u = 0; u < kNumOscillators; ++u)
        {
            for (const auto& [modeParam, amountParam] : warps)
            {
                const auto mi = (size_t) valueIndex (ModuleType::osc, u, modeParam);
                const auto ai = (size_t) valueIndex (ModuleType::osc, u, amountParam);
                // If the loaded corners share a mode, both values are left to takeMergedValues.
                // Otherwise mode and amount are recorded as a pair, so each corner's amount stays
                // tied to the mode it was set for.
                if (! anyLoaded ([&] (int k) { return work[(size_t) k][mi] != work[(size_t) base][mi]; }))
                    continue;

                const auto& amountSpec = *registry.params[ai].spec;
                MorphLinkedParam linked;
                linked.modeIndex = (std::int32_t) mi;
                linked.amountIndex = (std::int32_t) ai;
                for (size_t k = 0; k < 4; ++k)
                {
                    linked.modes[k] = work[k][mi];
                    linked.amounts[k] = toNormalised (amountSpec, work[k][ai]);
                    linked.amountsPlain[k] = work[k][ai];
                }
                data->linkedParams.push_back (linked);
                // Both indexes are claimed, which is why this step has to come before
                // takeMergedValues.
                handled[mi] = true;
                handled[ai] = true;
            }
        }
    }

    MorphRule ruleFor (size_t index) const
    {
        const auto& info = registry.params[index];
        // Enable values are recognised before the scaling is looked at; otherwise one stored as a
        // toggle would be put to the vote, and a module playing in a minority of corners could be
        // switched off.
        const bool isEnable = (info.module == ModuleType::osc && info.index == ids.oscEnable)
                              || (info.module == ModuleType::sub && info.index == ids.subEnable)
                              || (info.module == ModuleType::noise && info.index == ids.noiseEnable)
                              || (info.module == ModuleType::filt && info.index == ids.filtEnable);
        if (isEnable)
            return MorphRule::anyOn;
        if (info.module == ModuleType::global && info.index == ids.globalPoly)
            return MorphRule::maximum;

        const auto scaling = info.spec->scaling;
        // Stepped values have no meaningful in-between, so one of the corner values has to win.
        if (scaling == ParamScaling::integer || scaling == ParamScaling::choice || scaling == ParamScaling::toggle)
            return MorphRule::vote;
        return MorphRule::average;
    }

    void takeMergedValues()
    {
        auto& values = result.patch.values;
        // Starting from the base leaves the right value in place for parameters that are exempt or
        // equal in all loaded corners, and these get no entry in data->params.
        values = work[(size_t) base];

        for (size_t i = 0; i < values.size(); ++i)
        {
            if (handled[i] || isExemptFromMorph ((int) i))
                continue;
            if (! anyLoaded ([&] (int k) { return work[(size_t) k][i] != work[(size_t) base][i]; }))
                continue;

            MorphParam param;
            param.index = (std::int32_t) i;
            param.rule = ruleFor (i);
            for (size_t k = 0; k < 4; ++k)
            {
                param.plain[k] = work[k][i];
                // Averaging works on the normalised scale of the parameter, while the other rules
                // compare plain values. The plain values are stored in both cases.
                param.values[k] = param.rule == MorphRule::average ? toNormalised (*registry.params[i].spec, work[k][i])
                                                                    : work[k][i];
            }
            values[i] = param.evaluate (weights);
            data->params.push_back (param);
        }

        // evaluate writes the mode and the amount through its last two arguments. The loop above
        // skipped these indexes, so they still held the base's values until now.
        for (const auto& linked : data->linkedParams)
            linked.evaluate (weights, values[(size_t) linked.modeIndex], values[(size_t) linked.amountIndex]);
    }

    void prepareEffects (double sampleRate, int maxBlockSize)
    {
        std::vector<std::shared_ptr<fx::FxUnit>> units;
        for (const auto& rack : result.patch.racks)
            collectFxUnits (rack, units);

        // A unit already prepared at this rate for blocks at least this large is left alone: one
        // prepared for 1024 samples serves a request for 512, but a request for 2048 prepares it
        // again.
        for (const auto& unit : units)
            if (! (unit->prepared && unit->sampleRate == sampleRate && unit->maxBlockSize >= maxBlockSize))
                unit->prepare (sampleRate, maxBlockSize);
    }
};

} // namespace

// The weights shape only the returned patch and the rack merge; the corner values in the data are
// stored unweighted. Allocates tables, filters and effect state along the way.
MorphBuildResult buildMorph (const std::array<MorphCorner, 4>& corners, const std::array<float, 4>& weights,
                             double sampleRate, int maxBlockSize, float filterSampleRate, int maxVoices)
{
    Builder b (corners, weights);
    b.result.data = std::make_shared<MorphData>();
    b.data = b.result.data.get();

    b.base = -1;
    for (int k = 0; k < 4; ++k)
    {
        b.loaded[(size_t) k] = corners[(size_t) k].loaded;
        if (b.loaded[(size_t) k] && b.base < 0)
            b.base = k;
    }
    b.data->loaded = b.loaded;

    // Without a loaded corner there is no base to index with, so the result is the init patch and
    // data in which no corner is marked as loaded.
    if (b.base < 0)
    {
        b.result.patch = makeInitPatch();
        // The explicit move is needed because result is a member of b, and a plain return would
        // copy it.
        return std::move (b.result);
    }

    // The donors chosen in the second step decide which sources, noise and curves the following
    // ones read.
    b.takeWorkingValues();
    b.silenceSwitchedOffModules();
    b.alignOutputRouting();
    b.takeHeader();
    b.takeOscillatorSources();
    b.takeNoise();
    b.takeCurves();
    const auto idMaps = b.mergeRacks();
    // Needs the finished id maps, and has to rewrite the modulation rows before takeMergedValues
    // compares the corners.
    b.writeRoutes (b.matchRoutes (idMaps));
    b.takeFilterTypes (filterSampleRate, maxVoices);
    b.takeLinkedWarps();
    b.takeMergedValues();
    // Comes last because it walks the merged racks that now belong to the result.
    b.prepareEffects (sampleRate, maxBlockSize);
    return std::move (b.result);
}

} // namespace nemra
