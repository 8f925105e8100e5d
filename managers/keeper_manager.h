// CKeeperMgr5: the manager class of the Keeper station (kind 4). It is registered like the other
// classes, without a component category, and it cannot be created: its final construction
// refuses at once, before it reads any setting, so no Keeper GPI ever reaches the host.
//
// Behind the refusal it is a station manager of the family: its settings from "\Keeper"
// ("OutputDataPath", "OutdatedDataTimeout", "NeedForUse"; no program or configuration path),
// one GPI described below "\Keeper\OverheadInfo" instead of a sensor configuration, no station
// program, a worker that reads when the file's last-write time changes, every
// "OutdatedDataTimeout" seconds, and a stop that leaves the GPIs' states and counters alone.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "managers/station_manager.h"

// QueryInterface order: IKeeperMgr5 (also the IUnknown), IMarshal (through the free-threaded
// marshaler, which the refused construction never aggregates), IQVGPIMgrInPluginSharedMemory,
// IQVGPIMgrInPlugin, IQVGPIMgrAddInfoInPlugin.
class CKeeperMgr5
    : public CStationManager<CKeeperMgr5, IKeeperMgr5,
                             cl::Implements<CKeeperMgr5, IKeeperMgr5, cl::FreeThreadedMarshaler,
                                            IQVGPIMgrInPluginSharedMemory, IQVGPIMgrInPlugin,
                                            IQVGPIMgrAddInfoInPlugin>> {
public:
    static const StationManagerTraits kTraits;

    // Every creation fails here: no stop event, no Init, no registry access. The object is then
    // destroyed again (its final release finds nothing to undo) and the creation answers E_FAIL.
    HRESULT FinalConstruct() { return E_FAIL; }

    // In place: 0xC3 becomes 0xB0 (degree sign), 0xCF becomes 0x0D, 0xD0 becomes 0x0A; other
    // bytes stay. Returns `count`, or 0 when it is below 1. Nothing calls it.
    static int TranslateByte(unsigned char* bytes, int count);

    // The worker's wait for an "OutdatedDataTimeout" in seconds. 0 would poll without a pause:
    // it waits the Heavy Weather cycle (1000 ms) instead; a wait beyond 32 bits of
    // milliseconds is the longest finite one.
    static DWORD PollPeriodMs(DWORD outdatedDataTimeout);

    // The GPI's description below "\Keeper\OverheadInfo": the name of its first subkey (empty
    // without one), and that subkey's "HumanName" and "SubType" (empty by default).
    std::wstring ReadOverheadSensorName();
    std::wstring ReadOverheadHumanName(const std::wstring& name);
    std::wstring ReadOverheadSubType(const std::wstring& name);

protected:
    void ReadSettings() override;
    HRESULT CreateSensors(SensorSet& set) override;

    DWORD m_nOutdatedDataTimeout = 0;  // seconds between polls, as read
};
