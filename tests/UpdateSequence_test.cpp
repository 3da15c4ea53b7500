// The whole program on a device folder: the device maker's device, packages on its card, the
// scripted user, and what the device folder and the screens show afterwards.
#include "app/Program.h"
#include "platform/LittleEndian.h"
#include "sim/Device.h"
#include "sim/DeviceMaker.h"
#include "testing/CardSet.h"
#include "testing/DeviceRun.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qxtest::BootRun;
using qxtest::Changed;
using qxtest::kBacklightKeep;
using qxtest::kBacklightSetLevel;
using qxtest::kPwrFinalControl;
using qxtest::kPwrNormalMode;
using qxtest::ReadHostFile;
using qxtest::Snapshot;

class UpdateSequence : public ::testing::Test {
protected:
    void Make(const sim::DeviceOptions& options = {}, std::string_view settings = {}) {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(m_dir, options, &error)) << error;
        if (!settings.empty()) {
            std::ofstream(m_dir / "device.ini", std::ios::binary | std::ios::trunc) << settings;
        }
    }
    void Card(const qxtest::CardSet& set = {}) {
        std::string error;
        ASSERT_TRUE(qxtest::PutCard(m_dir, set, &error)) << error;
    }
    // One boot: the program runs until it ends or waits for the user with no action left.
    BootRun Boot(const std::vector<sim::UserAction>& actions,
                 const std::function<void(sim::Device&)>& setup = nullptr,
                 const qxtest::RunHooks& hooks = {}) {
        return qxtest::BootDevice(m_dir, actions, setup, hooks);
    }
    static std::vector<sim::UserAction> Keys(std::initializer_list<const char*> names) {
        return qxtest::Keys(names);
    }

    // Must stay above m_dir: members are initialised in declaration order, and m_dir is built from
    // this object's path.
    qxtest::TempDir m_temp{"qxsequence"};
    fs::path m_dir = m_temp.Path() / "device";
};

// The backlight when the run has ended: the keep taken when the update started was given back (its
// event closed, the display side told, the level set again); with no keep taken, only start-up set
// the level.
void ExpectBacklightGivenBack(const BootRun& run, bool keepTaken, const std::string& name) {
    if (keepTaken) {
        EXPECT_EQ(run.backlight, (std::vector<DWORD>{kBacklightSetLevel, kBacklightKeep, kBacklightSetLevel}))
            << name;
        EXPECT_EQ(run.backlightUpdates, 1) << name;
    } else {
        EXPECT_EQ(run.backlight, std::vector<DWORD>{kBacklightSetLevel})
            << name << ": the backlight level is set at start-up only";
        EXPECT_EQ(run.backlightUpdates, 0) << name;
    }
    EXPECT_FALSE(run.keepEventOpen) << name;
}

// The battery driver reports the battery too low from the first frame that shows the bar at `value`.
qxtest::RunHooks LowFromBar(int value) {
    qxtest::RunHooks hooks;
    hooks.onFrame = [value](sim::Device& d, const sim::Frame& f) {
        if (f.progress == value) {
            d.Hw().Battery().SetLowWord(1);
        }
    };
    return hooks;
}

// ... from the moment the updater window with `caption` opens.
qxtest::RunHooks LowFromUpdater(std::u16string caption) {
    qxtest::RunHooks hooks;
    hooks.onModal = [caption](sim::Device& d, const sim::ModalWindow& m) {
        if (!m.ended && m.caption == caption) {
            d.Hw().Battery().SetLowWord(1);
        }
    };
    return hooks;
}

// ---- paths that end before anything is written

