// What the simulated drivers were asked, in the order they were asked, and the protocol faults
// they saw. One trace is shared by all drivers of a device, so tests can check the order of calls
// across devices (the power driver's bus-access pair around an I2C transaction, for example).
#pragma once

#include "platform/Types.h"

#include <string>
#include <vector>

namespace sim {

struct TraceEntry {
    enum class Kind { Open, IoControl, Close };
    Kind kind = Kind::IoControl;
    std::u16string device; // "NDF1:"
    DWORD code = 0;        // the control code; for an open the access mask
    DWORD share = 0;       // for an open: the share mode
    std::vector<BYTE> input;
    size_t outputSize = 0;
    bool bytesReturnedGiven = false;
    BOOL result = FALSE; // what the driver answered (TRUE for an accepted open)
    uint64_t time = 0;   // clock time in ms
};

// A request that no correct caller would make: a transfer with the store access off, a malformed
// record, an MCU packet of the wrong shape. Normal runs have none.
struct ProtocolFault {
    std::u16string device;
    std::string text;
    uint64_t time = 0;
};

class DriverTrace {
public:
    void Record(TraceEntry entry) { m_entries.push_back(std::move(entry)); }
    void Fault(std::u16string_view device, std::string text);

    const std::vector<TraceEntry>& Entries() const { return m_entries; }
    // The control calls made to one device, in order.
    std::vector<TraceEntry> Calls(std::u16string_view device) const;
    // The control codes made to one device, in order.
    std::vector<DWORD> Codes(std::u16string_view device) const;
    size_t OpenCount(std::u16string_view device) const;
    const std::vector<ProtocolFault>& Faults() const { return m_faults; }
    std::vector<ProtocolFault> Faults(std::u16string_view device) const;
    void Clear();

private:
    std::vector<TraceEntry> m_entries;
    std::vector<ProtocolFault> m_faults;
};

} // namespace sim
