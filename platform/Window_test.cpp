#include "platform/Dialog.h"
#include "platform/Session.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::DeviceIdle;

const platform::DialogTemplate kPlainDialog{7, WS_POPUP, u"", 0, 0, 100, 50, u"MS Shell Dlg", 8, {}};

const platform::DialogTemplate* Lookup(int id) {
    return id == 7 ? &kPlainDialog : nullptr;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDialogResources(&Lookup); }
    platform::Session session{platform::BootConfig{}};
    uint64_t Now() { return session.GetClock().Now(); }
};

// A window that records the messages it is given.
class Recorder : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_PAINT && message != WM_ERASEBKGND) {
            seen.emplace_back(message, wParam);
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

HWND MakeWindow(platform::Session& s, CWnd* handler) {
    return s.Windows().Create(u"TEST", u"", WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, handler);
}

void Drain(platform::Session& s) {
    MSG msg;
    try {
        while (GetMessageW(&msg, nullptr, 0, 0)) {
            DispatchMessageW(&msg);
        }
    } catch (const DeviceIdle&) {
    }
    (void)s;
}

TEST_F(WindowTest, PostedMessagesRunInOrderAndNeverReentrantly) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    PostMessageW(w, WM_USER + 1, 1, 0);
    PostMessageW(w, WM_USER + 1, 2, 0);
    // A message posted while one is handled waits behind those already pending.
    struct Poster : Recorder {
        LRESULT WindowProc(UINT m, WPARAM wp, LPARAM lp) override {
            if (m == WM_USER + 1 && wp == 1) {
                PostMessageW(m_hWnd, WM_USER + 1, 3, 0);
            }
            return Recorder::WindowProc(m, wp, lp);
        }
    } poster;
    w->handler = &poster;
    poster.m_hWnd = w;
    Drain(session);
    std::vector<std::pair<UINT, WPARAM>> expected{{WM_USER + 1, 1}, {WM_USER + 1, 2}, {WM_USER + 1, 3}};
    EXPECT_EQ(poster.seen, expected);
    w->handler = nullptr;
    poster.m_hWnd = nullptr;
    r.m_hWnd = nullptr;
}

TEST_F(WindowTest, TimersRunOnTheVirtualClockWithoutCatchUp) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    SetTimer(w, 5, 100, nullptr);
    std::vector<uint64_t> fired;
    MSG msg;
    while (fired.size() < 3 && GetMessageW(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_TIMER) {
            fired.push_back(Now());
            // A handler that takes 250 ms makes the timer late: it fires once when taken, not once per
            // missed period.
            session.GetClock().Sleep(250);
        }
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(fired, (std::vector<uint64_t>{100, 350, 600}));
    KillTimer(w, 5);
    Drain(session);
    EXPECT_TRUE(session.Windows().Quiet());
}

TEST_F(WindowTest, IdleDeviceEndsTheLoop) {
    MSG msg;
    EXPECT_THROW(GetMessageW(&msg, nullptr, 0, 0), DeviceIdle);
}

TEST_F(WindowTest, PeekTakesOnlyTheRangeAsked) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    PostMessageW(w, WM_USER + 1, 0, 0);
    PostMessageW(w, WM_KEYUP, VK_RETURN, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0x3FF, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_KEYUP);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0x3FF, PM_REMOVE) && msg.message != WM_PAINT);
    EXPECT_EQ(session.Windows().PendingCount(), 1u);
}

// A dialog that runs another dialog modally from inside a message, as the update sequence runs
// its updaters.
class Inner : public CDialog {
public:
    Inner() : CDialog(7, nullptr) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(1, 300, nullptr);
        return TRUE;
    }
    void OnTimer(UINT) override {
        KillTimer(1);
        EndDialog(42);
    }
};

class Outer : public CDialog {
public:
    Outer() : CDialog(7, nullptr) {}
    intptr_t innerResult = 0;
    uint64_t outerTimerAt = 0;
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(WM_USER + 5);
        SetTimer(2, 100, nullptr);
        return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM wp, LPARAM lp) override {
        if (m == WM_USER + 5) {
            Inner inner;
            innerResult = inner.DoModal();
            EndDialog(7);
            return 0;
        }
        return CDialog::WindowProc(m, wp, lp);
    }
    void OnTimer(UINT) override {
        // Timers belong to the thread: this one fires inside the inner dialog's loop.
        KillTimer(2);
        outerTimerAt = platform::Session::Current().GetClock().Now();
    }
};

