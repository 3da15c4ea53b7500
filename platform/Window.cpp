/*
 * Keeps the windows of the simulated device and runs the message loop that drives them. The
 * manager owns each window through m_windows; an HWND is the plain Window pointer, which IsWindow
 * checks against that list. Posted messages and injected input wait in m_queue, while Get and Peek
 * make up paint and timer messages on demand from the invalid flags and the timer list. Dispatch
 * passes a message to Send, which calls the window's handler or else DefaultProc. BeginPaint
 * clears the invalid flag that would otherwise bring the same WM_PAINT again. The Win32-style
 * functions at the end work on the current session's manager.
 */
#include "platform/Window.h"

#include "platform/Session.h"
#include "platform/Wnd.h"

#include <algorithm>

namespace platform {

namespace {

// Without overlap the result is the default RECT, not one with crossed edges: {0,0,10,10} and
// {20,0,30,10} would otherwise give left 20 and right 10.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? RECT{} : r;
}

// The parts of `r` outside `cut`.
void Subtract(const RECT& r, const RECT& cut, std::vector<RECT>& out) {
    RECT i = Intersect(r, cut);
    if (i.IsEmpty()) {
        out.push_back(r);
        return;
    }
    // What is left is cut into at most four pieces that do not overlap: full-width strips above
    // and below the cut, then the parts left and right of it. Cutting {40,40,60,60} from
    // {0,0,100,100} gives {0,0,100,40}, {0,60,100,100}, {0,40,40,60} and {60,40,100,60}. A cut
    // that covers all of `r` adds nothing.
    if (r.top < i.top) {
        out.push_back({r.left, r.top, r.right, i.top});
    }
    if (i.bottom < r.bottom) {
        out.push_back({r.left, i.bottom, r.right, r.bottom});
    }
    if (r.left < i.left) {
        out.push_back({r.left, i.top, i.left, i.bottom});
    }
    if (i.right < r.right) {
        out.push_back({i.right, i.top, r.right, i.bottom});
    }
}

// Only windows without a parent stand in m_zorder, so a control is covered or not according to the
// place of its outermost ancestor. `w` must not be null.
Window* TopLevelOf(Window* w) {
    while (w->parent != nullptr) {
        w = w->parent;
    }
    return w;
}

// The visible flag is the window's own: a control keeps it set while its dialog is hidden, so the
// whole parent chain has to be asked.
bool ShownWithAncestors(const Window* w) {
    for (; w != nullptr; w = w->parent) {
        if (!w->visible) {
            return false;
        }
    }
    return true;
}

Clock& TheClock() {
    return Session::Current().GetClock();
}

} // namespace

WindowManager::WindowManager() = default;

// The handlers are not owned here. Each one still attached is detached while its Window exists,
// before m_windows frees it.
WindowManager::~WindowManager() {
    for (auto& w : m_windows) {
        if (w->handler != nullptr) {
            DetachHandler(*w->handler);
        }
    }
}

// `rect` is in screen coordinates, for children too. A top-level window goes to the front of
// m_zorder; a child goes to the end of its parent's list, so siblings paint in order of creation.
// `parent` must be null or a live window, as it is followed unchecked.
HWND WindowManager::Create(std::u16string className, std::u16string text, DWORD style, DWORD exStyle,
                           RECT rect, HWND parent, int id, CWnd* handler) {
    auto w = std::make_unique<Window>();
    w->className = std::move(className);
    w->text = std::move(text);
    w->style = style;
    w->exStyle = exStyle;
    w->rect = rect;
    w->parent = parent;
    w->id = id;
    w->handler = handler;
    w->visible = (style & WS_VISIBLE) != 0;
    Window* raw = w.get();
    m_windows.push_back(std::move(w));
    if (parent != nullptr) {
        parent->children.push_back(raw);
    } else {
        m_zorder.insert(m_zorder.begin(), raw);
    }
    if (raw->visible) {
        Invalidate(raw, true);
    }
    return raw;
}

// Compares the pointer with the live windows and never follows it, so a handle kept after its
// window was destroyed can be asked about.
bool WindowManager::IsWindow(HWND w) const {
    if (w == nullptr) {
        return false;
    }
    return std::any_of(m_windows.begin(), m_windows.end(), [&](const auto& p) { return p.get() == w; });
}

