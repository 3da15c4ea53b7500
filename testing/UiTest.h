// A boot without a device folder for the screen classes: resources installed, the device context's
// screen size set, and a scripted user.
#pragma once

#include "device/DeviceContext.h"
#include "platform/Dialog.h"
#include "platform/Session.h"
#include "resources/Resources.h"
#include "sim/ScriptedUser.h"

#include <gtest/gtest.h>

#include <memory>

namespace uitest {

struct ModalRun {
    bool ended = false;   // DoModal returned
    intptr_t result = -1; // what it returned
    uint64_t time = 0;    // clock time when it returned or the device went idle
};

class UiTest : public ::testing::Test {
protected:
    void Boot(int width = 800, int height = 480) {
        platform::BootConfig config;
        config.screenWidth = width;
        config.screenHeight = height;
        m_session.reset();
        m_session = std::make_unique<platform::Session>(config);
        resources::Install();
        g_devCtx = DeviceContext{};
        g_devCtx.nScreenWidth = width;
        g_devCtx.nScreenHeight = height;
        m_session->Windows().SetInput(&m_user);
    }
    void SetUp() override { Boot(); }
    void TearDown() override { m_session.reset(); }

    platform::Session& S() { return *m_session; }
    uint64_t Now() { return m_session->GetClock().Now(); }
    COLORREF Pixel(int x, int y) { return m_session->GetScreen().GetPixel(x, y); }

    // Runs the dialog until it ends or nothing more can happen without the user.
    ModalRun Run(CDialog& dialog) {
        try {
            intptr_t r = dialog.DoModal();
            return {true, r, Now()};
        } catch (const platform::DeviceIdle& idle) {
            return {false, -1, idle.time};
        }
    }

    std::unique_ptr<platform::Session> m_session;
    sim::ScriptedUser m_user;
};

} // namespace uitest
