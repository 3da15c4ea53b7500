// The host folders that path resolutions opened, kept open from one call to the next: a device
// path's folders are then reached without the host walking the path again. A kept folder is used
// only while the kernel (inotify) has told of no rename, deletion or replacement of a folder on
// its way from the device folder, nor of a move of the device folder itself. Each watch is put on
// an open folder before the folder below it is opened, so what is watched is what was opened, and
// the kernel queues its news before the call that made the change returns. Where the host cannot
// watch (no inotify, no /proc, a file system that is not local, the watches used up) nothing is
// kept and every call opens its folder anew, links refused as before. Internal to platform/; one
// per DeviceFs, used by one thread.
#pragma once

#include "platform/FilesDetail.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::detail {

class KeptFolders {
public:
    explicit KeptFolders(std::string deviceDir);
    ~KeptFolders();
    KeptFolders(const KeptFolders&) = delete;
    KeptFolders& operator=(const KeptFolders&) = delete;

    // The folder at host path `dir` (the device folder and names below it, as Joined builds
    // them), opened O_PATH | O_DIRECTORY with no link on its way, the device folder's own path
    // included. Get() is -1, with errno set, when it does not open so.
    std::shared_ptr<const HostFd> Open(const std::string& dir);

    // How many folders the host was asked to open (for tests).
    uint64_t FoldersOpened() const { return m_opened; }

    static constexpr size_t kMaxFolders = 64;

private:
    // True when changes can be watched: the notifier is made if need be.
    bool Watching();
    // Reads what the kernel told since the last call; a change that can move a kept folder
    // forgets them all.
    void Drain();
    void Forget();
    // The folder `below` the device folder ("" for the device folder itself, names joined by '/'):
    // the kept one, or opened through its parent, which is kept and watched first.
    std::shared_ptr<const HostFd> Reach(std::string_view below);
    bool Watch(int fd);

    std::string m_deviceDir;
    std::string m_prefix; // m_deviceDir with the '/' that names below it follow
    int m_notify = -1;
    std::optional<uint64_t> m_forks; // the process's forks when m_notify was made
    // Whether changes below the device folder can be watched: a local file system, a notifier.
    enum class Watchable { Unknown, Yes, No };
    Watchable m_watchable = Watchable::Unknown;
    std::unordered_map<std::string, std::shared_ptr<const HostFd>> m_kept; // each one watched
    uint64_t m_opened = 0;
};

} // namespace platform::detail
