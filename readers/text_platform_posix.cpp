// The text seam's side for the native build (tests/fuzz/): the tables of text_tables.h, with code
// page 1252 as the ANSI code page (what Wine takes under LANG=C.UTF-8).
#include "readers/text_platform.h"
#include "readers/text_tables.h"

namespace nimbrax {

uint16_t PlatformCharType(wchar_t c) noexcept { return TableCharType(c); }

// Every byte of 1252 converts: the text up to its terminator, one character per byte.
void PlatformAnsiToWide(const char* text, std::wstring& out) {
    out.clear();
    if (!text) return;
    for (const char* p = text; *p; ++p) out.push_back(Cp1252Char(uint8_t(*p)));
}

}  // namespace nimbrax
