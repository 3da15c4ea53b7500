/*
 * Carries the whole run of the program inside InitInstance. The display is turned upright first,
 * then the two storage folders get time to appear, and only then is the device set up and the
 * update dialog shown modally. Both orientation functions start from the same zeroed request,
 * which names orientation as the single field in play.
 */
#include "app/UpdateApp.h"

#include "device/DeviceContext.h"
#include "device/Power.h"
#include "platform/Display.h"
#include "platform/File.h"
#include "platform/Sync.h"
#include "update/AutoUpdateDlg.h"

#include <cstring>

namespace {

DEVMODEW OrientationRequest() {
    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = DM_DISPLAYORIENTATION;
    return mode;
}

// Waits up to `attempts` seconds for a folder to appear.
void WaitForPath(CStringView path, int attempts) {
    // Looks before it sleeps, so a folder already there costs no time. One that stays away costs
    // the full count, and the caller goes on without being told.
    for (int i = 0; i < attempts; ++i) {
        CFileStatus status;
        if (CFile::GetStatus(path, status)) {
            return;
        }
        Sleep(1000);
    }
}

} // namespace

int32_t GetDisplayOrientation() {
    DEVMODEW mode = OrientationRequest();
    // With CDS_TEST nothing changes on the display; the call fills in the current orientation.
    if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL) {
        return -1;
    }
    return static_cast<int32_t>(mode.dmDisplayOrientation);
}

BOOL SetDisplayOrientation(int32_t orientation) {
    DEVMODEW mode = OrientationRequest();
    mode.dmDisplayOrientation = static_cast<DWORD>(orientation);
    return ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

BOOL CUpdateApp::InitInstance() {
    // Whether another copy holds the mutex is not examined: both run.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    SetRegistryKey(u"Diag");

    // The -1 of a failed query also enters this branch.
    if (GetDisplayOrientation() != 0) {
        // The desktop simulator turns the display; wait for it to go away first.
        for (int i = 0; i < 100; ++i) {
            // Sleeping before the look costs 100 ms even without a simulator; the loop gives up
            // after 10 s.
            Sleep(100);
            if (FindWindowW(kSimulatorClass, kSimulatorTitle) == nullptr) {
                break;
            }
        }
        SetDisplayOrientation(0);
        Sleep(50);
    }

    WaitForPath(u"\\Storage Card", 10);
    WaitForPath(u"\\Nand", 2);

    auto dialog = std::make_unique<CAutoUpdateDlg>();
    InitDevice();
    PwrBusAccess(false);
    PwrNormalMode(false);
    dialog->m_dwState = STATE_AUTO_ADVANCE;
    m_pMainWnd = dialog.get();
    dialog->DoModal();
    ReleaseMutex(mutex);
    m_pMainWnd = nullptr;
    dialog.reset();
    // FALSE keeps a message loop from starting, since the dialog has already finished.
    return FALSE;
}
