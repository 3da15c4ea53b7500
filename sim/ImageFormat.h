// The layouts of the images and records that the device keeps on its NAND store and in its files,
// as builders: the byte sums, the boot block, the image header of the OS and DIAG images, the OS
// trailer, the version record of "\Nand\version.txt", the configuration sectors, the settings file
// "\Nand2\SYSTEM.BOX", the MCU firmware package and the partition table. The device maker and the
// package builder both make their images here, so a device and its packages always agree.
//
// Sums are 16-bit byte sums (unsigned bytes added modulo 65536). Several records carry a sum that
// is itself inside the summed bytes; Seal* store a value that makes such a sum come out right.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::image {

constexpr size_t kSectorSize = 512;

uint16_t Sum16(std::span<const uint8_t> bytes);
uint32_t Sum32(std::span<const uint8_t> bytes);
// True when the bytes (at most one sector) are all zero.
bool IsZeroSector(std::span<const uint8_t> bytes);

// Deterministic filler bytes: the same seed always gives the same bytes.
void FillSeeded(std::span<uint8_t> bytes, uint32_t seed);

// Stores a 32-bit value at `offset` so that Sum16(bytes), the value's own four bytes included,
// equals (low 16 bits of the value + extra) modulo 65536. The high half of the value absorbs the
// difference.
void SealSelfSum32(std::span<uint8_t> bytes, size_t offset, uint16_t extra = 0);

// Stores a 16-bit value at `offset` so that Sum16(bytes), the value's two bytes included, equals
// the value; the two bytes at `adjustOffset` (inside the sum, free for the purpose) absorb the
// difference.
void SealSelfSum16(std::span<uint8_t> bytes, size_t offset, size_t adjustOffset);

// ---- Version texts as people write them: a digit, a dot and `minDigits` to `maxDigits` digits.
bool IsVersionText(std::string_view text, size_t minDigits, size_t maxDigits);
// The MCU version bytes of "1.23" (0x12 0x30; one to three digits after the dot); nullopt with
// `error` set when the text is not of that form.
std::optional<std::array<uint8_t, 2>> ParseMcuVersion(std::string_view text, std::string* error);

// ---- Model designation: seven characters, then a blank.
constexpr std::string_view kModel = "QX-TM5 ";
constexpr size_t kModelFieldSize = 8;

// Version texts: "1.05000" is stored as the six characters "105000"; the dictionary version keeps
// its separator ("1.00000", seven bytes).
constexpr size_t kImageVersionSize = 6;
constexpr size_t kDicVersionSize = 7;

// ---- Boot block: 512000 bytes; the last four hold a 32-bit value whose low half is the 16-bit sum
// of all 512000 bytes (those four included). The OS version's six characters lie 11 bytes before
// the end (O.DAT offsets 0x7CFF5.., read as the OS package version).
constexpr size_t kBootBlockSize = 512000;
constexpr size_t kBootBlockSumOffset = 511996;
constexpr size_t kBootBlockVersionOffset = 0x7CFF5;

std::vector<uint8_t> BuildBootBlock(std::string_view osVersion, uint32_t seed);
// Writes the six OS version characters into a boot block (the sum is left for the caller's sealing).
void WriteBootBlockVersion(std::span<uint8_t> block, std::string_view osVersion);

// ---- ImageHeader, at byte 4096 of the OS and DIAG images (one sector):
//   0  "TALVO"   8  model (8 bytes)   17  version (6 characters)
//   0x30  dwImageLength (32-bit)      0x34  dwImageSum (32-bit, low half used)
constexpr size_t kImageHeaderOffset = 4096;
constexpr size_t kHeaderSignature = 0;
constexpr size_t kHeaderModel = 8;
constexpr size_t kHeaderVersion = 17;
constexpr size_t kHeaderImageLength = 0x30;
constexpr size_t kHeaderImageSum = 0x34;
constexpr std::string_view kImageSignature = "TALVO";

