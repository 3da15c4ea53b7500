/*
 * Takes a non-blocking flock on the folder's own descriptor and turns each failure into an empty
 * lock or a one-line reason.
 */
#include "DeviceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qxsim {

std::unique_ptr<DeviceLock> DeviceLock::Take(const std::filesystem::path& dir, Mode mode,
                                             std::string* error) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // O_DIRECTORY makes a plain file fail with ENOTDIR, so it too gives the empty lock.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::unique_ptr<DeviceLock>(new DeviceLock(-1));
        }
        *error = "cannot open the device folder " + dir.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    // Owns the descriptor before flock is tried, so the failure return needs no close.
    std::unique_ptr<DeviceLock> lock(new DeviceLock(fd));
    int taken = 0;
    do {
        // LOCK_NB fails with EWOULDBLOCK instead of waiting; just an interrupted call is repeated.
        taken = ::flock(fd, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        *error =
            errno == EWOULDBLOCK
                ? dir.string() +
                      " is in use by another qxsim command on it (run, plan, card, put, sweep or serve); "
                      "try again when that has ended"
                : "cannot lock the device folder " + dir.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return lock;
}

} // namespace qxsim
