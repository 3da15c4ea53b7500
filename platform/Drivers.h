// Stream drivers and the device manager. The simulated device registers one driver object per
// device name ("NDF1:", "I2C1:", ...); CreateFileW on such a name opens it, DeviceIoControl hands the
// control code and the raw input and output bytes to it, exactly as a driver on the device receives
// them. Buffer addresses inside request records resolve through the AddressMap.
#pragma once

#include "platform/Handles.h"
#include "platform/Types.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

class StreamDriver {
public:
    virtual ~StreamDriver() = default;
    // CreateFileW on the device name. Returning false refuses the open (the driver is absent or busy).
    virtual bool Open(DWORD access, DWORD share) {
        (void)access;
        (void)share;
        return true;
    }
    // CloseHandle of an open handle.
    virtual void Close() {}
    // DeviceIoControl: `in` and `out` are the caller's buffers as given (empty when none was given).
    // `bytesReturned` is null when the caller passed no bytes-returned word.
    virtual BOOL IoControl(DWORD code, std::span<const BYTE> in, std::span<BYTE> out,
                           DWORD* bytesReturned) = 0;
};

// An open instance of a stream driver behind a handle.
class DeviceHandle : public KernelObject {
public:
    DeviceHandle(std::u16string name, std::shared_ptr<StreamDriver> driver)
        : m_name(std::move(name)), m_driver(std::move(driver)) {}
    ~DeviceHandle() override { m_driver->Close(); }
    StreamDriver& Driver() { return *m_driver; }
    const std::u16string& Name() const { return m_name; }

private:
    std::u16string m_name;
    std::shared_ptr<StreamDriver> m_driver;
};

// Device manager entry: a device that can be deactivated and activated again by its registry key.
struct DeviceRegistration {
    std::u16string legacyName; // "DSK6:"
    std::u16string deviceKey;  // the registry key ActivateDeviceEx is given
    std::u16string deviceName; // "$device\DSK6"
    std::u16string busName;
    // Called on activation; registers the stream driver again. Returns false when activation fails.
    std::function<bool()> activate;
    // Called on deactivation; removes the stream driver.
    std::function<void()> deactivate;
};

class DriverTable {
public:
    // Names compare without regard to case ("ndf1:" opens "NDF1:").
    void Register(std::u16string name, std::shared_ptr<StreamDriver> driver);
    void Remove(std::u16string_view name);
    std::shared_ptr<StreamDriver> Find(std::u16string_view name) const;

    // Device manager.
    void AddDevice(DeviceRegistration reg, bool active);
    // Takes a device out of the device manager (the hardware is gone), without deactivating it.
    void RemoveDevice(std::u16string_view legacyName);
    struct Device {
        DeviceRegistration reg;
        bool active = false;
        DWORD handleValue = 0; // the device handle FindFirstDevice reports while active
    };
    std::vector<Device>& Devices() { return m_devices; }

    // A name of the stream-driver form: three characters, an index digit, a colon ("I2C1:").
    static bool IsDeviceName(std::u16string_view name);

private:
    std::vector<std::pair<std::u16string, std::shared_ptr<StreamDriver>>> m_drivers;
    std::vector<Device> m_devices;
    DWORD m_nextDeviceHandle = 0x5000;
    friend BOOL ActivateDeviceHelper(DriverTable&, Device&);
};

// Opens a device by name (CreateFileW calls this for device names). INVALID_HANDLE_VALUE when absent.
HANDLE OpenDevice(std::u16string_view name, DWORD access, DWORD share);

} // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void* overlapped);

// DEVMGR_DEVICE_INFORMATION as the device lays it out: 1584 bytes, 32-bit handles.
struct DEVMGR_DEVICE_INFORMATION {
    DWORD dwSize;
    DWORD hDevice;
    DWORD hParentDevice;
    WCHAR szLegacyName[6];
    WCHAR szDeviceKey[MAX_PATH];
    WCHAR szDeviceName[MAX_PATH];
    WCHAR szBusName[MAX_PATH];
};
static_assert(sizeof(DEVMGR_DEVICE_INFORMATION) == 1584);

enum DeviceSearchType {
    DeviceSearchByLegacyName = 0,
    DeviceSearchByDeviceName = 1,
    DeviceSearchByBusName = 2
};

HANDLE FindFirstDevice(DeviceSearchType searchType, const void* searchParam, DEVMGR_DEVICE_INFORMATION* info);
BOOL FindNextDevice(HANDLE search, DEVMGR_DEVICE_INFORMATION* info);
// FindClose is shared with the file search (Files.h) and closes both kinds of search.
BOOL DeactivateDevice(HANDLE device);
HANDLE ActivateDeviceEx(LPCWSTR deviceKey, const void* regEnts, DWORD regEntCount, void* context);
