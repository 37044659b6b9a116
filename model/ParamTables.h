#pragma once

#include "model/ParamSpec.h"

namespace nemra
{

// Static spec tables of the ten patch module kinds, one row per parameter in value order.
// The ids, ranges, scalings and defaults are keys and values of the preset file format.

constexpr int kNumOscParams = 139;
constexpr int kNumSubParams = 13;
constexpr int kNumNoiseParams = 16;
constexpr int kNumFiltParams = 13;
constexpr int kNumEnvParams = 16;
constexpr int kNumLfoParams = 18;
constexpr int kNumMacroParams = 1;
constexpr int kNumModParams = 13;
constexpr int kNumRouteParams = 5;
constexpr int kNumGlobalParams = 108;

extern const ParamSpec oscParamSpecs[kNumOscParams];
extern const ParamSpec subParamSpecs[kNumSubParams];
extern const ParamSpec noiseParamSpecs[kNumNoiseParams];
extern const ParamSpec filtParamSpecs[kNumFiltParams];
extern const ParamSpec envParamSpecs[kNumEnvParams];
extern const ParamSpec lfoParamSpecs[kNumLfoParams];
extern const ParamSpec macroParamSpecs[kNumMacroParams];
extern const ParamSpec modParamSpecs[kNumModParams];
extern const ParamSpec routeParamSpecs[kNumRouteParams];
extern const ParamSpec globalParamSpecs[kNumGlobalParams];

} // namespace nemra
