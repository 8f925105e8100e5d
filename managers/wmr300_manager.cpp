#include "managers/wmr300_manager.h"

#include "core/module.h"

const StationManagerTraits CQVGPIWMR300Mgr::kTraits = {
    7,        // OregonScientificWD
    nullptr,  // the data file is "OutputDataPath"
    L"WMR300Desktop",
    false,    // root element by its exact name
    PollRule::MoreThanTwoLines,
};

HRESULT CreateQVGPIWMR300MgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIWMR300Mgr>(outer, riid, ppv);
}
