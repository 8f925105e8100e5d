// What a station's data file meets on a live machine, for every file-reading manager, driven as
// the host drives it: the file replaced while it is read, cut in mid-line or mid-number, held by
// a writer that shares nothing, binary garbage, a 100 MB line, an odd-length UTF-16 file, a
// folder where the file should be (and for WMR200 a file where its subfolder should be). Each
// fault runs in a lane of its own (its own folder, settings and manager), the lanes of a kind
// side by side: the GPI reads a good value, meets the fault (the state the readers' rules give),
// reads a good file again, and is released, with the fault back in place, within 3 s.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/module.h"
#include "station_manager_fixture.h"
#include "station_variants.h"

namespace {

using cl::ComPtr;
using e2e::Gpi;
using e2e::Variant;
using e2e::WaitUntil;
using e2e::Wide;

// How a kind's rules treat its file.
enum Kind { kHeavyWeather, kColumns, kWmr300, kWmr200, kKinds };

Kind KindOf(const Variant& v) {
    if (!v.dataValue) return kHeavyWeather;
    if (wcscmp(v.dataValue, L"OutputFolderPath") == 0) return kWmr200;
    if (v.rule == e2e::PollRule::MoreThanTwoLines) return kWmr300;
    return kColumns;
}

constexpr size_t kBigLine = size_t(100) << 20;

const std::string& BigRun() {
    static const std::string run(kBigLine, 'x');
    return run;
}

// Writes `parts` one after the other into a new file.
bool WriteParts(const std::wstring& path, std::initializer_list<std::string_view> parts) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::string_view p : parts) {
        DWORD done = 0;
        ok = ok && WriteFile(h, p.data(), DWORD(p.size()), &done, nullptr) && done == p.size();
    }
    CloseHandle(h);
    return ok;
}

// A last-write time no write of this program had before (2019 and on, a second apart), so a
// manager that reads on a new time sees every write.
void StampNew(HANDLE h) {
    static std::atomic<unsigned> serial{0};
    ULARGE_INTEGER t;
    t.QuadPart = 132000000000000000ull + 10000000ull * ++serial;
    FILETIME ft{t.LowPart, t.HighPart};
    SetFileTime(h, nullptr, nullptr, &ft);
}

bool StampNew(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    StampNew(h);
    CloseHandle(h);
    return true;
}

// Retries `op` while a poll holds the file (the readers share it with readers only).
bool Retrying(const std::function<bool()>& op, DWORD ms = 15000) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (op()) return true;
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
}

// Random bytes without a digit (so no rule finds a number in them) and without a byte-order
// mark; the same on every run.
std::string Garbage(size_t n) {
    std::string s;
    uint32_t x = 2463534242u;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const unsigned char c = static_cast<unsigned char>(x >> 11);
        if ((c >= '0' && c <= '9') || c == 0xB2 || c == 0xB3 || c == 0xB9) continue;
        if (s.empty() && (c == 0xFF || c == 0xFE || c == 0xEF)) continue;
        s.push_back(char(c));
    }
    return s;
}

// ANSI text as UTF-16LE with its mark.
std::string Utf16(const std::string& ansi) {
    std::string s = "\xFF\xFE";
    for (char c : ansi) s += std::string{c, '\0'};
    return s;
}

// What a GPI reads; the value counts only with S_OK.
struct Expect {
    HRESULT state;
    double value;
};

bool Matches(const Gpi& g, const Expect& e) {
    double v;
    return g.Value(v) == e.state && (e.state != S_OK || v == e.value);
}

std::string Describe(const Gpi& g) {
    double v;
    const HRESULT hr = g.Value(v);
    char text[64];
    snprintf(text, sizeof text, "%s %g", hr == S_OK ? "S_OK" : hr == E_PENDING ? "E_PENDING"
                                         : hr == E_FAIL ? "E_FAIL" : "other", v);
    return text;
}

struct Lane;

