// Locale-free fixed-point text of a double, as printf's "%.Nf" writes it in the C locale (the
// CRT's printf follows the process's locale: under a host's German locale 2.5 would print as
// "2,500000").
#pragma once

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace nimbrax {

// `precision` digits after the point ("%f" has 6); empty when it cannot be formatted.
inline std::wstring FormatFixed(double value, int precision) {
    if (precision < 0) precision = 6;
    std::vector<char> buf(size_t(precision) + 330);  // every digit of the largest double, and more
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, precision);
    if (ec != std::errc()) return std::wstring();
    return std::wstring(buf.data(), end);
}

}  // namespace nimbrax
