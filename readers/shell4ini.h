// The per-manager station data reader: SetSource(kind, path) once, then GetValue(section, key,
// default) per GPI and poll. Each call reads the station's file anew; nothing is cached. One
// reader is used by one thread at a time. No exception leaves GetValue or a line function.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/station_kind.h"
#include "readers/ini.h"


class CShell4Ini : public CIni {
public:
    // What the Keeper rule returns for "nothing found" (equal to the managers' default).
    static constexpr double kNoValue = -1000000001.0;

    CShell4Ini();
    ~CShell4Ini() override;

    void SetSource(StationKind kind, std::wstring path);
    void SetPath(std::wstring path);
    void SetKind(StationKind kind);
    StationKind Kind() const { return m_nKind; }
    const std::wstring& Path() const { return m_strPath; }

    double GetValue(const wchar_t* section, const wchar_t* key, double def);

    static bool HasNoDigit(std::wstring text);
    static bool TakeChunk(uint32_t* remaining, uint32_t* chunk, uint32_t maximum);

    // Line functions (the column readers pass m_strPath).
    int CountLines();
    std::wstring GetFirstLine(std::wstring path);
    std::wstring GetLastLine(std::wstring path);
    std::wstring GetLastTimeHeaderLine(std::wstring path);

    // Column readers, one per kind.
    double GetValueDavisInstruments(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientific(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientificWOS(const wchar_t* section, const wchar_t* key, double def);
    double GetValueEasyWeather(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientificWD(const wchar_t* section, const wchar_t* key, double def);
    static std::wstring NextToken(std::wstring& line, const std::wstring& separator);
    static std::wstring GetColumn(std::wstring line, uint32_t index, const std::wstring& separator);

    // Compass points.
    static int HasCompassLetter(const std::wstring& text);
    static int CountChar(const std::wstring& text, wchar_t c);
    static int IsCompassDirection(const std::wstring& text);
    static int CompassToDegrees(std::wstring& text);

    // Title lines and the WMR200 sensor names.
    static int IsTimeHeaderLine(const std::wstring& text);
    static int IsWMR200Name(const std::wstring& name);
    static std::wstring GetWMR200ColumnTitle(const std::wstring& name);
    static std::wstring NextTokenDoubleSpace(std::wstring& line);
    static int FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName);
    int GetWMR200ColumnIndex(const std::wstring& sensorName, BSTR* text);

    // Keeper file: the number before the last degree sign that ends a line.
    double GetValueKeeper(const wchar_t* section, const wchar_t* key, double def);
    // Over memory: finds the last tail (a digit, then B0 0D 0A) at or above lowest; its index of
    // B0, or -1.
    static ptrdiff_t FindDegreeTail(const BYTE* bytes, size_t count, size_t lowest);
    // The whole buffer as a Keeper file: true and *out when a tail was found.
    static bool ParseDegreeTail(double* out, const BYTE* bytes, size_t count);
    static double ParseNumberBackward(const BYTE* bytes, size_t count);
    // Like ParseNumberBackward; *startOpen is set when the number may go on before bytes[0].
    static double ParseNumberBackwardEx(const BYTE* bytes, size_t count, bool* startOpen);
    static double DigitsToNumber(const BYTE* bytes, size_t count);

private:
    double GetValueIni(const wchar_t* section, const wchar_t* key, double def);
    double ConvertField(std::wstring field, double def, bool compass);
    double LastLineColumn(const wchar_t* section, double def, const wchar_t* separator,
                          bool commas, bool compass, bool needMoreThanTwoBreaks);

    StationKind m_nKind = StationKinds::HeavyWeather;
    std::wstring m_strPath;
};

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
