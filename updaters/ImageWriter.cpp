/*
 * Puts image data into the NAND store with raw sector writes, ordered so that a write cut short
 * cannot pass for a finished one. An attempt run by RunAttempts has raw access for its whole
 * length; the handle and length from OpenImageSource are what ImageFits and WriteImageBlocks work
 * on. The caller owns the SG_REQ, the buffer and the file handle. WriteImageBlocks and
 * WriteZeroSector overwrite the request and buffer they are given, so neither keeps its contents
 * across those calls, while WriteBlockSafely works on its own copy. Results are StepPass or
 * StepHalt for block writes and BOOL for the simple checks.
 */
#include "updaters/ImageWriter.h"

#include <algorithm>
#include <array>

#include "device/ByteSum.h"
#include "device/ErrorReport.h"
#include "packages/VersionRecords.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/LittleEndian.h"
#include "ui/StepDlg.h"
#include "updaters/UpdaterDlg.h"

int32_t RunAttempts(int32_t success, const std::function<void(int)>& showRetry,
                    const std::function<int32_t(bool& stop)>& attempt) {
    // Success, a stop and the last failed attempt all leave the loop towards the matching
    // SetNandAccess(false), so a new exit must not return from inside it.
    SetNandAccess(true);
    int32_t result = success;
    for (int n = 1; n <= kUpdateAttempts; ++n) {
        if (n > 1) {
            showRetry(n);
        }
        // Fresh for each attempt: a callback that leaves it alone asks for another try after a
        // failure.
        bool stop = false;
        result = attempt(stop);
        if (result == success || stop) {
            break;
        }
    }
    SetNandAccess(false);
    return result;
}

int32_t WriteBlockSafely(HANDLE store, const SG_REQ& request) {
    platform::LocalBuffer zero(NAND_SECTOR_SIZE);
    // The length check also keeps the subtraction for the remaining sectors from wrapping below
    // zero. The caller must still supply sb_len bytes that cover all sr_num_sec sectors.
    if (!zero.IsValid() || request.sr_num_sec == 0 || request.sb_len < NAND_SECTOR_SIZE) {
        return StepHalt;
    }
    // Fields not set below, such as sr_num_sg, come from the caller's request. For 8 sectors from
    // 100, the writes are 100 (zeros), 101 to 107, then 100 with its data.
    SG_REQ r = request;
    r.sr_num_sec = 1;
    r.sb_buf = zero.Address();
    r.sb_len = NAND_SECTOR_SIZE;
    if (!DiskTransfer(store, IOCTL_DISK_WRITE, r)) {
        return StepHalt;
    }
    // A one-sector request has no remainder, and would otherwise issue a transfer of zero sectors.
    if (request.sr_num_sec > 1) {
        r.sr_start = request.sr_start + 1;
        r.sr_num_sec = request.sr_num_sec - 1;
        r.sb_buf = request.sb_buf + NAND_SECTOR_SIZE;
        r.sb_len = request.sb_len - NAND_SECTOR_SIZE;
        if (!DiskTransfer(store, IOCTL_DISK_WRITE, r)) {
            return StepHalt;
        }
    }
    r.sr_start = request.sr_start;
    r.sr_num_sec = 1;
    r.sb_buf = request.sb_buf;
    r.sb_len = NAND_SECTOR_SIZE;
    return DiskTransfer(store, IOCTL_DISK_WRITE, r) ? StepPass : StepHalt;
}

// Leaves the request pointing at this single sector and the buffer empty, so both must be filled
// again before another transfer.
BOOL WriteZeroSector(HANDLE store, SG_REQ& request, platform::LocalBuffer& buffer, DWORD sector) {
    buffer.Zero();
    request.sr_num_sg = 1;
    request.sb_buf = buffer.Address();
    request.sb_len = static_cast<DWORD>(buffer.Size());
    request.sr_start = sector;
    request.sr_num_sec = 1;
    return DiskTransfer(store, IOCTL_DISK_WRITE, request);
}

HANDLE OpenImagePackage(CStringView path) {
    // The copy gives CreateFileW a terminated string, which a view need not be.
    CString name(path);
    return CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS,
                       nullptr);
}

HANDLE OpenImageSource(CStringView path, const platform::LocalBuffer& buffer, uint64_t& size) {
    // Checked before the file is opened, so this failure leaves no handle to close. On either
    // failure `size` is not set.
    if (!buffer.IsValid()) {
        ReportError(kImageWriterSource, u"alloc memory failed\r\n");
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = OpenImagePackage(path);
    if (file == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"can't find updated file\r\n");
        return file;
    }
    DWORD high = 0;
    size = GetFileSize(file, &high) | uint64_t{high} << 32;
    return file;
}

BOOL ImageFits(uint64_t length, DWORD sectors) {
    // Widened before multiplying: with 512-byte sectors, 8388608 of them make 4 GB, which would
    // wrap to 0 in 32 bits.
    const uint64_t room = uint64_t{sectors} * NAND_SECTOR_SIZE;
    if (length > room) {
        ReportError(kImageWriterSource,
                    platform::Format(u"file size(0x%x) too big, should be less than 0x%x\r\n", length, room));
        return FALSE;
    }
    return TRUE;
}

