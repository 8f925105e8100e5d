// A station text file as a source of bytes for the line scans (line_scan.h). It is opened as the
// forward reader opens it, for reading with read sharing only: the open fails while a writer
// holds the file, and no writer can open it while it is open here, so what is read of it holds
// together. Closed with the object.
//
// A stop flag, when given, ends a read at its next chunk once it is set, and cancels the scan
// (line_scan.h) that reads: it fails, as one of a file that cannot be read, so a worker that is
// asked to stop does not wait for the rest of a long file.
#pragma once

#include <windows.h>

#include <atomic>

#include "readers/line_scan.h"

class CFileBytes final : public nimbrax::ByteSource {
public:
    // The chunk of one ReadFile: a stop waits for one at most.
    static constexpr size_t kChunk = size_t(1) << 20;

    explicit CFileBytes(const wchar_t* path, const std::atomic<bool>* stop = nullptr);
    ~CFileBytes() override;
    CFileBytes(const CFileBytes&) = delete;
    CFileBytes& operator=(const CFileBytes&) = delete;

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool Size(uint64_t* size) override;
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override;
    bool Cancelled() override { return m_stop && m_stop->load(std::memory_order_relaxed); }

private:
    HANDLE m_hFile;
    const std::atomic<bool>* m_stop;
};
