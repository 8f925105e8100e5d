#include "readers/shell4ini.h"

#include <vector>

#include "readers/char_class.h"
#include "readers/number_scan.h"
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
    const std::wstring text = buffer;
    if (HasNoDigit(text)) return def;
    return nimbrax::ScanDoubleOr(text, def);
}

bool CShell4Ini::HasNoDigit(std::wstring text) {
    for (wchar_t c : text)
        if (nimbrax::IsDigit(c)) return false;
    return true;
}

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

namespace {

// Opens path and runs one line rule over it; a line too large to hold gives the fallback.
template <class Result, class Rule>
Result ReadLines(const std::wstring& path, Rule rule, Result fallback) {
    try {
        CTextFileReader reader(path.c_str());
        return rule(reader);
    } catch (...) {
        return fallback;
    }
}

}  // namespace

int CShell4Ini::CountLines() { return ReadLines(m_strPath, CountLineBreaks, -1); }

std::wstring CShell4Ini::GetFirstLine(std::wstring path) {
    return ReadLines(path, FirstNonBlankLine, std::wstring());
}

std::wstring CShell4Ini::GetLastLine(std::wstring path) {
    return ReadLines(path, LastNonBlankLine, std::wstring());
}

std::wstring CShell4Ini::GetLastTimeHeaderLine(std::wstring path) {
    return ReadLines(path, LastTimeHeaderLine, std::wstring());
}

// ---- column readers

std::wstring CShell4Ini::NextToken(std::wstring& line, const std::wstring& separator) {
    const size_t p = separator.empty() ? std::wstring::npos : line.find(separator[0]);
    if (p == std::wstring::npos) {
        std::wstring token = nimbrax::Trim(line);
        line.clear();
        return token;
    }
    std::wstring token = nimbrax::Trim(std::wstring_view(line).substr(0, p));
    line = nimbrax::Trim(std::wstring_view(line).substr(p + 1));
    return token;
}

std::wstring CShell4Ini::GetColumn(std::wstring line, uint32_t index, const std::wstring& separator) {
    for (uint32_t counter = 0;; ++counter) {
        std::wstring token = NextToken(line, separator);
        if (counter == index) return token;
        if (line.empty()) return std::wstring();
    }
}

// A field becomes the reading only when it starts with a number ("12abc" is 12; "abc7", or a
// field cut in mid-write, is none); compass points count as degrees.
double CShell4Ini::ConvertField(std::wstring field, double def, bool compass) {
    if (compass && HasCompassLetter(field) && IsCompassDirection(nimbrax::Trim(field)))
        CompassToDegrees(field);
    if (HasNoDigit(field)) return def;
    return nimbrax::ScanDoubleOr(field, def);
}

double CShell4Ini::LastLineColumn(const wchar_t* section, double def, const wchar_t* separator,
                                  bool commas, bool compass, bool needMoreThanTwoBreaks) {
    const std::wstring line = GetLastLine(m_strPath);
    const int breaks = needMoreThanTwoBreaks ? CountLines() : 0;
    if (line.empty()) return def;
    if (needMoreThanTwoBreaks && breaks <= 2) return def;
    int32_t column = nimbrax::ScanInt32(section);
    if (column < 0) column = 0;
    std::wstring field = GetColumn(line, uint32_t(column), separator);
    if (commas) {
        size_t e = field.size();
        while (e && field[e - 1] == L',') --e;
        size_t b = 0;
        while (b < e && field[b] == L',') ++b;
        field = nimbrax::Trim(std::wstring_view(field).substr(b, e - b));
    }
    return ConvertField(std::move(field), def, compass);
}

double CShell4Ini::GetValueDavisInstruments(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, L" ", false, true, false);
}

double CShell4Ini::GetValueOregonScientific(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, L",", false, false, false);
}

double CShell4Ini::GetValueEasyWeather(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, L" ", true, true, false);
}

double CShell4Ini::GetValueOregonScientificWD(const wchar_t* section, const wchar_t*, double def) {
    return LastLineColumn(section, def, L" ", false, false, true);
}

double CShell4Ini::GetValueOregonScientificWOS(const wchar_t* section, const wchar_t*, double def) {
    if (CountLines() != 2) return def;
    std::wstring line = GetFirstLine(m_strPath);
    std::vector<std::wstring> fields;
    const std::wstring comma = L",";
    while (!line.empty()) fields.push_back(NextToken(line, comma));
    const int32_t column = nimbrax::ScanInt32(section);
    if (column < 0 || size_t(column) >= fields.size()) return def;
    return ConvertField(std::move(fields[size_t(column)]), def, true);
}

// ---- compass points

namespace {

bool IsCompassLetter(wchar_t c) {
    switch (c) {
    case L'e': case L'E': case L'w': case L'W': case L's': case L'S': case L'n': case L'N': return true;
    default: return false;
    }
}

struct CompassRow {
    int n, e, s, w;
    const wchar_t* degrees;
};

const CompassRow kCompassTable[] = {
    {1, 0, 0, 0, L"0.0"},   {2, 1, 0, 0, L"22.5"},  {1, 1, 0, 0, L"45.0"},  {1, 2, 0, 0, L"67.5"},
    {0, 1, 0, 0, L"90.0"},  {0, 2, 1, 0, L"112.5"}, {0, 1, 1, 0, L"135.0"}, {0, 1, 2, 0, L"157.5"},
    {0, 0, 1, 0, L"180.0"}, {0, 0, 2, 1, L"202.5"}, {0, 0, 1, 1, L"225.0"}, {0, 0, 1, 2, L"247.5"},
    {0, 0, 0, 1, L"270.0"}, {1, 0, 0, 2, L"292.5"}, {1, 0, 0, 1, L"315.0"}, {2, 0, 0, 1, L"337.5"},
};

}  // namespace

int CShell4Ini::HasCompassLetter(const std::wstring& text) {
    for (wchar_t c : text)
        if (IsCompassLetter(c)) return 1;
    return 0;
}

int CShell4Ini::CountChar(const std::wstring& text, wchar_t c) {
    int hits = 0;
    for (size_t p = text.find(c); p != std::wstring::npos; p = text.find(c, p + 1)) ++hits;
    return hits;
}

int CShell4Ini::IsCompassDirection(const std::wstring& text) {
    if (text.empty() || text.size() > 3) return 0;
    for (wchar_t c : text)
        if (!IsCompassLetter(c)) return 0;
    return 1;
}

int CShell4Ini::CompassToDegrees(std::wstring& text) {
    const std::wstring copy = nimbrax::Trim(text);
    if (!IsCompassDirection(copy)) {
        text.clear();
        return 0;
    }
    const int n = CountChar(copy, L'N') + CountChar(copy, L'n');
    const int e = CountChar(copy, L'E') + CountChar(copy, L'e');
    const int s = CountChar(copy, L'S') + CountChar(copy, L's');
    const int w = CountChar(copy, L'W') + CountChar(copy, L'w');
    for (const auto& row : kCompassTable) {
        if (row.n == n && row.e == e && row.s == s && row.w == w) {
            text = row.degrees;
            return 1;
        }
    }
    text.clear();
    return 0;
}
