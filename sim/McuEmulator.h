// The device's microcontroller as it answers on the I2C buses at the address byte 0x50 (0x51 to
// read). It takes whole bus transactions of the shapes the MCU link sends:
//   write:  [0x50, command | 0x80, payload..., checksum for command 3]
//   read:   [0x50, command] [0x51] [read n bytes]
// Commands: read 0 status (bit 7 update mode, bit 1 busy after a block write), read 0x0C the pending
// error code, read 0x40 / 0x41 the firmware version bytes, read 0x48 the boot ROM id; write 2 with
// 0x80 (enter the update mode) or 0x00 (before a read), write 3 a 64-byte block (address high,
// address low, 64 bytes, checksum), write 0x0C the error code being acknowledged.
//
// A block write is accepted into the loader area 0x0380-0x047F in update mode, and into the
// firmware area 0xC000-0xF7FF only in update mode with a loader present (the loader area neither
// all 0x00 nor all 0xFF); the block at 0xC000 erases the whole firmware area first. Anything else
// sets an error code that stays until it is acknowledged.
//
// The flash (64 KB, address = offset) lives in DIR/mcu.bin and is written through; the update mode
// and the pending error code follow the flash in a 16-byte state block. The version bytes (flash
// 0xF7F0 and 0xF7F1) are read when the MCU starts, so new firmware reports its version only after
// the next start. An MCU that starts in update mode without a loader goes back to its firmware.
//
// After the last firmware block (0xF7C0) the MCU checks the new firmware; the check ends
// kFirmwareCheckMs later, and a check error set by a test becomes the pending error then.
#pragma once

#include "sim/DeviceSettings.h"
#include "sim/DriverTrace.h"
#include "sim/FaultPlan.h"
#include "sim/HostFile.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// One packet of a bus transaction, with the caller's buffer.
struct I2cMessage {
    static constexpr BYTE kWrite = 1;
    static constexpr BYTE kRead = 2;
    BYTE kind = kWrite;
    std::span<BYTE> bytes;
};

// A transaction as it went over the bus: written bytes as sent, read bytes as answered.
struct BusTransaction {
    struct Message {
        BYTE kind = I2cMessage::kWrite;
        std::vector<BYTE> bytes;
        bool operator==(const Message&) const = default;
    };
    std::u16string bus;
    uint64_t time = 0;
    std::vector<Message> messages;
    bool acked = false;
};

class McuEmulator {
public:
    static constexpr BYTE kAddressWrite = 0x50;
    static constexpr BYTE kAddressRead = 0x51;
    static constexpr BYTE kStatusUpdateMode = 0x80;
    static constexpr BYTE kStatusBusy = 0x02;
    static constexpr BYTE kBootRomId = 0x01;
    // Error codes of a refused block write.
    static constexpr BYTE kErrorChecksum = 0x01;
    static constexpr BYTE kErrorAddress = 0x02;
    static constexpr BYTE kErrorNotUpdateMode = 0x03;
    static constexpr BYTE kErrorNoLoader = 0x04;

    static constexpr size_t kFlashSize = 0x10000;
    static constexpr uint32_t kLoaderStart = 0x0380;
    static constexpr uint32_t kLoaderEnd = 0x0480;
    static constexpr uint32_t kFirmwareStart = 0xC000;
    static constexpr uint32_t kFirmwareEnd = 0xF800;
    static constexpr uint32_t kVersionAddress = 0xF7F0;
    static constexpr size_t kBlockSize = 64;
    // State block after the flash: "MCUSTATE", update mode, error code, six reserved bytes.
    static constexpr size_t kStateOffset = kFlashSize;
    static constexpr size_t kStateSize = 16;
    static constexpr std::string_view kStateMagic = "MCUSTATE";
    static constexpr uint32_t kLastFirmwareBlock = kFirmwareEnd - kBlockSize;
    static constexpr uint64_t kFirmwareCheckMs = 1000;

    McuEmulator(std::shared_ptr<DriverTrace> trace, const std::filesystem::path& flashFile);

    // False when DIR/mcu.bin is missing or shorter than 64 KB: the MCU then never answers.
    bool HasFlash() const { return m_file.IsOpen(); }

    // One bus transaction from the bus driver `bus`. True when the MCU acknowledged it.
    bool Transact(std::u16string_view bus, std::span<const I2cMessage> messages);

    // The writes that change the flash or the state count as operations of `faults`.
    void SetFaultLayer(std::shared_ptr<FaultLayer> faults) { m_faults = std::move(faults); }

    // ---- test API
    void SetFault(McuFault fault, uint32_t every = 0);
    // How many status reads after a block write answer busy (1 unless set).
    void SetBusyReads(int reads) { m_busyReads = reads; }
    // How many status reads after each accepted block write go unanswered (0 unless set).
    void SetUnansweredStatusReads(int reads) { m_unansweredReads = reads; }
    // The error code the check of new firmware ends with (0, success, unless set).
    void SetFirmwareCheckError(BYTE code) { m_checkError = code; }
    const std::vector<BusTransaction>& Transactions() const { return m_transactions; }
    void ClearTransactions() { m_transactions.clear(); }
    bool InUpdateMode() const { return m_updateMode; }
    BYTE ErrorCode() const { return m_error; }
    std::array<BYTE, 2> Version() const { return m_version; }
    bool LoaderPresent() const;
    size_t BlockWrites() const { return m_blockWrites; }
    std::vector<BYTE> Flash(uint32_t address, size_t length) const;
    std::vector<ProtocolFault> ProtocolFaults() const { return m_trace->Faults(u"MCU"); }

private:
    bool Write(std::span<const BYTE> packet);
    bool WriteCommand(std::span<const BYTE> packet);
    BYTE Read(BYTE command);
    void BlockWrite(std::span<const BYTE> packet);
    void SetError(BYTE code);
    void SaveState();
    void Fault(std::string text) { m_trace->Fault(u"MCU", std::move(text)); }

    std::shared_ptr<DriverTrace> m_trace;
    HostFile m_file;
    std::vector<BYTE> m_flash;
    std::array<BYTE, 2> m_version{};
    bool m_updateMode = false;
    BYTE m_error = 0;
    int m_busyReads = 1;
    int m_busyLeft = 0;
    int m_unansweredReads = 0;
    int m_unansweredLeft = 0;
    BYTE m_checkError = 0;
    std::optional<uint64_t> m_checkEnds;
    McuFault m_fault = McuFault::None;
    uint32_t m_every = 0;
    uint64_t m_count = 0;
    size_t m_blockWrites = 0;
    std::vector<BusTransaction> m_transactions;
    std::shared_ptr<FaultLayer> m_faults;
    std::optional<uint64_t> m_tearKeep; // the block write under way tears after these bytes
};

} // namespace sim
