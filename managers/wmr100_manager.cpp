#include "managers/wmr100_manager.h"

#include "core/module.h"

const StationManagerTraits CQVGPIWMR100Mgr::kTraits = {
    2,        // OregonScientific
    nullptr,  // the data file is "OutputDataPath"
    L"WMR100Desktop",
    false,    // root element by its exact name
    PollRule::LastWriteTime,
};

HRESULT CreateQVGPIWMR100MgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIWMR100Mgr>(outer, riid, ppv);
}
