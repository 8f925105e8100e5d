#include "readers/shell4ini.h"

#include <climits>

#include "readers/column_rules.h"
#include "readers/file_bytes.h"
#include "readers/line_scan.h"
#include "readers/text_file_reader.h"

CShell4Ini::CShell4Ini() = default;
CShell4Ini::~CShell4Ini() = default;

void CShell4Ini::SetSource(StationKind kind, std::wstring path) {
    m_nKind = kind;
    SetPath(std::move(path));
}

void CShell4Ini::SetPath(std::wstring path) {
    m_strPath = std::move(path);
    if (m_nKind == StationKinds::HeavyWeather) SetPathName(m_strPath.c_str());
}

void CShell4Ini::SetKind(StationKind kind) { m_nKind = kind; }

double CShell4Ini::GetValue(const wchar_t* section, const wchar_t* key, double def) {
    try {
        switch (m_nKind) {
        case StationKinds::HeavyWeather: return GetValueIni(section, key, def);
        case StationKinds::DavisInstruments: return GetValueDavisInstruments(section, key, def);
        case StationKinds::OregonScientific: return GetValueOregonScientific(section, key, def);
        case StationKinds::OregonScientificWD: return GetValueOregonScientificWD(section, key, def);
        case StationKinds::OregonScientificWOS: return GetValueOregonScientificWOS(section, key, def);
        case StationKinds::Keeper: return GetValueKeeper(section, key, def);
        case StationKinds::EasyWeather: return GetValueEasyWeather(section, key, def);
        default: return def;  // no rule for this kind: nothing was read
        }
    } catch (...) {
        return def;
    }
}

// One bounded read of the value's first 64 characters: the digit test and the conversion see the
// same text, and a value of any length costs no more. Text that does not start with a number
// (a value cut in mid-write, such as "2 or "21., or text such as abc7) is no reading.
double CShell4Ini::GetValueIni(const wchar_t* section, const wchar_t* key, double def) {
    wchar_t buffer[65] = {};
    GetString(section, key, buffer, 64, nullptr);
    return nimbrax::NumberAtStart(buffer, def);
}

bool CShell4Ini::HasNoDigit(std::wstring text) { return nimbrax::HasNoDigit(text); }

bool CShell4Ini::TakeChunk(uint32_t* remaining, uint32_t* chunk, uint32_t maximum) {
    if (maximum < *remaining) {
        *chunk = maximum;
        *remaining -= maximum;
        return false;
    }
    *chunk = *remaining;
    *remaining = 0;
    return true;
}

// ---- line functions

struct CShell4Ini::ScannedFile {
    ScannedFile(const std::wstring& p, const std::atomic<bool>* stop)
        : path(p), file(path.c_str(), stop), scan(file) {}
    std::wstring path;
    CFileBytes file;
    nimbrax::LineScan scan;
};

void CShell4Ini::BeginPoll() {
    m_polled.clear();
    m_bPolling = true;
}

void CShell4Ini::EndPoll() {
    m_polled.clear();
    m_bPolling = false;
}

CShell4Ini::ScannedFile& CShell4Ini::Scan(const std::wstring& path, std::unique_ptr<ScannedFile>& local) {
    if (!m_bPolling) {
        local = std::make_unique<ScannedFile>(path, m_stop);
        return *local;
    }
    for (const auto& f : m_polled)
        if (f->path == path) return *f;
    m_polled.push_back(std::make_unique<ScannedFile>(path, m_stop));
    return *m_polled.back();
}

namespace {

// Opens path and runs one line rule over it; a line too large to hold gives the fallback.
template <class Result, class Rule>
Result ReadLines(const std::wstring& path, const std::atomic<bool>* stop, Rule rule,
                 Result fallback) {
    try {
        CTextFileReader reader(path.c_str(), stop);
        return rule(reader);
    } catch (...) {
        return fallback;
    }
}

}  // namespace

