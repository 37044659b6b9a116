// The wavetable script reader, as a script file is read.
#include "convert/hive/UhmScript.h"
#include "fuzz/FuzzSupport.h"
#include "model/SafeText.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<float> frames;
    int frameCount = 0;
    juce::String error;
    nemra::runUhmScript (nemra::textFromFileBytes (data, size), nemra::fuzz::scratchFolder(), frames, frameCount, error, 0);
    return 0;
}
