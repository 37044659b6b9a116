/*
 * Builds random synthesizer patches from a seed and a category, and finds user wavetable files for
 * them to use. A Generator picks the category, runs that category's recipe on an empty patch, then
 * adds the mod wheel, macros and name that the categories share. The random choices come from one
 * seeded stream, so the order in which values are drawn is part of the result. The recipes leave
 * the reverb and distortion they add in shared members, which the closing step reads to connect
 * macros. On top of this, makeRandomSound renders several candidates from related seeds and keeps
 * the one with the best level and balance score.
 */
#include "tools/RandomSound.h"

#include "engine/EngineConfig.h"
#include "engine/OfflineRender.h"
#include "factory/PatchKit.h"
#include "fx/FxType.h"
#include "fx/ReverbFx.h"
#include "model/ContentLocations.h"
#include "tools/ToolRandom.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

using Names = std::vector<const char*>;

// Indexed by Category, so the order here must match the enum below. The same text becomes the
// patch's category and the first word of its name.
constexpr const char* kCategoryNames[kNumRandomSoundCategories] = { "Bass", "Lead",  "Pad",        "Pluck",   "Keys",
                                                                      "Bell", "Brass", "Atmosphere", "Sequence" };

// Values run from 0 without gaps because they double as indexes into kCategoryNames and as the
// result of a modulo or random draw in Generator's constructor.
enum Category
{
    bass,
    lead,
    pad,
    pluck,
    keys,
    bell,
    brass,
    atmosphere,
    sequence,
};

// Built-in wavetable groups.
const Names kAnalog = { "Warm Saw",    "Saw Harmonics", "Square Harmonics", "Sync Saw",   "Sync Square",  "PWM Sweep",
                        "Basic Shapes", "Odd Even",     "Comb Saw",         "Reese Phase", "Digital Steps" };
// A table may sit in several groups. Within a group each name is equally likely, so listing a name
// twice would double its odds.
const Names kSoft = { "Sub Sine", "Basic Shapes", "Warm Saw", "Harmonic Build", "Organ Drawbars", "Odd Even" };
const Names kVocal = { "Vowels", "Choir", "Breath", "Glass", "Harmonic Build", "Growl Formant" };
const Names kBell = { "FM Bell", "FM Keys", "FM Growl", "Glass", "Metallic", "Sine Fold" };
const Names kGrowl = { "Growl Formant", "FM Growl", "Reese Phase", "Sine Fold", "Comb Saw", "Sync Saw", "Digital Steps" };
const Names kKeysTables = { "FM Keys", "Organ Drawbars", "Basic Shapes", "Warm Saw", "Odd Even", "Harmonic Build" };
const Names kBrassTables = { "Warm Saw", "Saw Harmonics", "Sync Saw", "Odd Even" };
const Names kAtmosphereTables = { "Breath", "Metallic", "Glass", "Choir", "Vowels", "Comb Saw" };

// Matched by text through warpModeIndex, so the spelling has to agree with the engine's mode
// names. randomWarp handles a name that is not found.
const Names kWarpModes = { "Bend +/-", "Bend +",  "Asym +/-", "Mirror",    "Sync",     "PWM",     "Tube",    "Soft Clip",
                           "Sine Fold", "Linear Fold", "Diode 1", "Tape Sat.", "FM (Osc)", "Remap 3", "Odd/Even" };
const Names kDistortionModes = { "Tube", "Soft Clip", "Diode 1", "Tape Sat.", "Overdrive", "Soft Sat.", "Sine Fold", "Asym" };

const std::vector<float> kDelayLengths = { 0.5f, 0.75f, 1.0f, 0.375f, 1.5f };

// Distance between the seeds of successive attempts in makeRandomSound. Changing it alters which
// sound a seed gives whenever the first attempt is not accepted.
constexpr std::uint32_t kAttemptSeedStep = 104729u;
constexpr int kMaxAttempts = 6;
// Each step halves the interval. The widest one used is 240, and after 40 halvings it is far
// narrower than a float can resolve, so more steps would not change the result.
constexpr int kReverbBisectionSteps = 40;

/** Module parameter indexes, looked up once. */
struct Params
{
    static int osc (const char* id) { return paramIndexInModule (ModuleType::osc, id); }
    static int env (const char* id) { return paramIndexInModule (ModuleType::env, id); }
    static int lfo (const char* id) { return paramIndexInModule (ModuleType::lfo, id); }
    static int filt (const char* id) { return paramIndexInModule (ModuleType::filt, id); }

    // Resolved from text ids when the object is built, so an id must match the module's own
    // parameter id. Holding plain indexes spares the recipes repeated string lookups.
    int oscEnable = osc ("enable"), oscLevel = osc ("level"), wtPos = osc ("wtPos"), unison = osc ("unison");
    int uniDetune = osc ("uniDetune"), uniBlend = osc ("uniBlend"), uniWidth = osc ("uniWidth");
    int warpMode = osc ("warpMode"), warp = osc ("warp");
    int subEnable = paramIndexInModule (ModuleType::sub, "enable"), subOctave = paramIndexInModule (ModuleType::sub, "octave");
    int subLevel = paramIndexInModule (ModuleType::sub, "level"), subShape = paramIndexInModule (ModuleType::sub, "shape");
    int noiseEnable = paramIndexInModule (ModuleType::noise, "enable");
    int noiseType = paramIndexInModule (ModuleType::noise, "noiseType");
    int noiseLevel = paramIndexInModule (ModuleType::noise, "level");
    int filtEnable = filt ("enable"), filtType = filt ("type"), freq = filt ("freq"), reso = filt ("reso");
    int drive = filt ("drive");
    int attack = env ("attack"), decay = env ("decay"), sustain = env ("sustain"), release = env ("release");
    int beatSync = lfo ("beatSync"), rate = lfo ("rate"), lfoMode = lfo ("mode"), smooth = lfo ("smooth");
    int mono = paramIndexInModule (ModuleType::global, "mono"), legato = paramIndexInModule (ModuleType::global, "legato");
    int portaTime = paramIndexInModule (ModuleType::global, "portaTime");
    int routeDest = paramIndexInModule (ModuleType::route, "dest");
};

