// The step engine: every screen that runs a sequence of numbered steps. A step number is posted
// as WM_STEP; DoStep runs that one step on the UI thread and returns a StepResult, and the engine
// then draws the OK or X mark, waits for a confirmation or the 100 ms timer, runs the next step or
// ends the dialog.
#pragma once

#include "ui/KeyDlg.h"

constexpr UINT WM_STEP = WM_USER + 1;
constexpr int32_t STEP_NONE = -1;
constexpr int32_t STEP_FINAL = -2;

enum StepResult : int32_t {
    StepPass = 0,
    StepQuit = 1,
    StepHalt = 2,
    StepFail = 3,
    StepContinue = 4,
    StepError = 5,
    StepDone = 6,
    StepPassContinue = 7,
    StepPosted = 8,
};

constexpr DWORD STATE_KEY_CONFIRM = 0x00000001;
constexpr DWORD STATE_TOUCH_CONFIRM = 0x00000002;
constexpr DWORD STATE_AUTO_ADVANCE = 0x00000004;
constexpr DWORD STATE_TIMER_WAIT = 0x20000000;
constexpr DWORD STATE_TOUCH_WAIT = 0x40000000;
constexpr DWORD STATE_KEY_WAIT = 0x80000000;

constexpr DWORD LOG_GATE_EVERY_RESULT = 0x20000000;
constexpr DWORD LOG_GATE_REPORTED = 0x40000000;

constexpr int kStepDialogTemplate = 131;
constexpr UINT kTimerFirstStep = 100;
constexpr UINT kTimerAdvance = 101;
constexpr UINT kTimerTick = 200;
constexpr UINT kStepDelayMs = 100;
constexpr int kBitmapOkMark = 132;
constexpr int kBitmapXMark = 133;
constexpr int kButtonYes = 1060;
constexpr int kButtonNo = 1061;
constexpr int kButtonCancel = 1045;

class CStepDlg : public CKeyDlg {
public:
    CStepDlg(CStringView title, CWnd* parent);
    CStepDlg(CStringView title, int templateId, CWnd* parent);

    virtual int32_t DoStep(int32_t step, LPARAM lParam);
    virtual void OnTickTimer(UINT id);
    virtual void OnAnswer(int32_t answer);
    virtual void EndSteps(int32_t result);

    // Clears the text band (on the screen and in the back buffer) when `repaint` and the window exists.
    void ResetText(bool repaint);

    int32_t m_nResult = 0;
    int32_t m_nMark = 0;
    DWORD m_dwState = STATE_KEY_CONFIRM | STATE_TOUCH_CONFIRM;
    int32_t m_nNextStep = 0;
    BOOL m_bPenDown = FALSE;
    UINT m_nConfirmKey = VK_RETURN;
    int32_t m_nTextTop = 5;
    int32_t m_nLineHeight = -1;
    CButton m_btnYes;
    CButton m_btnNo;
    CButton m_btnCancel;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT id) override;
    void OnPaint() override;
    void OnKeyUp(UINT vk, UINT repeat, UINT flags) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;

    // Draws the OK or X mark of m_nMark on the screen and into the back buffer.
    void PaintMark();
    void ArmWait();
    void PumpPendingInput();
    void LogResult();

private:
    LRESULT OnStep(int32_t step, LPARAM lParam);
    // Ends the current wait of `waitBit`, posting the next step.
    void EndWait(DWORD waitBit);
};
