// Host folders kept open between calls, watched for the changes that could move them.
#include "platform/KeptFolders.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <optional>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform::detail {

namespace {

// A child of fork() shares the parent's notifier: what it read the parent would miss. So a
// notifier is used only by the process that made it.
std::atomic<uint64_t> g_forks{0};

void CountFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

// The forks so far; nullopt when they cannot be counted.
std::optional<uint64_t> Forks() {
    static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    return registered ? std::optional<uint64_t>(g_forks.load(std::memory_order_relaxed)) : std::nullopt;
}

// What can take a folder's place, or the place of one on its way: a folder deleted, renamed away
// or renamed onto (only a folder can replace a folder), the watched folder itself moved. Names
// that are not folders come and go without concern, and the kernel's own notes (a watch gone, the
// queue overflowed, the file system unmounted) end the trust too.
constexpr uint32_t kWatched = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

bool Matters(uint32_t mask) {
    return (mask & (IN_ISDIR | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW | IN_UNMOUNT)) != 0;
}

// The file systems whose changes all pass through this kernel, which tells of each.
bool LocalFileSystem(int fd) {
    struct statfs s {};
    if (fstatfs(fd, &s) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case TMPFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// `name` in folder `dirFd`, opened O_PATH as a folder, itself no link.
int OpenFolderIn(int dirFd, const std::string& name) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how));
}

} // namespace

KeptFolders::KeptFolders(std::string deviceDir)
    : m_deviceDir(std::move(deviceDir)), m_prefix(Joined(m_deviceDir, "")) {}

KeptFolders::~KeptFolders() {
    Forget();
}

std::shared_ptr<const HostFd> KeptFolders::Open(const std::string& dir) {
    const bool below = !m_deviceDir.empty() && dir.size() > m_prefix.size() && dir.starts_with(m_prefix);
    if (below && Watching()) {
        Drain();
        // News that forgot the kept folders closed the notifier with them: a new one watches from
        // the folders opened now on.
        if (m_notify >= 0 || Watching()) {
            return Reach(std::string_view(dir).substr(m_prefix.size()));
        }
    }
    ++m_opened;
    return std::make_shared<const HostFd>(OpenWithoutLinks(dir, O_PATH | O_DIRECTORY));
}

bool KeptFolders::Watching() {
    if (m_notify >= 0 && m_forks == Forks()) {
        return true;
    }
    Forget();
    if (m_watchable == Watchable::Unknown) {
        HostFd device(OpenWithoutLinks(m_deviceDir, O_PATH | O_DIRECTORY));
        if (device.Get() < 0) {
            return false; // asked again once the device folder is there
        }
        m_watchable = LocalFileSystem(device.Get()) ? Watchable::Yes : Watchable::No;
    }
    if (m_watchable == Watchable::Yes) {
        m_forks = Forks();
        m_notify = m_forks ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        // A host that gives no notifier (too many of them) is not asked again at every call.
        if (m_notify < 0) {
            m_watchable = Watchable::No;
        }
    }
    return m_notify >= 0;
}

void KeptFolders::Drain() {
    // Room for many events: a read that leaves space for one more of the longest emptied the queue.
    alignas(inotify_event) std::array<char, 16384> events;
    constexpr size_t kLongest = sizeof(inotify_event) + NAME_MAX + 1;
    for (;;) {
        const ssize_t got = read(m_notify, events.data(), events.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                Forget();
            }
            return;
        }
        for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
            inotify_event e;
            std::memcpy(&e, events.data() + at, sizeof e);
            if (Matters(e.mask)) {
                Forget();
                return;
            }
            at += sizeof e + e.len;
        }
        if (static_cast<size_t>(got) + kLongest <= events.size()) {
            return;
        }
    }
}

void KeptFolders::Forget() {
    m_kept.clear();
    if (m_notify >= 0) {
        close(m_notify); // the watches go with it
        m_notify = -1;
    }
}

std::shared_ptr<const HostFd> KeptFolders::Reach(std::string_view below) {
    std::string key(below);
    if (auto it = m_kept.find(key); it != m_kept.end()) {
        return it->second;
    }
    std::shared_ptr<const HostFd> fd;
    if (below.empty()) {
        ++m_opened;
        fd = std::make_shared<const HostFd>(OpenWithoutLinks(m_deviceDir, O_PATH | O_DIRECTORY));
    } else {
        const size_t cut = below.rfind('/');
        const bool top = cut == std::string_view::npos;
        const std::string parentKey(top ? std::string_view() : below.substr(0, cut));
        std::shared_ptr<const HostFd> parent = Reach(parentKey);
        if (parent->Get() < 0) {
            return parent;
        }
        ++m_opened;
        fd = std::make_shared<const HostFd>(
            OpenFolderIn(parent->Get(), std::string(top ? below : below.substr(cut + 1))));
        // A parent that is not kept is not watched: the folders below it are not kept either.
        if (!m_kept.contains(parentKey)) {
            return fd;
        }
    }
    if (fd->Get() < 0) {
        return fd;
    }
    if (m_kept.size() >= kMaxFolders) {
        // Full: start again from the device folder rather than keep a folder whose parents are
        // not kept.
        Forget();
        Watching();
        return fd;
    }
    // Watched before any name is looked up in it: a change to it from then on is told.
    if (Watch(fd->Get())) {
        m_kept.emplace(std::move(key), fd);
    }
    return fd;
}

bool KeptFolders::Watch(int fd) {
    // Through the descriptor's own entry in /proc: the watch sits on the folder that is open, not
    // on whatever its path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return m_notify >= 0 && inotify_add_watch(m_notify, self.c_str(), kWatched) >= 0;
}

} // namespace platform::detail
