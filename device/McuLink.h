// The command link to the MCU over I2C: McuWrite sends a numbered command with a payload, McuRead
// reads the one-byte answer of a command. Every bus transaction is bracketed by PwrBusAccess(false)
// and PwrBusAccess(true), and goes to "I2C2:" when that bus is open, else to "I2C1:"; with no
// "I2C1:" nothing is sent at all.
#pragma once

#include "platform/Types.h"

#include <array>
#include <span>

constexpr DWORD IOCTL_I2C_TRANSFER = 0x2A2F04;
constexpr BYTE MCU_ADDRESS_WRITE = 0x50;
constexpr BYTE MCU_ADDRESS_READ = 0x51;
constexpr BYTE MCU_COMMAND_WRITE = 0x80;
constexpr size_t MCU_MAX_PAYLOAD = 93;

// One packet of a transaction (16 bytes):
//   0 byKind (1 write, 2 read)   4 pBuf   8 wLen (16-bit)   12 pnResult
// pBuf and pnResult are device addresses; a write buffer starts with the address byte.
struct I2cPacket {
    static constexpr size_t kSize = 16;
    static constexpr size_t kKind = 0;
    static constexpr size_t kBuf = 4;
    static constexpr size_t kLen = 8;
    static constexpr size_t kResult = 12;
    static constexpr BYTE KIND_WRITE = 1;
    static constexpr BYTE KIND_READ = 2;

    BYTE byKind = KIND_WRITE;
    DWORD pBuf = 0;
    WORD wLen = 0;
    DWORD pnResult = 0;

    void EncodeInto(std::span<BYTE> record) const;
};

// The control code's input (8 bytes): 0 pPackets (address of consecutive I2cPacket records),
// 4 nPackets.
struct I2cTransfer {
    static constexpr size_t kSize = 8;
    static constexpr size_t kPackets = 0;
    static constexpr size_t kCount = 4;

    DWORD pPackets = 0;
    DWORD nPackets = 0;

    std::array<BYTE, kSize> Encode() const;
};

// Sends command | 0x80 with the first 93 bytes of `payload`, and the 8-bit sum of the packet when
// asked. TRUE when the bus driver accepted the transaction.
BOOL McuWrite(BYTE command, std::span<const BYTE> payload, bool withChecksum);
// Reads the answer of `command` into answer[0]; `length` becomes 1. TRUE on success.
BOOL McuRead(BYTE command, std::span<BYTE> answer, DWORD& length);
