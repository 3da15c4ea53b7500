#include "sim/NandDriver.h"

#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace sim {
namespace {

// Fields are written little-endian at the DiskRequest offsets and the remaining bytes stay zero.
// One buffer entry is the count the transfers here succeed with; other counts are passed only to
// see them refused.
std::array<BYTE, 28> Request(DWORD start, DWORD sectors, DWORD buffer, DWORD length, DWORD entries = 1) {
    std::array<BYTE, 28> r{};
    platform::WriteLe32(r, DiskRequest::kStart, start);
    platform::WriteLe32(r, DiskRequest::kNumSec, sectors);
    platform::WriteLe32(r, DiskRequest::kNumSg, entries);
    platform::WriteLe32(r, DiskRequest::kBuf, buffer);
    platform::WriteLe32(r, DiskRequest::kLen, length);
    return r;
}

class NandDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_device.Ok()) << m_device.Error();
        m_store = CreateFileW(u"NDF1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
        ASSERT_NE(m_store, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(m_store); }

    // kNandAccessOn adds one level of access and 0 takes one away; the driver is expected to
    // refuse other values.
    BOOL Switch(DWORD value) {
        std::array<BYTE, 4> in{};
        platform::WriteLe32(in, 0, value);
        return DeviceIoControl(m_store, kNandAccessSwitch, in.data(), 4, nullptr, 0, nullptr, nullptr);
    }
    // A size below 28 sends a cut-off record. It must not exceed 28, the bytes the array holds.
    BOOL Io(DWORD code, const std::array<BYTE, 28>& request, DWORD size = 28) {
        return DeviceIoControl(m_store, code, request.data(), size, nullptr, 0, nullptr, nullptr);
    }
    // Asked of the device on each call, so no reference is kept across a Reboot.
    NandDriver& Nand() { return m_device.Hw().Nand(); }

    qxtest::ScratchDevice m_device;
    HANDLE m_store = INVALID_HANDLE_VALUE;
};

