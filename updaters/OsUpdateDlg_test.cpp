#include "updaters/OsUpdateDlg.h"

#include "sim/FaultPlan.h"

#include "device/NandStore.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "testing/ImageWriterTest.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <algorithm>
#include <functional>

namespace {

using qxtest::R;
using qxtest::W;
using qxtest::Xfer;
using Bytes = std::vector<uint8_t>;

// Buffer length the image phase passes with its transfers, one-sector writes included: 512 sectors
// of 512 bytes are 262144.
constexpr DWORD kBlock = 262144;
// 1000 sectors of 512 bytes; the OS image begins at this offset of the package.
constexpr uint64_t kBootBytes = 512000;

// A build error is recorded with EXPECT because a fatal assertion cannot be used in a function
// that returns a value; the result is then empty.
Bytes OsPackage(const std::string& version = "1.05") {
    std::string error;
    qxpkg::OsInput input;
    input.version = version;
    std::optional<Bytes> package = qxpkg::BuildOsPackage(input, &error);
    EXPECT_TRUE(package) << error;
    return package.value_or(Bytes{});
}

// The caller keeps from + count within the size of `bytes`; the range is not checked here.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The region lookup's answer for the OS area: the copy in use and its start.
std::pair<DWORD, DWORD> OsCopyInUse() {
    // Uses the same lookup as the updater, so the answer is the copy the next update would treat
    // as in use.
    NandRegionInfo info;
    SG_REQ request;
    HANDLE store = OpenNandRegion(info, request, NAND_REGION_OS);
    EXPECT_NE(store, INVALID_HANDLE_VALUE);
    CloseHandle(store);
    return {info.dwCopy, request.sr_start};
}

using Dialog = qxtest::CaptionedDlg<COsUpdateDlg>;

class OsUpdateTest : public qxtest::ImageWriterTest {
protected:
    // What the boot block phase does when everything goes right: the primary is checked before the
    // backup is touched.
    std::vector<Xfer> BootBlockTransfers() {
        return {
            R(kBoot, 1000, 512000),   W(kBackup, 1, 512),  W(kBackup + 1, 999, 511488), W(kBackup, 1, 512),
            R(kBackup, 1000, 512000), W(kBoot, 1, 512),    W(kBoot + 1, 999, 511488),   W(kBoot, 1, 512),
            R(kBoot, 1000, 512000),   R(kFlag, 1, 512000),
        };
    }
    // The OS image phase writing `blocks` blocks into the copy at `target`, its check of the 31 MB,
    // and the two sectors cleared in the copy at `old`.
    std::vector<Xfer> OsImageTransfers(DWORD target, DWORD old, DWORD blocks = 124) {
        std::vector<Xfer> out;
        for (DWORD i = 0; i < blocks; ++i) {
            out.push_back(W(target + 512 * i, 512, kBlock));
        }
        // The trailer (in block 119, cleared there) goes in after the last block.
        if (blocks > 119) {
            out.push_back(W(target + 61439, 1, kBlock));
        }
        for (DWORD i = 0; i < 124; ++i) {
            out.push_back(R(target + 512 * i, 512, kBlock));
        }
        out.push_back(W(old + 61439, 1, kBlock));
        out.push_back(W(old + 63487, 1, kBlock));
        return out;
    }
    // The next case of a table: a new device with `package` as O.DAT, booted.
    void BootAfresh(const Bytes& package) {
        Restart();
        Make();
        PutPackage("o.dat", package);
        BootDevice();
    }
    static std::vector<Xfer> Join(std::vector<Xfer> a, const std::vector<Xfer>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // The store operations of a clean run of the OS updater on the device `setUp` makes.
    std::vector<sim::Operation> CountStoreOperations(const std::function<void()>& setUp) {
        setUp();
        auto count = std::make_shared<sim::FaultLayer>();
        Hw().Nand().SetFaultLayer(count);
        {
            Dialog dlg(u"Update OS");
            Run(dlg);
        }
        return count->Trace();
    }
    // The OS updater on the device `setUp` makes, with the power cut after store operation `index`;
    // then the device as it starts again.
    void CutAfter(const std::function<void()>& setUp, uint64_t index) {
        Restart();
        setUp();
        EXPECT_EXIT(
            {
                Hw().Nand().SetFaultLayer(std::make_shared<sim::FaultLayer>(
                    std::vector<sim::Fault>{{sim::FaultAction::Cut, index, sim::CutMode::After}}));
                Dialog dlg(u"Update OS");
                Run(dlg);
                std::exit(0);
            },
            ::testing::ExitedWithCode(sim::kPowerCutExit), "power cut at operation");
        BootDevice();
    }
};

// On a freshly made device copy 1 is in use, so the image goes into copy 2.
TEST_F(OsUpdateTest, WritesTheBootBlockAndTheCopyNotInUse) {
    Make();
    Bytes package = OsPackage("1.05");
    PutPackage("o.dat", package);
    BootDevice();
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepDone);
    EXPECT_EQ(dlg.caption, u"Update OS");
    EXPECT_EQ(Transfers(), Join(BootBlockTransfers(), OsImageTransfers(kCopy2, kCopy1)));
    // Some lines must have been logged at all, or the absence of error lines would prove nothing.
    EXPECT_TRUE(DebugLines().size() > 0 && ErrorLines() == 0);

