// A console stand-in for the broadcast-graphics host.
//
//   host list                                    the GPI providers registered on this machine
//   host run <ProgID or {CLSID}> [--seconds N]   drive one manager, print every change live
//   host --help
//
// "run" does what the host does: create the manager, enumerate its GPIs, give it a shared
// buffer, create every GPI, then wait on their change events and print each change of value,
// state or change counter. It ends on Ctrl+C, or after N seconds with --seconds N.
// Exit code 0 on success, 1 when the manager cannot be created or driven, 2 on bad usage.
// Results and tables go to standard output, every error to standard error.
#include <windows.h>
#include <ole2.h>
#include <comcat.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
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

const wchar_t kUsage[] =
    L"usage: host list\n"
    L"       host run <ProgID or {CLSID}> [--seconds N]\n"
    L"       host --help\n"
    L"  list          the GPI providers registered on this machine\n"
    L"  run           create the manager and its GPIs, print every change of value, state or\n"
    L"                change counter; runs until Ctrl+C\n"
    L"  --seconds N   end the run after N seconds instead (a whole number, 1 or more)\n"
    L"exit code: 0 done, 1 the manager cannot be created or driven, 2 bad usage\n";

// Larger values would overflow the end time; 68 years is enough for a watch.
constexpr unsigned long kMaxSeconds = 2147483647;

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleCtrl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_stop);
        return TRUE;
    }
    return FALSE;
}

