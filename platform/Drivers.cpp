/*
 * Keeps two separate lists: stream drivers by name, which OpenDevice wraps in handles for
 * DeviceIoControl, and device manager entries, which the search, activate and deactivate calls
 * work on. The lists meet only through an entry's activate and deactivate callbacks. An active
 * entry carries a handle number, an inactive one 0, and searches hold these numbers, so a device
 * may vanish between two search calls.
 */
#include "platform/Drivers.h"

#include "platform/Session.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace platform {

void DriverTable::Register(std::u16string name, std::shared_ptr<StreamDriver> driver) {
    // Removing first keeps one driver per name. Handles open on the replaced driver still share
    // ownership of it.
    Remove(name);
    m_drivers.emplace_back(std::move(name), std::move(driver));
}

void DriverTable::Remove(std::u16string_view name) {
    std::erase_if(m_drivers, [&](const auto& d) { return EqualNoCase(d.first, name); });
}

std::shared_ptr<StreamDriver> DriverTable::Find(std::u16string_view name) const {
    for (const auto& [n, d] : m_drivers) {
        if (EqualNoCase(n, name)) {
            return d;
        }
    }
    return nullptr;
}

void DriverTable::AddDevice(DeviceRegistration reg, bool active) {
    // A device added inactive has handle 0 and uses up no number; it gets one when activated.
    Device d{std::move(reg), active, active ? m_nextDeviceHandle++ : 0};
    m_devices.push_back(std::move(d));
}

void DriverTable::RemoveDevice(std::u16string_view legacyName) {
    std::erase_if(m_devices, [&](const Device& d) { return EqualNoCase(d.reg.legacyName, legacyName); });
}

bool DriverTable::IsDeviceName(std::u16string_view name) {
    // The length test comes first, so the indexing stays in range. "I2C1:" passes, while "COM10:"
    // has six characters and fails.
    if (name.size() != 5 || name[4] != u':' || name[3] < u'0' || name[3] > u'9') {
        return false;
    }
    return std::all_of(name.begin(), name.begin() + 3, [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    });
}

BOOL ActivateDeviceHelper(DriverTable& table, DriverTable::Device& d) {
    // An entry without an activate callback counts as activated. When the callback fails, the
    // entry stays inactive with handle 0.
    if (d.reg.activate && !d.reg.activate()) {
        return FALSE;
    }
    d.active = true;
    // Each activation takes a new number: a device first given 0x5000 may come back as 0x5001, so
    // a search still holding 0x5000 no longer finds it.
    d.handleValue = table.m_nextDeviceHandle++;
    return TRUE;
}

HANDLE OpenDevice(std::u16string_view name, DWORD access, DWORD share) {
    Session& s = Session::Current();
    std::shared_ptr<StreamDriver> driver = s.Drivers().Find(name);
    // A missing driver and one that refuses the open give the caller the same error.
    if (driver == nullptr || !driver->Open(access, share)) {
        SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
        return INVALID_HANDLE_VALUE;
    }
    // The handle object is made only after Open succeeded, since its destructor calls Close on the
    // driver.
    return s.Handles().Add(std::make_shared<DeviceHandle>(std::u16string(name), std::move(driver)));
}

namespace {

class DeviceSearch : public SearchObject {
public:
    // Numbers rather than pointers, because adding or removing devices can move the table's
    // elements between calls.
    std::vector<DWORD> handles; // device handles of the active devices, in table order
    size_t next = 0;
};

void FillInfo(const DriverTable::Device& d, DEVMGR_DEVICE_INFORMATION* info) {
    // The caller's dwSize is saved across the clearing, because FindNextDevice checks it again
    // when the same record is passed back.
    DWORD size = info->dwSize;
    std::memset(info, 0, sizeof *info);
    info->dwSize = size;
    info->hDevice = d.handleValue;
    auto copy = [](WCHAR* dst, size_t cap, const std::u16string& src) {
        // The capacity includes the terminator: the 6 characters of szLegacyName hold "DSK6:" and
        // a zero. Longer names are cut.
        size_t n = std::min(src.size(), cap - 1);
        std::copy_n(src.begin(), n, dst);
        dst[n] = 0;
    };
    copy(info->szLegacyName, 6, d.reg.legacyName);
    copy(info->szDeviceKey, MAX_PATH, d.reg.deviceKey);
    copy(info->szDeviceName, MAX_PATH, d.reg.deviceName);
    copy(info->szBusName, MAX_PATH, d.reg.busName);
}

DriverTable::Device* DeviceByHandle(DWORD value) {
    for (auto& d : Session::Current().Drivers().Devices()) {
        // The result points into the device table and is good only until entries are added or
        // removed.
        if (d.active && d.handleValue == value) {
            return &d;
        }
    }
    return nullptr;
}

bool Matches(std::u16string_view pattern, std::u16string_view name) {
    // The star works only as the whole pattern; "DSK*" is compared literally.
    if (pattern == u"*") {
        return true;
    }
    return EqualNoCase(pattern, name);
}

} // namespace

} // namespace platform

