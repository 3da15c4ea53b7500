// The restart of the dictionary store "DSK6:" that makes "\Nand" writable: the device is
// deactivated, the storage manager's read-only filter is removed from its profile, the store
// driver's DLL is switched, and the device is activated again. The registry changes stay.
#pragma once

#include "platform/Drivers.h"
#include "platform/Types.h"

constexpr DWORD DIC_STORE_WAIT_LIMIT = 10000; // ms of clock time for "\Nand" to go or to come back

// Deactivates the first device whose legacy name equals `name` (case-sensitive) and copies its
// device information into `info`. TRUE when such a device was found; otherwise nothing happens.
BOOL DeactivateDeviceByName(CStringView name, DEVMGR_DEVICE_INFORMATION& info);

// Restarts the dictionary store without its filter and with the chosen driver. Always TRUE.
BOOL RemountDicStore();