// WM_DESTROY goes out while the window and its children are still whole. The children go next,
// last one first; each takes itself out of this list, which is what ends the loop.
void WindowManager::Destroy(HWND w) {
    if (!IsWindow(w)) {
        return;
    }
    Send(w, WM_DESTROY, 0, 0);
    while (!w->children.empty()) {
        Destroy(w->children.back());
    }
    // Visibility and place are read now, since the window is freed before they are used.
    bool wasShown = ShownWithAncestors(w);
    RECT r = w->rect;
    // Timers and queued messages hold the bare pointer. Left behind, they would name a freed
    // window, or a later one that got the same address.
    std::erase_if(m_timers, [&](const Timer& t) { return t.hwnd == w; });
    std::erase_if(m_queue, [&](const MSG& m) { return m.hwnd == w; });
    std::erase(m_zorder, w);
    if (w->parent != nullptr) {
        std::erase(w->parent->children, w);
    }
    if (w->handler != nullptr) {
        DetachHandler(*w->handler);
    }
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& p) { return p.get() == w; });
    m_windows.erase(it);
    if (wasShown) {
        Exposed(r);
    }
}

// The front of m_zorder is the top of the screen and also where FocusWindow starts looking, so
// raising a visible window gives it the keys and the pen.
void WindowManager::BringToTop(HWND w) {
    if (!IsWindow(w) || w->parent != nullptr) {
        return;
    }
    std::erase(m_zorder, w);
    m_zorder.insert(m_zorder.begin(), w);
    Invalidate(w, true);
}

void WindowManager::Show(HWND w, bool show) {
    if (!IsWindow(w) || w->visible == show) {
        return;
    }
    w->visible = show;
    if (show) {
        // BeginPaint draws the frame only when this flag is set; invalidating alone brings back
        // just the client area.
        w->frameDirty = true;
        Invalidate(w, true);
    } else {
        // The flag is already false here, so a top-level window is passed over by Exposed and only
        // the others it overlapped repaint. For a control, it is the dialog that repaints.
        Exposed(w->rect);
    }
}

// `rect` is in screen coordinates. Descendants shift by the movement of the top left corner alone,
// and a change of size leaves them where they are: going from {10,10,110,60} to {30,15,200,200}
// moves each by 20 across and 5 down.
void WindowManager::Move(HWND w, RECT rect) {
    if (!IsWindow(w)) {
        return;
    }
    RECT old = w->rect;
    LONG dx = rect.left - old.left;
    LONG dy = rect.top - old.top;
    w->rect = rect;
    // Children keep their place in the parent's client area.
    std::function<void(Window*)> shift = [&](Window* p) {
        for (Window* c : p->children) {
            c->rect = {c->rect.left + dx, c->rect.top + dy, c->rect.right + dx, c->rect.bottom + dy};
            shift(c);
        }
    };
    shift(w);
    if (ShownWithAncestors(w)) {
        Exposed(old);
        w->frameDirty = true;
        Invalidate(w, true);
    }
}

// There is no update region: a window is invalid as a whole or not at all.
void WindowManager::Invalidate(HWND w, bool erase) {
    if (!IsWindow(w)) {
        return;
    }
    w->invalid = true;
    // A request to erase holds until the next paint; a later call without it does not take it
    // back.
    w->erase = w->erase || erase;
    // A dialog paints over its controls, so they paint again after it.
    for (Window* c : w->children) {
        // Hidden children are left out, as Show invalidates them when they appear.
        if (c->visible) {
            Invalidate(c, erase);
        }
    }
}

// Repaints whole top-level windows that meet the rectangle, frame included, even where a higher
// window covers them; VisibleRects keeps the drawing inside the parts that show.
void WindowManager::Exposed(const RECT& r) {
    for (Window* top : m_zorder) {
        if (top->visible && !Intersect(top->rect, r).IsEmpty()) {
            top->frameDirty = true;
            Invalidate(top, true);
        }
    }
}

