#include "sim/ImageFormat.h"

#include "platform/LittleEndian.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::image {
namespace {

using platform::ReadLe16;
using platform::ReadLe32;

// The range is not checked: offset + size must not pass the end of the bytes.
std::string Text(std::span<const uint8_t> bytes, size_t offset, size_t size) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + size);
}

TEST(ImageFormat, SelfSumsCloseForAnyContent) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::vector<uint8_t> bytes(100 + seed);
        FillSeeded(bytes, seed);
        // The product passes 16 bits from seed 68 on (68 * 977 = 66436, kept as 900), so wrapped
        // extras are covered too.
        uint16_t extra = static_cast<uint16_t>(seed * 977);
        SealSelfSum32(bytes, 40, extra);
        EXPECT_EQ(Sum16(bytes), static_cast<uint16_t>(ReadLe16(bytes, 40) + extra)) << seed;
        // This seal rewrites bytes 10, 11 and the last two, which shifts the total, so the 32-bit
        // relation has to be checked before it.
        SealSelfSum16(bytes, 10, bytes.size() - 2);
        EXPECT_EQ(Sum16(bytes), ReadLe16(bytes, 10)) << seed;
    }
}

TEST(ImageFormat, SealsLeaveShortBuffersAlone) {
    // Six bytes are too few for both calls: a 32-bit value at 4 would need bytes 4 to 7, and
    // adjusting bytes at 5 would need 5 and 6.
    std::vector<uint8_t> bytes(6, 0x11);
    SealSelfSum32(bytes, 4);
    SealSelfSum16(bytes, 0, 5);
    EXPECT_EQ(bytes, std::vector<uint8_t>(6, 0x11));
}

TEST(ImageFormat, BootBlockCarriesItsSumAndTheOsVersion) {
    std::vector<uint8_t> block = BuildBootBlock("105000", 7);
    ASSERT_EQ(block.size(), 512000u);
    EXPECT_EQ(Sum16(block), static_cast<uint16_t>(ReadLe32(block, 511996)));
    // 0x7CFF5 is 511989, so the six characters end at 511994, just short of the sum at 511996.
    EXPECT_EQ(Text(block, 0x7CFF5, 3), "105");
    EXPECT_EQ(Text(block, 0x7CFF5, 6), "105000");
    EXPECT_NE(BuildBootBlock("105000", 8), block);
}

TEST(ImageFormat, DiagImageHeaderAndSum) {
    // The seeded part (0x100000 bytes) is longer than the 300000-byte image, so the builder has to
    // stop the filler at the image's end.
    ImageParams params{"QX-TM5 ", "104321", 3, 0x100000};
    std::vector<uint8_t> image = BuildDiagImage(params, 300000);
    ASSERT_EQ(image.size(), 300000u);
    std::span<const uint8_t> header = std::span(image).subspan(4096, 512);
    EXPECT_EQ(Text(header, 0, 5), "TALVO");
    EXPECT_EQ(Text(header, 8, 8), "QX-TM5  ");
    EXPECT_EQ(Text(header, 17, 6), "104321");
    EXPECT_EQ(ReadLe32(header, 0x30), 300000u);
    EXPECT_EQ(Sum16(image), ReadLe16(image, 4148));
    // B.DAT is the image padded with zeros to 12 MB: the same sum.
    image.resize(kDiagPackageSize);
    EXPECT_EQ(Sum16(image), ReadLe16(image, 0x1034));
}

