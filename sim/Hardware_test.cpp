/*
 * Boots the simulated hardware from scratch device folders and looks at it from two sides: through
 * the platform calls a program makes, and through the driver objects behind device.Hw(). Settings
 * text passed to the scratch device decides what is present and how it behaves, and Reboot starts
 * the same folder again to show what was kept. The platform calls name no device object, so they
 * act on the scratch device that is alive in the test. Further tests cover damaged media,
 * registry-driven mounting of \Nand, trace order and the refusal of malformed requests.
 */
#include "sim/Hardware.h"

#include "platform/Display.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Power.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

namespace fs = std::filesystem;

// True when the device can be opened at this moment. The handle is closed at once, so the check
// leaves nothing open.
bool Opens(const char16_t* name) {
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

// \Nand exists only while the dictionary store DSK6: is active, so querying the folder's
// attributes shows whether it is mounted.
bool NandMounted() {
    return GetFileAttributesW(u"\\Nand") != INVALID_FILE_ATTRIBUTES;
}

TEST(Hardware, EveryDeviceIsPresentByDefault) {
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok()) << device.Error();
    for (std::u16string_view name : kKnownDevices) {
        EXPECT_TRUE(device.Hw().IsPresent(name));
        // A string_view need not end in a NUL, so the name is copied into a string before it is
        // passed as a C string.
        EXPECT_TRUE(Opens(std::u16string(name).c_str())) << std::string(name.begin(), name.end());
    }
    EXPECT_TRUE(NandMounted());
    EXPECT_TRUE(device.Hw().Problems().empty());
    EXPECT_NE(device.Session().Objects().FindEvent(kBacklightUpdateEvent), nullptr);
}

TEST(Hardware, AbsentDevicesDoNotOpen) {
    qxtest::ScratchDevice device(DeviceOptions{}, "absent = BAT1:, I2C2:, DSK6:\n");
    ASSERT_TRUE(device.Ok()) << device.Error();
    EXPECT_FALSE(Opens(u"BAT1:"));
    EXPECT_FALSE(Opens(u"I2C2:"));
    EXPECT_TRUE(Opens(u"I2C1:"));
    EXPECT_FALSE(NandMounted()) << "without its store \\Nand is not there";
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    // An absent store is missing from the device manager's search as well, not only from opens by
    // name.
    EXPECT_EQ(FindFirstDevice(DeviceSearchByLegacyName, u"DSK6:", &info), INVALID_HANDLE_VALUE);

    // SetPresent acts on the running hardware, with no new boot needed.
    device.Hw().SetPresent(u"BAT1:", true);
    EXPECT_TRUE(Opens(u"BAT1:"));
    device.Hw().SetPresent(u"NDF1:", false);
    EXPECT_FALSE(Opens(u"NDF1:"));
}

TEST(Hardware, BrokenFolderBootsWithTheProblemNamed) {
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok());
    // The damage is done to the folder of a booted device; it shows only after the Reboot below,
    // which reads the media again.
    fs::remove(device.Dir() / "nand.img");
    fs::resize_file(device.Dir() / "mcu.bin", 1000);
    // Damaged media do not fail the boot; they are reported in Problems() and the parts concerned
    // stay absent.
    ASSERT_TRUE(device.Reboot());
    // Has to stop the test on a different count, since the next lines index the list. The NAND
    // problem comes before the MCU one.
    ASSERT_EQ(device.Hw().Problems().size(), 2u);
    EXPECT_NE(device.Hw().Problems()[0].find("nand.img is missing"), std::string::npos);
    EXPECT_NE(device.Hw().Problems()[1].find("mcu.bin"), std::string::npos);
    EXPECT_FALSE(Opens(u"NDF1:"));
    EXPECT_FALSE(device.Hw().IsPresent(u"NDF1:"));
    EXPECT_FALSE(device.Hw().Mcu().HasFlash());
}

TEST(Hardware, BatteryStatusFollowsTheSettingsAndTheirTimedChanges) {
    // Each battery_at line gives a time in milliseconds and the values that change then. Values it
    // does not name stay, so the flag remains 0x08 after the change at 5000.
    qxtest::ScratchDevice device(DeviceOptions{},
                                 "battery_percent = 80\nbattery_flag = 0x08\n"
                                 "battery_at = 5000 percent=20 ac=1\nbattery_at = 7000 low=3\n");
    ASSERT_TRUE(device.Ok()) << device.Error();
    // Gives the line status, flag and percentage in that order. The call returns the size it
    // filled, or 0 when it fails.
    auto status = [] {
        SYSTEM_POWER_STATUS_EX2 s{};
        EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), sizeof s);
        return std::array<int, 3>{s.ACLineStatus, s.BatteryFlag, s.BatteryLifePercent};
    };
    // The low-battery report comes from the driver itself, as four little-endian bytes, and not
    // through the power status call.
    auto low = [] {
        HANDLE h = CreateFileW(u"BAT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        std::array<BYTE, 4> out{};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(h, kBatteryLowReport, nullptr, 0, out.data(), 4, &returned, nullptr));
        CloseHandle(h);
        return platform::ReadLe32(out, 0);
    };
    EXPECT_EQ(status(), (std::array<int, 3>{0, 0x08, 80}));
    // Stops one millisecond short of the first change. The next Sleep(1) reaches 5000 exactly,
    // which shows that a change applies from its own time on.
    Sleep(4999);
    EXPECT_EQ(status(), (std::array<int, 3>{0, 0x08, 80}));
    Sleep(1);
    EXPECT_EQ(status(), (std::array<int, 3>{1, 0x08, 20}));
    EXPECT_EQ(low(), 0u);
    // Brings the time to 8000, past the change at 7000.
    Sleep(3000);
    EXPECT_EQ(low(), 3u);
    // With the failure switched on the status call returns 0 instead of the structure's size.
    device.Hw().Battery().FailStatus(true);
    SYSTEM_POWER_STATUS_EX2 s{};
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 0u);
}

