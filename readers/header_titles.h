// Title lines and the WMR200 sensor names, over text in memory: the known column titles of a
// title line ("Time  Wind Dir  Temp ..."), fields separated by two spaces, a sensor name's
// column title. CShell4Ini offers them as its own (shell4ini.h). No platform call here but the
// text seam (text_platform.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nimbrax {

// 1 when the trimmed text begins with "Time".
int IsTimeHeaderLine(const std::wstring& text);
// 1 when the name, not trimmed, begins with "WMR200".
int IsWMR200Name(const std::wstring& name);
// The column title of the trimmed sensor name; empty for an unknown one.
std::wstring GetWMR200ColumnTitle(const std::wstring& name);
// The next field of a line whose fields are separated by two spaces; the line keeps the rest.
std::wstring NextTokenDoubleSpace(std::wstring& line);
// The index of the field in the line (fields separated by two spaces), or -1.
int FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName);

}  // namespace nimbrax

// The known column titles of a title line ("Time  Wind Dir  Temp ...").
class CHeaderTitleParser {
public:
    CHeaderTitleParser();
    explicit CHeaderTitleParser(const std::wstring& line);
    ~CHeaderTitleParser();

    void InitKnownTitles();
    bool SetLine(const std::wstring& line);
    int Parse();
    std::wstring TakeNextTitle(std::wstring& rest) const;
    int FindTitle(const std::wstring& title) const;
    bool IsEmpty() const { return m_titles.empty(); }
    size_t TitleCount() const { return m_titles.size(); }
    const std::wstring& Title(size_t i) const { return m_titles[i]; }
    const std::wstring& Line() const { return m_strLine; }

private:
    std::wstring m_strLine;
    std::vector<std::wstring> m_knownTitles;
    std::vector<std::wstring> m_titles;
};
