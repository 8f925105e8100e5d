// The DIP manager driven as the host drives it: settings in HKLM, the DMS device stand-in
// (tools/dms_device) listening on a loopback port of the system's choice.
#include "dms_device.h"  // Winsock before windows.h

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/module.h"
#include "dip/dip_manager.h"
#include "dip/dip_settings.h"
#include "dip/dmm_frames.h"
#include "dip/tcp_client.h"
#include "dip_setup.h"
#include "e2e.h"

namespace {

const auto& kSettingsKey = e2e::kDipSettingsKey;
const auto& kEventNames = e2e::kDipEventNames;
// How long a release may take whatever the device does: one select time-out (1 s) and a
// short drain.
constexpr ULONGLONG kReleaseLimitMs = 1500;

using cl::ComPtr;
using e2e::WaitUntil;

// The tick count moves in steps of some 10 to 16 ms, which is fine for limits of a second or more
// but not for finer timing.
ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

void WriteSettings(const std::wstring& ip, DWORD port) { e2e::WriteDipSettings(ip, port); }
HRESULT CreateManager(ComPtr<IQVGPIMgrInPlugin>& mgr) { return e2e::CreateDipManager(mgr); }

// Both pointers hold a reference to the same GPI, so the GPI is let go only when both are gone.
// Clearing the vector that holds them drops the two together.
struct Gpi {
    ComPtr<IUnknown> unk;
    ComPtr<IQVSensorGPI> sensor;
};

// What a host holds of one manager: the manager, its three GPIs and the shared buffer.
struct Host {
    // Members are destroyed in reverse order: gpis goes first, which stops the worker, and only
    // then rec, the buffer it publishes into, and mgr. A test that leaves early through an ASSERT
    // relies on this order.
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[3] = {};
    std::vector<Gpi> gpis;