struct StopCase {
    const char* name;
    std::string settings; // device.ini
    std::function<void(qxtest::CardSet&)> card;
    bool noCard;
    std::vector<const char*> keys;
    std::vector<int> screens;
    int finalScreen;
    bool keepTaken;      // the backlight keep of step 5 was taken (and released)
    int lowFromBar = -1; // the battery driver reports low from the first frame with this bar value
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of a dump of the object's bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopsBeforeWriting : public UpdateSequence, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopsBeforeWriting, LeavesTheDeviceAsItWas) {
    const StopCase& c = GetParam();
    Make({}, c.settings);
    if (!c.noCard) {
        qxtest::CardSet set;
        if (c.card) {
            c.card(set);
        }
        Card(set);
    }
    auto before = Snapshot(m_dir);
    std::vector<sim::UserAction> actions;
    for (const char* k : c.keys) {
        actions.push_back(*sim::ParseKey(k));
    }
    BootRun run = Boot(actions, nullptr, c.lowFromBar >= 0 ? LowFromBar(c.lowFromBar) : qxtest::RunHooks{});
    EXPECT_EQ(run.report.screens, c.screens) << c.name;
    EXPECT_EQ(run.report.finalScreen, c.finalScreen) << c.name;
    EXPECT_EQ(run.finalBar, -1) << c.name << ": no bar on the last screen";
    EXPECT_TRUE(run.report.modals.empty()) << "no updater opened";
    std::vector<std::string> changed = Changed(before, Snapshot(m_dir));
    // Only the up-to-date path repairs the settings file; nothing else is ever written.
    if (c.finalScreen == 154) {
        EXPECT_EQ(changed, std::vector<std::string>{"nand2/SYSTEM.BOX"});
    } else {
        EXPECT_TRUE(changed.empty()) << c.name << ": " << changed.front();
    }
    ExpectBacklightGivenBack(run, c.keepTaken, c.name);
}

// Gives the four packages versions that do not count as newer than the device's. The dictionary
// needs two values lowered, its own version and its base. With this card the program goes from 160
// to 154 without asking anything.
auto Older = [](qxtest::CardSet& s) {
    s.mcu = "1.00";
    s.diag = "1.00";
    s.os = "1.00";
    s.dic = "1.00000";
    s.dicBase = "0.000";
};

