// "BZR1:", the buzzer: one start-up command without data.
#pragma once

#include "sim/TracedDriver.h"

namespace sim {

constexpr DWORD kBzrStart = 0x80002013;

class BuzzerDriver : public TracedDriver {
public:
    explicit BuzzerDriver(std::shared_ptr<DriverTrace> trace) : TracedDriver(u"BZR1:", std::move(trace)) {}

    int StartCommands() const { return m_starts; }

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    int m_starts = 0;
};

} // namespace sim