    // Creates the manager, shares the buffer and hands out the three GPIs.
    void Open() {
        // An ASSERT leaves only the function it stands in. Callers therefore wrap Open() and
        // HandOut() in ASSERT_NO_FATAL_FAILURE, or a test would go on with null pointers.
        ASSERT_EQ(CreateManager(mgr), S_OK);
        ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
        ASSERT_HRESULT_SUCCEEDED(mgr.As(shm));
        // The buffer is shared before the hand-out, because the first GPI handed out starts the
        // worker, which then publishes into it.
        ASSERT_EQ(shm->SetSharedMemory(reinterpret_cast<BYTE*>(rec), sizeof rec), S_OK);
        HandOut();
    }
    void HandOut() {
        // Also used after ReleaseGPIs(), when the vector is empty and three fresh entries are
        // made. The manager stays the same, so values and counters from the earlier run can be
        // checked.
        gpis.resize(3);
        for (long i = 0; i < 3; ++i) {
            ASSERT_EQ(mgr->CreateGPIByIndex(i, gpis[size_t(i)].unk.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_HRESULT_SUCCEEDED(gpis[size_t(i)].unk.As(gpis[size_t(i)].sensor));
        }
    }
    HRESULT State(int i, double* value = nullptr) const {
        // Starts at -1 so that a GetValue which wrote nothing would show as -1 and not pass for a
        // real 0.
        double v = -1;
        HRESULT hr = gpis[size_t(i)].sensor->GetValue(&v);
        if (value) *value = v;
        return hr;
    }
    // Drops the status on purpose: a GPI in state S_FALSE, E_FAIL or E_PENDING still gives its
    // last value, and several tests check just that. Use State() where validity matters.
    double Value(int i) const {
        double v = 0;
        State(i, &v);
        return v;
    }
    // The plugin's worker changes the counter from another thread while the test polls it, hence
    // the atomic load on a plain field of the shared record.
    uint32_t Counter(int i) {
        return std::atomic_ref<uint32_t>(rec[i].dwChangeCounter).load();
    }
    // Compares the exact code, not success in general: S_FALSE is a success code too, but it does
    // not match S_OK here.
    bool AllStates(HRESULT s) const {
        for (int i = 0; i < 3; ++i)
            if (State(i) != s) return false;
        return true;
    }
    // The host's last references to the GPIs: the worker stops.
    void ReleaseGPIs() { gpis.clear(); }
    // GPIs, then the manager; returns how long that took.
    ULONGLONG Release() {
        // The clock covers both steps. Dropping the GPIs first makes the worker stop there, so a
        // slow stop counts towards the time returned.
        ULONGLONG start = GetTickCount64();
        gpis.clear();
        mgr.Reset();
        return Since(start);
    }
};

// A thread that waits for one pulse of a named change event.
class PulseWatch {
public:
    // The event must exist already, so a test opens its Host before it makes a watch. A pulse
    // wakes only threads that are waiting at that moment, which is why the wait has its own thread
    // and the constructor sleeps before it returns.
    PulseWatch(const wchar_t* name, DWORD ms) {
        m_event = OpenEventW(SYNCHRONIZE, FALSE, name);
        // Started in the body and not in an initializer, because the thread writes m_result, which
        // is declared after m_thread and has to be initialised before the thread runs.
        m_thread = std::thread([this, ms] { m_result = WaitForSingleObject(m_event, ms); });
        Sleep(100);  // waiting by now
    }
    // Joins when Pulsed() was not called, since destroying a joinable std::thread ends the
    // process. The handle is closed only after the join, as the thread may still be waiting on it.
    ~PulseWatch() {
        if (m_thread.joinable()) m_thread.join();
        if (m_event) CloseHandle(m_event);
    }
    // Blocks until the pulse or the time-out, so a false answer takes the full `ms`. Call it once
    // per watch: a second join on the same thread throws.
    bool Pulsed() {
        m_thread.join();
        return m_result == WAIT_OBJECT_0;
    }

private:
    HANDLE m_event = nullptr;
    std::thread m_thread;
    // Begins as a value that is not WAIT_OBJECT_0, so it cannot read as a pulse before the wait
    // has ended.
    std::atomic<DWORD> m_result{WAIT_FAILED};
};

// Gives each test its own device and writes the settings that point at it. The settings are one
// key in HKLM shared by the whole machine, so two of these tests must not run at the same time.
class DIPManager : public testing::Test {
protected:
    void SetUp() override {
        // The device starts first: with port 0 the system picks the port, and only then is there a
        // number to write into the settings.
        ASSERT_TRUE(m_device.Start(0));
        WriteSettings(L"127.0.0.1", m_device.Port());
    }
    // Runs after the test body has returned, so a Host local to the test has already released its
    // GPIs and manager when the device stops.
    void TearDown() override {
        e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
        m_device.Stop();
    }
    // The host's GPIs all valid with the device's reading.
    static bool Valid(const Host& h, double t, double p, double hu) {
        // Compares doubles exactly, which suits readings such as 21.5 or 745 that binary holds
        // exactly. A reading of -12.3 is compared with EXPECT_DOUBLE_EQ instead. The three GPIs
        // are read one after another, not as one snapshot, so callers poll this through WaitUntil.
        return h.AllStates(S_OK) && h.Value(0) == t && h.Value(1) == p && h.Value(2) == hu;
    }

    dms::Device m_device;
};

TEST_F(DIPManager, CreationNeedsActive) {
    struct Case {
        const char* what;
        void (*set)();
        HRESULT expected;
    } cases[] = {
        {"no key", [] { e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey); }, E_ACCESSDENIED},
        {"0", [] { e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"Active", 0); },
         E_ACCESSDENIED},
        {"a string", [] { e2e::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, L"Active", L"1"); },
         E_ACCESSDENIED},
        {"1", [] { e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"Active", 1); }, S_OK},
        {"2", [] { e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"Active", 2); }, S_OK},
    };
    for (auto& c : cases) {
        // Written anew for each case, as the case before may have deleted the whole key. The case
        // then changes Active from this common start.
        WriteSettings(L"127.0.0.1", m_device.Port());
        c.set();
        ComPtr<IQVGPIMgrInPlugin> mgr;
        EXPECT_EQ(CreateManager(mgr), c.expected) << c.what;
        EXPECT_EQ(bool(mgr), c.expected == S_OK) << c.what;
    }
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    ComPtr<IUnknown> outer;
    // Aggregation needs a real outer object, and a bind context is one that OLE supplies by
    // itself. The call asks for IID_IUnknown, the one interface COM allows when aggregating, so
    // the refusal is not about the interface asked for.
    ASSERT_HRESULT_SUCCEEDED(
        CreateBindCtx(0, reinterpret_cast<IBindCtx**>(outer.ReleaseAndGetAddressOf())));
    EXPECT_EQ(CoCreateInstance(CLSID_QVGPIDIPMgr, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(DIPManager, SettingsDefaultsAndSave) {
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, kSettingsKey);
    // Active is the only value written after the key is deleted, so whatever else Load() gives
    // below is a default.
    e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"Active", 1);
    DIPSettings s;
    s.Load();
    EXPECT_EQ(s.IP, L"");
    EXPECT_EQ(s.Port, 4001u);
    EXPECT_EQ(s.Slot, 1u);
    EXPECT_FALSE(s.TemperatureSensor || s.PressureSensor || s.HumiditySensor);
    EXPECT_TRUE(s.Active);

    s.IP = L"dms.example";
    // Port and slot are kept whole in the registry even when they exceed what the protocol
    // carries. They are cut down only in use: 70000 would become port 4464 (70000 - 65536) and
    // slot 261 would become 5 (261 - 256).
    s.Port = 70000;
    s.Slot = 261;
    s.TemperatureSensor = true;
    s.HumiditySensor = true;
    s.Save();
    // A second object does the reading, so the values have to come back from the registry and not
    // from the members of the first.
    DIPSettings back;
    back.Load();
    EXPECT_EQ(back.IP, L"dms.example");
    EXPECT_EQ(back.Port, 70000u);
    EXPECT_EQ(back.Slot, 261u);
    EXPECT_TRUE(back.TemperatureSensor);
    EXPECT_FALSE(back.PressureSensor);
    EXPECT_TRUE(back.HumiditySensor);
    EXPECT_TRUE(back.Active);

    // The flags reach the host as validState only.
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_EQ(CreateManager(mgr), S_OK);
    for (long i = 0; i < 3; ++i) {
        cl::Bstr name;
        long type = 0, valid = -1;
        ASSERT_EQ(mgr->GetGPIInfoByIndex(i, name.ReleaseAndGetAddressOf(), &type, &valid), S_OK);
        // Index 1 is pressure, the one flag left false above, so it alone reports 0.
        EXPECT_EQ(valid, i == 1 ? 0 : 1) << i;
    }
}

