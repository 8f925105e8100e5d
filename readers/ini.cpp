/*
 * Reads and writes typed values in an INI file through the platform's private-profile calls,
 * handing over the stored path with each call. Getters fetch text through ReadProfileString (the
 * whole value) or ReadProfilePrefix (a bounded part) and then convert it; setters format text and
 * pass it to WriteRaw. Key and section lists travel as double-NUL lists: a call without a buffer
 * gives the size, and WalkStringList feeds the entries to a callback. Increase, append, copy and
 * move are built from these reads and writes as separate calls.
 */
#include "readers/ini.h"

#include <charconv>
#include <cstring>
#include <cwchar>
#include <vector>

#include "readers/char_class.h"
#include "readers/number_format.h"
#include "readers/number_scan.h"

namespace {

// The marker a key is read with to tell "absent" from "empty".
const wchar_t kAbsentMarker[] = L"{63788286-AE30-4D6B-95DF-3B451C1C79F9}";

// The caller owns the copy and frees it with delete[]; text must not be null.
wchar_t* CopyText(const wchar_t* text) {
    const size_t n = wcslen(text);
    auto* copy = new wchar_t[n + 1];
    wmemcpy(copy, text, n + 1);
    return copy;
}

// Returns -1 for anything but a hex digit. ScanUnsigned uses it for the smaller bases too and
// rejects values at or above the base itself.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// wcstoul with a 32-bit unsigned long, without the CRT locale: white space, sign (a '-' negates
// modulo 2^32), "0x" in base 16, digits; out of range gives 0xFFFFFFFF.
UINT ScanUnsigned(const std::wstring& text, int base) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && nimbrax::IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // The prefix is skipped only when a hex digit follows it; otherwise the 0 is read as the
    // number and the x ends it.
    if (base == 16 && i + 2 < n && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        HexValue(text[i + 2]) >= 0)
        i += 2;
    unsigned long long v = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0 || d >= base) break;
        v = v * unsigned(base) + unsigned(d);
        // Pinning v at the maximum keeps the 64-bit product from wrapping however many digits
        // follow; the flag alone decides the result.
        if (v > 0xFFFFFFFFull) { overflow = true; v = 0xFFFFFFFFull; }
    }
    if (overflow) return 0xFFFFFFFFu;
    UINT r = UINT(v);
    // "-1" scans as 1 and becomes 0xFFFFFFFF, which GetInt casts back to -1.
    return negative ? UINT(0u - r) : r;
}

// "%.Nf" (N > 0) or "%f", always with a point: the CRT's printf would follow its locale.
std::wstring FormatDouble(double value, int decimals) {
    return nimbrax::FormatFixed(value, decimals > 0 ? decimals : 6);
}

// Only decimal output looks at asSigned. In the other bases a negative int is written as its
// 32-bit pattern: -1 in base 16 becomes FFFFFFFF, which GetInt reads back as -1 in the same base.
// An unsupported base falls through to decimal, in step with ValidateBase.
std::wstring FormatUInt(UINT value, int base, bool asSigned) {
    wchar_t buf[40];
    if (base == 2) {
        CIni::ToBinaryString(value, buf, 32);
        return buf;
    }
    if (base == 8) swprintf(buf, 40, L"%o", value);
    else if (base == 16) swprintf(buf, 40, L"%X", value);
    else if (asSigned) swprintf(buf, 40, L"%d", int(value));
    else swprintf(buf, 40, L"%u", value);
    return buf;
}

