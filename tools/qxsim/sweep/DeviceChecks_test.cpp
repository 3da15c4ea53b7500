/*
 * Damages copies of prepared devices and tests what CheckDevice makes of them. The fixture has
 * PrepareState build a device before its update and after a clean one, once for the suite; Check
 * copies one of the two into the test's own folder, applies the damage and returns the findings. A
 * table pairs kinds of damage with the expected flags and a phrase of the report, while other
 * tests cover intact devices, the independence of the image checks and states that are unfinished
 * but not damaged. The last test prepares a state of its own outside the fixture.
 */
#include "tools/qxsim/sweep/DeviceChecks.h"

#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/TempDir.h"
#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/DeviceStates.h"
#include "tools/qxsim/sweep/Sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;
using sim::NandLayout;

std::vector<uint8_t> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Flips one byte of the file at `offset`.
void Flip(const fs::path& file, uint64_t offset) {
    // Opening for reading as well as writing keeps the rest of the file; without `in` the stream
    // would empty it.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.get(c);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write, so the offset is set again.
    f.seekp(static_cast<std::streamoff>(offset));
    // XOR with a nonzero mask changes any byte, for example 0x00 to 0x5A, so the damage is real
    // whatever was there.
    f.put(static_cast<char>(c ^ 0x5A));
}

uint64_t SectorOffset(uint64_t sector, uint64_t byte = 0) {
    // Sector 3, byte 17 gives 3 * 512 + 17 = 1553.
    return sector * 512 + byte;
}

// The first update's device before it and after a clean update, made once; each test checks a
// copy of one of them that it damages.
class DeviceChecksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = new qxtest::TempDir("qxchecks");
        std::string error;
        PreparedState state;
        ASSERT_TRUE(PrepareState(FindState("first"), std::nullopt, s_temp->Path(), nullptr, state, &error))
            << error;
        // The copied reference still names folders under s_temp, so that folder must last until
        // the suite's tear-down.
        s_ref = state.ref;
    }
    static void TearDownTestSuite() {
        delete s_temp;
        s_temp = nullptr;
    }

    // A copy of the device after the update (or before it), changed by `damage`, and its checks.
    DeviceCheck Check(const std::function<void(const fs::path&)>& damage, bool updated = true) {
        // Calls within one test share this folder, so a second call relies on the copy to undo the
        // damage of the first. The damage goes to the copy, which leaves the prepared folders
        // usable for the other tests.
        const fs::path dir = m_temp.Path() / "device";
        fs::create_directories(dir);
        std::string error;
        EXPECT_TRUE(CopyDeviceFolder(updated ? s_ref.newDir : s_ref.oldDir, dir, CardCopy::Leave, &error))
            << error;
        if (damage) {
            damage(dir);
        }
        return CheckDevice(dir, s_ref);
    }
    static bool Says(const DeviceCheck& c, std::string_view text) {
        return std::any_of(c.problems.begin(), c.problems.end(),
                           [&](const std::string& p) { return p.find(text) != std::string::npos; });
    }

    static qxtest::TempDir* s_temp;
    static CheckReference s_ref;
    qxtest::TempDir m_temp{"qxcheck"};
};

qxtest::TempDir* DeviceChecksTest::s_temp = nullptr;
CheckReference DeviceChecksTest::s_ref;

// The two undamaged ends of an update: the old device runs OS copy 1 and the updated one copy 2.
// The old device starts and is not damaged, since its lower versions still call for the update,
// but for the same reason it is not complete.
TEST_F(DeviceChecksTest, ADeviceAsACleanUpdateLeavesItIsCompleteAndTheOldOneStarts) {
    DeviceCheck updated = Check(nullptr);
    EXPECT_TRUE(updated.starts);
    EXPECT_FALSE(updated.damagedInstalled);
    EXPECT_TRUE(updated.complete) << updated.notComplete;
    EXPECT_TRUE(updated.problems.empty()) << updated.problems.front();
    EXPECT_EQ(updated.images.osInUse, 2u);
    DeviceCheck old = Check(nullptr, false);
    EXPECT_TRUE(old.starts);
    EXPECT_FALSE(old.damagedInstalled);
    EXPECT_FALSE(old.complete);
    EXPECT_EQ(old.images.osInUse, 1u);
}

