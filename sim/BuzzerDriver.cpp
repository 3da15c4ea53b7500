/*
 * Counts each start-up command and faults every other control code, which leaves the count alone.
 */
#include "sim/BuzzerDriver.h"

#include <string>

namespace sim {

BOOL BuzzerDriver::Handle(DWORD code, std::span<const BYTE>, std::span<BYTE>, DWORD*) {
    if (code != kBzrStart) {
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
    ++m_starts;
    return TRUE;
}

} // namespace sim
