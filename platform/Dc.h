// Device contexts and drawing objects of the class library, each owning its GDI handle.
#pragma once

#include "platform/Gdi.h"
#include "platform/Wnd.h"

class CGdiObject {
public:
    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    // A copy would hold the same handle and delete it a second time.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    // Null while nothing is held; public, so code that overwrites it directly must free the old
    // handle itself.
    HGDIOBJ m_hObject = nullptr;
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
};

class CBitmap : public CGdiObject {
public:
    // Loads a bitmap resource by id.
    BOOL LoadBitmap(int resourceId);
    // Takes ownership: the bitmap is deleted with this object or when another replaces it.
    BOOL Attach(HBITMAP bitmap);
    int GetBitmap(BITMAP* info) const;
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    // The result is not reported here; a failed creation leaves a null handle, visible through
    // GetSafeHandle.
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW* font);
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC {
public:
    CDC() = default;
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }

    // A null `dc` is allowed and is passed on as a null handle.
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    BOOL Attach(HDC dc);
    HDC Detach();

    // The wrapper keeps no record of what was selected before; the returned handle is what the
    // caller needs to restore it.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    HGDIOBJ SelectObject(CGdiObject* object) { return ::SelectObject(m_hDC, object->m_hObject); }

    // `src` is dereferenced and must not be null, even for a raster operation that reads no
    // source.
    BOOL BitBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, width, height, src->m_hDC, srcX, srcY, rop);
    }
    BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY, int srcWidth,
                    int srcHeight, DWORD rop) {
        return ::StretchBlt(m_hDC, x, y, width, height, src->m_hDC, srcX, srcY, srcWidth, srcHeight, rop);
    }
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop) {
        return ::PatBlt(m_hDC, x, y, width, height, rop);
    }
    // The brush converts to its HBRUSH, so `brush` must point to an object.
    int FillRect(const RECT* rect, CBrush* brush) { return ::FillRect(m_hDC, rect, *brush); }
    // A solid rectangle, filled as the library does it: background colour and an opaque empty text.
    void FillSolidRect(const RECT& rect, COLORREF color);
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    BOOL ExtTextOut(int x, int y, UINT options, const RECT* rect, CStringView text, const int* dx = nullptr) {
        // The copy supplies c_str() and a length for the call and lives until it returns.
        CString s(text);
        return ::ExtTextOutW(m_hDC, x, y, options, rect, s.c_str(), static_cast<UINT>(s.size()), dx);
    }
    BOOL GetTextExtentExPoint(CStringView text, int maxExtent, int* fit, int* dx, SIZE* size) const {
        CString s(text);
        return ::GetTextExtentExPointW(m_hDC, s.c_str(), static_cast<int>(s.size()), maxExtent, fit, dx,
                                       size);
    }
};

// The client area of a window, for drawing outside WM_PAINT.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    // Kept because ReleaseDC needs the same window again; the CWnd itself is not used after
    // construction.
    HWND m_hWnd;
};

// The client area during WM_PAINT: BeginPaint and EndPaint.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    // Filled by BeginPaint and needed again by EndPaint, so it lives as long as this object.
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};
