#include <gtest/gtest.h>

#include <string>

#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

constexpr double D = -1000000001.0;

struct ColumnCase {
    StationKind kind;
    std::string file;
    const wchar_t* section;
    double value;
};

void Check(const ColumnCase* cases, size_t n) {
    TempDir dir;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = cases[i];
        CShell4Ini reader;
        reader.SetSource(c.kind, dir.Write(L"data.txt", c.file));
        EXPECT_EQ(reader.GetValue(c.section, L"unused", D), c.value)
            << "kind " << c.kind << " file " << testing::PrintToString(c.file) << " section "
            << testing::PrintToString(std::wstring(c.section));
    }
}

// A header line, then the data line as the last line.
std::string Last(const std::string& line) { return "head er\r\n" + line + "\r\n\r\n  \r\n"; }
// Kind 7 wants more than two line breaks.
std::string Wd(const std::string& line) { return "a\nb\n" + line + "\n"; }

TEST(ColumnReaders, DavisSpaceSeparated) {
    const ColumnCase cases[] = {
        {1, Last("12.5 3.0 NNE 1013.2"), L"0", 12.5},
        {1, Last("12.5 3.0 NNE 1013.2"), L"2", 22.5},
        {1, Last("12.5 3.0 NNE 1013.2"), L"3", 1013.2},
        {1, Last("12.5 3.0 NNE 1013.2"), L"4", D},   // past the last field
        {1, Last("12.5 3.0 NNE 1013.2"), L"-3", 12.5},  // negative: column 0
        {1, Last("12.5 3.0 NNE 1013.2"), L" 1", 3.0},
        {1, Last("12.5 3.0 NNE 1013.2"), L"abc", 12.5},
        {1, Last("1   2"), L"1", 2.0},                // a run of spaces is one separator
        {1, Last("1\t2 3"), L"0", 1.0},               // a tab stays inside the field
        {1, Last("1\t2 3"), L"1", 3.0},
        {1, Last("5.5, 12.0, NE,"), L"2", D},         // 'NE,' is no compass point, no digit
        {1, Last("12abc 1"), L"0", 12.0},
        {1, Last("abc7 1"), L"0", D},                 // a digit, but no number at its start
        {1, Last("8.1 --- 0.0"), L"1", D},            // missing sensor
        {1, Last("8.1 N/A 0.0"), L"1", D},
        {1, Last("8.1 1.5e3 0.0"), L"1", 1500.0},     // a number, not a failed compass point
        {1, Last("8.1 2E-1 0.0"), L"1", 0.2},
        {1, Last("8.1 NN 0.0"), L"1", D},             // compass letters, but no point
        {1, Last("8.1 nnw 0.0"), L"1", 337.5},
        {1, Last("8.1 N 0.0"), L"1", 0.0},            // north is a reading of 0.0
        {1, "", L"0", D},
        {1, "\r\n \t\r\n", L"0", D},
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, OregonScientificCommaSeparated) {
    const ColumnCase cases[] = {
        {2, Last("1,20.5,,65"), L"1", 20.5},
        {2, Last("1,20.5,,65"), L"2", D},   // empty field
        {2, Last("1,20.5,,65"), L"3", 65.0},
        {2, Last("1,20.5,,65"), L"7", D},
        {2, Last("1,2,"), L"2", D},
        {2, Last("1,  ,3"), L"1", D},
        {2, Last("1.5e3"), L"0", 1500.0},
        {2, Last("1,NE"), L"1", D},         // no compass conversion for this kind
        {2, Last("1,---"), L"1", D},
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, Wmr200DayFileFirstLine) {
    const std::string twoBreaks = "3.5,SSW,12\n4.0,S,10\n";
    const ColumnCase cases[] = {
        {3, twoBreaks, L"0", 3.5},
        {3, twoBreaks, L"1", 202.5},
        {3, twoBreaks, L"2", 12.0},
        {3, twoBreaks, L"3", D},
        {3, twoBreaks, L"-1", D},
        {3, "3.5,SSW,12\n4.0,S,10\nx\n", L"0", D},  // three breaks
        {3, "3.5,SSW,12\n4.0,S,10", L"0", D},       // one break
        {3, "1,2,\n\n", L"1", 2.0},
        {3, "1,2,\n\n", L"2", D},                   // the list holds two fields
        {3, "1,,3\r\n\r\n", L"1", D},
        {3, "1,1.5e3,N/A\n\n", L"1", 1500.0},
        {3, "1,1.5e3,N/A\n\n", L"2", D},
        {3, "\n\n", L"0", D},
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, EasyWeatherCommasAroundFields) {
    const ColumnCase cases[] = {
        {6, Last("5.5, 12.0, NE,"), L"0", 5.5},
        {6, Last("5.5, 12.0, NE,"), L"1", 12.0},
        {6, Last("5.5, 12.0, NE,"), L"2", 45.0},   // commas go before the compass test
        {6, Last("5.5, 12.0, NE,"), L"3", D},
        {6, Last("12,5"), L"0", 12.0},              // inner comma kept, ends the number
        {6, Last(",,-4.5,, 1"), L"0", -4.5},
        {6, Last("1 ,--, 2"), L"1", D},
        {6, Last("1 2E-1, 2"), L"1", 0.2},
        {6, Last("1 ,,, 2"), L"1", D},
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, Wmr300NeedsMoreThanTwoBreaks) {
    const ColumnCase cases[] = {
        {7, Wd("18.2 45 1012.8"), L"0", 18.2},
        {7, Wd("18.2 45 1012.8"), L"1", 45.0},
        {7, Wd("18.2 45 1012.8"), L"3", D},
        {7, "b\n18.2 45 1012.8\n", L"0", D},    // two breaks
        {7, Wd("18.2 1.5e3 N"), L"1", 1500.0},
        {7, Wd("18.2 1.5e3 N"), L"2", D},        // no compass conversion for this kind
        {7, "a\r\nb\r\nc\r\n\r\n", L"0", D},
    };
    Check(cases, std::size(cases));
}

// A station program rewrites its file every few seconds: a field cut in mid-write, or one with a
// digit but no number at its start, is no reading in any kind; one that starts with a number
// keeps that number.
TEST(ColumnReaders, FieldWithoutANumberAtItsStartGivesTheDefault) {
    const struct {
        const char* field;
        double value;
    } fields[] = {
        {"abc7", D}, {"\"21.", D}, {"\"2", D}, {"-.5x", -0.5}, {"+.", D}, {"-x1", D},
        {".e1", D},  {"12abc", 12.0}, {"21.", 21.0}, {"7,", 7.0},
    };
    for (const auto& f : fields) {
        const std::string v = f.field;
        const ColumnCase cases[] = {
            {1, Last("1 " + v), L"1", f.value},
            {2, Last("1," + v), L"1", f.value},
            {3, "1," + v + ",2\n\n", L"1", f.value},
            {6, Last("1 " + v), L"1", f.value},
            {7, Wd("1 " + v), L"1", f.value},
        };
        SCOPED_TRACE(v);
        Check(cases, std::size(cases));
    }
}

TEST(ColumnReaders, ColumnNumberOutOfRange) {
    const ColumnCase cases[] = {
        {1, Last("7 8"), L"-99999999999", 7.0},
        {1, Last("7 8"), L"99999999999", D},
        {2, Last("7,8"), L"-99999999999", 7.0},
        {2, Last("7,8"), L"99999999999", D},
        {6, Last("7 8"), L"-2147483649", 7.0},
        {6, Last("7 8"), L"2147483648", D},
        {7, Wd("7 8"), L"-99999999999", 7.0},
        {7, Wd("7 8"), L"99999999999", D},
        {3, "7,8\n\n", L"99999999999", D},
        {3, "7,8\n\n", L"-99999999999", D},
    };
    Check(cases, std::size(cases));
}

// A line of a million fields: the split walks it once (it used to copy the rest of the line at
// every field, hours of work for a line of 2 MB, while the manager's worker hung on it).
TEST(ColumnReaders, LineOfAMillionFields) {
    std::string commas, blanks;
    for (int i = 0; i < 1000000; ++i) {
        commas += "1,";
        blanks += "1 ";
    }
    commas += "42.5";
    blanks += "42.5";
    const ColumnCase cases[] = {
        {3, commas + "\r\n\r\n", L"1000000", 42.5},
        {3, commas + "\r\n\r\n", L"1000001", D},
        {2, Last(commas), L"1000000", 42.5},
        {2, Last(commas), L"2000000000", D},
        {1, Last(blanks), L"1000000", 42.5},
        {6, Last(blanks), L"999999", 1.0},
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, MissingOrLockedFileGivesTheDefault) {
    TempDir dir;
    for (StationKind kind : {1, 2, 3, 6, 7}) {
        CShell4Ini reader;
        reader.SetSource(kind, dir.File(L"none.txt"));
        EXPECT_EQ(reader.GetValue(L"0", L"", D), D) << kind;
    }
    const std::wstring path = dir.Write(L"held.txt", "a\nb\n1 2\n");
    testsupport::HeldOpen writer(path);
    ASSERT_TRUE(writer.ok());
    for (StationKind kind : {1, 2, 6, 7}) {
        CShell4Ini reader;
        reader.SetSource(kind, path);
        EXPECT_EQ(reader.GetValue(L"0", L"", D), D) << kind;
    }
}

// Last lines of two WeatherLink downld02.txt exports (fixed-width, runs of spaces, CR LF).
TEST(ColumnReaders, DavisWeatherLinkExports) {
    const std::string header =
        "                  Temp     Hi    Low   Out    Dew  Wind  Wind   Wind    Hi    Hi   Wind\r\n"
        "  Date    Time     Out   Temp   Temp   Hum    Pt. Speed   Dir    Run Speed   Dir  Chill\r\n"
        "-------------------------------------------------------------------------------------\r\n";
    const std::string calm =
        " 5/09/14  22:50    8.7    8.7    8.7    96    8.1   0.0   ---   0.00   0.0   ---    8.7    8.9"
        "    8.9    ---  1013.0  0.00   0.0     0     0.00      0     0.0  0.00   0.0   0.067   0.000   23.9"
        "    37    8.3   23.3    0.00   228    1    100.0   10 \r\n";
    const std::string windy =
        "13/02/21  19:20    7.7    7.8    7.7    87    5.7   8.0   WNW  1.34  14.5   WNW    6.3    7.7    6.3"
        "    3.9  1029.6  0.00   0.0     0     0.00      0     0.0  0.00   0.0   0.074   0.000   13.3    65"
        "    6.8   12.7    0.00   234    1    100.0   10 \n";
    const ColumnCase cases[] = {
        {1, header + calm, L"2", 8.7},
        {1, header + calm, L"5", 96.0},
        {1, header + calm, L"8", D},      // calm: no wind direction
        {1, header + calm, L"15", D},     // no THSW index
        {1, header + calm, L"16", 1013.0},
        {1, header + calm, L"35", 10.0},
        {1, header + calm, L"36", D},
        {1, header + windy, L"8", 292.5},
        {1, header + windy, L"11", 292.5},
        {1, header + windy, L"16", 1029.6},
        {1, header + windy, L"0", 13.0},  // a date reads as its leading number
    };
    Check(cases, std::size(cases));
}

TEST(ColumnReaders, Splitting) {
    const struct { std::wstring line; uint32_t index; std::wstring sep; std::wstring field; } cases[] = {
        {L"a b  c", 2, L" ", L"c"},
        {L"a b  c", 3, L" ", L""},
        {L"a,,c", 1, L",", L""},
        {L"a, ,c", 2, L",", L"c"},
        {L"a,b,", 2, L",", L""},
        {L" a ", 0, L",", L"a"},
        {L"", 0, L" ", L""},
        {L"x\ty z", 0, L" ", L"x\ty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CShell4Ini::GetColumn(c.line, c.index, c.sep), c.field) << testing::PrintToString(c.line);
    std::wstring line = L" 1 ,  2 , ";
    EXPECT_EQ(CShell4Ini::NextToken(line, L","), L"1");
    EXPECT_EQ(line, L"2 ,");
    EXPECT_EQ(CShell4Ini::NextToken(line, L","), L"2");
    EXPECT_EQ(line, L"");
}

TEST(CompassPoints, Conversion) {
    const struct { std::wstring before, after; int result; } cases[] = {
        {L"N", L"0.0", 1},       {L"NNE", L"22.5", 1},   {L"NE", L"45.0", 1},   {L"ENE", L"67.5", 1},
        {L"E", L"90.0", 1},      {L"ESE", L"112.5", 1},  {L"SE", L"135.0", 1},  {L"SSE", L"157.5", 1},
        {L"S", L"180.0", 1},     {L"SSW", L"202.5", 1},  {L"SW", L"225.0", 1},  {L"WSW", L"247.5", 1},
        {L"W", L"270.0", 1},     {L"WNW", L"292.5", 1},  {L"NW", L"315.0", 1},  {L"NNW", L"337.5", 1},
        {L"nne", L"22.5", 1},    {L"ENN", L"22.5", 1},   {L"SEE", L"112.5", 1}, {L"NWW", L"292.5", 1},
        {L" sw ", L"225.0", 1},  {L"w", L"270.0", 1},
        {L"NS", L"", 0},         {L"EW", L"", 0},        {L"NN", L"", 0},       {L"NNN", L"", 0},
        {L"NSE", L"", 0},        {L"NNNE", L"", 0},      {L"N/A", L"", 0},      {L"1.5e3", L"", 0},
        {L"NE,", L"", 0},        {L"", L"", 0},          {L"N E", L"", 0},
    };
    for (const auto& c : cases) {
        std::wstring text = c.before;
        EXPECT_EQ(CShell4Ini::CompassToDegrees(text), c.result) << testing::PrintToString(c.before);
        EXPECT_EQ(text, c.after) << testing::PrintToString(c.before);
    }
    EXPECT_EQ(CShell4Ini::HasCompassLetter(L"12.5"), 0);
    EXPECT_EQ(CShell4Ini::HasCompassLetter(L"1e3"), 1);
    EXPECT_EQ(CShell4Ini::IsCompassDirection(L" N"), 0);  // not trimmed
    EXPECT_EQ(CShell4Ini::IsCompassDirection(L"sSw"), 1);
    EXPECT_EQ(CShell4Ini::CountChar(L"NnNN", L'N'), 3);
    EXPECT_EQ(CShell4Ini::CountChar(L"", L'N'), 0);
}

}  // namespace
