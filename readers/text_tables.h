// The system's text tables that the character classes and the ANSI conversion use, as plain data
// for a build without Win32 (text_platform_posix.cpp): the digit and space types above U+00FF as
// GetStringTypeW (CT_CTYPE1) gives them under Wine 8, and code page 1252 as MultiByteToWideChar
// converts it. The unit tests check both against the system.
#pragma once

#include <cstdint>

namespace nimbrax {

// kCharTypeDigit and kCharTypeSpace (text_platform.h) of a unit above U+00FF; 0 for the rest.
uint16_t TableCharType(wchar_t c) noexcept;

// The character of a byte in code page 1252 (every byte has one: the five that 1252 leaves
// unassigned stand for U+0081, U+008D, U+008F, U+0090 and U+009D).
wchar_t Cp1252Char(uint8_t b) noexcept;

}  // namespace nimbrax
