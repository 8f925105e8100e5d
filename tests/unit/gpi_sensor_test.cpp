// The GPI objects driven through their COM interfaces and the managers' C++ API, with small
// stand-in managers as owners.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "classlib/object.h"
#include "classlib/util.h"
#include "core/gpi_sensor.h"
#include "core/host_interfaces.h"

namespace {

// Kept outside the manager, so a test can still read it after the manager has ended. inUseAtCall
// holds the in-use counter as it stood inside the latest allGPIsReleased call, or -1 if there was
// no call or no counter was connected.
struct OwnerLog {
    std::atomic<int> allReleased{0};
    std::atomic<int> addReleased{0};
    std::atomic<LONG> inUseAtCall{-1};
    bool destroyed = false;
    std::atomic<LONG>* inUse = nullptr;
};

// A manager stand-in: counts allGPIsReleased calls and may own GPIs like a real manager.
template <typename IMgr>
class CFakeMgr : public cl::Implements<CFakeMgr<IMgr>, IMgr> {
public:
    static constexpr bool kAggregatable = false;
    OwnerLog* log = nullptr;
    std::vector<cl::ComPtr<IUnknown>> owned;
    // Dropping the owned GPIs here breaks up the pair when a GPI's last host release ends the
    // manager. log may still be null if a test never set it.
    void FinalRelease() {
        owned.clear();
        if (log) log->destroyed = true;
    }
    // log is used without a check, so a test must set it before any GPI can call back.
    STDMETHOD(allGPIsReleased)() override {
        ++log->allReleased;
        log->inUseAtCall = log->inUse ? log->inUse->load() : -1;
        return S_OK;
    }
};

// Counts the two callbacks apart, so a test can tell which of them a GPI chose.
class CFakeEasyWeather : public cl::Implements<CFakeEasyWeather, IEasyWeather> {
public:
    static constexpr bool kAggregatable = false;
    OwnerLog* log = nullptr;
    STDMETHOD(GetCountOfGPIs)(long* p) override { return E_NOTIMPL; }
    STDMETHOD(addGPIsReleased)() override {
        ++log->addReleased;
        return S_OK;
    }
    STDMETHOD(allGPIsReleased)() override {
        ++log->allReleased;
        return S_OK;
    }
};

template <typename T>
cl::ComPtr<T> Make() {
    // The checks in here are EXPECT because the fatal ASSERT forms return without a value and do
    // not compile in a function that returns one.
    cl::ComPtr<T> p;
    EXPECT_HRESULT_SUCCEEDED(cl::CreateObject(p.ReleaseAndGetAddressOf()));
    return p;
}

// Reads the reference count through a balanced AddRef and Release. The caller's own reference is
// included, so 1 means that nobody else holds the object. The number only means something while no
// other thread is using the object.
template <typename T>
ULONG Refs(T* p) {
    p->AddRef();
    return p->Release();
}

// How each GPI kind is set up by its manager.
struct WSKind {
    using Gpi = _CWSSensor;
    using Mgr = CFakeMgr<IQVGPIWSMgr>;
    using IMgr = IQVGPIWSMgr;
    // The texts and numbers given here are what later tests read back: section "sec", key "key",
    // scale 2, offset 1 and the range -40 to 60. With a null rec the GPI stays without a record.
    static cl::ComPtr<Gpi> Setup(const wchar_t* name, GPIValueRecord* rec) {
        auto g = Make<Gpi>();
        std::wstring ev = std::wstring(name) + L"_EVENT";
        EXPECT_EQ(g->Init(ev.c_str(), name, L"H", L"sub", L"sec", L"key", 2.0, 1.0, -40, 60),
                  S_OK);
        if (rec) g->SetValueRecord(rec);
        return g;
    }
};
struct DIPKind {
    using Gpi = _CDIPSensor;
    using Mgr = CFakeMgr<IQVGPIDIPMgr>;
    using IMgr = IQVGPIDIPMgr;
    static cl::ComPtr<Gpi> Setup(const wchar_t* name, GPIValueRecord* rec) {
        auto g = Make<Gpi>();
        DIPSensorDescription d;
        d.name = name;
        d.eventName = std::wstring(name) + L"_EVENT";
        d.min = -40;
        d.max = 60;
        EXPECT_EQ(g->Init(d), S_OK);
        if (rec) g->SetValueRecord(rec);
        // This kind starts in S_OK, the station kind in E_PENDING. Setting it here gives the
        // shared tests one starting state for both.
        g->SetState(E_PENDING);
        return g;
    }
};

// Each TYPED_TEST on this suite runs once per entry in Kinds, with TypeParam as WSKind or DIPKind.
// What differs between the two must go through Setup, Mgr and IMgr, or an if constexpr.
template <typename K>
class GpiBoth : public ::testing::Test {};
using Kinds = ::testing::Types<WSKind, DIPKind>;
TYPED_TEST_SUITE(GpiBoth, Kinds);

// Event names are shared by all processes of a session, so the process id keeps parallel test runs
// apart and the counter keeps tests within one run apart. The counter is a plain static: call this
// from the main test thread only.
std::wstring Unique(const wchar_t* base) {
    static int n = 0;
    return std::wstring(base) + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++n);
}