// Writes the header fields (the sum field is left for the image's own sealing).
void WriteImageHeader(std::span<uint8_t> image, std::string_view model, std::string_view version,
                      uint32_t imageLength);
// The same fields for an image that brings its own header sector: its other bytes stay as they are.
void WriteImageHeaderFields(std::span<uint8_t> image, std::string_view model, std::string_view version,
                            uint32_t imageLength);

// A built image carries data from the seed in every byte that no field or sum of the device reads,
// as a real image does: only the header's fields, the OS trailer's fields and the stored sums are
// set. `dataBytes` leaves the image zero after that many leading bytes (a fixture's image).
constexpr size_t kWholeImage = SIZE_MAX;
struct ImageParams {
    std::string model = std::string(kModel);
    std::string version = "100000"; // six characters
    uint32_t seed = 1;
    size_t dataBytes = kWholeImage;
};

// ---- DIAG image: `length` bytes (262144 to 0xC00000), dwImageLength = length, and the low half of
// dwImageSum is the sum of all `length` bytes. B.DAT is this image padded with zeros to kDiagPackageSize,
// which leaves its sum unchanged.
constexpr uint32_t kDiagMinLength = 262144;
constexpr uint32_t kDiagPackageSize = 0xC00000;

std::vector<uint8_t> BuildDiagImage(const ImageParams& params, uint32_t length);

// ---- OS image: built to 31 MB. dwImageLength states the 30 MB image area; its last sector holds
// the trailer; the last four bytes of the 31 MB hold a second stored value T. The sum of all 31 MB
// equals H + T, H being the low half of dwImageSum (H alone is the sum of the 30 MB area, T the sum
// of the 1 MB after it).
constexpr uint32_t kOsImageLength = 0x1E00000;
constexpr uint32_t kOsCheckedLength = 0x1F00000;
constexpr uint32_t kOsSecondSumOffset = 0x1EFFFFC;
// The OS trailer, the sector at copy start + 61439: "06732754" at byte 500, the image length at 508.
constexpr uint32_t kOsTrailerSector = 61439;
constexpr size_t kTrailerMarker = 500;
constexpr size_t kTrailerLength = 508;
constexpr std::string_view kTrailerMarkerText = "06732754";

std::vector<uint8_t> BuildOsImage(const ImageParams& params);
void WriteOsTrailer(std::span<uint8_t> sector, uint32_t imageLength);

// ---- VersionRecord, "\Nand\version.txt" (64 bytes; fields blank-padded):
//   0  dictionary version (7)   10  model (8)   20  package prefix (16)   38  package folder (8)
constexpr size_t kVersionRecordSize = 64;
constexpr size_t kRecordDicVersion = 0;
constexpr size_t kRecordName = 10;
constexpr size_t kRecordPkgPrefix = 20;
constexpr size_t kRecordPkgPrefixSize = 16;
constexpr size_t kRecordPkgFolder = 38;
constexpr size_t kRecordPkgFolderSize = 8;

// The package prefix (at most kRecordPkgPrefixSize) or folder (at most kRecordPkgFolderSize
// characters) of a version record: printable ASCII that a file name can hold, without blanks.
// `what` names it in the error.
bool ValidPackageName(std::string_view text, size_t maxSize, std::string_view what, std::string* error);

std::vector<uint8_t> BuildVersionRecord(std::string_view dicVersion, std::string_view model,
                                        std::string_view pkgPrefix, std::string_view pkgFolder);

// ---- Configuration sector 16 (ConfigRecord, 512 bytes):
//   0 dwSize = 320   4 dwMagic = 0x3037   24 six 16-bit touch calibration values
//   320 wSum (sum of bytes 0..319)   322 wSumInv = 0xFFFF - wSum
// Sector 17 is valid when its first 32-bit word is 0x3037.
constexpr size_t kConfigSector = 16;
constexpr size_t kConfigSector2 = 17;
constexpr size_t kConfigSize = 0;
constexpr size_t kConfigMagic = 4;
constexpr size_t kConfigTouchCal = 24;
constexpr size_t kConfigSum = 320;
constexpr size_t kConfigSumInv = 322;
constexpr uint32_t kConfigRecordSize = 320;
constexpr uint32_t kConfigMagicValue = 0x3037;

