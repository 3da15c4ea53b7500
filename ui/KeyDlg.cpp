/*
 * Fits a screen to the display, logs power changes and filters keys and commands. The base class's
 * initialisation calls back into the placement and drawing overrides here.
 */
#include "ui/KeyDlg.h"

#include "device/DeviceContext.h"
#include "ui/EventLog.h"

CKeyDlg::CKeyDlg(CStringView title, int templateId, CWnd* parent)
    : CBitmapDlg(templateId, parent), m_strTitle(title) {}

BOOL CKeyDlg::OnInitDialog() {
    // Runs PlaceFullScreen and ShowScreen, so neither can count on m_brFailBack, which is created
    // afterwards.
    CBitmapDlg::OnInitDialog();
    m_brFailBack.CreateSolidBrush(kFailBackColor);
    if (!m_strTitle.empty()) {
        SetWindowText(m_strTitle);
    }
    return TRUE;
}

void CKeyDlg::PlaceFullScreen() {
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_NODRAG);
    MoveWindow(0, 0, g_devCtx.nScreenWidth, g_devCtx.nScreenHeight, TRUE);
    // The offset moves the top edge only: with 20 on a 320-high screen, the window starts at 20
    // and is 300 high.
    SetWindowPos(HWND_TOP, 0, m_nTopOffset, g_devCtx.nScreenWidth, g_devCtx.nScreenHeight - m_nTopOffset,
                 SWP_SHOWWINDOW);
}

void CKeyDlg::ShowScreen() {
    if (m_dcBack.m_hDC != nullptr) {
        m_dcBack.FillSolidRect(m_rcClient, kScreenBackColor);
    }
    CBitmapDlg::ShowScreen();
}

BOOL CKeyDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F10) {
        return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

LRESULT CKeyDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // An unset message number is 0, which would otherwise match WM_NULL.
    if (g_devCtx.uPowerOnOffMsg != 0 && message == g_devCtx.uPowerOnOffMsg) {
        if (wParam == 1) {
            ReportEvent(kEventPowerOn);
        } else if (wParam == 2) {
            ReportEvent(kEventPowerOff);
        }
        // Other wParam values, such as 3, are also answered with 1, but without a log line.
        return 1;
    }
    return CBitmapDlg::WindowProc(message, wParam, lParam);
}

BOOL CKeyDlg::OnCommand(WPARAM wParam, LPARAM) {
    // The low word carries the command id; the high word may hold a notification code.
    if (LOWORD(static_cast<uint32_t>(wParam)) == kCommandClose) {
        EndDialog(0);
        return TRUE;
    }
    return FALSE;
}

void CKeyDlg::DoDataExchange(CDataExchange* dx) {
    CBitmapDlg::DoDataExchange(dx);
    if (HasControl(kInfoControl)) {
        DDX_Text(dx, kInfoControl, m_strInfo);
    }
}
