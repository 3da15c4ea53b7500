/*
 * Turns MCU commands into I2C packets and hands them to the bus driver, one control call per
 * transaction. McuWrite builds a single packet; McuRead first sends a select command through
 * McuWrite, pauses, and then sends three packets as one transaction. Both end in Transact, which
 * maps the buffers, encodes the packet records and switches bus access around the call. The handle
 * of "I2C1:" decides whether anything is sent, even when "I2C2:" carries it.
 */
#include "device/McuLink.h"

#include "device/DeviceContext.h"
#include "device/Power.h"
#include "platform/Drivers.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "platform/Sync.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {

constexpr BYTE kSelectCommand = 2;
constexpr BYTE kSelectBeforeRead = 0x00;
constexpr size_t kMaxPackets = 3;

// CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so both values count as closed.
bool IsOpen(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

struct Message {
    BYTE kind;
    std::span<BYTE> bytes;
};

// One transaction of up to three packets on the chosen bus, all sharing one result word.
BOOL Transact(std::span<const Message> messages) {
    HANDLE bus = IsOpen(g_devCtx.hI2c2) ? g_devCtx.hI2c2 : g_devCtx.hI2c1;
    std::array<BYTE, 4> result{};
    platform::MappedBuffer resultMap(result);
    // The mappings stay in locals until the function returns, because the records hold their
    // addresses while the driver works.
    std::array<std::optional<platform::MappedBuffer>, kMaxPackets> buffers;
    std::array<BYTE, kMaxPackets * I2cPacket::kSize> records{};
    // Packets after the third are dropped.
    size_t count = std::min(messages.size(), kMaxPackets);
    for (size_t i = 0; i < count; ++i) {
        buffers[i].emplace(messages[i].bytes);
        I2cPacket packet;
        packet.byKind = messages[i].kind;
        packet.pBuf = buffers[i]->Address();
        packet.wLen = static_cast<WORD>(messages[i].bytes.size());
        packet.pnResult = resultMap.Address();
        // The records lie end to end: the third starts at byte 32, and three fill 48 bytes.
        packet.EncodeInto(std::span(records).subspan(i * I2cPacket::kSize, I2cPacket::kSize));
    }
    platform::MappedBuffer recordMap{std::span(records).first(count * I2cPacket::kSize)};
    I2cTransfer transfer{recordMap.Address(), static_cast<DWORD>(count)};
    std::array<BYTE, I2cTransfer::kSize> input = transfer.Encode();

    PwrBusAccess(false);
    BOOL ok = DeviceIoControl(bus, IOCTL_I2C_TRANSFER, input.data(), static_cast<DWORD>(input.size()),
                              nullptr, 0, nullptr, nullptr);
    // Runs whether or not the transfer succeeded; the result is kept in `ok` until bus access is
    // back on.
    PwrBusAccess(true);
    return ok;
}

} // namespace

void I2cPacket::EncodeInto(std::span<BYTE> record) const {
    // No field covers bytes 1 to 3 and 10 to 11, so they are cleared here.
    std::fill(record.begin(), record.end(), BYTE{0});
    record[kKind] = byKind;
    platform::WriteLe32(record, kBuf, pBuf);
    platform::WriteLe16(record, kLen, wLen);
    platform::WriteLe32(record, kResult, pnResult);
}

std::array<BYTE, I2cTransfer::kSize> I2cTransfer::Encode() const {
    std::array<BYTE, kSize> bytes{};
    platform::WriteLe32(bytes, kPackets, pPackets);
    platform::WriteLe32(bytes, kCount, nPackets);
    return bytes;
}

BOOL McuWrite(BYTE command, std::span<const BYTE> payload, bool withChecksum) {
    if (!IsOpen(g_devCtx.hI2c1)) {
        return FALSE;
    }
    // Longer payloads are cut without an error. The largest packet is 2 + 93 + 1 = 96 bytes,
    // exactly the array below.
    size_t n = std::min(payload.size(), MCU_MAX_PAYLOAD);
    std::array<BYTE, 2 + MCU_MAX_PAYLOAD + 1> packet{};
    packet[0] = MCU_ADDRESS_WRITE;
    packet[1] = command | MCU_COMMAND_WRITE;
    std::copy_n(payload.begin(), n, packet.begin() + 2);
    size_t length = n + 2;
    // For command 7 without payload the sum is 0x50 + 0x87 = 0xD7; larger sums keep their low 8
    // bits.
    if (withChecksum) {
        // The sum covers the address byte and the command byte too.
        packet[length] = static_cast<BYTE>(std::accumulate(packet.begin(), packet.begin() + length, 0u));
        ++length;
    }
    const Message messages[] = {{I2cPacket::KIND_WRITE, std::span(packet).first(length)}};
    return Transact(messages);
}

BOOL McuRead(BYTE command, std::span<BYTE> answer, DWORD& length) {
    // Set before the checks, so the caller sees 1 even when the read fails.
    length = 1;
    const BYTE select[] = {kSelectBeforeRead};
    // The result is ignored: the read is tried even when this write fails.
    McuWrite(kSelectCommand, select, false);
    Sleep(1);
    // Checked after the select command, so an empty `answer` still lets that command go out.
    if (!IsOpen(g_devCtx.hI2c1) || answer.empty()) {
        return FALSE;
    }
    // Clears the write bit, so 0xC1 is sent as 0x41.
    std::array<BYTE, 2> selectCommand = {MCU_ADDRESS_WRITE, static_cast<BYTE>(command & ~MCU_COMMAND_WRITE)};
    std::array<BYTE, 1> readAddress = {MCU_ADDRESS_READ};
    const Message messages[] = {{I2cPacket::KIND_WRITE, selectCommand},
                                {I2cPacket::KIND_WRITE, readAddress},
                                {I2cPacket::KIND_READ, answer.first(length)}};
    return Transact(messages);
}