TEST_F(DIPManager, EnumerationAndHostOperations) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_EQ(CreateManager(mgr), S_OK);
    ComPtr<IUnknown> unk;
    ComPtr<IQVGPIDIPMgr> own;
    ComPtr<IMarshal> marshal;
    ComPtr<IQVGPIMgrAddInfoInPlugin> info;
    ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(unk));
    ASSERT_HRESULT_SUCCEEDED(mgr.As(own));
    // COM requires one IUnknown pointer per object whatever interface it is asked through. This
    // object gives the pointer of its IQVGPIDIPMgr interface for it.
    EXPECT_EQ(static_cast<void*>(unk.Get()), static_cast<void*>(own.Get()));
    EXPECT_HRESULT_SUCCEEDED(mgr.As(marshal));
    ASSERT_HRESULT_SUCCEEDED(mgr.As(info));
    ASSERT_HRESULT_SUCCEEDED(mgr.As(shm));

    long count = 0;
    ASSERT_EQ(mgr->GetCountOfGPIs(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(mgr->GetCountOfGPIs(nullptr), E_INVALIDARG);
    const char* names[] = {"DIP_Temperature", "DIP_Pressure", "DIP_Humidity"};
    // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
    // C is one: unsplit, it would be read as \xB0C.
    const char* hnames[] = {"DMS temperature (\xC2\xB0" "C)", "DMS pressure (mmHg)",
                            "DMS humidity (%)"};
    for (long i = 0; i < 3; ++i) {
        cl::Bstr name;
        long type = 0, valid = -1;
        ASSERT_EQ(mgr->GetGPIInfoByIndex(i, name.ReleaseAndGetAddressOf(), &type, &valid), S_OK);
        EXPECT_EQ(e2e::Narrow(name.Get()), names[i]);
        EXPECT_EQ(type, 4);
        EXPECT_EQ(valid, 0);
        const char* expected[] = {names[i], hnames[i], "numeric"};
        for (long kind = 0; kind < 3; ++kind) {
            cl::Bstr text;
            ASSERT_EQ(info->GetGPIAddInfoByIndex(i, kind, text.ReleaseAndGetAddressOf()), S_OK);
            EXPECT_EQ(e2e::Narrow(text.Get()), expected[kind]);
        }
        for (long kind : {3L, -1L, 100L}) {
            // Starts as a non-null dummy, so the check shows that the call itself cleared the
            // pointer. An unknown kind succeeds without a string.
            BSTR text = reinterpret_cast<BSTR>(1);
            EXPECT_EQ(info->GetGPIAddInfoByIndex(i, kind, &text), S_OK);
            EXPECT_EQ(text, nullptr) << "no string for kind " << kind;
        }
    }
    e2e::ExpectHostArgumentChecks(mgr.Get(), info.Get(), 3);

    // The byte count shifted right by 4 must be 3.
    alignas(8) BYTE buf[80];
    // Shifted right by 4 these give 2, 4, 0 and -3, so none passes. The fill pattern shows that a
    // refused call leaves the buffer untouched.
    for (long bytes : {47L, 64L, 0L, -48L}) {
        memset(buf, 0xAB, sizeof buf);
        EXPECT_EQ(shm->SetSharedMemory(buf, bytes), E_INVALIDARG) << bytes;
        EXPECT_EQ(buf[0], 0xAB) << bytes;
    }
    EXPECT_EQ(shm->SetSharedMemory(nullptr, 48), E_INVALIDARG);
    memset(buf, 0xAB, sizeof buf);
    // 63 >> 4 is 3, so the size is accepted, but only the three whole records (48 bytes) are
    // cleared. Byte 48 keeps its pattern, which shows the remainder is left alone.
    EXPECT_EQ(shm->SetSharedMemory(buf, 63), S_OK);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(buf[i], 0) << "byte " << i;
    EXPECT_EQ(buf[48], 0xAB);

    // Nothing so far has started a worker.
    Sleep(800);
    // Enumerating, reading names and sharing memory must not open a connection. The wait gives a
    // worker time to connect, had one been started.
    EXPECT_EQ(m_device.Connections(), 0);

    // A GPI right after its hand-out: no value yet.
    ComPtr<IUnknown> gpi;
    // The first hand-out starts the worker. The checks up to GetRange below count on running
    // before its first reply arrives.
    ASSERT_EQ(mgr->CreateGPIByIndex(1, gpi.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IQVSensorGPI> sensor;
    ASSERT_HRESULT_SUCCEEDED(gpi.As(sensor));
    double v = -1, lo = 0, hi = 0;
    EXPECT_EQ(sensor->GetValue(&v), E_PENDING);
    // GetValue writes its output even while the state is E_PENDING: the -1 put in beforehand has
    // become 0.
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(sensor->GetRange(&lo, &hi), S_OK);
    EXPECT_EQ(lo, 700.0);
    EXPECT_EQ(hi, 800.0);
    cl::Bstr ev;
    ASSERT_EQ(sensor->GetEventName(ev.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(e2e::Narrow(ev.Get()), "DIP_Pressure_EVENT");
    // Its record lives in the buffer given last, at 16 x index.
    ASSERT_TRUE(WaitUntil([&] { return sensor->GetValue(&v) == S_OK; }, 3000));
    EXPECT_EQ(v, 745.0);
    double inBuffer;
    // Record 1 starts at byte 16 and its value lies 8 bytes in, so the double occupies bytes 24 to
    // 31. memcpy reads it without treating the byte array as a record.
    memcpy(&inBuffer, buf + 16 + 8, sizeof inBuffer);
    EXPECT_EQ(inBuffer, 745.0);
}

TEST_F(DIPManager, ValuesArriveAndOnlyChangesArePublished) {
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    EXPECT_TRUE(h.AllStates(E_PENDING));
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 21.5, 745, 63); }, 3000));
    // The counter goes up when a value is published, not on each exchange, so the first reading
    // gives 1 however many equal replies follow.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Counter(i), 1u) << i;
    EXPECT_EQ(h.rec[0].dValue, 21.5);
    EXPECT_EQ(h.rec[1].dValue, 745.0);
    EXPECT_EQ(h.rec[2].dValue, 63.0);
    // The last byte brings the sum of the frame to a multiple of 256: 01 + 06 + 01 + 0C is 0x14,
    // and 0x14 + 0xEC is 0x100. The length is given because the text contains zero bytes, which
    // would end it early.
    EXPECT_EQ(m_device.LastRequest(), std::string("\x01\x06\x00\x01\x00\x0C\xEC", 7));

    // A new temperature: published and pulsed; the unchanged two neither.
    {
        // Both watches must be waiting before the reading changes, or the pulse could pass unseen.
        // Pressure's wait has to run out in full before its result is known.
        PulseWatch temperature(kEventNames[0], 3000);
        PulseWatch pressure(kEventNames[1], 2500);
        m_device.SetReading({-12.3, 745, 63});
        EXPECT_TRUE(temperature.Pulsed());
        EXPECT_FALSE(pressure.Pulsed());
    }
    EXPECT_DOUBLE_EQ(h.Value(0), -12.3);
    EXPECT_EQ(h.Counter(0), 2u);
    EXPECT_EQ(h.Counter(1), 1u);
    EXPECT_EQ(h.Counter(2), 1u);
    EXPECT_TRUE(h.AllStates(S_OK));
    EXPECT_EQ(m_device.Connections(), 1) << "one connection for every exchange";
    EXPECT_GE(m_device.Requests(), 4);
}

TEST_F(DIPManager, AMissingQuantityIsSFalseWithItsLastValue) {
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 21.5, 745, 63); }, 3000));
    dms::Reading r{24.0, 750, 40};
    // The reading still holds 24.0 for the temperature, but marked absent it must not be
    // published: value 21.5 and counter 1 stay.
    r.temperatureAbsent = true;
    m_device.SetReading(r);
    // Waiting for pressure 750 as well shows that the new reading has arrived, so the checks that
    // follow look at its other quantities too.
    ASSERT_TRUE(WaitUntil([&] { return h.State(0) == S_FALSE && h.Value(1) == 750; }, 3000));
    EXPECT_EQ(h.Value(0), 21.5);
    EXPECT_EQ(h.Counter(0), 1u);
    EXPECT_EQ(h.State(1), S_OK);
    EXPECT_EQ(h.State(2), S_OK);
    EXPECT_EQ(h.Value(2), 40.0);

    r.temperatureAbsent = false;
    m_device.SetReading(r);
    ASSERT_TRUE(WaitUntil([&] { return h.State(0) == S_OK && h.Value(0) == 24.0; }, 3000));
    EXPECT_EQ(h.Counter(0), 2u);
}

