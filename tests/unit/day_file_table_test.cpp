#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "managers/day_file_table.h"
#include "temp_dir.h"

// Allocation failure on demand: the n-th allocation after arming throws (or returns null for
// the nothrow forms), so the table's out-of-memory paths can be walked one by one.
namespace {
long g_allocationsLeft = -1;  // -1: never fail
}

void* operator new(size_t size) {
    if (g_allocationsLeft == 0) throw std::bad_alloc();
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using testsupport::TempDir;

// 2024-03-01 10:00 UTC plus minutes.
FILETIME At(int minutes) {
    SYSTEMTIME st{2024, 3, 5, 1, 10, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
    u.QuadPart += uint64_t(int64_t(minutes) * 60 * 10000000);
    return FILETIME{u.LowPart, u.HighPart};
}

bool SameTime(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) == 0; }

void SetWriteTime(const std::wstring& path, int minutes) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << testing::PrintToString(path);
    const FILETIME t = At(minutes);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

// A data folder with the station program's subfolders, filled by each test.
class DayFolder : public testing::Test {
protected:
    std::wstring Root() const { return m_dir.Path(); }
    std::wstring Folder(const std::wstring& sub) const { return Root() + L"\\" + sub + L"\\"; }
    void MakeFolder(const std::wstring& sub) const {
        ASSERT_TRUE(CreateDirectoryW(m_dir.File(sub).c_str(), nullptr));
    }
    // A day file (two line breaks, as the station program writes them) with its write time.
    std::wstring DayFile(const std::wstring& name, int minutes) const {
        const std::wstring path = m_dir.Write(name, "1,2,3,4,5,6,7,8\r\n\r\n");
        SetWriteTime(path, minutes);
        return path;
    }
    void Build(const std::wstring& root) {
        m_table.m_strRootFolder = root;
        ASSERT_EQ(m_table.Build(), S_OK);
    }
    std::wstring Newest(int32_t id, WIN32_FIND_DATAW* found = nullptr) const {
        return m_table.GetNewestFilePath(id, found);
    }

    TempDir m_dir;
    CDayFileTable m_table;
};

WIN32_FIND_DATAW Untouched() {
    WIN32_FIND_DATAW fd;
    FillMemory(&fd, sizeof fd, 0xA5);
    return fd;
}

bool IsUntouched(const WIN32_FIND_DATAW& fd) {
    const WIN32_FIND_DATAW sentinel = Untouched();
    return memcmp(&fd, &sentinel, sizeof fd) == 0;
}

const int32_t kAllIds[] = {7, 5, 22, 6, 4, 1, 2, 3, 8, 9};

TEST_F(DayFolder, EveryIdHasItsGroupAndColumn) {
    Build(L"D:\\WMR");
    const struct { int32_t id; const wchar_t* sub; const wchar_t* mask; int32_t column; } rows[] = {
        {7, L"TH", L"sensor1-*day", 3}, {5, L"TH", L"sensor1-*day", 4},
        {22, L"TH", L"sensor1-*day", 7}, {6, L"TH", L"sensor0-*day", 3},
        {4, L"TH", L"sensor0-*day", 4}, {1, L"WIND", L"*day", 2},
        {2, L"WIND", L"*day", 4},       {3, L"WIND", L"*day", 3},
        {8, L"BARO", L"*day", 2},       {9, L"RAIN", L"*day", 3},
    };
    std::vector<CDayFileGroup*> groups;
    for (const auto& r : rows) {
        const DayFileColumn* e = nullptr;
        ASSERT_TRUE(m_table.FindColumn(r.id, &e)) << r.id;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_nSensorId, r.id);
        EXPECT_EQ(e->m_nColumn, r.column) << r.id;
        ASSERT_NE(e->m_pGroup, nullptr);
        EXPECT_EQ(e->m_pGroup->m_strSubfolder, r.sub) << r.id;
        EXPECT_EQ(e->m_pGroup->m_strMask, r.mask) << r.id;
        EXPECT_EQ(e->m_pGroup->m_strFolder, std::wstring(L"D:\\WMR\\") + r.sub + L"\\") << r.id;
        if (!CDayFileTable::ContainsGroup(e->m_pGroup, groups)) groups.push_back(e->m_pGroup);
    }
    // Entries of one group share it: five groups for ten entries.
    EXPECT_EQ(groups.size(), 5u);
    const DayFileColumn *a = nullptr, *b = nullptr;
    ASSERT_TRUE(m_table.FindColumn(7, &a) && m_table.FindColumn(22, &b));
    EXPECT_EQ(a->m_pGroup, b->m_pGroup);

    for (int32_t id : {0, -1, 10, 23, INT32_MIN, INT32_MAX}) {
        const DayFileColumn* e = reinterpret_cast<const DayFileColumn*>(uintptr_t(1));
        EXPECT_FALSE(m_table.FindColumn(id, &e)) << id;
        EXPECT_EQ(e, reinterpret_cast<const DayFileColumn*>(uintptr_t(1))) << id;
        WIN32_FIND_DATAW fd = Untouched();
        EXPECT_EQ(m_table.GetNewestFilePath(id, &fd), L"") << id;
        EXPECT_TRUE(IsUntouched(fd)) << id;
    }
}

