/*
 * Runs a SynthEngine with morph data for short stretches and checks how the morph position becomes
 * corner weights, parameter values, fades and effect levels. A test sets the position in the
 * ParamStore and hands over MorphData with use; render then makes the engine act on both. Results
 * are read back from the store, from publishedMorph, from the engine's getters or from an effect
 * unit. The audio itself is not examined. Setting a value shows no effect on the morph until the
 * next render, so each check follows one.
 */
#include "engine/SynthEngine.h"

#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/MorphData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace engineMorphTests
{

namespace
{

using namespace nemra;

int param (const std::string& id)
{
    return paramRegistry().indexOf (id);
}

/** Passes its block through. */
class PlainFx : public fx::FxUnit
{
public:
    PlainFx() : fx::FxUnit (FxType::Utility, fx::nextFxId()) {}
    void process (float*, float*, int, const fx::FxContext&) override {}
};

// Holds an engine together with the store it works on, plus the buffers and transport that render
// needs.
struct Morph
{
    std::unique_ptr<ParamStore> store = std::make_unique<ParamStore>();
    // Must be declared after the store: members are initialised in order of declaration, so the
    // store exists when the engine is built on it, and they are destroyed in reverse, so the
    // engine goes first.
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine> (*store);
    std::vector<float> left, right;
    TransportInfo transport;

    explicit Morph (double rate = 44100.0)
    {
        store->set (param ("global.quality"), 0.0f);
        // With glide 0 the position jumps, and with curve 0 it is linear, so expected values can
        // be worked out by hand: X 0.3 weighs corners 0 and 1 by 0.7 and 0.3.
        store->set (param ("global.morphGlide"), 0.0f);
        store->set (param ("global.morphCurve"), 0.0f);
        engine->prepare (rate, 512);
        left.assign (512, 0.0f);
        right.assign (512, 0.0f);
    }

    static std::shared_ptr<MorphData> data()
    {
        auto d = std::make_shared<MorphData>();
        // All four corners count as loaded.
        d->loaded = { true, true, true, true };
        return d;
    }

    /** A morph-driven parameter with one plain value per corner. */
    static MorphParam driven (const std::string& id, MorphRule rule, std::array<float, 4> plain)
    {
        MorphParam p;
        p.index = param (id);
        p.rule = rule;
        p.plain = plain;
        const auto& spec = *paramRegistry().params[(size_t) p.index].spec;
        // An averaged parameter stores its corners in normalised form; with other rules, such as
        // vote, the plain values are stored as they are.
        for (size_t k = 0; k < 4; ++k)
            p.values[k] = rule == MorphRule::average ? toNormalised (spec, plain[k]) : plain[k];
        return p;
    }

    // Installs a fresh configuration made from a default patch. Null is allowed and means no morph
    // data.
    void use (std::shared_ptr<const MorphData> morph)
    {
        engine->setConfig (engine->makeConfig (Patch(), std::move (morph)));
    }

    void set (const std::string& id, float value) { store->set (param (id), value); }
    float value (const std::string& id) const { return store->value (param (id)); }

    // The buffers hold 512 samples, so block must not exceed that. The last call is cut to what
    // remains: 44100 samples in blocks of 512 are 86 full blocks and one of 68.
    void render (int samples, int block = 512)
    {
        for (int done = 0; done < samples; done += block)
            engine->render (left.data(), right.data(), std::min (block, samples - done), {}, transport);
    }
};

TEST (EngineMorph, PositionCurveWeightsAndDominantCorner)
{
    struct Case
    {
        int curve;
        float x, y;
        std::array<float, 4> weights;
        int dominant;
    };
    // X runs from corner 0 to 1 and from 2 to 3, Y from the first pair to the second. X 0.6 with Y
    // 1 therefore gives 0.4 to corner 2 and 0.6 to corner 3. "Smooth" is 3x² - 2x³: 0.27 - 0.054 =
    // 0.216 for x = 0.3.
    const Case cases[] = {
        { 1, 0.3f, 0.0f, { 0.784f, 0.216f, 0.0f, 0.0f }, 0 },        // "Smooth": X becomes 0.216
        { 0, 0.3f, 0.0f, { 0.7f, 0.3f, 0.0f, 0.0f }, 0 },
        { 2, 0.3f, 0.0f, { 0.8859635f, 0.1140365f, 0.0f, 0.0f }, 0 },
        { 2, 1.0f, 0.0f, { 0.0f, 1.0f, 0.0f, 0.0f }, 1 },             // "Steep" keeps the ends
        { 0, 0.5f, 0.0f, { 0.5f, 0.5f, 0.0f, 0.0f }, 0 },             // a tie goes to the lower corner
        { 0, 0.6f, 1.0f, { 0.0f, 0.0f, 0.4f, 0.6f }, 3 },
        { 0, 1.5f, -1.0f, { 0.0f, 1.0f, 0.0f, 0.0f }, 1 },            // clamped
    };

    Morph m;
    m.use (Morph::data());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.curve << " " << c.x << " " << c.y);
        m.set ("global.morphCurve", (float) c.curve);
        m.set ("global.morphX", c.x);
        m.set ("global.morphY", c.y);
        m.render (32);

        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (m.engine->getCornerWeights()[k], c.weights[k], 1e-6f) << k;
            EXPECT_EQ (m.engine->publishedMorph[k].load(), m.engine->getCornerWeights()[k]);
        }
        EXPECT_EQ (m.engine->getDominantCorner(), c.dominant);
        // Slots 0 to 3 publish the weights, 4 and 5 the position in X and Y.
        EXPECT_EQ (m.engine->publishedMorph[4].load(), std::clamp (c.x, 0.0f, 1.0f)) << "published before the curve";
    }
}

