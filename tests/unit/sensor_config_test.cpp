// The sensor configuration read through the platform's XML DOM from files written by the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "classlib/util.h"
#include "core/gpi_sensor.h"
#include "core/sensor_config.h"

namespace {

class SensorConfigTest : public ::testing::Test {
protected:
    std::wstring dir;
    std::atomic<LONG> inUse{0};
    int files = 0;

    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = std::wstring(tmp) + L"nimbrax_config_" + std::to_wstring(GetCurrentProcessId()) +
              L"_" + std::wstring(test.begin(), test.end());
        CreateDirectoryW(dir.c_str(), nullptr);
    }
    void TearDown() override { CoUninitialize(); }

    // Writes the bytes to a new file and returns its path.
    std::wstring File(const std::string& bytes) {
        std::wstring path = dir + L"\\cfg" + std::to_wstring(++files) + L".xml";
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
        return path;
    }
    static std::string Doc(const std::string& sensors,
                           const std::string& root = "BrevmarKTR_WeatherStationConfig") {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">\n" + sensors + "</" +
               root + ">\n";
    }
};

class COwner : public cl::Implements<COwner, IQVGPIWSMgr> {
public:
    static constexpr bool kAggregatable = false;
    STDMETHOD(allGPIsReleased)() override { return S_OK; }
};

std::wstring Text(BSTR b) { return std::wstring(b ? b : L"", b ? SysStringLen(b) : 0); }

struct Seen {
    std::wstring name, eventName, hname, subtype, section, key;
    double min, max, scale, offset;
    LONG validState;
};