// ---- host-facing interface -------------------------------------------------------------

TYPED_TEST(GpiBoth, NullOutPointersAreRefusedAndNothingIsWritten) {
    GPIValueRecord rec{};
    auto g = TypeParam::Setup(Unique(L"Null").c_str(), &rec);
    cl::ComPtr<IQVSensorGPI> s;
    ASSERT_HRESULT_SUCCEEDED(g->QueryInterface(__uuidof(IQVSensorGPI),
                                               reinterpret_cast<void**>(s.ReleaseAndGetAddressOf())));
    // A marker for the half-valid GetRange calls: the good pointer must not be written when the
    // other one is null, so both have to be checked before the first write.
    double d = 123.0;
    EXPECT_EQ(s->GetValue(nullptr), E_INVALIDARG);
    EXPECT_EQ(s->GetEventName(nullptr), E_INVALIDARG);
    EXPECT_EQ(s->GetRange(nullptr, &d), E_INVALIDARG);
    EXPECT_EQ(s->GetRange(&d, nullptr), E_INVALIDARG);
    EXPECT_EQ(d, 123.0);
    EXPECT_EQ(g->SetValueRecord(nullptr), E_INVALIDARG);
    EXPECT_EQ(g->GetName(nullptr), E_INVALIDARG);
}

