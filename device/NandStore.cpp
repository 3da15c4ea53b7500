#include "device/NandStore.h"

#include "device/ErrorReport.h"
#include "device/ScopedHandle.h"
#include "platform/Debug.h"
#include "platform/Drivers.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

constexpr std::u16string_view kSource = u"NandStore.cpp";

// Sector 0: four partition entries of 16 bytes from byte 446 (type at 4, first sector at 8,
// sector count at 12), then the signature 0x55 0xAA at 510.
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntrySize = 16;
constexpr size_t kPartitionType = 4;
constexpr size_t kPartitionFirst = 8;
constexpr size_t kPartitionCount = 12;
constexpr size_t kSignature = 510;
constexpr size_t kOsPartitionEntry = 2;

// The OS trailer sector: the marker text at byte 500, the image length at 508.
constexpr size_t kTrailerMarker = 500;
constexpr size_t kTrailerLength = 508;
constexpr std::string_view kTrailerMarkerText = "06732754";

// One past the highest sector number a DWORD can hold. An extent may end exactly here, since its
// last sector is then 0xFFFFFFFF.
constexpr uint64_t kSectorLimit = uint64_t{1} << 32;

struct Partition {
    uint64_t first = 0;
    uint64_t count = 0;
};

// Entry 2 starts at 446 + 2 * 16 = 478, so its first sector is read from byte 486 and its count
// from byte 490.
Partition EntryAt(std::span<const BYTE> sector, size_t index) {
    size_t at = kPartitionTable + index * kPartitionEntrySize;
    return {platform::ReadLe32(sector, at + kPartitionFirst),
            platform::ReadLe32(sector, at + kPartitionCount)};
}

// The lowest matching entry wins when several carry the type.
std::optional<Partition> FindBootPartition(std::span<const BYTE> sector) {
    for (size_t i = 0; i < 4; ++i) {
        if (sector[kPartitionTable + i * kPartitionEntrySize + kPartitionType] == NAND_BOOT_PARTITION_TYPE) {
            return EntryAt(sector, i);
        }
    }
    return std::nullopt;
}

bool TrailerValid(std::span<const BYTE> sector, uint64_t copySectors) {
    bool marker =
        std::equal(kTrailerMarkerText.begin(), kTrailerMarkerText.end(), sector.begin() + kTrailerMarker);
    DWORD length = platform::ReadLe32(sector, kTrailerLength);
    // The length is in bytes and may fill the copy exactly: 65536 sectors allow up to 65536 * 512
    // = 33554432.
    return marker && length != 0 && length <= copySectors * NAND_SECTOR_SIZE;
}

// Sector start and count of a region, when it lies inside its partition.
struct Extent {
    uint64_t start = 0;
    uint64_t count = 0;
};

std::optional<Extent> BootArea(const Partition& p) {
    // Gives the first multiple of 4 that lies at least 4 sectors into the partition: 64 becomes 71
    // and then 68, 1 becomes 8.
    uint64_t start = (p.first + 7) & ~uint64_t{3};
    uint64_t end = p.first + p.count;
    // The comparison comes first because the unsigned difference would wrap if the start lay
    // behind the end. The rest is cut to a multiple of 8 and then capped: 2112 - 68 = 2044 becomes
    // 2040 and then 1000.
    uint64_t count = end > start ? std::min<uint64_t>((end - start) & ~uint64_t{7}, NAND_BOOT_AREA_MAX) : 0;
    if (count == 0 || start + count > kSectorLimit) {
        return std::nullopt;
    }
    return Extent{start, count};
}

std::optional<Extent> OsArea(const Partition& p) {
    uint64_t copy = std::min<uint64_t>(p.count & ~uint64_t{7}, NAND_OS_COPY_MAX);
    // Both copies have to fit. With 131071 sectors the copy is capped at 65536, and twice that is
    // one sector too many; shorter partitions fail as well.
    if (copy == 0 || 2 * copy > p.count || p.first + 2 * copy > kSectorLimit) {
        return std::nullopt;
    }
    return Extent{p.first, copy};
}

// The area starts right behind two OS copies of 65536 sectors. A partition below 131072 + 24576 =
// 155648 sectors is refused, not given a smaller area.
std::optional<Extent> DiagArea(const Partition& p) {
    uint64_t count = std::min<uint64_t>(p.count & ~uint64_t{7}, NAND_DIAG_AREA_MAX);
    if (count == 0 || NAND_DIAG_DISTANCE + count > p.count ||
        p.first + NAND_DIAG_DISTANCE + count > kSectorLimit) {
        return std::nullopt;
    }
    return Extent{p.first + NAND_DIAG_DISTANCE, count};
}

} // namespace

