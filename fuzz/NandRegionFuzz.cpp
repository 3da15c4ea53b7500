// The partition table and the region lookup on the made device's NAND store, whose sectors the
// input replaces, 512 bytes each, in this order: sector 0 (the partition table), then the sectors
// where that table puts copy 1's and copy 2's OS trailer, copy 1's and copy 2's image header and
// the DIAG image header. A short input replaces fewer; the rest is the made device's store, and
// every replaced sector is put back after the input. Then each region is looked up, the installed
// OS and DIAG versions are read, and the boot partition is read as the boot block writer does.
#include "fuzz/FuzzHarness.h"

#include "device/DeviceContext.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "packages/VersionRecords.h"
#include "platform/LittleEndian.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

using qxfuzz::Require;

constexpr size_t kSector = NAND_SECTOR_SIZE;
constexpr uint64_t kOsCopy = 65536;
constexpr uint64_t kHeaderSector = 8; // 4096 bytes into an image

struct Partition {
    uint64_t first = 0;
    uint64_t count = 0;
};

Partition Entry(std::span<const uint8_t> mbr, size_t index) {
    size_t at = 446 + 16 * index;
    return {platform::ReadLe32(mbr, at + 8), platform::ReadLe32(mbr, at + 12)};
}

std::optional<Partition> BootPartition(std::span<const uint8_t> mbr) {
    for (size_t i = 0; i < 4; ++i) {
        if (mbr[446 + 16 * i + 4] == NAND_BOOT_PARTITION_TYPE) {
            return Entry(mbr, i);
        }
    }
    return std::nullopt;
}

// Sectors of the store replaced for one input, with what they held before.
class Overlay {
public:
    explicit Overlay(sim::NandDriver& nand) : m_nand(nand) {}
    ~Overlay() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            m_nand.WriteSectors(it->first, it->second);
        }
    }
    void Put(uint64_t sector, std::span<const uint8_t> bytes) {
        if (bytes.empty() || sector >= m_nand.SectorCount()) {
            return;
        }
        DWORD at = static_cast<DWORD>(sector);
        m_saved.emplace_back(at, m_nand.ReadSectors(at, 1));
        m_nand.WriteSectors(at, bytes);
    }

private:
    sim::NandDriver& m_nand;
    std::vector<std::pair<DWORD, std::vector<uint8_t>>> m_saved;
};

void LookUp(int region, std::span<const uint8_t> mbr) {
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, region));
    if (!store) {
        return;
    }
    Require(region >= NAND_REGION_BOOT && region <= NAND_REGION_DIAG, "only regions 1, 2 and 3 are found");
    Require(mbr[510] == 0x55 && mbr[511] == 0xAA, "a region is found only in a partitioned store");
    std::optional<Partition> boot = BootPartition(mbr);
    Require(boot.has_value(), "a region is found only with a type 0x53 partition");
    Require(info.dwBytesPerSector == kSector, "sectors are 512 bytes");
    Require(info.dwCopy == 1 || (region == NAND_REGION_OS && info.dwCopy == 2),
            "the copy is 1, or 2 for the OS");
    Require(request.sr_num_sg == 1 && request.sr_status == 0 && request.sr_callback == 0 &&
                request.sb_buf == 0 && request.sb_len == kSector,
            "the request has one entry, no buffer and a length of 512");
    uint64_t start = request.sr_start;
    uint64_t end = start + request.sr_num_sec;
    Require(request.sr_num_sec > 0, "a region has sectors");
    if (region == NAND_REGION_BOOT) {
        Require(start >= boot->first + 4 && end <= boot->first + boot->count && request.sr_num_sec <= 1000 &&
                    request.sr_num_sec % 8 == 0,
                "the boot area lies inside its partition, at least 4 sectors in");
        return;
    }
    Partition images = Entry(mbr, 2);
    if (region == NAND_REGION_OS) {
        Require(request.sr_num_sec == kOsCopy && start == images.first + (info.dwCopy - 1) * kOsCopy &&
                    images.first + 2 * kOsCopy <= images.first + images.count,
                "the OS copy in use is one of two whole copies inside the third partition");
        return;
    }
    Require(start == images.first + 131072 && end <= images.first + images.count &&
                request.sr_num_sec <= 24576,
            "the DIAG area lies inside the third partition");
}

void RequireVersion(const CString& version) {
    Require(version == kInstalledVersionUnread || version.size() <= 7,
            "an image version is \"0.0\" or at most seven characters");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::Input input(data, size);
    qxtest::ScratchDevice& dev = qxfuzz::MadeDevice::Get().Dev();
    sim::NandDriver& nand = dev.Hw().Nand();
    auto slot = [&](size_t i) {
        size_t at = std::min(input.size(), i * kSector);
        return input.subspan(at, std::min(kSector, input.size() - at));
    };
    {
        Overlay overlay(nand);
        overlay.Put(0, slot(0));
        std::vector<uint8_t> mbr = nand.ReadSectors(0, 1);
        Require(mbr.size() == kSector, "the store has a sector 0");
        uint64_t p = Entry(mbr, 2).first;
        overlay.Put(p + NAND_OS_TRAILER_SECTOR, slot(1));
        overlay.Put(p + kOsCopy + NAND_OS_TRAILER_SECTOR, slot(2));
        overlay.Put(p + kHeaderSector, slot(3));
        overlay.Put(p + kOsCopy + kHeaderSector, slot(4));
        overlay.Put(p + NAND_DIAG_DISTANCE + kHeaderSector, slot(5));

        for (int region = 0; region <= 4; ++region) {
            LookUp(region, mbr);
        }
        ReadOsVersion();
        RequireVersion(g_devCtx.strOsVersion);
        ReadDiagVersion();
        RequireVersion(g_devCtx.strDiagVersion);
        SetNandAccess(true);
        {
            ScopedHandle store(OpenNandStore());
            DWORD first = 0;
            DWORD count = 0;
            if (ReadBootPartition(store.Get(), first, count)) {
                std::optional<Partition> boot = BootPartition(mbr);
                Require(boot && boot->first == first && boot->count == count,
                        "the boot partition is the table's first type 0x53 entry");
            }
        }
        SetNandAccess(false);
    }
    Require(nand.AccessCount() == 0, "every access switched on is switched off again");
    Require(nand.OpenHandles() == 0, "no store handle is left open");
    // A table that names sectors past the end of the media makes the lookup read there, which the
    // store refuses (and the driver notes); the device cannot know the media's size. Nothing else
    // may reach a driver that a correct caller would not send.
    for (const sim::ProtocolFault& fault : dev.Hw().ProtocolFaults()) {
        if (fault.text.find("outside the store") == std::string::npos) {
            std::fprintf(stderr, "fuzz: %s\n", fault.text.c_str());
            Require(false, "no driver sees a request a correct caller would not make");
        }
    }
    return 0;
}
