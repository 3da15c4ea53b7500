#include "updaters/OsUpdateDlg.h"

#include "device/ByteSum.h"
#include "device/ErrorReport.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "updaters/ImageWriter.h"
#include "verify/RomCheckDlg.h"

#include <algorithm>
#include <array>

namespace {

// O.DAT: the boot block (1000 sectors, its sum in the low half of its last 32-bit word), then
// the OS image from its first byte.
constexpr DWORD kBootBlockBytes = 512000;
constexpr DWORD kBootBlockSectors = kBootBlockBytes / NAND_SECTOR_SIZE;
constexpr size_t kBootSumOffset = 511996;

// The boot area holds the primary copy at its start and the backup 1024 sectors later; the flag
// sector 4 sectors before the area tells the boot loader a boot block was written.
constexpr DWORD kBootBackupDistance = 1024;
constexpr DWORD kBootFlagDistance = 4;
constexpr size_t kBootFlagByte = 49;
constexpr BYTE kBootFlagValue = 5;

// The OS area holds two copies of 32 MB. Giving up a copy clears its trailer (the last sector of
// its 30 MB) and the last sector of its 31 MB, which holds the second stored value of its check.
constexpr DWORD kOsCopySectors = 65536;
constexpr DWORD kOsTrailerSector = 61439;
constexpr DWORD kOsSecondSumSector = 63487;

} // namespace

COsUpdateDlg::COsUpdateDlg(CStringView title, CWnd* parent) : CUpdaterDlg(title, parent) {}

BOOL COsUpdateDlg::FindFirstPackage(CStringView defaultDir) {
    return FindPackageFile(defaultDir, u"O.DAT");
}

int32_t COsUpdateDlg::DoUpdate() {
    int32_t result = UpdateBootBlock();
    return result == StepPass ? UpdateOsImage() : result;
}

int32_t COsUpdateDlg::UpdateBootBlock() {
    return RunAttempts(
        StepPass, [this](int n) { ShowRetry(n); }, [this](bool& stop) { return BootBlockAttempt(stop); });
}

int32_t COsUpdateDlg::BootBlockAttempt(bool& stop) {
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, NAND_REGION_BOOT));
    if (!store) {
        return StepFail;
    }
    const DWORD start = request.sr_start;
    // The backup copy lies beyond the boot area: where it would not lie inside the boot partition it
    // would overwrite whatever follows, so nothing is written.
    DWORD first = 0;
    DWORD count = 0;
    if (!ReadBootPartition(store.Get(), first, count) ||
        uint64_t{start} + kBootBackupDistance + kBootBlockSectors > uint64_t{first} + count) {
        return StepFail;
    }
    platform::LocalBuffer buffer(kBootBlockBytes);
    if (!buffer.IsValid()) {
        stop = true;
        return StepFail;
    }
    {
        CFile file;
        if (!file.Open(m_finder.GetFilePath(), CFile::modeRead | CFile::shareDenyWrite) ||
            file.GetLength() < kBootBlockBytes ||
            file.Read(buffer.Data(), kBootBlockBytes) < kBootBlockBytes) {
            return StepFail;
        }
    }
    if (ByteSum16(buffer.Span()) != (platform::ReadLe32(buffer.Span(), kBootSumOffset) & 0xFFFF)) {
        return StepFail;
    }
    // A signed package's boot block must be the one checked before either copy is touched.
    if (m_pSigned != nullptr) {
        std::optional<signing::PackageDigest> read(std::in_place);
        read->Add(buffer.Span());
        if (!ReadAsChecked(m_pSigned, read)) {
            return StepFail;
        }
        m_bootDigest = std::move(read);
    }

    request.sr_num_sg = 1;
    request.sb_buf = buffer.Address();
    request.sb_len = kBootBlockBytes;
    request.sr_num_sec = kBootBlockSectors;
    CRomCheckDlg check(u"", nullptr);
    // A copy is rewritten only while its twin holds a whole block. Backup first: while the primary
    // is rewritten, the backup already holds the new block. A primary that does not pass its check
    // (its rewrite failed or was cut before) goes first, while the backup still holds the old one.
    const bool primaryWhole = CRomCheckDlg(u"", nullptr).CheckBootBlock(0) == StepContinue;
    const std::pair<int, DWORD> backup{1, start + kBootBackupDistance};
    const std::pair<int, DWORD> primary{0, start};
    for (auto [copy, at] : primaryWhole ? std::array{backup, primary} : std::array{primary, backup}) {
        request.sr_start = at;
        request.sr_num_sec = kBootBlockSectors;
        if (WriteBlockSafely(store.Get(), request) != StepPass) {
            return StepHalt;
        }
        int32_t result = check.CheckBootBlock(copy);
        if (result != StepContinue) {
            // A copy that does not read back is made invalid, so that it is never taken as valid.
            std::fill_n(buffer.Data(), 4, BYTE{0});
            request.sr_num_sec = 1;
            DiskTransfer(store.Get(), IOCTL_DISK_WRITE, request);
            return result;
        }
    }
    request.sr_start = start - kBootFlagDistance;
    request.sr_num_sec = 1;
    if (DiskTransfer(store.Get(), IOCTL_DISK_READ, request) &&
        buffer.Data()[kBootFlagByte] != kBootFlagValue) {
        buffer.Data()[kBootFlagByte] = kBootFlagValue;
        DiskTransfer(store.Get(), IOCTL_DISK_WRITE, request);
    }
    return StepPass;
}