using TouchCalibration = std::array<int16_t, 6>;
std::array<uint8_t, kSectorSize> BuildConfigRecord(const TouchCalibration& calibration, uint32_t seed);
std::array<uint8_t, kSectorSize> BuildConfigRecord2(uint32_t seed);
// Stores wSum and wSumInv for bytes 0..319.
void SealConfigRecord(std::span<uint8_t> record);

// ---- "\Nand2\SYSTEM.BOX": 0 Openning, 2 wFileSum (sum of the whole file, sum fields included),
// 4 wFileSumInv, 52 Kido.
constexpr size_t kSystemBoxOpenning = 0;
constexpr size_t kSystemBoxSum = 2;
constexpr size_t kSystemBoxSumInv = 4;
constexpr size_t kSystemBoxKido = 52;

// A file of exactly `size` bytes: Openning and Kido where the file reaches them, the sum fields
// sealed when it holds them. Shorter files than the device expects are fixtures too.
std::vector<uint8_t> BuildSystemBox(uint8_t openning, uint8_t kido, size_t size, uint32_t seed);
// Stores wFileSum and wFileSumInv; a file shorter than six bytes is left as it is.
void SealSystemBox(std::span<uint8_t> file);

// ---- MCU firmware package M.DAT (16384 bytes): bytes 0..14335 go to MCU addresses 0xC000..0xF7FF;
// the version bytes lie at 0x37F0 and 0x37F1, the 16-bit sum of all 16384 bytes at 0x37FA.
constexpr size_t kMcuPackageSize = 16384;
constexpr size_t kMcuFirmwareSize = 14336;
constexpr size_t kMcuVersionOffset = 0x37F0;
constexpr size_t kMcuSumOffset = 0x37FA;
constexpr size_t kMcuFlashSize = 0x10000;
constexpr uint32_t kMcuFirmwareBase = 0xC000;
constexpr uint32_t kMcuLoaderBase = 0x0380;
constexpr size_t kMcuLoaderSize = 256;

std::vector<uint8_t> BuildMcuPackage(uint8_t versionHigh, uint8_t versionLow, uint32_t seed);
// "\Windows\MCUFLASH.BIN", the flash loader of the device's ROM.
std::vector<uint8_t> BuildMcuLoader(uint32_t seed);

// ---- Partition table in sector 0: four 16-byte entries from byte 446 (type at 4, first sector at 8,
// sector count at 12), 0x55 0xAA at 510.
constexpr size_t kMbrTable = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kMbrEntryType = 4;
constexpr size_t kMbrEntryFirst = 8;
constexpr size_t kMbrEntryCount = 12;
constexpr size_t kMbrSignature = 510;

struct PartitionEntry {
    uint8_t type = 0; // 0: unused entry
    uint32_t first = 0;
    uint32_t count = 0;
};
std::array<uint8_t, kSectorSize> BuildMbr(const std::array<PartitionEntry, 4>& entries);

// ---- Where the images lie on the store, relative to the partitions.
constexpr uint8_t kBootPartitionType = 0x53;
constexpr uint32_t kBootBackupDistance = 1024; // sectors from the primary boot block to its backup
constexpr uint32_t kBootFlagDistance = 4;      // the flag sector lies this many sectors before the boot area
constexpr size_t kBootFlagByte = 49;
constexpr uint8_t kBootFlagValue = 5;
constexpr uint32_t kOsCopySectors = 65536;
constexpr uint32_t kDiagDistance = 131072; // from the third partition's start
constexpr uint32_t kDiagSectors = 24576;

// Boot area start for a type 0x53 partition starting at `first`.
constexpr uint32_t BootAreaStart(uint32_t first) {
    return (first + 7) & ~uint32_t{3};
}

} // namespace sim::image
