#include "tools/qxpkg/PackageBuilder.h"

#include "platform/LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qxpkg {
namespace {

using platform::ReadLe16;
using platform::ReadLe32;
using sim::image::Sum16;

// The same size and seed must give the same bytes, so a test can keep its own copy of the input
// and compare the package with it.
std::vector<uint8_t> Seeded(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    sim::image::FillSeeded(bytes, seed);
    return bytes;
}

std::string Text(std::span<const uint8_t> bytes, size_t offset, size_t size) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + size);
}

// True when `built` holds `input` at `at`, except in the [from, to) ranges that the tool owns.
bool KeptExcept(std::span<const uint8_t> built, size_t at, std::span<const uint8_t> input,
                const std::vector<std::pair<size_t, size_t>>& owned) {
    // Owned ranges are copied from the package into the expectation, which makes them equal by
    // construction; a range beyond a short input is clipped to the input's size. The caller makes
    // sure that `built` reaches at least to at + input.size().
    std::vector<uint8_t> expected(input.begin(), input.end());
    for (auto [from, to] : owned) {
        for (size_t i = from; i < std::min(to, expected.size()); ++i) {
            expected[i] = built[at + i];
        }
    }
    return std::equal(expected.begin(), expected.end(), built.begin() + at);
}

// An empty span counts as zero, which the cases need where the input fills the whole area and no
// padding is left.
bool Zero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The header fields the tool writes into an image that brings its own header sector.
const std::vector<std::pair<size_t, size_t>> kHeaderFields = {
    {0x1000, 0x1005}, {0x1008, 0x1010}, {0x1011, 0x1017}, {0x1030, 0x1038}};

TEST(McuPackage, VersionTextsBecomeFourNibbles) {
    // Missing digits become zero nibbles on the right: "1.2" gives 1, 2, 0, 0 and so 0x12 0x00,
    // while "0.005" gives 0x00 0x05.
    struct Case {
        const char* text;
        uint8_t high;
        uint8_t low;
    } cases[] = {{"1.23", 0x12, 0x30}, {"1.234", 0x12, 0x34}, {"1.0", 0x10, 0x00},
                 {"1.2", 0x12, 0x00},  {"9.999", 0x99, 0x99}, {"0.005", 0x00, 0x05}};
    for (const Case& c : cases) {
        std::string error;
        auto package = BuildMcuPackage(Seeded(100, 1), c.text, &error);
        ASSERT_TRUE(package) << c.text << ": " << error;
        EXPECT_EQ((*package)[0x37F0], c.high) << c.text;
        EXPECT_EQ((*package)[0x37F1], c.low) << c.text;
    }
}

TEST(McuPackage, KeepsTheFirmwareAndClosesTheSumOutsideIt) {
    // 0x37F0 ends just before the version bytes, and the full size runs across both the version
    // and the sum word, so the owned ranges are tested with and without firmware under them.
    for (size_t size : {size_t{1}, size_t{100}, size_t{0x37F0}, kMcuFirmwareSize}) {
        std::vector<uint8_t> firmware = Seeded(size, 7);
        std::string error;
        auto package = BuildMcuPackage(firmware, "1.23", &error);
        ASSERT_TRUE(package) << error;
        ASSERT_EQ(package->size(), kMcuPackageSize);
        EXPECT_TRUE(KeptExcept(*package, 0, firmware, {{0x37F0, 0x37F2}, {0x37FA, 0x37FC}})) << size;
        // Erased flash after a short firmware, so that the updater skips those blocks.
        for (size_t i = size; i < kMcuFirmwareSize; ++i) {
            // The version and the sum word are written even when the firmware ends before them, so
            // they are exempt from the 0xFF check.
            if ((i < 0x37F0 || i > 0x37F1) && (i < 0x37FA || i > 0x37FB)) {
                ASSERT_EQ((*package)[i], 0xFF) << size << " at " << i;
            }
        }
        // The last two bytes are left out because they take whatever value closes the sum.
        EXPECT_TRUE(std::all_of(package->begin() + kMcuFirmwareSize, package->end() - 2,
                                [](uint8_t b) { return b == 0xFF; }));
        // The sum runs over the sum word itself as well, so this holds only if the two closing
        // bytes were set to match.
        EXPECT_EQ(Sum16(*package), ReadLe16(*package, kMcuSumOffset)) << size;
    }
}

