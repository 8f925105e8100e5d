#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

using testsupport::HeldOpen;
using testsupport::TempDir;

constexpr double D = -1000000001.0;  // what every manager passes as the default

TEST(Shell4IniValue, IniRuleReadsOneValue) {
    TempDir dir;
    const std::string longNoDigit = std::string(64, 'x') + "5";  // its digit lies past 64 characters
    const std::string longDigit = "1" + std::string(70, 'x');
    const std::string file =
        "[outdoor_temperature]\r\n"
        "deg_C=\"21.5\"\r\n"
        "neg=-3\r\n"
        "exp=1e2\r\n"
        "comma=21,5\r\n"
        "letters=abc7\r\n"
        "dashes=---\r\n"
        "empty=\r\n"
        "spaced=   12.75  \r\n"
        "long1=" + longNoDigit + "\r\n"
        "long2=" + longDigit + "\r\n"
        "huge=1e999\r\n";
    CShell4Ini reader;
    reader.SetSource(StationKinds::HeavyWeather, dir.Write(L"currdat.lst", file));
    const struct { const wchar_t* section; const wchar_t* key; double value; } cases[] = {
        {L"outdoor_temperature", L"deg_C", 21.5},
        {L"OUTDOOR_TEMPERATURE", L"DEG_C", 21.5},  // names as the profile functions match them
        {L"outdoor_temperature", L"neg", -3.0},
        {L"outdoor_temperature", L"exp", 100.0},
        {L"outdoor_temperature", L"comma", 21.0},
        {L"outdoor_temperature", L"letters", D},  // a digit, but no number at its start
        {L"outdoor_temperature", L"dashes", D},
        {L"outdoor_temperature", L"empty", D},
        {L"outdoor_temperature", L"spaced", 12.75},
        {L"outdoor_temperature", L"long1", D},
        {L"outdoor_temperature", L"long2", 1.0},
        {L"outdoor_temperature", L"huge", HUGE_VAL},
        {L"outdoor_temperature", L"missing", D},
        {L"missing_section", L"deg_C", D},
        {nullptr, L"deg_C", D},
        {L"outdoor_temperature", nullptr, D},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reader.GetValue(c.section, c.key, D), c.value)
            << testing::PrintToString(std::wstring(c.section ? c.section : L"(null)")) << " "
            << testing::PrintToString(std::wstring(c.key ? c.key : L"(null)"));
    }
    EXPECT_EQ(reader.GetValue(L"outdoor_temperature", L"dashes", 7.0), 7.0);

    CShell4Ini missing;
    missing.SetSource(StationKinds::HeavyWeather, dir.File(L"nothing.lst"));
    EXPECT_EQ(missing.GetValue(L"outdoor_temperature", L"deg_C", D), D);
}

TEST(Shell4IniValue, SourceKindAndPaths) {
    TempDir dir;
    const std::wstring ini = dir.Write(L"currdat.lst", "[s]\r\nk=4.5\r\n");
    wchar_t held[MAX_PATH] = {};

    CShell4Ini columns;
    columns.SetSource(StationKinds::DavisInstruments, ini);
    EXPECT_EQ(columns.Path(), ini);
    EXPECT_EQ(columns.GetPathName(held, MAX_PATH), 0u) << "the INI path stays unset";
    // Switching the kind alone leaves no INI path: defaults, never the system's win.ini.
    columns.SetKind(StationKinds::HeavyWeather);
    EXPECT_EQ(columns.GetValue(L"s", L"k", D), D);
    columns.SetPath(ini);
    EXPECT_EQ(columns.GetValue(L"s", L"k", D), 4.5);

    CShell4Ini heavy;
    heavy.SetSource(StationKinds::HeavyWeather, ini);
    EXPECT_EQ(heavy.Path(), ini);
    EXPECT_EQ(heavy.GetPathName(held, MAX_PATH), ini.size());
    EXPECT_EQ(std::wstring(held), ini);
    EXPECT_EQ(heavy.GetValue(L"s", L"k", D), 4.5);
}

TEST(Shell4IniValue, KindOutsideTheTableGivesTheDefault) {
    TempDir dir;
    const std::wstring path = dir.Write(L"data.txt", "[s]\r\nk=4.5\r\n1 2 3\r\n");
    for (StationKind kind : {5, 8, -1, 1000}) {
        CShell4Ini reader;
        reader.SetSource(kind, path);
        EXPECT_EQ(reader.GetValue(L"0", L"k", D), D) << kind;
        EXPECT_EQ(reader.GetValue(L"0", L"k", 3.0), 3.0) << kind;
    }
}

