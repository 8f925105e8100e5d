#include <string>
#include <vector>

#include "readers/keeper_tail.h"
#include "readers/shell4ini.h"

namespace {

constexpr size_t kWindow = 100;
constexpr int kMaxWindows = 10;
constexpr size_t kOverlap = 7;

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
    return nimbrax::FindDegreeTail(bytes, count, lowest);
}

bool CShell4Ini::ParseDegreeTail(double* out, const BYTE* bytes, size_t count) {
    return nimbrax::ParseDegreeTail(out, bytes, count);
}

double CShell4Ini::ParseNumberBackward(const BYTE* bytes, size_t count) {
    return nimbrax::ParseNumberBackward(bytes, count);
}

double CShell4Ini::ParseNumberBackwardEx(const BYTE* bytes, size_t count, bool* startOpen) {
    return nimbrax::ParseNumberBackwardEx(bytes, count, startOpen);
}

double CShell4Ini::DigitsToNumber(const BYTE* bytes, size_t count) {
    return nimbrax::DigitsToNumber(bytes, count);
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
