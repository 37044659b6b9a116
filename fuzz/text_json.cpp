// Outside bytes to text and JSON: the strict UTF-8 reader, the guarded JSON parse and the JSON
// writer, whose text is standard JSON that reads back to itself.
#include "fuzz/FuzzSupport.h"
#include "model/SafeJson.h"
#include "model/SafeText.h"
#include "model/SafeValueTree.h"
#include "tests/StrictJson.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace nemra;
    const auto bytes = fuzz::view (data, size);

    const auto valid = toValidUtf8 (bytes);
    if (! isStrictUtf8 (valid.data(), valid.size()) || (isStrictUtf8 (data, size) && valid != bytes))
        std::abort();

    const auto text = textFromFileBytes (data, size);
    if (! isStrictUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        std::abort();
    (void) text.length();
    (void) text.toLowerCase().trim();

    juce::var result;
    juce::String error;
    const bool parsed = parseJsonSafely (bytes, result, {}, &error);
    if (parsed == error.isNotEmpty())
        std::abort();

    // The cut of long arrays reads the text as the guarded parse does: it refuses what that refuses,
    // and what it leaves parses.
    static constexpr JsonArrayCut cuts[] = { { "a", 1 }, { "points", 2 } };
    const auto cut = jsonTextWithArraysCut (bytes, cuts, JsonLimits {}.maxDepth);
    juce::var fromCut;
    if (cut.has_value() != parsed || (cut && ! parseJsonSafely (std::string_view (*cut), fromCut)))
        std::abort();
    if (! result.isObject() && ! result.isArray())
        return 0;

    for (const bool oneLine : { true, false })
    {
        const auto written = toJson (result, oneLine);
        juce::var again;
        if (! test::isStrictJson (textView (written)) || ! parseJsonSafely (written, again)
            || toJson (again, oneLine) != written)
            std::abort();
    }
    return 0;
}