std::array<BYTE, SG_REQ::kSize> SG_REQ::Encode() const {
    std::array<BYTE, kSize> bytes{};
    platform::WriteLe32(bytes, kStart, sr_start);
    platform::WriteLe32(bytes, kNumSec, sr_num_sec);
    platform::WriteLe32(bytes, kNumSg, sr_num_sg);
    platform::WriteLe32(bytes, kStatus, sr_status);
    platform::WriteLe32(bytes, kCallback, sr_callback);
    platform::WriteLe32(bytes, kBuf, sb_buf);
    platform::WriteLe32(bytes, kLen, sb_len);
    return bytes;
}

// The driver gets a local encoded copy, so nothing it may write into those bytes comes back
// through `request`.
BOOL DiskTransfer(HANDLE store, DWORD code, const SG_REQ& request) {
    std::array<BYTE, SG_REQ::kSize> bytes = request.Encode();
    return DeviceIoControl(store, code, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0, nullptr,
                           nullptr);
}

HANDLE OpenNandStore() {
    return CreateFileW(u"NDF1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
}

// Opens a second handle, so it does not need the one a caller may hold. If the store does not open
// or the control call fails, the caller is not told.
void SetNandAccess(bool on) {
    ScopedHandle store(OpenNandStore());
    if (!store) {
        return;
    }
    std::array<BYTE, 4> word{};
    platform::WriteLe32(word, 0, on ? NAND_ACCESS_ON : 0);
    DeviceIoControl(store.Get(), IOCTL_NAND_ACCESS, word.data(), static_cast<DWORD>(word.size()), nullptr, 0,
                    nullptr, nullptr);
}

BOOL WriteNandSectors(DWORD start, std::span<const BYTE> data) {
    SG_REQ request;
    BOOL result = FALSE;
    SetNandAccess(true);
    {
        ScopedHandle store(OpenNandStore());
        // Rounds up: 513 bytes give (513 + 511) / 512 = 2 sectors. Empty data give 0, which skips
        // the transfer but still reaches the call that switches the access off.
        DWORD sectors = static_cast<DWORD>((data.size() + NAND_SECTOR_SIZE - 1) / NAND_SECTOR_SIZE);
        // The driver moves whole sectors, so the data go through a buffer of whole sectors: it
        // never reads past the caller's bytes, and the rest of the last sector is zero.
        platform::LocalBuffer buffer(size_t{sectors} * NAND_SECTOR_SIZE);
        if (store && sectors != 0 && buffer.IsValid()) {
            std::copy(data.begin(), data.end(), buffer.Data());
            request.sr_start = start;
            request.sr_num_sec = sectors;
            request.sr_num_sg = 1;
            request.sb_buf = buffer.Address();
            request.sb_len = static_cast<DWORD>(buffer.Size());
            result = DiskTransfer(store.Get(), IOCTL_DISK_WRITE, request);
        }
    }
    SetNandAccess(false);
    return result;
}

HANDLE OpenNandRegion(NandRegionInfo& info, SG_REQ& request, int region) {
    request = SG_REQ{};
    ScopedHandle store(OpenNandStore());
    if (!store) {
        ReportError(kSource, u"failed to find and open store\r\n");
        return INVALID_HANDLE_VALUE;
    }
    info.dwCopy = 1;
    info.dwBytesPerSector = NAND_SECTOR_SIZE;
    // From here on there is one exit, at the end, so the access is switched off again whichever
    // step fails.
    SetNandAccess(true);

    bool found = false;
    {
        platform::LocalBuffer sector(NAND_SECTOR_SIZE);
        request.sr_start = 0;
        request.sr_num_sec = 1;
        request.sr_num_sg = 1;
        request.sb_buf = sector.Address();
        request.sb_len = NAND_SECTOR_SIZE;
        // Overwrites the one sector buffer, so partition entries must be copied out before the
        // next read.
        auto read = [&](uint64_t at) {
            sector.Zero();
            request.sr_start = static_cast<DWORD>(at);
            return DiskTransfer(store.Get(), IOCTL_DISK_READ, request) != FALSE;
        };
        auto place = [&](const std::optional<Extent>& e) {
            if (!e) {
                ReportError(kSource, u"region does not fit its partition\r\n");
                return false;
            }
            request.sr_start = static_cast<DWORD>(e->start);
            request.sr_num_sec = static_cast<DWORD>(e->count);
            return true;
        };
        std::optional<Partition> boot;
        // The order matters: a store without a boot partition is turned down for the OS and DIAG
        // regions too. A region number outside 1 to 3 matches no branch and leaves nothing found.
        if (!sector.IsValid()) {
            ReportError(kSource, u"alloc memory failed\r\n");
        } else if (!read(0)) {
            ReportError(kSource, u"IOCTL_DISK_READ failed\r\n");
        } else if (sector.Data()[kSignature] != 0x55 || sector.Data()[kSignature + 1] != 0xAA) {
            // Not a partitioned store.
        } else if (!(boot = FindBootPartition(sector.Span()))) {
            ReportError(kSource, u"Not MBR format, skipping\r\n");
        } else if (region == NAND_REGION_BOOT) {
            found = place(BootArea(*boot));
        } else if (region == NAND_REGION_OS) {
            std::optional<Extent> os = OsArea(EntryAt(sector.Span(), kOsPartitionEntry));
            if (os) {
                // A copy is in use when its trailer is valid; copy 1 unless only copy 2 has one.
                bool copy1 =
                    !read(os->start + NAND_OS_TRAILER_SECTOR) || TrailerValid(sector.Span(), os->count);
                // An unreadable copy 1 trailer counts as copy 1, so copy 2 is looked at just when
                // copy 1 was read and found invalid.
                if (!copy1 && read(os->start + os->count + NAND_OS_TRAILER_SECTOR) &&
                    TrailerValid(sector.Span(), os->count)) {
                    info.dwCopy = 2;
                    os->start += os->count;
                }
            }
            // Also replaces the sector number and the count of 1 that the trailer reads left in
            // the request.
            found = place(os);
        } else if (region == NAND_REGION_DIAG) {
            found = place(DiagArea(EntryAt(sector.Span(), kOsPartitionEntry)));
        }
        // The buffer is freed at the end of this block, so its address must not leave with the
        // request.
        request.sb_buf = 0;
        request.sb_len = NAND_SECTOR_SIZE;
    }
    if (!found) {
        store.Close();
    }
    SetNandAccess(false);
    return found ? store.Release() : INVALID_HANDLE_VALUE;
}

namespace {

// A request for one sector at `start` into `sector`.
SG_REQ OneSector(const platform::LocalBuffer& sector, DWORD start) {
    SG_REQ request;
    request.sr_start = start;
    request.sr_num_sec = 1;
    request.sr_num_sg = 1;
    request.sb_buf = sector.Address();
    request.sb_len = NAND_SECTOR_SIZE;
    return request;
}

} // namespace

BOOL ReadOsCopyInUse(HANDLE store, DWORD copy1, DWORD copySectors, DWORD& copy) {
    platform::LocalBuffer sector(NAND_SECTOR_SIZE);
    if (!sector.IsValid()) {
        return FALSE;
    }
    SG_REQ request = OneSector(sector, 0);
    std::array<bool, 2> valid{};
    for (DWORD i = 0; i < 2; ++i) {
        sector.Zero();
        request.sr_start = copy1 + i * copySectors + NAND_OS_TRAILER_SECTOR;
        if (!DiskTransfer(store, IOCTL_DISK_READ, request)) {
            return FALSE;
        }
        valid[i] = TrailerValid(sector.Span(), copySectors);
    }
    copy = !valid[0] && valid[1] ? 2 : 1;
    return TRUE;
}

BOOL ReadBootPartition(HANDLE store, DWORD& first, DWORD& count) {
    platform::LocalBuffer sector(NAND_SECTOR_SIZE);
    if (!sector.IsValid()) {
        return FALSE;
    }
    if (!DiskTransfer(store, IOCTL_DISK_READ, OneSector(sector, 0)) || sector.Data()[kSignature] != 0x55 ||
        sector.Data()[kSignature + 1] != 0xAA) {
        return FALSE;
    }
    std::optional<Partition> boot = FindBootPartition(sector.Span());
    if (!boot) {
        return FALSE;
    }
    first = static_cast<DWORD>(boot->first);
    count = static_cast<DWORD>(boot->count);
    return TRUE;
}