TEST (EngineMorph, WritesBackAndLocksEditedParameters)
{
    Morph m;
    auto data = Morph::data();
    // Corners 0 and 2 agree, as do 1 and 3, so only X matters and amp should equal X.
    data->params.push_back (Morph::driven ("global.amp", MorphRule::average, { 0.0f, 1.0f, 0.0f, 1.0f }));
    data->params.push_back (Morph::driven ("global.portaCurve", MorphRule::average, { -100.0f, 100.0f, -100.0f, 100.0f }));
    MorphLinkedParam linked;
    linked.modeIndex = param ("oscA.warpMode");
    linked.amountIndex = param ("oscA.warp");
    linked.modes = { 0.0f, 3.0f, 0.0f, 3.0f };
    linked.amounts = linked.amountsPlain = { 0.2f, 0.8f, 0.2f, 0.8f };
    data->linkedParams.push_back (linked);

    const int amp = param ("global.amp");
    m.set ("global.amp", 0.5f); // before the morph data: never locks anything
    m.store->setLockFlag (param ("global.portaCurve"), kParamLockedByUser);
    m.set ("global.morphX", 0.3f);
    m.use (data);

    // Both counters are read before rendering, so that the morph's own write can be told apart
    // from an edit.
    const auto version = m.store->version.load();
    const auto changes = m.store->changeCount (amp);
    m.render (32);
    EXPECT_NEAR (m.value ("global.amp"), 0.3f, 1e-6f);
    EXPECT_EQ (m.store->changeCount (amp), changes) << "the morph's own writes are no edits";
    EXPECT_GT (m.store->version.load(), version);
    EXPECT_EQ (m.store->lockFlag (amp), kParamFree);
    EXPECT_EQ (m.value ("global.portaCurve"), 0.0f) << "locked by the user";

    float mode = 0.0f, amount = 0.0f;
    // Evaluated with the engine's own weights, so the comparison can be exact. The mode and its
    // amount come out of one call because they belong together.
    linked.evaluate (m.engine->getCornerWeights(), mode, amount);
    EXPECT_EQ (m.value ("oscA.warpMode"), mode);
    EXPECT_EQ (m.value ("oscA.warp"), amount);

    // An edit while morphing locks the parameter at the edited value.
    const auto lockVersion = m.store->lockVersion.load();
    m.set ("global.amp", 0.9f);
    // Had amp kept following, it would read 0.8 now; 0.9 shows that the edit won.
    m.set ("global.morphX", 0.8f);
    m.render (64);
    EXPECT_EQ (m.store->lockFlag (amp), kParamLockedByEdit);
    // Exactly one lock was added, although two sub-blocks were rendered after the edit.
    EXPECT_EQ (m.store->lockVersion.load(), lockVersion + 1);
    EXPECT_EQ (m.value ("global.amp"), 0.9f);
    linked.evaluate (m.engine->getCornerWeights(), mode, amount);
    EXPECT_EQ (m.value ("oscA.warp"), amount) << "the others keep following";
    EXPECT_EQ (m.value ("oscA.warpMode"), 0.0f) << "the switch waits for oscillator A to fade out";

    // Once freed, amp takes up the morph again and ends at X, 0.8; the old edit must not lock it a
    // second time.
    m.store->setLockFlag (amp, kParamFree);
    m.render (32);
    EXPECT_NEAR (m.value ("global.amp"), 0.8f, 1e-6f);
}

