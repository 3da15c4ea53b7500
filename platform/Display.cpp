/*
 * Answers orientation queries and change requests through the display driver, looked up by name in
 * the session's table on each valid call.
 */
#include "platform/Display.h"

#include "platform/Session.h"

using namespace platform;

LONG ChangeDisplaySettingsEx(LPCWSTR, DEVMODEW* mode, HWND, DWORD flags, void*) {
    if (mode == nullptr || mode->dmSize != sizeof(DEVMODEW) ||
        (mode->dmFields & DM_DISPLAYORIENTATION) == 0) {
        return DISP_CHANGE_BADMODE;
    }
    // The cast also gives null for a driver of another type under this name.
    auto display =
        std::dynamic_pointer_cast<DisplayDriver>(Session::Current().Drivers().Find(kDisplayDriverName));
    if ((flags & CDS_TEST) != 0) {
        // A test query reports the mode in force.
        mode->dmDisplayOrientation = display != nullptr ? display->Orientation() : DMDO_0;
        return DISP_CHANGE_SUCCESSFUL;
    }
    // With no driver, asking for DMDO_0 succeeds because nothing has to turn.
    if (display == nullptr) {
        return mode->dmDisplayOrientation == DMDO_0 ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
    }
    return display->SetOrientation(mode->dmDisplayOrientation) ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
}