struct Fault {
    const char* name;
    void (*begin)(Lane&);
    void (*end)(Lane&);
    Expect expect[kKinds] = {};  // while the fault lasts, by kind
    bool loose = false;     // the file changes under the reader: a good value or pending
    bool wmr200Only = false;
    bool valueOnEnd = false;  // what the fault left is read once it ends: 3.5
    bool big = false;         // a 100 MB file
    bool bigLast = false;     // the lane needs its good file with a 100 MB last line
};

// One fault's own folder, settings and manager.
struct Lane {
    const Fault* fault = nullptr;
    Kind kind = kColumns;
    std::function<std::string(const std::string& value)> file;  // a good file with `value`
    std::wstring dir;
    std::wstring data;       // the file the GPI reads
    std::wstring bigLast;    // a good file whose last line is 100 MB
    std::wstring bigNoBreak; // 100 MB without a line break (one for the program)
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[1] = {};
    std::vector<Gpi> gpis;
    // A writer of the fault.
    std::thread writer;
    std::atomic<bool> stopWriter{false};
    std::atomic<int> writes{0};
    HANDLE locked = INVALID_HANDLE_VALUE;
    // What was seen.
    std::string during;
    double releaseMs = -1;

    const Gpi& gpi() const { return gpis[0]; }

    // Replaces the data file by `bytes` under a new time (never writing into the file that is
    // there, which may be a link to a 100 MB file).
    bool Put(const std::string& bytes) {
        const std::wstring tmp = dir + L"\\put.tmp";
        return e2e::WriteFileBytes(tmp, bytes) && StampNew(tmp) && Replace(tmp);
    }
    // Makes the data file a link to `big` (a copy where links cannot be made), with a new time.
    bool PutBig(const std::wstring& big) {
        const std::wstring tmp = dir + L"\\link.tmp";
        DeleteFileW(tmp.c_str());
        if (!CreateHardLinkW(tmp.c_str(), big.c_str(), nullptr) &&
            !CopyFileW(big.c_str(), tmp.c_str(), FALSE))
            return false;
        return StampNew(tmp) && Replace(tmp);
    }
    bool Replace(const std::wstring& tmp) {
        return Retrying([&] {
            return MoveFileExW(tmp.c_str(), data.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        });
    }
    bool Remove() {
        return Retrying([&] {
            return DeleteFileW(data.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
        });
    }
    // Rewrites the good file until the GPI reads it: a manager that reads on a new time only
    // takes the time at its first sighting.
    bool PutUntilRead(const std::string& value) {
        const Expect want{S_OK, std::stod(value)};
        const ULONGLONG end = GetTickCount64() + 15000;
        do {
            if (!Put(file(value))) return false;
            if (WaitUntil([&] { return Matches(gpi(), want); }, 2500)) return true;
        } while (GetTickCount64() < end);
        return false;
    }

    // A writer that replaces the file with good ones in a loop, by `replace`.
    void StartWriter(bool (*replace)(Lane&, const std::wstring& tmp)) {
        stopWriter = false;
        writes = 0;
        writer = std::thread([this, replace] {
            for (int i = 0; !stopWriter; ++i) {
                const std::wstring tmp = dir + L"\\loop.tmp";
                if (e2e::WriteFileBytes(tmp, file(i % 2 ? "12.5" : "11.5")) && StampNew(tmp) &&
                    replace(*this, tmp))
                    ++writes;
                Sleep(15);
            }
        });
    }
    void StopWriter() {
        stopWriter = true;
        if (writer.joinable()) writer.join();
    }
};

// ---- the faults

void Nothing(Lane&) {}

bool ByMove(Lane&, const std::wstring& tmp);
bool ByReplaceFile(Lane&, const std::wstring& tmp);
bool ByDeleteAndCreate(Lane&, const std::wstring& tmp);

bool ByMove(Lane& l, const std::wstring& tmp) {
    return MoveFileExW(tmp.c_str(), l.data.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
bool ByReplaceFile(Lane& l, const std::wstring& tmp) {
    return ReplaceFileW(l.data.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr) != 0;
}
bool ByDeleteAndCreate(Lane& l, const std::wstring& tmp) {
    DeleteFileW(l.data.c_str());
    return MoveFileExW(tmp.c_str(), l.data.c_str(), 0) != 0;
}

// The good file with 123.25, cut `keep` characters into the value.
std::string Cut(Lane& l, size_t keep) {
    const std::string whole = l.file("123.25");
    return whole.substr(0, whole.rfind("123.25") + keep);
}

// Held by a writer that shares nothing; it writes 3.5 and moves the time on meanwhile.
void Lock(Lane& l) {
    const bool opened = Retrying([&] {
        l.locked = CreateFileW(l.data.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        return l.locked != INVALID_HANDLE_VALUE;
    });
    EXPECT_TRUE(opened) << "locked";
    if (!opened) return;
    const std::string bytes = l.file("3.5");
    DWORD done = 0;
    SetEndOfFile(l.locked);
    EXPECT_TRUE(WriteFile(l.locked, bytes.data(), DWORD(bytes.size()), &done, nullptr));
    StampNew(l.locked);
}
void Unlock(Lane& l) {
    if (l.locked != INVALID_HANDLE_VALUE) CloseHandle(l.locked);
    l.locked = INVALID_HANDLE_VALUE;
}

void MakeFolder(Lane& l) {
    EXPECT_TRUE(l.Remove());
    EXPECT_TRUE(CreateDirectoryW(l.data.c_str(), nullptr));
}
void RemoveFolder(Lane& l) { EXPECT_TRUE(RemoveDirectoryW(l.data.c_str())); }

// WMR200: a file named as the presence group's subfolder.
std::wstring Subfolder(const Lane& l) { return l.data.substr(0, l.data.rfind(L'\\')); }
void FileForSubfolder(Lane& l) {
    EXPECT_TRUE(l.Remove());
    EXPECT_TRUE(RemoveDirectoryW(Subfolder(l).c_str()));
    EXPECT_TRUE(e2e::WriteFileBytes(Subfolder(l), l.file("7.5")));
}
void SubfolderBack(Lane& l) {
    EXPECT_TRUE(DeleteFileW(Subfolder(l).c_str()));
    EXPECT_TRUE(CreateDirectoryW(Subfolder(l).c_str(), nullptr));
}

constexpr Expect kPending{E_PENDING, 0};
constexpr Expect kKept{S_OK, 1.5};  // the value read before the fault, still current

// clang-format off
const Fault kFaults[] = {
    // Replaced in a loop by good files: every value seen is one of them, or pending.
    {.name = "ReplacedByMove", .begin = [](Lane& l) { l.StartWriter(ByMove); },
     .end = [](Lane& l) { l.StopWriter(); }, .loose = true},
    {.name = "ReplacedByReplaceFile", .begin = [](Lane& l) { l.StartWriter(ByReplaceFile); },
     .end = [](Lane& l) { l.StopWriter(); }, .loose = true},
    {.name = "DeletedAndCreated", .begin = [](Lane& l) { l.StartWriter(ByDeleteAndCreate); },
     .end = [](Lane& l) { l.StopWriter(); }, .loose = true},
    // Heavy Weather's value is quoted: a cut one starts with the quote. WMR200's day file
    // needs its two line breaks.
    {.name = "CutInMidLine", .begin = [](Lane& l) { EXPECT_TRUE(l.Put(Cut(l, 0))); },
     .end = Nothing, .expect = {kPending, kPending, kPending, kPending}},
    {.name = "CutInMidNumber", .begin = [](Lane& l) { EXPECT_TRUE(l.Put(Cut(l, 5))); },
     .end = Nothing, .expect = {kPending, {S_OK, 123.2}, {S_OK, 123.2}, kPending}},
    // Not read while held (WMR300's count of line breaks cannot be taken: states kept); what
    // the writer left is read once it lets go.
    {.name = "LockedByAWriter", .begin = Lock, .end = Unlock,
     .expect = {kPending, kPending, kKept, kPending}, .valueOnEnd = true},
    {.name = "RandomBytes", .begin = [](Lane& l) { EXPECT_TRUE(l.Put(Garbage(64 * 1024))); },
     .end = Nothing, .expect = {kPending, kPending, kPending, kPending}},
    {.name = "Zeros", .begin = [](Lane& l) { EXPECT_TRUE(l.Put(std::string(64 * 1024, '\0'))); },
     .end = Nothing, .expect = {kPending, kPending, kKept, kPending}},
    // The good value is 4.5 before the 100 MB line: Heavy Weather finds its key above it, and
    // WMR200 reads its first line (the count of line breaks stops at the file's end with 2).
    {.name = "LastLine100MB", .begin = [](Lane& l) { EXPECT_TRUE(l.PutBig(l.bigLast)); },
     .end = Nothing, .expect = {{S_OK, 4.5}, kPending, kPending, {S_OK, 4.5}},
     .big = true, .bigLast = true},
    {.name = "NoLineBreakIn100MB", .begin = [](Lane& l) { EXPECT_TRUE(l.PutBig(l.bigNoBreak)); },
     .end = Nothing, .expect = {kPending, kPending, kKept, kPending}, .big = true},
    // The odd last byte is half a unit: dropped.
    {.name = "OddLengthUtf16",
     .begin = [](Lane& l) { EXPECT_TRUE(l.Put(Utf16(l.file("5.5")) + "7")); }, .end = Nothing,
     .expect = {{S_OK, 5.5}, {S_OK, 5.5}, {S_OK, 5.5}, {S_OK, 5.5}}},
    // Found, but cannot be opened (WMR200: a day file that is a folder).
    {.name = "FolderInPlaceOfTheFile", .begin = MakeFolder, .end = RemoveFolder,
     .expect = {kPending, kPending, kKept, kPending}},
    {.name = "FileInPlaceOfTheSubfolder", .begin = FileForSubfolder, .end = SubfolderBack,
     .expect = {kPending, kPending, kPending, kPending}, .wmr200Only = true},
};
// clang-format on

std::string NameOf(const testing::TestParamInfo<const Variant*>& p) { return p.param->name; }

class StationFileFaults : public e2e::StationManagerTest,
                          public testing::WithParamInterface<const Variant*> {
protected:
    static void SetUpTestSuite() {
        s_shared = e2e::TempDir(L"StationFileFaults_shared");
        ASSERT_TRUE(WriteParts(NoBreakFile(), {BigRun()}));
    }
    static void TearDownTestSuite() {
        DeleteFileW(NoBreakFile().c_str());
        RemoveDirectoryW(s_shared.c_str());
    }
    static std::wstring NoBreakFile() { return s_shared + L"\\no_break_100mb.txt"; }

    void SetUp() override {
        const Variant& v = *GetParam();
        Configure({v.subkey, *v.clsid, v.dataName ? v.dataName : L"currdat.lst", v.dataValue,
                   L"NbxFault" + Wide(v.name), {}});
        StationManagerTest::SetUp();
    }
    void TearDown() override {
        for (auto& l : m_lanes) {
            l->StopWriter();
            Unlock(*l);
            l->gpis.clear();
            l->mgr.Reset();
            DeleteFileW(l->data.c_str());
            if (!l->bigLast.empty()) DeleteFileW(l->bigLast.c_str());
        }
        StationManagerTest::TearDown();
    }

    // A good file of the kind, its GPI reading `value`.
    std::function<std::string(const std::string&)> GoodFile(Kind kind) const {
        const Variant& v = *GetParam();
        switch (kind) {
            case kHeavyWeather:
                return [](const std::string& value) {
                    return "[header]\r\nversion=\"test\"\r\n\r\n[outdoor_temperature]\r\ndeg_C=\"" +
                           value + "\"\r\n\r\n";
                };
            case kWmr200:
                return [](const std::string& value) { return "0,1,0," + value + ",40\r\n\r\n"; };
            default:
                return [records = v.records](const std::string& value) {
                    return records({"9", "9", "9", value});
                };
        }
    }

    // The lane's folder, program copy, configuration and settings, its good file read.
    void AddLane(const Fault& f) {
        const Variant& v = *GetParam();
        auto lane = std::make_unique<Lane>();
        Lane& l = *lane;
        m_lanes.push_back(std::move(lane));
        l.fault = &f;
        l.kind = KindOf(v);
        l.file = GoodFile(l.kind);
        l.dir = m_dir + L"\\" + Wide(f.name);
        l.bigNoBreak = NoBreakFile();
        ASSERT_TRUE(CreateDirectoryW(l.dir.c_str(), nullptr));
        // The program copy with its settings: the Heavy Weather file lies next to it.
        const std::wstring stem = m_exe.substr(0, m_exe.size() - 4);
        ASSERT_TRUE(CopyFileW(Program().c_str(), (l.dir + L"\\" + m_exe).c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((m_dir + L"\\" + stem + L".ini").c_str(),
                              (l.dir + L"\\" + stem + L".ini").c_str(), FALSE));
        const std::string name = std::string(v.name) + "_" + f.name;
        const char* section = l.kind == kHeavyWeather ? "outdoor_temperature"
                              : l.kind == kWmr200     ? "6"
                                                      : "2";
        m_setup.sensors = {{name.c_str(), "reading", "test", section,
                            l.kind == kHeavyWeather ? "deg_C" : nullptr, "-100000", "100000",
                            nullptr, nullptr, "1"}};
        ASSERT_TRUE(e2e::WriteFileBytes(l.dir + L"\\sensors.xml", e2e::ConfigXml(m_setup.sensors)));
        const std::wstring key = SettingsKey();
        e2e::SetString(HKEY_LOCAL_MACHINE, key, L"ProgramPath", l.dir + L"\\" + m_exe);
        e2e::SetString(HKEY_LOCAL_MACHINE, key, L"ConfigFilePath", l.dir + L"\\sensors.xml");
        if (l.kind == kWmr200) {
            const std::wstring root = l.dir + L"\\WMR";
            for (const wchar_t* sub : {L"", L"\\TH", L"\\WIND", L"\\BARO", L"\\RAIN"})
                ASSERT_TRUE(CreateDirectoryW((root + sub).c_str(), nullptr));
            e2e::SetString(HKEY_LOCAL_MACHINE, key, v.dataValue, root);
            l.data = root + L"\\TH\\sensor0-0301day.csv";
        } else {
            l.data = l.dir + L"\\" + m_setup.dataName;
            if (v.dataValue) e2e::SetString(HKEY_LOCAL_MACHINE, key, v.dataValue, l.data);
        }
        if (f.bigLast) {
            l.bigLast = l.dir + L"\\last_line_100mb.txt";
            ASSERT_TRUE(WriteParts(l.bigLast, {l.file("4.5"), BigRun()}));
        }
        ASSERT_TRUE(l.Put(l.file("1.5")));
        ASSERT_HRESULT_SUCCEEDED(CreateManager(l.mgr));
        ASSERT_NO_FATAL_FAILURE(ShareRecords(l.mgr.Get(), l.rec, 1));
        ASSERT_NO_FATAL_FAILURE(HandOutAll(l.mgr.Get(), l.gpis));
    }

    std::vector<std::unique_ptr<Lane>> m_lanes;
    static std::wstring s_shared;
};

std::wstring StationFileFaults::s_shared;

// True once another handle holds `path` without sharing it for writing.
bool WaitUntilHeld(const std::wstring& path, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
        CloseHandle(h);
        Sleep(2);
    } while (GetTickCount64() < end);
    return false;
}

// True once nobody holds `path` so.
bool WaitUntilFree(const std::wstring& path, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        Sleep(2);
    } while (GetTickCount64() < end);
    return false;
}

// Good, the fault, good again, then the release with the fault back in place.
void RunLane(Lane& l, const char* kind) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Fault& f = *l.fault;
    const std::string what = std::string(kind) + " " + f.name;
    EXPECT_TRUE(l.PutUntilRead("1.5")) << what << ": the good file first";

    f.begin(l);
    if (f.loose) {
        // Sampled while the writer runs.
        const ULONGLONG end = GetTickCount64() + 2500;
        int bad = 0;
        while (GetTickCount64() < end) {
            double v;
            const HRESULT hr = l.gpi().Value(v);
            if (!(hr == E_PENDING || (hr == S_OK && (v == 1.5 || v == 11.5 || v == 12.5)))) ++bad;
            Sleep(20);
        }
        EXPECT_EQ(bad, 0) << what << ": a value no file held, or a state no rule gives";
        l.during = Describe(l.gpi());
    } else {
        const Expect want = f.expect[l.kind];
        // A poll or two first: a state kept from before must have met the fault.
        Sleep(1500);
        EXPECT_TRUE(WaitUntil([&] { return Matches(l.gpi(), want); }, 8000))
            << what << ": " << Describe(l.gpi());
        Sleep(700);
        EXPECT_TRUE(Matches(l.gpi(), want)) << what << " (and stays): " << Describe(l.gpi());
        l.during = Describe(l.gpi());
    }
    f.end(l);
    if (f.loose) {
        EXPECT_GT(l.writes.load(), 5) << what << ": the writer replaced the file";
    }
    if (f.valueOnEnd) {
        EXPECT_TRUE(WaitUntil([&] { return Matches(l.gpi(), {S_OK, 3.5}); }, 5000))
            << what << ": read once let go: " << Describe(l.gpi());
    }
    EXPECT_TRUE(l.PutUntilRead("2.5")) << what << ": a good file again: " << Describe(l.gpi());

    // The fault again, and the host lets go of everything while the worker meets it.
    f.begin(l);
    if (f.big && l.kind != kHeavyWeather) {
        // A 100 MB file: let go as a poll begins to read it (the worker holds it from then on,
        // sharing it with readers only). The profile functions hold Heavy Weather's file only
        // for a moment.
        EXPECT_TRUE(WaitUntilFree(l.data, 5000)) << what << ": a poll never ended";
        EXPECT_TRUE(WaitUntilHeld(l.data, 5000)) << what << ": no poll read the file";
    } else {
        Sleep(1300);
    }
    const ULONGLONG t0 = GetTickCount64();
    l.gpis.clear();
    l.mgr.Reset();
    l.releaseMs = double(GetTickCount64() - t0);
    f.end(l);
    EXPECT_LT(l.releaseMs, 3000) << what << ": the release";
    CoUninitialize();
}

TEST_P(StationFileFaults, EachFaultThenAGoodFileAgain) {
    const Variant& v = *GetParam();
    for (const Fault& f : kFaults) {
        if (f.wmr200Only && KindOf(v) != kWmr200) continue;
        ASSERT_NO_FATAL_FAILURE(AddLane(f));
    }
    std::vector<std::thread> threads;
    for (auto& l : m_lanes) threads.emplace_back(RunLane, std::ref(*l), v.name);
    for (std::thread& t : threads) t.join();
    for (auto& l : m_lanes)
        printf("  %-12s %-26s during: %-16s release: %4.0f ms\n", v.name, l->fault->name,
               l->during.c_str(), l->releaseMs);
}

INSTANTIATE_TEST_SUITE_P(Variants, StationFileFaults, testing::ValuesIn([] {
                             std::vector<const Variant*> all;
                             for (const Variant& v : e2e::Variants()) all.push_back(&v);
                             return all;
                         }()),
                         NameOf);

}  // namespace