using namespace platform;

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void*) {
    auto h = Session::Current().Handles().Get<DeviceHandle>(device);
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::span<const BYTE> input;
    std::span<BYTE> output;
    // A null buffer becomes an empty span whatever its size argument says, so the driver is not
    // given a length without memory.
    if (in != nullptr) {
        input = std::span<const BYTE>(static_cast<const BYTE*>(in), inSize);
    }
    if (out != nullptr) {
        output = std::span<BYTE>(static_cast<BYTE*>(out), outSize);
    }
    // Keep the driver alive across the call even if it removes itself from the table.
    StreamDriver& driver = h->Driver();
    return driver.IoControl(code, input, output, bytesReturned) ? TRUE : FALSE;
}

HANDLE FindFirstDevice(DeviceSearchType searchType, const void* searchParam,
                       DEVMGR_DEVICE_INFORMATION* info) {
    if (info == nullptr || info->dwSize != sizeof(DEVMGR_DEVICE_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // No search parameter means every active device.
    std::u16string_view pattern =
        searchParam ? std::u16string_view(static_cast<const char16_t*>(searchParam)) : u"*";
    auto search = std::make_shared<DeviceSearch>();
    for (const auto& d : Session::Current().Drivers().Devices()) {
        if (!d.active) {
            continue;
        }
        std::u16string_view key = searchType == DeviceSearchByLegacyName   ? d.reg.legacyName
                                  : searchType == DeviceSearchByDeviceName ? d.reg.deviceName
                                                                           : d.reg.busName;
        if (Matches(pattern, key)) {
            search->handles.push_back(d.handleValue);
        }
    }
    if (search->handles.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // The numbers were gathered from this table just above, so the lookup finds the device.
    FillInfo(*DeviceByHandle(search->handles[0]), info);
    search->next = 1;
    return Session::Current().Handles().Add(search);
}

BOOL FindNextDevice(HANDLE h, DEVMGR_DEVICE_INFORMATION* info) {
    auto search = Session::Current().Handles().Get<DeviceSearch>(h);
    if (search == nullptr || info == nullptr || info->dwSize != sizeof(DEVMGR_DEVICE_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Devices deactivated or removed since the search began are passed over. Those activated later
    // are not reported, as the list was fixed by FindFirstDevice.
    while (search->next < search->handles.size()) {
        DriverTable::Device* d = DeviceByHandle(search->handles[search->next++]);
        if (d != nullptr) {
            FillInfo(*d, info);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL DeactivateDevice(HANDLE device) {
    DriverTable::Device* d = DeviceByHandle(HandleToDword(device));
    if (d == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Cleared before the callback runs, so a lookup by the old handle inside it no longer finds
    // this device.
    d->active = false;
    d->handleValue = 0;
    if (d->reg.deactivate) {
        d->reg.deactivate();
    }
    return TRUE;
}

HANDLE ActivateDeviceEx(LPCWSTR deviceKey, const void*, DWORD, void*) {
    if (deviceKey == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DriverTable& table = Session::Current().Drivers();
    for (auto& d : table.Devices()) {
        // Active devices are skipped, so activating one a second time ends in
        // ERROR_FILE_NOT_FOUND. The first inactive match decides; if it fails to activate, no
        // further entry is tried.
        if (!d.active && EqualNoCase(d.reg.deviceKey, deviceKey)) {
            if (!ActivateDeviceHelper(table, d)) {
                SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
                return INVALID_HANDLE_VALUE;
            }
            return DwordToHandle(d.handleValue);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}
