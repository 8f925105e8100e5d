#include <windows.h>

#include <vector>

#include "readers/text_platform.h"

namespace nimbrax {

static_assert(kCharTypeDigit == C1_DIGIT && kCharTypeSpace == C1_SPACE, "the system's bits");

uint16_t PlatformCharType(wchar_t c) noexcept {
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return 0;
    return type;
}

// The system's ANSI code page; text it cannot convert gives an empty line.
void PlatformAnsiToWide(const char* text, std::wstring& out) {
    out.clear();
    if (!text) return;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return;
    std::vector<wchar_t> buf(size_t(n) + 2, 0);
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, buf.data(), n)) return;
    out = buf.data();
}

}  // namespace nimbrax