Seen Look(_CWSSensor* g) {
    Seen s{};
    cl::Bstr name, ev, section, key;
    EXPECT_EQ(g->GetName(name.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(g->GetEventName(ev.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(g->GetSource(section.ReleaseAndGetAddressOf(), key.ReleaseAndGetAddressOf(), &s.scale,
                           &s.offset),
              S_OK);
    EXPECT_EQ(g->GetRange(&s.min, &s.max), S_OK);
    s.name = Text(name.Get());
    s.eventName = Text(ev.Get());
    s.section = Text(section.Get());
    s.key = Text(key.Get());
    s.hname = g->HName();
    s.subtype = g->Subtype();
    s.validState = g->GetValidState();
    return s;
}

TEST_F(SensorConfigTest, EveryAttributeOfEverySensorInDocumentOrder) {
    std::string xml = Doc(
        "  <Sensor name=\"OutTemp\" hname=\"Outdoor temperature\" subtype=\"Temperature\""
        " section=\"outdoor_temperature\" key=\"deg_C\" min=\"-40\" max=\"60\" scale=\"1.8\""
        " offset=\"32\" validState=\"1\"/>\n"
        "  <!-- a comment between sensors -->\n"
        "  <Sensor name=\"Hum\" section=\"3\"><Sensor name=\"Nested\"/></Sensor>\n"
        "  <sensor name=\"LowerCase\"/>\n"
        "  <Other><Sensor name=\"Deeper\"/></Other>\n"
        "  <Sensor name=\"\xD0\x94\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5\"/>\n");
    SensorSet set;
    ASSERT_EQ(ReadConfig(File(xml), false, &inUse, set), 1);
    ASSERT_EQ(set.count, 3);
    ASSERT_EQ(set.sensors.size(), 3u);
    ASSERT_NE(set.records, nullptr);

    Seen a = Look(set.sensors[0]);
    EXPECT_EQ(a.name, L"OutTemp");
    EXPECT_EQ(a.eventName, L"OutTemp_EVENT");
    EXPECT_EQ(a.hname, L"Outdoor temperature");
    EXPECT_EQ(a.subtype, L"Temperature");
    EXPECT_EQ(a.section, L"outdoor_temperature");
    EXPECT_EQ(a.key, L"deg_C");
    EXPECT_EQ(a.min, -40.0);
    EXPECT_EQ(a.max, 60.0);
    EXPECT_EQ(a.scale, 1.8);
    EXPECT_EQ(a.offset, 32.0);
    EXPECT_EQ(a.validState, 1);
    EXPECT_EQ(Look(set.sensors[1]).name, L"Hum");
    EXPECT_EQ(Look(set.sensors[1]).section, L"3");
    EXPECT_EQ(Look(set.sensors[2]).name, L"\x0414\x0430\x0432\x043B\x0435\x043D\x0438\x0435");

    for (int i = 0; i < 3; ++i) {
        _CWSSensor* g = set.sensors[i];
        EXPECT_TRUE(g->IsInitialized());
        EXPECT_EQ(g->GetValueRecord(), &set.records[i]);
        EXPECT_EQ(set.records[i].dwChangeCounter, 0u);
        EXPECT_EQ(set.records[i].dwReserved, 0u);
        EXPECT_EQ(set.records[i].dValue, 0.0);
        double v = 1.0;
        EXPECT_EQ(g->GetValue(&v), E_PENDING);
        EXPECT_EQ(v, 0.0);
    }
    // Each GPI counts on the manager's counter when handed out.
    cl::ComPtr<COwner> owner;
    ASSERT_HRESULT_SUCCEEDED(cl::CreateObject(owner.ReleaseAndGetAddressOf()));
    IUnknown* unk = nullptr;
    ASSERT_EQ(set.sensors[1]->HandOut(static_cast<IQVGPIWSMgr*>(owner.Get()), &unk), S_OK);
    EXPECT_EQ(inUse.load(), 1);
    unk->Release();
    EXPECT_EQ(inUse.load(), 0);
}

TEST_F(SensorConfigTest, AttributeValuesFollowTheNumberRules) {
    // One Sensor per case: the attribute as written and what the GPI then holds.
    struct Case {
        const char* attributes;
        double Seen::*field;
        double expected;
    } cases[] = {
        {"", &Seen::scale, 1.0},
        {"", &Seen::offset, 0.0},
        {"", &Seen::min, 0.0},
        {"", &Seen::max, 0.0},
        {"scale=\"\"", &Seen::scale, 0.0},
        {"offset=\"\"", &Seen::offset, 0.0},
        {"scale=\"2,5\"", &Seen::scale, 2.0},
        {"scale=\" 1e-1\"", &Seen::scale, 0.1},
        {"scale=\"0x10\"", &Seen::scale, 0.0},
        {"scale=\"abc\"", &Seen::scale, 0.0},
        {"offset=\"-40.5\"", &Seen::offset, -40.5},
        {"offset=\"+.5e1\"", &Seen::offset, 5.0},
        {"scale=\"1e400\"", &Seen::scale, HUGE_VAL},
        {"scale=\"-1e400\"", &Seen::scale, -HUGE_VAL},
        {"min=\"-40.5\"", &Seen::min, -40.0},
        {"min=\"0x10\"", &Seen::min, 0.0},
        {"max=\"letters\"", &Seen::max, 0.0},
        {"max=\"  +17 \"", &Seen::max, 17.0},
        {"max=\"99999999999\"", &Seen::max, double(INT32_MAX)},
        {"min=\"-99999999999\"", &Seen::min, double(INT32_MIN)},
        {"max=\"2,5\"", &Seen::max, 2.0},
        {"min=\"100\" max=\"-100\"", &Seen::min, 100.0},
    };
    std::string sensors;
    for (const Case& c : cases) sensors += std::string("  <Sensor ") + c.attributes + "/>\n";
    SensorSet set;
    ASSERT_EQ(ReadConfig(File(Doc(sensors)), false, &inUse, set), 1);
    ASSERT_EQ(set.count, int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        Seen s = Look(set.sensors[i]);
        EXPECT_EQ(s.*cases[i].field, cases[i].expected) << cases[i].attributes;
    }
}

TEST_F(SensorConfigTest, NumbersIgnoreTheProcessLocale) {
    // A host may run with a locale whose decimal point is a comma.
    std::string before = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr);
    SensorSet set;
    HRESULT hr = ReadConfig(File(Doc("<Sensor scale=\"21.5\" offset=\"2,5\"/>")), false, &inUse, set);
    setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(hr, 1);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(Look(set.sensors[0]).scale, 21.5);
    EXPECT_EQ(Look(set.sensors[0]).offset, 2.0);
}

TEST_F(SensorConfigTest, ValidStateAndAnEmptySensor) {
    struct Case {
        const char* attributes;
        LONG validState;
    } cases[] = {{"validState=\"1\"", 1}, {"validState=\"0\"", 0}, {"validState=\" 7x\"", 7},
                 {"validState=\"-2\"", -2}, {"validState=\"\"", 0}, {"", 0}};
    std::string sensors;
    for (const Case& c : cases) sensors += std::string("<Sensor ") + c.attributes + "/>";
    SensorSet set;
    ASSERT_EQ(ReadConfig(File(Doc(sensors)), false, &inUse, set), 1);
    ASSERT_EQ(set.count, int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(set.sensors[i]->GetValidState(), cases[i].validState) << cases[i].attributes;

    Seen empty = Look(set.sensors.back());
    EXPECT_EQ(empty.name, L"");
    EXPECT_EQ(empty.eventName, L"_EVENT");
    EXPECT_EQ(empty.hname, L"");
    EXPECT_EQ(empty.subtype, L"");
    EXPECT_EQ(empty.section, L"");
    EXPECT_EQ(empty.key, L"");
}

TEST_F(SensorConfigTest, RootElementByNameAndCase) {
    const std::string sensor = "<Sensor name=\"A\"/><Sensor name=\"B\"/>";
    struct Case {
        const char* what;
        std::string xml;
        bool anyCase;
        int count;
    } cases[] = {
        {"exact, exact", Doc(sensor), false, 2},
        {"exact, any case", Doc(sensor), true, 2},
        {"lower case, exact", Doc(sensor, "brevmarktr_weatherstationconfig"), false, 0},
        {"lower case, any case", Doc(sensor, "brevmarktr_weatherstationconfig"), true, 2},
        {"mixed case, any case", Doc(sensor, "BREVMARKTR_WeatherStationCONFIG"), true, 2},
        {"other root", Doc(sensor, "WeatherStationConfig"), true, 0},
        {"no Sensors", Doc("<Probe name=\"x\"/>"), false, 0},
        {"empty root", Doc(""), true, 0},
        {"root after comments", "<!-- c --><?pi x?><BrevmarKTR_WeatherStationConfig>" + sensor +
                                    "</BrevmarKTR_WeatherStationConfig>", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorSet set;
        ASSERT_EQ(ReadConfig(File(c.xml), c.anyCase, &inUse, set), 1);
        EXPECT_EQ(set.count, c.count);
        EXPECT_EQ(set.sensors.size(), size_t(c.count));
        EXPECT_EQ(set.records != nullptr, c.count > 0);
    }
}

TEST_F(SensorConfigTest, FilesThatDoNotLoadFailAndLeaveTheSetAlone) {
    struct Case {
        const char* what;
        std::wstring path;
    } cases[] = {
        {"missing file", dir + L"\\none.xml"},
        {"missing folder", dir + L"\\no\\such\\cfg.xml"},
        {"empty path", L""},
        {"folder", dir},
        {"empty file", File("")},
        {"malformed", File("<BrevmarKTR_WeatherStationConfig><Sensor name=\"a\">")},
        {"mismatched tags", File("<BrevmarKTR_WeatherStationConfig></Other>")},
        {"text only", File("min=1 max=2")},
    };
    SensorSet set;
    ASSERT_EQ(ReadConfig(File(Doc("<Sensor name=\"Kept\"/>")), false, &inUse, set), 1);
    _CWSSensor* kept = set.sensors.at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadConfig(c.path, true, &inUse, set), E_FAIL);
        EXPECT_EQ(set.count, 1);
        ASSERT_EQ(set.sensors.size(), 1u);
        EXPECT_EQ(set.sensors[0], kept);
    }
}

TEST_F(SensorConfigTest, SameNamesShareOneChangeEvent) {
    SensorSet set;
    ASSERT_EQ(ReadConfig(File(Doc("<Sensor name=\"Twin\"/><Sensor name=\"Twin\"/>")), false, &inUse,
                         set),
              1);
    ASSERT_EQ(set.count, 2);
    HANDLE a = set.sensors[0]->ChangeEvent(), b = set.sensors[1]->ChangeEvent();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    ResetEvent(a);
}

TEST_F(SensorConfigTest, RootLookupAndSensorCountOnTheirOwn) {
    EXPECT_EQ(CountSensorElements(nullptr), 0);
    EXPECT_EQ(FindRootElementName(L"Wanted", nullptr), L"Wanted");

    static const CLSID kDoc = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    static const IID kIDoc = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    cl::ComPtr<IXMLDOMDocument> doc;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(kDoc, nullptr, CLSCTX_ALL, kIDoc,
                                              reinterpret_cast<void**>(doc.ReleaseAndGetAddressOf())));
    cl::Bstr xml(L"<?xml version=\"1.0\"?><!-- c --><bREVMARKTR_weatherStationConfig>"
                 L"<Sensor/><Sensor/><sensor/><X><Sensor/></X><Sensor/>"
                 L"</bREVMARKTR_weatherStationConfig>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(xml.Get(), &ok), S_OK);
    std::wstring name = FindRootElementName(kSensorConfigRootName, doc.Get());
    EXPECT_EQ(name, L"bREVMARKTR_weatherStationConfig");
    EXPECT_EQ(FindRootElementName(L"xml", doc.Get()), L"xml");  // the declaration's own name
    EXPECT_EQ(FindRootElementName(L"Absent", doc.Get()), L"Absent");

    cl::Bstr query(name.c_str());
    cl::ComPtr<IXMLDOMNode> root;
    ASSERT_EQ(doc->selectSingleNode(query.Get(), root.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(CountSensorElements(root.Get()), 3);
}

}  // namespace
