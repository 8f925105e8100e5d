#include "managers/ws_manager.h"

#include "core/module.h"

const StationManagerTraits CQVGPIWSMgr::kTraits = {
    0,               // HeavyWeather
    L"currdat.lst",  // written next to the station program
    L"WSDesktop",
    false,           // root element by its exact name
    PollRule::LastWriteTime,
};

HRESULT CreateQVGPIWSMgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIWSMgr>(outer, riid, ppv);
}
