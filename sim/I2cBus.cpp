/*
 * Turns one transfer request from device memory into a single MCU transaction. Handle checks the
 * control code and the record, resolves every address through the current session's memory map,
 * and only then calls Transact on the MCU. A request refused during the checks therefore sends
 * nothing and leaves all result words as they were.
 */
#include "sim/I2cBus.h"

#include "platform/LittleEndian.h"
#include "platform/Session.h"

#include <string>

namespace sim {

BOOL I2cBus::Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE>, DWORD*) {
    if (code != kI2cTransfer) {
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
    if (in.size() < kTransferSize) {
        Fault("transfer record of " + std::to_string(in.size()) + " bytes, expected 8");
        return FALSE;
    }
    platform::AddressMap& memory = platform::Session::Current().Memory();
    DWORD count = platform::ReadLe32(in, kTransferCount);
    // The limit also bounds the size computed below: 8 packets of 16 bytes make at most 128 bytes.
    if (count == 0 || count > kMaxPackets) {
        Fault("transfer of " + std::to_string(count) + " packets");
        return FALSE;
    }
    auto packets = memory.Resolve(platform::ReadLe32(in, kTransferPackets), count * kPacketSize);
    if (!packets) {
        Fault("packet records do not lie in one mapped buffer");
        return FALSE;
    }
    // Both lists grow together, one entry per packet, and are complete before the MCU sees any
    // message.
    std::vector<I2cMessage> messages;
    std::vector<std::span<BYTE>> results;
    for (DWORD i = 0; i < count; ++i) {
        std::span<const BYTE> packet = packets->subspan(i * kPacketSize, kPacketSize);
        BYTE kind = packet[kPacketKind];
        WORD length = platform::ReadLe16(packet, kPacketLen);
        if (kind != I2cMessage::kWrite && kind != I2cMessage::kRead) {
            Fault("packet " + std::to_string(i) + " of kind " + std::to_string(kind));
            return FALSE;
        }
        auto buffer = memory.Resolve(platform::ReadLe32(packet, kPacketBuf), length);
        if (length == 0 || !buffer) {
            Fault("packet " + std::to_string(i) + ": buffer of " + std::to_string(length) +
                  " bytes is not in a mapped buffer");
            return FALSE;
        }
        auto result = memory.Resolve(platform::ReadLe32(packet, kPacketResult), 4);
        if (!result) {
            Fault("packet " + std::to_string(i) + ": result word is not in a mapped buffer");
            return FALSE;
        }
        messages.push_back({kind, *buffer});
        results.push_back(*result);
    }
    bool acked = m_mcu->Transact(Name(), messages);
    // The MCU answers for the transaction as a whole, so all packets get the same result word, and
    // a missing acknowledgement also fails the call.
    for (std::span<BYTE> r : results) {
        platform::WriteLe32(r, 0, acked ? 0 : 1);
    }
    return acked ? TRUE : FALSE;
}

} // namespace sim
