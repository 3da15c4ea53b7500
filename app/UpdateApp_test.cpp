/*
 * Boots a simulated device, runs the whole program on it and checks how long start-up waited. The
 * time of the first debug line stands for the moment the main dialog opens, so each expected time
 * is the sum of the waits before it. The parameterised test varies orientation, simulator window
 * and storage folders; the separate test makes the card appear in the middle of the wait.
 */
#include "app/Program.h"
#include "platform/Files.h"
#include "sim/Device.h"
#include "sim/DeviceMaker.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// One start-up situation and what it must lead to. Times are in milliseconds of the device's
// clock.
struct StartCase {
    const char* name;
    DWORD orientation;
    bool card;
    bool nand;
    uint64_t simulatorWindowUntil; // 0: no simulator window
    uint64_t startAt;              // when the main dialog opens (its start event)
    std::vector<DWORD> orientationChanges;
};

class StartupTest : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(m_dir, {}, &error)) << error;
    }

    qxtest::TempDir m_temp{"qx-startup"};
    // Initialised from m_temp, so it must stay declared after it.
    std::filesystem::path m_dir = m_temp.Path() / "device";
};

TEST_P(StartupTest, WaitsThenStartsTheHardware) {
    const StartCase& c = GetParam();
    {
        // The inner block closes the stream, so the settings are on disk before Boot reads the
        // folder.
        std::ofstream ini(m_dir / "device.ini");
        ini << "orientation = " << c.orientation << "\n";
        if (!c.nand) {
            // Without its store driver the device never mounts "\Nand".
            ini << "absent = DSK6:\n";
        }
    }
    if (c.card) {
        std::filesystem::create_directories(m_dir / "card");
    }
    sim::RunOptions options;
    options.simulatorWindowUntil = c.simulatorWindowUntil;
    std::string error;
    auto device = sim::Device::Boot(m_dir, options, &error);
    ASSERT_NE(device, nullptr) << error;
    device->Run(RunUpdateProgram);

    const auto& lines = device->Session().Debug().Lines();
    // Stops the test here when nothing was logged, because front() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, u"LOG: ");
    EXPECT_EQ(lines.front().time, c.startAt) << c.name;
    EXPECT_EQ(device->Hw().Orientation().Changes(), c.orientationChanges) << c.name;
    // Start-up leaves the bus access off and the normal mode off, in that order.
    std::vector<DWORD> power = device->Hw().Trace().Codes(u"PWR1:");
    ASSERT_GE(power.size(), 2u);
    EXPECT_EQ(power[0], 0x220038u);
    EXPECT_EQ(power[1], 0x22001Cu);
}

// The times add up from the waits in InitInstance. A turned display costs at least 100 + 50 ms, a
// missing card 10 s and a missing Nand folder 2 s, so "nothing" gives 150 + 10000 + 2000 = 12150.
// A simulator that stays is given up after 10 s, hence 10050.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    ::testing::Values(StartCase{"upright", 0, true, true, 0, 0, {}},
                      StartCase{"turned, no simulator", 1, true, true, 0, 150, {0}},
                      StartCase{"turned, simulator gone after 3 s", 2, true, true, 3000, 3050, {0}},
                      StartCase{"turned, simulator stays", 4, true, true, 60000, 10050, {0}},
                      StartCase{"no card", 0, false, true, 0, 10000, {}},
                      StartCase{"no nand", 0, true, false, 0, 2000, {}},
                      StartCase{"nothing", 1, false, false, 0, 12150, {0}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "no card" becomes
        // "no_card". Case names must still differ after this.
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

TEST(StartupCardTest, CardInsertedDuringTheWaitIsFound) {
    qxtest::TempDir temp("qx-card");
    auto dir = temp.Path() / "device";
    std::string error;
    ASSERT_TRUE(sim::MakeDevice(dir, {}, &error)) << error;
    std::filesystem::create_directories(dir / "card");
    auto device = sim::Device::Boot(dir, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    // The card goes in 3.5 s after boot: the fourth look finds it.
    sim::UserAction in{sim::UserAction::Kind::CardIn};
    in.at = 3500;
    // The folder exists on the host from the start, so the card is unmounted here to keep it
    // hidden until the user action.
    device->Session().Fs().SetMounted(u"\\Storage Card", false);
    device->User().Add(in);
    device->Run(RunUpdateProgram);
    // Looks fall on whole seconds, so a card put in at 3500 is seen at 4000.
    EXPECT_EQ(device->Session().Debug().Lines().front().time, 4000u);
    // The device goes before the folder it runs on is deleted.
    device.reset();
    std::filesystem::remove_all(dir);
}

} // namespace
