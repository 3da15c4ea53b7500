/*
 * Accepts the four right-angle orientations and records each accepted one, repeats included; any
 * other value changes nothing.
 */
#include "sim/DisplayOrientation.h"

namespace sim {

bool DisplayOrientation::SetOrientation(DWORD orientation) {
    if (orientation != DMDO_0 && orientation != DMDO_90 && orientation != DMDO_180 &&
        orientation != DMDO_270) {
        return false;
    }
    m_orientation = orientation;
    m_changes.push_back(orientation);
    return true;
}

} // namespace sim
