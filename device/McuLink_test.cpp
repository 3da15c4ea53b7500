/*
 * Checks McuWrite and McuRead by the packets that arrive at the simulated MCU and by the driver
 * calls around them. The fixture opens both buses and stores their handles in g_devCtx, where the
 * link code looks for them; a test that boots again must open them again. Bus() lists the
 * transactions in order, so a read shows up as two entries: the select write, then the read
 * proper. The later tests make transactions fail or close one bus, to show what is then sent and
 * over which bus.
 */
#include "device/McuLink.h"

#include "device/Power.h"
#include "platform/Files.h"
#include "testing/DeviceTest.h"

#include <numeric>

namespace {

using Bytes = std::vector<BYTE>;
using sim::BusTransaction;

class McuLinkTest : public DeviceTest {
protected:
    // The base class sets up the session first, since opening the buses needs it. InitDevice is
    // not run here, so the handles have to be set by hand.
    void SetUp() override {
        DeviceTest::SetUp();
        OpenBuses();
    }
    void OpenBuses() {
        auto open = [](LPCWSTR name) {
            return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
        };
        g_devCtx.hI2c1 = open(u"I2C1:");
        g_devCtx.hI2c2 = open(u"I2C2:");
    }
    const std::vector<BusTransaction>& Bus() { return Hw().Mcu().Transactions(); }
};

struct WriteCase {
    const char* what;
    BYTE command;
    Bytes payload;
    bool checksum;
    // The whole packet as the bus carries it: address byte, command with its write bit, payload,
    // and the sum when asked for.
    Bytes expected;
};

// `count` bytes counting up from `first`.
Bytes Counting(BYTE first, size_t count) {
    Bytes b(count);
    // Counting(0xC0, 64) ends exactly at 0xC0 + 63 = 0xFF, so the bytes do not wrap.
    std::iota(b.begin(), b.end(), first);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST_F(McuLinkTest, WritePacketsOnTheBus) {
    // Two address bytes, then 64 data bytes 0xC0..0xFF.
    const Bytes block = Join({{0x03, 0x80}, Counting(0xC0, 64)});
    // One byte more than MCU_MAX_PAYLOAD, so the last value, 94, must not reach the bus.
    const Bytes longPayload = Counting(1, 94);
    // In the wrapping case the sum is 0x50 + 3 * 0xFF = 0x34D, of which 0x4D is kept; command 0x7F
    // itself becomes 0xFF through the write bit.
    const WriteCase cases[] = {
        {"update mode request", 2, {0x80}, false, {0x50, 0x82, 0x80}},
        {"acknowledge", 0x0C, {0x05}, false, {0x50, 0x8C, 0x05}},
        {"select before a read", 2, {0x00}, false, {0x50, 0x82, 0x00}},
        // (0x50 + 0x83 + 0x03 + 0x80 + 0xC0 + ... + 0xFF) mod 256 = 0x36.
        {"block write with its checksum", 3, block, true,
         Join({{0x50, 0x83, 0x03, 0x80}, Counting(0xC0, 64), {0x36}})},
        {"block write without the checksum", 3, block, false,
         Join({{0x50, 0x83, 0x03, 0x80}, Counting(0xC0, 64)})},
        {"checksum of no payload", 7, {}, true, {0x50, 0x87, 0xD7}},
        {"checksum that wraps", 0x7F, {0xFF, 0xFF}, true, {0x50, 0xFF, 0xFF, 0xFF, 0x4D}},
        {"94 bytes cut to 93", 5, longPayload, false, Join({{0x50, 0x85}, Counting(1, 93)})},
        // (0x50 + 0x85 + 1 + ... + 93) mod 256 = 0xE8; 96 bytes in all.
        {"94 bytes cut to 93 with the checksum", 5, longPayload, true,
         Join({{0x50, 0x85}, Counting(1, 93), {0xE8}})},
        {"93 bytes stay whole", 5, Counting(1, 93), false, Join({{0x50, 0x85}, Counting(1, 93)})},
    };
    for (const WriteCase& c : cases) {
        // Emptied for each case, so that its only transaction is at index 0.
        Hw().Mcu().ClearTransactions();
        McuWrite(c.command, c.payload, c.checksum);
        ASSERT_EQ(Bus().size(), 1u) << c.what;
        ASSERT_EQ(Bus()[0].messages.size(), 1u) << c.what;
        EXPECT_EQ(Bus()[0].messages[0].kind, 1) << c.what;
        EXPECT_EQ(Bus()[0].messages[0].bytes, c.expected) << c.what;
        EXPECT_EQ(Bus()[0].bus, u"I2C2:") << c.what;
    }
    // Case 8 has the full payload and the checksum, which gives the longest packet: 2 + 93 + 1.
    EXPECT_EQ(cases[8].expected.size(), 96u);
    // Commands 5 (three times), 7 and 0x7F and an acknowledgement with no error pending mean nothing
    // to the MCU.
    EXPECT_EQ(Hw().ProtocolFaults().size(), 6u);
    Hw().Trace().Clear();
}

TEST_F(McuLinkTest, WriteIsBracketedByBusAccess) {
    const BYTE mode[] = {0x80};
    EXPECT_TRUE(McuWrite(2, mode, false));
    std::vector<std::pair<std::u16string, DWORD>> calls;
    for (const sim::TraceEntry& e : Hw().Trace().Entries()) {
        // Entries of other kinds are left out, so the list shows just the control codes, in order
        // across the devices.
        if (e.kind == sim::TraceEntry::Kind::IoControl) {
            calls.emplace_back(e.device, e.code);
        }
    }
    EXPECT_EQ(calls, (std::vector<std::pair<std::u16string, DWORD>>{{u"PWR1:", IOCTL_PWR_BUS_ACCESS_OFF},
                                                                    {u"I2C2:", IOCTL_I2C_TRANSFER},
                                                                    {u"PWR1:", IOCTL_PWR_BUS_ACCESS_ON}}));
    sim::TraceEntry transfer = Hw().I2c2().Calls().front();
    // The driver gets only the 8-byte I2cTransfer; packets and answers are reached through the
    // addresses behind it, so the call has no output buffer.
    EXPECT_EQ(transfer.input.size(), 8u);
    EXPECT_EQ(transfer.outputSize, 0u);
    EXPECT_FALSE(transfer.bytesReturnedGiven);
}

TEST_F(McuLinkTest, ReadWritesCommand2PausesAndReadsInOneTransaction) {
    // The digits of this version come back packed two to a byte: command 0x40 answers 0x12 and
    // command 0x41 answers 0x30.
    Boot({.mcuVersion = "1.23"});
    OpenBuses();
    std::array<BYTE, 4> answer{};
    // Starts at 9 to show that the call overwrites it.
    DWORD length = 9;
    ASSERT_TRUE(McuRead(0x40, answer, length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(answer[0], 0x12);
    ASSERT_EQ(Bus().size(), 2u);
    EXPECT_EQ(Bus()[0].messages, (std::vector<BusTransaction::Message>{{1, {0x50, 0x82, 0x00}}}));
    EXPECT_EQ(Bus()[1].messages,
              (std::vector<BusTransaction::Message>{{1, {0x50, 0x40}}, {1, {0x51}}, {2, {0x12}}}));
    // The pause between the select write and the read shows on the simulated clock as at least 1
    // ms.
    EXPECT_GE(Bus()[1].time, Bus()[0].time + 1);
    ASSERT_TRUE(McuRead(0x41, answer, length));
    EXPECT_EQ(answer[0], 0x30);
    // A read makes two transactions, each with one code before and one after, so two reads give 2
    // * 2 * 2 = 8.
    EXPECT_EQ(Hw().Power().Codes().size(), 8u) << "two bus-access pairs per read";
}

TEST_F(McuLinkTest, ReadNeverSendsTheWriteBit) {
    std::array<BYTE, 1> answer{};
    DWORD length = 0;
    ASSERT_TRUE(McuRead(0xC1, answer, length));
    ASSERT_EQ(Bus().size(), 2u);
    // The answer is compared with itself because its value does not matter here; the test is about
    // 0xC1 going out as 0x41.
    EXPECT_EQ(Bus()[1].messages,
              (std::vector<BusTransaction::Message>{{1, {0x50, 0x41}}, {1, {0x51}}, {2, {answer[0]}}}));
}

TEST_F(McuLinkTest, ReadGoesOnWhenItsCommand2WriteFails) {
    // Every second transaction fails, so the third, the read proper, succeeds again.
    Hw().Mcu().SetFault(sim::McuFault::EveryNth, 2);
    const BYTE mode[] = {0x00};
    McuWrite(2, mode, false); // transaction 1 is answered, so transaction 2 (the read's write) fails
    std::array<BYTE, 1> answer{};
    DWORD length = 0;
    EXPECT_TRUE(McuRead(0, answer, length));
    ASSERT_EQ(Bus().size(), 3u);
    EXPECT_FALSE(Bus()[1].acked);
    EXPECT_TRUE(Bus()[2].acked);
    EXPECT_EQ(Bus()[2].messages.size(), 3u);
}

TEST_F(McuLinkTest, WithoutBus1NothingIsSentEvenOverBus2) {
    CloseHandle(g_devCtx.hI2c1);
    // The link code judges a bus by the handle's value alone, so closing it is not enough; the
    // field must be overwritten too.
    g_devCtx.hI2c1 = INVALID_HANDLE_VALUE;
    const BYTE mode[] = {0x80};
    EXPECT_FALSE(McuWrite(2, mode, false));
    std::array<BYTE, 1> answer{};
    DWORD length = 0;
    EXPECT_FALSE(McuRead(0x40, answer, length));
    EXPECT_EQ(length, 1u);
    EXPECT_TRUE(Bus().empty());
    // The refusal comes before bus access is touched, so not even the power driver is called.
    EXPECT_TRUE(Hw().Power().Codes().empty());
    EXPECT_TRUE(Hw().I2c2().Calls().empty());
}

TEST_F(McuLinkTest, WithoutBus2EverythingGoesOverBus1) {
    CloseHandle(g_devCtx.hI2c2);
    // With this handle invalid, both the select write and the read fall back to "I2C1:".
    g_devCtx.hI2c2 = INVALID_HANDLE_VALUE;
    std::array<BYTE, 1> answer{};
    DWORD length = 0;
    EXPECT_TRUE(McuRead(0x41, answer, length));
    ASSERT_EQ(Bus().size(), 2u);
    EXPECT_EQ(Bus()[0].bus, u"I2C1:");
    EXPECT_EQ(Bus()[1].bus, u"I2C1:");
    EXPECT_TRUE(Hw().I2c2().Calls().empty());
}

TEST_F(McuLinkTest, BusRefusalIsFailure) {
    Hw().Mcu().SetFault(sim::McuFault::Silent);
    const BYTE mode[] = {0x80};
    EXPECT_FALSE(McuWrite(2, mode, false));
    std::array<BYTE, 1> answer{};
    DWORD length = 0;
    // The select write and the read proper both fail here, and the result is that of the read
    // proper.
    EXPECT_FALSE(McuRead(0, answer, length));
    EXPECT_EQ(Hw().Power().BusAccess(), true) << "bus access is given back after a failed transaction";
}

} // namespace
