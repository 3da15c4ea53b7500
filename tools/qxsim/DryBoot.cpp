#include "DryBoot.h"

#include "device/DeviceContext.h"
#include "packages/VersionRecords.h"
#include "platform/Files.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "sim/HostFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    } source{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    const int in = source.fd;
    sim::HostFile out;
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !out.Create(to)) {
        *error = "cannot copy " + from.string();
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    constexpr size_t kBlock = 1 << 16;
    static const std::vector<uint8_t> zeros(kBlock);
    std::vector<uint8_t> block(kBlock);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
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
                ok = false;
                break;
            }
            std::span<const uint8_t> bytes(block.data(), static_cast<size_t>(got));
            if (std::memcmp(bytes.data(), zeros.data(), bytes.size()) != 0 && !out.WriteAt(offset, bytes)) {
                *error = "cannot copy " + from.string() + " into the host's temporary folder";
                return false;
            }
            offset += bytes.size();
        }
        at = end;
    }
    if (!ok || !out.Resize(size)) {
        *error = "cannot copy " + from.string();
        return false;
    }
    return true;
}

// The folder tree under `from` into `to`: folders and regular files (anything else is not part of a
// device folder and is left out).
bool CopyTree(const fs::path& from, const fs::path& to, CardCopy card, std::string* error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(from, ec), end;
    bool inCard = false;
    for (; !ec && it != end; it.increment(ec)) {
        fs::path rel = fs::relative(it->path(), from, ec);
        if (ec) {
            break;
        }
        if (it.depth() == 0) {
            inCard = rel == "card";
            if (inCard && card == CardCopy::Leave) {
                it.disable_recursion_pending();
                continue;
            }
        }
        fs::path target = to / rel;
        // A link is not part of a device folder; the copy itself may lie inside the folder when
        // the host's temporary folder does.
        if (it->is_symlink(ec) || fs::equivalent(it->path(), to, ec)) {
            it.disable_recursion_pending();
            ec.clear();
            continue;
        }
        if (it->is_directory(ec)) {
            fs::create_directory(target, ec);
        } else if (it->is_regular_file(ec)) {
            if (inCard && card == CardCopy::Link) {
                fs::create_hard_link(it->path(), target, ec);
                if (!ec) {
                    continue;
                }
                // Another file system, or one without links: a copy shows the same.
                ec.clear();
            }
            if (!CopySparse(it->path(), target, error)) {
                return false;
            }
            fs::permissions(target, fs::status(it->path(), ec).permissions(), ec);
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

HostTempFolder::HostTempFolder(std::string_view tag, std::string* error) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder on this host: " + ec.message();
        return;
    }
    std::string pattern = (temp / (std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot create a folder in " + temp.string();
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
