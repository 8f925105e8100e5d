// This process's handles, threads and committed private memory, as a leak check reads them.
//
// Under Wine GetProcessHandleCount answers 0 and GetProcessMemoryInfo's PrivateUsage stays 0;
// then the handles come from the system's handle list (NtQuerySystemInformation) and the memory
// from a walk of the address space (VirtualQuery). Each figure says where it came from.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

struct ProcessCounts {
    long handles = -1;        // -1: not known
    long threads = -1;
    size_t privateBytes = 0;  // committed private memory
};

// The ids of this process's threads.
std::vector<DWORD> ThreadsOfThisProcess();

long HandleCount();
long ThreadCount();
size_t PrivateBytes();
ProcessCounts CountProcess();

// "GetProcessHandleCount" or "system handle list"; "PrivateUsage" or "VirtualQuery walk".
const char* HandleSource();
const char* MemorySource();

// The handles this process holds (from the system's handle list), each as "0x1a4 Event
// \\BaseNamedObjects\\X": its value, type and the name of a named object other than a file.
std::vector<std::string> OpenHandles();
// The entries of `a` that are not in `b`.
std::vector<std::string> Missing(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b);

// One line of figures: "handles 123, threads 9, private 4567 KiB".
std::string Describe(const ProcessCounts& c);

}  // namespace e2e