INSTANTIATE_TEST_SUITE_P(
    Paths, StopsBeforeWriting,
    ::testing::Values(StopCase{"up_to_date", "", Older, false, {}, {160, 154}, 154, false},
                      StopCase{"no_at_the_question", "", nullptr, false, {"n"}, {160, 159, 172}, 172, false},
                      StopCase{"battery_40_percent",
                               "battery_percent = 40\n",
                               nullptr,
                               false,
                               {"y"},
                               {160, 159, 155, 152},
                               152,
                               true},
                      StopCase{"battery_50_percent",
                               "battery_percent = 50\n",
                               nullptr,
                               false,
                               {"y"},
                               {160, 159, 155, 152},
                               152,
                               true},
                      StopCase{"ac_with_low_flag_and_low_driver",
                               "ac_line = 1\nbattery_flag = 0x02\nbattery_low_word = 1\n",
                               nullptr,
                               false,
                               {"y"},
                               {160, 159, 155, 152},
                               152,
                               true},
                      StopCase{"package_missing",
                               "",
                               [](qxtest::CardSet& s) {
                                   s.put = {true, true, false, true};
                               },
                               false,
                               {},
                               {160, 158},
                               158,
                               false},
                      StopCase{"damaged_mcu",
                               "",
                               [](qxtest::CardSet& s) { s.damage = 0; },
                               false,
                               {"y"},
                               {160, 159, 155, 158},
                               158,
                               true},
                      StopCase{"damaged_diag",
                               "",
                               [](qxtest::CardSet& s) { s.damage = 1; },
                               false,
                               {"y"},
                               {160, 159, 155, 158},
                               158,
                               true},
                      StopCase{"damaged_os",
                               "",
                               [](qxtest::CardSet& s) { s.damage = 2; },
                               false,
                               {"y"},
                               {160, 159, 155, 158},
                               158,
                               true},
                      StopCase{"damaged_dic",
                               "",
                               [](qxtest::CardSet& s) { s.damage = 3; },
                               false,
                               {"y"},
                               {160, 159, 155, 158},
                               158,
                               true},
                      // The battery falls low after the package checks, before the first write.
                      StopCase{"battery_low_after_the_checks",
                               "",
                               nullptr,
                               false,
                               {"y"},
                               {160, 159, 155, 157},
                               157,
                               /*keepTaken=*/true,
                               /*lowFromBar=*/40},
                      StopCase{"y_with_shift", "", nullptr, false, {"shift+y"}, {160, 159}, 159, false},
                      StopCase{
                          "y_with_right_shift", "", nullptr, false, {"rshift+y"}, {160, 159}, 159, false},
                      StopCase{"no_card", "", nullptr, true, {}, {173}, 173, false},
                      StopCase{"no_card_small_screen",
                               "screen_width = 480\nscreen_height = 320\n",
                               nullptr,
                               true,
                               {},
                               {153},
                               153,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the error screens that wait for Enter

TEST_F(UpdateSequence, EnterOnTheBatteryScreenSendsThePowerCommandsEachTime) {
    // The first y answers the question and leads to the battery screen. The second y and the n
    // must have no effect there, and the two Enters must act separately.
    Make({}, "battery_percent = 20\n");
    Card();
    BootRun run = Boot(Keys({"y", "y", "n", "enter", "enter"}));
    EXPECT_EQ(run.report.finalScreen, 152);
    // Two Enters give four entries: normal mode followed by final control, twice. The order inside
    // the pair matters as much as the count.
    EXPECT_EQ(run.power,
              (std::vector<DWORD>{kPwrNormalMode, kPwrFinalControl, kPwrNormalMode, kPwrFinalControl}));
}

// Reaches the other error screen, 158, through a damaged DIAG package, and expects the same pair
// of power commands from one Enter.
TEST_F(UpdateSequence, EnterOnTheDamagedScreenSendsThePowerCommands) {
    Make();
    qxtest::CardSet set;
    set.damage = 1;
    Card(set);
    BootRun run = Boot(Keys({"y", "enter"}));
    EXPECT_EQ(run.report.finalScreen, 158);
    EXPECT_EQ(run.power, (std::vector<DWORD>{kPwrNormalMode, kPwrFinalControl}));
}

TEST_F(UpdateSequence, EnterElsewhereAndShiftEnterDoNothing) {
    Make({}, "battery_percent = 20\n");
    Card();
    BootRun run = Boot(Keys({"enter", "y", "shift+enter", "rshift+enter"}));
    EXPECT_EQ(run.report.finalScreen, 152);
    EXPECT_TRUE(run.power.empty());
}

// ---- updates

qxtest::CardSet OnlyDictionaryNewer() {
    // Lowers three versions and leaves both dictionary values at the CardSet defaults, so that the
    // dictionary is the one package still newer than the device.
    qxtest::CardSet set;
    set.mcu = "1.00";
    set.diag = "1.00";
    set.os = "1.00";
    return set;
}

TEST_F(UpdateSequence, AllFourNewerCompletesAndTheNextBootIsUpToDate) {
    Make();
    Card();
    BootRun run = Boot(Keys({"y"}));
    EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, 156}));
    EXPECT_EQ(run.report.finalScreen, 156);
    ASSERT_EQ(run.report.modals.size(), 4u);
    const char16_t* titles[] = {u"Update DIAG", u"Update OS", u"Update Dic Data Patch", u"Update MCU"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.report.modals[i].caption, titles[i]);
        EXPECT_TRUE(run.report.modals[i].ended);
    }
    EXPECT_EQ(run.report.modals[0].result, 6);
    EXPECT_EQ(run.report.modals[1].result, 6);
    EXPECT_EQ(run.report.modals[2].result, 0);
    EXPECT_EQ(run.report.modals[3].result, 0);
    EXPECT_EQ(run.bar.back(), 100);
    ExpectBacklightGivenBack(run, true, "complete");

    qxtest::CardSet set;
    const fs::path nand = m_dir / "nand";
    EXPECT_EQ(ReadHostFile(nand / qxtest::kCardNewDicFile),
              qxtest::CardDicFileData(set, qxtest::kCardNewDicFile));
    EXPECT_EQ(ReadHostFile(nand / qxtest::kCardChangedDicFile),
              qxtest::CardDicFileData(set, qxtest::kCardChangedDicFile));
    EXPECT_FALSE(fs::exists(nand / qxtest::kCardDeletedDicFile));
    EXPECT_FALSE(fs::exists(nand / "version_.txt"));

    auto before = Snapshot(m_dir);
    BootRun second = Boot({});
    EXPECT_EQ(second.report.screens, (std::vector<int>{160, 154}));
    EXPECT_EQ(second.report.finalScreen, 154);
    // The settings file was repaired at the end of the update, so repairing it again changes nothing.
    EXPECT_EQ(Changed(before, Snapshot(m_dir)), std::vector<std::string>{});
}

