#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/ini.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

// A double-NUL list as its texts.
std::vector<std::wstring> ListOf(const wchar_t* list) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = list; *p; p += wcslen(p) + 1) out.emplace_back(p);
    return out;
}

struct IniFile {
    TempDir dir;
    std::wstring path;
    CIni ini;
    explicit IniFile(const std::string& content) : path(dir.Write(L"test.ini", content)), ini(path.c_str()) {}
};

TEST(Ini, StringsAndLengths) {
    const std::string v64(64, 'a'), v511(511, 'b'), v2000(2000, 'c');
    IniFile f("[s]\r\nv64=" + v64 + "\r\nv511=" + v511 + "\r\nv2000=" + v2000 + "\r\nq=\"21.5\"\r\nempty=\r\n");
    wchar_t buf[70];
    wmemset(buf, L'#', 70);
    EXPECT_EQ(f.ini.GetString(L"s", L"v64", buf, 64, nullptr), 64u);
    EXPECT_EQ(std::wstring(buf, 64), std::wstring(64, L'a'));
    EXPECT_EQ(buf[64], L'#') << "no terminator past the length";
    EXPECT_EQ(f.ini.GetString(L"s", L"v2000", nullptr, 0, nullptr), 2000u);
    EXPECT_EQ(f.ini.GetString(L"s", L"missing", buf, 10, L"dflt"), 4u);
    EXPECT_EQ(std::wstring(buf), L"dflt");
    EXPECT_EQ(f.ini.ReadProfileString(L"s", L"v511", nullptr), std::wstring(511, L'b'));
    EXPECT_EQ(f.ini.ReadProfileString(L"s", L"v2000", nullptr), std::wstring(2000, L'c'));
    EXPECT_EQ(f.ini.ReadProfileString(L"s", L"q", nullptr), L"21.5");
    EXPECT_EQ(f.ini.ReadProfileString(nullptr, L"q", L"d"), L"d");
    EXPECT_EQ(f.ini.ReadProfileString(L"s", nullptr, nullptr), L"");
    EXPECT_EQ(f.ini.GetChar(L"s", L"q", L'x'), L'2');
    EXPECT_EQ(f.ini.GetChar(L"s", L"empty", L'x'), L'x');
}

// The platform strips a closing quote only when the buffer has room past it, and a cut read
// gives size - 1: around each buffer size the reads tried (64 + 2 for the bounded one, 512, 1024,
// ... for the whole one) the value still comes back whole, or cut to exactly its first 64.
TEST(Ini, WholeAndBoundedReadsAgreeAtEveryBufferEdge) {
    std::string file = "[s]\r\n";
    std::vector<std::pair<std::string, std::wstring>> values;  // key, value as read
    for (size_t n : {1, 62, 63, 64, 65, 66, 67, 509, 510, 511, 512, 513, 1021, 1022, 1023, 1024, 1025}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text.push_back(char('a' + i % 26));
        for (bool quoted : {false, true}) {
            std::string key(1, quoted ? 'q' : 'p');
            key += std::to_string(n);
            file.append(key).append("=");
            if (quoted) file.append("\"").append(text).append("\"\r\n");
            else file.append(text).append("\r\n");
            values.emplace_back(key, std::wstring(text.begin(), text.end()));
        }
    }
    IniFile f(file);
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        const std::wstring k(key.begin(), key.end());
        EXPECT_EQ(f.ini.ReadProfileString(L"s", k.c_str(), nullptr), value);
        EXPECT_EQ(f.ini.GetString(L"s", k.c_str(), nullptr, 0, nullptr), value.size());
        wchar_t buf[65] = {};
        const DWORD n = f.ini.GetString(L"s", k.c_str(), buf, 64, nullptr);
        EXPECT_EQ(std::wstring(buf, n), value.substr(0, 64));
        EXPECT_EQ(f.ini.GetChar(L"s", k.c_str(), L'#'), L'a');
    }
}

