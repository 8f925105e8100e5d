// Every column kind as CShell4Ini runs it on a data file in memory. Input: the section (the
// column number as the configuration gives it, one unit per byte) up to the first LF, then the
// file's bytes. Kinds 1, 2, 6, 7 take the last non-blank line, kind 3 the first of a file with
// exactly two line breaks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "readers/char_class.h"
#include "readers/column_rules.h"
#include "readers/line_scan.h"
#include "readers/number_scan.h"

namespace {

constexpr double kDefault = -1000000001.0;

// The split written plainly, copying the rest of the line at every field: the reference.
std::wstring PlainNextToken(std::wstring& line, wchar_t separator) {
    const size_t p = line.find(separator);
    std::wstring token = nimbrax::Trim(line.substr(0, p));
    line = p == std::wstring::npos ? std::wstring() : nimbrax::Trim(line.substr(p + 1));
    return token;
}

std::wstring PlainColumn(std::wstring line, uint32_t index, wchar_t separator) {
    for (uint32_t counter = 0;; ++counter) {
        std::wstring token = PlainNextToken(line, separator);
        if (counter == index) return token;
        if (line.empty()) return std::wstring();
    }
}

const nimbrax::LastLineRule* const kRules[] = {
    &nimbrax::kDavisInstrumentsRule, &nimbrax::kOregonScientificRule, &nimbrax::kEasyWeatherRule,
    &nimbrax::kOregonScientificWDRule};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(data, '\n', size));
    const size_t sectionSize = lf ? size_t(lf - data) : size;
    std::wstring section;
    for (size_t i = 0; i < sectionSize && i < 32; ++i) section.push_back(wchar_t(data[i]));
    const uint8_t* file = lf ? lf + 1 : data + size;
    const size_t fileSize = size_t(data + size - file);

    nimbrax::MemoryBytes bytes(file, fileSize);
    nimbrax::LineScan scan(bytes);
    const std::wstring last = scan.LastNonBlankLine();
    const int breaks = scan.CountLineBreaks(3);
    FUZZ_CHECK(breaks >= 0 && breaks <= 3);

    for (const auto* rule : kRules) {
        const double v = nimbrax::LastLineValue(last, rule->moreThanTwoBreaks ? breaks : 0,
                                                section.c_str(), kDefault, *rule);
        FUZZ_CHECK(!std::isnan(v));
        if (last.empty() || (rule->moreThanTwoBreaks && breaks <= 2)) FUZZ_CHECK(v == kDefault);
    }
    // Kind 3 (WMR200 day files), against the plain split of every field.
    const std::wstring firstLine = scan.FirstNonBlankLine();
    const double first = nimbrax::FirstLineValue(firstLine, 2, section.c_str(), kDefault);
    FUZZ_CHECK(!std::isnan(first));
    std::vector<std::wstring> fields;
    for (std::wstring rest = firstLine; !rest.empty();) fields.push_back(PlainNextToken(rest, L','));
    const int32_t column = nimbrax::ScanInt32(section);
    const double expected = column < 0 || size_t(column) >= fields.size()
        ? kDefault
        : nimbrax::ConvertField(fields[size_t(column)], kDefault, true);
    FUZZ_CHECK(first == expected);
    FUZZ_CHECK(nimbrax::FirstLineValue(firstLine, breaks, section.c_str(), kDefault) ==
               (breaks == 2 ? first : kDefault));

    // The split itself: a column is the plain split's, trimmed, and never holds its separator.
    for (wchar_t separator : {L' ', L','}) {
        const std::wstring_view sep(&separator, 1);
        for (uint32_t index = 0; index < 4; ++index) {
            const std::wstring column = nimbrax::GetColumn(last, index, sep);
            FUZZ_CHECK(column == PlainColumn(last, index, separator));
            FUZZ_CHECK(column.find(separator) == std::wstring::npos);
            FUZZ_CHECK(nimbrax::TrimView(column).size() == column.size());
        }
    }
    return 0;
}