// The result is in screen coordinates. Border and client edge add up on all four sides, and the
// caption then comes off the top; DrawFrame draws in the same order.
RECT WindowManager::ClientRect(HWND w) const {
    RECT r = w->rect;
    int edge = 0;
    if ((w->style & WS_BORDER) != 0) {
        edge += kBorderWidth;
    }
    if ((w->exStyle & WS_EX_CLIENTEDGE) != 0) {
        edge += kClientEdgeWidth;
    }
    r = {r.left + edge, r.top + edge, r.right - edge, r.bottom - edge};
    // WS_CAPTION is made of several bits, one of them WS_BORDER, so a test for non-zero would take
    // a plain border for a caption.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        r.top += kCaptionHeight;
    }
    // A window smaller than its frame gets an empty client area, not one with crossed edges.
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

// Starts from the window or its client area, cuts that to the screen and to each ancestor's client
// area, then takes away the visible top-level windows above. The pieces are in screen coordinates,
// and no pieces means nothing shows. Children and siblings are not cut out, so a dialog does paint
// over its controls.
std::vector<RECT> WindowManager::VisibleRects(HWND w, bool clientOnly) const {
    std::vector<RECT> rects;
    if (!IsWindow(w) || !ShownWithAncestors(w)) {
        return rects;
    }
    const Screen& screen = Session::Current().GetScreen();
    RECT base = Intersect(clientOnly ? ClientRect(w) : w->rect, RECT{0, 0, screen.Width(), screen.Height()});
    for (Window* p = w->parent; p != nullptr; p = p->parent) {
        base = Intersect(base, ClientRect(p));
    }
    if (base.IsEmpty()) {
        return rects;
    }
    rects.push_back(base);
    Window* top = TopLevelOf(w);
    for (Window* above : m_zorder) {
        // The list runs front to back, so from here on the windows lie below and cover nothing.
        if (above == top) {
            break;
        }
        if (!above->visible) {
            continue;
        }
        std::vector<RECT> next;
        for (const RECT& r : rects) {
            Subtract(r, above->rect, next);
        }
        rects = std::move(next);
    }
    return rects;
}

// No focus is stored: the frontmost visible top-level window has it, and a control never does. The
// result is null when nothing is visible.
HWND WindowManager::FocusWindow() const {
    for (Window* w : m_zorder) {
        if (w->visible) {
            return w;
        }
    }
    return nullptr;
}

HWND WindowManager::WindowAt(POINT p) const {
    for (Window* w : m_zorder) {
        if (w->visible && w->rect.Contains(p.x, p.y)) {
            return w;
        }
    }
    return nullptr;
}

// An empty class name or title matches anything. Hidden windows are found too, children are not,
// and the frontmost match wins.
HWND WindowManager::Find(std::u16string_view className, std::u16string_view title) const {
    for (Window* w : m_zorder) {
        if ((className.empty() || w->className == className) && (title.empty() || w->text == title)) {
            return w;
        }
    }
    return nullptr;
}

// A null window is accepted: Get returns such a message, but Dispatch sends it to nobody. The time
// is the clock at posting, cut to 32 bits.
bool WindowManager::Post(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (w != nullptr && !IsWindow(w)) {
        return false;
    }
    m_queue.push_back({w, message, wParam, lParam, static_cast<DWORD>(TheClock().Now()), {}});
    return true;
}

// Runs when a key message is taken from the queue, not when it is posted, so KeyState matches the
// message the program is handling.
void WindowManager::Track(const MSG& msg) {
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
        m_keys[msg.wParam] = true;
    } else if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) {
        m_keys[msg.wParam] = false;
    }
}

int16_t WindowManager::KeyState(UINT vk) const {
    auto down = [&](UINT k) {
        auto it = m_keys.find(k);
        return it != m_keys.end() && it->second;
    };
    // Either of the two sided shift keys also counts as VK_SHIFT.
    bool d = down(vk) || (vk == VK_SHIFT && (down(VK_LSHIFT) || down(VK_RSHIFT)));
    // Down is the top bit alone, which makes the result negative; no toggle state is kept.
    return d ? static_cast<int16_t>(0x8000) : int16_t{0};
}

