#include "sim/ImageFormat.h"

#include "platform/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace sim::image {

namespace {

// The two bytes (b1, a0 + a1) that close a self-referential sum. With the stored value's low byte b0
// on both sides, Sum16 = value + extra reduces to r + a0 + a1 = 255 * b1 (mod 65536), where r is the
// sum of every other byte minus extra; some b1 in 0..255 always leaves a0 + a1 within 0..510.
struct Closure {
    uint8_t b1 = 0;
    uint8_t a0 = 0;
    uint8_t a1 = 0;
};

// Tries b1 upward until the remaining distance d fits into two bytes. For r = 1000, b1 = 4 gives
// 1020 - 1000 = 20, so a0 is 20 and a1 is 0. The limit of 510 leaves no gap: r = 65026 closes at
// b1 = 0 with d = 510, while 65025 closes at b1 = 255 with d = 0.
Closure CloseSum(uint16_t r) {
    for (uint32_t b1 = 0; b1 < 256; ++b1) {
        uint32_t d = (255 * b1 + 65536 - r) % 65536;
        if (d <= 510) {
            uint8_t a0 = static_cast<uint8_t>(std::min<uint32_t>(d, 255));
            return {static_cast<uint8_t>(b1), a0, static_cast<uint8_t>(d - a0)};
        }
    }
    return {};
}

// Text longer than width is cut and shorter text is padded: "1.23" in a width of 6 with pad '0'
// becomes "1.2300". The caller must make sure that offset + width lies inside bytes.
void PutText(std::span<uint8_t> bytes, size_t offset, size_t width, std::string_view text, uint8_t pad) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
    }
}

} // namespace

// Dropping the upper half is exact modulo 65536, even if the 32-bit sum has wrapped.
uint16_t Sum16(std::span<const uint8_t> bytes) {
    return static_cast<uint16_t>(Sum32(bytes));
}

// The size test comes first, so a span longer than one sector gives false and is never compared
// past the end of kZero.
bool IsZeroSector(std::span<const uint8_t> bytes) {
    static constexpr std::array<uint8_t, kSectorSize> kZero{};
    return bytes.size() <= kZero.size() && std::memcmp(bytes.data(), kZero.data(), bytes.size()) == 0;
}

uint32_t Sum32(std::span<const uint8_t> bytes) {
    // Images are large and mostly zero: zero sectors are passed over, the others summed eight
    // bytes at a time in four 16-bit lanes (one sector cannot overflow a lane).
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + kSectorSize <= bytes.size(); i += kSectorSize) {
        if (IsZeroSector(bytes.subspan(i, kSectorSize))) {
            continue;
        }
        uint64_t lanes = 0;
        for (size_t w = 0; w < kSectorSize; w += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i + w, 8);
            // The first term takes every second byte of the word and the second term the bytes
            // between. A word adds at most 510 to a lane, so even 128 words, 65280, would fit in
            // 16 bits.
            lanes += (word & kLanes) + ((word >> 8) & kLanes);
        }
        sum += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                     (lanes >> 48));
    }
    // The bytes after the last whole sector are added one at a time.
    for (; i < bytes.size(); ++i) {
        sum += bytes[i];
    }
    return sum;
}

void FillSeeded(std::span<uint8_t> bytes, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    // A state of zero would stay zero through every shift and XOR below and fill the buffer with
    // zeros.
    if (x == 0) {
        x = 0x6D2B79F5u;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x >> 11);
    }
}

// Makes the low 16 bits of the stored value equal to the byte sum of the whole span, its own four
// bytes included, less extra. The upper two bytes of the field only balance the sum. A field that
// does not fit leaves the span unchanged.
void SealSelfSum32(std::span<uint8_t> bytes, size_t offset, uint16_t extra) {
    if (offset + 4 > bytes.size()) {
        return;
    }
    // The field is cleared first so that rest counts only the other bytes.
    platform::WriteLe32(bytes, offset, 0);
    uint16_t rest = Sum16(bytes);
    Closure c = CloseSum(static_cast<uint16_t>(rest - extra));
    // The lowest byte appears both in the value and in the sum, so it cancels out and may be
    // anything; taking it from rest makes it vary with the content.
    bytes[offset] = static_cast<uint8_t>(rest ^ 0xA5);
    bytes[offset + 1] = c.b1;
    bytes[offset + 2] = c.a0;
    bytes[offset + 3] = c.a1;
}

