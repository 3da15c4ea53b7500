// Full-screen dialog frame shared by every screen: the title, the light-red failure brush, and
// the key and command filtering that keeps a screen from being closed by Enter, Escape or F10.
#pragma once

#include "ui/BitmapDlg.h"

// The screen background (white) and the failure background of a step dialog's back buffer.
constexpr COLORREF kScreenBackColor = 0x00FFFFFF;
constexpr COLORREF kFailBackColor = 0x006464FF;
// The command that ends any screen with 0.
constexpr int kCommandClose = 1000;
constexpr int kInfoControl = 1048;

class CKeyDlg : public CBitmapDlg {
public:
    CKeyDlg(CStringView title, int templateId, CWnd* parent);

    void PlaceFullScreen() override;
    void ShowScreen() override;

    int32_t m_nTopOffset = 0;
    CString m_strTitle;
    CBrush m_brFailBack;
    DWORD m_dwLogGate = 0;
    CString m_strInfo;

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override {}
    void OnCancel() override {}
};