void WindowManager::Inject(const InputEvent& e) {
    switch (e.kind) {
    // F10 is the system's menu key: it arrives as a system key, as on the device.
    case InputEvent::Kind::KeyDown:
        // With no visible window the key is posted to null, so Get still tracks it.
        Post(FocusWindow(), e.vk == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN, e.vk, 1);
        break;
    case InputEvent::Kind::KeyUp:
        Post(FocusWindow(), e.vk == VK_F10 ? WM_SYSKEYUP : WM_KEYUP, e.vk, static_cast<LPARAM>(0xC0000001u));
        break;
    case InputEvent::Kind::PenDown:
    case InputEvent::Kind::PenUp: {
        // Only the active window takes the pen; taps elsewhere land on a disabled owner.
        HWND w = FocusWindow();
        if (w == nullptr || WindowAt(e.pt) != w) {
            break;
        }
        RECT c = ClientRect(w);
        // The position is relative to the client area: a tap at (105,60) on a client area starting
        // at (100,40) arrives as (5,20). Taps on the frame pass as well, so an offset can be
        // negative.
        Post(w, e.kind == InputEvent::Kind::PenDown ? WM_LBUTTONDOWN : WM_LBUTTONUP,
             e.kind == InputEvent::Kind::PenDown ? 1 : 0, MAKELPARAM(e.pt.x - c.left, e.pt.y - c.top));
        break;
    }
    }
}

bool WindowManager::TakeDueInput() {
    if (m_input == nullptr) {
        return false;
    }
    std::vector<InputEvent> events;
    if (!m_input->TakeDue(TheClock().Now(), events)) {
        return false;
    }
    for (const InputEvent& e : events) {
        Inject(e);
    }
    return true;
}

// Gives one window at a time and starts over on each call. m_zorder has the front first, hence the
// reverse walk. A hidden window holds back its whole subtree, invalid or not.
Window* WindowManager::NextToPaint() const {
    // Back to front, each window before its controls.
    std::function<Window*(Window*)> visit = [&](Window* w) -> Window* {
        if (!w->visible) {
            return nullptr;
        }
        if (w->invalid) {
            return w;
        }
        for (Window* c : w->children) {
            if (Window* f = visit(c)) {
                return f;
            }
        }
        return nullptr;
    };
    for (auto it = m_zorder.rbegin(); it != m_zorder.rend(); ++it) {
        if (Window* f = visit(*it)) {
            return f;
        }
    }
    return nullptr;
}

// Takes the timer that has been due longest; on a tie, the one set first. A 100 ms timer due at
// 1000 but taken at 1350 is next due at 1450.
bool WindowManager::TakeDueTimer(MSG& msg) {
    uint64_t now = TheClock().Now();
    Timer* best = nullptr;
    for (Timer& t : m_timers) {
        if (t.due <= now && (best == nullptr || t.due < best->due)) {
            best = &t;
        }
    }
    if (best == nullptr) {
        return false;
    }
    // No catch-up: a late timer fires once and its period starts again from now.
    best->due = now + best->interval;
    msg = {best->hwnd, WM_TIMER, best->id, 0, static_cast<DWORD>(now), {}};
    return true;
}

// The order is queue, due input, paint, timer: a paint waits until the queue is empty, and a timer
// until nothing needs painting. Each step that only brings in input or moves the clock starts
// again from the top, so the order holds for what it brought.
bool WindowManager::Get(MSG& msg) {
    for (;;) {
        if (!m_queue.empty()) {
            msg = m_queue.front();
            m_queue.pop_front();
            Track(msg);
            // The message is filled in either way; the false return is what ends the caller's
            // loop.
            return msg.message != 0x0012; // WM_QUIT
        }
        if (TakeDueInput()) {
            continue;
        }
        if (Window* w = NextToPaint()) {
            msg = {w, WM_PAINT, 0, 0, static_cast<DWORD>(TheClock().Now()), {}};
            return true;
        }
        if (TakeDueTimer(msg)) {
            return true;
        }
        // With nothing to do now, the clock goes to whichever comes first, a timer or a timed
        // input action.
        std::optional<uint64_t> next;
        for (const Timer& t : m_timers) {
            next = next ? std::min(*next, t.due) : t.due;
        }
        if (m_input != nullptr) {
            if (auto a = m_input->NextTimedAction()) {
                next = next ? std::min(*next, *a) : *a;
            }
        }
        if (next) {
            TheClock().WaitUntil(*next);
            continue;
        }
        if (m_input != nullptr) {
            std::vector<InputEvent> events;
            // Idle input is asked for only when no timer is set and no timed action is ahead, so a
            // running timer holds it back.
            if (m_input->TakeIdle(TheClock().Now(), events)) {
                for (const InputEvent& e : events) {
                    Inject(e);
                }
                continue;
            }
        }
        // Nothing is left that could produce a message, so waiting would never end; the exception
        // hands control to whoever runs the program.
        throw DeviceIdle{TheClock().Now()};
    }
}

