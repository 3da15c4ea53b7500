#include "updaters/DiagUpdateDlg.h"

#include "testing/ImageWriterTest.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <algorithm>

namespace {

using qxtest::R;
using qxtest::W;
using qxtest::Xfer;
using Bytes = std::vector<uint8_t>;
using Dialog = qxtest::CaptionedDlg<CDiagUpdateDlg>;

constexpr DWORD kBlock = 262144;

// B.DAT: a DIAG image of 1 MB, padded with zeros to 12 MB.
Bytes DiagPackage(const std::string& version = "1.05") {
    std::string error;
    qxpkg::DiagInput input;
    input.version = version;
    std::optional<Bytes> package = qxpkg::BuildDiagPackage(input, &error);
    EXPECT_TRUE(package) << error;
    return package.value_or(Bytes{});
}

class DiagUpdateTest : public qxtest::ImageWriterTest {
protected:
    // The two sectors cleared first, then `blocks` blocks of the image from the area's start, then
    // the header sector (sector 8, cleared in the first block) on its own.
    std::vector<Xfer> WriterTransfers(DWORD blocks) {
        std::vector<Xfer> out = {W(kDiag + 20479, 1, kBlock), W(kDiag + 22527, 1, kBlock)};
        for (DWORD i = 0; i < blocks; ++i) {
            out.push_back(W(kDiag + 512 * i, 512, kBlock));
        }
        if (blocks > 0) {
            out.push_back(W(kDiag + 8, 1, kBlock));
        }
        return out;
    }
    // The check of an image stating 1 MB.
    std::vector<Xfer> CheckTransfers() {
        std::vector<Xfer> out;
        for (DWORD i = 0; i < 4; ++i) {
            out.push_back(R(kDiag + 512 * i, 512, kBlock));
        }
        return out;
    }
};

TEST_F(DiagUpdateTest, WritesTheWholePackageAndChecksTheImage) {
    Make();
    Bytes package = DiagPackage("1.05");
    ASSERT_EQ(package.size(), 0xC00000u) << "as large as the DIAG area";
    PutPackage("b.dat", package);
    BootDevice();
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepDone);
    EXPECT_EQ(dlg.caption, u"Update DIAG");
    std::vector<Xfer> expected = WriterTransfers(48);
    std::vector<Xfer> check = CheckTransfers();
    expected.insert(expected.end(), check.begin(), check.end());
    EXPECT_EQ(Transfers(), expected);
    EXPECT_EQ(NandSectors(kDiag, 24576), package);
    EXPECT_EQ(ErrorLines(), 0u);

    BootDevice();
    EXPECT_EQ(g_devCtx.strDiagVersion, u"1.05000");
}

// The header (the version) lies in the first block: an image cut short after it never carries it,
// so it reads as not installed and the next run writes it again.
TEST_F(DiagUpdateTest, AnImageCutShortNeverCarriesItsHeader) {
    Make();
    PutPackage("b.dat", DiagPackage("1.05"));
    BootDevice();
    Hw().Nand().AddFault({sim::NandFault::Op::Write, kDiag + 512, 1});
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended) << "on its X mark";
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    EXPECT_EQ(NandSectors(kDiag + 8, 1), Bytes(512));
    BootDevice();
    EXPECT_EQ(g_devCtx.strDiagVersion, u"0.0");
}

TEST_F(DiagUpdateTest, LastPartialBlockIsPaddedWithZeros) {
    Make();
    // The image states 1 MB; 700 bytes more follow it in the file, which add nothing to its sum
    // (257 bytes of 0xFF and one of 0x01 make 65536).
    Bytes package = DiagPackage("1.05");
    package.resize(0x100000 + 700);
    std::fill_n(package.begin() + 0x100000, 257, uint8_t{0xFF});
    package[0x100000 + 257] = 0x01;
    PutPackage("b.dat", package);
    BootDevice();
    Bytes junk(2 * 512, 0xEE);
    ASSERT_TRUE(Hw().Nand().WriteSectors(kDiag + 2048, junk));
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_EQ(run.result, StepDone);
    std::vector<Xfer> writes = WriterTransfers(4);
    writes.insert(writes.end() - 1, W(kDiag + 2048, 2, kBlock)); // before the header sector
    std::vector<Xfer> got = Transfers();
    got.resize(std::min(got.size(), writes.size()));
    EXPECT_EQ(got, writes);
    Bytes tail(package.begin() + 0x100000, package.end());
    tail.resize(1024, 0);
    EXPECT_EQ(NandSectors(kDiag + 2048, 2), tail);
}

TEST_F(DiagUpdateTest, PackageLargerThanTheAreaIsRefusedOnEveryAttempt) {
    Make();
    Bytes package = DiagPackage("1.05");
    package.push_back(0);
    PutPackage("b.dat", package);
    BootDevice();
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepFail);
    EXPECT_EQ(dlg.m_nMark, 2);
    EXPECT_EQ(dlg.caption, u"Update DIAG (Retry=10)");
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: file size\\(0xc00001\\) too big, should be "
                         "less than 0xc00000"),
              10u);
    EXPECT_EQ(ErrorLines(), 10u);
}

