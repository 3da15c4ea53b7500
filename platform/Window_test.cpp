#include "platform/Dialog.h"
#include "platform/Session.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::DeviceIdle;

// Has no controls; Inner and Outer both use it through id 7.
const platform::DialogTemplate kPlainDialog{7, WS_POPUP, u"", 0, 0, 100, 50, u"MS Shell Dlg", 8, {}};

const platform::DialogTemplate* Lookup(int id) {
    return id == 7 ? &kPlainDialog : nullptr;
}

class WindowTest : public ::testing::Test {
protected:
    // The session member is constructed before SetUp runs, so the lookup is registered with a
    // session in place.
    void SetUp() override { platform::SetDialogResources(&Lookup); }
    platform::Session session{platform::BootConfig{}};
    uint64_t Now() { return session.GetClock().Now(); }
};

// A window that records the messages it is given.
class Recorder : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Painting is left out of the record so that tests can compare exact lists, but it still
        // reaches the base class below.
        if (message != WM_PAINT && message != WM_ERASEBKGND) {
            seen.emplace_back(message, wParam);
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

HWND MakeWindow(platform::Session& s, CWnd* handler) {
    return s.Windows().Create(u"TEST", u"", WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, handler);
}

// Dispatches until GetMessageW returns 0 or the device is idle. The exception is swallowed so that
// the test can go on to its checks.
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

// Message 2 is already queued when the handling of 1 posts 3, so the order must be 1, 2, 3.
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
    // The messages are already posted, but the handler is looked up at dispatch, so poster
    // receives them and r sees none.
    w->handler = &poster;
    poster.m_hWnd = w;
    Drain(session);
    std::vector<std::pair<UINT, WPARAM>> expected{{WM_USER + 1, 1}, {WM_USER + 1, 2}, {WM_USER + 1, 3}};
    EXPECT_EQ(poster.seen, expected);
    // Both recorders hold this handle. Clearing it keeps their destructors from destroying the
    // window, and clearing the handler leaves no pointer to a dead local.
    w->handler = nullptr;
    poster.m_hWnd = nullptr;
    r.m_hWnd = nullptr;
}

// The timer is first due at 100. Each 250 ms sleep then passes two periods, yet only one message
// follows: at 350, and again at 600.
TEST_F(WindowTest, TimersRunOnTheVirtualClockWithoutCatchUp) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    SetTimer(w, 5, 100, nullptr);
    std::vector<uint64_t> fired;
    MSG msg;
    // The size is tested first, so no fourth message is taken after the third firing.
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
    // A live timer would keep giving GetMessageW something to wait for, and Drain would not reach
    // the idle state.
    KillTimer(w, 5);
    Drain(session);
    EXPECT_TRUE(session.Windows().Quiet());
}

TEST_F(WindowTest, IdleDeviceEndsTheLoop) {
    MSG msg;
    EXPECT_THROW(GetMessageW(&msg, nullptr, 0, 0), DeviceIdle);
}

// WM_USER is 0x400, so the first message lies just above the range and the later WM_KEYUP is taken
// ahead of it.
TEST_F(WindowTest, PeekTakesOnlyTheRangeAsked) {
    Recorder r;
    HWND w = MakeWindow(session, &r);
    r.m_hWnd = w;
    PostMessageW(w, WM_USER + 1, 0, 0);
    PostMessageW(w, WM_KEYUP, VK_RETURN, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0x3FF, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_KEYUP);
    // A paint message is also within the range and may turn up here; anything else fails the test.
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
        // Timers repeat, so it is stopped before the dialog ends with its result.
        KillTimer(1);
        EndDialog(42);
    }
};

