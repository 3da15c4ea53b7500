// Open files: CreateFileW with Win32 dispositions and share modes, and the calls on file handles.
#include "platform/Files.h"

#include "platform/Drivers.h"
#include "platform/FilesDetail.h"
#include "platform/FolderListings.h"
#include "platform/HostIo.h"
#include "platform/Session.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The files open in this boot are those behind its handles: share modes apply within one boot.
template <class F> bool AnyOpen(dev_t dev, ino_t ino, F&& pred) {
    for (const std::shared_ptr<FileObject>& file : Session::Current().Handles().ObjectsOf<FileObject>()) {
        std::optional<FileObject::Identity> id = file->HostIdentity();
        if (id && id->dev == dev && id->ino == ino && pred(*file)) {
            return true;
        }
    }
    return false;
}

} // namespace

FileObject::FileObject(int fd, fs::path hostPath, DWORD access, DWORD share, const struct stat* opened)
    : m_fd(fd), m_hostPath(std::move(hostPath)), m_access(access), m_share(share) {
    if (opened != nullptr) {
        m_identity = Identity{opened->st_dev, opened->st_ino};
    }
}

std::optional<FileObject::Identity> FileObject::HostIdentity() {
    struct stat st {};
    if (!m_identity && fstat(m_fd, &st) == 0) {
        m_identity = Identity{st.st_dev, st.st_ino};
    }
    return m_identity;
}

FileObject::~FileObject() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

