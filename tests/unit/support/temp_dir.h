// A private folder for one test's fixture files, removed with its files at the end.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }
    // Writes the bytes exactly as given and returns the file's full path.
    std::wstring Write(const std::wstring& name, std::string_view bytes) const;

private:
    std::wstring m_path;
};

// A Windows handle that holds a file open for writing (sharing reads and writes), as a station
// program does while it rewrites its output.
class HeldOpen {
public:
    explicit HeldOpen(const std::wstring& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE);
    ~HeldOpen();
    bool ok() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

}  // namespace testsupport
