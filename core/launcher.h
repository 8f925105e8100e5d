// Station program launcher: the CCImprove4UI class, which starts a program on a desktop of its
// own and ends it again, and the routines a station manager runs around it.
//
// How a manager uses it: it holds one LauncherSlots (as constructed: no launcher, flag false,
// handles 0), sets m_progFileName from "ProgramPath" and m_desktopName to its fixed desktop
// name ("WSDesktop", ...), then
//   - in CreateGPIByIndex, after its own argument checks and with its own lock held (two host
//     threads must never run the sequence on the same slots at once; these routines take no
//     lock and never wait on the manager):
//         HRESULT hr = StartStationProgram(m_launcher);
//         if (FAILED(hr)) return hr;              // nothing handed out
//   - in its final release:
//         EndStationProgram(m_launcher);          // ends only what this manager started
// StartStationProgram is the manager-side sequence: AtemptCreateWhileZerroOrNotOk on the slot,
// StartExeFile on copies of the two handles, and on success the copies stored back. A program
// this manager started that still runs counts as running, whatever its name; the handles of an
// earlier run that has ended are closed when a new start is tried, whether it succeeds or not.
// Nothing here terminates a running program. A StartSequenceObserver, when given, is told of
// each step (the WMR200 manager traces them). The single routines stay callable alone.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "classlib/dispatch.h"
#include "classlib/object.h"
#include "classlib/util.h"
#include "core/host_interfaces.h"

// A manager's launcher slots.
struct LauncherSlots {
    cl::ComPtr<ICImprove4UI> m_pImproveUI;  // the launcher this manager uses; null at first
    bool m_bMyExeIsStarted = false;         // the station program counts as running for us
    LONGLONG m_hProcess = 0;                // process we started (launcher's handle); -1 or 0: none
    LONGLONG m_hDesktop = 0;                // desktop we started it on; 0: none
    std::wstring m_progFileName;            // full path of the station program
    std::wstring m_desktopName;             // the manager's fixed desktop name
};

// The steps of the start sequence a caller may watch (a manager that traces its hand-out).
// Called on the starting thread; none may throw.
class StartSequenceObserver {
public:
    // AtemptCreateWhileZerroOrNotOk's result.
    virtual void Probed(HRESULT) noexcept {}
    // StartExeFile is about to run on the slots as they stand.
    virtual void Starting(const LauncherSlots&) noexcept {}
    // StartExeFile failed with this result, which the sequence returns.
    virtual void StartFailed(HRESULT) noexcept {}

protected:
    ~StartSequenceObserver() = default;
};

// The manager-side start sequence (see above). S_OK, or the failing HRESULT.
HRESULT StartStationProgram(LauncherSlots& slots, StartSequenceObserver* observer = nullptr);
// Final release: when the flag is set, a launcher is made sure of and ends the program and
// closes the desktop; the flag follows DeskAndExeTerminate. Without a launcher the program is
// left running.
void EndStationProgram(LauncherSlots& slots);

// Obtains a launcher through the outside object creator into `slot` (null on entry).
HRESULT CreateImprove4UIObject(cl::ComPtr<ICImprove4UI>& slot);
// Makes sure `slot` holds a launcher that answers ReturnSOK; replaces one that does not, once.
HRESULT AtemptCreateWhileZerroOrNotOk(cl::ComPtr<ICImprove4UI>& slot);
// Starts `sProgFileName` on desktop `sDesktopName` unless a process of its file name runs, or
// the process of `hProcess` (the one started last) still does.
HRESULT StartExeFile(bool& bMyExeIsStarted, const std::wstring& sDesktopName,
                     const std::wstring& sProgFileName, LONGLONG& hProcess, LONGLONG& hDesktop,
                     cl::ComPtr<ICImprove4UI>& pImprove4UI);
// True when a process with the file name of `path` runs (file names compared, A-Z folded).
bool IsProcessRunning(const std::wstring& path);
// The text after the last backslash; the whole path without one.
std::wstring GetFileNameFromPath(const std::wstring& path);
// Shell verb "open" on `path`, hidden; the result is ignored.
void ShellOpenHidden(const std::wstring& path);

// The launcher object. Keeps no state between calls: the caller keeps the handles.
class CCImprove4UI
    : public cl::Implements<CCImprove4UI, cl::Dispatch<ICImprove4UI>,
                            cl::Also<IDispatch, cl::Dispatch<ICImprove4UI>>,
                            cl::FreeThreadedMarshaler> {
public:
    static constexpr bool kAggregatable = true;

    HRESULT FinalConstruct() { return AggregateFreeThreadedMarshaler(); }

    STDMETHOD(ForCreateProcess)(BSTR bstrFilePath, BSTR bstrDesktopName,
                                LONGLONG* pExeProcessHandle, LONGLONG* pHDesktop) override;
    STDMETHOD(ReturnSOK)() override;
    STDMETHOD(DeskAndExeTerminate)(LONGLONG lngExeProcessHandle, LONGLONG lngHDesktop,
                                   long* pbMyExeIsStarted) override;
};