// Writes text to a standard handle: wide to a console, UTF-8 to a pipe or file.
void Write(DWORD which, const std::wstring& text) {
    HANDLE h = GetStdHandle(which);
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

void Out(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

std::wstring Hex(HRESULT hr) {
    wchar_t b[16];
    swprintf(b, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

// The one table of HRESULT names: every result the host prints goes through it.
#define NBX_HR(name) {name, L## #name}
const struct {
    HRESULT hr;
    const wchar_t* name;
} kHrNames[] = {
    NBX_HR(S_OK),
    NBX_HR(S_FALSE),
    NBX_HR(E_PENDING),
    NBX_HR(E_FAIL),
    NBX_HR(E_UNEXPECTED),
    NBX_HR(E_NOTIMPL),
    NBX_HR(E_NOINTERFACE),
    NBX_HR(E_POINTER),
    NBX_HR(E_ABORT),
    NBX_HR(E_ACCESSDENIED),
    NBX_HR(E_HANDLE),
    NBX_HR(E_OUTOFMEMORY),
    NBX_HR(E_INVALIDARG),
    NBX_HR(REGDB_E_CLASSNOTREG),
    NBX_HR(REGDB_E_READREGDB),
    NBX_HR(CO_E_CLASSSTRING),
    NBX_HR(CO_E_NOTINITIALIZED),
    NBX_HR(CO_E_DLLNOTFOUND),
    NBX_HR(CO_E_ERRORINDLL),
    NBX_HR(CLASS_E_NOAGGREGATION),
    NBX_HR(CLASS_E_CLASSNOTAVAILABLE),
    NBX_HR(RPC_E_CHANGED_MODE),
    NBX_HR(DISP_E_BADINDEX),
    NBX_HR(DISP_E_MEMBERNOTFOUND),
    NBX_HR(DISP_E_TYPEMISMATCH),
    NBX_HR(DISP_E_EXCEPTION),
    NBX_HR(TYPE_E_LIBNOTREGISTERED),
    // What a DLL that cannot be found or loaded may come back as.
    {__HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {__HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {__HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {__HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
};
#undef NBX_HR

const wchar_t* HrName(HRESULT hr) {
    for (const auto& n : kHrNames)
        if (n.hr == hr) return n.name;
    return nullptr;
}

// "E_NOINTERFACE (0x80004002)", or the number alone when it has no name here.
std::wstring HrText(HRESULT hr) {
    const wchar_t* name = HrName(hr);
    return name ? std::wstring(name) + L" (" + Hex(hr) + L")" : Hex(hr);
}

// A GPI state in the live rows: the name alone where there is one.
std::wstring StateText(HRESULT hr) {
    const wchar_t* name = HrName(hr);
    return name ? std::wstring(name) : Hex(hr);
}

// A creation result with what it usually means for a manager.
std::wstring ResultText(HRESULT hr) {
    std::wstring t = HrText(hr);
    switch (hr) {
        case E_ACCESSDENIED:
            return t + L": not enabled (NeedForUse, or Active for the DIP manager), or the DLL "
                       L"does not load";
        case E_NOTIMPL: return t + L": class not implemented";
        case REGDB_E_CLASSNOTREG: return t + L": class not registered";
        case E_NOINTERFACE: return t + L": not a GPI manager";
        default: return t;
    }
}

std::wstring GuidText(const GUID& g) {
    wchar_t b[40] = L"";
    StringFromGUID2(g, b, 40);
    return b;
}

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hexadecimal digits, nothing before or after.
bool IsClsidText(const std::wstring& s) {
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        wchar_t c = s[i];
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        if (dash ? c != L'-' : !hex) return false;
    }
    return true;
}

// A table column: the widest of its texts (header included), at most `cap` characters.
struct Column {
    size_t width;
    explicit Column(const std::wstring& header, size_t cap = SIZE_MAX) : width(header.size()),
                                                                          cap(cap) {}
    void Fit(const std::wstring& s) { width = std::min(std::max(width, s.size()), cap); }
    size_t cap;
};

// The text in a column of `width` characters and the two blanks after it; a longer text is cut
// with an ellipsis, so it never runs into the next column.
std::wstring Cell(std::wstring s, size_t width) {
    if (s.size() > width) {
        size_t keep = width ? width - 1 : 0;
        if (keep && IS_HIGH_SURROGATE(s[keep - 1])) --keep;  // not half a character
        s.resize(keep);
        s += L"\u2026";
    }
    s.append(width + 2 - s.size(), L' ');
    return s;
}
std::wstring Cell(const std::wstring& s, const Column& c) { return Cell(s, c.width); }

// A number in at most 15 characters: three decimals, or in exponent form when that is too long.
std::wstring Num(double v) {
    if (std::isnan(v)) return L"NaN";
    if (std::isinf(v)) return v < 0 ? L"-inf" : L"inf";
    wchar_t b[400];
    swprintf(b, 400, L"%.3f", v);
    if (wcslen(b) > 15) swprintf(b, 400, L"%.6g", v);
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
    // A value stored without its terminator comes back without one.
    buf[std::min<size_t>(size_t(size) / sizeof(wchar_t), 511)] = L'\0';
    return buf;
}

int List() {
    ICatInformation* cats = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatInformation, reinterpret_cast<void**>(&cats));
    if (FAILED(hr)) {
        Err(L"cannot create the component categories manager: " + HrText(hr) + L"\n");
        return 1;
    }
    IEnumCLSID* classes = nullptr;
    CATID catid = kCatidGPIProviders;
    hr = cats->EnumClassesOfCategories(1, &catid, 0, nullptr, &classes);
    cats->Release();
    if (FAILED(hr)) {
        Err(L"cannot list the GPI providers: " + HrText(hr) + L"\n");
        return 1;
    }
    struct Row {
        std::wstring clsid, progId, independent;
    };
    std::vector<Row> rows;
    CLSID clsid;
    ULONG got = 0;
    while (classes->Next(1, &clsid, &got) == S_OK && got == 1) {
        Row r{GuidText(clsid), L"", ReadClassValue(clsid, L"VersionIndependentProgID")};
        LPOLESTR p = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(clsid, &p))) {
            r.progId = p;
            CoTaskMemFree(p);
        }
        rows.push_back(std::move(r));
    }
    classes->Release();
    // ProgIDs are what a user copies from here: the column widens, never cuts.
    Column cClsid(L"CLSID"), cProgId(L"ProgID");
    for (const auto& r : rows) {
        cClsid.Fit(r.clsid);
        cProgId.Fit(r.progId);
    }
    Out(L"GPI providers (category " + GuidText(kCatidGPIProviders) + L"):\n");
    Out(Cell(L"CLSID", cClsid) + Cell(L"ProgID", cProgId) + L"version-independent ProgID\n");
    for (const auto& r : rows)
        Out(Cell(r.clsid, cClsid) + Cell(r.progId, cProgId) + r.independent + L"\n");
    Out(std::to_wstring(rows.size()) + L" provider(s)\n");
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

// The live rows' columns: the name as wide as in the GPI table; the state last, so that any
// result's name fits.
constexpr size_t kTimeWidth = 8, kValueWidth = 15, kCounterWidth = 8;

// Prints the row of a GPI when what the host sees of it has changed since the last look: the
// value and state from GetValue, the change counter from the shared buffer.
void Look(Gpi& g, const GPIValueRecord* rec, const Column& name) {
    double v = 0.0;
    HRESULT st = g.sensor ? g.sensor->GetValue(&v) : E_POINTER;
    uint32_t counter = rec ? rec->dwChangeCounter : 0;
    bool sameValue = v == g.value || (v != v && g.value != g.value);
    if (g.seen && st == g.state && counter == g.counter && sameValue) return;
    g.seen = true;
    g.value = v;
    g.state = st;
    g.counter = counter;
    Out(Cell(Now(), kTimeWidth) + Cell(g.name, name) + Cell(Num(v), kValueWidth) +
        Cell(std::to_wstring(counter), kCounterWidth) + StateText(st) + L"\n");
}

// `label` names the manager as the user gave it, with its CLSID once.
int Run(const CLSID& clsid, const std::wstring& label, unsigned long seconds) {
    IQVGPIMgrInPlugin* mgr = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IQVGPIMgrInPlugin), reinterpret_cast<void**>(&mgr));
    if (FAILED(hr)) {
        Err(L"cannot create " + label + L": " + ResultText(hr) + L"\n");
        return 1;
    }
    IQVGPIMgrAddInfoInPlugin* info = nullptr;
    IQVGPIMgrInPluginSharedMemory* shm = nullptr;
    mgr->QueryInterface(__uuidof(IQVGPIMgrAddInfoInPlugin), reinterpret_cast<void**>(&info));
    mgr->QueryInterface(__uuidof(IQVGPIMgrInPluginSharedMemory), reinterpret_cast<void**>(&shm));

    long count = 0;
    hr = mgr->GetCountOfGPIs(&count);
    if (FAILED(hr) || count < 0) {
        // Not a manager with no GPIs: one the host cannot drive.
        Err(L"cannot count the GPIs of " + label + L": " +
            (FAILED(hr) ? HrText(hr) : L"count " + std::to_wstring(count)) + L"\n");
        ReleaseAndNull(shm);
        ReleaseAndNull(info);
        ReleaseAndNull(mgr);
        return 1;
    }
    Out(L"manager " + label + L": " + std::to_wstring(count) + L" GPI(s)\n");

    struct Row {
        std::wstring index, name, display, subtype, rest;
    };
    std::vector<Row> rows(static_cast<size_t>(count));
    std::vector<Gpi> gpis(static_cast<size_t>(count));
    Column cIndex(L"#"), cName(L"name", 32), cDisplay(L"display name", 32),
        cSubtype(L"subtype", 16);
    for (long i = 0; i < count; ++i) {
        Row& row = rows[size_t(i)];
        BSTR name = nullptr;
        long type = 0, valid = 0;
        HRESULT hi = mgr->GetGPIInfoByIndex(i, &name, &type, &valid);
        row.name = FromBstr(name);
        SysFreeString(name);
        std::wstring add[3];
        for (long kind = 0; kind < 3 && info; ++kind) {
            BSTR s = nullptr;
            if (SUCCEEDED(info->GetGPIAddInfoByIndex(i, kind, &s))) add[kind] = FromBstr(s);
            SysFreeString(s);
        }
        row.index = std::to_wstring(i);
        row.display = add[1];
        row.subtype = add[2];
        row.rest = FAILED(hi) ? L"info " + HrText(hi)
                              : Cell(std::to_wstring(type), 4) + std::to_wstring(valid);
        gpis[size_t(i)].name = row.name.empty() ? add[0] : row.name;
        cIndex.Fit(row.index);
        cName.Fit(gpis[size_t(i)].name);
        cDisplay.Fit(row.display);
        cSubtype.Fit(row.subtype);
    }
    Out(Cell(L"#", cIndex) + Cell(L"name", cName) + Cell(L"display name", cDisplay) +
        Cell(L"subtype", cSubtype) + Cell(L"type", 4) + L"validState\n");
    for (const Row& row : rows)
        Out(Cell(row.index, cIndex) + Cell(row.name, cName) + Cell(row.display, cDisplay) +
            Cell(row.subtype, cSubtype) + row.rest + L"\n");

    // The host's buffer: 16 bytes per GPI, 8-byte aligned.
    std::vector<GPIValueRecord> buffer(static_cast<size_t>(count ? count : 1));
    GPIValueRecord* records = nullptr;
    if (shm) {
        hr = shm->SetSharedMemory(reinterpret_cast<BYTE*>(buffer.data()), long(16 * count));
        if (SUCCEEDED(hr)) records = buffer.data();
        else Err(L"SetSharedMemory: " + HrText(hr) + L"\n");
    }

    int rc = 0;
    for (long i = 0; i < count; ++i) {
        Gpi& g = gpis[size_t(i)];
        hr = mgr->CreateGPIByIndex(i, &g.unk);
        if (FAILED(hr)) {
            Err(L"CreateGPIByIndex(" + std::to_wstring(i) + L"): " + ResultText(hr) + L"\n");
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
                        : std::wstring(L"watching until Ctrl+C\n"));
        Out(Cell(L"time", kTimeWidth) + Cell(L"name", cName) + Cell(L"value", kValueWidth) +
            Cell(L"counter", kCounterWidth) + L"state\n");
        ULONGLONG end = seconds > 0 ? GetTickCount64() + ULONGLONG(seconds) * 1000 : 0;
        std::vector<HANDLE> waits{g_stop};
        for (auto& g : gpis)
            if (g.event && waits.size() < MAXIMUM_WAIT_OBJECTS) waits.push_back(g.event);
        for (;;) {
            for (size_t i = 0; i < gpis.size(); ++i)
                Look(gpis[i], records ? records + i : nullptr, cName);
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

// What the command line asks for; `error` set when it cannot be done as given.
struct Args {
    enum { Help, List, Run } command = Help;
    std::wstring target;
    unsigned long seconds = 0;  // 0: until Ctrl+C
    std::wstring error;
};

// Digits only (no sign, no blanks, no fraction), 1 to kMaxSeconds.
bool ParseSeconds(const std::wstring& s, unsigned long& out) {
    if (s.empty()) return false;
    unsigned long long v = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + unsigned(c - L'0');
        if (v > kMaxSeconds) return false;
    }
    if (v < 1) return false;
    out = static_cast<unsigned long>(v);
    return true;
}

std::wstring Quoted(const std::wstring& s) { return L"'" + s + L"'"; }

Args Parse(int argc, wchar_t** argv) {
    Args a;
    if (argc < 2) {
        a.error = L"missing command: list or run";
        return a;
    }
    std::wstring cmd = argv[1];
    if (cmd == L"--help" || cmd == L"-h") return a;
    if (cmd == L"list") {
        a.command = Args::List;
    } else if (cmd == L"run") {
        a.command = Args::Run;
    } else {
        a.error = (cmd.size() > 1 && cmd[0] == L'-' ? L"unknown option " : L"unknown command ") +
                  Quoted(cmd);
        return a;
    }
    bool haveTarget = false, haveSeconds = false;
    for (int i = 2; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h") {
            a.command = Args::Help;
            return a;
        }
        if (a.command == Args::Run && arg == L"--seconds") {
            if (haveSeconds) {
                a.error = L"--seconds given twice";
                return a;
            }
            if (i + 1 >= argc) {
                a.error = L"--seconds needs a number: a whole number of seconds, 1 or more";
                return a;
            }
            std::wstring v = argv[++i];
            if (!ParseSeconds(v, a.seconds)) {
                a.error = L"--seconds needs a whole number of seconds, 1 to " +
                          std::to_wstring(kMaxSeconds) + L", not " + Quoted(v);
                return a;
            }
            haveSeconds = true;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            a.error = L"unknown option " + Quoted(arg) + L" for " + cmd;
            return a;
        } else if (a.command == Args::Run && !haveTarget) {
            a.target = arg;
            haveTarget = true;
        } else {
            a.error = L"unexpected argument " + Quoted(arg) + L" after " + cmd;
            return a;
        }
    }
    if (a.command == Args::Run && !haveTarget) {
        a.error = L"run needs a ProgID or {CLSID}";
    } else if (a.command == Args::Run && a.target.empty()) {
        a.error = L"run needs a ProgID or {CLSID}, not an empty text";
    } else if (a.command == Args::Run && a.target[0] == L'{' && !IsClsidText(a.target)) {
        a.error = L"not a CLSID: " + Quoted(a.target) +
                  L" (a CLSID reads {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hexadecimal digits)";
    }
    return a;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        Err(L"host: cannot read the command line\n");
        return 2;
    }
    // The arguments are checked before anything starts: a bad one answers at once.
    Args args = Parse(argc, argv);
    LocalFree(argv);
    if (!args.error.empty()) {
        Err(L"host: " + args.error + L"\n" + kUsage);
        return 2;
    }
    if (args.command == Args::Help) {
        Out(kUsage);
        return 0;
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Err(L"host: cannot initialise COM: " + HrText(hr) + L"\n");
        return 1;
    }
    int rc = 1;
    if (args.command == Args::List) {
        rc = List();
    } else {
        CLSID clsid;
        std::wstring label;
        if (args.target[0] == L'{') {
            hr = CLSIDFromString(args.target.c_str(), &clsid);
            label = GuidText(clsid);
        } else {
            hr = CLSIDFromProgID(args.target.c_str(), &clsid);
            label = args.target + L" " + GuidText(clsid);
        }
        if (hr == CO_E_CLASSSTRING && args.target[0] != L'{') {
            Err(L"unknown ProgID " + Quoted(args.target) + L": " + HrText(hr) + L"\n");
        } else if (FAILED(hr)) {
            Err(L"cannot look up " + Quoted(args.target) + L": " + HrText(hr) + L"\n");
        } else {
            rc = Run(clsid, label, args.seconds);
        }
    }
    CoUninitialize();
    return rc;
}
