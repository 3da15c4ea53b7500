/*
 * Connects a C++ object to a window and turns the window's messages into calls of virtual
 * handlers. The link has two sides, m_hWnd here and the window's handler pointer, and both must be
 * set and cleared together. WindowProc records the message in m_pCurrentMsg while its handler
 * runs, and Default reads it from there to pass the message on to the system's processing.
 */
#include "platform/Wnd.h"

#include "platform/Session.h"

// Derived parts are already gone here, so the handler is cleared first: messages sent during
// destruction must not reach this object. Windows are looked up only while a session exists.
CWnd::~CWnd() {
    if (m_hWnd != nullptr && platform::Session::Exists() && ::IsWindow(m_hWnd)) {
        m_hWnd->handler = nullptr;
        ::DestroyWindow(m_hWnd);
    }
}

// Writes to the window without an IsWindow check, so it must be called while the window's memory
// is still valid.
void platform::DetachHandler(CWnd& wnd) {
    if (wnd.m_hWnd != nullptr) {
        wnd.m_hWnd->handler = nullptr;
    }
    wnd.m_hWnd = nullptr;
}

// A window that already has a handler is refused, so no other object loses its window unnoticed.
BOOL CWnd::SubclassWindow(HWND w) {
    if (!::IsWindow(w) || w->handler != nullptr) {
        return FALSE;
    }
    w->handler = this;
    m_hWnd = w;
    return TRUE;
}

// Only breaks the link; the window lives on and its handle goes back to the caller, or null if
// there was none.
HWND CWnd::UnsubclassWindow() {
    HWND w = m_hWnd;
    if (w != nullptr) {
        w->handler = nullptr;
    }
    m_hWnd = nullptr;
    return w;
}

void CWnd::SetWindowText(CStringView text) {
    // The copy supplies the terminated string that the call needs.
    CString s(text);
    ::SetWindowTextW(m_hWnd, s.c_str());
}

CString CWnd::GetWindowText() const {
    return ::IsWindow(m_hWnd) ? m_hWnd->text : CString();
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
    if (!::IsWindow(m_hWnd)) {
        return FALSE;
    }
    // Removal comes first, so a bit named in both masks ends up set.
    m_hWnd->exStyle = (m_hWnd->exStyle & ~remove) | add;
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!::IsWindow(m_hWnd)) {
        return FALSE;
    }
    return ::DestroyWindow(m_hWnd);
}

HFONT CWnd::GetFont() const {
    return ::IsWindow(m_hWnd) ? m_hWnd->font : nullptr;
}

void CWnd::SetFont(HFONT font) {
    if (::IsWindow(m_hWnd)) {
        m_hWnd->font = font;
    }
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Passes on the message as it arrived, whatever arguments the handler was given. Returns 0 outside
// a message, or when the handler has already destroyed the window.
LRESULT CWnd::Default() {
    if (m_pCurrentMsg == nullptr || !::IsWindow(m_hWnd)) {
        return 0;
    }
    return ::DefWindowProcW(m_hWnd, m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG current{m_hWnd, message, wParam, lParam, 0, {}};
    // A handler may send this window another message. Saving the outer one lets Default work on
    // the right message after the nested call returns.
    const MSG* outer = m_pCurrentMsg;
    m_pCurrentMsg = &current;
    LRESULT result = 0;
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    UINT repeat = static_cast<UINT>(lParam & 0xFFFF);
    // The cast to 32 bits drops any sign extension. An lParam of 0xC0000001 gives repeat 1 and
    // flags 0xC000.
    UINT flags = static_cast<UINT>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
    switch (message) {
    case WM_PAINT:
        OnPaint();
        break;
    case WM_ERASEBKGND:
        result = OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
        break;
    case WM_TIMER:
        OnTimer(static_cast<UINT>(wParam));
        break;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam), repeat, flags);
        break;
    case WM_KEYUP:
        OnKeyUp(static_cast<UINT>(wParam), repeat, flags);
        break;
    case WM_SYSKEYDOWN:
        OnSysKeyDown(static_cast<UINT>(wParam), repeat, flags);
        break;
    case WM_SYSKEYUP:
        OnSysKeyUp(static_cast<UINT>(wParam), repeat, flags);
        break;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), pt);
        break;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(wParam), pt);
        break;
    case WM_COMMAND:
        if (!OnCommand(wParam, lParam)) {
            result = Default();
        }
        break;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // The brush handle is itself the answer to the message, and the message number tells the
        // handler which kind of control asks.
        result = reinterpret_cast<LRESULT>(
            OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message));
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    default:
        result = Default();
        break;
    }
    m_pCurrentMsg = outer;
    return result;
}

void CWnd::OnPaint() {
    Default();
}
BOOL CWnd::OnEraseBkgnd(HDC) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnTimer(UINT) {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnLButtonDown(UINT, POINT) {
    Default();
}
void CWnd::OnLButtonUp(UINT, POINT) {
    Default();
}
// FALSE makes WindowProc fall back to Default.
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
HBRUSH CWnd::OnCtlColor(HDC, HWND, UINT) {
    return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnDestroy() {
    Default();
}
