// DIPSettings: the DIP manager's settings record (HKLM "Software\Brevmar-Ktr\QVGPIPlugins\DIP").
//
// Plain types only (the reply decoder fills its sensor flags and builds without Win32); Load and
// Save live with the manager, which has the registry.
#pragma once

#include <cstdint>
#include <string>

struct DIPSettings {
    std::wstring IP;                 // host name or dotted IPv4 address of the device
    uint32_t Port = 4001;            // its low 16 bits are used
    uint32_t Slot = 1;               // its low byte is the first byte of every request
    bool TemperatureSensor = false;  // enable flags of the three GPIs
    bool PressureSensor = false;
    bool HumiditySensor = false;
    bool Active = false;             // whether the manager may be created at all

    // Each missing or mistyped value gives its default. May throw std::bad_alloc.
    void Load();
    // Writes the seven values (the flags as 1 or 0); results are not examined.
    void Save() const;
};
