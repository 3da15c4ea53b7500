// The DIAG updater: writes the DIAG image of B.DAT into the DIAG area in place (it has a single
// copy), reads it back and checks it, up to ten attempts.
#pragma once

#include "updaters/UpdaterDlg.h"

class CDiagUpdateDlg : public CUpdaterDlg {
public:
    CDiagUpdateDlg(CStringView title, CWnd* parent);

    BOOL FindFirstPackage(CStringView defaultDir) override;
    // 6 on success.
    int32_t DoUpdate() override;

private:
    int32_t DiagImageAttempt();
};
