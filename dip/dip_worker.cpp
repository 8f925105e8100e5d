// The DIP manager's worker: one request and one reply per tick, 500 ms between ticks.
// Winsock before windows.h.
#include "dip/tcp_client.h"

#include <array>
#include <string>

#include "dip/dip_manager.h"

namespace {

constexpr DWORD kTickMs = 500;
constexpr timeval kTransferTimeout{1, 0};

// The host setting as 8-bit text in the thread's ANSI code page. May throw std::bad_alloc.
std::string AnsiText(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return std::string();
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

// What one run of the worker owns, from its start to its end.
struct CQVGPIDIPMgr::WorkerRun {
    CTCPDMMClient client;  // starts in error, so the first tick connects
    DMMReply reply;
    CDMMReplyDecoder decoder;
    std::array<uint8_t, 6> request{};
};

DWORD WINAPI CQVGPIDIPMgr::ThreadProc(LPVOID param) {
    if (!param) return 1;
    return static_cast<CQVGPIDIPMgr*>(param)->WorkerThread();
}

DWORD CQVGPIDIPMgr::WorkerThread() {
    WorkerRun run;
    run.request = DMMRequestBody(m_settings.Slot);
    // A failed wait makes a tick like the time-out; only the stop event ends the loop.
    while (WaitForSingleObject(m_hStopEvent, kTickMs) != WAIT_OBJECT_0) {
        try {
            Tick(run);
        } catch (...) {
            // Out of memory in one tick: the next one tries again.
        }
    }
    run.client.cleanup();
    return 0;
}

void CQVGPIDIPMgr::Tick(WorkerRun& run) {
    CTCPDMMClient& client = run.client;
    DWORD code = 0;
    if (client.getError(&code)) {
        client.cleanup();
        if (client.openSocket(m_hStopEvent) == 0)
            client.connectToHost(AnsiText(m_settings.IP).c_str(), uint16_t(m_settings.Port));
    }
    if (client.getError(&code) || !client.m_bConnected) {
        SetGPIState(E_FAIL, -1);
        return;
    }
    run.reply.FreeData();
    // What is still waiting (the rest of a late or cut reply) is thrown away first: it would be
    // read as this request's reply and shift every later reading by a frame.
    if (client.sendRequest(run.request.data(), int(run.request.size()), kTransferTimeout,
                           m_hStopEvent) != DMM_DONE)
        return;
    if (client.receiveReply(run.reply, kTransferTimeout, m_hStopEvent) != DMM_DONE) return;
    double temperature = DMM_TEMPERATURE_ABSENT;
    int32_t pressure = DMM_QUANTITY_ABSENT, humidity = DMM_QUANTITY_ABSENT;
    if (!run.reply.data()) return;
    // A 12-byte reply ends here too: it publishes nothing.
    if (!run.decoder.Decode(run.reply, temperature, pressure, humidity)) return;
    PublishReading(0, temperature, temperature == DMM_TEMPERATURE_ABSENT);
    PublishReading(1, double(pressure), pressure == DMM_QUANTITY_ABSENT);
    PublishReading(2, double(humidity), humidity == DMM_QUANTITY_ABSENT);
}

void CQVGPIDIPMgr::PublishReading(int index, double value, bool absent) {
    _CDIPSensor* gpi = SensorAt(index);
    if (!gpi) return;
    if (absent) {
        gpi->SetState(S_FALSE);  // record unchanged
        return;
    }
    // Value, counter, event: only when it changed (NaN never equals).
    if (!(value == gpi->CurrentValue())) gpi->Publish(value);
    gpi->SetState(S_OK);
}
