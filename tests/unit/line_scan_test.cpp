// The line scans against the forward reader, their reference: on generated files of every
// encoding and shape the count of line breaks, the first and the last non-blank line are the
// same, whatever the block size and however the scans are called. And what they read of a big
// file stays near its start and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "readers/line_scan.h"
#include "readers/shell4ini.h"
#include "readers/text_file_reader.h"
#include "temp_dir.h"

namespace {

using nimbrax::LineScan;
using nimbrax::MemoryBytes;
using testsupport::TempDir;

struct Reference {
    int breaks;
    std::wstring first, last;
};

Reference Forward(const std::string& bytes) {
    Reference r;
    CTextFileReader counter(bytes.data(), bytes.size());
    r.breaks = CountLineBreaks(counter);
    CTextFileReader first(bytes.data(), bytes.size());
    r.first = FirstNonBlankLine(first);
    CTextFileReader last(bytes.data(), bytes.size());
    r.last = LastNonBlankLine(last);
    return r;
}

// ---- generated files

enum class Enc { Ansi, Utf8, Utf16LE, Utf16BE };

class Gen {
public:
    explicit Gen(uint32_t seed) : m_seed(seed) {}
    uint32_t Next() { return m_seed = m_seed * 1664525u + 1013904223u, m_seed >> 8; }
    size_t Below(size_t n) { return n ? Next() % n : 0; }
    bool Chance(int percent) { return int(Below(100)) < percent; }

private:
    uint32_t m_seed;
};

void PutUnit(std::string& out, Enc e, uint32_t u) {
    switch (e) {
        case Enc::Ansi: out.push_back(char(u)); break;
        case Enc::Utf16LE: out.push_back(char(u & 0xFF)); out.push_back(char(u >> 8)); break;
        case Enc::Utf16BE: out.push_back(char(u >> 8)); out.push_back(char(u & 0xFF)); break;
        case Enc::Utf8:
            if (u < 0x80) {
                out.push_back(char(u));
            } else if (u < 0x800) {
                out.push_back(char(0xC0 | u >> 6));
                out.push_back(char(0x80 | (u & 0x3F)));
            } else {
                out.push_back(char(0xE0 | u >> 12));
                out.push_back(char(0x80 | (u >> 6 & 0x3F)));
                out.push_back(char(0x80 | (u & 0x3F)));
            }
            break;
    }
}

void PutText(std::string& out, Enc e, const char* text) {
    for (; *text; ++text) PutUnit(out, e, uint8_t(*text));
}

const char* const kWords[] = {"12.5", "3.0", "NNE", "1013.2", "-7", "abc", "Time", "N/A", "1e3", "0"};
const char* const kBreaks[] = {"\n", "\r\n", "\r", "\n\r", "\r\r"};
const char* const kBlanks[] = {" ", "\t", "  \t ", "\v", "\f"};
// Bytes that only make sense as they are: valid and broken UTF-8, lead bytes that swallow a
// following line break, overlong forms of CR, LF and 0.
const char* const kUtf8Raw[] = {
    "\xC3\xA9", "\xE2\x82\xAC", "\xE3\x80\x80", "\xE2\x80\x83", "\xC2\xA0", "\xF0\x9F\x98\x80",
    "\x80", "\xBF", "\xC3", "\xE2", "\xE2\x82", "\xC3\n", "\xE2\r\n", "\xE2\n" "A", "\xE2" "A\n", "\xC0\x8A",
    "\xC0\x8D", "\xE0\x80\x8A", "\xC0\x80", "\xFF", "\xEF\xBB\xBF"};
const uint32_t kAnsiBytes[] = {0xA0, 0xB0, 0xE9, 0x80, 0x81, 0xFF, 0x00, 0x85, 0x0B};
const uint32_t kWideUnits[] = {0x3000, 0x00A0, 0x2003, 0xD83D, 0xDE00, 0x0000, 0x00E9,
                               0xFEFF, 0x0D00, 0x0A0D, 0x2028, 0x0085};

// One piece of a line: a word, white space, or something odd for the encoding.
void PutPiece(std::string& out, Enc e, Gen& g) {
    const size_t k = g.Below(10);
    if (k < 5) {
        PutText(out, e, kWords[g.Below(std::size(kWords))]);
    } else if (k < 7) {
        PutText(out, e, g.Chance(50) ? " " : ",");
    } else if (k < 8) {
        PutText(out, e, kBlanks[g.Below(std::size(kBlanks))]);
    } else if (e == Enc::Utf8) {
        out += kUtf8Raw[g.Below(std::size(kUtf8Raw))];
    } else if (e == Enc::Ansi) {
        PutUnit(out, e, kAnsiBytes[g.Below(std::size(kAnsiBytes))]);
    } else {
        PutUnit(out, e, kWideUnits[g.Below(std::size(kWideUnits))]);
    }
}

void PutLine(std::string& out, Enc e, Gen& g, size_t pieces) {
    for (size_t i = 0; i < pieces; ++i) PutPiece(out, e, g);
}

void PutBreak(std::string& out, Enc e, Gen& g) { PutText(out, e, kBreaks[g.Below(std::size(kBreaks))]); }

void PutBlankLines(std::string& out, Enc e, Gen& g, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (g.Chance(60)) PutText(out, e, kBlanks[g.Below(std::size(kBlanks))]);
        if (e != Enc::Ansi && g.Chance(20)) PutUnit(out, e, g.Chance(50) ? 0x3000 : 0x00A0);
        PutBreak(out, e, g);
    }
}