TEST_F(NandDriverTest, ReadsAndWritesThroughToTheImage) {
    std::vector<BYTE> data(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<BYTE>(i * 7);
    }
    platform::MappedBuffer buffer(data);
    ASSERT_TRUE(Switch(kNandAccessOn));
    EXPECT_TRUE(Io(kDiskWrite, Request(3000, 2, buffer.Address(), 1024)));
    // Cleared so that only a read that really fills the buffer can pass the checks below.
    std::fill(data.begin(), data.end(), BYTE{0});
    EXPECT_TRUE(Io(kDiskRead, Request(3000, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Switch(0));
    // 1023 * 7 is 7161, which is 249 as a byte, so the zero left by the fill cannot pass for it.
    EXPECT_EQ(data[1023], static_cast<BYTE>(1023 * 7));
    EXPECT_EQ(Nand().ReadSectors(3000, 2), data);
    // One write and one read; the direct ReadSectors above adds no transfer.
    ASSERT_EQ(Nand().Transfers().size(), 2u);
    EXPECT_TRUE(Nand().Transfers()[0].write);
    EXPECT_EQ(Nand().Transfers()[0].start, 3000u);
    EXPECT_TRUE(Nand().ProtocolFaults().empty());

    // Written through: the next boot reads it from nand.img.
    ASSERT_TRUE(m_device.Reboot());
    EXPECT_EQ(m_device.Hw().Nand().ReadSectors(3000, 2), data);
    // The handle dates from before the reboot, so it is dropped here to keep TearDown from closing
    // it afterwards.
    m_store = INVALID_HANDLE_VALUE;
}

TEST_F(NandDriverTest, AccessSwitchNests) {
    EXPECT_TRUE(Switch(kNandAccessOn));
    EXPECT_TRUE(Switch(kNandAccessOn));
    EXPECT_TRUE(Switch(0));
    EXPECT_EQ(Nand().AccessCount(), 1);
    EXPECT_TRUE(Switch(0));
    EXPECT_EQ(Nand().AccessCount(), 0);
    EXPECT_TRUE(Nand().ProtocolFaults().empty());
    // The count is already 0, so a further switch off has nothing to undo. It and the unknown
    // value 1 add one fault each.
    EXPECT_FALSE(Switch(0));
    EXPECT_FALSE(Switch(1));
    EXPECT_EQ(Nand().ProtocolFaults().size(), 2u);
}

TEST_F(NandDriverTest, AccessSwitchTakesOneWord) {
    for (DWORD size : {0u, 3u, 5u, 8u}) {
        std::array<BYTE, 8> in{};
        platform::WriteLe32(in, 0, kNandAccessOn);
        EXPECT_FALSE(DeviceIoControl(m_store, kNandAccessSwitch, size == 0 ? nullptr : in.data(), size,
                                     nullptr, 0, nullptr, nullptr))
            << size << " bytes";
    }
    EXPECT_EQ(Nand().AccessCount(), 0);
    EXPECT_EQ(Nand().ProtocolFaults().size(), 4u);
}

TEST_F(NandDriverTest, BadRequestsFailWithoutTouchingBufferOrMedia) {
    std::array<BYTE, 1024> data{};
    // A pattern that would show any byte a refused read had put into the buffer.
    data.fill(0x5A);
    std::array<BYTE, 2048> big{};
    platform::MappedBuffer buffer(data);
    platform::MappedBuffer bigBuffer(big);
    // This is the sector count, so the first number past the store. A transfer of two sectors from
    // last - 1 starts inside and ends outside.
    const DWORD last = static_cast<DWORD>(Nand().SectorCount());
    struct Case {
        const char* what;
        std::array<BYTE, 28> request;
        DWORD size = 28;
    };
    // Two sectors need 1024 bytes, so a length of 1023 is one short. Four sectors agree with a
    // length of 2048, but the buffer holds only 1024. In 32 bits 0xFFFFFFFF + 2 wraps to 1, which
    // a check of the end sector alone would accept.
    const Case cases[] = {
        {"two buffer entries", Request(100, 1, buffer.Address(), 512, 2)},
        {"no buffer entry", Request(100, 1, buffer.Address(), 512, 0)},
        {"no sectors", Request(100, 0, buffer.Address(), 512)},
        {"sb_len short of the sectors", Request(100, 2, buffer.Address(), 1023)},
        {"buffer shorter than sb_len says", Request(100, 4, buffer.Address(), 2048)},
        {"address inside no buffer", Request(100, 1, 0x1234, 512)},
        {"address past the buffer's end", Request(100, 1, buffer.Address() + 1024, 512)},
        {"last sector past the store", Request(last - 1, 2, bigBuffer.Address(), 1024)},
        {"start past the store", Request(last, 1, buffer.Address(), 512)},
        {"start wraps around", Request(0xFFFFFFFF, 2, buffer.Address(), 1024)},
        {"short record", Request(100, 1, buffer.Address(), 512), 27},
    };
    // Sectors 100 to 103 cover the longest transfer the cases starting at 100 ask for.
    std::vector<uint8_t> before = Nand().ReadSectors(100, 4);
    // With access on, the refusals must come from the requests themselves.
    ASSERT_TRUE(Switch(kNandAccessOn));
    for (const Case& c : cases) {
        // Counted anew for each case, so that the read and the write must each add exactly one
        // fault.
        size_t faults = Nand().ProtocolFaults().size();
        EXPECT_FALSE(Io(kDiskRead, c.request, c.size)) << c.what;
        EXPECT_FALSE(Io(kDiskWrite, c.request, c.size)) << c.what;
        EXPECT_EQ(Nand().ProtocolFaults().size(), faults + 2) << c.what;
    }
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0x5A; }));
    EXPECT_EQ(Nand().ReadSectors(100, 4), before);
}

// Switch is never called here, so an otherwise valid request has to fail on access alone.
TEST_F(NandDriverTest, TransferWithAccessOffIsAProtocolFault) {
    std::array<BYTE, 512> data{};
    platform::MappedBuffer buffer(data);
    EXPECT_FALSE(Io(kDiskRead, Request(0, 1, buffer.Address(), 512)));
    ASSERT_EQ(Nand().ProtocolFaults().size(), 1u);
    EXPECT_NE(Nand().ProtocolFaults()[0].text.find("access switched off"), std::string::npos);
}

