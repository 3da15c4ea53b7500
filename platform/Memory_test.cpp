#include "platform/Memory.h"

#include "platform/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// Two buffers of one size mapped one after the other, for sizes on and off a page: a transfer that
// starts one byte past the end of the first is refused whatever its length, never served from the
// second.
TEST(AddressMap, OnePastTheEndNeverReachesTheNextBuffer) {
    for (size_t size : {size_t{1}, size_t{16}, size_t{4095}, size_t{4096}, size_t{5000}, size_t{8192}}) {
        SCOPED_TRACE(size);
        platform::AddressMap map;
        std::vector<BYTE> first(size), second(size);
        const DWORD a = map.Map(first);
        const DWORD b = map.Map(second);
        ASSERT_GT(b, a);

        std::optional<std::span<BYTE>> last = map.Resolve(a + static_cast<DWORD>(size) - 1, 1);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->data(), first.data() + size - 1);
        for (size_t length : {size_t{1}, size_t{2}, size, size_t{4096}}) {
            EXPECT_FALSE(map.Resolve(a + static_cast<DWORD>(size), length).has_value()) << length;
            EXPECT_FALSE(map.Resolve(a + static_cast<DWORD>(size) + 1, length).has_value()) << length;
            EXPECT_FALSE(map.Resolve(a + static_cast<DWORD>(size) - 1, length + 1).has_value()) << length;
            EXPECT_FALSE(map.Resolve(b + static_cast<DWORD>(size), length).has_value()) << length;
        }
        EXPECT_FALSE(map.Resolve(b - 1, 1).has_value());
        std::optional<std::span<BYTE>> whole = map.Resolve(b, size);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->data(), second.data());
        // A length no record can carry does not wrap round the bound.
        EXPECT_FALSE(map.Resolve(a + 1, SIZE_MAX).has_value());
    }
}

// The addresses wrap round after 3.5 GB of mappings: a buffer mapped then never takes the
// addresses, or the gap after them, of one still mapped from before.
TEST(AddressMap, AfterTheAddressesWrapNoBufferOverlapsOneStillMapped) {
    // Mapped first and kept: a buffer off a page and one of a whole page.
    std::vector<BYTE> kept(16), keptPage(4096);
    platform::AddressMap map;
    const DWORD a = map.Map(kept), b = map.Map(keptPage);
    std::vector<BYTE> large(1 << 20);
    DWORD previous = b;
    DWORD wrapped = 0;
    for (int i = 0; i < 10000 && wrapped == 0; ++i) {
        const DWORD at = map.Map(large);
        ASSERT_NE(at, 0u);
        if (at < previous) {
            wrapped = at;
        } else {
            map.Unmap(at);
        }
        previous = at;
    }
    ASSERT_NE(wrapped, 0u) << "the addresses never wrapped";
    // The large buffer lies clear of both kept ones and of the page after each.
    EXPECT_TRUE(wrapped >= b + keptPage.size() + 4096 || wrapped + large.size() + 4096 <= a);
    std::optional<std::span<BYTE>> old = map.Resolve(a, kept.size());
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->data(), kept.data());
    EXPECT_FALSE(map.Resolve(a + static_cast<DWORD>(kept.size()), 1).has_value());
    std::optional<std::span<BYTE>> oldPage = map.Resolve(b, keptPage.size());
    ASSERT_TRUE(oldPage.has_value());
    EXPECT_EQ(oldPage->data(), keptPage.data());
    EXPECT_FALSE(map.Resolve(b + static_cast<DWORD>(keptPage.size()), 1).has_value());
    std::optional<std::span<BYTE>> now = map.Resolve(wrapped, large.size());
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->data(), large.data());

    // A small buffer after the wrap fits in no kept buffer's place either, and freeing the large
    // one leaves the kept ones mapped.
    std::array<BYTE, 1> small{};
    const DWORD c = map.Map(small);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    map.Unmap(wrapped);
    map.Unmap(c);
    EXPECT_EQ(map.MappedCount(), 2u);
    EXPECT_TRUE(map.Resolve(a, kept.size()).has_value());
    EXPECT_TRUE(map.Resolve(b, keptPage.size()).has_value());
}

// With every device address taken by buffers still mapped, a mapping fails and so does LocalAlloc,
// as when the device runs out of memory: nothing is handed out at an address already in use.
TEST(LocalBuffer, FailsWhenNoDeviceAddressIsLeft) {
    platform::Session session(platform::BootConfig{});
    std::vector<BYTE> large(1 << 20);
    std::vector<DWORD> taken;
    for (DWORD at = session.Memory().Map(large); at != 0; at = session.Memory().Map(large)) {
        taken.push_back(at);
        ASSERT_LT(taken.size(), 10000u);
    }
    platform::LocalBuffer refused(large.size());
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(refused.Size(), 0u);
    EXPECT_EQ(session.Memory().MappedCount(), taken.size());

    const DWORD freed = taken[taken.size() / 2];
    session.Memory().Unmap(freed);
    platform::LocalBuffer mapped(large.size());
    ASSERT_TRUE(mapped.IsValid());
    EXPECT_EQ(mapped.Address(), freed);
    for (DWORD at : taken) {
        if (at != freed) {
            session.Memory().Unmap(at);
        }
    }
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
