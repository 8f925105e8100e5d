// CQVGPIWMR300Mgr: the Oregon Scientific WMR300 manager (station kind 7, "OutputDataPath" read
// by the blank-separated column rule on every poll that finds more than two line breaks).
#pragma once

#include "managers/station_manager.h"

class CQVGPIWMR300Mgr : public CStationManager<CQVGPIWMR300Mgr, IQVGPIWMR300Mgr> {
public:
    static const StationManagerTraits kTraits;

    using StationManagerCore::IsWMR200;
};