TEST(McuPackage, RefusesWhatTheFormatCannotHold) {
    struct Case {
        size_t size;
        const char* version;
        const char* error;
    } cases[] = {{0, "1.23", "firmware is 0 bytes"},
                 {kMcuFirmwareSize + 1, "1.23", "firmware is 14337 bytes"},
                 {100, "1.2345", "MCU version '1.2345'"},
                 {100, "12.3", "MCU version"},
                 {100, "1,23", "MCU version"},
                 {100, "1.", "MCU version"},
                 {100, "", "MCU version"},
                 {100, "1.2a", "MCU version"}};
    // Each text is only the start or a part of the message, so the rest of the wording can change
    // without breaking the test.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(BuildMcuPackage(Seeded(c.size, 1), c.version, &error)) << c.version;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(DiagPackage, ImageInputKeepsItsBytesAndBothSumsAgree) {
    // Lowest size, a size that is no multiple of 512, and a full package without padding.
    for (size_t size : {kDiagMinLength, size_t{300001}, kDiagPackageSize}) {
        std::vector<uint8_t> image = Seeded(size, 3);
        std::string error;
        DiagInput input;
        input.version = "1.05";
        input.image = image;
        auto package = BuildDiagPackage(input, &error);
        ASSERT_TRUE(package) << error;
        ASSERT_EQ(package->size(), kDiagPackageSize);
        // The header ranges have gaps, for example 0x1005..0x1007 and 0x1010, and the input's
        // bytes in those gaps must survive.
        EXPECT_TRUE(KeptExcept(*package, 0, image, kHeaderFields)) << size;
        EXPECT_TRUE(Zero(std::span(*package).subspan(size))) << size;
        EXPECT_EQ(Text(*package, 0x1000, 5), "TALVO");
        EXPECT_EQ(Text(*package, 0x1008, 8), "QX-TM5  ");
        EXPECT_EQ(Text(*package, 0x1011, 6), "105000");
        // The stated length is the input's size, not the padded 12 MB.
        EXPECT_EQ(ReadLe32(*package, 0x1030), size);
        // Only the low half of the 32-bit word is compared; the high half is what closes the sum
        // and may hold any value.
        uint16_t stored = ReadLe16(*package, 0x1034);
        EXPECT_EQ(Sum16(*package), stored) << size;
        // The read-back covers whole sectors: 300001 bytes round up to 586 * 512 = 300032. The 31
        // extra bytes are padding zeros, so the sum stays the same.
        EXPECT_EQ(Sum16(std::span(*package).first((size + 511) / 512 * 512)), stored) << size;
    }
}

TEST(DiagPackage, GeneratedContentAndVersionTexts) {
    struct Case {
        const char* text;
        const char* stored;
    } cases[] = {{"1.05", "105000"}, {"1.0", "100000"}, {"2.12345", "212345"}};
    for (const Case& c : cases) {
        std::string error;
        DiagInput input;
        input.version = c.text;
        auto package = BuildDiagPackage(input, &error);
        ASSERT_TRUE(package) << error;
        EXPECT_EQ(Text(*package, 0x1011, 6), c.stored);
        EXPECT_EQ(ReadLe32(*package, 0x1030), 0x100000u);
        EXPECT_EQ(Sum16(*package), ReadLe16(*package, 0x1034));
    }
}

