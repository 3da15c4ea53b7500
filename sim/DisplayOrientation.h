// The display driver's orientation, as the window system asks and changes it. It starts in the
// orientation of the device settings.
#pragma once

#include "platform/Display.h"

#include <vector>

namespace sim {

class DisplayOrientation : public platform::DisplayDriver {
public:
    explicit DisplayOrientation(DWORD orientation) : m_orientation(orientation) {}

    DWORD Orientation() const override { return m_orientation; }
    bool SetOrientation(DWORD orientation) override;

    // Every orientation that was set, in order.
    const std::vector<DWORD>& Changes() const { return m_changes; }

private:
    DWORD m_orientation;
    std::vector<DWORD> m_changes;
};

} // namespace sim