std::string Mark(Enc e) {
    switch (e) {
        case Enc::Utf8: return "\xEF\xBB\xBF";
        case Enc::Utf16LE: return "\xFF\xFE";
        case Enc::Utf16BE: return "\xFE\xFF";
        default: return "";
    }
}

enum class Shape { Lines, BlankTail, AcrossBuffer, LongLastLine, OneLine, Empty, MarkOnly, Bytes };

std::string Generate(Enc e, Shape shape, Gen& g) {
    std::string out = Mark(e);
    switch (shape) {
        case Shape::Lines:
            for (size_t n = g.Below(60); n; --n) {
                PutLine(out, e, g, g.Below(12));
                PutBreak(out, e, g);
            }
            if (g.Chance(50)) PutLine(out, e, g, g.Below(8));  // a last line without a break
            break;
        case Shape::BlankTail:
            for (size_t n = 1 + g.Below(20); n; --n) {
                PutLine(out, e, g, 1 + g.Below(10));
                PutBreak(out, e, g);
            }
            PutBlankLines(out, e, g, 1 + g.Below(400));
            if (g.Chance(30)) PutText(out, e, "  ");
            break;
        case Shape::AcrossBuffer: {
            // Lines, a break or a character on the forward reader's 1024-byte edge.
            const size_t target = 1024 * (1 + g.Below(3)) - 6 + g.Below(12);
            while (out.size() < target) {
                PutLine(out, e, g, 1 + g.Below(6));
                if (out.size() < target - 8) PutBreak(out, e, g);
            }
            PutBreak(out, e, g);
            PutLine(out, e, g, g.Below(4));
            break;
        }
        case Shape::LongLastLine:
            PutLine(out, e, g, g.Below(5));
            PutBreak(out, e, g);
            PutLine(out, e, g, 2000 + g.Below(6000));
            if (g.Chance(50)) PutBlankLines(out, e, g, g.Below(4));
            break;
        case Shape::OneLine:
            PutLine(out, e, g, g.Below(30));
            if (g.Chance(50)) PutBreak(out, e, g);
            break;
        case Shape::Empty:
            out.clear();
            break;
        case Shape::MarkOnly:
            break;
        case Shape::Bytes: {
            // Anything at all behind the mark.
            const char alphabet[] = {'\r', '\n', '\0', 'a', ' ', ',', '\xA0', '\xC3', '\xE2', '\xF0',
                                     '\x80', '\xC0', '\x8A', '1', '\xE0', '\x30'};
            for (size_t n = g.Below(3000); n; --n) out.push_back(alphabet[g.Below(sizeof alphabet)]);
            break;
        }
    }
    // Now and then an odd last byte (half a UTF-16 unit, a cut UTF-8 character).
    if (shape != Shape::Empty && g.Chance(10)) out.push_back(g.Chance(50) ? '\n' : '\xE2');
    return out;
}

std::string Describe(const std::string& bytes) {
    return testing::PrintToString(bytes.size() > 200 ? bytes.substr(bytes.size() - 200) : bytes);
}

