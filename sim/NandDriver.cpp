#include "sim/NandDriver.h"

#include "platform/LittleEndian.h"
#include "platform/Session.h"

#include <algorithm>
#include <string>

namespace sim {

// Bytes beyond the 28 are ignored, and the status and callback fields are not read.
std::optional<DiskRequest> DiskRequest::Decode(std::span<const BYTE> bytes) {
    if (bytes.size() < kSize) {
        return std::nullopt;
    }
    DiskRequest r;
    r.start = platform::ReadLe32(bytes, kStart);
    r.sectors = platform::ReadLe32(bytes, kNumSec);
    r.entries = platform::ReadLe32(bytes, kNumSg);
    r.buffer = platform::ReadLe32(bytes, kBuf);
    r.length = platform::ReadLe32(bytes, kLen);
    return r;
}

NandDriver::NandDriver(std::shared_ptr<DriverTrace> trace, const std::filesystem::path& image)
    : TracedDriver(u"NDF1:", std::move(trace)) {
    // A partial sector at the end is not counted: 1000 bytes give one sector. Without an image the
    // count stays 0, so no range fits.
    if (m_file.Open(image)) {
        m_sectors = m_file.Size() / kSectorSize;
    }
}

BOOL NandDriver::Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE>, DWORD*) {
    switch (code) {
    case kNandAccessSwitch:
        return Switch(in);
    case kDiskRead:
        return Transfer(false, in);
    case kDiskWrite:
        return Transfer(true, in);
    default:
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
}

BOOL NandDriver::Switch(std::span<const BYTE> in) {
    if (in.size() != 4) {
        Fault("access switch with " + std::to_string(in.size()) + " input bytes, expected 4");
        return FALSE;
    }
    DWORD value = platform::ReadLe32(in, 0);
    if (value == kNandAccessOn) {
        ++m_access;
        return TRUE;
    }
    // On, on, off leaves the count at 1 and the store still accessible. Refusing an off at zero
    // keeps the count from going negative.
    if (value == 0) {
        if (m_access == 0) {
            Fault("access switched off while it was off");
            return FALSE;
        }
        --m_access;
        return TRUE;
    }
    Fault("access switch value " + std::to_string(value) + ", expected 0x4321 or 0");
    return FALSE;
}

// Both ranges are half-open and computed in 64 bits, so a start near the top of 32 bits cannot
// wrap. Sectors 10 to 13 hit a fault at 13 but not one at 14. A match uses up one of the fault's
// times and ends the search, so call this once per transfer.
bool NandDriver::Faulted(bool write, DWORD start, DWORD sectors) {
    for (ActiveFault& a : m_faults) {
        const NandFault& f = a.fault;
        bool kind = f.op == NandFault::Op::Any || (f.op == NandFault::Op::Write) == write;
        uint64_t end = uint64_t{start} + sectors;
        uint64_t faultEnd = uint64_t{f.first} + f.count;
        if (kind && start < faultEnd && f.first < end && (f.times == 0 || a.failed < f.times)) {
            ++a.failed;
            return true;
        }
    }
    return false;
}

BOOL NandDriver::Transfer(bool write, std::span<const BYTE> in) {
    std::optional<DiskRequest> r = DiskRequest::Decode(in);
    NandTransfer t;
    t.write = write;
    t.time = Now();
    auto refuse = [&](const std::string& why) {
        Fault(std::string(write ? "write" : "read") + ": " + why);
        m_transfers.push_back(t);
        return FALSE;
    };
    if (!r) {
        return refuse("request of " + std::to_string(in.size()) + " bytes, expected 28");
    }
    t.start = r->start;
    t.sectors = r->sectors;
    t.length = r->length;
    if (m_access == 0) {
        return refuse("transfer with the store access switched off");
    }
    if (r->entries != 1) {
        return refuse("sr_num_sg = " + std::to_string(r->entries) + ", expected 1");
    }
    if (r->sectors == 0) {
        return refuse("no sectors requested");
    }
    uint64_t bytes = uint64_t{r->sectors} * kSectorSize;
    if (r->length < bytes) {
        return refuse("buffer of " + std::to_string(r->length) + " bytes for " + std::to_string(r->sectors) +
                      " sectors");
    }
    if (uint64_t{r->start} + r->sectors > m_sectors) {
        return refuse("sectors " + std::to_string(r->start) + ".." +
                      std::to_string(uint64_t{r->start} + r->sectors - 1) + " outside the store of " +
                      std::to_string(m_sectors) + " sectors");
    }
    std::optional<std::span<BYTE>> buffer =
        platform::Session::Current().Memory().Resolve(r->buffer, static_cast<size_t>(bytes));
    if (!buffer) {
        return refuse("buffer address " + std::to_string(r->buffer) + " is not a mapped buffer of " +
                      std::to_string(bytes) + " bytes");
    }
    OpVerdict verdict;
    if (m_faultLayer != nullptr) {
        verdict = m_faultLayer->Begin(
            write ? OpKind::NandWrite : OpKind::NandRead,
            "sectors " + std::to_string(r->start) + "+" + std::to_string(r->sectors), bytes);
    }
    if (verdict.kind != OpVerdict::Kind::Fail && !Faulted(write, r->start, r->sectors)) {
        uint64_t offset = uint64_t{r->start} * kSectorSize;
        if (verdict.kind == OpVerdict::Kind::Tear) {
            // The store programs whole sectors: a write that the power cuts short leaves each sector
            // old or new, never part of one, so the bytes kept end on the last whole sector.
            uint64_t keep = std::min<uint64_t>(verdict.keep, bytes) / kSectorSize * kSectorSize;
            m_file.WriteAt(offset, buffer->first(static_cast<size_t>(keep)));
            m_faultLayer->Torn();
        }
        t.ok = write ? m_file.WriteAt(offset, *buffer) : m_file.ReadAt(offset, *buffer);
    }
    if (m_faultLayer != nullptr) {
        m_faultLayer->End(!write && t.ok ? *buffer : std::span<BYTE>());
    }
    m_transfers.push_back(t);
    return t.ok ? TRUE : FALSE;
}

std::vector<uint8_t> NandDriver::ReadSectors(DWORD start, DWORD count) const {
    if (uint64_t{start} + count > m_sectors) {
        return {};
    }
    std::vector<uint8_t> out(size_t{count} * kSectorSize);
    if (!m_file.ReadAt(uint64_t{start} * kSectorSize, out)) {
        return {};
    }
    return out;
}

bool NandDriver::WriteSectors(DWORD start, std::span<const uint8_t> bytes) {
    // Rounded up for the range check: 513 bytes need two sectors inside the store, though just the
    // 513 are passed on to be written.
    uint64_t sectors = (bytes.size() + kSectorSize - 1) / kSectorSize;
    if (uint64_t{start} + sectors > m_sectors) {
        return false;
    }
    return m_file.WriteAt(uint64_t{start} * kSectorSize, bytes);
}

} // namespace sim
