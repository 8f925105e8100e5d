#include "managers/easyweather_manager.h"

#include "core/module.h"

const StationManagerTraits CEasyWeather::kTraits = {
    6,        // EasyWeather
    nullptr,  // the data file is "OutputDataPath"
    L"EasyWeatherDesktop",
    true,     // root element in any letter case
    PollRule::EveryPoll,
};

HRESULT CreateEasyWeatherInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CEasyWeather>(outer, riid, ppv);
}