    Bytes boot = Slice(package, 0, kBootBytes);
    EXPECT_EQ(NandSectors(kBoot, 1000), boot);
    EXPECT_EQ(NandSectors(kBackup, 1000), boot);
    // The built image is exactly 63488 sectors long, so this compares all of it, including the
    // trailer that was written separately at the end.
    EXPECT_EQ(NandSectors(kCopy2, 63488), Slice(package, kBootBytes, package.size() - kBootBytes));
    // A vector built from a size alone holds zeros: both sectors of the old copy must be cleared.
    EXPECT_EQ(NandSectors(kCopy1 + 61439, 1), Bytes(512));
    EXPECT_EQ(NandSectors(kCopy1 + 63487, 1), Bytes(512));

    // The next start takes the new copy.
    BootDevice();
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{2}, kCopy2));
    EXPECT_EQ(g_devCtx.strOsVersion, u"1.05000");
}

// Block 119 holds the trailer sector, blocks 120..123 follow it: a copy whose writes fail after block
// 119 (a worn block) never keeps a trailer, so the region lookup keeps the copy in use.
TEST_F(OsUpdateTest, ACopyCutShortNeverKeepsItsTrailer) {
    // Copy 2 is put in use so that copy 1 is the one written and the one with the fault.
    Make();
    Bytes package = OsPackage("1.05");
    PutPackage("o.dat", package);
    BootDevice();
    UseCopy2();
    Hw().Nand().AddFault({sim::NandFault::Op::Write, kCopy1 + 512 * 120, 1});
    // The fault sits on sector 120 * 512 = 61440 of copy 1, right behind the trailer sector 61439.
    // It has no limit on how often it strikes, so the ten attempts all fail there, after block 119
    // went in.
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended) << "on its X mark";
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    // Two steps lead to these zeros: block 119 is written with its trailer sector blank, and an
    // attempt that wrote something clears that sector when it fails.
    EXPECT_EQ(NandSectors(kCopy1 + 61439, 1), Bytes(512));
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{2}, kCopy2));
}

// The same for a power cut right after block 119, while copy 2 is in use: the trailer goes in after
// the last block, so the lookup stays on copy 2 (and the device starts on its old OS).
TEST_F(OsUpdateTest, APowerCutAfterTheTrailersBlockLeavesTheCopyInUse) {
    auto setUp = [&] {
        Make();
        PutPackage("o.dat", OsPackage("1.05"));
        BootDevice();
        UseCopy2();
    };
    // A clean run on the same device tells which store operation writes block 119.
    const std::vector<sim::Operation> trace = CountStoreOperations(setUp);
    const std::string target = "sectors " + std::to_string(kCopy1 + 512 * 119) + "+512";
    auto block = std::find_if(trace.begin(), trace.end(),
                              [&](const sim::Operation& op) { return op.target == target; });
    ASSERT_NE(block, trace.end());
    CutAfter(setUp, block->index);
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{2}, kCopy2));
}