// Checks the progress values when three of the four updates are passed over: the skipped ones
// still move the bar, and the dictionary's own progress stays within its share.
TEST_F(UpdateSequence, OnlyTheDictionaryMovesTheBarFromFiftyToNinety) {
    Make();
    Card(OnlyDictionaryNewer());
    BootRun run = Boot(Keys({"y"}));
    EXPECT_EQ(run.report.finalScreen, 156);
    ASSERT_EQ(run.report.modals.size(), 1u);
    EXPECT_EQ(run.report.modals[0].caption, u"Update Dic Data Patch");
    // 0, 5, 10, 15, 20, 40 before the updates; then 45 and 50 pass without an updater.
    auto at = [&](int v) { return std::find(run.bar.begin(), run.bar.end(), v); };
    // Both values must be present before the loop, which steps from one position to the other and
    // would otherwise start beyond the end.
    ASSERT_NE(at(50), run.bar.end());
    ASSERT_NE(at(96), run.bar.end());
    // A missing 45 fails here too, since find then returns the end, which lies after the position
    // of 50.
    EXPECT_LT(at(45), at(50));
    // Starts after the first 50, so a second 50 would fail the lower limit. The upper limit of 90
    // belongs to the dictionary, and 96 is the first value after it.
    for (auto it = at(50) + 1; it != at(96); ++it) {
        EXPECT_GT(*it, 50);
        EXPECT_LE(*it, 90);
    }
    // Copies from the first 96 to the end, so a repeated or additional value in the closing steps
    // fails the comparison.
    std::vector<int> tail(at(96), run.bar.end());
    EXPECT_EQ(tail, (std::vector<int>{96, 99, 100}));
}

// The bar the dictionary check shows for a d.dat of one patch that applies to the installed data:
// 20, then, for each file the patch writes in the package's order, 20 + 20 * (the sizes of the files
// checked so far) / (the sizes of all the patch's files), each value once, and 40 once it is done.
std::vector<int> DictionaryCheckBar(std::span<const uint8_t> package) {
    constexpr size_t kRecord = 1024;
    constexpr size_t kDataBlock = 512;
    constexpr uint32_t kPatchHeader = 1;
    constexpr uint32_t kFileRecord = 2;
    constexpr uint32_t kWrite = 1;
    std::vector<uint32_t> written;
    uint64_t total = 0;
    int patches = 0;
    for (size_t at = 0; at + kRecord <= package.size();) {
        std::span<const uint8_t> record = package.subspan(at, kRecord);
        at += kRecord;
        uint32_t type = platform::ReadLe32(record, 4);
        patches += type == kPatchHeader ? 1 : 0;
        if (type == kFileRecord) {
            uint32_t fileSize = platform::ReadLe32(record, 528);
            total += fileSize;
            if (platform::ReadLe32(record, 556) == kWrite) {
                written.push_back(fileSize);
            }
            at += (platform::ReadLe32(record, 548) + kDataBlock - 1) / kDataBlock * kDataBlock;
        }
    }
    EXPECT_EQ(patches, 1) << "the files are checked in the package's order";
    std::vector<int> bar{20};
    uint64_t done = 0;
    for (uint32_t size : written) {
        done += size;
        int value = 20 + static_cast<int>(20 * done / std::max<uint64_t>(total, 1));
        if (value != bar.back()) {
            bar.push_back(value);
        }
    }
    if (bar.back() != 40) {
        bar.push_back(40);
    }
    return bar;
}

