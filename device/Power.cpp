/*
 * Wraps control calls to the power, backlight, battery and display drivers in functions that close
 * their device handle through ScopedHandle. Failures become a fixed return value or, for the power
 * commands, are dropped. The backlight is the part with state between calls: KeepBacklight returns
 * a named event whose existence marks the backlight as held, and ReleaseBacklight gives it up and
 * restores the level kept in g_devCtx.
 */
#include "device/Power.h"

#include "device/DeviceContext.h"
#include "device/ScopedHandle.h"
#include "platform/Drivers.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Power.h"
#include "platform/Sync.h"

#include <optional>

namespace {

constexpr BYTE kBatteryLowFlags = BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL | BATTERY_FLAG_NO_BATTERY;
constexpr BYTE kBatteryLowPercent = 50;

// The caller is not told when the driver is missing or the call fails.
void PowerCommand(DWORD code) {
    ScopedHandle power(CreateFileW(u"PWR1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (power) {
        DeviceIoControl(power.Get(), code, nullptr, 0, nullptr, 0, nullptr, nullptr);
    }
}

HANDLE OpenBacklight() {
    return CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenDisplay() {
    return CreateFileW(u"VMC1:", 0, 0, nullptr, 0, 0, nullptr);
}

// A control call whose input (if any) and output are one 32-bit word each, with a bytes-returned word.
// The output word starts at 0; nullopt when the call failed.
std::optional<DWORD> WordControl(HANDLE device, DWORD code, std::optional<DWORD> input) {
    std::array<BYTE, 4> in{};
    std::array<BYTE, 4> out{};
    platform::WriteLe32(in, 0, input.value_or(0));
    DWORD returned = 0;
    // Without an input word the driver gets a null pointer and length 0, not a word of zero.
    BOOL ok = DeviceIoControl(device, code, input ? in.data() : nullptr, input ? 4 : 0, out.data(), 4,
                              &returned, nullptr);
    return ok ? std::optional<DWORD>(platform::ReadLe32(out, 0)) : std::nullopt;
}

} // namespace

void PwrNormalMode(bool on) {
    PowerCommand(on ? IOCTL_PWR_NORMAL_MODE_ON : IOCTL_PWR_NORMAL_MODE_OFF);
}

void PwrBusAccess(bool on) {
    PowerCommand(on ? IOCTL_PWR_BUS_ACCESS_ON : IOCTL_PWR_BUS_ACCESS_OFF);
}

void PwrFinalControl() {
    PowerCommand(IOCTL_PWR_FINAL_CONTROL);
}

// Returns the driver's output word, which need not be the new level. 0xFFFFFFFF covers both a
// failed open and a failed call.
DWORD SetBacklightLevel(DWORD level) {
    ScopedHandle backlight(OpenBacklight());
    if (!backlight) {
        return 0xFFFFFFFF;
    }
    return WordControl(backlight.Get(), IOCTL_BKL_SET_LEVEL, level).value_or(0xFFFFFFFF);
}

HANDLE KeepBacklight(DWORD value) {
    ScopedHandle backlight(OpenBacklight());
    if (!backlight) {
        return nullptr;
    }
    // CreateEventW also succeeds when the name exists, so GetLastError has to be read before
    // another call can change it. With the backlight opened first, a missing driver leaves no
    // event behind.
    ScopedHandle keep(CreateEventW(nullptr, TRUE, FALSE, u"Display_Event_Backlight_Keep"));
    if (!keep) {
        return nullptr;
    }
    // Another process holds the backlight already: leave the driver alone.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return nullptr;
    }
    // Tests whether the call succeeded, whatever word came back. After a failure the event is
    // closed again; after success the caller owns it.
    return WordControl(backlight.Get(), IOCTL_BKL_KEEP, value) ? keep.Release() : nullptr;
}

void ReleaseBacklight(HANDLE keepEvent) {
    if (keepEvent != nullptr) {
        // Closed before the update signal, so that whoever the signal wakes no longer finds the
        // event held through this handle.
        CloseHandle(keepEvent);
        ScopedHandle update(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Display_Event_Backlight_Update"));
        if (update) {
            EventModify(update.Get(), EVENT_SET);
        }
    }
    // Runs for a null handle too, so the stored level comes back even if no keep was obtained.
    SetBacklightLevel(static_cast<DWORD>(g_devCtx.nBacklightLevel));
}

BOOL IsBatteryLow() {
    SYSTEM_POWER_STATUS_EX2 status{};
    if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0 ||
        status.ACLineStatus != AC_LINE_OFFLINE) {
        return FALSE;
    }
    // An unknown charge of 255 percent lies above the limit, so without a flag it does not count
    // as low.
    return (status.BatteryFlag & kBatteryLowFlags) != 0 || status.BatteryLifePercent <= kBatteryLowPercent;
}

// 0 means that the driver answered 0 or that it could not be asked.
DWORD QueryBatteryLow() {
    ScopedHandle battery(CreateFileW(u"BAT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!battery) {
        return 0;
    }
    return WordControl(battery.Get(), IOCTL_BAT_LOW_BATTERY, std::nullopt).value_or(0);
}

BOOL GetDisplaySetting(DisplaySetting& record) {
    // Cleared before the open, so a failed call leaves zeros and not the caller's old bytes.
    record.fill(0);
    ScopedHandle display(OpenDisplay());
    if (!display) {
        return FALSE;
    }
    return DeviceIoControl(display.Get(), IOCTL_VMC_GET_DISPLAY_SETTING, nullptr, 0, record.data(),
                           static_cast<DWORD>(record.size()), nullptr, nullptr);
}

// Sends the whole record, so a caller that changes one byte reads the others first.
BOOL SetDisplaySetting(const DisplaySetting& record) {
    ScopedHandle display(OpenDisplay());
    if (!display) {
        return FALSE;
    }
    return DeviceIoControl(display.Get(), IOCTL_VMC_SET_DISPLAY_SETTING, record.data(),
                           static_cast<DWORD>(record.size()), nullptr, 0, nullptr, nullptr);
}
