#include "updaters/DiagUpdateDlg.h"

#include "device/ErrorReport.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "packages/VersionRecords.h"
#include "platform/Debug.h"
#include "platform/Format.h"
#include "platform/Memory.h"
#include "updaters/ImageWriter.h"
#include "verify/RomCheckDlg.h"

namespace {

// Cleared before any image data are written: the last sector below 10 MB and below 11 MB.
constexpr DWORD kDiagClearedSectors[] = {20479, 22527};

} // namespace

CDiagUpdateDlg::CDiagUpdateDlg(CStringView title, CWnd* parent) : CUpdaterDlg(title, parent) {}

BOOL CDiagUpdateDlg::FindFirstPackage(CStringView defaultDir) {
    return FindPackageFile(defaultDir, u"B.DAT");
}

int32_t CDiagUpdateDlg::DoUpdate() {
    SetNandAccess(true);
    int32_t result = RunAttempts(
        StepDone, [this](int n) { ShowRetry(n); }, [this](bool&) { return DiagImageAttempt(); });
    SetNandAccess(false);
    return result;
}

int32_t CDiagUpdateDlg::DiagImageAttempt() {
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, NAND_REGION_DIAG));
    if (!store) {
        return StepFail;
    }
    const DWORD start = request.sr_start;
    const DWORD sectors = request.sr_num_sec;
    platform::LocalBuffer buffer(kImageBlockBytes);
    if (!buffer.IsValid()) {
        ReportError(kImageWriterSource, u"alloc memory failed\r\n");
        return StepFail;
    }
    ScopedHandle file(OpenImagePackage(m_finder.GetFilePath()));
    if (!file) {
        NKDbgPrintfW(u"can't find updated file\r\n");
        return StepFail;
    }
    DWORD high = 0;
    const uint64_t size = GetFileSize(file.Get(), &high) | uint64_t{high} << 32;
    const uint64_t room = uint64_t{sectors} * NAND_SECTOR_SIZE;
    if (size > room) {
        ReportError(kImageWriterSource,
                    platform::Format(u"file size(0x%x) too big, should be less than 0x%x\r\n", size, room));
        return StepFail;
    }
    for (DWORD sector : kDiagClearedSectors) {
        if (!WriteZeroSector(store.Get(), request, buffer, start + sector)) {
            ReportError(kImageWriterSource, u"IOCTL_DISK_WRITE failed\r\n");
            return StepHalt;
        }
    }
    bool wrote = false;
    // The header sector carries the version: written last, a DIAG image cut short reads as not
    // installed, never as the new version.
    int32_t result = WriteImageBlocks(store.Get(), request, buffer, file.Get(), size, start, wrote,
                                      ImageHeader::kOffsetInImage / NAND_SECTOR_SIZE);
    if (result != StepPass) {
        return result;
    }
    CRomCheckDlg check(u"", nullptr);
    result = check.CheckDiagImage();
    return result == StepContinue ? StepDone : result;
}
