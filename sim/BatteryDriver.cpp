/*
 * Simulates a battery driver that answers a status request and a low-battery request from a few
 * stored values. Scheduled changes wait in a list ordered by time and are applied when a request
 * arrives, not by a timer, so stored values can lag behind the clock between requests. Both
 * requests therefore see the state that is due at the moment they are made.
 */
#include "sim/BatteryDriver.h"

#include "platform/LittleEndian.h"

#include <algorithm>
#include <array>
#include <string>

namespace sim {

namespace {

// SYSTEM_POWER_STATUS_EX2 offsets of the fields the driver fills besides the first three bytes.
constexpr size_t kLifeTime = 4;
constexpr size_t kFullLifeTime = 8;
constexpr size_t kBackupFlag = 13;
constexpr size_t kBackupPercent = 14;
constexpr size_t kBackupLifeTime = 16;
constexpr size_t kBackupFullLifeTime = 20;
constexpr size_t kVoltage = 24;
constexpr size_t kTemperature = 44;
constexpr size_t kChemistry = 52;
constexpr DWORD kUnknownTime = 0xFFFFFFFF;
constexpr BYTE kChemistryLithiumIon = 4;

} // namespace

BatteryDriver::BatteryDriver(std::shared_ptr<DriverTrace> trace, const DeviceSettings& settings)
    : TracedDriver(u"BAT1:", std::move(trace)), m_acLine(settings.acLine), m_flag(settings.batteryFlag),
      m_percent(settings.batteryPercent), m_lowWord(settings.batteryLowWord),
      m_pending(settings.batteryChanges) {}

void BatteryDriver::Set(BYTE acLine, BYTE flag, BYTE percent) {
    m_acLine = acLine;
    m_flag = flag;
    m_percent = percent;
}

void BatteryDriver::Schedule(const BatteryChange& change) {
    // Inserting after entries of equal time keeps changes for the same moment in the order they
    // were scheduled. The search relies on the list already being sorted by time.
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), change.time,
                               [](uint64_t t, const BatteryChange& c) { return t < c.time; });
    m_pending.insert(at, change);
}

void BatteryDriver::ApplyDueChanges() {
    uint64_t now = Now();
    // With changes at 10 and 20 and a clock of 25, both are applied in turn and the later one
    // wins. A field a change does not carry keeps its current value.
    while (!m_pending.empty() && m_pending.front().time <= now) {
        const BatteryChange& c = m_pending.front();
        m_acLine = c.acLine.value_or(m_acLine);
        m_flag = c.flag.value_or(m_flag);
        m_percent = c.percent.value_or(m_percent);
        m_lowWord = c.lowWord.value_or(m_lowWord);
        // The reference c points at this entry, so the erase has to come last.
        m_pending.erase(m_pending.begin());
    }
}

BOOL BatteryDriver::Handle(DWORD code, std::span<const BYTE>, std::span<BYTE> out, DWORD* bytesReturned) {
    ApplyDueChanges();
    if (code == kBatteryLowReport) {
        if (!AnswerWord(out, bytesReturned, m_lowWord)) {
            Fault("low-battery request with " + std::to_string(out.size()) + " output bytes, expected 4");
            return FALSE;
        }
        // The word has already been written to the output when a simulated failure is returned.
        return m_failLowReport ? FALSE : TRUE;
    }
    if (code != kBatteryStatus) {
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
    // Three bytes is the least that holds the line state, flag and percentage.
    if (m_failStatus || out.size() < 3) {
        return FALSE;
    }
    std::array<BYTE, kStatusSize> status{};
    status[0] = m_acLine;
    status[1] = m_flag;
    status[2] = m_percent;
    platform::WriteLe32(status, kLifeTime, kUnknownTime);
    platform::WriteLe32(status, kFullLifeTime, kUnknownTime);
    status[kBackupFlag] = 0x01;
    status[kBackupPercent] = 255;
    platform::WriteLe32(status, kBackupLifeTime, kUnknownTime);
    platform::WriteLe32(status, kBackupFullLifeTime, kUnknownTime);
    // A full battery gives 3500 + 700 = 4200 and an empty one 3500; a percentage above 100, such
    // as 255, gives 0.
    platform::WriteLe32(status, kVoltage, m_percent <= 100 ? 3500 + 7u * m_percent : 0);
    platform::WriteLe32(status, kTemperature, 250);
    status[kChemistry] = kChemistryLithiumIon;
    // A shorter buffer gets the leading part of the structure, and the count returned is what was
    // really copied.
    size_t n = std::min(out.size(), status.size());
    std::copy_n(status.begin(), n, out.begin());
    if (bytesReturned != nullptr) {
        *bytesReturned = static_cast<DWORD>(n);
    }
    return TRUE;
}

} // namespace sim
