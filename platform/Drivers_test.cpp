/*
 * Exercises the device manager and the opening of stream drivers through the public calls, against
 * the tables of one Session. The fixture adds an active device whose callbacks only count, so a
 * test can tell a call that reached the device from one refused earlier. Device handles travel as
 * 32-bit values in the information record and are turned back into HANDLEs to deactivate. Refusals
 * are told apart by the last error, read before another call can replace it.
 */
#include "platform/Drivers.h"

#include "platform/Files.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace platform;

namespace {

// Open gives the answer fixed at construction and IoControl accepts any code, so a DeviceIoControl
// that fails on an opened handle was refused before it reached the driver.
class Driver : public StreamDriver {
public:
    explicit Driver(bool opens) : m_opens(opens) {}
    bool Open(DWORD, DWORD) override { return m_opens; }
    BOOL IoControl(DWORD, std::span<const BYTE>, std::span<BYTE>, DWORD*) override { return TRUE; }

private:
    bool m_opens;
};

class DriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceRegistration reg;
        reg.legacyName = u"DSK6:";
        reg.deviceKey = u"Drivers\\Builtin\\NandDic";
        reg.deviceName = u"$device\\DSK6";
        // The comma counts the call and then yields true, so activation succeeds.
        reg.activate = [this] { return ++activated, true; };
        reg.deactivate = [this] { ++deactivated; };
        session.Drivers().AddDevice(std::move(reg), true);
    }
    // What a search by legacy name finds first, or nullopt (the last error says why).
    static std::optional<DEVMGR_DEVICE_INFORMATION> Found(std::u16string_view legacyName) {
        DEVMGR_DEVICE_INFORMATION info{};
        // The search checks this size, so it must be set before the call.
        info.dwSize = sizeof info;
        // A view need not end in a null, which the search parameter needs; the copy supplies it.
        const std::u16string name(legacyName);
        HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, name.c_str(), &info);
        if (search == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        EXPECT_TRUE(FindClose(search));
        return info;
    }

    Session session{BootConfig{}};
    int activated = 0;
    int deactivated = 0;
};

// A deactivated device is gone from the device manager until its key activates it again, under a
// new device handle; the old handle deactivates nothing, and an active device is not activated twice.
TEST_F(DriversTest, ADeactivatedDeviceIsGoneUntilItsKeyActivatesItAgain) {
    std::optional<DEVMGR_DEVICE_INFORMATION> found = Found(u"dsk6:");
    ASSERT_TRUE(found);
    EXPECT_EQ(std::u16string(found->szLegacyName), u"DSK6:");
    EXPECT_EQ(std::u16string(found->szDeviceKey), u"Drivers\\Builtin\\NandDic");
    const DWORD first = found->hDevice;

    EXPECT_TRUE(DeactivateDevice(DwordToHandle(first)));
    EXPECT_EQ(deactivated, 1);
    EXPECT_FALSE(Found(u"DSK6:"));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // The device is already inactive: the call fails and the callback count stays at 1.
    EXPECT_FALSE(DeactivateDevice(DwordToHandle(first)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(deactivated, 1);

    HANDLE again = ActivateDeviceEx(u"drivers\\builtin\\nanddic", nullptr, 0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(activated, 1);
    EXPECT_NE(HandleToDword(again), first);
    ASSERT_TRUE(found = Found(u"DSK6:"));
    EXPECT_EQ(found->hDevice, HandleToDword(again));
    // The key of an active device is reported as not found, and the activate callback does not run
    // again.
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\Builtin\\NandDic", nullptr, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(activated, 1);
    // Reactivation must not revive the old value, or its holder could turn off the new activation.
    EXPECT_FALSE(DeactivateDevice(DwordToHandle(first)));
}

// A search lists the devices active when it began, and passes over one deactivated since; a record
// of another size than the device's own is refused.
TEST_F(DriversTest, ASearchPassesOverADeviceDeactivatedSince) {
    DeviceRegistration other;
    other.legacyName = u"DSK7:";
    other.deviceKey = u"Drivers\\Other";
    // This device has no callbacks, so deactivating it below also relies on an empty deactivate
    // function not being called.
    session.Drivers().AddDevice(std::move(other), true);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, u"*", &info);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(info.szLegacyName), u"DSK6:");
    // A second search runs while the first is still open, without disturbing its position.
    std::optional<DEVMGR_DEVICE_INFORMATION> second = Found(u"DSK7:");
    ASSERT_TRUE(second);
    ASSERT_TRUE(DeactivateDevice(DwordToHandle(second->hDevice)));
    EXPECT_FALSE(FindNextDevice(search, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // The failed step leaves the caller's record as it was.
    EXPECT_EQ(std::u16string(info.szLegacyName), u"DSK6:");
    EXPECT_TRUE(FindClose(search));

    DEVMGR_DEVICE_INFORMATION small{};
    // Two bytes short, 1582 instead of 1584, is enough to be refused.
    small.dwSize = sizeof small - 2;
    EXPECT_EQ(FindFirstDevice(DeviceSearchByLegacyName, u"DSK6:", &small), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(session.Handles().OpenCount(), 0u);
}

// A driver that refuses the open (absent or busy) gives no handle.
TEST_F(DriversTest, ADriverThatRefusesTheOpenGivesNoHandle) {
    session.Drivers().Register(u"BKL1:", std::make_shared<Driver>(false));
    session.Drivers().Register(u"PWR1:", std::make_shared<Driver>(true));
    EXPECT_EQ(CreateFileW(u"BKL1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
    EXPECT_EQ(session.Handles().OpenCount(), 0u);
    HANDLE power = CreateFileW(u"pwr1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(power, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeviceIoControl(power, 0x22001C, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(power));
    // The driver would answer TRUE, so the failure comes from the closed handle.
    EXPECT_FALSE(DeviceIoControl(power, 0x22001C, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
