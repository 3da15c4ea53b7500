/*
 * Checks the address map by itself, then LocalBuffer and TransferBuffer on top of it. The map test
 * needs no session; the buffer tests make one first, because a LocalBuffer asks the current
 * session for permission and for its address. The session outlives the buffers, so its map can be
 * inspected after they are gone.
 */
#include "platform/Memory.h"

#include "platform/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace {

bool AllZero(std::span<const BYTE> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0; });
}

TEST(AddressMap, ResolvesOnlyInsideOneMappedBuffer) {
    platform::AddressMap map;
    std::array<BYTE, 16> first{};
    std::array<BYTE, 8> second{};
    const DWORD a = map.Map(first);
    const DWORD b = map.Map(second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);

    std::optional<std::span<BYTE>> whole = map.Resolve(a, 16);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->data(), first.data());
    std::optional<std::span<BYTE>> tail = map.Resolve(a + 15, 1);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->data(), first.data() + 15);
    // Offset 16 plus length 0 does not exceed the size of 16, so Resolve accepts it.
    EXPECT_TRUE(map.Resolve(a + 16, 0).has_value()); // the empty span at the end
    EXPECT_FALSE(map.Resolve(a, 17).has_value());
    // Starts on the last byte and ends one past it: the end is checked as well as the start.
    EXPECT_FALSE(map.Resolve(a + 15, 2).has_value());
    // Below the lowest mapping there is no entry to step back to.
    EXPECT_FALSE(map.Resolve(a - 1, 1).has_value());
    EXPECT_FALSE(map.Resolve(b, 9).has_value());
    // The gap after a buffer belongs to no mapping.
    EXPECT_FALSE(map.Resolve(b + 8, 1).has_value());

    map.Unmap(a);
    EXPECT_FALSE(map.Resolve(a, 1).has_value());
    EXPECT_TRUE(map.Resolve(b, 8).has_value());
    EXPECT_EQ(map.MappedCount(), 1u);
}

// Both kinds of LocalAlloc: the size asked for at a device address, refused when the device has no
// memory for it; LMEM_ZEROINIT's are zeros.
TEST(LocalBuffer, ZeroedOrUnfilledAtADeviceAddress) {
    platform::Session session(platform::BootConfig{});
    for (platform::LocalBuffer::Fill fill :
         {platform::LocalBuffer::kZeroed, platform::LocalBuffer::kUnfilled}) {
        platform::LocalBuffer buffer(5000, fill);
        ASSERT_TRUE(buffer.IsValid());
        ASSERT_EQ(buffer.Size(), 5000u);
        std::optional<std::span<BYTE>> mapped = session.Memory().Resolve(buffer.Address(), 5000);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->data(), buffer.Data());
        EXPECT_FALSE(session.Memory().Resolve(buffer.Address(), 5001));
        if (fill == platform::LocalBuffer::kZeroed) {
            EXPECT_TRUE(AllZero(buffer.Span()));
        }
        // Dirties the last byte, so that Zero has something to clear in the zero-filled buffer
        // too.
        buffer.Span()[4999] = 7;
        buffer.Zero();
        EXPECT_EQ(buffer.Span()[4999], 0);

        // Refuses just this size, and is set after `buffer` was granted the same one.
        session.allocationFilter = [](size_t n) { return n != 5000; };
        platform::LocalBuffer refused(5000, fill);
        EXPECT_FALSE(refused.IsValid());
        EXPECT_EQ(refused.Size(), 0u);
        // The next round asks for 5000 bytes again and must be granted them.
        session.allocationFilter = nullptr;
    }
    // Both buffers of a round end with it, and the refused one was never mapped.
    EXPECT_EQ(session.Memory().MappedCount(), 0u) << "every buffer unmapped with its object";
}

// Transfer buffers start on a page whatever their size: the host's copy into a buffer a few bytes
// past a page runs several times slower, and the device's own large blocks are whole pages.
TEST(LocalBuffer, TransferBuffersStartOnAPage) {
    platform::Session session(platform::BootConfig{});
    // Less than a page, a page and a part (5000), and whole pages (262144 is 64 of them): the
    // start must not depend on the size.
    for (size_t size : {size_t{1}, size_t{512}, size_t{5000}, size_t{262144}, size_t{12} << 20}) {
        for (platform::LocalBuffer::Fill fill :
             {platform::LocalBuffer::kZeroed, platform::LocalBuffer::kUnfilled}) {
            platform::LocalBuffer buffer(size, fill);
            ASSERT_TRUE(buffer.IsValid());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % 4096, 0u) << size;
            if (fill == platform::LocalBuffer::kZeroed) {
                EXPECT_TRUE(AllZero(buffer.Span()));
            }
        }
        // The vector gets its memory through PageAlignedAllocator, a separate way to AllocatePages
        // from LocalBuffer's.
        platform::TransferBuffer bytes(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % 4096, 0u) << size;
        EXPECT_TRUE(AllZero(bytes));
    }
}

} // namespace
