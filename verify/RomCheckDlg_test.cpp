#include "verify/RomCheckDlg.h"

#include "platform/LittleEndian.h"
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/DeviceTest.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sim::NandLayout;
namespace img = sim::image;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr DWORD kBoot = NandLayout::BootArea(); // 68
// The copies lie 65536 sectors apart (69632 - 4096), the distance CheckOsImage moves by for each
// copy number.
constexpr DWORD kCopy1 = NandLayout::OsCopy(1); // 4096
constexpr DWORD kCopy2 = NandLayout::OsCopy(2); // 69632
constexpr DWORD kDiag = NandLayout::DiagArea(); // 135168

// The images the device maker put on the store, built again from its defaults.
img::ImageParams MadeImage() {
    return {std::string(img::kModel), "100000", 1};
}

class RomCheckTest : public DeviceTest {
protected:
    sim::NandDriver& Nand() { return Hw().Nand(); }

    // The transfers since the trace held `from` entries, with the region lookup's one-sector reads
    // of the partition table and the OS trailers left out.
    std::vector<sim::NandTransfer> CheckTransfers(size_t from) {
        std::vector<sim::NandTransfer> out;
        const std::vector<sim::NandTransfer>& all = Nand().Transfers();
        for (size_t i = from; i < all.size(); ++i) {
            const sim::NandTransfer& t = all[i];
            // The sector count alone would not do: a DIAG image of 262145 bytes ends in a
            // one-sector read at kDiag + 512, which has to stay in the result. The start sector
            // tells the two apart.
            bool lookup = t.sectors == 1 && (t.start == 0 || t.start == kCopy1 + img::kOsTrailerSector ||
                                             t.start == kCopy2 + img::kOsTrailerSector);
            if (!lookup) {
                out.push_back(t);
            }
        }
        return out;
    }
    std::vector<DWORD> Starts(const std::vector<sim::NandTransfer>& transfers) {
        std::vector<DWORD> starts;
        for (const sim::NandTransfer& t : transfers) {
            starts.push_back(t.start);
        }
        return starts;
    }
    // Rewrites the whole sector with four bytes changed, so `offset` counts from the start of the
    // sector and may be at most 508. The image's stored sum stays as it was. A failed ASSERT here
    // leaves only this helper, and the calling test runs on.
    void PatchLe32(DWORD sector, size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = Nand().ReadSectors(sector, 1);
        platform::WriteLe32(bytes, offset, value);
        ASSERT_TRUE(Nand().WriteSectors(sector, bytes));
    }
    // `offset` must be below 512. The stored sum is not adjusted, which is what makes a later
    // check find a mismatch.
    void PatchByte(DWORD sector, size_t offset, uint8_t value) {
        std::vector<uint8_t> bytes = Nand().ReadSectors(sector, 1);
        bytes[offset] = value;
        ASSERT_TRUE(Nand().WriteSectors(sector, bytes));
    }
    // Puts copy 2 in use: copy 2 gets a valid trailer, copy 1 loses its own.
    void UseCopy2() {
        // Only the trailers change; no image is written to copy 2. A test that uses this can
        // therefore rely on where the check reads, not on its result.
        std::array<uint8_t, 512> trailer{};
        img::WriteOsTrailer(trailer, img::kOsImageLength);
        ASSERT_TRUE(Nand().WriteSectors(kCopy2 + img::kOsTrailerSector, trailer));
        ASSERT_TRUE(Nand().WriteSectors(kCopy1 + img::kOsTrailerSector, std::array<uint8_t, 512>{}));
    }
    // The debug lines, as ASCII.
    std::vector<std::string> Debug() {
        // Each UTF-16 unit is narrowed to one char, which keeps the text intact only while it is
        // ASCII.
        std::vector<std::string> lines;
        for (const std::u16string& l : Session().Debug().Texts()) {
            lines.emplace_back(l.begin(), l.end());
        }
        return lines;
    }
    // RegionReader switches the access on in its constructor, and its destructor closes the handle
    // and switches the access off. Both counts must be back at zero after a check, whichever
    // return it took.
    void ExpectBalancedStore() {
        EXPECT_EQ(Nand().AccessCount(), 0);
        EXPECT_EQ(Nand().OpenHandles(), 0u);
    }
};

