#include "classlib/registrar.h"

#include <new>

namespace cl {
namespace {

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x = wchar_t(x - 32);
        if (y >= L'a' && y <= L'z') y = wchar_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A parsed key of the script with its values and subkeys.
struct Value {
    std::wstring name;  // empty: the default value
    wchar_t type = L's';
    std::wstring data;
};
struct Key {
    std::wstring name;
    bool noRemove = false;
    bool forceRemove = false;
    bool deleteKey = false;
    bool hasDefault = false;
    Value defaultValue;
    std::vector<Value> values;
    std::vector<Key> subkeys;
};
struct Root {
    HKEY hkey;
    std::vector<Key> keys;
};

class Parser {
public:
    explicit Parser(const std::wstring& text) : m_text(text) {}

    bool ParseAll(std::vector<Root>& roots) {
        for (;;) {
            std::wstring tok;
            if (!Next(tok)) return true;  // end of text
            HKEY root = RootKey(tok);
            if (!root) return false;
            Root r{root, {}};
            if (!Expect(L"{")) return false;
            if (!ParseBody(r.keys, nullptr)) return false;
            roots.push_back(std::move(r));
        }
    }

private:
    static HKEY RootKey(const std::wstring& t) {
        struct { const wchar_t* name; HKEY key; } const table[] = {
            {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", HKEY_USERS},          {L"HKEY_USERS", HKEY_USERS},
        };
        for (auto& e : table)
            if (EqualsNoCase(t, e.name)) return e.key;
        return nullptr;
    }

    // Reads keys and values up to the closing brace. `owner` receives `val` entries.
    bool ParseBody(std::vector<Key>& keys, Key* owner) {
        for (;;) {
            std::wstring tok;
            bool quoted = false;
            if (!Next(tok, &quoted)) return false;
            if (!quoted && tok == L"}") return true;
            if (!quoted && EqualsNoCase(tok, L"val")) {
                if (!owner) return false;
                Value v;
                if (!Next(v.name)) return false;
                if (!Expect(L"=")) return false;
                if (!ParseValue(v)) return false;
                owner->values.push_back(std::move(v));
                continue;
            }
            Key k;
            for (;;) {
                if (!quoted && EqualsNoCase(tok, L"NoRemove")) k.noRemove = true;
                else if (!quoted && EqualsNoCase(tok, L"ForceRemove")) k.forceRemove = true;
                else if (!quoted && EqualsNoCase(tok, L"Delete")) k.deleteKey = true;
                else break;
                if (!Next(tok, &quoted)) return false;
            }
            if (tok.empty() || (!quoted && (tok == L"{" || tok == L"}" || tok == L"="))) return false;
            k.name = tok;
            size_t save = m_pos;
            std::wstring t2;
            bool q2 = false;
            if (!Next(t2, &q2)) return false;
            if (!q2 && t2 == L"=") {
                k.hasDefault = true;
                if (!ParseValue(k.defaultValue)) return false;
                save = m_pos;
                if (!Next(t2, &q2)) return false;
            }
            if (!q2 && t2 == L"{") {
                if (!ParseBody(k.subkeys, &k)) return false;
            } else {
                m_pos = save;
            }
            keys.push_back(std::move(k));
        }
    }

    bool ParseValue(Value& v) {
        std::wstring type;
        bool quoted = false;
        if (!Next(type, &quoted) || quoted || type.size() != 1) return false;
        wchar_t t = type[0];
        if (t >= L'A' && t <= L'Z') t = wchar_t(t + 32);
        if (t != L's' && t != L'd' && t != L'b') return false;
        v.type = t;
        return Next(v.data, &quoted) && quoted;
    }

    bool Expect(const wchar_t* what) {
        std::wstring tok;
        bool quoted = false;
        return Next(tok, &quoted) && !quoted && tok == what;
    }

    // A token: a quoted string ('' stands for a quote) or a run of characters up to white space,
    // as the standard scripts write them ("{", "}", "=", "{clsid}", "s").
    bool Next(std::wstring& tok, bool* quoted = nullptr) {
        tok.clear();
        if (quoted) *quoted = false;
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == L'\'') {
            if (quoted) *quoted = true;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size()) return false;
                wchar_t d = m_text[m_pos++];
                if (d == L'\'') {
                    if (m_pos < m_text.size() && m_text[m_pos] == L'\'') {
                        tok.push_back(L'\'');
                        ++m_pos;
                        continue;
                    }
                    return true;
                }
                tok.push_back(d);
            }
        }
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]) && m_text[m_pos] != L'\'')
            tok.push_back(m_text[m_pos++]);
        return true;
    }

    const std::wstring& m_text;
    size_t m_pos = 0;
};

