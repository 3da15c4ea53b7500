// The simulated hardware of one boot: every driver the device has, registered in the session's
// driver table, the dictionary store "DSK6:" in its device manager, the display side's event and
// the display orientation. The device folder supplies the media (nand.img, mcu.bin, display.bin)
// and the settings say which devices are absent and how the battery and the MCU behave.
//
// Tests reach each driver through its accessor: its trace, its state and its fault switches.
// A device folder with missing or unusable media still boots: the part concerned is absent and
// Problems() says why.
#pragma once

#include "sim/BacklightDriver.h"
#include "sim/BatteryDriver.h"
#include "sim/BuzzerDriver.h"
#include "sim/DeviceSettings.h"
#include "sim/DicStoreDevice.h"
#include "sim/DisplayController.h"
#include "sim/DisplayOrientation.h"
#include "sim/DriverTrace.h"
#include "sim/I2cBus.h"
#include "sim/McuEmulator.h"
#include "sim/NandDriver.h"
#include "sim/PowerDriver.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Session;
}

namespace sim {

class Hardware {
public:
    Hardware(platform::Session& session, const std::filesystem::path& deviceDir,
             const DeviceSettings& settings);
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    DriverTrace& Trace() { return *m_trace; }
    NandDriver& Nand() { return *m_nand; }
    McuEmulator& Mcu() { return *m_mcu; }
    I2cBus& I2c1() { return *m_i2c1; }
    I2cBus& I2c2() { return *m_i2c2; }
    PowerDriver& Power() { return *m_power; }
    BacklightDriver& Backlight() { return *m_backlight; }
    BatteryDriver& Battery() { return *m_battery; }
    DisplayController& Display() { return *m_display; }
    BuzzerDriver& Buzzer() { return *m_buzzer; }
    DicStoreDevice& DicStore() { return *m_dicStore; }
    DisplayOrientation& Orientation() { return *m_orientation; }

    // Makes a device present or absent from now on (a device name of DeviceSettings::kKnownDevices).
    // A device whose media is missing stays absent.
    void SetPresent(std::u16string_view device, bool present);
    bool IsPresent(std::u16string_view device) const;

    // Why parts of the device folder could not be used, one line each; empty for a sound folder.
    const std::vector<std::string>& Problems() const { return m_problems; }
    // Every protocol fault any driver saw.
    const std::vector<ProtocolFault>& ProtocolFaults() const { return m_trace->Faults(); }

private:
    std::shared_ptr<platform::StreamDriver> DriverFor(std::u16string_view device) const;

    platform::Session& m_session;
    std::shared_ptr<DriverTrace> m_trace;
    std::shared_ptr<NandDriver> m_nand;
    std::shared_ptr<McuEmulator> m_mcu;
    std::shared_ptr<I2cBus> m_i2c1;
    std::shared_ptr<I2cBus> m_i2c2;
    std::shared_ptr<PowerDriver> m_power;
    std::shared_ptr<BacklightDriver> m_backlight;
    std::shared_ptr<BatteryDriver> m_battery;
    std::shared_ptr<DisplayController> m_display;
    std::shared_ptr<BuzzerDriver> m_buzzer;
    std::shared_ptr<DicStoreDevice> m_dicStore;
    std::shared_ptr<DisplayOrientation> m_orientation;
    std::vector<std::u16string> m_present;
    std::vector<std::string> m_problems;
};

} // namespace sim
