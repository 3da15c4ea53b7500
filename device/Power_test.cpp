#include "device/Power.h"

#include "platform/Sync.h"
#include "testing/DeviceTest.h"

namespace {

class PowerTest : public DeviceTest {};

struct BatteryCase {
    const char* what;
    BYTE ac, flag, percent;
    BOOL low;
};

TEST_F(PowerTest, BatteryThresholds) {
    // The limit is tried on both sides, at 50 and 51 percent. The last two rows carry a low flag
    // and 10 percent, yet are not low, because the line status must be offline (0) before flags or
    // charge count.
    const BatteryCase cases[] = {
        {"on battery at 50 percent", 0, 0x01, 50, TRUE},
        {"on battery at 51 percent", 0, 0x01, 51, FALSE},
        {"51 percent with the low flag", 0, 0x02, 51, TRUE},
        {"critical flag", 0, 0x04, 90, TRUE},
        {"no battery", 0, 0x80, 90, TRUE},
        {"charging flag only", 0, 0x08, 90, FALSE},
        {"no estimate and no flags", 0, 0x00, 255, FALSE},
        {"on mains with the critical flag", 1, 0x04, 10, FALSE},
        {"line status unknown", 255, 0x02, 10, FALSE},
    };
    for (const BatteryCase& c : cases) {
        Hw().Battery().Set(c.ac, c.flag, c.percent);
        EXPECT_EQ(IsBatteryLow(), c.low) << c.what;
    }
}

TEST_F(PowerTest, BatteryStatusUnavailableIsNotLow) {
    // Flags and charge that would count as low, so FALSE can only come from the failed status
    // call.
    Hw().Battery().Set(0, 0x06, 5);
    Hw().Battery().FailStatus(true);
    EXPECT_FALSE(IsBatteryLow());
    Hw().SetPresent(u"BAT1:", false);
    EXPECT_FALSE(IsBatteryLow());
    EXPECT_EQ(QueryBatteryLow(), 0u);
}

TEST_F(PowerTest, LowBatteryWordComesFromTheDriver) {
    EXPECT_EQ(QueryBatteryLow(), 0u);
    // 7 shows that the driver's word is passed on as it is, not reduced to 0 or 1.
    Boot({}, "battery_low_word = 7\n");
    EXPECT_EQ(QueryBatteryLow(), 7u);
    sim::TraceEntry call = Hw().Battery().Calls().back();
    EXPECT_EQ(call.code, IOCTL_BAT_LOW_BATTERY);
    EXPECT_TRUE(call.input.empty());
    EXPECT_EQ(call.outputSize, 4u);
    EXPECT_TRUE(call.bytesReturnedGiven);
}

// A driver call that fails is no answer: the low-battery word reads as not low, the backlight level as
// -1, and a keep that the driver refused leaves no keep event behind.
TEST_F(PowerTest, FailedDriverCallsAreNoAnswer) {
    Hw().Battery().SetLowWord(7);
    Hw().Battery().FailLowReport(true);
    EXPECT_EQ(QueryBatteryLow(), 0u);

    Hw().Backlight().FailCommands(true);
    EXPECT_EQ(SetBacklightLevel(80), 0xFFFFFFFFu);
    EXPECT_EQ(KeepBacklight(25), nullptr);
    EXPECT_EQ(Session().Objects().FindEvent(u"Display_Event_Backlight_Keep"), nullptr);
    EXPECT_EQ(Hw().Backlight().OpenHandles(), 0u);
    Hw().Backlight().FailCommands(false);
    HANDLE keep = KeepBacklight(25);
    EXPECT_NE(keep, nullptr) << "the refused keep left the event free";
    ReleaseBacklight(keep);
}

TEST_F(PowerTest, PowerCommandsAreSingleCodesWithoutData) {
    // Calls off before on for both pairs, so swapped codes would show up in the recorded order.
    PwrBusAccess(false);
    PwrNormalMode(false);
    PwrBusAccess(true);
    PwrNormalMode(true);
    PwrFinalControl();
    EXPECT_EQ(Hw().Power().Codes(), (std::vector<DWORD>{IOCTL_PWR_BUS_ACCESS_OFF, IOCTL_PWR_NORMAL_MODE_OFF,
                                                        IOCTL_PWR_BUS_ACCESS_ON, IOCTL_PWR_NORMAL_MODE_ON,
                                                        IOCTL_PWR_FINAL_CONTROL}));
    for (const sim::TraceEntry& e : Hw().Power().Calls()) {
        EXPECT_TRUE(e.input.empty());
        EXPECT_EQ(e.outputSize, 0u);
    }
    EXPECT_EQ(Hw().Power().OpenHandles(), 0u);
    Hw().SetPresent(u"PWR1:", false);
    PwrFinalControl();
    // Still the one from before: with the driver gone, the second command is dropped without an
    // error.
    EXPECT_EQ(Hw().Power().FinalControls(), 1);
}

TEST_F(PowerTest, BacklightLevel) {
    // The return value is the driver's answer and differs in meaning from the level set, which is
    // checked separately below.
    EXPECT_EQ(SetBacklightLevel(80), sim::BacklightDriver::kBootLevel) << "the driver's output word";
    EXPECT_EQ(Hw().Backlight().Level(), 80u);
    Hw().SetPresent(u"BKL1:", false);
    EXPECT_EQ(SetBacklightLevel(50), 0xFFFFFFFFu);
}

TEST_F(PowerTest, KeepTwiceSendsOneKeepAndReleaseGivesTheBacklightBack) {
    // The level that ReleaseBacklight restores; the test moves the backlight to 90 before each
    // release so that the return to 50 is visible.
    g_devCtx.nBacklightLevel = 50;
    HANDLE keep = KeepBacklight(25);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(Hw().Backlight().Keep(), 25u);
    // The event from the first call still exists, so the second gets nothing and sends no command
    // to the driver.
    EXPECT_EQ(KeepBacklight(25), nullptr);
    EXPECT_EQ(Hw().Backlight().KeepCommands(), 1);
    EXPECT_EQ(Hw().Backlight().OpenHandles(), 0u);

    SetBacklightLevel(90);
    ReleaseBacklight(keep);
    EXPECT_EQ(Hw().Display().BacklightUpdates(), 1);
    EXPECT_EQ(Hw().Backlight().Level(), 50u);
    EXPECT_EQ(Session().Objects().FindEvent(u"Display_Event_Backlight_Keep"), nullptr) << "keep event closed";

    SetBacklightLevel(90);
    // Without a handle the update signal is skipped, but the level is still restored.
    ReleaseBacklight(nullptr);
    EXPECT_EQ(Hw().Display().BacklightUpdates(), 1) << "no keep event held: no update signal";
    EXPECT_EQ(Hw().Backlight().Level(), 50u);
    EXPECT_NE(KeepBacklight(25), nullptr) << "free again after the release";
}

TEST_F(PowerTest, KeepFailsWithoutTheBacklight) {
    Hw().SetPresent(u"BKL1:", false);
    EXPECT_EQ(KeepBacklight(25), nullptr);
    // The backlight is opened before the event is created, so a failed open leaves no event that
    // would block later calls.
    EXPECT_EQ(Session().Objects().FindEvent(u"Display_Event_Backlight_Keep"), nullptr);
}

TEST_F(PowerTest, DisplaySettingReadAndWrittenWhole) {
    DisplaySetting setting{};
    ASSERT_TRUE(GetDisplaySetting(setting));
    EXPECT_EQ(setting, Hw().Display().Setting());
    setting[kContrastOffset] = 99;
    ASSERT_TRUE(SetDisplaySetting(setting));
    EXPECT_EQ(Hw().Display().Setting(), setting);

    // Both calls move the whole 8-byte record and nothing more.
    std::vector<sim::TraceEntry> calls = Hw().Display().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, IOCTL_VMC_GET_DISPLAY_SETTING);
    EXPECT_TRUE(calls[0].input.empty());
    EXPECT_EQ(calls[0].outputSize, 8u);
    EXPECT_EQ(calls[1].code, IOCTL_VMC_SET_DISPLAY_SETTING);
    EXPECT_EQ(calls[1].input, std::vector<BYTE>(setting.begin(), setting.end()));
    EXPECT_EQ(calls[1].outputSize, 0u);

    Hw().SetPresent(u"VMC1:", false);
    setting.fill(0x11);
    EXPECT_FALSE(GetDisplaySetting(setting));
    EXPECT_EQ(setting, DisplaySetting{}) << "cleared before the read";
    EXPECT_FALSE(SetDisplaySetting(setting));
}

} // namespace
