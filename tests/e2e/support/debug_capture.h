// Captures this process's debug output (OutputDebugString) through the DBWIN protocol while an
// object of this class lives. The system hands the text over in the ANSI code page, so
// expected wide texts are compared after the same conversion (Ansi()).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    bool Ok() const { return m_ok; }
    // Stops listening (and lets go of the DBWIN objects, so that later output does not wait
    // for a reader) and returns every line this process wrote, in order.
    std::vector<std::string> Stop();

private:
    void Run();

    HANDLE m_bufferReady = nullptr;
    HANDLE m_dataReady = nullptr;
    HANDLE m_mapping = nullptr;
    const char* m_view = nullptr;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// `w` in the ANSI code page, as the debug output delivers it.
std::string Ansi(const std::wstring& w);

}  // namespace e2e