TEST_F(DIPManager, UnreachableIsEFailUntilTheDeviceIsBack) {
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 21.5, 745, 63); }, 3000));
    // Taken before Stop(), because the device has to come back on the same port: the running
    // worker keeps trying the one from its settings.
    const uint16_t port = m_device.Port();
    m_device.Stop();
    ASSERT_TRUE(WaitUntil([&] { return h.AllStates(E_FAIL); }, 4000));
    EXPECT_EQ(h.Value(1), 745.0) << "values kept";
    EXPECT_EQ(h.Counter(1), 1u) << "counters kept";

    ASSERT_TRUE(m_device.Start(port));
    m_device.SetReading({20.0, 745, 63});
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 20.0, 745, 63); }, 4000));
    // Only the change from 21.5 to 20.0 counts. The failure in between published nothing, and a
    // reply that repeated 21.5 after the restart would not have counted either.
    EXPECT_EQ(h.Counter(0), 2u);

    // Released while unreachable: quickly, and E_PENDING with the counters kept afterwards.
    m_device.Stop();
    ASSERT_TRUE(WaitUntil([&] { return h.AllStates(E_FAIL); }, 4000));
    ULONGLONG start = GetTickCount64();
    h.ReleaseGPIs();
    EXPECT_LT(Since(start), kReleaseLimitMs);
    // Handing out again starts a new worker on the same manager, so the state is E_PENDING until
    // its first exchange ends, while the values and counters of the earlier run are still there.
    ASSERT_NO_FATAL_FAILURE(h.HandOut());
    EXPECT_TRUE(h.AllStates(E_PENDING));
    EXPECT_EQ(h.Value(0), 20.0);
    EXPECT_EQ(h.Counter(0), 2u);
    EXPECT_EQ(h.Counter(1), 1u);
}