TEST(ImageFormat, OsImageSumsTrailerAndLength) {
    ImageParams params{"QX-TM5 ", "106000", 5, 0x40000};
    std::vector<uint8_t> image = BuildOsImage(params);
    ASSERT_EQ(image.size(), 0x1F00000u);
    EXPECT_EQ(ReadLe32(image, 4096 + 0x30), 0x1E00000u);
    EXPECT_EQ(Text(image, 4096 + 17, 6), "106000");
    uint16_t h = ReadLe16(image, 4148);
    uint16_t t = ReadLe16(image, 0x1EFFFFC);
    EXPECT_EQ(Sum16(image), static_cast<uint16_t>(h + t));
    // With the total equal to h + t, this also proves that the last 1 MB sums to t.
    EXPECT_EQ(Sum16(std::span(image).first(0x1E00000)), h);
    std::span<const uint8_t> trailer = std::span(image).subspan(61439 * 512, 512);
    EXPECT_EQ(Text(trailer, 500, 8), "06732754");
    EXPECT_EQ(ReadLe32(trailer, 508), 0x1E00000u);
    // O.DAT = boot block + OS image: its byte sum is A + B + C (boot sum, header sum, last word).
    std::vector<uint8_t> boot = BuildBootBlock("106000", 5);
    // Byte sums modulo 65536 add up across joined pieces, so the two parts need not be copied into
    // one buffer.
    uint16_t total = static_cast<uint16_t>(Sum16(boot) + Sum16(image));
    EXPECT_EQ(total, static_cast<uint16_t>(ReadLe16(boot, 511996) + h + ReadLe16(image, image.size() - 4)));
}

// A real image carries data in every byte the device does not read as a field or a sum: the sample
// images leave no sector of zeros, nor the bytes of the header and the trailer sector around their
// fields.
TEST(ImageFormat, ImagesCarryDataWhereTheDeviceDoesNotLook) {
    ImageParams params;
    std::vector<uint8_t> os = BuildOsImage(params);
    std::vector<uint8_t> diag = BuildDiagImage(params, 0x100000);
    for (const std::vector<uint8_t>* image : {&os, &diag}) {
        for (size_t at = 0; at < image->size(); at += kSectorSize) {
            ASSERT_FALSE(IsZeroSector(std::span(*image).subspan(at, kSectorSize)))
                << "sector " << at / kSectorSize;
        }
        std::span<const uint8_t> header = std::span(*image).subspan(kImageHeaderOffset, kSectorSize);
        EXPECT_EQ(Text(header, kHeaderSignature, 5), "TALVO");
        EXPECT_FALSE(IsZeroSector(header.subspan(kHeaderVersion + kImageVersionSize, 25)));
        EXPECT_FALSE(IsZeroSector(header.subspan(kHeaderImageSum + 4)));
    }
    std::span<const uint8_t> trailer =
        std::span(os).subspan(size_t{kOsTrailerSector} * kSectorSize, kSectorSize);
    EXPECT_EQ(Text(trailer, kTrailerMarker, 8), kTrailerMarkerText);
    EXPECT_FALSE(IsZeroSector(trailer.first(kTrailerMarker)));
    // A fixture can still ask for an image that is zero after its first bytes.
    params.dataBytes = 0x10000;
    std::vector<uint8_t> fixture = BuildDiagImage(params, 0x100000);
    EXPECT_TRUE(IsZeroSector(std::span(fixture).subspan(0x20000, kSectorSize)));
}

TEST(ImageFormat, VersionRecordFieldsAreBlankPadded) {
    std::vector<uint8_t> r = BuildVersionRecord("1.02000", "QX-TM5 ", "TM5_", "QXTM5");
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(Text(r, 0, 7), "1.02000");
    EXPECT_EQ(Text(r, 10, 8), "QX-TM5  ");
    EXPECT_EQ(Text(r, 20, 16), "TM5_            ");
    EXPECT_EQ(Text(r, 38, 8), "QXTM5   ");
}

TEST(ImageFormat, ConfigSectorsAreValid) {
    std::array<uint8_t, 512> r = BuildConfigRecord({1, 2, 3, -4, 5, 6}, 9);
    EXPECT_EQ(ReadLe32(r, 0), 320u);
    EXPECT_EQ(ReadLe32(r, 4), 0x3037u);
    EXPECT_EQ(static_cast<int16_t>(ReadLe16(r, 24 + 6)), -4);
    // Here the sum fields lie outside the summed bytes, unlike the sums of the other images.
    uint16_t sum = Sum16(std::span(r).first(320));
    EXPECT_EQ(ReadLe16(r, 320), sum);
    EXPECT_EQ(ReadLe16(r, 322), 0xFFFF - sum);
    EXPECT_EQ(ReadLe32(BuildConfigRecord2(9), 0), 0x3037u);
}

