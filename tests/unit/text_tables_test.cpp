// The native build's side of the text seam stands for the system: its tables must give what
// GetStringTypeW and MultiByteToWideChar give here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "readers/text_platform.h"
#include "readers/text_tables.h"

namespace {

TEST(TextTables, CharacterTypesAboveLatin1AreTheSystems) {
    int mismatches = 0;
    for (uint32_t u = 0x100; u <= 0xFFFF; ++u) {
        const wchar_t c = wchar_t(u);
        WORD type = 0;
        ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, &c, 1, &type));
        const uint16_t system = type & (C1_DIGIT | C1_SPACE);
        if (nimbrax::TableCharType(c) != system && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "U+" << u << ": table " << nimbrax::TableCharType(c)
                          << ", system " << system;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(nimbrax::TableCharType(L'7'), 0) << "below U+0100 the classes have their own table";
}

TEST(TextTables, CodePage1252IsTheSystems) {
    for (int b = 1; b < 256; ++b) {
        const char text[2] = {char(b), 0};
        wchar_t out[4] = {};
        ASSERT_EQ(MultiByteToWideChar(1252, 0, text, -1, out, 4), 2) << b;
        EXPECT_EQ(nimbrax::Cp1252Char(uint8_t(b)), out[0]) << std::hex << b;
    }
}

// Under the test run's locale the ANSI code page is 1252, so both sides convert alike.
TEST(TextTables, AnsiConversionMatchesTheWindowsSide) {
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    std::wstring windows;
    nimbrax::PlatformAnsiToWide(all.c_str(), windows);
    ASSERT_EQ(windows.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(windows[i], nimbrax::Cp1252Char(uint8_t(all[i]))) << i;
}

}  // namespace