TEST_F(DIPManager, NoConnectionForAnEmptyAnyOrUnresolvedAddress) {
    // The resolver answers an empty name with this machine's address: listen there too.
    hostent* self = gethostbyname("");
    ASSERT_TRUE(self && self->h_addr_list && self->h_addr_list[0]);
    // Bound to the address the resolver gives for an empty name, with the device's port number. A
    // worker that looked up the empty name would connect here and not reach the device on
    // 127.0.0.1.
    SOCKET here = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_device.Port());
    memcpy(&a.sin_addr, self->h_addr_list[0], sizeof a.sin_addr);
    ASSERT_EQ(bind(here, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(here, 4), 0);
    // A zero time-out makes this a poll. A listening socket turns readable once a connection waits
    // to be accepted, and as nothing here accepts, such a connection is still there when the check
    // runs.
    auto seenHere = [&] {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(here, &rd);
        timeval none{0, 0};
        return select(0, &rd, nullptr, nullptr, &none) == 1;
    };

    for (const wchar_t* ip : {L"", L"0.0.0.0", L"no-such-host.invalid"}) {
        WriteSettings(ip, m_device.Port());
        Host h;
        ASSERT_NO_FATAL_FAILURE(h.Open());
        EXPECT_TRUE(WaitUntil([&] { return h.AllStates(E_FAIL); }, 3000)) << e2e::Narrow(ip);
        Sleep(600);  // another tick
        EXPECT_TRUE(h.AllStates(E_FAIL));
        EXPECT_EQ(m_device.Connections(), 0) << "a connection for '" << e2e::Narrow(ip) << "'";
        EXPECT_FALSE(seenHere()) << "a connection for '" << e2e::Narrow(ip) << "'";
        EXPECT_LT(h.Release(), kReleaseLimitMs);
    }
    closesocket(here);
}

TEST_F(DIPManager, PortLow16BitsAndSlotLowByte) {
    // 0x30000 lies wholly above the low 16 bits, so the port in use must still be the device's.
    // Slot 261 is 0x105, of which the low byte 0x05 goes into the request.
    WriteSettings(L"127.0.0.1", 0x30000u + m_device.Port());
    e2e::SetDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"Slot", 261);
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 21.5, 745, 63); }, 3000));
    // 05 06 00 01 00 0C: sum 0x18, checksum 0xE8.
    EXPECT_EQ(m_device.LastRequest(), std::string("\x05\x06\x00\x01\x00\x0C\xE8", 7));
}

