/*
 * Keeps the last normal mode and bus access that control codes set and counts the final controls.
 * An unknown code is passed to Fault and fails; the data spans and the byte count are ignored.
 */
#include "sim/PowerDriver.h"

#include <string>

namespace sim {

BOOL PowerDriver::Handle(DWORD code, std::span<const BYTE>, std::span<BYTE>, DWORD*) {
    switch (code) {
    case kPwrNormalModeOff:
        m_normalMode = false;
        return TRUE;
    case kPwrNormalModeOn:
        m_normalMode = true;
        return TRUE;
    case kPwrBusAccessOff:
        m_busAccess = false;
        return TRUE;
    case kPwrBusAccessOn:
        m_busAccess = true;
        return TRUE;
    case kPwrFinalControl:
        ++m_finalControls;
        return TRUE;
    default:
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
}

} // namespace sim
