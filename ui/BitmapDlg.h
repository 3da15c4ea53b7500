// The base of every screen: an off-screen back buffer of the dialog's client size (16-bit 5-6-5
// DIB section) and the placement over the whole screen.
#pragma once

#include "platform/Dc.h"
#include "platform/Dialog.h"

class CBitmapDlg : public CDialog {
public:
    CBitmapDlg(int templateId, CWnd* parent);
    ~CBitmapDlg() override;

    // Places the dialog over the whole screen.
    virtual void PlaceFullScreen() = 0;
    // Prepares the back buffer and shows the window.
    virtual void ShowScreen();

    BOOL CreateBackBuffer(CDC* dc, int width, int height);

protected:
    BOOL OnInitDialog() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(HDC dc) override;

    CDC m_dcBack;
    RECT m_rcClient{};
    HGDIOBJ m_pOldBitmap = nullptr;
    HBITMAP m_hDib = nullptr;
    void* m_pBits = nullptr;
    WORD m_nBitCount = 16;
};
