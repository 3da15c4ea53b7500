// The common part of every simulated stream driver: its device name, and the trace entry of every
// open, control call and close. A driver implements Handle for its control codes.
#pragma once

#include "platform/Drivers.h"
#include "sim/DriverTrace.h"

#include <memory>

namespace sim {

class TracedDriver : public platform::StreamDriver {
public:
    TracedDriver(std::u16string name, std::shared_ptr<DriverTrace> trace)
        : m_name(std::move(name)), m_trace(std::move(trace)) {}

    const std::u16string& Name() const { return m_name; }

    bool Open(DWORD access, DWORD share) final;
    void Close() final;
    BOOL IoControl(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) final;

    // This device's control calls, and the faults it saw, for tests.
    std::vector<TraceEntry> Calls() const { return m_trace->Calls(m_name); }
    std::vector<DWORD> Codes() const { return m_trace->Codes(m_name); }
    std::vector<ProtocolFault> ProtocolFaults() const { return m_trace->Faults(m_name); }
    size_t OpenHandles() const { return m_openHandles; }

protected:
    virtual BOOL Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* bytesReturned) = 0;
    void Fault(std::string text) { m_trace->Fault(m_name, std::move(text)); }
    static uint64_t Now();

private:
    std::u16string m_name;
    std::shared_ptr<DriverTrace> m_trace;
    size_t m_openHandles = 0;
};

// Writes a 32-bit answer word into `out` and the bytes-returned word; false when `out` is too small.
bool AnswerWord(std::span<BYTE> out, DWORD* bytesReturned, DWORD value);

} // namespace sim
