#include "updaters/McuUpdateDlg.h"

#include "device/McuLink.h"
#include "sim/FaultPlan.h"
#include "testing/UpdaterTest.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kPackageFile = "card/private/zuriviv/QXTM5/TM5_m.dat";
constexpr const char* kLoaderFile = "windows/MCUFLASH.BIN";

// One bus transaction, as the emulated MCU saw it: a write packet, or a read of a command with the
// byte answered.
struct BusOp {
    bool write = false;
    Bytes bytes;      // write: the packet as sent, address byte first
    BYTE command = 0; // read: the command selected
    BYTE answer = 0;  // read: the byte answered
    bool acked = false;
    uint64_t time = 0;

    bool IsBlock() const { return write && bytes.size() >= 4 && bytes[1] == 0x83; }
    uint32_t Address() const { return (uint32_t{bytes[2]} << 8) | bytes[3]; }
    bool IsRead(BYTE c) const { return !write && command == c; }
};

// The select write that precedes every read: [0x50, 0x82, 0x00].
bool IsSelect(const BusOp& op) {
    return op.write && op.bytes == Bytes{0x50, 0x82, 0x00};
}

// A block write packet as the MCU takes it: address byte, command 3 | 0x80, address high and
// low, 64 bytes of `fill`, and the 8-bit sum given.
Bytes BlockLiteral(BYTE high, BYTE low, BYTE fill, BYTE sum) {
    Bytes p = {0x50, 0x83, high, low};
    p.insert(p.end(), 64, fill);
    p.push_back(sum);
    return p;
}

