// The file-polling station managers as the tests drive them: one row per class with what sets
// it apart (class, settings subkey, own interface, desktop, root-element rule, poll rule, data
// layout) and the writers of each station's data file.
#pragma once

#include <windows.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace e2e {

using Records = std::vector<std::string>;

std::wstring Wide(const char* s);

// The first `n` lines of a fixture file of the project (tools/demo/), line ends kept.
std::string FixtureLines(const wchar_t* name, size_t n = size_t(-1));

// Each station's data file with one record per value, the value in column 2.
std::string DavisFile(const Records& values);
std::string Wmr100File(const Records& values);
std::string Wmr300File(const Records& values);
std::string EasyWeatherFile(const Records& values);

// One GPI's expected reading after a data file was read.
struct Reading {
    const char* section;
    HRESULT state;
    double value;
    const char* why;
};
// A data file and what the GPIs on its columns read.
struct ColumnCase {
    std::string (*file)();
    std::vector<Reading> readings;
};

enum class PollRule { LastWriteTime, EveryPoll, MoreThanTwoLines };

struct Variant {
    const char* name;
    const CLSID* clsid;
    const IID* own;
    const wchar_t* progId;  // version-independent
    const wchar_t* subkey;
    const wchar_t* desktop;
    bool rootAnyCase;
    PollRule rule;
    bool keepsWorkerAfterLastRelease;
    const wchar_t* dataValue = L"OutputDataPath";  // the setting naming the data location
    bool aggregatable = false;
    const wchar_t* versionedProgId = nullptr;  // null: progId + ".1"
    const wchar_t* dataName = nullptr;  // null: Heavy Weather's currdat.lst
    // Column files only:
    std::string (*records)(const Records&) = nullptr;
    std::vector<ColumnCase> columns;
    // The class's IsWMR200 (null where it has none): false when the class cannot be made.
    bool (*isWMR200)(bool& answer) = nullptr;
};

// Test parameters print as the variant's name.
inline void PrintTo(const Variant* v, std::ostream* os) { *os << v->name; }

// Heavy Weather, Davis, WMR100, WMR300, WMR200, EasyWeather.
std::span<const Variant> Variants();

}  // namespace e2e
