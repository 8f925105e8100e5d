#include "managers/station_manager.h"

#include <cstring>
#include <new>

#include "core/worker_thread.h"

namespace {

const wchar_t kBaseKey[] = L"Software\\Brevmar-KTR\\QVGPIPlugins";

class Locked {
public:
    explicit Locked(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~Locked() { LeaveCriticalSection(&m_cs); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

}  // namespace

StationManagerCore::StationManagerCore(const StationManagerTraits& traits)
    : CRegistry(kBaseKey, HKEY_LOCAL_MACHINE), m_traits(traits) {
    m_launcher.m_desktopName = traits.desktopName ? traits.desktopName : L"";
    InitializeCriticalSection(&m_lock);
}

StationManagerCore::~StationManagerCore() { DeleteCriticalSection(&m_lock); }

std::wstring StationManagerCore::ReadProgramPath(int kind) {
    return ReadString(GetStationSubkey(kind), L"ProgramPath", L"");
}

std::wstring StationManagerCore::ReadOutputDataPath(int kind) {
    switch (kind) {
        case 0: {
            // The station program writes its file next to itself.
            const std::wstring& prog = m_launcher.m_progFileName;
            size_t slash = prog.rfind(L'\\');
            // Without a folder the file is the current folder's: say so explicitly, since the
            // profile-string functions would look for a bare file name in the Windows folder.
            std::wstring folder = slash == std::wstring::npos ? L".\\" : prog.substr(0, slash + 1);
            return folder + m_traits.dataFileName;
        }
        case 1:
        case 2:
        case 6:
        case 7:
            return ReadString(GetStationSubkey(kind), L"OutputDataPath", L"");
        case 3:
            // The WMR200 program writes a folder of day files.
            return ReadString(GetStationSubkey(kind), L"OutputFolderPath", L"");
        default:
            return L"";
    }
}

std::wstring StationManagerCore::ReadConfigFilePath(int kind) {
    return ReadString(GetStationSubkey(kind), L"ConfigFilePath", L"");
}

bool StationManagerCore::ReadNeedForUse(int kind) {
    return ReadDWORD(GetStationSubkey(kind), L"NeedForUse", 0) != 0;
}

HRESULT StationManagerCore::FinalConstructCore() {
    m_hThread = nullptr;
    m_ppSensors.clear();
    m_nSensorCount = 0;
    m_launcher.m_hDesktop = 0;
    m_launcher.m_hProcess = 0;
    m_nGPIsInUse = 0;
    m_pValueRecords = nullptr;
    // Without its stop event a worker could neither wait nor be stopped: refuse creation.
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hStopEvent) {
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    m_bThreadRunning = false;
    m_bInitialized = false;
    m_launcher.m_bMyExeIsStarted = false;
    HRESULT hr = cl::Safe([&] { return Init(); });
    if (FAILED(hr)) {
        CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
        return hr;
    }
    m_ftLastWrite = FILETIME{};
    return S_OK;
}

HRESULT StationManagerCore::Init() {
    m_nStationKind = m_traits.stationKind;
    m_nNeedForUse = 1;
    ReadSettings();
    m_nNeedForUse = ReadNeedForUse(m_nStationKind) ? 1 : 0;
    if (!m_nNeedForUse) return E_ACCESSDENIED;
    m_reader.SetSource(m_nStationKind, m_dataPath);
    m_reader.SetStopFlag(&m_bStopRequested);

    SensorSet set;
    HRESULT hr = CreateSensors(set);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    m_nSensorCount = set.count;
    m_pValueRecords = set.records;
    set.records = nullptr;
    m_ppSensors.swap(set.sensors);
    m_bInitialized = true;
    return S_OK;
}

void StationManagerCore::ReadSettings() {
    m_launcher.m_progFileName = ReadProgramPath(m_nStationKind);
    m_dataPath = ReadOutputDataPath(m_nStationKind);
    m_configFilePath = ReadConfigFilePath(m_nStationKind);
}

HRESULT StationManagerCore::CreateSensors(SensorSet& set) {
    return ReadConfig(m_configFilePath, m_traits.rootNameAnyCase, &m_nGPIsInUse, set);
}

HRESULT StationManagerCore::Uninit() {
    if (!m_bInitialized) return S_FALSE;
    {
        Locked lock(m_lock);
        StopThread();
    }
    for (_CWSSensor*& p : m_ppSensors) {
        if (!p) continue;
        p->Uninit();
        p->Release();
        p = nullptr;
    }
    m_ppSensors.clear();
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
    FreeSensorRecords(m_pValueRecords);
    m_pValueRecords = nullptr;
    m_bInitialized = false;
    return S_OK;
}

void StationManagerCore::FinalReleaseCore() {
    Uninit();
    EndStationProgram(m_launcher);
}

_CWSSensor* StationManagerCore::SensorAt(long index, bool withRecord) const {
    if (index < 0 || index >= m_nSensorCount || size_t(index) >= m_ppSensors.size())
        return nullptr;
    _CWSSensor* p = m_ppSensors[size_t(index)];
    if (p && withRecord && !p->GetValueRecord()) return nullptr;
    return p;
}

HRESULT StationManagerCore::GetCountOfGPIsCore(long* pCount) {
    if (!pCount) return E_INVALIDARG;
    *pCount = m_nSensorCount;
    return S_OK;
}

HRESULT StationManagerCore::GetGPIInfoByIndexCore(long nIndex, BSTR* pbstrName, long* pnType,
                                                  long* pnValidState) {
    if (!m_bInitialized) return E_FAIL;
    if (!pbstrName || !pnType || !pnValidState) return E_INVALIDARG;
    _CWSSensor* gpi = SensorAt(nIndex, false);
    if (!gpi) return E_INVALIDARG;
    HRESULT hr = gpi->GetName(pbstrName);
    if (FAILED(hr)) return hr;
    *pnType = GPI_TYPE;
    *pnValidState = gpi->GetValidState();
    return S_OK;
}

HRESULT StationManagerCore::CreateGPIByIndexCore(long nIndex, IUnknown** ppGPI) {
    HandOutEntered();
    if (ppGPI) *ppGPI = nullptr;
    if (!m_bInitialized) return E_FAIL;
    _CWSSensor* gpi = SensorAt(nIndex, false);
    if (!gpi) return E_INVALIDARG;
    if (!ppGPI) return E_POINTER;
    return cl::Safe([&] {
        Locked lock(m_lock);
        HRESULT hr = m_traits.desktopName ? StartStationProgram(m_launcher, this) : S_OK;
        if (FAILED(hr)) return hr;
        bool started = false;
        if (m_nGPIsInUse.load() == 0 || !m_bThreadRunning) {
            started = StartThread();
            if (!m_bThreadRunning) return m_hrStart;
        }
        hr = HandOut(gpi, ppGPI);
        if (FAILED(hr)) {
            *ppGPI = nullptr;
            // Nothing went out: leave no worker behind that nobody will stop.
            if (started && m_nGPIsInUse.load() == 0) StopThread();
        }
        return hr;
    });
}

HRESULT StationManagerCore::ReservedOperation2Core(long* pnReserved) {
    if (!pnReserved) return E_INVALIDARG;
    *pnReserved = 0;
    return S_OK;
}

HRESULT StationManagerCore::GetGPIAddInfoByIndexCore(long nIndex, long nKind, BSTR* pbstrInfo) {
    if (!pbstrInfo) return E_POINTER;
    if (m_nSensorCount < 1) return E_POINTER;
    _CWSSensor* gpi = SensorAt(nIndex, false);
    if (!gpi) return E_POINTER;
    return cl::Safe([&] {
        switch (nKind) {
            case 0: return cl::CopyToBstr(gpi->Name().c_str(), pbstrInfo);
            case 1: return cl::CopyToBstr(gpi->HName().c_str(), pbstrInfo);
            case 2: return cl::CopyToBstr(gpi->Subtype().c_str(), pbstrInfo);
            default: return cl::CopyToBstr(L"", pbstrInfo);
        }
    });
}

HRESULT StationManagerCore::SetSharedMemoryCore(BYTE* pSharedMemory, long nSizeInBytes) {
    if (!pSharedMemory) return E_INVALIDARG;
    if (nSizeInBytes < 0 || nSizeInBytes / 16 != m_nSensorCount) return E_INVALIDARG;
    for (long i = 0; i < m_nSensorCount; ++i) {
        // The GPI serialises the move against a publish of the worker.
        if (_CWSSensor* gpi = SensorAt(i, true))
            gpi->SetValueRecord(pSharedMemory + 16 * size_t(i));
    }
    return S_OK;
}

HRESULT StationManagerCore::AllGPIsReleasedCore() {
    Locked lock(m_lock);
    // A hand-out may have come in since the count reached 0.
    if (m_nGPIsInUse.load() == 0) StopThread();
    return S_OK;
}

bool StationManagerCore::StartThread() {
    if (m_bThreadRunning) return false;
    if (!m_hStopEvent) {
        m_hrStart = E_FAIL;
        return false;
    }
    m_bStopRequested.store(false);
    // No worker: the hand-out fails with m_hrStart and the next one tries again.
    m_hrStart = StartWorkerThread(m_hStopEvent, &StationManagerCore::ThreadProc, this, m_hThread);
    if (FAILED(m_hrStart)) return false;
    m_bThreadRunning = true;
    return true;
}

bool StationManagerCore::StopThread() {
    if (!m_bThreadRunning) return false;
    m_bStopRequested.store(true);
    StopWorkerThread(m_hStopEvent, m_hThread);
    if (m_traits.stopSetsPending) SetAllSensorsState(E_PENDING);
    m_bThreadRunning = false;
    return true;
}

void StationManagerCore::SetAllSensorsState(HRESULT state) {
    for (long i = 0; i < m_nSensorCount; ++i) {
        _CWSSensor* gpi = SensorAt(i, true);
        if (!gpi) continue;
        gpi->SetState(state);
        if (state == E_FAIL || state == E_PENDING) gpi->ResetChangeCounter();
    }
}

StationManagerCore::ReadResult StationManagerCore::ReadRawValue(const _CWSSensor& gpi,
                                                                double& raw) {
    raw = m_reader.GetValue(gpi.Section().c_str(), gpi.Key().c_str(), NO_VALUE);
    return raw == NO_VALUE ? ReadResult::Missing : ReadResult::Value;
}

void StationManagerCore::UpdateValues() {
    for (long i = 0; i < m_nSensorCount; ++i) {
        // A stop waits for one value read at most.
        if (m_bStopRequested.load()) return;
        _CWSSensor* gpi = SensorAt(i, true);
        if (!gpi) continue;
        double raw = NO_VALUE;
        const ReadResult read = ReadRawValue(*gpi, raw);
        // A read the stop ended gives nothing: the stop sets what it sets.
        if (m_bStopRequested.load()) return;
        switch (read) {
            case ReadResult::Value:
                // Current once read, not while the read is under way.
                gpi->SetState(S_OK);
                break;
            case ReadResult::Missing:
                gpi->SetState(E_PENDING);
                gpi->ResetChangeCounter();
                continue;
            case ReadResult::Unserved:
                gpi->SetState(E_FAIL);  // also zeroes the change counter
                continue;
        }
        // Product rounded, then the sum rounded: no fused multiply-add.
        volatile double product = gpi->Scale() * raw;
        double v = product + gpi->Offset();
        if (v != gpi->CurrentValue()) gpi->Publish(v);  // NaN never equals: always published
    }
}

bool StationManagerCore::IsWMR200() const {
    _CWSSensor* first = SensorAt(0, false);
    return first && first->Name().rfind(L"WMR200", 0) == 0;
}

void StationManagerCore::PollDataFile(bool& missingReported) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(DataFileToPoll().c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        if (!missingReported || m_traits.pollRule == PollRule::MoreThanTwoLines) {
            SetAllSensorsState(E_PENDING);
            missingReported = true;
        }
        return;
    }
    missingReported = false;
    FindClose(h);
    const FILETIME t = found.ftLastWriteTime;
    switch (m_traits.pollRule) {
        case PollRule::LastWriteTime:
            if (m_ftLastWrite.dwLowDateTime == 0 && m_ftLastWrite.dwHighDateTime == 0)
                m_ftLastWrite = t;
            if (CompareFileTime(&t, &m_ftLastWrite) == 0) return;
            if (!m_reader.SourceOpens()) {
                // Held by a writer (or no file): its time is not taken, so what it holds is
                // read once it can be.
                SetAllSensorsState(E_PENDING);
                return;
            }
            m_ftLastWrite = t;
            UpdateValues();
            return;
        case PollRule::EveryPoll:
            m_ftLastWrite = t;
            UpdateValues();
            return;
        case PollRule::MoreThanTwoLines:
            // Two line breaks or fewer, or a file that cannot be opened (-1): nothing read, the
            // states stay as they were. The count stops at the third break.
            if (m_reader.CountLinesUpTo(3) <= 2) return;
            UpdateValues();
            return;
    }
}

DWORD WINAPI StationManagerCore::ThreadProc(LPVOID param) {
    if (!param) return 1;
    static_cast<StationManagerCore*>(param)->WorkerThread();
    return 1;
}

DWORD StationManagerCore::WorkerThread() {
    bool missingReported = false;
    if (WaitForSingleObject(m_hStopEvent, m_dwPollPeriodMs) != WAIT_TIMEOUT) return 1;
    for (;;) {
        try {
            // The data file is read once for all the poll's values.
            CShell4Ini::PollScope poll(m_reader);
            PollDataFile(missingReported);
        } catch (...) {
            // Out of memory in one poll: try again at the next one.
        }
        if (WaitForSingleObject(m_hStopEvent, m_dwPollPeriodMs) != WAIT_TIMEOUT) return 1;
    }
}