int32_t WriteImageBlocks(HANDLE store, SG_REQ& request, platform::LocalBuffer& buffer, HANDLE file,
                         uint64_t length, DWORD start, bool& wrote, DWORD markerSector,
                         const std::function<bool(const StreamedImage&)>& accept,
                         signing::PackageDigest* digest) {
    request.sr_num_sg = 1;
    request.sb_buf = buffer.Address();
    request.sb_len = static_cast<DWORD>(buffer.Size());
    request.sr_start = start;
    std::array<BYTE, NAND_SECTOR_SIZE> marker{};
    bool markerHeld = false;
    uint64_t done = 0;
    StreamedImage streamed;
    uint32_t sum = 0;
    std::array<BYTE, 4> tail{};
    while (done < length) {
        DWORD got = 0;
        // A read that brings nothing before the image's end would never end the loop.
        if (!ReadFile(file, buffer.Data(), static_cast<DWORD>(buffer.Size()), &got, nullptr) || got == 0) {
            ReportError(kImageWriterSource, u"ReadFile failed\r\n");
            return StepHalt;
        }
        // Zero where the read did not reach: the rest of the last sector goes out as zeros, as
        // from a buffer cleared before the read.
        buffer.Zero(got);
        // Sum and digest must take the bytes before the marker sector is blanked below, and only
        // the `got` bytes read, not the zero padding.
        sum = ByteSum32(buffer.Span().first(got), sum);
        if (digest != nullptr) {
            digest->Add(buffer.Span().first(got));
        }
        // The header field is looked for in the first block only; if that block is too short to
        // hold both its bytes, headerSum stays 0.
        if (done == 0 && got >= ImageHeader::kOffsetInImage + ImageHeader::kImageSum + 2) {
            streamed.headerSum =
                platform::ReadLe16(buffer.Span(), ImageHeader::kOffsetInImage + ImageHeader::kImageSum);
        }
        // The last four bytes read so far, also when the last block brings fewer.
        for (BYTE b : buffer.Span().subspan(got - std::min<DWORD>(got, 4), std::min<DWORD>(got, 4))) {
            // Shifting one byte at a time keeps older bytes when a block is tiny: after A B C D, a
            // last block of E F leaves C D E F.
            std::rotate(tail.begin(), tail.begin() + 1, tail.end());
            tail.back() = b;
        }
        const bool last = got < buffer.Size();
        // Rounds up to whole sectors: 1000 bytes need (1000 + 511) / 512 = 2.
        request.sr_num_sec = (got + NAND_SECTOR_SIZE - 1) / NAND_SECTOR_SIZE;
        // Sectors already written, which puts this block on the same scale as markerSector. Marker
        // 600 falls in the second block (512 to 1023), at byte (600 - 512) * 512 = 45056 of the
        // buffer.
        const uint64_t first = request.sr_start - start;
        if (markerSector != kNoMarkerSector && markerSector >= first &&
            markerSector < first + request.sr_num_sec) {
            std::span<BYTE> sector =
                buffer.Span().subspan((markerSector - first) * NAND_SECTOR_SIZE, NAND_SECTOR_SIZE);
            std::copy(sector.begin(), sector.end(), marker.begin());
            std::fill(sector.begin(), sector.end(), BYTE{0});
            markerHeld = true;
        }
        // Set before the transfer, so that a failed write, which may have touched the store,
        // counts as well.
        wrote = true;
        if (!DiskTransfer(store, IOCTL_DISK_WRITE, request)) {
            ReportError(kImageWriterSource, u"IOCTL_DISK_WRITE failed\r\n");
            return StepHalt;
        }
        request.sr_start += request.sr_num_sec;
        done += got;
        if (last) {
            break;
        }
    }
    // Dropping the high half loses nothing, as any wrap of the 32-bit sum leaves its low 16 bits
    // right.
    streamed.sum = static_cast<uint16_t>(sum);
    // The word is little-endian, so its low half is the first two of the four tail bytes.
    streamed.lastWord = platform::ReadLe16(tail, 0);
    // A refusal leaves the marker sector as the zeros that went out with its block.
    if (markerHeld && accept && !accept(streamed)) {
        ReportError(kImageWriterSource, u"ReadFile brought an image that does not match its sums\r\n");
        return StepHalt;
    }
    if (markerHeld) {
        // The buffer still holds the last block; the saved sector goes to its start, where sb_buf
        // already points.
        buffer.Zero();
        std::copy(marker.begin(), marker.end(), buffer.Data());
        request.sr_start = start + markerSector;
        request.sr_num_sec = 1;
        if (!DiskTransfer(store, IOCTL_DISK_WRITE, request)) {
            ReportError(kImageWriterSource, u"IOCTL_DISK_WRITE failed\r\n");
            return StepHalt;
        }
    }
    return StepPass;
}

bool ReadAsChecked(const CSignedPackage* signedPackage, const std::optional<signing::PackageDigest>& read) {
    if (signedPackage == nullptr) {
        return true;
    }
    // With a signed package, an absent digest counts as a mismatch.
    if (read && signedPackage->HoldsPrefix(*read)) {
        return true;
    }
    ReportError(kImageWriterSource, u"ReadFile brought bytes that are not the signed package checked\r\n");
    return false;
}
