// The per-manager station data reader: SetSource(kind, path) once, then GetValue(section, key,
// default) per GPI and poll. Outside a poll each call reads the station's file anew; within one
// (PollScope) each file is read once for all the poll's values. One reader is used by one thread
// at a time. No exception leaves GetValue or a line function.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/station_kind.h"
#include "readers/header_titles.h"
#include "readers/ini.h"
#include "readers/keeper_tail.h"

namespace nimbrax {
struct LastLineRule;
}


class CShell4Ini : public CIni {
public:
    // What the Keeper rule returns for "nothing found" (equal to the managers' default).
    static constexpr double kNoValue = nimbrax::kKeeperNoValue;

    CShell4Ini();
    ~CShell4Ini() override;

    void SetSource(StationKind kind, std::wstring path);
    void SetPath(std::wstring path);
    void SetKind(StationKind kind);
    StationKind Kind() const { return m_nKind; }
    const std::wstring& Path() const { return m_strPath; }
    // The worker's stop: once set, a text file's read ends at its next chunk and gives nothing
    // (the profile-string reads are bounded per value and end on their own).
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    bool Stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    // Whether the station's file opens as its rule reads it (a writer that shares nothing, or a
    // folder in its place: false). Within a poll a text file stays open for the poll's values.
    bool SourceOpens();

    double GetValue(const wchar_t* section, const wchar_t* key, double def);

    // One poll of a manager's worker: from BeginPoll to EndPoll every text file the line rules
    // read (by path) is opened once, when a rule first asks for it, and read once; every value
    // of the poll comes from that read, and the file stays open (so no writer changes it) until
    // EndPoll closes it. The INI and Keeper rules read as outside a poll.
    void BeginPoll();
    void EndPoll();
    class PollScope {
    public:
        explicit PollScope(CShell4Ini& reader) : m_reader(reader) { m_reader.BeginPoll(); }
        ~PollScope() { m_reader.EndPoll(); }
        PollScope(const PollScope&) = delete;
        PollScope& operator=(const PollScope&) = delete;

    private:
        CShell4Ini& m_reader;
    };

    static bool HasNoDigit(std::wstring text);
    static bool TakeChunk(uint32_t* remaining, uint32_t* chunk, uint32_t maximum);

    // Line functions (the column readers pass m_strPath). The count, the first and the last line
    // are found without reading the file whole (line_scan.h), with the forward reader's results.
    int CountLines();
    // The count of line breaks, or `limit` when there are at least that many: it stops there.
    int CountLinesUpTo(int limit);
    std::wstring GetFirstLine(std::wstring path);
    std::wstring GetLastLine(std::wstring path);
    std::wstring GetLastTimeHeaderLine(std::wstring path);

    // Column readers, one per kind.
    double GetValueDavisInstruments(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientific(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientificWOS(const wchar_t* section, const wchar_t* key, double def);
    double GetValueEasyWeather(const wchar_t* section, const wchar_t* key, double def);
    double GetValueOregonScientificWD(const wchar_t* section, const wchar_t* key, double def);
    static std::wstring NextToken(std::wstring& line, const std::wstring& separator);
    static std::wstring GetColumn(std::wstring line, uint32_t index, const std::wstring& separator);

    // Compass points.
    static int HasCompassLetter(const std::wstring& text);
    static int CountChar(const std::wstring& text, wchar_t c);
    static int IsCompassDirection(const std::wstring& text);
    static int CompassToDegrees(std::wstring& text);

    // Title lines and the WMR200 sensor names (header_titles.h).
    static int IsTimeHeaderLine(const std::wstring& text);
    static int IsWMR200Name(const std::wstring& name);
    static std::wstring GetWMR200ColumnTitle(const std::wstring& name);
    static std::wstring NextTokenDoubleSpace(std::wstring& line);
    static int FindHeaderFieldIndex(const std::wstring& line, const std::wstring& fieldName);
    int GetWMR200ColumnIndex(const std::wstring& sensorName, BSTR* text);

    // Keeper file: the number before the last degree sign that ends a line.
    double GetValueKeeper(const wchar_t* section, const wchar_t* key, double def);
    // Over memory (keeper_tail.h): finds the last tail (a digit, then B0 0D 0A) at or above
    // lowest; its index of B0, or -1.
    static ptrdiff_t FindDegreeTail(const BYTE* bytes, size_t count, size_t lowest);
    // The whole buffer as a Keeper file: true and *out when a tail was found.
    static bool ParseDegreeTail(double* out, const BYTE* bytes, size_t count);
    static double ParseNumberBackward(const BYTE* bytes, size_t count);
    // Like ParseNumberBackward; *startOpen is set when the number may go on before bytes[0].
    static double ParseNumberBackwardEx(const BYTE* bytes, size_t count, bool* startOpen);
    static double DigitsToNumber(const BYTE* bytes, size_t count);

private:
    // A text file opened for the line rules, with what they found in it.
    struct ScannedFile;

    double GetValueIni(const wchar_t* section, const wchar_t* key, double def);
    double LastLineColumn(const wchar_t* section, double def, const nimbrax::LastLineRule& rule);
    // The poll's scan of path; outside a poll a new one, held by `local` for the caller's call.
    ScannedFile& Scan(const std::wstring& path, std::unique_ptr<ScannedFile>& local);

    StationKind m_nKind = StationKinds::HeavyWeather;
    std::wstring m_strPath;
    bool m_bPolling = false;
    const std::atomic<bool>* m_stop = nullptr;
    std::vector<std::unique_ptr<ScannedFile>> m_polled;
};
