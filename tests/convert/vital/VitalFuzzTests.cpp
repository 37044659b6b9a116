#include <gtest/gtest.h>

#include "convert/vital/VitalModifiers.h"
#include "convert/vital/VitalShapes.h"
#include "convert/vital/VitalWarps.h"
#include "convert/vital/VitalWavetable.h"
#include "engine/SampleImport.h"
#include "tests/convert/vital/VitalTestSupport.h"

#include <chrono>
#include <limits>

using namespace nemra;
using namespace nemra::test;

namespace
{

/** Random JSON for the wavetable readers: known keys with values of any kind, extreme numbers
    and Base64 texts of random bytes. */
class VarMaker
{
public:
    explicit VarMaker (juce::int64 seed) : random (seed) {}

    juce::var number()
    {
        static const double extremes[] = { 0.0, -1.0, 1.0, 0.5, 256.0, 1.0e300, -1.0e300, 1.0e-300, 2047.0, 65536.0,
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN() };
        switch (random.nextInt (4))
        {
            case 0: return extremes[random.nextInt ((int) std::size (extremes))];
            case 1: return random.nextInt (600) - 300;
            default: return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (8) - 2);
        }
    }

    juce::var base64()
    {
        juce::MemoryBlock bytes ((size_t) random.nextInt (random.nextBool() ? 64 : 9000));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
        if (random.nextInt (8) == 0)
            text = text.replaceCharacter ('A', '*');
        return text;
    }

    juce::var anything (int depth = 0)
    {
        switch (random.nextInt (depth > 1 ? 5 : 7))
        {
            case 0: return {};
            case 1: return random.nextBool();
            case 2: return "text";
            case 3: return base64();
            case 4: return number();
            case 5: return array ({ anything (depth + 1), number(), number() });
            default: return object ({ { "points", anything (depth + 1) } });
        }
    }

    juce::var value (bool mostlyNumber = true)
    {
        return mostlyNumber && random.nextInt (4) != 0 ? number() : anything();
    }

    juce::var line()
    {
        juce::Array<juce::var> points, powers;
        const int count = random.nextInt (12);
        for (int i = 0; i < 2 * count + random.nextInt (2); ++i)
            points.add (value());
        for (int i = 0; i < random.nextInt (14); ++i)
            powers.add (value());
        return object ({ { "points", points }, { "powers", powers }, { "smooth", value (false) } });
    }

    juce::var keyframe()
    {
        auto k = object ({ { "position", value() } });
        auto* o = k.getDynamicObject();
        static const char* keys[] = { "wave_data", "start_position", "fold_boost", "horizontal_power", "vertical_power",
                                      "phase", "mix", "cutoff", "shape", "left_position", "right_position" };
        for (const auto* key : keys)
            if (random.nextInt (3) == 0)
                o->setProperty (key, std::string_view (key) == "wave_data" ? base64() : value());
        if (random.nextInt (3) == 0)
            o->setProperty ("line", line());
        if (random.nextInt (3) == 0)
            o->setProperty ("points", line()["points"]);
        return k;
    }

    juce::var component (bool source)
    {
        static const char* sources[] = { "Wave Source", "Line Source", "Audio File Source", "Wave Folder", "" };
        static const char* modifiers[] = { "Wave Folder", "Wave Warp", "Phase Shift", "Frequency Filter", "Wave Window",
                                           "Slew Limiter", "Wave Source" };
        juce::Array<juce::var> keyframes;
        for (int i = random.nextInt (4); i > 0; --i)
            keyframes.add (keyframe());
        auto c = object ({ { "type", source ? sources[random.nextInt (5)] : modifiers[random.nextInt (7)] },
                           { "keyframes", keyframes } });
        auto* o = c.getDynamicObject();
        static const char* keys[] = { "interpolation_style", "interpolation", "window_size", "style", "window_shape",
                                      "horizontal_asymmetric", "vertical_asymmetric", "normalize" };
        for (const auto* key : keys)
            if (random.nextInt (3) == 0)
                o->setProperty (key, value());
        if (random.nextInt (2) == 0)
            o->setProperty ("audio_file", base64());
        return c;
    }

    juce::var wavetable()
    {
        juce::Array<juce::var> groups;
        for (int g = random.nextInt (3); g >= 0; --g)
        {
            juce::Array<juce::var> components { component (true) };
            for (int c = random.nextInt (3); c > 0; --c)
                components.add (component (false));
            groups.add (object ({ { "components", components } }));
        }
        return object ({ { "groups", groups }, { "remove_all_dc", value (false) }, { "full_normalize", value (false) } });
    }

    juce::Random random;
};

bool allFinite (const dsp::Wavetable& table)
{
    for (float s : table.frames)
        if (! std::isfinite (s))
            return false;
    return true;
}

} // namespace

TEST (VitalFuzz, GeneratedWavetablesGiveFiniteTables)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (2500);
    dsp::RealFft fft (11);
    int rounds = 0;
    for (juce::int64 seed = 1; std::chrono::steady_clock::now() < deadline; ++seed, ++rounds)
    {
        VarMaker make (seed);
        SCOPED_TRACE (seed);

        juce::StringArray notes;
        auto table = rebuildVitalWavetable (make.wavetable(), notes, "Osc A");
        EXPECT_LE (notes.size(), 64);
        if (table == nullptr)
            table = dsp::makeWavetableFromAudio (sineFrame().data(), 2048, 2048, 0, "Sine");
        ASSERT_TRUE (allFinite (*table));

        switch (make.random.nextInt (3))
        {
            case 0: bakeVitalFormantWarp (table, make.number()); break;
            case 1: bakeVitalSkew (table, make.number()); break;
            default:
                bakeVitalSpectralMorph (table, make.random.nextInt (12), make.number(), make.random.nextBool());
                break;
        }
        ASSERT_TRUE (allFinite (*table));

        std::vector<float> frames (table->frames);
        frames.resize (256 * 2048);
        applyVitalModifier (make.component (false), frames, fft);
        for (float s : frames)
            ASSERT_TRUE (std::isfinite (s));

        const auto line = readVitalLfoShape (make.line());
        EXPECT_EQ (line.powers.size(), line.xs.size());
        for (const auto& p : curveFromVitalLine (line).points)
            ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.bend));

        for (float s : decodeVitalSamples (make.base64().toString()))
            ASSERT_TRUE (s >= -1.0f && s < 1.0f);
    }
    EXPECT_GT (rounds, 0);
}