TEST(Ini, TypedReads) {
    IniFile f("[n]\r\nd=7.25\r\nc=7,25\r\nneg=-5\r\nhex=ff\r\nhex0x=0x1F\r\nbin=101\r\noct=17\r\nbig=99999999999\r\n"
              "yes=YES\r\nzero=0\r\ntwelve=12\r\nword=maybe\r\nblock=0A1b\r\nbad=0A1G\r\nodd=0A1\r\n");
    EXPECT_EQ(f.ini.GetDouble(L"n", L"d", -1), 7.25);
    EXPECT_EQ(f.ini.GetDouble(L"n", L"c", -1), 7.0);
    EXPECT_EQ(f.ini.GetDouble(L"n", L"absent", -1), -1.0);
    EXPECT_EQ(f.ini.GetDouble(L"n", L"word", -1), 0.0);
    EXPECT_EQ(f.ini.GetInt(L"n", L"neg", 9), -5);
    EXPECT_EQ(f.ini.GetInt(L"n", L"hex", 9, 16), 255);
    EXPECT_EQ(f.ini.GetInt(L"n", L"hex0x", 9, 16), 31);
    EXPECT_EQ(f.ini.GetInt(L"n", L"bin", 9, 2), 5);
    EXPECT_EQ(f.ini.GetInt(L"n", L"oct", 9, 8), 15);
    EXPECT_EQ(f.ini.GetInt(L"n", L"oct", 9, 3), 17) << "an unknown base reads as decimal";
    EXPECT_EQ(f.ini.GetUInt(L"n", L"big", 9), 0xFFFFFFFFu);
    EXPECT_EQ(f.ini.GetUInt(L"n", L"neg", 9), 0xFFFFFFFBu);
    EXPECT_EQ(f.ini.GetInt(L"n", L"absent", 9), 9);
    EXPECT_TRUE(f.ini.GetBool(L"n", L"yes", false));
    EXPECT_FALSE(f.ini.GetBool(L"n", L"zero", true));
    EXPECT_TRUE(f.ini.GetBool(L"n", L"twelve", false));
    EXPECT_FALSE(f.ini.GetBool(L"n", L"word", true));
    EXPECT_TRUE(f.ini.GetBool(L"n", L"absent", true));

    BYTE bytes[4] = {};
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"block", bytes, 4, 0), 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"block", bytes, 4, 1), 1u);
    EXPECT_EQ(bytes[0], 0x1B);
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"block", nullptr, 0, 0), 2u);
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"block", bytes, 4, 2), 0u);
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"bad", bytes, 4, 0), 0u);
    EXPECT_EQ(f.ini.GetDataBlock(L"n", L"odd", nullptr, 0, 0), 1u);
    EXPECT_EQ(f.ini.GetBlock8(L"n", L"block", 77), 77u) << "not 8 bytes";

    EXPECT_TRUE(CIni::StringToBool(L"true", false));
    EXPECT_FALSE(CIni::StringToBool(L"", false));
    EXPECT_TRUE(CIni::StringToBool(nullptr, true));
    for (int base : {10, 3, 0, -2}) EXPECT_EQ(CIni::ValidateBase(base), 10);
    for (int base : {2, 8, 16}) EXPECT_EQ(CIni::ValidateBase(base), base);
}

