#include <windows.h>

#include "readers/text_file_reader.h"
#include "readers/text_platform.h"

namespace nimbrax {

static_assert(kCharTypeDigit == C1_DIGIT && kCharTypeSpace == C1_SPACE, "the system's bits");

uint16_t PlatformCharType(wchar_t c) noexcept {
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return 0;
    return type;
}

// The forward reader's own conversion, so both readers turn a line into the same text.
void PlatformAnsiToWide(const char* text, std::wstring& out) {
    CTextFileReader::AnsiToWide(text, out, CP_ACP);
}

}  // namespace nimbrax