// ---- Boot block

TEST_F(RomCheckTest, BootBlockCopiesReadBackWithTheirStoredSum) {
    std::vector<uint8_t> block = img::BuildBootBlock("100000", 1);
    const uint32_t stored = platform::ReadLe32(block, img::kBootBlockSumOffset) & 0xFFFF;
    for (auto [copy, start] : {std::pair{0, kBoot}, {1, kBoot + 1024}}) {
        SCOPED_TRACE(copy);
        // Taken before the check, so that the transfers of the previous round and of the set-up
        // are not counted.
        size_t from = Nand().Transfers().size();
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckBootBlock(copy), StepContinue);
        // The check sums all 512000 bytes, the stored word at 511996 included, so the stored value
        // has to allow for its own bytes.
        EXPECT_EQ(check.m_nCalcSum, img::Sum16(block));
        EXPECT_EQ(check.m_nTrueSum, stored);
        std::vector<sim::NandTransfer> reads = CheckTransfers(from);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_FALSE(reads[0].write);
        EXPECT_EQ(reads[0].start, start);
        EXPECT_EQ(reads[0].sectors, 1000u);
        EXPECT_EQ(reads[0].length, 512000u);
        ExpectBalancedStore();
    }
    EXPECT_TRUE(Debug().empty());
}

TEST_F(RomCheckTest, BootBlockWithAChangedByteFails) {
    struct Case {
        int copy;
        size_t offset;
    };
    // Offset 511995 is the last byte before the stored word: sector 999 of the copy (511995 /
    // 512), byte 507 in it.
    for (Case c : {Case{0, 0}, Case{0, 511995}, Case{1, 4096}, Case{1, 511995}}) {
        SCOPED_TRACE(testing::Message() << "copy " << c.copy << " offset " << c.offset);
        const DWORD start = kBoot + (c.copy == 1 ? 1024 : 0);
        const DWORD sector = start + static_cast<DWORD>(c.offset / 512);
        std::vector<uint8_t> before = Nand().ReadSectors(sector, 1);
        // Flipping the lowest bit moves the byte sum by exactly one, so the change cannot cancel
        // out.
        PatchByte(sector, c.offset % 512, static_cast<uint8_t>(before[c.offset % 512] ^ 0x01));
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckBootBlock(c.copy), StepHalt);
        // One object can serve both calls because CheckBootBlock overwrites the sums, where
        // CheckOsImage adds to them.
        EXPECT_EQ(check.CheckBootBlock(1 - c.copy), StepContinue) << "the other copy is untouched";
        ASSERT_TRUE(Nand().WriteSectors(sector, before));
    }
    // A sum that does not match is reported by the result alone.
    EXPECT_TRUE(Debug().empty());
}

TEST_F(RomCheckTest, BootBlockReadFailure) {
    // The bad sector is the last of the 1000 read for the backup copy. The primary copy's read
    // ends at kBoot + 999 and does not touch it, so the check of copy 0 below still succeeds.
    Nand().AddFault({sim::NandFault::Op::Read, kBoot + 1024 + 999, 1});
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckBootBlock(1), StepHalt);
    // One error line, then the two events. An event shows up as a bare "LOG: ", so this fixes
    // their number and order after the error, not their codes.
    EXPECT_THAT(Debug(),
                ElementsAre(MatchesRegex("ERROR: RomCheckDlg\\.cpp line [0-9]+: IOCTL_DISK_READ failed"),
                            "LOG: ", "LOG: "));
    EXPECT_EQ(check.CheckBootBlock(0), StepContinue);
    ExpectBalancedStore();
}

// ---- Store and memory

