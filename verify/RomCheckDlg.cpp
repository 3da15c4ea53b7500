#include "verify/RomCheckDlg.h"

#include "device/ByteSum.h"
#include "device/ErrorReport.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "ui/EventLog.h"

#include <string_view>

namespace {

constexpr std::u16string_view kSource = u"RomCheckDlg.cpp";

// The boot block: 1000 sectors, the 32-bit word at its end holding its sum in the low half; the
// backup copy lies 1024 sectors after the primary.
constexpr DWORD kBootBlockBytes = 512000;
constexpr DWORD kBootBlockSectors = kBootBlockBytes / NAND_SECTOR_SIZE;
constexpr size_t kBootSumOffset = 511996;
constexpr DWORD kBootBackupDistance = 1024;

// OS and DIAG images are read in blocks of 256 KB.
constexpr DWORD kBlockBytes = 262144;
constexpr DWORD kBlockSectors = kBlockBytes / NAND_SECTOR_SIZE;

// The image header at byte 4096: dwImageLength, and dwImageSum whose low half is the stored sum.
constexpr size_t kImageLengthOffset = 4096 + 0x30;
constexpr size_t kImageSumOffset = 4096 + 0x34;

// An OS copy: 30 MB of image with its trailer and 1 MB after it are checked (124 blocks); the
// second stored value is the last 16-bit word read.
constexpr DWORD kOsCopySectors = 65536;
constexpr uint32_t kOsImageLength = 0x1E00000;
constexpr int kOsCheckedBlocks = 124;
constexpr size_t kOsSecondSumOffset = kBlockBytes - 4;

constexpr uint32_t kDiagMinLength = 262144;
constexpr uint32_t kDiagMaxLength = 0xC00000;

// One check's hold on the store: the access switched on around the whole check and the region's
// handle, both given back on every way out.
class RegionReader {
public:
    explicit RegionReader(int region) {
        SetNandAccess(true);
        m_store = ScopedHandle(OpenNandRegion(m_info, m_request, region));
    }
    ~RegionReader() {
        m_store.Close();
        SetNandAccess(false);
    }
    RegionReader(const RegionReader&) = delete;
    RegionReader& operator=(const RegionReader&) = delete;

    bool IsOpen() const { return m_store.IsValid(); }
    const NandRegionInfo& Info() const { return m_info; }
    SG_REQ& Request() { return m_request; }

    // Points the request at `buffer` for `sectors` sectors.
    void Use(platform::LocalBuffer& buffer, DWORD sectors) {
        m_request.sr_num_sg = 1;
        m_request.sb_buf = buffer.Address();
        m_request.sb_len = static_cast<DWORD>(buffer.Size());
        m_request.sr_num_sec = sectors;
    }
    bool Read() { return DiskTransfer(m_store.Get(), IOCTL_DISK_READ, m_request) != FALSE; }

private:
    NandRegionInfo m_info;
    SG_REQ m_request;
    ScopedHandle m_store;
};

void ReportReadFailure(BYTE imageEvent) {
    ReportError(kSource, u"IOCTL_DISK_READ failed\r\n");
    ReportEvent(imageEvent);
    ReportEvent(kEventCheckUnreadable);
}

} // namespace

CRomCheckDlg::CRomCheckDlg(CStringView title, CWnd* parent) : CStepDlg(title, parent) {}

int32_t CRomCheckDlg::CheckBootBlock(int nCopy) {
    RegionReader region(NAND_REGION_BOOT);
    if (!region.IsOpen()) {
        m_nCalcSum = 0;
        m_nTrueSum = 0;
        return StepFail;
    }
    if (nCopy == 1) {
        region.Request().sr_start += kBootBackupDistance;
    }
    platform::LocalBuffer buffer(kBootBlockBytes);
    if (!buffer.IsValid()) {
        return StepFail;
    }
    region.Use(buffer, kBootBlockSectors);
    if (!region.Read()) {
        ReportReadFailure(kEventBootOsCheck);
        return StepHalt;
    }
    m_nCalcSum = ByteSum16(buffer.Span());
    m_nTrueSum = platform::ReadLe32(buffer.Span(), kBootSumOffset) & 0xFFFF;
    return m_nCalcSum == m_nTrueSum ? StepContinue : StepHalt;
}

