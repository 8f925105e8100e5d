// The COM class library: objects, aggregation, creation rules and the registry-script runner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classlib/object.h"
#include "classlib/registrar.h"
#include "classlib/util.h"
#include "core/host_interfaces.h"

namespace {

// Tests object creation and lifetime, then the registry-script runner. COuter builds a CTwo inside
// itself as an aggregated object and hands it the queries it cannot answer, while static settings
// make CTwo's construction fail or throw. This counter and the module's lock count run on across
// tests, so each test notes them first and checks the difference. The script tests write below one
// key under HKEY_CURRENT_USER and read the result back with ReadSz and KeyThere.
int g_finalReleases = 0;

// The outcome of FinalConstruct is set through statics shared by all instances, so a test that
// changes them must put back S_OK and 0 or later creations fail too.
class CTwo : public cl::Implements<CTwo, IQVGPIWSMgr, cl::FreeThreadedMarshaler, IEasyWeather> {
public:
    static constexpr bool kAggregatable = true;
    static HRESULT s_constructResult;
    static int s_constructThrows;  // 1: bad_alloc, 2: something else
    HRESULT FinalConstruct() {
        // The marshaler is requested before either throw, so the failing cases also cover an
        // object that may already hold it.
        HRESULT hr = AggregateFreeThreadedMarshaler();
        if (s_constructThrows == 1) throw std::bad_alloc();
        if (s_constructThrows == 2) throw 42;
        return FAILED(hr) ? hr : s_constructResult;
    }
    void FinalRelease() { ++g_finalReleases; }
    STDMETHOD(allGPIsReleased)() override { return S_OK; }
    STDMETHOD(GetCountOfGPIs)(long* p) override {
        // Safe turns an exception into a result code at the method boundary: the bad_alloc thrown
        // for a null pointer comes out as E_OUTOFMEMORY.
        return cl::Safe([&]() -> HRESULT {
            if (!p) throw std::bad_alloc();
            *p = 7;
            return S_OK;
        });
    }
    STDMETHOD(addGPIsReleased)() override { return S_FALSE; }
};
HRESULT CTwo::s_constructResult = S_OK;
int CTwo::s_constructThrows = 0;

// A minimal outer object for aggregation.
class COuter : public cl::Implements<COuter, IQVGPIDIPMgr> {
public:
    static constexpr bool kAggregatable = false;
    HRESULT FinalConstruct() {
        // The inner object gets the controlling unknown as its outer, so both share one identity.
        // Aggregated creation has to ask for IUnknown, which gives the outer the inner's own
        // unknown, the one that controls its lifetime.
        return cl::CreateInstance<CTwo>(GetControllingUnknown(), IID_IUnknown,
                                        reinterpret_cast<void**>(m_inner.ReleaseAndGetAddressOf()));
    }
    // The outer's own interfaces win; the inner is asked only after E_NOINTERFACE, and only once
    // m_inner has been filled. Other results are returned unchanged.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override {
        HRESULT hr = Implements::InternalQueryInterface(riid, ppv);
        if (hr == E_NOINTERFACE && m_inner) hr = m_inner->QueryInterface(riid, ppv);
        return hr;
    }
    // Lets go of the inner here, while the outer it refers to has not yet been destroyed.
    void FinalRelease() { m_inner.Reset(); }
    STDMETHOD(allGPIsReleased)() override { return S_OK; }
    cl::ComPtr<IUnknown> m_inner;
};

TEST(Objects, AnswerTheirInterfacesInOrderWithOneIdentity) {
    LONG locks = cl::CurrentModule()->GetLockCount();
    cl::ComPtr<IUnknown> unk;
    ASSERT_HRESULT_SUCCEEDED(cl::CreateInstance<CTwo>(nullptr, IID_IUnknown,
                                                      reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())));
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks + 1);
    cl::ComPtr<IQVGPIWSMgr> first;
    cl::ComPtr<IEasyWeather> second;
    cl::ComPtr<IMarshal> marshal;
    cl::ComPtr<IDispatch> none;
    ASSERT_HRESULT_SUCCEEDED(unk.As(first));
    ASSERT_HRESULT_SUCCEEDED(unk.As(second));
    EXPECT_HRESULT_SUCCEEDED(unk.As(marshal));
    EXPECT_EQ(unk.As(none), E_NOINTERFACE);
    // The identity pointer is that of the first listed interface. IEasyWeather has an IUnknown
    // base of its own, so from there the identity must be had by a query, as below.
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), unk.Get());
    cl::ComPtr<IUnknown> again;
    ASSERT_HRESULT_SUCCEEDED(second.As(again));
    EXPECT_EQ(again.Get(), unk.Get());
    long n = 0;
    EXPECT_EQ(second->GetCountOfGPIs(&n), S_OK);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(second->GetCountOfGPIs(nullptr), E_OUTOFMEMORY);  // nothing escapes a method
    int released = g_finalReleases;
    // All five pointers count on the same object, so FinalRelease can run only after the last of
    // them is reset.
    unk.Reset(); first.Reset(); second.Reset(); marshal.Reset(); again.Reset();
    EXPECT_EQ(g_finalReleases, released + 1);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
}