// 8192 bytes of firmware: block 0 (0xC000) of varied bytes, block 1 (0xC040) all 0x01, block 3
// (0xC0C0) all 0xFF, the rest varied; the package pads it with 0xFF up to the version block.
Bytes TestFirmware(bool firstBlockErased = false) {
    Bytes fw(8192);
    for (size_t i = 0; i < fw.size(); ++i) {
        fw[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    }
    std::fill(fw.begin() + 64, fw.begin() + 128, uint8_t{0x01});
    std::fill(fw.begin() + 192, fw.begin() + 256, uint8_t{0xFF});
    if (firstBlockErased) {
        std::fill(fw.begin(), fw.begin() + 64, uint8_t{0xFF});
    }
    return fw;
}

class McuUpdateTest : public qxtest::UpdaterTest {
protected:
    // A made device with the package of `firmware` (version 2.34, bytes 0x3800 on 0xA5) on the card
    // and a loader of 256 bytes 0x02 followed by 44 bytes that are never sent.
    void SetUpDevice(const Bytes& firmware = TestFirmware(), std::string_view settings = {}) {
        Make({}, settings);
        std::string error;
        auto package = qxpkg::BuildMcuPackage(firmware, "2.34", &error);
        ASSERT_TRUE(package) << error;
        m_package = *package;
        // The area after the firmware is summed but never sent: fill it so that sending it would
        // show.
        std::fill(m_package.begin() + 0x3800, m_package.end(), uint8_t{0xA5});
        qxpkg::SealMcuPackage(m_package);
        Put(kPackageFile, m_package);
        Bytes loader(256, 0x02);
        loader.insert(loader.end(), 44, 0x09);
        Put(kLoaderFile, loader);
    }

    qxtest::UpdaterRun RunUpdater(CMcuUpdateDlg& dlg) {
        dlg.m_dwState = STATE_AUTO_ADVANCE;
        Hw().Mcu().ClearTransactions();
        return Run(dlg);
    }

    std::vector<BusOp> Ops(bool withSelects = false) {
        std::vector<BusOp> out;
        for (const sim::BusTransaction& t : Hw().Mcu().Transactions()) {
            BusOp op;
            op.acked = t.acked;
            op.time = t.time;
            if (t.messages.size() == 1) {
                op.write = true;
                op.bytes = t.messages[0].bytes;
            } else if (t.messages.size() == 3) {
                op.command = t.messages[0].bytes.at(1);
                op.answer = t.messages[2].bytes.at(0);
            }
            if (withSelects || !IsSelect(op)) {
                out.push_back(op);
            }
        }
        return out;
    }
    std::vector<uint32_t> BlockAddresses() {
        std::vector<uint32_t> out;
        for (const BusOp& op : Ops()) {
            if (op.IsBlock()) {
                out.push_back(op.Address());
            }
        }
        return out;
    }
    size_t Count(const std::vector<BusOp>& ops, auto pred) {
        return std::count_if(ops.begin(), ops.end(), pred);
    }
    // The index of the block write at `address`, from `from` on.
    size_t FindBlock(const std::vector<BusOp>& ops, uint32_t address, size_t from = 0) {
        for (size_t i = from; i < ops.size(); ++i) {
            if (ops[i].IsBlock() && ops[i].Address() == address) {
                return i;
            }
        }
        return ops.size();
    }
    Bytes McuFlash(size_t from, size_t length) {
        Bytes flash = Get("mcu.bin");
        return Bytes(flash.begin() + static_cast<ptrdiff_t>(from),
                     flash.begin() + static_cast<ptrdiff_t>(from + length));
    }

    Bytes m_package;
};

// The firmware blocks the test package brings: blocks 0..127 of the 8192 bytes but block 3, and the
// version block at 0xF7C0.
std::vector<uint32_t> TestFirmwareBlocks(bool firstBlockErased = false) {
    std::vector<uint32_t> out;
    for (uint32_t a = firstBlockErased ? 0xC040 : 0xC000; a < 0xE000; a += 64) {
        if (a != 0xC0C0) {
            out.push_back(a);
        }
    }
    out.push_back(0xF7C0);
    return out;
}

TEST_F(McuUpdateTest, AWholeUpdateLeavesTheNewFirmwareAnsweredAfterTheNextStart) {
    SetUpDevice();
    Boot();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"1.00");
    const Bytes bootArea = McuFlash(0xF800, 0x800);
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);

    // Loader, firmware, loader cleared; nothing outside the loader and firmware areas.
    std::vector<uint32_t> expected = {0x0380, 0x03C0, 0x0400, 0x0440};
    for (uint32_t a : TestFirmwareBlocks()) {
        expected.push_back(a);
    }
    expected.insert(expected.end(), {0x0380, 0x03C0, 0x0400, 0x0440});
    EXPECT_EQ(BlockAddresses(), expected);
    EXPECT_EQ(BlockAddresses().size(), 4u + 128u + 4u);

    EXPECT_EQ(McuFlash(0xC000, 14336), Bytes(m_package.begin(), m_package.begin() + 14336));
    EXPECT_EQ(McuFlash(0xF800, 0x800), bootArea) << "0xF800..0xFFFF is never written";
    EXPECT_EQ(McuFlash(0x0380, 256), Bytes(256, 0x00)) << "the loader is cleared";
    EXPECT_EQ(Hw().Mcu().ErrorCode(), 0);
    EXPECT_TRUE(Hw().ProtocolFaults().empty());
    EXPECT_EQ(Hw().Mcu().Version(), (std::array<BYTE, 2>{0x10, 0x00})) << "until the next start";

    Boot();
    EXPECT_EQ(g_devCtx.strMcuVersion, u"2.34");
    EXPECT_FALSE(Hw().Mcu().InUpdateMode());
}

