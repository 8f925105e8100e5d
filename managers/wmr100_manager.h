// CQVGPIWMR100Mgr: the Oregon Scientific WMR100 manager (station kind 2, "OutputDataPath" read
// by the comma-separated column rule when its last-write time changes).
#pragma once

#include "managers/station_manager.h"

class CQVGPIWMR100Mgr : public CStationManager<CQVGPIWMR100Mgr, IQVGPIWMR100Mgr> {
public:
    static const StationManagerTraits kTraits;

    using StationManagerCore::IsWMR200;
};
