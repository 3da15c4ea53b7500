// "PWR1:", the power driver: normal mode on/off, bus access on/off and the final control, each a
// control code without data.
#pragma once

#include "sim/TracedDriver.h"

#include <optional>

namespace sim {

constexpr DWORD kPwrNormalModeOff = 0x22001C;
constexpr DWORD kPwrNormalModeOn = 0x220018;
constexpr DWORD kPwrBusAccessOff = 0x220038;
constexpr DWORD kPwrBusAccessOn = 0x220034;
constexpr DWORD kPwrFinalControl = 0x220044;

class PowerDriver : public TracedDriver {
public:
    explicit PowerDriver(std::shared_ptr<DriverTrace> trace) : TracedDriver(u"PWR1:", std::move(trace)) {}

    // Unset until the first command of that kind.
    std::optional<bool> NormalMode() const { return m_normalMode; }
    std::optional<bool> BusAccess() const { return m_busAccess; }
    int FinalControls() const { return m_finalControls; }

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    std::optional<bool> m_normalMode;
    std::optional<bool> m_busAccess;
    int m_finalControls = 0;
};

} // namespace sim
