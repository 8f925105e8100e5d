// A console stand-in for the broadcast-graphics host.
//
//   host list                                    the GPI providers registered on this machine
//   host run <ProgID or {CLSID}> [--seconds N]   drive one manager, print every change live
//
// "run" does what the host does: create the manager, enumerate its GPIs, give it a shared
// buffer, create every GPI, then wait on their change events and print each change of value,
// state or change counter. It ends on Ctrl+C or after N seconds (default: until Ctrl+C).
// Exit code 0 on success, 1 when the manager cannot be created or driven, 2 on bad usage.
#include <windows.h>
#include <ole2.h>
#include <comcat.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_interfaces.h"

namespace {

// {B8217C69-A75B-4D6C-B650-616598564588}
const CATID kCatidGPIProviders = {0xB8217C69, 0xA75B, 0x4D6C,
                                  {0xB6, 0x50, 0x61, 0x65, 0x98, 0x56, 0x45, 0x88}};

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleCtrl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_stop);
        return TRUE;
    }
    return FALSE;
}

// Writes text to stdout: wide to a console, UTF-8 to a pipe or file.
void Out(const std::wstring& text) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, done = 0;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), DWORD(text.size()), &done, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return;
    std::string bytes(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
}

std::wstring Hex(HRESULT hr) {
    wchar_t b[16];
    swprintf(b, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

std::wstring StateName(HRESULT hr) {
    switch (hr) {
        case S_OK: return L"S_OK";
        case S_FALSE: return L"S_FALSE";
        case E_PENDING: return L"E_PENDING";
        case E_FAIL: return L"E_FAIL";
        default: return Hex(hr);
    }
}

std::wstring ResultText(HRESULT hr) {
    switch (hr) {
        case E_ACCESSDENIED:
            return L"E_ACCESSDENIED (not enabled: NeedForUse, or Active for the DIP manager; or "
                   L"the DLL does not load)";
        case E_FAIL: return L"E_FAIL";
        case E_NOTIMPL: return L"E_NOTIMPL (class not implemented)";
        case REGDB_E_CLASSNOTREG: return L"REGDB_E_CLASSNOTREG (class not registered)";
        case CO_E_CLASSSTRING: return L"CO_E_CLASSSTRING (unknown ProgID)";
        default: return Hex(hr);
    }
}

std::wstring GuidText(const GUID& g) {
    wchar_t b[40] = L"";
    StringFromGUID2(g, b, 40);
    return b;
}

std::wstring Pad(std::wstring s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), L' ');
    return s;
}

std::wstring Num(double v) {
    wchar_t b[64];
    swprintf(b, 64, L"%.3f", v);
    return b;
}

std::wstring FromBstr(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

std::wstring Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t b[16];
    swprintf(b, 16, L"%02u:%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute),
             unsigned(t.wSecond));
    return b;
}

std::wstring ReadClassValue(const GUID& clsid, const wchar_t* sub) {
    std::wstring path = L"CLSID\\" + GuidText(clsid) + L"\\" + sub;
    wchar_t buf[512];
    LONG size = sizeof buf;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, path.c_str(), buf, &size) != ERROR_SUCCESS) return L"";
    return buf;
}

int List() {
    ICatInformation* cats = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatInformation, reinterpret_cast<void**>(&cats));
    if (FAILED(hr)) {
        Out(L"cannot create the component categories manager: " + Hex(hr) + L"\n");
        return 1;
    }
    IEnumCLSID* classes = nullptr;
    CATID catid = kCatidGPIProviders;
    hr = cats->EnumClassesOfCategories(1, &catid, 0, nullptr, &classes);
    cats->Release();
    if (FAILED(hr)) {
        Out(L"cannot list the GPI providers: " + Hex(hr) + L"\n");
        return 1;
    }
    Out(L"GPI providers (category " + GuidText(kCatidGPIProviders) + L"):\n");
    Out(Pad(L"CLSID", 40) + Pad(L"ProgID", 42) + L"version-independent ProgID\n");
    CLSID clsid;
    ULONG got = 0;
    int count = 0;
    while (classes->Next(1, &clsid, &got) == S_OK && got == 1) {
        std::wstring progId;
        LPOLESTR p = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(clsid, &p))) {
            progId = p;
            CoTaskMemFree(p);
        }
        Out(Pad(GuidText(clsid), 40) + Pad(progId, 42) +
            ReadClassValue(clsid, L"VersionIndependentProgID") + L"\n");
        ++count;
    }
    classes->Release();
    Out(std::to_wstring(count) + L" provider(s)\n");
    return 0;
}

