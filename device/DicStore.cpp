/*
 * Remounts the dictionary store: it deactivates the store device, sets the driver DLL in the
 * registry and activates the device again. The order matters, because the device key for the
 * activation comes from the record found while deactivating, and the registry must be ready before
 * the driver starts. Errors in setting the DLL or activating go to the debug output, not into the
 * result.
 */
#include "device/DicStore.h"

#include "device/ScopedHandle.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/Sync.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kStoreDevice[] = u"DSK6:";
constexpr char16_t kNand[] = u"\\Nand";
constexpr char16_t kFilterKey[] = u"System\\StorageManager\\Profiles\\NandDic\\Filters\\RoFilter";
constexpr char16_t kDriverKey[] = u"Drivers\\Builtin\\NandDic";
constexpr char16_t kNand05Path[] = u"\\Windows\\Nand05.DLL";
constexpr char16_t kNand05Dll[] = u"Nand05.DLL";
constexpr char16_t kNandDicWDll[] = u"NandDicW.DLL";
constexpr DWORD kSettleMs = 100;
constexpr DWORD kPollMs = 10;

bool PathExists(CStringView path) {
    CFileStatus status;
    return CFile::GetStatus(path, status) != FALSE;
}

// Polls until "\Nand" is there (or gone); gives up after the wait limit.
void WaitForNand(bool present) {
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // Running out of time is not reported.
    DWORD start = GetTickCount();
    while (PathExists(kNand) != present && GetTickCount() - start < DIC_STORE_WAIT_LIMIT) {
        Sleep(kPollMs);
    }
}

void ClearInfo(DEVMGR_DEVICE_INFORMATION& info) {
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
}

// The search is bounded by the array, so a name without a terminator is cut at its end. The view
// points into `info` and must not outlive it.
CStringView LegacyName(const DEVMGR_DEVICE_INFORMATION& info) {
    const WCHAR* end = std::find(std::begin(info.szLegacyName), std::end(info.szLegacyName), u'\0');
    return CStringView(info.szLegacyName, static_cast<size_t>(end - info.szLegacyName));
}

} // namespace

// Stops at the first device of that name. `info` is written only on a match.
BOOL DeactivateDeviceByName(CStringView name, DEVMGR_DEVICE_INFORMATION& info) {
    DEVMGR_DEVICE_INFORMATION record;
    ClearInfo(record);
    ScopedFind search(FindFirstDevice(DeviceSearchByLegacyName, u"*", &record));
    if (!search) {
        return FALSE;
    }
    do {
        if (LegacyName(record) == name) {
            DeactivateDevice(platform::DwordToHandle(record.hDevice));
            info = record;
            return TRUE;
        }
        // The size field must be set again, and nothing of the previous device may remain.
        ClearInfo(record);
    } while (FindNextDevice(search.Get(), &record));
    return FALSE;
}

BOOL RemountDicStore() {
    // Taken before the deactivation, this decides whether to wait for "\Nand" at all; if it was
    // absent, only the two fixed pauses apply.
    bool mounted = PathExists(kNand);
    DEVMGR_DEVICE_INFORMATION info;
    ClearInfo(info);
    bool found = DeactivateDeviceByName(kStoreDevice, info) != FALSE;

    Sleep(kSettleMs);
    // Nothing was deactivated without the device, so "\Nand" would never go.
    if (mounted && found) {
        WaitForNand(false);
    }

    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kFilterKey);
    // The presence of the file in \Windows selects the driver; the registry gets the bare file
    // name.
    CStringView dll = PathExists(kNand05Path) ? kNand05Dll : kNandDicWDll;
    {
        ScopedKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, key.Out()) != ERROR_SUCCESS) {
            NKDbgPrintfW(u"OpenDeviceKey Error\r\n");
        } else {
            CString value(dll);
            // The size is in bytes and includes the terminator: "Nand05.DLL" takes (10 + 1) x 2 =
            // 22.
            DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
            if (RegSetValueExW(key.Get(), u"DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               bytes) != ERROR_SUCCESS) {
                NKDbgPrintfW(u"RegSetValueEx Error\r\n");
            }
        }
    }

    // Without the device there is no device key to activate.
    if (found) {
        HANDLE device = ActivateDeviceEx(info.szDeviceKey, nullptr, 0, nullptr);
        NKDbgPrintfW(device != INVALID_HANDLE_VALUE ? u"ActivateDeviceEx Success\r\n"
                                                    : u"ActivateDeviceEx Error\r\n");
    }

    Sleep(kSettleMs);
    if (mounted) {
        WaitForNand(true);
    }
    return TRUE;
}