TEST(Hardware, DisplaySettingIsKeptAcrossBoots) {
    qxtest::ScratchDevice device(DeviceOptions{.contrast = 120});
    ASSERT_TRUE(device.Ok());
    EXPECT_EQ(device.Hw().Display().Setting()[kContrastByte], 120);
    // Starts from the current bytes and changes only the contrast, so that the comparison after
    // the boot covers the whole setting.
    DisplaySettingBytes changed = device.Hw().Display().Setting();
    changed[kContrastByte] = 50;
    HANDLE h = CreateFileW(u"VMC1:", 0, 0, nullptr, 0, 0, nullptr);
    EXPECT_TRUE(DeviceIoControl(h, kVmcSetDisplaySetting, changed.data(), 8, nullptr, 0, nullptr, nullptr));
    CloseHandle(h);
    // The value must come back from the device folder, because the Reboot sets the hardware up
    // again.
    ASSERT_TRUE(device.Reboot());
    EXPECT_EQ(device.Hw().Display().Setting(), changed);
}

TEST(Hardware, OrientationStartsFromTheSettings) {
    qxtest::ScratchDevice device(DeviceOptions{}, "orientation = 1\n");
    ASSERT_TRUE(device.Ok());
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYORIENTATION;
    // With CDS_TEST and only the orientation field selected, the call reports the current
    // orientation in `mode` and changes nothing.
    ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_90);
    mode.dmDisplayOrientation = DMDO_0;
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr), DISP_CHANGE_SUCCESSFUL);
    // Only the CDS_RESET call counts as a change; the starting orientation and the query are not
    // recorded.
    EXPECT_EQ(device.Hw().Orientation().Changes(), std::vector<DWORD>{DMDO_0});
}

TEST(Hardware, DicStoreUnmountsAndMountsNand) {
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok());
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    // The wildcard search returns the store as its first match. `info` keeps its handle and
    // registry key after the search is closed, and the steps below need both.
    HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, u"*", &info);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(std::u16string(info.szLegacyName), u"DSK6:");
    EXPECT_EQ(std::u16string(info.szDeviceKey), u"Drivers\\Builtin\\NandDic");

    // The structure holds the device handle as a DWORD, which has to be converted back before the
    // call.
    ASSERT_TRUE(DeactivateDevice(platform::DwordToHandle(info.hDevice)));
    EXPECT_FALSE(NandMounted());
    EXPECT_FALSE(Opens(u"DSK6:"));
    // The registry is edited before the activation because the activation reads it: the record
    // checked below holds the DLL name and whether the filter key was there at that moment.
    device.Session().Reg().SetString(kDicStoreKey, u"DLL", u"NandDicW.DLL");
    device.Session().Reg().DeleteKey(kDicStoreFilterKey);
    // Activation goes by registry key, not by the old handle, which belonged to the deactivated
    // device.
    EXPECT_NE(ActivateDeviceEx(info.szDeviceKey, nullptr, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(NandMounted());
    EXPECT_TRUE(Opens(u"DSK6:"));
    // One entry only: the mount made at boot is not in this list.
    ASSERT_EQ(device.Hw().DicStore().Activations().size(), 1u);
    const DicStoreDevice::Activation& a = device.Hw().DicStore().Activations()[0];
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.dll, u"NandDicW.DLL");
    EXPECT_FALSE(a.filterPresent);
}

