#pragma once

#include "fx/FxUnit.h"

#include <cstdint>
#include <memory>

namespace nemra::fx
{

/** A new unit of the kind's class with the construction defaults; empty above kind 21.
    Allocates: never on the audio thread. Callers pass a fresh nextFxId(). */
std::shared_ptr<FxUnit> createFx (FxType kind, std::uint32_t id);

} // namespace nemra::fx