// A primary copy left without a whole block (its rewrite failed or was cut in an earlier attempt or
// run) is written before the backup, so that a power cut while a copy is rewritten always leaves
// the other one whole.
TEST_F(OsUpdateTest, APrimaryThatIsNotWholeIsRewrittenBeforeTheBackup) {
    auto whole = [&](DWORD copy) {
        Bytes block = NandSectors(copy, 1000);
        return sim::image::Sum16(std::span(block).first(511996)) +
                   sim::image::Sum16(std::span(block).subspan(511996)) ==
               (block[511996] | block[511997] << 8);
    };
    auto setUp = [&] {
        Make();
        PutPackage("o.dat", OsPackage("1.05"));
        BootDevice();
        Bytes first = NandSectors(kBoot, 1);
        first[0] ^= 0xFF;
        ASSERT_TRUE(Hw().Nand().WriteSectors(kBoot, first));
    };
    setUp();
    ASSERT_FALSE(whole(kBoot));
    ASSERT_TRUE(whole(kBackup));
    {
        Dialog dlg(u"Update OS");
        EXPECT_EQ(Run(dlg).result, StepDone);
    }
    std::vector<Xfer> writes = WritesInto(kBoot, 2048);
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[0], W(kBoot, 1, 512));
    EXPECT_EQ(writes[3], W(kBackup, 1, 512));
    EXPECT_TRUE(whole(kBoot) && whole(kBackup));

    // A power cut after each write of the first copy leaves the backup whole. A clean run on the
    // same device tells which store operations those writes are.
    Restart();
    std::vector<uint64_t> firstWrites;
    for (const sim::Operation& op : CountStoreOperations(setUp)) {
        if (op.kind == sim::OpKind::NandWrite && firstWrites.size() < 3) {
            firstWrites.push_back(op.index);
        }
    }
    ASSERT_EQ(firstWrites.size(), 3u);
    for (uint64_t index : firstWrites) {
        SCOPED_TRACE(index);
        CutAfter(setUp, index);
        EXPECT_TRUE(whole(kBackup));
    }
}

// A region lookup misled by a read of the first copy's trailer that failed takes copy 1 for the
// copy in use while copy 2 is; the writer reads both trailers again before its first write and
// leaves copy 2 alone.
TEST_F(OsUpdateTest, AMisledLookupNeverWritesIntoTheCopyInUse) {
    Make();
    PutPackage("o.dat", OsPackage("1.05"));
    BootDevice();
    UseCopy2();
    Hw().Nand().AddFault({sim::NandFault::Op::Read, kCopy1 + 61439, 1, 1});
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_EQ(run.result, StepDone);
    EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: OS copy in use cannot be told"), 1u);
    EXPECT_EQ(WritesInto(kCopy2, 65536),
              (std::vector<Xfer>{W(kCopy2 + 61439, 1, kBlock), W(kCopy2 + 63487, 1, kBlock)}))
        << "copy 2 is only given up at the end";
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{1}, kCopy1));
}

// Copy 1 is the copy in use as soon as its trailer is in, before its check: an image read from the
// package with a wrong byte (it does not sum as the package does) never gets its trailer, so the
// device stays on copy 2 whatever happens before the check.
TEST_F(OsUpdateTest, AnImageReadWithAWrongByteNeverGetsItsTrailer) {
    Make();
    Bytes package = OsPackage("1.05");
    package[kBootBytes + 0x300000] ^= 0x01;
    PutPackage("o.dat", package);
    BootDevice();
    UseCopy2();
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    EXPECT_EQ(
        CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: ReadFile brought an image that does not match "
                   "its sums"),
        10u);
    // Each attempt writes the trailer's sector once, cleared after the attempt failed: never with
    // the trailer in it, which would make copy 1 the copy in use until that clear.
    std::vector<Xfer> trailer = WritesInto(kCopy1 + 61439, 1);
    EXPECT_EQ(std::count(trailer.begin(), trailer.end(), W(kCopy1 + 61439, 1, kBlock)), 10);
    EXPECT_EQ(NandSectors(kCopy1 + 61439, 1), Bytes(512));
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{2}, kCopy2));
}

