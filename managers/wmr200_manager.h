// CQVGPIWMRNativeMgr: the Oregon Scientific WMR200 manager (station kind 3). Its program keeps
// no current-data file but a data folder ("OutputFolderPath") of day files in the subfolders
// TH, WIND, BARO and RAIN. A GPI's "section" is a sensor id, which the day-file table turns
// into a group of day files and a column; each value is read from the newest file of its group,
// decided anew on every poll. The newest file of sensor id 6 is the sign that the station
// writes at all: while it exists every poll reads, without it every GPI is pending.
//
// Pressure (BARO) is published in millimetres of mercury and rain (RAIN) in millimetres; the
// program writes hectopascals and inches. A GPI whose section names no sensor id of the table
// fails (E_FAIL) while data is there. Without a data folder nothing is looked for: every GPI
// stays pending.
//
// The one manager that can be aggregated: made with an outer object, its IUnknown calls go to
// the outer, and its GPIs' owner references (through IQVGPIWMRNativeMgr) keep the outer alive.
//
// CreateGPIByIndex traces its steps (entry, the launcher probe, the start parameters, a failed
// start) through the debug trace.
#pragma once

#include "managers/day_file_table.h"
#include "managers/station_manager.h"

class CQVGPIWMRNativeMgr : public CStationManager<CQVGPIWMRNativeMgr, IQVGPIWMRNativeMgr> {
public:
    static const StationManagerTraits kTraits;
    static constexpr bool kAggregatable = true;

    // The base's creation (settings, configuration), then the day-file table on the data
    // folder, then the free-threaded marshaler.
    HRESULT FinalConstruct();

    // Converts a raw reading of `entry`'s group in place: "BARO" hectopascals to millimetres
    // of mercury, "RAIN" inches to millimetres (group names in any letter case); others stay.
    static void ConvertUnits(double& value, const DayFileColumn& entry);

    using StationManagerCore::IsWMR200;

protected:
    // The newest day file of sensor id 6.
    std::wstring DataFileToPoll() const override;
    // The GPI's column of the newest day file of its sensor id, converted by its group.
    ReadResult ReadRawValue(const _CWSSensor& gpi, double& raw) override;

    void HandOutEntered() noexcept override;
    void Probed(HRESULT hr) noexcept override;
    void Starting(const LauncherSlots& slots) noexcept override;
    void StartFailed(HRESULT hr) noexcept override;

private:
    CDayFileTable m_folderTable;  // built once during creation, then only read by the worker
};

// "Time is: h:m:s.ms d-m-y" of `ft` as it is (no time-zone conversion), or
// "GetStringFromFiletime FAILED!!!!" when it is no valid time. Nothing calls it.
std::wstring GetStringFromFiletime(const FILETIME& ft);