TEST(Objects, FailedFinalConstructDestroysTheObject) {
    // A refusal, or an exception thrown out of FinalConstruct (it must not leave creation),
    // alone or inside an outer object whose own FinalConstruct then fails.
    struct Case {
        HRESULT result;
        int throws;
        bool aggregated;
        HRESULT expected;
    } const cases[] = {
        {E_ACCESSDENIED, 0, false, E_ACCESSDENIED},
        {S_OK, 1, false, E_OUTOFMEMORY},
        {S_OK, 2, false, E_FAIL},
        {E_ACCESSDENIED, 0, true, E_ACCESSDENIED},
        {S_OK, 1, true, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result << " throws " << c.throws
                                        << (c.aggregated ? " aggregated" : ""));
        LONG locks = cl::CurrentModule()->GetLockCount();
        int released = g_finalReleases;
        CTwo::s_constructResult = c.result;
        CTwo::s_constructThrows = c.throws;
        // A start value other than null shows that a failed creation clears the out pointer.
        void* p = reinterpret_cast<void*>(1);
        // In the aggregated cases the error passes through two creations: a bad_alloc in CTwo
        // becomes E_OUTOFMEMORY in the inner CreateInstance, COuter's FinalConstruct returns it,
        // and the outer CreateInstance must hand it on.
        HRESULT hr = c.aggregated ? cl::CreateInstance<COuter>(nullptr, IID_IUnknown, &p)
                                  : cl::CreateInstance<CTwo>(nullptr, IID_IUnknown, &p);
        // Restored before the checks, since the settings outlive this case.
        CTwo::s_constructResult = S_OK;
        CTwo::s_constructThrows = 0;
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(p, nullptr);
        // Only CTwo counts, so this also shows that a failed construction still gets exactly one
        // FinalRelease, inside an outer object or not.
        EXPECT_EQ(g_finalReleases, released + 1);
        EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
    }
}

