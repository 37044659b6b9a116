#pragma once

#include "factory/PatchKit.h"
#include "model/Patch.h"

namespace nemra::test
{

/** The init sound with every source and filter off: exporters write it with nothing to report. */
inline Patch silentSound()
{
    auto p = makeInitPatch();
    for (int i = 0; i < 3; ++i)
        patchParam (p, ModuleType::osc, i, "enable") = 0;
    patchParam (p, ModuleType::sub, 0, "enable") = 0;
    patchParam (p, ModuleType::noise, 0, "enable") = 0;
    patchParam (p, ModuleType::filt, 0, "enable") = 0;
    patchParam (p, ModuleType::filt, 1, "enable") = 0;
    return p;
}

} // namespace nemra::test
