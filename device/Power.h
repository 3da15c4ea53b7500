// The small stream drivers of the device: power, backlight, battery and display controller.
// Each operation opens its device, issues one control call and closes it again.
#pragma once

#include "platform/Types.h"

#include <array>

constexpr DWORD IOCTL_PWR_NORMAL_MODE_OFF = 0x22001C;
constexpr DWORD IOCTL_PWR_NORMAL_MODE_ON = 0x220018;
constexpr DWORD IOCTL_PWR_BUS_ACCESS_OFF = 0x220038;
constexpr DWORD IOCTL_PWR_BUS_ACCESS_ON = 0x220034;
constexpr DWORD IOCTL_PWR_FINAL_CONTROL = 0x220044;
constexpr DWORD IOCTL_BKL_SET_LEVEL = 0x222EE4;
constexpr DWORD IOCTL_BKL_KEEP = 0x222EE8;
constexpr DWORD IOCTL_BAT_LOW_BATTERY = 0x290428;
constexpr DWORD IOCTL_VMC_GET_DISPLAY_SETTING = 0x8000220B;
constexpr DWORD IOCTL_VMC_SET_DISPLAY_SETTING = 0x8000220F;
constexpr DWORD IOCTL_VMC_TOUCH_CALIBRATION = 0x80002097;
constexpr DWORD IOCTL_BZR_START = 0x80002013;

// The display controller's 8-byte setting record; byte 4 is the contrast.
using DisplaySetting = std::array<BYTE, 8>;
constexpr size_t kContrastOffset = 4;

void PwrNormalMode(bool on);
void PwrBusAccess(bool on);
void PwrFinalControl();
DWORD SetBacklightLevel(DWORD level);
HANDLE KeepBacklight(DWORD value);
void ReleaseBacklight(HANDLE keepEvent);
BOOL IsBatteryLow();
DWORD QueryBatteryLow();
BOOL GetDisplaySetting(DisplaySetting& record);
BOOL SetDisplaySetting(const DisplaySetting& record);
