// A station text file as a source of bytes for the line scans (line_scan.h). It is opened as the
// forward reader opens it, for reading with read sharing only: the open fails while a writer
// holds the file, and no writer can open it while it is open here, so what is read of it holds
// together. Closed with the object.
#pragma once

#include <windows.h>

#include "readers/line_scan.h"

class CFileBytes final : public nimbrax::ByteSource {
public:
    explicit CFileBytes(const wchar_t* path);
    ~CFileBytes() override;
    CFileBytes(const CFileBytes&) = delete;
    CFileBytes& operator=(const CFileBytes&) = delete;

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool Size(uint64_t* size) override;
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override;

private:
    HANDLE m_hFile;
};
