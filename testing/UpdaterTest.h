// The fixture of the updater tests: a device made by the device maker in a temporary folder,
// booted on the simulated hardware with its screen, resources and scripted user, the hardware
// started as the program starts it. A test runs one updater dialog modally and then looks at the
// device folder, the driver traces and the screens.
#pragma once

#include "device/DeviceContext.h"
#include "packages/VersionRecords.h"
#include "platform/Debug.h"
#include "platform/Dialog.h"
#include "resources/Resources.h"
#include "sim/Device.h"
#include "sim/DeviceMaker.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qxtest {

struct UpdaterRun {
    bool ended = false;   // DoModal returned
    intptr_t result = -1; // what it returned
    uint64_t time = 0;    // clock time when it returned or the device went idle
};

class UpdaterTest : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    // Makes the device folder (once per test, before Boot); `settings` replaces device.ini.
    void Make(const sim::DeviceOptions& options = {}, std::string_view settings = {}) {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(Dir(), options, &error)) << error;
        if (!settings.empty()) {
            std::ofstream(Dir() / "device.ini", std::ios::binary | std::ios::trunc) << settings;
        }
    }
    // Boots (again: the reset switch) on the folder, starts the hardware as start-up does and reads
    // the installed versions as the update sequence's first step does.
    void Boot() {
        m_device.reset();
        g_devCtx = DeviceContext{};
        std::string error;
        m_device = sim::Device::Boot(Dir(), {}, &error);
        ASSERT_NE(m_device, nullptr) << error;
        // The updater tests look at the pixels of earlier frames.
        m_device->Screens().KeepPixels(true);
        resources::Install();
        g_devCtx.nScreenWidth = m_device->Settings().screenWidth;
        g_devCtx.nScreenHeight = m_device->Settings().screenHeight;
        InitDevice();
        ReadInstalledVersions();
    }
    void TearDown() override {
        m_device.reset();
        g_devCtx = DeviceContext{};
    }

    // Runs the dialog until it ends or nothing more can happen without the user.
    UpdaterRun Run(CDialog& dialog) {
        try {
            intptr_t r = dialog.DoModal();
            return {true, r, Now()};
        } catch (const platform::DeviceIdle& idle) {
            return {false, -1, idle.time};
        }
    }

    const std::filesystem::path& Dir() const { return m_dir; }
    sim::Device& Dev() { return *m_device; }
    sim::Hardware& Hw() { return m_device->Hw(); }
    platform::Session& Session() { return m_device->Session(); }
    uint64_t Now() { return Session().GetClock().Now(); }

    std::filesystem::path Host(const std::string& rel) const { return m_dir / rel; }
    void Put(const std::string& rel, const Bytes& bytes) const {
        std::filesystem::create_directories(Host(rel).parent_path());
        std::ofstream(Host(rel), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool DebugHas(std::u16string_view text) {
        std::vector<std::u16string> lines = Session().Debug().Texts();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::u16string& l) { return l.find(text) != std::u16string::npos; });
    }

private:
    TempDir m_temp{"qxupdater"};
    std::filesystem::path m_dir = m_temp.Path() / "device";
    std::unique_ptr<sim::Device> m_device;
};

} // namespace qxtest