// Never waits. Due input is queued first, whatever the range, so that it can be found in this same
// call.
bool WindowManager::Peek(MSG& msg, UINT first, UINT last, bool remove) {
    TakeDueInput();
    bool all = first == 0 && last == 0;
    auto inRange = [&](UINT m) { return all || (m >= first && m <= last); };
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (inRange(it->message)) {
            msg = *it;
            if (remove) {
                m_queue.erase(it);
                // A key message that is only looked at stays queued and must not change the key
                // state yet.
                Track(msg);
            }
            return true;
        }
    }
    if (inRange(WM_PAINT)) {
        if (Window* w = NextToPaint()) {
            // `remove` has no effect on a paint: it comes back on each call until BeginPaint or
            // ValidateRect clears the flag.
            msg = {w, WM_PAINT, 0, 0, static_cast<DWORD>(TheClock().Now()), {}};
            return true;
        }
    }
    // Taking a timer restarts its period, so a mere look does not report a due timer.
    if (remove && inRange(WM_TIMER) && TakeDueTimer(msg)) {
        return true;
    }
    return false;
}

LRESULT WindowManager::Dispatch(const MSG& msg) {
    LRESULT r = 0;
    if (msg.hwnd != nullptr && IsWindow(msg.hwnd)) {
        r = Send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        // The window is checked again because its handler may have destroyed it.
        if (msg.message == WM_PAINT && IsWindow(msg.hwnd) && msg.hwnd->invalid) {
            // A handler that did not paint must not make the loop spin on its window.
            PAINTSTRUCT ps;
            EndPaint(msg.hwnd, (BeginPaint(msg.hwnd, &ps), &ps));
        }
    }
    if (afterDispatch) {
        afterDispatch();
    }
    return r;
}

// Runs the handler at once, past the queue, and returns its result.
LRESULT WindowManager::Send(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(w)) {
        return 0;
    }
    // Counts the WM_PAINT calls in progress, nested ones too. The destructor takes the count back
    // even when a handler throws, for instance DeviceIdle from a message loop of its own.
    struct PaintDepth {
        int& depth;
        bool paint;
        ~PaintDepth() { depth -= paint ? 1 : 0; }
    } depth{m_painting, message == WM_PAINT};
    m_painting += depth.paint ? 1 : 0;
    if (w->handler != nullptr) {
        return w->handler->WindowProc(message, wParam, lParam);
    }
    return DefaultProc(*w, message, wParam, lParam);
}

// One set timer is enough to answer false, even if it is not due. Input that has not been queued
// yet does not count.
bool WindowManager::Quiet() const {
    return m_queue.empty() && m_timers.empty() && NextToPaint() == nullptr;
}

// Setting a timer again under the same window and id restarts it with the new interval instead of
// adding a second one.
void WindowManager::SetTimer(HWND w, UINT id, UINT ms) {
    uint64_t due = TheClock().Now() + ms;
    for (Timer& t : m_timers) {
        if (t.hwnd == w && t.id == id) {
            t.interval = ms;
            t.due = due;
            return;
        }
    }
    m_timers.push_back({w, id, ms, due});
}

bool WindowManager::KillTimer(HWND w, UINT id) {
    return std::erase_if(m_timers, [&](const Timer& t) { return t.hwnd == w && t.id == id; }) > 0;
}

// A name keeps its number for the life of the manager, so two parts of a program that register the
// same name can exchange the message.
UINT WindowManager::RegisterMessage(std::u16string_view name) {
    std::u16string key(name);
    auto it = m_registered.find(key);
    if (it != m_registered.end()) {
        return it->second;
    }
    UINT id = m_nextRegistered++;
    m_registered.emplace(std::move(key), id);
    return id;
}

