#include "model/SafeJson.h"

#include <limits>

namespace nemra
{

bool isJsonDepthWithin (std::string_view text, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (const char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        switch (c)
        {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth)
                    return false;
                break;
            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                break;
            default: break;
        }
    }

    return true;
}

bool parseJsonSafely (std::string_view text, juce::var& result, const JsonLimits& limits, juce::String* error)
{
    result = juce::var();

    auto fail = [error] (const char* why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    if (text.size() > limits.maxBytes || text.size() > (std::size_t) std::numeric_limits<int>::max())
        return fail ("JSON text too large");

    if (! isJsonDepthWithin (text, limits.maxDepth))
        return fail ("JSON nesting too deep");

    juce::var parsed;
    const auto outcome = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), parsed);

    if (outcome.failed())
    {
        if (error != nullptr)
            *error = "bad JSON: " + outcome.getErrorMessage();
        return false;
    }

    result = std::move (parsed);
    return true;
}

bool parseJsonSafely (const juce::String& text, juce::var& result, const JsonLimits& limits, juce::String* error)
{
    return parseJsonSafely (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()), result, limits, error);
}

} // namespace nemra
