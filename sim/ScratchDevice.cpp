/*
 * Builds a device in a new temporary folder, boots it and deletes the folder at the end. A reboot
 * makes session and hardware anew from the same folder, so only what is in its files carries over.
 */
#include "sim/ScratchDevice.h"

#include <cstdlib>
#include <fstream>

namespace sim {

ScratchDevice::ScratchDevice(const DeviceOptions& options, std::string_view settings) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxdevice-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then names the folder made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = "cannot create a temporary folder";
        return;
    }
    m_dir = std::filesystem::path(pattern) / "device";
    if (!MakeDevice(m_dir, options, &m_error)) {
        return;
    }
    // Written before Boot, which loads the settings.
    if (!settings.empty()) {
        std::ofstream(m_dir / "device.ini", std::ios::binary | std::ios::trunc) << settings;
    }
    Boot();
}

ScratchDevice::~ScratchDevice() {
    Shutdown();
    // Empty when no temporary folder was made; otherwise its parent is that folder.
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir.parent_path(), ec);
    }
}

void ScratchDevice::Shutdown() {
    // The hardware was built on the session, so it goes first.
    m_hardware.reset();
    m_session.reset();
}

bool ScratchDevice::Reboot() {
    Shutdown();
    return Boot();
}

bool ScratchDevice::Boot() {
    std::optional<DeviceSettings> settings = DeviceSettings::Load(m_dir, &m_error);
    if (!settings) {
        return false;
    }
    platform::BootConfig config;
    config.deviceDir = m_dir;
    config.screenWidth = settings->screenWidth;
    config.screenHeight = settings->screenHeight;
    config.modulePath = settings->modulePath;
    m_session = std::make_unique<platform::Session>(config);
    m_hardware = std::make_unique<Hardware>(*m_session, m_dir, *settings);
    return true;
}

} // namespace sim