void WindowManager::DrawFrame(Window& w) {
    w.frameDirty = false;
    bool caption = (w.style & WS_CAPTION) == WS_CAPTION;
    bool border = (w.style & WS_BORDER) != 0;
    bool edge = (w.exStyle & WS_EX_CLIENTEDGE) != 0;
    if (!caption && !border && !edge) {
        return;
    }
    // The origin is the window's outer corner, not the client corner as in GetDC, so the frame is
    // drawn from (0,0).
    HDC dc = CreateWindowDC(Session::Current().GetScreen(), {w.rect.left, w.rect.top},
                            VisibleRects(&w, false), &w);
    RECT all{0, 0, w.rect.Width(), w.rect.Height()};
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    int inset = 0;
    // Draws rings one pixel wide, going inwards. `inset` carries over between calls, so the client
    // edge lies inside the border and the caption inside both: a width of 2 begun at inset 1 draws
    // rings 1 and 2 pixels in and leaves inset at 3.
    auto frame = [&](HBRUSH b, int width) {
        for (int i = 0; i < width; ++i, ++inset) {
            RECT r{all.left + inset, all.top + inset, all.right - inset, all.bottom - inset};
            RECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                             {r.left, r.bottom - 1, r.right, r.bottom},
                             {r.left, r.top, r.left + 1, r.bottom},
                             {r.right - 1, r.top, r.right, r.bottom}};
            for (const RECT& s : sides) {
                FillRect(dc, &s, b);
            }
        }
    };
    if (border) {
        frame(black, kBorderWidth);
    }
    if (edge) {
        frame(grey, kClientEdgeWidth);
    }
    if (caption) {
        RECT bar{inset, inset, all.right - inset, inset + kCaptionHeight};
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 128));
        FillRect(dc, &bar, blue);
        DeleteObject(blue);
        LOGFONTW lf = MakeLogFont(u"MS Shell Dlg", 9, FW_BOLD);
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
        COLORREF oldBk = SetBkColor(dc, RGB(0, 0, 128));
        RECT textRect{bar.left + 6, bar.top, bar.right - 4, bar.bottom};
        DrawTextW(dc, w.text.c_str(), static_cast<int>(w.text.size()), &textRect,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBk);
        // The old font goes back in first, as a GDI object must not be deleted while a device
        // context has it selected.
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteObject(black);
    DeleteObject(grey);
    // ReleaseDC would run afterDraw for the frame alone when no WM_PAINT is in progress; DeleteDC
    // does not.
    DeleteDC(dc);
}

LRESULT WindowManager::DefaultProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // For other classes this pair is all that happens, yet it still draws a dirty frame,
        // erases the background if asked and clears the invalid flag.
        HDC dc = BeginPaint(&w, &ps);
        if (w.className == u"BUTTON" || w.className == u"STATIC") {
            RECT r = ClientRect(&w);
            RECT local{0, 0, r.Width(), r.Height()};
            HBRUSH face =
                CreateSolidBrush(w.className == u"BUTTON" ? RGB(212, 208, 200) : RGB(255, 255, 255));
            FillRect(dc, &local, face);
            DeleteObject(face);
            if (!w.text.empty()) {
                UINT format = DT_SINGLELINE | DT_VCENTER | (w.className == u"BUTTON" ? DT_CENTER : DT_LEFT);
                DrawTextW(dc, w.text.c_str(), static_cast<int>(w.text.size()), &local, format);
            }
        }
        EndPaint(&w, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r = ClientRect(&w);
        RECT local{0, 0, r.Width(), r.Height()};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(reinterpret_cast<HDC>(wParam), &local, white);
        DeleteObject(white);
        // Non-zero tells BeginPaint that the background is done, so fErase comes out false.
        return 1;
    }
    case WM_SETTEXT:
        w.text = lParam != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lParam)) : std::u16string();
        return TRUE;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(w.font);
    case WM_SETFONT:
        w.font = reinterpret_cast<HFONT>(wParam);
        return 0;
    default:
        (void)wParam;
        return 0;
    }
}

} // namespace platform