TEST_F(McuUpdateTest, TheBytesOnTheBusOfEachBlock) {
    SetUpDevice();
    Boot();
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    ASSERT_EQ(run.result, StepPass);
    std::vector<BusOp> ops = Ops(true);

    // The update mode is asked for: status, then 0x48, then command 2 with 0x80.
    ASSERT_GE(ops.size(), 6u);
    EXPECT_TRUE(IsSelect(ops[0]));
    EXPECT_TRUE(ops[1].IsRead(0x00));
    EXPECT_EQ(ops[1].answer, 0x00);
    EXPECT_TRUE(IsSelect(ops[2]));
    EXPECT_TRUE(ops[3].IsRead(0x48));
    EXPECT_EQ(ops[4].bytes, (Bytes{0x50, 0x82, 0x80}));

    // A firmware block, then after 50 ms its status poll (busy once) and its result.
    size_t i = FindBlock(ops, 0xC040);
    ASSERT_LT(i + 7, ops.size());
    const uint64_t t = ops[i].time;
    EXPECT_EQ(ops[i].bytes, BlockLiteral(0xC0, 0x40, 0x01, 0x13));
    EXPECT_TRUE(IsSelect(ops[i + 1]));
    EXPECT_EQ(ops[i + 1].time, t + 50);
    EXPECT_TRUE(ops[i + 2].IsRead(0x00));
    EXPECT_EQ(ops[i + 2].answer, 0x82);
    EXPECT_TRUE(IsSelect(ops[i + 3]));
    EXPECT_TRUE(ops[i + 4].IsRead(0x00));
    EXPECT_EQ(ops[i + 4].answer, 0x80);
    EXPECT_TRUE(IsSelect(ops[i + 5]));
    EXPECT_TRUE(ops[i + 6].IsRead(0x0C));
    EXPECT_EQ(ops[i + 6].answer, 0x00);
    EXPECT_TRUE(ops[i + 7].IsBlock());
    EXPECT_EQ(ops[i + 7].Address(), 0xC080u);

    // The loader's first block: its 64 bytes 0x02 at 0x0380; the last one sends loader bytes
    // 192..255, not the bytes after 256.
    EXPECT_EQ(ops[FindBlock(ops, 0x0380)].bytes, BlockLiteral(0x03, 0x80, 0x02, 0xD6));
    EXPECT_EQ(ops[FindBlock(ops, 0x0440)].bytes, BlockLiteral(0x04, 0x40, 0x02, 0x97));

    // The block at 0xC000 is followed by a pause of 5000 ms.
    size_t first = FindBlock(ops, 0xC000);
    ASSERT_LT(first + 1, ops.size());
    EXPECT_EQ(ops[first + 1].time, ops[first].time + 5000);

    // After the last block's result: 2000 ms, the final result, then the loader cleared with zeros,
    // 50 ms apart, and nothing after that.
    size_t last = FindBlock(ops, 0xF7C0);
    ASSERT_EQ(last + 13, ops.size());
    EXPECT_TRUE(ops[last + 6].IsRead(0x0C));
    EXPECT_TRUE(IsSelect(ops[last + 7]));
    EXPECT_EQ(ops[last + 7].time, ops[last + 6].time + 2000);
    EXPECT_TRUE(ops[last + 8].IsRead(0x0C));
    const BYTE clearSums[] = {0x56, 0x96, 0xD7, 0x17};
    for (size_t k = 0; k < 4; ++k) {
        if (k + last + 9 >= ops.size()) {
            break;
        }
        EXPECT_EQ(ops[last + 9 + k].bytes,
                  BlockLiteral(static_cast<BYTE>((0x0380 + 64 * k) >> 8), static_cast<BYTE>(0x80 + 64 * k),
                               0x00, clearSums[k]));
    }
}

TEST_F(McuUpdateTest, ErasedBlocksAreNotSent) {
    SetUpDevice(TestFirmware(true));
    Boot();
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    ASSERT_EQ(run.result, StepPass);
    std::vector<BusOp> ops = Ops(true);
    std::vector<uint32_t> firmware;
    for (uint32_t a : BlockAddresses()) {
        if (a >= 0xC000) {
            firmware.push_back(a);
        }
    }
    EXPECT_EQ(firmware, TestFirmwareBlocks(true));
    EXPECT_EQ(firmware.front(), 0xC040u);
    EXPECT_EQ(std::count(firmware.begin(), firmware.end(), 0xC0C0u), 0) << "no command for an erased block";
    // No pause or poll for an erased block: the block before it is followed by its own poll and
    // then the block after it, and no pause of 5000 ms happens at all.
    size_t before = FindBlock(ops, 0xC080);
    ASSERT_LT(before + 7, ops.size());
    EXPECT_TRUE(ops[before + 7].IsBlock());
    EXPECT_EQ(ops[before + 7].Address(), 0xC100u);
    EXPECT_EQ(ops[before + 7].time, ops[before + 6].time);
    uint64_t longest = 0;
    for (size_t i = 1; i < ops.size(); ++i) {
        longest = std::max(longest, ops[i].time - ops[i - 1].time);
    }
    EXPECT_EQ(longest, 2000u) << "the pause before the final result is the longest";
}

