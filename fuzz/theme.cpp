// A user theme file and the appearance file's text scale. A theme read is valid text that a
// theme save keeps.
#include "fuzz/FuzzSupport.h"
#include "gui/shell/ThemeStore.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace theme = nemra::gui::theme;
    const auto text = nemra::textFromFileBytes (data, size);
    if (const auto read = theme::themeFromJson (text))
    {
        nemra::fuzz::checkValidText (read->name);
        const auto again = theme::themeFromJson (theme::themeToJson (*read));
        if (! again || again->name != read->name || again->tint != read->tint || again->accent != read->accent
            || again->signal != read->signal || again->light != read->light || again->highContrast != read->highContrast)
            __builtin_trap();
    }

    const float scale = theme::parseTextScale (text);
    if (! (scale >= 0.8f && scale <= 1.5f))
        __builtin_trap();
    return 0;
}
