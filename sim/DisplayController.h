// "VMC1:", the display controller: the 8-byte display setting (byte 4 the contrast), kept in
// DIR/display.bin and written through; and the touch-panel calibration handed to it at start-up.
// The display side also owns the event "Display_Event_Backlight_Update", which the device sets
// when it gives the backlight back.
#pragma once

#include "platform/Sync.h"
#include "sim/TracedDriver.h"

#include <array>
#include <filesystem>
#include <optional>

namespace platform {
class Session;
}

namespace sim {

constexpr DWORD kVmcGetDisplaySetting = 0x8000220B;
constexpr DWORD kVmcSetDisplaySetting = 0x8000220F;
constexpr DWORD kVmcTouchCalibration = 0x80002097;
constexpr char16_t kBacklightUpdateEvent[] = u"Display_Event_Backlight_Update";

using DisplaySettingBytes = std::array<BYTE, 8>;
constexpr size_t kContrastByte = 4;
// The setting of a device whose display.bin was never written.
constexpr DisplaySettingBytes kDefaultDisplaySetting = {0x01, 0x00, 0x03, 0x00, 50, 0x00, 0x80, 0x00};

class DisplayController : public TracedDriver {
public:
    DisplayController(std::shared_ptr<DriverTrace> trace, platform::Session& session,
                      std::filesystem::path settingFile);

    const DisplaySettingBytes& Setting() const { return m_setting; }
    void SetSetting(const DisplaySettingBytes& setting);
    // The calibration values last handed over, if any.
    const std::optional<std::array<int16_t, 6>>& Calibration() const { return m_calibration; }
    // How often the backlight update event was set.
    int BacklightUpdates() const { return m_updateEvent->setCount; }

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    bool Save() const;

    std::filesystem::path m_file;
    DisplaySettingBytes m_setting = kDefaultDisplaySetting;
    std::optional<std::array<int16_t, 6>> m_calibration;
    std::shared_ptr<platform::EventObject> m_updateEvent;
};

} // namespace sim
