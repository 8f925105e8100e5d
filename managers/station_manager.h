// What every file-polling station manager shares: its settings, its GPIs, the three host
// interfaces, the hand-out with the station program's start, and the worker that polls the
// station's data file.
//
// A manager class derives from CStationManager<Derived, IOwn> (IOwn: its own interface with
// allGPIsReleased) and gives its per-class constants as `static const StationManagerTraits
// kTraits`, among them the poll rule. What a class does differently beyond that it overrides
// (PollDataFile for a poll of its own, DataFileToPoll for a data file that moves, ReadRawValue
// for another way to one GPI's reading, allGPIsReleased for another reaction to the last
// release, the hand-out's trace hooks) or sets before the first hand-out (m_dwPollPeriodMs for
// another period).
//
// Threads: host threads call the interfaces; one worker per manager polls. m_lock serialises
// "count in, start the worker", "last one out, stop the worker" and the program start; the
// worker never takes it, so waiting for the worker under it cannot deadlock.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <string>
#include <vector>

#include "classlib/object.h"
#include "classlib/util.h"
#include "core/gpi_sensor.h"
#include "core/host_interfaces.h"
#include "core/launcher.h"
#include "core/registry.h"
#include "core/sensor_config.h"
#include "readers/shell4ini.h"

// The raw value every worker passes to the reader as the default: "nothing read".
constexpr double NO_VALUE = -1000000001.0;
static_assert(NO_VALUE == CShell4Ini::kNoValue, "the reader's own 'nothing found'");

// When a poll that finds the data file reads the values.
enum class PollRule {
    // The file's last-write time changed since the poll before; the first sighting only takes
    // the time. A missing file sets the GPIs pending once per absence. A file found but not
    // opened (a writer that shares nothing, a folder) sets them pending, and its new time is
    // taken only when it can be read.
    LastWriteTime,
    // Every poll. A missing file sets the GPIs pending once per absence.
    EveryPoll,
    // Every poll on which the file holds more than two line breaks; only then do the states
    // become S_OK, so values never read are not reported as current. A missing file sets the
    // GPIs pending on every poll of the absence.
    MoreThanTwoLines,
};

// Per-class constants of a station manager.
struct StationManagerTraits {
    int stationKind;              // StationKind
    const wchar_t* dataFileName;  // kind 0: the file next to the program; else unused
    const wchar_t* desktopName;   // the desktop the station program is started on; null: the
                                  // manager starts no program
    bool rootNameAnyCase;         // the configuration's root element matched ignoring case
    PollRule pollRule;
    bool stopSetsPending = true;  // StopThread sets every GPI pending with counter 0; false:
                                  // states and counters stay as the worker left them
};

class StationManagerCore : public CRegistry, protected StartSequenceObserver {
public:
    explicit StationManagerCore(const StationManagerTraits& traits);
    virtual ~StationManagerCore();
    StationManagerCore(const StationManagerCore&) = delete;
    StationManagerCore& operator=(const StationManagerCore&) = delete;

    // Settings, as read during creation.
    std::wstring ReadProgramPath(int kind);
    std::wstring ReadOutputDataPath(int kind);
    std::wstring ReadConfigFilePath(int kind);
    bool ReadNeedForUse(int kind);

    // Worker start and stop; false when there was nothing to do (or the thread could not be
    // made: then m_hrStart holds why). Call with m_lock held.
    bool StartThread();
    bool StopThread();
    void SetAllSensorsState(HRESULT state);
    void UpdateValues();

protected:
    // Creation and end, run by the COM class's hooks.
    HRESULT FinalConstructCore();
    void FinalReleaseCore();
    HRESULT Init();
    HRESULT Uninit();

    // The host interfaces' bodies.
    HRESULT GetCountOfGPIsCore(long* pCount);
    HRESULT GetGPIInfoByIndexCore(long nIndex, BSTR* pbstrName, long* pnType, long* pnValidState);
    HRESULT CreateGPIByIndexCore(long nIndex, IUnknown** ppGPI);
    HRESULT ReservedOperation2Core(long* pnReserved);
    HRESULT GetGPIAddInfoByIndexCore(long nIndex, long nKind, BSTR* pbstrInfo);
    HRESULT SetSharedMemoryCore(BYTE* pSharedMemory, long nSizeInBytes);
    HRESULT AllGPIsReleasedCore();

    // Makes `gpi` the host's, owned by this manager (the COM class knows its own interface).
    virtual HRESULT HandOut(_CWSSensor* gpi, IUnknown** ppGPI) = 0;

    // Init's steps of the class: the settings read before "NeedForUse" (by default the
    // program, data and configuration paths), and the GPIs once the manager is enabled (by
    // default from the sensor configuration; a failure refuses the creation).
    virtual void ReadSettings();
    virtual HRESULT CreateSensors(SensorSet& set);

    // One poll of the data file on the worker thread, by the class's poll rule;
    // `missingReported` lives as long as the thread.
    virtual void PollDataFile(bool& missingReported);
    // The file whose presence a poll tests: m_dataPath.
    virtual std::wstring DataFileToPoll() const { return m_dataPath; }