// The object is built on the first call, and C++ guarantees that this happens once even if threads
// race. Later calls return the same instance, so the reference that Generator keeps stays valid.
const Params& params()
{
    static const Params p;
    return p;
}

// Instance numbers are zero-based here, while source() below counts from one. The second envelope
// is therefore kFilterEnv (1) when its parameters are set, but source (modsrc::env1, 2) when it
// modulates something.
constexpr int kOscA = 0, kOscB = 1, kOscC = 2;
constexpr int kFilter1 = 0;
constexpr int kAmpEnv = 0, kFilterEnv = 1, kEnv3 = 2;
constexpr int kLfo1 = 0, kLfo2 = 1;
// Route modules share one numbering: 0 to 2 are the oscillators, so noise and sub follow at 3 and
// 4.
constexpr int kNoiseRouting = 3, kSubRouting = 4;

// Gives the n-th source of a family, counting from one: source (modsrc::lfo1, 2) is one past lfo1.
// This relies on the sources of a family being consecutive in ModSource.
constexpr ModSource source (ModSource first, int n) { return (ModSource) (first + n - 1); }

/** The LFO `rate` value of a synced length in beats: the nearest of 128, 64, ... 1/128 in log2
    (the earlier on a tie), as the rate knob's position of that length. */
float lfoRateForLength (double beats)
{
    const double target = std::log2 (beats);
    int best = 0;
    double bestDistance = 1e300;
    for (int k = 0; k < 15; ++k)
    {
        const double distance = std::abs (target - (double) (7 - k));
        // The strict comparison keeps the earlier, longer length on a tie. A length of 1/3 beat
        // has log2 of about -1.58, which is nearer to -2 than to -1, so it becomes 1/4 beat.
        if (distance < bestDistance)
        {
            best = k;
            bestDistance = distance;
        }
    }
    // Adding 0.5 aims at the middle of the chosen step, and the fourth power applies the knob's
    // curve. For 4 beats, log2 is 2, so best is 5 and the result is 100 * (5.5 / 14)^4, about
    // 2.38. For 1 beat, best is 7 and the result is about 8.24.
    return 100.0f * (float) std::pow ((best + 0.5) / 14.0, 4.0);
}

// Makes one patch per object: construct it, then call run() once, since run() moves the patch out.
// It keeps only a reference to the table list, so the caller's vector must outlive the object.
class Generator
{
public:
    Generator (std::uint32_t seedIn, int categoryIn, const std::vector<juce::File>& tables)
        : seed (seedIn), userTables (tables), random (seedIn)
    {
        // A negative category means "choose one" and uses up the first draw. The same seed
        // therefore gives a different sound when that category is passed explicitly. Other values
        // wrap around the nine categories: 10 becomes 1, Lead.
        category = categoryIn < 0 ? random.integer (0, kNumRandomSoundCategories - 1)
                                  : (int) ((std::uint32_t) categoryIn % (std::uint32_t) kNumRandomSoundCategories);
        const juce::String name (kCategoryNames[category]);
        patch = newPatch ("Random " + name, name);
    }

    Patch run()
    {
        switch (category)
        {
            case bass: makeBass(); break;
            case lead: makeLead(); break;
            case pad: makePad(); break;
            case pluck: makePluck(); break;
            case keys: makeKeys(); break;
            case bell: makeBell(); break;
            case brass: makeBrass(); break;
            case atmosphere: makeAtmosphere(); break;
            default: makeSequence(); break;
        }
        // Has to follow the recipe, because it checks which effects the recipe created and adds
        // its own equalizer after them.
        finish();
        return std::move (patch);
    }

private:
    const Params& ix = params();

    // Every draw advances the same stream, so adding, removing or reordering one changes all that
    // follows for a given seed. That is why many values are drawn into named locals first: C++
    // does not fix the order in which function arguments are evaluated, while declarations and
    // braced lists run left to right.
    float u() { return random.uniform(); }
    float range (float a, float b) { return random.range (a, b); }
    bool chance (float p) { return random.chance (p); }

    // Picks one entry with equal odds and uses one draw. The list must not be empty, since the
    // result indexes straight into it; pickOscTable checks userTables before calling.
    template <typename T>
    T pickFrom (const std::vector<T>& list)
    {
        return list[(size_t) random.pick ((std::int32_t) list.size())];
    }

    // Building blocks.

    void enableOsc (int o, float level)
    {
        // Draws a random wavetable position along with the given level. Recipes that need a
        // particular position or level set it again later, so this call has to come before those.
        setOscParams (patch, o, { { ix.oscEnable, 1.0f }, { ix.oscLevel, level }, { ix.wtPos, range (1.0f, 256.0f) } });
    }

    // Tries a user table with probability userChance, otherwise takes a built-in one from the
    // group. With no user tables the first condition stops before drawing, so a seed can sound
    // different depending on whether the user has any.
    void pickOscTable (int o, const Names& group, float userChance)
    {
        // A file may fail to load, so up to four picks are made, possibly of the same file again.
        // If none loads, control falls through to the built-in table and the oscillator still gets
        // one.
        if (! userTables.empty() && u() < userChance)
            for (int attempt = 0; attempt < 4; ++attempt)
                if (loadOscTableFile (patch, o, pickFrom (userTables)))
                    return;
        setOscBuiltinTable (patch, o, pickFrom (group));
    }

    void randomUnison (int o, int nMin, int nMax, float dMin, float dMax)
    {
        const auto voices = (float) random.integer (nMin, nMax);
        const float detune = range (dMin, dMax);
        const float blend = range (55.0f, 85.0f);
        const float width = range (60.0f, 100.0f);
        setOscParams (patch, o, { { ix.unison, voices }, { ix.uniDetune, detune }, { ix.uniBlend, blend }, { ix.uniWidth, width } });
    }

