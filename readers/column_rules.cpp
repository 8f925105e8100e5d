/*
 * Turns one line of station text into a reading, starting from a column number given as text.
 * LastLineValue and FirstLineValue check the number of line breaks, cut the wanted field out with
 * TakeToken (directly or through GetColumn) and pass it to ConvertField. That replaces a compass
 * point by its degrees as text, so both kinds of field end in the same number scan. Whatever
 * yields no number comes back as the caller's `def`.
 */
#include "readers/column_rules.h"

#include "readers/char_class.h"
#include "readers/number_scan.h"

namespace nimbrax {

bool HasNoDigit(std::wstring_view text) {
    for (wchar_t c : text)
        if (IsDigit(c)) return false;
    return true;
}

namespace {

// The field before the first separator character, trimmed; rest becomes the trimmed text after
// it (empty when there is none). Over views: a line is walked once, never copied per field.
std::wstring_view TakeToken(std::wstring_view& rest, std::wstring_view separator) {
    const size_t p = separator.empty() ? std::wstring_view::npos : rest.find(separator[0]);
    if (p == std::wstring_view::npos) {
        const std::wstring_view token = TrimView(rest);
        rest = std::wstring_view();
        return token;
    }
    const std::wstring_view token = TrimView(rest.substr(0, p));
    // Trimming the rest makes a run of blanks count as one separator: "1   2" split at blanks
    // gives "1" and "2". Commas do not merge, so "1,,2" has an empty second field.
    rest = TrimView(rest.substr(p + 1));
    return token;
}

}  // namespace

std::wstring NextToken(std::wstring& line, std::wstring_view separator) {
    std::wstring_view rest = line;
    std::wstring token(TakeToken(rest, separator));
    // `rest` still points into `line`, so it is copied to a string of its own before `line` is
    // overwritten.
    line = std::wstring(rest);
    return token;
}

std::wstring GetColumn(std::wstring_view line, uint32_t index, std::wstring_view separator) {
    for (uint32_t counter = 0;; ++counter) {
        const std::wstring_view token = TakeToken(line, separator);
        // Tested before the end of the line, because taking the last field already empties `line`:
        // in "a,b" index 1 gives "b", index 2 an empty string.
        if (counter == index) return std::wstring(token);
        if (line.empty()) return std::wstring();
    }
}

// A text becomes the reading only when it starts with a number ("12abc" is 12; "abc7", or a
// value cut in mid-write, is none).
double NumberAtStart(std::wstring_view text, double def) {
    if (HasNoDigit(text)) return def;
    return ScanDoubleOr(text, def);
}

// Compass points count as degrees.
double ConvertField(std::wstring field, double def, bool compass) {
    // The full check must come first, since CompassToDegrees clears text it cannot convert: "1e5"
    // contains a compass letter but has to stay a number. "NS" passes the check, matches no row,
    // is cleared and so gives `def`.
    if (compass && HasCompassLetter(field) && IsCompassDirection(Trim(field))) CompassToDegrees(field);
    return NumberAtStart(field, def);
}

double LastLineValue(const std::wstring& line, int breaks, const wchar_t* section, double def,
                     const LastLineRule& rule) {
    if (line.empty()) return def;
    if (rule.moreThanTwoBreaks && breaks <= 2) return def;
    int32_t column = ScanInt32(section);
    // A negative column reads the first field here, whereas FirstLineValue answers it with `def`.
    if (column < 0) column = 0;
    std::wstring field = GetColumn(line, uint32_t(column), std::wstring_view(&rule.separator, 1));
    if (rule.commas) {
        size_t e = field.size();
        while (e && field[e - 1] == L',') --e;
        size_t b = 0;
        while (b < e && field[b] == L',') ++b;
        // Only commas at the ends go: "12,5," becomes "12,5".
        field = Trim(std::wstring_view(field).substr(b, e - b));
    }
    return ConvertField(std::move(field), def, rule.compass);
}

double FirstLineValue(std::wstring_view line, int breaks, const wchar_t* section, double def) {
    if (breaks != 2) return def;
    const int32_t column = ScanInt32(section);
    if (column < 0) return def;
    for (int32_t index = 0; !line.empty(); ++index) {
        const std::wstring_view field = TakeToken(line, L",");
        if (index == column) return ConvertField(std::wstring(field), def, true);
    }
    return def;  // the line holds fewer fields
}

// ---- compass points

namespace {

bool IsCompassLetter(wchar_t c) {
    switch (c) {
    case L'e': case L'E': case L'w': case L'W': case L's': case L'S': case L'n': case L'N': return true;
    default: return false;
    }
}

struct CompassRow {
    int n, e, s, w;
    const wchar_t* degrees;
};

// Rows are matched by letter counts, not letter order: "SSW" is s=2, w=1 and gives "202.5".
const CompassRow kCompassTable[] = {
    {1, 0, 0, 0, L"0.0"},   {2, 1, 0, 0, L"22.5"},  {1, 1, 0, 0, L"45.0"},  {1, 2, 0, 0, L"67.5"},
    {0, 1, 0, 0, L"90.0"},  {0, 2, 1, 0, L"112.5"}, {0, 1, 1, 0, L"135.0"}, {0, 1, 2, 0, L"157.5"},
    {0, 0, 1, 0, L"180.0"}, {0, 0, 2, 1, L"202.5"}, {0, 0, 1, 1, L"225.0"}, {0, 0, 1, 2, L"247.5"},
    {0, 0, 0, 1, L"270.0"}, {1, 0, 0, 2, L"292.5"}, {1, 0, 0, 1, L"315.0"}, {2, 0, 0, 1, L"337.5"},
};

}  // namespace

int HasCompassLetter(std::wstring_view text) {
    for (wchar_t c : text)
        if (IsCompassLetter(c)) return 1;
    return 0;
}

int CountChar(std::wstring_view text, wchar_t c) {
    int hits = 0;
    for (size_t p = text.find(c); p != std::wstring_view::npos; p = text.find(c, p + 1)) ++hits;
    return hits;
}

// Tests only length and letters; "NNN" passes although the table has no row for it.
int IsCompassDirection(std::wstring_view text) {
    if (text.empty() || text.size() > 3) return 0;
    for (wchar_t c : text)
        if (!IsCompassLetter(c)) return 0;
    return 1;
}

int CompassToDegrees(std::wstring& text) {
    const std::wstring copy = Trim(text);
    if (!IsCompassDirection(copy)) {
        text.clear();
        return 0;
    }
    const int n = CountChar(copy, L'N') + CountChar(copy, L'n');
    const int e = CountChar(copy, L'E') + CountChar(copy, L'e');
    const int s = CountChar(copy, L'S') + CountChar(copy, L's');
    const int w = CountChar(copy, L'W') + CountChar(copy, L'w');
    for (const auto& row : kCompassTable) {
        if (row.n == n && row.e == e && row.s == s && row.w == w) {
            text = row.degrees;
            return 1;
        }
    }
    text.clear();
    return 0;
}

}  // namespace nimbrax