// The mirror case: the target now lies 65536 sectors before the copy in use instead of after it,
// and the check must be asked for copy 3 - 2 = 1.
TEST_F(OsUpdateTest, CopyTwoInUseWritesCopyOneAndGivesUpCopyTwo) {
    Make();
    Bytes package = OsPackage("1.05");
    PutPackage("o.dat", package);
    BootDevice();
    UseCopy2();
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_EQ(run.result, StepDone);
    EXPECT_EQ(Transfers(), Join(BootBlockTransfers(), OsImageTransfers(kCopy1, kCopy2)));
    EXPECT_EQ(NandSectors(kCopy1, 63488), Slice(package, kBootBytes, package.size() - kBootBytes));
    EXPECT_EQ(NandSectors(kCopy2 + 61439, 1), Bytes(512));
    EXPECT_EQ(NandSectors(kCopy2 + 63487, 1), Bytes(512));
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{1}, kCopy1));
}

// A package of exactly 512000 bytes passes the size test and leaves an image of length 0, so no
// block is written before the check runs.
TEST_F(OsUpdateTest, PackageOfTheBootBlockAloneLeavesTheCheckToDecide) {
    Make();
    Bytes package = Slice(OsPackage("1.05"), 0, kBootBytes);
    PutPackage("o.dat", package);
    BootDevice();
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    // Copy 2 of the made device is empty: its check fails on every attempt, and the dialog stays.
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nMark, 2);
    EXPECT_EQ(dlg.caption, u"Update OS (Retry=10)");
    // The boot block phase passed and is not repeated with the image attempts. Each of those stops
    // at the first block the check reads, and as nothing was written, the trailer of copy 2 is not
    // cleared either.
    std::vector<Xfer> expected = BootBlockTransfers();
    for (int i = 0; i < 10; ++i) {
        expected.push_back(R(kCopy2, 512, kBlock));
    }
    EXPECT_EQ(Transfers(), expected);
    EXPECT_EQ(NandSectors(kBoot, 1000), package);
    EXPECT_EQ(NandSectors(kBackup, 1000), package);
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{1}, kCopy1));
}

struct BadBootCase {
    const char* what;
    size_t size;            // bytes of the package kept
    size_t flipped = 0;     // a byte changed, 0: none
    bool readFails = false; // every read of the package fails
};

TEST_F(OsUpdateTest, ShortOrDamagedBootBlockWritesNothing) {
    const BadBootCase cases[] = {
        {"one byte short", kBootBytes - 1},
        {"empty", 0},
        {"boot block sum wrong", kBootBytes, 1000},
        {"boot block sum wrong, with the image", 0x1000000, 511995},
        // A buffer that was never filled sums to 0, as its stored sum of zeros says.
        {"the card's read fails", kBootBytes, 0, true},
    };
    Bytes full = OsPackage("1.05");
    for (const BadBootCase& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Make();
        Bytes package = Slice(full, 0, c.size);
        if (c.flipped != 0) {
            package[c.flipped] ^= 0x10;
        }
        PutPackage("o.dat", package);
        BootDevice();
        if (c.readFails) {
            Session().Fs().AddFault({platform::FileCall::Read, Host("card/private/zuriviv/QXTM5/TM5_o.dat")});
        }
        Dialog dlg(u"Update OS");
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepFail);
        EXPECT_EQ(dlg.m_nMark, 2);
        EXPECT_EQ(dlg.caption, u"Update OS (Retry=10)");
        EXPECT_TRUE(WritesInto(0, 0xFFFFFFFF).empty());
        EXPECT_TRUE(Transfers().empty()) << "the OS image phase does not run";
        // Ten attempts, nine pauses of 1 s between them.
        std::vector<uint64_t> times = TableReadTimes();
        ASSERT_EQ(times.size(), 10u);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_EQ(times[i] - times[i - 1], 1000u);
        }
        EXPECT_EQ(ErrorLines(), 0u);
    }
}