struct Gpi {
    std::wstring name;
    IUnknown* unk = nullptr;
    IQVSensorGPI* sensor = nullptr;
    HANDLE event = nullptr;
    bool seen = false;
    double value = 0.0;
    HRESULT state = S_OK;
    uint32_t counter = 0;
};

template <typename T>
void ReleaseAndNull(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Prints the row of a GPI when what the host sees of it has changed since the last look: the
// value and state from GetValue, the change counter from the shared buffer.
void Look(Gpi& g, const GPIValueRecord* rec) {
    double v = 0.0;
    HRESULT st = g.sensor ? g.sensor->GetValue(&v) : E_POINTER;
    uint32_t counter = rec ? rec->dwChangeCounter : 0;
    bool sameValue = v == g.value || (v != v && g.value != g.value);
    if (g.seen && st == g.state && counter == g.counter && sameValue) return;
    g.seen = true;
    g.value = v;
    g.state = st;
    g.counter = counter;
    Out(Now() + L"  " + Pad(g.name, 28) + Pad(Num(v), 16) + Pad(StateName(st), 12) +
        std::to_wstring(counter) + L"\n");
}

int Run(const std::wstring& target, long seconds) {
    CLSID clsid;
    HRESULT hr = target.size() && target[0] == L'{' ? CLSIDFromString(target.c_str(), &clsid)
                                                    : CLSIDFromProgID(target.c_str(), &clsid);
    if (FAILED(hr)) {
        Out(L"unknown class " + target + L": " + ResultText(hr) + L"\n");
        return 1;
    }
    IQVGPIMgrInPlugin* mgr = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IQVGPIMgrInPlugin),
                          reinterpret_cast<void**>(&mgr));
    if (FAILED(hr)) {
        Out(L"cannot create " + target + L" " + GuidText(clsid) + L": " + ResultText(hr) + L"\n");
        return 1;
    }
    IQVGPIMgrAddInfoInPlugin* info = nullptr;
    IQVGPIMgrInPluginSharedMemory* shm = nullptr;
    mgr->QueryInterface(__uuidof(IQVGPIMgrAddInfoInPlugin), reinterpret_cast<void**>(&info));
    mgr->QueryInterface(__uuidof(IQVGPIMgrInPluginSharedMemory), reinterpret_cast<void**>(&shm));

    long count = 0;
    hr = mgr->GetCountOfGPIs(&count);
    if (FAILED(hr) || count < 0) count = 0;
    Out(L"manager " + target + L" " + GuidText(clsid) + L": " + std::to_wstring(count) +
        L" GPI(s)\n");
    Out(Pad(L"#", 4) + Pad(L"name", 28) + Pad(L"display name", 28) + Pad(L"subtype", 14) +
        Pad(L"type", 6) + L"validState\n");

    std::vector<Gpi> gpis(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        BSTR name = nullptr;
        long type = 0, valid = 0;
        HRESULT hi = mgr->GetGPIInfoByIndex(i, &name, &type, &valid);
        gpis[size_t(i)].name = FromBstr(name);
        SysFreeString(name);
        std::wstring add[3];
        for (long kind = 0; kind < 3 && info; ++kind) {
            BSTR s = nullptr;
            if (SUCCEEDED(info->GetGPIAddInfoByIndex(i, kind, &s))) add[kind] = FromBstr(s);
            SysFreeString(s);
        }
        std::wstring row = Pad(std::to_wstring(i), 4) + Pad(gpis[size_t(i)].name, 28) +
                           Pad(add[1], 28) + Pad(add[2], 14);
        row += FAILED(hi) ? L"info " + Hex(hi) : Pad(std::to_wstring(type), 6) +
                                                     Pad(std::to_wstring(valid), 12);
        gpis[size_t(i)].name = gpis[size_t(i)].name.empty() ? add[0] : gpis[size_t(i)].name;
        Out(row + L"\n");
    }

    // The host's buffer: 16 bytes per GPI, 8-byte aligned.
    std::vector<GPIValueRecord> buffer(static_cast<size_t>(count ? count : 1));
    GPIValueRecord* records = nullptr;
    if (shm) {
        hr = shm->SetSharedMemory(reinterpret_cast<BYTE*>(buffer.data()), long(16 * count));
        if (SUCCEEDED(hr)) records = buffer.data();
        else Out(L"SetSharedMemory: " + Hex(hr) + L"\n");
    }

    int rc = 0;
    for (long i = 0; i < count; ++i) {
        Gpi& g = gpis[size_t(i)];
        hr = mgr->CreateGPIByIndex(i, &g.unk);
        if (FAILED(hr)) {
            Out(L"CreateGPIByIndex(" + std::to_wstring(i) + L"): " + ResultText(hr) + L"\n");
            rc = 1;
            break;
        }
        g.unk->QueryInterface(__uuidof(IQVSensorGPI), reinterpret_cast<void**>(&g.sensor));
        BSTR ev = nullptr;
        if (g.sensor && SUCCEEDED(g.sensor->GetEventName(&ev)) && ev)
            g.event = OpenEventW(SYNCHRONIZE, FALSE, ev);
        SysFreeString(ev);
        double lo = 0, hi = 0;
        if (g.sensor && SUCCEEDED(g.sensor->GetRange(&lo, &hi)))
            Out(L"  " + g.name + L": range " + Num(lo) + L" .. " + Num(hi) +
                (g.event ? L"" : L", no change event") + L"\n");
    }

    if (rc == 0) {
        Out(seconds > 0 ? L"watching for " + std::to_wstring(seconds) + L" s (Ctrl+C ends)\n"
                        : std::wstring(L"watching (Ctrl+C ends)\n"));
        Out(Pad(L"time", 10) + Pad(L"name", 28) + Pad(L"value", 16) + Pad(L"state", 12) +
            L"counter\n");
        ULONGLONG end = seconds > 0 ? GetTickCount64() + ULONGLONG(seconds) * 1000 : 0;
        std::vector<HANDLE> waits{g_stop};
        for (auto& g : gpis)
            if (g.event && waits.size() < MAXIMUM_WAIT_OBJECTS) waits.push_back(g.event);
        for (;;) {
            for (size_t i = 0; i < gpis.size(); ++i) Look(gpis[i], records ? records + i : nullptr);
            DWORD timeout = 250;  // states change without an event: look again regularly
            if (end) {
                ULONGLONG now = GetTickCount64();
                if (now >= end) break;
                if (end - now < timeout) timeout = DWORD(end - now);
            }
            DWORD w = WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, timeout);
            if (w == WAIT_OBJECT_0) break;
            if (w == WAIT_FAILED) Sleep(timeout);
            // A change event: let the rest of that update land before looking.
            if (w > WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + waits.size()) Sleep(50);
        }
    }

    for (auto& g : gpis) {
        if (g.event) CloseHandle(g.event);
        ReleaseAndNull(g.sensor);
        ReleaseAndNull(g.unk);
    }
    ReleaseAndNull(shm);
    ReleaseAndNull(info);
    ReleaseAndNull(mgr);
    Out(L"released the GPIs and the manager\n");
    return rc;
}

int Usage() {
    Out(L"usage: host list\n       host run <ProgID or {CLSID}> [--seconds N]\n");
    return 2;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return Usage();
    std::wstring cmd = argv[1];
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int rc;
    if (cmd == L"list" && argc == 2) {
        rc = List();
    } else if (cmd == L"run" && (argc == 3 || argc == 5)) {
        long seconds = 0;
        if (argc == 5) {
            if (std::wstring(argv[3]) != L"--seconds") return Usage();
            seconds = wcstol(argv[4], nullptr, 10);
        }
        rc = Run(argv[2], seconds);
    } else {
        rc = Usage();
    }
    CoUninitialize();
    LocalFree(argv);
    return rc;
}
