/*
 * Pins down what the settings parser accepts, what it refuses and what its errors say. The tests
 * feed short texts to Parse, and one also calls Load on a folder that does not exist. Failing
 * cases check the message as well as the missing result, so rewording an error in the parser can
 * break them.
 */
#include "sim/DeviceSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sim {
namespace {

// Both ways of giving no settings must agree: a text without a single key, and a folder without a
// file. Changing a default in DeviceSettings means changing it here too.
TEST(DeviceSettings, EmptyTextAndMissingFileGiveTheDefaults) {
    std::string error;
    auto parsed = DeviceSettings::Parse("# nothing but a comment\n\n", "device.ini", &error);
    ASSERT_TRUE(parsed) << error;
    auto loaded = DeviceSettings::Load("/nonexistent-device-folder", &error);
    ASSERT_TRUE(loaded) << error;
    for (const DeviceSettings& s : {*parsed, *loaded}) {
        EXPECT_EQ(s.screenWidth, 800);
        EXPECT_EQ(s.screenHeight, 480);
        EXPECT_EQ(s.acLine, 0);
        EXPECT_EQ(s.batteryFlag, 0x01);
        EXPECT_EQ(s.batteryPercent, 100);
        EXPECT_EQ(s.batteryLowWord, 0u);
        EXPECT_TRUE(s.absent.empty());
        EXPECT_EQ(s.mcuFault, McuFault::None);
        EXPECT_EQ(s.orientation, 0u);
        EXPECT_EQ(s.modulePath, u"\\Windows\\qxupdate.exe");
    }
}

TEST(DeviceSettings, ReadsEveryKey) {
    std::string error;
    // The lines also vary in form: no blanks around '=', a trailing comment, a lower-case device
    // name, hexadecimal numbers, a '\r' before one newline, and non-ASCII text in the path. The
    // two battery changes are given latest first.
    auto s = DeviceSettings::Parse("screen_width = 480\n"
                                   "screen_height=320   # the small panel\n"
                                   "ac_line = 255\n"
                                   "battery_flag = 0x86\n"
                                   "battery_percent = 51\n"
                                   "battery_low_word = 0x10\n"
                                   "absent = bat1:, I2C2:\n"
                                   "mcu_fault = every:3\n"
                                   "orientation = 2\n"
                                   "module_path = \\Storage Card\\アプリ\\Update\\qxupdate.exe\r\n"
                                   "battery_at = 9000 percent=10\n"
                                   "battery_at = 5000 ac=1 flag=0x08 low=7\n",
                                   "device.ini", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->screenWidth, 480);
    EXPECT_EQ(s->screenHeight, 320);
    EXPECT_EQ(s->acLine, 255);
    EXPECT_EQ(s->batteryFlag, 0x86);
    EXPECT_EQ(s->batteryPercent, 51);
    EXPECT_EQ(s->batteryLowWord, 0x10u);
    // The first name was written "bat1:", so this checks that the table's spelling is stored.
    EXPECT_EQ(s->absent, (std::vector<std::u16string>{u"BAT1:", u"I2C2:"}));
    EXPECT_TRUE(s->IsAbsent(u"i2c2:"));
    EXPECT_FALSE(s->IsAbsent(u"I2C1:"));
    EXPECT_EQ(s->mcuFault, McuFault::EveryNth);
    EXPECT_EQ(s->mcuFaultEvery, 3u);
    EXPECT_EQ(s->orientation, 2u);
    EXPECT_EQ(s->modulePath, u"\\Storage Card\\アプリ\\Update\\qxupdate.exe");
    ASSERT_EQ(s->batteryChanges.size(), 2u);
    // The entry for 5000 came second in the text, so finding it first shows the sort by time.
    EXPECT_EQ(s->batteryChanges[0].time, 5000u);
    EXPECT_EQ(s->batteryChanges[0].acLine, BYTE{1});
    EXPECT_EQ(s->batteryChanges[0].flag, BYTE{0x08});
    EXPECT_EQ(s->batteryChanges[0].lowWord, DWORD{7});
    // A field left out must stay empty rather than become 0.
    EXPECT_FALSE(s->batteryChanges[0].percent);
    EXPECT_EQ(s->batteryChanges[1].time, 9000u);
    EXPECT_EQ(s->batteryChanges[1].percent, BYTE{10});
}

struct BadLine {
    const char* text;
    const char* expected; // part of the error message
};

TEST(DeviceSettings, BadLinesNameTheLineAndTheProblem) {
    // Each case breaks one rule: a misspelt key, no '=', a value that is no number, one just past
    // its limit, or a name that is not in the list. "orientation = 3" lies inside the numeric
    // range and is refused on its own.
    const BadLine cases[] = {
        {"scren_width = 800", "unknown key 'scren_width'"},
        {"screen_width", "expected 'key = value'"},
        {"screen_width = wide", "screen size"},
        {"screen_height = 5000", "screen size"},
        {"ac_line = 2", "AC line"},
        {"battery_flag = 256", "battery flag"},
        {"battery_percent = 101", "percentage"},
        {"battery_low_word = -1", "32-bit"},
        {"absent = BAT1:, USB1:", "unknown device 'USB1:'"},
        {"mcu_fault = sometimes", "none, silent, busy or every:N"},
        {"mcu_fault = every:0", "every:N"},
        {"orientation = 3", "orientation"},
        {"module_path = qxupdate.exe", "device path"},
        {"battery_at = soon", "clock time"},
        {"battery_at = 100 volts=3", "unknown battery field 'volts=3'"},
        {"battery_at = 100 percent=200", "percentage"},
    };
    for (const BadLine& c : cases) {
        std::string error;
        std::string text = std::string("# settings\nscreen_width = 800\n") + c.text + "\n";
        EXPECT_FALSE(DeviceSettings::Parse(text, "DIR/device.ini", &error)) << c.text;
        EXPECT_NE(error.find("DIR/device.ini line 3: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(DeviceSettings, BatteryPercentagesAtTheirBounds) {
    for (int percent : {0, 100, 255}) {
        std::string error;
        auto s = DeviceSettings::Parse("battery_percent = " + std::to_string(percent) + "\n", "device.ini",
                                       &error);
        ASSERT_TRUE(s) << percent << ": " << error;
        EXPECT_EQ(s->batteryPercent, percent);
    }
    // 101 and 254 are the two ends of the refused gap and still fit a byte; 256 is refused
    // earlier, by the number's own limit of 255.
    for (int percent : {101, 254, 256}) {
        std::string error;
        EXPECT_FALSE(DeviceSettings::Parse("battery_percent = " + std::to_string(percent) + "\n",
                                           "device.ini", &error))
            << percent;
    }
}

} // namespace
} // namespace sim
