// What the benchmarks run on: the sample device with a full set of update packages on its card,
// and dictionary packages of many entries for the patch list. Built with the device maker and the
// package tool's library, so the device's checks accept every package by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qxbench {

// The sample device's card: a 31 MB OS package, a 12 MB DIAG image, the MCU firmware, and a
// dictionary patch that writes `dicFiles` files of `dicBytes` bytes in all (plus the version file).
struct SampleCard {
    size_t dicFiles = 2000;
    uint64_t dicBytes = uint64_t{64} << 20;
};

// The folder of the card's packages below a device folder, and their file names in component order.
std::filesystem::path PackageFolder(const std::filesystem::path& deviceDir);
extern const char* const kPackageNames[4];

// Makes the device folder `dir` (which must not exist) with the card's packages; throws
// std::runtime_error with the reason when it cannot.
void MakeSampleDevice(const std::filesystem::path& dir, const SampleCard& card);

// Makes the sample device `dir` one that trusts the bench's maker key ("\Nand2\TRUSTED.KEYS") and
// signs each package of its card with it (FILE.sig beside FILE); throws std::runtime_error with the
// reason when it cannot.
void TrustAndSignSampleDevice(const std::filesystem::path& dir);

// A dictionary package of two patches for the patch list: the first writes `entries` files and the
// version file, the second (1.05000 to 1.10000) writes again every fourth path of the first in
// other letter case, deletes every eighth, and writes the version file again. Written to `file`.
// The install list for 1.00000 then holds entries + entries / 8 + 1 entries before the duplicates
// go. Throws std::runtime_error when it cannot be built.
void WritePatchListPackage(const std::filesystem::path& file, size_t entries);

// `n` bytes of deterministic content.
std::vector<uint8_t> Filled(size_t n, uint32_t seed);

} // namespace qxbench
