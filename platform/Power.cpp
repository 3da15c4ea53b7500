/*
 * Answers a power status query by opening the battery driver, requesting the whole record and
 * copying as much of it as the caller has room for.
 */
#include "platform/Power.h"

#include "platform/Drivers.h"
#include "platform/Files.h"
#include "platform/Handles.h"

#include <algorithm>
#include <array>
#include <cstring>

DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL) {
    if (status == nullptr || length == 0) {
        return 0;
    }
    HANDLE battery = CreateFileW(u"BAT1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (battery == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::array<BYTE, sizeof(SYSTEM_POWER_STATUS_EX2)> record{};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(battery, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, nullptr, 0, record.data(),
                              static_cast<DWORD>(record.size()), &returned, nullptr);
    CloseHandle(battery);
    if (!ok) {
        return 0;
    }
    // A length of 12 gets the first 12 bytes; one of 100 gets the record's 56.
    DWORD n = std::min<DWORD>(length, sizeof(SYSTEM_POWER_STATUS_EX2));
    std::memcpy(status, record.data(), n);
    return n;
}