// Runs Inner from inside its own message handler. Its timer comes due while that handler is still
// waiting for Inner's result.
class Outer : public CDialog {
public:
    Outer() : CDialog(7, nullptr) {}
    intptr_t innerResult = 0;
    uint64_t outerTimerAt = 0;
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Posted, not sent, so that the inner dialog starts from the outer loop once
        // initialization has returned.
        PostMessage(WM_USER + 5);
        SetTimer(2, 100, nullptr);
        return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM wp, LPARAM lp) override {
        if (m == WM_USER + 5) {
            Inner inner;
            innerResult = inner.DoModal();
            // Reached only after the inner loop has ended; it sets the result of the outer loop.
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

// Both timers start at 0. The outer one fires at 100 within the inner loop, the inner one ends its
// dialog at 300, and the outer dialog then closes without further time passing.
TEST_F(WindowTest, NestedModalLoopsReturnTheirResultsAndKeepTimers) {
    Outer outer;
    EXPECT_EQ(outer.DoModal(), 7);
    EXPECT_EQ(outer.innerResult, 42);
    EXPECT_EQ(outer.outerTimerAt, 100u);
    EXPECT_EQ(Now(), 300u);
}

// The key state changes as each message is taken, not when input is injected: Shift reads as down
// after the second message and as up after the third.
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

// The F10 pair must arrive as system key messages, while the plain Y key shows that other keys
// keep WM_KEYUP.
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

// A destroyed window takes its timers and the messages posted to it along: nothing is left to
// keep the device from going idle, and nothing meant for it reaches a window made later.
TEST_F(WindowTest, ADestroyedWindowTakesItsTimersAndMessagesWithIt) {
    HWND w = MakeWindow(session, nullptr);
    SetTimer(w, 1, 100, nullptr);
    PostMessageW(w, WM_USER + 1, 0, 0);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(session.Windows().Quiet());
    EXPECT_FALSE(PostMessageW(w, WM_USER + 1, 0, 0));
    MSG msg;
    EXPECT_THROW(GetMessageW(&msg, nullptr, 0, 0), DeviceIdle);
    EXPECT_EQ(Now(), 0u);
}

// A timer set again starts its period anew; a late one fires once when it is taken and next a
// whole period later; a look at the queue that removes nothing leaves a due timer where it is.
TEST_F(WindowTest, ATimerSetAgainOrLateStartsItsPeriodAnew) {
    HWND w = MakeWindow(session, nullptr);
    SetTimer(w, 1, 100, nullptr);
    Sleep(50);
    SetTimer(w, 1, 100, nullptr);
    struct Step {
        uint64_t sleep; // before the message is taken
        bool peek;      // PeekMessage without PM_REMOVE first
        uint64_t at;    // when the timer is taken
    } steps[] = {{0, false, 150}, {350, false, 500}, {0, false, 600}, {100, true, 700}, {0, false, 800}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        Sleep(static_cast<DWORD>(s.sleep));
        MSG msg;
        if (s.peek) {
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(Now(), s.at);
    }
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_TRUE(DestroyWindow(w));
}

// A timer belongs to its window: killing one of the same id on another window leaves it running.
TEST_F(WindowTest, ATimerBelongsToItsWindow) {
    HWND main = MakeWindow(session, nullptr);
    HWND updater = MakeWindow(session, nullptr);
    SetTimer(main, 101, 100, nullptr);
    SetTimer(updater, 101, 100, nullptr);
    EXPECT_TRUE(KillTimer(updater, 101));
    EXPECT_FALSE(KillTimer(updater, 101));
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.hwnd, main);
    EXPECT_TRUE(DestroyWindow(updater));
    EXPECT_TRUE(DestroyWindow(main));
}

// A dialog paints over its controls, so invalidating it paints them again after it.
TEST_F(WindowTest, InvalidatingADialogPaintsItsControlsAfterIt) {
    HWND dialog = MakeWindow(session, nullptr);
    HWND control =
        session.Windows().Create(u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, {2, 2, 8, 8}, dialog, 1, nullptr);
    ShowWindow(dialog, SW_SHOW);
    ValidateRect(dialog, nullptr);
    ValidateRect(control, nullptr);
    InvalidateRect(dialog, nullptr, TRUE);
    std::vector<HWND> painted;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
        painted.push_back(msg.hwnd);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(painted, (std::vector<HWND>{dialog, control}));
    EXPECT_TRUE(DestroyWindow(dialog));
}

// A window to paint is painted before a due timer fires: the screen a step draws is shown before
// the timer of the next step can draw over it.
TEST_F(WindowTest, AWindowIsPaintedBeforeADueTimerFires) {
    HWND w = MakeWindow(session, nullptr);
    ShowWindow(w, SW_SHOW);
    SetTimer(w, 1, 0, nullptr);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    DispatchMessageW(&msg);
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_TRUE(DestroyWindow(w));
}

// Keys taken from the queue by PeekMessage count as taken: a shift released while a step ran and
// drained with the rest of the input is up, so a later Enter is no Shift+Enter.
TEST_F(WindowTest, KeysDrainedFromTheQueueCountAsTaken) {
    HWND w = MakeWindow(session, nullptr);
    ShowWindow(w, SW_SHOW);
    session.Windows().Inject({platform::InputEvent::Kind::KeyDown, VK_LSHIFT, {}});
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_NE(GetKeyState(VK_LSHIFT), 0);
    session.Windows().Inject({platform::InputEvent::Kind::KeyUp, VK_LSHIFT, {}});
    session.Windows().Inject({platform::InputEvent::Kind::KeyDown, VK_RSHIFT, {}});
    while (PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) {
    }
    EXPECT_EQ(GetKeyState(VK_LSHIFT), 0);
    EXPECT_NE(GetKeyState(VK_RSHIFT), 0);
    EXPECT_TRUE(DestroyWindow(w));
}

// A tap lands on the active window only, at its place in that window's client area; one outside
// it, on a window behind, is dropped.
TEST_F(WindowTest, ATapLandsOnTheActiveWindowOnly) {
    HWND back = session.Windows().Create(u"TEST", u"", WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, 0,
                                         nullptr);
    Recorder r;
    HWND front =
        session.Windows().Create(u"TEST", u"", WS_POPUP | WS_VISIBLE, 0, {10, 20, 50, 60}, nullptr, 0, &r);
    r.m_hWnd = front;
    session.Windows().Inject({platform::InputEvent::Kind::PenDown, 0, {5, 5}});
    EXPECT_EQ(session.Windows().PendingCount(), 0u);
    session.Windows().Inject({platform::InputEvent::Kind::PenUp, 0, {15, 30}});
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, front);
    EXPECT_EQ(msg.lParam, MAKELPARAM(5, 10));
    r.m_hWnd = nullptr;
    front->handler = nullptr;
    EXPECT_TRUE(DestroyWindow(front));
    EXPECT_TRUE(DestroyWindow(back));
}

// A captioned window's text comes back cut to the buffer, never past it, and its client area is
// what the one-pixel border and the 24-pixel caption leave.
TEST_F(WindowTest, ACaptionedWindowsTextAndClientArea) {
    HWND w = session.Windows().Create(u"TEST", u"Caption", WS_POPUP | WS_CAPTION, 0, {0, 0, 200, 100},
                                      nullptr, 0, nullptr);
    WCHAR text[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(GetWindowTextW(w, text, 4), 3);
    EXPECT_EQ(std::u16string(text, 5), std::u16string(u"Cap\0#", 5));
    RECT client{};
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.Width(), 198);
    EXPECT_EQ(client.Height(), 74);
    EXPECT_TRUE(DestroyWindow(w));
}

// The session's clock starts at 0 and Sleep advances it, so the tick count is exactly the time
// slept.
TEST_F(WindowTest, SleepAndEventWaitsUseTheClock) {
    Sleep(1500);
    EXPECT_EQ(GetTickCount(), 1500u);
}

} // namespace