TEST (EngineMorph, GlideSmoothsThePositionWhateverTheBlockSize)
{
    // Blocks of 100 and 7 do not divide into steps of 32, so glide steps tied to the host's blocks
    // would end somewhere else.
    for (int block : { 512, 100, 7 })
    {
        SCOPED_TRACE (block);
        Morph m;
        m.use (Morph::data());
        m.set ("global.morphGlide", 1.0f);
        m.render (32);                      // the first sub-block jumps
        m.set ("global.morphX", 1.0f);
        m.render (44100, block);
        // After one second of a one-second glide the distance left is e^-4, so the position is
        // about 0.982: the time constant is a quarter of the glide time.
        EXPECT_NEAR (m.engine->publishedMorph[4].load(), 1.0f - std::exp (-4.0f), 2e-4f);
    }
}

TEST (EngineMorph, AutomaticSweep)
{
    struct Case
    {
        float glide;
        bool sync;
        double bpm;
        int samples; // at 48 kHz
        float x;
    };
    // Glide is the time for one way, and the sweep turns round at the end: with 2 s, X is 0.5
    // after 1 s, 1 after 2 s and 0.5 again after 3 s. Synced, the time is rounded to whole beats,
    // at least one: 2 s at 100 bpm is 3.33 beats, so 3 beats or 1.8 s, and 1 s into it X is 1 /
    // 1.8 = 0.556.
    const Case cases[] = {
        { 2.0f, false, 120.0, 48000, 0.5f },
        { 2.0f, false, 120.0, 96000, 1.0f },
        { 2.0f, false, 120.0, 144000, 0.5f },
        { 2.0f, true, 120.0, 48000, 0.5f },    // 2 s stay 4 beats
        { 2.0f, true, 100.0, 48000, 0.5555556f }, // 3 beats: 1.8 s
        { 0.3f, true, 120.0, 12000, 0.5f },    // one beat, 0.5 s
        { 0.3f, false, 120.0, 7200, 0.5f },
        { 0.01f, false, 120.0, 1200, 0.5f },   // at least 0.05 s
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.glide << " " << c.sync << " " << c.bpm << " " << c.samples);
        Morph m (48000.0);
        m.transport.bpm = c.bpm;
        m.use (Morph::data());
        m.set ("global.morphAuto", 1.0f);
        m.set ("global.morphSync", c.sync ? 1.0f : 0.0f);
        m.set ("global.morphGlide", c.glide);
        m.set ("global.morphY", 0.25f);
        m.render (c.samples);
        EXPECT_NEAR (m.engine->publishedMorph[4].load(), c.x, 1e-3f);
        EXPECT_EQ (m.engine->publishedMorph[5].load(), 0.25f) << "Y is not swept";
    }
}

