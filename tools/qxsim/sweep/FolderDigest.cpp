/*
 * Gives one digest for a whole folder tree, so that two trees can be compared by a short string.
 * The entries are listed, sorted and fed to a single hash: the relative path, the kind of entry
 * and, for a file, its bytes and size. Anything but folders and regular files makes it fail, and
 * times and permissions do not count.
 */
#include "tools/qxsim/sweep/FolderDigest.h"

#include "tools/qxsim/sweep/Blake2b.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

using Blake2b256 = Blake2b<crypto_generichash_BYTES>;

bool AddFile(Blake2b256& digest, const fs::path& file, std::string* error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t size = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        digest.Add(buffer.data(), static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    // Kept before `close`, which may change errno.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0) {
        *error = "cannot read " + file.string() + ": " + std::strerror(readError);
        return false;
    }
    // The size after the bytes: the reader does not know it before the end.
    digest.AddNumber(size);
    return true;
}

} // namespace

std::optional<std::string> FolderDigest(const fs::path& dir, std::string* error) {
    // A negative value is the failure; a library already started gives 1 and the work goes on.
    if (sodium_init() < 0) {
        *error = "libsodium cannot start";
        return std::nullopt;
    }
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) {
        *error = "cannot list " + dir.string() + ": " + ec.message();
        return std::nullopt;
    }
    // Directory order is unspecified, so sorting by path makes equal trees give equal digests.
    std::sort(entries.begin(), entries.end(),
              [&](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    Blake2b256 digest;
    for (const fs::path& p : entries) {
        // A link is not followed and so ends in the error below, as does an entry whose status
        // cannot be read.
        const fs::file_status st = fs::symlink_status(p, ec);
        digest.AddField(p.lexically_relative(dir).generic_string());
        if (fs::is_directory(st)) {
            digest.AddField("folder");
        } else if (fs::is_regular_file(st)) {
            digest.AddField("file");
            if (!AddFile(digest, p, error)) {
                return std::nullopt;
            }
        } else {
            *error = p.string() + " is neither a folder nor a regular file";
            return std::nullopt;
        }
    }
    return digest.Hex();
}

} // namespace qxsim::sweep
