// CQVGPIWSMgr: the Heavy Weather manager (station kind 0, currdat.lst next to the program).
#pragma once

#include "managers/station_manager.h"

class CQVGPIWSMgr : public CStationManager<CQVGPIWSMgr, IQVGPIWSMgr> {
public:
    static const StationManagerTraits kTraits;
};
