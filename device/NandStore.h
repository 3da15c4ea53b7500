// Raw access to the NAND store "NDF1:" below the file system: the store's access switch, the
// sector write, and the region lookup that reads the partition table in sector 0 and tells where
// the boot area (region 1), the OS area with its two copies (region 2) and the DIAG area
// (region 3) lie. Callers read and write inside a region with the disk request the lookup
// prepared, on the store handle it returns.
#pragma once

#include "platform/Types.h"

#include <array>
#include <span>

constexpr DWORD IOCTL_DISK_READ = 0x75C08;
constexpr DWORD IOCTL_DISK_WRITE = 0x79C0C;
constexpr DWORD IOCTL_NAND_ACCESS = 0x71F84;
constexpr DWORD NAND_ACCESS_ON = 0x4321;
constexpr DWORD NAND_SECTOR_SIZE = 512;

// The scatter/gather disk request with exactly one buffer entry, 28 bytes little-endian:
//   0 sr_start   4 sr_num_sec   8 sr_num_sg   12 sr_status   16 sr_callback   20 sb_buf   24 sb_len
// sb_buf is the device address of the caller's buffer (LocalBuffer::Address, MappedBuffer::Address).
struct SG_REQ {
    static constexpr size_t kSize = 28;
    static constexpr size_t kStart = 0;
    static constexpr size_t kNumSec = 4;
    static constexpr size_t kNumSg = 8;
    static constexpr size_t kStatus = 12;
    static constexpr size_t kCallback = 16;
    static constexpr size_t kBuf = 20;
    static constexpr size_t kLen = 24;

    DWORD sr_start = 0;
    DWORD sr_num_sec = 0;
    DWORD sr_num_sg = 0;
    DWORD sr_status = 0;
    DWORD sr_callback = 0;
    DWORD sb_buf = 0;
    DWORD sb_len = 0;

    std::array<BYTE, kSize> Encode() const;
};

// DeviceIoControl(store, code, request, 28, no output, no bytes-returned word).
BOOL DiskTransfer(HANDLE store, DWORD code, const SG_REQ& request);

struct NandRegionInfo {
    DWORD dwBytesPerSector = 0; // always 512
    DWORD dwCopy = 0;           // region 2: the OS copy in use (1 or 2); otherwise 1
};

// The regions and the on-media layout they are found by.
constexpr int NAND_REGION_BOOT = 1;
constexpr int NAND_REGION_OS = 2;
constexpr int NAND_REGION_DIAG = 3;
constexpr BYTE NAND_BOOT_PARTITION_TYPE = 0x53;
constexpr DWORD NAND_BOOT_AREA_MAX = 1000;
constexpr DWORD NAND_OS_COPY_MAX = 65536;
constexpr DWORD NAND_OS_TRAILER_SECTOR = 61439;
constexpr DWORD NAND_DIAG_DISTANCE = 131072;
constexpr DWORD NAND_DIAG_AREA_MAX = 24576;

// Opens "NDF1:" for reading and writing, shared, for random access.
HANDLE OpenNandStore();

// Switches the store's access on (0x4321) or off (0) with a handle of its own.
void SetNandAccess(bool on);

// Writes `data` to the sectors from `start` on, the last sector filled up with zeros. TRUE when
// the disk write succeeded; FALSE when it failed, the store did not open or there is no data.
BOOL WriteNandSectors(DWORD start, std::span<const BYTE> data);

// Finds region 1, 2 or 3 and returns an open store handle that the caller closes, or
// INVALID_HANDLE_VALUE. On success `request` holds the region's (for region 2: the copy in use's)
// start and sector count, one buffer entry, no buffer and a length of 512. A region that would not
// lie inside its partition is not found.
HANDLE OpenNandRegion(NandRegionInfo& info, SG_REQ& request, int region);

// Reads the trailers of both OS copies (copy 1 of `copySectors` sectors at `copy1`, copy 2 right after
// it) through the open `store` and sets `copy` to the one the region lookup takes: copy 1 unless only
// copy 2 has a valid trailer. FALSE when a trailer cannot be read, so that nothing is told.
BOOL ReadOsCopyInUse(HANDLE store, DWORD copy1, DWORD copySectors, DWORD& copy);

// The type 0x53 partition that holds the boot area, from the partition table that sector 0 of the
// open `store` holds (the caller has switched the access on): its first sector and sector count.
// FALSE when sector 0 cannot be read or names no such partition.
BOOL ReadBootPartition(HANDLE store, DWORD& first, DWORD& count);