TEST(Hardware, DicStoreWithoutItsRegistryKeyDoesNotActivate) {
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok());
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    // Only `info` is wanted here, for the handle to deactivate and the key to activate again.
    FindClose(FindFirstDevice(DeviceSearchByLegacyName, u"DSK6:", &info));
    ASSERT_TRUE(DeactivateDevice(platform::DwordToHandle(info.hDevice)));
    // `info` still holds the key's path, so the activation below asks for a key that no longer
    // exists and must leave \Nand unmounted.
    device.Session().Reg().DeleteKey(kDicStoreKey);
    EXPECT_EQ(ActivateDeviceEx(info.szDeviceKey, nullptr, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(NandMounted());
}

TEST(Hardware, TraceKeepsTheOrderAcrossDevices) {
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok());
    // Each device adds three entries, an open, a control request and a close, so the two requests
    // are at 1 and 4 of the six.
    for (const char16_t* name : {u"PWR1:", u"BZR1:"}) {
        HANDLE h = CreateFileW(name, 0, 0, nullptr, 0, 0, nullptr);
        DWORD code = name[0] == u'P' ? kPwrBusAccessOff : kBzrStart;
        EXPECT_TRUE(DeviceIoControl(h, code, nullptr, 0, nullptr, 0, nullptr, nullptr));
        CloseHandle(h);
    }
    const auto& e = device.Hw().Trace().Entries();
    // Guards the fixed indices below.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].device, u"PWR1:");
    EXPECT_EQ(e[1].code, kPwrBusAccessOff);
    EXPECT_EQ(e[2].kind, TraceEntry::Kind::Close);
    EXPECT_EQ(e[4].device, u"BZR1:");
    EXPECT_EQ(device.Hw().Power().BusAccess(), false);
    EXPECT_EQ(device.Hw().Buzzer().StartCommands(), 1);
}

// Requests whose buffers are too short or too long, or whose code the driver does not know (the
// power driver knows five), are refused as a protocol fault, and the smallest well-formed one is
// answered.
TEST(Hardware, DriversCheckTheSizesOfTheirBuffers) {
    // `in` and `out` are buffer sizes in bytes. Cases sit right at the limits: code 0x80002097
    // refuses 11 and 13 bytes of input and takes 12, so a longer buffer is refused too, not just a
    // short one.
    struct Case {
        const char16_t* device;
        DWORD code;
        size_t in;
        size_t out;
        bool ok;
    } cases[] = {
        {u"VMC1:", 0x8000220B, 0, 7, false},  {u"VMC1:", 0x8000220B, 0, 8, true},
        {u"VMC1:", 0x8000220F, 7, 0, false},  {u"VMC1:", 0x8000220F, 8, 0, true},
        {u"VMC1:", 0x80002097, 11, 0, false}, {u"VMC1:", 0x80002097, 13, 0, false},
        {u"VMC1:", 0x80002097, 12, 0, true},  {u"BKL1:", 0x222EE4, 3, 4, false},
        {u"BKL1:", 0x222EE4, 4, 3, false},    {u"BKL1:", 0x222EE4, 4, 4, true},
        {u"BKL1:", 0x222EE8, 3, 4, false},    {u"BAT1:", 0x290428, 0, 3, false},
        {u"BAT1:", 0x290428, 0, 4, true},     {u"BAT1:", 0x00294400, 0, 2, false},
        {u"BAT1:", 0x00294400, 0, 3, true},   {u"PWR1:", 0x220040, 0, 0, false},
        {u"PWR1:", 0x220044, 0, 0, true},
    };
    qxtest::ScratchDevice device;
    ASSERT_TRUE(device.Ok()) << device.Error();
    for (const Case& c : cases) {
        std::string what = std::string(c.device, c.device + 5) + " " + std::to_string(c.code) + " in " +
                           std::to_string(c.in) + " out " + std::to_string(c.out);
        HANDLE h = CreateFileW(c.device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
        // The bytes are a filler; the cases turn on the sizes and codes alone.
        std::vector<BYTE> in(c.in, 0x10);
        std::vector<BYTE> out(c.out);
        DWORD returned = 0;
        // An empty buffer is passed as a null pointer with size 0, as a caller without data would
        // do. The comparison with FALSE turns the BOOL into a bool for `ok`.
        EXPECT_EQ(DeviceIoControl(h, c.code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(c.in),
                                  out.empty() ? nullptr : out.data(), static_cast<DWORD>(c.out), &returned,
                                  nullptr) != FALSE,
                  c.ok)
            << what;
        CloseHandle(h);
    }
    // A refused request changes nothing.
    DWORD level = device.Hw().Backlight().Level();
    HANDLE h = CreateFileW(u"BKL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Level 0x33 in little-endian order. The input is well formed and only the three-byte output
    // is too short, so the driver has to check both sizes before it sets the level.
    std::array<BYTE, 4> in = {0x33, 0, 0, 0};
    std::array<BYTE, 3> out{};
    EXPECT_FALSE(DeviceIoControl(h, 0x222EE4, in.data(), 4, out.data(), 3, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_EQ(device.Hw().Backlight().Level(), level);
}

TEST(Hardware, InvalidSettingsStopTheBoot) {
    // Unlike damaged media, a setting that cannot be parsed fails the boot, and the error names
    // the line of device.ini.
    qxtest::ScratchDevice device(DeviceOptions{}, "battery_percent = lots\n");
    EXPECT_FALSE(device.Ok());
    EXPECT_NE(device.Error().find("device.ini line 1"), std::string::npos) << device.Error();
}

} // namespace
} // namespace sim
