#include "tools/qxpkg/PackageBuilder.h"

#include "platform/LittleEndian.h"

#include <algorithm>

namespace qxpkg {

namespace img = sim::image;

namespace {

bool ValidModel(std::string_view model, std::string* error) {
    if (model.empty() || model.size() > img::kModelFieldSize ||
        !std::all_of(model.begin(), model.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
        *error = "model '" + std::string(model) + "' is not one to eight printable characters";
        return false;
    }
    return true;
}

std::string Bytes(size_t n) {
    return std::to_string(n) + " bytes";
}

} // namespace

std::optional<std::string> ParseImageVersion(std::string_view text, std::string* error) {
    if (!img::IsVersionText(text, 1, 5)) {
        *error =
            "version '" + std::string(text) + "' is not of the form 1.05 (a digit, a dot, 1 to 5 digits)";
        return std::nullopt;
    }
    // Drops the dot and fills up with zeros on the right: "1.05" becomes "105" and then "105000".
    // Texts that differ just in trailing zeros, such as "1.0" and "1.00", therefore store the same
    // version.
    std::string six = std::string(1, text[0]) + std::string(text.substr(2));
    six.resize(img::kImageVersionSize, '0');
    return six;
}

void SealMcuPackage(std::span<uint8_t> package) {
    // A shorter span is left unchanged; a longer one is sealed over its first 16384 bytes.
    if (package.size() >= kMcuPackageSize) {
        img::SealSelfSum16(package.first(kMcuPackageSize), kMcuSumOffset, kMcuSumAdjustOffset);
    }
}

void SealDiagPackage(std::span<uint8_t> package) {
    img::SealSelfSum32(package, kDiagImageSumOffset);
}

void SealOsPackage(std::span<uint8_t> package) {
    // The areas below lie at fixed offsets, so a package of any other size returns unsealed and
    // without notice.
    if (package.size() != kOsPackageSize) {
        return;
    }
    img::SealSelfSum32(package.first(kBootBlockSize), kBootSumOffset);
    std::span<uint8_t> image = package.subspan(kBootBlockSize);
    // The sum word's offset counts from the start of the span that is passed, not of the file: the
    // header sum word is at 0x1034 of the image, and T is at 0xFFFFC of the last 1 MB.
    img::SealSelfSum32(image.first(kOsStatedLength), kOsImageSumOffset - kBootBlockSize);
    img::SealSelfSum32(image.subspan(kOsStatedLength), kOsSecondSumOffset - kBootBlockSize - kOsStatedLength);
}

std::optional<std::vector<uint8_t>> BuildMcuPackage(std::span<const uint8_t> firmware,
                                                    std::string_view version, std::string* error) {
    auto nibbles = img::ParseMcuVersion(version, error);
    if (!nibbles) {
        return std::nullopt;
    }
    if (firmware.empty() || firmware.size() > kMcuFirmwareSize) {
        *error = "firmware is " + Bytes(firmware.size()) + "; it must be 1 to " + Bytes(kMcuFirmwareSize);
        return std::nullopt;
    }
    // A firmware that reaches 0x37F0 loses its own bytes there to the version, and those at 0x37FA
    // to the sum.
    std::vector<uint8_t> package(kMcuPackageSize, 0xFF);
    std::copy(firmware.begin(), firmware.end(), package.begin());
    package[kMcuVersionOffset] = (*nibbles)[0];
    package[kMcuVersionOffset + 1] = (*nibbles)[1];
    SealMcuPackage(package);
    return package;
}

std::optional<std::vector<uint8_t>> BuildDiagPackage(const DiagInput& input, std::string* error) {
    auto version = ParseImageVersion(input.version, error);
    if (!version || !ValidModel(input.model, error)) {
        return std::nullopt;
    }
    std::vector<uint8_t> package;
    if (input.image) {
        if (input.image->size() < kDiagMinLength || input.image->size() > kDiagPackageSize) {
            *error = "DIAG image is " + Bytes(input.image->size()) + "; it must be " + Bytes(kDiagMinLength) +
                     " to " + Bytes(kDiagPackageSize);
            return std::nullopt;
        }
        package = *input.image;
        img::WriteImageHeaderFields(package, input.model, *version, static_cast<uint32_t>(package.size()));
    } else {
        img::ImageParams params{input.model, *version, input.seed};
        package = img::BuildDiagImage(params, kSampleDiagLength);
    }
    // The bytes after the stated length are zero: the package sum and the read-back sum agree.
    package.resize(kDiagPackageSize, 0);
    SealDiagPackage(package);
    return package;
}

std::optional<std::vector<uint8_t>> BuildOsPackage(const OsInput& input, std::string* error) {
    auto version = ParseImageVersion(input.version, error);
    if (!version || !ValidModel(input.model, error)) {
        return std::nullopt;
    }
    if (input.boot && input.boot->size() != kBootBlockSize) {
        *error =
            "boot block is " + Bytes(input.boot->size()) + "; it must be exactly " + Bytes(kBootBlockSize);
        return std::nullopt;
    }
    constexpr size_t kMinImage = kHeaderOffset + img::kSectorSize;
    if (input.image && (input.image->size() < kMinImage || input.image->size() > kOsStatedLength)) {
        *error = "OS image is " + Bytes(input.image->size()) + "; it must be " + Bytes(kMinImage) + " to " +
                 Bytes(kOsStatedLength);
        return std::nullopt;
    }
    std::vector<uint8_t> package = input.boot ? *input.boot : img::BuildBootBlock(*version, input.seed);
    img::WriteBootBlockVersion(package, *version);
    if (input.image) {
        package.insert(package.end(), input.image->begin(), input.image->end());
        package.resize(kOsPackageSize, 0);
        std::span<uint8_t> image = std::span(package).subspan(kBootBlockSize);
        img::WriteImageHeaderFields(image, input.model, *version, kOsStatedLength);
        img::WriteOsTrailer(std::span(package).subspan(kOsTrailerOffset, img::kSectorSize), kOsStatedLength);
    } else {
        img::ImageParams params{input.model, *version, input.seed};
        std::vector<uint8_t> image = img::BuildOsImage(params);
        package.insert(package.end(), image.begin(), image.end());
    }
    SealOsPackage(package);
    return package;
}

} // namespace qxpkg