TEST_F(RomCheckTest, NoStoreOrNoMemoryGivesThree) {
    using Check = std::function<int32_t(CRomCheckDlg&)>;
    const std::pair<const char*, Check> checks[] = {
        {"boot", [](CRomCheckDlg& c) { return c.CheckBootBlock(0); }},
        {"os", [](CRomCheckDlg& c) { return c.CheckOsImage(0); }},
        {"diag", [](CRomCheckDlg& c) { return c.CheckDiagImage(); }},
    };
    for (const auto& [what, run] : checks) {
        SCOPED_TRACE(what);
        // Refuses 262144 bytes and more: the 512000-byte boot buffer and the 256 KB block buffer
        // both fail, while smaller allocations still succeed. The store is already open at that
        // point, so the balance test below covers the early return.
        Session().allocationFilter = [](size_t size) { return size < 262144; };
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(run(check), StepFail);
        Session().allocationFilter = nullptr;
        ExpectBalancedStore();
    }
    EXPECT_TRUE(Debug().empty()) << "a check without memory reports nothing";

    Hw().SetPresent(u"NDF1:", false);
    for (const auto& [what, run] : checks) {
        SCOPED_TRACE(what);
        CRomCheckDlg check(u"", nullptr);
        // Values other than zero show which check touches the sums when the store cannot be
        // opened: the boot check clears both, the other two leave them alone.
        check.m_nCalcSum = 7;
        check.m_nTrueSum = 9;
        EXPECT_EQ(run(check), StepFail);
        // Comparing through string_view compares the text; == on two char pointers would compare
        // addresses.
        if (std::string_view(what) == "boot") {
            EXPECT_EQ(check.m_nCalcSum, 0u);
            EXPECT_EQ(check.m_nTrueSum, 0u);
        } else {
            EXPECT_EQ(check.m_nCalcSum, 7u);
        }
    }
}

// ---- OS image

TEST_F(RomCheckTest, OsCopyInUseReadsBackThirtyOneMegabytes) {
    const uint16_t expected = img::Sum16(img::BuildOsImage(MadeImage()));
    size_t from = Nand().Transfers().size();
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckOsImage(0), StepContinue);
    EXPECT_EQ(check.m_nCalcSum, expected);
    EXPECT_EQ(check.m_nTrueSum, expected);
    std::vector<sim::NandTransfer> reads = CheckTransfers(from);
    // 124 blocks of 262144 bytes make the 31 MB. The last read starts at kCopy1 + 62976 and ends
    // with sector kCopy1 + 63487.
    ASSERT_EQ(reads.size(), 124u);
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_FALSE(reads[i].write);
        EXPECT_EQ(reads[i].start, kCopy1 + 512 * i);
        EXPECT_EQ(reads[i].sectors, 512u);
        EXPECT_EQ(reads[i].length, 262144u);
    }
    EXPECT_TRUE(Debug().empty());
    ExpectBalancedStore();
}

TEST_F(RomCheckTest, TwoOsChecksOnOneObjectAddUpTheirSums) {
    const uint16_t one = img::Sum16(img::BuildOsImage(MadeImage()));
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckOsImage(1), StepContinue);
    EXPECT_EQ(check.CheckOsImage(1), StepContinue);
    // The totals are cut to 16 bits after each check, so the doubled sum has to be cut too: a sum
    // of 0x9000 would give 0x2000, not 0x12000.
    EXPECT_EQ(check.m_nCalcSum, (2u * one) & 0xFFFF);
    EXPECT_EQ(check.m_nTrueSum, (2u * one) & 0xFFFF);

    // A mismatch stays in the sums: the good copy checked after it on the same object fails too.
    std::vector<uint8_t> before = Nand().ReadSectors(kCopy1 + 100, 1);
    // Sector 100 is in the first block but clear of the header in sector 8, so the length test
    // passes and the check goes on to compare sums. A byte of 255 wraps to 0, which still changes
    // the sum.
    PatchByte(kCopy1 + 100, 0, static_cast<uint8_t>(before[0] + 1));
    CRomCheckDlg again(u"", nullptr);
    EXPECT_EQ(again.CheckOsImage(1), StepHalt);
    ASSERT_TRUE(Nand().WriteSectors(kCopy1 + 100, before));
    // The computed total is still off by the damage of the first call, although both stored totals
    // are right.
    EXPECT_EQ(again.CheckOsImage(1), StepHalt);
    EXPECT_EQ(CRomCheckDlg(u"", nullptr).CheckOsImage(1), StepContinue);
}

