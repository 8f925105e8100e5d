// The Keeper file's tail over bytes in memory: the number before the last degree sign that ends a
// line (a digit, then B0 0D 0A), read backwards with the comma as decimal separator.
// CShell4Ini offers these as its own and reads the file around them (shell4ini.h). No platform
// call here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrax {

// What the Keeper rule gives for "nothing found" (equal to the managers' default).
inline constexpr double kKeeperNoValue = -1000000001.0;

// The last tail (a digit, then B0 0D 0A) at or above lowest: its index of B0, or -1.
ptrdiff_t FindDegreeTail(const uint8_t* bytes, size_t count, size_t lowest);
// The whole buffer as a Keeper file: true and *out when a tail was found.
bool ParseDegreeTail(double* out, const uint8_t* bytes, size_t count);
// The number that ends the bytes, or kKeeperNoValue when the last byte is no digit.
double ParseNumberBackward(const uint8_t* bytes, size_t count);
// Like ParseNumberBackward; *startOpen is set when the number may go on before bytes[0].
double ParseNumberBackwardEx(const uint8_t* bytes, size_t count, bool* startOpen);
// The bytes taken as decimal digits, unchecked.
double DigitsToNumber(const uint8_t* bytes, size_t count);

}  // namespace nimbrax
