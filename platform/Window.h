// Windows and messages for the device's one UI thread: the message queue, timers on the clock,
// painting, key and pen input from the device's user, Z-order, and the Win32 window calls.
//
// The loop, when asked for a message, takes: the next posted message (FIFO); else WM_PAINT for an
// invalidated window; else a due timer's WM_TIMER; else the device's input that is due; else, with
// the virtual clock, time jumps to the earliest pending timer or timed input; else the next input
// the user gives when the device waits for them; else the device is idle and GetMessage throws
// DeviceIdle, which the top of the run catches: nothing can happen any more without the user.
#pragma once

#include "platform/Gdi.h"
#include "platform/Types.h"
#include "platform/WindowStyles.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CWnd;

namespace platform {

struct Window;

} // namespace platform

using HWND = platform::Window*;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt{};
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

inline LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>((static_cast<uint32_t>(hi & 0xFFFF) << 16) |
                               static_cast<uint32_t>(lo & 0xFFFF));
}
inline int GET_X_LPARAM(LPARAM l) {
    return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
inline int GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}
inline WORD LOWORD(uint32_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
inline WORD HIWORD(uint32_t v) {
    return static_cast<WORD>(v >> 16);
}

namespace platform {

// Height of a caption bar and width of a border, in pixels.
constexpr int kCaptionHeight = 24;
constexpr int kBorderWidth = 1;
constexpr int kClientEdgeWidth = 2;

struct Window {
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{}; // screen coordinates
    Window* parent = nullptr;
    std::vector<Window*> children;
    bool visible = false;
    bool frameDirty = true; // the caption and border need drawing
    bool invalid = false;
    bool erase = false;
    HFONT font = nullptr;
    CWnd* handler = nullptr; // the class-library object that handles its messages; null: class default
};

// One input the device's user gives (the scripted user of a simulated run).
struct InputEvent {
    enum class Kind { KeyDown, KeyUp, PenDown, PenUp } kind;
    UINT vk = 0;
    POINT pt{};
};

// The source of the user's input and of other things that happen on the device by themselves.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Clock time of the next timed action, if any is pending.
    virtual std::optional<uint64_t> NextTimedAction() const = 0;
    // Takes the timed actions due at `now`, appending key and pen events. True when any was taken.
    virtual bool TakeDue(uint64_t now, std::vector<InputEvent>& events) = 0;
    // Takes the next action that waits for the device to be idle. False when there is none left.
    virtual bool TakeIdle(uint64_t now, std::vector<InputEvent>& events) = 0;
};

// Thrown by GetMessage when nothing can happen any more without the user.
struct DeviceIdle {
    uint64_t time;
};

class WindowManager {
public:
    WindowManager();
    ~WindowManager();

    // ---- windows
    HWND Create(std::u16string className, std::u16string text, DWORD style, DWORD exStyle, RECT rect,
                HWND parent, int id, CWnd* handler);
    void Destroy(HWND w);
    bool IsWindow(HWND w) const;
    // Top-level windows, front first.
    const std::vector<Window*>& ZOrder() const { return m_zorder; }
    void BringToTop(HWND w);
    void Show(HWND w, bool show);
    void Move(HWND w, RECT rect);
    void Invalidate(HWND w, bool erase);
    RECT ClientRect(HWND w) const; // in screen coordinates
    std::vector<RECT> VisibleRects(HWND w, bool clientOnly) const;
    HWND FocusWindow() const;
    HWND WindowAt(POINT screenPoint) const;
    HWND Find(std::u16string_view className, std::u16string_view title) const;

    // ---- messages
    bool Post(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
    bool Get(MSG& msg);
    bool Peek(MSG& msg, UINT first, UINT last, bool remove);
    LRESULT Dispatch(const MSG& msg);
    LRESULT Send(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
    size_t PendingCount() const { return m_queue.size(); }
    // Nothing posted, nothing to paint, no timer running.
    bool Quiet() const;

    // ---- timers (they belong to the thread, so they fire inside nested modal loops too)
    void SetTimer(HWND w, UINT id, UINT ms);
    bool KillTimer(HWND w, UINT id);
    size_t TimerCount() const { return m_timers.size(); }

    // ---- input
    void SetInput(InputSource* source) { m_input = source; }
    void Inject(const InputEvent& e);
    // Takes the input and device actions that are due by now; true when any was taken.
    bool TakeDueInput();
    int16_t KeyState(UINT vk) const;
    UINT RegisterMessage(std::u16string_view name);

    // Called after every dispatched message (the device keeps a frame when the screen changed).
    std::function<void()> afterDispatch;
    // Called when a window DC is released outside painting: what was drawn through it (a progress
    // bar moved inside a step) shows at once, not only after the message.
    std::function<void()> afterDraw;
    // A WM_PAINT is being handled: its drawing shows as one, after the message.
    bool Painting() const { return m_painting > 0; }
    // Called when a modal dialog's window has opened, and when its run ends with its result (the
    // simulator reports the updater windows of a run).
    std::function<void(HWND)> modalStarted;
    std::function<void(HWND, intptr_t)> modalEnded;
    // Called when the device goes idle with the modal dialog still open (the run ends there).
    std::function<void(HWND)> modalLeftOpen;

    // The class default of a window without its own handler (DefWindowProc).
    LRESULT DefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam);
    // The caption bar and border (non-client area), drawn before the window's own painting.
    void DrawFrame(Window& w);

private:
    struct Timer {
        HWND hwnd;
        UINT id;
        UINT interval;
        uint64_t due;
    };

    Window* NextToPaint() const;
    bool TakeDueTimer(MSG& msg);
    void Track(const MSG& msg);
    void Exposed(const RECT& r);

    std::vector<std::unique_ptr<Window>> m_windows;
    std::vector<Window*> m_zorder;
    std::deque<MSG> m_queue;
    std::vector<Timer> m_timers;
    InputSource* m_input = nullptr;
    std::map<UINT, bool> m_keys;
    std::map<std::u16string, UINT> m_registered;
    UINT m_nextRegistered = 0xC000;
    int m_painting = 0;
};

} // namespace platform

BOOL PostMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
BOOL GetMessageW(MSG* msg, HWND w, UINT first, UINT last);
BOOL PeekMessageW(MSG* msg, HWND w, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DefWindowProcW(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
UINT SetTimer(HWND w, UINT id, UINT ms, void* timerProc);
BOOL KillTimer(HWND w, UINT id);
BOOL InvalidateRect(HWND w, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND w, const RECT* rect);
BOOL UpdateWindow(HWND w);
BOOL ShowWindow(HWND w, int command);
BOOL IsWindowVisible(HWND w);
BOOL MoveWindow(HWND w, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND w, HWND after, int x, int y, int width, int height, UINT flags);
BOOL GetClientRect(HWND w, RECT* rect);
BOOL GetWindowRect(HWND w, RECT* rect);
BOOL SetWindowTextW(HWND w, LPCWSTR text);
int GetWindowTextW(HWND w, WCHAR* text, int max);
HWND GetDlgItem(HWND dialog, int id);
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
BOOL IsWindow(HWND w);
BOOL DestroyWindow(HWND w);
int16_t GetKeyState(int vk);
UINT RegisterWindowMessageW(LPCWSTR name);
int GetSystemMetrics(int index);
HDC GetDC(HWND w);
int ReleaseDC(HWND w, HDC dc);

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint{};
};
HDC BeginPaint(HWND w, PAINTSTRUCT* ps);
BOOL EndPaint(HWND w, const PAINTSTRUCT* ps);
