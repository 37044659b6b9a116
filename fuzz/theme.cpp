// A user theme file and the appearance file's text scale.
#include "gui/shell/ThemeStore.h"
#include "model/SafeText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace theme = nemra::gui::theme;
    const auto text = nemra::textFromFileBytes (data, size);
    (void) theme::themeFromJson (text);

    const float scale = theme::parseTextScale (text);
    if (! (scale >= 0.8f && scale <= 1.5f))
        __builtin_trap();
    return 0;
}
