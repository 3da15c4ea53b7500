// One boot of the device: the kernel state that the device code reaches through the Win32-style
// calls. Nothing of a boot outlives its session, and no two sessions share anything: the calls
// work on the session made last that still exists. Tests make a fresh one per case.
#pragma once

#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/DialogTemplate.h"
#include "platform/Drivers.h"
#include "platform/Gdi.h"
#include "platform/Handles.h"
#include "platform/Memory.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace platform {

class DeviceFs;
class GdiTable;
class Registry;
class ObjectNamespace;
class WindowManager;
class Screen;

struct BootConfig {
    std::filesystem::path deviceDir; // the device folder; empty for a boot without one (unit tests)
    Clock::Mode clock = Clock::Mode::Virtual;
    unsigned clockSpeed = 1; // the real clock this many times as fast
    int screenWidth = 800;
    int screenHeight = 480;
    std::u16string modulePath = u"\\Windows\\qxupdate.exe"; // what GetModuleFileNameW reports
};

class Session {
public:
    explicit Session(const BootConfig& config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session& Current();
    static bool Exists();

    const BootConfig& Config() const { return m_config; }
    Clock& GetClock() { return m_clock; }
    DebugSink& Debug() { return m_debug; }
    HandleTable& Handles() { return m_handles; }
    AddressMap& Memory() { return m_memory; }
    DriverTable& Drivers() { return m_drivers; }
    DeviceFs& Fs() { return *m_fs; }
    Registry& Reg() { return *m_registry; }
    ObjectNamespace& Objects() { return *m_objects; }
    WindowManager& Windows() { return *m_windows; }
    Screen& GetScreen() { return *m_screen; }
    GdiTable& Gdi() { return *m_gdi; }
    DWORD& LastError() { return m_lastError; }

    // The program's resource section, which the program installs when it starts.
    BitmapResourceLookup bitmapResources = nullptr;
    DialogTemplateLookup dialogResources = nullptr;

    // Allocation fault hook: return false to make a LocalBuffer of that size fail.
    std::function<bool(size_t)> allocationFilter;
    bool AllocationAllowed(size_t size) const { return !allocationFilter || allocationFilter(size); }

private:
    BootConfig m_config;
    Clock m_clock;
    DebugSink m_debug;
    HandleTable m_handles;
    AddressMap m_memory;
    DriverTable m_drivers;
    std::unique_ptr<DeviceFs> m_fs;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<ObjectNamespace> m_objects;
    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<GdiTable> m_gdi;
    std::unique_ptr<WindowManager> m_windows;
    DWORD m_lastError = 0;
    Session* m_previous = nullptr;
};

} // namespace platform
