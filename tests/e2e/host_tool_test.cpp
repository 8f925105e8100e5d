// The host stand-in (tools/host), which the demo and scripts/host.sh run: its arguments, what it
// lists and what it shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const wchar_t kSettingsKey[] = L"Software\\Brevmar-KTR\\QVGPIPlugins\\HeavyWeather";
const char kClsid[] = "{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}";  // the Heavy Weather manager

using HostRun = e2e::Captured;

// Runs the host stand-in with `args`; a host that does not end within `timeoutMs` is ended
// (exit code 99).
HostRun RunHost(const std::wstring& args, const std::wstring& dir, DWORD timeoutMs = 60000) {
    return e2e::RunCapturing(L"\"" + e2e::BinDir() + L"\\tools\\host\\host.exe\" " + args, dir,
                             timeoutMs);
}

std::string Show(const HostRun& r) { return "stdout:\n" + r.out + "\nstderr:\n" + r.err; }

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host's UTF-8 output as lines of wide characters, so that columns count characters.
std::vector<std::wstring> WideLines(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
    std::vector<std::wstring> lines;
    std::wistringstream in(w);
    for (std::wstring line; std::getline(in, line);) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The whitespace-separated fields of a line.
std::vector<std::wstring> Fields(const std::wstring& line) {
    std::vector<std::wstring> f;
    std::wistringstream in(line);
    for (std::wstring w; in >> w;) f.push_back(w);
    return f;
}

// Where each title starts in a header line, each searched after the one before.
std::vector<size_t> TitlesAt(const std::wstring& header, const std::vector<std::wstring>& titles) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const auto& t : titles) {
        at.push_back(header.find(t, from));
        from = at.back() == std::wstring::npos ? from : at.back() + t.size();
    }
    return at;
}

// A copy of the station-program stand-in as the Heavy Weather manager's program, writing
// currdat.lst into `dir`, with `sensorsXml` as the sensor configuration.
void EnableHeavyWeather(const std::wstring& dir, const std::wstring& exe,
                        const std::string& sensorsXml) {
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterObjectCreator());
    ASSERT_TRUE(CopyFileW((e2e::BinDir() + L"\\NbxStation.exe").c_str(), (dir + L"\\" + exe).c_str(),
                          FALSE));
    std::wstring ini = dir + L"\\" + exe.substr(0, exe.size() - 4) + L".ini";
    ASSERT_TRUE(e2e::WriteFileBytes(ini, "[Station]\r\nOutput=" + e2e::Narrow(dir) +
                                             "\\currdat.lst\r\nFormat=hw\r\nIntervalMs=400\r\n"));
    ASSERT_TRUE(e2e::WriteFileBytes(dir + L"\\sensors.xml", sensorsXml));
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
    e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"NeedForUse", 1);
    e2e::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ProgramPath", dir + L"\\" + exe);
    e2e::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ConfigFilePath", dir + L"\\sensors.xml");
}