// A 16-bit field has no spare bytes to balance the sum, so two bytes at adjustOffset take that
// part. Their old content is lost, and the two fields must not overlap.
void SealSelfSum16(std::span<uint8_t> bytes, size_t offset, size_t adjustOffset) {
    if (offset + 2 > bytes.size() || adjustOffset + 2 > bytes.size()) {
        return;
    }
    platform::WriteLe16(bytes, offset, 0);
    platform::WriteLe16(bytes, adjustOffset, 0);
    uint16_t rest = Sum16(bytes);
    Closure c = CloseSum(rest);
    bytes[offset] = static_cast<uint8_t>(rest ^ 0x5A);
    bytes[offset + 1] = c.b1;
    bytes[adjustOffset] = c.a0;
    bytes[adjustOffset + 1] = c.a1;
}

std::vector<uint8_t> BuildBootBlock(std::string_view osVersion, uint32_t seed) {
    std::vector<uint8_t> block(kBootBlockSize);
    FillSeeded(block, seed ^ 0xB007B007u);
    PutText(block, kBootBlockVersionOffset, kImageVersionSize, osVersion, '0');
    SealSelfSum32(block, kBootBlockSumOffset);
    return block;
}

// Replaces only the version text. The stored sum is not recomputed here, so a caller that needs it
// to match has to seal the block again.
void WriteBootBlockVersion(std::span<uint8_t> block, std::string_view osVersion) {
    if (block.size() >= kBootBlockVersionOffset + kImageVersionSize) {
        PutText(block, kBootBlockVersionOffset, kImageVersionSize, osVersion, '0');
    }
}

// Writes the signature, model, version and length and leaves the rest of the header sector alone,
// the sum field included.
void WriteImageHeaderFields(std::span<uint8_t> image, std::string_view model, std::string_view version,
                            uint32_t imageLength) {
    if (image.size() < kImageHeaderOffset + kSectorSize) {
        return;
    }
    std::span<uint8_t> header = image.subspan(kImageHeaderOffset, kSectorSize);
    PutText(header, kHeaderSignature, kImageSignature.size(), kImageSignature, 0);
    PutText(header, kHeaderModel, kModelFieldSize, model, ' ');
    PutText(header, kHeaderVersion, kImageVersionSize, version, '0');
    platform::WriteLe32(header, kHeaderImageLength, imageLength);
}

void WriteImageHeader(std::span<uint8_t> image, std::string_view model, std::string_view version,
                      uint32_t imageLength) {
    if (image.size() < kImageHeaderOffset + kSectorSize) {
        return;
    }
    std::span<uint8_t> header = image.subspan(kImageHeaderOffset, kSectorSize);
    // Clearing the sector removes any seeded bytes that reached into the header, so that fields
    // not written here read as zero.
    std::fill(header.begin(), header.end(), uint8_t{0});
    WriteImageHeaderFields(image, model, version, imageLength);
}

std::vector<uint8_t> BuildDiagImage(const ImageParams& params, uint32_t length) {
    std::vector<uint8_t> image(std::max<uint32_t>(length, kImageHeaderOffset + kSectorSize));
    FillSeeded(std::span(image).first(std::min(params.dataBytes, image.size())), params.seed ^ 0xD1A6D1A6u);
    WriteImageHeaderFields(image, params.model, params.version, static_cast<uint32_t>(image.size()));
    SealSelfSum32(image, kImageHeaderOffset + kHeaderImageSum);
    return image;
}

void WriteOsTrailer(std::span<uint8_t> sector, uint32_t imageLength) {
    if (sector.size() < kSectorSize) {
        return;
    }
    PutText(sector, kTrailerMarker, kTrailerMarkerText.size(), kTrailerMarkerText, 0);
    platform::WriteLe32(sector, kTrailerLength, imageLength);
}