HRESULT SetValue(HKEY key, const Value& v) {
    const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
    LONG rc;
    if (v.type == L's') {
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data.c_str()),
                            DWORD((v.data.size() + 1) * sizeof(wchar_t)));
    } else if (v.type == L'd') {
        wchar_t* end = nullptr;
        DWORD d = DWORD(wcstoul(v.data.c_str(), &end, 0));
        rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    } else {
        if (v.data.size() % 2) return DISP_E_EXCEPTION;
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < v.data.size(); i += 2) {
            auto hex = [](wchar_t c) -> int {
                if (c >= L'0' && c <= L'9') return c - L'0';
                if (c >= L'a' && c <= L'f') return c - L'a' + 10;
                if (c >= L'A' && c <= L'F') return c - L'A' + 10;
                return -1;
            };
            int hi = hex(v.data[i]), lo = hex(v.data[i + 1]);
            if (hi < 0 || lo < 0) return DISP_E_EXCEPTION;
            bytes.push_back(BYTE(hi * 16 + lo));
        }
        rc = RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
    }
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT RegisterKeys(HKEY parent, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        if (k.deleteKey) {
            RegDeleteTreeW(parent, k.name.c_str());
            continue;
        }
        if (k.forceRemove) RegDeleteTreeW(parent, k.name.c_str());
        HKEY h = nullptr;
        LONG rc = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &h, nullptr);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        HRESULT hr = S_OK;
        if (k.hasDefault) hr = SetValue(h, k.defaultValue);
        for (size_t i = 0; SUCCEEDED(hr) && i < k.values.size(); ++i) hr = SetValue(h, k.values[i]);
        if (SUCCEEDED(hr)) hr = RegisterKeys(h, k.subkeys);
        RegCloseKey(h);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

bool HasSubkeys(HKEY key) {
    DWORD n = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           n > 0;
}

// Removal: the listed values, then each listed key without NoRemove that has no subkeys left,
// deepest first; a missing key is skipped.
HRESULT UnregisterKeys(HKEY parent, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        HKEY h = nullptr;
        LONG rc = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &h);
        if (rc == ERROR_FILE_NOT_FOUND) continue;
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        for (const Value& v : k.values) RegDeleteValueW(h, v.name.c_str());
        HRESULT hr = UnregisterKeys(h, k.subkeys);
        bool empty = !HasSubkeys(h);
        RegCloseKey(h);
        if (FAILED(hr)) return hr;
        if (!k.noRemove && empty) {
            rc = RegDeleteKeyW(parent, k.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT Registrar::AddReplacement(const wchar_t* name, const wchar_t* value) {
    if (!name || !value) return E_INVALIDARG;
    try {
        m_replacements.emplace_back(name, value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool Registrar::Substitute(const std::wstring& in, std::wstring& out) const {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != L'%') {
            out.push_back(in[i]);
            continue;
        }
        size_t end = in.find(L'%', i + 1);
        if (end == std::wstring::npos) return false;
        std::wstring name = in.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out.push_back(L'%');
        } else {
            const std::wstring* value = nullptr;
            for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it)
                if (EqualsNoCase(it->first, name)) {
                    value = &it->second;
                    break;
                }
            if (!value) return false;
            out += *value;
        }
        i = end;
    }
    return true;
}

HRESULT Registrar::Run(const wchar_t* script, bool bRegister) {
    if (!script) return E_INVALIDARG;
    try {
        std::wstring text;
        if (!Substitute(script, text)) return DISP_E_EXCEPTION;
        std::vector<Root> roots;
        Parser parser(text);
        if (!parser.ParseAll(roots)) return DISP_E_EXCEPTION;
        for (const Root& r : roots) {
            HRESULT hr = bRegister ? RegisterKeys(r.hkey, r.keys) : UnregisterKeys(r.hkey, r.keys);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Registrar::ResourceRegister(HMODULE module, UINT id, bool bRegister) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(GetLastError());
    HGLOBAL mem = LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    const char* bytes = mem ? static_cast<const char*>(LockResource(mem)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
    try {
        std::wstring text;
        if (size >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
            text.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / 2);
        } else if (size > 0) {
            int n = MultiByteToWideChar(CP_ACP, 0, bytes, int(size), nullptr, 0);
            if (n <= 0) return HRESULT_FROM_WIN32(GetLastError());
            text.resize(size_t(n));
            MultiByteToWideChar(CP_ACP, 0, bytes, int(size), text.data(), n);
        }
        // A resource may carry a terminating NUL.
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return Run(text.c_str(), bRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace cl
