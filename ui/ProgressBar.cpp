/*
 * Paints a two-colour bar just inside the client area of the control. SetPos and OnPaint both go
 * through Draw with the stored position, so a repaint reproduces the last SetPos.
 */
#include "ui/ProgressBar.h"

int32_t CProgressBar::SetPos(int32_t pos) {
    int32_t previous = m_nPos;
    m_nPos = pos;
    if (m_hWnd != nullptr) {
        CClientDC dc(this);
        Draw(dc, m_nPos);
    }
    return previous;
}

void CProgressBar::OnPaint() {
    Default();
    CClientDC dc(this);
    Draw(dc, m_nPos);
}

void CProgressBar::Draw(CDC& dc, int32_t pos) {
    if (dc.m_hDC == nullptr) {
        return;
    }
    RECT client;
    GetClientRect(&client);
    RECT inner{client.left + 1, client.top + 1, client.right - 2, client.bottom - 1};
    if (inner.left >= inner.right || inner.top >= inner.bottom) {
        return;
    }
    COLORREF bar = m_bOwnBarColor ? m_crBar : dc.GetTextColor();
    COLORREF empty = m_bOwnBackColor ? m_crBack : dc.GetBkColor();
    COLORREF savedBack = dc.GetBkColor();
    // Strictly between the ends the range is at least 2, so the division is safe from zero. With 0
    // to 100, position 50 and an inner width of 200, x is inner.left + 100. Other positions fill
    // the bar whole in one colour.
    if (m_nMin < pos && pos < m_nMax) {
        int32_t x = inner.left + (pos - m_nMin) * (inner.right - inner.left) / (m_nMax - m_nMin);
        if (x > inner.left) {
            dc.FillSolidRect({inner.left, inner.top, x, inner.bottom}, bar);
        }
        if (x < inner.right) {
            dc.FillSolidRect({x, inner.top, inner.right, inner.bottom}, empty);
        }
    } else if (pos < m_nMax) {
        dc.FillSolidRect(inner, empty);
    } else {
        dc.FillSolidRect(inner, bar);
    }
    // FillSolidRect leaves its colour as the background colour of the DC, which the next
    // GetBkColor would read.
    dc.SetBkColor(savedBack);
}