using namespace platform;

namespace {

WindowManager& WM() {
    return Session::Current().Windows();
}

} // namespace

BOOL PostMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return WM().Post(w, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return WM().Send(w, message, wParam, lParam);
}

// The window and range filters are not used: the next message for any window is returned.
BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    return WM().Get(*msg) ? TRUE : FALSE;
}

BOOL PeekMessageW(MSG* msg, HWND, UINT first, UINT last, UINT remove) {
    return WM().Peek(*msg, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// No character messages are made from key messages.
BOOL TranslateMessage(const MSG*) {
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    return WM().Dispatch(*msg);
}

LRESULT DefWindowProcW(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!WM().IsWindow(w)) {
        return 0;
    }
    // Calls DefaultProc directly: a handler passes on its unhandled messages here, and Send would
    // only call that handler again.
    return WM().DefaultProc(*w, message, wParam, lParam);
}

// The callback is ignored; a timer is only ever delivered as WM_TIMER through Get or Peek.
UINT SetTimer(HWND w, UINT id, UINT ms, void*) {
    WM().SetTimer(w, id, ms);
    return id;
}

BOOL KillTimer(HWND w, UINT id) {
    return WM().KillTimer(w, id) ? TRUE : FALSE;
}

// The rectangle is ignored and the whole window is invalidated, with its visible children.
BOOL InvalidateRect(HWND w, const RECT*, BOOL erase) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    WM().Invalidate(w, erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND w, const RECT*) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    // Children keep their own invalid flags, and a dirty frame stays dirty for the next
    // BeginPaint.
    w->invalid = false;
    w->erase = false;
    return TRUE;
}

BOOL UpdateWindow(HWND w) {
    if (WM().IsWindow(w) && w->invalid && w->visible) {
        MSG msg{w, WM_PAINT, 0, 0, 0, {}};
        // Paints now, ahead of anything queued. Going through Dispatch keeps its handling of a
        // window that did not paint, and the afterDispatch hook.
        WM().Dispatch(msg);
    }
    return TRUE;
}

BOOL ShowWindow(HWND w, int command) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    // Read before Show changes it: the result is the earlier state, not success. Every command but
    // SW_HIDE shows the window.
    BOOL was = w->visible ? TRUE : FALSE;
    WM().Show(w, command != SW_HIDE);
    return was;
}

BOOL IsWindowVisible(HWND w) {
    return WM().IsWindow(w) && w->visible ? TRUE : FALSE;
}

BOOL MoveWindow(HWND w, int x, int y, int width, int height, BOOL) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    // Children are placed in their parent's client coordinates, top-level windows on the screen.
    POINT base{0, 0};
    if (w->parent != nullptr) {
        // With the parent's client area at (100,50), a child placed at (10,20) goes to (110,70) on
        // the screen.
        RECT c = WM().ClientRect(w->parent);
        base = {c.left, c.top};
    }
    WM().Move(w, {base.x + x, base.y + y, base.x + x + width, base.y + y + height});
    return TRUE;
}

BOOL SetWindowPos(HWND w, HWND, int x, int y, int width, int height, UINT flags) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    RECT r = w->rect;
    if ((flags & SWP_NOMOVE) == 0 || (flags & SWP_NOSIZE) == 0) {
        int nx = (flags & SWP_NOMOVE) ? static_cast<int>(r.left) : x;
        int ny = (flags & SWP_NOMOVE) ? static_cast<int>(r.top) : y;
        int nw = (flags & SWP_NOSIZE) ? static_cast<int>(r.Width()) : width;
        int nh = (flags & SWP_NOSIZE) ? static_cast<int>(r.Height()) : height;
        if (w->parent != nullptr) {
            MoveWindow(w, nx, ny, nw, nh, TRUE);
        } else {
            WM().Move(w, {nx, ny, nx + nw, ny + nh});
        }
    }
    // The window to insert behind is not used: without SWP_NOZORDER a top-level window goes to the
    // very top.
    if ((flags & SWP_NOZORDER) == 0) {
        WM().BringToTop(w);
    }
    if (flags & SWP_SHOWWINDOW) {
        WM().Show(w, true);
    }
    if (flags & SWP_HIDEWINDOW) {
        WM().Show(w, false);
    }
    return TRUE;
}

