// "I2C1:" and "I2C2:", the I2C bus drivers. One control code performs a transaction: its input is
// the I2cTransfer record, which points at consecutive I2cPacket records in device memory:
//   I2cTransfer (8 bytes):  0 pPackets   4 nPackets
//   I2cPacket (16 bytes):   0 byKind (1 write, 2 read)   4 pBuf   8 wLen (16-bit)   12 pnResult
// A record that does not resolve (an address outside every mapped buffer, a bad kind) fails the
// call and is a protocol fault; otherwise the transaction goes to the MCU, and each packet's result
// word gets 0 when the MCU acknowledged and 1 when it did not.
#pragma once

#include "sim/McuEmulator.h"
#include "sim/TracedDriver.h"

namespace sim {

constexpr DWORD kI2cTransfer = 0x2A2F04;

class I2cBus : public TracedDriver {
public:
    static constexpr size_t kTransferSize = 8;
    static constexpr size_t kTransferPackets = 0;
    static constexpr size_t kTransferCount = 4;
    static constexpr size_t kPacketSize = 16;
    static constexpr size_t kPacketKind = 0;
    static constexpr size_t kPacketBuf = 4;
    static constexpr size_t kPacketLen = 8;
    static constexpr size_t kPacketResult = 12;
    static constexpr DWORD kMaxPackets = 8;

    I2cBus(std::u16string name, std::shared_ptr<DriverTrace> trace, std::shared_ptr<McuEmulator> mcu)
        : TracedDriver(std::move(name), std::move(trace)), m_mcu(std::move(mcu)) {}

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    std::shared_ptr<McuEmulator> m_mcu;
};

} // namespace sim