TEST(Ini, WritesRoundTrip) {
    IniFile f("");
    CIni& ini = f.ini;
    EXPECT_TRUE(ini.WriteInt(L"w", L"i10", -5));
    EXPECT_TRUE(ini.WriteInt(L"w", L"i2", 5, 2));
    EXPECT_TRUE(ini.WriteInt(L"w", L"i2zero", 0, 2));
    EXPECT_TRUE(ini.WriteInt(L"w", L"i8", 8, 8));
    EXPECT_TRUE(ini.WriteInt(L"w", L"i16", 255, 16));
    EXPECT_TRUE(ini.WriteUInt(L"w", L"u", 4000000000u));
    EXPECT_TRUE(ini.WriteBool(L"w", L"b", true));
    EXPECT_TRUE(ini.WriteDouble(L"w", L"d2", 3.14159, 2));
    EXPECT_TRUE(ini.WriteDouble(L"w", L"d0", 3.14159));
    EXPECT_TRUE(ini.WriteChar(L"w", L"ch", L'Z'));
    const BYTE data[3] = {0x00, 0xAB, 0x7F};
    EXPECT_TRUE(ini.WriteDataBlock(L"w", L"blk", data, 3));
    EXPECT_FALSE(ini.WriteDataBlock(L"w", L"blk", nullptr, 3));
    EXPECT_TRUE(ini.WriteBlock8(L"w", L"b8", 0x0123456789ABCDEFull));
    const GUID g = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_TRUE(ini.WriteBlock16(L"w", L"b16", g));
    EXPECT_FALSE(ini.WriteString(nullptr, L"k", L"v"));
    EXPECT_FALSE(ini.WriteString(L"w", nullptr, L"v"));

    const struct { const wchar_t* key; const wchar_t* text; } written[] = {
        {L"i10", L"-5"}, {L"i2", L"101"}, {L"i2zero", L"0"}, {L"i8", L"10"}, {L"i16", L"FF"},
        {L"u", L"4000000000"}, {L"b", L"1"}, {L"d2", L"3.14"}, {L"d0", L"3.141590"}, {L"ch", L"Z"},
        {L"blk", L"00AB7F"}, {L"b8", L"EFCDAB8967452301"},
    };
    for (const auto& w : written) EXPECT_EQ(ini.ReadProfileString(L"w", w.key, nullptr), w.text) << w.key;
    EXPECT_EQ(ini.GetBlock8(L"w", L"b8", 0), 0x0123456789ABCDEFull);
    EXPECT_TRUE(IsEqualGUID(ini.GetBlock16(L"w", L"b16", GUID{}), g));

    EXPECT_TRUE(ini.AppendString(L"w", L"ch", L"YX"));
    EXPECT_EQ(ini.ReadProfileString(L"w", L"ch", nullptr), L"ZYX");
    EXPECT_FALSE(ini.AppendString(L"w", L"ch", nullptr));
    EXPECT_TRUE(ini.AppendDataBlock(L"w", L"blk", data, 1));
    EXPECT_EQ(ini.ReadProfileString(L"w", L"blk", nullptr), L"00AB7F00");
    EXPECT_TRUE(ini.IncreaseInt(L"w", L"i10", 7));
    EXPECT_EQ(ini.GetInt(L"w", L"i10", 0), 2);
    EXPECT_TRUE(ini.IncreaseInt(L"w", L"new", 3));
    EXPECT_EQ(ini.GetInt(L"w", L"new", 0), 3);
    EXPECT_TRUE(ini.IncreaseUInt(L"w", L"i16", 1, 16));
    EXPECT_EQ(ini.ReadProfileString(L"w", L"i16", nullptr), L"100");
    EXPECT_TRUE(ini.IncreaseDouble(L"w", L"d2", 1.0, 1));
    EXPECT_EQ(ini.ReadProfileString(L"w", L"d2", nullptr), L"4.1");
    EXPECT_TRUE(ini.InvertBool(L"w", L"b"));
    EXPECT_FALSE(ini.GetBool(L"w", L"b", true));
}

