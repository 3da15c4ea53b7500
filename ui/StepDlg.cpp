/*
 * Runs a dialog as a chain of posted WM_STEP messages. A timer started in OnInitDialog posts step
 * 0; OnStep calls the virtual DoStep, drops input that came meanwhile, arms a wait and picks the
 * next step from the result. The wait ends by timer, key or tap, and each of these posts whatever
 * m_nNextStep holds at that moment. STEP_FINAL runs a closing step whose result ends the dialog,
 * unless it is StepContinue.
 */
#include "ui/StepDlg.h"

#include "device/DeviceContext.h"
#include "ui/EventLog.h"

CStepDlg::CStepDlg(CStringView title, CWnd* parent) : CStepDlg(title, kStepDialogTemplate, parent) {}

CStepDlg::CStepDlg(CStringView title, int templateId, CWnd* parent) : CKeyDlg(title, templateId, parent) {
    ResetText(false);
}

BOOL CStepDlg::OnInitDialog() {
    CKeyDlg::OnInitDialog();
    if (m_dcBack.m_hDC == nullptr) {
        // No back buffer: the dialog is ending with 2 and runs no step.
        return TRUE;
    }
    // Only the back buffer gets the fail colour here; the window itself is filled with the normal
    // one below. PaintMark copies the buffer to the screen when the X mark is due.
    HGDIOBJ old = m_dcBack.SelectObject(&m_brFailBack);
    m_dcBack.PatBlt(0, 0, g_devCtx.nScreenWidth, g_devCtx.nScreenHeight, PATCOPY);
    m_dcBack.SelectObject(old);
    {
        CClientDC dc(this);
        RECT client;
        GetClientRect(&client);
        dc.FillSolidRect(client, kScreenBackColor);
    }
    // Step 0 is left to the timer, so it runs from the message loop after this method has
    // returned.
    SetTimer(kTimerFirstStep, kStepDelayMs, nullptr);

    LOGFONTW lf{};
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (dialogFont == nullptr) {
        dialogFont = GetFont();
    }
    if (dialogFont != nullptr) {
        ::GetObjectW(dialogFont, sizeof lf, &lf);
    }
    CFont font;
    font.CreateFontIndirect(&lf);
    {
        CClientDC dc(this);
        HGDIOBJ oldFont = dc.SelectObject(&font);
        SIZE size{};
        dc.GetTextExtentExPoint(u"Hgy", 0, nullptr, nullptr, &size);
        // ResetText uses this height to find the lower edge of the text band.
        m_nLineHeight = size.cy;
        dc.SelectObject(oldFont);
    }
    // The start event does not set LOG_GATE_REPORTED, so the first result is still logged after
    // it.
    if ((m_dwLogGate & LOG_GATE_REPORTED) == 0) {
        ReportEvent(static_cast<BYTE>(m_dwLogGate & 0xFF));
    }
    return TRUE;
}

void CStepDlg::DoDataExchange(CDataExchange* dx) {
    CKeyDlg::DoDataExchange(dx);
    // A derived dialog may use a template without these buttons, so just the controls that exist
    // are attached.
    if (HasControl(kButtonYes)) {
        DDX_Control(dx, kButtonYes, m_btnYes);
    }
    if (HasControl(kButtonNo)) {
        DDX_Control(dx, kButtonNo, m_btnNo);
    }
    if (HasControl(kButtonCancel)) {
        DDX_Control(dx, kButtonCancel, m_btnCancel);
    }
}

// Without an override the initial m_nResult of 0 comes back as StepPass, and the closing step then
// ends the dialog with 0.
int32_t CStepDlg::DoStep(int32_t, LPARAM) {
    return m_nResult;
}

// A tick timer fires once by default; an override that wants more ticks must not kill it.
void CStepDlg::OnTickTimer(UINT id) {
    KillTimer(id);
}

void CStepDlg::OnAnswer(int32_t) {}

void CStepDlg::EndSteps(int32_t result) {
    KillTimer(kTimerAdvance);
    EndDialog(result);
}

LRESULT CStepDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_STEP) {
        // The signed cast brings negative step numbers such as STEP_FINAL back intact from the
        // unsigned wParam.
        return OnStep(static_cast<int32_t>(static_cast<intptr_t>(wParam)), lParam);
    }
    return CKeyDlg::WindowProc(message, wParam, lParam);
}

