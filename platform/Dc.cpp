/*
 * Wraps GDI handles so that each wrapper frees the one it holds. Creating, loading or attaching
 * first frees the old handle, then stores the new one, which is null on failure. CClientDC and
 * CPaintDC get their handle from a window and give it back with the matching call.
 */
#include "platform/Dc.h"

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) {
        return FALSE;
    }
    BOOL ok = ::DeleteObject(m_hObject);
    // Cleared even if the call fails, so the destructor does not try the same handle again.
    m_hObject = nullptr;
    return ok;
}

BOOL CBitmap::LoadBitmap(int resourceId) {
    DeleteObject();
    m_hObject = ::LoadBitmapW(nullptr, resourceId);
    return m_hObject != nullptr;
}

BOOL CBitmap::Attach(HBITMAP bitmap) {
    DeleteObject();
    m_hObject = bitmap;
    return bitmap != nullptr;
}

int CBitmap::GetBitmap(BITMAP* info) const {
    return ::GetObjectW(m_hObject, sizeof(BITMAP), info);
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    DeleteObject();
    m_hObject = ::CreateSolidBrush(color);
    return m_hObject != nullptr;
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font) {
    DeleteObject();
    m_hObject = ::CreateFontIndirectW(font);
    return m_hObject != nullptr;
}

CDC::~CDC() {
    DeleteDC();
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
    DeleteDC();
    m_hDC = ::CreateCompatibleDC(dc != nullptr ? dc->m_hDC : nullptr);
    return m_hDC != nullptr;
}

BOOL CDC::DeleteDC() {
    if (m_hDC == nullptr) {
        return FALSE;
    }
    BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    return ok;
}

BOOL CDC::Attach(HDC dc) {
    DeleteDC();
    m_hDC = dc;
    return dc != nullptr;
}

// Gives the handle up without deleting it; the caller now has to.
HDC CDC::Detach() {
    HDC dc = m_hDC;
    m_hDC = nullptr;
    return dc;
}

void CDC::FillSolidRect(const RECT& rect, COLORREF color) {
    // An opaque rectangle is filled with the background colour, so the DC's own colour is saved
    // and put back.
    COLORREF old = ::SetBkColor(m_hDC, color);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd != nullptr ? wnd->m_hWnd : nullptr) {
    m_hDC = ::GetDC(m_hWnd);
}

CClientDC::~CClientDC() {
    if (m_hDC != nullptr) {
        ::ReleaseDC(m_hWnd, m_hDC);
        // Cleared so that the base destructor, which runs next, does not also delete a released
        // DC.
        m_hDC = nullptr;
    }
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd != nullptr ? wnd->m_hWnd : nullptr) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    if (m_hDC != nullptr) {
        ::EndPaint(m_hWnd, &m_ps);
        m_hDC = nullptr;
    }
}
