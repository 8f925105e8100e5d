/*
 * Measures what this process holds at the moment of the call, so that two readings can be compared
 * for a leak. The handle and memory figures have a direct counter and a slower fallback, taken
 * when the counter fails or reads 0. The source functions repeat that same test, so they name the
 * path a reading takes now. The handle listing bypasses the counter and reads the system list
 * itself, then asks the kernel for the type and name behind each value.
 */
#include "process_counts.h"

#include <windows.h>
#include <psapi.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "narrow.h"


namespace e2e {
namespace {

// The layouts of SystemExtendedHandleInformation (64) and SystemHandleInformation (16).
struct HandleEntryEx {
    PVOID object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG access;
    USHORT backTrace;
    USHORT typeIndex;
    ULONG attributes;
    ULONG reserved;
};
// A variable-length answer: `handles` is declared with one element, but `count` entries follow in
// the buffer.
struct HandleInfoEx {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntryEx handles[1];
};
struct HandleEntry {
    USHORT pid;
    USHORT backTrace;
    UCHAR typeIndex;
    UCHAR attributes;
    USHORT handle;
    PVOID object;
    ULONG access;
};
// In a 64-bit build the entries start at offset 8, since the pointer in each entry makes the
// compiler pad the 4-byte count.
struct HandleInfo {
    ULONG count;
    HandleEntry handles[1];
};

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Calls `each` with every handle value of this process in the system's list; false when there
// is no list.
template <typename F>
bool ForEachOwnHandle(F each) {
    static auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return false;
    const DWORD pid = GetCurrentProcessId();
    std::vector<BYTE> buf(1 << 20);
    // Class 64 goes first because its pid and handle fields are pointer-sized; class 16 holds both
    // in 16 bits and serves only when 64 gives no answer.
    for (ULONG cls : {64u, 16u}) {
        for (int tries = 0; tries < 6; ++tries) {
            ULONG needed = 0;
            LONG st = query(cls, buf.data(), ULONG(buf.size()), &needed);
            if (st == LONG(0xC0000004)) {  // STATUS_INFO_LENGTH_MISMATCH
                // The list can grow between two calls, hence the spare 64 KiB. With a 1 MiB buffer
                // and 3,000,000 bytes needed, doubling gives 2,097,152, so 3,065,536 is taken.
                // After six mismatches the loop falls through to the next class and keeps the
                // larger buffer.
                buf.resize(std::max<size_t>(buf.size() * 2, needed + 65536));
                continue;
            }
            // Another failure will not be cured by a larger buffer, so the next class is tried.
            if (st != 0) break;
            if (cls == 64) {
                auto* info = reinterpret_cast<HandleInfoEx*>(buf.data());
                for (ULONG_PTR i = 0; i < info->count; ++i)
                    if (info->handles[i].pid == pid) each(info->handles[i].handle);
            } else {
                // This layout keeps 16 bits of the pid, so the own pid is cut the same way: 70000
                // is compared as 4464.
                auto* info = reinterpret_cast<HandleInfo*>(buf.data());
                for (ULONG i = 0; i < info->count; ++i)
                    if (info->handles[i].pid == USHORT(pid)) each(info->handles[i].handle);
            }
            return true;
        }
    }
    return false;
}

// Counts by walking the list; -1 keeps "no list" apart from a count of 0.
long HandlesFromSystemList() {
    long n = 0;
    return ForEachOwnHandle([&](ULONG_PTR) { ++n; }) ? n : -1;
}

using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// A handle's object name (ObjectNameInformation, 1) or type name (ObjectTypeInformation, 2):
// both answers start with a UNICODE_STRING.
std::string ObjectText(HANDLE h, ULONG what) {
    static auto query = reinterpret_cast<NtQueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (!query) return "";
    // The answer is read in place as a UNICODE_STRING, which holds a pointer and so needs the
    // alignment. The characters lie in the same buffer behind it; an answer over 2048 bytes fails
    // and yields an empty text.
    alignas(8) BYTE buf[2048];
    if (query(h, what, buf, sizeof buf, nullptr) != 0) return "";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buf);
    // An unnamed object succeeds with a null Buffer.
    if (!name->Buffer) return "";
    // Length counts bytes, not characters, and excludes a terminator.
    return Narrow(std::wstring(name->Buffer, name->Length / sizeof(wchar_t)));
}

// Steps from region to region until VirtualQuery fails beyond the user address space. Reserved or
// free ranges, mapped files and images are not added.
size_t PrivateFromWalk() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (BYTE* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
        BYTE* next = static_cast<BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
        // Ends the walk if the address wraps or does not advance, which would otherwise loop
        // forever.
        if (next <= p) break;
        p = next;
    }
    return total;
}

DWORD OwnHandleCount() {
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? n : 0;
}

size_t OwnPrivateUsage() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                              sizeof pmc))
        return 0;
    return pmc.PrivateUsage;
}

}  // namespace

// A live process always holds handles and private memory: 0 means the counter is not kept.
long HandleCount() {
    if (DWORD n = OwnHandleCount()) return long(n);
    return HandlesFromSystemList();
}

std::vector<DWORD> ThreadsOfThisProcess() {
    std::vector<DWORD> ids;
    // A thread snapshot covers the whole system whatever pid is passed, so the loop filters by
    // owner.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 te{};
    // Thread32First fails unless dwSize is set first.
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

long ThreadCount() { return long(ThreadsOfThisProcess().size()); }

size_t PrivateBytes() {
    if (size_t n = OwnPrivateUsage()) return n;
    return PrivateFromWalk();
}

ProcessCounts CountProcess() { return {HandleCount(), ThreadCount(), PrivateBytes()}; }

const char* HandleSource() {
    return OwnHandleCount() ? "GetProcessHandleCount" : "system handle list";
}

const char* MemorySource() { return OwnPrivateUsage() ? "PrivateUsage" : "VirtualQuery walk"; }

std::vector<std::string> OpenHandles() {
    std::vector<std::string> v;
    std::vector<ULONG_PTR> values;
    // Values are gathered first and queried afterwards. A handle closed in between has no type any
    // more and is listed with "?".
    ForEachOwnHandle([&](ULONG_PTR h) { values.push_back(h); });
    for (ULONG_PTR h : values) {
        HANDLE handle = reinterpret_cast<HANDLE>(h);
        char id[32];
        snprintf(id, sizeof id, "0x%llx ", static_cast<unsigned long long>(h));
        const std::string type = ObjectText(handle, 2);
        std::string text = id + (type.empty() ? "?" : type);
        // A file's name may come from a device that does not answer at once: only the
        // object names of the kernel's own objects are asked for.
        if (type != "File") {
            std::string name = ObjectText(handle, 1);
            if (!name.empty()) text += " " + name;
        }
        v.push_back(text);
    }
    return v;
}

// Compares whole texts and keeps the order of `a`. Since the handle value is part of the text, the
// same object under a new value counts as missing.
std::vector<std::string> Missing(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const std::string& x : a)
        if (std::find(b.begin(), b.end(), x) == b.end()) out.push_back(x);
    return out;
}

// The division drops the remainder: 1,050,000 bytes print as 1025 KiB.
std::string Describe(const ProcessCounts& c) {
    char buf[128];
    snprintf(buf, sizeof buf, "handles %ld, threads %ld, private %zu KiB", c.handles, c.threads,
             c.privateBytes / 1024);
    return buf;
}

}  // namespace e2e