TEST_F(NandDriverTest, MediaFaultsFailTheTransfersTheyTouch) {
    std::array<BYTE, 1024> data{};
    platform::MappedBuffer buffer(data);
    // The read fault covers sector 201 only, the write fault sectors 300 to 309. The transfers
    // below end just before, overlap or start just after these ranges.
    Nand().AddFault({NandFault::Op::Read, 201, 1});
    Nand().AddFault({NandFault::Op::Write, 300, 10});
    ASSERT_TRUE(Switch(kNandAccessOn));
    EXPECT_FALSE(Io(kDiskRead, Request(200, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Io(kDiskRead, Request(199, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Io(kDiskRead, Request(202, 2, buffer.Address(), 1024))) << "just after the fault";
    // This covers sector 201 as well, but the fault there is for reads only.
    EXPECT_TRUE(Io(kDiskWrite, Request(200, 2, buffer.Address(), 1024)));
    EXPECT_FALSE(Io(kDiskWrite, Request(309, 1, buffer.Address(), 512)));
    // Sectors 299 and 300: one faulty sector at the end is enough to fail the whole transfer.
    EXPECT_FALSE(Io(kDiskWrite, Request(299, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Io(kDiskWrite, Request(310, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Io(kDiskWrite, Request(298, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Io(kDiskRead, Request(309, 1, buffer.Address(), 512)));
    Nand().ClearFaults();
    EXPECT_TRUE(Io(kDiskRead, Request(200, 2, buffer.Address(), 1024)));
    EXPECT_TRUE(Nand().ProtocolFaults().empty());
}

TEST_F(NandDriverTest, AFaultWithACountFailsThatManyTransfers) {
    std::array<BYTE, 512> data{};
    platform::MappedBuffer buffer(data);
    // The fourth value limits the fault to two failed transfers. Only reads that touch sector 500
    // use it up, so the first two of those fail and the later ones succeed.
    Nand().AddFault({NandFault::Op::Read, 500, 1, 2});
    ASSERT_TRUE(Switch(kNandAccessOn));
    EXPECT_TRUE(Io(kDiskWrite, Request(500, 1, buffer.Address(), 512))) << "writes do not count";
    EXPECT_TRUE(Io(kDiskRead, Request(501, 1, buffer.Address(), 512))) << "other sectors do not count";
    EXPECT_FALSE(Io(kDiskRead, Request(500, 1, buffer.Address(), 512)));
    EXPECT_FALSE(Io(kDiskRead, Request(500, 1, buffer.Address(), 512)));
    EXPECT_TRUE(Io(kDiskRead, Request(500, 1, buffer.Address(), 512)));
    EXPECT_TRUE(Io(kDiskRead, Request(500, 1, buffer.Address(), 512)));
    EXPECT_TRUE(Switch(0));
    EXPECT_TRUE(Nand().ProtocolFaults().empty());
}

// A write that the power cuts short keeps the first sectors the fault layer lets through, each whole:
// what is kept ends on a sector, so a write of one sector is kept not at all.
TEST_F(NandDriverTest, ATornWriteNeverSplitsASector) {
    struct Row {
        DWORD sectors;
        TearPoint tear;
        DWORD kept; // sectors that hold the new bytes afterwards
    };
    const Row rows[] = {
        {1, TearPoint::Half, 0}, {1, TearPoint::First, 0}, {1, TearPoint::AllButLast, 0},
        {3, TearPoint::Half, 1}, {3, TearPoint::First, 1}, {3, TearPoint::AllButLast, 2},
    };
    constexpr DWORD kStart = 4000;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sectors << " sectors, tear " << static_cast<int>(r.tear));
        ASSERT_TRUE(Nand().WriteSectors(kStart, std::vector<uint8_t>(3 * 512, 0x11)));
        EXPECT_EXIT(
            {
                Nand().SetFaultLayer(std::make_shared<FaultLayer>(
                    std::vector<Fault>{{FaultAction::Cut, 0, CutMode::Torn, 0, r.tear}}));
                std::vector<BYTE> data(size_t{r.sectors} * 512, 0x22);
                platform::MappedBuffer buffer(data);
                Switch(kNandAccessOn);
                Io(kDiskWrite, Request(kStart, r.sectors, buffer.Address(), r.sectors * 512));
                std::exit(0);
            },
            ::testing::ExitedWithCode(kPowerCutExit), "power cut at operation 0");
        std::vector<uint8_t> media = Nand().ReadSectors(kStart, 3);
        ASSERT_EQ(media.size(), 3u * 512);
        for (DWORD sector = 0; sector < 3; ++sector) {
            const BYTE want = sector < r.kept ? 0x22 : 0x11;
            auto first = media.begin() + sector * 512;
            EXPECT_TRUE(std::all_of(first, first + 512, [want](uint8_t b) { return b == want; }))
                << "sector " << sector;
        }
    }
}

// The tests' own access to the image stays inside the store as well.
TEST_F(NandDriverTest, DirectAccessStaysInsideTheStore) {
    uintmax_t size = std::filesystem::file_size(m_device.Dir() / "nand.img");
    // Sectors are 512 bytes and numbered from 0, so the last one is the count less one.
    DWORD last = static_cast<DWORD>(size / 512 - 1);
    EXPECT_TRUE(Nand().WriteSectors(last, std::vector<uint8_t>(512, 0xA5)));
    EXPECT_EQ(Nand().ReadSectors(last, 1), std::vector<uint8_t>(512, 0xA5));
    // One byte more than the last sector holds would run past the end of the store.
    EXPECT_FALSE(Nand().WriteSectors(last, std::vector<uint8_t>(513, 0xA5)));
    EXPECT_FALSE(Nand().WriteSectors(last + 1, std::vector<uint8_t>(1, 0xA5)));
    // A range partly outside gives nothing at all, not the one sector that exists.
    EXPECT_TRUE(Nand().ReadSectors(last, 2).empty());
    // The refused writes must not have made the image file grow.
    EXPECT_EQ(std::filesystem::file_size(m_device.Dir() / "nand.img"), size);
}

} // namespace
} // namespace sim
