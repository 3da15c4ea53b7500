#include "tools/qxpkg/AtomicFile.h"

#include "platform/HostIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

std::string Reason(const fs::path& path, const std::string& what) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path, std::string* error) {
    platform::HostFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        *error = Reason(path, "cannot open");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path.string() + " is not a regular file";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    std::optional<size_t> done = platform::ReadAll(fd.Get(), bytes);
    if (!done) {
        *error = Reason(path, "cannot read");
        return std::nullopt;
    }
    bytes.resize(*done);
    return bytes;
}

bool WriteFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, std::string* error) {
    if (path.filename().empty() || path.filename() == "." || path.filename() == "..") {
        *error = "'" + path.string() + "' is not a file name";
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *error = path.string() + " is a folder";
        return false;
    }
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // A fresh name beside the target; the file gets the usual permissions through the umask.
    std::string temp;
    int created = -1;
    for (int attempt = 0; created < 0 && attempt < 100; ++attempt) {
        temp = (folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                          std::to_string(attempt)))
                   .string();
        created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (created < 0 && errno != EEXIST) {
            break;
        }
    }
    platform::HostFd fd(created);
    if (fd.Get() < 0) {
        *error = Reason(folder, "cannot create a file in");
        return false;
    }
    bool ok = platform::WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = Reason(path, "cannot write");
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    platform::HostFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        ::fsync(dir.Get());
    }
    return true;
}

} // namespace qxpkg