TEST_F(UpdateSequence, TheDictionaryCheckMovesTheBarFromTwentyToForty) {
    Make();
    qxtest::CardSet set = OnlyDictionaryNewer();
    // With the 64-byte version record the patch writes 1280 bytes: the first file ends on 5 % of
    // them, the second on 19 %, so a total or a share off by one shows.
    set.newDicBytes = 320;
    set.changedDicBytes = 896;
    std::string error;
    std::optional<qxtest::CardPackages> packages = qxtest::BuildCardPackages(set, &error);
    ASSERT_TRUE(packages && qxtest::PutPackages(m_dir, set, *packages, &error)) << error;
    const std::vector<int> expected = DictionaryCheckBar((*packages)[3]);
    ASSERT_EQ(expected, (std::vector<int>{20, 25, 39, 40})) << "the package as built";
    BootRun run = Boot(Keys({"y"}));
    EXPECT_EQ(run.report.finalScreen, 156);
    auto from = std::find(run.bar.begin(), run.bar.end(), 20);
    auto to = std::find(from, run.bar.end(), 45);
    EXPECT_EQ(std::vector<int>(from, to), expected);
}

TEST_F(UpdateSequence, YesPressedTwiceStartsTheUpdateOnce) {
    Make();
    Card(OnlyDictionaryNewer());
    // The second press comes 30 ms after the first, while the update's first steps run.
    BootRun run = Boot({sim::UserAction::Press('Y', 1000), sim::UserAction::Press('Y', 1030)});
    EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, 156}));
    EXPECT_EQ(run.report.finalScreen, 156);
    // One updater and one backlight keep show that the second press did not start a parallel or
    // following run.
    EXPECT_EQ(run.report.modals.size(), 1u);
    EXPECT_EQ(std::count(run.backlight.begin(), run.backlight.end(), kBacklightKeep), 1);
}

// Breaks the card in the middle of the run, after the packages were accepted, so that the failure
// comes from the OS updater and not from the check that leads to screen 158.
TEST_F(UpdateSequence, AnOsUpdateThatFailsLeavesTheDiagUpdatedAndTheRestUntouched) {
    // Must fall while the DIAG updater is open. With the key pressed at 500, the two ASSERTs on
    // opened and closed confirm this, so a change in timing fails with a clear cause.
    constexpr uint64_t kCardChangedAt = 1500;
    Make();
    Card();
    auto before = Snapshot(m_dir);
    // While the DIAG image is written, o.dat on the card is cut short: the OS writer refuses it.
    const fs::path os = m_dir / "card" / "private" / "zuriviv" / "QXTM5" / "TM5_o.dat";
    sim::UserAction cut(sim::UserAction::Kind::Device);
    cut.at = kCardChangedAt;
    // The path is captured by value, so the action holds its own copy when the simulated device
    // runs it later.
    cut.deviceAction = [os] { fs::resize_file(os, 4096); };
    BootRun run = Boot({sim::UserAction::Press('Y', 500), cut});
    // DIAG and OS only: after the OS failure neither the dictionary nor the MCU updater is opened.
    ASSERT_EQ(run.report.modals.size(), 2u);
    ASSERT_LT(run.report.modals[0].opened, kCardChangedAt) << "the card changes during the DIAG update";
    ASSERT_GT(run.report.modals[0].closed, kCardChangedAt);
    EXPECT_EQ(run.report.modals[0].result, 6);
    EXPECT_EQ(run.report.modals[1].caption, u"Update OS (Retry=10)");
    EXPECT_EQ(run.report.modals[1].result, 3);
    EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, 157}));
    EXPECT_EQ(run.report.finalScreen, 157);
    EXPECT_EQ(run.bar.back(), 45) << "the bar stays where the DIAG update left it";
    std::vector<std::string> changed = Changed(before, Snapshot(m_dir));
    // The first file was changed by the test itself, the second by the finished DIAG update. The
    // settings file is absent, so this path does not repair it.
    EXPECT_EQ(changed, (std::vector<std::string>{"card/private/zuriviv/QXTM5/TM5_o.dat", "nand.img"}));
}