BOOL CStepDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(static_cast<uint32_t>(wParam))) {
    case kButtonYes:
        OnAnswer(0);
        return TRUE;
    case kButtonNo:
        OnAnswer(1);
        return TRUE;
    case kButtonCancel:
        OnAnswer(2);
        return TRUE;
    default:
        return CKeyDlg::OnCommand(wParam, lParam);
    }
}

void CStepDlg::OnTimer(UINT id) {
    switch (id) {
    case kTimerFirstStep:
        KillTimer(kTimerFirstStep);
        PostMessage(WM_STEP, 0, 0);
        break;
    case kTimerAdvance:
        KillTimer(kTimerAdvance);
        // The bit is cleared before posting, so one armed wait posts one step.
        if ((m_dwState & STATE_TIMER_WAIT) != 0) {
            m_dwState &= ~STATE_TIMER_WAIT;
            PostMessage(WM_STEP, static_cast<WPARAM>(static_cast<intptr_t>(m_nNextStep)), 0);
        }
        break;
    case kTimerTick:
        OnTickTimer(kTimerTick);
        break;
    default:
        CKeyDlg::OnTimer(id);
        break;
    }
}

LRESULT CStepDlg::OnStep(int32_t step, LPARAM lParam) {
    // This is how a chain stops: a wait that ends with STEP_NONE as the next step does nothing
    // more.
    if (step == STEP_NONE) {
        return 0;
    }
    if (step == STEP_FINAL) {
        m_nResult = DoStep(STEP_FINAL, lParam);
        PumpPendingInput();
        if (m_nResult == StepContinue) {
            ArmWait();
            return 0;
        }
        LogResult();
        EndSteps(m_nResult);
        return 0;
    }
    m_nResult = DoStep(step, lParam);
    // Input must be dropped before ArmWait, or a key pressed during the step would confirm a
    // result the user has not seen yet.
    PumpPendingInput();
    // After StepPosted no wait is armed and nothing is logged, as continuing is left to the step
    // itself.
    if (m_nResult != StepPosted) {
        ArmWait();
        if (m_nResult != StepContinue) {
            LogResult();
        }
    }
    // The wait was armed first: the timer or the confirmation reads m_nNextStep when it fires.
    switch (m_nResult) {
    case StepPass:
        m_nNextStep = STEP_FINAL;
        m_nMark = 1;
        Invalidate(FALSE);
        break;
    case StepQuit:
        EndSteps(StepQuit);
        break;
    // The confirmation of a halted step posts STEP_NONE, so the dialog stays open with its X mark.
    // StepFail shows the same mark but goes on to the closing step.
    case StepHalt:
        m_nNextStep = STEP_NONE;
        m_nMark = 2;
        Invalidate(FALSE);
        break;
    case StepFail:
        m_nNextStep = STEP_FINAL;
        m_nMark = 2;
        Invalidate(FALSE);
        break;
    case StepError:
    case StepDone:
        m_nNextStep = STEP_FINAL;
        break;
    case StepPassContinue:
        m_nMark = 1;
        Invalidate(FALSE);
        break;
    // StepContinue and unlisted codes keep the m_nNextStep that the step has set.
    default:
        break;
    }
    return 0;
}

void CStepDlg::LogResult() {
    // With a gate of 0 the first result is logged and sets the reported bit, which silences the
    // later ones. LOG_GATE_EVERY_RESULT overrides that bit.
    if ((m_dwLogGate & LOG_GATE_EVERY_RESULT) != 0 || (m_dwLogGate & LOG_GATE_REPORTED) == 0) {
        m_dwLogGate |= LOG_GATE_REPORTED;
        ReportEvent(StepResultEvent(m_nResult));
    }
}

void CStepDlg::ArmWait() {
    // Automatic advance takes precedence over confirmations. Without it, key and touch waits can
    // both be armed, and each posts a step of its own when it ends.
    if ((m_dwState & STATE_AUTO_ADVANCE) != 0) {
        SetTimer(kTimerAdvance, kStepDelayMs, nullptr);
        m_dwState |= STATE_TIMER_WAIT;
        return;
    }
    if ((m_dwState & STATE_KEY_CONFIRM) != 0 && m_nConfirmKey != 0) {
        m_dwState |= STATE_KEY_WAIT;
    }
    if ((m_dwState & STATE_TOUCH_CONFIRM) != 0) {
        m_dwState |= STATE_TOUCH_WAIT;
    }
}

void CStepDlg::PumpPendingInput() {
    MSG msg;
    // The range stops just below WM_USER, so a posted WM_STEP (0x401) stays in the queue and no
    // step starts inside another. Painting and timers are still dispatched.
    while (PeekMessageW(&msg, nullptr, 0, 0x3FF, PM_REMOVE)) {
        switch (msg.message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            break;
        default:
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            break;
        }
    }
}

