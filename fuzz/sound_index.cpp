// The sound index file, loaded from a user folder as the index thread does.
#include "fuzz/FuzzSupport.h"
#include "model/ContentLocations.h"
#include "tools/SoundIndex.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static nemra::ContentLocations locations (nemra::fuzz::scratchFolder());
    static nemra::SoundIndex index (locations);
    static const bool folderMade = index.indexFile().getParentDirectory().createDirectory().wasOk();
    (void) folderMade;

    index.indexFile().replaceWithData (data, size);
    index.load();
    (void) index.entries();
    return 0;
}
