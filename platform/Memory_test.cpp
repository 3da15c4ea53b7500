#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <array>

namespace {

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
    EXPECT_TRUE(map.Resolve(a + 16, 0).has_value()); // the empty span at the end
    EXPECT_FALSE(map.Resolve(a, 17).has_value());
    EXPECT_FALSE(map.Resolve(a + 15, 2).has_value());
    EXPECT_FALSE(map.Resolve(a - 1, 1).has_value());
    EXPECT_FALSE(map.Resolve(b, 9).has_value());
    EXPECT_FALSE(map.Resolve(b + 8, 1).has_value());

    map.Unmap(a);
    EXPECT_FALSE(map.Resolve(a, 1).has_value());
    EXPECT_TRUE(map.Resolve(b, 8).has_value());
    EXPECT_EQ(map.MappedCount(), 1u);
}

} // namespace