bool CShell4Ini::SourceOpens() {
    // The profile-string functions share the file with readers and writers; the Keeper rule
    // shares it with nobody.
    if (m_nKind == StationKinds::HeavyWeather || m_nKind == StationKinds::Keeper) {
        const DWORD share =
            m_nKind == StationKinds::HeavyWeather ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
        HANDLE h = CreateFileW(m_strPath.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    try {
        std::unique_ptr<ScannedFile> local;
        return Scan(m_strPath, local).file.IsOpen();
    } catch (...) {
        return false;
    }
}

int CShell4Ini::CountLines() { return CountLinesUpTo(INT_MAX); }

int CShell4Ini::CountLinesUpTo(int limit) {
    try {
        std::unique_ptr<ScannedFile> local;
        return Scan(m_strPath, local).scan.CountLineBreaks(limit);
    } catch (...) {
        return -1;
    }
}

std::wstring CShell4Ini::GetFirstLine(std::wstring path) {
    try {
        std::unique_ptr<ScannedFile> local;
        return Scan(path, local).scan.FirstNonBlankLine();
    } catch (...) {
        return std::wstring();
    }
}

std::wstring CShell4Ini::GetLastLine(std::wstring path) {
    try {
        std::unique_ptr<ScannedFile> local;
        return Scan(path, local).scan.LastNonBlankLine();
    } catch (...) {
        return std::wstring();
    }
}

std::wstring CShell4Ini::GetLastTimeHeaderLine(std::wstring path) {
    return ReadLines(path, m_stop, LastTimeHeaderLine, std::wstring());
}

// ---- column readers

std::wstring CShell4Ini::NextToken(std::wstring& line, const std::wstring& separator) {
    return nimbrax::NextToken(line, separator);
}

std::wstring CShell4Ini::GetColumn(std::wstring line, uint32_t index, const std::wstring& separator) {
    return nimbrax::GetColumn(line, index, separator);
}

// One open of the file serves the line and, for kind 7, the count of its line breaks (which only
// needs to see a third one).
double CShell4Ini::LastLineColumn(const wchar_t* section, double def,
                                  const nimbrax::LastLineRule& rule) {
    std::unique_ptr<ScannedFile> local;
    nimbrax::LineScan& scan = Scan(m_strPath, local).scan;
    const std::wstring line = scan.LastNonBlankLine();
    const int breaks = rule.moreThanTwoBreaks ? scan.CountLineBreaks(3) : 0;
    // Stopped meanwhile: a long line is not split for a value nobody takes.
    if (Stopped()) return def;
    return nimbrax::LastLineValue(line, breaks, section, def, rule);
}

double CShell4Ini::GetValueDavisInstruments(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, nimbrax::kDavisInstrumentsRule);
}

double CShell4Ini::GetValueOregonScientific(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, nimbrax::kOregonScientificRule);
}

double CShell4Ini::GetValueEasyWeather(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, nimbrax::kEasyWeatherRule);
}

double CShell4Ini::GetValueOregonScientificWD(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, nimbrax::kOregonScientificWDRule);
}

double CShell4Ini::GetValueOregonScientificWOS(const wchar_t* section, const wchar_t*, double def) {
    std::unique_ptr<ScannedFile> local;
    nimbrax::LineScan& scan = Scan(m_strPath, local).scan;
    const int breaks = scan.CountLineBreaks(3);
    if (breaks != 2) return def;
    const std::wstring line = scan.FirstNonBlankLine();
    if (Stopped()) return def;
    return nimbrax::FirstLineValue(line, breaks, section, def);
}

// ---- compass points

int CShell4Ini::HasCompassLetter(const std::wstring& text) { return nimbrax::HasCompassLetter(text); }

int CShell4Ini::CountChar(const std::wstring& text, wchar_t c) { return nimbrax::CountChar(text, c); }

int CShell4Ini::IsCompassDirection(const std::wstring& text) { return nimbrax::IsCompassDirection(text); }

int CShell4Ini::CompassToDegrees(std::wstring& text) { return nimbrax::CompassToDegrees(text); }

// ---- title lines and the WMR200 sensor names

int CShell4Ini::IsTimeHeaderLine(const std::wstring& text) { return nimbrax::IsTimeHeaderLine(text); }

int CShell4Ini::IsWMR200Name(const std::wstring& name) { return nimbrax::IsWMR200Name(name); }

std::wstring CShell4Ini::GetWMR200ColumnTitle(const std::wstring& name) {
    return nimbrax::GetWMR200ColumnTitle(name);
}

std::wstring CShell4Ini::NextTokenDoubleSpace(std::wstring& line) {
    return nimbrax::NextTokenDoubleSpace(line);
}

int CShell4Ini::FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName) {
    return nimbrax::FindHeaderFieldIndex(line, fieldName);
}

int CShell4Ini::GetWMR200ColumnIndex(const std::wstring& sensorName, BSTR* text) {
    try {
        if (!text) return 0;
        if (!IsWMR200Name(sensorName)) return 1;
        const std::wstring line = GetLastTimeHeaderLine(m_strPath);
        if (line.empty()) return 0;
        CHeaderTitleParser parser(line);
        if (parser.IsEmpty()) return 0;
        const int index = parser.FindTitle(*text ? std::wstring(*text, SysStringLen(*text)) : std::wstring());
        if (index < 0) return 0;
        // The new text first: when it cannot be made, the caller keeps the old one.
        BSTR replacement = SysAllocString(std::to_wstring(index).c_str());
        if (!replacement) return 0;
        SysFreeString(*text);
        *text = replacement;
        return 1;
    } catch (...) {
        return 0;
    }
}
