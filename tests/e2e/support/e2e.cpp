#include "e2e.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <thread>
#include <vector>

namespace e2e {
namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return L"";
    std::wstring s(buf, n);
    for (auto& c : s)
        if (c == L'/') c = L'\\';
    return s;
}

}  // namespace

std::wstring DllPath() { return Env(L"NIMBRAX_DLL"); }
std::wstring BinDir() { return Env(L"NIMBRAX_BIN"); }
std::wstring SourceDir() { return Env(L"NIMBRAX_SOURCE"); }

HMODULE Dll() {
    static HMODULE h = LoadLibraryW(DllPath().c_str());
    return h;
}

HRESULT RegisterDll() {
    auto f = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>((void*)GetProcAddress(Dll(), "DllRegisterServer"));
    return f ? f() : E_FAIL;
}

HRESULT CanUnloadNow() {
    auto f = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>((void*)GetProcAddress(Dll(), "DllCanUnloadNow"));
    return f ? f() : E_FAIL;
}

HRESULT UnregisterDll() {
    auto f =
        reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>((void*)GetProcAddress(Dll(), "DllUnregisterServer"));
    return f ? f() : E_FAIL;
}

void OnSta(const std::function<void()>& body) {
    std::thread t([&] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(hr, S_OK);
        if (SUCCEEDED(hr)) {
            body();
            CoUninitialize();
        }
    });
    t.join();
}

int RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

namespace {

std::string ReadShared(const std::wstring& path) {
    // A process of the run (an ended station program, its console) may still hold the output
    // file for a moment after the program has exited: share writing.
    std::string text;
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    CloseHandle(in);
    return text;
}

}  // namespace

bool StartWithStdHandles(const std::wstring& commandLine, HANDLE in, HANDLE out, HANDLE err,
                         PROCESS_INFORMATION& pi) {
    std::wstring cmd = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    pi = PROCESS_INFORMATION{};
    return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi) != FALSE;
}

Captured RunCapturing(const std::wstring& commandLine, const std::wstring& dir, DWORD timeoutMs) {
    Captured r;
    std::wstring outPath = dir + L"\\run_out.txt", errPath = dir + L"\\run_err.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             0, nullptr);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
        return r;
    }
    PROCESS_INFORMATION pi;
    const bool ok = StartWithStdHandles(commandLine, nullptr, out, err, pi);
    CloseHandle(out);
    CloseHandle(err);
    if (!ok) return r;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
        code = 99;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.exitCode = int(code);
    r.out = ReadShared(outPath);
    r.err = ReadShared(errPath);
    return r;
}

HANDLE StartProgram(const std::wstring& exe, const std::wstring& dir) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

std::vector<DWORD> ProcessesNamed(const std::wstring& exeName) {
    std::vector<DWORD> pids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        if (lstrcmpiW(pe.szExeFile, exeName.c_str()) == 0) pids.push_back(pe.th32ProcessID);
    CloseHandle(snap);
    return pids;
}

void KillProcessesNamed(const std::wstring& exeName, DWORD waitMs) {
    for (DWORD pid : ProcessesNamed(exeName)) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, waitMs);
            CloseHandle(h);
        }
    }
}

namespace {
HRESULT CallObjectCreator(const char* exportName) {
    HMODULE h = LoadLibraryW((BinDir() + L"\\NimbraxObjectCreator.dll").c_str());
    if (!h) return HRESULT_FROM_WIN32(GetLastError());
    auto f = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>((void*)GetProcAddress(h, exportName));
    return f ? f() : E_FAIL;
}
}  // namespace

HRESULT RegisterObjectCreator() { return CallObjectCreator("DllRegisterServer"); }
HRESULT UnregisterObjectCreator() { return CallObjectCreator("DllUnregisterServer"); }

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& out) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
        return false;
    wchar_t buf[2048];
    DWORD size = sizeof buf - sizeof(wchar_t);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    buf[size / sizeof(wchar_t)] = 0;
    out.assign(buf);
    return true;
}

void DeleteTree(HKEY root, const std::wstring& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(h, nullptr);
    RegCloseKey(h);
    RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
}

static HKEY CreateKey(HKEY root, const std::wstring& path) {
    HKEY h = nullptr;
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h,
                    nullptr);
    return h;
}

void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& v) {
    HKEY h = CreateKey(root, path);
    ASSERT_NE(h, nullptr);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   DWORD((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
}

void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD v) {
    HKEY h = CreateKey(root, path);
    ASSERT_NE(h, nullptr);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(h);
}

namespace {
// Removes what `dir` holds, folders included.
void EmptyFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            EmptyFolder(path);
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(f, &fd));
    FindClose(f);
}
}  // namespace

std::wstring TempDir(const std::wstring& name) {
    std::wstring base = BinDir() + L"\\testdata";
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring dir = base + L"\\" + name;
    // Empty it: remove what an earlier run left.
    EmptyFolder(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

void ExpectHostArgumentChecks(IQVGPIMgrInPlugin* mgr, IQVGPIMgrAddInfoInPlugin* info,
                              long count) {
    for (long index : {count, -1L, 1000L}) {
        BSTR name = nullptr;
        long type = 0, valid = 0;
        EXPECT_EQ(mgr->GetGPIInfoByIndex(index, &name, &type, &valid), E_INVALIDARG);
        BSTR text = nullptr;
        EXPECT_EQ(info->GetGPIAddInfoByIndex(index, 0, &text), E_POINTER);
        IUnknown* gpi = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(mgr->CreateGPIByIndex(index, &gpi), E_INVALIDARG);
        EXPECT_EQ(gpi, nullptr);
    }
    long type = 0, valid = 0;
    BSTR name = nullptr;
    EXPECT_EQ(mgr->GetGPIInfoByIndex(0, nullptr, &type, &valid), E_INVALIDARG);
    EXPECT_EQ(mgr->GetGPIInfoByIndex(0, &name, nullptr, &valid), E_INVALIDARG);
    EXPECT_EQ(mgr->GetGPIInfoByIndex(0, &name, &type, nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetGPIAddInfoByIndex(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(mgr->CreateGPIByIndex(0, nullptr), E_POINTER);

    EXPECT_EQ(mgr->ReservedOperation1(), E_NOTIMPL);
    EXPECT_EQ(mgr->ReservedOperation3(), E_NOTIMPL);
    long reserved = 7;
    EXPECT_EQ(mgr->ReservedOperation2(5, &reserved), S_OK);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(mgr->ReservedOperation2(5, nullptr), E_INVALIDARG);
}

bool WaitUntil(const std::function<bool()>& done, DWORD ms) {
    ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

}  // namespace e2e
