/*
 * Carries out the automatic update as one chain of steps: find the packages and decide (0 to 2),
 * ask the user (3 and 4), check battery and packages (7 to 14), run the updaters in the order
 * DIAG, OS, DIC, MCU (15 to 18) and show the outcome. Each step names its successor in
 * m_nNextStep; STATE_AUTO_ADVANCE lets the timer run it, and with the bit off the chain rests
 * until a key posts a step. Every wanted package is checked before the first updater starts, so a
 * damaged one stops the chain before anything is installed. The screen bitmap and bar position are
 * kept in members because OnPaint draws from them.
 */
#include "update/AutoUpdateDlg.h"

#include "device/DeviceContext.h"
#include "device/Power.h"
#include "packages/VersionRecords.h"
#include "updaters/DiagUpdateDlg.h"
#include "updaters/DicUpdateDlg.h"
#include "updaters/McuUpdateDlg.h"
#include "updaters/OsUpdateDlg.h"

#include <array>

namespace {

constexpr DWORD kModulePathChars = 520;

// The folder of the program file, without its last backslash; empty when the path has none.
CString ProgramFolder() {
    std::array<WCHAR, kModulePathChars> buffer{};
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A failed call gives n = 0 and so an empty path and folder. A file directly in the root, such
    // as \a.exe, has its last backslash at 0 and gives an empty folder too.
    CString path(buffer.data(), std::min<size_t>(n, buffer.size()));
    size_t slash = path.rfind(u'\\');
    return slash == CString::npos ? CString() : path.substr(0, slash);
}

} // namespace

CAutoUpdateDlg::CAutoUpdateDlg(CWnd* parent) : CStepDlg(u"", kAutoUpdateTemplate, parent) {
    m_packages.m_pProgress = this;
}

BOOL CAutoUpdateDlg::OnInitDialog() {
    g_devCtx.strDicName.clear();
    m_packages.m_strAppDir = ProgramFolder();
    CStepDlg::OnInitDialog();
    m_progress.m_nMin = 0;
    m_progress.m_nMax = 100;
    m_progress.m_bOwnBarColor = TRUE;
    m_progress.m_crBar = kProgressBarColor;
    m_progress.ShowWindow(SW_HIDE);
    ShowProgress(m_bShowProgress, m_nProgress, TRUE);
    return TRUE;
}

void CAutoUpdateDlg::DoDataExchange(CDataExchange* dx) {
    CStepDlg::DoDataExchange(dx);
    // A template without the bar leaves m_progress without a window; the methods below test for
    // that and then only keep the values.
    if (HasControl(kProgressControl)) {
        DDX_Control(dx, kProgressControl, m_progress);
    }
}

// An absolute value is stored and becomes the base. A relative one is only shown on top of the
// base, so repeated calls do not add up: with the base at 20, the values 10 and then 15 show 30
// and then 35, and the base stays 20.
void CAutoUpdateDlg::ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) {
    if (bAbsolute) {
        m_nProgress = nValue;
    }
    m_bShowProgress = bVisible;
    if (m_progress.m_hWnd == nullptr) {
        return;
    }
    m_progress.ShowWindow(bVisible ? SW_SHOW : SW_HIDE);
    m_progress.SetPos(bAbsolute ? m_nProgress : m_nProgress + nValue);
}

