// Files on device paths. The device's file system is the device folder on the host:
//   "\Storage Card" -> card/   (no card/ folder: no card inserted)
//   "\Nand" -> nand/, "\Nand2" -> nand2/, "\Windows" -> windows/, everything else under "\" -> root/
// Names match without regard to case, as on the device, and come back as stored. No device path
// reaches outside the device folder: ".." components and symbolic links that lead out are refused.
// Writes go straight to the host file, so a power cut loses nothing that a write call finished.
#pragma once

#include "platform/Handles.h"
#include "platform/Types.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_DIRECTORY = 267; // RemoveDirectoryW of something that is not a directory

// WIN32_FIND_DATAW as the device lays it out: 560 bytes.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 560);

// BY_HANDLE_FILE_INFORMATION as the device lays it out: 56 bytes.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
    DWORD dwOID;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 56);

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

namespace platform {

// A call on open files that fails as on a failing card or flash: `call` on the host file `host`
// passes `after` times (counted from when the fault is set), then fails `times` times.
enum class FileCall { Read, Write, Seek, Size };
struct FileFault {
    FileCall call = FileCall::Read;
    std::filesystem::path host;
    unsigned after = 0;
    unsigned times = ~0u;
};

// The calls on the device's file system that change or read it, as an observer sees them.
enum class FileOp {
    Create,
    Read,
    Write,
    Truncate,
    Copy,
    Move,
    Delete,
    SetAttributes,
    CreateDirectory,
    RemoveDirectory
};

// What an observer lets a call do: go on, fail (as a failing card or flash does), or tear: write
// the first `keep` bytes and then tell the observer, which does not return (the power went).
struct FileOpVerdict {
    enum class Kind { Proceed, Fail, Tear };
    Kind kind = Kind::Proceed;
    uint64_t keep = 0;
};

// Watches every call that changes or reads the device's files, in the order they happen (the
// simulated device's fault layer). A call made inside another (the reads and writes of a copy) is
// part of that call and is not seen on its own.
class FileOpObserver {
public:
    virtual ~FileOpObserver() = default;
    // Before the call changes or reads anything. `host` is the file (for a copy or move, `other` is
    // where it goes); `bytes` what the call would move.
    virtual FileOpVerdict Begin(FileOp op, const std::filesystem::path& host,
                                const std::filesystem::path* other, uint64_t bytes) = 0;
    // After the call did its work; `data` is what a read brought, which the observer may change.
    virtual void End(std::span<uint8_t> data) = 0;
    // After a torn call wrote its part.
    [[noreturn]] virtual void Torn() = 0;
};

namespace detail {
class FolderListings;
class KeptFolders;
} // namespace detail

// The device's volumes on the host.
class DeviceFs {
public:
    explicit DeviceFs(std::filesystem::path deviceDir);
    ~DeviceFs();
    DeviceFs(const DeviceFs&) = delete;
    DeviceFs& operator=(const DeviceFs&) = delete;

    const std::filesystem::path& DeviceDir() const { return m_deviceDir; }

    // Host path of a device path. The last component need not exist (for creating files); every
    // earlier one is matched against the stored names without regard to case. nullopt when the
    // path is refused (relative, "..", a link out of the device folder, too long) or its volume is
    // not mounted or not inserted.
    std::optional<std::filesystem::path> Resolve(std::u16string_view devicePath) const;

    // Volumes that a driver mounts ("\Nand" while "DSK6:" is active). A volume is reachable when it
    // is mounted and its folder exists; "\Storage Card" is inserted exactly when card/ exists.
    void SetMounted(std::u16string_view mountPoint, bool mounted);
    bool IsMounted(std::u16string_view mountPoint) const;

    // Test API: faults of the calls on open files.
    void AddFault(FileFault fault);
    void ClearFaults() { m_faults.clear(); }
    // False when this call on the open host file is to fail.
    bool CallAllowed(FileCall call, const std::filesystem::path& host);

    // The simulated device's observer of the file calls (none: calls are not watched).
    void SetObserver(std::shared_ptr<FileOpObserver> observer) { m_observer = std::move(observer); }
    FileOpObserver* Observer() const { return m_observer.get(); }
    // Calls in progress, so that calls made inside another are not watched on their own.
    int& ObservedDepth() { return m_observedDepth; }

    // The folder listings kept for matching names without regard to case (FolderListings.h). They
    // are a cache: keeping them changes no result, so a resolution on a const DeviceFs may fill them.
    detail::FolderListings& Listings() const { return *m_listings; }
    // The host folders kept open between resolutions (KeptFolders.h); a cache in the same way.
    detail::KeptFolders& Folders() const { return *m_folders; }

private:
    struct ArmedFault {
        FileFault fault;
        unsigned seen = 0;
    };

    std::filesystem::path m_deviceDir;
    std::vector<std::u16string> m_unmounted;
    std::vector<ArmedFault> m_faults;
    std::shared_ptr<FileOpObserver> m_observer;
    int m_observedDepth = 0;
    std::unique_ptr<detail::FolderListings> m_listings;
    std::unique_ptr<detail::KeptFolders> m_folders;
};

// An open file behind a handle.
class FileObject : public KernelObject {
public:
    // `opened`: the host file's status when the caller took it of the file it opened.
    FileObject(int fd, std::filesystem::path hostPath, DWORD access, DWORD share,
               const struct stat* opened = nullptr);
    ~FileObject() override;
    int Fd() const { return m_fd; }
    DWORD Access() const { return m_access; }
    DWORD Share() const { return m_share; }
    const std::filesystem::path& HostPath() const { return m_hostPath; }
    // The host file behind the handle, which an open descriptor keeps for its whole life: asked of
    // the host once. nullopt when the host cannot tell.
    struct Identity {
        dev_t dev;
        ino_t ino;
    };
    std::optional<Identity> HostIdentity();
    // The handle's file position. Reads and writes go there and move it; a seek only sets it, so
    // that moving or asking for it costs no call to the host. The host's own file offset is not
    // used.
    uint64_t& Position() { return m_position; }

private:
    int m_fd;
    std::filesystem::path m_hostPath;
    DWORD m_access;
    DWORD m_share;
    uint64_t m_position = 0;
    std::optional<Identity> m_identity;
};

// What FindFirstFileW reports for one device path without wildcards (a file, a directory, a volume
// or the device root), or nullopt with the last error set. CFile::GetStatus is built on it.
std::optional<WIN32_FIND_DATAW> FindEntry(std::u16string_view devicePath);

// '*' and '?' matching of a file name as the device does it (no case, "*.*" matches names without a dot).
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name);

} // namespace platform

// Opens a file or, for a name like "NDF1:", a stream driver (Drivers.h).
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);
BOOL DeleteFileW(LPCWSTR name);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName);
BOOL CreateDirectoryW(LPCWSTR name, void* security);
BOOL RemoveDirectoryW(LPCWSTR name);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);
DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD size);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