TEST(DiagPackage, RefusesWrongSizesAndVersions) {
    struct Case {
        size_t size; // 0: generated
        const char* version;
        const char* error;
    } cases[] = {{kDiagMinLength - 1, "1.05", "DIAG image is 262143 bytes"},
                 {kDiagPackageSize + 1, "1.05", "DIAG image is 12582913 bytes"},
                 {0, "1.050000", "version '1.050000'"},
                 {0, "a.05", "version"},
                 {0, "105", "version"}};
    for (const Case& c : cases) {
        DiagInput input;
        input.version = c.version;
        // Size 0 leaves the image unset, so the build gets past the size check and the version
        // alone can be the reason for the refusal.
        if (c.size != 0) {
            input.image = std::vector<uint8_t>(c.size);
        }
        std::string error;
        EXPECT_FALSE(BuildDiagPackage(input, &error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The three stored values of o.dat and the sums the device checks against them.
void ExpectOsSums(const std::vector<uint8_t>& package) {
    // A failed ASSERT leaves just this helper, not the calling test, but it does prevent the reads
    // below from running past a short package.
    ASSERT_EQ(package.size(), kOsPackageSize);
    std::span<const uint8_t> boot = std::span(package).first(kBootBlockSize);
    std::span<const uint8_t> image = std::span(package).subspan(kBootBlockSize);
    uint16_t a = ReadLe16(package, 0x7CFFC);
    uint16_t h = ReadLe16(package, 0x7E034);
    uint16_t t = ReadLe16(package, package.size() - 4);
    // The same word is reached from the file's end and from the image's start, which proves that
    // the image is exactly 31 MB long.
    EXPECT_EQ(ReadLe16(image, 0x1EFFFFC), t);
    EXPECT_EQ(Sum16(boot), a);
    // The header word covers the first 30 MB and T the last 1 MB, so their sum covers the image.
    // The cast drops the carry: 0xF000 + 0x2000 is 0x11000 and must compare as 0x1000.
    EXPECT_EQ(Sum16(image), static_cast<uint16_t>(h + t));
    EXPECT_EQ(Sum16(package), static_cast<uint16_t>(a + h + t));
    EXPECT_EQ(ReadLe32(image, 0x1030), 0x1E00000u);
    // Sector 61439 is the last one of the 30 MB, and the trailer takes its final 12 bytes: 8 for
    // the marker and 4 for the length.
    EXPECT_EQ(Text(image, 61439 * 512 + 500, 8), "06732754");
    EXPECT_EQ(ReadLe32(image, 61439 * 512 + 508), 0x1E00000u);
}

TEST(OsPackage, GeneratedPackageCarriesVersionsTrailerAndSums) {
    std::string error;
    OsInput input;
    input.version = "1.06";
    auto package = BuildOsPackage(input, &error);
    ASSERT_TRUE(package) << error;
    ExpectOsSums(*package);
    EXPECT_EQ(Text(*package, 0x7CFF5, 6), "106000");
    EXPECT_EQ(Text(*package, 0x7E011, 6), "106000");
}

TEST(OsPackage, InputsKeepTheirBytes) {
    struct Case {
        // The smallest image, one that ends inside a sector, and one that fills the 30 MB and so
        // has its last 12 bytes replaced by the trailer.
        size_t imageSize;
    } cases[] = {{kHeaderOffset + 512}, {0x100001}, {kOsStatedLength}};
    std::vector<uint8_t> boot = Seeded(kBootBlockSize, 11);
    for (const Case& c : cases) {
        std::vector<uint8_t> image = Seeded(c.imageSize, 12);
        OsInput input;
        input.version = "1.05432";
        input.boot = boot;
        input.image = image;
        std::string error;
        auto package = BuildOsPackage(input, &error);
        ASSERT_TRUE(package) << error;
        ExpectOsSums(*package);
        // The version ends at 0x7CFFB and the sum word starts at 0x7CFFC, so the single byte
        // between them must stay as it was in the input.
        EXPECT_TRUE(KeptExcept(*package, 0, boot, {{0x7CFF5, 0x7CFFB}, {511996, 512000}}));
        std::vector<std::pair<size_t, size_t>> owned = kHeaderFields;
        // These offsets count from the image's start, like kHeaderFields, because KeptExcept adds
        // kBootBlockSize itself.
        owned.emplace_back(61439 * 512 + 500, 61439 * 512 + 512);
        EXPECT_TRUE(KeptExcept(*package, kBootBlockSize, image, owned)) << c.imageSize;
        // Zero up to the 30 MB image end (but the trailer), and after it up to the last word.
        std::span<const uint8_t> rest = std::span(*package).subspan(kBootBlockSize + c.imageSize);
        size_t trailerEnd = 61439 * 512 + 512;
        // For the 30 MB image the subtraction below would be 31457268 - 31457280 and wrap around
        // as an unsigned value, so that case is skipped; it has no padding before the trailer
        // anyway.
        if (c.imageSize < trailerEnd - 12) {
            EXPECT_TRUE(Zero(rest.first(61439 * 512 + 500 - c.imageSize)));
        }
        // The last four bytes hold T and are left out.
        EXPECT_TRUE(Zero(std::span(*package).subspan(kBootBlockSize + kOsStatedLength, 0x100000 - 4)));
        EXPECT_EQ(Text(*package, 0x7CFF5, 6), "105432");
    }
}

TEST(OsPackage, RefusesWrongSizesAndVersions) {
    struct Case {
        size_t bootSize; // 0: generated
        size_t imageSize;
        const char* version;
        const char* error;
    } cases[] = {{kBootBlockSize - 1, 0, "1.05", "boot block is 511999 bytes"},
                 {kBootBlockSize + 1, 0, "1.05", "boot block is 512001 bytes"},
                 {0, kHeaderOffset + 511, "1.05", "OS image is 4607 bytes"},
                 {0, kOsStatedLength + 1, "1.05", "OS image is 31457281 bytes"},
                 {0, 0, "1.0.5", "version '1.0.5'"}};
    // A size of 0 selects generated content for that part, so each case has a single reason to be
    // refused.
    for (const Case& c : cases) {
        OsInput input;
        input.version = c.version;
        if (c.bootSize != 0) {
            input.boot = std::vector<uint8_t>(c.bootSize);
        }
        if (c.imageSize != 0) {
            input.image = std::vector<uint8_t>(c.imageSize);
        }
        std::string error;
        EXPECT_FALSE(BuildOsPackage(input, &error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The header's model field holds one to eight printable characters; anything else is refused
// rather than cut or padded into a field the device would not recognise.
TEST(ImagePackages, RefuseAModelTheHeaderCannotHold) {
    for (const char* model : {"", "QX-TM5  X", "QX\tTM5", "QX-TM5\n"}) {
        std::string error;
        DiagInput diag{"1.05", std::nullopt, 1, model};
        EXPECT_FALSE(BuildDiagPackage(diag, &error)) << "b.dat, model '" << model << "'";
        EXPECT_NE(error.find("model '"), std::string::npos) << error;
        error.clear();
        OsInput os{"1.05", std::nullopt, std::nullopt, 1, model};
        EXPECT_FALSE(BuildOsPackage(os, &error)) << "o.dat, model '" << model << "'";
        EXPECT_NE(error.find("model '"), std::string::npos) << error;
    }
}

// What is not given is made from the seed: the same seed gives the same package, another seed
// other contents.
TEST(ImagePackages, GeneratedContentFollowsTheSeed) {
    std::string error;
    auto diag = [&](uint32_t seed) { return *BuildDiagPackage({"1.05", std::nullopt, seed}, &error); };
    auto os = [&](uint32_t seed) {
        return *BuildOsPackage({"1.05", std::nullopt, std::nullopt, seed}, &error);
    };
    EXPECT_EQ(diag(7), diag(7));
    EXPECT_NE(diag(7), diag(8));
    std::vector<uint8_t> os7 = os(7);
    std::vector<uint8_t> os8 = os(8);
    EXPECT_FALSE(std::equal(os7.begin(), os7.begin() + kBootBlockSize, os8.begin())) << "boot block";
    EXPECT_FALSE(std::equal(os7.begin() + kBootBlockSize, os7.end(), os8.begin() + kBootBlockSize))
        << "OS image";
    EXPECT_EQ(os7, os(7));
}

// A fixture that changes bytes and seals again gets every sum right, over exactly the bytes each
// check of the device covers.
TEST(PackageSeals, EverySumHoldsAgainAfterAChange) {
    std::string error;
    std::vector<uint8_t> mcu = *BuildMcuPackage(Seeded(9000, 2), "1.23", &error);
    // Bytes after the first 16384 are not the device's: they stay out of the sum.
    mcu.resize(20000, 0x55);
    mcu[100] ^= 0x81;
    mcu[0x3900] ^= 0x42;
    SealMcuPackage(mcu);
    EXPECT_EQ(Sum16(std::span(mcu).first(kMcuPackageSize)), ReadLe16(mcu, kMcuSumOffset));

    std::vector<uint8_t> diag = *BuildDiagPackage({"1.05", std::nullopt, 2}, &error);
    diag[0x2000] ^= 0x18;
    SealDiagPackage(diag);
    EXPECT_EQ(Sum16(diag), ReadLe16(diag, 0x1034));
    EXPECT_EQ(Sum16(std::span(diag).first(0x100000)), ReadLe16(diag, 0x1034));

    // One byte in the boot block, one in the 30 MB image area and one in the megabyte after it.
    std::vector<uint8_t> os = *BuildOsPackage({"1.05", std::nullopt, std::nullopt, 2}, &error);
    for (size_t at : {size_t{0x1000}, kBootBlockSize + 0x300000, kBootBlockSize + kOsStatedLength + 0x1000}) {
        os[at] ^= 0x24;
    }
    SealOsPackage(os);
    ExpectOsSums(os);
}

} // namespace
} // namespace qxpkg