TEST_F(DIPManager, TheLastReleaseStopsTheWorkerAndAHandOutCountsOnce) {
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    ASSERT_TRUE(WaitUntil([&] { return Valid(h, 21.5, 745, 63); }, 3000));
    // Blocks for 900 ms on each call. Expecting false is used as well, to show that a worker is
    // still sending while a reference is out.
    auto requestsStop = [&] {
        // No request for a tick and a half: the worker has gone.
        long before = m_device.Requests();
        Sleep(900);
        return m_device.Requests() == before;
    };
    h.ReleaseGPIs();
    EXPECT_TRUE(requestsStop());

    // The same GPI twice: counted once, so letting go of both stops the worker.
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(h.mgr->CreateGPIByIndex(0, first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(h.mgr->CreateGPIByIndex(0, second.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IQVSensorGPI> sensor;
    // The query adds a reference of its own, so three pointers now keep GPI 0 out: first, second
    // and sensor. The worker may stop only when the last of them is reset.
    ASSERT_HRESULT_SUCCEEDED(first.As(sensor));
    double v = 0;
    EXPECT_EQ(sensor->GetValue(&v), E_PENDING) << "a new worker, no reply yet";
    EXPECT_EQ(v, 21.5);
    EXPECT_EQ(h.Counter(0), 1u) << "counters kept";
    // A reading that differs from the kept 21.5 makes the wait below prove a reply to the new
    // worker.
    m_device.SetReading({22.0, 745, 63});
    ASSERT_TRUE(WaitUntil([&] { return sensor->GetValue(&v) == S_OK && v == 22.0; }, 3000));
    EXPECT_EQ(m_device.Connections(), 2) << "each run connects afresh";
    first.Reset();
    EXPECT_FALSE(requestsStop()) << "still one reference out";
    sensor.Reset();
    second.Reset();
    EXPECT_TRUE(requestsStop());

    // The manager let go of first and its GPI last: the GPI's release stops the worker and
    // ends the manager.
    ComPtr<IUnknown> last;
    ASSERT_EQ(h.mgr->CreateGPIByIndex(2, last.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return m_device.Connections() == 3; }, 3000));
    // With the manager's own pointer gone, the GPI still out has to keep both the manager and its
    // worker alive, so requests go on.
    h.mgr.Reset();
    EXPECT_FALSE(requestsStop());
    last.Reset();
    EXPECT_TRUE(requestsStop());
}

// Every misbehaviour of the device at once, one device and manager each: what the GPIs show
// while it lasts, and how long the host's release takes.
TEST_F(DIPManager, MisbehavingDevicesNeverHoldTheRelease) {
    // valuesFlow picks the expectation: true means the new reading must arrive despite the fault,
    // false means the old values and counters of 1 must stay. param is handed to SetFault as it
    // is.
    struct Case {
        const char* what;
        dms::Fault fault;
        unsigned param;
        bool valuesFlow;  // readings still get through
    } cases[] = {
        {"bad checksum", dms::Fault::BadChecksum, 0, false},
        {"12-byte reply", dms::Fault::Short, 0, false},
        {"stall in mid-frame", dms::Fault::Stall, 0, false},
        {"silence", dms::Fault::Silent, 0, false},
        {"close after each reply", dms::Fault::CloseAfter, 0, true},
        {"reset", dms::Fault::Reset, 0, false},
        {"garbage before the frame", dms::Fault::Garbage, 0, false},
        {"flood", dms::Fault::Flood, 0, false},
        {"slow drip", dms::Fault::Drip, 40, true},
        {"late reply", dms::Fault::Late, 1200, false},
        {"silence, then bytes after the client's close", dms::Fault::Trickle, 0, false},
    };
    constexpr size_t n = sizeof cases / sizeof cases[0];
    struct Rig {
        dms::Device device;
        Host host;
        ULONGLONG releaseMs = 0;
    };
    // Made at its full size and never resized: each manager holds the address of its rig's rec,
    // which must not move.
    std::vector<Rig> rigs(n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(rigs[i].device.Start(0));
        // All rigs go through the same registry key, so each manager has to take its port during
        // Open(), before the next pass overwrites it.
        WriteSettings(L"127.0.0.1", rigs[i].device.Port());
        ASSERT_NO_FATAL_FAILURE(rigs[i].host.Open()) << cases[i].what;
    }
    // Every rig first gets a proper reading. This gives the checks below their starting point:
    // state S_OK, the known values and counters at 1.
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(WaitUntil([&] { return Valid(rigs[i].host, 21.5, 745, 63); }, 4000))
            << cases[i].what;

    for (size_t i = 0; i < n; ++i) {
        // The fault is set before the new reading. The other way round, a proper reply could carry
        // 30.5 through first and spoil the check that the old values stay.
        rigs[i].device.SetFault(cases[i].fault, 0, cases[i].param);
        rigs[i].device.SetReading({30.5, 760, 70});
    }
    for (size_t i = 0; i < n; ++i) {
        Host& h = rigs[i].host;
        if (cases[i].valuesFlow) {
            EXPECT_TRUE(WaitUntil([&] { return Valid(h, 30.5, 760, 70); }, 5000)) << cases[i].what;
        }
    }
    Sleep(1500);  // a few ticks into every misbehaviour
    for (size_t i = 0; i < n; ++i) {
        Host& h = rigs[i].host;
        // Connected but not answering properly: the last states stay.
        EXPECT_TRUE(h.AllStates(S_OK)) << cases[i].what;
        if (!cases[i].valuesFlow) {
            EXPECT_EQ(h.Value(0), 21.5) << cases[i].what;
            for (int g = 0; g < 3; ++g) EXPECT_EQ(h.Counter(g), 1u) << cases[i].what;
        }
    }
    // The numbers are positions in the cases table: 0 bad checksum, 1 the 12-byte reply, 4 close
    // after each reply, 5 reset. Reordering the table means changing them here.
    EXPECT_EQ(rigs[0].device.Connections(), 1) << "a bad checksum keeps the connection";
    EXPECT_EQ(rigs[1].device.Connections(), 1) << "so does a 12-byte reply";
    EXPECT_GT(rigs[4].device.Connections(), 1) << "closed: connected again";
    EXPECT_GT(rigs[5].device.Connections(), 1) << "reset: connected again";

    // Released all at once, each on its own thread and timed by itself, so one slow release cannot
    // lengthen the figure of another. The threads hold references to the rigs and are joined
    // before those are read.
    std::vector<std::thread> releases;
    for (auto& r : rigs) releases.emplace_back([&r] { r.releaseMs = r.host.Release(); });
    for (auto& t : releases) t.join();
    for (size_t i = 0; i < n; ++i)
        EXPECT_LT(rigs[i].releaseMs, kReleaseLimitMs) << cases[i].what;
}

// A reply that comes late is thrown away before the next request, not taken as its answer:
// every later reading would otherwise be one exchange old.
TEST_F(DIPManager, ALateReplyDoesNotShiftTheReadings) {
    // Every reply then carries a different temperature, so each exchange is published and moves
    // the counter, and the value shown tells which reply it came from.
    m_device.SetSequence(true);  // temperature = the reply's number / 10
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    ASSERT_TRUE(WaitUntil([&] { return h.AllStates(S_OK); }, 3000));
    m_device.SetFault(dms::Fault::Late, 1, 1200);
    // Read after the fault is set, so the late request is at most the next one. If 7 requests have
    // been seen, late is 8, and the wait ends once reply 9 has gone out.
    const long late = m_device.Requests() + 1;
    ASSERT_TRUE(WaitUntil([&] { return m_device.LastSentSerial() > late; }, 6000));
    int current = 0;
    for (int sample = 0; sample < 6; ++sample) {
        // Waits for the next publish, so that each sample is taken just after a value has changed.
        uint32_t c = h.Counter(0);
        ASSERT_TRUE(WaitUntil([&] { return h.Counter(0) != c; }, 3000));
        // Right after a publish the device's last reply is the one shown (the next request
        // comes 500 ms later at the soonest).
        if (std::lround(h.Value(0) * 10) == m_device.LastSentSerial()) ++current;
    }
    // Two misses are allowed for timing, as the reading is polled from outside. If the late reply
    // had shifted the stream, nearly every sample would be one behind, such as 1.1 shown when
    // reply 12 was the last sent.
    EXPECT_GE(current, 4) << "of 6 readings, the others were one exchange behind";
    EXPECT_LT(h.Release(), kReleaseLimitMs);
}

// A connect that does not complete (a listener whose queue is full) is given up on the stop.
TEST_F(DIPManager, ReleaseDuringAHangingConnect) {
    SOCKET full = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog of 0 and nothing accepting, the one connection of filler takes up the queue,
    // so the worker's connect gets no answer.
    ASSERT_EQ(listen(full, 0), 0);
    // The bind left the port to the system. This puts the chosen one into `a`, from where both
    // filler and the settings take it.
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&a), &len), 0);
    SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    WriteSettings(L"127.0.0.1", ntohs(a.sin_port));
    Host h;
    ASSERT_NO_FATAL_FAILURE(h.Open());
    Sleep(1500);  // the first connect is under way
    // E_PENDING and not E_FAIL: a connect still under way has not failed yet, so the states have
    // not changed since the hand-out.
    EXPECT_TRUE(h.AllStates(E_PENDING)) << "no tick has ended yet";
    EXPECT_LT(h.Release(), 2000u);
    closesocket(filler);
    closesocket(full);
}

