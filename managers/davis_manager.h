// CQVGPIDIV2Mgr: the Davis Instruments manager (station kind 1, "OutputDataPath" read by the
// blank-separated column rule with compass points, on every poll).
#pragma once

#include "managers/station_manager.h"

class CQVGPIDIV2Mgr : public CStationManager<CQVGPIDIV2Mgr, IQVGPIDIV2Mgr> {
public:
    static const StationManagerTraits kTraits;
};
