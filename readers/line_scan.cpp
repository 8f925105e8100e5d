#include "readers/line_scan.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "readers/char_class.h"

namespace nimbrax {

MemoryBytes::MemoryBytes(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

bool MemoryBytes::Size(uint64_t* size) {
    *size = m_size;
    return true;
}

bool MemoryBytes::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
    if (offset > m_size || count > m_size - offset) return false;
    if (count) memcpy(out, m_data + offset, count);
    return true;
}

namespace {

constexpr uint32_t kCR = 0x0D;
constexpr uint32_t kLF = 0x0A;

inline bool IsBreak(uint32_t unit) { return unit == kCR || unit == kLF; }

struct Char {
    uint32_t unit;
    size_t length;  // more than the bytes at hand: the character runs past them
};

// The character that begins at p, with `avail` (at least 1) bytes at hand, decoded as the forward
// reader decodes it: UTF-8 leniently (a lead byte takes its continuation bytes unchecked, no
// four-byte forms), UTF-16 unit by unit.
inline Char CharAt(TextEncoding encoding, const uint8_t* p, size_t avail) {
    switch (encoding) {
        case Utf16LE:
            if (avail < 2) return {0, 2};
            return {uint32_t(p[0]) | uint32_t(p[1]) << 8, 2};
        case Utf16BE:
            if (avail < 2) return {0, 2};
            return {uint32_t(p[0]) << 8 | uint32_t(p[1]), 2};
        case Utf8: {
            const uint32_t b = p[0];
            if (b < 0x80) return {b, 1};
            if ((b & 0xE0) == 0xC0) {
                if (avail < 2) return {0, 2};
                return {(b & 0x1F) << 6 | (p[1] & 0x3Fu), 2};
            }
            if ((b & 0xF0) == 0xE0) {
                if (avail < 3) return {0, 3};
                return {(b & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
            }
            return {0xFFFD, 1};
        }
        default:
            return {p[0], 1};
    }
}

// How many bytes a UTF-8 character that begins with b takes.
inline size_t Utf8Length(uint8_t b) {
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    return 1;
}

// Line breaks among the characters of bytes[0, n), counted as the forward reader counts them; a
// character that runs past n is left for the next call. Stops when *count reaches limit. Returns
// the bytes taken.
template <TextEncoding E>
size_t CountIn(const uint8_t* bytes, size_t n, int limit, int* count, bool* afterCR) {
    size_t i = 0;
    int c = *count;
    bool cr = *afterCR;
    while (i < n && c < limit) {
        const Char ch = CharAt(E, bytes + i, n - i);
        if (ch.length > n - i) break;
        if (ch.unit == kCR) {
            ++c;
            cr = true;
        } else {
            if (ch.unit == kLF && !cr) ++c;
            cr = false;
        }
        i += ch.length;
    }
    *count = c;
    *afterCR = cr;
    return i;
}

size_t CountBreaksIn(TextEncoding e, const uint8_t* bytes, size_t n, int limit, int* count,
                     bool* afterCR) {
    switch (e) {
        case Utf8: return CountIn<Utf8>(bytes, n, limit, count, afterCR);
        case Utf16LE: return CountIn<Utf16LE>(bytes, n, limit, count, afterCR);
        case Utf16BE: return CountIn<Utf16BE>(bytes, n, limit, count, afterCR);
        default: return CountIn<Ansi>(bytes, n, limit, count, afterCR);
    }
}

// The bigger reads of a count that runs through the file.
constexpr size_t kCountChunk = 256 * 1024;

}  // namespace

LineScan::LineScan(ByteSource& source, size_t block, size_t wholeFile)
    : m_source(source), m_block(std::max<size_t>(block, 4)), m_wholeFile(wholeFile) {}

bool LineScan::Failed() { return !Start(); }

TextEncoding LineScan::Encoding() {
    Start();
    return m_encoding;
}

// The size, the head and the mark, once.
bool LineScan::Start() {
    if (m_bStarted) return !m_bFailed;
    m_bStarted = true;
    if (!m_source.Size(&m_size)) {
        m_bFailed = true;
        return false;
    }
    const uint64_t head = m_size <= m_wholeFile ? m_size : std::min<uint64_t>(m_size, m_block);
    m_head.resize(size_t(head));
    if (head && !m_source.ReadAt(0, m_head.data(), m_head.size())) {
        m_bFailed = true;
        return false;
    }
    const uint8_t* h = m_head.data();
    m_encoding = Ansi;
    m_dataStart = 0;
    if (m_size >= 2 && h[0] == 0xFF && h[1] == 0xFE) {
        m_encoding = Utf16LE;
        m_dataStart = 2;
    } else if (m_size >= 2 && h[0] == 0xFE && h[1] == 0xFF) {
        m_encoding = Utf16BE;
        m_dataStart = 2;
    } else if (m_size >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) {
        m_encoding = Utf8;
        m_dataStart = 3;
    }
    m_dataEnd = m_size;
    // An odd last byte of UTF-16 is half a unit: the forward reader drops it.
    if (m_encoding == Utf16LE || m_encoding == Utf16BE)
        m_dataEnd = m_dataStart + ((m_size - m_dataStart) & ~uint64_t(1));
    return true;
}

bool LineScan::Abandoned() {
    if (!m_bFailed && m_source.Cancelled()) m_bFailed = true;
    return m_bFailed;
}

bool LineScan::Read(uint64_t from, uint64_t to, uint8_t* out) {
    if (Abandoned()) return false;
    if (to <= m_head.size()) {
        if (to > from) memcpy(out, m_head.data() + from, size_t(to - from));
        return true;
    }
    if (!m_source.ReadAt(from, out, size_t(to - from))) m_bFailed = true;
    return !m_bFailed;
}

int LineScan::CountLineBreaks(int limit) {
    if (limit < 0) limit = 0;
    if (!Start()) return -1;
    if (m_breaks != -2 && (m_breaks < m_breaksLimit || limit <= m_breaksLimit))
        return std::min(m_breaks, limit);
    int count = 0;
    bool afterCR = false;
    std::vector<uint8_t> chunk;
    uint64_t pos = m_dataStart;
    // The head first (a small file is all head), then the rest in bigger reads.
    bool inHead = true;
    while (pos < m_dataEnd && count < limit) {
        const uint64_t headEnd = std::min<uint64_t>(m_head.size(), m_dataEnd);
        uint64_t to;
        const uint8_t* bytes;
        if (inHead && pos < headEnd) {
            to = headEnd;
            bytes = m_head.data() + pos;
        } else {
            to = std::min<uint64_t>(m_dataEnd, pos + kCountChunk);
            chunk.resize(size_t(to - pos));
            if (!Read(pos, to, chunk.data())) return -1;
            bytes = chunk.data();
        }
        pos += CountBreaksIn(m_encoding, bytes, size_t(to - pos), limit, &count, &afterCR);
        if (pos < to && count < limit) {
            if (to == m_dataEnd) break;  // the last character is cut by the end: dropped
            inHead = false;               // it runs past the head: read on from it
        }
    }
    m_breaks = count;
    m_breaksLimit = limit;
    return count;
}

// The line's text as the forward reader makes it: cut at its first 0 unit, ANSI converted from
// the system code page, then trimmed.
void LineScan::LineText(const uint8_t* bytes, size_t count, std::wstring& out) {
    out.clear();
    if (count == 0) return;
    // A long line's conversion is most of a scan's time: not begun, nor kept, once cancelled.
    if (Abandoned()) return;
    if (m_encoding == Ansi) {
        const void* zero = memchr(bytes, 0, count);
        const size_t cut = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : count;
        if (cut == 0) return;
        m_ansi.assign(reinterpret_cast<const char*>(bytes), cut);
        PlatformAnsiToWide(m_ansi.c_str(), out);
    } else {
        for (size_t i = 0; i < count;) {
            const Char ch = CharAt(m_encoding, bytes + i, count - i);
            if (ch.length > count - i || ch.unit == 0) break;
            out.push_back(wchar_t(ch.unit));
            i += ch.length;
        }
    }
    if (Abandoned()) {
        out.clear();
        return;
    }
    const std::wstring_view t = TrimView(out);
    if (t.size() != out.size()) out = std::wstring(t);
}

std::wstring LineScan::FirstNonBlankLine() {
    if (m_bFirstKnown) return m_first;
    if (!Start()) return std::wstring();
    // window: bytes [ws, we); the line being read begins at segStart (at or after ws).
    std::vector<uint8_t> window;
    uint64_t ws = m_dataStart, we = m_dataStart, segStart = m_dataStart, pos = m_dataStart;
    std::wstring text;
    for (;;) {
        const uint64_t grownEnd = std::min<uint64_t>(m_dataEnd, we + std::max<uint64_t>(m_block, we - ws));
        std::vector<uint8_t> grown(size_t(grownEnd - segStart));
        if (we > segStart) memcpy(grown.data(), window.data() + (segStart - ws), size_t(we - segStart));
        if (!Read(we, grownEnd, grown.data() + (we - segStart))) return std::wstring();
        window.swap(grown);
        ws = segStart;
        we = grownEnd;
        const bool final = we == m_dataEnd;
        while (pos < we) {
            const Char ch = CharAt(m_encoding, window.data() + (pos - ws), size_t(we - pos));
            if (ch.length > we - pos) break;
            if (IsBreak(ch.unit)) {
                LineText(window.data() + (segStart - ws), size_t(pos - segStart), text);
                if (!text.empty() || m_bFailed) break;
                segStart = pos + ch.length;
            }
            pos += ch.length;
        }
        if (!text.empty()) break;
        if (m_bFailed) return std::wstring();
        if (final) {
            // The text after the last break (a character cut by the end is dropped) is a line too.
            LineText(window.data() + (segStart - ws), size_t(pos - segStart), text);
            break;
        }
    }
    if (m_bFailed) return std::wstring();
    m_first = text;
    m_bFirstKnown = true;
    return text;
}

std::wstring LineScan::LastNonBlankLine() {
    if (m_bLastKnown) return m_last;
    if (!Start()) return std::wstring();
    std::wstring line = m_encoding == Utf8 ? LastLineUtf8() : LastLineByUnits();
    if (m_bFailed) return std::wstring();
    m_last = line;
    m_bLastKnown = true;
    return line;
}

// ANSI and UTF-16: back from the end, unit by unit, to each break.
std::wstring LineScan::LastLineByUnits() {
    const uint64_t unit = m_encoding == Ansi ? 1 : 2;
    auto align = [&](uint64_t at) { return m_dataStart + (at - m_dataStart) / unit * unit; };
    std::vector<uint8_t> window;
    // window: bytes [ws, end); the line being looked at ends at `end`; [scan, end) holds no break.
    uint64_t end = m_dataEnd, scan = m_dataEnd, ws = m_dataEnd;
    std::wstring text;
    for (;;) {
        while (scan > ws) {
            scan -= unit;
            const uint32_t u = CharAt(m_encoding, window.data() + (scan - ws), size_t(unit)).unit;
            if (!IsBreak(u)) continue;
            LineText(window.data() + (scan + unit - ws), size_t(end - scan - unit), text);
            if (!text.empty() || m_bFailed) return text;
            end = scan;
        }
        if (ws == m_dataStart) {
            LineText(window.data(), size_t(end - ws), text);
            return text;
        }
        const uint64_t back = std::max<uint64_t>(m_block, end - ws);
        const uint64_t newWs = align(ws - m_dataStart > back ? ws - back : m_dataStart);
        std::vector<uint8_t> grown(size_t(end - newWs));
        if (!Read(newWs, ws, grown.data())) return std::wstring();
        if (end > ws) memcpy(grown.data() + (ws - newWs), window.data(), size_t(end - ws));
        window.swap(grown);
        ws = newWs;
    }
}

// A byte in bytes (which hold [from, to)) at or after from + 2 that begins a character whatever
// came before: neither of the two bytes before it leads a character long enough to reach it.
bool LineScan::SureStart(const uint8_t* bytes, uint64_t from, uint64_t to, uint64_t* start) const {
    for (uint64_t q = from + 2; q < to; ++q) {
        if (Utf8Length(bytes[q - 1 - from]) < 2 && Utf8Length(bytes[q - 2 - from]) < 3) {
            *start = q;
            return true;
        }
    }
    return false;
}

// UTF-8: decoded forwards from a sure character start in the last bytes; further back while no
// whole line after that start is non-blank.
std::wstring LineScan::LastLineUtf8() {
    std::vector<uint8_t> window;
    uint64_t ws = m_dataEnd, we = m_dataEnd;  // window: bytes [ws, we)
    std::wstring text;
    for (;;) {
        // Bytes after we are known: the lines there are blank.
        uint64_t keepEnd = we;
        uint64_t start = 0;
        const bool sure = ws == m_dataStart ? (start = ws, true) : SureStart(window.data(), ws, we, &start);
        if (sure) {
            bool whole = start == m_dataStart;  // the text from `start` to the next break is a line
            uint64_t segStart = start, pos = start, goodStart = 0, goodEnd = 0;
            bool good = false, firstBreak = false;
            while (pos < we) {
                const Char ch = CharAt(Utf8, window.data() + (pos - ws), size_t(we - pos));
                if (ch.length > we - pos) break;  // cut by the end of the data: dropped
                if (IsBreak(ch.unit)) {
                    if (whole) {
                        LineText(window.data() + (segStart - ws), size_t(pos - segStart), text);
                        if (m_bFailed) return std::wstring();
                        if (!text.empty()) {
                            good = true;
                            goodStart = segStart;
                            goodEnd = pos;
                        }
                    }
                    if (!firstBreak) keepEnd = pos + ch.length;
                    firstBreak = true;
                    segStart = pos + ch.length;
                    whole = true;
                }
                pos += ch.length;
            }
            if (whole && we == m_dataEnd) {
                LineText(window.data() + (segStart - ws), size_t(pos - segStart), text);
                if (!text.empty()) return text;
            }
            if (good) {
                LineText(window.data() + (goodStart - ws), size_t(goodEnd - goodStart), text);
                return text;
            }
            if (start == m_dataStart) return std::wstring();
        }
        const uint64_t back = std::max<uint64_t>(m_block, keepEnd - ws);
        const uint64_t newWs = ws - m_dataStart > back ? ws - back : m_dataStart;
        std::vector<uint8_t> grown(size_t(keepEnd - newWs));
        if (!Read(newWs, ws, grown.data())) return std::wstring();
        if (keepEnd > ws) memcpy(grown.data() + (ws - newWs), window.data(), size_t(keepEnd - ws));
        window.swap(grown);
        ws = newWs;
        we = keepEnd;
    }
}

}  // namespace nimbrax