    void randomWarp (int o, float max)
    {
        const int mode = warpModeIndex (pickFrom (kWarpModes));
        const float amount = range (0.08f, max);
        // An unknown name gives a negative index, which must not be written as a mode. The patch
        // then keeps the mode it had and only the amount below changes.
        if (mode >= 0)
            setOscParams (patch, o, { { ix.warpMode, (float) mode } });
        setOscParams (patch, o, { { ix.warp, amount } });
    }

    void setFilter1 (const char* typeName, float lo, float hi, float resMax)
    {
        // An unknown type name falls back to type 0 instead of storing a negative index.
        const int type = std::max (0, filterTypeIndex (typeName));
        const float f = range (lo, hi);
        const float r = range (0.0f, resMax);
        const float d = range (0.0f, 25.0f);
        setParams (patch, ModuleType::filt, kFilter1,
                   { { ix.filtEnable, 1.0f }, { ix.filtType, (float) type }, { ix.freq, f }, { ix.reso, r }, { ix.drive, d } });
    }

    // Shapes the second envelope and connects it to the cutoff of filter 1. Each call adds another
    // modulation, so a recipe should call this once. The release is fixed at 0.3 for all callers.
    void setFilterEnvelope (float amount, float attack, float decay, float sustain)
    {
        setParams (patch, ModuleType::env, kFilterEnv,
                   { { ix.attack, attack }, { ix.decay, decay }, { ix.sustain, sustain }, { ix.release, 0.3f } });
        addModulation (patch, source (modsrc::env1, 2), ModuleType::filt, kFilter1, ix.freq, amount);
    }

    void setAmpEnvelope (float attack, float decay, float sustain, float release)
    {
        setParams (patch, ModuleType::env, kAmpEnv,
                   { { ix.attack, attack }, { ix.decay, decay }, { ix.sustain, sustain }, { ix.release, release } });
    }

    // Points the listed sources at destination 0. Recipes pass oscillator B or noise even when a
    // draw left it switched off, which saves repeating the condition here.
    void routeToFilter (std::initializer_list<int> oscs, bool sub = false, bool noise = false)
    {
        for (const int o : oscs)
            setParams (patch, ModuleType::route, o, { { ix.routeDest, 0.0f } });
        if (sub)
            setParams (patch, ModuleType::route, kSubRouting, { { ix.routeDest, 0.0f } });
        if (noise)
            setParams (patch, ModuleType::route, kNoiseRouting, { { ix.routeDest, 0.0f } });
    }

    // Sweeps the wavetable position of oscillator o in both directions with LFO 1. LFO 1 is
    // configured here, so a second call would replace its rate and shape for everything it already
    // drives.
    void addWavetableLfo (int o, float amount, bool free)
    {
        if (free)
            setLfoParams (patch, kLfo1, { { ix.beatSync, 0.0f }, { ix.rate, range (0.05f, 0.6f) }, { ix.lfoMode, 1.0f } });
        else
            setLfoParams (patch, kLfo1, { { ix.beatSync, 1.0f }, { ix.rate, lfoRateForLength (pickFrom (std::vector<double> { 1.0, 2.0, 4.0, 0.5 })) } });
        setLfoShape (patch, kLfo1, chance (0.5f) ? triangleShape() : sineShape(), {});
        // The last argument makes the modulation bipolar, so the position moves to both sides of
        // the one drawn in enableOsc.
        addModulation (patch, modsrc::lfo1, ModuleType::osc, o, ix.wtPos, amount, true);
    }

    void route (ModSource from, ModuleType module, int instance, int param, float amount, bool bipolar = false)
    {
        addModulation (patch, from, module, instance, param, amount, bipolar);
    }

    void routeToCutoff (ModSource from, float amount, bool bipolar = false)
    {
        route (from, ModuleType::filt, kFilter1, ix.freq, amount, bipolar);
    }

    // Effect blocks, each appended to the Main rack.

    std::shared_ptr<fx::FxUnit> effect (FxType kind, const FxParamList& list) { return addEffect (patch, kind, list, 0); }

    void addRandomChorus()
    {
        const float wet = range (20.0f, 45.0f), rate = range (0.05f, 0.6f), delay1 = range (3.0f, 9.0f);
        const float delay2 = range (5.0f, 14.0f), feedback = range (0.0f, 25.0f), filter = range (2000.0f, 9000.0f);
        effect (FxType::Chorus, { { "wet", wet }, { "rate", rate }, { "delay1", delay1 }, { "delay2", delay2 },
                                  { "feedback", feedback }, { "filter", filter } });
    }

    void addRandomCompressor()
    {
        const float thresh = range (0.3f, 0.6f), ratio = range (2.0f, 6.0f), attack = range (5.0f, 40.0f);
        const float release = range (40.0f, 200.0f), makeup = range (1.0f, 2.0f);
        effect (FxType::Compressor, { { "thresh", thresh }, { "ratio", ratio }, { "attack", attack },
                                      { "release", release }, { "makeup", makeup } });
    }

    void addRandomDelay (float wLo, float wHi)
    {
        // One length is drawn and used for both sides, in keeping with the link setting below.
        const float time = fx::syncedDelayTime (pickFrom (kDelayLengths));
        const float wet = range (wLo, wHi), feedback = range (20.0f, 50.0f), freq = range (600.0f, 3000.0f);
        const float bw = range (2.0f, 6.0f);
        effect (FxType::Delay, { { "wet", wet }, { "mode", 0.0f }, { "bpm", 1.0f }, { "timeL", time }, { "timeR", time },
                                 { "link", 1.0f }, { "feedback", feedback }, { "freq", freq }, { "bw", bw } });
    }