TEST(Objects, CreationRules) {
    cl::ComPtr<IUnknown> outer;
    ASSERT_HRESULT_SUCCEEDED(cl::CreateInstance<CTwo>(nullptr, IID_IUnknown,
                                                      reinterpret_cast<void**>(outer.ReleaseAndGetAddressOf())));
    void* p = reinterpret_cast<void*>(1);
    // COuter is marked as not aggregatable, so it is refused even though the request for IUnknown
    // is in order.
    EXPECT_EQ(cl::CreateInstance<COuter>(outer.Get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // CTwo may be aggregated, but not when another interface is asked for: the outer would then
    // receive a pointer that delegates back to itself and could not control the inner.
    EXPECT_EQ(cl::CreateInstance<CTwo>(outer.Get(), __uuidof(IEasyWeather), &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(cl::CreateInstance<CTwo>(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(cl::CreateInstance<CTwo>(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(Objects, AggregatedObjectSharesTheOuterIdentity) {
    LONG locks = cl::CurrentModule()->GetLockCount();
    int released = g_finalReleases;
    {
        cl::ComPtr<IUnknown> unk;
        ASSERT_HRESULT_SUCCEEDED(cl::CreateInstance<COuter>(
            nullptr, IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())));
        cl::ComPtr<IEasyWeather> inner;  // answered by the aggregated object
        ASSERT_HRESULT_SUCCEEDED(unk.As(inner));
        cl::ComPtr<IQVGPIDIPMgr> outerOwn;
        // CTwo does not implement IQVGPIDIPMgr. The query succeeds because interfaces of an
        // aggregated object send their queries to the outer.
        ASSERT_HRESULT_SUCCEEDED(inner.As(outerOwn));  // through the outer again
        cl::ComPtr<IUnknown> id;
        ASSERT_HRESULT_SUCCEEDED(inner.As(id));
        EXPECT_EQ(id.Get(), unk.Get());
        cl::ComPtr<IMarshal> marshal;  // the inner's marshaler is aggregated on the outer
        EXPECT_HRESULT_SUCCEEDED(unk.As(marshal));
    }
    // The block has ended and its pointers are gone, so the outer's release must have taken the
    // inner with it, once.
    EXPECT_EQ(g_finalReleases, released + 1);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
}

// --- registry scripts ---

const wchar_t kTestRoot[] = L"Software\\NimbraxRegistrarTest";

// Reads a value as text; a null name means the key's default value. A missing key and a missing
// value give different marker texts, so a failed comparison shows which it was, and a DWORD of 42
// reads as "dword:42".
std::wstring ReadSz(const std::wstring& path, const wchar_t* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t buf[512] = {};
    // Two bytes are held back from the zeroed buffer, because a registry string may be stored
    // without its terminator; the last unit then stays 0.
    DWORD size = sizeof buf - 2, type = 0;
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return L"<no value>";
    if (type == REG_DWORD) {
        DWORD d = 0;
        memcpy(&d, buf, sizeof d);
        return L"dword:" + std::to_wstring(d);
    }
    return buf;
}

// Counts a key as there only if it can be opened for reading, so any other failure also reads as
// absent.
bool KeyThere(const std::wstring& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

class Scripts : public testing::Test {
protected:
    // Clears what an interrupted run may have left. The result is ignored, as the key is normally
    // missing.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }
    // Gives the path of the test key, or of a key below it: "Kept" becomes
    // Software\NimbraxRegistrarTest\Kept.
    std::wstring K(const wchar_t* sub = nullptr) {
        return std::wstring(kTestRoot) + (sub ? std::wstring(L"\\") + sub : L"");
    }
    cl::Registrar reg;
};

// Braces nest keys, val names a value, and s or d makes it a string or a DWORD. Within quotes, ''
// stands for one quote and %% for one percent sign. NAME and MODULE are filled in from
// replacements, which each test adds before it runs the script.
const wchar_t kScript[] =
    L"HKCU\r\n{\r\n"
    L"  NoRemove Software\r\n  {\r\n"
    L"    NimbraxRegistrarTest = s 'Top'\r\n    {\r\n"
    L"      ForceRemove {01234567-89AB-CDEF-0123-456789ABCDEF} = s 'It''s %NAME%'\r\n      {\r\n"
    L"        Path = s '%module%'\r\n        {\r\n"
    L"          val ThreadingModel = s 'Both'\r\n"
    L"          val Count = d '42'\r\n"
    L"        }\r\n"
    L"        'Quoted Key' = s '100%%'\r\n"
    L"        Programmable\r\n"
    L"      }\r\n"
    L"      NoRemove Kept\r\n"
    L"    }\r\n  }\r\n}\r\n";

TEST_F(Scripts, RegisterWritesKeysAndValues) {
    reg.AddReplacement(L"NAME", L"me");
    // Added as Module but written %module% in the script: the names match whatever their case.
    reg.AddReplacement(L"Module", L"C:\\a b\\x.dll");
    ASSERT_HRESULT_SUCCEEDED(reg.RegisterText(kScript));
    const std::wstring g = K(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(ReadSz(K(), nullptr), L"Top");
    EXPECT_EQ(ReadSz(g, nullptr), L"It's me");
    EXPECT_EQ(ReadSz(g + L"\\Path", nullptr), L"C:\\a b\\x.dll");
    EXPECT_EQ(ReadSz(g + L"\\Path", L"ThreadingModel"), L"Both");
    EXPECT_EQ(ReadSz(g + L"\\Path", L"Count"), L"dword:42");
    EXPECT_EQ(ReadSz(g + L"\\Quoted Key", nullptr), L"100%");
    EXPECT_TRUE(KeyThere(g + L"\\Programmable"));
    EXPECT_TRUE(KeyThere(K(L"Kept")));
}

TEST_F(Scripts, ForceRemoveRecreatesTheKey) {
    reg.AddReplacement(L"NAME", L"me");
    reg.AddReplacement(L"MODULE", L"m");
    const std::wstring g = K(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    HKEY h = nullptr;
    // Stale is not in the script, so it can vanish only if ForceRemove deletes the existing key
    // with its subkeys before creating it again.
    RegCreateKeyW(HKEY_CURRENT_USER, (g + L"\\Stale").c_str(), &h);
    RegCloseKey(h);
    ASSERT_HRESULT_SUCCEEDED(reg.RegisterText(kScript));
    EXPECT_FALSE(KeyThere(g + L"\\Stale"));
    EXPECT_TRUE(KeyThere(g + L"\\Path"));
}

TEST_F(Scripts, UnregisterRemovesWhatItListsAndKeepsForeignKeys) {
    reg.AddReplacement(L"NAME", L"me");
    reg.AddReplacement(L"MODULE", L"m");
    ASSERT_HRESULT_SUCCEEDED(reg.RegisterText(kScript));
    HKEY h = nullptr;
    RegCreateKeyW(HKEY_CURRENT_USER, K(L"Kept\\Foreign").c_str(), &h);
    RegCloseKey(h);
    ASSERT_HRESULT_SUCCEEDED(reg.UnregisterText(kScript));
    EXPECT_FALSE(KeyThere(K(L"{01234567-89AB-CDEF-0123-456789ABCDEF}")));
    EXPECT_TRUE(KeyThere(K(L"Kept\\Foreign")));  // NoRemove, and not ours
    EXPECT_TRUE(KeyThere(K()));  // still holds Kept
    // Removing again skips what is missing.
    EXPECT_HRESULT_SUCCEEDED(reg.UnregisterText(kScript));
}

// Substituted text is never scanned again: quotes are doubled by the caller, and a percent sign
// in a value stays as it is.
TEST_F(Scripts, ReplacementsAreSubstitutedOnce) {
    struct Case {
        const wchar_t* in;
        bool ok;
        const wchar_t* out;
    } const cases[] = {
        {L"a%NAME%b", true, L"a%MODULE%b"},
        {L"%name%", true, L"%MODULE%"},
        {L"100%%", true, L"100%"},
        {L"%UNKNOWN%", false, L""},
        {L"50% off", false, L""},
    };
    // This value looks like a reference to MODULE. A second scan would turn a%NAME%b into
    // "aneverb" instead of a%MODULE%b.
    reg.AddReplacement(L"Name", L"%MODULE%");
    reg.AddReplacement(L"MODULE", L"never");
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_EQ(reg.Substitute(c.in, out), c.ok) << testing::PrintToString(std::wstring(c.in));
        // After a failure, as with an unknown name or a lone percent sign, the output is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST_F(Scripts, QuoteInAReplacementCannotAddKeys) {
    // What the module does with its path: every single quote doubled before it is added.
    const std::wstring raw = L"C:\\it's' } Evil = s 'y";
    // Left single, the quote in "it's" would end the script's string, and the rest would be read
    // as a closing brace and a new key named Evil.
    std::wstring doubled;
    for (wchar_t c : raw) {
        doubled.push_back(c);
        if (c == L'\'') doubled.push_back(c);
    }
    reg.AddReplacement(L"MODULE", doubled.c_str());
    ASSERT_HRESULT_SUCCEEDED(reg.RegisterText(
        L"HKCU { NoRemove Software { NimbraxRegistrarTest { Path = s '%MODULE%' } } }"));
    // The script parser turns each doubled quote back into one, so the stored path equals the raw
    // text.
    EXPECT_EQ(ReadSz(K(L"Path"), nullptr), raw);
    EXPECT_FALSE(KeyThere(K(L"Evil")));
}

TEST_F(Scripts, MalformedScriptsFailAndWriteNothing) {
    // In order: an unknown root, a string without an end, an unknown type letter, a val without a
    // name, and missing closing braces.
    const wchar_t* bad[] = {
        L"HKXX { A }",
        L"HKCU { Software { NimbraxRegistrarTest = s 'unterminated } }",
        L"HKCU { Software { NimbraxRegistrarTest = q 'x' } }",
        L"HKCU { Software { NimbraxRegistrarTest { val } } }",
        L"HKCU { Software { NimbraxRegistrarTest { X = s 'y' }",
    };
    for (const wchar_t* s : bad) {
        EXPECT_HRESULT_FAILED(reg.RegisterText(s)) << testing::PrintToString(std::wstring(s));
        // The last script is well formed up to its missing braces, so writing keys while still
        // parsing would leave the test key behind.
        EXPECT_FALSE(KeyThere(K()));
    }
}

}  // namespace
