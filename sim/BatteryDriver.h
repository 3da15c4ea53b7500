// "BAT1:", the battery driver. It answers the power manager's status request with the 56-byte
// SYSTEM_POWER_STATUS_EX2 record (AC line, battery flag and percent from the device settings) and
// the device's low-battery request with its low word. Timed changes from the settings take effect
// when the driver is asked at or after their clock time.
#pragma once

#include "sim/DeviceSettings.h"
#include "sim/TracedDriver.h"

#include <vector>

namespace sim {

constexpr DWORD kBatteryStatus = 0x00294400;
constexpr DWORD kBatteryLowReport = 0x290428;

class BatteryDriver : public TracedDriver {
public:
    static constexpr size_t kStatusSize = 56;

    BatteryDriver(std::shared_ptr<DriverTrace> trace, const DeviceSettings& settings);

    // ---- test API
    void Set(BYTE acLine, BYTE flag, BYTE percent);
    void SetLowWord(DWORD lowWord) { m_lowWord = lowWord; }
    void Schedule(const BatteryChange& change);
    // Makes the status request fail (the power manager then has no status).
    void FailStatus(bool fail) { m_failStatus = fail; }
    // Makes the low-battery request fail; the output word still gets the low word, which a caller
    // must not take for an answer.
    void FailLowReport(bool fail) { m_failLowReport = fail; }

    BYTE AcLine() const { return m_acLine; }
    BYTE Flag() const { return m_flag; }
    BYTE Percent() const { return m_percent; }
    DWORD LowWord() const { return m_lowWord; }

protected:
    BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) override;

private:
    void ApplyDueChanges();

    BYTE m_acLine;
    BYTE m_flag;
    BYTE m_percent;
    DWORD m_lowWord;
    bool m_failStatus = false;
    bool m_failLowReport = false;
    std::vector<BatteryChange> m_pending; // sorted by time
};

} // namespace sim