TEST(HostTool, ListsTheGPIProviders) {
    std::wstring dir = e2e::TempDir(L"host_list");
    HostRun r = RunHost(L"list", dir);
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(r.out.find("{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}  RAREROrurodOruveZirozur.QVGPIWSMgr.1"),
              std::string::npos)
        << r.out;
    // Registered without the category: not a provider.
    EXPECT_EQ(r.out.find("KeeperMgr5"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CImprove4UI"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7 provider(s)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// Every bad command line is answered at once: exit code 2, a message on standard error that
// names the bad argument, nothing on standard output. The target is a real manager, enabled:
// a host that took a bad --seconds for "until Ctrl+C" (or cut it) would start driving it and
// print its table, or still be running when RunHost gives up.
TEST(HostTool, RefusesBadArgumentsAtOnceOnStandardError) {
    std::wstring dir = e2e::TempDir(L"host_args");
    const std::wstring exe = L"NbxHostArgs.exe";
    EnableHeavyWeather(dir, exe,
                       "<BrevmarKTR_WeatherStationConfig><Sensor name=\"Rain\" "
                       "section=\"rain_total\" key=\"mm\"/></BrevmarKTR_WeatherStationConfig>");
    const std::wstring run = L"run RAREROrurodOruveZirozur.QVGPIWSMgr ";
    struct Case {
        std::wstring args;
        const char* names;  // what the message must say: the bad argument, quoted
    } cases[] = {
        {run + L"--seconds abc",
         "--seconds needs a whole number of seconds, 1 to 2147483647, not 'abc'"},
        {run + L"--seconds -5", "not '-5'"},
        {run + L"--seconds 0", "not '0'"},
        {run + L"--seconds 1.5", "not '1.5'"},
        {run + L"--seconds 3x", "not '3x'"},
        {run + L"--seconds \"\"", "not ''"},
        {run + L"--seconds 2147483648", "not '2147483648'"},
        {run + L"--seconds", "--seconds needs a number"},
        {run + L"--seconds 5 --seconds 6", "--seconds given twice"},
        {run + L"--minutes 3", "unknown option '--minutes'"},
        {run + L"extra", "unexpected argument 'extra'"},
        {L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D27C} extra", "unexpected argument 'extra'"},
        {L"run {not-a-clsid}", "not a CLSID: '{not-a-clsid}'"},
        {L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D27C",
         "not a CLSID: '{F67E46D4-7F02-4DE9-BD97-84438FF0D27C'"},
        {L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D27G}",
         "not a CLSID: '{F67E46D4-7F02-4DE9-BD97-84438FF0D27G}'"},
        {L"run", "run needs a ProgID or {CLSID}"},
        {L"run \"\"", "run needs a ProgID or {CLSID}, not an empty text"},
        {L"", "missing command"},
        {L"frobnicate", "unknown command 'frobnicate'"},
        {L"--verbose", "unknown option '--verbose'"},
        {L"list extra", "unexpected argument 'extra'"},
        {L"list --seconds 5", "unknown option '--seconds'"},
    };
    for (const auto& c : cases) {
        HostRun r = RunHost(c.args, dir, 20000);
        SCOPED_TRACE(e2e::Narrow(c.args) + "\n" + Show(r));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("host: ", 0), 0u);
        EXPECT_NE(r.err.find(c.names), std::string::npos);
        EXPECT_NE(r.err.find("usage: host list"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(e2e::ProcessesNamed(exe).empty()) << "a bad command line started the manager";
    e2e::KillProcessesNamed(exe);
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
}

TEST(HostTool, HelpPrintsTheUsageOnStandardOutput) {
    std::wstring dir = e2e::TempDir(L"host_help");
    for (const wchar_t* args : {L"--help", L"-h", L"run X --help"}) {
        HostRun r = RunHost(args, dir, 20000);
        SCOPED_TRACE(e2e::Narrow(args) + "\n" + Show(r));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("usage: host list\n       host run <ProgID or {CLSID}> [--seconds N]"),
                  std::string::npos);
        EXPECT_NE(r.out.find("runs until Ctrl+C"), std::string::npos);
        EXPECT_NE(r.out.find("--seconds N   end the run after N seconds instead (a whole number, "
                             "1 or more)"),
                  std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

// A manager that cannot be found or created: exit code 1, the reason on standard error with the
// result's name and number, the CLSID once.
TEST(HostTool, ReportsCreationFailuresByName) {
    std::wstring dir = e2e::TempDir(L"host_refuses");
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
    struct Case {
        const wchar_t* args;
        const char* says;
        size_t clsids;  // how often a CLSID appears
    } cases[] = {
        {L"run No.Such.Class", "unknown ProgID 'No.Such.Class': CO_E_CLASSSTRING (0x800401F3)", 0},
        {L"run RAREROrurodOruveZirozur.QVGPIWSMgr",
         "cannot create RAREROrurodOruveZirozur.QVGPIWSMgr {F67E46D4-7F02-4DE9-BD97-84438FF0D27C}: "
         "E_ACCESSDENIED (0x80070005): not enabled",
         1},
        // Written in lower case: shown as the registry writes it.
        {L"run {f67e46d4-7f02-4de9-bd97-84438ff0d27c} --seconds 1",
         "cannot create {F67E46D4-7F02-4DE9-BD97-84438FF0D27C}: E_ACCESSDENIED (0x80070005)", 1},
        {L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D270}",
         "cannot create {F67E46D4-7F02-4DE9-BD97-84438FF0D270}: REGDB_E_CLASSNOTREG (0x80040154)",
         1},
    };
    for (const auto& c : cases) {
        HostRun r = RunHost(c.args, dir, 20000);
        SCOPED_TRACE(e2e::Narrow(c.args) + "\n" + Show(r));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos);
        EXPECT_EQ(Count(r.err, "{"), c.clsids);
        EXPECT_EQ(r.out, "");
    }
}

TEST(HostTool, ShowsLiveValuesOfAManager) {
    std::wstring dir = e2e::TempDir(L"host_run");
    const std::wstring exe = L"NbxHostRun.exe";
    EnableHeavyWeather(
        dir, exe,
        "<BrevmarKTR_WeatherStationConfig>"
        "<Sensor name=\"Rain\" hname=\"Rain total\" subtype=\"rain\" section=\"rain_total\""
        " key=\"mm\" min=\"0\" max=\"1000\" validState=\"1\"/>"
        "<Sensor name=\"Missing\" section=\"no_such_section\" key=\"x\"/>"
        "</BrevmarKTR_WeatherStationConfig>");

    HostRun r = RunHost(L"run RAREROrurodOruveZirozur.QVGPIWSMgr --seconds 5", dir);
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("manager RAREROrurodOruveZirozur.QVGPIWSMgr ") + kClsid +
                         ": 2 GPI(s)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.out, kClsid), 1u) << r.out;
    EXPECT_NE(r.out.find("Rain total"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("watching for 5 s (Ctrl+C ends)"), std::string::npos) << r.out;
    // Live rows: time, name, value, counter, state. The rain total grows with every rewrite of
    // the file: valid rows with counters 2 and on; the missing section stays pending.
    int validCounted = 0, pending = 0;
    for (const auto& line : WideLines(r.out)) {
        auto f = Fields(line);
        if (f.size() != 5 || f[0].size() != 8 || f[0][2] != L':') continue;
        if (f[1] == L"Rain" && f[4] == L"S_OK" && std::stoul(f[3]) >= 2) ++validCounted;
        if (f[1] == L"Missing" && f[4] == L"E_PENDING") ++pending;
    }
    EXPECT_GE(validCounted, 1) << r.out;
    EXPECT_EQ(pending, 1) << r.out;
    EXPECT_NE(r.out.find("released the GPIs and the manager"), std::string::npos) << r.out;
    // The host let go of the manager, which ended the program it had started.
    EXPECT_TRUE(e2e::ProcessesNamed(exe).empty());
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
}

// Long names, display names and subtypes are cut (with an ellipsis) to keep the columns: every
// row of the GPI table and of the live rows starts each column where its header does.
TEST(HostTool, KeepsItsColumnsWithLongNames) {
    std::wstring dir = e2e::TempDir(L"host_columns");
    const std::wstring exe = L"NbxHostColumns.exe";
    const std::string longName(60, 'N'), longDisplay(70, 'D'), longSubtype(30, 'S');
    EnableHeavyWeather(
        dir, exe,
        "<BrevmarKTR_WeatherStationConfig>"
        "<Sensor name=\"" + longName + "\" hname=\"" + longDisplay + "\" subtype=\"" + longSubtype +
            "\" section=\"rain_total\" key=\"mm\" validState=\"1\"/>"
            "<Sensor name=\"Short\" hname=\"Short one (\xC2\xB0" "C)\" subtype=\"rain\" "
            "section=\"rain_total\" key=\"mm\" validState=\"1\"/>"
            "</BrevmarKTR_WeatherStationConfig>");

    HostRun r = RunHost(L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D27C} --seconds 3", dir);
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(r.out.find(std::string("manager ") + kClsid + ": 2 GPI(s)"), std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.out, kClsid), 1u) << r.out;
    auto lines = WideLines(r.out);
    auto headerAt = [&](const std::wstring& start) -> size_t {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0) return i;
        return lines.size();
    };
    // Where each column's header starts; every row has its field there, after a blank.
    auto expectColumns = [&](size_t header, const std::vector<std::wstring>& titles,
                             const std::vector<std::vector<std::wstring>>& rows) {
        ASSERT_LT(header, lines.size()) << r.out;
        std::vector<size_t> at = TitlesAt(lines[header], titles);
        for (size_t k = 0; k < rows.size(); ++k) {
            ASSERT_LT(header + 1 + k, lines.size());
            const std::wstring& row = lines[header + 1 + k];
            for (size_t c = 0; c < titles.size(); ++c) {
                const std::wstring& want = rows[k][c];
                EXPECT_EQ(row.compare(at[c], want.size(), want), 0)
                    << e2e::Narrow(row) << "\ncolumn " << e2e::Narrow(titles[c]);
                if (at[c] > 0) {
                    EXPECT_EQ(row[at[c] - 1], L' ') << e2e::Narrow(row);
                }
            }
        }
    };
    const std::wstring cutName = std::wstring(31, L'N') + L"\u2026";
    const std::wstring cutDisplay = std::wstring(31, L'D') + L"\u2026";
    const std::wstring cutSubtype = std::wstring(15, L'S') + L"\u2026";
    expectColumns(headerAt(L"#  name"),
                  {L"#", L"name", L"display name", L"subtype", L"type", L"validState"},
                  {{L"0", cutName + L" ", cutDisplay + L" ", cutSubtype + L" ", L"4", L"1"},
                   {L"1", L"Short ", L"Short one (\u00B0C) ", L"rain ", L"4", L"1"}});
    // The first live rows: both pending before the station's first rewrite.
    size_t live = headerAt(L"time");
    ASSERT_LT(live + 2, lines.size()) << r.out;
    std::vector<std::wstring> titles{L"name", L"value", L"counter", L"state"};
    std::vector<size_t> at = TitlesAt(lines[live], titles);
    int rows = 0;
    for (size_t i = live + 1; i < lines.size() && lines[i].size() > 8 && lines[i][2] == L':'; ++i) {
        const std::wstring& row = lines[i];
        bool isLong = row.compare(at[0], cutName.size(), cutName) == 0;
        bool isShort = row.compare(at[0], 6, L"Short ") == 0;
        EXPECT_TRUE(isLong || isShort) << e2e::Narrow(row);
        for (size_t c = 1; c < titles.size(); ++c) {
            EXPECT_EQ(row[at[c] - 1], L' ') << e2e::Narrow(row);
            EXPECT_NE(row[at[c]], L' ') << e2e::Narrow(row);
        }
        ++rows;
    }
    EXPECT_GE(rows, 2) << r.out;
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
}

}  // namespace
