#include "debug_capture.h"

namespace e2e {

DebugCapture::DebugCapture() {
    m_bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    m_dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                   L"DBWIN_BUFFER");
    if (m_mapping)
        m_view = static_cast<const char*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 4096));
    m_ok = m_bufferReady && m_dataReady && m_view;
    if (m_ok) m_thread = std::thread([this] { Run(); });
}

DebugCapture::~DebugCapture() { Stop(); }

void DebugCapture::Run() {
    const DWORD self = GetCurrentProcessId();
    SetEvent(m_bufferReady);
    for (;;) {
        DWORD w = WaitForSingleObject(m_dataReady, 50);
        if (w == WAIT_OBJECT_0) {
            DWORD pid = *reinterpret_cast<const DWORD*>(m_view);
            std::string text(m_view + sizeof(DWORD), strnlen(m_view + sizeof(DWORD), 4096 - 4));
            if (pid == self) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_lines.push_back(std::move(text));
            }
            SetEvent(m_bufferReady);
        } else if (m_stop) {
            return;
        }
    }
}

std::vector<std::string> DebugCapture::Stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    // Gone listener objects: later writers must not wait for a reader.
    if (m_view) UnmapViewOfFile(m_view);
    for (HANDLE h : {m_mapping, m_dataReady, m_bufferReady})
        if (h) CloseHandle(h);
    m_view = nullptr;
    m_mapping = m_dataReady = m_bufferReady = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

std::string Ansi(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace e2e
