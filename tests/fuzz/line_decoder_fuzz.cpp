// The forward reader over memory, with each byte-order mark in front of the input: every line,
// the line rules, and a second pass after a rewind.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "readers/char_class.h"
#include "readers/text_file_reader.h"

namespace {

// Reads the input behind each mark to the end and checks the lines, then uses them to work out
// what the line rules must answer. Lines drains a reader from wherever it stands, so a second pass
// needs the rewind first. MarkOf finds the expected encoding without asking the reader.
std::vector<std::wstring> Lines(CTextFileReader& reader) {
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

// Looks at the joined bytes and not at the mark put in front, because behind the empty mark the
// input may begin with a mark of its own.
TextEncoding MarkOf(const std::string& b) {
    if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) return Utf16LE;
    if (b.size() >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF) return Utf16BE;
    if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8;
    return Ansi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto& mark : fuzz::kMarks) {
        const std::string bytes = fuzz::WithMark(mark, data, size);
        CTextFileReader reader(bytes.data(), bytes.size());
        FUZZ_CHECK(reader.IsOpen() && !reader.Failed());
        FUZZ_CHECK(reader.Encoding() == MarkOf(bytes));
        const std::vector<std::wstring> lines = Lines(reader);
        // Empty input still gives one line, and each further line costs at least one byte for its
        // break.
        FUZZ_CHECK(!lines.empty() && lines.size() <= bytes.size() + 1);
        FUZZ_CHECK(reader.IsEOF() && !reader.Failed());
        for (const auto& line : lines) {
            for (wchar_t c : line) {
                FUZZ_CHECK(c != L'\r' && c != L'\n' && c != 0);
                FUZZ_CHECK(uint32_t(c) <= 0xFFFF);
            }
        }
        // At the end it stays at the end.
        std::wstring after = L"kept";
        FUZZ_CHECK(!reader.ReadLine(after) && after == L"kept");

        reader.Rewind();
        reader.DetectEncoding();
        FUZZ_CHECK(Lines(reader) == lines);

        CTextFileReader counter(bytes.data(), bytes.size());
        FUZZ_CHECK(CountLineBreaks(counter) == int(lines.size()) - 1);

        std::wstring first, last, header;
        // The first match is kept, while last and header are overwritten by later ones; with no
        // match the text stays empty, which is also the expected answer.
        for (const auto& line : lines) {
            const std::wstring t = nimbrax::Trim(line);
            if (!t.empty() && first.empty()) first = t;
            if (!t.empty()) last = t;
            if (t.compare(0, 4, L"Time") == 0) header = t;
        }
        // Separate readers, so that no scan starts where another stopped.
        CTextFileReader a(bytes.data(), bytes.size()), b(bytes.data(), bytes.size()),
            c(bytes.data(), bytes.size());
        FUZZ_CHECK(FirstNonBlankLine(a) == first);
        FUZZ_CHECK(LastNonBlankLine(b) == last);
        FUZZ_CHECK(LastTimeHeaderLine(c) == header);
    }
    return 0;
}