BOOL GetClientRect(HWND w, RECT* rect) {
    if (!WM().IsWindow(w) || rect == nullptr) {
        return FALSE;
    }
    RECT c = WM().ClientRect(w);
    *rect = {0, 0, c.Width(), c.Height()};
    return TRUE;
}

BOOL GetWindowRect(HWND w, RECT* rect) {
    if (!WM().IsWindow(w) || rect == nullptr) {
        return FALSE;
    }
    *rect = w->rect;
    return TRUE;
}

BOOL SetWindowTextW(HWND w, LPCWSTR text) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    w->text = text != nullptr ? text : u"";
    // The caption shows the text, so the frame must be drawn again. On a hidden window the flag
    // waits until it is shown.
    w->frameDirty = true;
    if (w->visible) {
        WM().Invalidate(w, false);
    }
    return TRUE;
}

int GetWindowTextW(HWND w, WCHAR* text, int max) {
    if (!WM().IsWindow(w) || text == nullptr || max <= 0) {
        return 0;
    }
    // Leaves room for the NUL: "HELLO" with a `max` of 4 gives "HEL" and returns 3.
    int n = std::min(static_cast<int>(w->text.size()), max - 1);
    std::copy_n(w->text.begin(), n, text);
    text[n] = 0;
    return n;
}

// Looks at direct children only; when ids repeat, the one created first is found.
HWND GetDlgItem(HWND dialog, int id) {
    if (!WM().IsWindow(dialog)) {
        return nullptr;
    }
    for (Window* c : dialog->children) {
        if (c->id == id) {
            return c;
        }
    }
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    return WM().Find(className != nullptr ? className : u"", title != nullptr ? title : u"");
}

BOOL IsWindow(HWND w) {
    return WM().IsWindow(w) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND w) {
    if (!WM().IsWindow(w)) {
        return FALSE;
    }
    WM().Destroy(w);
    return TRUE;
}

int16_t GetKeyState(int vk) {
    return WM().KeyState(static_cast<UINT>(vk));
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    return name != nullptr ? WM().RegisterMessage(name) : 0;
}

int GetSystemMetrics(int index) {
    Screen& s = Session::Current().GetScreen();
    switch (index) {
    case SM_CXSCREEN:
        return s.Width();
    case SM_CYSCREEN:
        return s.Height();
    default:
        return 0;
    }
}

HDC GetDC(HWND w) {
    if (!WM().IsWindow(w)) {
        return nullptr;
    }
    RECT c = WM().ClientRect(w);
    // Origin and clipping come from the window's place and the z-order at this call.
    return CreateWindowDC(Session::Current().GetScreen(), {c.left, c.top}, WM().VisibleRects(w, true), w);
}

int ReleaseDC(HWND, HDC dc) {
    if (dc == nullptr || !DeleteDC(dc)) {
        return 0;
    }
    // Drawing outside WM_PAINT is reported as soon as its context is released; during a paint the
    // hook stays silent, so half a painting is not reported.
    if (!WM().Painting() && WM().afterDraw) {
        WM().afterDraw();
    }
    return 1;
}

HDC BeginPaint(HWND w, PAINTSTRUCT* ps) {
    if (!WM().IsWindow(w) || ps == nullptr) {
        return nullptr;
    }
    // The frame comes first and with a context of its own, since the one handed out below covers
    // only the client area.
    if (w->frameDirty) {
        WM().DrawFrame(*w);
    }
    HDC dc = GetDC(w);
    ps->hdc = dc;
    ps->fErase = w->erase ? TRUE : FALSE;
    GetClientRect(w, &ps->rcPaint);
    bool erase = w->erase;
    // Both flags are cleared before WM_ERASEBKGND goes out, so if its handler invalidates the
    // window again, that request survives and brings another paint.
    w->invalid = false;
    w->erase = false;
    if (erase) {
        // A zero result means that nobody erased, which leaves the background to the caller.
        ps->fErase = SendMessageW(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    }
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    // The painting shows after its message, as a whole.
    if (ps != nullptr && ps->hdc != nullptr) {
        DeleteDC(ps->hdc);
    }
    return TRUE;
}
