#include "packages/SystemSettings.h"

#include "device/DeviceContext.h"
#include "device/Power.h"
#include "packages/UpdatePackages.h"
#include "platform/Files.h"
#include "sim/FaultPlan.h"
#include "sim/ImageFormat.h"
#include "testing/PatchPackages.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace pkgtest;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        g_devCtx = DeviceContext{};
        device.reset();
    }
    // Called first by each test, since the file and hardware helpers go through `device`, which is
    // null until then. A failing ASSERT_TRUE leaves only this method, not the test that called it.
    void Boot(BYTE contrast = 50) {
        sim::DeviceOptions options;
        options.contrast = contrast;
        device = std::make_unique<qxtest::ScratchDevice>(options);
        ASSERT_TRUE(device->Ok()) << device->Error();
    }
    std::filesystem::path File() const { return device->Dir() / "nand2" / "SYSTEM.BOX"; }
    void PutFile(const Bytes& b) const {
        std::ofstream(File(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::filesystem::path TempFile() const { return device->Dir() / "nand2" / "SYSTEM.tmp"; }
    static Bytes ReadHost(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes GetFile() const { return ReadHost(File()); }
    size_t DisplayWrites() {
        std::vector<DWORD> codes = device->Hw().Trace().Codes(u"VMC1:");
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), IOCTL_VMC_SET_DISPLAY_SETTING));
    }
    std::vector<std::u16string> Debug() { return device->Session().Debug().Texts(); }
    // The sum covers its own two fields. As each byte of the inverse completes a byte of the sum
    // to 255, a valid pair adds 2 * 255 = 510 whatever the sum is: 0x1DC4 with 0xE23B gives C4 +
    // 1D + 3B + E2 = 510. That is why a sum taken with the old valid pair in place still holds
    // once the new pair is stored.
    static bool SumHolds(const Bytes& f) {
        uint16_t s = 0;
        for (uint8_t b : f) {
            s = static_cast<uint16_t>(s + b);
        }
        return s == platform::ReadLe16(f, 2) && 0xFFFF - s == platform::ReadLe16(f, 4);
    }

    std::unique_ptr<qxtest::ScratchDevice> device;
};

struct RepairCase {
    const char* name;
    BYTE openning;
    BYTE kido;
    BYTE contrast; // held by the display controller
    size_t size;
    int32_t result;
    bool rewritten;
    BYTE newOpenning;
    BYTE newKido;
    BYTE newContrast;
    size_t displayWrites;
    std::vector<std::u16string> debug; // the lines after "nFileSize = ..."
    uint16_t sum;                      // wFileSum as stored afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RepairCase; without it a failure would show the row as a dump of raw bytes.
void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

class Repair : public SettingsTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(Repair, ClearsStartUpSettingsAndResealsTheFile) {
    const RepairCase& c = GetParam();
    Boot(c.contrast);
    Bytes before = sim::image::BuildSystemBox(c.openning, c.kido, c.size, 7);
    PutFile(before);
    device->Session().Debug().Clear();

    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), c.result);
    Bytes after = GetFile();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after != before, c.rewritten);
    EXPECT_TRUE(SumHolds(after));
    EXPECT_EQ(platform::ReadLe16(after, 2), c.sum);
    EXPECT_EQ(platform::ReadLe16(after, 4), 0xFFFF - c.sum);
    EXPECT_EQ(after[0], c.newOpenning);
    if (c.size > 52) {
        EXPECT_EQ(after[52], c.newKido);
    }
    // Leaves out the bytes the repair may change: 0, the sum fields at 2 to 5, and 52. Byte 1 lies
    // between Openning and the sum and has to stay as it was.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != 0 && (i < 2 || i > 5) && i != 52) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " is not the repair's";
        }
    }
    EXPECT_EQ(device->Hw().Display().Setting()[kContrastOffset], c.newContrast);
    EXPECT_EQ(DisplayWrites(), c.displayWrites);
    std::vector<std::u16string> debug = Debug();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0], u"nFileSize = " + platform::Utf8ToWide(std::to_string(c.size)));
    EXPECT_EQ(std::vector<std::u16string>(debug.begin() + 1, debug.end()), c.debug);
}

