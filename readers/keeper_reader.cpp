#include <string>
#include <vector>

#include "readers/number_scan.h"
#include "readers/shell4ini.h"

namespace {

constexpr size_t kWindow = 100;
constexpr int kMaxWindows = 10;
constexpr size_t kOverlap = 7;

bool IsDigitByte(BYTE b) { return b >= '0' && b <= '9'; }

// Closes the handle on every way out.
struct FileHandle {
    HANDLE h;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

bool ReadAt(HANDLE h, ULONGLONG start, BYTE* buffer, DWORD count) {
    LARGE_INTEGER pos;
    pos.QuadPart = LONGLONG(start);
    if (!SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    return ReadFile(h, buffer, count, &got, nullptr) && got == count;
}

}  // namespace

ptrdiff_t CShell4Ini::FindDegreeTail(const BYTE* bytes, size_t count, size_t lowest) {
    if (!bytes || count < 4) return -1;
    if (lowest < 1) lowest = 1;
    for (size_t p = count - 3 + 1; p-- > lowest;) {
        if (bytes[p] == 0xB0 && bytes[p + 1] == 0x0D && bytes[p + 2] == 0x0A && IsDigitByte(bytes[p - 1]))
            return ptrdiff_t(p);
    }
    return -1;
}

bool CShell4Ini::ParseDegreeTail(double* out, const BYTE* bytes, size_t count) {
    const ptrdiff_t p = FindDegreeTail(bytes, count, 1);
    if (p < 0) return false;
    *out = ParseNumberBackward(bytes, size_t(p));
    return true;
}

double CShell4Ini::ParseNumberBackward(const BYTE* bytes, size_t count) {
    bool open = false;
    return ParseNumberBackwardEx(bytes, count, &open);
}

// Backwards from the last byte: the trailing digits; a comma after a digit is the decimal
// separator, then the integer digits; a '-' before them makes the number negative.
double CShell4Ini::ParseNumberBackwardEx(const BYTE* bytes, size_t count, bool* startOpen) {
    *startOpen = false;
    if (!bytes || count == 0 || !IsDigitByte(bytes[count - 1])) return kNoValue;
    size_t i = count;
    while (i > 0 && IsDigitByte(bytes[i - 1])) --i;
    const size_t lastRunStart = i;
    std::wstring text;
    bool negative = false;
    size_t intStart = i, intEnd = i;  // empty integer run
    if (i == 0) {
        *startOpen = true;
    } else if (bytes[i - 1] == ',' && i - 1 > 0 && IsDigitByte(bytes[i - 2])) {
        intEnd = i - 1;
        intStart = intEnd;
        while (intStart > 0 && IsDigitByte(bytes[intStart - 1])) --intStart;
        if (intStart == 0) *startOpen = true;
        else negative = bytes[intStart - 1] == '-';
    } else {
        negative = bytes[i - 1] == '-';
        // A comma at the very start may still be a separator after digits further back.
        if (bytes[i - 1] == ',' && i - 1 == 0) *startOpen = true;
    }
    for (size_t k = intStart; k < intEnd; ++k) text.push_back(wchar_t(bytes[k]));
    if (intEnd != intStart) text.push_back(L'.');
    for (size_t k = lastRunStart; k < count; ++k) text.push_back(wchar_t(bytes[k]));
    double v = 0.0;
    nimbrax::ScanDecimal(text, &v);
    return negative ? -v : v;
}

double CShell4Ini::DigitsToNumber(const BYTE* bytes, size_t count) {
    if (!bytes || count < 1) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum = sum * 10.0 + double(int(bytes[i]) - '0');
    return sum;
}

double CShell4Ini::GetValueKeeper(const wchar_t*, const wchar_t*, double) {
    // The file is held exclusively while it is read.
    FileHandle file{CreateFileW(m_strPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return kNoValue;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || size.QuadPart < 4) return kNoValue;

    BYTE buffer[kWindow];
    ULONGLONG end = ULONGLONG(size.QuadPart);
    ptrdiff_t tailAt = -1;
    ULONGLONG tailPos = 0;
    for (int w = 0; w < kMaxWindows; ++w) {
        const bool last = end <= kWindow;
        const ULONGLONG start = last ? 0 : end - kWindow;
        const DWORD count = DWORD(end - start);
        memset(buffer, 0, sizeof buffer);
        if (!ReadAt(file.h, start, buffer, count)) return kNoValue;
        // Below position 5 of a window that is not the last, the next window (which shares 7
        // bytes with this one) sees the tail; in the tenth window such a tail is not searched.
        tailAt = FindDegreeTail(buffer, count, last ? 1 : 5);
        if (tailAt >= 0) {
            tailPos = start + ULONGLONG(tailAt);
            break;
        }
        if (last) return kNoValue;
        end = start + kOverlap;
    }
    if (tailAt < 0) return kNoValue;

    // The number before the degree sign, whole: read further back while it may go on.
    size_t want = 32;
    std::vector<BYTE> field;
    for (;;) {
        const ULONGLONG take = tailPos < want ? tailPos : want;
        field.assign(size_t(take), 0);
        if (!ReadAt(file.h, tailPos - take, field.data(), DWORD(take))) return kNoValue;
        bool open = false;
        const double v = ParseNumberBackwardEx(field.data(), field.size(), &open);
        if (!open || take == tailPos || want >= (1u << 20)) return v;
        want *= 4;
    }
}
