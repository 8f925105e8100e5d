/*
 * Holds one file open for the object's lifetime and serves its size and byte ranges at any offset,
 * with ReadAt all or nothing: after a false result the buffer may be partly filled.
 */
#include "readers/file_bytes.h"

CFileBytes::CFileBytes(const wchar_t* path, const std::atomic<bool>* stop)
    : m_hFile(CreateFileW(path ? path : L"", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
      m_stop(stop) {}

CFileBytes::~CFileBytes() {
    if (IsOpen()) CloseHandle(m_hFile);
}

bool CFileBytes::Size(uint64_t* size) {
    LARGE_INTEGER n;
    if (!IsOpen() || !GetFileSizeEx(m_hFile, &n) || n.QuadPart < 0) return false;
    *size = uint64_t(n.QuadPart);
    return true;
}

bool CFileBytes::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
    if (!IsOpen()) return false;
    LARGE_INTEGER pos;
    pos.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(m_hFile, pos, nullptr, FILE_BEGIN)) return false;
    while (count) {
        if (Cancelled()) return false;
        const DWORD want = DWORD(count > kChunk ? kChunk : count);
        DWORD got = 0;
        // At end of file ReadFile succeeds with zero bytes; without the got == 0 test a range past
        // the end would loop forever.
        if (!ReadFile(m_hFile, out, want, &got, nullptr) || got == 0) return false;
        out += got;
        count -= got;
    }
    return true;
}
