// The fixture of the device tests: a device made by the device maker, booted on the simulated
// hardware, and a device context as it is at program load.
#pragma once

#include "device/DeviceContext.h"
#include "platform/Debug.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Boot(); }
    void TearDown() override {
        if (m_device && m_device->Ok()) {
            EXPECT_TRUE(Hw().ProtocolFaults().empty()) << Hw().ProtocolFaults().front().text;
        }
        g_devCtx = DeviceContext{};
        m_device.reset();
    }

    // Boots (again) on a fresh device folder; the context starts from zero.
    void Boot(const sim::DeviceOptions& options = {}, std::string_view settings = {}) {
        g_devCtx = DeviceContext{};
        m_device.reset();
        m_device = std::make_unique<qxtest::ScratchDevice>(options, settings);
        ASSERT_TRUE(m_device->Ok()) << m_device->Error();
    }

    qxtest::ScratchDevice& Dev() { return *m_device; }
    sim::Hardware& Hw() { return m_device->Hw(); }
    platform::Session& Session() { return m_device->Session(); }
    uint64_t Now() { return Session().GetClock().Now(); }

    bool DebugHas(std::u16string_view text) {
        std::vector<std::u16string> lines = Session().Debug().Texts();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::u16string& l) { return l.find(text) != std::u16string::npos; });
    }

    std::unique_ptr<qxtest::ScratchDevice> m_device;
};
