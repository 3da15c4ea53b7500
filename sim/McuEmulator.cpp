/*
 * Plays a microcontroller on an I2C bus whose flash and small state record live in a file, so
 * update mode and a pending error outlast the object. Transact() logs the transaction, decides
 * whether the device answers and hands it to Write() or Read(). Write() passes state-changing
 * commands through the optional fault layer before WriteCommand() and BlockWrite() carry them out.
 * A firmware update needs update mode first, then a loader in flash, then the firmware blocks
 * beginning with the lowest. Block errors are not refused on the bus: they stay pending until the
 * host reads and acknowledges them.
 */
#include "sim/McuEmulator.h"

#include "platform/Session.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace sim {

namespace {

// Without a session the time stays at 0, so a running firmware check gets no closer to its end.
uint64_t Now() {
    return platform::Session::Exists() ? platform::Session::Current().GetClock().Now() : 0;
}

std::string Hex(unsigned value) {
    // Room for five hex digits and the terminator; the 16-bit block addresses need four, as in
    // 0xC000.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

McuEmulator::McuEmulator(std::shared_ptr<DriverTrace> trace, const std::filesystem::path& flashFile)
    : m_trace(std::move(trace)) {
    // A missing or short file returns before m_flash is sized, and LoaderPresent() and Flash()
    // treat an empty m_flash as no flash.
    if (!m_file.Open(flashFile) || m_file.Size() < kFlashSize) {
        m_file.Close();
        return;
    }
    m_flash.resize(kFlashSize);
    std::array<BYTE, kStateSize> state{};
    if (!m_file.ReadAt(0, m_flash) || !m_file.ReadAt(kStateOffset, state)) {
        m_file.Close();
        return;
    }
    // Without the magic the two bytes behind it mean nothing, so mode and error keep their initial
    // values.
    if (std::equal(kStateMagic.begin(), kStateMagic.end(), state.begin())) {
        m_updateMode = state[kStateMagic.size()] != 0;
        m_error = state[kStateMagic.size() + 1];
    }
    // Update mode does not survive a start without a loader; the change is saved at once so that
    // file and object agree.
    if (m_updateMode && !LoaderPresent()) {
        m_updateMode = false;
        SaveState();
    }
    // The version is taken here and BlockWrite() does not refresh it, so after an update reads
    // 0x40 and 0x41 still give the old one.
    m_version = {m_flash[kVersionAddress], m_flash[kVersionAddress + 1]};
}

// `every` counts only for EveryNth, and 0 turns that fault off. It is tested against the running
// transaction count, not counted from this call: with 3, transactions 3, 6 and 9 go unanswered.
void McuEmulator::SetFault(McuFault fault, uint32_t every) {
    m_fault = fault;
    m_every = every;
}

// Tells a blank loader area from a written one; the content itself is not verified.
bool McuEmulator::LoaderPresent() const {
    if (m_flash.empty()) {
        return false;
    }
    auto first = m_flash.begin() + kLoaderStart;
    auto last = m_flash.begin() + kLoaderEnd;
    bool allZero = std::all_of(first, last, [](BYTE b) { return b == 0x00; });
    bool allErased = std::all_of(first, last, [](BYTE b) { return b == 0xFF; });
    return !allZero && !allErased;
}

std::vector<BYTE> McuEmulator::Flash(uint32_t address, size_t length) const {
    if (m_flash.empty() || address + length > m_flash.size()) {
        return {};
    }
    return {m_flash.begin() + address, m_flash.begin() + address + static_cast<ptrdiff_t>(length)};
}

bool McuEmulator::Transact(std::u16string_view bus, std::span<const I2cMessage> messages) {
    BusTransaction t;
    t.bus = std::u16string(bus);
    t.time = Now();
    ++m_count;
    bool answers = HasFlash() && m_fault != McuFault::Silent &&
                   !(m_fault == McuFault::EveryNth && m_every != 0 && m_count % m_every == 0);
    // Moves `t` away, so it may run once per transaction. It copies the message bytes at that
    // moment, which is why a read fills its answer first.
    auto record = [&](bool acked) {
        t.acked = acked;
        for (const I2cMessage& m : messages) {
            t.messages.push_back({m.kind, {m.bytes.begin(), m.bytes.end()}});
        }
        m_transactions.push_back(std::move(t));
        return acked;
    };
    if (messages.empty() || messages[0].kind != I2cMessage::kWrite || messages[0].bytes.empty()) {
        Fault("transaction does not start with an address byte");
        return record(false);
    }
    if (messages[0].bytes[0] != kAddressWrite) {
        Fault("no device answers at address byte " + Hex(messages[0].bytes[0]));
        return record(false);
    }
    if (!answers) {
        return record(false);
    }
    // No timer runs: the end of the check takes effect at the next answered transaction, before
    // dispatch, so that a read of the error in that same transaction already sees it.
    if (m_checkEnds && t.time >= *m_checkEnds) {
        m_checkEnds.reset();
        if (m_checkError != 0) {
            SetError(m_checkError);
        }
    }
    std::span<const BYTE> first = messages[0].bytes;
    // Bit 7 of the second byte marks a write: 0x8C acknowledges an error, 0x0C reads it.
    if (messages.size() == 1 && first.size() >= 2 && (first[1] & 0x80) != 0) {
        return record(Write(first));
    }
    bool readShape = messages.size() == 3 && first.size() == 2 && (first[1] & 0x80) == 0 &&
                     messages[1].kind == I2cMessage::kWrite && messages[1].bytes.size() == 1 &&
                     messages[1].bytes[0] == kAddressRead && messages[2].kind == I2cMessage::kRead &&
                     !messages[2].bytes.empty();
    if (!readShape) {
        Fault("transaction of " + std::to_string(messages.size()) + " packets is neither a write nor a read");
        return record(false);
    }
    // Only status reads use up the unanswered count that a block write sets; other reads are
    // answered meanwhile.
    if (first[1] == 0 && m_unansweredLeft > 0) {
        --m_unansweredLeft;
        return record(false);
    }
    std::span<BYTE> answer = messages[2].bytes;
    // The value goes into the first byte alone; longer reads get 0xFF for the rest.
    std::fill(answer.begin(), answer.end(), BYTE{0xFF});
    answer[0] = Read(first[1]);
    return record(true);
}

bool McuEmulator::Write(std::span<const BYTE> packet) {
    BYTE command = packet[1] & 0x7F;
    std::span<const BYTE> payload = packet.subspan(2);
    // The writes that change the MCU's flash or the state it keeps are operations of the fault
    // layer; the command 2 that comes before every read changes nothing.
    bool changes =
        command == 3 || command == 0x0C || (command == 2 && payload.size() == 1 && payload[0] == 0x80);
    if (m_faults == nullptr || !changes) {
        return WriteCommand(packet);
    }
    // Names the operation for the fault layer: a block for 0xC000 becomes "mcu 0x03 @0xC000".
    std::string target = "mcu " + Hex(command);
    if (command == 3 && payload.size() >= 2) {
        target += " @" + Hex((unsigned{payload[0]} << 8) | payload[1]);
    } else if (!payload.empty()) {
        target += " " + Hex(payload[0]);
    }
    OpVerdict verdict = m_faults->Begin(OpKind::McuWrite, std::move(target), command == 3 ? kBlockSize : 0);
    if (verdict.kind == OpVerdict::Kind::Fail) {
        m_faults->End();
        return false; // not acknowledged
    }
    if (verdict.kind == OpVerdict::Kind::Tear) {
        // Only noted here; BlockWrite() cuts the block to this many bytes when it reaches the
        // programming step.
        m_tearKeep = verdict.keep;
    }
    bool acked = WriteCommand(packet);
    m_faults->End();
    return acked;
}

// The result is the acknowledgement, not success: a wrong payload length is refused, while a wrong
// value or an unknown command is reported and still acknowledged.
bool McuEmulator::WriteCommand(std::span<const BYTE> packet) {
    BYTE command = packet[1] & 0x7F;
    std::span<const BYTE> payload = packet.subspan(2);
    switch (command) {
    case 2:
        if (payload.size() != 1) {
            Fault("command 2 with " + std::to_string(payload.size()) + " payload bytes, expected 1");
            return false;
        }
        if (payload[0] == 0x80) {
            if (!m_updateMode) {
                m_updateMode = true;
                SaveState();
            }
        } else if (payload[0] != 0x00) {
            Fault("command 2 with " + Hex(payload[0]) + ", expected 0x80 or 0x00");
        }
        return true;
    case 3:
        // A block without its checksum (66 bytes) is let through as well, so that BlockWrite() can
        // answer it with a checksum error.
        if (payload.size() != 2 + kBlockSize && payload.size() != 2 + kBlockSize + 1) {
            Fault("block write of " + std::to_string(payload.size()) +
                  " payload bytes, expected 66 and a checksum");
            return false;
        }
        BlockWrite(packet);
        return true;
    case 0x0C:
        if (payload.size() != 1) {
            Fault("command 0x0C with " + std::to_string(payload.size()) + " payload bytes, expected 1");
            return false;
        }
        // The host must send back the very code that is pending; 0 never counts as an
        // acknowledgement.
        if (payload[0] == m_error && m_error != 0) {
            SetError(0);
        } else {
            Fault("acknowledged error " + Hex(payload[0]) + " while " + Hex(m_error) + " was pending");
        }
        return true;
    default:
        Fault("unknown write command " + Hex(command));
        return true;
    }
}

void McuEmulator::BlockWrite(std::span<const BYTE> packet) {
    // Address byte, command, two block address bytes and 64 data bytes put the checksum at index
    // 68, in a packet of 69 bytes.
    constexpr size_t kChecksumAt = 2 + 2 + kBlockSize;
    if (packet.size() != kChecksumAt + 1) {
        SetError(kErrorChecksum);
        return;
    }
    // The low eight bits of the sum over everything before the checksum, the bus address and
    // command bytes included.
    BYTE sum = static_cast<BYTE>(std::accumulate(packet.begin(), packet.begin() + kChecksumAt, 0u));
    if (sum != packet[kChecksumAt]) {
        SetError(kErrorChecksum);
        return;
    }
    uint32_t address = (uint32_t{packet[2]} << 8) | packet[3];
    std::span<const BYTE> data = packet.subspan(4, kBlockSize);
    if (!m_updateMode) {
        SetError(kErrorNotUpdateMode);
        return;
    }
    // The whole block must lie in one area, so one that crosses an area's edge is rejected.
    bool loaderArea = address >= kLoaderStart && address + kBlockSize <= kLoaderEnd;
    bool firmwareArea = address >= kFirmwareStart && address + kBlockSize <= kFirmwareEnd;
    if (!loaderArea && !firmwareArea) {
        SetError(kErrorAddress);
        return;
    }
    if (firmwareArea && !LoaderPresent()) {
        SetError(kErrorNoLoader);
        return;
    }
    // The first firmware block erases the whole area, so it has to come first: sent later, it
    // would wipe the blocks already written.
    if (address == kFirmwareStart) {
        std::fill(m_flash.begin() + kFirmwareStart, m_flash.begin() + kFirmwareEnd, BYTE{0xFF});
        m_file.WriteAt(kFirmwareStart,
                       std::span(m_flash).subspan(kFirmwareStart, kFirmwareEnd - kFirmwareStart));
    }
    if (m_tearKeep) {
        // The power went while the block was programmed: only its first bytes are in the flash.
        m_file.WriteAt(address, data.first(std::min<size_t>(*m_tearKeep, data.size())));
        m_faults->Torn();
    }
    std::copy(data.begin(), data.end(), m_flash.begin() + address);
    m_file.WriteAt(address, data);
    ++m_blockWrites;
    m_busyLeft = m_busyReads;
    m_unansweredLeft = m_unansweredReads;
    // Writing the last block starts the firmware check; its result appears only once the deadline
    // has passed.
    if (address == kLastFirmwareBlock) {
        m_checkEnds = Now() + kFirmwareCheckMs;
    }
}

BYTE McuEmulator::Read(BYTE command) {
    switch (command) {
    case 0: {
        bool busy = m_fault == McuFault::Busy || m_busyLeft > 0;
        // Reading the status counts the busy state down: with two busy reads set, the third shows
        // ready. McuFault::Busy keeps it busy regardless.
        if (m_busyLeft > 0) {
            --m_busyLeft;
        }
        return static_cast<BYTE>((m_updateMode ? kStatusUpdateMode : 0) | (busy ? kStatusBusy : 0));
    }
    case 0x0C:
        return m_error;
    case 0x40:
        return m_version[0];
    case 0x41:
        return m_version[1];
    case 0x48:
        return kBootRomId;
    default:
        Fault("unknown read command " + Hex(command));
        return 0xFF;
    }
}

// Code 0 clears the error; either way the state is saved at once.
void McuEmulator::SetError(BYTE code) {
    m_error = code;
    SaveState();
}

// The constructor reads this same layout, magic, mode byte, error byte, so both must change
// together.
void McuEmulator::SaveState() {
    std::array<BYTE, kStateSize> state{};
    std::copy(kStateMagic.begin(), kStateMagic.end(), state.begin());
    state[kStateMagic.size()] = m_updateMode ? 1 : 0;
    state[kStateMagic.size() + 1] = m_error;
    m_file.WriteAt(kStateOffset, state);
}

} // namespace sim
