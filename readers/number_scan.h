// Locale-free decimal number scanning (in place of wcstod/_wtof/wcstol on station data and
// configuration text; a host may set a locale in which "21.5" would read as 21).
//
// How to call:
//   double v = 0;
//   if (nimbrax::ScanDecimal(L"  -21.5e1xyz", &v)) { /* v == -215.0 */ }
//   size_t used = 0;
//   nimbrax::ScanDecimal(text, &v, &used);   // used: characters taken, leading white space included
//   double d = nimbrax::ScanDoubleOr(text, 0.0);  // like _wtof: 0.0 (or the fallback) when no number
//   int32_t n = nimbrax::ScanInt32(L" 12x");      // like wcstol(text, nullptr, 10): 12, clamped
//
// Accepted: leading white space (nimbrax::IsSpace), an optional sign, ASCII digits with an optional
// '.' and fraction (at least one digit), an optional exponent of 'e' or 'E', an optional sign and
// digits. No hex, inf, nan, 'd' exponents or locale separators: a ',' ends the number.
// Out of range as wcstod gives it: +-HUGE_VAL on overflow, +-0.0 on underflow.
// Nothing here allocates or throws; text may be null (no number).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "readers/char_class.h"

namespace nimbrax {

namespace scan_detail {
constexpr int kMaxDigits = 768;  // enough significant digits to round any double correctly
}

// Scans the decimal number at the start of text. True when one was found; *value then holds it
// and *consumed (when given) the count of characters up to its end. False leaves *value as it
// was and sets *consumed to 0.
inline bool ScanDecimal(std::wstring_view text, double* value, size_t* consumed = nullptr) noexcept {
    if (consumed) *consumed = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';

    // Significant digits go into digits[] as "0.DDDD x 10^exp10".
    char buf[scan_detail::kMaxDigits + 40];
    char* digits = buf + 2;
    int count = 0;
    bool sticky = false;       // a dropped digit was not 0
    long long exp10 = 0;
    bool anyDigit = false;
    bool seenNonZero = false;
    for (; i < n && IsAsciiDigit(text[i]); ++i) {
        anyDigit = true;
        const char d = char(text[i] - L'0');
        if (!seenNonZero && d == 0) continue;
        seenNonZero = true;
        if (count < scan_detail::kMaxDigits) digits[count++] = char('0' + d);
        else if (d) sticky = true;
        if (exp10 < 1000000) ++exp10;
    }
    if (i < n && text[i] == L'.') {
        size_t j = i + 1;
        bool fracDigit = false;
        for (; j < n && IsAsciiDigit(text[j]); ++j) {
            fracDigit = true;
            const char d = char(text[j] - L'0');
            if (!seenNonZero) {
                if (d == 0) { if (exp10 > -1000000) --exp10; continue; }
                seenNonZero = true;
            }
            if (count < scan_detail::kMaxDigits) digits[count++] = char('0' + d);
            else if (d) sticky = true;
        }
        if (anyDigit || fracDigit) { anyDigit = true; i = j; }
    }
    if (!anyDigit) return false;
    if (i < n && (text[i] == L'e' || text[i] == L'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == L'+' || text[j] == L'-')) expNegative = text[j++] == L'-';
        if (j < n && IsAsciiDigit(text[j])) {
            long long e = 0;
            for (; j < n && IsAsciiDigit(text[j]); ++j)
                if (e < 1000000) e = e * 10 + (text[j] - L'0');
            exp10 += expNegative ? -e : e;
            i = j;
        }
    }
    if (consumed) *consumed = i;

    double result;
    if (count == 0) {
        result = 0.0;
    } else if (exp10 > 400) {
        result = HUGE_VAL;
    } else if (exp10 < -400) {
        result = 0.0;
    } else {
        if (sticky) {
            if (count < scan_detail::kMaxDigits + 1) digits[count++] = '1';
            else digits[count - 1] = '1';
        }
        buf[0] = '0';
        buf[1] = '.';
        char* end = digits + count;
        *end++ = 'e';
        auto [ptr, ec] = std::to_chars(end, buf + sizeof buf, exp10);
        (void)ec;
        end = ptr;
        double v = 0.0;
        auto r = std::from_chars(buf, end, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) v = exp10 > 0 ? HUGE_VAL : 0.0;
        result = v;
    }
    *value = negative ? -result : result;
    return true;
}

inline bool ScanDecimal(const wchar_t* text, double* value, size_t* consumed = nullptr) noexcept {
    if (!text) {
        if (consumed) *consumed = 0;
        return false;
    }
    return ScanDecimal(std::wstring_view(text), value, consumed);
}

// The number at the start of text, or fallback when there is none (_wtof gives 0.0 there).
inline double ScanDoubleOr(std::wstring_view text, double fallback) noexcept {
    double v;
    return ScanDecimal(text, &v) ? v : fallback;
}
inline double ScanDoubleOr(const wchar_t* text, double fallback) noexcept {
    double v;
    return ScanDecimal(text, &v) ? v : fallback;
}

// Base-10 integer at the start of text as wcstol reads it with a 32-bit long: leading white
// space, optional sign, digits; 0 without digits; clamped to the 32-bit range.
inline int32_t ScanInt32(std::wstring_view text) noexcept {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long v = 0;
    for (; i < n && IsAsciiDigit(text[i]); ++i)
        if (v <= 0x80000000LL) v = v * 10 + (text[i] - L'0');
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}
inline int32_t ScanInt32(const wchar_t* text) noexcept {
    return text ? ScanInt32(std::wstring_view(text)) : 0;
}

}  // namespace nimbrax
