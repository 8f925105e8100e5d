#include "managers/day_file_table.h"

#include <array>
#include <memory>

#include "classlib/util.h"

namespace {

struct EntryRow {
    int32_t sensorId;
    int32_t column;
};

struct GroupRow {
    const wchar_t* subfolder;
    const wchar_t* mask;
    size_t entryCount;
    EntryRow entries[3];
};

// Entry order 7, 5, 22, 6, 4, 1, 2, 3, 8, 9; no id twice. Id 6 is also the manager's sign that
// station data is present.
constexpr GroupRow kTable[] = {
    {L"TH", L"sensor1-*day", 3, {{7, 3}, {5, 4}, {22, 7}}},
    {L"TH", L"sensor0-*day", 2, {{6, 3}, {4, 4}}},
    {L"WIND", L"*day", 3, {{1, 2}, {2, 4}, {3, 3}}},
    {L"BARO", L"*day", 1, {{8, 2}}},
    {L"RAIN", L"*day", 1, {{9, 3}}},
};

constexpr size_t CountEntries() {
    size_t n = 0;
    for (const GroupRow& g : kTable) n += g.entryCount;
    return n;
}
static_assert(CountEntries() == CDayFileTable::kEntryCount);

}  // namespace

std::wstring CDayFileGroup::FindNewestFile(WIN32_FIND_DATAW* found) const noexcept {
    // Without a data folder the pattern would be searched relative to the current folder.
    if (m_strFolder.empty()) return {};
    try {
        const std::wstring pattern = m_strFolder + m_strMask + L"." + L"csv";
        WIN32_FIND_DATAW entry;
        HANDLE h = FindFirstFileW(pattern.c_str(), &entry);
        if (h == INVALID_HANDLE_VALUE) return {};
        WIN32_FIND_DATAW kept = entry;
        // Only a strictly later time replaces: on a tie the first enumerated stays.
        while (FindNextFileW(h, &entry))
            if (CompareFileTime(&entry.ftLastWriteTime, &kept.ftLastWriteTime) == 1) kept = entry;
        FindClose(h);
        std::wstring name = kept.cFileName;
        if (found) *found = kept;
        return name;
    } catch (...) {
        return {};
    }
}

CDayFileTable::~CDayFileTable() { RemoveAll(); }

HRESULT CDayFileTable::Build() noexcept {
    RemoveAll();
    const bool noFolder = m_strRootFolder.empty();
    std::wstring& root = m_strRootFolder;
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    while (!root.empty() && root.back() == L'/') root.pop_back();
    HRESULT hr = cl::Safe([&] {
        AppendTable(noFolder);
        return S_OK;
    });
    if (FAILED(hr)) RemoveAll();
    return hr;
}

void CDayFileTable::AppendTable(bool noFolder) {
    m_entries.reserve(kEntryCount);  // the push_backs below cannot throw
    for (const GroupRow& row : kTable) {
        auto group = std::make_unique<CDayFileGroup>();
        group->m_strSubfolder = row.subfolder;
        group->m_strMask = row.mask;
        if (!noFolder) group->m_strFolder = m_strRootFolder + L"\\" + row.subfolder + L"\\";
        CDayFileGroup* shared = group.get();
        for (size_t i = 0; i < row.entryCount; ++i) {
            m_entries.push_back(
                new DayFileColumn{shared, row.entries[i].sensorId, row.entries[i].column});
            // From its first entry on, RemoveAll frees the group.
            if (i == 0) (void)group.release();
        }
    }
}

void CDayFileTable::RemoveAll() noexcept {
    // Build makes at most kEntryCount entries, so as many distinct groups at most.
    std::array<CDayFileGroup*, kEntryCount> groups{};
    size_t groupCount = 0;
    for (DayFileColumn*& entry : m_entries) {
        if (!entry) continue;
        CDayFileGroup* g = entry->m_pGroup;
        if (g && !ContainsGroup(g, std::span(groups.data(), groupCount)) &&
            groupCount < groups.size())
            groups[groupCount++] = g;
        delete entry;
        entry = nullptr;
    }
    for (size_t i = 0; i < groupCount; ++i) delete groups[i];
    std::vector<DayFileColumn*>().swap(m_entries);
}

bool CDayFileTable::ContainsGroup(const CDayFileGroup* group,
                                  std::span<CDayFileGroup* const> groups) noexcept {
    for (const CDayFileGroup* g : groups)
        if (g == group) return true;
    return false;
}

const DayFileColumn* CDayFileTable::Find(int32_t sensorId) const noexcept {
    for (const DayFileColumn* entry : m_entries)
        if (entry && entry->m_nSensorId == sensorId) return entry;
    return nullptr;
}

bool CDayFileTable::FindColumn(int32_t sensorId, const DayFileColumn** entry) const noexcept {
    const DayFileColumn* e = Find(sensorId);
    if (!e) return false;
    if (entry) *entry = e;
    return true;
}

std::wstring CDayFileTable::GetNewestFilePath(int32_t sensorId,
                                              WIN32_FIND_DATAW* found) const noexcept {
    const DayFileColumn* entry = Find(sensorId);
    if (!entry || !entry->m_pGroup) return {};
    try {
        WIN32_FIND_DATAW newest;
        const std::wstring name = entry->m_pGroup->FindNewestFile(&newest);
        std::wstring path = entry->m_pGroup->m_strFolder + name;
        if (!name.empty() && found) *found = newest;
        return path;
    } catch (...) {
        return {};  // no path: no file
    }
}

std::wstring CDayFileTable::GetValueText(int32_t sensorId) const noexcept {
    const DayFileColumn* entry = Find(sensorId);
    if (!entry || !entry->m_pGroup || entry->m_nColumn < 0) return {};
    const std::vector<std::wstring*>& values = entry->m_pGroup->m_rowValues;
    if (size_t(entry->m_nColumn) >= values.size() || !values[size_t(entry->m_nColumn)]) return {};
    try {
        return *values[size_t(entry->m_nColumn)];
    } catch (...) {
        return {};
    }
}