// A resolver that does not answer (a name server that is down) until the test lets it go.
HANDLE g_lookUpGoes = nullptr;
// Counts the look-ups that have entered the resolver and is never lowered, so the test can tell
// that the worker has reached its look-up before it releases.
std::atomic<int> g_lookUpsHanging{0};
sockaddr_in HangingLookUp(const std::string&) {
    ++g_lookUpsHanging;
    // The time limit keeps a look-up from waiting for ever if the test leaves before it sets the
    // event.
    WaitForSingleObject(g_lookUpGoes, 10000);
    return sockaddr_in{};
}

// The host releases while the worker waits for a host name's look-up: the stop gives the
// look-up up. The manager is made in this process, where the test can put its resolver in.
TEST_F(DIPManager, ReleaseDuringAHostNameLookUpThatHangs) {
    // A manual-reset event: once set it stays set, so every look-up waiting on it goes on, as does
    // one that comes later.
    g_lookUpGoes = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HostResolver before = setHostResolver(&HangingLookUp);
    // A name and not a dotted address, so that the worker has to ask the resolver.
    WriteSettings(L"dms-device.test", m_device.Port());
    (void)_AtlModule.GetLockCount();  // the plugin's module, linked in for the manager made here
    CQVGPIDIPMgr* mgr = nullptr;
    ASSERT_EQ(cl::CreateObject(&mgr), S_OK);
    Host h;
    ASSERT_EQ(mgr->QueryInterface(__uuidof(IQVGPIMgrInPlugin),
                                  reinterpret_cast<void**>(h.mgr.ReleaseAndGetAddressOf())),
              S_OK);
    // Drops the reference from CreateObject. h.mgr then holds the only one of the test's own, and
    // h.Release() really ends the manager.
    mgr->Release();
    // HandOut() and not Open(), which would create another manager through CreateManager. This
    // manager is therefore never given rec, so Counter() would say nothing about it.
    ASSERT_NO_FATAL_FAILURE(h.HandOut());
    ASSERT_TRUE(WaitUntil([] { return g_lookUpsHanging.load() == 1; }, 3000));
    Sleep(300);
    EXPECT_TRUE(h.AllStates(E_PENDING)) << "no tick has ended yet";
    EXPECT_LT(h.Release(), kReleaseLimitMs);
    EXPECT_EQ(m_device.Connections(), 0);
    // Set only after the release has been timed, so the look-up was still hanging all through it.
    // The earlier resolver is put back for the tests that follow.
    SetEvent(g_lookUpGoes);
    setHostResolver(before);
}

