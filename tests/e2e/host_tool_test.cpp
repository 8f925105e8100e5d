// The host stand-in (tools/host), which the demo runs: what it lists and what it shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

const wchar_t kSettingsKey[] = L"Software\\Brevmar-KTR\\QVGPIPlugins\\HeavyWeather";

struct HostRun {
    int exitCode = -1;
    std::string out;
};

// Runs the host stand-in with `args`, its stdout and stderr into a file; returns both.
HostRun RunHost(const std::wstring& args, const std::wstring& dir) {
    HostRun r;
    std::wstring outPath = dir + L"\\host_out.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return r;
    std::wstring cmd = L"\"" + e2e::BinDir() + L"\\tools\\host\\host.exe\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &pi);
    CloseHandle(out);
    if (!ok) return r;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.exitCode = int(code);
    // A process of the run (the ended station program, its console) may still hold the output
    // file for a moment after the host has exited: share writing.
    HANDLE in = CreateFileW(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return r;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got) r.out.append(buf, got);
    CloseHandle(in);
    return r;
}

TEST(HostTool, ListsTheGPIProviders) {
    std::wstring dir = e2e::TempDir(L"host_list");
    HostRun r = RunHost(L"list", dir);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}  RAREROrurodOruveZirozur.QVGPIWSMgr.1"),
              std::string::npos)
        << r.out;
    // Registered without the category: not a provider.
    EXPECT_EQ(r.out.find("KeeperMgr5"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CImprove4UI"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7 provider(s)"), std::string::npos) << r.out;
}

TEST(HostTool, RefusesBadUsageAndReportsCreationFailures) {
    std::wstring dir = e2e::TempDir(L"host_refuses");
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
    struct Case {
        const wchar_t* args;
        int exitCode;
        const char* says;
    } cases[] = {
        {L"", 2, "usage"},
        {L"run", 2, "usage"},
        {L"run X --minutes 3", 2, "usage"},
        {L"run No.Such.Class", 1, "unknown class"},
        {L"run RAREROrurodOruveZirozur.QVGPIWSMgr", 1, "E_ACCESSDENIED"},
        {L"run {F67E46D4-7F02-4DE9-BD97-84438FF0D27C} --seconds 1", 1, "E_ACCESSDENIED"},
    };
    for (auto& c : cases) {
        HostRun r = RunHost(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << e2e::Narrow(c.args) << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << e2e::Narrow(c.args) << "\n" << r.out;
    }
}

TEST(HostTool, ShowsLiveValuesOfAManager) {
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterObjectCreator());
    std::wstring dir = e2e::TempDir(L"host_run");
    const std::wstring exe = L"NbxHostRun.exe";
    ASSERT_TRUE(CopyFileW((e2e::BinDir() + L"\\NbxStation.exe").c_str(), (dir + L"\\" + exe).c_str(),
                          FALSE));
    ASSERT_TRUE(e2e::WriteFileBytes(dir + L"\\NbxHostRun.ini",
                                    "[Station]\r\nOutput=" + e2e::Narrow(dir) +
                                        "\\currdat.lst\r\nFormat=hw\r\nIntervalMs=400\r\n"));
    ASSERT_TRUE(e2e::WriteFileBytes(
        dir + L"\\sensors.xml",
        "<BrevmarKTR_WeatherStationConfig>"
        "<Sensor name=\"Rain\" hname=\"Rain total\" subtype=\"rain\" section=\"rain_total\" key=\"mm\""
        " min=\"0\" max=\"1000\" validState=\"1\"/>"
        "<Sensor name=\"Missing\" section=\"no_such_section\" key=\"x\"/>"
        "</BrevmarKTR_WeatherStationConfig>"));
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
    e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"NeedForUse", 1);
    e2e::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ProgramPath", dir + L"\\" + exe);
    e2e::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ConfigFilePath", dir + L"\\sensors.xml");

    HostRun r = RunHost(L"run RAREROrurodOruveZirozur.QVGPIWSMgr --seconds 5", dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("2 GPI(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Rain total"), std::string::npos) << r.out;
    // The rain total grows with every rewrite of the file: several valid rows with counters.
    EXPECT_NE(r.out.find("S_OK        2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E_PENDING"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("released the GPIs and the manager"), std::string::npos) << r.out;
    // The host let go of the manager, which ended the program it had started.
    EXPECT_TRUE(e2e::ProcessesNamed(exe).empty());
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
}

}  // namespace
