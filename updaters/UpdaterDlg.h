// The base of the component updaters: a step dialog in the size and place of template 131 whose
// caption is the updater's title. It finds the package file, refuses to start on a low battery,
// runs the component's DoUpdate once and ends with its result.
#pragma once

#include "fs/FileFinder.h"
#include "packages/PackageTrust.h"
#include "ui/StepDlg.h"

#include <cstdint>

// The caption shown before attempt N of a retried phase: the title followed by this, N from 2 to 10.
inline constexpr char16_t kRetryCaptionFormat[] = u" (Retry=%d)";
// Attempts of one updater phase, and the pause between two of them.
constexpr int kUpdateAttempts = 10;
constexpr DWORD kRetryPauseMs = 1000;
// On battery power at this charge or less, an updater does not start.
constexpr BYTE kLowBatteryPercent = 25;

class CUpdaterDlg : public CStepDlg {
public:
    CUpdaterDlg(CStringView title, CWnd* parent);
    ~CUpdaterDlg() override;

    // Starts the search for the component's package: m_strPackagePath when set, else the pattern
    // under `defaultDir` named by the installed dictionary data's package folder and prefix.
    virtual BOOL FindFirstPackage(CStringView defaultDir);
    // Takes the next match of the running search; TRUE when one was taken.
    virtual BOOL FindNextPackage();
    // The component's update; a StepResult.
    virtual int32_t DoUpdate();

    int32_t DoStep(int32_t step, LPARAM lParam) override;
    void OnAnswer(int32_t answer) override;
    void PlaceFullScreen() override {}

    CFileFinder m_finder;
    BOOL m_bMoreFiles = FALSE;
    CString m_strPackagePath;
    // On a device that trusts keys, what the package check found of the package, which the
    // updater's own reads must find again before the component is marked as in place; null on one
    // that does not.
    const CSignedPackage* m_pSigned = nullptr;
    uint64_t m_nWorkTotal = 1;
    uint64_t m_nWorkDone = 0;

protected:
    BOOL OnInitDialog() override;
    void OnKeyUp(UINT vk, UINT repeat, UINT flags) override;

    // The package file name of the component ("M.DAT", "B.DAT", "O.DAT", "D.DAT").
    BOOL FindPackageFile(CStringView defaultDir, CStringView fileName);
    // Between two attempts of a phase: the pause, the text band cleared, and the caption naming
    // the attempt about to start.
    void ShowRetry(int attempt);
    // TRUE on battery power at kLowBatteryPercent or less.
    static bool IsBatteryTooLow();
};
