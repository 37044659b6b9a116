#include "model/ParamSpec.h"

#include <cmath>

namespace nemra
{

float roundHalfAway (float v) noexcept
{
    return std::round (v);
}

} // namespace nemra
