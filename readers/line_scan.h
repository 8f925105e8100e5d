// The line rules of a station text file without reading it whole: its encoding by the byte-order
// mark, the count of its line breaks (stopping at a limit), its first non-blank line from the
// start and its last non-blank line from the end. Each gives exactly what the forward line reader
// (text_file_reader.h, the reference) gives for the same bytes.
//
//   nimbrax::MemoryBytes bytes(data, size);     // or a file: CFileBytes (file_bytes.h)
//   nimbrax::LineScan scan(bytes);
//   scan.LastNonBlankLine();                    // reads the last block, more only when needed
//   scan.CountLineBreaks(3);                    // 0..3: stops at the third break
//
// Reading from the end: ANSI and UTF-16 split unambiguously at their CR and LF units. In UTF-8 a
// lead byte takes the next one or two bytes whatever they are (a line break among them
// included), so decoding starts at a byte that surely begins a character: one whose two
// predecessors cannot reach it. Where a block holds no such byte the scan reads further back, at
// worst to the start of the text.
//
// A scan reads its source by blocks and keeps what it found: call it again and it answers from
// memory. A source that cannot be read, or is cancelled during the scan, gives -1 and empty
// lines, as a file that cannot be opened.
// No platform call here but the text seam (text_platform.h). May throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readers/text_encoding.h"

namespace nimbrax {

// Bytes by position: a file, or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // False when the size cannot be had (a file that is not open).
    virtual bool Size(uint64_t* size) = 0;
    // Exactly `count` bytes from `offset`; false when the read failed or came short.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t count) = 0;
    // True once whoever reads no longer wants the bytes (a worker asked to stop): a scan then
    // ends before its next block or line conversion, as one of a source that cannot be read.
    virtual bool Cancelled() { return false; }
};

// Bytes in memory (not copied: they must outlive the source).
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const void* data, size_t size);
    bool Size(uint64_t* size) override;
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

class LineScan {
public:
    // The usual block: a few lines of a station log, and one read of a small file's 4 KiB tail.
    static constexpr size_t kBlock = 4096;
    // A file up to this size is read whole at once: one read serves every rule.
    static constexpr size_t kWholeFile = 64 * 1024;

    // `block` (at least 4 bytes): the size of the reads; tests take small ones to cross edges.
    explicit LineScan(ByteSource& source, size_t block = kBlock, size_t wholeFile = kWholeFile);
    LineScan(const LineScan&) = delete;
    LineScan& operator=(const LineScan&) = delete;

    // The source could not be read (so far): the rules give -1 and empty lines.
    bool Failed();
    TextEncoding Encoding();

    // The number of line breaks (CR, LF and CR LF one each; LF CR two), or `limit` when there are
    // at least that many (the scan stops there); -1 when the source cannot be read.
    int CountLineBreaks(int limit);
    // The first and the last line that is not blank, trimmed; empty when there is none.
    std::wstring FirstNonBlankLine();
    std::wstring LastNonBlankLine();

private:
    bool Start();
    bool Read(uint64_t from, uint64_t to, uint8_t* out);
    // The source was cancelled: the scan fails from here on.
    bool Abandoned();
    bool SureStart(const uint8_t* bytes, uint64_t from, uint64_t to, uint64_t* start) const;
    // The trimmed text of the line in bytes[0, count) (a whole line's bytes, no break).
    void LineText(const uint8_t* bytes, size_t count, std::wstring& out);
    std::wstring LastLineByUnits();
    std::wstring LastLineUtf8();

    ByteSource& m_source;
    const size_t m_block;
    const size_t m_wholeFile;
    bool m_bStarted = false;
    bool m_bFailed = false;
    uint64_t m_size = 0;
    TextEncoding m_encoding = Ansi;
    uint64_t m_dataStart = 0;  // after the mark
    uint64_t m_dataEnd = 0;    // UTF-16: without an odd last byte
    std::vector<uint8_t> m_head;  // bytes [0, m_head.size()); the whole of a small file

    // What was found, for the next call.
    int m_breaks = -2;             // -2: not counted yet
    int m_breaksLimit = 0;         // the limit of that count; it stopped there if it reached it
    bool m_bFirstKnown = false, m_bLastKnown = false;
    std::wstring m_first, m_last;
    std::string m_ansi;            // a line's bytes, for the conversion
};

}  // namespace nimbrax
