// Character classes for station data and configuration text, independent of the CRT locale
// (a host may set any locale in its process). Below U+0100 the classes are fixed here; above it
// they come from the system's Unicode character-type data (through text_platform.h).
//
//   nimbrax::IsSpace(c)   white space: U+0009..U+000D, U+0020, U+00A0, and C1_SPACE above U+00FF
//   nimbrax::IsDigit(c)   digit: '0'..'9', U+00B2, U+00B3, U+00B9, and C1_DIGIT above U+00FF
//   nimbrax::IsAsciiDigit(c)  '0'..'9' only (what a number may be made of)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readers/text_platform.h"

namespace nimbrax {

inline bool IsAsciiDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

inline uint16_t CharType1(wchar_t c) noexcept { return PlatformCharType(c); }

inline bool IsSpace(wchar_t c) noexcept {
    if (c < 0x100) return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
    return (CharType1(c) & kCharTypeSpace) != 0;
}

inline bool IsDigit(wchar_t c) noexcept {
    if (c < 0x100) return IsAsciiDigit(c) || c == 0xB2 || c == 0xB3 || c == 0xB9;
    return (CharType1(c) & kCharTypeDigit) != 0;
}

// Folds only A..Z, as every case-insensitive comparison of the plugin does.
inline wchar_t AsciiLower(wchar_t c) noexcept { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; }

inline bool EqualsNoCaseAscii(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// White space removed at both ends (IsSpace).
inline std::wstring_view TrimView(std::wstring_view s) noexcept {
    size_t b = 0, e = s.size();
    while (e > b && IsSpace(s[e - 1])) --e;
    while (b < e && IsSpace(s[b])) ++b;
    return s.substr(b, e - b);
}

inline std::wstring Trim(std::wstring_view s) { return std::wstring(TrimView(s)); }

}  // namespace nimbrax
