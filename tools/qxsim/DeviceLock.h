// A hold on a device folder for the length of one command, so that two qxsim commands never boot
// or change one device at the same time (two runs would both "update" it).
#pragma once

#include "platform/HostIo.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qxsim {

class DeviceLock {
public:
    // Shared: the command only reads the folder (plan, a sweep of it), and others that only read
    // may run beside it. Exclusive: the command boots or changes the device (run, card, put).
    enum class Mode { Shared, Exclusive };

    // Takes the lock without waiting. A folder that does not exist is not locked (the command then
    // says what is wrong with it): the lock is empty. Null with a one-line reason naming the folder
    // when another qxsim holds it, or when the folder cannot be opened.
    static std::unique_ptr<DeviceLock> Take(const std::filesystem::path& dir, Mode mode, std::string* error);

    // False for the empty lock of a folder that did not exist.
    bool Held() const { return m_fd.Get() >= 0; }

    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    explicit DeviceLock(int fd) : m_fd(fd) {}

    // flock(2) on the folder's own descriptor: nothing is added to the device folder (a plan still
    // changes nothing, the copies and digests of the folder meet nothing that is not the device),
    // and the kernel lets go when the process ends, however it ends.
    platform::HostFd m_fd;
};

} // namespace qxsim