// Rows of equal size share their other bytes, so their sums differ just by the final Openning and
// Kido. With 64 bytes, 0 and 3 give 0x1DC4, and 7 and 3 give 0x1DC4 + 7 = 0x1DCB. With 53 bytes, 0
// and 3 give 0x1769, and 2 and 6 give 0x1769 + 2 + 3 = 0x176E. The 52-byte file lacks the Kido
// byte of 3: 0x1769 - 3 = 0x1766.
INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(RepairCase{"OpenningOnly",
                                 1,
                                 3,
                                 50,
                                 64,
                                 1,
                                 true,
                                 0,
                                 3,
                                 50,
                                 0,
                                 {u"Openning = 1", u"modify checksum = 1DC4"},
                                 0x1DC4},
                      RepairCase{"KidoWithContrastInRange",
                                 0,
                                 5,
                                 99,
                                 64,
                                 1,
                                 true,
                                 0,
                                 3,
                                 99,
                                 0,
                                 {u"Kido = 5", u"setting.bContrast = 99", u"modify checksum = 1DC4"},
                                 0x1DC4},
                      RepairCase{"KidoWithContrastAtTheLimit",
                                 0,
                                 5,
                                 100,
                                 64,
                                 1,
                                 true,
                                 0,
                                 3,
                                 50,
                                 1,
                                 {u"Kido = 5", u"setting.bContrast = 100", u"modify setting.bContrast = 50",
                                  u"modify checksum = 1DC4"},
                                 0x1DC4},
                      RepairCase{"BothWithContrastHigh",
                                 1,
                                 5,
                                 255,
                                 300,
                                 1,
                                 true,
                                 0,
                                 3,
                                 50,
                                 1,
                                 {u"Openning = 1", u"Kido = 5", u"setting.bContrast = 255",
                                  u"modify setting.bContrast = 50", u"modify checksum = 98A5"},
                                 0x98A5},
                      // Only 1 is changed in Openning; the new sum covers the byte that stays.
                      RepairCase{"KidoWhileOpenningStays",
                                 7,
                                 5,
                                 99,
                                 64,
                                 1,
                                 true,
                                 7,
                                 3,
                                 99,
                                 0,
                                 {u"Kido = 5", u"setting.bContrast = 99", u"modify checksum = 1DCB"},
                                 0x1DCB},
                      RepairCase{"NothingToChange", 0, 4, 150, 64, 1, false, 0, 4, 150, 0, {}, 0x1DC5},
                      RepairCase{"OtherValuesStay", 2, 6, 150, 53, 1, false, 2, 6, 150, 0, {}, 0x176E},
                      RepairCase{"SmallestFile",
                                 1,
                                 5,
                                 50,
                                 53,
                                 1,
                                 true,
                                 0,
                                 3,
                                 50,
                                 0,
                                 {u"Openning = 1", u"Kido = 5", u"setting.bContrast = 50",
                                  u"modify checksum = 1769"},
                                 0x1769},
                      // One byte short of Kido: Openning is repaired, the display is not asked.
                      RepairCase{"NoKidoIn52Bytes",
                                 1,
                                 5,
                                 150,
                                 52,
                                 1,
                                 true,
                                 0,
                                 0,
                                 150,
                                 0,
                                 {u"Openning = 1", u"modify checksum = 1766"},
                                 0x1766}),
    [](const auto& info) { return std::string(info.param.name); });

// The second pass must accept the sum the first one stored and find neither trigger value. It then
// skips the contrast step too, which hangs on Kido being 5, so the one display write is the first
// pass's, 120 to 50.
TEST_F(SettingsTest, RewrittenFilePassesAgain) {
    Boot(120);
    PutFile(sim::image::BuildSystemBox(1, 5, 128, 3));
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1);
    Bytes once = GetFile();
    EXPECT_TRUE(SumHolds(once));
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1) << "its sum is valid";
    EXPECT_EQ(GetFile(), once) << "and there is nothing more to change";
    EXPECT_EQ(DisplayWrites(), 1u);
}

TEST_F(SettingsTest, InvalidFileIsLeftAlone) {
    Boot(150);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"InverseNotTheComplement",
         [](Bytes& f) {
             // Sum right, inverse off: move one unit between the inverse's two bytes.
             bool down = f[4] > 0 && f[5] < 0xFF;
             f[4] = static_cast<BYTE>(f[4] + (down ? -1 : 1));
             f[5] = static_cast<BYTE>(f[5] + (down ? 1 : -1));
             uint16_t s = 0;
             for (uint8_t b : f) {
                 s = static_cast<uint16_t>(s + b);
             }
             EXPECT_EQ(s, platform::ReadLe16(f, 2));
             EXPECT_NE(s + platform::ReadLe16(f, 4), 0xFFFF);
         }},
        {"SumWrong", [](Bytes& f) { f[10] ^= 1; }},
        {"SumFieldWrong", [](Bytes& f) { f[3] ^= 1; }},
        {"SumFieldOffWhileTheInverseFitsTheBytes",
         [](Bytes& f) {
             // The bytes still add up to the old sum, whose complement the inverse holds; only the
             // sum field itself is one off.
             bool up = f[2] < 0xFF && f[10] > 0;
             f[2] = static_cast<BYTE>(f[2] + (up ? 1 : -1));
             f[10] = static_cast<BYTE>(f[10] + (up ? -1 : 1));
             uint16_t s = 0;
             for (uint8_t b : f) {
                 s = static_cast<uint16_t>(s + b);
             }
             EXPECT_EQ(s + platform::ReadLe16(f, 4), 0xFFFF);
             EXPECT_NE(s, platform::ReadLe16(f, 2));
         }},
    };
    for (const Case& c : cases) {
        Bytes f = sim::image::BuildSystemBox(1, 5, 64, 9);
        c.damage(f);
        PutFile(f);
        EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 0) << c.name;
        EXPECT_EQ(GetFile(), f) << c.name;
    }
    EXPECT_EQ(DisplayWrites(), 0u);
    EXPECT_EQ(device->Hw().Display().Setting()[kContrastOffset], 150);
}

