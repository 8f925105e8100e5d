#include "managers/davis_manager.h"

#include "core/module.h"

const StationManagerTraits CQVGPIDIV2Mgr::kTraits = {
    1,        // DavisInstruments
    nullptr,  // the data file is "OutputDataPath"
    L"DIV2Desktop",
    true,     // root element in any letter case
    PollRule::EveryPoll,
};

HRESULT CreateQVGPIDIV2MgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIDIV2Mgr>(outer, riid, ppv);
}
