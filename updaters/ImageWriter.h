// What the boot block, OS image and DIAG image writers share: the attempts of a phase, the write
// of a block with its first sector last, the write of one cleared sector, and the loop that moves
// an image from its package into the store in blocks of 256 KB.
#pragma once

#include "device/NandStore.h"
#include "packages/PackageTrust.h"
#include "platform/Memory.h"
#include "signing/PackageDigest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The writers' error lines name the source file they have always named on the device.
inline constexpr std::u16string_view kImageWriterSource = u"UpdateMenuDlg.cpp";

// Images move through one zero-filled buffer of 256 KB, 512 sectors.
constexpr DWORD kImageBlockBytes = 262144;
constexpr DWORD kImageBlockSectors = kImageBlockBytes / NAND_SECTOR_SIZE;

// Runs the attempts of one phase, with the NAND store's raw access on for their time: up to ten,
// `showRetry(n)` before attempt n from the second on. The first attempt that returns `success` ends
// them, and so does one that sets `stop`; the result is that of the last attempt.
int32_t RunAttempts(int32_t success, const std::function<void(int)>& showRetry,
                    const std::function<int32_t(bool& stop)>& attempt);

// Writes the block that `request` describes (sr_num_sec sectors from sr_start out of sb_buf, sb_len
// bytes) so that its first sector never holds new data before the rest is in place: the first
// sector is cleared, the rest written, and the first sector written last. 0, or 2 when a write
// failed (the sequence stops there). The request is left as it was.
int32_t WriteBlockSafely(HANDLE store, const SG_REQ& request);

// Writes one cleared sector at `sector` through `request` and `buffer`, which is cleared for it.
BOOL WriteZeroSector(HANDLE store, SG_REQ& request, platform::LocalBuffer& buffer, DWORD sector);

// Opens an image package for reading, shared with nobody, for random access.
HANDLE OpenImagePackage(CStringView path);

// What an image attempt needs before it writes: its block buffer (allocated by the caller) and its
// package. The package's handle, or an invalid one after the debug line of a buffer that could not
// be had or a package that did not open; `size` is the package's length.
HANDLE OpenImageSource(CStringView path, const platform::LocalBuffer& buffer, uint64_t& size);

// TRUE when an image of `length` bytes fits `sectors`; otherwise FALSE after its error line.
BOOL ImageFits(uint64_t length, DWORD sectors);

// What an image's own bytes said of it as they came from its package: the 16-bit sum of every byte
// read, the low half of its header's dwImageSum and the low half of its last 32-bit word.
struct StreamedImage {
    uint16_t sum = 0;
    uint16_t headerSum = 0;
    uint16_t lastWord = 0;
};

// Moves `length` bytes of `file`, from its position, into the store from sector `start` on, block by
// block through `buffer` (kImageBlockBytes); a short last block is written with the sectors it needs,
// the rest of its last sector zero. 0, or 2 after a failed read (or a file that ends early) or write,
// with its error line. `wrote` is set once a write was issued.
//
// `markerSector` (counted from `start`) is the sector that tells that the image is in place (the
// DIAG image's header, the OS copy's trailer): it goes in cleared with its block and is written
// with its data after the last block, so that an image cut short by a power loss never carries it.
// Before it is written, `accept` (when given) must find the bytes read from the package as the
// package's sums say they are: a read that brought a wrong byte would otherwise put the marker on
// an image that is not the one checked, and the device would take it for installed before its own
// read-back check could refuse it. 2 when they are not. With `digest` (a signed package), every
// byte read also goes into it, so that `accept` can find the bytes to be the ones whose signature
// the package check found to hold.
constexpr DWORD kNoMarkerSector = 0xFFFFFFFF;
int32_t WriteImageBlocks(HANDLE store, SG_REQ& request, platform::LocalBuffer& buffer, HANDLE file,
                         uint64_t length, DWORD start, bool& wrote, DWORD markerSector = kNoMarkerSector,
                         const std::function<bool(const StreamedImage&)>& accept = nullptr,
                         signing::PackageDigest* digest = nullptr);

// For `accept` on a signed package: TRUE when `read` is what the check found; otherwise FALSE
// after an error line. TRUE without `signedPackage`.
bool ReadAsChecked(const CSignedPackage* signedPackage, const std::optional<signing::PackageDigest>& read);
