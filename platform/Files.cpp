// Device paths on the host: volumes, path resolution, wildcards, file times.
#include "platform/Files.h"

#include "platform/FilesDetail.h"
#include "platform/FolderListings.h"
#include "platform/KeptFolders.h"
#include "platform/Session.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace platform {

namespace {

struct Mount {
    std::u16string_view name;
    const char* folder;
};
constexpr Mount kMounts[] = {
    {u"Storage Card", "card"}, {u"Nand", "nand"}, {u"Nand2", "nand2"}, {u"Windows", "windows"}};

const Mount* FindMount(std::u16string_view name) {
    for (const Mount& m : kMounts) {
        if (EqualNoCase(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

std::u16string_view StripLeadingSlash(std::u16string_view s) {
    return !s.empty() && s[0] == u'\\' ? s.substr(1) : s;
}

std::u16string DeviceName(std::string_view stored) {
    return detail::IsAscii(stored) ? std::u16string(stored.begin(), stored.end()) : Utf8ToWide(stored);
}

// Like realpath(), but also follows dangling links, so that a link to a place that does not exist
// yet cannot be used to create a file outside.
std::optional<fs::path> RealPath(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path rel = abs.relative_path();
    std::deque<fs::path> todo(rel.begin(), rel.end());
    fs::path out = abs.root_path();
    int links = 0;
    while (!todo.empty()) {
        fs::path c = todo.front();
        todo.pop_front();
        if (c.empty() || c == ".") {
            continue;
        }
        if (c == "..") {
            out = out.parent_path();
            continue;
        }
        fs::path next = out / c;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            out = next;
            continue;
        }
        fs::path target = fs::read_symlink(next, ec);
        if (ec || ++links > 40) {
            return std::nullopt;
        }
        if (target.is_absolute()) {
            out = target.root_path();
        }
        fs::path targetRel = target.relative_path();
        todo.insert(todo.begin(), targetRel.begin(), targetRel.end());
    }
    return out;
}

} // namespace

DeviceFs::DeviceFs(fs::path deviceDir)
    : m_deviceDir(std::move(deviceDir)), m_listings(std::make_unique<detail::FolderListings>()),
      m_folders(std::make_unique<detail::KeptFolders>(m_deviceDir.native())) {}

DeviceFs::~DeviceFs() = default;

std::optional<fs::path> DeviceFs::Resolve(std::u16string_view devicePath) const {
    DWORD error = 0;
    std::optional<detail::ResolvedPath> r = detail::ResolvePath(*this, devicePath, &error);
    return r ? std::optional<fs::path>(r->host) : std::nullopt;
}

void DeviceFs::SetMounted(std::u16string_view mountPoint, bool mounted) {
    std::u16string_view name = StripLeadingSlash(mountPoint);
    std::erase_if(m_unmounted, [&](const std::u16string& u) { return EqualNoCase(u, name); });
    if (!mounted) {
        m_unmounted.emplace_back(name);
    }
}

bool DeviceFs::IsMounted(std::u16string_view mountPoint) const {
    std::u16string_view name = StripLeadingSlash(mountPoint);
    return std::none_of(m_unmounted.begin(), m_unmounted.end(),
                        [&](const std::u16string& u) { return EqualNoCase(u, name); });
}

void DeviceFs::AddFault(FileFault fault) {
    m_faults.push_back(ArmedFault{std::move(fault)});
}

bool DeviceFs::CallAllowed(FileCall call, const fs::path& host) {
    bool allowed = true;
    for (ArmedFault& f : m_faults) {
        std::error_code ec;
        if (f.fault.call != call || !fs::equivalent(f.fault.host, host, ec)) {
            continue;
        }
        unsigned seen = f.seen++;
        if (seen >= f.fault.after && seen - f.fault.after < f.fault.times) {
            allowed = false;
        }
    }
    return allowed;
}

namespace detail {

bool IsAscii(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string HostName(std::u16string_view name) {
    return IsAscii(name) ? std::string(name.begin(), name.end()) : WideToUtf8(name);
}

std::string Joined(std::string dir, std::string_view name) {
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    dir += name;
    return dir;
}

ObservedCall::ObservedCall(FileOp op, const fs::path& host, uint64_t bytes, const fs::path* other) {
    DeviceFs& dfs = Session::Current().Fs();
    if (dfs.ObservedDepth()++ == 0 && dfs.Observer() != nullptr) {
        m_observer = dfs.Observer();
        m_verdict = m_observer->Begin(op, host, other, bytes);
    }
}

// A call that ends on a way out of its own has ended all the same.
ObservedCall::~ObservedCall() {
    Done();
    --Session::Current().Fs().ObservedDepth();
}

void ObservedCall::Done(std::span<uint8_t> data) {
    if (m_observer != nullptr) {
        FileOpObserver* observer = std::exchange(m_observer, nullptr);
        observer->End(data);
    }
}

void ObservedCall::Torn() {
    m_observer->Torn();
    std::abort(); // the observer's Torn does not return
}

bool IsMountName(std::u16string_view name) {
    return FindMount(name) != nullptr;
}

bool ValidName(std::u16string_view c) {
    if (c.empty() || c.size() >= MAX_PATH || c == u"." || c == u"..") {
        return false;
    }
    return std::none_of(c.begin(), c.end(), [](char16_t ch) {
        return ch < 0x20 || ch == u'/' || ch == u'\\' || ch == u':' || ch == u'*' || ch == u'?' ||
               ch == u'"' || ch == u'<' || ch == u'>' || ch == u'|';
    });
}

std::vector<Volume> ReachableVolumes(const DeviceFs& dfs) {
    std::vector<Volume> out;
    if (dfs.DeviceDir().empty()) {
        return out;
    }
    for (const Mount& m : kMounts) {
        fs::path host = dfs.DeviceDir() / m.folder;
        std::error_code ec;
        if (dfs.IsMounted(m.name) && fs::is_directory(host, ec) && StaysInside(host, dfs.DeviceDir())) {
            out.push_back({std::u16string(m.name), host});
        }
    }
    return out;
}

bool StaysInside(const fs::path& host, const fs::path& deviceDir) {
    std::optional<fs::path> real = RealPath(host);
    std::optional<fs::path> base = RealPath(deviceDir);
    if (!real || !base) {
        return false;
    }
    auto [b, r] = std::mismatch(base->begin(), base->end(), real->begin(), real->end());
    return b == base->end() && r != real->end();
}

std::optional<std::vector<std::u16string_view>> SplitDevicePath(std::u16string_view path) {
    if (path.empty() || path[0] != u'\\' || path.size() > MAX_PATH) {
        return std::nullopt;
    }
    std::vector<std::u16string_view> parts;
    std::u16string_view rest = path.substr(1);
    if (!rest.empty() && rest.back() == u'\\') {
        rest.remove_suffix(1); // "\Nand\" names the folder
    }
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, cut);
        if (!ValidName(part)) {
            return std::nullopt;
        }
        parts.push_back(part);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (cut != std::u16string_view::npos && rest.empty()) {
            return std::nullopt; // "\a\\" : an empty component
        }
    }
    return parts;
}

namespace {

// The host folder of a path's first component: its volume's folder, or root/ for the rest of "\".
// nullopt for a volume that is not mounted. *first is the index of the first component below it.
std::optional<std::string> TopFolder(const DeviceFs& dfs, std::u16string_view part, size_t* first) {
    const Mount* m = FindMount(part);
    if (m != nullptr && !dfs.IsMounted(m->name)) {
        return std::nullopt;
    }
    *first = m != nullptr ? 1 : 0;
    return Joined(dfs.DeviceDir().native(), m != nullptr ? m->folder : "root");
}

// `top` and the names below it as given, joined as the host path they lead to.
std::string JoinedAsGiven(std::string top, std::span<const std::u16string_view> names) {
    for (std::u16string_view name : names) {
        top = Joined(std::move(top), HostName(name));
    }
    return top;
}

// The resolution of an entry whose folders below its volume are stored under the names given, none
// of them (nor the volume's folder) a link: the folder kept open since an earlier call, or one walk
// of the host's resolver over the folders, and one look at the last name, where the walk component
// by component costs a call per component.
// nullopt when that does not hold; the walk component by component then decides.
std::optional<ResolvedPath> ResolveFoldersAsGiven(const DeviceFs& dfs, std::string folder,
                                                  std::span<const std::u16string_view> below) {
    folder = JoinedAsGiven(std::move(folder), below.first(below.size() - 1));
    std::shared_ptr<const HostFd> dirFd = dfs.Folders().Open(folder);
    const int fd = dirFd->Get();
    if (fd < 0) {
        return std::nullopt;
    }
    const std::u16string_view last = below.back();
    const std::string exact = HostName(last);
    ResolvedPath out;
    out.kind = PathKind::Entry;
    struct stat lst {};
    std::optional<std::string> stored;
    if (fstatat(fd, exact.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0) {
        stored = exact;
    } else {
        struct stat dir {};
        if (errno != ENOENT || fstat(fd, &dir) != 0) {
            return std::nullopt;
        }
        out.folder = dir;
        stored = dfs.Listings().SearchName(folder, dir, last, &lst);
    }
    if (stored && S_ISLNK(lst.st_mode)) {
        return std::nullopt; // a link is checked where it leads
    }
    out.host = Joined(std::move(folder), stored ? *stored : exact);
    out.name = stored ? DeviceName(*stored) : std::u16string(last);
    if (stored) {
        out.status = lst;
    }
    out.folderFd = std::move(dirFd);
    return out;
}

} // namespace

HostFd::~HostFd() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int OpenWithoutLinks(const std::string& host, int flags) {
    // Hosts without the call (or that forbid it) answer every open the long way.
    static bool unsupported = false;
    if (unsupported) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        unsupported = true;
    }
    return static_cast<int>(fd);
}

std::optional<std::string> EntryHostPath(const DeviceFs& dfs, std::u16string_view devicePath) {
    std::optional<std::vector<std::u16string_view>> parts =
        dfs.DeviceDir().empty() ? std::nullopt : SplitDevicePath(devicePath);
    if (!parts || parts->empty()) {
        return std::nullopt;
    }
    size_t first = 0;
    std::optional<std::string> top = TopFolder(dfs, (*parts)[0], &first);
    if (!top || first == parts->size()) {
        return std::nullopt;
    }
    return JoinedAsGiven(std::move(*top), std::span(*parts).subspan(first));
}

std::optional<ResolvedPath> ResolvePath(const DeviceFs& dfs, std::u16string_view path, DWORD* error) {
    *error = ERROR_PATH_NOT_FOUND;
    std::optional<std::vector<std::u16string_view>> split =
        dfs.DeviceDir().empty() ? std::nullopt : SplitDevicePath(path);
    if (!split) {
        return std::nullopt;
    }
    const std::vector<std::u16string_view>& parts = *split;
    size_t below = 0;
    std::optional<std::string> top = parts.empty() ? std::nullopt : TopFolder(dfs, parts[0], &below);
    // Two names below the top folder or more: one walk over the folders costs less than a look at
    // each.
    if (top && parts.size() >= below + 2) {
        if (std::optional<ResolvedPath> r =
                ResolveFoldersAsGiven(dfs, std::move(*top), std::span(parts).subspan(below))) {
            *error = 0;
            return r;
        }
    }
    ResolvedPath out;
    size_t first = 0;
    if (parts.empty()) {
        out.kind = PathKind::DeviceRoot;
        out.host = dfs.DeviceDir() / "root";
        *error = 0;
        return out;
    }
    // Below the device folder only a symbolic link can lead out (the components are plain names):
    // a path whose every component is no link stays inside, and one with a link is checked whole.
    bool link = false;
    std::string host; // out.host as it is built
    // What the host has at `host`, links followed: nothing (nullopt) or its status.
    std::optional<struct stat> status;
    auto take = [&](const struct stat& lst) {
        status = lst;
        if (S_ISLNK(lst.st_mode)) {
            link = true;
            struct stat st {};
            status = stat(host.c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt;
        }
    };
    auto isDirectory = [&] { return status && S_ISDIR(status->st_mode); };
    if (const Mount* m = FindMount(parts[0])) {
        host = Joined(dfs.DeviceDir().native(), m->folder);
        struct stat lst {};
        if (lstat(host.c_str(), &lst) == 0) {
            take(lst);
        }
        if (!dfs.IsMounted(m->name) || !isDirectory()) {
            *error = parts.size() == 1 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return std::nullopt;
        }
        out.kind = PathKind::VolumeRoot;
        out.name = m->name;
        first = 1;
    } else {
        host = Joined(dfs.DeviceDir().native(), "root");
        struct stat lst {};
        if (lstat(host.c_str(), &lst) == 0) {
            take(lst);
        }
    }
    bool present = true; // every component so far exists on the host
    for (size_t i = first; i < parts.size(); ++i) {
        std::optional<std::string> stored;
        struct stat lst {};
        if (present && isDirectory()) {
            if (i + 1 == parts.size()) {
                out.folder = status;
            }
            stored = dfs.Listings().StoredName(host, *status, parts[i], &lst);
        }
        present = stored.has_value();
        host = Joined(std::move(host), stored ? *stored : HostName(parts[i]));
        out.name = stored ? DeviceName(*stored) : std::u16string(parts[i]);
        out.kind = PathKind::Entry;
        status.reset();
        if (present) {
            take(lst);
        }
    }
    out.host = std::move(host);
    if (link && !StaysInside(out.host, dfs.DeviceDir())) {
        *error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    out.status = status;
    *error = 0;
    return out;
}

DWORD AttributesOf(const struct stat& st) {
    DWORD a = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(st.st_mode)) {
        return a | FILE_ATTRIBUTE_DIRECTORY;
    }
    return a != 0 ? a : FILE_ATTRIBUTE_ARCHIVE;
}

FILETIME ToFileTime(const struct timespec& t) {
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    int64_t ticks = (static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000 + t.tv_nsec / 100;
    uint64_t u = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFF), static_cast<DWORD>(u >> 32)};
}

void FillFindData(const struct stat& st, std::u16string_view name, WIN32_FIND_DATAW* data) {
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = AttributesOf(st);
    // The host keeps no creation time that is portable: the last write stands in for it.
    data->ftCreationTime = ToFileTime(st.st_mtim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    size_t n = std::min(name.size(), MAX_PATH - 1);
    std::copy_n(name.begin(), n, data->cFileName);
    data->cFileName[n] = 0;
}

} // namespace detail

namespace {

bool MatchFrom(std::u16string_view p, std::u16string_view n) {
    size_t pi = 0, ni = 0;
    size_t starP = std::u16string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == u'*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == u'?' || FoldCase(p[pi]) == FoldCase(n[ni]))) {
            ++pi;
            ++ni;
        } else if (starP != std::u16string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') {
        ++pi;
    }
    return pi == p.size();
}

} // namespace

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
    if (MatchFrom(pattern, name)) {
        return true;
    }
    // As on the device, "name.*" also finds "name", and "name." finds "name" (no extension).
    if (name.find(u'.') == std::u16string_view::npos) {
        if (pattern.ends_with(u".*")) {
            return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
        }
        if (pattern.ends_with(u".")) {
            return MatchFrom(pattern.substr(0, pattern.size() - 1), name);
        }
    }
    return false;
}

} // namespace platform

using namespace platform;

DWORD GetModuleFileNameW(void*, WCHAR* buffer, DWORD size) {
    // One module runs on the simulated device: every module handle names it.
    const std::u16string& path = Session::Current().Config().modulePath;
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t n = std::min<size_t>(path.size(), size - 1);
    std::copy_n(path.begin(), n, buffer);
    buffer[n] = 0;
    if (n < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(n);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime) {
    if (fileTime == nullptr || localTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localTime = *fileTime; // the device keeps its clock in UTC
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr || (fileTime->dwHighDateTime & 0x80000000u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    uint64_t seconds = ticks / 10000000;
    int64_t days = static_cast<int64_t>(seconds / 86400);
    uint64_t secOfDay = seconds % 86400;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm); 1601-01-01 is 134774 days before.
    int64_t z = days - 134774 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    systemTime->wHour = static_cast<WORD>(secOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secOfDay % 60);
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}
