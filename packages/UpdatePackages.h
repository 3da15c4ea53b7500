// The update packages of one run as the main update screen sees them: where the four package files
// are, their versions, which components need updating, and the checks each package passes before
// anything is written. The main update dialog owns one CUpdatePackages for its whole run and
// implements IUpdateProgress for the dictionary data check's progress bar.
#pragma once

#include "packages/PackageTrust.h"
#include "packages/PatchList.h"
#include "platform/Types.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

// Component index order, wherever the four components are listed.
constexpr size_t PKG_MCU = 0;
constexpr size_t PKG_DIAG = 1;
constexpr size_t PKG_OS = 2;
constexpr size_t PKG_DIC = 3;
constexpr size_t kPackageCount = 4;

// Result codes of the package checks.
constexpr int32_t PACKAGE_OK = 0;
constexpr int32_t PACKAGE_FAIL = 3;

// The progress bar of the main update screen.
class IUpdateProgress {
public:
    virtual ~IUpdateProgress() = default;
    // Shows or hides the bar. With `bAbsolute` the value becomes the bar's stored position
    // (m_nProgress); without, the bar shows the stored position plus the value, which is not stored.
    virtual void ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) = 0;
    // m_nProgressSpan: the points of the bar that the dictionary data check may fill above the
    // stored position.
    virtual int32_t GetProgressSpan() const = 0;
};

class CUpdatePackages {
public:
    // The versions in the MCU, DIAG and OS package files ("-.-" when unreadable).
    void ReadPkgMcuVersion();
    void ReadPkgDiagVersion();
    void ReadPkgOsVersion();

    // Builds the four package paths from the installed dictionary data's folder and prefix and
    // looks for each file. 1 when at least one was found, 0 when none was.
    int32_t FindPackages();

    // Which components to update: -1 when a package file is missing, 1 when something is to be
    // updated, 0 when nothing is. Leaves the dictionary package loaded in m_patchList.
    int32_t DecideUpdates();
    // -1 when the dictionary package does not load, 1 to update the dictionary data, 0 not to.
    int32_t DecideDicUpdate();

    // Package checks: PACKAGE_OK or PACKAGE_FAIL. The dictionary data check works on m_patchList
    // as DecideUpdates left it (the path is not read for its data) and moves m_pProgress's bar.
    // With `pSigned` (a device that trusts keys) the check also takes the package's digest on the
    // same read, reads whatever of the file its sum does not cover, and fails unless the package's
    // signature holds; what it found is kept there for the updater.
    static int32_t CheckMcuPackage(CString strPath, CSignedPackage* pSigned = nullptr);
    static int32_t CheckDiagPackage(CString strPath, CSignedPackage* pSigned = nullptr);
    static int32_t CheckOsPackage(CString strPath, CSignedPackage* pSigned = nullptr);
    int32_t CheckDicPackage(CString strPath, CSignedPackage* pSigned = nullptr);

    // Reads the device's trusted keys before the checks; on a device that has a list of them, each
    // package gets its CSignedPackage, afresh.
    void LoadTrust();
    // The package `index` of a device that trusts keys; null on one that does not.
    CSignedPackage* Signed(size_t index) { return m_aSigned[index] ? &*m_aSigned[index] : nullptr; }

    // Validates "\Nand2\SYSTEM.BOX", clears its start-up settings, resets an out-of-range display
    // contrast and rewrites the file with a new sum. 1 when the file was read and its sum was
    // valid, 0 otherwise.
    static int32_t RepairSystemSettings();

    CString m_strPkgMcuVersion;
    CString m_strPkgDiagVersion;
    CString m_strPkgOsVersion;
    std::array<BOOL, kPackageCount> m_abUpdate{};
    std::array<BOOL, kPackageCount> m_abPkgFound{};
    // Directory of the program file, without the final backslash; set by the main dialog.
    CString m_strAppDir;
    std::vector<CString> m_astrPkgPath;
    CPatchList m_patchList;
    // The bar the dictionary data check moves; none moves nothing.
    IUpdateProgress* m_pProgress = nullptr;
    CPackageTrust m_trust;
    std::array<std::optional<CSignedPackage>, kPackageCount> m_aSigned;

private:
    bool CheckSignedDicData(CSignedPackage& signedPackage, CStringView strPath,
                            const std::function<void(const CPatchRecord&)>& advance);
};