TEST (EngineMorph, DiscreteSwitchFadesItsSourceOutAndIn)
{
    Morph m;
    auto data = Morph::data();
    // Vote takes the value of a corner instead of a blend, so moving X from 0 to 1 changes the
    // type from 0 to 1 in one step.
    data->params.push_back (Morph::driven ("oscB.type", MorphRule::vote, { 0.0f, 1.0f, 0.0f, 1.0f }));
    m.use (data);
    m.render (32);
    ASSERT_EQ (m.value ("oscB.type"), 0.0f);

    m.set ("global.morphX", 1.0f);
    int waited = 0;
    // The limit of 100 ends the loop if the switch does not come, and the check after it then
    // fails.
    while (m.value ("oscB.type") == 0.0f && waited < 100)
    {
        m.render (32);
        ++waited;
        EXPECT_EQ (m.engine->getFadeGains()[0], 1.0f) << "oscillator A keeps sounding";
    }
    // Dividing by 44.1 turns samples into milliseconds. One step of 32 is 0.73 ms, so 10 ms can
    // only be met to within a step: 14 steps are 10.2 ms.
    EXPECT_NEAR (waited * 32 / 44.1, 10.0, 1.5) << "switches once oscillator B is silent";
    // The type changes while the gain is at 0, so the jump is not heard; only then does the gain
    // rise again.
    EXPECT_EQ (m.engine->getFadeGains()[1], 0.0f);

    int rising = 0;
    while (m.engine->getFadeGains()[1] < 1.0f && rising < 100)
    {
        m.render (32);
        ++rising;
    }
    EXPECT_NEAR (rising * 32 / 44.1, 30.0, 1.0);

    // New morph data switches at once, without a fade.
    m.set ("global.morphX", 0.0f);
    // A copy has the same content, yet as a new object it counts as new morph data.
    m.use (std::make_shared<MorphData> (*data));
    m.render (32);
    EXPECT_EQ (m.value ("oscB.type"), 0.0f);
    EXPECT_EQ (m.engine->getFadeGains()[1], 1.0f);

    // A configuration without morph data opens every gain.
    m.set ("global.morphX", 1.0f);
    // Two steps into a new fade the gain is below 1, so the next check proves that it was
    // reopened.
    m.render (64);
    EXPECT_LT (m.engine->getFadeGains()[1], 1.0f);
    m.use (nullptr);
    m.render (32);
    for (float gain : m.engine->getFadeGains())
        EXPECT_EQ (gain, 1.0f);
}

TEST (EngineMorph, EffectPresenceAndParameters)
{
    struct Case
    {
        bool lockFx;
        bool paramLocked;
        float presence;
        bool paramMoves;
    };
    // Locking the effects holds presence at 1 and stops their parameters. Locking one parameter
    // stops that one alone, and presence still follows the position.
    const Case cases[] = {
        { false, false, 0.7f, true },
        { false, true, 0.7f, false },
        { true, false, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lockFx << " " << c.paramLocked);
        Morph m;
        auto unit = std::make_shared<PlainFx>();
        auto data = Morph::data();
        MorphFxUnit fxUnit;
        fxUnit.unit = unit;
        // Present in corners 0 and 2 only, so X 0.3 leaves 0.7 of it.
        fxUnit.presence = { 1.0f, 0.0f, 1.0f, 0.0f };
        MorphFxParam wet;
        // The index counts within the unit, so 0 matches values[0] and morphLocks[0] below.
        wet.index = 0;
        wet.values = { 0.0f, 1.0f, 0.0f, 1.0f };
        wet.plain = { 0.0f, 100.0f, 0.0f, 100.0f };
        fxUnit.params.push_back (wet);
        data->fxUnits.push_back (fxUnit);

        unit->morphLocks[0] = c.paramLocked ? 1 : 0;
        m.set ("global.morphLockFx", c.lockFx ? 1.0f : 0.0f);
        m.set ("global.morphX", 0.3f);
        m.use (data);
        // Read after the configuration is in place, so a difference afterwards comes from
        // rendering.
        const float before = unit->values[0].load();
        m.render (32);

        EXPECT_NEAR (unit->presence.load(), c.presence, 1e-6f);
        EXPECT_EQ (unit->values[0].load() != before, c.paramMoves);
        if (c.paramMoves)
        {
            // The normalised blend is 0.3, which is 30 on the plain range of 0 to 100.
            EXPECT_NEAR (unit->values[0].load(), 30.0f, 1e-4f);
        }
    }
}

} // namespace

} // namespace engineMorphTests
