#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(Clock, FastRealClockSleepsAFractionOfTheTimeItMovesOn) {
    // 2 s of the device's time at 1000 times real time: 2 ms of the host's.
    platform::Clock clock(platform::Clock::Mode::Real, 1000);
    const auto start = std::chrono::steady_clock::now();
    clock.Sleep(2000);
    EXPECT_GE(clock.Now(), 2000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(platform::Clock(platform::Clock::Mode::Real, 0).Speed(), 1u) << "no clock stands still";
}
