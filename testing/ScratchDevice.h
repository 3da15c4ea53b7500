// A device made by the device maker in a fresh temporary folder and booted on the simulated
// hardware, for tests: the session and hardware live as long as the object, the folder is removed
// with it. Reboot() is the reset switch: a new session and hardware on the same folder.
#pragma once

#include "platform/Session.h"
#include "sim/DeviceMaker.h"
#include "sim/Hardware.h"
#include "testing/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qxtest {

class ScratchDevice {
public:
    // `settings` is written to device.ini before the boot (empty: the maker's file stays).
    explicit ScratchDevice(const sim::DeviceOptions& options = {}, std::string_view settings = {});
    ~ScratchDevice();
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;

    // False when the folder could not be made or its settings are invalid; Error() says why, and
    // nothing is booted.
    bool Ok() const { return m_hardware != nullptr; }
    const std::string& Error() const { return m_error; }

    const std::filesystem::path& Dir() const { return m_dir; }
    platform::Session& Session() { return *m_session; }
    sim::Hardware& Hw() { return *m_hardware; }

    // Ends the boot and boots again on the same folder, with device.ini as it is now.
    bool Reboot();
    // Ends the boot (the folder stays until the object goes).
    void Shutdown();

private:
    bool Boot();

    TempDir m_temp{"qxdevice"};
    std::filesystem::path m_dir;
    std::string m_error;
    std::unique_ptr<platform::Session> m_session;
    std::unique_ptr<sim::Hardware> m_hardware;
};

} // namespace qxtest