TEST_F(SettingsTest, ShortFilesTouchNothingBeyondTheirBytes) {
    Boot(150);
    // 20 bytes: sum fields but no Kido field. Openning is still repaired; no display query.
    Bytes f(20, 0);
    f[0] = 1;
    f[19] = 5;
    sim::image::SealSystemBox(f);
    PutFile(f);
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1);
    Bytes after = GetFile();
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after[0], 0);
    EXPECT_TRUE(SumHolds(after));
    // No code at all, not even a query: the display is asked only once Kido has been found to be
    // 5.
    EXPECT_TRUE(device->Hw().Trace().Codes(u"VMC1:").empty());

    // Fewer than six bytes hold no sum to validate.
    for (size_t n : {0, 1, 5}) {
        // The inverse at offset 4 ends with the sixth byte, so 5 is the longest length refused as
        // too short. The content plays no part, as the length is checked before the read.
        PutFile(Bytes(n, 0));
        EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 0) << n;
        EXPECT_EQ(GetFile().size(), n);
    }
}

TEST_F(SettingsTest, DisplayControllerAbsent) {
    Boot(150);
    // With the controller gone the query fails, and the repair takes that as nothing to adjust:
    // the file is still rewritten and the result is still 1.
    device->Hw().SetPresent(u"VMC1:", false);
    PutFile(sim::image::BuildSystemBox(0, 5, 64, 1));
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1);
    EXPECT_EQ(GetFile()[52], 3) << "Kido is repaired without the contrast step";
    EXPECT_TRUE(SumHolds(GetFile()));
}

// All three faults strike before the old file is deleted, so the answer is 0 and the old bytes
// remain. A failed write also has to remove the temporary file it began.
TEST_F(SettingsTest, FailingFileCallsChangeNothing) {
    Boot(150);
    struct Case {
        const char* name;
        platform::FileCall call;
        const char* file; // in \Nand2
    } cases[] = {
        {"LengthUnknown", platform::FileCall::Size, "SYSTEM.BOX"},
        {"ReadFails", platform::FileCall::Read, "SYSTEM.BOX"},
        // The new file goes under its temporary name first: failing there, the old one stays.
        {"WriteOfTheNewFileFails", platform::FileCall::Write, "SYSTEM.tmp"},
    };
    for (const Case& c : cases) {
        Bytes f = sim::image::BuildSystemBox(1, 5, 64, 4);
        PutFile(f);
        device->Session().Fs().AddFault({c.call, device->Dir() / "nand2" / c.file});
        EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 0) << c.name;
        device->Session().Fs().ClearFaults();
        EXPECT_EQ(GetFile(), f) << c.name;
        EXPECT_FALSE(std::filesystem::exists(TempFile())) << c.name;
        EXPECT_EQ(device->Session().Handles().OpenCount(), 0u) << c.name;
    }
}