TEST_F(DayFolder, ValueTextComesFromTheGroupsRow) {
    Build(L"D:\\WMR");
    const DayFileColumn* baro = nullptr;
    ASSERT_TRUE(m_table.FindColumn(8, &baro));  // column 2
    std::wstring text = L"1013.2";
    std::vector<std::wstring*>& row = baro->m_pGroup->m_rowValues;
    EXPECT_EQ(m_table.GetValueText(8), L"");  // no row
    row = {nullptr, nullptr};
    EXPECT_EQ(m_table.GetValueText(8), L"");  // column beyond the row
    row.push_back(nullptr);
    EXPECT_EQ(m_table.GetValueText(8), L"");  // null text
    row[2] = &text;
    EXPECT_EQ(m_table.GetValueText(8), L"1013.2");
    EXPECT_EQ(m_table.GetValueText(10), L"");
    row.clear();  // the texts are not the group's
}

TEST_F(DayFolder, RootFolderLosesTrailingSeparators) {
    MakeFolder(L"TH");
    DayFile(L"TH\\sensor1-a-day.csv", 0);
    const std::wstring r = Root();
    const struct { std::wstring root, trimmed; } cases[] = {
        {r, r},
        {r + L"\\", r},
        {r + L"\\\\", r},
        {r + L"/", r},
        {r + L"/\\", r},   // the backslashes first, then the slash
        {r + L"\\/", r + L"\\"},  // the slash goes, the backslash before it stays
        {r + L"\\/\\", r + L"\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.root));
        Build(c.root);
        EXPECT_EQ(m_table.m_strRootFolder, c.trimmed);
        const DayFileColumn* e = nullptr;
        ASSERT_TRUE(m_table.FindColumn(7, &e));
        EXPECT_EQ(e->m_pGroup->m_strFolder, c.trimmed + L"\\TH\\");
        // The folder is searched as written, the doubled backslash included.
        EXPECT_EQ(Newest(7), c.trimmed + L"\\TH\\sensor1-a-day.csv");
    }
}

TEST_F(DayFolder, NewestFileOfEachGroupByWriteTime) {
    MakeFolder(L"TH");
    MakeFolder(L"WIND");
    MakeFolder(L"BARO");
    DayFile(L"TH\\sensor1-a-day.csv", 0);
    DayFile(L"TH\\sensor1-b-day.csv", 5);
    DayFile(L"TH\\sensor1-c-day.csv", -60);
    // Later, but not day files of any group.
    DayFile(L"TH\\sensor1-x-day.txt", 60);
    DayFile(L"TH\\sensor1-x.csv", 60);
    DayFile(L"TH\\sensor0-x-day.txt", 60);
    DayFile(L"TH\\sensor0-x.csv", 60);
    DayFile(L"WIND\\a-day.csv", 0);
    DayFile(L"WIND\\b-day.csv", 30);
    DayFile(L"WIND\\day.csv", 20);
    // A folder whose name matches takes part like a file.
    MakeFolder(L"WIND\\c-day.csv");
    SetWriteTime(m_dir.File(L"WIND\\c-day.csv"), 40);
    DayFile(L"BARO\\p-day.csv", 10);
    DayFile(L"BARO\\q-day.csv", 20);
    MakeFolder(L"BARO\\old-day.csv");
    SetWriteTime(m_dir.File(L"BARO\\old-day.csv"), 0);
    Build(Root());

    for (int32_t id : {7, 5, 22}) {
        WIN32_FIND_DATAW fd = Untouched();
        EXPECT_EQ(Newest(id, &fd), Folder(L"TH") + L"sensor1-b-day.csv") << id;
        EXPECT_STREQ(fd.cFileName, L"sensor1-b-day.csv");
        EXPECT_TRUE(SameTime(fd.ftLastWriteTime, At(5)));
        EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    for (int32_t id : {1, 2, 3}) {
        WIN32_FIND_DATAW fd = Untouched();
        EXPECT_EQ(Newest(id, &fd), Folder(L"WIND") + L"c-day.csv") << id;
        EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_TRUE(SameTime(fd.ftLastWriteTime, At(40)));
    }
    EXPECT_EQ(Newest(8), Folder(L"BARO") + L"q-day.csv");
}

TEST_F(DayFolder, GroupWithoutFileGivesItsFolder) {
    MakeFolder(L"TH");
    MakeFolder(L"RAIN");
    DayFile(L"TH\\sensor1-a-day.csv", 0);     // group 1 only
    DayFile(L"TH\\sensor0-a-day.txt", 0);
    DayFile(L"RAIN\\rain.csv", 0);            // not "*day.csv"
    Build(Root());
    const struct { int32_t id; std::wstring folder; } cases[] = {
        {6, Folder(L"TH")}, {4, Folder(L"TH")},  // no sensor0- day file
        {9, Folder(L"RAIN")},                    // folder without a day file
        {1, Folder(L"WIND")}, {8, Folder(L"BARO")},  // no such subfolder
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW fd = Untouched();
        EXPECT_EQ(m_table.GetNewestFilePath(c.id, &fd), c.folder) << c.id;
        EXPECT_TRUE(IsUntouched(fd)) << c.id;
    }
    // A data folder that does not exist: the group folders all the same.
    Build(Root() + L"\\missing");
    EXPECT_EQ(Newest(7), Root() + L"\\missing\\TH\\");
}

TEST_F(DayFolder, EqualTimesFirstEnumeratedWins) {
    MakeFolder(L"BARO");
    DayFile(L"BARO\\a-day.csv", 0);
    const std::wstring tied[] = {L"m-day.csv", L"z-day.csv", L"b-day.csv", L"k-day.csv"};
    for (const std::wstring& name : tied) DayFile(L"BARO\\" + name, 10);
    DayFile(L"BARO\\c-day.csv", 5);
    Build(Root());

    // The file system's own order, whatever the names.
    std::vector<std::wstring> order;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Folder(L"BARO") + L"*day.csv").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        if (SameTime(fd.ftLastWriteTime, At(10))) order.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    ASSERT_EQ(order.size(), 4u);

    for (int32_t round = 0; round < 3; ++round) EXPECT_EQ(Newest(8), Folder(L"BARO") + order.front());
}

TEST_F(DayFolder, NewestIsDecidedAnewOnEveryCall) {
    MakeFolder(L"TH");
    const std::wstring a = DayFile(L"TH\\sensor0-a-day.csv", 0);
    DayFile(L"TH\\sensor0-b-day.csv", 5);
    Build(Root());
    EXPECT_EQ(Newest(6), Folder(L"TH") + L"sensor0-b-day.csv");

    DayFile(L"TH\\sensor0-c-day.csv", 10);  // a newer file appears
    EXPECT_EQ(Newest(6), Folder(L"TH") + L"sensor0-c-day.csv");
    SetWriteTime(a, 20);  // an older one is written again
    WIN32_FIND_DATAW fd = Untouched();
    EXPECT_EQ(Newest(4, &fd), Folder(L"TH") + L"sensor0-a-day.csv");
    EXPECT_TRUE(SameTime(fd.ftLastWriteTime, At(20)));
    ASSERT_TRUE(DeleteFileW(a.c_str()));
    EXPECT_EQ(Newest(6), Folder(L"TH") + L"sensor0-c-day.csv");
    for (const wchar_t* name : {L"TH\\sensor0-b-day.csv", L"TH\\sensor0-c-day.csv"})
        ASSERT_TRUE(DeleteFileW(m_dir.File(name).c_str()));
    EXPECT_EQ(Newest(6), Folder(L"TH"));
}

TEST_F(DayFolder, NeverBuiltOrRemovedHasNoEntries) {
    MakeFolder(L"TH");
    DayFile(L"TH\\sensor1-a-day.csv", 0);
    auto expectEmpty = [](const CDayFileTable& t) {
        for (int32_t id : kAllIds) {
            const DayFileColumn* e = nullptr;
            EXPECT_FALSE(t.FindColumn(id, &e)) << id;
            EXPECT_EQ(e, nullptr);
            WIN32_FIND_DATAW fd = Untouched();
            EXPECT_EQ(t.GetNewestFilePath(id, &fd), L"") << id;
            EXPECT_TRUE(IsUntouched(fd));
            EXPECT_EQ(t.GetValueText(id), L"");
        }
    };
    CDayFileTable never;
    never.m_strRootFolder = Root();
    expectEmpty(never);

    Build(Root());
    m_table.RemoveAll();
    expectEmpty(m_table);
    m_table.RemoveAll();  // twice is harmless
    expectEmpty(m_table);

    // Built again: the whole table, once, under the root as it stands then.
    Build(Root() + L"\\");
    EXPECT_EQ(Newest(7), Folder(L"TH") + L"sensor1-a-day.csv");
    m_table.m_strRootFolder = L"D:\\WMR";  // no effect until the next build
    EXPECT_EQ(Newest(7), Folder(L"TH") + L"sensor1-a-day.csv");
    Build(L"D:\\WMR");
    EXPECT_EQ(Newest(9), L"D:\\WMR\\RAIN\\");
}

// No data folder configured: nothing is searched, neither the current folder nor the drive's
// root, and every path is empty; the ids and columns stay known.
TEST_F(DayFolder, EmptyRootGivesEmptyPaths) {
    MakeFolder(L"TH");
    DayFile(L"sensor0-a-day.csv", 0);  // would match a search relative to the current folder
    DayFile(L"TH\\sensor0-a-day.csv", 0);
    struct InFolder {
        wchar_t saved[MAX_PATH + 1] = {};
        explicit InFolder(const std::wstring& dir) {
            GetCurrentDirectoryW(MAX_PATH, saved);
            SetCurrentDirectoryW(dir.c_str());
        }
        ~InFolder() { SetCurrentDirectoryW(saved); }
    };
    std::optional<InFolder> inRoot(std::in_place, Root());
    Build(L"");
    for (int32_t id : kAllIds) {
        WIN32_FIND_DATAW fd = Untouched();
        EXPECT_EQ(m_table.GetNewestFilePath(id, &fd), L"") << id;
        EXPECT_TRUE(IsUntouched(fd)) << id;
        const DayFileColumn* e = nullptr;
        ASSERT_TRUE(m_table.FindColumn(id, &e)) << id;
        EXPECT_EQ(e->m_pGroup->m_strFolder, L"");
    }
    // What the manager then asks of the empty path finds nothing.
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(FindFirstFileW(L"", &fd), INVALID_HANDLE_VALUE);
    inRoot.reset();

    // A root of separators only is a folder that was named: the drive's root.
    Build(L"\\");
    EXPECT_EQ(m_table.m_strRootFolder, L"");
    EXPECT_EQ(Newest(7), L"\\TH\\");
}

// Every allocation of a build or a search may fail: nothing throws, a failed build leaves the
// table empty, and a failed search gives the empty path with the record untouched.
TEST_F(DayFolder, OutOfMemoryThrowsNothing) {
    MakeFolder(L"TH");
    DayFile(L"TH\\sensor1-a-day.csv", 0);
    bool built = false;
    long failedBuilds = 0;
    for (long n = 0; n < 200 && !built; ++n) {
        m_table.m_strRootFolder = Root() + L"\\";
        g_allocationsLeft = n;
        const HRESULT hr = m_table.Build();
        g_allocationsLeft = -1;
        if (hr == S_OK) {
            built = true;
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << n;
            ++failedBuilds;
            EXPECT_FALSE(m_table.FindColumn(7, nullptr)) << n;
            EXPECT_EQ(m_table.GetNewestFilePath(7, nullptr), L"") << n;
        }
    }
    ASSERT_TRUE(built);
    EXPECT_GE(failedBuilds, 20);  // strings and nodes of all five groups and ten entries
    for (int32_t id : kAllIds) EXPECT_TRUE(m_table.FindColumn(id, nullptr)) << id;

    const std::wstring expected = Folder(L"TH") + L"sensor1-a-day.csv";
    bool found = false;
    long failedSearches = 0;
    for (long n = 0; n < 200 && !found; ++n) {
        WIN32_FIND_DATAW fd = Untouched();
        g_allocationsLeft = n;
        const std::wstring path = m_table.GetNewestFilePath(7, &fd);
        g_allocationsLeft = -1;
        if (path == expected) {
            found = true;
            EXPECT_STREQ(fd.cFileName, L"sensor1-a-day.csv");
        } else {
            EXPECT_EQ(path, L"") << n;
            EXPECT_TRUE(IsUntouched(fd)) << n;
            ++failedSearches;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_GE(failedSearches, 2);  // the pattern, the name, the path
}

}  // namespace