TYPED_TEST(GpiBoth, NewGpiReadsZeroPendingRangeAndEventName) {
    GPIValueRecord rec{};
    std::wstring name = Unique(L"Fresh");
    auto g = TypeParam::Setup(name.c_str(), &rec);
    // v starts at 5 to show that GetValue really stores 0, even though it returns the failure code
    // E_PENDING.
    double v = 5.0, lo = 0, hi = 0;
    EXPECT_EQ(g->GetValue(&v), E_PENDING);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(g->GetRange(&lo, &hi), S_OK);
    EXPECT_EQ(lo, -40.0);
    EXPECT_EQ(hi, 60.0);
    cl::Bstr ev;
    ASSERT_EQ(g->GetEventName(ev.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(std::wstring(ev.Get()), name + L"_EVENT");
    // Created non-signalled, under that name, with no namespace prefix.
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, ev.Get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(h);
}

TYPED_TEST(GpiBoth, GetValueWithoutRecordGivesZeroAndTheState) {
    auto g = TypeParam::Setup(Unique(L"NoRec").c_str(), nullptr);
    // The stored state is itself the return value of GetValue, success and failure codes alike,
    // and the out value is written in each case.
    for (HRESULT state : {S_OK, S_FALSE, E_PENDING, E_FAIL}) {
        g->SetState(state);
        double v = 7.0;
        EXPECT_EQ(g->GetValue(&v), state);
        EXPECT_EQ(v, 0.0);
    }
    g->Publish(3.0);  // nowhere to write: no effect, no crash
    g->ResetChangeCounter();
    EXPECT_EQ(g->CurrentValue(), 0.0);
}

TYPED_TEST(GpiBoth, SecondInitFailsAndUninitRunsOnce) {
    std::wstring name = Unique(L"Twice");
    auto g = TypeParam::Setup(name.c_str(), nullptr);
    // The two kinds take different Init arguments, and only the branch for the current kind is
    // compiled.
    if constexpr (std::is_same_v<TypeParam, WSKind>) {
        EXPECT_EQ(g->Init(L"other_EVENT", L"other", nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0),
                  E_FAIL);
    } else {
        DIPSensorDescription d;
        d.eventName = L"other_EVENT";
        EXPECT_EQ(g->Init(d), E_FAIL);
    }
    // The refused Init must not have replaced the name or the handle from the first one.
    cl::Bstr ev;
    ASSERT_EQ(g->GetEventName(ev.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(std::wstring(ev.Get()), name + L"_EVENT");
    EXPECT_NE(g->ChangeEvent(), nullptr);
    EXPECT_EQ(g->Uninit(), S_OK);
    EXPECT_EQ(g->ChangeEvent(), nullptr);
    EXPECT_EQ(g->Uninit(), S_FALSE);
}

TYPED_TEST(GpiBoth, TwoGpisOfOneNameShareTheirEvent) {
    std::wstring name = Unique(L"Shared");
    auto a = TypeParam::Setup(name.c_str(), nullptr);
    auto b = TypeParam::Setup(name.c_str(), nullptr);
    ASSERT_NE(a->ChangeEvent(), nullptr);
    ASSERT_NE(b->ChangeEvent(), nullptr);
    // Both handles lead to one kernel object because the names match, so a signal set through one
    // is seen through the other. The successful wait does not clear it, as the event is
    // manual-reset; it takes the ResetEvent below.
    SetEvent(a->ChangeEvent());
    EXPECT_EQ(WaitForSingleObject(b->ChangeEvent(), 0), WAIT_OBJECT_0);
    ResetEvent(b->ChangeEvent());
    EXPECT_EQ(WaitForSingleObject(a->ChangeEvent(), 0), DWORD(WAIT_TIMEOUT));
}

// ---- records ---------------------------------------------------------------------------

TYPED_TEST(GpiBoth, RecordMovesCarryAllSixteenBytesFromTheCurrentPlace) {
    // The fields are change counter, reserved word and value: 4 + 4 + 8 = 16 bytes. The odd
    // reserved word shows that a move copies it too.
    GPIValueRecord own{7, 0xDEADBEEF, 21.5};
    auto g = TypeParam::Setup(Unique(L"Move").c_str(), &own);

    // A host buffer with a spare tail; every byte but the chosen record must stay as it was.
    unsigned char buf1[16 * 3 + 15], buf2[16 * 3 + 15];
    std::memset(buf1, 0xCC, sizeof buf1);
    std::memset(buf2, 0xAB, sizeof buf2);
    auto* place1 = reinterpret_cast<GPIValueRecord*>(buf1 + 16);
    ASSERT_EQ(g->SetValueRecord(place1), S_OK);
    EXPECT_EQ(std::memcmp(place1, &own, 16), 0);
    for (size_t i = 0; i < sizeof buf1; ++i) {
        if (i < 16 || i >= 32) {
            ASSERT_EQ(buf1[i], 0xCC) << i;
        }
    }

    // Later values land in the new place only.
    g->Publish(30.25);
    // Publish stores the value and adds one to the counter the move brought along, so 7 becomes 8.
    // The reserved word is left alone, and the old record no longer changes.
    EXPECT_EQ(place1->dValue, 30.25);
    EXPECT_EQ(place1->dwChangeCounter, 8u);
    EXPECT_EQ(place1->dwReserved, 0xDEADBEEFu);
    EXPECT_EQ(own.dValue, 21.5);
    EXPECT_EQ(own.dwChangeCounter, 7u);

    // A second move copies from the first buffer, not from the original place.
    auto* place2 = reinterpret_cast<GPIValueRecord*>(buf2 + 32);
    ASSERT_EQ(g->SetValueRecord(place2), S_OK);
    EXPECT_EQ(std::memcmp(place2, place1, 16), 0);
    for (size_t i = 0; i < sizeof buf2; ++i) {
        if (i < 32 || i >= 48) {
            ASSERT_EQ(buf2[i], 0xAB) << i;
        }
    }
    double v = 0;
    g->GetValue(&v);
    EXPECT_EQ(v, 30.25);

    // Moving onto the current place changes nothing.
    ASSERT_EQ(g->SetValueRecord(place2), S_OK);
    EXPECT_EQ(std::memcmp(place2, place1, 16), 0);
}

TYPED_TEST(GpiBoth, PublishWritesValueThenCounterAndPulsesTheEvent) {
    // The counter starts at its highest value, so the very first publish takes it over to 0.
    GPIValueRecord rec{0xFFFFFFFFu, 0, 0.0};
    auto g = TypeParam::Setup(Unique(L"Pub").c_str(), &rec);
    std::atomic<bool> woke{false};
    std::atomic<bool> waiting{false};
    HANDLE ev = g->ChangeEvent();
    std::thread waiter([&] {
        // The flag is set just before the wait begins, so the first pulse can still come too early
        // and be missed. That is why one publish is not enough.
        waiting = true;
        if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0) woke = true;
    });
    while (!waiting) Sleep(1);
    // PulseEvent releases only threads already waiting: pulse until the waiter is through.
    double value = 1.0;
    // At most 500 rounds of 10 ms, about 5 seconds, which ends before the waiter's own limit of 10
    // seconds.
    for (int i = 0; i < 500 && !woke; ++i) {
        g->Publish(value += 1.0);
        Sleep(10);
    }
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(rec.dValue, value);
    EXPECT_EQ(g->CurrentValue(), value);
    EXPECT_EQ(g->ChangeCounter(), rec.dwChangeCounter);
    // After k publishes value is 1 + k and the counter is k - 1. One publish gives value 2 and
    // counter 0, three give 4 and 2, so the difference is 2 throughout.
    EXPECT_EQ(rec.dwChangeCounter, uint32_t(value - 2.0));  // wrapped past 2^32 - 1 at the first
    // A pulse leaves a manual-reset event non-signalled.
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
}

// The worker publishes while a host thread moves the records (SetSharedMemory): no publish may
// land in a place already copied away, so after n publishes the record holds the last value
// and n more on its counter.
TYPED_TEST(GpiBoth, NoPublishIsLostToARecordMove) {
    alignas(8) GPIValueRecord places[2] = {};
    auto g = TypeParam::Setup(Unique(L"MoveRace").c_str(), &places[0]);
    constexpr uint32_t kPublishes = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> moves{0};
    std::thread mover([&] {
        // The GPI starts in places[0] and the first round moves it to places[1], so each call
        // changes the place and none is a move onto itself. Relaxed order is enough for the flags,
        // since the final checks come after the join.
        for (uint32_t i = 1; !done.load(std::memory_order_relaxed); ++i) {
            g->SetValueRecord(&places[i % 2]);
            moves.store(i, std::memory_order_relaxed);
        }
    });
    while (moves.load() == 0) Sleep(0);
    for (uint32_t i = 1; i <= kPublishes; ++i) g->Publish(double(i));
    done = true;
    mover.join();
    EXPECT_GT(moves.load(), kPublishes) << "the moves ran all along";
    // Both places start at 0 and the counter travels with each move. An increment written to a
    // place already copied away would be missing here, giving a total below 20000.
    EXPECT_EQ(g->ChangeCounter(), kPublishes);
    EXPECT_EQ(g->CurrentValue(), double(kPublishes));
}

TYPED_TEST(GpiBoth, RecordsInAMisalignedHostBufferWork) {
    // From a buffer that begins on an 8-byte boundary, shift 4 still suits the 32-bit counter but
    // not the double, and shift 1 suits neither.
    for (size_t shift : {1u, 4u}) {
        unsigned char buf[64];
        std::memset(buf, 0, sizeof buf);
        GPIValueRecord own{3, 0, 2.5};
        auto g = TypeParam::Setup(Unique(L"Odd").c_str(), &own);
        auto* place = reinterpret_cast<GPIValueRecord*>(buf + shift);
        ASSERT_EQ(g->SetValueRecord(place), S_OK);
        g->Publish(-7.25);
        GPIValueRecord seen;
        // The record is read with memcpy because reading fields through a misaligned pointer is
        // undefined behaviour in C++. The counter came in as 3 with the move, so one publish makes
        // it 4.
        std::memcpy(&seen, buf + shift, sizeof seen);
        EXPECT_EQ(seen.dwChangeCounter, 4u) << shift;
        EXPECT_EQ(seen.dValue, -7.25) << shift;
        double v = 0;
        g->GetValue(&v);
        EXPECT_EQ(v, -7.25);
        g->ResetChangeCounter();
        std::memcpy(&seen, buf + shift, sizeof seen);
        EXPECT_EQ(seen.dwChangeCounter, 0u);
    }
}

TEST(WSSensor, FailedStateZeroesTheCounterOtherStatesKeepIt) {
    struct Case {
        HRESULT state;
        uint32_t counterAfter;
    } cases[] = {{S_OK, 5}, {E_PENDING, 5}, {S_FALSE, 5}, {E_FAIL, 0}};
    // E_PENDING is a failure code as well, yet it keeps the counter at 5. Of these four states
    // only E_FAIL zeroes it, so a plain FAILED test on the state would not give this result.
    for (const Case& c : cases) {
        GPIValueRecord rec{5, 9, 1.5};
        auto g = WSKind::Setup(Unique(L"St").c_str(), &rec);
        g->SetState(c.state);
        EXPECT_EQ(g->GetState(), c.state);
        EXPECT_EQ(rec.dwChangeCounter, c.counterAfter) << std::hex << c.state;
        EXPECT_EQ(rec.dValue, 1.5);
        EXPECT_EQ(rec.dwReserved, 9u);
    }
}

TEST(DIPSensor, StatesNeverTouchTheCounter) {
    GPIValueRecord rec{5, 0, 1.5};
    auto g = DIPKind::Setup(Unique(L"DSt").c_str(), &rec);
    // Unlike the station kind, E_FAIL leaves the counter at 5 here; it takes the explicit
    // ResetChangeCounter below to bring it to 0.
    g->SetState(E_FAIL);
    EXPECT_EQ(g->GetState(), E_FAIL);
    EXPECT_EQ(rec.dwChangeCounter, 5u);
    g->ResetChangeCounter();
    EXPECT_EQ(rec.dwChangeCounter, 0u);
}

// ---- the station GPI's manager interface -----------------------------------------------

TEST(WSSensor, AnswersItsTwoInterfacesWithTheManagerOneAsIdentity) {
    auto g = WSKind::Setup(Unique(L"QI").c_str(), nullptr);
    cl::ComPtr<IUnknown> unk;
    cl::ComPtr<IQVWSSensor> ws;
    cl::ComPtr<IQVSensorGPI> s;
    cl::ComPtr<IMarshal> m;
    ASSERT_EQ(g->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_EQ(g->QueryInterface(__uuidof(IQVWSSensor), reinterpret_cast<void**>(ws.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_EQ(g->QueryInterface(__uuidof(IQVSensorGPI), reinterpret_cast<void**>(s.ReleaseAndGetAddressOf())), S_OK);
    // COM identity is decided by the IUnknown pointer. The addresses are compared as void pointers
    // because the two interface types differ.
    EXPECT_EQ(static_cast<void*>(unk.Get()), static_cast<void*>(ws.Get()));
    // COM asks for IMarshal to find out whether an object does its own marshaling; this refusal
    // leaves it to the standard one.
    EXPECT_EQ(g->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(m.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
}

TEST(WSSensor, InitStoresTextsAndNullTextsAsEmpty) {
    auto g = Make<_CWSSensor>();
    EXPECT_EQ(g->GetState(), E_PENDING);
    ASSERT_EQ(g->Init(nullptr, L"T1", nullptr, nullptr, nullptr, nullptr, 0.5, -3.0, 1, 2), S_OK);
    cl::Bstr name, section, key, ev;
    double scale = 0, offset = 0;
    ASSERT_EQ(g->GetName(name.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(std::wstring(name.Get()), L"T1");
    ASSERT_EQ(g->GetSource(section.ReleaseAndGetAddressOf(), key.ReleaseAndGetAddressOf(), &scale,
                           &offset),
              S_OK);
    // A null BSTR also counts as length 0, so the length checks alone could not tell an empty
    // string from a missing one.
    ASSERT_NE(section.Get(), nullptr);
    ASSERT_NE(key.Get(), nullptr);
    EXPECT_EQ(section.Length(), 0u);
    EXPECT_EQ(key.Length(), 0u);
    EXPECT_EQ(scale, 0.5);
    EXPECT_EQ(offset, -3.0);
    ASSERT_EQ(g->GetEventName(ev.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(ev.Length(), 0u);
    EXPECT_EQ(g->HName(), L"");
    EXPECT_EQ(g->Subtype(), L"");
}

TEST(WSSensor, GetSourceRefusesEachNullAndWritesNothing) {
    auto g = WSKind::Setup(Unique(L"Src").c_str(), nullptr);
    for (int missing = 0; missing < 4; ++missing) {
        // The value 1 marks an untouched pointer and is not a real string. Plain BSTR variables
        // are used because a cl::Bstr would try to free the marker when it goes out of scope.
        BSTR sec = reinterpret_cast<BSTR>(1), key = reinterpret_cast<BSTR>(1);
        double scale = 9, offset = 9;
        HRESULT hr = g->GetSource(missing == 0 ? nullptr : &sec, missing == 1 ? nullptr : &key,
                                  missing == 2 ? nullptr : &scale, missing == 3 ? nullptr : &offset);
        EXPECT_EQ(hr, E_INVALIDARG) << missing;
        EXPECT_EQ(sec, reinterpret_cast<BSTR>(1));
        EXPECT_EQ(key, reinterpret_cast<BSTR>(1));
        EXPECT_EQ(scale, 9.0);
        EXPECT_EQ(offset, 9.0);
    }
    cl::Bstr sec, key;
    double scale = 0, offset = 0;
    ASSERT_EQ(g->GetSource(sec.ReleaseAndGetAddressOf(), key.ReleaseAndGetAddressOf(), &scale, &offset),
              S_OK);
    EXPECT_EQ(std::wstring(sec.Get()), L"sec");
    EXPECT_EQ(std::wstring(key.Get()), L"key");
    EXPECT_EQ(scale, 2.0);
    EXPECT_EQ(offset, 1.0);
}

TEST(DIPSensor, DescriptionAccessorsAndInterfaces) {
    auto g = Make<_CDIPSensor>();
    // This kind is S_OK from the start, even before Init.
    EXPECT_EQ(g->GetState(), S_OK);
    DIPSensorDescription d;
    d.subtype = L"Pressure";
    d.hname = L"Air pressure";
    d.name = L"DIP_Pressure";
    d.eventName = L"DIP_Pressure_EVENT";
    d.min = 700.0;
    d.max = 800.0;
    d.index = 1;
    ASSERT_EQ(g->Init(d), S_OK);
    double lo = 0, hi = 0;
    EXPECT_EQ(g->GetRange(&lo, &hi), S_OK);
    EXPECT_EQ(lo, 700.0);
    EXPECT_EQ(hi, 800.0);
    cl::Bstr name, hname, subtype;
    ASSERT_EQ(g->GetName(name.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(g->GetHName(hname.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(g->GetSubtype(subtype.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(std::wstring(name.Get()), L"DIP_Pressure");
    EXPECT_EQ(std::wstring(hname.Get()), L"Air pressure");
    EXPECT_EQ(std::wstring(subtype.Get()), L"Pressure");
    EXPECT_EQ(g->GetHName(nullptr), E_INVALIDARG);
    EXPECT_EQ(g->GetSubtype(nullptr), E_INVALIDARG);
    EXPECT_EQ(g->GetIndex(nullptr), E_INVALIDARG);
    uint32_t index = 0;
    EXPECT_EQ(g->GetIndex(&index), S_OK);
    EXPECT_EQ(index, 1u);

    cl::ComPtr<IQVSensorGPI> s;
    cl::ComPtr<IQVWSSensor> ws;
    EXPECT_EQ(g->QueryInterface(__uuidof(IQVSensorGPI), reinterpret_cast<void**>(s.ReleaseAndGetAddressOf())), S_OK);
    // The DIP kind has no station manager interface; its manager uses the C++ API for what
    // GetSource and the like offer there.
    EXPECT_EQ(g->QueryInterface(__uuidof(IQVWSSensor), reinterpret_cast<void**>(ws.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
    g->Uninit();
}

// ---- hand-out and release --------------------------------------------------------------

template <typename K>
struct Station {
    // log and inUse come first so that they are destroyed last. The GPIs and the manager may still
    // write to them during their final releases.
    OwnerLog log;
    std::atomic<LONG> inUse{0};
    cl::ComPtr<typename K::Mgr> mgr;
    std::vector<cl::ComPtr<typename K::Gpi>> gpis;

    explicit Station(int count) {
        mgr = Make<typename K::Mgr>();
        mgr->log = &log;
        log.inUse = &inUse;
        for (int i = 0; i < count; ++i) {
            gpis.push_back(K::Setup(Unique(L"Out").c_str(), nullptr));
            // All GPIs of a station share this one counter, so it tells how many of them are out,
            // not how many references hosts hold.
            gpis.back()->SetGPIsInUseCounter(&inUse);
        }
    }
    // Stands for a host asking the manager for a GPI. The returned pointer carries a reference
    // that the caller must release, and the GPI takes the manager as its owner.
    IUnknown* HandOut(int i) {
        IUnknown* unk = nullptr;
        EXPECT_EQ(gpis[i]->HandOut(static_cast<typename K::IMgr*>(mgr.Get()), &unk), S_OK);
        return unk;
    }
};

TYPED_TEST(GpiBoth, HandOutCountsOnceAndTheLastHostReleaseCallsTheManagerOnce) {
    // Steps: 'o' hand GPI out, 'r' release a host reference to it, 'a' AddRef it.
    struct Case {
        const char* name;
        // In "same GPI twice" the second hand-out leaves the counter at 1, and only the second
        // release brings it to 0 and calls the manager. In "two GPIs" it runs 1, 2, 1, 0 with one
        // call at the end.
        std::vector<std::pair<char, int>> steps;  // action, GPI index
        std::vector<LONG> inUseAfter;             // after every step
        std::vector<int> callsAfter;              // allGPIsReleased calls after every step
    } cases[] = {
        {"once", {{'o', 0}, {'r', 0}}, {1, 0}, {0, 1}},
        {"two GPIs", {{'o', 0}, {'o', 1}, {'r', 0}, {'r', 1}}, {1, 2, 1, 0}, {0, 0, 0, 1}},
        {"same GPI twice", {{'o', 0}, {'o', 0}, {'r', 0}, {'r', 0}}, {1, 1, 1, 0}, {0, 0, 0, 1}},
        {"extra host reference", {{'o', 0}, {'a', 0}, {'r', 0}, {'r', 0}}, {1, 1, 1, 0}, {0, 0, 0, 1}},
        {"out again after release", {{'o', 0}, {'r', 0}, {'o', 0}, {'r', 0}}, {1, 0, 1, 0}, {0, 1, 1, 2}},
        {"internal pair, never out", {{'a', 0}, {'r', 0}}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station<TypeParam> st(2);
        std::vector<IUnknown*> held;
        for (size_t s = 0; s < c.steps.size(); ++s) {
            auto [what, i] = c.steps[s];
            // st.gpis keeps one reference of its own throughout, so the last host release leaves
            // the count at 1, not 0. The GPI must notice the end of its hand-out there, and must
            // not do so for the internal pair that was never out.
            auto* gpi = st.gpis[i].Get();
            if (what == 'o') {
                IUnknown* unk = st.HandOut(i);
                EXPECT_EQ(static_cast<void*>(unk), static_cast<void*>(gpi->GetIdentity()));
            } else if (what == 'a') {
                gpi->GetIdentity()->AddRef();
            } else {
                gpi->GetIdentity()->Release();
            }
            EXPECT_EQ(st.inUse.load(), c.inUseAfter[s]) << "step " << s;
            EXPECT_EQ(st.log.allReleased, c.callsAfter[s]) << "step " << s;
        }
        // The owner was let go with the last host reference: the manager is ours alone again.
        EXPECT_EQ(Refs(st.mgr.Get()), 1u);
        for (auto& g : st.gpis) {
            EXPECT_FALSE(g->IsHandedOut());
            EXPECT_EQ(Refs(g.Get()), 1u);
        }
    }
}

TYPED_TEST(GpiBoth, HookCallsTheManagerWhileTheCountIsZeroAndItsOwnerStillHeld) {
    Station<TypeParam> st(1);
    IUnknown* unk = st.HandOut(0);
    EXPECT_EQ(Refs(st.mgr.Get()), 2u);  // ours and the GPI's
    cl::ComPtr<IQVSensorGPI> s;
    // The host now holds two references through different interfaces. They count on the same
    // object, so it stays out until both are gone.
    ASSERT_EQ(unk->QueryInterface(__uuidof(IQVSensorGPI), reinterpret_cast<void**>(s.ReleaseAndGetAddressOf())),
              S_OK);
    unk->Release();  // the host keeps IQVSensorGPI: no hook yet
    EXPECT_EQ(st.log.allReleased, 0);
    EXPECT_EQ(st.inUse.load(), 1);
    s.Reset();
    EXPECT_EQ(st.log.allReleased, 1);
    // Sampled inside the callback: 0 shows that the counter goes down before the manager is
    // called. It started at -1, so 0 cannot be a leftover.
    EXPECT_EQ(st.log.inUseAtCall, 0);
    EXPECT_EQ(Refs(st.mgr.Get()), 1u);
}

TYPED_TEST(GpiBoth, ManagerReleasedFirstEndsWithTheGpisLastRelease) {
    // A baseline, since other objects may be alive in the module; only the difference is compared.
    LONG locks = cl::CurrentModule()->GetLockCount();
    OwnerLog log;
    std::atomic<LONG> inUse{0};
    IUnknown* hostGpi = nullptr;
    {
        auto mgr = Make<typename TypeParam::Mgr>();
        mgr->log = &log;
        log.inUse = &inUse;
        auto g = TypeParam::Setup(Unique(L"Last").c_str(), nullptr);
        g->SetGPIsInUseCounter(&inUse);
        // The manager now owns the GPI, and the hand-out makes the GPI hold the manager. This ring
        // keeps both alive until the last host release breaks it.
        mgr->owned.push_back(cl::ComPtr<IUnknown>(g->GetIdentity()));
        ASSERT_EQ(g->HandOut(static_cast<typename TypeParam::IMgr*>(mgr.Get()), &hostGpi), S_OK);
    }  // the host lets go of the manager; the GPI keeps it
    EXPECT_FALSE(log.destroyed);
    // One lock for the manager and one for the GPI.
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks + 2);
    // The whole chain runs inside this call: the manager is told, the GPI lets it go, the manager
    // ends and drops its owned GPI, and the GPI ends too. The GPI can therefore be gone before its
    // own Release returns.
    hostGpi->Release();
    EXPECT_EQ(log.allReleased, 1);
    EXPECT_TRUE(log.destroyed);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);  // the GPI ended too
}

TYPED_TEST(GpiBoth, OwnerSettersKeepReferencesBalanced) {
    Station<TypeParam> st(1);
    auto* g = st.gpis[0].Get();
    auto* imgr = static_cast<typename TypeParam::IMgr*>(st.mgr.Get());
    g->SetOwner(imgr);
    EXPECT_EQ(Refs(st.mgr.Get()), 2u);
    g->SetOwner(imgr);  // the same pointer: no change
    EXPECT_EQ(Refs(st.mgr.Get()), 2u);
    IUnknown* unk = nullptr;
    EXPECT_EQ(g->HandOut(imgr, &unk), S_OK);  // already its owner
    EXPECT_EQ(Refs(st.mgr.Get()), 2u);
    unk->Release();
    // The owner is dropped after the last host release even though SetOwner had set it before the
    // hand-out.
    EXPECT_EQ(Refs(st.mgr.Get()), 1u);
    g->SetOwner(static_cast<typename TypeParam::IMgr*>(nullptr));
    EXPECT_EQ(Refs(st.mgr.Get()), 1u);

    EXPECT_EQ(g->HandOut(imgr, nullptr), E_POINTER);
    // The marker must be replaced by null on failure, so the caller is not left with a pointer it
    // might release.
    unk = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(g->HandOut(static_cast<typename TypeParam::IMgr*>(nullptr), &unk), E_POINTER);
    EXPECT_EQ(unk, nullptr);
    // A refused hand-out must leave no trace: no rise of the counter and no extra reference on the
    // GPI.
    EXPECT_EQ(st.inUse.load(), 0);
    EXPECT_EQ(Refs(g), 1u);
}

TYPED_TEST(GpiBoth, GpiWithoutCounterIsHandedOutButNeverCallsTheManager) {
    OwnerLog log;
    auto mgr = Make<typename TypeParam::Mgr>();
    mgr->log = &log;
    auto g = TypeParam::Setup(Unique(L"NoCnt").c_str(), nullptr);
    g->SetGPIsInUseCounter(nullptr);  // ignored
    IUnknown* unk = nullptr;
    ASSERT_EQ(g->HandOut(static_cast<typename TypeParam::IMgr*>(mgr.Get()), &unk), S_OK);
    unk->Release();
    // Without a counter there is nothing to reach zero, so the callback is left out, but the owner
    // reference is still given back.
    EXPECT_EQ(log.allReleased, 0);
    EXPECT_EQ(Refs(mgr.Get()), 1u);
}

TEST(WSSensor, EasyWeatherOwnerGetsAllGPIsReleasedNotAddGPIsReleased) {
    OwnerLog log;
    std::atomic<LONG> inUse{0};
    auto mgr = Make<CFakeEasyWeather>();
    mgr->log = &log;
    auto g = WSKind::Setup(Unique(L"EW").c_str(), nullptr);
    g->SetGPIsInUseCounter(&inUse);
    IUnknown* unk = nullptr;
    // The cast passes the manager as IEasyWeather, a second owner type besides the one WSKind
    // names. That interface has both callbacks.
    ASSERT_EQ(g->HandOut(static_cast<IEasyWeather*>(mgr.Get()), &unk), S_OK);
    unk->Release();
    EXPECT_EQ(log.allReleased, 1);
    EXPECT_EQ(log.addReleased, 0);
}

TYPED_TEST(GpiBoth, ConcurrentHandOutsAndReleasesBalance) {
    Station<TypeParam> st(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&st, t] {
            for (int k = 0; k < 2000; ++k) {
                // Each thread switches GPI on every round, and neighbouring threads start on
                // different ones, so hand-outs and releases of the same GPI overlap.
                IUnknown* unk = st.HandOut((t + k) % 2);
                unk->Release();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(st.inUse.load(), 0);
    // How often the counter reaches zero depends on the timing, from once up to 4 * 2000 = 8000
    // times. Only the lower limit can be checked exactly, as the last release of all must have
    // called.
    EXPECT_GE(st.log.allReleased, 1);
    EXPECT_EQ(Refs(st.mgr.Get()), 1u);
    for (auto& g : st.gpis) {
        EXPECT_FALSE(g->IsHandedOut());
        EXPECT_EQ(Refs(g.Get()), 1u);
    }
}

}  // namespace
