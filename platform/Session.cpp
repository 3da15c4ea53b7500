#include "platform/Session.h"

#include "platform/Files.h"
#include "platform/GdiTable.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Window.h"

#include <cstdlib>

namespace platform {

namespace {
Session* g_current = nullptr;
}

Session::Session(const BootConfig& config)
    : m_config(config), m_clock(config.clock, config.clockSpeed), m_previous(g_current) {
    g_current = this;
    m_fs = std::make_unique<DeviceFs>(config.deviceDir);
    m_registry = std::make_unique<Registry>(config.deviceDir.empty() ? std::filesystem::path()
                                                                     : config.deviceDir / "registry");
    m_objects = std::make_unique<ObjectNamespace>();
    m_screen = std::make_unique<Screen>(config.screenWidth, config.screenHeight);
    m_gdi = std::make_unique<GdiTable>();
    m_windows = std::make_unique<WindowManager>();
    m_clock.afterSleep = [this] { m_windows->TakeDueInput(); };
}

Session::~Session() {
    // Windows go first: their destruction may still draw or close handles. The DCs and GDI
    // objects the program left behind go with the boot.
    m_clock.afterSleep = nullptr;
    m_windows.reset();
    m_gdi.reset();
    m_screen.reset();
    m_objects.reset();
    m_registry.reset();
    m_fs.reset();
    m_handles.Clear();
    m_debug.Flush();
    // Sessions may end in any order: unlink this one from the chain of earlier sessions.
    if (g_current == this) {
        g_current = m_previous;
    } else {
        for (Session* later = g_current; later != nullptr; later = later->m_previous) {
            if (later->m_previous == this) {
                later->m_previous = m_previous;
                break;
            }
        }
    }
}

Session& Session::Current() {
    if (g_current == nullptr) {
        std::abort();
    }
    return *g_current;
}

bool Session::Exists() {
    return g_current != nullptr;
}

} // namespace platform