    // What one GPI's read gave the value update.
    enum class ReadResult {
        Value,     // `raw` holds the reading, before scale and offset
        Missing,   // nothing read: the GPI goes pending
        Unserved,  // the GPI's entry names nothing this manager can read: the GPI fails
    };
    // One GPI's raw reading on the worker thread: the reader at its section and key.
    virtual ReadResult ReadRawValue(const _CWSSensor& gpi, double& raw);

    // CreateGPIByIndex has been entered (before any test); the start sequence's steps follow
    // through StartSequenceObserver. For a class that traces its hand-outs.
    virtual void HandOutEntered() noexcept {}

    // True when the name of GPI 0 begins with "WMR200" (false without a GPI). A class that
    // offers it makes it public.
    bool IsWMR200() const;

    // The GPI at `index`; null when the slot is empty, or (withRecord) when it has no value
    // record: the operations that walk the records skip such a GPI.
    _CWSSensor* SensorAt(long index, bool withRecord) const;

    const StationManagerTraits m_traits;

    std::vector<_CWSSensor*> m_ppSensors;  // one reference each
    int m_nSensorCount = 0;
    std::atomic<LONG> m_nGPIsInUse{0};
    GPIValueRecord* m_pValueRecords = nullptr;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    // Set beside the stop event: an update tests it between GPIs, where a wait on the event
    // would cost a round trip to the wineserver per GPI.
    std::atomic<bool> m_bStopRequested{false};
    FILETIME m_ftLastWrite{};
    std::wstring m_dataPath;
    std::wstring m_configFilePath;
    CShell4Ini m_reader;
    bool m_bThreadRunning = false;
    bool m_bInitialized = false;
    int m_nStationKind = 0;
    int m_nNeedForUse = 0;
    LauncherSlots m_launcher;  // program path, started flag, process and desktop, launcher
    HRESULT m_hrStart = S_OK;  // why the last StartThread made no thread
    DWORD m_dwPollPeriodMs = 1000;  // the worker's wait before every poll

    CRITICAL_SECTION m_lock;

private:
    static DWORD WINAPI ThreadProc(LPVOID param);
    DWORD WorkerThread();
};

// The COM side. QueryInterface order: own interface, IMarshal, IQVGPIMgrInPlugin,
// IQVGPIMgrInPluginSharedMemory, IQVGPIMgrAddInfoInPlugin; a class with an order of its own
// passes its cl::Implements list of these as `Interfaces`.
template <typename Derived, typename IOwn>
using StationManagerInterfaces =
    cl::Implements<Derived, IOwn, cl::FreeThreadedMarshaler, IQVGPIMgrInPlugin,
                   IQVGPIMgrInPluginSharedMemory, IQVGPIMgrAddInfoInPlugin>;

template <typename Derived, typename IOwn,
          typename Interfaces = StationManagerInterfaces<Derived, IOwn>>
class CStationManager : public Interfaces, public StationManagerCore {
public:
    // The constants are Derived::kTraits; a class that can be aggregated says so itself.
    static constexpr bool kAggregatable = false;
    CStationManager() : StationManagerCore(Derived::kTraits) {}

    HRESULT FinalConstruct() {
        HRESULT hr = FinalConstructCore();
        if (FAILED(hr)) return hr;
        return this->AggregateFreeThreadedMarshaler();
    }
    void FinalRelease() { FinalReleaseCore(); }

    // IOwn
    STDMETHOD(allGPIsReleased)() override { return AllGPIsReleasedCore(); }

    // IQVGPIMgrInPlugin
    STDMETHOD(GetCountOfGPIs)(long* pCountOfGPIs) override {
        return GetCountOfGPIsCore(pCountOfGPIs);
    }
    STDMETHOD(GetGPIInfoByIndex)(long nIndex, BSTR* pbstrName, long* pnType,
                                 long* pnValidState) override {
        return GetGPIInfoByIndexCore(nIndex, pbstrName, pnType, pnValidState);
    }
    STDMETHOD(CreateGPIByIndex)(long nIndex, IUnknown** ppGPI) override {
        return CreateGPIByIndexCore(nIndex, ppGPI);
    }
    STDMETHOD(ReservedOperation1)() override { return E_NOTIMPL; }
    STDMETHOD(ReservedOperation2)(long, long* pnReserved) override {
        return ReservedOperation2Core(pnReserved);
    }
    STDMETHOD(ReservedOperation3)() override { return E_NOTIMPL; }

    // IQVGPIMgrAddInfoInPlugin
    STDMETHOD(GetGPIAddInfoByIndex)(long nIndex, long nKind, BSTR* pbstrInfo) override {
        return GetGPIAddInfoByIndexCore(nIndex, nKind, pbstrInfo);
    }

    // IQVGPIMgrInPluginSharedMemory
    STDMETHOD(SetSharedMemory)(BYTE* pSharedMemory, long nSizeInBytes) override {
        return SetSharedMemoryCore(pSharedMemory, nSizeInBytes);
    }

protected:
    HRESULT HandOut(_CWSSensor* gpi, IUnknown** ppGPI) override {
        return gpi->HandOut(static_cast<IOwn*>(static_cast<Derived*>(this)), ppGPI);
    }
};