    void addRandomDistortion (float wLo, float wHi, float driveMax)
    {
        int count = 0;
        const auto* specs = fx::fxTypeParams (FxType::Distortion, count);
        const auto& modeSpec = specs[fx::findFxParam (FxType::Distortion, "mode")];
        // The mode is stored as an index into the effect's own label list, so the drawn name is
        // looked up there. A name missing from that list falls back to mode 0.
        const int mode = std::max (0, indexOfName (modeSpec.choiceLabels, modeSpec.numChoices, pickFrom (kDistortionModes)));
        const float wet = range (wLo, wHi), drive = range (10.0f, driveMax);
        // Kept so that finish() can attach the fourth macro to this unit's drive.
        distortion = effect (FxType::Distortion, { { "wet", wet }, { "mode", (float) mode }, { "drive", drive } });
    }

    void addRandomEq (bool lowCut)
    {
        FxParamList list;
        if (lowCut)
            list = { { "freq1", range (60.0f, 180.0f) }, { "gain1", -6.0f }, { "type1", 2.0f } };
        else
        {
            // Both branches draw the low frequency first, but only this one also draws a gain. The
            // low-cut form uses a fixed gain and type 2.
            const float freq1 = range (80.0f, 300.0f);
            list = { { "freq1", freq1 }, { "gain1", range (-3.0f, 4.0f) }, { "type1", 0.0f } };
        }
        const float freq2 = range (2500.0f, 9000.0f);
        list.push_back ({ "freq2", freq2 });
        list.push_back ({ "gain2", range (-4.0f, 4.0f) });
        effect (FxType::Equalizer, list);
    }

    void addRandomDimension()
    {
        const float wet = range (20.0f, 45.0f), rate = range (20.0f, 60.0f), detune = range (10.0f, 35.0f);
        const auto unison = (float) random.integer (3, 6);
        const float dimWet = range (0.0f, 40.0f);
        effect (FxType::HyperDimension,
                { { "wet", wet }, { "rate", rate }, { "detune", detune }, { "unison", unison }, { "dimWet", dimWet } });
    }

    /** A reverb whose size (or decay) is searched so that it rings for a drawn time. */
    void addRandomReverb (float wLo, float wHi, float dLo, float dHi)
    {
        constexpr int plate = 0, hall = 1, nitrous = 4;
        // The type decides which parameter is searched below. Hall and nitrous draw a size and
        // search the delay; the other three keep the delay at 31.25 and search the size.
        const int type = random.integer (0, 4);
        // Maps the caller's range to the decay to aim for. makeBass passes 20 to 45, giving 1.6 to
        // 2.85, and makeAtmosphere passes 70 to 100, giving 4.1 to 5.6.
        const float target = 0.6f + 0.05f * range (dLo, dHi);

        // Bisection between 0 and hi, which relies on the estimate growing with the searched
        // value. If even hi decays too briefly, lo climbs until the result settles at hi; if 0 is
        // already long enough, the result settles at 0. So an unreachable target gives the nearest
        // end of the range and not an error.
        auto bisect = [target] (float hi, auto&& estimate)
        {
            float lo = 0.0f;
            for (int step = 0; step < kReverbBisectionSteps; ++step)
            {
                const float m = 0.5f * (lo + hi);
                if (target <= estimate (m))
                    hi = m;
                else
                    lo = m;
            }
            return 0.5f * (lo + hi);
        };

        float size = 0.0f, delay = 31.25f;
        if (type == hall || type == nitrous)
        {
            size = range (15.0f, 50.0f);
            // The remaining estimator arguments are constants, so the feedback and cuts drawn
            // further down have no influence on the search.
            delay = bisect (240.0f, [&] (float m) { return fx::estimateReverbDecay (type, size, 25.0f, m, 70.0f); });
        }
        else
        {
            const float top = type == plate ? 80.0f : 95.0f;
            size = bisect (top, [&] (float m) { return fx::estimateReverbDecay (type, m, 25.0f, delay, 70.0f); });
        }

        const float wet = range (wLo, wHi), feedback = range (15.0f, 45.0f), highCut = range (20.0f, 60.0f);
        const float lowCut = range (5.0f, 25.0f), width = range (60.0f, 100.0f);
        // Kept so that finish() can attach the third macro to this unit's wet level.
        reverb = effect (FxType::Reverb, { { "wet", wet }, { "type", (float) type }, { "size", size }, { "delay", delay },
                                           { "feedback", feedback }, { "highCut", highCut }, { "lowCut", lowCut },
                                           { "width", width } });
    }

    // Recipes.

