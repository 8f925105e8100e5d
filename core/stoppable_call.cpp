#include "core/stoppable_call.h"

#include <memory>

namespace {

struct Call {
    std::function<void()> work;
    HANDLE done = nullptr;
    ~Call() {
        if (done) CloseHandle(done);
    }
};

void RunWork(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
    }
}

DWORD WINAPI CallThread(void* param) {
    HMODULE self = nullptr;
    {
        std::unique_ptr<std::shared_ptr<Call>> call(static_cast<std::shared_ptr<Call>*>(param));
        RunWork((*call)->work);
        SetEvent((*call)->done);
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&CallThread), &self);
    }
    // The reference taken when the thread was started: the code of this thread stays mapped
    // until it is out of it.
    FreeLibraryAndExitThread(self, 0);
}

}  // namespace

bool CallUnlessStopped(std::function<void()> work, HANDLE stopEvent) {
    if (!stopEvent) {
        RunWork(work);
        return true;
    }
    if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return false;

    std::shared_ptr<Call> call;
    std::unique_ptr<std::shared_ptr<Call>> forThread;
    try {
        call = std::make_shared<Call>();
        call->work = std::move(work);
        forThread = std::make_unique<std::shared_ptr<Call>>(call);
    } catch (...) {
        return false;  // out of memory: nothing ran
    }
    HMODULE self = nullptr;
    call->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!call->done ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&CallThread), &self)) {
        RunWork(call->work);
        return true;
    }
    HANDLE thread = CreateThread(nullptr, 0, CallThread, forThread.get(), 0, nullptr);
    if (!thread) {
        FreeLibrary(self);
        RunWork(call->work);
        return true;
    }
    forThread.release();  // the thread's own now
    CloseHandle(thread);
    HANDLE waits[2] = {call->done, stopEvent};
    return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}
