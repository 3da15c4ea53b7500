/*
 * Keeps driver calls and faults in two lists, both in arrival order, and answers questions about
 * one device by scanning them. The per-device queries return copies, so a result stays valid after
 * later calls or Clear.
 */
#include "sim/DriverTrace.h"

#include "platform/Session.h"

namespace sim {

void DriverTrace::Fault(std::u16string_view device, std::string text) {
    // The clock belongs to the session, so a fault noted while none exists gets time 0.
    uint64_t now = platform::Session::Exists() ? platform::Session::Current().GetClock().Now() : 0;
    m_faults.push_back({std::u16string(device), std::move(text), now});
}

std::vector<TraceEntry> DriverTrace::Calls(std::u16string_view device) const {
    std::vector<TraceEntry> out;
    for (const TraceEntry& e : m_entries) {
        if (e.kind == TraceEntry::Kind::IoControl && e.device == device) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<DWORD> DriverTrace::Codes(std::u16string_view device) const {
    std::vector<DWORD> out;
    for (const TraceEntry& e : m_entries) {
        // Opens share this list and keep their access mask in `code`, so without the check of the
        // kind a mask would pass for a control code.
        if (e.kind == TraceEntry::Kind::IoControl && e.device == device) {
            out.push_back(e.code);
        }
    }
    return out;
}

size_t DriverTrace::OpenCount(std::u16string_view device) const {
    size_t n = 0;
    for (const TraceEntry& e : m_entries) {
        n += e.kind == TraceEntry::Kind::Open && e.device == device ? 1 : 0;
    }
    return n;
}

std::vector<ProtocolFault> DriverTrace::Faults(std::u16string_view device) const {
    std::vector<ProtocolFault> out;
    for (const ProtocolFault& f : m_faults) {
        if (f.device == device) {
            out.push_back(f);
        }
    }
    return out;
}

void DriverTrace::Clear() {
    m_entries.clear();
    m_faults.clear();
}

} // namespace sim