TEST_F(WindowTest, NestedModalLoopsReturnTheirResultsAndKeepTimers) {
    Outer outer;
    EXPECT_EQ(outer.DoModal(), 7);
    EXPECT_EQ(outer.innerResult, 42);
    EXPECT_EQ(outer.outerTimerAt, 100u);
    EXPECT_EQ(Now(), 300u);
}

TEST_F(WindowTest, KeyStateFollowsTheMessagesTaken) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    ShowWindow(w, SW_SHOW);
    session.Windows().Inject({platform::InputEvent::Kind::KeyDown, VK_LSHIFT, {}});
    session.Windows().Inject({platform::InputEvent::Kind::KeyUp, VK_RETURN, {}});
    session.Windows().Inject({platform::InputEvent::Kind::KeyUp, VK_LSHIFT, {}});
    EXPECT_EQ(GetKeyState(VK_LSHIFT), 0) << "not yet taken";
    MSG msg;
    GetMessageW(&msg, nullptr, 0, 0);
    GetMessageW(&msg, nullptr, 0, 0);
    EXPECT_EQ(msg.wParam, VK_RETURN);
    EXPECT_NE(GetKeyState(VK_LSHIFT), 0);
    GetMessageW(&msg, nullptr, 0, 0);
    EXPECT_EQ(GetKeyState(VK_LSHIFT), 0);
    r.m_hWnd = nullptr;
    w->handler = nullptr;
}

TEST_F(WindowTest, F10ArrivesAsASystemKey) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    ShowWindow(w, SW_SHOW);
    session.Windows().Inject({platform::InputEvent::Kind::KeyDown, VK_F10, {}});
    session.Windows().Inject({platform::InputEvent::Kind::KeyUp, VK_F10, {}});
    session.Windows().Inject({platform::InputEvent::Kind::KeyUp, 'Y', {}});
    Drain(session);
    EXPECT_EQ(r.seen, (std::vector<std::pair<UINT, WPARAM>>{
                          {WM_SYSKEYDOWN, VK_F10}, {WM_SYSKEYUP, VK_F10}, {WM_KEYUP, 'Y'}}));
    r.m_hWnd = nullptr;
    w->handler = nullptr;
}

TEST_F(WindowTest, DrawingOutsidePaintingShowsWhenItsDcIsReleased) {
    // Draws through a window DC both while handling a step and while painting.
    struct Drawer : CWnd {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_USER + 1 || message == WM_PAINT) {
                PAINTSTRUCT ps;
                if (message == WM_PAINT) {
                    BeginPaint(m_hWnd, &ps);
                }
                HDC dc = GetDC(m_hWnd);
                PatBlt(dc, 0, 0, 5, 5, BLACKNESS);
                ReleaseDC(m_hWnd, dc);
                if (message == WM_PAINT) {
                    EndPaint(m_hWnd, &ps);
                }
                return 0;
            }
            return CWnd::WindowProc(message, wParam, lParam);
        }
    } d;
    HWND w = MakeWindow(session, &d);
    d.m_hWnd = w;
    ShowWindow(w, SW_SHOW);
    std::vector<std::string> shown;
    session.Windows().afterDraw = [&] { shown.push_back("draw"); };
    session.Windows().afterDispatch = [&] { shown.push_back("message"); };
    InvalidateRect(w, nullptr, FALSE);
    PostMessageW(w, WM_USER + 1, 0, 0);
    Drain(session);
    EXPECT_EQ(shown, (std::vector<std::string>{"draw", "message", "message"}))
        << "the step's drawing shows at once; the painting after its message only";
    session.Windows().afterDraw = nullptr;
    session.Windows().afterDispatch = nullptr;
    d.m_hWnd = nullptr;
    w->handler = nullptr;
}

TEST_F(WindowTest, SleepAndEventWaitsUseTheClock) {
    Sleep(1500);
    EXPECT_EQ(GetTickCount(), 1500u);
}

} // namespace