// ---- a battery that falls low while the components are written

struct LowAfterCase {
    const char* name;
    std::u16string updater; // the battery falls low while this one runs; it ends well all the same
    size_t updatersRun;
    int bar; // on screen 157: where the updates before left it
    std::vector<std::string> changed;
};

void PrintTo(const LowAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryLowAfterAnUpdate : public UpdateSequence, public ::testing::WithParamInterface<LowAfterCase> {};

TEST_P(BatteryLowAfterAnUpdate, StopsOnTheFailedScreenAndWritesNothingMore) {
    const LowAfterCase& c = GetParam();
    Make();
    Card();
    auto before = Snapshot(m_dir);
    BootRun run = Boot(Keys({"y"}), nullptr, LowFromUpdater(c.updater));
    EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, 157})) << c.name;
    EXPECT_EQ(run.report.finalScreen, 157) << c.name;
    ASSERT_EQ(run.report.modals.size(), c.updatersRun) << c.name << ": no updater after it";
    const sim::ModalWindow& last = run.report.modals.back();
    EXPECT_EQ(last.caption, c.updater) << c.name;
    EXPECT_TRUE(last.ended && (last.result == 0 || last.result == 6)) << c.name;
    EXPECT_EQ(run.finalBar, c.bar) << c.name;
    // The settings file is repaired only when every update went through.
    EXPECT_EQ(Changed(before, Snapshot(m_dir)), c.changed) << c.name;
    ExpectBacklightGivenBack(run, true, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Updaters, BatteryLowAfterAnUpdate,
    ::testing::Values(LowAfterCase{"diag", u"Update DIAG", 1, 40, {"nand.img"}},
                      LowAfterCase{"os", u"Update OS", 2, 45, {"nand.img"}},
                      LowAfterCase{"dic",
                                   u"Update Dic Data Patch",
                                   3,
                                   50,
                                   {"nand.img", "nand/DIC/EIWA.DIC", "nand/DIC/KOKUGO.DIC (gone)",
                                    "nand/DIC/NEW.DIC", "nand/version.txt"}},
                      // The last one: without the check the device would say the update is complete.
                      LowAfterCase{"mcu",
                                   u"Update MCU",
                                   4,
                                   96,
                                   {"mcu.bin", "nand.img", "nand/DIC/EIWA.DIC", "nand/DIC/KOKUGO.DIC (gone)",
                                    "nand/DIC/NEW.DIC", "nand/version.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Differs from the shortened card file above, where the OS updater closes with result 3 and the
// main screen reaches 157. Here the device refuses the writes and the updater does not close at
// all.
TEST_F(UpdateSequence, AFailedUpdaterStaysOnItsXMark) {
    Make();
    Card();
    // Every write into the second OS copy fails, the copy the OS update writes.
    BootRun run = Boot(Keys({"y"}), [](sim::Device& d) {
        d.Hw().Nand().AddFault(
            {sim::NandFault::Op::Write, sim::NandLayout::kImagePartitionFirst + 65536, 65536, 0});
    });
    ASSERT_EQ(run.report.modals.size(), 2u);
    EXPECT_EQ(run.report.modals[1].caption, u"Update OS (Retry=10)");
    EXPECT_FALSE(run.report.modals[1].ended) << "the OS updater stays open";
    // The boot ended because the program was waiting with no user action left, not because it
    // returned.
    EXPECT_FALSE(run.report.returned);
    EXPECT_EQ(run.report.finalScreen, 155) << "the main screen never moves on";
    // The single level command is the one from start-up; a release would have added another.
    EXPECT_EQ(std::count(run.backlight.begin(), run.backlight.end(), kBacklightSetLevel), 1)
        << "the backlight keep is never released";
}

} // namespace
