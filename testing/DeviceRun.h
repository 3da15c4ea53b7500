// For end-to-end tests: one boot of a device folder that runs the whole device program with a
// scripted user, and snapshots of the device folder that tell what a run changed.
#pragma once

#include "app/Program.h"
#include "sim/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

inline constexpr DWORD kPwrNormalMode = 0x220018;
inline constexpr DWORD kPwrFinalControl = 0x220044;
inline constexpr DWORD kBacklightSetLevel = 0x222EE4;
inline constexpr DWORD kBacklightKeep = 0x222EE8;

inline Bytes ReadHostFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    Bytes bytes(static_cast<size_t>(std::filesystem::file_size(file, ec)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Every file of the device's persistent state, by path relative to the folder. Of mcu.bin only
// the flash counts: the MCU keeps its own state after it, which it changes itself at power-on.
inline std::map<std::string, Bytes> Snapshot(const std::filesystem::path& dir) {
    constexpr size_t kMcuFlashBytes = 65536;
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            std::string rel = std::filesystem::relative(e.path(), dir).string();
            if (rel == "registry") {
                continue;
            }
            files[rel] = ReadHostFile(e.path());
            if (rel == "mcu.bin" && files[rel].size() > kMcuFlashBytes) {
                files[rel].resize(kMcuFlashBytes);
            }
        }
    }
    return files;
}

// The files that differ between two snapshots, sorted; a file that went is named with " (gone)".
inline std::vector<std::string> Changed(const std::map<std::string, Bytes>& before,
                                        const std::map<std::string, Bytes>& after) {
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != bytes) {
            changed.push_back(name);
        }
    }
    for (const auto& [name, bytes] : before) {
        if (!after.count(name)) {
            changed.push_back(name + " (gone)");
        }
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

struct BootRun {
    sim::RunReport report;
    std::vector<DWORD> power;          // the PWR1: commands of the final screens (normal mode, final control)
    std::vector<DWORD> backlight;      // BKL1: codes
    int backlightUpdates = 0;          // how often "Display_Event_Backlight_Update" was set
    bool keepEventOpen = false;        // "Display_Event_Backlight_Keep" is still held at the end
    std::vector<int> bar;              // progress values seen on screen, each change once
    int finalBar = -1;                 // the bar on the last frame, -1 when none shows
    std::vector<std::u16string> debug; // the lines of the debug channel
};

// What happens to the device as the run goes, told of each frame as it is kept and of each updater
// window as it opens and as it closes (a battery that falls low at a given screen).
struct RunHooks {
    std::function<void(sim::Device&, const sim::Frame&)> onFrame;
    std::function<void(sim::Device&, const sim::ModalWindow&)> onModal;
};

// One boot of the device in `dir`: the program runs until it ends or waits for the user with no
// action left.
inline BootRun BootDevice(const std::filesystem::path& dir, const std::vector<sim::UserAction>& actions,
                          const std::function<void(sim::Device&)>& setup = nullptr,
                          const RunHooks& hooks = {}) {
    BootRun run;
    std::string error;
    sim::Device* booted = nullptr;
    sim::RunOptions options;
    if (hooks.onFrame) {
        options.onFrame = [&](const sim::Frame& f) {
            if (booted != nullptr) {
                hooks.onFrame(*booted, f);
            }
        };
    }
    if (hooks.onModal) {
        options.onModal = [&](const sim::ModalWindow& m) {
            if (booted != nullptr) {
                hooks.onModal(*booted, m);
            }
        };
    }
    auto device = sim::Device::Boot(dir, options, &error);
    EXPECT_NE(device, nullptr) << error;
    if (!device) {
        return run;
    }
    booted = device.get();
    for (const sim::UserAction& a : actions) {
        device->User().Add(a);
    }
    if (setup) {
        setup(*device);
    }
    run.report = device->Run(RunUpdateProgram);
    for (DWORD code : device->Hw().Trace().Codes(u"PWR1:")) {
        if (code == kPwrNormalMode || code == kPwrFinalControl) {
            run.power.push_back(code);
        }
    }
    run.backlight = device->Hw().Trace().Codes(u"BKL1:");
    run.backlightUpdates = device->Hw().Display().BacklightUpdates();
    run.keepEventOpen = device->Session().Objects().FindEvent(u"Display_Event_Backlight_Keep") != nullptr;
    for (const sim::Frame& f : device->Screens().Frames()) {
        if (f.progress >= 0 && (run.bar.empty() || run.bar.back() != f.progress)) {
            run.bar.push_back(f.progress);
        }
    }
    if (const sim::Frame* last = device->Screens().Last()) {
        run.finalBar = last->progress;
    }
    run.debug = device->Session().Debug().Texts();
    EXPECT_TRUE(device->Hw().ProtocolFaults().empty()) << device->Hw().ProtocolFaults().front().text;
    return run;
}

// Key presses by name ("y", "enter"), each when the device waits.
inline std::vector<sim::UserAction> Keys(std::initializer_list<const char*> names) {
    std::vector<sim::UserAction> actions;
    for (const char* n : names) {
        actions.push_back(*sim::ParseKey(n));
    }
    return actions;
}

} // namespace qxtest
