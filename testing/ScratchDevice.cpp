/*
 * Makes the device folder, then boots it by loading the settings from disk and building the
 * session before the hardware; if making or loading fails, both pointers stay null.
 */
#include "testing/ScratchDevice.h"

#include <fstream>

namespace qxtest {

ScratchDevice::ScratchDevice(const sim::DeviceOptions& options, std::string_view settings) {
    m_dir = m_temp.Path() / "device";
    if (!sim::MakeDevice(m_dir, options, &m_error)) {
        return;
    }
    if (!settings.empty()) {
        // The temporary stream closes at the end of this statement, so Boot() reads the complete
        // file.
        std::ofstream(m_dir / "device.ini", std::ios::binary | std::ios::trunc) << settings;
    }
    Boot();
}

ScratchDevice::~ScratchDevice() {
    Shutdown();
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
    std::optional<sim::DeviceSettings> settings = sim::DeviceSettings::Load(m_dir, &m_error);
    if (!settings) {
        return false;
    }
    m_session = std::make_unique<platform::Session>(settings->BootConfigFor(m_dir));
    m_hardware = std::make_unique<sim::Hardware>(*m_session, m_dir, *settings);
    return true;
}

} // namespace qxtest
