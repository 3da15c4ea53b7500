// Builders of the image packages m.dat (MCU firmware), b.dat (DIAG image) and o.dat (boot block and
// OS image), with every version field and stored sum filled in so that the device's package checks
// and its read-back checks accept them. The images themselves come from sim/ImageFormat.h, the one
// place where the device's image layouts are built.
//
// Sums that lie inside the bytes they cover are closed with bytes the device never interprets: the
// high half of a 32-bit sum word, or the area 0x3800..0x3FFF of m.dat that is summed but never sent
// to the MCU.
#pragma once

#include "sim/ImageFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxpkg {

// ---- m.dat: 16384 bytes; the firmware fills bytes 0..14335 (padded with 0xFF, erased flash),
// version nibbles at 0x37F0/0x37F1, the 16-bit sum of all 16384 bytes at 0x37FA.
constexpr size_t kMcuPackageSize = sim::image::kMcuPackageSize;
constexpr size_t kMcuFirmwareSize = sim::image::kMcuFirmwareSize;
constexpr size_t kMcuVersionOffset = sim::image::kMcuVersionOffset;
constexpr size_t kMcuSumOffset = sim::image::kMcuSumOffset;
// Two bytes of the area that the MCU never receives; they close the package sum.
constexpr size_t kMcuSumAdjustOffset = kMcuPackageSize - 2;

// ---- b.dat: the DIAG image padded with zeros to 12 MB; ImageHeader at 0x1000.
constexpr size_t kDiagPackageSize = sim::image::kDiagPackageSize;
constexpr size_t kDiagMinLength = sim::image::kDiagMinLength;
constexpr size_t kHeaderOffset = sim::image::kImageHeaderOffset;
constexpr size_t kDiagImageSumOffset = kHeaderOffset + sim::image::kHeaderImageSum;
constexpr size_t kDiagImageLengthOffset = kHeaderOffset + sim::image::kHeaderImageLength;
constexpr size_t kDiagVersionOffset = kHeaderOffset + sim::image::kHeaderVersion;

// ---- o.dat: boot block (512000 bytes, its sum word at 511996, OS version characters at 0x7CFF5)
// followed by the OS image of exactly 31 MB: it states 30 MB, carries the trailer in its sector
// 61439, and its last word (the file's last word) is the second stored value T.
constexpr size_t kBootBlockSize = sim::image::kBootBlockSize;
constexpr size_t kBootSumOffset = sim::image::kBootBlockSumOffset;
constexpr size_t kBootVersionOffset = sim::image::kBootBlockVersionOffset;
constexpr size_t kOsImageSize = sim::image::kOsCheckedLength;
constexpr size_t kOsStatedLength = sim::image::kOsImageLength;
constexpr size_t kOsPackageSize = kBootBlockSize + kOsImageSize;
constexpr size_t kOsHeaderOffset = kBootBlockSize + kHeaderOffset;
constexpr size_t kOsImageSumOffset = kOsHeaderOffset + sim::image::kHeaderImageSum;
constexpr size_t kOsImageLengthOffset = kOsHeaderOffset + sim::image::kHeaderImageLength;
constexpr size_t kOsVersionOffset = kOsHeaderOffset + sim::image::kHeaderVersion;
constexpr size_t kOsTrailerOffset = kBootBlockSize + size_t{sim::image::kOsTrailerSector} * 512;
constexpr size_t kOsSecondSumOffset = kBootBlockSize + sim::image::kOsSecondSumOffset;

// Version texts. MCU: a digit, a dot and one to three digits ("1.23" is the nibbles 1, 2, 3, 0).
// DIAG and OS: a digit, a dot and one to five digits, stored as six characters ("1.05" is "105000").
using sim::image::ParseMcuVersion;
std::optional<std::string> ParseImageVersion(std::string_view text, std::string* error);

std::optional<std::vector<uint8_t>> BuildMcuPackage(std::span<const uint8_t> firmware,
                                                    std::string_view version, std::string* error);

struct DiagInput {
    std::string version;                       // "1.05"
    std::optional<std::vector<uint8_t>> image; // 262144 to 12 MB bytes; none: generated content
    uint32_t seed = 1;                         // for generated content
    std::string model = std::string(sim::image::kModel);
};
// The stated image length is the input's size (kSampleDiagLength for generated content, which has
// data in every byte the device does not read as a field or a sum).
constexpr uint32_t kSampleDiagLength = 0x100000;
std::optional<std::vector<uint8_t>> BuildDiagPackage(const DiagInput& input, std::string* error);

struct OsInput {
    std::string version;                       // "1.05": boot block and image header
    std::optional<std::vector<uint8_t>> boot;  // exactly 512000 bytes; none: generated
    std::optional<std::vector<uint8_t>> image; // 4608 to 30 MB bytes; none: generated
    uint32_t seed = 1;
    std::string model = std::string(sim::image::kModel);
};
std::optional<std::vector<uint8_t>> BuildOsPackage(const OsInput& input, std::string* error);

// Recompute the stored sums after a caller changed bytes of a built package (test fixtures).
// m.dat: the sum at 0x37FA, closed in 0x3FFE..0x3FFF. b.dat: dwImageSum over the whole file.
// o.dat: the boot block word, dwImageSum over the 30 MB image area and T over the 1 MB after it.
void SealMcuPackage(std::span<uint8_t> package);
void SealDiagPackage(std::span<uint8_t> package);
void SealOsPackage(std::span<uint8_t> package);

} // namespace qxpkg