struct CopyCase {
    const char* what;
    bool copy2InUse;
    int nCopy;
    DWORD firstRead;
};

TEST_F(RomCheckTest, OsCheckAddressesTheCopyItIsTold) {
    // The cases with copy 1 in use must come first: UseCopy2 is not undone between rounds. With
    // copy 2 in use and copy 1 asked for, the start becomes 69632 + (1 - 2) * 65536 = 4096.
    const CopyCase cases[] = {
        {"copy 2 while copy 1 is in use", false, 2, kCopy2},
        {"copy 1 while copy 1 is in use", false, 1, kCopy1},
        {"copy 1 while copy 2 is in use", true, 1, kCopy1},
        {"the copy in use, copy 2", true, 0, kCopy2},
        {"copy 2 while copy 2 is in use", true, 2, kCopy2},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.copy2InUse) {
            UseCopy2();
        }
        size_t from = Nand().Transfers().size();
        CRomCheckDlg check(u"", nullptr);
        // The result is ignored on purpose: the first read is issued before the contents of the
        // copy are judged, so its address can be tested even where no valid image lies.
        check.CheckOsImage(c.nCopy);
        std::vector<sim::NandTransfer> reads = CheckTransfers(from);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads[0].start, c.firstRead);
    }
}

TEST_F(RomCheckTest, OsCopyStatingAnotherLengthFailsAfterOneRead) {
    // One sector short, one byte over and zero: the OS length must match exactly, unlike the DIAG
    // length, which has a range.
    for (uint32_t length : {0x1DFFE00u, 0x1E00001u, 0u}) {
        SCOPED_TRACE(length);
        Session().Debug().Clear();
        // The header starts at byte 4096 of the copy, which is sector 8.
        PatchLe32(kCopy1 + 8, img::kHeaderImageLength, length);
        size_t from = Nand().Transfers().size();
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckOsImage(0), StepHalt);
        EXPECT_EQ(CheckTransfers(from).size(), 1u);
        EXPECT_THAT(Debug(), ElementsAre("LOG: ", "LOG: ")) << "events only, no debug line";
        // The sums are kept in locals until the last block has been read, so a check that stops
        // early leaves the members as they were.
        EXPECT_EQ(check.m_nCalcSum, 0u);
        ExpectBalancedStore();
    }
}

TEST_F(RomCheckTest, OsCopyWithAChangedByteFails) {
    // The last byte of the 31 MB checked and a byte of the image area.
    for (DWORD sector : {kCopy1 + 63487, kCopy1 + 200}) {
        SCOPED_TRACE(sector);
        Session().Debug().Clear();
        std::vector<uint8_t> before = Nand().ReadSectors(sector, 1);
        // In the last sector this is byte 262143 of the final block. The second stored value is
        // taken from bytes 262140 and 262141, so only the computed sum changes.
        PatchByte(sector, 511, static_cast<uint8_t>(before[511] + 1));
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckOsImage(0), StepHalt);
        EXPECT_NE(check.m_nCalcSum, check.m_nTrueSum);
        EXPECT_THAT(Debug(), ElementsAre("LOG: ", "LOG: "));
        ASSERT_TRUE(Nand().WriteSectors(sector, before));
    }
    // The sector after the 31 MB is not checked.
    PatchByte(kCopy1 + 63488, 0, 0x77);
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckOsImage(0), StepContinue);
}