TEST_F(OsUpdateTest, BootFlagIsSetOnlyWhenItIsNotFiveAlready) {
    for (uint8_t flag : {uint8_t{5}, uint8_t{0}, uint8_t{4}}) {
        SCOPED_TRACE(int{flag});
        BootAfresh(Slice(OsPackage("1.05"), 0, kBootBytes));
        Bytes sector(512);
        std::fill(sector.begin(), sector.end(), uint8_t{0x3C});
        sector[49] = flag;
        ASSERT_TRUE(Hw().Nand().WriteSectors(kFlag, sector));
        Dialog dlg(u"Update OS");
        Run(dlg);
        std::vector<Xfer> expected = BootBlockTransfers();
        if (flag != 5) {
            expected.push_back(W(kFlag, 1, 512000));
        }
        std::vector<Xfer> boot;
        for (const Xfer& x : Transfers()) {
            if (x.start < kCopy1) {
                boot.push_back(x);
            }
        }
        EXPECT_EQ(boot, expected);
        sector[49] = 5;
        EXPECT_EQ(NandSectors(kFlag, 1), sector);
    }
}

struct CheckFailCase {
    const char* what;
    DWORD failed;         // the copy whose read-back fails
    DWORD good;           // the other copy
    bool goodHoldsTheNew; // it ends with the new block (else it keeps the old one)
    bool primaryWritten;
    size_t unreadable; // the failed reads: the primary is checked before the backup is touched
};

TEST_F(OsUpdateTest, CopyThatFailsItsCheckLosesItsFirstBytes) {
    const CheckFailCase cases[] = {
        {"backup", kBackup, kBoot, false, false, 10},
        // A primary that cannot be read back is written first on every attempt: the backup keeps
        // the old block, so one copy is always whole.
        {"primary", kBoot, kBackup, false, true, 20},
    };
    for (const CheckFailCase& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Make();
        Bytes package = Slice(OsPackage("1.05"), 0, kBootBytes);
        PutPackage("o.dat", package);
        BootDevice();
        Bytes primaryBefore = NandSectors(kBoot, 1000);
        Bytes goodBefore = NandSectors(c.good, 1000);
        Hw().Nand().AddFault({sim::NandFault::Op::Read, c.failed + 999, 1});
        Dialog dlg(u"Update OS");
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_FALSE(run.ended);
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_EQ(CountLines("ERROR: RomCheckDlg\\.cpp line [0-9]+: IOCTL_DISK_READ failed"), c.unreadable);

        Bytes invalid = package;
        std::fill_n(invalid.begin(), 4, uint8_t{0});
        EXPECT_EQ(NandSectors(c.failed, 1000), invalid);
        EXPECT_EQ(NandSectors(c.good, 1000), c.goodHoldsTheNew ? package : goodBefore);
        if (!c.primaryWritten) {
            EXPECT_TRUE(WritesInto(kBoot, 1000).empty());
            EXPECT_EQ(NandSectors(kBoot, 1000), primaryBefore);
        }
        // Each attempt ends with the one sector that makes the copy invalid.
        size_t clears = 0;
        for (const Xfer& x : Transfers()) {
            clears += x == W(c.failed, 1, 512000) ? 1 : 0;
        }
        EXPECT_EQ(clears, 10u);
        EXPECT_TRUE(WritesInto(kCopy1, 2 * 65536).empty());
    }
}

struct SizeCase {
    const char* what;
    size_t extra; // bytes after the 31 MB image
    int32_t result;
    DWORD writes; // into the new copy: its blocks and the trailer
};

