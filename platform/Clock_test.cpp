/*
 * Drives a virtual clock through sleeps and waits, including waits for the present and the past,
 * and counts hook runs.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, VirtualTimeMovesOnlyBySleepsAndWaits) {
    platform::Clock clock;
    EXPECT_EQ(clock.Now(), 0u);
    clock.Sleep(250);
    EXPECT_EQ(clock.Now(), 250u);
    clock.WaitUntil(251); // one millisecond ahead is still ahead
    EXPECT_EQ(clock.Now(), 251u);
    clock.WaitUntil(251);
    clock.WaitUntil(100); // already passed
    EXPECT_EQ(clock.Now(), 251u);
    int afterSleep = 0;
    clock.afterSleep = [&] { ++afterSleep; };
    // One jump of 749 milliseconds, so one hook run.
    clock.WaitUntil(1000);
    EXPECT_EQ(clock.Now(), 1000u);
    EXPECT_EQ(afterSleep, 1);
}

} // namespace
