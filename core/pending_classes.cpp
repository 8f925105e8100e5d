// Classes whose implementation has not landed yet: registered like the others, creation
// answers E_NOTIMPL.
#include "core/module.h"

namespace {
template <bool Aggregatable>
HRESULT NotYet(IUnknown* outer, REFIID, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !Aggregatable) return CLASS_E_NOAGGREGATION;
    return E_NOTIMPL;
}
}  // namespace

HRESULT CreateQVGPIDIPMgrInstance(IUnknown* o, REFIID r, void** p) { return NotYet<false>(o, r, p); }
