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

std::optional<FileId> IdOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string OutputIsInput(const fs::path& output, const fs::path& input, const std::string& option) {
    std::optional<FileId> out = IdOf(output);
    if (!out || out != IdOf(input)) {
        return {};
    }
    return "-o " + output.string() + " is the input " + (option.empty() ? "" : option + " ") +
           input.string() + ": give another output";
}

std::string FileTypeName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "a special file";
    }
}

namespace {

// The regular file at `path`, open for reading, and its status; a descriptor below 0 with `error`
// set when it is missing, unreadable or not a regular file.
platform::HostFd OpenRegularFile(const fs::path& path, struct stat& st, std::string* error) {
    // The type first, so that a socket (which does not open) and a FIFO are named as such; the
    // open does not wait for a FIFO's writer in case the name changed in between.
    if (::stat(path.c_str(), &st) != 0) {
        *error = Reason(path, "cannot open");
        return platform::HostFd();
    }
    platform::HostFd fd(
        S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1);
    if (S_ISREG(st.st_mode) && (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0)) {
        *error = Reason(path, "cannot open");
        return platform::HostFd();
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path.string() + " is " + FileTypeName(st.st_mode) + ", not a regular file";
        return platform::HostFd();
    }
    return fd;
}

} // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path, std::string* error) {
    struct stat st {};
    platform::HostFd fd = OpenRegularFile(path, st, error);
    if (fd.Get() < 0) {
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

bool ReadFileInPieces(const fs::path& path, const std::function<void(std::span<const uint8_t>)>& piece,
                      std::string* error) {
    struct stat st {};
    platform::HostFd fd = OpenRegularFile(path, st, error);
    if (fd.Get() < 0) {
        return false;
    }
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (;;) {
        std::optional<size_t> got = platform::ReadAll(fd.Get(), buffer);
        if (!got) {
            *error = Reason(path, "cannot read");
            return false;
        }
        if (*got == 0) {
            return true;
        }
        piece(std::span<const uint8_t>(buffer).first(*got));
    }
}

bool WriteFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, std::string* error,
                         const WriteOptions& options) {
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
        created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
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
    if (ok && !options.replace) {
        // A link fails where the name is taken, which a rename would not: nothing is replaced.
        if (::link(temp.c_str(), path.c_str()) != 0) {
            *error = errno == EEXIST ? path.string() + " is there already: it is not replaced"
                                     : Reason(path, "cannot write");
            ::unlink(temp.c_str());
            return false;
        }
        ::unlink(temp.c_str());
    }
    ok = ok && (!options.replace || std::rename(temp.c_str(), path.c_str()) == 0);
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
