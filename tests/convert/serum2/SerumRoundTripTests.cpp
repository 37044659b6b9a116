// Export -> import -> export of hand-made sounds that together use every module, and of random
// sounds. Every difference between a sound and what comes back must be a named loss.

#include "convert/serum2/SerumExportTestSupport.h"
#include "convert/serum2/SerumExportWriter.h"

#include "convert/PresetFormats.h"
#include "convert/serum2/SerumImport.h"
#include "engine/sample/SampleBuffer.h"
#include "engine/sample/Wavetable.h"
#include "fx/FxRack.h"
#include "model/ModRouting.h"
#include "model/ParamRegistry.h"
#include "model/PresetFile.h"
#include "tools/RandomSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace nemra
{
namespace serumRoundTripTests
{
namespace
{

using namespace test::serum;

// The losses, by name. Those the export reports carry (part of) their note.
constexpr const char* kSlopes = "envelope slopes";
// The loss names from here on serve as set entries and as keys of lossNotes(). The last hand-made
// test lists them again and demands that some sound shows each one, so a new name belongs in that
// list too.
constexpr const char* kKeyScale = "the global key and scale";
// Macros are counted from one in this name and from zero in the code, so macros 9 to 16 are the
// instances 8 to 15.
constexpr const char* kMacros = "macros 9 to 16";
constexpr const char* kSlots64 = "slots from 64 on";
constexpr const char* kUntagged = "effect kinds without a Serum 2 tag";
constexpr const char* kRebuilt = "Physical, Additive, FM4 and VA turned into wavetables";
constexpr const char* kChords = "chords";
constexpr const char* kMorph = "morph corners";
constexpr const char* kCategory = "the category";
constexpr const char* kOtherKinds = "parameters kept in other kinds' sub-modules";
constexpr const char* kNoChoice = "choices without a Serum counterpart";
constexpr const char* kNoModule = "parameters in no Serum module";
constexpr const char* kUnused = "routes without a source or a target";
constexpr const char* kNoTarget = "targets Serum does not have";
constexpr const char* kCurvesOff = "curves that are off or have fewer than two points";
constexpr const char* kSteps = "the step flag of curve points";
constexpr const char* kSourceNames = "names, paths and frame modes of tables and samples";
constexpr const char* kDefaultNoise = "Serum's own noise in place of none";
constexpr const char* kMultisample = "multisample instruments";
constexpr const char* kCustom = "unnamed LFO shapes come back as Custom";
constexpr const char* kUnison0 = "Hyper/Dimension unison 0 comes back as 1";
constexpr const char* kFxState = "effect LFO states beyond the first value";
constexpr const char* kFxParams = "effect parameters Serum lacks";
constexpr const char* kMsRandom = "a Multisample oscillator's random phase comes back as its random start";
constexpr const char* kRouteOnRoute = "routes on a route's own settings, which move nothing";

// Maps a loss to text that one of the export's notes must contain. A loss missing here may happen
// without a note, so adding an entry makes check() stricter. Some texts begin with a space because
// a note puts the name of the thing concerned in front of them.
const std::map<std::string, const char*>& lossNotes()
{
    // The keys are std::string, so a reason is looked up by its characters and not by the address
    // of its literal.
    static const std::map<std::string, const char*> notes {
        { kSlots64, "Modulation beyond Serum's 64 slots left out" },
        { kUntagged, " has no Serum counterpart (left out, its level kept)" },
        { kChords, "Chords on one key not carried over" },
        { kMorph, "Morph corners not carried over" },
        { kNoChoice, " has no Serum counterpart" },
        { kNoTarget, "Modulation of targets Serum does not have left out" },
        { kRouteOnRoute, " left out (routes do not move routes in Nemra)" },
    };
    return notes;
}

// Exact equality without a tolerance. NaN is unequal to itself in C++, so two NaN values need the
// second test to count as unchanged.
bool same (float a, float b)
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// A substring search that respects case. A caller can therefore pass the fixed part of a note
// whose rest names a particular parameter or effect.
bool hasNote (const juce::StringArray& notes, const juce::String& part)
{
    for (const auto& note : notes)
        if (note.contains (part))
            return true;
    return false;
}

// Turns the stored float into a kind from 0 to 8. The comparison treats 0 as a wavetable
// oscillator, 1 to 3 as kinds that play a sample, 4 as a multisample, and everything above 4 as a
// kind that the export rebuilds into a wavetable.
int oscKind (const Patch& patch, int osc)
{
    return std::clamp ((int) std::lround (patchParam (patch, ModuleType::osc, osc, "type")), 0, 8);
}

// A route needs a source and a target. The target is either a parameter index, where 0 is valid
// and a negative number means none, or an effect unit's id together with a parameter of that unit.
bool slotUsed (const ModSlot& slot)
{
    return slot.source != 0 && (slot.dest >= 0 || (slot.fxId != 0 && slot.fxParam >= 0));
}

// Tells whether the chosen option has no key that Serum knows: a null or empty key, one that
// starts with "nemra", or "K35". paramLoss() and compareUnit() use it to excuse a changed choice.
bool choiceLacking (const ParamSpec& spec, float value)
{
    // A parameter without a list of choices cannot lack one, and leaving here also keeps the clamp
    // below from getting an upper bound of -1.
    if (spec.serumChoiceKeys == nullptr || spec.numChoices <= 0)
        return false;
    // Rounded and then clamped so the index stays inside the key array: with three choices, 1.6
    // gives entry 2, and 2.7 rounds to 3 and is clamped back to 2.
    const char* key = spec.serumChoiceKeys[std::clamp ((int) std::lround (value), 0, spec.numChoices - 1)];
    const std::string text = key != nullptr ? key : "";
    return text.empty() || text.rfind ("nemra", 0) == 0 || text == "K35";
}

/** The rack's units as the export writes them, with the names of the kinds it leaves out. */
std::vector<std::shared_ptr<fx::FxUnit>> exportedUnits (const std::vector<FxNode>& rack, juce::StringArray& dropped)
{
    // Filters first and flattens second, so the index in the returned list is the place among the
    // exported units, those inside splitter bands included. The names of what was left out are
    // handed back through dropped.
    return fx::fxListFromTree (filterSerumRack (rack, dropped));
}

/** The sound with its slots where Serum 2 holds them: a slot past 64 that the export moves
    stands in its new place with its settings, and its old place is empty. */
Patch withSerumSlotPlaces (const Patch& sound)
{
    // Everything below reads from the untouched sound and writes to this copy, so one move cannot
    // disturb the source of a later one.
    Patch moved = sound;
    // One entry for each slot of the sound, giving its new index, or a negative number if the
    // export does not move it.
    const auto places = serumexport::serumSlotPlaces (sound);
    const auto& registry = paramRegistry();
    const auto& info = moduleInfo (ModuleType::mod);
    for (int from = 64; from < (int) sound.modSlots.size(); ++from)
    {
        const int to = places[(std::size_t) from];
        // A slot without a new place stays where it is. It then comes back empty, and slotLoss()
        // names that as a slot from 64 on.
        if (to < 0)
            continue;
        moved.modSlots[(std::size_t) to] = sound.modSlots[(std::size_t) from];
        moved.modSlots[(std::size_t) from] = ModSlot();
        // A slot's settings live in the patch's value array and not in ModSlot, so they have to be
        // moved as well. The old place gets the defaults, which is what an emptied slot should
        // hold after the trip.
        for (int k = 0; k < info.numParams; ++k)
        {
            moved.values[registry.valueIndex (ModuleType::mod, to, k)] = sound.values[registry.valueIndex (ModuleType::mod, from, k)];
            moved.values[registry.valueIndex (ModuleType::mod, from, k)] = info.specs[k].defaultValue;
        }
    }
    return moved;
}

/** Compares a sound with what came back and names every difference's loss. */
class Comparison
{
public:
    // Holds references and copies nothing, so the patches, the notes and the set must outlive the
    // object. The set is shared by the sounds of a test and gathers the losses seen in all of
    // them.
    Comparison (const Patch& o, const Patch& b, const juce::StringArray& n, std::set<std::string>& seen)
        : original (o), back (b), notes (n), reasons (seen)
    {
    }

    // The passes are independent of each other. None stops the run after a difference, so one run
    // can report many changes of the same sound.
    void run()
    {
        compareParams();
        compareSources();
        compareModulation();
        compareRacks();
        compareRest();
    }

private:
    const Patch& original;
    const Patch& back;
    const juce::StringArray& notes;
    std::set<std::string>& reasons;

    // The single place where a difference is judged. Equal content passes whatever the reason. A
    // difference with a null reason fails the test. A difference with a reason is recorded, and it
    // must also have its note if lossNotes() lists one.
    void check (bool equal, const char* reason, const std::string& what)
    {
        if (equal)
            return;
        // Null means that the caller knows no excuse for this difference. Returning a reason by
        // mistake would hide a real change, so callers pass null wherever the content has to
        // survive.
        if (reason == nullptr)
        {
            ADD_FAILURE() << original.name << ": " << what << " changed without a known loss";
            return;
        }
        // Recorded before the note is looked for, so a missing note shows up as its own failure
        // and does not also make the loss look as if no sound had shown it.
        reasons.insert (reason);
        const auto note = lossNotes().find (reason);
        if (note != lossNotes().end())
        {
            EXPECT_TRUE (hasNote (notes, note->second)) << original.name << ": " << what << " lost (" << reason
                                                         << ") without the note";
        }
    }

    // The written flag says whether the export is expected to store the curve. If it is, the
    // points must come back; if not, or with fewer than two points, a different number of points
    // is an accepted loss.
    void curves (const Curve& a, const Curve& b, bool written, const std::string& what)
    {
        if (! written || a.points.size() < 2)
        {
            // Only the number of points is compared here. A curve that is switched off has no
            // effect on the sound, so its loss gets a name but no check point by point.
            check (a.points.size() == b.points.size(), kCurvesOff, what);
            return;
        }
        check (a.points.size() == b.points.size(), nullptr, what + " points");
        // The difference has been reported above; going on would index past the end of the shorter
        // list.
        if (a.points.size() != b.points.size())
            return;
        for (std::size_t i = 0; i < a.points.size(); ++i)
        {
            const auto& p = a.points[i];
            const auto& q = b.points[i];
            // Positions and bends may differ by less than a millionth, which leaves room for
            // rounding on the way through the file. The step flag is judged apart from them
            // because losing it is a known loss.
            check (std::abs (p.x - q.x) < 1.0e-6f && std::abs (p.y - q.y) < 1.0e-6f && std::abs (p.bend - q.bend) < 1.0e-6f,
                   nullptr, what + " point " + std::to_string (i));
            check (p.step == q.step, kSteps, what + " steps");
        }
    }

    // Reads from the export's notes whether it rearranged envelopes for a rebuilt oscillator. In
    // that case envelope values and formerly empty modulation slots may change, and the comparison
    // puts those changes down to the rebuilding.
    bool decaysMoved() const
    {
        return hasNote (notes, "rides on envelope") || hasNote (notes, "Envelope 1 takes the decay");
    }

    // Names why slot i did not come back. The first match wins, so the order matters: a route on a
    // route that sits in slot 70 counts as a route on a route and not as a slot beyond 64. Null
    // means the route should have survived.
    const char* slotLoss (int i) const
    {
        const auto& slot = original.modSlots[(std::size_t) i];
        // An unused slot can still differ: the rebuilding may have put a route of its own there,
        // or the slot held a source without a target and the source was dropped.
        if (! slotUsed (slot))
            return decaysMoved() ? kRebuilt : kUnused;
        if (slot.dest >= 0 && paramRegistry().params[(std::size_t) slot.dest].module == ModuleType::mod)
            return kRouteOnRoute;
        if (i >= 64)
            return kSlots64;
        // A source that Serum lacks is excused only for the upper eight macros. With macro1 as the
        // first, an offset of 11 is macro 12 and gives kMacros; another source without a number
        // gives null and so fails the test.
        for (const auto source : { slot.source, slot.auxSource })
            if (serumSourceNumber (source) < 0)
                return source >= modsrc::macro1 + 8 && source < modsrc::macro1 + 16 ? kMacros : nullptr;
        // Without a parameter index the target is an effect, and the racks have to be searched for
        // the unit with that id.
        if (slot.dest < 0)
        {
            // A target in a rack entry that the export left out.
            for (const auto& rack : original.racks)
            {
                juce::StringArray dropped;
                // Finding the unit here means that it was exported. If Serum also knows the
                // parameter, nothing excuses losing the route, hence null; otherwise the target is
                // what Serum lacks.
                for (const auto& unit : exportedUnits (rack, dropped))
                    if (unit->id == (std::uint32_t) slot.fxId)
                        return serumFxNames (fx::fxForeignTag (unit->kind)).count (unit->specs[slot.fxParam].serumKey) != 0
                                   ? nullptr
                                   : kNoTarget;
            }
            // No rack's exported list holds the unit, so it went out with its effect kind and the
            // route went with it.
            return kUntagged;
        }
        return kNoTarget;
    }

    // Names why the parameter with index v in the registry may have changed, or returns null if it
    // must not. It judges by the original value and the original oscillator kind, never by what
    // came back.
    const char* paramLoss (int v) const
    {
        const auto& info = paramRegistry().params[(std::size_t) v];
        const auto& spec = *info.spec;
        const std::string key = spec.serumKey != nullptr ? spec.serumKey : "";
        const std::string id = spec.id;
        const float value = original.values[(std::size_t) v];
        const auto inSet = [&key] (const std::set<std::string>& names) { return names.count (key) != 0; };

        // Tested before anything else, because rebuilding an oscillator as a wavetable may change
        // any of its parameters, its kind included.
        if (info.module == ModuleType::osc && oscKind (original, info.instance) > 4)
            return kRebuilt;
        // Comes before the split by module, since a choice without a counterpart can occur in
        // several of them: the K35 filter, for example, would otherwise reach the filter case,
        // which allows no change.
        if (choiceLacking (spec, value))
            return kNoChoice;
        switch (info.module)
        {
            case ModuleType::osc:
            {
                const int kind = oscKind (original, info.instance);
                // The two random phases are handled by id before the general lookup. A kind 4
                // oscillator must keep msRandPhase, while its randPhase may come back as something
                // else; for kind 0 it is randPhase that must survive.
                if (id == "msRandPhase")
                    return kind == 4 ? nullptr : kOtherKinds;
                if (id == "randPhase")
                    return kind == 4 ? kMsRandom : (kind == 0 ? nullptr : kOtherKinds);
                // Asks the exporter's own table which module stores this key for this kind, so the
                // test follows the export's layout and does not keep a second copy of it.
                const char* module = serumexport::oscillatorModuleFor (kind, key);
                if (module == nullptr)
                    return kNoModule;
                // Shared settings and those in the kind's own module must survive. A module that
                // belongs to a different kind is a known loss. The names are compared as strings
                // because equal literals need not share an address.
                if (std::string (module) == "Oscillator" || std::string (module) == serumexport::oscillatorKindModule (kind))
                    return nullptr;
                return kOtherKinds;
            }
            // Noise and sub also store some settings under the general oscillator names, so a key
            // found in either set has to come back.
            case ModuleType::noise: return inSet (serumNoiseNames()) || inSet (serumOscillatorNames()) ? nullptr : kNoModule;
            case ModuleType::sub: return inSet (serumSubNames()) || inSet (serumOscillatorNames()) ? nullptr : kNoModule;
            case ModuleType::filt: return nullptr;
            case ModuleType::env:
                // Matches every id that begins with "slope", so all slope settings of an envelope
                // share one reason.
                if (id.rfind ("slope", 0) == 0)
                    return kSlopes;
                return decaysMoved() ? kRebuilt : nullptr;
            case ModuleType::lfo: return nullptr;
            case ModuleType::macro: return info.instance >= 8 ? kMacros : nullptr;
            case ModuleType::mod:
                // Settings of a slot from 64 on are lost along with the slot. Below that, they
                // share the fate of their route, so slotLoss() decides.
                if (info.instance >= 64)
                    return kSlots64;
                return slotLoss (info.instance);
            case ModuleType::route: return nullptr;
            case ModuleType::global:
                if (id == "key" || id == "scale")
                    return kKeyScale;
                // The master volume may change only when the notes say that a left-out effect had
                // its level kept. Without that note a change is a failure.
                if (id == "masterVol")
                    return hasNote (notes, "its level kept") ? kUntagged : nullptr;
                // These are expected to survive, so they are settled before the search in the name
                // sets below, which could otherwise excuse them as parameters without a module.
                if (id == "arpOn" || id == "clipOn" || id.rfind ("pointBus", 0) == 0)
                    return nullptr;
                return inSet (serumGlobalNames()) || inSet (serumVoicePanelNames()) ? nullptr : kNoModule;
        }
        return nullptr;
    }

    // Walks the whole registry and compares exactly. The reason and the text are worked out only
    // for values that differ, which keeps the pass cheap for the many that match.
    void compareParams()
    {
        const auto& registry = paramRegistry();
        for (std::size_t v = 0; v < registry.params.size(); ++v)
            if (! same (original.values[v], back.values[v]))
                check (false, paramLoss ((int) v),
                       "parameter " + registry.params[v].id + " (" + std::to_string (original.values[v]) + " to "
                           + std::to_string (back.values[v]) + ")");
    }

    // Used for oscillator samples, the noise and impulses. Audio has to match sample for sample,
    // the rate to the nearest hertz, and the root within 0.0001 so that fractional tuning is
    // covered.
    void compareSample (const dsp::SampleBuffer* a, const dsp::SampleBuffer* b, const std::string& what)
    {
        check ((a == nullptr) == (b == nullptr), nullptr, what);
        // Two missing samples are equal and one missing sample has just been reported; either way
        // there is nothing left to compare and no pointer to follow.
        if (a == nullptr || b == nullptr)
            return;
        check (a->left == b->left && a->right == b->right, nullptr, what + " audio");
        check (std::lround (a->sampleRate) == std::lround (b->sampleRate), nullptr, what + " rate");
        check (std::abs (a->rootNote - b->rootNote) < 1.0e-4f, nullptr, what + " root");
    }

    // Compares what each oscillator holds besides its parameters. Which content has to survive
    // depends on the oscillator's kind, and for some of it on whether the oscillator is enabled.
    void compareSources()
    {
        for (int i = 0; i < kNumOscillators; ++i)
        {
            const auto& a = original.oscSources[(std::size_t) i];
            const auto& b = back.oscSources[(std::size_t) i];
            const std::string osc = "oscillator " + std::to_string (i);
            const int kind = oscKind (original, i);
            if (kind > 4)
            {
                // A rebuilt oscillator returns with a table it did not have before, and its other
                // content is not compared, hence the jump to the next oscillator.
                check (a.wavetable == b.wavetable, kRebuilt, osc + " table");
                continue;
            }

            auto table = a.wavetable;
            // An enabled wavetable oscillator without a table is expected to return with the
            // default one, so that is what its frames are measured against.
            if (table == nullptr && kind == 0 && patchParam (original, ModuleType::osc, i, "enable") > 0.5f)
                table = defaultWavetable();
            // A table that is not embedded and whose path starts with "S2 Tables/" is exported as
            // a path alone. In the Wavetables sound this holds for the third oscillator, which
            // gets such a path although it also has frames.
            const bool reference = a.wavetable != nullptr && ! a.tableEmbedded && a.tablePath.startsWith ("S2 Tables/");
            // With no table, or with just a path to one that is not found here, the import has no
            // frames to load, so the result must be null.
            if (table == nullptr || reference)
                check (b.wavetable == nullptr, nullptr, osc + " table");
            // The condition is a plain false because a reference gives up its frames by design.
            // This records the loss each time one occurs.
            if (table != nullptr && reference)
                check (false, kSourceNames, osc + " referenced table");
            if (table != nullptr && ! reference)
            {
                // The null test comes first and guards the access to the frames in the same
                // condition.
                check (b.wavetable != nullptr && b.wavetable->frames == table->frames, nullptr, osc + " table frames");
                check (a.tableName == b.tableName && a.tablePath == b.tablePath && a.tableEmbedded == b.tableEmbedded
                           && a.tableMorph == b.tableMorph,
                       kSourceNames, osc + " table name");
            }

            if (kind >= 1 && kind <= 3)
            {
                compareSample (a.sample.get(), b.sample.get(), osc + " sample");
                // The expected name is that of the reference, or the sample's own name if the
                // reference has none. In the Samples sound the first oscillator has no reference
                // name, so "Hit" is expected; the second has "Grainy", which wins over the
                // sample's "Grain".
                if (a.sample != nullptr)
                    check (b.sampleRef.name == (a.sampleRef.name.isNotEmpty() ? a.sampleRef.name : juce::String (a.sample->name))
                               && a.sampleRef.path == b.sampleRef.path && a.sampleRef.embedded == b.sampleRef.embedded,
                           kSourceNames, osc + " sample name");
            }
            else
                check (b.sample == nullptr || a.sample == b.sample, nullptr, osc + " sample");
            // A sample left behind in an oscillator that does not play samples counts as a loss
            // whenever there is one, whatever came back.
            if (kind != 1 && kind != 2 && kind != 3)
                check (a.sample == nullptr, kOtherKinds, osc + " sample of another kind");

            // SFZ text is expected back only from an enabled multisample oscillator; in every
            // other case it must come back empty.
            const bool multi = kind == 4 && patchParam (original, ModuleType::osc, i, "enable") > 0.5f;
            // The reason looks at the original text: if that was empty, text appearing out of
            // nowhere has no excuse.
            check (b.sfzText == (multi ? a.sfzText : juce::String()), a.sfzText.isEmpty() ? nullptr : kOtherKinds,
                   osc + " SFZ text");
            check (a.multisample == b.multisample && a.multisampleRef.path == b.multisampleRef.path, kMultisample,
                   osc + " multisample");
            check (a.slices == b.slices, nullptr, osc + " slices");
            curves (a.remap, b.remap, a.remapOn, osc + " remap");
            check (a.remapOn == b.remapOn, a.remap.points.size() < 2 ? kCurvesOff : nullptr, osc + " remap switch");
            // The spectral filter belongs to kind 3, so for other kinds its curve counts as not
            // written even when its switch is on.
            curves (a.spectralFilter, b.spectralFilter, a.spectralFilterOn && kind == 3, osc + " spectral filter");
            check (a.spectralFilterOn == b.spectralFilterOn, kind == 3 ? nullptr : kOtherKinds, osc + " spectral switch");
        }

        // A noise sample without audio is treated like no sample. Both lead to the second reason
        // below, Serum's own noise taking the empty place.
        const auto* noise = original.noiseSample != nullptr && ! original.noiseSample->left.empty() ? original.noiseSample.get()
                                                                                                    : nullptr;
        if (noise != nullptr)
            compareSample (noise, back.noiseSample.get(), "noise sample");
        check (original.noiseSampleRef.name == back.noiseSampleRef.name
                   && original.noiseSampleRef.path == back.noiseSampleRef.path,
               noise != nullptr ? kSourceNames : kDefaultNoise, "noise sample name");
    }

    // Compares what modulation keeps outside the value array: shapes, names, curves, point routes
    // and slots. The amounts and outputs of slots are parameters and were judged in
    // compareParams().
    void compareModulation()
    {
        for (int i = 0; i < kNumLfos; ++i)
        {
            const auto& shape = original.lfoShapes[(std::size_t) i];
            const std::string lfo = "LFO " + std::to_string (i + 1);
            // LFO shapes have no switch, so they count as written and depend just on having two
            // points or more.
            curves (shape, back.lfoShapes[(std::size_t) i], true, lfo + " shape");
            const bool written = shape.points.size() >= 2;
            const auto& name = original.lfoShapeNames[(std::size_t) i];
            // Without a stored shape the name cannot survive either. With one, an empty name may
            // come back as Custom, but a name that was set must return unchanged.
            check (name == back.lfoShapeNames[(std::size_t) i],
                   ! written ? kCurvesOff : (name.isEmpty() ? kCustom : nullptr), lfo + " shape name");
            check (original.lfoLoopBack[(std::size_t) i] == back.lfoLoopBack[(std::size_t) i], written ? nullptr : kCurvesOff,
                   lfo + " loop-back");
        }
        for (int i = 0; i < kNumMacros; ++i)
            check (original.macroNames[(std::size_t) i] == back.macroNames[(std::size_t) i], i >= 8 ? kMacros : nullptr,
                   "macro name " + std::to_string (i + 1));

        curves (original.velocityCurve, back.velocityCurve, original.velocityCurveOn, "velocity curve");
        check (original.velocityCurveOn == back.velocityCurveOn, nullptr, "velocity curve switch");
        curves (original.noteCurve, back.noteCurve, original.noteCurveOn, "note curve");
        check (original.noteCurveOn == back.noteCurveOn, nullptr, "note curve switch");

        check (original.pointMods.size() == back.pointMods.size(), nullptr, "point modulation");
        // The bound is the shorter list. A difference in length was reported above and must not
        // lead to reading past the end.
        for (std::size_t i = 0; i < std::min (original.pointMods.size(), back.pointMods.size()); ++i)
        {
            const auto& a = original.pointMods[i];
            const auto& b = back.pointMods[i];
            check (a.bus == b.bus && a.lfo == b.lfo && a.point == b.point && a.target == b.target, nullptr,
                   "point modulation " + std::to_string (i));
        }

        for (int i = 0; i < (int) original.modSlots.size(); ++i)
        {
            const auto& a = original.modSlots[(std::size_t) i];
            // Stands in for slots that the returned patch does not have, so a shorter list is
            // treated as if its remaining slots were empty.
            const ModSlot empty;
            const auto& b = i < (int) back.modSlots.size() ? back.modSlots[(std::size_t) i] : empty;
            const std::string slot = "slot " + std::to_string (i);
            // A slot that came back unused is fine if it was unused before and has the same
            // source. A source without a target, as in slot 40 of the Slots sound, fails the
            // second part and is named an unused route.
            if (! slotUsed (b))
            {
                check (! slotUsed (a) && a.source == b.source, slotLoss (i), slot);
                continue;
            }
            // A route that appears in a slot that was empty is allowed only when the rebuilding
            // moved a decay; otherwise the import invented it.
            check (slotUsed (a), decaysMoved() ? kRebuilt : nullptr, slot);
            if (! slotUsed (a))
                continue;
            check (a.source == b.source && a.auxSource == b.auxSource, nullptr, slot + " sources");
            // Effect targets are compared by rack and place and not by fxId, because an id
            // identifies a unit within its own patch and need not be the same after an import.
            check (a.dest == b.dest && targetPlace (original, a) == targetPlace (back, b), nullptr, slot + " target");
            check (a.curveOn == b.curveOn && a.auxCurveOn == b.auxCurveOn, nullptr, slot + " curve switches");
            curves (a.curve, b.curve, a.curveOn, slot + " curve");
            curves (a.auxCurve, b.auxCurve, a.auxCurveOn, slot + " aux curve");
        }
    }

    /** Rack and place in the exported list of an effect target; (-1, -1) for a parameter. */
    static std::pair<int, int> targetPlace (const Patch& patch, const ModSlot& slot)
    {
        if (slot.dest >= 0)
            return { -1, -1 };
        for (int r = 0; r < kNumFxRacks; ++r)
        {
            juce::StringArray dropped;
            const auto units = exportedUnits (patch.racks[(std::size_t) r], dropped);
            // Place and parameter are packed into one number: parameter 5 of the third unit gives
            // 2 * 1000 + 5 = 2005. That stays unambiguous as long as no unit has 1000 parameters.
            for (std::size_t i = 0; i < units.size(); ++i)
                if (units[i]->id == (std::uint32_t) slot.fxId)
                    return { r, (int) i * 1000 + slot.fxParam };
        }
        // A pair of its own for an effect that is in no exported list, so it cannot be mistaken
        // for a parameter target or for a real place.
        return { -2, -2 };
    }

    // Both racks go through the same filter before they are compared. Units left out of the
    // original therefore do not shift the later ones against what came back.
    void compareRacks()
    {
        for (int r = 0; r < kNumFxRacks; ++r)
        {
            juce::StringArray dropped;
            const auto a = exportedUnits (original.racks[(std::size_t) r], dropped);
            // The loss is recorded from the filter's own list of dropped names, since the dropped
            // units themselves no longer appear in the lists compared below.
            check (dropped.isEmpty(), kUntagged, "rack " + std::to_string (r) + " kinds");
            juce::StringArray none;
            const auto b = exportedUnits (back.racks[(std::size_t) r], none);
            check (a.size() == b.size(), nullptr, "rack " + std::to_string (r) + " length");
            for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
                compareUnit (*a[i], *b[i], "rack " + std::to_string (r) + " unit " + std::to_string (i));
        }
    }

    void compareUnit (const fx::FxUnit& a, const fx::FxUnit& b, const std::string& what)
    {
        check (a.kind == b.kind, nullptr, what + " kind");
        // Different kinds have different parameter lists, so comparing by index would make no
        // sense and could run past the end of the shorter one.
        if (a.kind != b.kind)
            return;
        const auto& names = serumFxNames (fx::fxForeignTag (a.kind));
        for (int i = 0; i < a.paramCount; ++i)
        {
            const auto& spec = a.specs[i];
            const float value = a.values[(std::size_t) i].load();
            const char* reason = nullptr;
            // The order matters: a parameter that Serum lacks is named as such before its value is
            // looked at, and the special case of the unison count comes last.
            if (spec.serumKey == nullptr || names.count (spec.serumKey) == 0)
                reason = kFxParams;
            else if (choiceLacking (spec, value))
                reason = kNoChoice;
            else if (a.kind == FxType::HyperDimension && i == 5 && value < 0.5f)
                reason = kUnison0;
            // The reason is worked out for every parameter but has an effect only where the values
            // differ.
            check (same (value, b.values[(std::size_t) i].load()), reason, what + " " + spec.id);
        }

        // For these three kinds the first extra value is the LFO's phase. It must survive even
        // when the state holds further values that do not.
        const bool lfoPhase = a.kind == FxType::Flanger || a.kind == FxType::Phaser || a.kind == FxType::Chorus;
        if (lfoPhase && ! a.extra.empty())
            check (! b.extra.empty() && same (a.extra.front(), b.extra.front()), nullptr, what + " LFO phase");
        // States that must return whole: one value or none for the three LFO effects, exactly 16
        // for Hyper/Dimension. The Chorus with 0.5 and 0.75 falls outside this, so its 0.5 must
        // come back while its 0.75 is a named loss.
        const bool kept = (lfoPhase && a.extra.size() <= 1) || (a.kind == FxType::HyperDimension && a.extra.size() == 16);
        check (a.extra == b.extra, kept ? nullptr : kFxState, what + " LFO state");

        if (a.kind == FxType::Distortion)
        {
            curves (a.shaperA, b.shaperA, true, what + " shaper A");
            curves (a.shaperB, b.shaperB, true, what + " shaper B");
        }
        // An impulse without audio is skipped, as there is nothing that would have to come back.
        if (a.kind == FxType::Convolve && a.impulse != nullptr && ! a.impulse->left.empty())
            compareSample (a.impulse.get(), b.impulse.get(), what + " impulse");
    }

    void compareRest()
    {
        check (original.name == back.name && original.author == back.author && original.description == back.description,
               nullptr, "name, author and description");
        check (original.category == back.category, kCategory, "category");
        // Compares nothing with the result: corners in the original are a loss by themselves, and
        // the map demands the note for them.
        check (original.morphSetData.isEmpty(), kMorph, "morph corners");
        auto sequencer = back.sequencer;
        // The chord is judged on its own below. Copying the original's chord into this copy first
        // takes it out of the last comparison, so a lost chord cannot hide or cause a difference
        // in the arpeggiator and clips.
        sequencer.chord = original.sequencer.chord;
        check (original.sequencer.chord == back.sequencer.chord, kChords, "chords");
        check (sequencer == original.sequencer, nullptr, "arpeggiator and clips");
    }
};

// Makes a short test sample. The channels differ in wave and level, a sine at 0.5 on the left and
// a cosine at 0.25 on the right, so swapped channels would not compare equal. A mono sample leaves
// the right channel empty.
std::shared_ptr<dsp::SampleBuffer> sampleOf (int frames, double rate, float root, bool stereo, const char* name)
{
    auto sample = std::make_shared<dsp::SampleBuffer>();
    for (int i = 0; i < frames; ++i)
    {
        sample->left.push_back (std::sin (0.05f * (float) i) * 0.5f);
        if (stereo)
            sample->right.push_back (std::cos (0.03f * (float) i) * 0.25f);
    }
    sample->sampleRate = rate;
    sample->rootNote = root;
    sample->name = name;
    return sample;
}

// The sine runs on across frame borders and its level rises with each frame, 0.3, 0.4, 0.5 and so
// on. No two neighbouring frames are alike, so a lost or misplaced frame shows.
std::shared_ptr<const dsp::Wavetable> tableOf (int frames, const char* name)
{
    std::vector<float> data ((std::size_t) frames * dsp::Wavetable::frameSize);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::sin (0.0123f * (float) i) * (0.3f + 0.1f * (float) (i / dsp::Wavetable::frameSize));
    return dsp::makeWavetable (std::move (data), frames, name, false);
}

// Goes through setPoints() instead of assigning the list, so the curve takes in its points the way
// the class intends.
Curve curveOf (Shape points)
{
    Curve c;
    c.setPoints (std::move (points));
    return c;
}

using Settings = std::vector<std::pair<const char*, float>>;

// Sets parameters by id, each fitted to its range by constrain(). An unknown id fails the test,
// and because ASSERT_GE returns from this function alone, the remaining settings of that call are
// skipped while the test itself goes on.
void set (Patch& p, ModuleType module, int instance, const Settings& settings)
{
    for (const auto& [id, value] : settings)
    {
        const int index = paramIndexInModule (module, id);
        ASSERT_GE (index, 0) << id;
        p.param (module, instance, index) = constrain (moduleInfo (module).specs[index], value);
    }
}

void osc (Patch& p, int i, const Settings& settings)
{
    set (p, ModuleType::osc, i, settings);
}

/** The hand-made sounds: together they use every module of a sound. */
std::vector<std::pair<const char*, std::function<void (Patch&)>>> handMadeSounds()
{
    // Each entry changes a fresh patch, so no sound depends on another. Several contain content
    // that must be lost, and the first test checks that the list as a whole shows every named
    // loss; removing a sound can therefore make that test fail.
    return {
        { "Init", [] (Patch&) {} },
        { "Wavetables", [] (Patch& p)
          {
              for (int i = 0; i < 3; ++i)
              {
                  osc (p, i, { { "enable", 1.0f }, { "type", 0.0f }, { "wtPos", 2.0f + (float) i }, { "unison", 3.0f },
                               { "uniDetune", 0.2f }, { "warp", 0.4f }, { "warpMode", 2.0f }, { "octave", -1.0f } });
                  // The three tables have one, two and three frames, which covers the single-frame
                  // case as well as real tables.
                  p.oscSources[(std::size_t) i].wavetable = tableOf (i + 1, "Tab");
                  p.oscSources[(std::size_t) i].tableName = "Tab";
              }
              p.oscSources[1].remapOn = true;
              p.oscSources[1].remap = curveOf ({ { 0.0f, 0.0f, 0.25f, 0 }, { 0.5f, 0.75f, -0.5f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
              // This path makes the third table a reference: its frames are not expected back,
              // just the path to them.
              p.oscSources[2].tablePath = "S2 Tables/Analog/Saws.wav";
              // The Samples sound uses these settings on types 2 and 3. Here they sit on a
              // wavetable oscillator, to show what happens to settings kept for another kind.
              osc (p, 2, { { "density", 30.0f }, { "specCut", 20.0f }, { "grainLength", 2.5f } });
          } },
        { "Samples", [] (Patch& p)
          {
              osc (p, 0, { { "enable", 1.0f }, { "type", 1.0f }, { "start", 0.1f }, { "loopMode", 1.0f }, { "warp", 0.2f } });
              // The root of 60.25 lies between two notes, so the test notices if only the whole
              // note is carried over.
              p.oscSources[0].sample = sampleOf (500, 44100.0, 60.25f, true, "Hit");
              p.oscSources[0].slices = { 0.0f, 0.25f, 0.5f };
              osc (p, 1, { { "enable", 1.0f }, { "type", 2.0f }, { "density", 40.0f }, { "grainLength", 3.0f },
                           { "warpVar", 0.1f }, { "randPitch", 5.0f } });
              p.oscSources[1].sample = sampleOf (300, 48000.0, 61.5f, false, "Grain");
              p.oscSources[1].sampleRef.name = "Grainy";
              osc (p, 2, { { "enable", 1.0f }, { "type", 3.0f }, { "specCut", 50.0f }, { "specMix", 70.0f } });
              p.oscSources[2].sample = sampleOf (400, 44100.0, 48.0f, false, "Spec");
              p.oscSources[2].spectralFilterOn = true;
              p.oscSources[2].spectralFilter = curveOf ({ { 0.0f, 0.2f, 0.0f, 0 }, { 1.0f, 0.9f, 0.5f, 0 } });
          } },
        { "Multisample", [] (Patch& p)
          {
              // The two random phases get different values, 25 and 60, so it can be told which of
              // them came back in which place.
              osc (p, 0, { { "enable", 1.0f }, { "type", 4.0f }, { "msRandPhase", 25.0f }, { "randPhase", 60.0f },
                           { "timbre", 3.0f }, { "msAttack", 0.2f } });
              p.oscSources[0].sfzText = "<region> sample=piano.wav key=60";
              p.oscSources[0].multisampleRef.path = "Keys/Piano.sfz";
              osc (p, 1, { { "enable", 0.0f }, { "type", 4.0f } });
          } },
        { "Noise and sub", [] (Patch& p)
          {
              set (p, ModuleType::noise, 0, { { "enable", 1.0f }, { "level", 0.4f }, { "pitch", 0.3f },
                                                    { "oneShot", 1.0f }, { "stereo", 40.0f } });
              p.noiseSample = sampleOf (1000, 48000.0, 60.0f, false, "Hiss");
              set (p, ModuleType::sub, 0, { { "enable", 1.0f }, { "level", 0.6f }, { "shape", 2.0f },
                                                  { "octave", -1.0f }, { "contPhase", 1.0f } });
          } },
        { "Default noise", [] (Patch& p) { set (p, ModuleType::noise, 0, { { "enable", 1.0f } }); } },
        { "Filters", [] (Patch& p)
          {
              set (p, ModuleType::filt, 0, { { "enable", 1.0f }, { "type", 3.0f }, { "freq", 0.3f }, { "reso", 40.0f } });
              // K35 is one of the choices that choiceLacking() lists, so this filter shows a
              // choice lost with its note.
              set (p, ModuleType::filt, 1, { { "enable", 1.0f }, { "type", (float) filterTypeIndex ("K35") } });
          } },
        { "Envelopes", [] (Patch& p)
          {
              // The attacks differ, 0.01 to 0.04, so envelopes that changed places would be
              // noticed. The slope setting is there to be lost.
              for (int e = 0; e < 4; ++e)
                  set (p, ModuleType::env, e, { { "attack", 0.01f * (float) (e + 1) }, { "decay", 0.5f },
                                                      { "sustain", 0.3f }, { "slopeTime", 1.0f }, { "legatoInvert", 1.0f } });
          } },
        { "LFOs", [] (Patch& p)
          {
              setLfoShape (p, 0, triangleShape(), "Tri");
              setLfoShape (p, 1, stepShape ({ 0.0f, 0.5f, 1.0f }), "Steps");
              // A shape without a name, which may come back named Custom.
              setLfoShape (p, 2, sineShape(), "");
              p.lfoLoopBack[2] = 1;
              // A single point is too few for a shape, so this one shows the loss of curves with
              // fewer than two points. It is written into the list directly.
              p.lfoShapes[3].points = { { 0.5f, 0.5f, 0.0f, 0 } };
              set (p, ModuleType::lfo, 4, { { "rate", 3.0f }, { "rise", 0.2f }, { "mode", 1.0f }, { "type", 2.0f } });
          } },
        { "Macros", [] (Patch& p)
          {
              // Fills all sixteen macros with distinct names and values. The first eight must
              // survive the trip and the other eight are the named loss.
              for (int m = 0; m < 16; ++m)
                  setMacro (p, m, "Knob " + juce::String (m + 1), 0.05f * (float) m);
          } },
        { "Routings", [] (Patch& p)
          {
              // The destinations run through 0 to 3 and start again, so the route with index 5
              // goes to destination 1. The bus amounts rise so that no two routes are alike.
              for (int r = 0; r < 7; ++r)
                  set (p, ModuleType::route, r, { { "dest", (float) (r % 4) }, { "bus1", 0.1f * (float) r } });
          } },
        { "Global", [] (Patch& p)
          {
              set (p, ModuleType::global, 0, { { "masterVol", 0.5f }, { "key", 5.0f }, { "scale", 3.0f },
                                                     { "voice3Cutoff", 40.0f }, { "portaTime", 0.3f },
                                                     { "pointBus2", -0.5f }, { "morphX", 0.4f } });
              setLfoShape (p, 0, triangleShape(), "Tri");
              p.pointMods.push_back ({ 1, 0, 1, 1 });
          } },
        { "Curves", [] (Patch& p)
          {
              p.velocityCurveOn = true;
              p.velocityCurve = curveOf ({ { 0.0f, 0.1f, 0.0f, 0 }, { 1.0f, 1.0f, 0.3f, 0 } });
              // Given points without turning its switch on here, in contrast to the velocity curve
              // above, so its points are the kind that may be lost.
              p.noteCurve = curveOf ({ { 0.0f, 0.5f, 0.0f, 0 }, { 1.0f, 0.5f, 0.0f, 0 } });
          } },
        { "Slots", [] (Patch& p)
          {
              const int cutoff = paramIndexInModule (ModuleType::filt, "freq");
              // addModulation() returns the slot it took. The index is kept because the curve
              // below and one of the later routes on routes refer to this very slot.
              const int s = addModulation (p, modsrc::macro1 + 2, ModuleType::filt, 0, cutoff, 20.0f, false, modsrc::velocity);
              p.modSlots[(std::size_t) s].curveOn = true;
              p.modSlots[(std::size_t) s].curve = curveOf ({ { 0.0f, 0.0f, 0.5f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
              addModulation (p, modsrc::lfo1 + 3, ModuleType::osc, 1, paramIndexInModule (ModuleType::osc, "wtPos"), 30.0f);
              addModulation (p, modsrc::env1 + 1, ModuleType::sub, 0, paramIndexInModule (ModuleType::sub, "level"), 30.0f);
              addModulation (p, modsrc::modWheel, ModuleType::global, 0, paramIndexInModule (ModuleType::global, "pointBus3"), 10.0f);
              addModulation (p, modsrc::noteOnRandDiscrete, ModuleType::lfo, 2, paramIndexInModule (ModuleType::lfo, "rate"), 10.0f);
              // An offset of 11 from the first macro is macro 12, which Serum does not have, so
              // this route is lost for its source and not for its target.
              addModulation (p, modsrc::macro1 + 11, ModuleType::filt, 0, cutoff, 20.0f);
              addModulation (p, modsrc::lfo1, ModuleType::global, 0, paramIndexInModule (ModuleType::global, "morphX"), 10.0f);
              // Filled in by hand because the slot has to lie beyond the 64 that Serum holds. It
              // shows a route that the export moves into a free place together with its amount and
              // output.
              p.modSlots[70].source = modsrc::lfo1;
              p.modSlots[70].dest = paramRegistry().valueIndex (ModuleType::filt, 1, cutoff);
              set (p, ModuleType::mod, 70, { { "amount", 50.0f }, { "out", 60.0f } });
              // Routes on routes move nothing: the route in slot 70 takes the first one's slot.
              addModulation (p, modsrc::macro1, ModuleType::mod, 70, paramIndexInModule (ModuleType::mod, "amount"), 25.0f);
              addModulation (p, modsrc::macro1 + 1, ModuleType::mod, s, paramIndexInModule (ModuleType::mod, "curve"), 25.0f);
              p.modSlots[40].source = modsrc::lfo1 + 2; // no target
              set (p, ModuleType::mod, 40, { { "amount", 30.0f } });
          } },
        { "Full matrix", [] (Patch& p)
          {
              const int cutoff = paramRegistry().valueIndex (ModuleType::filt, 0, paramIndexInModule (ModuleType::filt, "freq"));
              // Two routes more than Serum's 64 slots. The matrix is full, so slots 64 and 65 find
              // no free place and are lost with a note.
              for (int i = 0; i < 66; ++i)
              {
                  p.modSlots[(std::size_t) i].source = modsrc::lfo1;
                  p.modSlots[(std::size_t) i].dest = cutoff;
                  // The amount equals the slot number, so a route that ended up in a different
                  // slot would be noticed.
                  set (p, ModuleType::mod, i, { { "amount", (float) i } });
              }
          } },
        { "Effects", [] (Patch& p)
          {
              auto dist = addEffect (p, FxType::Distortion, { { "drive", 40.0f }, { "bias", 0.3f } }, 0);
              dist->shaperA.setPoints ({ { 0.0f, 0.0f, 0.0f, 0 }, { 0.5f, 0.8f, 0.4f, 0 }, { 1.0f, 1.0f, 0.0f, 0 } });
              // One extra value is the case in which the LFO state has to come back whole.
              addEffect (p, FxType::Flanger, {}, 0)->extra = { 0.25f };
              addEffect (p, FxType::Phaser, {}, 0);
              addEffect (p, FxType::Chorus, {}, 0)->extra = { 0.5f, 0.75f };
              addEffect (p, FxType::Delay, { { "mode", 2.0f } }, 0);
              addEffect (p, FxType::Compressor, {}, 0);
              addEffect (p, FxType::Reverb, { { "type", 5.0f } }, 1);
              addEffect (p, FxType::Equalizer, { { "type1", 2.0f } }, 1);
              addEffect (p, FxType::Filter, {}, 1);
              // A unison of 0 is below what Serum keeps and may come back as 1. The 16 extra
              // values next to it are the length that must survive in full.
              auto hyper = addEffect (p, FxType::HyperDimension, { { "unison", 0.0f } }, 1);
              hyper->extra.assign (16, 0.125f);
              addEffect (p, FxType::Bode, {}, 2);
              addEffect (p, FxType::Convolve, {}, 2)->impulse = sampleOf (200, 44100.0, 60.0f, true, "IR");
              auto utility = addEffect (p, FxType::Utility, {}, 2);
              addFxModulation (p, modsrc::lfo1, utility, 0, 20.0f);
          } },
        { "Splitters", [] (Patch& p)
          {
              auto outer = addEffect (p, FxType::SplitterLH, {}, 1);
              // This reference points into the rack's vector. Its bands are filled in before the
              // next effect is added to the same rack, since adding one may move the nodes and
              // leave the reference dangling.
              auto& node = p.racks[1].back();
              FxNode inner { unit (FxType::SplitterLMH), {} };
              // The middle band stays empty, so the trip also covers a splitter band without
              // effects inside a splitter that is itself nested.
              inner.bands = { { FxNode { unit (FxType::Chorus), {} } }, {}, { FxNode { unit (FxType::Delay), {} } } };
              // Created apart from the tree so the pointer can be used again below: the route at
              // the end aims at this unit inside a splitter band, which only the flattened list
              // gives a plain place.
              auto reverb = unit (FxType::Reverb);
              node.bands = { { FxNode { unit (FxType::Phaser), {} }, inner }, { FxNode { reverb, {} } } };
              addEffect (p, FxType::SplitterMS, {}, 1);
              p.racks[1].back().bands = { { FxNode { unit (FxType::Utility), {} } }, { FxNode { unit (FxType::Tape), {} } } };
              addFxModulation (p, modsrc::lfo1 + 1, reverb, 0, 20.0f);
          } },
        { "Untagged effects", [] (Patch& p)
          {
              for (const auto kind : { FxType::Tape, FxType::Vocoder, FxType::Bitcrusher, FxType::PitchShifter })
                  addEffect (p, kind, {}, 0);
              auto tape = addEffect (p, FxType::Tape, {}, 2);
              // This route aims at an effect that is left out, so it disappears with its target
              // and slotLoss() finds no exported unit with its id.
              addFxModulation (p, modsrc::lfo1, tape, 0, 20.0f);
              // Follows effects that are left out in the same rack, so its place in the exported
              // list differs from its place in the rack.
              addEffect (p, FxType::Reverb, {}, 0);
          } },
        { "Physical", [] (Patch& p)
          {
              // Types 5, 7 and 8 are all rebuilt as wavetables. The second oscillator is switched
              // off, so a disabled one is covered as well.
              osc (p, 0, { { "enable", 1.0f }, { "type", 5.0f } });
              osc (p, 1, { { "enable", 0.0f }, { "type", 7.0f } });
              osc (p, 2, { { "enable", 1.0f }, { "type", 8.0f } });
          } },
        { "Sequencer", [] (Patch& p)
          {
              set (p, ModuleType::global, 0, { { "arpOn", 1.0f } });
              auto& seq = p.sequencer;
              seq.arps[1].patternLength = 2.0;
              // The second arpeggiator and the third clip are used, not the first ones, so content
              // that lands in the wrong place would show.
              seq.arps[1].pattern = { { 0.5, 0.25, 5, 0.875f, false, 0, 0.5f } };
              seq.clips[2].notes = { { 1.0, 0.5, 60, 0.75f, false, 0, 0.5f } };
              seq.clips[2].name = "Hook";
          } },
        { "Chords and morph", [] (Patch& p)
          {
              p.category = "Pad";
              p.sequencer.chord.on = true;
              // Any bytes will do here, as the comparison just asks whether there is morph data at
              // all.
              p.morphSetData.append ("NEMM", 4);
          } },
    };
}

class SerumRoundTrip : public SerumExportTest
{
protected:
    struct Trip
    {
        Patch back;
        juce::StringArray notes;
        // The document read back from the file and encoded again. Two exports can be compared
        // through it by their content.
        test::Bytes document;
    };

    // Exports to a file, reads that file as a document and imports it into a patch. Each call
    // writes to the same file name, so the results are taken out before the next trip replaces it.
    // The checks are EXPECTs because a function that returns a value cannot use ASSERT.
    Trip trip (const Patch& patch)
    {
        Trip t;
        const auto file = folder.getChildFile ("Trip.SerumPreset");
        juce::String error;
        EXPECT_TRUE (exportSerumPreset (patch, file, t.notes, error)) << error;
        SerumPresetFile read;
        EXPECT_TRUE (readSerumPresetFile (file, read, error)) << error;
        t.document = encoded (read.data);
        EXPECT_TRUE (importSerumPreset (file, t.back, error)) << error;
        return t;
    }

    /** Export, import and export again: the second export must equal the third, and every
        difference from the sound a named loss. */
    void roundTrip (const Patch& patch, std::set<std::string>& reasons)
    {
        const auto first = trip (patch);
        // The moved copy is a temporary that Comparison only refers to. It lives until the end of
        // this full expression, so run() has to be called here and the object must not be kept.
        Comparison (withSerumSlotPlaces (patch), first.back, first.notes, reasons).run();
        const auto& registry = paramRegistry();
        for (std::size_t v = 0; v < registry.params.size(); ++v)
        {
            const auto& spec = *registry.params[v].spec;
            const float value = first.back.values[v];
            // Importing has to yield usable values whatever was lost, so every parameter is
            // checked against its own limits and not just those that changed.
            EXPECT_TRUE (std::isfinite (value) && value >= spec.minValue && value <= spec.maxValue)
                << patch.name << ": " << registry.params[v].id << " " << value;
        }
        // The first export is not compared with the later ones, since the first trip may lose
        // content. From then on nothing is left to lose, and the document must stay the same.
        const auto second = trip (first.back);
        const auto third = trip (second.back);
        EXPECT_EQ (second.document, third.document) << patch.name << ": the export still changes";
        EXPECT_EQ (first.back.values, second.back.values) << patch.name;
    }
};

TEST_F (SerumRoundTrip, HandMadeSoundsLoseOnlyWhatSerumCannotHold)
{
    // Filled by all the sounds together, because no single sound shows every loss.
    std::set<std::string> reasons;
    for (const auto& [name, make] : handMadeSounds())
    {
        auto patch = newPatch (name, "");
        make (patch);
        roundTrip (patch, reasons);
    }

    // Guards against excuses that no longer apply: once a loss stops happening, its name must be
    // removed here and above, or it could go on hiding a new fault. A set counts an entry as 0 or
    // 1, so 1 means seen at least once.
    for (const char* expected : { kSlopes, kKeyScale, kMacros, kSlots64, kUntagged, kRebuilt, kChords, kMorph, kCategory,
                                  kOtherKinds, kNoChoice, kNoModule, kUnused, kNoTarget, kCurvesOff, kSteps, kSourceNames,
                                  kDefaultNoise, kMultisample, kCustom, kUnison0, kFxState, kFxParams, kMsRandom,
                                  kRouteOnRoute })
        EXPECT_EQ (reasons.count (expected), 1u) << "no sound shows the loss of " << expected;
}

TEST_F (SerumRoundTrip, RandomSoundsLoseOnlyWhatSerumCannotHold)
{
    std::set<std::string> reasons;
    // The seeds are fixed, so a failing sound can be made again. The reasons are collected but not
    // checked, as random sounds need not show every loss.
    for (int seed = 1; seed <= 8; ++seed)
        roundTrip (generateRandomSound (seed * 104729, -1), reasons);
}

// Feeds the export with values that no ordinary sound would combine. It does not ask for equality,
// as much of this may be lost for good reasons; it asks that both ways succeed and the result
// stays within the limits.
TEST_F (SerumRoundTrip, RandomValuesComeBackFiniteAndInRange)
{
    const auto& registry = paramRegistry();
    for (int seed = 1; seed <= 4; ++seed)
    {
        juce::Random random (seed * 7919);
        auto patch = newPatch ("Random values", "");
        for (std::size_t v = 0; v < registry.params.size(); ++v)
        {
            const auto& spec = *registry.params[v].spec;
            // Spreads each value evenly over its own range. constrain() then brings it to a value
            // that the parameter can really hold.
            patch.values[v] = constrain (spec, spec.minValue + random.nextFloat() * (spec.maxValue - spec.minValue));
        }
        for (auto& slot : patch.modSlots)
        {
            slot.source = (ModSource) random.nextInt (60);
            // About half of the slots get no second source, so routes with and without one are
            // both common.
            slot.auxSource = (ModSource) (random.nextBool() ? 0 : random.nextInt (60));
            // nextInt (n + 1) - 1 gives -1 to n - 1, so every parameter can be hit, those of
            // modulation slots included, and now and then a slot has no target.
            slot.dest = random.nextInt ((int) registry.params.size() + 1) - 1;
        }
        // Drawn one by one: the order in which a call's arguments are evaluated is unspecified.
        const auto effect = (FxType) random.nextInt (22);
        const int band = random.nextInt (3);
        addEffect (patch, effect, {}, band);

        const auto file = folder.getChildFile ("Random.SerumPreset");
        juce::StringArray notes;
        juce::String error;
        ASSERT_TRUE (exportSerumPreset (patch, file, notes, error)) << error;
        Patch back;
        ASSERT_TRUE (importSerumPreset (file, back, error)) << error;
        for (std::size_t v = 0; v < registry.params.size(); ++v)
        {
            const auto& spec = *registry.params[v].spec;
            const float value = back.values[v];
            EXPECT_TRUE (std::isfinite (value) && value >= spec.minValue && value <= spec.maxValue)
                << seed << ": " << registry.params[v].id << " " << value;
        }
    }
}

TEST_F (SerumRoundTrip, ContentNotOnThisMachineStaysAReference)
{
    // A preset naming a factory table, a sample and a noise that this machine lacks.
    auto document = startState().data;
    auto& table = document["Oscillator0"]["WTOsc0"];
    table["relativePathToWT"] = cbor::Value ("S2 Tables/Digital/Nemra Missing.wav");
    // 64 frames of 2048 values each make 131072, the number that the expected text below contains.
    table["numFrames"] = cbor::Value (64 * 2048);
    auto& second = document["Oscillator1"];
    second["plainParams"]["kParamEnable"] = cbor::Value (1.0);
    second["plainParams"]["kParamType"] = cbor::Value ("kOsc_Sample");
    auto& sample = second["SampleOsc1"];
    sample["samplePath"] = cbor::Value ("C:/Serum 2/S2 Samples/Nemra Missing Bass.wav");
    sample["baseNote"] = cbor::Value (48);
    sample["trimHead"] = cbor::Value (100);
    sample["trimTail"] = cbor::Value (5000);
    sample["gain"] = cbor::Value (0.5);
    document["Oscillator3"]["plainParams"]["kParamEnable"] = cbor::Value (1.0);
    document["Oscillator3"]["NoiseOsc3"]["relativePathToNoiseSample"] = cbor::Value ("Organics/Nemra Missing hum.wav");

    SerumPresetFile preset;
    preset.data = document;
    Patch imported;
    juce::String error;
    // Imports the changed document directly and not from a file, so the missing content is exactly
    // what was written into it above.
    ASSERT_TRUE (importSerumPresetData (preset, "Missing", imported, error)) << error;
    // A missing table must stay missing. If the default took its place, the export could no longer
    // tell a reference from a table of the user's own.
    EXPECT_EQ (imported.oscSources[0].wavetable, nullptr);

    // Through a native preset file and back, then exported: the references as the import read them.
    ASSERT_TRUE (folder.createDirectory());
    const auto nativeFile = folder.getChildFile ("Missing.nemrapreset");
    ASSERT_TRUE (writePresetFile (imported, nativeFile));
    Patch stored;
    ASSERT_TRUE (loadPresetFile (nativeFile, stored, error)) << error;

    // Joins the nine fields that describe the three references into one text, separated by "|". A
    // single comparison then covers them all, and a failure shows them side by side.
    const auto referenceOf = [] (const test::Bytes& bytes)
    {
        cbor::Value doc;
        EXPECT_TRUE (cbor::decode (bytes.data(), bytes.size(), doc, nullptr));
        const auto& t = member (member (doc, "Oscillator0"), "WTOsc0");
        const auto& s = member (member (doc, "Oscillator1"), "SampleOsc1");
        const auto& n = member (member (doc, "Oscillator3"), "NoiseOsc3");
        std::string out;
        // The two embedded fields are included so that a reference exported along with audio would
        // be noticed; both must read as null.
        for (const auto* v : { &member (t, "relativePathToWT"), &member (t, "numFrames"), &member (t, "embeddedWTData"),
                               &member (s, "samplePath"), &member (s, "baseNote"), &member (s, "trimTail"), &member (s, "gain"),
                               &member (s, "embedded_audio"), &member (n, "relativePathToNoiseSample") })
            out += (out.empty() ? "" : "|") + test::describe (*v);
        return out;
    };
    const std::string expected = "\"S2 Tables/Digital/Nemra Missing.wav\"|131072|null|\"C:/Serum 2/S2 Samples/Nemra Missing Bass.wav\"|"
                                 "48|5000|f0.5|null|\"Organics/Nemra Missing hum.wav\"";
    // Oscillators B and C keep the start state's default table, which this machine lacks too.
    const juce::String note = "Kept as references to Serum 2 content not on this machine: S2 Tables/Digital/Nemra Missing.wav, "
                              "S2 Tables/Default Shapes.wav, C:/Serum 2/S2 Samples/Nemra Missing Bass.wav, "
                              "Organics/Nemra Missing hum.wav";

    const auto first = trip (stored);
    EXPECT_EQ (referenceOf (first.document), expected);
    // One note lists all missing content in this order, and it has to appear exactly once, not
    // once for each item.
    EXPECT_EQ (count (first.notes, note), 1) << first.notes.joinIntoString ("|");
    // A noise that is named but missing is not the same as no noise, so the note about Serum's
    // default must not appear.
    EXPECT_FALSE (hasNote (first.notes, "Serum plays its own default noise sample"));

    // Imported again, the same references; exported again, the same document and note.
    EXPECT_EQ (first.back.oscSources[0].tablePath, "S2 Tables/Digital/Nemra Missing.wav");
    EXPECT_EQ (first.back.oscSources[1].sampleRef.path, "C:/Serum 2/S2 Samples/Nemra Missing Bass.wav");
    EXPECT_EQ (first.back.noiseSampleRef.path, "Organics/Nemra Missing hum.wav");
    const auto again = trip (first.back);
    // Here the first export already has to match the second, because references pass through the
    // import without a loss.
    EXPECT_EQ (again.document, first.document);
    EXPECT_EQ (count (again.notes, note), 1);

    // Content chosen in Nemra in place of the reference is exported as before.
    auto replaced = stored;
    // Clearing the path is what ends the reference. With a table set and no path, the oscillator
    // holds content of its own, which must be embedded.
    replaced.oscSources[0].tablePath = {};
    replaced.oscSources[0].wavetable = defaultWavetable();
    const auto own = trip (replaced);
    cbor::Value doc;
    ASSERT_TRUE (cbor::decode (own.document.data(), own.document.size(), doc, nullptr));
    const auto& table0 = member (member (doc, "Oscillator0"), "WTOsc0");
    // The counterpart of the text expected above: now the path is null and the table data is there
    // as an array of numbers.
    EXPECT_EQ (member (table0, "relativePathToWT").kind, cbor::Value::Kind::Null);
    EXPECT_EQ (member (table0, "embeddedWTData").kind, cbor::Value::Kind::NumberArray);
    // The other references are still missing, so their note may remain, but it must no longer name
    // the table that was replaced.
    EXPECT_FALSE (hasNote (own.notes, "S2 Tables/Digital/Nemra Missing.wav"));
}


} // namespace
} // namespace serumRoundTripTests
} // namespace nemra
