// The one clock of a boot. Virtual by default: Sleep moves time on at once, and an idle message
// loop jumps straight to the next due timer. Real for interactive runs, at the pace of the host's
// clock or a whole number of times as fast (a long update watched in a few seconds).
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    enum class Mode { Virtual, Real };

    // `speed`: how many of the device's milliseconds pass in one of the host's (the real clock only;
    // 1 and more).
    explicit Clock(Mode mode = Mode::Virtual, unsigned speed = 1);

    Mode GetMode() const { return m_mode; }
    bool IsVirtual() const { return m_mode == Mode::Virtual; }
    unsigned Speed() const { return m_speed; }

    // Milliseconds since the device booted.
    uint64_t Now() const;
    // Blocks the caller for `ms`: moves virtual time on, or sleeps in real time.
    void Sleep(uint64_t ms);
    // Waits until time `t` (no effect when it has passed).
    void WaitUntil(uint64_t t);

    // Runs after every Sleep: what the device does at a given time (a card inserted, a key pressed)
    // happens while the program sleeps, too.
    std::function<void()> afterSleep;

private:
    Mode m_mode;
    unsigned m_speed;
    uint64_t m_virtualNow = 0;
    uint64_t m_realStart = 0;
    bool m_inAfterSleep = false;
};

} // namespace platform
