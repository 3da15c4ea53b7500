// One boot of the simulated device on a device folder: the kernel session, the hardware behind
// the driver table, the scripted user and the screens kept. The device program then runs once,
// from its start until it returns or nothing more can happen without the user.
#pragma once

#include "platform/Session.h"
#include "sim/DeviceSettings.h"
#include "sim/FaultPlan.h"
#include "sim/Hardware.h"
#include "sim/ScreenRecorder.h"
#include "sim/ScriptedUser.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sim {

// A modal dialog with a caption that opened during the run: the component updaters.
struct ModalWindow {
    uint64_t opened = 0;
    uint64_t closed = 0;
    std::u16string caption; // as it was when the run ended or the dialog closed
    bool ended = false;     // false: still open when the run ended
    intptr_t result = -1;
};

struct RunOptions {
    platform::Clock::Mode clock = platform::Clock::Mode::Virtual;
    unsigned clockSpeed = 1;          // the real clock this many times as fast
    std::filesystem::path screensDir; // where the screens go as PNG files; empty keeps them in memory
    std::FILE* debugEcho = nullptr;   // where debug lines are echoed as they come
    // The desktop simulator's window is up from boot until this clock time (0: there is none).
    uint64_t simulatorWindowUntil = 0;
    // Told of each frame as it is kept, and of each modal window with a caption as it opens (not
    // ended yet) and as it closes.
    std::function<void(const Frame&)> onFrame;
    std::function<void(const ModalWindow&)> onModal;
    // Counts the store's, the files' and the MCU's operations and applies its plan (none: no count).
    std::shared_ptr<FaultLayer> faults;
};

struct RunReport {
    bool returned = false;    // the program returned (rather than waiting for the user)
    uint64_t endTime = 0;     // clock time at the end
    int finalScreen = 0;      // the screen bitmap on show at the end (0: none)
    std::vector<int> screens; // the screen bitmaps shown, in order
    size_t frames = 0;
    std::vector<ModalWindow> modals;
};

// The id of the main update screen's progress bar control, which the recorder reads off the screen.
constexpr int kProgressBarControl = 1092;

class Device {
public:
    // Boots the device in `dir`. Null, with a one-line reason, for a device folder that is not usable.
    static std::unique_ptr<Device> Boot(const std::filesystem::path& dir, const RunOptions& options,
                                        std::string* error);
    ~Device();

    platform::Session& Session() { return *m_session; }
    Hardware& Hw() { return *m_hardware; }
    ScreenRecorder& Screens() { return *m_screens; }
    ScriptedUser& User() { return m_user; }
    const DeviceSettings& Settings() const { return m_settings; }

    // Runs the device program (the application's entry) once.
    RunReport Run(const std::function<void()>& program);

private:
    Device() = default;

    DeviceSettings m_settings;
    std::unique_ptr<platform::Session> m_session;
    std::unique_ptr<Hardware> m_hardware;
    std::unique_ptr<ScreenRecorder> m_screens;
    ScriptedUser m_user;
    std::unique_ptr<CWnd> m_simulatorWindow;
    RunOptions m_options;
    std::vector<ModalWindow> m_modals;
    std::vector<std::pair<HWND, size_t>> m_openModals;

    // The progress bar's value as its pixels show it, -1 when no bar is visible.
    int ReadProgressBar() const;
    void Capture();
};

} // namespace sim
