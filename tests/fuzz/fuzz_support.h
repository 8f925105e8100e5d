// What the fuzz targets share: the input as wide text, and a check that turns a broken rule into a
// finding.
//
// Wide text: a Windows wchar_t holds one UTF-16 unit; here (Linux) wchar_t has 32 bits. The
// targets only ever make units up to U+FFFF, so every text holds the values it would hold on
// Windows, and the code under test sees the same units whatever the width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

// A rule the code must keep; broken, it aborts the run (libFuzzer saves the input).
#define FUZZ_CHECK(cond)                                                               \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

namespace fuzz {

// The input as text: after the two bytes FF FE, UTF-16 LE units (an odd last byte dropped), so
// any unit up to U+FFFF can be had; otherwise one unit per byte (the seeds are plain text).
inline std::wstring WideText(const uint8_t* data, size_t size) {
    std::wstring text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        for (size_t i = 2; i + 1 < size; i += 2) text.push_back(wchar_t(data[i] | data[i + 1] << 8));
    } else {
        for (size_t i = 0; i < size; ++i) text.push_back(wchar_t(data[i]));
    }
    return text;
}

// The text before the first LF and the text after it (empty when there is none).
inline std::pair<std::wstring, std::wstring> SplitAtLF(const std::wstring& text) {
    const size_t p = text.find(L'\n');
    if (p == std::wstring::npos) return {text, std::wstring()};
    return {text.substr(0, p), text.substr(p + 1)};
}

// The byte-order marks a station file may start with; the first is none.
struct Mark {
    const char* bytes;
    size_t size;
};
inline constexpr Mark kMarks[] = {{"", 0}, {"\xEF\xBB\xBF", 3}, {"\xFF\xFE", 2}, {"\xFE\xFF", 2}};

inline std::string WithMark(const Mark& mark, const uint8_t* data, size_t size) {
    std::string bytes(mark.bytes, mark.size);
    bytes.append(reinterpret_cast<const char*>(data), size);
    return bytes;
}

}  // namespace fuzz
