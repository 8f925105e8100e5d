// Compass points: the letters, the one-to-three-letter test, the table of degrees, and a field
// read with and without them.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "readers/char_class.h"
#include "readers/column_rules.h"
#include "readers/number_scan.h"

// Checks the compass helpers against a plain count of the letters N, E, S and W in either case,
// then checks the conversion to degrees and the field read with and without compass points. The
// same text feeds every step, and a broken rule aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = fuzz::WideText(data, size);
    constexpr double kDefault = -1000000001.0;

    const int letters = nimbrax::CountChar(text, L'N') + nimbrax::CountChar(text, L'n') +
                        nimbrax::CountChar(text, L'E') + nimbrax::CountChar(text, L'e') +
                        nimbrax::CountChar(text, L'S') + nimbrax::CountChar(text, L's') +
                        nimbrax::CountChar(text, L'W') + nimbrax::CountChar(text, L'w');
    FUZZ_CHECK(nimbrax::HasCompassLetter(text) == (letters > 0 ? 1 : 0));
    const int direction = nimbrax::IsCompassDirection(text);
    FUZZ_CHECK(direction == (!text.empty() && text.size() <= 3 && size_t(letters) == text.size() ? 1 : 0));

    // CompassToDegrees rewrites its argument, so it gets a copy; the checks below still need the
    // text as it came.
    std::wstring degrees = text;
    if (nimbrax::CompassToDegrees(degrees)) {
        FUZZ_CHECK(nimbrax::IsCompassDirection(nimbrax::Trim(text)));
        double v = -1;
        FUZZ_CHECK(nimbrax::ScanDecimal(degrees, &v));
        // Multiples of 22.5 are exact in binary, so fmod can be compared with 0: 67.5 passes, 360
        // does not.
        FUZZ_CHECK(v >= 0 && v < 360 && std::fmod(v, 22.5) == 0);
    } else {
        FUZZ_CHECK(degrees.empty());
    }

    const double withCompass = nimbrax::ConvertField(text, kDefault, true);
    const double plain = nimbrax::ConvertField(text, kDefault, false);
    FUZZ_CHECK(!std::isnan(withCompass) && !std::isnan(plain));
    FUZZ_CHECK(plain == nimbrax::NumberAtStart(text, kDefault));
    return 0;
}
