// Title lines and WMR200 column titles. Input: a title line, LF, a name (a column title or a
// sensor name).
#include <string>

#include "fuzz_support.h"
#include "readers/char_class.h"
#include "readers/header_titles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [line, name] = fuzz::SplitAtLF(fuzz::WideText(data, size));

    CHeaderTitleParser known;  // no line: only the known titles
    CHeaderTitleParser parser;
    const bool ok = parser.SetLine(line);
    FUZZ_CHECK(parser.Line() == (ok ? line : std::wstring()));
    FUZZ_CHECK(ok || parser.IsEmpty());
    for (size_t i = 0; i < parser.TitleCount(); ++i) {
        const std::wstring& title = parser.Title(i);
        std::wstring rest = title;
        FUZZ_CHECK(known.TakeNextTitle(rest) == title && rest.empty());
        const int at = parser.FindTitle(title);
        FUZZ_CHECK(at >= 0 && size_t(at) <= i && parser.Title(size_t(at)) == title);
    }
    const int found = parser.FindTitle(name);
    FUZZ_CHECK(found >= -1 && found < int(parser.TitleCount()));

    // The WMR200 lookup as CShell4Ini makes it: the sensor's title among the line's titles.
    const std::wstring title = nimbrax::GetWMR200ColumnTitle(name);
    if (!title.empty()) {
        FUZZ_CHECK(nimbrax::TrimView(name).substr(0, 6) == L"WMR200");
        std::wstring rest = title;
        FUZZ_CHECK(known.TakeNextTitle(rest) == title && rest.empty());
        (void)parser.FindTitle(title);
    }
    (void)nimbrax::IsWMR200Name(name);
    FUZZ_CHECK(nimbrax::IsTimeHeaderLine(line) == (nimbrax::TrimView(line).substr(0, 4) == L"Time" ? 1 : 0));

    // Fields separated by two spaces: the walk ends, and the index found names that field.
    const int index = nimbrax::FindHeaderFieldIndex(line, name);
    std::wstring rest = nimbrax::Trim(line);
    int fields = 0;
    std::wstring field;
    while (!rest.empty()) {
        const size_t before = rest.size();
        field = nimbrax::NextTokenDoubleSpace(rest);
        FUZZ_CHECK(rest.size() < before);
        if (fields == index) FUZZ_CHECK(field == nimbrax::Trim(name));
        if (index < 0 || fields < index) FUZZ_CHECK(field != nimbrax::Trim(name));
        ++fields;
    }
    FUZZ_CHECK(index >= -1 && index < fields);
    return 0;
}