// The high half of each byte comes first, the order in which GetDataBlock puts the pairs together
// again.
std::wstring HexText(const BYTE* bytes, DWORD count) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring s;
    s.reserve(size_t(count) * 2);
    for (DWORD i = 0; i < count; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

// At most size - 1 characters of text and a terminator into buffer (size > 0); the count copied.
DWORD CopyCut(const wchar_t* text, wchar_t* buffer, DWORD size) {
    DWORD n = 0;
    while (n + 1 < size && text[n]) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}

// A double-NUL list from read(buffer, size): into the caller's buffer, or, without one, the
// length to allocate (read into a buffer doubled until the list fits, plus its two 0s).
template <class Read>
DWORD ReadDoubleNulList(bool hasPath, wchar_t* buffer, DWORD size, Read read) {
    if (buffer) {
        // The terminators go in before any early return, so a caller that ignores the result still
        // finds an empty list.
        if (size) buffer[0] = 0;
        if (size > 1) buffer[1] = 0;
        if (!hasPath || size == 0) return 0;
        return read(buffer, size);
    }
    if (!hasPath) return 0;
    DWORD bufSize = 512;
    for (;;) {
        std::vector<wchar_t> tmp(bufSize, 0);
        const DWORD got = read(tmp.data(), bufSize);
        // The platform returns size - 2 for a cut list, so only a smaller count proves that it
        // fitted: 509 in a buffer of 512 is whole, 510 is tried again with 1024. The upper bound
        // stops the doubling before a DWORD could overflow.
        if (got + 2 < bufSize || bufSize > 0x3FFFFFFFu) return got + 2;
        bufSize *= 2;
    }
}

}  // namespace

CIni::CIni() = default;

CIni::CIni(const wchar_t* path) {
    if (path) m_pszPath = CopyText(path);
}

CIni::~CIni() { delete[] m_pszPath; }

void CIni::SetPathName(const wchar_t* path) {
    if (path) {
        // Copied before the old path is freed, so the argument may point into the stored path, and
        // a failed allocation leaves the old one in place.
        wchar_t* copy = CopyText(path);
        delete[] m_pszPath;
        m_pszPath = copy;
    } else if (m_pszPath) {
        m_pszPath[0] = 0;
    }
}

DWORD CIni::GetPathName(wchar_t* buffer, DWORD size) const {
    if (!buffer || size == 0) return 0;
    return CopyCut(m_pszPath ? m_pszPath : L"", buffer, size);
}

// The platform gives size - 1 for a cut value, and a quoted value read into a buffer of just its
// length (closing quote included) comes back one character short: a read counts as whole only
// when it left two places free.
std::wstring CIni::ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* def) const {
    const wchar_t* fallback = def ? def : L"";
    if (!section || !key || !HasPath()) return fallback;
    // Doubled per try: every call parses the whole file again.
    DWORD announced = 512;
    std::vector<wchar_t> buf;
    for (;;) {
        buf.assign(size_t(announced) + 1, 0);
        const DWORD got = GetPrivateProfileStringW(section, key, fallback, buf.data(), announced, m_pszPath);
        // With 512 places, up to 509 characters count as whole; 510 or 511 may be a shortened
        // value and are read again with 1024.
        if (got + 2 < announced || announced > 0x3FFFFFFFu) return std::wstring(buf.data(), got);
        announced *= 2;
    }
}

