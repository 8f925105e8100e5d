#include <gtest/gtest.h>

#include <string>

#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

constexpr double NV = CShell4Ini::kNoValue;
const std::string DEG = "\xB0\r\n";  // degree sign (ANSI), CR LF

double ReadKeeper(const TempDir& dir, const std::string& bytes, double def = NV) {
    CShell4Ini reader;
    reader.SetSource(StationKinds::Keeper, dir.Write(L"keeper.dat", bytes));
    return reader.GetValue(L"ignored", L"ignored", def);
}

TEST(KeeperReader, WorkedExample) {
    TempDir dir;
    const std::string file = "T=21,4" + DEG + "T=-3,5" + DEG + "OK\r\n";
    ASSERT_EQ(file.size(), 22u);
    EXPECT_EQ(ReadKeeper(dir, file), -3.5);
}

TEST(KeeperReader, NumberBeforeTheLastTail) {
    TempDir dir;
    const struct { std::string file; double value; } cases[] = {
        {"T=-12,5" + DEG, -12.5},
        {"T=-12,25" + DEG, -12.25},         // read whole: sign and every digit
        {"T=123456" + DEG, 123456.0},
        {"x -98765432,125" + DEG, -98765432.125},
        {"21.5" + DEG, 5.0},                // the point is no separator
        {"A,5" + DEG, 5.0},
        {"+7" + DEG, 7.0},
        {"1,2,3" + DEG, 2.3},
        {"1" + DEG, 1.0},
        {"T=1,5" + DEG + "T=21,5\xB0", 1.5},  // the last line has no CR LF after its sign
        {"T=21,5\xB0", NV},
        {"T=N" + DEG, NV},                  // a letter before the sign: no tail
        {"T=5\xB0\n\r", NV},
        {"T=5" + DEG + "T=N" + DEG + "end", 5.0},
        {"ab", NV},                         // shorter than 4 bytes: nothing is read
        {"1\xB0\r", NV},
        {"", NV},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadKeeper(dir, c.file), c.value) << testing::PrintToString(c.file);
}

TEST(KeeperReader, WindowsFromTheEnd) {
    TempDir dir;
    // 250 bytes; the windows are 150-249, 57-156 and 0-63.
    std::string file(250, 'x');
    file.replace(145, 7, "-1234,5");  // its digits start before the first window
    file.replace(152, 3, DEG);
    EXPECT_EQ(ReadKeeper(dir, file), -1234.5);

    std::string edge(250, 'x');
    edge.replace(147, 3, "4,5");
    edge.replace(150, 3, DEG);  // the sign at 150: its digit lies only in the second window
    EXPECT_EQ(ReadKeeper(dir, edge), 4.5);

    // Only the last 937 bytes are searched.
    std::string early(2000, 'y');
    early.replace(100, 4, "7" + DEG);
    EXPECT_EQ(ReadKeeper(dir, early), NV);
    // The tenth window covers 1063-1162: a tail there counts when the five bytes before its
    // sign lie inside it too (its sign at 1068 or later).
    std::string justIn(2000, 'y');
    justIn.replace(1061, 7, "-1234,5");  // the number itself is still read whole
    justIn.replace(1068, 3, DEG);
    EXPECT_EQ(ReadKeeper(dir, justIn), -1234.5);
    for (size_t sign : {1067u, 1064u, 1062u}) {
        std::string justOut(2000, 'y');
        justOut.replace(sign - 4, 4, "12,5");
        justOut.replace(sign, 3, DEG);
        EXPECT_EQ(ReadKeeper(dir, justOut), NV) << sign;
    }
}