struct WriteErrorCase {
    const char* what;
    DWORD sector;
    std::vector<Xfer> attempt; // the writes of one attempt, the failed one last
};

TEST_F(DiagUpdateTest, WriteErrorOnEveryAttemptGivesTwo) {
    const WriteErrorCase cases[] = {
        {"first cleared sector", kDiag + 20479, {W(kDiag + 20479, 1, kBlock)}},
        {"second cleared sector", kDiag + 22527, {W(kDiag + 20479, 1, kBlock), W(kDiag + 22527, 1, kBlock)}},
        {"image block",
         kDiag + 600,
         {W(kDiag + 20479, 1, kBlock), W(kDiag + 22527, 1, kBlock), W(kDiag, 512, kBlock),
          W(kDiag + 512, 512, kBlock)}},
    };
    for (const WriteErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Make();
        PutPackage("b.dat", DiagPackage("1.05"));
        BootDevice();
        Hw().Nand().AddFault({sim::NandFault::Op::Write, c.sector, 1});
        Dialog dlg(u"Update DIAG");
        qxtest::UpdaterRun run = Run(dlg);
        EXPECT_FALSE(run.ended) << "the dialog stays on its X mark";
        EXPECT_EQ(dlg.m_nResult, StepHalt);
        EXPECT_EQ(dlg.m_nMark, 2);
        EXPECT_EQ(dlg.caption, u"Update DIAG (Retry=10)");
        std::vector<Xfer> expected;
        for (int i = 0; i < 10; ++i) {
            expected.insert(expected.end(), c.attempt.begin(), c.attempt.end());
        }
        EXPECT_EQ(Transfers(), expected);
        EXPECT_EQ(CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: IOCTL_DISK_WRITE failed"), 10u);
        EXPECT_EQ(ErrorLines(), 10u);
    }
}

TEST_F(DiagUpdateTest, ImageThatFailsItsCheckIsWrittenAgain) {
    Make();
    PutPackage("b.dat", DiagPackage("1.05"));
    BootDevice();
    // A sector of the image that never reads back: the check fails on every attempt.
    Hw().Nand().AddFault({sim::NandFault::Op::Read, kDiag + 600, 1});
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    std::vector<Xfer> got = Transfers();
    EXPECT_EQ(got.size(), 10u * (2 + 48 + 1 + 2))
        << "cleared sectors, blocks, header, check up to the sector";
    EXPECT_EQ(CountLines("ERROR: RomCheckDlg\\.cpp line [0-9]+: IOCTL_DISK_READ failed"), 10u);
    // The check reports the DIAG event and the unreadable image on every attempt.
    EXPECT_GE(CountLines("LOG: "), 20u);
}

// An image read from the package that does not sum as the package does (a read that brought a
// wrong byte) never gets its header: the device would take it for installed before its check.
TEST_F(DiagUpdateTest, AnImageReadWithAWrongByteNeverGetsItsHeader) {
    Make();
    Bytes package = DiagPackage("1.05");
    package[0x80000] ^= 0x01;
    PutPackage("b.dat", package);
    BootDevice();
    Dialog dlg(u"Update DIAG");
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(dlg.m_nResult, StepHalt);
    EXPECT_EQ(Transfers().size(), 10u * (2 + 48)) << "cleared sectors and blocks, no header, no check";
    EXPECT_EQ(
        CountLines("ERROR: UpdateMenuDlg\\.cpp line [0-9]+: ReadFile brought an image that does not match "
                   "its sums"),
        10u);
    EXPECT_EQ(NandSectors(kDiag + 8, 1), Bytes(512));
    BootDevice();
    EXPECT_EQ(g_devCtx.strDiagVersion, u"0.0");
}

TEST_F(DiagUpdateTest, NoMemoryOrNoPackageFileGivesThree) {
    struct Case {
        const char* what;
        bool noMemory;
        const char* line;
    };
    const Case cases[] = {
        {"no memory", true, "ERROR: UpdateMenuDlg\\.cpp line [0-9]+: alloc memory failed"},
        {"package that does not open", false, "can't find updated file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Make();
        if (c.noMemory) {
            PutPackage("b.dat", DiagPackage("1.05"));
        } else {
            // The search finds a folder of the package's name, which does not open as a file.
            std::filesystem::create_directories(Host("card/private/zuriviv/QXTM5/TM5_b.dat"));
        }
        BootDevice();
        if (c.noMemory) {
            Session().allocationFilter = [](size_t size) { return size != kBlock; };
        }
        Dialog dlg(u"Update DIAG");
        qxtest::UpdaterRun run = Run(dlg);
        Session().allocationFilter = nullptr;
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.result, StepFail);
        EXPECT_TRUE(Transfers().empty());
        EXPECT_EQ(CountLines(c.line), 10u);
    }
}

} // namespace
