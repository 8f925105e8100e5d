#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/stoppable_call.h"

namespace {

struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
};

ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

TEST(StoppableCall, AWorkThatEndsGivesItsResult) {
    Event stop;
    auto out = std::make_shared<int>(0);
    EXPECT_TRUE(CallUnlessStopped([out] { *out = 7; }, stop.h));
    EXPECT_EQ(*out, 7);
    // Without a stop event it runs on the caller's thread.
    DWORD caller = GetCurrentThreadId(), ran = 0;
    EXPECT_TRUE(CallUnlessStopped([&ran] { ran = GetCurrentThreadId(); }, nullptr));
    EXPECT_EQ(ran, caller);
    // An exception ends the work, not the caller.
    EXPECT_TRUE(CallUnlessStopped([] { throw std::runtime_error("x"); }, stop.h));
}

// A stop gives up on a work that hangs; the work ends later on its own, on what it owns.
TEST(StoppableCall, AStopDoesNotWaitForTheWork) {
    Event stop, release, ended;
    auto state = std::make_shared<std::atomic<int>>(0);
    HANDLE releaseH = release.h, endedH = ended.h;
    std::thread stopper([&] {
        Sleep(200);
        SetEvent(stop.h);
    });
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(CallUnlessStopped(
        [state, releaseH, endedH] {
            WaitForSingleObject(releaseH, 10000);
            *state = 1;
            SetEvent(endedH);
        },
        stop.h));
    EXPECT_LT(Since(start), 2000u);
    stopper.join();
    EXPECT_EQ(*state, 0);
    SetEvent(release.h);
    EXPECT_EQ(WaitForSingleObject(ended.h, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(*state, 1);

    // A stop set before the call: the work does not start.
    bool ran = false;
    EXPECT_FALSE(CallUnlessStopped([&ran] { ran = true; }, stop.h));
    Sleep(100);
    EXPECT_FALSE(ran);
}

}  // namespace
