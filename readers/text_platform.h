// What the text parsing takes from the platform: the character types above U+00FF and the
// conversion of ANSI text. The parsing code (character classes, numbers, the line scans and the
// forward reader's decoding, the column rules, header titles, the Keeper tail) reaches the
// platform only through these two, so it builds without Win32. text_platform_win.cpp is the
// Windows side; text_platform_posix.cpp the side of the native build (tests/fuzz/), with code
// page 1252 and the system's tables as Wine gives them (text_tables.h).
#pragma once

#include <cstdint>
#include <string>

namespace nimbrax {

// Bits of the character-type classification (CT_CTYPE1) that the classes use.
constexpr uint16_t kCharTypeDigit = 0x0004;  // C1_DIGIT
constexpr uint16_t kCharTypeSpace = 0x0008;  // C1_SPACE

// The system's character-type bits of one UTF-16 unit; 0 when it has none.
uint16_t PlatformCharType(wchar_t c) noexcept;

// 0-terminated text in the system's ANSI code page as wide characters (both line readers convert
// an ANSI line with it); empty when it cannot be converted. May throw std::bad_alloc.
void PlatformAnsiToWide(const char* text, std::wstring& out);

}  // namespace nimbrax