int32_t CRomCheckDlg::CheckOsImage(int nCopy) {
    RegionReader region(NAND_REGION_OS);
    if (!region.IsOpen()) {
        return StepFail;
    }
    SG_REQ& request = region.Request();
    const int inUse = static_cast<int>(region.Info().dwCopy);
    if (nCopy != 0 && nCopy != inUse) {
        int64_t start = int64_t{request.sr_start} + int64_t{nCopy - inUse} * kOsCopySectors;
        request.sr_start = static_cast<DWORD>(start);
    }
    platform::LocalBuffer buffer(kBlockBytes);
    if (!buffer.IsValid()) {
        return StepFail;
    }
    region.Use(buffer, kBlockSectors);
    uint32_t sum = 0;
    uint16_t stored = 0;
    for (int block = 0; block < kOsCheckedBlocks; ++block) {
        // Each read fills the whole buffer: it needs no zeros first.
        if (!region.Read()) {
            ReportReadFailure(kEventBootOsCheck);
            return StepHalt;
        }
        sum = ByteSum32(buffer.Span(), sum);
        request.sr_start += kBlockSectors;
        if (block == 0) {
            stored = platform::ReadLe16(buffer.Span(), kImageSumOffset);
            if (platform::ReadLe32(buffer.Span(), kImageLengthOffset) != kOsImageLength) {
                ReportEvent(kEventBootOsCheck);
                ReportEvent(kEventCheckUnreadable);
                return StepHalt;
            }
        }
    }
    uint16_t second = platform::ReadLe16(buffer.Span(), kOsSecondSumOffset);
    m_nCalcSum = (m_nCalcSum + sum) & 0xFFFF;
    m_nTrueSum = (m_nTrueSum + stored + second) & 0xFFFF;
    if (m_nCalcSum != m_nTrueSum) {
        ReportEvent(kEventBootOsCheck);
        ReportEvent(kEventCheckMismatch);
        return StepHalt;
    }
    return StepContinue;
}

int32_t CRomCheckDlg::CheckDiagImage() {
    RegionReader region(NAND_REGION_DIAG);
    if (!region.IsOpen()) {
        return StepFail;
    }
    SG_REQ& request = region.Request();
    platform::LocalBuffer buffer(kBlockBytes);
    if (!buffer.IsValid()) {
        return StepFail;
    }
    region.Use(buffer, kBlockSectors);
    if (!region.Read()) {
        ReportReadFailure(kEventDiagCheck);
        return StepHalt;
    }
    uint32_t sum = ByteSum32(buffer.Span());
    const uint32_t length = platform::ReadLe32(buffer.Span(), kImageLengthOffset);
    const uint16_t stored = platform::ReadLe16(buffer.Span(), kImageSumOffset);
    request.sr_start += kBlockSectors;
    if (length > kDiagMaxLength || length < kDiagMinLength) {
        ReportEvent(kEventDiagCheck);
        ReportEvent(kEventCheckUnreadable);
        return StepHalt;
    }
    uint32_t remaining = length - kBlockBytes;
    while (remaining != 0) {
        const bool last = remaining < kBlockBytes;
        if (last) {
            NKDbgPrintfW(u"bLastPacket!\r\n");
            request.sr_num_sec = (remaining + NAND_SECTOR_SIZE - 1) / NAND_SECTOR_SIZE;
            // Zero where the read does not reach; a full block is overwritten whole.
            buffer.Zero(size_t{request.sr_num_sec} * NAND_SECTOR_SIZE);
        }
        if (!region.Read()) {
            ReportReadFailure(kEventDiagCheck);
            return StepHalt;
        }
        // The buffer beyond the sectors read is zero, so the whole of it can be summed.
        sum = ByteSum32(buffer.Span(), sum);
        request.sr_start += request.sr_num_sec;
        if (last) {
            break;
        }
        remaining -= kBlockBytes;
    }
    m_nCalcSum = sum & 0xFFFF;
    m_nTrueSum = stored;
    if (m_nCalcSum != m_nTrueSum) {
        ReportEvent(kEventDiagCheck);
        ReportEvent(kEventCheckMismatch);
        return StepHalt;
    }
    return StepContinue;
}
