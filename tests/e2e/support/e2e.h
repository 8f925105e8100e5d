// Support for tests that drive the registered DLL as the host does.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/util.h"
#include "core/host_interfaces.h"
#include "narrow.h"

namespace e2e {

// Full Windows path of the built DLL (NIMBRAX_DLL) and of the build folder (NIMBRAX_BIN).
std::wstring DllPath();
std::wstring BinDir();
std::wstring SourceDir();

// The DLL loaded into this process (LoadLibrary), for calling its exports directly.
HMODULE Dll();

// The DLL's DllCanUnloadNow: S_OK once no object, held class object or server lock is left.
HRESULT CanUnloadNow();

// Calls the DLL's DllRegisterServer; the test main does it once before the tests.
HRESULT RegisterDll();
HRESULT UnregisterDll();

// Runs `body` on a new thread in a single-threaded apartment of its own (the test programs'
// own threads are in the multithreaded apartment).
void OnSta(const std::function<void()>& body);

// Runs a program to its end; returns its exit code, or -1 when it could not be started.
int RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 60000);

// A program's run with its standard output and standard error kept apart.
struct Captured {
    int exitCode = -1;  // -1: not started; 99: ended by the caller after timeoutMs
    std::string out, err;
};
// Starts `commandLine` with these standard handles (inheritable ones; null for none).
bool StartWithStdHandles(const std::wstring& commandLine, HANDLE in, HANDLE out, HANDLE err,
                         PROCESS_INFORMATION& pi);
// Runs `commandLine` to its end, its standard output and error into files in `dir` (which it
// reads back), no standard input. A program still running after `timeoutMs` is ended.
Captured RunCapturing(const std::wstring& commandLine, const std::wstring& dir,
                      DWORD timeoutMs = 60000);

// Starts a program the plain way (as a user would, on the default desktop), with `dir` as its
// current folder (empty: this process's); returns its process handle, or null.
HANDLE StartProgram(const std::wstring& exe, const std::wstring& dir = L"");
// Process ids of every running process with this executable file name (case ignored).
std::vector<DWORD> ProcessesNamed(const std::wstring& exeName);
// Ends every process with this file name (the stand-in copies a test started) and waits up to
// `waitMs` for each to go.
void KillProcessesNamed(const std::wstring& exeName, DWORD waitMs = 10000);

// Registers the object-creator stand-in (tools/object_creator) in this prefix, or removes it.
HRESULT RegisterObjectCreator();
HRESULT UnregisterObjectCreator();

// Registry helpers below HKEY_LOCAL_MACHINE / HKEY_CLASSES_ROOT (64-bit view).
bool KeyExists(HKEY root, const std::wstring& path);
bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& out);
void DeleteTree(HKEY root, const std::wstring& path);
void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& v);
void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD v);

// A fresh empty folder below the build tree for the calling test; returns its path.
std::wstring TempDir(const std::wstring& name);
// Writes bytes to a file (replacing it).
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);


// The argument checks every manager's host operations share: indexes outside 0 <= i < count,
// null out pointers, the reserved operations.
void ExpectHostArgumentChecks(IQVGPIMgrInPlugin* mgr, IQVGPIMgrAddInfoInPlugin* info, long count);

// Polls `done` every 50 ms until it holds (true) or `ms` have passed (false).
bool WaitUntil(const std::function<bool()>& done, DWORD ms);

}  // namespace e2e
