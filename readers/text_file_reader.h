// Reads a station's text file (ANSI, UTF-8 or UTF-16 by its byte-order mark) as lines of wide
// characters through a 1024-byte buffer. CR, LF and CR LF each end a line. The same reader runs
// over bytes in memory, so the decoding can be exercised without a file. It reads from the start:
// the line scans (line_scan.h), which the data readers use, must give what it gives.
//
// No platform call here but the text seam (text_platform.h); the file side is
// text_file_reader_win.cpp (the constructor from a path and the file's reads).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "readers/text_encoding.h"

namespace nimbrax {

// An open file's bytes in order from its start, for the forward reader.
class SequentialBytes {
public:
    virtual ~SequentialBytes() = default;
    // Up to `count` bytes from where the last read ended: how many came (0 at the end), -1 when
    // the read failed.
    virtual int Read(uint8_t* out, int count) = 0;
    // Back to the first byte.
    virtual void Rewind() = 0;
};

}  // namespace nimbrax

class CTextFileReader {
public:
    static constexpr int kBufferSize = 1024;

    CTextFileReader();
    // Opens for reading with read sharing only: while a writer holds the file, the open fails.
    // Once `stop` (when given) is set, the next read of the buffer fails: the reader counts as
    // failed. (Windows only: text_file_reader_win.cpp.)
    explicit CTextFileReader(const wchar_t* path, const std::atomic<bool>* stop = nullptr);
    // Reads the given bytes (not copied; they must outlive the reader) as if they were a file.
    CTextFileReader(const void* data, size_t size);
    ~CTextFileReader();
    CTextFileReader(const CTextFileReader&) = delete;
    CTextFileReader& operator=(const CTextFileReader&) = delete;

    void Close();
    bool IsOpen() const;
    bool IsEOF() const { return m_bEOF; }
    // The file could not be opened, or a read failed: what was read does not count.
    bool Failed() const { return m_bFailed; }
    TextEncoding Encoding() const { return m_encoding; }
    void Rewind();
    uint8_t ReadByte();
    void DetectEncoding();
    wchar_t ReadChar();
    bool ReadLineA(std::string& line);
    bool ReadLineW(std::wstring& line);
    bool ReadLine(std::wstring& line);

private:
    void Open();
    int ReadChunk();
    template <class Str, class Next>
    bool ReadLineUnits(Str& line, Next next);

    TextEncoding m_encoding = Ansi;
    std::unique_ptr<nimbrax::SequentialBytes> m_file;  // null: no file open
    bool m_bEOF = true;
    uint8_t m_buffer[kBufferSize] = {};
    int m_nPos = -1;
    int m_nCount = 0;
    bool m_bPushedBack = false;
    bool m_bAtStart = true;
    wchar_t m_pushedChar = 0;
    bool m_bFailed = false;
    // Memory source.
    const uint8_t* m_pData = nullptr;
    size_t m_nDataSize = 0;
    size_t m_nDataPos = 0;
    bool m_bMemoryOpen = false;
};

// Line rules over an opened reader; each reads from where the reader stands to the end (or to
// the first hit). A failed reader gives -1 or an empty text. The reference for the line scans.
int CountLineBreaks(CTextFileReader& reader);
std::wstring FirstNonBlankLine(CTextFileReader& reader);
std::wstring LastNonBlankLine(CTextFileReader& reader);
std::wstring LastTimeHeaderLine(CTextFileReader& reader);
