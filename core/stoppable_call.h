// A call that cannot be cancelled (the system's host-name resolver), made so that a stop does
// not wait for it: the call runs on a thread of its own and the caller waits for its end or for
// the stop event. When the stop comes first the thread goes on alone, keeping this module
// loaded and what it shares alive until it ends; its result is dropped.
#pragma once

#include <windows.h>

#include <functional>

// Runs `work` and returns true once it has ended; false when `stopEvent` was set first (also
// when it was set already: then `work` does not start). Without a stop event, or when no thread
// can be started, `work` runs on the calling thread. `work` must own what it touches (captured
// by value or shared); an exception out of it ends it.
bool CallUnlessStopped(std::function<void()> work, HANDLE stopEvent);
