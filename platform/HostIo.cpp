/*
 * Two loops decide when to retry, stop or fail, and the public functions give them a lambda that
 * makes one system call. Each pass hands the lambda the count done so far, from which it derives
 * the pointer, the length left and, for positioned calls, the offset.
 */
#include "platform/HostIo.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

bool HostFd::Close() {
    const int fd = m_fd;
    // Cleared before the close, so a second Close or the destructor cannot close a number the host
    // has since reused.
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

namespace {

// `transfer(done)` moves the bytes from `done` on and returns what read(2) or write(2) would.
template <class Transfer> std::optional<size_t> ReadLoop(size_t size, Transfer transfer) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Bytes read before the failure are not reported, though ReadAll has already moved the
        // file position past them.
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break; // end of file
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

template <class Transfer> bool WriteLoop(size_t size, size_t* written, Transfer transfer) {
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A return of 0 sets no errno, and retrying it could loop forever.
                errno = EIO;
            }
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

// With offset 4096 and 100 bytes done, the next call starts at 4196.
off_t At(uint64_t offset, size_t done) {
    return static_cast<off_t>(offset + done);
}

} // namespace

std::optional<size_t> ReadAll(int fd, std::span<uint8_t> bytes) {
    return ReadLoop(bytes.size(),
                    [&](size_t done) { return ::read(fd, bytes.data() + done, bytes.size() - done); });
}

std::optional<size_t> ReadAllAt(int fd, uint64_t offset, std::span<uint8_t> bytes) {
    return ReadLoop(bytes.size(), [&](size_t done) {
        return ::pread(fd, bytes.data() + done, bytes.size() - done, At(offset, done));
    });
}

bool WriteAll(int fd, std::span<const uint8_t> bytes, size_t* written) {
    return WriteLoop(bytes.size(), written,
                     [&](size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

bool WriteAllAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, size_t* written) {
    return WriteLoop(bytes.size(), written, [&](size_t done) {
        return ::pwrite(fd, bytes.data() + done, bytes.size() - done, At(offset, done));
    });
}

} // namespace platform
