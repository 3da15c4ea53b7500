/*
 * Builds the simulated drivers for one boot and keeps the session's driver table in step with
 * which devices count as present. The constructor creates the parts on one shared trace, notes
 * unusable media as problems, then passes each known device name through SetPresent. That method
 * asks DriverFor for the driver and either registers or removes it, while the dictionary store
 * goes through its own Install call. Later changes take the same path, so a device can go away and
 * come back without its driver object being rebuilt.
 */
#include "sim/Hardware.h"

#include "platform/Session.h"
#include "platform/Text.h"

#include <algorithm>

namespace sim {

Hardware::Hardware(platform::Session& session, const std::filesystem::path& deviceDir,
                   const DeviceSettings& settings)
    : m_session(session), m_trace(std::make_shared<DriverTrace>()) {
    m_nand = std::make_shared<NandDriver>(m_trace, deviceDir / "nand.img");
    // The MCU must exist before the two buses, because each bus takes a copy of this pointer; both
    // then talk to the same chip.
    m_mcu = std::make_shared<McuEmulator>(m_trace, deviceDir / "mcu.bin");
    m_mcu->SetFault(settings.mcuFault, settings.mcuFaultEvery);
    m_i2c1 = std::make_shared<I2cBus>(u"I2C1:", m_trace, m_mcu);
    m_i2c2 = std::make_shared<I2cBus>(u"I2C2:", m_trace, m_mcu);
    m_power = std::make_shared<PowerDriver>(m_trace);
    m_backlight = std::make_shared<BacklightDriver>(m_trace);
    m_battery = std::make_shared<BatteryDriver>(m_trace, settings);
    m_display = std::make_shared<DisplayController>(m_trace, session, deviceDir / "display.bin");
    m_buzzer = std::make_shared<BuzzerDriver>(m_trace);
    m_dicStore = std::make_shared<DicStoreDevice>(m_trace);
    m_orientation = std::make_shared<DisplayOrientation>(settings.orientation);

    // An image without one whole sector is reported but still counts as media, so DriverFor goes
    // on returning the NAND driver for it.
    if (!m_nand->HasMedia()) {
        m_problems.push_back((deviceDir / "nand.img").string() +
                             " is missing: the device has no NAND store NDF1:");
    } else if (m_nand->SectorCount() == 0) {
        m_problems.push_back((deviceDir / "nand.img").string() +
                             " holds no whole sector: the NAND store is empty");
    }
    // Unlike the NAND store, the I2C buses stay registered when the MCU has no flash.
    if (!m_mcu->HasFlash()) {
        m_problems.push_back((deviceDir / "mcu.bin").string() +
                             " is missing or shorter than 64 KB: the MCU does not answer");
    }

    session.Drivers().Register(platform::kDisplayDriverName, m_orientation);
    for (std::u16string_view device : kKnownDevices) {
        SetPresent(device, !settings.IsAbsent(device));
    }
}

std::shared_ptr<platform::StreamDriver> Hardware::DriverFor(std::u16string_view device) const {
    auto is = [&](std::u16string_view name) { return platform::EqualNoCase(device, name); };
    if (is(u"NDF1:")) {
        return m_nand->HasMedia() ? m_nand : nullptr;
    }
    if (is(u"I2C1:")) {
        return m_i2c1;
    }
    if (is(u"I2C2:")) {
        return m_i2c2;
    }
    if (is(u"PWR1:")) {
        return m_power;
    }
    if (is(u"BKL1:")) {
        return m_backlight;
    }
    if (is(u"BAT1:")) {
        return m_battery;
    }
    if (is(u"VMC1:")) {
        return m_display;
    }
    if (is(u"BZR1:")) {
        return m_buzzer;
    }
    return nullptr;
}

void Hardware::SetPresent(std::u16string_view device, bool present) {
    // The old entry goes first, so a repeated call cannot list a name twice and a device that
    // turns out to have no driver ends up absent.
    std::erase_if(m_present, [&](const std::u16string& d) { return platform::EqualNoCase(d, device); });
    if (platform::EqualNoCase(device, kDicStoreName)) {
        if (present) {
            m_dicStore->Install(m_session, true);
            m_present.emplace_back(kDicStoreName);
        } else {
            m_dicStore->Install(m_session, false);
        }
        return;
    }
    std::shared_ptr<platform::StreamDriver> driver = DriverFor(device);
    if (present && driver != nullptr) {
        m_session.Drivers().Register(std::u16string(device), driver);
        m_present.emplace_back(device);
    } else {
        m_session.Drivers().Remove(device);
    }
}

bool Hardware::IsPresent(std::u16string_view device) const {
    return std::any_of(m_present.begin(), m_present.end(),
                       [&](const std::u16string& d) { return platform::EqualNoCase(d, device); });
}

} // namespace sim
