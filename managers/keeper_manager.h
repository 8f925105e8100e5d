// CKeeperMgr5: the manager class of the Keeper station (kind 4). It is registered like the other
// classes, without a component category, and it cannot be created: its final construction
// refuses at once, before it reads any setting, so no Keeper GPI ever reaches the host.
//
// The manager members behind the refusal (settings, its one GPI described in the registry, the
// worker) belong on the shared station-manager base and are not here yet; the host operations
// below, which no client can reach, answer E_NOTIMPL until then.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "classlib/object.h"
#include "core/host_interfaces.h"

// QueryInterface order: IKeeperMgr5 (also the IUnknown), IMarshal (through the free-threaded
// marshaler, which the refused construction never aggregates), IQVGPIMgrInPluginSharedMemory,
// IQVGPIMgrInPlugin, IQVGPIMgrAddInfoInPlugin.
class CKeeperMgr5
    : public cl::Implements<CKeeperMgr5, IKeeperMgr5, cl::FreeThreadedMarshaler,
                            IQVGPIMgrInPluginSharedMemory, IQVGPIMgrInPlugin,
                            IQVGPIMgrAddInfoInPlugin> {
public:
    static constexpr bool kAggregatable = false;

    // Every creation fails here: no stop event, no Init, no registry access. The object is then
    // destroyed again and the creation answers E_FAIL.
    HRESULT FinalConstruct() { return E_FAIL; }

    // In place: 0xC3 becomes 0xB0 (degree sign), 0xCF becomes 0x0D, 0xD0 becomes 0x0A; other
    // bytes stay. Returns `count`, or 0 when it is below 1. Nothing calls it.
    static int TranslateByte(unsigned char* bytes, int count);

    // IKeeperMgr5
    STDMETHOD(allGPIsReleased)() override { return E_NOTIMPL; }

    // IQVGPIMgrInPlugin
    STDMETHOD(GetCountOfGPIs)(long*) override { return E_NOTIMPL; }
    STDMETHOD(GetGPIInfoByIndex)(long, BSTR*, long*, long*) override { return E_NOTIMPL; }
    STDMETHOD(CreateGPIByIndex)(long, IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(ReservedOperation1)() override { return E_NOTIMPL; }
    STDMETHOD(ReservedOperation2)(long, long*) override { return E_NOTIMPL; }
    STDMETHOD(ReservedOperation3)() override { return E_NOTIMPL; }

    // IQVGPIMgrAddInfoInPlugin
    STDMETHOD(GetGPIAddInfoByIndex)(long, long, BSTR*) override { return E_NOTIMPL; }

    // IQVGPIMgrInPluginSharedMemory
    STDMETHOD(SetSharedMemory)(BYTE*, long) override { return E_NOTIMPL; }
};
