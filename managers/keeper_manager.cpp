#include "managers/keeper_manager.h"

#include "core/module.h"

namespace {

// "\Keeper\OverheadInfo", and with "\" + name the key of the GPI of that name.
std::wstring OverheadKey(const std::wstring* name = nullptr) {
    std::wstring key = GetStationSubkey(StationKinds::Keeper) + L"\\OverheadInfo";
    if (name) key += L"\\" + *name;
    return key;
}

}  // namespace

const StationManagerTraits CKeeperMgr5::kTraits = {
    StationKinds::Keeper,
    nullptr,  // the data file is "OutputDataPath"
    nullptr,  // no station program
    false,    // no sensor configuration
    PollRule::LastWriteTime,
    false,    // a stop keeps the states and counters
};

int CKeeperMgr5::TranslateByte(unsigned char* bytes, int count) {
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) {
        switch (bytes[i]) {
            case 0xC3: bytes[i] = 0xB0; break;
            case 0xCF: bytes[i] = 0x0D; break;
            case 0xD0: bytes[i] = 0x0A; break;
            default: break;
        }
    }
    return count;
}

DWORD CKeeperMgr5::PollPeriodMs(DWORD outdatedDataTimeout) {
    constexpr DWORD kLongest = INFINITE - 1;
    if (outdatedDataTimeout == 0) return 1000;
    if (outdatedDataTimeout > kLongest / 1000) return kLongest;
    return outdatedDataTimeout * 1000;
}

std::wstring CKeeperMgr5::ReadOverheadSensorName() { return ReadSubkeyName(OverheadKey(), 0); }

std::wstring CKeeperMgr5::ReadOverheadHumanName(const std::wstring& name) {
    return ReadString(OverheadKey(&name), L"HumanName", L"");
}

std::wstring CKeeperMgr5::ReadOverheadSubType(const std::wstring& name) {
    return ReadString(OverheadKey(&name), L"SubType", L"");
}

void CKeeperMgr5::ReadSettings() {
    const std::wstring subkey = GetStationSubkey(StationKinds::Keeper);
    m_dataPath = ReadString(subkey, L"OutputDataPath", L"");
    m_nOutdatedDataTimeout = ReadDWORD(subkey, L"OutdatedDataTimeout", 0);
    m_dwPollPeriodMs = PollPeriodMs(m_nOutdatedDataTimeout);
}

HRESULT CKeeperMgr5::CreateSensors(SensorSet& set) {
    SizeSensorSet(set, 1);
    SensorDescription d;
    d.name = ReadOverheadSensorName();
    d.hname = ReadOverheadHumanName(d.name);
    d.subtype = ReadOverheadSubType(d.name);
    // No section or key: the Keeper rule reads the one value of the file.
    d.min = -50.0;
    d.max = 50.0;
    d.validState = 1;
    AddSensor(set, 0, d, &m_nGPIsInUse);
    return S_OK;
}

HRESULT CreateKeeperMgr5Instance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CKeeperMgr5>(outer, riid, ppv);
}
