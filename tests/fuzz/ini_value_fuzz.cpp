// The Heavy Weather rule's reading of a value: the text a profile-string read gives (at most 64
// units, up to its first 0), then the digit test and the number at its start.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "readers/column_rules.h"
#include "readers/number_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text = fuzz::WideText(data, size);
    // What the 65-unit buffer holds after a read of 64.
    text = std::wstring(text.substr(0, 64).c_str());
    constexpr double kDefault = -1000000001.0;

    const double value = nimbrax::NumberAtStart(text, kDefault);
    FUZZ_CHECK(!std::isnan(value));
    if (nimbrax::HasNoDigit(text)) {
        FUZZ_CHECK(value == kDefault);
    } else {
        double scanned = 0;
        size_t used = 0;
        if (nimbrax::ScanDecimal(text, &scanned, &used)) {
            FUZZ_CHECK(value == scanned);
            FUZZ_CHECK(used > 0 && used <= text.size());
        } else {
            FUZZ_CHECK(value == kDefault && used == 0);
        }
    }
    (void)nimbrax::ScanInt32(text);
    return 0;
}