// Every rule of a scan equals the reference, with the count asked at every limit and the rules
// called in the given order (each scan keeps what it found).
void ExpectSame(const std::string& bytes, const Reference& ref, size_t block, size_t whole, int order,
                const std::string& what) {
    MemoryBytes source(bytes.data(), bytes.size());
    LineScan scan(source, block, whole);
    SCOPED_TRACE(testing::Message() << what << " block " << block << " whole " << whole << " order "
                                    << order << " " << Describe(bytes));
    auto count = [&] {
        for (int limit : {3, 0, 1, 2, 3, INT_MAX, 2})
            ASSERT_EQ(scan.CountLineBreaks(limit), std::min(ref.breaks, limit)) << "limit " << limit;
    };
    auto first = [&] { ASSERT_EQ(scan.FirstNonBlankLine(), ref.first); };
    auto last = [&] { ASSERT_EQ(scan.LastNonBlankLine(), ref.last); };
    switch (order) {
        case 0: last(); count(); first(); break;
        case 1: count(); first(); last(); break;
        default: first(); last(); count(); last(); break;
    }
}

TEST(LineScan, SameAsTheForwardReaderOnGeneratedFiles) {
    Gen g(20240601);
    const Enc encodings[] = {Enc::Ansi, Enc::Utf8, Enc::Utf16LE, Enc::Utf16BE};
    const Shape shapes[] = {Shape::Lines,     Shape::BlankTail, Shape::AcrossBuffer, Shape::LongLastLine,
                            Shape::OneLine,   Shape::Empty,     Shape::MarkOnly,     Shape::Bytes};
    int round = 0;
    for (int pass = 0; pass < 40; ++pass) {
        for (Enc e : encodings) {
            for (Shape shape : shapes) {
                const std::string bytes = Generate(e, shape, g);
                const Reference ref = Forward(bytes);
                const std::string what = "round " + std::to_string(round++);
                const size_t blocks[] = {4, 5 + g.Below(60), LineScan::kBlock};
                for (size_t block : blocks) {
                    ExpectSame(bytes, ref, block, 0, round % 3, what);
                    if (testing::Test::HasFatalFailure()) return;
                }
                ExpectSame(bytes, ref, LineScan::kBlock, LineScan::kWholeFile, round % 3, what);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The cases that decide UTF-8 from the end, one by one: a lead byte takes the next bytes
// whatever they are, line breaks included.
TEST(LineScan, Utf8FromTheEnd) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string bytes;
        std::wstring last;
        int breaks;
    } cases[] = {
        {bom + "a\nb\n", L"b", 2},
        {bom + "a\n\xC3\nb", L"\u00CAb", 1},         // C3 takes the LF
        {bom + "x\n\xE2\r\n", L"\u234A", 1},          // E2 takes CR LF
        {bom + "p\n\xE2" "A\nz", L"\u204Az", 1},        // E2 takes A and the LF after it
        {bom + "one\n\xC0\x8Atwo", L"two", 2},         // an overlong LF is a line break
        {bom + "one\n\xE0\x80\x8A  ", L"one", 2},
        {bom + "v\xC0\x80tail\n", L"v", 1},            // an overlong 0 cuts the line
        {bom + "a\n\xE2\x82", L"a", 1},               // a character cut by the end is dropped
        // No byte of the last line surely begins a character: decoded from the start.
        {bom + "a\n" + std::string(3000, '\xE2') + "\n", std::wstring(1000, L'\u28A2'), 2},
        {bom + std::string(3001, '\xC3') + "\nq", std::wstring(1500, L'\u00C3') + L"\u00CAq", 0},
    };
    for (const auto& c : cases) {
        const Reference ref = Forward(c.bytes);
        ASSERT_EQ(ref.last, c.last) << Describe(c.bytes);
        ASSERT_EQ(ref.breaks, c.breaks) << Describe(c.bytes);
        for (size_t block : {4, 5, 6, 7, 64, 4096}) {
            ExpectSame(c.bytes, ref, block, 0, 0, "utf8");
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// ---- what a scan reads

class CountingBytes final : public nimbrax::ByteSource {
public:
    explicit CountingBytes(const std::string& bytes) : m_inner(bytes.data(), bytes.size()) {}
    bool Size(uint64_t* size) override { return m_inner.Size(size); }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
        ++reads;
        bytes += count;
        return m_inner.ReadAt(offset, out, count);
    }
    size_t reads = 0, bytes = 0;

private:
    MemoryBytes m_inner;
};

std::string Log(size_t lines, const std::string& last) {
    std::string s;
    for (size_t i = 0; i < lines; ++i) s += "12.5 3.0 NNE 1013.2 " + std::to_string(i) + "\r\n";
    return s + last;
}

TEST(LineScan, ReadsNearTheStartAndTheEndOnly) {
    const std::string big = Log(60000, "21.5 4.0 SW 1009.0\r\n\r\n");  // about 2 MB
    CountingBytes source(big);
    LineScan scan(source);
    EXPECT_EQ(scan.LastNonBlankLine(), L"21.5 4.0 SW 1009.0");
    EXPECT_EQ(scan.CountLineBreaks(3), 3);
    EXPECT_EQ(scan.FirstNonBlankLine(), L"12.5 3.0 NNE 1013.2 0");
    EXPECT_EQ(source.reads, 2u) << "the head and the last block";
    EXPECT_EQ(source.bytes, 2 * LineScan::kBlock);
    // Asked again: from memory.
    EXPECT_EQ(scan.LastNonBlankLine(), L"21.5 4.0 SW 1009.0");
    EXPECT_EQ(scan.CountLineBreaks(2), 2);
    EXPECT_EQ(source.reads, 2u);

    // A small file is read whole, once.
    const std::string small = Log(100, "1 2");
    CountingBytes smallSource(small);
    LineScan smallScan(smallSource);
    EXPECT_EQ(smallScan.LastNonBlankLine(), L"1 2");
    EXPECT_EQ(smallScan.CountLineBreaks(INT_MAX), 100);
    EXPECT_EQ(smallScan.FirstNonBlankLine(), L"12.5 3.0 NNE 1013.2 0");
    EXPECT_EQ(smallSource.reads, 1u);

    // A long last line costs its own length, not the file's.
    const std::string longLast = Log(60000, std::string(300000, 'x'));
    CountingBytes longSource(longLast);
    LineScan longScan(longSource);
    EXPECT_EQ(longScan.LastNonBlankLine(), std::wstring(300000, L'x'));
    EXPECT_LT(longSource.bytes, 2 * 300000u + 2 * LineScan::kBlock);
}

TEST(LineScan, UnreadableSource) {
    struct Broken final : nimbrax::ByteSource {
        bool sizeOk;
        explicit Broken(bool ok) : sizeOk(ok) {}
        bool Size(uint64_t* size) override {
            *size = 1 << 20;
            return sizeOk;
        }
        bool ReadAt(uint64_t, uint8_t*, size_t) override { return false; }
    };
    for (bool sizeOk : {false, true}) {
        Broken source(sizeOk);
        LineScan scan(source);
        EXPECT_EQ(scan.CountLineBreaks(3), -1);
        EXPECT_EQ(scan.FirstNonBlankLine(), L"");
        EXPECT_EQ(scan.LastNonBlankLine(), L"");
        EXPECT_TRUE(scan.Failed());
    }
}

// Through files, as the readers open them: the same as the forward reader on the same file.
TEST(LineScan, FilesReadAsTheForwardReaderReadsThem) {
    TempDir dir;
    Gen g(77);
    CShell4Ini shell;
    const Enc encodings[] = {Enc::Ansi, Enc::Utf8, Enc::Utf16LE, Enc::Utf16BE};
    for (int round = 0; round < 24; ++round) {
        const Enc e = encodings[round % 4];
        const Shape shape = round < 12 ? Shape::Lines : round < 16 ? Shape::BlankTail : round < 20 ? Shape::LongLastLine : Shape::Bytes;
        std::string bytes = Generate(e, shape, g);
        if (round % 5 == 0) bytes = Mark(e) + Log(3000 + g.Below(3000), "") + bytes.substr(Mark(e).size());
        const std::wstring path = dir.Write(L"data.txt", bytes);
        CTextFileReader counter(path.c_str()), first(path.c_str()), last(path.c_str());
        const int breaks = CountLineBreaks(counter);
        shell.SetSource(StationKinds::OregonScientific, path);
        SCOPED_TRACE(testing::Message() << "round " << round << " " << Describe(bytes));
        EXPECT_EQ(shell.CountLines(), breaks);
        EXPECT_EQ(shell.CountLinesUpTo(3), std::min(breaks, 3));
        EXPECT_EQ(shell.GetFirstLine(path), FirstNonBlankLine(first));
        EXPECT_EQ(shell.GetLastLine(path), LastNonBlankLine(last));
    }
}

}  // namespace
