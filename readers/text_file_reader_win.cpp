// The forward reader's file side: the open and the reads of a file through Win32.
#include <windows.h>

#include <new>

#include "readers/text_file_reader.h"

namespace {

class FileBytes final : public nimbrax::SequentialBytes {
public:
    FileBytes(HANDLE file, const std::atomic<bool>* stop) : m_hFile(file), m_stop(stop) {}
    ~FileBytes() override { CloseHandle(m_hFile); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    int Read(uint8_t* out, int count) override {
        if (m_stop && m_stop->load(std::memory_order_relaxed)) return -1;
        DWORD got = 0;
        if (!ReadFile(m_hFile, out, DWORD(count), &got, nullptr)) return -1;
        return int(got);
    }
    void Rewind() override { SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN); }

private:
    HANDLE m_hFile;
    const std::atomic<bool>* m_stop;
};

}  // namespace

CTextFileReader::CTextFileReader(const wchar_t* path, const std::atomic<bool>* stop) {
    HANDLE file = CreateFileW(path ? path : L"", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // No memory for the holder: the file counts as one that cannot be opened.
        m_file.reset(new (std::nothrow) FileBytes(file, stop));
        if (!m_file) CloseHandle(file);
    }
    Open();
}
