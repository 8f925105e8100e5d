// The XML sensor configuration of the file-polling managers: one _CWSSensor per Sensor child
// of the root element "BrevmarKTR_WeatherStationConfig", with its zeroed value record.
//
//   SensorSet set;
//   HRESULT hr = ReadConfig(path, rootNameAnyCase, &m_nGPIsInUse, set);
//   // 1: loaded (also: no DOM, no root, no Sensors -> set.count 0); E_FAIL: the file does not
//   // load (missing, unreadable, not well-formed); E_OUTOFMEMORY. On failure `set` is untouched.
//   // Take set.sensors (one reference each, null where a GPI could not be made) and
//   // set.records (free with FreeSensorRecords); what is left in `set` is freed with it.
//
// Needs COM on the calling thread. Numbers are read without the CRT locale.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gpi_sensor.h"

inline constexpr const wchar_t* kSensorConfigRootName = L"BrevmarKTR_WeatherStationConfig";

struct SensorSet {
    int count = 0;                      // Sensor children of the root
    std::vector<_CWSSensor*> sensors;   // count entries, one reference each, null when not made
    GPIValueRecord* records = nullptr;  // count zeroed records, record i for GPI i; null for 0

    SensorSet() = default;
    SensorSet(const SensorSet&) = delete;
    SensorSet& operator=(const SensorSet&) = delete;
    ~SensorSet();  // uninitialises and releases the GPIs still held, frees the records
};

void FreeSensorRecords(GPIValueRecord* records);

// One GPI as its configuration describes it.
struct SensorDescription {
    std::wstring name, hname, subtype, section, key;
    double scale = 1.0, offset = 0.0, min = 0.0, max = 0.0;
    int32_t validState = 0;
};

// `set` for `count` GPIs: empty slots, zeroed records. Throws bad_alloc.
void SizeSensorSet(SensorSet& set, int count);
// Makes GPI `index` of a sized `set` with event name + "_EVENT": with record `index`, its
// validState and the count of GPIs in use, state E_PENDING; when its Init fails, E_FAIL and
// validState 0; the slot stays empty when the object cannot be made. Throws bad_alloc.
void AddSensor(SensorSet& set, size_t index, const SensorDescription& d,
               std::atomic<LONG>* pnGPIsInUse);

// rootNameAnyCase: the root may be spelled in any mix of upper and lower case (EasyWeather and
// Davis managers); otherwise exactly.
HRESULT ReadConfig(const std::wstring& path, bool rootNameAnyCase,
                   std::atomic<LONG>* pnGPIsInUse, SensorSet& out) noexcept;

// The name, as the document spells it, of the first top-level node whose name equals `wanted`
// ignoring the case of A..Z; otherwise `wanted`.
std::wstring FindRootElementName(const std::wstring& wanted, IXMLDOMDocument* doc);

// The number of the root's Sensor child elements; 0 for a null root.
long CountSensorElements(IXMLDOMNode* root);
