/*
 * Paints a dialog from an off-screen bitmap. Initialisation places the window, sizes the buffer
 * from its client area and then shows it; each paint copies the invalid part across.
 */
#include "ui/BitmapDlg.h"

#include <array>

CBitmapDlg::CBitmapDlg(int templateId, CWnd* parent) : CDialog(templateId, parent) {}

CBitmapDlg::~CBitmapDlg() {
    if (m_dcBack.m_hDC != nullptr && m_pOldBitmap != nullptr) {
        // GDI won't delete a bitmap that is still selected into a DC, so the original one goes
        // back first.
        m_dcBack.SelectObject(m_pOldBitmap);
    }
    if (m_hDib != nullptr) {
        ::DeleteObject(m_hDib);
    }
    m_dcBack.DeleteDC();
}

BOOL CBitmapDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    PlaceFullScreen();
    GetClientRect(&m_rcClient);
    BOOL made = FALSE;
    {
        CClientDC dc(this);
        made = CreateBackBuffer(&dc, m_rcClient.Width(), m_rcClient.Height());
    }
    if (!made) {
        EndDialog(2);
        return TRUE;
    }
    ShowScreen();
    return TRUE;
}

BOOL CBitmapDlg::CreateBackBuffer(CDC* dc, int width, int height) {
    // A header followed by the three colour masks of RGB 5-6-5.
    struct {
        // BI_BITFIELDS expects the masks directly after the header. Pure green, for example, is
        // stored as 0x07E0.
        BITMAPINFOHEADER header;
        std::array<DWORD, 3> masks;
    } info{{40, width, height, 1, m_nBitCount, BI_BITFIELDS, 0, 0, 0, 0, 0}, {0xF800, 0x07E0, 0x001F}};
    m_hDib = ::CreateDIBSection(dc->m_hDC, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                &m_pBits, nullptr, 0);
    if (m_hDib == nullptr) {
        return FALSE;
    }
    m_dcBack.CreateCompatibleDC(dc);
    m_pOldBitmap = m_dcBack.SelectObject(m_hDib);
    return TRUE;
}

void CBitmapDlg::ShowScreen() {
    ShowWindow(SW_SHOW);
}

void CBitmapDlg::OnPaint() {
    CPaintDC dc(this);
    const RECT& r = dc.m_ps.rcPaint;
    dc.BitBlt(r.left, r.top, r.Width(), r.Height(), &m_dcBack, r.left, r.top, SRCCOPY);
}

// OnPaint covers the whole invalid rectangle, so erasing first would only add flicker.
BOOL CBitmapDlg::OnEraseBkgnd(HDC) {
    return FALSE;
}
