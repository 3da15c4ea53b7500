/*
 * Checks ShownVersion row by row over a table that covers padding, the MCU's dropped zero and
 * texts handed back unchanged.
 */
#include "VersionText.h"

#include <gtest/gtest.h>

namespace {

using qxsim::ShownVersion;
using qxsim::VersionKind;

// The forms a maker types, and what the device's own records show for them.
TEST(ShownVersionTest, AsTheDevicesRecordsShowThem) {
    struct Row {
        VersionKind kind;
        const char* typed;
        const char* shown;
    };
    // An Image's "1.05" is filled up to seven characters, while the dictionary's "1.01" has fewer
    // than three digits after the dot and comes back untouched.
    const Row rows[] = {
        {VersionKind::Image, "1.05", "1.05000"},
        {VersionKind::Image, "1.05000", "1.05000"},
        {VersionKind::Image, "2", "2"},
        {VersionKind::Dictionary, "1.010", "1.01000"},
        {VersionKind::Dictionary, "1.01", "1.01"},
        {VersionKind::Mcu, "1.2", "1.20"},
        {VersionKind::Mcu, "1.01", "1.01"},
        {VersionKind::Mcu, "1.010", "1.01"},
        {VersionKind::Mcu, "1.011", "1.011"},
        {VersionKind::Mcu, "1.0100", "1.0100"},
        {VersionKind::Image, "one", "one"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ShownVersion(r.kind, r.typed), r.shown) << r.typed;
    }
}

} // namespace