void CAutoUpdateDlg::OnPaint() {
    // Needed even when there is no bitmap to draw: it validates the window, which would otherwise
    // keep receiving WM_PAINT. The base class is not called, so no step mark is drawn here.
    CPaintDC dc(this);
    if (m_nScreenBitmap != 0) {
        CBitmap bitmap;
        if (bitmap.LoadBitmap(m_nScreenBitmap)) {
            BITMAP info{};
            bitmap.GetBitmap(&info);
            CDC memory;
            memory.CreateCompatibleDC(&dc);
            HGDIOBJ old = memory.SelectObject(&bitmap);
            // The bitmap's top row and left column fall outside the client area.
            dc.BitBlt(-1, -1, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
            memory.SelectObject(old);
        }
    }
    // The bitmap may have covered the bar, so it is set again from the stored values; a relative
    // position shown before falls back to the base.
    ShowProgress(m_bShowProgress, m_nProgress, TRUE);
}

// Replaces the engine's own Enter handling. A key counts only while m_nNextStep shows the chain
// resting at the matching place: 4 for the question, 26 for the screens that wait for Enter.
void CAutoUpdateDlg::OnKeyUp(UINT vk, UINT, UINT) {
    if (GetKeyState(VK_LSHIFT) != 0 || GetKeyState(VK_RSHIFT) != 0) {
        return;
    }
    if (vk == VK_RETURN && m_nNextStep == 26) {
        PostMessage(WM_STEP, 26, 0);
    } else if (vk == 'N' && m_nNextStep == 4) {
        PostMessage(WM_STEP, 6, 0);
    } else if (vk == 'Y' && m_nNextStep == 4) {
        PostMessage(WM_STEP, 5, 0);
    }
}

void CAutoUpdateDlg::ShowScreen(int32_t bitmap) {
    // The bitmap appears with the next WM_PAINT, not at once.
    m_nScreenBitmap = bitmap;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CAutoUpdateDlg::HideProgress() {
    m_bShowProgress = FALSE;
    // The stored value is cleared too, or the next paint would bring the old position back.
    m_nProgress = 0;
    if (m_progress.m_hWnd != nullptr) {
        m_progress.ShowWindow(SW_HIDE);
        m_progress.SetPos(0);
    }
}

void CAutoUpdateDlg::SetProgress(int32_t value) {
    m_bShowProgress = TRUE;
    // Also the base for relative values that follow.
    m_nProgress = value;
    if (m_progress.m_hWnd != nullptr) {
        m_progress.ShowWindow(SW_SHOW);
        m_progress.SetPos(value);
    }
}

void CAutoUpdateDlg::ReleaseBacklightKeep() {
    // The outcome steps call this even when step 5 never took a handle, as on the way from step 1
    // to 19. Clearing the handle makes a second call harmless.
    if (m_hBacklightKeep != nullptr) {
        ReleaseBacklight(m_hBacklightKeep);
        m_hBacklightKeep = nullptr;
    }
}

void CAutoUpdateDlg::ShowDamaged() {
    ShowScreen(kScreenDamaged);
    HideProgress();
    m_nNextStep = 22;
}

template <class Updater> BOOL CAutoUpdateDlg::RunUpdater(CStringView title, size_t index) {
    intptr_t result;
    {
        Updater updater(title, nullptr);
        // Assigned, not added: the confirm bits go, so the updater runs through without input.
        updater.m_dwState = STATE_AUTO_ADVANCE;
        updater.m_strPackagePath = m_packages.m_astrPkgPath[index];
        updater.m_pSigned = m_packages.Signed(index);
        // Compiled only for updaters that have an m_pOwner member.
        if constexpr (requires { updater.m_pOwner; }) {
            updater.m_pOwner = this;
        }
        result = updater.DoModal();
    }
    // The updater is already destroyed here. A low battery fails the step even after a successful
    // update, so the next updater does not start.
    return (result == StepPass || result == StepDone) && QueryBatteryLow() == 0;
}

// Every step returns StepContinue: the sequence never ends its own dialog.
int32_t CAutoUpdateDlg::DoStep(int32_t step, LPARAM) {
    switch (step) {
    case 0:
        ReadInstalledVersions();
        m_bShowProgress = FALSE;
        m_nNextStep = 1;
        break;
    case 1:
        if (m_packages.FindPackages() == 1) {
            ShowScreen(kScreenChecking);
            HideProgress();
            m_nNextStep = 2;
        } else {
            ShowScreen(GetSystemMetrics(SM_CXSCREEN) > 480 ? kScreenNotTarget : kScreenNotTargetSmall);
            HideProgress();
            m_nNextStep = 19;
        }
        break;
    case 2: {
        // Negative means a damaged package, positive something to install, zero nothing to do.
        int32_t decision = m_packages.DecideUpdates();
        if (decision < 0) {
            ShowScreen(kScreenDamaged);
            m_nNextStep = 22;
        } else if (decision > 0) {
            HideProgress();
            m_nNextStep = 3;
        } else {
            CUpdatePackages::RepairSystemSettings();
            ShowScreen(kScreenUpToDate);
            HideProgress();
            m_nNextStep = 20;
        }
        break;
    }
    case 3:
        ShowScreen(kScreenQuestion);
        m_nNextStep = 4;
        // With the timer off the chain rests with m_nNextStep at 4, the value OnKeyUp needs to
        // accept Y or N.
        m_dwState &= ~STATE_AUTO_ADVANCE;
        break;
    case 4:
        break;
    case 5:
        ShowScreen(kScreenUpdating);
        SetProgress(0);
        // Step 3 switched this off; without it the chain would stop after this step.
        m_dwState |= STATE_AUTO_ADVANCE;
        m_hBacklightKeep = KeepBacklight(kBacklightKeepValue);
        m_nNextStep = 7;
        break;
    case 6:
        ShowScreen(kScreenCancelled);
        HideProgress();
        m_nNextStep = 27;
        break;
    case 7:
        if (!IsBatteryLow() && QueryBatteryLow() == 0) {
            SetProgress(5);
            m_nNextStep = 8;
        } else {
            ShowScreen(kScreenBatteryLow);
            HideProgress();
            m_nNextStep = 21;
        }
        break;
    case 8:
        m_packages.LoadTrust();
        // A package that is not wanted skips its check and still moves the bar on; steps 9 to 11
        // do the same.
        if (m_packages.m_abUpdate[PKG_MCU] &&
            CUpdatePackages::CheckMcuPackage(m_packages.m_astrPkgPath[PKG_MCU], m_packages.Signed(PKG_MCU)) !=
                PACKAGE_OK) {
            ShowDamaged();
        } else {
            SetProgress(10);
            m_nNextStep = 9;
        }
        break;
    case 9:
        if (m_packages.m_abUpdate[PKG_DIAG] &&
            CUpdatePackages::CheckDiagPackage(m_packages.m_astrPkgPath[PKG_DIAG],
                                              m_packages.Signed(PKG_DIAG)) != PACKAGE_OK) {
            ShowDamaged();
        } else {
            SetProgress(15);
            m_nNextStep = 10;
        }
        break;
    case 10:
        if (m_packages.m_abUpdate[PKG_OS] &&
            CUpdatePackages::CheckOsPackage(m_packages.m_astrPkgPath[PKG_OS], m_packages.Signed(PKG_OS)) !=
                PACKAGE_OK) {
            ShowDamaged();
        } else {
            SetProgress(20);
            m_nNextStep = 11;
        }
        break;
    case 11:
        if (m_packages.m_abUpdate[PKG_DIC]) {
            // The bar stands at 20 and this check may fill 20 more, up to the 40 set below.
            m_nProgressSpan = 20;
            if (m_packages.CheckDicPackage(m_packages.m_astrPkgPath[PKG_DIC], m_packages.Signed(PKG_DIC)) !=
                PACKAGE_OK) {
                ShowDamaged();
                // Leaves before the lines below, which would replace next step 22 with 13.
                break;
            }
        }
        SetProgress(40);
        m_nNextStep = 13;
        break;
    case 13:
        m_packages.m_patchList.Close();
        m_nNextStep = 14;
        break;
    case 14:
        // The last battery check before the first updater starts.
        if (QueryBatteryLow() == 0) {
            m_nNextStep = 15;
        } else {
            ShowScreen(kScreenFailed);
            HideProgress();
            m_nNextStep = 24;
        }
        break;
    case 15:
    case 16:
    case 17:
    case 18: {
        BOOL ok = TRUE;
        int32_t progress = 0;
        switch (step) {
        case 15:
            // An update that is not wanted counts as done: with only OS wanted, step 15 sets 45
            // and goes on to 16 without opening a dialog.
            ok = !m_packages.m_abUpdate[PKG_DIAG] || RunUpdater<CDiagUpdateDlg>(u"Update DIAG", PKG_DIAG);
            progress = 45;
            break;
        case 16:
            ok = !m_packages.m_abUpdate[PKG_OS] || RunUpdater<COsUpdateDlg>(u"Update OS", PKG_OS);
            progress = 50;
            break;
        case 17:
            ok = !m_packages.m_abUpdate[PKG_DIC] ||
                 RunUpdater<CDicUpdateDlg>(u"Update Dic Data Patch", PKG_DIC);
            progress = 96;
            break;
        default:
            ok = !m_packages.m_abUpdate[PKG_MCU] || RunUpdater<CMcuUpdateDlg>(u"Update MCU", PKG_MCU);
            progress = 99;
            break;
        }
        if (ok) {
            SetProgress(progress);
            // Step 18 is the last updater and leads to the completed screen; the others go to the
            // next number.
            m_nNextStep = step == 18 ? 25 : step + 1;
        } else {
            // The bar stays as it is.
            ShowScreen(kScreenFailed);
            m_nNextStep = 24;
        }
        break;
    }
    case 19:
    case 21:
    case 22:
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        m_dwState &= ~STATE_AUTO_ADVANCE;
        // OnKeyUp accepts Enter at this value and posts step 26.
        m_nNextStep = 26;
        ReleaseBacklightKeep();
        break;
    case 20:
    case 24:
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        // These screens come to rest at step 27, where OnKeyUp answers no key.
        m_nNextStep = 27;
        ReleaseBacklightKeep();
        break;
    case 25:
        CUpdatePackages::RepairSystemSettings();
        ShowScreen(kScreenCompleted);
        SetProgress(100);
        m_nNextStep = 27;
        // Always: with no keep handle this only sets the backlight level back.
        ReleaseBacklight(m_hBacklightKeep);
        m_hBacklightKeep = nullptr;
        break;
    case 26:
        m_dwState &= ~STATE_AUTO_ADVANCE;
        PwrNormalMode(true);
        PwrFinalControl();
        break;
    case 27:
        m_dwState &= ~STATE_AUTO_ADVANCE;
        break;
    // Should the engine ask for the closing step, the dialog stays open and moves on to rest at
    // step 27.
    case STEP_FINAL:
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
        m_nNextStep = 27;
        break;
    default:
        break;
    }
    return StepContinue;
}
