// CFile on the Win32 file calls.
#include "platform/File.h"

namespace {

DWORD ShareMode(UINT flags) {
    // The sharing bits form one field, not separate flags. The modes name what others are denied,
    // while Win32 takes what they are allowed, so denying writes leaves FILE_SHARE_READ.
    switch (flags & 0x70) {
    case CFile::shareExclusive:
        return 0;
    case CFile::shareDenyWrite:
        return FILE_SHARE_READ;
    case CFile::shareDenyRead:
        return FILE_SHARE_WRITE;
    default: // shareDenyNone, shareCompat
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

std::time_t ToTimeT(const FILETIME& ft) {
    // FILETIME counts 100-nanosecond steps from 1601, time_t seconds from 1970; 11644473600
    // seconds lie between. Fractions of a second are lost.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::time_t>(static_cast<int64_t>(ticks / 10000000) - 11644473600);
}

FILETIME ToFileTime(std::time_t t) {
    int64_t ticks = (static_cast<int64_t>(t) + 11644473600) * 10000000;
    // Times before 1601 cannot be expressed and become 0. A time_t of 0 becomes 116444736000000000
    // ticks.
    uint64_t u = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFF), static_cast<DWORD>(u >> 32)};
}

} // namespace

CFile::~CFile() {
    Close();
}

BOOL CFile::Open(CStringView path, UINT flags) {
    // The previous file is closed first, so after a failed open the object holds no file and no
    // name.
    Close();
    DWORD access = 0;
    switch (flags & 0x3) {
    case modeRead:
        access = GENERIC_READ;
        break;
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    case modeReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // modeCreate alone empties an existing file, and modeNoTruncate keeps its contents. Without
    // modeCreate the file must exist, and modeNoTruncate has no effect.
    DWORD disposition =
        (flags & modeCreate) ? ((flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS) : OPEN_EXISTING;
    CString name(path);
    HANDLE h = CreateFileW(name.c_str(), access, ShareMode(flags), nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    m_hFile = h;
    m_strFileName = std::move(name);
    return TRUE;
}

void CFile::Close() {
    // The test lets Close run repeatedly, which Open and the destructor rely on.
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    m_strFileName.clear();
}

UINT CFile::Read(void* buffer, UINT count) {
    DWORD read = 0;
    // A failed read and the end of the file both return 0.
    return ReadFile(m_hFile, buffer, count, &read, nullptr) ? read : 0;
}

BOOL CFile::Write(const void* buffer, UINT count) {
    DWORD written = 0;
    // A short write counts as failure.
    return WriteFile(m_hFile, buffer, count, &written, nullptr) && written == count ? TRUE : FALSE;
}

uint64_t CFile::Seek(int64_t offset, UINT from) {
    // SetFilePointer takes the offset in two halves and returns the new upper half through the
    // same variable. An offset of -1 becomes -1 in both.
    LONG high = static_cast<LONG>(static_cast<uint64_t>(offset) >> 32);
    // A low half of 0xFFFFFFFF is also a valid result, as at position 0x1FFFFFFFF. Only the last
    // error tells it from a failure, so an old error is cleared first; GetLength and GetPosition
    // do the same.
    SetLastError(0);
    DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, from);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
        return kSeekError;
    }
    return (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

uint64_t CFile::GetLength() const {
    DWORD high = 0;
    SetLastError(0);
    DWORD low = GetFileSize(m_hFile, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
        return kSeekError;
    }
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t CFile::GetPosition() const {
    LONG high = 0;
    SetLastError(0);
    // Moving by zero from the current place reports the position without changing it.
    DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
        return kSeekError;
    }
    return (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

// As in the library, the position ends at the new length.
BOOL CFile::SetLength(uint64_t length) {
    // SetEndOfFile cuts or extends at the current position, so the seek must come first.
    if (Seek(static_cast<int64_t>(length), begin) == kSeekError) {
        return FALSE;
    }
    return SetEndOfFile(m_hFile);
}

BOOL CFile::GetStatus(CStringView path, CFileStatus& status) {
    std::optional<WIN32_FIND_DATAW> entry = platform::FindEntry(path);
    if (!entry) {
        return FALSE;
    }
    status.m_ctime = ToTimeT(entry->ftCreationTime);
    status.m_atime = ToTimeT(entry->ftLastAccessTime);
    status.m_mtime = ToTimeT(entry->ftLastWriteTime);
    status.m_size = (static_cast<uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
    // Only the low eight attribute bits fit the status field: 0x2020 is stored as 0x20.
    status.m_attribute = static_cast<BYTE>(entry->dwFileAttributes & 0xFF);
    status.m_szFullName = CString(path);
    return TRUE;
}

BOOL CFile::SetStatus(CStringView path, const CFileStatus& status) {
    CString name(path);
    // A time of 0 means leave that time alone; it is passed to SetFileTime as null.
    const bool times = status.m_mtime != 0 || status.m_atime != 0 || status.m_ctime != 0;
    auto openForTimes = [&] {
        return CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    // Takes over the handle and closes it whether or not the times could be set.
    auto setTimes = [&](HANDLE h) {
        FILETIME created = ToFileTime(status.m_ctime);
        FILETIME accessed = ToFileTime(status.m_atime);
        FILETIME written = ToFileTime(status.m_mtime);
        BOOL ok =
            SetFileTime(h, status.m_ctime != 0 ? &created : nullptr,
                        status.m_atime != 0 ? &accessed : nullptr, status.m_mtime != 0 ? &written : nullptr);
        CloseHandle(h);
        return ok;
    };
    auto setAttributes = [&](DWORD now, BOOL ok) {
        DWORD wanted = status.m_attribute;
        // Attributes are written last and only when they differ, so a wanted read-only attribute
        // cannot block the open that sets the times. An earlier failure still comes back through
        // ok.
        if (wanted != now && !SetFileAttributesW(name.c_str(), wanted)) {
            return FALSE;
        }
        return ok;
    };
    if (times) {
        // A file that opens for writing is there and not read-only: its attributes come from the
        // open file, and the path is looked up once.
        HANDLE h = openForTimes();
        BY_HANDLE_FILE_INFORMATION info;
        if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
            // The argument is evaluated first: the times are set and the handle closed before the
            // attributes change.
            return setAttributes(info.dwFileAttributes, setTimes(h));
        }
        // The file opened but its information could not be read; the handle is released and the
        // path-based way below takes over.
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    DWORD now = GetFileAttributesW(name.c_str());
    if (now == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    // A read-only file does not open for writing: its times are set with the attribute cleared.
    if (times && (now & FILE_ATTRIBUTE_READONLY) != 0) {
        if (!SetFileAttributesW(name.c_str(), now & ~FILE_ATTRIBUTE_READONLY)) {
            return FALSE;
        }
        // Keeps now equal to what is on disk, so read-only is put back if wanted. With 0x21 both
        // present and wanted, the file drops to 0x20, gets its times, and the difference makes
        // setAttributes write 0x21 again.
        now &= ~FILE_ATTRIBUTE_READONLY;
    }
    BOOL ok = TRUE;
    if (times) {
        HANDLE h = openForTimes();
        // If the open fails, the attributes are still applied below, but the result is FALSE.
        ok = h != INVALID_HANDLE_VALUE ? setTimes(h) : FALSE;
    }
    return setAttributes(now, ok);
}
