// CFile of the class library: a file opened by device path, closed by the destructor.
// Unlike the library's, Write, Seek, GetLength and GetPosition report failure by their result
// instead of throwing: a failed Write is FALSE, the other three give kSeekError.
#pragma once

#include "platform/Files.h"

#include <ctime>

struct CFileStatus {
    std::time_t m_ctime = 0;
    std::time_t m_mtime = 0;
    std::time_t m_atime = 0;
    uint64_t m_size = 0;
    BYTE m_attribute = 0;
    CString m_szFullName;
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };
    static constexpr uint64_t kSeekError = ~uint64_t{0};

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    BOOL Open(CStringView path, UINT flags);
    void Close();
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // Bytes read; fewer than asked at the end of the file, 0 on failure.
    UINT Read(void* buffer, UINT count);
    BOOL Write(const void* buffer, UINT count);
    // New position from the start, or kSeekError.
    uint64_t Seek(int64_t offset, UINT from);
    uint64_t SeekToBegin() { return Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    // The file's length, or kSeekError (also when the file is not open).
    uint64_t GetLength() const;
    // The position from the start, or kSeekError (also when the file is not open).
    uint64_t GetPosition() const;
    BOOL SetLength(uint64_t length);
    const CString& GetFilePath() const { return m_strFileName; }
    HANDLE Handle() const { return m_hFile; }

    // True when the path exists (file or directory), with its status.
    static BOOL GetStatus(CStringView path, CFileStatus& status);
    // As in the library: gives the file the status's times (a time of 0 stays as it is) and its
    // attributes; a read-only file is made writable for the times and read-only again after.
    static BOOL SetStatus(CStringView path, const CFileStatus& status);

private:
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    CString m_strFileName;
};
