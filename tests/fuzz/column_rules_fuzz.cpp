// Every column kind as CShell4Ini runs it on a data file in memory. Input: the section (the
// column number as the configuration gives it, one unit per byte) up to the first LF, then the
// file's bytes. Kinds 1, 2, 6, 7 take the last non-blank line, kind 3 the first of a file with
// exactly two line breaks.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "readers/char_class.h"
#include "readers/column_rules.h"
#include "readers/line_scan.h"

namespace {

constexpr double kDefault = -1000000001.0;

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
    // Kind 3 (WMR200 day files).
    const double first = breaks == 2
        ? nimbrax::FirstLineValue(scan.FirstNonBlankLine(), breaks, section.c_str(), kDefault)
        : kDefault;
    FUZZ_CHECK(!std::isnan(first));

    // The split itself: a column is a trimmed field and never holds its separator.
    for (wchar_t separator : {L' ', L','}) {
        const std::wstring_view sep(&separator, 1);
        for (uint32_t index = 0; index < 4; ++index) {
            const std::wstring column = nimbrax::GetColumn(last, index, sep);
            FUZZ_CHECK(column.find(separator) == std::wstring::npos);
            FUZZ_CHECK(nimbrax::TrimView(column).size() == column.size());
        }
    }
    return 0;
}
