#include <string>

#include "readers/char_class.h"
#include "readers/shell4ini.h"

namespace {

// Matching order: a title that begins like a shorter one stands before it.
const wchar_t* const kKnownTitles[] = {
    L"Time",     L"Wind Dir", L"Wind Spd", L"Wind Gust", L"Wind Chill", L"Hum In",
    L"Hum Ch 1", L"Hum Ch 2", L"Hum Ch 3", L"Humidity",  L"Temp In",    L"Temp Ch 1",
    L"Temp Ch 2", L"Temp Ch 3", L"Temp",   L"Raw Barom", L"Tot Rain",   L"Dew Point",
};

struct Wmr200Title {
    const wchar_t* name;
    const wchar_t* title;
};

const Wmr200Title kWmr200Titles[] = {
    {L"WMR200_temp_out_C", L"Temp"},
    {L"WMR200_temp_in_C", L"Temp In"},
    {L"WMR200_windchill_deg_C", L"Wind Chill"},
    {L"WMR200_wind_speed_mps", L"Wind Spd"},
    {L"WMR200_wind_direction", L"Wind Dir"},
    {L"WMR200_wind_gust", L"Wind Gust"},
    {L"WMR200_humidity_out_percent", L"Humidity"},
    {L"WMR200_humidity_in_percent", L"Hum In"},
    {L"WMR200_pressure_mmHg", L"Raw Barom"},
    {L"WMR200_rain_total_mm", L"Tot Rain"},
    {L"WMR200_dew_point_out_C", L"Dew Point"},
};

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

CHeaderTitleParser::CHeaderTitleParser() { InitKnownTitles(); }

CHeaderTitleParser::CHeaderTitleParser(const std::wstring& line) {
    InitKnownTitles();
    SetLine(line);
}

CHeaderTitleParser::~CHeaderTitleParser() = default;

void CHeaderTitleParser::InitKnownTitles() {
    for (const wchar_t* t : kKnownTitles) m_knownTitles.emplace_back(t);
}

bool CHeaderTitleParser::SetLine(const std::wstring& line) {
    m_strLine = line;
    const bool ok = Parse() != 0;
    if (!ok) m_strLine.clear();
    return ok;
}

int CHeaderTitleParser::Parse() {
    std::wstring rest = nimbrax::Trim(m_strLine);
    m_titles.clear();
    while (!rest.empty()) {
        std::wstring title = TakeNextTitle(rest);
        if (title.empty()) {
            m_titles.clear();
            return 0;
        }
        m_titles.push_back(std::move(title));
    }
    return 1;
}

std::wstring CHeaderTitleParser::TakeNextTitle(std::wstring& rest) const {
    rest = nimbrax::Trim(rest);
    for (const auto& known : m_knownTitles) {
        if (StartsWith(rest, known)) {
            rest = nimbrax::Trim(std::wstring_view(rest).substr(known.size()));
            return known;
        }
    }
    return std::wstring();
}

int CHeaderTitleParser::FindTitle(const std::wstring& title) const {
    const std::wstring_view wanted = nimbrax::TrimView(title);
    for (size_t i = 0; i < m_titles.size(); ++i)
        if (nimbrax::TrimView(m_titles[i]) == wanted) return int(i);
    return -1;
}

int CShell4Ini::IsTimeHeaderLine(const std::wstring& text) {
    return StartsWith(nimbrax::TrimView(text), L"Time") ? 1 : 0;
}

int CShell4Ini::IsWMR200Name(const std::wstring& name) { return StartsWith(name, L"WMR200") ? 1 : 0; }

std::wstring CShell4Ini::GetWMR200ColumnTitle(const std::wstring& name) {
    const std::wstring_view wanted = nimbrax::TrimView(name);
    if (wanted.empty()) return std::wstring();
    for (const auto& row : kWmr200Titles)
        if (wanted == row.name) return row.title;
    return std::wstring();
}

std::wstring CShell4Ini::NextTokenDoubleSpace(std::wstring& line) {
    line = nimbrax::Trim(line);
    if (line.empty()) return std::wstring();
    const size_t p = line.find(L"  ");
    if (p == std::wstring::npos) {
        std::wstring field = std::move(line);
        line.clear();
        return field;
    }
    std::wstring field = line.substr(0, p);
    line = nimbrax::Trim(std::wstring_view(line).substr(p));
    return field;
}

int CShell4Ini::FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName) {
    std::wstring rest = nimbrax::Trim(line);
    const std::wstring name = nimbrax::Trim(fieldName);
    if (rest.empty() || name.empty()) return -1;
    for (int index = 0; !rest.empty(); ++index)
        if (NextTokenDoubleSpace(rest) == name) return index;
    return -1;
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
