// Whole reads and writes on a host file descriptor: an interrupted call is retried and a short
// transfer goes on from where it stopped, so a caller sees all of its bytes or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// A host file descriptor closed on every way out.
class HostFd {
public:
    explicit HostFd(int fd = -1) : m_fd(fd) {}
    ~HostFd() { Close(); }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    HostFd(HostFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    HostFd& operator=(HostFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int Get() const { return m_fd; }
    // False when close(2) fails, as it may for a file whose last writes the host could not keep.
    bool Close();

private:
    int m_fd;
};

// Reads until `bytes` is full or the file ends: the count read (short only at the end of the
// file), or nullopt on a failure with errno set. ReadAllAt reads at a file offset and leaves the
// file position alone.
std::optional<size_t> ReadAll(int fd, std::span<uint8_t> bytes);
std::optional<size_t> ReadAllAt(int fd, uint64_t offset, std::span<uint8_t> bytes);

// Writes all of `bytes`: false on a failure with errno set (EIO when the file takes nothing more).
// *written, when given, is the count written either way. WriteAllAt writes at a file offset and
// leaves the file position alone.
bool WriteAll(int fd, std::span<const uint8_t> bytes, size_t* written = nullptr);
bool WriteAllAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, size_t* written = nullptr);

} // namespace platform