// At most `limit` characters of the value, in one call that reads no more than that: two places
// more than are kept, so a closing quote just past them is still stripped as in a whole read.
std::wstring CIni::ReadProfilePrefix(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                     DWORD limit) const {
    std::wstring text;
    if (!section || !key || !HasPath()) {
        text = def ? def : L"";
    } else if (limit > 0x3FFFFFFFu) {
        text = ReadProfileString(section, key, def);  // a buffer that large: the whole value
    } else {
        std::vector<wchar_t> buf(size_t(limit) + 3, 0);
        // A limit of 64 asks for 66 places, enough for 65 characters and the terminator; the
        // resize below then drops the character beyond the limit.
        const DWORD got = GetPrivateProfileStringW(section, key, def ? def : L"", buf.data(),
                                                   limit + 2, m_pszPath);
        text.assign(buf.data(), got < limit + 2 ? got : limit + 1);
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

DWORD CIni::GetString(const wchar_t* section, const wchar_t* key, wchar_t* buffer, DWORD length,
                      const wchar_t* def) const {
    if (buffer && length) buffer[0] = 0;
    // Without a buffer the answer is the length of the whole value, not counting a terminator;
    // with one it is the count copied, at most length.
    if (!buffer) return DWORD(ReadProfileString(section, key, def).size());
    const std::wstring text = ReadProfilePrefix(section, key, def, length);
    const DWORD copied = DWORD(text.size());
    wmemcpy(buffer, text.data(), copied);
    for (DWORD i = copied; i < length; ++i) buffer[i] = 0;
    return copied;
}

// The short text behind the number and bool getters. It is read with no default, so an absent key
// and an empty value both come back empty, and the getter then returns its own def.
std::wstring CIni::First64(const wchar_t* section, const wchar_t* key) const {
    std::wstring text = ReadProfilePrefix(section, key, nullptr, 64);
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

double CIni::GetDouble(const wchar_t* section, const wchar_t* key, double def) const {
    const std::wstring text = First64(section, key);
    if (text.empty()) return def;
    // The scan's fallback is 0.0, not def: def stands in for an absent or empty value only.
    return nimbrax::ScanDoubleOr(text, 0.0);
}

int CIni::GetInt(const wchar_t* section, const wchar_t* key, int def, int base) const {
    const std::wstring text = First64(section, key);
    if (text.empty()) return def;
    // Text without leading digits gives 0, not def. Values above the int range wrap: "4000000000"
    // comes back as -294967296.
    return int(ScanUnsigned(text, ValidateBase(base)));
}

UINT CIni::GetUInt(const wchar_t* section, const wchar_t* key, UINT def, int base) const {
    const std::wstring text = First64(section, key);
    if (text.empty()) return def;
    return ScanUnsigned(text, ValidateBase(base));
}

bool CIni::GetBool(const wchar_t* section, const wchar_t* key, bool def) const {
    return StringToBool(First64(section, key).c_str(), def);
}

wchar_t CIni::GetChar(const wchar_t* section, const wchar_t* key, wchar_t def) const {
    const std::wstring text = ReadProfilePrefix(section, key, nullptr, 1);
    return text.empty() ? def : text[0];
}

// The value is hex text, two digits a byte, and offset counts bytes. "0A0B0C" with offset 1 has 3
// pairs, 2 of them available, and yields 0B 0C. An odd last digit is ignored. Without a buffer the
// result is the number of bytes available from offset.
DWORD CIni::GetDataBlock(const wchar_t* section, const wchar_t* key, BYTE* buffer, DWORD size,
                         DWORD offset) const {
    const std::wstring text = ReadProfileString(section, key, nullptr);
    const size_t pairs = text.size() / 2;
    // Also keeps the unsigned subtraction below from wrapping when offset lies past the end.
    if (pairs <= offset) return 0;
    // The pairs are checked before the first byte is stored, so a value with a stray character
    // leaves the buffer untouched.
    for (size_t i = 0; i < pairs * 2; ++i)
        if (HexValue(text[i]) < 0) return 0;
    const size_t available = pairs - offset;
    if (!buffer) return DWORD(available);
    const size_t count = available < size ? available : size;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = (offset + i) * 2;
        buffer[i] = BYTE(HexValue(text[at]) * 16 + HexValue(text[at + 1]));
    }
    return DWORD(count);
}

ULONGLONG CIni::GetBlock8(const wchar_t* section, const wchar_t* key, ULONGLONG def) const {
    ULONGLONG value = 0;
    // Fewer than 8 stored bytes give def; of a longer block the first 8 are taken.
    if (GetDataBlock(section, key, reinterpret_cast<BYTE*>(&value), 8, 0) != 8) return def;
    return value;
}

GUID CIni::GetBlock16(const wchar_t* section, const wchar_t* key, const GUID& def) const {
    GUID value{};
    if (GetDataBlock(section, key, reinterpret_cast<BYTE*>(&value), 16, 0) != 16) return def;
    return value;
}

DWORD CIni::GetKeyLines(const wchar_t* section, wchar_t* buffer, DWORD size) const {
    if (!section) return 0;
    return ReadDoubleNulList(HasPath(), buffer, size, [&](wchar_t* into, DWORD room) {
        return GetPrivateProfileSectionW(section, into, room, m_pszPath);
    });
}

DWORD CIni::GetSectionNames(wchar_t* buffer, DWORD size) const {
    return ReadDoubleNulList(HasPath(), buffer, size, [&](wchar_t* into, DWORD room) {
        return GetPrivateProfileSectionNamesW(into, room, m_pszPath);
    });
}

// The whole double-NUL list of a section's key lines or of the section names.
std::wstring CIni::ReadList(const wchar_t* section, bool sectionNames) const {
    const DWORD need = sectionNames ? GetSectionNames(nullptr, 0) : GetKeyLines(section, nullptr, 0);
    // Even an empty list carries its two zeros, so callers can test the first character or walk
    // the list without a special case.
    if (need == 0) return std::wstring(2, L'\0');
    std::wstring list(size_t(need) + 2, L'\0');
    if (sectionNames) GetSectionNames(list.data(), need);
    else GetKeyLines(section, list.data(), need);
    return list;
}

// The result counts each name with its terminator but not the list's final 0, so a buffer that is
// to hold everything needs one place more than a call without a buffer reports.
DWORD CIni::GetKeyNames(const wchar_t* section, wchar_t* buffer, DWORD size) const {
    if (!section) return 0;
    if (buffer && size) buffer[0] = 0;
    const std::wstring lines = ReadList(section, false);
    if (lines[0] == 0) return 0;
    if (buffer && size == 0) return 0;
    // With a buffer one place stays free for the final 0 of the list.
    KeyNameCollector collector{buffer, buffer ? size - 1 : 0, 0};
    WalkStringList(lines.c_str(), &CIni::KeyNameCallback, &collector);
    if (buffer) *collector.pos = 0;
    return collector.count;
}

DWORD CIni::GetArray(const wchar_t* section, const wchar_t* key, wchar_t* buffer, DWORD size,
                     const wchar_t* delimiter, bool trim) const {
    if (buffer && size) buffer[0] = 0;
    if (!section || !key) return 0;
    const std::wstring value = ReadProfileString(section, key, nullptr);
    if (value.empty()) return 0;
    if (buffer) return SplitString(value.c_str(), buffer, size, delimiter, trim);
    // Large enough for the longest split: "a,b" has 3 characters and needs 5 places, two letters,
    // their two terminators and the final 0.
    std::vector<wchar_t> scratch(value.size() + 2, 0);
    return SplitString(value.c_str(), scratch.data(), DWORD(scratch.size()), delimiter, trim);
}

BOOL CIni::WriteRaw(const wchar_t* section, const wchar_t* key, const wchar_t* value) const {
    if (!section || !key || !HasPath()) return FALSE;
    // A null value would make the platform delete the key, so null is written as an empty text
    // instead.
    return WritePrivateProfileStringW(section, key, value ? value : L"", m_pszPath);
}

BOOL CIni::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) const {
    return WriteRaw(section, key, value);
}

BOOL CIni::WriteInt(const wchar_t* section, const wchar_t* key, int value, int base) const {
    if (!section || !key) return FALSE;
    return WriteRaw(section, key, FormatUInt(UINT(value), base, true).c_str());
}

BOOL CIni::WriteUInt(const wchar_t* section, const wchar_t* key, UINT value, int base) const {
    if (!section || !key) return FALSE;
    return WriteRaw(section, key, FormatUInt(value, base, false).c_str());
}

BOOL CIni::WriteBool(const wchar_t* section, const wchar_t* key, bool value) const {
    return WriteRaw(section, key, value ? L"1" : L"0");
}

BOOL CIni::WriteDouble(const wchar_t* section, const wchar_t* key, double value, int decimals) const {
    if (!section || !key) return FALSE;
    return WriteRaw(section, key, FormatDouble(value, decimals).c_str());
}

BOOL CIni::WriteChar(const wchar_t* section, const wchar_t* key, wchar_t value) const {
    // A zero character writes an empty value, which GetChar later answers with its def.
    const wchar_t text[2] = {value, 0};
    return WriteRaw(section, key, text);
}

BOOL CIni::WriteDataBlock(const wchar_t* section, const wchar_t* key, const BYTE* bytes, DWORD count) const {
    if (!bytes || !section || !key) return FALSE;
    return WriteRaw(section, key, HexText(bytes, count).c_str());
}

// The bytes are stored in memory order, low byte first: the value 1 is written as
// 0100000000000000.
BOOL CIni::WriteBlock8(const wchar_t* section, const wchar_t* key, ULONGLONG value) const {
    return WriteDataBlock(section, key, reinterpret_cast<const BYTE*>(&value), 8);
}

BOOL CIni::WriteBlock16(const wchar_t* section, const wchar_t* key, const GUID& value) const {
    return WriteDataBlock(section, key, reinterpret_cast<const BYTE*>(&value), 16);
}

BOOL CIni::AppendString(const wchar_t* section, const wchar_t* key, const wchar_t* text) const {
    if (!text || !section || !key) return FALSE;
    // An absent key reads as empty, so the first append creates it.
    const std::wstring value = ReadProfileString(section, key, nullptr) + text;
    return WriteRaw(section, key, value.c_str());
}

BOOL CIni::AppendDataBlock(const wchar_t* section, const wchar_t* key, const BYTE* bytes, DWORD count) const {
    if (!bytes) return FALSE;
    // With two digits a byte, joining the texts joins the blocks: 0A followed by 0B reads back as
    // the two bytes 0A 0B.
    return AppendString(section, key, HexText(bytes, count).c_str());
}

// A missing key counts as 0, so the first increase creates it with delta as its value. The same
// base must serve reading and writing, or the digits would be misread.
BOOL CIni::IncreaseInt(const wchar_t* section, const wchar_t* key, int delta, int base) const {
    if (!section || !key) return FALSE;
    const UINT sum = UINT(GetInt(section, key, 0, base)) + UINT(delta);  // wraps, no overflow trap
    return WriteInt(section, key, int(sum), base);
}

BOOL CIni::IncreaseUInt(const wchar_t* section, const wchar_t* key, UINT delta, int base) const {
    if (!section || !key) return FALSE;
    return WriteUInt(section, key, GetUInt(section, key, 0, base) + delta, base);
}

BOOL CIni::IncreaseDouble(const wchar_t* section, const wchar_t* key, double delta, int decimals) const {
    if (!section || !key) return FALSE;
    return WriteDouble(section, key, GetDouble(section, key, 0.0) + delta, decimals);
}

BOOL CIni::InvertBool(const wchar_t* section, const wchar_t* key) const {
    if (!section || !key) return FALSE;
    // A missing key counts as false, so inverting it writes 1.
    return WriteBool(section, key, !GetBool(section, key, false));
}

bool CIni::SectionExists(const wchar_t* section) const {
    if (!section) return false;
    const std::wstring names = ReadList(nullptr, true);
    // The callback returns false on a match, which stops the walk; a walk that runs to the end
    // therefore means the section is absent. The callback only reads the name, which is why the
    // const_cast is harmless.
    return !WalkStringList(names.c_str(), &CIni::CompareNoCaseCallback, const_cast<wchar_t*>(section));
}

bool CIni::KeyExists(const wchar_t* section, const wchar_t* key) const {
    if (!section || !key) return false;
    const std::wstring value = ReadProfileString(section, key, kAbsentMarker);
    // 39 is the marker's 38 characters plus its terminator, so a value that merely begins with the
    // marker still counts as present.
    return wcsncmp(value.c_str(), kAbsentMarker, 39) != 0;
}

BOOL CIni::CopySection(const wchar_t* src, const wchar_t* dest, bool failIfExists) const {
    // Section names are compared without regard to case. Without this test MoveSection could copy
    // a section onto itself and then delete it.
    if (!src || !dest || nimbrax::EqualsNoCaseAscii(src, dest) || !HasPath()) return FALSE;
    if (!SectionExists(src)) return FALSE;
    if (failIfExists && SectionExists(dest)) return FALSE;
    const std::wstring lines = ReadList(src, false);
    // A null key removes the whole destination section, so the copy replaces the old keys instead
    // of mixing with them.
    WritePrivateProfileStringW(dest, nullptr, nullptr, m_pszPath);
    return WritePrivateProfileSectionW(dest, lines.c_str(), m_pszPath);
}

BOOL CIni::CopyKey(const wchar_t* srcSection, const wchar_t* srcKey, const wchar_t* destSection,
                   const wchar_t* destKey, bool failIfExists) const {
    if (!srcSection || !srcKey || !destSection || !destKey || !HasPath()) return FALSE;
    // The same key under another spelling is refused as well, since MoveKey would otherwise delete
    // the value it had just written.
    if (nimbrax::EqualsNoCaseAscii(srcSection, destSection) && nimbrax::EqualsNoCaseAscii(srcKey, destKey))
        return FALSE;
    if (!KeyExists(srcSection, srcKey)) return FALSE;
    if (failIfExists && KeyExists(destSection, destKey)) return FALSE;
    const std::wstring value = ReadProfileString(srcSection, srcKey, nullptr);
    return WriteString(destSection, destKey, value.c_str());
}

BOOL CIni::MoveSection(const wchar_t* src, const wchar_t* dest, bool failIfExists) const {
    if (!CopySection(src, dest, failIfExists)) return FALSE;
    // The source goes only after the copy has succeeded. If this delete fails, the result is FALSE
    // although the copy remains.
    return WritePrivateProfileStringW(src, nullptr, nullptr, m_pszPath);
}

BOOL CIni::MoveKey(const wchar_t* srcSection, const wchar_t* srcKey, const wchar_t* destSection,
                   const wchar_t* destKey, bool failIfExists) const {
    if (!CopyKey(srcSection, srcKey, destSection, destKey, failIfExists)) return FALSE;
    return WritePrivateProfileStringW(srcSection, srcKey, nullptr, m_pszPath);
}

// Writes the non-empty pieces as a double-NUL list and returns the places used without the final
// 0. With trim and a null delimiter, "a, b,,c" becomes a, b and c, each with its terminator, and
// the result is 6.
DWORD CIni::SplitString(const wchar_t* text, wchar_t* buffer, DWORD size, const wchar_t* delimiter,
                        bool trim) {
    if (!text || !buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!text[0]) return 0;
    // Null means a comma, but an empty delimiter means no splitting: find would match it at the
    // same position again and again, and the loop below would never advance.
    if (delimiter && !delimiter[0]) return CopyCut(text, buffer, size);
    const std::wstring_view delim = delimiter ? delimiter : L",";
    const std::wstring_view all = text;
    // One place stays free for the final 0 of the list.
    const DWORD limit = size - 1;
    DWORD pos = 0;
    size_t start = 0;
    for (;;) {
        const size_t hit = all.find(delim, start);
        std::wstring piece(all.substr(start, hit == std::wstring_view::npos ? std::wstring_view::npos : hit - start));
        if (trim) TrimWhitespace(piece);
        if (!piece.empty() && pos < limit) {
            const DWORD room = limit - pos;  // characters and terminator
            const DWORD take = DWORD(piece.size()) < room - 1 ? DWORD(piece.size()) : room - 1;
            // A single free place could take only a terminator, and an empty string inside the
            // list would read as its end. With size 9, "abcdef,gh" uses 7 of the 8 usable places,
            // so "gh" is dropped.
            if (room >= 2) {
                wmemcpy(buffer + pos, piece.data(), take);
                pos += take;
                buffer[pos++] = 0;
            }
        }
        if (hit == std::wstring_view::npos) break;
        start = hit + delim.size();
    }
    buffer[pos] = 0;
    return pos;
}

// True when the walk reached the end of the list, an empty list included; false when the callback
// stopped it or an argument is null.
bool CIni::WalkStringList(const wchar_t* list, StringCallback callback, void* param) {
    if (!list || !callback) return false;
    for (const wchar_t* p = list; *p; p += wcslen(p) + 1)
        if (!callback(p, param)) return false;
    return true;
}

bool CIni::CompareNoCaseCallback(const wchar_t* text, void* name) {
    return !nimbrax::EqualsNoCaseAscii(text, static_cast<const wchar_t*>(name));
}

bool CIni::KeyNameCallback(const wchar_t* line, void* param) {
    auto* c = static_cast<KeyNameCollector*>(param);
    const wchar_t* eq = wcschr(line, L'=');
    // A line with no name before an equals sign is skipped; returning true keeps the walk going.
    if (!eq || eq == line) return true;
    std::wstring name = DuplicateRange(line, eq);
    TrimWhitespace(name);
    // A null pos selects counting: only the size needed is summed and nothing is written.
    if (!c->pos) {
        c->count += DWORD(name.size()) + 1;
        return true;
    }
    if (c->room < 2) return true;
    // The last name that fits is cut to the room left, and its terminator is always included.
    const DWORD take = DWORD(name.size()) < c->room - 1 ? DWORD(name.size()) : c->room - 1;
    wmemcpy(c->pos, name.data(), take);
    c->pos[take] = 0;
    c->pos += take + 1;
    c->room -= take + 1;
    c->count += take + 1;
    return true;
}

// The buffer must hold maxDigits + 1 characters. Digits are gathered lowest first and then
// reversed: 6 gives 0, 1, 1 and comes out as "110", or as "10" with maxDigits 2. The loop runs at
// least once, so 0 gives "0".
void CIni::ToBinaryString(UINT value, wchar_t* buffer, DWORD maxDigits) {
    if (!buffer || maxDigits == 0) return;
    wchar_t digits[33];
    DWORD n = 0;
    do {
        digits[n++] = wchar_t(L'0' + (value & 1));
        value >>= 1;
    } while (value && n < 32);
    if (n > maxDigits) n = maxDigits;  // the low-order digits
    for (DWORD i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = 0;
}

int CIni::ValidateBase(int base) { return (base == 2 || base == 8 || base == 16) ? base : 10; }

bool CIni::StringToBool(const wchar_t* text, bool def) {
    if (!text || !text[0]) return def;
    if (nimbrax::EqualsNoCaseAscii(text, L"true") || nimbrax::EqualsNoCaseAscii(text, L"yes")) return true;
    // Other text counts by its number: "2" is true and "0" is false; def is for null or empty text
    // only.
    return nimbrax::ScanInt32(text) != 0;
}

// Returns whether anything was removed. The end is trimmed first and bounds the search from the
// front, so an all-blank text ends up empty.
bool CIni::TrimWhitespace(std::wstring& text) {
    auto ws = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    size_t e = text.size();
    while (e && ws(text[e - 1])) --e;
    size_t b = 0;
    while (b < e && ws(text[b])) ++b;
    if (b == 0 && e == text.size()) return false;
    text = text.substr(b, e - b);
    return true;
}

// The character at end is not included; a null or reversed range gives an empty text.
std::wstring CIni::DuplicateRange(const wchar_t* first, const wchar_t* end) {
    if (!first || !end || end < first) return std::wstring();
    return std::wstring(first, end);
}