TEST(Shell4IniValue, HasNoDigitAndTakeChunk) {
    const struct { std::wstring text; bool noDigit; } digits[] = {
        {L"", true}, {L"x9", false}, {L"---", true}, {L"N/A", true}, {L"\u00B2", false},
        {L"\u0663", false}, {L"abc", true},
    };
    for (const auto& c : digits) EXPECT_EQ(CShell4Ini::HasNoDigit(c.text), c.noDigit) << testing::PrintToString(c.text);

    uint32_t remaining = 10, chunk = 0;
    EXPECT_FALSE(CShell4Ini::TakeChunk(&remaining, &chunk, 4));
    EXPECT_EQ(chunk, 4u);
    EXPECT_FALSE(CShell4Ini::TakeChunk(&remaining, &chunk, 4));
    EXPECT_EQ(chunk, 4u);
    EXPECT_TRUE(CShell4Ini::TakeChunk(&remaining, &chunk, 4));
    EXPECT_EQ(chunk, 2u);
    EXPECT_EQ(remaining, 0u);
    remaining = 4;
    EXPECT_TRUE(CShell4Ini::TakeChunk(&remaining, &chunk, 4));
    EXPECT_EQ(chunk, 4u);
    EXPECT_EQ(remaining, 0u);
}

// Within one poll each data file is opened and read once: every value of the poll comes from
// that read, and the file stays open (no writer gets in) until the poll ends. Outside a poll
// nothing stays open.
TEST(Shell4IniPoll, OneReadServesEveryValueOfThePoll) {
    TempDir dir;
    const std::wstring path = dir.Write(L"davis.txt", "h e\r\n12.5 3.0 NNE\r\n\r\n");
    CShell4Ini reader;
    reader.SetSource(StationKinds::DavisInstruments, path);
    EXPECT_EQ(reader.GetValue(L"1", L"", D), 3.0);
    EXPECT_TRUE(HeldOpen(path).ok()) << "a call outside a poll leaves the file closed";
    {
        CShell4Ini::PollScope poll(reader);
        EXPECT_TRUE(HeldOpen(path).ok()) << "opened at the first read, not before";
        EXPECT_EQ(reader.GetValue(L"0", L"", D), 12.5);
        EXPECT_FALSE(HeldOpen(path).ok()) << "held for the rest of the poll";
        EXPECT_EQ(reader.GetValue(L"2", L"", D), 22.5);
        EXPECT_EQ(reader.GetLastLine(path), L"12.5 3.0 NNE");
    }
    EXPECT_TRUE(HeldOpen(path).ok()) << "closed at the end of the poll";
    dir.Write(L"davis.txt", "9 8 S\r\n");
    CShell4Ini::PollScope poll(reader);
    EXPECT_EQ(reader.GetValue(L"0", L"", D), 9.0) << "the next poll reads again";
    EXPECT_EQ(reader.GetValue(L"2", L"", D), 180.0);
}

TEST(Shell4IniPoll, AMissingFileStaysMissingForThePoll) {
    TempDir dir;
    const std::wstring path = dir.File(L"later.txt");
    CShell4Ini reader;
    reader.SetSource(StationKinds::OregonScientific, path);
    {
        CShell4Ini::PollScope poll(reader);
        EXPECT_EQ(reader.GetValue(L"0", L"", D), D);
        dir.Write(L"later.txt", "1,2\n");
        EXPECT_EQ(reader.GetValue(L"1", L"", D), D) << "this poll's read found no file";
        EXPECT_EQ(reader.CountLines(), -1);
    }
    EXPECT_EQ(reader.GetValue(L"1", L"", D), 2.0);
}

// The WMR300 worker's count and the kind 7 and kind 3 rules share the poll's read; a reader
// repointed within the poll (the WMR200 manager) keeps one read per file.
TEST(Shell4IniPoll, CountsLinesAndFilesOfOnePoll) {
    TempDir dir;
    const std::wstring wd = dir.Write(L"wd.txt", "a\nb\n18.2 45 1012.8\n");
    CShell4Ini reader;
    reader.SetSource(StationKinds::OregonScientificWD, wd);
    {
        CShell4Ini::PollScope poll(reader);
        EXPECT_EQ(reader.CountLinesUpTo(3), 3);
        EXPECT_FALSE(HeldOpen(wd).ok());
        EXPECT_EQ(reader.GetValue(L"0", L"", D), 18.2);
        EXPECT_EQ(reader.GetValue(L"1", L"", D), 45.0);
        EXPECT_EQ(reader.CountLines(), 3);
    }
    const std::wstring day1 = dir.Write(L"day1.csv", "3.5,SSW,12\n4.0,S,10\n");
    const std::wstring day2 = dir.Write(L"day2.csv", "7,8\n\n");
    reader.SetSource(StationKinds::OregonScientificWOS, day1);
    {
        CShell4Ini::PollScope poll(reader);
        EXPECT_EQ(reader.GetValue(L"1", L"", D), 202.5);
        reader.SetPath(day2);
        EXPECT_EQ(reader.GetValue(L"1", L"", D), 8.0);
        EXPECT_FALSE(HeldOpen(day1).ok());
        EXPECT_FALSE(HeldOpen(day2).ok());
        reader.SetPath(day1);
        EXPECT_EQ(reader.GetValue(L"2", L"", D), 12.0);
    }
    EXPECT_TRUE(HeldOpen(day1).ok());
    EXPECT_TRUE(HeldOpen(day2).ok());
}

}  // namespace
