// "NDF1:", the raw NAND store over DIR/nand.img: 512-byte sectors, read and written with the disk
// requests of one buffer entry. The access switch counts nested on/off pairs; a transfer while the
// count is zero fails and is a protocol fault. A bad request fails before any byte moves: the
// driver never reads or writes outside the caller's buffer or the store.
#pragma once

#include "sim/FaultPlan.h"
#include "sim/HostFile.h"
#include "sim/TracedDriver.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

constexpr DWORD kNandAccessSwitch = 0x71F84;
constexpr DWORD kNandAccessOn = 0x4321;
constexpr DWORD kDiskRead = 0x75C08;
constexpr DWORD kDiskWrite = 0x79C0C;

// The disk request as the driver receives it (28 bytes, one buffer entry):
//   0 sr_start  4 sr_num_sec  8 sr_num_sg  12 sr_status  16 sr_callback  20 sb_buf  24 sb_len
struct DiskRequest {
    static constexpr size_t kSize = 28;
    static constexpr size_t kStart = 0;
    static constexpr size_t kNumSec = 4;
    static constexpr size_t kNumSg = 8;
    static constexpr size_t kStatus = 12;
    static constexpr size_t kCallback = 16;
    static constexpr size_t kBuf = 20;
    static constexpr size_t kLen = 24;

    DWORD start = 0;
    DWORD sectors = 0;
    DWORD entries = 0;
    DWORD buffer = 0;
    DWORD length = 0;

    static std::optional<DiskRequest> Decode(std::span<const BYTE> bytes);
};

struct NandTransfer {
    bool write = false;
    DWORD start = 0;
    DWORD sectors = 0;
    DWORD length = 0; // sb_len
    bool ok = false;
    uint64_t time = 0;
};

// A media fault: transfers of this kind that touch these sectors fail; with `times` set, only the
// first `times` of them (a sector that fails once and then reads or writes again).
struct NandFault {
    enum class Op { Read, Write, Any };
    Op op = Op::Any;
    DWORD first = 0;
    DWORD count = 1;
    int times = 0; // 0: every matching transfer fails
};

class NandDriver : public TracedDriver {
public:
    static constexpr size_t kSectorSize = 512;

    NandDriver(std::shared_ptr<DriverTrace> trace, const std::filesystem::path& image);

    // False when the image file did not open: the store is then missing.
    bool HasMedia() const { return m_file.IsOpen(); }
    uint64_t SectorCount() const { return m_sectors; }
    int AccessCount() const { return m_access; }
    const std::vector<NandTransfer>& Transfers() const { return m_transfers; }
    void AddFault(const NandFault& fault) { m_faults.push_back({fault}); }
    void ClearFaults() { m_faults.clear(); }
    // Every transfer that reaches the media counts as an operation of `faults`.
    void SetFaultLayer(std::shared_ptr<FaultLayer> faults) { m_faultLayer = std::move(faults); }

    // The media itself, for tests; out-of-range sectors read as nothing and are not written.
    std::vector<uint8_t> ReadSectors(DWORD start, DWORD count) const;
    bool WriteSectors(DWORD start, std::span<const uint8_t> bytes);

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    BOOL Switch(std::span<const BYTE> in);
    BOOL Transfer(bool write, std::span<const BYTE> in);
    bool Faulted(bool write, DWORD start, DWORD sectors);

    HostFile m_file;
    uint64_t m_sectors = 0;
    int m_access = 0;
    std::vector<NandTransfer> m_transfers;
    struct ActiveFault {
        NandFault fault;
        int failed = 0;
    };
    std::vector<ActiveFault> m_faults;
    std::shared_ptr<FaultLayer> m_faultLayer;
};

} // namespace sim