TEST(ImageFormat, SystemBoxSumCoversTheWholeFile) {
    std::vector<uint8_t> f = BuildSystemBox(1, 5, 200, 4);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[52], 5);
    EXPECT_EQ(Sum16(f), ReadLe16(f, 2));
    // A 16-bit value and its inverse always add 510 to a byte sum (0x1234 and 0xEDCB: 18 + 52 +
    // 237 + 203), so the sum can include both fields.
    EXPECT_EQ(ReadLe16(f, 4), 0xFFFF - ReadLe16(f, 2));
    // Any length: the fields that the file reaches, the sum when it holds both sum fields.
    std::vector<uint8_t> noKido = BuildSystemBox(1, 5, 52, 4);
    ASSERT_EQ(noKido.size(), 52u);
    EXPECT_EQ(noKido[0], 1);
    EXPECT_EQ(Sum16(noKido), ReadLe16(noKido, 2));
    // Bytes 0 to 5 are left out because the sum fields there depend on the file's length.
    EXPECT_EQ(std::vector<uint8_t>(noKido.begin() + 6, noKido.end()),
              std::vector<uint8_t>(f.begin() + 6, f.begin() + 52))
        << "the same filler as a longer file";
    EXPECT_EQ(BuildSystemBox(1, 5, 53, 4)[52], 5);
    std::vector<uint8_t> tiny = BuildSystemBox(1, 5, 3, 4);
    ASSERT_EQ(tiny.size(), 3u);
    EXPECT_EQ(tiny[0], 1);
    EXPECT_EQ(tiny[1], f[1]) << "no sum fields to seal";
    std::vector<uint8_t> five = BuildSystemBox(1, 5, 5, 4);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[2], tiny[2]) << "five bytes hold no inverse: nothing is sealed";
}

TEST(ImageFormat, McuPackageSumAndVersion) {
    std::vector<uint8_t> p = BuildMcuPackage(0x12, 0x30, 2);
    ASSERT_EQ(p.size(), 16384u);
    EXPECT_EQ(p[0x37F0], 0x12);
    EXPECT_EQ(p[0x37F1], 0x30);
    EXPECT_EQ(Sum16(p), ReadLe16(p, 0x37FA));
    EXPECT_EQ(BuildMcuLoader(2).size(), 256u);
}

TEST(ImageFormat, MbrEntriesAndSignature) {
    std::array<uint8_t, 512> mbr =
        BuildMbr({PartitionEntry{0x53, 64, 2048}, {}, PartitionEntry{0x21, 4096, 155648}, {}});
    EXPECT_EQ(mbr[446 + 4], 0x53);
    EXPECT_EQ(ReadLe32(mbr, 446 + 8), 64u);
    EXPECT_EQ(ReadLe32(mbr, 446 + 12), 2048u);
    EXPECT_EQ(mbr[462 + 4], 0);
    EXPECT_EQ(ReadLe32(mbr, 478 + 8), 4096u);
    EXPECT_EQ(ReadLe32(mbr, 478 + 12), 155648u);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // The start is the first multiple of 4 at least four sectors after `first`: 63 gives 70 & ~3 =
    // 68, and 64 gives 71 & ~3 = 68. The flag sector, four sectors before it, therefore never
    // falls before the partition.
    EXPECT_EQ(BootAreaStart(1), 8u);
    EXPECT_EQ(BootAreaStart(63), 68u);
    EXPECT_EQ(BootAreaStart(64), 68u);
}

} // namespace
} // namespace sim::image