int32_t COsUpdateDlg::UpdateOsImage() {
    return RunAttempts(
        StepDone, [this](int n) { ShowRetry(n); }, [this](bool&) { return OsImageAttempt(); });
}

int32_t COsUpdateDlg::OsImageAttempt() {
    NandRegionInfo info;
    SG_REQ request;
    ScopedHandle store(OpenNandRegion(info, request, NAND_REGION_OS));
    if (!store) {
        return StepFail;
    }
    const DWORD inUse = request.sr_start;
    const DWORD copySectors = request.sr_num_sec;
    const DWORD copy = info.dwCopy;
    // The new image goes into the other copy; with copies of any other size that copy is not where
    // it is looked for, and the copy in use would be overwritten.
    if (copySectors != kOsCopySectors || (copy != 1 && copy != 2)) {
        ReportError(kImageWriterSource, u"OS area is not two copies of 0x10000 sectors\r\n");
        return StepFail;
    }
    const DWORD target = copy == 1 ? inUse + kOsCopySectors : inUse - kOsCopySectors;
    // The copy written must not be the one the device starts: a lookup misled by a read that failed
    // or brought a wrong bit would have it overwrite the copy in use. Both trailers are read again
    // before the first write, and any doubt ends the attempt with nothing written.
    DWORD starts = 0;
    if (!ReadOsCopyInUse(store.Get(), std::min(inUse, target), copySectors, starts) || starts != copy) {
        ReportError(kImageWriterSource, u"OS copy in use cannot be told\r\n");
        return StepFail;
    }
    platform::LocalBuffer buffer(kImageBlockBytes);
    uint64_t size = 0;
    ScopedHandle file(OpenImageSource(m_finder.GetFilePath(), buffer, size));
    if (!file || size < kBootBlockBytes) {
        return StepFail;
    }
    SetFilePointer(file.Get(), kBootBlockBytes, nullptr, FILE_BEGIN);
    const uint64_t length = size - kBootBlockBytes;
    if (!ImageFits(length, copySectors)) {
        return StepFail;
    }

    bool wrote = false;
    // A signed package's image is read on from the boot block the boot block phase found to be
    // the one checked: the whole file must then be the one checked.
    std::optional<signing::PackageDigest> read = m_bootDigest;
    // The trailer makes the region lookup take the copy: written last, a copy cut short is never
    // taken for the copy in use. Copy 1 is taken as soon as its trailer is in, before its check, so
    // the image read must first sum as the package check found it: the boot block sums to its own
    // stored value, so the image sums to the header's sum plus the file's last word.
    int32_t result = WriteImageBlocks(
        store.Get(), request, buffer, file.Get(), length, target, wrote, NAND_OS_TRAILER_SECTOR,
        [&](const StreamedImage& s) {
            return s.sum == static_cast<uint16_t>(s.headerSum + s.lastWord) && ReadAsChecked(m_pSigned, read);
        },
        read ? &*read : nullptr);
    if (result == StepPass) {
        CRomCheckDlg check(u"", nullptr);
        result = check.CheckOsImage(static_cast<int>(3 - copy));
        if (result == StepContinue) {
            // The new copy passed: the copy in use is given up, so the lookup takes the new one.
            if (!WriteZeroSector(store.Get(), request, buffer, inUse + kOsTrailerSector) ||
                !WriteZeroSector(store.Get(), request, buffer, inUse + kOsSecondSumSector)) {
                ReportError(kImageWriterSource, u"IOCTL_DISK_WRITE failed\r\n");
                return StepHalt;
            }
            return StepDone;
        }
    }
    if (wrote) {
        // A copy that did not pass may hold a valid trailer already; cleared, it is never taken for the
        // copy in use, and the next attempt writes into it again instead of into the copy in use.
        WriteZeroSector(store.Get(), request, buffer, target + kOsTrailerSector);
    }
    return result;
}
