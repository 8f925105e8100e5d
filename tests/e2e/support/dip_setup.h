// The DIP manager as the host has it: its settings in HKLM, pointing at a DMS device (the
// in-process stand-in, tools/dms_device, on a loopback port).
#pragma once

#include <windows.h>

#include <string>

#include "e2e.h"

namespace e2e {

inline constexpr wchar_t kDipSettingsKey[] = L"Software\\Brevmar-KTR\\QVGPIPlugins\\DIP";
// The change events of the three GPIs: temperature, pressure, humidity.
inline constexpr const wchar_t* kDipEventNames[3] = {
    L"DIP_Temperature_EVENT", L"DIP_Pressure_EVENT", L"DIP_Humidity_EVENT"};

// Active 1, the device's address and port (the key made afresh).
void WriteDipSettings(const std::wstring& ip, DWORD port);
HRESULT CreateDipManager(cl::ComPtr<IQVGPIMgrInPlugin>& mgr);

}  // namespace e2e