// NbxDms.exe, which the demo runs: answers a request and takes commands on its input.
TEST(DMSStandIn, AnswersRequestsAndTakesCommands) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &sa, 0));
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &sa, 0));
    // The test's own ends must not be inherited: a child holding a copy of the write end of its
    // own input would never see that input end.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi;
    // Port 0 lets the system choose, and the first line printed tells which. Output and errors
    // share one pipe, so an error answer is read like any other line.
    ASSERT_TRUE(e2e::StartWithStdHandles(L"\"" + e2e::BinDir() + L"\\NbxDms.exe\" 0", inRead,
                                         outWrite, outWrite, pi));
    // The child has its own copies of these ends. Were the test to keep outWrite open, a read from
    // outRead would wait for ever after the child had gone, instead of ending.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    // Reads a byte at a time so that nothing beyond the line end is taken from the next call. When
    // the pipe closes it returns what came so far, possibly nothing.
    auto readLine = [&] {
        std::string line;
        char c;
        DWORD got = 0;
        while (ReadFile(outRead, &c, 1, &got, nullptr) && got && c != '\n') line += c;
        return line;
    };
    // Each command is answered by one line, which must be read before the next is sent, or all
    // later answers would be matched to the wrong command.
    auto command = [&](const std::string& text) {
        std::string s = text + "\n";
        DWORD done = 0;
        WriteFile(inWrite, s.data(), DWORD(s.size()), &done, nullptr);
        return readLine();
    };
    std::string first = readLine();
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    uint16_t port = uint16_t(std::stoi(first.substr(prefix.size())));

    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Makes recv fail after 3 s of silence, so that a missing reply ends exchange() with a short
    // string and not a hang.
    DWORD ms = 3000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // TCP may deliver a reply in pieces, so this reads on until enough bytes have come. One read
    // may bring more than `expected`, and the surplus is kept, so a reply that is too long fails
    // the comparison.
    auto exchange = [&](size_t expected) {
        send(s, "\x01\x06\x00\x01\x00\x0C\xEC", 7, 0);
        std::string reply;
        char buf[64];
        while (reply.size() < expected) {
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, size_t(n));
        }
        return reply;
    };
    // The checksum rule holds for replies too: the first 17 bytes add up to 0x365, and 0x65 + 0x9B
    // is 0x100.
    EXPECT_EQ(exchange(18), std::string("\x01\x11\x00\x00\x80\x0C\x00\x00\xB7\x0F\x00\xD7\x00"
                                        "\xE9\x02\x3F\x00\x9B",
                                        18))
        << "the worked example";
    // The lone dash in the pressure's place marks that quantity as absent, which pressureAbsent
    // mirrors in the frame expected below.
    EXPECT_EQ(command("reading -3.5 - 50"), "ok: reading -3.5 - 50");
    EXPECT_EQ(command("fault short 1"), "ok: fault short 1");
    dms::Reading r{-3.5, 0, 50};
    r.pressureAbsent = true;
    EXPECT_EQ(exchange(14), dms::ReplyFrame(r, 1, true));
    EXPECT_EQ(exchange(18), dms::ReplyFrame(r, 1, false)) << "one short reply only";
    EXPECT_EQ(command("fault nonsense"), "unknown fault nonsense");
    closesocket(s);
    WSACleanup();

    DWORD done = 0;
    // Written directly and not through command(), which would wait for an answer line.
    WriteFile(inWrite, "quit\n", 5, &done, nullptr);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query could not pass for a clean exit with 0.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// A bad command line (the demo's DMS_PORT comes through here) is refused at once, on standard
// error, naming the bad argument; no port is taken for it.
TEST(DMSStandIn, RefusesBadArguments) {
    std::wstring dir = e2e::TempDir(L"dms_args");
    // 70000 is above the 65535 limit, and 4001x shows that a number with something after it is
    // refused whole. The last two rows begin with the valid port 0, so the complaint has to be
    // about what follows it.
    struct Case {
        const wchar_t* args;
        const char* says;
    } cases[] = {
        {L"", "missing port"},
        {L"abc", "not a port (0 to 65535): 'abc'"},
        {L"70000", "not a port (0 to 65535): '70000'"},
        {L"-1", "not a port (0 to 65535): '-1'"},
        {L"4001x", "not a port (0 to 65535): '4001x'"},
        {L"0 --drfit", "unknown option '--drfit'"},
        {L"0 --drift extra", "unexpected argument 'extra'"},
    };
    for (const auto& c : cases) {
        e2e::Captured r = e2e::RunCapturing(
            L"\"" + e2e::BinDir() + L"\\NbxDms.exe\" " + c.args, dir, 20000);
        // Adds the arguments and both outputs to any failure message in this pass, as the rows
        // share the same checks.
        SCOPED_TRACE(e2e::Narrow(c.args) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos);
        EXPECT_NE(r.err.find("usage: NbxDms.exe <port> [--drift]"), std::string::npos);
        // Nothing on standard output also means that no "listening on" line was printed before the
        // refusal.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
