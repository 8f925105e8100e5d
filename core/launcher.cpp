#include "core/launcher.h"

#include <tlhelp32.h>
#include <shellapi.h>

#include <cstdint>
#include <new>

#include "core/module.h"
#include "core/trace.h"

namespace {

const wchar_t kForCreateProcess[] = L"STDMETHODIMP CCImprove4UI::ForCreateProcess";
const wchar_t kStartExeFile[] = L"HRESULT StartExeFile";

HANDLE AsHandle(LONGLONG v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }
LONGLONG AsValue(const void* h) {
    return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(h));
}
// A handle shown as a 32-bit signed decimal (its low 32 bits).
std::wstring Low32(LONGLONG v) { return std::to_wstring(static_cast<int32_t>(v)); }

std::wstring FromBstr(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Folds only A to Z.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

bool EqualFoldAscii(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return b[i] == 0;
}

// The state of the process a manager started, by its handle. The launcher is our in-process
// class, so its handles are this process's; -1 and 0 mean none.
DWORD WaitStarted(LONGLONG hProcess) {
    if (hProcess == -1 || hProcess == 0) return WAIT_FAILED;
    return WaitForSingleObject(AsHandle(hProcess), 0);
}

// Closes the handles of an earlier run that are about to be replaced. The launcher closes them
// (they are its handles), but a process handle only once that process has ended: a running
// program is never terminated here, and a value that is no handle of ours is left alone.
void CloseEarlierRun(ICImprove4UI* launcher, LONGLONG hProcess, LONGLONG hDesktop) {
    const bool ended = WaitStarted(hProcess) == WAIT_OBJECT_0;
    if (!launcher || (!ended && hDesktop == 0)) return;
    long flag = ended ? 1 : 0;
    launcher->DeskAndExeTerminate(ended ? hProcess : -1, hDesktop, &flag);
}

}  // namespace

