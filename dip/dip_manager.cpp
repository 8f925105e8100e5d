#include "dip/dip_manager.h"

#include <new>

#include "classlib/util.h"
#include "core/module.h"
#include "core/registry.h"
#include "core/worker_thread.h"

const std::wstring g_strDIPSubkey = L"DIP";

const DIPSensorDescription g_DIPSensorDescriptions[kDIPSensorCount] = {
    {L"numeric", L"DMS temperature (\u00B0C)", L"DIP_Temperature", L"DIP_Temperature_EVENT", -55.0,
     125.0, 0},
    {L"numeric", L"DMS pressure (mmHg)", L"DIP_Pressure", L"DIP_Pressure_EVENT", 700.0, 800.0, 1},
    {L"numeric", L"DMS humidity (%)", L"DIP_Humidity", L"DIP_Humidity_EVENT", 0.0, 100.0, 2},
};

namespace {

// Written with a trailing backslash and in another letter case than the station managers' base
// key; registry names ignore case, so both name the same key.
const wchar_t kDIPBaseKey[] = L"Software\\Brevmar-Ktr\\QVGPIPlugins\\";

}  // namespace

// ---- DIPSettings -------------------------------------------------------------------------

void DIPSettings::Load() {
    CRegistry reg(kDIPBaseKey, HKEY_LOCAL_MACHINE);
    IP = reg.ReadString(g_strDIPSubkey, L"IP", L"");
    Port = reg.ReadDWORD(g_strDIPSubkey, L"Port", 4001);
    Slot = reg.ReadDWORD(g_strDIPSubkey, L"Slot", 1);
    TemperatureSensor = reg.ReadDWORD(g_strDIPSubkey, L"TemperatureSensor", 0) != 0;
    PressureSensor = reg.ReadDWORD(g_strDIPSubkey, L"PressureSensor", 0) != 0;
    HumiditySensor = reg.ReadDWORD(g_strDIPSubkey, L"HumiditySensor", 0) != 0;
    Active = reg.ReadDWORD(g_strDIPSubkey, L"Active", 0) != 0;
}

void DIPSettings::Save() const {
    CRegistry reg(kDIPBaseKey, HKEY_LOCAL_MACHINE);
    reg.WriteString(g_strDIPSubkey, L"IP", IP);
    reg.WriteDWORD(g_strDIPSubkey, L"Port", Port);
    reg.WriteDWORD(g_strDIPSubkey, L"Slot", Slot);
    reg.WriteDWORD(g_strDIPSubkey, L"TemperatureSensor", TemperatureSensor ? 1 : 0);
    reg.WriteDWORD(g_strDIPSubkey, L"PressureSensor", PressureSensor ? 1 : 0);
    reg.WriteDWORD(g_strDIPSubkey, L"HumiditySensor", HumiditySensor ? 1 : 0);
    reg.WriteDWORD(g_strDIPSubkey, L"Active", Active ? 1 : 0);
}

// ---- creation and end --------------------------------------------------------------------

HRESULT CQVGPIDIPMgr::FinalConstruct() {
    HRESULT hr = Init();
    if (FAILED(hr)) return hr;
    return AggregateFreeThreadedMarshaler();
}

void CQVGPIDIPMgr::FinalRelease() { Uninit(); }

HRESULT CQVGPIDIPMgr::Init() {
    // Without its stop event a worker could neither wait nor be stopped: refuse creation.
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hStopEvent) {
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    HRESULT hr = cl::Safe([&] {
        m_settings.Load();
        return S_OK;
    });
    if (SUCCEEDED(hr) && !m_settings.Active) hr = E_ACCESSDENIED;
    if (SUCCEEDED(hr)) {
        m_pValueRecords = new (std::nothrow) GPIValueRecord[kDIPSensorCount]();
        if (!m_pValueRecords) hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
        return hr;
    }
    m_nSensorCount = kDIPSensorCount;
    const bool enabled[kDIPSensorCount] = {m_settings.TemperatureSensor, m_settings.PressureSensor,
                                           m_settings.HumiditySensor};
    for (int i = 0; i < kDIPSensorCount; ++i) {
        // A GPI that cannot be made leaves its slot empty; the others go on.
        _CDIPSensor* gpi = nullptr;
        if (FAILED(cl::CreateObject(&gpi))) continue;
        if (FAILED(gpi->Init(g_DIPSensorDescriptions[i]))) {
            gpi->Release();
            continue;
        }
        gpi->SetValueRecord(&m_pValueRecords[i]);
        gpi->SetValidState(enabled[i] ? 1 : 0);
        gpi->SetGPIsInUseCounter(&m_nGPIsInUse);
        gpi->SetState(E_PENDING);
        m_ppSensors[i] = gpi;
    }
    m_bInitialized = true;
    return S_OK;
}