TEST_F(McuUpdateTest, AnMcuAlreadyInUpdateModeIsNotAskedAgain) {
    SetUpDevice();
    Boot();
    // The MCU stays in its update mode from an earlier attempt.
    const BYTE mode[] = {0x80};
    ASSERT_TRUE(McuWrite(2, mode, false));
    ASSERT_TRUE(Hw().Mcu().InUpdateMode());
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    EXPECT_EQ(run.result, StepPass);
    std::vector<BusOp> ops = Ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_TRUE(ops[0].IsRead(0x00));
    EXPECT_EQ(ops[0].answer, 0x80);
    EXPECT_TRUE(ops[1].IsBlock()) << "the loader follows the status at once";
    EXPECT_EQ(Count(ops, [](const BusOp& op) { return op.IsRead(0x48); }), 0u);
    EXPECT_EQ(Count(ops, [](const BusOp& op) { return op.write && op.bytes[1] == 0x82; }), 0u);
    EXPECT_EQ(McuFlash(0xC000, 14336), Bytes(m_package.begin(), m_package.begin() + 14336));
}

struct PollCase {
    const char* name;
    int unanswered;       // status reads left unanswered after each block write
    int busyReads;        // status reads answering busy after each block write
    const char* settings; // device.ini
    intptr_t result;      // of DoUpdate; 2 leaves the dialog open
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class McuPollTest : public McuUpdateTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(McuPollTest, TheStatusPollAfterABlockWrite) {
    const PollCase& c = GetParam();
    // Two firmware blocks and the version block keep the busy cases short.
    SetUpDevice(Bytes(128, 0x11), c.settings);
    Boot();
    Hw().Mcu().SetUnansweredStatusReads(c.unanswered);
    Hw().Mcu().SetBusyReads(c.busyReads);
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    std::vector<BusOp> ops = Ops();
    size_t first = FindBlock(ops, 0x0380);
    ASSERT_LT(first, ops.size());
    // The reads of the first block's poll: the status reads that follow it, each at most 501 ms
    // after the one before (the next attempt starts after a pause of 1000 ms).
    std::vector<BusOp> poll;
    for (size_t i = first + 1; i < ops.size() && ops[i].IsRead(0x00); ++i) {
        if (!poll.empty() && ops[i].time > poll.back().time + 501) {
            break;
        }
        poll.push_back(ops[i]);
    }
    if (c.result == StepPass) {
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepPass);
        EXPECT_EQ(McuFlash(0xC000, 14336), Bytes(m_package.begin(), m_package.begin() + 14336));
    } else {
        EXPECT_FALSE(run.ended) << "the dialog stays on its X mark";
        EXPECT_EQ(dlg.m_nResult, c.result);
        // Every attempt gives up at its first block.
        EXPECT_EQ(BlockAddresses(), std::vector<uint32_t>(10, 0x0380));
        EXPECT_EQ(Count(ops, [](const BusOp& op) { return op.IsRead(0x0C); }), 0u);
        EXPECT_EQ(dlg.GetWindowText(), u"Update MCU (Retry=10)");
    }
    if (c.unanswered > 0) {
        // Failed reads 500 ms apart; the fourth failure ends the poll.
        ASSERT_GE(poll.size(), static_cast<size_t>(std::min(c.unanswered, 4)));
        for (int k = 0; k < std::min(c.unanswered, 4); ++k) {
            EXPECT_FALSE(poll[k].acked);
            if (k > 0) {
                EXPECT_EQ(poll[k].time, poll[k - 1].time + 501) << k;
            }
        }
        EXPECT_EQ(poll.size(), c.unanswered >= 4 ? 4u : static_cast<size_t>(c.unanswered) + 2u);
    }
    if (c.busyReads > 1 || std::string_view(c.settings).find("busy") != std::string_view::npos) {
        // A busy MCU is asked again at once, for 2 s at most.
        ASSERT_GE(poll.size(), 2u);
        EXPECT_EQ(poll[1].time, poll[0].time + 1);
        uint64_t span = poll.back().time - poll.front().time;
        if (c.result == StepPass) {
            EXPECT_LT(span, 2000u);
        } else {
            EXPECT_GE(span, 2000u);
            EXPECT_LE(span, 2002u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, McuPollTest,
                         ::testing::Values(PollCase{"StatusAnsweredAtOnce", 0, 1, "", StepPass},
                                           PollCase{"StatusFailsThreeTimes", 3, 1, "", StepPass},
                                           PollCase{"StatusFailsFourTimes", 4, 1, "", StepHalt},
                                           PollCase{"BusyForOneAndAHalfSeconds", 0, 1500, "", StepPass},
                                           PollCase{"BusyForLongerThanTwoSeconds", 0, 2500, "", StepHalt},
                                           PollCase{"BusyForEver", 0, 1, "mcu_fault = busy\n", StepHalt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(McuUpdateTest, AFailedFinalResultIsAcknowledgedAfterTheLoaderIsCleared) {
    SetUpDevice();
    Boot();
    Hw().Mcu().SetFirmwareCheckError(0x05);
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    std::vector<BusOp> ops = Ops();
    // Each attempt: the final result 0x05, the loader cleared, then 0x05 written back.
    size_t attempts = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (!(ops[i].IsRead(0x0C) && ops[i].answer == 0x05)) {
            continue;
        }
        ++attempts;
        ASSERT_LT(i + 5, ops.size());
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(ops[i + 1 + k].IsBlock());
            EXPECT_EQ(ops[i + 1 + k].Address(), 0x0380u + 64u * k);
            EXPECT_EQ(Bytes(ops[i + 1 + k].bytes.begin() + 4, ops[i + 1 + k].bytes.end() - 1),
                      Bytes(64, 0x00));
        }
        EXPECT_EQ(ops[i + 5].bytes, (Bytes{0x50, 0x8C, 0x05}));
    }
    EXPECT_EQ(attempts, 10u);
    EXPECT_EQ(Hw().Mcu().ErrorCode(), 0) << "acknowledged";
    EXPECT_EQ(McuFlash(0x0380, 256), Bytes(256, 0x00));
    EXPECT_EQ(Count(ops,
                    [](const BusOp& op) {
                        return op.write && op.bytes == Bytes{0x50, 0x82, 0x80};
                    }),
              1u)
        << "the update mode is asked for once";
    EXPECT_TRUE(Hw().ProtocolFaults().empty());
}

struct PackageCase {
    const char* name;
    std::optional<size_t> changeByte; // flipped after the package was built
    std::optional<size_t> size;       // the file cut or grown to this size (grown with 0x5A)
    intptr_t result;
};

void PrintTo(const PackageCase& c, std::ostream* os) {
    *os << c.name;
}

class McuPackageTest : public McuUpdateTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(McuPackageTest, OnlyASoundPackageReachesTheMcu) {
    const PackageCase& c = GetParam();
    SetUpDevice();
    Bytes package = m_package;
    if (c.changeByte) {
        package[*c.changeByte] ^= 0x01;
    }
    if (c.size) {
        package.resize(*c.size, 0x5A);
    }
    Put(kPackageFile, package);
    Boot();
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    const uint64_t start = Now();
    qxtest::UpdaterRun run = RunUpdater(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, c.result);
    if (c.result == StepFail) {
        EXPECT_TRUE(Hw().Mcu().Transactions().empty()) << "the MCU hears nothing";
        // Step 5 at 400 ms, nine retry pauses, the closing step 100 ms later.
        EXPECT_EQ(run.time, start + 400 + 9 * 1000 + 100);
    } else {
        EXPECT_EQ(McuFlash(0xC000, 14336), Bytes(m_package.begin(), m_package.begin() + 14336));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, McuPackageTest,
                         ::testing::Values(PackageCase{"Sound", std::nullopt, std::nullopt, StepPass},
                                           PackageCase{"FirmwareByteChanged", 100, std::nullopt, StepFail},
                                           PackageCase{"ByteAfterTheFirmwareChanged", 0x3900, std::nullopt,
                                                       StepFail},
                                           PackageCase{"StoredSumChanged", 0x37FB, std::nullopt, StepFail},
                                           PackageCase{"Short", std::nullopt, 16383, StepFail},
                                           PackageCase{"Empty", std::nullopt, 0, StepFail},
                                           PackageCase{"LongerThan16384", std::nullopt, 20000, StepPass}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LoaderCase {
    const char* name;
    std::optional<size_t> size; // none: no loader file
};

void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.name;
}

class McuLoaderTest : public McuUpdateTest, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(McuLoaderTest, WithoutAWholeLoaderNoBlockIsWritten) {
    const LoaderCase& c = GetParam();
    SetUpDevice();
    if (c.size) {
        Put(kLoaderFile, Bytes(*c.size, 0x02));
    } else {
        std::filesystem::remove(Host(kLoaderFile));
    }
    Boot();
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    EXPECT_TRUE(BlockAddresses().empty());
    std::vector<BusOp> ops = Ops();
    EXPECT_EQ(Count(ops,
                    [](const BusOp& op) {
                        return op.write && op.bytes == Bytes{0x50, 0x82, 0x80};
                    }),
              1u)
        << "the update mode was asked for in the first attempt";
    EXPECT_EQ(Count(ops, [](const BusOp& op) { return op.IsRead(0x00); }), 10u)
        << "one status read per attempt";
}

INSTANTIATE_TEST_SUITE_P(Cases, McuLoaderTest,
                         ::testing::Values(LoaderCase{"Missing", std::nullopt}, LoaderCase{"Short", 255},
                                           LoaderCase{"Empty", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a clean run on the made device did on the link: the MCU writes the fault layer counted, the
// bus transactions (with the selects before the reads) and how many the boot made before them.
struct CleanRun {
    std::vector<sim::Operation> writes;
    std::vector<BusOp> bus;
    size_t bootTransactions = 0;
};

class McuLinkTest;

struct LinkCase {
    const char* name;
    // Arms the fault on the booted device, from the clean run.
    std::function<void(McuLinkTest&, const CleanRun&)> arm;
    std::optional<intptr_t> result; // of the whole run; none: what later attempts meet is not asked
    bool acknowledged;              // the attempt writes back the error code it read
    size_t clearingWrites;          // the loader cleared between the failure and the next attempt
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class McuLinkTest : public McuUpdateTest, public ::testing::WithParamInterface<LinkCase> {
public:
    sim::McuEmulator& Mcu() { return Hw().Mcu(); }
    void PutLoader(const Bytes& loader) { Put(kLoaderFile, loader); }
};

// The MCU write with `target` fails once or for good.
auto FailWrite(std::string target, sim::FaultAction action) {
    return [=](McuLinkTest& t, const CleanRun& clean) {
        auto op = std::find_if(clean.writes.begin(), clean.writes.end(),
                               [&](const sim::Operation& o) { return o.target == target; });
        ASSERT_NE(op, clean.writes.end()) << target;
        t.Mcu().SetFaultLayer(
            std::make_shared<sim::FaultLayer>(std::vector<sim::Fault>{{action, op->index}}));
    };
}

// The transaction that `pick` finds in the clean run goes unanswered (and every transaction that
// many later again: the emulator counts them from its start).
auto NoAnswerTo(std::function<size_t(const std::vector<BusOp>&)> pick) {
    return [=](McuLinkTest& t, const CleanRun& clean) {
        size_t i = pick(clean.bus);
        ASSERT_LT(i, clean.bus.size());
        t.Mcu().SetFault(sim::McuFault::EveryNth, static_cast<uint32_t>(clean.bootTransactions + i + 1));
    };
}

// The result read of the block write at `address`.
size_t BlockResult(const std::vector<BusOp>& bus, uint32_t address) {
    size_t i = 0;
    while (i < bus.size() && !(bus[i].IsBlock() && bus[i].Address() == address)) {
        ++i;
    }
    while (i < bus.size() && !bus[i].IsRead(0x0C)) {
        ++i;
    }
    return i;
}

// The final result: the last read of 0x0C.
size_t FinalResult(const std::vector<BusOp>& bus) {
    size_t i = bus.size();
    while (i > 0 && !bus[i - 1].IsRead(0x0C)) {
        --i;
    }
    return i - 1;
}

// A failure on the link ends the attempt where it happens: the next attempt follows, after the
// loader is cleared when the failure came with the final result, and never as if the failed
// command had gone through.
TEST_P(McuLinkTest, AFailureOnTheLinkEndsTheAttempt) {
    const LinkCase& c = GetParam();
    CleanRun clean;
    {
        SetUpDevice(Bytes(128, 0x11));
        Boot();
        clean.bootTransactions = Hw().Mcu().Transactions().size();
        auto count = std::make_shared<sim::FaultLayer>();
        Hw().Mcu().SetFaultLayer(count);
        CMcuUpdateDlg dlg(u"Update MCU", nullptr);
        ASSERT_EQ(RunUpdater(dlg).result, StepPass);
        clean.writes = count->Trace();
        clean.bus = Ops(true);
    }
    std::filesystem::remove_all(Dir());
    SetUpDevice(Bytes(128, 0x11));
    Boot();
    ASSERT_EQ(Hw().Mcu().Transactions().size(), clean.bootTransactions);
    c.arm(*this, clean);
    CMcuUpdateDlg dlg(u"Update MCU", nullptr);
    qxtest::UpdaterRun run = RunUpdater(dlg);
    if (c.result) {
        EXPECT_EQ(run.ended ? run.result : dlg.m_nResult, *c.result);
    }
    // The failure: the first transaction not acknowledged, or the first error code read.
    std::vector<BusOp> ops = Ops();
    auto failed = std::find_if(ops.begin(), ops.end(), [](const BusOp& op) {
        return !op.acked || (op.IsRead(0x0C) && op.answer != 0);
    });
    ASSERT_NE(failed, ops.end());
    std::vector<BusOp> after(failed + 1, ops.end());
    size_t k = 0;
    if (c.acknowledged) {
        ASSERT_LT(k, after.size());
        EXPECT_EQ(after[k++].bytes, (Bytes{0x50, 0x8C, failed->answer}));
    }
    for (size_t n = 0; n < c.clearingWrites; ++n, ++k) {
        ASSERT_LT(k, after.size());
        EXPECT_TRUE(after[k].IsBlock());
        EXPECT_EQ(after[k].Address(), 0x0380u + 64u * n);
    }
    ASSERT_LT(k, after.size()) << "a next attempt";
    EXPECT_TRUE(after[k].IsRead(0x00)) << "the next attempt's status read";
    EXPECT_GE(after[k].time, failed->time + 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, McuLinkTest,
    ::testing::Values(LinkCase{"UpdateModeRefused", FailWrite("mcu 0x02 0x80", sim::FaultAction::FailForGood),
                               StepFail, false, 0},
                      LinkCase{"BlockWriteNotAcknowledged",
                               FailWrite("mcu 0x03 @0xC040", sim::FaultAction::FailOnce), StepPass, false, 0},
                      LinkCase{"BlockResultUnanswered",
                               NoAnswerTo([](const auto& bus) { return BlockResult(bus, 0xC040); }),
                               std::nullopt, false, 0},
                      LinkCase{"FinalResultUnanswered", NoAnswerTo(FinalResult), std::nullopt, false, 4},
                      // A loader of zeros is no loader: the MCU refuses the first firmware block with 0x04.
                      LinkCase{"BlockRefused",
                               [](McuLinkTest& t, const CleanRun&) { t.PutLoader(Bytes(256, 0x00)); },
                               StepHalt, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No memory for the package buffer ends the update at once with 2, before the first attempt or
// before a later one, with nothing sent to the MCU.
TEST_F(McuUpdateTest, NoMemoryForThePackageBufferGivesTwoAtOnce) {
    struct Case {
        const char* what;
        int bufferRefused; // the buffer that cannot be had: 1 the first, 2 the second
        std::u16string caption;
    } cases[] = {
        {"before the first attempt", 1, u"Update MCU"},
        // The package's sum fails the first attempt, so that a second one is to start.
        {"before the second attempt", 2, u"Update MCU (Retry=2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Dir());
        SetUpDevice();
        if (c.bufferRefused > 1) {
            Bytes damaged = m_package;
            damaged[100] ^= 0x01;
            Put(kPackageFile, damaged);
        }
        Boot();
        int buffers = 0;
        Session().allocationFilter = [&](size_t size) {
            return size != kMcuPackageRead || ++buffers < c.bufferRefused;
        };
        CMcuUpdateDlg dlg(u"Update MCU", nullptr);
        qxtest::UpdaterRun run = RunUpdater(dlg);
        Session().allocationFilter = nullptr;
        EXPECT_FALSE(run.ended) << "on its X mark";
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_EQ(buffers, c.bufferRefused);
        EXPECT_EQ(dlg.GetWindowText(), c.caption);
        EXPECT_TRUE(Hw().Mcu().Transactions().empty());
    }
}

TEST_F(McuUpdateTest, AnMcuThatDoesNotAnswerFailsEveryAttemptBeforeAnyWrite) {
    for (const char* settings : {"mcu_fault = silent\n", "absent = I2C1:\n"}) {
        SCOPED_TRACE(settings);
        std::filesystem::remove_all(Dir());
        SetUpDevice(TestFirmware(), settings);
        Boot();
        CMcuUpdateDlg dlg(u"Update MCU", nullptr);
        qxtest::UpdaterRun run = RunUpdater(dlg);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepFail);
        EXPECT_TRUE(BlockAddresses().empty());
        std::vector<BusOp> ops = Ops();
        EXPECT_TRUE(std::all_of(ops.begin(), ops.end(), [](const BusOp& op) { return !op.acked; }));
    }
}

} // namespace