std::vector<uint8_t> BuildOsImage(const ImageParams& params) {
    std::vector<uint8_t> image(kOsCheckedLength);
    FillSeeded(std::span(image).first(std::min<size_t>(params.dataBytes, image.size())),
               params.seed ^ 0x05050505u);
    WriteImageHeaderFields(image, params.model, params.version, kOsImageLength);
    WriteOsTrailer(std::span(image).subspan(size_t{kOsTrailerSector} * kSectorSize, kSectorSize),
                   kOsImageLength);
    std::span<uint8_t> area = std::span(image).first(kOsImageLength);
    std::span<uint8_t> after = std::span(image).subspan(kOsImageLength);
    SealSelfSum32(area, kImageHeaderOffset + kHeaderImageSum);
    SealSelfSum32(after, kOsSecondSumOffset - kOsImageLength);
    return image;
}

std::vector<uint8_t> BuildVersionRecord(std::string_view dicVersion, std::string_view model,
                                        std::string_view pkgPrefix, std::string_view pkgFolder) {
    std::vector<uint8_t> record(kVersionRecordSize, ' ');
    PutText(record, kRecordDicVersion, kDicVersionSize, dicVersion, '0');
    PutText(record, kRecordName, kModelFieldSize, model, ' ');
    PutText(record, kRecordPkgPrefix, kRecordPkgPrefixSize, pkgPrefix, ' ');
    PutText(record, kRecordPkgFolder, kRecordPkgFolderSize, pkgFolder, ' ');
    // The record ends in CR LF like a line of text, and these two bytes are written last so that
    // no field can cover them.
    record[kVersionRecordSize - 2] = '\r';
    record[kVersionRecordSize - 1] = '\n';
    return record;
}

// Stores the sum and its complement, for example 0x1234 and 0xEDCB. The record must hold
// kConfigRecordSize bytes and both fields, as nothing is checked here.
void SealConfigRecord(std::span<uint8_t> record) {
    uint16_t sum = Sum16(record.first(kConfigRecordSize));
    platform::WriteLe16(record, kConfigSum, sum);
    platform::WriteLe16(record, kConfigSumInv, static_cast<uint16_t>(0xFFFF - sum));
}

std::array<uint8_t, kSectorSize> BuildConfigRecord(const TouchCalibration& calibration, uint32_t seed) {
    std::array<uint8_t, kSectorSize> record{};
    FillSeeded(record, seed ^ 0xC0F16000u);
    platform::WriteLe32(record, kConfigSize, kConfigRecordSize);
    platform::WriteLe32(record, kConfigMagic, kConfigMagicValue);
    for (size_t i = 0; i < calibration.size(); ++i) {
        platform::WriteLe16(record, kConfigTouchCal + 2 * i, static_cast<uint16_t>(calibration[i]));
    }
    SealConfigRecord(record);
    return record;
}

std::array<uint8_t, kSectorSize> BuildConfigRecord2(uint32_t seed) {
    std::array<uint8_t, kSectorSize> record{};
    FillSeeded(record, seed ^ 0xC0F16001u);
    platform::WriteLe32(record, 0, kConfigMagicValue);
    return record;
}

void SealSystemBox(std::span<uint8_t> file) {
    if (file.size() < kSystemBoxSumInv + 2) {
        return;
    }
    // The two sum fields add up to 510 whenever the second is the complement of the first.
    uint32_t others = Sum32(file) - Sum32(file.subspan(kSystemBoxSum, 4));
    // If the other bytes add up to 1000, the sum is 1510, or 0x05E6, and its complement 0xFA19.
    // Those four bytes add 230 + 5 + 25 + 250 = 510, so the whole file sums to the stored 1510.
    uint16_t sum = static_cast<uint16_t>(others + 510);
    platform::WriteLe16(file, kSystemBoxSum, sum);
    platform::WriteLe16(file, kSystemBoxSumInv, static_cast<uint16_t>(0xFFFF - sum));
}

// Any size is accepted: a field beyond the end is left out, and a file too short for the sums
// stays unsealed.
std::vector<uint8_t> BuildSystemBox(uint8_t openning, uint8_t kido, size_t size, uint32_t seed) {
    std::vector<uint8_t> file(size);
    FillSeeded(file, seed ^ 0x5B0C5B0Cu);
    if (size > kSystemBoxOpenning) {
        file[kSystemBoxOpenning] = openning;
    }
    if (size > kSystemBoxKido) {
        file[kSystemBoxKido] = kido;
    }
    SealSystemBox(file);
    return file;
}

