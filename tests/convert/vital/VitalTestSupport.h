/*
 * Builds Vital presets in memory as JSON values and compares imported patches, so that tests need
 * no preset files. The small helpers nest: sample encoders fill a keyframe, keyframes fill a
 * source component, and a source with its modifiers becomes the wavetable object that the reader
 * takes. Objects are held by reference, so copies of one value share later property changes. The
 * patch comparison stands apart: it walks the parameters, then the modulation routes, then the
 * effect racks, and gathers readable lines that a test can print when it expected none.
 */
#pragma once

#include "convert/vital/VitalReaders.h"
#include "fx/FxUnit.h"
#include "model/ParamRegistry.h"
#include "model/Patch.h"
#include "model/SafeJson.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace nemra::test
{

/** JSON text read as the project reads it; void when it does not parse. */
inline juce::var parseJson (const juce::String& text)
{
    juce::var result;
    parseJsonSafely (text, result);
    return result;
}

// Literals go through fromUTF8 because a plain juce::String made from a char pointer expects
// ASCII.
inline juce::var json (const char* text)
{
    return parseJson (juce::String::fromUTF8 (text));
}

// Packs samples as consecutive 32-bit floats in standard base64, so a 2048-sample frame becomes
// 8192 bytes before encoding. decodeFrame does the reverse.
inline juce::String floatsBase64 (const std::vector<float>& samples)
{
    juce::MemoryOutputStream out;
    for (float s : samples)
    {
        std::uint32_t bits;
        // Copies the bit pattern: a numeric cast would turn 0.5f into the integer 0, whereas its
        // bits are 0x3F000000.
        std::memcpy (&bits, &s, 4);
        out.writeInt ((int) bits); // little-endian
    }
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** The floats of a keyframe's "wave_data". */
inline std::vector<float> decodeFrame (const juce::var& keyframe)
{
    const auto bytes = decodeVitalBase64 (keyframe["wave_data"].toString());
    // Four bytes make one float, and the division drops an incomplete one at the end: 10 bytes
    // give 2 floats. The copy assumes a little-endian host, to match what floatsBase64 writes.
    std::vector<float> frame (bytes.getSize() / 4);
    std::memcpy (frame.data(), bytes.getData(), frame.size() * 4);
    return frame;
}

// Sixteen-bit audio, two little-endian bytes per sample: 4096 samples make 8192 bytes before
// encoding.
inline juce::String shortsBase64 (const std::vector<std::int16_t>& samples)
{
    juce::MemoryOutputStream out;
    for (auto s : samples)
        out.writeShort (s);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** Harmonic h of a 2048-sample cycle. */
inline std::vector<float> sineFrame (int harmonic = 1, float amplitude = 1.0f, double phase = 0.0)
{
    // The phase is in radians. A whole harmonic closes the cycle without a step; harmonic 1 at
    // phase 0 has its top at index 512 and its bottom at 1536.
    std::vector<float> frame (2048);
    for (int i = 0; i < 2048; ++i)
        frame[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * harmonic * i / 2048.0 + phase);
    return frame;
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes over the new object and counts references to it, so nothing here deletes it. A
    // key listed twice keeps its later value.
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// An empty list still gives an array value, not a void one, which lets tests tell "no entries"
// from "no property".
inline juce::var array (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}

/** A Vital line of `count` points at x (their heights and powers count up from 0 by 1 / count
    and 1), so that each read point can be told apart. */
inline juce::var countedLine (int count, double x)
{
    // Points are flat x, y pairs, so there are twice as many numbers as points. A count of 4 at x
    // = 0.5 gives points 0.5, 0, 0.5, 0.25, 0.5, 0.5, 0.5, 0.75 and powers 0, 1, 2, 3.
    juce::Array<juce::var> points, powers;
    for (int i = 0; i < count; ++i)
    {
        points.add (x);
        points.add ((double) i / count);
        powers.add ((double) i);
    }
    return object ({ { "name", "Counted" }, { "num_points", count }, { "points", points }, { "powers", powers }, { "smooth", false } });
}

// The position is written as given, without clamping, so tests can also pass values out of range.
inline juce::var waveKeyframe (double position, const std::vector<float>& frame)
{
    return object ({ { "position", position }, { "wave_data", floatsBase64 (frame) } });
}

/** A wavetable object of one group: the source component followed by the modifiers. */
inline juce::var wavetableOf (juce::var source, std::initializer_list<juce::var> modifiers = {},
                              bool removeDc = true, bool normalise = true)
{
    juce::Array<juce::var> components { source };
    for (const auto& m : modifiers)
        components.add (m);
    return object ({ { "name", "Test" },
                     { "remove_all_dc", removeDc },
                     { "full_normalize", normalise },
                     { "groups", array ({ object ({ { "components", components } }) }) } });
}

/** What differs between two imports of one sound: each value (as a share of its range), route
    and effect setting that moved, one line each; empty when they agree. */
inline std::string importDifferences (const Patch& a, const Patch& b)
{
    std::string out;
    const auto& registry = paramRegistry();
    const auto line = [&out] (const std::string& what, double x, double y)
    {
        out += "  " + what + ": " + std::to_string (x) + " -> " + std::to_string (y) + "\n";
    };
    // Values are compared as shares of their range, so one tolerance suits every unit, but the
    // line prints the plain values.
    for (size_t i = 0; i < registry.params.size(); ++i)
        if (const auto& info = registry.params[i]; std::abs (toNormalised (*info.spec, a.values[i]) - toNormalised (*info.spec, b.values[i])) > 1.0e-5f)
            line (info.id, a.values[i], b.values[i]);

    // Effect units get new ids on every import: a route names its unit by its place in the racks.
    const auto unitPlace = [] (const Patch& p, std::int32_t id)
    {
        // Rack 1, unit 2 gives 102; an id that no unit carries gives -1.
        for (size_t r = 0; r < p.racks.size(); ++r)
            for (size_t u = 0; u < p.racks[r].size(); ++u)
                if (p.racks[r][u].unit != nullptr && (std::int32_t) p.racks[r][u].unit->id == id)
                    return (int) (r * 100 + u);
        return -1;
    };
    // The text serves both as the report and as the comparison key. A destination of 0 or more is
    // a registry index; a negative one means the route targets an effect unit, named by place and
    // parameter. Curves are sampled at five points to four decimals.
    const auto describe = [&] (const Patch& p, const ModSlot& s)
    {
        auto text = std::to_string (s.source) + (s.auxSource != 0 ? " x " + std::to_string (s.auxSource) : std::string()) + " -> "
                    + (s.dest >= 0 ? registry.params[(size_t) s.dest].id : "unit " + std::to_string (unitPlace (p, s.fxId)) + "." + std::to_string (s.fxParam));
        if (s.curveOn)
        {
            text += " curve";
            for (const float x : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
                text += " " + juce::String (s.curve.valueAt (x), 4).toStdString();
        }
        if (s.auxCurveOn)
        {
            text += " aux curve";
            for (const float x : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
                text += " " + juce::String (s.auxCurve.valueAt (x), 4).toStdString();
        }
        return text;
    };
    const auto sameCurve = [] (const ModSlot& x, const ModSlot& y)
    {
        // Two curves that are both off count as equal, whatever points they still hold.
        if (x.curveOn != y.curveOn)
            return false;
        if (! x.curveOn)
            return true;
        const auto &p = x.curve.points, &q = y.curve.points;
        // The sizes are compared first, since std::equal takes its length from p alone and would
        // run past the end of a shorter q.
        return p.size() == q.size() && std::equal (p.begin(), p.end(), q.begin(), [] (const CurvePoint& u, const CurvePoint& v) {
                   return std::abs (u.x - v.x) < 1.0e-4f && std::abs (u.y - v.y) < 1.0e-4f && std::abs (u.bend - v.bend) < 1.0e-4f && u.step == v.step;
               });
    };
    // Slots are compared by index, so a route that moved to another slot is reported at both
    // places. The printed number counts from 1.
    for (size_t m = 0; m < 64; ++m)
    {
        const auto &x = a.modSlots[m], &y = b.modSlots[m];
        if (describe (a, x) != describe (b, y) || ! sameCurve (x, y))
            out += "  route " + std::to_string (m + 1) + ": " + describe (a, x) + "  vs  " + describe (b, y) + "\n";
    }

    for (size_t r = 0; r < a.racks.size(); ++r)
    {
        if (a.racks[r].size() != b.racks[r].size())
        {
            out += "  rack " + std::to_string (r) + " holds " + std::to_string (a.racks[r].size()) + " vs " + std::to_string (b.racks[r].size()) + " units\n";
            // Without equal sizes the loop below would index past the end of the shorter rack.
            continue;
        }
        for (size_t u = 0; u < a.racks[r].size(); ++u)
        {
            const auto &x = *a.racks[r][u].unit, &y = *b.racks[r][u].unit;
            if (x.kind != y.kind)
            {
                out += "  rack " + std::to_string (r) + " unit " + std::to_string (u) + " changed kind\n";
                // Units of different kinds have different parameters, so comparing them value by
                // value would mean nothing. Past this point the specs of x serve for both units.
                continue;
            }
            for (int p = 0; p < x.paramCount; ++p)
            {
                // Each value is loaded once, so the number that is compared is also the number
                // that is printed.
                const float vx = x.values[(size_t) p].load(), vy = y.values[(size_t) p].load();
                if (std::abs (toNormalised (x.specs[p], vx) - toNormalised (x.specs[p], vy)) > 1.0e-5f)
                    line ("rack " + std::to_string (r) + " unit " + std::to_string (u) + " " + x.specs[p].id, vx, vy);
            }
        }
    }
    return out;
}

} // namespace nemra::test
