// A host may set a German CRT locale in its process; no reading may change with it.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

// No case expects this value, so a reading that fell back to its default would fail the comparison
// instead of passing unseen.
constexpr double D = -1000000001.0;

class GermanLocale : public testing::Test {
protected:
    void SetUp() override {
        const char* set = setlocale(LC_ALL, "German");
        if (!set) set = setlocale(LC_ALL, "de-DE");
        ASSERT_NE(set, nullptr);
        // With a decimal comma wcstod stops at the point and gives 21. Under a locale that reads a
        // point, the tests below would pass without proving anything.
        ASSERT_EQ(wcstod(L"21.5", nullptr), 21.0) << "the locale really reads a decimal comma";
    }
    // The locale belongs to the whole process, so it must go back to C before another test runs.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(GermanLocale, EveryKindReadsAsInTheCLocale) {
    TempDir dir;
    const struct {
        StationKind kind;
        std::string file;
        const wchar_t* section;
        const wchar_t* key;
        // The comma depends on the kind, not on the locale: kind 0 reads 21,5 as 21, while kind 4
        // reads -3,5 as -3.5. The compass name NNE comes back as 22.5 degrees.
        double value;
    } cases[] = {
        {0, "[t]\r\nv=\"21.5\"\r\ne=1.5e3\r\nc=21,5\r\n", L"t", L"v", 21.5},
        {0, "[t]\r\nv=\"21.5\"\r\ne=1.5e3\r\nc=21,5\r\n", L"t", L"e", 1500.0},
        {0, "[t]\r\nv=\"21.5\"\r\ne=1.5e3\r\nc=21,5\r\n", L"t", L"c", 21.0},
        {1, "h\r\n12.5 3.25 NNE\r\n", L"1", nullptr, 3.25},
        {1, "h\r\n12.5 3.25 NNE\r\n", L"2", nullptr, 22.5},
        {2, "h\n1,20.5,,65\n", L"1", nullptr, 20.5},
        {3, "3.5,SSW,-0.75\n4.0,S,10\n", L"2", nullptr, -0.75},
        {6, "h\n5.5, 12.75, NE,\n", L"1", nullptr, 12.75},
        {7, "a\nb\n18.2 45 1012.8\n", L"2", nullptr, 1012.8},
        {4, "T=-3,5\xB0\r\n", nullptr, nullptr, -3.5},
        {1, "h\r\n\xA0" "7.5\xA0 1\r\n", L"0", nullptr, 7.5},  // no-break space in ANSI stays white space
    };
    for (const auto& c : cases) {
        CShell4Ini reader;
        reader.SetSource(c.kind, dir.Write(L"data.txt", c.file));
        EXPECT_EQ(reader.GetValue(c.section, c.key, D), c.value) << "kind " << c.kind << " " << testing::PrintToString(c.file);
    }
}

TEST_F(GermanLocale, IniNumbersWriteAndReadWithAPoint) {
    TempDir dir;
    CIni ini(dir.File(L"n.ini").c_str());
    ASSERT_TRUE(ini.WriteDouble(L"n", L"d", 3.14159, 2));
    EXPECT_EQ(ini.ReadProfileString(L"n", L"d", nullptr), L"3.14");
    EXPECT_EQ(ini.GetDouble(L"n", L"d", 0), 3.14);
    // Without a precision argument six decimals are written.
    ASSERT_TRUE(ini.WriteDouble(L"n", L"f", 1234.5));
    EXPECT_EQ(ini.ReadProfileString(L"n", L"f", nullptr), L"1234.500000");
    ASSERT_TRUE(ini.WriteDouble(L"n", L"big", -1e300, 1));
    const std::wstring big = ini.ReadProfileString(L"n", L"big", nullptr);
    // One sign, 301 digits, the point and one decimal make 304 characters, so the tail starts at
    // index 302.
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(302), L".0");  // every digit written, a point, no comma
    EXPECT_EQ(big.find(L','), std::wstring::npos);
}

}  // namespace
