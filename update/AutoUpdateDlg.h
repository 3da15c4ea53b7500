// The main update screen and the conductor of the whole update: a step dialog of 28 steps that
// reads the installed versions, finds and checks the packages, asks once, runs the component
// updaters one after another and ends on a full-screen result bitmap that asks for the reset
// switch. It never ends its own modal run.
#pragma once

#include "packages/UpdatePackages.h"
#include "ui/ProgressBar.h"
#include "ui/StepDlg.h"

#include <array>

constexpr int kAutoUpdateTemplate = 150;
constexpr int kProgressControl = 1092;
// The bar's own colour: cyan.
constexpr COLORREF kProgressBarColor = 0x00FFFF00;
// The screen bitmaps of the sequence.
constexpr int kScreenBatteryLow = 152;
constexpr int kScreenNotTargetSmall = 153;
constexpr int kScreenUpToDate = 154;
constexpr int kScreenUpdating = 155;
constexpr int kScreenCompleted = 156;
constexpr int kScreenFailed = 157;
constexpr int kScreenDamaged = 158;
constexpr int kScreenQuestion = 159;
constexpr int kScreenChecking = 160;
constexpr int kScreenCancelled = 172;
constexpr int kScreenNotTarget = 173;
// The backlight stays on at this value while the update runs.
constexpr DWORD kBacklightKeepValue = 25;

class CAutoUpdateDlg : public CStepDlg, public IUpdateProgress {
public:
    explicit CAutoUpdateDlg(CWnd* parent = nullptr);

    int32_t DoStep(int32_t step, LPARAM lParam) override;
    void ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) override;
    int32_t GetProgressSpan() const override { return m_nProgressSpan; }

    // The packages of the run: versions, paths, decisions, the patch list (the members
    // m_strPkg*Version, m_abUpdate, m_abPkgFound, m_strAppDir, m_astrPkgPath, m_patchList).
    CUpdatePackages m_packages;
    HANDLE m_hBacklightKeep = nullptr;
    int32_t m_nScreenBitmap = 0;
    BOOL m_bShowProgress = FALSE;
    int32_t m_nProgress = 0;
    int32_t m_nProgressSpan = 0;
    CProgressBar m_progress;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnPaint() override;
    void OnKeyUp(UINT vk, UINT repeat, UINT flags) override;

private:
    void ShowScreen(int32_t bitmap);
    void HideProgress();
    void SetProgress(int32_t value);
    void ReleaseBacklightKeep();
    // The failed-package exit of the check steps.
    void ShowDamaged();
    // Runs one updater on package `index`; TRUE when it succeeded and the battery is not low after it.
    template <class Updater> BOOL RunUpdater(CStringView title, size_t index);
};