HRESULT CreateCImprove4UIInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CCImprove4UI>(outer, riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// CCImprove4UI

STDMETHODIMP CCImprove4UI::ForCreateProcess(BSTR bstrFilePath, BSTR bstrDesktopName,
                                            LONGLONG* pExeProcessHandle, LONGLONG* pHDesktop) {
    if (!pExeProcessHandle || !pHDesktop) return E_POINTER;
    HDESK hDesk = nullptr;
    try {
        TraceLine(kForCreateProcess, L"начало функции.");

        std::wstring desktopCopy = FromBstr(bstrDesktopName);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.lpDesktop = &desktopCopy[0];

        std::wstring sFilePath = FromBstr(bstrFilePath);
        size_t slash = sFilePath.rfind(L'\\');
        std::wstring sDirPath =
            slash == std::wstring::npos ? std::wstring() : sFilePath.substr(0, slash + 1);

        *pExeProcessHandle = -1;
        *pHDesktop = 0;

        std::wstring sDesktopName = FromBstr(bstrDesktopName);
        TraceLine(kForCreateProcess,
                  L"для CreateDesktop подготовлен параметр sDesktopName = \"" + sDesktopName + L"\"");

        const std::wstring desktopFailed = TraceText(kForCreateProcess, L"CreateDesktop вернул NULL!!!");
        const std::wstring desktopOk = TraceText(kForCreateProcess, L"CreateDesktop Ok.");
        const std::wstring processFailed =
            TraceText(kForCreateProcess, L"CreateProcess вернул 0!!!(FAIL).");
        const std::wstring processOk = TraceText(kForCreateProcess, L"CreateProcess вернул не 0(TRUE).");

        hDesk = CreateDesktopW(sDesktopName.c_str(), nullptr, nullptr, 0, DESKTOP_CREATEWINDOW,
                               nullptr);
        if (!hDesk) {
            EmitTrace(desktopFailed);
            return E_FAIL;
        }
        EmitTrace(desktopOk);
        *pHDesktop = AsValue(hDesk);

        TraceLine(kForCreateProcess,
                  L"CreateProcess подготовка параметров для функции: sFilePath = \"" + sFilePath +
                      L"\", sDirPath = \"" + sDirPath + L"\". Имя desktop-а для создания:\"" +
                      sDesktopName + L"\", получившийся desktop: " + Low32(*pHDesktop) + L".");

        // No command line: the program gets its own path. The current directory is the
        // program's folder, and stays "" (a failure) for a path without one: a station program
        // never starts in the host's current directory.
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(sFilePath.c_str(), nullptr, nullptr, nullptr, FALSE,
                            CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, sDirPath.c_str(),
                            &si, &pi)) {
            EmitTrace(processFailed);
            CloseDesktop(hDesk);
            *pHDesktop = 0;
            return E_FAIL;
        }
        EmitTrace(processOk);
        *pExeProcessHandle = AsValue(pi.hProcess);
        CloseHandle(pi.hThread);
        return S_OK;
    } catch (...) {
        // Only allocation can throw here, and only before the process is created.
        if (hDesk) CloseDesktop(hDesk);
        *pExeProcessHandle = -1;
        *pHDesktop = 0;
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CCImprove4UI::ReturnSOK() { return S_OK; }

STDMETHODIMP CCImprove4UI::DeskAndExeTerminate(LONGLONG lngExeProcessHandle, LONGLONG lngHDesktop,
                                               long* pbMyExeIsStarted) {
    if (!pbMyExeIsStarted) return E_POINTER;
    if (lngExeProcessHandle != -1 && *pbMyExeIsStarted) {
        TerminateProcess(AsHandle(lngExeProcessHandle), 0);
        CloseHandle(AsHandle(lngExeProcessHandle));
        *pbMyExeIsStarted = 0;
    }
    CloseDesktop(static_cast<HDESK>(AsHandle(lngHDesktop)));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Manager-side routines

HRESULT CreateImprove4UIObject(cl::ComPtr<ICImprove4UI>& slot) {
    slot.Reset();
    cl::ComPtr<IObjectCreator> creator;
    HRESULT hr = CoCreateInstance(CLSID_ObjectCreator, nullptr, CLSCTX_ALL, __uuidof(IObjectCreator),
                                  reinterpret_cast<void**>(creator.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    if (!creator) return E_NOINTERFACE;
    cl::ComPtr<IUnknown> unk;
    hr = creator->CreateObject(CLSID_CImprove4UI, unk.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!unk) return E_NOINTERFACE;  // a success without an object
    hr = unk->QueryInterface(__uuidof(ICImprove4UI),
                             reinterpret_cast<void**>(slot.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        slot.Reset();
        return hr;
    }
    return S_OK;
}

HRESULT AtemptCreateWhileZerroOrNotOk(cl::ComPtr<ICImprove4UI>& slot) {
    if (!slot) {
        HRESULT hr = CreateImprove4UIObject(slot);
        if (FAILED(hr)) return hr;
    }
    if (SUCCEEDED(slot->ReturnSOK())) return S_OK;
    slot.Reset();
    HRESULT hr = CreateImprove4UIObject(slot);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT StartExeFile(bool& bMyExeIsStarted, const std::wstring& sDesktopName,
                     const std::wstring& sProgFileName, LONGLONG& hProcess, LONGLONG& hDesktop,
                     cl::ComPtr<ICImprove4UI>& pImprove4UI) {
    try {
        bMyExeIsStarted = true;
        TraceLine(kStartExeFile, L"pImprove4UI->ForCreateProcess в начале функции.");
        TraceLine(kStartExeFile, L"sProgFileName = " + sProgFileName + L" ");

        // The copy started last counts too: the name test misses it for a path that process
        // creation takes but that does not end in its file name (a trailing blank or dot, a '/'
        // before the name), or when the process list cannot be read.
        if (IsProcessRunning(sProgFileName) || WaitStarted(hProcess) == WAIT_TIMEOUT) {
            TraceLine(kStartExeFile, L"файл уже запущен!!!.");
            return S_OK;
        }
        TraceLine(kStartExeFile, L"файл ещё не запущен, - делаем попытку его запуска.");
        bMyExeIsStarted = false;

        HRESULT hr = AtemptCreateWhileZerroOrNotOk(pImprove4UI);
        if (FAILED(hr)) {
            TraceLine(kStartExeFile, L"не удалось создать объект pImprove4UI.");
            return hr;
        }

        TraceLine(kStartExeFile, L"пытаемся запустить программу.");
        TraceLine(kStartExeFile, L"для запуска программы имеем переменные: sProgFileName = \"" +
                                     sProgFileName + L"\" и sDesktopName = \"" + sDesktopName +
                                     L"\"");
        const std::wstring failedLine =
            TraceText(kStartExeFile, L"pImprove4UI->ForCreateProcess вернул фигу!!!.");
        const std::wstring okLine = TraceText(kStartExeFile, L"pImprove4UI->ForCreateProcess вернул ok.");

        cl::Bstr path(sProgFileName.c_str());
        cl::Bstr desktop(sDesktopName.c_str());
        if (!path.Get() || !desktop.Get()) throw std::bad_alloc();
        hr = pImprove4UI->ForCreateProcess(path.Get(), desktop.Get(), &hProcess, &hDesktop);
        if (FAILED(hr)) {
            EmitTrace(failedLine);
            return hr;
        }
        EmitTrace(okLine);
        bMyExeIsStarted = true;
        return S_OK;
    } catch (...) {
        bMyExeIsStarted = false;
        return E_OUTOFMEMORY;
    }
}

bool IsProcessRunning(const std::wstring& path) {
    std::wstring name;
    try {
        name = GetFileNameFromPath(path);
    } catch (...) {
        return false;
    }
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    bool found = false;
    if (Process32FirstW(snap, &pe)) {
        do {
            if (EqualFoldAscii(name, pe.szExeFile)) {
                found = true;
                break;
            }
        } while (Process32NextW(snap, &pe));
    }
    CloseHandle(snap);
    return found;
}

std::wstring GetFileNameFromPath(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void ShellOpenHidden(const std::wstring& path) {
    ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_HIDE);
}

// ---------------------------------------------------------------------------------------------
// The manager-side sequence

HRESULT StartStationProgram(LauncherSlots& slots, StartSequenceObserver* observer) {
    HRESULT hr = AtemptCreateWhileZerroOrNotOk(slots.m_pImproveUI);
    if (observer) observer->Probed(hr);
    if (FAILED(hr)) return hr;
    if (observer) observer->Starting(slots);
    LONGLONG hProcess = slots.m_hProcess;
    LONGLONG hDesktop = slots.m_hDesktop;
    hr = StartExeFile(slots.m_bMyExeIsStarted, slots.m_desktopName, slots.m_progFileName, hProcess,
                      hDesktop, slots.m_pImproveUI);
    if (FAILED(hr)) {
        if (observer) observer->StartFailed(hr);
        // The launcher was asked to start (it leaves -1), so the earlier run has ended; with the
        // flag false nothing would ever close its handles.
        if (hProcess == -1) {
            CloseEarlierRun(slots.m_pImproveUI.Get(), slots.m_hProcess, slots.m_hDesktop);
            slots.m_hProcess = 0;
            slots.m_hDesktop = 0;
        }
        return hr;
    }
    if (hProcess != slots.m_hProcess || hDesktop != slots.m_hDesktop) {
        // A new start: the handles of an earlier run (which has ended) go first.
        CloseEarlierRun(slots.m_pImproveUI.Get(), slots.m_hProcess, slots.m_hDesktop);
        slots.m_hProcess = hProcess;
        slots.m_hDesktop = hDesktop;
    }
    return S_OK;
}

void EndStationProgram(LauncherSlots& slots) {
    if (!slots.m_bMyExeIsStarted) return;
    if (FAILED(AtemptCreateWhileZerroOrNotOk(slots.m_pImproveUI))) return;
    long flag = 1;
    slots.m_pImproveUI->DeskAndExeTerminate(slots.m_hProcess, slots.m_hDesktop, &flag);
    slots.m_bMyExeIsStarted = flag != 0;
    // Both handles are closed now.
    slots.m_hProcess = 0;
    slots.m_hDesktop = 0;
}