    void makeBass()
    {
        enableOsc (kOscA, 0.72f);
        pickOscTable (kOscA, chance (0.5f) ? kGrowl : kAnalog, 0.35f);
        randomUnison (kOscA, 1, 2, 0.04f, 0.12f);
        if (chance (0.6f))
        {
            enableOsc (kOscB, range (0.4f, 0.6f));
            pickOscTable (kOscB, chance (0.5f) ? kGrowl : kSoft, 0.3f);
        }
        if (chance (0.4f))
            randomWarp (kOscA, 0.55f);
        if (chance (0.7f))
        {
            const float level = range (0.45f, 0.7f);
            const auto shape = (float) random.integer (0, 1);
            setParams (patch, ModuleType::sub, 0,
                       { { ix.subEnable, 1.0f }, { ix.subOctave, -1.0f }, { ix.subLevel, level }, { ix.subShape, shape } });
        }
        // Half of all basses keep this type; the other half split evenly, so each alternative has
        // a chance of one in four.
        const char* type = "MG Low 24";
        if (! chance (0.5f))
            type = chance (0.5f) ? "Low 24" : "MG Ladder";
        setFilter1 (type, 0.32f, 0.55f, 35.0f);
        {
            const float sustain = range (0.15f, 0.5f), decay = range (0.12f, 0.5f), amount = range (18.0f, 42.0f);
            setFilterEnvelope (amount, 0.0f, decay, sustain);
        }
        {
            const float release = range (0.04f, 0.18f), sustain = range (0.75f, 1.0f), attack = range (0.001f, 0.006f);
            setAmpEnvelope (attack, 0.6f, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB }, true);
        // Makes the patch monophonic, so about half of the basses stay polyphonic unless newPatch
        // sets otherwise.
        if (chance (0.5f))
            glide (chance (0.5f) ? 1.0f : 0.0f, 0.0f, 0.06f);
        if (chance (0.45f))
        {
            // The length of 1/3 snaps to the same step as 0.25 in lfoRateForLength, so two of the
            // three entries lead to the 1/4 beat rate.
            const float rate = lfoRateForLength (pickFrom (std::vector<double> { 0.5, 0.25, 1.0 / 3.0 }));
            setLfoParams (patch, kLfo2, { { ix.beatSync, 1.0f }, { ix.rate, rate } });
            setLfoShape (patch, kLfo2, chance (0.5f) ? triangleShape() : rampDownShape(), {});
            // Uses LFO 2 because LFO 1 belongs to addWavetableLfo. The route is not bipolar, so
            // with a positive amount it pushes the cutoff one way from its set value.
            routeToCutoff (source (modsrc::lfo1, 2), range (18.0f, 38.0f));
        }
        if (chance (0.65f))
            addRandomDistortion (25.0f, 70.0f, 55.0f);
        if (chance (0.5f))
            addRandomCompressor();
        if (chance (0.3f))
            addRandomEq (false);
        if (chance (0.25f))
            addRandomReverb (4.0f, 12.0f, 20.0f, 45.0f);
    }

    void makeLead()
    {
        enableOsc (kOscA, 0.7f);
        pickOscTable (kOscA, kAnalog, 0.4f);
        randomUnison (kOscA, 3, 6, 0.1f, 0.25f);
        if (chance (0.7f))
        {
            enableOsc (kOscB, range (0.4f, 0.6f));
            pickOscTable (kOscB, chance (0.6f) ? kAnalog : kVocal, 0.35f);
            randomUnison (kOscB, 1, 4, 0.08f, 0.2f);
        }
        if (chance (0.45f))
            randomWarp (kOscA, 0.5f);
        setFilter1 (chance (0.6f) ? "MG Low 12" : "Low 12", 0.55f, 0.8f, 25.0f);
        {
            const float sustain = range (0.4f, 0.8f), decay = range (0.3f, 0.9f), amount = range (8.0f, 24.0f);
            setFilterEnvelope (amount, 0.0f, decay, sustain);
        }
        {
            const float release = range (0.12f, 0.4f), sustain = range (0.75f, 1.0f), attack = range (0.002f, 0.02f);
            setAmpEnvelope (attack, 1.0f, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB });
        if (chance (0.5f))
            glide (1.0f, 0.02f, 0.09f);
        if (chance (0.5f))
            addWavetableLfo (kOscA, range (10.0f, 25.0f), true);
        if (chance (0.35f))
            addRandomDistortion (15.0f, 45.0f, 40.0f);
        if (chance (0.3f))
            addRandomChorus();
        if (chance (0.3f))
            addRandomDimension();
        if (chance (0.85f))
            addRandomDelay (12.0f, 30.0f);
        addRandomReverb (10.0f, 28.0f, 30.0f, 65.0f);
    }

    void makePad()
    {
        enableOsc (kOscA, 0.6f);
        pickOscTable (kOscA, chance (0.5f) ? kVocal : kAnalog, 0.4f);
        randomUnison (kOscA, 4, 7, 0.12f, 0.3f);
        enableOsc (kOscB, range (0.4f, 0.55f));
        pickOscTable (kOscB, chance (0.5f) ? kVocal : kSoft, 0.4f);
        randomUnison (kOscB, 3, 6, 0.1f, 0.25f);
        if (chance (0.35f))
        {
            enableOsc (kOscC, range (0.25f, 0.4f));
            pickOscTable (kOscC, kBell, 0.3f);
        }
        if (chance (0.4f))
            setParams (patch, ModuleType::noise, 0,
                       { { ix.noiseEnable, 1.0f }, { ix.noiseType, 2.0f }, { ix.noiseLevel, range (0.03f, 0.1f) } });
        // Seven in ten pads keep this type, and the other two share the rest at 15 percent each.
        const char* type = "MG Low 12";
        if (! chance (0.7f))
            type = chance (0.5f) ? "Band 12" : "French LP";
        setFilter1 (type, 0.48f, 0.72f, 25.0f);
        {
            const float release = range (1.0f, 3.0f), sustain = range (0.7f, 1.0f), attack = range (0.3f, 1.6f);
            setAmpEnvelope (attack, 2.0f, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB, kOscC }, false, true);
        addWavetableLfo (kOscA, range (15.0f, 40.0f), true);
        // Reuses the LFO that addWavetableLfo has just set up, so cutoff and wavetable position
        // move in step.
        if (chance (0.5f))
            routeToCutoff (modsrc::lfo1, range (6.0f, 15.0f), true);
        // The second draw happens only if the first fails: half of the pads get chorus, a quarter
        // get the dimension effect and a quarter get neither. The two are not combined.
        if (chance (0.5f))
            addRandomChorus();
        else if (chance (0.5f))
            addRandomDimension();
        if (chance (0.5f))
            addRandomDelay (10.0f, 25.0f);
        if (chance (0.25f))
        {
            const float wet = range (20.0f, 50.0f), rate = range (0.05f, 0.3f), feedback = range (30.0f, 70.0f);
            effect (FxType::Phaser, { { "wet", wet }, { "rate", rate }, { "feedback", feedback } });
        }
        addRandomReverb (25.0f, 45.0f, 55.0f, 90.0f);
    }

