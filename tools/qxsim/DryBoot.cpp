#include "DryBoot.h"

#include "device/DeviceContext.h"
#include "packages/VersionRecords.h"
#include "platform/Files.h"
#include "platform/HostIo.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "sim/HostFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qxsim {

namespace {

// Copies a file, leaving out the blocks that hold only zeros, so that a sparse NAND image stays
// sparse in the copy. Only the regions the host says hold data are read: the sweep copies a
// device of mostly unwritten NAND for each of its thousands of cases.
bool CopySparse(const fs::path& from, const fs::path& to, std::string* error) {
    struct Source {
        int fd;
        ~Source() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } source{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int in = source.fd;
    sim::HostFile out;
    struct stat st {};
    if (in < 0 && errno == EACCES && ::stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A file the host does not let us read, the device cannot read either: a stand-in of its
        // size, with its mode, shows the device the same.
        return out.Create(to) && out.Resize(static_cast<uint64_t>(st.st_size));
    }
    if (in < 0 || ::fstat(in, &st) != 0) {
        *error = "cannot copy " + from.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot copy " + from.string() + ": it is no longer a regular file";
        return false;
    }
    if (!out.Create(to)) {
        *error =
            "cannot copy " + from.string() + " into the host's temporary folder: " + std::strerror(errno);
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    constexpr size_t kBlock = 1 << 16;
    static const std::vector<uint8_t> zeros(kBlock);
    std::vector<uint8_t> block(kBlock);
    for (uint64_t at = 0; at < size;) {
        // The next region that holds data, [data, hole); a host that cannot tell has data throughout.
        off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;
        }
        off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (data < 0 || hole < 0) {
            data = static_cast<off_t>(at);
            hole = static_cast<off_t>(size);
        }
        const auto end = std::min(static_cast<uint64_t>(hole), size);
        for (uint64_t offset = static_cast<uint64_t>(data); offset < end;) {
            const auto want = static_cast<size_t>(std::min<uint64_t>(kBlock, end - offset));
            const ssize_t got = ::pread(in, block.data(), want, static_cast<off_t>(offset));
            if (got <= 0) {
                *error = "cannot read " + from.string() + ": " +
                         (got < 0 ? std::strerror(errno) : "it ended before its length");
                return false;
            }
            std::span<const uint8_t> bytes(block.data(), static_cast<size_t>(got));
            if (std::memcmp(bytes.data(), zeros.data(), bytes.size()) != 0 && !out.WriteAt(offset, bytes)) {
                *error = "cannot copy " + from.string() +
                         " into the host's temporary folder: " + std::strerror(errno);
                return false;
            }
            offset += bytes.size();
        }
        at = end;
    }
    if (!out.Resize(size)) {
        *error =
            "cannot copy " + from.string() + " into the host's temporary folder: " + std::strerror(errno);
        return false;
    }
    return true;
}

constexpr const char* kNandImage = "nand.img";

// The pages of the open file `fd` of `size` bytes that the host holds as data; every page when
// the host cannot tell.
std::vector<bool> DataPages(int fd, uint64_t size, uint64_t page) {
    std::vector<bool> held((size + page - 1) / page, false);
    for (uint64_t at = 0; at < size;) {
        off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;
        }
        off_t hole = data < 0 ? -1 : ::lseek(fd, data, SEEK_HOLE);
        if (data < 0 || hole < 0) {
            std::fill(held.begin(), held.end(), true);
            break;
        }
        const uint64_t end = std::min(static_cast<uint64_t>(hole), size);
        for (uint64_t p = static_cast<uint64_t>(data) / page; p * page < end; ++p) {
            held[p] = true;
        }
        at = end;
    }
    return held;
}

// A file mapped shared, unmapped on every way out.
class Mapping {
public:
    Mapping(int fd, uint64_t size, int protection)
        : m_size(size), m_at(::mmap(nullptr, size, protection, MAP_SHARED, fd, 0)) {}
    ~Mapping() {
        if (m_at != MAP_FAILED) {
            ::munmap(m_at, m_size);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    uint8_t* Bytes() const { return m_at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m_at); }

private:
    uint64_t m_size;
    void* m_at;
};

// Brings `to`, a copy of `from` that a case has since changed, back to the bytes of `from` in
// place, writing only the pages that differ. Where `from` has a hole, `to` reads zeros, but may
// keep its pages: a sweep worker keeps one NAND image for all of its cases, so the host neither
// fills nor frees the image's pages at each case (with many workers at once those are what
// they wait on one another for). False when it could not; `to` is then to be copied afresh.
bool SyncInPlace(const fs::path& from, const fs::path& to) {
    platform::HostFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    platform::HostFd out(::open(to.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat source {
    }, target{};
    if (in.Get() < 0 || out.Get() < 0 || ::fstat(in.Get(), &source) != 0 ||
        ::fstat(out.Get(), &target) != 0) {
        return false;
    }
    const auto size = static_cast<uint64_t>(source.st_size);
    if (static_cast<uint64_t>(target.st_size) != size && ::ftruncate(out.Get(), source.st_size) != 0) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    constexpr uint64_t kPage = 4096;
    // Only the pages either file holds are looked at, so neither gains pages for its holes.
    const std::vector<bool> inHeld = DataPages(in.Get(), size, kPage);
    const std::vector<bool> outHeld = DataPages(out.Get(), size, kPage);
    Mapping src(in.Get(), size, PROT_READ), dst(out.Get(), size, PROT_READ | PROT_WRITE);
    if (src.Bytes() == nullptr || dst.Bytes() == nullptr) {
        return false;
    }
    static const std::vector<uint8_t> zeros(kPage);
    for (uint64_t p = 0; p < inHeld.size(); ++p) {
        const uint64_t at = p * kPage;
        const auto length = static_cast<size_t>(std::min(kPage, size - at));
        uint8_t* mine = dst.Bytes() + at;
        const uint8_t* theirs = inHeld[p] ? src.Bytes() + at : zeros.data();
        if ((inHeld[p] || outHeld[p]) && std::memcmp(mine, theirs, length) != 0) {
            std::memcpy(mine, theirs, length);
        }
    }
    return true;
}

// The link `link` below `from` made again at `target` below `to`, leading where it leads in `from`:
// a link that names a place inside `from` by its whole path names that place in `to`; any other
// target is kept as it is (a relative one leads to the same place relative to the copy, or out of
// both folders alike).
bool CopyLink(const fs::path& link, const fs::path& from, const fs::path& to, const fs::path& target,
              std::error_code& ec) {
    fs::path leads = fs::read_symlink(link, ec);
    if (ec) {
        return false;
    }
    if (leads.is_absolute()) {
        for (const fs::path& base : {fs::absolute(from, ec).lexically_normal(), fs::canonical(from, ec)}) {
            const fs::path rel = leads.lexically_normal().lexically_relative(base);
            if (!base.empty() && !rel.empty() && *rel.begin() != "..") {
                leads = rel == "." ? to : to / rel;
                break;
            }
        }
        ec.clear();
    }
    fs::create_symlink(leads, target, ec);
    return !ec;
}

// The folder tree under `from` into `to`: folders and regular files, links made again (CopyLink),
// and a FIFO in place of any other kind of file (a FIFO, socket or device file), which the device
// treats alike. With `keptImage`, `to` already holds a NAND image, which is brought to the bytes of
// `from`'s in place.
bool CopyTree(const fs::path& from, const fs::path& to, CardCopy card, std::string* error,
              bool keptImage = false) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, ec), end;
    bool inCard = false;
    for (; !ec && it != end; it.increment(ec)) {
        // Taken from the names alone: a link on the way is not followed.
        const fs::path rel = it->path().lexically_relative(from);
        if (it.depth() == 0) {
            inCard = rel == "card";
            if (inCard && card == CardCopy::Leave) {
                it.disable_recursion_pending();
                continue;
            }
        }
        fs::path target = to / rel;
        const fs::file_status st = it->symlink_status(ec);
        if (ec) {
            break;
        }
        // The copy itself may lie inside the folder when the host's temporary folder does.
        if (fs::is_directory(st) && fs::equivalent(it->path(), to, ec)) {
            it.disable_recursion_pending();
            continue;
        }
        ec.clear();
        // The simulated hardware's files (nand.img, mcu.bin, ...) are opened through a link as
        // through the file itself: the copy holds their bytes, so that nothing reaches the file.
        const bool hardwareFile =
            it.depth() == 0 && fs::is_symlink(st) && fs::is_regular_file(it->status(ec));
        ec.clear();
        if (fs::is_symlink(st) && !hardwareFile) {
            if (!CopyLink(it->path(), from, to, target, ec)) {
                break;
            }
        } else if (fs::is_directory(st)) {
            fs::create_directory(target, ec);
        } else if (fs::is_regular_file(st) || hardwareFile) {
            if (inCard && card == CardCopy::Link) {
                fs::create_hard_link(it->path(), target, ec);
                if (!ec) {
                    continue;
                }
                // Another file system, or one without links: a copy shows the same.
                ec.clear();
            }
            const bool synced =
                keptImage && it.depth() == 0 && rel == kNandImage && SyncInPlace(it->path(), target);
            if (!synced && !CopySparse(it->path(), target, error)) {
                return false;
            }
            fs::permissions(target, fs::status(it->path(), ec).permissions(), ec);
        } else if (::mkfifo(target.c_str(), 0644) == 0) {
            fs::permissions(target, st.permissions(), ec);
        } else {
            ec = std::error_code(errno, std::generic_category());
        }
        if (ec) {
            break;
        }
    }
    if (ec) {
        *error = "cannot read the device folder " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

bool CopyDeviceFolder(const fs::path& from, const fs::path& to, CardCopy card, std::string* error) {
    return CopyTree(from, to, card, error);
}

bool RefreshDeviceFolder(const fs::path& from, const fs::path& to, CardCopy card, std::string* error) {
    std::error_code ec;
    const fs::path image = to / kNandImage;
    const bool kept = fs::is_regular_file(fs::symlink_status(image, ec));
    if (!kept) {
        fs::remove_all(to, ec);
        fs::create_directories(to, ec);
    } else {
        for (const fs::directory_entry& e : fs::directory_iterator(to, ec)) {
            if (e.path() != image) {
                fs::remove_all(e.path(), ec);
            }
            if (ec) {
                break;
            }
        }
    }
    if (ec) {
        *error = "cannot empty the folder " + to.string() + ": " + ec.message();
        return false;
    }
    return CopyTree(from, to, card, error, kept);
}

HostTempFolder::HostTempFolder(std::string_view tag, std::string* error) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder on this host: " + ec.message();
        return;
    }
    std::string pattern = (temp / (std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot create a folder in " + temp.string() + ": " + std::strerror(errno);
        return;
    }
    m_path = pattern;
}

HostTempFolder::~HostTempFolder() {
    std::error_code ec;
    if (!m_path.empty()) {
        fs::remove_all(m_path, ec);
    }
}

std::unique_ptr<DryBoot> DryBoot::Start(const fs::path& dir, bool withCard, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *error = "no device folder at " + dir.string();
        return nullptr;
    }
    std::unique_ptr<DryBoot> boot(new DryBoot(error));
    const fs::path& copy = boot->m_copy.Path();
    if (copy.empty() || !CopyTree(dir, copy, withCard ? CardCopy::Copy : CardCopy::Leave, error)) {
        return nullptr;
    }
    boot->m_device = sim::Device::Boot(copy, sim::RunOptions{}, error);
    if (!boot->m_device) {
        // The reason names the copy; the user knows the folder by the name given.
        std::string shown = dir.string();
        while (shown.size() > 1 && shown.back() == '/') {
            shown.pop_back();
        }
        ReplaceAll(*error, copy.string(), shown);
        return nullptr;
    }
    return boot;
}

DryBoot::~DryBoot() {
    // The boot ends before its folder goes.
    m_device.reset();
}

fs::path DryBoot::HostPath(std::u16string_view devicePath) {
    auto host = m_device->Session().Fs().Resolve(devicePath);
    return host ? *host : fs::path();
}

InstalledVersions ReadInstalledVersions() {
    InitDevice();
    // As the update sequence's first step.
    ::ReadInstalledVersions();
    using platform::WideToUtf8;
    return {WideToUtf8(g_devCtx.strMcuVersion), WideToUtf8(g_devCtx.strDiagVersion),
            WideToUtf8(g_devCtx.strOsVersion),  WideToUtf8(g_devCtx.strDicVersion),
            WideToUtf8(g_devCtx.strDicName),    WideToUtf8(g_devCtx.strPkgPrefix),
            WideToUtf8(g_devCtx.strPkgFolder)};
}

std::string SeriesName(const std::string& dicName) {
    size_t at = dicName.find("series");
    if (at == std::string::npos || at == 0) {
        return dicName;
    }
    std::string name = dicName.substr(0, at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.pop_back();
    }
    return name;
}

} // namespace qxsim
