/*
 * Wraps one POSIX file descriptor that a single object owns, with -1 meaning closed. Opening or
 * creating first closes the previous file, and a failed open leaves the object closed. Reads and
 * writes carry their own offset, so callers never seek, and on a closed file they return false.
 */
#include "sim/HostFile.h"

#include "platform/HostIo.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

HostFile::~HostFile() {
    Close();
}

// The source gives up its descriptor, or both destructors would close the same one.
HostFile::HostFile(HostFile&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool HostFile::Open(const std::filesystem::path& path) {
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return m_fd >= 0;
}

bool HostFile::Create(const std::filesystem::path& path) {
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void HostFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

uint64_t HostFile::Size() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool HostFile::Resize(uint64_t size) {
    return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

bool HostFile::ReadAt(uint64_t offset, std::span<uint8_t> bytes) const {
    if (m_fd < 0) {
        return false;
    }
    std::optional<size_t> done = platform::ReadAllAt(m_fd, offset, bytes);
    if (!done) {
        return false;
    }
    // Only the first *done bytes came from the file: if a 512-byte read gets 100, the last 412 are
    // zeroed.
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(*done), bytes.end(), uint8_t{0});
    return true;
}

bool HostFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (m_fd < 0) {
        return false;
    }
    return platform::WriteAllAt(m_fd, offset, bytes);
}

bool HostFile::Sync() {
    return m_fd >= 0 && ::fsync(m_fd) == 0;
}

} // namespace sim
