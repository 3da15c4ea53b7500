/*
 * Wraps a driver's open, close and control calls so that each leaves an entry in the shared trace.
 * IoControl leaves the actual work to the derived class's Handle.
 */
#include "sim/TracedDriver.h"

#include "platform/LittleEndian.h"
#include "platform/Session.h"

namespace sim {

// Gives 0 when there is no session and so no clock to ask.
uint64_t TracedDriver::Now() {
    return platform::Session::Exists() ? platform::Session::Current().GetClock().Now() : 0;
}

bool TracedDriver::Open(DWORD access, DWORD share) {
    TraceEntry e;
    e.kind = TraceEntry::Kind::Open;
    e.device = m_name;
    e.code = access;
    e.share = share;
    e.result = TRUE;
    e.time = Now();
    m_trace->Record(std::move(e));
    ++m_openHandles;
    return true;
}

void TracedDriver::Close() {
    TraceEntry e;
    e.kind = TraceEntry::Kind::Close;
    e.device = m_name;
    e.result = TRUE;
    e.time = Now();
    m_trace->Record(std::move(e));
    if (m_openHandles > 0) {
        --m_openHandles;
    }
}

BOOL TracedDriver::IoControl(DWORD code, std::span<const BYTE> in, std::span<BYTE> out,
                             DWORD* bytesReturned) {
    TraceEntry e;
    e.kind = TraceEntry::Kind::IoControl;
    e.device = m_name;
    e.code = code;
    // Copied before Handle runs, so the trace keeps the request as sent even if the output
    // overlaps it.
    e.input.assign(in.begin(), in.end());
    e.outputSize = out.size();
    e.bytesReturnedGiven = bytesReturned != nullptr;
    e.time = Now();
    BOOL result = Handle(code, in, out, bytesReturned) ? TRUE : FALSE;
    e.result = result;
    // Recorded after Handle so that the result is known, though the time is that of the call's
    // start.
    m_trace->Record(std::move(e));
    return result;
}

bool AnswerWord(std::span<BYTE> out, DWORD* bytesReturned, DWORD value) {
    // A short buffer is refused before anything is written.
    if (out.size() < 4) {
        return false;
    }
    platform::WriteLe32(out, 0, value);
    if (bytesReturned != nullptr) {
        *bytesReturned = 4;
    }
    return true;
}

} // namespace sim
