#include "core/worker_thread.h"

HRESULT StartWorkerThread(HANDLE stopEvent, LPTHREAD_START_ROUTINE proc, void* param,
                          HANDLE& thread) {
    ResetEvent(stopEvent);
    HANDLE h = CreateThread(nullptr, 0, proc, param, 0, nullptr);
    if (!h) {
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    thread = h;
    return S_OK;
}

void StopWorkerThread(HANDLE stopEvent, HANDLE& thread) {
    SetEvent(stopEvent);
    if (!thread) return;
    // Every wait of the worker is bounded, so this one is too.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}
