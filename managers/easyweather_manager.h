// CEasyWeather: the EasyWeather manager (station kind 6, "OutputDataPath" read by the
// blank-separated column rule that strips the commas around a field, on every poll).
//
// IEasyWeather: GetCountOfGPIs is the host interface's own operation; addGPIsReleased does
// nothing; allGPIsReleased, which the GPIs' release hook calls, does nothing either: the worker
// runs from the first hand-out until the manager goes, and the GPIs keep their states and
// values after the host has let go of them all.
#pragma once

#include "managers/station_manager.h"

class CEasyWeather : public CStationManager<CEasyWeather, IEasyWeather> {
public:
    static const StationManagerTraits kTraits;

    // IEasyWeather
    STDMETHOD(addGPIsReleased)() override { return S_OK; }
    STDMETHOD(allGPIsReleased)() override { return S_OK; }
};