    void makePluck()
    {
        enableOsc (kOscA, 0.72f);
        if (chance (0.5f))
        {
            setOscBuiltinTable (patch, kOscA, "Pluck Decay");
            // Replaces the random position from enableOsc with 256. The third envelope starts at
            // full and the amount is negative, so each note begins far below that position and
            // returns to it as the envelope decays to zero.
            setOscParams (patch, kOscA, { { ix.wtPos, 256.0f } });
            route (source (modsrc::env1, 3), ModuleType::osc, kOscA, ix.wtPos, -100.0f);
            setParams (patch, ModuleType::env, kEnv3,
                       { { ix.attack, 0.0f }, { ix.decay, range (0.15f, 0.6f) }, { ix.sustain, 0.0f } });
        }
        else
        {
            pickOscTable (kOscA, kAnalog, 0.4f);
        }
        randomUnison (kOscA, 1, 3, 0.05f, 0.15f);
        if (chance (0.5f))
        {
            enableOsc (kOscB, range (0.35f, 0.55f));
            pickOscTable (kOscB, chance (0.5f) ? kBell : kSoft, 0.3f);
        }
        setFilter1 (chance (0.6f) ? "MG Low 24" : "MG Low 12", 0.28f, 0.45f, 30.0f);
        {
            const float decay = range (0.12f, 0.45f), amount = range (35.0f, 55.0f);
            // Zero sustain lets the cutoff fall all the way back to its set value even while a
            // note is held.
            setFilterEnvelope (amount, 0.0f, decay, 0.0f);
        }
        {
            const float release = range (0.2f, 0.5f), sustain = range (0.0f, 0.15f), decay = range (0.3f, 0.9f);
            setAmpEnvelope (0.001f, decay, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB });
        if (chance (0.3f))
            addRandomChorus();
        if (chance (0.75f))
            addRandomDelay (15.0f, 32.0f);
        addRandomReverb (15.0f, 32.0f, 35.0f, 70.0f);
    }

    void makeKeys()
    {
        enableOsc (kOscA, 0.7f);
        pickOscTable (kOscA, kKeysTables, 0.25f);
        randomUnison (kOscA, 1, 2, 0.04f, 0.1f);
        if (chance (0.5f))
        {
            enableOsc (kOscB, range (0.3f, 0.5f));
            pickOscTable (kOscB, kBell, 0.2f);
        }
        setFilter1 ("MG Low 12", 0.55f, 0.78f, 15.0f);
        // Takes the place of a filter envelope in this recipe: harder playing opens the filter
        // further.
        routeToCutoff (modsrc::velocity, range (12.0f, 25.0f));
        {
            const float release = range (0.25f, 0.7f), sustain = range (0.25f, 0.6f), decay = range (1.2f, 3.0f);
            setAmpEnvelope (0.002f, decay, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB });
        if (chance (0.5f))
            addRandomChorus();
        if (chance (0.3f))
        {
            const float drive = range (10.0f, 40.0f), wow = range (5.0f, 25.0f), flutter = range (5.0f, 20.0f);
            effect (FxType::Tape, { { "drive", drive }, { "wow", wow }, { "flutter", flutter } });
        }
        if (chance (0.3f))
            addRandomEq (false);
        addRandomReverb (12.0f, 28.0f, 30.0f, 60.0f);
    }

    void makeBell()
    {
        enableOsc (kOscA, 0.7f);
        pickOscTable (kOscA, kBell, 0.2f);
        if (chance (0.6f))
        {
            enableOsc (kOscB, range (0.3f, 0.5f));
            setOscBuiltinTable (patch, kOscB, chance (0.5f) ? "Glass" : "Metallic");
        }
        setParams (patch, ModuleType::env, kEnv3, { { ix.attack, 0.0f }, { ix.decay, range (0.6f, 2.0f) }, { ix.sustain, 0.0f } });
        // Overrides the position drawn in enableOsc with a low one, leaving room above it for the
        // positive envelope modulation on the next line. The third envelope has zero sustain, so
        // the tone starts bright in the table and drops back to this position.
        setOscParams (patch, kOscA, { { ix.wtPos, range (1.0f, 60.0f) } });
        route (source (modsrc::env1, 3), ModuleType::osc, kOscA, ix.wtPos, range (40.0f, 80.0f));
        {
            const float release = range (1.0f, 2.5f), sustain = range (0.0f, 0.15f), decay = range (2.0f, 4.0f);
            setAmpEnvelope (0.001f, decay, sustain, release);
        }
        if (chance (0.6f))
            addRandomDelay (15.0f, 30.0f);
        if (chance (0.3f))
            addRandomChorus();
        addRandomReverb (25.0f, 45.0f, 50.0f, 85.0f);
    }

    void makeBrass()
    {
        enableOsc (kOscA, 0.7f);
        pickOscTable (kOscA, kBrassTables, 0.2f);
        randomUnison (kOscA, 2, 4, 0.08f, 0.18f);
        if (chance (0.6f))
        {
            enableOsc (kOscB, range (0.4f, 0.55f));
            pickOscTable (kOscB, kAnalog, 0.2f);
        }
        setFilter1 ("MG Low 24", 0.38f, 0.52f, 15.0f);
        {
            // Unlike the other recipes that call setFilterEnvelope, this one gives it a non-zero
            // attack, so the cutoff swells in at the start of a note.
            const float sustain = range (0.5f, 0.75f), decay = range (0.4f, 0.9f), attack = range (0.04f, 0.15f);
            const float amount = range (25.0f, 40.0f);
            setFilterEnvelope (amount, attack, decay, sustain);
        }
        {
            const float release = range (0.18f, 0.4f), sustain = range (0.85f, 1.0f), attack = range (0.03f, 0.12f);
            setAmpEnvelope (attack, 1.0f, sustain, release);
        }
        routeToFilter ({ kOscA, kOscB });
        routeToCutoff (modsrc::velocity, range (8.0f, 18.0f));
        if (chance (0.3f))
            addRandomChorus();
        if (chance (0.4f))
            addRandomCompressor();
        addRandomReverb (12.0f, 28.0f, 35.0f, 70.0f);
    }

