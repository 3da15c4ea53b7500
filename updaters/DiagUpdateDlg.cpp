#include "updaters/DiagUpdateDlg.h"

#include "device/ErrorReport.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "packages/VersionRecords.h"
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
    return RunAttempts(
        StepDone, [this](int n) { ShowRetry(n); }, [this](bool&) { return DiagImageAttempt(); });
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
    uint64_t size = 0;
    ScopedHandle file(OpenImageSource(m_finder.GetFilePath(), buffer, size));
    if (!file || !ImageFits(size, sectors)) {
        return StepFail;
    }
    for (DWORD sector : kDiagClearedSectors) {
        if (!WriteZeroSector(store.Get(), request, buffer, start + sector)) {
            ReportError(kImageWriterSource, u"IOCTL_DISK_WRITE failed\r\n");
            return StepHalt;
        }
    }
    bool wrote = false;
    std::optional<signing::PackageDigest> read;
    if (m_pSigned != nullptr) {
        read.emplace();
    }
    // The header sector carries the version: written last, a DIAG image cut short reads as not
    // installed, never as the new version.
    // The bytes read must sum as the package check found them: the whole file to the header's sum;
    // a signed package must be the very bytes checked.
    int32_t result = WriteImageBlocks(
        store.Get(), request, buffer, file.Get(), size, start, wrote,
        ImageHeader::kOffsetInImage / NAND_SECTOR_SIZE,
        [&](const StreamedImage& s) { return s.sum == s.headerSum && ReadAsChecked(m_pSigned, read); },
        read ? &*read : nullptr);
    if (result != StepPass) {
        return result;
    }
    CRomCheckDlg check(u"", nullptr);
    result = check.CheckDiagImage();
    return result == StepContinue ? StepDone : result;
}
