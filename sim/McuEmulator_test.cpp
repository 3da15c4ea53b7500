#include "sim/McuEmulator.h"

#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Sync.h"
#include "sim/I2cBus.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace sim {
namespace {

using Packet = std::vector<BYTE>;

// Issues bus transactions the way a bus client lays out its records.
class BusClient {
public:
    explicit BusClient(const char16_t* bus) {
        m_handle = CreateFileW(bus, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    }
    ~BusClient() { CloseHandle(m_handle); }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    // Packets of (kind, bytes); read packets are filled in. `recordSize` is the transfer record's
    // size as handed to the driver.
    BOOL Transfer(std::vector<std::pair<BYTE, Packet*>> packets, DWORD recordSize = 8) {
        // The records start zeroed, and one four-byte result word is shared by all packets of the
        // transfer. The tests judge a transfer by the return value and the answer bytes, so the
        // result word is not looked at.
        std::vector<BYTE> records(packets.size() * I2cBus::kPacketSize);
        std::array<BYTE, 4> result{};
        platform::MappedBuffer resultMap(result);
        // A record carries just the address of its packet, so the mappings must live until
        // DeviceIoControl has returned. Holding them by pointer keeps each one in place when the
        // vector grows.
        std::vector<std::unique_ptr<platform::MappedBuffer>> maps;
        for (size_t i = 0; i < packets.size(); ++i) {
            maps.push_back(std::make_unique<platform::MappedBuffer>(*packets[i].second));
            std::span<BYTE> r = std::span(records).subspan(i * I2cBus::kPacketSize, I2cBus::kPacketSize);
            r[I2cBus::kPacketKind] = packets[i].first;
            platform::WriteLe32(r, I2cBus::kPacketBuf, maps.back()->Address());
            platform::WriteLe16(r, I2cBus::kPacketLen, static_cast<WORD>(packets[i].second->size()));
            platform::WriteLe32(r, I2cBus::kPacketResult, resultMap.Address());
        }
        platform::MappedBuffer recordMap(records);
        std::array<BYTE, 8> transfer{};
        // The driver receives eight bytes: the address of the records, then their count.
        // recordSize may be below 8 to test a short record, but must not exceed 8, the size of
        // this array. Answers come back through the mapped packets, hence no output buffer below.
        platform::WriteLe32(transfer, 0, recordMap.Address());
        platform::WriteLe32(transfer, 4, static_cast<DWORD>(packets.size()));
        return DeviceIoControl(m_handle, kI2cTransfer, transfer.data(), recordSize, nullptr, 0, nullptr,
                               nullptr);
    }

    // The checksum is the low byte of the sum over the whole packet, address and command bytes
    // included. For Block(0x0380, 1) that is 0x50 + 0x83 + 0x03 + 0x80 + 64 * 0x01 = 0x196, so
    // 0x96 is appended.
    BOOL Write(BYTE command, Packet payload, bool checksum) {
        Packet p(2 + payload.size());
        p[0] = 0x50;
        p[1] = static_cast<BYTE>(command | 0x80);
        std::copy(payload.begin(), payload.end(), p.begin() + 2);
        if (checksum) {
            p.push_back(static_cast<BYTE>(std::accumulate(p.begin(), p.end(), 0u)));
        }
        return Transfer({{1, &p}});
    }

    // Selecting the command, addressing the MCU for reading and fetching the byte go out as one
    // transfer, because the MCU refuses a read without the 0x51 packet. An empty result means the
    // transfer failed, which keeps an unanswered read distinct from an answer of 0.
    std::optional<BYTE> Read(BYTE command) {
        Packet select = {0x50, command};
        Packet address = {0x51};
        Packet answer = {0};
        if (!Transfer({{1, &select}, {1, &address}, {2, &answer}})) {
            return std::nullopt;
        }
        return answer[0];
    }

    // The payload is the address, high byte first, and 64 fill bytes, 66 in all. With the two
    // leading bytes and the checksum the packet is 69 bytes long; passing false for the checksum
    // leaves 68.
    BOOL Block(uint32_t address, BYTE fill, bool checksum = true) {
        Packet payload = {static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)};
        payload.resize(66, fill);
        return Write(3, payload, checksum);
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

class McuEmulatorTest : public ::testing::Test {
protected:
    McuEmulatorTest() : m_device(DeviceOptions{.mcuVersion = "1.23"}) {}
    void SetUp() override { ASSERT_TRUE(m_device.Ok()) << m_device.Error(); }
    // Fetched through the device at each call, so a test that reboots does not go on with a
    // reference taken before the restart.
    McuEmulator& Mcu() { return m_device.Hw().Mcu(); }
    void EnterUpdateMode(BusClient& bus) { ASSERT_TRUE(bus.Write(2, {0x80}, false)); }
    void LoadLoader(BusClient& bus) {
        // Four blocks cover the loader area, filled with the low address byte: 0x80, 0xC0, 0x00
        // and 0x40. The mix matters, since an area of all 0x00 or all 0xFF counts as no loader.
        for (uint32_t a = 0x0380; a < 0x0480; a += 64) {
            ASSERT_TRUE(bus.Block(a, static_cast<BYTE>(a)));
        }
    }

    qxtest::ScratchDevice m_device;
};

TEST_F(McuEmulatorTest, AnswersVersionAndStatusOnBothBuses) {
    for (const char16_t* name : {u"I2C1:", u"I2C2:"}) {
        BusClient bus(name);
        ASSERT_TRUE(bus.IsOpen());
        EXPECT_EQ(bus.Read(0x40), BYTE{0x12});
        EXPECT_EQ(bus.Read(0x41), BYTE{0x30});
        EXPECT_EQ(bus.Read(0x00), BYTE{0x00});
        EXPECT_EQ(bus.Read(0x48), McuEmulator::kBootRomId);
        EXPECT_EQ(bus.Read(0x0C), BYTE{0});
    }
    // Five reads on each of two buses make ten transactions, so index 5 is the first one on I2C2.
    // The answer byte sits in message 2, after the select and the read address.
    ASSERT_EQ(Mcu().Transactions().size(), 10u);
    EXPECT_EQ(Mcu().Transactions()[5].bus, u"I2C2:");
    EXPECT_EQ(Mcu().Transactions()[0].messages[2].bytes, (Packet{0x12}));
    EXPECT_TRUE(m_device.Hw().ProtocolFaults().empty());
}

// One block write and the state it meets. An expectedError of 0 means the block must be in the
// flash afterwards; with another value the flash must be unchanged.
struct BlockCase {
    const char* what;
    bool updateMode;
    bool loader;
    uint32_t address;
    bool checksum;
    BYTE expectedError;
};

TEST_F(McuEmulatorTest, BlockWritesAreAcceptedOnlyWhereAndWhenAllowed) {
    const BlockCase cases[] = {
        {"loader area in update mode", true, false, 0x0380, true, 0},
        {"last loader block", true, false, 0x0440, true, 0},
        {"loader area outside update mode", false, false, 0x0380, true, McuEmulator::kErrorNotUpdateMode},
        {"firmware without a loader", true, false, 0xC040, true, McuEmulator::kErrorNoLoader},
        {"firmware with a loader", true, true, 0xC040, true, 0},
        {"last firmware block", true, true, 0xF7C0, true, 0},
        {"boot area above the firmware", true, true, 0xF800, true, McuEmulator::kErrorAddress},
        {"block across the loader's end", true, true, 0x0460, true, McuEmulator::kErrorAddress},
        {"below the loader", true, true, 0x0340, true, McuEmulator::kErrorAddress},
        {"one byte below the loader", true, false, 0x037F, true, McuEmulator::kErrorAddress},
        {"one byte past the loader's end", true, false, 0x0441, true, McuEmulator::kErrorAddress},
        {"one byte below the firmware", true, true, 0xBFFF, true, McuEmulator::kErrorAddress},
        {"one byte past the firmware's end", true, true, 0xF7C1, true, McuEmulator::kErrorAddress},
        {"checksum missing", true, true, 0xC040, false, McuEmulator::kErrorChecksum},
    };
    for (const BlockCase& c : cases) {
        // A new device per case keeps the mode, loader and pending error of one case out of the
        // next. The flash is therefore read through this device and not through Mcu(), which
        // belongs to the fixture.
        qxtest::ScratchDevice device(DeviceOptions{});
        ASSERT_TRUE(device.Ok());
        BusClient bus(u"I2C2:");
        if (c.updateMode) {
            EnterUpdateMode(bus);
        }
        if (c.loader) {
            LoadLoader(bus);
        }
        // The mask rounds down to a 64-byte boundary, so 0xF7C1 is compared at 0xF7C0 and 0x037F
        // at 0x0340. That window includes the first byte a misaligned write would have touched.
        std::vector<BYTE> before = device.Hw().Mcu().Flash(c.address & 0xFFC0, 64);
        // A refused block is still acknowledged on the bus, so the transfer succeeds in all cases
        // and the refusal shows in the error code alone.
        EXPECT_TRUE(bus.Block(c.address, 0x3C, c.checksum)) << c.what;
        EXPECT_EQ(bus.Read(0x0C), c.expectedError) << c.what;
        std::vector<BYTE> after = device.Hw().Mcu().Flash(c.address & 0xFFC0, 64);
        if (c.expectedError == 0) {
            EXPECT_EQ(after, std::vector<BYTE>(64, 0x3C)) << c.what;
        } else if (!after.empty()) {
            EXPECT_EQ(after, before) << c.what;
        }
        EXPECT_TRUE(device.Hw().ProtocolFaults().empty()) << c.what;
    }
}

TEST_F(McuEmulatorTest, WrongChecksumSetsAnErrorThatAnAcknowledgementClears) {
    BusClient bus(u"I2C2:");
    EnterUpdateMode(bus);
    // Built by hand because Write can leave the checksum out but not falsify it. The bytes add up
    // to 0x596, so 0x96 would be right and 0x97 is sent.
    Packet p = {0x50, 0x83, 0x03, 0x80};
    p.resize(68, 0x11);
    p.push_back(static_cast<BYTE>(std::accumulate(p.begin(), p.end(), 0u) + 1));
    EXPECT_TRUE(bus.Transfer({{1, &p}}));
    EXPECT_EQ(bus.Read(0x0C), McuEmulator::kErrorChecksum);
    EXPECT_TRUE(bus.Write(0x0C, {McuEmulator::kErrorChecksum}, false));
    EXPECT_EQ(bus.Read(0x0C), BYTE{0});
}

TEST_F(McuEmulatorTest, BusyAfterABlockWriteForOneStatusRead) {
    BusClient bus(u"I2C2:");
    EnterUpdateMode(bus);
    EXPECT_EQ(bus.Read(0), BYTE{0x80});
    // The block write arms the busy count, and each status read uses one up: 0x82 is update mode
    // plus busy, 0x80 is update mode alone.
    ASSERT_TRUE(bus.Block(0x0380, 1));
    EXPECT_EQ(bus.Read(0), BYTE{0x82});
    EXPECT_EQ(bus.Read(0), BYTE{0x80});
    Mcu().SetBusyReads(3);
    ASSERT_TRUE(bus.Block(0x03C0, 1));
    EXPECT_EQ(bus.Read(0), BYTE{0x82});
    EXPECT_EQ(bus.Read(0), BYTE{0x82});
    EXPECT_EQ(bus.Read(0), BYTE{0x82});
    EXPECT_EQ(bus.Read(0), BYTE{0x80});
}

TEST_F(McuEmulatorTest, StatusReadsAfterEachBlockWriteGoUnansweredWhenSet) {
    BusClient bus(u"I2C2:");
    EnterUpdateMode(bus);
    // The unanswered reads come before the busy one and do not consume it, which gives two
    // failures, then 0x82, then 0x80. The second address shows that the count is armed again by
    // the next block.
    Mcu().SetUnansweredStatusReads(2);
    EXPECT_EQ(bus.Read(0), BYTE{0x80}) << "before any block write";
    for (uint32_t address : {0x0380u, 0x03C0u}) {
        ASSERT_TRUE(bus.Block(address, 1));
        EXPECT_EQ(bus.Read(0x0C), BYTE{0}) << "other reads are answered";
        EXPECT_EQ(bus.Read(0), std::nullopt);
        EXPECT_EQ(bus.Read(0), std::nullopt);
        EXPECT_EQ(bus.Read(0), BYTE{0x82});
        EXPECT_EQ(bus.Read(0), BYTE{0x80});
    }
}

TEST_F(McuEmulatorTest, CheckOfNewFirmwareEndsWithTheErrorSet) {
    BusClient bus(u"I2C2:");
    EnterUpdateMode(bus);
    LoadLoader(bus);
    Mcu().SetFirmwareCheckError(0x05);
    // This is the block just before the last one. Waiting five times kFirmwareCheckMs shows that
    // it started no check.
    ASSERT_TRUE(bus.Block(0xF780, 0x11));
    Sleep(5000);
    EXPECT_EQ(bus.Read(0x0C), BYTE{0}) << "only the last firmware block starts the check";
    ASSERT_TRUE(bus.Block(0xF7C0, 0x11));
    EXPECT_EQ(bus.Read(0x0C), BYTE{0}) << "the block itself is written";
    // 999 ms and then 1 ms put the two reads on either side of the 1000 ms check. The bus calls in
    // between must not use up a millisecond of their own, or the first read would come too late.
    Sleep(999);
    EXPECT_EQ(bus.Read(0x0C), BYTE{0}) << "the check is still running";
    Sleep(1);
    EXPECT_EQ(bus.Read(0x0C), BYTE{0x05});
    EXPECT_TRUE(bus.Write(0x0C, {0x05}, false));
    EXPECT_EQ(bus.Read(0x0C), BYTE{0});
    Sleep(5000);
    EXPECT_EQ(bus.Read(0x0C), BYTE{0}) << "one check, one error";
    EXPECT_TRUE(Mcu().ProtocolFaults().empty());
}

TEST_F(McuEmulatorTest, NewFirmwareReportsItsVersionAfterTheNextStart) {
    {
        // The braces close the bus handle before the reboot; each start of the device gets its own
        // client.
        BusClient bus(u"I2C2:");
        EnterUpdateMode(bus);
        LoadLoader(bus);
        ASSERT_TRUE(bus.Block(0xC000, 0xAA));
        EXPECT_EQ(Mcu().Flash(0xC040, 64), std::vector<BYTE>(64, 0xFF))
            << "the first block erases the firmware";
        // The last block starts at 0xF7C0, so the version byte at 0xF7F0 is data byte 0x30. The 2
        // skips the address bytes at the front of the payload.
        Packet last = {0xF7, 0xC0};
        last.resize(66, 0);
        last[2 + 0x30] = 0x20; // 0xF7F0
        last[2 + 0x31] = 0x10;
        ASSERT_TRUE(bus.Write(3, last, true));
        EXPECT_EQ(bus.Read(0x0C), BYTE{0});
        EXPECT_EQ(bus.Read(0x40), BYTE{0x12}) << "the running firmware keeps its version";
    }
    ASSERT_TRUE(m_device.Reboot());
    EXPECT_TRUE(Mcu().InUpdateMode()) << "a loader is present: the MCU stays in update mode";
    {
        BusClient bus(u"I2C2:");
        EXPECT_EQ(bus.Read(0x40), BYTE{0x20});
        EXPECT_EQ(bus.Read(0x41), BYTE{0x10});
        // Zeroing the whole area removes the loader. The MCU accepts this because the update mode
        // survived the reboot and the loader area needs no loader to be written.
        for (uint32_t a = 0x0380; a < 0x0480; a += 64) {
            ASSERT_TRUE(bus.Block(a, 0));
        }
    }
    ASSERT_TRUE(m_device.Reboot());
    EXPECT_FALSE(Mcu().InUpdateMode()) << "without a loader the MCU starts its firmware";
    BusClient bus(u"I2C2:");
    EXPECT_EQ(bus.Read(0), BYTE{0});
}

TEST_F(McuEmulatorTest, FaultsFromTheSettings) {
    struct Case {
        const char* settings;
        std::vector<bool> answered; // the first reads of command 0x40
        // Expected answer to a status read after those reads; 0 means that the status is not read
        // for this case.
        BYTE status;
    };
    const Case cases[] = {
        {"mcu_fault = silent\n", {false, false, false}, 0},
        {"mcu_fault = busy\n", {true, true, true}, 0x02},
        {"mcu_fault = every:2\n", {true, false, true, false}, 0},
    };
    for (const Case& c : cases) {
        qxtest::ScratchDevice device(DeviceOptions{}, c.settings);
        ASSERT_TRUE(device.Ok()) << device.Error();
        BusClient bus(u"I2C2:");
        for (size_t i = 0; i < c.answered.size(); ++i) {
            EXPECT_EQ(bus.Read(0x40).has_value(), c.answered[i]) << c.settings << i;
        }
        if (c.status != 0) {
            EXPECT_EQ(bus.Read(0), c.status) << c.settings;
        }
    }
}

// A read is the command's address write, the read address alone, then the read: the MCU answers no
// other shape, nor a command 2 of more than its one byte, and leaves the answer untouched.
TEST_F(McuEmulatorTest, TransactionsOfAnotherShapeAreNotAnswered) {
    struct Case {
        const char* what;
        std::vector<std::pair<BYTE, Packet>> packets;
    };
    const Case cases[] = {
        {"read address 0x50", {{1, {0x50, 0x40}}, {1, {0x50}}, {2, {0x77}}}},
        {"read address 0x53", {{1, {0x50, 0x40}}, {1, {0x53}}, {2, {0x77}}}},
        {"read address with a second byte", {{1, {0x50, 0x40}}, {1, {0x51, 0x00}}, {2, {0x77}}}},
        {"read address sent as a read", {{1, {0x50, 0x40}}, {2, {0x51}}, {2, {0x77}}}},
        {"answer taken as a write", {{1, {0x50, 0x40}}, {1, {0x51}}, {1, {0x77}}}},
        {"update mode request with a second byte", {{1, {0x50, 0x82, 0x80, 0x00}}}},
    };
    for (const Case& c : cases) {
        BusClient bus(u"I2C2:");
        std::vector<Packet> buffers;
        buffers.reserve(c.packets.size());
        std::vector<std::pair<BYTE, Packet*>> packets;
        for (const auto& [kind, bytes] : c.packets) {
            buffers.push_back(bytes);
            packets.emplace_back(kind, &buffers.back());
        }
        size_t faults = Mcu().ProtocolFaults().size();
        EXPECT_FALSE(bus.Transfer(packets)) << c.what;
        EXPECT_EQ(Mcu().ProtocolFaults().size(), faults + 1) << c.what;
        EXPECT_EQ(buffers.back().back(), c.packets.back().second.back())
            << c.what << ": the answer is untouched";
        EXPECT_FALSE(Mcu().InUpdateMode()) << c.what;
    }
}

// Every packet's result word is where the driver writes the packet's outcome: one that lies in no
// buffer of the caller fails the call before the MCU sees the transaction.
TEST_F(McuEmulatorTest, ResultWordOutsideTheCallersMemoryIsRefused) {
    Packet mode = {0x50, 0x82, 0x80};
    platform::MappedBuffer modeMap(mode);
    std::array<BYTE, I2cBus::kPacketSize> record{};
    record[I2cBus::kPacketKind] = 1;
    platform::WriteLe32(record, I2cBus::kPacketBuf, modeMap.Address());
    platform::WriteLe16(record, I2cBus::kPacketLen, static_cast<WORD>(mode.size()));
    platform::WriteLe32(record, I2cBus::kPacketResult, 0x1000);
    platform::MappedBuffer recordMap(record);
    std::array<BYTE, 8> transfer{};
    platform::WriteLe32(transfer, 0, recordMap.Address());
    platform::WriteLe32(transfer, 4, 1);
    HANDLE h = CreateFileW(u"I2C1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(DeviceIoControl(h, kI2cTransfer, transfer.data(), 8, nullptr, 0, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(Mcu().Transactions().empty());
    EXPECT_FALSE(Mcu().InUpdateMode());
    EXPECT_EQ(m_device.Hw().I2c1().ProtocolFaults().size(), 1u);
}

TEST_F(McuEmulatorTest, MalformedTransactionsAreProtocolFaults) {
    BusClient bus(u"I2C2:");
    Packet other = {0x52, 0x82, 0x80}; // an update mode request to another address
    Packet shortWrite = {0x50, 0x82};
    Packet select = {0x50, 0x40};
    Packet longSelect = {0x50, 0x40, 0x00};
    Packet readAddress = {0x51};
    Packet answer = {0};
    Packet longBlock = {0x50, 0x83, 0x03, 0x80};
    // One byte more than a block packet with its checksum. A block one byte short merely sets the
    // checksum error, whereas this length is refused as malformed.
    longBlock.resize(2 + 68, 0x11);
    EXPECT_FALSE(bus.Transfer({{1, &other}}));
    EXPECT_FALSE(Mcu().InUpdateMode());
    EXPECT_FALSE(bus.Transfer({{1, &shortWrite}}));
    EXPECT_FALSE(bus.Transfer({{1, &select}, {2, &answer}}));
    EXPECT_FALSE(bus.Transfer({{1, &longSelect}, {1, &readAddress}, {2, &answer}}));
    EXPECT_FALSE(bus.Transfer({{1, &longBlock}}));
    // An acknowledgement of error 0 while no error is pending is answered, and is a fault.
    EXPECT_TRUE(bus.Write(0x0C, {0x00}, false));
    // Five refused transfers and the needless acknowledgement make six.
    EXPECT_EQ(Mcu().ProtocolFaults().size(), 6u);
    // The tests' own look at the flash ends with it.
    EXPECT_EQ(Mcu().Flash(0xFFC0, 64).size(), 64u);
    EXPECT_TRUE(Mcu().Flash(0xFFC1, 64).empty());

    // Records of the wrong shape fail at the bus driver, before the MCU sees them.
    BusClient bus1(u"I2C1:");
    Packet mode = {0x50, 0x82, 0x00};
    Packet empty;
    // Taken here so that the next checks can prove the four bad records added nothing to the MCU's
    // log.
    size_t seen = Mcu().Transactions().size();
    EXPECT_FALSE(bus1.Transfer({{1, &mode}}, 7)) << "a transfer record of 7 bytes";
    EXPECT_FALSE(bus1.Transfer({{3, &mode}})) << "a packet of kind 3";
    EXPECT_FALSE(bus1.Transfer({{1, &empty}})) << "a packet of no bytes";
    std::vector<std::pair<BYTE, Packet*>> nine(9, {1, &mode});
    EXPECT_FALSE(bus1.Transfer(nine)) << "9 packets";
    EXPECT_EQ(Mcu().Transactions().size(), seen);
    EXPECT_EQ(m_device.Hw().I2c1().ProtocolFaults().size(), 4u);
    EXPECT_TRUE(bus1.Transfer({{1, &mode}}, 8));
    EXPECT_TRUE(bus1.Transfer({{1, &select}, {1, &readAddress}, {2, &answer}})) << "3 packets";
    // Eight packets, the bus driver's most, reach the MCU, which has no use for them.
    EXPECT_FALSE(bus1.Transfer(std::vector<std::pair<BYTE, Packet*>>(8, {1, &mode})));
    // The refused transfer of eight packets is logged as well as the two accepted ones.
    EXPECT_EQ(Mcu().Transactions().size(), seen + 3);

    // Records that do not resolve fail at the bus driver.
    HANDLE h = CreateFileW(u"I2C1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::array<BYTE, 8> transfer{};
    // No buffer of this test is mapped at 0x1000, so the first call fails on the address and the
    // second on its size of 7 bytes. Both count for the bus, while the MCU's seventh fault came
    // from the eight packets.
    platform::WriteLe32(transfer, 0, 0x1000);
    platform::WriteLe32(transfer, 4, 1);
    EXPECT_FALSE(DeviceIoControl(h, kI2cTransfer, transfer.data(), 8, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, kI2cTransfer, transfer.data(), 7, nullptr, 0, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_EQ(m_device.Hw().I2c1().ProtocolFaults().size(), 6u);
    EXPECT_EQ(Mcu().ProtocolFaults().size(), 7u);
}

} // namespace
} // namespace sim