// The rewrite replaces the file whole: the new one is written as SYSTEM.tmp, the old one removed
// and the new one renamed. Cut at any point of it, the device keeps the old file or the new one
// with a valid sum (as SYSTEM.tmp only in the moment between the removal and the rename), and the
// next repair ends with the new file in place and no SYSTEM.tmp.
TEST_F(SettingsTest, APowerCutDuringTheRewriteLeavesTheOldOrTheNewFile) {
    Boot(50);
    const Bytes before = sim::image::BuildSystemBox(1, 3, 512, 6);
    // The same file with Openning 0 and a sum to match, which the repair must produce from
    // `before` byte for byte. Kido is already 3, so the display takes no part.
    const Bytes repaired = sim::image::BuildSystemBox(0, 3, 512, 6);
    PutFile(before);
    {
        auto faults = std::make_shared<sim::FaultLayer>();
        device->Session().Fs().SetObserver(sim::WatchFiles(faults, device->Dir()));
        ASSERT_EQ(CUpdatePackages::RepairSystemSettings(), 1);
        device->Session().Fs().SetObserver(nullptr);
        std::vector<std::string> ops;
        for (const sim::Operation& op : faults->Trace()) {
            ops.push_back(std::string(sim::OpKindName(op.kind)) + " " + op.target);
        }
        // Counted from 0, these are the values of Cut::op: 0 read, 1 create, 2 write, 3 delete, 4
        // move. If the order or number of operations changes, the table of cuts must change with
        // it.
        EXPECT_EQ(ops,
                  (std::vector<std::string>{"file-read nand2/SYSTEM.BOX", "file-create nand2/SYSTEM.tmp",
                                            "file-write nand2/SYSTEM.tmp", "file-delete nand2/SYSTEM.BOX",
                                            "file-move nand2/SYSTEM.tmp -> nand2/SYSTEM.BOX"}));
        EXPECT_EQ(GetFile(), repaired);
        EXPECT_FALSE(std::filesystem::exists(TempFile()));
    }
    enum Left { Old, New, NewAsTemp };
    struct Cut {
        uint64_t op;
        sim::CutMode mode;
        sim::TearPoint tear;
        Left left;
    };
    using sim::CutMode;
    using sim::TearPoint;
    // The old file stays in place until operation 3 deletes it. From there to the move the new
    // file exists only as SYSTEM.tmp, so a cut after 3 and one before 4 leave the same state. Only
    // the Torn rows vary the tear point.
    const Cut cuts[] = {
        {1, CutMode::Before, TearPoint::Half, Old},      {1, CutMode::After, TearPoint::Half, Old},
        {2, CutMode::Torn, TearPoint::First, Old},       {2, CutMode::Torn, TearPoint::Half, Old},
        {2, CutMode::Torn, TearPoint::AllButLast, Old},  {2, CutMode::After, TearPoint::Half, Old},
        {3, CutMode::After, TearPoint::Half, NewAsTemp}, {4, CutMode::Before, TearPoint::Half, NewAsTemp},
        {4, CutMode::After, TearPoint::Half, New},
    };
    for (const Cut& c : cuts) {
        std::string name = sim::CaseId({sim::FaultAction::Cut, c.op, c.mode, 0, c.tear});
        // The round before ended with the repaired file, in which there is nothing to rewrite and
        // so no operation to cut.
        PutFile(before);
        // The statement runs in a child process: the cut ends that process, and the files it left
        // stay on the host for the checks below. exit(0) is reached only if the cut never came.
        EXPECT_EXIT(
            {
                auto faults = std::make_shared<sim::FaultLayer>(
                    std::vector<sim::Fault>{{sim::FaultAction::Cut, c.op, c.mode, 0, c.tear}});
                device->Session().Fs().SetObserver(sim::WatchFiles(faults, device->Dir()));
                CUpdatePackages::RepairSystemSettings();
                std::exit(0);
            },
            ::testing::ExitedWithCode(sim::kPowerCutExit), "")
            << name;
        bool hasFile = std::filesystem::exists(File());
        EXPECT_EQ(hasFile, c.left != NewAsTemp) << name;
        Bytes kept = hasFile ? GetFile() : ReadHost(TempFile());
        EXPECT_EQ(kept, c.left == Old ? before : repaired) << name;
        EXPECT_TRUE(SumHolds(kept)) << name;

        ASSERT_TRUE(device->Reboot());
        // The three states reach 1 in different ways: Old goes through the whole rewrite again
        // once any leftover is deleted, NewAsTemp is renamed first and then needs no change, New
        // is already valid.
        EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1) << name;
        EXPECT_EQ(GetFile(), repaired) << name;
        EXPECT_FALSE(std::filesystem::exists(TempFile())) << name;
    }
}

// A SYSTEM.tmp that a cut left next to the file is removed, whatever it holds, and never read.
TEST_F(SettingsTest, ALeftoverTemporaryFileIsRemoved) {
    Boot(50);
    const Bytes box = sim::image::BuildSystemBox(0, 3, 64, 2);
    PutFile(box);
    // Four bytes, too few for the sum fields: had the repair taken them for the settings file, it
    // would have returned 0. As SYSTEM.BOX exists, the leftover is deleted rather than renamed.
    std::ofstream(TempFile(), std::ios::binary) << "torn";
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 1);
    EXPECT_EQ(GetFile(), box) << "nothing to change";
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(SettingsTest, MissingFileOrVolume) {
    Boot();
    std::filesystem::remove(File());
    uint64_t start = device->Session().GetClock().Now();
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 0);
    EXPECT_EQ(device->Session().GetClock().Now(), start) << "\\Nand2 is there: no wait";

    std::filesystem::remove_all(device->Dir() / "nand2");
    EXPECT_EQ(CUpdatePackages::RepairSystemSettings(), 0);
    // `start` still serves, as the first call did not move the clock. Each failed look is followed
    // by Sleep(1000), the second one too, hence 2 * 1000.
    EXPECT_EQ(device->Session().GetClock().Now(), start + 2000) << "two tests of \\Nand2, a second apart";
}

} // namespace
