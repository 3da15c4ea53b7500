// Internals that Files.cpp, FileHandles.cpp and FileOps.cpp share; not for use outside platform/.
#pragma once

#include "platform/Files.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail {

enum class PathKind {
    DeviceRoot, // "\": the mount folders and the entries of root/
    VolumeRoot, // "\Nand", "\Storage Card", ...
    Entry,      // anything below one of them (need not exist)
};

// A host descriptor, closed when the object goes unless it was released to a new owner first.
class HostFd {
public:
    explicit HostFd(int fd) : m_fd(fd) {}
    ~HostFd();
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct ResolvedPath {
    std::filesystem::path host;
    PathKind kind = PathKind::Entry;
    std::u16string name; // last component: as stored when it exists, else as given ("" for "\")
    // What the host had at `host` as the path was resolved, links followed: nullopt when nothing
    // is there. Not filled for the device root.
    std::optional<struct stat> status;
    // When the last component is not there: the status of the folder that would hold it (links
    // followed) as the resolution found it; nullopt when that folder is not there either. It may
    // also be filled for a component that is there. Never for a volume root or the device root.
    std::optional<struct stat> folder;
    // The folder that holds the last component, open, when the resolution opened it on its way (a
    // path whose folders hold the names as given, none of them a link): a call that makes or opens
    // the entry through it reaches the folder that was resolved.
    std::shared_ptr<const HostFd> folderFd;
};

// Resolves a device path. On failure nullopt with *error = ERROR_PATH_NOT_FOUND (refused, not
// mounted, not inserted) or ERROR_FILE_NOT_FOUND (a volume root that is not there).
std::optional<ResolvedPath> ResolvePath(const DeviceFs& fs, std::u16string_view devicePath, DWORD* error);

// The components of a device path ("\" has none); nullopt for a path the device refuses.
std::optional<std::vector<std::u16string_view>> SplitDevicePath(std::u16string_view devicePath);

// The host path of a device path below a mounted volume (or below "\") with every name as given:
// where the path leads when its names are stored so. nullopt for "\", a volume root, a volume that
// is not mounted and a path the device refuses.
std::optional<std::string> EntryHostPath(const DeviceFs& fs, std::u16string_view devicePath);

// open() of `host` with `flags` that succeeds only when no component of the path, the last one
// included, is a symbolic link; -1 with errno otherwise (ENOSYS on a host without the means).
int OpenWithoutLinks(const std::string& host, int flags);

// Names on the host are UTF-8; most are plain ASCII, which converts byte for byte.
bool IsAscii(std::u16string_view s);
bool IsAscii(std::string_view s);
std::string HostName(std::u16string_view name);
// `dir` and a name below it, joined as fs::path's operator/ joins them. The resolution builds its
// host path as plain text: a path object would split itself into components at every step.
std::string Joined(std::string dir, std::string_view name);

// The volumes that "\" lists now: device name and host folder.
struct Volume {
    std::u16string name;
    std::filesystem::path host;
};
std::vector<Volume> ReachableVolumes(const DeviceFs& fs);
bool IsMountName(std::u16string_view name);
// A name the device's file systems accept: not "." or "..", none of the characters Win32 refuses
// in names ('/' is no separator on the device, so it is refused too).
bool ValidName(std::u16string_view name);

// True when `host`, with every symbolic link followed (also dangling ones), lies inside `deviceDir`.
bool StaysInside(const std::filesystem::path& host, const std::filesystem::path& deviceDir);

// Attributes from the host's mode: READONLY without owner write, DIRECTORY, ARCHIVE for a plain file.
DWORD AttributesOf(const struct stat& st);
FILETIME ToFileTime(const struct timespec& t);
void FillFindData(const struct stat& st, std::u16string_view name, WIN32_FIND_DATAW* data);

// Share modes among the current session's open files. (dev, ino) identify the host file.
bool SharingConflict(dev_t dev, ino_t ino, DWORD access, DWORD share);
bool IsOpen(dev_t dev, ino_t ino);

// One call as the file system's observer sees it: Begin on construction (only for a call that is
// not made inside another), End through Done or at the latest when the call returns.
class ObservedCall {
public:
    ObservedCall(FileOp op, const std::filesystem::path& host, uint64_t bytes,
                 const std::filesystem::path* other = nullptr);
    ~ObservedCall();
    ObservedCall(const ObservedCall&) = delete;
    ObservedCall& operator=(const ObservedCall&) = delete;

    bool Fails() const { return m_verdict.kind == FileOpVerdict::Kind::Fail; }
    bool Tears() const { return m_verdict.kind == FileOpVerdict::Kind::Tear; }
    uint64_t Keep() const { return m_verdict.keep; }
    void Done(std::span<uint8_t> data = {});
    [[noreturn]] void Torn();

private:
    FileOpObserver* m_observer = nullptr;
    FileOpVerdict m_verdict;
};

} // namespace platform::detail