TEST(KeeperReader, FailuresGiveNoValueNeverTheDefault) {
    TempDir dir;
    EXPECT_EQ(ReadKeeper(dir, "ab", 5.0), NV);
    CShell4Ini missing;
    missing.SetSource(StationKinds::Keeper, dir.File(L"none.dat"));
    EXPECT_EQ(missing.GetValue(nullptr, nullptr, 5.0), NV);
    CShell4Ini folder;
    folder.SetSource(StationKinds::Keeper, dir.Path());
    EXPECT_EQ(folder.GetValue(nullptr, nullptr, 5.0), NV);

    // The file is read exclusively: any other open handle, even a reader's, keeps it out.
    const std::wstring path = dir.Write(L"held.dat", "T=2,5" + DEG);
    CShell4Ini reader;
    reader.SetSource(StationKinds::Keeper, path);
    EXPECT_EQ(reader.GetValue(nullptr, nullptr, NV), 2.5);
    {
        testsupport::HeldOpen other(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(reader.GetValue(nullptr, nullptr, NV), NV);
    }
    HANDLE otherReader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(otherReader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reader.GetValue(nullptr, nullptr, NV), NV);
    CloseHandle(otherReader);
    EXPECT_EQ(reader.GetValue(nullptr, nullptr, NV), 2.5) << "the reader closed the file each time";
}

TEST(KeeperReader, MemoryParsers) {
    const struct { std::string bytes; double value; } backward[] = {
        {"12,5", 12.5}, {"-3,25", -3.25}, {",5", 5.0}, {"x,5", 5.0}, {"-,5", 5.0}, {"1,2,3", 2.3},
        {"12.5", 5.0},  {"+7", 7.0},      {"=-3,5", -3.5}, {"007", 7.0}, {"", NV},  {"5x", NV},
        {"-", NV},
    };
    for (const auto& c : backward) {
        EXPECT_EQ(CShell4Ini::ParseNumberBackward(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()),
                  c.value)
            << testing::PrintToString(c.bytes);
    }
    const std::string file = "T=21,4" + DEG + "T=-3,5" + DEG + "OK\r\n";
    double out = 0;
    EXPECT_TRUE(CShell4Ini::ParseDegreeTail(&out, reinterpret_cast<const BYTE*>(file.data()), file.size()));
    EXPECT_EQ(out, -3.5);
    out = 99;
    const std::string none = "T=N" + DEG;
    EXPECT_FALSE(CShell4Ini::ParseDegreeTail(&out, reinterpret_cast<const BYTE*>(none.data()), none.size()));
    EXPECT_EQ(out, 99);
    EXPECT_EQ(CShell4Ini::DigitsToNumber(reinterpret_cast<const BYTE*>("907"), 3), 907.0);
    EXPECT_EQ(CShell4Ini::DigitsToNumber(reinterpret_cast<const BYTE*>("1A"), 2), 27.0);
    EXPECT_EQ(CShell4Ini::DigitsToNumber(reinterpret_cast<const BYTE*>(""), 0), 0.0);
}

// Random files of every length around the window edges against a plain model: the last tail
// (a digit, then B0 0D 0A) whose sign lies at 1 or later, and, in a file longer than 937 bytes,
// no less than 5 bytes inside its last 937; the number before it read whole.
TEST(KeeperReader, WindowSearchMatchesAPlainModel) {
    TempDir dir;
    uint32_t seed = 2027;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const char alphabet[] = {'1', '7', '0', ',', '-', '+', 'x', '\xB0', '\r', '\n'};
    for (int round = 0; round < 300; ++round) {
        const size_t size = 4 + next() % 1200;
        std::string file;
        for (size_t i = 0; i < size; ++i) file.push_back(alphabet[next() % sizeof alphabet]);
        for (int k = 0; k < 3; ++k) {  // plant a few tails
            const size_t at = 1 + next() % (size - 3);
            file[at - 1] = char('0' + next() % 10);
            file.replace(at, 3, DEG);
        }
        const size_t lowest = size > 937 ? size - 937 + 5 : 1;
        double expected = NV;
        for (size_t p = size - 3; p >= lowest && p >= 1; --p) {
            if (file.compare(p, 3, DEG) == 0 && file[p - 1] >= '0' && file[p - 1] <= '9') {
                expected = CShell4Ini::ParseNumberBackward(reinterpret_cast<const BYTE*>(file.data()), p);
                break;
            }
        }
        EXPECT_EQ(ReadKeeper(dir, file), expected) << "round " << round << " size " << size;
    }
}

}  // namespace
