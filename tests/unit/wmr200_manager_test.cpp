// The WMR200 manager's helpers that no interface offers: the unit conversion by a day-file
// group's name, and the text of a file time.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "managers/wmr200_manager.h"

namespace {

TEST(Wmr200Manager, ConvertUnitsByTheGroupsNameInAnyLetterCase) {
    const struct {
        const wchar_t* group;  // null: an entry without a group
        double raw;
        double expected;
    } cases[] = {
        {L"BARO", 1013.25, 760.0021001785152},
        {L"baro", 1000.0, 750.0637554192106},
        {L"RAIN", 0.5, 12.7},
        {L"Rain", -2.0, -50.8},
        {L"TH", 21.5, 21.5},
        {L"WIND", 3.5, 3.5},
        {L"BAROX", 1000.0, 1000.0},
        {nullptr, 1000.0, 1000.0},
    };
    for (const auto& c : cases) {
        CDayFileGroup group;
        if (c.group) group.m_strSubfolder = c.group;
        const DayFileColumn entry{c.group ? &group : nullptr, 8, 2};
        double v = c.raw;
        CQVGPIWMRNativeMgr::ConvertUnits(v, entry);
        EXPECT_EQ(v, c.expected) << (c.group ? testing::PrintToString(std::wstring(c.group)) : "none");
    }
}

TEST(Wmr200Manager, GetStringFromFiletimeWithoutTimeZone) {
    SYSTEMTIME st{2024, 3, 5, 1, 9, 5, 7, 89};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetStringFromFiletime(ft), L"Time is: 9:5:7.89 1-3-2024");
    SYSTEMTIME late{30827, 12, 0, 31, 23, 59, 59, 999};
    ASSERT_TRUE(SystemTimeToFileTime(&late, &ft));
    EXPECT_EQ(GetStringFromFiletime(ft), L"Time is: 23:59:59.999 31-12-30827");
    // Beyond what a SYSTEMTIME can hold.
    EXPECT_EQ(GetStringFromFiletime(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}),
              L"GetStringFromFiletime FAILED!!!!");
}

}  // namespace