TEST_F(OsUpdateTest, ImageOfExactlyTheCopySizeIsAccepted) {
    const SizeCase cases[] = {
        {"32 MB", 0x100000, StepDone, 128 + 1},
        {"32 MB and one byte", 0x100001, StepFail, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Make();
        Bytes package = OsPackage("1.05");
        package.resize(package.size() + c.extra, 0);
        // A sound package of that size: its last word closes the file's sum, as the package check
        // wants it (the boot block's sum, the header's and the last word's).
        const uint16_t headerSum = platform::ReadLe16(package, qxpkg::kOsImageSumOffset);
        sim::image::SealSelfSum32(std::span(package).subspan(kBootBytes), package.size() - kBootBytes - 4,
                                  headerSum);
        PutPackage("o.dat", package);
        BootDevice();
        Dialog dlg(u"Update OS");
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(WritesInto(kCopy2, 65536).size(), c.writes);
        if (c.result == StepDone) {
            EXPECT_EQ(Transfers(), Join(BootBlockTransfers(), OsImageTransfers(kCopy2, kCopy1, 128)));
            EXPECT_EQ(ErrorLines(), 0u);
        } else {
            EXPECT_TRUE(WritesInto(kCopy1, 2 * 65536).empty());
            EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: file size\\(0x2000001\\) too big, "
                                 "should be less than 0x2000000"),
                      10u);
            EXPECT_EQ(ErrorLines(), 10u);
            EXPECT_EQ(dlg.caption, u"Update OS (Retry=10)");
        }
    }
}

struct WriteErrorCase {
    const char* what;
    DWORD sector;
    size_t errorLines;
    std::vector<Xfer> intoCopyInUse = {}; // the writes that reach copy 1, in use
};

TEST_F(OsUpdateTest, WriteErrorOnEveryAttemptGivesTwo) {
    const WriteErrorCase cases[] = {
        {"boot block backup", kBackup + 500, 0},
        {"OS image", kCopy2 + 512 * 3 + 7, 10},
        // The new copy passed its check, but the copy in use cannot be given up: it stays in use,
        // and the update has not taken.
        {"trailer of the copy in use", kCopy1 + 61439, 10,
         std::vector<Xfer>(10, W(kCopy1 + 61439, 1, kBlock))},
    };
    for (const WriteErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        BootAfresh(OsPackage("1.05"));
        Hw().Nand().AddFault({sim::NandFault::Op::Write, c.sector, 1});
        Dialog dlg(u"Update OS");
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_FALSE(run.ended) << "the dialog stays on its X mark";
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_EQ(dlg.m_nMark, 2);
        EXPECT_EQ(dlg.caption, u"Update OS (Retry=10)");
        EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: IOCTL_DISK_WRITE failed"),
                  c.errorLines);
        EXPECT_EQ(ErrorLines(), c.errorLines);
        if (c.sector < kCopy1) {
            EXPECT_TRUE(WritesInto(kBoot, 1000).empty()) << "the primary is never written";
        }
        // The copy in use is never written but to be given up, and stays in use.
        EXPECT_EQ(WritesInto(kCopy1, 65536), c.intoCopyInUse);
        EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{1}, kCopy1));
    }
}

