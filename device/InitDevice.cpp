/*
 * Brings the device to its starting state by filling g_devCtx and sending the first hardware
 * commands. The order matters: both configuration records are loaded, then checked and rebuilt
 * where invalid, before the touch calibration is taken from the first one. A buzzer or display
 * that cannot be opened is skipped, and a missing bus leaves an invalid handle in the context.
 */
#include "device/ConfigRecord.h"
#include "device/DeviceContext.h"
#include "device/Power.h"
#include "device/ScopedHandle.h"
#include "platform/Drivers.h"
#include "platform/Files.h"
#include "platform/Window.h"

namespace {

constexpr int32_t kFallbackWidth = 480;
constexpr int32_t kFallbackHeight = 320;
constexpr int32_t kNormalBacklightLevel = 50;

HANDLE OpenI2cBus(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
}

void StartBuzzer() {
    ScopedHandle buzzer(CreateFileW(u"BZR1:", 0, 0, nullptr, 0, 0, nullptr));
    if (buzzer) {
        DeviceIoControl(buzzer.Get(), IOCTL_BZR_START, nullptr, 0, nullptr, 0, nullptr, nullptr);
    }
}

// The display controller gets the stored calibration only when it holds one.
void SendTouchCalibration() {
    const ConfigSector& record = g_devCtx.configRecord;
    // A zero in value 0 or value 3 means that there is no calibration to send; zeros in the other
    // values do not count.
    if (TouchCalibrationValue(record, 0) == 0 || TouchCalibrationValue(record, 3) == 0) {
        return;
    }
    ScopedHandle display(CreateFileW(u"VMC1:", 0, 0, nullptr, 0, 0, nullptr));
    if (display) {
        DeviceIoControl(display.Get(), IOCTL_VMC_TOUCH_CALIBRATION, record.data() + CFG_TOUCH_CAL,
                        static_cast<DWORD>(CFG_TOUCH_CAL_BYTES), nullptr, 0, nullptr, nullptr);
    }
}

} // namespace

void InitDevice() {
    g_devCtx.strModel = u"QX-TM5 ";
    g_devCtx.nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    // Each side falls back on its own: a reported 800 by 0 becomes 800 by 320.
    if (g_devCtx.nScreenWidth == 0) {
        g_devCtx.nScreenWidth = kFallbackWidth;
    }
    g_devCtx.nScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (g_devCtx.nScreenHeight == 0) {
        g_devCtx.nScreenHeight = kFallbackHeight;
    }
    g_devCtx.uPowerOnOffMsg = RegisterWindowMessageW(u"QxPowerOnOff");
    // The bus handles stay open for the life of the process.
    g_devCtx.hI2c1 = OpenI2cBus(u"I2C1:");
    g_devCtx.hI2c2 = OpenI2cBus(u"I2C2:");

    LoadConfigSectors();
    // A sector that could not be read ends up here as an invalid record and is rebuilt too.
    if (!IsConfigRecordValid(g_devCtx.configRecord)) {
        ResetConfigRecord();
    }
    if (!IsConfigRecord2Valid(g_devCtx.configRecord2)) {
        ResetConfigRecord2();
    }

    g_devCtx.nBacklightLevel = kNormalBacklightLevel;
    SetBacklightLevel(static_cast<DWORD>(g_devCtx.nBacklightLevel));
    StartBuzzer();
    SendTouchCalibration();
}
