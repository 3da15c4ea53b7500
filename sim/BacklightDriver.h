// "BKL1:", the backlight: set the level, and the keep command that holds the backlight while an
// update runs. Each answers the value it replaces.
#pragma once

#include "sim/TracedDriver.h"

namespace sim {

constexpr DWORD kBklSetLevel = 0x222EE4;
constexpr DWORD kBklKeep = 0x222EE8;

class BacklightDriver : public TracedDriver {
public:
    static constexpr DWORD kBootLevel = 50;

    explicit BacklightDriver(std::shared_ptr<DriverTrace> trace) : TracedDriver(u"BKL1:", std::move(trace)) {}

    DWORD Level() const { return m_level; }
    DWORD Keep() const { return m_keep; }
    int KeepCommands() const { return m_keepCommands; }
    // ---- test API
    // Makes every command fail, as a driver that has lost its hardware: nothing changes.
    void FailCommands(bool fail) { m_failCommands = fail; }

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    DWORD m_level = kBootLevel;
    DWORD m_keep = 0;
    int m_keepCommands = 0;
    bool m_failCommands = false;
};

} // namespace sim