namespace detail {

bool SharingConflict(dev_t dev, ino_t ino, DWORD access, DWORD share) {
    return AnyOpen(dev, ino, [&](const FileObject& f) {
        return ((access & GENERIC_READ) && !(f.Share() & FILE_SHARE_READ)) ||
               ((access & GENERIC_WRITE) && !(f.Share() & FILE_SHARE_WRITE)) ||
               ((f.Access() & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
               ((f.Access() & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
    });
}

bool IsOpen(dev_t dev, ino_t ino) {
    return AnyOpen(dev, ino, [](const FileObject&) { return true; });
}

} // namespace detail

namespace {

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The file object behind a handle; sets the error for device handles and others.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    HandleTable& handles = Session::Current().Handles();
    std::shared_ptr<FileObject> f = handles.Get<FileObject>(h);
    if (f == nullptr) {
        SetLastError(handles.Get<DeviceHandle>(h) != nullptr ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    }
    return f;
}

// The host's access flags for a file opened with `access` (CREATE_ALWAYS without write access
// still empties the file, so the host file opens for writing).
int HostAccess(DWORD access, bool truncates) {
    bool hostWrite = (access & GENERIC_WRITE) || truncates;
    bool hostRead = (access & GENERIC_READ) || !hostWrite;
    return hostWrite ? (hostRead ? O_RDWR : O_WRONLY) : O_RDONLY;
}

// A FIFO on the host would hold an open until someone writes to it, and the device has no such
// files: files open without waiting, and anything but a regular file is refused. Reads and writes
// of a regular file are the same with the flag as without.
constexpr int kNoWait = O_NONBLOCK;

// Why an existing file `st` may not be opened as asked, or 0.
DWORD OpenRefused(const struct stat& st, bool writes, DWORD access, DWORD share) {
    // Checked here: tests run as root, whom the host never refuses. A file without read permission
    // is one the card cannot read, whoever runs the simulation.
    if (writes && (detail::AttributesOf(st) & FILE_ATTRIBUTE_READONLY)) {
        return ERROR_ACCESS_DENIED;
    }
    if ((access & GENERIC_READ) && !(st.st_mode & S_IRUSR)) {
        return ERROR_ACCESS_DENIED;
    }
    if (detail::SharingConflict(st.st_dev, st.st_ino, access, share)) {
        return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

// Opening a file that is there, neither made nor emptied, when its path holds the names as stored
// and no link: the host opens it in one call, where resolving the path and then opening it costs
// three calls or more. Opening changes nothing on the host, so the checks follow it. nullopt when
// the path is not such a path; the resolution then decides.
std::optional<HANDLE> OpenStoredAsGiven(LPCWSTR name, DWORD access, DWORD share, DWORD disposition) {
    std::optional<std::string> host = detail::EntryHostPath(Session::Current().Fs(), name);
    detail::HostFd fd(host ? detail::OpenWithoutLinks(*host, HostAccess(access, false) | kNoWait) : -1);
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    if (DWORD refused = OpenRefused(st, (access & GENERIC_WRITE) != 0, access, share)) {
        return Fail(refused);
    }
    auto file = std::make_shared<FileObject>(fd.Release(), std::move(*host), access, share, &st);
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : 0);
    return Session::Current().Handles().Add(std::move(file));
}

} // namespace

} // namespace platform

using namespace platform;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void*, DWORD disposition, DWORD, HANDLE) {
    if (name == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DriverTable::IsDeviceName(name)) {
        return OpenDevice(name, access, share);
    }
    if (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS) {
        if (std::optional<HANDLE> h = OpenStoredAsGiven(name, access, share, disposition)) {
            return *h;
        }
    }
    DWORD error = 0;
    std::optional<detail::ResolvedPath> path = detail::ResolvePath(Session::Current().Fs(), name, &error);
    if (!path) {
        return Fail(error);
    }
    const bool exists = path->status.has_value();
    struct stat st {};
    if (exists) {
        st = *path->status;
    }
    if (exists && (!S_ISREG(st.st_mode) || path->kind != detail::PathKind::Entry)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (!exists && !path->folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    int flags = O_CLOEXEC | kNoWait;
    switch (disposition) {
    case CREATE_NEW:
        if (exists) {
            return Fail(ERROR_FILE_EXISTS);
        }
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!(access & GENERIC_WRITE)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        flags |= O_TRUNC;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    bool writes =
        (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (exists) {
        if (DWORD refused = OpenRefused(st, writes, access, share)) {
            return Fail(refused);
        }
    }
    flags |= HostAccess(access, (flags & O_TRUNC) != 0);
    // A file made or emptied is a change the device keeps.
    std::optional<detail::ObservedCall> call;
    if ((!exists && (flags & O_CREAT)) || (exists && (flags & O_TRUNC))) {
        call.emplace(exists ? FileOp::Truncate : FileOp::Create, path->host, 0);
        if (call->Fails()) {
            return Fail(ERROR_WRITE_FAULT);
        }
    }
    // Through the folder the resolution opened, the entry is made or opened in the folder that was
    // resolved, and no link put in its place since is followed.
    const std::string& host = path->host.native();
    const size_t cut = host.rfind('/');
    const int folderFd = path->folderFd ? path->folderFd->Get() : -1;
    int fd = folderFd >= 0 ? openat(folderFd, host.c_str() + cut + 1, flags | O_NOFOLLOW, 0644)
                           : open(host.c_str(), flags, 0644);
    if (fd >= 0 && !exists && (flags & O_CREAT) && path->folder) { // the folder's kept listing learns it
        struct stat now {};
        const bool taken = folderFd >= 0 && fstat(folderFd, &now) == 0;
        Session::Current().Fs().Listings().Added(host.substr(0, cut), *path->folder, host.substr(cut + 1),
                                                 taken ? &now : nullptr);
    }
    if (call) {
        call->Done();
    }
    if (fd < 0) {
        return Fail(errno == EEXIST   ? ERROR_FILE_EXISTS
                    : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                      : ERROR_ACCESS_DENIED);
    }
    auto file = std::make_shared<FileObject>(fd, path->host, access, share, exists ? &st : nullptr);
    // Win32 reports an existing file that CREATE_ALWAYS or OPEN_ALWAYS opened.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : 0);
    return Session::Current().Handles().Add(std::move(file));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void*) {
    if (read != nullptr) {
        *read = 0;
    }
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return FALSE;
    }
    if (!(f->Access() & GENERIC_READ)) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    if (buffer == nullptr && toRead > 0) {
        return FailBool(ERROR_INVALID_PARAMETER);
    }
    if (!Session::Current().Fs().CallAllowed(FileCall::Read, f->HostPath())) {
        return FailBool(ERROR_READ_FAULT);
    }
    detail::ObservedCall call(FileOp::Read, f->HostPath(), toRead);
    if (call.Fails()) {
        return FailBool(ERROR_READ_FAULT);
    }
    std::optional<size_t> done =
        ReadAllAt(f->Fd(), f->Position(), std::span(static_cast<BYTE*>(buffer), toRead));
    if (!done) {
        return FailBool(ERROR_READ_FAULT); // the position stays where the read began
    }
    f->Position() += *done;
    call.Done(std::span(static_cast<BYTE*>(buffer), *done));
    if (read != nullptr) {
        *read = static_cast<DWORD>(*done);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void*) {
    if (written != nullptr) {
        *written = 0;
    }
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return FALSE;
    }
    if (!(f->Access() & GENERIC_WRITE)) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    if (buffer == nullptr && toWrite > 0) {
        return FailBool(ERROR_INVALID_PARAMETER);
    }
    if (!Session::Current().Fs().CallAllowed(FileCall::Write, f->HostPath())) {
        return FailBool(ERROR_WRITE_FAULT);
    }
    detail::ObservedCall call(FileOp::Write, f->HostPath(), toWrite);
    if (call.Fails()) {
        return FailBool(ERROR_WRITE_FAULT);
    }
    if (call.Tears()) {
        WriteAllAt(f->Fd(), f->Position(),
                   std::span(static_cast<const BYTE*>(buffer), static_cast<size_t>(call.Keep())));
        call.Torn();
    }
    size_t done = 0;
    bool ok = WriteAllAt(f->Fd(), f->Position(), std::span(static_cast<const BYTE*>(buffer), toWrite), &done);
    f->Position() += done; // also the bytes written before a failure
    call.Done();
    if (written != nullptr) {
        *written = static_cast<DWORD>(done);
    }
    return ok ? TRUE : FailBool(ERROR_WRITE_FAULT);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return INVALID_SET_FILE_POINTER;
    }
    int64_t offset =
        distanceHigh != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                   static_cast<uint32_t>(distance))
            : static_cast<int64_t>(distance);
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (!Session::Current().Fs().CallAllowed(FileCall::Seek, f->HostPath())) {
        SetLastError(ERROR_READ_FAULT);
        return INVALID_SET_FILE_POINTER;
    }
    // From the start or the position: no call to the host. From the end: its length now.
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(f->Position()) : 0;
    if (whence == SEEK_END) {
        struct stat st {};
        if (fstat(f->Fd(), &st) != 0) {
            SetLastError(ERROR_READ_FAULT);
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
    }
    int64_t to = 0;
    if (__builtin_add_overflow(base, offset, &to) || to < 0) {
        SetLastError(ERROR_INVALID_PARAMETER); // a position before the start
        return INVALID_SET_FILE_POINTER;
    }
    const uint64_t u = static_cast<uint64_t>(to);
    f->Position() = u;
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(u >> 32);
    }
    DWORD low = static_cast<DWORD>(u & 0xFFFFFFFF);
    if (low == INVALID_SET_FILE_POINTER) {
        SetLastError(0); // lets the caller tell this position from a failure
    }
    return low;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    std::shared_ptr<FileObject> f = FileOf(file);
    struct stat st {};
    if (f == nullptr) {
        return INVALID_FILE_SIZE;
    }
    if (fstat(f->Fd(), &st) != 0) {
        SetLastError(ERROR_READ_FAULT);
        return INVALID_FILE_SIZE;
    }
    if (!Session::Current().Fs().CallAllowed(FileCall::Size, f->HostPath())) {
        SetLastError(ERROR_READ_FAULT);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    DWORD low = static_cast<DWORD>(size & 0xFFFFFFFF);
    if (low == INVALID_FILE_SIZE) {
        SetLastError(0);
    }
    return low;
}

BOOL SetEndOfFile(HANDLE file) {
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return FALSE;
    }
    if (!(f->Access() & GENERIC_WRITE)) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    detail::ObservedCall call(FileOp::Truncate, f->HostPath(), 0);
    if (call.Fails()) {
        return FailBool(ERROR_WRITE_FAULT);
    }
    const auto pos = static_cast<off_t>(f->Position());
    // A file that already ends there keeps its length: the host takes longer to cut a file to its
    // own length than to tell it.
    struct stat st {};
    bool ok = pos >= 0 && ((fstat(f->Fd(), &st) == 0 && st.st_size == pos) || ftruncate(f->Fd(), pos) == 0);
    call.Done();
    return ok ? TRUE : FailBool(ERROR_WRITE_FAULT);
}

BOOL FlushFileBuffers(HANDLE file) {
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return FALSE;
    }
    if (fsync(f->Fd()) != 0 && errno != EINVAL) {
        return FailBool(ERROR_WRITE_FAULT);
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return FALSE;
    }
    if (creation != nullptr) {
        *creation = info.ftCreationTime;
    }
    if (access != nullptr) {
        *access = info.ftLastAccessTime;
    }
    if (write != nullptr) {
        *write = info.ftLastWriteTime;
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    std::shared_ptr<FileObject> f = FileOf(file);
    struct stat st {};
    if (f == nullptr) {
        return FALSE;
    }
    if (info == nullptr) {
        return FailBool(ERROR_INVALID_PARAMETER);
    }
    if (fstat(f->Fd(), &st) != 0) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    WIN32_FIND_DATAW data;
    detail::FillFindData(st, u"", &data);
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = data.dwFileAttributes;
    info->ftCreationTime = data.ftCreationTime;
    info->ftLastAccessTime = data.ftLastAccessTime;
    info->ftLastWriteTime = data.ftLastWriteTime;
    info->nFileSizeHigh = data.nFileSizeHigh;
    info->nFileSizeLow = data.nFileSizeLow;
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    const auto index = static_cast<uint64_t>(st.st_ino);
    info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info->nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFF);
    return TRUE;
}

// The host keeps no creation time of its own (the last write stands in for it), so only the access
// and last write times are set; a null time stays as it is.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    std::shared_ptr<FileObject> f = FileOf(file);
    if (f == nullptr) {
        return FALSE;
    }
    if (!(f->Access() & GENERIC_WRITE)) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    auto toTimespec = [](const FILETIME* t) {
        if (t == nullptr) {
            return timespec{0, UTIME_OMIT};
        }
        constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
        uint64_t ticks = (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
        return timespec{static_cast<time_t>(static_cast<int64_t>(ticks / 10000000) - kSecondsFrom1601To1970),
                        static_cast<long>(ticks % 10000000) * 100};
    };
    struct timespec times[2] = {toTimespec(access), toTimespec(write)};
    if (futimens(f->Fd(), times) != 0) {
        return FailBool(ERROR_ACCESS_DENIED);
    }
    return TRUE;
}
