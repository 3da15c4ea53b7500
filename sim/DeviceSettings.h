// The simulated hardware of a device folder, from DIR/device.ini: one "key = value" per line,
// '#' starts a comment, blank lines are ignored. A missing file means every default. Keys:
//
//   screen_width = 800          screen_height = 480
//   ac_line = 0                 0 on battery, 1 on mains, 255 unknown
//   battery_flag = 0x01         BatteryFlag bits (0x02 low, 0x04 critical, 0x08 charging, 0x80 none)
//   battery_percent = 100       0..100, or 255 for no estimate
//   battery_low_word = 0        what "BAT1:" answers to the low-battery request (non-zero: too low)
//   absent = BAT1:, I2C2:       devices the device does not have (NDF1: I2C1: I2C2: PWR1: BKL1:
//                               BAT1: VMC1: BZR1: DSK6:)
//   mcu_fault = none            none | silent (never answers) | busy (busy for ever) | every:N
//                               (every Nth bus transaction fails)
//   orientation = 0             display orientation at boot (0, 1 = 90, 2 = 180, 4 = 270 degrees)
//   module_path = \Windows\qxupdate.exe   what GetModuleFileNameW reports (UTF-8)
//   battery_at = 5000 percent=20 ac=0 flag=0x02 low=1
//                               from clock time 5000 ms on, the battery reports these values;
//                               any of percent, ac, flag and low may be left out; several lines
//                               may be given, in any order
//
// Numbers are decimal or 0x-prefixed hexadecimal. An unknown key or a bad value is an error that
// names the line.
#pragma once

#include "platform/Session.h"
#include "platform/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The devices a device folder may declare absent.
inline constexpr std::u16string_view kKnownDevices[] = {u"NDF1:", u"I2C1:", u"I2C2:", u"PWR1:", u"BKL1:",
                                                        u"BAT1:", u"VMC1:", u"BZR1:", u"DSK6:"};

// A change of what the battery reports, from a clock time on.
struct BatteryChange {
    uint64_t time = 0;
    std::optional<BYTE> acLine;
    std::optional<BYTE> flag;
    std::optional<BYTE> percent;
    std::optional<DWORD> lowWord;
};

enum class McuFault { None, Silent, Busy, EveryNth };

struct DeviceSettings {
    int screenWidth = 800;
    int screenHeight = 480;
    BYTE acLine = 0;
    BYTE batteryFlag = 0x01;
    BYTE batteryPercent = 100;
    DWORD batteryLowWord = 0;
    std::vector<std::u16string> absent;
    McuFault mcuFault = McuFault::None;
    uint32_t mcuFaultEvery = 0; // N of every:N
    DWORD orientation = 0;
    std::u16string modulePath = u"\\Windows\\qxupdate.exe";
    std::vector<BatteryChange> batteryChanges; // sorted by time

    bool IsAbsent(std::u16string_view device) const;
    // What a boot of the device folder `deviceDir` with these settings starts from.
    platform::BootConfig BootConfigFor(const std::filesystem::path& deviceDir) const;

    // `source` names the text in error messages ("device.ini").
    static std::optional<DeviceSettings> Parse(std::string_view text, std::string_view source,
                                               std::string* error);
    // DIR/device.ini, or the defaults when there is no such file.
    static std::optional<DeviceSettings> Load(const std::filesystem::path& deviceDir, std::string* error);
};

} // namespace sim
