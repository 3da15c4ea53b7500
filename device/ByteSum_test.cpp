/*
 * Checks ByteSum32 against a plain byte loop over many short blocks, then against fixed totals
 * that pass 2^32, and last ByteSum16 against the low half of a known sum.
 */
#include "device/ByteSum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t OneByteAtATime(std::span<const BYTE> bytes, uint32_t sum) {
    for (BYTE b : bytes) {
        sum += b;
    }
    return sum;
}

// Every start within a 16-byte block and every length around the 16- and 32-byte steps, over
// bytes that differ from each other and include 0xFF.
TEST(ByteSumTest, AgreesWithASumOfEachByteAtEveryAlignmentAndLength) {
    std::vector<BYTE> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 37 is odd, so the 256 bytes take each value from 0 to 255 exactly once.
        bytes[i] = static_cast<BYTE>(i * 37 + 11);
    }
    // The furthest block ends at 15 + 100 = 115, inside the 256 bytes. The start value 7 shows
    // that the carried sum is added.
    for (size_t from = 0; from < 16; ++from) {
        for (size_t length = 0; length <= 100; ++length) {
            const std::span<const BYTE> part = std::span<const BYTE>(bytes).subspan(from, length);
            ASSERT_EQ(ByteSum32(part, 7), OneByteAtATime(part, 7)) << "from " << from << " length " << length;
        }
    }
}

TEST(ByteSumTest, WrapsModuloTwoToTheThirtyTwo) {
    struct Case {
        size_t count;
        BYTE value;
        uint32_t start;
        uint32_t sum;
    };
    // In the last case 33 x 0x80 = 0x1080, and adding 0xFFFFFFF0 takes 0x10 off again.
    const Case cases[] = {
        {0, 0xFF, 0x12345678, 0x12345678},
        {1, 0x01, 0xFFFFFFFF, 0},
        {1000000, 0xFF, 0, 255000000},
        // 17,000,000 x 255 = 4,335,000,000, which is 40,032,704 past 2^32.
        {17000000, 0xFF, 0, 40032704},
        {33, 0x80, 0xFFFFFFF0, 0x1070},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> bytes(c.count, c.value);
        EXPECT_EQ(ByteSum32(bytes, c.start), c.sum) << c.count << " bytes of " << int{c.value};
    }
}

TEST(ByteSumTest, TheSixteenBitSumIsTheLowHalf) {
    const std::vector<BYTE> bytes(300, 0xFF); // 76,500 = 0x12AD4
    EXPECT_EQ(ByteSum16(bytes), 0x2AD4);
}

} // namespace
