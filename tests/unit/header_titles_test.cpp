#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

std::vector<std::wstring> TitlesOf(const CHeaderTitleParser& p) {
    std::vector<std::wstring> titles;
    for (size_t i = 0; i < p.TitleCount(); ++i) titles.push_back(p.Title(i));
    return titles;
}

TEST(HeaderTitles, Parser) {
    const struct { std::wstring line; bool ok; std::vector<std::wstring> titles; } cases[] = {
        {L"Time  Wind Dir  Wind Spd  Temp In  Temp", true, {L"Time", L"Wind Dir", L"Wind Spd", L"Temp In", L"Temp"}},
        {L"Time Temp Humidity", true, {L"Time", L"Temp", L"Humidity"}},
        {L"Temp  Humidity", true, {L"Temp", L"Humidity"}},
        {L"Temp Ch 2 Hum Ch 3 Temp Ch 1", true, {L"Temp Ch 2", L"Hum Ch 3", L"Temp Ch 1"}},
        {L"  Dew Point\tTot Rain Raw Barom ", true, {L"Dew Point", L"Tot Rain", L"Raw Barom"}},
        {L"Time Pressure", false, {}},
        {L"Timeline", false, {}},
        {L"time", false, {}},
        {L"", true, {}},
    };
    for (const auto& c : cases) {
        CHeaderTitleParser parser;
        EXPECT_EQ(parser.SetLine(c.line), c.ok) << testing::PrintToString(c.line);
        EXPECT_EQ(TitlesOf(parser), c.titles) << testing::PrintToString(c.line);
        EXPECT_EQ(parser.IsEmpty(), c.titles.empty());
        EXPECT_EQ(parser.Line(), c.ok ? c.line : L"") << "a line that fails is not kept";
    }
    CHeaderTitleParser parser(L"Time  Wind Dir  Wind Spd  Temp In  Temp");
    EXPECT_EQ(parser.FindTitle(L"Temp"), 4);
    EXPECT_EQ(parser.FindTitle(L"Temp In"), 3);
    EXPECT_EQ(parser.FindTitle(L" Wind Spd "), 2);
    EXPECT_EQ(parser.FindTitle(L"Rain"), -1);
    EXPECT_EQ(CHeaderTitleParser().FindTitle(L"Time"), -1);

    std::wstring rest = L"  Timeline";
    EXPECT_EQ(parser.TakeNextTitle(rest), L"Time");
    EXPECT_EQ(rest, L"line");
    EXPECT_EQ(parser.TakeNextTitle(rest), L"");
    EXPECT_EQ(rest, L"line");
}

TEST(HeaderTitles, DoubleSpaceFieldsAndNames) {
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"Time  Temp  Humidity", L"Humidity"), 2);
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"Time  Temp  Humidity", L" Time "), 0);
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"Time Temp", L"Temp"), -1);
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"Time   Temp In", L"Temp In"), 1);
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"", L"Temp"), -1);
    EXPECT_EQ(CShell4Ini::FindHeaderFieldIndex(L"Temp", L"  "), -1);

    std::wstring line = L"  a b   c  ";
    EXPECT_EQ(CShell4Ini::NextTokenDoubleSpace(line), L"a b");
    EXPECT_EQ(line, L"c");
    EXPECT_EQ(CShell4Ini::NextTokenDoubleSpace(line), L"c");
    EXPECT_EQ(line, L"");
    EXPECT_EQ(CShell4Ini::NextTokenDoubleSpace(line), L"");

    const struct { std::wstring name; std::wstring title; } titles[] = {
        {L" WMR200_temp_out_C ", L"Temp"}, {L"wmr200_temp_out_c", L""}, {L"WMR200_temp_in_C", L"Temp In"},
        {L"WMR200_windchill_deg_C", L"Wind Chill"}, {L"WMR200_wind_speed_mps", L"Wind Spd"},
        {L"WMR200_wind_direction", L"Wind Dir"}, {L"WMR200_wind_gust", L"Wind Gust"},
        {L"WMR200_humidity_out_percent", L"Humidity"}, {L"WMR200_humidity_in_percent", L"Hum In"},
        {L"WMR200_pressure_mmHg", L"Raw Barom"}, {L"WMR200_rain_total_mm", L"Tot Rain"},
        {L"WMR200_dew_point_out_C", L"Dew Point"}, {L"", L""}, {L"WMR200", L""},
    };
    for (const auto& c : titles) EXPECT_EQ(CShell4Ini::GetWMR200ColumnTitle(c.name), c.title) << testing::PrintToString(c.name);

    EXPECT_EQ(CShell4Ini::IsTimeHeaderLine(L"  Time  Temp"), 1);
    EXPECT_EQ(CShell4Ini::IsTimeHeaderLine(L"time"), 0);
    EXPECT_EQ(CShell4Ini::IsTimeHeaderLine(L""), 0);
    EXPECT_EQ(CShell4Ini::IsWMR200Name(L"WMR200_wind_gust"), 1);
    EXPECT_EQ(CShell4Ini::IsWMR200Name(L" WMR200"), 0);
}

TEST(HeaderTitles, Wmr200ColumnIndexFromTheFile) {
    TempDir dir;
    CShell4Ini reader;
    reader.SetSource(StationKinds::OregonScientificWOS,
                     dir.Write(L"day.txt", "Time  Temp\r\n1 2\r\nTime  Wind Dir  Wind Spd  Temp In  Temp\r\n1 2 3 4 5\r\n"));
    const struct { const wchar_t* name; const wchar_t* in; int result; const wchar_t* out; } cases[] = {
        {L"WMR200_temp_out_C", L"Temp", 1, L"4"},
        {L"WMR200_x", L"Wind Spd", 1, L"2"},
        {L"WMR200_x", L"Rain", 0, L"Rain"},
        {L"Other", L"Temp", 1, L"Temp"},     // no WMR200 name: nothing to do
    };
    for (const auto& c : cases) {
        BSTR text = SysAllocString(c.in);
        EXPECT_EQ(reader.GetWMR200ColumnIndex(c.name, &text), c.result) << testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(std::wstring(text), c.out);
        SysFreeString(text);
    }
    EXPECT_EQ(reader.GetWMR200ColumnIndex(L"WMR200_x", nullptr), 0);

    const struct { std::string file; } noTitles[] = {{"1 2\r\n"}, {"Time Pressure\r\n"}, {"Time\r\n"}};
    for (const auto& c : noTitles) {
        reader.SetPath(dir.Write(L"other.txt", c.file));
        BSTR text = SysAllocString(L"Temp");
        EXPECT_EQ(reader.GetWMR200ColumnIndex(L"WMR200_temp_out_C", &text), 0) << c.file;
        EXPECT_EQ(std::wstring(text), L"Temp");
        SysFreeString(text);
    }
    reader.SetPath(dir.File(L"none.txt"));
    BSTR text = SysAllocString(L"Temp");
    EXPECT_EQ(reader.GetWMR200ColumnIndex(L"WMR200_temp_out_C", &text), 0);
    SysFreeString(text);
}

}  // namespace
