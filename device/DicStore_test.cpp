/*
 * Runs RemountDicStore and DeactivateDeviceByName against a simulated device and checks what they
 * leave in the registry, on the debug channel and in the simulated store's log of activations. The
 * tests start from the session the fixture provides, and several boot again with other settings
 * first. The simulated clock shows which waits took place: 200 ms pass when "\Nand" goes and comes
 * back at once or is not awaited, and DIC_STORE_WAIT_LIMIT is added when one wait runs to its end.
 */
#include "device/DicStore.h"

#include "platform/Files.h"
#include "platform/Registry.h"
#include "testing/DeviceTest.h"

#include <filesystem>

namespace {

constexpr char16_t kDriverKey[] = u"Drivers\\Builtin\\NandDic";
constexpr char16_t kFilterKey[] = u"System\\StorageManager\\Profiles\\NandDic\\Filters\\RoFilter";

bool NandExists() {
    return GetFileAttributesW(u"\\Nand") != INVALID_FILE_ATTRIBUTES;
}

class DicStoreTest : public DeviceTest {
protected:
    platform::Registry& Reg() { return Session().Reg(); }
    std::optional<std::u16string> Dll() { return Reg().GetString(kDriverKey, u"DLL"); }
};

struct RemountCase {
    const char* what;
    sim::DeviceOptions options;
    bool filterKey;
    const char* expectedDll;
    // The text is UTF-16, so "NandDicW.DLL" takes (12 + 1) * 2 = 26 bytes and "Nand05.DLL" takes
    // (10 + 1) * 2 = 22.
    size_t valueBytes; // REG_SZ with its terminator
};

TEST_F(DicStoreTest, RemountSwitchesTheDriverAndDropsTheFilter) {
    const RemountCase cases[] = {
        {"no Nand05.DLL", {}, true, "NandDicW.DLL", 26},
        {"Nand05.DLL present", {.nand05Dll = true}, true, "Nand05.DLL", 22},
        {"filter key already gone", {}, false, "NandDicW.DLL", 26},
    };
    for (const RemountCase& c : cases) {
        SCOPED_TRACE(c.what);
        Boot(c.options);
        if (!c.filterKey) {
            // With the key gone beforehand, the remount has no filter to remove and must still
            // switch the driver and activate the store.
            Reg().DeleteKey(kFilterKey);
        }
        ASSERT_TRUE(NandExists());
        uint64_t start = Now();
        EXPECT_TRUE(RemountDicStore());
        // Widens the name character by character, which is enough because the expected names are
        // plain ASCII.
        std::u16string expected(c.expectedDll, c.expectedDll + std::char_traits<char>::length(c.expectedDll));
        EXPECT_EQ(Dll(), expected);
        std::optional<platform::Registry::Value> raw = Reg().GetValue(kDriverKey, u"DLL");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, REG_SZ);
        ASSERT_EQ(raw->data.size(), c.valueBytes);
        // The OR is zero only when both bytes are zero, so this proves that the terminator was
        // stored with the text.
        EXPECT_EQ(raw->data[c.valueBytes - 2] | raw->data[c.valueBytes - 1], 0);
        EXPECT_FALSE(Reg().KeyExists(kFilterKey));
        EXPECT_TRUE(NandExists());
        EXPECT_EQ(Hw().DicStore().Deactivations(), 1);
        ASSERT_EQ(Hw().DicStore().Activations().size(), 1u);
        const sim::DicStoreDevice::Activation& a = Hw().DicStore().Activations()[0];
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.dll, expected) << "activated with the new driver";
        EXPECT_FALSE(a.filterPresent);
        EXPECT_TRUE(DebugHas(u"ActivateDeviceEx Success"));
        EXPECT_EQ(Now() - start, 200u) << "the store goes and comes back at once";
        // The change is in the device folder's registry: it stays after a reset.
        platform::Registry saved(Dev().Dir() / "registry");
        EXPECT_EQ(saved.GetString(kDriverKey, u"DLL"), expected);
    }
}