std::vector<uint8_t> BuildMcuPackage(uint8_t versionHigh, uint8_t versionLow, uint32_t seed) {
    std::vector<uint8_t> package(kMcuPackageSize);
    FillSeeded(package, seed ^ 0x3C003C00u);
    // Unused firmware flash stays erased; the updater skips such blocks.
    std::fill(package.begin() + 0x3400, package.begin() + 0x37C0, uint8_t{0xFF});
    package[kMcuVersionOffset] = versionHigh;
    package[kMcuVersionOffset + 1] = versionLow;
    // The last two bytes of the package balance the sum, so whatever the seed put there is
    // replaced.
    SealSelfSum16(package, kMcuSumOffset, kMcuPackageSize - 2);
    return package;
}

std::vector<uint8_t> BuildMcuLoader(uint32_t seed) {
    std::vector<uint8_t> loader(kMcuLoaderSize);
    FillSeeded(loader, seed ^ 0x10ADE500u);
    return loader;
}

std::array<uint8_t, kSectorSize> BuildMbr(const std::array<PartitionEntry, 4>& entries) {
    std::array<uint8_t, kSectorSize> mbr{};
    for (size_t i = 0; i < entries.size(); ++i) {
        const PartitionEntry& e = entries[i];
        // An unused slot stays all zero, which marks it as empty in a partition table.
        if (e.type == 0) {
            continue;
        }
        std::span<uint8_t> entry = std::span(mbr).subspan(kMbrTable + i * kMbrEntrySize, kMbrEntrySize);
        // Cylinder/head/sector fields say "beyond CHS addressing": only the sector numbers count.
        entry[1] = entry[5] = 0xFE;
        entry[2] = entry[3] = entry[6] = entry[7] = 0xFF;
        entry[kMbrEntryType] = e.type;
        platform::WriteLe32(entry, kMbrEntryFirst, e.first);
        platform::WriteLe32(entry, kMbrEntryCount, e.count);
    }
    mbr[kMbrSignature] = 0x55;
    mbr[kMbrSignature + 1] = 0xAA;
    return mbr;
}

// Accepts one digit, a dot and then minDigits to maxDigits digits. The size test runs first and
// guarantees that text[0] and text[1] exist.
bool IsVersionText(std::string_view text, size_t minDigits, size_t maxDigits) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return text.size() >= 2 + minDigits && text.size() <= 2 + maxDigits && digit(text[0]) && text[1] == '.' &&
           std::all_of(text.begin() + 2, text.end(), digit);
}

std::optional<std::array<uint8_t, 2>> ParseMcuVersion(std::string_view text, std::string* error) {
    if (!IsVersionText(text, 1, 3)) {
        *error =
            "MCU version '" + std::string(text) + "' is not of the form 1.23 (a digit, a dot, 1 to 3 digits)";
        return std::nullopt;
    }
    // Each digit takes four bits, and missing ones stay zero: "1.23" gives 0x12 0x30 and "1.234"
    // gives 0x12 0x34. "1.2" and "1.20" therefore give the same bytes.
    std::array<uint8_t, 4> nibbles{};
    nibbles[0] = static_cast<uint8_t>(text[0] - '0');
    for (size_t i = 2; i < text.size(); ++i) {
        nibbles[i - 1] = static_cast<uint8_t>(text[i] - '0');
    }
    return std::array<uint8_t, 2>{static_cast<uint8_t>((nibbles[0] << 4) | nibbles[1]),
                                  static_cast<uint8_t>((nibbles[2] << 4) | nibbles[3])};
}

// An empty name passes. The error text is written only on failure, and the pointer must then be
// valid.
bool ValidPackageName(std::string_view text, size_t maxSize, std::string_view what, std::string* error) {
    if (text.size() > maxSize) {
        *error = std::string(what) + " '" + std::string(text) + "' is longer than " +
                 std::to_string(maxSize) + " characters";
        return false;
    }
    for (char c : text) {
        // Bytes above 0x7F are refused whether char is signed or not: they are either negative,
        // and so below a blank, or greater than '~'.
        if (c <= ' ' || c > '~' || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            *error = std::string(what) + " '" + std::string(text) +
                     "' may hold only printable ASCII characters without blanks or \\/:*?\"<>|";
            return false;
        }
    }
    return true;
}

} // namespace sim::image
