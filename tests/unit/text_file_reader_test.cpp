#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "readers/shell4ini.h"
#include "readers/text_file_reader.h"
#include "readers/text_platform.h"
#include "temp_dir.h"

namespace {

using testsupport::HeldOpen;
using testsupport::TempDir;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(char(b));
    return s;
}

std::string Utf16Le(const std::wstring& text) {
    std::string s = B({0xFF, 0xFE});
    for (wchar_t c : text) {
        s.push_back(char(c & 0xFF));
        s.push_back(char(c >> 8));
    }
    return s;
}

std::wstring Acp(const std::string& bytes) {
    std::wstring out;
    nimbrax::PlatformAnsiToWide(bytes.c_str(), out);
    return out;
}

std::vector<std::wstring> LinesOf(CTextFileReader& reader) {
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

std::vector<std::wstring> LinesOfFile(const std::string& bytes) {
    TempDir dir;
    const std::wstring path = dir.Write(L"lines.txt", bytes);
    CTextFileReader reader(path.c_str());
    return LinesOf(reader);
}

int CountLinesOf(const TempDir& dir, const std::string& bytes) {
    CShell4Ini reader;
    reader.SetSource(StationKinds::OregonScientific, dir.Write(L"count.txt", bytes));
    return reader.CountLines();
}

TEST(TextFileReader, CountLinesCountsLineBreaks) {
    const struct { std::string bytes; int count; } cases[] = {
        {"", 0},
        {"one", 0},
        {"one\n", 1},
        {"a\nb\nc\n", 3},
        {"a\nb\nc", 2},
        {"a\r\nb\r\n", 2},
        {"a\n\rb", 2},
        {"a\r\rb", 2},
        {"a\rb\rc\r", 3},
        {B({0xFF, 0xFE}), 0},
        {B({0xEF, 0xBB, 0xBF}) + "x\n", 1},
        {Utf16Le(L"a\r\nb\nc"), 2},
    };
    TempDir dir;
    for (const auto& c : cases) EXPECT_EQ(CountLinesOf(dir, c.bytes), c.count) << testing::PrintToString(c.bytes);
}

TEST(TextFileReader, LineBreakRules) {
    const struct { std::string bytes; std::vector<std::wstring> lines; } cases[] = {
        {"a\r\nb\nc\rd", {L"a", L"b", L"c", L"d"}},
        {"a\n\rb", {L"a", L"", L"b"}},      // LF CR: a break, then an empty line
        {"a\r\rb", {L"a", L"", L"b"}},
        {"a\n", {L"a", L""}},               // a final break gives one more, empty line
        {"", {L""}},
        {std::string("ab\0cd\nef", 8), {L"ab", L"ef"}},  // a 0 byte cuts the line's text
        {B({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x0D, 0x00, 0x0A}), {L"A", L""}},
        {B({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x0A, 0x00, 0x43, 0x00}), {L"A", L"C"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinesOfFile(c.bytes), c.lines) << testing::PrintToString(c.bytes);
        CTextFileReader memory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(LinesOf(memory), c.lines) << "from memory: " << testing::PrintToString(c.bytes);
    }
}

TEST(TextFileReader, EncodingMarksAndDecoding) {
    const std::string bom8 = B({0xEF, 0xBB, 0xBF});
    const struct { std::string bytes; TextEncoding encoding; std::wstring first; } cases[] = {
        {bom8 + B({0xC3, 0xA9, 0x0A}), Utf8, L"\u00E9"},
        {bom8 + B({0xE2, 0x82, 0xAC}), Utf8, L"\u20AC"},
        {bom8 + B({0xF0, 0x9F, 0x98, 0x80}), Utf8, L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // no 4-byte forms
        {bom8 + B({0x80}) + "x", Utf8, L"\uFFFDx"},
        {bom8 + B({0xC3, 0x41}), Utf8, L"\u00C1"},       // continuation bytes are not checked
        {bom8 + B({0xE2, 0x82}), Utf8, L""},             // a character cut by the end is dropped
        {B({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x0D, 0x00, 0x0A}), Utf16BE, L"A"},
        {B({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), Utf16LE, L"\xD83D\xDE00"},  // pairs pass through
        {B({0xFF, 0xFE, 0x41, 0x00, 0x42}), Utf16LE, L"A"},  // an odd last byte is dropped
        {B({0xEF, 0xBB, 0x41}), Ansi, Acp(B({0xEF, 0xBB, 0x41}))},  // not a UTF-8 mark
        {B({0xEF, 0xBB}), Ansi, Acp(B({0xEF, 0xBB}))},
        {B({0xFF}), Ansi, Acp(B({0xFF}))},
        {"T=21,4" + B({0xB0, 0x0D, 0x0A}), Ansi, Acp("T=21,4" + B({0xB0}))},
        {B({0xFF, 0xFE}), Utf16LE, L""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::wstring path = dir.Write(L"enc.txt", c.bytes);
        CTextFileReader reader(path.c_str());
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.Encoding(), c.encoding) << testing::PrintToString(c.bytes);
        std::wstring line = L"unset";
        EXPECT_TRUE(reader.ReadLine(line));
        EXPECT_EQ(line, c.first) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(Acp(B({0xEF, 0xBB, 0x41})).back(), L'A');
}

// Lines and characters that straddle the 1024-byte buffer's edge read as any other.
TEST(TextFileReader, BufferBoundary) {
    TempDir dir;
    CShell4Ini shell;
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring first, last;
        int breaks;
    };
    const std::string bom8 = B({0xEF, 0xBB, 0xBF});
    const Case cases[] = {
        // ANSI: CR is byte 1023, LF byte 1024.
        {"ansi crlf split", std::string(1023, 'x') + "\r\ny", std::wstring(1023, L'x'), L"y", 1},
        // ANSI: a file of exactly 1024 bytes ending in LF.
        {"ansi exact", std::string(1023, 'x') + "\n", std::wstring(1023, L'x'), std::wstring(1023, L'x'), 1},
        // Three buffers, last line without a break.
        {"ansi three buffers", std::string(1500, 'a') + "\n" + std::string(1000, 'b') + "\nzz",
         std::wstring(1500, L'a'), L"zz", 2},
        // UTF-8: a two-byte character with its lead byte at 1023.
        {"utf8 2-byte split", bom8 + std::string(1020, 'a') + B({0xC3, 0xA9}) + "\n",
         std::wstring(1020, L'a') + L"\u00E9", std::wstring(1020, L'a') + L"\u00E9", 1},
        // UTF-8: a three-byte character split after its first and after its second byte.
        {"utf8 3-byte split 1", bom8 + std::string(1020, 'a') + B({0xE2, 0x82, 0xAC}),
         std::wstring(1020, L'a') + L"\u20AC", std::wstring(1020, L'a') + L"\u20AC", 0},
        {"utf8 3-byte split 2", bom8 + std::string(1019, 'a') + B({0xE2, 0x82, 0xAC}) + "\r\nb",
         std::wstring(1019, L'a') + L"\u20AC", L"b", 1},
        // UTF-16: CR in the last unit of the first buffer, LF in the next.
        {"utf16 crlf split", Utf16Le(std::wstring(510, L'q') + L"\r\nw"), std::wstring(510, L'q'), L"w", 1},
    };
    for (const auto& c : cases) {
        const std::wstring path = dir.Write(L"edge.txt", c.bytes);
        shell.SetSource(StationKinds::OregonScientific, path);
        EXPECT_EQ(shell.GetFirstLine(path), c.first) << c.what;
        EXPECT_EQ(shell.GetLastLine(path), c.last) << c.what;
        EXPECT_EQ(shell.CountLines(), c.breaks) << c.what;
    }
}

TEST(TextFileReader, FirstLastAndTimeHeaderLines) {
    const struct {
        std::string bytes;
        std::wstring first, last, timeHeader;
    } cases[] = {
        {"", L"", L"", L""},
        {"\n \t\n  a b  \n\n c \n \t \n\n", L"a b", L"c", L""},
        {"x\nTime  Temp\n1 2\n  Time  Hum \n3 4", L"x", L"3 4", L"Time  Hum"},
        {"1\nTime last", L"1", L"Time last", L"Time last"},  // the last line, without a break
        {"time  Temp\nx Time\n1", L"time  Temp", L"1", L""},   // letter case and place count
        {"Timeline\n", L"Timeline", L"Timeline", L"Timeline"},
        {"\xA0 v \xA0\n", L"v", L"v", L""},  // cp1252 A0 is the no-break space
    };
    TempDir dir;
    CShell4Ini shell;
    for (const auto& c : cases) {
        const std::wstring path = dir.Write(L"lines.txt", c.bytes);
        EXPECT_EQ(shell.GetFirstLine(path), c.first) << testing::PrintToString(c.bytes);
        EXPECT_EQ(shell.GetLastLine(path), c.last) << testing::PrintToString(c.bytes);
        EXPECT_EQ(shell.GetLastTimeHeaderLine(path), c.timeHeader) << testing::PrintToString(c.bytes);
    }
    // White space above U+00FF comes from the system's character types.
    EXPECT_EQ(shell.GetLastLine(dir.Write(L"nbsp.txt", Utf16Le(L"\u00A0\u3000v\u2003\n"))), L"v");
}

TEST(TextFileReader, LongLineIsWhole) {
    TempDir dir;
    CShell4Ini shell;
    const std::wstring path = dir.Write(L"long.txt", "short\n" + std::string(5000, 'L') + "\n");
    EXPECT_EQ(shell.GetLastLine(path), std::wstring(5000, L'L'));
    const std::wstring path16 = dir.Write(L"long16.txt", Utf16Le(std::wstring(5000, L'\u00E9')));
    EXPECT_EQ(shell.GetLastLine(path16), std::wstring(5000, L'\u00E9'));
}

TEST(TextFileReader, UnopenableFiles) {
    TempDir dir;
    CShell4Ini shell;
    const std::wstring paths[] = {L"", dir.Path(), dir.File(L"missing.txt")};
    for (const auto& path : paths) {
        shell.SetSource(StationKinds::OregonScientific, path);
        EXPECT_EQ(shell.CountLines(), -1) << testing::PrintToString(path);
        EXPECT_EQ(shell.GetFirstLine(path), L"");
        EXPECT_EQ(shell.GetLastLine(path), L"");
        EXPECT_EQ(shell.GetLastTimeHeaderLine(path), L"");
        CTextFileReader reader(path.c_str());
        EXPECT_FALSE(reader.IsOpen());
        std::wstring line = L"kept";
        EXPECT_FALSE(reader.ReadLine(line));
        EXPECT_EQ(line, L"kept");
    }
}

TEST(TextFileReader, ShareModes) {
    TempDir dir;
    CShell4Ini shell;
    const std::wstring path = dir.Write(L"held.txt", "Time  Temp\n1 2\n3 4\n");
    shell.SetSource(StationKinds::OregonScientific, path);
    {
        HeldOpen writer(path);
        ASSERT_TRUE(writer.ok());
        EXPECT_EQ(shell.CountLines(), -1);
        EXPECT_EQ(shell.GetLastLine(path), L"");
        EXPECT_EQ(shell.GetFirstLine(path), L"");
        EXPECT_EQ(shell.GetLastTimeHeaderLine(path), L"");
    }
    {
        // Another reader does not keep us out.
        HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(shell.CountLines(), 3);
        EXPECT_EQ(shell.GetLastLine(path), L"3 4");
        CloseHandle(other);
    }
    {
        // While we read, a writer is refused.
        CTextFileReader reader(path.c_str());
        ASSERT_TRUE(reader.IsOpen());
        HeldOpen writer(path);
        EXPECT_FALSE(writer.ok());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(shell.CountLines(), 3);
}

TEST(TextFileReader, RewindStartsOver) {
    const std::string bytes = B({0xEF, 0xBB, 0xBF}) + "a\nb";
    CTextFileReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(LinesOf(reader), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(reader.IsEOF());
    reader.Rewind();
    reader.DetectEncoding();
    EXPECT_EQ(LinesOf(reader), (std::vector<std::wstring>{L"a", L"b"}));
}

}  // namespace

namespace {

// A model of the reader written plainly: decode the whole text first (the mark chooses the
// encoding; a unit whose bytes run past the end is dropped), then split it at CR, LF and CR LF;
// a 0 unit cuts its line's text. ANSI lines stay bytes until they are converted.
struct ModelText {
    bool wide = true;
    std::vector<std::wstring> lines;  // wide encodings
    std::vector<std::string> bytes;   // ANSI
    int breaks = 0;
};

ModelText Model(const std::string& file) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    const size_t n = file.size();
    std::vector<unsigned> units;
    bool wide = true;
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool le = b[0] == 0xFF;
        for (size_t i = 2; i + 1 < n; i += 2) units.push_back(le ? b[i] | b[i + 1] << 8 : b[i] << 8 | b[i + 1]);
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        for (size_t i = 3; i < n;) {
            const unsigned c = b[i];
            const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 1;
            if (i + len > n) break;
            if (c < 0x80) units.push_back(c);
            else if (len == 2) units.push_back((c & 0x1F) << 6 | (b[i + 1] & 0x3F));
            else if (len == 3) units.push_back((c & 0x0F) << 12 | (b[i + 1] & 0x3F) << 6 | (b[i + 2] & 0x3F));
            else units.push_back(0xFFFD);
            i += len;
        }
    } else {
        wide = false;
        for (size_t i = 0; i < n; ++i) units.push_back(b[i]);
    }
    ModelText m;
    m.wide = wide;
    std::vector<std::vector<unsigned>> lines(1);
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == '\r' || units[i] == '\n') {
            if (units[i] == '\r' && i + 1 < units.size() && units[i + 1] == '\n') ++i;
            ++m.breaks;
            lines.emplace_back();
        } else {
            lines.back().push_back(units[i]);
        }
    }
    for (auto& line : lines) {
        auto cut = std::find(line.begin(), line.end(), 0u);
        if (wide) m.lines.emplace_back(line.begin(), cut);
        else m.bytes.emplace_back(line.begin(), cut);
    }
    return m;
}

// Arbitrary bytes behind every mark, across the reader's buffer edges: the count of line breaks
// and the lines are those of the model, and the readers end.
TEST(TextFileReader, ArbitraryBytesReadAsTheModelSays) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const std::string marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    const char alphabet[] = {'\r', '\n', '\0', 'a', ' ', ',', '\xB0', '\xC3', '\xE2', '\xF0', '\x80', '1', '-'};
    for (int round = 0; round < 400; ++round) {
        std::string bytes = marks[round % 4];
        const size_t n = next() % 2600;
        for (size_t i = 0; i < n; ++i) bytes.push_back(alphabet[next() % sizeof alphabet]);
        const ModelText model = Model(bytes);
        CTextFileReader counter(bytes.data(), bytes.size());
        EXPECT_EQ(CountLineBreaks(counter), model.breaks) << round;
        CTextFileReader lines(bytes.data(), bytes.size());
        std::vector<std::wstring> expected = model.lines;
        if (!model.wide) {
            expected.clear();
            for (const std::string& line : model.bytes) expected.push_back(Acp(line));
        }
        EXPECT_EQ(LinesOf(lines), expected) << round;
        double v = 0;
        if (CShell4Ini::ParseDegreeTail(&v, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())) {
            EXPECT_TRUE(std::isfinite(v)) << round;
        }
    }
}

}  // namespace
