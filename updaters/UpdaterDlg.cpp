/*
 * Takes an updater through its steps 0, 1, 2 and 5 to the closing step. Step 1 waits for the
 * storage card and starts the package search, which leaves m_finder on the first match; step 5
 * tests the battery and calls DoUpdate, where a derived class reads the path from m_finder. The
 * step result decides how the dialog goes on, and the closing step returns the stored m_nResult
 * again.
 */
#include "updaters/UpdaterDlg.h"

#include "device/DeviceContext.h"
#include "platform/File.h"
#include "platform/Format.h"
#include "platform/Power.h"
#include "platform/Sync.h"

namespace {

constexpr int kCardAttempts = 10;
constexpr DWORD kCardPauseMs = 1000;
constexpr size_t kPathChars = 260;

bool CardPresent() {
    CFileStatus status;
    return CFile::GetStatus(u"\\Storage Card", status) != FALSE;
}

} // namespace

CUpdaterDlg::CUpdaterDlg(CStringView title, CWnd* parent) : CStepDlg(title, parent) {}

CUpdaterDlg::~CUpdaterDlg() {
    m_finder.Close();
}

BOOL CUpdaterDlg::OnInitDialog() {
    CStepDlg::OnInitDialog();
    // No control takes the focus: the updater is not driven by keys.
    return FALSE;
}

BOOL CUpdaterDlg::FindFirstPackage(CStringView) {
    return FALSE;
}

BOOL CUpdaterDlg::FindPackageFile(CStringView defaultDir, CStringView fileName) {
    CString pattern = m_strPackagePath;
    if (pattern.empty()) {
        pattern = CString(defaultDir) + u"\\private\\zuriviv\\" + g_devCtx.strPkgFolder + u"\\" +
                  g_devCtx.strPkgPrefix + CString(fileName);
    }
    if (pattern.size() >= kPathChars) {
        // The device builds the pattern in a 260-character buffer: a longer one names no file.
        m_bMoreFiles = FALSE;
        return FALSE;
    }
    m_bMoreFiles = m_finder.FindFile(pattern.c_str());
    return FindNextPackage();
}

BOOL CUpdaterDlg::FindNextPackage() {
    if (!m_bMoreFiles) {
        return FALSE;
    }
    // The search runs one match ahead: this makes the pending match current and remembers whether
    // another follows, so TRUE is right even for the last one.
    m_bMoreFiles = m_finder.FindNextFile();
    return TRUE;
}

int32_t CUpdaterDlg::DoUpdate() {
    return StepPass;
}

bool CUpdaterDlg::IsBatteryTooLow() {
    SYSTEM_POWER_STATUS_EX2 status{};
    // When the power state cannot be read, the update is allowed.
    if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0) {
        return false;
    }
    // An unknown charge of 255 is above the limit and passes, as does a line state other than
    // offline.
    return status.ACLineStatus == AC_LINE_OFFLINE && status.BatteryLifePercent <= kLowBatteryPercent;
}

int32_t CUpdaterDlg::DoStep(int32_t step, LPARAM) {
    switch (step) {
    case 0:
        m_nNextStep = 1;
        return StepContinue;
    case 1: {
        for (int attempt = 0; attempt < kCardAttempts; ++attempt) {
            if (CardPresent()) {
                break;
            }
            Sleep(kCardPauseMs);
        }
        // The search runs even if no card appeared, since m_strPackagePath may name a file
        // elsewhere.
        if (!FindFirstPackage(u"\\Storage Card")) {
            return StepError;
        }
        m_nNextStep = 2;
        return StepContinue;
    }
    case 2:
        m_nNextStep = 5;
        return StepContinue;
    case 5:
        if (IsBatteryTooLow()) {
            return StepFail;
        }
        return DoUpdate();
    case STEP_FINAL:
        return m_nResult;
    default:
        return m_nResult;
    }
}

void CUpdaterDlg::OnAnswer(int32_t answer) {
    if ((m_dwState & STATE_AUTO_ADVANCE) != 0) {
        return;
    }
    CStepDlg::OnAnswer(answer);
}

void CUpdaterDlg::OnKeyUp(UINT vk, UINT repeat, UINT flags) {
    if ((m_dwState & STATE_AUTO_ADVANCE) != 0) {
        return;
    }
    CStepDlg::OnKeyUp(vk, repeat, flags);
}

void CUpdaterDlg::ShowRetry(int attempt) {
    // The pause comes first, so the previous attempt's text stays readable meanwhile.
    Sleep(kRetryPauseMs);
    ResetText(true);
    SetWindowText(m_strTitle + platform::Format(kRetryCaptionFormat, attempt));
}