HRESULT CQVGPIDIPMgr::Uninit() {
    if (!m_bInitialized) return S_FALSE;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        StopThread();
    }
    for (_CDIPSensor*& gpi : m_ppSensors) {
        if (!gpi) continue;
        gpi->Uninit();
        gpi->Release();
        gpi = nullptr;
    }
    CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
    delete[] m_pValueRecords;
    m_pValueRecords = nullptr;
    m_bInitialized = false;
    return S_OK;
}

_CDIPSensor* CQVGPIDIPMgr::SensorAt(long index) const {
    if (index < 0 || index >= m_nSensorCount || index >= kDIPSensorCount) return nullptr;
    return m_ppSensors[index];
}

// ---- worker start and stop ---------------------------------------------------------------

bool CQVGPIDIPMgr::StartThread() {
    if (m_bThreadRunning) return false;
    // No worker: the hand-out fails with m_hrStart and the next one tries again.
    m_hrStart = StartWorkerThread(m_hStopEvent, &CQVGPIDIPMgr::ThreadProc, this, m_hThread);
    if (FAILED(m_hrStart)) return false;
    m_bThreadRunning = true;
    return true;
}

bool CQVGPIDIPMgr::StopThread() {
    if (!m_bThreadRunning) return false;
    StopWorkerThread(m_hStopEvent, m_hThread);
    // Values and change counters stay as they are.
    SetGPIState(E_PENDING, -1);
    m_bThreadRunning = false;
    return true;
}

void CQVGPIDIPMgr::SetGPIState(HRESULT state, int index) {
    if (index == -1) {
        for (long i = 0; i < m_nSensorCount; ++i)
            if (_CDIPSensor* gpi = SensorAt(i)) gpi->SetState(state);
        return;
    }
    if (_CDIPSensor* gpi = SensorAt(index)) gpi->SetState(state);
}

// ---- host interfaces ---------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::allGPIsReleased() {
    return cl::Safe([&] {
        std::lock_guard<std::mutex> lock(m_lock);
        // A hand-out may have come in since the count reached 0.
        if (m_nGPIsInUse.load() == 0) StopThread();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::GetCountOfGPIs(long* pCountOfGPIs) {
    if (!pCountOfGPIs) return E_INVALIDARG;
    *pCountOfGPIs = m_nSensorCount;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::GetGPIInfoByIndex(long nIndex, BSTR* pbstrName,
                                                          long* pnType, long* pnValidState) {
    if (!m_bInitialized) return E_FAIL;
    if (!pbstrName || !pnType || !pnValidState) return E_INVALIDARG;
    _CDIPSensor* gpi = SensorAt(nIndex);
    if (!gpi) return E_INVALIDARG;
    HRESULT hr = gpi->GetName(pbstrName);
    if (FAILED(hr)) return hr;
    *pnType = GPI_TYPE;
    *pnValidState = gpi->GetValidState();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::CreateGPIByIndex(long nIndex, IUnknown** ppGPI) {
    if (ppGPI) *ppGPI = nullptr;
    if (!m_bInitialized) return E_FAIL;
    _CDIPSensor* gpi = SensorAt(nIndex);
    if (!gpi) return E_INVALIDARG;
    if (!ppGPI) return E_POINTER;
    return cl::Safe([&] {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bThreadRunning && !StartThread()) return m_hrStart;
        HRESULT hr = gpi->HandOut(static_cast<IQVGPIDIPMgr*>(this), ppGPI);
        if (FAILED(hr)) {
            *ppGPI = nullptr;
            // Nothing went out: leave no worker behind that nobody will stop.
            if (m_nGPIsInUse.load() == 0) StopThread();
        }
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::ReservedOperation2(long, long* pnReserved) {
    if (!pnReserved) return E_INVALIDARG;
    *pnReserved = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::SetSharedMemory(BYTE* pSharedMemory, long nSizeInBytes) {
    if (!pSharedMemory) return E_INVALIDARG;
    if ((nSizeInBytes >> 4) != m_nSensorCount) return E_INVALIDARG;
    for (long i = 0; i < m_nSensorCount; ++i) {
        // The GPI serialises the move against a publish of the worker.
        if (_CDIPSensor* gpi = SensorAt(i))
            gpi->SetValueRecord(reinterpret_cast<GPIValueRecord*>(pSharedMemory + 16 * size_t(i)));
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQVGPIDIPMgr::GetGPIAddInfoByIndex(long nIndex, long nKind,
                                                             BSTR* pbstrInfo) {
    if (!pbstrInfo || m_nSensorCount < 1) return E_POINTER;
    _CDIPSensor* gpi = SensorAt(nIndex);
    if (!gpi) return E_POINTER;
    switch (nKind) {
        case 0: return gpi->GetName(pbstrInfo);
        case 1: return gpi->GetHName(pbstrInfo);
        case 2: return gpi->GetSubtype(pbstrInfo);
        default:
            // No string at all (the station managers give an empty one).
            *pbstrInfo = nullptr;
            return S_OK;
    }
}

HRESULT CreateQVGPIDIPMgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIDIPMgr>(outer, riid, ppv);
}