TEST_F(RomCheckTest, OsReadFailureStopsTheCheck) {
    // First sector of block 60: blocks 0 to 59 read well and the 61st read fails. The failed
    // transfer is in the trace too, hence 61 below.
    Nand().AddFault({sim::NandFault::Op::Read, kCopy1 + 512 * 60, 1});
    size_t from = Nand().Transfers().size();
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckOsImage(0), StepHalt);
    EXPECT_EQ(CheckTransfers(from).size(), 61u);
    EXPECT_THAT(Debug(),
                ElementsAre(MatchesRegex("ERROR: RomCheckDlg\\.cpp line [0-9]+: IOCTL_DISK_READ failed"),
                            "LOG: ", "LOG: "));
    ExpectBalancedStore();
}

// ---- One object, several checks

// Only the OS check adds to the sums the object holds. After a check that failed on the same object,
// a boot block or DIAG check judges its own image by its own sums alone.
TEST_F(RomCheckTest, BootAndDiagChecksJudgeTheirOwnImageAfterAFailedCheck) {
    const std::vector<uint8_t> block = img::BuildBootBlock("100000", 1);
    std::vector<uint8_t> diag = img::BuildDiagImage(MadeImage(), 262144 + 1000);
    diag.resize((diag.size() + 511) / 512 * 512, 0);
    ASSERT_TRUE(Nand().WriteSectors(kDiag, diag));
    CRomCheckDlg check(u"", nullptr);

    // The backup copy with one byte changed: the check fails with sums that differ.
    const DWORD damaged = kBoot + 1024 + 10;
    const std::vector<uint8_t> before = Nand().ReadSectors(damaged, 1);
    PatchByte(damaged, 7, static_cast<uint8_t>(before[7] + 1));
    ASSERT_EQ(check.CheckBootBlock(1), StepHalt);
    ASSERT_NE(check.m_nCalcSum, check.m_nTrueSum);
    EXPECT_EQ(check.CheckDiagImage(), StepContinue);
    EXPECT_EQ(check.m_nCalcSum, img::Sum16(diag));
    EXPECT_EQ(check.m_nTrueSum, platform::ReadLe32(diag, 4096 + img::kHeaderImageSum) & 0xFFFF);

    // The DIAG image with one byte changed, then the primary boot block, which is sound.
    PatchByte(kDiag + 513, 0, static_cast<uint8_t>(diag[513 * 512] + 1));
    ASSERT_EQ(check.CheckDiagImage(), StepHalt);
    ASSERT_NE(check.m_nCalcSum, check.m_nTrueSum);
    EXPECT_EQ(check.CheckBootBlock(0), StepContinue);
    EXPECT_EQ(check.m_nCalcSum, img::Sum16(block));
    EXPECT_EQ(check.m_nTrueSum, platform::ReadLe32(block, img::kBootBlockSumOffset) & 0xFFFF);
    ExpectBalancedStore();
}

// ---- DIAG image

struct DiagCase {
    uint32_t length;
    std::vector<DWORD> sectorsRead; // sector count of each read, in order
    // True when the image ends in a block shorter than 256 KB, the case in which the check prints
    // its debug line.
    bool lastPacket;
};

