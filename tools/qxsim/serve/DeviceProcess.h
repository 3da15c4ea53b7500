// One boot of the device for the live server, in a process of its own: the server tells it what
// the user does (a key, a tap, the card, the AC adapter, the battery) a line at a time, and it tells
// the server what the device shows (each frame, each updater window, the debug output, the end) a
// JSON line at a time. Cutting the power is ending that process with SIGKILL: nothing of the program
// runs after it, and the device folder holds what the cut left, as in the power-cut sweep.
#pragma once

#include "platform/Clock.h"
#include "platform/HostIo.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qxsim {

struct BootRequest {
    std::filesystem::path deviceDir;
    std::filesystem::path screensDir; // where this boot's frames go as PNG files
    platform::Clock::Mode clock = platform::Clock::Mode::Virtual;
    unsigned clockSpeed = 1;    // the real clock this many times as fast
    std::optional<bool> acLine; // the AC adapter and the battery from boot on (none: as device.ini has them)
    std::optional<int> battery;
};

class DeviceProcess {
public:
    // Forks the boot. `onLine` is called on the reader's thread with each JSON line the device
    // sends, and once with an empty line when the process has ended, however it ended.
    static std::unique_ptr<DeviceProcess>
    Start(const BootRequest& request, std::function<void(const std::string&)> onLine, std::string* error);
    ~DeviceProcess(); // cuts the power if it still runs

    // One command line to the device ("key y", "tap 120 40", "card out", "card in", "ac 1",
    // "battery 40"). False when the device no longer reads them.
    bool Send(const std::string& command);
    // The power goes: the process ends at once (SIGKILL), and this waits until it has.
    void Cut();
    // Holds or lets go the device's process (SIGSTOP / SIGCONT): its clock stands still with it.
    void Pause(bool paused);

    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

private:
    DeviceProcess() = default;

    pid_t m_pid = -1;
    std::optional<platform::HostFd> m_commands; // to the device
    std::thread m_reader;                       // reads the events and reaps the process
    std::mutex m_mutex;
    bool m_ended = false;
};

// The device's side, in the forked process: runs the boot, reading commands from `commandFd` and
// writing events to `eventFd`; returns the process's exit status.
int RunLiveBoot(const BootRequest& request, int commandFd, int eventFd);

} // namespace qxsim
