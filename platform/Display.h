// The display driver's side that the window system needs: the display orientation. The device
// registers it in the driver table under kDisplayDriverName; with none registered the display
// stands in its normal orientation and cannot be turned.
#pragma once

#include "platform/Drivers.h"
#include "platform/Window.h"

namespace platform {

constexpr char16_t kDisplayDriverName[] = u"DISPLAY";

class DisplayDriver : public StreamDriver {
public:
    virtual DWORD Orientation() const = 0;
    virtual bool SetOrientation(DWORD orientation) = 0;
    BOOL IoControl(DWORD, std::span<const BYTE>, std::span<BYTE>, DWORD*) override { return FALSE; }
};

} // namespace platform

// DEVMODEW as this platform lays it out (192 bytes); only these fields are used.
struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    BYTE dmReserved[108];
    DWORD dmDisplayOrientation;
    DWORD dmDisplayQuery;
};
static_assert(sizeof(DEVMODEW) == 192);

constexpr DWORD DM_DISPLAYORIENTATION = 0x00800000;
constexpr DWORD DMDO_0 = 0;
constexpr DWORD DMDO_90 = 1;
constexpr DWORD DMDO_180 = 2;
constexpr DWORD DMDO_270 = 4;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr DWORD CDS_RESET = 0x40000000;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;

LONG ChangeDisplaySettingsEx(LPCWSTR deviceName, DEVMODEW* mode, HWND window, DWORD flags, void* param);
