// Station kinds; they select the settings subkey and the data-file rule.
#pragma once

#include <cstdint>

// A plain integer: "EasyWeather" is also a coclass name in the interface header.
using StationKind = int32_t;
namespace StationKinds {
enum : StationKind {
    HeavyWeather = 0,
    DavisInstruments = 1,
    OregonScientific = 2,
    OregonScientificWOS = 3,
    Keeper = 4,
    EasyWeather = 6,
    OregonScientificWD = 7,
};
}  // namespace StationKinds
