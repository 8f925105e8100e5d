/*
 * Recognises weather-station column titles in text already in memory. The parser object copies a
 * fixed title table into itself, then SetLine stores a line and Parse peels known titles off its
 * front until nothing is left or something unknown turns up. The free functions at the end keep no
 * state: they classify a line or a sensor name, map the name to a title and find a field's index
 * in a line split at double spaces.
 */
#include "readers/header_titles.h"

#include <string_view>

#include "readers/char_class.h"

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

// Appends without clearing; a second call only adds duplicates behind the entries that already
// match first.
void CHeaderTitleParser::InitKnownTitles() {
    for (const wchar_t* t : kKnownTitles) m_knownTitles.emplace_back(t);
}

// A blank line succeeds with no titles, since Parse has nothing to reject; callers tell that case
// by IsEmpty.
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
        // One unknown title rejects the whole line: a partial list would give column indexes that
        // cannot be relied on.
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
    // The first match wins. If "Temp" were tried before "Temp In", the text "Temp In" would leave
    // "In", which matches nothing and fails the line.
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

namespace nimbrax {

int IsTimeHeaderLine(const std::wstring& text) {
    return StartsWith(TrimView(text), L"Time") ? 1 : 0;
}

int IsWMR200Name(const std::wstring& name) { return StartsWith(name, L"WMR200") ? 1 : 0; }

std::wstring GetWMR200ColumnTitle(const std::wstring& name) {
    const std::wstring_view wanted = TrimView(name);
    if (wanted.empty()) return std::wstring();
    for (const auto& row : kWmr200Titles)
        if (wanted == row.name) return row.title;
    return std::wstring();
}

std::wstring NextTokenDoubleSpace(std::wstring& line) {
    line = Trim(line);
    if (line.empty()) return std::wstring();
    const size_t p = line.find(L"  ");
    if (p == std::wstring::npos) {
        std::wstring field = std::move(line);
        line.clear();
        return field;
    }
    std::wstring field = line.substr(0, p);
    // Trimming the rest absorbs extra spaces, so a run of three or more still separates just two
    // fields and yields no empty one.
    line = Trim(std::wstring_view(line).substr(p));
    return field;
}

int FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName) {
    std::wstring rest = Trim(line);
    const std::wstring name = Trim(fieldName);
    if (rest.empty() || name.empty()) return -1;
    for (int index = 0; !rest.empty(); ++index)
        if (NextTokenDoubleSpace(rest) == name) return index;
    return -1;
}

}  // namespace nimbrax
