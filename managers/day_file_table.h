// The WMR200 day-file table: for a sensor id (a GPI's "section"), the group of day files that
// holds its value (a subfolder of the data folder and a file mask) and the column in a row.
//
// How the WMR200 manager uses it: it assigns m_strRootFolder (its "OutputFolderPath"), calls
// Build once during creation, and then on its worker asks GetNewestFilePath and FindColumn per
// GPI and poll. The table is read-only after Build, so the worker needs no lock.
//
// Nothing is cached: every GetNewestFilePath enumerates the group's folder anew.
//
// No data folder: a root folder that is empty when Build runs gives groups without a folder;
// their paths are empty and nothing is searched (neither the drive's root nor the current
// folder). An empty path opens no file and FindFirstFileW finds nothing under it, so the
// manager sees "no data" without a test of its own.
//
// Out of memory: Build reports E_OUTOFMEMORY and leaves the table empty; a path that cannot be
// put together is empty (no file). No operation throws.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One subfolder of the data folder with one file mask; shared by the entries that name it.
class CDayFileGroup {
public:
    CDayFileGroup() = default;
    ~CDayFileGroup() = default;  // the texts m_rowValues points to are not the group's
    CDayFileGroup(const CDayFileGroup&) = delete;
    CDayFileGroup& operator=(const CDayFileGroup&) = delete;

    // The name (without folder) of the group's file with the latest last-write time; on equal
    // times the one enumerated first. Folders whose names match count like files. Empty when
    // nothing matches; then `found` is left as it was, else it gets that file's find record.
    std::wstring FindNewestFile(WIN32_FIND_DATAW* found) const noexcept;

    std::wstring m_strFolder;                 // root + "\" + subfolder + "\"; empty: no data folder
    std::vector<std::wstring*> m_rowValues;   // one text per column; nothing here fills it
    std::wstring m_strSubfolder;              // "TH", "WIND", "BARO" or "RAIN": selects the unit
    std::wstring m_strMask;                   // file-name mask without ".csv"
};

// One sensor id and where its value stands.
struct DayFileColumn {
    CDayFileGroup* m_pGroup = nullptr;  // not owned: the table frees each group once
    int32_t m_nSensorId = 0;
    int32_t m_nColumn = 0;  // counted from 0, as the column readers count
};

class CDayFileTable {
public:
    // Entries of the fixed table, in the order Build appends them.
    static constexpr size_t kEntryCount = 10;

    CDayFileTable() = default;
    ~CDayFileTable();
    CDayFileTable(const CDayFileTable&) = delete;
    CDayFileTable& operator=(const CDayFileTable&) = delete;

    // Replaces all entries and groups by the fixed table under m_strRootFolder, after taking the
    // trailing run of "\" off the root and then the trailing run of "/". Touches no file.
    // S_OK, or E_OUTOFMEMORY with the table empty.
    HRESULT Build() noexcept;
    // Frees every entry and every group (each once); the table is empty afterwards.
    void RemoveAll() noexcept;

    // True and *entry when an entry has `sensorId`; false and nothing stored otherwise.
    bool FindColumn(int32_t sensorId, const DayFileColumn** entry) const noexcept;
    // The group folder followed by the name of its newest file (the folder alone when no file
    // matches, empty when no entry has the id); `found` as FindNewestFile leaves it.
    std::wstring GetNewestFilePath(int32_t sensorId, WIN32_FIND_DATAW* found) const noexcept;
    // The group's text at the entry's column; empty when there is none.
    std::wstring GetValueText(int32_t sensorId) const noexcept;
    static bool ContainsGroup(const CDayFileGroup* group,
                              std::span<CDayFileGroup* const> groups) noexcept;

    // The data folder; assigned by the manager before Build, which trims it in place.
    std::wstring m_strRootFolder;

private:
    const DayFileColumn* Find(int32_t sensorId) const noexcept;
    void AppendTable(bool noFolder);

    std::vector<DayFileColumn*> m_entries;  // owned, as are the groups they point to
};
