#include "readers/keeper_tail.h"

#include <string>

#include "readers/number_scan.h"

namespace nimbrax {

namespace {

bool IsDigitByte(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

ptrdiff_t FindDegreeTail(const uint8_t* bytes, size_t count, size_t lowest) {
    if (!bytes || count < 4) return -1;
    if (lowest < 1) lowest = 1;
    for (size_t p = count - 3 + 1; p-- > lowest;) {
        if (bytes[p] == 0xB0 && bytes[p + 1] == 0x0D && bytes[p + 2] == 0x0A && IsDigitByte(bytes[p - 1]))
            return ptrdiff_t(p);
    }
    return -1;
}

bool ParseDegreeTail(double* out, const uint8_t* bytes, size_t count) {
    const ptrdiff_t p = FindDegreeTail(bytes, count, 1);
    if (p < 0) return false;
    *out = ParseNumberBackward(bytes, size_t(p));
    return true;
}

double ParseNumberBackward(const uint8_t* bytes, size_t count) {
    bool open = false;
    return ParseNumberBackwardEx(bytes, count, &open);
}

// Backwards from the last byte: the trailing digits; a comma after a digit is the decimal
// separator, then the integer digits; a '-' before them makes the number negative.
double ParseNumberBackwardEx(const uint8_t* bytes, size_t count, bool* startOpen) {
    *startOpen = false;
    if (!bytes || count == 0 || !IsDigitByte(bytes[count - 1])) return kKeeperNoValue;
    size_t i = count;
    while (i > 0 && IsDigitByte(bytes[i - 1])) --i;
    const size_t lastRunStart = i;
    std::wstring text;
    bool negative = false;
    size_t intStart = i, intEnd = i;  // empty integer run
    if (i == 0) {
        *startOpen = true;
    } else if (bytes[i - 1] == ',' && i - 1 > 0 && IsDigitByte(bytes[i - 2])) {
        intEnd = i - 1;
        intStart = intEnd;
        while (intStart > 0 && IsDigitByte(bytes[intStart - 1])) --intStart;
        if (intStart == 0) *startOpen = true;
        else negative = bytes[intStart - 1] == '-';
    } else {
        negative = bytes[i - 1] == '-';
        // A comma at the very start may still be a separator after digits further back.
        if (bytes[i - 1] == ',' && i - 1 == 0) *startOpen = true;
    }
    for (size_t k = intStart; k < intEnd; ++k) text.push_back(wchar_t(bytes[k]));
    if (intEnd != intStart) text.push_back(L'.');
    for (size_t k = lastRunStart; k < count; ++k) text.push_back(wchar_t(bytes[k]));
    double v = 0.0;
    nimbrax::ScanDecimal(text, &v);
    return negative ? -v : v;
}

double DigitsToNumber(const uint8_t* bytes, size_t count) {
    if (!bytes || count < 1) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum = sum * 10.0 + double(int(bytes[i]) - '0');
    return sum;
}

}  // namespace nimbrax
