#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

namespace {

uint64_t SteadyUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

Clock::Clock(Mode mode, unsigned speed)
    : m_mode(mode), m_speed(std::max(speed, 1u)), m_realStart(SteadyUs()) {}

uint64_t Clock::Now() const {
    // Counted in the host's microseconds, so that a fast clock does not run in steps of `speed`
    // milliseconds.
    return m_mode == Mode::Virtual ? m_virtualNow : (SteadyUs() - m_realStart) * m_speed / 1000;
}

void Clock::Sleep(uint64_t ms) {
    if (m_mode == Mode::Virtual) {
        m_virtualNow += ms;
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / m_speed));
    }
    if (afterSleep && !m_inAfterSleep) {
        m_inAfterSleep = true;
        afterSleep();
        m_inAfterSleep = false;
    }
}

void Clock::WaitUntil(uint64_t t) {
    uint64_t now = Now();
    if (t > now) {
        Sleep(t - now);
    }
}

} // namespace platform
