#include "device/NandStore.h"

#include "device/ScopedHandle.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "sim/ImageFormat.h"
#include "testing/DeviceTest.h"

#include <functional>
#include <optional>

namespace {

using sim::image::PartitionEntry;
using Table = std::array<PartitionEntry, 4>;

constexpr DWORD kP = sim::NandLayout::kImagePartitionFirst;
// The third partition has 155648 = 131072 + 24576 sectors, the smallest size that holds two OS
// copies and a full DIAG area.
constexpr Table kDefaultTable = {PartitionEntry{0x53, 64, 2048}, {}, PartitionEntry{0x21, kP, 155648}, {}};

struct Region {
    DWORD start = 0;
    DWORD count = 0;
    // Rows that leave this out expect copy 1, as the lookup reports for the boot and DIAG regions
    // too.
    DWORD copy = 1;
};

class NandStoreTest : public DeviceTest {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return. Lookup
    // returns a value and so uses EXPECT.
    void WriteTable(const Table& table) {
        ASSERT_TRUE(Hw().Nand().WriteSectors(0, sim::image::BuildMbr(table)));
    }

    // The region the lookup reports, after it has given back the access switch and the store.
    std::optional<Region> Lookup(int region) {
        NandRegionInfo info;
        SG_REQ request;
        // A nonzero address, so that the check for 0 below proves the lookup cleared it.
        request.sb_buf = 0x1234;
        HANDLE h = OpenNandRegion(info, request, region);
        EXPECT_EQ(Hw().Nand().AccessCount(), 0);
        if (h == INVALID_HANDLE_VALUE) {
            // A failed lookup must close the store itself, because the caller gets no handle to
            // close.
            EXPECT_EQ(Hw().Nand().OpenHandles(), 0u);
            return std::nullopt;
        }
        EXPECT_EQ(Hw().Nand().OpenHandles(), 1u) << "the caller holds the one store handle";
        CloseHandle(h);
        EXPECT_EQ(request.sr_num_sg, 1u);
        EXPECT_EQ(request.sr_status, 0u);
        EXPECT_EQ(request.sr_callback, 0u);
        EXPECT_EQ(request.sb_buf, 0u);
        EXPECT_EQ(request.sb_len, 512u);
        EXPECT_EQ(info.dwBytesPerSector, 512u);
        return Region{request.sr_start, request.sr_num_sec, info.dwCopy};
    }
};

// One partition table and the extent expected for each region; nullopt where the lookup must fail.
struct LayoutCase {
    const char* what;
    Table table;
    std::optional<Region> boot, os, diag;
};

TEST_F(NandStoreTest, RegionsOfPartitionLayouts) {
    const LayoutCase cases[] = {
        {"the device maker's layout", kDefaultTable, Region{68, 1000}, Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"boot partition at sector 1 with 2000 sectors",
         {PartitionEntry{0x53, 1, 2000}, {}, PartitionEntry{0x21, kP, 155648}, {}},
         Region{8, 1000},
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"boot partition at sector 63",
         {PartitionEntry{0x53, 63, 100}, {}, PartitionEntry{0x21, kP, 155648}, {}},
         Region{68, 88},
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"first type 0x53 entry wins, the third entry is taken whatever its type",
         {PartitionEntry{0x0B, 200, 8}, PartitionEntry{0x53, 64, 2048}, PartitionEntry{0x53, kP, 200000}, {}},
         Region{68, 1000},
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"third partition of 200000 sectors",
         {PartitionEntry{0x53, 64, 2048}, {}, PartitionEntry{0x21, 3000, 200000}, {}},
         Region{68, 1000},
         Region{3000, 65536},
         Region{3000 + 131072, 24576}},
        {"boot partition ending at B",
         {PartitionEntry{0x53, 64, 4}, {}, kDefaultTable[2], {}},
         std::nullopt,
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"boot partition with less than 8 sectors from B",
         {PartitionEntry{0x53, 64, 11}, {}, kDefaultTable[2], {}},
         std::nullopt,
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"boot partition with 8 sectors from B",
         {PartitionEntry{0x53, 64, 12}, {}, kDefaultTable[2], {}},
         Region{68, 8},
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"third partition shorter than two OS copies",
         {kDefaultTable[0], {}, PartitionEntry{0x21, kP, 131071}, {}},
         Region{68, 1000},
         std::nullopt,
         std::nullopt},
        {"third partition of exactly two OS copies",
         {kDefaultTable[0], {}, PartitionEntry{0x21, kP, 131072}, {}},
         Region{68, 1000},
         Region{kP, 65536},
         std::nullopt},
        {"third partition too short for the DIAG area",
         {kDefaultTable[0], {}, PartitionEntry{0x21, kP, 131072 + 24575}, {}},
         Region{68, 1000},
         Region{kP, 65536},
         std::nullopt},
        {"no third partition", {kDefaultTable[0], {}, {}, {}}, Region{68, 1000}, std::nullopt, std::nullopt},
        {"type 0x53 only in the fourth entry",
         {PartitionEntry{0x0B, 200, 8}, {}, kDefaultTable[2], PartitionEntry{0x53, 64, 2048}},
         Region{68, 1000},
         Region{kP, 65536},
         Region{kP + 131072, 24576}},
        {"no type 0x53 partition",
         {PartitionEntry{0x0B, 64, 2048}, {}, kDefaultTable[2], {}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTable(c.table);
        for (auto [region, expected] : {std::pair{1, c.boot}, {2, c.os}, {3, c.diag}}) {
            std::optional<Region> got = Lookup(region);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "region " << region;
            if (got) {
                EXPECT_EQ(got->start, expected->start) << "region " << region;
                EXPECT_EQ(got->count, expected->count) << "region " << region;
                EXPECT_EQ(got->copy, 1u);
            }
        }
    }
    EXPECT_TRUE(DebugHas(u"Not MBR format, skipping"));
    EXPECT_TRUE(DebugHas(u"ERROR: NandStore.cpp line "));
}

TEST_F(NandStoreTest, LookupFailures) {
    // 0 and 4 lie just outside the valid regions. The table is good here, so it is the region
    // number that makes the lookup fail.
    EXPECT_FALSE(Lookup(0));
    EXPECT_FALSE(Lookup(4));

    std::vector<uint8_t> mbr = Hw().Nand().ReadSectors(0, 1);
    mbr[511] = 0xAB; // break the signature
    ASSERT_TRUE(Hw().Nand().WriteSectors(0, mbr));
    for (int region : {1, 2, 3}) {
        EXPECT_FALSE(Lookup(region));
    }
    // A wrong signature is turned down without this message, which is kept for a signed table that
    // has no boot partition.
    EXPECT_FALSE(DebugHas(u"Not MBR format"));

    // The signature is still broken, but the read fails before it is looked at, so the read error
    // is what gets reported.
    Hw().Nand().AddFault({sim::NandFault::Op::Read, 0, 1});
    EXPECT_FALSE(Lookup(1));
    EXPECT_TRUE(DebugHas(u"IOCTL_DISK_READ failed"));
}

TEST_F(NandStoreTest, LookupWithoutMemory) {
    // Refuses the sector buffer after the access was switched on. The checks inside Lookup then
    // show that this path still switches it off and closes the store.
    Session().allocationFilter = [](size_t) { return false; };
    EXPECT_FALSE(Lookup(1));
    Session().allocationFilter = nullptr;
    EXPECT_TRUE(DebugHas(u"alloc memory failed"));
}

TEST_F(NandStoreTest, LookupWithoutStoreLeavesTheAccessSwitchAlone) {
    Hw().SetPresent(u"NDF1:", false);
    NandRegionInfo info;
    SG_REQ request;
    EXPECT_EQ(OpenNandRegion(info, request, 1), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DebugHas(u"failed to find and open store"));
    // The lookup returns before its first control call, so not even the access switch is touched.
    EXPECT_TRUE(Hw().Nand().Codes().empty());
}

// The boot partition as the OS image writer reads it back, on a store whose access it has switched on.
TEST_F(NandStoreTest, BootPartitionFromTheTable) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool found;
        DWORD first = 0;
        DWORD count = 0;
    };
    const Case cases[] = {
        {"the device maker's layout", [] {}, true, 64, 2048},
        {"the first type 0x53 entry",
         [this] {
             WriteTable({PartitionEntry{0x0B, 8, 8},
                         PartitionEntry{0x53, 1, 2000},
                         PartitionEntry{0x53, kP, 200000},
                         {}});
         },
         true, 1, 2000},
        {"the fourth entry",
         [this] {
             WriteTable({PartitionEntry{0x0B, 8, 8}, {}, kDefaultTable[2], PartitionEntry{0x53, 40, 1500}});
         },
         true, 40, 1500},
        {"no type 0x53 entry",
         [this] {
             WriteTable({PartitionEntry{0x0B, 64, 2048}, {}, kDefaultTable[2], {}});
         },
         false},
        {"no signature",
         [this] {
             std::vector<uint8_t> mbr = Hw().Nand().ReadSectors(0, 1);
             mbr[510] = 0x54;
             ASSERT_TRUE(Hw().Nand().WriteSectors(0, mbr));
         },
         false},
        {"sector 0 unreadable",
         [this] {
             Hw().Nand().AddFault({sim::NandFault::Op::Read, 0, 1});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot();
        c.arrange();
        SetNandAccess(true);
        DWORD first = 0xAAAA;
        DWORD count = 0xBBBB;
        BOOL found = FALSE;
        {
            ScopedHandle store(OpenNandStore());
            ASSERT_TRUE(store);
            found = ReadBootPartition(store.Get(), first, count);
        }
        SetNandAccess(false);
        EXPECT_EQ(found != FALSE, c.found);
        EXPECT_EQ(first, c.found ? c.first : 0xAAAAu);
        EXPECT_EQ(count, c.found ? c.count : 0xBBBBu);
        EXPECT_EQ(Hw().Nand().OpenHandles(), 0u);
    }
}

// The defaults make a valid trailer: 0x1E00000 bytes are 61440 sectors of 512, less than the 65536
// of a copy. A row changes one field to test one rule.
struct Trailer {
    const char* marker = "06732754";
    DWORD length = 0x1E00000;
};

struct CopyCase {
    const char* what;
    // nullopt stands for a trailer sector full of zeros, which has neither marker nor length.
    std::optional<Trailer> copy1, copy2;
    bool failCopy1Read = false;
    bool failCopy2Read = false;
    DWORD expectedCopy = 1;
};

TEST_F(NandStoreTest, OsCopyInUseFollowsTheTrailers) {
    const DWORD l = 65536;
    // The length limit is 512 * 65536 = 33554432 bytes, tried exactly and one above for both
    // copies. Copy 2 is expected in the rows where copy 1 is readable but invalid and copy 2 is
    // valid. With both invalid, or with either trailer unreadable, the answer stays copy 1.
    const CopyCase cases[] = {
        {"copy 1 valid, copy 2 empty", Trailer{}, std::nullopt, false, false, 1},
        {"both valid", Trailer{}, Trailer{}, false, false, 1},
        {"copy 1 length 0", Trailer{.length = 0}, Trailer{}, false, false, 2},
        {"copy 1 marker off by one", Trailer{.marker = "06732755"}, Trailer{}, false, false, 2},
        {"copy 1 length exactly 512 x L", Trailer{.length = 512 * l}, Trailer{}, false, false, 1},
        {"copy 1 length one more", Trailer{.length = 512 * l + 1}, Trailer{}, false, false, 2},
        {"both invalid", Trailer{.length = 0}, Trailer{.marker = "0673275 "}, false, false, 1},
        {"copy 2 length one more", std::nullopt, Trailer{.length = 512 * l + 1}, false, false, 1},
        {"copy 2 length exactly 512 x L", std::nullopt, Trailer{.length = 512 * l}, false, false, 2},
        {"copy 1 trailer unreadable", std::nullopt, Trailer{}, true, false, 1},
        {"copy 2 trailer unreadable", std::nullopt, Trailer{}, false, true, 1},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults from the row before would otherwise carry over. Both trailer sectors are
        // rewritten as well, so rows do not depend on their order.
        Hw().Nand().ClearFaults();
        for (auto [copy, trailer] : {std::pair{0u, c.copy1}, {1u, c.copy2}}) {
            std::array<uint8_t, 512> sector{};
            if (trailer) {
                // Copies the 8 marker characters without the terminating zero; the length follows
                // directly at 508.
                std::copy_n(trailer->marker, 8, sector.begin() + 500);
                platform::WriteLe32(sector, 508, trailer->length);
            }
            ASSERT_TRUE(Hw().Nand().WriteSectors(kP + copy * l + 61439, sector));
        }
        if (c.failCopy1Read) {
            Hw().Nand().AddFault({sim::NandFault::Op::Read, kP + 61439, 1});
        }
        if (c.failCopy2Read) {
            Hw().Nand().AddFault({sim::NandFault::Op::Read, kP + l + 61439, 1});
        }
        std::optional<Region> os = Lookup(2);
        ASSERT_TRUE(os);
        EXPECT_EQ(os->copy, c.expectedCopy);
        // Copy 2 starts one copy length after copy 1, and the count is the same for both.
        EXPECT_EQ(os->start, c.expectedCopy == 1 ? kP : kP + l);
        EXPECT_EQ(os->count, l);
    }
}

TEST_F(NandStoreTest, CallerReadsInsideARegionUnderItsOwnAccessPair) {
    // The lookup switches the access on and off inside this pair, and the transfer further down
    // still has to work afterwards.
    SetNandAccess(true);
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, 3));
    ASSERT_TRUE(store);
    platform::LocalBuffer buffer(512);
    // Moves 4096 / 512 = 8 sectors into the region. The count must drop to 1 as well, because the
    // request still covers the whole region while the buffer holds one sector.
    request.sr_start += 4096 / info.dwBytesPerSector;
    request.sr_num_sec = 1;
    request.sb_buf = buffer.Address();
    request.sb_len = 512;
    EXPECT_TRUE(DiskTransfer(store.Get(), IOCTL_DISK_READ, request));
    SetNandAccess(false);
    EXPECT_EQ(std::string(buffer.Data(), buffer.Data() + 5), "TALVO");
    // On (caller), on, sector 0 and off (lookup), the caller's transfer, off (caller).
    EXPECT_EQ(Hw().Nand().Codes(),
              (std::vector<DWORD>{IOCTL_NAND_ACCESS, IOCTL_NAND_ACCESS, IOCTL_DISK_READ, IOCTL_NAND_ACCESS,
                                  IOCTL_DISK_READ, IOCTL_NAND_ACCESS}));
    EXPECT_EQ(Hw().Nand().AccessCount(), 0);
}

TEST_F(NandStoreTest, AccessSwitchWords) {
    SetNandAccess(true);
    SetNandAccess(false);
    std::vector<sim::TraceEntry> calls = Hw().Nand().Calls();
    ASSERT_EQ(calls.size(), 2u);
    // 0x4321 goes out as a little-endian word, low byte first.
    EXPECT_EQ(calls[0].input, (std::vector<BYTE>{0x21, 0x43, 0, 0}));
    EXPECT_EQ(calls[1].input, (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_EQ(calls[0].outputSize, 0u);
    EXPECT_FALSE(calls[0].bytesReturnedGiven);
    // The first trace entry is the open made by the first SetNandAccess call.
    const sim::TraceEntry& open = Hw().Trace().Entries().front();
    EXPECT_EQ(open.kind, sim::TraceEntry::Kind::Open);
    EXPECT_EQ(open.code, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(open.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

TEST_F(NandStoreTest, WriteOf513BytesWritesTwoSectors) {
    std::vector<BYTE> data(513, 0x77);
    // Fills both sectors with 0xEE first, so a zero behind the data can only come from the write
    // under test.
    ASSERT_TRUE(Hw().Nand().WriteSectors(3000, std::vector<uint8_t>(1024, 0xEE)));
    EXPECT_TRUE(WriteNandSectors(3000, data));
    ASSERT_EQ(Hw().Nand().Transfers().size(), 1u);
    EXPECT_EQ(Hw().Nand().Transfers()[0].sectors, 2u);
    std::vector<uint8_t> written = Hw().Nand().ReadSectors(3000, 2);
    // Byte 512 is the last of the 513 data bytes and the first byte of the second sector.
    EXPECT_EQ(written[512], 0x77);
    EXPECT_EQ(written[513], 0x00) << "the rest of the last sector is zero";
    EXPECT_EQ(Hw().Nand().AccessCount(), 0);
}

TEST_F(NandStoreTest, WriteFailures) {
    Hw().Nand().AddFault({sim::NandFault::Op::Write, 16, 1});
    std::array<BYTE, 512> data{};
    EXPECT_FALSE(WriteNandSectors(16, data));
    // Empty data give zero sectors, so no transfer is made and the result stays FALSE.
    EXPECT_FALSE(WriteNandSectors(20, {}));
    // Checked after the two failures, since each must still have switched the access off again.
    EXPECT_EQ(Hw().Nand().AccessCount(), 0);
    Hw().SetPresent(u"NDF1:", false);
    EXPECT_FALSE(WriteNandSectors(20, data));
}

} // namespace