struct DamageCase {
    const char* name;
    std::function<void(const fs::path&)> damage;
    bool starts;
    bool damagedInstalled;
    const char* says; // a problem that names what is wrong
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedDevice : public DeviceChecksTest, public ::testing::WithParamInterface<DamageCase> {};

// No case may come out as complete, so the table needs no column for that flag.
TEST_P(DamagedDevice, IsFlagged) {
    const DamageCase& c = GetParam();
    DeviceCheck check = Check(c.damage);
    EXPECT_EQ(check.starts, c.starts) << c.name;
    EXPECT_EQ(check.damagedInstalled, c.damagedInstalled) << c.name;
    EXPECT_FALSE(check.complete) << c.name;
    EXPECT_TRUE(Says(check, c.says)) << c.name << ": "
                                     << (check.problems.empty() ? "" : check.problems.front());
}

// Damage to the DIAG image, the dictionary or SYSTEM.BOX leaves the device able to start but
// counts as damaged while installed; damage to the MCU firmware, the OS copy in use or both boot
// blocks stops the start instead. The bad sum case expects the message about unknown bytes,
// because CheckDevice names the sum only for a box that matches a known file.
INSTANTIATE_TEST_SUITE_P(
    Checks, DamagedDevice,
    ::testing::Values(
        // The header still reads as the new version; a block behind it is not the image's.
        DamageCase{
            "diag_header_new_block_damaged",
            [](const fs::path& d) { Flip(d / "nand.img", SectorOffset(NandLayout::DiagArea() + 600, 17)); },
            true, true, "the DIAG image fails its check but reads 1.01000"},
        DamageCase{"dictionary_file_with_wrong_bytes",
                   [](const fs::path& d) { Flip(d / "nand" / "DIC" / "EIWA.DIC", 100); }, true, true,
                   "is not the new file"},
        DamageCase{"dictionary_file_missing",
                   [](const fs::path& d) { fs::remove(d / "nand" / "DIC" / "WAEI.DIC"); }, true, true,
                   "is missing"},
        DamageCase{"system_box_gone_with_a_torn_temporary_file",
                   [](const fs::path& d) {
                       // The box is read before it is removed. Its first half matches no known
                       // box, so the rename is not taken as pending and the absent SYSTEM.BOX
                       // counts as damage.
                       std::vector<uint8_t> box = ReadFile(d / "nand2" / "SYSTEM.BOX");
                       fs::remove(d / "nand2" / "SYSTEM.BOX");
                       box.resize(box.size() / 2);
                       WriteFile(d / "nand2" / "SYSTEM.tmp", box);
                   },
                   true, true, "SYSTEM.BOX is gone"},
        DamageCase{"system_box_with_a_bad_sum",
                   [](const fs::path& d) { Flip(d / "nand2" / "SYSTEM.BOX", 20); }, true, true,
                   "SYSTEM.BOX is neither the old nor the new file"},
        DamageCase{"mcu_firmware_neither_old_nor_new",
                   [](const fs::path& d) { Flip(d / "mcu.bin", sim::image::kMcuFirmwareBase + 0x200); },
                   false, false, "the MCU runs a firmware that is neither the old nor the new one"},
        DamageCase{
            "os_copy_in_use_damaged",
            [](const fs::path& d) { Flip(d / "nand.img", SectorOffset(NandLayout::OsCopy(2) + 3000, 5)); },
            false, false, "the OS copy in use (copy 2) fails its read-back check"},
        DamageCase{"both_boot_block_copies_damaged",
                   [](const fs::path& d) {
                       // The second copy lies 1024 sectors after the first; both must be hit, as
                       // one valid copy is enough to start.
                       Flip(d / "nand.img", SectorOffset(NandLayout::BootArea() + 10));
                       Flip(d / "nand.img", SectorOffset(NandLayout::BootArea() + 1024 + 10));
                   },
                   false, false, "neither boot block copy has a valid sum"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceChecksTest, EachImageIsJudgedOnItsOwn) {
    // With both boot block copies damaged, the OS copies and the DIAG image still pass: no check's
    // sums are carried into the next.
    DeviceCheck check = Check([](const fs::path& d) {
        Flip(d / "nand.img", SectorOffset(NandLayout::BootArea() + 10));
        Flip(d / "nand.img", SectorOffset(NandLayout::BootArea() + 1024 + 10));
    });
    EXPECT_FALSE(check.images.bootPrimary);
    EXPECT_FALSE(check.images.bootBackup);
    EXPECT_EQ(check.images.osInUse, 2u);
    EXPECT_TRUE(check.images.OsInUsePasses());
    EXPECT_TRUE(check.images.diag);
    EXPECT_FALSE(Says(check, "OS copy in use"));
    // One copy of the boot block damaged: the device starts from the other.
    DeviceCheck one =
        Check([](const fs::path& d) { Flip(d / "nand.img", SectorOffset(NandLayout::BootArea() + 10)); });
    EXPECT_FALSE(one.images.bootPrimary);
    EXPECT_TRUE(one.images.bootBackup);
    EXPECT_TRUE(one.starts);
    // The copy not in use may be anything.
    DeviceCheck other =
        Check([](const fs::path& d) { Flip(d / "nand.img", SectorOffset(NandLayout::OsCopy(1) + 3000, 5)); });
    // The lookup still selects copy 2, and CheckImages does not run the OS check on copy 1.
    EXPECT_EQ(other.images.osInUse, 2u);
    EXPECT_TRUE(other.images.OsInUsePasses());
    EXPECT_TRUE(other.starts);
}

// A rename keeps the bytes whole, so CheckDevice takes the rewrite as cut before its last step. It
// lists a problem without setting the damage flag, and the leftover SYSTEM.tmp keeps the device
// from being complete.
TEST_F(DeviceChecksTest, ASystemBoxWholeUnderItsTemporaryNameIsNotDamage) {
    DeviceCheck check =
        Check([](const fs::path& d) { fs::rename(d / "nand2" / "SYSTEM.BOX", d / "nand2" / "SYSTEM.tmp"); });
    EXPECT_TRUE(check.starts);
    EXPECT_FALSE(check.damagedInstalled);
    EXPECT_FALSE(check.complete) << "the next repair still has to rename it";
}

// With the old mcu.bin put back, the firmware is a known one and its version 1.00 is below the
// package's 1.01, so an update would still flash it.
TEST_F(DeviceChecksTest, AComponentLeftOldIsNotComplete) {
    DeviceCheck check = Check([](const fs::path& d) {
        std::vector<uint8_t> old = ReadFile(s_ref.oldDir / "mcu.bin");
        WriteFile(d / "mcu.bin", old);
    });
    EXPECT_TRUE(check.starts);
    EXPECT_FALSE(check.damagedInstalled);
    EXPECT_FALSE(check.complete);
    EXPECT_NE(check.notComplete.find("MCU 1.00 (package 1.01)"), std::string::npos) << check.notComplete;
}

} // namespace
} // namespace qxsim::sweep

namespace qxsim::sweep {
namespace {

TEST(DeviceChecksOfOneComponent, TheCardsOwnFirmwareIsWhole) {
    // On a state that updates the DIAG image alone, the card's m.dat brings the installed MCU
    // version: a device that misread its version and flashed it runs a whole firmware.
    qxtest::TempDir temp("qxchecks1");
    std::string error;
    PreparedState state;
    ASSERT_TRUE(PrepareState(FindState("diag"), std::nullopt, temp.Path(), nullptr, state, &error)) << error;
    const CheckReference& ref = state.ref;
    std::vector<uint8_t> package = ReadFile(ref.oldDir / "card/private/zuriviv/QXTM5/TM5_m.dat");
    std::vector<uint8_t> mcu = ReadFile(ref.newDir / "mcu.bin");
    ASSERT_GE(package.size(), sim::image::kMcuFirmwareSize);
    // If the two firmwares were equal, the test would pass without the package's firmware being
    // accepted in its own right.
    ASSERT_NE(std::vector<uint8_t>(mcu.begin() + sim::image::kMcuFirmwareBase,
                                   mcu.begin() + sim::image::kMcuFirmwareBase + sim::image::kMcuFirmwareSize),
              std::vector<uint8_t>(package.begin(), package.begin() + sim::image::kMcuFirmwareSize))
        << "the card's firmware is another one than the factory's";
    std::copy_n(package.begin(), sim::image::kMcuFirmwareSize, mcu.begin() + sim::image::kMcuFirmwareBase);
    WriteFile(ref.newDir / "mcu.bin", mcu);
    // The firmware now matches through packageFirmware, which CheckDevice accepts both for
    // starting and for completeness.
    DeviceCheck check = CheckDevice(ref.newDir, ref);
    EXPECT_TRUE(check.starts) << check.problems.front();
    EXPECT_TRUE(check.complete) << check.notComplete;
    // With one byte changed the area equals none of the accepted firmwares, although the rest of
    // it is still the package's.
    Flip(ref.newDir / "mcu.bin", sim::image::kMcuFirmwareBase + 0x100);
    EXPECT_FALSE(CheckDevice(ref.newDir, ref).starts);
}

} // namespace
} // namespace qxsim::sweep