TEST_F(DicStoreTest, WithoutNandNothingIsAwaited) {
    // Only the folder behind "\Nand" goes away here. The device "DSK6:" stays, so it is still
    // activated once.
    std::filesystem::remove_all(Dev().Dir() / "nand");
    ASSERT_FALSE(NandExists());
    uint64_t start = Now();
    EXPECT_TRUE(RemountDicStore());
    EXPECT_EQ(Now() - start, 200u);
    EXPECT_EQ(Dll(), u"NandDicW.DLL");
    EXPECT_FALSE(Reg().KeyExists(kFilterKey));
    EXPECT_EQ(Hw().DicStore().Activations().size(), 1u);
}

TEST_F(DicStoreTest, WithoutTheStoreDeviceNothingIsActivated) {
    Boot({}, "absent = DSK6:\n");
    // Mounted by hand, so that "\Nand" exists although no device can be deactivated. A wait for it
    // to go would then show on the clock.
    Session().Fs().SetMounted(u"\\Nand", true);
    uint64_t start = Now();
    EXPECT_TRUE(RemountDicStore());
    EXPECT_EQ(Now() - start, 200u) << "nothing was deactivated, so \\Nand is not awaited";
    EXPECT_TRUE(NandExists());
    EXPECT_TRUE(Hw().DicStore().Activations().empty());
    EXPECT_FALSE(DebugHas(u"ActivateDeviceEx"));
    EXPECT_EQ(Dll(), u"NandDicW.DLL");
}

TEST_F(DicStoreTest, MissingDriverKeyIsReportedAndTheStoreStaysAwayForTheBoundedWait) {
    // Without its key the store is still deactivated but cannot be activated, so "\Nand" goes at
    // once and the wait for its return uses up the limit.
    Reg().DeleteKey(kDriverKey);
    uint64_t start = Now();
    EXPECT_TRUE(RemountDicStore());
    EXPECT_TRUE(DebugHas(u"OpenDeviceKey Error"));
    EXPECT_TRUE(DebugHas(u"ActivateDeviceEx Error"));
    EXPECT_FALSE(NandExists());
    EXPECT_EQ(Now() - start, 200u + DIC_STORE_WAIT_LIMIT) << "polls every 10 ms up to the bound";
}

TEST_F(DicStoreTest, StoreThatNeverUnmountsEndsTheFirstWait) {
    Boot({}, "absent = DSK6:\n");
    Session().Fs().SetMounted(u"\\Nand", true);
    // This device answers to the name "DSK6:" but its deactivation does not unmount "\Nand". The
    // first wait therefore runs to the limit, while the second finds the folder already there, so
    // the limit is counted once.
    platform::DeviceRegistration reg;
    reg.legacyName = u"DSK6:";
    reg.deviceKey = kDriverKey;
    Session().Drivers().AddDevice(std::move(reg), true);
    uint64_t start = Now();
    EXPECT_TRUE(RemountDicStore());
    EXPECT_EQ(Now() - start, 200u + DIC_STORE_WAIT_LIMIT) << "polls every 10 ms up to the bound";
    EXPECT_TRUE(DebugHas(u"ActivateDeviceEx Success"));
}

TEST_F(DicStoreTest, DeactivateByNameComparesTheLegacyNameExactly) {
    DEVMGR_DEVICE_INFORMATION info{};
    // One name differs only in case and the other only by the missing colon; neither may touch the
    // device or `info`.
    EXPECT_FALSE(DeactivateDeviceByName(u"dsk6:", info));
    EXPECT_FALSE(DeactivateDeviceByName(u"DSK6", info));
    EXPECT_TRUE(Hw().DicStore().IsActive());
    EXPECT_EQ(info.dwSize, 0u) << "untouched";
    EXPECT_TRUE(DeactivateDeviceByName(u"DSK6:", info));
    EXPECT_FALSE(Hw().DicStore().IsActive());
    EXPECT_EQ(info.dwSize, sizeof info);
    EXPECT_EQ(std::u16string(info.szDeviceKey), kDriverKey);
    EXPECT_FALSE(NandExists());
    EXPECT_EQ(Session().Handles().OpenCount(), 0u) << "the search is closed";
}

} // namespace
