#include "core/sensor_config.h"

#include <new>
#include <utility>

#include "classlib/util.h"
#include "readers/char_class.h"
#include "readers/number_scan.h"

namespace {

// The MinGW import libraries lack the MSXML ids.
constexpr CLSID kClsidDOMDocument = {0x2933BF90, 0x7B36, 0x11D2,
                                     {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2,
                                    {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2,
                                   {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

class BstrText {
public:
    explicit BstrText(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), UINT(s.size()))) {
        if (!m_b) throw std::bad_alloc();
    }
    ~BstrText() { SysFreeString(m_b); }
    BstrText(const BstrText&) = delete;
    BstrText& operator=(const BstrText&) = delete;
    BSTR Get() const { return m_b; }

private:
    BSTR m_b;
};

template <typename T>
T* QueryAs(IUnknown* p, const IID& iid) {
    T* out = nullptr;
    if (FAILED(p->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return nullptr;
    return out;
}

// One attribute: present only when the DOM gives S_OK with a string.
bool GetAttributeText(IXMLDOMElement* e, const wchar_t* name, std::wstring& text) {
    text.clear();
    BstrText n{std::wstring(name)};
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = e->getAttribute(n.Get(), &v);
    bool present = hr == S_OK && v.vt == VT_BSTR;
    if (present && v.bstrVal) {
        try {
            text.assign(v.bstrVal, SysStringLen(v.bstrVal));
        } catch (...) {
            VariantClear(&v);
            throw;
        }
    }
    VariantClear(&v);
    return present;
}

SensorDescription ReadEntry(IXMLDOMElement* e) {
    SensorDescription s;
    std::wstring t;
    GetAttributeText(e, L"name", s.name);
    GetAttributeText(e, L"hname", s.hname);
    GetAttributeText(e, L"subtype", s.subtype);
    GetAttributeText(e, L"section", s.section);
    GetAttributeText(e, L"key", s.key);
    // Whole numbers in the file.
    if (GetAttributeText(e, L"min", t)) s.min = double(nimbrax::ScanInt32(t));
    if (GetAttributeText(e, L"max", t)) s.max = double(nimbrax::ScanInt32(t));
    // Present but not a number (or empty) is 0.0; only an absent scale is 1.0.
    if (GetAttributeText(e, L"scale", t)) s.scale = nimbrax::ScanDoubleOr(t, 0.0);
    if (GetAttributeText(e, L"offset", t)) s.offset = nimbrax::ScanDoubleOr(t, 0.0);
    if (GetAttributeText(e, L"validState", t)) s.validState = nimbrax::ScanInt32(t);
    return s;
}

// Walks a node list from its start; `f` gets each node and returns false to stop.
template <typename F>
void ForEachNode(IXMLDOMNodeList* list, F&& f) {
    list->reset();
    for (;;) {
        IXMLDOMNode* node = nullptr;
        if (list->nextNode(&node) != S_OK || !node) {
            if (node) node->Release();
            return;
        }
        cl::ComPtr<IXMLDOMNode> held;
        held.Attach(node);
        if (!f(node)) return;
    }
}

HRESULT ReadDocument(const std::wstring& path, bool rootNameAnyCase,
                     std::atomic<LONG>* pnGPIsInUse, SensorSet& set) {
    BstrText bstrPath(path);
    cl::ComPtr<IXMLDOMDocument> doc;
    if (FAILED(CoCreateInstance(kClsidDOMDocument, nullptr, CLSCTX_ALL, kIidXMLDOMDocument,
                                reinterpret_cast<void**>(doc.ReleaseAndGetAddressOf()))) ||
        !doc)
        return 1;  // no DOM: a manager without GPIs
    doc->put_async(VARIANT_FALSE);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstrPath.Get();  // still owned by bstrPath
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = doc->load(v, &loaded);
    if (FAILED(hr) || hr == S_FALSE) return E_FAIL;

    std::wstring rootName = rootNameAnyCase
                                ? FindRootElementName(kSensorConfigRootName, doc.Get())
                                : std::wstring(kSensorConfigRootName);
    BstrText bstrRoot(rootName);
    cl::ComPtr<IXMLDOMNode> root;
    if (FAILED(doc->selectSingleNode(bstrRoot.Get(), root.ReleaseAndGetAddressOf())) || !root)
        return 1;

    long count = CountSensorElements(root.Get());
    if (count <= 0) return 1;
    SizeSensorSet(set, int(count));

    BstrText bstrSensor(std::wstring(L"Sensor"));
    cl::ComPtr<IXMLDOMNodeList> list;
    if (FAILED(root->selectNodes(bstrSensor.Get(), list.ReleaseAndGetAddressOf())) || !list)
        return 1;

    long i = 0;
    ForEachNode(list.Get(), [&](IXMLDOMNode* node) {
        // The list may not give what it counted before: never past the arrays.
        if (i >= count) return false;
        const long index = i++;
        cl::ComPtr<IXMLDOMElement> element;
        element.Attach(QueryAs<IXMLDOMElement>(node, kIidXMLDOMElement));
        if (!element) return true;
        AddSensor(set, size_t(index), ReadEntry(element.Get()), pnGPIsInUse);
        return true;
    });
    return 1;
}

}  // namespace

SensorSet::~SensorSet() {
    for (_CWSSensor*& p : sensors) {
        if (!p) continue;
        p->Uninit();
        p->Release();
        p = nullptr;
    }
    FreeSensorRecords(records);
    records = nullptr;
}

void FreeSensorRecords(GPIValueRecord* records) { delete[] records; }

void SizeSensorSet(SensorSet& set, int count) {
    set.count = count;
    set.sensors.assign(size_t(count), nullptr);
    set.records = new GPIValueRecord[size_t(count)]();
}

void AddSensor(SensorSet& set, size_t index, const SensorDescription& d,
               std::atomic<LONG>* pnGPIsInUse) {
    std::wstring eventName = d.name + L"_EVENT";
    _CWSSensor* gpi = nullptr;
    if (FAILED(cl::CreateObject(&gpi)) || !gpi) return;
    set.sensors[index] = gpi;  // the array's reference
    HRESULT init = gpi->Init(eventName.c_str(), d.name.c_str(), d.hname.c_str(),
                             d.subtype.c_str(), d.section.c_str(), d.key.c_str(), d.scale,
                             d.offset, d.min, d.max);
    if (init == E_OUTOFMEMORY) throw std::bad_alloc();
    if (SUCCEEDED(init)) {
        gpi->SetValueRecord(&set.records[index]);
        gpi->SetValidState(d.validState);
        gpi->SetGPIsInUseCounter(pnGPIsInUse);
        gpi->SetState(E_PENDING);
    } else {
        gpi->SetState(E_FAIL);
        gpi->SetValidState(0);
    }
}

HRESULT ReadConfig(const std::wstring& path, bool rootNameAnyCase,
                   std::atomic<LONG>* pnGPIsInUse, SensorSet& out) noexcept {
    try {
        SensorSet set;
        HRESULT hr = ReadDocument(path, rootNameAnyCase, pnGPIsInUse, set);
        if (FAILED(hr)) return hr;
        std::swap(out.count, set.count);
        out.sensors.swap(set.sensors);
        std::swap(out.records, set.records);
        return hr;  // what `out` held before goes with `set`
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

std::wstring FindRootElementName(const std::wstring& wanted, IXMLDOMDocument* doc) {
    if (!doc) return wanted;
    cl::ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(doc->get_childNodes(nodes.ReleaseAndGetAddressOf())) || !nodes) return wanted;
    std::wstring found = wanted;
    ForEachNode(nodes.Get(), [&](IXMLDOMNode* node) {
        BSTR name = nullptr;
        if (FAILED(node->get_nodeName(&name))) return false;
        std::wstring_view view(name ? name : L"", name ? SysStringLen(name) : 0);
        bool match = nimbrax::EqualsNoCaseAscii(view, wanted);
        if (match) {
            try {
                found.assign(view);
            } catch (...) {
                SysFreeString(name);
                throw;
            }
        }
        SysFreeString(name);
        return !match;
    });
    return found;
}

long CountSensorElements(IXMLDOMNode* root) {
    if (!root) return 0;
    BSTR query = SysAllocString(L"Sensor");
    if (!query) throw std::bad_alloc();
    cl::ComPtr<IXMLDOMNodeList> list;
    HRESULT hr = root->selectNodes(query, list.ReleaseAndGetAddressOf());
    SysFreeString(query);
    if (FAILED(hr) || !list) return 0;
    long n = 0;
    ForEachNode(list.Get(), [&](IXMLDOMNode* node) {
        if (IXMLDOMElement* e = QueryAs<IXMLDOMElement>(node, kIidXMLDOMElement)) {
            e->Release();
            ++n;
        }
        return true;
    });
    return n;
}
