#include "managers/wmr200_manager.h"

#include <cstdio>
#include <string>

#include "core/module.h"
#include "core/trace.h"
#include "readers/char_class.h"
#include "readers/number_scan.h"

namespace {

const wchar_t kCreateGPIByIndex[] = L"STDMETHODIMP CQVGPIWMRNativeMgr::CreateGPIByIndex";

// The sensor id whose newest day file says that the station writes at all.
constexpr int32_t kPresenceSensorId = 6;

// A trace line that cannot be allocated is dropped: the trace never changes a hand-out.
template <typename MakeMessage>
void Trace(MakeMessage make) noexcept {
    try {
        TraceLine(kCreateGPIByIndex, make());
    } catch (...) {
    }
}

// A handle as a signed 32-bit decimal (its low 32 bits).
std::wstring Low32(LONGLONG v) { return std::to_wstring(static_cast<int32_t>(v)); }

}  // namespace

const StationManagerTraits CQVGPIWMRNativeMgr::kTraits = {
    3,        // OregonScientificWOS
    nullptr,  // the data folder is "OutputFolderPath"
    L"WMRNativeDesktop",
    false,    // root element by its exact name
    PollRule::EveryPoll,  // while the presence file exists
};

HRESULT CQVGPIWMRNativeMgr::FinalConstruct() {
    HRESULT hr = FinalConstructCore();
    if (FAILED(hr)) return hr;
    // Before any worker exists; from here on the table is only read.
    m_folderTable.m_strRootFolder = m_dataPath;
    hr = m_folderTable.Build();
    if (FAILED(hr)) return hr;
    return AggregateFreeThreadedMarshaler();
}

void CQVGPIWMRNativeMgr::ConvertUnits(double& value, const DayFileColumn& entry) {
    if (!entry.m_pGroup) return;
    const std::wstring& group = entry.m_pGroup->m_strSubfolder;
    if (nimbrax::EqualsNoCaseAscii(group, L"BARO")) {
        value = value * 100.0 / 133.322;  // hPa to mmHg: the product first
    } else if (nimbrax::EqualsNoCaseAscii(group, L"RAIN")) {
        value = value * 25.4;  // in to mm
    }
}

std::wstring CQVGPIWMRNativeMgr::DataFileToPoll() const {
    return m_folderTable.GetNewestFilePath(kPresenceSensorId, nullptr);
}

StationManagerCore::ReadResult CQVGPIWMRNativeMgr::ReadRawValue(const _CWSSensor& gpi,
                                                                double& raw) {
    const int32_t id = nimbrax::ScanInt32(gpi.Section());
    const DayFileColumn* entry = nullptr;
    if (!m_folderTable.FindColumn(id, &entry)) return ReadResult::Unserved;
    m_reader.SetPath(m_folderTable.GetNewestFilePath(id, nullptr));
    raw = m_reader.GetValue(std::to_wstring(entry->m_nColumn).c_str(), gpi.Key().c_str(),
                            NO_VALUE);
    if (raw == NO_VALUE) return ReadResult::Missing;
    ConvertUnits(raw, *entry);
    return ReadResult::Value;
}

void CQVGPIWMRNativeMgr::HandOutEntered() noexcept {
    Trace([] { return std::wstring(L"в начале программы"); });
}

void CQVGPIWMRNativeMgr::Probed(HRESULT hr) noexcept {
    Trace([hr] {
        return std::wstring(FAILED(hr) ? L"AtemptCreateWhileZerroOrNotOk -FAILED!!!"
                                       : L"AtemptCreateWhileZerroOrNotOk -Ok");
    });
}

void CQVGPIWMRNativeMgr::Starting(const LauncherSlots& slots) noexcept {
    Trace([&slots] {
        return L"парамеиры для StartExeFile: m_bMyExeIsStarted = " +
               std::to_wstring(slots.m_bMyExeIsStarted ? 1 : 0) + L", m_progFileName = \"" +
               slots.m_progFileName + L"\", hProcess = " + Low32(slots.m_hProcess) +
               L", hDesktop = " + Low32(slots.m_hDesktop) +
               L", m_pImproveUI = " + (slots.m_pImproveUI ? L"1" : L"0");
    });
}

void CQVGPIWMRNativeMgr::StartFailed(HRESULT) noexcept {
    Trace([] { return std::wstring(L"StartExeFile -FAILED!!!"); });
}

std::wstring GetStringFromFiletime(const FILETIME& ft) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return L"GetStringFromFiletime FAILED!!!!";
    wchar_t text[96];
    _snwprintf(text, 96, L"%d:%d:%d.%d %d-%d-%d", int(st.wHour), int(st.wMinute),
               int(st.wSecond), int(st.wMilliseconds), int(st.wDay), int(st.wMonth),
               int(st.wYear));
    text[95] = 0;
    return std::wstring(L"Time is: ") + text;
}

HRESULT CreateQVGPIWMRNativeMgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CQVGPIWMRNativeMgr>(outer, riid, ppv);
}