    void makeAtmosphere()
    {
        enableOsc (kOscA, 0.55f);
        pickOscTable (kOscA, kAtmosphereTables, 0.45f);
        randomUnison (kOscA, 3, 7, 0.15f, 0.35f);
        enableOsc (kOscB, range (0.3f, 0.5f));
        pickOscTable (kOscB, chance (0.5f) ? kVocal : kBell, 0.45f);
        if (chance (0.7f))
        {
            const auto noiseType = (float) random.integer (1, 2);
            const float level = range (0.05f, 0.15f);
            setParams (patch, ModuleType::noise, 0, { { ix.noiseEnable, 1.0f }, { ix.noiseType, noiseType }, { ix.noiseLevel, level } });
        }
        // Chosen in four of ten cases, with three in ten for each of the alternatives.
        const char* type = "Band 12";
        if (! chance (0.4f))
            type = chance (0.5f) ? "Phs 12+" : "Cmb +";
        setFilter1 (type, 0.45f, 0.7f, 50.0f);
        {
            const float release = range (2.0f, 5.0f), attack = range (0.8f, 3.0f);
            // With sustain at 1.0 the level has nowhere to fall after the attack, so the decay
            // value has no audible part.
            setAmpEnvelope (attack, 3.0f, 1.0f, release);
        }
        routeToFilter ({ kOscA, kOscB }, false, true);
        addWavetableLfo (kOscA, range (25.0f, 50.0f), true);
        // A second free-running LFO with its own rate drives the cutoff, so filter and wavetable
        // drift independently and the pattern is slow to repeat.
        setLfoParams (patch, kLfo2, { { ix.beatSync, 0.0f }, { ix.rate, range (0.03f, 0.25f) }, { ix.lfoMode, 1.0f } });
        setLfoShape (patch, kLfo2, sineShape(), {});
        routeToCutoff (source (modsrc::lfo1, 2), range (15.0f, 30.0f), true);
        if (chance (0.4f))
        {
            const float wet = range (20.0f, 40.0f);
            const float pitch = chance (0.5f) ? 12.0f : 0.0f;
            effect (FxType::GranularDelay, { { "wet", wet }, { "pitch", pitch } });
        }
        if (chance (0.4f))
        {
            const float wet = range (20.0f, 50.0f), rate = range (0.02f, 0.2f), feedback = range (30.0f, 70.0f);
            effect (FxType::Flanger, { { "wet", wet }, { "rate", rate }, { "feedback", feedback } });
        }
        addRandomDelay (15.0f, 35.0f);
        addRandomReverb (35.0f, 60.0f, 70.0f, 100.0f);
    }

    void makeSequence()
    {
        enableOsc (kOscA, 0.72f);
        pickOscTable (kOscA, kAnalog, 0.35f);
        randomUnison (kOscA, 1, 3, 0.06f, 0.16f);
        if (chance (0.5f))
        {
            enableOsc (kOscB, range (0.35f, 0.55f));
            pickOscTable (kOscB, chance (0.5f) ? kGrowl : kBell, 0.3f);
        }
        setFilter1 (chance (0.5f) ? "MG Low 24" : "MG Ladder", 0.35f, 0.55f, 40.0f);
        // Full sustain keeps the amplifier open while a note is held, which leaves the rhythm
        // entirely to the gate LFO below.
        setAmpEnvelope (0.001f, 1.0f, 1.0f, 0.12f);
        routeToFilter ({ kOscA, kOscB });

        std::vector<float> gates (16);
        for (auto& g : gates)
        {
            const float first = u();
            // About six steps in ten are open, at a level from 0.5 to 1.0; the others are silent.
            // The level is drawn only for open steps, so the number of draws depends on the
            // pattern.
            g = first >= 0.6f ? 0.0f : 0.5f + 0.5f * u();
        }
        // Forces the first step fully open, so the pattern starts with a sound and cannot be all
        // silence. Its earlier draws are still used up.
        gates[0] = 1.0f;

        // One cycle lasts 4 beats, so each of the 16 steps lasts a quarter of a beat. The
        // smoothing softens the jumps between steps.
        setLfoParams (patch, kLfo2, { { ix.beatSync, 1.0f }, { ix.rate, lfoRateForLength (4.0) }, { ix.smooth, range (2.0f, 10.0f) } });
        setLfoShape (patch, kLfo2, stepShape (gates), "Gate");
        const ModSource lfo2 = source (modsrc::lfo1, 2);
        routeToCutoff (lfo2, range (25.0f, 45.0f));
        // The base level from enableOsc must be cleared, or the oscillator would still be heard on
        // closed steps. With it at zero, only the LFO route below raises the level.
        setOscParams (patch, kOscA, { { ix.oscLevel, 0.0f } });
        route (lfo2, ModuleType::osc, kOscA, ix.oscLevel, 85.0f);
        // Whether oscillator B is on was decided by a draw above that was not stored, so it is
        // read back from the patch. This avoids adding a route for an oscillator that is off.
        if (patch.getParam (ModuleType::osc, kOscB, ix.oscEnable) > 0.5f)
        {
            setOscParams (patch, kOscB, { { ix.oscLevel, 0.0f } });
            route (lfo2, ModuleType::osc, kOscB, ix.oscLevel, 70.0f);
        }
        if (chance (0.4f))
            addRandomDistortion (15.0f, 45.0f, 40.0f);
        addRandomDelay (18.0f, 35.0f);
        addRandomReverb (10.0f, 25.0f, 30.0f, 60.0f);
    }

    // Switches the patch to mono with the given legato setting and draws the portamento time
    // between the two limits.
    void glide (float legato, float portaLo, float portaHi)
    {
        setParams (patch, ModuleType::global, 0,
                   { { ix.mono, 1.0f }, { ix.legato, legato }, { ix.portaTime, range (portaLo, portaHi) } });
    }