void CStepDlg::EndWait(DWORD waitBit) {
    m_dwState &= ~waitBit;
    PostMessage(WM_STEP, static_cast<WPARAM>(static_cast<intptr_t>(m_nNextStep)), 0);
}

void CStepDlg::OnKeyUp(UINT vk, UINT repeat, UINT flags) {
    if ((m_dwState & STATE_KEY_CONFIRM) == 0) {
        CKeyDlg::OnKeyUp(vk, repeat, flags);
        return;
    }
    if (GetKeyState(VK_LSHIFT) != 0 || GetKeyState(VK_RSHIFT) != 0) {
        return;
    }
    if (vk != m_nConfirmKey) {
        CKeyDlg::OnKeyUp(vk, repeat, flags);
        return;
    }
    // The confirm key is swallowed even when no key wait is armed.
    if ((m_dwState & STATE_KEY_WAIT) != 0) {
        EndWait(STATE_KEY_WAIT);
    }
}

void CStepDlg::OnLButtonDown(UINT flags, POINT point) {
    if ((m_dwState & STATE_TOUCH_CONFIRM) != 0 && !m_bPenDown) {
        m_bPenDown = TRUE;
        return;
    }
    CKeyDlg::OnLButtonDown(flags, point);
}

void CStepDlg::OnLButtonUp(UINT flags, POINT point) {
    // A tap counts on release, and only when its press was seen here. A pen lifted after
    // PumpPendingInput dropped the press confirms nothing.
    if ((m_dwState & STATE_TOUCH_CONFIRM) != 0 && m_bPenDown) {
        m_bPenDown = FALSE;
        if ((m_dwState & STATE_TOUCH_WAIT) != 0) {
            EndWait(STATE_TOUCH_WAIT);
        }
        return;
    }
    CKeyDlg::OnLButtonUp(flags, point);
}

void CStepDlg::OnPaint() {
    // The standard dialog painting, then the mark.
    CWnd::OnPaint();
    if (m_nMark != 0) {
        PaintMark();
    }
}

void CStepDlg::PaintMark() {
    CBitmap mark;
    if (!mark.LoadBitmap(m_nMark == 1 ? kBitmapOkMark : kBitmapXMark)) {
        return;
    }
    BITMAP info{};
    mark.GetBitmap(&info);
    CClientDC dc(this);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    HGDIOBJ old = memory.SelectObject(&mark);
    const int32_t w = g_devCtx.nScreenWidth;
    const int32_t h = g_devCtx.nScreenHeight;
    // Positions are designed for a 480-pixel-wide screen and scaled to others.
    if (w == 480) {
        // SRCAND turns the screen black where the mark is black and keeps the background where it
        // is white.
        dc.BitBlt(300, 140, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCAND);
        m_dcBack.BitBlt(300, 140, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCAND);
    } else {
        // Horizontal position follows the width; vertical position and mark size follow the
        // height. For 480 rows s is 150, so a height of 75 becomes 150 * 75 / 100 = 112, rounded
        // down.
        int32_t s = h * 100 / 320;
        int32_t x = w * 300 / 480;
        int32_t y = s * 140 / 100;
        int32_t cx = s * info.bmWidth / 100;
        int32_t cy = s * info.bmHeight / 100;
        dc.StretchBlt(x, y, cx, cy, &memory, 0, 0, info.bmWidth, info.bmHeight, SRCAND);
        m_dcBack.StretchBlt(x, y, cx, cy, &memory, 0, 0, info.bmWidth, info.bmHeight, SRCAND);
    }
    memory.SelectObject(old);
    if (m_nMark != 1) {
        // The back buffer holds the text band on light red: the whole screen turns light red.
        dc.BitBlt(0, 0, w, h, &m_dcBack, 0, 0, SRCCOPY);
    }
}

void CStepDlg::ResetText(bool repaint) {
    if (m_hWnd != nullptr && repaint) {
        RECT client;
        GetClientRect(&client);
        // The band reaches down to the current text position, so it must be cleared before
        // m_nTextTop goes back to 5.
        RECT band{5, 5, client.right, m_nTextTop + m_nLineHeight};
        {
            CClientDC dc(this);
            dc.FillSolidRect(band, kScreenBackColor);
        }
        if (m_dcBack.m_hDC != nullptr) {
            m_dcBack.FillRect(&band, &m_brFailBack);
        }
    }
    m_nTextTop = 5;
}
