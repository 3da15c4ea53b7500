// The OS updater: writes the boot block of O.DAT into the boot area, backup copy first, and then
// the OS image into the OS copy that is not in use, each read back and checked, each phase tried up
// to ten times. The copy in use is given up only after the new one passed its check, so a failed or
// interrupted update leaves a valid boot block and the old OS.
#pragma once

#include "signing/PackageDigest.h"
#include "updaters/UpdaterDlg.h"

#include <optional>

class COsUpdateDlg : public CUpdaterDlg {
public:
    COsUpdateDlg(CStringView title, CWnd* parent);

    BOOL FindFirstPackage(CStringView defaultDir) override;
    // The boot block phase, then, when it succeeded, the OS image phase: 6 on success.
    int32_t DoUpdate() override;

private:
    int32_t UpdateBootBlock();
    int32_t BootBlockAttempt(bool& stop);
    int32_t UpdateOsImage();
    int32_t OsImageAttempt();

    // A signed package's digest after the boot block that the boot block phase read and found to
    // be the one checked: the image phase reads on from there.
    std::optional<signing::PackageDigest> m_bootDigest;
};
