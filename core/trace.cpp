#include "core/trace.h"

#include <windows.h>

#include <cstdio>

#include "readers/number_format.h"

const wchar_t TRACE_PREFIX[] =
    L"__________\u043f\u043e\u0433\u043e\u0434\u0430 \u043f\u043e\u0433\u043e\u0434\u0430 "
    L"\u043f\u043e\u0433\u043e\u0434\u0430---------- ";

std::wstring TraceText(const wchar_t* label, const std::wstring& message) {
    std::wstring line(TRACE_PREFIX);
    line += label;
    line += L' ';
    line += message;
    return line;
}

void EmitTrace(const std::wstring& line) noexcept { OutputDebugStringW(line.c_str()); }

void TraceLine(const wchar_t* label, const std::wstring& message) {
    EmitTrace(TraceText(label, message));
}

namespace {

// Formats into a buffer that grows as needed; texts are always arguments, never the format.
// A line that cannot be allocated is dropped: nothing calls these from a COM method's wall.
template <typename... Args>
void Write(const wchar_t* format, Args... args) noexcept try {
    wchar_t small[512];
    int n = _snwprintf(small, 512, format, args...);
    if (n >= 0 && n < 512) {
        small[n] = 0;
        OutputDebugStringW(small);
        return;
    }
    // Too long for the small buffer (or an old runtime's -1 on truncation): grow.
    for (size_t size = 2048; size <= (size_t(1) << 24); size *= 4) {
        std::wstring big(size, L'\0');
        n = _snwprintf(&big[0], size, format, args...);
        if (n >= 0 && size_t(n) < size) {
            big.resize(n);
            OutputDebugStringW(big.c_str());
            return;
        }
    }
} catch (...) {
}

const wchar_t* Text(const wchar_t* s) { return s ? s : L""; }

}  // namespace

void DebugTrace(const wchar_t* text) { Write(L"\n%ls", Text(text)); }
void DebugTrace(const wchar_t* prefix, int n1) { Write(L"\n%ls%d", Text(prefix), n1); }
void DebugTrace(const wchar_t* prefix, int n1, int n2) {
    Write(L"\n%ls%d, %d", Text(prefix), n1, n2);
}
void DebugTrace(const wchar_t* prefix, int n1, int n2, int n3) {
    Write(L"\n%ls%d, %d, %d", Text(prefix), n1, n2, n3);
}
void DebugTrace(const wchar_t* prefix, int n1, int n2, int n3, int n4) {
    Write(L"\n%ls%d, %d, %d, %d", Text(prefix), n1, n2, n3, n4);
}
void DebugTrace(const wchar_t* prefix, const wchar_t* s1) {
    Write(L"\n%ls'%ls'", Text(prefix), Text(s1));
}
void DebugTrace(const wchar_t* prefix, const wchar_t* s1, const wchar_t* s2) {
    Write(L"\n%ls'%ls', '%ls'", Text(prefix), Text(s1), Text(s2));
}
// "%lf" without the CRT, whose printf follows the host's locale ("2,500000").
void DebugTrace(const wchar_t* prefix, double d1) {
    try {
        Write(L"\n%ls%ls", Text(prefix), nimbrax::FormatFixed(d1, 6).c_str());
    } catch (...) {
    }
}
void DebugTrace(const wchar_t* prefix, double d1, double d2) {
    try {
        Write(L"\n%ls%ls, %ls", Text(prefix), nimbrax::FormatFixed(d1, 6).c_str(),
              nimbrax::FormatFixed(d2, 6).c_str());
    } catch (...) {
    }
}