TEST_F(RomCheckTest, DiagReadsTheStatedLength) {
    // After the first block, 262145 leaves 1 byte, rounded up to one sector, and 262144 + 513
    // leaves 513 bytes, rounded up to two. 524288 leaves exactly one full block, which does not
    // count as a last packet.
    const DiagCase cases[] = {
        {262144, {512}, false},         {262145, {512, 1}, true},    {262144 + 512, {512, 1}, true},
        {262144 + 513, {512, 2}, true}, {524288, {512, 512}, false}, {0x100000, {512, 512, 512, 512}, false},
    };
    for (const DiagCase& c : cases) {
        SCOPED_TRACE(c.length);
        Session().Debug().Clear();
        // Whole sectors: the check sums the rest of the last sector too.
        std::vector<uint8_t> image = img::BuildDiagImage(MadeImage(), c.length);
        // Padding with zeros also clears what an earlier, longer image left in the last sector;
        // 262145 bytes grow to 262656, or 513 sectors.
        image.resize((image.size() + 511) / 512 * 512, 0);
        ASSERT_TRUE(Nand().WriteSectors(kDiag, image));
        size_t from = Nand().Transfers().size();
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckDiagImage(), StepContinue);
        EXPECT_EQ(check.m_nCalcSum, img::Sum16(image));
        EXPECT_EQ(check.m_nTrueSum, platform::ReadLe32(image, 4096 + img::kHeaderImageSum) & 0xFFFF);
        std::vector<sim::NandTransfer> reads = CheckTransfers(from);
        std::vector<DWORD> sectors;
        DWORD next = kDiag;
        for (const sim::NandTransfer& t : reads) {
            sectors.push_back(t.sectors);
            EXPECT_EQ(t.start, next);
            // The buffer length in the request stays at 256 KB for a short last read; only the
            // sector count is lowered.
            EXPECT_EQ(t.length, 262144u);
            next += t.sectors;
        }
        EXPECT_EQ(sectors, c.sectorsRead);
        if (c.lastPacket) {
            EXPECT_THAT(Debug(), ElementsAre("bLastPacket!"));
        } else {
            EXPECT_TRUE(Debug().empty());
        }
        ExpectBalancedStore();
    }
}

TEST_F(RomCheckTest, DiagStatingALengthOutOfRangeFailsAfterOneRead) {
    // The first two values lie one byte outside the limits, which are themselves allowed. The test
    // comes before 262144 is subtracted from the length; a smaller length would wrap round to a
    // huge remainder.
    for (uint32_t length : {0xC00001u, 262143u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        Session().Debug().Clear();
        PatchLe32(kDiag + 8, img::kHeaderImageLength, length);
        size_t from = Nand().Transfers().size();
        CRomCheckDlg check(u"", nullptr);
        EXPECT_EQ(check.CheckDiagImage(), StepHalt);
        EXPECT_EQ(CheckTransfers(from).size(), 1u);
        EXPECT_THAT(Debug(), ElementsAre("LOG: ", "LOG: "));
    }
    // The longest DIAG image is read to its end.
    std::vector<uint8_t> image = img::BuildDiagImage(MadeImage(), 0xC00000);
    // Writing the whole image also replaces the header patched in the loop.
    ASSERT_TRUE(Nand().WriteSectors(kDiag, image));
    size_t from = Nand().Transfers().size();
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckDiagImage(), StepContinue);
    // 0xC00000 / 262144 = 48 full blocks, with no short one at the end.
    EXPECT_EQ(CheckTransfers(from).size(), 48u);
}

TEST_F(RomCheckTest, DiagMismatchAndReadFailure) {
    // The sum changes only if this byte lies within the stated length and did not hold 0x42
    // before.
    PatchByte(kDiag + 2047, 3, 0x42);
    CRomCheckDlg check(u"", nullptr);
    EXPECT_EQ(check.CheckDiagImage(), StepHalt);
    EXPECT_NE(check.m_nCalcSum, check.m_nTrueSum);
    EXPECT_THAT(Debug(), ElementsAre("LOG: ", "LOG: "));

    Session().Debug().Clear();
    // First sector of the third block, so two reads succeed and the third fails. The patched byte
    // is still on the store and would also give StepHalt; the read count and the error line show
    // that the read failure ended the check.
    Nand().AddFault({sim::NandFault::Op::Read, kDiag + 1024, 1});
    size_t from = Nand().Transfers().size();
    EXPECT_EQ(check.CheckDiagImage(), StepHalt);
    EXPECT_EQ(CheckTransfers(from).size(), 3u);
    EXPECT_THAT(Debug(),
                ElementsAre(MatchesRegex("ERROR: RomCheckDlg\\.cpp line [0-9]+: IOCTL_DISK_READ failed"),
                            "LOG: ", "LOG: "));
    ExpectBalancedStore();
}

} // namespace
