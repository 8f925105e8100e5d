#include "readers/text_file_reader.h"

#include <cstring>

#include "readers/char_class.h"
#include "readers/text_platform.h"

CTextFileReader::CTextFileReader() = default;

CTextFileReader::CTextFileReader(const void* data, size_t size)
    : m_pData(static_cast<const uint8_t*>(data)), m_nDataSize(size), m_bMemoryOpen(true) {
    if (!m_pData) m_nDataSize = 0;
    Open();
}

CTextFileReader::~CTextFileReader() { Close(); }

void CTextFileReader::Open() {
    m_nPos = -1;
    m_bPushedBack = false;
    m_bAtStart = true;
    m_bEOF = !IsOpen();
    m_bFailed = !IsOpen();
    if (IsOpen()) DetectEncoding();
}

void CTextFileReader::Close() {
    m_file.reset();
    m_bMemoryOpen = false;
}

bool CTextFileReader::IsOpen() const { return m_file || m_bMemoryOpen; }

void CTextFileReader::Rewind() {
    if (m_file) m_file->Rewind();
    m_nDataPos = 0;
    m_nPos = -1;
    m_nCount = 0;
    m_bPushedBack = false;
    m_bAtStart = true;
    m_bEOF = false;
}

// Up to 1024 bytes into m_buffer; -1 when the read failed.
int CTextFileReader::ReadChunk() {
    if (m_bMemoryOpen) {
        const size_t left = m_nDataPos < m_nDataSize ? m_nDataSize - m_nDataPos : 0;
        const size_t n = left < size_t(kBufferSize) ? left : size_t(kBufferSize);
        if (n) memcpy(m_buffer, m_pData + m_nDataPos, n);
        m_nDataPos += n;
        return int(n);
    }
    if (!m_file) return 0;
    return m_file->Read(m_buffer, kBufferSize);
}

uint8_t CTextFileReader::ReadByte() {
    if (m_bPushedBack) {
        m_bPushedBack = false;
        return uint8_t(m_pushedChar & 0xFF);
    }
    if (m_bEOF) return 0;  // stays at the end: nothing stale is handed out
    if (m_nPos != -1 && m_nPos != kBufferSize - 1) {
        ++m_nPos;
        if (m_nPos >= m_nCount) {  // a short buffer ends the file
            m_bEOF = true;
            return 0;
        }
        return m_buffer[m_nPos];
    }
    const int n = ReadChunk();
    if (n < 0) {
        Close();
        m_nCount = 0;
        m_bFailed = true;
        m_bEOF = true;
        return 0;
    }
    if (n == 0) {
        m_nCount = 0;
        m_bEOF = true;
        return 0;
    }
    m_nCount = n;
    m_nPos = 0;
    return m_buffer[0];
}

void CTextFileReader::DetectEncoding() {
    if (!IsOpen()) return;
    const uint8_t a = ReadByte();
    const uint8_t b = ReadByte();
    if (!m_bEOF) {
        if (a == 0xFF && b == 0xFE) {
            m_encoding = Utf16LE;
            return;
        }
        if (a == 0xFE && b == 0xFF) {
            m_encoding = Utf16BE;
            return;
        }
        if (a == 0xEF && b == 0xBB) {
            const uint8_t c = ReadByte();
            if (!m_bEOF && c == 0xBF) {
                m_encoding = Utf8;
                return;
            }
        }
    }
    m_encoding = Ansi;
    Rewind();
}

wchar_t CTextFileReader::ReadChar() {
    if (m_bPushedBack) {
        m_bPushedBack = false;
        return m_pushedChar;
    }
    if (m_encoding == Utf8) {
        const uint8_t b = ReadByte();
        if (b < 0x80) return b;
        int ones = 0;
        for (int bit = 7; bit >= 0 && (b >> bit) & 1; --bit) ++ones;
        if (ones == 2) {
            const uint8_t c = ReadByte();
            return wchar_t(((b & 0x1F) << 6) | (c & 0x3F));
        }
        if (ones == 3) {
            const uint8_t c = ReadByte();
            const uint8_t d = ReadByte();
            return wchar_t(((b & 0x0F) << 12) | ((c & 0x3F) << 6) | (d & 0x3F));
        }
        return 0xFFFD;
    }
    const uint8_t first = ReadByte();
    const uint8_t second = ReadByte();
    if (m_encoding == Utf16BE) return wchar_t((first << 8) | second);
    return wchar_t((second << 8) | first);
}

// One line of units; next() reads the next unit. A 0 unit cuts the line's text there.
template <class Str, class Next>
bool CTextFileReader::ReadLineUnits(Str& line, Next next) {
    using Unit = typename Str::value_type;
    if (m_bEOF) return false;
    Unit c = next();
    if (m_bAtStart) {
        m_bAtStart = false;
    } else {
        if (c == Unit('\r')) c = next();
        if (c == Unit('\n')) c = next();
    }
    line.clear();
    bool cut = false;
    while (c != Unit('\r')) {
        if (c == Unit('\n') || m_bEOF) break;
        if (c == Unit(0)) cut = true;
        if (!cut) line.push_back(c);
        c = next();
    }
    m_pushedChar = wchar_t(std::make_unsigned_t<Unit>(c));
    m_bPushedBack = true;
    return true;
}

bool CTextFileReader::ReadLineA(std::string& line) {
    return ReadLineUnits(line, [this] { return char(ReadByte()); });
}

bool CTextFileReader::ReadLineW(std::wstring& line) {
    return ReadLineUnits(line, [this] { return ReadChar(); });
}

bool CTextFileReader::ReadLine(std::wstring& line) {
    if (m_bEOF) return false;
    if (m_encoding != Ansi) return ReadLineW(line);
    std::string bytes;
    if (!ReadLineA(bytes)) return false;
    nimbrax::PlatformAnsiToWide(bytes.c_str(), line);
    return true;
}

int CountLineBreaks(CTextFileReader& reader) {
    if (reader.Failed()) return -1;
    int count = 0;
    std::wstring line;
    while (reader.ReadLine(line)) {
        ++count;
        if (reader.IsEOF()) break;
    }
    if (reader.Failed()) return -1;
    return count - 1;
}

std::wstring FirstNonBlankLine(CTextFileReader& reader) {
    std::wstring line;
    while (reader.ReadLine(line)) {
        if (reader.Failed()) break;
        std::wstring_view t = nimbrax::TrimView(line);
        if (!t.empty()) return std::wstring(t);
    }
    return std::wstring();
}

std::wstring LastNonBlankLine(CTextFileReader& reader) {
    std::wstring line, last;
    while (reader.ReadLine(line)) {
        std::wstring_view t = nimbrax::TrimView(line);
        if (!t.empty()) last.assign(t);
    }
    if (reader.Failed()) return std::wstring();
    return last;
}

std::wstring LastTimeHeaderLine(CTextFileReader& reader) {
    std::wstring line, last;
    while (reader.ReadLine(line)) {
        std::wstring_view t = nimbrax::TrimView(line);
        if (t.substr(0, 4) == L"Time") last.assign(t);
    }
    if (reader.Failed()) return std::wstring();
    return last;
}