    /** Mod wheel and the four macros, an optional low cut, and the name. */
    void finish()
    {
        routeToCutoff (modsrc::modWheel, range (10.0f, 25.0f));

        // This macro rests at 50 because its route is bipolar: it can close the filter as well as
        // open it. The other three rest at 0 and use one-way routes, so they change nothing until
        // turned.
        setMacro (patch, 0, "Cutoff", 50.0f);
        routeToCutoff (source (modsrc::macro1, 1), range (30.0f, 45.0f), true);
        setMacro (patch, 1, "Motion", 0.0f);
        route (source (modsrc::macro1, 2), ModuleType::osc, kOscA, ix.wtPos, range (25.0f, 50.0f));
        setMacro (patch, 2, "Space", 0.0f);
        // Only the bass recipe can leave this null, as it adds a reverb one time in four. The
        // macro keeps its name in that case but gets no route.
        if (reverb != nullptr)
            addFxModulation (patch, source (modsrc::macro1, 3), reverb, fx::findFxParam (FxType::Reverb, "wet"),
                             range (25.0f, 45.0f));
        setMacro (patch, 3, "Grit", 0.0f);
        // Only bass, lead and sequence may add distortion. Without it the macro drives filter 1
        // instead, so it has a target either way.
        if (distortion != nullptr)
            addFxModulation (patch, source (modsrc::macro1, 4), distortion, fx::findFxParam (FxType::Distortion, "drive"),
                             range (30.0f, 60.0f));
        else
            route (source (modsrc::macro1, 4), ModuleType::filt, kFilter1, ix.drive, range (30.0f, 60.0f));

        // Bass is excluded because a low cut would thin out the range it depends on. The category
        // test comes first, so bass also skips the draw.
        if (category != bass && chance (0.4f))
            addRandomEq (true);

        // Uses the low 16 bits of the seed without padding: seed 70000 is 11170 in hex, so a bass
        // is named "Bass 1170". Seeds that differ by a multiple of 65536 share a name.
        patch.name = juce::String (kCategoryNames[category]) + " "
                     + juce::String::toHexString ((int) (seed & 0xffffu)).toUpperCase();
    }

    const std::uint32_t seed;
    const std::vector<juce::File>& userTables;
    // Must be declared after seed and before use in the constructor body; its state is what makes
    // a seed repeatable.
    ToolRandom random;
    int category = 0;
    Patch patch;
    // Null until the matching add method runs. They share ownership with the patch's rack, so
    // finish() can refer to the units after the recipe returns.
    std::shared_ptr<fx::FxUnit> reverb, distortion;
};

} // namespace

// Out-of-range values give "Sound" and do not wrap, unlike in Generator's constructor. This covers
// the negative value that asks for a random category.
const char* randomSoundCategoryName (int category) noexcept
{
    return category >= 0 && category < kNumRandomSoundCategories ? kCategoryNames[category] : "Sound";
}

// Searches the folder and its subfolders for .wav files in any letter case. A missing folder gives
// an empty list, which generation accepts by using built-in tables.
std::vector<juce::File> findWavetableFiles (const juce::File& folder)
{
    std::vector<juce::File> found;
    if (! folder.isDirectory())
        return found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        const auto file = entry.getFile();
        if (file.getFileExtension().equalsIgnoreCase (".wav") && isSafeRegularFile (file))
            found.push_back (file);
    }
    // Directory order is not guaranteed, and Generator picks files by index. Sorting by full path
    // keeps a seed's choice the same between runs as long as the files do not change.
    std::sort (found.begin(), found.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return found;
}

// The folder is scanned on the first call and the list is kept until the program ends, so files
// added later are not noticed. The first caller waits for the whole scan.
const std::vector<juce::File>& userWavetableFiles()
{
    static const std::vector<juce::File> files =
        findWavetableFiles (ContentLocations::instance().serum2PresetFolder().getChildFile ("Tables"));
    return files;
}

Patch generateRandomSound (int seed, int category)
{
    return generateRandomSound (seed, category, userWavetableFiles());
}

// Repeatable for the same seed, category and table list, provided that the same files load. The
// list is used only during the call.
Patch generateRandomSound (int seed, int category, const std::vector<juce::File>& userTables)
{
    return Generator ((std::uint32_t) seed, category, userTables).run();
}

// Tries up to six candidates and returns the highest scoring one. With a negative category each
// attempt draws its own, so a retry may also change the kind of sound.
Patch makeRandomSound (int seed, int category)
{
    Patch best;
    float bestScore = -1e9f;

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        // Unsigned arithmetic wraps cleanly for large or negative seeds. The patch name shows this
        // derived seed: seed 5 gives "5" on the first attempt, but 104734 on the second, which is
        // named "991E".
        const auto attemptSeed = (std::uint32_t) seed + (std::uint32_t) attempt * kAttemptSeedStep;
        Patch candidate = generateRandomSound ((int) attemptSeed, category);
        const auto stats = measureAndTrimLevel (candidate, -18.0f, -3.0f, {});
        // Each term is a penalty, so the best score is 0: RMS of at least -26 dB, peak of at least
        // -14 dB and balance within 0.8 dB. For example, RMS -30, peak -10 and balance 1.0 score 2
        // * -4 + 0 - 4 * 0.2 = -8.8.
        const float score = 2.0f * std::min (0.0f, stats.rmsDb + 26.0f) + std::min (0.0f, stats.peakDb + 14.0f)
                            - 4.0f * std::max (0.0f, std::abs (stats.balanceDb) - 0.8f);
        // A strict comparison keeps the earlier candidate on a tie. The candidate is moved, so it
        // must not be used again in this pass.
        if (score > bestScore)
        {
            best = std::move (candidate);
            bestScore = score;
        }
        // Nothing can beat 0, so further rendering would be wasted. This check follows the one
        // above so that the winning candidate is already stored.
        if (score >= 0.0f)
            break;
    }
    return best;
}

} // namespace nemra