TEST_F(OsUpdateTest, NewCopyThatFailsItsCheckIsNeverTakenForTheCopyInUse) {
    Make();
    Bytes package = OsPackage("1.05");
    PutPackage("o.dat", package);
    BootDevice();
    UseCopy2();
    // The first read-back of the new copy fails once; its trailer was already written.
    Hw().Nand().AddFault({sim::NandFault::Op::Read, kCopy1 + 512 * 123, 1, 1});
    // The fault is in block 123, the last one the check reads, so copy 1 is complete, trailer
    // included, when the first attempt fails. That attempt must clear the trailer, or the lookup
    // could take copy 1 and the second attempt would write over copy 2.
    Dialog dlg(u"Update OS");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_EQ(run.result, StepDone);
    EXPECT_EQ(dlg.caption, u"Update OS (Retry=2)");
    // Both attempts write copy 1; copy 2, in use until the end, loses only its two sectors.
    std::vector<Xfer> intoCopy2 = WritesInto(kCopy2, 65536);
    EXPECT_EQ(intoCopy2, (std::vector<Xfer>{W(kCopy2 + 61439, 1, kBlock), W(kCopy2 + 63487, 1, kBlock)}));
    // Two attempts of 124 blocks and a trailer make 250 writes; the one added is the clearing
    // after the failed check.
    EXPECT_EQ(WritesInto(kCopy1, 65536).size(), 2u * (124 + 1) + 1) << "each attempt's blocks and trailer";
    EXPECT_EQ(NandSectors(kCopy1, 63488), Slice(package, kBootBytes, package.size() - kBootBytes));
    EXPECT_EQ(OsCopyInUse(), std::pair(DWORD{1}, kCopy1));
}

// No memory for a buffer. The boot block phase gives up at once: no second attempt, no pause, no
// retry caption, nothing written. The OS image phase's block buffer fails the attempt, which is
// tried again: ten attempts with nine pauses and the debug line on each, nothing written into the
// OS area.
TEST_F(OsUpdateTest, NoMemoryForABufferGivesThree) {
    struct Case {
        const char* what;
        size_t refused; // the buffer size that cannot be had
        size_t attempts;
        size_t errorLines; // the boot block phase writes none
        std::u16string caption;
        std::vector<Xfer> transfers;
    };
    const Case cases[] = {
        {"boot block", kBootBytes, 1, 0, u"Update OS", {}},
        {"OS image block", kBlock, 10, 10, u"Update OS (Retry=10)", BootBlockTransfers()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootAfresh(OsPackage("1.05"));
        Session().allocationFilter = [&c](size_t size) { return size != c.refused; };
        Dialog dlg(u"Update OS");
        qxtest::UpdaterRun run = Run(dlg);
        Session().allocationFilter = nullptr;
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepFail);
        EXPECT_EQ(dlg.m_nMark, 2);
        EXPECT_EQ(dlg.caption, c.caption);
        EXPECT_EQ(Transfers(), c.transfers);
        // The attempts of the phase that found no memory, 1 s apart (the OS image phase's first
        // attempt follows the boot block phase at once).
        std::vector<uint64_t> times = TableReadTimes();
        ASSERT_EQ(times.size(), c.attempts);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_EQ(times[i] - times[i - 1], 1000u);
        }
        EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: alloc memory failed"), c.errorLines);
        EXPECT_EQ(ErrorLines(), c.errorLines);
    }
}

TEST_F(OsUpdateTest, BackupCopyOutsideTheBootPartitionIsNeverWritten) {
    struct Case {
        uint32_t count;
        int32_t result;
    };
    // The backup copy ends at sector 68 + 2024 = 2092 of a partition from sector 64.
    for (Case c : {Case{2028, StepPass}, Case{2027, StepFail}, Case{1100, StepFail}}) {
        SCOPED_TRACE(c.count);
        BootAfresh(Slice(OsPackage("1.05"), 0, kBootBytes));
        std::array<sim::image::PartitionEntry, 4> table{};
        table[0] = {0x53, 64, c.count};
        table[2] = {0x21, kCopy1, sim::NandLayout::kImagePartitionCount};
        ASSERT_TRUE(Hw().Nand().WriteSectors(0, sim::image::BuildMbr(table)));
        Dialog dlg(u"Update OS");
        Run(dlg);
        if (c.result == StepFail) {
            EXPECT_EQ(dlg.m_nResult, StepFail);
            EXPECT_TRUE(WritesInto(0, 0xFFFFFFFF).empty());
        } else {
            // The boot block phase ran; the empty copy 2 fails its check afterwards.
            EXPECT_EQ(dlg.m_nResult, StepHalt);
            EXPECT_EQ(WritesInto(kBoot, 2024).size(), 6u);
        }
    }
}

} // namespace
