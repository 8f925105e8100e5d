// CQVGPIDIPMgr: the DIP manager. Three fixed GPIs (temperature, pressure, humidity) fed by a
// worker that polls one DMS device over TCP every 500 ms (dip/dip_worker.cpp).
//
// Threads: host threads call the interfaces; one worker per manager runs while GPIs are out.
// m_lock serialises "start the worker, hand out" against "last one out, stop the worker" and
// Uninit; the worker never takes it, so waiting for the worker under it cannot deadlock. The
// worker writes values and states without a lock; each GPI serialises its record's publish
// against SetSharedMemory moving the record.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "classlib/object.h"
#include "core/gpi_sensor.h"
#include "core/host_interfaces.h"
#include "dip/dip_settings.h"

// The subkey of the DIP settings, and the description rows of the three GPIs (index 0
// temperature in degrees Celsius, 1 pressure in mmHg, 2 relative humidity in per cent).
extern const std::wstring g_strDIPSubkey;
constexpr int kDIPSensorCount = 3;
extern const DIPSensorDescription g_DIPSensorDescriptions[kDIPSensorCount];

class CQVGPIDIPMgr
    : public cl::Implements<CQVGPIDIPMgr, IQVGPIDIPMgr, cl::FreeThreadedMarshaler,
                            IQVGPIMgrInPlugin, IQVGPIMgrInPluginSharedMemory,
                            IQVGPIMgrAddInfoInPlugin> {
public:
    static constexpr bool kAggregatable = false;

    CQVGPIDIPMgr() = default;

    HRESULT FinalConstruct();
    void FinalRelease();

    // IQVGPIDIPMgr
    STDMETHOD(allGPIsReleased)() override;

    // IQVGPIMgrInPlugin
    STDMETHOD(GetCountOfGPIs)(long* pCountOfGPIs) override;
    STDMETHOD(GetGPIInfoByIndex)(long nIndex, BSTR* pbstrName, long* pnType,
                                 long* pnValidState) override;
    STDMETHOD(CreateGPIByIndex)(long nIndex, IUnknown** ppGPI) override;
    STDMETHOD(ReservedOperation1)() override { return E_NOTIMPL; }
    STDMETHOD(ReservedOperation2)(long, long* pnReserved) override;
    STDMETHOD(ReservedOperation3)() override { return E_NOTIMPL; }

    // IQVGPIMgrInPluginSharedMemory
    STDMETHOD(SetSharedMemory)(BYTE* pSharedMemory, long nSizeInBytes) override;

    // IQVGPIMgrAddInfoInPlugin
    STDMETHOD(GetGPIAddInfoByIndex)(long nIndex, long nKind, BSTR* pbstrInfo) override;

    // The state of GPI `index`, or of every GPI for -1; other indexes change nothing.
    void SetGPIState(HRESULT state, int index);

private:
    HRESULT Init();
    HRESULT Uninit();
    // Call with m_lock held. StartThread: false when the worker runs already or could not be
    // made (then m_hrStart holds why). StopThread: false when no worker runs.
    bool StartThread();
    bool StopThread();

    static DWORD WINAPI ThreadProc(LPVOID param);
    DWORD WorkerThread();
    // One exchange with the device (dip/dip_worker.cpp).
    struct WorkerRun;
    void Tick(WorkerRun& run);
    void PublishReading(int index, double value, bool absent);

    // The GPI in `index`; null for an empty slot or an index out of range.
    _CDIPSensor* SensorAt(long index) const;

    DIPSettings m_settings;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    _CDIPSensor* m_ppSensors[kDIPSensorCount] = {};  // one reference each
    int m_nSensorCount = 0;
    GPIValueRecord* m_pValueRecords = nullptr;
    std::atomic<LONG> m_nGPIsInUse{0};
    bool m_bInitialized = false;
    bool m_bThreadRunning = false;
    HRESULT m_hrStart = S_OK;  // why the last StartThread made no thread

    std::mutex m_lock;
};
