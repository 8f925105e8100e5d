// Start and stop of a manager's one worker thread with its manual-reset stop event. The owner
// serialises both (its own lock) and keeps its own "running" flag.
#pragma once

#include <windows.h>

// Resets `stopEvent` and starts `proc(param)` into `thread`: S_OK, or the error of the thread's
// creation (nothing started).
HRESULT StartWorkerThread(HANDLE stopEvent, LPTHREAD_START_ROUTINE proc, void* param,
                          HANDLE& thread);
// Sets `stopEvent`, waits for `thread` to end and closes it (thread := null); a null thread
// only gets the event.
void StopWorkerThread(HANDLE stopEvent, HANDLE& thread);
