/*
 * Checks the number scanners and character tests against tables of wide strings. Doubles are
 * compared with EXPECT_EQ, without a tolerance, so a result one rounding step off fails. The
 * decimal cases fix which prefix counts as a number and how far it reaches; later ones cover
 * range, rounding and clamping. The last test changes the process locale and shows that the
 * scanners keep to the decimal point.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "readers/char_class.h"
#include "readers/number_scan.h"

namespace {

// One row: `consumed` counts wide characters, leading white space included, and is 0 when nothing
// is found; `value` is then not compared.
struct ScanCase {
    const wchar_t* text;
    bool found;
    double value;
    size_t consumed;
};

TEST(NumberScan, DecimalPrefixes) {
    const ScanCase cases[] = {
        {L"21.5", true, 21.5, 4},
        {L"-3", true, -3.0, 2},
        {L"+7", true, 7.0, 2},
        {L"1e2", true, 100.0, 3},
        {L"1.5E3", true, 1500.0, 5},
        {L"2E-1", true, 0.2, 4},
        {L"21,5", true, 21.0, 2},          // a comma ends the number
        {L"  \t12.25 C", true, 12.25, 8},  // leading white space is taken
        {L"\u00A012", true, 12.0, 3},      // no-break space is white space
        {L".5", true, 0.5, 2},
        {L"5.", true, 5.0, 2},
        {L"-.25x", true, -0.25, 4},
        {L"1e", true, 1.0, 1},             // an exponent without digits is not part of it
        {L"1e+", true, 1.0, 1},
        {L"3d2", true, 3.0, 1},            // no 'd' exponent
        {L"0x1A", true, 0.0, 1},           // no hex
        {L"007.50", true, 7.5, 6},
        {L"-0", true, -0.0, 2},
        {L"", false, 0, 0},
        {L"abc7", false, 0, 0},
        {L".", false, 0, 0},
        {L"-", false, 0, 0},
        {L"+.e5", false, 0, 0},
        {L"inf", false, 0, 0},
        {L"nan", false, 0, 0},
        {L"---", false, 0, 0},
        {L"\uFF11", false, 0, 0},          // a full-width digit is no number digit
    };
    for (const auto& c : cases) {
        // Start values that no row expects: a scan without a number must still set `used` to 0 but
        // leave `v` at -99.
        double v = -99;
        size_t used = 99;
        EXPECT_EQ(nimbrax::ScanDecimal(c.text, &v, &used), c.found) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(used, c.consumed) << testing::PrintToString(std::wstring(c.text));
        if (c.found) {
            EXPECT_EQ(v, c.value) << testing::PrintToString(std::wstring(c.text));
            // -0.0 == 0.0 holds, so only the sign bit tells whether "-0" kept its minus.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value));
        } else {
            EXPECT_EQ(v, -99) << "value untouched";
        }
    }
}

// Out of range still counts as found: too large gives a signed HUGE_VAL, too small a signed zero.
TEST(NumberScan, OutOfRangeAsWcstod) {
    double v = 0;
    ASSERT_TRUE(nimbrax::ScanDecimal(L"1e400", &v));
    EXPECT_EQ(v, HUGE_VAL);
    ASSERT_TRUE(nimbrax::ScanDecimal(L"-1e400", &v));
    EXPECT_EQ(v, -HUGE_VAL);
    // The exponent itself exceeds 32 bits; a wrapped one could turn this overflow into an ordinary
    // number.
    ASSERT_TRUE(nimbrax::ScanDecimal(L"1e99999999999", &v));
    EXPECT_EQ(v, HUGE_VAL);
    ASSERT_TRUE(nimbrax::ScanDecimal(L"1e-400", &v));
    EXPECT_EQ(v, 0.0);
    ASSERT_TRUE(nimbrax::ScanDecimal(L"-1e-99999999999", &v));
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(std::signbit(v));
    // The largest finite double and the smallest subnormal must survive: cutting off by exponent
    // too early would lose them.
    ASSERT_TRUE(nimbrax::ScanDecimal(L"1.7976931348623157e308", &v));
    EXPECT_EQ(v, 1.7976931348623157e308);
    ASSERT_TRUE(nimbrax::ScanDecimal(L"4.9406564584124654e-324", &v));
    EXPECT_EQ(v, 4.9406564584124654e-324);
}

TEST(NumberScan, LongMantissasRoundCorrectly) {
    // 1000 digits before the point: magnitude kept, digits beyond the kept ones still round.
    std::wstring big = L"1" + std::wstring(999, L'0');
    double v = 0;
    size_t used = 0;
    ASSERT_TRUE(nimbrax::ScanDecimal(big + L"e-998", &v, &used));
    EXPECT_EQ(v, 10.0);
    EXPECT_EQ(used, big.size() + 5);
    // 0.000...0001 with many zeros after the point.
    std::wstring small = L"0." + std::wstring(500, L'0') + L"1e501";
    ASSERT_TRUE(nimbrax::ScanDecimal(small, &v));
    EXPECT_EQ(v, 1.0);
    // Halfway between two doubles, decided by a digit far behind the kept ones.
    std::wstring half = L"9007199254740993" + std::wstring(800, L'0') + L"1e-801";
    ASSERT_TRUE(nimbrax::ScanDecimal(half, &v));
    EXPECT_EQ(v, 9007199254740994.0);
    std::wstring halfExact = L"9007199254740993" + std::wstring(800, L'0') + L"e-800";
    ASSERT_TRUE(nimbrax::ScanDecimal(halfExact, &v));
    EXPECT_EQ(v, 9007199254740992.0);
}

// Values beyond the range clamp to its ends, and text without a number gives 0, the same as a real
// "0".
TEST(NumberScan, Int32AsWcstol) {
    const struct { const wchar_t* text; int32_t value; } cases[] = {
        {L"8", 8}, {L" 1", 1}, {L"-3", -3}, {L"+4x", 4}, {L"abc", 0}, {L"", 0},
        {L"12.9", 12}, {L"2147483647", 2147483647}, {L"2147483648", 2147483647},
        {L"99999999999999999999", 2147483647}, {L"-2147483648", -2147483647 - 1},
        {L"-2147483649", -2147483647 - 1}, {L"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(nimbrax::ScanInt32(c.text), c.value) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(nimbrax::ScanInt32(static_cast<const wchar_t*>(nullptr)), 0);
    double v = 5;
    EXPECT_FALSE(nimbrax::ScanDecimal(static_cast<const wchar_t*>(nullptr), &v));
    EXPECT_EQ(nimbrax::ScanDoubleOr(L"x", 0.0), 0.0);
    EXPECT_EQ(nimbrax::ScanDoubleOr(L"x", -1.0), -1.0);
    EXPECT_EQ(nimbrax::ScanDoubleOr(L"2.5", -1.0), 2.5);
}

TEST(CharClass, TablesBelowAndAboveU0100) {
    for (wchar_t c : {L'\t', L'\n', L'\v', L'\f', L'\r', L' ', L'\u00A0', L'\u2003', L'\u3000'})
        EXPECT_TRUE(nimbrax::IsSpace(c)) << int(c);
    for (wchar_t c : {L'a', L'0', L'\u0085', L'\u00B2', L'_', L'\0'}) EXPECT_FALSE(nimbrax::IsSpace(c)) << int(c);
    // IsDigit is wider than the number scan: U+FF11 is a digit here, yet ScanDecimal finds no
    // number in it.
    for (wchar_t c : {L'0', L'9', L'\u00B2', L'\u00B3', L'\u00B9', L'\u0661', L'\uFF11'})
        EXPECT_TRUE(nimbrax::IsDigit(c)) << int(c);
    for (wchar_t c : {L'a', L'/', L':', L'\u00BC', L'\u00A0'}) EXPECT_FALSE(nimbrax::IsDigit(c)) << int(c);
    EXPECT_EQ(nimbrax::Trim(L" \t x y \r\n"), L"x y");
    EXPECT_TRUE(nimbrax::EqualsNoCaseAscii(L"TimE", L"time"));
    EXPECT_FALSE(nimbrax::EqualsNoCaseAscii(L"\u00C9", L"\u00E9"));  // only A..Z fold
}

TEST(NumberScan, GermanLocaleChangesNothing) {
    const char* set = setlocale(LC_ALL, "German");
    if (!set) set = setlocale(LC_ALL, "de-DE");
    ASSERT_NE(set, nullptr);
    // A control: if wcstod still took the point, the checks below would prove nothing about the
    // locale.
    ASSERT_EQ(wcstod(L"21.5", nullptr), 21.0) << "the locale really uses a decimal comma";
    double v = 0;
    EXPECT_TRUE(nimbrax::ScanDecimal(L"21.5", &v));
    EXPECT_EQ(v, 21.5);
    EXPECT_TRUE(nimbrax::ScanDecimal(L"21,5", &v));
    EXPECT_EQ(v, 21.0);
    // In German the point groups thousands, but the scan stops at it: 1, not 1000.
    EXPECT_EQ(nimbrax::ScanInt32(L"1.000"), 1);
    // The locale belongs to the whole process; left German, it would reach tests run afterwards.
    setlocale(LC_ALL, "C");
}

}  // namespace
