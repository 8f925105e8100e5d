#include "managers/ws_manager.h"

#include "core/module.h"

const StationManagerTraits CQVGPIWSMgr::kTraits = {
    0,               // HeavyWeather
    L"currdat.lst",  // written next to the station program
    L"WSDesktop",
    false,           // root element by its exact name
};

void CQVGPIWSMgr::PollDataFile(bool& missingReported) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(m_dataPath.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        if (!missingReported) {
            SetAllSensorsState(E_PENDING);
            missingReported = true;
        }
        return;
    }
    missingReported = false;
    FindClose(h);
    const FILETIME t = found.ftLastWriteTime;
    if (m_ftLastWrite.dwLowDateTime == 0 && m_ftLastWrite.dwHighDateTime == 0) m_ftLastWrite = t;
    if (CompareFileTime(&t, &m_ftLastWrite) != 0) {
        SetAllSensorsState(S_OK);
        m_ftLastWrite = t;
        UpdateValues();
    }
}

HRESULT CreateQVGPIWSMgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIWSMgr>(outer, riid, ppv);
}