TEST(Ini, ListsAndExistence) {
    IniFile f("[One]\r\nk1=a, ,b\r\n k2 =v\r\nnoequals\r\n=x\r\nempty=\r\n[Two]\r\nz=1\r\n");
    CIni& ini = f.ini;
    wchar_t buf[256];
    const DWORD lines = ini.GetKeyLines(L"One", buf, 256);
    EXPECT_GT(lines, 0u);
    const DWORD need = ini.GetKeyLines(L"One", nullptr, 0);
    EXPECT_EQ(need, lines + 2);
    EXPECT_EQ(ini.GetSectionNames(buf, 256), 8u);
    EXPECT_EQ(ListOf(buf), (std::vector<std::wstring>{L"One", L"Two"}));
    EXPECT_EQ(ini.GetSectionNames(nullptr, 0), 10u);

    wmemset(buf, L'#', 256);
    EXPECT_EQ(ini.GetKeyNames(L"One", buf, 256), 12u);  // "k1", "k2", "empty", each with its 0
    EXPECT_EQ(ListOf(buf), (std::vector<std::wstring>{L"k1", L"k2", L"empty"}));
    EXPECT_EQ(ini.GetKeyNames(L"One", nullptr, 0), 12u);
    wmemset(buf, L'#', 256);
    EXPECT_EQ(ini.GetKeyNames(L"One", buf, 6), 5u) << "cut to the buffer, the final 0 kept";
    EXPECT_EQ(ListOf(buf), (std::vector<std::wstring>{L"k1", L"k"}));
    EXPECT_EQ(buf[6], L'#');
    wmemset(buf, L'#', 256);
    EXPECT_EQ(ini.GetKeyNames(L"One", buf, 4), 3u);
    EXPECT_EQ(ListOf(buf), (std::vector<std::wstring>{L"k1"}));
    EXPECT_EQ(buf[4], L'#');
    EXPECT_EQ(ini.GetKeyNames(L"Missing", buf, 256), 0u);
    EXPECT_EQ(ini.GetKeyNames(nullptr, buf, 256), 0u);

    EXPECT_EQ(ini.GetArray(L"One", L"k1", buf, 256), 4u);
    EXPECT_EQ(ListOf(buf), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(ini.GetArray(L"One", L"k1", nullptr, 0), 4u);
    EXPECT_EQ(ini.GetArray(L"One", L"empty", buf, 256), 0u);

    EXPECT_TRUE(ini.SectionExists(L"one"));
    EXPECT_FALSE(ini.SectionExists(L"Three"));
    EXPECT_FALSE(ini.SectionExists(nullptr));
    EXPECT_TRUE(ini.KeyExists(L"One", L"empty"));
    EXPECT_FALSE(ini.KeyExists(L"One", L"absent"));
    EXPECT_FALSE(ini.KeyExists(nullptr, L"k1"));
}

TEST(Ini, CopyAndMove) {
    IniFile f("[A]\r\nx=1\r\ny=2\r\n[B]\r\nq=9\r\n");
    CIni& ini = f.ini;
    EXPECT_FALSE(ini.CopySection(L"A", L"a", false)) << "same name ignoring case";
    EXPECT_FALSE(ini.CopySection(L"Missing", L"C", false));
    EXPECT_FALSE(ini.CopySection(L"A", L"B", true));
    EXPECT_TRUE(ini.CopySection(L"A", L"B", false));
    EXPECT_EQ(ini.ReadProfileString(L"B", L"y", nullptr), L"2");
    EXPECT_FALSE(ini.KeyExists(L"B", L"q")) << "the destination was replaced";
    EXPECT_TRUE(ini.MoveSection(L"B", L"C", false));
    EXPECT_FALSE(ini.SectionExists(L"B"));
    EXPECT_EQ(ini.ReadProfileString(L"C", L"x", nullptr), L"1");

    EXPECT_FALSE(ini.CopyKey(L"A", L"x", L"a", L"X", false));
    EXPECT_FALSE(ini.CopyKey(L"A", L"absent", L"C", L"z", false));
    EXPECT_FALSE(ini.CopyKey(L"A", L"x", L"C", L"y", true));
    EXPECT_TRUE(ini.CopyKey(L"A", L"x", L"C", L"y", false));
    EXPECT_EQ(ini.ReadProfileString(L"C", L"y", nullptr), L"1");
    EXPECT_TRUE(ini.MoveKey(L"A", L"y", L"C", L"moved", false));
    EXPECT_FALSE(ini.KeyExists(L"A", L"y"));
    EXPECT_EQ(ini.ReadProfileString(L"C", L"moved", nullptr), L"2");
}

TEST(Ini, WithoutPathReadsDefaultsAndWritesNothing) {
    const wchar_t* key = L"nimbrax_unit_probe";
    for (int round = 0; round < 2; ++round) {
        TempDir dir;
        const std::wstring path = dir.Write(L"t.ini", "[windows]\r\nx=1\r\n");
        CIni ini;
        if (round == 1) {
            ini.SetPathName(path.c_str());
            EXPECT_EQ(ini.GetInt(L"windows", L"x", 0), 1);
            ini.SetPathName(nullptr);  // leaves an empty path
        }
        wchar_t held[8] = {L'#'};
        EXPECT_EQ(ini.GetPathName(held, 8), 0u);
        EXPECT_EQ(std::wstring(held), L"");
        EXPECT_EQ(ini.GetInt(L"windows", L"x", 7), 7);
        EXPECT_EQ(ini.ReadProfileString(L"windows", L"x", L"d"), L"d");
        EXPECT_FALSE(ini.WriteString(L"windows", key, L"1"));
        EXPECT_FALSE(ini.WriteInt(L"windows", key, 1));
        EXPECT_FALSE(ini.IncreaseInt(L"windows", key, 1));
        EXPECT_FALSE(ini.CopySection(L"windows", L"nimbrax_copy", false));
        wchar_t sys[16] = {};
        GetProfileStringW(L"windows", key, L"none", sys, 16);
        EXPECT_EQ(std::wstring(sys), L"none") << "win.ini untouched";
    }
}

TEST(Ini, StaticHelpers) {
    const struct { const wchar_t* text; const wchar_t* delim; bool trim; DWORD size; DWORD result; std::vector<std::wstring> list; } cases[] = {
        {L"a, ,b", nullptr, true, 32, 4, {L"a", L"b"}},
        {L"a, ,b", nullptr, false, 32, 6, {L"a", L" ", L"b"}},
        {L"one::two::", L"::", true, 32, 8, {L"one", L"two"}},
        {L"abcdef", L"", true, 4, 3, {L"abc"}},       // the text whole, cut; no list
        {L"abc,def", nullptr, true, 6, 4, {L"abc"}},   // "d" and the list's end would not fit
        {L"abc,def", nullptr, true, 7, 6, {L"abc", L"d"}},
        {L"", nullptr, true, 8, 0, {}},
    };
    for (const auto& c : cases) {
        wchar_t buf[40];
        wmemset(buf, L'#', 40);
        EXPECT_EQ(CIni::SplitString(c.text, buf, c.size, c.delim, c.trim), c.result) << testing::PrintToString(std::wstring(c.text));
        if (c.delim && !c.delim[0]) EXPECT_EQ(std::wstring(buf), c.list[0]);
        else EXPECT_EQ(ListOf(buf), c.list) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(buf[c.size], L'#') << "nothing written past the size";
    }
    wchar_t one[1] = {L'#'};
    EXPECT_EQ(CIni::SplitString(L"a", one, 1, nullptr, true), 0u);
    EXPECT_EQ(CIni::SplitString(nullptr, one, 1, nullptr, true), 0u);

    wchar_t bin[40];
    CIni::ToBinaryString(0, bin, 8);
    EXPECT_EQ(std::wstring(bin), L"0");
    CIni::ToBinaryString(0b101101, bin, 4);
    EXPECT_EQ(std::wstring(bin), L"1101");
    CIni::ToBinaryString(0xFFFFFFFFu, bin, 32);
    EXPECT_EQ(std::wstring(bin), std::wstring(32, L'1'));

    std::wstring t = L" \t x y \r\n";
    EXPECT_TRUE(CIni::TrimWhitespace(t));
    EXPECT_EQ(t, L"x y");
    EXPECT_FALSE(CIni::TrimWhitespace(t));
    t = L" \r\n";
    EXPECT_TRUE(CIni::TrimWhitespace(t));
    EXPECT_EQ(t, L"");
    const wchar_t range[] = L"hello";
    EXPECT_EQ(CIni::DuplicateRange(range + 1, range + 4), L"ell");
    EXPECT_FALSE(CIni::WalkStringList(nullptr, &CIni::CompareNoCaseCallback, nullptr));
}

}  // namespace
