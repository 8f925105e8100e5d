// Interfaces at the plugin's boundary (generated from the .idl), the shared value record, the
// GPI states and the class, category and library identifiers.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <comcat.h>

#include <cstdint>

#include "nimbrax_i.h"

// One GPI's value as the host reads it; GPI i lies at byte offset 16 x i of the host's buffer.
struct GPIValueRecord {
    uint32_t dwChangeCounter;
    uint32_t dwReserved;
    double dValue;
};
static_assert(sizeof(GPIValueRecord) == 16, "the host reads 16-byte records");

// GPI states, returned as the result of IQVSensorGPI::GetValue.
constexpr HRESULT GPI_STATE_VALID = S_OK;
constexpr HRESULT GPI_STATE_NOT_IN_REPLY = S_FALSE;
constexpr HRESULT GPI_STATE_PENDING = E_PENDING;
constexpr HRESULT GPI_STATE_FAILED = E_FAIL;

// The type value reported for every GPI.
constexpr long GPI_TYPE = 4;

// The CLSIDs, IIDs and LIBID come with the generated header (CLSID_QVGPIWSMgr, ...).

// {B8217C69-A75B-4D6C-B650-616598564588} "Brevmar-Ktr GPI Providers Category"
extern const CATID CATID_GPIProviders;
// {874607A6-41F2-447B-98B8-D0E60A2EABF1}: the outside object creator.
extern const CLSID CLSID_ObjectCreator;
