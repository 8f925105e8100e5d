// The column rules over one line in memory: split the line into fields, take the sensor's
// column, turn a compass point into degrees, convert the field. CShell4Ini reads the line (and
// the count of line breaks) from the data file and hands them here. No platform call here but
// the text seam (text_platform.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrax {

// True when no character of the text is a digit (IsDigit), so true for an empty text.
bool HasNoDigit(std::wstring_view text);

// The text before the first separator character, trimmed; the line becomes the trimmed rest
// (empty when there is no separator).
std::wstring NextToken(std::wstring& line, std::wstring_view separator);
// The field with that index, or empty.
std::wstring GetColumn(std::wstring_view line, uint32_t index, std::wstring_view separator);

// Compass points: any of "eEwWsSnN"; a text of one to three such letters; the degrees text of a
// compass point (the text emptied when it is none; 1 when it was one).
int HasCompassLetter(std::wstring_view text);
int CountChar(std::wstring_view text, wchar_t c);
int IsCompassDirection(std::wstring_view text);
int CompassToDegrees(std::wstring& text);

// A text as a reading: the number at its start, or def when it holds no digit or does not start
// with a number. What the Heavy Weather rule makes of a value's text, and every column rule of
// its field.
double NumberAtStart(std::wstring_view text, double def);

// A field as a reading (NumberAtStart); with `compass`, a compass point first becomes its degrees.
double ConvertField(std::wstring field, double def, bool compass);

// How kinds 1, 2, 6 and 7 read their value out of the last non-blank line.
struct LastLineRule {
    wchar_t separator;
    bool commas;             // the field's surrounding commas go (EasyWeather)
    bool compass;
    bool moreThanTwoBreaks;  // the file must hold more than two line breaks (WMR300)
};
inline constexpr LastLineRule kDavisInstrumentsRule{L' ', false, true, false};
inline constexpr LastLineRule kOregonScientificRule{L',', false, false, false};
inline constexpr LastLineRule kEasyWeatherRule{L' ', true, true, false};
inline constexpr LastLineRule kOregonScientificWDRule{L' ', false, false, true};

// The value of the column `section` (decimal text) of the last non-blank line; `breaks` is the
// file's count of line breaks (read only by a rule that asks for more than two; -1: the file could
// not be read). def when the line is empty.
double LastLineValue(const std::wstring& line, int breaks, const wchar_t* section, double def,
                     const LastLineRule& rule);

// Kind 3 (WMR200 day files): the value of the column `section` of the first non-blank line of a
// file with exactly two line breaks; def otherwise, and for a column outside the line's fields.
double FirstLineValue(std::wstring_view line, int breaks, const wchar_t* section, double def);

}  // namespace nimbrax
