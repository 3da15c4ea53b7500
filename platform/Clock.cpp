/*
 * Keeps time in milliseconds from zero, either as a counter that Sleep advances or from the steady
 * clock; WaitUntil goes through Sleep, so the afterSleep hook runs there too.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

uint64_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

Clock::Clock(Mode mode) : m_mode(mode), m_realStart(SteadyMs()) {}

uint64_t Clock::Now() const {
    return m_mode == Mode::Virtual ? m_virtualNow : SteadyMs() - m_realStart;
}

void Clock::Sleep(uint64_t ms) {
    if (m_mode == Mode::Virtual) {
        m_virtualNow += ms;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // A hook that sleeps itself still moves time on but does not start the hook again.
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
