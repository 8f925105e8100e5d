// A worker's stop ends a poll's read of a 100 MB line at its next chunk: the reader the managers
// use (CShell4Ini within a poll), with the stop flag a manager gives it, on files whose last
// line is 100 MB. Without a stop the read goes to its end and gives the rule's result; with one
// it ends at once and gives nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/station_kind.h"
#include "readers/file_bytes.h"
#include "readers/line_scan.h"
#include "readers/shell4ini.h"
#include "temp_dir.h"

namespace {

constexpr size_t kLine = size_t(100) << 20;
constexpr double kNone = CShell4Ini::kNoValue;

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

class LongReadStop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir();
        std::string bytes = "05/09/14,17:10,9.9,96\r\n05/09/14,17:20,";
        bytes.append(kLine, '7');  // the last line: its number runs on for 100 MB
        s_lastLine = s_dir->Write(L"last_line.csv", bytes);
        bytes.assign(kLine, 'x');
        s_noBreak = s_dir->Write(L"no_break.csv", bytes);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // One GPI's read in a poll of a WMR100 reader (last line, column 2), the stop set after
    // `stopAfterMs` (never when negative); its time in *ms.
    static double ReadInPoll(const std::wstring& path, int stopAfterMs, double* ms) {
        std::atomic<bool> stop{false};
        CShell4Ini reader;
        reader.SetSource(StationKinds::OregonScientific, path);
        reader.SetStopFlag(&stop);
        std::thread stopper;
        const auto t0 = std::chrono::steady_clock::now();
        if (stopAfterMs >= 0) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                stop = true;
            });
        }
        double v;
        {
            CShell4Ini::PollScope poll(reader);
            v = reader.GetValue(L"2", L"", kNone);
        }
        *ms = Ms(t0);
        if (stopper.joinable()) stopper.join();
        return v;
    }

    static testsupport::TempDir* s_dir;
    static std::wstring s_lastLine, s_noBreak;
};

testsupport::TempDir* LongReadStop::s_dir = nullptr;
std::wstring LongReadStop::s_lastLine, LongReadStop::s_noBreak;

TEST_F(LongReadStop, AStopEndsTheReadAtOnceAndGivesNothing) {
    struct Case {
        const char* what;
        const std::wstring* path;
        double whole;  // what the read gives without a stop
    } cases[] = {
        // 100 MB of digits: out of range, as wcstod gives it.
        {"a 100 MB last line", &s_lastLine, HUGE_VAL},
        {"100 MB without a line break", &s_noBreak, kNone},
    };
    for (const Case& c : cases) {
        double whole = 0;
        EXPECT_EQ(ReadInPoll(*c.path, -1, &whole), c.whole) << c.what;
        for (int after : {0, 150, 400}) {
            double stopped = 0;
            EXPECT_EQ(ReadInPoll(*c.path, after, &stopped), kNone) << c.what << ", stop " << after;
            printf("  %-28s whole read %5.0f ms; stopped after %3d ms: ended after %5.0f ms\n",
                   c.what, whole, after, stopped);
            // Stopped before it began: the read ends before it has gone far.
            if (after == 0) {
                EXPECT_LT(stopped, whole / 2) << c.what;
            }
        }
    }
}

// The file source alone: a set flag fails the next chunk; a read of the whole file without one
// gets every byte.
TEST_F(LongReadStop, FileBytesChecksTheFlagPerChunk) {
    std::atomic<bool> stop{false};
    CFileBytes file(s_noBreak.c_str(), &stop);
    ASSERT_TRUE(file.IsOpen());
    std::string buf(kLine, '\0');
    ASSERT_TRUE(file.ReadAt(0, reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
    EXPECT_EQ(buf.find_first_not_of('x'), std::string::npos);
    stop = true;
    EXPECT_FALSE(file.ReadAt(0, reinterpret_cast<uint8_t*>(buf.data()), 16));
    stop = false;
    EXPECT_TRUE(file.ReadAt(kLine - 16, reinterpret_cast<uint8_t*>(buf.data()), 16));
}

}  // namespace
